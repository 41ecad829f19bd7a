#pragma once
// The two outputs of the routing modules that compute no samples: an input's
// buffer handed on with one more reference (no copy), or a new buffer of the
// tiny noise that stands in for silence; and the two new buffers a pair of
// modules run together (processWith) writes into.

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

// Two new buffers of n samples (count 1 each) into first and second, for a
// module and its partner run as a pair. False, with neither held, when the
// pool cannot give both: the pair then runs each module alone, and a half
// taken pair must not leave a buffer behind on the audio thread's pool.
inline bool allocPairSamples(CAudioBufferPool& pool, u32 n, f64*& first, f64*& second) noexcept {
  first = pool.allocSamples(n);
  second = first != nullptr ? pool.allocSamples(n) : nullptr;
  if (second != nullptr)
    return true;
  if (first != nullptr)
    CAudioBufferPool::release(first);
  first = nullptr;
  return false;
}

} // namespace kel
