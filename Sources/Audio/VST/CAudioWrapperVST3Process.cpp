// CAudioWrapperVST3: the audio-processor side. The host's processing set-up
// and switch, latency and tail, and process: the block's parameter queues
// become the wrapper's timed events, the buffers say how many main,
// side-chain and output channels the block carries, and the wrapper's block
// loop does the rest.

#include "Audio/VST/CAudioWrapperVST3.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Core/CLog.h"

#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The first length entries of table: the bus's channel buffers (32- and
// 64-bit share the pointer), null for the channels it lacks. Inline and in
// one loop (two would make the nulls a call to memset): a table is a few
// entries, fewer instructions than a call.
[[gnu::always_inline]] inline void busBuffers(const AudioBusBuffers* bus, void** table, i32 length) noexcept {
  const i32 count = bus == nullptr || bus->channelBuffers32 == nullptr ? 0 : bus->numChannels;
  for (i32 c = 0; c < length; ++c)
    table[c] = c < count ? bus->channelBuffers32[c] : nullptr;
}

} // namespace

tresult PLUGIN_API CAudioWrapperVST3::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::setupProcessing(ProcessSetup& setup) try {
  pumpMainLoop();
  stopProcessing();
  setSampleRate(setup.sampleRate);
  setOffline(setup.processMode == kOffline);
  processSetup_ = setup;
  startProcessing();
  reserveBlockBuffers(static_cast<u32>(std::max(setup.maxSamplesPerBlock, 1)));
  prepareBuilds();
  return kResultOk;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3::setActive(TBool state) try {
  pumpMainLoop();
  // A host that activates off its main thread goes without the watch: the
  // audio thread's posts then wait for its next call or run-loop wake-up.
  const bool active = state != 0;
  if (active != holdsRealtimeWatch_ && mainLoop()->isMainThread()) {
    holdsRealtimeWatch_ = active;
    if (active)
      mainLoop()->holdRealtimeWatch();
    else
      mainLoop()->releaseRealtimeWatch();
  }
  return CSingleComponentEffect::setActive(state);
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3::setProcessing(TBool state) try {
  pumpMainLoop();
  if (state)
    startProcessing();
  else
    stopProcessing();
  return kResultOk;
} catch (...) {
  return kInternalError;
}

uint32 PLUGIN_API CAudioWrapperVST3::getLatencySamples() try {
  pumpMainLoop();
  acknowledgeLatency();
  CAudioEnv* env = getEnv();
  return env != nullptr ? env->getGraphLatency() : 0;
} catch (...) {
  return 0;
}

uint32 PLUGIN_API CAudioWrapperVST3::getTailSamples() {
  CAudioEnv* env = getEnv();
  const f64 samples = std::round(getTailSeconds() * (env != nullptr ? env->getSampleRate() : 0.0));
  // A count a 32-bit answer cannot hold is given as the largest it can.
  if (!(samples > 0.0))
    return 0;
  if (samples >= static_cast<f64>(std::numeric_limits<uint32>::max()))
    return std::numeric_limits<uint32>::max();
  return static_cast<uint32>(samples);
}

void CAudioWrapperVST3::readParameterChanges(IParameterChanges* changes, bool flush) {
  CAudioExtParamList* list = getExtParamList();
  const int32 exposed = list != nullptr ? list->count() : 0;
  const int32 queues = changes->getParameterCount();
  for (int32 q = 0; q < queues; ++q) {
    IParamValueQueue* queue = changes->getParameterData(q);
    if (queue == nullptr)
      continue;
    const ParamID id = queue->getParameterId();
    if (static_cast<int32>(id) < 0 || static_cast<int32>(id) >= exposed)
      continue;
    const int32 n = queue->getPointCount();
    if (n <= 0)
      continue;
    const int32 m = std::min(n, kMaxPointsPerQueue);
    for (int32 k = 0; k < m; ++k) {
      // The first m - 1 points spread evenly over the queue, then its last.
      const int32 index = k < m - 1 ? static_cast<int32>((static_cast<i64>(k) * n) / m) : n - 1;
      int32 offset = 0;
      ParamValue value = 0.0;
      if (queue->getPoint(index, offset, value) != kResultOk)
        continue;
      CAudioHostEvent event;
      event.offset = offset;
      event.kind = CAudioHostEvent::kParamChange;
      event.index = static_cast<i32>(id);
      event.value = value;
      // A block that processes no audio keeps its events for the next one;
      // only the last value per parameter is kept, so hosts that flush
      // parameters without audio cannot grow the queue without bound.
      if (flush)
        replaceHostEvent(event);
      else
        addHostEvent(event);
    }
  }
}

tresult PLUGIN_API CAudioWrapperVST3::process(ProcessData& data) try {
  // Lines the graph logs here (a missing slot, a stack's or the uniformer's
  // error) go into the log's ring, which the main loop writes out.
  CLogRealtimeScope realtimeLog;
  const bool tempo = data.processContext != nullptr && usesHostBpm();
  applyBlockHostState(data.processMode == kOffline, tempo ? &data.processContext->tempo : nullptr);

  // Most blocks bring no parameter changes: asked here, they cost no call.
  if (data.inputParameterChanges != nullptr && data.inputParameterChanges->getParameterCount() > 0) {
    const bool flush = data.numInputs == 0 || data.numOutputs == 0 || data.numSamples <= 0 ||
                       data.inputs == nullptr || data.outputs == nullptr;
    readParameterChanges(data.inputParameterChanges, flush);
  }
  if (data.numInputs == 0 || data.numOutputs == 0 || data.inputs == nullptr || data.outputs == nullptr)
    return kResultOk;

  const bool is64 = data.symbolicSampleSize == kSample64;
  // The graph keeps the layout the buses were given on the main thread; a
  // channel the host's buffers lack reads as silence and is not written.
  // Only the entries the block reads are filled.
  const i32 tableLength = getBlockTableLength();
  void* mainInputs[kMaxChannels];
  void* sidechainInputs[kMaxChannels];
  void* outputs[kMaxChannels];
  busBuffers(&data.inputs[0], mainInputs, tableLength);
  busBuffers(&data.outputs[0], outputs, tableLength);
  if (data.numInputs >= 2 && data.inputs[1].numChannels >= 1) {
    // The side-chain is in use while any of its channels is not marked silent;
    // one that is not reads as no table at all, as a table of nulls would.
    const AudioBusBuffers& bus = data.inputs[1];
    const uint64 allSilent = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << static_cast<u32>(bus.numChannels)) - 1;
    if ((bus.silenceFlags & allSilent) != allSilent) {
      busBuffers(&bus, sidechainInputs, tableLength);
      setSidechainChannels(sidechainInputs);
    }
  }
  setSampleFormats(is64, false, is64, false, is64, false);
  data.outputs[0].silenceFlags = 0;

  if (data.numSamples > 0)
    processBlock(mainInputs, outputs, data.numSamples);
  setSidechainChannels(nullptr);
  return kResultOk;
} catch (...) {
  setSidechainChannels(nullptr);
  return kInternalError;
}

} // namespace kel
