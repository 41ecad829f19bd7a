#pragma once
// CControlSurfaceCsv: turns the rows of a curve CSV file into the points the
// control surface loads, and names the file the file dialog chose. The
// surface's "perform-csv-load" and "perform-csv-save" handlers
// (CControlSurfaceCsv.cpp) write the records into the current layer's
// ui-params and write the table back.
//
// Layouts, one row per point and no header:
//   format 1  x (Hz); y as the y converter's text. Missing end points at 20 Hz
//             and 20 kHz are added with y "0.0"; x snaps to an end within
//             0.1 Hz; of rows closer than 0.1 Hz the last in x order wins;
//             rows outside 20 Hz .. 20 kHz are dropped.
//   format 2  x (20 Hz .. 96 kHz); gain; bandwidth; dyn (optional, default
//             given by the caller); filter-mode text (optional, "Peaking").
//             Rows whose x, gain or bandwidth is not a number are dropped.
// In both, rows with fewer than two cells or a first cell that is no number
// are dropped, and records beyond the layer's maximum point count are left
// out (the lowest frequencies are kept). A number is the whole cell read as
// a finite decimal.
//
// The cells are untrusted text: any table gives records in ascending x,
// never more than the maximum, every x inside its format's range.
// Threads: any (no shared state).

#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <vector>

namespace kel {

class CCSVTable;

class CControlSurfaceCsv {
public:
  static constexpr f64 kLowEnd = 20.0;
  static constexpr f64 kHighEnd = 20000.0;
  static constexpr f64 kFormat2High = 96000.0;
  static constexpr f64 kEndWindow = 0.01;
  static constexpr f64 kMergeWindow = 0.1;

  struct CRecord {
    f64 x = 0.0;
    CString yText; // format 1
    // Format 2: the numbers, and their cells for the converters, which may
    // read them in another unit than the plain value (a gain in dB whose
    // plain value is a factor).
    f64 gain = 0.0;
    f64 bw = 0.0;
    f64 dyn = 0.0;
    CString gainText;
    CString bwText;
    CString dynText; // empty: dyn is the default
    CString filterMode;
  };

  // Fills records from the table (format 1 or 2; others give none). The
  // table gains the end rows of format 1 and is sorted by its first column.
  // maximum < 0: no limit.
  static void readRecords(CCSVTable& table, i32 format, i32 maximum, f64 dynDefault, std::vector<CRecord>& records);
  // The whole cell as a finite decimal number.
  static bool readNumber(const CString& cell, f64& value);
  // folder + file, with a '/' between them when the folder has none at its end.
  static CString joinPath(const CString& folder, const CString& file);
};

} // namespace kel
