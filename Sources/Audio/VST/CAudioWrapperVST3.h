#pragma once
// CAudioWrapperVST3: the one class a VST3 host sees. Component, audio
// processor and edit controller in one object (CSingleComponentEffect), with
// the unit and program list (IUnitInfo) and the host's channel context
// (ChannelContext::IInfoListener), over the host-independent instance
// wrapper (CAudioWrapper).
//
//   component   initialize builds the instance once (init, completeInit) and
//               makes the buses and host parameters; setBusArrangements
//               negotiates speaker arrangements within the internal channel
//               count; setState/getState carry the instance's state record
//               (CAudioWrapperVST3.cpp)
//   parameters  one host parameter per exposed parameter plus the program
//               parameter 999, the unit "Root" with its program list
//               "Programs", and the wrapper's host operations
//               (CAudioWrapperVST3Params.cpp)
//   processing  setupProcessing, setProcessing, latency and tail, and process,
//               which turns the host's parameter queues into timed events
//               and describes the block to the wrapper
//               (CAudioWrapperVST3Process.cpp)
//   rehearsal   the first processing set-up in the process runs an instance
//               of its own through every program and the exposed parameters'
//               values, measuring what the stages built inside its blocks take
//               from the memory pool and which parameters they bind; each
//               set-up then reserves that and makes those parameters, so a
//               block that builds a stage for the first time takes nothing
//               from the system (CAudioWrapperVST3Rehearsal.cpp)
//
// Objects live in the memory pool: made by the factory's create function,
// returned by the deleting destructor. Every instance holds a reference on
// the process's main loop inside the host (CVST3MainLoop) and runs its posted
// work on the host's main-thread calls until the host lends a run loop.
// The reference is the first base, so it is released last.
//
// Every host call that reaches the framework catches what the code below it
// may throw (an allocation failing in the standard library or the SDK) and
// answers a failure: false for set-up, buses and state, an internal error
// for the rest, null or 0 where the call answers no result code. Nothing
// thrown reaches the host.
//
// Threads: as VST3 says. process on the audio thread; everything else on the
// host's main thread.

#include "Audio/Wrapper/CAudioWrapper.h"
#include "Audio/VST/CSingleComponentEffect.h"
#include "Audio/VST/CVST3MainLoop.h"

#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <vector>

namespace kel {

class CAudioWrapperVST3ProgramParameter;

// The main-loop reference comes first: it is released after the wrapper's
// own tear-down, which may still post to the loop or remove its timers.
class CAudioWrapperVST3 final : private CVST3MainLoopReference,
                                public CSingleComponentEffect,
                                public Steinberg::Vst::IUnitInfo,
                                public Steinberg::Vst::ChannelContext::IInfoListener,
                                public CAudioWrapper {
public:
  // The factory's create function: a new instance from the memory pool, as
  // its IAudioProcessor interface; null when the pool has no memory.
  static Steinberg::FUnknown* createInstance(void* context);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // The speaker arrangement for a channel count (the largest listed count not
  // above it; above 8 the 8-channel one) and the name of a speaker bit.
  static Steinberg::Vst::SpeakerArrangement arrangementFor(i32 channels) noexcept;
  static const char* speakerName(i32 bit) noexcept;

  CAudioWrapperVST3();
  ~CAudioWrapperVST3() override;

  //==== IPluginBase
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;

  //==== IComponent (and the controller's state calls, which share them)
  // While active, the process's loop looks for the audio thread's posts even
  // when nothing else wakes the host's run loop.
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

  //==== IEditController
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                   Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
  Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID tag,
                                                      Steinberg::Vst::ParamValue valueNormalized,
                                                      Steinberg::Vst::String128 string) override;
  Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID tag, Steinberg::Vst::TChar* string,
                                                      Steinberg::Vst::ParamValue& valueNormalized) override;
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  //==== IAudioProcessor
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 numOuts) override;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
  Steinberg::uint32 PLUGIN_API getTailSamples() override;

  //==== IUnitInfo
  Steinberg::int32 PLUGIN_API getUnitCount() override;
  Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
  Steinberg::int32 PLUGIN_API getProgramListCount() override;
  Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                   Steinberg::Vst::ProgramListInfo& info) override;
  Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::String128 name) override;
  Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::CString attributeId,
                                               Steinberg::Vst::String128 attributeValue) override;
  Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                     Steinberg::int32 programIndex) override;
  Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                    Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                    Steinberg::Vst::String128 name) override;
  Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
  Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
  Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 busIndex, Steinberg::int32 channel,
                                             Steinberg::Vst::UnitID& unitId) override;
  Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                   Steinberg::IBStream* data) override;

  //==== ChannelContext::IInfoListener
  Steinberg::tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) override;

  //==== the wrapper's host operations
  void setHostValue(u32 hostIndex, f64 normalizedValue) override;
  void onProgramChange(const CUpdateRecord* record) override;
  void hostBeginEdit(i32 index) override;
  void hostEndEdit(i32 index) override;
  void hostLatencyChanged() override;
  void onParamChangeEvent(const CAudioHostEvent& event) override;

  //==== FUnknown
  OBJ_METHODS(CAudioWrapperVST3, CSingleComponentEffect)
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  REFCOUNT_METHODS(CSingleComponentEffect)

  // Events of one block's parameter queues are read up to this many points
  // per queue (spread evenly, always with the last one).
  static constexpr Steinberg::int32 kMaxPointsPerQueue = 32;

private:
  void addHostParameters();
  // Main thread: the channel counts of the buses as they stand, applied to
  // the graph (host processing is off while buses change).
  void applyBusChannels();
  void resetChannelNames(Steinberg::Vst::SpeakerArrangement input, Steinberg::Vst::SpeakerArrangement sidechain);
  void readParameterChanges(Steinberg::Vst::IParameterChanges* changes, bool flush);
  void pumpMainLoop();
  // Main thread: an edit gesture the instance began on the host parameter is open.
  bool isEditOpen(u32 hostIndex) const noexcept;
  // Processing set-up, main thread: the rehearsal's measure (made on the first
  // call in the process) reserved for every instance set up, and the
  // parameters it bound made in this instance.
  void prepareBuilds();
  // On the rehearsal instance, initialised and not processing: its blocks
  // through the programs and values, measured into the process's record.
  void rehearseBuilds(const Steinberg::Vst::ProcessSetup& setup);
  // Destruction: no longer among the instances the reserve is made for.
  void forgetBuilds() noexcept;

  CAudioWrapperVST3ProgramParameter* programParameter_ = nullptr;
  Steinberg::Vst::UnitInfo unitInfo_{};
  Steinberg::int32 selectedUnit_ = 0;
  bool initialised_ = false;
  bool rehearsal_ = false;
  // Counted among the instances the reserve is made for.
  bool preparedBuilds_ = false;
  // Per host parameter, the edit gestures the instance has open (main thread).
  std::vector<u32> openEdits_;
  // Holds the main loop's watch for the audio thread's posts (main thread).
  bool holdsRealtimeWatch_ = false;
};

} // namespace kel
