// Two single-line fields of one tab group in a real window on the X server,
// typed into by another client (xdotool): a click places the caret, words
// undo and redo with Control+Z and Control+Y, Shift+End selects, Tab moves
// on, Return commits and Escape takes an edit back. With
// TREMBALORN_SHOT_FOLDER set, each step's window is written there as
// "readout-alt-<step>.ppm". Skipped when xdotool is missing.

#include "UI/Controls/CCaption.h"
#include "UI/Controls/CReadOutAlt.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Platform/CX11UIPlatform.h"

#include "Support/CTextTestSupport.h"
#include "Support/CWindowTreeTestSupport.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"
#include "Support/CX11Pixels.h"
#include "Support/CShotFile.h"
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace kel::test {
namespace {

class CReadOutAltX11Threads : public CWindowTreeTest {
protected:
  // The window's size.
  static constexpr i32 kW = 320;
  static constexpr i32 kH = 112;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    if (CCreatorRegistry::find(CString("ui:readout-alt")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kUIControlCreatorTable)), "");
    }
    resources_.declare(CObject::getSharedTreeRoot(), folder_);
    colour("FieldText", "e0e0e0", "1");
    window_ = window(ui(), "main", {{"width", "320"}, {"height", "112"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    CView* root = window_->getRootViewOfWindow();
    // A panel behind the fields, as the editor's panels are: it repaints
    // what a field no longer covers.
    CColorFill* panel = nullptr;
    ASSERT_EQ(createList(panel, root, "ui:color-fill", "panel", {{"placement", "full"}, {"width", "100%"},
                                                                 {"height", "100%"}}),
              "");
    ASSERT_NE(panel, nullptr);
    panel->getFillColor().setFlat(0x20, 0x28, 0x40);
    CObject* holder = nullptr;
    ASSERT_EQ(create(holder, root, "core:object", "list-template", {}), "");
    root->setRuntimeTemplate(CString("ui:value-list-manual"), holder);
    // The third overflows: not being edited, it shows its end after three dots.
    for (auto [name, title] : {std::pair{"first", ""}, {"second", "second"},
                               {"third", "a text far too long for its field, whose end shows"}}) {
      CReadOutAlt* made = nullptr;
      ASSERT_EQ(createList(made, panel, "ui:readout-alt", name,
                           {{"font-name", "shared::font.base"}, {"placement", "top"}, {"width", "300"},
                            {"height", "24"}, {"outer-border", "4"}, {"inner-border", "4"}, {"is-focusable", "true"},
                            {"text-color", "FieldText"}, {"tab-group", "form"}, {"word-break-chars", " "},
                            {"value-list-manual-tag", "ui:value-list-manual"}, {"title", title}}),
                "");
      ASSERT_NE(made, nullptr);
      made->setCreationAttrs(nullptr);
      fields_.push_back(made);
    }
  }

  void colour(const char* name, const char* tone, const char* contrast) {
    CObject* palette = tree_->findObject(CString("ui.palette"));
    CObject* made = nullptr;
    ASSERT_EQ(takeMessage(palette->addChild(&made, CString("ui:dynamic-color"), CString(name), false)), "");
    for (const auto& [attr, value] : {std::pair{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", tone},
                                      {"opacity", "1"}, {"contrast", contrast}, {"brightness", "0"}})
      ASSERT_EQ(takeMessage(made->setAttrText(CString(attr), CString(value), false)), "");
    ASSERT_EQ(takeMessage(made->init()), "");
    ASSERT_EQ(takeMessage(static_cast<CDynamicColor*>(made)->updateColor()), "");
  }

  testing_text::CTextResources resources_;
  CWindowRenderer* window_ = nullptr;
  std::vector<CReadOutAlt*> fields_;
};

TEST_F(CReadOutAltX11Threads, KeysAndClicksOfAnotherClientEditTheFields) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock displayLock;
  if (!haveXdotool())
    GTEST_SKIP() << "xdotool is needed";
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow native(window_);
    ASSERT_TRUE(native.open(0, 0, 0, kW, kH));
    const unsigned long id = native.getNativeWindow()->getNativeId();
    auto settle = [&](int rounds) {
      for (int step = 0; step < rounds; ++step) {
        XSync(display, False);
        platform.pump();
        shared_->updateTime();
        destroyError(window_->runEvent(CString("render-timer")));
        loop_.runOnce(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      XSync(display, False);
      platform.pump();
    };
    // Waits for what the other client does, as long as a loaded machine needs.
    auto settleUntil = [&](const std::function<bool()>& done) {
      for (int step = 0; step < 400 && !done(); ++step)
        settle(1);
      settle(10);
    };
    auto shown = [&] { return test::readX11Pixels(display, id, 0, 0, kW, kH); };
    auto save = [&](const std::vector<u32>& pixels, const char* step) {
      const char* folder = test::shotFolder();
      if (folder == nullptr || pixels.size() != static_cast<std::size_t>(kW * kH))
        return;
      const std::string path = std::string(folder) + "/readout-alt-" + step + ".ppm";
      test::writeShotFile(path, kW, kH, pixels, test::EShotRed::HighByte);
    };
    // Pixels of the first field's text band that are not the background.
    auto inked = [&](const std::vector<u32>& pixels, i32 row0, i32 row1) {
      i32 count = 0;
      for (i32 y = row0; y < row1; ++y)
        for (i32 x = 0; x < kW; ++x)
          count += pixels[static_cast<std::size_t>(y * kW + x)] != pixels[0] ? 1 : 0;
      return count;
    };
    const std::string win = " --window " + std::to_string(id) + " ";
    auto xdo = [&](const std::string& command) { ASSERT_EQ(std::system(("xdotool " + command).c_str()), 0) << command; };
    CReadOutAlt* first = fields_[0];
    CReadOutAlt* second = fields_[1];
    auto textOf = [](CReadOutAlt* f) { return f->getText().toStdString(); };

    settle(40);
    const std::vector<u32> empty = shown();
    save(empty, "1-start");
    ASSERT_EQ(empty.size(), static_cast<std::size_t>(kW * kH));
    EXPECT_EQ(inked(empty, 0, 30), 0); // the first field is empty
    EXPECT_GT(inked(empty, 30, 62), 0); // "second"
    EXPECT_GT(inked(empty, 64, 96), 0); // the third, with its dots
    EXPECT_EQ(fields_[2]->getGlyphs().count() > 3, true);

    // A click in the first field takes the focus and places the caret.
    const f64* area = first->getLastArea();
    xdo("mousemove" + win + std::to_string(static_cast<int>(area[0]) + 20) + " " +
        std::to_string(static_cast<int>(area[1]) + 12));
    xdo("click 1");
    settleUntil([&] { return shared_->getKeyFocusView() == first; });
    ASSERT_EQ(shared_->getKeyFocusView(), first);
    EXPECT_EQ(first->getCaret(), 0);

    struct Step {
      const char* name;
      std::string command;
      const char* firstText;
      const char* secondText;
      i32 selectionEnd;
    };
    const Step steps[] = {
        {"2-typed", "type --delay 5" + win + "'ab cd'", "ab cd", "second", -1},
        {"3-undo", "key" + win + "ctrl+z", "ab ", "second", -1},
        {"4-undo", "key" + win + "ctrl+z", "", "second", -1},
        {"5-redo", "key" + win + "ctrl+y", "ab ", "second", -1},
        {"6-typed", "type --delay 5" + win + "'xy'", "ab xy", "second", -1},
        {"7-home", "key" + win + "Home", "ab xy", "second", -1},
        {"8-selected", "key" + win + "shift+End", "ab xy", "second", 5},
        {"9-tab", "key" + win + "Tab", "ab xy", "second", -1},
        {"10-typed", "type --delay 5" + win + "'42'", "ab xy", "42", -1},
        {"11-return", "key" + win + "Return", "ab xy", "42", -1},
    };
    std::vector<u32> looks[std::size(steps)];
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& s = steps[i];
      SCOPED_TRACE(s.name);
      xdo(s.command);
      settleUntil([&] { return textOf(first) == s.firstText && textOf(second) == s.secondText; });
      EXPECT_EQ(textOf(first), s.firstText);
      EXPECT_EQ(textOf(second), s.secondText);
      if (s.selectionEnd >= 0) {
        EXPECT_EQ(first->getSelectionEnd(), s.selectionEnd);
      }
      looks[i] = shown();
      save(looks[i], s.name);
    }
    EXPECT_GT(inked(looks[0], 0, 30), 0);      // typed text shows
    EXPECT_NE(looks[6], looks[7]);              // the selection highlight
    EXPECT_EQ(shared_->getKeyFocusView(), nullptr); // Return gave the focus up

    // Escape takes back what was typed since the focus came.
    ASSERT_EQ(takeMessage(shared_->setKeyFocusView(first, false)), "");
    xdo("type --delay 5" + win + "'zz'");
    settleUntil([&] { return textOf(first) == "ab xyzz"; });
    EXPECT_EQ(textOf(first), "ab xyzz");
    xdo("key" + win + "Escape");
    settleUntil([&] { return textOf(first) == "ab xy"; });
    EXPECT_EQ(textOf(first), "ab xy");
    EXPECT_EQ(shared_->getKeyFocusView(), nullptr);
    save(shown(), "12-escaped");
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
