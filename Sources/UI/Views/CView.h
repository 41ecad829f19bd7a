#pragma once
// CView (creator tag "ui:view"): the view every visual element of the editor
// derives from.
//
// Joins the layers of its bases (placement, states, control events) with what
// every visual element needs: its window's shared data, its colour table
// (own, or shared with the view named by "shared-color"), its image set, the
// area the layout last reported, and its own attributes "color" (the colour
// prefix, "Panel" by default), "debug-area", "image-set", "image-set-range"
// and "is-gradient-animated".
//
// Drawing: the view keeps its drawing slots (0 its clip area, 1 its area
// within it, further ones for the parts of a control) and its place in the
// window's sector map, both following every area update. Frames are drawn
// by render jobs on several threads at once: prepareRender, on the
// user-interface thread before the jobs run, settles everything a job reads
// (the colour states of both sides of a cross-fade resolved in the colour
// table, the disabled and needs-draw flags), and render hands each pass its
// colour state index and image-set range in the job, so that no job writes
// to the view or its table.
//
// Call sequence: init (bases, shared data, colour table, root and parent
// view), initAttrs (attribute handlers, then measure), children, initChilds
// (states applied; a root view runs the layout and "content-ready" on its
// window; every view notifies "view-ready"). detachFromOwner drops the view's
// reference on its colour table.
//
// Init failures: "Unable to find shared color." ("shared-color" names no
// view), "Unable to find root view.", "Unable to find sector map." (the owner
// of a non-root view is not a view), and the typed lookups of
// "ui.window-shared-data" and, on a root view, "ui.palette".
//
// dumpXml writes a readable dump of a subtree to the log: header
// "<tag> // full name", attributes indented by 4 blanks per level, each child
// between "<tag>    " and "</tag>    " lines, and the closing "</tag>".
//
// Ownership: the colour table is shared by reference count; the shared data,
// palette and image set belong to the tree. Threads: user-interface thread only.

#include "Core/CTreeMap.h"
#include "UI/Drawing/CSectorMap.h"
#include "UI/Views/CViewBaseCtlEvents.h"
#include "UI/Views/CViewDrawing.h"
#include "UI/Views/CViewSlot.h"
#include "UI/Views/CViewWindowLink.h"

#include <memory>

namespace kel {

class CColor;
class CDynamicPalette;
class CImage;
class CImageLayer;
class CImageSet;
class CView;
class CViewColorTable;
class CWindowSharedData;

template <>
struct CSectorViewAccess<CView>;
// The sector map of a window's views; its root view owns it.
using CViewSectorMap = CSectorMapOf<CView>;

class CView : public CViewBaseCtlEvents, public CViewWindowLink {
public:
  CView() = default;
  ~CView() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initAttrs() override;
  [[nodiscard]] CError* initChilds() override;
  // Also takes the view out of the window's sector map.
  void detachFromOwner() override;

  //==== hooks of the bases
  [[nodiscard]] CError* onViewHidden(CViewBasePlacement* view) override;
  // Runs the window's layout, so the hover follows the new areas.
  [[nodiscard]] CError* refreshHover() override;
  [[nodiscard]] f64 getFrameTime() override;
  // Slots 0 and 1 and the opaque region follow the new areas, the view moves
  // in the window's sector map, the window hears of a root view's bounds,
  // listeners of "view-area-update" of a change, and a scrollable view's
  // automatic ratios follow its content.
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  // Called before drawing; whether the view has something to draw.
  [[nodiscard]] virtual bool prepareDraw() { return true; }

  //==== own attributes and events
  [[nodiscard]] virtual CError* attrColor(CAttrValue& value);
  [[nodiscard]] virtual CError* attrDebugArea(CAttrValue& value);
  [[nodiscard]] virtual CError* attrImageSet(CAttrValue& value);
  [[nodiscard]] virtual CError* attrImageSetRange(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsGradientAnimated(CAttrValue& value);
  [[nodiscard]] virtual CError* onDynamicPaletteUpdated();
  // Once per frame while the gradients are animated: the colour table's
  // gradient phase rises from 0 to 1 and back about once a second; once the
  // animation is off, the phase returns to 0 and the frames are left.
  [[nodiscard]] virtual CError* onGradientTimer();
  // The frame's step: the gradient phase, then the state morphs.
  [[nodiscard]] CError* onTimer() override;
  [[nodiscard]] virtual CError* onRequestViewAreaUpdates();

  //==== window and popup events (UI/Views/CViewWindowEvents.cpp)
  // Registers "close-window", "drop-files", "minimize-window", "popup-closed",
  // "popup-created", "popup-result", "popup-toggle" and "pre-close-window".
  static void registerWindowEvents(CObjectClassInfo* info);
  [[nodiscard]] virtual CError* onCloseWindow() { return closeWindow(); }
  [[nodiscard]] virtual CError* onMinimizeWindow() { return minimizeWindow(); }
  [[nodiscard]] virtual CError* onPreCloseWindow(CAttrMap* data) { return preCloseWindow(data); }
  [[nodiscard]] virtual CError* onDropFiles(CAttrMap*) { return nullptr; }
  [[nodiscard]] virtual CError* onPopupToggle(CAttrMap* data) { return popupToggle(data); }
  [[nodiscard]] virtual CError* onPopupCreated(CAttrMap* data) { return popupCreated(data); }
  [[nodiscard]] virtual CError* onPopupResult(CAttrMap* data) { return popupResult(data); }
  [[nodiscard]] virtual CError* onPopupClosed() { return popupClosed(); }

  //==== CViewWindowLink
  CObject* getViewObject() override { return this; }
  CWindowRenderer* getWindow() override;
  CWindowSharedData* getViewSharedData() override { return windowSharedData_; }
  void getViewArea(f64 area[4]) override;
  void getViewClipArea(f64 area[4]) override;
  f64 getUIScale() override;
  f64 getPixelDensity() override;
  CViewPopupState& getPopupState() override { return popupState_; }
  // This tree's root view (popups of popups are registered with it).
  CViewWindowLink* getTopWindowView() override { return rootView_ != nullptr ? rootView_ : this; }
  [[nodiscard]] CError* runBoundCommands(const CString& event, CAttrMap* data) override {
    return runCommand(event, data);
  }

  //==== slots (window pixels)
  // A new zero slot clipped by slot 0; its index.
  i32 addSlot() { return slots_.addSlot(); }
  i32 getSlotCount() const noexcept { return slots_.count(); }
  CViewSlot* getSlot(i32 index) const noexcept { return slots_.slot(index); }
  // A control's slot (index 2 or more; others are ignored) at rect, pixels
  // relative to the top-left corner of the view's area.
  void setSlotArea(i32 index, const f64 rect[4]);
  void clearSlotArea(i32 index) { slots_.clearSlotArea(index); }
  // The opaque part of slot 1 in job coordinates; false when it has none.
  bool getOpaqueRegion(i32 slot, const CWindowRendererThread& job, CPixelRect& out) const noexcept {
    return slots_.getOpaqueRegion(slot, job, out);
  }
  // The window's sector map, held by the root view; null before init.
  CViewSectorMap* getSectorMap() const noexcept;

  //==== drawing
  // On the user-interface thread, once per frame before any render job
  // runs: registers the colour states the view shows (both of a cross-fade)
  // and resolves its colours, and stores isEffectivelyDisabled and needsDraw.
  // A second call for the same frame number does nothing.
  void prepareRender(u64 frame);
  // Draws the view into the job through its opacity and cross-fade passes,
  // each pass with its colour state index and image-set range in the job.
  // Render jobs only: reads the view, writes the job.
  void render(CWindowRendererThread& job);
  // The view's content in the job's target within the job's clip. Nothing here.
  virtual void draw(CWindowRendererThread& job) { (void)job; }
  // Colours of the pass being drawn (the job's colour state index).
  const CColor* getColor(const CWindowRendererThread& job, i32 index) const noexcept;
  const CColor* getSlotColor(const CWindowRendererThread& job, i32 slot) const noexcept;
  // Fills slot (for slot 1 the job's whole clip) at the view's draw opacity;
  // a disabled view fills with the table's disabled colour.
  void fillSlot(CWindowRendererThread& job, i32 slot, const CColor& colour, u32 shade);
  // The inverted hover highlight of a slot.
  void drawSlotHighlight(CWindowRendererThread& job, i32 slot);
  // list at (x, y), window pixels, clipped to slot (1: the job's clip).
  void drawImageList(CWindowRendererThread& job, const CPreparedImageList& list, i32 x, i32 y, i32 slot,
                     bool tileX, bool tileY);
  void drawStraightLine(CWindowRendererThread& job, i32 fromX, i32 fromY, i32 toX, i32 toY, const CColor& colour,
                        i32 shade, f64 strength) {
    kel::drawStraightLine(job, fromX, fromY, toX, toY, colour, shade, strength);
  }
  //==== images of the view's image set
  // index counts from the start of the shown image-set range with useRange
  // (the current state's range, else the "image-set-range" attribute).
  // Sizes in window pixels at the UI scale when scaled; 0 x 0 without an image.
  void getImageSize(i32 index, bool useRange, f64& width, f64& height, bool scaled);
  // The position of an image aligned in slot: align 1 at the far end, 0
  // centred, else at the start. Nothing without an image.
  void getAlignedImageCoords(i32 index, bool useRange, i32 alignH, i32 alignV, i32 slot, i32& x, i32& y);
  // The colour of the first layer's colour index and the layer's fill
  // shade; null and 0 without an image.
  void getImageLayerColor(i32 index, bool useRange, CColor*& colour, i32& value);
  // Prepared renderings for this frame, from the window's pool (taken in the
  // preparing step, or by a control's draw): one layer tinted by colour (the
  // layer's own slot colour when null; the table's disabled colours while the
  // view is effectively disabled) at opacity times the view's draw opacity,
  // drawn at the UI scale.
  void getRenderedImage(CPreparedImage*& outImage, CImageLayer* layer, const CColor* colour,
                        bool useTextDisabledColour, i32 shade, f64 opacity);
  // Every layer of an image of the view's image set into list: the first in
  // colour when given, the others in their slot colours; the list's size is
  // the first layer's at the UI scale. An unknown image empties the list.
  void requestImageLayers(CPreparedImageList& list, i32 index, bool useRange, i32 shade, const CColor* colour,
                          f64 opacity);
  // The same records as requestImageLayers into kept.list, for a control
  // that asks for the same image every frame: the image and its renderings
  // are looked up again only when kept's set, range, number or scale differ
  // from the view's; colours, the disabled state and opacities are applied
  // anew each time. A layer whose rendering is still to be made takes a
  // record of the pool, as requestImageLayers does.
  // range, when given, is currentImageSetRange() as read by the caller.
  void requestKeptImageLayers(CKeptImageList& kept, i32 index, bool useRange, i32 shade, const CColor* colour,
                              f64 opacity, const CString* range = nullptr);
  // The range images are counted from: the current state item's, else the
  // "image-set-range" attribute.
  const CString& currentImageSetRange() const;

  // Chooses the record's routine; an area fill of a column curve spans the view's area.
  void prepareFill(CFillRecord& record, bool isThin, bool isColumnCurve, bool isAreaFill, bool isAlphaGradient,
                   f64 gradTop, f64 gradMid, f64 gradSplit);
  void runFill(CWindowRendererThread& job, const CFillRecord& record) { kel::runFill(job, record); }

  // A scrollable view hands the wheel's data to its vertical scroller bar
  // (the child view ".scroller-v.bar"); otherwise nothing.
  [[nodiscard]] CError* forwardMouseWheel(CAttrMap* data);

  // object null: this view. extraLines (may be null) are written first.
  [[nodiscard]] virtual CError* dumpXml(CObject* object, i32 level, const CStringList* extraLines);

  //==== reading
  // The object named by the root view's "window" attribute; null when none.
  CObject* getWindowObject();
  CView* getParentView() const noexcept { return parentView_; }
  CView* getRootView() const noexcept { return rootView_; }
  CViewColorTable* getColorTable() const noexcept { return colorTable_; }
  bool isColorTableShared() const noexcept { return isColorTableShared_; }
  CWindowSharedData* getWindowSharedData() const noexcept { return windowSharedData_; }
  CImageSet* getImageSet() const noexcept { return imageSet_; }
  bool isDebugArea() const noexcept { return debugArea_; }
  bool isAutoRatioX() const noexcept { return isAutoRatioX_; }
  bool isAutoRatioY() const noexcept { return isAutoRatioY_; }
  bool isGradientAnimated() const noexcept { return isGradientAnimated_; }
  bool isWindowDraggable() const noexcept { return isWindowDraggable_; }
  bool isViewAreaUpdateRequested() const noexcept { return isViewAreaUpdateRequested_; }
  const f64* getLastArea() const noexcept { return lastArea_; }
  const f64* getLastClipArea() const noexcept { return lastClipArea_; }
  // Written by the window renderer before each drawing pass.
  bool isEffectivelyDisabled = false;
  bool needsDraw = false;

private:
  [[nodiscard]] CError* initColorTable();
  bool wantsFrames() const override { return CViewBaseCtlEvents::wantsFrames() || isGradientListening_; }
  const CImage* findImage(i32 index, bool useRange);
  // The colour a layer is asked for in an image list: colour for the first
  // layer when given, else the layer's slot colour.
  const CColor* requestedLayerColour(i32 i, const CImageLayer* layer, const CColor* colour);
  // The colour a rendering is tinted with: colour, or the layer's slot colour
  // when null; the table's disabled colour while the view is effectively
  // disabled.
  const CColor* drawnLayerColour(const CImageLayer* layer, const CColor* colour, bool useTextDisabledColour);
  // A scrollable view's ratio on one axis from its compact and shown length.
  [[nodiscard]] CError* followContent(f64 compact, f64 shown, const char* offsetName, const char* ratioName);
  [[nodiscard]] CError* dumpObject(CObject* object, i32 level, const CStringList* extraLines);
  void releaseColorTable() noexcept;

  bool debugArea_ = false;
  CWindowSharedData* windowSharedData_ = nullptr;
  CViewColorTable* colorTable_ = nullptr;
  f64 gradientStartTime_ = 0.0;
  CImageSet* imageSet_ = nullptr;
  bool isAutoRatioX_ = false;
  bool isAutoRatioY_ = false;
  bool isColorTableShared_ = false;
  bool isGradientAnimated_ = false;
  bool isGradientListening_ = false; // until the phase is back at 0
  bool isViewAreaUpdateRequested_ = false;
  bool isWindowDraggable_ = false;
  f64 lastClipArea_[4] = {};
  f64 lastArea_[4] = {};
  CView* parentView_ = nullptr;
  CView* rootView_ = nullptr;
  CViewPopupState popupState_;
  CViewSlotList slots_;
  std::unique_ptr<CViewSectorMap> sectorMap_; // root views only
  // The colour state indexes of the source and target pass, set by prepareRender.
  i32 renderStates_[2] = {0, 0};
  u64 preparedFrame_ = 0;
};

// How the sector map and its painter see a view.
template <>
struct CSectorViewAccess<CView> {
  static i32 zIndex(const CView* v) { return v->getZIndex(); }
  static bool isDynamic(const CView* v) { return v->isDynamic(); }
  static bool isVisible(const CView* v) { return v->getArea() != nullptr && v->getArea()->isEffectivelyVisible(); }
  static bool isDecorative(const CView* v) { return v->isDecorative(); }
  static bool isClickThrough(const CView* v) { return v->isClickThrough(); }
  static bool hasHint(const CView* v) { return !v->getAttrString("hint").isEmpty(); }
  static f64 effectiveOpacity(const CView* v) { return v->getEffectiveOpacity(); }
  static CSectorRect clipArea(const CView* v) {
    const f64* c = v->getLastClipArea();
    return {c[0], c[1], c[2], c[3]};
  }
  static CView* parentView(const CView* v) { return v->getParentView(); }
  template <class F>
  static void forEachChildView(CView* v, F&& f) {
    for (CObject* child : v->getChildren())
      if (auto* view = dynamic_cast<CView*>(child))
        f(view);
  }
  static void prepare(CView* v, u64 frame) { v->prepareRender(frame); }
  static void prepareImages(CView* v, i32 helpers);
  static void render(CView* v, CWindowRendererThread& job) {
    if (v->needsDraw)
      v->render(job);
  }
};

extern template class CSectorMapOf<CView>;

} // namespace kel
