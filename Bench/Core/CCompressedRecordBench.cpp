// Compressed records of preset-like data: writing (zlib level 5, QUAZ) and
// reading back (zlib through the zip stream with its growing buffer, QUAZ in
// place from resident bytes). Bytes are the unpacked bytes.

#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <benchmark/benchmark.h>

#include <random>

namespace kel {
namespace {

// Seeding the generator with n gives the same bytes on every call for one size, so the write and
// read benchmarks of both formats work on identical data.
CByteBuffer sampleData(u32 n) {
  CByteBuffer bytes;
  bytes.allocate(n);
  std::mt19937 random(n);
  // Runs of 128 bytes alternate in groups of four: bytes 0 to 127 are random, 128 to 511 repeat a
  // 13-character text, and 512 starts noise again. The text's phase follows i, so byte 128 is
  // character 128 % 13 = 11, the 'B'.
  for (u32 i = 0; i < n; ++i)
    bytes.data()[i] =
        (i / 128) % 4 == 0 ? static_cast<u8>(random()) : static_cast<u8>("gain -3.5 dB;"[i % 13]);
  return bytes;
}

using Writer = CError* (*)(COutputStream&, const CByteBuffer&, u32);
using Reader = CError* (*)(CInputStream&, CByteBuffer&, u32, u32);

void writeBench(benchmark::State& state, Writer write) {
  const CByteBuffer data = sampleData(static_cast<u32>(state.range(0)));
  for (auto _ : state) {
    // A fresh buffer each pass keeps records from piling up, and puts the buffer's own growth
    // inside the measured time.
    CWriteSeqBuffer out;
    destroyError(write(out, data, 1));
    benchmark::DoNotOptimize(out.getSize());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * state.range(0));
}

// write must produce the format that read expects. The record is packed once before the loop, so
// only reading is timed.
void readBench(benchmark::State& state, Writer write, Reader read) {
  const CByteBuffer data = sampleData(static_cast<u32>(state.range(0)));
  CWriteSeqBuffer out;
  destroyError(write(out, data, 1));
  CByteBuffer record;
  out.getBytes(record);
  for (auto _ : state) {
    // Each pass needs a new reader, to start at the front of the record again.
    CMemoryReaderStatic reader(record.data(), static_cast<i32>(record.size()));
    CByteBuffer bytes;
    destroyError(read(reader, bytes, 1, kCompressedRecordMaxSize));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations()) * state.range(0));
}

void BM_WriteZlibRecord(benchmark::State& state) {
  writeBench(state, &writeCompressedData);
}
void BM_WriteQuazRecord(benchmark::State& state) {
  writeBench(state, &writeCompressedDataQUAZ);
}
void BM_ReadZlibRecord(benchmark::State& state) {
  readBench(state, &writeCompressedData, &readCompressedData);
}
void BM_ReadQuazRecord(benchmark::State& state) {
  readBench(state, &writeCompressedDataQUAZ, &readCompressedDataQUAZ);
}

BENCHMARK(BM_WriteZlibRecord)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_WriteQuazRecord)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ReadZlibRecord)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ReadQuazRecord)->Arg(4096)->Arg(65536)->Arg(1 << 20);

} // namespace
} // namespace kel
