#pragma once
// CCSVTable: a table of text cells read from and written to CSV text.
//
// Each row is an owned CStringList of cells; rows may have different numbers
// of cells. Users read the cells directly (rowCount, row).
//
// Reading (load) takes the file as 8-bit text, one row per line ended by LF
// or by the end of the file (an empty rest after the last LF is no row), CR
// dropped. Cells are separated
// by ';' or ','; a double quote switches quoting on and off anywhere in a
// cell (separators and '#' inside quotes are text; two double quotes in a row
// inside quotes give one); outside quotes '#' starts a comment to the line
// end. Every cell is trimmed of blanks, tabs, CR and LF at both ends. A line
// ended by LF always gives a row of at least one cell, so an empty line gives
// a row with one empty cell. Malformed text never fails: an unbalanced quote
// ends with its line.
//
// Writing (save) separates cells with ';', ends each line with CR LF and puts
// a cell holding a double quote, ',', ';' or '#' between double quotes with
// its double quotes doubled. Text is written as UTF-8, so saving and loading
// again gives the same cells except that characters above 127 come back as
// the bytes of their UTF-8 form, cells lose blanks at their ends, a row
// without cells comes back with one empty cell and a cell holding a line
// break splits its row.
//
// Call sequence: load and/or addRow, sort, save; rows are read through row().
// Ownership: the table owns its rows and cells. Threads: one at a time.

#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/KelTypes.h"

namespace kel {

class COutputStream;

class CCSVTable {
public:
  CCSVTable() = default;
  ~CCSVTable();
  CCSVTable(const CCSVTable& other);
  CCSVTable& operator=(const CCSVTable& other);

  //==== reading and writing
  // Appends one row per line of the file (the table is not emptied first).
  // Rows read before a read error stay.
  [[nodiscard]] CError* load(const CString& path);
  // Appends the row of one line of text (without its line end).
  void addLine(const CString& line);
  // Writes every row; a failed row write is logged and the next row written.
  void save(COutputStream& out) const;

  //==== rows
  i32 rowCount() const noexcept { return rows_.count(); }
  CStringList& row(i32 i) noexcept { return *rows_[i]; }
  const CStringList& row(i32 i) const noexcept { return *rows_[i]; }
  // Appends an empty row and returns it.
  CStringList* addRow();
  // Appends a copy of cells and returns it.
  CStringList* addRow(const CStringList& cells);
  // Deletes every row, the last first.
  void clear();

  //==== order
  // Orders the rows by the decimal value of one column; a row without that
  // column, or whose cell is no number, sorts as 0. Rows with equal keys keep
  // their order.
  void sort(i32 column, bool ascending);

private:
  CPtrArray<CStringList> rows_;
};

} // namespace kel
