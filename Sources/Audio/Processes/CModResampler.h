#pragma once
// Oversampling: a resampler is a sequence of stage processes that it creates
// and destroys itself when the oversampling setting changes.
//
//   CModProcessSeq  a chain of child processes, first stage first; the
//                   sequence's input feeds the first stage, the last stage is
//                   its output child; with no stage the input passes through
//   CModResampler   ("audio:modResampler") slot 0 "mode" (0 Auto, 1 1X, 2 2X,
//                   3 4X, 4 8X), slot 1 "host-mode" (-3 ... 3: the host's
//                   level, forced when negative); one level per doubling:
//
//     factor  upsampler                          downsampler
//     2X      interp, steep                      steep, decim
//     4X      interp, steep, interp, soft        soft, decim, steep, decim
//     8X      ... interp, soft                   soft, decim, ...
//
//   The level next to the base rate always uses the steep filter; a change of
//   factor adds or removes whole levels at the high-rate end (an upsampler
//   at its end, a downsampler at its front), so the surviving stages keep
//   their state.
//
// The FIR filters of the stages are told what the rate stages around them
// make of their signal, when a stage is inserted and before each block: an
// upsampler's filters see zero-stuffed input (their long filters run at
// half the rate), a downsampler's feed decimators that drop every other
// sample (their filters compute only the samples that are kept).
//
// Stage names: the sequence's full name, ".", the stage name and a running
// number that never goes back.
//
// Ownership: the sequence owns its stages (and their names) and destroys them
// last first. Threads: stages change in the preparation at the start of a
// block, on the audio thread.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

namespace kel {

class CModProcessSwitch;

class CModProcessSeq : public CAudioProcessBase {
public:
  struct CStage : public CKelMemAllocator {
    CString name;
    CAudioProcessBase* process = nullptr;
    // The process, when it is a switch (whose filter comes and goes).
    CModProcessSwitch* choice = nullptr;
    // The filter process last told about its neighbours.
    const CAudioProcessBase* described = nullptr;
  };

  CModProcessSeq() { setLeaf(false); }
  ~CModProcessSeq() override;

  // Makes a stage from declaration at position (0 ... count) and wires it in;
  // element -1 takes the sequence's own. False (the chain unchanged, the
  // error logged) when the stage cannot be made.
  bool insertStage(i32 position, const char* stageName, const CAudioProcessDefBase* declaration, i32 element);
  void removeStage(i32 position);

  i32 getStageCount() const noexcept { return stages_.count(); }
  CAudioProcessBase* getStage(i32 i) const noexcept { return stages_[i]->process; }
  const CString& getStageName(i32 i) const noexcept { return stages_[i]->name; }

  //==== overrides
  void reset() noexcept override;
  // Runs every stage's block in chain order.
  void process() noexcept override;
  void disconnect() override;

private:
  // Tells the FIR filter of stage i (if any, and not told yet) about an
  // interpolator before it and a decimator after it.
  void describeStage(i32 i) noexcept;

  CPtrArray<CStage> stages_;
  bool nameCounterOn_ = true;
  i32 nameCounter_ = 0;
};

class CModResampler : public CModProcessSeq {
public:
  [[nodiscard]] CError* init() override;
  void bindParams() override;
  void prepare() noexcept override;

  bool isUpsampler() const noexcept { return upsampler_; }
  // Stages wanted for mode and host level (twice the number of levels).
  static i32 targetStageCount(f64 mode, f64 hostMode) noexcept;

private:
  const CAudioParamStorage* mode_ = nullptr;
  u32 modeMask_ = 0;
  const CAudioParamStorage* hostMode_ = nullptr;
  u32 hostModeMask_ = 0;
  bool upsampler_ = false;
  CAudioProcessDefBase* rateStage_ = nullptr;
  CAudioProcessDefBase* steepUp_ = nullptr;
  CAudioProcessDefBase* steepDown_ = nullptr;
  CAudioProcessDefBase* soft_ = nullptr;
};

using CModResamplerDef = CAudioProcessDefOf<CModResampler>;

} // namespace kel
