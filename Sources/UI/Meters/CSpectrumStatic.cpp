/*
 * Produces the stored bytes of a static spectrum from a CSV table or a spectrum file, writes such
 * files, and computes reference curves. The readers fill a local data set or buffer and hand bytes
 * to the caller's buffer only at the end; the two functions taking a UI parameter wrap them and
 * store the result. Both directions go through CSpectrumData, so a file and a parameter hold the
 * same byte form. The reference curves stay outside that path: they come out in dB, while the CSV
 * reader and the file writer work with linear amplitudes.
 */
#include "UI/Meters/CSpectrumStatic.h"

#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/NumberText.h"
#include "Core/Tree/CObject.h"
#include "Other/Csv/CCSVTable.h"
#include "Other/Link/CAudioVizData.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Meters/CSpectrumData.h"
#include "UI/Meters/MeterNames.h"
#include "UI/Support/DecibelFactors.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Releases the record on every way out of readCSV, the early error returns included.
struct CRecordHolder {
  CAudioVizDataSpectrum* record = new CAudioVizDataSpectrum();
  ~CRecordHolder() { record->release(); }
};

// Rows may differ in length: a cell past the end reads as empty, so readCSV can test cells 2 and 3
// of a one-cell row.
const CString& cellAt(const CStringList& row, i32 i) { return i < row.count() ? row[i] : emptyString; }

// ok still reports the parse result when the fallback is returned.
f64 decimalOr(const CString& text, f64 fallback, bool& ok) {
  const f64 v = parseDoubleText(text, &ok);
  return ok ? v : fallback;
}

f64 log2Of(f64 x) { return std::log2(x); }

f64 lg(f64 x) { return std::log10(x); }

} // namespace

CError* CSpectrumStatic::readCSV(CObject* context, const CString& path, CByteBuffer& stored) {
  CCSVTable table;
  if (CError* error = table.load(path))
    return KEL_TRACE_CTX(error, contextName(context));
  bool hasHeader = false;
  f64 largestFreq = 0.0;
  f64 sampleRate = 0.0;
  i32 blockSize = 0;
  i32 type = 0;
  f64 span = 0.0;
  i32 window = 0;
  CString channel;
  CRecordHolder holder;
  auto& amplitudes = holder.record->bins;
  for (i32 r = 0; r < table.rowCount(); ++r) {
    const CStringList& row = table.row(r);
    const i32 cells = row.count();
    bool ok = false;
    if (cellAt(row, 2).isEmpty() && cellAt(row, 3).isEmpty()) {
      const bool withFreq = !cellAt(row, 1).isEmpty();
      // Column titles and blank rows fail to parse here and are skipped. With cell 1 empty the
      // level comes from cell 0.
      const f64 level = parseDoubleText(cellAt(row, withFreq ? 1 : 0), &ok);
      if (!ok)
        continue;
      // Tested before adding, so exactly 32769 levels pass and the next one fails.
      if (amplitudes.count() >= CSpectrumData::kMaxBinCount)
        return KEL_ERROR_CTX(contextName(context),
                             "@kelstr_CSpectrum_readFromCSVFile_LongFile The CSV file has more than %1 levels.",
                             CString::fromInt(CSpectrumData::kMaxBinCount));
      // From dB to linear amplitude, the form fromVizData is told to expect below.
      amplitudes.add(std::exp(level * kLnPerDb));
      if (withFreq) {
        const f64 freq = parseDoubleText(cellAt(row, 0), &ok);
        // A frequency that is no number does not drop the row: its level is already added, it just
        // has no say in the largest frequency.
        if (ok)
          largestFreq = std::max(largestFreq, freq);
      }
    } else if (cells >= 5) {
      // With six cells the fields are cells 0 to 4 and the channel is cell 5. With eight they are
      // cells 2 to 6 and the channel is cell 7; with seven there is no channel cell, and the name
      // of an earlier header stays.
      const i32 base = cells >= 7 ? 2 : 0;
      sampleRate = decimalOr(cellAt(row, base), 0.0, ok);
      blockSize = cellAt(row, base + 1).parseInt(0);
      type = cellAt(row, base + 2).parseInt(0);
      span = decimalOr(cellAt(row, base + 3), 0.0, ok);
      window = cellAt(row, base + 4).parseInt(0);
      if (cells > base + 5)
        channel = cellAt(row, base + 5);
      // A rate of 0 discards only the rate: the block size, type, span and window read from this
      // row stay in use.
      hasHeader = sampleRate != 0.0;
    }
  }
  if (amplitudes.count() < kMinCSVLevels)
    return KEL_ERROR_CTX(contextName(context),
                         "@kelstr_CSpectrum_readFromCSVFile_ShortFile The CSV file is too short.");
  // Bin k is drawn at k x rate / (2 x bins): a table running evenly up to its
  // largest frequency lines up with its own rows at twice that frequency.
  if (!hasHeader)
    sampleRate = largestFreq > 0.0 ? 2.0 * largestFreq : 48000.0;
  // Covers a table without a header as well as a header whose block size is 0.
  if (blockSize == 0)
    blockSize = 2048;
  CAudioVizDataSpectrum& record = *holder.record;
  record.sampleRate = sampleRate;
  record.transformSize = static_cast<u32>(blockSize);
  record.averagingMode = static_cast<u32>(type);
  record.averagingTime = span;
  record.windowType = static_cast<u32>(window);
  CSpectrumData data;
  data.fromVizData(record, CString(), channel, true);
  // The first touch of stored: the failures above leave the caller's buffer as it was.
  if (CError* error = data.saveToBuffer(stored))
    return KEL_TRACE_CTX(error, contextName(context));
  return nullptr;
}

// Parses into a throwaway data set and keeps only the error. Bytes with another version number
// pass, because load answers them with its default spectrum.
CError* CSpectrumStatic::checkStored(CObject* context, const CByteBuffer& stored) {
  CSpectrumData data;
  if (CError* error = data.loadFromBuffer(stored))
    return KEL_TRACE_CTX(error, contextName(context));
  return nullptr;
}

CError* CSpectrumStatic::readSpectrumFile(CObject* context, const CString& path, CByteBuffer& stored) {
  CFileReader file;
  if (CError* error = file.open(path, false))
    return KEL_TRACE_CTX(error, contextName(context));
  CByteBuffer bytes;
  if (CError* error = file.readCompressedData(bytes, kFileId, kMaxStoredSize)) {
    // The error of close is destroyed, so that the read error, which came first, is the one
    // reported.
    destroyError(file.close());
    return KEL_TRACE_CTX(error, contextName(context));
  }
  if (CError* error = file.close())
    return KEL_TRACE_CTX(error, contextName(context));
  // Parsed here so that a damaged file fails now rather than when a display
  // meets it in a preset.
  KEL_TRY(checkStored(context, bytes));
  // Moved only after the check, so a failure leaves the caller's buffer unchanged.
  stored = std::move(bytes);
  return nullptr;
}

// The record is encoded and packed in memory first; an error in those steps returns before the
// file at path is touched.
CError* CSpectrumStatic::writeSpectrumFile(CObject* context, const CString& path, const CAudioVizDataSpectrum& record,
                                           const CString& group, const CString& channel) {
  CSpectrumData data;
  data.fromVizData(record, group, channel, true);
  CByteBuffer bytes;
  if (CError* error = data.saveToBuffer(bytes))
    return KEL_TRACE_CTX(error, contextName(context));
  CWriteSeqBuffer packed;
  if (CError* error = packed.writeCompressedData(bytes, kFileId))
    return KEL_TRACE_CTX(error, contextName(context));
  CByteBuffer fileBytes;
  packed.getBytes(fileBytes);
  if (CError* error = CFileWriter::replaceFileContents(path, fileBytes.data(), fileBytes.size()))
    return KEL_TRACE_CTX(error, contextName(context));
  return nullptr;
}

// The bins hold dB, so the record must not go to writeSpectrumFile unconverted, which would take
// them for amplitudes.
bool CSpectrumStatic::makeReferenceCurve(i32 kind, CAudioVizDataSpectrum& record) {
  if (kind < 0 || kind >= kReferenceKinds)
    return false;
  record.sampleRate = 44100.0;
  record.transformSize = 4096;
  record.averagingMode = 2;
  record.windowType = 0;
  record.averagingTime = 60.0;
  // Half the transform size plus one: bins from 0 Hz up to half the sample rate.
  record.bins.setCount(2049);
  // Starts at 1 because f is 0 at bin 0 and the logarithms would have no finite value there.
  for (i32 k = 1; k <= 2048; ++k) {
    // The bins lie about 10.77 Hz apart: k = 93 is about 1001 Hz and k = 2048 is 22050 Hz.
    const f64 f = k * 44100.0 / 4096.0;
    const f64 f2 = f * f;
    f64 level = -45.0;
    switch (kind) {
    case 1:
      // One octave up costs 3 dB: 1000 Hz gives -45, 2000 Hz gives -48 and 500 Hz gives -42.
      level = -3.0 * log2Of(f / 1000.0) - 45.0;
      break;
    case 2:
      level = -6.0 * log2Of(f / 1000.0) - 45.0;
      break;
    case 3:
      level = -4.5 * log2Of(f / 1000.0) - 45.0;
      break;
    case 4:
      // The A-weighting formula yields about -2 dB at 1 kHz, so subtracting 43 puts that point at
      // -45. The constants of the B and C cases do the same for their -0.17 and -0.06 dB.
      level = 20.0 * lg(12200.0 * 12200.0 * f2 * f2 /
                        ((f2 + 12200.0 * 12200.0) * (f2 + 20.6 * 20.6) *
                         std::sqrt((f2 + 737.9 * 737.9) * (f2 + 107.7 * 107.7)))) -
              43.0;
      break;
    case 5:
      level = 20.0 * lg(12200.0 * 12200.0 * f2 * f /
                        ((f2 + 12200.0 * 12200.0) * (f2 + 20.6 * 20.6) * std::sqrt(f2 + 158.5 * 158.5))) -
              44.83;
      break;
    case 6:
      level = 20.0 * lg(12200.0 * 12200.0 * f2 / ((f2 + 12200.0 * 12200.0) * (f2 + 20.6 * 20.6))) - 44.94;
      break;
    case 7:
      // The slope is 0 at 1 kHz, where the band term takes off about 0.08 dB. At each corner, 40
      // Hz and 11500 Hz, one fraction of that term is one half, which is about 6 dB down.
      level = -4.5 * log2Of(f / 1000.0) - 44.94 +
              20.0 * lg(11500.0 * 11500.0 * f2 / ((f2 + 11500.0 * 11500.0) * (f2 + 40.0 * 40.0)));
      break;
    default:
      break;
    }
    record.bins[k] = level;
  }
  // Bin 0 was left out of the loop and repeats its neighbour, so the curve starts level.
  record.bins[0] = record.bins[1];
  return true;
}

CError* CSpectrumStatic::readFromCSVFile(CObject* context, const CString& path, CUIParam* param, i32 element) {
  CByteBuffer stored;
  KEL_TRY(readCSV(context, path, stored));
  // Without a parameter the table is still read and its errors reported; only the result is
  // dropped.
  if (param != nullptr)
    param->setData(element, 0, stored);
  return nullptr;
}

CError* CSpectrumStatic::readFromSpectrumFile(CObject* context, const CString& path, CUIParam* param, i32 element) {
  CByteBuffer stored;
  KEL_TRY(readSpectrumFile(context, path, stored));
  if (param != nullptr)
    param->setData(element, 0, stored);
  return nullptr;
}

} // namespace kel
