/*
 * Passes each received mouse event to up to two receivers. Every handler only picks its slot and
 * calls relay, which runs the event on the parent under its own name and then on the target under
 * the name configured for that slot. The slot indexes both the name table and eventNames_, so the
 * table and the Slot enum must keep the same order.
 */
#include "UI/Controls/CMouseMoveNotifier.h"

namespace kel {

namespace {

// The received event of each slot.
constexpr const char* kMouseEvents[CMouseMoveNotifier::kEventCount] = {
    "mouse-cancel", "mouse-cancel-r", "mouse-enter",  "mouse-enter-top",     "mouse-exit",
    "mouse-exit-top", "mouse-move",   "mouse-press",  "mouse-press-r",       "mouse-release",
    "mouse-release-r", "mouse-top-exit", "mouse-wheel", "mouse-xbutton-press", "mouse-xbutton-release",
};

} // namespace

CMouseMoveNotifier::~CMouseMoveNotifier() = default;

CError* CMouseMoveNotifier::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  // Null also when the owner is not a view; relay then skips the parent step.
  parent_ = getAttrBool("is-send-to-parent") ? dynamic_cast<CView*>(getOwner()) : nullptr;
  // The table entry doubles as the attribute's prefix: slot 2, "mouse-enter", reads
  // "mouse-enter-event".
  for (i32 i = 0; i < kEventCount; ++i) {
    CString attr(kMouseEvents[i]);
    attr.append("-event");
    eventNames_[i] = getAttrString(attr);
  }
  targetView_.bind(this, CString(), CString(), nullptr, CString("target-view"));
  return nullptr;
}

CError* CMouseMoveNotifier::relay(Slot slot, CAttrMap* data) {
  // Events without data reach the receivers without data too.
  CAttrMap none;
  CAttrMap* passed = data != nullptr ? data : &none;
  if (parent_ != nullptr) {
    if (CError* error = parent_->runEvent(CString(kMouseEvents[slot]), passed))
      return KEL_TRACE_CTX(error, getFullName());
  }
  const CString& name = eventNames_[slot];
  // An unnamed event ends here as a success, after the parent has already had it.
  if (name.isEmpty())
    return nullptr;
  // Resolved anew for each event; a target that does not resolve is no error, and the event is
  // simply not passed on.
  if (CView* target = targetView_.resolve()) {
    if (CError* error = target->runEvent(name, passed))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

// The first seven handlers have no data and pass null, which relay turns into an empty map; the
// other eight hand on the received pointer, so parent and target are given the same map.
CError* CMouseMoveNotifier::onMouseCancel() { return relay(kCancel, nullptr); }
CError* CMouseMoveNotifier::onMouseCancelR() { return relay(kCancelR, nullptr); }
CError* CMouseMoveNotifier::onMouseEnter() { return relay(kEnter, nullptr); }
CError* CMouseMoveNotifier::onMouseEnterTop() { return relay(kEnterTop, nullptr); }
CError* CMouseMoveNotifier::onMouseExit() { return relay(kExit, nullptr); }
CError* CMouseMoveNotifier::onMouseExitTop() { return relay(kExitTop, nullptr); }
CError* CMouseMoveNotifier::onMouseTopExit() { return relay(kTopExit, nullptr); }
CError* CMouseMoveNotifier::onMouseMove(CAttrMap* data) { return relay(kMove, data); }
CError* CMouseMoveNotifier::onMousePress(CAttrMap* data) { return relay(kPress, data); }
CError* CMouseMoveNotifier::onMousePressR(CAttrMap* data) { return relay(kPressR, data); }
CError* CMouseMoveNotifier::onMouseRelease(CAttrMap* data) { return relay(kRelease, data); }
CError* CMouseMoveNotifier::onMouseReleaseR(CAttrMap* data) { return relay(kReleaseR, data); }
CError* CMouseMoveNotifier::onMouseWheel(CAttrMap* data) { return relay(kWheel, data); }
CError* CMouseMoveNotifier::onMouseXbuttonPress(CAttrMap* data) { return relay(kXbuttonPress, data); }
CError* CMouseMoveNotifier::onMouseXbuttonRelease(CAttrMap* data) { return relay(kXbuttonRelease, data); }

} // namespace kel
