// libFuzzer target for stored spectrum data sets: the bytes a static or
// imported spectrum keeps in a UI parameter, or a spectrum file unpacks to.
//
// Each run must hold:
//   - nothing is read outside the input, and no allocation is sized by a
//     count the input does not back with bytes;
//   - a set that loads has at most 32769 bins and exactly their code bytes;
//   - it saves, loads back and saves again to the same bytes;
//   - it converts to a record and back without changing a code (the range
//     of a loaded set may differ from the record's fixed one, so only a set
//     already on -300..+20 dB is compared code by code).

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Other/Link/CAudioVizData.h"
#include "UI/Meters/CSpectrumData.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace kel;

using kel::fuzz::check;

CByteBuffer saveOrTrap(CSpectrumData& set) {
  CByteBuffer saved;
  CError* error = set.saveToBuffer(saved);
  check(error == nullptr);
  return saved;
}

bool sameBytes(const CByteBuffer& a, const CByteBuffer& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<i32>::max()))
    return 0;
  CByteBuffer bytes;
  bytes.allocate(static_cast<u32>(size));
  if (size > 0)
    std::memcpy(bytes.data(), data, size);
  CSpectrumData set;
  if (CError* error = set.loadFromBuffer(bytes)) {
    destroyError(error);
    return 0;
  }
  check(set.binCount >= 0 && set.binCount <= CSpectrumData::kMaxBinCount);
  check(set.levelCodes.size() == CSpectrumData::codeBytes(set.binCount));

  const CByteBuffer saved = saveOrTrap(set);
  CSpectrumData again;
  CError* error = again.loadFromBuffer(saved);
  check(error == nullptr);
  check(sameBytes(saveOrTrap(again), saved));

  CAudioVizDataSpectrum* record = new CAudioVizDataSpectrum();
  CString group, channel;
  set.toVizData(*record, group, channel);
  check(record->bins.count() == set.binCount);
  if (set.minLevel == -300.0 && set.maxLevel == 20.0) {
    CSpectrumData back;
    for (i32 k = 0; k < record->bins.count(); ++k)
      record->bins[k] = set.minLevel + set.getCode(k) * set.codeStep;
    back.fromVizData(*record, group, channel, false);
    for (i32 k = 0; k < set.binCount; ++k)
      check(back.getCode(k) == set.getCode(k));
  }
  record->release();
  return 0;
}
