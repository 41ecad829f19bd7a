#include "Audio/Graph/CAudioBufferPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace kel {
namespace {

TEST(CAudioBufferPool, RequestsAreServedFromTheClassThatFits) {
  struct Case {
    std::size_t bytes;
    u32 bufferClass;
    u32 capacity;
  };
  const Case cases[] = {
      {0, 0, 512},       {1, 0, 512},          {512, 0, 512},     {513, 1, 1024},
      {4096, 7, 4096},   {65536, 127, 65536},  {65537, 128, 65537}, {200000, 128, 200000},
  };
  CAudioBufferPool pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    f64* data = pool.alloc(c.bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(CAudioBufferPool::getClass(data), c.bufferClass);
    EXPECT_EQ(CAudioBufferPool::getCapacity(data), c.capacity);
    EXPECT_EQ(CAudioBufferPool::getRefCount(data), 1u);
    EXPECT_EQ(CAudioBufferPool::getPool(data), &pool);
    // The whole capacity is writable (the sanitizer build checks the bounds).
    reinterpret_cast<unsigned char*>(data)[c.capacity - 1] = 1;
    CAudioBufferPool::release(data);
  }
}

TEST(CAudioBufferPool, LastReleaseReturnsTheBufferToItsListForTheNextRequest) {
  CAudioBufferPool pool;
  f64* a = pool.alloc(1000);
  f64* b = pool.alloc(1000);
  CAudioBufferPool::addRef(a);
  CAudioBufferPool::release(a);
  EXPECT_EQ(CAudioBufferPool::getRefCount(a), 1u);
  EXPECT_EQ(pool.countFree(1), 0u);
  CAudioBufferPool::release(b);
  CAudioBufferPool::release(a);
  EXPECT_EQ(pool.countFree(1), 2u);
  EXPECT_EQ(CAudioBufferPool::getRefCount(a), 1u);
  // Last released, first reused; any size of the class finds it.
  EXPECT_EQ(pool.alloc(513), a);
  EXPECT_EQ(pool.alloc(1024), b);
  EXPECT_EQ(pool.getBufferCount(), 2u);
  CAudioBufferPool::release(a);
  CAudioBufferPool::release(b);
}

TEST(CAudioBufferPool, ATooSmallFreeLargeBufferIsReplacedAndTheOthersStay) {
  CAudioBufferPool pool;
  f64* big = pool.alloc(100000);
  f64* small = pool.alloc(70000);
  CAudioBufferPool::release(big);
  CAudioBufferPool::release(small); // head of the large list
  f64* fresh = pool.alloc(80000);
  EXPECT_EQ(CAudioBufferPool::getCapacity(fresh), 80000u);
  EXPECT_EQ(pool.countFree(CAudioBufferPool::kLargeClass), 1u);
  EXPECT_EQ(pool.getBufferCount(), 2u);
  // The remaining free buffer is the big one, large enough for this request.
  EXPECT_EQ(pool.alloc(90000), big);
  CAudioBufferPool::release(fresh);
  CAudioBufferPool::release(big);
}

// Buffers reserved for the largest block serve every shorter block: an empty
// list borrows the smallest free buffer of a larger pooled class, which goes
// back to its own list.
TEST(CAudioBufferPool, AnEmptyListBorrowsTheSmallestFreeBufferOfALargerClass) {
  CAudioBufferPool pool;
  pool.reserve(4096, 1);  // class 7
  pool.reserve(32768, 1); // class 63
  pool.reserve(200000, 1); // the large list is never borrowed from
  f64* a = pool.alloc(100);
  f64* b = pool.alloc(3000);
  f64* c = pool.alloc(100);
  EXPECT_EQ(CAudioBufferPool::getClass(a), 7u);
  EXPECT_EQ(CAudioBufferPool::getClass(b), 63u);
  EXPECT_EQ(CAudioBufferPool::getClass(c), 0u); // made: nothing pooled is free
  EXPECT_EQ(pool.getBufferCount(), 4u);
  CAudioBufferPool::release(a);
  CAudioBufferPool::release(b);
  EXPECT_EQ(pool.countFree(7), 1u);
  EXPECT_EQ(pool.countFree(63), 1u);
  EXPECT_EQ(pool.countFree(0), 0u);
  // A request above every free pooled buffer makes its own.
  f64* d = pool.alloc(40000);
  EXPECT_EQ(CAudioBufferPool::getClass(d), 78u);
  EXPECT_EQ(pool.countFree(CAudioBufferPool::kLargeClass), 1u);
  // A buffer kept across blocks leaves the larger classes to the blocks.
  f64* kept = nullptr;
  pool.ensureSamples(kept, 100);
  EXPECT_EQ(CAudioBufferPool::getClass(kept), 1u);
  EXPECT_EQ(pool.countFree(7), 1u);
  CAudioBufferPool::release(c);
  CAudioBufferPool::release(d);
  CAudioBufferPool::release(kept);
}

// Borrowing finds the nearest larger free class wherever it lies, also
// across the first 64 classes and the rest, forgets a list once it is
// empty and finds it again once a release refills it.
TEST(CAudioBufferPool, BorrowingFindsTheNearestFreeClassAcrossEveryRange) {
  struct CCase {
    u32 request; // class asked for
    u32 free[2]; // classes holding one free buffer each
    u32 served;
  };
  const CCase cases[] = {{0, {1, 2}, 1},     {0, {63, 64}, 63},  {0, {64, 127}, 64}, {62, {63, 100}, 63},
                         {63, {64, 65}, 64}, {64, {65, 127}, 65}, {65, {127, 127}, 127}, {10, {9, 100}, 100}};
  for (const CCase& k : cases) {
    SCOPED_TRACE(k.request);
    CAudioBufferPool pool;
    for (const u32 c : k.free)
      pool.reserve(static_cast<std::size_t>(c + 1) * CAudioBufferPool::kClassBytes, 1);
    const std::size_t bytes = static_cast<std::size_t>(k.request) * CAudioBufferPool::kClassBytes + 1;
    f64* first = pool.alloc(bytes);
    EXPECT_EQ(CAudioBufferPool::getClass(first), k.served);
    EXPECT_EQ(pool.countFree(k.served), 0u);
    // The served list is empty now: the next request skips it.
    f64* second = pool.alloc(bytes);
    const u32 other = k.free[0] == k.served ? k.free[1] : k.free[0];
    const u32 expected = other > k.request && other != k.served ? other : k.request;
    EXPECT_EQ(CAudioBufferPool::getClass(second), expected);
    CAudioBufferPool::release(second);
    // Released, the lists serve again, the request's own (a buffer made
    // there) before a larger one.
    CAudioBufferPool::release(first);
    f64* again = pool.alloc(bytes);
    EXPECT_EQ(again, expected == k.request ? second : first);
    CAudioBufferPool::release(again);
  }
}

// A list emptied by requests of its own size (the every-block path, which
// keeps no note of it) is skipped by a shorter request's borrowing, in both
// ranges of classes, and serves it again once a release refills it.
TEST(CAudioBufferPool, BorrowingSkipsListsTheirOwnRequestsEmptied) {
  for (const u32 emptied : {7u, 70u}) {
    SCOPED_TRACE(emptied);
    CAudioBufferPool pool;
    pool.reserve(static_cast<std::size_t>(emptied + 1) * CAudioBufferPool::kClassBytes, 1);
    pool.reserve(static_cast<std::size_t>(100 + 1) * CAudioBufferPool::kClassBytes, 1);
    f64* own = pool.alloc(static_cast<std::size_t>(emptied) * CAudioBufferPool::kClassBytes + 1);
    EXPECT_EQ(CAudioBufferPool::getClass(own), emptied);
    f64* borrowed = pool.alloc(100);
    EXPECT_EQ(CAudioBufferPool::getClass(borrowed), 100u);
    CAudioBufferPool::release(own);
    f64* again = pool.alloc(100);
    EXPECT_EQ(again, own);
    CAudioBufferPool::release(again);
    CAudioBufferPool::release(borrowed);
  }
}

// A pair of buffers is what two requests in turn would give: the same
// classes, capacities and free lists after, whatever the lists held (two or
// more of the class, one, none with a larger class to borrow from, none at
// all), for empty, odd, pooled and large lengths.
TEST(CAudioBufferPool, APairIsWhatTwoRequestsInTurnWouldGive) {
  struct Case {
    u32 samples;
    u32 freeOfClass;   // free buffers of the request's class beforehand
    u32 freeOfLarger;  // free buffers of the next pooled class beforehand
  };
  const Case cases[] = {
      {64, 2, 0}, {64, 3, 0}, {64, 1, 0}, {64, 0, 0},   {64, 1, 1},   {64, 0, 2},     {0, 2, 0},
      {1, 0, 0},  {29, 2, 1}, {29, 1, 1}, {8192, 2, 0}, {8192, 1, 0}, {8193, 2, 0}, {8193, 0, 0},
  };
  const auto prepare = [](CAudioBufferPool& pool, const Case& c) {
    const std::size_t bytes = static_cast<std::size_t>(c.samples) * sizeof(f64);
    const u32 k = CAudioBufferPool::classOf(bytes);
    if (c.freeOfClass > 0)
      pool.reserve(bytes, c.freeOfClass);
    if (c.freeOfLarger > 0 && k + 1 < CAudioBufferPool::kLargeClass)
      pool.reserve((k + 2) * CAudioBufferPool::kClassBytes, c.freeOfLarger);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, " << c.freeOfClass << " + " << c.freeOfLarger);
    CAudioBufferPool paired, single;
    prepare(paired, c);
    prepare(single, c);
    f64* first = nullptr;
    f64* second = nullptr;
    ASSERT_TRUE(paired.allocSamplePair(c.samples, first, second));
    f64* a = single.allocSamples(c.samples);
    f64* b = single.allocSamples(c.samples);
    ASSERT_NE(first, second);
    for (auto [x, y] : {std::pair{first, a}, std::pair{second, b}}) {
      EXPECT_EQ(CAudioBufferPool::getClass(x), CAudioBufferPool::getClass(y));
      EXPECT_EQ(CAudioBufferPool::getCapacity(x), CAudioBufferPool::getCapacity(y));
      EXPECT_GE(CAudioBufferPool::getCapacity(x), c.samples * sizeof(f64));
      EXPECT_EQ(CAudioBufferPool::getRefCount(x), 1u);
    }
    EXPECT_EQ(paired.getBufferCount(), single.getBufferCount());
    for (u32 k = 0; k < CAudioBufferPool::kListCount; ++k)
      EXPECT_EQ(paired.countFree(k), single.countFree(k)) << "list " << k;
    // Both go back to their lists, nothing held.
    CAudioBufferPool::release(first);
    CAudioBufferPool::release(second);
    CAudioBufferPool::release(a);
    CAudioBufferPool::release(b);
    for (u32 k = 0; k < CAudioBufferPool::kListCount; ++k)
      EXPECT_EQ(paired.countFree(k), single.countFree(k)) << "list " << k;
  }
}

TEST(CAudioBufferPool, ReserveFillsAListOnceAndHoldersReleaseThroughTheRef) {
  CAudioBufferPool pool;
  pool.reserve(64 * sizeof(f64), 3);
  pool.reserve(64 * sizeof(f64), 2);
  EXPECT_EQ(pool.countFree(0), 3u);
  {
    CAudioBufferRef ref(pool.allocSamples(64));
    EXPECT_EQ(pool.countFree(0), 2u);
    CAudioBufferRef moved(std::move(ref));
    EXPECT_EQ(ref.get(), nullptr);
  }
  EXPECT_EQ(pool.countFree(0), 3u);
  EXPECT_EQ(pool.getBufferCount(), 3u);
}

} // namespace
} // namespace kel
