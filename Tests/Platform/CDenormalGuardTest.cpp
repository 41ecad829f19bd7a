#include "Platform/CDenormalGuard.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <xmmintrin.h>

namespace kel {
namespace {

// volatile keeps the compiler from folding the arithmetic at compile time, so
// it runs under whatever MXCSR holds at that moment.
volatile float smallestNormal = FLT_MIN;
volatile float one = 1.0f;

TEST(CDenormalGuard, FlushesDenormalsOnlyInsideItsScope) {
  const float denormal = smallestNormal / 4.0f;
  ASSERT_NE(denormal, 0.0f) << "the test needs denormals enabled outside the guard";
  volatile float input = denormal;
  const unsigned int before = _mm_getcsr();
  {
    CDenormalGuard guard;
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    EXPECT_EQ(smallestNormal / 4.0f, 0.0f);  // result flushed (FTZ)
    EXPECT_EQ(input * one, 0.0f);            // denormal operand read as zero (DAZ)
  }
  EXPECT_EQ(_mm_getcsr(), before);
  EXPECT_EQ(input * one, denormal);
}

TEST(CDenormalGuard, RestoresTheRegisterAsItWas) {
  const unsigned int original = _mm_getcsr();
  // A caller that already flushes, with a rounding mode of its own: both survive.
  const unsigned int callerState = (original | 0x8000u | _MM_ROUND_TOWARD_ZERO) & ~0x0040u;
  _mm_setcsr(callerState);
  {
    CDenormalGuard guard;
    EXPECT_EQ(_mm_getcsr(), callerState | 0x8040u);
  }
  const unsigned int after = _mm_getcsr();
  _mm_setcsr(original);
  EXPECT_EQ(after, callerState);
}

} // namespace
} // namespace kel
