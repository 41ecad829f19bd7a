/*
 * Compares row kernels for 32-bit pixels with slow per-pixel references over noise, and pins the
 * single-pixel blends and the opacity conversion to fixed results. A row test pairs a kernel with
 * its reference as two callables and hands them to checkRowKernel, which builds the buffers,
 * predicts the outcome from the old pixels, runs the kernel and compares the whole buffer. Weights
 * are fixed point, with 32768 standing for one.
 */
#include "UI/Drawing/PixelRowKernels.h"

#include "Support/CLinearBitmapTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kel {
namespace {

using test::CPixelNoise;
using test::refFloored;
using test::refRounded;

constexpr i32 kGuard = 4;
// 67 is 4 * 16 + 3, so the widths cover many whole 16-byte groups with 0 to 3 pixels left over.
constexpr i32 kMaxWidth = 67;

struct CRowCase {
  const char* name;
  // Runs the kernel over dst[0 ... count - 1] (src holds count pixels too).
  std::function<void(u32* dst, const u32* src, i32 count)> kernel;
  // The expected pixel from the old destination and source pixels.
  std::function<u32(u32 d, u32 s)> reference;
};

// Every width 0 ... 67 at every start within a 16-byte line, with guard pixels
// on both sides that must stay as they were.
void checkRowKernel(const CRowCase& c) {
  SCOPED_TRACE(c.name);
  CPixelNoise noise(17);
  for (i32 width = 0; width <= kMaxWidth; ++width) {
    for (i32 start = 0; start < 4; ++start) {
      // Counting start in the size keeps the guard after the run at kGuard pixels: width 5 at
      // start 3 gives 16 pixels, with the run at 7 to 11 and guards at 0 to 6 and 12 to 15.
      std::vector<u32> dst(static_cast<std::size_t>(width + start + 2 * kGuard));
      std::vector<u32> src(dst.size());
      for (std::size_t i = 0; i < dst.size(); ++i) {
        dst[i] = noise.next();
        src[i] = noise.next();
      }
      // Copied before the kernel runs, so the guards keep their old noise here and a write outside
      // the run fails the comparison.
      std::vector<u32> expected = dst;
      const std::size_t first = static_cast<std::size_t>(kGuard + start);
      for (std::size_t i = first; i < first + static_cast<std::size_t>(width); ++i)
        expected[i] = c.reference(dst[i], src[i]);
      c.kernel(dst.data() + first, src.data() + first, width);
      ASSERT_TRUE(test::samePixels(dst, expected, 0)) << "width " << width << ", start " << start;
    }
  }
}

TEST(PixelRowKernels, RowKernelsMatchThePerPixelFormsAtEveryWidthAndStart) {
  const u32 colour = 0xC0FF8001u;
  for (const i32 w : {0, 1, 129, 8191, 16384, 32639, 32767}) {
    SCOPED_TRACE(w);
    // The lambdas hold w by reference, so the table is rebuilt for each weight. With shift 23 the
    // weight is w * 255, at most 8355585, which is still below 2^23.
    const CRowCase cases[] = {
        {"fillPixels", [&](u32* d, const u32*, i32 n) { fillPixels(d, colour, n); },
         [&](u32, u32) { return colour; }},
        {"blendPixelsColour", [&](u32* d, const u32*, i32 n) { blendPixelsColour(d, colour, w, n); },
         [&](u32 d, u32) { return refRounded(d, colour, w); }},
        {"blendPixelsFrom", [&](u32* d, const u32* s, i32 n) { blendPixelsFrom(d, s, w, n); },
         [&](u32 d, u32 s) { return refRounded(d, s, w); }},
        {"blendPixelsColourFloored shift 15",
         [&](u32* d, const u32*, i32 n) { blendPixelsColourFloored(d, colour, w, 15, n); },
         [&](u32 d, u32) { return refFloored(d, colour, w, 15); }},
        {"blendPixelsColourFloored shift 23",
         [&](u32* d, const u32*, i32 n) { blendPixelsColourFloored(d, colour, w * 255, 23, n); },
         [&](u32 d, u32) { return refFloored(d, colour, static_cast<i64>(w) * 255, 23); }},
        {"xorPixels", [&](u32* d, const u32*, i32 n) { xorPixels(d, colour, n); },
         [&](u32 d, u32) { return d ^ colour; }},
        {"lightenBytes", [&](u32* d, const u32*, i32 n) { lightenBytes(reinterpret_cast<u8*>(d), 4 * n); },
         [&](u32 d, u32) {
           u32 out = 0;
           for (int k = 0; k < 4; ++k) {
             // 239 becomes 255 and 240 stays 240, so no sum carries into the next byte.
             u32 b = (d >> (8 * k)) & 0xFF;
             out |= (b < 240 ? b + 16 : b) << (8 * k);
           }
           return out;
         }},
    };
    for (const CRowCase& c : cases)
      checkRowKernel(c);
  }
}

// A weight for each pixel, drawn from its source pixel: any weight, or only
// the ends (0 and 32768, the colour itself, which a 16-bit factor cannot hold).
TEST(PixelRowKernels, PerPixelWeightsMatchTheFlooredFormAtEveryWidthAndStart) {
  using WeightOf = u16 (*)(u32);
  // The modulus is 32769, not 32768, so that the full weight 32768 can come up too.
  const WeightOf anyWeight = [](u32 s) { return static_cast<u16>(s % 32769u); };
  const WeightOf ends = [](u32 s) { return static_cast<u16>((s & 1u) != 0 ? 32768 : 0); };
  using Form = void (*)(u32*, u32, const u16*, i32) noexcept;
  std::vector<std::pair<const char*, Form>> forms = {{"blendPixelsColourWeighted", &blendPixelsColourWeighted},
                                                     {"SSE2", &blendPixelsColourWeightedSSE2}};
  // AVX2 instructions fault on a processor without them, so this form joins the list only after
  // the check.
  if (pixelKernelsHaveAVX2())
    forms.emplace_back("AVX2", &blendPixelsColourWeightedAVX2);
  for (const auto& [name, form] : forms) {
    for (const u32 colour : {0xC0FF8001u, 0x00000000u, 0xFFFFFFFFu}) {
      for (const WeightOf weightOf : {anyWeight, ends}) {
        SCOPED_TRACE(colour);
        checkRowKernel({name,
                        [&](u32* d, const u32* s, i32 n) {
                          // The weights are rebuilt from the source pixels on each call, so the
                          // reference can derive the same weight from s alone. At n = 0 the vector
                          // is empty and data() may be null, which the form has to accept.
                          std::vector<u16> weights;
                          for (i32 i = 0; i < n; ++i)
                            weights.push_back(weightOf(s[i]));
                          form(d, colour, weights.data(), n);
                        },
                        [&](u32 d, u32 s) { return refFloored(d, colour, weightOf(s), 15); }});
      }
    }
  }
}

TEST(PixelRowKernels, GoldenBlends) {
  struct CCase {
    u32 d, c, w;
    u32 rounded;
  } cases[] = {
      {0x00000000u, 0xFFFFFFFFu, 16384, 0x80808080u}, // 255 over 0 at half weight gives 128, fourth byte too
      {0xFFFFFFFFu, 0x00000000u, 16384, 0x80808080u}, // (-255 * 16384 + 16384) >> 15 = -127
      {0x00000000u, 0xFFFFFFFFu, 0, 0x00000000u},
      {0x00000000u, 0xFFFFFFFFu, 32767, 0xFFFFFFFFu},
      {0x00000000u, 0xFFFFFFFFu, 65535, 0xFFFFFFFFu}, // a wrapped 16-bit ramp is clamped
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(blendRounded(c.d, c.c, c.w), c.rounded);
    // Five pixels make one 16-byte group and one pixel left over.
    u32 row[5] = {c.d, c.d, c.d, c.d, c.d};
    // The row form is only run with weights below 32768; the wrapped ramp value 65535 is checked
    // on the single-pixel form alone.
    if (c.w < 32768) {
      blendPixelsColour(row, c.c, static_cast<i32>(c.w), 5);
      for (u32 p : row)
        EXPECT_EQ(p, c.rounded);
    }
  }
  // The floored form leaves the fourth byte and never passes the colour.
  EXPECT_EQ(blendFloored(0x11000000u, 0x00FFFFFFu, 16384, 15), 0x117F7F7Fu);
  // Flooring also holds downwards: -255 * 16384 >> 15 is -127.5 floored to -128, which leaves 127,
  // where the rounded form gives 128.
  EXPECT_EQ(blendFloored(0x00FFFFFFu, 0x00000000u, 16384, 15), 0x007F7F7Fu);
}

TEST(PixelRowKernels, FixedOpacityRoundsHalvesAwayFromZeroAndStaysBounded) {
  struct CCase {
    f64 opacity;
    i32 a;
  } cases[] = {
      {0.0039, 128},   {0.00394, 129},  {0.9961, 32640},      {1.0, 32768},          {0.5, 16384},
      {-0.5, -16384},  {0.005, 164},    {1.5 / 32768.0, 2},   {-1.5 / 32768.0, -2},  {0.0, 0},
      {std::nan(""), 0}, {1e300, 1 << 30}, {-1e300, -(1 << 30)}, {HUGE_VAL, 1 << 30},
  };
  // The opacity is scaled by 32768, so 0.005 gives 163.84 and rounds to 164. Negative values keep
  // their sign, NaN becomes 0, and huge or infinite values stop at 2^30 in size.
  for (const CCase& c : cases)
    EXPECT_EQ(fixedOpacity(c.opacity), c.a) << c.opacity;
}

} // namespace
} // namespace kel
