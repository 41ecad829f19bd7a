#include "Audio/Graph/CAudioEnv.h"
#include "../Params/CAudioParamCollectorTestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kel
