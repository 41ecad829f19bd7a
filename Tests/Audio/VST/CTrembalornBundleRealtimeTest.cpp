// The product's bundle on the paths a host's audio thread takes besides the
// steady block: processing switched off while the editor reads the meters,
// every parameter automated at once so that the graph's smooth swaps pile up,
// and automation processed on the thread that loaded the plug-in, as an
// offline host does. Each is counted on the thread the host calls from: no
// system allocation, no mutex, no system call.

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"

#include "Support/CRealtimeCounter.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using bundletest::CTrembalornBundleTest;
using bundletest::drums;
using bundletest::takeLines;

void expectNothingCountedOn(const test::CRealtimeCounts& counts, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
}

void addCounts(test::CRealtimeCounts& sum, const test::CRealtimeCounts& one) {
  sum.allocations += one.allocations;
  sum.frees += one.frees;
  sum.mutexLocks += one.mutexLocks;
  sum.systemCalls += one.systemCalls;
  if (sum.firstCalls.empty())
    sum.firstCalls = one.firstCalls;
}

// An instance set up for blocks of kBlock samples of the demo drums; blocks
// run on whichever thread calls render.
class CTrembalornBundleRealtimeFixture : public CTrembalornBundleTest {
protected:
  static constexpr i32 kBlock = 512;

  void makeInstance(bool offline) {
    ASSERT_EQ(takeLines(plugin_.create(module_)), "");
    CVST3HostPlugin::SSetup setup;
    setup.maxBlockSize = kBlock;
    setup.is64 = true;
    setup.offline = offline;
    ASSERT_EQ(takeLines(plugin_.setup(setup)), "");
    input_ = drums(kBlock, setup.sampleRate);
    output_.assign(2, std::vector<f64>(kBlock));
  }

  void render(const std::vector<SHostAutomationPoint>& points) {
    const f64* in[2] = {input_[0].data(), input_[1].data()};
    f64* out[2] = {output_[0].data(), output_[1].data()};
    ASSERT_TRUE(plugin_.renderBlock(in, nullptr, out, kBlock, at_, points.data(), static_cast<i32>(points.size())));
    at_ += kBlock;
  }

  // render, with what it did on this thread added to counts.
  void renderCounted(const std::vector<SHostAutomationPoint>& points, test::CRealtimeCounts& counts) {
    test::CRealtimeCounter::start();
    render(points);
    addCounts(counts, test::CRealtimeCounter::stop());
  }

  // One block's points: each of ids at a random offset with a random value.
  std::vector<SHostAutomationPoint> randomPoints(const std::vector<u32>& ids, std::mt19937& random) const {
    std::uniform_int_distribution<i64> offset(0, kBlock - 1);
    std::uniform_real_distribution<f64> value(0.0, 1.0);
    std::vector<SHostAutomationPoint> points;
    for (const u32 id : ids)
      points.push_back({id, at_ + offset(random), value(random)});
    return points;
  }

  // A slow sweep of ids, each point at its own offset: what a host plays
  // from drawn automation lanes.
  std::vector<SHostAutomationPoint> sweepPoints(const std::vector<u32>& ids, i32 block) const {
    std::vector<SHostAutomationPoint> points;
    for (size_t k = 0; k < ids.size(); ++k)
      for (i32 i = 0; i < 4; ++i)
        points.push_back({ids[k], at_ + i * (kBlock / 4) + static_cast<i64>(k) * 7,
                          0.5 + 0.4 * std::sin(0.05 * (block * 4 + i) + static_cast<f64>(k))});
    return points;
  }

  bool outputIsFinite() const {
    for (const auto& channel : output_)
      for (const f64 x : channel)
        if (!std::isfinite(x))
          return false;
    return true;
  }

  CVST3HostPlugin plugin_;
  std::vector<std::vector<f64>> input_;
  std::vector<std::vector<f64>> output_;
  i64 at_ = 0;
};

// Every exposed parameter (the program list, the last, aside).
std::vector<u32> exposedIds(CVST3HostPlugin& plugin) {
  std::vector<u32> ids;
  const int32 count = plugin.controller()->getParameterCount() - 1;
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info;
    if (plugin.controller()->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kCanAutomate) != 0)
      ids.push_back(info.id);
  }
  return ids;
}

// The band 1 compressor's threshold, ratio, attack and release.
const std::vector<u32> kFourParameters = {12, 13, 14, 15};

// Blocks processed on threads of their own, as a live host's audio thread.
class CTrembalornBundleRealtimeThreads : public CTrembalornBundleRealtimeFixture {
protected:
  void SetUp() override {
    CTrembalornBundleRealtimeFixture::SetUp();
    if (!test::CRealtimeCounter::isAvailable())
      GTEST_SKIP() << "counting is unavailable in sanitizer builds";
    makeInstance(false);
  }
};

// Every automatable parameter moves at a random sample of every block, so
// smooth changes come many times faster than their crossfades end: each
// swap waits with its successor for the running fade, and a newer change
// replaces the successor. Counted from the first block, with the main loop
// turning between blocks as a host's main thread does.
TEST_F(CTrembalornBundleRealtimeThreads, EveryParameterAtRandomOffsetsInEveryBlockTakesNothing) {
  const std::vector<u32> ids = exposedIds(plugin_);
  ASSERT_EQ(ids.size(), 72u);
  std::mt19937 random(20261216);
  test::CRealtimeCounts counts;
  for (i32 block = 0; block < 200; ++block) {
    const std::vector<SHostAutomationPoint> points = randomPoints(ids, random);
    std::thread([&] { renderCounted(points, counts); }).join();
    plugin_.getLatency();
  }
  expectNothingCountedOn(counts, "automated blocks");
  EXPECT_TRUE(outputIsFinite());
}

// Four parameters swept in every block, on the audio thread: the values'
// listeners hear them on the main thread.
TEST_F(CTrembalornBundleRealtimeThreads, AutomationOnTheAudioThreadTakesNothing) {
  test::CRealtimeCounts counts;
  for (i32 block = 0; block < 100; ++block) {
    std::thread([&] {
      renderCounted(sweepPoints(kFourParameters, block), counts);
    }).join();
    plugin_.getLatency();
  }
  expectNothingCountedOn(counts, "automated blocks");
  EXPECT_NEAR(plugin_.getParameter(kFourParameters[0]), 0.5 + 0.4 * std::sin(0.05 * 399), 1e-6);
}

// An offline host processes on the thread that loaded the plug-in, the main
// thread the plug-in found: the same automation takes nothing there either,
// though that thread's main loop turns only between the host's calls.
class CTrembalornBundleLoadingThreadTest : public CTrembalornBundleRealtimeFixture {};

TEST_F(CTrembalornBundleLoadingThreadTest, AutomationProcessedOnTheLoadingThreadTakesNothing) {
  if (!test::CRealtimeCounter::isAvailable())
    GTEST_SKIP() << "counting is unavailable in sanitizer builds";
  makeInstance(true);
  test::CRealtimeCounts counts;
  for (i32 block = 0; block < 100; ++block) {
    renderCounted(sweepPoints(kFourParameters, block), counts);
    if (block % 10 == 9)
      plugin_.getLatency();
  }
  expectNothingCountedOn(counts, "automated blocks");
  plugin_.getLatency();
  EXPECT_NEAR(plugin_.getParameter(kFourParameters[0]), 0.5 + 0.4 * std::sin(0.05 * 399), 1e-6);
}

// A host that switches processing off and on again on its audio thread, as
// some do, while the editor's meters keep reading what the blocks posted.
// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleStopThreads : public CBundleEditorTest {};

// Sanitizer builds count nothing, and run it for the threads alone.
TEST_F(CTrembalornBundleStopThreads, ProcessingSwitchedOffAndOnAgainByTheAudioThreadWhileTheEditorReadsTakesNothing) {
  if (!openEditor(liveSetup(), kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  i64 position = 0;
  // The meters listen: the blocks queue records for the editor.
  play(plugin, editor, 0.5, 300, position);
  test::CRealtimeCounts counts;
  test::CRealtimeCounts restarts;
  for (i32 round = 0; round < 5; ++round) {
    std::atomic<bool> stopped{false};
    std::thread audio([&] {
      constexpr i32 kBlock = 480;
      std::vector<f64> in(kBlock), outLeft(kBlock), outRight(kBlock);
      for (i32 i = 0; i < kBlock; ++i)
        in[static_cast<size_t>(i)] = 0.5 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 48000.0);
      const f64* inputs[] = {in.data(), in.data()};
      f64* outputs[] = {outLeft.data(), outRight.data()};
      for (i32 block = 0; block < 40; ++block) {
        plugin.renderBlock(inputs, nullptr, outputs, kBlock, position, nullptr, 0);
        position += kBlock;
      }
      test::CRealtimeCounter::start();
      const tresult off = plugin.processor()->setProcessing(false);
      addCounts(counts, test::CRealtimeCounter::stop());
      test::CRealtimeCounter::start();
      const tresult on = plugin.processor()->setProcessing(true);
      addCounts(restarts, test::CRealtimeCounter::stop());
      EXPECT_EQ(off, kResultOk);
      EXPECT_EQ(on, kResultOk);
      stopped.store(true);
    });
    // The editor reads the meters' records meanwhile.
    while (!stopped.load())
      editor.frame.runFor(5);
    audio.join();
  }
  expectNothingCountedOn(counts, "setProcessing(false)");
  expectNothingCountedOn(restarts, "setProcessing(true)");
}

} // namespace
} // namespace kel
