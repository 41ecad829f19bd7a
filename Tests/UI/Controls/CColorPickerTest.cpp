// The colour picker over a palette of two colours: selecting fills the
// editor's views, a typed tone is written at once, the first tick writes an
// on/off colour's brightness to its range's end, and everything one tick
// writes reaches the palette parameter as one change (one undo step).

#include "UI/Controls/CColorPicker.h"
#include "UI/Text/CTextWrapper.h"

#include "Support/CPaletteTestSupport.h"
#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

using test::takeMessage;

// A palette with two colours, a list naming them and plain views standing in for the editor's
// parts are wired to one picker by path. The tests play the user: they select a paragraph or
// change a view, raise the matching event by hand, then run the timer event that writes what is
// pending. Results are read from the colours, the views and the send counter of the link on the
// palette's parameter. Selecting a colour already leaves edits pending, so a send count means
// something only against a baseline taken at the right moment.
class CColorPickerTest : public test::CControlTest {
protected:
  void SetUp() override {
    // The registry outlives a single test, so the text view's creators are registered once per
    // process, and only if nothing has registered them before.
    static const bool registered = [] {
      if (CCreatorRegistry::find(CString("ui:textview")) == nullptr) {
        EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kTextViewCreatorTable)), "");
      }
      return true;
    }();
    (void)registered;
    // A fatal failure in the base set-up only returns from that function; this check stops here
    // too, before tree_ is used.
    ASSERT_NO_FATAL_FAILURE(CControlTest::SetUp());
    palette_ = dynamic_cast<CDynamicPalette*>(tree_->findObject(CString("ui.palette")));
    ASSERT_NE(palette_, nullptr);
    knob_ = declare("Knob", {{"editable-features", "tbco"}, {"tone", "336699"}, {"brightness", "7.6"}});
    lamp_ = declare("Lamp", {{"editable-features", "be"}, {"tone", "ff0000"}, {"brightness", "10"}});
    ASSERT_TRUE(knob_ != nullptr && lamp_ != nullptr);

    CObject* list = nullptr;
    ASSERT_EQ(create(list, root_, "ui:value-list-manual", "color-items", {}), "");
    CStringList items;
    // The part after the separator names the palette colour; "Group" has none and is a mere title.
    // The order must match the paragraphs added to the list view below, since select() works by
    // index: 1 is Knob, 2 is Lamp.
    for (const char* item : {"Group", "Knob;Knob", "Lamp;Lamp"})
      items.add(item);
    ASSERT_EQ(takeMessage(static_cast<CValueList*>(list)->setValues(items)), "");
    ASSERT_EQ(create(listView_, root_, "ui:textview", "list-view",
                     {{"font-name", "shared::font.synthetic"}, {"dynamic-list-parent-id", "-1"},
                      {"is-read-only", "true"}, {"value-list-manual-tag", "ui:value-list-manual"}}),
              "");
    listView_->getTextWrapper()->paragraphsSelectable = true;
    for (const char* p : {"Group", "Knob", "Lamp"})
      listView_->getTextWrapper()->addParagraph(CString(p));
    CView* row = nullptr;
    ASSERT_EQ(create(readout_, root_, "ui:view", "readout", {}), "");
    ASSERT_EQ(create(row, root_, "ui:view", "check-row", {}), "");
    // The checkbox needs a row of its own as owner, because the picker marks the box "is-active"
    // and its owner "checked".
    ASSERT_EQ(create(checkbox_, row, "ui:view", "checkbox", {}), "");
    for (const char* name : {"grad", "spec", "grad-selector", "spec-selector"}) {
      CPicture* picture = nullptr;
      ASSERT_EQ(create(picture, root_, "ui:picture", name, {{"crop", "0"}}), "");
    }
    for (const char* name : {"group-brightness", "group-enabled", "group-tone"}) {
      CView* group = nullptr;
      ASSERT_EQ(create(group, root_, "ui:view", name, {}), "");
    }
    ASSERT_EQ(create(fill_, root_, "ui:color-fill", "hue", {}), "");
    // The picker comes after the views, so each path here already has a target. No contrast or
    // opacity slider is given, which decides the values the last test expects.
    ASSERT_EQ(create(picker_, root_, "ui:color-picker", "picker",
                     {{"color-list", "^color-items"}, {"color-list-object", "^list-view"}, {"color-readout", "^readout"},
                      {"enabled-checkbox", "^check-row.checkbox"}, {"color-fill", "^hue"}, {"grad", "^grad"},
                      {"spec", "^spec"}, {"grad-selector", "^grad-selector"}, {"spec-selector", "^spec-selector"},
                      {"edit-group-brightness", "^group-brightness"}, {"edit-group-enabled", "^group-enabled"},
                      {"edit-group-tone", "^group-tone"}}),
              "");
    ASSERT_NE(picker_, nullptr);
    CUIParam* param = palette_->getUIParam(palette_->getPaletteParamId());
    ASSERT_NE(param, nullptr);
    ASSERT_EQ(takeMessage(param->setLink(&link_)), "");
  }

  // The caller's attributes are applied after the shared defaults, so they win over a default of
  // the same name. The default brightness range of -25 to 25 is what gives an on/off colour its
  // end value.
  CDynamicColor* declare(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CObject* colour = nullptr;
    EXPECT_EQ(takeMessage(palette_->addChild(&colour, CString("ui:dynamic-color"), CString(name), false)), "");
    for (const auto& [attr, value] :
         {std::pair{"palette", "ui.palette"}, {"gradient-size", "1"}, {"contrast", "0.5"}, {"opacity", "1"},
          {"editable-brightness-min", "-25"}, {"editable-brightness-max", "25"}})
      EXPECT_EQ(takeMessage(colour->setAttrText(CString(attr), CString(value), false)), "");
    for (const auto& [attr, value] : attrs)
      EXPECT_EQ(takeMessage(colour->setAttrText(CString(attr), CString(value), false)), "");
    EXPECT_EQ(takeMessage(colour->init()), "");
    auto* typed = static_cast<CDynamicColor*>(colour);
    EXPECT_EQ(takeMessage(typed->updateColor()), "");
    typed->setLive(true);
    return typed;
  }

  // The event is raised by hand after the paragraph is set, as the picker takes the index from the
  // list view when the event runs.
  std::string select(i32 paragraph) {
    (void)listView_->getTextWrapper()->setSelectedParagraph(paragraph);
    return takeMessage(picker_->runEvent(CString("color-index-update"), nullptr));
  }
  std::string tick() { return takeMessage(picker_->runEvent(CString("update-timer"), nullptr)); }

  CDynamicPalette* palette_ = nullptr;
  CDynamicColor* knob_ = nullptr;
  CDynamicColor* lamp_ = nullptr;
  CTextView* listView_ = nullptr;
  CView* readout_ = nullptr;
  CView* checkbox_ = nullptr;
  CColorFill* fill_ = nullptr;
  CColorPicker* picker_ = nullptr;
  test::CTestParamLink link_;
};

TEST_F(CColorPickerTest, SelectingAnOnOffColourAndTheFirstTickWriteItsBrightness) {
  ASSERT_EQ(select(2), "");
  EXPECT_EQ(picker_->getSelectedColor(), lamp_);
  EXPECT_EQ(readout_->getAttrString("title").toStdString(), "ff0000");
  EXPECT_EQ(checkbox_->getAttrInt("is-active"), 1); // brightness 10 is on
  EXPECT_EQ(checkbox_->getOwner()->getAttrInt("checked"), 1);
  EXPECT_EQ(view("ui.root.group-brightness")->getAttrInt("is-hidden"), 1); // the checkbox stands in
  EXPECT_EQ(view("ui.root.group-enabled")->getAttrInt("is-hidden"), 0);
  EXPECT_EQ(view("ui.root.grad")->getAttrInt("opacity"), 0); // no tone to edit
  EXPECT_EQ(view("ui.root.grad-selector")->getAttrInt("is-hidden"), 1);

  // Taken after the selection, so that the difference is the tick's own sends.
  const i32 sends = link_.sends;
  ASSERT_EQ(tick(), "");
  // Lamp was declared with 10, which counts as on, so the tick moves it to the upper end of its
  // range.
  EXPECT_DOUBLE_EQ(lamp_->getAttrDouble("brightness"), 25.0);
  EXPECT_EQ(link_.sends, sends + 1);
  ASSERT_EQ(tick(), ""); // nothing pending: nothing written
  EXPECT_EQ(link_.sends, sends + 1);

  // A group title keeps the colour.
  ASSERT_EQ(select(0), "");
  // Paragraph 0 names no colour; the event succeeds and Lamp stays selected.
  EXPECT_EQ(picker_->getSelectedColor(), lamp_);
}

TEST_F(CColorPickerTest, ATypedToneIsWrittenAtOnceAndATicksEditsAreOneChange) {
  ASSERT_EQ(select(1), "");
  ASSERT_EQ(picker_->getSelectedColor(), knob_);
  // The selectors follow the colour's text: 336699 has hue 7/12, saturation 2/3, value 0.6.
  EXPECT_NEAR(picker_->getSaturation(), 2.0 / 3.0, 1e-12);
  // The largest byte is 0x99, and 153 / 255 = 0.6. The smallest is 0x33, so the saturation is (153
  // - 51) / 153 = 2/3.
  EXPECT_NEAR(picker_->getValue(), 0.6, 1e-12);
  // Without this tick the pending brightness would still be waiting and would mix with the edits
  // counted below.
  ASSERT_EQ(tick(), ""); // brightness and enabled were pending from the start
  const i32 sends = link_.sends;

  ASSERT_EQ(takeMessage(readout_->setAttrText(CString("title"), CString("00ff00"))), "");
  ASSERT_EQ(takeMessage(picker_->runEvent(CString("color-readout-changed"), nullptr)), "");
  EXPECT_EQ(knob_->getAttrString("tone").toStdString(), "00ff00");
  // No tick has run since the baseline, so this one send comes from the readout event itself.
  EXPECT_EQ(link_.sends, sends + 1);

  // A drag beyond the field stays on its edges; the tick writes the tone,
  // the contrast and the opacity as one change of the palette parameter.
  picker_->setHue(0.0); // red
  // The field is 256 on a side: -40 is held at 0, giving saturation 0, and 300 at 256, giving
  // value 1 - 256 / 256 = 0.
  picker_->placeToneField(-40.0, 300.0);
  EXPECT_EQ(picker_->getSaturation(), 0.0);
  EXPECT_EQ(picker_->getValue(), 0.0);
  picker_->placeToneField(128.0, 0.0); // half saturation, full value
  // The field was placed by direct call, so the test marks the tone as pending itself for the tick
  // to write.
  picker_->setPending(CColorPicker::kTone);
  ASSERT_EQ(takeMessage(picker_->runEvent(CString("contrast-update"), nullptr)), "");
  ASSERT_EQ(takeMessage(picker_->runEvent(CString("opacity-update"), nullptr)), "");
  ASSERT_EQ(tick(), "");
  // Red at half saturation and full value keeps 255 in red and gives green and blue 127.5, rounded
  // to 128, or 80 in hex.
  EXPECT_EQ(knob_->getAttrString("tone").toStdString(), "ff8080");
  EXPECT_EQ(readout_->getAttrString("title").toStdString(), "ff8080");
  EXPECT_DOUBLE_EQ(knob_->getAttrDouble("contrast"), 1.0); // no slider: 1 - 0
  // Knob started with opacity 1 and contrast 0.5, so both values really were rewritten.
  EXPECT_DOUBLE_EQ(knob_->getAttrDouble("opacity"), 0.0);
  // One send for the typed tone and one for the tick. Writing tone, contrast and opacity
  // separately would give more sends, and so more than one undo step.
  EXPECT_EQ(link_.sends, sends + 2);
  // The hue background shows the strip's hue.
  EXPECT_EQ(fill_->getFillColor().shade(255).red, 255);
}

} // namespace
} // namespace kel
