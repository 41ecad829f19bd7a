// The audio side's share of parameter changes: the start of every sub-block
// detaches the collector's queue and dispatches it. With nothing pending the
// cost must not depend on how many parameters the instance has; with changes
// pending it grows with the changes (and their listeners) only.

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace kel {
namespace {

// An instance tree with n parameters of one group of 4 float elements, each
// listened to by one process, with the host processing.
class CBenchInstance {
public:
  explicit CBenchInstance(i32 params) {
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kAudioParamCollectorCreatorTable));
      return true;
    }();
    (void)registered;
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    CObject* env = nullptr;
    CObject* collector = nullptr;
    destroyError(root_->addChild(&env, CString("audio:audio-env"), CString("audio-env"), false));
    destroyError(
        root_->addChild(&collector, CString("audio:param-collector"), CString("param-collector"), false));
    env_ = static_cast<CAudioEnv*>(env);
    collector_ = static_cast<CAudioParamCollector*>(collector);
    destroyError(collector_->setAttrText(CString("env"), CString("^audio-env")));
    destroyError(collector_->init());

    flags_.resize(static_cast<std::size_t>(params));
    masks_.resize(static_cast<std::size_t>(params));
    const f64 layoutValues[4] = {0, 0, 0, 0};
    for (i32 i = 0; i < params; ++i) {
      CAudioParam* param = collector_->getParam(CString::fromInt(i));
      CAudioParamChange layout;
      layout.group = CAudioParamChange::kLayoutGroup;
      layout.count = 4;
      layout.resize = true;
      layout.elementSize = 1;
      layout.values = layoutValues;
      param->applyChange(layout, nullptr, CAudioParamChangeContext{});
      param->addProcessListener(nullptr, &flags_[static_cast<std::size_t>(i)],
                                &masks_[static_cast<std::size_t>(i)], -1, -1);
      params_.push_back(param);
    }
    collector_->processQueue();
    CSpinLockGuard guard(env_->getLock());
    env_->setProcessing(true);
  }

  ~CBenchInstance() {
    for (CAudioParam* param : params_)
      while (CAudioParamProcessListener* node = param->getFirstProcessListener())
        param->removeProcessListener(node);
    root_->releaseObject();
  }

  CAudioParamCollector& collector() { return *collector_; }
  CAudioParam* param(i32 i) { return params_[static_cast<std::size_t>(i) % params_.size()]; }

private:
  CObject* root_ = nullptr;
  CAudioEnv* env_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
  std::vector<CAudioParam*> params_;
  std::vector<u8> flags_;
  std::vector<u32> masks_;
};

// A change of one element, as host automation of a single value makes it.
CAudioParamChange elementChange(i32 element, const f64* value) {
  CAudioParamChange change;
  change.group = 0;
  change.first = element;
  change.count = 1;
  change.elementSize = 1;
  change.values = value;
  return change;
}

// Sub-blocks without pending changes, for instances of 10 to 10000 parameters.
void BM_DispatchNothingPending(benchmark::State& state) {
  CBenchInstance instance(static_cast<i32>(state.range(0)));
  for (auto _ : state) {
    instance.collector().processQueue();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchNothingPending)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Queueing changes (main or audio thread) and dispatching them at the next
// sub-block, per change; range(0) changes per sub-block, 500 parameters.
void BM_QueueAndDispatchPerChange(benchmark::State& state) {
  CBenchInstance instance(500);
  const i32 changes = static_cast<i32>(state.range(0));
  f64 value = 0.0;
  for (auto _ : state) {
    for (i32 i = 0; i < changes; ++i) {
      value += 1.0;
      instance.collector().queueChange(instance.param(i), elementChange(i & 3, &value), false);
    }
    instance.collector().processQueue();
  }
  state.SetItemsProcessed(state.iterations() * changes);
}
BENCHMARK(BM_QueueAndDispatchPerChange)->Arg(1)->Arg(8)->Arg(64)->Arg(512);

// The dispatch alone (the audio thread's part), per queued change.
void BM_DispatchPerQueuedChange(benchmark::State& state) {
  CBenchInstance instance(500);
  const i32 changes = static_cast<i32>(state.range(0));
  f64 value = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    for (i32 i = 0; i < changes; ++i) {
      value += 1.0;
      instance.collector().queueChange(instance.param(i), elementChange(i & 3, &value), false);
    }
    CAudioParamChangeList* list = instance.collector().takeQueue();
    state.ResumeTiming();
    instance.collector().dispatchProcessChanges(*list);
    state.PauseTiming();
    CAudioParamCollector::freeQueue(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * changes);
}
BENCHMARK(BM_DispatchPerQueuedChange)->Arg(8)->Arg(64)->Arg(512);

} // namespace
} // namespace kel
