#pragma once
// CFilterResponse ("ui:filter-response"): the magnitude curves the
// equaliser graph draws: one curve per band (CFilterCurve), their sum, and
// per band a faded curve that shows how much of the band the audio side
// currently applies (linear band levels from its level-meter listener
// children).
//
// The graph sets the grid (setDisplayRange) and asks for curves while
// drawing; a curve is recomputed only when a parameter of its band, the grid
// or the sample rate changed, the summary only when a curve may have, and
// every change is announced with the event "update". A band's generator is
// the item of "gen-array" that its filter-type ui-param selects; the
// ui-params with a "genname" supply the generator's settings in
// registration order.
//
// Settings and the rate come through readPlainValue and readSampleRate. This
// class reads neither by itself yet (every value is unreadable, so curves
// stay empty, and the rate counts as 44100 Hz) until the ui-params expose
// plain values and the sample-rate monitor its processing rate. Spline bands
// are counted and ordered but get no curve.
//
// Ownership: the curves are owned; ui-params, generators, the monitor and
// the window data are referred to. Threads: user-interface thread (FIR
// records use the worker batch for one call).

#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Core/CStringList.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Meters/CFilterCurve.h"
#include "UI/Meters/CLevelMeterListenerOwner.h"

namespace kel {

class CUIParam;
class CWindowSharedData;

class CFilterResponse : public CObject, public CUIParamUpdateHandler, public CLevelMeterListenerOwner {
public:
  using CObject::operator new;
  using CObject::operator delete;

  CFilterResponse() = default;
  ~CFilterResponse() override;

  // CObject's names, then the event "sample-rate-change".
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] virtual CError* onSampleRateChange();
  void setSingleUIParam(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;
  bool isRawData() override { return true; }
  void onBandLevel(i32 listenerIndex, i32 band, f64 time) override;

  //==== the graph's calls
  // Grid of points columns from freqMin to freqMax Hz; a change invalidates
  // every curve.
  void setDisplayRange(u32 points, f64 freqMin, f64 freqMax);
  // The sum of the curves (without the last with ignoreLast), null without curves.
  const CFilterValues* getSummaryResponse(bool ignoreLast);
  // Band n's curve in dB, null when out of range or empty.
  const CFilterValues* getFilterResponse(i32 n);
  // Band n's faded curve, else its curve; null when out of range, empty, or
  // without a band level within "inactive-timeout" of the frame time.
  const CFilterValues* getFadingFilterResponse(i32 n);

  //==== state
  i32 getCurveCount() const noexcept { return curves_.count(); }
  CFilterCurve* getCurve(i32 n) const noexcept { return curves_[n]; }
  i32 getSplineCount() const noexcept { return splineFilters_.count(); }
  // Recomputes the curve count from the parameters' activity and the count.
  void updateFilterCount();

protected:
  // The plain value of element of uiParam; false when it cannot be read.
  virtual bool readPlainValue(CUIParam* uiParam, i32 element, f64& out);
  // The rate the filters run at, Hz; negative when unknown.
  virtual f64 readSampleRate();
  // Worker jobs for FIR records (-1: the pool's batch).
  i32 firJobs_ = -1;

private:
  void invalidateAll();
  void notifyUpdate();
  void computeFilterResponse(i32 n);
  void recomputeIfDirty(i32 n);

  i32 filterCount_ = 1;
  bool isSummaryDirty_ = true;
  CUIParam* filterCountParam_ = nullptr;
  CTreeMap<CString, int> paramIndexes_;
  CSmallArray<CFilterCurve*, 8 * sizeof(void*)> curves_;
  CUIParam* filterTypeParam_ = nullptr;
  CTarget<CAudioFilterGenArray*> genArray_;
  CTarget<CAudioFilterGenArray*> genArrayPoints_;
  f64 inactiveTimeout_ = 0.0;
  CSmallArray<u8, 64> paramIsSpline_;
  CFilterGrid grid_;
  CSmallArray<CUIParam*, 8 * sizeof(void*)> filterParams_;
  CStringList splineFilters_;
  CTarget<CObject*> sampleRateMonitor_;
  CFilterValues summary_;
  CTarget<CWindowSharedData*> windowData_;
  CFilterFreqTable freqTable_;
};

} // namespace kel
