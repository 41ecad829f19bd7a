// The product's bundle on the paths a host's audio thread takes besides the
// steady block: processing switched off while the editor reads the meters.
// Counted on the thread the host calls from: no system allocation, no
// mutex, no system call.

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"

#include "Support/CRealtimeCounter.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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

// A host that switches processing off on its audio thread, as some do,
// while the editor's meters keep reading what the blocks posted.
// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleStopThreads : public CBundleEditorTest {};

TEST_F(CTrembalornBundleStopThreads, ProcessingSwitchedOffOnTheAudioThreadWhileTheEditorReadsTakesNothing) {
  if (!test::CRealtimeCounter::isAvailable())
    GTEST_SKIP() << "counting is unavailable in sanitizer builds";
  if (!openEditor(liveSetup(), kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  i64 position = 0;
  // The meters listen: the blocks queue records for the editor.
  play(plugin, editor, 0.5, 300, position);
  test::CRealtimeCounts counts;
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
      const tresult result = plugin.processor()->setProcessing(false);
      addCounts(counts, test::CRealtimeCounter::stop());
      EXPECT_EQ(result, kResultOk);
      stopped.store(true);
    });
    // The editor reads the meters' records meanwhile.
    while (!stopped.load())
      editor.frame.runFor(5);
    audio.join();
    editor.frame.runFor(20);
    ASSERT_EQ(plugin.processor()->setProcessing(true), kResultOk);
  }
  expectNothingCountedOn(counts, "setProcessing(false)");
}

} // namespace
} // namespace kel
