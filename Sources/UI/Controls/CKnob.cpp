/*
 * Drives a rotary control for one element of a parameter, from mouse input through to the list of
 * images that draw paints. A press starts a drag in the controller, moves feed it, and value_
 * follows through handleSingleUIParam, which repaints on a change. Group-wide and linked changes
 * are offsets added to the values noted in dragStart_, so that snapshot must be taken before
 * values move. Hit tests and prepareDraw rely on the centre, radii and image ranges that
 * handleViewAreaUpdate works out. Hover runs apart from this, as a timed fade plus labels created
 * on demand.
 */
#include "UI/Controls/CKnob.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CColor.h"
#include "Other/Graphics/CImageSet.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Support/CircleConstants.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowRendererThread.h"

#include <algorithm>
#include <cmath>

namespace kel {

// The links are heap objects made by bindLinkedKnobs and owned here; the knobs they point to are
// not. onRelease runs the same loop and leaves the count at 0, so after a release nothing is
// deleted twice.
CKnob::~CKnob() {
  for (i32 i = linkedKnobs_.count() - 1; i >= 0; --i)
    delete linkedKnobs_[i];
  linkedKnobs_.setCount(0);
}

void CKnob::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  info->addAttrHandler(CString("element"), &callMemberAttr<&CKnob::attrElement>);
  addMemberEvent<&CKnob::onAdjustValue>(info, "adjust-value");
  addMemberEvent<&CKnob::onKnobLabelValuesChange>(info, "knob-label-values-change");
  addMemberEvent<&CKnob::onReadoutEnter>(info, "readout-enter");
  addMemberEvent<&CKnob::onReadoutExit>(info, "readout-exit");
  addMemberEvent<&CKnob::onWindowRender>(info, "window-render");
}

CError* CKnob::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  colorSwatch_.bind(this, CString(), CString(), nullptr, CString("color-swatch"));
  colorSwatch_.setRequired(true);
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  globalSettings_.setRequired(true);
  overReadout_ = false;
  linkInverted_ = getAttrBool("is-link-inversed");
  labelsEnabled_ = getAttrBool("is-knob-labels");
  centreX_ = getAttrDouble("center-x");
  centreY_ = getAttrDouble("center-y");
  zoneStart_ = getAttrDouble("zone-start");
  zoneEnd_ = getAttrDouble("zone-end");
  innerRadius_ = getAttrDouble("inner-radius");
  outerRadius_ = getAttrDouble("outer-radius");
  colorIndex_ = getAttrInt("color-index");
  element_ = getAttrInt("element");
  minLabel_.bind(this, CString(), CString(), nullptr, CString("knob-path-label-min"));
  maxLabel_.bind(this, CString(), CString(), nullptr, CString("knob-path-label-max"));
  labelValues_.bind(this, CString(), CString(), nullptr, CString("knob-path-label-values"));
  labelValues_.listen(CString("values-changed"), CString("knob-label-values-change"));
  // Called once by hand, because texts already in the list before listening began would bring no
  // event.
  if (CError* error = onKnobLabelValuesChange())
    return KEL_TRACE_CTX(error, getFullName());
  usePointerColour_ = getAttrBool("is-use-knob-pointer-color");
  // -1 marks the shade ramp as not built yet, so prepareDraw builds it the first time it finds the
  // colour.
  if (usePointerColour_)
    pointerColourVersion_ = -1;
  if (CViewColorTable* table = getColorTable()) {
    table->setSlotName(0, CString());
    table->setSlotName(1, CString("Indicator"));
    // Slot 2 gets no name when the pointer colour is in use, since addImage then tints that slot
    // with pointerColour_.
    if (!usePointerColour_) {
      CString name("/");
      if (CColorSwatch* swatch = colorSwatch_.resolve())
        name.append(swatch->getColorName(colorIndex_));
      table->setSlotName(2, name);
    }
    table->setSlotName(3, CString("/RulerLabelText"));
    table->setSlotName(4, CString("/KnobHoverGlow"));
  }
  return nullptr;
}

CError* CKnob::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = findObjectChecked(controller_, CString(".ui-param-controller")))
    return KEL_TRACE_CTX(error, getFullName());
  multiChange_.bind(this, CString(), CString(), nullptr, CString("multichange-display"));
  if (CError* error = updateDisabledState())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CKnob::onRelease() {
  for (i32 i = linkedKnobs_.count() - 1; i >= 0; --i)
    delete linkedKnobs_[i];
  linkedKnobs_.setCount(0);
  // renderListening_ tells whether a fade was still running. The stored window name is used to
  // stop listening, so this has to happen before the flag is cleared.
  if (renderListening_ && !renderWindow_.isEmpty())
    unlistenObject(renderWindow_, CString("render"));
  renderListening_ = false;
  knobLabels_ = nullptr;
  labelsShown_ = false;
  uiParam_ = nullptr;
  controller_ = nullptr;
  CView::onRelease();
}

//==== ui-param

void CKnob::setSingleUIParam(CUIParam* uiParam) {
  // Parameters under other names are ignored, and null leaves the current one in place. uiParam_
  // can therefore still be null in the methods below, which test for it.
  if (uiParam != nullptr && uiParam->getName() == CString("ui-param"))
    uiParam_ = uiParam;
}

void CKnob::onUIParamActivated(CUIParam* uiParam) {
  if (uiParam == uiParam_ && uiParam_ != nullptr)
    logAndDestroyError(updateDisabledState());
}

void CKnob::onUIParamDeactivated(CUIParam* uiParam) {
  onUIParamActivated(uiParam);
}

CError* CKnob::handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) {
  if (element_ < 0 || uiParam != uiParam_ || uiParam_ == nullptr)
    return nullptr;
  // An elementCount of 0 or less means every element, which is how attrElement and endDrag force a
  // refresh. Otherwise, with firstElement 4 and elementCount 3, elements 4, 5 and 6 pass and 7 is
  // dropped.
  if (elementCount > 0 && (element_ < firstElement || element_ > firstElement + elementCount - 1))
    return nullptr;
  const f64 v = uiParam_->getValue(element_)[0];
  if (differs(v, value_)) {
    value_ = v;
    invalidate();
  }
  return nullptr;
}

CError* CKnob::attrElement(CAttrValue& value) {
  const i32 e = value.getInt();
  if (e == element_)
    return nullptr;
  // Stored first, because both calls below read element_: one for the disabled state, the other to
  // fetch the new value. A negative element disables the knob and leaves value_ as it was.
  element_ = e;
  KEL_TRY(updateDisabledState());
  KEL_TRY(handleSingleUIParam(uiParam_, 0, 0));
  return nullptr;
}

CError* CKnob::updateDisabledState() {
  // A missing parameter alone does not disable the knob; a negative element or an inactive
  // parameter does.
  const bool disabled = element_ < 0 || (uiParam_ != nullptr && !uiParam_->checkActivity());
  KEL_TRY(setDisabled(disabled));
  return nullptr;
}

bool CKnob::isEnabledWithAncestors() const {
  // The parents are walked on each call, so disabling a container stops this knob's input even
  // though its own flag is unset.
  for (const CView* v = this; v != nullptr; v = v->getParentView())
    if (v->isDisabled())
      return false;
  return true;
}

//==== mouse

f64 CKnob::radialValue(f64 x, f64 y) const {
  // As y grows downwards, t grows clockwise: 0.25 at the top, 0.5 at the right, 0.75 at the
  // bottom, wrapping between 1 and 0 at the left.
  const f64 t = std::atan2(y - centrePx_[1], x - centrePx_[0]) / kTwoPi + 0.5;
  const f64 zs = zoneStart_;
  const f64 ze = zoneEnd_;
  // Between zoneEnd_ and zoneStart_ lies a dead gap, split in the middle so that the value snaps
  // to the nearer end. With a start of 0.875 and an end of 0.625 the middle is 0.75: t 0.8 gives 0
  // and t 0.7 gives 1.
  if (ze < t && t < zs)
    return t > (zs + ze) / 2.0 ? 0.0 : 1.0;
  const f64 span = ze + 1.0 - zs;
  if (!(span > 0.0))
    return 0.0; // a zone whose start is not beyond its end has no live part
  // The live zone crosses the wrap at the left, so a t up to zoneEnd_ gets 1 added before the
  // start is taken off. With start 0.875 and end 0.625 the span is 0.75, and the top gives (0.25 +
  // 1 - 0.875) / 0.75 = 0.5.
  return t <= ze ? (t + 1.0 - zs) / span : (t - zs) / span;
}

i32 CKnob::hitZone(f64 x, f64 y) const {
  // Squares are compared, which saves a root. The result is 0 inside the inner radius, 1 in the
  // ring and 2 beyond it; a point exactly on a radius counts as outside that radius.
  const f64 d2 = (x - centrePx_[0]) * (x - centrePx_[0]) + (y - centrePx_[1]) * (y - centrePx_[1]);
  if (innerPx_ * innerPx_ > d2)
    return 0;
  return outerPx_ * outerPx_ > d2 ? 1 : 2;
}

void CKnob::beginDrag(bool forceLinear, bool doubleClick, bool allGroups, CKnob* source, f64 x, f64 y) {
  // A non-null source means another knob is passing its drag on, which skips the enabled check. A
  // negative element or a missing controller still refuses.
  if ((!isEnabledWithAncestors() && source == nullptr) || element_ < 0 || controller_ == nullptr)
    return;
  if (doubleClick) {
    controller_->resetElements(element_, 1);
  } else {
    // The snapshot has to precede the calls below: the radial branch sets a new value at once, and
    // getDragDelta measures from what is noted here.
    gatherGroupValues(dragStart_, !allGroups);
    CGlobalSettings* settings = globalSettings_.resolve();
    if (!forceLinear && settings != nullptr && settings->radialKnobMode) {
      dragMode_ = kRadial;
      controller_->startDrag(CUIParamController::kAbsolute, element_, 1, nullptr, false, false);
      controller_->setAbsoluteValue(radialValue(x, y));
    } else {
      dragMode_ = kLinear;
      controller_->startDrag(CUIParamController::kShift, element_, 1,
                             source != nullptr ? source->controller_ : nullptr, false, false);
    }
  }
  // Cleared on a linked knob as well, so its own endDrag goes no further and two knobs that name
  // each other don't call back and forth.
  linkedActive_ = false;
  lastInvert_ = false;
  bindLinkedKnobs();
}

void CKnob::endDrag() {
  dragMode_ = kNoDrag;
  if (controller_ != nullptr)
    controller_->finishDrag();
  // The arguments 0, 0 read the value back whichever element changed last, after the controller
  // has finished.
  logAndDestroyError(handleSingleUIParam(uiParam_, 0, 0));
  if (linkedActive_) {
    for (CTarget<CKnob*>* link : linkedKnobs_)
      if (CKnob* other = link->resolve())
        other->endDrag();
    linkedActive_ = false;
    lastInvert_ = false;
  }
}

CError* CKnob::press(CAttrMap* data, bool isRight) {
  if (!isEnabledWithAncestors())
    return nullptr;
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  const bool doubleClick = flag(data, "is-double-click");
  modifierAtPress_ = flag(data, "is-ctrl");
  const bool fromMeter = flag(data, "is-from-level-meter");
  bool allGroups = flag(data, "is-alt");
  // Alt asks for a change in all groups, but that is dropped when the active parameter's bridge
  // has a single group.
  if (uiParam_ != nullptr && uiParam_->getBridge() != nullptr && uiParam_->checkActivity() &&
      uiParam_->getBridge()->isSingleGroup())
    allGroups = false;
  const i32 zone = hitZone(x, y);
  // The inner disc and the level meter force a linear drag, while the ring leaves the choice to
  // the global radial setting. A press outside the outer radius starts no drag unless it comes
  // from the meter.
  if (zone < 2 || fromMeter) {
    beginDrag(zone == 0 || fromMeter, doubleClick, allGroups, nullptr, x, y);
    // Must follow beginDrag, which clears linkedActive_ and binds the links that are started here.
    setLinkedActive(isRight || modifierAtPress_, x, y, doubleClick, allGroups);
  }
  if (CError* error = showMultiChangeDisplay(allGroups))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = updateMultiChangeDisplay())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CKnob::onMousePress(CAttrMap* data) {
  KEL_TRY(press(data, false));
  return nullptr;
}

CError* CKnob::onMousePressR(CAttrMap* data) {
  KEL_TRY(press(data, true));
  return nullptr;
}

CError* CKnob::onMouseMove(CAttrMap* data) {
  if (!isEnabledWithAncestors())
    return nullptr;
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  // A running drag keeps the hover on even when the pointer leaves the outer radius.
  const bool target = dragMode_ != kNoDrag || flag(data, "is-from-level-meter") || hitZone(x, y) < 2;
  if (target != hovered_) {
    hovered_ = target;
    invalidate();
    updateHover();
    if (CError* error = updateKnobLabels())
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (dragMode_ == kNoDrag || controller_ == nullptr)
    return nullptr;
  const i32 button = static_cast<i32>(number(data, "button"));
  const bool isL = button == 'L';
  const bool isR = button == 'R';
  const bool carry = isR || flag(data, "is-ctrl");
  const bool multiGroup = controller_->multiGroupFlag;
  // The Ctrl state at the press flips the "is-link-inversed" setting, for the right button only.
  // With the setting on, a plain right drag moves linked knobs the opposite way, and one begun
  // with Ctrl moves them the same way.
  const bool linkInvert = isR && (modifierAtPress_ != linkInverted_);
  bool invert = false;
  if (flag(data, "is-from-level-meter"))
    invert = flag(data, "is-level-meter-vertical") ? flag(data, "is-level-meter-inverse")
                                                   : !flag(data, "is-level-meter-inverse");
  if (invert != lastInvert_) {
    if (linkedActive_) {
      for (CTarget<CKnob*>* link : linkedKnobs_)
        if (CKnob* other = link->resolve())
          other->endDrag();
      linkedActive_ = false;
    }
    setLinkedActive(true, x, y, false, multiGroup);
    lastInvert_ = invert;
  }
  // Runs on every move that gets this far, so pressing or letting go of Ctrl in the middle of a
  // left drag joins or drops the linked knobs.
  setLinkedActive(carry, x, y, false, multiGroup);
  if (CMultiChangeDisplay* own = multiChange_.resolve()) {
    const bool showLinked = own->isShown() && linkedActive_;
    for (CTarget<CKnob*>* link : linkedKnobs_)
      if (CKnob* other = link->resolve())
        if (CError* error = other->showMultiChangeDisplay(showLinked))
          return KEL_TRACE_CTX(error, getFullName());
  }
  if (dragMode_ == kLinear) {
    // Fine movement comes from Shift, or from holding the other mouse button along with the one
    // that drags.
    const bool fine =
        flag(data, "is-shift") || (isL && flag(data, "is-button-r")) || (isR && flag(data, "is-button-l"));
    controller_->advanceDrag(fine, !linkedActive_);
  } else {
    controller_->setAbsoluteValue(radialValue(x, y));
  }
  // By now the controller has been given this move, so the selected group's distance from the
  // snapshot is the offset that the other groups and the linked knobs receive.
  f64 delta = getDragDelta();
  if (multiGroup)
    applyDragDelta(getDragDelta());
  if (linkedActive_ && linkedKnobs_.count() > 0) {
    if (linkInvert)
      delta = -delta;
    for (CTarget<CKnob*>* link : linkedKnobs_)
      if (CKnob* other = link->resolve()) {
        // Done before the linked values are written, because applyDragDelta opens no change
        // bracket of its own.
        controller_->addToUndoGroup(other->uiParam_);
        other->applyDragDelta(delta);
      }
  }
  if (CError* error = updateMultiChangeDisplay())
    return KEL_TRACE_CTX(error, getFullName());
  for (CTarget<CKnob*>* link : linkedKnobs_)
    if (CKnob* other = link->resolve())
      if (CError* error = other->updateMultiChangeDisplay())
        return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CKnob::onMouseRelease(CAttrMap*) {
  if (!isEnabledWithAncestors())
    return nullptr;
  endDrag();
  if (CError* error = showMultiChangeDisplay(false))
    return KEL_TRACE_CTX(error, getFullName());
  for (CTarget<CKnob*>* link : linkedKnobs_)
    if (CKnob* other = link->resolve())
      if (CError* error = other->showMultiChangeDisplay(false))
        return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CKnob::onMouseReleaseR(CAttrMap* data) {
  KEL_TRY(onMouseRelease(data));
  return nullptr;
}

CError* CKnob::onMouseWheel(CAttrMap* data) {
  if (!isEnabledWithAncestors() || element_ < 0 || controller_ == nullptr)
    return nullptr;
  controller_->applyWheel(element_, 1, flag(data, "is-shift"), number(data, "delta"));
  // A wheel turn needs no press first, so the links may not be bound yet.
  bindLinkedKnobs();
  if (flag(data, "is-ctrl"))
    for (CTarget<CKnob*>* link : linkedKnobs_)
      if (CKnob* other = link->resolve())
        if (other->controller_ != nullptr)
          other->controller_->applyWheel(element_, 1, flag(data, "is-shift"), number(data, "delta"));
  return nullptr;
}

CError* CKnob::onMouseEnter() {
  // Entering does not switch the hover on: onMouseMove does that after its hit test, since the
  // pointer can be inside the view but beyond the outer radius. A knob that was disabled while
  // hovered loses its hover here.
  if (isEnabledWithAncestors()) {
    bindLinkedKnobs();
  } else if (hovered_) {
    hovered_ = false;
    updateHover();
    if (CError* error = updateKnobLabels())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CKnob::onMouseExit() {
  if (hovered_) {
    hovered_ = false;
    updateHover();
  }
  if (CError* error = updateKnobLabels())
    return KEL_TRACE_CTX(error, getFullName());
  if (isEnabledWithAncestors())
    bindLinkedKnobs();
  return nullptr;
}

//==== group-wide changes and linked knobs

void CKnob::gatherGroupValues(CKnobGroupValues& out, bool singleGroup) {
  // Entry i of groups belongs to entry i of values. Both stay empty without a parameter, a valid
  // element, a group selector or activity, and applying such a set writes no values.
  out.clear();
  if (uiParam_ == nullptr || element_ < 0 || uiParam_->getGroupSelector() == nullptr || !uiParam_->checkActivity())
    return;
  CParamGroupSelector* selector = uiParam_->getGroupSelector();
  if (!singleGroup) {
    CParamBridge* showAll = nullptr;
    // Not finding the bridge is no failure for the caller: the error is logged and destroyed, and
    // the selected group alone is gathered.
    if (CError* error = findObjectByAttr(showAll, CString("show-all-channels-bridge"), true)) {
      logAndDestroyError(error);
      showAll = nullptr;
    }
    f64 plain[4] = {};
    if (showAll != nullptr && showAll->getPlainValues(0, 0, plain) > 0 && plain[0] >= 0.5) {
      CSmallArray<i32> listed;
      selector->collectGroupIndices(listed);
      for (i32 g : listed) {
        const f64 v = uiParam_->getValue(element_, g)[0];
        // groups may name a group more than once, while distinctGroups, meant for beginChange,
        // keeps the first of each. Listed groups 0, 1, 1 give groups 0, 1, 1 and distinctGroups 0,
        // 1.
        bool known = false;
        for (i32 d : out.distinctGroups)
          known = known || d == g;
        if (!known)
          out.distinctGroups.add(g);
        out.groups.add(g);
        out.values.add(uiParam_->normalizedToPlain(0, v));
      }
      return;
    }
  }
  // distinctGroups stays empty on this path, which makes applyGroupValues hand beginChange a null
  // group list.
  out.groups.add(selector->getSelectedGroup());
  out.values.add(uiParam_->normalizedToPlain(0, uiParam_->getValue(element_)[0]));
}

void CKnob::applyGroupValues(const CKnobGroupValues& set, bool noChangeBracket) {
  if (uiParam_ == nullptr || element_ < 0 || !uiParam_->checkActivity())
    return;
  // applyDragDelta leaves the bracket out, as it runs again and again within one drag. The one-off
  // change of onAdjustValue asks for it, so that all its groups fall between one begin and one
  // end.
  if (!noChangeBracket)
    uiParam_->beginChange(0, -1, set.distinctGroups.count() > 0 ? &set.distinctGroups : nullptr, false);
  for (i32 i = 0; i < set.values.count(); ++i)
    uiParam_->setValue(element_, set.groups[i], CUIParamValue(uiParam_->displayToNormalized(0, set.values[i])));
  if (!noChangeBracket)
    uiParam_->endChange(false);
}

f64 CKnob::getDragDelta() {
  if (uiParam_ == nullptr || uiParam_->getGroupSelector() == nullptr || !uiParam_->checkActivity())
    return 0.0;
  CKnobGroupValues now;
  gatherGroupValues(now, false);
  const i32 g = uiParam_->getGroupSelector()->getSelectedGroup();
  // The selected group stands for the whole drag: 10 at the start and 12.5 now give 2.5. -1 means
  // not found, and if the selected group is missing from either snapshot, for instance after the
  // selection changed, the result is 0.
  i32 atStart = -1;
  i32 atNow = -1;
  for (i32 i = 0; i < dragStart_.groups.count() && atStart < 0; ++i)
    atStart = dragStart_.groups[i] == g ? i : -1;
  for (i32 i = 0; i < now.groups.count() && atNow < 0; ++i)
    atNow = now.groups[i] == g ? i : -1;
  return atStart >= 0 && atNow >= 0 ? now.values[atNow] - dragStart_.values[atStart] : 0.0;
}

void CKnob::applyDragDelta(f64 delta) {
  // Works on a copy, so each move offsets the start values afresh. From 10, deltas of 2 and then 3
  // give 12 and then 13, not 15, and rounding errors don't pile up.
  CKnobGroupValues moved = dragStart_;
  for (f64& v : moved.values)
    v += delta;
  applyGroupValues(moved, true);
}

CError* CKnob::onAdjustValue(CAttrMap* data) {
  if (!isEnabledWithAncestors() || uiParam_ == nullptr || !uiParam_->checkActivity())
    return nullptr;
  CAttrValue* value = data != nullptr ? findAttrValue(*data, CString("delta")) : nullptr;
  if (value == nullptr)
    return nullptr;
  const f64 delta = value->getDouble();
  // The comparison is false for 0, for NaN and for infinity, since neither 0 < 0 nor inf < inf
  // holds. Such deltas are ignored, along with values that have no valid double.
  if (!value->hasValid(CAttrValue::kValidDouble) || !(std::fabs(delta) * kEpsilon < std::fabs(delta)))
    return nullptr;
  CKnobGroupValues set;
  gatherGroupValues(set, false);
  for (f64& v : set.values)
    v -= delta;
  applyGroupValues(set, false);
  return nullptr;
}

void CKnob::bindLinkedKnobs() {
  // Links are made once. A later change to "linked-knob" has no effect until onRelease has emptied
  // the array.
  if (linkedKnobs_.count() > 0)
    return;
  const CString list(getAttrString("linked-knob"));
  CObject* owner = getOwner();
  if (list.isEmpty() || owner == nullptr)
    return;
  CStringList parts;
  list.split(parts, ' ', false, true);
  for (i32 i = 0; i < parts.count(); ++i) {
    // Each name in the space-separated list is taken relative to the owner, so "gain" becomes the
    // full path of "gain.knob-base" under it.
    CString path(parts[i]);
    path.append(".knob-base");
    const CString full = owner->makeFullPath(path);
    // A knob skips its own path, so several knobs can share one list that names them all.
    if (full == getFullName())
      continue;
    auto* link = new CTarget<CKnob*>();
    link->bind(this, full, CString(), nullptr, CString());
    link->setRequired(true);
    linkedKnobs_.add(link);
  }
}

void CKnob::setLinkedActive(bool active, f64 x, f64 y, bool doubleClick, bool allGroups) {
  // Only a change of state does anything, which lets onMouseMove call this freely. dragStart_ is
  // taken anew, so knobs that join in mid-drag get just the movement from then on.
  if (active && !linkedActive_) {
    linkedActive_ = true;
    gatherGroupValues(dragStart_, !allGroups);
    for (CTarget<CKnob*>* link : linkedKnobs_)
      if (CKnob* other = link->resolve())
        other->beginDrag(dragMode_ == kLinear, doubleClick, allGroups, this, x, y);
  } else if (!active && linkedActive_) {
    for (CTarget<CKnob*>* link : linkedKnobs_)
      if (CKnob* other = link->resolve())
        other->endDrag();
    linkedActive_ = false;
  }
}

CError* CKnob::showMultiChangeDisplay(bool show) {
  CMultiChangeDisplay* display = multiChange_.resolve();
  if (display == nullptr)
    return nullptr;
  // The offset is chosen on showing, before setShown, so a change of the label setting takes
  // effect at the next show.
  if (show) {
    CGlobalSettings* settings = globalSettings_.resolve();
    const bool labels = settings != nullptr && settings->showKnobLabels;
    if (CError* error = display->setAttrInt(CString("offset-y"), labels ? -62 : -50))
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (CError* error = display->setShown(show))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CMultiChangeDisplay* CKnob::getMultiChangeDisplay() {
  return multiChange_.resolve();
}

CError* CKnob::updateMultiChangeDisplay() {
  if (CMultiChangeDisplay* display = multiChange_.resolve())
    if (CError* error = display->update())
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== hover

void CKnob::updateHover() {
  const f64 now = getFrameTime();
  const bool target = hovered_ && !overReadout_;
  const f64 targetLevel = target ? 1.0 : 0.0;
  // When the direction turns, the start time is set back so that the fade goes on from the current
  // level without a jump. Leaving at level 0.25 puts the start 0.75 of a fade ago, so t is 0.75
  // and the level 1 - 0.75 = 0.25. A negative hoverStart_ forces this setup too.
  if (target != hoverTarget_ || hoverStart_ < 0.0) {
    hoverTarget_ = target;
    hoverStart_ = now - (1.0 - std::fabs(targetLevel - hoverLevel_)) * kHoverFadeSeconds;
  }
  f64 t = (now - hoverStart_) / kHoverFadeSeconds;
  t = t < 0.0 ? 0.0 : std::min(t, 1.0);
  hoverLevel_ = target ? t : 1.0 - t;
  invalidate();
  // Turns false once t has reached 1, and setRenderListening then stops the render events, so a
  // knob at rest is not called each frame.
  animating_ = std::fabs(t - 1.0) > (std::fabs(t) + 1.0) * kEpsilon;
  setRenderListening();
}

void CKnob::setRenderListening() {
  if (animating_ && !renderListening_) {
    CObject* window = getWindowObject();
    // renderListening_ stays false without a window, so the next updateHover tries again.
    if (window == nullptr)
      return;
    // The name is kept so that the later unlisten reaches the same window that was listened to.
    renderWindow_ = window->getFullName();
    listenObject(renderWindow_, CString("render"), CString("window-render"));
    renderListening_ = true;
  } else if (!animating_ && renderListening_) {
    unlistenObject(renderWindow_, CString("render"));
    renderListening_ = false;
  }
}

CError* CKnob::onWindowRender() {
  if (animating_)
    updateHover();
  return nullptr;
}

CError* CKnob::onReadoutEnter() {
  // Over the readout the glow fades out, but updateKnobLabels keeps the labels open, as it counts
  // either flag as a reason to show them.
  overReadout_ = true;
  updateHover();
  if (CError* error = updateKnobLabels())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CKnob::onReadoutExit() {
  overReadout_ = false;
  updateHover();
  if (CError* error = updateKnobLabels())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CKnob::updateKnobLabels() {
  if ((!hovered_ && !overReadout_) || !isEnabledWithAncestors()) {
    // The pointer is cleared straight after the release is requested, so the next hover creates a
    // new child and doesn't touch the one on its way out.
    if (knobLabels_ != nullptr)
      knobLabels_->requestReleaseBridged();
    knobLabels_ = nullptr;
    labelsShown_ = false;
    return nullptr;
  }
  // labelsShown_ keeps repeated calls within one hover from placing and showing the labels again.
  if (!labelsEnabled_ || labelsShown_)
    return nullptr;
  CGlobalSettings* settings = globalSettings_.resolve();
  if (settings == nullptr || !settings->showKnobLabels)
    return nullptr;
  if (knobLabels_ == nullptr) {
    CAttrMap attrs;
    attrs.findOrInsert(CString("bridge"))->value.setText(getAttrString("bridge"));
    attrs.findOrInsert(CString("group-selector"))->value.setText(getAttrString("group-selector"));
    attrs.findOrInsert(CString("knob-label-count"))->value.setInt(getAttrInt("knob-label-count"));
    const CString tag(getAttrString("knob-labels-tag"));
    if (CError* error =
            createChild(knobLabels_, tag, CString("knob-labels"), hasRuntimeTemplate(tag), &attrs, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
    // Layout has to run before the centring below, which reads the new child's size from
    // getLastArea.
    if (CError* error = performLayout())
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (knobLabels_->getArea() != nullptr) {
    const f64* own = getLastArea();
    const f64* labels = knobLabels_->getLastArea();
    // Rounding first to 1/128 and then to a whole number absorbs small errors near a half. 10.4999
    // becomes 1344 / 128 = 10.5 and then 11, where rounding once would give 10.
    auto round128 = [](f64 v) {
      const f64 fine = static_cast<f64>(roundHalfAwayToInt(v * 128.0)) / 128.0;
      return static_cast<f64>(roundHalfAwayToInt(fine));
    };
    const f64 x = round128(own[0] + own[2] / 2.0 - labels[2] / 2.0);
    const f64 y = round128(own[1] + own[3] / 2.0 - labels[3] / 2.0);
    // The position is rounded before the knob's own corner is taken off, so the labels aim for
    // whole coordinates even if the knob sits at a fraction.
    knobLabels_->getArea()->setOuterBorderLeft(x - own[0]);
    knobLabels_->getArea()->setOuterBorderTop(y - own[1]);
  }
  if (CError* error = knobLabels_->setState(CString("show"), false))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = knobLabels_->onScaleValuesChange())
    return KEL_TRACE_CTX(error, getFullName());
  labelsShown_ = true;
  return nullptr;
}

CError* CKnob::onKnobLabelValuesChange() {
  CValueList* list = labelValues_.resolve();
  CView* lo = minLabel_.resolve();
  CView* hi = maxLabel_.resolve();
  // Exactly two texts are expected, minimum then maximum; with any other count both titles stay as
  // they are.
  if (list == nullptr || lo == nullptr || hi == nullptr || list->getTexts().count() != 2)
    return nullptr;
  KEL_TRY(lo->setAttrText(CString("title"), list->getTexts()[0]));
  KEL_TRY(hi->setAttrText(CString("title"), list->getTexts()[1]));
  return nullptr;
}

//==== geometry

i32 CKnob::rangeFrame(i32 first, i32 last, f64 f) {
  if (last < first)
    return -1;
  // Both ends are reachable: from 10 to 20, f 0 gives 10, f 1 gives 20, and f 0.25 gives 10 + 2.5
  // rounded away from zero, 13. An empty range gives -1, which callers test before drawing.
  return first + roundHalfAwayToInt((last - first) * f);
}

void CKnob::findKnobRange(const CString& name, i32& first, i32& last) {
  // 0 to -1 is the empty range, and it is what remains without an image set or when the name is
  // not found.
  first = 0;
  last = -1;
  CImageSet* set = getImageSet();
  if (set == nullptr)
    return;
  CString key(name);
  if (key.isEmpty()) {
    // An empty name falls back to the range of the current state, then to the "image-set-range"
    // attribute.
    const CViewStateData* d = getStateData();
    key = d != nullptr && !d->currentItem.imageSetRange.isEmpty() ? d->currentItem.imageSetRange
                                                                   : getAttrString("image-set-range");
  }
  if (const CImageSetRange* r = set->ranges().lookup(key)) {
    first = r->first;
    last = r->last;
  }
}

CError* CKnob::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  getAlignedImageCoords(0, true, 0, 0, 1, imagePos_[0], imagePos_[1]);
  const f64 w = total[2];
  const f64 h = total[3];
  centrePx_[0] = centreX_ * w;
  centrePx_[1] = centreY_ * h;
  innerPx_ = innerRadius_ * w;
  outerPx_ = outerRadius_ * w;
  zeroPos_[0] = zeroPos_[1] = 0;
  if (uiParam_ != nullptr) {
    const f64 a = uiParam_->normalizedToPlain(0, 0.0);
    const f64 b = uiParam_->normalizedToPlain(0, 1.0);
    // A parameter without a range has no zero position.
    const f64 z = b != a ? -a / (b - a) : -1.0;
    // z is where the plain value 0 falls in the range. -24 to 6 gives 24 / 30 = 0.8 and a mark;
    // -12 to 12 gives 0.5, too near the middle for one, and 20 to 20000 gives a negative z.
    // Without a mark zeroPos_ stays 0, 0, which prepareDraw tests.
    if (z >= 0.05 && z <= 0.95 && !(z > 0.45 && z < 0.55)) {
      // The sweep runs 270 degrees, from 225 at the lower left to -45 at the lower right. For z
      // 0.8 the angle is 225 - 216 = 9 degrees, just above the right-hand side; the sine is
      // subtracted because y grows downwards.
      const f64 theta = (225.0 - 270.0 * z) * kTwoPi / 360.0;
      zeroPos_[0] = imagePos_[0] + roundHalfAwayToInt(std::cos(theta) * outerPx_);
      zeroPos_[1] = imagePos_[1] - roundHalfAwayToInt(std::sin(theta) * outerPx_);
    }
  }
  CImageSet* set = getImageSet();
  // The ranges present in the image set decide the style, and "KnobTeeth" wins over "BG". Only the
  // chosen style's ranges are looked up below, so drawing code for one style must not read those
  // of another.
  drawStyle_ = set == nullptr ? 1 : set->ranges().lookup(CString("KnobTeeth")) != nullptr ? 4
                                : set->ranges().lookup(CString("BG")) != nullptr       ? 2
                                                                                        : 1;
  auto take = [&](i32 which, const char* name) { findKnobRange(CString(name), ranges_[which][0], ranges_[which][1]); };
  if (drawStyle_ == 1) {
    take(kBase, "");
  } else if (drawStyle_ == 2) {
    take(kBase, "Base");
    take(kIndicator, "Indicator");
    take(kLED, "LED");
    take(kColor, "Color");
    take(kColorHover, "ColorHover");
    take(kHairlines, "Hairlines");
    take(kHairlineZero, "HairlineZero");
  } else {
    take(kKnobPointer, "KnobPointer");
    take(kKnobLight, "KnobLight");
    take(kKnobTeeth, "KnobTeeth");
    take(kKnobStatic, "KnobStatic");
    take(kKnobStaticColor, "KnobStaticColor");
  }
  return nullptr;
}

//==== drawing

void CKnob::addImage(i32 index, i32 x, i32 y, i32 layer, f64 opacity) {
  CImageSet* set = getImageSet();
  if (set == nullptr || index < 0 || index >= set->imageCount())
    return;
  CImage* image = set->image(index);
  if (image == nullptr || layer >= image->layerCount())
    return;
  CImageLayer* l = image->layer(layer);
  CPreparedImage* prepared = nullptr;
  // Slot 2 stands for the pointer colour once it has been built.
  const CColor* tint =
      usePointerColour_ && l->colourIndex() == 2 && pointerColour_.shades() != nullptr ? &pointerColour_ : nullptr;
  getRenderedImage(prepared, l, tint, false, 255, opacity);
  CKnobDrawItem item;
  item.x = x;
  item.y = y;
  item.image = prepared;
  item.index = index;
  drawList_.add(item);
}

bool CKnob::prepareDraw() {
  if (usePointerColour_) {
    CViewColorTable* table = getColorTable();
    CColorSwatch* swatch = colorSwatch_.resolve();
    if (table != nullptr && swatch != nullptr) {
      table->update();
      const CString& name = swatch->getColorName(colorIndex_);
      CColor* c = table->palette != nullptr && !name.isEmpty() ? table->palette->findColor(name, 0.0) : nullptr;
      // The ramp is rebuilt only when the colour's change count has moved on. It is made from the
      // last shade, or from white when the colour has no shades.
      if (c != nullptr && c->changeCount() != pointerColourVersion_) {
        f64 rgb[3] = {1.0, 1.0, 1.0};
        if (c->shades() != nullptr) {
          const CColorShade& top = c->shade(CColor::kShadeCount - 1);
          rgb[0] = top.red / 255.0;
          rgb[1] = top.green / 255.0;
          rgb[2] = top.blue / 255.0;
        }
        makeKnobShadeRamp(rgb, pointerColour_);
        pointerColourVersion_ = c->changeCount();
      }
    }
  }
  drawList_.setCount(0);
  CImageSet* set = getImageSet();
  i32 base = 0;
  if (set != nullptr) {
    const CViewStateData* d = getStateData();
    const CString& name = d != nullptr && !d->currentItem.imageSetRange.isEmpty() ? d->currentItem.imageSetRange
                                                                                  : getAttrString("image-set-range");
    // An unnamed or unknown range starts at image 0.
    base = name.isEmpty() ? 0 : std::max(set->findRange(name), 0);
  }
  const i32 px = imagePos_[0];
  const i32 py = imagePos_[1];
  if (drawStyle_ == 2) {
    // draw paints in list order, so what is added later covers what came before. In this style the
    // range numbers are offsets from base.
    addImage(base + ranges_[kHairlines][0], px, py, 0, 1.0);
    if (zeroPos_[0] != 0 || zeroPos_[1] != 0)
      addImage(base + ranges_[kHairlineZero][0], zeroPos_[0], zeroPos_[1], 0, 1.0);
    addImage(base, px, py, 0, 1.0);
    const f64 h = hoverLevel_;
    // False at level 0, so a knob at rest adds no hover image. Otherwise the fade scales the
    // opacity of colour slot 4: level 0.5 with a glow opacity of 0.8 draws at 0.4.
    if (std::fabs(h) * kEpsilon < std::fabs(h)) {
      const CColor* glow = getColorTable() != nullptr ? getColorTable()->getSlotColor(4) : nullptr;
      const f64 glowOpacity = glow != nullptr ? glow->opacity() : 1.0;
      addImage(base + ranges_[kColorHover][0], px, py, 0, h * glowOpacity);
    }
    // The value is turned into whole degrees so that the layers step together. 0.503 gives 136;
    // the base frame repeats every ten degrees and gets (136 + 45) % 10 = 1, so 1 / 9 of its
    // range, while the LED and the indicator get 136 / 270.
    const i32 deg = roundHalfAwayToInt(value_ * 270.0);
    auto frameAt = [&](i32 which, f64 f) {
      const i32 frame = rangeFrame(ranges_[which][0], ranges_[which][1], f);
      if (frame >= 0)
        addImage(base + frame, px, py, 0, 1.0);
    };
    frameAt(kBase, clamp01(((deg + 45) % 10) / 9.0));
    const f64 q = deg / 270.0;
    frameAt(kLED, clamp01(q));
    if (ranges_[kColor][1] >= ranges_[kColor][0])
      addImage(base + ranges_[kColor][0], px, py, 0, 1.0);
    frameAt(kIndicator, clamp01(q));
  } else if (drawStyle_ == 4) {
    addImage(ranges_[kKnobStatic][0], px, py, 0, 1.0);
    const i32 n = ranges_[kKnobTeeth][1] - ranges_[kKnobTeeth][0] + 1;
    if (n > 0) { // an empty teeth range draws no teeth
      // The teeth cycle in step with the pointer frames: over a pointer range of 0 to 100, value
      // 0.5 gives 50, and with 8 teeth images 50 % 8 = 2. value_ is not clamped here, so a
      // negative one can give a negative remainder, which is skipped.
      const i32 k = roundHalfAwayToInt((ranges_[kKnobPointer][1] - ranges_[kKnobPointer][0]) * value_) % n;
      if (k >= 0)
        addImage(ranges_[kKnobTeeth][0] + k, px, py, 0, 1.0);
    }
    const i32 pointer = rangeFrame(ranges_[kKnobPointer][0], ranges_[kKnobPointer][1], clamp01(value_));
    if (pointer >= 0)
      addImage(pointer, px, py, 0, 1.0);
    addImage(ranges_[kKnobStaticColor][0], px, py, 0, 1.0);
    const i32 light = rangeFrame(ranges_[kKnobLight][0], ranges_[kKnobLight][1], clamp01(value_));
    if (light >= 0)
      addImage(light, px, py, 0, 1.0);
  } else if (set != nullptr) {
    if (set->imageCount() >= 201)
      addImage(200, px, py, 0, 1.0);
    // The frame is counted from 0 and base is added afterwards. Layers 0 and 1 come from the
    // value's frame, while layer 2 always comes from the first image.
    const i32 frame = rangeFrame(0, ranges_[kBase][1] - ranges_[kBase][0], clamp01(value_));
    if (frame >= 0) {
      addImage(base + frame, px, py, 0, 1.0);
      addImage(base + frame, px, py, 1, 1.0);
    }
    addImage(base, px, py, 2, 1.0);
  }
  return true;
}

void CKnob::draw(CWindowRendererThread& job) {
  if (job.target == nullptr)
    return;
  // Items whose image getRenderedImage left null remain in the list and are passed over.
  for (const CKnobDrawItem& item : drawList_)
    if (item.image != nullptr)
      job.target->drawImage(*item.image, item.x - job.originX, item.y - job.originY, job.clip);
}

} // namespace kel
