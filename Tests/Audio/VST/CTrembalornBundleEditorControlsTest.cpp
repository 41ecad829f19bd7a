// The product's editor used as a person uses it, through the built bundle in
// a host's window on the test command's X server: a knob dragged with the
// pointer, a toggle clicked, and the host's automation shown by the controls.

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"
#include "CPrivateSettingsFolder.h"
#include "CRecordingComponentHandler.h"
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
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using bundletest::CRecordingComponentHandler;
using EKind = CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleEditorControlsThreads : public CBundleEditorTest {};

// The shipped bundle's view refuses the test access in a process that did
// not enable it, and answers once it is enabled.
TEST_F(CTrembalornBundleEditorControlsThreads, TheTestAccessAnswersOnlyWhereTheProcessEnablesIt) {
  if (!openEditor(48000.0, kWithoutXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  for (const char* value : {static_cast<const char*>(nullptr), "0", ""}) {
    if (value == nullptr)
      unsetenv(kEditorTestAccessVariable);
    else
      setenv(kEditorTestAccessVariable, value, 1);
    void* found = reinterpret_cast<void*>(1);
    EXPECT_EQ(editor.view->queryInterface(kEditorTestAccessId, &found), kNoInterface) << (value ? value : "unset");
    EXPECT_EQ(found, nullptr);
  }
  IEditorTestAccess* access = editor.testAccess(); // enables it
  ASSERT_NE(access, nullptr);
}

// Every host parameter (the 72 exposed and the program) has a control in the
// editor: a gap fails the test, with the parameter's id and name.
TEST_F(CTrembalornBundleEditorControlsThreads, EveryHostParameterHasAControl) {
  if (!openSharedEditor(48000.0, kWithoutXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  std::vector<char> text(4096, 0);
  EXPECT_EQ(access->listUncontrolledParams(text.data(), static_cast<int32>(text.size())), kResultOk);
  // None is waiting: the parameters of the equaliser's control surface are
  // not exposed to the host.
  EXPECT_EQ(std::string(text.data()), "");
  char one[1] = {'x'};
  EXPECT_EQ(access->listUncontrolledParams(one, 1), kResultOk);
  EXPECT_EQ(one[0], 0);
  editor.shot("editor-controls");
}

// The pixels of a square around a point of the editor.
std::vector<u32> patch(const std::vector<u32>& shown, i32 x0, i32 y0, i32 half) {
  std::vector<u32> out;
  for (i32 y = y0 - half; y < y0 + half; ++y)
    for (i32 x = x0 - half; x < x0 + half; ++x)
      out.push_back(shown[static_cast<size_t>(y * 758 + x)]);
  return out;
}

// Presses the pointer at (x, y) of the editor, moves it up 48 units in six
// steps and releases it.
void dragUp(CAttachedEditor& editor, i32 x, i32 y) {
  const std::string window = "--window " + editor.parent() + " ";
  ASSERT_EQ(editor.xdotool("mousemove " + window + std::to_string(x) + " " + std::to_string(y)), 0);
  ASSERT_EQ(editor.xdotool("mousedown 1"), 0);
  for (i32 step = 1; step <= 6; ++step)
    ASSERT_EQ(editor.xdotool("mousemove " + window + std::to_string(x) + " " + std::to_string(y - 8 * step)), 0);
  ASSERT_EQ(editor.xdotool("mouseup 1"), 0);
  editor.frame.runFor(600);
}

// Band 1's compressor threshold knob (host parameter 12) and solo button
// (host parameter 5), in the editor's layout units at scale 1.0.
constexpr i32 kThresholdX = 35;
constexpr i32 kThresholdY = 360;
using bundletest::kThreshold;
constexpr i32 kSoloX = 176;
constexpr i32 kSoloY = 310;
constexpr u32 kSolo = 5;

// A knob dragged upwards with the pointer raises its parameter in one edit
// gesture on the host's main thread; a click on a toggle flips its parameter;
// the host's automation turns the knob on screen.
TEST_F(CTrembalornBundleEditorControlsThreads, PointerEditsAndHostAutomationMeetInTheControls) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  const std::string window = "--window " + editor.parent() + " ";

  // The drag: one gesture begins on the host's main thread and raises the
  // threshold.
  const f64 before = plugin.getParameter(kThreshold);
  editor.handler.clear();
  ASSERT_NO_FATAL_FAILURE(dragUp(editor, kThresholdX, kThresholdY));
  const auto calls = editor.handler.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().kind, EKind::kBeginEdit);
  EXPECT_EQ(editor.handler.count(EKind::kBeginEdit), 1);
  EXPECT_GE(editor.handler.count(EKind::kPerformEdit, kThreshold), 1);
  for (const auto& call : calls)
    EXPECT_EQ(call.id, kThreshold);
  EXPECT_EQ(editor.handler.countOffThread(std::this_thread::get_id()), 0);
  EXPECT_GT(plugin.getParameter(kThreshold), before);

  // The click, twice.
  for (const f64 expected : {1.0, 0.0}) {
    SCOPED_TRACE(expected);
    editor.handler.clear();
    ASSERT_EQ(editor.xdotool("mousemove " + window + std::to_string(kSoloX) + " " + std::to_string(kSoloY)), 0);
    ASSERT_EQ(editor.xdotool("click 1"), 0);
    editor.frame.runFor(200);
    EXPECT_DOUBLE_EQ(plugin.getParameter(kSolo), expected);
    EXPECT_EQ(editor.handler.count(EKind::kPerformEdit, kSolo), 1);
    EXPECT_EQ(editor.handler.count(EKind::kBeginEdit), 1);
    EXPECT_EQ(editor.handler.count(EKind::kEndEdit), 1);
  }
  ASSERT_EQ(editor.xdotool("mousemove " + window + "700 650"), 0);
  editor.frame.runFor(300);

  // The host's automation: the knob's pixels change, and only around it.
  ASSERT_TRUE(plugin.setParameter(kThreshold, 0.05));
  editor.frame.runFor(300);
  const std::vector<u32> atLow = editor.shot("editor-automation-before");
  ASSERT_TRUE(plugin.setParameter(kThreshold, 0.95));
  // A loaded machine draws the change on a later frame: up to two seconds.
  std::vector<u32> atHigh;
  for (int step = 0; step < 20; ++step) {
    editor.frame.runFor(step == 0 ? 300 : 100);
    atHigh = editor.shot("editor-automation-after");
    if (atHigh.size() != atLow.size() ||
        patch(atLow, kThresholdX, kThresholdY, 18) != patch(atHigh, kThresholdX, kThresholdY, 18))
      break;
  }
  ASSERT_EQ(atLow.size(), 758u * 663u);
  ASSERT_EQ(atHigh.size(), atLow.size());
  EXPECT_NE(patch(atLow, kThresholdX, kThresholdY, 18), patch(atHigh, kThresholdX, kThresholdY, 18));
  EXPECT_EQ(patch(atLow, kThresholdX + 46, kThresholdY, 18), patch(atHigh, kThresholdX + 46, kThresholdY, 18));
}

// The pixels of a rectangle of the editor.
std::vector<u32> area(const std::vector<u32>& shown, i32 x0, i32 y0, i32 width, i32 height) {
  std::vector<u32> out;
  for (i32 y = y0; y < y0 + height; ++y)
    for (i32 x = x0; x < x0 + width; ++x)
      out.push_back(shown[static_cast<size_t>(y * 758 + x)]);
  return out;
}

// Meter areas of the editor at scale 1.0.
struct SMeterArea {
  const char* what;
  i32 x, y, width, height;
};

// While audio runs the meters in areas light up; after a few seconds of
// silence they show again what they showed at rest after an earlier burst.
void expectMetersMoveAndRest(CAttachedEditor& editor, CVST3HostPlugin& plugin, const std::vector<SMeterArea>& areas) {
  i64 position = 0;
  // The rest: after a first burst, silence until two shots a second apart agree.
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 300, position));
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.0, 4000, position));
  std::vector<u32> rest = editor.shot("editor-meters-rest");
  for (int step = 0; step < 6; ++step) {
    ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.0, 1000, position));
    std::vector<u32> again = editor.shot("editor-meters-rest");
    if (again == rest)
      break;
    rest.swap(again);
  }
  // A loaded machine draws fewer frames: the signal and the silence go on
  // in steps until every area changed, or came back, or time is up.
  const auto meters = [&](const std::vector<u32>& shown) {
    std::vector<std::vector<u32>> out;
    for (const SMeterArea& a : areas)
      out.push_back(area(shown, a.x, a.y, a.width, a.height));
    return out;
  };
  const auto atRest = meters(rest);
  std::vector<u32> playing;
  for (int step = 0; step < 10; ++step) {
    ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 300, position));
    playing = editor.shot("editor-meters-playing");
    const auto now = meters(playing);
    bool allMoved = true;
    for (size_t i = 0; i < now.size(); ++i)
      allMoved = allMoved && now[i] != atRest[i];
    if (allMoved)
      break;
  }
  std::vector<u32> after;
  for (int step = 0; step < 8; ++step) {
    ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.0, 1000, position));
    after = editor.shot("editor-meters-rested");
    if (meters(after) == atRest)
      break;
  }
  ASSERT_EQ(rest.size(), 758u * 663u);
  ASSERT_EQ(playing.size(), rest.size());
  ASSERT_EQ(after.size(), rest.size());
  for (const SMeterArea& a : areas) {
    SCOPED_TRACE(a.what);
    EXPECT_NE(area(playing, a.x, a.y, a.width, a.height), area(rest, a.x, a.y, a.width, a.height));
    EXPECT_EQ(area(after, a.x, a.y, a.width, a.height), area(rest, a.x, a.y, a.width, a.height));
  }
}

// The program name between the title strip's "<" and ">" buttons.
constexpr u32 kProgram = 999;
constexpr SMeterArea kProgramName = {"program name", 366, 10, 150, 18};

// The title strip names the host's program: the name is there at once, the
// ">" button steps the host's program, and a program the host chooses is
// named too.
TEST_F(CTrembalornBundleEditorControlsThreads, TheTitleStripNamesAndStepsTheProgram) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  const SMeterArea& n = kProgramName;
  const std::vector<u32> first = area(editor.shot("editor-program-first"), n.x, n.y, n.width, n.height);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(std::count(first.begin(), first.end(), first.front()), static_cast<std::ptrdiff_t>(first.size()))
      << "no name is shown";

  // The name follows on a later frame: wait up to two seconds for a change.
  const auto changedFrom = [&](const std::vector<u32>& old, const char* shotName) {
    std::vector<u32> now;
    for (int step = 0; step < 20; ++step) {
      editor.frame.runFor(100);
      now = area(editor.shot(shotName), n.x, n.y, n.width, n.height);
      if (now != old)
        break;
    }
    return now;
  };
  const std::string window = "--window " + editor.parent() + " ";
  ASSERT_EQ(editor.xdotool("mousemove " + window + "523 19"), 0);
  ASSERT_EQ(editor.xdotool("click 1"), 0);
  const std::vector<u32> second = changedFrom(first, "editor-program-next");
  EXPECT_NEAR(plugin.getParameter(kProgram), 1.0 / 17.0, 1e-9);
  EXPECT_NE(second, first);

  ASSERT_TRUE(plugin.setParameter(kProgram, 3.0 / 17.0));
  const std::vector<u32> third = changedFrom(second, "editor-program-host");
  EXPECT_NE(third, second);
  EXPECT_NE(third, first);
}

// The title strip's A/B and undo buttons, in layout units at scale 1.0.
constexpr i32 kABX = 150;
constexpr i32 kUndoX = 196;
constexpr i32 kStripY = 19;

// The value readout under band 1's threshold knob.
constexpr SMeterArea kThresholdReadout = {"threshold readout", 13, 395, 44, 13};

// The readout under a knob shows its parameter's value: the host's
// automation changes it, and the same value shows the same text again. The
// editor may still be drawing what came before the test (a shared editor's
// reset), so a picture counts once the readout holds still.
TEST_F(CTrembalornBundleEditorControlsThreads, AKnobsReadoutFollowsItsParameter) {
  if (!openSharedEditor(48000.0, kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  const SMeterArea& r = kThresholdReadout;
  // The readout's text follows on a later frame: up to five seconds for it
  // to change from the picture before and then show the same picture three
  // times in a row, a tenth of a second apart.
  const auto settle = [&](const std::vector<u32>* previous) {
    std::vector<u32> last;
    int same = 0;
    for (int step = 0; step < 50 && same < 2; ++step) {
      editor.frame.runFor(100);
      std::vector<u32> now = area(editor.shot("editor-readout"), r.x, r.y, r.width, r.height);
      same = now == last && (previous == nullptr || now != *previous) ? same + 1 : 0;
      last = std::move(now);
    }
    return last;
  };
  const auto showing = [&](f64 value, const std::vector<u32>& previous) {
    EXPECT_TRUE(plugin.setParameter(kThreshold, value));
    return settle(&previous);
  };
  const f64 initial = plugin.getParameter(kThreshold);
  const std::vector<u32> before = settle(nullptr);
  const std::vector<u32> high = showing(0.95, before);
  ASSERT_FALSE(high.empty());
  EXPECT_NE(high, before) << "the readout did not follow the host's change";
  EXPECT_NE(std::count(high.begin(), high.end(), high.front()), static_cast<std::ptrdiff_t>(high.size()))
      << "no value is shown";
  const std::vector<u32> low = showing(0.2, high);
  EXPECT_NE(low, high) << "the readout did not follow the host's change";
  EXPECT_EQ(showing(0.95, low), high) << "the same value shows another text";
  EXPECT_EQ(showing(0.2, high), low) << "the same value shows another text";
  showing(initial, low);
}

// The graph area at scale 1.0, inside its frame.
constexpr SMeterArea kGraph = {"graph", 12, 44, 734, 172};

// The title strip's UI-scale button and, below it, the list it opens: items
// 18 units apart from 28 units down, in layout units at scale 1.0.
constexpr i32 kScaleButtonX = 292;
constexpr i32 kScaleButtonY = 19;
constexpr i32 kScaleListTop = 28;
constexpr i32 kListItemHeight = 18;

// Clicks at layout units (x, y) of an editor shown at the given scale.
void clickAt(CAttachedEditor& editor, f64 scale, f64 x, f64 y) {
  const std::string at = std::to_string(std::lround(x * scale)) + " " + std::to_string(std::lround(y * scale));
  ASSERT_EQ(editor.xdotool("mousemove --window " + editor.parent() + " " + at), 0);
  ASSERT_EQ(editor.xdotool("click 1"), 0);
  editor.frame.runFor(400);
}

// Clicks on a list's opener at layout units (x, y) and waits for the list's
// window, so that the next click finds the list.
void openListAt(CAttachedEditor& editor, f64 scale, f64 x, f64 y) {
  const std::vector<u64> before = mappedTopLevels(static_cast<Display*>(editor.window.display()));
  ASSERT_NO_FATAL_FAILURE(clickAt(editor, scale, x, y));
  ASSERT_NE(editor.awaitNewWindow(before), 0u) << "the list did not open";
}

// The centre, in layout units, of the dark pixels of the colour editor's
// button (the "≡" glyph) in an editor shown at the given scale; the button
// spans 322..344 x 10..28 layout units.
std::pair<f64, f64> optionsGlyphCentre(const std::vector<u32>& shown, i32 width, f64 scale) {
  f64 sumX = 0.0, sumY = 0.0, count = 0.0;
  for (i32 y = static_cast<i32>(8 * scale); y < static_cast<i32>(30 * scale); ++y)
    // Inside the button (322..344): the presets button follows close on its right.
    for (i32 x = static_cast<i32>(324 * scale); x < static_cast<i32>(342 * scale); ++x) {
      const u32 p = shown[static_cast<size_t>(y * width + x)];
      if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) < 270) {
        sumX += x;
        sumY += y;
        count += 1.0;
      }
    }
  if (count == 0.0)
    return {-1.0, -1.0};
  return {sumX / count / scale, sumY / count / scale};
}

// The spectrum preset selector in the title strip, and its list below it.
constexpr SMeterArea kSpectrumPreset = {"spectrum preset", 598, 11, 88, 16};
constexpr i32 kSpectrumPresetX = 640;
constexpr i32 kSpectrumListTop = 29;

// The "Spectrum" label keeps a margin from its frame's left edge, as the
// other labels do: between the frame's dark edge and the first light text
// pixel lie a few pixels of the frame's ground.
TEST_F(CTrembalornBundleEditorControlsThreads, TheSpectrumLabelKeepsAMarginFromItsFrame) {
  // The display lock keeps other tests' windows from covering the one read back.
  if (!openSharedEditor(48000.0, kWithoutXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const std::vector<u32> shown = editor.shot("editor-spectrum-label");
  ASSERT_EQ(shown.size(), 758u * 663u);
  const auto sum = [&](i32 x, i32 y) {
    const u32 p = shown[static_cast<size_t>(y * 758 + x)];
    return static_cast<i32>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
  };
  i32 edge = -1;
  for (i32 x = 532; x < 600 && edge < 0; ++x) // right of the ">" button
    if (sum(x, 18) < 300)
      edge = x;
  ASSERT_GE(edge, 0);
  i32 text = -1;
  for (i32 x = edge + 1; x < 600 && text < 0; ++x)
    for (i32 y = 10; y < 28; ++y)
      if (sum(x, y) > 600)
        text = x;
  ASSERT_GT(text, edge);
  EXPECT_GE(text - edge, 4);
}

TEST_F(CTrembalornBundleEditorControlsThreads, LevelMetersMoveWhileAudioRunsAndRestAtSilence) {
  if (!openSharedEditor(liveSetup(), kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  expectMetersMoveAndRest(editor, plugin,
                          {{"input", 630, 504, 54, 140},
                           {"output", 686, 504, 52, 140},
                           {"band 1 level", 18, 524, 80, 116},
                           {"band 2 level", 220, 524, 80, 116},
                           {"band 3 level", 422, 524, 80, 116}});
}

// Each meter's scale names its decibels beside the lamps in light text on
// the meter area's dark ground: the area right of a meter, between its
// hairlines and the next meter, holds bright label pixels.
TEST_F(CTrembalornBundleEditorControlsThreads, MeterScalesLabelTheirDecibels) {
  if (!openSharedEditor(liveSetup(), kWithoutXdotool))
    return;
  const std::vector<u32> shown = editor_->shot("editor-meter-scales");
  ASSERT_EQ(shown.size(), 758u * 663u);
  for (const SMeterArea& a : {SMeterArea{"input scale", 648, 500, 22, 150}, SMeterArea{"output scale", 704, 500, 22, 150},
                              SMeterArea{"band 1 level scale", 38, 520, 22, 130},
                              SMeterArea{"band 1 reduction scale", 124, 520, 22, 130}}) {
    SCOPED_TRACE(a.what);
    const std::vector<u32> pixels = area(shown, a.x, a.y, a.width, a.height);
    const auto bright = std::count_if(pixels.begin(), pixels.end(), [](u32 p) {
      return ((p >> 16) & 0xff) > 150 && ((p >> 8) & 0xff) > 150 && (p & 0xff) > 150;
    });
    EXPECT_GT(bright, 40);
  }
}

// The reduction meters are the compressors': they measure while the
// compressor is on (switched on here with the pointer, with the gate; the
// 1 kHz sine lies in band 2).
TEST_F(CTrembalornBundleEditorControlsThreads, GateAndCompressorMetersMoveWhileTheyWork) {
  if (!openSharedEditor(liveSetup(), kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  const std::string window = "--window " + editor.parent() + " ";
  const std::vector<u32> off = editor.shot("editor-toggles-off");
  for (const char* at : {"726 310", "378 330"}) {
    ASSERT_EQ(editor.xdotool("mousemove " + window + at), 0);
    ASSERT_EQ(editor.xdotool("click 1"), 0);
    editor.frame.runFor(200);
  }
  ASSERT_EQ(editor.xdotool("mousemove " + window + "700 650"), 0);
  editor.frame.runFor(300);
  // A toggle that is on looks it.
  const std::vector<u32> on = editor.shot("editor-toggles-on");
  ASSERT_EQ(on.size(), off.size());
  EXPECT_NE(patch(on, 726, 310, 6), patch(off, 726, 310, 6));
  EXPECT_NE(patch(on, 378, 330, 6), patch(off, 378, 330, 6));
  EXPECT_EQ(patch(on, 176, 330, 6), patch(off, 176, 330, 6));
  expectMetersMoveAndRest(editor, plugin, {{"input", 630, 504, 54, 140}, {"band 2 reduction", 306, 524, 86, 116}});
}

// The live spectrum over the graph moves while audio runs and comes to rest
// at silence.
TEST_F(CTrembalornBundleEditorControlsThreads, TheSpectrumMovesWhileAudioRunsAndRestsAtSilence) {
  if (!openSharedEditor(liveSetup(), kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  expectMetersMoveAndRest(editor, plugin, {{"spectrum", kGraph.x, kGraph.y, kGraph.width, kGraph.height}});
}

// The handler heard exactly one edit gesture, on id: it begins first, ends
// last, and holds at least minPerforms performEdits, each inside it, on the
// host's main thread. The last performEdit's value is returned.
f64 expectOneGesture(const CRecordingComponentHandler& handler, u32 id, i32 minPerforms) {
  const auto calls = handler.calls();
  EXPECT_GE(calls.size(), 2u + static_cast<size_t>(minPerforms));
  if (calls.size() < 2)
    return -1.0;
  EXPECT_EQ(calls.front().kind, EKind::kBeginEdit);
  EXPECT_EQ(calls.back().kind, EKind::kEndEdit);
  EXPECT_EQ(handler.count(EKind::kBeginEdit), 1);
  EXPECT_EQ(handler.count(EKind::kEndEdit), 1);
  EXPECT_GE(handler.count(EKind::kPerformEdit, id), minPerforms);
  for (const auto& call : calls)
    EXPECT_EQ(call.id, id);
  EXPECT_EQ(handler.countOffThread(std::this_thread::get_id()), 0);
  return calls[calls.size() - 2].value;
}

// The editor opens, draws its controls, closes and opens again ten times on
// one instance, and nothing stays behind: no window in the host's, no watch
// or timer on the host's run loop, no file descriptor.
TEST_F(CTrembalornBundleEditorControlsThreads, TenOpeningsLeaveNothingBehind) {
  if (!openPlugin(48000.0, kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  size_t descriptorsAfterFirst = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    SEditorCheckResult shown;
    ASSERT_EQ(bundletest::takeLines(runEditorCheck(plugin, shown)), "");
    EXPECT_EQ(shown.childWindows, 1);
    EXPECT_GE(shown.firstFrameMs, 0);
    // Band 1's threshold knob drew (its square is not one flat colour).
    ASSERT_EQ(shown.width, 758);
    const std::vector<u32> square = patch(shown.pixels, kThresholdX, kThresholdY, 14);
    EXPECT_NE(std::count(square.begin(), square.end(), square.front()), static_cast<std::ptrdiff_t>(square.size()));
    EXPECT_EQ(shown.childWindowsAfterRemoval, 0);
    EXPECT_EQ(shown.screenWindowsAfterRemoval, 0);
    EXPECT_EQ(shown.handlersAfterRemoval, 0u);
    EXPECT_EQ(shown.timersAfterRemoval, 0u);
    if (round == 0)
      descriptorsAfterFirst = bundletest::openDescriptors();
    else
      EXPECT_EQ(bundletest::openDescriptors(), descriptorsAfterFirst);
  }
}

// A drag on a knob is taken back by the Undo button; A/B keeps two states:
// a change made on B is gone when the editor is back on A.
TEST_F(CTrembalornBundleEditorControlsThreads, UndoAndABButtonsTakeChangesBack) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  const std::string window = "--window " + editor.parent() + " ";
  const auto click = [&](i32 x, i32 y) {
    ASSERT_EQ(editor.xdotool("mousemove " + window + std::to_string(x) + " " + std::to_string(y)), 0);
    ASSERT_EQ(editor.xdotool("click 1"), 0);
    editor.frame.runFor(400);
  };

  const f64 before = plugin.getParameter(kThreshold);
  ASSERT_NO_FATAL_FAILURE(dragUp(editor, kThresholdX, kThresholdY));
  ASSERT_GT(plugin.getParameter(kThreshold), before);
  ASSERT_NO_FATAL_FAILURE(click(kUndoX, kStripY));
  EXPECT_NEAR(plugin.getParameter(kThreshold), before, 1e-9);

  const std::vector<u32> onA = area(editor.shot("editor-ab-a"), kABX - 18, kStripY - 8, 36, 16);
  ASSERT_NO_FATAL_FAILURE(click(kABX, kStripY));
  EXPECT_NE(area(editor.shot("editor-ab-b"), kABX - 18, kStripY - 8, 36, 16), onA);
  ASSERT_NO_FATAL_FAILURE(dragUp(editor, kThresholdX, kThresholdY));
  EXPECT_GT(plugin.getParameter(kThreshold), before);
  ASSERT_NO_FATAL_FAILURE(click(kABX, kStripY));
  EXPECT_NEAR(plugin.getParameter(kThreshold), before, 1e-9);
  EXPECT_EQ(area(editor.shot("editor-ab-back"), kABX - 18, kStripY - 8, 36, 16), onA);
}

// The graph area draws its grid, and a marker at the host rate's Nyquist
// frequency while that lies within the plot: at 32 kHz (16 kHz), not at
// 48 kHz (24 kHz).
TEST_F(CTrembalornBundleEditorControlsThreads, TheGraphShowsItsGridAndTheNyquistMarkerInRange) {
  if (!takeDisplay(kWithoutXdotool))
    return;
  std::vector<u32> shown[2];
  const f64 rates[2] = {48000.0, 32000.0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rates[i]);
    CVST3HostPlugin plugin;
    make(plugin, rates[i]);
    ASSERT_FALSE(HasFatalFailure());
    CAttachedEditor editor(plugin);
    ASSERT_NO_FATAL_FAILURE(editor.attach());
    editor.frame.runFor(300);
    shown[i] = area(editor.shot(i == 0 ? "editor-graph-48k" : "editor-graph-32k"), kGraph.x, kGraph.y,
                    kGraph.width, kGraph.height);
    // A row through the plot crosses grid lines: more than one colour.
    const std::vector<u32> row(shown[i].begin() + 80 * kGraph.width, shown[i].begin() + 81 * kGraph.width);
    EXPECT_NE(std::count(row.begin(), row.end(), row.front()), static_cast<std::ptrdiff_t>(row.size()));
  }
  EXPECT_NE(shown[0], shown[1]);
}

// A size chosen in the title strip's list is kept: the editor opens at it
// from then on, drawn over the whole larger view, and back at 100 % it opens
// at its own size again.
TEST_F(CTrembalornBundleEditorControlsThreads, TheScaleChosenInTheTitleStripSizesTheEditor) {
  if (!openPlugin(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  const struct {
    const char* shot;
    i32 item; // in "80%" .. "175%"
    f64 scale;
    i32 width, height;
  } kChoices[] = {{"editor-scale-150", 5, 1.5, 1137, 995}, {"editor-scale-100", 2, 1.0, 758, 663}};
  f64 shownAt = 1.0;
  for (const auto& choice : kChoices) {
    SCOPED_TRACE(choice.shot);
    {
      CAttachedEditor editor(plugin);
      ASSERT_NO_FATAL_FAILURE(editor.attach());
      ASSERT_NO_FATAL_FAILURE(openListAt(editor, shownAt, kScaleButtonX, kScaleButtonY));
      ASSERT_NO_FATAL_FAILURE(clickAt(editor, shownAt, kScaleButtonX,
                                      kScaleListTop + kListItemHeight * (choice.item + 0.5)));
      // The host's view keeps its size until the editor opens again.
      ViewRect size;
      ASSERT_EQ(editor.view->getSize(&size), kResultOk);
      EXPECT_EQ(size.getWidth(), std::lround(758 * shownAt));
    }
    SEditorCheckResult shown;
    ASSERT_EQ(bundletest::takeLines(runEditorCheck(plugin, shown)), "");
    EXPECT_EQ(shown.viewWidth, choice.width);
    EXPECT_EQ(shown.viewHeight, choice.height);
    // The whole view is drawn: no pixel of the host's background is left.
    EXPECT_GE(shown.firstFrameMs, 0);
    // The title strip's glyph grows with the editor and stays centred on its button.
    const auto [glyphX, glyphY] = optionsGlyphCentre(shown.pixels, shown.width, choice.scale);
    EXPECT_NEAR(glyphX, 333.0, 1.0);
    EXPECT_NEAR(glyphY, 19.0, 1.0);
    if (const char* folder = test::shotFolder()) {
      EXPECT_EQ(bundletest::takeLines(CHostEditorWindow::savePng(std::string(folder) + "/" + choice.shot + ".png",
                                                                 shown.pixels, shown.width, shown.height)),
                "");
    }
    shownAt = choice.scale;
  }
}

// The spectrum preset chosen from the title strip's list is loaded: the
// selector names it, and one undo step takes it back.
TEST_F(CTrembalornBundleEditorControlsThreads, TheSpectrumPresetListLoadsTheChosenPreset) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const SMeterArea& n = kSpectrumPreset;
  const std::vector<u32> first = area(editor.shot("editor-spectrum-preset-first"), n.x, n.y, n.width, n.height);
  EXPECT_NE(std::count(first.begin(), first.end(), first.front()), static_cast<std::ptrdiff_t>(first.size()))
      << "no preset name is shown";
  ASSERT_NO_FATAL_FAILURE(openListAt(editor, 1.0, kSpectrumPresetX, kStripY));
  editor.shot("editor-spectrum-preset-list");
  // The third ready-made preset.
  ASSERT_NO_FATAL_FAILURE(clickAt(editor, 1.0, kSpectrumPresetX, kSpectrumListTop + kListItemHeight * 2.5));
  const auto settled = [&](bool same, const char* shotName) {
    std::vector<u32> now;
    for (int step = 0; step < 20; ++step) {
      editor.frame.runFor(100);
      now = area(editor.shot(shotName), n.x, n.y, n.width, n.height);
      if ((now == first) == same)
        break;
    }
    return now;
  };
  EXPECT_NE(settled(false, "editor-spectrum-preset-chosen"), first);

  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  char title[128] = {};
  EXPECT_EQ(editor.undoWhenRecorded(access, title, static_cast<int32>(sizeof title)), kResultOk);
  EXPECT_EQ(std::string(title), "Spectrum mode preset activate (STEREO)");
  EXPECT_EQ(settled(true, "editor-spectrum-preset-undone"), first);
}

// A list popup still open when the host removes the editor goes with it:
// nothing is left on the screen, and the editor opens again as before.
TEST_F(CTrembalornBundleEditorControlsThreads, AListLeftOpenGoesWithTheEditor) {
  if (!openPlugin(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  const struct {
    const char* list;
    i32 x;
  } kLists[] = {{"scale", kScaleButtonX}, {"spectrum presets", kSpectrumPresetX}};
  for (const auto& list : kLists) {
    SCOPED_TRACE(list.list);
    i32 opened = 0;
    SEditorCheckResult shown;
    ASSERT_EQ(bundletest::takeLines(runEditorCheck(
                  plugin, shown, 5000,
                  [&](CHostPlugFrame& frame, CHostEditorWindow& window) -> CError* {
                    const i32 before = window.screenWindowCount();
                    const std::string at = std::to_string(list.x) + " " + std::to_string(kScaleButtonY);
                    if (std::system(("xdotool mousemove --window " + std::to_string(window.parentId()) + " " + at +
                                     " click 1")
                                        .c_str()) == 0)
                      frame.runFor(400);
                    opened = window.screenWindowCount() - before;
                    return nullptr;
                  })),
              "");
    EXPECT_EQ(opened, 1) << "the list did not open";
    EXPECT_EQ(shown.screenWindowsAfterRemoval, 0);
    EXPECT_EQ(shown.childWindowsAfterRemoval, 0);
    EXPECT_EQ(shown.timersAfterRemoval, 0u);
  }
  SEditorCheckResult again;
  ASSERT_EQ(bundletest::takeLines(runEditorCheck(plugin, again)), "");
  EXPECT_GE(again.firstFrameMs, 0);
}

// A drag that leaves the knob on its way keeps the knob's: every move reaches
// the host inside one gesture that the release ends, the host's parameter
// stays where the drag left it, and undo puts it back. A wheel turn over the
// knob is one gesture too.
TEST_F(CTrembalornBundleEditorControlsThreads, ADraggedKnobEndsItsGestureOnRelease) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);

  // The knob is 40 units high: the drag of 48 ends above it.
  const f64 before = plugin.getParameter(kThreshold);
  editor.handler.clear();
  ASSERT_NO_FATAL_FAILURE(dragUp(editor, kThresholdX, kThresholdY));
  const f64 dragged = expectOneGesture(editor.handler, kThreshold, 6);
  EXPECT_GT(dragged, before);
  EXPECT_DOUBLE_EQ(plugin.getParameter(kThreshold), dragged);
  editor.shot("editor-knob-dragged");

  char title[128] = {};
  editor.handler.clear();
  EXPECT_EQ(editor.undoWhenRecorded(access, title, static_cast<int32>(sizeof title)), kResultOk);
  EXPECT_EQ(std::string(title), "Compressor threshold change (STEREO)");
  editor.frame.runFor(300);
  EXPECT_NEAR(plugin.getParameter(kThreshold), before, 1e-9);
  // The host hears the restored value as an edit of its own, so its
  // automation and parameter view follow the undo.
  EXPECT_NEAR(expectOneGesture(editor.handler, kThreshold, 1), before, 1e-9);
  // Redo brings the drag back, and the host hears that too.
  editor.handler.clear();
  EXPECT_EQ(access->redo("ui.interface-client", title, static_cast<int32>(sizeof title)), kResultOk);
  EXPECT_EQ(std::string(title), "Compressor threshold change (STEREO)");
  editor.frame.runFor(300);
  EXPECT_DOUBLE_EQ(plugin.getParameter(kThreshold), dragged);
  EXPECT_DOUBLE_EQ(expectOneGesture(editor.handler, kThreshold, 1), dragged);
  EXPECT_EQ(access->redo("ui.interface-client", title, static_cast<int32>(sizeof title)), kResultFalse);
  EXPECT_EQ(std::string(title), "");
  editor.handler.clear();
  EXPECT_EQ(access->undo("ui.interface-client", title, static_cast<int32>(sizeof title)), kResultOk);
  editor.frame.runFor(300);
  EXPECT_NEAR(expectOneGesture(editor.handler, kThreshold, 1), before, 1e-9);

  // One notch of the wheel up.
  editor.handler.clear();
  const std::string window = "--window " + editor.parent() + " ";
  ASSERT_EQ(editor.xdotool("mousemove " + window + std::to_string(kThresholdX) + " " + std::to_string(kThresholdY)), 0);
  ASSERT_EQ(editor.xdotool("click 4"), 0);
  editor.frame.runFor(300);
  const f64 turned = expectOneGesture(editor.handler, kThreshold, 1);
  EXPECT_GT(turned, before);
  EXPECT_DOUBLE_EQ(plugin.getParameter(kThreshold), turned);
}

} // namespace
} // namespace kel

