#include "Audio/Graph/CAudioDenormalNoise.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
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

// The generator as the header states it, one value at a time.
struct CReferenceNoise {
  u64 a, b, c;
  u64 word = 0;
  u32 left = 0;
  f64 next() {
    if (left == 0) {
      const u64 m = (2 * b + 1) * a;
      const u64 r = (m << 32) | (m >> 32);
      c += 0xAAAAAAAAAAAAAAAAull + r;
      b += 0x5555555555555555ull + m;
      word = r ^ b;
      a = m ^ c;
      left = 4;
    }
    const u32 k = 4 - left--;
    return static_cast<f64>((word >> (16 * k)) & 0xFFFFu) * std::ldexp(1.0, -57) - std::ldexp(1.0, -42);
  }
};

// The bound as the bounded form states it, as a plain select.
f64 referenceBound(f64 x, f64 bound) {
  if (std::isnan(x) || std::isinf(x))
    return 0.0;
  if (x < -bound)
    return -bound;
  if (x > bound)
    return bound;
  return x;
}

// Inputs that test the bound: non-numbers, infinities, values beyond it and
// on it from both sides, zeros of both signs, among ordinary samples.
f64 boundCase(u32 at, f64 bound) {
  switch (at % 13) {
  case 1:
    return std::numeric_limits<f64>::quiet_NaN();
  case 3:
    return std::numeric_limits<f64>::infinity();
  case 4:
    return -std::numeric_limits<f64>::infinity();
  case 6:
    return 3.0 * bound;
  case 7:
    return -bound;
  case 9:
    return bound;
  case 10:
    return -0.0;
  case 11:
    return -5.0 * bound;
  default:
    return std::sin(0.01 * at);
  }
}

// Calls of every length that matters (whole steps, parts of one, a step's
// remainder carried over, a host block and one past it), in two orders so
// that each length also starts inside a step: each form adds the reference's
// values to its input bit for bit, the in-place one too, and the bounded
// form then bounds the sums as the plain select does.
TEST(CAudioDenormalNoise, EveryCallLengthAddsTheReferenceSequence) {
  const std::vector<u32> lengths = {1, 2, 3, 4, 7, 8, 63, 64, 65, 512};
  const std::vector<u32> reversed(lengths.rbegin(), lengths.rend());
  constexpr f64 kBound = 0.75;
  for (const std::vector<u32>* order : {&lengths, &reversed}) {
    for (int form = 0; form < 6; ++form) {
      SCOPED_TRACE(form);
      CDenormalNoiseState state{987654321, 13, 7};
      CReferenceNoise reference{987654321, 13, 7};
      u32 at = 0;
      for (u32 n : *order) {
        SCOPED_TRACE(n);
        std::vector<f64> in(n);
        std::vector<f32> inFloat(n);
        for (u32 i = 0; i < n; ++i) {
          inFloat[i] = static_cast<f32>(std::sin(0.01 * (at + i)));
          in[i] = form == 0 ? 0.0 : form >= 4 ? boundCase(at + i, kBound) : static_cast<f64>(inFloat[i]);
        }
        std::vector<f64> expected(n);
        for (u32 i = 0; i < n; ++i) {
          expected[i] = in[i] + reference.next();
          if (form >= 4)
            expected[i] = referenceBound(expected[i], kBound);
        }
        std::vector<f64> out(n, 5.0);
        if (form == 0) {
          fillDenormalNoise(state, out.data(), n);
        } else if (form == 1) {
          addDenormalNoise(state, in.data(), out.data(), n);
        } else if (form == 2) {
          out = in;
          addDenormalNoise(state, out.data(), out.data(), n);
        } else if (form == 3) {
          addDenormalNoiseFloat(state, inFloat.data(), out.data(), n);
        } else if (form == 4) {
          addDenormalNoiseBounded(state, in.data(), out.data(), n, kBound);
        } else {
          out = in;
          addDenormalNoiseBounded(state, out.data(), out.data(), n, kBound);
        }
        // Bit for bit, the sign of a zero included.
        ASSERT_EQ(out.size(), expected.size());
        for (u32 i = 0; i < n; ++i)
          ASSERT_EQ(std::bit_cast<u64>(out[i]), std::bit_cast<u64>(expected[i])) << "at " << at + i;
        at += n;
      }
    }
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
