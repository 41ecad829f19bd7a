#pragma once
// CViewBasePlacement: the first layer of every view.
//
// Ties the view to the layout engine and to its window: finds the parent view
// and the root view (the view whose "is-root-view" is true), creates and owns
// the view's CViewArea, computes the stacking key from "z-index", and turns
// the placement and size attributes of the document ("placement", "width",
// "outer-border", ...) into settings of the area. It also holds the disabled
// flag, the own and effective opacities and the redraw requests (whole view or
// rectangles) that the window renderer drains from the solver's invalidate
// list.
//
// Call sequence: the view chain's init runs init() first; the document's
// attributes then reach the handlers below; the root view runs performLayout.
// Texts are compared exactly (case matters, nothing trimmed).
//
// Border syntax (parseBorder): words separated by blanks; each may start with
// '*' (add instead of set) and side letters L T R B (any case; none: all four),
// then a number ("4 *L2": left 6, others 4). A bad number part logs
// "Invalid border syntax: '<text>' (2)" and ends the parse with what the
// earlier words gave.
//
// The stacking key is computed in 64 bits and saturated to the 32-bit range,
// so a large "topmost" number gives the topmost key that fits.
//
// Ownership: owns its area and its dirty rectangles. Threads: user-interface
// thread only.

#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"
#include "UI/Views/CViewInvalidation.h"

namespace kel {

// A rectangle in window device pixels.
struct CViewRect {
  f64 x = 0.0;
  f64 y = 0.0;
  f64 width = 0.0;
  f64 height = 0.0;
};

class CViewBasePlacement : public CObject, public CViewAreaUpdateHandler, public CViewInvalidation {
public:
  CViewBasePlacement() = default;
  ~CViewBasePlacement() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;

  //==== layout
  // Runs the layout driver on the view's area at once.
  [[nodiscard]] CError* performLayout();
  // The same for a view that needs its new area before it goes on (focus,
  // wheel): the pending work of its window is done now.
  [[nodiscard]] CError* updateLayoutNow();
  // The border syntax; writes left, top, right, bottom. logName (may be empty)
  // follows a syntax line as " // <name>".
  static void parseBorder(const CString& text, f64& left, f64& top, f64& right, f64& bottom, bool isRounded,
                          bool isScaled, f64 uiScale, const CString& logName);
  // parseBorder with this view's UI scale and full name.
  void parseBorder(const CString& text, f64& left, f64& top, f64& right, f64& bottom, bool isRounded,
                   bool isScaled) const;
  // "<number>%" as a fraction; 0 when the part before '%' is not a number.
  static f64 parsePercent(const CString& text);
  // The UI scale of the view's window (1.0 before the view has an area).
  f64 getUIScale() const;

  //==== visibility, opacity and invalidation
  [[nodiscard]] virtual f64 getFillOpacity() { return 0.0; }
  [[nodiscard]] virtual CError* setDisabled(bool disabled);
  [[nodiscard]] virtual CError* onDisabledChanged();
  // Declared here, defined by CView.
  [[nodiscard]] virtual CError* onViewHidden(CViewBasePlacement* view) = 0;
  [[nodiscard]] virtual CError* refreshHover() = 0;
  void setOpacity(f64 value);
  void setDrawOpacity(f64 value);
  void updateEffectiveOpacity();
  void updateEffectiveDrawOpacity();
  void invalidate() override;
  // x, y in the view's own device-pixel coordinates.
  void invalidateRect(const CViewRect& rect);
  // x, y in window device pixels, as the view's last area.
  void invalidateWindowRect(const CViewRect& rect);
  void invalidateChildren();

  //==== attribute handlers, in table order
  [[nodiscard]] virtual CError* attrAlignmentH(CAttrValue& value);
  [[nodiscard]] virtual CError* attrAlignmentV(CAttrValue& value);
  [[nodiscard]] virtual CError* attrCompactWidth(CAttrValue& value);
  [[nodiscard]] virtual CError* attrCompactHeight(CAttrValue& value);
  [[nodiscard]] virtual CError* attrDrawOpacity(CAttrValue& value);
  [[nodiscard]] virtual CError* attrInlineAlignmentH(CAttrValue& value);
  [[nodiscard]] virtual CError* attrInlineAlignmentV(CAttrValue& value);
  [[nodiscard]] virtual CError* attrInnerBorder(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsDisabled(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsHidden(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsInlineVertical(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsNewInlineRow(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsVisible(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMaxWidth(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMaxHeight(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMinRatioX(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMinRatioY(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMinWidth(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMinHeight(CAttrValue& value);
  [[nodiscard]] virtual CError* attrOffsetX(CAttrValue& value);
  [[nodiscard]] virtual CError* attrOffsetY(CAttrValue& value);
  [[nodiscard]] virtual CError* attrOpacity(CAttrValue& value);
  [[nodiscard]] virtual CError* attrOpaqueBorder(CAttrValue& value);
  [[nodiscard]] virtual CError* attrOuterBorder(CAttrValue& value);
  [[nodiscard]] virtual CError* attrPlacement(CAttrValue& value);
  [[nodiscard]] virtual CError* attrRatioX(CAttrValue& value);
  [[nodiscard]] virtual CError* attrRatioY(CAttrValue& value);
  [[nodiscard]] virtual CError* attrScrollerWidth(CAttrValue& value);
  [[nodiscard]] virtual CError* attrScrollerHeight(CAttrValue& value);
  [[nodiscard]] virtual CError* attrSpread(CAttrValue& value);
  [[nodiscard]] virtual CError* attrWidth(CAttrValue& value);
  [[nodiscard]] virtual CError* attrHeight(CAttrValue& value);

  //==== reading
  CViewArea* getArea() const noexcept { return area_; }
  CViewBasePlacement* getParentPlacement() const noexcept { return parentPlacement_; }
  CViewBasePlacement* getRootPlacement() const noexcept { return rootPlacement_; }
  bool isRootView() const noexcept { return rootPlacement_ == this; }
  i32 getZIndex() const noexcept { return zIndex_; }
  bool isDisabled() const noexcept { return isDisabled_; }
  bool isDecorative() const noexcept { return isDecorative_; }
  bool isDynamic() const noexcept { return isDynamic_; }
  bool isScrollable() const noexcept { return isScrollable_; }
  bool isWholeViewDirty() const noexcept { return isWholeViewDirty_; }
  f64 getOwnOpacity() const noexcept { return ownOpacity_; }
  f64 getEffectiveOpacity() const noexcept { return effectiveOpacity_; }
  f64 getOwnDrawOpacity() const noexcept { return ownDrawOpacity_; }
  f64 getEffectiveDrawOpacity() const noexcept { return effectiveDrawOpacity_; }
  const CSmallArray<CViewRect, 2 * sizeof(CViewRect)>& getDirtyRects() const noexcept { return dirtyRects_; }
  // The window renderer's frame stamp: -1 while it prepares the view.
  i32 prepareStamp = 0;
  // The renderer clears the requests after it marked them.
  void clearDirty() noexcept {
    isWholeViewDirty_ = false;
    dirtyRects_.clear();
  }

private:
  [[nodiscard]] CError* applySize(CAttrValue& value, bool isWidth);
  [[nodiscard]] CError* applyPlacementRule(bool isWidth);
  [[nodiscard]] CError* applyLimit(CAttrValue& value, bool isWidth, bool isMin);
  [[nodiscard]] CError* applyCompactSize(CAttrValue& value, bool isWidth);
  void updateEffective(f64 CViewBasePlacement::*own, f64 CViewBasePlacement::*effective);
  void computeZIndex();
  void logLine(const char* text) const;

  CSmallArray<CViewRect, 2 * sizeof(CViewRect)> dirtyRects_;
  f64 ownDrawOpacity_ = 1.0;
  f64 effectiveDrawOpacity_ = 1.0;
  bool isDecorative_ = false;
  bool isDisabled_ = false;
  bool isDynamic_ = false;
  bool isWholeViewDirty_ = false;
  bool isScrollable_ = false;
  f64 ownOpacity_ = 1.0;
  f64 effectiveOpacity_ = 1.0;
  CViewBasePlacement* parentPlacement_ = nullptr;
  CViewBasePlacement* rootPlacement_ = nullptr;
  CViewArea* area_ = nullptr;
  i32 zIndex_ = 0;
};

} // namespace kel
