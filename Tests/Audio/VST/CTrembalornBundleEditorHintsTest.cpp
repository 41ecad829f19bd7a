// The hint line, the knobs' group-wide and linked changes and the panels'
// light, as a person meets them: the built bundle in a host's window on the
// test command's X server, the pointer and the keys driven with xdotool.
// The table of controls comes from the editor's own tree (every view that
// takes the mouse and is bound to a value or runs a command on a click), so
// a control the document gains later is checked as well.

#include "CAttachedEditor.h"
#include "CDefaultStateWith.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {
// Its own names: the bundle tests build in unity chunks.
namespace editorhints {

using namespace Steinberg;
using EKind = bundletest::CRecordingComponentHandler::EKind;

// A view a person acts on, its window's root view, and the hint its
// window's hint line shows for it (see IEditorTestAccess::listInputViews).
struct SInputView {
  std::string path, root, tag, hint;
  i32 x = 0, y = 0, width = 0, height = 0;
  bool shown() const { return width > 0 && height > 0; }
  bool endsWith(const std::string& tail) const {
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  }
};

std::vector<SInputView> inputViewsOf(IEditorTestAccess* access, const char* path) {
  std::vector<char> text(1 << 18, 0);
  EXPECT_EQ(access->listInputViews(path, text.data(), static_cast<int32>(text.size())), kResultOk);
  std::vector<SInputView> out;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SInputView v;
    std::getline(fields, v.path, '\t');
    std::getline(fields, v.root, '\t');
    std::getline(fields, v.tag, '\t');
    std::getline(fields, v.hint, '\t');
    fields >> v.x >> v.y >> v.width >> v.height;
    EXPECT_FALSE(fields.fail()) << line;
    out.push_back(v);
  }
  return out;
}

// The one input view whose path ends in tail; a failure when there is none.
SInputView inputView(IEditorTestAccess* access, const std::string& tail) {
  for (const SInputView& v : inputViewsOf(access, "ui.main-window"))
    if (v.endsWith(tail))
      return v;
  ADD_FAILURE() << "no control " << tail << " in the main window";
  return {};
}

std::string attributeOf(IEditorTestAccess* access, const char* path, const char* name) {
  std::vector<char> text(4096, 0);
  if (access->readAttribute(path, name, text.data(), static_cast<int32>(text.size())) != kResultOk)
    return "<none>";
  return text.data();
}

// The object whose "title" the main window's hint machinery fills.
constexpr const char* kStatusPath = "ui.main-window.window-status";

std::string hintShown(IEditorTestAccess* access) {
  return attributeOf(access, kStatusPath, "title");
}

// The hint line at a window's bottom edge, 16 layout units high; the main
// window (at scale 1.0) is 663 high.
constexpr i32 kLineH = 16;
constexpr i32 kLineY = 663 - kLineH;
// Moved to the top, the main window's line lies on the graph's top edge,
// below the title strip.
constexpr i32 kLineTop = 36;

std::string at(const CAttachedEditor& editor, i32 x, i32 y) {
  return "mousemove --window " + editor.parent() + " " + std::to_string(x) + " " + std::to_string(y);
}

using bundletest::defaultStateWith;
using bundletest::kTwoStereoGroups;

// Host parameters: per channel group g the 32 parameters start at 8 + 32 g;
// the output gain is the last of them.
constexpr u32 outGainOf(u32 group) {
  return 8 + 32 * group + 31;
}

CVST3HostPlugin::SSetup fourChannels() {
  CVST3HostPlugin::SSetup setup = bundletest::setupOf(48000.0, 4096, true);
  setup.channels = 4;
  setup.exactChannels = true;
  return setup;
}

// Drawing runs on the render jobs' worker threads. The tests share one
// editor on a 4-channel bus.
class CTrembalornBundleEditorHintsThreads : public CBundleEditorTest {};

// Every control of a window has a hint, and the window's hint line shows it
// while the pointer is over the control, as text in the line at the
// window's bottom edge; with leaving, the line empties again once the
// pointer has left the window. The
// views are the window's own table, so a control without a hint is named.
void hoverEveryControl(CAttachedEditor& editor, IEditorTestAccess* access, const std::vector<SInputView>& views,
                       u64 window, const std::string& status, const char* name, bool leaving) {
  ASSERT_FALSE(views.empty());
  for (const SInputView& v : views)
    EXPECT_FALSE(v.hint.empty()) << v.path << " (" << v.tag
                                 << ") has no hint: its declaration needs a \"hint\" saying what it does";
  Display* display = static_cast<Display*>(editor.window.display());
  const auto shown = [&] {
    SShownWindow s;
    EXPECT_TRUE(capture(display, window, s));
    return s;
  };
  const auto line = [&] {
    const SShownWindow s = shown();
    return s.height > kLineH ? s.area(0, s.height - kLineH, s.width, kLineH) : std::vector<u32>();
  };
  const auto hint = [&] { return attributeOf(access, status.c_str(), "title"); };
  ASSERT_EQ(editor.xdotool("mousemove 2550 1590", 0), 0);
  ASSERT_TRUE(editor.waitUntil([&] { return hint().empty(); })) << hint();
  const std::vector<u32> empty = line();
  i32 hovered = 0;
  for (const SInputView& v : views) {
    if (!v.shown() || v.hint.empty())
      continue;
    SCOPED_TRACE(v.path + " (" + v.tag + ")");
    const i32 x = v.x + v.width / 2;
    const i32 y = v.y + v.height / 2;
    // Where another control lies over this one, the line shows either's hint.
    std::vector<std::string> hints;
    for (const SInputView& o : views)
      if (o.x <= x && x < o.x + o.width && o.y <= y && y < o.y + o.height)
        hints.push_back(o.hint);
    const auto expected = [&] {
      const std::string now = hint();
      return !now.empty() && std::find(hints.begin(), hints.end(), now) != hints.end();
    };
    ASSERT_EQ(editor.xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                                 std::to_string(y),
                             0),
              0);
    EXPECT_TRUE(editor.waitUntil(expected, 10000))
        << "the hint line shows \"" << hint() << "\", not \"" << v.hint << "\"";
    EXPECT_TRUE(editor.waitUntil([&] { return line() != empty; }, 10000)) << "the hint line shows no text";
    ++hovered;
  }
  EXPECT_GT(hovered, 0);
  saveShot(shown(), name);
  if (!leaving)
    return;
  ASSERT_EQ(editor.xdotool("mousemove 2550 1590", 0), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return hint().empty(); })) << hint();
  EXPECT_TRUE(editor.waitUntil([&] { return line() == empty; })) << "the hint line keeps its text";
}

// Every view of the window at root that the hint line at its bottom edge
// (kLineH high, in a window width x height) lies over in part: the views
// that hold the window's texts, and their children, each named by its path
// (a child by its parent's path and its tag). Views that hold the whole
// line (the window's content, its overlays), the line's own and plain
// views, which only place others and draw nothing, are left out.
std::vector<std::string> viewsUnderTheLine(IEditorTestAccess* access, const std::string& root, i32 width,
                                           i32 height) {
  std::vector<char> text(1 << 18, 0);
  EXPECT_EQ(access->listTextViews(root.c_str(), text.data(), static_cast<int32>(text.size())), kResultOk);
  std::vector<std::string> holders;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::string path = line.substr(0, line.find('\t'));
    if (path.find(".window-status") != std::string::npos)
      continue;
    for (; path.size() > root.size(); path = path.substr(0, path.rfind('.')))
      if (std::find(holders.begin(), holders.end(), path) == holders.end())
        holders.push_back(path);
  }
  std::vector<std::string> under;
  const auto check = [&](const std::string& name, const std::string& area, const std::string& visible) {
    i32 x = 0, y = 0, w = 0, h = 0;
    std::istringstream(area) >> x >> y >> w >> h;
    const bool holdsTheLine = x <= 0 && x + w >= width && y + h >= height;
    if (visible == "1" && w > 0 && h > 0 && y + h > height - kLineH && y < height && !holdsTheLine)
      under.push_back(name + " (" + area + ")");
  };
  for (const std::string& path : holders) {
    std::vector<char> described(1 << 16, 0);
    if (access->describeView(path.c_str(), described.data(), static_cast<int32>(described.size())) != kResultOk)
      continue;
    std::istringstream rows(described.data());
    for (std::string row; std::getline(rows, row);) {
      std::istringstream fields(row);
      std::string kind, tag, area, visible;
      std::getline(fields, kind, '\t');
      std::getline(fields, tag, '\t');
      std::getline(fields, area, '\t');
      std::getline(fields, visible, '\t');
      if ((kind == "view" || kind == "child") && tag != "ui:view")
        check(kind == "view" ? path : path + " > " + tag, area, visible);
    }
  }
  std::sort(under.begin(), under.end());
  under.erase(std::unique(under.begin(), under.end()), under.end());
  return under;
}

TEST_F(CTrembalornBundleEditorHintsThreads, EveryControlOfTheMainWindowShowsItsHint) {
  if (!openSharedEditor(fourChannels(), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::vector<SInputView> views = inputViewsOf(access, "ui.main-window");
  EXPECT_GT(views.size(), 40u);
  // The line at the bottom edge hides no control, frame or meter: the
  // window keeps room for it.
  for (const std::string& covered : viewsUnderTheLine(access, "ui.main-window", 758, 663))
    ADD_FAILURE() << covered << " lies under the hint line";
  hoverEveryControl(editor, access, views, editor.window.parentId(), kStatusPath, "editor-hints-main", true);
}

// The same in every window the main window opens, each opened and closed
// with its button: the windows come from the editor's own list of openers,
// so a window the document gains later is walked as well.
TEST_F(CTrembalornBundleEditorHintsThreads, EveryControlOfTheOtherWindowsShowsItsHint) {
  if (!openSharedEditor(fourChannels(), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  Display* display = static_cast<Display*>(editor.window.display());
  const std::vector<SWindowOpener> openers = windowOpenersOf(access);
  std::vector<std::string> tags;
  for (const SWindowOpener& o : openers)
    tags.push_back(o.tag);
  for (const char* tag : {"ui:win-global-settings", "ui:uicolor-editor", "ui:win-preset-manager", "ui:preset-manager-eq",
                          "ui:win-routing", "ui:win-keys", "ui:win-meters", "ui:gate-editor", "ui:spectrum-editor"})
    EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << "no opener of " << tag;
  for (const SWindowOpener& opener : openers) {
    SCOPED_TRACE(opener.path + " opens " + opener.tag);
    const std::vector<u64> before = mappedTopLevels(display);
    const std::string click =
        at(editor, opener.x + opener.width / 2, opener.y + opener.height / 2) + " click 1";
    ASSERT_EQ(editor.xdotool(click, 300), 0);
    const u64 window = editor.awaitNewWindow(before);
    ASSERT_NE(window, 0u) << "no window opened";
    std::string root;
    ASSERT_TRUE(editor.waitUntil([&] {
      root = rootOpenedBy(access, opener);
      return !root.empty();
    })) << "no window of the tree";
    // The root's "window-status-path" names the object whose title its hint line shows.
    std::string status = attributeOf(access, root.c_str(), "window-status-path");
    if (status == "<none>")
      status.clear();
    EXPECT_NE(status, "") << root << " has no hint line: its root view needs a \"window-status-path\"";
    std::vector<SInputView> views;
    ASSERT_TRUE(editor.waitUntil([&] {
      views = inputViewsOf(access, root.c_str());
      return !views.empty();
    })) << "no control in " << root;
    // The line at the bottom edge hides no control: the window has room for it.
    SShownWindow shown;
    ASSERT_TRUE(capture(display, window, shown));
    for (const SInputView& v : views) {
      if (v.shown()) {
        EXPECT_LE(v.y + v.height, shown.height - kLineH) << v.path << " lies under the hint line";
      }
    }
    if (!status.empty())
      hoverEveryControl(editor, access, views, window, root + "." + status,
                        ("editor-hints-" + opener.tag.substr(opener.tag.find(':') + 1)).c_str(), false);
    ASSERT_EQ(editor.xdotool(click, 300), 0);
    ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the window did not close";
  }
}

// The hint line keeps out of the pointer's way: reached, it jumps to the top
// (below the title strip), and reached there, back to the bottom.
TEST_F(CTrembalornBundleEditorHintsThreads, TheHintLineMovesAwayFromThePointer) {
  if (!openSharedEditor(fourChannels(), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const char* line = "ui.main-window.window-status.status-line";
  EXPECT_EQ(attributeOf(access, line, "placement"), "bottom");
  ASSERT_EQ(editor.xdotool(at(editor, 300, kLineY + kLineH / 2), 0), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return attributeOf(access, line, "placement") == "top"; }));
  ASSERT_EQ(editor.xdotool(at(editor, 300, 200), 100), 0);
  ASSERT_EQ(editor.xdotool(at(editor, 300, kLineTop + kLineH / 2), 0), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return attributeOf(access, line, "placement") == "bottom"; }));
}

// On a 4-channel bus in two stereo groups, a drag on the output gain knob
// with Alt held shows the knob's multi-change panel with a line for each
// group, raises the output gain of both groups by the same decibels, and
// one undo takes both changes back.
TEST_F(CTrembalornBundleEditorHintsThreads, AnAltDragChangesEveryChannelGroupAsOneUndoStep) {
  if (!openSharedEditor(fourChannels(), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  ASSERT_EQ(bundletest::takeLines(plugin_->setState(defaultStateWith(kTwoStereoGroups))), "");
  // The grouping reaches the editor over the link: channel 3 in the second group.
  ASSERT_TRUE(editor.waitUntil([&] {
    double values[8] = {};
    int32 count = 8;
    return access->readBridgeValues("ui.grouping-bridge", 0, values, &count) == kResultOk && count >= 3 &&
           values[2] > values[0];
  })) << "the two groups did not reach the editor";
  const SInputView knob = inputView(access, "outgain.knob");
  ASSERT_TRUE(knob.shown());
  const f64 before[2] = {plugin_->getParameter(outGainOf(0)), plugin_->getParameter(outGainOf(1))};
  editor.handler.clear();

  const std::string panel = knob.path + ".multichange-display.items";
  ASSERT_EQ(editor.xdotool(at(editor, knob.x + knob.width / 2, knob.y + knob.height / 2), 100), 0);
  ASSERT_EQ(editor.xdotool("keydown alt mousedown 1", 100), 0);
  for (int step = 0; step < 6; ++step)
    ASSERT_EQ(editor.xdotool("mousemove_relative -- 0 -4", 60), 0);
  // While the drag lasts, the panel lists both groups.
  EXPECT_TRUE(editor.waitUntil([&] {
    return attributeOf(access, (panel + ".item").c_str(), "group-name") != "<none>" &&
           attributeOf(access, (panel + ".item#1").c_str(), "group-name") != "<none>";
  })) << "the multi-change panel does not list two groups";
  EXPECT_NE(attributeOf(access, (panel + ".item").c_str(), "group-name"),
            attributeOf(access, (panel + ".item#1").c_str(), "group-name"));
  EXPECT_EQ(attributeOf(access, (panel + ".item#2").c_str(), "group-name"), "<none>") << "more lines than groups";
  // Seen once it has faded in.
  editor.frame.runFor(500);
  editor.shot("editor-hints-alt-drag");
  ASSERT_EQ(editor.xdotool("mouseup 1 keyup alt", 100), 0);

  EXPECT_TRUE(editor.waitUntil([&] {
    return plugin_->getParameter(outGainOf(0)) != before[0] && plugin_->getParameter(outGainOf(1)) != before[1];
  })) << "the drag did not change both groups' output gain";
  EXPECT_GT(editor.handler.count(EKind::kPerformEdit, outGainOf(0)), 0);
  EXPECT_GT(editor.handler.count(EKind::kPerformEdit, outGainOf(1)), 0);
  // Both groups rise by the same amount, the one the dragged group's knob
  // shows: the same normalised step (the gain's scale is even in dB) and the
  // same decibels in the host's texts, short of the range's end.
  const f64 after[2] = {plugin_->getParameter(outGainOf(0)), plugin_->getParameter(outGainOf(1))};
  const auto decibels = [&](u32 group, f64 normalized) {
    Vst::String128 text = {};
    EXPECT_EQ(plugin_->controller()->getParamStringByValue(outGainOf(group), normalized, text), kResultOk);
    std::string ascii;
    for (const Vst::TChar* c = text; *c != 0; ++c)
      ascii += static_cast<char>(*c);
    return std::strtod(ascii.c_str(), nullptr);
  };
  const f64 rise[2] = {decibels(0, after[0]) - decibels(0, before[0]), decibels(1, after[1]) - decibels(1, before[1])};
  EXPECT_GT(rise[0], 0.0);
  EXPECT_LT(after[0], 1.0) << "the drag went to the end of the range";
  EXPECT_NEAR(after[1] - before[1], after[0] - before[0], 1e-9)
      << "group 1 rose by " << rise[0] << " dB, group 2 by " << rise[1] << " dB";
  EXPECT_NEAR(rise[1], rise[0], 0.11) << "group 1 rose by " << rise[0] << " dB, group 2 by " << rise[1] << " dB";

  char title[256] = {};
  ASSERT_EQ(editor.undoWhenRecorded(access, title, sizeof(title)), kResultOk);
  EXPECT_TRUE(editor.waitUntil([&] {
    return plugin_->getParameter(outGainOf(0)) == before[0] && plugin_->getParameter(outGainOf(1)) == before[1];
  })) << "one undo (\"" << title << "\") did not take back both groups' change";
}

// The per-band knobs carry the same knob of the other bands along: the
// wheel with Ctrl held on band 1's compressor threshold turns the threshold
// of all three bands; without Ctrl it turns band 1's alone.
TEST_F(CTrembalornBundleEditorHintsThreads, ACtrlWheelTurnsTheSameKnobOfEveryBand) {
  if (!openSharedEditor(fourChannels(), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  // The thresholds' host parameters, band by band, from the controls' table.
  std::vector<char> text(65536, 0);
  ASSERT_EQ(access->listControls("ui.main-window", text.data(), static_cast<int32>(text.size())), kResultOk);
  std::vector<i32> hosts(3, -1);
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string path, tag, param;
    i32 group = 0, element = 0, host = -1;
    std::getline(fields, path, '\t');
    std::getline(fields, tag, '\t');
    std::getline(fields, param, '\t');
    fields >> group >> element >> host;
    for (i32 band = 0; band < 3; ++band)
      if (tag == "ui:knob" &&
          path.rfind("ui.main-window.content.sections.band-" + std::to_string(band + 1) + ".comp-knobs.comp-threshold.",
                     0) == 0)
        hosts[static_cast<size_t>(band)] = host;
  }
  for (i32 h : hosts)
    ASSERT_GE(h, 0) << "a band's threshold knob is missing";
  const auto values = [&] {
    std::vector<f64> out;
    for (i32 h : hosts)
      out.push_back(plugin_->getParameter(static_cast<u32>(h)));
    return out;
  };
  SInputView knob;
  for (const SInputView& v : inputViewsOf(access, "ui.main-window"))
    if (v.tag == "ui:knob" && v.path.find(".band-1.comp-knobs.comp-threshold.") != std::string::npos)
      knob = v;
  ASSERT_TRUE(knob.shown());
  ASSERT_EQ(editor.xdotool(at(editor, knob.x + knob.width / 2, knob.y + knob.height / 2), 100), 0);

  std::vector<f64> before = values();
  ASSERT_EQ(editor.xdotool("click 5", 100), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return values()[0] != before[0]; })) << "the wheel did not turn band 1";
  EXPECT_EQ(values()[1], before[1]) << "band 2 followed without Ctrl";
  EXPECT_EQ(values()[2], before[2]) << "band 3 followed without Ctrl";

  before = values();
  ASSERT_EQ(editor.xdotool("keydown ctrl click 5 keyup ctrl", 100), 0);
  EXPECT_TRUE(editor.waitUntil([&] {
    const std::vector<f64> now = values();
    return now[0] < before[0] && now[1] < before[1] && now[2] < before[2];
  })) << "Ctrl and the wheel did not turn every band's threshold down";
}

// The panels' light at the editor's two common sizes: the hint line with a
// knob's hint, and the spotlight the "Spotlight" setting switches off and on
// again, seen on the screen. The settings, the scale among them, live in a
// folder of the test's own.
class CTrembalornBundleEditorLightThreads : public CBundleEditorTest,
                                            public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CBundleEditorTest::SetUp();
  }
};

// The brightness of a shot: the sum of every pixel's three bytes.
u64 brightness(const std::vector<u32>& pixels) {
  u64 sum = 0;
  for (u32 p : pixels)
    sum += ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff);
  return sum;
}

TEST_P(CTrembalornBundleEditorLightThreads, TheSpotlightFollowsItsSetting) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string suffix = std::string("-") + GetParam();
  Display* display = static_cast<Display*>(editor.window.display());
  const auto shown = [&] {
    std::vector<u32> pixels;
    i32 width = 0;
    i32 height = 0;
    EXPECT_TRUE(editor.window.capture(pixels, width, height));
    return pixels;
  };

  // A knob's hint in the line.
  const SInputView knob = inputView(access, "outgain.knob");
  ASSERT_TRUE(knob.shown());
  ASSERT_EQ(editor.xdotool(at(editor, knob.x + knob.width / 2, knob.y + knob.height / 2), 0), 0);
  ASSERT_TRUE(editor.waitUntil([&] { return hintShown(access) == knob.hint; })) << hintShown(access);
  editor.frame.runFor(300);
  editor.shot(("editor-hints-line" + suffix).c_str());

  // The "Spotlight" switch of the settings window, clicked as a person
  // does: the window opened from the title strip, the switch and the close
  // button found in that window's own table, the window closed again.
  const std::vector<u64> before = mappedTopLevels(display);
  const auto toggleSpotlight = [&] {
    const SInputView settings = inputView(access, "title-strip.settings");
    ASSERT_EQ(editor.xdotool(at(editor, settings.x + settings.width / 2, settings.y + settings.height / 2) +
                                 " click 1",
                             300),
              0);
    const u64 window = editor.awaitNewWindow(before);
    ASSERT_NE(window, 0u) << "the settings window did not open";
    SInputView box;
    SInputView close;
    ASSERT_TRUE(editor.waitUntil([&] {
      for (const SInputView& v : inputViewsOf(access, "ui"))
        if (v.endsWith(".ui-spotlight.checkbox") && v.shown())
          box = v;
      for (const SInputView& v : inputViewsOf(access, "ui"))
        if (v.root == box.root && v.endsWith(".head.close") && v.shown())
          close = v;
      return box.shown() && close.shown();
    })) << "no spotlight switch or close button in the settings window";
    const auto click = [&](const SInputView& v) {
      return editor.xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(v.x + v.width / 2) +
                                " " + std::to_string(v.y + v.height / 2) + " click 1",
                            300);
    };
    ASSERT_EQ(click(box), 0);
    ASSERT_EQ(click(close), 0);
    ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the settings window did not close";
    ASSERT_EQ(editor.xdotool("mousemove 2550 1590", 300), 0);
  };

  // The pointer off the editor: lit, unlit, lit again.
  ASSERT_EQ(editor.xdotool("mousemove 2550 1590", 300), 0);
  const std::vector<u32> lit = editor.shot(("editor-spotlight-on" + suffix).c_str());
  ASSERT_NO_FATAL_FAILURE(toggleSpotlight());
  EXPECT_TRUE(editor.waitUntil([&] { return brightness(shown()) < brightness(lit); }))
      << "switching the spotlight off did not darken the panels";
  const std::vector<u32> unlit = editor.shot(("editor-spotlight-off" + suffix).c_str());
  ASSERT_NO_FATAL_FAILURE(toggleSpotlight());
  EXPECT_TRUE(editor.waitUntil([&] { return brightness(shown()) > brightness(unlit); }))
      << "switching the spotlight on again did not light the panels";
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundleEditorLightThreads, ::testing::Values("1.0", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "One" : "Two");
                         });

} // namespace editorhints
} // namespace
} // namespace kel
