#pragma once
// CWinConfirmation (creator tag "ui:win-confirmation"): the draggable root
// of a window that asks before something that cannot be taken back. Its
// buttons are declared in the document (one runs the opener's event and
// closes the window, one only closes it); the root itself takes the key
// focus once its children, the window among them, are made, so that Escape
// closes the window at once, as its cancel button does, and the key never
// reaches a view of the window below. The root is "is-closed-with-opener":
// the window its "opener" lies in closes it when it closes itself
// (CWindowRenderer), so no question is left behind.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "UI/Controls/CWinDrag.h"

namespace kel {

class CWinConfirmation : public CWinDrag {
public:
  CWinConfirmation() = default;
  ~CWinConfirmation() override;

  // The frame's registration.
  static void registerClassInfo(CObjectClassInfo* info);

  // Makes this root its window's key focus view; nothing without a window.
  [[nodiscard]] CError* attachToWindow();

  //==== overrides
  // The frame's, and the root made focusable and closed with its opener.
  [[nodiscard]] CError* init() override;
  // The frame's, then attachToWindow.
  [[nodiscard]] CError* initChilds() override;
  // Escape closes the window; other keys do nothing.
  [[nodiscard]] CError* onKeyPress(CAttrMap* data) override;
};

} // namespace kel
