#include "Audio/Processes/CCatmullRomResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kel {
namespace {

constexpr f64 kGuard = -12345.0; // marks memory the resampler must not touch
constexpr i32 kGuardCount = 8;

struct CPoints {
  std::vector<f64> xs;
  std::vector<f64> ys;
  i32 count() const { return static_cast<i32>(xs.size()); }
};

// Resamples into a buffer of width doubles followed by guard values, checks
// the guards and returns the outputs (width of them, so callers see the scratch too).
std::vector<f64> run(const CCatmullRomResampler& resampler, const CPoints& points, i32 width, i32 step,
                     f64 fill) {
  std::vector<f64> out(static_cast<std::size_t>(std::max(width, 0) + kGuardCount), kGuard);
  resampler.resample(points.xs.data(), points.ys.data(), points.count(), out.data(), width, step, fill);
  for (i32 i = 0; i < kGuardCount; ++i)
    EXPECT_EQ(out[static_cast<std::size_t>(std::max(width, 0) + i)], kGuard)
        << "guard " << i << " overwritten";
  out.resize(static_cast<std::size_t>(std::max(width, 0)));
  return out;
}

std::vector<f64> outputsOf(const std::vector<f64>& samples, i32 width, i32 step) {
  std::vector<f64> head(samples.begin(), samples.begin() + catmullRomOutputCount(width, step));
  return head;
}

// The textbook Catmull-Rom basis in matrix form, 0.5 * [1 t t^2 t^3] * M.
f64 catmullRomTextbook(f64 t, f64 p0, f64 p1, f64 p2, f64 p3) {
  return 0.5 * ((2.0 * p1) + (-p0 + p2) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
                (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * t * t * t);
}

//==== weights

TEST(CCatmullRomResamplerTest, WeightRowsFollowTheBasisAndEndOnTheEndPoint) {
  for (CCatmullRomShape shape : {CCatmullRomShape::kCubic, CCatmullRomShape::kLinear}) {
    for (i32 resolution : {1, 2, 3, 7, 60}) {
      SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)) + ", resolution " +
                   std::to_string(resolution));
      CCatmullRomResampler resampler;
      resampler.init(resolution, shape, 0.5);
      ASSERT_NE(resampler.getWeights(), nullptr);
      EXPECT_EQ(resampler.getResolution(), resolution);
      EXPECT_EQ(resampler.getDensity(), 0.5);
      for (i32 k = 1; k <= resolution; ++k) {
        const f64 t = static_cast<f64>(k) / resolution;
        const f64* row = resampler.getWeights() + (k - 1) * 4;
        // Each weight is the curve through a unit at one control point.
        const bool cubic = shape == CCatmullRomShape::kCubic;
        EXPECT_NEAR(row[0], cubic ? catmullRomTextbook(t, 1, 0, 0, 0) : 0.0, 1e-15);
        EXPECT_NEAR(row[1], cubic ? catmullRomTextbook(t, 0, 1, 0, 0) : 1.0 - t, 1e-15);
        EXPECT_NEAR(row[2], cubic ? catmullRomTextbook(t, 0, 0, 1, 0) : t, 1e-15);
        EXPECT_NEAR(row[3], cubic ? catmullRomTextbook(t, 0, 0, 0, 1) : 0.0, 1e-15);
      }
      const f64* last = resampler.getWeights() + (resolution - 1) * 4;
      EXPECT_EQ(last[0], 0.0);
      EXPECT_EQ(last[1], 0.0);
      EXPECT_EQ(last[2], 1.0);
      EXPECT_EQ(last[3], 0.0);
    }
  }
}

TEST(CCatmullRomResamplerTest, InitAgainReplacesTheTable) {
  CCatmullRomResampler resampler;
  EXPECT_EQ(resampler.getWeights(), nullptr);
  resampler.init(2, CCatmullRomShape::kCubic, 1.0);
  EXPECT_DOUBLE_EQ(resampler.getWeights()[0], -0.0625); // t = 0.5: (-1, 9, 9, -1) / 16
  resampler.init(4, CCatmullRomShape::kLinear, 2.0);
  EXPECT_EQ(resampler.getResolution(), 4);
  EXPECT_EQ(resampler.getDensity(), 2.0);
  EXPECT_EQ(resampler.getWeights()[1], 0.75);
  resampler.init(0, CCatmullRomShape::kCubic, 1.0);
  EXPECT_EQ(resampler.getWeights(), nullptr);
}

//==== sampling

TEST(CCatmullRomResamplerTest, FewControlPointsGiveConstantCurves) {
  struct Case {
    const char* name;
    CPoints points;
    f64 expected;
  };
  const Case cases[] = {
      {"no control point", {{}, {}}, 0.0},
      {"one point inside", {{0.5}, {3.25}}, 3.25},
      {"one point left of the range", {{-3.0}, {-7.5}}, -7.5},
      {"one point right of the range", {{9.0}, {1e6}}, 1e6},
  };
  CCatmullRomResampler resampler;
  resampler.init(60, CCatmullRomShape::kCubic, 0.5);
  for (const Case& c : cases) {
    for (i32 width : {1, 2, 9, 60}) {
      for (i32 step : {1, 2, 4}) {
        SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width) + ", step " +
                     std::to_string(step));
        const std::vector<f64> out = run(resampler, c.points, width, step, 99.0);
        const i32 outputs = (width - 1) / step + 1;
        for (i32 k = 0; k < outputs; ++k)
          EXPECT_EQ(out[static_cast<std::size_t>(k)], c.expected) << "output " << k;
      }
    }
  }
}

TEST(CCatmullRomResamplerTest, ADiagonalIsWrittenEverywhere) {
  // Repeated end points keep the cubic on the line through (0, 0) and (1, 1).
  CCatmullRomResampler resampler;
  resampler.init(60, CCatmullRomShape::kCubic, 0.5);
  const std::vector<f64> out = run(resampler, {{0.0, 1.0}, {0.0, 1.0}}, 5, 1, -999.0);
  for (i32 p = 0; p < 5; ++p)
    EXPECT_NEAR(out[static_cast<std::size_t>(p)], p / 4.0, 1e-12) << "position " << p;
}

TEST(CCatmullRomResamplerTest, PositionsLeftOfTheFirstPointKeepTheFill) {
  // The curve runs along y = 4x from x = 0.5. Where several evaluated points
  // round to one position the first one's y is kept, so a written value is
  // the curve's within half a sample of its position.
  CCatmullRomResampler resampler;
  resampler.init(60, CCatmullRomShape::kCubic, 0.5);
  const std::vector<f64> out = run(resampler, {{0.5, 1.0}, {2.0, 4.0}}, 9, 1, -1.0);
  for (i32 p = 0; p < 4; ++p)
    EXPECT_EQ(out[static_cast<std::size_t>(p)], -1.0) << "position " << p;
  for (i32 p = 4; p < 9; ++p)
    EXPECT_NEAR(out[static_cast<std::size_t>(p)], 4.0 * p / 8.0, 4.0 * 0.5 / 8.0) << "position " << p;
  EXPECT_EQ(out[8], 4.0);
}

TEST(CCatmullRomResamplerTest, LinearWeightsPutCollinearPointsOnTheirLine) {
  // y = 1 + 2x through (0, 1), (0.5, 2), (1, 3); the density gives each
  // segment 4 evaluations, which land on the positions 1 ... 8.
  CCatmullRomResampler resampler;
  resampler.init(8, CCatmullRomShape::kLinear, 4.0 / (9.0 * std::sqrt(1.25)));
  const std::vector<f64> out = run(resampler, {{0.0, 0.5, 1.0}, {1.0, 2.0, 3.0}}, 9, 1, 0.0);
  for (i32 p = 0; p < 9; ++p)
    EXPECT_DOUBLE_EQ(out[static_cast<std::size_t>(p)], 1.0 + 2.0 * p / 8.0) << "position " << p;
}

TEST(CCatmullRomResamplerTest, AMiddleSegmentFollowsTheCatmullRomCubic) {
  // Evenly spaced x keep x linear in t on the middle segment, so positions
  // 4 and 5 lie at t = 1/3 and 2/3 and carry the cubic's values there.
  const CPoints points{{0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}, {0.0, 1.0, -2.0, 0.5}};
  CCatmullRomResampler resampler;
  resampler.init(3, CCatmullRomShape::kCubic, 100.0);
  const std::vector<f64> out = run(resampler, points, 10, 1, 0.0);
  const f64* y = points.ys.data();
  EXPECT_NEAR(out[3], 1.0, 1e-12);
  EXPECT_NEAR(out[4], catmullRomTextbook(1.0 / 3.0, y[0], y[1], y[2], y[3]), 1e-12);
  EXPECT_NEAR(out[5], catmullRomTextbook(2.0 / 3.0, y[0], y[1], y[2], y[3]), 1e-12);
  EXPECT_NEAR(out[6], -2.0, 1e-12);
  EXPECT_NEAR(out[9], 0.5, 1e-12);
}

TEST(CCatmullRomResamplerTest, ShortSegmentsAndMissingTablesAreStraightLines) {
  // A triangle through (0, 0), (0.5, 1), (1, 0): one evaluation per segment
  // when the segments are short for the density, or when there is no table.
  const CPoints points{{0.0, 0.5, 1.0}, {0.0, 1.0, 0.0}};
  const f64 triangle[9] = {0.0, 0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25, 0.0};
  struct Case {
    const char* name;
    i32 resolution;
    f64 density;
  };
  const Case cases[] = {
      {"cubic, low density", 60, 0.01},
      {"no table", 0, 0.5},
      {"negative resolution", -5, 0.5},
      {"resolution 1", 1, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCatmullRomResampler resampler;
    resampler.init(c.resolution, CCatmullRomShape::kCubic, c.density);
    const std::vector<f64> out = run(resampler, points, 9, 1, 7.0);
    for (i32 p = 0; p < 9; ++p)
      EXPECT_NEAR(out[static_cast<std::size_t>(p)], triangle[p], 1e-12) << "position " << p;
  }
  // With enough evaluations the cubic overshoots the triangle's sides.
  CCatmullRomResampler dense;
  dense.init(60, CCatmullRomShape::kCubic, 0.5);
  EXPECT_GT(run(dense, points, 9, 1, 7.0)[2], 0.5 + 1e-3);
}

TEST(CCatmullRomResamplerTest, ACurveTurningBackKeepsWhatWasWrittenFirst) {
  // The third point lies back at x = 0 and far above: every position the
  // way back crosses was written on the way out (the turning point's own
  // position ends both lines that meet there, so it is not looked at).
  CCatmullRomResampler resampler;
  resampler.init(8, CCatmullRomShape::kLinear, 0.5);
  const std::vector<f64> out = run(resampler, {{0.0, 1.0, 0.0}, {0.0, 1.0, 5.0}}, 9, 1, 0.0);
  for (i32 p = 0; p < 8; ++p)
    EXPECT_NEAR(out[static_cast<std::size_t>(p)], p / 8.0, 1e-12) << "position " << p;
}

//==== averaging

TEST(CCatmullRomResamplerTest, Width9Step4AveragesWithPaddedEdges) {
  // A ramp with linear weights gives the samples s_p = p exactly.
  CCatmullRomResampler resampler;
  resampler.init(8, CCatmullRomShape::kLinear, 0.5);
  const std::vector<f64> out = run(resampler, {{0.0, 1.0}, {0.0, 8.0}}, 9, 4, 0.0);
  EXPECT_EQ(out[0], (3.0 * 0.0 + 1.0) / 4.0);
  EXPECT_EQ(out[1], (2.0 + 3.0 + 4.0 + 5.0) / 4.0);
  EXPECT_EQ(out[2], (3.0 * 8.0 + 7.0) / 4.0);

  // The same relation on a cubic curve, from its own unaveraged samples.
  CCatmullRomResampler cubic;
  cubic.init(60, CCatmullRomShape::kCubic, 0.5);
  const CPoints points{{0.0, 0.3, 0.7, 1.0}, {0.2, -1.0, 3.0, 0.5}};
  const std::vector<f64> s = run(cubic, points, 9, 1, 0.0);
  const std::vector<f64> averaged = run(cubic, points, 9, 4, 0.0);
  EXPECT_DOUBLE_EQ(averaged[0], (3.0 * s[0] + s[1]) / 4.0);
  EXPECT_DOUBLE_EQ(averaged[1], (s[2] + s[3] + s[4] + s[5]) / 4.0);
  EXPECT_DOUBLE_EQ(averaged[2], (3.0 * s[8] + s[7]) / 4.0);
}

// The averaging written from its description, over a copy of the samples:
// window k covers sample indexes h + (k - 1) * step ... h + k * step - 1, the
// first window is padded on the left with the first sample and the last one
// ends at the last sample, padded on the right with it.
std::vector<f64> referenceAverages(const std::vector<f64>& s, i32 step) {
  const i32 width = static_cast<i32>(s.size());
  const i32 m = (width - 1) / step;
  const i32 h = (step + 1) / 2;
  auto at = [&](i32 i) { return s[static_cast<std::size_t>(std::clamp(i, 0, width - 1))]; };
  std::vector<f64> out(static_cast<std::size_t>(m + 1));
  for (i32 k = 0; k <= m; ++k) {
    const i32 end = k == m ? width - 1 + (step - h) : h + k * step - 1;
    f64 sum = 0.0;
    for (i32 i = end - step + 1; i <= end; ++i)
      sum += at(i);
    out[static_cast<std::size_t>(k)] = sum / step;
  }
  return out;
}

TEST(CCatmullRomResamplerTest, AveragingMatchesAReferenceForEveryWidthAndStep) {
  CCatmullRomResampler resampler;
  resampler.init(60, CCatmullRomShape::kCubic, 0.5);
  const CPoints points{{0.0, 0.2, 0.55, 1.0}, {1.0, -0.5, 2.0, 0.25}};
  for (i32 width = 1; width <= 20; ++width) {
    const std::vector<f64> samples = run(resampler, points, width, 1, 0.0);
    for (i32 step = 2; step <= 7; ++step) {
      SCOPED_TRACE("width " + std::to_string(width) + ", step " + std::to_string(step));
      const std::vector<f64> expected = referenceAverages(samples, step);
      const std::vector<f64> out = outputsOf(run(resampler, points, width, step, 0.0), width, step);
      ASSERT_EQ(out.size(), expected.size());
      for (std::size_t k = 0; k < out.size(); ++k)
        EXPECT_NEAR(out[k], expected[k], 1e-12) << "first differing output " << k;
    }
  }
}

//==== ranges

TEST(CCatmullRomResamplerTest, OutOfRangeArgumentsStayInsideTheBuffers) {
  CCatmullRomResampler resampler;
  resampler.init(60, CCatmullRomShape::kCubic, 0.5);
  const CPoints ramp{{0.0, 1.0}, {0.0, 1.0}};

  // Width below 1: nothing written (run checks the guards).
  for (i32 width : {0, -4})
    run(resampler, ramp, width, 1, 0.0);
  // Step below 1 counts as 1.
  const std::vector<f64> reference = run(resampler, ramp, 9, 1, 0.0);
  for (i32 step : {0, -3})
    EXPECT_EQ(run(resampler, ramp, 9, step, 0.0), reference) << "step " << step;
  // A negative count reads no point and gives zeros.
  std::vector<f64> out(4, kGuard);
  resampler.resample(nullptr, nullptr, -2, out.data(), 4, 1, 5.0);
  EXPECT_EQ(out, std::vector<f64>(4, 0.0));
  // Huge, infinite and NaN coordinates write nothing outside the buffer.
  const f64 inf = std::numeric_limits<f64>::infinity();
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  const CPoints wild[] = {
      {{-1e300, 1e300}, {0.0, 1.0}},
      {{0.0, inf, 0.5}, {1.0, -inf, 2.0}},
      {{nan, 0.5, 1.0}, {0.0, nan, 1.0}},
      {{3e9, -3e9, 0.5}, {1e308, -1e308, 0.0}},
  };
  for (const CPoints& points : wild) {
    for (i32 step : {1, 3})
      run(resampler, points, 12, step, 0.0);
  }
}

TEST(CCatmullRomResamplerTest, OutputCountIsOneMoreThanTheWholeSteps) {
  struct Case {
    i32 width, step, expected;
  };
  const Case cases[] = {{1, 1, 1}, {9, 1, 9},  {9, 4, 3}, {8, 4, 2},
                        {3, 4, 1}, {60, 7, 9}, {0, 1, 0}, {5, 0, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(catmullRomOutputCount(c.width, c.step), c.expected)
        << "width " << c.width << ", step " << c.step;
}

} // namespace
} // namespace kel
