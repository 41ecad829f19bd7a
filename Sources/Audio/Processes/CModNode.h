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

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"

namespace kel {

class CModNode : public CAudioProcessBase {
public:
  void prepare() noexcept override;
  void process() noexcept override;
};

class CModOutput : public CAudioProcessBase {
public:
  void prepare() noexcept override;
  // The channels the wrapper copies to the host: slots of the first input
  // port after gatherInputs (null before any link delivers).
  const CAudioProcessPort* getOutputPort() const noexcept { return getPortCount() > 0 ? getMainPort() : nullptr; }
};

using CModNodeDef = CAudioProcessDefOf<CModNode>;
using CModOutputDef = CAudioProcessDefOf<CModOutput>;

} // namespace kel
