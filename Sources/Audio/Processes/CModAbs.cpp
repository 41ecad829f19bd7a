/*
 * Gives each output channel a fresh pool buffer holding the absolute value of the matching input
 * channel's samples.
 */
#include "Audio/Processes/CModAbs.h"

#include "Audio/Graph/CAudioBufferPool.h"

#include <cmath>

namespace kel {

void CModAbsModule::process() noexcept {
  for (u32 k = 0; k < outputCount; ++k) {
    const f64* in = input(k);
    f64* out = pool->allocSamples(blockLength);
    for (u32 i = 0; i < blockLength; ++i)
      out[i] = std::fabs(in[i]);
    outputs[k].buffer = out;
  }
}

} // namespace kel
