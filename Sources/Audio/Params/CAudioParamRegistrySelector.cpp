// CAudioParamRegistry: enumerated registries. The store bank read from
// application data, the selector parameter's changes that apply its presets,
// and the reset to declared defaults for an index that picks none.

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/System/CAppData.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/NumberText.h"

namespace kel {

CError* CAudioParamRegistry::readStoreBank() {
  const CString& storeName = getAttrString("store-name");
  if (storeName.isEmpty())
    return nullptr;
  // "/name" is an item of the maker-wide store, anything else one of the product's.
  const bool global = storeName.charAt(0) == '/';
  CAppData& store = global ? CAppData::getGlobal() : CAppData::getLocal();
  CByteBuffer data;
  store.getData(global ? storeName.mid(1) : storeName, data, kAppDataTagPresetList, false);
  if (data.size() == 0)
    return nullptr;

  CMemoryReader reader(data.data(), static_cast<i32>(data.size()));
  u32 bankCount = 0;
  if (CError* error = reader.readLE(bankCount))
    return KEL_TRACE(error);
  if (bankCount < 1)
    return nullptr;
  delete storeBank_;
  storeBank_ = new CAudioPresetBank();
  if (CError* error = storeBank_->read(reader)) {
    delete storeBank_;
    storeBank_ = nullptr;
    return KEL_TRACE(error);
  }
  return nullptr;
}

void CAudioParamRegistry::onSelectorChange(const CAudioParamChange& change, const CAudioParamChangeContext& context) {
  if (storeBank_ == nullptr)
    return;
  // The store preset's values stay out of the caller's undo record: undoing
  // the selector change selects the old preset again through this same road.
  const CAudioParamChangeContext inner{nullptr, context.changeList, context.immediate};
  const i32 presetCount = storeBank_->getPresetCount();
  // Rounded half away from zero; -1 for a value that picks no preset.
  auto indexOf = [presetCount](f64 value) -> i32 {
    const f64 rounded = roundAwayFromZero(value);
    return rounded >= 0.0 && rounded < static_cast<f64>(presetCount) ? static_cast<i32>(rounded) : -1;
  };
  // A layout record carries group 0.
  const i32 group = change.group == CAudioParamChange::kLayoutGroup ? 0 : change.group;
  const bool hasValues = change.values != nullptr && change.count > 0;

  if (!isElementEnum_) {
    if (change.first > 0)
      return;
    applySelected(hasValues ? indexOf(change.values[0]) : -1, inner, group, -1, false);
    return;
  }
  if (change.resize && change.first == 0 && !hasValues) {
    destroyError(resetParams(inner, group, -1, false));
    return;
  }
  for (i32 i = 0; hasValues && i < change.count; ++i) {
    const bool resize = i == change.count - 1 ? change.resize : false;
    applySelected(indexOf(change.values[i]), inner, group, change.first + i, resize);
  }
}

void CAudioParamRegistry::applySelected(i32 index, const CAudioParamChangeContext& context, i32 group, i32 element,
                                        bool resize) {
  if (index < 0) {
    destroyError(resetParams(context, group, element, resize));
    return;
  }
  logAndDestroyError(
      applyPresetData(storeBank_->getPreset(index)->getData(), false, false, context, group, element, resize));
}

CError* CAudioParamRegistry::resetParams(const CAudioParamChangeContext& context, i32 group, i32 element,
                                         bool resize) {
  CChangeWalk walk(*this, context);
  for (auto* node = params_.first(); node != nullptr; node = decltype(params_)::next(node)) {
    CAudioParamScope scope(node->value, nullptr);
    if (passes(declarationOf(node->value, scope.get(), walk.context()), CFilter::reset, false))
      node->value->loadDefault(group, element, resize, scope.get(), walk.context());
  }
  return nullptr;
}

} // namespace kel
