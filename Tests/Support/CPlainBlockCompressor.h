#pragma once
// The benchmark's yardstick for the bundle's three-band compressor job
// (splits at 400 and 4,000 Hz, every band's compressor at 4:1 above -24 dB,
// everything else off, stereo at 44.1 kHz): the same signal path written
// plainly, scalar double precision, no graph, giving the bundle's output to
// rounding.
//
//   CPlainBlockCompressor job;
//   job.process(in, out, n);   // in[2], out[2], n <= kMaxBlock samples each

#include "Support/PlainFilterDesign.h"
#include "Core/KelTypes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel {

// The job's signal path, stage for stage. Per channel, the second-order
// crossover the job's "-12" slope declares: at each split a low-pass and a
// negated high-pass of Q 0.5 (direct form II), the low band through the high
// split's low-minus-high all-pass so the three bands sum flat. Per band: the
// mean-square detector (two one-pole sections on x^2 at 7 kHz), the stereo
// link (85 % towards the louder channel), the gain curve (4:1 above -24 dB,
// 3 dB circular knee), the four-stage smoother on the gain (20 ms attack,
// 150 ms release, "slow" modes, 50 % punch), the product with the band and
// the make-up gain the product derives from the curve and the attack. The
// bands are summed and the sum delayed by the bundle's latency. Each stage
// runs over the whole block in its own loop, both channels in one loop so
// that their recursions overlap.
class CPlainBlockCompressor {
public:
  static constexpr u32 kMaxBlock = 512;
  // The bundle's latency for the job, in samples.
  static constexpr u32 kLatency = 723;
  static constexpr f64 kRate = 44100.0;

  CPlainBlockCompressor() {
    for (u32 c = 0; c < 2; ++c) {
      lowLP_[c].c = plaindesign::lowPassHalfQ(kRate, 400.0);
      lowHP_[c].c = plaindesign::negatedHighPassHalfQ(kRate, 400.0);
      highLP_[c].c = plaindesign::lowPassHalfQ(kRate, 4000.0);
      highHP_[c].c = plaindesign::negatedHighPassHalfQ(kRate, 4000.0);
      align_[c].c = plaindesign::lowMinusHighHalfQ(kRate, 4000.0);
    }
    detector_ = onePole(2.0 * std::numbers::pi * 7000.0 / kRate);
    // "Slow" attack and release modes halve the times; stage 0 is the
    // fastest, each later one half as fast.
    const f64 w = 2.0 * std::numbers::pi / kRate;
    for (int k = 0; k < 4; ++k) {
      const f64 share = static_cast<f64>(8 >> k);
      attack_[k] = onePole(std::min(w / (0.5 * kAttack / share), std::numbers::pi));
      release_[k] = onePole(w / (0.5 * kRelease / share));
    }
    // 50 % punch: the first stage weighs half (0.5 + 0.5 cos(pi/2)), the next two fully.
    w0_ = 0.5 + 0.5 * std::cos(std::numbers::pi * 0.5);
    norm_ = 1.0 / (1.0 + w0_ + 1.0 + 1.0);
    // The gain curve: the arc starts knee / 2 below the threshold.
    slope_ = 1.0 / kRatio - 1.0;
    kneeStart_ = -kKnee / 2.0;
    const f64 a = std::numbers::pi / 2.0 - std::atan(-slope_) / 2.0;
    centre_ = std::tan(a) * kneeStart_;
    kneeEnd_ = kneeStart_ - std::sin(2.0 * a) * centre_;
    unchangedBelow_ = std::exp((kThresholdDb + kneeStart_) * kNeperPerDb) * (1.0 - 1e-9);
    makeup_ = makeUpGain();
  }

  // n <= kMaxBlock samples of in[0], in[1] into out[0], out[1].
  void process(const f64* const* in, f64* const* out, u32 n) noexcept {
    f64 low[2][kMaxBlock], rest[2][kMaxBlock], mid[2][kMaxBlock], high[2][kMaxBlock];
    section2<kLowPass>(lowLP_, in, low, n);
    section2<kGeneral>(align_, low, low, n);
    section2<kHighPass>(lowHP_, in, rest, n);
    section2<kLowPass>(highLP_, rest, mid, n);
    section2<kHighPass>(highHP_, rest, high, n);
    f64 sum[2][kMaxBlock];
    f64 (*bands[3])[kMaxBlock] = {low, mid, high};
    for (u32 b = 0; b < 3; ++b)
      compress(b, bands[b], sum, n);
    // The latency: a ring of kLatency samples per channel.
    for (u32 c = 0; c < 2; ++c) {
      u32 at = delayAt_;
      for (u32 i = 0; i < n; ++i) {
        out[c][i] = delay_[c][at];
        delay_[c][at] = sum[c][i];
        at = at + 1 == kLatency ? 0 : at + 1;
      }
    }
    delayAt_ = (delayAt_ + n) % kLatency;
  }

private:
  static constexpr f64 kDbPerNeper = 8.685889638065037;
  static constexpr f64 kNeperPerDb = 0.11512925464970228;
  static constexpr f64 kThresholdDb = -24.0;
  static constexpr f64 kRatio = 4.0;
  static constexpr f64 kKnee = 3.0;
  static constexpr f64 kAttack = 0.02;
  static constexpr f64 kRelease = 0.15;

  // Numerators: b0 (w + 2 w1 + w2), b0 (w - 2 w1 + w2), or all three terms.
  enum EKind { kLowPass, kHighPass, kGeneral };
  using CSection = plaindesign::CPlainSection;
  struct CBiquad {
    CSection c;
    f64 w1 = 0.0, w2 = 0.0;
  };

  static f64 onePole(f64 w) {
    const f64 c = std::cos(w);
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
  }

  // The make-up gain: the root of the mean power of the curve's gain at four
  // levels (0.05, 0.25, 0.75, 0.95 of full scale), inverted, and blended
  // towards 1 by how slow the attack is (a slow attack lets transients pass).
  static f64 makeUpGain() {
    const f64 c = -(1.0 - 1.0 / kRatio);
    const f64 h = kKnee * -0.5;
    const f64 theta = (std::numbers::pi - std::atan(-c)) * 0.5;
    const f64 t = std::tan(theta) * h;
    const f64 b = h - std::sin(2.0 * theta) * t;
    const f64 levels[4] = {-26.020599913279625, -12.041199826559248, -2.498774732165999, -0.44552789422304506};
    f64 g[4];
    for (int i = 0; i < 4; ++i) {
      const f64 x = levels[i] - kThresholdDb;
      const f64 r = h >= x ? 0.0 : x >= b ? x * c : std::sqrt(t * t - (x - h) * (x - h)) + t;
      g[i] = std::exp(r * 0.11512925464970228);
    }
    const f64 power = ((g[0] * g[0] + g[1] * g[1]) + g[2] * g[2] + g[3] * g[3]) * 0.25;
    const f64 weight = 1.0 - std::sqrt(std::fmin(1.0, kAttack / 0.05));
    return 1.0 / std::sqrt(power) * weight + (1.0 - weight);
  }

  // One section over both channels, direct form II; out may be in.
  template <EKind K, class In, class Out> static void section2(CBiquad* q, const In& in, Out& out, u32 n) noexcept {
    const CSection s = q[0].c;
    const f64 m1 = -s.a1, m2 = -s.a2;
    f64 a1 = q[0].w1, a2 = q[0].w2, b1 = q[1].w1, b2 = q[1].w2;
    for (u32 i = 0; i < n; ++i) {
      const f64 wa = (in[0][i] + m2 * a2) + m1 * a1;
      const f64 wb = (in[1][i] + m2 * b2) + m1 * b1;
      if constexpr (K == kLowPass) {
        out[0][i] = s.b0 * (wa + 2.0 * a1 + a2);
        out[1][i] = s.b0 * (wb + 2.0 * b1 + b2);
      } else if constexpr (K == kHighPass) {
        out[0][i] = s.b0 * (wa - 2.0 * a1 + a2);
        out[1][i] = s.b0 * (wb - 2.0 * b1 + b2);
      } else {
        out[0][i] = s.b0 * wa + s.b1 * a1 + s.b2 * a2;
        out[1][i] = s.b0 * wb + s.b1 * b1 + s.b2 * b2;
      }
      a2 = a1, a1 = wa, b2 = b1, b1 = wb;
    }
    q[0].w1 = a1, q[0].w2 = a2, q[1].w1 = b1, q[1].w2 = b2;
  }

  // One stage of the smoother on the gain, attacking while the gain falls
  // below it: the rate factor of the slow modes is 1 - smaller / larger, at
  // least 0.2.
  static void stage(f64 x, f64& y, f64 attack, f64 release) noexcept {
    if (x > y) {
      const f64 g = 1.0 - y / x;
      y = y + (g > 0.2 ? g : 0.2) * release * (x - y);
    } else {
      const f64 g = 1.0 - x / (1e-15 + y);
      y = y + (g > 0.2 ? g : 0.2) * attack * (x - y);
    }
  }
  f64 smooth(f64 x, f64* y) const noexcept {
    stage(x, y[0], attack_[0], release_[0]);
    stage(y[0], y[1], attack_[1], release_[1]);
    stage(y[1], y[2], attack_[2], release_[2]);
    stage(y[2], y[3], attack_[3], release_[3]);
    return norm_ * (w0_ * y[0] + y[1] + y[2] + y[3]);
  }

  void compress(u32 b, const f64 (*band)[kMaxBlock], f64 (*sum)[kMaxBlock], u32 n) noexcept {
    f64 level[2][kMaxBlock];
    f64 s1a = s1_[b][0], s2a = s2_[b][0], s1b = s1_[b][1], s2b = s2_[b][1];
    const f64 a = detector_;
    for (u32 i = 0; i < n; ++i) {
      const f64 xa = band[0][i];
      const f64 xb = band[1][i];
      s1a = s1a + a * (xa * xa - s1a);
      s1b = s1b + a * (xb * xb - s1b);
      s2a = s2a + a * (s1a - s2a);
      s2b = s2b + a * (s1b - s2b);
      level[0][i] = std::sqrt(s2a) + 1e-15;
      level[1][i] = std::sqrt(s2b) + 1e-15;
    }
    s1_[b][0] = s1a, s2_[b][0] = s2a, s1_[b][1] = s1b, s2_[b][1] = s2b;
    for (u32 i = 0; i < n; ++i) {
      const f64 louder = std::max(level[0][i], level[1][i]);
      level[0][i] = level[0][i] + (louder - level[0][i]) * 0.85;
      level[1][i] = level[1][i] + (louder - level[1][i]) * 0.85;
    }
    for (u32 c = 0; c < 2; ++c)
      for (u32 i = 0; i < n; ++i) {
        const f64 l = level[c][i];
        f64 g = 1.0;
        if (!(l < unchangedBelow_)) {
          const f64 v = std::log(l) * kDbPerNeper - kThresholdDb;
          f64 change = 0.0;
          if (v > kneeStart_) {
            const f64 r = v - kneeStart_;
            change = v >= kneeEnd_ ? slope_ * v : centre_ + std::sqrt(centre_ * centre_ - r * r);
          }
          g = change == 0.0 ? 1.0 : std::exp(change * kNeperPerDb);
        }
        level[c][i] = g;
      }
    f64* ya = y_[b][0];
    f64* yb = y_[b][1];
    for (u32 i = 0; i < n; ++i) {
      const f64 ga = smooth(level[0][i], ya);
      const f64 gb = smooth(level[1][i], yb);
      const f64 va = band[0][i] * ga * makeup_;
      const f64 vb = band[1][i] * gb * makeup_;
      sum[0][i] = b == 0 ? va : sum[0][i] + va;
      sum[1][i] = b == 0 ? vb : sum[1][i] + vb;
    }
  }

  CBiquad lowLP_[2], lowHP_[2], highLP_[2], highHP_[2], align_[2];
  f64 s1_[3][2] = {}, s2_[3][2] = {};
  f64 y_[3][2][4] = {{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}, {{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}, {{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}};
  f64 detector_ = 0.0;
  f64 attack_[4] = {}, release_[4] = {};
  f64 w0_ = 0.5, norm_ = 1.0 / 3.5;
  f64 slope_ = 0.0, kneeStart_ = 0.0, centre_ = 0.0, kneeEnd_ = 0.0, unchangedBelow_ = 0.0, makeup_ = 1.0;
  f64 delay_[2][kLatency] = {};
  u32 delayAt_ = 0;
};

} // namespace kel
