#pragma once
// A host's component handler that records what the plug-in tells it: edit
// gestures, edits, restarts and (as the host's unit handler) program-list
// changes, each with the thread it came from. A test installs it with
// IEditController::setComponentHandler and removes it before the instance
// goes.
//
// Threads: calls may come from any thread (that is what a test looks for), so
// the record is guarded by a mutex; read it once the calls are over.

#include "Core/KelTypes.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <mutex>
#include <thread>
#include <vector>

namespace kel::bundletest {

class CRecordingComponentHandler final : public Steinberg::Vst::IComponentHandler,
                                         public Steinberg::Vst::IUnitHandler {
public:
  enum class EKind { kBeginEdit, kPerformEdit, kEndEdit, kRestart, kProgramListChange, kUnitSelection };

  struct SCall {
    EKind kind = EKind::kBeginEdit;
    // The parameter, the restart flags or the program list.
    i64 id = 0;
    // The edit's value or the program index.
    f64 value = 0.0;
    std::thread::id thread;
  };

  virtual ~CRecordingComponentHandler() = default;

  Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override {
    return record(EKind::kBeginEdit, id, 0.0);
  }
  Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override {
    return record(EKind::kPerformEdit, id, value);
  }
  Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override {
    return record(EKind::kEndEdit, id, 0.0);
  }
  Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override {
    return record(EKind::kRestart, flags, 0.0);
  }
  Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID unitId) override {
    return record(EKind::kUnitSelection, unitId, 0.0);
  }
  Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID listId,
                                                        Steinberg::int32 programIndex) override {
    return record(EKind::kProgramListChange, listId, programIndex);
  }

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override {
    using namespace Steinberg;
    if (FUnknownPrivate::iidEqual(interfaceId, Vst::IUnitHandler::iid)) {
      *obj = static_cast<Vst::IUnitHandler*>(this);
      return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(interfaceId, Vst::IComponentHandler::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
      *obj = static_cast<Vst::IComponentHandler*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // Owned by the test, which outlives every use.
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }

  std::vector<SCall> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Calls of one kind, for one id unless id is negative.
  i32 count(EKind kind, i64 id = -1) const {
    const std::lock_guard lock(mutex_);
    i32 n = 0;
    for (const SCall& call : calls_)
      n += call.kind == kind && (id < 0 || call.id == id) ? 1 : 0;
    return n;
  }
  // Calls that came from another thread than thread.
  i32 countOffThread(std::thread::id thread) const {
    const std::lock_guard lock(mutex_);
    i32 n = 0;
    for (const SCall& call : calls_)
      n += call.thread != thread ? 1 : 0;
    return n;
  }

private:
  Steinberg::tresult record(EKind kind, i64 id, f64 value) {
    const std::lock_guard lock(mutex_);
    calls_.push_back({kind, id, value, std::this_thread::get_id()});
    return Steinberg::kResultOk;
  }

  mutable std::mutex mutex_;
  std::vector<SCall> calls_;
};

} // namespace kel::bundletest
