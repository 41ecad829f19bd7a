#pragma once
// The two outputs of the routing modules that compute no samples: an input's
// buffer handed on with one more reference (no copy), or a new buffer of the
// tiny noise that stands in for silence; and the two new outputs of a pair
// of modules run together (processWith).

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Graph/CAudioModule.h"
#include "Core/KelTypes.h"

namespace kel {

// buffer, with the reference the new holder takes.
inline f64* shareBuffer(f64* buffer) noexcept {
  CAudioBufferPool::addRef(buffer);
  return buffer;
}

// A new buffer of n samples of noise from state (count 1).
inline f64* noiseBuffer(CAudioBufferPool& pool, CDenormalNoiseState& state, u32 n) noexcept {
  f64* buffer = pool.allocSamples(n);
  fillDenormalNoise(state, buffer, n);
  return buffer;
}

// Output 0 of a module and of its partner (a module of another channel of
// the same terminal) run as a pair, each given a new buffer of their block's
// length (count 1; the terminal gives both the block's length before it asks
// for a pair). False, with nothing taken and the outputs as they were, when
// the pool cannot give both buffers: the terminal then runs each module
// alone, and a buffer taken for half a pair must not stay out of the audio
// thread's pool.
// Inline: a pair's block is short work beside a call.
[[gnu::always_inline]] inline bool takePairOutputs(CAudioModule& module, CAudioModule& partner) noexcept {
  return module.pool->allocSamplePair(module.blockLength, module.outputs[0].buffer, partner.outputs[0].buffer);
}

} // namespace kel
