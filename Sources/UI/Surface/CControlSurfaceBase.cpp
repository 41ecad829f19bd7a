/*
 * Keeps the point records of the surface's layers in step with the ui-params they are bound to,
 * and answers the hit tests and readouts built on them. Parameter changes come in through
 * onLayerParamChange, which converts normalized values to plot positions and stores them in the
 * records. Edits go back as pending moves or dirty marks, which commitPendingChanges converts and
 * writes in one batch. Adding and removing points write the ui-params first and then read the
 * layer again with refreshLayerFromParams. Hit tests work on the lists of drawn points and
 * segments, and layout work is queued instead of done on the spot.
 */
#include "UI/Surface/CControlSurfaceBase.h"

#include "Audio/Processes/CCatmullRomResampler.h"
#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CRuler.h"
#include "UI/Meters/CSpectrum.h"
#include "UI/Meters/CSpectrumContainer.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Surface/CGraph.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CGlobalSettings.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kel {

namespace {

// The distance from 1.0 to the next larger double. The tests below scale it by their operands,
// which makes them relative to the size of the values.
constexpr f64 kDoubleEpsilon = 2.2204460492503131e-16;

// False for a power of 1 within rounding: 1.0 compares 0 with 4.4e-16, while 2.0 compares 1 with
// 6.7e-16 and is curved. With a power of 1 the axis conversions skip std::pow, so positions
// outside 0 to 1 pass through unbent.
bool isPowerCurved(f64 power) {
  return std::fabs(power - 1.0) > kDoubleEpsilon * (std::fabs(power) + 1.0);
}

// The span is compared with a fraction of itself, so a tiny span such as 1e-9 is not empty but
// equal ends are. The negated comparison also makes a NaN or infinite span empty. Callers return 0
// then instead of dividing by the span.
bool isEmptySpan(f64 a, f64 b) {
  const f64 span = std::fabs(b - a);
  return !(span > kDoubleEpsilon * span);
}

template <class T> bool contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

CControlSurfaceBase::~CControlSurfaceBase() {
  // Selection records point back here; drop them before the layers they name.
  points_.clear();
}

//==== tree objects the surface refers to

CObject* CControlSurfaceBase::getUnholdTimer() {
  // The getters of this group resolve their reference at the time of the call instead of keeping a
  // pointer. The result can be null, and the callers below test it before use.
  return unholdTimer_.resolve();
}

CGlobalSettings* CControlSurfaceBase::getGlobalSettings() {
  return globalSettings_.resolve();
}

CObject* CControlSurfaceBase::getTempPointAudioGroups() {
  return tempPoint_.audioGroups.resolve();
}

CObject* CControlSurfaceBase::getGraph() {
  return graph_.resolve();
}

CAudioInterfaceClient* CControlSurfaceBase::getInterfaceClient() {
  return interfaceClient_.resolve();
}

CColorSwatch* CControlSurfaceBase::getColorSwatch() {
  return colorSwatch_.resolve();
}

CView* CControlSurfaceBase::getScrollerBaseViewX() {
  return scrollerBaseViewX_.resolve();
}

CView* CControlSurfaceBase::getScrollerBaseViewY() {
  return scrollerBaseViewY_.resolve();
}

CView* CControlSurfaceBase::getScrollerBaseViewYAlt() {
  return scrollerBaseViewYAlt_.resolve();
}

CSpectrumContainer* CControlSurfaceBase::getSpectrumContainer() {
  return spectrumContainer_.resolve();
}

CView* CControlSurfaceBase::getZoomInLabel() {
  return zoomInLabel_.resolve();
}

//==== initialisation

CError* CControlSurfaceBase::init() {
  // Meant to run once per object: the rulers, the filter mode ranges and the drawing slots
  // gathered by the steps below are appended to what is there, so a second run would double them.
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  selectSelectionSet();
  bindTreeReferences();
  readSettings();
  editUpdates().needsPointUpdate = true;
  if (CError* error = publishInitialReadouts())
    return KEL_TRACE_CTX(error, getFullName());
  addDrawingSlots();
  readAddBandAutoTypes();
  bindViewReferences();
  return nullptr;
}

void CControlSurfaceBase::bindTreeReferences() {
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  globalSettings_.setRequired(true);
  graph_.bind(this, CString(), CString(), nullptr, CString("graph"));
  interfaceClient_.bind(this, CString(), CString(), nullptr, CString("interface-client"));
  colorSwatch_.bind(this, CString(), CString(), nullptr, CString("color-swatch"));
  colorSwatch_.setRequired(true);
  palette_.bind(this, CString("ui.palette"), CString(), nullptr, CString());
  palette_.listen(CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
  // The undo group gets its client here. If the reference does not resolve at this moment, this
  // method leaves the group without one.
  if (CAudioInterfaceClient* client = getInterfaceClient())
    undoGroup().attach(client);

  // The attribute may name several rulers, separated by spaces. Each gets a target on the heap, so
  // a target keeps its address while rulers_ grows.
  CStringList parts;
  getAttrString("ruler").split(parts, ' ', true, true);
  for (i32 i = 0; i < parts.count(); ++i) {
    auto ruler = std::make_unique<CTarget<CRuler*>>();
    ruler->bind(this, parts[i], CString(), nullptr, CString());
    rulers_.push_back(std::move(ruler));
  }
}

// Copies the declared attributes into plain fields, so that hit tests and parameter updates need
// no lookup by name. An attribute stored after this call has no effect on settings_ until it is
// copied again.
void CControlSurfaceBase::readSettings() {
  settings_.brushSizeHorizonSegment = getAttrDouble("brush-size-horizon-segment");
  settings_.brushSizeHoveredSegment = getAttrDouble("brush-size-hovered-segment");
  settings_.brushSizeSegment = getAttrDouble("brush-size-segment");
  settings_.freehandRightButtonDelta = getAttrDouble("freehand-right-button-delta");
  settings_.copyFreqToClipboard = getAttrBool("copy-freq-to-clipboard");
  settings_.isDblclickAddPoint = getAttrBool("is-dblclick-add-point");
  settings_.isDrawSegments = getAttrBool("is-draw-segments");
  settings_.isExportX = getAttrBool("is-export-x");
  settings_.isExportY = getAttrBool("is-export-y");
  settings_.isExportBw = getAttrBool("is-export-bw");
  settings_.isExportDyn = getAttrBool("is-export-dyn");
  settings_.isFreehandModeAllowed = getAttrBool("is-freehand-mode-allowed");
  settings_.isGainShown = getAttrBool("is-gain-shown");
  settings_.isReadoutPositionFixed = getAttrBool("is-readout-position-fixed");
  settings_.isScaleMultiplePoints = getAttrBool("is-scale-multiple-points");
  settings_.isSelectionAreaEnabled = getAttrBool("is-selection-area-enabled");
  settings_.isSimpleXyIgnoreMinmax = getAttrBool("is-simple-xy-ignore-minmax");
  settings_.isSimpleXyParamMode = getAttrBool("is-simple-xy-param-mode");
  settings_.isSnapAddBand = getAttrBool("is-snap-add-band");
  settings_.isSnapAddBandToCurrent = getAttrBool("is-snap-add-band-to-current");
  settings_.isSweepingEnabled = getAttrBool("is-sweeping-enabled");
  settings_.isZoomingEnabled = getAttrBool("is-zooming-enabled");
  settings_.maxDistToSegment = getAttrDouble("max-dist-to-segment");
  settings_.maxPointNumberShown = getAttrInt("max-point-number-shown");
  settings_.maxPointNumberShownGroups = getAttrInt("max-point-number-shown-groups");
  settings_.minDistToSegmentVertex = getAttrDouble("min-dist-to-segment-vertex");
  // Simple-xy mode allows freehand drawing whatever the attribute says. This has to follow the
  // reading of "is-freehand-mode-allowed", which would otherwise overwrite it.
  if (settings().isSimpleXyParamMode)
    settings_.isFreehandModeAllowed = true;
  settings_.isShowHairlines = getAttrBool("is-show-hairlines");
}

// The first attribute that fails ends the method, and init hands the error up; the readouts after
// it then keep their former values.
CError* CControlSurfaceBase::publishInitialReadouts() {
  // The published readouts start from these whatever the document declared.
  const std::pair<const char*, const char*> texts[] = {{"curpos-active-color", "Default"},
                                                       {"curpos-alignment", "bottom"}};
  for (const auto& [name, text] : texts)
    if (CError* error = setAttrText(CString(name), CString(text)))
      return error;
  if (CError* error = setAttrInt(CString("curpos-band-sel"), -1))
    return error;
  for (const char* name : {"curpos-hide-labels", "curpos-hide-spectrum", "curpos-hide-values", "curpos-hide-td-values"})
    if (CError* error = setAttrInt(CString(name), 1))
      return error;
  return nullptr;
}

void CControlSurfaceBase::addDrawingSlots() {
  // The plot starts with a tiny size instead of zero, because adding a point divides by the plot's
  // width and height and may be asked for before a layout has set them.
  editLayout().plotWidth = 0.001;
  editLayout().plotHeight = 0.001;
  editLayout().selectionAreaSlot = addSlot();
  editLayout().crosshairSlotH = addSlot();
  editLayout().crosshairSlotV = addSlot();
  modes_.isCrosshairShown = false;

  if (CViewColorTable* colors = getColorTable()) {
    const CString names[] = {CString("/CSSelectBG"),
                             CString("/CSSelectLine"),
                             CString("/CSSegment"),
                             getAttrString("segment-underlay-color"),
                             CString("/CrosshairLine"),
                             CString("/GraphCurrentLines"),
                             getAttrString("colorized-bands-color-modifier")};
    // The place in names is the slot number in the colour table. An entry inserted or moved shifts
    // the numbers behind it, and the bound of 7 has to match the length of the array.
    for (i32 i = 0; i < 7; ++i)
      colors->setSlotName(i, names[i]);
  }
}

void CControlSurfaceBase::readAddBandAutoTypes() {
  // The text is a flat list of triples: lowest frequency, highest frequency, filter mode. For
  // example "20,100,2,5000,20000,4" gives mode 2 from 20 to 100 Hz and mode 4 from 5000 to 20000
  // Hz. The entries keep their order, which getAutoFilterMode relies on when ranges overlap.
  const CString& autoTypes = getAttrString("add-band-auto-types");
  if (!autoTypes.isEmpty()) {
    CStringList numbers;
    autoTypes.split(numbers, ',', true, true);
    // An incomplete last group is ignored.
    for (i32 i = 0; i + 2 < numbers.count(); i += 3) {
      CAddBandAutoType entry;
      entry.lowHz = numbers[i].trim().parseInt(0);
      entry.highHz = numbers[i + 1].trim().parseInt(0);
      entry.filterMode = numbers[i + 2].trim().parseInt(0);
      settings_.addBandAutoTypes.push_back(entry);
    }
  }
}

void CControlSurfaceBase::bindViewReferences() {
  scrollerBaseViewX_.bind(this, CString(), CString(), nullptr, CString("scroller-base-view-x"));
  scrollerBaseViewY_.bind(this, CString(), CString(), nullptr, CString("scroller-base-view-y"));
  scrollerBaseViewYAlt_.bind(this, CString(), CString(), nullptr, CString("scroller-base-view-y-alt"));
  spectrumContainer_.bind(this, CString(), CString(), nullptr, CString("spectrum-container"));

  // The file dialog answers through these events of the surface itself.
  listenObject(getFullName(), CString("on-csv-load"), CString("perform-csv-load"));
  listenObject(getFullName(), CString("on-csv-save"), CString("perform-csv-save"));
}

CError* CControlSurfaceBase::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  tempPoint_.surface = this;
  tempPoint_.filterMode = getAttrInt("temp-point-filter-mode");
  // With a filter mode of -1 the temporary point has no mode of its own: the reference to its
  // audio groups is not bound here, and addPoint picks the mode from the frequency ranges as for
  // an ordinary point.
  if (tempPoint_.filterMode != -1) {
    tempPoint_.audioGroups.bind(this, CString(), CString(), nullptr, CString("temp-point-audio-groups"));
    tempPoint_.audioGroups.setRequired(true);
  }
  // A name that no layer carries leaves the index of the temporary layer as it was.
  if (const i32 found = findLayerByName(getAttrString("temp-point-layer-name")); found >= 0)
    tempPoint_.layerIndex = found;
  postExportedReadoutsUpdate();
  if (settings().isZoomingEnabled) {
    zoomInLabel_.bind(this, CString(), CString(), nullptr, CString("zoom-in-label"));
    zoomInLabel_.setRequired(true);
  }
  // Listeners are told last, so that one which turns back to the surface finds the temporary point
  // and the zoom label reference already set up.
  if (CError* error = notifyListeners(CString("control-surface-ready"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = notifyListeners(CString("colorized-bands-enable-changed"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CControlSurfaceBase::selectSelectionSet() {
  // The wanted set is named beforehand with requestSelectionSet. When it is already current the
  // method ends here, which keeps the call from onLayerParamChange cheap for the many
  // notifications that change no group.
  if (points_.isRequestedSetCurrent())
    return;
  CControlSurfaceSelection* previous = points_.useRequestedSelectionSet(this);
  CControlSurfaceSelection* selection = points_.selection();
  if (previous != nullptr && previous != selection) {
    // Points whose selection parameter is the same for every group keep
    // their marked selection across a change of group.
    for (i32 l = 0; l < getLayerCount(); ++l) {
      CUIParam* sel = getLayer(l)->uiParamSel;
      if (sel == nullptr || sel->getBridge() == nullptr || !sel->isActive() || !sel->getBridge()->isSingleGroup())
        continue;
      // The marks this set still holds for the layer are dropped first, so the marks of the
      // previous set replace them instead of being added to them.
      selection->forgetLayer(l);
      for (const CPointRef& p : previous->getMarkedPoints())
        if (p.layer == l)
          selection->addToSelection(p, true);
    }
  }
  // A set that was out of use may still name points that were removed meanwhile, so it is cleaned
  // before the points are refreshed from it.
  selection->removeInvalidEntries();
  refreshPoints();
}

void CControlSurfaceBase::postExportedReadoutsUpdate() {
  // Joins many changes into one event: the flag is set by the first request and stays set until
  // the event is handled, and requests in between return here.
  if (updates().exportedReadoutsPosted)
    return;
  editUpdates().exportedReadoutsPosted = true;
  postBridgedEvent(getFullName(), CString("update-exported-readouts"), nullptr);
}

CError* CControlSurfaceBase::onUpdateExportedReadouts() {
  // Reopens the way for the next request; with the flag left set, postExportedReadoutsUpdate would
  // return early from then on.
  editUpdates().exportedReadoutsPosted = false;
  return nullptr;
}

//==== CControlSurfaceExtern

bool CControlSurfaceBase::isUIParamElementSelected(CUIParam* uiParam, i32 element) {
  // Without a selection set the answer is true, so a caller that narrows its work to selected
  // elements leaves none out.
  return selection() == nullptr || selection()->isUIParamElementSelected(uiParam, element);
}

bool CControlSurfaceBase::isColorizedBandsEnabled() {
  return modes_.isColorizedBands && !settings().isSimpleXyParamMode;
}

f64 CControlSurfaceBase::getPointPosX(i32 point) {
  // Tests the index against the records made so far and does not grow the list, so a point whose
  // record does not exist yet reads as 0.
  CLayerData* layer = getLayer(getCurrentLayer());
  if (layer == nullptr || point < 0 || point >= static_cast<i32>(layer->points.size()))
    return 0.0;
  return clamp01(layer->points[static_cast<size_t>(point)]->valueX);
}

// Returns true when the list of selected bands differs from the one passed in, and only then
// writes to the two lists. With bands {1, 2}, the same two points selected and extraPoint 4, the
// call yields bands {1, 2, 4} and previousBands {1, 2}; repeating it returns false and leaves both
// alone. The comparison includes the order of the entries.
bool CControlSurfaceBase::getSelectedBands(i32 extraPoint, std::vector<i32>& bands, std::vector<i32>& previousBands) {
  if (selection() == nullptr)
    return false;
  std::vector<i32> collected;
  CLayerData* layer = getLayer(getCurrentLayer());
  for (const CPointRef& p : selection()->getSelectedPoints()) {
    if (p.layer != getCurrentLayer() || layer == nullptr)
      continue;
    // A band switched off is not drawn as selected.
    if (layer->uiParamFilterMode != nullptr && layer->uiParamFilterMode->getPlainValue(p.point)[0] == 0.0)
      continue;
    collected.push_back(p.point);
  }
  // The extra point is appended even if its band is switched off, and a negative index stands for
  // no extra point. The search keeps it from being listed twice.
  if (extraPoint >= 0 && !contains(collected, extraPoint))
    collected.push_back(extraPoint);
  if (collected == bands)
    return false;
  previousBands = bands;
  bands = std::move(collected);
  return true;
}

CError* CControlSurfaceBase::updateFromGraph() {
  if (CError* error = updatePointCurveData())
    return KEL_TRACE_CTX(error, getFullName());
  updateAddPointHint();
  return nullptr;
}

CError* CControlSurfaceBase::updatePointCurveData() {
  // The curve values are for glued mode, where a marker sits on the graph's curve instead of at
  // its own value. In other modes the method returns without touching isCurveDataValid.
  if (!modes_.isGluedMode || settings().isSimpleXyParamMode)
    return nullptr;
  CLayerData* layer = getLayer(getCurrentLayer());
  auto* g = dynamic_cast<CGraph*>(getGraph());
  if (layer == nullptr || g == nullptr)
    return nullptr;
  const f64 width = getLastArea()[2];
  const f64 height = getLastArea()[3];
  // One pixel either side: the band's own curve gives the slope the marker
  // leans on, so a steep flank does not look like a point off the curve.
  const f64 d = width > 0.0 ? 1.0 / width : 0.0;
  for (i32 i = 0; i < layer->pointCount; ++i) {
    CPointData* point = getPointRecord(*layer, i);
    if (point == nullptr)
      continue;
    const f64 x = point->posX;
    const f64 y = point->posY;
    bool found = false;
    point->curveValue = g->getGraphValueAt(-1, found, x, y);
    point->slopeFactor = 1.0;
    bool foundLeft = false;
    bool foundRight = false;
    const f64 y1 = g->getGraphValueAt(i, foundLeft, x - d, y);
    const f64 y2 = g->getGraphValueAt(i, foundRight, x + d, y);
    if (foundLeft && foundRight) {
      // The bracket is the rise in pixels per pixel, as the samples lie two pixels apart. With a
      // height of 400 and values 0.01 apart, s is 2 and the factor 5 to the power -0.25, about
      // 0.67. A flat curve gives 1, and the cap of 3 keeps the factor from falling below about
      // 0.56.
      const f64 s = std::min(std::fabs((y2 * height - y1 * height) * 0.5), 3.0);
      point->slopeFactor = std::pow(1.0 + s * s, -0.25);
    }
  }
  // From here on, code that asks for a point's height takes curveValue instead of valueY, so the
  // flag is set after the loop has filled in the points and before the markers are placed.
  editUpdates().isCurveDataValid = true;
  if (CError* error = updatePointMarkers())
    return KEL_TRACE_CTX(error, getFullName());
  // Queued, not run here: the graph calls in while the window's painter walks
  // its views, and laying out the number labels now would move views within
  // the sector lists it walks.
  queueLayoutUpdate();
  return nullptr;
}

i32 CControlSurfaceBase::findNearestPoint(bool onlyUsableLayers, bool xOnly, bool noRectTest, f64 x, f64 y,
                                          f64 maxDistance) {
  // The result is an index into drawnPoints_, not a point number, and -1 when nothing is near
  // enough. It loses its meaning as soon as that list is rebuilt, so callers turn it into a point
  // reference at once.
  if (drawnPoints_.empty())
    return -1;
  // The limit is given at scale 1 and grows with the user interface: 12 at a scale of 1.5 allows
  // distances below 18.
  f64 best = maxDistance * getUIScale();
  i32 result = -1;
  for (i32 i = static_cast<i32>(drawnPoints_.size()) - 1; i >= 0; --i) {
    const CDrawnPoint& item = drawnPoints_[static_cast<size_t>(i)];
    if (onlyUsableLayers) {
      const CLayerData* layer = getLayer(item.ref.layer);
      if (layer == nullptr || !layer->isEditable || layer->isInactive || layer->isPointsHidden)
        continue;
    }
    f64 distance = 0.0;
    // With xOnly the height and the hit rectangle play no part. Otherwise the mouse has to lie in
    // the rectangle, whose left and top edges belong to it while the right and bottom ones do not,
    // unless noRectTest lifts that condition.
    if (xOnly) {
      distance = std::fabs(item.x - x);
    } else {
      if (!noRectTest && (x < item.hitRect[0] || y < item.hitRect[1] || x >= item.hitRect[0] + item.hitRect[2] ||
                          y >= item.hitRect[1] + item.hitRect[3]))
        continue;
      distance = std::hypot(x - item.x, y - item.y);
    }
    // The strict comparison together with the walk from the back means that of two points at the
    // same distance the later one in the list wins.
    if (distance < best) {
      best = distance;
      result = i;
    }
  }
  return result;
}

// True when either coordinate differs by more than rounding. Two zeros count as equal, since 0 is
// not greater than 0, while a step from 0 to any ordinary value is a change.
bool CControlSurfaceBase::isPositionChanged(f64 ax, f64 ay, f64 bx, f64 by) noexcept {
  return std::fabs(ax - bx) > kDoubleEpsilon * (std::fabs(ax) + std::fabs(bx)) ||
         std::fabs(ay - by) > kDoubleEpsilon * (std::fabs(ay) + std::fabs(by));
}

//==== layer and point records

i32 CControlSurfaceBase::addLayer(const CString& name) {
  auto layer = std::make_unique<CLayerData>();
  layer->name = name;
  return points_.addLayer(std::move(layer));
}

// Makes missing records up to index i as copies of the layer's template, so a result for an index
// of 0 or more is not null. It does not look at pointCount; callers that need a point in use test
// that first. Records are held one by one on the heap, so a pointer from here survives later
// growth of the list, but not replaceLayerPoints.
CControlSurfaceStructs::CPointData* CControlSurfaceBase::getPointRecord(CLayerData& layer, i32 i) {
  if (i < 0)
    return nullptr;
  while (static_cast<i32>(layer.points.size()) <= i)
    layer.points.push_back(std::make_unique<CPointData>(layer.pointTemplate));
  return layer.points[static_cast<size_t>(i)].get();
}

CControlSurfaceStructs::CPointData* CControlSurfaceBase::getPointRecordAt(const CPointRef& ref) {
  if (!isValidPoint(ref))
    return nullptr;
  return getPointRecord(*getLayer(ref.layer), ref.point);
}

// Measured against pointCount, not against the number of records: records stay behind when the
// count shrinks, and an index among those is not a valid point. The reference noPoint fails here
// too, through its layer or its index.
bool CControlSurfaceBase::isValidPoint(const CPointRef& ref) const noexcept {
  const CLayerData* layer = getLayer(ref.layer);
  return layer != nullptr && ref.point >= 0 && ref.point < layer->pointCount;
}

i32 CControlSurfaceBase::getPointFilterMode(const CPointRef& ref) {
  // The mode comes from the ui-param itself, not from the record, and so does not depend on the
  // record being up to date. The answer is -1 for a layer without such a parameter; callers see to
  // it that the point index is in range.
  const CLayerData* layer = getLayer(ref.layer);
  if (layer == nullptr || layer->uiParamFilterMode == nullptr)
    return -1;
  return roundHalfAwayToInt(layer->uiParamFilterMode->getPlainValue(ref.point)[0]);
}

// A combined parameter takes precedence and carries x as component 0 and y as component 1.
// Separate parameters have one value per element, hence component 0 for either axis. The result is
// null when the axis is not bound.
CUIParam* CControlSurfaceBase::axisParam(const CLayerData& layer, bool isY, i32& component) const {
  if (layer.uiParamXY != nullptr) {
    component = isY ? 1 : 0;
    return layer.uiParamXY;
  }
  component = 0;
  return isY ? layer.uiParamY : layer.uiParamX;
}

bool CControlSurfaceBase::isAxisMappingOff(const CLayerData& layer, bool isY, CMinMax*& range, CUIParam*& param,
                                           i32& component) {
  // Returns before range, param and component are set, so callers may use those three only after
  // an answer of false.
  if (settings().isSimpleXyParamMode && settings().isSimpleXyIgnoreMinmax)
    return true;
  CLayerData& writable = const_cast<CLayerData&>(layer);
  range = isY ? writable.rangeY.resolve() : writable.rangeX.resolve();
  param = axisParam(layer, isY, component);
  return range == nullptr || param == nullptr;
}

// Goes in two steps: the plot position becomes a plain value by the displayed range, and that
// value becomes a normalized one by the parameter's own limits. With 20 to 20000 Hz displayed on a
// logarithmic scale and a parameter from 10 to 30000 Hz, position 0.5 is about 632 Hz and comes
// out as ln(63.2) / ln(3000), about 0.518. Without a mapping the position is returned as it is.
f64 CControlSurfaceBase::positionToNormalized(bool isY, i32 layerIndex, f64 pos) {
  CLayerData* layer = getLayer(layerIndex);
  CMinMax* range = nullptr;
  CUIParam* param = nullptr;
  i32 component = 0;
  if (layer == nullptr || isAxisMappingOff(*layer, isY, range, param, component))
    return pos;
  const f64 pmin = param->normalizedToPlain(component, 0.0);
  const f64 pmax = param->normalizedToPlain(component, 1.0);
  const f64 min = range->getMin();
  const f64 max = range->getMax();
  const f64 power = range->getScalePower();
  const bool log = range->isLog();
  f64 value = min;
  if (!(log && (min <= 0.0 || max <= 0.0))) {
    // Undoes the bending that normalizedToPosition applies at its end: with a power of 2, position
    // 0.5625 goes back to 0.75 before the range is applied.
    if (isPowerCurved(power))
      pos = std::pow(pos, 1.0 / power);
    value = log ? std::exp(std::log(max / min) * pos + std::log(min)) : min + (max - min) * pos;
  }
  if (!log)
    return isEmptySpan(pmin, pmax) ? 0.0 : (value - pmin) / (pmax - pmin);
  // A logarithm needs positive limits; a parameter whose range touches zero or goes below it
  // yields 0.
  if (pmin <= 0.0 || pmax <= 0.0)
    return 0.0;
  return std::log(value / pmin) / std::log(pmax / pmin);
}

// The way back from positionToNormalized: normalized to plain by the parameter's limits, then
// plain to position by the displayed range. For a gain from -30 to 30 shown from -12 to 12, the
// value 0.6 is 6 dB and lands at 18 / 24 = 0.75. The result may lie outside 0 to 1 when the value
// is outside the displayed range; callers clamp it where they need to.
f64 CControlSurfaceBase::normalizedToPosition(bool isY, i32 layerIndex, f64 value) {
  CLayerData* layer = getLayer(layerIndex);
  CMinMax* range = nullptr;
  CUIParam* param = nullptr;
  i32 component = 0;
  if (layer == nullptr || isAxisMappingOff(*layer, isY, range, param, component))
    return value;
  const f64 pmin = param->normalizedToPlain(component, 0.0);
  const f64 pmax = param->normalizedToPlain(component, 1.0);
  const f64 min = range->getMin();
  const f64 max = range->getMax();
  const f64 power = range->getScalePower();
  f64 plain = pmin;
  f64 pos = 0.0;
  if (!range->isLog()) {
    plain = pmin + (pmax - pmin) * value;
    pos = isEmptySpan(min, max) ? 0.0 : (plain - min) / (max - min);
  } else {
    if (pmin > 0.0 && pmax > 0.0)
      plain = std::exp(std::log(pmax / pmin) * value + std::log(pmin));
    pos = (min <= 0.0 || max <= 0.0) ? 0.0 : std::log(plain / min) / std::log(max / min);
  }
  // A negative base under a broken power would give NaN, so positions below the range become 0
  // here. Without a power curve they stay negative.
  if (isPowerCurved(power))
    return pos < 0.0 ? 0.0 : std::pow(pos, power);
  return pos;
}

f64 CControlSurfaceBase::clampUnlessCurveValid(f64 v) const noexcept {
  // Once curve data is valid, a height beyond the plot is passed on unclamped.
  return updates().isCurveDataValid ? v : clamp01(v);
}

void CControlSurfaceBase::markLayerInactive(i32 layerIndex) {
  if (CLayerData* layer = getLayer(layerIndex)) {
    layer->isInactive = true;
    queueLayoutUpdate();
  }
}

void CControlSurfaceBase::updateLayerActivity(i32 layerIndex) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr)
    return;
  layer->isInactive = false;
  // One parameter that fails its activity check is enough to make the whole layer inactive. The
  // parameters for the count, the selection and the hidden points are not asked.
  for (CUIParam* p : {layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn,
                      layer->uiParamFilterMode, layer->uiParamPrevFilterMode}) {
    if (p != nullptr && !p->checkActivity()) {
      layer->isInactive = true;
      break;
    }
  }
  queueLayoutUpdate();
}

void CControlSurfaceBase::updatePointSnapshots() {
  // Slider mode exists here to avoid layout work: a changed value redraws the markers without a
  // new layout. In other modes a change goes through the layout straight away.
  if (!modes_.isSliderMode) {
    queueLayoutUpdate();
    return;
  }
  auto statesOf = [this](CPointSnapshot& s) {
    s.isHeld = points().isHeld(s.ref);
    s.isSelected = selection() != nullptr && selection()->isSelected(s.ref);
  };
  // The snapshots run parallel to the drawn points. When the number of those differs, comparing
  // makes no sense, so the snapshots are built anew and a layout is queued.
  if (pointSnapshots_.size() != drawnPoints_.size()) {
    pointSnapshots_.clear();
    for (const CDrawnPoint& item : drawnPoints_) {
      CPointSnapshot s;
      s.ref = item.ref;
      if (CPointData* p = getPointRecordAt(item.ref)) {
        s.valueX = p->valueX;
        s.valueY = p->valueY;
      }
      statesOf(s);
      pointSnapshots_.push_back(s);
    }
    queueLayoutUpdate();
    return;
  }
  for (CPointSnapshot& s : pointSnapshots_) {
    CPointData* p = getPointRecordAt(s.ref);
    if (p == nullptr)
      continue;
    const bool valuesChanged =
        std::fabs(p->valueX - s.valueX) > kDoubleEpsilon * (std::fabs(p->valueX) + std::fabs(s.valueX)) ||
        std::fabs(p->valueY - s.valueY) > kDoubleEpsilon * (std::fabs(p->valueY) + std::fabs(s.valueY));
    CPointSnapshot fresh = s;
    statesOf(fresh);
    // A snapshot is rewritten and a redraw asked for when the values, the held state or the
    // selected state differ. An unchanged point costs nothing more than this comparison.
    if (!valuesChanged && fresh.isHeld == s.isHeld && fresh.isSelected == s.isSelected)
      continue;
    s = fresh;
    s.valueX = p->valueX;
    s.valueY = p->valueY;
    // A change to a point at or beyond the slider count brings its snapshot up to date without
    // marking the markers for a redraw.
    if (s.ref.point < layout().sliderCount) {
      editUpdates().markersDirty = true;
      invalidate();
    }
  }
}

// Counts semitones from A at 440 Hz, with the factor chosen so that a doubled frequency gives 12.
// For 261.63 Hz s is about -9, the table index becomes 3 and the name C4. For 450 Hz s is about
// 0.39, which gives A4 and 39 cents. The frequency has to be positive, as its logarithm is turned
// into an integer.
CControlSurfaceBase::CNoteName CControlSurfaceBase::frequencyToNoteName(f64 frequency) {
  static const char kLetters[] = "AABCCDDEFFGG";
  static const char kSharps[] = " #  # #  # #";
  const f64 s = std::log(frequency / 440.0) * 17.312340490667562;
  const i32 n = roundHalfAwayToInt(s);
  // The remainder of a negative number is negative in C++, so 12 is added and the remainder taken
  // again: -9 becomes 3, and -12 becomes 0.
  const i32 i = ((n % 12) + 12) % 12;
  CNoteName out;
  out.name.appendChar(kLetters[i]);
  if (kSharps[i] != ' ')
    out.name.appendChar('#');
  // Octave numbers change at C, three semitones above A, and integer division cuts towards zero,
  // so the two signs need their own offsets. n = 2 (B) stays in octave 4 and n = 3 (C) starts
  // octave 5; n = -9 (C) is still in octave 4 and n = -10 (B) falls into octave 3.
  const i32 octave = n >= 0 ? 4 + (n + 9) / 12 : 4 + (n - 2) / 12;
  out.name.append(CString::fromInt(octave));
  out.cents = roundHalfAwayToInt((s - n) * 100.0);
  return out;
}

void CControlSurfaceBase::colorToRgb255(f64 r, f64 g, f64 b, i32 out[3]) {
  const f64 in[3] = {r, g, b};
  // Clamping comes before scaling, which keeps the results in 0 to 255; 0.5 becomes 127.5 and
  // rounds to 128.
  for (i32 i = 0; i < 3; ++i)
    out[i] = roundHalfAwayToInt(clamp01(in[i]) * 255.0);
}

//==== from ui-params to point records

CError* CControlSurfaceBase::onLayerParamChange(i32 layerIndex, CUIParam* p, i32 first, i32 count) {
  // Brings the records up to date after ui-param p changed in count elements from first; a count
  // below 1 means the whole parameter. Parameters that describe the layer as a whole are dealt
  // with first and return early. What remains are the parameters with a value per point.
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || p == nullptr)
    return nullptr;
  if (p == layer->uiParamHover)
    return nullptr;
  if (p == layer->uiParamFreeformDrawing) {
    layer->isFreeformDrawing = p->getPlainValue(0)[0] > 0.5;
    queueLayoutUpdate();
    return nullptr;
  }
  if (p == layer->uiParamHidePoints) {
    layer->isPointsHidden = p->getPlainValue(0)[0] > 0.5;
    // Points that are hidden must not stay selected, or an edit could act on something the user
    // cannot see.
    if (layer->isPointsHidden && selection() != nullptr)
      selection()->clearSelection(false);
    queueLayoutUpdate();
    return nullptr;
  }
  if (layer->isEditable && layerIndex == getCurrentLayer()) {
    CUIParam* position = settings().isSimpleXyParamMode ? layer->uiParamXY : layer->uiParamX;
    if (position != nullptr && position->getBridge() != nullptr) {
      CString name("Group=");
      name.append(CString::fromInt(position->getGroup()));
      name.append(",Bridge=");
      name.append(position->getBridge()->getFullName());
      // Group and bridge together name the selection set, in the form "Group=2,Bridge=" followed
      // by the bridge's name. Showing another group of the same parameter thereby brings up
      // another set of selected points.
      points_.requestSelectionSet(name);
      selectSelectionSet();
    }
  }
  if (p == layer->uiParamCount) {
    // setPointCount calls back into this method for the position, bandwidth and dynamics of points
    // that are new. The selection parameter is read again afterwards, because it may name a point
    // that has just come into being.
    if (CError* error = setPointCount(layerIndex, roundHalfAwayToInt(p->getPlainValue(0)[0])))
      return KEL_TRACE_CTX(error, getFullName());
    if (layer->uiParamSel != nullptr)
      if (CError* error = onLayerParamChange(layerIndex, layer->uiParamSel, 0, 0))
        return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  // The number of points can follow from the position parameter's elements in this mode, with no
  // separate notice of a new count. It is therefore compared at each value change before the
  // element range is worked out.
  if (settings().isSimpleXyParamMode) {
    i32 n = 0;
    i32 maximum = 0;
    if (CError* error = getPointCount(layerIndex, n, maximum, -1))
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = setPointCount(layerIndex, n))
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (p == layer->uiParamSel) {
    // The parameter counts points from 1 and uses 0 for none, so a value of 3 means point index 2.
    // The point is noted as pending instead of being made current here, while a 0 clears the
    // current point at once if it is on this layer.
    const i32 v = roundHalfAwayToInt(p->getPlainValue(0)[0]);
    if (v >= 1) {
      points_.setPendingCurrent(CPointRef{layerIndex, v - 1});
    } else if (v == 0 && points().currentPoint().layer == layerIndex && selection() != nullptr) {
      if (CError* error = selection()->setCurrentPoint(noPoint, true))
        return KEL_TRACE_CTX(error, getFullName());
    }
    return nullptr;
  }
  i32 a = 0;
  i32 e = 0;
  // Works out the half-open range a to e. A full update also covers elements beyond pointCount. A
  // partial range that reaches past the points in use is widened to all of them: with 5 points,
  // first 4 and count 3 reach 7, so 0 to 5 is read. A range that fits is taken as it is.
  if (count < 1) {
    e = std::max(layer->pointCount, p->getElementCount());
  } else if (first < 0 || first + count > layer->pointCount) {
    e = layer->pointCount;
  } else {
    a = first;
    e = first + count;
  }
  if (p == layer->uiParamFilterMode) {
    if (CError* error = updateCurrentGraphPoint(false))
      return KEL_TRACE_CTX(error, getFullName());
    for (i32 i = a; i < e; ++i)
      getPointRecord(*layer, i)->filterMode = roundHalfAwayToInt(p->getPlainValue(i)[0]);
  }
  // Nothing to read means that the ui-param's own group is empty; points of another group are
  // shown in its place.
  if (settings().isSimpleXyParamMode && a == 0 && e == 0 && layer->uiParamXY != nullptr &&
      layer->uiParamXY->isActive() && layer->uiParamXY->getBridge() != nullptr) {
    readPointsFromParamData(layerIndex);
    return nullptr;
  }
  bool xChanged = false;
  for (i32 i = a; i < e; ++i) {
    // A point read from the ui-param's own group ends the state in which the records show the
    // points of another group.
    editUpdates().pointsFromParamData = false;
    updatePointFromParams(CPointRef{layerIndex, i}, p, xChanged);
  }
  postExportedReadoutsUpdate();
  updatePointSnapshots();
  rebuildDrawOrder(layerIndex);
  // The curve is sampled at the points' x, so only a change of x calls for new curve values from
  // here.
  if (xChanged)
    if (CError* error = updatePointCurveData())
      return KEL_TRACE_CTX(error, getFullName());
  for (i32 i = a; i < e && i < static_cast<i32>(layer->points.size()); ++i) {
    CPointData* point = layer->points[static_cast<size_t>(i)].get();
    if (!point->isCursorFollow)
      continue;
    // The request to bring the mouse cursor along is spent with one move. Were it left set, later
    // changes of the parameter would keep pulling the cursor to the point.
    point->isCursorFollow = false;
    const f64 v = updates().isCurveDataValid ? point->curveValue : point->valueY;
    // Records count height upwards from 0 to 1 while the view counts downwards, hence 1 - v. The
    // cursor goes to the height the marker is drawn at: the curve value when curve data is valid,
    // the point's own value otherwise.
    moveMouseCursorInView((layout().plotWidth - 1.0) * point->valueX + layout().plotX,
                          (1.0 - v) * layout().plotHeight + layout().plotY);
    if (selection() != nullptr)
      selection()->selectSingle(CPointRef{layerIndex, i});
  }
  queueLayoutUpdate();
  updateScrollOffsets();
  return nullptr;
}

void CControlSurfaceBase::readPointsFromParamData(i32 layerIndex) {
  CLayerData* layer = getLayer(layerIndex);
  CParamBridge* bridge = layer != nullptr && layer->uiParamXY != nullptr ? layer->uiParamXY->getBridge() : nullptr;
  // A point needs two values per element, x and y, and the buffer below takes its size from the
  // element size.
  if (bridge == nullptr || !bridge->hasInfo() || bridge->getElementSize() < 2)
    return;
  // While this is set the records do not mirror the ui-param's own group. markPointDirty then
  // marks the whole layer, and adding or removing a simple point first writes the layer out, so
  // that the edit has a full list to work on.
  editUpdates().pointsFromParamData = true;
  // The ui-param's own group holds no points; the parameter's first group
  // that has some stands in, so the curve still shows.
  const i32 groups = bridge->getCopy().getGroupCount();
  std::vector<f64> values(static_cast<size_t>(bridge->getElementSize()));
  for (i32 g = 0; g < groups; ++g) {
    const i32 n = bridge->getElementCount(g);
    if (n <= 0)
      continue;
    layer->pointCount = n;
    for (i32 k = 0; k < n; ++k) {
      bridge->getValues(g, k, values.data());
      CPointData* point = getPointRecord(*layer, k);
      point->valueX = point->posX = values[0];
      point->valueY = point->posY = values[1];
    }
    rebuildDrawOrder(layerIndex);
    queueLayoutUpdate();
    return;
  }
}

void CControlSurfaceBase::updatePointFromParams(const CPointRef& target, CUIParam* p, bool& xChanged) {
  CLayerData* layer = getLayer(target.layer);
  if (layer == nullptr || target.point < 0 || target.point >= layer->pointCount)
    return;
  CPointData* point = getPointRecord(*layer, target.point);
  // A null p asks for the values of every bound parameter; otherwise only the parameter that
  // changed is read again, and the other fields of the record stay as they are.
  auto wants = [p](CUIParam* bound) { return bound != nullptr && (p == nullptr || p == bound); };
  if (wants(layer->uiParamXY)) {
    const CUIParamValue v = layer->uiParamXY->getValue(target.point);
    // Two forms are kept: posX is the true position and may lie outside the plot, valueX is held
    // within it. A gain of 24 on a display from -12 to 12 has the true position 1.5 and the value
    // 1. Since writing back uses the true position, a point beyond the edge is not pulled to the
    // edge by an edit elsewhere.
    point->posX = normalizedToPosition(false, target.layer, v[0]);
    point->valueX = clamp01(point->posX);
    point->posY = normalizedToPosition(true, target.layer, v[1]);
    point->valueY = clamp01(point->posY);
    xChanged = true;
  }
  if (wants(layer->uiParamX)) {
    point->posX = normalizedToPosition(false, target.layer, layer->uiParamX->getValue(target.point)[0]);
    point->valueX = clamp01(point->posX);
    xChanged = true;
  }
  if (wants(layer->uiParamY)) {
    point->posY = normalizedToPosition(true, target.layer, layer->uiParamY->getValue(target.point)[0]);
    point->valueY = clamp01(point->posY);
  }
  if (wants(layer->uiParamBw))
    point->valueBw = layer->uiParamBw->getValue(target.point)[0];
  if (wants(layer->uiParamDyn))
    point->valueDyn = layer->uiParamDyn->getValue(target.point)[0];
}

CError* CControlSurfaceBase::setPointCount(i32 layerIndex, i32 n) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || n == layer->pointCount)
    return nullptr;
  const i32 m = layer->pointCount;
  // The new count has to be stored before the values are read, because onLayerParamChange measures
  // the range against it. Going from 3 to 5 points it is called with first 3 and count 2, which
  // fits only into the new count. It also ends the recursion in simple-xy mode, where the nested
  // call finds the count unchanged.
  layer->pointCount = std::max(n, 0);
  if (layer->pointCount > m) {
    for (CUIParam* p : {layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn})
      if (p != nullptr)
        if (CError* error = onLayerParamChange(layerIndex, p, m, layer->pointCount - m))
          return KEL_TRACE_CTX(error, getFullName());
  }
  rebuildDrawOrder(layerIndex);
  queueLayoutUpdate();
  return nullptr;
}

void CControlSurfaceBase::refreshLayerFromParams(i32 layerIndex) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr)
    return;
  rebuildDrawOrder(layerIndex);
  // The count comes first, so that the parameters after it are read for the right number of
  // points. Zero for first and count asks for a full update. Errors are logged because this method
  // has no result to return them in, and the remaining parameters are still read.
  for (CUIParam* p : {layer->uiParamCount, layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw,
                      layer->uiParamDyn, layer->uiParamFilterMode, layer->uiParamPrevFilterMode})
    if (p != nullptr)
      logAndDestroyError(onLayerParamChange(layerIndex, p, 0, 0));
  queueLayoutUpdate();
}

void CControlSurfaceBase::replaceLayerPoints(i32 layerIndex, const std::vector<CPointData>& list) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr)
    return;
  std::vector<std::unique_ptr<CPointData>> old;
  // The former records are kept until the end of the method, since positions are carried over from
  // them below.
  old.swap(layer->points);
  for (const CPointData& p : list)
    layer->points.push_back(std::make_unique<CPointData>(p));
  // Old and new records are matched by index, and only as far as both lists reach; a point that is
  // new in the list keeps the values of its definition.
  for (size_t i = 0; i < std::min(old.size(), layer->points.size()); ++i) {
    CPointData& fresh = *layer->points[i];
    const CPointData& before = *old[i];
    // A point keeps where it was dragged to unless its definition pins it.
    if (!fresh.isFixedX) {
      fresh.valueX = before.valueX;
      fresh.posX = before.posX;
    }
    if (!fresh.isFixedY) {
      fresh.valueY = before.valueY;
      fresh.posY = before.posY;
    }
    fresh.filterMode = before.filterMode;
    fresh.dragItemIndex = before.dragItemIndex;
  }
  // Held and hovered points refer to indices that may now mean something else, so they are
  // dropped. The current point is kept if its index is still in use.
  points_.clearHeld();
  points_.setHovered(noPoint);
  refreshPoints();
  if (selection() != nullptr && isValidPoint(points().currentPoint()))
    selection()->addToSelection(points().currentPoint(), false);
  refreshLayerFromParams(layerIndex);
}

void CControlSurfaceBase::rebuildDrawOrder(i32 layerIndex) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr)
    return;
  layer->drawOrder.clear();
  for (i32 i = 0; i < layer->pointCount; ++i)
    layer->drawOrder.push_back(i);
  // An unsorted layer draws its points in index order, which the list holds already.
  if (!layer->isSorted)
    return;
  // Slots not made yet count with the template's values; growing them here
  // would make the next point definitions take over their zero positions.
  std::vector<f64> keys;
  for (i32 i = 0; i < layer->pointCount; ++i) {
    const CPointData* p =
        i < static_cast<i32>(layer->points.size()) ? layer->points[static_cast<size_t>(i)].get() : &layer->pointTemplate;
    keys.push_back(layer->isVertical ? p->valueY : p->valueX);
  }
  // A stable sort leaves points with equal keys in index order, so markers on the same spot do not
  // swap between rebuilds. Values of 0.5, 0.2 and 0.5 give the order 1, 0, 2. The records
  // themselves are not moved; a point keeps its index.
  std::stable_sort(layer->drawOrder.begin(), layer->drawOrder.end(),
                   [&keys](i32 a, i32 b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
}

// The first layer with the name wins, and -1 means there is none. Callers may pass that -1 on,
// since getLayer and isValidPoint are asked before it is used.
i32 CControlSurfaceBase::findLayerByName(const CString& name) const {
  for (i32 i = 0; i < getLayerCount(); ++i)
    if (getLayer(i)->name == name)
      return i;
  return -1;
}

void CControlSurfaceBase::setLayerColorSwatch(i32 layerIndex, CColorSwatch* swatch) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || swatch == nullptr || layer->colorSwatch.resolve() == swatch)
    return;
  layer->colorSwatch.bind(this, swatch->getFullName(), CString(), nullptr, CString());
  queueLayoutUpdate();
}

void CControlSurfaceBase::setLayerFreeformDistance(i32 layerIndex, f64 value) {
  if (CLayerData* layer = getLayer(layerIndex))
    layer->freeformDrawingDistanceThreshold = value;
}

void CControlSurfaceBase::setLayerFreeformPointCount(i32 layerIndex, i32 value) {
  if (CLayerData* layer = getLayer(layerIndex))
    layer->freeformDrawingPointCount = value;
}

void CControlSurfaceBase::setLayerDragSegments(i32 layerIndex, bool value) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || layer->isDragSegments == value)
    return;
  layer->isDragSegments = value;
  queueLayoutUpdate();
}

void CControlSurfaceBase::setLayerEditable(i32 layerIndex, bool value) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || layer->isEditable == value)
    return;
  layer->isEditable = value;
  queueLayoutUpdate();
}

void CControlSurfaceBase::setLayerSorted(i32 layerIndex, bool value) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || layer->isSorted == value)
    return;
  // Switching sorting off leaves the drawing order as it is until the next rebuild of the order.
  layer->isSorted = value;
  if (value)
    rebuildDrawOrder(layerIndex);
}

void CControlSurfaceBase::setLayerVertical(i32 layerIndex, bool value) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || layer->isVertical == value)
    return;
  layer->isVertical = value;
  // The direction decides whether x or y is the sort key, so a sorted layer needs its order again;
  // an unsorted one does not depend on it.
  if (layer->isSorted)
    rebuildDrawOrder(layerIndex);
}

void CControlSurfaceBase::setLayerVisible(i32 layerIndex, bool value) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || layer->isVisible == value)
    return;
  layer->isVisible = value;
  queueLayoutUpdate();
}

//==== counting, adding and removing points

CError* CControlSurfaceBase::getPointCount(i32 layerIndex, i32& count, i32& maximum, i32 group) {
  // Both results are set to 0 first, so an unknown layer reports no points and no room instead of
  // an error. A count parameter, where there is one, is the authority, and its plain value at the
  // upper end is the maximum.
  count = 0;
  maximum = 0;
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr)
    return nullptr;
  if (layer->uiParamCount != nullptr) {
    count = roundHalfAwayToInt(layer->uiParamCount->getPlainValue(0, group)[0]);
    maximum = roundHalfAwayToInt(layer->uiParamCount->normalizedToPlain(0, 1.0));
    return nullptr;
  }
  if (!settings().isSimpleXyParamMode)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CControlSurfaceBase_getPointCount_NoUIParamCount UIParamCount not defined.");
  // The first bound position parameter supplies the count through its number of elements, and 999
  // is the limit that addSimplePoint checks against. With none bound, both results stay 0.
  for (CUIParam* p : {layer->uiParamXY, layer->uiParamX, layer->uiParamY}) {
    if (p != nullptr) {
      count = p->getElementCount(group);
      maximum = 999;
      break;
    }
  }
  return nullptr;
}

void CControlSurfaceBase::clearHoverAndSelection() {
  // Called before points are added or removed, because a held, hovered or selected index could
  // stand for another point afterwards.
  points_.clearHeld();
  points_.setHovered(noPoint);
  refreshPoints();
  if (selection() != nullptr)
    selection()->clearSelection(false);
}

f64 CControlSurfaceBase::plainXAt(i32 layerIndex, f64 x) {
  CLayerData* layer = getLayer(layerIndex);
  // The answer -1 stands for no usable value. getSnappedBandwidth treats it like any value below 1
  // and falls back.
  if (layer == nullptr)
    return -1.0;
  CUIParam* p = settings().isSimpleXyParamMode ? layer->uiParamXY : layer->uiParamX;
  if (p == nullptr)
    return -1.0;
  return p->normalizedToPlain(0, positionToNormalized(false, layerIndex, x));
}

f64 CControlSurfaceBase::getAutoFilterMode(i32 layerIndex, f64 x) {
  if (getLayer(layerIndex) == nullptr)
    return 0.0;
  // The frequency is rounded to a whole number and both bounds belong to their range, so 100 Hz
  // matches a range that ends at 100. Where ranges overlap the earlier entry wins, and 0 is the
  // answer when none fits.
  const i32 f = roundHalfAwayToInt(plainXAt(layerIndex, x));
  for (const CAddBandAutoType& entry : settings().addBandAutoTypes)
    if (entry.lowHz <= f && f <= entry.highHz)
      return entry.filterMode;
  return 0.0;
}

f64 CControlSurfaceBase::getSnappedBandwidth(i32 layerIndex, f64 x, f64 fallback) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || layer->uiParamX == nullptr)
    return fallback;
  const f64 f = plainXAt(layerIndex, x);
  if (f < 1.0)
    return fallback;
  // Finds the nearest band along the x axis and leaves out points whose filter mode is 0. g stays
  // 0 when there is no such band, which leads to the fallback below.
  f64 best = 1e10;
  f64 g = 0.0;
  for (i32 i = 0; i < layer->pointCount; ++i) {
    const CPointData* p = getPointRecord(*layer, i);
    if (p->filterMode == 0)
      continue;
    if (const f64 d = std::fabs(x - p->valueX); d < best) {
      best = d;
      g = plainXAt(layerIndex, p->valueX);
    }
  }
  if (g < 1.0)
    return fallback;
  // The bandwidth is the distance to that neighbour in octaves, held within 0.25 and 2.5. A new
  // band at 1000 Hz next to one at 2000 Hz gets 1; with the neighbour at 8000 Hz the distance is 3
  // and the result 2.5.
  return std::clamp(std::fabs(std::log(g / f)) / std::log(2.0), 0.25, 2.5);
}

i32 CControlSurfaceBase::getLayerGroup(i32 layerIndex) const {
  const CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr)
    return -1;
  // The group is that of the first position parameter that is bound. The -1 for none makes
  // getPointNumberLabel return an empty label.
  for (CUIParam* p : {layer->uiParamX, layer->uiParamY, layer->uiParamXY})
    if (p != nullptr)
      return p->getGroup();
  return -1;
}

CError* CControlSurfaceBase::addPoint(i32 layerIndex, f64 x, f64 y, bool isTempPoint, i32 group) {
  // Cleared at the start and set again as the last step, so after a call that added nothing the
  // last added point is noPoint.
  points_.setLastAdded(noPoint);
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || (layer->uiParamCount == nullptr && !settings().isSimpleXyParamMode))
    return nullptr;
  if (settings().isSimpleXyParamMode && !isTempPoint)
    return addSimplePoint(layerIndex, x, y, group);
  if (layer->uiParamCount == nullptr)
    return nullptr;
  // A full layer takes no more points: writing past the count's maximum
  // would leave an element beyond the points in use.
  i32 count = 0;
  i32 maximum = 0;
  if (CError* error = getPointCount(layerIndex, count, maximum, group))
    return KEL_TRACE_CTX(error, getFullName());
  if (count >= maximum)
    return nullptr;
  clearHoverAndSelection();
  // Turns view coordinates into fractions of the plot, with y counted upwards. In a plot at (10,
  // 20) of 400 by 200, the position (110, 70) becomes 0.25 and 0.75.
  const f64 xn = (x - layout().plotX) / layout().plotWidth;
  const f64 yn = 1.0 - (y - layout().plotY) / layout().plotHeight;
  const i32 n = roundHalfAwayToInt(layer->uiParamCount->getPlainValue(0, group)[0]);
  bool isBandwidthSnapped = false;
  // The count parameter stands last on purpose: the values of the new element n are in place
  // before the raised count makes it one of the points in use.
  for (CUIParam* p : {layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn, layer->uiParamFilterMode,
                      layer->uiParamPrevFilterMode, layer->uiParamCount}) {
    if (p == nullptr)
      continue;
    // A parameter joins the undo group before it is written. A temporary point stays out of the
    // group and leaves no undo step.
    if (!isTempPoint)
      undoGroup().addParam(p);
    if (p == layer->uiParamCount) {
      p->setPlainValue(0, group, CUIParamValue(p->getPlainValue(0, group)[0] + 1.0));
    } else if (p == layer->uiParamX) {
      p->setValue(n, group, CUIParamValue(positionToNormalized(false, layerIndex, xn)));
    } else if (p == layer->uiParamY) {
      p->setValue(n, group, CUIParamValue(positionToNormalized(true, layerIndex, yn)));
    } else if (p == layer->uiParamFilterMode && layer->uiParamX != nullptr) {
      // A temporary point takes the mode declared for it, if there is one; other points get the
      // mode of the frequency range they fall into.
      const f64 mode = isTempPoint && tempPoint_.filterMode != -1 ? static_cast<f64>(tempPoint_.filterMode)
                                                                  : getAutoFilterMode(layerIndex, xn);
      p->setPlainValue(n, group, CUIParamValue(mode));
    } else if (p == layer->uiParamBw) {
      if (isTempPoint) {
        p->setPlainValue(n, group, CUIParamValue(tempPoint_.bandwidth));
      } else if (settings().isSnapAddBand) {
        // 2.5 is used when no other band is near enough to measure from, and it equals the upper
        // limit of the snapped bandwidth. The flag keeps the reset further down from replacing the
        // result with the default.
        p->setPlainValue(n, group, CUIParamValue(getSnappedBandwidth(layerIndex, xn, 2.5)));
        isBandwidthSnapped = true;
      } else {
        p->setValue(n, group, CUIParamValue(p->getDefaultValue(n, 0)));
      }
    } else {
      p->setValue(n, group, CUIParamValue(p->getDefaultValue(n, 0)));
    }
  }
  if (!isTempPoint)
    undoGroup().commit(CString("Control point add"));
  if (layer->uiParamBw != nullptr && !isTempPoint && !isBandwidthSnapped)
    layer->uiParamBw->resetValue(n, false, false);
  if (layer->uiParamDyn != nullptr)
    layer->uiParamDyn->resetValue(n, false, false);
  // The records are read back from the ui-params that were just written, which also brings
  // pointCount up to the new number before the new band is published.
  refreshLayerFromParams(layerIndex);
  if (selection() != nullptr)
    selection()->publishSelectedBand(CPointRef{layerIndex, n});
  if (CError* error = updatePointMarkers())
    return KEL_TRACE_CTX(error, getFullName());
  points_.setLastAdded(CPointRef{layerIndex, n});
  return nullptr;
}

CError* CControlSurfaceBase::removePoint(const CPointRef& target, bool isTempPoint, i32 group, bool commitUndo,
                                         const std::vector<i32>* groups) {
  CLayerData* layer = getLayer(target.layer);
  if (layer == nullptr)
    return nullptr;
  // The layer of the temporary point is handled by the code below even in simple-xy mode.
  if (settings().isSimpleXyParamMode && target.layer != tempPoint_.layerIndex)
    return removeSimplePoint(target, isTempPoint, group, commitUndo, groups);
  // Without a count parameter there is no per-group count to work from.
  if (layer->uiParamCount == nullptr)
    return nullptr;
  const std::vector<i32> single{group};
  // A list of groups, if given, replaces the single group. The reference refers to the caller's
  // list or to the local one, so nothing is copied.
  const std::vector<i32>& targets = groups != nullptr ? *groups : single;
  clearHoverAndSelection();
  // Counts and filter modes are gathered for the target groups before anything is written, because
  // the loop further down overwrites both of them.
  std::vector<i32> counts;
  std::vector<bool> keep;
  for (i32 g : targets) {
    counts.push_back(roundHalfAwayToInt(layer->uiParamCount->getPlainValue(0, g)[0]));
    bool kept = true;
    // The temporary point goes only where it still is the temporary band.
    if (layer->uiParamFilterMode != nullptr && isTempPoint && tempPoint_.filterMode != -1 &&
        target.point >= 0 && target.point < layer->pointCount)
      kept = roundHalfAwayToInt(layer->uiParamFilterMode->getPlainValue(target.point, g)[0]) ==
             tempPoint_.filterMode;
    keep.push_back(kept);
  }
  // As in addPoint the count is written last. Removing point 1 of 5 copies element 4 over element
  // 1 and then lowers the count to 4; the order of the points changes, but no other element has to
  // be moved. If the removed point is the last one it is copied onto itself.
  for (CUIParam* p : {layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn,
                      layer->uiParamFilterMode, layer->uiParamPrevFilterMode, layer->uiParamCount}) {
    if (p == nullptr)
      continue;
    if (!isTempPoint)
      undoGroup().addParam(p);
    for (size_t k = 0; k < targets.size(); ++k) {
      if (!keep[k])
        continue;
      const i32 g = targets[k];
      if (p == layer->uiParamCount) {
        p->setPlainValue(0, g, CUIParamValue(std::max(0.0, p->getPlainValue(0, g)[0] - 1.0)));
      } else if (counts[k] > 0) {
        // The last point takes the removed point's index.
        p->setValue(target.point, g, p->getValue(counts[k] - 1, g));
      }
    }
  }
  // A caller that removes several points passes false for commitUndo and commits once at the end,
  // so that they form a single undo step.
  if (commitUndo && !isTempPoint)
    undoGroup().commit(CString("Control point remove"));
  refreshLayerFromParams(target.layer);
  return nullptr;
}

//==== freehand drawing

CError* CControlSurfaceBase::setFreeformDrawing(i32 layerIndex, bool enabled) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr || layer->isFreeformDrawing == enabled)
    return nullptr;
  layer->isFreeformDrawing = enabled;
  queueLayoutUpdate();
  if (selection() != nullptr)
    selection()->clearSelection(false);
  CUIParam* xy = layer->uiParamXY;
  if (xy != nullptr)
    undoGroup().addParam(xy);
  if (CUIParam* mode = layer->uiParamFreeformDrawing) {
    undoGroup().addParam(mode);
    mode->setPlainValue(0, -1, CUIParamValue(enabled ? 1.0 : 0.0));
  }
  i32 n = 0;
  i32 maximum = 0;
  if (CError* error = getPointCount(layerIndex, n, maximum, -1))
    return KEL_TRACE_CTX(error, getFullName());
  if (xy != nullptr && n > 0) {
    std::vector<f64> xs;
    std::vector<f64> ys;
    for (i32 i = 0; i < n; ++i) {
      const CUIParamValue v = xy->getValue(i);
      xs.push_back(v[0]);
      ys.push_back(v[1]);
    }
    std::vector<CUIParamValue> values;
    if (enabled) {
      // At least two points are needed, because the x positions are spread by dividing by m - 1.
      // With m = 5 they are 0, 0.25, 0.5, 0.75 and 1.
      const i32 m = std::max(layer->freeformDrawingPointCount, 2);
      CCatmullRomResampler resampler;
      resampler.init(m, CCatmullRomShape::kCubic, 0.5);
      std::vector<f64> out(static_cast<size_t>(m));
      resampler.resample(xs.data(), ys.data(), n, out.data(), m, 1, 0.0);
      for (i32 i = 0; i < m; ++i)
        values.emplace_back(static_cast<f64>(i) / (m - 1), out[static_cast<size_t>(i)]);
    } else {
      for (i32 i = 0; i < n; ++i)
        values.emplace_back(xs[static_cast<size_t>(i)], ys[static_cast<size_t>(i)]);
      // Thin: drop a middle point lying closer than the threshold to the
      // line through its neighbours; the end points always stay.
      size_t a = 0;
      while (a + 2 < values.size()) {
        const CUIParamValue& p0 = values[a];
        const CUIParamValue& p1 = values[a + 1];
        const CUIParamValue& p2 = values[a + 2];
        // The cross product divided by the length gives the distance of the middle point from the
        // line. For (0, 0), (0.5, 0.1) and (1, 0) it is 0.1, so a threshold of 0.2 drops the point
        // and 0.05 keeps it. When the outer points coincide there is no line, and the distance to
        // them is taken.
        const f64 length = std::hypot(p2[0] - p0[0], p2[1] - p0[1]);
        const f64 cross = std::fabs((p0[1] - p1[1]) * (p2[0] - p0[0]) - (p0[0] - p1[0]) * (p2[1] - p0[1]));
        const f64 d = length > 0.0 ? cross / length : std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
        // After a drop a stays where it is, so the same start point is tested with its new
        // neighbours. It moves on only when the middle point is kept.
        if (d < layer->freeformDrawingDistanceThreshold)
          values.erase(values.begin() + static_cast<std::ptrdiff_t>(a + 1));
        else
          ++a;
      }
    }
    xy->setValues(0, static_cast<i32>(values.size()), values.data(), true);
  }
  undoGroup().commit(CString("Freeform drawing mode toggle"));
  return nullptr;
}

//==== pending point changes

void CControlSurfaceBase::markLayerDirty(i32 layer) {
  points_.markLayerDirty(layer);
}

void CControlSurfaceBase::markPointDirty(i32 layer, i32 point) {
  // With points shown from another group, the ui-param's own group has no elements to change one
  // by one, so the whole layer has to be written.
  if (settings().isSimpleXyParamMode && updates().pointsFromParamData) {
    markLayerDirty(layer);
    return;
  }
  points_.markPointDirty(layer, point);
}

// Enters one point's record under each bound parameter of the layer; an earlier entry for the same
// element is replaced. The true positions posX and posY are converted, not the clamped values. The
// layer is used without a test, so callers pass one that exists and a point within its count.
void CControlSurfaceBase::collectPointChange(i32 layerIndex, i32 point, CBatch& batch) {
  CLayerData* layer = getLayer(layerIndex);
  CPointData* record = getPointRecord(*layer, point);
  const f64 x = positionToNormalized(false, layerIndex, record->posX);
  const f64 y = positionToNormalized(true, layerIndex, record->posY);
  if (layer->uiParamXY != nullptr)
    batch[layer->uiParamXY][point] = CUIParamValue(x, y);
  if (layer->uiParamX != nullptr)
    batch[layer->uiParamX][point] = CUIParamValue(x);
  if (layer->uiParamY != nullptr)
    batch[layer->uiParamY][point] = CUIParamValue(y);
  if (layer->uiParamBw != nullptr)
    batch[layer->uiParamBw][point] = CUIParamValue(record->valueBw);
  if (layer->uiParamDyn != nullptr)
    batch[layer->uiParamDyn][point] = CUIParamValue(record->valueDyn);
}

CError* CControlSurfaceBase::commitPendingChanges() {
  // Changes are gathered from three sources in the order moves, dirty layers, dirty points, and
  // for the same element the later source wins. The three lists are emptied before the first
  // ui-param is written, so a call that comes back here during the writing finds nothing to apply
  // a second time. The undo group is filled but not committed here.
  CBatch batch;
  for (const CPendingMove& move : points().pendingMoves()) {
    CLayerData* layer = getLayer(move.layer);
    if (layer == nullptr || move.point < 0 || move.point >= layer->pointCount)
      continue;
    if ((move.moveX || move.moveY) && layer->uiParamXY != nullptr) {
      // A move is a difference in normalized units added to the ui-param's present value, and the
      // sum is held in 0 to 1. A value of 0.95 moved by 0.1 ends at 1.
      CUIParamValue v = layer->uiParamXY->getValue(move.point);
      batch[layer->uiParamXY][move.point] =
          CUIParamValue(clamp01(v[0] + move.dx), clamp01(v[1] + move.dy));
    }
    if (move.moveX && layer->uiParamX != nullptr)
      batch[layer->uiParamX][move.point] = CUIParamValue(clamp01(layer->uiParamX->getValue(move.point)[0] + move.dx));
    if (move.moveY && layer->uiParamY != nullptr)
      batch[layer->uiParamY][move.point] = CUIParamValue(clamp01(layer->uiParamY->getValue(move.point)[0] + move.dy));
  }
  points_.clearPendingMoves();
  for (i32 l : points().dirtyLayers())
    if (const CLayerData* layer = getLayer(l))
      for (i32 i = 0; i < layer->pointCount; ++i)
        collectPointChange(l, i, batch);
  points_.clearDirtyLayers();
  for (const auto& [l, layerPoints] : points().dirtyPoints())
    if (const CLayerData* layer = getLayer(l))
      for (i32 i : layerPoints)
        if (i >= 0 && i < layer->pointCount)
          collectPointChange(l, i, batch);
  points_.clearDirtyPoints();
  for (auto& [batchParam, elements] : batch) {
    // A plain variable: the lambda below may not capture a structured binding in every compiler.
    CUIParam* param = batchParam;
    std::vector<CUIParamValue> run;
    i32 first = -1;
    auto flush = [&] {
      if (run.empty())
        return;
      undoGroup().addParam(param);
      param->setValues(first, static_cast<i32>(run.size()), run.data(), false);
      run.clear();
    };
    // Neighbouring elements are joined into one call: elements 2, 3, 4 and 7 make one run of three
    // starting at 2 and one of a single element. The flush after the loop writes the last run.
    for (const auto& [element, value] : elements) {
      if (!run.empty() && element != first + static_cast<i32>(run.size()))
        flush();
      if (run.empty())
        first = element;
      run.push_back(value);
    }
    flush();
  }
  return nullptr;
}

//==== holding ui-param notifications during a gesture

namespace {

// Visits the per-point parameters of editable layers until f returns false. Holding and flushing
// both walk this list, so a layer's editable flag should stay the same between the two, or the
// sets of parameters will differ.
template <class F> void forEachHeldParam(const CControlSurfacePoints::CLayerList& layers, F&& f) {
  for (const auto& layer : layers) {
    if (!layer->isEditable)
      continue;
    for (CUIParam* p : {layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn,
                        layer->uiParamFilterMode, layer->uiParamPrevFilterMode})
      if (p != nullptr)
        if (!f(p))
          return;
  }
}

} // namespace

void CControlSurfaceBase::holdParamUpdates() {
  forEachHeldParam(points_.layers(), [](CUIParam* p) {
    p->postponeUpdates(); // a ui-param already postponing keeps what it collected
    return true;
  });
}

CError* CControlSurfaceBase::startUnholdTimer() {
  // A timer still running from an earlier gesture is ended first and its held updates are
  // delivered, so that no more than one timer runs.
  if (unholdTimer_.resolve() != nullptr)
    if (CError* error = flushHeldUpdates())
      return KEL_TRACE_CTX(error, getFullName());
  // The spent timer goes before the new child is made, since both are called "unhold-timer" in the
  // same parent.
  releaseSpentUnholdTimer();
  CAttrMap attrs;
  attrs.findOrInsert(CString("interval"))->value.setDouble(getAttrDouble("unhold-time"));
  CObject* timer = nullptr;
  const CString tag = getAttrString("interval-timer-tag");
  // Creation can fail after the object was made, so the timer is released in that case before the
  // error is returned.
  if (CError* error = createChild(timer, tag, CString("unhold-timer"), hasRuntimeTemplate(tag), nullptr, &attrs)) {
    if (timer != nullptr)
      timer->releaseObject();
    return KEL_TRACE_CTX(error, getFullName());
  }
  unholdTimer_.bind(this, timer->getFullName(), CString(), nullptr, CString());
  unholdTimer_.listen(CString("tick"), CString("unhold-timer"));
  return nullptr;
}

void CControlSurfaceBase::releaseSpentUnholdTimer() {
  if (spentUnholdTimer_ != nullptr) {
    spentUnholdTimer_->releaseObject();
    spentUnholdTimer_ = nullptr;
  }
}

CError* CControlSurfaceBase::flushHeldUpdates() {
  if (CObject* timer = unholdTimer_.resolve()) {
    // Unbinding comes first, so that a second flush no longer finds this timer and cannot put it
    // aside twice.
    unholdTimer_.unbind();
    // Its own tick may be what runs this; the timer is released once that
    // dispatch returned: by the posted event, or without an event bridge at
    // the next start or with the surface.
    releaseSpentUnholdTimer();
    spentUnholdTimer_ = timer;
    postBridgedEvent(getFullName(), CString("release-spent-unhold-timer"), nullptr);
  }
  CError* failed = nullptr;
  // Stops at the first parameter whose flush fails; those after it have not been flushed when the
  // error is returned.
  forEachHeldParam(points_.layers(), [&failed](CUIParam* p) {
    failed = p->flushPendingUpdates();
    return failed == nullptr;
  });
  if (failed != nullptr)
    return KEL_TRACE_CTX(failed, getFullName());
  return nullptr;
}

CError* CControlSurfaceBase::onReleaseSpentUnholdTimer() {
  releaseSpentUnholdTimer();
  return nullptr;
}

CError* CControlSurfaceBase::onUnholdTimer() {
  if (CError* error = flushHeldUpdates())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== published state

CError* CControlSurfaceBase::updateCurrentGraphPoint(bool force) {
  // The hovered point has precedence over the current one. Its index is published if its filter
  // mode is 1 or more, or whatever the mode when force is set; in the other cases -1 is published,
  // which takes back an earlier index.
  const CPointRef pair = points().hoveredPoint().layer != -1 && points().hoveredPoint().point != -1 ? points().hoveredPoint() : points().currentPoint();
  const CLayerData* layer = getLayer(pair.layer);
  if (layer != nullptr && pair.point >= 0 && pair.point < layer->pointCount && layer->uiParamFilterMode != nullptr) {
    const i32 mode = roundHalfAwayToInt(layer->uiParamFilterMode->getPlainValue(pair.point)[0]);
    if (mode >= 1 || force) {
      if (CError* error = setAttrInt(CString("current-graph-point"), pair.point))
        return KEL_TRACE_CTX(error, getFullName());
      return nullptr;
    }
  }
  if (CError* error = setAttrInt(CString("current-graph-point"), -1))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceBase::updateCursorDbDelta() {
  // The answer of the call can be ignored: on a refusal x is 0, and updateCursorDbDeltaAt checks
  // the same two pointer states before it uses the position.
  f64 x = 0.0;
  (void)cursorDbDeltaMouseX(x);
  return updateCursorDbDeltaAt(x);
}

bool CControlSurfaceBase::cursorDbDeltaMouseX(f64& x) {
  // Asking the display for the pointer costs a round trip every frame; the
  // motion events already tell where it is.
  x = 0.0;
  if (pointer().isMouseOutside || pointer().isRightButtonDown)
    return false;
  if (pointer().hasMotionMouseX) {
    f64 area[4];
    getViewArea(area);
    // The motion event is in window coordinates; taking off the view's left edge makes it relative
    // to the view. With the view at 300, a pointer at 340 gives 40.
    x = pointer().motionMouseWindowX - area[0];
    return true;
  }
  f64 mouse[2] = {0.0, 0.0};
  (void)getMousePosition(mouse, false, true);
  x = mouse[0];
  return true;
}

CError* CControlSurfaceBase::updateCursorDbDeltaAt(f64 mouseX) {
  CSpectrumContainer* container = getSpectrumContainer();
  if (container == nullptr)
    return nullptr;
  // Stays 0 unless both spectra have data and the pointer is over the view with the right button
  // up. The text is then left as it was and only the opacity hides it.
  f64 opacity = 0.0;
  auto withData = [](CSpectrum* s) { return s != nullptr && s->hasData() ? s : nullptr; };
  CSpectrum* main = withData(container->getMainSlot().primary);
  CSpectrum* other = nullptr;
  // The spectrum to compare with is the first imported one if it has data, otherwise the extra
  // one.
  if (container->getImportSlotCount() > 0 && container->getImportSlot(0) != nullptr)
    other = withData(container->getImportSlot(0)->primary);
  if (other == nullptr)
    other = withData(container->getExtraSlot().primary);
  if (!pointer().isMouseOutside && !pointer().isRightButtonDown && main != nullptr && other != nullptr) {
    const i32 column = static_cast<i32>(roundHalfAway(mouseX));
    // Positive when the other spectrum is the louder one: -17.5 against -20 is 2.5, which is
    // passed on as 25 tenths and shown as "2.5".
    const f64 delta = displayLevelAt(other->getCurve(0), column) - displayLevelAt(main->getCurve(0), column);
    if (CError* error = setAttrText(CString("curpos-db-delta"),
                                    formatTenths(static_cast<i64>(roundHalfAway(delta * 10.0)))))
      return KEL_TRACE_CTX(error, getFullName());
    opacity = 1.0;
  }
  if (CError* error = setAttrDouble(CString("curpos-db-delta-opacity"), opacity))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

f64 CControlSurfaceBase::displayLevelAt(const CSpectrumCurve* curve, i32 column) {
  // A missing curve or a column beside it reads as -300. When this happens to both curves the
  // difference is 0.
  if (curve == nullptr || column < 0 || column >= curve->points.count())
    return -300.0;
  // Rows map linearly from levelMax on the top row to levelMin on the bottom one.
  const f64 rows = curve->bottomY - curve->topY;
  if (rows == 0.0)
    return curve->levelMax;
  // With the top row at 0 for 0 dB and the bottom row at 100 for -90 dB, a point in row 50 reads
  // -45 dB. A curve without height has returned the upper level before this division.
  return curve->levelMax + (curve->points[column].y - curve->topY) * (curve->levelMin - curve->levelMax) / rows;
}

CString CControlSurfaceBase::formatTenths(i64 tenths) {
  // Adds 1 before changing the sign, because the smallest i64 has no positive counterpart. The
  // sign is written separately since -5 / 10 is 0 and would lose it: -5 becomes "-0.5".
  const u64 magnitude = tenths < 0 ? static_cast<u64>(-(tenths + 1)) + 1 : static_cast<u64>(tenths);
  std::string text = tenths < 0 ? "-" : "";
  text += std::to_string(magnitude / 10);
  text += '.';
  text += static_cast<char>('0' + magnitude % 10);
  return CString(text.c_str());
}

//==== hit tests, hover, focus position, number labels, point reset

bool CControlSurfaceBase::isPickable(i32 layerIndex) const {
  // The same conditions as the layer test in findNearestPoint; the two have to agree, or points
  // and segments of one layer would react differently to the mouse.
  const CLayerData* layer = getLayer(layerIndex);
  return layer != nullptr && layer->isEditable && !layer->isInactive && !layer->isPointsHidden;
}

CError* CControlSurfaceBase::updateHover(f64 x, f64 y) {
  editPointer().hoveredSegment = -1;
  // The distance limit is so large that in effect the hit rectangles decide, and the distance
  // picks among those that overlap.
  const i32 i = findNearestPoint(true, false, false, x, y, 1e10);
  points_.clearHeld();
  points_.setHovered(noPoint);
  if (i >= 0) {
    points_.setHeld({drawnPoints_[static_cast<size_t>(i)].ref});
    points_.setHovered(points().heldPoints().front());
  }
  refreshPoints();
  // Points come before segments: a segment is looked for only when no point lies under the mouse.
  if (points().heldPoints().empty())
    editPointer().hoveredSegment = findSegmentAt(true, x, y);
  points_.setHoverReadout(noPoint);
  points_.setHoverReadout(findSliderAt(x, y));
  // The hint for adding a point is shown only where the mouse meets no point, segment or slider,
  // since a click there would act on that instead.
  if (points().heldPoints().empty() && pointer().hoveredSegment < 0 &&
      (points().hoverReadoutPoint().layer == -1 || points().hoverReadoutPoint().point == -1)) {
    updateAddPointHint();
  } else {
    editPointer().addPointHintX = 0.0;
    editPointer().addPointHintY = 0.0;
  }
  return nullptr;
}

void CControlSurfaceBase::updateAddPointHint() {
  // The pair (0, 0) stands for no hint throughout, here and in updateAddPointHintAt.
  const auto clearHint = [this] { editPointer().addPointHintX = editPointer().addPointHintY = 0.0; };
  const CGlobalSettings* global = getGlobalSettings();
  const f64 width = getLastArea()[2];
  const f64 height = getLastArea()[3];
  // Sizes below 1 are refused because updateAddPointHintAt divides by width and height.
  if (global == nullptr || !global->isCurveDragAddsPoints || !settings().isSnapAddBand || width < 1.0 ||
      height < 1.0 || !points().heldPoints().empty()) {
    clearHint();
    return;
  }
  if (grab_.dragPoint.layer != -1 && grab_.dragPoint.point != -1) {
    clearHint();
    return;
  }
  auto* g = dynamic_cast<CGraph*>(getGraph());
  const CLayerData* layer = getLayer(getCurrentLayer());
  if (g == nullptr || pointer().isMouseOutside || pointer().isRightButtonDown ||
      (layer != nullptr && layer->isPointsHidden)) {
    clearHint();
    return;
  }
  f64 mouse[2] = {0.0, 0.0};
  (void)getMousePosition(mouse, false, true);
  updateAddPointHintAt(*g, mouse[0], mouse[1]);
}

void CControlSurfaceBase::updateAddPointHintAt(CGraph& g, f64 mouseX, f64 mouseY) {
  const f64 width = getLastArea()[2];
  const f64 height = getLastArea()[3];
  const f64 beforeX = pointer().addPointHintX;
  const f64 beforeY = pointer().addPointHintY;
  const f64 mouse[2] = {mouseX, mouseY};
  f64 snapped[2] = {0.0, 0.0};
  // Works in pixels of the view, and a result of (0, 0) is taken to mean that no curve is close
  // enough.
  g.findNearestGraphPoint(mouse, snapped, settings().isSnapAddBandToCurrent, 12.0);
  const auto clearHint = [this] { editPointer().addPointHintX = editPointer().addPointHintY = 0.0; };
  editPointer().addPointHintX = snapped[0];
  editPointer().addPointHintY = snapped[1];
  if (snapped[0] != 0.0 || snapped[1] != 0.0) {
    // Over an existing point a click grabs that point instead of adding one.
    if (findNearestPoint(true, false, true, snapped[0], snapped[1], 12.0) < 0) {
      // Stored as fractions of the view with y counted upwards: (200, 100) in a view of 800 by 400
      // becomes 0.25 and 0.75.
      editPointer().addPointHintX = snapped[0] / width;
      editPointer().addPointHintY = 1.0 - snapped[1] / height;
    } else {
      clearHint();
    }
  }
  // Compares with the hint from before the call, so a mouse resting on one spot does not cause
  // redraws.
  if (isPositionChanged(beforeX, beforeY, pointer().addPointHintX, pointer().addPointHintY))
    invalidate();
}

i32 CControlSurfaceBase::findSegmentAt(bool pickableOnly, f64 x, f64 y) const {
  if (segments_.empty())
    return -1;
  const f64 scale = const_cast<CControlSurfaceBase*>(this)->getUIScale();
  const f64 limit = settings().maxDistToSegment * scale;
  const f64 radius = settings().minDistToSegmentVertex * scale;
  // Starting from the limit makes one comparison serve both tests: a segment counts if it is
  // nearer than the limit and nearer than the best so far. Of equally near segments the first one
  // wins.
  f64 best = limit;
  i32 result = -1;
  for (i32 i = 0; i < static_cast<i32>(segments_.size()); ++i) {
    const CSegment& segment = segments_[static_cast<size_t>(i)];
    if (pickableOnly && !isPickable(segment.first.layer))
      continue;
    const f64 ax = segment.points[0];
    const f64 ay = segment.points[1];
    const f64 bx = segment.points[2];
    const f64 by = segment.points[3];
    f64 d = 1e10;
    // Near an end the mouse means the point there, not the segment.
    if (std::hypot(x - ax, y - ay) >= radius && std::hypot(x - bx, y - by) >= radius) {
      // q is the projection of the mouse onto the segment, scaled by its squared length. From (0,
      // 0) to (10, 0) with the mouse at (4, 3), q is 40 of 100, the foot lies at (4, 0) and the
      // distance is 3. A foot before or behind the segment means the distance to that end.
      const f64 q = (x - ax) * (bx - ax) + (y - ay) * (by - ay);
      const f64 length2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
      if (q <= 0.0)
        d = std::hypot(x - ax, y - ay);
      else if (q >= length2)
        d = std::hypot(x - bx, y - by);
      else if (length2 > 0.0)
        d = std::hypot(x - (ax + q / length2 * (bx - ax)), y - (ay + q / length2 * (by - ay)));
    }
    if (d < best) {
      best = d;
      result = i;
    }
  }
  return result;
}

// Returns how far along the segment the nearest point lies, 0 at the first end and 1 at the
// second, and the point itself. For a segment from (0, 0) to (10, 0) and the mouse at (4, 3) that
// is 0.4 and (4, 0). A segment without length gives 0 and the point (0, 0).
f64 CControlSurfaceBase::getSegmentFraction(const CSegment& segment, f64 x, f64 y, f64& nearestX,
                                            f64& nearestY) const {
  const f64 ax = segment.points[0];
  const f64 ay = segment.points[1];
  const f64 bx = segment.points[2];
  const f64 by = segment.points[3];
  const f64 q = (x - ax) * (bx - ax) + (y - ay) * (by - ay);
  const f64 length2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
  if (length2 <= 0.0) {
    nearestX = nearestY = 0.0;
  } else if (q <= 0.0) {
    nearestX = ax;
    nearestY = ay;
  } else if (q >= length2) {
    nearestX = bx;
    nearestY = by;
  } else {
    nearestX = ax + q / length2 * (bx - ax);
    nearestY = ay + q / length2 * (by - ay);
  }
  const f64 length = std::sqrt(length2);
  // Below a thousandth the length is too small to divide by, and the fraction is 0.
  return length < 0.001 ? 0.0 : std::hypot(nearestX - ax, nearestY - ay) / length;
}

// Finds the view position of what is being dragged: a place on a segment, or else a point. The
// results are written just before true is returned, so after false the caller's values are
// unchanged.
bool CControlSurfaceBase::getFocusPosition(f64& outX, f64& outY) {
  f64 x = 0.0;
  f64 y = 0.0;
  if (grab_.dragSegment >= 0 && selection() != nullptr && selection()->getSegmentEnds().size() == 2) {
    const CPointRef firstEnd = selection()->getSegmentEnds()[0];
    const CPointRef secondEnd = selection()->getSegmentEnds()[1];
    const CPointData* a = getPointRecordAt(firstEnd);
    const CPointData* b = getPointRecordAt(secondEnd);
    if (a == nullptr || b == nullptr)
      return false;
    f64 t = grab_.dragSegmentPos;
    if (grab_.dragSegment < static_cast<i32>(segments_.size())) {
      const CSegment& segment = segments_[static_cast<size_t>(grab_.dragSegment)];
      // The selection may hold the two ends in the opposite order to the segment, as after points
      // have been renumbered. The fraction then counts from the other end, so 0.3 becomes 0.7.
      if (!(segment.first == firstEnd) && !(segment.second == secondEnd))
        t = 1.0 - t;
    }
    x = clamp01(a->valueX + (b->valueX - a->valueX) * t);
    y = a->valueY + (b->valueY - a->valueY) * t;
  } else {
    const CPointData* p = getPointRecordAt(grab_.dragPoint);
    if (p == nullptr)
      return false;
    x = clamp01(p->valueX);
    y = updates().isCurveDataValid ? p->curveValue : p->valueY;
  }
  outX = x * layout().plotWidth + layout().plotX;
  outY = (1.0 - clamp01(y)) * layout().plotHeight + layout().plotY;
  return true;
}

CString CControlSurfaceBase::getPointNumberLabel(const CPointRef& ref) {
  const CPointData* p = getPointRecordAt(ref);
  if (p == nullptr)
    return CString();
  // A label is given only within the limits for groups and points; otherwise it is empty. It is a
  // single character whose code is the base plus the index: with a base of 49, the code of "1",
  // point 2 shows "3".
  const i32 g = getLayerGroup(ref.layer);
  CString out;
  if (g >= 0 && g < settings().maxPointNumberShownGroups && ref.point < settings().maxPointNumberShown)
    out.appendCode(static_cast<u32>(p->numberBase + ref.point));
  return out;
}

bool CControlSurfaceBase::isInsideAreaRect(f64 x, f64 y) const {
  f64 r[4] = {layout().areaRect[0], layout().areaRect[1], layout().areaRect[2], layout().areaRect[3]};
  // The rectangle is widened by 7 on each side, so (10, 10, 100, 50) becomes (3, 3, 114, 64). One
  // that is practically empty is left alone; otherwise an absent area would turn into a square of
  // 14 that catches the mouse.
  if (r[2] >= 1e-5 && r[3] >= 1e-5) {
    r[0] -= 7.0;
    r[1] -= 7.0;
    r[2] += 14.0;
    r[3] += 14.0;
  }
  return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3];
}

void CControlSurfaceBase::resetPointParams(i32 layerIndex, i32 point, i32 undoRecord) {
  CLayerData* layer = getLayer(layerIndex);
  if (layer == nullptr)
    return;
  // With undoRecord -1 the resets make their own undo entry; any other number names the record
  // they belong to, and no new entry is asked for.
  const bool withUndo = undoRecord == -1;
  auto reset = [&](CUIParam* p, i32 element) {
    if (p != nullptr)
      p->resetValue(element, withUndo, false, -1, undoRecord);
  };
  // A point of -1 resets the layer as a whole, which adds the freehand mode at the start and the
  // point count at the end to the parameters with a value per point.
  if (point == -1)
    reset(layer->uiParamFreeformDrawing, 0);
  for (CUIParam* p : {layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn,
                      layer->uiParamFilterMode, layer->uiParamPrevFilterMode})
    reset(p, point);
  if (point == -1)
    reset(layer->uiParamCount, -1);
}

void CControlSurfaceBase::resetPoint(const CPointRef& ref) {
  if (isValidPoint(ref))
    resetPointParams(ref.layer, ref.point, -1);
}

void CControlSurfaceBase::resetPointAt(bool alsoLinked, f64 x, f64 y) {
  if (!modes_.isSliderMode)
    return;
  const i32 i = findNearestPoint(true, false, false, x, y, 1e10);
  if (i >= 0) {
    const CPointRef ref = drawnPoints_[static_cast<size_t>(i)].ref;
    if (isValidPoint(ref)) {
      resetPointParams(ref.layer, ref.point, -1);
      if (alsoLinked) {
        // The linked layer is reset at the same point index. If there is no layer of that name the
        // lookup gives -1, which isValidPoint turns down.
        const i32 linked = findLayerByName(getLayer(ref.layer)->linkedLayer);
        if (isValidPoint({linked, ref.point}))
          resetPointParams(linked, ref.point, -1);
      }
    }
  }
  points_.clearHeld();
  points_.setHovered(noPoint);
  refreshPoints();
  points_.setHoverReadout(noPoint);
}

//==== simple-xy points

CError* CControlSurfaceBase::addSimplePoint(i32 layerIndex, f64 x, f64 y, i32 group) {
  CLayerData* layer = getLayer(layerIndex);
  i32 count = 0;
  i32 maximum = 0;
  if (CError* error = getPointCount(layerIndex, count, maximum, group))
    return KEL_TRACE_CTX(error, getFullName());
  if (count >= maximum || layer->pointCount < 1)
    return nullptr;
  clearHoverAndSelection();
  // The points on show belong to another group. They are written to the ui-param first, so that
  // the new point is added to them and not to an empty list.
  if (updates().pointsFromParamData) {
    markLayerDirty(layerIndex);
    if (CError* error = commitPendingChanges())
      return KEL_TRACE_CTX(error, getFullName());
  }
  const f64 xn = (x - layout().plotX) / layout().plotWidth;
  const f64 yn = 1.0 - (y - layout().plotY) / layout().plotHeight;
  // A new point lies strictly between the end points.
  const f64 firstX = getPointRecord(*layer, 0)->valueX;
  const f64 lastX = getPointRecord(*layer, layer->pointCount - 1)->valueX;
  // Keeps a margin of 0.001 to either end. With ends at 0 and 1, a point at 0.9995 is refused,
  // which keeps the first and last index with the end points.
  if (xn > lastX - 0.001 || xn < firstX + 0.001)
    return nullptr;
  const CUIParamValue added(positionToNormalized(false, layerIndex, xn), positionToNormalized(true, layerIndex, yn));
  if (layer->uiParamXY != nullptr)
    undoGroup().addParam(layer->uiParamXY);
  // The new point is handed to the sort, which puts it into its place by x and writes the whole
  // list in one call.
  if (CError* error = sortSimplePoints(layerIndex, group, &added))
    return KEL_TRACE_CTX(error, getFullName());
  refreshLayerFromParams(layerIndex);
  // The sort does not report which index the new point got. Once the layer has been read again,
  // the record closest to the point's own position is taken as the new one.
  const f64 px = clamp01(normalizedToPosition(false, layerIndex, added[0]));
  const f64 py = clamp01(normalizedToPosition(true, layerIndex, added[1]));
  i32 index = -1;
  f64 best = 1e10;
  for (i32 i = 0; i < layer->pointCount; ++i) {
    const CPointData* p = getPointRecord(*layer, i);
    if (const f64 d = std::hypot(p->valueX - px, p->valueY - py); d < best) {
      best = d;
      index = i;
    }
  }
  if (CError* error = updatePointMarkers())
    return KEL_TRACE_CTX(error, getFullName());
  points_.setLastAdded(CPointRef{layerIndex, index});
  return nullptr;
}

CError* CControlSurfaceBase::removeSimplePoint(const CPointRef& target, bool isTempPoint, i32 group, bool commitUndo,
                                               const std::vector<i32>* groups) {
  CLayerData* layer = getLayer(target.layer);
  clearHoverAndSelection();
  if (updates().pointsFromParamData) {
    markLayerDirty(target.layer);
    if (CError* error = commitPendingChanges())
      return KEL_TRACE_CTX(error, getFullName());
  }
  // The curve needs its two end points, so removing one of them resets its height instead.
  if (target.point == 0 || target.point == layer->pointCount - 1)
    return resetEndPointY(target);
  const std::vector<i32> single{group};
  const std::vector<i32>& targets = groups != nullptr ? *groups : single;
  for (CUIParam* p : {layer->uiParamXY, layer->uiParamX, layer->uiParamY, layer->uiParamBw, layer->uiParamDyn,
                      layer->uiParamFilterMode, layer->uiParamPrevFilterMode, layer->uiParamCount}) {
    if (p == nullptr)
      continue;
    if (!isTempPoint)
      undoGroup().addParam(p);
    for (i32 g : targets) {
      i32 count = 0;
      i32 maximum = 0;
      if (CError* error = getPointCount(target.layer, count, maximum, g))
        return KEL_TRACE_CTX(error, getFullName());
      // The remaining elements close up and keep their order: without point 1, elements 0, 2 and 3
      // become 0, 1 and 2. Copying the last point into the gap, as removePoint does, would break
      // the order by x.
      std::vector<CUIParamValue> rest;
      for (i32 e = 0; e < count; ++e)
        if (e != target.point)
          rest.push_back(p->getValue(e, g));
      if (!rest.empty())
        p->setValues(0, static_cast<i32>(rest.size()), rest.data(), true, g);
    }
  }
  if (commitUndo && !isTempPoint)
    undoGroup().commit(CString("Control point remove"));
  refreshLayerFromParams(target.layer);
  return nullptr;
}

CError* CControlSurfaceBase::resetEndPointY(const CPointRef& target) {
  if (!settings().isSimpleXyParamMode)
    return nullptr;
  CLayerData* layer = getLayer(target.layer);
  CPointData* point = getPointRecordAt(target);
  if (layer == nullptr || point == nullptr)
    return nullptr;
  if (layer->uiParamXY != nullptr) {
    // Component 1 of the default is the height; x is left alone, so the end point stays at its
    // edge. The default is normalized and is converted to a plot position, because
    // collectPointChange converts back from one.
    const f64 y = clamp01(normalizedToPosition(true, target.layer, layer->uiParamXY->getDefaultValue(target.point, 1)));
    point->valueY = point->posY = y;
  }
  // Going through the dirty marks has the whole layer written when the points on show come from
  // another group.
  markPointDirty(target.layer, target.point);
  if (CError* error = commitPendingChanges())
    return KEL_TRACE_CTX(error, getFullName());
  clearHoverAndSelection();
  queueLayoutUpdate();
  return nullptr;
}

CError* CControlSurfaceBase::sortSimplePoints(i32 layerIndex, i32 group, const CUIParamValue* newPoint) {
  CLayerData* layer = getLayer(layerIndex);
  if (!settings().isSimpleXyParamMode || layer == nullptr || layer->uiParamXY == nullptr)
    return nullptr;
  i32 n = 0;
  i32 maximum = 0;
  if (CError* error = getPointCount(layerIndex, n, maximum, group))
    return KEL_TRACE_CTX(error, getFullName());
  struct CEntry {
    f64 x;
    f64 y;
    i32 before;
  };
  // The map sorts by x in steps of 1/10000. An x of 0.25 has the key 2500, and a second one at the
  // same place takes 2501, the next free key.
  std::map<i64, CEntry> sorted;
  auto insert = [&sorted](f64 x, f64 y, i32 before) {
    i64 key = static_cast<i64>(roundHalfAwayToInt(x * 10000.0));
    while (sorted.count(key) != 0)
      ++key; // equal keys keep their order of insertion
    sorted.emplace(key, CEntry{x, y, before});
  };
  for (i32 i = 0; i < n; ++i) {
    // During a drag the records hold the newest positions, while the ui-param may not have
    // received them yet. Otherwise the ui-param's values for the group are the source.
    if (grab_.hasDragMoved) {
      const CPointData* p = getPointRecord(*layer, i);
      insert(positionToNormalized(false, layerIndex, p->posX), positionToNormalized(true, layerIndex, p->posY), i);
    } else {
      const CUIParamValue v = layer->uiParamXY->getValue(i, group);
      insert(v[0], v[1], i);
    }
  }
  if (newPoint != nullptr)
    insert((*newPoint)[0], (*newPoint)[1], -1);
  // The lists are compared in their old form and changed in a copy. Were one list used for both,
  // two points changing places would go wrong: 1 becomes 2, and the step from 2 to 1 would then
  // turn it back.
  const std::vector<CPointRef> heldBefore = points().heldPoints();
  std::vector<CPointRef> held = points().heldPoints();
  const std::vector<CPointRef> selectedBefore =
      selection() != nullptr ? selection()->getSelectedPoints() : std::vector<CPointRef>();
  std::vector<CPointRef> selected = selectedBefore;
  const std::vector<CPointRef> endsBefore =
      selection() != nullptr ? selection()->getSegmentEnds() : std::vector<CPointRef>();
  std::vector<CPointRef> ends = endsBefore;
  auto moveFirst = [layerIndex](const std::vector<CPointRef>& before, std::vector<CPointRef>& after, i32 from, i32 to) {
    for (size_t j = 0; j < before.size(); ++j)
      if (before[j] == CPointRef{layerIndex, from}) {
        after[j] = CPointRef{layerIndex, to};
        return;
      }
  };
  const bool followDrag = isMainDragActive();
  CPointRef dragged = grab_.dragPoint;
  CPointRef hovered = points().hoveredPoint();
  std::vector<CUIParamValue> values;
  bool changed = false;
  i32 k = 0;
  for (const auto& [key, entry] : sorted) {
    values.emplace_back(entry.x, entry.y);
    CPointData* record = getPointRecord(*layer, k);
    record->valueX = record->posX = normalizedToPosition(false, layerIndex, entry.x);
    record->valueY = record->posY = normalizedToPosition(true, layerIndex, entry.y);
    // entry.before is the old index and k the new one. An added point has -1, which matches no k,
    // so adding counts as a change even when it is the last in order.
    if (entry.before != k)
      changed = true;
    if (entry.before != -1 && entry.before != k) {
      moveFirst(heldBefore, held, entry.before, k);
      moveFirst(selectedBefore, selected, entry.before, k);
      if (endsBefore.size() == 2)
        for (size_t j = 0; j < 2; ++j)
          if (endsBefore[j] == CPointRef{layerIndex, entry.before})
            ends[j] = CPointRef{layerIndex, k};
      // The dragged and the hovered point follow their new index only during a main drag; the
      // comparison uses the old references, which are replaced after the loop.
      if (followDrag && grab_.dragPoint == CPointRef{layerIndex, entry.before})
        dragged = CPointRef{layerIndex, k};
      if (followDrag && points().hoveredPoint() == CPointRef{layerIndex, entry.before})
        hovered = CPointRef{layerIndex, k};
    }
    ++k;
  }
  // The order was right already, so the ui-param is not written and nobody is notified.
  if (!changed)
    return nullptr;
  points_.setHeld(held);
  grab_.dragPoint = dragged;
  points_.setHovered(hovered);
  if (selection() != nullptr) {
    selection()->renumberPoints(selected, ends);
  }
  if (grab_.dragSegment >= 0 && grab_.dragSegment < static_cast<i32>(segments_.size()) && ends.size() == 2) {
    // Records whether the segment in the list of drawn segments still joins the selected ends
    // after the renumbering. That list is not rebuilt here, so it may name the old indices.
    const CSegment& segment = segments_[static_cast<size_t>(grab_.dragSegment)];
    editPointer().segmentEndsChanged = !(segment.first == ends[0] && segment.second == ends[1]);
  }
  // Written after held, selected and dragged points have their new numbers, so that the change
  // notice meets references that fit the new order.
  layer->uiParamXY->setValues(0, static_cast<i32>(values.size()), values.data(), true, group);
  return nullptr;
}

void CControlSurfaceBase::queueLayoutUpdate() {
  // Without an area or its solver, as before the view is laid out, the call does nothing. The
  // force flag is set before queueing so that the area is taken up even if its own size has not
  // changed.
  if (CViewArea* area = getArea(); area != nullptr && area->solver() != nullptr) {
    area->setForceUpdate();
    area->solver()->queueUpdate(area);
  }
}

void CControlSurfaceBase::refreshPoints() {
  // Sets the flag as well as asking for a redraw: the redraw alone would not say that the points
  // have to be worked out again.
  editUpdates().needsPointUpdate = true;
  invalidate();
}

} // namespace kel
