#pragma once
// CButtonAB (creator tag "ui:button-ab"): the button that switches the
// plug-in between its two states A and B. Each release flips the side,
// writes it into ".ui-param-ab-state" (plain 0.0 for A, 1.0 for B) and runs
// "on-ab" on "ui.plugin-control", which has the audio side exchange the
// current preset with the shadow one. A change of the parameter from
// elsewhere only updates the display (value rounded half away from zero:
// 0 is A, anything else B), so "on-ab" goes out exactly once per click.
//
// The side shows as the view state "b-state" on the button and on the
// companion "copy-button-path" (set as soon as that reports "view-ready"
// when it is made later), and as the colours of the child labels ".labels.a"
// and ".labels.b" ("Selection" on the current side, "ButtonAB" on the
// other). While pushed both labels move one unit right and down.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "UI/Controls/CButton.h"

namespace kel {

class CPluginControl;

class CButtonAB : public CButton {
public:
  CButtonAB() = default;
  ~CButtonAB() override;

  // The button's registration, then the event "copy-button-ready".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* handleUIParamById(const CUIParamUpdate& update) override;
  [[nodiscard]] CError* onPushedChanged(bool pushed) override;
  [[nodiscard]] virtual CError* onCopyButtonReady();

  // Applies side A (a true) or B; with notify, a change is written to the
  // parameter and sent to the plug-in control.
  [[nodiscard]] CError* setABState(bool a, bool notify);
  bool isSideA() const noexcept { return isSideA_; }

private:
  CTarget<CButton*> copyButton_;
  bool isSideA_ = true;
  CView* labels_ = nullptr;
  CView* labelA_ = nullptr;
  CView* labelB_ = nullptr;
  CPluginControl* pluginControl_ = nullptr;
  i32 stateId_ = -1;
};

} // namespace kel
