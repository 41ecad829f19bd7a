#pragma once
// The FIR filter family ("audio:modFilterFIR"): every channel is filtered
// with the taps that a generator of the declaration's "gen-array" makes from
// the module's parameters, run by the FFT block convolver, optionally with a
// short direct head that removes the convolver's block latency.
//
//   fixed slots     0 "count" (generators to run, default 1), 1 "index"
//                   (generator index per element, default 0), 2 "latency"
//                   (convolver block 2^value, default 7), 3 "fixsr"
//                   (generate at 44100 Hz)
//   setting slots   every other "audio:param-alloc" of the declaration, in
//                   index order, handed to the generator by name ("length",
//                   "freq", "beta", ...); "points" slots also pass their data
//
//   latency         input + generator's latency (+ the block size P unless
//                   "is-zero-latency"; then the first 64 taps run directly
//                   and the convolver supplies the rest at offset 64)
//
// A response of at most kUniformBlocks blocks of P is convolved in blocks of
// P alone; a longer one in the levels the convolver's planner chooses.
//
// A response of at most kDirectTaps taps (the oversampling filters' soft
// stage) runs in the time domain instead of the convolver, delayed by the
// same P, where a zero-stuffed input costs half (CDirectBlockFIR).
//
// The stages around the filter may tell its process what they make of its
// signal (a resampler's chain does, before each block):
//   zero-stuffed input  the input's odd samples, counted from the first,
//                       are zero (an interpolator's): the time-domain form
//                       runs its two phases without looking for non-zero
//                       odd samples; a convolved half-band response (P of
//                       32 or more) runs its one long phase at half the
//                       rate, its centre phase as a delay (CInterpolatingFIR)
//   decimated output    only the outputs at the parity of the output
//                       latency are read (a decimator's input): the time-
//                       domain form computes only those, a convolved
//                       response (P of 32 or more) runs as two half filters
//                       at half the rate (CDecimatingFIR)
// Filters built before they are told keep their form until rebuilt.
//
// CDirectFIRFilter: a direct-form FIR over a doubled ring, primed with the
// first input sample as the convolver is.
//
// Every preparation rebuilds the filters (from the memory and buffer pools;
// blocks take only their output buffers). When a transform the convolver
// needs is still being planned on the main thread (a real-time instance
// never plans in its block), the module gives silence with the latency it
// will have and builds the filters again at the first block after the main
// thread served the plans (the first time a process needs a transform of
// that size), or plans them itself after kMaxWaitSeconds without a served
// round. Threads: the audio thread.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"

namespace kel {

class CAudioFilterGenArray;
class CDecimatingFIR;
class CDirectBlockFIR;
class CFFTConvolverSet;
class CInterpolatingFIR;
class CModFilterFIR;

class CDirectFIRFilter : public CKelMemAllocator {
public:
  CDirectFIRFilter(CAudioBufferPool* pool, const f64* taps, u32 count) noexcept;
  ~CDirectFIRFilter() override;
  CDirectFIRFilter(const CDirectFIRFilter&) = delete;
  CDirectFIRFilter& operator=(const CDirectFIRFilter&) = delete;

  void reset() noexcept { needPriming_ = 1; }
  // out = the filtered in (n samples); with add, out += it.
  void process(const f64* in, f64* out, u32 n, bool add) noexcept;
  u32 getTapCount() const noexcept { return count_; }

private:
  u8 needPriming_ = 1;
  f64* taps_ = nullptr;
  u32 count_ = 0;
  f64* ring_ = nullptr; // 2L values: every sample written twice, the window never wraps
  i32 position_ = 0;
};

class CModFilterFIRModule : public CAudioModule {
public:
  static constexpr u32 kHeadTaps = 64;
  // Up to this length the time domain is cheaper than the block convolver.
  static constexpr u32 kDirectTaps = 96;
  // Up to this many convolver blocks a response runs in blocks of that size
  // alone (CFFTPartitioning::kUniform): a larger level's transforms, run on
  // every one of its blocks, cost more than the products of the partitions
  // they would replace (the resampler's steep filter of 661 taps in blocks
  // of 64 at twice the rate: 11 partitions of 64, not 3 of 64 and 2 of 256).
  static constexpr u32 kUniformBlocks = 16;
  // How long the module waits for the main thread's plans before it plans
  // them in its own block.
  static constexpr f64 kMaxWaitSeconds = 0.5;

  CModFilterFIRModule() = default;
  ~CModFilterFIRModule() override;

  void init() noexcept override;
  void bindParams() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;

  //==== inspection
  i32 getFilterCount() const noexcept { return sets_.count(); }
  const CFFTConvolverSet* getConvolverSet(i32 i) const noexcept { return sets_[i]; }
  const CDirectFIRFilter* getHeadFilter(i32 i) const noexcept { return heads_[i]; }
  const CDecimatingFIR* getDecimatingFilter(i32 i) const noexcept { return decimatings_[i]; }
  const CInterpolatingFIR* getInterpolatingFilter(i32 i) const noexcept { return interpolatings_[i]; }

private:
  struct CFixedSlot {
    const CAudioParamStorage* storage = nullptr;
    bool changed = false;
  };
  void buildSettingSlots();
  void destroyFilters() noexcept;
  void rebuildFilters();
  // Gathers the points data; false when a points slot holds no values.
  bool gatherPoints(CDoubleArray& values);
  void logLine(const char* text);

  u8 firstInit_ = 1;
  u8 zeroLatency_ = 0;
  u8 waitingForPlans_ = 0;
  u32 plansServedSeen_ = 0;
  f64 waitedSamples_ = 0.0;
  CAudioFilterGenArray* genArray_ = nullptr;
  const CModFilterFIR* stage_ = nullptr; // the owner, when it is the FIR process
  CFixedSlot fixed_[4];
  CTreeMap<CString, int> names_;
  // The places bound slots write their storage into (read at preparation).
  CSmallArray<const CAudioParamStorage*> settingSlots_;
  bool settingsChanged_ = false;
  i32 extraPositions_ = 0;
  i32 pointsAt_[3] = {-1, -1, -1};
  i32 elementSizeAt_ = -1;
  i32 elementCountAt_[3] = {-1, -1, -1};
  CDoubleArray joinedPoints_;
  CPtrArray<CFFTConvolverSet> sets_;
  CPtrArray<CDirectFIRFilter> heads_;
  CPtrArray<CDirectBlockFIR> directs_;
  CPtrArray<CDecimatingFIR> decimatings_;
  CPtrArray<CInterpolatingFIR> interpolatings_;
};

class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule> {
public:
  void setZeroStuffedInput(bool on) noexcept { zeroStuffedInput_ = on ? 1 : 0; }
  void setDecimatedOutput(bool on) noexcept { decimatedOutput_ = on ? 1 : 0; }
  bool hasZeroStuffedInput() const noexcept { return zeroStuffedInput_ != 0; }
  bool hasDecimatedOutput() const noexcept { return decimatedOutput_ != 0; }

private:
  u8 zeroStuffedInput_ = 0;
  u8 decimatedOutput_ = 0;
};
using CModFilterFIRDef = CAudioProcessDefOf<CModFilterFIR>;

} // namespace kel
