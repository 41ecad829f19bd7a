#pragma once
// CGraphSampleRate (creator tag "ui:graph-sample-rate"): up to two one-pixel
// vertical lines ("sample-rate-color") over the plot at the Nyquist
// frequencies the sample-rate monitor ("sample-rate-monitor") reports: slot 0
// at half the processing (oversampled) rate, slot 1 at half the host rate.
// A marker shows only while its frequency lies within the plot's frequency
// range ("min-max-freq", ends included), so at 44.1 kHz over 20..20000 Hz
// nothing is drawn and at 32 kHz a line marks 16 kHz. A rate not yet known
// (-1) draws no marker.
//
// Markers are placed again when the monitor ("update") or the range
// ("min-max-update") changes, or the view's area does.
//
// Threads: user-interface thread; draw in render jobs, reading only the
// slots.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

namespace kel {

class CMinMax;
class CSampleRateMonitor;

class CGraphSampleRate : public CView {
public:
  CGraphSampleRate() = default;
  ~CGraphSampleRate() override;

  // CView's names, then the events "min-max-freq-update" and "sample-rate-update".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  [[nodiscard]] CError* onMinMaxFreqUpdate();
  [[nodiscard]] CError* onSampleRateUpdate();

  //==== state (tests): the marker's column relative to the view, -1 when none
  i32 getMarkerColumn(i32 marker) const noexcept { return marker == 0 || marker == 1 ? columns_[marker] : -1; }

private:
  void placeMarker(i32 marker, f64 frequency);

  CTarget<CMinMax*> freqRange_;
  bool isDirty_ = false;
  i32 markerSlots_[2] = {-1, -1};
  i32 columns_[2] = {-1, -1};
  CTarget<CSampleRateMonitor*> monitor_;
};

} // namespace kel
