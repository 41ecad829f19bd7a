/*
 * Tracks the client's sample rate and the processing rate derived from it by the two quality
 * parameters. Client events, parameter arrival, activity changes and value updates all run
 * onSampleRateChange, which recomputes both rates and sends "update" only when one of them has
 * moved. Without a client it does nothing.
 */
#include "UI/Binding/CSampleRateMonitor.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"

#include <cmath>

namespace kel {

CSampleRateMonitor::~CSampleRateMonitor() = default;

void CSampleRateMonitor::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CSampleRateMonitor::onSampleRateChange>(info, "sample-rate-change");
}

CError* CSampleRateMonitor::init() {
  KEL_TRY(CObject::init());
  sampleRate_ = -1.0;
  processingRate_ = -1.0;
  interfaceClient_ = nullptr;
  // The document always names the client; without one the rates stay unknown.
  if (CError* error = findObjectByAttr(interfaceClient_, CString("interface-client"), false)) {
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
    interfaceClient_ = nullptr;
  }
  if (interfaceClient_ != nullptr)
    listenObject(interfaceClient_->getFullName(), CString("update-sample-rate"), CString("sample-rate-change"));
  if (CError* error = onSampleRateChange())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSampleRateMonitor::onSampleRateChange() {
  if (interfaceClient_ == nullptr)
    return nullptr;
  const f64 rate = interfaceClient_->sampleRate;
  f64 processing = rate;
  if (qualityParam_ != nullptr && hostQualityParam_ != nullptr && qualityParam_->checkActivity() &&
      hostQualityParam_->checkActivity()) {
    const i32 h = roundHalfAwayToInt(hostQualityParam_->getPlainValue(0)[0]);
    const i32 q = roundHalfAwayToInt(qualityParam_->getPlainValue(0)[0]);
    // A negative h sets the exponent alone, so -2 gives 2; otherwise a nonzero q wins as q - 1,
    // and q = 0 falls back to h. At 48000, q = 3 with h = 0 gives k = 2 and 192000; q = 1 gives k
    // = 0 and leaves the rate unchanged.
    const i32 k = (q != 0 && h >= 0) ? q - 1 : (h < 0 ? -h : h);
    if (k >= 1)
      processing = rate * std::ldexp(1.0, k);
  }
  if (nearlyEqual(rate, sampleRate_) && nearlyEqual(processing, processingRate_))
    return nullptr;
  // Both rates are stored before the direct notification, so listeners that read them see the new
  // pair.
  sampleRate_ = rate;
  processingRate_ = processing;
  logAndDestroyError(notifyListeners(CString("update"), kNotifyDirect));
  return nullptr;
}

// The parameters arrive one at a time; until both are known the processing rate equals the plain
// rate.
void CSampleRateMonitor::setSingleUIParam(CUIParam* uiParam) {
  const std::string name = uiParam->getName().toStdString();
  if (name == "quality-param")
    qualityParam_ = uiParam;
  else if (name == "host-quality-param")
    hostQualityParam_ = uiParam;
  else
    return;
  logAndDestroyError(onSampleRateChange());
}

void CSampleRateMonitor::onUIParamActivated(CUIParam*) {
  logAndDestroyError(onSampleRateChange());
}

// Same recalculation as on activation: checkActivity decides there whether the quality values
// still count.
void CSampleRateMonitor::onUIParamDeactivated(CUIParam*) {
  logAndDestroyError(onSampleRateChange());
}

CError* CSampleRateMonitor::handleSingleUIParam(CUIParam*, i32, i32) {
  if (CError* error = onSampleRateChange())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
