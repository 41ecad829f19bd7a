#include "UI/Binding/CUIParamUpdateHandler.h"

#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParam.h"

namespace kel {

CUIParamUpdateHandler::~CUIParamUpdateHandler() = default;

i32 CUIParamUpdateHandler::addUIParam(const CString& path, bool required) {
  const i32 id = nextId_++;
  Registration& registration = registrations_.findOrInsert(id)->value;
  registration.required = required ? 1 : 0;
  registration.path = path;
  registration.uiParam = nullptr;
  idBased_ = 1;
  return id;
}

CUIParam* CUIParamUpdateHandler::getUIParam(i32 id) const {
  const Registration* registration = registrations_.lookup(id);
  return registration != nullptr ? registration->uiParam : nullptr;
}

CError* CUIParamUpdateHandler::registerUIParam(CUIParam* uiParam) {
  if (!idBased_) {
    setSingleUIParam(uiParam);
    return nullptr;
  }
  auto* self = dynamic_cast<CObject*>(this);
  if (self == nullptr)
    return KEL_ERROR("@kelstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
  const CString& fullName = uiParam->getFullName();
  bool matched = false;
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n)) {
    if (CString::equals(self->makeFullPath(n->value.path), fullName)) {
      n->value.uiParam = uiParam;
      matched = true;
    }
  }
  if (!matched)
    return nullptr;
  KEL_TRY(checkUIParamActivity());
  return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) {
  if (!idBased_) {
    KEL_TRY(handleSingleUIParam(uiParam, firstElement, elementCount));
    return nullptr;
  }
  KEL_TRY(checkUIParamActivity());
  if (!active_)
    return nullptr;
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n)) {
    if (n->value.uiParam != uiParam)
      continue;
    KEL_TRY(handleUIParamById(CUIParamUpdate{firstElement, elementCount, uiParam, n->key}));
  }
  return nullptr;
}

CError* CUIParamUpdateHandler::uiParamActivityChanged(CUIParam* uiParam) {
  if (idBased_) {
    KEL_TRY(checkUIParamActivity());
    return nullptr;
  }
  (void)uiParam;
  return nullptr;
}

void CUIParamUpdateHandler::forgetUIParam(CUIParam* uiParam) noexcept {
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n)) {
    if (n->value.uiParam == uiParam)
      n->value.uiParam = nullptr;
  }
}

CError* CUIParamUpdateHandler::checkUIParamActivity() {
  const u8 before = active_;
  u8 active = 1;
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n)) {
    if (n->value.required && (n->value.uiParam == nullptr || !n->value.uiParam->isActive()))
      active = 0;
  }
  active_ = active;
  if (active_ != before)
    KEL_TRY(handleUIParamActivity(active_ != 0));
  return nullptr;
}

void CUIParamUpdateHandler::setSingleUIParam(CUIParam*) {}

CError* CUIParamUpdateHandler::handleSingleUIParam(CUIParam*, i32, i32) {
  return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParamById(const CUIParamUpdate&) {
  return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParamActivity(bool) {
  return nullptr;
}

} // namespace kel
