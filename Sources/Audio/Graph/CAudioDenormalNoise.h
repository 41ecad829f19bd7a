#pragma once
// Denormal noise: what processes and modules that must output nothing write
// instead of exact zeros, so that downstream filters never decay into
// denormal numbers and a silent output still carries a signal.
//
//   fillDenormalNoise(state, out, n)   n doubles of about +-2.3e-13 (u x 2^-57 - 2^-42
//                                      for the four 16-bit parts u of each step)
//   makeDenormalNoiseState()           a state seeded from nextNoiseSeed, so no
//                                      two generators of the process run in step
//
// One generator step (arithmetic modulo 2^64):
//   m = (2b + 1) a;  r = rotl(m, 32);  c += 0xAAAAAAAAAAAAAAAA + r;
//   b += 0x5555555555555555 + m;  out = r ^ b;  a = m ^ c
// A remainder of one to three values takes one more step and keeps the parts
// it does not need for the next call, so the values a stream receives do not
// depend on how it is cut into calls.
//
// Threads: a state belongs to its owner (one thread at a time);
// nextNoiseSeed may be called from any thread (a spin lock guards the
// counter). Nothing allocates.

#include "Core/KelTypes.h"

namespace kel {

struct CDenormalNoiseState {
  u64 a = 0;
  u64 b = 0;
  u64 c = 0;
  u64 word = 0; // the last step's output, of which the last `left` parts are unused
  u32 left = 0;
};

// The process-wide seed counter, incremented by every call.
u64 nextNoiseSeed() noexcept;
// A state of (nextNoiseSeed(), 0, 0) advanced by five steps.
CDenormalNoiseState makeDenormalNoiseState() noexcept;
void fillDenormalNoise(CDenormalNoiseState& state, f64* out, u32 n) noexcept;
// out[i] = in[i] + the next noise sample (in may equal out).
void addDenormalNoise(CDenormalNoiseState& state, const f64* in, f64* out, u32 n) noexcept;
// The same from 32-bit samples.
void addDenormalNoiseFloat(CDenormalNoiseState& state, const f32* in, f64* out, u32 n) noexcept;
// addDenormalNoise, each sum then made safe as a host's input is: v = in[i] +
// noise; NaN and infinities (v - v is 0 only for finite v) become 0.0, and
// the rest is held within [-bound, bound] (v < -bound gives -bound, v > bound
// gives bound). One pass where the noise and the bound would take two.
void addDenormalNoiseBounded(CDenormalNoiseState& state, const f64* in, f64* out, u32 n, f64 bound) noexcept;

} // namespace kel
