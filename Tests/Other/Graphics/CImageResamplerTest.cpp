/*
 * Checks the resampling kernel, the rounding of rows and whole-image resampling against numbers
 * worked out apart from them. The kernel tests go from the shape to the weights and then to the
 * sharing of weight vectors. The image tests run CImageLayer::resample and compare it with a slow
 * double-precision scaler defined here, after turning the given steps and offsets into source
 * positions. The rest pin down exact results for flat, shifted and single-pixel images, what
 * refused calls return and leave untouched, and repeated use of one context.
 */
#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/CImageResampler.h"

#include "Support/CImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kel {
namespace {

using testing_images::randomPixels;

//==== weights

std::vector<f32> weightsOf(CResampleKernel& kernel, f64 fraction) {
  // A vector holds each tap's weight once per channel, side by side, so stepping by the channel
  // count picks one weight per tap.
  const f32* v = kernel.getWeights(fraction);
  std::vector<f32> out;
  for (i32 j = 0; j < kernel.taps(); ++j)
    out.push_back(v[j * kernel.channels()]);
  return out;
}

// The expected shapes follow support = 3 * max(step, 1) and taps = twice the support rounded up.
// Step 1.25 gives 3.75 and 8 taps; step 0.8 enlarges, so it keeps 3 and 6.
TEST(CImageResamplerTest, KernelsHaveTheDocumentedShape) {
  const struct {
    f64 step;
    i32 taps;
    f64 support;
  } cases[] = {{2.0, 12, 6.0}, {0.8, 6, 3.0}, {1.0, 6, 3.0}, {1.25, 8, 3.75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    CResampleKernel kernel;
    EXPECT_TRUE(kernel.setup(3.0, c.step, 2));
    // Setting up again with the same arguments must report false and leave the shape as it was.
    EXPECT_FALSE(kernel.setup(3.0, c.step, 2));
    EXPECT_EQ(kernel.taps(), c.taps);
    EXPECT_EQ(kernel.support(), c.support);
    // The stride is the number of values rounded up to a multiple of four: 6 taps of two channels
    // give 12 and stay 12, while three channels would turn 18 into 20.
    EXPECT_EQ(kernel.vectorStride(), (c.taps * 2 + 3) / 4 * 4);
  }
  // Step 1.25 at fraction 0: taps at distances -3 .. 4; the last lies beyond the
  // support of 3.75 and weighs nothing, the one at distance 0 weighs most.
  CResampleKernel kernel;
  kernel.setup(3.0, 1.25, 1);
  const std::vector<f32> atZero = weightsOf(kernel, 0.0);
  EXPECT_EQ(atZero.back(), 0.0f);
  EXPECT_EQ(std::max_element(atZero.begin(), atZero.end()) - atZero.begin(), 3);
}

// The expected weights are already divided by their sum, so each list adds up to 1 within its four
// decimals. At fraction 0 and step 1 the other taps fall on zeros of the sinc, which leaves a
// plain copy.
TEST(CImageResamplerTest, WeightVectorsMatchTheLanczosValues) {
  const struct {
    const char* name;
    f64 step;
    f64 fraction;
    std::vector<f64> weights;
  } cases[] = {
      {"step 2, half", 2.0, 0.5,
       {0.0037, 0.0151, -0.0340, -0.0666, 0.1355, 0.4464, 0.4464, 0.1355, -0.0666, -0.0340, 0.0151, 0.0037}},
      {"step 1, half", 1.0, 0.5, {0.0245, -0.1359, 0.6114, 0.6114, -0.1359, 0.0245}},
      {"step 0.8, half", 0.8, 0.5, {0.0245, -0.1359, 0.6114, 0.6114, -0.1359, 0.0245}},
      {"step 1, whole", 1.0, 0.0, {0, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const i32 channels : {1, 2, 3, 4}) {
      CResampleKernel kernel;
      kernel.setup(3.0, c.step, channels);
      const f32* v = kernel.getWeights(c.fraction);
      // The loop below indexes the expected list by tap, so a different count has to stop the test
      // here.
      ASSERT_EQ(kernel.taps(), static_cast<i32>(c.weights.size()));
      for (i32 j = 0; j < kernel.taps(); ++j)
        for (i32 ch = 0; ch < channels; ++ch)
          EXPECT_NEAR(v[j * channels + ch], c.weights[j], 5e-5) << j << " channel " << ch;
      // The padding must be zero, so that summing a vector in whole groups of four adds nothing.
      // With 6 taps and three channels, values 18 and 19 are padding.
      for (i32 i = kernel.taps() * channels; i < kernel.vectorStride(); ++i)
        EXPECT_EQ(v[i], 0.0f);
    }
  }
}

TEST(CImageResamplerTest, EveryWeightVectorSumsToOneAndFractionsShareSlots) {
  for (const f64 step : {0.5, 0.8, 1.0, 1.25, 2.0, 3.3}) {
    SCOPED_TRACE(step);
    CResampleKernel kernel;
    kernel.setup(3.0, step, 1);
    // Both ends are included: fraction 1.0 has a slot of its own, which makes 1001 vectors for the
    // thousandths 0 to 1000.
    for (i32 k = 0; k <= 1000; ++k) {
      const f32* v = kernel.getWeights(k / 1000.0);
      f64 sum = 0.0;
      for (i32 j = 0; j < kernel.taps(); ++j)
        sum += v[j];
      ASSERT_NEAR(sum, 1.0, 1e-6) << k;
    }
    EXPECT_EQ(kernel.computedVectors(), 1001);
    // Pointers are compared, not weights: fractions that round to the same thousandth must reach
    // the same slot. 0.4994 goes to 499, 0.4996 to 500 and 0.9996 to 1000.
    EXPECT_EQ(kernel.getWeights(0.4994), kernel.getWeights(0.499));
    EXPECT_EQ(kernel.getWeights(0.4996), kernel.getWeights(0.5));
    EXPECT_EQ(kernel.getWeights(0.9996), kernel.getWeights(1.0));
    EXPECT_EQ(kernel.computedVectors(), 1001);
  }
}

//==== rounding

TEST(CImageResamplerTest, RowsAreClampedAndRounded) {
  // Groups of four round ties to even; the 1 to 3 values left over round ties up.
  const f32 values[] = {255.4f, -3.0f, 127.5f, 126.5f, 126.5f, 0.49f, 300.0f};
  // The eighth byte is a guard that shows a write past the seven values.
  u8 out[8] = {0, 0, 0, 0, 0, 0, 0, 0xEE};
  // The first four values form a group, so 127.5 becomes 128 and 126.5 becomes 126. The second
  // 126.5 is among the three left over and becomes 127.
  roundResampledRow(out, values, 7);
  EXPECT_EQ((std::vector<u8>(out, out + 8)), (std::vector<u8>{255, 0, 128, 126, 127, 0, 255, 0xEE}));
}

//==== whole images

// A plain separable Lanczos scaler in double precision with edge repetition.
std::vector<u8> referenceResample(const std::vector<u8>& src, i32 sw, i32 sh, i32 dw, i32 dh, i32 ch, f64 xStep,
                                  f64 yStep, f64 xOffset, f64 yOffset, f64 a) {
  // Gives the source indices and weights for one destination position p. When shrinking, the
  // filter is stretched by the step: step 2 gives c = 0.5 and a support of 6 for a = 3.
  auto weights = [a](f64 p, f64 step, i32 size) {
    const f64 c = step > 1.0 ? 1.0 / step : 1.0;
    const f64 support = a / c;
    std::vector<std::pair<i32, f64>> taps;
    f64 sum = 0.0;
    for (i32 i = static_cast<i32>(std::floor(p - support)); i <= static_cast<i32>(std::ceil(p + support)); ++i) {
      const f64 x = i - p;
      if (std::abs(x) > support)
        continue;
      // At 0 the quotient would be 0 / 0, hence the separate value 1.
      auto sinc = [](f64 v) { return v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
      const f64 w = sinc(c * x) * sinc(c * x / a);
      // Taps outside the image fall on the nearest edge pixel. An index may then occur several
      // times, and its weights add up when the taps are applied.
      taps.emplace_back(std::clamp(i, 0, size - 1), w);
      sum += w;
    }
    // Dividing by the sum keeps a flat area at its value, also where taps were moved to the edge.
    for (auto& t : taps)
      t.second /= sum;
    return taps;
  };
  // Rows are combined first, giving an image of source width and destination height. It stays in
  // f64, so the only rounding is at the end.
  std::vector<f64> mid(static_cast<std::size_t>(sw) * dh * ch, 0.0);
  for (i32 y = 0; y < dh; ++y)
    for (const auto& [row, w] : weights(yOffset + y * yStep, yStep, sh))
      for (i32 i = 0; i < sw * ch; ++i)
        mid[static_cast<std::size_t>(y) * sw * ch + i] += w * src[static_cast<std::size_t>(row) * sw * ch + i];
  std::vector<u8> out(static_cast<std::size_t>(dw) * dh * ch);
  for (i32 x = 0; x < dw; ++x) {
    const auto taps = weights(xOffset + x * xStep, xStep, sw);
    for (i32 y = 0; y < dh; ++y)
      for (i32 c = 0; c < ch; ++c) {
        f64 v = 0.0;
        for (const auto& [column, w] : taps)
          v += w * mid[(static_cast<std::size_t>(y) * sw + column) * ch + c];
        // Negative weights can push a sum below 0 or above 255, so it is clamped before the cast.
        out[(static_cast<std::size_t>(y) * dw + x) * ch + c] = static_cast<u8>(std::clamp(std::round(v), 0.0, 255.0));
      }
  }
  return out;
}

// Smooth content, so that single-precision sums stay within one step of the reference.
std::vector<u8> smoothPixels(i32 width, i32 height, i32 channels) {
  std::vector<u8> pixels(static_cast<std::size_t>(width) * height * channels);
  // The values stay between 7.5 and 247.5, so the cast cannot overflow. The channel number shifts
  // both waves, which makes swapped channels show up.
  for (i32 y = 0; y < height; ++y)
    for (i32 x = 0; x < width; ++x)
      for (i32 c = 0; c < channels; ++c)
        pixels[(static_cast<std::size_t>(y) * width + x) * channels + c] =
            static_cast<u8>(127.5 + 120 * std::sin(0.21 * x + 0.5 * c) * std::cos(0.17 * y - c));
  return pixels;
}

TEST(CImageResamplerTest, ImagesMatchAPlainSeparableLanczos) {
  const struct {
    const char* name;
    i32 sw, sh, dw, dh, channels;
    f64 xStep, yStep, xOffset, yOffset; // as handed in
  } cases[] = {
      {"halve, automatic steps", 30, 20, 15, 10, 2, 0, 0, 0, 0},
      {"2.0 to 1.25, given steps", 41, 17, 26, 11, 4, -1.6, -1.6, -0.3, 0.2},
      {"enlarge, one channel", 7, 5, 20, 13, 1, 0, 0, 0, 0},
      {"different axes, three channels", 33, 9, 11, 27, 3, -3.0, -1.0 / 3.0, 1.0, -0.5},
      {"several bands", 1600, 1600, 800, 800, 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u8> src = smoothPixels(c.sw, c.sh, c.channels);
    // One byte more than the image needs serves as a guard; it is checked and removed before the
    // comparison.
    std::vector<u8> dst(static_cast<std::size_t>(c.dw) * c.dh * c.channels + 1, 0xEE);
    CResampleParams params;
    params.xStep = c.xStep;
    params.yStep = c.yStep;
    params.xOffset = c.xOffset;
    params.yOffset = c.yOffset;
    CResampleContext context;
    ASSERT_EQ(CImageLayer::resample(&context, src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh, c.channels, &params),
              c.dh);
    EXPECT_EQ(dst.back(), 0xEE);
    dst.pop_back();
    // Turns a step and offset as handed in into the source position of destination pixel 0 and the
    // distance between pixels. A negative step gives its magnitude and takes the offset as it is;
    // otherwise pixel centres are aligned, and 0 derives the step from the sizes. Halving 30 to 15
    // gives step 2 and offset 0.5, midway between source pixels 0 and 1.
    auto axis = [](f64 step, f64 offset, i32 s, i32 d, f64& outStep, f64& outOffset) {
      if (step < 0) {
        outStep = -step;
        outOffset = offset;
      } else {
        outStep = step == 0 ? static_cast<f64>(s) / d : step;
        outOffset = offset + outStep * 0.5 - 0.5;
      }
    };
    f64 xs, xo, ys, yo;
    axis(c.xStep, c.xOffset, c.sw, c.dw, xs, xo);
    axis(c.yStep, c.yOffset, c.sh, c.dh, ys, yo);
    const std::vector<u8> expected = referenceResample(src, c.sw, c.sh, c.dw, c.dh, c.channels, xs, ys, xo, yo, 3.0);
    for (std::size_t i = 0; i < dst.size(); ++i)
      ASSERT_NEAR(dst[i], expected[i], 1) << "first difference at " << i;
  }
}

TEST(CImageResamplerTest, ConstantAndCopiedImagesComeOutExactly) {
  for (const i32 channels : {1, 2, 3, 4}) {
    SCOPED_TRACE(channels);
    // The same context serves all calls for one channel count, so its kernels must follow each
    // change of step.
    CResampleContext context;
    // A constant image stays constant at any scale and offset, edges included.
    const std::vector<u8> flat(13 * 11 * channels, 200);
    for (const f64 step : {-2.0, -1.6, -0.8, -1.0, 0.0}) {
      CResampleParams params;
      params.xStep = params.yStep = step;
      // The offsets push positions beyond the source: at step 2 the columns run from -2.7 to 13.3,
      // while the last source column is 12.
      params.xOffset = -2.7;
      params.yOffset = 3.1;
      std::vector<u8> out(9 * 7 * channels, 0);
      ASSERT_EQ(CImageLayer::resample(&context, flat.data(), 13, 11, out.data(), 9, 7, channels, &params), 7);
      EXPECT_EQ(out, std::vector<u8>(out.size(), 200)) << step;
    }
    // Step 1 with a whole-pixel offset copies (shifted, edges repeated).
    const std::vector<u8> src = randomPixels(6, 5, channels, 11);
    // With shift 2, column 3 reads source column 5, and columns 4 and 5 repeat it.
    for (const i32 shift : {0, 2, -1}) {
      CResampleParams params;
      params.xStep = params.yStep = -1.0;
      params.xOffset = shift;
      params.yOffset = 0;
      std::vector<u8> out(6 * 5 * channels);
      ASSERT_EQ(CImageLayer::resample(&context, src.data(), 6, 5, out.data(), 6, 5, channels, &params), 5);
      for (i32 y = 0; y < 5; ++y)
        for (i32 x = 0; x < 6; ++x)
          for (i32 c = 0; c < channels; ++c)
            ASSERT_EQ(out[(y * 6 + x) * channels + c], src[(y * 6 + std::clamp(x + shift, 0, 5)) * channels + c])
                << "shift " << shift << " at " << x << ", " << y;
    }
    // One pixel to 5 x 5 gives 25 copies.
    const std::vector<u8> one = randomPixels(1, 1, channels, 5);
    std::vector<u8> out(25 * channels);
    // Every tap is clamped to the only pixel, so the weights, which sum to 1, give back its value.
    ASSERT_EQ(CImageLayer::resample(&context, one.data(), 1, 1, out.data(), 5, 5, channels, nullptr), 5);
    for (i32 i = 0; i < 25; ++i)
      ASSERT_TRUE(std::equal(one.begin(), one.end(), out.begin() + i * channels)) << i;
  }
}

TEST(CImageResamplerTest, RefusedCallsWriteNothingAndEmptySourcesClear) {
  CResampleContext context;
  const std::vector<u8> src(16, 9);
  std::vector<u8> dst(16, 0xEE);
  CResampleParams low;
  low.radius = 1.5;
  const struct {
    const char* name;
    const u8* source;
    u8* destination;
    i32 sw, sh, dw, dh, channels;
    const CResampleParams* params;
  } refused[] = {
      {"radius 1.5", src.data(), dst.data(), 2, 2, 2, 2, 1, &low},
      {"null source", nullptr, dst.data(), 2, 2, 2, 2, 1, nullptr},
      {"zero destination width", src.data(), dst.data(), 2, 2, 0, 2, 1, nullptr},
      {"source is destination", dst.data(), dst.data(), 2, 2, 2, 2, 1, nullptr},
      {"negative source height", src.data(), dst.data(), 2, -1, 2, 2, 1, nullptr},
  };
  // All cases share dst, and it is checked after each call, so a stray write is reported under the
  // case that made it.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CImageLayer::resample(&context, c.source, c.sw, c.sh, c.destination, c.dw, c.dh, c.channels, c.params),
              0);
    EXPECT_EQ(dst, std::vector<u8>(16, 0xEE));
  }
  // A 0 x 5 source into 4 x 3 of two channels, rows 10 bytes apart: 8 zeros a row.
  CResampleParams strided;
  strided.destinationStride = 10;
  std::vector<u8> out(30, 0xEE);
  // The call still returns the row count although there is nothing to sample. The two bytes
  // between the 8 used ones and the stride of 10 must keep their value.
  EXPECT_EQ(CImageLayer::resample(&context, src.data(), 0, 5, out.data(), 4, 3, 2, &strided), 3);
  for (i32 i = 0; i < 30; ++i)
    EXPECT_EQ(out[i], i % 10 < 8 ? 0 : 0xEE) << i;
}

TEST(CImageResamplerTest, RepeatedCallsReuseTheContext) {
  const std::vector<u8> src = smoothPixels(40, 40, 2);
  std::vector<u8> first(20 * 20 * 2), second(20 * 20 * 2);
  CResampleContext context;
  ASSERT_EQ(CImageLayer::resample(&context, src.data(), 40, 40, first.data(), 20, 20, 2, nullptr), 20);
  const i32 vectors = context.verticalKernel.computedVectors();
  // Destination row y lies at 2y + 0.5 in the source, so the fraction is 0.5 for every row.
  EXPECT_EQ(vectors, 1); // one fraction for a ratio of 2
  ASSERT_EQ(CImageLayer::resample(&context, src.data(), 40, 40, second.data(), 20, 20, 2, nullptr), 20);
  EXPECT_EQ(context.verticalKernel.computedVectors(), vectors);
  EXPECT_EQ(first, second);
}

} // namespace
} // namespace kel
