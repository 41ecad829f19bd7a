/*
 * Takes a plug-in's editor view from creation to removal and records what can be measured on the
 * way. runEditorCheck alternates between frame.runFor, which gives the view its turns, and
 * window.capture, until covered finds no background left. It then takes the counts, calls
 * whileShown, detaches the view and counts again, so that the later numbers show what the view
 * left behind.
 */
#include "CHostEditorCheck.h"

#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"
#include "CVST3HostPlugin.h"

#include "pluginterfaces/gui/iplugview.h"

#include <algorithm>

namespace kel {

using namespace Steinberg;

namespace {

// True when the view's area (from the top-left corner) shows no pixel of the
// parent's background.
bool covered(const std::vector<u32>& pixels, i32 width, i32 areaWidth, i32 areaHeight) {
  // Rows lie width pixels apart in the buffer, whatever the area's width, so areaWidth must not
  // exceed width.
  for (i32 y = 0; y < areaHeight; ++y)
    for (i32 x = 0; x < areaWidth; ++x)
      if (pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] ==
          kEditorCheckBackground)
        return false;
  return true;
}

} // namespace

CError* runEditorCheck(CVST3HostPlugin& plugin, SEditorCheckResult& result, i32 timeoutMs,
                       const CEditorShownProc& whileShown) {
  result = SEditorCheckResult();
  Vst::IEditController* controller = plugin.controller();
  if (controller == nullptr)
    return KEL_ERROR("@kelstr_runEditorCheck_NoController The plug-in has no edit controller.");
  IPlugView* view = controller->createView(Vst::ViewType::kEditor);
  if (view == nullptr)
    return KEL_ERROR("@kelstr_runEditorCheck_NoView The plug-in made no editor view.");
  // Releases the view on each return from here on. Declared before frame and window, it is
  // destroyed after them, so the view must have let go of the frame (setFrame(nullptr)) before the
  // function returns.
  struct CRelease {
    IPlugView* view;
    ~CRelease() { view->release(); }
  } releaseView{view};
  if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultOk)
    return KEL_ERROR("@kelstr_runEditorCheck_NoX11 The editor view does not take an X11 window.");
  ViewRect size;
  if (view->getSize(&size) != kResultOk || size.getWidth() <= 0 || size.getHeight() <= 0)
    return KEL_ERROR("@kelstr_runEditorCheck_NoSize The editor view gave no size.");
  result.viewWidth = size.getWidth();
  result.viewHeight = size.getHeight();

  CHostPlugFrame frame;
  CHostEditorWindow window;
  KEL_TRY(window.open(result.viewWidth, result.viewHeight, kEditorCheckBackground));
  // Taken before the view is attached, so that windows already there are not put down to the view.
  const i32 screenWindowsBefore = window.screenWindowCount();
  view->setFrame(&frame);
  // The pointer argument carries the X window id itself, not an address.
  if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.parentId())),
                     kPlatformTypeX11EmbedWindowID) != kResultOk) {
    view->setFrame(nullptr);
    return KEL_ERROR("@kelstr_runEditorCheck_Attach The editor view refused the host's window.");
  }
  constexpr i32 kStepMs = 20;
  // Time is counted in run loop steps, not by a clock: a frame found in the first pass is reported
  // as 20 ms, and the time spent in capture is left out.
  for (i32 waited = 0; waited <= timeoutMs; waited += kStepMs) {
    frame.runFor(kStepMs);
    if (window.childCount() == 0)
      continue;
    i32 width = 0;
    i32 height = 0;
    if (window.capture(result.pixels, width, height) &&
        covered(result.pixels, width, std::min(width, result.viewWidth), std::min(height, result.viewHeight))) {
      result.firstFrameMs = waited + kStepMs;
      break;
    }
  }
  // A few more frames, so that what the first frame started has settled.
  frame.runFor(200);
  window.capture(result.pixels, result.width, result.height);
  result.wasOnScreen = window.isWhollyOnScreen();
  result.childWindows = window.childCount();
  result.handlersWhileAttached = frame.getEventHandlerCount();
  // An error is kept until the end, so the view is removed and counted in this case too.
  CError* shownError = whileShown ? whileShown(frame, window) : nullptr;

  view->removed();
  view->setFrame(nullptr);
  // Counted before the run loop gets another turn, so a child window the view destroys later still
  // shows here.
  result.childWindowsAfterRemoval = window.childCount();
  // A window that closes on removal may take a turn of the run loop to go.
  frame.runFor(50);
  result.screenWindowsAfterRemoval = window.screenWindowCount() - screenWindowsBefore;
  result.handlersAfterRemoval = frame.getEventHandlerCount();
  result.timersAfterRemoval = frame.getTimerCount();
  return shownError;
}

} // namespace kel
