#pragma once
// CWinErrorMessage (creator tag "ui:win-error-message"): the draggable root
// of the error popup. The opener gives it "title", "title-message" (the
// trimmed message), "is-copy-to-clipboard-hidden" and "owner-window"; its
// event "copy-to-clipboard" puts "title-message" on the system clipboard
// (X11: the CLIPBOARD selection), an empty text included.
//
// The root is "is-closed-with-opener": the window its "opener" lies in
// closes it when it closes itself (CWindowRenderer), so no message is left
// behind.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "UI/Controls/CWinDrag.h"

namespace kel {

class CWinErrorMessage : public CWinDrag {
public:
  CWinErrorMessage() = default;
  ~CWinErrorMessage() override;

  // The frame's registration, then the event "copy-to-clipboard".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] virtual CError* onCopyToClipboard();

  // The frame's, then the root closed with its opener.
  [[nodiscard]] CError* initChilds() override;
};

} // namespace kel
