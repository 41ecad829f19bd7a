/*
 * Shows progress for an operation that occupies the user-interface thread. Because that operation
 * keeps the normal event handling waiting, setProgress handles events itself, and during those
 * calls cancel and togglePause can run and change the two flags. The operation learns of a cancel
 * by reading isCancelled after setProgress returns. Fill widths go through setFill and percentText
 * for both bars.
 */
#include "UI/Controls/CProgressBar.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>

namespace kel {

namespace {

// Events handled per call, so that the operation keeps most of the time.
constexpr i32 kEventsPerStep = 10;

} // namespace

CProgressBar::~CProgressBar() = default;

CError* CProgressBar::create(CView* opener, CProgressBar*& out, const CString& title, bool showPauseButton,
                             bool showOverallProgress) {
  // Cleared first, so the caller holds null if the window lookup fails.
  out = nullptr;
  CAttrMap attrs;
  attrs.findOrInsert(CString("title"))->value.setText(title);
  attrs.findOrInsert(CString("opener"))->value.setText(opener->getFullName());
  // An opener without a root view serves as the root for the window lookup.
  CView* root = opener->getRootView() != nullptr ? opener->getRootView() : opener;
  CWindowRenderer* window = nullptr;
  if (CError* error = root->findObjectByAttr(window, CString("window"), true))
    return KEL_TRACE_CTX(error, opener->getFullName());
  attrs.findOrInsert(CString("window-x"))->value.setDouble(window->getAttrDouble("actual-x"));
  attrs.findOrInsert(CString("window-y"))->value.setDouble(window->getAttrDouble("actual-y"));
  attrs.findOrInsert(CString("do-show-overall-progress"))->value.setBool(showOverallProgress);
  attrs.findOrInsert(CString("do-show-pause-button"))->value.setBool(showPauseButton);
  if (CError* error = opener->createChild(out, CString("ui:progress-bar"), CString("progress-bar"), true, &attrs,
                                          nullptr))
    return KEL_TRACE_CTX(error, opener->getFullName());
  return nullptr;
}

CError* CProgressBar::init() {
  if (CError* error = CWinDrag::init())
    return KEL_TRACE_CTX(error, getFullName());
  isCancelled_ = false;
  isPaused_ = false;
  return nullptr;
}

CError* CProgressBar::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  currentBarFill_.bind(this, CString(), CString(), nullptr, CString("path-current-bar-fill"));
  currentBarFill_.setRequired(true);
  overallBarFill_.bind(this, CString(), CString(), nullptr, CString("path-overall-bar-fill"));
  overallBarFill_.setRequired(true);
  return nullptr;
}

// Only raises the flag; nothing is interrupted, and the operation has to look at it.
CError* CProgressBar::cancel() {
  isCancelled_ = true;
  return nullptr;
}

CError* CProgressBar::togglePause() {
  isPaused_ = !isPaused_;
  return nullptr;
}

CString CProgressBar::percentText(f64 fraction) {
  const f64 scaled = fraction * 100.0 * 10000.0;
  // Rounds to the nearest integer with halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  const i64 n = static_cast<i64>(scaled < 0.0 ? -std::floor(0.5 - scaled) : std::floor(scaled + 0.5));
  const i64 magnitude = n < 0 ? -n : n;
  // The sign is written apart because the integer part can be zero: n = -10 gives "-0.0010%",
  // where -10 / 10000 alone would lose the minus.
  CString text(n < 0 ? "-" : "");
  text.append(CString::fromInt64(magnitude / 10000));
  text.append(".");
  // Padded to four digits: a fraction of 0.0005 gives n = 500, so 0 and "0500", hence "0.0500%".
  text.append(CString::fromInt64(magnitude % 10000, 4));
  text.append("%");
  return text;
}

CError* CProgressBar::setFill(CTarget<CView*>& fill, f64 fraction) {
  // A bar whose view does not resolve is skipped without an error, so the operation can go on.
  if (CView* view = fill.resolve()) {
    if (CError* error = view->setAttrText(CString("width"), percentText(fraction)))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CProgressBar::setProgress(f64 fraction) {
  // Set before events are handled, so that a repaint among them already shows the new width.
  KEL_TRY(setFill(currentBarFill_, fraction));
  CWindowSharedData* shared = getViewSharedData();
  if (shared == nullptr)
    return nullptr;
  // A window closed while the events are handled is only marked closing
  // until the pump returns, so nothing here is used after it went.
  while (isPaused_) {
    // Each round handles a limited batch and then tests isPaused_ again, so a togglePause run by
    // one of the events ends the wait. A false result ends it too and counts as a cancel; clearing
    // isPaused_ keeps a later call from waiting again.
    if (!shared->pumpEvents(true, kEventsPerStep)) {
      isCancelled_ = true;
      isPaused_ = false;
      return nullptr;
    }
  }
  if (!shared->pumpEvents(false, kEventsPerStep)) {
    isCancelled_ = true;
    isPaused_ = false;
  }
  return nullptr;
}

// Handles no events itself, so the new width is painted when events are next handled, for instance
// in setProgress.
CError* CProgressBar::setOverallProgress(f64 fraction) {
  KEL_TRY(setFill(overallBarFill_, fraction));
  return nullptr;
}

CError* CProgressBar::setCurrentCaption(const CString& text) {
  if (CError* error = setAttrText(CString("current-caption"), text))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CProgressBar::close() {
  if (CError* error = runEvent(CString("close-window")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
