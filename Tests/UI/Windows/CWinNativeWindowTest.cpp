// Native windows and the window objects: native events reaching the tree's
// input-device state, keys going to the key-focus window (or nowhere), a
// close asked by the window manager negotiated, and on the X server the
// keyboard focus following the key-focus window, a popup following its
// window's position and the cursor device handed over when a window goes.

#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowSharedData.h"

#include "../../Platform/CX11ClipboardTestLock.h"
#include "CWindowTestSupport.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros would break its headers.
#include "../../Platform/CX11TestDisplay.h"

namespace kel::test {
namespace {

using testing::ElementsAre;
using Answer = CAnsweringView::Answer;
using Kind = CNativeEvent::Kind;

class CWinNativeWindowTest : public CEventTreeTest {
protected:
  void SetUp() override {
    registerWindowTestCreators();
    CEventTreeTest::SetUp();
    shared_ = static_cast<CWindowSharedData*>(add(ui_, "ui:window-shared-data", "window-shared-data"));
    add(shared_, "ui:window-closer", "window-closer");
    EXPECT_EQ(takeMessage(shared_->initChilds()), "");
    a_ = window("a");
    b_ = window("b");
  }
  // A root view ui.name that allows closing, with its window opened.
  CWindowRenderer* window(const char* name) {
    CObject* view = add(ui_, "test:answering-view", name);
    auto* made = static_cast<CWindowRenderer*>(add(view, "ui:window-renderer", "window-renderer"));
    EXPECT_EQ(takeMessage(made->init()), "");
    made->markOpen();
    return made;
  }
  void TearDown() override {
    CWindowRenderer::releaseKeyFocusWindow(CWindowRenderer::getKeyFocusWindow());
    CEventTreeTest::TearDown();
  }
  static CNativeEvent event(Kind kind, bool shift = false) {
    CNativeEvent made;
    made.kind = kind;
    made.pointer.x = 30.0;
    made.pointer.y = 40.0;
    made.pointer.isShift = shift;
    return made;
  }

  CWindowSharedData* shared_ = nullptr;
  CWindowRenderer* a_ = nullptr;
  CWindowRenderer* b_ = nullptr;
};

TEST_F(CWinNativeWindowTest, EventsReachTheTreeAndKeysTheKeyFocusWindow) {
  EXPECT_EQ(shared_->heldMouseButton, '?'); // no button held
  CWinNativeWindow na(a_);
  CWinNativeWindow nb(b_);
  EXPECT_EQ(CWinNativeWindow::findFor(b_), &nb);
  CNativeEvent press = event(Kind::mouseButton);
  press.pointer.isButtonL = true;
  press.pointer.isCtrl = true;
  na.deliver(press);
  CHIDInfo& state = shared_->getHIDInfo();
  EXPECT_TRUE(state.isButtonL);
  EXPECT_TRUE(state.isCtrl);
  EXPECT_DOUBLE_EQ(state.dragX, 30.0);

  // Without a key-focus window keys are left to the platform.
  EXPECT_EQ(na.findKeyTarget(), nullptr);
  na.deliver(event(Kind::keyPress, true));
  EXPECT_FALSE(state.isShift);
  // With another window holding it, they go there; with this one, they stay.
  CWindowRenderer::setKeyFocusWindow(b_);
  EXPECT_EQ(na.findKeyTarget(), &nb);
  EXPECT_EQ(nb.findKeyTarget(), &nb);
  na.deliver(event(Kind::keyPress, true));
  EXPECT_TRUE(state.isShift);

  // The window manager's close runs the negotiation; the window's view allows it.
  na.deliver(event(Kind::close));
  EXPECT_THAT(logged(), ElementsAre("a:asked"));
  EXPECT_FALSE(a_->isOpen());
}

TEST_F(CWinNativeWindowTest, OnTheServerTheFocusAndTheCursorFollowTheWindows) {
  REQUIRE_DISPLAY();
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CWinNativeWindow na(a_);
    CWinNativeWindow nb(b_);
    ASSERT_TRUE(na.open(display, 0, 0, 0, 200, 200));
    ASSERT_TRUE(nb.open(display, 0, 300, 0, 200, 200));
    XSync(display, False);
    CX11Window::pumpEvents(display);
    EXPECT_EQ(shared_->getCursorDevice(), na.getNativeWindow().getCursor());
    auto focus = [&] {
      XSync(display, False);
      Window window = None;
      int revert = 0;
      XGetInputFocus(display, &window, &revert);
      return window;
    };

    // The renderer takes the keyboard; its native window takes the X focus.
    EXPECT_EQ(takeMessage(a_->runEvent(CString("change-key-focus"))), "");
    na.deliver(event(Kind::mouseMove));
    EXPECT_EQ(focus(), na.getNativeWindow().getWindow());
    // Focus given to b during an event of a: b's native window follows.
    CWindowRenderer::setKeyFocusWindow(b_);
    na.deliver(event(Kind::mouseMove));
    EXPECT_EQ(focus(), nb.getNativeWindow().getWindow());

    // A popup follows its renderer's "x" and "y".
    EXPECT_EQ(takeMessage(b_->setAttrDouble(CString("x"), 320.0)), "");
    EXPECT_EQ(takeMessage(b_->setAttrDouble(CString("y"), 10.0)), "");
    nb.deliver(event(Kind::mouseMove));
    XSync(display, False);
    f64 x = 0.0;
    f64 y = 0.0;
    ASSERT_TRUE(nb.getNativeWindow().getScreenOrigin(x, y));
    EXPECT_EQ(x, 320.0);
    EXPECT_EQ(y, 10.0);

    // a closes: its native window goes, and b's cursor serves the tree.
    EXPECT_EQ(takeMessage(a_->runEvent(CString("perform-close-window"))), "");
    nb.deliver(event(Kind::mouseExit));
    EXPECT_FALSE(na.getNativeWindow().isCreated());
    EXPECT_EQ(shared_->getCursorDevice(), nb.getNativeWindow().getCursor());

    // A press on the server reaches the tree through the event pump.
    XEvent sent{};
    sent.type = ButtonPress;
    sent.xbutton.window = nb.getNativeWindow().getWindow();
    sent.xbutton.button = 3;
    sent.xbutton.x_root = 350;
    sent.xbutton.y_root = 20;
    XSendEvent(display, nb.getNativeWindow().getWindow(), False, 0, &sent);
    XSync(display, False);
    CX11Window::pumpEvents(display);
    EXPECT_TRUE(shared_->getHIDInfo().isButtonR);
    EXPECT_DOUBLE_EQ(shared_->getHIDInfo().x, 350.0);
    nb.close();
    EXPECT_EQ(shared_->getCursorDevice(), nullptr);
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
