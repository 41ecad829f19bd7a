// Where a window opens: its position from its alignment to the view that
// opened it (or the cursor), and a stand-alone main window centred on the
// main screen.

#include "UI/Windows/CWindowRenderer.h"

#include "Core/CError.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cstdint>
#include <cstring>

namespace kel {

namespace {

// The places a window can open at. bottom uses the base position as it is, cursor ignores the
// opener, and the others are offsets worked out in createWindow.
enum class CAlignment { bottom, bottomCenter, bottomLocalCenter, center, centerOverlay, left, right, cursor };

bool parseAlignment(const CString& text, CAlignment& out) {
  static constexpr struct {
    const char* name;
    CAlignment alignment;
  } kNames[] = {{"bottom", CAlignment::bottom},
                {"bottom-center", CAlignment::bottomCenter},
                {"bottom-local-center", CAlignment::bottomLocalCenter},
                {"center", CAlignment::center},
                {"center-overlay", CAlignment::centerOverlay},
                {"left", CAlignment::left},
                {"right", CAlignment::right},
                {"cursor", CAlignment::cursor}};
  for (const auto& entry : kNames) {
    if (CString::equals(text, CString(entry.name))) {
      out = entry.alignment;
      return true;
    }
  }
  return false;
}

} // namespace

// Gives 0 unless this is the main window and the tree root carries a "ParentWindow" pointer.
// createWindow centres the main window only when this is 0, so a main window inside a host's
// window is not moved.
u64 CWindowRenderer::getHostParentWindow() const {
  const CObject* top = getTreeRoot();
  if (!isMainWindow_ || top == nullptr)
    return 0;
  return static_cast<u64>(reinterpret_cast<std::uintptr_t>(top->getAttrPointer("ParentWindow")));
}

// Falls back to an empty rectangle when there is no platform or no screen, so callers must test
// the width before using it.
CWindowRenderer::CScreenRect CWindowRenderer::getMainScreenVisibleRect() {
  CUIPlatform* platform = CUIPlatform::get();
  CUIPlatformScreen screen;
  if (platform == nullptr || !platform->getScreen(0, screen))
    return {};
  return {static_cast<f64>(screen.workArea.x), static_cast<f64>(screen.workArea.y),
          static_cast<f64>(screen.workArea.width), static_cast<f64>(screen.workArea.height)};
}

// Positions are stored in stages, each overriding the one before: first the alignment, then the
// upward flip of a popup, then the centring of a stand-alone main window. onUpdateWindowBounds
// calls this again for windows with automatic alignment, so it has to be repeatable.
CError* CWindowRenderer::createWindow() {
  CView* root = getRootViewOfWindow();
  if (root == nullptr)
    return nullptr;
  f64 ownArea[4];
  root->getViewArea(ownArea);
  // An area below one pixel cannot be aligned or centred. This test comes before the alignment is
  // parsed, so a bad alignment is reported only once the window has a size.
  if (ownArea[2] < 1.0 || ownArea[3] < 1.0)
    return nullptr;
  const CString text = root->getAttrString("window-alignment");
  CAlignment alignment = CAlignment::bottom;
  // An absent or empty attribute matches no name either and ends in this error.
  if (!parseAlignment(text, alignment))
    return KEL_ERROR("@kelstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'", text);
  f64 x = baseX_;
  f64 y = baseY_;
  // The cursor case returns early, so neither the flip nor the centring below applies to it.
  // Without shared data the base position is stored.
  if (alignment == CAlignment::cursor) {
    if (CWindowSharedData* shared = sharedData()) {
      x = shared->getHIDInfo().x + 5.0;
      y = shared->getHIDInfo().y + 3.0;
    }
    KEL_TRY(storePosition(&x, &y));
    return nullptr;
  }
  const CString openerPath = root->getAttrString("opener");
  auto* opener = dynamic_cast<CView*>(openerPath.isEmpty() ? nullptr : findObject(openerPath));
  CWindowRenderer* openerWindow = opener != nullptr ? opener->getWindow() : nullptr;
  CView* openerRoot = openerWindow != nullptr ? openerWindow->getRootViewOfWindow() : nullptr;
  if (alignment != CAlignment::bottom && opener != nullptr && openerRoot != nullptr) {
    f64 o[4];
    f64 r[4];
    opener->getViewArea(o);
    openerRoot->getViewArea(r);
    const f64 sw = ownArea[2];
    const f64 sh = ownArea[3];
    f64 dx = 0.0, dy = 0.0, cx = 0.0, cy = 0.0;
    // dx and dy are in the opener's layout, cx and cy in this window's own size. For center with a
    // root 800 wide, an opener at x 100 and a window 200 wide, dx is 300 and cx is -100, which
    // moves the window 200 right of its base at equal scales.
    switch (alignment) {
    case CAlignment::bottomCenter:
      dx = r[2] / 2.0 - o[0];
      cx = -sw / 2.0;
      break;
    case CAlignment::center:
      dx = r[2] / 2.0 - o[0];
      dy = r[3] / 2.0 - (o[1] + o[3]);
      cx = -sw / 2.0;
      cy = -sh / 2.0;
      break;
    case CAlignment::bottomLocalCenter:
      dx = o[2] / 2.0;
      cx = -sw / 2.0;
      break;
    case CAlignment::centerOverlay:
      dx = o[2] / 2.0;
      dy = o[3] / 2.0;
      cx = -sw / 2.0;
      cy = -sh / 2.0;
      break;
    case CAlignment::left:
      dx = -o[0];
      dy = -(o[1] + o[3]);
      cx = -sw;
      break;
    case CAlignment::right:
      dx = r[2] - o[0];
      dy = -(o[1] + o[3]);
      break;
    default:
      break;
    }
    const f64 openerScale = openerRoot->getUIScale();
    // Only dx and dy are converted between the two UI scales; cx and cy already have this
    // window's. With opener scale 1, own scale 2, dx 300, cx -200 and density 2, the shift is (600
    // - 200) / 2 = 200 points.
    const f64 k = openerScale > 0.0 ? root->getUIScale() / openerScale : 1.0;
    const f64 backing = root->getPixelDensity() > 0.0 ? root->getPixelDensity() : 1.0;
    const f64 ox = dx * k + cx;
    const f64 oy = dy * k + cy;
    if (ox != 0.0)
      x = baseX_ + ox / backing;
    if (oy != 0.0)
      y = baseY_ + oy / backing;
  }
  // This must precede placePopupAbove, which reads the stored "y" back.
  KEL_TRY(storePosition(&x, &y));
  KEL_TRY(placePopupAbove());
  const CScreenRect screen = getMainScreenVisibleRect();
  // Without a screen there is nothing to centre on.
  if (isMainWindow_ && getHostParentWindow() == 0 && screen.width > 0.0) {
    f64 width = 0.0;
    f64 height = 0.0;
    getSizeInPoints(width, height);
    // Adding screen.x keeps the result right for a work area that does not start at 0. With x 0,
    // width 1920 and a window of 800, the window lands at 560.
    const f64 centredX = screen.x + (screen.width - width) / 2.0;
    const f64 centredY = screen.y + (screen.height - height) / 2.0;
    KEL_TRY(storePosition(&centredX, &centredY));
  }
  return nullptr;
}

} // namespace kel
