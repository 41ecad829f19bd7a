#pragma once
// Fixture of the scroller bar, the simple slider and the readout: the
// parameter-control fixture with one image set of telling piece sizes
// (single-layer images anchored at their top-left corner):
//   "shared::is.bars"  "HBar" 0..4: middle 4 x 10, end cap 8 x 10, start cap
//                      6 x 10, end edge 10 x 10, start edge 12 x 10
//                      "VBar" 5..9: the same pieces turned upright
//                      "HSlider" 10..15: handle 20 x 10, pressed handle
//                      20 x 10, track start 6 x 4, middle 4 x 4, end 8 x 4,
//                      shadow 22 x 12
// Scrollers are built as the product declares them: a scrollable view
// "scrolled-<n>", its picture "scroller-h" or "scroller-v" ("scrolled-view"
// "^") and the bar "bar" with a 60 fps timer ".scroll-timer".

#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Text/CTextView.h"

#include "Support/CParamControlTestSupport.h"
#include "Support/CTextTestSupport.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kel::bindingtest {

class CSliderTest : public CParamControlTest {
protected:
  void SetUp() override {
    static const bool done = [] {
      if (CCreatorRegistry::find(CString("imageset")) == nullptr)
        destroyError(CApplication::registerCreatorTable(kUIResourceCreatorTable));
      if (CCreatorRegistry::find(CString("ui:textview")) == nullptr)
        destroyError(CApplication::registerCreatorTable(kTextViewCreatorTable));
      return true;
    }();
    (void)done;
    CParamControlTest::SetUp();
    // The text resources ("font.synthetic", "is.button") for readouts; the bars join their "is".
    testing_text::CTextResources text;
    text.declare(shared_, testing::TempDir());
    CObject* is = shared_->findObject(CString("is"));
    ASSERT_NE(is, nullptr);
    CImageSet set;
    const i16 bar[5][2] = {{4, 10}, {8, 10}, {6, 10}, {10, 10}, {12, 10}};
    for (i32 i = 0; i < 5; ++i) {
      set.setImage(i, testing_text::makeImage(0, bar[i][0], bar[i][1]));
      set.setImage(5 + i, testing_text::makeImage(0, bar[i][1], bar[i][0]));
    }
    const i16 slider[6][2] = {{20, 10}, {20, 10}, {6, 4}, {4, 4}, {8, 4}, {22, 12}};
    for (i32 i = 0; i < 6; ++i)
      set.setImage(10 + i, testing_text::makeImage(0, slider[i][0], slider[i][1]));
    set.setRange(CString("HBar"), 0, 4);
    set.setRange(CString("VBar"), 5, 9);
    set.setRange(CString("HSlider"), 10, 15);
    const std::string file = testing::TempDir() + "/h-slider-bars.is";
    EXPECT_EQ(set.saveToFile(CString(file.c_str())), nullptr);
    CObject* object = testing_text::addChild(is, "imageset", "bars");
    EXPECT_EQ(testing_text::setText(object, "file", file), nullptr);
    ASSERT_EQ(testing_text::runStages(object), nullptr);
  }

  struct CScroller {
    CView* scrolled = nullptr;
    CView* picture = nullptr;
    CScrollerBar* bar = nullptr;
  };

  // A scroller over a fresh scrollable view showing ratio from offset. The bar
  // is length pixels long and 10 across at the window's origin; the scrolled
  // view's areas are total 400 x 400 and clip clipW x clipH.
  // With withParams the bar has its two optional ui-params (values of their
  // own: offset 0.1, ratio 0.5).
  CScroller scroller(Attrs barAttrs, f64 offset, f64 ratio, bool vertical = false, f64 length = 200.0,
                     const char* minRatio = "0.0001", f64 clipW = 100.0, f64 clipH = 100.0, bool withParams = false) {
    CScroller s;
    const std::string name = "scrolled-" + std::to_string(++scrollers_);
    s.scrolled = stage<CView>(root_, "ui:view", name.c_str(), {{"is-scrollable", "true"}});
    // Placement attributes need the layout area that init makes.
    for (const char* attr : {"min-ratio-x", "min-ratio-y"})
      EXPECT_EQ(takeLines(s.scrolled->setAttrText(CString(attr), CString(minRatio))), "");
    EXPECT_EQ(takeLines(s.scrolled->setAttrDouble(CString(vertical ? "offset-y" : "offset-x"), offset)), "");
    EXPECT_EQ(takeLines(s.scrolled->setAttrDouble(CString(vertical ? "ratio-y" : "ratio-x"), ratio)), "");
    s.picture = stage<CView>(s.scrolled, "ui:view", vertical ? "scroller-v" : "scroller-h", {{"scrolled-view", "^"}});
    stage<CObject>(s.picture, "ui:view-state", "state-shown", {{"state-name", "shown"}, {"state-attrs", "opacity"}, {"opacity", "1"}});
    s.bar = collectortest::addChild<CScrollerBar>(s.picture, "ui:scroller-bar", "bar");
    Attrs attrs = {{"image-set", "shared::is.bars"},  {"image-set-range", vertical ? "VBar" : "HBar"},
                   {"is-vertical", vertical ? "true" : "false"},
                   {"scroll-fast-fps", "8"},          {"scroll-frame-size", "0.9"},
                   {"scroll-hold-time", "0.2"},       {"scroll-screens-per-second", "4"},
                   {"scroll-step-size", "0.1"},       {"scroll-timer", ".scroll-timer"},
                   {"is-snapshots-enabled", "true"}};
    for (const auto& a : barAttrs)
      attrs.push_back(a);
    for (const auto& [attr, value] : attrs)
      EXPECT_EQ(takeLines(s.bar->setAttrText(CString(attr), CString(value))), "");
    EXPECT_EQ(takeLines(s.bar->init()), "");
    EXPECT_EQ(takeLines(s.bar->initAttrs()), "");
    stage<CUpdateTimer>(s.bar, "ui:update-timer", "scroll-timer", {{"fps", "60"}});
    if (withParams)
      for (const auto& [paramName, value] : {std::pair{"ui-param-offset", "0.1"}, {"ui-param-ratio", "0.5"}})
        stage<CUIParam>(s.bar, "ui:ui-param", paramName,
                        {{"is-simple-attr", "true"}, {"simple-min-value", "0"}, {"simple-max-value", "1"},
                         {"shared-attribute-value", value}});
    EXPECT_EQ(takeLines(s.bar->initChilds()), "");
    const f64 area[4] = {0.0, 0.0, vertical ? 10.0 : length, vertical ? length : 10.0};
    EXPECT_EQ(takeLines(s.bar->handleViewAreaUpdate(area, area)), "");
    // The scrolled view's layout reports its areas, and so its range, to the bar.
    const f64 total[4] = {0.0, 0.0, 400.0, 400.0};
    const f64 clip[4] = {0.0, 0.0, clipW, clipH};
    EXPECT_EQ(takeLines(s.scrolled->handleViewAreaUpdate(total, clip)), "");
    // Its "update-scroller" notice, delivered by hand: this tree has no event bridge.
    EXPECT_EQ(takeLines(s.bar->onUpdateScroller()), "");
    return s;
  }

  // A slider "<name>" under the root over area (window pixels), bound to
  // element 0 of plugin.modMain.<shortName>, with its children declared as
  // the product declares them.
  CSimpleSlider* slider(const char* name, const char* shortName, Attrs attrs = {},
                        std::vector<f64> area = {0.0, 0.0, 100.0, 10.0}) {
    auto* s = collectortest::addChild<CSimpleSlider>(root_, "ui:simple-slider", name);
    attrs.insert(attrs.begin(), {{"image-set", "shared::is.bars"}, {"image-set-range", "HSlider"}});
    for (const auto& [attr, value] : attrs)
      EXPECT_EQ(takeLines(s->setAttrText(CString(attr), CString(value))), "");
    EXPECT_EQ(takeLines(s->init()), "");
    EXPECT_EQ(takeLines(s->initAttrs()), "");
    const std::string bridgePath = std::string("ui.") + shortName + "-bridge";
    stage<CUIParam>(s, "ui:ui-param", "ui-param", {{"bridge", bridgePath.c_str()}});
    const std::string paramPath = str(s->getFullName()) + ".ui-param";
    stage<CUIParamController>(s, "ui:ui-param-controller", "ui-param-controller",
                              {{"ui-param", paramPath.c_str()},
                               {"interface-client", "ui.client"},
                               {"is-vertical", "false"},
                               {"is-param-min-max-enabled", "true"},
                               {"sensitivity", "1.0"}});
    EXPECT_EQ(takeLines(s->initChilds()), "");
    EXPECT_EQ(takeLines(s->handleViewAreaUpdate(area.data(), area.data())), "");
    drain();
    return s;
  }

  // A mouse event record.
  static CAttrMap event(std::initializer_list<std::pair<const char*, f64>> numbers,
                        std::initializer_list<const char*> flags = {}) {
    CAttrMap record;
    for (const auto& [name, value] : numbers)
      record.findOrInsert(CString(name))->value.setDouble(value);
    for (const char* name : flags)
      record.findOrInsert(CString(name))->value.setBool(true);
    return record;
  }

  i32 scrollers_ = 0;
};

} // namespace kel::bindingtest
