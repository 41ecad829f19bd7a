#pragma once
// CViewBaseCtlEvents: the layer of every view that receives input.
//
// The window sends named input events ("mouse-press", "key-press",
// "mouse-enter", ...); each reaches one virtual operation here. A plain view
// runs the commands bound to the pointer events (with the event's data where
// it has some) and keeps the "hover" state: "mouse-enter" and "mouse-exit"
// run their commands first and change "hover" afterwards, so the commands see
// the state as it was. "mouse-wheel" and the extra buttons run no commands.
//
// Five flags tell the window's input routing how to treat the view:
// click-through (a press goes to the nearest enclosing view that is not),
// focusable, intercepting, intercepting with children, intercepting with
// hover following the cursor. "is-click-through" may change later; the other
// four are read at init only.
//
// Threads: user-interface thread only.

#include "UI/Views/CViewBaseState.h"

namespace kel {

class CViewBaseCtlEvents : public CViewBaseState {
public:
  CViewBaseCtlEvents() = default;
  ~CViewBaseCtlEvents() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  // Runs "focus-lost" on the window named by the root view's "window"; nothing without one.
  [[nodiscard]] CError* releaseFocus();

  [[nodiscard]] virtual CError* attrIsClickThrough(CAttrValue& value);
  [[nodiscard]] virtual CError* onBlur();
  [[nodiscard]] virtual CError* onFocus(CAttrMap* data);
  [[nodiscard]] virtual CError* onKeyPress(CAttrMap* data);
  [[nodiscard]] virtual CError* onKeyRelease(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseCancel();
  [[nodiscard]] virtual CError* onMouseCancelR();
  [[nodiscard]] virtual CError* onMouseEnter();
  [[nodiscard]] virtual CError* onMouseEnterTop();
  [[nodiscard]] virtual CError* onMouseExit();
  [[nodiscard]] virtual CError* onMouseExitTop();
  [[nodiscard]] virtual CError* onMouseTopExit();
  [[nodiscard]] virtual CError* onMouseMove(CAttrMap* data);
  [[nodiscard]] virtual CError* onMousePress(CAttrMap* data);
  [[nodiscard]] virtual CError* onMousePressR(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseRelease(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseReleaseR(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseWheel(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseXbuttonPress(CAttrMap* data);
  [[nodiscard]] virtual CError* onMouseXbuttonRelease(CAttrMap* data);

  bool isClickThrough() const noexcept { return isClickThrough_; }
  bool isFocusable() const noexcept { return isFocusable_; }
  bool isIntercepting() const noexcept { return isIntercepting_; }
  bool isInterceptingAllowChilds() const noexcept { return isInterceptingAllowChilds_; }
  bool isInterceptingHoverOther() const noexcept { return isInterceptingHoverOther_; }

private:
  [[nodiscard]] CError* runBound(const char* event, CAttrMap* data);

  bool isClickThrough_ = false;
  bool isFocusable_ = false;
  bool isIntercepting_ = false;
  bool isInterceptingAllowChilds_ = false;
  bool isInterceptingHoverOther_ = false;
};

} // namespace kel
