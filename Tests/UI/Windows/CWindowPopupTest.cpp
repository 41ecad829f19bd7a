// Popups and window geometry of the window renderer over real views and the
// recording platform: the current popup, the check that closes a popup or
// helper window whose opener's window moved, the upward flip of drop-down
// popups, keeping windows on their screen and re-reading the origin.

#include "Core/System/CAppData.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowOpener.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CHandClockTestSupport.h"
#include "Support/CLogTestSupport.h"
#include "Support/CWindowTreeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Platform/CX11UIPlatform.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace kel::test {
namespace {

// A 1280 x 800 screen and the main window, 400 x 300 at (100, 680) with
// its opener view "a" (100 x 20) at the top and a filler below.
class CWindowPopupTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    // Closing asks the root views through the shared data's closer.
    CObject* closer = nullptr;
    ASSERT_EQ(createList(closer, shared_, "ui:window-closer", "window-closer", {}), "");
    platform_.screens.push_back({{0, 0, 1280, 800}, {0, 0, 1280, 800}});
    main_ = window(ui(), "main", {{"width", "400"}, {"height", "300"}}, {{"is-main-window", "true"}});
    ASSERT_NE(main_, nullptr);
    CView* root = main_->getRootViewOfWindow();
    a_ = noting(root, "a", {{"placement", "top"}, {"width", "100"}, {"height", "20"}});
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(noting(root, "filler", {{"placement", "top"}, {"width", "400"}, {"height", "280"}}), nullptr);
    ASSERT_EQ(takeMessage(main_->flushLayout()), "");
    mainNative_ = std::make_unique<CWinNativeWindow>(main_);
    ASSERT_TRUE(mainNative_->open(0, 100, 680, 400, 300));
  }
  void TearDown() override {
    natives_.clear();
    mainNative_.reset();
    CWindowTreeTest::TearDown();
  }
  // A popup window below parent (default "ui"), opened by "ui.main.a".
  CWindowRenderer* popup(const char* name, std::initializer_list<std::pair<const char*, const char*>> extra,
                         CObject* parent = nullptr) {
    std::vector<std::pair<const char*, const char*>> attrs{{"is-popup-window", "true"}, {"opener", "ui.main.a"}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    CView* root = nullptr;
    attrs.insert(attrs.begin(), {"is-root-view", "true"});
    EXPECT_EQ(createList(root, parent != nullptr ? parent : ui(), "ui:view", name, attrs), "");
    if (root == nullptr)
      return nullptr;
    CWindowRenderer* made = nullptr;
    EXPECT_EQ(takeMessage(makeWindowRenderer(made, *root, nullptr)), "");
    return made;
  }
  // Opens the native window of w where its "x" and "y" say.
  void show(CWindowRenderer* w) {
    natives_.push_back(std::make_unique<CWinNativeWindow>(w));
    f64 width = 0.0;
    f64 height = 0.0;
    f64 area[4];
    w->getRootViewOfWindow()->getViewArea(area);
    width = area[2];
    height = area[3];
    ASSERT_TRUE(natives_.back()->open(0, static_cast<i32>(w->getAttrDouble("x")),
                                      static_cast<i32>(w->getAttrDouble("y")), static_cast<i32>(width),
                                      static_cast<i32>(height)));
  }
  std::string run(CObject* target, const char* event) { return takeMessage(target->runEvent(CString(event))); }

  CRecordingUIPlatform platform_;
  CWindowRenderer* main_ = nullptr;
  CNotingView* a_ = nullptr;
  std::unique_ptr<CWinNativeWindow> mainNative_;
  std::vector<std::unique_ptr<CWinNativeWindow>> natives_;
};

TEST_F(CWindowPopupTest, PopupChangedRecordsTheOpenerAndThePopupsWindow) {
  CWindowRenderer* p = popup("p", {});
  ASSERT_NE(p, nullptr);
  const struct {
    const char* opener;
    const char* popup;
    CObject* wantOpener;
    CWindowRenderer* wantWindow;
  } cases[] = {
      {"ui.main.a", "ui.p", a_, p},
      {"ui.main.a", "", a_, nullptr},              // the popup went: the opener stays
      {"", "", nullptr, nullptr},                  // no popup at all
      {"ui.nowhere", "ui.main.a", nullptr, nullptr}, // paths that lead nowhere (a has no "window")
  };
  for (const auto& c : cases) {
    CAttrMap data;
    if (*c.opener != '\0')
      data.findOrInsert(CString("opener"))->value.setText(CString(c.opener));
    if (*c.popup != '\0')
      data.findOrInsert(CString("popup"))->value.setText(CString(c.popup));
    ASSERT_EQ(takeMessage(main_->runEvent(CString("popup-changed"), &data)), "");
    EXPECT_EQ(shared_->getPopupOpener(), c.wantOpener) << c.opener << " " << c.popup;
    EXPECT_EQ(shared_->getPopupWindow(), c.wantWindow) << c.opener << " " << c.popup;
  }
}

// A "bottom" popup ending within 50 points of the screen's bottom opens
// upwards: its bottom at its anchor with manual coordinates, else at the
// opener's top (the opener's window is at y 680, so its top is 680), when
// that leaves 50 points above it.
TEST_F(CWindowPopupTest, ABottomPopupNearTheScreensBottomOpensUpwards) {
  const struct {
    const char* alignment;
    const char* manual;
    const char* anchorY;
    const char* height;
    f64 y;
  } cases[] = {
      {"bottom", "false", "700", "300", 380.0},            // 100 points above the bottom: at the opener's top
      {"bottom", "true", "700", "300", 400.0},             // at its anchor
      {"bottom-local-center", "true", "700", "300", 400.0},
      {"bottom", "false", "300", "300", 300.0},            // fits below
      {"bottom", "true", "440", "300", 440.0},             // ends 60 points above the bottom
      {"bottom", "true", "700", "680", 700.0},             // no room above either
      {"center", "true", "700", "300", 700.0},             // other alignments never flip
  };
  i32 n = 0;
  for (const auto& c : cases) {
    const std::string name = "p" + std::to_string(n++);
    CWindowRenderer* p = popup(name.c_str(), {{"window-alignment", c.alignment}, {"is-manual-coords", c.manual},
                                              {"window-x", "100"}, {"window-y", c.anchorY},
                                              {"width", "200"}, {"height", c.height}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getAttrDouble("y"), c.y) << name;
    EXPECT_EQ(p->getAttrDouble("x"), 100.0) << name;
    EXPECT_EQ(p->getPositionUpdates(), 2) << name; // the flip stores "y" without its handler
  }
}

// Alignment to the opener "a" (150, 0, 100 x 20 in the 400 x 300 main window)
// from the base position (100, 300), for a 200 x 100 popup; the cursor is
// at (640, 400).
TEST_F(CWindowPopupTest, APopupIsPlacedByItsAlignmentToItsOpener) {
  shared_->getHIDInfo().x = 640.0;
  shared_->getHIDInfo().y = 400.0;
  const struct {
    const char* alignment;
    const char* opener;
    f64 x, y;
    const char* error;
  } cases[] = {
      {"bottom", "ui.main.a", 100, 300, ""},
      {"bottom-center", "ui.main.a", 50, 300, ""},        // centred under the opener's window
      {"center", "ui.main.a", 50, 380, ""},               // centred on the opener's window
      {"bottom-local-center", "ui.main.a", 50, 300, ""},  // centred under the opener
      {"center-overlay", "ui.main.a", 50, 260, ""},       // centred on the opener
      {"left", "ui.main.a", -250, 280, ""},               // beside the window, level with its top
      {"right", "ui.main.a", 350, 280, ""},
      {"cursor", "", 645, 403, ""},
      {"center", "ui.nowhere", 100, 300, ""},             // no opener: no offset
      {"", "ui.main.a", 7, 9, "Invalid window alignment ''"},
      {"top", "ui.main.a", 7, 9, "Invalid window alignment 'top'"},
  };
  i32 n = 0;
  for (const auto& c : cases) {
    const std::string name = "q" + std::to_string(n++);
    SCOPED_TRACE(std::string(c.alignment) + " " + c.opener);
    CWindowRenderer* p = popup(name.c_str(), {{"window-alignment", c.alignment}, {"window-x", "100"},
                                              {"window-y", "300"}, {"width", "200"}, {"height", "100"}});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(takeMessage(p->getRootViewOfWindow()->setAttrText(CString("opener"), CString(c.opener))), "");
    ASSERT_EQ(takeMessage(p->setAttrDouble(CString("x"), 7.0)), "");
    ASSERT_EQ(takeMessage(p->setAttrDouble(CString("y"), 9.0)), "");
    const i32 updates = p->getPositionUpdates();
    EXPECT_EQ(takeMessage(p->createWindow()), c.error);
    EXPECT_EQ(p->getAttrDouble("x"), c.x);
    EXPECT_EQ(p->getAttrDouble("y"), c.y);
    EXPECT_EQ(p->getPositionUpdates(), updates); // placed without the handler
  }
  // A main window of its own is centred on the main screen's visible area.
  ASSERT_EQ(takeMessage(main_->getRootViewOfWindow()->setAttrText(CString("window-alignment"), CString("bottom"))), "");
  platform_.screens.front().workArea = {0, 40, 1280, 760};
  ASSERT_EQ(takeMessage(main_->createWindow()), "");
  EXPECT_EQ(main_->getAttrDouble("x"), 440.0);
  EXPECT_EQ(main_->getAttrDouble("y"), 270.0);
}

// A window centred on its parent window (the main window, 400 x 300 at
// (100, 680)) follows it on every bounds update.
TEST_F(CWindowPopupTest, AWindowCentredAtItsParentFollowsIt) {
  CWindowRenderer* w = popup("centred", {{"is-helper-window", "true"}, {"is-window-centered-at-parent", "true"}, {"width", "200"},
                                         {"height", "100"}},
                             a_);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getAttrDouble("x"), 200.0);
  EXPECT_EQ(w->getAttrDouble("y"), 780.0);
  mainNative_->getNativeWindow()->moveTo(300, 100);
  ASSERT_EQ(takeMessage(w->runEvent(CString("update-window-bounds"))), "");
  EXPECT_EQ(w->getAttrDouble("x"), 400.0);
  EXPECT_EQ(w->getAttrDouble("y"), 200.0);
}

// The screen a stored position lies on holds it: on a second monitor the
// window stays on that one.
TEST_F(CWindowPopupTest, AStoredPositionIsRestoredWithinTheMonitorItLiesOn) {
  platform_.screens.push_back({{1280, 0, 1024, 768}, {1280, 30, 1024, 738}});
  CWindowRenderer* w = popup("w", {{"is-helper-window", "true"}, {"width", "200"}, {"height", "100"},
                                   {"is-window-position-stored", "true"}, {"window-position-id", "routing"},
                                   {"is-window-position-storing-enabled", "true"}});
  ASSERT_NE(w, nullptr);
  const struct {
    const char* text;
    f64 x, y;
  } cases[] = {{"1500 10", 1500, 30}, {"2300 700", 2104, 668}, {"1270 700", 1080, 700}, {"2400 10", 50, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CAppData::writeString(CAppData::getLocal(), CString("winpos-routing"), CString(c.text), nullptr);
    ASSERT_EQ(takeMessage(w->setAttrDouble(CString("x"), 50.0)), "");
    ASSERT_EQ(takeMessage(w->setAttrDouble(CString("y"), 60.0)), "");
    ASSERT_EQ(takeMessage(w->restoreWindowPosition()), "");
    EXPECT_EQ(w->getAttrDouble("x"), c.x);
    EXPECT_EQ(w->getAttrDouble("y"), c.y);
  }
}

TEST_F(CWindowPopupTest, AWindowMostlyOffItsScreenIsPulledBack) {
  using R = CWindowRenderer::CScreenRect;
  const R screen{0.0, 0.0, 1280.0, 800.0};
  const struct {
    R window;
    bool moved;
    f64 x, y;
  } cases[] = {
      {{1280.0 - 120.0, 100.0, 400.0, 300.0}, true, 880.0, 100.0}, // 70 % beyond the right edge
      {{1280.0 - 160.0, 100.0, 400.0, 300.0}, false, 0.0, 0.0},    // 60 %
      {{-280.0, 100.0, 400.0, 300.0}, true, 0.0, 100.0},           // 70 % beyond the left edge
      {{100.0, 800.0 - 90.0, 400.0, 300.0}, true, 100.0, 500.0},   // 70 % below the bottom
      {{100.0, -10.0, 400.0, 300.0}, true, 100.0, 0.0},            // top above the screen
      {{1000.0, 100.0, 1100.0, 300.0}, false, 0.0, 0.0},           // wider than 80 % of the screen
      {{1000.0, 100.0, 0.5, 300.0}, false, 0.0, 0.0},              // narrower than a point
  };
  for (const auto& c : cases) {
    f64 x = 0.0;
    f64 y = 0.0;
    EXPECT_EQ(CWindowRenderer::constrainedOrigin(screen, c.window, x, y), c.moved) << c.window.x << "," << c.window.y;
    if (c.moved) {
      EXPECT_EQ(x, c.x) << c.window.x;
      EXPECT_EQ(y, c.y) << c.window.y;
    }
  }

  // Through the window: only a bounds update with "is-winsize" constrains,
  // and the native window follows the new position.
  CWindowRenderer* p = popup("p", {{"window-x", "1160"}, {"window-y", "100"}, {"width", "400"}, {"height", "300"}});
  ASSERT_NE(p, nullptr);
  show(p);
  ASSERT_EQ(takeMessage(p->runEvent(CString("update-window-bounds"))), "");
  EXPECT_EQ(p->getAttrDouble("x"), 1160.0);
  CAttrMap resized;
  resized.findOrInsert(CString("is-winsize"))->value.setBool(true);
  ASSERT_EQ(takeMessage(p->runEvent(CString("update-window-bounds"), &resized)), "");
  EXPECT_EQ(p->getAttrDouble("x"), 880.0);
  EXPECT_EQ(p->getAttrDouble("y"), 100.0);
  natives_.back()->deliver(CNativeEvent{});
  f64 nx = 0.0;
  f64 ny = 0.0;
  ASSERT_TRUE(natives_.back()->getNativeWindow()->getScreenOrigin(nx, ny));
  EXPECT_EQ(nx, 880.0);

  // An embedded window is never moved.
  CWinNativeWindow embedded(p);
  natives_.back().reset();
  ASSERT_TRUE(embedded.open(77, 1160, 100, 400, 300));
  ASSERT_EQ(takeMessage(p->setAttrDouble(CString("actual-x"), 1160.0)), "");
  ASSERT_EQ(takeMessage(p->runEvent(CString("update-window-bounds"), &resized)), "");
  EXPECT_EQ(p->getAttrDouble("x"), 880.0);
  EXPECT_TRUE(p->isEmbedded());
}

// The check runs on the popup's own position timer; an opener's window at the
// screen's corner is at a position like any other.
TEST_F(CWindowPopupTest, APopupClosesWhenItsOpenersWindowMoves) {
  const struct {
    const char* name;
    i32 x, y;
  } cases[] = {{"p", 100, 680}, {"at-the-corner", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mainNative_->getNativeWindow()->moveTo(c.x, c.y);
    CWindowRenderer* p = popup(c.name, {{"window-x", "100"}, {"window-y", "300"}, {"width", "200"}, {"height", "100"}});
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(shared_->getPopupWindow(), p);
    show(p);
    // The first check takes the opener window's position; it stays put.
    for (int frame = 0; frame < 3; ++frame)
      ASSERT_EQ(run(p, "update-actual-pos-timer"), "");
    f64 x = -1.0;
    f64 y = -1.0;
    p->getOpenerPosition(x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(shared_->getPopupWindow(), p);

    // One point is a move: the popup closes at the next tick.
    mainNative_->getNativeWindow()->moveTo(c.x + 1, c.y);
    ASSERT_EQ(run(p, "update-actual-pos-timer"), "");
    loop_.runUntilIdle();
    EXPECT_EQ(shared_->getPopupWindow(), nullptr);
    EXPECT_FALSE(p->isOpen());
  }
}

TEST_F(CWindowPopupTest, AHelperWindowMovedAwayFromTakesTheFocusFromItsOpenersWindow) {
  CWindowRenderer* helper = popup("helper", {{"is-popup-window", "false"}, {"is-helper-window", "true"},
                                             {"width", "200"}, {"height", "100"}},
                                  a_);
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->getTopOpenerWindow(), main_);
  EXPECT_EQ(main_->getTopOpenerWindow(), main_);
  show(helper);
  ASSERT_EQ(run(helper, "popup-position-timer"), "");
  CWindowRenderer::setKeyFocusWindow(main_);
  ASSERT_EQ(run(helper, "popup-position-timer"), "");
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), main_);
  mainNative_->getNativeWindow()->moveTo(100, 600);
  ASSERT_EQ(run(helper, "popup-position-timer"), "");
  EXPECT_EQ(CWindowRenderer::getKeyFocusWindow(), nullptr); // "focus-lost" went to the opener's window
  loop_.runUntilIdle();
  EXPECT_FALSE(helper->isOpen());
}

// Opening a popup takes the key focus from the view that had it, so keys
// typed while it is up never reach a view behind it; another kind of window
// leaves the focus where it is.
TEST_F(CWindowPopupTest, OpeningAPopupTakesTheKeyFocusFromEveryView) {
  const struct {
    const char* popupFlag;
    const char* helperFlag;
    bool focusKept;
  } cases[] = {
      {"false", "false", true},
      {"false", "true", true},
      {"true", "false", false},
  };
  ASSERT_EQ(takeMessage(a_->setAttrInt(CString("is-focusable"), 1)), "");
  i32 n = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(takeMessage(shared_->setKeyFocusView(a_, false)), "");
    ASSERT_EQ(shared_->getKeyFocusView(), a_);
    const std::string name = "w" + std::to_string(n++);
    CWindowRenderer* w = popup(name.c_str(), {{"is-popup-window", c.popupFlag},
                                              {"is-helper-window", c.helperFlag},
                                              {"window-alignment", "bottom"},
                                              {"width", "200"},
                                              {"height", "100"}});
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(takeMessage(w->flushLayout()), "");
    ASSERT_EQ(run(w, "content-ready"), "") << name;
    ASSERT_TRUE(w->isOpen()) << name;
    EXPECT_EQ(shared_->getKeyFocusView(), c.focusKept ? a_ : nullptr) << name;
  }
}

TEST_F(CWindowPopupTest, PopupCloseClosesTheCurrentPopupAndTheOriginIsReadBack) {
  ASSERT_EQ(run(main_, "popup-close"), ""); // no popup: nothing
  CWindowRenderer* p = popup("p", {{"window-x", "100"}, {"window-y", "300"}, {"width", "200"}, {"height", "100"}});
  ASSERT_NE(p, nullptr);
  show(p);
  EXPECT_TRUE(p->isOpen());

  // The window manager moved the window: the origin is read into the
  // position and the attributes, without running the position handler.
  natives_.back()->getNativeWindow()->moveTo(150, 320);
  const i32 updates = p->getPositionUpdates();
  ASSERT_EQ(run(p, "update-window-origin"), "");
  for (const char* name : {"x", "actual-x"})
    EXPECT_EQ(p->getAttrDouble(name), 150.0) << name;
  for (const char* name : {"y", "actual-y"})
    EXPECT_EQ(p->getAttrDouble(name), 320.0) << name;
  EXPECT_EQ(p->getPositionUpdates(), updates);

  ASSERT_EQ(run(main_, "popup-close"), "");
  loop_.runUntilIdle();
  EXPECT_FALSE(p->isOpen());
  EXPECT_EQ(shared_->getPopupWindow(), nullptr);
}

// On the X server: a popup opened mostly beyond the right edge of the screen
// is pulled back onto it when its size is applied, and it goes when the
// window that opened it is moved.
TEST_F(CWindowPopupTest, WindowPositionsAreStoredAndRestoredWithinTheScreen) {
  ASSERT_EQ(takeMessage(main_->getRootViewOfWindow()->setAttrText(CString("window-position-id"), CString("plugin"))), "");
  const std::initializer_list<std::pair<const char*, const char*>> stored = {
      {"is-helper-window", "true"},      {"width", "200"}, {"height", "100"}, {"is-window-position-stored", "true"},
      {"window-position-id", "presets"}, {"is-window-position-storing-enabled", "true"}};
  CWindowRenderer* own = popup("own", stored);
  CWindowRenderer* child = popup("child", stored, a_); // inside the main window's tree
  ASSERT_NE(own, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(own->getParentWindow(), nullptr);
  EXPECT_EQ(child->getParentWindow(), main_);
  EXPECT_EQ(str(own->getPositionKey(nullptr)), "winpos-presets");
  EXPECT_EQ(str(child->getPositionKey(main_)), "winpos-plugin-presets");

  // Stored text -> restored position; (50, 60) where nothing is restored. The
  // screen is 1280 x 800, the window 200 x 100; the child's parent is at (100, 680).
  struct Case {
    CWindowRenderer* window;
    const char* text;
    f64 x, y;
  };
  const Case cases[] = {{own, "300 200", 300, 200},    {own, "1200 790", 1080, 700},
                        {own, "12", 50, 60},           {own, "1 2 3", 50, 60},       {own, "", 50, 60},
                        {own, "5000 5000", 50, 60},    {own, "a b", 50, 60},         {child, "12 -40", 112, 640},
                        {child, "12 40", 112, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window == own ? "own " : "child ") + c.text);
    CAppData::writeString(CAppData::getLocal(), c.window->getPositionKey(c.window->getParentWindow()),
                          CString(c.text), nullptr);
    ASSERT_EQ(takeMessage(c.window->setAttrDouble(CString("x"), 50.0)), "");
    ASSERT_EQ(takeMessage(c.window->setAttrDouble(CString("y"), 60.0)), "");
    ASSERT_EQ(takeMessage(c.window->restoreWindowPosition()), "");
    EXPECT_DOUBLE_EQ(c.window->getAttrDouble("x"), c.x);
    EXPECT_DOUBLE_EQ(c.window->getAttrDouble("y"), c.y);
  }

  // Storing: nothing until the mouse moved over the window; then the screen
  // position, and for the child its offset from the parent.
  ASSERT_EQ(takeMessage(own->setAttrDouble(CString("x"), 310.0)), "");
  ASSERT_EQ(takeMessage(own->setAttrDouble(CString("y"), 220.0)), "");
  show(own);
  ASSERT_EQ(takeMessage(child->setAttrDouble(CString("x"), 130.0)), "");
  ASSERT_EQ(takeMessage(child->setAttrDouble(CString("y"), 650.0)), "");
  show(child);
  CAppData::writeString(CAppData::getLocal(), CString("winpos-presets"), CString("1 1"), nullptr);
  ASSERT_EQ(takeMessage(own->storeWindowPosition()), "");
  CString text;
  CAppData::readString(text, CAppData::getLocal(), CString("winpos-presets"), CString());
  EXPECT_EQ(str(text), "1 1");
  for (CWindowRenderer* w : {own, child}) {
    CAttrMap move;
    move.findOrInsert(CString("x"))->value.setDouble(w->getAttrDouble("x") + 5.0);
    move.findOrInsert(CString("y"))->value.setDouble(w->getAttrDouble("y") + 5.0);
    ASSERT_EQ(takeMessage(w->runEvent(CString("mouse-move"), &move)), "");
    ASSERT_EQ(takeMessage(w->storeWindowPosition()), "");
  }
  CAppData::readString(text, CAppData::getLocal(), CString("winpos-presets"), CString());
  EXPECT_EQ(str(text), "310 220");
  CAppData::readString(text, CAppData::getLocal(), CString("winpos-plugin-presets"), CString());
  EXPECT_EQ(str(text), "30 -30");

  // Without the root view's storing switch nothing is restored; without an id it is an error.
  ASSERT_EQ(takeMessage(own->getRootViewOfWindow()->setAttrText(CString("is-window-position-storing-enabled"), CString("false"))), "");
  ASSERT_EQ(takeMessage(own->restoreWindowPosition()), "");
  EXPECT_DOUBLE_EQ(own->getAttrDouble("x"), 310.0);
  ASSERT_EQ(takeMessage(own->getRootViewOfWindow()->setAttrText(CString("is-window-position-storing-enabled"), CString("true"))), "");
  ASSERT_EQ(takeMessage(own->getRootViewOfWindow()->setAttrText(CString("window-position-id"), CString(""))), "");
  EXPECT_EQ(takeMessage(own->restoreWindowPosition()), "Window position ID is empty.");
}

TEST_F(CWindowPopupTest, OnTheServerAPopupIsPulledOntoTheScreenAndClosesWhenItsOpenerMoves) {
  REQUIRE_DISPLAY();
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CUIPlatformScreen screen;
    ASSERT_TRUE(platform.getScreen(0, screen));
    mainNative_ = std::make_unique<CWinNativeWindow>(main_);
    ASSERT_TRUE(mainNative_->open(0, 100, 300, 400, 300));
    const i32 right = screen.workArea.x + screen.workArea.width;
    const std::string x = std::to_string(right - 120); // 70 % of 400 beyond the edge
    CWindowRenderer* p = popup("p", {{"window-x", x.c_str()}, {"window-y", "100"}, {"width", "400"}, {"height", "300"}});
    ASSERT_NE(p, nullptr);
    show(p);
    CUIPlatformWindow* shown = natives_.back()->getNativeWindow();
    auto settle = [&] {
      for (int step = 0; step < 10; ++step) {
        XSync(display, False);
        platform.pump();
        natives_.back()->deliver(CNativeEvent{}); // the native window follows its renderer
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    settle();
    f64 ox = 0.0;
    f64 oy = 0.0;
    ASSERT_TRUE(shown->getScreenOrigin(ox, oy));
    EXPECT_EQ(ox, right - 120.0);
    CAttrMap resized;
    resized.findOrInsert(CString("is-winsize"))->value.setBool(true);
    ASSERT_EQ(takeMessage(p->runEvent(CString("update-window-bounds"), &resized)), "");
    settle();
    ASSERT_TRUE(shown->getScreenOrigin(ox, oy));
    EXPECT_EQ(ox, right - 400.0);
    EXPECT_EQ(oy, 100.0);

    ASSERT_EQ(run(p, "popup-position-timer"), "");
    ASSERT_EQ(run(p, "popup-position-timer"), "");
    EXPECT_TRUE(p->isOpen());
    mainNative_->getNativeWindow()->moveTo(100, 320);
    settle();
    ASSERT_EQ(run(p, "popup-position-timer"), "");
    loop_.runUntilIdle();
    EXPECT_FALSE(p->isOpen());
    settle();
    EXPECT_EQ(natives_.back()->getNativeWindow(), nullptr); // the X window went with it
    natives_.clear();
    mainNative_.reset();
  }
  XCloseDisplay(display);
}

// "test:popup-root" and "test:dialog-root": a root view that makes its
// window as a declared one does.
class CPopupRoot : public CView {
public:
  CError* initChilds() override {
    KEL_TRY(CView::initChilds());
    CWindowRenderer* window = nullptr;
    KEL_TRY(makeWindowRenderer(window, *this, nullptr));
    return nullptr;
  }
};

const CCreatorEntry kPopupRootCreatorTable[] = {
    {"test:popup-root", &createObjectOf<CPopupRoot>, &CView::registerClassInfo},
    {"test:dialog-root", &createObjectOf<CPopupRoot>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

// The opener of the shared data, with the main window's view "a" asking.
class CWindowOpenerTest : public CWindowPopupTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowPopupTest::SetUp());
    if (CCreatorRegistry::find(CString("test:popup-root")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kPopupRootCreatorTable)), "");
    }
    ASSERT_EQ(createList(opener_, shared_, "ui:window-opener", "window-opener", {}), "");
    gNow = 1'000'000'000;
    CIntervalTimer::setClock(&handClock);
  }
  void TearDown() override {
    CIntervalTimer::setClock(nullptr);
    CWindowPopupTest::TearDown();
  }
  std::string request(const char* tag, const char* name, const char* closing, const char* title = "",
                      bool popupWindow = true) {
    CAttrMap params;
    params.findOrInsert(CString("is-root-view"))->value.setBool(true);
    params.findOrInsert(CString("is-popup-window"))->value.setBool(popupWindow);
    params.findOrInsert(CString("width"))->value.setInt(100);
    params.findOrInsert(CString("height"))->value.setInt(50);
    params.findOrInsert(CString("title"))->value.setText(CString(title));
    return takeMessage(opener_->openWindow(a_->getFullName(), CString(tag), CString(name), params,
                                           CString(closing), false));
  }
  CWindowRenderer* windowOf(const char* root) {
    CObject* view = ui()->findObject(CString(root));
    return view != nullptr ? dynamic_cast<CWindowRenderer*>(view->findObject(CString(".window-renderer"))) : nullptr;
  }
  void set(const char* name, const char* text) {
    ASSERT_EQ(takeMessage(opener_->setAttrText(CString(name), CString(text))), "");
  }
  void advance(f64 seconds) { gNow += static_cast<u64>(seconds * 1e9); }

  CWindowOpener* opener_ = nullptr;
};

TEST_F(CWindowOpenerTest, APopupTellsItsOpenersWindowAndAWaitingRequestIsReplacedAndOpensWhenItsPredecessorGoes) {
  ASSERT_EQ(request("test:popup-root", "first", ""), "");
  CWindowRenderer* first = windowOf("ui.first");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isOpen());
  EXPECT_EQ(shared_->getPopupWindow(), first);
  EXPECT_EQ(shared_->getPopupOpener(), a_);
  const std::string waitFor = str(first->getFullName());

  // Two requests of the view for the same template while the first popup
  // stays: the second replaces the first, another template queues beside it.
  ASSERT_EQ(request("test:popup-root", "second", waitFor.c_str(), "older"), "");
  ASSERT_EQ(request("test:popup-root", "third", waitFor.c_str(), "newer"), "");
  ASSERT_EQ(request("test:dialog-root", "dialog", waitFor.c_str(), "", false), "");
  ASSERT_EQ(opener_->getRequestCount(), 2);
  EXPECT_EQ(str(opener_->getRequest(0)->windowName), "third");
  EXPECT_NE(opener_->getIntervalTimer(), nullptr);
  advance(1.0);
  ASSERT_EQ(takeMessage(opener_->runEvent(CString("update-timer"))), "");
  EXPECT_EQ(opener_->getRequestCount(), 2);

  // The first popup closes: the timer's next pass opens both, with no
  // further request, and the timer goes.
  ASSERT_EQ(takeMessage(first->runEvent(CString("close-window"))), "");
  loop_.runUntilIdle();
  ASSERT_FALSE(first->isOpen());
  ASSERT_EQ(takeMessage(opener_->runEvent(CString("update-timer"))), "");
  EXPECT_EQ(opener_->getRequestCount(), 0);
  EXPECT_EQ(opener_->getIntervalTimer(), nullptr);
  EXPECT_EQ(ui()->findObject(CString("ui.second")), nullptr);
  ASSERT_NE(windowOf("ui.third"), nullptr);
  EXPECT_EQ(str(ui()->findObject(CString("ui.third"))->getAttrString("title")), "newer");
  EXPECT_EQ(shared_->getPopupWindow(), windowOf("ui.third")); // the dialog is no popup
  EXPECT_NE(windowOf("ui.dialog"), nullptr);
}

TEST_F(CWindowOpenerTest, AWaitingRequestKeepsTheTimeoutItWasMadeWith) {
  ASSERT_EQ(request("test:popup-root", "first", ""), "");
  const std::string waitFor = str(windowOf("ui.first")->getFullName());
  set("wait-timeout", "5");
  ASSERT_EQ(request("test:popup-root", "second", waitFor.c_str()), "");
  set("wait-timeout", "1"); // too late for the waiting request
  CRecordingConsole console;
  const struct {
    f64 after;
    i32 waiting;
  } passes[] = {{2.0, 1}, {4.9, 1}, {5.2, 0}};
  f64 now = 0.0;
  for (const auto& p : passes) {
    advance(p.after - now);
    now = p.after;
    ASSERT_EQ(takeMessage(opener_->runEvent(CString("update-timer"))), "");
    EXPECT_EQ(opener_->getRequestCount(), p.waiting) << p.after;
  }
  EXPECT_EQ(ui()->findObject(CString("ui.second")), nullptr);
  ASSERT_FALSE(console.lines.empty()); // the message, then its trace line
  EXPECT_EQ(console.lines[0], "The window '" + waitFor + "' did not close; 'second' is not opened.");
}

TEST_F(CWindowOpenerTest, ARequestThatFailsIsDroppedAndTheQueueGoesOn) {
  ASSERT_EQ(request("test:popup-root", "first", ""), "");
  CWindowRenderer* first = windowOf("ui.first");
  const std::string waitFor = str(first->getFullName());
  ASSERT_EQ(request("test:no-such-template", "broken", waitFor.c_str()), "");
  ASSERT_EQ(request("test:dialog-root", "dialog", waitFor.c_str(), "", false), "");
  ASSERT_EQ(opener_->getRequestCount(), 2);
  ASSERT_EQ(takeMessage(first->runEvent(CString("close-window"))), "");
  loop_.runUntilIdle();
  // The pass reports the failure, and the request behind it opens.
  EXPECT_NE(takeMessage(opener_->runEvent(CString("update-timer"))), "");
  EXPECT_EQ(opener_->getRequestCount(), 0);
  EXPECT_NE(windowOf("ui.dialog"), nullptr);
  EXPECT_EQ(opener_->getIntervalTimer(), nullptr);
}

} // namespace
} // namespace kel::test
