/*
 * Gives a VST3 effect its bus lists, processing set-up and interface lookup on top of the SDK's
 * edit controller. Derived effects add buses, which the host then counts, describes and activates
 * through getBusList, the one place that maps a media type and direction to a list. The host's
 * set-up is checked and stored for the derived effect to read. queryInterface hands out the
 * component and processor sides itself and passes the rest to the controller; the sides share one
 * reference count.
 */
#include "Audio/VST/CSingleComponentEffect.h"

#include "Audio/VST/VST3InterfaceId.h"

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

CSingleComponentEffect::CSingleComponentEffect()
    : audioInputs_(kAudio, kInput),
      audioOutputs_(kAudio, kOutput),
      eventInputs_(kEvent, kInput),
      eventOutputs_(kEvent, kOutput) {
  // These values stand until the host calls setupProcessing, so getProcessSetup has usable numbers
  // before that.
  processSetup_.processMode = kRealtime;
  processSetup_.symbolicSampleSize = kSample32;
  processSetup_.maxSamplesPerBlock = 1024;
  processSetup_.sampleRate = 44100.0;
}

CSingleComponentEffect::~CSingleComponentEffect() = default;

tresult PLUGIN_API CSingleComponentEffect::initialize(FUnknown* context) {
  return EditController::initialize(context);
}

tresult PLUGIN_API CSingleComponentEffect::terminate() {
  // Parameters and buses go before the base shuts down. Bus pointers from the add helpers must not
  // be used afterwards unless the caller holds a reference of its own.
  parameters.removeAll();
  audioInputs_.clear();
  audioOutputs_.clear();
  eventInputs_.clear();
  eventOutputs_.clear();
  return EditController::terminate();
}

tresult PLUGIN_API CSingleComponentEffect::getControllerClassId(TUID) {
  // With no class identifier to create a controller from, a host queries this object for
  // IEditController instead.
  return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::setIoMode(IoMode) {
  return kNotImplemented;
}

BusList* CSingleComponentEffect::getBusList(MediaType type, BusDirection dir) {
  if (type == kAudio)
    return dir == kInput ? &audioInputs_ : &audioOutputs_;
  if (type == kEvent)
    return dir == kInput ? &eventInputs_ : &eventOutputs_;
  return nullptr;
}

int32 PLUGIN_API CSingleComponentEffect::getBusCount(MediaType type, BusDirection dir) {
  BusList* list = getBusList(type, dir);
  return list != nullptr ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API CSingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) {
  BusList* list = getBusList(type, dir);
  if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size()))
    return kInvalidArgument;
  Bus* bus = list->at(static_cast<size_t>(index));
  // The request supplies media type and direction, which the bus does not know; getInfo fills in
  // name, channel count, type and flags.
  info.mediaType = type;
  info.direction = dir;
  return bus->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CSingleComponentEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
  return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  BusList* list = getBusList(type, dir);
  if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size()))
    return kInvalidArgument;
  list->at(static_cast<size_t>(index))->setActive(state);
  return kResultTrue;
}

tresult PLUGIN_API CSingleComponentEffect::setActive(TBool) {
  return kResultOk;
}

tresult PLUGIN_API CSingleComponentEffect::setState(IBStream*) {
  return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::getState(IBStream*) {
  return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                              SpeakerArrangement* outputs, int32 numOuts) {
  if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
    return kInvalidArgument;
  // Both counts are checked before a bus changes, so a refusal leaves the arrangements as they
  // were: with one input and one output bus, a call with numIns 2 returns kResultFalse.
  if (numIns != static_cast<int32>(audioInputs_.size()) || numOuts != static_cast<int32>(audioOutputs_.size()))
    return kResultFalse;
  // The cast is unchecked: the audio lists must hold AudioBus objects only, as the add helpers do.
  // The arrangement itself is not judged here.
  for (int32 i = 0; i < numIns; ++i)
    static_cast<AudioBus*>(audioInputs_.at(static_cast<size_t>(i)).get())->setArrangement(inputs[i]);
  for (int32 i = 0; i < numOuts; ++i)
    static_cast<AudioBus*>(audioOutputs_.at(static_cast<size_t>(i)).get())->setArrangement(outputs[i]);
  return kResultTrue;
}

tresult PLUGIN_API CSingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  BusList* list = getBusList(kAudio, dir);
  if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size()))
    return kInvalidArgument;
  arr = static_cast<AudioBus*>(list->at(static_cast<size_t>(index)).get())->getArrangement();
  return kResultTrue;
}

tresult PLUGIN_API CSingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API CSingleComponentEffect::getLatencySamples() {
  return 0;
}

tresult PLUGIN_API CSingleComponentEffect::setupProcessing(ProcessSetup& setup) {
  // A virtual call, so an effect that accepts 64-bit samples there widens this check too. A
  // refused set-up leaves the stored one in place.
  if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
    return kResultFalse;
  processSetup_ = setup;
  return kResultOk;
}

tresult PLUGIN_API CSingleComponentEffect::setProcessing(TBool) {
  return kNotImplemented;
}

tresult PLUGIN_API CSingleComponentEffect::process(ProcessData&) {
  return kNotImplemented;
}

uint32 PLUGIN_API CSingleComponentEffect::getTailSamples() {
  return kNoTail;
}

AudioBus* CSingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                                int32 flags) {
  auto* bus = new AudioBus(name, busType, flags, arr);
  // owned takes over the bus's first reference without adding one, so the list is the owner and
  // the returned pointer is borrowed. The position in the list is the index the host uses.
  audioInputs_.emplace_back(owned(bus));
  return bus;
}

AudioBus* CSingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                                 int32 flags) {
  auto* bus = new AudioBus(name, busType, flags, arr);
  audioOutputs_.emplace_back(owned(bus));
  return bus;
}

EventBus* CSingleComponentEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags) {
  auto* bus = new EventBus(name, busType, flags, channels);
  eventInputs_.emplace_back(owned(bus));
  return bus;
}

void CSingleComponentEffect::removeAudioBusses() {
  audioInputs_.clear();
  audioOutputs_.clear();
}

tresult PLUGIN_API CSingleComponentEffect::queryInterface(const TUID interfaceId, void** obj) {
  if (sameInterfaceId(interfaceId, IComponent::iid)) {
    addRef();
    *obj = static_cast<IComponent*>(this);
    return kResultOk;
  }
  // IPluginBase is a base of both IComponent and the controller interface, so the cast has to name
  // one path.
  if (sameInterfaceId(interfaceId, IPluginBase::iid)) {
    addRef();
    *obj = static_cast<IPluginBase*>(static_cast<IComponent*>(this));
    return kResultOk;
  }
  if (sameInterfaceId(interfaceId, IAudioProcessor::iid)) {
    addRef();
    *obj = static_cast<IAudioProcessor*>(this);
    return kResultOk;
  }
  // FUnknown is reached through several bases too; answering with the same one each time lets a
  // host compare objects by this pointer.
  if (sameInterfaceId(interfaceId, FUnknown::iid)) {
    addRef();
    *obj = static_cast<FUnknown*>(static_cast<IAudioProcessor*>(this));
    return kResultOk;
  }
  return EditController::queryInterface(interfaceId, obj);
}

} // namespace kel
