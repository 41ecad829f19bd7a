#pragma once
// CWindowOpener (creator tag "ui:window-opener"): opens the windows and
// popups asked for. Declared once as "ui.window-shared-data.window-opener"
// with "interval-timer-tag", "update-interval" and "wait-timeout".
//
// A request names the opener view, the window template's tag, the new
// window's name, its parameters, the window that must close first (may be
// empty) and whether errors are shown. openWindow queues a request (a waiting
// one with the same opener view and tag is replaced, keeping its place) and
// works through the queue at once; what cannot open yet waits for
// "update-timer".
//
// Working through the queue, oldest first, each request on its own: one whose
// closing window is still open waits, at most the "wait-timeout" seconds
// (default 5) the opener had when it was made, measured on the interval
// timers' clock; after that the closing window is taken to have refused to
// close, and the request is dropped with a log line rather than opening
// beside it. Any other request opens: its root view is created from the
// template tag under the owner of the window shared data, named as asked,
// with the parameters as its creation attributes; its window is the object
// named by the root view's "window" attribute (set to its child
// "window-renderer" when empty), which is marked open (a template that makes
// no window renderer is an error, and what it made is released). For a popup
// window ("is-popup-window") the opener view's window gets "popup-changed"
// {"opener", "popup": the root view}; then the opener view gets
// "popup-created" {"window-tag", "is-local-popup" (1 for a popup window, else
// the root view's), "window": the window's full name}. A request that fails
// is dropped and the queue goes on: with "show errors" the opener view shows
// the error in its error popup, else the pass returns the first such error
// (later ones are logged).
//
// While requests wait the opener keeps a child "update-timer" made from
// "interval-timer-tag" (default "ui:interval-timer") with "interval" =
// "update-interval" (default 0.2 s); its "tick" runs "update-timer", so a
// waiting request opens once its predecessor has gone without a further
// request. The timer has no view to render with, so the opener hooks it to
// the "render" of every open window: waiting costs nothing while no window
// draws. The timer is released when the queue empties.
//
// Ownership: requests are owned copies; the timer is a child. Threads:
// user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"

namespace kel {

class CIntervalTimer;

struct CWindowOpenRequest : public CKelMemAllocator {
  CString opener;
  CString templateTag;
  CString windowName;
  CAttrMap parameters;
  CString closingWindow;
  bool showErrors = false;
  // When the request was made or last replaced, nanoseconds of the interval
  // timers' clock, and the opener's "wait-timeout" (seconds) then.
  i64 queuedAt = 0;
  f64 waitTimeout = 5.0;
};

class CWindowOpener : public CObject {
public:
  CWindowOpener() = default;
  ~CWindowOpener() override;

  // CObject's registration, then the event "update-timer".
  static void registerClassInfo(CObjectClassInfo* info);

  // Queues a request (copied) and works through the queue.
  [[nodiscard]] CError* openWindow(const CString& opener, const CString& templateTag,
                                   const CString& windowName, const CAttrMap& parameters,
                                   const CString& closingWindow, bool showErrors);
  // Appends a request (copied) without working through the queue.
  void addRequest(const CString& opener, const CString& templateTag, const CString& windowName,
                  const CAttrMap& parameters, const CString& closingWindow, bool showErrors);
  // Opens what can open, drops what waited too long, keeps the rest waiting.
  [[nodiscard]] CError* processRequests();
  i32 getRequestCount() const noexcept;
  const CWindowOpenRequest* getRequest(i32 index) const noexcept;
  // Removes the oldest request and hands it to the caller (null when none).
  CWindowOpenRequest* takeRequest();
  // The timer that drives waiting requests; null while nothing waits.
  CIntervalTimer* getIntervalTimer() const noexcept { return intervalTimer_; }

  //==== overrides
  [[nodiscard]] CError* removeChild(CObject* child) override;

  //==== event handlers
  [[nodiscard]] virtual CError* onUpdateTimer();

private:
  // Whether the window of that full name exists and has not closed.
  bool isStillOpen(const CString& window);
  [[nodiscard]] CError* open(const CWindowOpenRequest& request);
  // Makes the timer when requests wait, releases it when none do.
  [[nodiscard]] CError* updateTimer();
  f64 attrOr(const char* name, f64 fallback) const;

  CPtrArray<CWindowOpenRequest> requests_;
  CIntervalTimer* intervalTimer_ = nullptr;
};

} // namespace kel
