// Typing into the product's editor through the built bundle, in a host's
// window on the test command's X server: a double click on a readout opens
// its edit box, and the keys typed with xdotool go wherever the X keyboard
// focus sends them, as a person's keys do.

#include "CAttachedEditor.h"
#include "SListedControl.h"
#include "CBundleTestSupport.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CPrivateSettingsFolder.h"
#include "CRecordingComponentHandler.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using bundletest::CRecordingComponentHandler;
using EKind = CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads. The editor's settings
// come from a folder of the test's own.
class CTrembalornBundleEditorTypingThreads : public CBundleEditorTest {};

// Band 1's compressor threshold (host parameter 12, -72 to 0 dB, -18 dB at
// first) and its readout under the knob, in the editor's units at scale 1.0.
using bundletest::kThreshold;
constexpr i32 kReadoutX = 35;
constexpr i32 kReadoutY = 401;
constexpr i32 kReadoutLeft = 13;
constexpr i32 kReadoutTop = 395;
constexpr i32 kReadoutWidth = 44;
constexpr i32 kReadoutHeight = 13;

std::vector<u32> readoutPixels(const std::vector<u32>& shown) {
  std::vector<u32> out;
  for (i32 y = kReadoutTop; y < kReadoutTop + kReadoutHeight; ++y)
    for (i32 x = kReadoutLeft; x < kReadoutLeft + kReadoutWidth; ++x)
      out.push_back(shown[static_cast<size_t>(y * 758 + x)]);
  return out;
}

// The window that holds the X keyboard focus (0 for none or the pointer's).
u64 focusedWindow() {
  std::string out;
  if (FILE* pipe = popen("xdotool getwindowfocus 2>/dev/null", "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      out += buffer;
    pclose(pipe);
  }
  return std::strtoull(out.c_str(), nullptr, 10);
}

// Double-clicks the readout until its edit box is there.
void openReadout(CAttachedEditor& editor) {
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  std::string path;
  for (const SListedControl& c : listedControls(access, "ui.main-window"))
    if (c.tag == "ui:readout" && kReadoutX >= c.x && kReadoutX < c.x + c.width && kReadoutY >= c.y &&
        kReadoutY < c.y + c.height)
      path = c.path;
  ASSERT_FALSE(path.empty()) << "no readout under the threshold knob";
  const size_t children = childViewCount(access, path);
  ASSERT_TRUE(editor.doubleClickUntil(at(editor.window.parentId(), kReadoutX, kReadoutY),
                                      [&] { return childViewCount(access, path) > children; }))
      << "no edit box";
}

// Double-clicks the readout, types keys into whatever holds the keyboard and
// ends with the key named (Return or Escape).
void typeIntoReadout(CAttachedEditor& editor, const std::string& keys, const char* end) {
  ASSERT_NO_FATAL_FAILURE(openReadout(editor));
  ASSERT_EQ(editor.xdotool("type --delay 20 -- '" + keys + "'"), 0);
  editor.frame.runFor(100);
  ASSERT_EQ(editor.xdotool(std::string("key ") + end), 0);
  editor.frame.runFor(400);
}

// The threshold in dB: the host's normalised value maps linearly onto -72 to 0 dB.
f64 plainThreshold(CVST3HostPlugin& plugin) {
  return -72.0 + 72.0 * plugin.getParameter(kThreshold);
}

// A value typed into a readout and committed with Return becomes the host
// parameter in one edit gesture on the host's main thread, clamped to the
// parameter's range; Escape and text that is no number leave it alone. The
// readout then shows the parameter's own text for the value, as the host's
// automation to that value shows it.
TEST_F(CTrembalornBundleEditorTypingThreads, TypedValuesReachTheHostParameter) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  ASSERT_NEAR(plainThreshold(plugin), -18.0, 1e-6);

  struct SCase {
    const char* keys;
    const char* end;
    bool edits;
    f64 plain; // afterwards
  };
  const SCase cases[] = {
      {"-12", "Return", true, -12.0},    // typed and committed
      {"-30", "Escape", false, -12.0},   // cancelled
      {"-500", "Return", true, -72.0},   // below the range: its minimum
      {"25", "Return", true, 0.0},       // above the range: its maximum
      {"loud", "Return", false, 0.0},    // no number: nothing changes
      {"-6.5", "KP_Enter", true, -6.5},  // the keypad's Enter commits too
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " " + c.end);
    editor.handler.clear();
    ASSERT_NO_FATAL_FAILURE(typeIntoReadout(editor, c.keys, c.end));
    EXPECT_NEAR(plainThreshold(plugin), c.plain, 0.05);
    if (c.edits) {
      EXPECT_EQ(editor.handler.count(EKind::kBeginEdit, kThreshold), 1);
      EXPECT_GE(editor.handler.count(EKind::kPerformEdit, kThreshold), 1);
      EXPECT_EQ(editor.handler.count(EKind::kEndEdit, kThreshold), 1);
    } else {
      EXPECT_EQ(editor.handler.count(EKind::kPerformEdit, kThreshold), 0);
    }
    EXPECT_EQ(editor.handler.countOffThread(std::this_thread::get_id()), 0);

    // What the readout shows: the same pixels as after the host moves the
    // parameter away and back to the value.
    // The closing edit box and the readout's redraw first settle: the same
    // pixels in three shots 300 ms apart. A sanitised build on a loaded
    // machine may show no new frame for a while, so two equal shots in a row
    // can still hold the closing edit box.
    std::vector<u32> typed = readoutPixels(editor.shot("editor-typed"));
    for (int same = 0, step = 0; same < 3 && step < 60; ++step) {
      editor.frame.runFor(300);
      std::vector<u32> again = readoutPixels(editor.shot("editor-typed"));
      same = again == typed ? same + 1 : 0;
      typed = std::move(again);
    }
    const f64 value = plugin.getParameter(kThreshold);
    ASSERT_TRUE(plugin.setParameter(kThreshold, value > 0.5 ? 0.1 : 0.9));
    std::vector<u32> shown;
    for (int step = 0; step < 200 && (shown.empty() || shown == typed); ++step) {
      editor.frame.runFor(100);
      shown = readoutPixels(editor.shot("editor-typed-away"));
    }
    EXPECT_NE(shown, typed);
    ASSERT_TRUE(plugin.setParameter(kThreshold, value));
    for (int step = 0; step < 200 && shown != typed; ++step) {
      editor.frame.runFor(100);
      shown = readoutPixels(editor.shot("editor-typed-back"));
    }
    EXPECT_EQ(shown, typed) << "the readout does not show the parameter's own text";
  }
}

// In a host, another window (the host's own) holds the X keyboard focus: the
// editor takes it for the edit, so the typed keys reach the readout, and
// gives it back to that window when the edit ends, by Return or by Escape.
TEST_F(CTrembalornBundleEditorTypingThreads, TheEditTakesTheKeyboardAndGivesItBack) {
  if (!openPlugin(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  // The host's other window, under the editor's (mapped first).
  CHostEditorWindow host;
  ASSERT_EQ(bundletest::takeLines(host.open(200, 100, 0x336699)), "");
  CAttachedEditor editor(plugin);
  ASSERT_NO_FATAL_FAILURE(editor.attach());
  const std::string hostWindow = std::to_string(host.parentId());

  for (const char* end : {"Return", "Escape"}) {
    SCOPED_TRACE(end);
    ASSERT_EQ(editor.xdotool("windowfocus --sync " + hostWindow), 0);
    ASSERT_EQ(focusedWindow(), host.parentId());
    editor.handler.clear();
    ASSERT_NO_FATAL_FAILURE(openReadout(editor));
    const u64 during = focusedWindow();
    EXPECT_NE(during, host.parentId());
    EXPECT_NE(during, 0u);
    ASSERT_EQ(editor.xdotool("type --delay 20 -- '-24'"), 0);
    editor.frame.runFor(100);
    ASSERT_EQ(editor.xdotool(std::string("key ") + end), 0);
    editor.frame.runFor(400);
    EXPECT_EQ(focusedWindow(), host.parentId()) << "the host's window did not get the keyboard back";
    if (std::string(end) == "Return") {
      EXPECT_NEAR(plainThreshold(plugin), -24.0, 0.05);
      EXPECT_EQ(editor.handler.count(EKind::kEndEdit, kThreshold), 1);
    } else {
      EXPECT_EQ(editor.handler.count(EKind::kPerformEdit, kThreshold), 0);
    }
  }
}

} // namespace
} // namespace kel
