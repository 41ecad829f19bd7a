// The product bundle's processing, driven as a host drives it (the offline
// host's loader, the VST3 interfaces only): tracks of more than two channels,
// a side-chain that keys the gate, a side-chain whose silence flags change
// from block to block, and input samples that are not numbers.

#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Support/CRealtimeCounter.h"

#include "Support/CAudioParamDeclTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kel {
namespace {

using decltest::takeLines;
using Signal = std::vector<std::vector<f64>>;

// Noise of its own for every channel, so that a channel routed elsewhere shows.
Signal channelNoise(i32 channels, size_t length, u32 seed, f64 level = 0.3) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<f64> uniform(-level, level);
  Signal signal(static_cast<size_t>(channels), std::vector<f64>(length));
  for (auto& channel : signal)
    for (f64& x : channel)
      x = uniform(random);
  return signal;
}

f64 rms(const std::vector<f64>& channel, size_t from, size_t to) {
  f64 sum = 0.0;
  for (size_t i = from; i < to; ++i)
    sum += channel[i] * channel[i];
  return std::sqrt(sum / static_cast<f64>(to - from));
}

class CTrembalornBundleProcessTest : public ::testing::Test {
protected:
  // Host parameter identifiers of the product.
  static constexpr u32 kBands = 2;      // "Bands": 0 = one band (no crossover)
  static constexpr u32 kGateEnable = 8; // "1GEnabl": the first channel group's gate
  static constexpr u32 kProgram = 999;

  void SetUp() override { ASSERT_EQ(takeLines(module_.load(KEL_PLUGIN_BUNDLE)), ""); }

  // An instance set up for channels main channels (and a side-chain bus of
  // sidechain channels when not 0), 64-bit samples at 44.1 kHz.
  void make(CVST3HostPlugin& plugin, i32 channels, i32 sidechain = 0) {
    ASSERT_EQ(takeLines(plugin.create(module_)), "");
    CVST3HostPlugin::SSetup setup;
    setup.channels = channels;
    setup.sidechainChannels = sidechain;
    setup.maxBlockSize = 512;
    setup.is64 = true;
    ASSERT_EQ(takeLines(plugin.setup(setup)), "");
    ASSERT_EQ(plugin.getSetup().channels, channels);
    ASSERT_EQ(plugin.getSetup().sidechainChannels, sidechain);
  }

  // Renders input (and the side-chain, when given) in blocks of 512; a block
  // whose entry in silent is true hands the side-chain over as silent. With
  // counts, what the blocks did on this thread is added to them.
  static Signal render(CVST3HostPlugin& plugin, const Signal& input, const Signal* sidechain = nullptr,
                       const std::vector<bool>& silent = {}, test::CRealtimeCounts* counts = nullptr) {
    const size_t length = input[0].size();
    Signal output(input.size(), std::vector<f64>(length, 0.0));
    std::vector<const f64*> in(input.size()), side(sidechain != nullptr ? sidechain->size() : 0);
    std::vector<f64*> out(output.size());
    for (size_t position = 0, block = 0; position < length; position += 512, ++block) {
      const i32 n = static_cast<i32>(std::min<size_t>(512, length - position));
      for (size_t c = 0; c < in.size(); ++c)
        in[c] = input[c].data() + position;
      for (size_t c = 0; c < side.size(); ++c)
        side[c] = (*sidechain)[c].data() + position;
      for (size_t c = 0; c < out.size(); ++c)
        out[c] = output[c].data() + position;
      const bool quiet = sidechain == nullptr || (block < silent.size() && silent[block]);
      if (counts != nullptr)
        test::CRealtimeCounter::start();
      plugin.renderBlock(in.data(), quiet ? nullptr : side.data(), out.data(), n, static_cast<i64>(position),
                         nullptr, 0);
      if (counts != nullptr) {
        const test::CRealtimeCounts counted = test::CRealtimeCounter::stop();
        counts->allocations += counted.allocations;
        counts->mutexLocks += counted.mutexLocks;
        counts->systemCalls += counted.systemCalls;
        if (counts->firstCalls.empty())
          counts->firstCalls = counted.firstCalls;
      }
    }
    return output;
  }

  // The largest difference between each output channel and its own input
  // delayed by latency samples.
  static f64 worstDelayedDifference(const Signal& input, const Signal& output, u32 latency) {
    f64 worst = 0.0;
    for (size_t c = 0; c < output.size(); ++c)
      for (size_t i = 0; i + latency < output[c].size(); ++i)
        worst = std::max(worst, std::fabs(output[c][i + latency] - input[c][i]));
    return worst;
  }

  CVST3HostModule module_;
};

// With one band and nothing switched on, the product passes each channel
// through, delayed by the latency it reports; the same after the state of an
// instance was loaded, from a track of the same layout or from a stereo one.
TEST_F(CTrembalornBundleProcessTest, EveryChannelReachesItsOwnOutputDelayedByTheLatency) {
  CVST3HostPlugin stereo;
  make(stereo, 2);
  ASSERT_TRUE(stereo.setParameter(kBands, 0.0));
  std::vector<u8> stereoState;
  ASSERT_EQ(takeLines(stereo.getState(stereoState)), "");

  for (const i32 channels : {3, 4, 6}) {
    SCOPED_TRACE(channels);
    const Signal input = channelNoise(channels, 16384, static_cast<u32>(channels));
    CVST3HostPlugin plugin;
    make(plugin, channels);
    ASSERT_TRUE(plugin.setParameter(kBands, 0.0));
    const u32 latency = plugin.getLatency();
    ASSERT_GT(latency, 0u);
    // The denormal noise the input carries is about 2^-42.
    EXPECT_LE(worstDelayedDifference(input, render(plugin, input), latency), 1e-9);

    std::vector<u8> state;
    ASSERT_EQ(takeLines(plugin.getState(state)), "");
    for (const std::vector<u8>* loaded : {&state, &stereoState}) {
      SCOPED_TRACE(loaded == &state ? "own state" : "stereo state");
      CVST3HostPlugin reloaded;
      make(reloaded, channels);
      ASSERT_EQ(takeLines(reloaded.setState(*loaded)), "");
      EXPECT_EQ(reloaded.getLatency(), latency);
      EXPECT_LE(worstDelayedDifference(input, render(reloaded, input), latency), 1e-9);
    }
  }
}

// The gate keys on the side-chain: it opens where the side-chain sounds and
// closes where it is silent, while the same programme without a side-chain
// keeps it open throughout. The side-chain itself never reaches the output.
TEST_F(CTrembalornBundleProcessTest, ASideChainKeysTheGate) {
  // The side-chain sounds in the odd half seconds.
  const size_t half = 22050;
  const size_t length = 8 * half;
  const Signal input = channelNoise(2, length, 11);
  Signal key(2, std::vector<f64>(length, 0.0));
  for (size_t i = 0; i < length; ++i)
    if ((i / half) % 2 == 1)
      key[0][i] = key[1][i] = 0.5 * std::sin(0.05 * static_cast<f64>(i));

  CVST3HostPlugin plain;
  make(plain, 2);
  ASSERT_TRUE(plain.setParameter(kBands, 0.0));
  ASSERT_TRUE(plain.setParameter(kGateEnable, 1.0));
  const Signal open = render(plain, input);

  CVST3HostPlugin keyed;
  make(keyed, 2, 2);
  ASSERT_TRUE(keyed.setParameter(kBands, 0.0));
  ASSERT_TRUE(keyed.setParameter(kGateEnable, 1.0));
  const Signal gated = render(keyed, input, &key);

  // The last 0.15 s of each half second after the first, when the gate has
  // long opened or closed.
  const u32 latency = keyed.getLatency();
  for (size_t segment = 1; segment < 8; ++segment) {
    SCOPED_TRACE(segment);
    const size_t to = (segment + 1) * half + latency;
    const size_t from = to - 6615;
    for (size_t c = 0; c < 2; ++c) {
      const f64 reference = rms(open[c], from, std::min(to, length));
      ASSERT_GT(reference, 0.1);
      if (segment % 2 == 1)
        EXPECT_GT(rms(gated[c], from, std::min(to, length)), 0.7 * reference);
      else
        EXPECT_LT(rms(gated[c], from, std::min(to, length)), 0.1 * reference);
    }
  }
  // Where the gate is open, the output is the programme, not the key.
  f64 worst = 0.0;
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 4 * half - 6615; i < 4 * half; ++i)
      worst = std::max(worst, std::fabs(gated[c][i + latency] - input[c][i]));
  EXPECT_LT(worst, 0.05);
}

// A side-chain that the host marks silent in every other block is fed as
// silence: the output equals that of a side-chain whose silent blocks are
// handed over as zeros, and no block allocates, locks or calls the system.
TEST_F(CTrembalornBundleProcessTest, ASideChainFallingSilentEveryOtherBlockChangesNothingElse) {
  const size_t length = 64 * 512;
  const Signal input = channelNoise(2, length, 5);
  Signal key = channelNoise(2, length, 6, 0.5);
  std::vector<bool> silent(length / 512);
  for (size_t block = 0; block < silent.size(); ++block) {
    silent[block] = block % 2 == 0;
    if (silent[block])
      for (auto& channel : key)
        std::fill(channel.begin() + static_cast<long>(block * 512), channel.begin() + static_cast<long>((block + 1) * 512),
                  0.0);
  }

  // Both instances run a few blocks first (the first blocks prepare); every
  // block after them is counted.
  const Signal warmUp = channelNoise(2, 8 * 512, 7);
  CVST3HostPlugin flagged;
  make(flagged, 2, 2);
  ASSERT_TRUE(flagged.setParameter(kProgram, 3.0 / 17.0)); // a factory program
  ASSERT_TRUE(flagged.setParameter(kGateEnable, 1.0));
  render(flagged, warmUp, &warmUp);
  CVST3HostPlugin zeros;
  make(zeros, 2, 2);
  ASSERT_TRUE(zeros.setParameter(kProgram, 3.0 / 17.0));
  ASSERT_TRUE(zeros.setParameter(kGateEnable, 1.0));
  render(zeros, warmUp, &warmUp);
  const Signal expected = render(zeros, input, &key);

  test::CRealtimeCounts counts;
  const Signal output = render(flagged, input, &key, silent, &counts);
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
  }
  f64 worst = 0.0;
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < length; ++i)
      worst = std::max(worst, std::fabs(output[c][i] - expected[c][i]));
  EXPECT_LE(worst, 1e-9);
}

// NaN and infinities from the host are taken as silence: the output stays
// finite and equals the output of the same input with zeros in their place,
// from the first sample after the burst on (32- and 64-bit samples, main
// input and side-chain).
TEST_F(CTrembalornBundleProcessTest, NonFiniteInputIsTakenAsSilence) {
  const size_t length = 16 * 512;
  const Signal clean = channelNoise(2, length, 21);
  const Signal key = channelNoise(2, length, 22, 0.5);
  Signal spoiled = clean;
  Signal spoiledKey = key;
  Signal zeroed = clean;
  Signal zeroedKey = key;
  const f64 bad[] = {std::numeric_limits<f64>::quiet_NaN(), std::numeric_limits<f64>::infinity(),
                     -std::numeric_limits<f64>::infinity()};
  // A burst across a block boundary in every channel, and single samples.
  for (size_t i = 3000; i < 3200; ++i)
    for (size_t c = 0; c < 2; ++c) {
      spoiled[c][i] = spoiledKey[c][i] = bad[(i + c) % 3];
      zeroed[c][i] = zeroedKey[c][i] = 0.0;
    }
  for (const size_t i : {size_t{100}, size_t{5000}}) {
    spoiled[1][i] = bad[i % 3];
    zeroed[1][i] = 0.0;
  }

  for (const bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    Signal outputs[2];
    for (i32 run = 0; run < 2; ++run) {
      CVST3HostPlugin plugin;
      ASSERT_EQ(takeLines(plugin.create(module_)), "");
      CVST3HostPlugin::SSetup setup;
      setup.sidechainChannels = 2;
      setup.maxBlockSize = 512;
      setup.is64 = is64;
      ASSERT_EQ(takeLines(plugin.setup(setup)), "");
      ASSERT_TRUE(plugin.setParameter(kProgram, 3.0 / 17.0));
      ASSERT_TRUE(plugin.setParameter(kGateEnable, 1.0));
      outputs[run] = run == 0 ? render(plugin, spoiled, &spoiledKey) : render(plugin, zeroed, &zeroedKey);
    }
    f64 worst = 0.0;
    for (size_t c = 0; c < 2; ++c)
      for (size_t i = 0; i < length; ++i) {
        ASSERT_TRUE(std::isfinite(outputs[0][c][i])) << "channel " << c << ", sample " << i;
        worst = std::max(worst, std::fabs(outputs[0][c][i] - outputs[1][c][i]));
      }
    // The two instances' denormal noise differs by about 2^-42; rounded to
    // 32 bits, a sample may land one step apart.
    EXPECT_LE(worst, is64 ? 1e-9 : 1e-6);
  }
}

// A huge but finite input sample (a host's overflowed mix, a broken file)
// must not latch the output at an infinity or NaN: after one block holding
// ±DBL_MAX and 1e300 in every channel and the side-chain, that block and each
// of 400 blocks of plain noise after it come out finite, in every factory
// program.
TEST_F(CTrembalornBundleProcessTest, HugeFiniteInputLeavesTheOutputFinite) {
  constexpr size_t kBlocks = 401;
  const size_t length = kBlocks * 512;
  Signal input = channelNoise(2, length, 31);
  Signal key = channelNoise(2, length, 32, 0.5);
  const f64 huge[] = {std::numeric_limits<f64>::max(), 1e300, -std::numeric_limits<f64>::max(), -1e300};
  for (size_t i = 0; i < 512; i += 37)
    for (size_t c = 0; c < 2; ++c)
      input[c][i] = key[c][i] = huge[(i / 37 + c) % 4];
  for (i32 program = 0; program < 18; ++program) {
    SCOPED_TRACE(program);
    CVST3HostPlugin plugin;
    make(plugin, 2, 2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(plugin.setParameter(kProgram, program / 17.0));
    const Signal output = render(plugin, input, &key);
    for (size_t c = 0; c < 2; ++c)
      for (size_t i = 0; i < length; ++i)
        ASSERT_TRUE(std::isfinite(output[c][i])) << "channel " << c << ", sample " << i;
  }
}

} // namespace
} // namespace kel
