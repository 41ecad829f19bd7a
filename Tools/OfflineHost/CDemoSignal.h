#pragma once
// The demo's test signal: a two-bar drum pattern at 120 beats per minute
// (kick, snare, closed hi-hat), drawn from formulas and a fixed noise seed,
// so every run renders the same stereo signal.

#include "Core/KelTypes.h"

#include <vector>

namespace kel {

void makeDemoDrums(f64 sampleRate, f64 seconds, std::vector<std::vector<f64>>& channels);

} // namespace kel
