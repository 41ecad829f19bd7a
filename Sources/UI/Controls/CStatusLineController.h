#pragma once
// CStatusLineController (creator tag "ui:status-line-controller"): the frame
// of the editor's hint line. Its children show the hint; the frame itself
// only keeps out of the mouse's way: whenever the mouse enters it, it jumps
// to the other edge ("placement" "bottom" becomes "top", anything else
// "bottom").
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "UI/Controls/CFrame.h"

namespace kel {

class CStatusLineController : public CFrame {
public:
  CStatusLineController() = default;
  ~CStatusLineController() override;

  [[nodiscard]] CError* onMouseEnter() override;
};

} // namespace kel
