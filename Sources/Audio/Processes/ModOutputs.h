#pragma once
// The two outputs of the routing modules that compute no samples: an input's
// buffer handed on with one more reference (no copy), or a new buffer of the
// tiny noise that stands in for silence.

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioDenormalNoise.h"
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

} // namespace kel
