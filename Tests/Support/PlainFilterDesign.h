#pragma once
// The second-order sections of the plain yardsticks' crossovers, designed
// the textbook way: Butterworth low- and high-pass (two in series make a
// fourth-order Linkwitz-Riley split) and the all-pass with the same poles,
// which gives a band the phase of a split it does not pass through; and the
// second-order split of Q 0.5 (low-pass, negated high-pass, and their sum,
// an all-pass, for a band that does not pass through the split).
// Coefficients of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).

#include "Core/KelTypes.h"

#include <cmath>
#include <numbers>

namespace kel::plaindesign {

struct CPlainSection {
  f64 b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Low-pass (high false) or high-pass at f Hz for the sample rate.
inline CPlainSection butterworth(f64 rate, f64 f, bool high) {
  const f64 w = 2.0 * std::numbers::pi * f / rate;
  const f64 alpha = std::sin(w) / std::numbers::sqrt2;
  const f64 cw = std::cos(w);
  const f64 a0 = 1.0 + alpha;
  CPlainSection s;
  s.b0 = (high ? (1.0 + cw) : (1.0 - cw)) / 2.0 / a0;
  s.b1 = (high ? -(1.0 + cw) : (1.0 - cw)) / a0;
  s.b2 = s.b0;
  s.a1 = -2.0 * cw / a0;
  s.a2 = (1.0 - alpha) / a0;
  return s;
}

// The all-pass whose poles are those of butterworth at f Hz.
inline CPlainSection allpass(f64 rate, f64 f) {
  const f64 w = 2.0 * std::numbers::pi * f / rate;
  const f64 alpha = std::sin(w) / std::numbers::sqrt2;
  const f64 cw = std::cos(w);
  const f64 a0 = 1.0 + alpha;
  CPlainSection s;
  s.b0 = (1.0 - alpha) / a0;
  s.b1 = -2.0 * cw / a0;
  s.b2 = 1.0;
  s.a1 = s.b1;
  s.a2 = s.b0;
  return s;
}

// The cookbook section of Q 0.5 (alpha = sin w) at f Hz with the numerator
// b0, b1, b2 before its normalisation by a0.
inline CPlainSection halfQ(f64 rate, f64 f, f64 b0, f64 b1, f64 b2) {
  const f64 w = 2.0 * std::numbers::pi * f / rate;
  const f64 alpha = std::sin(w) / (2.0 * 0.5);
  const f64 a0 = 1.0 + alpha;
  CPlainSection s;
  s.b0 = b0 / a0;
  s.b1 = b1 / a0;
  s.b2 = b2 / a0;
  s.a1 = -2.0 * std::cos(w) / a0;
  s.a2 = (1.0 - alpha) / a0;
  return s;
}

inline CPlainSection lowPassHalfQ(f64 rate, f64 f) {
  const f64 c = std::cos(2.0 * std::numbers::pi * f / rate);
  return halfQ(rate, f, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0);
}

// Negated, so that it sums with lowPassHalfQ to lowMinusHighHalfQ.
inline CPlainSection negatedHighPassHalfQ(f64 rate, f64 f) {
  const f64 c = std::cos(2.0 * std::numbers::pi * f / rate);
  return halfQ(rate, f, -((1.0 + c) / 2.0), 1.0 + c, -((1.0 + c) / 2.0));
}

// The low-pass's numerator minus the high-pass's over the same poles: an
// all-pass at Q 0.5.
inline CPlainSection lowMinusHighHalfQ(f64 rate, f64 f) {
  const f64 c = std::cos(2.0 * std::numbers::pi * f / rate);
  return halfQ(rate, f, -c, 2.0, -c);
}

} // namespace kel::plaindesign
