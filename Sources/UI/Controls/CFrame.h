#pragma once
// CFrame: the framed container view, the base of views that frame their
// children (the window-drag root view among them).
//
// So far it is a view with one event of its own, "caption-changed", which a
// frame's caption text runs when it changes; a plain frame runs the commands
// bound to it. Its class registration is the one the frame classes reuse.
//
// Threads: user-interface thread only.

#include "UI/Views/CView.h"

namespace kel {

class CFrame : public CView {
public:
  CFrame() = default;
  ~CFrame() override;

  // CView's registration, then the event "caption-changed".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] virtual CError* onCaptionChanged(CAttrMap* data);
};

} // namespace kel
