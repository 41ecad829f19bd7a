#include "UI/Text/CValueList.h"

namespace kel {

namespace {

CError* forwardValuesChanged(CObject* object) {
  if (CError* error = static_cast<CValueList*>(object)->onValuesChanged())
    return KEL_TRACE(error);
  return nullptr;
}

} // namespace

CValueList::~CValueList() = default;

void CValueList::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  CEventHandler handler;
  handler.handler = &forwardValuesChanged;
  handler.kind = 0;
  info->addEventHandler(CString("values-changed"), handler);
}

CError* CValueList::setValues(const CStringList& values) {
  values_ = values;
  KEL_TRY(runEvent(CString("values-changed")));
  return nullptr;
}

CError* CValueList::onValuesChanged() {
  KEL_TRY(notifyListeners(CString("values-changed"), kNotifyDirect));
  return nullptr;
}

void setNotAvailableMark(CString& item, bool remove) {
  const CString mark(CValueList::kNotAvailableMark);
  const bool marked = item.startsWith(mark);

  if (remove) {
    if (marked)
      item = item.mid(mark.length());
    return;
  }
  if (marked)
    return;
  CString prefixed(mark);
  prefixed.append(item);
  item = prefixed;
}

} // namespace kel
