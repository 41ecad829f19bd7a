// The window renderer over a real root view: where its scales come from
// (the host's visual scale, the stored setting, the display and retina
// mode), what a scale change does to the layout and the sector map, and the
// checks of its initialisation.

#include "Support/CWindowTreeTestSupport.h"

#include "Core/System/CAppData.h"
#include "Other/Link/CParamInterface.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Windows/CWinNativeWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace kel::test {
namespace {

// A client connector that counts the deliveries asked of it.
class CCountingConnector : public CParamInterfaceClientConnector {
public:
  bool send(const CByteBuffer&) override { return true; }
  CError* receive() override {
    ++receives;
    return nullptr;
  }
  i32 receives = 0;
};

const CCreatorEntry kInterfaceClientTestTable[] = {
    {"test:counting-connector", &createObjectOf<CCountingConnector>, &CParamInterfaceClientConnector::registerClassInfo},
    {"test:interface-client", &createObjectOf<CParamInterfaceClient>, &CParamInterfaceClient::registerClassInfo},
    {"", nullptr, nullptr},
};

class CWindowRendererScaleTest : public CWindowTreeTest {
protected:
  static const CLayoutScale& scaleOf(CWindowRenderer* w) { return *w->getRootViewOfWindow()->getArea()->scale(); }
  void setStored(const char* text) {
    CAppData::writeString(CAppData::getLocal(), CString("ui-scale"), CString(text), nullptr);
  }
  void setVisual(f64 scale) { ASSERT_EQ(takeMessage(tree_->getTreeRoot()->setAttrDouble(CString("VisualScale"), scale)), ""); }
  static std::string updateScale(CWindowRenderer* w, std::optional<i32> mode) {
    CAttrMap data;
    if (mode)
      data.findOrInsert(CString("mode"))->value.setInt(*mode);
    return takeMessage(w->runEvent(CString("update-window-scale"), &data));
  }
};

TEST_F(CWindowRendererScaleTest, VisualScaleStoredSettingDisplayAndRetinaMode) {
  struct Case {
    f64 visual; // 0: the host gave none
    const char* stored;
    f64 display;
    bool retina;
    f64 backing;
    f64 ui;
  };
  const Case cases[] = {
      {1.5, "", 1.0, false, 1.0, 1.5},
      {0.0, "1.25", 1.0, false, 1.0, 1.25},
      {1.5, "3", 1.0, false, 1.0, 1.5}, // the host's scale wins
      {0.0, "", 2.0, false, 2.0, 2.0},  // a 2x display, from the first update on
      {0.0, "", 0.0, false, 1.0, 1.0},  // a display reporting nothing
      {0.0, "", 1.0, true, 2.0, 2.0},   // retina mode on a 1x display
      {1.5, "", 2.0, true, 2.0, 3.0},
      // Stored values are held within sane bounds.
      {0.0, "1e9", 1.0, false, 1.0, CWindowRenderer::kMaxVisualScale},
      {0.0, "0", 1.0, false, 1.0, CWindowRenderer::kMinVisualScale},
      {0.0, "-2", 1.0, false, 1.0, CWindowRenderer::kMinVisualScale},
      {0.0, "nan", 1.0, false, 1.0, 1.0},
      {0.0, "junk", 1.0, false, 1.0, 1.0},
  };
  CRecordingUIPlatform platform;
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    setVisual(c.visual);
    setStored(c.stored);
    platform.backingScale = c.display;
    shared_->setMainWindow(nullptr); // each case's window is the main window
    const std::string name = "w" + std::to_string(n++);
    CWindowRenderer* w = window(ui(), name.c_str(), {},
                                {{"is-main-window", "true"}, {"is-retina-mode", c.retina ? "true" : "false"}});
    ASSERT_NE(w, nullptr);
    // At init the display is not asked yet.
    EXPECT_EQ(scaleOf(w).pixelDensity, c.retina ? 2.0 : 1.0);
    CWinNativeWindow native(w);
    ASSERT_TRUE(native.open(77, 0, 0, 100, 100));
    ASSERT_EQ(updateScale(w, 2), "");
    const CLayoutScale& s = scaleOf(w);
    EXPECT_EQ(s.pixelDensity, c.backing);
    EXPECT_EQ(s.pixelDensityInverse, 1.0 / c.backing);
    EXPECT_DOUBLE_EQ(s.uiScale, c.ui);
    EXPECT_DOUBLE_EQ(s.uiScaleInverse, 1.0 / c.ui);
    EXPECT_DOUBLE_EQ(w->getRootViewOfWindow()->getUIScale(), c.ui);
  }
}

TEST_F(CWindowRendererScaleTest, ASecondaryWindowFollowsTheMainWindowsRetinaMode) {
  setVisual(1.0);
  struct Case {
    const char* mainRetina;
    const char* ownRetina;
    f64 backing;
  };
  i32 n = 0;
  for (const Case& c : {Case{"true", "false", 2.0}, Case{"false", "true", 1.0}}) {
    const std::string suffix = std::to_string(n++);
    CWindowRenderer* main =
        window(ui(), ("main" + suffix).c_str(), {}, {{"is-main-window", "true"}, {"is-retina-mode", c.mainRetina}});
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(takeMessage(main->initAttrs()), "");
    CWindowRenderer* second = window(ui(), ("second" + suffix).c_str(), {}, {{"is-retina-mode", c.ownRetina}});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(scaleOf(second).pixelDensity, c.backing) << c.mainRetina;
  }
}

TEST_F(CWindowRendererScaleTest, AScaleChangeLaysOutAndRepaintsTheWindowAndNothingElseDoes) {
  setVisual(1.0);
  CRecordingUIPlatform platform;
  CWindowRenderer* w = window(ui(), "main", {{"width", "100"}, {"height", "50"}}, {{"is-main-window", "true"}});
  ASSERT_NE(w, nullptr);
  CView* root = w->getRootViewOfWindow();
  CViewSectorMap& map = *root->getSectorMap();
  ASSERT_EQ(takeMessage(root->performLayout()), "");
  f64 area[4];
  root->getViewArea(area);
  EXPECT_EQ(area[2], 100.0);
  CWinNativeWindow native(w);
  ASSERT_TRUE(native.open(77, 0, 0, 100, 50));

  // Unchanged scales: no layout, nothing dirty.
  map.dirtySectors().clear();
  ASSERT_EQ(updateScale(w, 2), "");
  ASSERT_EQ(takeMessage(w->runEvent(CString("update-pixel-size"))), "");
  EXPECT_EQ(w->getScaleChanges(), 0);
  EXPECT_EQ(map.dirtySectors().count(), 0);

  // The display becomes 2x: the tree is laid out at twice the pixels, the
  // sector map follows and the whole window is dirty.
  platform.backingScale = 2.0;
  ASSERT_EQ(takeMessage(w->runEvent(CString("update-pixel-size"))), "");
  EXPECT_EQ(w->getScaleChanges(), 1);
  root->getViewArea(area);
  EXPECT_EQ(area[2], 200.0);
  EXPECT_EQ(area[3], 100.0);
  EXPECT_EQ(map.windowBitmap().placement().width, 200);
  EXPECT_GT(map.dirtySectors().count(), 0);
  EXPECT_GE(map.dirtyArea().width, 200.0);

  // A mode other than 1 and 2 is refused; 1 only remembers the position.
  for (std::optional<i32> mode : {std::optional<i32>(3), std::optional<i32>(0), std::optional<i32>()})
    EXPECT_EQ(updateScale(w, mode), "Invalid mode.");
  EXPECT_EQ(updateScale(w, 1), "");
  EXPECT_EQ(w->getScaleChanges(), 1);
}

TEST_F(CWindowRendererScaleTest, InitNeedsARootViewASectorMapABridgeAndTheTimersAndListsTheWindow) {
  // An owner that is no view gives the renderer no root view; a view that is
  // not a root view has no sector map; a root view beside the tree's "ui" has
  // no event bridge; a renderer made without its declared children misses
  // its render timer.
  CView* plain = nullptr;
  ASSERT_EQ(create(plain, tree_->findObject(CString("ui.root")), "ui:view", "plain", {}), "");
  CView* outside = nullptr;
  ASSERT_EQ(create(outside, tree_, "ui:view", "outside", {{"is-root-view", "true"}}), "");
  CView* bare = nullptr;
  ASSERT_EQ(create(bare, ui(), "ui:view", "bare", {{"is-root-view", "true"}}), "");
  const struct {
    CObject* root;
    const char* message;
  } failures[] = {
      {ui(), "Unable to find root view."},
      {plain, "Unable to find sector map."},
      {outside, "Unable to locate a suitable event bridge."},
      {bare, "render-timer"},
  };
  for (const auto& c : failures) {
    CWindowRenderer* failed = nullptr;
    EXPECT_THAT(create(failed, c.root, "ui:window-renderer", "window-renderer", {}), testing::HasSubstr(c.message))
        << c.message;
  }

  CWindowRenderer* w = window(ui(), "main", {{"unique-name", "editor"}, {"is-popup-window", "true"},
                                              {"opener", "ui.root"}, {"window-x", "120"}, {"window-y", "80"}});
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->getDeactivateTimer(), nullptr);
  EXPECT_EQ(w->getAttrDouble("x"), 120.0);
  EXPECT_EQ(w->getAttrDouble("y"), 80.0);
  EXPECT_EQ(str(w->getRootView()->getAttrString("window")), str(w->getFullName()));
  EXPECT_EQ(str(w->getUniqueName()), "editor");
  EXPECT_TRUE(w->isPopupWindow());
  EXPECT_EQ(shared_->getPopupWindow(), w);
  EXPECT_EQ(shared_->getPopupOpener(), tree_->findObject(CString("ui.root")));
  // The renderers that failed after listing themselves stay listed (the
  // loader drops the whole declaration).
  EXPECT_EQ(shared_->getOpenWindows().count(), 3);
}

TEST_F(CWindowRendererScaleTest, TheMainWindowHasTheQueuedParameterMessagesDeliveredFirst) {
  if (CCreatorRegistry::find(CString("test:counting-connector")) == nullptr) {
    ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kInterfaceClientTestTable)), "");
  }
  // Without an interface client a main window opens all the same.
  ASSERT_NE(window(ui(), "early", {}, {{"is-main-window", "true"}}), nullptr);
  CCountingConnector* connector = nullptr;
  ASSERT_EQ(create(connector, ui(), "test:counting-connector", "connector", {}), "");
  CParamInterfaceClient* client = nullptr;
  ASSERT_EQ(create(client, ui(), "test:interface-client", "interface-client", {{"client-connector", "ui.connector"}}),
            "");
  ASSERT_NE(window(ui(), "dialog"), nullptr);
  EXPECT_EQ(connector->receives, 0);
  ASSERT_NE(window(ui(), "main", {}, {{"is-main-window", "true"}}), nullptr);
  EXPECT_EQ(connector->receives, 1);
}

} // namespace
} // namespace kel::test
