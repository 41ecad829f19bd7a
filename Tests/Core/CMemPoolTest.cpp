#include "Core/CMemPool.h"

#include "Core/detail/CMemPoolDetail.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace {

u8 headerOf(const void* block) { return static_cast<const u8*>(block)[-1]; }

u64 largeSizeField(const void* block) {
  u64 size = 0;
  std::memcpy(&size, static_cast<const u8*>(block) - 9, sizeof size);
  return size;
}

bool isAligned16(const void* block) { return reinterpret_cast<std::uintptr_t>(block) % 16 == 0; }

void fillPattern(void* block, std::size_t n, u8 seed) {
  u8* bytes = static_cast<u8*>(block);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<u8>(seed + i * 7);
}

bool hasPattern(const void* block, std::size_t n, u8 seed) {
  const u8* bytes = static_cast<const u8*>(block);
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<u8>(seed + i * 7))
      return false;
  }
  return true;
}

// Refill counts of a class from its first chunk on: +count*10/16 while below
// the cap. The caps stop at 56 (cap 48), 91 (64), 386 (256) and 627 (512).
const std::vector<u64> kRefillSequence = {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 627};

// A class record of the test's own, so counts start fresh whatever the rest of
// the process has allocated; it returns its chunks when the test ends.
struct LocalClass {
  LocalClass(std::size_t size, i32 index) { memPoolInitClass(record, size, index); }
  ~LocalClass() { memPoolReleaseChunks(record); }
  CMemPoolClass record;
};

// The process-wide pool's classes are not used in a build with
// AddressSanitizer (every block comes from the system allocator there).
#define KEL_SKIP_WITHOUT_POOL_CLASSES()                                                                   \
  if (kMemPoolPassesThrough)                                                                              \
  GTEST_SKIP() << "the pool hands out system blocks in this build"

TEST(CMemPool, RequestsLandInTheirClass) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  struct Case {
    std::size_t n;
    u8 header;  // 255: large block
  };
  const Case cases[] = {{0, 0},      {1, 0},      {16, 0},     {17, 1},    {32, 1},
                        {33, 2},     {4064, 253}, {4065, 254}, {4080, 254}, {4081, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(memPoolClassOf(c.n), u32{c.header});
    void* block = memPoolAlloc(c.n);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(isAligned16(block));
    EXPECT_EQ(headerOf(block), c.header);
    const std::size_t capacity = c.header == 255 ? c.n : (std::size_t{c.header} + 1) * 16;
    EXPECT_EQ(memPoolCapacity(block), capacity);
    fillPattern(block, capacity, 3);
    EXPECT_TRUE(hasPattern(block, capacity, 3));
    memPoolFree(block);
  }
}

TEST(CMemPool, HugeRequestsAreLargeNotWrappedIntoAClass) {
  EXPECT_EQ(memPoolClassOf((std::size_t{1} << 36) + 1), 255u);
  EXPECT_EQ(memPoolClassOf(std::numeric_limits<std::size_t>::max()), 255u);
  EXPECT_EQ(memPoolClassOf(std::numeric_limits<std::size_t>::max() - 14), 255u);
}

TEST(CMemPool, LargeBlockRecordsItsRequestedSize) {
  for (std::size_t n : {std::size_t{4081}, std::size_t{5000}, std::size_t{65539}, std::size_t{1} << 20}) {
    SCOPED_TRACE(n);
    void* block = memPoolAllocLarge(n);
    EXPECT_TRUE(isAligned16(block));
    EXPECT_EQ(headerOf(block), 255);
    EXPECT_EQ(largeSizeField(block), n);
    EXPECT_EQ(memPoolCapacity(block), n);
    fillPattern(block, n, 11);  // the sanitizer build checks every byte is inside the allocation
    EXPECT_TRUE(hasPattern(block, n, 11));
    memPoolFree(block);
  }
  // memPoolAllocLarge serves small sizes too, still as large blocks.
  void* tiny = memPoolAllocLarge(0);
  EXPECT_EQ(headerOf(tiny), 255);
  EXPECT_EQ(memPoolCapacity(tiny), 0u);
  memPoolFree(tiny);
}

// Large blocks up to 1 MiB come back to a power-of-two class and serve the
// next request of that class, so a steady stream of large records (an
// analyser's spectra on the audio thread) stops reaching the system
// allocator once its class holds enough blocks.
TEST(CMemPool, LargeBlocksUpToOneMebibyteAreRecycledInTheirClass) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  struct Case {
    std::size_t n;
    int index;
  };
  for (const Case c : {Case{0, 0}, Case{4081, 0}, Case{4096, 0}, Case{4097, 1}, Case{13161, 2},
                       Case{std::size_t{1} << 20, 8}, Case{(std::size_t{1} << 20) + 1, -1}})
    EXPECT_EQ(memPoolLargeClassOf(c.n), c.index) << c.n;

  void* first = memPoolAllocLarge(13161);
  memPoolFree(first);
  void* again = memPoolAlloc(9000);
  EXPECT_EQ(again, first);
  EXPECT_EQ(memPoolCapacity(again), 9000u);
  fillPattern(again, 16384, 5); // the whole class size is the block's
  memPoolFree(again);

  void* huge = memPoolAllocLarge((std::size_t{1} << 20) + 1);
  EXPECT_EQ(static_cast<u8*>(huge)[-10] & 0x80, 0); // straight from the system
  memPoolFree(huge);

  constexpr std::size_t kSize = 300000;
  memPoolReserve(kSize, 3);
  EXPECT_GE(memPoolLargeFreeCount(7), 3u);
  if (!test::CRealtimeCounter::isAvailable())
    return;
  void* blocks[3] = {};
  test::CRealtimeCounter::start();
  for (void*& block : blocks)
    block = memPoolAllocLarge(kSize);
  const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
  EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
  for (void* block : blocks)
    memPoolFree(block);
}

// There is no error path to report a failed system allocation through; the
// pool stops the process with a message instead of handing out null.
TEST(CMemPoolDeathTest, UnservableLargeRequestAbortsWithAMessage) {
  EXPECT_DEATH(memPoolAllocLarge(std::numeric_limits<std::size_t>::max() - 10),
               "Memory pool: the system allocator could not supply");
}

// The system allocator may hand out an allocation on any boundary: the block,
// its bytes and its ten header bytes must all stay inside the n + 25 bytes, and
// free must find the allocation's start again.
TEST(CMemPool, LargeBlockFitsAllocationsOfAnyAlignment) {
  constexpr std::size_t kGuard = 48;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                        std::size_t{4081}}) {
    for (std::size_t misalign = 0; misalign < 16; ++misalign) {
      SCOPED_TRACE(testing::Message() << "n " << n << " misalign " << misalign);
      std::vector<u8> buffer(kGuard + 16 + n + kMemPoolLargeOverhead + kGuard, 0xA5);
      const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(buffer.data()) + kGuard;
      u8* start = buffer.data() + kGuard + ((16 - base % 16) % 16) + misalign;
      u8* end = start + n + kMemPoolLargeOverhead;

      u8* block = static_cast<u8*>(memPoolPlaceLarge(start, n));
      EXPECT_TRUE(isAligned16(block));
      EXPECT_GE(block - 10, start);
      EXPECT_LE(block + n, end);
      EXPECT_EQ(headerOf(block), 255);
      EXPECT_EQ(largeSizeField(block), n);
      EXPECT_EQ(memPoolLargeAllocationStart(block), start);
      for (u8* byte = buffer.data(); byte != buffer.data() + buffer.size(); ++byte) {
        if (byte < start || byte >= end) {
          ASSERT_EQ(*byte, 0xA5) << "written outside the allocation at " << (byte - start);
        }
      }
    }
  }
}

TEST(CMemPool, ReallocKeepsTheBlockOnlyForTheSameCapacity) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  void* block = memPoolAlloc(48);
  fillPattern(block, 48, 5);
  EXPECT_EQ(memPoolRealloc(block, 48), block);

  // 40 bytes come from the same class, yet still from a new block.
  void* smaller = memPoolRealloc(block, 40);
  EXPECT_NE(smaller, block);
  EXPECT_EQ(headerOf(smaller), 2);
  EXPECT_TRUE(hasPattern(smaller, 40, 5));

  fillPattern(smaller, 48, 6);
  void* large = memPoolRealloc(smaller, 5000);
  EXPECT_EQ(headerOf(large), 255);
  EXPECT_EQ(memPoolCapacity(large), 5000u);
  EXPECT_TRUE(hasPattern(large, 48, 6));
  EXPECT_EQ(memPoolRealloc(large, 5000), large);

  fillPattern(large, 5000, 7);
  void* shrunk = memPoolRealloc(large, 100);
  EXPECT_EQ(headerOf(shrunk), 6);
  EXPECT_TRUE(hasPattern(shrunk, 100, 7));
  memPoolFree(shrunk);

  void* fromNull = memPoolRealloc(nullptr, 0);
  ASSERT_NE(fromNull, nullptr);
  EXPECT_EQ(headerOf(fromNull), 0);
  memPoolFree(fromNull);
}

TEST(CMemPool, FreedBlocksComeBackLastInFirstOut) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  void* a = memPoolAlloc(100);
  void* b = memPoolAlloc(100);
  memPoolFree(a);
  memPoolFree(b);
  EXPECT_EQ(memPoolAlloc(100), b);
  EXPECT_EQ(memPoolAlloc(112), a);  // same class, 97...112 bytes
  memPoolFree(a);
  memPoolFree(b);
}

TEST(CMemPool, ClassParametersFollowTheSizeBands) {
  struct Case {
    std::size_t size;
    u64 stride;
    u64 cap;
  };
  const Case cases[] = {{16, 32, 512},   {224, 240, 512},  {240, 256, 256},  {480, 496, 256},
                        {496, 512, 64},  {992, 1008, 64},  {1008, 1024, 48}, {4080, 4096, 48},
                        {0, 32, 512},    {5, 32, 512},     {17, 32, 512},    {40, 48, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CMemPoolClass record;
    memPoolInitClass(record, c.size, 9);
    EXPECT_EQ(record.stride, c.stride);
    EXPECT_EQ(record.cap, c.cap);
    EXPECT_EQ(record.refillCount, 4u);
    EXPECT_EQ(record.classIndex, 9);
  }
}

// The process-wide table is built at compile time; it must hold what the
// start-up routine would have set.
TEST(CMemPool, ConstantTableMatchesInitClass) {
  for (int index = 0; index < kMemPoolClassCount; ++index) {
    SCOPED_TRACE(index);
    CMemPoolClass expected;
    memPoolInitClass(expected, 16 * (static_cast<std::size_t>(index) + 1), index);
    const CMemPoolClass& actual = memPoolClass(index);
    EXPECT_EQ(actual.stride, expected.stride);
    EXPECT_EQ(actual.cap, expected.cap);
    EXPECT_EQ(actual.classIndex, expected.classIndex);
    EXPECT_GE(actual.refillCount, 4u);
  }
}

TEST(CMemPool, RefillsGrowUntilTheCap) {
  struct Case {
    std::size_t size;
    u64 last;  // the refill count at which growth stops
  };
  const Case cases[] = {{4080, 56}, {992, 91}, {480, 386}, {16, 627}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    LocalClass local(c.size, static_cast<i32>(memPoolClassOf(c.size)));
    CMemPoolClass& record = local.record;
    std::vector<u64> expected(kRefillSequence.begin(), kRefillSequence.end());
    while (expected.back() != c.last)
      expected.pop_back();
    expected.push_back(c.last);  // once stopped, chunks keep the last size

    u64 chunks = 0;
    for (std::size_t j = 0; j < expected.size(); ++j) {
      const u64 chunkSize = expected[j];
      const u64 nextSize = j + 1 < expected.size() ? expected[j + 1] : c.last;
      // The first allocation after the free list runs dry takes one new chunk ...
      u8* first = static_cast<u8*>(memPoolAllocFrom(record));
      ++chunks;
      CMemPoolClassStats stats = memPoolClassStats(record);
      ASSERT_EQ(stats.chunkCount, chunks) << "chunk " << j;
      ASSERT_EQ(stats.refillCount, nextSize) << "chunk " << j;
      ASSERT_TRUE(isAligned16(first));
      ASSERT_EQ(headerOf(first), record.classIndex);
      // ... and the rest of that chunk serves the next allocations in address order.
      for (u64 k = 1; k < chunkSize; ++k) {
        u8* block = static_cast<u8*>(memPoolAllocFrom(record));
        ASSERT_EQ(block, first + k * record.stride) << "chunk " << j << " block " << k;
        ASSERT_EQ(headerOf(block), record.classIndex);
      }
      ASSERT_EQ(memPoolClassStats(record).chunkCount, chunks);
    }
  }
}

TEST(CMemPool, FirstAllocationsOfAProcessClassTakeChunksOfFourThenSix) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  // No other code uses a block of exactly this class in the test process.
  constexpr int kIndex = 241;
  const std::size_t size = 16 * (kIndex + 1);
  ASSERT_EQ(memPoolClassStats(kIndex).chunkCount, 0u) << "the class was already used";
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i)
    blocks.push_back(memPoolAlloc(size));
  EXPECT_EQ(memPoolClassStats(kIndex).chunkCount, 1u);
  EXPECT_EQ(memPoolClassStats(kIndex).refillCount, 6u);
  blocks.push_back(memPoolAlloc(size));
  EXPECT_EQ(memPoolClassStats(kIndex).chunkCount, 2u);
  EXPECT_EQ(memPoolClassStats(kIndex).refillCount, 9u);
  for (void* block : blocks)
    memPoolFree(block);
}

TEST(CMemPool, AReservedClassServesABurstWithoutRefill) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  LocalClass local(256, 15);
  struct Step {
    u64 reserve;
    u64 chunksAfter; // the blocks already free count towards a reserve
  };
  const Step steps[] = {{100, 1}, {60, 1}, {150, 2}, {0, 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reserve);
    memPoolReserveIn(local.record, step.reserve);
    EXPECT_EQ(memPoolClassStats(local.record).chunkCount, step.chunksAfter);
    std::vector<void*> blocks;
    blocks.reserve(step.reserve);
    test::CRealtimeCounter::start();
    for (u64 i = 0; i < step.reserve; ++i)
      blocks.push_back(memPoolAllocFrom(local.record));
    const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
    EXPECT_EQ(memPoolClassStats(local.record).chunkCount, step.chunksAfter);
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
    for (void* block : blocks) {
      EXPECT_EQ(headerOf(block), 15u);
      local.record.freeList.push(block);
    }
  }
}

TEST(CMemPool, ReserveFillsTheProcessClassOfASize) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  // No other code uses a block of exactly this class in the test process.
  constexpr int kIndex = 243;
  const std::size_t size = 16 * kIndex + 8;
  const u64 before = memPoolClassStats(kIndex).chunkCount;
  memPoolReserve(size, 500);
  const u64 reserved = memPoolClassStats(kIndex).chunkCount;
  EXPECT_GT(reserved, before);
  std::vector<void*> blocks;
  blocks.reserve(500);
  for (int i = 0; i < 500; ++i)
    blocks.push_back(memPoolAlloc(size));
  EXPECT_EQ(memPoolClassStats(kIndex).chunkCount, reserved);
  for (void* block : blocks)
    memPoolFree(block);
  memPoolReserve(kMemPoolMaxPooled + 1, 10); // a recycled large class: not this one
  memPoolReserve(size, 0);
  EXPECT_EQ(memPoolClassStats(kIndex).chunkCount, reserved);
}

// A tally measures the most blocks of each class a piece of work holds at
// once; reserving that much lets the same work run again without a refill,
// whatever blocks it gave back that were taken before the tally began.
TEST(CMemPool, ATallysPeaksReservedServeTheSameWorkWithoutRefill) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  // No other code uses blocks of these classes in the test process.
  constexpr int kIndex = 239;
  const std::size_t small = 16 * kIndex + 8;
  constexpr std::size_t kLarge = 600000; // the 1 MiB recycled class
  constexpr int kLargeEntry = kMemPoolClassCount + 8;
  void* before = memPoolAlloc(small);
  const auto work = [&] {
    void* held[6] = {};
    int count = 0;
    while (count < 5)
      held[count++] = memPoolAlloc(small);
    memPoolFree(before); // taken before the tally began
    before = nullptr;
    for (int i = 0; i < 3; ++i)
      memPoolFree(held[--count]);
    while (count < 6)
      held[count++] = memPoolAlloc(small);
    void* large[2] = {memPoolAlloc(kLarge), memPoolAlloc(kLarge)};
    for (void* block : large)
      memPoolFree(block);
    for (void* block : held)
      memPoolFree(block);
  };
  {
    CMemPoolTally tally;
    work();
    EXPECT_EQ(tally.peak(kIndex), 5u); // 5 taken, the earlier block and 3 given back, 4 more: 5 - 4 + 4
    EXPECT_EQ(tally.peak(kLargeEntry), 2u);
    EXPECT_EQ(tally.peak(kIndex + 1), 0u);
    EXPECT_EQ(tally.held(kIndex), -1); // all given back, and the earlier block too
    EXPECT_EQ(tally.held(kLargeEntry), 0);
    EXPECT_EQ(CMemPoolTally::entrySize(kIndex), small + 8);
    EXPECT_EQ(CMemPoolTally::entrySize(kLargeEntry), std::size_t{1} << 20);
    // Twice the peak: two threads could do the work at once.
    tally.reserve(2);
  }
  const u64 chunks = memPoolClassStats(kIndex).chunkCount;
  const u64 largeFree = memPoolLargeFreeCount(8);
  EXPECT_GE(largeFree, 4u);
  if (test::CRealtimeCounter::isAvailable()) {
    // The other half of the reserve held elsewhere: the earlier block and 4.
    before = memPoolAlloc(small);
    std::vector<void*> other;
    for (int i = 0; i < 4; ++i)
      other.push_back(memPoolAlloc(small));
    void* otherLarge[2] = {memPoolAlloc(kLarge), memPoolAlloc(kLarge)};
    test::CRealtimeCounter::start();
    work();
    const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    for (void* block : other)
      memPoolFree(block);
    for (void* block : otherLarge)
      memPoolFree(block);
  }
  EXPECT_EQ(memPoolClassStats(kIndex).chunkCount, chunks);
}

class CMemPoolEmptyClassThreads : public testing::TestWithParam<int> {};

// Threads that find a fresh class empty at once: one adds a chunk of four, the
// others wait for it and take its blocks rather than adding chunks of their own.
TEST_P(CMemPoolEmptyClassThreads, ThreadsShareOneChunk) {
  const int threadCount = GetParam();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    LocalClass local(128, 7);
    std::vector<void*> blocks(static_cast<std::size_t>(threadCount), nullptr);
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        blocks[static_cast<std::size_t>(t)] = memPoolAllocFrom(local.record);
      });
    }
    for (std::thread& thread : threads)
      thread.join();

    ASSERT_EQ(memPoolClassStats(local.record).chunkCount, 1u);
    std::set<void*> distinct(blocks.begin(), blocks.end());
    ASSERT_EQ(distinct.size(), blocks.size());
    ASSERT_EQ(distinct.count(nullptr), 0u);
    // All inside the one chunk of four blocks.
    const auto lowest = reinterpret_cast<std::uintptr_t>(*distinct.begin());
    for (void* block : blocks)
      ASSERT_LT(reinterpret_cast<std::uintptr_t>(block) - lowest, 4 * local.record.stride);
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, CMemPoolEmptyClassThreads, testing::Values(2, 4));

// Threads allocate batches from one class, fill each block with a pattern of
// their own, check it and free the blocks in shuffled order. Every block must
// come back intact and, at the end, every block carved from the chunks must be
// on the free list exactly once.
TEST(CMemPoolThreads, ConcurrentUseOfOneClassLosesNothing) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;  // with batches of 1...16: about 1.4 million allocations and frees
  constexpr std::size_t kSize = 64;
  LocalClass local(kSize, 3);
  std::atomic<long> operations{0};
  std::atomic<int> damaged{0};
  std::latch start(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234u + static_cast<unsigned>(t));
      std::vector<std::pair<void*, u8>> held;
      long ops = 0;
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const int batch = 1 + static_cast<int>(random() % 16);
        for (int i = 0; i < batch; ++i) {
          void* block = memPoolAllocFrom(local.record);
          const u8 seed = static_cast<u8>(t * 64 + static_cast<int>(random() % 64));
          fillPattern(block, kSize, seed);
          held.emplace_back(block, seed);
        }
        std::shuffle(held.begin(), held.end(), random);
        for (const auto& [block, seed] : held) {
          if (!hasPattern(block, kSize, seed))
            damaged.fetch_add(1);
          local.record.freeList.push(block);
        }
        ops += 2 * static_cast<long>(held.size());
        held.clear();
      }
      operations.fetch_add(ops);
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  EXPECT_GE(operations.load(), 1000000);
  EXPECT_EQ(damaged.load(), 0);

  const CMemPoolClassStats stats = memPoolClassStats(local.record);
  u64 carved = 0;
  for (u64 j = 0; j < stats.chunkCount; ++j)
    carved += kRefillSequence[std::min<std::size_t>(j, kRefillSequence.size() - 1)];
  std::set<void*> freeBlocks;
  while (void* block = local.record.freeList.pop()) {
    ASSERT_TRUE(freeBlocks.insert(block).second) << "block on the free list twice";
    ASSERT_EQ(headerOf(block), 3);
  }
  EXPECT_EQ(freeBlocks.size(), carved);
}

class PooledObject : public CKelMemAllocator {
public:
  explicit PooledObject(int value) : value_(value) {}
  int value() const { return value_; }

private:
  int value_ = 0;
  [[maybe_unused]] char padding_[40] = {}; // makes the object a size of its own
};

TEST(CKelMemAllocator, ObjectsLiveInPoolBlocks) {
  KEL_SKIP_WITHOUT_POOL_CLASSES();
  PooledObject* object = new PooledObject(7);
  EXPECT_EQ(headerOf(object), memPoolClassOf(sizeof(PooledObject)));
  EXPECT_EQ(object->value(), 7);
  CCheckedObject* base = object;
  delete base;
  // The block went back to its class's free list, so it is the next one out.
  PooledObject* again = new PooledObject(8);
  EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(object));
  delete again;
}

} // namespace
} // namespace kel
