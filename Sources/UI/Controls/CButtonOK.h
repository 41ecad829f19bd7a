#pragma once
// CButtonOK (creator tag "ui:button-ok"): a button that acknowledges an
// action for a moment. "show-ok-title" replaces "title" by "ok-title" while
// keeping the laid-out width, and makes a child "ok-wait-timer" from
// "timer-tag" with "interval" = "ok-title-timeout"; its first "tick" (or any
// "hide-ok-title") releases the timer and puts the old title and width back.
// A second "show-ok-title" while showing neither restarts nor extends it.
// When the acknowledgement cannot be shown (the timer cannot be made), the
// title and width are put back at once and the error is returned.
//
// Ownership: the timer is a child of the button. Threads: user-interface
// thread only.

#include "UI/Controls/CButton.h"

namespace kel {

class CIntervalTimer;

class CButtonOK : public CButton {
public:
  CButtonOK() = default;
  ~CButtonOK() override;

  // The button's registration, then "hide-ok-title" and "show-ok-title".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] virtual CError* onHideOkTitle();
  [[nodiscard]] virtual CError* onShowOkTitle();

  bool isOkShown() const noexcept { return isOkShown_; }

private:
  [[nodiscard]] CError* restoreTitle();

  bool isOkShown_ = false;
  CString savedTitle_;
  CString savedWidth_;
  CTarget<CIntervalTimer*> timer_;
};

} // namespace kel
