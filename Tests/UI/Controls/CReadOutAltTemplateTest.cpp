// The single-line field with the on-screen keyboards of the user-interface
// document, loaded as the editor loads it: focus opens the keyboard named by
// "virtual-keyboard-tag", its keys type into the field, and focusing another
// field closes the first keyboard and opens the second.

#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CTextView.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CPaletteTestSupport.h"
#include "Support/CTextTestSupport.h"

namespace kel::test {
namespace {

// Each test loads the whole user-interface document, takes the main window from it and marks it
// open. Focus changes go through windowShared_, but they only request a keyboard; the popup
// appears during the layout pass that layout() runs, so a test has to call layout() after each
// focus change before it looks for one. A view's popup state holds the name of its keyboard
// window, and popupOf() goes from that name to the popup object.
class CReadOutAltTemplateTest : public CPaletteTreeTest {
protected:
  void SetUp() override {
    static const bool registered = [] {
      // Runs once per process, as the initializer of a static. Each table is probed by its first
      // tag, because another fixture may have registered it already.
      for (const CCreatorEntry* table :
           {kUIViewCreatorTable, kTextViewCreatorTable, kDynListCreatorTable, kUIControlCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
        }
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CPaletteTreeTest::SetUp());
    // Comes before loadUI(), so the resources are declared by the time the document is loaded.
    resources_.declare(shared_, folder_);
    ui_ = loadUI();
    ASSERT_NE(ui_, nullptr);
    windowShared_ = dynamic_cast<CWindowSharedData*>(ui_->findObject(CString("ui.window-shared-data")));
    main_ = dynamic_cast<CView*>(ui_->findObject(CString("ui.main-window")));
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(windowShared_, nullptr);
    window_ = main_->getWindow();
    ASSERT_NE(window_, nullptr);
    window_->markOpen();
  }
  void TearDown() override {
    ui_ = nullptr;
    // The trees go first, then the loop runs until idle, so that work still queued is done before
    // the base fixture is torn down.
    releaseTrees();
    loop_.runUntilIdle();
    CPaletteTreeTest::TearDown();
  }
  CReadOutAlt* field(const char* name) {
    CAttrMap map;
    for (const auto& [attr, text] : {std::pair{"placement", "top"}, {"width", "200"}, {"height", "20"},
                                     {"font-name", "shared::font.synthetic"}, {"is-focusable", "true"},
                                     {"is-virtual-keyboard-allowed", "true"},
                                     {"virtual-keyboard-tag", "ui:virtual-keyboard-digital"}})
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CReadOutAlt* made = nullptr;
    EXPECT_EQ(takeMessage(main_->createChild(made, CString("ui:readout-alt"), CString(name), false, &map, nullptr)),
              "");
    return made;
  }
  std::string layout() {
    windowShared_->updateTime();
    return takeMessage(window_->flushLayout());
  }
  // Looks the name up relative to the view and returns the window's owner. The result is null both
  // when no popup is named and when the named window is no longer there.
  CObject* popupOf(CView* v) {
    const CString& name = v->getPopupState().localPopupName;
    CObject* window = name.isEmpty() ? nullptr : v->findObject(name);
    return window != nullptr ? window->getOwner() : nullptr;
  }

  testing_text::CTextResources resources_;
  CObject* ui_ = nullptr;
  CView* main_ = nullptr;
  CWindowRenderer* window_ = nullptr;
  CWindowSharedData* windowShared_ = nullptr;
};

TEST_F(CReadOutAltTemplateTest, FocusOpensTheKeyboardAndAnotherFieldTakesItsPlace) {
  // Turned on before the first focus change, in addition to the permission each field carries in
  // its own attributes.
  ASSERT_EQ(takeMessage(ui_->findObject(CString("ui.global-settings"))
                            ->setAttrText(CString("show-virtual-keyboard"), CString("true"))),
            "");
  CReadOutAlt* a = field("a");
  CReadOutAlt* b = field("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(layout(), "");

  ASSERT_EQ(takeMessage(windowShared_->setKeyFocusView(a, true)), "");
  EXPECT_TRUE(a->isVirtualKeyboardPending());
  ASSERT_EQ(layout(), ""); // opens at the area update after the layout
  EXPECT_FALSE(a->isVirtualKeyboardPending());
  CObject* keyboard = popupOf(a);
  ASSERT_NE(keyboard, nullptr);
  // A copy, so the name can still be looked up and compared after the first keyboard has closed.
  const CString first = a->getPopupState().localPopupName;
  EXPECT_EQ(window_->getAttrString("last-virtual-keyboard"), first);
  // Each key adds its character at the end, with no check that the text is a number: 1, dot, 5,
  // minus gives "1.5-".
  for (const char* key : {"digits.k1", "digits.kdot", "digits.k5", "digits.kminus"}) {
    CObject* button = keyboard->findObject(CString((std::string(".main.") + key).c_str()));
    ASSERT_NE(button, nullptr) << key;
    CAttrMap data;
    ASSERT_EQ(takeMessage(button->runEvent(CString("mouse-release"), &data)), "") << key;
  }
  EXPECT_EQ(a->getText().toStdString(), "1.5-");
  auto* open = dynamic_cast<CWindowRenderer*>(a->findObject(first));
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isOpen());

  ASSERT_EQ(takeMessage(windowShared_->setKeyFocusView(b, true)), "");
  ASSERT_EQ(layout(), "");
  // Lets queued work finish before the first keyboard is checked. Its window may then be gone or
  // still exist in a closed state, and the test accepts both.
  loop_.runUntilIdle();
  auto* closed = dynamic_cast<CWindowRenderer*>(a->findObject(first));
  EXPECT_TRUE(closed == nullptr || !closed->isOpen()); // the first keyboard is closed
  ASSERT_NE(popupOf(b), nullptr);
  EXPECT_EQ(window_->getAttrString("last-virtual-keyboard"), b->getPopupState().localPopupName);
  // The names must differ; otherwise the check before this one could pass with the first keyboard
  // still recorded.
  EXPECT_FALSE(first == b->getPopupState().localPopupName);
  // Takes the focus away from the field before TearDown releases the trees.
  ASSERT_EQ(takeMessage(windowShared_->setKeyFocusView(nullptr, false)), "");
}

} // namespace
} // namespace kel::test
