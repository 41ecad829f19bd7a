/*
 * The fixture writes small image sets to disk, loads them back through "imageset" objects, and
 * then builds knobs that draw from them. A knob from here is a full chain: the view, a ui-param
 * child tied to a bridge, and a controller child that names that ui-param by path. Tests feed it
 * event records and read back the parameter, the drag mode or the list of drawn image indexes.
 * SetUp has to finish before a knob is made, since the default "image-set" attribute points at a
 * set loaded there.
 */
#pragma once
// Knob fixture: the parameter-control fixture with two image sets laid out as
// the product's knob sets are (single-layer 1 x 1 images, so a draw list is
// read by image index):
//   "shared::is.knoblayered"  "BG" 0, "Base" 1, "Color" 2, "Hairlines" 3,
//                             "HairlineZero" 4, "ColorHover" 5,
//                             "Indicator" 6..126, "LED" 127..247
//   "shared::is.knobtoothed"  "KnobPointer" 0..125, "KnobLight" 126..251,
//                             "KnobTeeth" 252..257, "KnobStatic" 258,
//                             "KnobStaticColor" 259
//   "shared::is.knobnoteeth"  the toothed set with an empty "KnobTeeth"
// and knobs declared with the product's geometry (centre 0.5, 0.4, radii
// 0.20 and 0.38, zone 0.89 .. 0.60) over a 100 x 100 area.

#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Controls/CKnob.h"
#include "UI/Resources/CFontObject.h"

#include "Support/CParamControlTestSupport.h"
#include "Support/CTextTestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace kel::bindingtest {

class CKnobTest : public CParamControlTest {
protected:
  void SetUp() override {
    // Creator tables outlive a single test, so the registration runs once per process, and is
    // skipped when "imageset" is already known.
    static const bool done = [] {
      if (CCreatorRegistry::find(CString("imageset")) == nullptr)
        destroyError(CApplication::registerCreatorTable(kUIResourceCreatorTable));
      return true;
    }();
    (void)done;
    CParamControlTest::SetUp();
    CObject* is = testing_text::addChild(shared_, "core:object", "is");
    const std::string folder = testing::TempDir();
    CImageSet layered;
    for (i32 i = 0; i < 248; ++i)
      layered.setImage(i, testing_text::makeImage(0, 1, 1));
    // Both ends of a range are inclusive, so "Indicator" and "LED" have 121 frames each. A
    // threshold of -24 on -60 .. 12 is the fraction 0.5, which is 60 frames in: 6 + 60 = 66 and
    // 127 + 60 = 187.
    for (const auto& [name, first, last] :
         {std::tuple{"BG", 0, 0}, {"Base", 1, 1}, {"Color", 2, 2}, {"Hairlines", 3, 3}, {"HairlineZero", 4, 4},
          {"ColorHover", 5, 5}, {"Indicator", 6, 126}, {"LED", 127, 247}})
      layered.setRange(CString(name), first, last);
    declareSet(is, "knoblayered", layered, folder);
    for (bool teeth : {true, false}) {
      CImageSet toothed;
      for (i32 i = 0; i < 260; ++i)
        toothed.setImage(i, testing_text::makeImage(0, 1, 1));
      // Without teeth the range ends at 251, one before its start, which makes it empty; images
      // 252 to 257 are still in the set, so the other indexes don't shift.
      for (const auto& [name, first, last] :
           {std::tuple{"KnobPointer", 0, 125}, {"KnobLight", 126, 251}, {"KnobTeeth", 252, teeth ? 257 : 251},
            {"KnobStatic", 258, 258}, {"KnobStaticColor", 259, 259}})
        toothed.setRange(CString(name), first, last);
      declareSet(is, teeth ? "knobtoothed" : "knobnoteeth", toothed, folder);
    }
    // Runs once for all three sets, after their files are written and named.
    ASSERT_EQ(testing_text::runStages(is), nullptr);
    ASSERT_NE(shared_->findObject(CString("is.knoblayered")), nullptr);
  }

  void declareSet(CObject* is, const char* name, CImageSet& set, const std::string& folder) {
    const std::string file = folder + "/h-knob-" + name + ".is";
    EXPECT_EQ(set.saveToFile(CString(file.c_str())), nullptr);
    CObject* object = testing_text::addChild(is, "imageset", name);
    EXPECT_EQ(testing_text::setText(object, "file", file), nullptr);
  }

  // A knob "<name>" under the root bound to element of plugin.modMain.<shortName>,
  // with its ui-param and controller children, laid out over area.
  CKnob* knob(const char* name, const char* shortName, Attrs attrs = {}, i32 element = 0,
              std::vector<f64> area = {0.0, 0.0, 100.0, 100.0}, CView* owner = nullptr, Attrs paramAttrs = {}) {
    auto* k = collectortest::addChild<CKnob>(owner != nullptr ? owner : root_, "ui:knob", name);
    // These defaults are set before the caller's attributes, so a caller can replace one, such as
    // "image-set".
    const Attrs geometry = {{"center-x", "0.5"},    {"center-y", "0.4"},  {"inner-radius", "0.20"},
                            {"outer-radius", "0.38"}, {"zone-start", "0.89"}, {"zone-end", "0.60"},
                            {"image-set", "shared::is.knoblayered"}};
    for (const auto& [attr, value] : geometry)
      EXPECT_EQ(takeLines(k->setAttrText(CString(attr), CString(value))), "");
    for (const auto& [attr, value] : attrs)
      EXPECT_EQ(takeLines(k->setAttrText(CString(attr), CString(value))), "");
    const std::string elementText = std::to_string(element);
    EXPECT_EQ(takeLines(k->setAttrText(CString("element"), CString(elementText.c_str()))), "");
    EXPECT_EQ(takeLines(k->init()), "");
    EXPECT_EQ(takeLines(k->initAttrs()), "");
    const std::string bridgePath = std::string("ui.") + shortName + "-bridge";
    paramAttrs.emplace_back("bridge", bridgePath.c_str());
    stage<CUIParam>(k, "ui:ui-param", "ui-param", paramAttrs);
    // The full name keeps knobs with the same name under different owners apart, each controller
    // finding its own ui-param.
    const std::string paramPath = str(k->getFullName()) + ".ui-param";
    stage<CUIParamController>(k, "ui:ui-param-controller", "ui-param-controller",
                              {{"ui-param", paramPath.c_str()},
                               {"interface-client", "ui.client"},
                               {"is-vertical", "true"},
                               {"sensitivity", "1.0"}});
    // Both children must exist by now, and the ui-param is made before the controller that refers
    // to it.
    EXPECT_EQ(takeLines(k->initChilds()), "");
    EXPECT_EQ(takeLines(k->handleViewAreaUpdate(area.data(), area.data())), "");
    return k;
  }

  // A mouse event record.
  static CAttrMap event(std::initializer_list<std::pair<const char*, f64>> numbers,
                        std::initializer_list<const char*> flags = {}) {
    // Numbers are stored as doubles, so a button given as 'L' becomes 76.0. A flag that isn't
    // listed is absent from the record, not false.
    CAttrMap record;
    for (const auto& [name, value] : numbers)
      record.findOrInsert(CString(name))->value.setDouble(value);
    for (const char* name : flags)
      record.findOrInsert(CString(name))->value.setBool(true);
    return record;
  }

  static std::vector<i32> drawnIndexes(CKnob* k) {
    // prepareDraw comes before the list is read, and the indexes keep the list's order, which
    // tests compare exactly.
    EXPECT_TRUE(k->prepareDraw());
    std::vector<i32> out;
    for (const CKnobDrawItem& item : k->getDrawList())
      out.push_back(item.index);
    return out;
  }
};

} // namespace kel::bindingtest
