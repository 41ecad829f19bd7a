/*
 * Keeps two fixed slots placed as vertical marker lines on a frequency axis. Range, rate and area
 * changes only set a shared dirty flag; the next prepareDraw reads both rates and has placeMarker
 * rewrite each slot's rectangle and recorded column. A hidden marker keeps its slot with an empty
 * rectangle, so draw needs no visibility test.
 */
#include "UI/Surface/CGraphSampleRate.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Surface/CGraphScale.h"

#include <cmath>

namespace kel {

CGraphSampleRate::~CGraphSampleRate() = default;

void CGraphSampleRate::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addMemberEvent<&CGraphSampleRate::onMinMaxFreqUpdate>(info, "min-max-freq-update");
  addMemberEvent<&CGraphSampleRate::onSampleRateUpdate>(info, "sample-rate-update");
}

CError* CGraphSampleRate::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  isDirty_ = true;
  monitor_.listen(CString("update"), CString("sample-rate-update"));
  monitor_.bind(this, CString(), CString(), nullptr, CString("sample-rate-monitor"));
  monitor_.setRequired(true);
  CGraphScale::setLineColorName(getColorTable(), getAttrString("sample-rate-color"));
  // The index is the marker number prepareDraw passes on: 0 for the processing rate, 1 for the
  // host rate.
  markerSlots_[0] = addSlot();
  markerSlots_[1] = addSlot();
  return nullptr;
}

CError* CGraphSampleRate::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  freqRange_.listen(CString("min-max-update"), CString("min-max-freq-update"));
  freqRange_.bind(this, CString(), CString(), nullptr, CString("min-max-freq"));
  freqRange_.setRequired(true);
  return nullptr;
}

CError* CGraphSampleRate::onMinMaxFreqUpdate() {
  isDirty_ = true;
  invalidate();
  return nullptr;
}

CError* CGraphSampleRate::onSampleRateUpdate() {
  isDirty_ = true;
  invalidate();
  return nullptr;
}

CError* CGraphSampleRate::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  isDirty_ = true;
  return nullptr;
}

// Starts from an empty rectangle and column -1, so each failed condition hides the marker and
// overwrites its earlier place. With a logarithmic 20..20000 range, scale power 1 and width 1001,
// 16000 Hz maps to about 0.9677 and lands in column 968.
void CGraphSampleRate::placeMarker(i32 marker, f64 frequency) {
  f64 rect[4] = {0.0, 0.0, 0.0, 0.0};
  columns_[marker] = -1;
  CMinMax* range = freqRange_.resolve();
  if (range != nullptr && frequency > 0.0) {
    const CGraphScale scale = CGraphScale::of(*range);
    // Without this test a range with both ends equal to the frequency would pass the comparison
    // below, and position would return 0, drawing a line on the left edge.
    const bool hasWidth =
        std::fabs(scale.max - scale.min) > (std::fabs(scale.min) + std::fabs(scale.max)) * kEpsilon;
    if (hasWidth && scale.min <= frequency && frequency <= scale.max) {
      const f64* area = getLastArea();
      const f64 x = CGraphScale::snap((area[2] - 1.0) * scale.position(frequency));
      rect[0] = x;
      rect[2] = 1.0;
      rect[3] = area[3];
      columns_[marker] = static_cast<i32>(x);
    }
  }
  setSlotArea(markerSlots_[marker], rect);
}

bool CGraphSampleRate::prepareDraw() {
  if (isDirty_) {
    isDirty_ = false;
    const CSampleRateMonitor* monitor = monitor_.resolve();
    // A missing monitor is treated like an unknown rate. A rate of exactly 0 also ends without a
    // marker, since placeMarker requires a frequency above 0.
    const f64 processing = monitor != nullptr ? monitor->getProcessingRate() : -1.0;
    const f64 host = monitor != nullptr ? monitor->getSampleRate() : -1.0;
    // An unknown rate (below 0) gives a negative frequency: no marker.
    placeMarker(0, processing < 0.0 ? -1.0 : processing * 0.5);
    placeMarker(1, host < 0.0 ? -1.0 : host * 0.5);
  }
  return true;
}

void CGraphSampleRate::draw(CWindowRendererThread& job) {
  const CColor* colour = getColor(job, 0);
  if (colour == nullptr)
    return;
  // Slots hold -1 until init has added them.
  for (i32 slot : markerSlots_)
    if (slot >= 0)
      fillSlot(job, slot, *colour, 255);
}

} // namespace kel
