#pragma once
// FFT block convolution of a signal with a long impulse response at the
// latency of one short block.
//
//   CFFTPartitionPlanner  chooses the levels: block sizes 16 ... 16384
//                         (levels 0 to 10) and a partition count per level,
//                         by a depth-first search over measured costs
//   CFFTConvolver         one level: uniformly partitioned overlap-save with
//                         frequency-domain accumulation; the first level
//                         writes the output, the others add to it
//   CFFTConvolverSet      the levels of one response, in order of growing
//                         block size; all see the same input
//
// A level of block size B starts at response offset B - B0 (B0 the first
// level's block size) and has a latency of B, so the set computes the
// convolution delayed by exactly B0 samples whatever the number of levels.
//
// Each level keeps its transform over [current block | previous block]
// (2B values); the response partitions are pre-scaled by 1/(2B), so the
// unscaled inverse transform gives the output directly. The level keeps the
// spectra of its last P input blocks (P partitions) in a ring, and each
// output block's spectrum is their sum of products with the partitions,
// oldest block first, in one pass:
//
//   block full -> X[m] = FFT(cur | prev);
//                 Y = X[m - P + 1] x H[P - 1] + ... + X[m] x H[0];
//                 output <- IFFT(Y)
//
// (The same products in the same order as accumulating each new spectrum
// into P queued output spectra, without reading and writing each of those
// per partition.)
//
// Priming (first process after set-up): the level behaves as if its input
// had been the first sample x0 forever, so a constant input gives its
// settled output from the first sample on.
//
// Paired inputs: a level (and a set) may convolve two inputs, each with its
// own response of the same partitioning, into one output: both inputs'
// products join the one sum (each block's first input's, then its
// second's), so one inverse transform gives the sum (a decimating filter's
// two phases). Priming takes the first sample of the first input as both
// inputs' past.
//
// Ownership: a set owns its levels; a level owns its pooled buffers and
// holds its CRealFFT until destroyed. Threads: one module's thread; no lock
// (set-up may find no transform where planning is deferred: isComplete
// tells). process takes nothing from any allocator.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/TALVO/TALVOSpectrumKernels.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CRealFFT;

class CFFTPartitionPlanner {
public:
  static constexpr i32 kLevelCount = 11;
  static const f64 kFixedCost[kLevelCount];
  static const f64 kPartitionCost[kLevelCount];

  // The cheapest path for length samples starting at firstLevel, as pairs
  // (level, count) in level order; empty for a level outside 0 to 10.
  const CSmallArray<i32>& plan(u32 length, i32 firstLevel);
  f64 getBestCost() const noexcept { return bestCost_; }

private:
  void search(u32 remaining, i32 level, f64 cost);
  void evaluate(f64 total);

  f64 bestCost_ = 1e10;
  CSmallArray<i32> bestPath_;
  CSmallArray<i32> path_;
};

class CFFTConvolver : public CKelMemAllocator {
public:
  CFFTConvolver() = default;
  ~CFFTConvolver() override;
  CFFTConvolver(const CFFTConvolver&) = delete;
  CFFTConvolver& operator=(const CFFTConvolver&) = delete;

  // Sets up a level of block size 2^order with partitions partitions of the
  // response at *response, advancing *response and decrementing *remaining
  // by the samples taken; past the end the partitions are zero-padded.
  void setup(CAudioBufferPool* pool, u32 order, i32 partitions, bool first, const f64** response,
             u32* remaining) noexcept;
  // The same for paired inputs: responses[1] advances with responses[0]
  // (the same length).
  void setupPair(CAudioBufferPool* pool, u32 order, i32 partitions, bool first, const f64** responses,
                 u32* remaining) noexcept;
  // Filters n samples: the first level writes out, the others add to it.
  void process(const f64* in, f64* out, i32 n) noexcept;
  // Paired inputs (after setupPair): out = in0 filtered by the first
  // response plus in1 by the second.
  void processPair(const f64* in0, const f64* in1, f64* out, i32 n) noexcept;
  // The next process starts as if the input had been constant at its first sample.
  void requestPriming() noexcept { needPriming_ = 1; }

  u32 getBlockSize() const noexcept { return blockSize_; }
  bool hasTransform() const noexcept { return fft_ != nullptr; }
  i32 getPartitionCount() const noexcept { return partitionCount_; }

private:
  void setupInputs(CAudioBufferPool* pool, u32 order, i32 partitions, bool first, const f64** responses,
                   u32 inputs, u32* remaining) noexcept;
  void prime(f64 x0) noexcept;
  void run(const f64* const* ins, f64* out, i32 n) noexcept;
  // The output spectrum from the ring's spectra, the newest at slot newest_.
  void sumSpectra() noexcept;
  void releaseBuffers() noexcept;

  u8 needPriming_ = 0;
  u8 first_ = 0;
  u8 inputs_ = 1;
  CAudioBufferPool* pool_ = nullptr;
  u32 blockOrder_ = 0;
  u32 blockSize_ = 0;
  i32 partitionCount_ = 0;
  CRealFFT* fft_ = nullptr;
  f64 x0Scaled_ = 0.0;
  f64 steadyOutput_ = 0.0;
  f64 dcSum_ = 0.0;
  f64* previous_[2] = {};
  // The ring of input spectra: P slots of one spectrum (2B values) per
  // input, the slot being filled holding the current block's time-domain
  // samples until it is full.
  f64* spectra_ = nullptr;
  // The partitions' spectra in reverse (slot j holds partition P - 1 - j),
  // per input, laid out as the ring's slots: the ring read from its oldest
  // slot meets them in order.
  f64* responses_ = nullptr;
  // Per input and output block q after priming (q < P - 1): the partitions'
  // DC values past q, which the constant past before the first sample adds.
  f64* dcTails_ = nullptr;
  f64* output_ = nullptr; // the output block's spectrum, then its samples
  u32 newest_ = 0;        // the ring's slot being filled
  u32 sinceStart_ = 0;    // blocks completed since priming, counted up to P
  u32 remaining_ = 0;
  // The form of complexSumOfProducts this processor runs, chosen once: a
  // level of short blocks calls it on every block.
  TALVOComplexSumOfProducts sumOfProducts_ = nullptr;
};

// How a set splits its response: by the planner's costs, or into partitions
// of the first level's block size alone (one level, its transforms the only
// ones: for a response of a few blocks, where the planner's larger levels
// cost more in transforms than the products they save).
enum class CFFTPartitioning : u8 { kPlanned, kUniform };

class CFFTConvolverSet : public CKelMemAllocator {
public:
  CFFTConvolverSet() = default;
  // Destroys the levels from the last to the first.
  ~CFFTConvolverSet() override;
  CFFTConvolverSet(const CFFTConvolverSet&) = delete;
  CFFTConvolverSet& operator=(const CFFTConvolverSet&) = delete;

  // Plans and sets up the levels for length taps at response. minBlock is
  // limited to 16 ... 16384 (the planner's levels); length 0 leaves the set
  // empty. The set's latency is getLatency() = the first level's block size.
  void init(CAudioBufferPool* pool, u32 minBlock, const f64* response, u32 length,
            CFFTPartitioning partitioning = CFFTPartitioning::kPlanned);
  // The same for paired inputs, with length taps at each of response0 and
  // response1.
  void initPair(CAudioBufferPool* pool, u32 minBlock, const f64* response0, const f64* response1, u32 length);
  // Runs every level in order over the same input into out.
  void process(const f64* in, f64* out, i32 n) noexcept;
  // Paired inputs (after initPair).
  void processPair(const f64* in0, const f64* in1, f64* out, i32 n) noexcept;
  void requestPriming() noexcept;

  i32 getLevelCount() const noexcept { return levels_.count(); }
  // Every level has its transform (a deferred plan leaves one without).
  bool isComplete() const noexcept;
  const CFFTConvolver& getLevel(i32 i) const noexcept { return *levels_[i]; }
  u32 getLatency() const noexcept { return levels_.count() > 0 ? levels_[0]->getBlockSize() : 0; }

private:
  void build(CAudioBufferPool* pool, u32 minBlock, const f64* const* responses, u32 inputs, u32 length,
             CFFTPartitioning partitioning);

  CPtrArray<CFFTConvolver> levels_;
};

} // namespace kel
