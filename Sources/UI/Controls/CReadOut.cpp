/*
 * Shows one element of a parameter as editable text. init creates the parameter children and, if
 * asked, a drag controller; setSingleUIParam stores the parameters by name; initChilds then
 * selects the element, which sets the enabled state and the text. Values flow out through
 * handleSingleUIParam into "title" and come back through notifyTextChanged as a bracketed change.
 * Pointer events go first to the controller, if there is one, and then to the text view.
 */
#include "UI/Controls/CReadOut.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Text/CTextLayout.h"
#include "UI/Text/CTextWrapper.h"

namespace kel {

namespace {

void putParsedText(CAttrMap& attrs, const char* name, const CString& text) {
  attrs.findOrInsert(CString(name))->value.setFromText(text);
}

// The last part of a full name.
CString ownName(const CString& fullName) {
  // "panel.gain.ui-param" gives "ui-param"; a name without a dot is returned whole.
  const std::string s = fullName.toStdString();
  const std::size_t dot = s.rfind('.');
  return CString((dot == std::string::npos ? s : s.substr(dot + 1)).c_str());
}

} // namespace

CReadOut::~CReadOut() = default;

void CReadOut::registerClassInfo(CObjectClassInfo* info) {
  CTextView::registerClassInfo(info);
  info->addAttrHandler(CString("element"), &callMemberAttr<&CReadOut::attrElement>);
}

CError* CReadOut::init() {
  if (CError* error = CTextView::init())
    return KEL_TRACE_CTX(error, getFullName());
  // Means that no element is bound yet. Starting at 0 would make setElement(0) look like a repeat,
  // and the first text would never be filled in.
  element_ = -1;
  const CString bridge(getAttrString("bridge"));
  const CString bridgeDef(getAttrString("bridge-def"));
  const CString groupSelector(getAttrString("group-selector"));
  const CString sharedAttribute(getAttrString("shared-attribute"));
  dragDisabled_ = getAttrBool("is-ui-param-controller-drag-disabled");
  hasSharedAttribute_ = !sharedAttribute.isEmpty();
  const CString paramTag(getAttrString("ui-param-tag"));
  // Either source is enough to create the parameter child; the one that is missing is passed on as
  // empty text.
  if (!bridge.isEmpty() || !sharedAttribute.isEmpty()) {
    CAttrMap attrs;
    putParsedText(attrs, "bridge", bridge);
    putParsedText(attrs, "group-selector", groupSelector);
    putParsedText(attrs, "shared-attribute", sharedAttribute);
    const CString sharedName(getAttrString("shared-attribute-name"));
    if (!sharedName.isEmpty()) {
      CString reference("{*/");
      reference.append(sharedAttribute);
      reference.append(CString(" "));
      reference.append(sharedName);
      reference.append(CString("}"));
      putParsedText(attrs, "shared-attribute-value", reference);
    }
    CObject* made = nullptr;
    if (CError* error = createChild(made, paramTag, CString("ui-param"), true, &attrs, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
    // Sits inside this branch because the controller is given the full name of the parameter just
    // created, so that child has to exist first.
    if (getAttrBool("needs-ui-param-controller")) {
      CAttrMap controllerAttrs;
      putParsedText(controllerAttrs, "is-vertical",
                    CString(getAttrBool("is-vertical-controller") ? "1" : "0"));
      putParsedText(controllerAttrs, "ui-param", made != nullptr ? made->getFullName() : CString());
      controllerAttrs.findOrInsert(CString("update-fps"))->value.setDouble(getAttrDouble("update-fps"));
      CObject* controller = nullptr;
      if (CError* error = createChild(controller, getAttrString("ui-param-controller-tag"),
                                      CString("ui-param-controller"), true, &controllerAttrs, nullptr))
        return KEL_TRACE_CTX(error, getFullName());
      // A template of another class leaves the readout without a controller.
      controller_ = dynamic_cast<CUIParamController*>(controller);
    }
  }
  // Independent of the block above: the second parameter serves only as a source of fallback text
  // and gets no controller.
  if (!bridgeDef.isEmpty()) {
    CAttrMap attrs;
    putParsedText(attrs, "bridge", bridgeDef);
    putParsedText(attrs, "group-selector", groupSelector);
    CObject* made = nullptr;
    if (CError* error = createChild(made, paramTag, CString("ui-param-def"), true, &attrs, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CReadOut::initChilds() {
  if (CError* error = CTextView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setElement(getAttrInt("element")))
    return KEL_TRACE_CTX(error, getFullName());
  // A readout bound to nothing never binds an element; it is disabled from the start.
  if (uiParam_ == nullptr) {
    if (CError* error = updateActivity())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

void CReadOut::onRelease() {
  // These pointers do not own their objects, so they are only cleared. Methods that test them for
  // null then do nothing with them.
  uiParam_ = nullptr;
  defaultUIParam_ = nullptr;
  controller_ = nullptr;
  CTextView::onRelease();
}

//==== binding

void CReadOut::setSingleUIParam(CUIParam* uiParam) {
  if (uiParam == nullptr)
    return;
  // The role follows from the child name given to createChild in init, so the names in both places
  // have to match. A parameter with another name is ignored.
  const CString name = ownName(uiParam->getFullName());
  if (name == CString("ui-param"))
    uiParam_ = uiParam;
  else if (name == CString("ui-param-def"))
    defaultUIParam_ = uiParam;
}

CError* CReadOut::setElement(i32 element) {
  // Selecting the bound element again does not refresh the text. Without a parameter the index is
  // not stored, so element_ stays -1.
  if (uiParam_ == nullptr || element == element_)
    return nullptr;
  // Stored first, because both calls below read element_.
  element_ = element;
  KEL_TRY(updateActivity());
  KEL_TRY(handleSingleUIParam(uiParam_, 0, 0));
  return nullptr;
}

CError* CReadOut::updateActivity() {
  // Without a parameter this is false, and the disabled state then depends on element_ alone,
  // which is still -1.
  const bool inactive = uiParam_ != nullptr && !uiParam_->checkActivity();
  KEL_TRY(setDisabled(element_ < 0 || inactive));
  return nullptr;
}

// Serves both notifications, since updateActivity asks the parameter for its present state.
// Changes of the default parameter are ignored. The method returns nothing, so an error is logged
// here.
void CReadOut::onUIParamActivated(CUIParam* uiParam) {
  if (uiParam != nullptr && uiParam == uiParam_)
    logAndDestroyError(updateActivity());
}

void CReadOut::onUIParamDeactivated(CUIParam* uiParam) {
  onUIParamActivated(uiParam);
}

CError* CReadOut::attrElement(CAttrValue& value) {
  KEL_TRY(setElement(value.getInt()));
  return nullptr;
}

//==== value to text and back

CError* CReadOut::handleSingleUIParam(CUIParam*, i32, i32) {
  // Ignores its arguments and reads the bound parameter. The text comes from the first source that
  // is not empty: the value, then "default-value", then the default parameter. Clearing it first
  // keeps the previous text from passing the isEmpty test.
  valueText_ = CString();
  if (uiParam_ != nullptr && element_ != -1)
    uiParam_->getValueText(element_, valueText_, 0, -1, 0);
  if (valueText_.isEmpty()) {
    valueText_ = getAttrString("default-value");
    if (valueText_.isEmpty() && element_ != -1 && defaultUIParam_ != nullptr)
      defaultUIParam_->getValueText(element_, valueText_, 0, -1, 0);
  }
  KEL_TRY(setAttrText(CString("title"), valueText_));
  return nullptr;
}

CError* CReadOut::notifyTextChanged() {
  CString edited;
  if (CTextWrapper* wrapper = getTextWrapper()) {
    wrapper->updateLayout();
    // Only the first paragraph counts as input; further ones are dropped.
    if (wrapper->paragraphCount() > 0)
      edited = wrapper->paragraph(0)->text;
  }
  if (uiParam_ != nullptr) {
    CString old;
    uiParam_->getValueText(element_, old, 0, -1, 0);
    // Emptying the field means asking for "default-value", not for an empty value.
    CString typed = edited.isEmpty() ? getAttrString("default-value") : edited;
    // The title goes back to what the parameters hold before the edit is sent: the old text, or
    // the default parameter's text if the old one is empty. The typed text goes to the parameter
    // and is not written to the title here.
    if (defaultUIParam_ != nullptr && old.isEmpty()) {
      CString shown;
      defaultUIParam_->getValueText(element_, shown, 0, -1, 0);
      KEL_TRY(setAttrText(CString("title"), shown));
    } else {
      KEL_TRY(setAttrText(CString("title"), old));
    }
    // Confirming the text unchanged opens no change: with "3.0" stored, typing "3.0" sends
    // nothing. Otherwise the value is set between beginChange and endChange.
    if (!(typed == old)) {
      valueText_ = typed;
      uiParam_->beginChange(static_cast<u8>(0), -1, nullptr, false);
      uiParam_->setValueText(element_, typed, 0);
      uiParam_->endChange(false);
    }
  } else if (!hasSharedAttribute_) {
    KEL_TRY(setAttrText(CString("title"), edited));
  }
  KEL_TRY(CTextView::notifyTextChanged());
  return nullptr;
}

//==== pointer

CError* CReadOut::onMousePress(CAttrMap* data) {
  // Press, move and release share this condition, and dragDisabled_ is set only in init, so the
  // setting cannot change halfway through a drag.
  if (controller_ != nullptr && !dragDisabled_)
    controller_->startDrag(CUIParamController::kShift, element_, 1, nullptr, false, false);
  KEL_TRY(CTextView::onMousePress(data));
  return nullptr;
}

CError* CReadOut::onMouseMove(CAttrMap* data) {
  if (controller_ != nullptr && !dragDisabled_)
    controller_->advanceDrag(flag(data, "is-shift"), true);
  KEL_TRY(CTextView::onMouseMove(data));
  return nullptr;
}

CError* CReadOut::onMouseRelease(CAttrMap* data) {
  if (controller_ != nullptr && !dragDisabled_)
    controller_->finishDrag();
  KEL_TRY(CTextView::onMouseRelease(data));
  return nullptr;
}

CError* CReadOut::onMouseWheel(CAttrMap* data) {
  // Does not test dragDisabled_: a readout with dragging turned off still responds to the wheel.
  if (controller_ != nullptr)
    controller_->applyWheel(element_, 1, flag(data, "is-shift"), number(data, "delta"));
  KEL_TRY(CTextView::onMouseWheel(data));
  return nullptr;
}

} // namespace kel
