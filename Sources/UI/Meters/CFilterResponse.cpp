/*
 * Keeps one CFilterCurve per band, spline bands first, and recomputes them lazily. Changes to
 * parameters, grid or sample rate only set dirty flags and send "update"; the work happens when a
 * getter asks for a curve, which then reads the ui-params, picks a generator and calls
 * CFilterCurve::compute. Band levels from the listeners set each curve's gain and activity time,
 * which getFadingFilterResponse uses to choose between no curve, the faded one and the full one.
 */
#include "UI/Meters/CFilterResponse.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>
#include <string>

namespace kel {

CFilterResponse::~CFilterResponse() {
  for (CFilterCurve* c : curves_)
    delete c;
}

void CFilterResponse::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  // init makes the monitor target listen for "update" under this same event name, so the two
  // strings must match for a rate change to reach onSampleRateChange.
  addMemberEvent<&CFilterResponse::onSampleRateChange>(info, "sample-rate-change");
}

// On false out is left untouched, so callers must not use it then. A null uiParam counts as
// unreadable.
bool CFilterResponse::readPlainValue(CUIParam* uiParam, i32 element, f64& out) {
  if (uiParam == nullptr || !uiParam->checkActivity())
    return false;
  out = uiParam->getPlainValue(element)[0];
  return true;
}

f64 CFilterResponse::readSampleRate() {
  CSampleRateMonitor* monitor = sampleRateMonitor_.resolve();
  return monitor != nullptr ? monitor->getProcessingRate() : -1.0;
}

void CFilterResponse::logNamed(const char* message) {
  std::string line = message;
  if (getFullName().length() > 0)
    line += " // " + getFullName().toStdString();
  logMessage(line.c_str(), true);
}

//==== stages

CError* CFilterResponse::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  windowData_.bind(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
  windowData_.setRequired(true);
  sampleRateMonitor_.listen(CString("update"), CString("sample-rate-change"));
  sampleRateMonitor_.bind(this, CString(), CString(), nullptr, CString("sample-rate-monitor"));
  sampleRateMonitor_.setRequired(true);
  genArray_.bind(this, CString(), CString(), nullptr, CString("gen-array"));
  genArray_.setRequired(true);
  genArrayPoints_.bind(this, CString(), CString(), nullptr, CString("gen-array-points"));
  inactiveTimeout_ = getAttrDouble("inactive-timeout");
  filterCount_ = getAttrInt("filter-count");
  // A count of 0 or less is raised to 1, so without a count parameter there is one ordinary band
  // besides the spline ones.
  if (filterCount_ < 2)
    filterCount_ = 1;
  grid_ = CFilterGrid();
  isSummaryDirty_ = true;
  getAttrString("spline-filters").split(splineFilters_, ' ', true, true);
  // Spline bands are known from the attribute alone, so their curves can be created before a
  // ui-param arrives.
  if (splineFilters_.count() > 0)
    updateFilterCount();
  return nullptr;
}

CError* CFilterResponse::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = initOwner(this))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== parameters

void CFilterResponse::setSingleUIParam(CUIParam* uiParam) {
  const CString name = uiParam->getName();
  if (name == CString("filter-count-param")) {
    filterCountParam_ = uiParam;
  } else if (name == CString("filter-type-param")) {
    filterTypeParam_ = uiParam;
  } else {
    const CString genname = uiParam->getAttrString("genname");
    if (genname.length() > 0) {
      // The position in filterParams_ is also the setting's index: the compute methods collect
      // values in this order and paramIndexes_ maps each genname to it. Reordering or removing
      // entries in one container alone would hand generators the wrong values.
      const i32 index = filterParams_.count();
      const bool spline = uiParam->getAttrBool("is-spline");
      filterParams_.add(uiParam);
      paramIsSpline_.add(spline ? 1 : 0);
      paramIndexes_.findOrInsert(genname)->value = index;
      const i32 splines = splineFilters_.count();
      // Spline parameters have to be registered first, because handleSingleUIParam uses their
      // index as the curve index. With 2 spline filters, indices 0 and 1 must be spline and those
      // from 2 on must not. A breach is only logged; the parameter stays registered.
      if (spline ? index >= splines : index < splines)
        logNamed(("Invalid filter '" + genname.toStdString() + "' precedence.").c_str());
    }
  }
  updateFilterCount();
}

void CFilterResponse::updateFilterCount() {
  // The total is the spline bands plus the count parameter's value, or plus the "filter-count"
  // attribute when that parameter is absent or cannot be read.
  i32 n = splineFilters_.count();
  f64 count = 0.0;
  if (filterCountParam_ != nullptr && filterCountParam_->getElementOffset() >= 0 &&
      readPlainValue(filterCountParam_, 0, count))
    n += roundHalfAwayClamped(count);
  else
    n += filterCount_;
  // Asking each ui-param (not its last reported state) also covers the
  // simple ones, which never report becoming usable.
  for (CUIParam* p : filterParams_)
    if (!p->checkActivity())
      n = 0;
  // The count parameter may hold a negative value, which must not reach setCount.
  if (n < 0)
    n = 0;
  // An unchanged count keeps the existing curves and sends no event, so this can be called on each
  // activity change.
  if (n == curves_.count())
    return;
  // Surplus curves are deleted before the array shrinks, since their pointers are lost afterwards.
  // Pointers that callers got from the getters for these bands end here too.
  for (i32 i = n; i < curves_.count(); ++i)
    delete curves_[i];
  const i32 old = curves_.count();
  curves_.setCount(n);
  for (i32 i = old; i < n; ++i)
    curves_[i] = new CFilterCurve;
  // New curves are dirty from construction, so only the summary needs marking.
  isSummaryDirty_ = true;
  notifyUpdate();
}

void CFilterResponse::onUIParamActivated(CUIParam*) {
  updateFilterCount();
}

void CFilterResponse::onUIParamDeactivated(CUIParam*) {
  updateFilterCount();
}

CError* CFilterResponse::handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) {
  if (uiParam == filterCountParam_) {
    updateFilterCount();
    return nullptr;
  }
  i32 index = -1;
  for (i32 i = 0; i < filterParams_.count(); ++i)
    if (filterParams_[i] == uiParam)
      index = i;
  // The type parameter is let through although it has no index in filterParams_; it takes the
  // element branch below.
  if (index < 0 && uiParam != filterTypeParam_)
    return nullptr;
  // A spline parameter affects just the curve with its own index.
  if (index >= 0 && paramIsSpline_[index] != 0) {
    if (index < curves_.count())
      curves_[index]->isDirty = true;
  } else {
    const i32 s = splineFilters_.count();
    // Element e belongs to curve s + e: with 2 spline bands, elements 3 and 4 mark curves 5 and 6.
    // An elementCount of 0 stands for the whole parameter and marks the curves from s to the end.
    const i32 from = s + (elementCount == 0 ? 0 : firstElement);
    const i32 to = elementCount == 0 ? curves_.count() : s + firstElement + elementCount;
    for (i32 i = from < 0 ? 0 : from; i < to && i < curves_.count(); ++i)
      curves_[i]->isDirty = true;
  }
  isSummaryDirty_ = true;
  notifyUpdate();
  return nullptr;
}

//==== grid and rate

void CFilterResponse::invalidateAll() {
  isSummaryDirty_ = true;
  for (CFilterCurve* c : curves_)
    c->isDirty = true;
  notifyUpdate();
}

void CFilterResponse::notifyUpdate() {
  if (CError* error = notifyListeners(CString("update"), kNotifyDirect))
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
}

CError* CFilterResponse::onSampleRateChange() {
  invalidateAll();
  return nullptr;
}

void CFilterResponse::setDisplayRange(u32 points, f64 freqMin, f64 freqMax) {
  // Repeating the same range costs nothing, so it neither discards curves nor sends an event.
  if (points == grid_.pointCount && freqMin == grid_.freqMin && freqMax == grid_.freqMax)
    return;
  grid_.pointCount = points;
  grid_.freqMin = freqMin;
  grid_.freqMax = freqMax;
  invalidateAll();
}

//==== curves

f64 CFilterResponse::exactFrequency(const CDoubleArray& values) const {
  // The index is checked against values because the map may name a setting that was not collected.
  // The -1 result makes compute leave the grid points as they are.
  if (const int* at = paramIndexes_.lookup(CString("freq")); at != nullptr && *at >= 0 && *at < values.count())
    return values[*at];
  return -1.0;
}

void CFilterResponse::computeFilterResponse(i32 n) {
  CFilterCurve& curve = *curves_[n];
  const i32 s = splineFilters_.count();
  if (grid_.pointCount != 0 && n < s) {
    computeSplineResponse(n);
    return;
  }
  const auto empty = [&curve] {
    curve.power.clear();
    curve.response.clear();
  };
  if (grid_.pointCount == 0 || filterTypeParam_ == nullptr || !filterTypeParam_->checkActivity()) {
    empty();
    return;
  }
  // Ordinary bands are numbered after the spline ones, so curve 3 with 2 spline bands reads
  // element 1 of the ui-params.
  const i32 e = n - s;
  CDoubleArray values;
  // One unreadable setting empties the curve, because skipping it would shift the later values
  // away from their indices in paramIndexes_.
  for (CUIParam* p : filterParams_) {
    f64 v = 0.0;
    if (!readPlainValue(p, e, v)) {
      empty();
      return;
    }
    values.add(v);
  }
  f64 type = 0.0;
  if (!readPlainValue(filterTypeParam_, e, type)) {
    empty();
    return;
  }
  CAudioFilterGenArray* array = genArray_.resolve();
  if (array == nullptr) {
    logNamed("CFilterResponse :: GenArray is NULL");
    return;
  }
  CAudioFilterGenSettings settings;
  // settings points at a member and a local array, so it is valid only during this call.
  settings.names = &paramIndexes_;
  settings.values = &values;
  curve.compute(array->getGen(roundHalfAwayClamped(type)), settings, sampleRate(), grid_, freqTable_,
                exactFrequency(values), firJobs_);
}

void CFilterResponse::computeSplineResponse(i32 n) {
  CFilterCurve& curve = *curves_[n];
  const auto empty = [&curve] {
    curve.power.clear();
    curve.response.clear();
  };
  // An entry of "spline-filters" is the genname of the ui-param that carries the band's points.
  const int* at = paramIndexes_.lookup(splineFilters_[n]);
  CUIParam* points = at != nullptr && *at >= 0 && *at < filterParams_.count() ? filterParams_[*at] : nullptr;
  CParamBridge* bridge = points != nullptr ? points->getBridge() : nullptr;
  if (bridge == nullptr || !bridge->hasInfo() || points->getElementOffset() < 0) {
    empty();
    return;
  }
  CDoubleArray values;
  for (CUIParam* p : filterParams_) {
    f64 v = 0.0;
    if (!readPlainValue(p, 0, v)) {
      empty();
      return;
    }
    values.add(v);
  }
  // The points ui-param's element picks the parameter group that holds the
  // band's points; a parameter shared by every group has only group 0.
  const i32 group = bridge->isSingleGroup() ? 0 : points->getElementOffset();
  const CAudioParamStorage& copy = bridge->getCopy();
  const f64* data = copy.getGroupValues(group);
  const i32 size = bridge->getElementSize();
  // This counts single values, not elements: 4 elements of size 5 give 20. Without data it is 0.
  const i32 count = data != nullptr ? copy.getElementCount(group) * size : 0;
  // The index must be taken before the value is added: with 7 parameters "element-size" gets index
  // 7 and "element-count" index 8. findOrInsert overwrites the entries left by an earlier call.
  paramIndexes_.findOrInsert(CString("element-size"))->value = values.count();
  values.add(static_cast<f64>(size));
  paramIndexes_.findOrInsert(CString("element-count"))->value = values.count();
  values.add(static_cast<f64>(count));
  CAudioFilterGenArray* array = genArrayPoints_.resolve();
  if (array == nullptr) {
    logNamed("CFilterResponse :: GenArrayPoints is NULL");
    return;
  }
  CAudioFilterGenSettings settings;
  settings.names = &paramIndexes_;
  settings.values = &values;
  settings.pointsData = data;
  curve.compute(array->getGen(0), settings, sampleRate(), grid_, freqTable_, exactFrequency(values), firJobs_);
}

f64 CFilterResponse::sampleRate() {
  const f64 fs = readSampleRate();
  // Only a negative rate means unknown. A rate of 0 passes through, and usableCount then yields no
  // points.
  return fs < 0.0 ? 44100.0 : fs;
}

void CFilterResponse::recomputeIfDirty(i32 n) {
  CFilterCurve& curve = *curves_[n];
  if (!curve.isDirty)
    return;
  computeFilterResponse(n);
  // The flag is cleared even if the curve came out empty, so an unreadable band is not retried on
  // each draw but waits for the next change. The faded curve depends on the new power and is
  // therefore due as well.
  curve.isDirty = false;
  curve.isFadePending = true;
}

const CFilterValues* CFilterResponse::getSummaryResponse(bool ignoreLast) {
  if (curves_.count() == 0)
    return nullptr;
  // The curves must be current before they are summed. A curve already refreshed by another getter
  // has lost its dirty flag, which is why the summary keeps its own.
  for (i32 i = 0; i < curves_.count(); ++i)
    recomputeIfDirty(i);
  if (isSummaryDirty_) {
    isSummaryDirty_ = false;
    // ignoreLast takes effect only when the sum is rebuilt, so a caller that changes it has to
    // call markSummaryDirty first.
    buildFilterSummary(curves_.data(), curves_.count(), ignoreLast, summary_);
  }
  return &summary_;
}

const CFilterValues* CFilterResponse::getFilterResponse(i32 n) {
  if (n < 0 || n >= curves_.count())
    return nullptr;
  recomputeIfDirty(n);
  return curves_[n]->response.count() > 0 ? &curves_[n]->response : nullptr;
}

const CFilterValues* CFilterResponse::getFadingFilterResponse(i32 n) {
  if (n < 0 || n >= curves_.count())
    return nullptr;
  CFilterCurve& curve = *curves_[n];
  CWindowSharedData* window = windowData_.resolve();
  const f64 frame = window != nullptr ? window->frameTime : 0.0;
  // With a timeout of 2 and the last level at 10, frames up to 12 still get a curve. An idle band
  // leaves before the recomputation and simply stays dirty.
  if (frame - inactiveTimeout_ > curve.activeTime)
    return nullptr;
  recomputeIfDirty(n);
  // Set by a recomputation or a new band level, so repeated draws in between reuse the faded
  // curve.
  if (curve.isFadePending) {
    curve.isFadePending = false;
    curve.updateFaded();
  }
  // updateFaded leaves this empty at a gain of 0.99 or more, and the full curve is then returned
  // instead.
  if (curve.fadedResponse.count() > 0)
    return &curve.fadedResponse;
  return curve.response.count() > 0 ? &curve.response : nullptr;
}

//==== band gains

void CFilterResponse::onBandLevel(i32 listenerIndex, i32 band, f64 time) {
  const i32 s = splineFilters_.count();
  // Band -1 resets the ordinary bands to full gain; spline curves are left alone.
  if (band == -1) {
    for (i32 i = s; i < curves_.count(); ++i) {
      curves_[i]->gain = 1.0;
      curves_[i]->isFadePending = true;
    }
    notifyUpdate();
    return;
  }
  const i32 c = s + band;
  CFilterCurve* curve = c >= 0 && c < curves_.count() ? curves_[c] : nullptr;
  if (curve != nullptr) {
    // Levels older than the last one taken for this band are dropped, so a lagging listener cannot
    // overwrite a newer state.
    if (time < curve->lastLevelTime)
      return;
    curve->lastLevelTime = time;
    CWindowSharedData* window = windowData_.resolve();
    // The frame time is stored rather than time, because getFadingFilterResponse measures the
    // timeout against the frame time.
    curve->activeTime = window != nullptr ? window->frameTime : 0.0;
  }
  if (listenerIndex < 0 || listenerIndex >= listeners.count())
    return;
  const CLevelMeterListener& l = *listeners[listenerIndex];
  const i32 m = l.getBandCount();
  if (m == 0)
    return;
  // The listener's whole set of levels is taken over, and a band it has not received yet counts as
  // fully applied. With 1 spline band, 6 curves and 4 listener bands, curves 1 to 4 take the
  // levels and curve 5 goes back to 1.0 below.
  for (i32 j = 0; j < m && s + j < curves_.count(); ++j)
    curves_[s + j]->gain = j < l.bandReceived.count() && l.bandReceived[j] != 0 ? l.bandLevel[j] : 1.0;
  for (i32 i = s + m; i < curves_.count(); ++i)
    curves_[i]->gain = 1.0;
  if (curve != nullptr) {
    curve->isFadePending = true;
    notifyUpdate();
  }
}

} // namespace kel
