#pragma once
// The absolute-value family ("audio:modAbs"): one module per channel writes
// |x| of every sample (the sign bit cleared, so -0.0 gives +0.0 and a NaN
// stays a NaN). No parameters, no latency, no state.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"

namespace kel {

class CModAbsModule : public CAudioModule {
public:
  void process() noexcept override;
};

using CModAbs = CAudioProcessTerminal<CModAbsModule>;
using CModAbsDef = CAudioProcessDefOf<CModAbs>;

} // namespace kel
