// A window's mouse buttons and keys over real views: which view gets the
// press, the release and the cancel, and which key code reaches the view
// with the keyboard focus.

#include "Support/CWindowTreeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/CX11UIPlatform.h"
#include "UI/Windows/CWinNativeWindow.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"

#include <chrono>
#include <sstream>
#include <thread>

#include <string>
#include <vector>

namespace kel::test {
namespace {

// A 400 x 200 window: A (with its child C at the top of it), B and the
// intercepting I side by side, 100 x 100 each, centred vertically
// (y 50 to 150); C is 50 x 50 at x 25 to 75.
class CWindowInputTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    window_ = window(ui(), "main", {{"width", "400"}, {"height", "200"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    CView* root = window_->getRootViewOfWindow();
    const std::initializer_list<std::pair<const char*, const char*>> cell = {
        {"placement", "left"}, {"width", "100"}, {"height", "100"}, {"is-focusable", "true"}};
    a_ = noting(root, "a", cell);
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(noting(a_, "c", {{"placement", "top"}, {"width", "50"}, {"height", "50"}}), nullptr);
    ASSERT_NE(noting(root, "b", cell), nullptr);
    ASSERT_NE(noting(root, "i", {{"placement", "left"}, {"width", "100"}, {"height", "100"}, {"is-intercepting", "true"}}),
              nullptr);
    ASSERT_EQ(takeMessage(window_->flushLayout()), "");
    takeNotes();
  }
  // A button event at (x, y) of the window.
  std::string button(char which, bool down, f64 x, f64 y) {
    CAttrMap data;
    data.findOrInsert(CString("button"))->value.setInt(which);
    data.findOrInsert(CString("is-button-down"))->value.setInt(down ? 1 : 0);
    data.findOrInsert(CString("x"))->value.setDouble(x);
    data.findOrInsert(CString("y"))->value.setDouble(y);
    return takeMessage(window_->runEvent(CString("mouse-button"), &data));
  }
  // The notes of button events only (the hover's are another test's).
  static std::vector<std::string> buttonNotes() {
    std::vector<std::string> kept;
    for (const std::string& note : takeNotes())
      if (note.find(":mouse-press") != std::string::npos || note.find(":mouse-release") != std::string::npos ||
          note.find(":mouse-cancel") != std::string::npos || note.find(":key-press") != std::string::npos ||
          note.find(":key-release") != std::string::npos ||
          note.find(":mouse-move") != std::string::npos || note.find(":mouse-wheel") != std::string::npos ||
          note.find(":drop-files") != std::string::npos)
        kept.push_back(note);
    return kept;
  }

  CWindowRenderer* window_ = nullptr;
  CNotingView* a_ = nullptr;
};

TEST_F(CWindowInputTest, PressesAndReleasesReachTheViewsAsTheRoutingRulesSay) {
  struct Step {
    char button;
    bool down;
    f64 x;
    f64 y;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> notes;
  };
  const Step pressA{'L', true, 10, 120};
  const Case cases[] = {
      // The release elsewhere cancels the press; B gets nothing.
      {"elsewhere", {pressA, {'L', false, 150, 100}}, {"a:mouse-press", "a:mouse-cancel"}},
      // Over a child of the pressed view: cancel, then the release all the same.
      {"child", {pressA, {'L', false, 50, 75}}, {"a:mouse-press", "a:mouse-cancel", "a:mouse-release"}},
      // An intercepting view keeps the mouse to its release.
      {"capture", {{'L', true, 250, 100}, {'L', false, 150, 100}}, {"i:mouse-press", "i:mouse-release"}},
      // One button at a time.
      {"two buttons", {pressA, {'R', true, 150, 100}, {'R', false, 150, 100}, {'L', false, 10, 120}},
       {"a:mouse-press", "a:mouse-release"}},
      {"right", {{'R', true, 150, 100}, {'R', false, 150, 100}}, {"b:mouse-press-r", "b:mouse-release-r"}},
      // A release with no press held reaches nobody.
      {"stray release", {{'L', false, 150, 100}}, {}},
  };
  for (const Case& c : cases) {
    for (const Step& s : c.steps)
      ASSERT_EQ(button(s.button, s.down, s.x, s.y), "") << c.name;
    EXPECT_EQ(buttonNotes(), c.notes) << c.name;
    EXPECT_EQ(shared_->heldMouseButton, '?') << c.name;
    EXPECT_EQ(shared_->getCaptureView(), nullptr) << c.name;
  }
}

TEST_F(CWindowInputTest, MovesAndWheelStepsGoToTheViewUnderTheMouseOrTheCapturingOne) {
  auto move = [&](f64 x, f64 y, i32 delta) {
    CAttrMap data;
    data.findOrInsert(CString("x"))->value.setDouble(x);
    data.findOrInsert(CString("y"))->value.setDouble(y);
    if (delta != 0)
      data.findOrInsert(CString("delta"))->value.setInt(delta);
    return takeMessage(window_->runEvent(CString(delta != 0 ? "mouse-wheel" : "mouse-move"), &data));
  };
  struct Step {
    f64 x;
    f64 y;
    i32 delta;
    std::vector<std::string> notes;
    const char* hovered; // innermost hovered view, "" for none
  };
  const Step steps[] = {
      {10, 120, 0, {"a:mouse-move"}, "ui.main.a"},
      {150, 100, -3, {"b:mouse-wheel -1"}, "ui.main.b"}, // a wheel step is no move
      {50, 75, 2, {"c:mouse-wheel 1"}, "ui.main.a.c"},
      {380, 190, 0, {}, "ui.main"}, // the plain root view notes nothing
  };
  for (const Step& s : steps) {
    ASSERT_EQ(move(s.x, s.y, s.delta), "");
    EXPECT_EQ(buttonNotes(), s.notes) << s.x;
    ASSERT_GT(shared_->getHoverChain().count(), 0);
    EXPECT_EQ(str(shared_->getHoverChain()[0]), s.hovered) << s.x;
  }
  // Leaving the window ends the hover.
  ASSERT_EQ(takeMessage(window_->runEvent(CString("mouse-exit"))), "");
  EXPECT_EQ(shared_->getHoverChain().count(), 0);

  // While I holds the mouse, moves over B go to I and the hover stays as
  // it was (none since the mouse left).
  ASSERT_EQ(button('L', true, 250, 100), "");
  takeNotes();
  ASSERT_EQ(move(150, 100, 0), "");
  EXPECT_THAT(buttonNotes(), testing::ElementsAre("i:mouse-move"));
  EXPECT_EQ(shared_->getHoverChain().count(), 0);
  ASSERT_EQ(button('L', false, 150, 100), "");
  EXPECT_THAT(buttonNotes(), testing::ElementsAre("i:mouse-release"));
}

// A wheel step over a view that lets the pointer through (a button's
// label) goes to the view under it, as a click does; the hover stays on
// the view under the mouse.
TEST_F(CWindowInputTest, WheelStepsPassThroughViewsThatLetThePointerThrough) {
  CView* b = dynamic_cast<CView*>(tree_->findObject(CString("ui.main.b")));
  ASSERT_NE(b, nullptr);
  ASSERT_NE(noting(b, "label", {{"placement", "top"}, {"width", "100%"}, {"height", "50"}, {"is-click-through", "true"}}),
            nullptr);
  ASSERT_EQ(takeMessage(window_->flushLayout()), "");
  takeNotes();
  for (const i32 delta : {1, -1}) {
    CAttrMap data;
    data.findOrInsert(CString("x"))->value.setDouble(150);
    data.findOrInsert(CString("y"))->value.setDouble(75);
    data.findOrInsert(CString("delta"))->value.setInt(delta);
    ASSERT_EQ(takeMessage(window_->runEvent(CString("mouse-wheel"), &data)), "");
    EXPECT_THAT(buttonNotes(), testing::ElementsAre("b:mouse-wheel " + std::to_string(delta)));
    ASSERT_GT(shared_->getHoverChain().count(), 0);
    EXPECT_EQ(str(shared_->getHoverChain()[0]), "ui.main.b.label");
  }
}

TEST_F(CWindowInputTest, DroppedFilesGoToTheNearestAcceptingViewAndAPopupNotesItsDeactivation) {
  auto drop = [&](f64 x, f64 y) {
    CAttrMap data;
    data.findOrInsert(CString("x"))->value.setDouble(x);
    data.findOrInsert(CString("y"))->value.setDouble(y);
    data.findOrInsert(CString("count"))->value.setInt(2);
    data.findOrInsert(CString("0"))->value.setText(CString("/tmp/a.wav"));
    data.findOrInsert(CString("1"))->value.setText(CString("/tmp/b.wav"));
    return takeMessage(window_->runEvent(CString("drop-files"), &data));
  };
  auto accept = [&](const char* path) {
    return takeMessage(tree_->findObject(CString(path))->setAttrText(CString("is-drop-files-enabled"), CString("true")));
  };
  ASSERT_EQ(accept("ui.main.b"), "");
  struct Step {
    const char* accepting; // made accepting first, or null
    f64 x;
    f64 y;
    std::vector<std::string> notes;
  };
  const Step steps[] = {
      {nullptr, 50, 75, {}},                      // over C: neither C nor A nor the root accepts
      {nullptr, 150, 100, {"b:drop-files 2"}},
      {"ui.main.a", 50, 75, {"a:drop-files 2"}},    // C's parent accepts
  };
  for (const Step& s : steps) {
    if (s.accepting != nullptr) {
      ASSERT_EQ(accept(s.accepting), "");
    }
    ASSERT_EQ(drop(s.x, s.y), "");
    EXPECT_EQ(buttonNotes(), s.notes) << s.x;
  }

  CWindowRenderer* popup = window(ui(), "popup", {{"is-popup-window", "true"}, {"opener", "ui.main.a"}});
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(shared_->getPopupWindow(), popup);
  struct Change {
    CWindowRenderer* window;
    const char* event;
    bool deactivated;
  };
  for (const Change& c : {Change{window_, "deactivate-window", false}, Change{popup, "deactivate-window", true},
                          Change{window_, "activate-window", true}, Change{popup, "activate-window", false}}) {
    ASSERT_EQ(takeMessage(c.window->runEvent(CString(c.event))), "");
    EXPECT_EQ(popup->getAttrBool("popup-deactivated"), c.deactivated) << c.event;
  }
}

TEST_F(CWindowInputTest, KeysReachTheFocusedViewWithTheirEditCodes) {
  // A press gives A the keyboard focus.
  ASSERT_EQ(button('L', true, 10, 120), "");
  ASSERT_EQ(button('L', false, 10, 120), "");
  takeNotes();
  ASSERT_EQ(shared_->getKeyFocusView(), a_);
  struct Case {
    i32 code;
    bool ctrl;
    bool shift;
    i32 delivered; // 0: nothing
  };
  const Case cases[] = {
      {'z', true, false, 0xE018}, {'Z', true, true, 0xE019}, {'y', true, false, 0xE019},
      {'a', true, false, 0xE014}, {'x', true, false, 0xE015}, {'c', true, false, 0xE016},
      {'v', true, false, 0xE017}, {'b', true, false, 0},      {'_', true, false, 0},
      {'1', true, false, 0},      {0xE005, true, false, 0xE005}, // Control+Tab and
      {0xE006, true, false, 0xE006},                             // Control+Enter stay
      {0xE00B, true, false, 0xE00B}, {0xE002, true, false, 0xE016}, {0xE002, false, true, 0xE017},
      {'q', false, false, 'q'},   {0xE00F, false, false, 0},   {0xE010, false, true, 0},
  };
  for (const Case& c : cases) {
    CAttrMap data;
    data.findOrInsert(CString("keycode"))->value.setInt(c.code);
    data.findOrInsert(CString("is-ctrl"))->value.setInt(c.ctrl ? 1 : 0);
    data.findOrInsert(CString("is-shift"))->value.setInt(c.shift ? 1 : 0);
    ASSERT_EQ(takeMessage(window_->runEvent(CString("key-press"), &data)), "");
    const std::vector<std::string> expected =
        c.delivered == 0 ? std::vector<std::string>{} : std::vector<std::string>{"a:key-press " + std::to_string(c.delivered)};
    EXPECT_EQ(buttonNotes(), expected) << std::hex << c.code << " ctrl " << c.ctrl << " shift " << c.shift;
    // The sender (a host passing on its keys) learns whether a view took it.
    EXPECT_EQ(getAttrBool(data, CString("is-key-taken")), c.delivered != 0) << std::hex << c.code;
  }
  // A blocked window passes no keys on.
  ASSERT_EQ(takeMessage(window_->getRootView()->setAttrInt(CString("is-blocked"), 1)), "");
  CAttrMap data;
  data.findOrInsert(CString("keycode"))->value.setInt('q');
  ASSERT_EQ(takeMessage(window_->runEvent(CString("key-press"), &data)), "");
  EXPECT_THAT(buttonNotes(), testing::IsEmpty());
  EXPECT_FALSE(getAttrBool(data, CString("is-key-taken")));
}

// "test:auto-click-view": a noting view that also takes auto-clicks, as the
// text views do, noting where they land.
class CAutoClickView : public CNotingView {
public:
  static void registerClassInfo(CObjectClassInfo* info) {
    CView::registerClassInfo(info);
    CEventHandler handler;
    handler.kind = 1;
    handler.handlerWithData = [](CObject* object, CAttrMap* data) -> CError* {
      CNotingView::notes.push_back(str(object->getName()) + ":auto-click " +
                                   std::to_string(kel::getAttrInt(*data, CString("x"))) + " " +
                                   std::to_string(kel::getAttrInt(*data, CString("y"))));
      return nullptr;
    };
    info->addEventHandler(CString("auto-click"), handler);
  }
};

const CCreatorEntry kAutoClickTestCreatorTable[] = {
    {"test:auto-click-view", &createObjectOf<CAutoClickView>, &CAutoClickView::registerClassInfo},
    {"", nullptr, nullptr},
};

// T (x 300 to 400) takes auto-clicks; its click-through child K sits at the
// top of it (x 325 to 375, y 50 to 100). The timeout is a quarter second.
TEST_F(CWindowInputTest, TheAutoClickFiresAfterTheMouseRestedOverAViewThatTakesIt) {
  if (CCreatorRegistry::find(CString(kAutoClickTestCreatorTable[0].tag)) == nullptr) {
    ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kAutoClickTestCreatorTable)), "");
  }
  CView* root = window_->getRootViewOfWindow();
  CNotingView* t = nullptr;
  ASSERT_EQ(create(t, root, "test:auto-click-view", "t", {{"placement", "left"}, {"width", "100"}, {"height", "100"}}),
            "");
  ASSERT_NE(noting(t, "k", {{"placement", "top"}, {"width", "50"}, {"height", "50"}, {"is-click-through", "true"}}),
            nullptr);
  ASSERT_NE(noting(t, "solid", {{"placement", "bottom"}, {"width", "50"}, {"height", "20"}}), nullptr);
  ASSERT_EQ(takeMessage(window_->flushLayout()), "");
  ASSERT_EQ(takeMessage(root->setAttrText(CString("auto-click-timeout"), CString("0.25"))), "");

  struct Step {
    const char* what;
    f64 now;              // the shared data's clock
    const char* event;    // run on the window: "auto-click-timer" or "reset-auto-click"
    f64 x = 350;          // where the mouse is (window points)
    f64 y = 120;
    const char* set = ""; // "path attr value" set first
    std::vector<std::string> notes = {};
  };
  const Step steps[] = {
      {"the first tick only arms", 10.0, "auto-click-timer"},
      {"early", 10.125, "auto-click-timer"},
      {"rested a whole timeout", 10.25, "auto-click-timer", 350, 120, "", {"t:auto-click 50 70"}},
      {"and again a timeout later", 10.5, "auto-click-timer", 350, 120, "", {"t:auto-click 50 70"}},
      {"moved over a paragraph", 10.625, "reset-auto-click"},
      {"the reset postpones", 10.75, "auto-click-timer"},
      {"click-through child: its parent", 10.875, "auto-click-timer", 350, 75, "", {"t:auto-click 50 25"}},
      {"a solid child takes none", 11.125, "auto-click-timer", 330, 140},
      {"a view without the handler", 11.375, "auto-click-timer", 150, 100},
      {"its parent disabled", 11.625, "auto-click-timer", 350, 120, "ui.main is-disabled true"},
      {"enabled again", 11.875, "auto-click-timer", 350, 120, "ui.main is-disabled false", {"t:auto-click 50 70"}},
      {"a blocked window", 12.125, "auto-click-timer", 350, 120, "ui.main is-blocked true"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (*s.set != '\0') {
      std::istringstream words(s.set);
      std::string path, attr, value;
      words >> path >> attr >> value;
      ASSERT_EQ(takeMessage(tree_->findObject(CString(path.c_str()))->setAttrText(CString(attr.c_str()),
                                                                                   CString(value.c_str()))),
                "");
    }
    CAttrMap data;
    data.findOrInsert(CString("x"))->value.setDouble(s.x);
    data.findOrInsert(CString("y"))->value.setDouble(s.y);
    shared_->getHIDInfo().readEventState(data, true);
    shared_->frameTime = s.now;
    ASSERT_EQ(takeMessage(window_->runEvent(CString(s.event))), "");
    std::vector<std::string> clicks;
    for (const std::string& note : takeNotes())
      if (note.find(":auto-click") != std::string::npos)
        clicks.push_back(note);
    EXPECT_EQ(clicks, s.notes);
  }
  EXPECT_DOUBLE_EQ(window_->getAutoClickDeadline(), 12.375); // a blocked window's tick still re-arms
}

// On the X server: a press and release sent to the window (as the server
// sends them) reach the view under them, and the key typed next reaches
// that view, now focused, as its key code, pressed and released.
TEST_F(CWindowInputTest, OnTheServerClicksAndKeysReachTheViews) {
  REQUIRE_DISPLAY();
  Display* display = openTestDisplay();
  Display* other = openTestDisplay();
  ASSERT_TRUE(display != nullptr && other != nullptr);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow native(window_);
    ASSERT_TRUE(native.open(0, 30, 20, 400, 200));
    const Window id = static_cast<Window>(native.getNativeWindow()->getNativeId());
    auto send = [&](XEvent event) {
      event.xany.window = id;
      XSendEvent(other, id, False, 0, &event);
      XSync(other, False);
      for (int step = 0; step < 50; ++step) {
        XSync(display, False);
        if (platform.pump() > 0)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    f64 originX = 0.0;
    f64 originY = 0.0;
    ASSERT_TRUE(native.getNativeWindow()->getScreenOrigin(originX, originY));
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent click{};
      click.type = type;
      click.xbutton.button = 1;
      click.xbutton.x = 10;
      click.xbutton.y = 120;
      click.xbutton.x_root = static_cast<int>(originX) + 10;
      click.xbutton.y_root = static_cast<int>(originY) + 120;
      click.xbutton.same_screen = True;
      send(click);
    }
    // The key's release follows it to the view as a release of its own.
    for (int type : {KeyPress, KeyRelease}) {
      XEvent key{};
      key.type = type;
      key.xkey.keycode = XKeysymToKeycode(other, XStringToKeysym("q"));
      key.xkey.same_screen = True;
      send(key);
    }
    EXPECT_THAT(buttonNotes(),
                testing::ElementsAre("a:mouse-press", "a:mouse-release", "a:key-press 113", "a:key-release 113"));
  }
  XCloseDisplay(other);
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
