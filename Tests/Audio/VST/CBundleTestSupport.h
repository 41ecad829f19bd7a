#pragma once
// Test support for the bundle tests: a VST3 bundle loaded the way a host
// loads it, through the offline host's loader, and effect instances made from
// it and driven through the VST3 interfaces alone.
//
//   class CFooTest : public bundletest::CBundleTest {
//   protected:
//     CFooTest() : CBundleTest(KEL_TEST_GAIN_BUNDLE) {}
//   };
//   TEST_F(CFooTest, Bar) {
//     CVST3HostPlugin plugin;
//     make(plugin, bundletest::setupOf(48000.0, 512, true));
//     ...
//   }
//
// CTrembalornBundleTest is the same over the product's bundle, with instances
// that process 64-bit samples so that comparisons are not limited by the
// rounding of the host's samples to 32 bits.
//
// Each test loads the bundle anew (SetUp) and unloads it when the fixture
// goes, so every test runs the library's whole start-up and tear-down; the
// instances a test makes must be gone by then (declare them inside the test).

#include "CDemoSignal.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Support/CAudioParamDeclTestSupport.h"

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <dirent.h>

namespace kel::bundletest {

using decltest::takeLines;

using CSignal = std::vector<std::vector<f64>>;

// The host parameter of band 1's compressor threshold (-72 to 0 dB).
constexpr u32 kThreshold = 12;

// A processing set-up with the offline host's defaults for the rest.
inline CVST3HostPlugin::SSetup setupOf(f64 sampleRate, i32 maxBlockSize, bool is64) {
  CVST3HostPlugin::SSetup setup;
  setup.sampleRate = sampleRate;
  setup.maxBlockSize = maxBlockSize;
  setup.is64 = is64;
  return setup;
}

class CBundleTest : public ::testing::Test {
protected:
  explicit CBundleTest(const char* bundlePath) : bundlePath_(bundlePath) {}

  void SetUp() override { ASSERT_EQ(takeLines(module_.load(bundlePath_)), ""); }

  // An initialised instance of the bundle's effect, not yet set up for
  // processing: host edits made now reach it before processing starts.
  void create(CVST3HostPlugin& plugin) { ASSERT_EQ(takeLines(plugin.create(module_)), ""); }
  // Bus arrangements, processing set-up, activation and processing on.
  static void setUp(CVST3HostPlugin& plugin, const CVST3HostPlugin::SSetup& setup) {
    ASSERT_EQ(takeLines(plugin.setup(setup)), "");
  }
  // Both.
  void make(CVST3HostPlugin& plugin, const CVST3HostPlugin::SSetup& setup) {
    create(plugin);
    if (!HasFatalFailure())
      setUp(plugin, setup);
  }

  CVST3HostModule module_;

private:
  const char* bundlePath_;
};

class CTrembalornBundleTest : public CBundleTest {
protected:
  CTrembalornBundleTest() : CBundleTest(KEL_PLUGIN_BUNDLE) {}

  using CBundleTest::make;
  void make(CVST3HostPlugin& plugin, f64 sampleRate = 44100.0, i32 maxBlockSize = 4096) {
    make(plugin, setupOf(sampleRate, maxBlockSize, true));
  }
};

//==== signals

// The offline host's demo drum pattern, length samples long.
inline CSignal drums(size_t length, f64 sampleRate) {
  CSignal signal;
  makeDemoDrums(sampleRate, static_cast<f64>(length + 1) / sampleRate, signal);
  for (auto& channel : signal)
    channel.resize(length);
  return signal;
}

// channels channels of length samples of one constant value.
inline CSignal constant(size_t channels, size_t length, f64 value) {
  return CSignal(channels, std::vector<f64>(length, value));
}

// The largest magnitude of samples from to to (exclusive) over every channel.
inline f64 peakOf(const CSignal& signal, size_t from, size_t to) {
  f64 peak = 0.0;
  for (const auto& channel : signal)
    for (size_t i = from; i < to && i < channel.size(); ++i)
      peak = std::max(peak, std::fabs(channel[i]));
  return peak;
}

// The largest difference between two signals from sample from on, over the
// channels and samples both have.
inline f64 maxDifference(const CSignal& a, const CSignal& b, size_t from = 0) {
  f64 worst = 0.0;
  for (size_t c = 0; c < std::min(a.size(), b.size()); ++c)
    for (size_t i = from; i < std::min(a[c].size(), b[c].size()); ++i)
      worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
  return worst;
}

// The process's open file descriptors, for tests that check an editor leaves
// none behind.
inline size_t openDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr)
      ++count;
    closedir(dir);
  }
  return count;
}

} // namespace kel::bundletest
