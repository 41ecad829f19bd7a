/*
 * Checks how a style object turns its switch attributes and the brightness of certain palette
 * colours into the attributes that views read, and how it has open windows redrawn. Loading fills
 * the pointers to the tree, palette and style and connects the palette, so it has to come before
 * the helpers that read or change them. The last test is the exception: it builds a bare style by
 * hand and leaves the palette pointer null. Outputs are read straight after a change, with no
 * explicit update call in between.
 */
#include "Support/CPaletteTestSupport.h"

#include "Support/CLogTestSupport.h"

#include "UI/Palette/CStyle.h"
#include "UI/Views/CViewInvalidation.h"
#include "UI/Windows/CWindowSharedData.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using test::CRecordingConsole;
using test::CTestParamLink;
using test::takeMessage;

// A view standing for a window's owning view: counts its redraws.
class CCountingView : public CObject, public CViewInvalidation {
public:
  void invalidate() override { ++invalidated; }
  i32 invalidated = 0;
};

// Gives the counting view a type name, so that a test can create it through addChild like the
// other nodes of the tree.
const CCreatorEntry kStyleTestCreatorTable[] = {
    {"test:counting-view", &createObjectOf<CCountingView>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

class CStyleTest : public test::CPaletteTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CPaletteTreeTest::SetUp());
    // A function-local static runs its initializer once per process, so the table is registered
    // for the first test only, although each test gets a new fixture. The lambda uses EXPECT_EQ
    // because a fatal assertion cannot be used in a function that returns a value.
    static const bool registered = [] {
      EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kStyleTestCreatorTable)), "");
      return true;
    }();
    (void)registered;
  }

  // The product's document with the built-in palette applied.
  void loadStyled() {
    // A fatal assertion here leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    root_ = loadUI();
    ASSERT_NE(root_, nullptr);
    palette_ = paletteOf(root_);
    ASSERT_NE(palette_, nullptr);
    style_ = dynamic_cast<CStyle*>(root_->findObject(CString("ui.style")));
    ASSERT_NE(style_, nullptr);
    ASSERT_NO_FATAL_FAILURE(connect(palette_, link_, builtInParamData()));
  }

  std::string text(const char* name) const { return style_->getAttrString(name).toStdString(); }
  f64 number(const char* name) const { return style_->getAttrDouble(name); }

  // Needs the palette, so it works only after loadStyled.
  void setBrightness(const char* color, f64 value) {
    CDynamicColor* c = palette_->findColorObject(CString(color));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(takeMessage(c->setAttrDouble(CString("brightness"), value)), "");
  }

  void setSwitch(const char* name, bool on) {
    ASSERT_EQ(takeMessage(style_->setAttrText(CString(name), CString(on ? "true" : "false"))), "");
  }

  CObject* root_ = nullptr;
  CDynamicPalette* palette_ = nullptr;
  CStyle* style_ = nullptr;
  CTestParamLink link_;
};

TEST_F(CStyleTest, DefaultSettingsGiveTheFlatTexturedLook) {
  ASSERT_NO_FATAL_FAILURE(loadStyled());
  // These three frame values change as a set with LargerPanelBorder; the next test checks the
  // other set.
  EXPECT_EQ(text("title-frame-spread"), "1");
  EXPECT_EQ(text("title-frame-caption-border"), "B5.5");
  EXPECT_EQ(text("title-frame-spread-overlays"), "-1");
  EXPECT_EQ(text("meter-inner-border"), "0");
  EXPECT_EQ(text("meter-inner-border-spread"), "2");
  EXPECT_EQ(text("meter-inner-border-spread2"), "4");
  EXPECT_EQ(style_->getAttrInt("is-global-light-hidden"), 0);
  EXPECT_EQ(style_->getAttrInt("is-shadow-hidden"), 0);
  EXPECT_EQ(number("overlay-gradient-opacity"), 0.0);
  EXPECT_EQ(number("scroller-shadow-opacity"), 0.33);
  EXPECT_EQ(number("overlay-texture-opacity"), 0.75);
  EXPECT_EQ(number("overlay-texture-opacity-bg"), 1.0);
  EXPECT_EQ(text("panel-color"), "Panel");
  EXPECT_EQ(text("panel-gradient-color"), "PanelGradient");
  EXPECT_EQ(text("button-image-set"), "shared::is.button");
}

TEST_F(CStyleTest, SwitchesAndSwitchColoursChangeTheOutputs) {
  ASSERT_NO_FATAL_FAILURE(loadStyled());
  // Textures off and flat panels off (brightness exactly 0 is off).
  ASSERT_NO_FATAL_FAILURE(setSwitch("ui-textures", false));
  ASSERT_NO_FATAL_FAILURE(setBrightness("FlatPanels", 0.0));
  EXPECT_EQ(text("panel-color"), "RealisticPanel");
  EXPECT_EQ(text("panel-gradient-color"), "RealisticPanelGradient");
  EXPECT_EQ(number("overlay-texture-opacity"), 0.33);
  EXPECT_EQ(number("overlay-texture-opacity-bg"), 0.0);
  // With textures off the gradient rises from 0 to 0.66 while the spotlight is on; switching the
  // spotlight off as well takes it to 1.
  EXPECT_EQ(number("overlay-gradient-opacity"), 0.66);
  ASSERT_NO_FATAL_FAILURE(setSwitch("ui-spotlight", false));
  EXPECT_EQ(number("overlay-gradient-opacity"), 1.0);
  EXPECT_EQ(style_->getAttrInt("is-global-light-hidden"), 1);
  // Textures off with flat panels on.
  ASSERT_NO_FATAL_FAILURE(setBrightness("FlatPanels", 60.0));
  EXPECT_EQ(text("panel-color"), "Panel");
  // Textures are still off from the steps above, so only the panel kind differs: 0.33 with
  // realistic panels, 0 with flat ones.
  EXPECT_EQ(number("overlay-texture-opacity"), 0.0);
  ASSERT_NO_FATAL_FAILURE(setSwitch("ui-shadows", false));
  EXPECT_EQ(style_->getAttrInt("is-shadow-hidden"), 1);
  EXPECT_EQ(number("scroller-shadow-opacity"), 0.0);

  // A brightness of 1 is enough to switch the border on. Both spreads fall by 0.75: 1 to 0.25, and
  // -1 to -1.75.
  ASSERT_NO_FATAL_FAILURE(setBrightness("LargerPanelBorder", 1.0));
  EXPECT_EQ(text("title-frame-spread"), "0.25");
  EXPECT_EQ(text("title-frame-caption-border"), "B4");
  EXPECT_EQ(text("title-frame-spread-overlays"), "-1.75");
  ASSERT_NO_FATAL_FAILURE(setBrightness("MeterInnerBorder", 30.0));
  // Each of the three meter values is one higher than its default: 0, 2 and 4 become 1, 3 and 5.
  EXPECT_EQ(text("meter-inner-border"), "1");
  EXPECT_EQ(text("meter-inner-border-spread"), "3");
  EXPECT_EQ(text("meter-inner-border-spread2"), "5");
}

TEST_F(CStyleTest, EveryOpenWindowIsRedrawnAndMissingOnesAreSkipped) {
  ASSERT_NO_FATAL_FAILURE(loadStyled());
  CObject* ui = root_->findObject(CString("ui"));
  CObject* view = nullptr;
  // The node names matter: "view" below "ui", with a child "window", gives the path ui.view.window
  // that is listed further down.
  ASSERT_EQ(takeMessage(ui->addChild(&view, CString("test:counting-view"), CString("view"), false)), "");
  CObject* window = nullptr;
  ASSERT_EQ(takeMessage(view->addChild(&window, CString("core:object"), CString("window"), false)), "");
  CObject* plainOwner = nullptr;
  ASSERT_EQ(takeMessage(ui->addChild(&plainOwner, CString("core:object"), CString("plain"), false)), "");
  CObject* plainWindow = nullptr;
  ASSERT_EQ(takeMessage(plainOwner->addChild(&plainWindow, CString("core:object"), CString("window"), false)), "");
  auto* shared = dynamic_cast<CWindowSharedData*>(root_->findObject(CString("ui.window-shared-data")));
  ASSERT_NE(shared, nullptr);
  // The document's own main window may be open already.
  const i32 before = shared->getOpenWindows().count();
  shared->addOpenWindow(CString("ui.view.window"));
  shared->addOpenWindow(CString("ui.view.window")); // listed once
  shared->addOpenWindow(CString("ui.gone.window"));
  shared->addOpenWindow(CString("ui.plain.window")); // its owner is no view
  // Four calls add three entries: the repeated path is dropped, while the path that leads to no
  // object still counts, since adding does not check that it exists.
  EXPECT_EQ(shared->getOpenWindows().count(), before + 3);

  // The update has to succeed even though two of the listed windows have no view to redraw. A
  // count of 1 then shows that the good entry is reached, and only once.
  ASSERT_EQ(takeMessage(style_->updateStyle()), "");
  EXPECT_EQ(static_cast<CCountingView*>(view)->invalidated, 1);
  shared->removeOpenWindow(CString("ui.view.window"));
  // Changing a switch updates the style too, but the window is no longer listed, so the count
  // stays at 1.
  ASSERT_NO_FATAL_FAILURE(setSwitch("ui-textures", false));
  EXPECT_EQ(static_cast<CCountingView*>(view)->invalidated, 1);
}

TEST_F(CStyleTest, AStyleWithoutPaletteOrWindowDataUsesItsDefaults) {
  CObject* root = loadDocument("");
  ASSERT_NE(root, nullptr);
  CObject* ui = nullptr;
  ASSERT_EQ(takeMessage(root->addChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false)), "");
  CObject* object = nullptr;
  ASSERT_EQ(takeMessage(ui->addChild(&object, CString("ui:style"), CString("style"), false)), "");
  style_ = static_cast<CStyle*>(object);
  ASSERT_EQ(takeMessage(style_->init()), "");
  // Created before the switch is set, so that the messages of that update are recorded.
  CRecordingConsole console;
  ASSERT_NO_FATAL_FAILURE(setSwitch("ui-textures", true));
  // Flat panels count as on, the border switches as off; the spotlight and
  // shadows are off while their attributes are absent.
  EXPECT_EQ(number("overlay-texture-opacity"), 0.75);
  EXPECT_EQ(text("title-frame-caption-border"), "B5.5");
  EXPECT_EQ(text("meter-inner-border"), "0");
  EXPECT_EQ(style_->getAttrInt("is-shadow-hidden"), 1);
  bool reported = false;
  // One matching line is enough; the number and order of the messages are left open.
  for (const std::string& line : console.lines)
    reported = reported || line.find("Target object not found") != std::string::npos;
  EXPECT_TRUE(reported);
}

} // namespace
} // namespace kel
