// Position memory: where the user left a window, kept in the application data
// as "winpos-<id>" (or "winpos-<parent id>-<id>" for a window inside another
// window's tree, as an offset in the parent's layout units, so that it
// follows the parent across a change of the interface scale).

#include "UI/Windows/CWindowRenderer.h"

#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/System/CAppData.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWinNativeWindow.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Layout units per point of a window: its backing scale over its UI scale.
f64 layoutUnitsPerPoint(CWindowRenderer& window) {
  CView* root = window.getRootViewOfWindow();
  if (root == nullptr)
    return 1.0;
  // With density 2 and UI scale 1.25 a point is 1.6 layout units. A scale of 0 gives the neutral
  // factor 1 instead of a division by zero.
  const f64 ui = root->getUIScale();
  return ui > 0.0 ? root->getPixelDensity() / ui : 1.0;
}

} // namespace

// The parent is the window of the view that holds this window's root view. Null means a window of
// its own, whose position is saved in screen points; a holder that leads back to this same window
// counts as no parent.
CWindowRenderer* CWindowRenderer::getParentWindow() const {
  const CObject* root = getOwner();
  auto* holder = dynamic_cast<CView*>(root != nullptr ? root->getOwner() : nullptr);
  CWindowRenderer* parent = holder != nullptr ? holder->getWindow() : nullptr;
  return parent != this ? parent : nullptr;
}

// Unlike onUpdateWindowOrigin this leaves "x" and "y" alone, so it can be called just to read a
// position. Without a native window the previous values stay.
void CWindowRenderer::refreshActualPos() {
  const CWinNativeWindow* native = CWinNativeWindow::findFor(this);
  f64 x = 0.0;
  f64 y = 0.0;
  if (native == nullptr || native->getNativeWindow() == nullptr || !native->getNativeWindow()->getScreenOrigin(x, y))
    return;
  logAndDestroyError(setAttrDouble(CString("actual-x"), x));
  logAndDestroyError(setAttrDouble(CString("actual-y"), y));
}

// A window "mixer" inside a parent "main" gets "winpos-main-mixer", on its own "winpos-mixer".
// Saving and restoring both build the key here, so they have to agree on the parent.
CString CWindowRenderer::getPositionKey(const CWindowRenderer* parent) const {
  const CObject* root = getOwner();
  const CString id = root != nullptr ? root->getAttrString("window-position-id") : CString();
  CString key("winpos-");
  if (parent != nullptr && parent->getOwner() != nullptr) {
    key.append(parent->getOwner()->getAttrString("window-position-id"));
    key.append("-");
  }
  key.append(id);
  return key;
}

// Saves only when storing is on and isMouseMoved_ is set, so a position the program chose itself
// does not replace the user's.
CError* CWindowRenderer::storeWindowPosition() {
  if (!isPositionStored_ || !isMouseMoved_)
    return nullptr;
  CWindowRenderer* parent = getParentWindow();
  const CString key = getPositionKey(parent);
  refreshActualPos();
  f64 x = getAttrDouble("actual-x");
  f64 y = getAttrDouble("actual-y");
  if (parent != nullptr) {
    parent->refreshActualPos();
    // A window at 500 with its parent at 300 and a factor of 1.6 is saved as 320. Restoring
    // divides by the factor in effect then.
    const f64 k = layoutUnitsPerPoint(*parent);
    x = (x - parent->getAttrDouble("actual-x")) * k;
    y = (y - parent->getAttrDouble("actual-y")) * k;
  }
  // Whole numbers with one space between them, such as "320 -40", are the form
  // restoreWindowPosition reads back.
  CString text = CString::fromInt(static_cast<i32>(roundHalfAwayKeepingNaNSign(x)));
  text.append(" ");
  text.append(CString::fromInt(static_cast<i32>(roundHalfAwayKeepingNaNSign(y))));
  CAppData::writeString(isPositionStoredGlobally_ ? CAppData::getGlobal() : CAppData::getLocal(), key, text,
                        nullptr);
  return nullptr;
}

// Missing or malformed saved text leaves the position unchanged without an error. An empty
// position ID of the window itself is an error, while one of the parent is only logged.
CError* CWindowRenderer::restoreWindowPosition() {
  CObject* root = getOwner();
  if (!isPositionStored_ || root == nullptr || !root->getAttrBool("is-window-position-storing-enabled"))
    return nullptr;
  CWindowRenderer* parent = getParentWindow();
  if (parent != nullptr && (parent->getOwner() == nullptr ||
                            parent->getOwner()->getAttrString("window-position-id").isEmpty())) {
    const std::string line = "Parent window position ID is empty. // " + getFullName().toStdString();
    logMessage(line.c_str(), true);
    return nullptr;
  }
  if (root->getAttrString("window-position-id").isEmpty())
    return KEL_ERROR("@kelstr_CWindowRenderer_restoreWindowPosition_NoWinPosId Window position ID is empty.");
  CString text;
  CAppData::readString(text, isPositionStoredGlobally_ ? CAppData::getGlobal() : CAppData::getLocal(),
                       getPositionKey(parent), CString());
  if (text.isEmpty())
    return nullptr;
  CStringList parts;
  text.split(parts, ' ', true, true);
  // Both numbers must be there and parse, so half a position is never applied.
  if (parts.count() != 2)
    return nullptr;
  bool okX = false;
  bool okY = false;
  f64 x = parts[0].parseInt(0, &okX);
  f64 y = parts[1].parseInt(0, &okY);
  if (!okX || !okY)
    return nullptr;
  CUIPlatform* platform = CUIPlatform::get();
  if (platform == nullptr)
    return nullptr;
  CUIPlatformRect screen;
  // The work area is looked up at the parent's position and not at the saved one, so the window
  // comes back on its parent's screen.
  if (parent != nullptr) {
    parent->refreshActualPos();
    const f64 px = parent->getAttrDouble("actual-x");
    const f64 py = parent->getAttrDouble("actual-y");
    if (!platform->findWorkArea(px, py, screen))
      return nullptr;
    const f64 k = layoutUnitsPerPoint(*parent);
    x = px + x / k;
    y = py + y / k;
  } else if (!platform->findWorkArea(x, y, screen)) {
    // The saved point is on no present screen, for instance after a monitor was unplugged.
    return nullptr;
  }
  f64 width = 0.0;
  f64 height = 0.0;
  getSizeInPoints(width, height);
  // The lower bound is applied last, so a window larger than the work area keeps its top-left
  // corner visible. With 1920 points and a width of 800, a saved x of 1500 becomes 1120.
  x = std::max<f64>(screen.x, std::min(x, screen.x + screen.width - width));
  y = std::max<f64>(screen.y, std::min(y, screen.y + screen.height - height));
  KEL_TRY(setAttrDouble(CString("x"), x));
  KEL_TRY(setAttrDouble(CString("y"), y));
  return nullptr;
}

} // namespace kel
