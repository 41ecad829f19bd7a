/*
 * Works out which channel group is selected and announces it only when it changes. The number
 * comes from the ui-param while that is active, else from defaultGroup_, and is then fitted to the
 * groups the list names. Client and list events, ui-param updates and activity changes all lead to
 * checkChange, which compares the result with lastNotified_ and sends "group-change" directly. The
 * ui-param must be registered in init before groupParam can find it.
 */
#include "UI/Binding/CParamGroupSelector.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Text/CValueList.h"

#include <cmath>

namespace kel {

namespace {

} // namespace

CParamGroupSelector::~CParamGroupSelector() = default;

void CParamGroupSelector::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("group-index"), &callMemberAttr<&CParamGroupSelector::attrGroupIndex>);
  addMemberEvent<&CParamGroupSelector::onUpdateGroupCount>(info, "update-group-count");
}

CError* CParamGroupSelector::init() {
  KEL_TRY(CObject::init());
  isDisableIfAbsent = false;
  registrationId_ = addUIParam(CString(".ui-param-group"), true);
  lastNotified_ = -1;
  defaultGroup_ = getAttrInt("group-index");
  const CString client(getAttrString("interface-client"));
  if (!client.isEmpty())
    listenObject(makeFullPath(client), CString("update-group-count"), CString("update-group-count"));
  const CString list(getAttrString("active-groups-list"));
  if (!list.isEmpty())
    listenObject(makeFullPath(list), CString("values-changed"), CString("update-group-count"));
  started_ = true;
  return nullptr;
}

CError* CParamGroupSelector::initChilds() {
  KEL_TRY(CObject::initChilds());
  KEL_TRY(notifyListeners(CString("group-selector-ready"), kNotifyDirect));
  return nullptr;
}

CValueList* CParamGroupSelector::findList() {
  const CString path(getAttrString("active-groups-list"));
  return path.isEmpty() ? nullptr : dynamic_cast<CValueList*>(findObject(path));
}

CUIParam* CParamGroupSelector::groupParam() const {
  if (!isIdBased() || !isActive())
    return nullptr;
  return getUIParam(registrationId_);
}

i32 CParamGroupSelector::parseGroupIndex(const CString& name) {
  const std::string s = name.toStdString();
  const std::size_t at = s.rfind(';');
  if (at == std::string::npos)
    return 0;
  // With "Left;3" the text after the last ';' is 3, giving index 2; "Left;0" and "Left;x" both
  // give -1, which the callers here skip.
  bool ok = false;
  const i32 n = CString(s.substr(at + 1).c_str()).parseInt(0, &ok);
  return ok ? n - 1 : -1;
}

void CParamGroupSelector::collectGroupIndices(CSmallArray<i32>& out) {
  out.setCount(0);
  CValueList* list = findList();
  if (list == nullptr)
    return;
  const CStringList& items = list->getValues();
  for (i32 i = 0; i < items.count(); ++i) {
    const i32 g = parseGroupIndex(items[i]);
    if (g < 0)
      continue;
    bool seen = false;
    for (i32 k = 0; k < out.count() && !seen; ++k)
      seen = out[k] == g;
    if (!seen)
      out.add(g);
  }
}

i32 CParamGroupSelector::getSelectedGroup() {
  i32 g = defaultGroup_;
  if (CUIParam* param = groupParam()) {
    const f64 v = param->getPlainValue(0, -1)[0];
    // Rounds halves away from zero, so 1.5 becomes 2 and -0.5 becomes -1.
    g = static_cast<i32>(v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v));
  } else if (g < 0) {
    // A negative "group-index" is returned unfitted, but only without an active parameter; a
    // negative parameter value still goes through the list below.
    return g;
  }
  CValueList* list = findList();
  if (list == nullptr || list->getValues().count() == 0)
    return g;
  // Items "A;2" and "B;4" name groups 1 and 3: a selection of 3 is kept, while 0 falls back to 1.
  // If no item gives a valid index, the result is 0.
  i32 first = -1;
  const CStringList& items = list->getValues();
  for (i32 i = 0; i < items.count(); ++i) {
    const i32 index = parseGroupIndex(items[i]);
    if (index < 0)
      continue;
    if (first < 0)
      first = index;
    if (index == g)
      return g;
  }
  return first >= 0 ? first : 0;
}

CError* CParamGroupSelector::setSelectedGroup(i32 group) {
  if (CUIParam* param = groupParam()) {
    // defaultGroup_ is left alone here, and the change is announced when the ui-param's update
    // arrives in handleUIParamById.
    param->setPlainValue(0, -1, CUIParamValue(static_cast<f64>(group)));
    return nullptr;
  }
  defaultGroup_ = group;
  if (CError* error = checkChange())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CParamGroupSelector::checkChange() {
  const i32 g = getSelectedGroup();
  if (g == lastNotified_)
    return nullptr;
  // Stored before the direct notification, so a listener that causes another check finds no change
  // and does not start a second round.
  lastNotified_ = g;
  CAttrMap record;
  record.findOrInsert(CString("index"))->value.setInt(g);
  if (CError* error = notifyListeners(CString("group-change"), &record, kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CParamGroupSelector::attrGroupIndex(CAttrValue& value) {
  if (!started_) {
    defaultGroup_ = value.getInt();
    return nullptr;
  }
  return setSelectedGroup(value.getInt());
}

CError* CParamGroupSelector::onUpdateGroupCount() {
  return checkChange();
}

CError* CParamGroupSelector::handleUIParamById(const CUIParamUpdate&) {
  return checkChange();
}

CError* CParamGroupSelector::handleUIParamActivity(bool) {
  // The selection moves between the parameter and "group-index".
  return started_ ? checkChange() : nullptr;
}

} // namespace kel
