// The X11 presenter's channel layout: bitmap bytes (red, green, blue) moved
// to where the visual's masks want them, narrow channels taking their top bits.

#include "Platform/CX11BitmapPresenter.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(CX11BitmapPresenterTest, SwizzleFollowsTheVisualMasks) {
  const u32 rgbx = 0xFF332211u; // bytes red 0x11, green 0x22, blue 0x33
  using P = CX11BitmapPresenter;
  EXPECT_EQ(P::swizzle(P::layoutFromMasks(0xFF0000, 0xFF00, 0xFF), rgbx), 0x112233u);
  EXPECT_EQ(P::swizzle(P::layoutFromMasks(0xFF, 0xFF00, 0xFF0000), rgbx), 0x332211u);
  // 5-6-5: the top bits of each channel.
  EXPECT_EQ(P::swizzle(P::layoutFromMasks(0xF800, 0x7E0, 0x1F), 0xFFFFFFFFu), 0xFFFFu);
  EXPECT_EQ(P::swizzle(P::layoutFromMasks(0xF800, 0x7E0, 0x1F), 0x000000FFu), 0xF800u);
}

} // namespace
} // namespace kel
