#pragma once
// CWindowCloser (creator tag "ui:window-closer"): runs the negotiations that
// close windows. Declared once as "ui.window-shared-data.window-closer".
//
// A negotiation (queue) names the object that closes when it succeeds (the
// requester) and the root views asked, in order. runQueue sends each view
// "pre-close-window" {"queue-id", "window-closer"}; the views answer, at once
// or later, with "confirm-close-window" or "deny-close-window" {"queue-id",
// "window"}. When every view has allowed, the queue is dropped and the
// requester gets "perform-close-window". A deny while every window before it
// has answered ends the negotiation with nothing closed; an error of
// "pre-close-window" abandons it too (the error is logged, then dropped).
//
// Ownership: the queues are owned; names are copies. Identifiers are never
// reused while the closer lives. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"

namespace kel {

struct CCloseQueue {
  CStringList windows;
  CSmallArray<u8> answered;
  CSmallArray<u8> allowed;
  CString requester;
};

class CWindowCloser : public CObject {
public:
  CWindowCloser() = default;
  ~CWindowCloser() override;

  // CObject's registration, then "confirm-close-window" and "deny-close-window".
  static void registerClassInfo(CObjectClassInfo* info);

  // A new queue whose success closes the object of full name requester.
  i32 createQueue(const CString& requester);
  // Appends a root view's full name, unanswered (a missing queue is made).
  void addWindow(i32 queueId, const CString& path);
  // Asks every window, then performs when all have allowed.
  [[nodiscard]] CError* runQueue(i32 queueId);
  void setAnswer(i32 queueId, const CString& path, bool allow);
  bool isDenied(i32 queueId) const;
  [[nodiscard]] CError* tryPerform(i32 queueId);
  void dropQueue(i32 queueId);
  const CCloseQueue* findQueue(i32 queueId) const { return queues_.lookup(queueId); }

  //==== event handlers
  [[nodiscard]] virtual CError* onConfirmCloseWindow(CAttrMap* data);
  [[nodiscard]] virtual CError* onDenyCloseWindow(CAttrMap* data);

private:
  i32 nextQueueId_ = 1;
  CTreeMap<i32, CCloseQueue> queues_;
};

} // namespace kel
