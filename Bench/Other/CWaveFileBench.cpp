// Sound files: writing and reading 60 s of 48 kHz stereo (32-bit float, and
// dithered 16-bit for the integer path) against the plain cost of copying
// the same file through the framework's file reader and writer. Bytes are
// the bytes of the file; the files live in a scratch folder in the system's
// temporary folder, so the page cache usually serves them.

#include "Core/CError.h"
#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Other/SoundFile/CWaveFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kel {
namespace {

constexpr i32 kRate = 48000;
constexpr i32 kFrames = 60 * kRate;
constexpr i32 kCallFrames = 4096; // frames handed over per call, as a host block loop would

struct Signal {
  std::vector<f64> left;
  std::vector<f64> right;
  Signal() : left(kFrames), right(kFrames) {
    for (i32 j = 0; j < kFrames; ++j) {
      left[j] = 0.5 * std::sin(0.0575 * j);
      right[j] = 0.25 * std::sin(0.031 * j) + 0.25 * std::sin(0.0007 * j);
    }
  }
};

const Signal& signal() {
  static const Signal s;
  return s;
}

// The scratch folder, made once and removed at exit.
const std::string& scratchFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-wave-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      return std::string("/tmp");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return pattern;
  }();
  return folder;
}

std::string scratchFile(const char* name) {
  return scratchFolder() + "/" + name;
}

bool failed(benchmark::State& state, CError* error) {
  if (error == nullptr)
    return false;
  state.SkipWithError(getErrorText(error).toStdString().c_str());
  destroyError(error);
  return true;
}

// Writes the whole signal; returns the file size, 0 on failure.
u64 writeSignal(benchmark::State& state, const std::string& path, i32 bits, bool isFloat) {
  CWaveFile file;
  file.setChannelCount(2);
  file.setPhysicalBits(bits);
  file.setRealBits(bits);
  file.setFloat(isFloat);
  file.setBlockAlign(2 * bits / 8);
  file.setSampleRate(kRate);
  if (failed(state, file.createFile(CString(path.c_str()))))
    return 0;
  const Signal& s = signal();
  for (i32 done = 0; done < kFrames; done += kCallFrames) {
    const f64* channels[2] = {s.left.data() + done, s.right.data() + done};
    if (failed(state, file.writeSamples(channels, std::min(kCallFrames, kFrames - done))))
      return 0;
  }
  if (failed(state, file.finishFile()))
    return 0;
  return std::filesystem::file_size(path);
}

void BM_WriteWave(benchmark::State& state, i32 bits, bool isFloat) {
  const std::string path = scratchFile("write.wav");
  signal();
  u64 bytes = 0;
  for (auto _ : state)
    bytes = writeSignal(state, path, bits, isFloat);
  state.SetBytesProcessed(static_cast<i64>(state.iterations() * bytes));
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<f64>(kFrames) * static_cast<f64>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReadWave(benchmark::State& state, i32 bits, bool isFloat) {
  const std::string path = scratchFile(isFloat ? "read-float.wav" : "read-int.wav");
  const u64 bytes = writeSignal(state, path, bits, isFloat);
  if (bytes == 0)
    return;
  std::vector<f64> left(kCallFrames);
  std::vector<f64> right(kCallFrames);
  f64* channels[2] = {left.data(), right.data()};
  for (auto _ : state) {
    CWaveFile file;
    if (failed(state, file.open(CString(path.c_str()))))
      break;
    i64 total = 0;
    for (;;) {
      i32 got = 0;
      if (failed(state, file.readSamples(channels, kCallFrames, got)) || got < 0)
        break;
      total += got;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(total);
    destroyError(file.closeFile());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations() * bytes));
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<f64>(kFrames) * static_cast<f64>(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor for both: the float file's bytes read and written again through
// the same file classes, in blocks of the writer's buffer size (16384 stereo
// float frames).
void BM_CopyFile(benchmark::State& state) {
  const std::string source = scratchFile("copy-source.wav");
  const std::string target = scratchFile("copy-target.wav");
  const u64 bytes = writeSignal(state, source, 32, true);
  if (bytes == 0)
    return;
  std::vector<u8> block(16384 * 8);
  for (auto _ : state) {
    CFileReader in;
    CFileWriter out;
    if (failed(state, in.open(CString(source.c_str()), false)) ||
        failed(state, out.open(CString(target.c_str()), false)))
      break;
    for (;;) {
      u32 count = static_cast<u32>(block.size());
      if (failed(state, in.readAvailable(block.data(), count)) || count == 0)
        break;
      if (failed(state, out.write(block.data(), count)))
        break;
    }
    destroyError(out.close());
    destroyError(in.close());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations() * bytes));
}

BENCHMARK_CAPTURE(BM_WriteWave, float32_stereo_60s, 32, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteWave, int16_dithered_stereo_60s, 16, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadWave, float32_stereo_60s, 32, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadWave, int16_stereo_60s, 16, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kel
