#include "Other/Csv/CCSVTable.h"

#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/IO/CTextReaderLine.h"
#include "Core/NumberText.h"

#include <algorithm>
#include <new>

namespace kel {

namespace {

constexpr i32 kReadBufferBytes = 16384;
constexpr u32 kQuote = '"';

CStringList* newRow() { return new (memPoolAlloc(sizeof(CStringList))) CStringList(); }
CStringList* newRow(const CStringList& cells) { return new (memPoolAlloc(sizeof(CStringList))) CStringList(cells); }

void deleteRow(CStringList* row) noexcept {
  row->~CStringList();
  memPoolFree(row);
}

bool needsQuotes(const CString& cell) noexcept {
  for (i32 i = 0; i < cell.length(); ++i) {
    const u32 c = cell.charAt(i);
    if (c == kQuote || c == ',' || c == ';' || c == '#')
      return true;
  }
  return false;
}

// A zero character cannot stand in the written text (the character writers
// stop at it and the line would lose its end), so it is left out.
void appendCell(CString& line, const CString& cell) {
  const bool quoted = needsQuotes(cell);
  if (quoted)
    line.appendChar('"');
  for (i32 i = 0; i < cell.length(); ++i) {
    const u32 c = cell.charAt(i);
    if (c == 0)
      continue;
    if (c == kQuote)
      line.appendChar('"');
    line.appendCode(c);
  }
  if (quoted)
    line.appendChar('"');
}

f64 cellKey(const CStringList& row, i32 column) {
  if (column < 0 || column >= row.count())
    return 0.0;
  const CString& cell = row[column];
  bool ok = false;
  const f64 value =
      cell.isWide() ? parseDoubleChars32(cell.chars32(), ok)
                    : parseDoubleChars8(reinterpret_cast<const char*>(cell.chars8()), ok);
  return ok ? value : 0.0;
}

} // namespace

//==== construction

CCSVTable::~CCSVTable() { clear(); }

CCSVTable::CCSVTable(const CCSVTable& other) {
  for (const CStringList* row : other.rows_)
    rows_.add(newRow(*row));
}

CCSVTable& CCSVTable::operator=(const CCSVTable& other) {
  if (this == &other)
    return *this;
  clear();
  for (const CStringList* row : other.rows_)
    rows_.add(newRow(*row));
  return *this;
}

//==== rows

CStringList* CCSVTable::addRow() { return rows_.add(newRow()); }

CStringList* CCSVTable::addRow(const CStringList& cells) { return rows_.add(newRow(cells)); }

void CCSVTable::clear() {
  for (i32 i = rows_.count() - 1; i >= 0; --i)
    deleteRow(rows_[i]);
  rows_.clear();
}

//==== reading

CError* CCSVTable::load(const CString& path) {
  CTextReaderLine reader;
  KEL_TRY(reader.open(path, CTextReaderLine::kEncodingASCII, kReadBufferBytes));
  CString line;
  for (;;) {
    u32 terminator = 0;
    KEL_TRY(reader.readLine(line, &terminator));
    // A file whose last line has no LF (as many editors save it) still has
    // that row; only the empty rest after a final LF is no row.
    if (terminator == 0) {
      if (line.length() > 0)
        addLine(line);
      return nullptr;
    }
    addLine(line);
  }
}

void CCSVTable::addLine(const CString& line) {
  CStringList* row = nullptr;
  CString cell;
  bool inQuotes = false;
  bool justClosed = false;
  const i32 n = line.length();
  for (i32 i = 0; i < n; ++i) {
    const u32 c = line.charAt(i);
    if (c == kQuote) {
      if (inQuotes) {
        inQuotes = false;
        justClosed = true;
      } else {
        if (justClosed) {
          cell.appendChar('"');
          justClosed = false;
        }
        inQuotes = true;
      }
      continue;
    }
    if (inQuotes) {
      cell.appendCode(c);
      justClosed = false;
      continue;
    }
    if (c == '#')
      break;
    if (c == ';' || c == ',') {
      if (row == nullptr)
        row = addRow();
      row->add(cell.trim());
      // A new cell starts with fresh quoting state: a quote opening it must
      // not be read as the second half of a doubled quote from the cell before.
      cell = CString();
      justClosed = false;
      continue;
    }
    cell.appendCode(c);
    justClosed = false;
  }
  if (row == nullptr)
    row = addRow();
  row->add(cell.trim());
}

//==== writing

void CCSVTable::save(COutputStream& out) const {
  for (const CStringList* row : rows_) {
    CString line;
    for (i32 i = 0; i < row->count(); ++i) {
      if (i > 0)
        line.appendChar(';');
      appendCell(line, (*row)[i]);
    }
    line.append("\r\n");
    CError* error = line.isWide() ? out.writeChars32(line.chars32(), false) : out.writeChars8(line.chars8(), false);
    if (error != nullptr) {
      logAndDestroyError(error);
    }
  }
}

//==== order

void CCSVTable::sort(i32 column, bool ascending) {
  const i32 n = rows_.count();
  if (n == 0)
    return;
  struct Keyed {
    CStringList* row;
    f64 key;
  };
  CSmallArray<Keyed> keyed;
  keyed.setCapacity(static_cast<u32>(n));
  for (CStringList* row : rows_)
    keyed.add(Keyed{row, cellKey(*row, column)});
  if (ascending)
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  else
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
  for (i32 i = 0; i < n; ++i)
    rows_[i] = keyed[i].row;
}

} // namespace kel
