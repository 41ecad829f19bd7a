// The drawn controls composed by the window's sector painter and shown in a
// real X window: a framed panel with a titled caption in its top-edge gap, a
// frame band tinted by a literal colour, pictures, and a panel under the
// gradient and spotlight overlays. The window shows exactly the composed
// bitmap; with TREMBALORN_SHOT_FOLDER set it is also written there as
// "controls-window.ppm".

#include "UI/Controls/CCaption.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CFrameBand.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Drawing/CSectorPainter.h"

#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include "Support/CX11TestWindow.h"
#include "Support/CShotFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel {
namespace {

using test::takeMessage;

constexpr i32 kControlWindowWidth = 480;
constexpr i32 kControlWindowHeight = 300;

class CControlWindowTest : public test::CControlTest {
protected:
  template <class T>
  T* add(CView* parent, const char* tag, const char* name,
         std::initializer_list<std::pair<const char*, const char*>> attrs, std::initializer_list<f64> area) {
    T* v = nullptr;
    EXPECT_EQ(create(v, parent, tag, name, attrs), "");
    if (v != nullptr) {
      EXPECT_EQ(update(v, area), "");
    }
    return v;
  }
  u32 at(i32 x, i32 y) const { return root_->getSectorMap()->windowBitmap().pixel(x, y) & 0xFFFFFFu; }
};

TEST_F(CControlWindowTest, FramesCaptionsPicturesAndOverlaysShowInAWindow) {
  REQUIRE_X_DISPLAY();
  ASSERT_EQ(update(root_, {0, 0, kControlWindowWidth, kControlWindowHeight}), "");
  auto* back = add<CColorFill>(root_, "ui:color-fill", "back", {}, {0, 0, kControlWindowWidth, kControlWindowHeight});
  ASSERT_NE(back, nullptr);
  back->getFillColor().setRGB(0x28, 0x2c, 0x34);

  // A framed panel whose caption sits in the gap of the top edge.
  auto* caption = add<CCaption>(root_, "ui:caption", "title",
                                {{"font-name", "shared::font.base"}, {"width", "compact"}, {"title", "Compressor"},
                                 {"z-index", "2"}},
                                {59, 8, 100, 14});
  ASSERT_NE(caption, nullptr);
  auto* frame = add<CFrame>(root_, "ui:frame-base", "panel",
                            {{"has-borders", "true"}, {"path-caption", "^title"}, {"image-set", "shared::is.frame"},
                             {"image-set-range", "Frame"}, {"z-index", "1"}},
                            {20, 14, 180, 120});
  ASSERT_NE(frame, nullptr);
  // A band in a literal colour, filled in the middle.
  auto* band = add<CFrameBand>(root_, "ui:frame-band", "band",
                               {{"has-borders", "true"}, {"has-center", "true"}, {"color-opacity", "1"},
                                {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"}},
                               {220, 20, 240, 40});
  ASSERT_NE(band, nullptr);
  ASSERT_EQ(takeMessage(band->setAttrText(CString("color"), CString("#2080ff"))), "");
  // Pictures: one centred in an inset, one tiled across a strip.
  auto* picture = add<CPicture>(root_, "ui:picture", "picture",
                                {{"crop", "TB2"}, {"pic-alignment-h", "center"}, {"pic-alignment-v", "center"},
                                 {"image-set", "shared::is.frame"}, {"image-set-range", "Pic"}, {"z-index", "2"}},
                                {40, 50, 140, 60});
  ASSERT_NE(picture, nullptr);
  auto* tiled = add<CPicture>(root_, "ui:picture", "tiled",
                              {{"crop", "0"}, {"is-tiling-x", "true"}, {"image-set", "shared::is.frame"},
                               {"image-set-range", "Wide"}},
                              {220, 80, 240, 4});
  ASSERT_NE(tiled, nullptr);
  // A grey panel lit by the gradient and the spotlight.
  auto* lit = add<CColorFill>(root_, "ui:color-fill", "lit", {{"z-index", "1"}}, {20, 150, 440, 130});
  ASSERT_NE(lit, nullptr);
  lit->getFillColor().setRGB(0x70, 0x70, 0x70);
  auto* gradient = add<CGradientBase>(lit, "ui:gradient-base", "gradient",
                                      {{"mult-top", "1.0"}, {"mult-center", "1.2"}, {"mult-bottom", "1.0"},
                                       {"draw-opacity", "0.66"}},
                                      {20, 150, 440, 130});
  ASSERT_NE(gradient, nullptr);
  ASSERT_NE(declareColour("SpotWarm", "fff8d8", "0.33"), nullptr);
  auto* spot = add<CSpotlightBase>(lit, "ui:spotlight-base", "spot",
                                   {{"color", "SpotWarm"}, {"brightness", "1"}, {"center-x", "30%"}, {"center-y", "40%"},
                                    {"radius", "60"}},
                                   {20, 150, 440, 130});
  ASSERT_NE(spot, nullptr);

  root_->getSectorMap()->setGeometry(root_, kControlWindowWidth, kControlWindowHeight, 1.0);
  CX11TestWindow window(kControlWindowWidth, kControlWindowHeight);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  CSectorPainterOf<CView> painter(*root_->getSectorMap());
  ASSERT_EQ(painter.paint(presenter, 0), nullptr);
  window.expectShows(root_->getSectorMap()->windowBitmap());

  const u32 background = 0x342c28u;
  EXPECT_EQ(at(2, 2), background);
  // The frame's corners and edges are drawn; the top edge stops before the caption's gap.
  EXPECT_NE(at(21, 15), background);       // top-left corner
  EXPECT_NE(at(198, 132), background);     // bottom-right corner
  // The edge is 172 wide from x 23: 31 of it, the 100-pixel caption with 5 on each side, 31 more.
  EXPECT_EQ(at(56, 16), background);
  EXPECT_EQ(at(162, 16), background);
  EXPECT_NE(at(53, 16), background);
  EXPECT_NE(at(165, 16), background);
  // The band's fill is its literal colour matched to unit luminance: blue dominates.
  const u32 bandFill = at(340, 40);
  EXPECT_GT(bandFill >> 16 & 255, bandFill & 255);
  // The picture sits centred in its inset: (40 + 64, 50 + 26) is inside the 12 x 8 image.
  EXPECT_NE(at(110, 80), at(60, 80));
  // The gradient brightens the panel's middle row more than its top row.
  EXPECT_GT(at(400, 215) & 255, at(400, 151) & 255);
  // The spotlight lights its centre (30% across, 40% down) above a far corner.
  EXPECT_GT(at(20 + 132, 150 + 52) & 255, at(455, 278) & 255);

  if (const char* folder = test::shotFolder()) {
    const std::vector<u32> shown = window.read(kControlWindowWidth, kControlWindowHeight);
    const std::string file = std::string(folder) + "/controls-window.ppm";
    test::writeShotFile(file, kControlWindowWidth, kControlWindowHeight, shown, test::EShotRed::LowByte);
  }
}

} // namespace
} // namespace kel
