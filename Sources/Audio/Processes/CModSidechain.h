#pragma once
// The side-chain pair: external key signals arrive as further internal
// channels (the input router makes them), and these two processes separate
// them from the programme. One input port, one output port, no latency.
//
//   CModSidechainMute ("audio:modSidechainMute")  passes the channels whose
//       slot 0 "enable" value (per element = channel slot) is off, so that
//       channels used only as keys are neither processed nor output
//   CModSidechain ("audio:modSidechain")  gives every channel whose slot 1
//       "mute" value is off its key: a copy (by reference) of the channel
//       whose slot slot 0 "source" names (per element = channel slot, 0 ... 15;
//       the channel's own slot without a value)
//
// Where there is nothing to pass (all channels removed, or a key source that
// no input channel has) the processes output the tiny noise of
// fillDenormalNoise instead of exact silence, each from a generator of its
// own. A "source" outside 0 ... 15 in a preset or host state is used as the
// nearest slot of that range.
//
// Threads: the audio thread, as every process.

#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/KelTypes.h"

namespace kel {

class CModSidechain : public CAudioProcessBase {
public:
  struct CCopyOutput {
    CAudioSignal* source = nullptr;
    CAudioLayoutEntry identity;
  };

  //==== inspection
  u32 getCopyCount() const noexcept { return copyCount_; }
  const CCopyOutput& getCopy(u32 i) const noexcept { return copies_[i]; }
  u32 getNoiseCount() const noexcept { return noiseCount_; }

  //==== overrides
  [[nodiscard]] CError* init() override;
  void prepare() noexcept override;
  void process() noexcept override;
  void bindParams() override;

protected:
  // Copies only, no noise: the blocks hand the copied channels on.
  CAudioSignal* const* const* getRestingSources(i32& count) const noexcept override;

private:
  CDenormalNoiseState noise_;
  const CAudioParamStorage* source_ = &emptyStorage();
  u32 sourceMask_ = 0;
  const CAudioParamStorage* mute_ = &emptyStorage();
  u32 muteMask_ = 0;
  CCopyOutput copies_[kAudioPortMaxSlots];
  // The places of the copies' sources, in output order.
  CAudioSignal* const* copyPlaces_[kAudioPortMaxSlots] = {};
  u32 copyCount_ = 0;
  CAudioLayoutEntry noiseOutputs_[kAudioPortMaxSlots];
  u32 noiseCount_ = 0;
};

class CModSidechainMute : public CAudioProcessBase {
public:
  //==== inspection
  u32 getKeptCount() const noexcept { return keptCount_; }

  //==== overrides
  [[nodiscard]] CError* init() override;
  void prepare() noexcept override;
  void process() noexcept override;
  void bindParams() override;

protected:
  // Some channels kept, no noise: the blocks hand the kept channels on.
  CAudioSignal* const* const* getRestingSources(i32& count) const noexcept override;

private:
  const CAudioParamStorage* enable_ = &emptyStorage();
  u32 enableMask_ = 0;
  CDenormalNoiseState noise_;
  CAudioSignal* kept_[kAudioPortMaxSlots] = {};
  // The places of kept_'s entries, in output order.
  CAudioSignal* const* keptPlaces_[kAudioPortMaxSlots] = {};
  u32 keptCount_ = 0;
  CAudioLayoutEntry firstIdentity_;
};

using CModSidechainDef = CAudioProcessDefOf<CModSidechain>;
using CModSidechainMuteDef = CAudioProcessDefOf<CModSidechainMute>;

} // namespace kel
