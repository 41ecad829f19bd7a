// Steady blocks through a chain of every dynamics, shaping and delay module,
// with a parameter change prepared in place, take no system memory, lock or
// system call.

#include "Audio/Processes/CModAlphaComp.h"
#include "CModuleTestSupport.h"
#include "Support/CRealtimeCounter.h"

#include <cmath>

namespace kel {
namespace {

using moduletest::CSlotDecl;

using CModRealtimeTest = moduletest::CModuleTest;

TEST_F(CModRealtimeTest, SteadyBlocksThroughTheModulesTakeNothingFromTheSystem) {
  CAudioProcessBase* gain = make("audio:modGain", {{0, "gain", 2.0}}, {}, "gain");
  CAudioProcessBase* rms = make("audio:modRMS", {{0, "freq", 7000.0}, {1, "type", 1.0}}, {}, "rms");
  CAudioProcessBase* leveler =
      make("audio:modLeveler", {{2, "linking", 0.85}}, {{"is-terminal-whole", "true"}}, "leveler");
  CAudioProcessBase* comp = make("audio:modAlphaComp", {{0, "threshold", -12.0}, {1, "ratio", 0.5}}, {}, "comp");
  CAudioProcessBase* env = make("audio:modAlphaEnv", {{4, "inverse", 1.0}}, {}, "env");
  CAudioProcessBase* mult = make("audio:modMult", {}, {}, "mult");
  CAudioProcessBase* sat = make("audio:modSarpex", {}, {}, "sat");
  CAudioProcessBase* clip = make("audio:modClip", {}, {{"clip-level", "0.98"}}, "clip");
  CAudioProcessBase* delay = make("audio:modDelay", {{1, "samples", 300.0}}, {}, "delay");
  // The source runs at 48000 Hz, so the entry 742 applies, which the last check of the test
  // expects at the sink.
  CAudioProcessBase* uniformer =
      make("audio:modLatencyUniformer", {}, {{"latencies", "44100=723;48000=742"}}, "uniformer");
  for (CAudioProcessBase* p : {gain, rms, leveler, comp, env, mult, sat, clip, delay, uniformer})
    t_.driver.adopt(p);
  auto* sink = t_.driver.add(new graphtest::CTestPassThrough, "sink");
  t_.driver.feed(gain, 2, 48000.0, [](u32 code, u64 t) { return 0.5 * std::sin(0.01 * t + code); });
  gain->addOutputLink(rms, 0, 0);
  // The gain feeds the multiplier twice: directly on port 0, and as an envelope through rms,
  // leveler, comp and env on port 1.
  gain->addOutputLink(mult, 0, 0);
  rms->addOutputLink(leveler, 0, 0);
  leveler->addOutputLink(comp, 0, 0);
  comp->addOutputLink(env, 0, 0);
  env->addOutputLink(mult, 1, 0);
  mult->addOutputLink(sat, 0, 0);
  sat->addOutputLink(clip, 0, 0);
  clip->addOutputLink(delay, 0, 0);
  delay->addOutputLink(uniformer, 0, 0);
  uniformer->addOutputLink(sink, 0, 0);
  // These blocks come before the counting, so whatever the modules set up at the start is not
  // charged to the steady state.
  t_.driver.runBlocks(512, 8);
  set("threshold", -20.0);
  // A first threshold change runs through uncounted. The second is set before start() but taken up
  // by the first counted block, so what is measured is the audio side of a change.
  t_.driver.runBlocks(512, 2);
  set("threshold", -12.0);

  test::CRealtimeCounter::start();
  t_.driver.runBlock(512);
  t_.driver.runBlocks(512, 20);
  const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
  // Where the counter is not available the counts say nothing and are skipped; the checks after
  // this block still run.
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
  }
  // Shows that the change really took effect within the counted blocks, without which the zero
  // counts would say little.
  EXPECT_EQ(module<CModAlphaCompModule>(comp).getCurve().threshold, -12.0);
  EXPECT_EQ(sink->getOutputLayoutCount(), 2u);
  EXPECT_EQ(sink->getOutputLayout()[0].latency, 742u);
}

} // namespace
} // namespace kel
