/*
 * Keeps a map from remapped name to collector parameter: a find that hits returns at once, a miss
 * asks the collector and stores the answer under the remapped name.
 */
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

void CAudioParamLookup::appendNames(CStringList& names) const {
  for (auto* node = params_.first(); node != nullptr; node = params_.next(node))
    names.add(node->key);
}

// Uses the names as keys without following remaps, which suits the list appendNames gives; a name
// already in the map keeps its entry.
void CAudioParamLookup::bindNames(CAudioParamCollector& collector, const CStringList& names) {
  for (i32 i = 0; i < names.count(); ++i) {
    bool inserted = false;
    auto* node = params_.findOrInsert(names[i], &inserted);
    if (inserted)
      node->value = collector.getParam(names[i]);
  }
}

} // namespace kel
