#pragma once
// CReadOut (creator tag "ui:readout"): a text view that shows the formatted
// value of one element ("element") of a parameter and takes a typed value.
//
// init makes its children from run-time templates: the ui-param "ui-param"
// ("ui-param-tag", with "bridge", "group-selector", "shared-attribute" and,
// with "shared-attribute-name", the indirect "shared-attribute-value") when
// "bridge" or "shared-attribute" is set; with "needs-ui-param-controller"
// the controller "ui-param-controller" ("ui-param-controller-tag", with
// "is-vertical" from "is-vertical-controller" and "update-fps"); with
// "bridge-def" a default ui-param "ui-param-def" whose text is shown while
// the first has none ("default-value", read at each use, wins over it).
//
// A committed edit sets the parameter from the typed text (an empty text:
// "default-value") as one change; the title goes back to the parameter's
// own text at once and follows the change when it comes back. Presses,
// moves and releases drag through the controller unless
// "is-ui-param-controller-drag-disabled"; the wheel always steps it.
// Without a ui-param the view stays disabled (element -1).
//
// Ownership: the children belong to the tree. Threads: user-interface thread.

#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Text/CTextView.h"

namespace kel {

class CUIParamController;

class CReadOut : public CTextView, public CUIParamUpdateHandler {
public:
  CReadOut() = default;
  ~CReadOut() override;

  // The text view's registration, then "element".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;
  [[nodiscard]] CError* notifyTextChanged() override;

  //==== CUIParamUpdateHandler
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  // Refreshes the readout's one element whatever range it is given.
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

  [[nodiscard]] virtual CError* attrElement(CAttrValue& value);

  [[nodiscard]] CError* setElement(i32 element);
  [[nodiscard]] CError* updateActivity();

  //==== reading
  i32 getElement() const noexcept { return element_; }
  CUIParam* getUIParam() const noexcept { return uiParam_; }
  CUIParam* getDefaultUIParam() const noexcept { return defaultUIParam_; }
  CUIParamController* getController() const noexcept { return controller_; }
  bool isDragDisabled() const noexcept { return dragDisabled_; }

private:
  CString valueText_;
  i32 element_ = 0;
  bool hasSharedAttribute_ = false;
  bool dragDisabled_ = false;
  CUIParam* uiParam_ = nullptr;
  CUIParam* defaultUIParam_ = nullptr;
  CUIParamController* controller_ = nullptr;
};

} // namespace kel
