#pragma once
// The host's side of a block's parameter changes, the event list and the
// component handler, as an offline host hands them to a plug-in.
//
// CHostParameterChanges holds up to kMaxQueues queues of up to
// kMaxPoints points, all made at construction: filling and reading them
// during rendering allocates nothing, so a plug-in's allocation count is
// its own. Points beyond the capacity are refused (addPoint answers false),
// as the interface allows.

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <vector>

namespace kel {

class CHostParamValueQueue final : public Steinberg::Vst::IParamValueQueue {
public:
  explicit CHostParamValueQueue(Steinberg::int32 capacity);
  virtual ~CHostParamValueQueue() = default;

  void reset(Steinberg::Vst::ParamID id);

  Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
  Steinberg::int32 PLUGIN_API getPointCount() override { return count_; }
  Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                         Steinberg::Vst::ParamValue& value) override;
  Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                         Steinberg::int32& index) override;

  // Not reference counted: the owning changes object lives longer than any
  // block that hands the queue out.
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
  struct SPoint {
    Steinberg::int32 offset;
    Steinberg::Vst::ParamValue value;
  };
  std::vector<SPoint> points_;
  Steinberg::Vst::ParamID id_ = 0;
  Steinberg::int32 count_ = 0;
};

class CHostParameterChanges final : public Steinberg::Vst::IParameterChanges {
public:
  static constexpr Steinberg::int32 kMaxQueues = 256;
  static constexpr Steinberg::int32 kMaxPoints = 1024;

  CHostParameterChanges();
  virtual ~CHostParameterChanges() = default;

  void clear() noexcept { used_ = 0; }

  Steinberg::int32 PLUGIN_API getParameterCount() override { return used_; }
  Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
  Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                Steinberg::int32& index) override;

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
  std::vector<CHostParamValueQueue> queues_;
  Steinberg::int32 used_ = 0;
};

// A block without note events.
class CHostEventList final : public Steinberg::Vst::IEventList {
public:
  virtual ~CHostEventList() = default;
  Steinberg::int32 PLUGIN_API getEventCount() override { return 0; }
  Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32, Steinberg::Vst::Event&) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// Counts what the plug-in tells the host: edit gestures, edits and restarts.
// Calls may come from any thread, so the counters are atomic.
class CHostComponentHandler final : public Steinberg::Vst::IComponentHandler {
public:
  virtual ~CHostComponentHandler() = default;

  Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }

  std::atomic<int> beginCount{0};
  std::atomic<int> performCount{0};
  std::atomic<int> endCount{0};
  std::atomic<int> restartCount{0};
  std::atomic<Steinberg::int32> restartFlags{0};
  std::atomic<Steinberg::Vst::ParamID> lastPerformId{0};
  // Every performEdit's value per id would need a lock; the last one serves.
  std::atomic<double> lastPerformValue{0.0};
};

} // namespace kel
