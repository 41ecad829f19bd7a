#pragma once
// CMeterFrameLink: lets a display that receives data more often than frames
// come do its per-data work (what it would draw, whether that differs from
// what it last asked to show) once per frame, for the latest data only.
// Data marks the work pending; the display's handler of its window's
// "render" (sent on each frame tick before the frame's layout and repaints
// are gathered) takes it. So a frame shows the same data it would have shown
// had every record been worked through at once.
//
// The link listens to "render" from the first pending work on and leaves
// after kQuietFramesBeforeLeaving frames without any. Work made pending
// while the render timer rests wakes it, as a repaint would. A display
// outside a window renderer (a fixture) has no frames: request returns
// false and the display works at once.
//
// Call sequence: request on each datum; take in the display's "render"
// handler (handler, given to request, names it); stop before the display
// goes. Threads: user-interface thread only.

#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CView;

class CMeterFrameLink {
public:
  static constexpr i32 kQuietFramesBeforeLeaving = 40;

  // Marks work pending for the next frame; false (nothing marked) when view
  // has no window renderer to send frames.
  bool request(CView& view, const char* handler);
  // In the "render" handler: whether work was pending (it no longer is).
  bool take(CView& view);
  // Whether work waits for the next frame.
  bool isPending() const noexcept { return pending_; }
  bool isListening() const noexcept { return listening_; }
  void stop(CView& view);

private:
  CString window_;
  i32 quietFrames_ = 0;
  bool listening_ = false;
  bool pending_ = false;
};

} // namespace kel
