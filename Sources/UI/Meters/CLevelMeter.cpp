/*
 * Keeps the lamp meter's value range, lamp geometry, rulers and density weights current and
 * decides which pixels a new level repaints. updateRange reads the min-max object, updateLamps
 * derives the lamp count and offsets from it and the view area and writes the pixel range into the
 * scale ruler, and getLampSpan and the threshold cursor later map values through that same ruler.
 * New levels arrive through refreshMeter, which can wait for the window's render event before the
 * new draw items are compared with the shown ones. Mouse events are handed to the linked knob, and
 * after a drag the cursor is put on the threshold.
 */
#include "UI/Meters/CLevelMeter.h"

#include "Core/CLog.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CRuler.h"
#include "UI/Support/DecibelFactors.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CHIDInfo.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// A view without an area, or whose area has no solver, is left alone, so handlers may call this
// before layout exists.
void queueAreaUpdate(CView* view) {
  CViewArea* area = view->getArea();
  if (area == nullptr || area->solver() == nullptr)
    return;
  area->setForceUpdate();
  area->solver()->queueUpdate(area);
}

} // namespace

CLevelMeter::~CLevelMeter() = default;

void CLevelMeter::registerClassInfo(CObjectClassInfo* info) {
  CLevelMeterBase::registerClassInfo(info);
  info->addAttrHandler(CString("is-density-mode"), &callNamedMemberAttr<&CLevelMeter::attrIsDensityMode>);
  info->addAttrHandler(CString("is-flat"), &callNamedMemberAttr<&CLevelMeter::attrIsFlat>);
  // "min-max-update" and "window-render" are spelled again in initChilds and refreshMeter; the
  // strings must stay equal for the events to arrive here.
  addNamedMemberEvent<&CLevelMeter::onMinMaxUpdate>(info, "min-max-update");
  addNamedMemberEvent<&CLevelMeter::onShowRulerChannels>(info, "show-ruler-channels");
  addNamedMemberEvent<&CLevelMeter::onWindowRender>(info, "window-render");
}

//==== stages

CError* CLevelMeter::init() {
  if (CError* error = CLevelMeterBase::init())
    return KEL_TRACE_CTX(error, getFullName());
  channelRuler_.bind(this, CString(), CString(), nullptr, CString("ruler-channels"));
  secondRuler_.bind(this, CString(), CString(), nullptr, CString("ruler-corr-freqs"));
  // Of the three rulers this one alone is marked required. Users of the other two check for null.
  scaleRuler_.setRequired(true);
  scaleRuler_.bind(this, CString(), CString(), nullptr, CString("ruler-scale"));
  hasRange_ = false;
  zeroBaseOffset_ = 0;
  isDensityMode_ = false;
  rangeMin_ = 0.0;
  // A span of -1 goes with hasRange_ being false; it is a placeholder that keeps the span nonzero.
  rangeSpan_ = -1.0;
  zeroPosition_ = redPosition_ = yellowPosition_ = 0.0;
  lampCount_ = 1;
  peakTime_ = 1.0;
  partialLampPx_ = 0;
  isHalfLampMargin_ = getAttrBool("is-half-lamp-margin");
  isMinimal_ = getAttrBool("is-minimal");
  isMirroredZones_ = getAttrBool("is-mirrored-zones");
  isPeakShown_ = getAttrBool("is-peak-shown");
  isUpdateRulerScale_ = getAttrBool("is-update-ruler-scale");
  isVertical_ = getAttrBool("is-vertical");
  rulerLabelSize_ = getAttrDouble("ruler-label-size");
  zoneRed_ = getAttrDouble("zone-red");
  zoneYellow_ = getAttrDouble("zone-yellow");
  // Forward order puts lamp 0 at the low-coordinate end. A vertical meter that is not inverted is
  // not forward, so its lamp 0 lies at the high end: with an extent of 100 and lamps of 10 it
  // starts at 90. inverted_ is not set here and must already hold its value.
  isForwardOrder_ = isVertical_ ? inverted_ != 0 : inverted_ == 0;
  isDensityMode_ = getAttrBool("is-density-mode");
  for (CLevelMeterListener* l : listeners)
    l->resetBandValues();
  // Channel -1 is the reset signal. It acts in density mode for a meter that shows channels and
  // otherwise returns at once, so isDensityMode_ has to be read before this call.
  onChannelLevel(0, -1, 0.0);
  // The images start empty; an error from this resize is dropped, not reported.
  for (CLinearBitmap* image : {&lampImages_[0], &lampImages_[1], &stripImages_[0], &stripImages_[1]})
    destroyError(image->resize(0, 0, true));
  if (CViewColorTable* table = getColorTable()) {
    static const char* const kSlots[] = {"Peak", "PeakRed", "Threshold", "Zone1", "Zone2", "Zone3"};
    // A colour is found by its position, so the order of kSlots is binding: "Threshold" must stay
    // slot 2 and "Zone1" slot 3. Short tables are padded with empty names, and the table becomes
    // dirty only if a name differs, so running init again on a correct table changes nothing.
    for (i32 i = 0; i < 6; ++i) {
      while (table->colorNames.count() <= i)
        table->colorNames.add(CString());
      if (!(table->colorNames[i] == CString(kSlots[i]))) {
        table->colorNames[i] = CString(kSlots[i]);
        table->dirty = true;
      }
    }
  }
  return nullptr;
}

CError* CLevelMeter::initChilds() {
  if (CError* error = CLevelMeterBase::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  minMax_.setRequired(true);
  minMax_.listen(CString("min-max-update"), CString("min-max-update"));
  minMax_.bind(this, CString(), CString(), nullptr, CString("min-max"));
  // Reads the range at once instead of waiting for a first "min-max-update" event.
  updateRange();
  return nullptr;
}

void CLevelMeter::onRelease() {
  // The link was given this meter as its target, so it is stopped before the base lets go of its
  // own state.
  frameLink_.stop(*this);
  CLevelMeterBase::onRelease();
}

// Requests for the whole meter pass through here. Partial repaints bypass it and are counted in
// askForChangedPixels, so repaintRequests_ counts each request once.
void CLevelMeter::invalidate() {
  wholeRedrawAsked_ = true;
  ++repaintRequests_;
  CLevelMeterBase::invalidate();
}

CError* CLevelMeter::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CLevelMeterBase::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  dirty = 1;
  // The scale's pixel range depends on the new area, so lamps and rulers are worked out now;
  // otherwise the dirty flag alone records that a rebuild is due.
  if (isUpdateRulerScale_) {
    if (CError* error = updateLamps())
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = updateRulers())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

//==== range and geometry

f64 CLevelMeter::extent() const {
  // The area holds x, y, width and height, so lamps stack along entry 3 on a vertical meter and
  // entry 2 on a horizontal one; crossExtent takes the other.
  return getLastArea()[isVertical_ ? 3 : 2];
}

f64 CLevelMeter::crossExtent() const {
  return getLastArea()[isVertical_ ? 2 : 3];
}

// For a range of -60 to 0, the value -15 gives 0.75, or 0.25 when inverted. The result is not
// clamped: values outside the range land below 0 or above 1.
f64 CLevelMeter::normalizedPosition(f64 value) const {
  if (!hasRange_)
    return -0.0001;
  const f64 t = (value - rangeMin_) / rangeSpan_;
  return inverted_ != 0 ? 1.0 - t : t;
}

// Without a min-max object both limits are 0, which takes the no-range branch below. A range of
// -60 to 12 gives a zero position of 60 / 72 = 0.833, or 0.167 when inverted.
void CLevelMeter::updateRange() {
  CMinMax* range = minMax_.resolve();
  const f64 lo = range != nullptr ? range->getMin() : 0.0;
  const f64 hi = range != nullptr ? range->getMax() : 0.0;
  rangeMin_ = lo;
  rangeSpan_ = hi - lo;
  if (std::fabs(rangeSpan_) <= std::fabs(rangeSpan_) * kEpsilon) {
    rangeSpan_ = -1.0;
    hasRange_ = false;
    zeroPosition_ = -0.0001;
  } else {
    hasRange_ = true;
    zeroPosition_ = -rangeMin_ / rangeSpan_;
    if (inverted_ != 0)
      zeroPosition_ = 1.0 - zeroPosition_;
  }
  // Each weight belongs to a lamp, and a lamp stands for different values after a range change.
  // updateLamps calls this method too, so every geometry update also restarts the density display.
  if (isDensityMode_)
    density_.clear();
}

i32 CLevelMeter::columnCount() const {
  return static_cast<i32>(columnIsWide_.size());
}

// Each wide column is one pixel wider than crossSize and pushes the later ones along. With a size
// of 33 and flags 0, 1, 0 the columns start at 0, 33 and 67.
i32 CLevelMeter::columnStart(i32 column) const {
  i32 wideBefore = 0;
  for (i32 i = 0; i < column && i < columnCount(); ++i)
    wideBefore += columnIsWide_[static_cast<std::size_t>(i)];
  return crossSize() * column + wideBefore;
}

// Returns the width of a normal column and refills columnIsWide_, which spreads the leftover
// pixels. For 100 pixels and 3 columns the width is 33, the rounded edges are 33, 67 and 100, and
// so the middle column is wide.
i32 CLevelMeter::computeColumns(f64 c) {
  columnIsWide_.clear();
  const auto nearest = [](f64 v) { return static_cast<i32>(std::round(v)); };
  if (isMinimal_) {
    columnIsWide_.push_back(0);
    return isHalfLampMargin_ ? nearest(c + nearest(c)) : nearest(c);
  }
  // The first listener alone decides the number of columns.
  i32 n = 0;
  if (listeners.count() > 0)
    n = multibandDisplay_ != 0 ? listeners[0]->getBandCount() : listeners[0]->getChannelCount();
  if (n >= 2) {
    i32 width = static_cast<i32>(std::floor(c / n));
    if (isHalfLampMargin_) {
      // With the half-lamp margin the columns share the extent plus one column width: 100 pixels
      // and 3 columns give 33 first, then 133 / 3, so 44. getLampPosition moves them back by half
      // a column.
      c += width;
      width = static_cast<i32>(std::floor(c / n));
    }
    const f64 step = std::floor(c) / n;
    for (i32 i = 0; i < n; ++i)
      columnIsWide_.push_back(nearest((i + 1) * step) - nearest(i * step) != width ? 1 : 0);
    return width;
  }
  // With no columns the flag list stays empty although a width is returned; askForChangedPixels
  // takes the empty list as geometry that is not settled.
  if (n == 1)
    columnIsWide_.push_back(0);
  return isHalfLampMargin_ ? nearest(c + nearest(c)) : nearest(c);
}

// Must run after the view area is known. The range is refreshed first, and a lamp size that rounds
// to less than one pixel ends the update with an error before any image is built.
CError* CLevelMeter::updateLamps() {
  updateRange();
  const f64 s = getUIScale() > 0.0 ? getUIScale() : 1.0;
  const i32 p = isFlat_ ? 1 : static_cast<i32>(std::round(getAttrDouble("lamp-size") * s));
  if (p < 1)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CLevelMeter_updateLamps_BadLampHeight Invalid lamp height.");
  const i32 width = computeColumns(crossExtent());
  buildLampImage(width, p, false);
  zeroBaseOffset_ = 0;
  partialLampPx_ = 0;
  const f64 e = extent();
  f64 a = 0.0;
  f64 b = 0.0;
  if (isFlat_) {
    // With a zero base the span is made even, so the lamp count is odd and one lamp sits in the
    // middle. An extent of 100 gives a span of 99, cut to 98, and therefore 99 lamps.
    f64 span = e - 1.0;
    if (zeroBase_ != 0 && static_cast<i64>(std::round(e - 1.0)) % 2 != 0)
      span = e - 2.0;
    lampCount_ = static_cast<i32>(std::round(span + 1.0));
    a = span;
    b = 0.0;
  } else if (zeroBase_ == 0) {
    lampCount_ = std::max(1, static_cast<i32>(std::ceil(e / p)));
    if (isUpdateRulerScale_) {
      // Decides whether the last lamp is cut too much to count in the scale. An extent of 100 with
      // 12-pixel lamps gives 9 lamps and an overhang of 8; that exceeds 12 / 3, so the scale
      // covers 8 whole lamps (covered is 95) and 4 pixels of the last lamp remain. An overhang of
      // 4 or less keeps the full extent.
      const i32 overhang = lampCount_ * p - static_cast<i32>(std::floor(e));
      f64 covered = e - 1.0;
      if (overhang > p / 3) {
        covered = (lampCount_ - 1) * p - 1;
        partialLampPx_ = p - overhang;
      }
      a = isForwardOrder_ ? e - 1.0 : covered;
      b = isForwardOrder_ ? (e - 1.0) - covered : 0.0;
    }
  } else {
    // Lamps are laid out evenly on both sides of a centre lamp. With an extent of 100 and 12-pixel
    // lamps, h and r are 44, k is 3 and first is 8, so 7 lamps fill pixels 8 to 91. The offset is
    // 8 in forward order and 36 - 44 = -8 otherwise.
    const i32 h = static_cast<i32>(std::round((e - p) * 0.5));
    const i32 r = static_cast<i32>(std::round(e)) - p - h;
    const i32 k = std::min(r, h) / p;
    const i32 first = h - k * p;
    lampCount_ = 2 * k + 1;
    zeroBaseOffset_ = isForwardOrder_ ? first : k * p - r;
    if (isUpdateRulerScale_) {
      b = std::max(first, 0);
      a = std::min(static_cast<f64>((k + 1) * p + h - 1), e - 1.0);
    }
  }
  // A tiny or empty area still keeps one lamp, since the density weights are sized by this count.
  lampCount_ = std::max(lampCount_, 1);
  if (!isUpdateRulerScale_)
    return nullptr;
  // a and b are distances back from the last pixel, and their roles swap with the orientation. For
  // the vertical, not inverted case of 100 pixels with 12-pixel lamps, a is 95 and b is 0, so the
  // ruler runs from 4 to 99 and omits the cut lamp at 0 to 3.
  const f64 p1 = isVertical_ ? a : b;
  const f64 q1 = isVertical_ ? b : a;
  if (CRuler* ruler = scaleRuler_.resolve()) {
    ruler->scale.coordStart = (e - 1.0) - p1;
    ruler->scale.coordEnd = (e - 1.0) - q1;
    ruler->isCoordRangeFromView = true;
    ruler->requestAreaUpdate();
  }
  return nullptr;
}

CError* CLevelMeter::updateRulers() {
  CRuler* channels = channelRuler_.resolve();
  CRuler* second = secondRuler_.resolve();
  if (channels == nullptr && second == nullptr)
    return nullptr;
  if (channels != nullptr) {
    // The handler runs at once: it only shows or hides the ruler.
    CAttrMap data;
    data.findOrInsert(CString("is-hidden"))->value.setInt(isMinimal_ ? 1 : 0);
    if (CError* error = onShowRulerChannels(&data))
      return KEL_TRACE_CTX(error, getFullName());
  }
  const f64 c = crossExtent();
  i32 n = 1;
  f64 columnWidth = c;
  if (!isMinimal_) {
    n = listeners.count() > 0
            ? (multibandDisplay_ != 0 ? listeners[0]->getBandCount() : listeners[0]->getChannelCount())
            : 0;
    columnWidth = n >= 1 ? c / n : 0.0;
  }
  const bool fromEdge = isHalfLampMargin_ && second != nullptr;
  // The rulers run from the centre of the first column to the centre of the last: 4 columns on 100
  // pixels give 12.5 to 87.5. With the half-lamp margin and a second ruler they span the edges
  // instead.
  const f64 start = fromEdge ? 1.0 : 0.5 * columnWidth;
  const f64 end = fromEdge ? c : (n - 0.5) * columnWidth;
  const f64 s = getUIScale() > 0.0 ? getUIScale() : 1.0;
  // Without a configured size the label takes the column width in points less one: 25 pixels at a
  // UI scale of 2 give 11.5.
  const f64 labelSize = rulerLabelSize_ > 0.0 ? rulerLabelSize_ : columnWidth / s - 1.0;
  auto place = [&](CRuler* ruler, CValueList* titles) -> CError* {
    ruler->scale.coordStart = start;
    ruler->scale.coordEnd = end;
    ruler->isCoordRangeFromView = true;
    KEL_TRY(ruler->setAttrDouble(CString("label-size"), labelSize));
    if (titles != nullptr)
      KEL_TRY(ruler->setAttrText(CString("titles"), titles->getFullName()));
    ruler->requestAreaUpdate();
    return nullptr;
  };
  if (!isMinimal_ && channels != nullptr && listeners.count() > 0) {
    // Input labels win over the channel list. With neither, the channel ruler keeps its previous
    // placement and titles.
    CValueList* titles = listeners[0]->getInputLabelList();
    if (titles == nullptr)
      titles = listeners[0]->getChannelList();
    if (titles != nullptr)
      if (CError* error = place(channels, titles))
        return KEL_TRACE_CTX(error, getFullName());
  }
  if (second != nullptr)
    if (CError* error = place(second, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// A failing step skips the later ones, so after an error the lamp colours are still those of the
// previous geometry.
CError* CLevelMeter::updateGeometry() {
  if (CError* error = updateLamps())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = updateRulers())
    return KEL_TRACE_CTX(error, getFullName());
  buildLampColors();
  return nullptr;
}

// Turns two values into a run of lamps with partial ends, in either order of a and b. Without a
// scale ruler the span is all zeros. The indices are not limited to existing lamps;
// accumulateDensity skips those outside.
CLevelMeter::CLampSpan CLevelMeter::getLampSpan(f64 a, f64 b) const {
  CLampSpan span;
  CRuler* ruler = const_cast<CTarget<CRuler*>&>(scaleRuler_).resolve();
  if (ruler == nullptr)
    return span;
  const CRulerScale& scale = ruler->scale;
  // Guards the divisions below while the lamp images have no size yet.
  const f64 l = std::max(1, lampLength());
  const bool flip = !isForwardOrder_ && zeroBase_ == 0;
  const f64 ca = scale.valueToCoord(flip, false, a);
  const f64 cb = scale.valueToCoord(flip, false, b);
  f64 xa = 0.0;
  f64 xb = 0.0;
  if (zeroBase_ == 0) {
    xa = ca / l;
    xb = cb / l;
    if (!isFlat_) {
      // Shifts by half a lamp so that positions count from lamp centres; one-pixel flat lamps need
      // no shift.
      xa -= 0.5;
      xb -= 0.5;
    }
  } else {
    // Distances are measured from the coordinate of value 0 and then moved to the lamp that shows
    // zero. With 7 lamps and a zero position of 0.5, the shift is 3, the middle lamp.
    const f64 c0 = scale.valueToCoord(false, false, 0.0);
    xa = (c0 - ca) / l;
    xb = (c0 - cb) / l;
    if (isForwardOrder_) {
      xa = -xa;
      xb = -xb;
    }
    xa += (lampCount_ - 1) * zeroPosition_;
    xb += (lampCount_ - 1) * zeroPosition_;
  }
  f64 hi = xb;
  f64 lo = xa;
  if (xb < xa && !nearlyEqual(xa, xb)) {
    hi = xa;
    lo = xb;
  }
  // For positions 3.2 and 4.7 the run is lamp 3 at 0.8, lamp 4 in full and lamp 5 at 0.7. Two
  // equal positions of 3.2 give lamp 3 at 0.8 and lamp 4 at 0.2, together one lamp.
  span.first = static_cast<i32>(std::floor(lo));
  span.firstFraction = 1.0 - (lo - std::floor(lo));
  span.last = static_cast<i32>(std::floor(hi)) + 1;
  span.lastFraction = hi - std::floor(hi);
  return span;
}

// Lamp -999 asks for the column alone and leaves the position along the meter at 0. The half-lamp
// margin is applied to absolute positions only, and zeroBaseOffset_ is not included.
void CLevelMeter::getLampPosition(i32 column, i32 lamp, bool isAbsolute, f64& x, f64& y) const {
  f64 across = columnStart(column);
  const i32 l = lampLength();
  f64 along = 0.0;
  if (lamp != -999)
    along = isForwardOrder_ ? static_cast<f64>(lamp) * l : std::round(extent()) - (lamp + 1.0) * l;
  if (isAbsolute) {
    const f64* area = getLastArea();
    across += std::round(area[isVertical_ ? 0 : 1]);
    along += std::round(area[isVertical_ ? 1 : 0]);
    if (isHalfLampMargin_)
      across -= crossSize() / 2.0;
  }
  x = isVertical_ ? across : along;
  y = isVertical_ ? along : across;
}

//==== threshold knob link

CView* CLevelMeter::getTargetKnob() {
  const CString path = getAttrString("target-knob");
  if (getThresholds().isEmpty() || path.isEmpty())
    return nullptr;
  CString full = path;
  full.append(".knob-base");
  return dynamic_cast<CView*>(findObject(full));
}

namespace {

// Writes the marks into the event's own map, which is then passed on to the knob. Moves also carry
// the inverse flag; presses do not.
void markFromMeter(CAttrMap* data, bool withInverse, bool inverse, bool vertical) {
  if (data == nullptr)
    return;
  data->findOrInsert(CString("is-from-level-meter"))->value.setInt(1);
  if (withInverse)
    data->findOrInsert(CString("is-level-meter-inverse"))->value.setInt(inverse ? 1 : 0);
  data->findOrInsert(CString("is-level-meter-vertical"))->value.setInt(vertical ? 1 : 0);
}

} // namespace

CError* CLevelMeter::onMouseEnter() {
  if (CView* knob = getTargetKnob())
    if (CError* error = knob->onMouseEnter())
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CLevelMeter::onMouseExit() {
  if (CView* knob = getTargetKnob())
    if (CError* error = knob->onMouseExit())
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CLevelMeter::onMouseWheel(CAttrMap* data) {
  if (CView* knob = getTargetKnob())
    if (CError* error = knob->onMouseWheel(data))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CLevelMeter::onMouseXbuttonRelease(CAttrMap* data) {
  if (CView* knob = getTargetKnob())
    if (CError* error = knob->onMouseXbuttonRelease(data))
      return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CLevelMeter::onMouseMove(CAttrMap* data) {
  if (CView* knob = getTargetKnob()) {
    markFromMeter(data, true, thresholdInverse_ != 0, isVertical_);
    if (CError* error = knob->onMouseMove(data))
      return KEL_TRACE_CTX(error, getFullName());
  }
  // A move sets both flags and a press clears the one for its button, so at release a flag tells
  // whether the mouse moved since that press.
  dragMovedLeft_ = dragMovedRight_ = true;
  return nullptr;
}

CError* CLevelMeter::onMousePress(CAttrMap* data) {
  if (CView* knob = getTargetKnob()) {
    markFromMeter(data, false, false, isVertical_);
    if (CError* error = knob->onMousePress(data))
      return KEL_TRACE_CTX(error, getFullName());
  }
  dragMovedLeft_ = false;
  return nullptr;
}

CError* CLevelMeter::onMousePressR(CAttrMap* data) {
  if (CView* knob = getTargetKnob()) {
    markFromMeter(data, false, false, isVertical_);
    if (CError* error = knob->onMousePressR(data))
      return KEL_TRACE_CTX(error, getFullName());
  }
  dragMovedRight_ = false;
  return nullptr;
}

CError* CLevelMeter::onMouseRelease(CAttrMap* data) {
  CView* knob = getTargetKnob();
  if (knob == nullptr)
    return nullptr;
  if (CError* error = knob->onMouseRelease(data))
    return KEL_TRACE_CTX(error, getFullName());
  // The knob has handled the release by now, so the threshold is settled before the cursor jumps
  // to it. After a plain click the cursor stays put.
  if (dragMovedLeft_)
    moveCursorToThreshold();
  return nullptr;
}

CError* CLevelMeter::onMouseReleaseR(CAttrMap* data) {
  CView* knob = getTargetKnob();
  if (knob == nullptr)
    return nullptr;
  if (CError* error = knob->onMouseReleaseR(data))
    return KEL_TRACE_CTX(error, getFullName());
  if (dragMovedRight_)
    moveCursorToThreshold();
  return nullptr;
}

// Changes the cursor along the lamps and keeps its place across them. It does nothing if the
// current threshold, the ruler or the cursor state is missing.
void CLevelMeter::moveCursorToThreshold() {
  const auto* node = getThresholds().find(getCurrentThresholdPosition());
  CRuler* ruler = scaleRuler_.resolve();
  CHIDInfo* cursor = getCursorState();
  if (node == nullptr || ruler == nullptr || cursor == nullptr)
    return;
  const f64 c = ruler->scale.valueToCoord(false, false, node->value);
  f64 originX = 0.0;
  f64 originY = 0.0;
  getWindowScreenOrigin(originX, originY);
  const f64 density = getPixelDensity() > 0.0 ? getPixelDensity() : 1.0;
  // Screen position to window pixels: a cursor at 300 with the window at 100 and a density of 2
  // gives 400. The ruler's coordinate is relative to the view, hence the area offset added below.
  f64 x = (cursor->x - originX) * density;
  f64 y = (cursor->y - originY) * density;
  const f64* area = getLastArea();
  if (isVertical_)
    y = c + area[1];
  else
    x = c + area[0];
  moveMouseCursor(x, y);
}

//==== handlers

CError* CLevelMeter::attrIsDensityMode(CAttrValue& value) {
  isDensityMode_ = value.getBool();
  for (CLevelMeterListener* l : listeners)
    l->resetBandValues();
  onChannelLevel(0, -1, 0.0);
  return nullptr;
}

CError* CLevelMeter::attrIsFlat(CAttrValue& value) {
  const bool flat = value.getBool();
  // Setting the same value again must not wipe the density history or force a rebuild.
  if (flat == isFlat_)
    return nullptr;
  isFlat_ = flat;
  for (CLevelMeterListener* l : listeners)
    l->resetBandValues();
  onChannelLevel(0, -1, 0.0);
  if (getLifeState() >= 3)
    dirty = 1;
  return nullptr;
}

CError* CLevelMeter::onMinMaxUpdate() {
  // Comes before the refresh, which uses hasRange_ to choose between a whole and a partial
  // repaint.
  updateRange();
  if (CError* error = refreshMeter())
    return KEL_TRACE_CTX(error, getFullName());
  queueAreaUpdate(this);
  return nullptr;
}

// Serves both the event and a direct call from updateRulers. Missing data or a missing "is-hidden"
// entry shows the ruler.
CError* CLevelMeter::onShowRulerChannels(CAttrMap* data) {
  CRuler* ruler = channelRuler_.resolve();
  if (ruler == nullptr)
    return nullptr;
  i32 hidden = 0;
  if (data != nullptr)
    if (auto* node = data->find(CString("is-hidden")))
      hidden = node->value.getInt() != 0 ? 1 : 0;
  if (CError* error = ruler->setAttrInt(CString("is-hidden"), hidden))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// The pointers are kept so that handleSingleUIParam can recognise each parameter by identity;
// other names go to the base.
void CLevelMeter::setSingleUIParam(CUIParam* uiParam) {
  const CString name = uiParam->getName();
  if (name == CString("ui-param-zone-red"))
    zoneRedParam_ = uiParam;
  else if (name == CString("ui-param-zone-yellow"))
    zoneYellowParam_ = uiParam;
  else if (name == CString("ui-param-peaktime"))
    peakTimeParam_ = uiParam;
  else
    CLevelMeterBase::setSingleUIParam(uiParam);
}

CError* CLevelMeter::handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) {
  if (CError* error = CLevelMeterBase::handleSingleUIParam(uiParam, firstElement, elementCount))
    return KEL_TRACE_CTX(error, getFullName());
  if (uiParam == peakTimeParam_) {
    // Needs no repaint: the new time takes effect at the next density update.
    peakTime_ = uiParam->getPlainValue(0)[0];
  } else if (uiParam == zoneRedParam_ || uiParam == zoneYellowParam_) {
    (uiParam == zoneRedParam_ ? zoneRed_ : zoneYellow_) = uiParam->getPlainValue(0)[0];
    // The lamp colours depend on the zone limits, so a whole rebuild is marked, not just a
    // repaint.
    dirty = 1;
    invalidate();
  }
  return nullptr;
}

CError* CLevelMeter::refreshMeter() {
  if (CError* error = CLevelMeterBase::refreshMeter())
    return KEL_TRACE_CTX(error, getFullName());
  // Records come several to a frame: the frame looks at the latest levels.
  if (frameLink_.request(*this, "window-render"))
    return nullptr;
  // The link did not take the request, so there is no frame to wait for and the change is shown at
  // once.
  askForChangedPixels();
  return nullptr;
}

CError* CLevelMeter::onWindowRender() {
  if (frameLink_.take(*this))
    askForChangedPixels();
  return nullptr;
}

namespace {

// The pixels draw rounds a rectangle to.
CPixelRect roundedPixels(f64 x, f64 y, f64 width, f64 height) {
  // The clamp keeps the cast, and the difference of two edges, within 32 bits. Widths come from
  // rounded edges: x 10.4 with width 5.3 covers pixels 10 to 16, six wide, so adjoining rectangles
  // share an edge without a gap.
  const auto at = [](f64 v) { return static_cast<i32>(std::round(std::clamp(v, -1e9, 1e9))); };
  return {at(x), at(y), at(x + width) - at(x), at(y + height) - at(y)};
}

// An empty rectangle is ignored, since its corner would otherwise stretch the bounds.
CPixelRect unitePixelRects(const CPixelRect& a, const CPixelRect& b) {
  if (isEmptyPixelRect(a))
    return b;
  if (isEmptyPixelRect(b))
    return a;
  const i32 left = std::min(a.x, b.x);
  const i32 top = std::min(a.y, b.y);
  return {left, top, std::max(a.x + a.width, b.x + b.width) - left, std::max(a.y + a.height, b.y + b.height) - top};
}

// Bounds of the pixels in one of a and b but not in both.
CPixelRect differenceBounds(const CPixelRect& a, const CPixelRect& b) {
  if (isEmptyPixelRect(a) || isEmptyPixelRect(b))
    return unitePixelRects(a, b);
  // Along one axis: the ends that moved.
  const auto ends = [](i32 a0, i32 a1, i32 b0, i32 b1, i32& from, i32& to) {
    const i32 lowStart = std::min(a0, b0), highStart = std::max(a0, b0);
    const i32 lowEnd = std::min(a1, b1), highEnd = std::max(a1, b1);
    if (highStart >= lowEnd) { // apart: all of both
      from = lowStart;
      to = highEnd;
      return;
    }
    // If one end moved, only that stretch is returned: 0 to 50 growing to 0 to 60 gives 50 to 60.
    // If both moved, the result spans everything between them. If neither moved, "to" ends up
    // below "from" and the caller returns an empty rectangle.
    from = lowStart < highStart ? lowStart : lowEnd;
    to = lowEnd < highEnd ? highEnd : highStart;
  };
  if (a.x == b.x && a.width == b.width) {
    i32 from = 0, to = 0;
    ends(a.y, a.y + a.height, b.y, b.y + b.height, from, to);
    return to > from ? CPixelRect{a.x, from, a.width, to - from} : CPixelRect{};
  }
  if (a.y == b.y && a.height == b.height) {
    i32 from = 0, to = 0;
    ends(a.x, a.x + a.width, b.x, b.x + b.width, from, to);
    return to > from ? CPixelRect{from, a.y, to - from, a.height} : CPixelRect{};
  }
  // The rectangles differ along both axes, so a strip cannot describe the change.
  return unitePixelRects(a, b);
}

} // namespace

// Intersects the view's visible part with the item's own rectangle, if it has one, and with its
// image. The rectangle is relative to the view, while x and y are already window pixels.
CPixelRect CLevelMeter::itemPixels(const CLevelMeterDrawItem& item) const {
  const f64* area = getLastArea();
  const f64* visible = getLastClipArea();
  CPixelRect pixels = roundedPixels(visible[0], visible[1], visible[2], visible[3]);
  if (item.hasOwnSlot)
    pixels = intersectPixelRects(
        pixels, roundedPixels(area[0] + item.rect[0], area[1] + item.rect[1], item.rect[2], item.rect[3]));
  if (item.image != nullptr)
    pixels = intersectPixelRects(pixels, {item.x, item.y, item.image->width(), item.image->height()});
  // Empty results are made identical, so two invisible places compare as equal in
  // askForChangedPixels.
  return isEmptyPixelRect(pixels) ? CPixelRect{} : pixels;
}

// The items drawn last stand for the meter's pixels on screen: a paint of
// any part of the meter draws them, and only a repaint asked for the whole
// meter builds them anew. So the items of new levels, compared one by one
// with those, ask for the pixels of the items that changed, old and new
// places together, and the rest of the meter already shows what the new
// items draw there. Until the geometry is settled every refresh asks for the
// whole meter.
void CLevelMeter::askForChangedPixels() {
  if (dirty != 0 || minMax_.resolve() == nullptr || !hasRange_ || columnIsWide_.empty() || lampWidth_ == 0 ||
      lampHeight_ == 0) {
    // Makes the first refresh after the geometry settles ask for the whole meter too, as nothing
    // valid is on screen to compare with.
    itemsShown_ = false;
    invalidate();
    return;
  }
  // Keeps the last drawn items for the comparison before the build replaces drawItems_.
  drawItems_.swap(shownItems_);
  buildDrawItems();
  // Items are paired by index below, so a different count cannot be compared and repaints
  // everything.
  if (!itemsShown_ || shownItems_.size() != drawItems_.size()) {
    invalidate();
    // The whole repaint draws the items just built.
    itemsShown_ = true;
    // invalidate has just set this flag; clearing it keeps prepareDraw from building the same
    // items a second time.
    wholeRedrawAsked_ = false;
    return;
  }
  // Opacities 0.5 and 0.501 both round to step 128 and count as equal.
  const auto alpha = [](f64 opacity) { return std::round(std::clamp(opacity, 0.0, 1.0) * 256.0); };
  // Items that draw alike where both reach: a run of lamps grown or shrunk.
  const auto alike = [&](const CLevelMeterDrawItem& a, const CLevelMeterDrawItem& b) {
    return alpha(a.opacity) == alpha(b.opacity) && a.x == b.x && a.y == b.y && a.image == b.image &&
           a.tint.red == b.tint.red && a.tint.green == b.tint.green && a.tint.blue == b.tint.blue &&
           a.tint.alpha == b.tint.alpha && a.hasOwnSlot == b.hasOwnSlot;
  };
  CPixelRect changed;
  for (std::size_t i = 0; i < drawItems_.size(); ++i) {
    const CLevelMeterDrawItem& a = drawItems_[i];
    const CLevelMeterDrawItem& b = shownItems_[i];
    const bool sameRect = a.rect[0] == b.rect[0] && a.rect[1] == b.rect[1] && a.rect[2] == b.rect[2] &&
                          a.rect[3] == b.rect[3];
    const bool isAlike = alike(a, b);
    if (isAlike && sameRect)
      continue;
    const CPixelRect now = itemPixels(a);
    const CPixelRect before = itemPixels(b);
    // A changed look repaints both the old and the new place. An unchanged look that only grew,
    // shrank or moved repaints what differs, and nothing if rounding hides the change.
    if (!isAlike)
      changed = unitePixelRects(changed, unitePixelRects(now, before));
    else if (now.x != before.x || now.y != before.y || now.width != before.width || now.height != before.height)
      changed = unitePixelRects(changed, differenceBounds(now, before));
  }
  if (isEmptyPixelRect(changed))
    return;
  // Goes straight to the window and not through invalidate, so wholeRedrawAsked_ stays as it is
  // and the items just built are the ones painted.
  ++repaintRequests_;
  invalidateWindowRect({static_cast<f64>(changed.x), static_cast<f64>(changed.y), static_cast<f64>(changed.width),
                        static_cast<f64>(changed.height)});
}

//==== density

void CLevelMeter::resetDensity() {
  channelTimeStep_.clear();
  channelLastTime_.clear();
  channelLastLevel_.clear();
  density_.clear();
  invalidate();
}

void CLevelMeter::onBandLevel(i32 listenerIndex, i32 band, f64 time) {
  if (!isDensityMode_ || multibandDisplay_ == 0)
    return;
  if (band < 0) {
    resetDensity();
    return;
  }
  f64 level = CLevelMeterListener::kSilenceDb;
  bool received = false;
  if (listenerIndex >= 0 && listenerIndex < listeners.count()) {
    const CLevelMeterListener& l = *listeners[listenerIndex];
    if (band < l.getBandCount()) {
      level = l.bandLevel[band];
      // Levels that are not raw are amplitudes and are converted to decibels; the small addend
      // keeps the logarithm finite at zero.
      if (!isRawData())
        level = kDbPerLn * std::log(std::fabs(level) + 1e-15);
      received = band < l.bandReceived.count() && l.bandReceived[band] != 0;
    }
  }
  // Uses the time step measured at the previous notification; updateChannelTime then measures the
  // one for the next. Swapping the calls would change which step weighs this level.
  accumulateDensity(band, received, level);
  updateChannelTime(band, time);
}

void CLevelMeter::onChannelLevel(i32 listenerIndex, i32 channel, f64 time) {
  if (!isDensityMode_ || multibandDisplay_ != 0)
    return;
  if (channel < 0) {
    resetDensity();
    return;
  }
  f64 level = CLevelMeterListener::kSilenceDb;
  bool received = false;
  // An unknown listener leaves received false, so the column merely fades.
  if (listenerIndex >= 0 && listenerIndex < listeners.count())
    received = listeners[listenerIndex]->getChannelLevel(channel, false, level);
  accumulateDensity(channel, received, level);
  updateChannelTime(channel, time);
}

void CLevelMeter::accumulateDensity(i32 index, bool hasData, f64 level) {
  if (index < 0)
    return;
  const std::size_t i = static_cast<std::size_t>(index);
  if (density_.size() <= i)
    density_.resize(i + 1);
  std::vector<f64>& weights = density_[i];
  // A changed lamp count makes the old weights meaningless, so the column starts again from zero.
  if (weights.size() != static_cast<std::size_t>(lampCount_))
    weights.assign(static_cast<std::size_t>(lampCount_), 0.0);
  const f64 dt = i < channelTimeStep_.size() ? channelTimeStep_[i] : 0.0;
  const f64 t = peakTime_ > 0.0 ? peakTime_ : 1.0;
  // Equals 10 to the power -dt / t: with a peak time of 2 seconds, a step of 1 second leaves 0.316
  // of each weight. It runs before the data check, so columns without data fade too.
  const f64 decay = std::exp2(-3.321928094887362 * dt / t);
  for (f64& w : weights)
    w *= decay;
  if (!hasData)
    return;
  if (channelLastLevel_.size() <= i)
    channelLastLevel_.resize(i + 1, level);
  const f64 previous = channelLastLevel_[i];
  channelLastLevel_[i] = level;
  CLampSpan span = getLampSpan(level, previous);
  if (isFlat_ && std::abs(span.last - span.first) >= 2)
    ++span.first;
  const f64 k = isFlat_ ? 12.0 : 9.0;
  // A step of 0.02 at a peak time of 1 gives 0.18 on a normal meter, and half of that at a peak
  // time of 4. A step of 0 deposits nothing.
  const f64 gain = dt * k / std::sqrt(t);
  const i32 count = span.last - span.first;
  for (i32 step = 0; step <= count; ++step) {
    const i32 j = span.first + step;
    // Lamps beyond the ends are skipped, not clamped, so levels outside the range do not pile up
    // on the end lamps.
    if (j < 0 || j >= lampCount_)
      continue;
    f64 w = 1.0;
    if (step == 0)
      w = span.firstFraction;
    else if (step == count)
      w = span.lastFraction;
    weights[static_cast<std::size_t>(j)] += w * gain;
  }
}

void CLevelMeter::updateChannelTime(i32 index, f64 time) {
  if (index < 0)
    return;
  const std::size_t i = static_cast<std::size_t>(index);
  const f64 t = time < 0.0 ? getFrameTime() : time;
  if (channelLastTime_.size() <= i)
    channelLastTime_.resize(i + 1, time);
  if (channelTimeStep_.size() <= i)
    channelTimeStep_.resize(i + 1, 0.0);
  const f64 last = channelLastTime_[i];
  // A repeated time keeps the step already measured: times 1.0, 1.5 and 1.5 leave it at 0.5.
  // Without the test the repeat would set it to 0, and the next deposit would be lost.
  if (std::fabs(t - last) > (std::fabs(last) + std::fabs(t)) * kEpsilon) {
    channelTimeStep_[i] = t - last;
    channelLastTime_[i] = t;
  }
}

} // namespace kel
