#pragma once
// The Leveler ("audio:modLeveler"): links the level signals of several
// channels before a gain computer. One module sees every channel (the
// declarations set "is-terminal-whole"); per sample it forms a combined
// level C from the extreme E (maximum or minimum) and the average M of the
// inputs, and gives each channel a blend of its own level and C.
//
//   slot 0 "mode" 0 "Maximum", other "Minimum"   slot 3 "avg-mode" 0 "Avg", 1 "RMS"
//   slot 1 "mix" 0 extreme only ... 1 average    slot 4 "out-mode" 0 "Lin", 1 "Sqr"
//   slot 2 "linking" 0 independent ... 1 all C
//
//   linking 0 or one channel  output = input ("Lin", by reference) or its square
//   otherwise                 C = E + (M - E) mix (E squared with "RMS"; M the
//                             mean, or the mean square with "RMS")
//   linking 1                 one output: C (root with "RMS" + "Lin",
//                             square with "Avg" + "Sqr")
//   else                      per channel "Avg": x + (C - x) linking (squared
//                             with "Sqr"); "RMS": x^2 + (C - x^2) linking (root
//                             with "Lin")
//
// The inputs are reduced four at a time into pooled buffers, so the additions
// run in groups of four. When the output count changes (linking reaching or
// leaving 1) the outputs are labelled with the inputs' channels again and the
// terminal publishes the new layout. No latency, no state between samples.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/TALVO/TALVODynamicsKernels.h"

namespace kel {

class CModLevelerModule : public CAudioModule {
public:
  i32 getCurrentCount() const noexcept { return currentCount_; }

  void bindParams() override;
  void prepare() noexcept override;
  void process() noexcept override;

  // The leveler's tests for a value that counts as exactly 0 or exactly 1.
  static bool countsAsZero(f64 v) noexcept;
  static bool countsAsOne(f64 v) noexcept;

private:
  static constexpr i32 kSlots = 5;
  // A new buffer with the reduction of every input (sums times gain).
  f64* reduceInputs(CTALVOLevelReduction kind, f64 gain) noexcept;
  f64* combinedLevel() noexcept;
  // Every block but the usual stereo one. Out of line, so that the usual
  // block saves no registers for it.
  [[gnu::noinline]] void processOtherwise() noexcept;

  const CAudioParamStorage* slots_[kSlots] = {};
  bool changed_[kSlots] = {};
  bool minimum_ = false;
  f64 mix_ = 0.0;
  bool mixZero_ = true;
  bool mixOne_ = false;
  f64 linking_ = 0.0;
  bool linkingZero_ = true;
  bool linkingOne_ = false;
  i32 avgMode_ = 0;
  i32 outMode_ = 0;
  f64 reciprocal_ = 1.0;
  i32 currentCount_ = -1;
  // The pair routine when the settings make a stereo block the one-pass
  // case (linking strictly between 0 and 1, no mix, amplitude average).
  TALVOLinkAmplitudePairKernel linkPair_ = nullptr;
};

using CModLeveler = CAudioProcessTerminal<CModLevelerModule>;
using CModLevelerDef = CAudioProcessDefOf<CModLeveler>;

} // namespace kel
