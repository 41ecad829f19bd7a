// The band compressors of the product's bundle at their default settings,
// through the VST3 interfaces alone, against the gain curve and the automatic
// make-up gain computed here from their formulas.

#include "CBundleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace kel {
namespace {

using bundletest::CSignal;
using bundletest::maxDifference;
using bundletest::takeLines;

// Host parameters: the band count ("Bands": 0 one band, 1 three bands) and
// the compressor switches of bands 1 to 3 of channel group 1, which a stereo
// track uses.
constexpr u32 kBandsId = 2;
constexpr u32 kCompressorIds[3] = {11, 20, 29};
constexpr f64 kOneBand = 0.0;
constexpr f64 kThreeBands = 1.0;

// The compressor's defaults: threshold -18 dB, ratio 2:1, knee 3 dB, attack
// 20 ms, release 150 ms.
constexpr f64 kThresholdDb = -18.0;
constexpr f64 kRatioValue = 0.5;
constexpr f64 kKneeDb = 3.0;
constexpr f64 kAttackSeconds = 0.02;
constexpr f64 kReleaseSeconds = 0.15;

// The static curve's change in dB for a level v dB over the threshold: none
// up to half the knee before it, the slope beyond the arc, and in between the
// circular arc that meets both.
f64 curveChangeDb(f64 overshootDb) {
  const f64 slope = kRatioValue - 1.0;
  const f64 kneeStart = -kKneeDb / 2.0;
  const f64 angle = std::numbers::pi / 2.0 - std::atan(-slope) / 2.0;
  const f64 centre = std::tan(angle) * kneeStart;
  const f64 arcEnd = kneeStart - std::sin(2.0 * angle) * centre;
  if (overshootDb <= kneeStart)
    return 0.0;
  if (overshootDb >= arcEnd)
    return slope * overshootDb;
  const f64 along = overshootDb - kneeStart;
  return centre + std::sqrt(centre * centre - along * along);
}

f64 curveGain(f64 level) {
  return std::pow(10.0, curveChangeDb(20.0 * std::log10(level) - kThresholdDb) / 20.0);
}

// The automatic make-up: the inverse RMS of the curve's gains at 5, 25, 75
// and 95 % of full scale, faded towards 1 as the attack approaches 50 ms.
f64 makeUpGain() {
  f64 sum = 0.0;
  for (const f64 level : {0.05, 0.25, 0.75, 0.95})
    sum += curveGain(level) * curveGain(level);
  const f64 full = 1.0 / std::sqrt(sum / 4.0);
  const f64 weight = (1.0 - std::sqrt(std::min(1.0, kAttackSeconds / 0.05))) *
                     (kAttackSeconds > kReleaseSeconds ? kReleaseSeconds / kAttackSeconds : 1.0);
  return full * weight + (1.0 - weight);
}

class CTrembalornCompressorTest : public bundletest::CTrembalornBundleTest {
protected:
  // An instance with the band count set and the compressors of the bands
  // listed switched on before processing starts renders input.
  void render(f64 bands, const std::vector<i32>& compressorBands, const CSignal& input, CSignal& output) {
    CVST3HostPlugin plugin;
    create(plugin);
    ASSERT_TRUE(plugin.setParameter(kBandsId, bands));
    for (const i32 band : compressorBands)
      ASSERT_TRUE(plugin.setParameter(kCompressorIds[band], 1.0));
    setUp(plugin, bundletest::setupOf(44100.0, 512, true));
    ASSERT_EQ(takeLines(plugin.render(input, output, {512}, {})), "");
    ASSERT_EQ(output.size(), 2u);
  }
};

TEST_F(CTrembalornCompressorTest, SteadyLevelsFollowTheCurveWithTheMakeUpGain) {
  // The figure the formula gives for the defaults.
  EXPECT_NEAR(makeUpGain(), 1.179759, 1e-6);
  // Levels below the knee, inside it and above it. A constant reaches only
  // the lowest band; a tone at half the sample rate, whose square is constant
  // too, only the highest.
  struct SRow {
    f64 bands;
    i32 band;
    bool alternating;
  };
  const SRow rows[] = {{kOneBand, 0, false}, {kThreeBands, 0, false}, {kThreeBands, 2, true}};
  const size_t length = 2 * 44100;
  for (const SRow& row : rows) {
    for (const f64 level : {0.03, 0.125, 0.5, 0.9}) {
      SCOPED_TRACE(testing::Message() << "band " << row.band + 1 << (row.alternating ? " alternating" : " constant")
                                      << " level " << level << (row.bands == kOneBand ? " of one band" : ""));
      CSignal input(2, std::vector<f64>(length, level));
      if (row.alternating)
        for (auto& channel : input)
          for (size_t i = 1; i < length; i += 2)
            channel[i] = -level;
      CSignal output;
      ASSERT_NO_FATAL_FAILURE(render(row.bands, {row.band}, input, output));
      const f64 expected = level * curveGain(level) * makeUpGain();
      for (const auto& channel : output)
        for (size_t i = length - 64; i < length; ++i)
          ASSERT_NEAR(std::fabs(channel[i]), expected, 1e-7 * level) << "sample " << i;
    }
  }
}

// Below the knee the curve leaves the gain at 1, so a compressor at its
// defaults is a pure make-up gain on its band: with every band's compressor
// on, the output is the make-up gain times the output with all off, and each
// band's compressor alone adds its band times the make-up gain less one.
TEST_F(CTrembalornCompressorTest, QuietNoiseThroughEveryBandsCompressorTakesTheMakeUpGain) {
  const size_t length = 44100;
  CSignal input(2, std::vector<f64>(length));
  std::mt19937_64 generator(7);
  std::uniform_real_distribution<f64> uniform(-0.03, 0.03);
  for (auto& channel : input)
    for (f64& x : channel)
      x = uniform(generator);

  const f64 gain = makeUpGain();
  CSignal off, all;
  ASSERT_NO_FATAL_FAILURE(render(kThreeBands, {}, input, off));
  ASSERT_NO_FATAL_FAILURE(render(kThreeBands, {0, 1, 2}, input, all));
  CSignal expected = off;
  for (auto& channel : expected)
    for (f64& x : channel)
      x *= gain;
  EXPECT_LE(maxDifference(all, expected), 1e-9);

  CSignal added(2, std::vector<f64>(length, 0.0));
  for (const i32 band : {0, 1, 2}) {
    CSignal one;
    ASSERT_NO_FATAL_FAILURE(render(kThreeBands, {band}, input, one));
    for (size_t c = 0; c < 2; ++c)
      for (size_t i = 0; i < length; ++i)
        added[c][i] += one[c][i] - off[c][i];
  }
  for (auto& channel : expected)
    for (f64& x : channel)
      x *= (gain - 1.0) / gain;
  EXPECT_LE(maxDifference(added, expected), 1e-9);
}

} // namespace
} // namespace kel
