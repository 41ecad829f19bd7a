// Knobs of the product's toothed image set ("knob4") composed by the window's
// sector painter and shown in a real X window: three knobs at different
// values over a dark panel, the last one hovered. The window shows exactly
// the composed bitmap; the pointer's pixels move with the value. With
// TREMBALORN_SHOT_FOLDER set the window is also written there as
// "knob-window.ppm".

#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CKnob.h"
#include "Core/IO/CMemoryReader.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Text/CValueList.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Drawing/CSectorPainter.h"

#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include "Support/CX11TestWindow.h"
#include "Support/CShotFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

namespace kel {
namespace {

using test::takeMessage;

constexpr i32 kKnobWindowWidth = 320;
constexpr i32 kKnobWindowHeight = 120;

// A value label as the document's label template makes it: a compact caption
// in the base font and the label colour.
class CWindowKnobLabel : public CCaption {
public:
  CError* init() override {
    KEL_TRY(setAttrText(CString("font-name"), CString("shared::font.base")));
    KEL_TRY(setAttrText(CString("text-color"), CString("/LabelText")));
    return CCaption::init();
  }
};

// The labels template: radius 38.5, seven values from -60 to 12 in ".scale".
class CWindowKnobLabels : public CKnobLabels {
public:
  CError* init() override {
    KEL_TRY(setAttrText(CString("label-tag"), CString("test:window-knob-label")));
    KEL_TRY(setAttrText(CString("label-radius"), CString("38.5")));
    return CKnobLabels::init();
  }
  CError* initChilds() override {
    CValueList* scale = nullptr;
    KEL_TRY(createChild(scale, CString("ui:value-list-manual"), CString("scale"), false, nullptr, nullptr));
    CStringList values;
    for (const char* v : {"-60", "-48", "-36", "-24", "-12", "0", "12"})
      values.add(CString(v));
    KEL_TRY(scale->setValues(values));
    return CKnobLabels::initChilds();
  }
};

// A panel line: one caption showing "<group-name>  <value>".
class CWindowPanelLine : public CWindowKnobLabel {
public:
  static void registerClassInfo(CObjectClassInfo* info) {
    CCaption::registerClassInfo(info);
    for (const char* name : {"group-name", "value"})
      info->addAttrHandler(CString(name), [](CObject* object, CAttrValue&) -> CError* {
        auto* line = static_cast<CWindowPanelLine*>(object);
        CString title(line->getAttrString("group-name"));
        title.append("  ");
        title.append(line->getAttrString("value"));
        return line->setAttrText(CString("title"), title);
      });
  }
};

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
    static const bool labels = [] {
      static const CCreatorEntry table[] = {
          {"test:window-knob-labels", &createObjectOf<CWindowKnobLabels>, &CKnobLabels::registerClassInfo},
          {"test:window-knob-label", &createObjectOf<CWindowKnobLabel>, &CCaption::registerClassInfo},
          {"test:window-panel-line", &createObjectOf<CWindowPanelLine>, &CWindowPanelLine::registerClassInfo},
          {"", nullptr, nullptr},
      };
      EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
      return true;
    }();
    (void)labels;
    CObject* knob4 = testing_text::addChild(is, "imageset", "knob4");
    ASSERT_EQ(testing_text::setText(knob4, "file", "../../../Gfx/Imagesets/knob4.is"), nullptr);
    ASSERT_EQ(testing_text::runStages(knob4), nullptr);
  }

  // A 74 x 74 knob at (x, y) over a simple ui-param holding value.
  CKnob* knob(const char* name, f64 x, f64 y, const char* value,
              std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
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
    for (const auto& [attr, text] : extra)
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
  // Writes the window as a PPM into TREMBALORN_SHOT_FOLDER when that is set.
  static void shoot(CX11TestWindow& window, i32 width, i32 height, const char* name) {
    const char* folder = test::shotFolder();
    if (folder == nullptr)
      return;
    const std::vector<u32> shown = window.read(width, height);
    const std::string file = std::string(folder) + "/" + name;
    test::writeShotFile(file, width, height, shown, test::EShotRed::LowByte);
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
  ASSERT_EQ(update(root_, {0, 0, kKnobWindowWidth, kKnobWindowHeight}), "");
  CColorFill* back = nullptr;
  ASSERT_EQ(create(back, root_, "ui:color-fill", "back", {}), "");
  ASSERT_EQ(update(back, {0, 0, kKnobWindowWidth, kKnobWindowHeight}), "");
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

  root_->getSectorMap()->setGeometry(root_, kKnobWindowWidth, kKnobWindowHeight, 1.0);
  CX11TestWindow window(kKnobWindowWidth, kKnobWindowHeight);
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

  if (const char* folder = test::shotFolder()) {
    const std::vector<u32> shown = window.read(kKnobWindowWidth, kKnobWindowHeight);
    const std::string file = std::string(folder) + "/knob-window.ppm";
    test::writeShotFile(file, kKnobWindowWidth, kKnobWindowHeight, shown, test::EShotRed::LowByte);
  }
}

// A hovered knob with its value labels on the arc (placed where the layout
// puts overlay children: at their outer borders), a knob whose pointer is
// tinted from the swatch colour beside a plain one, and the multi-change
// panel above a knob, in a real X window.
TEST_F(CKnobWindowTest, LabelsPointerColourAndPanelInAWindow) {
  REQUIRE_X_DISPLAY();
  constexpr i32 kW = 420;
  constexpr i32 kH = 200;
  ASSERT_EQ(update(root_, {0, 0, kW, kH}), "");
  CColorFill* back = nullptr;
  ASSERT_EQ(create(back, root_, "ui:color-fill", "back", {}), "");
  ASSERT_EQ(update(back, {0, 0, kW, kH}), "");
  back->getFillColor().setRGB(0x28, 0x2c, 0x34);
  declareColour("LabelText", "d8dce4", "1");
  declareColour("Custom1", "e04020", "1");
  CColorSwatch* swatch = nullptr;
  ASSERT_EQ(create(swatch, root_, "ui:color-swatch", "swatch", {}), "");
  CObject* entry = nullptr;
  ASSERT_EQ(takeMessage(swatch->addChild(&entry, CString("core:object"), CString("c0"), false)), "");
  for (const auto& [attr, text] : {std::pair{"is-color", "true"}, {"index", "0"}, {"color", "Custom1"}})
    ASSERT_EQ(takeMessage(entry->setAttrText(CString(attr), CString(text))), "");
  ASSERT_EQ(takeMessage(swatch->initChilds()), "");

  if (tree_->findObject(CString("ui.global-settings")) == nullptr) {
    CObject* settings = nullptr;
    ASSERT_EQ(create(settings, root_->getOwner(), "ui:global-settings", "global-settings", {}), "");
  }
  // The labelled knob, hovered.
  CKnob* labelled = knob("labelled", 40, 80, "0.5",
                         {{"is-knob-labels", "true"}, {"knob-labels-tag", "test:window-knob-labels"}});
  ASSERT_NE(labelled, nullptr);
  CAttrMap inside;
  inside.findOrInsert(CString("x"))->value.setDouble(37.0);
  inside.findOrInsert(CString("y"))->value.setDouble(37.0);
  ASSERT_EQ(takeMessage(labelled->onMouseMove(&inside)), "");
  CKnobLabels* labels = labelled->getKnobLabels();
  ASSERT_NE(labels, nullptr);
  ASSERT_EQ(labels->getSlotCount(), 7);
  ASSERT_EQ(update(labels, {40, 80, 74, 74}), "");
  for (i32 i = 0; i < labels->getSlotCount(); ++i) {
    auto* label = dynamic_cast<CCaption*>(labels->getSlot(i));
    ASSERT_NE(label, nullptr);
    f64 left = 0.0;
    f64 top = 0.0;
    f64 w = 0.0;
    f64 h = 0.0;
    labels->getLabelPlace(i, left, top);
    label->getTextSize(w, h, false);
    ASSERT_EQ(update(label, {40 + left, 80 + top, w, h}), "");
  }

  // Pointer tinted from the swatch colour, beside the same knob untinted. The
  // generated knob sets draw nothing in colour slot 2, so this set's pointer
  // frames are 24 x 24 squares in that slot over a 40 x 40 base.
  CImageSet pointerSet;
  auto square = [](i16 colourIndex, i16 size) {
    std::vector<u8> record;
    testing_images::put(record, u16{1});
    testing_images::LayerFields f;
    f.colourIndex = colourIndex;
    f.scale = 1.0;
    f.width = f.height = size;
    f.xOffset = f.yOffset = static_cast<i16>(-size / 2);
    f.bytesPerPixel = 1;
    const std::vector<u8> layer =
        testing_images::layerRecord(f, std::vector<u8>(static_cast<std::size_t>(size) * size, 255));
    record.insert(record.end(), layer.begin(), layer.end());
    CMemoryReader in(record.data(), static_cast<i32>(record.size()));
    auto* image = new CImage();
    EXPECT_EQ(image->load(in), nullptr);
    return image;
  };
  for (i32 i = 0; i < 260; ++i)
    pointerSet.setImage(i, i < 126 ? square(2, 24) : square(0, i == 258 ? 40 : 2));
  for (const auto& [name, first, last] : {std::tuple{"KnobPointer", 0, 125}, {"KnobLight", 126, 251},
                                          {"KnobTeeth", 252, 257}, {"KnobStatic", 258, 258},
                                          {"KnobStaticColor", 259, 259}})
    pointerSet.setRange(CString(name), first, last);
  const std::string setFile = folder_ + "/pointer-slot2.is";
  ASSERT_EQ(pointerSet.saveToFile(CString(setFile.c_str())), nullptr);
  CObject* setObject = testing_text::addChild(shared_->findObject(CString("is")), "imageset", "pointer");
  ASSERT_EQ(testing_text::setText(setObject, "file", setFile), nullptr);
  ASSERT_EQ(testing_text::runStages(setObject), nullptr);
  CKnob* tinted = knob("tinted", 170, 80, "0.7",
                       {{"is-use-knob-pointer-color", "true"}, {"color-swatch", "^swatch"},
                        {"image-set", "shared::is.pointer"}});
  CKnob* plain = knob("plain", 170 + 100, 80, "0.7", {{"color-swatch", "^swatch"}, {"image-set", "shared::is.pointer"}});
  ASSERT_NE(tinted, nullptr);
  ASSERT_NE(plain, nullptr);

  // The panel above the first knob, two lines.
  CValueList* groups = nullptr;
  ASSERT_EQ(create(groups, root_, "ui:value-list-manual", "groups", {}), "");
  CStringList items;
  items.add(CString("Kick;1"));
  items.add(CString("Hats;3"));
  ASSERT_EQ(takeMessage(groups->setValues(items)), "");
  const std::string groupsPath = root_->getFullName().toStdString() + ".groups";
  CMultiChangeDisplay* panel = nullptr;
  ASSERT_EQ(create(panel, labelled, "ui:multichange-display", "multichange-display",
                   {{"owner-path", "^"}, {"ui-param-controller-path", "^.ui-param-controller"},
                    {"active-audio-groups", groupsPath.c_str()},
                    {"multichange-item-tag", "test:window-panel-line"}, {"image-set", "shared::is.frame"},
                    {"image-set-range", "Frame"}, {"has-borders", "true"}, {"has-center", "true"}, {"z-index", "3"}}),
            "");
  CView* lines = nullptr;
  ASSERT_EQ(create(lines, panel, "ui:view", "items", {}), "");
  ASSERT_EQ(update(panel, {0, 0, 90, 44}), "");
  ASSERT_EQ(takeMessage(panel->setAttrInt(CString("offset-y"), -74)), "");
  ASSERT_EQ(takeMessage(panel->setShown(true)), "");
  ASSERT_EQ(takeMessage(panel->update()), "");
  ASSERT_EQ(lines->getChildCount(), 2);
  // Where the layout puts the panel: at its borders from the owner's corner.
  const f64 px = 40 + panel->getPlacedLeft();
  const f64 py = 80 + panel->getPlacedTop();
  EXPECT_DOUBLE_EQ(panel->getPlacedLeft(), -8.0);
  ASSERT_EQ(update(panel, {px, py, 90, 44}), "");
  for (i32 i = 0; i < 2; ++i)
    ASSERT_EQ(update(static_cast<CView*>(lines->getChild(i)), {px + 8, py + 5 + 17.0 * i, 76, 16}), "");

  root_->getSectorMap()->setGeometry(root_, kW, kH, 1.0);
  CX11TestWindow window(kW, kH);
  ASSERT_NE(window.display(), nullptr);
  CSectorPainterOf<CView> painter(*root_->getSectorMap());
  ASSERT_EQ(painter.paint(window.presenter(), 0), nullptr);
  window.expectShows(root_->getSectorMap()->windowBitmap());

  // Labels were drawn around the hovered knob: light text left and right of it.
  auto light = [&](i32 x0, i32 y0, i32 w, i32 h) {
    i32 n = 0;
    for (i32 y = y0; y < y0 + h; ++y)
      for (i32 x = x0; x < x0 + w; ++x)
        n += ((at(x, y) >> 8) & 0xFF) > 0x90 ? 1 : 0;
    return n;
  };
  f64 left0 = 0.0;
  f64 top0 = 0.0;
  labels->getLabelPlace(0, left0, top0);
  EXPECT_GT(light(40 + static_cast<i32>(left0), 80 + static_cast<i32>(top0), 14, 10), 3);
  // The tinted pointer is the ramp's top shade; the plain one names the colour.
  i32 px0 = 0;
  i32 py0 = 0;
  tinted->getImagePosition(px0, py0);
  px0 += 8; // inside the pointer square, clear of the light's dot at its centre
  py0 += 8;
  const CColorShade& top = tinted->getPointerColour().shade(255);
  EXPECT_EQ(at(px0, py0), static_cast<u32>(top.red) | (static_cast<u32>(top.green) << 8) |
                              (static_cast<u32>(top.blue) << 16));
  EXPECT_NE(at(px0, py0), at(px0 + 100, py0));
  shoot(window, kW, kH, "knob-labels-window.ppm");
}

} // namespace
} // namespace kel
