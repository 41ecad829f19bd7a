/*
 * Turns drag, wheel, scale and reset gestures into value changes of one component of a bound
 * parameter. startDrag finds the targets and notes the start values; advanceDrag works each new
 * value out from those; finishDrag closes the change and commits the undo group. Values reach the
 * parameter through setElementValue, which also moves the other active groups; resets go to the
 * parameter directly. With an update timer, drag values wait in pendingValues_ until the next tick
 * or the finish. A drag opens its change late, at the first value written and not at its start.
 */
#include "UI/Controls/CUIParamController.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Surface/CControlSurfaceExtern.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CGlobalSettings.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kel {

namespace {

// An integer of the record, -1 when absent or not a number.
i32 intOr(CAttrMap* data, const char* name) {
  CAttrValue* value = data != nullptr ? findAttrValue(*data, CString(name)) : nullptr;
  if (value == nullptr)
    return -1;
  const i32 parsed = value->getInt();
  return value->hasValid(CAttrValue::kValidInt) ? parsed : -1;
}

} // namespace

CUIParamController::CUIParamController() {
  sensitivity_ = 1.0;
}

CUIParamController::~CUIParamController() = default;

// "update-timer" is the event that setUpdateFps hooks to the timer's tick; the other events drive
// the scale and shift gestures. Both advance events lead to the same code.
void CUIParamController::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("update-fps"), &callMemberAttr<&CUIParamController::attrUpdateFps>);
  addMemberEvent<&CUIParamController::onAdvanceScale>(info, "advance-scale");
  addMemberEvent<&CUIParamController::onAdvanceShift>(info, "advance-shift");
  addMemberEvent<&CUIParamController::onFinishScale>(info, "finish-scale");
  addMemberEvent<&CUIParamController::onFinishShift>(info, "finish-shift");
  addMemberEvent<&CUIParamController::onScale>(info, "scale");
  addMemberEvent<&CUIParamController::onStartScale>(info, "start-scale");
  addMemberEvent<&CUIParamController::onStartShift>(info, "start-shift");
  addMemberEvent<&CUIParamController::onUpdateTimer>(info, "update-timer");
}

CError* CUIParamController::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  isAxisZero_ = getAttrBool("is-axis-zero");
  isParamMinMaxEnabled_ = getAttrBool("is-param-min-max-enabled");
  useFirstElementReset_ = getAttrBool("use-first-element-reset");
  isVertical_ = getAttrBool("is-vertical");
  sensitivity_ = getAttrDouble("sensitivity");
  forcedMaster_.bind(this, CString(), CString(), nullptr, CString("forced-master-controller"));
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  globalSettings_.setRequired(true);
  interfaceClient_.bind(this, CString(), CString(), nullptr, CString("interface-client"));
  if (CAudioInterfaceClient* client = interfaceClient_.resolve())
    undoGroup_.attach(client);
  return nullptr;
}

void CUIParamController::onRelease() {
  if (dragging_)
    dragInfo_.stopDrag();
  dragging_ = false;
  undoGroup_.detachAll();
  updateTimer_ = nullptr;
  CView::onRelease();
}

CError* CUIParamController::removeChild(CObject* child) {
  // Forget the timer before the base class removes it, or later calls would use a pointer to a
  // removed object.
  if (child == updateTimer_)
    updateTimer_ = nullptr;
  KEL_TRY(CView::removeChild(child));
  return nullptr;
}

//==== targets

void CUIParamController::resolveTargets() {
  // Each target is looked up until it is found and then kept, so the lookups repeat only for what
  // is missing.
  if (controlSurface_ == nullptr) {
    CObject* found = nullptr;
    if (CError* error = findObjectByAttr(found, CString("control-surface"), false))
      logAndDestroyError(error);
    else if (found != nullptr) {
      controlSurface_ = dynamic_cast<CControlSurfaceExtern*>(found);
      // The surface's rate takes over: once a surface is found, attrUpdateFps ignores this
      // controller's own attribute.
      if (controlSurface_ != nullptr)
        logAndDestroyError(setUpdateFps(found->getAttrInt("update-fps")));
      else
        logAndDestroyError(KEL_ERROR_CTX(getFullName(), "@kelstr_ui_param_controller_surface Not a control surface."));
    }
  }
  if (uiParam_ == nullptr) {
    if (CError* error = findObjectByAttr(uiParam_, CString("ui-param"), false)) {
      uiParam_ = nullptr;
      logAndDestroyError(error);
    } else if (uiParam_ != nullptr) {
      componentIndex_ = uiParam_->getComponentCount() == 2 ? 1 : 0;
    }
  }
  if (countParam_ == nullptr) {
    if (CError* error = findObjectByAttr(countParam_, CString("ui-param-count"), false)) {
      countParam_ = nullptr;
      logAndDestroyError(error);
    }
  }
}

CView* CUIParamController::lookUpScaleReadout() {
  if (scaleReadout_ == nullptr) {
    if (CError* error = findObjectByAttr(scaleReadout_, CString("scale-readout"), false)) {
      scaleReadout_ = nullptr;
      logAndDestroyError(error);
    }
  }
  return scaleReadout_;
}

//==== helpers

bool CUIParamController::isDiscrete() {
  if (uiParam_ == nullptr || !uiParam_->checkActivity())
    return false;
  CParamBridge* bridge = uiParam_->getBridge();
  if (bridge == nullptr || !bridge->hasInfo())
    return false;
  const CAudioParamConverter* converter = bridge->getInfo()->getConverter(0);
  return converter != nullptr && converter->isDiscrete();
}

i32 CUIParamController::getFullRangeCount() {
  if (countParam_ != nullptr)
    return static_cast<i32>(roundHalfAway(countParam_->getPlainValue(0)[0]));
  return uiParam_ != nullptr ? uiParam_->getElementCount(-1) : 0;
}

// intOr gives -1 for a missing number, so an event that lacks the element or the count addresses
// the whole range.
void CUIParamController::elementRange(i32 element, i32 count, i32& first, i32& n) {
  if (element == -1 || count == -1) {
    first = 0;
    n = getFullRangeCount();
  } else {
    first = element;
    n = count;
  }
}

f64 CUIParamController::getNormalizedComponent(i32 element) {
  return uiParam_ != nullptr ? uiParam_->getValue(element)[componentIndex_] : 0.0;
}

f64 CUIParamController::getPlainComponent(i32 element) {
  return uiParam_ != nullptr ? uiParam_->getPlainValue(element)[componentIndex_] : 0.0;
}

// Two centres are possible. With a zero axis it is the position of plain 0, so a linear range of
// -12 to 12 gives 0.5; the parameter's own "is-axis-zero" outranks the controller's. Otherwise it
// is midway between the lowest and highest value of the full range, not just of the dragged
// elements: 0.2 and 0.6 give 0.4.
f64 CUIParamController::getScaleCentre() {
  bool axisZero = isAxisZero_;
  if (uiParam_ != nullptr && uiParam_->findAttr(CString("is-axis-zero")) != nullptr)
    axisZero = uiParam_->getAttrBool("is-axis-zero");
  if (axisZero) {
    CParamBridge* bridge = uiParam_ != nullptr ? uiParam_->getBridge() : nullptr;
    if (bridge == nullptr)
      return 0.5;
    return bridge->plainToNormalizedClamped(bridge->getElementSize() >= 2 ? 1 : 0, 0.0);
  }
  const i32 n = getFullRangeCount();
  if (n < 1 || uiParam_ == nullptr)
    return 0.5;
  f64 lo = 1.0;
  f64 hi = 0.0;
  for (i32 e = 0; e < n; ++e) {
    const f64 v = uiParam_->getValue(e)[componentIndex_];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return (lo + hi) * 0.5;
}

void CUIParamController::updateActiveGroups() {
  activeGroups_.setCount(0);
  if (!multiGroupFlag)
    return;
  const CString path(getAttrString("active-audio-groups"));
  if (path.isEmpty())
    return;
  auto* list = dynamic_cast<CValueList*>(findObject(path));
  if (list == nullptr)
    return;
  const CStringList& values = list->getValues();
  for (i32 i = 0; i < values.count(); ++i) {
    // Entries need exactly two non-empty parts: "a;3" gives group index 2, while "a" and "a;3;b"
    // are skipped. Looking for a third part is what tells the last case apart.
    const std::string text(values[i].toStdString());
    std::string parts[3];
    i32 partCount = 0;
    size_t from = 0;
    while (from <= text.size() && partCount < 3) {
      const size_t at = text.find(';', from);
      const std::string part = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
      if (!part.empty())
        parts[partCount++] = part;
      if (at == std::string::npos)
        break;
      from = at + 1;
    }
    if (partCount != 2)
      continue;
    activeGroups_.add(CString(parts[1].c_str()).parseInt(0) - 1);
  }
}

// Called before each drag write; the first call opens the change. A follower whose master edits
// the same bridge opens none unless active groups are listed, so changeOpen_ stays false and
// finishDrag leaves the change and the undo group alone.
void CUIParamController::beginDragChange() {
  if (changeOpen_ || uiParam_ == nullptr)
    return;
  updateActiveGroups();
  const bool sameBridgeFollower = masterController_ != nullptr && masterController_->uiParam_ != nullptr &&
                                  masterController_->uiParam_->getBridge() == uiParam_->getBridge();
  if (activeGroups_.count() > 0 || !sameBridgeFollower) {
    undoGroup_.addParam(uiParam_);
    uiParam_->beginChange(0, -1, &activeGroups_, true);
    changeOpen_ = true;
  }
}

// The other components are read back and written unchanged. Other active groups get the same
// difference, not the same value, so the distance between groups stays: 0.4 to 0.5 here moves a
// group at 0.7 to 0.8.
void CUIParamController::setElementValue(i32 element, f64 value) {
  CUIParamValue vec = uiParam_->getValue(element);
  const f64 old = vec[componentIndex_];
  vec[componentIndex_] = value;
  uiParam_->setValue(element, -1, vec);
  if (activeGroups_.count() == 0)
    return;
  const f64 diff = value - old;
  const i32 current = uiParam_->getGroup();
  for (i32 i = 0; i < activeGroups_.count(); ++i) {
    const i32 g = activeGroups_[i];
    if (g == current)
      continue;
    CUIParamValue other = uiParam_->getValue(element, g);
    other[componentIndex_] += diff;
    uiParam_->setValue(element, g, other);
  }
}

void CUIParamController::applyPending() {
  if (uiParam_ == nullptr) {
    pendingValues_.clear();
    return;
  }
  // The map holds one value per element, so several moves between two ticks cost one write with
  // the latest value.
  for (auto* n = pendingValues_.first(); n != nullptr; n = CTreeMap<i32, f64>::next(n)) {
    beginDragChange();
    setElementValue(n->key, n->value);
  }
  pendingValues_.clear();
}

//==== gestures

void CUIParamController::startDrag(i32 mode, i32 element, i32 count, CUIParamController* master, bool overrideAxis,
                                   bool axis) {
  // No value is written yet: this notes the start values and the centre that the drag refers to.
  // Keeping both fixed means each move is worked out afresh, without rounding errors piling up or
  // the centre drifting as the values change.
  resolveTargets();
  if (uiParam_ == nullptr)
    return;
  dragMode_ = mode;
  elementRange(element, count, firstElement_, trackedCount_);
  trackedCount_ = std::max(trackedCount_, 0);
  startValues_.setCount(trackedCount_);
  for (i32 i = 0; i < trackedCount_; ++i)
    startValues_[i] = uiParam_->getValue(firstElement_ + i)[componentIndex_];
  scaleCentre_ = getScaleCentre();
  relative_ = mode != kAbsolute;
  masterController_ = master != nullptr ? master : forcedMaster_.resolve();
  // The forced master may turn out to be this controller, which must not follow itself.
  if (masterController_ == this)
    masterController_ = nullptr;
  auto* parentView = dynamic_cast<CView*>(getOwner());
  CDragHost* host = parentView != nullptr ? static_cast<CDragHost*>(parentView) : static_cast<CDragHost*>(this);
  CDragInfo* masterDrag =
      masterController_ != nullptr && masterController_->dragInfo_.isActive ? &masterController_->dragInfo_ : nullptr;
  if (CError* error =
          dragInfo_.startDrag(host, masterDrag, overrideAxis ? axis : isVertical_, relative_, relative_))
    logAndDestroyError(error);
  changeOpen_ = false;
  dragging_ = true;
  CGlobalSettings* settings = globalSettings_.resolve();
  const f64 base = settings != nullptr ? settings->dragPrecision : 0.0;
  const f64 density = getPixelDensity();
  // Dividing by the density makes the same distance in points count alike on dense displays:
  // precision 0.004, density 2 and sensitivity 1 give a factor of 0.002. Without settings the
  // factor is 0 and a drag moves nothing.
  const f64 toPoints = density > 0.0 ? 1.0 / density : 1.0;
  const f64 sensitivity = master != nullptr ? master->sensitivity_ : sensitivity_;
  dragInfo_.valueFactor = base * toPoints * sensitivity;
}

void CUIParamController::advanceDrag(bool isShift, bool limitAtRange) {
  if (!dragging_ || dragMode_ == kAbsolute || uiParam_ == nullptr)
    return;
  dragInfo_.processMouseMove(isShift, true);
  if (relative_ && masterController_ == nullptr)
    dragInfo_.wrapAroundCursor();
  const CDragItem* item = dragInfo_.item(0);
  // d counts against the value: shift subtracts it and scale uses 1 - d. With a positive factor,
  // the flip makes a growing valueX raise the value of a horizontal controller, while a growing
  // valueY lowers that of a vertical one.
  f64 d = dragInfo_.valueFactor * (dragInfo_.isVertical ? item->valueY : item->valueX);
  if (!isVertical_)
    d = -d;
  if (trackedCount_ < 1)
    return;
  const f64 factor = 1.0 - d;
  const i64 percent = static_cast<i64>(roundHalfAway(100.0 * factor));
  const bool discrete = updateTimer_ == nullptr && isDiscrete();
  for (i32 i = 0; i < trackedCount_; ++i) {
    const i32 e = firstElement_ + i;
    f64 v = 0.0;
    if (dragMode_ == kShift) {
      v = startValues_[i] - d;
    } else {
      // Scaling leaves out elements that are not selected on the surface; shifting takes no notice
      // of the selection.
      if (controlSurface_ != nullptr && !controlSurface_->isUIParamElementSelected(uiParam_, e))
        continue;
      // Distances from the centre grow or shrink: start 0.8, centre 0.4 and d = -0.25 give factor
      // 1.25 and value 0.9, and the readout shows 125%.
      v = (startValues_[i] - scaleCentre_) * factor + scaleCentre_;
      if (scaleReadout_ != nullptr) {
        const std::string title = std::to_string(percent) + "%";
        logAndDestroyError(scaleReadout_->setAttrText(CString("title"), CString(title.c_str())));
      }
    }
    if (limitAtRange && (v < -0.0001 || v > 1.0001))
      dragInfo_.setOneSidedLimit();
    // Under a timer the raw value waits for applyPending, so the rounding and limits below act
    // only on direct writes.
    if (updateTimer_ != nullptr) {
      pendingValues_.findOrInsert(e)->value = v;
      continue;
    }
    beginDragChange();
    if (discrete) {
      // Round in plain units, then convert back, so the value lands on a whole step. The bridge
      // can't be null here, as isDiscrete has checked it.
      CParamBridge* bridge = uiParam_->getBridge();
      v = bridge->plainToNormalized(componentIndex_,
                                    roundHalfAway(bridge->normalizedToPlain(componentIndex_, v)));
    }
    if (isParamMinMaxEnabled_) {
      const i32 c = uiParam_->getComponentCount() >= 2 ? (isVertical_ ? 1 : 0) : 0;
      f64 lo = uiParam_->getMinValue(c);
      f64 hi = uiParam_->getMaxValue(c);
      // The limits are plain values and v is normalized, so the bridge converts them before the
      // comparison. If they cross, the upper one wins.
      if (CParamBridge* bridge = uiParam_->getBridge()) {
        lo = bridge->plainToNormalized(c, lo);
        hi = bridge->plainToNormalized(c, hi);
      }
      v = std::min(hi, std::max(lo, v));
    }
    setElementValue(e, v);
  }
}

void CUIParamController::finishDrag() {
  // Flush first: queued values must be written while the change can still be closed below, and
  // beginDragChange still needs masterController_, which is cleared last.
  if (updateTimer_ != nullptr)
    logAndDestroyError(onUpdateTimer());
  if (changeOpen_) {
    if (uiParam_ != nullptr)
      uiParam_->endChange(true);
    undoGroup_.commit(CString());
    changeOpen_ = false;
  }
  if (dragging_)
    dragInfo_.stopDrag();
  trackedCount_ = 0;
  dragging_ = false;
  masterController_ = nullptr;
}

// Works only inside a drag started as kAbsolute, where advanceDrag does nothing; each tracked
// element gets the same value.
void CUIParamController::setAbsoluteValue(f64 value) {
  resolveTargets();
  if (uiParam_ == nullptr || !dragging_ || dragMode_ != kAbsolute || trackedCount_ < 1)
    return;
  for (i32 i = 0; i < trackedCount_; ++i) {
    const i32 e = firstElement_ + i;
    if (updateTimer_ != nullptr) {
      pendingValues_.findOrInsert(e)->value = value;
      continue;
    }
    beginDragChange();
    setElementValue(e, value);
  }
}

void CUIParamController::applyWheel(i32 element, i32 count, bool isShift, f64 delta) {
  resolveTargets();
  if (changeOpen_ || uiParam_ == nullptr)
    return;
  f64 step = 0.0;
  if (isDiscrete()) {
    CParamBridge* bridge = uiParam_->getBridge();
    // One call moves a discrete parameter by one plain unit, whatever the size of delta: on a
    // linear range of 0 to 10 the step is 0.1 up or down.
    const f64 s = delta > 0.01 ? 1.0 : -1.0;
    step = bridge->plainToNormalized(componentIndex_, s) - bridge->plainToNormalized(componentIndex_, 0.0);
  } else {
    CGlobalSettings* settings = globalSettings_.resolve();
    const f64 wheel = settings != nullptr ? settings->mouseWheelPrecision : 0.0;
    const f64 shift = isShift ? (settings != nullptr ? settings->shiftKeyPrecision : 0.0) : 1.0;
    step = delta * wheel * shift;
  }
  updateActiveGroups();
  uiParam_->beginChange(1, count == 1 ? element : -1, &activeGroups_, false);
  for (i32 e = element; e < element + count; ++e) {
    const f64 v = std::clamp(uiParam_->getValue(e)[componentIndex_] + step, 0.0, 1.0);
    setElementValue(e, v);
  }
  uiParam_->endChange(false);
  // A drag that has begun but not yet opened a change keeps its start values in step; otherwise
  // its next move would undo the wheel.
  if (trackedCount_ > 0)
    for (i32 i = 0; i < trackedCount_; ++i) {
      const i32 e = firstElement_ + i;
      if (e >= element && e < element + count)
        startValues_[i] += step;
    }
}

void CUIParamController::scaleElements(i32 element, i32 count, f64 factor) {
  resolveTargets();
  if (uiParam_ == nullptr)
    return;
  // Taken before the first write, since the midpoint would move with the values. With centre 0.5
  // and factor 0.5, 0.9 becomes 0.7.
  const f64 centre = getScaleCentre();
  i32 first = 0;
  i32 n = 0;
  elementRange(element, count, first, n);
  updateActiveGroups();
  uiParam_->beginChange(0, -1, &activeGroups_, false);
  for (i32 e = first; e < first + n; ++e) {
    const f64 x = uiParam_->getValue(e)[componentIndex_];
    setElementValue(e, (x - centre) * factor + centre);
  }
  uiParam_->endChange(false);
}

void CUIParamController::resetElements(i32 element, i32 count) {
  resolveTargets();
  if (uiParam_ == nullptr)
    return;
  i32 first = 0;
  i32 n = 0;
  elementRange(element, count, first, n);
  if (n < 1)
    return;
  for (i32 e = first; e < first + n; ++e) {
    // Without active groups, -1 addresses the current group; with them, just the listed ones are
    // reset.
    if (activeGroups_.count() == 0) {
      uiParam_->resetValue(e, true, useFirstElementReset_, -1);
      continue;
    }
    for (i32 i = 0; i < activeGroups_.count(); ++i)
      uiParam_->resetValue(e, true, useFirstElementReset_, activeGroups_[i]);
  }
}

// Lets another parameter join the undo step that finishDrag commits; outside an open change the
// call does nothing.
void CUIParamController::addToUndoGroup(CUIParam* other) {
  if (changeOpen_ && other != nullptr)
    undoGroup_.addParam(other);
}

// Three cases: a rate below 1 removes the timer, an existing timer only gets the new rate,
// otherwise one is created.
CError* CUIParamController::setUpdateFps(i32 fps) {
  if (fps < 1) {
    if (updateTimer_ != nullptr) {
      CObject* timer = updateTimer_;
      unlistenObject(timer->getFullName(), CString("tick"));
      updateTimer_ = nullptr;
      timer->releaseObject();
    }
    return nullptr;
  }
  if (updateTimer_ != nullptr) {
    KEL_TRY(updateTimer_->setAttrInt(CString("fps"), fps));
    return nullptr;
  }
  CAttrMap attrs;
  attrs.findOrInsert(CString("fps"))->value.setInt(fps);
  CObject* timer = nullptr;
  CString tag(getAttrString("timer-tag"));
  if (tag.isEmpty())
    tag = CString("ui:update-timer"); // the template's default, for an "update-fps" set before the tag
  if (CError* error = createChild(timer, tag, CString("update-timer"), hasRuntimeTemplate(tag), nullptr, &attrs)) {
    if (timer != nullptr)
      timer->releaseObject();
    return KEL_TRACE(error);
  }
  updateTimer_ = timer;
  // Each tick arrives as the "update-timer" event, whose handler applies the queued values.
  listenObject(timer->getFullName(), CString("tick"), CString("update-timer"));
  return nullptr;
}

//==== handlers

CError* CUIParamController::attrUpdateFps(CAttrValue& value) {
  if (controlSurface_ != nullptr)
    return nullptr;
  KEL_TRY(setUpdateFps(value.getInt()));
  return nullptr;
}

CError* CUIParamController::onAdvanceScale(CAttrMap* data) {
  advanceDrag(data != nullptr && kel::getAttrBool(*data, CString("is-shift")), false);
  return nullptr;
}

CError* CUIParamController::onAdvanceShift(CAttrMap* data) {
  // dragMode_, set at the start, tells shift from scale, so one handler serves both.
  return onAdvanceScale(data);
}

CError* CUIParamController::onFinishScale() {
  finishDrag();
  if (scaleReadout_ != nullptr)
    if (CObject* owner = scaleReadout_->getOwner())
      KEL_TRY(owner->setAttrInt(CString("is-hidden"), 1));
  return nullptr;
}

CError* CUIParamController::onFinishShift() {
  finishDrag();
  return nullptr;
}

CError* CUIParamController::onScale(CAttrMap* data) {
  CAttrValue* scale = data != nullptr ? findAttrValue(*data, CString("scale")) : nullptr;
  // A missing "scale" counts as 0, which puts each element of the range on the centre.
  scaleElements(intOr(data, "element"), intOr(data, "element-count"), scale != nullptr ? scale->getDouble() : 0.0);
  return nullptr;
}

CError* CUIParamController::onStartScale(CAttrMap* data) {
  // Look the readout up before the drag starts: advanceDrag writes the percentage only if
  // scaleReadout_ is already set.
  if (CView* readout = lookUpScaleReadout()) {
    KEL_TRY(readout->setAttrText(CString("title"), CString("100%")));
    if (CObject* owner = readout->getOwner())
      KEL_TRY(owner->setAttrInt(CString("is-hidden"), 0));
  }
  startDrag(kScale, intOr(data, "element"), intOr(data, "element-count"), nullptr, false, false);
  return nullptr;
}

CError* CUIParamController::onStartShift(CAttrMap* data) {
  startDrag(kShift, intOr(data, "element"), intOr(data, "element-count"), nullptr, false, false);
  return nullptr;
}

CError* CUIParamController::onUpdateTimer() {
  applyPending();
  return nullptr;
}

} // namespace kel
