#pragma once
// CControlSurfaceBase: the spine of the equaliser control surface, a view
// that shows and edits the points (bands) of one or more layers. It never
// owns parameter values: point i of a layer is element i of each ui-param the
// layer binds (CControlSurfaceLayer fills the layer records), every edit goes
// through those ui-params, and their changes come back through
// onLayerParamChange to rebuild the point records.
//
// This class holds the members the rest of the surface shares, reads the
// surface's settings in init, keeps one selection set per parameter group,
// maps plot positions to ui-param values through the layers' range objects,
// answers the graph and the parameter controller (CControlSurfaceExtern), and
// keeps the point records in step with the ui-params.
//
// Call sequence: created by the creator row; init (settings, selection set,
// references); the layer children register their layer records (addLayer)
// and build their points; initChilds announces "control-surface-ready".
// From then on ui-param changes arrive through onLayerParamChange.
//
// Ownership: layer records (with their point records) and selection records
// are owned here; ui-params, range objects and the graph are tree objects.
// Threads: user-interface thread only.

#include "Core/CString.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Binding/CUIParamUndoGroup.h"
#include "UI/Surface/CControlSurfaceExtern.h"
#include "UI/Surface/CControlSurfaceGesture.h"
#include "UI/Surface/CControlSurfaceLayout.h"
#include "UI/Surface/CControlSurfaceModes.h"
#include "UI/Surface/CControlSurfacePointer.h"
#include "UI/Surface/CControlSurfacePoints.h"
#include "UI/Surface/CControlSurfaceSelection.h"
#include "UI/Surface/CControlSurfaceSettings.h"
#include "UI/Surface/CControlSurfaceStructs.h"
#include "UI/Surface/CControlSurfaceUpdates.h"
#include "UI/Views/CView.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kel {

class CAudioInterfaceClient;
class CColorSwatch;
class CGraph;
class CGlobalSettings;
class CRuler;
class CSpectrum;
class CSpectrumCurve;
class CSpectrumContainer;

class CControlSurfaceBase : public CView, public CControlSurfaceExtern, public CControlSurfaceStructs {
public:
  using CAddBandAutoType = CControlSurfaceSettings::CAddBandAutoType;
  // The temporary point of a sweep.
  struct CTempPoint {
    CControlSurfaceBase* surface = nullptr;
    f64 bandwidth = 0.5;
    i32 filterMode = -1;
    i32 layerIndex = -1; // none until "temp-point-layer-name" names a layer
    CTarget<CObject*> audioGroups;
  };
  // A musical note name and the deviation from it in cents.
  struct CNoteName {
    CString name;
    i32 cents = 0;
  };
  // An on-screen point item (built by the marker pass): its point, its centre
  // and its hit rectangle, in view pixels.
  struct CDrawnPoint {
    CPointRef ref;
    CString colourName; // palette name of the band's colour, empty when the swatch has none
    f64 x = 0.0; // centre in plot coordinates (view units from the total-area origin)
    f64 y = 0.0;
    f64 hitRect[4] = {0.0, 0.0, 0.0, 0.0};
    i32 pixelX = 0; // centre in view pixels
    i32 pixelY = 0;
    i32 imageIndex = 0;
    bool drawBandLine = false;
    bool isEndPoint = false;
    bool isNotColourised = false;
    bool isInRange = false;
  };
  // A segment joining two neighbouring points of a layer.
  struct CSegment {
    i32 colorSlot = 2; // 2 for an editable layer, 3 otherwise
    CPointRef first;
    CPointRef second;
    f64 points[4] = {0.0, 0.0, 0.0, 0.0}; // x0, y0, x1, y1 in plot coordinates
  };
  // A slider's values and states as last drawn.
  struct CPointSnapshot {
    CPointRef ref;
    f64 valueX = 0.0;
    f64 valueY = 0.0;
    bool isHeld = false;
    bool isSelected = false;
  };

  CControlSurfaceBase() = default;
  ~CControlSurfaceBase() override;

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  //==== CControlSurfaceExtern
  bool isUIParamElementSelected(CUIParam* uiParam, i32 element) override;
  bool isColorizedBandsEnabled() override;
  f64 getPointPosX(i32 point) override;
  bool getSelectedBands(i32 extraPoint, std::vector<i32>& bands, std::vector<i32>& previousBands) override;
  [[nodiscard]] CError* updateFromGraph() override;

  //==== overridden further up the chain
  virtual void updateScrollOffsets() {}
  [[nodiscard]] virtual CError* updatePointMarkers() { return nullptr; }
  // The main drag of the pointer gestures is under way.
  virtual bool isMainDragActive() const { return false; }

  //==== handlers of the surface's own events
  // "update-exported-readouts": the posted request has arrived.
  [[nodiscard]] virtual CError* onUpdateExportedReadouts();

  //==== selection sets
  void selectSelectionSet();
  void postExportedReadoutsUpdate();

  //==== layer and point records
  i32 addLayer(const CString& name);
  i32 getLayerCount() const noexcept { return points_.layerCount(); }
  CLayerData* getLayer(i32 layer) const noexcept { return points_.layer(layer); }
  // The current selection set, null before init has made one.
  CControlSurfaceSelection* selection() const noexcept { return points_.selection(); }
  CPointData* getPointRecord(CLayerData& layer, i32 i);
  CPointData* getPointRecordAt(const CPointRef& ref);
  i32 getPointFilterMode(const CPointRef& ref);
  bool isValidPoint(const CPointRef& ref) const noexcept;
  f64 positionToNormalized(bool isY, i32 layer, f64 pos);
  f64 normalizedToPosition(bool isY, i32 layer, f64 value);
  f64 clampUnlessCurveValid(f64 v) const noexcept;
  void markLayerInactive(i32 layer);
  void updateLayerActivity(i32 layer);
  void updatePointSnapshots();
  static CNoteName frequencyToNoteName(f64 frequency);
  static void colorToRgb255(f64 r, f64 g, f64 b, i32 out[3]);

  //==== from ui-params to point records
  [[nodiscard]] CError* onLayerParamChange(i32 layer, CUIParam* uiParam, i32 first, i32 count);
  void updatePointFromParams(const CPointRef& target, CUIParam* uiParam, bool& xChanged);
  // Simple-xy mode with no points in the ui-param's group: the points of the
  // parameter's first group that has any, unmapped.
  void readPointsFromParamData(i32 layer);
  [[nodiscard]] CError* setPointCount(i32 layer, i32 n);
  void refreshLayerFromParams(i32 layer);
  void replaceLayerPoints(i32 layer, const std::vector<CPointData>& list);
  void rebuildDrawOrder(i32 layer);
  i32 findLayerByName(const CString& name) const;
  void setLayerColorSwatch(i32 layer, CColorSwatch* swatch);
  void setLayerFreeformDistance(i32 layer, f64 value);
  void setLayerFreeformPointCount(i32 layer, i32 value);
  void setLayerDragSegments(i32 layer, bool value);
  void setLayerEditable(i32 layer, bool value);
  void setLayerSorted(i32 layer, bool value);
  void setLayerVertical(i32 layer, bool value);
  void setLayerVisible(i32 layer, bool value);

  //==== counting, adding and removing points
  // The layer's number of points and the most it may hold (group -1: each
  // ui-param's current group).
  [[nodiscard]] CError* getPointCount(i32 layer, i32& count, i32& maximum, i32 group);
  // Adds a point at a pixel position as one undo step ("Control point add");
  // a temporary point writes no undo step. Nothing is added when the layer
  // is full. lastAddedPoint names the new point, or noPoint.
  [[nodiscard]] CError* addPoint(i32 layer, f64 x, f64 y, bool isTempPoint, i32 group);
  // Removes a point in one group or in each listed group: the last point
  // takes its place ("Control point remove" when committing).
  [[nodiscard]] CError* removePoint(const CPointRef& target, bool isTempPoint, i32 group, bool commitUndo,
                                    const std::vector<i32>* groups = nullptr);
  f64 getAutoFilterMode(i32 layer, f64 x);
  f64 getSnappedBandwidth(i32 layer, f64 x, f64 fallback);
  i32 getLayerGroup(i32 layer) const;

  //==== freehand drawing
  // Switches a simple-xy layer between control points and a dense freehand
  // curve, as one undo step ("Freeform drawing mode toggle"): entering
  // resamples the points into freeformDrawingPointCount evenly spaced ones,
  // leaving thins them back to those that carry the curve's shape.
  [[nodiscard]] CError* setFreeformDrawing(i32 layer, bool enabled);

  //==== pending point changes
  // A queued move of a point (normalised ui-param deltas).
  using CPendingMove = CControlSurfacePoints::CPendingMove;
  void markLayerDirty(i32 layer);
  void markPointDirty(i32 layer, i32 point);
  // Writes the queued moves and the dirty points' values into the ui-params,
  // one setValues call per run of consecutive elements; the touched
  // ui-params join the undo group, which the gesture's owner commits.
  [[nodiscard]] CError* commitPendingChanges();
  // Simple-xy mode: rewrites the xy ui-param in x order (with newPoint, one
  // point more), moving the references to the points along.
  [[nodiscard]] CError* sortSimplePoints(i32 layer, i32 group, const CUIParamValue* newPoint);
  // Simple-xy end points are not removed: their y goes back to its default.
  [[nodiscard]] CError* resetEndPointY(const CPointRef& target);

  //==== holding ui-param notifications during a gesture
  // The ui-params of the editable layers postpone their notifications.
  void holdParamUpdates();
  // Starts the one-shot "unhold-timer" child (tag "interval-timer-tag",
  // interval "unhold-time"), flushing a timer still running first.
  [[nodiscard]] CError* startUnholdTimer();
  // Releases the timer and delivers the held notifications.
  [[nodiscard]] CError* flushHeldUpdates();
  [[nodiscard]] virtual CError* onUnholdTimer();
  void releaseSpentUnholdTimer();
  // The running "unhold-timer" child, null when none runs.
  CObject* getUnholdTimer();
  // A flushed timer child is waiting for its own tick to return.
  bool hasSpentUnholdTimer() const noexcept { return spentUnholdTimer_ != nullptr; }
  // Handler of "release-spent-unhold-timer", which a flush posts through the
  // tree's event bridge so that the spent timer goes once its tick returned.
  [[nodiscard]] CError* onReleaseSpentUnholdTimer();

  //==== published state
  // "current-graph-point": the hovered band, else the current one; -1 when
  // that band is off (filter type 0) unless forced, or there is none.
  [[nodiscard]] CError* updateCurrentGraphPoint(bool force);
  // "curpos-db-delta": over the spectrum container's displays, the level of
  // the compared spectrum (the imported one, else the extra one) minus the
  // main one at the mouse column, with "curpos-db-delta-opacity" 1 while
  // valid. The At form takes the mouse x in view pixels.
  [[nodiscard]] CError* updateCursorDbDelta();
  [[nodiscard]] CError* updateCursorDbDeltaAt(f64 mouseX);
  // The mouse x in view pixels for that difference: false when it is not
  // shown (mouse outside, right button held). The last motion event's place
  // is used (kept against the window, so a view that moved since still
  // gets its own x); the display is asked only before the first one.
  bool cursorDbDeltaMouseX(f64& x);
  // A display's level in dB at a pixel column; -300 beyond its curve.
  static f64 displayLevelAt(const CSpectrumCurve* curve, i32 column);
  // Tenths as text with one decimal: 33 -> "3.3", -5 -> "-0.5".
  static CString formatTenths(i64 tenths);

  //==== hit tests, hover, focus position, number labels, point reset
  bool isPickable(i32 layer) const;
  // The point of the first slider whose track holds (x, y); noPoint outside slider mode.
  virtual CPointRef findSliderAt(f64 x, f64 y) const {
    (void)x;
    (void)y;
    return CPointRef{};
  }
  // Where a click would add a band: the graph's curve point nearest the
  // mouse (normalised), or (0, 0) when none is near or a point is there.
  void updateAddPointHint();
  // The same with the mouse at (mouseX, mouseY) view pixels, once the
  // conditions on the settings, the drag and the mouse buttons hold.
  void updateAddPointHintAt(CGraph& g, f64 mouseX, f64 mouseY);
  // Hover at (x, y) view pixels: the point under the mouse, else the
  // segment, and the slider track under it.
  [[nodiscard]] CError* updateHover(f64 x, f64 y);
  i32 findSegmentAt(bool pickableOnly, f64 x, f64 y) const;
  f64 getSegmentFraction(const CSegment& segment, f64 x, f64 y, f64& nearestX, f64& nearestY) const;
  bool getFocusPosition(f64& x, f64& y);
  CString getPointNumberLabel(const CPointRef& ref);
  bool isInsideAreaRect(f64 x, f64 y) const;
  // Resets a point's values (point -1: the whole layer, its count and
  // freehand mode too) to their defaults; undoRecord -1: each ui-param makes
  // its own undo record.
  void resetPointParams(i32 layer, i32 point, i32 undoRecord);
  void resetPoint(const CPointRef& ref);
  void resetPointAt(bool alsoLinked, f64 x, f64 y);

  //==== glued mode and the add-point hint
  // Glued mode: each point of the current layer takes its height from the
  // graph's summary curve and its marker's slope factor from its band's own
  // curve; then the markers are rebuilt on the curve.
  [[nodiscard]] CError* updatePointCurveData();
  i32 findNearestPoint(bool onlyUsableLayers, bool xOnly, bool noRectTest, f64 x, f64 y, f64 maxDistance);
  static bool isPositionChanged(f64 ax, f64 ay, f64 bx, f64 by) noexcept;

  // Queues a layout update of the view's area (nothing before it has one).
  void queueLayoutUpdate();
  // Marks the point items for rebuilding and redraws the view.
  void refreshPoints();

  // What the document declares about the surface's behaviour, fixed once init has run.
  const CControlSurfaceSettings& settings() const noexcept { return settings_; }
  // The pointer gesture under way, an idle one between gestures (isMouseDown is the drawing's).
  const CControlSurfaceGesture& gesture() const noexcept { return gesture_ ? *gesture_ : idleGesture_; }
  bool hasGesture() const noexcept { return gesture_.has_value(); }
  // The point or segment the last point drag grabbed, kept after its release.
  const CControlSurfaceGrab& grab() const noexcept { return grab_; }
  // The bandwidth and dyn drags, which start and end on moves.
  const CControlSurfaceValueDrags& valueDrags() const noexcept { return valueDrags_; }
  // The display modes the surface's attributes switch.
  const CControlSurfaceModes& modes() const noexcept { return modes_; }
  // The current, held and pending points and the point changes waiting to be written.
  const CControlSurfacePoints& points() const noexcept { return points_; }

  // Where the surface lays out what it draws.
  const CControlSurfaceLayout& layout() const noexcept { return layout_; }
  // The pointer between events: inside or not, buttons held, what it hovers.
  const CControlSurfacePointer& pointer() const noexcept { return pointer_; }
  // Which derived data are stale or already requested.
  const CControlSurfaceUpdates& updates() const noexcept { return updates_; }

  //==== tree objects the surface refers to (null when not found)
  CGlobalSettings* getGlobalSettings();
  CObject* getGraph();
  CAudioInterfaceClient* getInterfaceClient();
  CColorSwatch* getColorSwatch();
  CView* getScrollerBaseViewX();
  CView* getScrollerBaseViewY();
  CView* getScrollerBaseViewYAlt();
  CSpectrumContainer* getSpectrumContainer();
  CView* getZoomInLabel();
  // The rulers that follow the plot's axes.
  const std::vector<std::unique_ptr<CTarget<CRuler*>>>& getRulers() const noexcept { return rulers_; }

  //==== the current layer and the sweep's temporary point
  i32 getCurrentLayer() const noexcept { return currentLayer_; }
  // A sweep makes the temporary point's layer current while it runs.
  void setCurrentLayer(i32 layer) noexcept { currentLayer_ = layer; }
  const CTempPoint& getTempPoint() const noexcept { return tempPoint_; }
  // The value list naming the audio groups a sweep's temporary point goes to.
  CObject* getTempPointAudioGroups();
  // A sweep takes the bandwidth of the band it starts on.
  void setTempPointBandwidth(f64 bandwidth) noexcept { tempPoint_.bandwidth = bandwidth; }

  //==== what the last marker pass built
  const std::vector<CDrawnPoint>& getDrawnPoints() const noexcept { return drawnPoints_; }
  const std::vector<CSegment>& getSegments() const noexcept { return segments_; }
  const std::vector<CPointSnapshot>& getPointSnapshots() const noexcept { return pointSnapshots_; }

  // The point reference that names no point.
  static constexpr CPointRef noPoint{};

protected:
  // For the gesture handlers: the pointer events and the auto-scroll, only
  // while a gesture is under way.
  // An edit with no gesture under way (none is known to come) keeps what it
  // writes until the next release, as the fields did when they were
  // permanent, instead of writing where no gesture is.
  CControlSurfaceGesture& editGesture() noexcept {
    if (!gesture_.has_value())
      gesture_.emplace();
    return *gesture_;
  }
  // For the pointer events: a press begins the gesture, or joins the one
  // under way; endGesture drops it.
  CControlSurfaceGesture& beginGesture() {
    if (!gesture_)
      gesture_.emplace();
    return *gesture_;
  }
  void endGesture() noexcept { gesture_.reset(); }
  CControlSurfaceGrab& editGrab() noexcept { return grab_; }
  CControlSurfaceValueDrags& editValueDrags() noexcept { return valueDrags_; }
  // For the attribute handlers.
  CControlSurfaceModes& editModes() noexcept { return modes_; }
  // For the surface's parts that hold points or queue their changes.
  CControlSurfacePoints& editPoints() noexcept { return points_; }
  // For the layout pass and the gesture handlers.
  CControlSurfaceLayout& editLayout() noexcept { return layout_; }
  // For the pointer handlers.
  CControlSurfacePointer& editPointer() noexcept { return pointer_; }
  // For the parts that make derived data stale or rebuild it.
  CControlSurfaceUpdates& editUpdates() noexcept { return updates_; }
  // The undo group a gesture's ui-param writes join; its owner commits it.
  CUIParamUndoGroup& undoGroup() noexcept { return undoGroup_; }
  // For the marker pass, which rebuilds the ruler list, the point items and segments.
  std::vector<std::unique_ptr<CTarget<CRuler*>>>& editRulers() noexcept { return rulers_; }
  void clearMarkerItems() noexcept {
    drawnPoints_.clear();
    segments_.clear();
  }
  void addDrawnPoint(const CDrawnPoint& item) { drawnPoints_.push_back(item); }
  void addSegment(const CSegment& segment) { segments_.push_back(segment); }

  // The ui-param carrying an axis of a layer: xy (component 0 for x, 1 for y)
  // or the axis's own; null when none.
  CUIParam* axisParam(const CLayerData& layer, bool isY, i32& component) const;
  // The plain frequency (or x value) at a normalised plot x; -1 without an x ui-param.
  f64 plainXAt(i32 layer, f64 x);
  using CBatch = std::map<CUIParam*, std::map<i32, CUIParamValue>>;
  void collectPointChange(i32 layer, i32 point, CBatch& batch);
  [[nodiscard]] CError* addSimplePoint(i32 layer, f64 x, f64 y, i32 group);
  [[nodiscard]] CError* removeSimplePoint(const CPointRef& target, bool isTempPoint, i32 group, bool commitUndo,
                                          const std::vector<i32>* groups);
  // Drops hover and held points and the selection before points come or go.
  void clearHoverAndSelection();
  bool isAxisMappingOff(const CLayerData& layer, bool isY, CMinMax*& range, CUIParam*& param, i32& component);

private:
  // The steps of init, in the order it runs them.
  void bindTreeReferences();
  void readSettings();
  // The "curpos-" attributes start from the same values whatever the document declared.
  [[nodiscard]] CError* publishInitialReadouts();
  // The area rectangle's and the crosshair's slots and the colour slots' names.
  void addDrawingSlots();
  void readAddBandAutoTypes();
  // The zoom's scroller base views, the spectrum container and the CSV file dialog's answers.
  void bindViewReferences();

  // Tests that set up a behaviour the document would declare reach the settings through it.
  friend class CControlSurfaceTestAccess;
  // The selection sets move the current point with the selection.
  friend class CControlSurfaceSelection;

  // Written by init only.
  CControlSurfaceSettings settings_;
  std::optional<CControlSurfaceGesture> gesture_;
  // What gesture() shows between gestures.
  static inline const CControlSurfaceGesture idleGesture_{};
  CControlSurfaceGrab grab_;
  CControlSurfaceValueDrags valueDrags_;
  CControlSurfaceModes modes_;
  CControlSurfacePoints points_;
  CControlSurfaceLayout layout_;
  CControlSurfacePointer pointer_;
  CControlSurfaceUpdates updates_;
  CUIParamUndoGroup undoGroup_;
  // References to tree objects, bound by init.
  CTarget<CGlobalSettings*> globalSettings_;
  CTarget<CObject*> graph_;
  CTarget<CAudioInterfaceClient*> interfaceClient_;
  CTarget<CColorSwatch*> colorSwatch_;
  // Held for its "dynamic-palette-updated" listening.
  CTarget<CObject*> palette_;
  std::vector<std::unique_ptr<CTarget<CRuler*>>> rulers_;
  CTarget<CView*> scrollerBaseViewX_;
  CTarget<CView*> scrollerBaseViewY_;
  CTarget<CView*> scrollerBaseViewYAlt_;
  CTarget<CSpectrumContainer*> spectrumContainer_;
  CTarget<CView*> zoomInLabel_;
  // The layer the current point, the readouts and the CSV files work on.
  i32 currentLayer_ = 0;
  CTempPoint tempPoint_;
  // Built by the marker pass (CControlSurfaceVisual::updatePointMarkers).
  std::vector<CDrawnPoint> drawnPoints_;
  std::vector<CSegment> segments_;
  // Built by updatePointSnapshots.
  std::vector<CPointSnapshot> pointSnapshots_;
  CTarget<CObject*> unholdTimer_;
  // Set only between a flush and the end of the timer's own tick (or the
  // next start when no event bridge delivers the release).
  CObject* spentUnholdTimer_ = nullptr;
};

} // namespace kel
