// Native windows and the window objects: native events reaching the tree's
// input-device state, keys going to the key-focus window (or nowhere), a
// close asked by the window manager negotiated; through the recording
// platform the native windows made, moved, focused and destroyed as their
// renderers say and the cursor device handed over when a window goes; and
// the same on the X server through the X11 platform.

#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Platform/CX11UIPlatform.h"

#include "Support/CX11ClipboardTestLock.h"
#include "Support/CRecordingUIPlatform.h"
#include "Support/CWindowTreeTestSupport.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11TestDisplay.h"

namespace kel::test {
namespace {

using testing::ElementsAre;
using Answer = CloseAnswer;
using Kind = CNativeEvent::Kind;

class CWinNativeWindowTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(addWindowCloser());
    // Root views ui.a and ui.b that allow closing, with their windows opened.
    a_ = answeringWindow(ui(), "a", Answer::confirm);
    b_ = answeringWindow(ui(), "b", Answer::confirm);
    ASSERT_TRUE(a_ != nullptr && b_ != nullptr);
  }
  static CNativeEvent event(Kind kind, bool shift = false) {
    CNativeEvent made;
    made.kind = kind;
    if (kind == Kind::keyPress || kind == Kind::keyRelease) {
      made.keySym = 'A';
      made.text[0] = 'A';
      made.keyCode = 'A';
    }
    made.pointer.x = 30.0;
    made.pointer.y = 40.0;
    made.pointer.isShift = shift;
    return made;
  }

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
  // A dead key (no text yet) and a modifier alone send nothing.
  state.isShift = false;
  for (std::uint32_t keySym : {0xFE51u /* dead acute */, 0xFFE1u /* Shift */}) {
    CNativeEvent key = event(Kind::keyPress, true);
    key.keySym = keySym;
    key.text[0] = 0;
    key.keyCode = 0; // as the platform translates these
    na.deliver(key);
    EXPECT_FALSE(state.isShift) << std::hex << keySym;
  }

  // The window manager's close runs the negotiation; the window's view allows it.
  na.deliver(event(Kind::close));
  EXPECT_THAT(logged(), ElementsAre("a:asked"));
  EXPECT_FALSE(a_->isOpen());
}

TEST_F(CWinNativeWindowTest, NativeWindowsAreMadeMovedFocusedAndDestroyedAsTheirRenderersSay) {
  CWinNativeWindow na(a_);
  CWinNativeWindow nb(b_);
  EXPECT_FALSE(na.open(0, 40, 50, 200, 100)); // no platform installed
  CRecordingUIPlatform platform;
  platform.refuseWindows = true;
  EXPECT_FALSE(na.open(0, 40, 50, 200, 100));
  EXPECT_EQ(na.getNativeWindow(), nullptr);
  platform.refuseWindows = false;

  // a is a popup at (40, 50), b is embedded in the host's window 77.
  ASSERT_TRUE(na.open(0, 40, 50, 200, 100));
  ASSERT_TRUE(nb.open(77, 0, 0, 300, 200));
  EXPECT_FALSE(na.open(0, 0, 0, 10, 10)); // open already
  EXPECT_DOUBLE_EQ(a_->getAttrDouble("actual-x"), 40.0);
  EXPECT_DOUBLE_EQ(a_->getAttrDouble("actual-y"), 50.0);
  // The first window's cursor serves the tree.
  EXPECT_EQ(shared_->getCursorDevice(), na.getNativeWindow()->getCursor());

  // b is given the keyboard during an event of a: b's native window takes it.
  CWindowRenderer::setKeyFocusWindow(b_);
  platform.deliver(1, event(Kind::mouseMove));
  // Both renderers move; only the popup follows.
  for (CWindowRenderer* renderer : {a_, b_}) {
    EXPECT_EQ(takeMessage(renderer->setAttrDouble(CString("x"), 320.4)), "");
    EXPECT_EQ(takeMessage(renderer->setAttrDouble(CString("y"), 10.0)), "");
  }
  platform.deliver(2, event(Kind::mouseExit));
  platform.deliver(2, event(Kind::mouseExit)); // no change, no move

  // The tree hides and moves the cursor through the first window's.
  shared_->showCursor(false);
  shared_->moveMouseCursor(5.0, 6.0);

  // a closes: the popup is hidden at once and the hidden cursor shown; its
  // native window goes at the next event, b's cursor takes over.
  EXPECT_EQ(takeMessage(a_->runEvent(CString("perform-close-window"))), "");
  platform.deliver(2, event(Kind::mouseExit));
  EXPECT_EQ(na.getNativeWindow(), nullptr);
  EXPECT_EQ(platform.window(1), nullptr);
  EXPECT_EQ(shared_->getCursorDevice(), nb.getNativeWindow()->getCursor());
  nb.close();
  EXPECT_EQ(shared_->getCursorDevice(), nullptr);
  EXPECT_THAT(platform.calls,
              ElementsAre("1 create parent 0 at 40,50 size 200x100", "2 create parent 77 at 0,0 size 300x200",
                          "2 take-keyboard", "1 move 320,10", "1 cursor hidden", "1 warp 5,6", "1 hide",
                          "1 cursor shown", "1 destroy", "2 destroy"));
}

TEST_F(CWinNativeWindowTest, OnTheServerTheFocusAndTheCursorFollowTheWindows) {
  REQUIRE_DISPLAY();
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow na(a_);
    CWinNativeWindow nb(b_);
    ASSERT_TRUE(na.open(0, 0, 0, 200, 200));
    ASSERT_TRUE(nb.open(0, 300, 0, 200, 200));
    XSync(display, False);
    platform.pump();
    EXPECT_EQ(shared_->getCursorDevice(), na.getNativeWindow()->getCursor());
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
    EXPECT_EQ(focus(), na.getNativeWindow()->getNativeId());
    // Focus given to b during an event of a: b's native window follows.
    CWindowRenderer::setKeyFocusWindow(b_);
    na.deliver(event(Kind::mouseMove));
    EXPECT_EQ(focus(), nb.getNativeWindow()->getNativeId());

    // A popup follows its renderer's "x" and "y".
    EXPECT_EQ(takeMessage(b_->setAttrDouble(CString("x"), 320.0)), "");
    EXPECT_EQ(takeMessage(b_->setAttrDouble(CString("y"), 10.0)), "");
    nb.deliver(event(Kind::mouseMove));
    XSync(display, False);
    f64 x = 0.0;
    f64 y = 0.0;
    ASSERT_TRUE(nb.getNativeWindow()->getScreenOrigin(x, y));
    EXPECT_EQ(x, 320.0);
    EXPECT_EQ(y, 10.0);

    // a closes: its native window goes, and b's cursor serves the tree.
    EXPECT_EQ(takeMessage(a_->runEvent(CString("perform-close-window"))), "");
    nb.deliver(event(Kind::mouseExit));
    EXPECT_EQ(na.getNativeWindow(), nullptr);
    EXPECT_EQ(shared_->getCursorDevice(), nb.getNativeWindow()->getCursor());

    // A press on the server reaches the tree through the platform's pump.
    const Window id = static_cast<Window>(nb.getNativeWindow()->getNativeId());
    XEvent sent{};
    sent.type = ButtonPress;
    sent.xbutton.window = id;
    sent.xbutton.button = 3;
    sent.xbutton.x_root = 350;
    sent.xbutton.y_root = 20;
    XSendEvent(display, id, False, 0, &sent);
    XSync(display, False);
    platform.pump();
    EXPECT_TRUE(shared_->getHIDInfo().isButtonR);
    EXPECT_DOUBLE_EQ(shared_->getHIDInfo().x, 350.0);
    nb.close();
    EXPECT_EQ(shared_->getCursorDevice(), nullptr);
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
