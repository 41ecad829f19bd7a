/*
 * Checks where a byte buffer keeps its data and what survives a resize, copy or move. The tests
 * write a known pattern with fill, and those that care about the contents read it back with
 * holdsPattern. isInline tells whether the bytes sit in the object itself or in a separate block;
 * 64 bytes is the most that stays inline.
 */
#include "Core/CByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kel {
namespace {

void fill(CByteBuffer& buffer) {
  for (u32 i = 0; i < buffer.size(); ++i)
    buffer.data()[i] = static_cast<u8>(i * 7 + 1);
}

// Only the first n bytes are compared, so n must not exceed the size. After growing, callers pass
// the old size because the added bytes have no pattern yet.
bool holdsPattern(const CByteBuffer& buffer, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    if (buffer.data()[i] != static_cast<u8>(i * 7 + 1))
      return false;
  }
  return true;
}

TEST(CByteBufferTest, ResizeKeepsContentsAndStaysOnABlock) {
  CByteBuffer buffer;
  EXPECT_TRUE(buffer.isEmpty());
  EXPECT_TRUE(buffer.isInline());
  buffer.resize(64);
  fill(buffer);
  EXPECT_TRUE(buffer.isInline());

  buffer.resize(65);
  EXPECT_FALSE(buffer.isInline());
  EXPECT_TRUE(holdsPattern(buffer, 64));

  buffer.resize(10);
  EXPECT_FALSE(buffer.isInline());
  EXPECT_EQ(buffer.size(), 10u);
  EXPECT_TRUE(holdsPattern(buffer, 10));

  buffer.resize(5000); // a large block
  EXPECT_TRUE(holdsPattern(buffer, 10));
  fill(buffer);
  buffer.resize(100);
  EXPECT_TRUE(holdsPattern(buffer, 100));
}

TEST(CByteBufferTest, AllocateAndClearSetOnlyTheSize) {
  CByteBuffer buffer;
  buffer.allocate(64);
  EXPECT_TRUE(buffer.isInline());
  buffer.allocate(300);
  EXPECT_FALSE(buffer.isInline());
  EXPECT_EQ(buffer.size(), 300u);
  fill(buffer);
  buffer.allocate(8);
  EXPECT_FALSE(buffer.isInline());
  EXPECT_EQ(buffer.size(), 8u);
  buffer.clear();
  EXPECT_TRUE(buffer.isEmpty());
}

TEST(CByteBufferTest, CopiesAreDeepAndMovesStealBlocks) {
  for (u32 size : {0u, 20u, 64u, 65u, 1000u}) {
    SCOPED_TRACE(size);
    CByteBuffer source;
    source.resize(size);
    fill(source);
    CByteBuffer copy(source);
    EXPECT_EQ(copy.size(), size);
    EXPECT_TRUE(holdsPattern(copy, size));
    if (size > 0) {
      EXPECT_NE(copy.data(), source.data());
    }

    CByteBuffer assigned;
    assigned.resize(3);
    assigned = source;
    EXPECT_TRUE(holdsPattern(assigned, size));

    // The address is taken before the move because source is empty afterwards. Above 64 bytes the
    // same block must change owner; inline bytes can only be copied, so their address is not
    // compared.
    const u8* data = source.data();
    CByteBuffer moved(std::move(source));
    EXPECT_EQ(moved.size(), size);
    EXPECT_TRUE(holdsPattern(moved, size));
    if (size > 64) {
      EXPECT_EQ(moved.data(), data);
    }
    EXPECT_TRUE(source.isEmpty()); // NOLINT: moved-from buffers are empty

    CByteBuffer target;
    target.resize(500);
    target = std::move(moved);
    EXPECT_EQ(target.size(), size);
    EXPECT_TRUE(holdsPattern(target, size));
  }
}

} // namespace
} // namespace kel
