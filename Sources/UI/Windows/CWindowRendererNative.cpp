// The renderer's own native window: opened once its root view is laid out.

#include "UI/Windows/CWindowRenderer.h"

#include "Core/CError.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CIntervalTimer.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>

namespace kel {

CNativeWindowRole CWindowRenderer::getNativeRole() {
  using Kind = CNativeWindowRole::Kind;
  CNativeWindowRole role;
  const CObject* root = getOwner();
  if (isMainWindow_)
    role.kind = Kind::main;
  else if (root != nullptr && root->getAttrBool("is-modal-window"))
    role.kind = Kind::modal;
  else if (isPopupWindow_)
    role.kind = Kind::popup;
  else if (isHelperWindow_)
    role.kind = Kind::helper;
  else
    role.kind = Kind::floating;
  // Kept above the window it came from: its parent window, else its opener's.
  const CWindowRenderer* parent = getParentWindow();
  if (parent == nullptr && root != nullptr) {
    const CString openerPath = root->getAttrString("opener");
    auto* opener = dynamic_cast<CView*>(openerPath.isEmpty() ? nullptr : findObject(openerPath));
    parent = opener != nullptr ? opener->getWindow() : nullptr;
  }
  const CWinNativeWindow* native = parent != nullptr ? CWinNativeWindow::findFor(parent) : nullptr;
  if (native != nullptr && native->getNativeWindow() != nullptr)
    role.owner = native->getNativeWindow()->getNativeId();
  return role;
}

CError* CWindowRenderer::openNativeWindow() {
  // Without a platform (a tree loaded without a desktop) the window does without.
  if ((ownNative_ && ownNative_->getNativeWindow() != nullptr) || CUIPlatform::get() == nullptr)
    return nullptr;
  if (CWinNativeWindow* joined = CWinNativeWindow::findFor(this); joined != nullptr && joined != ownNative_.get())
    return nullptr; // a test joined a native window of its own
  // Only the main window lives inside the host's window; every other one is
  // a window of its own on the screen.
  const u64 parent = getHostParentWindow();
  // Keys typed while a popup is up must not reach a view behind it.
  if (isPopupWindow_)
    if (CWindowSharedData* shared = sharedData())
      logAndDestroyError(shared->setKeyFocusView(nullptr, false));
  // An alignment the window cannot follow leaves it closed.
  KEL_TRY(createWindow());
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
  if (!ownNative_->open(parent, x, y, w, h, getNativeRole()))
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
  // The opener's window is where it is now: a move before the position
  // timer's first tick counts too.
  if (isPopupWindow_ || isHelperWindow_)
    KEL_TRY(onPopupPositionTimer());
  return nullptr;
}

} // namespace kel
