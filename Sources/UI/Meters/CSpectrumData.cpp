/*
 * Keeps a captured spectrum in compact form: one 12-bit level per bin, two bins to three bytes, on
 * a dB scale from minLevel to maxLevel. fromVizData fills the set from a spectrum record, save and
 * load carry it through a stream, and toVizData turns it back into linear amplitudes. The codes
 * have no meaning without their scale, so codeScale and codeStep must be renewed whenever either
 * level changes.
 */
#include "UI/Meters/CSpectrumData.h"

#include "Core/NumberText.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Other/Link/CAudioVizData.h"
#include "UI/Support/DecibelFactors.h"

#include <cmath>
#include <initializer_list>
#include <cstring>

namespace kel {

namespace {

// save puts this character in front of the group name to mark the form that ends with the window
// type and the two levels; load looks for it and strips it.
constexpr u32 kGraveAccent = 0x60;

} // namespace

// One code step is 320 / 4095 = 0.078 dB for levels from -300 to 20, and 200 / 4095 = 0.049 dB for
// levels from -180 to 20.
void CSpectrumData::deriveScale() noexcept {
  codeScale = static_cast<f64>(kMaxCode) / (maxLevel - minLevel);
  codeStep = (maxLevel - minLevel) / static_cast<f64>(kMaxCode);
}

i32 CSpectrumData::getCode(i32 bin) const noexcept {
  if (bin < 0 || bin >= binCount || codeBytes(bin + 1) > levelCodes.size())
    return 0;
  // Codes 0xABC for bin 0 and 0x123 for bin 1 are kept as the bytes BC 3A 12: the low half of the
  // shared middle byte belongs to the even bin.
  const u8* p = levelCodes.data() + 3 * (bin / 2);
  if ((bin & 1) == 0)
    return ((p[1] & 0x0F) << 8) | p[0];
  return (p[2] << 4) | (p[1] >> 4);
}

void CSpectrumData::setCode(i32 bin, i32 code) noexcept {
  if (bin < 0 || bin >= binCount || codeBytes(bin + 1) > levelCodes.size())
    return;
  // Higher bits are dropped, not limited, so 4096 would become 0. Callers must limit the code
  // first, as fromVizData does.
  const u32 c = static_cast<u32>(code) & 0xFFF;
  u8* p = levelCodes.data() + 3 * (bin / 2);
  if ((bin & 1) == 0) {
    p[0] = static_cast<u8>(c & 0xFF);
    p[1] = static_cast<u8>((p[1] & 0xF0) | (c >> 8));
  } else {
    p[1] = static_cast<u8>((p[1] & 0x0F) | ((c & 0x0F) << 4));
    p[2] = static_cast<u8>(c >> 4);
  }
}

// Fields are replaced as they are read, so an error can leave the set partly changed.
CError* CSpectrumData::load(CInputStream& in) {
  u32 version = 0;
  KEL_TRY(in.readLE(version));
  // Another version is not an error: the set becomes 1025 bins at -300 dB, and nothing after the
  // version number is read.
  if (version != 1) {
    sampleRate = 44100.0;
    blockSize = 2048;
    spectrumType = 0;
    windowType = 0;
    timeSpan = 0.5;
    groupName = "Stereo";
    channelName = "L+R";
    minLevel = -300.0;
    maxLevel = 20.0;
    binCount = blockSize / 2 + 1;
    levelCodes.allocate(codeBytes(binCount));
    std::memset(levelCodes.data(), 0, levelCodes.size());
    deriveScale();
    return nullptr;
  }
  u32 value = 0;
  KEL_TRY(in.readLE(sampleRate));
  KEL_TRY(in.readLE(value));
  blockSize = static_cast<i32>(value);
  KEL_TRY(in.readLE(value));
  spectrumType = static_cast<i32>(value);
  KEL_TRY(in.readLE(timeSpan));
  KEL_TRY(in.readString(groupName));
  KEL_TRY(in.readString(channelName));
  const bool extended = !groupName.isEmpty() && groupName.charAt(0) == kGraveAccent;
  if (extended)
    groupName = groupName.mid(1);
  // Names are short labels; the bound (on the names as kept, without the
  // accent save adds) keeps every loaded set savable and loadable again.
  for (const CString* name : {&groupName, &channelName}) {
    CByteBuffer utf8;
    name->toUTF8(utf8);
    if (utf8.size() > static_cast<u32>(kMaxNameBytes) + 1) // toUTF8 adds a terminator
      return KEL_ERROR("@kelstr_CSpectrumData_load_Name Spectrum data has a name longer than %1 bytes.",
                       CString::fromInt(kMaxNameBytes));
  }
  KEL_TRY(in.readLE(value));
  // The count sizes an allocation: bound it by the largest analysis and by
  // what the stream still holds before anything is allocated.
  if (value > static_cast<u32>(kMaxBinCount))
    return KEL_ERROR("@kelstr_CSpectrumData_load_BinCount Spectrum data has too many bins (%1, at most %2).",
                     CString::fromInt64(static_cast<i64>(value)), CString::fromInt(kMaxBinCount));
  const u32 bytes = codeBytes(static_cast<i32>(value));
  bool known = false;
  KEL_TRY(in.checkRemaining(bytes, known));
  binCount = static_cast<i32>(value);
  levelCodes.allocate(bytes);
  if (bytes > 0)
    KEL_TRY(in.read(levelCodes.data(), bytes));
  if (extended) {
    KEL_TRY(in.readLE(value));
    windowType = static_cast<i32>(value);
    KEL_TRY(in.readLE(minLevel));
    KEL_TRY(in.readLE(maxLevel));
  } else {
    windowType = 0;
    minLevel = -180.0;
    maxLevel = 20.0;
  }
  deriveScale();
  return nullptr;
}

CError* CSpectrumData::save(COutputStream& out) {
  KEL_TRY(out.writeLE(static_cast<u32>(1)));
  KEL_TRY(out.writeLE(sampleRate));
  KEL_TRY(out.writeLE(static_cast<u32>(blockSize)));
  KEL_TRY(out.writeLE(static_cast<u32>(spectrumType)));
  KEL_TRY(out.writeLE(timeSpan));
  CString marked("`");
  marked.append(groupName);
  KEL_TRY(out.writeString(marked));
  KEL_TRY(out.writeString(channelName));
  // load works out the length of the codes from this count, so levelCodes must be exactly
  // codeBytes(binCount) long.
  KEL_TRY(out.writeLE(static_cast<u32>(binCount)));
  if (levelCodes.size() > 0)
    KEL_TRY(out.write(levelCodes.data(), levelCodes.size()));
  KEL_TRY(out.writeLE(static_cast<u32>(windowType)));
  KEL_TRY(out.writeLE(minLevel));
  KEL_TRY(out.writeLE(maxLevel));
  return nullptr;
}

void CSpectrumData::fromVizData(const CAudioVizDataSpectrum& record, const CString& group, const CString& channel,
                                bool valuesAreAmplitudes) {
  sampleRate = record.sampleRate;
  blockSize = static_cast<i32>(record.transformSize);
  spectrumType = static_cast<i32>(record.averagingMode);
  timeSpan = record.averagingTime;
  windowType = static_cast<i32>(record.windowType);
  groupName = group;
  channelName = channel;
  minLevel = -300.0;
  maxLevel = 20.0;
  codeScale = 12.796875; // 4095 / 320
  codeStep = 320.0 / 4095.0;
  binCount = record.bins.count();
  levelCodes.allocate(codeBytes(binCount));
  // setCode keeps the other half of the shared byte, so with an odd bin count the unused half
  // would otherwise hold whatever the buffer held before.
  std::memset(levelCodes.data(), 0, levelCodes.size());
  for (i32 k = 0; k < binCount; ++k) {
    const f64 v = record.bins[k];
    i32 code = 0;
    // An amplitude of 0.5 is -6.02 dB and gives (-6.02 + 300) x 12.796875, rounded to 3762. Zero
    // and negative amplitudes skip the logarithm and keep code 0.
    if (!valuesAreAmplitudes || v > 0.0) {
      const f64 level = valuesAreAmplitudes ? std::log(v) * kDbPerLn : v;
      const f64 scaled = roundAwayFromZero((level - minLevel) * codeScale);
      // NaN falls to the floor with everything below it.
      code = scaled >= static_cast<f64>(kMaxCode) ? kMaxCode : (scaled > 0.0 ? static_cast<i32>(scaled) : 0);
    }
    setCode(k, code);
  }
}

void CSpectrumData::toVizData(CAudioVizDataSpectrum& record, CString& group, CString& channel) const {
  record.channel = 0;
  record.group = 0;
  record.subIndex = 0;
  record.time = 0.0;
  record.sourceSlot = -1;
  record.sampleRate = sampleRate;
  record.transformSize = static_cast<u32>(blockSize);
  record.averagingMode = static_cast<u32>(spectrumType);
  record.averagingTime = timeSpan;
  record.windowType = static_cast<u32>(windowType);
  group = groupName;
  channel = channelName;
  const i32 n = binCount > 0 ? binCount : 0;
  record.bins.setCount(n);
  // Code 0 comes back as the amplitude of minLevel, not as zero: 1e-15 for a minLevel of -300.
  for (i32 k = 0; k < n; ++k)
    record.bins[k] = std::exp((getCode(k) * codeStep + minLevel) * kLnPerDb);
}

} // namespace kel
