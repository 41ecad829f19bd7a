// Pool blocks against the system allocator, for the sizes the pool serves.
// Items are allocate-and-free pairs.

#include "Core/CMemPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace kel {
namespace {

// Blocks held at once by the batch benchmarks, and so the pairs counted per iteration.
constexpr int kBatch = 64;

// Each block is freed before the next is asked for, so at most one per thread is live. This is the
// easiest pattern for an allocator that reuses what was just freed.
void BM_PoolAllocFree(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = memPoolAlloc(n);
    benchmark::DoNotOptimize(block);
    memPoolFree(block);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MallocFree(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::malloc(n);
    // Without this the compiler may drop the malloc and free pair altogether, since nothing reads
    // the block.
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetItemsProcessed(state.iterations());
}

// Holding many blocks at once, as containers do, defeats the system
// allocator's small per-thread cache.
void BM_PoolAllocFreeBatch(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  void* blocks[kBatch];
  for (auto _ : state) {
    // All 64 blocks are taken before the first is given back, and they go back in the order they
    // were taken. The array is local, so each thread frees only its own blocks.
    for (void*& block : blocks)
      block = memPoolAlloc(n);
    benchmark::DoNotOptimize(blocks);
    for (void* block : blocks)
      memPoolFree(block);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocFreeBatch(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  void* blocks[kBatch];
  for (auto _ : state) {
    for (void*& block : blocks)
      block = std::malloc(n);
    benchmark::DoNotOptimize(blocks);
    for (void* block : blocks)
      std::free(block);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void poolSizes(benchmark::internal::Benchmark* bench) {
  for (int n : {16, 64, 256, 1024, 4080})
    bench->Arg(n);
  // Every size runs with one thread and with four, ten runs per benchmark. Rates are taken from
  // wall time, so waiting between threads counts.
  bench->Threads(1)->Threads(4)->UseRealTime();
}

BENCHMARK(BM_PoolAllocFree)->Apply(poolSizes);
BENCHMARK(BM_MallocFree)->Apply(poolSizes);
BENCHMARK(BM_PoolAllocFreeBatch)->Apply(poolSizes);
BENCHMARK(BM_MallocFreeBatch)->Apply(poolSizes);

} // namespace
} // namespace kel
