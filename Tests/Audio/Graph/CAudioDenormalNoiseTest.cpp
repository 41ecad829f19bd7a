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

// Each step gives four values; a call that ends inside a step keeps the
// rest for the next one, so every way of cutting the stream gives one sequence.
TEST(CAudioDenormalNoise, AnyCutOfTheStreamContinuesOneSequence) {
  const CDenormalNoiseState start{12345, 6789, 42};
  std::vector<f64> whole(16);
  CDenormalNoiseState s = start;
  fillDenormalNoise(s, whole.data(), 16);
  const std::vector<u32> cuts[] = {{4, 8, 4}, {3, 4, 9}, {1, 1, 2, 5, 7}, {0, 5, 0, 11}, {2, 2, 2, 2, 2, 2, 2, 2}};
  for (const std::vector<u32>& blocks : cuts) {
    CDenormalNoiseState t = start;
    std::vector<f64> got;
    for (u32 n : blocks) {
      std::vector<f64> block(n, 1.0);
      // The three forms draw from the same stream.
      if (got.size() % 3 == 0)
        fillDenormalNoise(t, block.data(), n);
      else if (got.size() % 3 == 1)
        addDenormalNoise(t, std::vector<f64>(n, 0.0).data(), block.data(), n);
      else
        addDenormalNoiseFloat(t, std::vector<f32>(n, 0.0f).data(), block.data(), n);
      got.insert(got.end(), block.begin(), block.end());
    }
    EXPECT_EQ(got, whole);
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
