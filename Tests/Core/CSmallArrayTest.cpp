/*
 * Exercises a small array that keeps its first elements inside the object and moves to a pool
 * block once they outgrow that room. Growth, explicit capacity, edits, and copies and moves are
 * tried in turn, and the contents are compared with source values or a std::vector. The cases also
 * watch capacity(), isInline() and data(), because where the elements live and when they move is
 * part of the tested behaviour.
 */
#include "Core/CSmallArray.h"

#include "Core/CMemPool.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kel {
namespace {

template <class A>
std::vector<int> valuesOf(const A& array) {
  return std::vector<int>(array.begin(), array.end());
}

TEST(CSmallArrayTest, AppendingGrowsByTheFixedSequence) {
  CSmallArray<int*> array;
  EXPECT_EQ(array.capacity(), 0u);
  EXPECT_EQ(array.data(), nullptr);
  // The sequence ends exactly on 144, so 144 appends walk through it once. Seven pointers still
  // fit inline and twelve do not, so the eighth append is the one that leaves the object.
  const u32 expected[] = {1, 2, 4, 7, 12, 20, 33, 54, 88, 144};
  int values[144] = {};
  std::vector<u32> seen;
  for (int& v : values) {
    const u32 before = array.capacity();
    array.add(&v);
    if (array.capacity() != before)
      seen.push_back(array.capacity());
    EXPECT_EQ(array.isInline(), array.capacity() <= 8);
  }
  EXPECT_EQ(seen, std::vector<u32>(std::begin(expected), std::end(expected)));
  for (int i = 0; i < 144; ++i)
    ASSERT_EQ(array[i], &values[i]);
}

TEST(CSmallArrayTest, SetCapacityStaysOnABlockOnceThere) {
  CPtrArray<int> array;
  int values[20] = {};
  array.setCapacity(5);
  EXPECT_TRUE(array.isInline());
  for (int i = 0; i < 5; ++i)
    array.add(&values[i]);

  array.setCapacity(20);
  EXPECT_FALSE(array.isInline());
  EXPECT_EQ(array.capacity(), 20u);
  EXPECT_GE(memPoolCapacity(array.data()), 20 * sizeof(int*));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(array[i], &values[i]);

  // Four pointers would fit the inline room of eight, yet shrinking keeps the array on a block.
  array.setCapacity(4);
  EXPECT_FALSE(array.isInline());
  EXPECT_EQ(array.capacity(), 4u);
  EXPECT_EQ(array.count(), 4); // entries beyond the capacity are dropped
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(array[i], &values[i]);
}

TEST(CSmallArrayTest, InlineRoomFollowsElementSize) {
  struct Entry16 {
    u64 a, b;
  };
  struct Entry32 {
    f64 v[4];
  };
  // The inline room is 64 bytes: 4 * 16 here, 2 * 32 below, and eight pointers of 8 bytes in the
  // tests above.
  EXPECT_EQ((CSmallArray<Entry16>::kInlineCount), 4u);
  EXPECT_EQ((CSmallArray<Entry32>::kInlineCount), 2u);
  CSmallArray<Entry32> vectors;
  vectors.add({{1, 2, 3, 4}});
  vectors.add({{5, 6, 7, 8}});
  EXPECT_TRUE(vectors.isInline());
  vectors.add({{9, 10, 11, 12}});
  EXPECT_FALSE(vectors.isInline());
  EXPECT_EQ(vectors[0].v[3], 4.0);
  EXPECT_EQ(vectors[2].v[0], 9.0);
}

TEST(CSmallArrayTest, EditsMatchAVectorReference) {
  std::mt19937 random(42);
  CSmallArray<int> array;
  std::vector<int> reference;
  for (int step = 0; step < 4000; ++step) {
    const int size = static_cast<int>(reference.size());
    switch (random() % 4) {
    // Two draws in four append, one inserts and one removes, so the array tends to grow and passes
    // through many capacities.
    case 0:
    case 1: {
      const int v = static_cast<int>(random());
      array.add(v);
      reference.push_back(v);
      break;
    }
    case 2: {
      // The modulus is size + 1 so that at can equal size, which inserts behind the last element
      // and also works on an empty array.
      const int at = static_cast<int>(random() % static_cast<u32>(size + 1));
      const int v = static_cast<int>(random());
      array.insertAt(at, v);
      reference.insert(reference.begin() + at, v);
      break;
    }
    default:
      if (size > 0) {
        const int at = static_cast<int>(random() % static_cast<u32>(size));
        array.removeAt(at);
        reference.erase(reference.begin() + at);
      }
    }
    ASSERT_EQ(valuesOf(array), reference) << "step " << step;
  }
}

TEST(CSmallArrayTest, AddingAnOwnElementWhileGrowing) {
  CSmallArray<int> array;
  for (int i = 0; i < 16; ++i)
    array.add(i);
  // The count runs from 16 to 56, so the storage grows at 20, 33 and 54 elements while the
  // argument still refers to the old storage.
  for (int round = 0; round < 40; ++round)
    array.add(array[round]); // growth moves the storage the argument lives in
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(array[16 + i], array[i]);
}

TEST(CSmallArrayTest, SetCountValueInitialisesNewElements) {
  CSmallArray<int> array;
  array.add(7);
  array.setCount(30);
  EXPECT_EQ(array.count(), 30);
  EXPECT_GE(array.capacity(), 30u);
  EXPECT_EQ(array[0], 7);
  for (int i = 1; i < 30; ++i)
    EXPECT_EQ(array[i], 0);
  array.setCount(2);
  EXPECT_EQ(valuesOf(array), (std::vector<int>{7, 0}));
  const u32 capacity = array.capacity();
  array.clear();
  EXPECT_EQ(array.count(), 0);
  EXPECT_EQ(array.capacity(), capacity);
}

TEST(CSmallArrayTest, CopiesAreDeepAndMovesStealBlocks) {
  CSmallArray<int> big;
  for (int i = 0; i < 40; ++i)
    big.add(i);
  CSmallArray<int> copy(big);
  // The copy is sized to the 40 elements, although growth by appending left the source with room
  // for 54.
  EXPECT_EQ(copy.capacity(), 40u);
  EXPECT_EQ(valuesOf(copy), valuesOf(big));
  copy[0] = -1;
  EXPECT_EQ(big[0], 0);

  const int* block = big.data();
  CSmallArray<int> moved(std::move(big));
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(big.count(), 0); // NOLINT: moved-from arrays are empty

  CSmallArray<int> small;
  small.add(5);
  small.add(6);
  // Inline elements have no block to hand over, so this move has to carry the values across.
  CSmallArray<int> smallMoved(std::move(small));
  EXPECT_TRUE(smallMoved.isInline());
  EXPECT_EQ(valuesOf(smallMoved), (std::vector<int>{5, 6}));

  smallMoved = moved;
  EXPECT_EQ(valuesOf(smallMoved), valuesOf(moved));
  moved = std::move(smallMoved);
  EXPECT_EQ(moved.count(), 40);
}

} // namespace
} // namespace kel
