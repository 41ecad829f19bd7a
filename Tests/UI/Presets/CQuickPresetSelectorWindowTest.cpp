// The quick preset selector drawn in a real X window: the button with its
// title (a caption bound to the selector's "title"), and beside it a list
// whose source is the selector, as its popup shows it: the ready-made
// presets, the separator rule and the user's presets. With
// TREMBALORN_SHOT_FOLDER set the window is written there as
// "quick-preset-selector.ppm".

#include "UI/Controls/CCaption.h"
#include "UI/Drawing/CSectorPainter.h"
#include "UI/Presets/CPresetBankStore.h"
#include "UI/Presets/CQuickPresetSelector.h"
#include "UI/Presets/CUIPresetsCreatorTable.h"
#include "UI/Text/CTextView.h"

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

constexpr i32 kSelectorWindowWidth = 360;
constexpr i32 kSelectorWindowHeight = 200;

class CQuickPresetSelectorWindowTest : public test::CControlTest {
protected:
  void SetUp() override {
    static const bool registered = [] {
      for (const CCreatorEntry* table : {kUIPresetsCreatorTable, kTextViewCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr)
          destroyError(CApplication::registerCreatorTable(table));
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CControlTest::SetUp());
  }
  static void store(const char* item, std::initializer_list<const char*> names) {
    CAudioPresetBankList banks;
    CAudioPresetBank* bank = banks.addNew();
    bank->setName(CString("Bank"));
    for (const char* name : names) {
      CAudioPreset preset;
      preset.setName(CString(name));
      bank->addPresetCopy(preset);
    }
    ASSERT_EQ(CPresetBankStore::save(CAppData::getLocal(), CString(item), banks, nullptr), nullptr);
  }
  u32 at(i32 x, i32 y) const { return root_->getSectorMap()->windowBitmap().pixel(x, y) & 0xFFFFFFu; }
  // Pixels of the row band y0..y1 (exclusive) across x0..x1 that differ from the background.
  i32 marked(i32 x0, i32 y0, i32 x1, i32 y1, u32 background) const {
    i32 n = 0;
    for (i32 y = y0; y < y1; ++y)
      for (i32 x = x0; x < x1; ++x)
        n += at(x, y) != background ? 1 : 0;
    return n;
  }
};

TEST_F(CQuickPresetSelectorWindowTest, ButtonTitleAndPopupItemsShowInAWindow) {
  REQUIRE_X_DISPLAY();
  store("quick-presets", {"QUIK:Bright", "QUIK:Dark", "QUIK:Warm"});
  store("quick-presets-user", {"QUIK:Mine", "QUIK:Yours"});
  // Laid out as the popup opens under the button: the button on top, the list below it.
  ASSERT_EQ(takeMessage(root_->setAttrText(CString("width"), CString("360"))), "");
  ASSERT_EQ(takeMessage(root_->setAttrText(CString("height"), CString("200"))), "");
  CColorFill* back = nullptr;
  ASSERT_EQ(create(back, root_, "ui:color-fill", "back",
                   {{"placement", "overlay"}, {"width", "100%"}, {"height", "100%"}}),
            "");
  back->getFillColor().setRGB(0x28, 0x2c, 0x34);

  // Without a title parameter the button shows its forced title.
  CQuickPresetSelector* selector = nullptr;
  ASSERT_EQ(create(selector, root_, "ui:quick-preset-selector", "quick",
                   {{"has-borders", "true"}, {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"},
                    {"z-index", "1"}, {"placement", "top"}, {"width", "140"}, {"height", "28"}, {"outer-border", "T12"},
                    {"store-name", "quick-presets"}, {"store-name-user", "quick-presets-user"},
                    {"forced-title", "Warm"}}),
            "");
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->getAttrString("title"), CString("Warm"));
  CCaption* title = nullptr;
  ASSERT_EQ(create(title, selector, "ui:caption", "title",
                   {{"font-name", "shared::font.base"}, {"title", "{*/ui.root.quick title}"}, {"z-index", "2"},
                    {"placement", "overlay"}, {"width", "100%"}, {"height", "100%"}, {"text-alignment", "center"},
                    {"text-alignment-v", "center"}}),
            "");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->getAttrString("title"), CString("Warm"));

  // The list whose source is the selector, as its popup shows it.
  ASSERT_NE(declareColour("ListText", "e8e0d0", "1"), nullptr);
  CTextView* list = nullptr;
  ASSERT_EQ(create(list, root_, "ui:textview", "items",
                   {{"font-name", "shared::font.base"}, {"text-source", "ui.root.quick"}, {"text-color", "ListText"},
                    {"dynamic-list-parent-id", "-1"}, {"is-read-only", "true"},
                    {"value-list-manual-tag", "ui:value-list-manual"}, {"z-index", "1"}, {"placement", "top"},
                    {"width", "140"}, {"height", "120"}}),
            "");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(takeMessage(root_->performLayout()), "");

  root_->getSectorMap()->setGeometry(root_, kSelectorWindowWidth, kSelectorWindowHeight, 1.0);
  CX11TestWindow window(kSelectorWindowWidth, kSelectorWindowHeight);
  ASSERT_NE(window.display(), nullptr);
  CUIPlatformPresenter* presenter = window.presenter();
  ASSERT_NE(presenter, nullptr);
  CSectorPainterOf<CView> painter(*root_->getSectorMap());
  ASSERT_EQ(painter.paint(presenter, 0), nullptr);
  window.expectShows(root_->getSectorMap()->windowBitmap());

  const u32 background = at(2, 2);
  // The framed button with its title, and the list's five names and rule.
  const auto inside = [&](CView* v) {
    const f64* r = v->getArea()->totalArea();
    return marked(static_cast<i32>(r[0]), static_cast<i32>(r[1]), static_cast<i32>(r[0] + r[2]),
                  static_cast<i32>(r[1] + r[3]), background);
  };
  EXPECT_GT(inside(selector), 100);
  EXPECT_GT(inside(list), 300);

  if (const char* folder = test::shotFolder()) {
    const std::vector<u32> shown = window.read(kSelectorWindowWidth, kSelectorWindowHeight);
    const std::string file = std::string(folder) + "/quick-preset-selector.ppm";
    test::writeShotFile(file, kSelectorWindowWidth, kSelectorWindowHeight, shown, test::EShotRed::LowByte);
  }
}

} // namespace
} // namespace kel
