/*
 * Turns mouse, popup, attribute and parameter events into the button's view states, its shadow
 * flag and its active flag. Mouse events run a command and, through press and release, set or
 * clear the pushed look. Changes of the active flag meet in setActive, whether they come from the
 * attribute, a popup or the bound parameter, and changes of the disabled state meet in
 * setDisabled. In picture mode the usual frame drawing gives way to one image, whose offset and
 * layers are prepared before draw reads them.
 */
#include "UI/Controls/CButton.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CSharedAttribute.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CDynList.h"
#include "UI/Windows/CGlobalSettings.h"

#include <cmath>

namespace kel {

CButton::~CButton() = default;

void CButton::registerClassInfo(CObjectClassInfo* info) {
  CFrame::registerClassInfo(info);
  info->addAttrHandler(CString("image-set-index"), &callMemberAttr<&CButton::attrImageSetIndex>);
  info->addAttrHandler(CString("is-active"), &callMemberAttr<&CButton::attrIsActive>);
  info->addAttrHandler(CString("is-item-list-empty"), &callMemberAttr<&CButton::attrIsItemListEmpty>);
  info->addAttrHandler(CString("is-temp-pushed"), &callMemberAttr<&CButton::attrIsTempPushed>);
  info->addAttrHandler(CString("selected-item"), &callMemberAttr<&CButton::attrSelectedItem>);
  info->addAttrHandler(CString("title"), &callMemberAttr<&CButton::attrTitle>);
  info->addAttrHandler(CString("ui-style-shadow-hidden"), &callMemberAttr<&CButton::attrUiStyleShadowHidden>);
  addMemberEvent<&CButton::onItemListUpdated>(info, "item-list-updated");
  addMemberEvent<&CButton::onPopupToggleCheckPress>(info, "popup-toggle-check-press");
  addMemberEvent<&CButton::onPopupToggleCheckRelease>(info, "popup-toggle-check-release");
  addMemberEvent<&CButton::onSharedAttrToggle>(info, "shared-attr-toggle");
}

CError* CButton::init() {
  if (CError* error = CFrame::init())
    return KEL_TRACE_CTX(error, getFullName());
  // The button's states can be read back even where the document declares
  // no look for them.
  ensureStateData();
  sharedAttribute_.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  globalSettings_.setRequired(true);
  // The button weighs the activity itself: the parameter must not disable it
  // through the handler's own check.
  activityId_ = addUIParam(CString(".ui-param-activity"), false);
  isMouseWheelDisabled_ = getAttrBool("is-mouse-wheel-disabled");
  isPictureMode_ = getAttrBool("is-picture");
  isXButtonAllowed_ = getAttrBool("is-x-button-allowed");
  if (isPictureMode_) {
    // The codes are -1 for left or top, 0 for centre and 1 for right or bottom; unknown text falls
    // back to -1.
    const CString& h = getAttrString("pic-alignment-h");
    pictureAlignH_ = h == CString("center") ? 0 : h == CString("right") ? 1 : -1;
    const CString& v = getAttrString("pic-alignment-v");
    pictureAlignV_ = v == CString("center") ? 0 : v == CString("bottom") ? 1 : -1;
  }
  isInverse_ = getAttrBool("is-inverse");
  isCheckbox_ = getAttrBool("is-checkbox");
  isRightClickAllowed_ = getAttrBool("is-right-click-allowed");
  if (CError* error = bindItemList())
    return KEL_TRACE_CTX(error, getFullName());
  // Until this is set attrUiStyleShadowHidden does nothing, so that handler does not work out the
  // shadow from fields init has yet to read, such as isCheckbox_.
  isInitDone_ = true;
  if (CError* error = updateItemListState())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== active flag

CUIParam* CButton::activityParam() const {
  // isActive() is the inherited check on the parameters; the button's own flag is isActive_.
  if (!isIdBased() || !isActive() || activityId_ < 0)
    return nullptr;
  return getUIParam(activityId_);
}

CError* CButton::setActive(bool active, bool writeParam) {
  if (isActive_ == active)
    return nullptr;
  // The flag changes before the rest because updateShadowHidden reads it, and because an update
  // that the parameter write below may send back then matches it and is dropped in
  // handleUIParamById.
  isActive_ = active;
  KEL_TRY(updateShadowHidden(isPushed_));
  if (writeParam) {
    if (CUIParam* param = activityParam()) {
      param->beginChange(0, 0);
      param->setPlainValue(0, -1, CUIParamValue(active ? 1.0 : 0.0));
      param->endChange();
    }
  }
  // With is-inverse the state shows the opposite: active false and inverse true differ, so
  // "active" is set.
  if (CError* error = active != isInverse_ ? setState(CString("active"), false) : unsetState(CString("active"), false))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = notifyListeners(CString("state-changed"), nullptr, kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::attrIsActive(CAttrValue& value) {
  if (isQuietActive_)
    return nullptr;
  if (CError* error = setActive(value.getBool(), true))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::handleUIParamById(const CUIParamUpdate& update) {
  if (update.registrationId != activityId_ || update.uiParam == nullptr)
    return nullptr;
  // Halves count as on: 0.5 rounds to 1, while 0.4 rounds to 0 and reads as off.
  const bool active = roundHalfAwayKeepingNaNSign(update.uiParam->getValue(0)[0]) != 0.0;
  if (active == isActive_)
    return nullptr;
  // The attribute is stored quietly first, then setActive runs with writeParam false, so the value
  // is not written back to the parameter it came from. The quiet flag is lowered before the error
  // check, or a failed store would leave attrIsActive ignoring later changes.
  isQuietActive_ = true;
  CError* error = setAttrInt(CString("is-active"), active ? 1 : 0);
  isQuietActive_ = false;
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* failed = setActive(active, false))
    return KEL_TRACE_CTX(failed, getFullName());
  return nullptr;
}

//==== shared attribute, shadow, disabled state

CError* CButton::onSharedAttrToggle() {
  CSharedAttribute* shared = sharedAttribute_.resolve();
  if (shared == nullptr)
    return nullptr;
  // An integer 1 counts as on and stores "false"; text or a missing value counts as off and stores
  // "true".
  const CAttrValue* current = shared->findAttr(shared->getAttrString("attribute"));
  bool on = false;
  if (current != nullptr) {
    CAttrValue copy;
    copy.assignValue(*current);
    // Only a true boolean counts: a missing or non-boolean value turns on.
    on = copy.kind() == CAttrValue::kKindBool ? copy.getBool()
         : copy.kind() == CAttrValue::kKindInt ? copy.getInt() != 0
         : copy.kind() == CAttrValue::kKindDouble ? copy.getBool()
                                                   : false;
  }
  if (CError* error = shared->storeValue(CString(on ? "false" : "true")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::updateShadowHidden(bool pushed) {
  // pushed is a parameter, not isPushed_, because the pointer can leave a button that is still
  // held: the pushed look then goes while isPushed_ stays true.
  const bool hidden = getAttrBool("ui-style-shadow-hidden") || pushed || (isActive_ && !isCheckbox_);
  if (CError* error = setAttrInt(CString("is-shadow-hidden"), hidden ? 1 : 0))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::attrUiStyleShadowHidden(CAttrValue&) {
  if (!isInitDone_)
    return nullptr;
  // The handler ignores its argument and updateShadowHidden reads the attribute again, so the new
  // value must be stored by then.
  if (CError* error = updateShadowHidden(isPushed_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::applyDisabled(bool isDisabledAttr) {
  if (CError* error = setDisabled(isDisabledAttr))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// disabled is only a request: false still disables the button while its item list is empty or its
// activity parameter counts and fails checkActivity.
CError* CButton::setDisabled(bool disabled) {
  // Every path that changes the disabled state (the attribute, the item
  // list, the update handler's activity check) meets the same rule here.
  bool off = disabled || getAttrBool("is-item-list-empty");
  if (!off && activityId_ >= 0) {
    if (CUIParam* param = getUIParam(activityId_); param != nullptr && isIdBased() && isActive())
      off = !param->checkActivity();
  }
  if (CError* error = CFrame::setDisabled(off))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::attrIsDisabled(CAttrValue& value) {
  if (CError* error = applyDisabled(value.getBool()))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::attrIsItemListEmpty(CAttrValue&) {
  // Passes on is-disabled, as setDisabled reads the list's flag itself; an item list that fills up
  // therefore does not enable a button disabled by attribute.
  if (CError* error = applyDisabled(getAttrBool("is-disabled")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::attrIsTempPushed(CAttrValue& value) {
  const bool pushed = value.getBool();
  if (pushed == isTempPushed_)
    return nullptr;
  isTempPushed_ = pushed;
  if (CError* error = pushed ? setState(CString("temp-pushed"), false) : unsetState(CString("temp-pushed"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

bool CButton::isAnyDisabled() const {
  for (const CViewBasePlacement* view = this; view != nullptr; view = view->getParentPlacement())
    if (view->isDisabled())
      return true;
  return false;
}

//==== mouse

CError* CButton::onPushedChanged(bool) { return nullptr; }

CError* CButton::press(const char* event, CAttrMap*) {
  // Raised before the command, because onPopupToggle may run inside it and lower the flag; raising
  // it afterwards would bring back a push that the popup ended.
  isPushed_ = true;
  if (CError* error = runCommand(CString(event), nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  // A command may have opened a popup, which ends the push.
  if (!isPushed_)
    return nullptr;
  if (CError* error = setState(CString("pushed"), false))
    return KEL_TRACE_CTX(error, getFullName());
  KEL_TRY(onPushedChanged(true));
  KEL_TRY(updateShadowHidden(true));
  return nullptr;
}

CError* CButton::release(const char* event, CAttrMap*) {
  // Serves release and cancel alike, with the event name telling the commands apart. isPushed_ is
  // not tested, so the command also runs after a popup ended the push.
  isPushed_ = false;
  if (CError* error = runCommand(CString(event), nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = unsetState(CString("pushed"), false))
    return KEL_TRACE_CTX(error, getFullName());
  KEL_TRY(onPushedChanged(false));
  KEL_TRY(updateShadowHidden(false));
  return nullptr;
}

CError* CButton::onMousePress(CAttrMap* data) { return press("mouse-press", data); }
CError* CButton::onMouseRelease(CAttrMap* data) { return release("mouse-release", data); }
CError* CButton::onMouseCancel() { return release("mouse-cancel", nullptr); }

CError* CButton::onMousePressR(CAttrMap* data) {
  return isRightClickAllowed_ ? press("mouse-press-r", data) : nullptr;
}
CError* CButton::onMouseReleaseR(CAttrMap* data) {
  return isRightClickAllowed_ ? release("mouse-release-r", data) : nullptr;
}
CError* CButton::onMouseCancelR() { return isRightClickAllowed_ ? release("mouse-cancel-r", nullptr) : nullptr; }

CError* CButton::onMouseEnterTop() {
  if (isAnyDisabled())
    return nullptr;
  if (isPushed_) {
    if (CError* error = setState(CString("hover pushed"), false))
      return KEL_TRACE_CTX(error, getFullName());
    KEL_TRY(onPushedChanged(true));
    KEL_TRY(updateShadowHidden(true));
  } else if (CError* error = setState(CString("hover"), false)) {
    return KEL_TRACE_CTX(error, getFullName());
  }
  if (CError* error = runCommand(CString("mouse-enter"), nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::onMouseExitTop() {
  if (isAnyDisabled())
    return nullptr;
  // isPushed_ is left alone: entering again before the release finds it set and restores the
  // pushed look.
  if (isPushed_) {
    if (CError* error = unsetState(CString("hover pushed"), false))
      return KEL_TRACE_CTX(error, getFullName());
    KEL_TRY(onPushedChanged(false));
    KEL_TRY(updateShadowHidden(false));
  } else if (CError* error = unsetState(CString("hover"), false)) {
    return KEL_TRACE_CTX(error, getFullName());
  }
  if (CError* error = runCommand(CString("mouse-exit"), nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButton::onMouseWheel(CAttrMap* data) {
  if (isMouseWheelDisabled_)
    return nullptr;
  CGlobalSettings* settings = globalSettings_.resolve();
  if (settings == nullptr || !settings->isMouseWheelOnLists)
    return nullptr;
  // Wheel towards the user (negative) reads as the forward button.
  const CAttrValue* delta = data != nullptr ? findAttrValue(*data, CString("delta")) : nullptr;
  // Without a delta this stays false and the step goes backwards.
  bool forward = false;
  if (delta != nullptr) {
    CAttrValue copy;
    copy.assignValue(*delta);
    forward = copy.getDouble() < 0.0;
  }
  CAttrMap step;
  // A delta of -1 gives button 1 and so a step of +1; a positive delta gives button 2 and a step
  // of -1. Going through the extra-button handler also runs its command and applies
  // is-x-button-allowed.
  step.findOrInsert(CString("xbutton"))->value.setInt(forward ? 1 : 2);
  KEL_TRY(onMouseXbuttonRelease(&step));
  return nullptr;
}

CError* CButton::onMouseXbuttonRelease(CAttrMap* data) {
  // is-mouse-wheel-disabled stops the real extra buttons too, not just the wheel.
  if (isMouseWheelDisabled_)
    return nullptr;
  if (CError* error = runCommand(CString("mouse-xbutton-release"), data))
    return KEL_TRACE_CTX(error, getFullName());
  if (!isXButtonAllowed_ || data == nullptr)
    return nullptr;
  const i32 button = kel::getAttrInt(*data, CString("xbutton"));
  if (button == 1 || button == 2) {
    if (CError* error = selectNextItem(button == 1 ? 1 : -1, true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

//==== popups

bool CButton::isPopupOpen() {
  // The stored name alone does not count: an object must still be found under it.
  const CString& name = getPopupState().localPopupName;
  return !name.isEmpty() && findObject(name) != nullptr;
}

CError* CButton::onPopupToggle(CAttrMap* data) {
  // The frame acts first, so the check below sees whether this toggle left a popup open; after one
  // that closed it, the rest is skipped.
  if (CError* error = CFrame::onPopupToggle(data))
    return KEL_TRACE_CTX(error, getFullName());
  if (!isPopupOpen())
    return nullptr;
  // Going through the attribute runs attrIsActive, which sets isActive_ and writes the parameter.
  // It comes before updateShadowHidden(false), which then still hides the shadow because the
  // button is active, unless it is a checkbox.
  if (CError* error = setAttrInt(CString("is-active"), 1))
    return KEL_TRACE_CTX(error, getFullName());
  isPushed_ = false;
  if (CError* error = unsetState(CString("pushed"), false))
    return KEL_TRACE_CTX(error, getFullName());
  KEL_TRY(onPushedChanged(false));
  KEL_TRY(updateShadowHidden(false));
  return nullptr;
}

CError* CButton::onPopupClosed() {
  KEL_TRY(CFrame::onPopupClosed());
  // Undoes the activation from onPopupToggle by the same route, so a bound parameter that counts
  // goes back to 0.0 too.
  if (CError* error = setAttrInt(CString("is-active"), 0))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== picture mode

CError* CButton::attrImageSetIndex(CAttrValue& value) {
  // Kinds other than integer and text select index 0, even a double of 2.0. The index is kept
  // outside picture mode too, but only a picture needs redrawing.
  imageSetIndex_ = value.kind() == CAttrValue::kKindInt || value.kind() == CAttrValue::kKindText ? value.getInt() : 0;
  if (isPictureMode_)
    invalidate();
  return nullptr;
}

CError* CButton::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CFrame::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  // The offset is worked out here on the user-interface thread and only read in draw, which runs
  // in render jobs.
  if (isPictureMode_)
    getAlignedImageCoords(imageSetIndex_, true, pictureAlignH_, pictureAlignV_, 1, pictureOffset_[0],
                          pictureOffset_[1]);
  return nullptr;
}

bool CButton::prepareDraw() {
  if (!isPictureMode_)
    return CFrame::prepareDraw();
  // draw paints the layers requested here into picture_, so prepareDraw has to come first.
  requestImageLayers(picture_, imageSetIndex_, true, 255, nullptr, 1.0);
  return true;
}

void CButton::draw(CWindowRendererThread& job) {
  if (!isPictureMode_) {
    CFrame::draw(job);
    return;
  }
  drawImageList(job, picture_, pictureOffset_[0], pictureOffset_[1], 1, false, false);
}

CError* CButton::updateCompactSize() {
  if (!isPictureMode_)
    return nullptr;
  f64 width = 0.0;
  f64 height = 0.0;
  getImageSize(imageSetIndex_, true, width, height, false);
  if (CError* error = setAttrDouble(CString("compact-width"), width))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setAttrDouble(CString("compact-height"), height))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
