/*
 * Tests the record that holds a colour's input values together with the colours computed from
 * them: a gradient of one or more steps and an optional hover colour. update() takes the inputs,
 * computes only when they differ from the stored ones and returns whether it did. write() and
 * read() carry values and computed colours through a byte stream, so that a record read back need
 * not be computed again. The tests compare against colours computed directly with CColor, then
 * damage the stored bytes to see read() refuse them.
 */
#include "UI/Palette/CDynamicColorData.h"

#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/NumberText.h"

#include "Support/CObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kel {
namespace {

using test::takeMessage;

// Two colours never computed do not count as equal here, because null shades fail the test before
// memcmp could touch them. The shade tables are compared byte for byte, with no tolerance.
bool sameColor(const CColor& a, const CColor& b) {
  return a.shades() != nullptr && b.shades() != nullptr && a.opacity() == b.opacity() &&
         std::memcmp(a.shades(), b.shades(), CColor::kShadeCount * sizeof(CColorShade)) == 0;
}

// The reference goes through the same CColor calculation, so these tests check which inputs the
// record hands on, not the shade arithmetic itself.
CColor expected(i32 r, i32 g, i32 b, f64 contrast, f64 opacity, f64 brightness) {
  CColor color;
  color.setRGBContrast(r, g, b, contrast, opacity, brightness);
  return color;
}

TEST(CDynamicColorDataTest, ANewRecordComputesOnItsFirstUpdateOnly) {
  CDynamicColorData data(1, true);
  EXPECT_EQ(data.color(0)->shades(), nullptr);
  // The arguments are three tones, brightness, contrast, opacity and hover brightness, with -1 for
  // a tone not given. expected() takes them in another order: 0x3f3e2b becomes 63, 62, 43, then
  // contrast, opacity and brightness.
  EXPECT_TRUE(data.update(0x3f3e2b, -1, -1, 0.0, 0.5, 1.0, 0.0));
  EXPECT_TRUE(sameColor(*data.color(0), expected(63, 62, 43, 0.5, 1.0, 0.0)));
  EXPECT_TRUE(sameColor(*data.hoverColor(), expected(63, 62, 43, 0.5, 1.0, 0.0)));
  // The change count backs up the return value: an update that returns false must also leave the
  // colour untouched.
  const i32 changes = data.color(0)->changeCount();
  EXPECT_FALSE(data.update(0x3f3e2b, -1, -1, 0.0, 0.5, 1.0, 0.0));
  // Within the relative tolerance counts as unchanged.
  EXPECT_FALSE(data.update(0x3f3e2b, -1, -1, 0.0, 0.5 + 1e-17, 1.0, 0.0));
  EXPECT_EQ(data.color(0)->changeCount(), changes);
  // The hover colour adds the hover brightness; gradients leave it alone.
  EXPECT_TRUE(data.update(0x3f3e2b, -1, -1, 2.0, 0.5, 1.0, 6.0));
  EXPECT_TRUE(sameColor(*data.hoverColor(), expected(63, 62, 43, 0.5, 1.0, 8.0)));
  EXPECT_TRUE(sameColor(*data.color(0), expected(63, 62, 43, 0.5, 1.0, 2.0)));
}

TEST(CDynamicColorDataTest, GradientsRunBetweenTheirTones) {
  // Two tones over 16 steps: red to black at t = i / 15.
  CDynamicColorData alarm(16, false);
  ASSERT_TRUE(alarm.update(0xff0000, 0x000000, -1, 0.0, 0.5, 1.0, 0.0));
  for (i32 i = 0; i < 16; ++i) {
    // One step is 255 / 15 = 17, so i = 5 gives 255 - 85 = 170 and i = 15 gives 0. The rounding
    // only removes floating-point residue.
    const i32 red = static_cast<i32>(roundAwayFromZero(255.0 - 255.0 * (static_cast<f64>(i) / 15.0)));
    EXPECT_TRUE(sameColor(*alarm.color(i), expected(red, 0, 0, 0.5, 1.0, 0.0))) << i;
  }
  EXPECT_EQ(alarm.hoverColor(), nullptr);

  // Three tones over 3 steps give exactly the three tones.
  CDynamicColorData three(3, false);
  ASSERT_TRUE(three.update(0x102030, 0x405060, 0x708090, 1.0, 0.4, 0.9, 0.0));
  EXPECT_TRUE(sameColor(*three.color(0), expected(0x10, 0x20, 0x30, 0.4, 0.9, 1.0)));
  EXPECT_TRUE(sameColor(*three.color(1), expected(0x40, 0x50, 0x60, 0.4, 0.9, 1.0)));
  EXPECT_TRUE(sameColor(*three.color(2), expected(0x70, 0x80, 0x90, 0.4, 0.9, 1.0)));

  // Three tones over 5 steps: halves of each leg.
  CDynamicColorData five(5, false);
  // The tones are 0, 100 and 200 per channel. Index 1 lies at a quarter of the way, half of the
  // first leg, which gives 50; index 3 lies halfway from 100 to 200, which gives 150.
  ASSERT_TRUE(five.update(0x000000, 0x646464, 0xc8c8c8, 0.0, 0.5, 1.0, 0.0));
  EXPECT_TRUE(sameColor(*five.color(1), expected(50, 50, 50, 0.5, 1.0, 0.0)));
  EXPECT_TRUE(sameColor(*five.color(3), expected(150, 150, 150, 0.5, 1.0, 0.0)));

  // No second tone: towards white.
  CDynamicColorData white(2, false);
  ASSERT_TRUE(white.update(0x204060, -1, -1, 0.0, 0.5, 1.0, 0.0));
  EXPECT_TRUE(sameColor(*white.color(0), expected(0x20, 0x40, 0x60, 0.5, 1.0, 0.0)));
  EXPECT_TRUE(sameColor(*white.color(1), expected(255, 255, 255, 0.5, 1.0, 0.0)));
}

TEST(CDynamicColorDataTest, TheStoredRecordReadsBackWhole) {
  CDynamicColorData source(3, true);
  ASSERT_TRUE(source.update(0x123456, 0x654321, -1, 4.0, 0.3, 0.8, 5.0));
  CWriteSeqBuffer out;
  ASSERT_EQ(takeMessage(source.write(out)), "");
  // 44 bytes of values and a 4-byte gradient count, three colours of 776 bytes, one flag byte for
  // the hover colour, then the hover colour itself.
  EXPECT_EQ(out.getSize(), 48 + 3 * 776 + 1 + 776);
  CByteBuffer bytes;
  out.getBytes(bytes);

  // Starts with no gradient and no hover colour, so the shape checked below can come only from the
  // stream.
  CDynamicColorData copy(0, false);
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(takeMessage(copy.read(in)), "");
  EXPECT_EQ(in.position(), in.size());
  EXPECT_TRUE(copy.isComputed());
  ASSERT_EQ(copy.gradientSize(), 3);
  for (i32 i = 0; i < 3; ++i)
    EXPECT_TRUE(sameColor(*copy.color(i), *source.color(i)));
  ASSERT_NE(copy.hoverColor(), nullptr);
  EXPECT_TRUE(sameColor(*copy.hoverColor(), *source.hoverColor()));
  // The values came along, so the same update computes nothing.
  EXPECT_FALSE(copy.update(0x123456, 0x654321, -1, 4.0, 0.3, 0.8, 5.0));
  EXPECT_EQ(copy.tone2(), 0x654321);

  // A flag of 0 removes the hover colour.
  CDynamicColorData plain(1, false);
  ASSERT_TRUE(plain.update(0, -1, -1, 0.0, 0.5, 1.0, 0.0));
  CWriteSeqBuffer plainOut;
  ASSERT_EQ(takeMessage(plain.write(plainOut)), "");
  CByteBuffer plainBytes;
  plainOut.getBytes(plainBytes);
  CMemoryReader plainIn(plainBytes.data(), static_cast<i32>(plainBytes.size()));
  // The target still holds three gradient colours and a hover colour from the read above, so
  // read() has to shrink the record as well as fill it.
  ASSERT_EQ(takeMessage(copy.read(plainIn)), "");
  EXPECT_EQ(copy.hoverColor(), nullptr);
  EXPECT_EQ(copy.gradientSize(), 1);
}

TEST(CDynamicColorDataTest, DamagedRecordsAreRefused) {
  CDynamicColorData source(2, false);
  ASSERT_TRUE(source.update(0x123456, -1, -1, 0.0, 0.5, 1.0, 0.0));
  CWriteSeqBuffer out;
  ASSERT_EQ(takeMessage(source.write(out)), "");
  CByteBuffer good;
  out.getBytes(good);

  // The count sits at offset 44, behind the values. A negative count, one above the limit and the
  // largest i32 must each be refused by the range check, which its message shows.
  for (const i32 count : {-1, CDynamicColorData::kMaxGradientSize + 1, 0x7fffffff}) {
    CByteBuffer bytes(good);
    std::memcpy(bytes.data() + 44, &count, 4);
    CDynamicColorData data(1, false);
    CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
    EXPECT_NE(takeMessage(data.read(in)).find("Invalid number of gradient colors"), std::string::npos) << count;
  }
  // The cuts fall before the first byte, inside the values, one byte short of the full count,
  // after the first of two colours, and just before the hover flag that ends this record.
  for (const u32 size : {0u, 20u, 47u, 48u + 776u, static_cast<u32>(good.size()) - 1u}) {
    CDynamicColorData data(1, false);
    CMemoryReader in(good.data(), static_cast<i32>(size));
    EXPECT_NE(takeMessage(data.read(in)), "") << size;
  }
}

TEST(CDynamicColorDataTest, AColourNeverComputedIsStoredAsItDraws) {
  CDynamicColorData data(1, false);
  CWriteSeqBuffer out;
  ASSERT_EQ(takeMessage(data.write(out)), "");
  CByteBuffer bytes;
  out.getBytes(bytes);
  CDynamicColorData copy(0, false);
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(takeMessage(copy.read(in)), "");
  ASSERT_NE(copy.color(0)->shades(), nullptr);
  // Both ends of the shade table carry the same fill value, so the stored bytes are defined
  // although no colour was computed.
  EXPECT_EQ(copy.color(0)->shade(0).red, CDynamicColorData::kUncomputedShade);
  EXPECT_EQ(copy.color(0)->shade(255).blue, CDynamicColorData::kUncomputedShade);
  // Read back it is still no computed record: the palette must not trust it,
  // and the first update computes it.
  EXPECT_FALSE(data.isComputed());
  EXPECT_FALSE(copy.isComputed());
  EXPECT_TRUE(copy.update(0x123456, -1, -1, 0.0, 0.5, 1.0, 0.0));
  EXPECT_TRUE(copy.isComputed());
  EXPECT_NE(copy.color(0)->shade(255).blue, CDynamicColorData::kUncomputedShade);
}

} // namespace
} // namespace kel
