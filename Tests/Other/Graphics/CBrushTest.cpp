/*
 * Checks the coverage masks a brush holds for a disc, one mask per sub-pixel offset, and the ways
 * a brush comes into being: create, the shared store and a stored record. Masks are compared with
 * fixed bytes and with discs drawn one at a time by renderDisc. Records are written by one brush
 * and read by others, from memory, where the masks are borrowed, and from an input that makes the
 * brush keep its own copy. Damaged and shortened records must give an error.
 */
#include "Core/IO/CMemoryReader.h"
#include "Other/Graphics/CBrush.h"

#include "Support/CStreamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;
using testing_streams::CHiddenSizeInput;
using testing_streams::CRecordingOutput;

// Copies the masks out so that brushes compare by content, whether they own the bytes or borrow
// them.
std::vector<u8> masksOf(const CBrush& brush) {
  return std::vector<u8>(brush.coverage(), brush.coverage() + brush.coverageBytes());
}

TEST(CBrushTest, MasksHoldTheDiscAtEverySubPixelOffset) {
  // With S = 2^exponent there are S * S masks of width * width bytes: S 16 and width 3 give 256 *
  // 9 = 2304. The centre offset is (diameter - 1) / 2, so 1.5 gives 0.25. Diameters above 15 are
  // drawn as 15, yet diameter() still returns the value asked for. In the first case the rows are
  // 4 bytes wide: 201, 0 begins the unshifted mask, and 100, 100 beside it is the disc moved half
  // a pixel right, split evenly over two pixels.
  const struct {
    const char* name;
    i32 exponent;
    f64 diameter;
    i32 width;
    f64 centreOffset;
    std::vector<u8> masks; // empty: not compared
    u32 bytes;
  } cases[] = {
      {"diameter 1, S 2", 1, 1.0, 2, 0.0, {201, 0, 100, 100, 0, 0, 0, 0, 100, 0, 50, 50, 100, 0, 50, 50}, 16},
      {"diameter 3, S 1", 0, 3.0, 4, 1.0, {139, 248, 139, 0, 248, 255, 248, 0, 139, 248, 139, 0, 0, 0, 0, 0}, 16},
      {"diameter 1.5, S 16", 4, 1.5, 3, 0.25, {}, 2304},
      {"diameter 0", 2, 0.0, 1, -0.5, std::vector<u8>(16, 0), 16},
      {"diameter 15", 0, 15.0, 16, 7.0, {}, 256},
      {"diameter 20 draws as 15", 0, 20.0, 16, 7.0, {}, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBrush brush;
    brush.create(c.exponent, c.diameter);
    EXPECT_EQ(brush.width(), c.width);
    EXPECT_EQ(brush.centreOffset(), c.centreOffset);
    EXPECT_EQ(brush.diameter(), c.diameter);
    EXPECT_EQ(brush.subPositionExponent(), c.exponent);
    EXPECT_EQ(brush.coverageBytes(), c.bytes);
    if (!c.masks.empty()) {
      EXPECT_EQ(masksOf(brush), c.masks);
    }
  }
  // The limit must hold for the shifted masks as well, hence exponent 1 with its four masks here.
  CBrush fifteen, twenty;
  fifteen.create(1, 15.0);
  twenty.create(1, 20.0);
  EXPECT_EQ(masksOf(fifteen), masksOf(twenty));
}

TEST(CBrushTest, EveryMaskMatchesTheStandAloneDisc) {
  for (const f64 diameter : {0.7, 2.0, 4.5, 9.0}) {
    SCOPED_TRACE(diameter);
    CBrush brush;
    brush.create(2, diameter);
    // The masks lie side by side in one image of s * w bytes per row: mask (sx, sy) starts at row
    // sy * w, column sx * w. For diameter 2 the width is 3 and the stride 12, so mask (1, 2)
    // starts at byte 6 * 12 + 3 = 75.
    const i32 w = brush.width(), s = 4, stride = s * w;
    for (i32 sy = 0; sy < s; ++sy)
      for (i32 sx = 0; sx < s; ++sx) {
        std::vector<u8> disc(static_cast<std::size_t>(w) * w);
        const f64 r = diameter / 2;
        // Exponent 2 means steps of a quarter pixel. The unshifted disc touches the left and top
        // edges because its centre is one radius in.
        CBrush::renderDisc(w, disc.data(), w, diameter, r + sx / 4.0, r + sy / 4.0);
        for (i32 y = 0; y < w; ++y)
          for (i32 x = 0; x < w; ++x)
            ASSERT_EQ(brush.coverage()[(sy * w + y) * stride + sx * w + x], disc[y * w + x])
                << sx << "," << sy << " pixel " << x << "," << y;
      }
  }
  // Without the width limit a disc of 40 pixels is full in its middle.
  std::vector<u8> big(42 * 42);
  // Radius 20 around (21, 21) leaves one pixel free on each side of the 42-pixel square, so the
  // corner stays 0.
  CBrush::renderDisc(42, big.data(), 42, 40.0, 21.0, 21.0);
  EXPECT_EQ(big[21 * 42 + 21], 255);
  EXPECT_EQ(big[0], 0);
}

TEST(CBrushThreads, SharedBrushesAreMadeOncePerExactDiameter) {
  CBrush* two = CBrush::getShared(2.0);
  EXPECT_EQ(CBrush::getShared(2.0), two);
  EXPECT_EQ(two->subPositionExponent(), 4);
  EXPECT_EQ(two->coverageBytes(), 256u * 9);
  // The very next f64 after 2.0 must give another brush: the lookup neither rounds the diameter
  // nor compares it with a tolerance.
  CBrush* next = CBrush::getShared(std::nextafter(2.0, 3.0));
  EXPECT_NE(next, two);
  EXPECT_EQ(next->diameter(), std::nextafter(2.0, 3.0));

  constexpr i32 kThreads = 4;
  // The latch lets all four threads go together, so that they compete to make the brush. No other
  // test here asks for 11.25, which would otherwise already exist.
  std::latch start(kThreads);
  CBrush* results[kThreads] = {};
  std::vector<std::thread> threads;
  for (i32 t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t] = CBrush::getShared(11.25);
    });
  // Each thread writes only its own slot, and the slots are read after the joins, so results needs
  // no lock.
  for (std::thread& thread : threads)
    thread.join();
  for (CBrush* result : results) {
    EXPECT_EQ(result, results[0]);
    EXPECT_EQ(result->coverageBytes(), 256u * 13 * 13);
  }
}

TEST(CBrushTest, StoredBrushesBorrowFromMemoryAndWriteWhatTheyDraw) {
  CBrush original;
  original.create(2, 3.5);
  CRecordingOutput out;
  ASSERT_EQ(original.write(out), nullptr);
  const std::vector<u8> record = out.all();
  // The record is a 28-byte head followed by the masks.
  ASSERT_EQ(record.size(), 28u + original.coverageBytes());

  CBrush borrowed;
  // The brush will point into record instead of copying, so record has to outlive borrowed.
  CMemoryReaderStatic memory(record.data(), static_cast<i32>(record.size()));
  ASSERT_EQ(borrowed.read(memory), nullptr);
  EXPECT_EQ(memory.position(), static_cast<i32>(record.size()));
  EXPECT_TRUE(borrowed.borrowsCoverage());
  EXPECT_EQ(borrowed.ownCoverage().size(), 0u);
  EXPECT_EQ(borrowed.coverage(), record.data() + 28);

  CBrush owned;
  // The same bytes from an input that is not a memory reader: the brush has nothing to point into
  // and must keep its own masks.
  CHiddenSizeInput hidden(record);
  ASSERT_EQ(owned.read(hidden), nullptr);
  EXPECT_FALSE(owned.borrowsCoverage());

  for (const CBrush* brush : {&borrowed, &owned}) {
    EXPECT_EQ(brush->centreOffset(), original.centreOffset());
    EXPECT_EQ(brush->diameter(), 3.5);
    EXPECT_EQ(brush->width(), original.width());
    EXPECT_EQ(masksOf(*brush), masksOf(original));
    CRecordingOutput again;
    ASSERT_EQ(brush->write(again), nullptr);
    EXPECT_EQ(again.all(), record);
  }
}

TEST(CBrushTest, BadRecordsAreErrors) {
  CBrush original;
  original.create(1, 1.0);
  CRecordingOutput out;
  ASSERT_EQ(original.write(out), nullptr);
  const std::vector<u8> good = out.all();
  // Returns a copy of the good record with some bytes replaced from offset at; good itself stays
  // intact for the later cases.
  auto patched = [&](std::size_t at, std::vector<u8> bytes) {
    std::vector<u8> record = good;
    std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
    return record;
  };
  // The head holds the centre at byte 0, the width at 16, the exponent at 20 and the mask size at
  // 24, low byte first. The good record has width 2 and exponent 1, so 2 * 2 masks of 4 bytes make
  // 16; exponent 2 would need 16 * 4 = 64. A NaN centre is refused with the width and exponent
  // message although both of those are valid.
  const struct {
    const char* name;
    std::vector<u8> record;
    std::string message;
  } cases[] = {
      {"width 17", patched(16, {17, 0, 0, 0}), "Invalid brush (width 17, sub-position exponent 1)."},
      {"width 0", patched(16, {0, 0, 0, 0}), "Invalid brush (width 0, sub-position exponent 1)."},
      {"exponent 9", patched(20, {9, 0, 0, 0}), "Invalid brush (width 2, sub-position exponent 9)."},
      {"NaN centre", patched(0, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}), "Invalid brush (width 2, sub-position exponent 1)."},
      {"mask size off by one", patched(24, {15, 0, 0, 0}), "Invalid brush masks (15 bytes, 16 expected)."},
      {"exponent 2 for 16 bytes", patched(20, {2, 0, 0, 0}), "Invalid brush masks (16 bytes, 64 expected)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CBrush brush;
    CMemoryReaderStatic memory(c.record.data(), static_cast<i32>(c.record.size()));
    EXPECT_EQ(takeMessage(brush.read(memory)), c.message);
    EXPECT_EQ(brush.coverageBytes(), 0u);
    CHiddenSizeInput hidden(c.record);
    EXPECT_EQ(takeMessage(brush.read(hidden)), c.message);
    EXPECT_EQ(brush.coverageBytes(), 0u);
  }
  // Cut short anywhere: an error.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    // The good record has 28 + 16 = 44 bytes, so the cuts run from 0 to 43 and fall both in the
    // head and in the masks.
    CBrush brush;
    CMemoryReaderStatic memory(good.data(), static_cast<i32>(cut));
    CError* error = brush.read(memory);
    ASSERT_NE(error, nullptr) << cut;
    // The caller owns the error that read returns and must free it.
    destroyError(error);
  }
}

} // namespace
} // namespace kel
