/*
 * Swaps the title for a short acknowledgement and uses a child timer to end it. Showing saves the
 * title and width, pins the width, changes the title and then starts the timer, whose tick leads
 * to onHideOkTitle. isOkShown_ guards both directions, so the saved texts are not overwritten by a
 * second show and are not written back twice.
 */
#include "UI/Controls/CButtonOK.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Windows/CIntervalTimer.h"

namespace kel {

CButtonOK::~CButtonOK() = default;

void CButtonOK::registerClassInfo(CObjectClassInfo* info) {
  CButton::registerClassInfo(info);
  addMemberEvent<&CButtonOK::onHideOkTitle>(info, "hide-ok-title");
  addMemberEvent<&CButtonOK::onShowOkTitle>(info, "show-ok-title");
}

CError* CButtonOK::onShowOkTitle() {
  if (isOkShown_)
    return nullptr;
  savedTitle_ = getAttrString("title");
  if (CAttrValue* width = findAttr(CString("width")); width != nullptr) {
    CAttrValue copy;
    copy.assignValue(*width);
    savedWidth_ = copy.getText();
  } else {
    savedWidth_ = CString();
  }
  f64 area[4] = {};
  getViewArea(area);
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  // Pinned before the title changes, so the new text meets a fixed width. The area is divided by
  // the UI scale: 150 at scale 1.5 sets 100.
  if (CError* error = setAttrDouble(CString("width"), area[2] / scale))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setAttrText(CString("title"), getAttrString("ok-title"))) {
    // The outcome of the restore is dropped so that the first error is the one reported.
    destroyError(restoreTitle());
    return KEL_TRACE_CTX(error, getFullName());
  }
  CAttrMap params;
  params.findOrInsert(CString("interval"))->value.setDouble(getAttrDouble("ok-title-timeout"));
  const CString tag = getAttrString("timer-tag");
  CIntervalTimer* timer = nullptr;
  if (CError* error = createChild(timer, tag, CString("ok-wait-timer"), hasRuntimeTemplate(tag), &params, nullptr)) {
    // Without a timer nothing would ever end the acknowledgement.
    destroyError(restoreTitle());
    return KEL_TRACE_CTX(error, getFullName());
  }
  timer_.listen(CString("tick"), CString("hide-ok-title"));
  timer_.bind(this, timer->getFullName(), CString(), nullptr, CString());
  timer_.setRequired(true);
  // Set only once everything has worked; after a failure a new show can start over.
  isOkShown_ = true;
  return nullptr;
}

CError* CButtonOK::restoreTitle() {
  if (CError* error = setAttrText(CString("title"), savedTitle_))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setAttrText(CString("width"), savedWidth_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButtonOK::onHideOkTitle() {
  // Idle, there is nothing to put back.
  if (!isOkShown_)
    return nullptr;
  if (CIntervalTimer* timer = timer_.resolve()) {
    timer->requestReleaseBridged();
    timer_.unbind();
  }
  // Cleared before the restore, so an error there does not block the next show.
  isOkShown_ = false;
  if (CError* error = restoreTitle())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
