// A button in a real window on the X server, driven by another client
// (xdotool): hover, press, drag out and back, release, with the states its
// look follows and the commands run once each. With TREMBALORN_SHOT_FOLDER
// set, each step's window is written there as "button-<step>.ppm".
// Skipped when xdotool is missing.

#include "UI/Controls/CButton.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Windows/CWinNativeWindow.h"

#include "Platform/CX11UIPlatform.h"

#include "Support/CTextTestSupport.h"
#include "Support/CWindowTreeTestSupport.h"
#include "Support/CControlTestSupport.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"
#include "Support/CX11Pixels.h"
#include "Support/CShotFile.h"
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace kel::test {
namespace {

// Builds a real button in a 240 x 120 window, with three colours that tell its states apart. The
// views are stacked from the top: a spacer 40 high, then the button, which covers x 0 to 120 and y
// 40 to 80. Its centre is therefore at (60, 60), the point the test moves to and reads.
class CButtonX11Threads : public CWindowTreeTest {
protected:
  // The window's size.
  static constexpr i32 kW = 240;
  // Width and height are repeated as text in SetUp, so a change here has to be made there too.
  static constexpr i32 kH = 120;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    if (CCreatorRegistry::find(CString("ui:button-base")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kUIControlCreatorTable)), "");
    }
    resources_.declare(CObject::getSharedTreeRoot(), folder_);
    CObject* is = CObject::getSharedTreeRoot()->findObject(CString("is"));
    ASSERT_NE(is, nullptr);
    CObject* frame = testing_text::addChild(is, "imageset", "frame");
    ASSERT_EQ(testing_text::setText(frame, "file", writeFrameSet(folder_ + "/frame.is")), nullptr);
    ASSERT_EQ(testing_text::runStages(frame), nullptr);
    // The colours are made before the button and its states, which refer to them by name.
    for (const auto& [name, tone] : {std::pair{"BtnIdle", "3060c0"}, {"BtnHover", "40b060"}, {"BtnPushed", "d04030"}})
      colour(name, tone);
    window_ = window(ui(), "main", {{"width", "240"}, {"height", "120"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    CView* root = window_->getRootViewOfWindow();
    CView* spacer = nullptr;
    ASSERT_EQ(createList(spacer, root, "ui:view", "spacer", {{"placement", "top"}, {"width", "240"}, {"height", "40"}}),
              "");
    ASSERT_EQ(createList(button_, root, "ui:button-base", "button",
                         {{"placement", "top"}, {"width", "120"}, {"height", "40"}, {"has-borders", "true"},
                          {"has-center", "true"}, {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"},
                          {"color", "BtnIdle"}}),
              "");
    ASSERT_NE(button_, nullptr);
    // Each state overrides nothing but the colour, so a different pixel in the fill means a
    // different state.
    for (const auto& [state, tone] : {std::pair{"hover", "BtnHover"}, {"pushed", "BtnPushed"}}) {
      CObject* made = nullptr;
      ASSERT_EQ(createList(made, button_, "ui:view-state", state,
                           {{"state-name", state}, {"state-attrs", "color"}, {"color", tone}}),
                "");
    }
    // Press and release raise the same counter, so a full click ends at 2 and a command that runs
    // twice shows up as a wrong number.
    for (const char* event : {"mouse-press", "mouse-release"}) {
      CObject* command = nullptr;
      ASSERT_EQ(createList(command, button_, "ui:view-command", event,
                           {{"on-event", event}, {"run-event", "count"}, {"run-event-target", "ui.root.counter"}}),
                "");
    }
  }

  void colour(const char* name, const char* tone) {
    CObject* palette = tree_->findObject(CString("ui.palette"));
    CObject* made = nullptr;
    ASSERT_EQ(takeMessage(palette->addChild(&made, CString("ui:dynamic-color"), CString(name), false)), "");
    for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", tone},
                                      {"opacity", "1"}, {"contrast", "0.5"}, {"brightness", "0"}})
      ASSERT_EQ(takeMessage(made->setAttrText(CString(attr), CString(value), false)), "");
    // The attributes come first, then init, and updateColor last, so that the colour is worked out
    // from the final values.
    ASSERT_EQ(takeMessage(made->init()), "");
    ASSERT_EQ(takeMessage(static_cast<CDynamicColor*>(made)->updateColor()), "");
  }

  testing_text::CTextResources resources_;
  CWindowRenderer* window_ = nullptr;
  CButton* button_ = nullptr;
};

TEST_F(CButtonX11Threads, PointerOfAnotherClientPressesDragsAndReleases) {
  REQUIRE_DISPLAY();
  // The display has one pointer for all its clients, so the lock is held for the whole test.
  CX11ClipboardTestLock pointerLock;
  if (!haveXdotool())
    GTEST_SKIP() << "xdotool is needed";
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    // These objects use the display, and the enclosing block destroys them before XCloseDisplay is
    // called.
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow native(window_);
    ASSERT_TRUE(native.open(0, 0, 0, kW, kH));
    const unsigned long id = native.getNativeWindow()->getNativeId();
    // Events in, frames out, for a while.
    auto settle = [&](int rounds) {
      for (int step = 0; step < rounds; ++step) {
        XSync(display, False);
        platform.pump();
        shared_->updateTime();
        destroyError(window_->runEvent(CString("render-timer")));
        loop_.runOnce(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The last frame may have caused events of its own, and these are taken in before the caller
      // looks at the window.
      XSync(display, False);
      platform.pump();
    };
    auto shown = [&] { return test::readX11Pixels(display, id, 0, 0, kW, kH); };
    auto save = [&](const std::vector<u32>& pixels, const char* step) {
      const char* folder = test::shotFolder();
      // Pictures are optional: without a folder, or when the shot does not have the full number of
      // pixels, nothing is written.
      if (folder == nullptr || pixels.size() != static_cast<std::size_t>(kW * kH))
        return;
      const std::string path = std::string(folder) + "/button-" + step + ".ppm";
      test::writeShotFile(path, kW, kH, pixels, test::EShotRed::HighByte);
    };
    auto pointer = [&](const std::string& command) {
      // An assertion in a lambda ends the lambda only. A failed command is recorded and skips the
      // settling, and the test goes on.
      ASSERT_EQ(std::system(("xdotool " + command).c_str()), 0) << command;
      settle(40);
    };
    auto states = [&] {
      std::string out;
      for (const char* s : {"hover", "pushed"})
        if (button_->isStateActive(CString(s)))
          out += (out.empty() ? "" : " ") + std::string(s);
      return out;
    };
    // The centre of the button's fill, where the colours show.
    auto middle = [&](const std::vector<u32>& pixels) { return pixels[static_cast<std::size_t>(60 * kW + 60)]; };
    const std::string at = "mousemove --window " + std::to_string(id) + " ";

    settle(40);
    // The point (200, 100) lies outside the button, so the idle picture does not depend on where
    // the pointer was before.
    pointer(at + "200 100");
    const std::vector<u32> idle = shown();
    save(idle, "1-idle");
    EXPECT_EQ(states(), "");

    struct Step {
      const char* name;
      std::string command;
      const char* states;
      bool pushed;
      i32 count;
    };
    // The mouse button commands carry no position and act where the previous row left the pointer,
    // so the order matters. The count stays at 1 through the drag and becomes 2 on release.
    const Step steps[] = {
        {"2-hover", at + "60 60", "hover", false, 0},
        {"3-pressed", "mousedown 1", "hover pushed", true, 1},
        {"4-dragged-out", at + "200 100", "", true, 1},
        {"5-back", at + "60 60", "hover pushed", true, 1},
        {"6-released", "mouseup 1", "hover", false, 2},
    };
    std::vector<u32> looks[std::size(steps)];
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& s = steps[i];
      SCOPED_TRACE(s.name);
      pointer(s.command);
      EXPECT_EQ(states(), s.states);
      EXPECT_EQ(button_->isPushed(), s.pushed);
      EXPECT_EQ(counter_->count, s.count);
      looks[i] = shown();
      save(looks[i], s.name);
    }
    // The look follows the states: idle, hover and pushed differ; out of the
    // button while pushed it looks idle again.
    ASSERT_EQ(idle.size(), static_cast<std::size_t>(kW * kH));
    // middle() reads pixel 60 * 240 + 60 = 14460 of 28800. The looks are numbered from the first
    // step, so 0 is hover, 1 pressed, 2 dragged out, 3 back and 4 released.
    EXPECT_NE(middle(looks[0]), middle(idle));
    EXPECT_NE(middle(looks[1]), middle(looks[0]));
    EXPECT_EQ(middle(looks[2]), middle(idle));
    EXPECT_EQ(middle(looks[3]), middle(looks[1]));
    EXPECT_EQ(middle(looks[4]), middle(looks[0]));
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
