// The linear bitmap's fill, blend and image-draw kernels on a window of the
// editor at scale 1.5 (1137 x 995), each beside a plain per-pixel loop with
// the same arithmetic. Reports pixels per second; one iteration is one
// full-window pass.

#include "UI/CLinearBitmap.h"

#include "Core/CError.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CPreparedImage.h"
#include "UI/PixelRowKernels.h"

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

void setPixelCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<i64>(kWidth) * kHeight);
}

//==== fills

void BM_Fill_Kernel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 1);
  for (auto _ : state) {
    bitmap.fillRectFixed({0, 0, kWidth, kHeight}, kColour, kOpacityOne);
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
}

void BM_Fill_PerPixel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 1);
  for (auto _ : state) {
    for (i32 y = 0; y < kHeight; ++y) {
      u32* row = bitmap.row(y);
      for (i32 x = 0; x < kWidth; ++x)
        row[x] = kColour;
    }
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
}

//==== blends

void BM_BlendColour_Kernel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 2);
  for (auto _ : state) {
    bitmap.fillRectFixed({0, 0, kWidth, kHeight}, kColour, 12000);
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
}

void BM_BlendColour_PerPixel(benchmark::State& state) {
  CLinearBitmap bitmap;
  makeWindow(bitmap, 2);
  for (auto _ : state) {
    for (i32 y = 0; y < kHeight; ++y) {
      u32* row = bitmap.row(y);
      for (i32 x = 0; x < kWidth; ++x)
        row[x] = blendRounded(row[x], kColour, 12000);
    }
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
}

void BM_BlendBitmap_Kernel(benchmark::State& state) {
  CLinearBitmap bitmap;
  CLinearBitmap source;
  makeWindow(bitmap, 3);
  makeWindow(source, 4);
  for (auto _ : state) {
    bitmap.blendFrom(source, 0.4);
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
}

void BM_BlendBitmap_PerPixel(benchmark::State& state) {
  CLinearBitmap bitmap;
  CLinearBitmap source;
  makeWindow(bitmap, 3);
  makeWindow(source, 4);
  const u32 a = static_cast<u32>(fixedOpacity(0.4));
  for (auto _ : state) {
    for (i32 y = 0; y < kHeight; ++y) {
      u32* row = bitmap.row(y);
      const u32* src = source.row(y);
      for (i32 x = 0; x < kWidth; ++x)
        row[x] = blendRounded(row[x], src[x], a);
    }
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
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
  const f64 opacity = state.range(0) == 0 ? 1.0 : 0.6;
  CPreparedImage prepared;
  CLinearBitmap::prepareImage(prepared, &fixture.layer, fixture.colour, false, opacity);
  CLinearBitmap bitmap;
  makeWindow(bitmap, 5);
  for (auto _ : state) {
    bitmap.drawImage(prepared, 0, 0, {0, 0, kWidth, kHeight});
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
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
  for (auto _ : state) {
    const u8* p = fixture.source.data();
    for (i32 y = 0; y < kHeight; ++y) {
      u32* row = bitmap.row(y);
      for (i32 x = 0; x < kWidth; ++x, p += 2) {
        const u32 m = p[1];
        if (m < 4)
          continue;
        u32 c = 0;
        std::memcpy(&c, shades + 4 * p[0], 4);
        if (m >= 254)
          row[x] = partial ? blendRounded(row[x], c, a) : c;
        else
          row[x] = partial ? blendRounded(row[x], c, m * (a >> 8)) : blendFloored(row[x], c, m, 8);
      }
    }
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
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
