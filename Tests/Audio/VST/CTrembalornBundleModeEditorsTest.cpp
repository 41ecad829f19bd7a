// The gate's and the spectrum's mode editors and quick preset selectors as a
// person uses them, through the built bundle in a host's window on the test
// command's X server: each editor opened from the glyph button before its
// selector, each of its controls turned or clicked, what it changed heard
// in the output or seen in the spectrum, a user's gate mode kept through
// the editor's preset list and chosen from the main window, the selectors
// stepped with the extra mouse buttons and the wheel, and every window
// going without a trace.

#include "CAttachedEditor.h"
#include "SListedControl.h"
#include "CPrivateSettingsFolder.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {
// Its own names: the bundle tests build in unity chunks.
namespace modeeditors {

using namespace Steinberg;

// Drawing runs on the render jobs' worker threads; one editor, on a live
// set-up (the spectrum analyses only blocks played in real time), serves
// the suite.
class CTrembalornBundleModeEditorsThreads : public CBundleEditorTest {
protected:
  bool openShared() { return openSharedEditor(liveSetup(), kWithXdotool); }
};

int click(CAttachedEditor& editor, u64 id, i32 x, i32 y, i32 ms = 400) {
  return editor.xdotool(at(id, x, y) + " click 1", ms);
}

SShownWindow shownOf(CAttachedEditor& editor, u64 id) {
  SShownWindow shown;
  EXPECT_TRUE(capture(displayOf(editor), id, shown));
  return shown;
}

SShownWindow mainOf(CAttachedEditor& editor) {
  SShownWindow shown;
  EXPECT_TRUE(editor.window.capture(shown.pixels, shown.width, shown.height));
  shown.id = editor.window.parentId();
  return shown;
}

using SControl = SListedControl;

// Every control of every window of the editor whose parameter's name holds
// part.
std::vector<SControl> controlsOf(IEditorTestAccess* access, const std::string& part) {
  std::vector<SControl> out;
  for (const SControl& c : listedControls(access, "ui"))
    if (c.param.find(part) != std::string::npos)
      out.push_back(c);
  return out;
}

// The one control of kind tag on param (its last name) in the windows whose
// paths start with window.
SControl controlOf(IEditorTestAccess* access, const std::string& window, const std::string& tag,
                   const std::string& param) {
  SControl found;
  i32 count = 0;
  for (const SControl& c : controlsOf(access, "." + param))
    if (c.tag == tag && c.path.rfind(window, 0) == 0 && c.param.size() > param.size() &&
        c.param.compare(c.param.size() - param.size(), param.size(), param) == 0 &&
        c.param[c.param.size() - param.size() - 1] == '.') {
      found = c;
      ++count;
    }
  EXPECT_EQ(count, 1) << tag << " on " << param << " in " << window;
  return found;
}

// The first component of element 0 of the parameter a bridge is bound to,
// in channel group 0, as the editor holds it.
f64 bridgeValue(IEditorTestAccess* access, const std::string& bridge) {
  f64 values[8] = {};
  int32 count = 8;
  EXPECT_EQ(access->readBridgeValues(bridge.c_str(), 0, values, &count), kResultOk) << bridge;
  return values[0];
}

// One editor window: the mode group it edits, its glyph button beside the
// quick preset selector (found by the selector's place), its window tag's
// path part, and each parameter of the group with its bridge and the kind
// of control that shows it.
struct SParam {
  const char* name;
  const char* tag; // "ui:knob" or "ui:button-base"
};
struct SModeEditor {
  const char* what;
  const char* group;     // "gate-params"
  const char* bridges;   // "ui.gate-" + name + "-bridge"
  std::vector<SParam> params;
};

const SModeEditor kGateEditor = {"gate editor",
                                 "gate-params",
                                 "ui.gate-",
                                 {{"knee", "ui:knob"},
                                  {"threshold-shift", "ui:knob"},
                                  {"smoothtime", "ui:knob"},
                                  {"attack", "ui:knob"},
                                  {"release", "ui:knob"},
                                  {"lookahead", "ui:knob"}}};
const SModeEditor kSpectrumEditor = {"spectrum editor",
                                     "spectrum-params",
                                     "ui.spectrum-",
                                     {{"block-size", "ui:knob"},
                                      {"window", "ui:knob"},
                                      {"overlap", "ui:knob"},
                                      {"avgtime", "ui:knob"},
                                      {"type", "ui:knob"},
                                      {"sectype", "ui:knob"},
                                      {"freq-low", "ui:knob"},
                                      {"freq-high", "ui:knob"},
                                      {"range-low", "ui:knob"},
                                      {"range-high", "ui:knob"},
                                      {"slope", "ui:knob"},
                                      {"secenable", "ui:button-base"},
                                      {"fill", "ui:button-base"},
                                      {"antialias", "ui:button-base"},
                                      {"disable", "ui:button-base"},
                                      {"align0db", "ui:button-base"}}};

std::string bridgeOf(const SModeEditor& e, const std::string& param) {
  return std::string(e.bridges) + param + "-bridge";
}

// The mode's quick preset selector in the main window, found by its title's
// parameter; the glyph button stands just left of it.
SControl selectorOf(IEditorTestAccess* access, const SModeEditor& e) {
  return controlOf(access, "ui.main-window", "ui:quick-preset-selector", std::string(e.group) + ".mode-name");
}
std::pair<i32, i32> glyphOf(const SControl& selector, f64 scale = 1.0) {
  return {selector.x - static_cast<i32>(std::lround(12 * scale)), selector.cy()};
}

// The editor opened from its glyph button; 0 when it did not come.
u64 openModeEditor(CAttachedEditor& editor, IEditorTestAccess* access, const SModeEditor& e,
                   const std::vector<u64>& before, f64 scale = 1.0) {
  const auto [x, y] = glyphOf(selectorOf(access, e), scale);
  EXPECT_EQ(click(editor, editor.window.parentId(), x, y, 800), 0);
  return editor.awaitNewWindow(before);
}

// The path of the window (its root, "ui.popup-N") that holds a control of e.
std::string windowOfControls(IEditorTestAccess* access, const SModeEditor& e) {
  for (const SControl& c : controlsOf(access, std::string(".") + e.group + "."))
    if (c.path.rfind("ui.main-window", 0) != 0)
      return c.path.substr(0, c.path.find('.', 3));
  return std::string();
}

//==== every control of each editor

// Each editor opens from the glyph button before its mode's selector, beside
// the main window, with a control for every parameter of its mode group;
// a wheel step on each knob and a click on each switch changes that
// parameter and no other of the group, and one undo takes it back. The
// editor's close button and a second click on the glyph both take it away.
TEST_F(CTrembalornBundleModeEditorsThreads, EachEditorOpensFromItsGlyphAndEveryControlEditsItsParameter) {
  if (!openShared())
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  for (const SModeEditor* e : {&kGateEditor, &kSpectrumEditor}) {
    SCOPED_TRACE(e->what);
    const u64 id = openModeEditor(editor, access, *e, before);
    ASSERT_NE(id, 0u) << "the editor did not open";
    const std::string window = windowOfControls(access, *e);
    ASSERT_FALSE(window.empty());
    // Each parameter of the group has its control there, and a readout
    // where it is a knob.
    for (const SParam& p : e->params) {
      SCOPED_TRACE(p.name);
      const SControl control = controlOf(access, window, p.tag, p.name);
      EXPECT_GT(control.width, 0);
      if (std::string(p.tag) == "ui:knob") {
        EXPECT_GT(controlOf(access, window, "ui:readout", p.name).width, 0);
      }
    }
    const auto groupValues = [&] {
      std::map<std::string, f64> out;
      for (const SParam& p : e->params)
        out[p.name] = bridgeValue(access, bridgeOf(*e, p.name));
      return out;
    };
    for (const SParam& p : e->params) {
      SCOPED_TRACE(p.name);
      const SControl c = controlOf(access, window, p.tag, p.name);
      const std::map<std::string, f64> old = groupValues();
      if (std::string(p.tag) == "ui:knob") {
        ASSERT_EQ(editor.xdotool(at(id, c.cx(), c.cy()) + " click 4", 100), 0);
      } else {
        ASSERT_EQ(click(editor, id, c.cx(), c.cy(), 100), 0);
      }
      std::map<std::string, f64> now;
      // A knob at the top of its range steps down instead.
      bool changed = editor.waitUntil(
          [&] {
            now = groupValues();
            return now.at(p.name) != old.at(p.name);
          },
          3000);
      if (!changed && std::string(p.tag) == "ui:knob") {
        ASSERT_EQ(editor.xdotool(at(id, c.cx(), c.cy()) + " click 5", 100), 0);
        changed = editor.waitUntil([&] {
          now = groupValues();
          return now.at(p.name) != old.at(p.name);
        });
      }
      EXPECT_TRUE(changed) << "the control did not change its parameter";
      for (const auto& [name, value] : now) {
        if (name != p.name) {
          EXPECT_EQ(value, old.at(name)) << name << " changed too";
        }
      }
      char title[256] = {};
      EXPECT_EQ(editor.undoWhenRecorded(access, title, sizeof(title)), kResultOk) << "nothing to take back";
      EXPECT_TRUE(editor.waitUntil([&] { return groupValues() == old; })) << "one undo did not take it back";
    }
    // Its close button; then the glyph opens it again and closes it.
    const SShownWindow shown = shownOf(editor, id);
    ASSERT_EQ(click(editor, id, shown.width - 34, 17), 0);
    EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the close button did not close it";
    ASSERT_NE(openModeEditor(editor, access, *e, before), 0u) << "the editor did not open again";
    const auto [gx, gy] = glyphOf(selectorOf(access, *e));
    ASSERT_EQ(click(editor, editor.window.parentId(), gx, gy), 0);
    EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the glyph did not close it";
  }
}

//==== heard and drawn

// What the gate does to a 1 kHz tone that jumps from -60 dB to -6 dB after
// 200 ms of the quiet part: the time, from the jump, at which the output
// has come halfway (in decibels) from its gated level to its open one, in
// samples of the input's time (the latency the instance reports taken off).
f64 gateOpening(CVST3HostPlugin& plugin, CAttachedEditor& editor, i64& position) {
  constexpr i32 kBlock = 480;
  constexpr i32 kQuietBlocks = 20;
  constexpr i32 kBlocks = 60;
  constexpr f64 kRateHz = 48000.0;
  std::vector<f64> output;
  std::vector<f64> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
  const f64* inputs[] = {left.data(), right.data()};
  f64* outputs[] = {outLeft.data(), outRight.data()};
  const i64 latency = plugin.getLatency();
  const i32 blocks = kBlocks + static_cast<i32>(latency / kBlock) + 1;
  // The gate closed again after whatever came before.
  for (i32 block = 0; block < 100; ++block) {
    std::fill(left.begin(), left.end(), 0.0);
    std::fill(right.begin(), right.end(), 0.0);
    EXPECT_TRUE(plugin.renderBlock(inputs, nullptr, outputs, kBlock, position, nullptr, 0));
    position += kBlock;
  }
  const i64 start = position;
  for (i32 block = 0; block < blocks; ++block) {
    for (i32 i = 0; i < kBlock; ++i) {
      const i64 n = position + i - start;
      const f64 level = n < kQuietBlocks * kBlock ? 0.001 : 0.5;
      left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] =
          level * std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<f64>(n) / kRateHz);
    }
    EXPECT_TRUE(plugin.renderBlock(inputs, nullptr, outputs, kBlock, position, nullptr, 0));
    position += kBlock;
    output.insert(output.end(), outLeft.begin(), outLeft.end());
    editor.frame.runFor(1);
  }
  // The envelope: the peak of each 1 ms (one period of the tone), per input
  // level, as a gain in decibels.
  constexpr i32 kPeriod = 48;
  const i32 jump = kQuietBlocks * kBlock;
  const auto gainAt = [&](i32 period) {
    f64 peak = 0.0;
    for (i32 i = 0; i < kPeriod; ++i) {
      const i64 at = static_cast<i64>(period) * kPeriod + i + latency;
      if (at >= 0 && at < static_cast<i64>(output.size()))
        peak = std::max(peak, std::fabs(output[static_cast<size_t>(at)]));
    }
    const f64 level = period * kPeriod < jump ? 0.001 : 0.5;
    return 20.0 * std::log10(std::max(peak, 1e-12) / level);
  };
  const i32 periods = kBlocks * kBlock / kPeriod;
  const f64 gated = gainAt(jump / kPeriod - 20);
  const f64 open = gainAt(periods - 1);
  EXPECT_GT(open - gated, 12.0) << "the gate did not close on the quiet part";
  for (i32 period = jump / kPeriod - 20; period < periods; ++period)
    if (gainAt(period) > (gated + open) / 2.0)
      return static_cast<f64>(period * kPeriod - jump);
  return 1e9;
}

// A knob of an open editor dragged to one end of its range (the whole range
// takes some 460 pixels). Editors open in the screen's upper part (the
// gate's knob some 400 pixels below the top), so one drag upward would reach
// the top edge, where the server stops the pointer unless the editor has
// wrapped it around already; and xdotool's moves may all come before the
// editor reads the first. So upward the travel goes in three drags of 240
// pixels, each starting on the knob (an undo step each); their presses
// alternate 8 pixels apart, so that two never make a double click, whatever
// the time between them. Downward there is room for one drag of 480.
void dragToEnd(CAttachedEditor& editor, u64 id, const SControl& knob, bool top) {
  const std::string step = top ? "mousemove_relative -- 0 -40" : "mousemove_relative -- 0 40";
  const int drags = top ? 3 : 1;
  std::string moves;
  for (int i = 0; i < (top ? 6 : 12); ++i)
    moves += " " + step;
  for (int drag = 0; drag < drags; ++drag) {
    const i32 x = knob.cx() + (drags == 1 ? 0 : drag % 2 == 0 ? -4 : 4);
    ASSERT_EQ(editor.xdotool(at(id, x, knob.cy()) + " mousedown 1" + moves + " mouseup 1", 300), 0);
  }
}

// The gate's look-ahead knob moves the gate's opening in time: at 5 ms the
// gate opens about 5 ms earlier, against the tone's jump, than at none.
TEST_F(CTrembalornBundleModeEditorsThreads, TheGateLookAheadMovesTheGatesOpening) {
  if (!openShared())
    return;
  CAttachedEditor& editor = *editor_;
  CVST3HostPlugin& plugin = *plugin_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  constexpr u32 kGroupOneGate = 8;
  ASSERT_TRUE(plugin.setParameter(kGroupOneGate, 1.0));
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  const u64 id = openModeEditor(editor, access, kGateEditor, before);
  ASSERT_NE(id, 0u) << "the gate editor did not open";
  const SControl knob = controlOf(access, windowOfControls(access, kGateEditor), "ui:knob", "lookahead");
  i64 position = 0;
  std::vector<f64> openings;
  for (const bool top : {false, true}) {
    SCOPED_TRACE(top ? "5 ms" : "none");
    ASSERT_NO_FATAL_FAILURE(dragToEnd(editor, id, knob, top));
    ASSERT_TRUE(editor.waitUntil([&] {
      return bridgeValue(access, "ui.gate-lookahead-bridge") == (top ? 1.0 : 0.0);
    })) << "the knob did not reach the end: " << bridgeValue(access, "ui.gate-lookahead-bridge");
    openings.push_back(gateOpening(plugin, editor, position));
  }
  const f64 earlier = (openings[0] - openings[1]) / 48.0;
  EXPECT_GT(earlier, 3.5) << "opening at " << openings[0] << " and " << openings[1] << " samples";
  EXPECT_LT(earlier, 6.5) << "opening at " << openings[0] << " and " << openings[1] << " samples";
  ASSERT_EQ(click(editor, editor.window.parentId(), glyphOf(selectorOf(access, kGateEditor)).first,
                  glyphOf(selectorOf(access, kGateEditor)).second),
            0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before));
}

//==== the user's own gate mode

i32 luminance(u32 c) {
  return (static_cast<i32>((c >> 16) & 0xFF) * 299 + static_cast<i32>((c >> 8) & 0xFF) * 587 +
          static_cast<i32>(c & 0xFF) * 114) /
         1000;
}

// The middles of a list popup's text lines, top down: rows holding a pixel
// clearly lighter than the list's ground (its bottom row's first pixel), a
// row or two without such pixels within a line not ending it.
std::vector<i32> linesOf(const SShownWindow& list) {
  std::vector<i32> middles;
  const i32 ground = luminance(list.at(2, list.height - 2));
  i32 top = -1;
  i32 last = -1;
  for (i32 y = 2; y < list.height - 2; ++y) {
    bool stands = false;
    for (i32 x = 3; x < list.width - 3 && !stands; ++x)
      stands = luminance(list.at(x, y)) - ground >= 40;
    if (stands) {
      if (top < 0)
        top = y;
      last = y;
    } else if (top >= 0 && y - last > 2) {
      middles.push_back((top + last) / 2);
      top = -1;
    }
  }
  if (top >= 0)
    middles.push_back((top + last) / 2);
  return middles;
}

// The mode's list popup opened from its selector in the main window; 0
// when it did not come.
u64 openList(CAttachedEditor& editor, const SControl& selector, const std::vector<u64>& before) {
  EXPECT_EQ(click(editor, editor.window.parentId(), selector.cx(), selector.cy(), 800), 0);
  return editor.awaitNewWindow(before);
}

// The list's lines once it has drawn them (at least least of them).
std::vector<i32> shownLines(CAttachedEditor& editor, u64 list, size_t least, const char* shot) {
  std::vector<i32> lines;
  editor.waitUntil([&] {
    lines = linesOf(shownOf(editor, list));
    return lines.size() >= least;
  });
  saveShot(shownOf(editor, list), shot);
  return lines;
}

// The pixels of a control's rectangle in the main window.
std::vector<u32> pixelsOf(CAttachedEditor& editor, const SControl& c) {
  return mainOf(editor).area(c.x, c.y, c.width, c.height);
}

// A gate mode of the user's: the knee turned in the gate editor, kept with
// "Add Current" in the editor's preset list and named there, is listed by
// the main window's gate mode selector after its separator; chosen there
// after the ready-made "Default", it brings the knee back and the selector
// shows its name. Deleted in the preset list (confirmed), it leaves the
// selector's list.
// An editor of its own, in a process of its own: the user's modes are kept
// in the settings folder the process's stores took at their first use,
// which a test sharing the process may have taken away with its folder.
class CTrembalornBundleModeEditorsUserThreads : public CTrembalornBundleModeEditorsThreads {};

TEST_F(CTrembalornBundleModeEditorsUserThreads, AUserGateModeKeptInTheEditorIsChosenInTheMainWindow) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  const SControl selector = selectorOf(access, kGateEditor);
  const std::vector<u32> titleDefault = pixelsOf(editor, selector);

  // Five ready-made modes, no separator.
  u64 list = openList(editor, selector, before);
  ASSERT_NE(list, 0u) << "the gate mode list did not open";
  EXPECT_EQ(shownLines(editor, list, 5, "gate-mode-list").size(), 5u);
  ASSERT_EQ(click(editor, host, selector.cx(), selector.cy()), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the list did not close";

  const u64 gateEditor = openModeEditor(editor, access, kGateEditor, before);
  ASSERT_NE(gateEditor, 0u) << "the gate editor did not open";
  const SControl knee = controlOf(access, windowOfControls(access, kGateEditor), "ui:knob", "knee");
  const f64 kneeDefault = bridgeValue(access, "ui.gate-knee-bridge");
  for (int notch = 0; notch < 5; ++notch)
    ASSERT_EQ(editor.xdotool(at(gateEditor, knee.cx(), knee.cy()) + " click 4", 100), 0);
  f64 kneeKept = kneeDefault;
  ASSERT_TRUE(editor.waitUntil([&] {
    kneeKept = bridgeValue(access, "ui.gate-knee-bridge");
    return kneeKept > kneeDefault + 0.05;
  })) << "the knee did not turn";

  // The preset list from the editor's title, and the mode kept in it.
  const SShownWindow editorShown = shownOf(editor, gateEditor);
  ASSERT_EQ(click(editor, gateEditor, editorShown.width - 98, 17, 800), 0);
  const u64 presets = editor.awaitNewWindows(before, 2);
  ASSERT_NE(presets, 0u) << "the preset list did not open";
  SShownWindow presetsShown = shownOf(editor, presets);
  saveShot(presetsShown, "gate-mode-presets-empty");
  // The list's inside, where the new entry shows.
  const auto listShown = [&] { return shownOf(editor, presets).area(12, 42, 336, 40); };
  const std::vector<u32> empty = listShown();
  ASSERT_EQ(click(editor, presets, 136, 214, 800), 0);
  // The new entry, its name edited in place at once: typed once the box
  // holds still.
  std::vector<u32> shownLast;
  ASSERT_TRUE(editor.waitUntil([&] {
    std::vector<u32> now = listShown();
    const bool still = now == shownLast && now != empty;
    shownLast = std::move(now);
    return still;
  })) << "no new entry";
  editor.frame.runFor(600);
  const std::vector<u32> added = listShown();
  ASSERT_EQ(editor.xdotool("key ctrl+a BackSpace", 300), 0);
  ASSERT_EQ(editor.xdotool("type --delay 30 Wide", 300), 0);
  ASSERT_EQ(editor.xdotool("key Return", 500), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return listShown() != added; })) << "the typed name did not show";
  saveShot(shownOf(editor, presets), "gate-mode-presets-kept");
  ASSERT_EQ(click(editor, presets, shownOf(editor, presets).width - 34, 17), 0);
  ASSERT_EQ(click(editor, gateEditor, editorShown.width - 34, 17), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the editor and its preset list did not close";

  // Listed after a separator; "Default" first, then the user's own.
  list = openList(editor, selector, before);
  ASSERT_NE(list, 0u);
  std::vector<i32> lines = shownLines(editor, list, 6, "gate-mode-list-with-user-mode");
  ASSERT_EQ(lines.size(), 6u) << "five ready-made modes and the user's";
  ASSERT_EQ(click(editor, list, 30, lines.front()), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the choice did not close the list";
  EXPECT_TRUE(editor.waitUntil([&] { return bridgeValue(access, "ui.gate-knee-bridge") == kneeDefault; }))
      << "\"Default\" did not set the knee";
  EXPECT_TRUE(editor.waitUntil([&] { return pixelsOf(editor, selector) == titleDefault; }));
  list = openList(editor, selector, before);
  ASSERT_NE(list, 0u);
  lines = shownLines(editor, list, 6, "gate-mode-list-with-user-mode");
  ASSERT_EQ(lines.size(), 6u);
  ASSERT_EQ(click(editor, list, 30, lines.back()), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before));
  EXPECT_TRUE(editor.waitUntil([&] { return bridgeValue(access, "ui.gate-knee-bridge") == kneeKept; }))
      << "the user's mode did not bring its knee back";
  EXPECT_TRUE(editor.waitUntil([&] { return pixelsOf(editor, selector) != titleDefault; }))
      << "the selector does not name the user's mode";
  saveShot(mainOf(editor), "main-window-user-gate-mode");

  // Deleted from the preset list: the selector lists the ready-made ones only.
  ASSERT_NE(openModeEditor(editor, access, kGateEditor, before), 0u);
  const u64 again = editor.awaitNewWindow(before);
  ASSERT_EQ(click(editor, again, editorShown.width - 98, 17, 800), 0);
  const u64 presetsAgain = editor.awaitNewWindows(before, 2);
  ASSERT_NE(presetsAgain, 0u);
  ASSERT_EQ(click(editor, presetsAgain, 60, 52, 600), 0);
  ASSERT_EQ(click(editor, presetsAgain, 310, 214, 800), 0);
  const u64 confirm = editor.awaitNewWindows(before, 3);
  ASSERT_NE(confirm, 0u) << "no confirmation";
  const SShownWindow confirmShown = shownOf(editor, confirm);
  saveShot(confirmShown, "gate-mode-presets-confirm-delete");
  ASSERT_EQ(click(editor, confirm, confirmShown.width - 10 - 64 - 6 - 48, confirmShown.height - 20, 800), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return newWindows(displayOf(editor), before).size() == 2; }))
      << "the confirmation did not close";
  ASSERT_EQ(click(editor, presetsAgain, shownOf(editor, presetsAgain).width - 34, 17), 0);
  ASSERT_EQ(click(editor, again, editorShown.width - 34, 17), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(before));
  list = openList(editor, selector, before);
  ASSERT_NE(list, 0u);
  EXPECT_EQ(shownLines(editor, list, 5, "gate-mode-list-after-delete").size(), 5u);
  ASSERT_EQ(click(editor, host, selector.cx(), selector.cy()), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before));
}

//==== stepping

// The "wheel on lists" switch of the settings window, flipped.
void flipWheelOnLists(CAttachedEditor& editor, const std::vector<u64>& before) {
  constexpr i32 kSettingsX = 129, kSettingsY = 19, kWheelBoxX = 25, kWheelBoxY = 341;
  ASSERT_EQ(click(editor, editor.window.parentId(), kSettingsX, kSettingsY, 800), 0);
  const u64 settings = editor.awaitNewWindow(before);
  ASSERT_NE(settings, 0u) << "the settings window did not open";
  ASSERT_EQ(click(editor, settings, kWheelBoxX, kWheelBoxY), 0);
  ASSERT_EQ(click(editor, editor.window.parentId(), kSettingsX, kSettingsY), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the settings window did not close";
}

// Each mode's selector steps through its list without opening it: the
// extra mouse buttons always, forward and back, wrapping at the ends; the
// wheel once the settings allow it on lists. The title follows each step.
TEST_F(CTrembalornBundleModeEditorsThreads, TheModeSelectorsStepWithTheExtraButtonsAndTheWheel) {
  if (!openShared())
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  bool wheelAllowed = false;
  for (const SModeEditor* e : {&kGateEditor, &kSpectrumEditor}) {
    SCOPED_TRACE(e->what);
    const SControl selector = selectorOf(access, *e);
    const auto values = [&] {
      std::vector<f64> out;
      for (const SParam& p : e->params)
        out.push_back(bridgeValue(access, bridgeOf(*e, p.name)));
      return out;
    };
    // From a mode of the list: back and forward again lands on one, whatever
    // the mode was before (another test's edit names it "User").
    for (const char* button : {"9", "8"}) {
      const std::vector<f64> was = values();
      ASSERT_EQ(editor.xdotool(at(host, selector.cx(), selector.cy()) + " click " + button, 200), 0);
      editor.waitUntil([&] { return values() != was; }, 10000);
    }
    // The title as it stands once drawn: a loaded machine draws it frames
    // after the values arrive, so it must hold still for a while first.
    std::vector<u32> firstTitle = pixelsOf(editor, selector);
    i32 still = 0;
    editor.waitUntil([&] {
      const std::vector<u32> now = pixelsOf(editor, selector);
      still = now == firstTitle ? still + 1 : 0;
      firstTitle = now;
      return still >= 20;
    });
    const std::vector<f64> first = values();
    // One input on the selector, then the mode it comes to: the first
    // (atFirst) or another.
    const auto step = [&](const char* button, bool atFirst) {
      SCOPED_TRACE(button);
      ASSERT_EQ(editor.xdotool(at(host, selector.cx(), selector.cy()) + " click " + button, 200), 0);
      EXPECT_TRUE(editor.waitUntil([&] { return (values() == first) == atFirst; }));
      EXPECT_TRUE(editor.waitUntil([&] { return (pixelsOf(editor, selector) == firstTitle) == atFirst; }))
          << "the title did not follow";
      EXPECT_TRUE(newWindows(displayOf(editor), before).empty()) << "stepping opened a window";
    };
    ASSERT_NO_FATAL_FAILURE(step("8", false)); // forward, to the second
    ASSERT_NO_FATAL_FAILURE(step("9", true));  // back
    ASSERT_NO_FATAL_FAILURE(step("9", false)); // back past the first, to the last
    ASSERT_NO_FATAL_FAILURE(step("8", true));  // forward past the last
    if (!wheelAllowed) {
      // Not on lists until the settings allow it.
      ASSERT_EQ(editor.xdotool(at(host, selector.cx(), selector.cy()) + " click 5", 600), 0);
      EXPECT_EQ(values(), first) << "the wheel stepped while the settings keep it off lists";
      ASSERT_NO_FATAL_FAILURE(flipWheelOnLists(editor, before));
      wheelAllowed = true;
    }
    ASSERT_NO_FATAL_FAILURE(step("5", false)); // towards the user: forward
    ASSERT_NO_FATAL_FAILURE(step("4", true));
    ASSERT_NO_FATAL_FAILURE(step("4", false));
    ASSERT_NO_FATAL_FAILURE(step("5", true));
  }
  ASSERT_NO_FATAL_FAILURE(flipWheelOnLists(editor, before));
}

//==== the spectrum's resolution

// The graph area of the main window (layout units at scale 1.0), where the
// live spectrum lies under the curve.
constexpr i32 kGraphX = 12, kGraphY = 44, kGraphW = 734, kGraphH = 172;

// How many columns of the graph area show the spectrum of what plays: those
// with a pixel that differs from what they show at silence (silent).
i32 spectrumColumns(const SShownWindow& now, const SShownWindow& silent) {
  i32 columns = 0;
  for (i32 x = kGraphX; x < kGraphX + kGraphW; ++x) {
    i32 differ = 0;
    for (i32 y = kGraphY; y < kGraphY + kGraphH; ++y)
      differ += now.at(x, y) != silent.at(x, y) ? 1 : 0;
    columns += differ > 0 ? 1 : 0;
  }
  return columns;
}

// ms of a 1 kHz tone of the level played live, then the main window.
SShownWindow playedShown(CVST3HostPlugin& plugin, CAttachedEditor& editor, f64 level, i32 ms, i64& position) {
  play(plugin, editor, level, ms, position);
  return mainOf(editor);
}

// A smaller block size in the spectrum editor draws the spectrum of a pure
// tone coarser: the analysis of 64 samples spreads the tone over many more
// columns of the graph than that of 2048.
TEST_F(CTrembalornBundleModeEditorsThreads, TheSpectrumBlockSizeChangesTheDrawnResolution) {
  if (!openShared())
    return;
  CAttachedEditor& editor = *editor_;
  CVST3HostPlugin& plugin = *plugin_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  i64 position = 0;
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  const SShownWindow silent = playedShown(plugin, editor, 0.0, 1500, position);
  SShownWindow fine;
  i32 fineColumns = 0;
  // The curve settles within a few averaging times (0.5 s).
  ASSERT_TRUE(editor.waitUntil([&] {
    fine = playedShown(plugin, editor, 0.25, 300, position);
    const i32 now = spectrumColumns(fine, silent);
    const bool still = now == fineColumns && now > 0;
    fineColumns = now;
    return still;
  })) << "no spectrum drawn";
  saveShot(fine, "spectrum-block-2048");

  const u64 id = openModeEditor(editor, access, kSpectrumEditor, before);
  ASSERT_NE(id, 0u) << "the spectrum editor did not open";
  const SControl knob = controlOf(access, windowOfControls(access, kSpectrumEditor), "ui:knob", "block-size");
  ASSERT_NO_FATAL_FAILURE(dragToEnd(editor, id, knob, false));
  ASSERT_TRUE(editor.waitUntil([&] { return bridgeValue(access, "ui.spectrum-block-size-bridge") == 0.0; }))
      << "the knob did not reach 64";
  saveShot(shownOf(editor, id), "spectrum-editor-block-64");
  const auto [gx, gy] = glyphOf(selectorOf(access, kSpectrumEditor));
  ASSERT_EQ(click(editor, editor.window.parentId(), gx, gy), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(before));
  editor.xdotool("mousemove 2550 1590", 100);

  SShownWindow coarse;
  i32 coarseColumns = 0;
  EXPECT_TRUE(editor.waitUntil([&] {
    coarse = playedShown(plugin, editor, 0.25, 300, position);
    coarseColumns = spectrumColumns(coarse, silent);
    return coarseColumns > 2 * fineColumns;
  })) << "the tone spreads over " << coarseColumns << " columns at 64, " << fineColumns << " at 2048";
  saveShot(coarse, "spectrum-block-64");
}

//==== how the spectrum is drawn

// The top of the drawn spectrum in each column of the graph area: the first
// row from the top whose pixel differs from what it shows at silence, the
// area's bottom where none does.
std::vector<i32> spectrumTops(const SShownWindow& now, const SShownWindow& silent) {
  std::vector<i32> tops;
  for (i32 x = kGraphX; x < kGraphX + kGraphW; ++x) {
    i32 top = kGraphY + kGraphH;
    for (i32 y = kGraphY; y < kGraphY + kGraphH && top == kGraphY + kGraphH; ++y)
      if (now.at(x, y) != silent.at(x, y))
        top = y;
    tops.push_back(top);
  }
  return tops;
}

// How far the spectrum moved between two captures: the rows its top moved
// by, summed over the columns.
i32 movedRows(const std::vector<i32>& a, const std::vector<i32>& b) {
  i32 moved = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    moved += std::abs(a[i] - b[i]);
  return moved;
}

// A tone away from the 1 kHz the slope turns the curve around.
constexpr f64 kDrawnToneHz = 4000.0;
constexpr f64 kDrawnToneLevel = 0.005;

// The tops of the spectrum of the tone played until two captures in a row
// show it alike (the curve settles within a few averaging times).
std::vector<i32> settledTops(CVST3HostPlugin& plugin, CAttachedEditor& editor, const SShownWindow& silent,
                             i64& position) {
  std::vector<i32> last, now;
  const bool settled = editor.waitUntil([&] {
    play(plugin, editor, kDrawnToneLevel, 300, position, kDrawnToneHz);
    now = spectrumTops(mainOf(editor), silent);
    const bool drawn = std::count_if(now.begin(), now.end(), [](i32 top) { return top < kGraphY + kGraphH; }) > 0;
    const bool still = drawn && !last.empty() && movedRows(now, last) <= 6;
    last = now;
    return still;
  }, 120000); // a loaded machine plays and captures slowly; a quiet one settles in seconds
  EXPECT_TRUE(settled) << "the spectrum did not settle";
  return now;
}

// Each setting of how the curve is drawn, changed with its control in the
// spectrum editor, redraws the spectrum of a 4 kHz tone: the slope turned
// to its lowest tilts it down there, a smoothing over an octave widens it,
// the offset's normalising shifts it, the 0 dB alignment lifts it by 3 dB
// (a few rows over some columns). One undo takes each back.
TEST_F(CTrembalornBundleModeEditorsThreads, TheSpectrumsCurveSettingsChangeTheDrawnSpectrum) {
  if (!openShared())
    return;
  CAttachedEditor& editor = *editor_;
  CVST3HostPlugin& plugin = *plugin_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  i64 position = 0;
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  play(plugin, editor, 0.0, 1500, position);
  const SShownWindow silent = mainOf(editor);
  const struct {
    const char* param;
    const char* tag;
    i32 item; // of a drop-down's list
  } kSettings[] = {{"slope", "ui:knob", 0},
                   {"smoothing", "ui:control-array", 8},
                   {"offset", "ui:control-array", 1},
                   {"align0db", "ui:button-base", 0}};
  for (const auto& setting : kSettings) {
    SCOPED_TRACE(setting.param);
    const std::vector<i32> was = settledTops(plugin, editor, silent, position);
    ASSERT_FALSE(HasFatalFailure());
    saveShot(mainOf(editor), (std::string("spectrum-curve-before-") + setting.param).c_str());
    const std::string bridge = bridgeOf(kSpectrumEditor, setting.param);
    const f64 old = bridgeValue(access, bridge);

    // Changed in the editor, which then goes: it may lie over the graph.
    const u64 id = openModeEditor(editor, access, kSpectrumEditor, before);
    ASSERT_NE(id, 0u) << "the spectrum editor did not open";
    const SControl c = controlOf(access, windowOfControls(access, kSpectrumEditor), setting.tag, setting.param);
    ASSERT_GT(c.width, 0);
    if (std::string(setting.tag) == "ui:knob") {
      ASSERT_NO_FATAL_FAILURE(dragToEnd(editor, id, c, false));
    } else if (std::string(setting.tag) == "ui:button-base") {
      ASSERT_EQ(click(editor, id, c.cx(), c.cy()), 0);
    } else {
      std::vector<u64> withEditor = before;
      withEditor.push_back(id);
      ASSERT_EQ(click(editor, id, c.cx(), c.cy()), 0);
      const u64 list = editor.awaitNewWindow(withEditor);
      ASSERT_NE(list, 0u) << "its list did not open";
      const SShownWindow listShown = shownOf(editor, list);
      saveShot(listShown, (std::string("spectrum-editor-list-") + setting.param).c_str());
      ASSERT_EQ(click(editor, list, listShown.width / 2, 9 + 18 * setting.item), 0);
      ASSERT_TRUE(editor.awaitNoNewWindow(withEditor)) << "its list did not close";
    }
    ASSERT_TRUE(editor.waitUntil([&] { return bridgeValue(access, bridge) != old; })) << "no change";
    saveShot(shownOf(editor, id), (std::string("spectrum-editor-") + setting.param).c_str());
    const auto [gx, gy] = glyphOf(selectorOf(access, kSpectrumEditor));
    ASSERT_EQ(click(editor, editor.window.parentId(), gx, gy), 0);
    ASSERT_TRUE(editor.awaitNoNewWindow(before));
    editor.xdotool("mousemove 2550 1590", 100);

    i32 moved = 0;
    EXPECT_TRUE(editor.waitUntil([&] {
      play(plugin, editor, kDrawnToneLevel, 300, position, kDrawnToneHz);
      moved = movedRows(spectrumTops(mainOf(editor), silent), was);
      return moved > 24;
    })) << "the spectrum moved by " << moved << " rows";
    std::printf("the spectrum moved by %d rows after the %s changed\n", moved, setting.param);
    saveShot(mainOf(editor), (std::string("spectrum-curve-after-") + setting.param).c_str());

    char title[256] = {};
    EXPECT_EQ(editor.undoWhenRecorded(access, title, sizeof(title)), kResultOk) << "nothing to take back";
    EXPECT_TRUE(editor.waitUntil([&] { return bridgeValue(access, bridge) == old; })) << "undo did not take it back";
  }
}

//==== the look at scales 1 and 2, and nothing left behind

class CTrembalornBundleModeEditorsScaleThreads : public CTrembalornBundleModeEditorsThreads,
                                                 public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CTrembalornBundleModeEditorsThreads::SetUp();
  }
};

// At the editor's scale: both editors and the gate editor's preset list
// open at their sizes in proportion, draw their knobs, switches and lists,
// and the gate mode's list shows its five ready-made modes; each closes
// from where it opened. Left open when the host removes the editor, they go
// with it: nothing on the screen, nothing on the host's run loop.
TEST_P(CTrembalornBundleModeEditorsScaleThreads, TheEditorsOpenAtTheEditorsScaleAndLeaveNothingBehind) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const f64 scale = std::atof(GetParam());
  const std::string suffix = std::string("-") + GetParam();
  const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  saveShot(mainOf(editor), ("main-window-mode-selectors" + suffix).c_str());

  const SControl gateSelector = selectorOf(access, kGateEditor);
  u64 list = openList(editor, gateSelector, before);
  ASSERT_NE(list, 0u) << "the gate mode list did not open";
  EXPECT_EQ(shownLines(editor, list, 5, ("gate-mode-list" + suffix).c_str()).size(), 5u);
  ASSERT_EQ(click(editor, host, gateSelector.cx(), gateSelector.cy()), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the list did not close";

  const struct {
    const SModeEditor* e;
    i32 width, minHeight;
    const char* shot;
  } kEditors[] = {{&kGateEditor, 376, 120, "gate-editor"}, {&kSpectrumEditor, 352, 180, "spectrum-editor"}};
  std::vector<u64> opened = before;
  for (const auto& w : kEditors) {
    SCOPED_TRACE(w.e->what);
    const u64 id = openModeEditor(editor, access, *w.e, opened, scale);
    ASSERT_NE(id, 0u) << "did not open";
    editor.xdotool("mousemove 2550 1590", 300);
    const SShownWindow shown = shownOf(editor, id);
    saveShot(shown, (w.shot + suffix).c_str());
    EXPECT_EQ(shown.width, units(w.width));
    EXPECT_GE(shown.height, units(w.minHeight));
    // Knobs with their labels and readouts: many colours in the frame.
    EXPECT_GT(shown.colours(units(14), units(40), units(320), units(70)), 20u) << "no knobs";
    opened.push_back(id);
  }
  // The gate editor's preset list, from its title.
  const u64 gateEditor = opened[before.size()];
  const SShownWindow gateShown = shownOf(editor, gateEditor);
  ASSERT_EQ(click(editor, gateEditor, gateShown.width - units(98), units(17), 800), 0);
  const u64 presets = editor.awaitNewWindow(opened);
  ASSERT_NE(presets, 0u) << "the preset list did not open";
  editor.xdotool("mousemove 2550 1590", 300);
  const SShownWindow presetsShown = shownOf(editor, presets);
  saveShot(presetsShown, ("gate-mode-presets" + suffix).c_str());
  EXPECT_EQ(presetsShown.width, units(360));
  EXPECT_GT(presetsShown.colours(units(8), units(200), units(340), units(40)), 4u) << "no buttons";
  // Its close button, then opened again from the title.
  ASSERT_EQ(click(editor, presets, presetsShown.width - units(34), units(17)), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return newWindows(displayOf(editor), before).size() == 2; }))
      << "the preset list did not close";
  ASSERT_EQ(click(editor, gateEditor, gateShown.width - units(98), units(17), 800), 0);
  ASSERT_NE(editor.awaitNewWindow(opened), 0u) << "the preset list did not open again";

  // Everything left open goes with the editor.
  editor.detach();
  editor.frame.runFor(300);
  EXPECT_EQ(editor.frame.getTimerCount(), 0u);
  EXPECT_EQ(editor.frame.getEventHandlerCount(), 0u);
  EXPECT_EQ(mappedTopLevels(displayOf(editor)).size(), before.size());
  EXPECT_EQ(editor.window.childCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundleModeEditorsScaleThreads, ::testing::Values("1.0", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "One" : "Two");
                         });

} // namespace modeeditors
} // namespace
} // namespace kel
