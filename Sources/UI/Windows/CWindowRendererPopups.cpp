// The window renderer's popups and geometry: the current popup, the check
// that closes a popup whose opener's window moved, bounds and origin
// updates, keeping a window on its screen and the upward flip of drop-down
// popups.

#include "UI/Windows/CWindowRenderer.h"

#include "Core/CLog.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>

namespace kel {

namespace {

// The data's entry as text; empty when absent or not text.
CString textOf(CAttrMap* data, const char* name) {
  if (data == nullptr)
    return CString();
  CAttrValue* value = findAttrValue(*data, CString(name));
  return value != nullptr && value->kind() == CAttrValue::kKindText ? value->getText() : CString();
}

} // namespace

//==== popups

CError* CWindowRenderer::onPopupChanged(CAttrMap* data) {
  // The data names the popup by its root view; the window itself is found through that view's
  // "window" attribute, resolved from the view. A path that is empty or leads nowhere gives null,
  // and setPopup is called even then.
  const CString openerPath = textOf(data, "opener");
  const CString popupPath = textOf(data, "popup");
  CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
  CWindowRenderer* popup = nullptr;
  if (CObject* popupRoot = popupPath.isEmpty() ? nullptr : findObject(popupPath)) {
    const CString windowPath = popupRoot->getAttrString("window");
    popup = windowPath.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(popupRoot->findObject(windowPath));
  }
  if (CWindowSharedData* shared = sharedData())
    shared->setPopup(opener, popup);
  return nullptr;
}

// The popup is closed by running its own "close-window" event. Without shared data or a current
// popup this does nothing.
CError* CWindowRenderer::onPopupClose() {
  CWindowSharedData* shared = sharedData();
  if (CWindowRenderer* popup = shared != nullptr ? shared->getPopupWindow() : nullptr)
    KEL_TRY(popup->runEvent(CString("close-window")));
  return nullptr;
}

// Compares the screen origin of the opener's window with the one seen on the first run and closes
// this window once they differ. A popup takes its opener from the shared data, a helper window
// from the owner of its root view. Windows that are neither have no opener and stay open.
CError* CWindowRenderer::onPopupPositionTimer() {
  CObject* opener = nullptr;
  if (isPopupWindow_) {
    CWindowSharedData* shared = sharedData();
    opener = shared != nullptr ? shared->getPopupOpener() : nullptr;
  } else if (isHelperWindow_) {
    opener = getOwner() != nullptr ? getOwner()->getOwner() : nullptr;
  }
  auto* view = dynamic_cast<CView*>(opener);
  CWindowRenderer* openerWindow = view != nullptr ? view->getWindow() : nullptr;
  CWinNativeWindow* native = openerWindow != nullptr ? CWinNativeWindow::findFor(openerWindow) : nullptr;
  f64 x = 0.0;
  f64 y = 0.0;
  // Without a readable origin nothing is recorded and nothing is closed; the next run tries again.
  if (native == nullptr || native->getNativeWindow() == nullptr || !native->getNativeWindow()->getScreenOrigin(x, y))
    return nullptr;
  // The first readable origin becomes the reference, so that run finds no difference and cannot
  // close the window.
  if (!hasOpenerPosition_) {
    hasOpenerPosition_ = true;
    openerX_ = x;
    openerY_ = y;
  }
  if (x == openerX_ && y == openerY_)
    return nullptr;
  // The opener's window moved: the popup would float where nothing opened it.
  if (isHelperWindow_)
    KEL_TRY(openerWindow->runEvent(CString("focus-lost")));
  KEL_TRY(runEvent(CString("close-window")));
  return nullptr;
}

// Climbs from a window to its root view, to the view holding that root, and to that view's window,
// until no further window is found. The test against the current window keeps the loop from
// running forever when the holder belongs to the same window.
CWindowRenderer* CWindowRenderer::getTopOpenerWindow() {
  CWindowRenderer* window = this;
  for (;;) {
    CObject* root = window->getOwner();
    auto* holder = dynamic_cast<CView*>(root != nullptr ? root->getOwner() : nullptr);
    CWindowRenderer* next = holder != nullptr ? holder->getWindow() : nullptr;
    if (next == nullptr || next == window)
      return window;
    window = next;
  }
}

//==== geometry

bool CWindowRenderer::isEmbedded() const {
  // A window without a native window counts as not embedded, so callers still go through their
  // placement steps.
  const CWinNativeWindow* native = CWinNativeWindow::findFor(this);
  return native != nullptr && native->getNativeWindow() != nullptr && !native->getNativeWindow()->isPopup();
}

// Divides the root view's area by the pixel density: 1600 pixels at density 2 are 800 points. Both
// results are 0 without a root view, which placePopupAbove uses as its signal to stop.
void CWindowRenderer::getSizeInPoints(f64& width, f64& height) {
  width = 0.0;
  height = 0.0;
  CView* root = getRootViewOfWindow();
  if (root == nullptr)
    return;
  f64 area[4];
  root->getViewArea(area);
  const f64 toPoints = 1.0 / root->getPixelDensity();
  width = area[2] * toPoints;
  height = area[3] * toPoints;
}

// A null pointer leaves that coordinate alone. isPlacing_ is set just for the two writes, marking
// them as placement, and is cleared before an error is returned as well; if x fails, y is not
// written.
CError* CWindowRenderer::storePosition(const f64* x, const f64* y) {
  isPlacing_ = true;
  CError* error = x != nullptr ? setAttrDouble(CString("x"), *x) : nullptr;
  if (error == nullptr && y != nullptr)
    error = setAttrDouble(CString("y"), *y);
  isPlacing_ = false;
  if (error != nullptr)
    return KEL_TRACE(error);
  return nullptr;
}

// Fills both rectangles in points: the work area around the window's top-left corner, and the
// window's own origin and size. The results may be used only when this returns true, since content
// can already be filled when no screen is found.
bool CWindowRenderer::getWindowGeometry(CScreenRect& screen, CScreenRect& content) {
  const CWinNativeWindow* native = CWinNativeWindow::findFor(this);
  CUIPlatform* platform = CUIPlatform::get();
  if (native == nullptr || native->getNativeWindow() == nullptr || platform == nullptr)
    return false;
  getScreenOrigin(content.x, content.y);
  getSizeInPoints(content.width, content.height);
  CUIPlatformRect area;
  // A corner outside every work area, as when the window was dragged off the screen, falls back to
  // the first screen.
  if (!platform->findWorkArea(content.x, content.y, area)) {
    CUIPlatformScreen first;
    if (!platform->getScreen(0, first))
      return false;
    area = first.workArea;
  }
  screen = {static_cast<f64>(area.x), static_cast<f64>(area.y), static_cast<f64>(area.width),
            static_cast<f64>(area.height)};
  return true;
}

// Decides from its arguments alone whether a window has to be brought back. x and y are meaningful
// only when it returns true; on the early returns they are not written.
bool CWindowRenderer::constrainedOrigin(const CScreenRect& s, const CScreenRect& w, f64& x, f64& y) noexcept {
  // Windows above 80% of the screen in either direction, or smaller than a point, are left where
  // they are. Because the condition is negated as a whole, a NaN size fails it too.
  if (!(w.width <= 0.8 * s.width && w.height <= 0.8 * s.height && w.width >= 1.0 && w.height >= 1.0))
    return false;
  // Up to two thirds of the window may hang over the left, right or bottom edge, but nothing over
  // the top. On a screen from 0 to 1000, a window 300 wide at 850 overhangs by 150 and stays; at
  // 950 it overhangs by 250, more than 200, and moves to 700.
  const bool offRight = (w.x + w.width) - (s.x + s.width) > 2.0 / 3.0 * w.width;
  const bool offBottom = (w.y + w.height) - (s.y + s.height) > 2.0 / 3.0 * w.height;
  const bool offLeft = w.x - s.x < -2.0 / 3.0 * w.width;
  if (w.y >= s.y && !offRight && !offBottom && !offLeft)
    return false;
  x = std::max(s.x, std::min(w.x, s.x + s.width - w.width));
  y = std::max(s.y, std::min(w.y, s.y + s.height - w.height));
  // A shift too small to matter is reported as no change, which spares the caller a needless
  // bounds update.
  return !(nearlyEqualShort(x, w.x) && nearlyEqualShort(y, w.y));
}

CError* CWindowRenderer::constrainToScreen() {
  CScreenRect screen;
  CScreenRect content;
  if (isEmbedded() || !getWindowGeometry(screen, content))
    return nullptr;
  f64 x = 0.0;
  f64 y = 0.0;
  if (!constrainedOrigin(screen, content, x, y))
    return nullptr;
  // x is written with isPlacing_ set and y without it, so x must come first to be in place when
  // the y change is acted on.
  KEL_TRY(storePosition(&x, nullptr));
  KEL_TRY(setAttrDouble(CString("y"), y)); // one bounds update for both
  return nullptr;
}

// Moves a drop-down popup above its opener when it would run too low. It applies to the bottom and
// bottom-local-center alignments only, and leaves the stored position alone when there is no room
// above. The position must already be stored, since "y" is read from the attribute.
CError* CWindowRenderer::placePopupAbove() {
  CObject* root = getOwner();
  if (!isPopupWindow_ || root == nullptr)
    return nullptr;
  const CString alignment = root->getAttrString("window-alignment");
  if (!CString::equals(alignment, CString("bottom")) && !CString::equals(alignment, CString("bottom-local-center")))
    return nullptr;
  f64 width = 0.0;
  f64 height = 0.0;
  getSizeInPoints(width, height);
  if (width < 1.0 || height < 1.0)
    return nullptr;
  const CString openerPath = root->getAttrString("opener");
  auto* opener = dynamic_cast<CView*>(openerPath.isEmpty() ? nullptr : findObject(openerPath));
  CWindowRenderer* openerWindow = opener != nullptr ? opener->getWindow() : nullptr;
  CScreenRect visible;
  CScreenRect openerContent;
  if (openerWindow == nullptr || !openerWindow->getWindowGeometry(visible, openerContent))
    return nullptr;
  // Keeps 50 points free at the bottom of the opener's work area; the test before the move keeps
  // the same distance at the top.
  const f64 limit = visible.y + visible.height - 50.0;
  const f64 y = getAttrDouble("y");
  bool flip = false;
  f64 candidate = 0.0;
  // With manual coordinates the base position stands in for the opener's top edge, and only the
  // lower limit can cause a flip.
  if (root->getAttrBool("is-manual-coords")) {
    flip = baseY_ + height > limit;
    candidate = baseY_;
  } else {
    f64 openerArea[4];
    opener->getViewArea(openerArea);
    f64 rootArea[4] = {0.0, 0.0, 0.0, 0.0};
    if (CView* openerRoot = openerWindow->getRootViewOfWindow())
      openerRoot->getViewArea(rootArea);
    CView* own = getRootViewOfWindow();
    // Converts the opener's top from its UI scale to this window's and then to points. own cannot
    // be null here, because a missing root view would have given size 0 and returned above.
    const f64 openerTop = openerArea[1] * (own->getUIScale() / opener->getUIScale()) / own->getPixelDensity();
    // Also flips when the opener's middle lies below the middle of its window, even if the popup
    // would fit. In a root 600 high, an opener at 400 with height 20 has its middle at 410, past
    // 300.
    flip = y + height > limit || rootArea[3] / 2.0 < openerArea[1] + openerArea[3] / 2.0;
    candidate = openerContent.y + openerTop;
  }
  // For a work area starting at 0, an opener top at 400 and a popup 380 high would put the popup
  // at 20, above the 50 point margin, so it stays below.
  if (!flip || candidate - height < visible.y + 50.0)
    return nullptr;
  const f64 above = candidate - height;
  KEL_TRY(storePosition(nullptr, &above));
  return nullptr;
}

// Passes the new size to the sector map, then repositions the window. Nothing happens until the
// root view has a sector map and an area of at least one pixel.
CError* CWindowRenderer::onUpdateWindowBounds(CAttrMap* data) {
  CView* root = getRootViewOfWindow();
  CViewSectorMap* map = root != nullptr ? root->getSectorMap() : nullptr;
  if (map == nullptr)
    return nullptr;
  f64 area[4];
  root->getViewArea(area);
  if (area[2] < 1.0 || area[3] < 1.0)
    return nullptr;
  map->setGeometry(root, area[2], area[3], root->getPixelDensity());
  CWindowRenderer* parent = getParentWindow();
  // An embedded window gets the new map geometry but no new position. For the others the first
  // match counts: centred at the parent, automatic alignment, then the popup flip.
  if (!isEmbedded()) {
    if (root->getAttrBool("is-window-centered-at-parent") && parent != nullptr) {
      // The parent's actual position has to be refreshed first, as the centring reads it. A parent
      // at 100 with width 800 and a window of 400 give x = 300.
      parent->refreshActualPos();
      f64 width = 0.0;
      f64 height = 0.0;
      f64 parentWidth = 0.0;
      f64 parentHeight = 0.0;
      getSizeInPoints(width, height);
      parent->getSizeInPoints(parentWidth, parentHeight);
      const f64 x = parent->getAttrDouble("actual-x") + (parentWidth - width) / 2.0;
      const f64 y = parent->getAttrDouble("actual-y") + (parentHeight - height) / 2.0;
      KEL_TRY(storePosition(&x, &y));
    } else if (root->getAttrBool("is-window-alignment-auto"))
      KEL_TRY(createWindow());
    else
      KEL_TRY(placePopupAbove());
  }
  // This comes last because it checks the window where the steps above have put it.
  if (data != nullptr && kel::getAttrBool(*data, CString("is-winsize")))
    KEL_TRY(constrainToScreen());
  return nullptr;
}

// Copies the native window's real origin into both pairs of attributes, so "x" and "y" follow a
// window that was moved from outside. storePosition is used so that the copy is marked as
// placement.
CError* CWindowRenderer::onUpdateWindowOrigin() {
  const CWinNativeWindow* native = CWinNativeWindow::findFor(this);
  f64 x = 0.0;
  f64 y = 0.0;
  if (native == nullptr || native->getNativeWindow() == nullptr || !native->getNativeWindow()->getScreenOrigin(x, y))
    return nullptr;
  KEL_TRY(setAttrDouble(CString("actual-x"), x));
  KEL_TRY(setAttrDouble(CString("actual-y"), y));
  KEL_TRY(storePosition(&x, &y));
  return nullptr;
}

} // namespace kel
