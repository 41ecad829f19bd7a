// The sound file writer of CWaveFile: createFile, writeSamples, finishFile,
// the "fmt " chunk, sample conversion and dither.
//
// Layout of a written file (little-endian):
//   "RIFF" size "WAVE"                 "RF64" 0xFFFFFFFF "WAVE" past 4 GB
//   "junk" 28 <28 zero bytes>          "ds64" 28 <form, data, frame sizes>
//   ["bext" ...]                       when there is a broadcast record
//   "fmt " 16 | 40 ...                 40 (extensible) with a channel mask or
//                                      fewer significant bits than the container
//   "data" size <frames> [pad]         size 0xFFFFFFFF after the RF64 switch
//   ["cue "] ["LIST" "adtl"] ["LIST" "INFO"] ["smpl"]
// The sizes are 0 until finishFile fixes them.
//
// Frames are collected in the 16384-frame buffer and written one full buffer
// at a time. Integer output gets triangular dither from one generator per
// channel, seeded from a process-wide counter so that every channel and every
// writer draws its own noise.

#include "Other/SoundFile/CWaveFile.h"
#include "Other/SoundFile/CWaveFileMetadata.h"

#include "Platform/CSpinLock.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace kel {

namespace {

//==== dither seeds

// Start value of the seed counter: the time of day mixed with addresses that
// differ between processes (address-space randomisation).
u64 initialSeedValue() {
  const u64 now = static_cast<u64>(std::chrono::system_clock::now().time_since_epoch().count());
  int local = 0;
  const u64 stack = static_cast<u64>(reinterpret_cast<std::uintptr_t>(&local));
  const u64 code = static_cast<u64>(reinterpret_cast<std::uintptr_t>(&initialSeedValue));
  return now ^ std::rotl(stack, 32) ^ std::rotl(code, 17);
}

CSpinLock gSeedLock;
u64 gSeedCounter = initialSeedValue();

u64 takeSeed() noexcept {
  CSpinLockGuard guard(gSeedLock);
  return gSeedCounter++;
}

// One step of a channel's noise generator.
inline u64 ditherStep(CWaveDitherState& s) noexcept {
  const u64 t = (2 * s.s1 + 1) * s.s0;
  const u64 r = std::rotl(t, 32);
  s.s2 = s.s2 + 0xAAAAAAAAAAAAAAAAull + r;
  s.s1 = s.s1 + 0x5555555555555555ull + t;
  s.s0 = t ^ s.s2;
  return r ^ s.s1;
}

// Triangular noise on (-1, 1): the difference of the output's two halves.
inline f64 ditherValue(CWaveDitherState& s) noexcept {
  const u64 g = ditherStep(s);
  const i64 difference = static_cast<i64>(g & 0xFFFFFFFFu) - static_cast<i64>(g >> 32);
  return static_cast<f64>(difference) * (1.0 / 4294967296.0);
}

//==== sample stores

inline void storeLE16(u8* d, u32 v) noexcept {
  d[0] = static_cast<u8>(v);
  d[1] = static_cast<u8>(v >> 8);
}

inline void storeLE24(u8* d, u32 v) noexcept {
  d[0] = static_cast<u8>(v);
  d[1] = static_cast<u8>(v >> 8);
  d[2] = static_cast<u8>(v >> 16);
}

inline void storeLE32(u8* d, u32 v) noexcept {
  d[0] = static_cast<u8>(v);
  d[1] = static_cast<u8>(v >> 8);
  d[2] = static_cast<u8>(v >> 16);
  d[3] = static_cast<u8>(v >> 24);
}

inline void storeLE64(u8* d, u64 v) noexcept {
  storeLE32(d, static_cast<u32>(v));
  storeLE32(d + 4, static_cast<u32>(v >> 32));
}

// Dithers, rounds half away from zero, clips and shifts every sample of one
// channel into its container of Bytes bytes. A NaN sample is written as 0.
// Before rounding, y is held to +-(2^32 - 1): any such value clips to the
// container whatever the shift, and the shifted integer then stays below
// 2^63, so the rounding can use integer truncation instead of floor.
template <int Bytes>
void convertInteger(const f64* source, u8* destination, i32 frames, i32 stride, f64 scale, i32 shift,
                    CWaveDitherState& state) noexcept {
  constexpr i64 kHigh = (i64{1} << (8 * Bytes - 1)) - 1;
  constexpr i64 kLow = -(i64{1} << (8 * Bytes - 1));
  constexpr f64 kLimit = 4294967295.0;
  for (i32 j = 0; j < frames; ++j) {
    f64 y = scale * source[j] + ditherValue(state);
    if (y > kLimit)
      y = kLimit;
    else if (y < -kLimit)
      y = -kLimit;
    else if (std::isnan(y))
      y = 0.0;
    const i64 rounded = y >= 0.0 ? static_cast<i64>(y + 0.5) : -static_cast<i64>(0.5 - y);
    // Clipped on the significant bits' scale, then shifted: a clipped sample
    // keeps the bits below the significant ones zero, as readers expect.
    const i64 high = kHigh >> shift;
    const i64 low = kLow >> shift;
    const i64 held = rounded > high ? high : (rounded < low ? low : rounded);
    const i64 value = static_cast<i64>(static_cast<u64>(held) << shift);
    u8* d = destination + static_cast<std::ptrdiff_t>(j) * stride;
    if constexpr (Bytes == 1)
      d[0] = static_cast<u8>(value + 128);
    else if constexpr (Bytes == 2)
      storeLE16(d, static_cast<u32>(value));
    else if constexpr (Bytes == 3)
      storeLE24(d, static_cast<u32>(value));
    else
      storeLE32(d, static_cast<u32>(value));
  }
}

} // namespace

// Format checks shared by the writer's entry points.
struct CWaveFile::WriterDetail {
  static constexpr f64 kMaxRate = 4294967295.0;

  // Whether the fields describe a format the writer can store: 1 to 256
  // channels, 8/16/24/32-bit integers with 1 to that many significant bits or
  // 32/64-bit floats, frames of exactly one container per channel, and a rate
  // that rounds into the u32 field. Anything else would make the conversion
  // write past its buffer or the header lie about the data.
  static bool isWritable(const CWaveFile& f) noexcept {
    if (f.channelCount_ < 1 || f.channelCount_ > 256)
      return false;
    if (f.isFloat_) {
      if ((f.physicalBits_ != 32 && f.physicalBits_ != 64) || f.realBits_ != f.physicalBits_)
        return false;
    } else {
      if (f.physicalBits_ != 8 && f.physicalBits_ != 16 && f.physicalBits_ != 24 && f.physicalBits_ != 32)
        return false;
      if (f.realBits_ < 1 || f.realBits_ > f.physicalBits_)
        return false;
    }
    if (f.blockAlign_ != f.channelCount_ * (f.physicalBits_ / 8))
      return false;
    return f.sampleRate_ >= 0.5 && f.sampleRate_ < kMaxRate + 0.5;
  }

  static CError* formatError(const CWaveFile& f) {
    return KEL_ERROR(
        "@kelstr_CWaveFile_createFile_FormatError Unsupported sample format for writing (channels "
        "%1, bits %2 of %3, %4 bytes per frame, %5 Hz).",
        CString::fromInt(f.channelCount_), CString::fromInt(f.realBits_), CString::fromInt(f.physicalBits_),
        CString::fromInt(f.blockAlign_), CString::fromInt64(MetadataDetail::roundHalfAway(f.sampleRate_)));
  }

  // The buffer, the dither states and the open file match the format, as
  // createFile left them.
  static bool isReadyToWrite(const CWaveFile& f) noexcept {
    return f.fileWriter_.isOpen() && isWritable(f) &&
           f.frameBuffer_.size() == static_cast<u32>(f.blockAlign_) * static_cast<u32>(kBufferFrames) &&
           (f.isFloat_ || f.ditherStates_.count() >= f.channelCount_);
  }
};

CError* CWaveFile::createFile(const CString& path) {
  // Checked before the file is opened, so a bad format leaves any existing file alone.
  if (!WriterDetail::isWritable(*this))
    return WriterDetail::formatError(*this);
  KEL_TRY(fileWriter_.open(path, false));
  isWave64_ = false;
  littleEndian_ = true;
  unsignedBytes_ = true;

  COutputStream& out = fileWriter_;
  KEL_TRY(out.writeLE(waveFourCC("RIFF")));
  KEL_TRY(out.writeLE(static_cast<u32>(0)));
  KEL_TRY(out.writeLE(waveFourCC("WAVE")));
  // Room for the "ds64" chunk that finishFile puts here if the file outgrows 32-bit sizes.
  KEL_TRY(out.writeLE(waveFourCC("junk")));
  KEL_TRY(out.writeLE(static_cast<u32>(28)));
  KEL_TRY(writeZeros(out, 28));
  KEL_TRY(MetadataDetail::writeBroadcast(*this));
  KEL_TRY(writeFormatChunk(false));

  u64 position = 0;
  KEL_TRY(fileWriter_.getPosition(position));
  dataOffset_ = static_cast<i64>(position);
  framePos_ = 0;
  KEL_TRY(out.writeLE(waveFourCC("data")));
  KEL_TRY(out.writeLE(static_cast<u32>(0)));

  frameBuffer_.allocate(static_cast<u32>(blockAlign_) * static_cast<u32>(kBufferFrames));
  bufferIndex_ = 0;
  prepareDither();
  return nullptr;
}

CError* CWaveFile::writeFormatChunk(bool forceExtensible) {
  // Readers take the plain form's bits field as the container size, so fewer
  // significant bits than the container can only be told in the extensible
  // form's valid-bits field; its channel mask may then stay 0.
  const bool extensible = forceExtensible || channelMask_ != 0 || realBits_ < physicalBits_;
  const u32 rate = static_cast<u32>(MetadataDetail::roundHalfAway(sampleRate_));
  const u16 tag = extensible ? 0xFFFE : (isFloat_ ? 3 : 1);
  COutputStream& out = fileWriter_;
  KEL_TRY(out.writeLE(waveFourCC("fmt ")));
  KEL_TRY(out.writeLE(static_cast<u32>(extensible ? 40 : 16)));
  KEL_TRY(out.writeLE(tag));
  KEL_TRY(out.writeLE(static_cast<u16>(channelCount_)));
  KEL_TRY(out.writeLE(rate));
  KEL_TRY(out.writeLE(static_cast<u32>(static_cast<u64>(blockAlign_) * rate)));
  KEL_TRY(out.writeLE(static_cast<u16>(blockAlign_)));
  KEL_TRY(out.writeLE(static_cast<u16>(physicalBits_)));
  if (extensible) {
    KEL_TRY(out.writeLE(static_cast<u16>(22)));
    KEL_TRY(out.writeLE(static_cast<u16>(realBits_)));
    KEL_TRY(out.writeLE(static_cast<u32>(channelMask_)));
    KEL_TRY(writeGUID(isFloat_ ? kWaveSubFormatFloat : kWaveSubFormatPCM));
  }
  return nullptr;
}

void CWaveFile::prepareDither() {
  if (isFloat_)
    return;
  ditherScale_ = std::ldexp(1.0, realBits_ - 1);
  shift_ = physicalBits_ - realBits_;
  ditherStates_.setCount(channelCount_);
  for (CWaveDitherState& state : ditherStates_) {
    state = CWaveDitherState{takeSeed() + 1, 0, 0};
    for (int i = 0; i < 5; ++i)
      ditherStep(state);
  }
}

void CWaveFile::convertChannel(i32 channel, const f64* source, u8* destination, i32 frames) {
  const i32 stride = blockAlign_;
  if (isFloat_) {
    if (physicalBits_ == 32) {
      for (i32 j = 0; j < frames; ++j)
        storeLE32(destination + static_cast<std::ptrdiff_t>(j) * stride,
                  std::bit_cast<u32>(static_cast<f32>(source[j])));
    } else {
      for (i32 j = 0; j < frames; ++j)
        storeLE64(destination + static_cast<std::ptrdiff_t>(j) * stride, std::bit_cast<u64>(source[j]));
    }
    return;
  }
  CWaveDitherState& state = ditherStates_[channel];
  switch (physicalBits_) {
  case 8:
    convertInteger<1>(source, destination, frames, stride, ditherScale_, shift_, state);
    break;
  case 16:
    convertInteger<2>(source, destination, frames, stride, ditherScale_, shift_, state);
    break;
  case 24:
    convertInteger<3>(source, destination, frames, stride, ditherScale_, shift_, state);
    break;
  default:
    convertInteger<4>(source, destination, frames, stride, ditherScale_, shift_, state);
    break;
  }
}

CError* CWaveFile::writeSamples(const f64* const* channels, i32 frames) {
  if (frames < 1)
    return nullptr;
  if (!WriterDetail::isReadyToWrite(*this))
    return KEL_ERROR(
        "@kelstr_CWaveFile_writeSamples_NotWriting No sound file is being written in this format.");
  const i32 bytesPerSample = physicalBits_ / 8;
  i32 done = 0;
  while (done < frames) {
    const i32 k = std::min(frames - done, kBufferFrames - bufferIndex_);
    u8* frameStart = frameBuffer_.data() + static_cast<std::ptrdiff_t>(blockAlign_) * bufferIndex_;
    for (i32 c = 0; c < channelCount_; ++c)
      convertChannel(c, channels[c] + done, frameStart + static_cast<std::ptrdiff_t>(c) * bytesPerSample, k);
    bufferIndex_ += k;
    if (bufferIndex_ == kBufferFrames) {
      KEL_TRY(fileWriter_.write(frameBuffer_.data(), frameBuffer_.size()));
      framePos_ += kBufferFrames;
      bufferIndex_ = 0;
    }
    done += k;
  }
  return nullptr;
}

CError* CWaveFile::finishFile() {
  if (!WriterDetail::isReadyToWrite(*this))
    return KEL_ERROR(
        "@kelstr_CWaveFile_finishFile_NotWriting No sound file is being written in this format.");
  COutputStream& out = fileWriter_;
  if (bufferIndex_ > 0) {
    KEL_TRY(fileWriter_.write(frameBuffer_.data(),
                              static_cast<u32>(blockAlign_) * static_cast<u32>(bufferIndex_)));
    framePos_ += bufferIndex_;
    bufferIndex_ = 0;
  }
  const u64 dataBytes = static_cast<u64>(framePos_) * static_cast<u64>(blockAlign_);
  if ((dataBytes & 1) != 0)
    KEL_TRY(writeZeros(out, 1));
  KEL_TRY(MetadataDetail::writeTail(*this));

  u64 fileSize = 0;
  KEL_TRY(fileWriter_.getSize(fileSize));
  const u64 formSize = fileSize - 8;
  if (formSize < 0xFFFFFFFFu) {
    KEL_TRY(fileWriter_.setPosition(4));
    KEL_TRY(out.writeLE(static_cast<u32>(formSize)));
    KEL_TRY(fileWriter_.setPosition(dataOffset_ + 4));
    KEL_TRY(out.writeLE(static_cast<u32>(dataBytes)));
  } else {
    // Sizes beyond 32 bits: the 32-bit fields say "see ds64", and the
    // "junk" chunk reserved at offset 12 becomes that "ds64" chunk.
    KEL_TRY(fileWriter_.setPosition(4));
    KEL_TRY(out.writeLE(static_cast<u32>(0xFFFFFFFFu)));
    KEL_TRY(fileWriter_.setPosition(dataOffset_ + 4));
    KEL_TRY(out.writeLE(static_cast<u32>(0xFFFFFFFFu)));
    KEL_TRY(fileWriter_.setPosition(0));
    KEL_TRY(out.writeLE(waveFourCC("RF64")));
    KEL_TRY(fileWriter_.setPosition(12));
    KEL_TRY(out.writeLE(waveFourCC("ds64")));
    KEL_TRY(out.writeLE(static_cast<u32>(28)));
    KEL_TRY(out.writeLE(formSize));
    KEL_TRY(out.writeLE(dataBytes));
    KEL_TRY(out.writeLE(static_cast<u64>(framePos_)));
    KEL_TRY(out.writeLE(static_cast<u32>(0)));
  }
  KEL_TRY(fileWriter_.close());
  return nullptr;
}

} // namespace kel
