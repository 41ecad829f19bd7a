#pragma once
// The Lanczos image resampler behind CImageLayer::resample: separable scaling
// of 8-bit images of 1 to 4 interleaved channels, a vertical pass into a
// single-precision intermediate, then a horizontal pass that rounds back to
// bytes.
//
// Weight of a tap at distance x (source pixels) for Lanczos order a and
// c = 1 / step when shrinking (step > 1), else 1:
//   w(x) = sin(pi c x) sin(pi c x / a) / x^2   (proportional to sinc(c x) sinc(c x / a))
// with support S = a / c and 2H taps, H = ceil(S); each weight vector is
// normalised to sum 1.
//
// Steps of one call:
//   1. checks; stride and step defaults; a positive step maps pixel centres
//      onto pixel centres (offset += step / 2 - 1/2), a negative one is used
//      by magnitude with the offset as given
//   2. kernels (CResampleKernel::setup) and tap tables (CResampleTaps::build),
//      rebuilt only when their inputs change
//   3. bands of destination rows: vertical pass per source column from a
//      padded float copy of the column into the intermediate rows, then per
//      row the horizontal pass into a float row, clamped and rounded to bytes
//      (roundResampledRow)
// Edge pixels are repeated beyond the source; alpha is filtered like every
// other channel (no premultiplication).
//
// Weight vectors are cached per 1/1000 source pixel of fraction, 16-byte
// aligned, padded to a multiple of 4 floats and expanded per channel
// (w0 w0 w1 w1 ... for two channels), so one tap of an interleaved pixel is
// one vector multiply-add.
//
// Ownership: a context owns its kernels, tables and buffers (pool blocks),
// which grow as needed and are never shrunk; the caller owns the context.
// Threads: a context serves one thread at a time; nothing else is shared.

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

namespace kel {

struct CResampleParams {
  // Bytes from one row to the next; <= 0 means width x channels.
  i32 sourceStride = 0;
  i32 destinationStride = 0;
  // Source pixels per destination pixel; 0 = source size / destination size;
  // negative = its magnitude, with the offset taken unadjusted.
  f64 xStep = 0.0;
  f64 yStep = 0.0;
  // Source position of destination column / row 0 (integers at pixel centres).
  f64 xOffset = 0.0;
  f64 yOffset = 0.0;
  // The Lanczos order a; below 2.0 nothing is done.
  f64 radius = 3.0;
};

// One axis's filter with its cache of weight vectors.
class CResampleKernel {
public:
  static constexpr i32 kSubPositions = 1000;
  static constexpr i32 kBlockCount = 4;
  static constexpr i32 kVectorsPerBlock = 256;

  CResampleKernel() noexcept = default;
  ~CResampleKernel();
  CResampleKernel(const CResampleKernel&) = delete;
  CResampleKernel& operator=(const CResampleKernel&) = delete;

  // Rebuilds when radius, step or channels differ (exactly) from the last
  // build; returns whether it did. Weight blocks stay allocated for reuse.
  bool setup(f64 radius, f64 step, i32 channels);
  // The weight vector (taps x channels floats) for a fraction 0..1 of a source
  // pixel, quantised to 1/1000; computed on first use of its slot.
  const f32* getWeights(f64 fraction);

  i32 taps() const noexcept { return taps_; }
  i32 halfTaps() const noexcept { return halfTaps_; }
  f64 support() const noexcept { return support_; }
  f64 omega1() const noexcept { return omega1_; }
  f64 omega2() const noexcept { return omega2_; }
  f64 step() const noexcept { return builtStep_; }
  i32 channels() const noexcept { return channels_; }
  i32 vectorStride() const noexcept { return vectorStride_; }
  // Weight vectors computed since the last setup.
  i32 computedVectors() const noexcept { return currentBlock_ * kVectorsPerBlock + usedInBlock_; }

private:
  i32 taps_ = 0;
  f64 omega1_ = 0.0;
  f64 omega2_ = 0.0;
  f64 support_ = 0.0;
  i32 halfTaps_ = 0;
  i32 vectorStride_ = 0;
  i32 channels_ = 0;
  f32* blocks_[kBlockCount] = {};
  u32 blockCapacity_[kBlockCount] = {}; // floats
  i32 currentBlock_ = 0;
  i32 usedInBlock_ = 0;
  const f32* lookup_[kSubPositions + 1] = {};
  f64 builtRadius_ = 0.0;
  f64 builtStep_ = 0.0;
  i32 builtChannels_ = 0;
};

// Fills kernel.taps() normalised weights for the shifted position t (0..1):
// tap j lies at distance j - H + t.
void computeResampleWeights(const CResampleKernel& kernel, f32* vector, f64 t) noexcept;

// count filtered values to bytes: clamped to 0..255, in groups of four
// rounded to nearest (ties to even), the last 1 to 3 by adding 0.5 and
// truncating. The caller's rounding mode is kept.
void roundResampledRow(u8* destination, const f32* values, i32 count) noexcept;

// Which source samples and weights each destination sample of one axis takes.
class CResampleTaps {
public:
  struct Entry {
    const f32* weights = nullptr;
    i64 firstIndex = 0; // in the padded line, whose index 0 is source sample -lead
  };

  CResampleTaps() noexcept = default;
  ~CResampleTaps();
  CResampleTaps(const CResampleTaps&) = delete;
  CResampleTaps& operator=(const CResampleTaps&) = delete;

  // Rebuilds when the sizes, the offset or the kernel differ from the last
  // build, or after invalidate.
  void build(i32 sourceSize, i32 destinationSize, CResampleKernel& kernel, f64 offset);
  void invalidate() noexcept { valid_ = false; }

  i32 lead() const noexcept { return lead_; }
  i32 trail() const noexcept { return trail_; }
  const Entry& entry(i32 n) const noexcept { return entries_[n]; }

private:
  i32 lead_ = 0;
  i32 trail_ = 0;
  Entry* entries_ = nullptr;
  i32 capacity_ = 0;
  i32 builtSource_ = -1;
  i32 builtDestination_ = -1;
  f64 builtOffset_ = 0.0;
  const CResampleKernel* builtKernel_ = nullptr;
  bool valid_ = false;
};

// Everything one resampling thread reuses from call to call.
class CResampleContext : public CKelMemAllocator {
public:
  CResampleContext() = default;
  ~CResampleContext() override;
  CResampleContext(const CResampleContext&) = delete;
  CResampleContext& operator=(const CResampleContext&) = delete;

  // A 16-byte aligned block of at least floats floats, grown (contents dropped) as needed.
  f32* intermediate(std::size_t floats);
  f32* scratch(std::size_t floats);

  CResampleKernel verticalKernel;
  CResampleKernel horizontalKernel;
  CResampleTaps verticalTaps;
  CResampleTaps horizontalTaps;
  // Link of the idle-context list of the layer renderings.
  CResampleContext* next = nullptr;

private:
  f32* intermediate_ = nullptr;
  std::size_t intermediateCapacity_ = 0;
  f32* scratch_ = nullptr;
  std::size_t scratchCapacity_ = 0;
};

} // namespace kel
