// The routing window as a person uses it: opened from the main window's
// button through the built bundle in a host's window on the test command's
// X server, its drop-downs, switches and names used with the pointer and the
// keyboard, and what they changed heard in the output the instance renders
// through the VST3 interfaces; one undo takes each change back; the window
// reopens where the user left it and has a row for every channel the bus has.

#include "CAttachedEditor.h"
#include "SListedControl.h"
#include "CPrivateSettingsFolder.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {
// Its own names: the bundle tests build in unity chunks.
namespace routingwindow {

using namespace Steinberg;

// The routing button of the main window, in layout units at scale 1.0.
constexpr i32 kRoutingButtonX = 318;
constexpr i32 kRoutingButtonY = 259;
// The editor's windows other than the main window are made under the
// interface root, each named "popup-" and a number.
constexpr const char* kWindowsPrefix = "ui.popup-";
// A row of the window's lists, in layout units.
constexpr i32 kRowHeight = 20;
// The items of the drop-downs' lists: "---" and the eight channels; the
// eight groups; the channels; "---" and the four mid/side pairs.
constexpr i32 kChannelsOrNone = 9, kGroups = 8, kChannels = 8, kPairs = 5;
// Host parameters: the band count ("1;2;3") and group 1's gate switch.
constexpr u32 kBands = 2;
constexpr u32 kGateEnable = 8;

std::string storedLocally(const char* item) {
  CString text;
  CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
  CAppData::readString(text, store, CString(item), CString());
  return text.toStdString();
}

using SControl = SListedControl;

// The controls of the open routing window. A window closed lingers as an
// object for a while: the newest is the open one.
std::vector<SControl> controlsOf(IEditorTestAccess* access) {
  std::vector<SControl> out;
  i32 newest = -1;
  for (const SControl& c : listedControls(access, "ui")) {
    if (c.path.rfind(kWindowsPrefix, 0) != 0)
      continue;
    const i32 number = std::atoi(c.path.c_str() + std::strlen(kWindowsPrefix));
    if (number < newest)
      continue;
    if (number > newest)
      out.clear();
    newest = number;
    out.push_back(c);
  }
  return out;
}

// The controls of the open windows for parameter param (its short name) whose
// path holds part.
std::vector<SControl> controlsFor(IEditorTestAccess* access, const std::string& param, const std::string& part) {
  std::vector<SControl> out;
  for (const SControl& c : controlsOf(access))
    if (c.param == "plugin.modMain.io-params." + param && c.path.find(part) != std::string::npos)
      out.push_back(c);
  return out;
}

// The normalised values of every element of the parameter a bridge is bound to.
std::vector<f64> bridgeValues(IEditorTestAccess* access, const char* bridge) {
  std::vector<f64> values(64, 0.0);
  int32 count = static_cast<int32>(values.size());
  EXPECT_EQ(access->readBridgeValues(bridge, 0, values.data(), &count), kResultOk) << bridge;
  values.resize(static_cast<size_t>(std::max(count, 0)));
  return values;
}

// n samples of a sine of its own frequency on each of channels channels,
// from position on, and what the instance made of them.
struct SRendered {
  std::vector<std::vector<f64>> in, out;
};

SRendered render(CVST3HostPlugin& plugin, i64& position, i32 channels, i32 n,
                 const std::function<f64(size_t channel, i64 at)>& signal) {
  SRendered r;
  r.in.assign(static_cast<size_t>(channels), std::vector<f64>(static_cast<size_t>(n)));
  r.out.assign(static_cast<size_t>(channels), std::vector<f64>(static_cast<size_t>(n)));
  for (size_t c = 0; c < r.in.size(); ++c)
    for (i32 i = 0; i < n; ++i)
      r.in[c][static_cast<size_t>(i)] = signal(c, position + i);
  for (i32 done = 0; done < n; done += 480) {
    std::vector<const f64*> ins;
    std::vector<f64*> outs;
    for (size_t c = 0; c < r.in.size(); ++c) {
      ins.push_back(r.in[c].data() + done);
      outs.push_back(r.out[c].data() + done);
    }
    EXPECT_TRUE(plugin.renderBlock(ins.data(), nullptr, outs.data(), std::min(480, n - done), position + done,
                                   nullptr, 0));
  }
  position += n;
  return r;
}

f64 sineOf(size_t channel, i64 at) {
  return 0.25 * std::sin(2.0 * 3.14159265358979 * (300.0 + 170.0 * static_cast<f64>(channel)) *
                         static_cast<f64>(at) / 48000.0);
}

// The largest difference between output out and input in delayed by latency,
// over the last quarter of the rendering (the router's change has settled).
f64 distance(const std::vector<f64>& out, const std::vector<f64>& in, u32 latency) {
  f64 worst = 0.0;
  for (size_t i = out.size() * 3 / 4; i < out.size(); ++i)
    worst = std::max(worst, std::fabs(out[i] - (i >= latency ? in[i - latency] : 0.0)));
  return worst;
}

// A bus of channels channels, as exactly that many the host gives.
CVST3HostPlugin::SSetup busOf(i32 channels) {
  CVST3HostPlugin::SSetup setup = bundletest::setupOf(48000.0, 4096, true);
  setup.channels = channels;
  setup.exactChannels = true;
  return setup;
}

// Drawing runs on the render jobs' worker threads. The settings live in a
// folder of the test's own.
class CTrembalornBundleRoutingWindowThreads : public CBundleEditorTest {
protected:
  // The routing window opened from the main window's button; 0 when it did
  // not come.
  u64 openRouting(f64 scale = 1.0) {
    CAttachedEditor& editor = *editor_;
    const std::vector<u64> before = mappedTopLevels(displayOf(editor));
    const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
    editor.xdotool(at(editor.window.parentId(), units(kRoutingButtonX), units(kRoutingButtonY)) + " click 1", 600);
    const u64 id = editor.awaitNewWindow(before);
    if (id != 0)
      pointerAway();
    return id;
  }
  // The shared editor on a 6-channel bus of one band, whose output the test
  // hears, and the latency the output lags its input by; false when it did
  // not open (skipped, or failed) or did not take the band count (failed).
  bool openToHear(u32& latency) {
    if (!openSharedEditor(busOf(6), kWithXdotool))
      return false;
    const bool oneBand = plugin_->setParameter(kBands, 0.0);
    EXPECT_TRUE(oneBand) << "the band count was not taken";
    latency = plugin_->getLatency();
    return oneBand;
  }
  // The routing window a test of its controls works in: what was on the
  // screen before it, its id, and the editor's test access.
  struct SRoutingWindow {
    std::vector<u64> before;
    u64 id = 0;
    IEditorTestAccess* access = nullptr;
  };
  // Opens the routing window into w; a failure when it or the access does
  // not come.
  void openRoutingWindow(SRoutingWindow& w) {
    w.before = mappedTopLevels(displayOf(*editor_));
    w.id = openRouting();
    ASSERT_NE(w.id, 0u) << "the routing window did not open";
    w.access = editor_->testAccess();
    ASSERT_NE(w.access, nullptr);
  }
  // The routing presets' manager, opened with the "Presets" button of the
  // routing window: what was on the screen with the routing window alone, the
  // button (xdotool's arguments that point at it), the manager's id.
  struct SPresetsManager {
    std::vector<u64> withRouting;
    std::string button;
    u64 id = 0;
  };
  // Opens the manager from the routing window routing into m; a failure
  // when it does not come.
  void openPresetsManager(u64 routing, SPresetsManager& m) {
    CAttachedEditor& editor = *editor_;
    SShownWindow shown;
    ASSERT_TRUE(capture(displayOf(editor), routing, shown));
    m.withRouting = mappedTopLevels(displayOf(editor));
    m.button = at(routing, shown.width - (8 + 52 + 6 + 26), 8 + 12);
    ASSERT_EQ(editor.xdotool(m.button + " click 1", 600), 0);
    m.id = editor.awaitNewWindow(m.withRouting);
    ASSERT_NE(m.id, 0u) << "the manager did not open";
  }
  // The button clicked again; a failure when the manager stays.
  void closePresetsManager(const SPresetsManager& m) {
    ASSERT_EQ(editor_->xdotool(m.button + " click 1", 400), 0);
    EXPECT_TRUE(editor_->awaitNoNewWindow(m.withRouting)) << "the button did not close the manager";
  }
  // The routing button clicked again; whether the window went.
  bool closeRouting(const std::vector<u64>& before, f64 scale = 1.0) {
    CAttachedEditor& editor = *editor_;
    const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
    editor.xdotool(at(editor.window.parentId(), units(kRoutingButtonX), units(kRoutingButtonY)) + " click 1", 400);
    return editor.awaitNoNewWindow(before);
  }
  void pointerAway() { editor_->xdotool("mousemove 2500 1550", 200); }

  // Chooses item (of count) of the drop-down of row in the control c of the
  // routing window (id) shows, as a person does: the drop-down opened, the
  // item clicked. The list's items are of one height and fill it.
  void choose(u64 id, const SControl& c, i32 row, i32 item, i32 count, f64 scale = 1.0) {
    CAttachedEditor& editor = *editor_;
    const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
    const std::vector<u64> before = mappedTopLevels(displayOf(editor));
    ASSERT_EQ(editor.xdotool(at(id, c.x + c.width / 2, c.y + units(kRowHeight * row + 9)) + " click 1", 600), 0);
    const u64 list = editor.awaitNewWindow(before);
    ASSERT_NE(list, 0u) << "the drop-down did not open";
    SShownWindow shown;
    ASSERT_TRUE(capture(displayOf(editor), list, shown));
    ASSERT_EQ(editor.xdotool(at(list, shown.width / 2, (2 * item + 1) * shown.height / (2 * count)) + " click 1", 400), 0);
    ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the drop-down did not close";
  }
  // Types text into the name box of control c (a readout) and ends it with Return.
  void typeName(u64 id, const SControl& c, const std::string& text) {
    CAttachedEditor& editor = *editor_;
    ASSERT_EQ(editor.xdotool(at(id, c.x + c.width / 2, c.y + c.height / 2)), 0);
    ASSERT_EQ(editor.xdotool("click --repeat 2 --delay 80 1", 300), 0);
    ASSERT_EQ(editor.xdotool("type --delay 20 -- '" + text + "'", 100), 0);

    ASSERT_EQ(editor.xdotool("key Return", 400), 0);

  }
};

//==== opening, closing, the look at scales 1 and 2

class CTrembalornBundleRoutingWindowScaleThreads : public CTrembalornBundleRoutingWindowThreads,
                                                    public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CTrembalornBundleRoutingWindowThreads::SetUp();
  }
};

// The main window's routing button opens the window below itself, drawn
// whole in proportion to the editor's scale: a row for each input, channel,
// output and group; its close button and a second click on the routing button
// take it away, and one left open goes with the editor.
TEST_P(CTrembalornBundleRoutingWindowScaleThreads, TheRoutingWindowOpensFromTheMainWindowAtTheEditorsScale) {
  if (!openEditor(busOf(6), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const f64 scale = std::atof(GetParam());
  const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));

  u64 id = openRouting(scale);
  ASSERT_NE(id, 0u) << "the routing window did not open";
  editor.frame.runFor(300);
  SShownWindow shown;
  ASSERT_TRUE(capture(displayOf(editor), id, shown));
  saveShot(shown, (std::string("routing-window-") + GetParam()).c_str());
  EXPECT_EQ(shown.width, units(640));
  // Below the button.
  i32 x = 0;
  i32 y = 0;
  screenOrigin(displayOf(editor), id, x, y);
  EXPECT_NEAR(y, units(kRoutingButtonY + 9), 2);
  // Every row of every list draws.
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  for (const SControl& c : controlsOf(access)) {
    SCOPED_TRACE(c.path);
    EXPECT_GT(shown.colours(c.x, c.y, c.width, std::min(c.height, units(kRowHeight))), 2u) << "not drawn";
  }

  // The close button at the head's right.
  ASSERT_EQ(editor.xdotool(at(id, shown.width - units(8 + 26), units(8 + 12)) + " click 1", 400), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the close button did not close the window";
  id = openRouting(scale);
  ASSERT_NE(id, 0u) << "the routing window did not open again";
  EXPECT_TRUE(closeRouting(before, scale)) << "the routing button did not close the window";

  ASSERT_NE(openRouting(scale), 0u);
  editor.detach();
  editor.frame.runFor(300);
  EXPECT_EQ(editor.frame.getTimerCount(), 0u);
  EXPECT_EQ(editor.frame.getEventHandlerCount(), 0u);
  EXPECT_EQ(mappedTopLevels(displayOf(editor)).size(), before.size());
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundleRoutingWindowScaleThreads, ::testing::Values("1.0", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "One" : "Two");
                         });

//==== rows

// The window has a row for each input and output of the bus the host gave
// (2, 4, 6 or 8 channels), and one for each of the instance's eight channels
// and groups whatever the bus.
class CTrembalornBundleRoutingWindowRowsThreads : public CTrembalornBundleRoutingWindowThreads,
                                                   public ::testing::WithParamInterface<i32> {};

TEST_P(CTrembalornBundleRoutingWindowRowsThreads, TheWindowHasARowForEveryChannelOfTheBus) {
  const i32 channels = GetParam();
  if (!openEditor(busOf(channels), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  SRoutingWindow win;
  ASSERT_NO_FATAL_FAILURE(openRoutingWindow(win));
  std::vector<SControl> names;
  EXPECT_TRUE(editor.waitUntil([&] {
    names = controlsFor(win.access, "in-channel-names", "");
    return names.size() == static_cast<size_t>(channels);
  })) << names.size() << " input rows";
  const auto rowsOf = [&](const char* param) {
    const std::vector<SControl> found = controlsFor(win.access, param, "");
    return found.size() == 1 ? found.front().height / kRowHeight : -1;
  };
  EXPECT_EQ(rowsOf("in-routing"), channels);
  EXPECT_EQ(rowsOf("out-routing"), channels);
  EXPECT_EQ(rowsOf("grouping"), 8);
  EXPECT_EQ(rowsOf("sidechain"), 8);
  EXPECT_EQ(rowsOf("ms-pairs"), 8);
  EXPECT_EQ(controlsFor(win.access, "sidechain-mute", "").size(), 8u);
  EXPECT_EQ(controlsFor(win.access, "group-names", "").size(), 8u);
  SShownWindow shown;
  ASSERT_TRUE(capture(displayOf(editor), win.id, shown));
  saveShot(shown, ("routing-window-" + std::to_string(channels) + "-channels").c_str());
  // The last input row draws.
  if (!names.empty()) {
    const SControl& last = names.back();
    EXPECT_GT(shown.colours(last.x, last.y, last.width, last.height), 2u);
  }
  EXPECT_TRUE(closeRouting(win.before));
}

INSTANTIATE_TEST_SUITE_P(Buses, CTrembalornBundleRoutingWindowRowsThreads, ::testing::Values(2, 4, 6, 8),
                         [](const ::testing::TestParamInfo<i32>& param) {
                           return std::to_string(param.param) + "Channels";
                         });

//==== what the controls do, heard

// On a 6-channel bus, output 1 set to take channel 3 in the window plays
// input 3; one undo sets it back to input 1.
TEST_F(CTrembalornBundleRoutingWindowThreads, AnOutputRoutedToAnotherChannelPlaysThatInput) {
  u32 latency = 0;
  if (!openToHear(latency))
    return;
  CAttachedEditor& editor = *editor_;
  i64 position = 0;
  SRendered r = render(*plugin_, position, 6, 9600, sineOf);
  ASSERT_LE(distance(r.out[0], r.in[0], latency), 1e-6) << "output 1 does not play input 1 at first";

  SRoutingWindow win;
  ASSERT_NO_FATAL_FAILURE(openRoutingWindow(win));
  const std::vector<SControl> outputs = controlsFor(win.access, "out-routing", "");
  ASSERT_EQ(outputs.size(), 1u);
  // "---", then the channels from 1.
  ASSERT_NO_FATAL_FAILURE(choose(win.id, outputs.front(), 0, 3, kChannelsOrNone));
  EXPECT_TRUE(editor.waitUntil([&] { return bridgeValues(win.access, "ui.out-routing-bridge").front() > 0.15; }));
  EXPECT_TRUE(editor.waitUntil([&] {
    r = render(*plugin_, position, 6, 9600, sineOf);
    return distance(r.out[0], r.in[2], latency) <= 1e-6;
  })) << "output 1 does not play input 3";
  EXPECT_LE(distance(r.out[1], r.in[1], latency), 1e-6) << "output 2 changed";

  char title[256] = {};
  EXPECT_EQ(editor.undoWhenRecorded(win.access, title, sizeof title), kResultOk);
  EXPECT_TRUE(editor.waitUntil([&] {
    r = render(*plugin_, position, 6, 9600, sineOf);
    return distance(r.out[0], r.in[0], latency) <= 1e-6;
  })) << "the undo did not give output 1 back its input";
  EXPECT_TRUE(closeRouting(win.before));
}

// On a 6-channel bus with the gate on in the first group, quiet channels 1
// and 2 keep the group's gate shut once the window has put channel 3, a loud
// one, into group 2 (a group's gate opens on the loudest key of its channels);
// channel 3 chosen in the window as channel 1's side-chain source opens it,
// and one undo shuts it again.
TEST_F(CTrembalornBundleRoutingWindowThreads, ASideChainSourceChosenInTheWindowKeysTheGate) {
  if (!openSharedEditor(busOf(6), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  ASSERT_TRUE(plugin_->setParameter(kBands, 0.0));
  ASSERT_TRUE(plugin_->setParameter(kGateEnable, 1.0));
  const f64 quiet = std::pow(10.0, -48.0 / 20.0);
  const f64 loud = std::pow(10.0, -6.0 / 20.0);
  const auto levels = [&](size_t channel, i64) { return channel == 2 ? loud : quiet; };
  i64 position = 0;
  SRendered r;
  const auto shut = [&] {
    r = render(*plugin_, position, 6, 9600, levels);
    return std::fabs(r.out[0].back()) < quiet * 0.5;
  };
  const auto open = [&] {
    r = render(*plugin_, position, 6, 9600, levels);
    return std::fabs(r.out[0].back() - quiet) <= quiet * 1e-3;
  };

  SRoutingWindow win;
  ASSERT_NO_FATAL_FAILURE(openRoutingWindow(win));
  const std::vector<SControl> groups = controlsFor(win.access, "grouping", "");
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(choose(win.id, groups.front(), 2, 1, kGroups));
  EXPECT_TRUE(editor.waitUntil(shut)) << "the gate of channel 1 did not shut: " << r.out[0].back();

  const std::vector<SControl> sources = controlsFor(win.access, "sidechain", "");
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(choose(win.id, sources.front(), 0, 2, kChannels));
  EXPECT_TRUE(editor.waitUntil(open)) << "the gate of channel 1 did not open: " << r.out[0].back();

  char title[256] = {};
  EXPECT_EQ(editor.undoWhenRecorded(win.access, title, sizeof title), kResultOk);
  EXPECT_TRUE(editor.waitUntil(shut)) << "the undo did not shut the gate again: " << r.out[0].back();
  EXPECT_TRUE(closeRouting(win.before));
}

// Each kind of control of the window changes its element of its parameter,
// and one undo takes the change back: the drop-downs of an input's channel,
// a channel's group and its mid/side pair, a channel's mute switch, and the
// names of an input and a group typed in.
TEST_F(CTrembalornBundleRoutingWindowThreads, EachControlChangesItsParameterAndOneUndoTakesItBack) {
  if (!openSharedEditor(busOf(6), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  SRoutingWindow win;
  ASSERT_NO_FATAL_FAILURE(openRoutingWindow(win));

  struct SChange {
    const char* name;
    const char* param;  // its short name
    const char* bridge; // its bridge
    i32 row;            // the row used
    i32 item;           // the item chosen in a drop-down; -1: clicked
    i32 count;          // the drop-down's items
    f64 expected;       // the element's value after, normalised
  } const kChanges[] = {
      {"input's channel", "in-routing", "ui.in-routing-bridge", 1, 4, kChannelsOrNone, 4.0 / 16.0},
      {"channel's group", "grouping", "ui.grouping-bridge", 4, 6, kGroups, 6.0 / 7.0},
      {"channel's side-chain source", "sidechain", "ui.sidechain-bridge", 5, 1, kChannels, 1.0 / 15.0},
      {"channel's mid/side pair", "ms-pairs", "ui.ms-pairs-bridge", 0, 2, kPairs, 2.0 / 4.0},
      {"channel's mute", "sidechain-mute", "ui.sidechain-mute-bridge", 3, -1, 0, 1.0},
  };
  for (const SChange& change : kChanges) {
    SCOPED_TRACE(change.name);
    const std::vector<f64> was = bridgeValues(win.access, change.bridge);
    ASSERT_GT(was.size(), static_cast<size_t>(change.row));
    const std::vector<SControl> found = controlsFor(win.access, change.param, "");
    ASSERT_FALSE(found.empty());
    if (change.item >= 0) {
      ASSERT_NO_FATAL_FAILURE(choose(win.id, found.front(), change.row, change.item, change.count));
    } else {
      const SControl& c = found[static_cast<size_t>(change.row)];
      ASSERT_EQ(c.element, change.row);
      ASSERT_EQ(editor.xdotool(at(win.id, c.x + c.width / 2, c.y + c.height / 2) + " click 1", 400), 0);
      pointerAway();
    }
    std::vector<f64> now;
    EXPECT_TRUE(editor.waitUntil([&] {
      now = bridgeValues(win.access, change.bridge);
      return now.size() > static_cast<size_t>(change.row) &&
             std::fabs(now[static_cast<size_t>(change.row)] - change.expected) < 1e-9;
    })) << "not changed as chosen";
    for (size_t e = 0; e < now.size() && e < was.size(); ++e) {
      if (e != static_cast<size_t>(change.row)) {
        EXPECT_EQ(now[e], was[e]) << "element " << e << " changed too";
      }
    }
    char title[256] = {};
    EXPECT_EQ(editor.undoWhenRecorded(win.access, title, sizeof title), kResultOk);
    EXPECT_TRUE(editor.waitUntil([&] { return bridgeValues(win.access, change.bridge) == was; }))
        << "one undo did not take it back";
  }

  // The names, typed into their boxes: the box shows the name and the state
  // the host saves changes; one undo gives back the state and the box as
  // they were.
  struct SName {
    const char* name;
    const char* param;
    i32 row;
    const char* typed;
  } const kNames[] = {
      {"input's name", "in-channel-names", 2, "Snare"},
      {"group's name", "group-names", 1, "Drums"},
  };
  const auto saved = [&] {
    std::vector<u8> state;
    EXPECT_EQ(bundletest::takeLines(plugin_->getState(state)), "");
    return state;
  };
  for (const SName& n : kNames) {
    SCOPED_TRACE(n.name);
    const std::vector<SControl> found = controlsFor(win.access, n.param, "");
    ASSERT_GT(found.size(), static_cast<size_t>(n.row));
    const SControl& box = found[static_cast<size_t>(n.row)];
    ASSERT_EQ(box.element, n.row);
    const auto shownBox = [&] {
      SShownWindow shown;
      EXPECT_TRUE(capture(displayOf(editor), win.id, shown));
      return shown.area(box.x, box.y, box.width, box.height);
    };
    const std::vector<u8> stateBefore = saved();
    const std::vector<u32> boxBefore = shownBox();
    ASSERT_NO_FATAL_FAILURE(typeName(win.id, box, n.typed));
    pointerAway();
    EXPECT_TRUE(editor.waitUntil([&] { return saved() != stateBefore; })) << "the state did not change";
    EXPECT_NE(shownBox(), boxBefore) << "the box does not show the name";
    char title[256] = {};
    EXPECT_EQ(editor.undoWhenRecorded(win.access, title, sizeof title), kResultOk);
    EXPECT_TRUE(editor.waitUntil([&] { return saved() == stateBefore; })) << "one undo did not take the name back";
    EXPECT_TRUE(editor.waitUntil([&] { return shownBox() == boxBefore; })) << "the box did not show the name back";
  }
  EXPECT_TRUE(closeRouting(win.before));
}

//==== the routing presets

// The routing window's "Presets" button opens the manager of the routing
// presets below itself, drawn whole, and closes it again.
TEST_F(CTrembalornBundleRoutingWindowThreads, TheRoutingPresetsManagerOpensFromTheRoutingWindow) {
  if (!openSharedEditor(busOf(2), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  const u64 id = openRouting();
  ASSERT_NE(id, 0u) << "the routing window did not open";
  SPresetsManager manager;
  ASSERT_NO_FATAL_FAILURE(openPresetsManager(id, manager));
  pointerAway();
  editor.frame.runFor(300);
  SShownWindow shown;
  ASSERT_TRUE(capture(displayOf(editor), manager.id, shown));
  saveShot(shown, "routing-presets-manager");
  EXPECT_EQ(shown.width, 560);
  EXPECT_EQ(shown.height, 352);
  // Its title, its two lists and their rows of buttons draw.
  EXPECT_GT(shown.colours(8, 8, 200, 24), 2u) << "no title";
  EXPECT_GT(shown.colours(8, 60, 540, 200), 4u) << "no lists";
  ASSERT_NO_FATAL_FAILURE(closePresetsManager(manager));
  EXPECT_TRUE(closeRouting(before));
}

// The routing window's "Load preset" drop-down lists the built-in routing
// presets; "Dual Mono" chosen there puts the right channel into a group of
// its own, and one undo takes the whole preset back.
TEST_F(CTrembalornBundleRoutingWindowThreads, ARoutingPresetChosenInTheWindowIsActivated) {
  if (!openSharedEditor(busOf(2), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  SRoutingWindow win;
  ASSERT_NO_FATAL_FAILURE(openRoutingWindow(win));
  const std::vector<f64> grouping = bridgeValues(win.access, "ui.grouping-bridge");
  ASSERT_GE(grouping.size(), 2u);
  ASSERT_EQ(grouping[0], grouping[1]) << "the two channels are not in one group at first";
  SShownWindow routing;
  ASSERT_TRUE(capture(displayOf(editor), win.id, routing));
  const std::vector<u64> withRouting = mappedTopLevels(displayOf(editor));
  ASSERT_EQ(editor.xdotool(at(win.id, routing.width - (8 + 52 + 6 + 52 + 6 + 48), 8 + 12) + " click 1", 600), 0);
  const u64 list = editor.awaitNewWindow(withRouting);
  ASSERT_NE(list, 0u) << "the preset list did not open";
  SShownWindow shown;
  ASSERT_TRUE(capture(displayOf(editor), list, shown));
  saveShot(shown, "routing-presets-list");
  // "Stereo", "Mid/Side", "Dual Mono", "Stereo with Side-chain", "Mono".
  constexpr i32 kBuiltIn = 5;
  EXPECT_EQ(shown.height % kBuiltIn, 0) << "not the five built-in presets: " << shown.height;
  ASSERT_EQ(editor.xdotool(at(list, shown.width / 2, 5 * shown.height / (2 * kBuiltIn)) + " click 1", 400), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(withRouting)) << "the preset list did not close";
  std::vector<f64> now;
  EXPECT_TRUE(editor.waitUntil([&] {
    now = bridgeValues(win.access, "ui.grouping-bridge");
    return now.size() >= 2 && now[0] != now[1];
  })) << "the channels did not part";
  char title[256] = {};
  EXPECT_EQ(editor.undoWhenRecorded(win.access, title, sizeof title), kResultOk);
  EXPECT_TRUE(editor.waitUntil([&] { return bridgeValues(win.access, "ui.grouping-bridge") == grouping; }))
      << "one undo did not take the preset back";
  EXPECT_TRUE(closeRouting(win.before));
}

// The routing presets' manager has the layout of the product's preset
// manager (layout units at scale 1.0): the bank and preset buttons' row, the
// first preset's row.
constexpr i32 kRoutingManagerNewBankX = 56, kRoutingManagerAddPresetX = 339, kRoutingManagerButtonsY = 300;
constexpr i32 kRoutingManagerPresetX = 300, kRoutingManagerFirstPresetY = 59 + 8;

// A routing kept in the routing presets' manager comes back: on a 6-channel
// bus, output 1 set to input 3 in the window is captured into a new bank of
// the manager as a new preset; once output 1 is set back to input 1, a
// double click on the kept preset routes input 3 to it again, heard in the
// rendered output.
TEST_F(CTrembalornBundleRoutingWindowThreads, ARoutingKeptInTheManagerIsRecalledOnASixChannelBus) {
  u32 latency = 0;
  if (!openToHear(latency))
    return;
  CAttachedEditor& editor = *editor_;
  i64 position = 0;
  SRoutingWindow win;
  ASSERT_NO_FATAL_FAILURE(openRoutingWindow(win));
  const std::vector<SControl> outputs = controlsFor(win.access, "out-routing", "");
  ASSERT_EQ(outputs.size(), 1u);
  const std::vector<f64> original = bridgeValues(win.access, "ui.out-routing-bridge");
  ASSERT_FALSE(original.empty());
  // "---", then the channels from 1.
  ASSERT_NO_FATAL_FAILURE(choose(win.id, outputs.front(), 0, 3, kChannelsOrNone));
  ASSERT_TRUE(editor.waitUntil([&] { return bridgeValues(win.access, "ui.out-routing-bridge").front() > 0.15; }));
  const std::vector<f64> kept = bridgeValues(win.access, "ui.out-routing-bridge");

  SPresetsManager manager;
  ASSERT_NO_FATAL_FAILURE(openPresetsManager(win.id, manager));
  const std::string root = rootOfOpenWindow(win.access, "ui:win-preset-manager-routing");
  ASSERT_FALSE(root.empty());
  // A new bank, then the routing as a new preset in it: each opens its name
  // editor in its list, which Return closes on the proposed name.
  const auto named = [&](i32 x, const std::string& list) {
    const size_t closed = childViewCount(win.access, list);
    ASSERT_EQ(editor.xdotool(at(manager.id, x, kRoutingManagerButtonsY) + " click 1", 200), 0);
    ASSERT_TRUE(editor.waitUntil([&] { return childViewCount(win.access, list) > closed; })) << "no name editor";
    ASSERT_EQ(editor.xdotool("key Return", 200), 0);
    ASSERT_TRUE(editor.waitUntil([&] { return childViewCount(win.access, list) == closed; }))
        << "the name editor stayed";
  };
  ASSERT_NO_FATAL_FAILURE(named(kRoutingManagerNewBankX, root + ".c.banks.frame.list"));
  ASSERT_NO_FATAL_FAILURE(named(kRoutingManagerAddPresetX, root + ".c.presets.frame.list"));
  SShownWindow keptShown;
  if (capture(displayOf(editor), manager.id, keptShown))
    saveShot(keptShown, "routing-presets-kept");

  ASSERT_NO_FATAL_FAILURE(choose(win.id, outputs.front(), 0, 1, kChannelsOrNone));
  ASSERT_TRUE(editor.waitUntil([&] { return bridgeValues(win.access, "ui.out-routing-bridge") == original; }))
      << "output 1 did not go back to input 1";
  ASSERT_EQ(editor.xdotool(at(manager.id, kRoutingManagerPresetX, kRoutingManagerFirstPresetY) +
                               " click --repeat 2 --delay 80 1",
                           400),
            0);
  EXPECT_TRUE(editor.waitUntil([&] { return bridgeValues(win.access, "ui.out-routing-bridge") == kept; }))
      << "the kept preset did not bring the routing back";
  SRendered r;
  EXPECT_TRUE(editor.waitUntil([&] {
    r = render(*plugin_, position, 6, 9600, sineOf);
    return distance(r.out[0], r.in[2], latency) <= 1e-6;
  })) << "output 1 does not play input 3";

  ASSERT_NO_FATAL_FAILURE(closePresetsManager(manager));
  EXPECT_TRUE(closeRouting(win.before));
}

//==== position memory

// A suite of its own, run in a process of its own: the library a shared
// editor loaded first keeps the settings folder it found then.
class CTrembalornBundleRoutingWindowPositionThreads : public CTrembalornBundleRoutingWindowThreads {};

// Moved away from where it opened, the window reopens where the user left it.
TEST_F(CTrembalornBundleRoutingWindowPositionThreads, TheWindowReopensWhereTheUserLeftIt) {
  if (!openEditor(busOf(2), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  u64 id = openRouting();
  ASSERT_NE(id, 0u) << "did not open";
  i32 x0 = 0;
  i32 y0 = 0;
  screenOrigin(displayOf(editor), id, x0, y0);
  // Moved 150 right and 120 down, as a window manager moves it for the
  // user, with the pointer over it then.
  XMoveWindow(displayOf(editor), static_cast<Window>(id), x0 + 150, y0 + 120);
  XSync(displayOf(editor), False);
  std::pair<i32, i32> moved;
  ASSERT_TRUE(editor.waitUntil([&] {
    screenOrigin(displayOf(editor), id, moved.first, moved.second);
    return moved.first == x0 + 150 && moved.second == y0 + 120;
  })) << "the window did not move";
  ASSERT_EQ(editor.xdotool(at(id, 3, 100) + " mousemove_relative 2 2", 700), 0);
  ASSERT_TRUE(closeRouting(before)) << "did not close";
  EXPECT_TRUE(editor.waitUntil([&] { return !storedLocally("winpos-routing").empty(); })) << "no position kept";
  id = openRouting();
  ASSERT_NE(id, 0u) << "did not open again";
  std::pair<i32, i32> reopened;
  EXPECT_TRUE(editor.waitUntil([&] {
    screenOrigin(displayOf(editor), id, reopened.first, reopened.second);
    return reopened == moved;
  })) << "reopened at " << reopened.first << ", " << reopened.second;
  ASSERT_TRUE(closeRouting(before));
}

} // namespace routingwindow
} // namespace
} // namespace kel
