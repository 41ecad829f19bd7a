// Host information (offline rendering, tempo, track name, oversampling
// mode), the data provider's counts, edit gestures and the editor size.
//
// Sizes: R(x) rounds half away from zero. The editor is the window-size
// parameter's logical size times the user-interface scale, at least the
// project's minimum size times the scale.

#include "Audio/Wrapper/CAudioWrapper.h"
#include "Audio/Params/CAudioParamUpdateMutex.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/System/CAppData.h"
#include "Core/Tree/CObject.h"
#include "Core/NumberText.h"
#include "Platform/CSpinLock.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

i32 roundSize(f64 x) noexcept {
  return static_cast<i32>(roundAwayFromZero(x));
}

CString readSetting(CAppData& store, const char* name, const char* def) {
  CString text;
  CAppData::readString(text, store, CString(name), CString(def));
  return text;
}

} // namespace

//==== data provider

i32 CAudioWrapper::getInputChannelCount() {
  // The count is read while the environment's lock is held; the guard releases it only after the
  // return value has been taken.
  CSpinLockGuard guard(env_->getLock());
  return inputChannelCount_;
}

i32 CAudioWrapper::getOutputChannelCount() {
  CSpinLockGuard guard(env_->getLock());
  return outputChannelCount_;
}

i32 CAudioWrapper::getSidechainChannelCount() {
  CSpinLockGuard guard(env_->getLock());
  return sidechainChannelCount_;
}

f64 CAudioWrapper::getSampleRate() {
  CSpinLockGuard guard(env_->getLock());
  return env_->getSampleRate();
}

//==== edit gestures

i32 CAudioWrapper::findEditIndex(CAudioParam* param, i32 group, i32 element) const {
  const auto found = paramEditMap_.find(param);
  // Before the wrapper is ready every lookup yields -1, as for an unmapped parameter, and both
  // gesture methods then skip the host call.
  if (found == paramEditMap_.end() || ready_ == 0)
    return -1;
  // Element and group share one key: element 2, group 3 gives 2 * 256 + 3 = 515. Keys stay
  // distinct only while the group is within 0 to 255.
  const auto index = found->second.find(element * 256 + group);
  return index != found->second.end() ? index->second : -1;
}

void CAudioWrapper::beginParamEdit(CAudioParam* param, i32 group, i32 element) {
  const i32 index = findEditIndex(param, group, element);
  if (index >= 0)
    hostBeginEdit(index);
}

void CAudioWrapper::endParamEdit(CAudioParam* param, i32 group, i32 element) {
  const i32 index = findEditIndex(param, group, element);
  if (index >= 0)
    hostEndEdit(index);
}

//==== host information

void CAudioWrapper::setOffline(bool offline) {
  // An unchanged state returns here, so repeated calls from changeBlockHostState don't reach the
  // settings lookups in updateOversamplingMode.
  if ((offline_ != 0) == offline)
    return;
  offline_ = offline ? 1 : 0;
  hostOffline_->setValue(0, this, nullptr, offline ? 1.0 : 0.0);
  updateOversamplingMode(offline);
}

void CAudioWrapper::updateOversamplingMode(bool offline) {
  // This value stands for real-time use; offline rendering replaces it with one computed from the
  // settings and the sample rate.
  i32 value = autoOversamplingRtMode_ - 1;
  if (offline) {
    i32 level = readSetting(CAppData::getGroup(), "oversampling-level", "1").parseInt(1);
    const f64 rate = getSampleRate();
    // Low rates gain a level and high rates lose one: a setting of 1 becomes 2 at 48000, stays 1
    // at 96000 and becomes 0 at 192000.
    if (rate < 72000.0)
      ++level;
    else if (rate >= 144000.0)
      --level;
    // The clamp must precede the sign change below. A setting of 0 at 192000 would otherwise reach
    // -1 and look like a forced level 1.
    level = std::clamp(level, 0, 3);
    bool ok = false;
    const bool force = parseBoolText(readSetting(CAppData::getLocal(), "force-auto-oversampling", "0"), false, ok);
    value = force ? -level : level;
  }
  if (value == oversamplingValue_)
    return;
  oversamplingValue_ = value;
  hostOversamplingMode_->setValue(0, this, nullptr, static_cast<f64>(value));
}

void CAudioWrapper::setHostTempo(f64 bpm) {
  if (useHostBpm_ == 0 || bpm == hostTempo_)
    return;
  hostTempo_ = bpm;
  hostBpm_->setValue(0, this, nullptr, bpm);
}

void CAudioWrapper::changeBlockHostState(bool offline, const f64* bpm) {
  // The scope lasts until the method returns, so it covers both the offline switch and the tempo
  // change.
  CAudioParamRealtimeScope realtime;
  setOffline(offline);
  // A null pointer means no tempo was supplied, and the last one is kept.
  if (bpm != nullptr)
    setHostTempo(*bpm);
}

void CAudioWrapper::setTrackName(const CString& name) {
  // Opened before the comparison, so that the test and the write happen under one scope, whose
  // lock is handed to setString.
  CAudioParamScope scope(hostTrackName_, nullptr);
  if (hostTrackName_->getString(0, 0) == name)
    return;
  hostTrackName_->setString(0, 0, name, this, scope.get(), CAudioParamChangeContext{});
}

//==== editor size

f64 CAudioWrapper::getUIScale() {
  bool ok = false;
  const f64 scale = parseDoubleText(readSetting(CAppData::getLocal(), "ui-scale", "1.0"), &ok);
  // NaN has to be caught here, because std::clamp would return it unchanged.
  if (!ok || !std::isfinite(scale))
    return 1.0;
  // The host's size is divided by the scale: a zero, negative or tiny scale
  // from a hand-edited setting would give an absurd or infinite window, a
  // huge one a view far larger than what the editor draws.
  return std::clamp(scale, kMinUIScale, kMaxUIScale);
}

// Opens no scope itself: both callers hold one on mainWindowSize_ and must have uiScale_ set. With
// a scale of 1.25 the fallback of 400 x 300 gives 500 x 375, before the minimum is applied.
void CAudioWrapper::computeWindowSize(i32& width, i32& height) {
  f64 w = 400.0;
  f64 h = 300.0;
  const CAudioParamStorage& values = mainWindowSize_->getValues();
  if (values.getElementCount(0) > 0 || values.getDefaultCount() > 0) {
    w = getParamElementValue(mainWindowSize_, 0, w);
    h = getParamElementValue(mainWindowSize_, 1, h);
  }
  width = roundSize(w * uiScale_);
  height = roundSize(h * uiScale_);
  i32 minWidth = 0;
  i32 minHeight = 0;
  if (getMinWindowSize(minWidth, minHeight)) {
    width = std::max(width, minWidth);
    height = std::max(height, minHeight);
  }
}

void CAudioWrapper::initWindowSize() {
  // Must come first, since computeWindowSize multiplies by this member.
  uiScale_ = getUIScale();
  CAudioParamScope scope(mainWindowSize_, nullptr);
  computeWindowSize(windowWidth_, windowHeight_);
}

void CAudioWrapper::updateWindowSizeFromParam() {
  if (useWindowResizing_ == 0)
    return;
  CAudioParamScope scope(mainWindowSize_, nullptr);
  const CAudioParamStorage& values = mainWindowSize_->getValues();
  // A parameter without values or defaults keeps the current size instead of dropping to the 400 x
  // 300 fallback.
  if (values.getElementCount(0) == 0 && values.getDefaultCount() == 0)
    return;
  i32 width = 0;
  i32 height = 0;
  computeWindowSize(width, height);
  // The final sizes are compared, so a parameter change that still ends at the minimum size
  // triggers no notification.
  if (width == windowWidth_ && height == windowHeight_)
    return;
  // Stored before the callback and even when not ready, so the size is already current once
  // notifications begin.
  windowWidth_ = width;
  windowHeight_ = height;
  if (ready_ != 0)
    onWindowSizeChanged();
}

bool CAudioWrapper::getMinWindowSize(i32& width, i32& height) {
  const i32 minWidth = project_->getAttrInt(CString("min-window-width"));
  const i32 minHeight = project_->getAttrInt(CString("min-window-height"));
  // Both attributes must be at least 1; otherwise neither limit applies and the outputs stay
  // untouched.
  if (minWidth < 1 || minHeight < 1)
    return false;
  width = roundSize(minWidth * uiScale_);
  height = roundSize(minHeight * uiScale_);
  return true;
}

void CAudioWrapper::setWindowSize(i32 width, i32 height) {
  if (useWindowResizing_ == 0)
    return;
  CAudioParamScope scope(mainWindowSize_, nullptr);
  const CAudioParamStorage& values = mainWindowSize_->getValues();
  // writeElements reuses the parameter's own layout without checking its type, so the type and the
  // presence of values are tested here.
  if (!values.hasLayout() || values.getDataType() != kAudioParamFloat ||
      (values.getElementCount(0) == 0 && values.getDefaultCount() == 0))
    return;
  // Converts back to logical units, so 500 x 375 at scale 1.25 is stored as 400 x 300. Rounding
  // can shift the result: 334 at 1.5 is stored as 223, which computes to 335.
  const f64 size[2] = {roundAwayFromZero(width / uiScale_), roundAwayFromZero(height / uiScale_)};
  writeElements(mainWindowSize_, scope.get(), size, 2, nullptr, false, CAudioParamChangeContext{});
}

} // namespace kel
