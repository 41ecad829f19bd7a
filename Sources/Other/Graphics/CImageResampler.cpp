/*
 * Scales an 8-bit interleaved image with a Lanczos filter, one axis after the other. resample
 * settles strides, steps and offsets, prepares a kernel and a tap table per axis in the caller's
 * context, and hands the pixel work to runBands. The tap tables hold bare pointers into the
 * kernels' weight blocks, so a kernel must be set up before a table is built from it, and a
 * rebuilt kernel must invalidate the tables that point into it. Because kernels, tables and float
 * buffers stay in the context, a second call with the same geometry reuses them and goes almost
 * straight to the pixels.
 */
#include "Other/Graphics/CImageResampler.h"

#include "Other/Graphics/CImageLayer.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kel {

namespace {

// The record a null parameter pointer stands for: all zero, radius 3.
constexpr CResampleParams kDefaultParams{};

f32* growFloats(f32*& block, std::size_t& capacity, std::size_t floats) {
  // The old block is freed before the new one is taken and nothing is copied, so a caller must
  // refill the buffer and drop pointers from earlier calls. The capacity counts floats, not bytes.
  if (capacity < floats) {
    if (block != nullptr)
      memPoolFree(block);
    block = static_cast<f32*>(memPoolAlloc(floats * sizeof(f32)));
    capacity = floats;
  }
  return block;
}

// Sum over the taps of weight x sample for one pixel of C interleaved channels;
// weights are expanded per channel, so lane c of tap j is at j * C + c.
template <i32 C>
inline void dotTaps(f32* acc, const f32* weights, const f32* samples, i32 taps) noexcept {
  f32 sum[C] = {};
  for (i32 j = 0; j < taps; ++j)
    for (i32 c = 0; c < C; ++c)
      sum[c] += weights[j * C + c] * samples[j * C + c];
  for (i32 c = 0; c < C; ++c)
    acc[c] = sum[c];
}

// Vertical pass of one source column over a band: samples at absolute
// positions in the padded column, results written one intermediate row apart.
template <i32 C>
void applyTapsStrided(f32* out, i64 outStride, const f32* column, const CResampleTaps& taps, i32 firstRow,
                      i32 rowCount, i32 tapCount) noexcept {
  for (i32 r = 0; r < rowCount; ++r) {
    const CResampleTaps::Entry& e = taps.entry(firstRow + r);
    dotTaps<C>(out + r * outStride, e.weights, column + e.firstIndex * C, tapCount);
  }
}

// Horizontal pass of one intermediate row: samples at offsets from the row's
// start, results written one after another.
template <i32 C>
void applyTapsRow(f32* out, const f32* row, const CResampleTaps& taps, i32 count, i32 tapCount) noexcept {
  for (i32 n = 0; n < count; ++n) {
    const CResampleTaps::Entry& e = taps.entry(n);
    dotTaps<C>(out + static_cast<i64>(n) * C, e.weights, row + e.firstIndex * C, tapCount);
  }
}

// One call's images with the defaults already applied: strides are in bytes and all four sizes are
// positive when runBands sees them.
struct CResampleJob {
  const u8* source;
  i32 sourceWidth;
  i32 sourceHeight;
  i32 sourceStride;
  u8* destination;
  i32 destinationWidth;
  i32 destinationHeight;
  i32 destinationStride;
};

// Runs both passes band by band, so the intermediate holds only one band of rows at full source
// width. Both tap tables must already be built from the kernels passed in, since their lead, trail
// and first indices size the buffers and drive the loops.
template <i32 C>
void runBands(CResampleContext& context, const CResampleJob& job, const CResampleKernel& vertical,
              const CResampleKernel& horizontal) {
  const CResampleTaps& vt = context.verticalTaps;
  const CResampleTaps& ht = context.horizontalTaps;
  const i64 rowFloats = (static_cast<i64>(ht.lead()) + job.sourceWidth + ht.trail()) * C;
  const i64 paddedColumn = (static_cast<i64>(vt.lead()) + job.sourceHeight + vt.trail()) * C;
  // Rows per band shrink as source bytes plus intermediate bytes (4 per float) grow. A 4000 x 4000
  // source of 4 channels halved to 2000 x 2000 at radius 3 has rowFloats = 4010 * 4 = 16040, so
  // 1.1e10 / 192320001 gives 57 rows. The result is raised to at least 8, then cut to the
  // destination height.
  const f64 bandEstimate = 5500000.0 * job.destinationHeight /
                           (static_cast<f64>(job.sourceStride) * job.sourceHeight +
                            4.0 * job.destinationHeight * static_cast<f64>(rowFloats) + 1.0);
  const i32 band = static_cast<i32>(std::min<f64>(std::max(std::trunc(bandEstimate), 8.0), job.destinationHeight));
  f32* intermediate = context.intermediate(static_cast<std::size_t>(band * rowFloats + 16));
  // One buffer serves as the padded source column in the vertical pass and as the filtered row in
  // the horizontal pass. The two uses never overlap in time, so the larger of the two sizes is
  // enough.
  f32* scratch = context.scratch(
      static_cast<std::size_t>(std::max(paddedColumn, static_cast<i64>(job.destinationWidth) * C) + 16));
  const i32 vTaps = vertical.taps();
  const i32 hTaps = horizontal.taps();
  const i64 hLead = ht.lead();

  for (i32 r0 = 0; r0 < job.destinationHeight; r0 += band) {
    const i32 rows = std::min(band, job.destinationHeight - r0);
    // Vertical pass: one padded column at a time into the band's intermediate rows.
    const i64 first = vt.entry(r0).firstIndex;
    // The step is positive, so first indices never fall from row to row, and the first and last
    // rows of the band bound the samples it needs. Only that part of each column is converted to
    // float.
    const i64 last = vt.entry(r0 + rows - 1).firstIndex + vTaps - 1;
    for (i32 x = 0; x < job.sourceWidth; ++x) {
      const u8* column = job.source + static_cast<i64>(x) * C;
      for (i64 k = first; k <= last; ++k) {
        // Padded index k stands for source row k - lead; the clamp repeats the top and bottom rows
        // for taps that reach outside the image.
        const i64 sourceRow = std::clamp<i64>(k - vt.lead(), 0, job.sourceHeight - 1);
        const u8* px = column + sourceRow * job.sourceStride;
        for (i32 c = 0; c < C; ++c)
          scratch[k * C + c] = px[c];
      }
      // Column x lands lead pixels into each intermediate row, leaving room on both sides for the
      // edge padding that the horizontal pass fills in.
      applyTapsStrided<C>(intermediate + (hLead + x) * C, rowFloats, scratch, vt, r0, rows, vTaps);
    }
    // Horizontal pass: edge columns repeated into the padding, then rounded to bytes.
    for (i32 r = 0; r < rows; ++r) {
      f32* row = intermediate + r * rowFloats;
      const f32* firstPixel = row + hLead * C;
      const f32* lastPixel = row + (hLead + job.sourceWidth - 1) * C;
      for (i64 k = 0; k < hLead; ++k)
        std::memcpy(row + k * C, firstPixel, sizeof(f32) * C);
      for (i64 k = hLead + job.sourceWidth; k * C < rowFloats; ++k)
        std::memcpy(row + k * C, lastPixel, sizeof(f32) * C);
      applyTapsRow<C>(scratch, row, ht, job.destinationWidth, hTaps);
      roundResampledRow(job.destination + static_cast<i64>(r0 + r) * job.destinationStride, scratch,
                        job.destinationWidth * C);
    }
  }
}

// Step and offset of one axis after the defaults.
void axisStep(f64 step, f64 offset, i32 sourceSize, i32 destinationSize, f64& outStep, f64& outOffset) {
  // A negative step skips the centring below. For a positive or default step, 100 pixels to 50
  // gives step 2 and offset 0.5, so destination pixel 0 sits midway between source pixels 0 and 1;
  // 50 to 100 gives step 0.5 and offset -0.25.
  if (step < 0.0) {
    outStep = -step;
    outOffset = offset;
    return;
  }
  if (step == 0.0)
    step = static_cast<f64>(sourceSize) / destinationSize;
  outStep = step;
  outOffset = offset + step * 0.5 - 0.5;
}

} // namespace

//==== CResampleKernel

CResampleKernel::~CResampleKernel() {
  for (f32* block : blocks_)
    if (block != nullptr)
      memPoolFree(block);
}

// A true result means that weight vectors handed out earlier are dead: the lookup is emptied and
// the blocks are refilled from the first one, so tables holding such pointers must be invalidated.
bool CResampleKernel::setup(f64 radius, f64 step, i32 channels) {
  if (radius == builtRadius_ && step == builtStep_ && channels == builtChannels_)
    return false;
  builtRadius_ = radius;
  builtStep_ = step;
  builtChannels_ = channels;
  // Shrinking widens the filter by the step, so that it averages over all the source pixels a
  // destination pixel covers. Radius 3 and step 1.5 give support 4.5, 5 taps on each side, 10 in
  // all, and for one channel a vector stride of 12.
  const f64 c = step > 1.0 ? 1.0 / step : 1.0;
  omega1_ = std::numbers::pi * c;
  omega2_ = std::numbers::pi * c / radius;
  support_ = radius / c;
  halfTaps_ = static_cast<i32>(std::ceil(support_));
  taps_ = 2 * halfTaps_;
  channels_ = channels;
  vectorStride_ = (taps_ * channels + 3) & ~3;
  std::fill(std::begin(lookup_), std::end(lookup_), nullptr);
  currentBlock_ = 0;
  usedInBlock_ = 0;
  return true;
}

const f32* CResampleKernel::getWeights(f64 fraction) {
  // Rounds to the nearest slot: 0.3336 becomes 334. Slot 1000 is needed as well, because 0.9996
  // rounds up to it.
  const i32 k = std::clamp(static_cast<i32>(std::trunc(fraction * kSubPositions + 0.5)), 0, kSubPositions);
  if (lookup_[k] != nullptr)
    return lookup_[k];
  // A slot is computed at most once per setup, and the 1001 slots fit into 4 blocks of 256
  // vectors, so the block index stays in range.
  if (usedInBlock_ == kVectorsPerBlock) {
    ++currentBlock_;
    usedInBlock_ = 0;
  }
  const u32 needed = static_cast<u32>(kVectorsPerBlock * vectorStride_ + 16);
  // The needed size changes only with setup, so a block can be replaced only when its first vector
  // since then is requested. Vectors already handed out since that setup are never freed here.
  if (blockCapacity_[currentBlock_] < needed) {
    if (blocks_[currentBlock_] != nullptr)
      memPoolFree(blocks_[currentBlock_]);
    blocks_[currentBlock_] = static_cast<f32*>(memPoolAlloc(needed * sizeof(f32)));
    blockCapacity_[currentBlock_] = needed;
  }
  f32* vector = blocks_[currentBlock_] + static_cast<std::size_t>(usedInBlock_) * vectorStride_;
  ++usedInBlock_;
  lookup_[k] = vector;
  // The shift is one minus the fraction because the first tap lies half - 1 samples before the
  // floor of the position, at distance -half + 1 - fraction.
  computeResampleWeights(*this, vector, 1.0 - static_cast<f64>(k) / kSubPositions);
  // Expanded in place from the last weight backwards: each weight once per channel.
  for (i32 j = taps_ - 1; j >= 0; --j) {
    // Writes for weight j start at j * channels_, never below j, so the weights still to be read
    // are intact. With two channels, weight 5 goes to places 10 and 11.
    const f32 w = vector[j];
    for (i32 c = channels_ - 1; c >= 0; --c)
      vector[j * channels_ + c] = w;
  }
  for (i32 i = taps_ * channels_; i < vectorStride_; ++i)
    vector[i] = 0.0f;
  return vector;
}

void computeResampleWeights(const CResampleKernel& kernel, f32* vector, f64 t) noexcept {
  const i32 taps = kernel.taps();
  const i32 half = kernel.halfTaps();
  const f64 w1 = kernel.omega1();
  const f64 w2 = kernel.omega2();
  const f64 support = kernel.support();
  const f64 x0 = -half + t;
  // sin(w x) is stepped from tap to tap: s(x + 1) = 2 cos(w) s(x) - s(x - 1).
  const f64 twoCos1 = 2.0 * std::cos(w1);
  const f64 twoCos2 = 2.0 * std::cos(w2);
  // The values one step before the first tap seed the recurrence, so each sine is evaluated only
  // twice for the whole vector.
  f64 s1 = std::sin(w1 * x0);
  f64 s1Previous = std::sin(w1 * (x0 - 1.0));
  f64 s2 = std::sin(w2 * x0);
  f64 s2Previous = std::sin(w2 * (x0 - 1.0));
  // The tap at distance 0 takes the limit w1 w2 of the quotient.
  const i32 centreTap = std::abs(t - 1.0) < 2.3e-13 ? half - 1 : (std::abs(t) < 2.3e-13 ? half : -1);
  for (i32 j = 0; j < taps; ++j) {
    if (j > 0) {
      const f64 n1 = twoCos1 * s1 - s1Previous;
      s1Previous = s1;
      s1 = n1;
      const f64 n2 = twoCos2 * s2 - s2Previous;
      s2Previous = s2;
      s2 = n2;
    }
    const f64 x = x0 + j;
    // Support need not be whole, so the first or last tap can fall outside it and gets weight 0.
    // With support 4.5, half 5 and t = 0.2, the first tap lies at -4.8 and is dropped, while the
    // last at 4.2 counts.
    f64 w = 0.0;
    // Here x is zero or nearly so, and the quotient below would break down. With half 3, t = 1
    // puts the centre at tap 2 and t = 0 puts it at tap 3.
    if (j == centreTap)
      w = w1 * w2;
    else if ((j == 0 && x < -support) || (j == taps - 1 && x > support))
      w = 0.0;
    else
      w = s1 * s2 / (x * x);
    vector[j] = static_cast<f32>(w);
  }
  // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value, and it also
  // cancels the constant factor left out of the weight formula.
  f64 sum = 0.0;
  for (i32 j = 0; j < taps; ++j)
    sum += vector[j];
  const f64 scale = 1.0 / sum;
  for (i32 j = 0; j < taps; ++j)
    vector[j] = static_cast<f32>(vector[j] * scale);
}

void roundResampledRow(u8* destination, const f32* values, i32 count) noexcept {
  // Lanczos weights can be negative, so results can overshoot the byte range near sharp edges.
  // Clamping comes before the conversion, which is undefined for a float outside the range of u8;
  // a NaN fails the comparison and becomes 0.
  auto clamped = [](f32 v) noexcept { return v > 0.0f ? std::min(v, 255.0f) : 0.0f; };
  // Groups count channel values, not pixels. In a row of 7 values the first 4 round 2.5 to 2,
  // while the last 3 turn it into 3.
  const i32 groups = count & ~3;
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  for (i32 i = 0; i < groups; ++i)
    destination[i] = static_cast<u8>(std::nearbyint(clamped(values[i])));
  std::fesetround(mode);
  for (i32 i = groups; i < count; ++i)
    destination[i] = static_cast<u8>(clamped(values[i]) + 0.5f);
}

//==== CResampleTaps

CResampleTaps::~CResampleTaps() {
  if (entries_ != nullptr)
    memPoolFree(entries_);
}

void CResampleTaps::build(i32 sourceSize, i32 destinationSize, CResampleKernel& kernel, f64 offset) {
  // Only the kernel's address is compared, so this test cannot see that the same kernel was set up
  // again; the caller has to call invalidate in that case.
  if (valid_ && sourceSize == builtSource_ && destinationSize == builtDestination_ && offset == builtOffset_ &&
      &kernel == builtKernel_)
    return;
  valid_ = true;
  builtSource_ = sourceSize;
  builtDestination_ = destinationSize;
  builtOffset_ = offset;
  builtKernel_ = &kernel;
  const i32 half = kernel.halfTaps();
  const f64 step = kernel.step();
  const f64 lastPosition = offset + (destinationSize - 1) * step;
  // Lead and trail are the samples needed before and after the source. For 50 pixels to 100 with
  // half 3, positions run from -0.25 to 49.25, which gives 3 on each side.
  lead_ = std::max<i32>(0, half - static_cast<i32>(std::floor(offset)) - 1);
  trail_ = std::max<i32>(0, half - sourceSize + static_cast<i32>(std::floor(lastPosition)) + 1);
  if (capacity_ < destinationSize) {
    if (entries_ != nullptr)
      memPoolFree(entries_);
    entries_ = static_cast<Entry*>(memPoolAlloc(sizeof(Entry) * static_cast<std::size_t>(destinationSize)));
    capacity_ = destinationSize;
  }
  for (i32 n = 0; n < destinationSize; ++n) {
    // Each position is computed from n rather than by adding steps, so rounding errors do not
    // build up along the axis.
    const f64 p = offset + n * step;
    const f64 i = std::floor(p);
    entries_[n].weights = kernel.getWeights(p - i);
    // Taps run from floor(p) - half + 1 to floor(p) + half, shifted by the lead so that no index
    // is negative. In the example above, entry 0 has floor -1 and first index 0, which is source
    // sample -3.
    entries_[n].firstIndex = static_cast<i64>(i) + lead_ - half + 1;
  }
}

//==== CResampleContext

CResampleContext::~CResampleContext() {
  if (intermediate_ != nullptr)
    memPoolFree(intermediate_);
  if (scratch_ != nullptr)
    memPoolFree(scratch_);
}

f32* CResampleContext::intermediate(std::size_t floats) {
  return growFloats(intermediate_, intermediateCapacity_, floats);
}

f32* CResampleContext::scratch(std::size_t floats) {
  return growFloats(scratch_, scratchCapacity_, floats);
}

//==== the routine

i32 CImageLayer::resample(CResampleContext* context, const u8* source, i32 sourceWidth, i32 sourceHeight,
                          u8* destination, i32 destinationWidth, i32 destinationHeight, i32 channels,
                          const CResampleParams* params) {
  const CResampleParams& p = params != nullptr ? *params : kDefaultParams;
  // A return of 0 means nothing was written. The radius test is negated so that a NaN radius is
  // refused too.
  if (context == nullptr || source == nullptr || destination == nullptr || source == destination ||
      sourceWidth < 0 || sourceHeight < 0 || destinationWidth <= 0 || destinationHeight <= 0 ||
      !(p.radius >= 2.0) || channels < 1 || channels > 4)
    return 0;
  const i32 sourceStride = p.sourceStride > 0 ? p.sourceStride : sourceWidth * channels;
  const i32 destinationStride = p.destinationStride > 0 ? p.destinationStride : destinationWidth * channels;
  f64 xStep = 0.0, xOffset = 0.0, yStep = 0.0, yOffset = 0.0;
  axisStep(p.xStep, p.xOffset, sourceWidth, destinationWidth, xStep, xOffset);
  axisStep(p.yStep, p.yOffset, sourceHeight, destinationHeight, yStep, yOffset);

  // An empty source clears the destination pixels, leaving any bytes between rows alone. This must
  // precede the step check, since a default step computed from a source size of 0 is 0 and would
  // be refused there.
  if (sourceWidth == 0 || sourceHeight == 0) {
    for (i32 r = 0; r < destinationHeight; ++r)
      std::memset(destination + static_cast<i64>(r) * destinationStride, 0,
                  static_cast<std::size_t>(destinationWidth) * static_cast<std::size_t>(channels));
    return destinationHeight;
  }
  if (!std::isfinite(xStep) || !std::isfinite(yStep) || !std::isfinite(xOffset) || !std::isfinite(yOffset) ||
      xStep <= 0.0 || yStep <= 0.0)
    return 0;

  CResampleKernel& vertical = context->verticalKernel;
  // The horizontal table may have been built from this kernel when both steps were equal, so both
  // tables are invalidated.
  if (vertical.setup(p.radius, yStep, channels)) {
    context->verticalTaps.invalidate();
    context->horizontalTaps.invalidate();
  }
  CResampleKernel* horizontal = &vertical;
  // Equal steps share one kernel, so both axes draw on the same cached weight vectors.
  if (xStep != yStep) {
    horizontal = &context->horizontalKernel;
    if (horizontal->setup(p.radius, xStep, channels))
      context->horizontalTaps.invalidate();
  }
  // Both builds may add vectors to one shared kernel; it has room for all its slots, so the second
  // build leaves the first table's pointers valid.
  context->verticalTaps.build(sourceHeight, destinationHeight, vertical, yOffset);
  context->horizontalTaps.build(sourceWidth, destinationWidth, *horizontal, xOffset);

  const CResampleJob job{source,      sourceWidth,      sourceHeight,      sourceStride,
                         destination, destinationWidth, destinationHeight, destinationStride};
  // The channel count becomes a template argument, which gives the innermost loops a fixed length.
  switch (channels) {
  case 1: runBands<1>(*context, job, vertical, *horizontal); break;
  case 2: runBands<2>(*context, job, vertical, *horizontal); break;
  case 3: runBands<3>(*context, job, vertical, *horizontal); break;
  default: runBands<4>(*context, job, vertical, *horizontal); break;
  }
  return destinationHeight;
}

} // namespace kel
