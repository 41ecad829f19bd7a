/*
 * Drives one plug-in instance through its life: create makes the component and finds its processor
 * and controller, setup negotiates buses and allocates buffers, render or renderBlock processes
 * audio, and shutdown takes it all down. setup needs a created instance and may be repeated; it
 * leaves the plug-in active, which render checks for. Signals arrive and leave as f64 and pass
 * through the host's own buffers, in the sample size chosen at setup. Automation points carry
 * absolute sample positions, which fillChanges turns into offsets within the block.
 */
#include "CVST3HostPlugin.h"

#include "CVST3HostModule.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Other counts set one speaker bit per channel from the lowest up: 4 channels give binary 1111,
// and 0 or less gives the empty arrangement. The loop stops at 64 because the mask has 64 bits and
// a longer shift would be undefined.
SpeakerArrangement arrangementFor(i32 channels) {
  switch (channels) {
  case 1:
    return SpeakerArr::kMono;
  case 2:
    return SpeakerArr::kStereo;
  default: {
    SpeakerArrangement arrangement = 0;
    for (i32 i = 0; i < channels && i < 64; ++i)
      arrangement |= SpeakerArrangement(1) << i;
    return arrangement;
  }
  }
}

// A successful query hands over a reference, so the caller must release what it gets; shutdown
// does this for the processor and the controller. A null object gives null.
template <class Interface>
Interface* queryFrom(FUnknown* object) {
  void* found = nullptr;
  if (object == nullptr || object->queryInterface(Interface::iid, &found) != kResultOk)
    return nullptr;
  return static_cast<Interface*>(found);
}

} // namespace

CVST3HostPlugin::CVST3HostPlugin() = default;

CVST3HostPlugin::~CVST3HostPlugin() {
  shutdown();
}

// component_ is stored before it is initialised, so that shutdown can release it after a refusal;
// initialized_ is still false then, which keeps terminate from being called. Any earlier instance
// is shut down first.
CError* CVST3HostPlugin::create(CVST3HostModule& module) {
  shutdown();
  PClassInfo info;
  KEL_TRY(module.findEffectClass(info));
  IPluginFactory* factory = module.getFactory();
  void* object = nullptr;
  if (factory->createInstance(info.cid, IComponent::iid, &object) != kResultOk || object == nullptr)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_create_Instance The plug-in factory made no component.");
  component_ = static_cast<IComponent*>(object);

  hostApplication_ = new HostApplication();
  if (component_->initialize(hostApplication_) != kResultOk) {
    shutdown();
    return KEL_ERROR("@kelstr_CVST3HostPlugin_create_Init The component refused to initialise.");
  }
  initialized_ = true;

  processor_ = queryFrom<IAudioProcessor>(component_);
  if (processor_ == nullptr) {
    shutdown();
    return KEL_ERROR("@kelstr_CVST3HostPlugin_create_Processor The component has no audio processor.");
  }
  // A component may be its own controller; only if it is not does the factory make a second
  // object, which then needs its own initialize and terminate. Having no controller is no error:
  // setParameter then answers false and getParameter 0.
  controller_ = queryFrom<IEditController>(component_);
  if (controller_ == nullptr) {
    TUID controllerId;
    if (component_->getControllerClassId(controllerId) == kResultOk &&
        factory->createInstance(controllerId, IEditController::iid, &object) == kResultOk && object != nullptr) {
      controller_ = static_cast<IEditController*>(object);
      separateController_ = true;
      controller_->initialize(hostApplication_);
    }
  }
  if (controller_ != nullptr)
    controller_->setComponentHandler(&handler_);
  return nullptr;
}

// setup_ starts as a copy of wanted and is then overwritten with what the plug-in really offers,
// while wanted stays as asked, so the two can be compared below. An error return leaves the
// instance inactive, and a later setup may try again.
CError* CVST3HostPlugin::setup(const SSetup& wanted) {
  if (processor_ == nullptr)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_setup_None No plug-in instance exists.");
  // Bus arrangements and the processing set-up may change only while the component is inactive.
  // Processing stops before deactivation, the reverse of the start at the end of this method.
  if (active_) {
    processor_->setProcessing(false);
    component_->setActive(false);
    active_ = false;
  }
  setup_ = wanted;
  setup_.maxBlockSize = std::max(1, setup_.maxBlockSize);

  const int32 inputBuses = component_->getBusCount(kAudio, kInput);
  // The second entry is passed on only when a sidechain is wanted and the plug-in has a second
  // input bus; the lower limit of 1 merely fills the unused entry with a valid arrangement.
  SpeakerArrangement inputs[2] = {arrangementFor(setup_.channels), arrangementFor(std::max(1, setup_.sidechainChannels))};
  SpeakerArrangement outputs[1] = {arrangementFor(setup_.channels)};
  const int32 proposedInputs = setup_.sidechainChannels > 0 && inputBuses >= 2 ? 2 : 1;
  const bool accepted = processor_->setBusArrangements(inputs, proposedInputs, outputs, 1) == kResultTrue;

  // Whatever was accepted or replaced, the buses now say what they carry.
  SpeakerArrangement actual = 0;
  if (processor_->getBusArrangement(kInput, 0, actual) == kResultOk)
    setup_.channels = SpeakerArr::getChannelCount(actual);
  i32 outputChannels = setup_.channels;
  if (processor_->getBusArrangement(kOutput, 0, actual) == kResultOk)
    outputChannels = SpeakerArr::getChannelCount(actual);
  // Counted again, because accepting an arrangement may have changed the number of buses.
  const int32 busesNow = component_->getBusCount(kAudio, kInput);
  if (busesNow >= 2 && processor_->getBusArrangement(kInput, 1, actual) == kResultOk) {
    if (setup_.sidechainChannels > 0)
      setup_.sidechainChannels = SpeakerArr::getChannelCount(actual);
    component_->activateBus(kAudio, kInput, 1, setup_.sidechainChannels > 0);
  } else {
    setup_.sidechainChannels = 0;
  }
  // The width of the second bus counts even when no sidechain is wanted. With sidechainChannels 0
  // and a stereo second bus this is 2, and renderBlock passes two channels of silence for it.
  const i32 sidechainBusChannels =
      busesNow >= 2 && processor_->getBusArrangement(kInput, 1, actual) == kResultOk ? SpeakerArr::getChannelCount(actual)
                                                                                      : 0;
  // Without exactChannels a differing layout is accepted and setup_ describes it; with it, both
  // main directions and the sidechain must match the request.
  if (wanted.exactChannels &&
      (!accepted || setup_.channels != wanted.channels || outputChannels != wanted.channels ||
       setup_.sidechainChannels != wanted.sidechainChannels))
    return KEL_ERROR("@kelstr_CVST3HostPlugin_setup_Channels The plug-in does not take %1 channels in and out "
                     "(it offers %2 in and %3 out).",
                     CString::fromUTF8(std::to_string(wanted.channels)),
                     CString::fromUTF8(std::to_string(setup_.channels)),
                     CString::fromUTF8(std::to_string(outputChannels)));

  ProcessSetup processSetup{setup_.offline ? kOffline : kRealtime, setup_.is64 ? kSample64 : kSample32,
                            setup_.maxBlockSize, setup_.sampleRate};
  if (processor_->canProcessSampleSize(processSetup.symbolicSampleSize) != kResultTrue)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_setup_Size The plug-in cannot process this sample size.");
  if (processor_->setupProcessing(processSetup) != kResultOk)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_setup_Processing The plug-in refused the processing set-up.");

  // One buffer per channel, in the order input, sidechain, output: 2 + 1 + 2 channels make 5
  // buffers, with the outputs at 3 and 4. Both sample sizes are allocated, but bind takes its
  // pointers from the one that is64 selects. The pointers stay valid until the buffers are
  // assigned again by the next setup.
  const size_t total = static_cast<size_t>(setup_.channels + sidechainBusChannels + outputChannels);
  buffers64_.assign(total, std::vector<f64>(static_cast<size_t>(setup_.maxBlockSize), 0.0));
  buffers32_.assign(total, std::vector<f32>(static_cast<size_t>(setup_.maxBlockSize), 0.0f));
  inputPointers_.assign(static_cast<size_t>(setup_.channels), nullptr);
  sidechainPointers_.assign(static_cast<size_t>(sidechainBusChannels), nullptr);
  outputPointers_.assign(static_cast<size_t>(outputChannels), nullptr);
  size_t next = 0;
  auto bind = [&](std::vector<void*>& pointers) {
    for (void*& pointer : pointers) {
      pointer = setup_.is64 ? static_cast<void*>(buffers64_[next].data()) : static_cast<void*>(buffers32_[next].data());
      ++next;
    }
  };
  bind(inputPointers_);
  bind(sidechainPointers_);
  bind(outputPointers_);

  context_ = ProcessContext();
  context_.sampleRate = setup_.sampleRate;
  context_.tempo = 120.0;
  context_.timeSigNumerator = 4;
  context_.timeSigDenominator = 4;
  // Only tempo and time signature are flagged as valid, and no flag says that the transport is
  // playing.
  context_.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;

  processNanoseconds_ = 0;
  component_->setActive(true);
  processor_->setProcessing(true);
  active_ = true;
  return nullptr;
}

// Works from any stage of create or setup and may be called again, since each step tests its
// pointer or flag and clears it. The orders other than kSdk terminate the objects before any of
// them is released.
void CVST3HostPlugin::shutdown(ETeardown order) {
  if (active_) {
    processor_->setProcessing(false);
    component_->setActive(false);
    active_ = false;
  }
  if (order != ETeardown::kSdk) {
    if (controller_ != nullptr)
      controller_->setComponentHandler(nullptr);
    if (order == ETeardown::kComponentFirst && initialized_)
      component_->terminate();
    if (controller_ != nullptr)
      controller_->terminate();
    if (order == ETeardown::kControllerFirst && initialized_)
      component_->terminate();
    // Both flags are cleared so that the common path below only releases and does not terminate a
    // second time.
    initialized_ = false;
    separateController_ = false;
  }
  if (controller_ != nullptr) {
    controller_->setComponentHandler(nullptr);
    // A controller that is the component itself is terminated once, through component_ below; here
    // only its extra reference goes.
    if (separateController_)
      controller_->terminate();
    controller_->release();
    controller_ = nullptr;
    separateController_ = false;
  }
  if (processor_ != nullptr) {
    processor_->release();
    processor_ = nullptr;
  }
  if (component_ != nullptr) {
    if (initialized_)
      component_->terminate();
    component_->release();
    component_ = nullptr;
  }
  initialized_ = false;
  // The SDK's host application does not count references (its release does
  // nothing): the host that made it deletes it, after the plug-in let go.
  delete hostApplication_;
  hostApplication_ = nullptr;
}

// Takes the points in the half-open range from blockStart to blockStart + n. With blockStart 512
// and n 256, a point at 600 gets offset 88, while one at 768 belongs to the next block. False
// means that at least one point was refused.
bool CVST3HostPlugin::fillChanges(i64 blockStart, i32 n, const SHostAutomationPoint* automation,
                                  i32 automationCount) {
  changes_.clear();
  bool allHeld = true;
  for (i32 i = 0; i < automationCount; ++i) {
    const SHostAutomationPoint& point = automation[i];
    if (point.position < blockStart || point.position >= blockStart + n)
      continue;
    int32 index = 0;
    IParamValueQueue* queue = changes_.addParameterData(point.id, index);
    // allHeld stands last in the condition, so the remaining points are still added after one was
    // refused.
    allHeld = queue != nullptr &&
              queue->addPoint(static_cast<int32>(point.position - blockStart), point.value, index) == kResultOk &&
              allHeld;
  }
  return allHeld;
}

// Needs a completed setup, since the buffers and pointers come from there. n is limited to
// maxBlockSize, the length of those buffers. The block is processed even when some automation did
// not fit; the return value only reports that.
bool CVST3HostPlugin::renderBlock(const f64* const* input, const f64* const* sidechain, f64* const* output, i32 n,
                                  i64 blockStart, const SHostAutomationPoint* automation, i32 automationCount) {
  n = std::clamp(n, 0, setup_.maxBlockSize);
  const size_t count = static_cast<size_t>(n);
  // A missing source, whether the whole array or one channel, is written as zeros, because the
  // buffers still hold the previous block.
  const auto load = [&](const std::vector<void*>& pointers, const f64* const* source) {
    for (size_t c = 0; c < pointers.size(); ++c) {
      const f64* from = source != nullptr ? source[c] : nullptr;
      if (setup_.is64) {
        f64* to = static_cast<f64*>(pointers[c]);
        if (from != nullptr)
          std::copy(from, from + count, to);
        else
          std::fill(to, to + count, 0.0);
      } else {
        f32* to = static_cast<f32*>(pointers[c]);
        for (size_t i = 0; i < count; ++i)
          to[i] = from != nullptr ? static_cast<f32>(from[i]) : 0.0f;
      }
    }
  };
  load(inputPointers_, input);
  const bool sidechainUsed = sidechain != nullptr && setup_.sidechainChannels > 0;
  load(sidechainPointers_, sidechainUsed ? sidechain : nullptr);

  AudioBusBuffers inputs[2];
  inputs[0].numChannels = static_cast<int32>(inputPointers_.size());
  // The 32-bit and 64-bit pointer fields share storage in AudioBusBuffers, so this one assignment
  // serves both; symbolicSampleSize tells the plug-in which type to read.
  inputs[0].channelBuffers32 = reinterpret_cast<Sample32**>(inputPointers_.data());
  inputs[1].numChannels = static_cast<int32>(sidechainPointers_.size());
  inputs[1].channelBuffers32 = reinterpret_cast<Sample32**>(sidechainPointers_.data());
  // One flag bit per channel: two channels give (1 << 2) - 1 = 3.
  if (!sidechainUsed)
    inputs[1].silenceFlags = (uint64(1) << sidechainPointers_.size()) - 1;
  AudioBusBuffers outputs[1];
  outputs[0].numChannels = static_cast<int32>(outputPointers_.size());
  outputs[0].channelBuffers32 = reinterpret_cast<Sample32**>(outputPointers_.data());

  const bool allHeld = fillChanges(blockStart, n, automation, automationCount);
  context_.projectTimeSamples = blockStart;
  context_.continousTimeSamples = blockStart;

  ProcessData data;
  data.processMode = setup_.offline ? kOffline : kRealtime;
  data.symbolicSampleSize = setup_.is64 ? kSample64 : kSample32;
  data.numSamples = n;
  // The second bus is left out when setup found no channels for it.
  data.numInputs = sidechainPointers_.empty() ? 1 : 2;
  data.numOutputs = 1;
  data.inputs = inputs;
  data.outputs = outputs;
  data.inputParameterChanges = &changes_;
  data.inputEvents = &events_;
  data.processContext = &context_;
  if (setup_.timeProcessCalls) {
    // The thread's own CPU clock: time other processes or threads take from
    // this core does not count.
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    processor_->process(data);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // The nanosecond part may be negative and still adds up: from 1 s 900000000 to 2 s 100000000
    // gives 1000000000 - 800000000 = 200000000. The sum runs over all blocks since the last setup.
    processNanoseconds_ += (static_cast<i64>(after.tv_sec) - before.tv_sec) * 1000000000 + (after.tv_nsec - before.tv_nsec);
  } else {
    processor_->process(data);
  }

  // A null output or channel is processed all the same and its samples are dropped.
  for (size_t c = 0; c < outputPointers_.size(); ++c) {
    if (output == nullptr || output[c] == nullptr)
      continue;
    if (setup_.is64) {
      const f64* from = static_cast<const f64*>(outputPointers_[c]);
      std::copy(from, from + count, output[c]);
    } else {
      const f32* from = static_cast<const f32*>(outputPointers_[c]);
      for (size_t i = 0; i < count; ++i)
        output[c][i] = static_cast<f64>(from[i]);
    }
  }
  return allHeld;
}

// Renders the whole input without a sidechain. The first channel sets the length, so the others
// must be at least as long; surplus input channels are ignored. The block sizes are used in turn
// and repeated: sizes 64 and 100 over 200 samples give blocks of 64, 100 and 36, if maxBlockSize
// allows 100. The output is as long as the input and is not shifted by the plug-in's latency.
CError* CVST3HostPlugin::render(const std::vector<std::vector<f64>>& input, std::vector<std::vector<f64>>& output,
                                const std::vector<i32>& blockSizes,
                                const std::vector<SHostAutomationPoint>& automation) {
  if (!active_)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_render_Inactive The plug-in is not set up for processing.");
  if (blockSizes.empty())
    return KEL_ERROR("@kelstr_CVST3HostPlugin_render_Blocks No block size given.");
  const size_t length = input.empty() ? 0 : input[0].size();
  output.assign(outputPointers_.size(), std::vector<f64>(length, 0.0));
  std::vector<const f64*> in(inputPointers_.size(), nullptr);
  std::vector<f64*> out(outputPointers_.size(), nullptr);
  std::vector<SHostAutomationPoint> points = automation;
  // Sorting lets the loop pass each block only its own run of points. The sort is stable, so
  // points at the same position keep the caller's order.
  std::stable_sort(points.begin(), points.end(),
                   [](const SHostAutomationPoint& a, const SHostAutomationPoint& b) { return a.position < b.position; });
  // One silent block serves every input channel the signal lacks.
  const std::vector<f64> silence(in.size() > input.size() ? static_cast<size_t>(setup_.maxBlockSize) : 0, 0.0);
  size_t position = 0;
  size_t next = 0;
  size_t firstPoint = 0;
  while (position < length) {
    // The lower limit of 1 keeps the loop moving when a size of 0 or less is given.
    const i32 wanted = std::clamp(blockSizes[next++ % blockSizes.size()], 1, setup_.maxBlockSize);
    const i32 n = static_cast<i32>(std::min<size_t>(static_cast<size_t>(wanted), length - position));
    for (size_t c = 0; c < in.size(); ++c)
      in[c] = c < input.size() ? input[c].data() + position : silence.data();
    for (size_t c = 0; c < out.size(); ++c)
      out[c] = output[c].data() + position;
    // Skips the points that earlier blocks have used, and any with a negative position.
    while (firstPoint < points.size() && points[firstPoint].position < static_cast<i64>(position))
      ++firstPoint;
    size_t lastPoint = firstPoint;
    while (lastPoint < points.size() && points[lastPoint].position < static_cast<i64>(position) + n)
      ++lastPoint;
    // On refusal the block has already been processed, so output keeps the samples up to its end
    // and zeros after them.
    if (!renderBlock(in.data(), nullptr, out.data(), n, static_cast<i64>(position), points.data() + firstPoint,
                     static_cast<i32>(lastPoint - firstPoint)))
      return KEL_ERROR("@kelstr_CVST3HostPlugin_render_Queues The block at sample %1 carries more automation "
                       "points than the host's queues hold (%2 parameters, %3 points each); use smaller blocks.",
                       CString::fromUTF8(std::to_string(position)),
                       CString::fromUTF8(std::to_string(CHostParameterChanges::kMaxQueues)),
                       CString::fromUTF8(std::to_string(CHostParameterChanges::kMaxPoints)));
    position += static_cast<size_t>(n);
  }
  return nullptr;
}

// bytes is replaced only on success; a refusal leaves the caller's content as it was.
CError* CVST3HostPlugin::getState(std::vector<u8>& bytes) {
  if (component_ == nullptr)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_getState_None No plug-in instance exists.");
  MemoryStream stream;
  if (component_->getState(&stream) != kResultOk)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_getState_Refused The plug-in did not write its state.");
  const char* data = stream.getData();
  bytes.assign(data, data + stream.getSize());
  return nullptr;
}

CError* CVST3HostPlugin::setState(const std::vector<u8>& bytes) {
  if (component_ == nullptr)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_setState_None No plug-in instance exists.");
  MemoryStream stream;
  int32 written = 0;
  // The cast only satisfies the stream's signature: write reads from the buffer and does not
  // change it. Writing leaves the position at the end, so the stream is rewound before the plug-in
  // reads.
  stream.write(const_cast<u8*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
  int64 position = 0;
  stream.seek(0, IBStream::kIBSeekSet, &position);
  if (component_->setState(&stream) != kResultOk)
    return KEL_ERROR("@kelstr_CVST3HostPlugin_setState_Refused The plug-in refused the state.");
  // A separate controller does not see what the component was given and needs the same bytes, read
  // from the start again.
  if (separateController_ && controller_ != nullptr) {
    stream.seek(0, IBStream::kIBSeekSet, &position);
    controller_->setComponentState(&stream);
  }
  return nullptr;
}

// Tells the controller only; nothing is queued for the processor here, which gets its changes from
// the automation passed to a render.
bool CVST3HostPlugin::setParameter(u32 id, f64 normalized) {
  return controller_ != nullptr && controller_->setParamNormalized(id, normalized) == kResultOk;
}

// Without a controller the answer is 0.0, which cannot be told from a parameter standing at 0.
f64 CVST3HostPlugin::getParameter(u32 id) {
  return controller_ != nullptr ? controller_->getParamNormalized(id) : 0.0;
}

// Answers 0 before create and after shutdown, as getTail does.
u32 CVST3HostPlugin::getLatency() {
  return processor_ != nullptr ? processor_->getLatencySamples() : 0;
}

u32 CVST3HostPlugin::getTail() {
  return processor_ != nullptr ? processor_->getTailSamples() : 0;
}

} // namespace kel
