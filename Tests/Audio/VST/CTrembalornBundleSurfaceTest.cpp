// The equaliser's control surface in the product's editor, through the built
// bundle in a host's window: each band's number sits at the band's frequency
// and gain, and follows the band when its values change from outside the
// surface (here the response's own ui-params, whose edits reach the surface
// only through the audio side).

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"
#include "CPrivateSettingsFolder.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"

#include "Audio/VST/IEditorTestAccess.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CShotFile.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

// Drawing runs on the render jobs' worker threads; the settings (and so the
// colours) are the built-in ones.
class CTrembalornBundleSurfaceThreads : public CBundleEditorTest {};

constexpr const char* kArea = "ui.main-window.content.graph-area";

// The plot in the host window, between its gain and power scales and above
// its frequency scale: 20 Hz to 20 kHz on a log scale across, +24 to -24 dB
// down.
constexpr i32 kPlotLeft = 31;
constexpr i32 kPlotWidth = 696;
constexpr i32 kPlotTop = 37;
constexpr i32 kPlotHeight = 170;

// A ui-param's plain value as the editor holds it.
f64 readParam(IEditorTestAccess* access, const std::string& path) {
  f64 value = 0.0;
  EXPECT_EQ(access->readUIParam(path.c_str(), &value), kResultOk) << path;
  return value;
}

struct Box {
  i32 left, top, right, bottom;
};

// A band's point in the host window.
void pointAt(double freq, double db, i32& x, i32& y) {
  x = static_cast<i32>(std::lround(kPlotLeft + std::log(freq / 20.0) / std::log(1000.0) * (kPlotWidth - 1)));
  y = static_cast<i32>(std::lround(kPlotTop + (24.0 - db) / 48.0 * kPlotHeight));
}

// A band's marker (20 x 20 pixels centred on its point) and number (a label
// of 9 x 11 pixels whose top-left corner is the point), with a pixel of
// slack for rounding.
Box labelBox(double freq, double db) {
  i32 left = 0;
  i32 top = 0;
  pointAt(freq, db, left, top);
  return {left - 11, top - 11, left + 11, top + 12};
}

TEST_F(CTrembalornBundleSurfaceThreads, BandNumbersSitOnTheCurveAndFollowTheBands) {
  if (!openEditor(48000.0, kWithoutXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  CHostPlugFrame& frame = editor.frame;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);

  i32 width = 0;
  i32 height = 0;
  const auto shot = [&](const char* name) { return editor.shot(name, width, height); };
  const std::vector<u32> start = shot("bundle-surface-start");
  const auto at = [&](const std::vector<u32>& pixels, i32 x, i32 y) {
    return pixels[static_cast<size_t>(y * width + x)] & 0xffffffu;
  };
  // The changed pixels between two shots within a rectangle.
  const auto changes = [&](const std::vector<u32>& a, const std::vector<u32>& b, const Box& box) {
    i32 n = 0;
    for (i32 y = std::max(box.top, 0); y < box.bottom && y < height; ++y)
      for (i32 x = std::max(box.left, 0); x < box.right && x < width; ++x)
        n += at(a, x, y) != at(b, x, y) ? 1 : 0;
    return n;
  };

  // An edit from outside the surface (the response's own ui-param, which
  // reaches the surface only through the audio side) moves band 1, still
  // off, from 62.5 Hz to 2 kHz: its number leaves its place on the flat
  // curve for the new one, and nothing else in the graph area changes.
  const std::string response = std::string(kArea) + ".filter-response";
  const double twoKilohertz[] = {std::log(100.0) / std::log(1000.0)}; // log scale 20 Hz .. 20 kHz
  ASSERT_EQ(access->editUIParam((response + ".freq-param").c_str(), twoKilohertz, 1), kResultOk);
  frame.runFor(400);
  f64 freq = 0.0;
  ASSERT_EQ(access->readUIParam((std::string(kArea) + ".control-surface.group-main.ui-param-x").c_str(), &freq),
            kResultOk);
  EXPECT_NEAR(freq, 2000.0, 1.0);
  const std::vector<u32> moved = shot("bundle-surface-moved");
  const Box before = labelBox(62.5, 0.0);
  const Box after = labelBox(2000.0, 0.0);
  EXPECT_GT(changes(start, moved, before), 0);
  EXPECT_GT(changes(start, moved, after), 0);
  const Box graph{kPlotLeft, kPlotTop, kPlotLeft + kPlotWidth, kPlotTop + kPlotHeight};
  EXPECT_EQ(changes(start, moved, before) + changes(start, moved, after), changes(start, moved, graph))
      << "only the number of band 1 moves";

  // Band 1 becomes a peak of the most gain (+12 dB): its number climbs to
  // the top of the peak the curve draws, leaving the 0 dB line.
  const double peaking[] = {1.0 / 15.0}; // "Off;Peaking;...", plain 0 to 15
  const double most[] = {1.0};
  ASSERT_EQ(access->editUIParam((response + ".filter-type-param").c_str(), peaking, 1), kResultOk);
  ASSERT_EQ(access->editUIParam((response + ".gain-param").c_str(), most, 1), kResultOk);
  frame.runFor(400);
  const std::vector<u32> peak = shot("bundle-surface-peak");
  Box line = after; // below the 0 dB line, which the curve has left too
  line.top += 14;
  EXPECT_EQ(changes(start, peak, line), 0) << "the number left the 0 dB line";
  // Below the curve's top, where only the number can draw.
  Box top = labelBox(2000.0, 12.0);
  top.top += 4;
  EXPECT_GT(changes(moved, peak, top), 0) << "the number is on the peak";
  // Band 3 (1 kHz, still off) stays at its own gain, 0 dB, though the
  // peak's flank passes above it: a band stands where its values put it.
  std::vector<char> listed(1 << 16, 0);
  ASSERT_EQ(access->listPoints("ui.main-window", listed.data(), static_cast<int32>(listed.size())), kResultOk);
  i32 x3 = 0;
  i32 y3 = 0;
  pointAt(1000.0, 0.0, x3, y3);
  bool third = false;
  std::istringstream rows(listed.data());
  for (std::string row; std::getline(rows, row);) {
    // "<surface>\t<layer>\t<point>\t...\t<x> <y>"
    std::vector<std::string> fields;
    std::istringstream cells(row);
    for (std::string cell; std::getline(cells, cell, '\t');)
      fields.push_back(cell);
    if (fields.size() >= 9 && fields[1] == "group-main" && fields[2] == "2") {
      third = true;
      i32 px = 0;
      i32 py = 0;
      std::sscanf(fields[8].c_str(), "%d %d", &px, &py);
      EXPECT_NEAR(px, x3, 1) << "band 3's column";
      EXPECT_NEAR(py, y3, 1) << "band 3 left its 0 dB";
    }
  }
  EXPECT_TRUE(third) << "band 3 is not shown";

}

// A pointer drag on band 1's marker (at its default place on the flat
// curve) moves the band in frequency and gain: the surface writes the band's
// ui-params, which the response reads back through the audio side, and the
// whole drag is one undo step.
TEST_F(CTrembalornBundleSurfaceThreads, APointerDragOnABandMovesItAsOneUndoStep) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  CHostPlugFrame& frame = editor.frame;
  CHostEditorWindow& window = editor.window;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string surface = std::string(kArea) + ".control-surface.group-main";
  const std::string response = std::string(kArea) + ".filter-response";
  const auto read = [&](const std::string& path) { return readParam(access, path); };
  const auto xdotool = [&](const std::string& arguments) { return editor.xdotool(arguments); };

  // Band 2 sits where its frequency puts it on the flat curve. The drag goes
  // right and up in small steps, as a hand would.
  const f64 freqBefore = read(surface + ".ui-param-x");
  ASSERT_GT(freqBefore, 20.0);
  i32 x = 0;
  i32 y = 0;
  pointAt(freqBefore, 0.0, x, y);
  const std::string in = "--window " + std::to_string(window.parentId()) + " ";
  ASSERT_EQ(xdotool("mousemove " + in + std::to_string(x) + " " + std::to_string(y)), 0);
  ASSERT_EQ(xdotool("mousedown 1"), 0);
  for (i32 step = 1; step <= 8; ++step)
    ASSERT_EQ(xdotool("mousemove " + in + std::to_string(x + 10 * step) + " " + std::to_string(y - 5 * step)), 0);
  ASSERT_EQ(xdotool("mouseup 1"), 0);
  frame.runFor(400);

  // 80 pixels right on a 696-pixel log axis over three decades: about 2.2
  // times the frequency; 40 pixels up on 170 pixels for 48 dB: about +11.3 dB
  // (the gain's plain value is a factor).
  const f64 freqAfter = read(surface + ".ui-param-x");
  const f64 gainAfter = read(surface + ".ui-param-y");
  EXPECT_NEAR(freqAfter / freqBefore, std::pow(1000.0, 80.0 / (kPlotWidth - 1)), 0.15);
  EXPECT_NEAR(20.0 * std::log10(gainAfter), 40.0 * 48.0 / kPlotHeight, 1.5);
  // The response reads the same band through the audio side.
  EXPECT_NEAR(read(response + ".freq-param"), freqAfter, freqAfter * 1e-6);

  // One undo step takes the whole drag back.
  char title[128] = {};
  ASSERT_EQ(editor.undoWhenRecorded(access, title, static_cast<int32>(sizeof title)), kResultOk);
  EXPECT_EQ(std::string(title).rfind("Control point position change", 0), 0u) << title;
  frame.runFor(400);
  EXPECT_NEAR(read(surface + ".ui-param-x"), freqBefore, freqBefore * 1e-6);
  EXPECT_NEAR(read(surface + ".ui-param-y"), 1.0, 1e-6);

}

// A right click on a band opens the list of filter types where the pointer
// is; the type chosen there becomes the band's, and one undo step takes it
// back.
TEST_F(CTrembalornBundleSurfaceThreads, ARightClickOnABandChoosesItsFilterTypeAsOneUndoStep) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string surface = std::string(kArea) + ".control-surface.group-main";
  const auto read = [&](const std::string& path) { return readParam(access, path); };
  const std::string in = "--window " + editor.parent() + " ";

  // The first band, at the frequency its point shows, is not a low shelf.
  const f64 freq = read(surface + ".ui-param-x");
  const f64 typeBefore = read(surface + ".ui-param-filter-mode");
  ASSERT_NE(typeBefore, 2.0);
  i32 x = 0;
  i32 y = 0;
  pointAt(freq, 0.0, x, y);
  ASSERT_EQ(editor.xdotool("mousemove " + in + std::to_string(x) + " " + std::to_string(y)), 0);
  editor.frame.runFor(200);
  ASSERT_EQ(editor.xdotool("click 3"), 0);
  editor.frame.runFor(500);
  // The list opens at the pointer: "Off", "Peaking", "Lo-shelf", ... one
  // item every 18 to 19 pixels from 7 pixels down; the third, a low shelf,
  // is chosen.
  ASSERT_EQ(editor.xdotool("mousemove_relative -- 30 44"), 0);
  editor.frame.runFor(300);
  ASSERT_EQ(editor.xdotool("click 1"), 0);
  editor.frame.runFor(500);
  EXPECT_NEAR(read(surface + ".ui-param-filter-mode"), 2.0, 1e-9);

  char title[128] = {};
  ASSERT_EQ(editor.undoWhenRecorded(access, title, static_cast<int32>(sizeof title)), kResultOk);
  editor.frame.runFor(400);
  EXPECT_NEAR(read(surface + ".ui-param-filter-mode"), typeBefore, 1e-9);
}

// A double click on an empty place of the plot adds a band; one undo step
// takes the band away again, count included, and redo brings it back.
TEST_F(CTrembalornBundleSurfaceThreads, AnAddedBandGoesWithUndoAndComesBackWithRedo) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  CHostPlugFrame& frame = editor.frame;
  CHostEditorWindow& window = editor.window;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string count = std::string(kArea) + ".control-surface.group-main.ui-param-count";
  const auto bands = [&] { return readParam(access, count); };
  // The count follows a gesture over the link: waited for, as a loaded
  // machine may take a while.
  const auto bandsBecome = [&](f64 expected) {
    editor.waitUntil([&] { return bands() == expected; });
    return bands();
  };
  const f64 before = bands();
  ASSERT_GE(before, 1.0);

  // 8 kHz at +12 dB lies between the bands' markers at 4 and 16 kHz.
  i32 x = 0;
  i32 y = 0;
  pointAt(8000.0, 12.0, x, y);
  const std::string in = "--window " + std::to_string(window.parentId()) + " ";
  ASSERT_EQ(editor.xdotool("mousemove " + in + std::to_string(x) + " " + std::to_string(y)), 0);
  frame.runFor(200);
  ASSERT_EQ(editor.xdotool("click --repeat 2 --delay 80 1"), 0);
  ASSERT_EQ(bandsBecome(before + 1.0), before + 1.0);

  char title[128] = {};
  ASSERT_EQ(editor.undoWhenRecorded(access, title, static_cast<int32>(sizeof title)), kResultOk);
  EXPECT_EQ(std::string(title).rfind("Control point add", 0), 0u) << title;
  EXPECT_EQ(bandsBecome(before), before);
  ASSERT_EQ(access->redo("ui.interface-client", title, static_cast<int32>(sizeof title)), kResultOk);
  EXPECT_EQ(bandsBecome(before + 1.0), before + 1.0);
}

// The wheel over a band widens it, over its number as beside its point (the
// number's top-left corner is the point).
TEST_F(CTrembalornBundleSurfaceThreads, TheWheelOverABandOrItsNumberWidensIt) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string surface = std::string(kArea) + ".control-surface.group-main";
  const auto read = [&](const std::string& path) { return readParam(access, path); };
  i32 x = 0;
  i32 y = 0;
  pointAt(read(surface + ".ui-param-x"), 0.0, x, y);
  const std::string in = "--window " + std::to_string(editor.window.parentId()) + " ";
  for (const auto& [what, dx, dy] : {std::tuple{"beside the point", -3, -3}, std::tuple{"over its number", 2, 3}}) {
    SCOPED_TRACE(what);
    const f64 before = read(surface + ".ui-param-bw");
    // The wheel goes to the point the pointer hovers, which the surface finds
    // among the points it has drawn: on a loaded machine the editor may not
    // have drawn them yet when the pointer first arrives. The pointer then
    // comes again from a pixel away, so that the surface sees it move.
    bool widened = false;
    for (int attempt = 0; attempt < 3 && !widened; ++attempt) {
      ASSERT_EQ(editor.xdotool("mousemove " + in + std::to_string(x + dx + 1) + " " + std::to_string(y + dy)), 0);
      ASSERT_EQ(editor.xdotool("mousemove " + in + std::to_string(x + dx) + " " + std::to_string(y + dy)), 0);
      ASSERT_EQ(editor.xdotool("click 4"), 0);
      widened = editor.waitUntil([&] { return read(surface + ".ui-param-bw") != before; }, 8000);
    }
    EXPECT_TRUE(widened) << "the band's width stayed " << before;
    EXPECT_GT(read(surface + ".ui-param-bw"), before);
  }
}

// The live spectrum lies on the plot's frequency axis, as the equaliser's
// curve does: a sine's peak stands in the column the plot gives its
// frequency. The peak is the highest point the sine added to the plot, at a
// level found to stay below the plot's top.
TEST_F(CTrembalornBundleSurfaceThreads, TheSpectrumPeaksWhereThePlotPutsTheSine) {
  if (!openEditor(liveSetup(), kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  i64 position = 0;
  const auto plot = [&](const char* name) {
    const std::vector<u32> shown = editor.shot(name);
    std::vector<u32> out;
    for (i32 y = kPlotTop; y < kPlotTop + kPlotHeight; ++y)
      for (i32 x = kPlotLeft; x < kPlotLeft + kPlotWidth; ++x)
        out.push_back(shown.empty() ? 0 : shown[static_cast<size_t>(y * 758 + x)]);
    return out;
  };
  // The highest row the sine changed, and the middle of the columns it
  // reaches there; -1 when it changed nothing.
  const auto peakOf = [&](const std::vector<u32>& rest, const std::vector<u32>& lit, i32& top) {
    for (top = 0; top < kPlotHeight; ++top) {
      i32 first = -1;
      i32 last = -1;
      for (i32 x = 0; x < kPlotWidth; ++x)
        if (rest[static_cast<size_t>(top * kPlotWidth + x)] != lit[static_cast<size_t>(top * kPlotWidth + x)]) {
          first = first < 0 ? x : first;
          last = x;
        }
      if (first >= 0)
        return kPlotLeft + 0.5 * (first + last);
    }
    return -1.0;
  };
  for (const f64 frequency : {100.0, 1000.0, 10000.0}) {
    SCOPED_TRACE(frequency);
    // From quiet up: the first level the spectrum shows peaks low in the plot.
    f64 peak = -1.0;
    i32 top = 0;
    for (const f64 level : {0.0005, 0.002, 0.008, 0.03, 0.12, 0.5}) {
      ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.0, 3000, position));
      const std::vector<u32> rest = plot("spectrum-rest");
      ASSERT_NO_FATAL_FAILURE(play(plugin, editor, level, 1500, position, frequency));
      peak = peakOf(rest, plot("spectrum-sine"), top);
      if (peak >= 0.0)
        break;
    }
    ASSERT_GE(peak, 0.0) << "the sine shows nowhere in the plot";
    EXPECT_GT(top, 2) << "the peak ran into the plot's top";
    i32 x = 0;
    i32 y = 0;
    pointAt(frequency, 0.0, x, y);
    EXPECT_NEAR(peak, x, frequency < 1000.0 ? 2.0 : 1.0) << "the sine's peak column";
  }
}

} // namespace
} // namespace kel
