#pragma once
// The junction and the end of the graph, processes without modules.
//
//   CModNode   ("audio:modNode", "audio:modNodeStatic") offers the channels
//              of its first input port unchanged, by reference; several
//              links into one channel arrive combined (input-combo-mode).
//              A container routes links through an "audio:modNode" child
//              without making a process for it.
//   CModOutput ("audio:modOutput") the end of an instance's graph: the
//              wrapper feeds and reads its first input port; it writes the
//              input latency into the audio environment as the graph latency.
//
// Threads: the audio thread, as every process.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"

namespace kel {

class CModNode : public CAudioProcessBase {
public:
  void prepare() noexcept override;
  void process() noexcept override;

protected:
  // A node always only hands its slots on, in order: with one connection
  // into its port and at most one out, its owner may leave it out of the
  // blocks.
  CAudioSignal* const* const* getRestingSources(i32& count) const noexcept override {
    count = static_cast<i32>(sourceCount_);
    return sourceCount_ > 0 ? slotPlaces_ : nullptr;
  }

private:
  // The places of the main port's slot sources (as of the last preparation).
  CAudioSignal* const* slotPlaces_[kAudioPortMaxSlots] = {};
  u32 sourceCount_ = 0;
};

class CModOutput : public CAudioProcessBase {
public:
  void prepare() noexcept override;
  // The channels the wrapper copies to the host: slots of the first input
  // port after gatherInputs (null before any link delivers).
  const CAudioProcessPort* getOutputPort() const noexcept { return getPortCount() > 0 ? getMainPort() : nullptr; }

  // The host's output format, set by the host binding before blocks run:
  // channel count (0...16), 64-bit samples, one interleaved buffer.
  void setOutputFormat(u32 channelCount, bool isDouble, bool interleaved) noexcept {
    outputChannelCount_ = channelCount;
    outputIsDouble_ = isDouble ? 1 : 0;
    outputInterleaved_ = interleaved ? 1 : 0;
  }
  u32 getOutputChannelCount() const noexcept { return outputChannelCount_; }
  bool isOutputDouble() const noexcept { return outputIsDouble_ != 0; }
  bool isOutputInterleaved() const noexcept { return outputInterleaved_ != 0; }

private:
  u32 outputChannelCount_ = 0;
  u8 outputIsDouble_ = 0;
  u8 outputInterleaved_ = 0;
};

using CModNodeDef = CAudioProcessDefOf<CModNode>;
using CModOutputDef = CAudioProcessDefOf<CModOutput>;

} // namespace kel
