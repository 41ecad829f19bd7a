#include "Audio/Graph/CAudioParamLookup.h"

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"

namespace kel {

CAudioParam* CAudioParamLookup::find(CAudioParamCollector& collector, const CString& name) {
  const CString& target = collector.followRemaps(name);
  if (CAudioParam** known = params_.lookup(target))
    return *known;
  // A copy: the remap table's entry may go before the lookup's does.
  const CString key(target);
  CAudioParam* param = collector.getParam(key);
  params_.findOrInsert(key)->value = param;
  return param;
}

} // namespace kel
