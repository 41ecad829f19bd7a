/*
 * Queues requests to open windows as heap copies, oldest first, until a caller collects them.
 * addRequest allocates, takeRequest passes ownership out, and the destructor frees whatever is
 * still queued. The timer event is registered, but its default handler leaves the queue untouched.
 */
#include "UI/CWindowOpener.h"

namespace kel {

namespace {

CError* forwardUpdateTimer(CObject* object) {
  // The cast relies on registerClassInfo below registering this function for CWindowOpener; the
  // virtual call still reaches a subclass's override.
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
  requests_.add(request);
}

i32 CWindowOpener::getRequestCount() const noexcept {
  return requests_.count();
}

const CWindowOpenRequest* CWindowOpener::getRequest(i32 index) const noexcept {
  // The queue keeps ownership, so the pointer lasts only until the request is taken and deleted.
  return index >= 0 && index < requests_.count() ? requests_[index] : nullptr;
}

CWindowOpenRequest* CWindowOpener::takeRequest() {
  if (requests_.count() == 0)
    return nullptr;
  // The caller must delete the request, as the destructor no longer sees it.
  CWindowOpenRequest* request = requests_[0];
  requests_.removeAt(0);
  return request;
}

CError* CWindowOpener::onUpdateTimer() {
  // The requests wait here until the window layer takes them.
  return nullptr;
}

} // namespace kel
