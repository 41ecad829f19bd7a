/*
 * Loads the fonts and image sets registered as embedded resources and compares them with tables of
 * expected metrics, image numbers, named ranges, pixel formats and layer positions. The resource
 * table is registered once for the suite, after which each test loads what it needs by resource
 * name. Errors pass through takeMessage, so an empty string means that a load or tree operation
 * succeeded. The last test goes through a declared object tree instead, which it registers as the
 * shared root for its look-ups and unregisters before releasing it.
 */
#include "Core/System/CApplication.h"
#include "Core/Tree/CObject.h"
#include "Core/IO/CResourceMap.h"
#include "Other/Graphics/CFont.h"
#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/CImageSet.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
extern const CEmbeddedResource gKelGfxResources[];

namespace {

using testing_errors::takeMessage;

class CEmbeddedGfxTest : public testing::Test {
protected:
  // GoogleTest runs this once before the suite's first test, so the tests can load by name without
  // registering anything themselves.
  static void SetUpTestSuite() { CResourceMap::registerResources(gKelGfxResources); }
};

// The 190 code points every font holds.
std::vector<i32> expectedCodes() {
  // The codes are added in ascending order because the font test compares this vector, order
  // included, with one it collects by rising image number. The parts add up as 95 + 6 + 24 + 31 +
  // 8 + 26 = 190.
  std::vector<i32> codes;
  // Both ends are included: 0x20 to 0x7E gives 95 codes.
  auto range = [&](i32 first, i32 last) {
    for (i32 c = first; c <= last; ++c)
      codes.push_back(c);
  };
  range(0x20, 0x7E);
  for (i32 c : {0xA1, 0xA4, 0xAA, 0xB5, 0xB7, 0xBA})
    codes.push_back(c);
  // The three ranges from here leave out 0xD7 and 0xF7, the multiplication and division signs,
  // which sit among the Latin-1 letters.
  range(0xBF, 0xD6);
  range(0xD8, 0xF6);
  range(0xF8, 0xFF);
  for (i32 c : {0x131, 0x141, 0x142, 0x152, 0x153, 0x160, 0x161, 0x178, 0x17D, 0x17E, 0x192, 0x2DB, 0x393,
                0x398, 0x3A3, 0x3A6, 0x3A9, 0x3B1, 0x3B4, 0x3B5, 0x3BC, 0x3C0, 0x3C3, 0x3C4, 0x3C6, 0x2206})
    codes.push_back(c);
  return codes;
}

TEST_F(CEmbeddedGfxTest, FontsHoldTheirMetricsAndCodePoints) {
  const struct {
    const char* file;
    CFontMetrics metrics;
  } cases[] = {
      {"base.fnt", {14.5, 3.25, 3.0, 10.5}},        {"base_b.fnt", {14.5, 3.25, 3.0, 10.5}},
      {"compact.fnt", {13.75, 3.375, 2.375, 10.5}}, {"compact-small.fnt", {9.875, 2.375, 1.75, 7.5}},
      {"small.fnt", {9.875, 2.375, 1.75, 7.5}},     {"micro.fnt", {15.5, 2.25, 2.5, 11.5}},
      {"micro-sm.fnt", {12.375, 3.625, 2.0, 9.0}},  {"micro-sm2.fnt", {10.375, 2.125, 1.625, 8.0}},
      {"title.fnt", {16.625, 4.75, 3.5, 12.5}},
  };
  const std::vector<i32> codes = expectedCodes();
  // Checks the expectation itself first, so a slip in the list above is not mistaken for a broken
  // font.
  ASSERT_EQ(codes.size(), 190u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CFont font;
    const std::string name = std::string("../../../Gfx/Fonts/") + c.file;
    ASSERT_EQ(takeMessage(font.loadFromResource(CString(name.c_str()))), "");
    EXPECT_EQ(font.metrics(), c.metrics);
    // A font's images are numbered by code point, so it needs no named ranges.
    EXPECT_TRUE(font.ranges().isEmpty());
    std::vector<i32> stored;
    // Goes over slots, not glyphs: a code without a glyph is a null image and is skipped. The
    // highest code, 0x2206, is slot 8710, so most slots are empty.
    for (i32 n = 0; n < font.imageCount(); ++n) {
      const CImage* glyph = font.image(n);
      if (glyph == nullptr)
        continue;
      stored.push_back(n);
      // Stops the test on failure, since layer 0 is dereferenced on the next line.
      ASSERT_EQ(glyph->layerCount(), 1) << n;
      const CImageLayer& layer = *glyph->layer(0);
      EXPECT_EQ(layer.bytesPerPixel(), 1) << n;
      EXPECT_EQ(layer.scale(), 2.0) << n;
      EXPECT_FALSE(layer.isEncoded()) << n;
      EXPECT_GT(layer.advance(), 0.0) << n;
    }
    // Comparing the whole list catches a missing glyph as well as one that should not be there.
    EXPECT_EQ(stored, codes);
    // Capitals stand on the baseline about as tall as the height metric (2 pixels per unit).
    const CImageLayer& capital = *font.image('H')->layer(0);
    // Offsets count downwards from the baseline, so a capital's top is negative. A height metric
    // of 10.5 means 21 pixels, and yOffset must then lie between -22 and -20.
    EXPECT_NEAR(-capital.yOffset(), 2.0 * c.metrics.height, 1.0);
    // Top offset plus height is the bottom row, which must meet the baseline at 0 within one
    // pixel.
    EXPECT_NEAR(capital.yOffset() + capital.height(), 0, 1.0);
    // Stored raw, a glyph is drawn at the window's scale: at scale 1 half as
    // tall as at scale 2.
    CImageLayer& raw = *font.image('H')->layer(0);
    const CImageLayer* one = raw.getRendered(1.0);
    const CImageLayer* two = raw.getRendered(2.0);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->height(), capital.height());
    // The tolerance leaves room for rounding to whole pixels: 21 pixels halve to 10.5, and heights
    // from 9 to 12 pass.
    EXPECT_NEAR(one->height(), capital.height() / 2.0, 1.5);
  }
}

// "name first..last" or "name number" entries separated by ", "; "(empty)"
// stands for the empty name.
struct ExpectedRange {
  std::string name;
  i32 first, last;
};
std::vector<ExpectedRange> parseRanges(const std::string& text) {
  std::vector<ExpectedRange> ranges;
  std::stringstream in(text);
  std::string name, numbers;
  // Reads two whitespace-separated tokens per entry, so a range name cannot contain a space. The
  // comma stays attached to the number token and is cut off below. An empty text, as for
  // texture.is, gives no ranges.
  while (in >> name >> numbers) {
    if (!numbers.empty() && numbers.back() == ',')
      numbers.pop_back();
    // For "21..28" the dots are at 2, which gives 21 and, from position 4, 28. For "32" nothing is
    // found, substr takes the whole text, and last becomes first.
    const std::size_t dots = numbers.find("..");
    const i32 first = std::stoi(numbers.substr(0, dots));
    const i32 last = dots == std::string::npos ? first : std::stoi(numbers.substr(dots + 2));
    ranges.push_back({name == "(empty)" ? "" : name, first, last});
  }
  return ranges;
}

TEST_F(CEmbeddedGfxTest, ImageSetsHaveTheirStructure) {
  const std::string frame = "(empty) 1..8";
  const struct {
    const char* file;
    // Here images counts the slots that hold an image and highest is the last slot's number. They
    // differ where numbering has gaps: button.is has 60 images in slots 0 to 214. A range may also
    // cover empty slots, as in groupcaption.is, where 1..8 is named but only 3 images exist.
    i32 images, highest, bytesPerPixel;
    std::string ranges;
  } cases[] = {
      {"button.is", 60, 214, 2,
       "(empty) 1..8, Active 21..28, Pushed 11..18, Arrow 32, ArrowSm 33, ArrowUp 34, ArrowUpDn 35, "
       "ArrowRight 36, "
       "ArrowLeft 37, DblArrowUp 38, ArrowLR 39, IconLMB 40, IconLMBD 41, IconRMB 42, IconRMBD 43, IconWheel "
       "44, "
       "IconCTRL 50, IconCMD 51, Lamp 30, LampOff 31, HR 60, DynListArrow 70, DynListCircle 71, Color 80, "
       "ListArrow 100, GlyphUndo 200, GlyphRedo 201, GlyphPower 202, GlyphOptions 203, GlyphWindow 204, "
       "GlyphClose 205, GlyphSettings 206, GlyphBypass 207, GlyphArrowLeft 208, GlyphArrowRight 209, "
       "GlyphArrowDown 210, GlyphDblArrowDown 211, GlyphCloseSm 212, GlyphPolarity 214"},
      {"buttonab.is", 3, 3, 2, "(empty) 1, B 2, Active 3, Pushed 3"},
      {"checkbox.is", 3, 3, 2, "(empty) 1, Active 1, Tick 2, Pushed 3"},
      {"colorpicker.is", 5, 5, 4, "GradWhite 1, GradBlack 2, Spectrum 3, SpectrumSelector 4, GradSelector 5"},
      {"csurface.is", 26, 420, 2, "VSlider 100..105, HSlider 200..205"},
      {"csurfacebg2.is", 8, 8, 2, frame},
      {"csurfacebg2b.is", 12, 18, 2, "(empty) 1..8, Corners 11..18"},
      {"editbox.is", 8, 8, 2, frame},
      {"framex1.is", 8, 8, 2, frame},
      {"framex2.is", 8, 8, 2, frame},
      {"instancename.is", 8, 8, 2, frame},
      {"multichange.is", 8, 8, 2, frame},
      {"popup.is", 8, 8, 2, frame},
      {"popup2.is", 8, 8, 2, frame},
      {"shadow.is", 8, 8, 2, frame},
      {"shadowhard.is", 8, 8, 2, frame},
      {"statusbar.is", 8, 8, 2, frame},
      {"framedecor.is", 12, 18, 2, "s0_r6_g0_i206_v1 1..8, s0_r14_g0_i255_v0 11..18"},
      {"groupcaption.is", 3, 8, 2, "(empty) 1..8, Pushed 1..8"},
      {"knob3.is", 248, 247, 2,
       "BG 0, Base 1, Hairlines 3, HairlineZero 4, ColorHover 5, Indicator 6..126, LED 127..247"},
      {"knob4.is", 260, 259, 2,
       "KnobPointer 0..125, KnobLight 126..251, KnobTeeth 252..257, KnobStatic 258, KnobStaticColor 259"},
      {"knoblabels.is", 2, 1, 2, "LabelBG 0, LabelSmallBG 1"},
      {"ruler.is", 24, 23, 2, "(empty) 0..23"},
      {"scroller.is", 22, 21, 2,
       "VBase 0, VBar 1..5, VButtonNext 6, VButtonPrev 7, VButtonNextPushed 8, VButtonPrevPushed 9, HBase "
       "10, "
       "HBar 11..15, HButtonNext 16, HButtonPrev 17, HButtonNextPushed 18, HButtonPrevPushed 19, Pan 20, "
       "PanPushed 21"},
      {"shadowknob.is", 1, 1, 2, "(empty) 1"},
      {"texture.is", 1, 0, 2, ""},
      {"quorvel.is", 2, 1, 4, "(empty) 0, Small 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CImageSet set;
    const std::string name = std::string("../../../Gfx/Imagesets/") + c.file;
    ASSERT_EQ(takeMessage(set.loadFromResource(CString(name.c_str()))), "");
    // The set's imageCount includes empty slots, so it is one more than the highest number: 215
    // for button.is. The images really present are counted in the loop below.
    EXPECT_EQ(set.imageCount(), c.highest + 1);
    i32 stored = 0;
    i32 mostLayers = 0;
    for (i32 n = 0; n < set.imageCount(); ++n) {
      const CImage* image = set.image(n);
      if (image == nullptr)
        continue;
      ++stored;
      ASSERT_GE(image->layerCount(), 1) << n;
      // Kept over the whole set so that the limit of two layers per image is checked once at the
      // end.
      mostLayers = std::max(mostLayers, image->layerCount());
      for (i32 l = 0; l < image->layerCount(); ++l) {
        EXPECT_EQ(image->layer(l)->bytesPerPixel(), c.bytesPerPixel) << n;
        EXPECT_EQ(image->layer(l)->scale(), 2.0) << n;
        EXPECT_FALSE(image->layer(l)->isEncoded()) << n;
        EXPECT_GE(image->layer(l)->colourIndex(), 0) << n;
        EXPECT_LE(image->layer(l)->colourIndex(), 3) << n;
      }
    }
    EXPECT_EQ(stored, c.images);
    EXPECT_LE(mostLayers, 2);
    const std::vector<ExpectedRange> ranges = parseRanges(c.ranges);
    // The count catches ranges the table does not list, while the look-ups below catch missing
    // names and wrong ends. Both are needed for an exact match.
    EXPECT_EQ(set.ranges().count(), static_cast<i32>(ranges.size()));
    for (const ExpectedRange& r : ranges) {
      const CImageSetRange* found = set.ranges().lookup(CString(r.name.c_str()));
      ASSERT_NE(found, nullptr) << r.name;
      EXPECT_EQ(found->first, r.first) << r.name;
      EXPECT_EQ(found->last, r.last) << r.name;
    }
  }
}

// A knob places image 0 centred in its slot and draws every other image at
// the same corner, so every layer of a knob set must sit around image 0's
// centre; and knob4 must be large enough to read at scale 1.0.
TEST_F(CEmbeddedGfxTest, KnobLayersShareImageZerosCentre) {
  for (const char* file : {"knob3.is", "knob4.is"}) {
    SCOPED_TRACE(file);
    CImageSet set;
    ASSERT_EQ(takeMessage(set.loadFromResource(CString((std::string("../../../Gfx/Imagesets/") + file).c_str()))),
              "");
    // Image 0 is the reference for the whole set, so its own offset has to be 0 for its half size
    // to be the centre.
    const CImageLayer* zero = set.image(0)->layer(0);
    EXPECT_EQ(zero->xOffset(), 0);
    EXPECT_EQ(zero->yOffset(), 0);
    const f64 cx = zero->width() / 2.0;
    const f64 cy = zero->height() / 2.0;
    for (i32 n = 0; n < set.imageCount(); ++n) {
      const CImage* image = set.image(n);
      if (image == nullptr)
        continue;
      for (i32 l = 0; l < image->layerCount(); ++l) {
        const CImageLayer* layer = image->layer(l);
        // Half a pixel is allowed because an even width cannot be centred on an odd one at a
        // whole-pixel offset. In a 49-pixel slot the centre is 24.5; a 10-pixel layer at offset 19
        // or 20 has its centre at 24 or 25.
        EXPECT_NEAR(layer->xOffset() + layer->width() / 2.0, cx, 0.5) << n;
        EXPECT_NEAR(layer->yOffset() + layer->height() / 2.0, cy, 0.5) << n;
      }
    }
    if (std::string(file) == "knob4.is") {
      // Dividing by the scale gives the width at scale 1.0: at the stored scale of 2, 24 units are
      // 48 pixels.
      EXPECT_GE(zero->width() / zero->scale(), 24.0);
    }
  }
}

// The frame counts its pieces from its range's first image: 0 bottom edge,
// 1 left edge, 2 right edge, 3 top edge, 4 bottom-left, 5 bottom-right,
// 6 top-left, 7 top-right. Edges keep a whole pixel along their side at
// scale 1.0; each corner is opaque where it meets the frame's inside and
// clear at its outer rounded tip.
TEST_F(CEmbeddedGfxTest, FramePiecesFollowTheFramesNumbering) {
  for (const char* file : {"framex1.is", "framex2.is", "popup.is", "button.is"}) {
    SCOPED_TRACE(file);
    CImageSet set;
    ASSERT_EQ(takeMessage(set.loadFromResource(CString((std::string("../../../Gfx/Imagesets/") + file).c_str()))),
              "");
    // The unnamed range of these sets starts at image 1, so piece k is image 1 + k; the top-left
    // corner, piece 6, is image 7.
    auto piece = [&](i32 k) { return set.image(1 + k)->layer(0); };
    // The top-left corner's width serves as the frame's thickness, which every edge and corner
    // below must match.
    const i32 c = piece(6)->width();
    // Bottom and top edges run horizontally, so their height is the thickness and their width is
    // the side that must keep a whole pixel. The left and right edges below swap the two.
    for (i32 k : {0, 3}) {
      EXPECT_GE(piece(k)->width() / piece(k)->scale(), 1.0) << k;
      EXPECT_EQ(piece(k)->height(), c) << k;
    }
    for (i32 k : {1, 2}) {
      EXPECT_EQ(piece(k)->width(), c) << k;
      EXPECT_GE(piece(k)->height() / piece(k)->scale(), 1.0) << k;
    }
    // These sets store two bytes per pixel, row after row, with alpha second. With a width of 8,
    // pixel (7, 0) has its alpha at byte 15.
    auto alpha = [](const CImageLayer* layer, i32 x, i32 y) {
      return layer->pixels()[(static_cast<std::size_t>(y) * layer->width() + x) * 2 + 1];
    };
    // A corner: its outer rounded tip, and the outer column where it meets
    // the top or bottom edge (two rows deep: outlined frames draw only there).
    const struct {
      // Each entry gives the corner's outer tip and the upper of the two rows tested beside the
      // adjoining edge. The bottom corners start at c - 2 so that the row below is still inside:
      // with c = 8, piece 4 has its tip at (0, 7) and is tested at (7, 6) and (7, 7).
      i32 k, tipX, tipY, edgeX, edgeY;
    } corners[] = {{6, 0, 0, c - 1, 0}, {7, c - 1, 0, 0, 0}, {4, 0, c - 1, c - 1, c - 2}, {5, c - 1, c - 1, 0, c - 2}};
    for (const auto& corner : corners) {
      const CImageLayer* layer = piece(corner.k);
      EXPECT_EQ(layer->width(), c) << corner.k;
      EXPECT_EQ(layer->height(), c) << corner.k;
      EXPECT_LT(alpha(layer, corner.tipX, corner.tipY), 64) << corner.k;
      // One sufficiently opaque row of the two is enough, hence the maximum.
      EXPECT_GT(std::max(alpha(layer, corner.edgeX, corner.edgeY), alpha(layer, corner.edgeX, corner.edgeY + 1)), 64)
          << corner.k;
    }
  }
}

// The embedded sets as the declarations name them: "knob2" reads knob3's file.
TEST_F(CEmbeddedGfxTest, DeclaredNamesReachTheEmbeddedSets) {
  CObject* root = CObject::create();
  root->makeTreeRoot(nullptr);
  // Creators are registered outside the tree and may already be there from another test, so each
  // table is added only if one of its names is not found.
  if (CCreatorRegistry::find(CString("core:object")) == nullptr) {
    ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kObjectCreatorTable)), "");
  }
  if (CCreatorRegistry::find(CString("imageset")) == nullptr) {
    ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kUIResourceCreatorTable)), "");
  }
  CObject* is = nullptr;
  // This plain object only provides the first part of the paths "is.button" and "is.knob2".
  ASSERT_EQ(takeMessage(root->addChild(&is, CString("core:object"), CString("is"), false)), "");
  for (const char* set : {"button", "knob2"}) {
    CObject* object = nullptr;
    ASSERT_EQ(takeMessage(is->addChild(&object, CString("imageset"), CString(set), false)), "");
    const std::string file =
        std::string("../../../Gfx/Imagesets/") + (std::string(set) == "knob2" ? "knob3" : set) + ".is";
    ASSERT_EQ(takeMessage(object->setAttrText(CString("file"), CString(file.c_str()), true)), "");
  }
  // findImage is given a path but no root, so the tree is registered as the shared one before the
  // look-ups.
  CObject::setSharedTreeRoot(root);
  const CImage* close = CImageSetObject::findImage(CString("is.button"), CString("GlyphClose"), true);
  CImageSet button;
  // A second copy loaded straight from the resource gives the pixels to compare with; GlyphClose
  // is image 205 in the structure table above.
  ASSERT_EQ(takeMessage(button.loadFromResource(CString("../../../Gfx/Imagesets/button.is"))), "");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->layer(0)->pixelBytes(), button.image(205)->layer(0)->pixelBytes());
  const CImage* led = CImageSetObject::findImage(CString("is.knob2"), CString("LED"), false);
  ASSERT_NE(led, nullptr);
  // A count of 248 shows that knob3's file was read, since knob4's set has 260 slots.
  EXPECT_EQ(static_cast<CImageSetObject*>(root->findObject(CString("is.knob2")))->imageSet()->imageCount(),
            248);
  // Unregistered before the release, so the shared root does not keep pointing to a released tree.
  CObject::setSharedTreeRoot(nullptr);
  root->releaseObject();
}

} // namespace
} // namespace kel
