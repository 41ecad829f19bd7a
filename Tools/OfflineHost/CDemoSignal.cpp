/*
 * Mixes the drum voices into two channels sample by sample, then scales the sum to a fixed peak.
 * makeDemoDrums walks a grid of eighth notes and calls the voice functions, which add to what is
 * already there, so overlapping tails sum. Snare and hat draw from one shared CNoise, so the order
 * of the calls is part of the signal: moving or adding such a hit changes the noise of those after
 * it.
 */
#include "CDemoSignal.h"

#include <cmath>
#include <numbers>

namespace kel {

namespace {

// A small linear congruential generator: the same noise on every machine.
struct CNoise {
  u32 state = 0x12345678u;
  f64 next() {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits are used, as the low bits of such a generator repeat soonest: 0 to
    // 16777215 over 8388608, less 1, gives -1 up to just below 1.
    return static_cast<f64>(state >> 8) / static_cast<f64>(1u << 23) - 1.0;
  }
};

void addKick(std::vector<f64>& left, std::vector<f64>& right, size_t start, f64 rate) {
  f64 phase = 0.0;
  const size_t length = static_cast<size_t>(0.45 * rate);
  for (size_t i = 0; i < length && start + i < left.size(); ++i) {
    const f64 t = static_cast<f64>(i) / rate;
    const f64 frequency = 48.0 + 110.0 * std::exp(-t * 28.0);
    // The pitch falls from 158 Hz towards 48 Hz, so the phase is summed step by step; a plain
    // sin(2 pi f t) with a changing f would sweep wrongly.
    phase += 2.0 * std::numbers::pi * frequency / rate;
    const f64 click = t < 0.002 ? (1.0 - t / 0.002) * 0.3 : 0.0;
    const f64 v = 0.8 * std::sin(phase) * std::exp(-t * 7.0) + click;
    left[start + i] += v;
    right[start + i] += v;
  }
}

void addSnare(std::vector<f64>& left, std::vector<f64>& right, size_t start, f64 rate, CNoise& noise) {
  const size_t length = static_cast<size_t>(0.3 * rate);
  f64 low = 0.0;
  for (size_t i = 0; i < length && start + i < left.size(); ++i) {
    const f64 t = static_cast<f64>(i) / rate;
    const f64 white = noise.next();
    low += 0.35 * (white - low);
    const f64 body = 0.35 * std::sin(2.0 * std::numbers::pi * 185.0 * t) * std::exp(-t * 30.0);
    // White noise less its low-passed copy leaves the upper part, the rattle.
    const f64 rattle = 0.45 * (white - low) * std::exp(-t * 16.0);
    left[start + i] += body + rattle * 0.95;
    right[start + i] += body + rattle;
  }
}

void addHat(std::vector<f64>& left, std::vector<f64>& right, size_t start, f64 rate, CNoise& noise, f64 level) {
  const size_t length = static_cast<size_t>(0.06 * rate);
  f64 previous = 0.0;
  for (size_t i = 0; i < length && start + i < left.size(); ++i) {
    const f64 t = static_cast<f64>(i) / rate;
    const f64 white = noise.next();
    const f64 high = white - previous; // a first difference keeps the top end
    previous = white;
    const f64 v = level * 0.5 * high * std::exp(-t * 70.0);
    left[start + i] += 0.7 * v;
    right[start + i] += v;
  }
}

} // namespace

void makeDemoDrums(f64 sampleRate, f64 seconds, std::vector<std::vector<f64>>& channels) {
  const size_t length = static_cast<size_t>(std::max(0.0, seconds) * sampleRate);
  channels.assign(2, std::vector<f64>(length, 0.0));
  std::vector<f64>& left = channels[0];
  std::vector<f64>& right = channels[1];
  CNoise noise;
  const f64 eighth = 0.25 * sampleRate; // 120 beats per minute
  // The extra step covers a last, partial eighth. One second at 48000 Hz gives 4 + 1 steps; step 4
  // starts at sample 48000, the end, and writes nothing.
  const size_t steps = static_cast<size_t>(static_cast<f64>(length) / eighth) + 1;
  for (size_t step = 0; step < steps; ++step) {
    const size_t at = static_cast<size_t>(static_cast<f64>(step) * eighth);
    const size_t inBar = step % 8;
    // Step 13 is place 5 of the second bar; this extra kick is what makes the pattern two bars
    // long.
    if (inBar == 0 || inBar == 4 || (step % 16 == 13))
      addKick(left, right, at, sampleRate);
    if (inBar == 2 || inBar == 6)
      addSnare(left, right, at, sampleRate, noise);
    addHat(left, right, at, sampleRate, noise, inBar % 2 == 0 ? 1.0 : 0.6);
  }
  // Headroom: the loudest sample at -3 dBFS.
  f64 peak = 0.0;
  for (const auto& channel : channels)
    for (f64 v : channel)
      peak = std::max(peak, std::fabs(v));
  // An empty or silent signal has peak 0 and must not be divided by it.
  if (peak > 0.0) {
    const f64 gain = std::pow(10.0, -3.0 / 20.0) / peak;
    for (auto& channel : channels)
      for (f64& v : channel)
        v *= gain;
  }
}

} // namespace kel
