#pragma once
// CSampleRateMonitor (creator tag "ui:sample-rate-monitor"): the host's
// sample rate as the audio side last reported it ("interface-client"), and
// the processing rate: the sample rate times 2^k, k from the quality settings
// read through the child ui-params "quality-param" (q) and
// "host-quality-param" (h), rounded half away from zero: k = q - 1 when q is
// not 0 and h >= 0, else |h|; factor 1 while k < 1 or either is missing or
// inactive. Listeners hear "update" when either rate really changed; -1
// stands for "not computed yet".
//
// Ownership: the ui-params are its children; the client is not owned.
// Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParamUpdateHandler.h"

namespace kel {

class CAudioInterfaceClient;

class CSampleRateMonitor : public CObject, public CUIParamUpdateHandler {
public:
  CSampleRateMonitor() = default;
  ~CSampleRateMonitor() override;

  // CObject's registration, then the event "sample-rate-change".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* onSampleRateChange();
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 offset, i32 count) override;

  f64 getSampleRate() const noexcept { return sampleRate_; }
  f64 getProcessingRate() const noexcept { return processingRate_; }

private:
  CAudioInterfaceClient* interfaceClient_ = nullptr; // not owned
  CUIParam* qualityParam_ = nullptr;
  CUIParam* hostQualityParam_ = nullptr;
  f64 sampleRate_ = -1.0;
  f64 processingRate_ = -1.0;
};

} // namespace kel
