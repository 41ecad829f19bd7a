/*
 * Holds which of two sides is current in one flag, and passes every change and every repaint of it
 * through setABState. A mouse release flips the flag with notify on; a parameter update changes it
 * with notify off. Finishing the children and the late arrival of the copy button pass the side
 * already held, which only repaints it. The copy button is resolved afresh on each pass, while the
 * labels are looked up once, in initChilds.
 */
#include "UI/Controls/CButtonAB.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CPluginControl.h"
#include "UI/Binding/CUIParam.h"

#include <cmath>

namespace kel {

namespace {

} // namespace

CButtonAB::~CButtonAB() = default;

void CButtonAB::registerClassInfo(CObjectClassInfo* info) {
  CButton::registerClassInfo(info);
  addMemberEvent<&CButtonAB::onCopyButtonReady>(info, "copy-button-ready");
}

CError* CButtonAB::init() {
  if (CError* error = CButton::init())
    return KEL_TRACE_CTX(error, getFullName());
  isAbsentAllowed = true;
  stateId_ = addUIParam(CString(".ui-param-ab-state"), true);
  copyButton_.bind(this, CString(), CString(), nullptr, CString("copy-button-path"));
  if (copyButton_.resolve() == nullptr && !getAttrString("copy-button-path").isEmpty())
    listenObject(makeFullPath(getAttrString("copy-button-path")), CString("view-ready"),
                 CString("copy-button-ready"));
  if (CError* error = findObjectChecked(pluginControl_, CString("ui.plugin-control")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButtonAB::initChilds() {
  if (CError* error = CButton::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  for (auto [out, path] : {std::pair{&labels_, ".labels"}, {&labelA_, ".labels.a"}, {&labelB_, ".labels.b"}})
    if (CError* error = findObjectChecked(*out, CString(path)))
      return KEL_TRACE_CTX(error, getFullName());
  // Comes after the lookups because setABState leaves out the colours while either label is null.
  if (CError* error = setABState(isSideA_, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButtonAB::setABState(bool a, bool notify) {
  // The flag changes before the parameter is written, so an update that comes back with the same
  // side finds nothing to change and, having notify off, cannot run the event again.
  if (a != isSideA_) {
    isSideA_ = a;
    if (notify) {
      if (CUIParam* state = isActive() ? getUIParam(stateId_) : nullptr)
        state->setPlainValue(0, -1, CUIParamValue(a ? 0.0 : 1.0));
      if (pluginControl_ != nullptr) {
        if (CError* error = pluginControl_->runEvent(CString("on-ab")))
          return KEL_TRACE_CTX(error, getFullName());
      }
    }
  }
  // From here on the work is done even when the side has not changed; initChilds and
  // onCopyButtonReady depend on that.
  const CString state("b-state");
  CButton* copy = copyButton_.resolve();
  if (CError* error = a ? unsetState(state, false) : setState(state, false))
    return KEL_TRACE_CTX(error, getFullName());
  if (copy != nullptr) {
    if (CError* error = a ? copy->unsetState(state, false) : copy->setState(state, false))
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (labelA_ != nullptr && labelB_ != nullptr) {
    if (CError* error = labelA_->setAttrText(CString("color"), CString(a ? "Selection" : "ButtonAB")))
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = labelB_->setAttrText(CString("color"), CString(a ? "ButtonAB" : "Selection")))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CButtonAB::onMouseRelease(CAttrMap* data) {
  // The side flips before the base handler, so whatever that handler sets off already sees the new
  // side.
  if (CError* error = setABState(!isSideA_, true))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = CButton::onMouseRelease(data))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButtonAB::handleUIParamById(const CUIParamUpdate& update) {
  if (CError* error = CButton::handleUIParamById(update))
    return KEL_TRACE_CTX(error, getFullName());
  if (update.registrationId != stateId_ || update.uiParam == nullptr)
    return nullptr;
  const f64 v = update.uiParam->getValue(0)[0];
  // 0.4 gives floor(0.9) = 0, side A; 0.5 gives 1, side B; -0.5 gives -floor(1.0) = -1, also side
  // B.
  const f64 rounded = v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5);
  if (CError* error = setABState(rounded == 0.0, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButtonAB::onCopyButtonReady() {
  if (CError* error = setABState(isSideA_, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CButtonAB::onPushedChanged(bool pushed) {
  if (labels_ == nullptr)
    return nullptr;
  const CString border(pushed ? "LT1 BR-1" : "");
  // The labels are found one after the other, so a failed lookup can leave labels_ set and a label
  // null; each is tested by itself.
  for (CView* label : {labelA_, labelB_}) {
    if (label == nullptr)
      continue;
    if (CError* error = label->setAttrText(CString("outer-border"), border))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

} // namespace kel
