// Knobs of the product's toothed image set ("knob4") composed by the window's
// sector painter and shown in a real X window: three knobs at different
// values over a dark panel, the last one hovered. The window shows exactly
// the composed bitmap; the pointer's pixels move with the value. With
// TREMBALORN_SHOT_FOLDER set the window is also written there as
// "knob-window.ppm".

#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Drawing/CSectorPainter.h"

#include "CControlTestSupport.h"

#include <gtest/gtest.h>

#include "../Windows/CX11TestWindow.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel {
namespace {

using test::takeMessage;

constexpr i32 kWidth = 320;
constexpr i32 kHeight = 120;

class CKnobWindowTest : public test::CControlTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::CControlTest::SetUp());
    static const bool registered = [] {
      if (CCreatorRegistry::find(CString("ui:ui-param")) == nullptr) {
        static const CCreatorEntry table[] = {
            {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::registerClassInfo},
            {"", nullptr, nullptr},
        };
        EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
      }
      return true;
    }();
    (void)registered;
    CObject* is = shared_->findObject(CString("is"));
    ASSERT_NE(is, nullptr);
    CObject* knob4 = testing_text::addChild(is, "imageset", "knob4");
    ASSERT_EQ(testing_text::setText(knob4, "file", "../../../Gfx/Imagesets/knob4.is"), nullptr);
    ASSERT_EQ(testing_text::runStages(knob4), nullptr);
  }

  // A 74 x 74 knob at (x, y) over a simple ui-param holding value.
  CKnob* knob(const char* name, f64 x, f64 y, const char* value) {
    CObject* made = nullptr;
    EXPECT_EQ(takeMessage(root_->addChild(&made, CString("ui:knob"), CString(name), false)), "");
    auto* k = dynamic_cast<CKnob*>(made);
    if (k == nullptr)
      return nullptr;
    for (const auto& [attr, text] :
         {std::pair{"image-set", "shared::is.knob4"}, {"center-x", "0.5"}, {"center-y", "0.5"},
          {"inner-radius", "0.2"}, {"outer-radius", "0.44"}, {"zone-start", "0.89"}, {"zone-end", "0.60"},
          {"color", "Knob"}, {"z-index", "1"}})
      EXPECT_EQ(takeMessage(k->setAttrText(CString(attr), CString(text))), "");
    EXPECT_EQ(takeMessage(k->init()), "");
    EXPECT_EQ(takeMessage(k->initAttrs()), "");
    CUIParam* param = nullptr;
    EXPECT_EQ(create(param, k, "ui:ui-param", "ui-param",
                     {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"},
                      {"shared-attribute-value", value}}),
              "");
    const std::string path = k->getFullName().toStdString() + ".ui-param";
    CUIParamController* controller = nullptr;
    CAttrMap attrs;
    attrs.findOrInsert(CString("ui-param"))->value.setText(CString(path.c_str()));
    EXPECT_EQ(takeMessage(k->createChild(controller, CString("ui:ui-param-controller"),
                                         CString("ui-param-controller"), false, &attrs, nullptr)),
              "");
    EXPECT_EQ(takeMessage(k->initChilds()), "");
    EXPECT_EQ(takeMessage(k->handleSingleUIParam(k->getUIParam(), 0, 0)), "");
    EXPECT_EQ(update(k, {x, y, 74, 74}), "");
    return k;
  }
  u32 at(i32 x, i32 y) const { return root_->getSectorMap()->windowBitmap().pixel(x, y) & 0xFFFFFFu; }
  // Pixels of a knob's square that differ from the panel.
  i32 inked(i32 x0, i32 y0) const {
    i32 n = 0;
    for (i32 y = y0; y < y0 + 74; ++y)
      for (i32 x = x0; x < x0 + 74; ++x)
        n += at(x, y) != 0x342c28u ? 1 : 0;
    return n;
  }
};

TEST_F(CKnobWindowTest, KnobsShowTheirValuesInAWindow) {
  REQUIRE_X_DISPLAY();
  ASSERT_EQ(update(root_, {0, 0, kWidth, kHeight}), "");
  CColorFill* back = nullptr;
  ASSERT_EQ(create(back, root_, "ui:color-fill", "back", {}), "");
  ASSERT_EQ(update(back, {0, 0, kWidth, kHeight}), "");
  back->getFillColor().setRGB(0x28, 0x2c, 0x34);
  CKnob* low = knob("low", 20, 23, "0.1");
  CKnob* mid = knob("mid", 123, 23, "0.5");
  CKnob* high = knob("high", 226, 23, "0.9");
  ASSERT_NE(low, nullptr);
  ASSERT_NE(mid, nullptr);
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(mid->getDrawStyle(), 4);
  EXPECT_NEAR(mid->getValue(), 0.5, 1e-12);
  CAttrMap inside;
  inside.findOrInsert(CString("x"))->value.setDouble(37.0);
  inside.findOrInsert(CString("y"))->value.setDouble(37.0);
  ASSERT_EQ(takeMessage(high->onMouseMove(&inside)), "");
  EXPECT_TRUE(high->isHovered());

  root_->getSectorMap()->setGeometry(root_, kWidth, kHeight, 1.0);
  CX11TestWindow window(kWidth, kHeight);
  ASSERT_NE(window.display(), nullptr);
  CSectorPainterOf<CView> painter(*root_->getSectorMap());
  ASSERT_EQ(painter.paint(window.presenter(), 0), nullptr);
  window.expectShows(root_->getSectorMap()->windowBitmap());

  // Each knob draws; the three differ where the pointer and light frames differ.
  EXPECT_EQ(at(2, 2), 0x342c28u);
  for (i32 x0 : {20, 123, 226})
    EXPECT_GT(inked(x0, 23), 100) << x0;
  i32 differing = 0;
  for (i32 y = 0; y < 74; ++y)
    for (i32 x = 0; x < 74; ++x)
      differing += at(20 + x, 23 + y) != at(226 + x, 23 + y) ? 1 : 0;
  EXPECT_GT(differing, 10);

  if (const char* folder = std::getenv("TREMBALORN_SHOT_FOLDER")) {
    const std::vector<u32> shown = window.read(kWidth, kHeight);
    const std::string file = std::string(folder) + "/knob-window.ppm";
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
      std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
      for (u32 p : shown) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p >> 16)};
        std::fwrite(rgb, 1, 3, out);
      }
      std::fclose(out);
    }
  }
}

} // namespace
} // namespace kel
