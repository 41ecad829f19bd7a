// Automation through the built bundle, driven the way a host drives it: the
// output must not depend on how the host cuts the signal into blocks, with
// continuous parameters automated and with switches, enumerations and
// program changes on top.
//
// Each instance seeds its denormal noise from a counter of the library, and
// some saturation modes amplify even differences of that size; every render
// therefore runs in a freshly loaded library, so the two renders compared
// start from the same seeds and differ only in their blocks.

#include "BundleTestConstants.h"
#include "CDemoSignal.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Support/CAudioParamDeclTestSupport.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using bundletest::kProgramCount;
using bundletest::kProgramId;
using bundletest::kRate;
using decltest::takeLines;

struct SProgramChange {
  i64 position = 0;
  i32 program = 0;
};

struct SAutomation {
  std::vector<SHostAutomationPoint> points;
  std::vector<SProgramChange> programs;
};

std::u16string utf16TitleOf(const ParameterInfo& info) {
  return std::u16string(reinterpret_cast<const char16_t*>(info.title));
}

// Switches and enumerations: the global ones (bypass to the band solos) and,
// per channel group, the enables and the saturation modes.
bool isSwitch(const ParameterInfo& info) {
  const std::u16string title = utf16TitleOf(info);
  return info.id <= 7 || title.find(u"Enab") != std::u16string::npos ||
         title.find(u"Mode") != std::u16string::npos;
}

class CTrembalornBundleAutomationTest : public ::testing::Test {
protected:
  // The host parameters to automate: the continuous ones, and with switches
  // every other automatable one too.
  std::vector<u32> automatedIds(bool switches) {
    std::vector<u32> ids;
    CVST3HostModule module;
    EXPECT_EQ(takeLines(module.load(KEL_PLUGIN_BUNDLE)), "");
    CVST3HostPlugin plugin;
    EXPECT_EQ(takeLines(plugin.create(module)), "");
    IEditController* controller = plugin.controller();
    for (int32 i = 0; controller != nullptr && i < controller->getParameterCount(); ++i) {
      ParameterInfo info;
      EXPECT_EQ(controller->getParameterInfo(i, info), kResultOk);
      if ((info.flags & ParameterInfo::kCanAutomate) == 0)
        continue;
      if (switches || !isSwitch(info))
        ids.push_back(info.id);
    }
    return ids;
  }

  // Runs of points on random parameters: within a run the points follow each
  // other by 50 to 449 samples, so module crossfades overlap; host program
  // changes in between when asked for.
  SAutomation makeAutomation(const std::vector<u32>& ids, i32 runs, i64 length, i32 programChanges,
                             u32 seed) {
    SAutomation automation;
    std::mt19937 random(seed);
    std::uniform_real_distribution<f64> unit(0.0, 1.0);
    for (i32 r = 0; r < runs; ++r) {
      const u32 id = ids[random() % ids.size()];
      i64 position = static_cast<i64>(random() % static_cast<u64>(length));
      f64 value = unit(random);
      for (i32 k = 0; k < 8 && position < length; ++k) {
        automation.points.push_back({id, position, value});
        position += 50 + static_cast<i64>(random() % 400);
        value = std::clamp(value + 0.1 * (unit(random) - 0.5), 0.0, 1.0);
      }
    }
    for (i32 p = 0; p < programChanges; ++p)
      automation.programs.push_back({static_cast<i64>(random() % static_cast<u64>(length)),
                                     static_cast<i32>(random() % kProgramCount)});
    std::sort(automation.programs.begin(), automation.programs.end(),
              [](const SProgramChange& a, const SProgramChange& b) { return a.position < b.position; });
    return automation;
  }

  // The input through a fresh instance of a freshly loaded library, in blocks
  // whose sizes repeat blocks; each program change is made through the
  // controller between two blocks, the block before it cut at its position.
  void render(const std::vector<std::vector<f64>>& input, const std::vector<i32>& blocks,
              const SAutomation& automation, std::vector<std::vector<f64>>& output) {
    CVST3HostModule module;
    ASSERT_EQ(takeLines(module.load(KEL_PLUGIN_BUNDLE)), "");
    CVST3HostPlugin plugin;
    ASSERT_EQ(takeLines(plugin.create(module)), "");
    CVST3HostPlugin::SSetup setup;
    setup.sampleRate = kRate;
    setup.maxBlockSize = 2048;
    setup.is64 = true;
    ASSERT_EQ(takeLines(plugin.setup(setup)), "");
    ASSERT_TRUE(plugin.setParameter(kProgramId, 1.0 / (kProgramCount - 1)));

    std::vector<SHostAutomationPoint> points = automation.points;
    std::stable_sort(
        points.begin(), points.end(),
        [](const SHostAutomationPoint& a, const SHostAutomationPoint& b) { return a.position < b.position; });
    const i64 length = static_cast<i64>(input[0].size());
    output.assign(2, std::vector<f64>(input[0].size(), 0.0));
    i64 position = 0;
    size_t nextBlock = 0;
    size_t nextProgram = 0;
    size_t firstPoint = 0;
    while (position < length) {
      while (nextProgram < automation.programs.size() &&
             automation.programs[nextProgram].position <= position) {
        ASSERT_TRUE(plugin.setParameter(kProgramId, automation.programs[nextProgram].program /
                                                        static_cast<f64>(kProgramCount - 1)));
        ++nextProgram;
      }
      i64 n = std::min<i64>(blocks[nextBlock++ % blocks.size()], length - position);
      if (nextProgram < automation.programs.size())
        n = std::min(n, automation.programs[nextProgram].position - position);
      while (firstPoint < points.size() && points[firstPoint].position < position)
        ++firstPoint;
      size_t lastPoint = firstPoint;
      while (lastPoint < points.size() && points[lastPoint].position < position + n)
        ++lastPoint;
      const f64* in[2] = {input[0].data() + position, input[1].data() + position};
      f64* out[2] = {output[0].data() + position, output[1].data() + position};
      plugin.renderBlock(in, nullptr, out, static_cast<i32>(n), position, points.data() + firstPoint,
                         static_cast<i32>(lastPoint - firstPoint));
      position += n;
    }
  }
};

TEST_F(CTrembalornBundleAutomationTest, AutomatedOutputDoesNotDependOnTheHostBlockSize) {
  constexpr i64 kLength = static_cast<i64>(30 * kRate);
  std::vector<std::vector<f64>> input;
  makeDemoDrums(kRate, static_cast<f64>(kLength + 1) / kRate, input);
  for (std::vector<f64>& channel : input)
    channel.resize(static_cast<size_t>(kLength));
  std::vector<i32> randomBlocks;
  std::mt19937 random(7);
  for (i32 i = 0; i < 4000; ++i)
    randomBlocks.push_back(1 + static_cast<i32>(random() % 2048));

  struct Case {
    const char* name;
    bool switches;
    i32 programChanges;
  };
  for (const Case c :
       {Case{"continuous parameters", false, 0}, Case{"switches, enumerations and programs", true, 6}}) {
    SCOPED_TRACE(c.name);
    const std::vector<u32> ids = automatedIds(c.switches);
    ASSERT_GE(ids.size(), c.switches ? 72u : 44u);
    const SAutomation automation = makeAutomation(ids, 120, kLength, c.programChanges, 1);
    std::vector<std::vector<f64>> reference, output;
    render(input, {64}, automation, reference);
    render(input, randomBlocks, automation, output);
    f64 worst = 0.0;
    i64 worstAt = -1;
    for (size_t ch = 0; ch < 2; ++ch)
      for (size_t i = 0; i < reference[ch].size(); ++i) {
        const f64 d = std::fabs(output[ch][i] - reference[ch][i]);
        if (d > worst || std::isnan(d)) {
          worst = std::isnan(d) ? HUGE_VAL : d;
          worstAt = static_cast<i64>(i);
        }
      }
    // Same seeds, same changes at the same samples: the same output, bit for
    // bit, whatever the blocks.
    EXPECT_EQ(worst, 0.0) << "at sample " << worstAt;
  }
}

} // namespace
} // namespace kel
