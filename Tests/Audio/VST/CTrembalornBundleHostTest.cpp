// What the product's bundle tells its host besides the audio, seen through
// the VST3 interfaces alone and a recording component handler.

#include "BundleTestConstants.h"
#include "CBundleTestSupport.h"
#include "CRecordingComponentHandler.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using bundletest::CRecordingComponentHandler;
using bundletest::kProgramCount;
using bundletest::kProgramId;
using bundletest::takeLines;
using EKind = CRecordingComponentHandler::EKind;

using CTrembalornHostTest = bundletest::CTrembalornBundleTest;

// The host's view of the exposed parameters (not the program parameter).
std::vector<f64> hostValues(CVST3HostPlugin& plugin) {
  std::vector<f64> values;
  for (ParamID id = 0; id < 72; ++id)
    values.push_back(plugin.getParameter(id));
  return values;
}

// A program the host selects, or a state it loads, is the host's own change:
// the plug-in neither edits the program parameter back nor reports the
// program list as changed, inside the host's call or later.
TEST_F(CTrembalornHostTest, AProgramOrStateTheHostSetsIsNotAnnouncedBack) {
  std::vector<u8> state;
  std::vector<f64> stateValues;
  {
    CVST3HostPlugin source;
    make(source);
    ASSERT_TRUE(source.setParameter(kProgramId, 5.0 / (kProgramCount - 1)));
    ASSERT_TRUE(source.setParameter(39, 0.8));
    ASSERT_EQ(takeLines(source.getState(state)), "");
    stateValues = hostValues(source);
  }

  CVST3HostPlugin plugin;
  make(plugin);
  CRecordingComponentHandler handler;
  plugin.controller()->setComponentHandler(&handler);
  const auto expectNothingAnnounced = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(handler.count(EKind::kBeginEdit, kProgramId), 0);
    EXPECT_EQ(handler.count(EKind::kPerformEdit, kProgramId), 0);
    EXPECT_EQ(handler.count(EKind::kEndEdit, kProgramId), 0);
    EXPECT_EQ(handler.count(EKind::kProgramListChange), 0);
    // Nor does it open gestures of its own on the values the host's change brought.
    EXPECT_EQ(handler.count(EKind::kBeginEdit), 0);
    EXPECT_EQ(handler.count(EKind::kEndEdit), 0);
    EXPECT_EQ(handler.countOffThread(std::this_thread::get_id()), 0);
  };

  for (const i32 program : {kProgramCount - 1, 3, 0}) {
    SCOPED_TRACE(program);
    const std::vector<f64> before = hostValues(plugin);
    const f64 value = static_cast<f64>(program) / (kProgramCount - 1);
    ASSERT_TRUE(plugin.setParameter(kProgramId, value));
    EXPECT_DOUBLE_EQ(plugin.getParameter(kProgramId), value);
    if (program != 0) {
      EXPECT_NE(hostValues(plugin), before) << "the program's values did not arrive";
    }
    expectNothingAnnounced("program selected by the host");
    handler.clear();
  }

  ASSERT_EQ(takeLines(plugin.setState(state)), "");
  EXPECT_EQ(hostValues(plugin), stateValues);
  EXPECT_DOUBLE_EQ(plugin.getParameter(kProgramId), 0.0);
  expectNothingAnnounced("state loaded by the host");

  // Posted work runs on the host's next call; nothing is announced then either.
  ASSERT_TRUE(plugin.setParameter(39, 0.25));
  expectNothingAnnounced("the next host call");
  plugin.controller()->setComponentHandler(nullptr);
}

// A text typed into a host's value field of an enumeration: each state name
// and short name selects its state, even where it reads as an integer; other
// integers count states from the first; text that names nothing is refused.
TEST_F(CTrembalornHostTest, TypedTextSelectsTheStateItNames) {
  CVST3HostPlugin plugin;
  make(plugin);
  const auto typed = [&](ParamID id, const std::string& text, f64& normalized) {
    String128 chars = {};
    for (size_t i = 0; i < text.size() && i < 127; ++i)
      chars[i] = static_cast<char16>(text[i]);
    normalized = -1.0;
    return plugin.controller()->getParamValueByString(id, chars, normalized);
  };
  struct SEnumeration {
    std::vector<ParamID> ids;
    std::vector<std::string> names;
    i32 lastState; // the range is 0 to lastState
  };
  const std::vector<ParamID> modes = {17, 26, 35, 49, 58, 67};
  std::vector<ParamID> switches = {0, 4, 5, 6, 7};
  for (ParamID id : {8, 11, 16, 20, 25, 29, 34, 40, 43, 48, 52, 57, 61, 66})
    switches.push_back(id);
  const SEnumeration enumerations[] = {
      {switches, {"Off", "On"}, 1},
      {{1}, {"Auto", "1X", "2X", "4X", "8X"}, 4},
      {{2}, {"1", "2", "3"}, 2},
      {{3}, {"-6", "-12", "-24"}, 5},
      {modes,
       {"Plain", "Soft", "Medium", "Hard", "Popping", "Crisp", "Warm", "Tape", "Tube", "Asymmetric", "Fuzz", "Edge"},
       11},
  };
  for (const SEnumeration& e : enumerations)
    for (const ParamID id : e.ids)
      for (size_t state = 0; state < e.names.size(); ++state) {
        const f64 expected = static_cast<f64>(state) / e.lastState;
        for (const std::string& text : {e.names[state], e.names[state].substr(0, 7)}) {
          SCOPED_TRACE(std::to_string(id) + " \"" + text + "\"");
          f64 normalized = -1.0;
          ASSERT_EQ(typed(id, text, normalized), kResultOk);
          EXPECT_NEAR(normalized, expected, 1e-12);
        }
      }

  struct SCase {
    ParamID id;
    const char* text;
    f64 normalized; // below 0: refused
  };
  const SCase cases[] = {
      {3, "1", 0.2},         // an integer that names nothing: the second state
      {3, "4", 0.8},         // beyond the names, still a state of the range
      {3, " -24 ", 0.4},     // blanks around a name
      {2, "0", 0.0},         // the first state by number
      {1, "8x", 1.0},        // names in any case
      {0, "true", 1.0},      // a switch reads true and false too
      {0, "0", 0.0},
      {3, "-12 dB", -1.0},   // what names nothing is refused
      {1, "16X", -1.0},
      {17, "Loud", -1.0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
    f64 normalized = -1.0;
    const tresult result = typed(c.id, c.text, normalized);
    if (c.normalized < 0.0) {
      EXPECT_EQ(result, kResultFalse);
    } else {
      ASSERT_EQ(result, kResultOk);
      EXPECT_NEAR(normalized, c.normalized, 1e-12);
    }
  }
}

// The gate's look-ahead adds latency once oversampling leaves the plug-in's
// fixed latency too little room. Switched on before processing starts or by
// automation while processing, it gives the same latency; a change while
// processing reaches the host as a restart on its main thread (here at the
// host's next call, as the offline host lends the plug-in no run loop),
// never from the audio thread.
using CTrembalornLatencyThreads = bundletest::CTrembalornBundleTest;

TEST_F(CTrembalornLatencyThreads, TheGateGivesOneLatencyHoweverItIsSwitchedOn) {
  constexpr ParamID kOversamplingId = 1; // Auto, 1X, 2X, 4X, 8X at 0, 0.25, 0.5, 0.75, 1
  constexpr ParamID kGateId = 8;         // "1GEnabl"
  const std::thread::id mainThread = std::this_thread::get_id();
  const bundletest::CSignal input = bundletest::constant(2, 22050, 0.1);
  for (const f64 oversampling : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    SCOPED_TRACE(testing::Message() << "oversampling " << oversampling);
    u32 gateOn = 0;
    {
      CVST3HostPlugin plugin;
      create(plugin);
      ASSERT_TRUE(plugin.setParameter(kOversamplingId, oversampling));
      ASSERT_TRUE(plugin.setParameter(kGateId, 1.0));
      setUp(plugin, bundletest::setupOf(44100.0, 512, true));
      gateOn = plugin.getLatency();
    }

    CVST3HostPlugin plugin;
    create(plugin);
    ASSERT_TRUE(plugin.setParameter(kOversamplingId, oversampling));
    setUp(plugin, bundletest::setupOf(44100.0, 512, true));
    const u32 gateOff = plugin.getLatency();
    if (oversampling == 1.0) {
      EXPECT_GT(gateOn, gateOff) << "at 8X the look-ahead outgrows the fixed latency";
    }
    CRecordingComponentHandler handler;
    plugin.controller()->setComponentHandler(&handler);
    // Switched on, then off again; the second time the host reads the
    // latency before its next call, which does not spare the restart.
    for (const f64 gate : {1.0, 0.0}) {
      SCOPED_TRACE(testing::Message() << "gate " << gate);
      handler.clear();
      bundletest::CSignal output;
      std::thread audio([&] {
        EXPECT_EQ(takeLines(plugin.render(input, output, {512}, {{kGateId, 5000, gate}})), "");
      });
      audio.join();
      EXPECT_EQ(handler.count(EKind::kRestart), 0) << "before the host's next call";
      const u32 expected = gate != 0.0 ? gateOn : gateOff;
      if (gate == 0.0) {
        EXPECT_EQ(plugin.getLatency(), expected);
      }
      EXPECT_TRUE(plugin.setParameter(kGateId, gate)); // the same value: only the call itself
      EXPECT_EQ(handler.count(EKind::kRestart), gateOn != gateOff ? 1 : 0);
      EXPECT_EQ(handler.count(EKind::kRestart, kLatencyChanged), handler.count(EKind::kRestart));
      EXPECT_EQ(handler.countOffThread(mainThread), 0);
      EXPECT_EQ(plugin.getLatency(), expected);
    }
    plugin.controller()->setComponentHandler(nullptr);
  }
}

// A host's context whose run loop only records what a plug-in registers.
class CRecordingRunLoop final : public Linux::IRunLoop {
public:
  virtual ~CRecordingRunLoop() = default;

  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor) override {
    handlers.push_back(handler);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    std::erase(handlers, handler);
    return kResultOk;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override {
    timers.push_back(handler);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    std::erase(timers, handler);
    return kResultOk;
  }
  tresult PLUGIN_API queryInterface(const TUID interfaceId, void** obj) override {
    if (FUnknownPrivate::iidEqual(interfaceId, Linux::IRunLoop::iid) ||
        FUnknownPrivate::iidEqual(interfaceId, FUnknown::iid)) {
      addRef();
      *obj = static_cast<Linux::IRunLoop*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++references; }
  uint32 PLUGIN_API release() override { return --references; }

  std::vector<Linux::IEventHandler*> handlers;
  std::vector<Linux::ITimerHandler*> timers;
  uint32 references = 1;
};

// The host, which outlives the library; and what it still holds after
// letting go of everything else, a global so that the leak checker sees it
// held, as it is.
CRecordingRunLoop gHostRunLoop;
FUnknown* gForgottenInterface = nullptr;

// Lends the library the host's run loop, makes an instance, keeps one of its
// interfaces (its unit information) as a host that forgot to release it
// would, lets go of the rest, and ends the process either after unloading
// the library or with it still loaded.
void forgetAnInterface(CVST3HostModule& module, bool unload) {
  void* found = nullptr;
  if (module.getFactory()->queryInterface(IPluginFactory3::iid, &found) != kResultOk)
    std::_Exit(2);
  auto* factory = static_cast<IPluginFactory3*>(found);
  factory->setHostContext(&gHostRunLoop);
  factory->release();
  {
    CVST3HostPlugin plugin;
    if (!takeLines(plugin.create(module)).empty())
      std::_Exit(3);
    if (plugin.component()->queryInterface(IUnitInfo::iid, &found) != kResultOk)
      std::_Exit(4);
    gForgottenInterface = static_cast<IUnitInfo*>(found);
  }
  if (gHostRunLoop.timers.empty() && gHostRunLoop.handlers.empty())
    std::_Exit(5); // the library never used the run loop: nothing to show
  if (!unload)
    std::exit(0);
  module.unload();
  // A timer or handler left behind would call into the unloaded library.
  if (!gHostRunLoop.timers.empty() || !gHostRunLoop.handlers.empty())
    std::_Exit(6);
  if (gHostRunLoop.references != 1)
    std::_Exit(7);
  std::exit(0);
}

using CTrembalornForgottenInterfaceDeathTest = bundletest::CTrembalornBundleTest;

// The library's tear-down runs with that instance still alive, at the unload
// or at the exit of a host that never unloads, and leaves nothing of its own
// on the host's run loop. In a child process each, so that a crash fails this
// test alone.
TEST_F(CTrembalornForgottenInterfaceDeathTest, TheTearDownRunsWithTheInstanceAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(forgetAnInterface(module_, true), testing::ExitedWithCode(0), "") << "unloading";
  EXPECT_EXIT(forgetAnInterface(module_, false), testing::ExitedWithCode(0), "") << "exiting with it loaded";
}

} // namespace
} // namespace kel
