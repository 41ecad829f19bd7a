/*
 * Moves the current layer's points between its ui-params and a CSV file. A load parses the table,
 * lets readRecords turn it into checked records in x order, then writes them one ui-param at a
 * time under a single undo commit. A save asks the ui-params for their texts point by point, sorts
 * the rows and replaces the file. The "csv-table-format" attribute picks the layout for both: 1
 * holds x and y of the xy ui-param, 2 holds x, y, bw, dyn and filter mode from separate ui-params.
 */
#include "UI/Surface/CControlSurfaceCsv.h"

#include "Core/CLog.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/NumberText.h"
#include "Other/Csv/CCSVTable.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Surface/CControlSurfaceEvents.h"

#include <algorithm>
#include <cmath>

namespace kel {

//==== reading the rows

bool CControlSurfaceCsv::readNumber(const CString& cell, f64& value) {
  // On failure value keeps what it held, so callers can set a fallback before the call. Infinities
  // and NaN count as failures too.
  if (cell.isEmpty())
    return false;
  bool ok = false;
  const f64 v = cell.isWide() ? parseDoubleChars32(cell.chars32(), ok)
                              : parseDoubleChars8(reinterpret_cast<const char*>(cell.chars8()), ok);
  if (!ok || !std::isfinite(v))
    return false;
  value = v;
  return true;
}

// "a" and "b.csv" give "a/b.csv", and "a/" gives the same. An empty folder adds no slash, which
// would turn a relative name into one at the root.
CString CControlSurfaceCsv::joinPath(const CString& folder, const CString& file) {
  CString path(folder);
  if (!folder.isEmpty() && folder.charAt(folder.length() - 1) != '/')
    path.append("/");
  path.append(file);
  return path;
}

// Adds missing end rows, sorts, drops rows it cannot use and finally cuts the list to maximum; a
// negative maximum means no limit. The table itself is changed on the way, and an unknown format
// leaves records empty.
void CControlSurfaceCsv::readRecords(CCSVTable& table, i32 format, i32 maximum, f64 dynDefault,
                                     std::vector<CRecord>& records) {
  records.clear();
  if (format != 1 && format != 2)
    return;
  // A format 1 curve has to reach both ends, so a missing end is added with y 0.0: a table holding
  // only a row at 1000 gains rows at 20.0 and 20000.0.
  if (format == 1) {
    bool hasLow = false;
    bool hasHigh = false;
    for (i32 r = 0; r < table.rowCount(); ++r) {
      const CStringList& row = table.row(r);
      f64 f = 0.0;
      // Only a row the walk below accepts may stand for an end point: a lone
      // "20" cell is dropped there and would leave the curve without its end.
      if (row.count() < 2 || !readNumber(row[0], f) || !(f > kLowEnd - kEndWindow && f < kHighEnd + kEndWindow))
        continue;
      hasLow = hasLow || std::fabs(f - kLowEnd) < kEndWindow;
      hasHigh = hasHigh || std::fabs(f - kHighEnd) < kEndWindow;
    }
    CStringList cells;
    if (!hasLow) {
      cells.add(CString("20.0"));
      cells.add(CString("0.0"));
      table.addRow(cells);
    }
    if (!hasHigh) {
      // The low end's cells may still be in the list; without clearing, "20000.0" would land in
      // the third column.
      cells.clear();
      cells.add(CString("20000.0"));
      cells.add(CString("0.0"));
      table.addRow(cells);
    }
  }
  // Sorting has to follow the added end rows, which were appended behind the file's own.
  table.sort(0, true);
  for (i32 r = 0; r < table.rowCount(); ++r) {
    const CStringList& row = table.row(r);
    f64 x = 0.0;
    if (row.count() < 2 || !readNumber(row[0], x))
      continue;
    if (format == 1) {
      // Values close to an end are moved onto it before the range test, so one lying slightly
      // outside is kept.
      if (std::fabs(x - kLowEnd) < kMergeWindow)
        x = kLowEnd;
      else if (std::fabs(x - kHighEnd) < kMergeWindow)
        x = kHighEnd;
      if (x < kLowEnd || x > kHighEnd)
        continue;
      // A row nearer than the merge window replaces the one already kept, so of several nearly
      // equal x values the one sorted last wins.
      std::erase_if(records, [x](const CRecord& kept) { return std::fabs(kept.x - x) < kMergeWindow; });
      CRecord record;
      record.x = x;
      record.yText = row[1];
      records.push_back(std::move(record));
      continue;
    }
    CRecord record;
    record.x = x;
    if (x < kLowEnd || x > kFormat2High || row.count() < 3 || !readNumber(row[1], record.gain) ||
        !readNumber(row[2], record.bw))
      continue;
    record.gainText = row[1];
    record.bwText = row[2];
    record.dyn = dynDefault;
    if (row.count() >= 4) {
      // A fourth cell that does not read as a number means 0, while a missing fourth cell keeps
      // dynDefault.
      record.dyn = 0.0;
      if (readNumber(row[3], record.dyn))
        record.dynText = row[3];
    }
    record.filterMode = row.count() >= 5 ? row[4] : CString("Peaking");
    records.push_back(std::move(record));
  }
  // A file may hold more rows than the layer has room for.
  if (maximum >= 0 && static_cast<i32>(records.size()) > maximum)
    records.resize(static_cast<size_t>(maximum));
}

//==== the surface's handlers

namespace {

// Text that is not a number gives 0, which both handlers answer by doing nothing.
i32 readTableFormat(CObject& surface) {
  bool ok = false;
  const i32 format = surface.getAttrString("csv-table-format").parseInt(0, &ok);
  return ok ? format : 0;
}

CString filePath(CAttrMap* data) {
  if (data == nullptr)
    return CString();
  return CControlSurfaceCsv::joinPath(getAttrString(*data, CString("path")),
                                      getAttrString(*data, CString("filename")));
}

// A converter's text as a plain value of component c; false when it does not read.
bool textToPlain(CUIParam* p, const CString& text, i32 c, f64& value) {
  // With a bridge its verdict is final: text it rejects is not tried again as a plain number.
  if (CParamBridge* bridge = p->getBridge()) {
    bool ok = false;
    const f64 v = bridge->textToPlain(text, c, &ok);
    if (ok && std::isfinite(v)) {
      value = v;
      return true;
    }
    return false;
  }
  return CControlSurfaceCsv::readNumber(text, value);
}

} // namespace

CError* CControlSurfaceEvents::onPerformCsvLoad(CAttrMap* data) {
  const CString path = filePath(data);
  const i32 format = readTableFormat(*this);
  if (format != 1 && format != 2)
    return nullptr;
  CLayerData* layer = getLayer(getCurrentLayer());
  if (layer == nullptr)
    return nullptr;
  CCSVTable table;
  // A file that does not load is reported through the "error-csv-load" command instead of an
  // error, before the layer has been touched.
  if (CError* error = table.load(path)) {
    destroyError(error);
    if (CError* failed = runCommand(CString("error-csv-load"), nullptr))
      return KEL_TRACE_CTX(failed, getFullName());
    return nullptr;
  }

  i32 count = 0;
  i32 maximum = -1;
  if (CError* error = getPointCount(getCurrentLayer(), count, maximum, -1)) {
    // Without a count there is no limit to keep to.
    destroyError(error);
    maximum = -1;
  }
  f64 dynDefault = 0.0;
  if (layer->uiParamDyn != nullptr) {
    CString text;
    layer->uiParamDyn->getDefaultValueText(0, text, 0);
    if (!CControlSurfaceCsv::readNumber(text, dynDefault))
      dynDefault = 0.0;
  }
  std::vector<CControlSurfaceCsv::CRecord> records;
  CControlSurfaceCsv::readRecords(table, format, maximum, dynDefault, records);

  // Freehand mode has to end before the values are written, because leaving it thins the layer's
  // points and would rework the loaded ones.
  if (CError* error = setFreeformDrawing(getCurrentLayer(), false))
    return KEL_TRACE_CTX(error, getFullName());

  std::vector<CUIParam*> targets;
  if (format == 1)
    targets = {layer->uiParamXY};
  else
    targets = {layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn, layer->uiParamFilterMode};
  // With the null entries gone, p never equals a ui-param the layer lacks, so the comparisons in
  // the loop below pick the right branch.
  std::erase(targets, nullptr);
  for (CUIParam* p : targets)
    undoGroup().addParam(p);
  const i32 n = static_cast<i32>(records.size());
  // The count is written ahead of the values, so the layer already has n points when they arrive;
  // a format 2 file without a usable row makes it 0.
  if (layer->uiParamCount != nullptr) {
    undoGroup().addParam(layer->uiParamCount);
    layer->uiParamCount->setPlainValue(0, -1, CUIParamValue(static_cast<f64>(n)));
  }
  std::vector<CUIParamValue> values(records.size());
  for (CUIParam* p : targets) {
    for (size_t i = 0; i < records.size(); ++i) {
      const CControlSurfaceCsv::CRecord& r = records[i];
      CUIParamValue& v = values[i];
      // The buffer serves each ui-param in turn, so the previous one's components are cleared
      // first.
      v = CUIParamValue();
      if (p == layer->uiParamXY) {
        v[0] = p->plainToNormalizedClamped(0, r.x);
        f64 y = 0.0;
        // A y text the converter rejects falls back to that element's own default, so the point
        // itself is kept.
        if (!textToPlain(p, r.yText, 1, y))
          y = p->getDefaultPlainValue(static_cast<i32>(i), 1);
        v[1] = p->plainToNormalizedClamped(1, y);
      } else if (p == layer->uiParamFilterMode) {
        f64 mode = 0.0;
        if (!textToPlain(p, r.filterMode, 0, mode))
          mode = p->getDefaultPlainValue(static_cast<i32>(i), 0);
        v[0] = p->plainToNormalizedClamped(0, mode);
      } else if (p == layer->uiParamX) {
        v[0] = p->plainToNormalizedClamped(0, r.x);
      } else {
        // The cells hold the converters' texts (a gain in dB), so they are
        // read back through the converter; a plain number is the fallback.
        const bool isY = p == layer->uiParamY;
        const bool isBw = p == layer->uiParamBw;
        const CString& text = isY ? r.gainText : isBw ? r.bwText : r.dynText;
        f64 plain = isY ? r.gain : isBw ? r.bw : r.dyn;
        // An empty text goes straight to the number: a missing dyn cell uses the default found
        // earlier, an unreadable one uses 0.
        if (!text.isEmpty() && !textToPlain(p, text, 0, plain))
          plain = isY ? r.gain : isBw ? r.bw : r.dyn;
        v[0] = p->plainToNormalizedClamped(0, plain);
      }
    }
    p->setValues(0, n, values.data(), true, -1);
  }
  undoGroup().commit(CString("CSV file load"));
  return nullptr;
}

CError* CControlSurfaceEvents::onPerformCsvSave(CAttrMap* data) {
  const CString path = filePath(data);
  const i32 format = readTableFormat(*this);
  if (format != 1 && format != 2)
    return nullptr;
  CLayerData* layer = getLayer(getCurrentLayer());
  if (layer == nullptr || layer->rangeX.resolve() == nullptr || layer->rangeY.resolve() == nullptr)
    return nullptr;
  CCSVTable table;
  for (i32 i = 0; i < layer->pointCount; ++i) {
    CStringList* row = table.addRow();
    CString text;
    if (format == 1) {
      if (layer->uiParamXY != nullptr) {
        layer->uiParamXY->getValueText(i, text, 3, -1, 0);
        row->add(text);
        layer->uiParamXY->getValueText(i, text, 3, -1, 1);
        row->add(text);
      }
      continue;
    }
    // This order must match the cells readRecords takes: x, gain, bandwidth, dyn, filter mode.
    CUIParam* columns[] = {layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn,
                                 layer->uiParamFilterMode};
    // Rows end at the last column the layer binds, and a gap before it becomes an empty cell.
    // Without dyn but with a filter mode, last is 4 and cell 3 is empty; without both, last is 2
    // and rows have three cells.
    i32 last = -1;
    for (i32 c = 0; c < 5; ++c)
      if (columns[c] != nullptr)
        last = c;
    for (i32 c = 0; c <= last; ++c) {
      text = CString();
      if (columns[c] != nullptr)
        columns[c]->getValueText(i, text, 3, -1, 0);
      row->add(text);
    }
  }
  // Points are stored by index, not by x, so the rows are put in order here.
  table.sort(0, true);
  CWriteSeqBuffer buffer;
  table.save(buffer);
  CByteBuffer bytes;
  buffer.getBytes(bytes);
  // The new table goes beside the old file and replaces it in one step, so a
  // failed save leaves the old file whole.
  if (CError* error = CFileWriter::replaceFileContents(path, bytes.data(), bytes.size())) {
    destroyError(error);
    if (CError* failed = runCommand(CString("error-csv-save"), nullptr))
      return KEL_TRACE_CTX(failed, getFullName());
  }
  return nullptr;
}

} // namespace kel
