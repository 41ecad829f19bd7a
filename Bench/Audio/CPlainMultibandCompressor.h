#pragma once
// The benchmark's yardstick: the product's default job (three bands split at
// two frequencies, a feed-forward compressor in every band) written the
// plain way, scalar double-precision C++ with everything in one loop per
// block, so the declared graph's cost can be read against it.
//
// Per channel, fourth-order Linkwitz-Riley splits (two Butterworth sections
// each) at the low and high frequency; the low band passes the high split's
// second-order all-pass, so the three bands sum flat. Per band and channel:
// the mean-square detector (two one-pole sections on x^2 at 7 kHz), the
// stereo link (85 % towards the louder channel), the four-stage attack/
// release smoother, the gain curve with its circular knee, the product with
// the band and the make-up gain. The bands are summed into the output.
//
//   CPlainMultibandCompressor job(44100.0, 400.0, 4000.0, -24.0, 4.0);
//   job.process(in, out, n);   // in[2], out[2], n samples each

#include "Audio/TALVO/TALVODynamicsKernels.h"
#include "Support/PlainFilterDesign.h"
#include "Core/KelTypes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel {

class CPlainMultibandCompressor {
public:
  static constexpr u32 kChannels = 2;
  static constexpr u32 kBands = 3;

  CPlainMultibandCompressor(f64 rate, f64 lowSplit, f64 highSplit, f64 threshold, f64 ratio) {
    const CSection lowLP = plaindesign::butterworth(rate, lowSplit, false);
    const CSection lowHP = plaindesign::butterworth(rate, lowSplit, true);
    const CSection highLP = plaindesign::butterworth(rate, highSplit, false);
    const CSection highHP = plaindesign::butterworth(rate, highSplit, true);
    const CSection highAP = plaindesign::allpass(rate, highSplit);
    for (CChannel& ch : channels_) {
      ch.lowLP[0].c = ch.lowLP[1].c = lowLP;
      ch.lowHP[0].c = ch.lowHP[1].c = lowHP;
      ch.highLP[0].c = ch.highLP[1].c = highLP;
      ch.highHP[0].c = ch.highHP[1].c = highHP;
      ch.align.c = highAP;
    }
    detector_ = onePoleCoefficient(2.0 * std::numbers::pi * 7000.0 / rate);
    curve_ = makeGainCurve(threshold, 1.0 / ratio, 3.0);
    // 20 ms attack and 150 ms release, stage 0 the fastest and each later
    // one half as fast, as the product's smoother spreads them.
    const f64 w = 2.0 * std::numbers::pi / rate;
    for (int k = 0; k < 4; ++k) {
      smoother_.attack[k] = onePoleCoefficient(std::min(w / (0.02 / (8 >> k)), std::numbers::pi));
      smoother_.release[k] = onePoleCoefficient(w / (0.15 / (8 >> k)));
    }
    makeup_ = std::exp(-curve_.slope * threshold * 0.5 * kNeperPerDb);
  }

  // n samples of in[0], in[1] into out[0], out[1].
  void process(const f64* const* in, f64* const* out, u32 n) noexcept {
    for (u32 i = 0; i < n; ++i) {
      f64 band[kBands][kChannels];
      for (u32 c = 0; c < kChannels; ++c) {
        CChannel& ch = channels_[c];
        const f64 x = in[c][i];
        const f64 low = ch.lowLP[1].run(ch.lowLP[0].run(x));
        const f64 rest = ch.lowHP[1].run(ch.lowHP[0].run(x));
        band[0][c] = ch.align.run(low);
        band[1][c] = ch.highLP[1].run(ch.highLP[0].run(rest));
        band[2][c] = ch.highHP[1].run(ch.highHP[0].run(rest));
      }
      f64 sum[kChannels] = {};
      for (u32 b = 0; b < kBands; ++b) {
        f64 level[kChannels];
        for (u32 c = 0; c < kChannels; ++c) {
          CDetector& d = detectors_[b][c];
          const f64 x = band[b][c];
          d.s1 += detector_ * (x * x - d.s1);
          d.s2 += detector_ * (d.s1 - d.s2);
          level[c] = std::sqrt(d.s2) + 1e-15;
        }
        const f64 louder = std::max(level[0], level[1]);
        for (u32 c = 0; c < kChannels; ++c) {
          const f64 linked = level[c] + (louder - level[c]) * 0.85;
          const f64 smooth = smooth4(linked, detectors_[b][c].y);
          const f64 v = std::log(smooth) * kDbPerNeper - curve_.threshold;
          f64 change = 0.0;
          if (v > curve_.kneeStart) {
            const f64 r = v - curve_.kneeStart;
            change = v >= curve_.kneeEnd ? curve_.slope * v : curve_.centre + std::sqrt(curve_.radiusSquared - r * r);
          }
          sum[c] += band[b][c] * std::exp(change * kNeperPerDb) * makeup_;
        }
      }
      for (u32 c = 0; c < kChannels; ++c)
        out[c][i] = sum[c];
    }
  }

private:
  using CSection = plaindesign::CPlainSection;
  // Transposed direct form II.
  struct CBiquad {
    CSection c;
    f64 z1 = 0.0, z2 = 0.0;
    f64 run(f64 x) noexcept {
      const f64 y = c.b0 * x + z1;
      z1 = c.b1 * x - c.a1 * y + z2;
      z2 = c.b2 * x - c.a2 * y;
      return y;
    }
  };
  struct CChannel {
    CBiquad lowLP[2], lowHP[2], highLP[2], highHP[2], align;
  };
  struct CDetector {
    f64 s1 = 0.0, s2 = 0.0;
    f64 y[4] = {};
  };

  // The four stages in series, each attacking while its input rises above it.
  f64 smooth4(f64 x, f64* y) const noexcept {
    const CTALVOEnvelope& e = smoother_;
    for (int k = 0; k < 4; ++k) {
      if (x >= y[k]) {
        const f64 g = e.pa0 + e.pa1 * y[k] / (1e-15 + x);
        y[k] += (g > e.minRate ? g : e.minRate) * e.attack[k] * (x - y[k]);
      } else {
        const f64 g = e.pr0 + e.pr1 * x / y[k];
        y[k] += (g > e.minRate ? g : e.minRate) * e.release[k] * (x - y[k]);
      }
      x = y[k];
    }
    return e.norm * (e.w0 * y[0] + e.w1 * y[1] + e.w2 * y[2] + y[3]);
  }

  CChannel channels_[kChannels];
  CDetector detectors_[kBands][kChannels];
  f64 detector_ = 0.0;
  CTALVOGainCurve curve_;
  CTALVOEnvelope smoother_;
  f64 makeup_ = 1.0;
};

} // namespace kel
