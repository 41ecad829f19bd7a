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
// Settings are the ui-params' plain values (an inactive ui-param cannot be
// read, which leaves the curve empty); the rate is the sample-rate
// monitor's processing rate, the one the filters run at (44100 Hz while it
// is unknown). A spline band's generator is item 0 of "gen-array-points": it
// gets every band setting at element 0, the bridged points parameter's
// element size and value count (as the settings "element-size" and
// "element-count"), and the values of the parameter group the points
// ui-param's "element" selects.
//
// Ownership: the curves are owned; ui-params, generators, the monitor and
// the window data are referred to. Threads: user-interface thread (FIR
// records use the worker batch for one call).

#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Core/CStringList.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CSampleRateMonitor.h"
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
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;
  bool isRawData() override { return true; }
  void onBandLevel(i32 listenerIndex, i32 band, f64 time) override;

  //==== the graph's calls
  // Grid of points columns from freqMin to freqMax Hz; a change invalidates
  // every curve.
  void setDisplayRange(u32 points, f64 freqMin, f64 freqMax);
  const CFilterGrid& getDisplayRange() const noexcept { return grid_; }
  // The sum of the curves (without the last with ignoreLast), null without curves.
  const CFilterValues* getSummaryResponse(bool ignoreLast);
  // The next summary is summed anew (the graph changed which curves it leaves out).
  void markSummaryDirty() noexcept { isSummaryDirty_ = true; }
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

  // Worker jobs for FIR records (-1: the pool's batch; tests pin it).
  void setFIRJobs(i32 jobs) noexcept { firJobs_ = jobs; }

private:
  // The plain value of element of uiParam; false when it cannot be read.
  static bool readPlainValue(CUIParam* uiParam, i32 element, f64& out);
  // The rate the filters run at, Hz; negative when unknown.
  f64 readSampleRate();
  // The rate curves are computed at: the monitor's, else 44100 Hz.
  f64 sampleRate();
  // The "freq" setting among values, -1 without one.
  f64 exactFrequency(const CDoubleArray& values) const;
  void computeSplineResponse(i32 n);
  void logNamed(const char* message);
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
  CTarget<CSampleRateMonitor*> sampleRateMonitor_;
  CFilterValues summary_;
  CTarget<CWindowSharedData*> windowData_;
  CFilterFreqTable freqTable_;
  i32 firJobs_ = -1;
};

} // namespace kel
