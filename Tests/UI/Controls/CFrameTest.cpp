// Frames lay their nine pieces into slots (corners shrunk when the frame is
// small, a gap for a titled caption, the visible part with a fixed frame),
// take their fill from image 5, and the frame band tints them with a literal
// colour matched into the palette.

#include "UI/Controls/CCaption.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CFrameBand.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace kel {
namespace {

using test::takeMessage;

class CFrameTest : public test::CControlTest {
protected:
  template <class T = CFrame>
  T* addFrame(const char* tag, const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    T* v = nullptr;
    EXPECT_EQ(create(v, root_, tag, name, attrs), "");
    return v;
  }
  // Slot rectangles of the pieces, row by row ("x,y,w,h" each; column 3 last in row 0).
  static std::string pieces(CFrame* f) {
    std::string out;
    for (i32 row = 0; row < 3; ++row)
      for (i32 column = 0; column < (row == 0 ? 4 : 3); ++column) {
        out += rect(f->getSlot(f->getPieceSlot(column, row))->rect);
        out += column == (row == 0 ? 3 : 2) ? (row == 2 ? "" : " | ") : " ";
      }
    return out;
  }
  void prepare(CView* v) { v->prepareRender(++frame_); }
  u64 frame_ = 0;
};

TEST_F(CFrameTest, PiecesFillTheCellsAndCornersShrinkByHalfTheExcess) {
  CFrame* f = addFrame("ui:frame-base", "frame",
                       {{"has-borders", "true"}, {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"}});
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->getSlotCount(), 2 + 12);
  struct Case {
    f64 w, h;
    const char* pieces;
  };
  // Left 3, right 5, top 6, bottom 4 from the corner images.
  const Case cases[] = {
      {100, 50,
       "10,20,3,6 13,20,92,6 105,20,5,6 10,20,0,0 | 10,26,3,40 13,26,92,40 105,26,5,40 | "
       "10,66,3,4 13,66,92,4 105,66,5,4"},
      // 6 wide and 8 high: each side loses half the excess, the middle cells
      // vanish (an empty cell sits at the area's corner).
      {6, 8,
       "10,20,2,5 10,20,0,0 12,20,4,5 10,20,0,0 | 10,20,0,0 10,20,0,0 10,20,0,0 | 10,25,2,3 10,20,0,0 12,25,4,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    ASSERT_EQ(update(f, {10, 20, c.w, c.h}), "");
    prepare(f);
    EXPECT_TRUE(f->hasArea());
    EXPECT_EQ(pieces(f), c.pieces);
  }
  // Too small for anything: the slots keep their rectangles, nothing has area.
  ASSERT_EQ(update(f, {10, 20, 0.05, 30}), "");
  prepare(f);
  EXPECT_FALSE(f->hasArea());
  EXPECT_TRUE(f->needsDraw);
  // Images sit in their slots by the table's alignment: the right column at the far end.
  ASSERT_EQ(update(f, {10, 20, 100, 50}), "");
  prepare(f);
  i32 x = 0, y = 0;
  f->getPieceOffset(2, 2, x, y);
  EXPECT_EQ(x, 105 + 5 - 4);
  EXPECT_EQ(y, 66 + 4 - 3);
  f->getPieceOffset(1, 0, x, y);
  EXPECT_EQ(x, 13);
}

TEST_F(CFrameTest, ATitledCaptionOpensAGapInTheTopEdge) {
  CCaption* caption = nullptr;
  ASSERT_EQ(create(caption, root_, "ui:caption", "cap", {{"font-name", "shared::font.synthetic"}}), "");
  CFrame* f = addFrame("ui:frame-base", "framed",
                       {{"has-borders", "true"}, {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"},
                        {"path-caption", "^cap"}});
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(update(f, {10, 20, 100, 50}), "");
  struct Case {
    const char* title;
    f64 captionWidth;
    const char* top; // top-edge pieces left and right of the gap
  };
  // The top edge is 92 wide at 13; the gap is the caption plus 5 on each side.
  const Case cases[] = {
      {"", 30, "13,20,92,6 10,20,0,0"},
      {"Gate", 30, "13,20,26,6 79,20,26,6"},
      {"Gate", 90, "13,20,-4,6 109,20,-4,6"}, // wider than the edge: no top edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(update(caption, {0, 0, c.captionWidth, 10}), "");
    ASSERT_EQ(takeMessage(caption->setAttrText(CString("title"), CString(c.title))), "");
    ASSERT_EQ(update(f, {10, 20, 100, 50}), ""); // the caption's new width reaches the frame
    prepare(f);
    EXPECT_EQ(rect(f->getSlot(f->getPieceSlot(1, 0))->rect) + " " + rect(f->getSlot(f->getPieceSlot(3, 0))->rect),
              c.top);
  }
  // A title change alone re-lays the frame through "title-changed".
  ASSERT_EQ(update(caption, {0, 0, 30, 10}), "");
  ASSERT_EQ(takeMessage(caption->setAttrText(CString("title"), CString(""))), "");
  prepare(f);
  EXPECT_EQ(rect(f->getSlot(f->getPieceSlot(1, 0))->rect), "13,20,92,6");
}

TEST_F(CFrameTest, FlagsChooseWhatIsDrawnAndWhere) {
  // Without borders: no slots, a fill of the whole area from image 5's colour.
  CFrame* plain = addFrame("ui:frame-base", "plain", {{"image-set", "shared::is.frame"}, {"image-set-range", "Frame"}});
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->getSlotCount(), 2);
  ASSERT_EQ(update(plain, {0, 0, 40, 40}), "");
  prepare(plain);
  EXPECT_NE(plain->getFillColor(), nullptr);
  EXPECT_TRUE(plain->needsDraw);
  // ... and nothing at all when image 5 does not exist.
  CFrame* bare = addFrame("ui:frame-base", "bare", {{"image-set", "shared::is.frame"}, {"image-set-range", "Pic"}});
  prepare(bare);
  EXPECT_EQ(bare->getFillColor(), nullptr);
  EXPECT_FALSE(bare->needsDraw);
  EXPECT_EQ(bare->getCoverage(), 0.0);

  struct Case {
    const char* flag;
    const char* drawn; // pieces drawn, row by row ('1' drawn), column 3 last in row 0
    bool fill;
  };
  const Case cases[] = {
      {"has-borders", "1111 101 111", true},
      {"has-corners-only", "1010 000 101", true},
      {"is-textured-background", "1111 111 111", false},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    const std::string name = "flags" + std::to_string(n++);
    CFrame* f = addFrame("ui:frame-base", name.c_str(),
                         {{"has-center", "true"}, {c.flag, "true"}, {"has-borders", std::string(c.flag) == "has-corners-only" ? "false" : "true"},
                          {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"}});
    ASSERT_NE(f, nullptr);
    std::string drawn;
    for (i32 row = 0; row < 3; ++row) {
      for (i32 column = 0; column < (row == 0 ? 4 : 3); ++column)
        drawn += f->isPieceDrawn(column, row) ? '1' : '0';
      drawn += row < 2 ? " " : "";
    }
    EXPECT_EQ(drawn, c.drawn);
    ASSERT_EQ(update(f, {0, 0, 50, 50}), "");
    prepare(f);
    EXPECT_EQ(f->getFillColor() != nullptr, c.fill);
  }

  // The tiling phase of the horizontal pieces moves by the texture offset; corners stay.
  CFrame* textured = addFrame("ui:frame-base", "textured",
                              {{"has-borders", "true"}, {"is-textured-background", "true"},
                               {"textured-background-offset-x", "-3"}, {"image-set", "shared::is.frame"},
                               {"image-set-range", "Frame"}});
  ASSERT_EQ(update(textured, {10, 20, 100, 50}), "");
  prepare(textured);
  for (const auto& [column, row, x] : {std::tuple{1, 0, 10}, {1, 1, 10}, {1, 2, 10}, {0, 0, 10}, {2, 1, 105}}) {
    i32 px = 0, py = 0;
    textured->getPieceOffset(column, row, px, py);
    EXPECT_EQ(px, x) << column << "," << row;
  }

  // A fixed frame lays its border over the visible part.
  CFrame* fixed = addFrame("ui:frame-base", "fixed",
                           {{"has-borders", "true"}, {"is-fixed-frame", "true"}, {"image-set", "shared::is.frame"},
                            {"image-set-range", "Frame"}});
  ASSERT_EQ(update(fixed, {0, -100, 50, 300}, {0, 0, 50, 60}), "");
  prepare(fixed);
  EXPECT_EQ(rect(fixed->getSlot(fixed->getPieceSlot(0, 0))->rect), "0,0,3,6");
  EXPECT_EQ(rect(fixed->getSlot(fixed->getPieceSlot(2, 2))->rect), "45,56,5,4");
}

TEST_F(CFrameTest, TheBandTintsWithALiteralColourUntilAPaletteNameReturns) {
  struct Case {
    const char* text;
    f64 r, g, b;
  };
  const Case literals[] = {
      {"#fff", 0, 15, 255},       {"#80ff00", 128, 255, 0}, {"#", 255, 255, 255},
      {"#12zz56", 255, 255, 255}, {"#0000ff99", 0, 0, 255},
  };
  for (const Case& c : literals) {
    f64 rgb[3];
    CFrameBand::parseLiteral(CString(c.text), rgb);
    EXPECT_DOUBLE_EQ(rgb[0] * 255, c.r) << c.text;
    EXPECT_DOUBLE_EQ(rgb[1] * 255, c.g) << c.text;
    EXPECT_DOUBLE_EQ(rgb[2] * 255, c.b) << c.text;
  }

  auto* band = addFrame<CFrameBand>("ui:frame-band", "band",
                                    {{"has-borders", "true"}, {"has-center", "true"}, {"color-opacity", "1"},
                                     {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"}});
  ASSERT_NE(band, nullptr);
  ASSERT_EQ(update(band, {0, 0, 60, 30}), "");
  ASSERT_EQ(takeMessage(band->setAttrText(CString("color"), CString("#80ff00"))), "");
  const CColor* colour = band->getBandColor();
  ASSERT_NE(colour, nullptr);
  EXPECT_DOUBLE_EQ(colour->opacity(), 1.0);
  // Unit luminance: (0.5, 1, 0) has a luminance below 1, so green clamps at full.
  EXPECT_EQ(colour->shade(255).green, 255);
  prepare(band);
  EXPECT_EQ(band->getFillColor(), colour);
  EXPECT_TRUE(band->isOpaque() == (band->getCoverage() == 1.0));

  // At colour opacity 0.5 the pieces show half the colour over black, unless
  // the frame ignores the colour's opacity.
  for (const char* ignore : {"false", "true"}) {
    SCOPED_TRACE(ignore);
    const std::string name = std::string("half-") + ignore;
    auto* half = addFrame<CFrameBand>("ui:frame-band", name.c_str(),
                                      {{"has-borders", "true"}, {"color-opacity", "0.5"},
                                       {"is-ignore-color-opacity", ignore}, {"image-set", "shared::is.frame"},
                                       {"image-set-range", "Frame"}});
    ASSERT_EQ(update(half, {0, 0, 20, 20}), "");
    ASSERT_EQ(takeMessage(half->setAttrText(CString("color"), CString("#ffffff"))), "");
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(20, 20, true), nullptr);
    CWindowRendererThread job;
    job.begin(bitmap, 0, 0);
    prepare(half);
    half->getWindowSharedData()->prepareImages(0);
    half->draw(job);
    const u32 corner = bitmap.pixel(0, 0) & 255;
    if (std::string(ignore) == "true") {
      EXPECT_GE(corner, 250u);
    } else {
      EXPECT_NEAR(static_cast<f64>(corner), 128.0, 3.0);
    }
  }

  ASSERT_EQ(takeMessage(band->setAttrText(CString("color"), CString("Panel"))), "");
  EXPECT_EQ(band->getBandColor(), nullptr);
  prepare(band);
  EXPECT_NE(band->getFillColor(), colour);
}

// A kept image list holds the records a fresh request makes, frame after
// frame and through changes of range, colour and the disabled state; once
// its renderings are made, a frame takes nothing from the window's pool.
TEST_F(CFrameTest, KeptImageListsMatchFreshRequestsAndLeaveThePoolAlone) {
  // The range as an attribute (no state data) so that the steps can change it.
  ASSERT_NE(declareColour("Greyed", "808080", "1"), nullptr);
  CFrame* f = addFrame("ui:frame-base", "kept",
                       {{"has-borders", "true"}, {"image-set", "shared::is.frame"}, {"disabled-color", "Greyed"}});
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->getStateData(), nullptr);
  ASSERT_EQ(update(f, {0, 0, 60, 30}), "");
  CWindowSharedData& shared = *f->getWindowSharedData();
  CKeptImageList keptLists[3]; // one for each image number, as a frame keeps its pieces
  CColor red;
  red.setFlat(255, 0, 0);
  auto same = [](const CPreparedImage* a, const CPreparedImage* b) {
    if (a == nullptr || b == nullptr)
      return a == b;
    return a->width == b->width && a->height == b->height && a->offsetX == b->offsetX &&
           a->offsetY == b->offsetY && a->shades == b->shades && a->rendering == b->rendering &&
           a->channels == b->channels && a->opacity == b->opacity && a->isPartial == b->isPartial;
  };
  struct Step {
    const char* what;
    const char* range;
    bool disabled;
    const CColor* colour;
    f64 opacity;
  };
  const Step steps[] = {
      {"first", "Frame", false, nullptr, 1.0},   {"steady", "Frame", false, nullptr, 1.0},
      {"colour", "Frame", false, &red, 0.5},     {"disabled", "Frame", true, nullptr, 1.0},
      {"enabled", "Frame", false, nullptr, 1.0}, {"range", "Pic", false, &red, 1.0},
      {"missing", "NoSuch", false, nullptr, 1.0}, {"back", "Frame", false, nullptr, 1.0},
  };
  const CImageLayer* frameCorner = nullptr;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(takeMessage(f->setAttrText(CString("image-set-range"), CString(step.range))), "");
    ASSERT_EQ(takeMessage(root_->setDisabled(step.disabled)), "");
    for (i32 k = 0; k < 3; ++k) {
      const i32 image = k == 0 ? 6 : (k == 1 ? 3 : 8);
      CKeptImageList& kept = keptLists[k];
      prepare(f);
      CPreparedImageList fresh;
      f->requestImageLayers(fresh, image, true, 255, step.colour, step.opacity);
      f->requestKeptImageLayers(kept, image, true, 255, step.colour, step.opacity);
      shared.prepareImages(0);
      EXPECT_EQ(kept.list.width, fresh.width);
      EXPECT_EQ(kept.list.height, fresh.height);
      ASSERT_EQ(kept.list.layers.count(), fresh.layers.count());
      for (i32 i = 0; i < fresh.layers.count(); ++i)
        EXPECT_TRUE(same(kept.list.layers[i], fresh.layers[i])) << image << " layer " << i;
      // The steps change what a fresh request makes.
      if (image != 6 || fresh.layers.count() == 0)
        continue;
      if (frameCorner == nullptr)
        frameCorner = fresh.layers[0]->rendering;
      if (std::string(step.what) == "range") {
        EXPECT_NE(fresh.layers[0]->rendering, frameCorner);
      }
      if (step.disabled) {
        ASSERT_NE(f->getColorTable()->disabledColor, nullptr);
        EXPECT_EQ(fresh.layers[0]->shades, f->getColorTable()->disabledColor->shades());
      }
    }
  }
  // The renderings are made: another frame asks the pool for nothing.
  CPreparedImagePool& pool = shared.getImagePool();
  prepare(f);
  const i32 before = pool.getRequestedCount();
  f->requestKeptImageLayers(keptLists[2], 8, true, 255, nullptr, 1.0);
  EXPECT_EQ(pool.getRequestedCount(), before);
  EXPECT_GT(keptLists[2].list.layers.count(), 0);
}

} // namespace
} // namespace kel
