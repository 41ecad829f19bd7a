#pragma once
// CModMSCoder ("audio:modMSCoder"): turns declared pairs of channels into
// mid and side signals (encoder), or back (decoder). One input port, one
// output port with the input's layout, no latency, no state between samples.
//
//   slot 0 "pairs"   per element (channel slot): 0 = no pair, n = member of
//                    pair n; the first two channels (port order) with the
//                    same n form the pair, the outputs keep their slots
//   slot 1 "mode"    0 encoder, otherwise decoder
//   slot 2 "bypass"  on: every channel passes
//
// Channels outside a complete pair are handed on by reference.
//
//   encoder  s = (b - a) x (-0.5);  first = b + s (mid);  second = s (side)
//   decoder  first = b + a;         second = a - b
// with a the first member's sample and b the second's; the decoder undoes
// the encoder. msEncode and msDecode are the kernels.
//
// Threads: the audio thread, as every process.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/KelTypes.h"

namespace kel {

void msEncode(const f64* a, const f64* b, f64* first, f64* second, u32 n) noexcept;
void msDecode(const f64* a, const f64* b, f64* first, f64* second, u32 n) noexcept;

class CModMSCoder : public CAudioProcessBase {
public:
  struct CPair {
    f64 number = 0.0;   // "pairs" value - 1
    i32 first = -1;     // input slot index of the first member
    i32 second = -1;    // of the second, -1 while incomplete
  };

  //==== inspection
  i32 getPairCount() const noexcept { return pairCount_; }
  const CPair& getPair(i32 i) const noexcept { return pairs_[i]; }
  u32 getPassCount() const noexcept { return passCount_; }
  bool isDecoder() const noexcept { return decoder_ != 0; }

  //==== overrides
  void prepare() noexcept override;
  void process() noexcept override;
  void bindParams() override;

private:
  void rebuildLists() noexcept;

  const CAudioParamStorage* pairsParam_ = &emptyStorage();
  u32 pairsMask_ = 0;
  const CAudioParamStorage* mode_ = &emptyStorage();
  u32 modeMask_ = 0;
  const CAudioParamStorage* bypass_ = &emptyStorage();
  u32 bypassMask_ = 0;
  u8 decoder_ = 0;
  CPair pairs_[kAudioPortMaxSlots];
  i32 pairCount_ = 0;
  u32 pass_[kAudioPortMaxSlots] = {};
  u32 passCount_ = 0;
};

using CModMSCoderDef = CAudioProcessDefOf<CModMSCoder>;

} // namespace kel
