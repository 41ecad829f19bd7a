#pragma once
// CWindowSharedData (creator tag "ui:window-shared-data"): what the windows
// of one editor share; declared once as "ui.window-shared-data".
//
// Holds the list of the open windows' object paths: a window adds its path
// when it opens and removes it when it closes; objects that change the look
// of every window (the style) walk the list to redraw each window.
//
// Ownership: the paths are copies. Threads: user-interface thread only.

#include "Core/CObject.h"
#include "Core/CStringList.h"

namespace kel {

class CWindowSharedData : public CObject {
public:
  CWindowSharedData() = default;
  ~CWindowSharedData() override;

  // Adds path once; a path already listed stays where it is.
  void addOpenWindow(const CString& path);
  // Removes path when listed.
  void removeOpenWindow(const CString& path);
  const CStringList& getOpenWindows() const noexcept { return openWindows_; }

  // Seconds of the monotonic clock since start-up, set by the window renderer
  // once per frame; the views' fades measure time with it.
  f64 frameTime = 0.0;

private:
  CStringList openWindows_;
};

} // namespace kel
