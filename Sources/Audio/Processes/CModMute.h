#pragma once
// The mute family ("audio:modMute"): per channel, passes its input by
// reference, or outputs the tiny noise of fillDenormalNoise when muted:
//
//   slot 0 "mute"        on (for the module's group and element): muted
//   slot 1 "solo"        per element (band) of the group: solo on
//   slot 2 "solo-count"  how many elements of the group are looked at for
//                        solos (element 0 of the group; 0 ... 128)
//
// An element is muted by solo when some element below "solo-count" of its
// group is soloed and it is not. Every module makes its own noise sequence.
// A solo of one element changes whether every other element is muted, so the
// declarations allocate "solo" with "use-all-elements": a slot listening to
// its own element only would hear no solo but its own.

#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"

namespace kel {

class CModMuteModule : public CAudioModule {
public:
  static constexpr i32 kMaxSoloCount = 128;

  void init() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  void bindParams() override;
  bool passesInputsOn() const noexcept override { return muted_ == 0; }

  bool isMuted() const noexcept { return muted_ != 0; }

private:
  bool computeMuted() const noexcept;

  const CAudioParamStorage* mute_ = nullptr;
  bool muteChanged_ = false;
  const CAudioParamStorage* solo_ = nullptr;
  bool soloChanged_ = false;
  const CAudioParamStorage* soloCount_ = nullptr;
  bool soloCountChanged_ = false;
  u8 muted_ = 0;
  CDenormalNoiseState noiseState_;
};

using CModMute = CAudioProcessTerminal<CModMuteModule>;
using CModMuteDef = CAudioProcessDefOf<CModMute>;

} // namespace kel
