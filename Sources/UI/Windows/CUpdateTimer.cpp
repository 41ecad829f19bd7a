#include "UI/Windows/CUpdateTimer.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CTarget.h"
#include "UI/Windows/CWindowSharedData.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Whole milliseconds, half away from zero, kept inside i32.
i32 roundMs(f64 ms) {
  if (!(ms > -2.0e9))
    return -2000000000;
  return static_cast<i32>(std::round(std::min(ms, 2.0e9)));
}

CWindowSharedData* findSharedData(CObject* owner) {
  CTarget<CWindowSharedData*> shared;
  shared.bind(owner, CString("ui.window-shared-data"), CString(), nullptr, CString());
  return shared.resolve();
}

} // namespace

const CCreatorEntry kUpdateTimerCreatorTable[] = {
    {"ui:update-timer", &createObjectOf<CUpdateTimer>, &CUpdateTimer::registerClassInfo},
    {"", nullptr, nullptr},
};

CUpdateTimer::~CUpdateTimer() = default;

void CUpdateTimer::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("fps"), &callMemberAttr<&CUpdateTimer::attrFps>);
  info->addAttrHandler(CString("interval"), &callMemberAttr<&CUpdateTimer::attrInterval>);
}

CError* CUpdateTimer::init() {
  KEL_TRY(CObject::init());
  order_ = getAttrInt("order-asc");
  return nullptr;
}

void CUpdateTimer::onRelease() {
  if (intervalMs_ != kUnregistered) {
    if (CWindowSharedData* shared = findSharedData(this))
      shared->removeUpdateTimer(this);
    intervalMs_ = kUnregistered;
  }
  CObject::onRelease();
}

CError* CUpdateTimer::attrFps(CAttrValue& value) {
  f64 fps = value.getDouble();
  fps = fps >= kMinFps ? std::min(fps, kMaxFps) : kMinFps; // NaN too
  KEL_TRY(setInterval(roundMs(1000.0 / fps)));
  return nullptr;
}

CError* CUpdateTimer::attrInterval(CAttrValue& value) {
  KEL_TRY(setInterval(roundMs(value.getDouble() * 1000.0)));
  return nullptr;
}

CError* CUpdateTimer::setInterval(i32 ms) {
  if (ms < 2)
    ms = 1;
  if (ms == intervalMs_)
    return nullptr;
  CWindowSharedData* shared = findSharedData(this);
  if (shared != nullptr)
    shared->removeUpdateTimer(this);
  intervalMs_ = ms;
  if (shared != nullptr)
    KEL_TRY(shared->addUpdateTimer(this));
  return nullptr;
}

CError* CUpdateTimer::fireTick() {
  KEL_TRY(notifyListeners(CString("tick"), kNotifyDirect));
  return nullptr;
}

} // namespace kel
