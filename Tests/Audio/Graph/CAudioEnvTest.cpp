#include "Audio/Graph/CAudioEnv.h"
#include "Support/CAudioParamCollectorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kel {
namespace {

// The record as its creator makes it, before the host sets up processing.
TEST(CAudioEnv, ACreatedEnvironmentHoldsTheDefaultsOfAStoppedHost) {
  collectortest::CTestInstance instance;
  CAudioEnv& env = instance.env();
  CSpinLockGuard guard(env.getLock());
  EXPECT_FALSE(env.isProcessing());
  EXPECT_EQ(env.getSampleRate(), 44100.0);
  EXPECT_EQ(env.getGraphLatency(), 0u);
  EXPECT_EQ(env.getAudioTimeSeconds(), 0.0);
  EXPECT_EQ(env.getUpdateTimeSeconds(), 0.0);
  EXPECT_EQ(env.getLatchedDisplayRate(), 30.0);
  EXPECT_EQ(env.getRequestedDisplayRate(), 30.0);
}

// The host asks for the latency on its own thread while the audio thread sets
// it from the graph: a reader sees only values the writer stored (the
// ThreadSanitizer run is what sees a race here).
TEST(CAudioEnvThreads, TheGraphLatencyIsReadWhileTheAudioThreadSetsIt) {
  collectortest::CTestInstance instance;
  CAudioEnv& env = instance.env();
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (u32 k = 1; k <= 20000; ++k)
      env.setGraphLatency(k % 2 == 0 ? 64u : 4096u);
    done.store(true, std::memory_order_release);
  });
  bool onlyStored = true;
  while (!done.load(std::memory_order_acquire)) {
    const u32 latency = env.getGraphLatency();
    onlyStored = onlyStored && (latency == 0u || latency == 64u || latency == 4096u);
  }
  audio.join();
  EXPECT_TRUE(onlyStored);
  EXPECT_EQ(env.getGraphLatency(), 64u);
}

} // namespace
} // namespace kel
