#include "Audio/Graph/CAudioParamLookup.h"

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"

namespace kel {

CAudioParam* CAudioParamLookup::find(CAudioParamCollector& collector, const CString& name) {
  if (CAudioParam** known = params_.lookup(name))
    return *known;
  CAudioParam* param = collector.getParamRemapped(name);
  params_.findOrInsert(name)->value = param;
  return param;
}

void CAudioParamLookup::forget(const CString& name) noexcept {
  auto* node = params_.first();
  while (node != nullptr) {
    auto* next = decltype(params_)::next(node);
    if (CString::equals(node->key, name) || CString::equals(node->value->getName(), name)) {
      params_.removeNode(node);
      decltype(params_)::freeNode(node);
      params_.adjustCount(-1);
    }
    node = next;
  }
}

} // namespace kel
