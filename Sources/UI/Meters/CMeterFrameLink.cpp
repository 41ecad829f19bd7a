/*
 * Keeps one pending flag between request, which sets it, and take, which clears it, and subscribes
 * the view to its window's "render" only while data keeps coming.
 */
#include "UI/Meters/CMeterFrameLink.h"

#include "UI/Views/CView.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowRenderer.h"

namespace kel {

bool CMeterFrameLink::request(CView& view, const char* handler) {
  if (!listening_) {
    CWindowRenderer* window = view.getWindow();
    if (window == nullptr)
      return false;
    // Kept by name, so stop unlistens from this same window without asking the view for it again.
    window_ = window->getFullName();
    view.listenObject(window_, CString("render"), CString(handler));
    listening_ = true;
  }
  quietFrames_ = 0;
  if (!pending_) {
    pending_ = true;
    // A resting render timer would bring the frame late.
    CUpdateTimer::wakeOnLayoutWork();
  }
  return true;
}

bool CMeterFrameLink::take(CView& view) {
  if (pending_) {
    pending_ = false;
    return true;
  }
  // Only frames without work count here; each request starts the count again.
  if (listening_ && ++quietFrames_ >= kQuietFramesBeforeLeaving)
    stop(view);
  return false;
}

void CMeterFrameLink::stop(CView& view) {
  if (listening_ && !window_.isEmpty())
    view.unlistenObject(window_, CString("render"));
  listening_ = false;
  pending_ = false;
  quietFrames_ = 0;
  window_ = CString();
}

} // namespace kel
