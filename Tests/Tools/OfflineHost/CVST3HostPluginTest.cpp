#include "CVST3HostPlugin.h"

#include "CVST3HostModule.h"

#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;

// With exact channels a count the plug-in does not take fails the set-up
// instead of being replaced; without, the host goes on with the plug-in's.
TEST(CVST3HostPlugin, ExactChannelsFailWhereThePlugInOffersOthers) {
  CVST3HostModule module;
  ASSERT_EQ(takeMessage(module.load(KEL_PLUGIN_BUNDLE)), "");
  for (const i32 channels : {1, 6, 8, 9, 12}) {
    SCOPED_TRACE(channels);
    for (const bool exact : {true, false}) {
      CVST3HostPlugin plugin;
      ASSERT_EQ(takeMessage(plugin.create(module)), "");
      CVST3HostPlugin::SSetup setup;
      setup.channels = channels;
      setup.exactChannels = exact;
      const std::string message = takeMessage(plugin.setup(setup));
      if (channels <= 8 || !exact) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(plugin.getSetup().channels, std::min(channels, 8));
      } else {
        EXPECT_EQ(message, "The plug-in does not take " + std::to_string(channels) +
                               " channels in and out (it offers 8 in and 8 out).");
      }
    }
  }
}

// The host's queues hold 1024 points per parameter and block; more is an
// error, not points quietly left out. Process time is counted when asked.
TEST(CVST3HostPlugin, RenderRefusesMoreAutomationThanTheQueuesHold) {
  CVST3HostModule module;
  ASSERT_EQ(takeMessage(module.load(KEL_TEST_GAIN_BUNDLE)), "");
  for (const i32 points : {1024, 1025}) {
    SCOPED_TRACE(points);
    CVST3HostPlugin plugin;
    ASSERT_EQ(takeMessage(plugin.create(module)), "");
    CVST3HostPlugin::SSetup setup;
    setup.maxBlockSize = 2048;
    setup.timeProcessCalls = true;
    ASSERT_EQ(takeMessage(plugin.setup(setup)), "");
    std::vector<SHostAutomationPoint> automation;
    for (i32 i = 0; i < points; ++i)
      automation.push_back({0, 2048 + i, 0.5});
    const std::vector<std::vector<f64>> input(2, std::vector<f64>(4096, 0.25));
    std::vector<std::vector<f64>> output;
    const std::string message = takeMessage(plugin.render(input, output, {2048}, automation));
    if (points <= CHostParameterChanges::kMaxPoints)
      EXPECT_EQ(message, "");
    else
      EXPECT_EQ(message,
                "The block at sample 2048 carries more automation points than the host's queues hold (256 "
                "parameters, 1024 points each); use smaller blocks.");
    EXPECT_GT(plugin.getProcessSeconds(), 0.0);
  }
}

} // namespace
} // namespace kel
