// The linear bitmap's fill, blend and image-draw kernels on a window of the
// editor at scale 1.5 (1137 x 995), each beside a plain per-pixel loop with
// the same arithmetic. Reports pixels per second; one iteration is one
// full-window pass.

#include "UI/Drawing/CLinearBitmap.h"

#include "Core/CError.h"
#include "Other/Graphics/CColor.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Drawing/CPreparedImage.h"
#include "UI/Drawing/PixelRowKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace kel {
namespace {

constexpr i32 kWidth = 1137;
constexpr i32 kHeight = 995;
constexpr u32 kColour = 0xFF3C78B4u;

void makeWindow(CLinearBitmap& bitmap, u32 seed) {
  destroyError(bitmap.resize(kWidth, kHeight, false));
  u32 s = seed;
  for (i32 y = 0; y < kHeight; ++y)
    for (i32 x = 0; x < kWidth; ++x) {
      s = s * 1664525u + 1013904223u;
      bitmap.row(y)[x] = s;
    }
}

// Times full-window passes; reports pixels per second.
template <class Pass>
void runPasses(benchmark::State& state, Pass pass) {
  for (auto _ : state) {
    pass();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(kWidth) * kHeight);
}

// The plain baseline: every pixel of the window on its own, p = f(p, x, y).
template <class PerPixel>
void eachPixel(CLinearBitmap& bitmap, PerPixel f) {
  for (i32 y = 0; y < kHeight; ++y) {
    u32* row = bitmap.row(y);
    for (i32 x = 0; x < kWidth; ++x)
      row[x] = f(row[x], x, y);
  }
}

//==== fills and blends

void BM_Fill_Kernel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 1);
  runPasses(state, [&] { bitmap.fillRectFixed({0, 0, kWidth, kHeight}, kColour, kOpacityOne); });
}

void BM_Fill_PerPixel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 1);
  runPasses(state, [&] { eachPixel(bitmap, [](u32, i32, i32) { return kColour; }); });
}

void BM_BlendColour_Kernel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 2);
  runPasses(state, [&] { bitmap.fillRectFixed({0, 0, kWidth, kHeight}, kColour, 12000); });
}

void BM_BlendColour_PerPixel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 2);
  runPasses(state, [&] { eachPixel(bitmap, [](u32 p, i32, i32) { return blendRounded(p, kColour, 12000); }); });
}

void BM_BlendBitmap_Kernel(benchmark::State& state) {
  CLinearBitmap bitmap;
  CLinearBitmap source;
  makeWindow(bitmap, 3);
  makeWindow(source, 4);
  runPasses(state, [&] { bitmap.blendFrom(source, 0.4); });
}

void BM_BlendBitmap_PerPixel(benchmark::State& state) {
  CLinearBitmap bitmap;
  CLinearBitmap source;
  makeWindow(bitmap, 3);
  makeWindow(source, 4);
  const u32 a = static_cast<u32>(fixedOpacity(0.4));
  runPasses(state, [&] {
    eachPixel(bitmap, [&](u32 p, i32 x, i32 y) { return blendRounded(p, source.pixel(x, y), a); });
  });
}

//==== images

// A window-sized two-channel image like the editor's: rows of knob-like discs
// (opaque shaded interiors with soft edges on a transparent ground) over a
// band of one flat shade.
std::vector<u8> knobImage() {
  std::vector<u8> out;
  out.reserve(static_cast<std::size_t>(kWidth) * kHeight * 2);
  for (i32 y = 0; y < kHeight; ++y)
    for (i32 x = 0; x < kWidth; ++x) {
      const f64 dx = (x % 96) - 47.5;
      const f64 dy = (y % 96) - 47.5;
      const f64 r = std::sqrt(dx * dx + dy * dy);
      u8 shade = static_cast<u8>(128 + 100 * std::sin(std::atan2(dy, dx) * 3.0));
      u8 alpha = r < 36.0 ? 255 : (r < 40.0 ? static_cast<u8>(255 * (40.0 - r) / 4.0) : 0);
      if (y % 96 >= 88) {
        shade = 60;
        alpha = 255;
      }
      out.push_back(shade);
      out.push_back(alpha);
    }
  return out;
}

struct CImageFixture {
  std::vector<u8> source = knobImage();
  CImageLayer layer;
  CColor colour;
  CImageFixture() {
    layer.setup(0, kWidth, kHeight, 0, 0, 0, 0, 0, 2, 0, source.data(), 16, 1.0, 0.0);
    layer.setBitmap(source.data(), 16);
    colour.setRGBContrast(180, 120, 60, 0.5, 1.0, 0.0);
  }
};

void BM_DrawImage_Kernel(benchmark::State& state) {
  static CImageFixture fixture;
  CPreparedImage prepared;
  CLinearBitmap::prepareImage(prepared, &fixture.layer, fixture.colour, false, state.range(0) == 0 ? 1.0 : 0.6);
  CLinearBitmap bitmap;
  makeWindow(bitmap, 5);
  runPasses(state, [&] { bitmap.drawImage(prepared, 0, 0, {0, 0, kWidth, kHeight}); });
}

// The same pixels from the plain two-channel source, one pixel at a time with
// the kernels' arithmetic chosen by the pixel's alpha.
void BM_DrawImage_PerPixel(benchmark::State& state) {
  static CImageFixture fixture;
  const bool partial = state.range(0) != 0;
  const u32 a = static_cast<u32>(fixedOpacity(partial ? 0.6 : 1.0));
  const u8* shades = reinterpret_cast<const u8*>(fixture.colour.shades());
  CLinearBitmap bitmap;
  makeWindow(bitmap, 5);
  runPasses(state, [&] {
    eachPixel(bitmap, [&](u32 d, i32 x, i32 y) {
      const u8* p = fixture.source.data() + 2 * (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x));
      const u32 m = p[1];
      if (m < 4)
        return d;
      u32 c = 0;
      std::memcpy(&c, shades + 4 * p[0], 4);
      if (m >= 254)
        return partial ? blendRounded(d, c, a) : c;
      return partial ? blendRounded(d, c, m * (a >> 8)) : blendFloored(d, c, m, 8);
    });
  });
}

BENCHMARK(BM_Fill_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill_PerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendColour_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendColour_PerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendBitmap_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendBitmap_PerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawImage_Kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawImage_PerPixel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kel
