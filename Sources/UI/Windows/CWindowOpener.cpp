/*
 * Creates windows from queued requests and holds back those that must wait for another window to
 * close. openWindow stores a request through addRequest and runs processRequests, which opens,
 * keeps or drops each entry and finally lets updateTimer match the timer to what is left. The
 * timer's tick leads back into processRequests through onUpdateTimer. The queue requests_ and the
 * pointer intervalTimer_ are the shared state. Opening needs an owner that itself has an owner,
 * because new root views are created there.
 */
#include "UI/Windows/CWindowOpener.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewWindowLink.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

CWindowOpener::~CWindowOpener() {
  // Requests still waiting are deleted here without being opened.
  for (CWindowOpenRequest* request : requests_)
    delete request;
}

void CWindowOpener::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CWindowOpener::onUpdateTimer>(info, "update-timer");
}

// The pass covers the whole queue, so the returned error can belong to an older request than the
// one just added.
CError* CWindowOpener::openWindow(const CString& opener, const CString& templateTag,
                                  const CString& windowName, const CAttrMap& parameters,
                                  const CString& closingWindow, bool showErrors) {
  addRequest(opener, templateTag, windowName, parameters, closingWindow, showErrors);
  KEL_TRY(processRequests());
  return nullptr;
}

void CWindowOpener::addRequest(const CString& opener, const CString& templateTag, const CString& windowName,
                               const CAttrMap& parameters, const CString& closingWindow, bool showErrors) {
  // A view asking again for the same kind of window replaces its waiting
  // request, which keeps its place in the queue.
  CWindowOpenRequest* request = nullptr;
  // At most one waiting request exists per opener and tag, because this search precedes each
  // insertion; the loop therefore needs no early exit.
  for (CWindowOpenRequest* queued : requests_)
    if (CString::equals(queued->opener, opener) && CString::equals(queued->templateTag, templateTag))
      request = queued;
  if (request == nullptr) {
    request = new CWindowOpenRequest();
    requests_.add(request);
  }
  request->opener = opener;
  request->templateTag = templateTag;
  request->windowName = windowName;
  // Cleared first, so that parameters of the replaced request do not survive into the new one.
  request->parameters.clear();
  for (auto* n = parameters.first(); n != nullptr; n = CAttrMap::next(n))
    request->parameters.findOrInsert(n->key)->value = n->value;
  request->closingWindow = closingWindow;
  request->showErrors = showErrors;
  // A replacement restarts the wait: asked at 0 s and again at 4 s with a timeout of 5 s, the
  // request may wait until 9 s.
  request->queuedAt = CIntervalTimer::readClock();
  request->waitTimeout = attrOr("wait-timeout", 5.0);
}

i32 CWindowOpener::getRequestCount() const noexcept {
  return requests_.count();
}

// The opener keeps ownership; the pointer is good until the request is opened, dropped or taken.
// An index out of range gives null.
const CWindowOpenRequest* CWindowOpener::getRequest(i32 index) const noexcept {
  return index >= 0 && index < requests_.count() ? requests_[index] : nullptr;
}

// The caller must delete the result. The timer is left alone until the next processRequests pass.
CWindowOpenRequest* CWindowOpener::takeRequest() {
  if (requests_.count() == 0)
    return nullptr;
  CWindowOpenRequest* request = requests_[0];
  requests_.removeAt(0);
  return request;
}

f64 CWindowOpener::attrOr(const char* name, f64 fallback) const {
  CAttrValue* value = kel::findAttrValue(getAttrMap(), CString(name));
  if (value == nullptr)
    return fallback;
  const f64 number = value->getDouble();
  // NaN is the one value unequal to itself, so it yields the fallback, while a stored 0 is
  // returned as 0.
  return number == number ? number : fallback;
}

bool CWindowOpener::isStillOpen(const CString& window) {
  CObject* object = findObject(window);
  if (object == nullptr)
    return false;
  auto* renderer = dynamic_cast<CWindowRenderer*>(object);
  // A renderer object can outlive its closing, so its open state decides; any other kind of object
  // counts as open for as long as it exists.
  return renderer == nullptr || renderer->isOpen();
}

// The index advances only past a request that keeps waiting; a removal moves the next request into
// the same position.
CError* CWindowOpener::processRequests() {
  CError* failure = nullptr;
  i32 i = 0;
  while (i < requests_.count()) {
    CWindowOpenRequest* request = requests_[i];
    if (!request->closingWindow.isEmpty() && isStillOpen(request->closingWindow)) {
      // The clock counts nanoseconds: a difference of 5200000000 becomes 5.2 s, which exceeds a
      // timeout of 5.0, whereas exactly 5.0 s still waits.
      const f64 waited = static_cast<f64>(CIntervalTimer::readClock() - request->queuedAt) * 1e-9;
      if (waited <= request->waitTimeout) {
        ++i; // the timer tries it again
        continue;
      }
      logAndDestroyError(
          KEL_ERROR_CTX(getFullName(),
                        "@kelstr_CWindowOpener_processRequests_NotClosed The window '%1' did not "
                        "close; '%2' is not opened.",
                        request->closingWindow, request->windowName));
      requests_.removeAt(i);
      delete request;
      continue;
    }
    // Out of the queue before it opens: opening may queue further requests.
    requests_.removeAt(i);
    // The request now belongs to this pass alone, so a nested pass started by the opening cannot
    // delete it; it is deleted at the end of the round.
    CError* error = open(*request);
    if (error != nullptr) {
      // The request is dropped and the others still get their turn.
      auto* view = dynamic_cast<CViewWindowLink*>(findObject(request->opener));
      // Without a view to show it, because the opener has gone or is of another type, the error
      // takes the same way as one not meant to be shown.
      if (request->showErrors && view != nullptr) {
        CString text;
        takeErrorText(error, text, false);
        view->showErrorMessage(text, CString(), true);
      } else if (failure == nullptr) {
        failure = KEL_TRACE_CTX(error, getFullName());
      } else {
        logAndDestroyError(error);
      }
    }
    delete request;
  }
  // Runs after the loop, when it is known whether requests still wait. If a request failed too,
  // that error is the one returned and the timer's is logged.
  if (CError* error = updateTimer()) {
    if (failure == nullptr)
      return KEL_TRACE(error);
    logAndDestroyError(error);
  }
  return failure;
}

CError* CWindowOpener::open(const CWindowOpenRequest& request) {
  // The opener's owner is the shared data, so the new root view becomes a sibling of the shared
  // data rather than a child of the opener.
  CObject* home = getOwner() != nullptr ? getOwner()->getOwner() : nullptr;
  if (home == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CWindowOpener_open_NoHome No place for the window '%1'.",
                         request.windowName);
  CObject* root = nullptr;
  const CString& tag = request.templateTag;
  if (CError* error = home->createChild(root, tag, request.windowName, home->hasRuntimeTemplate(tag),
                                        &request.parameters, nullptr)) {
    // A failed creation can still leave an object behind, which must not stay in the tree.
    if (root != nullptr)
      root->releaseObject();
    return KEL_TRACE(error);
  }
  if (root->getAttrString("window").isEmpty()) {
    if (CObject* renderer = root->findObject(CString(".window-renderer")))
      KEL_TRY(root->setAttrText(CString("window"), renderer->getFullName()));
  }
  const CString& path = root->getAttrString("window");
  auto* window = path.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(root->findObject(path));
  if (window == nullptr) {
    // An unknown tag makes a plain object; nothing of it can be shown.
    root->releaseObject();
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CWindowOpener_open_NoWindow The template '%1' makes no window.", tag);
  }
  // Puts the window in the list of open windows before any event tells the opener about it.
  window->markOpen();
  CObject* opener = findObject(request.opener);
  if (opener == nullptr)
    return nullptr; // the view that asked has gone; the window stays open
  const bool isPopup = root->getAttrBool("is-popup-window");
  if (isPopup) {
    // The opener's window keeps the popup it has to close on a move.
    auto* openerView = dynamic_cast<CView*>(opener);
    // Sent before "popup-created", so the opener's window already knows the popup when the opener
    // view hears of it. An opener that is no view, or has no window, skips this step.
    if (CWindowRenderer* openerWindow = openerView != nullptr ? openerView->getWindow() : nullptr) {
      CAttrMap changed;
      changed.findOrInsert(CString("opener"))->value.setText(opener->getFullName());
      changed.findOrInsert(CString("popup"))->value.setText(root->getFullName());
      KEL_TRY(openerWindow->runEvent(CString("popup-changed"), &changed));
    }
  }
  CAttrMap created;
  created.findOrInsert(CString("window-tag"))->value.setText(tag);
  created.findOrInsert(CString("is-local-popup"))->value.setInt(isPopup || root->getAttrBool("is-local-popup") ? 1 : 0);
  created.findOrInsert(CString("window"))->value.setText(window->getFullName());
  KEL_TRY(opener->runEvent(CString("popup-created"), &created));
  return nullptr;
}

// Safe to call repeatedly: an existing timer is kept while requests wait, and its interval is not
// read again.
CError* CWindowOpener::updateTimer() {
  if (requests_.count() == 0) {
    if (intervalTimer_ != nullptr) {
      CIntervalTimer* timer = intervalTimer_;
      // Cleared before the release, so code that runs during it finds no timer here.
      intervalTimer_ = nullptr;
      timer->releaseObject();
    }
    return nullptr;
  }
  if (intervalTimer_ != nullptr)
    return nullptr;
  CString tag(getAttrString("interval-timer-tag"));
  if (tag.isEmpty())
    tag = CString("ui:interval-timer");
  CAttrMap attrs;
  attrs.findOrInsert(CString("interval"))->value.setDouble(attrOr("update-interval", 0.2));
  CIntervalTimer* timer = nullptr;
  if (CError* error =
          createChild(timer, tag, CString("update-timer"), hasRuntimeTemplate(tag), nullptr, &attrs)) {
    if (timer != nullptr)
      timer->releaseObject();
    return KEL_TRACE(error);
  }
  // Stored only once creation has succeeded, so a failed attempt leaves null and the next pass
  // with waiting requests tries again.
  intervalTimer_ = timer;
  listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
  // Under an owner of another type the timer gets no "render" hook.
  if (auto* shared = dynamic_cast<CWindowSharedData*>(getOwner())) {
    for (const CString* window : shared->getOpenWindows())
      timer->listenObject(*window, CString("render"), CString("update-timer"));
  }
  return nullptr;
}

CError* CWindowOpener::removeChild(CObject* child) {
  // Forgets the timer before the base class removes it, whoever asked for the removal; otherwise
  // updateTimer would take the stale pointer for a running timer.
  if (child == intervalTimer_)
    intervalTimer_ = nullptr;
  KEL_TRY(CObject::removeChild(child));
  return nullptr;
}

// An error from a delayed opening returns through this event, not to the code that once called
// openWindow.
CError* CWindowOpener::onUpdateTimer() {
  KEL_TRY(processRequests());
  return nullptr;
}

} // namespace kel
