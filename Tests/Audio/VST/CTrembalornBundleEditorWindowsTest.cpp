// The editor's own windows, opened as a person opens them: a click on a
// button of the main window's title strip, through the built bundle in a
// host's window on the test command's X server. A window opens beside the
// editor, draws, does what it is for, and goes without a trace.

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"
#include "CPrivateSettingsFolder.h"
#include "CRecordingComponentHandler.h"
#include "CShownWindows.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CShotFile.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using EKind = bundletest::CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleEditorWindowsThreads : public CBundleEditorTest {};

i32 red(u32 c) {
  return static_cast<i32>((c >> 16) & 0xFF);
}
i32 green(u32 c) {
  return static_cast<i32>((c >> 8) & 0xFF);
}

// The editor's host window as the screen shows it.
SShownWindow mainOf(CAttachedEditor& editor) {
  SShownWindow shown;
  EXPECT_TRUE(editor.window.capture(shown.pixels, shown.width, shown.height));
  shown.id = editor.window.parentId();
  return shown;
}

// A click at (x, y) of the window id, then ms for the editor.
int click(CAttachedEditor& editor, u64 id, i32 x, i32 y, i32 ms = 400) {
  return editor.xdotool("mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " +
                            std::to_string(y) + " click 1",
                        ms);
}

// How many pixels of a window are plainly red (red well above green).
size_t reddish(const SShownWindow& shown) {
  return static_cast<size_t>(
      std::count_if(shown.pixels.begin(), shown.pixels.end(), [](u32 c) { return red(c) > green(c) + 96; }));
}

// The colours button of the title strip; in the colour editor the list's row
// of the main window's panel colour ("Window base"), the web colour box and
// the close button; in layout units at scale 1.0.
constexpr i32 kColoursX = 333;
constexpr i32 kColoursY = 19;
constexpr i32 kPanelRowX = 70;
constexpr i32 kPanelRowY = 86;
constexpr i32 kWebColourX = 608;
constexpr i32 kWebColourY = 63;
constexpr i32 kColourEditorCloseX = 637;
constexpr i32 kColourEditorCloseY = 20;

// The colour editor opens from the title strip beside the editor and draws
// its list, tone field and hue strip; a web colour typed for the main
// window's panel recolours the editor; its close button and a second click
// on the title strip's button both take it away, and one left open goes
// with the editor.
TEST_F(CTrembalornBundleEditorWindowsThreads, TheColourEditorRecoloursTheEditorAndLeavesNothingBehind) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  const SShownWindow mainBefore = mainOf(editor);
  saveShot(mainBefore, "main-window");
  ASSERT_EQ(reddish(mainBefore), 0u);

  // Opened: one new window, which draws the list, the tone field and the
  // hue strip (many colours where a blank window has one).
  ASSERT_EQ(click(editor, host, kColoursX, kColoursY, 800), 0);
  u64 id = editor.awaitNewWindow(before);
  ASSERT_NE(id, 0u) << "the colour editor did not open";
  SShownWindow shown;
  ASSERT_TRUE(capture(displayOf(editor), id, shown));
  saveShot(shown, "colour-editor");
  ASSERT_GE(shown.width, 600);
  ASSERT_GE(shown.height, 300);
  EXPECT_GT(shown.colours(190, 45, 250, 250), 1000u) << "no tone field";
  EXPECT_GT(shown.colours(458, 45, 30, 250), 100u) << "no hue strip";
  EXPECT_GT(shown.colours(10, 45, 160, 250), 8u) << "no colour list";

  // The panel's colour chosen in the list and given a web colour: the
  // editor's panels turn red.
  ASSERT_EQ(click(editor, id, kPanelRowX, kPanelRowY), 0);
  ASSERT_EQ(click(editor, id, kWebColourX, kWebColourY), 0);
  ASSERT_EQ(editor.xdotool("key ctrl+a BackSpace", 300), 0);
  ASSERT_EQ(editor.xdotool("type ff0000", 300), 0);
  ASSERT_EQ(editor.xdotool("key Return", 300), 0);
  SShownWindow mainAfter;
  for (int step = 0; step < 20 && reddish(mainAfter) < 100000u; ++step) {
    editor.frame.runFor(100);
    mainAfter = mainOf(editor);
  }
  saveShot(mainAfter, "main-window-recoloured");
  ASSERT_TRUE(capture(displayOf(editor), id, shown));
  saveShot(shown, "colour-editor-edited");
  EXPECT_GT(reddish(mainAfter), 100000u) << "the panel did not take the typed colour";

  // The close button takes the window away; the title strip's button opens
  // it again and a second click closes it.
  ASSERT_EQ(click(editor, id, kColourEditorCloseX, kColourEditorCloseY), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the colour editor did not close";
  EXPECT_EQ(mappedTopLevels(displayOf(editor)).size(), before.size());
  ASSERT_EQ(click(editor, host, kColoursX, kColoursY, 800), 0);
  id = editor.awaitNewWindow(before);
  EXPECT_NE(id, 0u) << "the colour editor did not open again";
  ASSERT_EQ(click(editor, host, kColoursX, kColoursY), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the colour editor did not close again";
  EXPECT_EQ(mappedTopLevels(displayOf(editor)).size(), before.size());

  // Left open when the host removes the editor, it goes with the editor:
  // no window on the screen, nothing on the host's run loop.
  ASSERT_EQ(click(editor, host, kColoursX, kColoursY, 800), 0);
  EXPECT_NE(editor.awaitNewWindow(before), 0u);
  editor.detach();
  editor.frame.runFor(300);
  EXPECT_EQ(editor.frame.getTimerCount(), 0u);
  EXPECT_EQ(editor.frame.getEventHandlerCount(), 0u);
  EXPECT_EQ(mappedTopLevels(displayOf(editor)).size(), before.size());
  EXPECT_EQ(editor.window.childCount(), 0);
}

// Text lines of a list, read as a person reads them: rows where pixels
// stand out from the row's own ground (its most frequent colour) by a clear
// difference of luminance, gathered into lines.
i32 luminance(u32 c) {
  return (static_cast<i32>((c >> 16) & 0xFF) * 299 + static_cast<i32>((c >> 8) & 0xFF) * 587 +
          static_cast<i32>(c & 0xFF) * 114) /
         1000;
}

struct SShownLine {
  i32 top = 0;
  i32 bottom = 0; // one past the last row
  u32 ground = 0; // the most frequent colour of the line's middle row
};

u32 rowGround(const SShownWindow& shown, i32 x0, i32 x1, i32 y) {
  std::vector<u32> row;
  for (i32 x = x0; x < x1; ++x)
    row.push_back(shown.at(x, y));
  std::sort(row.begin(), row.end());
  u32 best = row.front();
  size_t bestCount = 0;
  for (size_t i = 0; i < row.size();) {
    size_t j = i;
    while (j < row.size() && row[j] == row[i])
      ++j;
    if (j - i > bestCount) {
      bestCount = j - i;
      best = row[i];
    }
    i = j;
  }
  return best;
}

// A row or two without such pixels (a thin stroke's antialiased middle) does
// not end a line.
std::vector<SShownLine> readableLines(const SShownWindow& shown, i32 x0, i32 x1, i32 y0, i32 y1,
                                      i32 contrast) {
  std::vector<SShownLine> lines;
  bool inLine = false;
  i32 lastStanding = 0;
  for (i32 y = y0; y <= y1; ++y) {
    bool stands = false;
    if (y < y1) {
      const i32 ground = luminance(rowGround(shown, x0, x1, y));
      for (i32 x = x0; x < x1 && !stands; ++x)
        stands = std::abs(luminance(shown.at(x, y)) - ground) >= contrast;
    }
    if (stands) {
      if (!inLine)
        lines.push_back(SShownLine{y, y, 0});
      inLine = true;
      lastStanding = y;
    } else if (inLine && (y - lastStanding > 2 || y == y1)) {
      lines.back().bottom = lastStanding + 1;
      lines.back().ground = rowGround(shown, x0, x1, (lines.back().top + lastStanding) / 2);
      inLine = false;
    }
  }
  return lines;
}

const SShownLine* lineAt(const std::vector<SShownLine>& lines, i32 y) {
  for (const SShownLine& line : lines)
    if (y >= line.top - 4 && y < line.bottom + 4)
      return &line;
  return nullptr;
}

// The drop-down lists of the title strip show every item in a text that
// stands out from the list's ground, and the item under the pointer on a
// ground of its own with its text still readable.
TEST_F(CTrembalornBundleEditorWindowsThreads, PopupListsShowTheirItemsReadably) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));

  // The opener in the title strip, the point hovered in the list, the items.
  const struct {
    const char* name;
    i32 openX, openY;
    i32 hoverX, hoverY;
    size_t items;
  } kLists[] = {
      {"popup-ui-scale", 291, 19, 20, 62, 7},
      {"popup-spectrum-presets", 642, 19, 30, 45, 5},
  };
  for (const auto& list : kLists) {
    SCOPED_TRACE(list.name);
    ASSERT_EQ(click(editor, host, list.openX, list.openY, 800), 0);
    const u64 id = editor.awaitNewWindow(before);
    ASSERT_NE(id, 0u) << "the list did not open";
    ASSERT_EQ(editor.xdotool("mousemove --window " + std::to_string(id) + " " + std::to_string(list.hoverX) +
                                 " " + std::to_string(list.hoverY),
                             300),
              0);
    // The hover shows a frame or a few after the pointer came, later on a
    // loaded machine: read the list until it shows the hover, or give up.
    SShownWindow shown;
    u32 ground = 0;
    std::vector<SShownLine> lines;
    const SShownLine* hovered = nullptr;
    for (int step = 0; step < 200; ++step) {
      ASSERT_TRUE(capture(displayOf(editor), id, shown));
      ground = rowGround(shown, 0, shown.width, shown.height - 2);
      lines = readableLines(shown, 2, shown.width - 2, 0, shown.height, 80);
      hovered = lineAt(lines, list.hoverY);
      if (hovered != nullptr && std::abs(luminance(hovered->ground) - luminance(ground)) >= 16)
        break;
      editor.frame.runFor(100);
    }
    saveShot(shown, list.name);
    EXPECT_EQ(lines.size(), list.items) << "items whose text does not stand out from the list";
    ASSERT_NE(hovered, nullptr) << "the hovered item's text does not stand out";
    EXPECT_GE(std::abs(luminance(hovered->ground) - luminance(ground)), 16)
        << "the hovered item has no ground of its own";
    for (const SShownLine& line : lines) {
      if (&line != hovered) {
        EXPECT_EQ(line.ground, ground) << "an item not under the pointer looks hovered, at row " << line.top;
      }
    }

    // Another click on the opener closes the list.
    ASSERT_EQ(click(editor, host, list.openX, list.openY), 0);
    for (int step = 0; step < 10 && mappedTopLevels(displayOf(editor)).size() != before.size(); ++step)
      editor.frame.runFor(100);
    ASSERT_EQ(mappedTopLevels(displayOf(editor)).size(), before.size()) << "the list did not close";
  }
}

// A drop-down list closed by a click beside it opens again at the first
// click on its opener.
TEST_F(CTrembalornBundleEditorWindowsThreads, ADropDownClosedByAClickBesideItOpensAtTheNextClick) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(click(editor, host, 291, 19, 800), 0);
    ASSERT_NE(editor.awaitNewWindow(before), 0u) << "the list did not open";
    // Beside the list, on the empty panel right of the crossover knobs.
    ASSERT_EQ(click(editor, host, 440, 270, 800), 0);
    ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the click beside the list did not close it";
  }
}

// The colour editor's list heads each group of colours with its title, and
// the chosen colour's entry stands out from the others with its text still
// readable.
TEST_F(CTrembalornBundleEditorWindowsThreads, TheColourListShowsItsGroupsAndTheChosenColour) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  ASSERT_EQ(click(editor, host, kColoursX, kColoursY, 800), 0);
  const u64 id = editor.awaitNewWindow(before);
  ASSERT_NE(id, 0u) << "the colour editor did not open";
  ASSERT_EQ(click(editor, id, kPanelRowX, kPanelRowY), 0);
  // The pointer away from the list, so that no entry is hovered.
  ASSERT_EQ(editor.xdotool("mousemove --window " + std::to_string(id) + " 600 250", 300), 0);
  SShownWindow shown;
  ASSERT_TRUE(capture(displayOf(editor), id, shown));
  saveShot(shown, "colour-list");

  // The list's inside, within its frame (layout units at scale 1.0).
  constexpr i32 kLeft = 12;
  constexpr i32 kRight = 168;
  constexpr i32 kTop = 42;
  constexpr i32 kBottom = 296;
  const u32 ground = rowGround(shown, kLeft, kRight, kBottom - 1);
  const std::vector<SShownLine> lines = readableLines(shown, kLeft, kRight, kTop, kBottom, 60);
  ASSERT_GE(lines.size(), 15u);
  // The first line is the group title "Base colors", above the first colour
  // ("Window border"), whose entry starts a line's height further down.
  EXPECT_LT(lines.front().top, kTop + 6) << "no group title heads the list";
  const SShownLine* chosen = lineAt(lines, kPanelRowY);
  ASSERT_NE(chosen, nullptr) << "the chosen entry's text does not stand out";
  EXPECT_GE(std::abs(luminance(chosen->ground) - luminance(ground)), 80)
      << "the chosen entry does not stand out";
  const std::vector<SShownLine> strong = readableLines(shown, kLeft, kRight, kTop, kBottom, 120);
  EXPECT_NE(lineAt(strong, kPanelRowY), nullptr) << "the chosen entry's text is hard to read on its ground";
  ASSERT_EQ(click(editor, id, kColourEditorCloseX, kColourEditorCloseY), 0);
}

// Hosts move their windows: a click lands on the control under the pointer
// wherever the host's window has gone (Band 1's solo button, host
// parameter 5, turned on and off again), and a drop-down list left open
// (the UI scale's) closes when the host's window moves under it, also from
// the screen's corner.
TEST_F(CTrembalornBundleEditorWindowsThreads, ClicksLandAndDropDownsCloseAfterTheHostMovesItsWindow) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  constexpr u32 kBandOneSolo = 5;
  const Window host = static_cast<Window>(editor.window.parentId());
  f64 expected = 0.0;
  for (const auto& [x, y] : {std::pair{200, 0}, std::pair{1500, 300}, std::pair{0, 0}}) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    XMoveWindow(displayOf(editor), host, x, y);
    XSync(displayOf(editor), False);
    editor.frame.runFor(200);
    editor.handler.clear();
    expected = 1.0 - expected;
    ASSERT_EQ(click(editor, host, 176, 310, 100), 0);
    EXPECT_TRUE(editor.waitUntil([&] { return editor.handler.count(EKind::kEndEdit) > 0; })) << "no edit";
    EXPECT_DOUBLE_EQ(plugin_->getParameter(kBandOneSolo), expected);
    EXPECT_EQ(editor.handler.count(EKind::kPerformEdit, kBandOneSolo), 1);
    EXPECT_EQ(editor.handler.count(EKind::kPerformEdit), 1) << "another control was edited";
  }

  // The host's window is at the screen's corner now.
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  for (const auto& [x, y] : {std::pair{10, 0}, std::pair{10, 10}}) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    ASSERT_EQ(click(editor, host, 291, 19, 800), 0);
    ASSERT_NE(editor.awaitNewWindow(before), 0u) << "the list did not open";
    // Held open for a while, it stays where it is. The pointer goes off the
    // opener, as it does to take the host's window by its title bar.
    ASSERT_EQ(editor.xdotool("mousemove --window " + std::to_string(host) + " 440 270", 700), 0);
    ASSERT_NE(editor.awaitNewWindow(before), 0u) << "the list closed on its own";
    XMoveWindow(displayOf(editor), host, x, y);
    XSync(displayOf(editor), False);
    EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the list stayed when the host's window moved";
  }
}

} // namespace
} // namespace kel
