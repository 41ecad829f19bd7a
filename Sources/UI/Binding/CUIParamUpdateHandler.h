#pragma once
// CUIParamUpdateHandler: the part of an object that is told about the
// user-interface parameters (CUIParam) it owns.
//
// A handler binds its ui-params either one by one (setSingleUIParam and the
// other single-parameter operations) or by registration id: addUIParam
// registers a path relative to the handler under the next id (0, 1, ...) and
// switches the handler to binding by id; when a ui-param whose full name
// matches that path initialises under the handler, registerUIParam stores it
// with the registration. Changes of a registered ui-param reach
// handleUIParamById with the registration id; the handler is active while
// every required registration has an active ui-param.
//
// Ownership: the registrations point at ui-params the tree owns; a ui-param
// tells its handler when it goes (forgetUIParam).
// Threads: user-interface thread only.

#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

class CUIParam;

// One change of a registered ui-param (a count of 0 stands for all elements).
struct CUIParamUpdate {
  i32 firstElement = 0;
  i32 elementCount = 0;
  CUIParam* uiParam = nullptr;
  i32 registrationId = -1;
};

class CUIParamUpdateHandler : public CCheckedObject {
public:
  CUIParamUpdateHandler() = default;
  ~CUIParamUpdateHandler() override;
  CUIParamUpdateHandler(const CUIParamUpdateHandler&) = delete;
  CUIParamUpdateHandler& operator=(const CUIParamUpdateHandler&) = delete;

  //==== registration by id
  // Registers path (relative to the handler's object) under the next id and
  // returns the id; required registrations decide the handler's activity.
  i32 addUIParam(const CString& path, bool required);
  // The ui-param matched to registration id, or null.
  CUIParam* getUIParam(i32 id) const;
  bool isActive() const noexcept { return active_ != 0; }
  bool isIdBased() const noexcept { return idBased_ != 0; }

  //==== called by the ui-params
  // From CUIParam::init: stores the ui-param with the matching registration
  // (by id) or hands it to setSingleUIParam.
  [[nodiscard]] CError* registerUIParam(CUIParam* uiParam);
  // From a ui-param whose value changed.
  [[nodiscard]] CError* handleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount);
  // From a ui-param that became usable or unusable.
  [[nodiscard]] CError* uiParamActivityChanged(CUIParam* uiParam);
  // From a ui-param being released: no registration keeps it.
  void forgetUIParam(CUIParam* uiParam) noexcept;
  // Recomputes the activity; handleUIParamActivity runs when it changed.
  [[nodiscard]] CError* checkUIParamActivity();

  //==== operations of the owning class
  virtual void setSingleUIParam(CUIParam* uiParam);
  [[nodiscard]] virtual CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount);
  [[nodiscard]] virtual CError* handleUIParamById(const CUIParamUpdate& update);
  [[nodiscard]] virtual CError* handleUIParamActivity(bool active);

private:
  struct Registration {
    u8 required = 0;
    CString path;
    CUIParam* uiParam = nullptr;
  };

  u8 active_ = 0;
  u8 idBased_ = 0;
  i32 nextId_ = 0;
  CTreeMap<i32, Registration> registrations_;
};

} // namespace kel
