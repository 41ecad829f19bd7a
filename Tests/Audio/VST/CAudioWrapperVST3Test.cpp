// The VST3 binding over an instance built from the wrapper tests' fixture
// document (a scaling module as the graph, two exposed parameters "Gain" and
// "Route2", an 8-channel instance with a side-chain and a 0.5 s tail), driven
// in this process through the VST3 interfaces alone.

#include "Support/CAudioWrapperTestSupport.h"

#include "CHostParameterChanges.h"
#include "CHostPlugFrame.h"
#include "CRecordingComponentHandler.h"

#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Support/CRealtimeCounter.h"
#include "Support/CLogTestSupport.h"
#include "Core/CLog.h"
#include "Audio/VST/CVST3MainLoop.h"
#include "Core/System/CMainLoop.h"
#include "Core/System/CAppData.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using bundletest::CRecordingComponentHandler;
using EKind = CRecordingComponentHandler::EKind;
using wrappertest::CWrapperTest;

template <class Interface>
Interface* query(FUnknown* object) {
  void* found = nullptr;
  EXPECT_EQ(object->queryInterface(Interface::iid, &found), kResultOk);
  return static_cast<Interface*>(found);
}

// One instance as a host holds it: the interfaces it asked for, released in
// the order a host lets go of them.
struct CHeldInstance {
  CHeldInstance() {
    FUnknown* made = CAudioWrapperVST3::createInstance(nullptr);
    processor = static_cast<IAudioProcessor*>(made);
    component = query<IComponent>(made);
    controller = query<IEditController>(made);
    wrapper = static_cast<CAudioWrapperVST3*>(processor);
  }
  ~CHeldInstance() {
    if (initialised) {
      processor->setProcessing(false);
      component->setActive(false);
      controller->setComponentHandler(nullptr);
      component->terminate();
    }
    controller->release();
    component->release();
    processor->release();
  }
  bool initialise() {
    initialised = component->initialize(&host) == kResultOk;
    if (initialised)
      controller->setComponentHandler(&handler);
    return initialised;
  }
  void setUp(f64 rate, i32 maxBlock, bool is64 = true) {
    ProcessSetup setup{kOffline, is64 ? kSample64 : kSample32, maxBlock, rate};
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(component->setActive(true), kResultOk);
    EXPECT_EQ(processor->setProcessing(true), kResultOk);
  }
  // One mono 64-bit block; changes may be null.
  void run(f64* in, f64* out, i32 n, IParameterChanges* changes) {
    AudioBusBuffers inputs[1];
    inputs[0].numChannels = 1;
    inputs[0].channelBuffers64 = &in;
    AudioBusBuffers outputs[1];
    outputs[0].numChannels = 1;
    outputs[0].channelBuffers64 = &out;
    ProcessData data;
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample64;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = outputs;
    data.inputParameterChanges = changes;
    processor->process(data);
  }

  HostApplication host;
  CHostComponentHandler handler;
  IAudioProcessor* processor = nullptr;
  IComponent* component = nullptr;
  IEditController* controller = nullptr;
  CAudioWrapperVST3* wrapper = nullptr;
  bool initialised = false;
};

class CAudioWrapperVST3Test : public CWrapperTest {};

TEST_F(CAudioWrapperVST3Test, ArrangementsAreNegotiatedWithinTheInternalChannels) {
  project({{"is-symmetric-io", "true"}});
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  struct Case {
    const char* label;
    std::vector<SpeakerArrangement> inputs;
    SpeakerArrangement output;
    tresult result;
    SpeakerArrangement gotIn, gotOut, gotSidechain; // 0: no side-chain bus
  };
  const Case cases[] = {
      {"stereo", {SpeakerArr::kStereo}, SpeakerArr::kStereo, kResultTrue, SpeakerArr::kStereo, SpeakerArr::kStereo, 0},
      {"5.1", {SpeakerArr::k51}, SpeakerArr::k51, kResultTrue, 0x3F, 0x3F, 0},
      {"mono in, stereo out", {SpeakerArr::kMono}, SpeakerArr::kStereo, kResultFalse, SpeakerArr::kStereo,
       SpeakerArr::kStereo, 0},
      {"ten channels", {0x3FF}, 0x3FF, kResultFalse, 0x63F, 0x63F, 0},
      {"three-channel side-chain", {SpeakerArr::kStereo, 0x7}, SpeakerArr::kStereo, kResultFalse,
       SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kStereo},
      {"mono side-chain", {SpeakerArr::kStereo, SpeakerArr::kMono}, SpeakerArr::kStereo, kResultTrue,
       SpeakerArr::kStereo, SpeakerArr::kStereo, SpeakerArr::kMono},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<SpeakerArrangement> inputs = c.inputs;
    SpeakerArrangement output = c.output;
    EXPECT_EQ(held.processor->setBusArrangements(inputs.data(), static_cast<int32>(inputs.size()), &output, 1),
              c.result);
    SpeakerArrangement got = 0;
    ASSERT_EQ(held.processor->getBusArrangement(kInput, 0, got), kResultTrue);
    EXPECT_EQ(got, c.gotIn);
    ASSERT_EQ(held.processor->getBusArrangement(kOutput, 0, got), kResultTrue);
    EXPECT_EQ(got, c.gotOut);
    EXPECT_EQ(held.component->getBusCount(kAudio, kInput), c.gotSidechain != 0 ? 2 : 1);
    if (c.gotSidechain != 0) {
      ASSERT_EQ(held.processor->getBusArrangement(kInput, 1, got), kResultTrue);
      EXPECT_EQ(got, c.gotSidechain);
      BusInfo info;
      ASSERT_EQ(held.component->getBusInfo(kAudio, kInput, 1, info), kResultTrue);
      EXPECT_EQ(info.busType, kAux);
    }
    EXPECT_EQ(held.component->getBusCount(kEvent, kInput), 1);
  }
  // The 5.1 speaker names, from bit 0 up.
  const char* names[] = {"L", "R", "C", "Lfe", "Ls", "Rs"};
  for (i32 bit = 0; bit < 6; ++bit)
    EXPECT_STREQ(CAudioWrapperVST3::speakerName(bit), names[bit]);
  EXPECT_STREQ(CAudioWrapperVST3::speakerName(40), "");
  EXPECT_EQ(CAudioWrapperVST3::arrangementFor(12), 0x63Fu);
  EXPECT_EQ(CAudioWrapperVST3::arrangementFor(1), SpeakerArr::kMono);
  EXPECT_EQ(held.processor->setBusArrangements(nullptr, 0, nullptr, 0), kResultFalse);
}

TEST_F(CAudioWrapperVST3Test, WithoutSymmetricChannelsMonoInStereoOutIsAccepted) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  SpeakerArrangement input = SpeakerArr::kMono, output = SpeakerArr::kStereo;
  EXPECT_EQ(held.processor->setBusArrangements(&input, 1, &output, 1), kResultTrue);
  // Stereo in, mono out is neither: it becomes mono in, stereo out.
  input = SpeakerArr::kStereo;
  output = SpeakerArr::kMono;
  EXPECT_EQ(held.processor->setBusArrangements(&input, 1, &output, 1), kResultFalse);
  SpeakerArrangement got = 0;
  ASSERT_EQ(held.processor->getBusArrangement(kInput, 0, got), kResultTrue);
  EXPECT_EQ(got, SpeakerArr::kMono);
  ASSERT_EQ(held.processor->getBusArrangement(kOutput, 0, got), kResultTrue);
  EXPECT_EQ(got, SpeakerArr::kStereo);
}

TEST_F(CAudioWrapperVST3Test, HostParametersProgramListAndUnit) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  // The exposed parameters, then the program parameter.
  ASSERT_EQ(held.controller->getParameterCount(), 3);
  ParameterInfo info;
  ASSERT_EQ(held.controller->getParameterInfo(0, info), kResultOk);
  EXPECT_EQ(info.id, 0u);
  EXPECT_EQ(info.title[0], u'G');
  EXPECT_EQ(info.stepCount, 0);
  EXPECT_EQ(info.flags, ParameterInfo::kCanAutomate);
  ASSERT_EQ(held.controller->getParameterInfo(2, info), kResultOk);
  EXPECT_EQ(info.id, 999u);
  EXPECT_EQ(info.flags, ParameterInfo::kIsList | ParameterInfo::kIsProgramChange);

  auto* units = query<IUnitInfo>(held.processor);
  EXPECT_EQ(units->getUnitCount(), 1);
  UnitInfo unit;
  ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
  EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
  EXPECT_EQ(unit.programListId, 999);
  EXPECT_EQ(unit.name[0], u'R');
  EXPECT_EQ(units->getUnitInfo(1, unit), kResultFalse);
  ProgramListInfo list;
  ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
  EXPECT_EQ(list.id, 999);
  String128 name = {};
  EXPECT_EQ(units->getProgramName(998, 0, name), kResultFalse);
  units->release();

  // A host edit reaches the exposed parameter once; the same value again
  // changes nothing.
  ASSERT_EQ(held.controller->setParamNormalized(0, 0.25), kResultOk);
  EXPECT_DOUBLE_EQ(held.controller->getParamNormalized(0), 0.25);
  EXPECT_DOUBLE_EQ(held.wrapper->getExtParamList()->getExtParam(0)->getNormalized(), 0.25);
}

// A value the instance changes by itself reaches the host as a gesture of its
// own; inside a gesture the instance opened it is one step of it; a value the
// host holds already is not sent again.
TEST_F(CAudioWrapperVST3Test, ValuesTheInstanceChangesReachTheHostInsideGestures) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  CRecordingComponentHandler recording;
  held.controller->setComponentHandler(&recording);
  const auto heard = [&] {
    std::vector<std::pair<EKind, f64>> out;
    for (const CRecordingComponentHandler::SCall& call : recording.calls()) {
      EXPECT_EQ(call.id, 0);
      out.emplace_back(call.kind, call.value);
    }
    recording.clear();
    return out;
  };
  using Heard = std::vector<std::pair<EKind, f64>>;

  held.wrapper->setHostValue(0, 0.4);
  EXPECT_EQ(heard(), (Heard{{EKind::kBeginEdit, 0.0}, {EKind::kPerformEdit, 0.4}, {EKind::kEndEdit, 0.0}}));
  EXPECT_DOUBLE_EQ(held.controller->getParamNormalized(0), 0.4);
  held.wrapper->setHostValue(0, 0.4);
  EXPECT_EQ(heard(), Heard{});

  held.wrapper->hostBeginEdit(0);
  held.wrapper->setHostValue(0, 0.6);
  held.wrapper->setHostValue(0, 0.7);
  held.wrapper->hostEndEdit(0);
  EXPECT_EQ(heard(), (Heard{{EKind::kBeginEdit, 0.0},
                            {EKind::kPerformEdit, 0.6},
                            {EKind::kPerformEdit, 0.7},
                            {EKind::kEndEdit, 0.0}}));
  // The gesture is over: the next change is a whole one again.
  held.wrapper->setHostValue(0, 0.2);
  EXPECT_EQ(heard(), (Heard{{EKind::kBeginEdit, 0.0}, {EKind::kPerformEdit, 0.2}, {EKind::kEndEdit, 0.0}}));
  held.controller->setComponentHandler(&held.handler);
}

//==== editor view (what needs no window)

TEST_F(CAudioWrapperVST3Test, TheEditorViewIsMadeOnlyForItsNameAndAnswersTheHostsSizeCalls) {
  CAppData::writeString(CAppData::getLocal(), CString("ui-scale"), CString("1.5"), nullptr);
  project({{"min-window-width", "500"}, {"min-window-height", "400"}});
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  for (const char* name : {"", "Editor", "editor2"})
    EXPECT_EQ(held.controller->createView(name), nullptr) << name;
  EXPECT_EQ(held.controller->createView(nullptr), nullptr);

  IPlugView* view = held.controller->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  // 758 x 663 layout units at the stored scale of 1.5.
  EXPECT_EQ((std::vector<i32>{size.left, size.top, size.right, size.bottom}), (std::vector<i32>{0, 0, 1137, 995}));

  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultOk);
  for (FIDString type : {kPlatformTypeHWND, kPlatformTypeNSView, kPlatformTypeHIView, kPlatformTypeUIView, "x11"})
    EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;

  // The minimum is 750 x 600 pixels at scale 1.5; only the right and bottom edges move.
  struct Case {
    ViewRect proposed;
    ViewRect expected;
  };
  const Case cases[] = {{ViewRect(0, 0, 300, 900), ViewRect(0, 0, 750, 900)},
                        {ViewRect(10, 20, 100, 50), ViewRect(10, 20, 760, 620)},
                        {ViewRect(0, 0, 900, 700), ViewRect(0, 0, 900, 700)}};
  for (const Case& c : cases) {
    ViewRect rect = c.proposed;
    EXPECT_EQ(view->checkSizeConstraint(&rect), kResultOk);
    EXPECT_EQ((std::vector<i32>{rect.left, rect.top, rect.right, rect.bottom}),
              (std::vector<i32>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}));
  }

  // The fixture allows resizing: the size reaches the window parameter in layout units.
  EXPECT_EQ(view->canResize(), kResultOk);
  ViewRect larger(0, 0, 1500, 1200);
  EXPECT_EQ(view->onSize(&larger), kResultOk);
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.right, 1500);
  EXPECT_EQ(held.wrapper->getWindowWidth(), 1500);

  // Before attachment a wheel does nothing and succeeds, and keys stay the host's; the scale stays the stored one.
  EXPECT_EQ(view->onWheel(0.0f), kResultOk);
  EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
  EXPECT_EQ(view->onKeyUp('a', 0, 0), kResultFalse);
  auto* scaling = query<IPlugViewContentScaleSupport>(view);
  ASSERT_NE(scaling, nullptr);
  EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultFalse);
  scaling->release();
  EXPECT_EQ(view->removed(), kResultOk);
  view->release();
}

// A host's key: its virtual key codes become the command codes, anything
// else is its character (0: nothing to send).
TEST(CAudioWrapperVST3EditorTest, HostKeysBecomeKeyCodes) {
  const struct {
    char16 key;
    int16 virtualKey;
    i32 code;
  } cases[] = {{0, 1, 0xE004},   {0, 2, 0xE005},  {0, 4, 0xE006},  {0, 19, 0xE006}, {0, 6, 0xE001},
               {0, 22, 0xE003},  {0, 10, 0xE007}, {0, 9, 0xE008},  {0, 15, 0xE009}, {0, 16, 0xE00A},
               {0, 11, 0xE00B}, {0, 13, 0xE00C}, {0, 12, 0xE00D}, {0, 14, 0xE00E}, {0, 7, ' '},
               {'a', 0, 'a'},   {0x00E4, 0, 0xE4}, {'\t', 2, 0xE005}, {0, 0, 0},    {0, 3, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(CAudioWrapperVST3Editor::keyCodeOfHostKey(c.key, c.virtualKey), c.code)
        << static_cast<int>(c.key) << " " << c.virtualKey;
}

TEST_F(CAudioWrapperVST3Test, WithoutResizingTheViewStillKeepsTheHostsRectangle) {
  project({{"use-window-resizing", "false"}});
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  IPlugView* view = held.controller->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->canResize(), kResultFalse);
  ViewRect rect(0, 0, 300, 200);
  EXPECT_EQ(view->checkSizeConstraint(&rect), kResultFalse); // no minimum declared
  EXPECT_EQ(rect.right, 300);
  ViewRect wanted(0, 0, 900, 800);
  EXPECT_EQ(view->onSize(&wanted), kResultOk);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);
  EXPECT_EQ(size.right, 900);
  EXPECT_EQ(held.wrapper->getWindowWidth(), 758);
  view->release();
}

TEST_F(CAudioWrapperVST3Test, TheProgramParameterConvertsAndNamesPrograms) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  CAudioWrapperVST3ProgramParameter program(nullptr, nullptr);
  // Without programs nothing divides by zero.
  EXPECT_EQ(program.getInfo().stepCount, 0);
  EXPECT_EQ(program.toPlain(0.7), 0.0);
  EXPECT_EQ(program.toNormalized(5.0), 0.0);
  EXPECT_EQ(program.programOf(0.9), 0);

  // vst3Text keeps 8 bits per character and cuts at 127; frameworkText reads
  // one character per unit up to the first zero.
  String128 text;
  vst3Text(CString("Bass"), text);
  EXPECT_EQ(text[0], u'B');
  EXPECT_EQ(text[4], 0);
  const TChar host[] = {u'A', 0x20AC, 0};
  const CString back = frameworkText(host);
  ASSERT_EQ(back.length(), 2);
  EXPECT_EQ(back.charAt(1), 0x20ACu);
}

TEST_F(CAudioWrapperVST3Test, AQueueOfManyPointsIsThinnedToThirtyTwoAndUnknownIdsGiveNone) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  held.setUp(48000.0, 256);
  std::vector<f64> in(128, 1.0), out(128, 0.0);
  // Gain points at offsets 0..99 with distinct values: the output shows which
  // points the block applied (the gain's range is 0...10).
  CHostParameterChanges changes;
  int32 index = 0;
  IParamValueQueue* queue = changes.addParameterData(0, index);
  for (int32 k = 0; k < 100; ++k)
    queue->addPoint(k, 0.01 * (k + 1) / 2.0, index);
  IParamValueQueue* unknown = changes.addParameterData(999, index);
  unknown->addPoint(0, 1.0, index);
  held.run(in.data(), out.data(), 128, &changes);

  std::vector<int32> applied;
  f64 previous = -1.0;
  for (int32 i = 0; i < 100; ++i) {
    if (out[static_cast<size_t>(i)] != previous)
      applied.push_back(i);
    previous = out[static_cast<size_t>(i)];
  }
  std::vector<int32> expected;
  for (int32 k = 0; k <= 30; ++k)
    expected.push_back(k * 100 / 32);
  expected.push_back(99);
  EXPECT_EQ(applied, expected);
}

TEST_F(CAudioWrapperVST3Test, TailLatencyAndStateThroughTheHostStream) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  held.setUp(48000.0, 512);
  EXPECT_EQ(held.processor->getTailSamples(), 24000u); // 0.5 s at 48 kHz
  EXPECT_EQ(held.processor->getLatencySamples(), 0u);

  ASSERT_EQ(held.controller->setParamNormalized(0, 0.3), kResultOk);
  MemoryStream saved;
  ASSERT_EQ(held.component->getState(&saved), kResultOk);
  const char* bytes = saved.getData();
  ASSERT_GE(saved.getSize(), 4);
  EXPECT_EQ(std::string(bytes, 4), "aprs");

  CHeldInstance second;
  ASSERT_TRUE(second.initialise());
  int64 position = 0;
  saved.seek(0, IBStream::kIBSeekSet, &position);
  ASSERT_EQ(second.component->setState(&saved), kResultOk);
  EXPECT_NEAR(second.wrapper->getExtParamList()->getExtParam(0)->getNormalized(), 0.3, 1e-12);

  // A short stream is refused and changes nothing.
  MemoryStream cut;
  int32 written = 0;
  cut.write(const_cast<char*>(bytes), 10, &written);
  cut.seek(0, IBStream::kIBSeekSet, &position);
  ASSERT_EQ(second.controller->setParamNormalized(0, 0.6), kResultOk);
  EXPECT_EQ(second.component->setState(&cut), kResultFalse);
  EXPECT_NEAR(second.wrapper->getExtParamList()->getExtParam(0)->getNormalized(), 0.6, 1e-12);
}

TEST_F(CAudioWrapperVST3Test, BlocksWithoutAudioKeepOneValuePerParameter) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  held.setUp(48000.0, 256);
  // A host flushing parameters without audio, many times: the queue keeps
  // the last value of each parameter.
  CHostParameterChanges changes;
  for (int flush = 0; flush < 5000; ++flush) {
    changes.clear();
    int32 index = 0;
    changes.addParameterData(0, index)->addPoint(0, 0.001 * (flush % 100), index);
    ProcessData data;
    data.numSamples = 0;
    data.inputParameterChanges = &changes;
    EXPECT_EQ(held.processor->process(data), kResultOk);
  }
  std::vector<f64> in(8, 1.0), out(8, 0.0);
  held.run(in.data(), out.data(), 8, nullptr);
  EXPECT_NEAR(out[0], 10.0 * 0.099, 1e-9); // the last flushed value, applied at the block's start
}

// Values of one parameter at one offset apply in the order the host gave
// them, however many events the block holds: within a queue that repeats an
// offset, and for the values a block without audio left for the next block.
TEST_F(CAudioWrapperVST3Test, EventsAtOneOffsetApplyInTheHostsOrder) {
  struct Point {
    int32 offset;
    f64 value;
  };
  struct Case {
    const char* label;
    std::vector<std::vector<Point>> flushes; // blocks without audio, in turn
    std::vector<Point> block;                // the "Gain" queue of the block with audio
  };
  std::vector<Point> repeated; // 32 points, four at each of eight offsets
  for (int32 k = 0; k < 32; ++k)
    repeated.push_back({(k / 4) * 4, (k + 1) / 64.0});
  std::vector<Point> afterFlush = {{0, 0.25}}; // then 31 points at later offsets
  for (int32 k = 1; k < 32; ++k)
    afterFlush.push_back({k, (k % 7 + 1) / 16.0});
  std::vector<Point> later; // 20 points from offset 1 on
  for (int32 k = 0; k < 20; ++k)
    later.push_back({1 + k / 2, (k + 3) / 32.0});
  const Case cases[] = {
      {"a queue repeating its offsets", {}, repeated},
      {"the block's own point at 0 after a flushed value", {{{0, 0.5}}}, afterFlush},
      {"the last of two flushed values at 0", {{{0, 0.5}}, {{0, 0.75}}}, later},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CHeldInstance held;
    ASSERT_TRUE(held.initialise());
    held.setUp(48000.0, 64);
    CHostParameterChanges changes;
    // The gain each sample should see: the last value, in the host's order, at
    // or before it.
    std::vector<f64> expected(64, 0.0);
    auto apply = [&](const Point& p) {
      for (int32 s = p.offset; s < 64; ++s)
        expected[static_cast<size_t>(s)] = 10.0 * p.value;
    };
    for (const std::vector<Point>& flush : c.flushes) {
      changes.clear();
      int32 index = 0;
      IParamValueQueue* queue = changes.addParameterData(0, index);
      for (const Point& p : flush)
        queue->addPoint(p.offset, p.value, index);
      ProcessData data;
      data.numSamples = 0;
      data.inputParameterChanges = &changes;
      EXPECT_EQ(held.processor->process(data), kResultOk);
      apply(flush.back()); // a block without audio keeps the last value
    }
    changes.clear();
    int32 index = 0;
    IParamValueQueue* queue = changes.addParameterData(0, index);
    for (const Point& p : c.block) {
      queue->addPoint(p.offset, p.value, index);
      apply(p);
    }
    std::vector<f64> in(64, 1.0), out(64, 0.0);
    held.run(in.data(), out.data(), 64, &changes);
    for (size_t s = 0; s < 64; ++s)
      EXPECT_NEAR(out[s], expected[s], 1e-9) << "sample " << s;
  }
}

// A line logged inside process() goes into the log's ring: the block takes no
// lock and makes no system call for it, the calling thread is an ordinary
// one again afterwards, and the main loop writes the line out.
TEST_F(CAudioWrapperVST3Test, ALineLoggedInsideProcessReachesTheLogFromTheMainLoop) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  held.setUp(48000.0, 64);
  std::vector<f64> in(64, 0.5), out(64, 0.0);
  held.run(in.data(), out.data(), 64, nullptr); // first block after activation
  test::CRecordingConsole console;
  wrappertest::CScaleModule::lineToLog() = "A line from the block";
  test::CRealtimeCounter::start();
  held.run(in.data(), out.data(), 64, nullptr);
  const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.mutexLocks, 0u);
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
  }
  EXPECT_EQ(wrappertest::CScaleModule::lineToLog(), nullptr) << "the block ran the module";
  EXPECT_TRUE(console.lines.empty());
  EXPECT_FALSE(isLogThreadRealtime());
  // Without a run loop from the host, the loop runs at the host's next call
  // on its main thread.
  auto* loop = dynamic_cast<CVST3MainLoop*>(CMainLoop::getMain());
  ASSERT_NE(loop, nullptr);
  loop->pump();
  EXPECT_EQ(console.lines, std::vector<std::string>{"A line from the block"});
}

// An active instance has the process's loop look for what its blocks post:
// on a host's run loop with nothing else registered, a line logged inside
// process() is written out without another host call.
TEST_F(CAudioWrapperVST3Test, AnActiveInstancesLoggedLineReachesTheLogFromAnIdleRunLoop) {
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  auto* loop = dynamic_cast<CVST3MainLoop*>(CMainLoop::getMain());
  ASSERT_NE(loop, nullptr);
  CHostPlugFrame runLoop;
  loop->attachRunLoop(&runLoop);
  EXPECT_FALSE(loop->isWatchingRealtimePosts());
  held.setUp(48000.0, 64);
  EXPECT_TRUE(loop->isWatchingRealtimePosts());

  std::vector<f64> in(64, 0.5), out(64, 0.0);
  held.run(in.data(), out.data(), 64, nullptr); // first block after activation
  runLoop.runFor(0);
  test::CRecordingConsole console;
  wrappertest::CScaleModule::lineToLog() = "A line from the block";
  held.run(in.data(), out.data(), 64, nullptr);
  EXPECT_TRUE(console.lines.empty());
  for (int turn = 0; turn < 2000 && console.lines.empty(); ++turn)
    runLoop.runFor(10);
  EXPECT_EQ(console.lines, std::vector<std::string>{"A line from the block"});

  EXPECT_EQ(held.processor->setProcessing(false), kResultOk);
  EXPECT_EQ(held.component->setActive(false), kResultOk);
  EXPECT_FALSE(loop->isWatchingRealtimePosts());
  EXPECT_EQ(held.component->setActive(false), kResultOk); // twice: nothing more released
  EXPECT_EQ(held.component->setActive(true), kResultOk);
  EXPECT_TRUE(loop->isWatchingRealtimePosts());
  loop->detachRunLoop();
}

TEST_F(CAudioWrapperVST3Test, AutomatedBlocksAllocateNothing) {
  if (!test::CRealtimeCounter::isAvailable())
    GTEST_SKIP() << "allocation counting is unavailable in sanitizer builds";
  CHeldInstance held;
  ASSERT_TRUE(held.initialise());
  held.setUp(48000.0, 512);
  std::vector<f64> in(512, 0.5), out(512, 0.0);
  CHostParameterChanges changes;
  held.run(in.data(), out.data(), 512, nullptr); // first block after activation
  // The fixture's module records every sub-block length: room for all of them.
  wrappertest::CScaleModule::lengths().reserve(1u << 18);
  test::CRealtimeCounter::start();
  for (int block = 0; block < 2000; ++block) {
    changes.clear();
    int32 index = 0;
    IParamValueQueue* queue = changes.addParameterData(0, index);
    for (int32 k = 0; k < 40; ++k)
      queue->addPoint(k * 12, 0.1 + 0.001 * ((block + k) % 50), index);
    held.run(in.data(), out.data(), 512, &changes);
  }
  const test::CRealtimeCounts counts = test::CRealtimeCounter::stop();
  EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
  EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
}

} // namespace
} // namespace kel
