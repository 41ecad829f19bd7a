// The confirmation window's root, made under its tag: it takes the
// key focus from a view of the window below, and Escape, whichever window
// the key arrives at, asks its own window to close while other keys leave it
// open and reach no view below; the window of the view that opened it closes
// it as it closes itself.

#include "UI/Windows/CWinConfirmation.h"

#include "Support/CWindowTreeTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// A window that counts the requests to close it.
class CCloseCountingWindow : public CWindowRenderer {
public:
  CError* onCloseWindow() override {
    ++closes;
    return nullptr;
  }
  i32 closes = 0;
};

const CCreatorEntry kCloseCountingTable[] = {
    {"test:close-counting-window", &createObjectOf<CCloseCountingWindow>, &CWindowRenderer::registerClassInfo},
    {"", nullptr, nullptr},
};

class CWinConfirmationTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    if (CCreatorRegistry::find(CString(kCloseCountingTable[0].tag)) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kCloseCountingTable)), "");
    }
    // The window below, one of its views holding the key focus.
    below_ = window(ui(), "below", {{"width", "200"}, {"height", "100"}});
    ASSERT_NE(below_, nullptr);
    list_ = noting(below_->getOwner(), "list", {{"is-focusable", "true"}, {"width", "100"}, {"height", "50"}});
    ASSERT_NE(list_, nullptr);
    ASSERT_EQ(takeMessage(shared_->setKeyFocusView(list_, false)), "");
    ASSERT_EQ(shared_->getKeyFocusView(), list_);
    // The confirmation's root is made before its window here, so it takes
    // the focus and hears the window only when asked, as it does in
    // initChilds once the document has made its window.
    ASSERT_EQ(createList(root_, ui(), "ui:win-confirmation", "confirmation",
                         {{"is-root-view", "true"}, {"width", "120"}, {"height", "60"}, {"opener", "ui.below.list"}}),
              "");
    ASSERT_NE(root_, nullptr);
    EXPECT_EQ(shared_->getKeyFocusView(), list_) << "focus taken without a window";
    CObject* made = nullptr;
    ASSERT_EQ(takeMessage(root_->addChild(&made, CString("test:close-counting-window"), CString("window-renderer"),
                                          false)),
              "");
    window_ = dynamic_cast<CCloseCountingWindow*>(made);
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(takeMessage(window_->init()), "");
    ASSERT_EQ(takeMessage(window_->initAttrs()), "");
    ASSERT_EQ(takeMessage(makeTimerChild(*window_, "ui:interval-timer", "cursor-timer", {{"interval", "0.3"}})), "");
    ASSERT_EQ(takeMessage(makeTimerChild(*window_, "ui:interval-timer", "update-actual-pos-timer",
                                         {{"interval", "0.3"}})),
              "");
    ASSERT_EQ(takeMessage(makeTimerChild(*window_, "ui:update-timer", "render-timer",
                                         {{"interval", ""}, {"fps", "{*/^ fps}"}, {"order-asc", "1000"}})),
              "");
    ASSERT_EQ(takeMessage(window_->initChilds()), "");
    EXPECT_EQ(shared_->getKeyFocusView(), list_);
    takeNotes();
    ASSERT_EQ(takeMessage(root_->attachToWindow()), "");
  }
  std::string press(CWindowRenderer* at, i32 code) {
    CAttrMap data;
    data.findOrInsert(CString("keycode"))->value.setInt(code);
    return takeMessage(at->runEvent(CString("key-press"), &data));
  }

  CWindowRenderer* below_ = nullptr;
  CNotingView* list_ = nullptr;
  CWinConfirmation* root_ = nullptr;
  CCloseCountingWindow* window_ = nullptr;
};

TEST_F(CWinConfirmationTest, EscapeClosesTheWindowAndOtherKeysReachNothing) {
  ASSERT_NE(CCreatorRegistry::find(CString("ui:win-confirmation")), nullptr);
  EXPECT_EQ(shared_->getKeyFocusView(), root_);
  EXPECT_EQ(takeNotes(), std::vector<std::string>{"list:blur"});
  // Enter, a letter, Tab: the window stays, the list below hears nothing.
  for (const i32 code : {0xE006, static_cast<i32>('q'), 0xE005}) {
    ASSERT_EQ(press(window_, code), "");
    ASSERT_EQ(press(below_, code), "");
  }
  EXPECT_EQ(window_->closes, 0);
  EXPECT_TRUE(takeNotes().empty());
  // Escape at its own window and at the window below alike.
  ASSERT_EQ(press(window_, 0xE001), "");
  EXPECT_EQ(window_->closes, 1);
  ASSERT_EQ(press(below_, 0xE001), "");
  EXPECT_EQ(window_->closes, 2);
  EXPECT_TRUE(takeNotes().empty());
}

TEST_F(CWinConfirmationTest, ClosingTheOpenersWindowClosesTheWindowOnce) {
  below_->markOpen(); // as the opener marks the windows it has made
  window_->markOpen();
  // Its own frames leave it open: nothing polls the opener.
  CAttrMap paint;
  ASSERT_EQ(takeMessage(window_->runEvent(CString("paint"), &paint)), ""); // the first paint renders a frame
  ASSERT_EQ(takeMessage(window_->runEvent(CString("render-timer"))), "");
  EXPECT_EQ(window_->closes, 0);
  EXPECT_TRUE(root_->getAttrBool("is-closed-with-opener"));
  ASSERT_EQ(takeMessage(below_->runEvent(CString("perform-close-window"))), "");
  ASSERT_FALSE(below_->isOpen());
  EXPECT_EQ(window_->closes, 1);
  ASSERT_EQ(takeMessage(window_->runEvent(CString("render-timer"))), "");
  EXPECT_EQ(window_->closes, 1);
}

} // namespace
} // namespace kel::test
