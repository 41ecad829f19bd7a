/*
 * Keeps a column of item views in step with a list of named groups while a shown flag is set.
 * setShown changes that flag, and update returns at once while it is off, so a caller has to show
 * the panel before refreshing it. Each update takes name and text pairs from collectGroupValues,
 * fits the number of children to them, fills them in, lays out and only then places the panel.
 * Both target references are bound in init and resolved on each use; one that yields null ends the
 * call without an error.
 */
#include "UI/Controls/CMultiChangeDisplay.h"

#include "Core/CStringList.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CValueList.h"

#include <algorithm>

namespace kel {

CMultiChangeDisplay::~CMultiChangeDisplay() = default;

void CMultiChangeDisplay::registerClassInfo(CObjectClassInfo* info) {
  CFrame::registerClassInfo(info);
  info->addAttrHandler(CString("element"), &callMemberAttr<&CMultiChangeDisplay::attrElement>);
  info->addAttrHandler(CString("offset-y"), &callMemberAttr<&CMultiChangeDisplay::attrOffsetY>);
}

CError* CMultiChangeDisplay::init() {
  if (CError* error = CFrame::init())
    return KEL_TRACE_CTX(error, getFullName());
  element_ = getAttrInt("element");
  shown_ = false;
  offsetY_ = getAttrDouble("offset-y");
  owner_.bind(this, CString(), CString(), nullptr, CString("owner-path"));
  owner_.setRequired(true);
  controller_.bind(this, CString(), CString(), nullptr, CString("ui-param-controller-path"));
  controller_.setRequired(true);
  return nullptr;
}

// Only stores the index; the item texts follow at the next update.
CError* CMultiChangeDisplay::attrElement(CAttrValue& value) {
  element_ = value.getInt();
  return nullptr;
}

CError* CMultiChangeDisplay::attrOffsetY(CAttrValue& value) {
  offsetY_ = value.getDouble();
  return nullptr;
}

CError* CMultiChangeDisplay::setShown(bool show) {
  CUIParamController* controller = controller_.resolve();
  // Without a controller shown_ keeps its value, so a later call with the same argument still
  // tries the change.
  if (controller == nullptr || show == shown_)
    return nullptr;
  if (show) {
    if (CError* error = setState(CString("show"), false))
      return KEL_TRACE_CTX(error, getFullName());
  } else {
    if (CError* error = unsetState(CString("show"), false))
      return KEL_TRACE_CTX(error, getFullName());
  }
  // The flag and shown_ change only after the view state did, so a failed call leaves both as they
  // were and can be repeated.
  controller->multiGroupFlag = show;
  shown_ = show;
  return nullptr;
}

CError* CMultiChangeDisplay::collectGroupValues(CStringList& names, CStringList& values) {
  // Cleared before the first return, so the caller sees empty lists rather than the previous
  // lines.
  names.clear();
  values.clear();
  CUIParamController* controller = controller_.resolve();
  if (controller == nullptr)
    return nullptr;
  controller->resolveTargets();
  CUIParam* uiParam = controller->getUIParam();
  if (uiParam == nullptr)
    return nullptr;
  CValueList* list = nullptr;
  if (CError* error = findObjectByAttr(list, CString("active-audio-groups"), true))
    return KEL_TRACE_CTX(error, getFullName());
  const CStringList& texts = list->getTexts();
  for (i32 i = 0; i < texts.count(); ++i) {
    CStringList parts;
    texts[i].split(parts, ';', true, true);
    // A skipped entry adds to neither list, which keeps names[i] and values[i] a pair; update
    // relies on that when it indexes both up to names.count().
    if (parts.count() != 2)
      continue;
    const i32 group = parts[1].parseInt(0);
    names.add(parts[0]);
    CString text;
    // The list counts groups from 1 and this call takes an index one lower: "Drums;3" asks for
    // index 2.
    uiParam->getValueText(element_, text, 0, group - 1);
    values.add(text);
  }
  return nullptr;
}

CError* CMultiChangeDisplay::update() {
  CView* owner = owner_.resolve();
  if (!shown_ || owner == nullptr)
    return nullptr;
  CStringList names;
  CStringList values;
  if (CError* error = collectGroupValues(names, values))
    return KEL_TRACE_CTX(error, getFullName());
  const i32 n = names.count();
  CView* items = nullptr;
  if (CError* error = findObjectChecked(items, CString(".items")))
    return KEL_TRACE_CTX(error, getFullName());
  const CString tag(getAttrString("multichange-item-tag"));
  // Existing items are reused and only the shortfall is created: with 2 children and 4 lines, two
  // more are made.
  while (items->getChildCount() < n) {
    CView* item = nullptr;
    if (CError* error = items->createChild(item, tag, CString("item"), hasRuntimeTemplate(tag), nullptr, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
  }
  // Walks from the end, so the indices still to visit stay valid if a child goes: with 5 children
  // and 3 lines it takes 4, then 3.
  for (i32 i = items->getChildCount() - 1; i >= n; --i) {
    CObject* surplus = items->getChild(i);
    if (CError* error = surplus->setAttrInt(CString("is-hidden"), 1))
      return KEL_TRACE_CTX(error, getFullName());
    surplus->requestReleaseBridged();
  }
  for (i32 i = 0; i < n; ++i) {
    CObject* item = items->getChild(i);
    if (CError* error = item->setAttrText(CString("group-name"), names[i]))
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = item->setAttrText(CString("value"), values[i]))
      return KEL_TRACE_CTX(error, getFullName());
  }
  // Has to follow the item changes, because the panel width read below is the one of the last
  // layout.
  if (CError* error = performLayout())
    return KEL_TRACE_CTX(error, getFullName());
  CView* root = getRootView() != nullptr ? getRootView() : owner;
  if (getArea() == nullptr)
    return nullptr;
  const f64* o = owner->getLastArea();
  const f64 W = o[2];
  const f64 x0 = o[0];
  const f64 w = getLastArea()[2];
  const f64 R = root->getLastArea()[2];
  // Offsets are relative to the owner. With W = 40, w = 100, R = 500 and x0 = 10, centring gives
  // -30, raised to -10, which is window x 0. With x0 = 470 the upper bound 500 - 100 - 470 = -70
  // wins, so the panel starts at 400 and ends at 500.
  const f64 left = std::min(std::max(W / 2.0 - w / 2.0, -x0), R - w - x0);
  placed_[0] = left;
  placed_[1] = offsetY_ * getUIScale();
  getArea()->setOuterBorderLeft(placed_[0]);
  getArea()->setOuterBorderTop(placed_[1]);
  return nullptr;
}

} // namespace kel
