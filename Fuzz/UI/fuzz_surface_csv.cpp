// libFuzzer target for the equaliser curve's CSV rows: the table reader's
// cells turned into the points the control surface loads.
//
// The input is a CSV file, read as the surface reads it, then made into
// records in both layouts with a small maximum and without one. It must give:
//   - never more records than the maximum;
//   - x in ascending order, inside 20 Hz .. 20 kHz (layout 1) or
//     20 Hz .. 96 kHz (layout 2), every number finite;
//   - layout 1: neighbours at least 0.1 Hz apart, and without a maximum the
//     end points 20 Hz and 20 kHz present.

#include "../FuzzCheck.h"
#include "../FuzzCsvLoad.h"
#include "Other/Csv/CCSVTable.h"
#include "UI/Surface/CControlSurfaceCsv.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using kel::CControlSurfaceCsv;
using kel::i32;
using kel::u8;

using kel::fuzz::check;
using kel::fuzz::loadCsv;

void checkRecords(const kel::CCSVTable& loaded, i32 format, i32 maximum) {
  kel::CCSVTable table(loaded);
  std::vector<CControlSurfaceCsv::CRecord> records;
  CControlSurfaceCsv::readRecords(table, format, maximum, 0.5, records);
  if (maximum >= 0)
    check(static_cast<i32>(records.size()) <= maximum);
  const double high = format == 1 ? CControlSurfaceCsv::kHighEnd : CControlSurfaceCsv::kFormat2High;
  for (size_t i = 0; i < records.size(); ++i) {
    const CControlSurfaceCsv::CRecord& r = records[i];
    check(std::isfinite(r.x) && r.x >= CControlSurfaceCsv::kLowEnd && r.x <= high);
    check(std::isfinite(r.gain) && std::isfinite(r.bw) && std::isfinite(r.dyn));
    if (i > 0) {
      check(records[i - 1].x <= r.x);
      if (format == 1)
        check(r.x - records[i - 1].x >= CControlSurfaceCsv::kMergeWindow);
    }
  }
  if (format == 1 && maximum < 0) {
    check(!records.empty() && records.front().x == CControlSurfaceCsv::kLowEnd);
    check(records.back().x == CControlSurfaceCsv::kHighEnd);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 18))
    return 0;
  kel::CCSVTable table;
  if (!loadCsv(data, size, table))
    return 0;
  for (const i32 format : {1, 2})
    for (const i32 maximum : {-1, 0, 3})
      checkRecords(table, format, maximum);
  return 0;
}
