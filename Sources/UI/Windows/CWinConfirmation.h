#pragma once
// CWinConfirmation (creator tag "ui:win-confirmation"): the draggable root
// of a window that asks before something that cannot be taken back. Its
// buttons are declared in the document (one runs the opener's event and
// closes the window, one only closes it); the root itself takes the key
// focus once its children, the window among them, are made, so that Escape
// closes the window at once, as its cancel button does, and the key never
// reaches a view of the window below. The windows of the tree all live beside
// each other, so closing the opener's window would leave the question
// behind: every frame of its own window ("render") the root checks that its
// "opener" still lies in an open window and closes its window otherwise.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "UI/Controls/CWinDrag.h"

namespace kel {

class CWinConfirmation : public CWinDrag {
public:
  CWinConfirmation() = default;
  ~CWinConfirmation() override;

  // The frame's registration, then the event "check-opener".
  static void registerClassInfo(CObjectClassInfo* info);

  // Makes this root its window's key focus view and hears the window's
  // frames; nothing without a window.
  [[nodiscard]] CError* attachToWindow();

  // Closes the window once the opener is gone or its window is no longer open;
  // a root without "opener" stays.
  [[nodiscard]] CError* onCheckOpener();

  //==== overrides
  // The frame's, and the root made focusable.
  [[nodiscard]] CError* init() override;
  // The frame's, then attachToWindow.
  [[nodiscard]] CError* initChilds() override;
  // Escape closes the window; other keys do nothing.
  [[nodiscard]] CError* onKeyPress(CAttrMap* data) override;

private:
  bool isClosing_ = false;
};

} // namespace kel
