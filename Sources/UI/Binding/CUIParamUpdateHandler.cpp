/*
 * Routes the reports of ui-params to the owning class, either straight through or by registration
 * id. The first addUIParam switches the object to id mode. From then on a matched registration and
 * each activation, deactivation or value notice reruns checkUIParamActivity, which refreshes the
 * overall flag and the disabled state before a value is passed on. The default operations at the
 * end do nothing, so an owner overrides just those it needs.
 */
#include "UI/Binding/CUIParamUpdateHandler.h"

#include "Core/CLog.h"
#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Views/CViewBasePlacement.h"

#include <string>

namespace kel {

namespace {

void logLine(const std::string& text) {
  logMessage(text.c_str(), true);
}

} // namespace

CUIParamUpdateHandler::~CUIParamUpdateHandler() = default;

i32 CUIParamUpdateHandler::addUIParam(const CString& path, bool isCounted) {
  isIdBased_ = true;
  CRegistration& registration = registrations_.findOrInsert(nextId_)->value;
  registration.isCounted = isCounted;
  registration.path = path;
  registration.uiParam = nullptr;
  if (isLogging)
    logLine("registerUIParam " + std::to_string(nextId_) + " " + path.toStdString());
  return nextId_++;
}

CUIParam* CUIParamUpdateHandler::getUIParam(i32 id) const {
  const CRegistration* registration = registrations_.lookup(id);
  return registration != nullptr ? registration->uiParam : nullptr;
}

CError* CUIParamUpdateHandler::registerUIParam(CUIParam* uiParam) {
  if (!isIdBased_) {
    setSingleUIParam(uiParam);
    return nullptr;
  }
  auto* self = dynamic_cast<CObject*>(this);
  if (self == nullptr)
    return KEL_ERROR("@kelstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
  const CString& fullName = uiParam->getFullName();
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n)) {
    // The declared path is made absolute against the owner at this moment, then compared as text.
    // The search ends at the first match, so a second registration of the same path stays empty.
    if (!CString::equals(self->makeFullPath(n->value.path), fullName))
      continue;
    n->value.uiParam = uiParam;
    if (isLogging)
      logLine("performRegisterUIParam " + std::to_string(n->key) + " " + n->value.path.toStdString());
    KEL_TRY(checkUIParamActivity());
    return nullptr;
  }
  if (isLogging)
    logLine("performRegisterUIParam NOT HANDLED " + fullName.toStdString());
  return nullptr;
}

CError* CUIParamUpdateHandler::notifyUIParamActivated(CUIParam* uiParam) {
  if (!isIdBased_) {
    onUIParamActivated(uiParam);
    return nullptr;
  }
  KEL_TRY(checkUIParamActivity());
  return nullptr;
}

CError* CUIParamUpdateHandler::notifyUIParamDeactivated(CUIParam* uiParam) {
  if (!isIdBased_) {
    onUIParamDeactivated(uiParam);
    return nullptr;
  }
  KEL_TRY(checkUIParamActivity());
  return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) {
  if (!isIdBased_) {
    KEL_TRY(handleSingleUIParam(uiParam, firstElement, elementCount));
    return nullptr;
  }
  // Checked again here because a ui-param's activity may have changed since the last check. When
  // this turns the flag on, handleUIParamActivity(true) runs before the value is delivered. Values
  // arriving while the flag is off are dropped, not queued.
  KEL_TRY(checkUIParamActivity());
  if (!isAllActive_)
    return nullptr;
  // Only the first registration holding the ui-param hears of it.
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n)) {
    if (n->value.uiParam == uiParam) {
      KEL_TRY(handleUIParamById(CUIParamUpdate{firstElement, elementCount, uiParam, n->key}));
      return nullptr;
    }
  }
  return nullptr;
}

// Clears the pointer in every registration but leaves isAllActive_ as it was; the flag is
// recomputed at the next check.
void CUIParamUpdateHandler::forgetUIParam(CUIParam* uiParam) noexcept {
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n))
    if (n->value.uiParam == uiParam)
      n->value.uiParam = nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity() {
  const bool before = isAllActive_;
  // Starts from true and is lowered by the first counted registration that fails, so with no
  // counted registrations the result is active.
  isAllActive_ = true;
  for (auto* n = registrations_.first(); n != nullptr; n = registrations_.next(n)) {
    if (!n->value.isCounted)
      continue;
    const bool absent = n->value.uiParam == nullptr;
    if ((absent && !isAbsentAllowed) || (!absent && !n->value.uiParam->checkActivity())) {
      isAllActive_ = false;
      if (isLogging)
        logLine("param " + n->value.path.toStdString() + " is absent or inactive");
      break;
    }
  }
  // A separate pass, since inactive and disabled are different answers: with isDisableIfAbsent
  // off, a missing counted ui-param clears isAllActive_ above yet does not disable the view.
  if (isDisableIfAbsent || isDisableIfInactive) {
    auto* self = dynamic_cast<CObject*>(this);
    // Seeding with the declared attribute keeps a view marked "is-disabled" disabled even when all
    // its ui-params are active.
    bool disabled = self != nullptr && self->getAttrBool("is-disabled");
    for (auto* n = registrations_.first(); n != nullptr && !disabled; n = registrations_.next(n)) {
      if (!n->value.isCounted)
        continue;
      if (n->value.uiParam == nullptr) {
        if (!isAbsentAllowed && isDisableIfAbsent)
          disabled = true;
      } else if (isDisableIfInactive && !n->value.uiParam->checkActivity()) {
        disabled = true;
      }
    }
    isDisabled_ = disabled;
    if (auto* view = dynamic_cast<CViewBasePlacement*>(this)) {
      if (CError* error = view->setDisabled(disabled))
        return KEL_TRACE_CTX(error, view->getFullName());
    }
  }
  // Reported only on a change, and after the view's disabled state is set, so the owner's handler
  // already finds both up to date.
  if (isAllActive_ != before)
    KEL_TRY(handleUIParamActivity(isAllActive_));
  return nullptr;
}

void CUIParamUpdateHandler::setSingleUIParam(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamActivated(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamDeactivated(CUIParam*) {}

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
