// The settings window as a person uses it: opened from the title strip's
// button through the built bundle in a host's window on the test command's
// X server, each control clicked or dragged, and what it changed seen in the
// settings every instance reads, in a second open editor and in the next
// instance; the windows reopening where the user left them.

#include "BundleTestConstants.h"
#include "CAttachedEditor.h"
#include "CPrivateSettingsFolder.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

namespace {

using bundletest::kOversampling;

// Drawing runs on the render jobs' worker threads. The settings live in a
// folder of the test's own.
class CTrembalornBundleSettingsWindowThreads : public CBundleEditorTest {};

// The settings button of the main window's title strip, in layout units at
// scale 1.0; the settings window's size and its close button.
constexpr i32 kSettingsButtonX = 129;
constexpr i32 kSettingsButtonY = 19;
constexpr i32 kWindowWidth = 470;
constexpr i32 kWindowHeight = 520;
constexpr i32 kSettingsCloseX = 436;
constexpr i32 kSettingsCloseY = 17;

// The stores the product's settings are kept in, read afresh from the
// settings folder by stores of the test's own.
enum class EStore { kGlobal, kGroup, kLocal };

std::string stored(EStore which, const char* item) {
  CString text;
  if (which == EStore::kGlobal) {
    CAppDataGlobal store{CString(kAppDataMakerName)};
    CAppData::readString(text, store, CString(item), CString());
  } else if (which == EStore::kGroup) {
    CAppDataGroup store{CString(kAppDataMakerName), CString(kAppDataGroupName)};
    CAppData::readString(text, store, CString(item), CString());
  } else {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::readString(text, store, CString(item), CString());
  }
  return text.toStdString();
}

// Editors side by side, each in a host window of its own: the host's run
// loops take turns, as one main thread serves every editor of a host.
struct CEditors {
  std::vector<CAttachedEditor*> all;

  void run(i32 ms) {
    for (i32 spent = 0; spent < ms; spent += 10)
      for (CAttachedEditor* editor : all)
        editor->frame.runFor(5);
  }
  bool waitUntil(const std::function<bool()>& done, i32 ms = 20000) {
    for (i32 waited = 0; !done(); waited += 50) {
      if (waited >= ms)
        return false;
      run(50);
    }
    return true;
  }
  int xdotool(const std::string& arguments, i32 ms = 300) {
    const int status = std::system(("xdotool " + arguments).c_str());
    run(ms);
    return status;
  }
  int click(u64 id, i32 x, i32 y, i32 ms = 400) { return xdotool(at(id, x, y) + " click 1", ms); }
  // The pointer away from every window of the editors, so that nothing shows a hover.
  void pointerAway() { xdotool("mousemove 2500 1550", 200); }
};

// The settings window opened from the title strip of the editor's host
// window; 0 when it did not come.
u64 openSettings(CEditors& editors, CAttachedEditor& editor, f64 scale = 1.0) {
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
  editors.click(editor.window.parentId(), units(kSettingsButtonX), units(kSettingsButtonY), 800);
  u64 id = 0;
  editors.waitUntil([&] {
    const std::vector<u64> found = newWindows(displayOf(editor), before);
    id = found.size() == 1 ? found.front() : 0;
    return id != 0;
  });
  return id;
}

SShownWindow shownOf(CAttachedEditor& editor, u64 id) {
  SShownWindow shown;
  EXPECT_TRUE(capture(displayOf(editor), id, shown));
  return shown;
}

// The screen's top-left corner of a window.
std::pair<i32, i32> originOf(CAttachedEditor& editor, u64 id) {
  i32 x = 0;
  i32 y = 0;
  screenOrigin(displayOf(editor), id, x, y);
  return {x, y};
}

//==== opening, closing, the look at scales 1 and 2

class CTrembalornBundleSettingsWindowScaleThreads : public CTrembalornBundleSettingsWindowThreads,
                                                     public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CTrembalornBundleSettingsWindowThreads::SetUp();
  }
};

// The title strip's button opens the window below itself, drawn whole in
// proportion to the editor's scale: its three framed groups and the colours
// row; its close button and a second click on the title strip's button take
// it away, and one left open goes with the editor.
TEST_P(CTrembalornBundleSettingsWindowScaleThreads, TheSettingsWindowOpensFromTheTitleStripAtTheEditorsScale) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  CEditors editors{{&editor}};
  const f64 scale = std::atof(GetParam());
  const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));

  u64 id = openSettings(editors, editor, scale);
  ASSERT_NE(id, 0u) << "the settings window did not open";
  editors.pointerAway();
  editors.run(300);
  const SShownWindow shown = shownOf(editor, id);
  saveShot(shown, (std::string("settings-window-") + GetParam()).c_str());
  EXPECT_EQ(shown.width, units(kWindowWidth));
  EXPECT_EQ(shown.height, units(kWindowHeight));
  // Below the button, its left edge at the button's.
  const auto [x, y] = originOf(editor, id);
  EXPECT_NEAR(x, units(kSettingsButtonX - 9), 2);
  EXPECT_NEAR(y, units(kSettingsButtonY + 9), 2);
  // Every group draws: labels, sliders, buttons, check boxes.
  EXPECT_GT(shown.colours(units(14), units(44), units(440), units(80)), 8u) << "no precision sliders";
  EXPECT_GT(shown.colours(units(14), units(144), units(440), units(110)), 8u) << "no selectors";
  EXPECT_GT(shown.colours(units(14), units(282), units(440), units(166)), 8u) << "no switches";
  EXPECT_GT(shown.colours(units(14), units(468), units(440), units(22)), 4u) << "no colours row";

  ASSERT_EQ(editors.click(id, units(kSettingsCloseX), units(kSettingsCloseY)), 0);
  EXPECT_TRUE(editors.waitUntil([&] { return newWindows(displayOf(editor), before).empty(); }))
      << "the close button did not close the window";
  id = openSettings(editors, editor, scale);
  ASSERT_NE(id, 0u) << "the settings window did not open again";
  ASSERT_EQ(editors.click(host, units(kSettingsButtonX), units(kSettingsButtonY)), 0);
  EXPECT_TRUE(editors.waitUntil([&] { return newWindows(displayOf(editor), before).empty(); }))
      << "the title strip's button did not close the window";

  ASSERT_NE(openSettings(editors, editor, scale), 0u);
  editor.detach();
  editor.frame.runFor(300);
  EXPECT_EQ(editor.frame.getTimerCount(), 0u);
  EXPECT_EQ(editor.frame.getEventHandlerCount(), 0u);
  EXPECT_EQ(mappedTopLevels(displayOf(editor)).size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundleSettingsWindowScaleThreads, ::testing::Values("1.0", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "One" : "Two");
                         });

//==== every control, in two editors and the next instance

// A rectangle of a window, in layout units at scale 1.0.
struct SRect {
  i32 x, y, width, height;
};

std::vector<u32> areaOf(const SShownWindow& shown, const SRect& r) {
  return shown.area(r.x, r.y, r.width, r.height);
}

// One control of the settings window: what the user does with it (a click,
// or, when dx is not 0, dx steps of the wheel up), where it shows its value, and the
// setting it keeps: the stored text it must leave, or, when that is empty,
// any text but the one before.
struct SSettingsControl {
  const char* name;
  i32 x, y, dx;
  SRect shows;
  EStore store;
  const char* item;
  const char* expected;
};

// The sliders' rows, the selectors' buttons and the switches' check boxes.
constexpr SRect kDragSlider = {174, 44, 200, 22};
constexpr SRect kWheelSlider = {174, 72, 200, 22};
constexpr SRect kShiftSlider = {174, 100, 200, 22};
constexpr i32 kFpsRowY = 156;
constexpr i32 kFilterRowY = 186;
constexpr i32 kLevelRowY = 216;
constexpr i32 kFps60X = 281;
constexpr i32 kMinPhaseX = 203;
constexpr i32 kLevel8X = 257;
constexpr SRect kFpsButtons = {174, 144, 260, 24};
constexpr SRect kFilterButtons = {174, 174, 260, 24};
constexpr SRect kLevelButtons = {174, 204, 260, 24};
constexpr i32 kSwitchTop = 282;
constexpr i32 kLeftBoxX = 14;
constexpr i32 kRightBoxX = 235;
constexpr SRect boxAt(i32 x, i32 row) {
  return {x, kSwitchTop + 24 * row, 22, 22};
}

// The oversampling's "2X".
constexpr f64 kTwice = 0.5;

// What a stereo click sounds like after 100 ms of silence: 100 ms from
// the click on, left channel.
std::vector<f64> clickResponse(CVST3HostPlugin& plugin, i64& position) {
  constexpr i32 kBlock = 480;
  std::vector<f64> response;
  std::vector<f64> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
  const f64* inputs[] = {left.data(), right.data()};
  f64* outputs[] = {outLeft.data(), outRight.data()};
  for (i32 block = 0; block < 20; ++block) {
    left.assign(kBlock, 0.0);
    right.assign(kBlock, 0.0);
    if (block == 10)
      left[0] = right[0] = 0.5;
    EXPECT_TRUE(plugin.renderBlock(inputs, nullptr, outputs, kBlock, position, nullptr, 0));
    position += kBlock;
    if (block >= 10)
      response.insert(response.end(), outLeft.begin(), outLeft.end());
  }
  return response;
}

f64 largestDifference(const std::vector<f64>& a, const std::vector<f64>& b) {
  f64 worst = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// Each control of the settings window changes the setting it stands for:
// the stored value every instance reads changes, the same window of a second
// open editor shows the change at once, and the next instance's window shows
// it too. The oversampling filter's choice changes the sound and keeps the
// latency the instance reports.
TEST_F(CTrembalornBundleSettingsWindowThreads, EachControlChangesItsSettingForEveryEditorAndTheNextInstance) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& first = *editor_;
  CVST3HostPlugin other;
  make(other, bundletest::setupOf(48000.0, 4096, true));
  CAttachedEditor second(other);
  second.attach();
  CEditors editors{{&first, &second}};
  // The second host's window beside the first.
  XMoveWindow(displayOf(second), static_cast<Window>(second.window.parentId()), 1000, 0);
  XSync(displayOf(second), False);
  editors.run(300);
  const u64 one = openSettings(editors, first);
  ASSERT_NE(one, 0u) << "the first editor's settings window did not open";
  const u64 two = openSettings(editors, second);
  ASSERT_NE(two, 0u) << "the second editor's settings window did not open";
  editors.pointerAway();

  const SSettingsControl kControls[] = {
      {"drag precision", 274, 55, 3, kDragSlider, EStore::kGlobal, "drag-precision", ""},
      {"drag precision reset", 430, 53, 0, kDragSlider, EStore::kGlobal, "drag-precision", "0.8"},
      {"wheel precision", 274, 83, 3, kWheelSlider, EStore::kGlobal, "mouse-wheel-precision", ""},
      {"wheel precision reset", 430, 81, 0, kWheelSlider, EStore::kGlobal, "mouse-wheel-precision", "0.5"},
      {"shift precision", 274, 111, 3, kShiftSlider, EStore::kGlobal, "shift-key-precision", ""},
      {"shift precision reset", 430, 109, 0, kShiftSlider, EStore::kGlobal, "shift-key-precision", "0.5"},
      {"frame rate 60", kFps60X, kFpsRowY, 0, kFpsButtons, EStore::kGlobal, "frames-per-second", "60"},
      {"filter Min-Phase", kMinPhaseX, kFilterRowY, 0, kFilterButtons, EStore::kLocal, "lp-oversampling-enable", "0"},
      {"level 8X", kLevel8X, kLevelRowY, 0, kLevelButtons, EStore::kGroup, "oversampling-level", "2"},
      {"knob labels", kLeftBoxX + 11, kSwitchTop + 11, 0, boxAt(kLeftBoxX, 0), EStore::kGlobal, "show-knob-labels", ""},
      {"radial knobs", kLeftBoxX + 11, kSwitchTop + 35, 0, boxAt(kLeftBoxX, 1), EStore::kGlobal, "radial-knob-mode", ""},
      {"wheel on lists", kLeftBoxX + 11, kSwitchTop + 59, 0, boxAt(kLeftBoxX, 2), EStore::kGlobal, "is-mouse-wheel-on-lists", ""},
      {"curve drag adds points", kLeftBoxX + 11, kSwitchTop + 83, 0, boxAt(kLeftBoxX, 3), EStore::kGlobal, "is-curve-drag-adds-points", ""},
      {"tablet mode", kLeftBoxX + 11, kSwitchTop + 107, 0, boxAt(kLeftBoxX, 4), EStore::kGlobal, "tablet-mode", ""},
      {"virtual keyboard", kLeftBoxX + 11, kSwitchTop + 131, 0, boxAt(kLeftBoxX, 5), EStore::kGlobal, "show-virtual-keyboard", ""},
      {"preset selector", kLeftBoxX + 11, kSwitchTop + 155, 0, boxAt(kLeftBoxX, 6), EStore::kGlobal, "show-preset-selector", ""},
      {"spotlight", kRightBoxX + 11, kSwitchTop + 11, 0, boxAt(kRightBoxX, 0), EStore::kGlobal, "ui-spotlight", ""},
      {"shadows", kRightBoxX + 11, kSwitchTop + 35, 0, boxAt(kRightBoxX, 1), EStore::kGlobal, "ui-shadows", ""},
      {"textures", kRightBoxX + 11, kSwitchTop + 59, 0, boxAt(kRightBoxX, 2), EStore::kGlobal, "ui-textures", ""},
      {"flat meters", kRightBoxX + 11, kSwitchTop + 83, 0, boxAt(kRightBoxX, 3), EStore::kGlobal, "ui-flat-meters", ""},
      {"window positions", kRightBoxX + 11, kSwitchTop + 107, 0, boxAt(kRightBoxX, 4), EStore::kGlobal, "winpos-store", ""},
  };
  // Oversampled by 2: the response to a click shows which filters run.
  i64 position = 0;
  ASSERT_TRUE(plugin_->setParameter(kOversampling, kTwice));
  const u32 latency = plugin_->getLatency();
  const std::vector<f64> linearPhase = clickResponse(*plugin_, position);
  ASSERT_LE(largestDifference(clickResponse(*plugin_, position), linearPhase), 1e-9) << "the response is not steady";
  for (const SSettingsControl& c : kControls) {
    SCOPED_TRACE(c.name);
    const std::string storedBefore = stored(c.store, c.item);
    const std::vector<u32> secondBefore = areaOf(shownOf(second, two), c.shows);
    if (c.dx == 0) {
      ASSERT_EQ(editors.click(one, c.x, c.y), 0);
    } else {
      for (i32 step = 0; step < c.dx; ++step)
        ASSERT_EQ(editors.xdotool(at(one, c.x, c.y) + " click 4", 150), 0);
    }
    editors.pointerAway();
    EXPECT_TRUE(editors.waitUntil([&] {
      const std::string now = stored(c.store, c.item);
      return *c.expected != 0 ? now == c.expected : now != storedBefore && !now.empty();
    })) << "stored " << stored(c.store, c.item) << ", before " << storedBefore;
    // The second editor shows what the first shows, and not what it showed.
    std::vector<u32> shownFirst;
    std::vector<u32> shownSecond;
    EXPECT_TRUE(editors.waitUntil([&] {
      shownFirst = areaOf(shownOf(first, one), c.shows);
      shownSecond = areaOf(shownOf(second, two), c.shows);
      return shownSecond == shownFirst && shownSecond != secondBefore;
    })) << "the second editor did not follow";
    if (std::string(c.item) == "lp-oversampling-enable") {
      // Another sound through the minimum-phase filters, at the same
      // latency: the product pads every filter choice to one delay.
      EXPECT_GT(largestDifference(clickResponse(*plugin_, position), linearPhase), 1e-3)
          << "the filters did not change";
      EXPECT_EQ(plugin_->getLatency(), latency);
    }
  }
  const SShownWindow changed = shownOf(first, one);
  saveShot(changed, "settings-window-changed");
  saveShot(shownOf(second, two), "settings-window-changed-second");

  // The next instance starts with every change: its window shows each
  // control as the first editor's did.
  second.detach();
  first.detach();
  editors.all.clear();
  CVST3HostPlugin next;
  make(next, bundletest::setupOf(48000.0, 4096, true));
  CAttachedEditor third(next);
  third.attach();
  editors.all.push_back(&third);
  const u64 three = openSettings(editors, third);
  ASSERT_NE(three, 0u) << "the next instance's settings window did not open";
  editors.pointerAway();
  for (const SSettingsControl& c : kControls) {
    SCOPED_TRACE(c.name);
    std::vector<u32> shown;
    EXPECT_TRUE(editors.waitUntil([&] {
      shown = areaOf(shownOf(third, three), c.shows);
      return shown == areaOf(changed, c.shows);
    })) << "the next instance does not show the change";
  }
  // The next instance runs the minimum-phase filters from the start.
  i64 nextPosition = 0;
  ASSERT_TRUE(next.setParameter(kOversampling, kTwice));
  EXPECT_GT(largestDifference(clickResponse(next, nextPosition), linearPhase), 1e-3);
  third.detach();
}

//==== position memory

// A window moved away from where it opened reopens where the user left
// it: the settings window, the colour editor and the preset manager, each
// closed by its opener and opened again, and once more in a new editor.
TEST_F(CTrembalornBundleSettingsWindowThreads, WindowsReopenWhereTheUserLeftThem) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  CEditors editors{{&editor}};
  const u64 host = editor.window.parentId();
  const struct {
    const char* name;
    i32 openerX, openerY; // on the main window
    const char* key;      // of the product's settings
  } kWindows[] = {
      {"settings", kSettingsButtonX, kSettingsButtonY, "winpos-settings"},
      {"colour editor", 333, 19, "winpos-uicolor-editor"},
      {"preset manager", 355, 19, "winpos-presets"},
  };
  std::vector<std::pair<i32, i32>> left;
  for (const auto& w : kWindows) {
    SCOPED_TRACE(w.name);
    const std::vector<u64> before = mappedTopLevels(displayOf(editor));
    const auto opened = [&] {
      u64 id = 0;
      editors.click(host, w.openerX, w.openerY, 800);
      editors.waitUntil([&] {
        const std::vector<u64> found = newWindows(displayOf(editor), before);
        id = found.size() == 1 ? found.front() : 0;
        return id != 0;
      });
      return id;
    };
    u64 id = opened();
    ASSERT_NE(id, 0u) << "did not open";
    const auto [x0, y0] = originOf(editor, id);
    // Moved 150 right and 120 down, as a window manager moves it for the
    // user, with the pointer over it then.
    XMoveWindow(displayOf(editor), static_cast<Window>(id), x0 + 150, y0 + 120);
    XSync(displayOf(editor), False);
    std::pair<i32, i32> moved;
    ASSERT_TRUE(editors.waitUntil([&] {
      moved = originOf(editor, id);
      return moved.first == x0 + 150 && moved.second == y0 + 120;
    })) << "the window did not move: at " << moved.first << ", " << moved.second;
    ASSERT_EQ(editors.xdotool(at(id, 3, 150) + " mousemove_relative 2 2", 700), 0);
    ASSERT_EQ(editors.click(host, w.openerX, w.openerY), 0);
    ASSERT_TRUE(editors.waitUntil([&] { return newWindows(displayOf(editor), before).empty(); }))
        << "did not close";
    // Kept as soon as it closes.
    EXPECT_TRUE(editors.waitUntil([&] { return !stored(EStore::kLocal, w.key).empty(); })) << "no position kept";
    id = opened();
    ASSERT_NE(id, 0u) << "did not open again";
    std::pair<i32, i32> reopened;
    EXPECT_TRUE(editors.waitUntil([&] {
      reopened = originOf(editor, id);
      return reopened == moved;
    })) << "reopened at " << reopened.first << ", " << reopened.second;
    left.push_back(moved);
    ASSERT_EQ(editors.click(host, w.openerX, w.openerY), 0);
    ASSERT_TRUE(editors.waitUntil([&] { return newWindows(displayOf(editor), before).empty(); }));
  }

  // A new editor of a new instance opens them there too.
  editor.detach();
  editors.all.clear();
  CVST3HostPlugin next;
  make(next, bundletest::setupOf(48000.0, 4096, true));
  CAttachedEditor again(next);
  again.attach();
  editors.all.push_back(&again);
  for (size_t i = 0; i < std::size(kWindows); ++i) {
    const auto& w = kWindows[i];
    SCOPED_TRACE(w.name);
    const std::vector<u64> before = mappedTopLevels(displayOf(again));
    ASSERT_EQ(editors.click(again.window.parentId(), w.openerX, w.openerY, 800), 0);
    u64 id = 0;
    ASSERT_TRUE(editors.waitUntil([&] {
      const std::vector<u64> found = newWindows(displayOf(again), before);
      id = found.size() == 1 ? found.front() : 0;
      return id != 0;
    })) << "did not open";
    std::pair<i32, i32> reopened;
    EXPECT_TRUE(editors.waitUntil([&] {
      reopened = originOf(again, id);
      return reopened == left[i];
    })) << "opened at " << reopened.first << ", " << reopened.second;
    ASSERT_EQ(editors.click(again.window.parentId(), w.openerX, w.openerY), 0);
    ASSERT_TRUE(editors.waitUntil([&] { return newWindows(displayOf(again), before).empty(); }));
  }
  again.detach();
}

} // namespace
} // namespace kel
