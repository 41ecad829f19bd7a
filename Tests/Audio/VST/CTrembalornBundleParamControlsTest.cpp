// Every user parameter with a visual name has a control a person reaches
// from the main window: the table comes from the parameter declarations the
// build reads, the controls from the editor's own tree (the main window's,
// and those of the windows its buttons open), and each parameter's control
// is operated with the pointer through the built bundle in a host's window:
// it changes its element alone, and one undo takes the change back.

#include "CAttachedEditor.h"
#include "SListedControl.h"
#include "CDeclaredParams.h"
#include "CDefaultStateWith.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {
// Its own names: the bundle tests build in unity chunks.
namespace paramcontrols {

using namespace Steinberg;

using SDeclared = bundletest::SDeclaredParam;

// Every declared parameter that carries a visual name.
std::vector<SDeclared> declaredWithVisualNames() {
  std::vector<SDeclared> out = bundletest::declaredParams();
  out.erase(std::remove_if(out.begin(), out.end(), [](const SDeclared& d) { return d.visualName.empty(); }), out.end());
  return out;
}

// The declaration of a parameter with a visual name (empty when none is).
const SDeclared& declarationOf(const std::string& param) {
  static const std::map<std::string, SDeclared> all = [] {
    std::map<std::string, SDeclared> out;
    for (const SDeclared& d : declaredWithVisualNames())
      out.emplace(d.param, d);
    return out;
  }();
  static const SDeclared none;
  const auto found = all.find(param);
  return found != all.end() ? found->second : none;
}

// Parameters with a visual name that no control of this editor needs to
// show, and why. A prefix ending in "." covers a whole group.
const std::map<std::string, const char*> kWithoutControl = {
    // Modes chosen as presets: the saturator's and the compressor's mode
    // groups are set whole from their preset lists.
    {"plugin.modMain.modTrembalorn.sarpex-params.", "chosen as a preset"},
    {"plugin.modMain.modTrembalorn.comp-params.", "chosen as a preset"},
    // The program's name: the instance preset selector shows it.
    {"plugin.modMain.preset-name", "the program's name"},
    // The colours of the editor, a shared setting the colour editor edits
    // (its own tests operate it).
    {"plugin.modMain.uicolor-params.palette", "the colour editor's palette"},
    // The equaliser's bands: points on the curve, dragged and given their
    // type and width there (the surface's tests operate them).
    {"plugin.modMain.modTrembalorn.eq-params.", "the equaliser's points"},
    // A shared setting the settings window's oversampling filter choice sets
    // for every instance; the settings window's own test hears it change.
    {"plugin.modMain.lp-oversampling-enable", "the settings window's shared setting"},
};

// No control yet, and no window decided for one: each one here is a fault
// of the editor still open.
const std::map<std::string, const char*> kNoControlYet = {};

const char* reasonLeftOut(const std::string& param) {
  for (const auto* table : {&kWithoutControl, &kNoControlYet})
    for (const auto& [key, why] : *table)
      if (key.back() == '.' ? param.compare(0, key.size(), key) == 0 : param == key)
        return why;
  return nullptr;
}

using SControl = SListedControl;

std::vector<SControl> controlsUnder(IEditorTestAccess* access, const char* path) {
  return listedControls(access, path);
}

// How a kind of control is operated: a wheel step on a knob, a click on a
// toggle, a choice from the list a drop-down opens, a text typed into a
// readout that becomes an edit box on a double-click (a name).
enum class EInput { kWheel, kClick, kList, kType };
const std::map<std::string, EInput> kOperated = {{"ui:knob", EInput::kWheel},
                                                 {"ui:button-base", EInput::kClick},
                                                 {"ui:control-array", EInput::kList},
                                                 {"ui:readout", EInput::kType}};
// A readout is typed into only where no other kind of control shows its
// parameter: a knob's value readout goes with its knob.
bool preferredInput(const std::string& tag) {
  return kOperated.count(tag) == 1 && kOperated.at(tag) != EInput::kType;
}
// A row of a list of drop-downs (a control array of the routing window), in
// layout units: the first row's middle is half of it down.
constexpr i32 kArrayRowHeight = 20;

// A view of the main window whose command opens a window (see
// IEditorTestAccess::listOpeners): the windows the table visits, found in
// the editor's tree, not listed here.
using SOpener = SWindowOpener;

std::vector<SOpener> openersOf(IEditorTestAccess* access) {
  std::vector<SOpener> out = windowOpenersOf(access);
  // The preset managers hold lists of files, no control of a parameter.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const SOpener& o) { return o.tag.find("preset-manager") != std::string::npos; }),
            out.end());
  return out;
}

// The windows of the crossover strip's Keys and Meters buttons, in layout
// units at scale 1.0, for the test of their looks.
struct SLookedAt {
  const char* name;
  i32 x, y;
};
constexpr SLookedAt kKeysAndMeters[] = {{"keys", 470, 259}, {"meters", 530, 259}};
// The group selector's drop-down beside the clipper.
constexpr i32 kGroupSelectorX = 662;
constexpr i32 kGroupSelectorY = 259;

// The middle of item i of a parameter's drop-down list, down from its top,
// and the items a list of a height holds, at scale 1.0; the middle of item i
// of the group selector's list.
constexpr i32 listItemY(i32 item) {
  return 9 + 18 * item;
}
constexpr i32 listItems(i32 height) {
  return (height + 9) / 18;
}
constexpr i32 groupItemY(i32 item) {
  return 6 + 13 * item;
}

// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleParamControlsThreads : public CBundleEditorTest {
protected:
  // Every host parameter's normalised value.
  std::vector<f64> hostValues() {
    std::vector<f64> out(static_cast<size_t>(plugin_->controller()->getParameterCount()));
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = plugin_->getParameter(static_cast<u32>(i));
    return out;
  }
  // The editor's bridge of a parameter: "ui.<last name>-bridge", or with
  // the name of its group of parameters before it ("ui.gate-knee-bridge" of
  // "...gate-params.knee").
  std::string bridgeOf(IEditorTestAccess* access, const std::string& param) {
    const auto known = bridges_.find(param);
    if (known != bridges_.end())
      return known->second;
    const size_t last = param.rfind('.');
    const size_t parent = param.rfind('.', last - 1);
    std::string group = param.substr(parent + 1, last - parent - 1);
    if (group.size() > 7 && group.compare(group.size() - 7, 7, "-params") == 0)
      group.resize(group.size() - 7);
    for (const std::string& bridge :
         {"ui." + param.substr(last + 1) + "-bridge", "ui." + group + "-" + param.substr(last + 1) + "-bridge"}) {
      f64 values[64] = {};
      int32 count = 64;
      if (access->readBridgeValues(bridge.c_str(), 0, values, &count) == kResultOk)
        return bridges_[param] = bridge;
    }
    ADD_FAILURE() << "no bridge of " << param;
    return bridges_[param] = "ui." + param.substr(last + 1) + "-bridge";
  }
  std::map<std::string, std::string> bridges_;

  // The values of every element of a parameter without host parameters, in
  // group, through the editor's bridge of it (bridgeOf). Groups 1 and 2 one
  // after the other (group 1 alone of a parameter with one group), each
  // element once.
  std::vector<f64> bridgeValues(IEditorTestAccess* access, const SControl& c) {
    const std::string bridge = bridgeOf(access, c.param);
    std::vector<f64> out;
    const int32 groups = declarationOf(c.param).singleGroup ? 1 : 2;
    for (int32 group = 0; group < groups; ++group) {
      std::vector<f64> values(64, 0.0);
      int32 count = static_cast<int32>(values.size());
      EXPECT_EQ(access->readBridgeValues(bridge.c_str(), group, values.data(), &count), kResultOk) << bridge;
      values.resize(static_cast<size_t>(std::clamp(count, 0, 64)));
      elementsInGroupOne_ = group == 0 ? values.size() : elementsInGroupOne_;
      out.insert(out.end(), values.begin(), values.end());
    }
    return out;
  }
  // Where control c's element is in what bridgeValues gives.
  size_t bridgeIndexOf(const SControl& c) const {
    return static_cast<size_t>(c.element) + (c.group == 1 ? elementsInGroupOne_ : 0);
  }
  size_t elementsInGroupOne_ = 0;

  // The views of the main window that open windows, as controlsByParam found them.
  std::vector<SOpener> openers_;

  std::string clickOn(const SOpener& opener) {
    return at(editor_->window.parentId(), opener.x + opener.width / 2, opener.y + opener.height / 2) + " click 1";
  }
  // Opens the window of opener; its id, 0 when it did not come. root
  // receives its root in the editor's tree when asked for.
  u64 openWindow(IEditorTestAccess* access, const SOpener& opener, const std::vector<u64>& before,
                 std::string* root = nullptr) {
    CAttachedEditor& editor = *editor_;
    editor.xdotool(clickOn(opener), 400);
    const u64 id = editor.awaitNewWindow(before);
    if (id != 0 && root != nullptr) {
      EXPECT_TRUE(editor.waitUntil([&] { return !(*root = rootOpenedBy(access, opener)).empty(); }))
          << "no window of the tree for " << opener.path;
    }
    // The pointer away from the window: its arrival may redraw a control.
    editor.xdotool("mousemove 2500 1550", 100);
    return id;
  }
  // Closes the window of opener with its button, and waits until the screen
  // holds the windows before again.
  void closeWindow(const SOpener& opener, const std::vector<u64>& before) {
    editor_->xdotool(clickOn(opener), 400);
    EXPECT_TRUE(editor_->awaitNoNewWindow(before)) << "the " << opener.tag << " window did not close";
  }

  // Where each parameter's controls are: the window (0: the main window,
  // else the opener's index in openers_ + 1) and the control; every window
  // the test opened is closed again.
  std::multimap<std::string, std::pair<i32, SControl>> controlsByParam(IEditorTestAccess* access) {
    std::multimap<std::string, std::pair<i32, SControl>> controls;
    for (const SControl& c : controlsUnder(access, "ui.main-window"))
      controls.emplace(c.param, std::make_pair(0, c));
    openers_ = openersOf(access);
    EXPECT_FALSE(openers_.empty()) << "no view of the main window opens a window";
    const std::vector<u64> before = mappedTopLevels(displayOf(*editor_));
    for (size_t w = 0; w < openers_.size(); ++w) {
      const SOpener& opener = openers_[w];
      if (opener.width <= 0 || opener.height <= 0)
        continue;
      std::string root;
      const u64 id = openWindow(access, opener, before, &root);
      EXPECT_NE(id, 0u) << "the " << opener.tag << " window did not open";
      if (id == 0)
        continue;
      if (!root.empty())
        for (const SControl& c : controlsUnder(access, root.c_str()))
          controls.emplace(c.param, std::make_pair(static_cast<i32>(w + 1), c));
      closeWindow(opener, before);
    }
    return controls;
  }

  // Operates each control (see controlsByParam) with its window open, each
  // window opened once, in the order the windows come first in todo.
  void operateInWindows(IEditorTestAccess* access, const std::vector<std::pair<i32, SControl>>& todo,
                        std::map<std::string, i32>& perWindow) {
    std::vector<i32> windows;
    for (const auto& [w, c] : todo)
      if (std::find(windows.begin(), windows.end(), w) == windows.end())
        windows.push_back(w);
    for (const i32 w : windows) {
      const std::vector<u64> before = mappedTopLevels(displayOf(*editor_));
      u64 id = editor_->window.parentId();
      const std::string name = w == 0 ? std::string("ui:main-window") : openers_[static_cast<size_t>(w - 1)].tag;
      SCOPED_TRACE("in " + name);
      std::string root;
      if (w > 0) {
        id = openWindow(access, openers_[static_cast<size_t>(w - 1)], before, &root);
        ASSERT_NE(id, 0u) << "its window did not open";
      }
      for (const auto& [inWindow, c] : todo) {
        if (inWindow != w)
          continue;
        // The controls were listed in an earlier opening of the window: the
        // same views under this opening's root.
        SControl now = c;
        if (!root.empty())
          now.path = root + c.path.substr(std::min(c.path.size(), c.path.find('.', c.path.find('.') + 1)));
        operate(access, id, now);
        if (HasFatalFailure())
          break;
        ++perWindow[name];
      }
      if (w > 0)
        closeWindow(openers_[static_cast<size_t>(w - 1)], before);
      if (HasFatalFailure())
        return;
    }
  }

  // The state the host saves.
  std::vector<u8> savedState() {
    std::vector<u8> state;
    EXPECT_EQ(bundletest::takeLines(plugin_->getState(state)), "");
    return state;
  }

  // Operates control c in the window shown as X window `window` with the
  // pointer and the keyboard: its element alone changes (every other host
  // parameter and every other element stays; a name changes the saved
  // state and no host parameter), and one undo brings the old value back.
  void operate(IEditorTestAccess* access, u64 window, const SControl& c) {
    CAttachedEditor& editor = *editor_;
    SCOPED_TRACE(c.path + " (" + c.tag + ", group " + std::to_string(c.group) + " element " +
                 std::to_string(c.element) + ")");
    const EInput input = kOperated.at(c.tag);
    const std::vector<f64> hostBefore = hostValues();
    const std::string move = at(window, c.x + c.width / 2, c.y + c.height / 2);
    if (input == EInput::kType) {
      const std::vector<u8> stateBefore = savedState();
      const size_t children = childViewCount(access, c.path);
      ASSERT_TRUE(editor.doubleClickUntil(move, [&] { return childViewCount(access, c.path) > children; }))
          << "no edit box";
      ASSERT_EQ(editor.xdotool("type --delay 20 -- 'Tabled " + std::to_string(c.element + 1) + "'", 100), 0);
      ASSERT_EQ(editor.xdotool("key Return", 400), 0);
      editor.xdotool("mousemove 2500 1550", 100);
      EXPECT_TRUE(editor.waitUntil([&] { return savedState() != stateBefore; })) << "no change";
      EXPECT_EQ(hostValues(), hostBefore) << "a host parameter changed";
      if (!declarationOf(c.param).recorded)
        return;
      char title[256] = {};
      EXPECT_EQ(editor.undoWhenRecorded(access, title, static_cast<int32>(sizeof title)), kResultOk)
          << "nothing to take back";
      EXPECT_TRUE(editor.waitUntil([&] { return savedState() == stateBefore; })) << "undo did not bring it back";
      return;
    }
    const std::vector<f64> bridgeBefore = c.hostIndex < 0 ? bridgeValues(access, c) : std::vector<f64>();
    const size_t bridgeIndex = bridgeIndexOf(c);
    const f64 value = c.hostIndex >= 0 ? hostBefore[static_cast<size_t>(c.hostIndex)]
                                       : (bridgeIndex < bridgeBefore.size() ? bridgeBefore[bridgeIndex] : 0.0);
    if (input == EInput::kClick) {
      ASSERT_EQ(editor.xdotool(move + " click 1", 100), 0);
    } else if (input == EInput::kWheel) {
      ASSERT_EQ(editor.xdotool(move + (value > 0.99 ? " click 5" : " click 4"), 100), 0);
    } else {
      // A list of drop-downs opens its first row's (the element's) list.
      const std::vector<u64> withWindow = mappedTopLevels(displayOf(editor));
      ASSERT_EQ(editor.xdotool(at(window, c.x + c.width / 2, c.y + std::min(c.height, kArrayRowHeight) / 2) +
                                   " click 1",
                               400),
                0);
      const u64 list = editor.awaitNewWindow(withWindow);
      ASSERT_NE(list, 0u) << "its list did not open";
      SShownWindow shown;
      ASSERT_TRUE(capture(displayOf(editor), list, shown));
      // A parameter whose converter names one value (the others reserved)
      // has that one to choose: the list shows it, and nothing can change.
      if (listItems(shown.height) == 1) {
        ASSERT_EQ(editor.xdotool(at(list, shown.width / 2, listItemY(0)) + " click 1", 400), 0);
        ASSERT_TRUE(editor.awaitNoNewWindow(withWindow)) << "its list did not close";
        EXPECT_EQ(hostValues(), hostBefore);
        return;
      }
      // Another item than the one chosen: the first, or the second while the first is.
      const i32 item = value < 1e-9 ? 1 : 0;
      ASSERT_EQ(editor.xdotool(at(list, shown.width / 2, listItemY(item)) + " click 1", 400), 0);
      ASSERT_TRUE(editor.awaitNoNewWindow(withWindow)) << "its list did not close";
    }
    // Its element changes, nothing else does.
    if (c.hostIndex >= 0) {
      const u32 id = static_cast<u32>(c.hostIndex);
      EXPECT_TRUE(editor.waitUntil([&] { return plugin_->getParameter(id) != value; })) << "no change";
      const std::vector<f64> hostAfter = hostValues();
      for (size_t i = 0; i < hostAfter.size(); ++i) {
        if (i != id) {
          EXPECT_EQ(hostAfter[i], hostBefore[i]) << "host parameter " << i << " changed too";
        }
      }
    } else {
      std::vector<f64> bridgeAfter;
      EXPECT_TRUE(editor.waitUntil([&] {
        bridgeAfter = bridgeValues(access, c);
        return bridgeAfter != bridgeBefore;
      })) << "no change";
      for (size_t e = 0; e < bridgeAfter.size() && e < bridgeBefore.size(); ++e) {
        if (e != bridgeIndex) {
          EXPECT_EQ(bridgeAfter[e], bridgeBefore[e]) << "element " << e << " (in groups 1 and 2) changed too";
        }
      }
      EXPECT_LT(bridgeIndex, bridgeAfter.size()) << "no such element";
      EXPECT_EQ(hostValues(), hostBefore) << "a host parameter changed";
    }

    // One undo takes it back. The history leaves out the parameters that
    // are neither stored with the instance nor persistent (the meters'
    // times, shared by every instance): an undo there would take back the
    // record before.
    if (!declarationOf(c.param).recorded)
      return;
    char title[256] = {};
    EXPECT_EQ(editor.undoWhenRecorded(access, title, static_cast<int32>(sizeof title)), kResultOk)
        << "nothing to take back";
    if (c.hostIndex >= 0) {
      const u32 id = static_cast<u32>(c.hostIndex);
      EXPECT_TRUE(editor.waitUntil([&] { return std::fabs(plugin_->getParameter(id) - value) < 1e-9; }))
          << "undo left it at " << plugin_->getParameter(id) << ", not " << value;
    } else {
      EXPECT_TRUE(editor.waitUntil([&] { return bridgeValues(access, c) == bridgeBefore; }))
          << "undo did not bring it back";
    }
  }

  // The editor of the test that opens its own.
  std::unique_ptr<CAttachedEditor> ownEditorForGroups_;

  // The editor goes before the plug-in it shows.
  void TearDown() override {
    editor_ = nullptr;
    ownEditorForGroups_.reset();
    CBundleEditorTest::TearDown();
  }
};

// The table: each parameter with a visual name (but those left out above)
// has a control in the main window or in a window one of its buttons opens,
// and one control of each, operated with the pointer, edits it (operate).
TEST_F(CTrembalornBundleParamControlsThreads, EveryParameterWithAVisualNameHasAControlThatEditsIt) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  IEditorTestAccess* access = editor_->testAccess();
  ASSERT_NE(access, nullptr);
  const std::vector<SDeclared> declared = declaredWithVisualNames();
  ASSERT_GT(declared.size(), 20u) << "the declarations were not read";
  const std::multimap<std::string, std::pair<i32, SControl>> controls = controlsByParam(access);
  ASSERT_FALSE(HasFatalFailure());

  std::vector<std::pair<i32, SControl>> todo;
  for (const SDeclared& d : declared) {
    SCOPED_TRACE(d.param + " \"" + d.visualName + "\"");
    if (reasonLeftOut(d.param) != nullptr)
      continue;
    const auto [first, last] = controls.equal_range(d.param);
    const auto operable = [](bool preferred) {
      return [preferred](const auto& entry) {
        const SControl& c = entry.second.second;
        return (preferred ? preferredInput(c.tag) : kOperated.count(c.tag) == 1) && c.width > 0 && c.height > 0;
      };
    };
    auto chosen = std::find_if(first, last, operable(true));
    if (chosen == last)
      chosen = std::find_if(first, last, operable(false));
    if (chosen == last) {
      ADD_FAILURE() << (first == last ? "no control shows it" : "no control operates it");
      continue;
    }
    todo.push_back(chosen->second);
  }
  std::map<std::string, i32> perWindow;
  ASSERT_NO_FATAL_FAILURE(operateInWindows(access, todo, perWindow));
  std::string counts;
  for (const auto& [window, count] : perWindow)
    counts += " " + window + "=" + std::to_string(count);
  std::printf("parameters operated per window:%s\n", counts.c_str());
  // The main window's and those of the windows a person opens beside it,
  // the routing window's drop-downs, switches and names among them.
  EXPECT_GT(perWindow["ui:main-window"], 0);
  for (const char* window : {"ui:win-keys", "ui:win-routing", "ui:gate-editor", "ui:spectrum-editor"})
    EXPECT_GT(perWindow[window], 0) << "nothing operated in " << window;
}

// The title a view shows (IEditorTestAccess::describeView).
std::string shownTitle(IEditorTestAccess* access, const std::string& path) {
  std::vector<char> text(65536, 0);
  if (access->describeView(path.c_str(), text.data(), static_cast<int32>(text.size())) != kResultOk)
    return "<no view>";
  std::istringstream first(std::string(text.data()).substr(0, std::string(text.data()).find('\n')));
  std::string field;
  for (int i = 0; i < 6; ++i)
    std::getline(first, field, '\t');
  std::getline(first, field, '\t');
  return field;
}

// A name typed into the instance's name box in the routing window's title
// goes into the state the host saves; a new instance given that state saves
// it again, and its state given back to the first instance, after a state
// without the name, brings the name back into the box.
TEST_F(CTrembalornBundleParamControlsThreads, ATypedInstanceNameIsSavedAndKeptByANewInstance) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  SOpener opener;
  for (const SOpener& o : openersOf(access))
    if (o.tag == "ui:win-routing" && o.width > 0 && opener.path.empty())
      opener = o;
  ASSERT_FALSE(opener.path.empty()) << "no button opens the routing window";
  const std::vector<u64> windows = mappedTopLevels(displayOf(editor));
  std::string root;
  const u64 id = openWindow(access, opener, windows, &root);
  ASSERT_NE(id, 0u) << "the routing window did not open";
  SControl box;
  for (const SControl& c : controlsUnder(access, root.c_str()))
    if (c.param == "plugin.modMain.instance-name" && c.tag == "ui:readout")
      box = c;
  ASSERT_GT(box.width, 0) << "no box of the instance's name in the routing window";
  const auto shown = [&] { return shownTitle(access, box.path); };

  const std::vector<u8> before = savedState();
  const std::string name = "Drum bus 2";
  const size_t children = childViewCount(access, box.path);
  ASSERT_TRUE(editor.doubleClickUntil(at(id, box.x + box.width / 2, box.y + box.height / 2),
                                      [&] { return childViewCount(access, box.path) > children; }))
      << "no edit box";
  ASSERT_EQ(editor.xdotool("type --delay 20 -- '" + name + "'", 100), 0);
  ASSERT_EQ(editor.xdotool("key Return", 400), 0);
  editor.xdotool("mousemove 2500 1550", 100);
  EXPECT_TRUE(editor.waitUntil([&] { return savedState() != before; })) << "the state did not change";
  EXPECT_TRUE(editor.waitUntil([&] { return shown() == name; })) << "the box shows \"" << shown() << "\"";
  const std::vector<u8> saved = savedState();

  // A new instance given the saved state, and what it saves in turn.
  std::vector<u8> again;
  {
    CVST3HostPlugin other;
    make(other, bundletest::setupOf(48000.0, 4096, true));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(bundletest::takeLines(other.setState(saved)), "");
    ASSERT_EQ(bundletest::takeLines(other.getState(again)), "");
  }
  EXPECT_EQ(again, saved) << "the new instance saves another state";
  ASSERT_EQ(bundletest::takeLines(plugin_->setState(before)), "");
  EXPECT_TRUE(editor.waitUntil([&] { return shown().empty(); })) << "the box still shows \"" << shown() << "\"";
  ASSERT_EQ(bundletest::takeLines(plugin_->setState(again)), "");
  EXPECT_TRUE(editor.waitUntil([&] { return shown() == name; })) << "the box shows \"" << shown() << "\"";
  closeWindow(opener, windows);
}

// On a 4-channel bus in two stereo groups, with the second group picked in
// the group selector beside the clipper, every control of a parameter that
// has a value per group, in the keys' window and beside the selector, shows
// and edits the second group's element.
TEST_F(CTrembalornBundleParamControlsThreads, TheGroupSelectorPicksTheGroupTheKeysAndModesEdit) {
  CVST3HostPlugin::SSetup setup = bundletest::setupOf(48000.0, 4096, true);
  setup.channels = 4;
  setup.exactChannels = true;
  if (!openPlugin(setup, kWithXdotool))
    return;
  ASSERT_EQ(bundletest::takeLines(plugin_->setState(bundletest::defaultStateWith(bundletest::kTwoStereoGroups))),
            "");
  ownEditorForGroups_ = std::make_unique<CAttachedEditor>(*plugin_);
  editor_ = ownEditorForGroups_.get();
  editor_->attach();
  ASSERT_FALSE(HasFatalFailure());
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);

  // The second group from the selector's drop-down.
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  ASSERT_EQ(editor.xdotool(at(editor.window.parentId(), kGroupSelectorX, kGroupSelectorY) + " click 1", 400), 0);
  const u64 list = editor.awaitNewWindow(before);
  ASSERT_NE(list, 0u) << "the group list did not open";
  SShownWindow shown;
  ASSERT_TRUE(capture(displayOf(editor), list, shown));
  ASSERT_EQ(editor.xdotool(at(list, shown.width / 2, groupItemY(1)) + " click 1", 400), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the group list did not close";

  std::set<std::string> perGroup;
  for (const SDeclared& d : declaredWithVisualNames())
    if (!d.singleGroup)
      perGroup.insert(d.param);
  ASSERT_TRUE(editor.waitUntil([&] {
    for (const SControl& c : controlsUnder(access, "ui.main-window"))
      if (c.param == "plugin.modMain.io-params.channel-group-solo")
        return c.group == 1;
    return false;
  })) << "the group solo does not show the second group";
  const std::multimap<std::string, std::pair<i32, SControl>> controls = controlsByParam(access);
  const auto keysOrMeters = [&](i32 windowIndex) {
    if (windowIndex == 0)
      return false;
    const std::string& tag = openers_[static_cast<size_t>(windowIndex - 1)].tag;
    return tag == "ui:win-keys" || tag == "ui:win-meters";
  };
  std::vector<std::pair<i32, SControl>> todo;
  for (const auto& [param, placed] : controls) {
    const auto& [windowIndex, c] = placed;
    const bool ours = keysOrMeters(windowIndex) || c.path.find(".crossover-strip.group-solo") != std::string::npos;
    if (!ours || perGroup.count(param) == 0 || !preferredInput(c.tag))
      continue;
    EXPECT_EQ(c.group, 1) << c.path << " shows group " << c.group + 1;
    todo.push_back(placed);
  }
  std::map<std::string, i32> perWindow;
  ASSERT_NO_FATAL_FAILURE(operateInWindows(access, todo, perWindow));
  i32 operated = 0;
  for (const auto& [window, count] : perWindow)
    operated += count;
  // The gate's key, three bands' keys and modes, the equaliser, the group solo.
  EXPECT_EQ(operated, 9);
  editor.detach();
  editor_ = nullptr;
  ownEditorForGroups_.reset();
}

// The windows of the keys and modes and of the meters at the scales 1 and 2:
// each opens beside the main window at its size, drawn, and a drop-down's
// list opens under the pointer. Screenshots in the shot folder.
class CTrembalornBundleParamWindowsThreads : public CBundleEditorTest,
                                             public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CBundleEditorTest::SetUp();
  }
};

TEST_P(CTrembalornBundleParamWindowsThreads, TheKeysAndMetersWindowsOpenAtTheirSizeAndDrawn) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const f64 scale = std::atof(GetParam());
  const auto units = [&](i32 v) { return static_cast<i32>(std::lround(v * scale)); };
  const std::string suffix = std::string("-") + GetParam();
  editor.xdotool("mousemove 2500 1550", 300);
  editor.shot(("param-windows-main" + suffix).c_str());
  struct SWindow {
    const SLookedAt& opener;
    i32 width, height;
    i32 listX, listY; // a drop-down in the window, if any (0: none)
  };
  const SWindow windows[] = {{kKeysAndMeters[0], 380, 230, 160, 55}, {kKeysAndMeters[1], 340, 170, 0, 0}};
  for (const SWindow& w : windows) {
    SCOPED_TRACE(w.opener.name);
    const std::vector<u64> before = mappedTopLevels(displayOf(editor));
    editor.xdotool(at(editor.window.parentId(), units(w.opener.x), units(w.opener.y)) + " click 1", 400);
    const u64 id = editor.awaitNewWindow(before);
    ASSERT_NE(id, 0u) << "the window did not open";
    SShownWindow shown;
    ASSERT_TRUE(editor.waitUntil([&] { return capture(displayOf(editor), id, shown) && shown.colours(0, 0, shown.width, shown.height) > 8; }))
        << "the window is not drawn";
    EXPECT_EQ(shown.width, units(w.width));
    EXPECT_EQ(shown.height, units(w.height));
    saveShot(shown, (std::string("param-windows-") + w.opener.name + suffix).c_str());
    if (w.listX > 0) {
      const std::vector<u64> withWindow = mappedTopLevels(displayOf(editor));
      editor.xdotool(at(id, units(w.listX), units(w.listY)) + " click 1", 400);
      const u64 list = editor.awaitNewWindow(withWindow);
      ASSERT_NE(list, 0u) << "the list did not open";
      SShownWindow listShown;
      ASSERT_TRUE(capture(displayOf(editor), list, listShown));
      saveShot(listShown, (std::string("param-windows-") + w.opener.name + "-list" + suffix).c_str());
      editor.xdotool(at(id, units(w.listX), units(w.listY)) + " click 1", 400);
      ASSERT_TRUE(editor.awaitNoNewWindow(withWindow)) << "the list did not close";
    }
    editor.xdotool(at(editor.window.parentId(), units(w.opener.x), units(w.opener.y)) + " click 1", 400);
    ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the window did not close";
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundleParamWindowsThreads, ::testing::Values("1.0", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "One" : "Two");
                         });

} // namespace paramcontrols
} // namespace
} // namespace kel
