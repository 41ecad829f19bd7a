#pragma once
// CSpectrumData: one spectrum curve in storable form ("aspc"): the analysis
// settings it was measured with, the names of the channel group and channel
// combination it covers, and one level per bin as a 12-bit code over a dB
// range, so that the largest analysis (32769 bins) stays under 50 kB in a
// UI parameter's data element.
//
// Stored form, little-endian (strings as u32 length + UTF-8):
//   u32 version (1), f64 sampleRate, u32 blockSize, u32 spectrumType,
//   f64 timeSpan, string groupName, string channelName, u32 binCount,
//   codeBytes(binCount) bytes of codes, then - only when the stored group
//   name starts with a grave accent - u32 windowType, f64 minLevel,
//   f64 maxLevel. Without the accent (the older layout) the window is 0 and
//   the range -180..+20 dB. save always writes the accented, longer layout.
// Codes are packed in pairs, low code first: c0 low byte; c1 low nibble over
// c0 high nibble; c1 high byte. An odd last code takes two bytes.
//
// Another version number is not an error: it gives a silent 1025-bin default
// (44.1 kHz, block 2048, "Stereo", "L+R"). A bin count above 32769, or a code
// block longer than the bytes left, fails before anything is allocated, and
// a name longer than 1024 UTF-8 bytes fails too; on a failed load the fields
// read so far keep their new values.
//
// Ownership: the data set owns its names and codes; records passed in or out
// stay the caller's. Threads: one thread at a time.

#include "Core/CByteBuffer.h"
#include "Core/IO/CDataSet.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioVizDataSpectrum;

class CSpectrumData : public CDataSet {
public:
  static constexpr i32 kMaxBinCount = 32769; // block size 65536
  static constexpr i32 kMaxCode = 4095;
  static constexpr i32 kMaxNameBytes = 1024; // UTF-8 bytes of a stored name
  static constexpr u32 kTypeId = 0x63707361; // "aspc"

  CSpectrumData() = default;
  ~CSpectrumData() override = default;

  u32 getTypeId() const override { return kTypeId; }
  [[nodiscard]] CError* load(CInputStream& in) override;
  [[nodiscard]] CError* save(COutputStream& out) override;

  // Fills everything from record over -300..+20 dB; its bins are linear
  // amplitudes when valuesAreAmplitudes, else levels in dB.
  void fromVizData(const CAudioVizDataSpectrum& record, const CString& group, const CString& channel,
                   bool valuesAreAmplitudes);
  // Writes the settings and the decoded amplitudes into record (its head
  // cleared, source slot -1) and the names into group and channel.
  void toVizData(CAudioVizDataSpectrum& record, CString& group, CString& channel) const;

  static u32 codeBytes(i32 bins) noexcept {
    return bins <= 0 ? 0u : 3u * static_cast<u32>(bins / 2) + 2u * static_cast<u32>(bins % 2);
  }
  i32 getCode(i32 bin) const noexcept;
  void setCode(i32 bin, i32 code) noexcept;

  f64 sampleRate = 0.0;
  i32 blockSize = 0;
  i32 spectrumType = 0;
  i32 windowType = 0;
  f64 timeSpan = 0.0;
  CString groupName;
  CString channelName;
  f64 minLevel = 0.0;
  f64 maxLevel = 0.0;
  CByteBuffer levelCodes;
  i32 binCount = 0;
  f64 codeScale = 0.0;
  f64 codeStep = 0.0;

private:
  void deriveScale() noexcept;
};

} // namespace kel
