#include "Plugin/CEditorTestAccess.h"

#include "Audio/VST/VST3InterfaceId.h"
#include "Core/CString.h"
#include "Core/Tree/CObject.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Binding/CUIParam.h"

#include <new>

namespace kel {

using namespace Steinberg;

namespace {

template <class T>
T* find(CObject* root, FIDString path) {
  return root != nullptr && path != nullptr ? dynamic_cast<T*>(root->findObject(CString(path))) : nullptr;
}

} // namespace

FUnknown* CEditorTestAccess::make(CObject* interfaceRoot) {
  return new (std::nothrow) CEditorTestAccess(interfaceRoot);
}

tresult PLUGIN_API CEditorTestAccess::editUIParam(FIDString path, const double* normalized, int32 count) {
  CUIParam* uiParam = find<CUIParam>(root_, path);
  if (uiParam == nullptr || (normalized == nullptr && count > 0))
    return kInvalidArgument;
  uiParam->beginChange(0, 0);
  for (int32 i = 0; i < count; ++i)
    uiParam->setValue(0, -1, CUIParamValue(normalized[i]));
  uiParam->endChange();
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::readUIParam(FIDString path, double* plain) {
  CUIParam* uiParam = find<CUIParam>(root_, path);
  if (uiParam == nullptr || plain == nullptr)
    return kInvalidArgument;
  *plain = uiParam->getPlainValue(0)[0];
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::readSampleRates(FIDString path, double* sampleRate, double* processingRate) {
  CSampleRateMonitor* monitor = find<CSampleRateMonitor>(root_, path);
  if (monitor == nullptr || sampleRate == nullptr || processingRate == nullptr)
    return kInvalidArgument;
  *sampleRate = monitor->getSampleRate();
  *processingRate = monitor->getProcessingRate();
  return kResultOk;
}

tresult PLUGIN_API CEditorTestAccess::queryInterface(const TUID interfaceId, void** obj) {
  if (obj == nullptr)
    return kInvalidArgument;
  if (sameInterfaceId(interfaceId, kEditorTestAccessId) || sameInterfaceId(interfaceId, FUnknown::iid)) {
    addRef();
    *obj = this;
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API CEditorTestAccess::addRef() {
  return ++references_;
}

uint32 PLUGIN_API CEditorTestAccess::release() {
  const uint32 left = --references_;
  if (left == 0)
    delete this;
  return left;
}

} // namespace kel
