/*
 * Convolves a stream with a long response by partitioned overlap-save transforms. The planner
 * chooses block sizes and partition counts; the set then builds one level per chosen pair, each
 * taking its share of the taps by moving on the shared response pointers and remaining count.
 * While running, a level gathers a block, transforms it into a ring of spectra, multiplies the
 * ring by its stored partitions and inverts the sum, which it plays out during the next block.
 * Level 0 overwrites the output and the later levels add to it, so their order matters.
 */
#include "Audio/TALVO/CFFTConvolver.h"

#include "Audio/TALVO/CRealFFT.h"
#include "Audio/TALVO/TALVOSpectrumKernels.h"

#include <algorithm>
#include <cstring>

namespace kel {

//==== CFFTPartitionPlanner

// Measured cost of running a level at all, and of each of its partitions.
const f64 CFFTPartitionPlanner::kFixedCost[kLevelCount] = {0.00024855,  0.000220029, 0.000214842, 0.000269852,
                                                           0.000291851, 0.000307456, 0.000388251, 0.000484103,
                                                           0.000509724, 0.000617706, 0.000698987};
const f64 CFFTPartitionPlanner::kPartitionCost[kLevelCount] = {7.8898e-05, 6.8457e-05, 6.4779e-05, 6.684e-05,
                                                               6.5163e-05, 6.3092e-05, 4.6687e-05, 5.0455e-05,
                                                               5.2838e-05, 5.5967e-05, 7.1091e-05};

// The path is a flat list of (level, partition count) pairs, where level v has blocks of 16 << v
// samples. A first level out of range gives an empty path. The result refers to a member, so it
// lasts only until the next call or the planner's end.
const CSmallArray<i32>& CFFTPartitionPlanner::plan(u32 length, i32 firstLevel) {
  bestCost_ = 1e10;
  bestPath_.clear();
  path_.clear();
  if (firstLevel >= 0 && firstLevel < kLevelCount)
    search(length, firstLevel, 0.0);
  return bestPath_;
}

void CFFTPartitionPlanner::evaluate(f64 total) {
  // Strictly less, so equal costs keep the path found first. The path is copied because the search
  // goes on changing path_.
  if (total < bestCost_) {
    bestCost_ = total;
    bestPath_.clear();
    for (const i32 v : path_)
      bestPath_.add(v);
  }
}

// Depth first; each add to path_ is undone before returning. For 48 taps from level 0, three
// blocks of 16 cost 0.000249 + 3 * 0.0000789 = 0.000485, against 0.000616 for one block of 16 and
// one of 32, so {0, 3} wins.
void CFFTPartitionPlanner::search(u32 remaining, i32 level, f64 cost) {
  path_.add(level);
  const f64 levelCost = cost + kFixedCost[level];
  const u64 blockSize = u64{1} << (level + 4);
  const auto countFor = [&](u64 rest) { return static_cast<i32>((rest + blockSize - 1) / blockSize); };
  if (level == kLevelCount - 1) {
    const i32 count = countFor(remaining);
    path_.add(count);
    evaluate(levelCost + count * kPartitionCost[level]);
    path_.removeAt(path_.count() - 1);
  } else {
    for (i32 next = level + 1; next < kLevelCount; ++next) {
      // The count is forced by latency: a level answers one block late, so larger blocks can only
      // serve taps that far into the response. Going from blocks of 16 to 64 takes 3 partitions:
      // 48 taps plus the first level's latency of 16 make up the 64 samples the larger level is
      // late.
      const i32 count = (1 << (next - level)) - 1;
      const u64 covered = static_cast<u64>(count) * blockSize;
      if (covered < remaining) {
        path_.add(count);
        search(static_cast<u32>(remaining - covered), next, levelCost + count * kPartitionCost[level]);
        path_.removeAt(path_.count() - 1);
      } else {
        // The response ends before the larger blocks would be needed, so this level finishes it
        // with just enough partitions: 100 taps in blocks of 16 take 7.
        const i32 last = countFor(remaining);
        path_.add(last);
        evaluate(levelCost + last * kPartitionCost[level]);
        path_.removeAt(path_.count() - 1);
      }
    }
  }
  path_.removeAt(path_.count() - 1);
}

//==== CFFTConvolver

CFFTConvolver::~CFFTConvolver() {
  releaseBuffers();
  CRealFFT::release(fft_);
  fft_ = nullptr;
}

void CFFTConvolver::releaseBuffers() noexcept {
  for (f64*& previous : previous_)
    CAudioBufferPool::releaseAndClear(previous);
  CAudioBufferPool::releaseAndClear(spectra_);
  CAudioBufferPool::releaseAndClear(responses_);
  CAudioBufferPool::releaseAndClear(dcTails_);
  CAudioBufferPool::releaseAndClear(output_);
}

void CFFTConvolver::setup(CAudioBufferPool* pool, u32 order, i32 partitions, bool first, const f64** response,
                          u32* remaining) noexcept {
  setupInputs(pool, order, partitions, first, response, 1, remaining);
}

void CFFTConvolver::setupPair(CAudioBufferPool* pool, u32 order, i32 partitions, bool first, const f64** responses,
                              u32* remaining) noexcept {
  setupInputs(pool, order, partitions, first, responses, 2, remaining);
}

void CFFTConvolver::setupInputs(CAudioBufferPool* pool, u32 order, i32 partitions, bool first,
                                const f64** responses, u32 inputs, u32* remaining) noexcept {
  pool_ = pool;
  blockOrder_ = order;
  blockSize_ = 1u << order;
  inputs_ = static_cast<u8>(inputs);
  sumOfProducts_ = complexSumOfProductsRoutine();
  const u32 b = blockSize_;
  const u32 n = 2 * b;
  // The transform spans two blocks, hence order + 1. A level set up again with the same block size
  // keeps the one it holds.
  if (fft_ != nullptr && fft_->getOrder() != order + 1) {
    CRealFFT::release(fft_);
    fft_ = nullptr;
  }
  if (fft_ == nullptr)
    fft_ = CRealFFT::acquire(static_cast<i32>(order + 1));
  first_ = first ? 1 : 0;
  dcSum_ = 0.0;
  partitionCount_ = std::max(partitions, 0);
  const u32 count = static_cast<u32>(partitionCount_);
  const u32 slots = std::max(count, 1u);
  for (u32 i = 0; i < inputs; ++i)
    pool->ensureSamples(previous_[i], b);
  pool->ensureSamples(spectra_, slots * inputs * n);
  pool->ensureSamples(responses_, slots * inputs * n);
  pool->ensureSamples(dcTails_, slots * inputs);
  pool->ensureSamples(output_, n);
  if (previous_[0] == nullptr || (inputs > 1 && previous_[1] == nullptr) || spectra_ == nullptr ||
      responses_ == nullptr || dcTails_ == nullptr || output_ == nullptr) {
    // Out of pool memory: a level without buffers gives silence, as one without a transform.
    releaseBuffers();
    CRealFFT::release(fft_);
    fft_ = nullptr;
    partitionCount_ = 0;
    return;
  }
  // The scale goes into the taps once, which spares run a scaling pass. Without a transform it is
  // 0.
  const f64 scale = fft_ != nullptr ? fft_->getScale() : 0.0;
  const u32 take = std::min(b * count, *remaining);
  for (u32 i = 0; i < inputs; ++i) {
    u32 left = *remaining;
    for (u32 j = 0; j < count; ++j) {
      // Partitions lie last first, with a pair's two inputs side by side in each, so that reading
      // the ring from oldest to newest walks both arrays upwards. With 4 partitions, partition 0
      // is in slot 3.
      f64* h = responses_ + ((count - 1 - j) * inputs + i) * n;
      const u32 part = std::min(b, left);
      for (u32 k = 0; k < part; ++k)
        h[k] = responses[i][k] * scale;
      // Half the transform stays zero so that the cyclic product's first b values are the true
      // convolution; the other b are wrapped and go unused.
      std::fill(h + part, h + n, 0.0);
      responses[i] += part;
      left -= part;
      if (fft_ != nullptr)
        fft_->forward(h);
      // After the transform h[0] is the DC value, the scaled sum of these taps. Added over
      // partitions and inputs it gives the level's gain for a constant input.
      dcSum_ += h[0];
    }
    // The constant past before priming reaches output block q through
    // the partitions after q.
    for (u32 q = 0; q < count; ++q) {
      // With 3 partitions, entry 0 sums the DC values of partitions 1 and 2, and entry 2 is 0.
      f64 sum = 0.0;
      for (u32 j = q + 1; j < count; ++j)
        sum += responses_[((count - 1 - j) * inputs + i) * n];
      dcTails_[i * count + q] = sum;
    }
  }
  *remaining -= take;
  needPriming_ = 1;
}

void CFFTConvolver::prime(f64 x0) noexcept {
  const u32 b = blockSize_;
  // dcSum_ contains the scale, so it is divided out here: taps that sum to 2 with x0 = 0.5 give a
  // steady output of 1.
  x0Scaled_ = fft_ != nullptr ? x0 / fft_->getScale() : 0.0;
  steadyOutput_ = x0Scaled_ * dcSum_;
  remaining_ = b;
  for (u32 i = 0; i < inputs_; ++i)
    std::fill(previous_[i], previous_[i] + b, x0);
  // The first block plays before a transform has run, so it must already hold the answer to the
  // constant past.
  std::fill(output_, output_ + b, steadyOutput_);
  newest_ = 0;
  // The ring may still hold spectra from before priming; a zero here keeps sumSpectra from reading
  // them.
  sinceStart_ = 0;
  needPriming_ = 0;
}

void CFFTConvolver::sumSpectra() noexcept {
  const u32 count = static_cast<u32>(partitionCount_);
  const u32 inputs = inputs_;
  const u32 n = 2 * blockSize_;
  if (count == 0) {
    std::fill(output_, output_ + n, 0.0);
    return;
  }
  const u32 stride = inputs * n;
  // The ring from its oldest slot against the reversed partitions: after
  // priming, the slots filled so far against the last of them; then, from
  // the oldest slot to the ring's end, and from its start to the newest.
  struct CRange {
    const f64* x;
    const f64* h;
    u32 terms;
  };
  CRange ranges[2];
  u32 rangeCount = 0;
  const bool starting = sinceStart_ < count;
  if (starting) {
    ranges[rangeCount++] = {spectra_, responses_ + (count - 1 - sinceStart_) * stride,
                            (sinceStart_ + 1) * inputs};
  } else {
    // With 4 partitions and newest_ at 1, slots 2 and 3 meet partitions 3 and 2, then slots 0 and
    // 1 meet partitions 1 and 0.
    const u32 older = count - 1 - newest_; // the slots after the newest
    if (older > 0)
      ranges[rangeCount++] = {spectra_ + (newest_ + 1) * stride, responses_, older * inputs};
    ranges[rangeCount++] = {spectra_, responses_ + older * stride, (newest_ + 1) * inputs};
  }
  for (u32 r = 0; r < rangeCount; ++r)
    sumOfProducts_(output_, ranges[r].x, ranges[r].h, ranges[r].terms, blockSize_, r > 0);
  // The packed real pair (R0, R(N/2)) ran with the complex values and is
  // set here from its own sums, in the same order of terms; the first
  // block's terms take the primed past's too.
  const u32 primedAt = starting && sinceStart_ + 1 < count ? inputs : 0;
  f64 dc = 0.0;
  f64 nyquist = 0.0;
  u32 term = 0;
  for (u32 r = 0; r < rangeCount; ++r) {
    for (u32 t = 0; t < ranges[r].terms; ++t, ++term) {
      const f64* x = ranges[r].x + t * n;
      const f64* h = ranges[r].h + t * n;
      if (term == 0) {
        dc = x[0] * h[0];
        nyquist = x[1] * h[1];
      } else {
        dc = dc + x[0] * h[0];
        nyquist = nyquist + x[1] * h[1];
      }
      // A constant has no spectrum but DC, so the blocks before priming need no slots: one product
      // per input stands for them. After the first block of a 3-partition level, that covers
      // partitions 1 and 2.
      if (term + 1 == primedAt)
        for (u32 i = 0; i < inputs; ++i)
          dc += dcTails_[i * count + sinceStart_] * x0Scaled_;
    }
  }
  output_[0] = dc;
  output_[1] = nyquist;
}

void CFFTConvolver::process(const f64* in, f64* out, i32 n) noexcept {
  const f64* ins[2] = {in, in};
  run(ins, out, n);
}

void CFFTConvolver::processPair(const f64* in0, const f64* in1, f64* out, i32 n) noexcept {
  const f64* ins[2] = {in0, in1};
  run(ins, out, n);
}

void CFFTConvolver::run(const f64* const* ins, f64* out, i32 n) noexcept {
  if (n <= 0)
    return;
  // Level 0 must write even without a transform, because the later levels add to what it leaves in
  // out.
  if (fft_ == nullptr || output_ == nullptr) {
    if (first_ != 0)
      std::fill(out, out + n, 0.0);
    return;
  }
  // Both inputs of a pair are primed with the first input's first sample.
  if (needPriming_ != 0)
    prime(ins[0][0]);
  const u32 b = blockSize_;
  const u32 inputs = inputs_;
  const u32 slotSize = 2 * b * inputs;
  u32 done = 0;
  while (n > 0) {
    // Steps stop at block ends, so calls may have any length: with b = 64, remaining_ = 10 and n =
    // 100 they are 10, 64 and 26.
    const u32 k = std::min(static_cast<u32>(n), remaining_);
    const u32 p = b - remaining_;
    f64* slot = spectra_ + newest_ * slotSize;
    // The previous block's samples move to the transform's second half and
    // the new ones take their place; the inputs are read whole before out
    // is written, so they may be the same buffer.
    for (u32 i = 0; i < inputs; ++i) {
      const f64* in = ins[i] + done;
      f64* transform = slot + i * 2 * b;
      // Past samples belong in the second half because negative times wrap round to there. They
      // must be saved before the next line overwrites previous_.
      std::memcpy(transform + b + p, previous_[i] + p, sizeof(f64) * k);
      std::memcpy(previous_[i] + p, in, sizeof(f64) * k);
      std::memcpy(transform + p, in, sizeof(f64) * k);
    }
    const f64* src = output_ + p;
    if (first_ != 0)
      std::memcpy(out, src, sizeof(f64) * k);
    else
      for (u32 i = 0; i < k; ++i)
        out[i] += src[i];
    // The block is full: its spectra are made in place in the ring slot, and output_ becomes the
    // samples for the next block. This must follow the copy to out, which still needed the old
    // output_.
    if (k == remaining_) {
      for (u32 i = 0; i < inputs; ++i)
        fft_->forward(slot + i * 2 * b);
      sumSpectra();
      fft_->inverse(output_);
      const u32 count = static_cast<u32>(std::max(partitionCount_, 1));
      // Stops at the partition count, from where the whole ring holds real blocks and the primed
      // past no longer counts.
      sinceStart_ = std::min(sinceStart_ + 1, count);
      newest_ = newest_ + 1 == count ? 0 : newest_ + 1;
      remaining_ = b;
    } else {
      remaining_ -= k;
    }
    done += k;
    out += k;
    n -= static_cast<i32>(k);
  }
}

//==== CFFTConvolverSet

CFFTConvolverSet::~CFFTConvolverSet() {
  for (i32 i = levels_.count(); i-- > 0;)
    delete levels_[i];
  levels_.clear();
}

void CFFTConvolverSet::init(CAudioBufferPool* pool, u32 minBlock, const f64* response, u32 length,
                            CFFTPartitioning partitioning) {
  build(pool, minBlock, &response, 1, length, partitioning);
}

void CFFTConvolverSet::initPair(CAudioBufferPool* pool, u32 minBlock, const f64* response0, const f64* response1,
                                u32 length) {
  const f64* responses[2] = {response0, response1};
  build(pool, minBlock, responses, 2, length, CFFTPartitioning::kPlanned);
}

void CFFTConvolverSet::build(CAudioBufferPool* pool, u32 minBlock, const f64* const* responses, u32 inputs,
                             u32 length, CFFTPartitioning partitioning) {
  if (length == 0)
    return;
  // The planner's levels are the block sizes 16 ... 16384.
  minBlock = std::clamp<u32>(minBlock, 16, 16384);
  // Rounds up to a level's block size: 100 gives level 3, blocks of 128. That first block is the
  // latency of the whole set.
  i32 firstLevel = 0;
  while ((16u << firstLevel) < minBlock)
    ++firstLevel;
  CFFTPartitionPlanner planner;
  CSmallArray<i32> uniform;
  if (partitioning == CFFTPartitioning::kUniform) {
    const u32 block = 16u << firstLevel;
    uniform.add(firstLevel);
    uniform.add(static_cast<i32>((length + block - 1) / block));
  }
  // A reference into planner or uniform, so both must outlive the loop below.
  const CSmallArray<i32>& path =
      partitioning == CFFTPartitioning::kUniform ? uniform : planner.plan(length, firstLevel);
  const f64* at[2] = {responses[0], inputs > 1 ? responses[1] : nullptr};
  u32 remaining = length;
  for (i32 i = 0; i + 1 < path.count(); i += 2) {
    auto* level = new CFFTConvolver;
    if (level == nullptr)
      return;
    levels_.add(level);
    // Level 0 has blocks of 2^4 samples, hence the + 4. Each set-up moves at and remaining past
    // the taps it took, so levels must be set up in path order.
    if (inputs > 1)
      level->setupPair(pool, static_cast<u32>(path[i] + 4), path[i + 1], i == 0, at, &remaining);
    else
      level->setup(pool, static_cast<u32>(path[i] + 4), path[i + 1], i == 0, at, &remaining);
  }
}

bool CFFTConvolverSet::isComplete() const noexcept {
  // A set without levels counts as complete.
  for (const CFFTConvolver* level : levels_)
    if (!level->hasTransform())
      return false;
  return true;
}

// Later levels read in after level 0 has written out, so with more than one level the two must be
// separate buffers. Without levels out is left untouched.
void CFFTConvolverSet::process(const f64* in, f64* out, i32 n) noexcept {
  for (CFFTConvolver* level : levels_)
    level->process(in, out, n);
}

void CFFTConvolverSet::processPair(const f64* in0, const f64* in1, f64* out, i32 n) noexcept {
  for (CFFTConvolver* level : levels_)
    level->processPair(in0, in1, out, n);
}

void CFFTConvolverSet::requestPriming() noexcept {
  for (CFFTConvolver* level : levels_)
    level->requestPriming();
}

} // namespace kel
