// QUAZ encode and decode speed beside zlib level 5 (deflate through compress2 /
// uncompress) on the same data: text-like, audio-like and image-like blocks of
// about 1.5 MB. Bytes per second count the unpacked size on both sides; the
// "ratio" counter is packed size / unpacked size.

#include "Core/IO/CQuaz.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<u8>;

// 1,572,864 bytes, which divides evenly into 16-bit samples and into 768-pixel RGBA rows, so
// neither the audio nor the image leaves a remainder.
constexpr size_t kBlockBytes = 1536 * 1024;

enum DataKind { kText, kAudio, kImage };

// Picks words with a fixed seed, so every run packs the same text. About one word in twelve is
// followed by a number below 20,000, which breaks up the repetition.
Bytes makeText() {
  static const char* const kWords[] = {
      "the ",    "band ",    "gain ",      "threshold ", "ratio ", "attack ",    "release ",
      "knee ",   "of ",      "and ",       "low ",       "high ",  "crossover ", "meter ",
      "preset ", "a ",       "mid ",       "sidechain ", "input ", "output ",    "lookahead ",
      "makeup ", "dynamic ", "equaliser ", "to ",        "is ",    "in "};
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < kBlockBytes) {
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    if (rng() % 12 == 0)
      s += std::to_string(rng() % 20000) + (rng() % 3 == 0 ? ".\n" : ", ");
  }
  // The last word or number can run past the block size, so the surplus is cut off.
  s.resize(kBlockBytes);
  return Bytes(s.begin(), s.end());
}

// 16-bit little-endian sine with a little noise, as a rendered test tone.
Bytes makeAudio() {
  std::mt19937 rng(2);
  std::normal_distribution<double> noise(0.0, 40.0);
  Bytes b(kBlockBytes);
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const double t = static_cast<double>(i / 2);
    // The sine repeats about every 219 samples. Its peak of 14,000 leaves over 18,000 before the
    // 16-bit limit, far more than noise with a deviation of 40 reaches.
    const auto v = static_cast<i16>(std::lround(14000.0 * std::sin(t * 0.0287) + noise(rng)));
    // Going through u16 gives the two's complement bits before the split: -2 becomes 0xFFFE,
    // stored as 0xFE and then 0xFF.
    b[i] = static_cast<u8>(static_cast<u16>(v));
    b[i + 1] = static_cast<u8>(static_cast<u16>(v) >> 8);
  }
  return b;
}

// RGBA pixels: gradients with flat panels and transparent margins, as in the
// frames of an image set.
Bytes makeImage() {
  const u32 width = 768;
  // 1,572,864 / 4 / 768 = 512 rows, which the 64-row frames below divide into eight.
  const u32 height = static_cast<u32>(kBlockBytes / 4 / width);
  Bytes b(static_cast<size_t>(width) * height * 4);
  for (u32 y = 0; y < height; ++y) {
    for (u32 x = 0; x < width; ++x) {
      u8* px = &b[(static_cast<size_t>(y) * width + x) * 4];
      const u32 frame = y / 64;
      const bool margin = x < 24 || x >= width - 24 || y % 64 < 6;
      // Columns are 96 pixels wide and the pattern moves one column left per frame: frame 0 has
      // panels in columns 0, 3 and 6, frame 1 in columns 2 and 5.
      const bool panel = (x / 96 + frame) % 3 == 0;
      if (margin) {
        px[0] = px[1] = px[2] = px[3] = 0;
      } else if (panel) {
        px[0] = 40;
        px[1] = 44;
        px[2] = 52;
        px[3] = 255;
      } else {
        // The gradients stay within a byte: red ends at 767 * 255 / 768 = 254, green at 63 * 4 =
        // 252 and blue at 128 + 7 * 8 = 184.
        px[0] = static_cast<u8>(x * 255 / width);
        px[1] = static_cast<u8>((y % 64) * 4);
        px[2] = static_cast<u8>(128 + frame * 8);
        px[3] = 255;
      }
    }
  }
  return b;
}

// The first call builds all three blocks, whichever kind is asked for. Callers fetch their block
// before the timed loop, so this cost stays out of the results, and the references hold until the
// program ends.
const Bytes& data(DataKind kind) {
  static const Bytes text = makeText();
  static const Bytes audio = makeAudio();
  static const Bytes image = makeImage();
  return kind == kText ? text : kind == kAudio ? audio : image;
}

const char* kindName(DataKind kind) {
  return kind == kText ? "text" : kind == kAudio ? "audio" : "image";
}

// The output starts at the worst-case size and is then cut to the length the encoder returned, so
// size() is the packed size.
Bytes quazPack(const Bytes& in) {
  Bytes out(static_cast<size_t>(compressBoundQUAZ(static_cast<i64>(in.size()))));
  const i32 n =
      compressQUAZ(in.data(), static_cast<i32>(in.size()), out.data(), static_cast<i32>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes zlibPack(const Bytes& in) {
  // n goes in as the room available and comes back as the packed length. A failure gives an empty
  // result, which the decode benchmark then reports when uncompress rejects it.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 5) != Z_OK)
    return {};
  out.resize(n);
  return out;
}

void finish(benchmark::State& state, const Bytes& in, size_t packed) {
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(in.size()));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(in.size());
}

void BM_QuazEncode(benchmark::State& state, DataKind kind) {
  const Bytes& in = data(kind);
  // Allocated once, outside the loop, so that only the encoder is timed.
  Bytes out(static_cast<size_t>(compressBoundQUAZ(static_cast<i64>(in.size()))));
  i32 n = 0;
  for (auto _ : state) {
    n = compressQUAZ(in.data(), static_cast<i32>(in.size()), out.data(), static_cast<i32>(out.size()));
    benchmark::DoNotOptimize(n);
  }
  if (n <= 0)
    state.SkipWithError("compressQUAZ failed");
  finish(state, in, static_cast<size_t>(n));
}

void BM_QuazDecode(benchmark::State& state, DataKind kind) {
  const Bytes& in = data(kind);
  const Bytes packed = quazPack(in);
  Bytes out(in.size());
  i32 n = 0;
  for (auto _ : state) {
    n = decompressQUAZ(packed.data(), static_cast<i32>(packed.size()), out.data(),
                       static_cast<i32>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  // Checked once after the loop, so the comparison costs no measured time. Both the returned
  // length and the bytes must match the input.
  if (n != static_cast<i32>(in.size()) || out != in)
    state.SkipWithError("decompressQUAZ failed");
  finish(state, in, packed.size());
}

void BM_ZlibEncode(benchmark::State& state, DataKind kind) {
  const Bytes& in = data(kind);
  Bytes out(compressBound(static_cast<uLong>(in.size())));
  uLongf n = 0;
  for (auto _ : state) {
    // compress2 overwrites n with the packed length, so the full capacity has to be set again
    // before each call. Otherwise the second pass would be offered only the room the first one
    // used.
    n = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 5) != Z_OK) {
      state.SkipWithError("compress2 failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in, n);
}

void BM_ZlibDecode(benchmark::State& state, DataKind kind) {
  const Bytes& in = data(kind);
  const Bytes packed = zlibPack(in);
  Bytes out(in.size());
  for (auto _ : state) {
    uLongf n = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &n, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) {
      state.SkipWithError("uncompress failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != in)
    state.SkipWithError("uncompress gave other bytes");
  finish(state, in, packed.size());
}

// Initialising this constant runs the lambda before main, so the benchmarks are registered by the
// time the library runs them. Three kinds by four functions give twelve, with names such as
// BM_QuazEncode/text. The value itself carries nothing.
const int kRegistered = [] {
  for (DataKind kind : {kText, kAudio, kImage}) {
    const std::string suffix = std::string("/") + kindName(kind);
    benchmark::RegisterBenchmark(("BM_QuazEncode" + suffix).c_str(), BM_QuazEncode, kind)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ZlibEncode" + suffix).c_str(), BM_ZlibEncode, kind)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_QuazDecode" + suffix).c_str(), BM_QuazDecode, kind)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ZlibDecode" + suffix).c_str(), BM_ZlibDecode, kind)
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

} // namespace
} // namespace kel
