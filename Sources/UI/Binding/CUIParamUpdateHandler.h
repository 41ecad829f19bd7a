#pragma once
// CUIParamUpdateHandler: the part of an object that owns ui-params (CUIParam)
// and hears about them: that one registered, that one became usable or
// unusable, and that values changed.
//
// Single mode (the default): every report goes straight to the virtual
// operations (setSingleUIParam, onUIParamActivated, onUIParamDeactivated,
// handleSingleUIParam). Id mode: the owner declares, in its init before its
// children exist, each ui-param it needs by a path relative to itself
// (addUIParam, ids 0, 1, ...). A registering ui-param whose full name equals
// a declared path is stored with the first such registration; the handler is
// "all active" while every counted registration holds an active ui-param
// (absent ones are skipped with isAbsentAllowed); value changes reach
// handleUIParamById with the id only while all are active, and each change of
// the overall flag reaches handleUIParamActivity. A handler that is a view is
// disabled while a counted ui-param is absent (isDisableIfAbsent, unless
// isAbsentAllowed) or inactive (isDisableIfInactive), or while the view is
// declared "is-disabled".
//
// Ownership: the registrations point at ui-params the tree owns; a released
// ui-param is forgotten (forgetUIParam). Threads: user-interface thread only.

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"
#include "Core/Tree/CCheckedObject.h"

namespace kel {

class CUIParam;

// One change of a registered ui-param (offset 0 with count 0: every element).
struct CUIParamUpdate {
  i32 firstElement = 0;
  i32 elementCount = 0;
  CUIParam* uiParam = nullptr;
  i32 registrationId = -1;
};
using CUIParamUpdateInfo = CUIParamUpdate;

class CUIParamUpdateHandler : public CCheckedObject {
public:
  CUIParamUpdateHandler() = default;
  ~CUIParamUpdateHandler() override;
  CUIParamUpdateHandler(const CUIParamUpdateHandler&) = delete;
  CUIParamUpdateHandler& operator=(const CUIParamUpdateHandler&) = delete;

  //==== registration by id
  i32 addUIParam(const CString& path, bool isCounted);
  // The ui-param matched to registration id, or null.
  CUIParam* getUIParam(i32 id) const;
  bool isActive() const noexcept { return isAllActive_; }
  bool isIdBased() const noexcept { return isIdBased_; }

  //==== switches (set by the owner in its init)
  bool isLogging = false;
  bool isDisableIfAbsent = true;
  bool isDisableIfInactive = true;
  bool isAbsentAllowed = false;

  //==== called by the ui-params
  [[nodiscard]] CError* registerUIParam(CUIParam* uiParam);
  [[nodiscard]] CError* notifyUIParamActivated(CUIParam* uiParam);
  [[nodiscard]] CError* notifyUIParamDeactivated(CUIParam* uiParam);
  [[nodiscard]] CError* handleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount);
  void forgetUIParam(CUIParam* uiParam) noexcept;
  // Recomputes the overall flag; handleUIParamActivity runs when it changed.
  [[nodiscard]] CError* checkUIParamActivity();
  // Whether the declared ui-params ask the owner to be disabled (last check).
  bool isUIParamDisabled() const noexcept { return isDisabled_; }

  //==== operations of the owning class
  virtual void setSingleUIParam(CUIParam* uiParam);
  virtual void onUIParamActivated(CUIParam* uiParam);
  virtual void onUIParamDeactivated(CUIParam* uiParam);
  [[nodiscard]] virtual CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount);
  [[nodiscard]] virtual CError* handleUIParamById(const CUIParamUpdate& update);
  [[nodiscard]] virtual CError* handleUIParamActivity(bool active);

private:
  struct CRegistration {
    bool isCounted = true;
    CString path;
    CUIParam* uiParam = nullptr;
  };

  bool isAllActive_ = false;
  bool isIdBased_ = false;
  bool isDisabled_ = false;
  i32 nextId_ = 0;
  CTreeMap<i32, CRegistration> registrations_;
};

} // namespace kel
