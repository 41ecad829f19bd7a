#include "Audio/Graph/CAudioDenormalNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace kel {
namespace {

TEST(CAudioDenormalNoise, ValuesAreTinyNormalNumbersAroundZero) {
  CDenormalNoiseState state = makeDenormalNoiseState();
  std::vector<f64> out(4096);
  fillDenormalNoise(state, out.data(), static_cast<u32>(out.size()));
  f64 sum = 0.0;
  std::set<f64> distinct;
  for (f64 v : out) {
    ASSERT_GE(v, -std::ldexp(1.0, -42));
    ASSERT_LT(v, std::ldexp(1.0, -42));
    ASSERT_TRUE(v == 0.0 || std::isnormal(v));
    sum += v;
    distinct.insert(v);
  }
  EXPECT_LT(std::fabs(sum / out.size()), 1e-14);
  EXPECT_GT(distinct.size(), 3000u);
}

// Whole steps give four values each; a remainder takes one more step and
// keeps only its first parts, so whole-step blocks continue one sequence.
TEST(CAudioDenormalNoise, BlocksOfWholeStepsContinueOneSequenceAndRemaindersDropParts) {
  const CDenormalNoiseState start{12345, 6789, 42};
  std::vector<f64> whole(16);
  CDenormalNoiseState s = start;
  fillDenormalNoise(s, whole.data(), 16);
  struct Case {
    std::vector<u32> blocks;
    std::vector<u32> expectedIndex; // index into whole of each value produced
  };
  const Case cases[] = {
      {{4, 8, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {{3, 4}, {0, 1, 2, 4, 5, 6, 7}},
      {{1, 1, 2}, {0, 4, 8, 9}},
      {{0, 5}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    CDenormalNoiseState t = start;
    std::vector<f64> got;
    for (u32 n : c.blocks) {
      std::vector<f64> block(n);
      fillDenormalNoise(t, block.data(), n);
      got.insert(got.end(), block.begin(), block.end());
    }
    ASSERT_EQ(got.size(), c.expectedIndex.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], whole[c.expectedIndex[i]]) << i;
  }
}

TEST(CAudioDenormalNoise, EverySeedingGetsItsOwnSequence) {
  const u64 first = nextNoiseSeed();
  EXPECT_EQ(nextNoiseSeed(), first + 1);
  CDenormalNoiseState x = makeDenormalNoiseState();
  CDenormalNoiseState y = makeDenormalNoiseState();
  f64 a[4];
  f64 b[4];
  fillDenormalNoise(x, a, 4);
  fillDenormalNoise(y, b, 4);
  EXPECT_NE(a[0], b[0]);
}

} // namespace
} // namespace kel
