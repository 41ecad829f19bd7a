// The renderer's own native window: opened once its root view is laid out.

#include "UI/Windows/CWindowRenderer.h"

#include "Core/CError.h"
#include "UI/Platform/CUIPlatform.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWinNativeWindow.h"

#include <cmath>

namespace kel {

CError* CWindowRenderer::openNativeWindow() {
  // Without a platform (a tree loaded without a desktop) the window does without.
  if ((ownNative_ && ownNative_->getNativeWindow() != nullptr) || CUIPlatform::get() == nullptr)
    return nullptr;
  if (CWinNativeWindow* joined = CWinNativeWindow::findFor(this); joined != nullptr && joined != ownNative_.get())
    return nullptr; // a test joined a native window of its own
  // Only the main window lives inside the host's window; every other one is
  // a window of its own on the screen.
  const CObject* top = getTreeRoot();
  const u64 parent =
      isMainWindow_ && top != nullptr ? static_cast<u64>(reinterpret_cast<std::uintptr_t>(top->getAttrPointer("ParentWindow"))) : 0;
  if (parent == 0)
    logAndDestroyError(restoreWindowPosition());
  f64 width = 0.0;
  f64 height = 0.0;
  getSizeInPoints(width, height);
  const i32 w = static_cast<i32>(std::lround(width));
  const i32 h = static_cast<i32>(std::lround(height));
  const i32 x = parent != 0 ? 0 : static_cast<i32>(std::lround(getAttrDouble("x")));
  const i32 y = parent != 0 ? 0 : static_cast<i32>(std::lround(getAttrDouble("y")));
  if (!ownNative_)
    ownNative_ = std::make_unique<CWinNativeWindow>(this);
  if (!ownNative_->open(parent, x, y, w, h))
    return KEL_ERROR("@kelstr_NativeWindowFailed The window '%1' could not be opened (%2 x %3 points).",
                     getFullName(), CString::fromInt(w), CString::fromInt(h));
  const std::pair<CObject*, const char*> ticks[] = {{renderTimer_, "render-timer"},
                                                    {positionTimer_, "update-actual-pos-timer"},
                                                    {autoClickTimer_, "auto-click-timer"},
                                                    {deactivateTimer_, "deactivate-timer"}};
  for (const auto& [timer, event] : ticks) {
    if (timer != nullptr)
      listenObject(timer->getFullName(), CString("tick"), CString(event));
  }
  return nullptr;
}

} // namespace kel
