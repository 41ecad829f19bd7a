// The channel group selector of the main window as a person uses it: the
// built bundle on a 4-channel bus in a host's window on the test command's X
// server, the group picked from the selector's drop-down with the pointer,
// a control turned with the wheel, and what it changed heard in the output.

#include "CAttachedEditor.h"
#include "CDefaultStateWith.h"
#include "CPrivateSettingsFolder.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kel {

namespace {
// Its own names: the bundle tests build in unity chunks.
namespace groupselector {

using EKind = bundletest::CRecordingComponentHandler::EKind;

using bundletest::defaultStateWith;
using bundletest::kTwoStereoGroups;

// Host parameters: per channel group g the 32 parameters start at 8 + 32 g;
// the output gain is the last of them.
constexpr u32 outGainOf(u32 group) {
  return 8 + 32 * group + 31;
}

// In the main window, in layout units at scale 1.0: the group selector's
// drop-down beside the clipper, the output gain knob and its readout. In the
// drop-down's list, the middle of item i is 6 + 13 i down.
constexpr i32 kGroupSelectorX = 662;
constexpr i32 kGroupSelectorY = 259;
constexpr i32 kOutGainKnobX = 690;
constexpr i32 kOutGainKnobY = 454;
constexpr i32 kOutGainReadoutX = 667, kOutGainReadoutY = 487, kOutGainReadoutW = 46, kOutGainReadoutH = 12;
constexpr i32 kSelectorShownX = 636, kSelectorShownY = 250, kSelectorShownW = 52, kSelectorShownH = 18;
constexpr i32 itemY(i32 item) {
  return 6 + 13 * item;
}

// n samples of a sine of its own frequency on each of 4 channels, from position on.
void renderFour(CVST3HostPlugin& plugin, i64& position, i32 n, std::vector<std::vector<f64>>& out) {
  std::vector<std::vector<f64>> in(4, std::vector<f64>(static_cast<size_t>(n)));
  out.assign(4, std::vector<f64>(static_cast<size_t>(n)));
  for (size_t c = 0; c < 4; ++c)
    for (i32 i = 0; i < n; ++i)
      in[c][static_cast<size_t>(i)] =
          0.25 * std::sin(2.0 * 3.14159265358979 * (300.0 + 200.0 * static_cast<f64>(c)) *
                          static_cast<f64>(position + i) / 48000.0);
  for (i32 at = 0; at < n; at += 480) {
    const f64* i4[4];
    f64* o4[4];
    for (size_t c = 0; c < 4; ++c) {
      i4[c] = in[c].data() + at;
      o4[c] = out[c].data() + at;
    }
    ASSERT_TRUE(plugin.renderBlock(i4, nullptr, o4, std::min(480, n - at), position + at, nullptr, 0));
  }
  position += n;
}

f64 largestDifference(const std::vector<f64>& a, const std::vector<f64>& b) {
  f64 worst = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// Drawing runs on the render jobs' worker threads. The settings, the scale
// among them, live in a folder of the test's own.
class CTrembalornBundleGroupSelectorThreads : public CBundleEditorTest,
                                              public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CBundleEditorTest::SetUp();
  }
  // The editor goes before the plug-in it shows.
  void TearDown() override {
    editor.reset();
    CBundleEditorTest::TearDown();
  }

  std::unique_ptr<CAttachedEditor> editor;

  // The main window as the screen shows it, the pointer away from it.
  SShownWindow mainShown() {
    editor->xdotool("mousemove 2500 1550", 300);
    SShownWindow shown;
    EXPECT_TRUE(editor->window.capture(shown.pixels, shown.width, shown.height));
    return shown;
  }
};

// On a 4-channel bus in two stereo groups the selector lists the two groups;
// the group picked in it is the one the editor edits: the output gain knob,
// turned after the second group is picked, changes the second group's host
// parameter and sound alone, and its readout shows each group's own value as
// the selector goes back and forth.
TEST_P(CTrembalornBundleGroupSelectorThreads, TheGroupSelectorEditsTheChosenGroupOfAFourChannelBus) {
  CVST3HostPlugin::SSetup setup = bundletest::setupOf(48000.0, 4096, true);
  setup.channels = 4;
  setup.exactChannels = true;
  if (!openPlugin(setup, kWithXdotool))
    return;
  ASSERT_EQ(bundletest::takeLines(plugin_->setState(defaultStateWith(kTwoStereoGroups))), "");
  // The same instance untouched by the editor, to hear what did not change.
  CVST3HostPlugin reference;
  make(reference, setup);
  ASSERT_EQ(bundletest::takeLines(reference.setState(defaultStateWith(kTwoStereoGroups))), "");
  editor = std::make_unique<CAttachedEditor>(*plugin_);
  editor->attach();
  ASSERT_FALSE(HasFatalFailure());

  const f64 scale = std::atof(GetParam());
  const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
  const u64 host = editor->window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(*editor));
  const auto readout = [&] {
    return mainShown().area(units(kOutGainReadoutX), units(kOutGainReadoutY), units(kOutGainReadoutW),
                            units(kOutGainReadoutH));
  };
  const auto selectorShown = [&] {
    return mainShown().area(units(kSelectorShownX), units(kSelectorShownY), units(kSelectorShownW),
                            units(kSelectorShownH));
  };
  // The drop-down's list, open; 0 when it did not come.
  const auto openList = [&] {
    editor->xdotool(at(host, units(kGroupSelectorX), units(kGroupSelectorY)) + " click 1", 800);
    u64 list = 0;
    editor->waitUntil([&] {
      const std::vector<u64> found = newWindows(displayOf(*editor), before);
      list = found.size() == 1 ? found.front() : 0;
      return list != 0;
    });
    return list;
  };
  const auto choose = [&](i32 item) {
    const u64 list = openList();
    ASSERT_NE(list, 0u) << "the group list did not open";
    SShownWindow shown;
    ASSERT_TRUE(capture(displayOf(*editor), list, shown));
    ASSERT_EQ(editor->xdotool(at(list, shown.width / 2, units(itemY(item))) + " click 1", 400), 0);
    ASSERT_TRUE(editor->waitUntil([&] { return newWindows(displayOf(*editor), before).empty(); }))
        << "the group list did not close";
  };

  const std::string suffix = std::string("-") + GetParam();
  const SShownWindow first = mainShown();
  saveShot(first, ("group-selector-main" + suffix).c_str());
  const std::vector<u32> groupOneReadout = readout();
  const std::vector<u32> groupOneSelector = selectorShown();
  EXPECT_GT(first.colours(units(kSelectorShownX), units(kSelectorShownY), units(kSelectorShownW),
                          units(kSelectorShownH)),
            2u)
      << "the selector is not drawn";

  // Two items, one per group in use.
  {
    const u64 list = openList();
    ASSERT_NE(list, 0u) << "the group list did not open";
    SShownWindow shown;
    ASSERT_TRUE(capture(displayOf(*editor), list, shown));
    saveShot(shown, ("group-selector-list" + suffix).c_str());
    EXPECT_NEAR(shown.height, units(2 * 13 + 12), units(4)) << "not two items";
    ASSERT_EQ(editor->xdotool(at(host, units(kGroupSelectorX), units(kGroupSelectorY)) + " click 1", 400), 0);
    ASSERT_TRUE(editor->waitUntil([&] { return newWindows(displayOf(*editor), before).empty(); }))
        << "the group list did not close";
  }

  ASSERT_NO_FATAL_FAILURE(choose(1));
  EXPECT_TRUE(editor->waitUntil([&] { return selectorShown() != groupOneSelector; }))
      << "the selector does not show the second group";
  editor->handler.clear();
  for (int step = 0; step < 4; ++step)
    ASSERT_EQ(editor->xdotool(at(host, units(kOutGainKnobX), units(kOutGainKnobY)) + " click 4", 200), 0);
  EXPECT_TRUE(editor->waitUntil(
      [&] { return plugin_->getParameter(outGainOf(1)) != reference.getParameter(outGainOf(1)); }))
      << "the second group's output gain did not change";
  EXPECT_GT(editor->handler.count(EKind::kPerformEdit, outGainOf(1)), 0);
  EXPECT_EQ(editor->handler.count(EKind::kPerformEdit, outGainOf(0)), 0) << "the first group was edited";
  EXPECT_EQ(plugin_->getParameter(outGainOf(0)), reference.getParameter(outGainOf(0)));
  saveShot(mainShown(), ("group-selector-main-second" + suffix).c_str());

  // The readout follows the group shown.
  std::vector<u32> groupTwoReadout;
  EXPECT_TRUE(editor->waitUntil([&] {
    groupTwoReadout = readout();
    return groupTwoReadout != groupOneReadout;
  })) << "the readout does not show the second group's gain";
  ASSERT_NO_FATAL_FAILURE(choose(0));
  EXPECT_TRUE(editor->waitUntil([&] { return readout() == groupOneReadout; }))
      << "the readout does not show the first group's gain again";
  EXPECT_TRUE(editor->waitUntil([&] { return selectorShown() == groupOneSelector; }))
      << "the selector does not show the first group again";

  // Heard: the first group's channels sound as the untouched instance's,
  // the second group's do not.
  i64 position = 0;
  i64 referencePosition = 0;
  std::vector<std::vector<f64>> edited;
  std::vector<std::vector<f64>> untouched;
  ASSERT_NO_FATAL_FAILURE(renderFour(*plugin_, position, 48000, edited));
  ASSERT_NO_FATAL_FAILURE(renderFour(reference, referencePosition, 48000, untouched));
  for (size_t c = 0; c < 2; ++c)
    EXPECT_LE(largestDifference(edited[c], untouched[c]), 1e-9) << "channel " << c + 1;
  for (size_t c = 2; c < 4; ++c)
    EXPECT_GT(largestDifference(edited[c], untouched[c]), 0.01) << "channel " << c + 1;
  editor->detach();
  editor.reset();
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundleGroupSelectorThreads, ::testing::Values("1.0", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "One" : "Two");
                         });

} // namespace groupselector
} // namespace
} // namespace kel
