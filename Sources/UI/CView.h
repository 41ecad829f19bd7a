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
#include "UI/CViewBaseCtlEvents.h"
#include "UI/CViewWindowLink.h"

namespace kel {

class CDynamicPalette;
class CImageSet;
class CViewColorTable;
class CWindowSharedData;

class CView : public CViewBaseCtlEvents, public CViewWindowLink {
public:
  CView() = default;
  ~CView() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initAttrs() override;
  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;

  //==== hooks of the bases
  [[nodiscard]] CError* onViewHidden(CViewBasePlacement* view) override;
  // Runs the window's layout, so the hover follows the new areas.
  [[nodiscard]] CError* refreshHover() override;
  [[nodiscard]] f64 getFrameTime() override;
  // Remembers the areas the layout reported.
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
  [[nodiscard]] virtual CError* onRequestViewAreaUpdates();

  //==== window and popup events (UI/CViewWindowEvents.cpp)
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
  [[nodiscard]] virtual CError* onPopupClosed() { return nullptr; }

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
  bool isViewAreaUpdateRequested_ = false;
  bool isWindowDraggable_ = false;
  f64 lastClipArea_[4] = {};
  f64 lastArea_[4] = {};
  CView* parentView_ = nullptr;
  CView* rootView_ = nullptr;
  CViewPopupState popupState_;
};

} // namespace kel
