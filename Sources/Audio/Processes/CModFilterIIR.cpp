#include "Audio/Processes/CModFilterIIR.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/TALVO/CTALVOContext.h"
#include "Core/CError.h"
#include "Core/NumberText.h"
#include "Core/Tree/CObjectLookup.h"

#include <cmath>
#include <limits>

namespace kel {

namespace {

constexpr f64 kNoValue = std::numeric_limits<f64>::quiet_NaN();

} // namespace

CModFilterIIRModule::~CModFilterIIRModule() {
  dropChain();
}

void CModFilterIIRModule::dropChain() noexcept {
  generated_.deleteResults();
  generated_.latency = 0;
  for (CTALVOFilterStage& stage : stages_)
    if (stage.state != nullptr)
      CAudioBufferPool::release(stage.state);
  stages_.clear();
}

void CModFilterIIRModule::bindParams() {
  bindSlot(0, &indexStorage_, &indexChanged_);
}

void CModFilterIIRModule::init() noexcept {
  if (firstInit_) {
    firstInit_ = false;
    CObject* declaration = owner->getDeclaration();
    if (declaration != nullptr)
      logAndDestroyError(declaration->findObjectByAttr(genArray_, CString("gen-array"), false));
    if (genArray_ == nullptr) {
      CString line("The 'gen-array' '");
      if (declaration != nullptr)
        line.append(declaration->getAttrString("gen-array"));
      line.append("' not found.");
      owner->logLine(line.toStdString().c_str());
    }
    if (const auto* def = dynamic_cast<const CAudioProcessDefBase*>(declaration)) {
      for (const auto& [index, allocation] : def->getAllocations()) {
        const CString& name = allocation->getParamName();
        if (name == CString("count") || name == CString("index") || name == CString("points"))
          continue;
        const i32 k = settingStorages_.count();
        settingNames_.findOrInsert(name)->value = k;
        settingStorages_.add(nullptr);
        bindSlot(index, &settingStorages_[k], &settingsChanged_);
      }
    }
  }
  dropChain();
  needsFirstBuild_ = true;
}

void CModFilterIIRModule::prepare() noexcept {
  if (fullPreparation) {
    dropChain();
    needsFirstBuild_ = true;
  }
  rebuildChain();
}

void CModFilterIIRModule::rebuildChain() noexcept {
  if (genArray_ == nullptr)
    return;
  for (const CAudioParamStorage* storage : settingStorages_)
    if (std::isnan(readSlot(storage, kNoValue)))
      return;
  const f64 rawIndex = readSlot(indexStorage_, 0.0);
  const i32 index = static_cast<i32>(roundAwayFromZero(std::isnan(rawIndex) ? 0.0 : rawIndex));
  bool differs = false;
  if (needsFirstBuild_) {
    needsFirstBuild_ = false;
    currentIndex_ = index;
    currentGen_ = genArray_->getGen(index);
    settingValues_.clear();
    for (const CAudioParamStorage* storage : settingStorages_)
      settingValues_.add(readSlot(storage, 0.0));
    differs = true;
  } else {
    if (index != currentIndex_) {
      currentIndex_ = index;
      currentGen_ = genArray_->getGen(index);
      dropChain();
      differs = true;
    }
    for (i32 k = 0; k < settingStorages_.count(); ++k) {
      const f64 v = readSlot(settingStorages_[k], 0.0);
      if (v != settingValues_[k]) {
        settingValues_[k] = v;
        differs = true;
      }
    }
  }
  if (currentGen_ == nullptr) {
    dropChain();
    return;
  }
  if (differs)
    regenerate();
}

f64* CModFilterIIRModule::coefficients(const CAudioFilterGenResult& result, u32& count, bool& owned) noexcept {
  if (result.prepared != nullptr) {
    count = result.preparedCount;
    owned = false;
    return result.prepared;
  }
  const i32 first = result.first.count();
  count = static_cast<u32>(first + result.second.count());
  f64* buffer = pool->allocSamples(count);
  owned = buffer != nullptr;
  if (buffer == nullptr) {
    count = 0;
    return nullptr;
  }
  for (i32 i = 0; i < first; ++i)
    buffer[i] = result.first[i];
  for (i32 i = 0; i < result.second.count(); ++i)
    buffer[first + i] = result.second[i];
  return buffer;
}

void CModFilterIIRModule::regenerate() noexcept {
  generated_.deleteResults();
  generated_.latency = 0;
  CAudioFilterGenSettings settings;
  settings.names = &settingNames_;
  settings.values = &settingValues_;
  currentGen_->addToChain(&generated_, &settings, kernelContext, sampleRate);
  for (i32 i = 0; i < generated_.count(); ++i)
    if (generated_[i]->kernelSet == nullptr) {
      dropChain();
      return;
    }
  for (i32 i = 0; i < generated_.count(); ++i) {
    const CAudioFilterGenResult& result = *generated_[i];
    u32 count = 0;
    bool owned = false;
    f64* coeffs = coefficients(result, count, owned);
    f64* state = i < stages_.count() ? stages_[i].state : pool->alloc(result.kernelSet->stateBytes);
    if (coeffs == nullptr || state == nullptr) {
      // Without a buffer the chain cannot be set up: the signal passes
      // unfiltered until the next preparation builds it afresh.
      if (owned)
        CAudioBufferPool::release(coeffs);
      if (state != nullptr && i >= stages_.count())
        CAudioBufferPool::release(state);
      abandonChain();
      return;
    }
    if (i < stages_.count()) {
      kernelContext->invokeSetupKernel(result.kernelSet->update, count, state, coeffs, sampleRate);
    } else {
      CTALVOFilterStage stage;
      stage.set = result.kernelSet;
      stage.state = state;
      stages_.add(stage);
      kernelContext->invokeSetupKernel(result.kernelSet->setup, count, stage.state, coeffs, sampleRate);
    }
    if (owned)
      CAudioBufferPool::release(coeffs);
  }
}

void CModFilterIIRModule::abandonChain() noexcept {
  dropChain();
  needsFirstBuild_ = true;
}

void CModFilterIIRModule::reset() noexcept {
  for (i32 i = 0; i < generated_.count() && i < stages_.count(); ++i) {
    const CAudioFilterGenResult& result = *generated_[i];
    CTALVOFilterStage& stage = stages_[i];
    if (stage.state == nullptr || CAudioBufferPool::getCapacity(stage.state) < stage.set->stateBytes) {
      if (stage.state != nullptr)
        CAudioBufferPool::release(stage.state);
      stage.state = pool->alloc(stage.set->stateBytes);
    }
    u32 count = 0;
    bool owned = false;
    f64* coeffs = stage.state != nullptr ? coefficients(result, count, owned) : nullptr;
    if (coeffs == nullptr) {
      abandonChain();
      return;
    }
    kernelContext->invokeSetupKernel(stage.set->setup, count, stage.state, coeffs, sampleRate);
    if (owned)
      CAudioBufferPool::release(coeffs);
  }
}

void CModFilterIIRModule::process() noexcept {
  f64* in = const_cast<f64*>(input(0));
  outputs[0].buffer = talvoRunFilterChain(kernelContext, pool, stages_.data(), stages_.count(), blockLength, in);
}

} // namespace kel
