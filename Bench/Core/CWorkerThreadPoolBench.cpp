// One batch of small jobs on the worker pool against spawning a std::thread
// per job. Each batch sums a shared array in chunks, taken from one queue by
// the jobs and the calling thread; the argument is the number of jobs (the
// batch uses one more thread, the caller). Items are batches.

#include "Core/System/CWorkerThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kel {
namespace {

constexpr int kChunks = 64;
constexpr int kChunkSize = 256;

// The work of one batch: chunks of an array summed by whoever takes them.
struct CBatchWork {
  std::vector<float> values = std::vector<float>(kChunks * kChunkSize, 0.5f);
  std::atomic<int> next{0};
  std::atomic<double> total{0.0};

  void drain() {
    double sum = 0;
    for (int chunk = next.fetch_add(1); chunk < kChunks; chunk = next.fetch_add(1)) {
      const float* v = values.data() + chunk * kChunkSize;
      for (int i = 0; i < kChunkSize; ++i)
        sum += v[i];
    }
    double expected = total.load();
    while (!total.compare_exchange_weak(expected, expected + sum)) {
    }
  }
  void reset() {
    next = 0;
    total = 0.0;
  }
};

class CDrainJob : public CWorkerThread {
public:
  explicit CDrainJob(CBatchWork& work) : work_(work) {}

protected:
  CError* run() override {
    work_.drain();
    return nullptr;
  }

private:
  CBatchWork& work_;
};

void BM_PoolBatch(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  CBatchWork work;
  for (auto _ : state) {
    work.reset();
    CWorkerThreadPool pool;
    for (int j = 0; j < jobs; ++j) {
      if (CError* error = pool.addJob(new CDrainJob(work))) {
        destroyError(error);
        state.SkipWithError("addJob failed");
        return;
      }
    }
    pool.startJobs();
    work.drain();
    destroyError(pool.waitForJobs(true));
    benchmark::DoNotOptimize(work.total.load());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SpawnedThreadsBatch(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  CBatchWork work;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(jobs));
  for (auto _ : state) {
    work.reset();
    for (int j = 0; j < jobs; ++j)
      threads.emplace_back([&work] { work.drain(); });
    work.drain();
    for (std::thread& thread : threads)
      thread.join();
    threads.clear();
    benchmark::DoNotOptimize(work.total.load());
  }
  state.SetItemsProcessed(state.iterations());
}

// The caller alone: what a batch costs without any thread.
void BM_CallerAlone(benchmark::State& state) {
  CBatchWork work;
  for (auto _ : state) {
    work.reset();
    work.drain();
    benchmark::DoNotOptimize(work.total.load());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PoolBatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_SpawnedThreadsBatch)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_CallerAlone);

} // namespace
} // namespace kel
