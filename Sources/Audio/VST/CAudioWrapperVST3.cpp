/*
 * Presents the instance wrapper to a VST3 host as one object: creation, buses, host parameters,
 * state and the editor view. initialize builds the wrapped instance once, then adds buses, lays
 * out the graph from them and registers the host parameters, in that order, because each step
 * reads what the one before it made. setBusArrangements later replaces the audio buses and runs
 * the same layout steps again. Many of the host's calls first pump the main loop, so work posted
 * to it gets done without a run loop of the host's. Exceptions are turned into result codes or
 * null at the entry points.
 */
#include "Audio/VST/CAudioWrapperVST3.h"

#include "Audio/VST/CAudioWrapperVST3Editor.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/CInputStreamVST.h"
#include "Audio/VST/COutputStreamVST.h"
#include "Audio/VST/CPluginFactory.h"
#include "Audio/VST/CVST3MainLoop.h"
#include "Audio/VST/VST3InterfaceId.h"
#include "Core/CMemPool.h"
#include "Core/System/CSystem.h"

#include "pluginterfaces/vst/vstspeaker.h"

#include <new>

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Speaker arrangements by channel count, looked up from the top.
constexpr struct {
  // Rows must stay in falling order of channels, because arrangementFor takes the first row that
  // is not above the requested count.
  i32 channels;
  SpeakerArrangement arrangement;
} kArrangements[] = {
    {8, 0x63F},   // 7.1 music: L R C Lfe Ls Rs Sl Sr
    {7, 0x63B},   // 6.1 music: L R Lfe Ls Rs Sl Sr
    {6, 0x3F},    // 5.1: L R C Lfe Ls Rs
    {5, 0x3B},    // 4.1 music: L R Lfe Ls Rs
    {4, 0x10B},   // 3.1 music: L R Lfe S
    {3, 0x103},   // 3.0 music: L R S
    {2, 0x3},     // stereo
    {1, 0x80000}, // mono
};

// The index is the bit number in a SpeakerArrangement, so the order is fixed by the SDK's speaker
// bits. 0x10B has bits 0, 1, 3 and 8 set and reads L, R, Lfe, S.
constexpr const char* kSpeakerNames[28] = {"L",   "R",   "C",   "Lfe", "Ls",  "Rs",  "Lc",   "Rc", "S",   "Sl",
                                           "Sr",  "Tm",  "Tfl", "Tfc", "Tfr", "Trl", "Trc",  "Trr", "Lfe2", "M",
                                           "B-W", "B-X", "B-Y", "B-Z", "Tsl", "Tsr", "Lcs", "Rcs"};

i32 channelCount(SpeakerArrangement arrangement) {
  return SpeakerArr::getChannelCount(arrangement);
}

// The channels of bus index of list; 0 when there is no such bus.
i32 busChannels(BusList& list, size_t index) {
  // The check lets callers ask for the side-chain at index 1 without knowing whether that bus was
  // added.
  if (index >= list.size())
    return 0;
  return channelCount(static_cast<AudioBus*>(list.at(index).get())->getArrangement());
}

// Walks the bits from low to high, so names come out in the order of the channels in the bus. A
// set bit without a known name still adds an empty entry, which keeps later names at their
// channel's position.
void appendSpeakerNames(SpeakerArrangement arrangement, CStringList& names) {
  for (i32 bit = 0; bit < 64; ++bit)
    if ((arrangement >> bit) & 1u)
      names.add(CString(CAudioWrapperVST3::speakerName(bit)));
}

} // namespace

//==== creation

FUnknown* CAudioWrapperVST3::createInstance(void*) try {
  // The class's operator new is noexcept, so a null from the pool skips the constructor and
  // arrives here as null. If the constructor throws instead, the language returns the block
  // through operator delete before the catch below runs.
  auto* instance = new CAudioWrapperVST3();
  if (instance == nullptr)
    return nullptr;
  // FUnknown is a base along several paths, so the cast has to name one of them to be unambiguous.
  return static_cast<IAudioProcessor*>(instance);
} catch (...) {
  return nullptr;
}

void* CAudioWrapperVST3::operator new(std::size_t size) noexcept {
  return memPoolAlloc(size);
}

void CAudioWrapperVST3::operator delete(void* block) noexcept {
  if (block != nullptr)
    memPoolFree(block);
}

SpeakerArrangement CAudioWrapperVST3::arrangementFor(i32 channels) noexcept {
  // arrangementFor(10) stops at the 8-channel row and gives 0x63F. A count of 0 or less matches no
  // row and falls through to the last one, mono.
  for (const auto& row : kArrangements)
    if (row.channels <= channels)
      return row.arrangement;
  return kArrangements[7].arrangement;
}

const char* CAudioWrapperVST3::speakerName(i32 bit) noexcept {
  return bit >= 0 && bit < 28 ? kSpeakerNames[bit] : "";
}

// Tries the factory's host context for a run loop as early as possible; initialize tries again
// with the context it receives.
CAudioWrapperVST3::CAudioWrapperVST3() {
  if (CPluginFactory* factory = CPluginFactory::peek())
    mainLoop()->attachRunLoopOf(factory->getHostContext());
}

CAudioWrapperVST3::~CAudioWrapperVST3() {
  // A host that destroys an active instance.
  if (holdsRealtimeWatch_ && mainLoop()->isMainThread())
    mainLoop()->releaseRealtimeWatch();
  forgetBuilds();
}

// The loop belongs to the main thread, so a host call arriving on another thread skips the pump
// and carries on.
void CAudioWrapperVST3::pumpMainLoop() {
  if (mainLoop()->isMainThread())
    mainLoop()->pump();
}

//==== set-up

tresult PLUGIN_API CAudioWrapperVST3::initialize(FUnknown* context) try {
  const tresult result = CSingleComponentEffect::initialize(context);
  if (result != kResultOk)
    return result;
  mainLoop()->attachRunLoopOf(context);

  // The flag is not cleared by terminate. A host that initialises the same object again gets new
  // buses and parameters around the instance that already exists.
  if (!initialised_) {
    if (CError* error = init()) {
      CSystem::reportError(&error);
      return kResultFalse;
    }
    completeInit();
    unitInfo_.id = kRootUnitId;
    unitInfo_.parentUnitId = kNoParentUnitId;
    vst3Text(CString("Root"), unitInfo_.name);
    // Ties the root unit to the program list; the list shares its id with the program parameter.
    unitInfo_.programListId = CAudioWrapperVST3ProgramParameter::kId;
    initialised_ = true;
  }

  // The order of the inputs matters: applyBusChannels reads index 0 as the main input and index 1
  // as the side-chain.
  addAudioInput(STR16("Audio In"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
  addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
  if (usesSidechain())
    addAudioInput(STR16("Sidechain"), SpeakerArr::kStereo, kAux, 0);
  addEventInput(STR16("MIDI In"), 1, kMain, BusInfo::kDefaultActive);
  applyBusChannels();
  // No host layout is known yet (no labels), so this only lets later preset
  // activations adapt the routing.
  configureRouting(true, nullptr, nullptr);
  // The program parameter added here is why the reserve below counts one more than the list. With
  // 10 exposed parameters it is 11 * 32 = 352 events.
  addHostParameters();
  // A block of full queues on every exposed parameter fits without growing
  // the event array on the audio thread.
  if (CAudioExtParamList* list = getExtParamList())
    reserveHostEvents((list->count() + 1) * kMaxPointsPerQueue);
  pumpMainLoop();
  return kResultOk;
} catch (...) {
  return kResultFalse;
}

// Each exposed parameter gets its list index as its host id, so the order of the list decides
// which id a host stores in its automation. A missing list counts as 0 and leaves just the program
// parameter.
void CAudioWrapperVST3::addHostParameters() {
  CAudioExtParamList* list = getExtParamList();
  const i32 count = list != nullptr ? list->count() : 0;
  // With room for every parameter in the container's list, adding one can
  // only fail in its identifier map, before the container owns it.
  parameters.init(count + 1);
  // Until addParameter has succeeded the new object belongs to this function, so a throw must
  // release it before passing the error on to initialize.
  auto add = [this](Parameter* parameter) {
    try {
      parameters.addParameter(parameter);
    } catch (...) {
      parameter->release();
      throw;
    }
  };
  for (i32 i = 0; i < count; ++i)
    add(new CAudioWrapperVST3Parameter(list->getExtParam(i), static_cast<ParamID>(i)));
  auto* program = new CAudioWrapperVST3ProgramParameter(getRegistry(), this);
  add(program);
  // Borrowed from the container and set only after the add succeeded, so a failed add leaves no
  // pointer to a released object.
  programParameter_ = program;
}

tresult PLUGIN_API CAudioWrapperVST3::terminate() try {
  // Cleared before the base tears down, so no pointer stays behind to a parameter the base may
  // release.
  programParameter_ = nullptr;
  return CSingleComponentEffect::terminate();
} catch (...) {
  return kInternalError;
}

//==== state

tresult PLUGIN_API CAudioWrapperVST3::setState(IBStream* state) try {
  // Work already posted runs before the new state is read; the second pump runs what has been
  // posted by the end of the load.
  pumpMainLoop();
  if (!initialised_)
    return kResultFalse;
  CInputStreamVST stream(state);
  // The qualified name picks the wrapper's stream overload rather than this method. The error is
  // destroyed unreported, and the host learns of it only through the result.
  if (CError* error = CAudioWrapper::setState(stream)) {
    destroyError(error);
    return kResultFalse;
  }
  pumpMainLoop();
  return kResultOk;
} catch (...) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::getState(IBStream* state) try {
  pumpMainLoop();
  if (!initialised_)
    return kResultFalse;
  COutputStreamVST stream(state);
  if (CError* error = CAudioWrapper::getState(stream)) {
    destroyError(error);
    return kResultFalse;
  }
  return kResultOk;
} catch (...) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setParamNormalized(ParamID tag, ParamValue value) try {
  pumpMainLoop();
  return CSingleComponentEffect::setParamNormalized(tag, value);
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3::setComponentHandler(IComponentHandler* handler) try {
  pumpMainLoop();
  return CSingleComponentEffect::setComponentHandler(handler);
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3::getParamStringByValue(ParamID tag, ParamValue valueNormalized,
                                                            String128 string) try {
  return CSingleComponentEffect::getParamStringByValue(tag, valueNormalized, string);
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3::getParamValueByString(ParamID tag, TChar* string,
                                                            ParamValue& valueNormalized) try {
  return CSingleComponentEffect::getParamValueByString(tag, string, valueNormalized);
} catch (...) {
  return kInternalError;
}

IPlugView* PLUGIN_API CAudioWrapperVST3::createView(FIDString name) try {
  pumpMainLoop();
  if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0)
    return nullptr;
  // Must come before the rectangle is made, since the width and height are read from the wrapper
  // right after it.
  initWindowSize();
  ViewRect rect(0, 0, getWindowWidth(), getWindowHeight());
  // The view starts with the one reference the host receives.
  auto* view = new CAudioWrapperVST3Editor(this, this, &rect, getRoot(), getWindowScale());
  return view;
} catch (...) {
  return nullptr;
}

//==== buses

tresult PLUGIN_API CAudioWrapperVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                         SpeakerArrangement* outputs, int32 numOuts) try {
  // Negotiates with the first input, the second input as side-chain and the first output; further
  // buses are ignored. Whatever cannot be met is replaced by something close and the answer is
  // kResultFalse, yet the buses are still rebuilt, so the host can read back what it got instead.
  pumpMainLoop();
  if (numIns < 1 || numOuts < 1 || inputs == nullptr || outputs == nullptr)
    return kResultFalse;
  i32 in = channelCount(inputs[0]);
  i32 out = channelCount(outputs[0]);
  // Stays 0 when the instance has no side-chain or the host offers one input only; the side-chain
  // bus is then not added again.
  const i32 sidechain = numIns >= 2 && usesSidechain() ? channelCount(inputs[1]) : 0;
  const i32 most = std::max(1, getInternalChannelCount());
  bool accepted = true;

  SpeakerArrangement inputArrangement = inputs[0];
  // With an internal count of 2, a 5.1 request (6 channels) becomes stereo and is refused. An
  // empty arrangement goes the same way, so no main bus ends up without channels.
  if (in < 1 || in > most) {
    inputArrangement = arrangementFor(most);
    in = most;
    accepted = false;
  }
  SpeakerArrangement outputArrangement = outputs[0];
  if (out > most || out < 1) {
    outputArrangement = arrangementFor(most);
    out = most;
    accepted = false;
  }
  SpeakerArrangement sidechainArrangement = 0;
  // Mono and stereo side-chains are kept as asked; wider ones are cut to stereo and refused.
  if (sidechain >= 1 && sidechain <= 2) {
    sidechainArrangement = inputs[1];
  } else if (sidechain >= 3) {
    sidechainArrangement = SpeakerArr::kStereo;
    accepted = false;
  }
  if (in != out) {
    if (isSymmetricIO()) {
      // For a symmetric instance the larger side wins: 1 in and 2 out become stereo on both sides.
      inputArrangement = outputArrangement = arrangementFor(std::max(in, out));
      accepted = false;
    } else if (in != 1 && out != 2) {
      // Unequal counts pass only with a mono input or a stereo output. 4 in and 1 out meets
      // neither and falls back to mono in, stereo out, which fits because unequal counts within
      // the limit mean a limit of at least 2.
      inputArrangement = SpeakerArr::kMono;
      outputArrangement = SpeakerArr::kStereo;
      accepted = false;
    }
  }

  removeAudioBusses();
  addAudioInput(STR16("Audio In"), inputArrangement, kMain, BusInfo::kDefaultActive);
  addAudioOutput(STR16("Audio Out"), outputArrangement, kMain, BusInfo::kDefaultActive);
  if (sidechain >= 1)
    addAudioInput(STR16("Sidechain"), sidechainArrangement, kAux, 0);
  // Reads the counts back from the buses just added, so it must follow them and precede the labels
  // and routing.
  applyBusChannels();
  resetChannelNames(inputArrangement, sidechainArrangement);
  return accepted ? kResultTrue : kResultFalse;
} catch (...) {
  return kResultFalse;
}

// The side-chain is part of the input count and is also passed on its own. Stereo main, stereo
// side-chain and stereo out give 4, 2 and 2.
void CAudioWrapperVST3::applyBusChannels() {
  // The graph is laid out for every channel the buses can carry, the
  // side-chain's included: a side-chain the host marks silent (or leaves
  // without buffers) is fed as silence, so process() never changes the
  // layout or the routing.
  const i32 sidechain = usesSidechain() ? busChannels(audioInputs_, 1) : 0;
  setChannelCounts(busChannels(audioInputs_, 0) + sidechain, busChannels(audioOutputs_, 0), sidechain);
  applyChannelCounts();
}

void CAudioWrapperVST3::resetChannelNames(SpeakerArrangement input, SpeakerArrangement sidechain) {
  CStringList mainNames;
  CStringList sidechainNames;
  appendSpeakerNames(input, mainNames);
  appendSpeakerNames(sidechain, sidechainNames);
  setChannelLabels(mainNames, sidechainNames);
  // Routing comes last because it works with the labels just set.
  configureRouting(true, nullptr, nullptr);
}

tresult PLUGIN_API CAudioWrapperVST3::setChannelContextInfos(IAttributeList* list) try {
  if (list == nullptr)
    return kResultOk;
  TChar name[128] = {};
  // The size is in bytes, as the SDK expects: 128 characters of two bytes make 256.
  if (list->getString(ChannelContext::kChannelNameKey, name, sizeof name) != kResultOk)
    return kResultOk;
  // Ends the text even when the host filled the whole buffer.
  name[127] = 0;
  setTrackName(frameworkText(name));
  return kResultOk;
} catch (...) {
  return kInternalError;
}

//==== FUnknown

tresult PLUGIN_API CAudioWrapperVST3::queryInterface(const TUID interfaceId, void** obj) {
  // Answers the two interfaces this class adds and leaves the others to the base. Each pointer
  // handed out carries a reference that the caller must release.
  if (obj == nullptr)
    return kInvalidArgument;
  if (sameInterfaceId(interfaceId, IUnitInfo::iid)) {
    addRef();
    *obj = static_cast<IUnitInfo*>(this);
    return kResultOk;
  }
  if (sameInterfaceId(interfaceId, ChannelContext::IInfoListener::iid)) {
    addRef();
    *obj = static_cast<ChannelContext::IInfoListener*>(this);
    return kResultOk;
  }
  return CSingleComponentEffect::queryInterface(interfaceId, obj);
}

} // namespace kel
