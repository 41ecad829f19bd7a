// The product's editor while the host hides it: a host that closes its
// plug-in window by unmapping it keeps the editor attached, and the editor
// then shows no frames; mapped again, its first frame shows the present.

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"

#include "Audio/VST/IEditorTestAccess.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

constexpr const char* kRenderer = "ui.main-window.window-renderer";

// Drawing runs on the render jobs' worker threads. Each test hides and
// removes its editor, so it opens one of its own.
class CTrembalornBundleHiddenEditorThreads : public CBundleEditorTest {};

// The output meter's area of the editor at scale 1.0.
std::vector<u32> outputMeter(const std::vector<u32>& shown) {
  std::vector<u32> out;
  if (shown.size() != 758u * 663u)
    return out;
  for (i32 y = 504; y < 504 + 140; ++y)
    for (i32 x = 686; x < 686 + 52; ++x)
      out.push_back(shown[static_cast<size_t>(y * 758 + x)]);
  return out;
}

// Whether two pictures of the meter show the same levels. A steady sine's
// smoothed level ripples a little from one display interval to the next,
// which moves the brightness of the lamp at the level's end by a step or
// two; a meter behind the audio misses whole lamps or its peak marker.
bool showSameLevels(const std::vector<u32>& a, const std::vector<u32>& b) {
  if (a.empty() || a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (u32 shift = 0; shift < 24; shift += 8) {
      const int x = static_cast<int>((a[i] >> shift) & 0xFF);
      const int y = static_cast<int>((b[i] >> shift) & 0xFF);
      if (std::abs(x - y) > 16)
        return false;
    }
  return true;
}

// The meter as the server shows it once the editor's latest put has been
// drawn. The frame count the test access gives is on the screen already
// (the server may otherwise answer this connection's read before it takes
// the editor's requests); a mapped window not drawn yet reads black, which
// no part of the meter is.
std::vector<u32> drawnOutputMeter(CAttachedEditor& editor, const char* name) {
  std::vector<u32> meter = outputMeter(editor.shot(name));
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (std::any_of(meter.begin(), meter.end(), [](u32 pixel) { return (pixel & 0xFFFFFFu) != 0; }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    meter = outputMeter(editor.shot(name));
  }
  return meter;
}

// The meter once it has held still for a while: a loaded machine may take
// longer than the meter's own times to run the frames that bring it there.
std::vector<u32> stillOutputMeter(CAttachedEditor& editor, const char* name) {
  editor.frame.runFor(1000);
  std::vector<u32> meter = outputMeter(editor.shot(name));
  for (int attempt = 0; attempt < 30; ++attempt) {
    editor.frame.runFor(300);
    std::vector<u32> again = outputMeter(editor.shot(name));
    if (again == meter)
      break;
    meter = std::move(again);
  }
  return meter;
}

struct SShownFrames {
  int64 frames = -1;
  int32 viewable = -1;
};

SShownFrames readFrames(IEditorTestAccess* access) {
  SShownFrames out;
  EXPECT_EQ(access->readShownFrames(kRenderer, &out.frames, &out.viewable), kResultOk);
  return out;
}

// The host unmaps its window with the editor inside, as a host closing its
// plug-in window without removing the view does: while hidden, with the
// meters fed by audio, no frame is shown; mapped again, the first frame
// shown has the meter as the audio drives it now (not as it was when the
// window went), whether the audio stopped or started meanwhile, and frames
// go on.
TEST_F(CTrembalornBundleHiddenEditorThreads, AHiddenEditorShowsNoFramesAndItsFirstFrameAfterIsCurrent) {
  if (!openEditor(liveSetup(), kWithoutXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  auto* display = static_cast<Display*>(editor.window.display());
  ASSERT_NE(display, nullptr);

  // The meter at rest after a burst (its peak marker gone).
  i64 position = 0;
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 300, position));
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.0, 5000, position));
  const std::vector<u32> rest = outputMeter(editor.shot("hidden-editor-rest"));
  ASSERT_FALSE(rest.empty());
  const SShownFrames shown = readFrames(access);
  EXPECT_EQ(shown.viewable, 1);
  EXPECT_GT(shown.frames, 0);
  std::vector<u32> lit = rest;
  for (int step = 0; step < 100 && (readFrames(access).frames <= shown.frames || lit == rest); ++step) {
    ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 100, position));
    lit = outputMeter(editor.shot("hidden-editor-lit"));
  }
  EXPECT_GT(readFrames(access).frames, shown.frames) << "the meter moves while shown";
  EXPECT_NE(lit, rest);
  XUnmapWindow(display, static_cast<Window>(editor.window.parentId()));
  XSync(display, False);
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 100, position));
  const SShownFrames hidden = readFrames(access);
  EXPECT_EQ(hidden.viewable, 0);
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 1500, position));
  EXPECT_EQ(readFrames(access).frames, hidden.frames) << "frames shown while hidden";

  // The audio stops while hidden: the meter the window showed when it went
  // (lit) is no longer what the editor knows.
  editor.frame.runFor(5000);
  EXPECT_EQ(readFrames(access).frames, hidden.frames) << "frames shown while hidden";
  XMapWindow(display, static_cast<Window>(editor.window.parentId()));
  XSync(display, False);
  SShownFrames mapped;
  for (int step = 0; step < 200; ++step) {
    editor.frame.runFor(2);
    mapped = readFrames(access);
    if (mapped.frames > hidden.frames)
      break;
  }
  EXPECT_EQ(mapped.viewable, 1);
  ASSERT_GT(mapped.frames, hidden.frames) << "no frame after the window came back";
  const std::vector<u32> first = drawnOutputMeter(editor, "hidden-editor-first-frame");
  const std::vector<u32> settled = stillOutputMeter(editor, "hidden-editor-settled");
  EXPECT_NE(first, lit) << "the first frame after the window came back shows the meter as it was when it went";
  EXPECT_EQ(first, settled) << "the first frame after the window came back was not current";

  // The audio starts while hidden and goes on while the window comes back:
  // the first frame shown has the meter at the level the audio drives it to
  // now, not rising from silence.
  XUnmapWindow(display, static_cast<Window>(editor.window.parentId()));
  XSync(display, False);
  editor.frame.runFor(100);
  const SShownFrames hiddenAgain = readFrames(access);
  EXPECT_EQ(hiddenAgain.viewable, 0);
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 2000, position));
  EXPECT_EQ(readFrames(access).frames, hiddenAgain.frames) << "frames shown while hidden";
  XMapWindow(display, static_cast<Window>(editor.window.parentId()));
  XSync(display, False);
  SShownFrames shownAgain = readFrames(access);
  for (int block = 0; block < 3000 && shownAgain.frames <= hiddenAgain.frames; ++block) {
    ASSERT_NO_FATAL_FAILURE(playBlock(plugin, editor, 0.7, position));
    shownAgain = readFrames(access);
  }
  EXPECT_EQ(shownAgain.viewable, 1);
  ASSERT_GT(shownAgain.frames, hiddenAgain.frames) << "no frame after the window came back";
  const std::vector<u32> firstPlaying = drawnOutputMeter(editor, "hidden-editor-first-frame-playing");
  ASSERT_NO_FATAL_FAILURE(play(plugin, editor, 0.7, 1000, position));
  const std::vector<u32> playing = outputMeter(editor.shot("hidden-editor-playing-settled"));
  EXPECT_NE(playing, rest) << "the meter follows the audio";
  // Frames go on while the audio moves the meter (a loaded machine may run
  // the meter's frames late). A steady level may already stand on the meter
  // that came back, and a meter that stands still needs no frame, so the
  // level changes.
  for (int step = 0; step < 20 && readFrames(access).frames <= shownAgain.frames; ++step)
    ASSERT_NO_FATAL_FAILURE(play(plugin, editor, step % 2 == 0 ? 0.2 : 0.7, 500, position));
  EXPECT_GT(readFrames(access).frames, shownAgain.frames) << "frames go on";
  EXPECT_TRUE(showSameLevels(firstPlaying, playing))
      << "the first frame after the window came back shows the meter behind the audio";
}

} // namespace
} // namespace kel
