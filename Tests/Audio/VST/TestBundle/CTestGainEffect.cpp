// A small effect built on the project's VST3 layer (single-component effect,
// plug-in factory, entry functions) and nothing else: a gain with
// sample-accurate automation, a bypass, and its gain as state. The tests load
// it through the offline host to hold the layer and the host to what VST3
// asks, apart from the product's own processing.

#include "Audio/VST/CPluginFactory.h"
#include "Audio/VST/CSingleComponentEffect.h"

#include "base/source/fstreamer.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr ParamID kGainId = 0;
constexpr ParamID kBypassId = 1;
constexpr TUID kClassId = INLINE_UID(0x7E57BA5E, 0x1DEA4C11, 0x9A0B5E1F, 0x00C0FFEE);

class CTestGainEffect final : public kel::CSingleComponentEffect {
public:
  // The object reaches FUnknown through more than one of its interfaces, so the cast names
  // IAudioProcessor as the path; a direct conversion would be ambiguous.
  static FUnknown* createInstance(void*) { return static_cast<IAudioProcessor*>(new CTestGainEffect()); }

  tresult PLUGIN_API initialize(FUnknown* context) override {
    const tresult result = CSingleComponentEffect::initialize(context);
    if (result != kResultOk)
      return result;
    addAudioInput(STR16("Audio In"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addAudioOutput(STR16("Audio Out"), SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    // The default of 0.5 is the starting value of gain_ and plays at unity, so controller and
    // processing agree before any host sets a value.
    parameters.addParameter(STR16("Gain"), nullptr, 0, 0.5, ParameterInfo::kCanAutomate, kGainId);
    parameters.addParameter(STR16("Bypass"), nullptr, 1, 0.0,
                            ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, kBypassId);
    return kResultOk;
  }

  tresult PLUGIN_API canProcessSampleSize(int32 size) override {
    return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
  }

  tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }

  // The state: the gain and the bypass as two doubles.
  tresult PLUGIN_API setState(IBStream* state) override {
    // Both values are checked before a member changes, so a short read or a bad value leaves the
    // effect as it was. The ranges are written as negated conditions because a NaN fails every
    // comparison and is refused with them.
    double values[2] = {};
    int32 read = 0;
    if (state == nullptr || state->read(values, sizeof values, &read) != kResultOk || read != sizeof values ||
        !(values[0] >= 0.0 && values[0] <= 1.0) || !(values[1] >= 0.0 && values[1] <= 1.0))
      return kResultFalse;
    gain_ = values[0];
    bypass_ = values[1] >= 0.5;
    // The controller's parameters are set along with the processing fields; otherwise the host
    // would go on showing the values from before the load.
    if (Parameter* parameter = parameters.getParameter(kGainId))
      parameter->setNormalized(values[0]);
    if (Parameter* parameter = parameters.getParameter(kBypassId))
      parameter->setNormalized(values[1]);
    return kResultOk;
  }

  tresult PLUGIN_API getState(IBStream* state) override {
    int32 written = 0;
    // Same order and size as setState reads: 16 bytes, the gain first, the bypass as 0 or 1.
    double values[2] = {gain_, bypass_ ? 1.0 : 0.0};
    return state != nullptr && state->write(values, sizeof values, &written) == kResultOk && written == sizeof values
               ? kResultOk
               : kResultFalse;
  }

  // Keeps the fields process() reads in step with the controller's parameter. An unknown tag
  // changes no field and is left to the base class to answer.
  tresult PLUGIN_API setParamNormalized(ParamID tag, ParamValue value) override {
    if (tag == kGainId)
      gain_ = value;
    else if (tag == kBypassId)
      bypass_ = value >= 0.5;
    return EditController::setParamNormalized(tag, value);
  }

  tresult PLUGIN_API process(ProcessData& data) override {
    if (data.numInputs < 1 || data.numOutputs < 1 || data.numSamples <= 0)
      return kResultOk;
    // Gain points of this block, applied from their sample on.
    int32 pointCount = 0;
    IParamValueQueue* gainQueue = nullptr;
    if (IParameterChanges* changes = data.inputParameterChanges) {
      for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (queue == nullptr)
          continue;
        if (queue->getParameterId() == kGainId) {
          gainQueue = queue;
          pointCount = queue->getPointCount();
        } else if (queue->getParameterId() == kBypassId && queue->getPointCount() > 0) {
          int32 offset = 0;
          ParamValue value = 0.0;
          // Only the last point counts: the bypass holds for the whole block and is not
          // sample-accurate like the gain.
          queue->getPoint(queue->getPointCount() - 1, offset, value);
          bypass_ = value >= 0.5;
        }
      }
    }
    // The smaller count keeps the channel index inside both buffer arrays when input and output
    // differ.
    const int32 channels = std::min(data.inputs[0].numChannels, data.outputs[0].numChannels);
    int32 next = 0;
    int32 nextOffset = 0;
    ParamValue nextValue = gain_;
    // One point is held ahead of the loop, so the queue is asked once per point and not once per
    // sample.
    if (gainQueue != nullptr && pointCount > 0)
      gainQueue->getPoint(0, nextOffset, nextValue);
    for (int32 i = 0; i < data.numSamples; ++i) {
      // A loop, not a single test, because several points may share one offset; the last of them
      // wins. The gain steps without a ramp: with points 0.25 at sample 0 and 1.0 at sample 64,
      // samples 0 to 63 are multiplied by 0.5 and those from 64 on by 2.0. The value reached stays
      // in gain_ for the next block and for getState.
      while (gainQueue != nullptr && next < pointCount && nextOffset <= i) {
        gain_ = nextValue;
        if (++next < pointCount)
          gainQueue->getPoint(next, nextOffset, nextValue);
      }
      // The normalized gain 0 to 1 becomes a factor 0 to 2. Automation still moves gain_ while
      // bypassed, so leaving the bypass resumes at the current gain.
      const double factor = bypass_ ? 1.0 : 2.0 * gain_;
      for (int32 c = 0; c < channels; ++c) {
        if (data.symbolicSampleSize == kSample64)
          data.outputs[0].channelBuffers64[c][i] = data.inputs[0].channelBuffers64[c][i] * factor;
        else
          data.outputs[0].channelBuffers32[c][i] =
              static_cast<Sample32>(data.inputs[0].channelBuffers32[c][i] * factor);
      }
    }
    return kResultOk;
  }

private:
  double gain_ = 0.5;
  bool bypass_ = false;
};

} // namespace

// The host looks these functions up by name in the loaded module: C linkage keeps the names
// unmangled, and default visibility exports them even where the build hides symbols.
#define KEL_EXPORT extern "C" __attribute__((visibility("default")))

KEL_EXPORT bool ModuleEntry(void*) {
  return true;
}
KEL_EXPORT bool ModuleExit() {
  return true;
}
KEL_EXPORT Steinberg::IPluginFactory* GetPluginFactory() {
  kel::CPluginFactory::SDescription description;
  description.vendor = "Test Vendor";
  description.url = "https://example.invalid";
  description.email = "test@example.invalid";
  description.name = "Test Gain";
  description.subCategories = "Fx";
  description.version = "1.0.0";
  // A TUID is an array and cannot be assigned, hence the copy.
  std::memcpy(description.classId, kClassId, sizeof(TUID));
  description.create = &CTestGainEffect::createInstance;
  return kel::CPluginFactory::acquire(description);
}
