#include "UI/Windows/CWindowOpener.h"

#include "Core/Tree/CObjectLookup.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Views/CViewWindowLink.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

namespace {

CError* forwardUpdateTimer(CObject* object) {
  if (CError* error = static_cast<CWindowOpener*>(object)->onUpdateTimer())
    return KEL_TRACE(error);
  return nullptr;
}

} // namespace

CWindowOpener::~CWindowOpener() {
  for (CWindowOpenRequest* request : requests_)
    delete request;
}

void CWindowOpener::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  CEventHandler update;
  update.handler = &forwardUpdateTimer;
  update.kind = 0;
  info->addEventHandler(CString("update-timer"), update);
}

CError* CWindowOpener::openWindow(const CString& opener, const CString& templateTag,
                                  const CString& windowName, const CAttrMap& parameters,
                                  const CString& closingWindow, bool showErrors) {
  addRequest(opener, templateTag, windowName, parameters, closingWindow, showErrors);
  KEL_TRY(processRequests());
  return nullptr;
}

void CWindowOpener::addRequest(const CString& opener, const CString& templateTag, const CString& windowName,
                               const CAttrMap& parameters, const CString& closingWindow, bool showErrors) {
  auto* request = new CWindowOpenRequest();
  request->opener = opener;
  request->templateTag = templateTag;
  request->windowName = windowName;
  for (auto* n = parameters.first(); n != nullptr; n = CAttrMap::next(n))
    request->parameters.findOrInsert(n->key)->value = n->value;
  request->closingWindow = closingWindow;
  request->showErrors = showErrors;
  request->queuedAt = CIntervalTimer::readClock();
  requests_.add(request);
}

i32 CWindowOpener::getRequestCount() const noexcept {
  return requests_.count();
}

const CWindowOpenRequest* CWindowOpener::getRequest(i32 index) const noexcept {
  return index >= 0 && index < requests_.count() ? requests_[index] : nullptr;
}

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
  return number == number ? number : fallback;
}

bool CWindowOpener::isStillOpen(const CString& window) {
  CObject* object = findObject(window);
  if (object == nullptr)
    return false;
  auto* renderer = dynamic_cast<CWindowRenderer*>(object);
  return renderer == nullptr || renderer->isOpen();
}

CError* CWindowOpener::processRequests() {
  const f64 timeout = attrOr("wait-timeout", 5.0);
  CError* failure = nullptr;
  while (failure == nullptr && requests_.count() > 0) {
    CWindowOpenRequest* request = requests_[0];
    if (!request->closingWindow.isEmpty() && isStillOpen(request->closingWindow)) {
      const f64 waited = static_cast<f64>(CIntervalTimer::readClock() - request->queuedAt) * 1e-9;
      if (waited < timeout)
        break; // it and the requests behind it wait for the close
      logAndDestroyError(
          KEL_ERROR_CTX(getFullName(),
                        "@kelstr_CWindowOpener_processRequests_NotClosed The window '%1' did not "
                        "close; '%2' is not opened.",
                        request->closingWindow, request->windowName));
      delete takeRequest();
      continue;
    }
    request = takeRequest();
    CError* error = open(*request);
    if (error != nullptr) {
      auto* view = dynamic_cast<CViewWindowLink*>(findObject(request->opener));
      if (request->showErrors && view != nullptr) {
        CString text;
        takeErrorText(error, text, false);
        view->showErrorMessage(text, CString(), true);
      } else {
        failure = KEL_TRACE_CTX(error, getFullName());
      }
    }
    delete request;
  }
  if (CError* error = updateTimer()) {
    if (failure == nullptr)
      return KEL_TRACE(error);
    logAndDestroyError(error);
  }
  return failure;
}

CError* CWindowOpener::open(const CWindowOpenRequest& request) {
  CObject* home = getOwner() != nullptr ? getOwner()->getOwner() : nullptr;
  if (home == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CWindowOpener_open_NoHome No place for the window '%1'.",
                         request.windowName);
  CObject* root = nullptr;
  const CString& tag = request.templateTag;
  if (CError* error = home->createChild(root, tag, request.windowName, home->hasRuntimeTemplate(tag),
                                        &request.parameters, nullptr)) {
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
  window->markOpen();
  CObject* opener = findObject(request.opener);
  if (opener == nullptr)
    return nullptr; // the view that asked has gone; the window stays open
  CAttrMap created;
  created.findOrInsert(CString("window-tag"))->value.setText(tag);
  created.findOrInsert(CString("is-local-popup"))
      ->value.setBool(kel::getAttrBool(request.parameters, CString("is-local-popup")));
  created.findOrInsert(CString("window"))->value.setText(window->getFullName());
  KEL_TRY(opener->runEvent(CString("popup-created"), &created));
  return nullptr;
}

CError* CWindowOpener::updateTimer() {
  if (requests_.count() == 0) {
    if (intervalTimer_ != nullptr) {
      CIntervalTimer* timer = intervalTimer_;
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
          createChild(timer, tag, CString("interval-timer"), hasRuntimeTemplate(tag), nullptr, &attrs)) {
    if (timer != nullptr)
      timer->releaseObject();
    return KEL_TRACE(error);
  }
  intervalTimer_ = timer;
  listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
  if (auto* shared = dynamic_cast<CWindowSharedData*>(getOwner())) {
    for (const CString* window : shared->getOpenWindows())
      timer->listenObject(*window, CString("render"), CString("update-timer"));
  }
  return nullptr;
}

CError* CWindowOpener::removeChild(CObject* child) {
  if (child == intervalTimer_)
    intervalTimer_ = nullptr;
  KEL_TRY(CObject::removeChild(child));
  return nullptr;
}

CError* CWindowOpener::onUpdateTimer() {
  KEL_TRY(processRequests());
  return nullptr;
}

} // namespace kel
