// The product's editor with nothing changing: once nothing was redrawn for a
// moment, the host's run loop sleeps between a few wake-ups a second, with
// the instance active (its audio thread's posts are looked for) and without.
// Counted in run-loop callbacks, never timed.

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace kel {
namespace {

// Each test changes its instance's activity, so it opens an editor of its own.
class CTrembalornBundleIdleEditorThreads : public CBundleEditorTest {};

// The fewest run-loop callbacks in one second among up to `seconds`
// seconds, stopping at the first second below bound: the editor comes to
// rest a moment after whatever opening or a change started has settled.
i32 quietestSecond(CAttachedEditor& editor, i32 bound, i32 seconds = 20) {
  i32 fewest = INT_MAX;
  for (i32 second = 0; second < seconds && fewest >= bound; ++second) {
    i32 callbacks = 0;
    for (i32 turn = 0; turn < 10; ++turn)
      callbacks += editor.frame.runFor(100);
    fewest = std::min(fewest, callbacks);
  }
  return fewest;
}

TEST_F(CTrembalornBundleIdleEditorThreads, AnIdleEditorLetsTheHostsRunLoopSleep) {
  if (!openEditor(48000.0, kWithoutXdotool))
    return;
  // Active: the frames rest, and a watch looks for the audio thread's posts
  // a few dozen times a second (a frame timer alone makes 40 callbacks a
  // second, the old posted-call tick 200).
  EXPECT_LT(quietestSecond(*editor_, 50), 50);

  // Inactive: nothing but the resting frames' ticks.
  ASSERT_EQ(plugin_->processor()->setProcessing(false), Steinberg::kResultOk);
  ASSERT_EQ(plugin_->component()->setActive(false), Steinberg::kResultOk);
  EXPECT_LT(quietestSecond(*editor_, 20), 20) << "timers " << editor_->frame.getTimerCount() << " handlers " << editor_->frame.getEventHandlerCount();

  ASSERT_EQ(plugin_->component()->setActive(true), Steinberg::kResultOk);
  ASSERT_EQ(plugin_->processor()->setProcessing(true), Steinberg::kResultOk);
}

} // namespace
} // namespace kel
