// The product bundle's VST3 boundary under allocation failure: each host call
// is made with one allocation inside it failing (operator new throwing
// std::bad_alloc, the n-th one for every n the call reaches), and must answer
// a failure instead of letting the exception into the host; the instance
// must then still shut down, and process where it was processing.

#include "CHostParameterChanges.h"
#include "CVST3HostModule.h"

#include "Support/CAllocationFailure.h"

#include "Support/CAudioParamDeclTestSupport.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using decltest::takeLines;
using test::CAllocationFailure;

// Takes a new reference on success, so the caller has to release what it gets. A null object gives
// null, which lets the constructor query a component that was never created.
template <class Interface>
Interface* queryOrNull(FUnknown* object) {
  void* found = nullptr;
  if (object == nullptr || object->queryInterface(Interface::iid, &found) != kResultOk)
    return nullptr;
  return static_cast<Interface*>(found);
}

// How far an instance is brought before the call under test.
enum class EStage { kCreated, kInitialised, kArranged, kSetUp, kActive, kProcessing };

// One instance held through its interfaces, with stereo buses, a stereo
// side-chain and one block's buffers.
class CInstance {
public:
  // When creation fails, component stays null, both queries return null and reach() reports it. On
  // success the instance holds three references, one per interface pointer, each released
  // separately in the destructor.
  CInstance(IPluginFactory* factory, const TUID classId) {
    void* object = nullptr;
    if (factory->createInstance(classId, IComponent::iid, &object) == kResultOk)
      component = static_cast<IComponent*>(object);
    processor = queryOrNull<IAudioProcessor>(component);
    controller = queryOrNull<IEditController>(component);
    channelContext.setString(ChannelContext::kChannelNameKey, STR16("Drums"));
  }
  // Undoes in reverse order just the steps whose flags are set, so an instance whose call under
  // test failed half way up is still taken down from the stage it really reached. The handler is
  // detached before terminate, and the references go last.
  ~CInstance() {
    if (processing)
      processor->setProcessing(false);
    if (active)
      component->setActive(false);
    if (initialised) {
      controller->setComponentHandler(nullptr);
      component->terminate();
    }
    if (controller != nullptr)
      controller->release();
    if (processor != nullptr)
      processor->release();
    if (component != nullptr)
      component->release();
  }
  // A copy would hold the same three pointers without references of its own, and both destructors
  // would release them.
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;

  // Brings the instance to stage (each step expected to succeed).
  void reach(EStage stage) {
    // An ASSERT leaves only this function, so the caller has to ask HasFatalFailure() before using
    // the instance. The stages are compared by their order in EStage: kArranged, for example, runs
    // initialize and arrange and stops there.
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(controller, nullptr);
    if (stage >= EStage::kInitialised) {
      ASSERT_EQ(initialize(), kResultOk);
    }
    if (stage >= EStage::kArranged) {
      ASSERT_EQ(arrange(), kResultTrue);
    }
    if (stage >= EStage::kSetUp) {
      ASSERT_EQ(setUp(), kResultOk);
    }
    if (stage >= EStage::kActive) {
      ASSERT_EQ(activate(), kResultOk);
    }
    if (stage >= EStage::kProcessing) {
      ASSERT_EQ(startProcessing(), kResultOk);
    }
  }

  tresult initialize() {
    const tresult result = component->initialize(&host);
    // Set on success alone: after a failed initialize the destructor must neither touch the
    // handler nor call terminate.
    initialised = result == kResultOk;
    if (initialised)
      controller->setComponentHandler(&handler);
    return result;
  }
  tresult arrange() {
    // The first input is the main bus, the second the side-chain; process() hands its buffers over
    // in the same order.
    SpeakerArrangement inputs[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    SpeakerArrangement outputs[1] = {SpeakerArr::kStereo};
    return processor->setBusArrangements(inputs, 2, outputs, 1);
  }
  tresult setUp() {
    // 64-bit samples and at most 256 per block, which is what process() sends; the two have to
    // change together.
    ProcessSetup setup{kRealtime, kSample64, 256, 44100.0};
    return processor->setupProcessing(setup);
  }
  tresult activate() {
    const tresult result = component->setActive(true);
    active = result == kResultOk;
    return result;
  }
  tresult startProcessing() {
    const tresult result = processor->setProcessing(true);
    processing = result == kResultOk;
    return result;
  }
  // One block of 256 samples with a point on "1OGain"; true when the output
  // is finite.
  tresult process(bool* finite = nullptr) {
    for (i32 c = 0; c < 2; ++c)
      for (i32 i = 0; i < 256; ++i) {
        // The second channel runs one radian ahead of the first, so the two differ, while the
        // side-chain is a constant 0.5. The buffers already have their size, so filling them
        // allocates nothing.
        in[c][static_cast<size_t>(i)] = 0.25 * std::sin(0.01 * i + c);
        side[c][static_cast<size_t>(i)] = 0.5;
      }
    f64* inputs[2] = {in[0].data(), in[1].data()};
    f64* keys[2] = {side[0].data(), side[1].data()};
    f64* outputs[2] = {out[0].data(), out[1].data()};
    AudioBusBuffers inBuses[2];
    inBuses[0].numChannels = 2;
    inBuses[0].channelBuffers64 = inputs;
    inBuses[1].numChannels = 2;
    inBuses[1].channelBuffers64 = keys;
    AudioBusBuffers outBus;
    outBus.numChannels = 2;
    outBus.channelBuffers64 = outputs;
    changes.clear();
    int32 index = 0;
    // The point lies at sample 10 of the block, with the normalised value 0.6. index only receives
    // the positions the two calls report and isn't read afterwards.
    changes.addParameterData(39, index)->addPoint(10, 0.6, index);
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample64;
    data.numSamples = 256;
    data.numInputs = 2;
    data.numOutputs = 1;
    data.inputs = inBuses;
    data.outputs = &outBus;
    data.inputParameterChanges = &changes;
    const tresult result = processor->process(data);
    // Callers that only want the result pass no pointer and skip the scan. One NaN or infinity in
    // either channel turns the answer false for good.
    if (finite != nullptr) {
      *finite = true;
      for (const auto& channel : out)
        for (const f64 x : channel)
          *finite = *finite && std::isfinite(x);
    }
    return result;
  }

  // host and handler are members, so they are destroyed only after the destructor's body has
  // released the plug-in that was given pointers to them.
  HostApplication host;
  CHostComponentHandler handler;
  // Made before the call under test: the host's own allocations never fail.
  HostAttributeList channelContext;
  CHostParameterChanges changes;
  IComponent* component = nullptr;
  IAudioProcessor* processor = nullptr;
  IEditController* controller = nullptr;
  // Each flag follows the result of its own call and tells the destructor what there is to undo.
  bool initialised = false;
  bool active = false;
  bool processing = false;
  // Two channels of 256 zeros: 2 doesn't convert implicitly to a vector, so the braces pick the
  // count-and-value constructor rather than a list of elements.
  std::vector<std::vector<f64>> in{2, std::vector<f64>(256)};
  std::vector<std::vector<f64>> side{2, std::vector<f64>(256)};
  std::vector<std::vector<f64>> out{2, std::vector<f64>(256)};
};

class CTrembalornBundleBoundaryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, since it relies on arm() taking effect.
    if (!CAllocationFailure::isAvailable())
      GTEST_SKIP() << "operator new keeps the sanitizer's own form in sanitizer builds";
    ASSERT_EQ(takeLines(module_.load(KEL_PLUGIN_BUNDLE)), "");
    PClassInfo info;
    ASSERT_EQ(takeLines(module_.findEffectClass(info)), "");
    std::memcpy(classId_, info.cid, sizeof(TUID));
  }

  // Loaded once for the whole test; the instances are locals of the test body, so they are gone
  // before the library is.
  CVST3HostModule module_;
  TUID classId_ = {};
};

TEST_F(CTrembalornBundleBoundaryTest, AnAllocationFailingInsideAHostCallGivesAFailedAnswer) {
  // A state to load: an instance's own, at a factory program.
  std::vector<char> state;
  {
    CInstance source(module_.getFactory(), classId_);
    source.reach(EStage::kInitialised);
    ASSERT_EQ(source.controller->setParamNormalized(999, 3.0 / 17.0), kResultOk);
    MemoryStream stream;
    ASSERT_EQ(source.component->getState(&stream), kResultOk);
    // Copied out because the stream ends with this block, while the setState entry needs the bytes
    // for every n.
    state.assign(stream.getData(), stream.getData() + stream.getSize());
  }

  struct Call {
    const char* label;
    EStage stage;
    std::function<tresult(CInstance&)> run;
  };
  // Each entry names the stage its call starts from, so the steps leading there run before
  // anything is armed and only the call itself meets the failure.
  const std::vector<Call> calls = {
      {"initialize", EStage::kCreated, [](CInstance& p) { return p.initialize(); }},
      {"setBusArrangements", EStage::kInitialised, [](CInstance& p) { return p.arrange(); }},
      {"setupProcessing", EStage::kArranged, [](CInstance& p) { return p.setUp(); }},
      {"setActive", EStage::kSetUp, [](CInstance& p) { return p.activate(); }},
      {"setProcessing", EStage::kActive, [](CInstance& p) { return p.startProcessing(); }},
      {"process", EStage::kProcessing, [](CInstance& p) { return p.process(); }},
      {"getState", EStage::kProcessing,
       [](CInstance& p) {
         MemoryStream stream;
         return p.component->getState(&stream);
       }},
      {"setState", EStage::kProcessing,
       [&state](CInstance& p) {
         // The stream reads the saved bytes in place, so state has to outlive the call.
         MemoryStream stream(state.data(), static_cast<TSize>(state.size()));
         return p.component->setState(&stream);
       }},
      {"setParamNormalized", EStage::kProcessing,
       [](CInstance& p) { return p.controller->setParamNormalized(39, 0.3); }},
      {"setParamNormalized (program)", EStage::kProcessing,
       [](CInstance& p) { return p.controller->setParamNormalized(999, 5.0 / 17.0); }},
      {"getParamStringByValue", EStage::kProcessing,
       [](CInstance& p) {
         String128 text = {};
         return p.controller->getParamStringByValue(9, 0.4, text);
       }},
      {"getParamValueByString", EStage::kProcessing,
       [](CInstance& p) {
         TChar text[] = {u'-', u'1', u'2', 0};
         ParamValue value = 0.0;
         return p.controller->getParamValueByString(9, text, value);
       }},
      {"setComponentHandler", EStage::kProcessing,
       [](CInstance& p) { return p.controller->setComponentHandler(&p.handler); }},
      {"getProgramName", EStage::kProcessing,
       [](CInstance& p) {
         IUnitInfo* units = queryOrNull<IUnitInfo>(p.component);
         String128 name = {};
         const tresult result = units->getProgramName(999, 4, name);
         units->release();
         return result;
       }},
      {"setChannelContextInfos", EStage::kProcessing,
       [](CInstance& p) {
         auto* listener = queryOrNull<ChannelContext::IInfoListener>(p.component);
         const tresult result = listener->setChannelContextInfos(&p.channelContext);
         listener->release();
         return result;
       }},
      {"terminate", EStage::kInitialised,
       [](CInstance& p) {
         // Cleared before the call, whatever it answers, so that the destructor doesn't terminate
         // the instance a second time.
         p.initialised = false;
         return p.component->terminate();
       }},
  };

  for (const Call& call : calls) {
    SCOPED_TRACE(call.label);
    i32 failures = 0;
    // Has no upper bound: it ends at the first n the call doesn't reach. A call making three
    // allocations fails at n = 1, 2 and 3, runs through at n = 4 and leaves failures at 3.
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      // A new instance for each n, so no failure meets what an earlier one left behind.
      CInstance instance(module_.getFactory(), classId_);
      instance.reach(call.stage);
      if (HasFatalFailure())
        return;
      CAllocationFailure::arm(n);
      tresult result = kResultOk;
      try {
        result = call.run(instance);
      } catch (...) {
        // Disarmed before the message is built, as building it may allocate too.
        CAllocationFailure::disarm();
        ADD_FAILURE() << "an exception reached the host";
        return;
      }
      // False means the n-th allocation never came: the call ran undisturbed and has to succeed,
      // which ends the loop.
      if (!CAllocationFailure::disarm()) {
        EXPECT_TRUE(result == kResultOk || result == kResultTrue) << "without a failure";
        break;
      }
      ++failures;
      // kResultTrue has the same value as kResultOk, so this rules out both forms of success.
      EXPECT_NE(result, kResultOk);
      // A processing instance goes on processing.
      if (call.stage == EStage::kProcessing) {
        // Runs with nothing armed, so the block has to succeed in full. Calls tested at earlier
        // stages are followed only by the destructor's shutdown.
        bool finite = false;
        EXPECT_EQ(instance.process(&finite), kResultOk);
        EXPECT_TRUE(finite);
      }
    }
    // Goes into the test report only; the number isn't checked, so a call that allocates nothing
    // passes with 0.
    RecordProperty(call.label, failures);
  }

  // The factory's create function: no instance, no exception.
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE("createInstance, allocation " + std::to_string(n));
    // Null before each attempt, so the check after a failure shows that the factory handed out no
    // pointer.
    void* object = nullptr;
    CAllocationFailure::arm(n);
    const tresult result = module_.getFactory()->createInstance(classId_, IComponent::iid, &object);
    if (!CAllocationFailure::disarm()) {
      ASSERT_EQ(result, kResultOk);
      // This instance was never initialised, so releasing its one reference is all the cleanup it
      // needs.
      static_cast<IComponent*>(object)->release();
      break;
    }
    EXPECT_NE(result, kResultOk);
    EXPECT_EQ(object, nullptr);
  }
}

} // namespace
} // namespace kel
