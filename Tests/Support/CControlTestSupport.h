#pragma once
// Fixture of the drawn-control tests: the views document with the control
// rows, the text fixture's fonts ("shared::font.synthetic", "shared::font.base")
// and an image set "shared::is.frame" whose range "Frame" holds nine frame
// pieces of telling sizes (width x height: 0 bottom 1x4, 1 left 3x1, 2 right
// 5x1, 3 top 1x6, 4 bottom-left 2x4, 5 bottom-right 4x3, 6 top-left 3x6,
// 7 top-right 5x5, 8 centre 2x2; so left 3, right 5, top 6, bottom 4) and
// a range "Pic" with one 12 x 8 picture and "Wide" with one 20 x 4.

#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"

#include "Support/CTextTestSupport.h"
#include "Support/CViewTestSupport.h"

#include <string>

namespace kel::test {

inline std::string writeFrameSet(const std::string& file) {
  const i16 sizes[11][2] = {{1, 4}, {3, 1}, {5, 1}, {1, 6}, {2, 4}, {4, 3}, {3, 6}, {5, 5}, {2, 2}, {12, 8}, {20, 4}};
  CImageSet set;
  for (i32 i = 0; i < 11; ++i)
    set.setImage(i, testing_text::makeImage(0, sizes[i][0], sizes[i][1]));
  set.setRange(CString("Frame"), 0, 8);
  set.setRange(CString("Pic"), 9, 9);
  set.setRange(CString("Wide"), 10, 10);
  EXPECT_EQ(set.saveToFile(CString(file.c_str())), nullptr);
  return file;
}

class CControlTest : public CViewTreeTest {
protected:
  void SetUp() override {
    static const bool registered = [] {
      if (CCreatorRegistry::find(CString("ui:frame-base")) == nullptr) {
        EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kUIControlCreatorTable)), "");
      }
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CViewTreeTest::SetUp());
    resources_.declare(shared_, folder_);
    CObject* is = shared_->findObject(CString("is"));
    ASSERT_NE(is, nullptr);
    CObject* frame = testing_text::addChild(is, "imageset", "frame");
    ASSERT_EQ(testing_text::setText(frame, "file", writeFrameSet(folder_ + "/frame.is")), nullptr);
    ASSERT_EQ(testing_text::runStages(frame), nullptr);
    root_ = view("ui.root");
    ASSERT_NE(root_, nullptr);
  }

  // A palette colour declared under "ui.palette" and computed.
  CColor* declareColour(const char* name, const char* tone, const char* opacity) {
    CObject* palette = tree_->findObject(CString("ui.palette"));
    CObject* colour = nullptr;
    EXPECT_EQ(takeMessage(palette->addChild(&colour, CString("ui:dynamic-color"), CString(name), false)), "");
    for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", tone},
                                      {"opacity", opacity}, {"contrast", "0.5"}, {"brightness", "0"}})
      EXPECT_EQ(takeMessage(colour->setAttrText(CString(attr), CString(value), false)), "");
    EXPECT_EQ(takeMessage(colour->init()), "");
    EXPECT_EQ(takeMessage(static_cast<CDynamicColor*>(colour)->updateColor()), "");
    return static_cast<CDynamicPalette*>(palette)->findColor(CString(name), 0.0);
  }

  static std::string update(CView* v, std::initializer_list<f64> area) {
    return takeMessage(v->handleViewAreaUpdate(std::data(area), std::data(area)));
  }
  static std::string update(CView* v, std::initializer_list<f64> area, std::initializer_list<f64> clip) {
    return takeMessage(v->handleViewAreaUpdate(std::data(area), std::data(clip)));
  }

  // A rectangle as "x,y,w,h".
  static std::string rect(const CPixelRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
  }

  testing_text::CTextResources resources_;
  CView* root_ = nullptr;
};

} // namespace kel::test
