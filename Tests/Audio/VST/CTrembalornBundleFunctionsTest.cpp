// Every function a user reaches, through the built bundle and the VST3
// interfaces alone: the host parameters, the program list and the host state
// chunk (which carries the settings that have no host parameter: equaliser,
// routing, mid/side, key sources). Each row is checked against a reference
// worked out here: the module's formula on a simple signal, or a null against
// another path through the plug-in.

#include "BundleTestConstants.h"
#include "CDefaultStateWith.h"
#include "CPresetText.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CRealtimeCounter.h"

#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CResourceMap.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <latch>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using bundletest::kOversampling;
using bundletest::kRate;
using decltest::takeLines;
using Signal = std::vector<std::vector<f64>>;

constexpr f64 kPi = std::numbers::pi;

//==== host parameters (identifiers of the exposed parameters)

constexpr u32 kBypass = 0, kBands = 2, kSteepness = 3, kClipper = 4, kBandSolo1 = 5;
// Per channel group g (0 or 1) the 32 parameters start at 8 + 32 g.
constexpr u32 groupBase(u32 g) {
  return 8 + 32 * g;
}
constexpr u32 kGateEnable = 0, kDryMix = 30, kOutGain = 31;
// Per band b (0 to 2) of a group: compressor enable, threshold, ratio, attack,
// release, saturation enable, mode, drive, band gain.
constexpr u32 bandBase(u32 g, u32 b) {
  return groupBase(g) + 3 + 9 * b;
}
constexpr u32 kCompEnable = 0, kCompThreshold = 1, kCompRatio = 2, kSatEnable = 5, kSatDrive = 7,
              kBandGain = 8;

// A host parameter set before processing starts: by its display text, or by
// its normalised value when text is null (enumerations: their texts "1", "2"
// read as state numbers, not as the state names "1;2;3" of the band count).
struct SHostValue {
  u32 id = 0;
  const char* text = nullptr;
  f64 normalized = 0.0;
};

SHostValue value(u32 id, f64 normalized) {
  SHostValue v;
  v.id = id;
  v.normalized = normalized;
  return v;
}
SHostValue text(u32 id, const char* shown) {
  SHostValue v;
  v.id = id;
  v.text = shown;
  return v;
}
// Enumerations by their state: Bands "1;2;3" (states 0 to 2), Steep
// "-6;-12;-24" (of 6 declared states), Oversmp "Auto;1X;2X;4X;8X".
SHostValue bands(i32 count) {
  return value(kBands, (count - 1) / 2.0);
}
SHostValue steepness(i32 index) {
  return value(kSteepness, index / 5.0);
}
SHostValue on(u32 id) {
  return value(id, 1.0);
}

// Entries of a preset: short name and its groups as preset text ("group 1 0").
using SEntries = std::vector<std::pair<std::string, std::string>>;

// An instance set-up: host parameters, and entries of the state chunk that
// replace those of the factory "Default" preset; the buses' channels.
struct SSettings {
  std::vector<SHostValue> host;
  SEntries state;
  i32 channels = 2;
  i32 sidechainChannels = 0;
};

SSettings settings(std::vector<SHostValue> host, SEntries state = {}) {
  SSettings s;
  s.host = std::move(host);
  s.state = std::move(state);
  return s;
}

//==== preset texts and state chunks

using bundletest::embeddedText;
using bundletest::presetBlock;
using bundletest::stateChunk;
using bundletest::withEntries;

// The names of the presets of an authored text, in order.
std::vector<std::string> presetNames(const std::string& text) {
  std::vector<std::string> names;
  for (size_t at = text.find("\npreset \""); at != std::string::npos; at = text.find("\npreset \"", at + 1)) {
    const size_t from = at + 9;
    names.push_back(text.substr(from, text.find('"', from) - from));
  }
  return names;
}

// The entries of a stored routing preset, as entries of the instance's
// preset (whose routing parameters sit under "io-params.").
SEntries routingEntries(const std::string& name) {
  const std::string block = presetBlock(embeddedText("routing-presets-sys.txt"), name);
  SEntries entries;
  for (size_t at = block.find("param \""); at != std::string::npos; at = block.find("param \"", at + 1)) {
    const size_t from = at + 7;
    const std::string key = block.substr(from, block.find('"', from) - from);
    const size_t group = block.find("group", block.find('\n', at));
    entries.emplace_back("io-params." + key, block.substr(group, block.find('\n', group) - group));
  }
  return entries;
}

SEntries plus(SEntries entries, const SEntries& more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

//==== signals

Signal silence(size_t length, size_t channels = 2) {
  return Signal(channels, std::vector<f64>(length, 0.0));
}

void addSine(std::vector<f64>& to, f64 frequency, f64 amplitude, f64 phase = 0.0) {
  for (size_t i = 0; i < to.size(); ++i)
    to[i] += amplitude * std::sin(2.0 * kPi * frequency * static_cast<f64>(i) / kRate + phase);
}

// Broadband noise of a fixed sequence, different on every channel.
Signal noise(size_t length, size_t channels = 2, f64 amplitude = 0.25) {
  Signal s = silence(length, channels);
  u32 state = 0x2468ACE1u;
  for (auto& channel : s)
    for (f64& v : channel) {
      state = state * 1664525u + 1013904223u;
      v = amplitude * (static_cast<f64>(state >> 8) / static_cast<f64>(1u << 23) - 1.0);
    }
  return s;
}

f64 peak(const std::vector<f64>& x, size_t from, size_t to) {
  f64 p = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i)
    p = std::max(p, std::fabs(x[i]));
  return p;
}

// The amplitude of a steady sine of the given frequency in x[from, to): the
// magnitude of its correlation with the sine and cosine over whole periods
// (exact when a period is a whole number of samples).
f64 sineAmplitude(const std::vector<f64>& x, f64 frequency, size_t from, size_t to) {
  const size_t period = static_cast<size_t>(std::lround(kRate / frequency));
  const size_t periods = (to - from) / period;
  const size_t n = periods * period;
  f64 s = 0.0, c = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const f64 w = 2.0 * kPi * frequency * static_cast<f64>(from + i) / kRate;
    s += x[from + i] * std::sin(w);
    c += x[from + i] * std::cos(w);
  }
  return 2.0 * std::hypot(s, c) / static_cast<f64>(n);
}

//==== the fixture

class CTrembalornBundleFunctionsTest : public ::testing::Test {
protected:
  struct SRun {
    Signal output;
    u32 latency = 0;
  };

  void SetUp() override {
    ASSERT_EQ(takeLines(module_.load(KEL_PLUGIN_BUNDLE)), "");
    factory_ = embeddedText("FactoryROM.txt");
  }

  std::string defaultPreset() const { return presetBlock(factory_, "TRMB:Default"); }

  // Sets up an instance: the state chunk, then the host parameters, then
  // processing (64-bit samples at 44.1 kHz), so that the priming pass already
  // runs on the settings.
  void make(CVST3HostPlugin& plugin, const SSettings& settings, const std::string* preset = nullptr) {
    ASSERT_EQ(takeLines(plugin.create(module_)), "");
    if (preset != nullptr || !settings.state.empty()) {
      ASSERT_EQ(takeLines(plugin.setState(
                    stateChunk(preset != nullptr ? *preset : withEntries(defaultPreset(), settings.state)))),
                "");
    }
    for (const SHostValue& host : settings.host) {
      f64 normalized = host.normalized;
      if (host.text != nullptr) {
        String128 shown = {};
        for (int i = 0; host.text[i] != 0 && i < 127; ++i)
          shown[i] = static_cast<char16>(host.text[i]);
        ASSERT_EQ(plugin.controller()->getParamValueByString(host.id, shown, normalized), kResultOk)
            << host.text;
      }
      ASSERT_TRUE(plugin.setParameter(host.id, normalized));
    }
    CVST3HostPlugin::SSetup setup;
    setup.sampleRate = kRate;
    setup.maxBlockSize = 512;
    setup.channels = settings.channels;
    setup.sidechainChannels = settings.sidechainChannels;
    setup.is64 = true;
    ASSERT_EQ(takeLines(plugin.setup(setup)), "");
    ASSERT_EQ(plugin.getSetup().channels, settings.channels);
  }

  // The input (and side-chain) in blocks of 512 samples.
  SRun run(const SSettings& settings, const Signal& input, const Signal* sidechain = nullptr,
           const std::string* preset = nullptr) {
    SRun result;
    CVST3HostPlugin plugin;
    make(plugin, settings, preset);
    if (::testing::Test::HasFatalFailure())
      return result;
    const size_t length = input[0].size();
    result.output = silence(length, static_cast<size_t>(settings.channels));
    std::vector<const f64*> in(input.size()), key(sidechain != nullptr ? sidechain->size() : 0);
    std::vector<f64*> out(result.output.size());
    for (size_t at = 0; at < length; at += 512) {
      const i32 n = static_cast<i32>(std::min<size_t>(512, length - at));
      for (size_t c = 0; c < in.size(); ++c)
        in[c] = input[c].data() + at;
      for (size_t c = 0; c < key.size(); ++c)
        key[c] = (*sidechain)[c].data() + at;
      for (size_t c = 0; c < out.size(); ++c)
        out[c] = result.output[c].data() + at;
      plugin.renderBlock(in.data(), sidechain != nullptr ? key.data() : nullptr, out.data(), n,
                         static_cast<i64>(at), nullptr, 0);
    }
    result.latency = plugin.getLatency();
    return result;
  }

  // The side-chain tests' body, for a routing given as state entries.
  void expectSideChainKeys(const SEntries& routing);

  CVST3HostModule module_;
  std::string factory_;
};

// The largest difference between an output channel, from sample `from` on,
// and the expected signal delayed by the latency.
f64 worstAgainst(const std::vector<f64>& output, const std::vector<f64>& expected, u32 latency, size_t from) {
  f64 worst = 0.0;
  for (size_t i = std::max<size_t>(from, latency); i < output.size(); ++i)
    worst = std::max(worst, std::fabs(output[i] - expected[i - latency]));
  return worst;
}

//==== gains and routing: each output channel a fixed mix of the inputs

struct SLinearRow {
  const char* name;
  SSettings settings;
  // out[c] = m[c][0] in[0] + m[c][1] in[1], delayed by the reported latency.
  f64 m[2][2];
};

f64 dB(f64 decibels) {
  return std::pow(10.0, decibels / 20.0);
}

TEST_F(CTrembalornBundleFunctionsTest, GainsAndRoutingMixTheInputsAsSet) {
  const f64 g12 = dB(-12.0);
  // Dry mix 50 %: weight 0.5 - 0.5 cos(pi / 2) of the dry signal.
  const f64 dry = 0.5 - 0.5 * std::cos(kPi * 0.5);
  const SLinearRow rows[] = {
      {"one band passes the input", settings({bands(1)}), {{1, 0}, {0, 1}}},
      {"three -6 dB/oct bands add back to the input", settings({bands(3), steepness(0)}), {{1, 0}, {0, 1}}},
      {"output gain", settings({bands(1), text(groupBase(0) + kOutGain, "6")}), {{dB(6), 0}, {0, dB(6)}}},
      {"every band's gain",
       settings({bands(3), steepness(0), text(bandBase(0, 0) + kBandGain, "-6"),
                 text(bandBase(0, 1) + kBandGain, "-6"), text(bandBase(0, 2) + kBandGain, "-6")}),
       {{dB(-6), 0}, {0, dB(-6)}}},
      {"dry mix",
       settings({bands(1), text(bandBase(0, 0) + kBandGain, "-12"), text(groupBase(0) + kDryMix, "50")}),
       {{g12 + (1 - g12) * dry, 0}, {0, g12 + (1 - g12) * dry}}},
      {"bypass", settings({bands(1), text(groupBase(0) + kOutGain, "6"), on(kBypass)}), {{1, 0}, {0, 1}}},
      {"clipper below its threshold", settings({bands(1), on(kClipper)}), {{1, 0}, {0, 1}}},
      {"equaliser off",
       settings({bands(1)}, {{"modTrembalorn.eq-position", "group 0"},
                             {"modTrembalorn.eq-params.mode", "group 1 2 3 4 5"},
                             {"modTrembalorn.eq-params.gain", "group 2"}}),
       {{1, 0}, {0, 1}}},
      {"routing preset Stereo", settings({bands(1)}, routingEntries("KLIO:Stereo")), {{1, 0}, {0, 1}}},
      {"routing preset Mono", settings({bands(1)}, routingEntries("KLIO:Mono")), {{1, 0}, {1, 0}}},
      {"routing preset Dual Mono, right in group 2",
       settings({bands(1), text(groupBase(1) + kOutGain, "-12")}, routingEntries("KLIO:Dual Mono")),
       {{1, 0}, {0, g12}}},
      {"routing preset Mid/Side",
       settings({bands(1), text(groupBase(0) + kOutGain, "-12")}, routingEntries("KLIO:Mid/Side")),
       {{g12, 0}, {0, g12}}},
      {"routing: inputs swapped",
       settings({bands(1)}, {{"io-params.in-routing", "group 2 1 0 0 0 0 0 0"}}),
       {{0, 1}, {1, 0}}},
      {"routing: mid/side, side in group 2",
       settings({bands(1), text(groupBase(1) + kOutGain, "-12")},
                plus(routingEntries("KLIO:Mid/Side"), {{"io-params.grouping", "group 0 1 1 1 2 2 3 3"}})),
       {{(1 + g12) / 2, (1 - g12) / 2}, {(1 - g12) / 2, (1 + g12) / 2}}},
      {"channel mute",
       settings({bands(1)}, {{"io-params.sidechain-mute", "group 0 1 0 0 0 0 0 0"}}),
       {{1, 0}, {0, 0}}},
      {"channel group solo",
       settings({bands(1)}, {{"io-params.grouping", "group 0 1 1 1 2 2 3 3"},
                             {"io-params.channel-group-solo", "group 0\n    group 1"}}),
       {{0, 0}, {0, 1}}},
  };
  const Signal input = noise(16384);
  for (const SLinearRow& row : rows) {
    SCOPED_TRACE(row.name);
    const SRun r = run(row.settings, input);
    ASSERT_EQ(r.output.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
      std::vector<f64> expected(input[0].size());
      for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = row.m[c][0] * input[0][i] + row.m[c][1] * input[1][i];
      EXPECT_LE(worstAgainst(r.output[c], expected, r.latency, 0), 1e-9) << "channel " << c;
    }
  }
}

//==== crossover

// The magnitude at frequency f of (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).
f64 biquadMagnitude(const f64 (&c)[6], f64 f) {
  const std::complex<f64> z = std::polar(1.0, -2.0 * kPi * f / kRate);
  return std::abs((c[0] + c[1] * z + c[2] * z * z) / (c[3] + c[4] * z + c[5] * z * z));
}

// Cookbook low-pass (type 0) and high-pass (type 1) sections; the width is a
// Q, or octaves without the warping term when octaves is set.
void cookbook(int type, f64 f, f64 width, bool octaves, f64 (&c)[6]) {
  const f64 w = 2.0 * kPi * f / kRate;
  const f64 s = std::sin(w), k = std::cos(w);
  const f64 alpha = octaves ? s * std::sinh(width * std::log(2.0) / 2.0) : s / (2.0 * width);
  const f64 n = type == 0 ? (1 - k) / 2 : (1 + k) / 2;
  c[0] = n;
  c[1] = type == 0 ? 1 - k : -(1 + k);
  c[2] = n;
  c[3] = 1 + alpha;
  c[4] = -2 * k;
  c[5] = 1 - alpha;
}

// The one-pole low-pass y += a (x - y), -3 dB at fc, at frequency f; its
// complement x - y is the one-pole high-pass.
std::complex<f64> onePoleLowPass(f64 fc, f64 f) {
  const f64 k = std::cos(2.0 * kPi * fc / kRate);
  const f64 a = k - 1 + std::sqrt((2 - k) * (2 - k) - 1);
  return a / (1.0 - (1.0 - a) * std::polar(1.0, -2.0 * kPi * f / kRate));
}

// The band signals of the crossover, soloed one by one, add up to the output:
// every slope and band count.
TEST_F(CTrembalornBundleFunctionsTest, TheSoloedBandsAddUpToTheOutput) {
  const Signal input = noise(8192);
  for (i32 slope = 0; slope < 3; ++slope)
    for (i32 count = 2; count <= 3; ++count) {
      SCOPED_TRACE("slope " + std::to_string(slope) + ", " + std::to_string(count) + " bands");
      const SRun all = run(settings({bands(count), steepness(slope)}), input);
      Signal sum = silence(input[0].size());
      for (i32 b = 0; b < count; ++b) {
        const SRun solo =
            run(settings({bands(count), steepness(slope), on(kBandSolo1 + static_cast<u32>(b))}), input);
        ASSERT_EQ(solo.latency, all.latency);
        // A soloed band is not the whole signal: the others are muted.
        EXPECT_GT(worstAgainst(solo.output[0], all.output[0], 0, 0), 0.01) << "band " << b + 1;
        for (size_t c = 0; c < 2; ++c)
          for (size_t i = 0; i < sum[c].size(); ++i)
            sum[c][i] += solo.output[c][i];
      }
      for (size_t c = 0; c < 2; ++c)
        EXPECT_LE(worstAgainst(all.output[c], sum[c], 0, 0), 1e-9) << "channel " << c;
    }
}

// Two bands split at 400 Hz: each band's magnitude around the split is the
// formula of its filters (one-pole pair for -6 dB/oct, one cookbook
// section of Q 0.5 for -12, two of Q 0.7071 for -24).
TEST_F(CTrembalornBundleFunctionsTest, EachSlopeSplitsTheBandsByItsFilters) {
  constexpr f64 split = 400.0;
  for (i32 slope = 0; slope < 3; ++slope)
    for (u32 band = 0; band < 2; ++band)
      for (const f64 f : {98.0, 196.0, 420.0, 882.0, 1764.0}) {
        SCOPED_TRACE("slope " + std::to_string(slope) + ", band " + std::to_string(band + 1) + ", " +
                     std::to_string(f) + " Hz");
        f64 expected = 0.0;
        if (slope == 0) {
          const std::complex<f64> low = onePoleLowPass(split, f);
          expected = std::abs(band == 0 ? low : 1.0 - low);
        } else {
          f64 c[6];
          cookbook(static_cast<int>(band), split, slope == 1 ? 0.5 : 0.7071, false, c);
          expected = slope == 1 ? biquadMagnitude(c, f) : std::pow(biquadMagnitude(c, f), 2.0);
        }
        Signal input = silence(16384);
        addSine(input[0], f, 0.5);
        addSine(input[1], f, 0.5);
        const SRun r = run(settings({bands(2), steepness(slope), on(kBandSolo1 + band)}), input);
        EXPECT_NEAR(sineAmplitude(r.output[0], f, 8192, 16384) / 0.5, expected, 1e-6);
      }
}

//==== equaliser

// Cookbook shelves (type 7 low, 8 high) with the width in octaves, without
// the warping term; g is the shelf's gain.
void cookbookShelf(int type, f64 f, f64 g, f64 octaves, f64 (&c)[6]) {
  const f64 w = 2.0 * kPi * f / kRate;
  const f64 s = std::sin(w), k = std::cos(w), A = std::sqrt(g);
  const f64 alpha = s * std::sinh(octaves * std::log(2.0) / 2.0);
  const f64 beta = 2.0 * alpha * std::sqrt(A);
  const f64 sign = type == 7 ? 1.0 : -1.0;
  c[0] = A * ((A + 1) - sign * (A - 1) * k + beta);
  c[1] = sign * 2 * A * ((A - 1) - sign * (A + 1) * k);
  c[2] = A * ((A + 1) - sign * (A - 1) * k - beta);
  c[3] = (A + 1) + sign * (A - 1) * k + beta;
  c[4] = -sign * 2 * ((A - 1) + sign * (A + 1) * k);
  c[5] = (A + 1) + sign * (A - 1) * k - beta;
}

// The matched-response peaking section of the "Peaking" band (its second
// variant, with the bandwidth already scaled by the band's adjustment).
void magnusPeaking(f64 f, f64 g, f64 octaves, f64 (&c)[6]) {
  const f64 G0 = 1.0, G = std::fabs(g - 1.0) < 0.001 ? 0.999 : g, GB = std::sqrt(G);
  const f64 fc = f / kRate, fe = fc * std::pow(2.0, -octaves / 2.0);
  f64 x0 = std::min(2.0 * fc, 0.99), xe = std::min(2.0 * fe, 0.98);
  if (std::fabs(x0 - 0.5) < 0.01) {
    x0 *= 0.99;
    xe *= 0.99;
  }
  const auto sq = [](f64 v) { return v * v; };
  const f64 H3 =
      (sq(GB) - sq(G0)) * (std::pow(xe, 4) + std::pow(x0, 4)) + sq(xe) * (sq(G0) - sq(G)) * 2 * sq(x0);
  const f64 H4 = sq(GB) * sq(xe) * (sq(G0) - sq(G)) * 2 * sq(x0) +
                 sq(G) * (sq(GB) - sq(G0)) * (std::pow(xe, 4) + std::pow(x0, 4));
  const f64 K5 = (H4 + (sq(G) - sq(GB)) * sq(xe) * (4 * std::pow(x0, 4) + 0.25) * sq(G0)) /
                 (H3 + (sq(G) - sq(GB)) * sq(xe) * (4 * std::pow(x0, 4) + 0.25));
  const f64 K6 = ((sq(G) - sq(GB)) * sq(xe) * (std::pow(x0, 4) + 1) * sq(G0) + H4) /
                 (H3 + (sq(G) - sq(GB)) * sq(xe) * (std::pow(x0, 4) + 1));
  const f64 T = sq(std::tan(x0 * kPi / 2)), q = std::sqrt((sq(G0) - sq(G)) / (K6 - sq(G)));
  const f64 H7 = 2 * (K6 - sq(G)) * T, H8 = (sq(G0) - K5) * T * (K6 - sq(G)) * T;
  const f64 L = H8 + (K6 - K5) * (sq(G0) - sq(G));
  const f64 H9 = std::sqrt(K6) * G0 * (K5 - sq(G)) * q * H7 + sq(G) * L - K5 * (sq(G0) - sq(G)) * H7;
  const f64 H10 = (K5 - sq(G)) * q * H7 + L - (sq(G0) - sq(G)) * H7;
  const f64 D = 1 / ((K5 - sq(G)) * (K6 - sq(G)));
  c[0] = T * G0 + std::sqrt(K6) * q + std::sqrt(D * H9);
  c[1] = 2 * (T * G0 - std::sqrt(K6) * q);
  c[2] = T * G0 + std::sqrt(K6) * q - std::sqrt(D * H9);
  c[3] = q + T + std::sqrt(D * H10);
  c[4] = 2 * (T - q);
  c[5] = q + T - std::sqrt(D * H10);
}

// Every equaliser mode, each on another of the five equaliser bands (centre
// 882 Hz, +6 dB, one octave), against its generator's formula at half, one
// and two times the centre.
TEST_F(CTrembalornBundleFunctionsTest, EveryEqualiserModeShapesByItsFormula) {
  constexpr f64 f0 = 882.0, gain = 2.0, octaves = 1.0;
  const auto lowPass6 = [](f64 f) { return std::abs(onePoleLowPass(f0, f)); };
  // The 6 dB high-pass scaled to -3 dB at its frequency.
  const auto highPass6 = [](f64 f) {
    return std::abs(1.0 - onePoleLowPass(f0, f)) / std::abs(1.0 - onePoleLowPass(f0, f0)) * dB(-3.0);
  };
  const auto cookbookPass = [](int type, int sections) {
    return [type, sections](f64 f) {
      f64 c[6];
      cookbook(type, f0, octaves, true, c);
      return std::pow(biquadMagnitude(c, f), sections);
    };
  };
  const auto shelf = [](int type) {
    return [type](f64 f) {
      f64 c[6];
      cookbookShelf(type, f0, gain, octaves, c);
      return biquadMagnitude(c, f);
    };
  };
  const auto peaking = [](f64 f) {
    f64 c[6];
    magnusPeaking(f0, gain, octaves * 0.924825, c);
    return biquadMagnitude(c, f);
  };
  struct Row {
    const char* name;
    i32 mode;
    std::function<f64(f64)> magnitude;
    bool centreOnly;
    const char* position; // "EQ position": 1 before the bands, 2 after them
  };
  const Row rows[] = {
      {"Peaking", 1, peaking, false, "1"},
      {"Lo-shelf", 2, shelf(7), false, "1"},
      {"Hi-shelf", 3, shelf(8), false, "1"},
      {"Lo-pass 6", 4, lowPass6, false, "1"},
      {"Hi-pass 6", 5, highPass6, false, "1"},
      {"Lo-pass 12", 6, cookbookPass(0, 1), false, "1"},
      {"Hi-pass 12", 7, cookbookPass(1, 1), false, "1"},
      {"Lo-pass 24", 8, cookbookPass(0, 2), false, "1"},
      {"Hi-pass 24", 9, cookbookPass(1, 2), false, "1"},
      // The band-pass reaches the band's gain at its centre.
      {"Bandpass", 10, [](f64) { return gain; }, true, "1"},
      {"Peaking after the bands", 1, peaking, false, "2"},
  };
  const f64 probes[] = {f0 / 2, f0, 2 * f0};
  Signal input = silence(16384);
  for (auto& channel : input)
    for (const f64 f : probes)
      addSine(channel, f, 0.1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const i32 band = (row.mode - 1) % 5;
    std::string modes = "group", freqs = "group", gains = "group", widths = "group";
    for (i32 b = 0; b < 5; ++b) {
      modes += b == band ? " " + std::to_string(row.mode) : " 0";
      freqs += " 882";
      gains += " 2";
      widths += " 1";
    }
    const SRun r =
        run(settings({bands(1)}, {{"modTrembalorn.eq-position", std::string("group ") + row.position},
                                  {"modTrembalorn.eq-params.mode", modes},
                                  {"modTrembalorn.eq-params.freq", freqs},
                                  {"modTrembalorn.eq-params.gain", gains},
                                  {"modTrembalorn.eq-params.bw", widths}}),
            input);
    for (const f64 f : probes) {
      if (row.centreOnly && f != f0)
        continue;
      EXPECT_NEAR(sineAmplitude(r.output[0], f, 8192, 16292) / 0.1, row.magnitude(f), 1e-6) << f << " Hz";
    }
  }
}

//==== dynamics

// The gain change in dB of the gain computer's curve for the level L in dB:
// threshold T, ratio value r (1/a for a:1), knee in dB, acting below the
// threshold when downward.
f64 curveDb(f64 L, f64 T, f64 r, f64 knee, bool downward) {
  r = std::min(r, 0.9999);
  const f64 slope = r > 0.002 ? r - 1.0 : -1.0;
  const f64 h = -knee / 2.0;
  const f64 a = kPi / 2.0 - std::atan(-slope) / 2.0;
  const f64 centre = std::tan(a) * h;
  const f64 e = h - std::sin(2.0 * a) * centre;
  const f64 v = downward ? T - L : L - T;
  if (!(v > h))
    return 0.0;
  if (v >= e)
    return slope * v;
  return centre + std::sqrt(centre * centre - (v - h) * (v - h));
}

// The compressor's make-up factor from threshold, ratio value, knee, attack
// and release: the loudness lost on four test levels, weighted by the attack.
f64 makeUp(f64 T, f64 Q, f64 K, f64 attack, f64 release) {
  const f64 s = Q > 1.0 ? 1.0 / Q : Q;
  const f64 c = s > 0.9999 ? -(1.0 - 0.9999) : (s > 0.002 ? -(1.0 - s) : -1.0);
  const f64 h = K * -0.5;
  const f64 theta = (kPi - std::atan(-c)) * 0.5;
  const f64 t = std::tan(theta) * h;
  const f64 b = h - std::sin(2.0 * theta) * t;
  f64 power = 0.0;
  for (const f64 level : {0.05, 0.25, 0.75, 0.95}) {
    const f64 x = 20.0 * std::log10(level) - T;
    const f64 r = h >= x ? 0.0 : (x >= b ? x * c : std::sqrt(t * t - (x - h) * (x - h)) + t);
    power += std::pow(10.0, r / 20.0) * std::pow(10.0, r / 20.0);
  }
  const f64 m = 1.0 / std::sqrt(power * 0.25);
  const f64 w = (1.0 - std::sqrt(std::min(1.0, attack / 0.05))) * (attack > release ? release / attack : 1.0);
  const f64 out = m * w + (1.0 - w);
  return Q > 1.0 ? 1.0 / out : out;
}

Signal constant(size_t length, f64 level) {
  return Signal(2, std::vector<f64>(length, level));
}

// Each band's compressor (threshold -30 dB, 4:1, knee 3 dB, attack 20 ms,
// release 150 ms) keys on its own band of the key signal: with a key of
// constant level its steady gain is the curve at that level times the
// make-up. Band 1 gets a constant level, which it takes whole. The upper bands
// get a tone at a quarter of the sample rate whose phase in the band puts
// every sample at the same magnitude (samples at 45 degrees of the period),
// so their key's level is constant too; their output is the uncompressed
// output plus (gain - 1) times the band alone.
TEST_F(CTrembalornBundleFunctionsTest, EachBandsCompressorFollowsItsCurveAndMakeUp) {
  constexpr size_t length = 2 * 44100;
  const auto gainAt = [](f64 levelDb) {
    return dB(curveDb(levelDb, -30.0, 0.25, 3.0, false)) * makeUp(-30.0, 0.25, 3.0, 0.02, 0.15);
  };
  const auto compressor = [](u32 band) {
    return settings({bands(3), steepness(0), on(bandBase(0, band) + kCompEnable),
                     text(bandBase(0, band) + kCompThreshold, "-30"),
                     text(bandBase(0, band) + kCompRatio, "4")});
  };
  {
    SCOPED_TRACE("band 1");
    const SRun r = run(compressor(0), constant(length, 0.5));
    for (size_t c = 0; c < 2; ++c)
      EXPECT_NEAR(r.output[c].back(), 0.5 * gainAt(20.0 * std::log10(0.5)), 1e-7);
  }
  const auto quarterTone = [](f64 phase) {
    Signal s = silence(length);
    for (auto& channel : s)
      addSine(channel, kRate / 4.0, 0.5, phase);
    return s;
  };
  for (u32 band = 1; band < 3; ++band) {
    SCOPED_TRACE("band " + std::to_string(band + 1));
    const SSettings solo = settings({bands(3), steepness(0), on(kBandSolo1 + band)});
    // The band's steady output y[n] = a sin(n pi / 2 + psi), read at n = 0 mod 4.
    const SRun probe = run(solo, quarterTone(0.0));
    const size_t n0 = length - 400;
    const f64 psi = std::atan2(probe.output[0][n0], probe.output[0][n0 + 1]);
    const Signal input = quarterTone(kPi / 4.0 - psi);
    const SRun alone = run(solo, input);
    const SRun plain = run(settings({bands(3), steepness(0)}), input);
    const SRun compressed = run(compressor(band), input);
    const f64 sample = std::fabs(alone.output[0][n0]);
    ASSERT_NEAR(std::fabs(alone.output[0][n0 + 1]), sample, 1e-9);
    ASSERT_GT(sample, 0.01);
    const f64 gain = gainAt(20.0 * std::log10(sample));
    f64 worst = 0.0, change = 0.0;
    for (size_t i = length / 2; i < length; ++i) {
      const f64 difference = compressed.output[0][i] - plain.output[0][i];
      worst = std::max(worst, std::fabs(difference - (gain - 1.0) * alone.output[0][i]));
      change = std::max(change, std::fabs(difference));
    }
    EXPECT_LE(worst, 1e-9);
    EXPECT_GT(change, 0.05) << "gain " << gain;
  }
}

// The Mid/Side routing preset codes the pair before the compressor: a
// constant on the left channel alone is mid and side of half its level, each
// pressed by the curve at that level; decoded, the right channel stays
// silent. (Coded as left and right, the left key would be twice as loud.)
TEST_F(CTrembalornBundleFunctionsTest, TheMidSideRoutingPresetCompressesMidAndSide) {
  Signal input = constant(2 * 44100, 0.5);
  std::fill(input[1].begin(), input[1].end(), 0.0);
  const SRun r =
      run(settings({bands(1), on(bandBase(0, 0) + kCompEnable), text(bandBase(0, 0) + kCompThreshold, "-30"),
                    text(bandBase(0, 0) + kCompRatio, "4")},
                   routingEntries("KLIO:Mid/Side")),
          input);
  const f64 gain =
      dB(curveDb(20.0 * std::log10(0.25), -30.0, 0.25, 3.0, false)) * makeUp(-30.0, 0.25, 3.0, 0.02, 0.15);
  EXPECT_NEAR(r.output[0].back(), 0.5 * gain, 1e-7);
  EXPECT_NEAR(r.output[1].back(), 0.0, 1e-9);
}

// At its default settings (threshold -18 dB, 2:1) the compressor's make-up
// reaches the gain stage as well.
TEST_F(CTrembalornBundleFunctionsTest, TheCompressorAtItsDefaultsAppliesItsMakeUp) {
  const f64 level = 0.5;
  const f64 expected = level * dB(curveDb(20.0 * std::log10(level), -18.0, 0.5, 3.0, false)) *
                       makeUp(-18.0, 0.5, 3.0, 0.02, 0.15);
  const SRun r = run(settings({bands(1), on(bandBase(0, 0) + kCompEnable)}), constant(2 * 44100, level));
  for (size_t c = 0; c < 2; ++c)
    EXPECT_NEAR(r.output[c].back(), expected, 1e-7) << "channel " << c;
}

// Each channel group's gate, on a constant key below its threshold (-24 dB,
// 2:1, knee 12 dB, downward): the curve's gain; above the threshold: none.
// Group 2 holds the right channel with the dual mono grouping.
TEST_F(CTrembalornBundleFunctionsTest, EachGroupsGateFollowsItsCurve) {
  const SEntries dualMono = {{"io-params.grouping", "group 0 1 1 1 2 2 3 3"}};
  for (u32 group = 0; group < 2; ++group)
    for (const f64 levelDb : {-48.0, -12.0}) {
      SCOPED_TRACE("group " + std::to_string(group + 1) + ", " + std::to_string(levelDb) + " dB");
      const f64 level = dB(levelDb);
      const SRun r =
          run(settings({bands(1), on(groupBase(group) + kGateEnable)}, dualMono), constant(2 * 44100, level));
      const f64 gated = level * dB(curveDb(levelDb, -24.0, 0.5, 12.0, true));
      EXPECT_NEAR(r.output[group].back(), gated, 1e-9) << "gated channel";
      EXPECT_NEAR(r.output[1 - group].back(), level, 1e-9) << "the other group";
    }
}

// The clipper holds a step far above full scale at its ceiling of 0.98
// (its last stage clips hard, before the smooth stages have reacted) and
// brings the steady level below it.
TEST_F(CTrembalornBundleFunctionsTest, TheClipperHoldsLoudSignalsAtItsCeiling) {
  const SRun r = run(settings({bands(1), on(kClipper)}), constant(16384, 4.0));
  for (size_t c = 0; c < 2; ++c) {
    EXPECT_LE(peak(r.output[c], 0, r.output[c].size()), 0.98);
    EXPECT_EQ(r.output[c][r.latency], 0.98);
    EXPECT_LT(r.output[c].back(), 0.98);
    EXPECT_GT(r.output[c].back(), 0.5);
  }
}

//==== saturation

// The two-shape saturator as its formulas define it, with the settings of a
// stored saturation mode (values as stored: gains as factors).
class CSaturatorModel {
public:
  CSaturatorModel(const std::string& modeText, f64 drive) {
    const auto value = [&](const char* name) {
      const std::string key = std::string("param \"") + name + "\"";
      const size_t at = modeText.find(key);
      EXPECT_NE(at, std::string::npos) << name;
      const size_t group = modeText.find("group ", at);
      return std::stod(modeText.substr(group + 6));
    };
    const f64 inbias = value("inbias");
    const f64 shapes[2][4] = {
        {value("limit1"), inbias + value("bias1"), value("knee1"), drive},
        {value("limit2"), inbias + value("bias2"), value("knee2"), drive * value("gain2")}};
    for (int k = 0; k < 2; ++k) {
      const auto [L, b, K, G] = shapes[k];
      G_[k] = G;
      o_[k] = b * L;
      t_[k] = L / std::max(K, 1.0001);
      d_[k] = L - t_[k];
      f64 q = 0.0;
      for (const f64 c : {-0.6, -0.3, -0.15, -0.075, 0.6, 0.3, 0.15, 0.075})
        q += std::pow(shape(o_[k] + c * G, t_[k], d_[k]) - shape(o_[k], t_[k], d_[k]), 2.0);
      N_[k] = std::sqrt(0.9562499999999999 / q);
    }
    EXPECT_EQ(value("ogenable"), 0.0);
    EXPECT_EQ(value("hpfeedback"), 0.0);
    EXPECT_EQ(value("lpenable"), 0.0);
    const f64 D = 20.0 * std::log10(G_[0]);
    f64 C = D < 0.0 ? D * value("outgaincorr1") : D * value("outgaincorr2");
    if (D > 30.0)
      C += (D - 30.0) * value("outgaincorr3");
    for (f64& n : N_)
      n *= value("outgain") * std::exp(C * 0.11512925464970228);
    const f64 w = 2.0 * kPi * value("hpfreq") / kRate;
    high_ = std::cos(w) - 1.0 + std::sqrt((2.0 - std::cos(w)) * (2.0 - std::cos(w)) - 1.0);
    const f64 w0 = 2.0 * kPi * value("xoverfltfreq") / kRate;
    const f64 alpha = std::sin(w0) * std::sinh(0.34657359027997264 * value("xoverfltbw") * w0 / std::sin(w0));
    b0_ = (1.0 - std::cos(w0)) / 2.0 / (1.0 + alpha);
    b1_ = (1.0 - std::cos(w0)) / (1.0 + alpha);
    f1_ = 2.0 * std::cos(w0) / (1.0 + alpha);
    f2_ = (alpha - 1.0) / (1.0 + alpha);
    xoverGain_ = value("xovergain");
    xoverBias_ = value("xoverbias");
    const f64 lambda = 0.5 + 0.5 * shape(xoverBias_, 0.0, 1.0);
    h1_ = shape(mixed(o_, lambda), mixed(t_, lambda), mixed(d_, lambda));
  }

  f64 next(f64 x) {
    const f64 a = previous_ + f1_ * A_ + f2_ * B_;
    const f64 z = b0_ * a + b1_ * A_ + b0_ * B_;
    B_ = A_;
    A_ = a;
    const f64 lambda = 0.5 + 0.5 * shape(xoverGain_ * z + xoverBias_, 0.0, 1.0);
    const f64 y = shape(mixed(G_, lambda) * x + mixed(o_, lambda), mixed(t_, lambda), mixed(d_, lambda));
    h1_ += high_ * (y - h1_);
    const f64 v = mixed(N_, lambda) * (y - h1_);
    h2_ += high_ * (v - h2_);
    previous_ = v - h2_;
    return previous_;
  }

private:
  static f64 shape(f64 u, f64 t, f64 d) {
    const auto P = [](f64 r) { return r * r * r * r + 3 * r * r * r + 6 * r * r + 12 * r + 24; };
    if (u > t)
      return t + d * (1.0 - 24.0 / P(2.0 * (u - t) / d));
    if (u < -t)
      return -t - d * (1.0 - 24.0 / P(-2.0 * (u + t) / d));
    return u;
  }
  static f64 mixed(const f64 (&v)[2], f64 lambda) { return v[0] + lambda * (v[1] - v[0]); }

  f64 G_[2] = {}, o_[2] = {}, t_[2] = {}, d_[2] = {}, N_[2] = {};
  f64 high_ = 0.0, b0_ = 0.0, b1_ = 0.0, f1_ = 0.0, f2_ = 0.0, xoverGain_ = 0.0, xoverBias_ = 0.0;
  f64 A_ = 0.0, B_ = 0.0, h1_ = 0.0, h2_ = 0.0, previous_ = 0.0;
};

// Each band's saturator in its first mode ("Plain"), driven by +6 dB: the
// output is the unsaturated output with the band's own signal replaced by
// the saturator's formula applied to it.
TEST_F(CTrembalornBundleFunctionsTest, EachBandsSaturatorShapesByItsFormula) {
  const std::string plainMode = presetBlock(embeddedText("sarpex-presets.txt"), "KLXT:Plain");
  const Signal input = noise(16384, 2, 0.7);
  const SRun plain = run(settings({bands(3)}), input);
  for (u32 band = 0; band < 3; ++band) {
    SCOPED_TRACE("band " + std::to_string(band + 1));
    const SRun alone = run(settings({bands(3), on(kBandSolo1 + band)}), input);
    const SRun saturated = run(
        settings({bands(3), on(bandBase(0, band) + kSatEnable), text(bandBase(0, band) + kSatDrive, "6")}),
        input);
    ASSERT_EQ(alone.latency, saturated.latency);
    CSaturatorModel model(plainMode, dB(6.0));
    f64 worst = 0.0, change = 0.0;
    for (size_t i = alone.latency; i < input[0].size(); ++i) {
      const f64 x = alone.output[0][i];
      const f64 expected = plain.output[0][i] - x + model.next(x);
      worst = std::max(worst, std::fabs(saturated.output[0][i] - expected));
      change = std::max(change, std::fabs(saturated.output[0][i] - plain.output[0][i]));
    }
    EXPECT_LE(worst, 1e-9);
    EXPECT_GT(change, 0.01);
  }
}

//==== oversampling

// Every factor passes a signal well below the base rate's Nyquist frequency,
// delayed by the latency the plug-in reports.
TEST_F(CTrembalornBundleFunctionsTest, EveryOversamplingFactorPassesTheSignalAtItsReportedLatency) {
  Signal input = silence(16384);
  for (auto& channel : input) {
    addSine(channel, 110.0, 0.3);
    addSine(channel, 1250.0, 0.2, 1.0);
    addSine(channel, 6100.0, 0.1, 2.0);
  }
  for (i32 factor = 0; factor < 5; ++factor) {
    SCOPED_TRACE("Oversmp state " + std::to_string(factor));
    const SRun r = run(settings({bands(1), value(kOversampling, factor / 4.0)}), input);
    for (size_t c = 0; c < 2; ++c)
      EXPECT_LE(worstAgainst(r.output[c], input[c], r.latency, 4096), 1e-8)
          << "channel " << c << ", latency " << r.latency;
  }
}

//==== channels beyond two and the side-chain

// More channels than two are routed one to one: each output channel is its
// own input, delayed by the latency.
TEST_F(CTrembalornBundleFunctionsTest, EveryChannelOfAWideBusPassesOnItsOwn) {
  for (const i32 channels : {3, 4, 6}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    SSettings wide = settings({bands(1)});
    wide.channels = channels;
    const Signal input = noise(8192, static_cast<size_t>(channels));
    const SRun r = run(wide, input);
    ASSERT_EQ(r.output.size(), static_cast<size_t>(channels));
    for (size_t c = 0; c < r.output.size(); ++c)
      EXPECT_LE(worstAgainst(r.output[c], input[c], r.latency, 0), 1e-9) << "channel " << c;
  }
}

// A side-chain keys the gate and the compressor of the channels it is
// routed to: the stereo side-chain on host channels 3 and 4 keys channels 1
// and 2 and is itself neither processed nor output. The host's bus layout
// sets that routing by itself (the automatic routing); a user may set it
// through the routing parameters as well.
void CTrembalornBundleFunctionsTest::expectSideChainKeys(const SEntries& routing) {
  const f64 quiet = dB(-48.0), loud = dB(-6.0);
  const Signal main = constant(2 * 44100, quiet);
  const Signal key = constant(2 * 44100, loud);
  {
    SCOPED_TRACE("the gate opened by a loud key");
    SSettings gate = settings({bands(1), on(groupBase(0) + kGateEnable)}, routing);
    gate.sidechainChannels = 2;
    const SRun r = run(gate, main, &key);
    for (size_t c = 0; c < 2; ++c)
      EXPECT_NEAR(r.output[c].back(), quiet, 1e-9) << "channel " << c;
  }
  {
    SCOPED_TRACE("the compressor pressed by a loud key");
    SSettings compressor =
        settings({bands(1), on(bandBase(0, 0) + kCompEnable), text(bandBase(0, 0) + kCompThreshold, "-30"),
                  text(bandBase(0, 0) + kCompRatio, "4")},
                 routing);
    compressor.sidechainChannels = 2;
    const SRun r = run(compressor, main, &key);
    const f64 expected =
        quiet * dB(curveDb(-6.0, -30.0, 0.25, 3.0, false)) * makeUp(-30.0, 0.25, 3.0, 0.02, 0.15);
    for (size_t c = 0; c < 2; ++c)
      EXPECT_NEAR(r.output[c].back(), expected, 1e-9) << "channel " << c;
  }
}

TEST_F(CTrembalornBundleFunctionsTest, TheSideChainKeysTheGateAndTheCompressorAsTheUserRoutesIt) {
  expectSideChainKeys({{"io-params.in-routing", "group 1 2 3 4 0 0 0 0"},
                       {"io-params.sidechain", "group 2 3 2 3 4 5 6 7"},
                       {"io-params.sidechain-mute", "group 0 0 1 1 0 0 0 0"}});
}

TEST_F(CTrembalornBundleFunctionsTest, TheSideChainKeysTheGateAndTheCompressorAsTheHostConnectsIt) {
  expectSideChainKeys({});
}

//==== programs

// Every factory program the host selects processes as its preset does when
// it arrives as the host's state: the program list and the state chunk are
// two paths to the same settings. Each instance runs in a freshly loaded
// library, so both start from the same denormal noise.
TEST_F(CTrembalornBundleFunctionsTest, EveryFactoryProgramProcessesAsItsPreset) {
  const std::vector<std::string> programs = presetNames(factory_);
  ASSERT_EQ(programs.size(), 18u);
  {
    // The program list names the factory presets in their order.
    CVST3HostPlugin plugin;
    ASSERT_EQ(takeLines(plugin.create(module_)), "");
    void* raw = nullptr;
    ASSERT_EQ(plugin.component()->queryInterface(IUnitInfo::iid, &raw), kResultOk);
    auto* units = static_cast<IUnitInfo*>(raw);
    for (size_t k = 0; k < programs.size(); ++k) {
      String128 name = {};
      ASSERT_EQ(units->getProgramName(999, static_cast<int32>(k), name), kResultOk);
      std::string shown;
      for (int i = 0; name[i] != 0; ++i)
        shown += static_cast<char>(name[i]);
      EXPECT_EQ(shown, programs[k].substr(programs[k].find(':') + 1));
    }
    units->release();
  }
  Signal input = noise(22050);
  for (auto& channel : input)
    addSine(channel, 110.0, 0.5);
  for (size_t k = 0; k < programs.size(); ++k) {
    SCOPED_TRACE(programs[k]);
    module_.unload();
    ASSERT_EQ(takeLines(module_.load(KEL_PLUGIN_BUNDLE)), "");
    const SRun selected =
        run(settings({value(999, static_cast<f64>(k) / static_cast<f64>(programs.size() - 1))}), input);
    module_.unload();
    ASSERT_EQ(takeLines(module_.load(KEL_PLUGIN_BUNDLE)), "");
    const std::string preset = presetBlock(factory_, programs[k]);
    const SRun loaded = run(settings({}), input, nullptr, &preset);
    ASSERT_EQ(selected.latency, loaded.latency);
    for (size_t c = 0; c < 2; ++c)
      EXPECT_EQ(worstAgainst(selected.output[c], loaded.output[c], 0, 0), 0.0) << "channel " << c;
  }
}

// A state chunk whose float values are all NaN (a damaged session, a host
// that wrote garbage): every parameter takes a value that is a number, so the
// host reads none that is not, and the state the instance writes back loads
// in another instance with the same values.
TEST_F(CTrembalornBundleFunctionsTest, AStateChunkOfNaNValuesGivesTheHostNoNaNParameter) {
  // The "Default" preset with a marker in place of every value of a float
  // entry (each of one value per element), then NaN in place of the marker's
  // bytes in the uncompressed record.
  constexpr f64 kMarker = 7777.125;
  std::string block;
  bool isFloat = false;
  const std::string text = defaultPreset();
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("  param ", 0) == 0) {
      const size_t type = line.find(" float 1");
      isFloat = type != std::string::npos && (type + 8 == line.size() || line[type + 8] == ' ');
    }
    if (isFloat && line.rfind("    group", 0) == 0) {
      std::string marked = "    group";
      for (size_t k = 9; k < line.size(); ++k)
        if (line[k] != ' ' && (k == 9 || line[k - 1] == ' '))
          marked += " 7777.125";
      line = marked;
    }
    block += line + "\n";
  }
  const std::string presetText = "kind preset\n" + block;
  CPresetText preset;
  ASSERT_EQ(takeLines(preset.parse(reinterpret_cast<const u8*>(presetText.data()),
                                   static_cast<u32>(presetText.size()), CString("state"))),
            "");
  CWriteSeqBuffer record;
  ASSERT_EQ(takeLines(preset.writeRecord(record)), "");
  CByteBuffer bytes;
  record.getBytes(bytes);
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  i32 replaced = 0;
  for (u32 i = 0; i + 8 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, &kMarker, 8) == 0) {
      std::memcpy(bytes.data() + i, &nan, 8);
      ++replaced;
    }
  ASSERT_GT(replaced, 100);
  CWriteSeqBuffer file;
  ASSERT_EQ(takeLines(writeCompressedData(file, bytes, preset.getRecordId())), "");
  std::vector<u8> chunk(static_cast<size_t>(file.getSize()));
  file.copyTo(chunk.data());

  CVST3HostPlugin plugin;
  ASSERT_EQ(takeLines(plugin.create(module_)), "");
  ASSERT_EQ(takeLines(plugin.setState(chunk)), "");
  IEditController* controller = plugin.controller();
  const int32 count = controller->getParameterCount();
  std::vector<f64> loaded;
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info;
    ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
    const f64 v = plugin.getParameter(info.id);
    EXPECT_TRUE(v >= 0.0 && v <= 1.0) << "parameter " << info.id << " reads " << v;
    loaded.push_back(v);
  }
  std::vector<u8> written;
  ASSERT_EQ(takeLines(plugin.getState(written)), "");
  CVST3HostPlugin again;
  ASSERT_EQ(takeLines(again.create(module_)), "");
  ASSERT_EQ(takeLines(again.setState(written)), "");
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info;
    ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
    EXPECT_EQ(again.getParameter(info.id), loaded[static_cast<size_t>(i)]) << "parameter " << info.id;
  }
}

// The equalizer's band count changed on the main thread while the audio
// thread runs (a state the host loads, as an editor's change arrives): its
// stack builds the new levels inside a block, up to the most it can have,
// and from the first block on the audio thread takes no memory from the
// system, no lock and no system call.
class CTrembalornBundleFunctionsThreads : public CTrembalornBundleFunctionsTest {};

TEST_F(CTrembalornBundleFunctionsThreads, StackedLevelChangesWhileProcessingTakeNothing) {
  if (!test::CRealtimeCounter::isAvailable())
    GTEST_SKIP() << "counting is unavailable in sanitizer builds";
  CVST3HostPlugin plugin;
  ASSERT_EQ(takeLines(plugin.create(module_)), "");
  CVST3HostPlugin::SSetup setup;
  setup.sampleRate = kRate;
  setup.maxBlockSize = 512;
  setup.is64 = true;
  setup.offline = false;
  ASSERT_EQ(takeLines(plugin.setup(setup)), "");
  Signal input = silence(512);
  for (auto& channel : input)
    addSine(channel, 1000.0, 0.3);
  Signal output = silence(512);
  i64 at = 0;
  for (const i32 bands : {32, 1, 12, 32}) {
    SCOPED_TRACE(bands);
    const std::string count = "  param \"modTrembalorn.eq-params.band-count\" "
                              "\"audio.modMain.modTrembalorn.eq-params.band-count\" float 1\n    group " +
                              std::to_string(bands) + "\n";
    ASSERT_EQ(takeLines(plugin.setState(stateChunk(defaultPreset() + count))), "");
    test::CRealtimeCounts counts;
    std::thread([&] {
      const f64* in[2] = {input[0].data(), input[1].data()};
      f64* out[2] = {output[0].data(), output[1].data()};
      test::CRealtimeCounter::start();
      for (i32 block = 0; block < 4; ++block, at += 512)
        plugin.renderBlock(in, nullptr, out, 512, at, nullptr, 0);
      counts = test::CRealtimeCounter::stop();
    }).join();
    plugin.getLatency(); // a turn of the main loop between changes
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    for (const f64 x : output[0])
      ASSERT_TRUE(std::isfinite(x));
  }
}

// Two instances set up one after the other raise the equalizer to its most
// bands at the same time, each on an audio thread of its own, alone and at
// the highest oversampling factor: each is the first build of that layout
// in its instance, and neither reaches the system. A new pair per case.
TEST_F(CTrembalornBundleFunctionsThreads, TwoInstancesBuildingTheMostLevelsAtOnceTakeNothing) {
  if (!test::CRealtimeCounter::isAvailable())
    GTEST_SKIP() << "counting is unavailable in sanitizer builds";
  CVST3HostPlugin::SSetup setup;
  setup.sampleRate = kRate;
  setup.maxBlockSize = 512;
  setup.is64 = true;
  setup.offline = false;
  const std::string most = defaultPreset() +
                           "  param \"modTrembalorn.eq-params.band-count\" "
                           "\"audio.modMain.modTrembalorn.eq-params.band-count\" float 1\n    group 32\n";
  Signal input = silence(512);
  for (auto& channel : input)
    addSine(channel, 1000.0, 0.3);
  for (const f64 oversampling : {0.25, 1.0}) { // "Oversmp" 1X, 8X
    SCOPED_TRACE(oversampling);
    CVST3HostPlugin pair[2];
    for (CVST3HostPlugin& plugin : pair) {
      ASSERT_EQ(takeLines(plugin.create(module_)), "");
      ASSERT_EQ(takeLines(plugin.setup(setup)), "");
    }
    for (CVST3HostPlugin& plugin : pair) {
      ASSERT_EQ(takeLines(plugin.setState(stateChunk(most))), "");
      ASSERT_TRUE(plugin.setParameter(1, oversampling));
    }
    Signal outputs[2] = {silence(512), silence(512)};
    test::CRealtimeCounts counts[2];
    std::latch start(2);
    const auto run = [&](i32 k) {
      const f64* in[2] = {input[0].data(), input[1].data()};
      f64* out[2] = {outputs[k][0].data(), outputs[k][1].data()};
      start.arrive_and_wait();
      test::CRealtimeCounter::start();
      for (i32 block = 0; block < 4; ++block)
        pair[k].renderBlock(in, nullptr, out, 512, block * 512, nullptr, 0);
      counts[k] = test::CRealtimeCounter::stop();
    };
    std::thread other(run, 1);
    std::thread(run, 0).join();
    other.join();
    for (i32 k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(counts[k].allocations, 0u) << counts[k].firstCalls;
      EXPECT_EQ(counts[k].frees, 0u) << counts[k].firstCalls;
      EXPECT_EQ(counts[k].mutexLocks, 0u) << counts[k].firstCalls;
      EXPECT_EQ(counts[k].systemCalls, 0u) << counts[k].firstCalls;
      for (const f64 x : outputs[k][0])
        ASSERT_TRUE(std::isfinite(x));
    }
  }
}

} // namespace
} // namespace kel
