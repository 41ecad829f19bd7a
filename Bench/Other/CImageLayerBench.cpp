// Image layers: run-length encoding and decoding of a 512 x 512 layer and its
// renderings from the stored 2.0 scale to 1.0 and 1.25, against the plain
// cost of copying the same pixel bytes one pixel at a time. The layer is a
// disc with an anti-aliased edge and a shade gradient inside, on a
// transparent margin, as the image sets hold; the argument is the number of
// bytes per pixel (2: shade and alpha, 4: blue, green, red and alpha).

#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/ImageRunLength.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kel {
namespace {

constexpr i32 kSide = 512;

std::vector<u8> discPixels(i32 bytesPerPixel) {
  std::vector<u8> pixels(static_cast<std::size_t>(kSide) * kSide * bytesPerPixel, 0);
  for (i32 y = 0; y < kSide; ++y)
    for (i32 x = 0; x < kSide; ++x) {
      const f64 distance = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0);
      const f64 coverage = std::clamp(230.0 - distance, 0.0, 1.0);
      u8* p = &pixels[(static_cast<std::size_t>(y) * kSide + x) * bytesPerPixel];
      const u8 shade = static_cast<u8>(64 + (((3 * x + y) >> 3) & 127)); // a gradient: rows of differing shades
      for (i32 b = 0; b < bytesPerPixel - 1; ++b)
        p[b] = static_cast<u8>(shade + 17 * b);
      p[bytesPerPixel - 1] = static_cast<u8>(std::lround(coverage * 255.0));
    }
  return pixels;
}

// A stored layer record around the pixels, so the layer borrows them.
std::vector<u8> layerRecord(const std::vector<u8>& pixels, i32 bytesPerPixel) {
  std::vector<u8> record;
  auto put = [&record](const auto value) {
    u8 bytes[sizeof(value)];
    std::memcpy(bytes, &value, sizeof(value));
    record.insert(record.end(), bytes, bytes + sizeof(value));
  };
  put(i16{0});
  put(2.0);
  for (const i16 field : {i16{kSide}, i16{kSide}, i16{0}, i16{0}, i16{0}, i16{0}, i16{0}, i16{200}})
    put(field);
  put(0.0);
  put(static_cast<i16>(bytesPerPixel));
  put(u8{0});
  put(static_cast<u32>(pixels.size()));
  record.insert(record.end(), pixels.begin(), pixels.end());
  return record;
}

void setBytes(benchmark::State& state, i32 bytesPerPixel) {
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kSide * kSide * bytesPerPixel);
}

void BM_PlainPixelCopy(benchmark::State& state) {
  const i32 bpp = static_cast<i32>(state.range(0));
  const std::vector<u8> pixels = discPixels(bpp);
  std::vector<u8> copy(pixels.size());
  for (auto _ : state) {
    const u8* in = pixels.data();
    u8* out = copy.data();
    for (i32 i = 0; i < kSide * kSide; ++i, in += bpp, out += bpp)
      for (i32 b = 0; b < bpp; ++b)
        out[b] = in[b];
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  setBytes(state, bpp);
}

void BM_RunLengthEncode(benchmark::State& state) {
  const i32 bpp = static_cast<i32>(state.range(0));
  const std::vector<u8> pixels = discPixels(bpp);
  CByteBuffer block;
  for (auto _ : state) {
    encodeRunLength(block, pixels.data(), kSide, kSide, 8 * bpp, bpp);
    benchmark::DoNotOptimize(block.data());
  }
  setBytes(state, bpp);
  state.counters["block_bytes"] = block.size();
}

void BM_RunLengthDecode(benchmark::State& state) {
  const i32 bpp = static_cast<i32>(state.range(0));
  const std::vector<u8> pixels = discPixels(bpp);
  CByteBuffer block;
  encodeRunLength(block, pixels.data(), kSide, kSide, 8 * bpp, bpp);
  std::vector<u8> decoded(pixels.size());
  for (auto _ : state) {
    const bool ok = decodeRunLength(decoded.data(), block.data(), block.size(), kSide, kSide, bpp);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  setBytes(state, bpp);
}

// A fresh layer each time, so every iteration makes the rendering (the idle
// resampling context, with its weights and tables, is reused as in the program).
void renderAt(benchmark::State& state, f64 scale) {
  const i32 bpp = static_cast<i32>(state.range(0));
  const std::vector<u8> record = layerRecord(discPixels(bpp), bpp);
  for (auto _ : state) {
    CImageLayer layer;
    CMemoryReaderStatic in(record.data(), static_cast<i32>(record.size()));
    if (CError* error = layer.load(in)) {
      destroyError(error);
      state.SkipWithError("layer record not read");
      return;
    }
    benchmark::DoNotOptimize(layer.getRendered(scale));
  }
  setBytes(state, bpp);
}

void BM_RenderHalfScale(benchmark::State& state) {
  renderAt(state, 1.0);
}

void BM_RenderScale1_25(benchmark::State& state) {
  renderAt(state, 1.25);
}

BENCHMARK(BM_PlainPixelCopy)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLengthEncode)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLengthDecode)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderHalfScale)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderScale1_25)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kel
