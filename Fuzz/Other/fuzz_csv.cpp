// libFuzzer target for the CSV table reader and the line readers under it.
//
// The input is a CSV file. It is loaded through a file (an in-memory file
// reached by its /proc path, so the real open, buffer and refill code runs)
// and must give:
//   - one row per LF before the first zero byte, each with at least one cell;
//   - cells without line breaks and without blanks, tabs or CR at their ends;
//   - the same cells again after save and load, each character above 127 as
//     the two bytes of its UTF-8 form;
//   - rows in key order after sorting by the first column.
// The same bytes also go through the four line readers over memory with a
// 4-byte and a 16384-byte buffer, which must read the same lines.

#include "../FuzzCheck.h"
#include "../FuzzCsvLoad.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/COutputStream.h"
#include "Core/IO/CTextReaderLine.h"
#include "Core/NumberText.h"
#include "Other/Csv/CCSVTable.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using kel::CString;
using kel::f64;
using kel::i32;
using kel::u32;
using kel::u8;

using kel::fuzz::check;
using kel::fuzz::loadCsv;

class CStringStream : public kel::COutputStream {
public:
  kel::CError* write(const void* bytes, u32 count) override {
    text.append(static_cast<const char*>(bytes), count);
    return nullptr;
  }
  std::string text;
};

bool isTrimmedAway(u32 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The 8-bit cell as the characters its UTF-8 bytes give when read back.
CString utf8Bytes(const CString& cell) {
  CString out;
  for (i32 i = 0; i < cell.length(); ++i) {
    const u32 c = cell.charAt(i);
    if (c < 0x80) {
      out.appendChar(static_cast<char>(c));
    } else {
      out.appendChar(static_cast<char>(0xC0 | (c >> 6)));
      out.appendChar(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

f64 firstColumnKey(const kel::CStringList& row) {
  bool ok = false;
  const f64 value = kel::parseDoubleChars8(reinterpret_cast<const char*>(row[0].chars8()), ok);
  return ok ? value : 0.0;
}

std::vector<std::string> readLines(const u8* data, size_t size, i32 encoding, u32 bufferSize) {
  kel::CMemoryReader stream(data, static_cast<i32>(size));
  kel::CByteBuffer buffer;
  buffer.allocate(bufferSize);
  auto reader = kel::CTextReaderLine::makeLineReader(encoding);
  reader->attach(&stream, &buffer);
  std::vector<std::string> lines;
  for (;;) {
    CString line;
    u32 terminator = 0;
    kel::CError* error = reader->readLine(line, &terminator);
    check(error == nullptr); // memory never fails
    std::string text = line.toStdString();
    text += line.isWide() ? "W" : "N";
    lines.push_back(text);
    check(terminator == 0 || terminator == 10);
    if (terminator == 0)
      return lines;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20))
    return 0;

  kel::CCSVTable table;
  if (!loadCsv(data, size, table))
    return 0;

  // One row per LF, and one for text after the last LF (CR is dropped, so
  // a rest of CRs alone is no row).
  size_t rows = 0;
  bool textAfterLastLineFeed = false;
  for (size_t i = 0; i < size && data[i] != 0; ++i) {
    if (data[i] == '\n') {
      ++rows;
      textAfterLastLineFeed = false;
    } else if (data[i] != '\r') {
      textAfterLastLineFeed = true;
    }
  }
  rows += textAfterLastLineFeed ? 1 : 0;
  check(static_cast<size_t>(table.rowCount()) == rows);
  for (i32 r = 0; r < table.rowCount(); ++r) {
    const kel::CStringList& row = table.row(r);
    check(row.count() >= 1);
    for (const CString* cell : row) {
      check(!cell->isWide());
      if (cell->isEmpty())
        continue;
      check(!isTrimmedAway(cell->charAt(0)) && !isTrimmedAway(cell->charAt(cell->length() - 1)));
      for (i32 i = 0; i < cell->length(); ++i)
        check(cell->charAt(i) != '\n' && cell->charAt(i) != '\r' && cell->charAt(i) != 0);
    }
  }

  // Save and load again.
  CStringStream saved;
  table.save(saved);
  kel::CCSVTable back;
  check(loadCsv(reinterpret_cast<const u8*>(saved.text.data()), saved.text.size(), back));
  check(back.rowCount() == table.rowCount());
  for (i32 r = 0; r < table.rowCount(); ++r) {
    check(back.row(r).count() == table.row(r).count());
    for (i32 c = 0; c < table.row(r).count(); ++c)
      check(back.row(r)[c] == utf8Bytes(table.row(r)[c]));
  }

  // Sorting keeps every row and orders the keys.
  kel::CCSVTable sorted(table);
  sorted.sort(0, true);
  check(sorted.rowCount() == table.rowCount());
  for (i32 r = 1; r < sorted.rowCount(); ++r)
    check(!(firstColumnKey(sorted.row(r)) < firstColumnKey(sorted.row(r - 1))));

  // The line readers: a tiny buffer refilled all the time reads what a large one reads.
  for (const i32 encoding : {0, 1, 2, 3}) {
    check(readLines(data, size, encoding, 4) == readLines(data, size, encoding, 16384));
  }
  return 0;
}
