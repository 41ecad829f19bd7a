/*
 * Negotiates the closing of windows by asking a list of root views for permission and telling one
 * object to close once they agree. runQueue sends the questions, and answers come back as events,
 * possibly while it is still looping. Both answer handlers record through setAnswer and may reach
 * tryPerform, which finishes the queue. The queues_ map is the shared state, and an id no longer
 * in it means the negotiation is over.
 */
#include "UI/Windows/CWindowCloser.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"

namespace kel {

CWindowCloser::~CWindowCloser() = default;

void CWindowCloser::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CWindowCloser::onConfirmCloseWindow>(info, "confirm-close-window");
  addMemberEvent<&CWindowCloser::onDenyCloseWindow>(info, "deny-close-window");
}

i32 CWindowCloser::createQueue(const CString& requester) {
  const i32 id = nextQueueId_++;
  queues_.findOrInsert(id)->value.requester = requester;
  return id;
}

// The three arrays run in parallel, one index per window, so they must grow together.
void CWindowCloser::addWindow(i32 queueId, const CString& path) {
  CCloseQueue& queue = queues_.findOrInsert(queueId)->value;
  queue.windows.add(path);
  queue.answered.add(0);
  queue.allowed.add(0);
}

CError* CWindowCloser::runQueue(i32 queueId) {
  for (i32 i = 0;; ++i) {
    // Looked up afresh each round, because the event of the previous round may have removed the
    // queue and left an older pointer dangling.
    CCloseQueue* queue = queues_.lookup(queueId);
    if (queue == nullptr)
      return nullptr; // an answer during the event finished it
    if (i >= queue->windows.count())
      break;
    CObject* view = nullptr;
    // A root view is any object that answers "pre-close-window".
    KEL_TRY(findObjectChecked(view, queue->windows[i]));
    CAttrMap record;
    record.findOrInsert(CString("queue-id"))->value.setInt(queueId);
    record.findOrInsert(CString("window-closer"))->value.setText(getFullName());
    if (CError* error = view->runEvent(CString("pre-close-window"), &record)) {
      // The negotiation is abandoned and nothing closes; the cause is kept in the log.
      logAndDestroyError(error);
      dropQueue(queueId);
      return nullptr;
    }
  }
  // Covers a queue without windows, where no answer would ever trigger the closing.
  KEL_TRY(tryPerform(queueId));
  return nullptr;
}

// A repeated answer overwrites the earlier one; an unknown queue or path changes nothing.
void CWindowCloser::setAnswer(i32 queueId, const CString& path, bool allow) {
  CCloseQueue* queue = queues_.lookup(queueId);
  if (queue == nullptr)
    return;
  for (i32 i = 0; i < queue->windows.count(); ++i) {
    if (CString::equals(queue->windows[i], path)) {
      queue->answered[i] = 1;
      queue->allowed[i] = allow ? 1 : 0;
      return;
    }
  }
}

// Walks in asking order and stops at the first unanswered window. With A allowed and B denied the
// result is true; with A unanswered and B denied it is false.
bool CWindowCloser::isDenied(i32 queueId) const {
  const CCloseQueue* queue = queues_.lookup(queueId);
  if (queue == nullptr)
    return false;
  for (i32 i = 0; i < queue->windows.count(); ++i) {
    if (queue->answered[i] == 0)
      return false;
    if (queue->allowed[i] == 0)
      return true;
  }
  return false;
}

CError* CWindowCloser::tryPerform(i32 queueId) {
  const CCloseQueue* queue = queues_.lookup(queueId);
  if (queue == nullptr)
    return nullptr;
  for (i32 i = 0; i < queue->windows.count(); ++i) {
    if (queue->answered[i] == 0 || queue->allowed[i] == 0)
      return nullptr;
  }
  // Found before the queue goes, since the requester's name is stored in it.
  CObject* requester = nullptr;
  KEL_TRY(findObjectChecked(requester, queue->requester));
  // Removed before the event, so an answer arriving while the requester closes cannot perform the
  // closing twice.
  dropQueue(queueId);
  KEL_TRY(requester->runEvent(CString("perform-close-window")));
  return nullptr;
}

void CWindowCloser::dropQueue(i32 queueId) {
  queues_.remove(queueId);
}

CError* CWindowCloser::onConfirmCloseWindow(CAttrMap* data) {
  const i32 id = kel::getAttrInt(*data, CString("queue-id"));
  setAnswer(id, kel::getAttrString(*data, CString("window")), true);
  KEL_TRY(tryPerform(id));
  return nullptr;
}

CError* CWindowCloser::onDenyCloseWindow(CAttrMap* data) {
  const i32 id = kel::getAttrInt(*data, CString("queue-id"));
  setAnswer(id, kel::getAttrString(*data, CString("window")), false);
  if (isDenied(id)) {
    // Later answers to this id find no queue and have no effect.
    dropQueue(id);
    return nullptr;
  }
  KEL_TRY(tryPerform(id));
  return nullptr;
}

} // namespace kel
