// What the product's bundle tells its host besides the audio, seen through
// the VST3 interfaces alone and a recording component handler.

#include "CBundleTestSupport.h"
#include "CRecordingComponentHandler.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using bundletest::CRecordingComponentHandler;
using bundletest::takeLines;
using EKind = CRecordingComponentHandler::EKind;

constexpr ParamID kProgramId = 999;
constexpr i32 kProgramCount = 18;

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

// What a host still holds after letting go of everything else. A global, so
// that the leak checker sees it held, as it is.
FUnknown* gForgottenInterface = nullptr;

// Makes an instance, keeps one of its interfaces (its unit information) as a
// host that forgot to release it would, lets go of the rest, and ends the
// process either after unloading the library or with it still loaded.
void forgetAnInterface(CVST3HostModule& module, bool unload) {
  {
    CVST3HostPlugin plugin;
    if (!takeLines(plugin.create(module)).empty())
      std::_Exit(2);
    void* found = nullptr;
    if (plugin.component()->queryInterface(IUnitInfo::iid, &found) != kResultOk)
      std::_Exit(3);
    gForgottenInterface = static_cast<IUnitInfo*>(found);
  }
  if (unload)
    module.unload();
  std::exit(0);
}

using CTrembalornForgottenInterfaceDeathTest = bundletest::CTrembalornBundleTest;

// The library's tear-down runs with that instance still alive, at the unload
// or at the exit of a host that never unloads. In a child process each, so
// that a crash fails this test alone.
TEST_F(CTrembalornForgottenInterfaceDeathTest, TheTearDownRunsWithTheInstanceAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(forgetAnInterface(module_, true), testing::ExitedWithCode(0), "") << "unloading";
  EXPECT_EXIT(forgetAnInterface(module_, false), testing::ExitedWithCode(0), "") << "exiting with it loaded";
}

} // namespace
} // namespace kel
