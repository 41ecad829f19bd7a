// A walk over every control of the product's main window, through the built
// bundle in a host's window: the table of controls comes from the editor's
// own tree (each view that shows a parameter through a bridged ui-param, and
// where its layout put it), so a control the document gains later is walked
// as well.

#include "CAttachedEditor.h"
#include "SListedControl.h"
#include "CDeclaredParams.h"
#include "CShownWindows.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using bundletest::CRecordingComponentHandler;
using EKind = CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleEditorWalkThreads : public CBundleEditorTest {};

using SControl = SListedControl;

std::vector<SControl> controlsOf(IEditorTestAccess* access, const std::string& window) {
  return listedControls(access, window);
}

// Lines of a listing of the test access, split at tabs.
using SRows = std::vector<std::vector<std::string>>;

SRows rowsOf(const char* text) {
  SRows out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
      fields.push_back(field);
    out.push_back(fields);
  }
  return out;
}

// Every shared setting of the editor and its value.
std::map<std::string, std::string> settingsOf(IEditorTestAccess* access) {
  std::vector<char> text(65536, 0);
  EXPECT_EQ(access->listSettings(text.data(), static_cast<int32>(text.size())), kResultOk);
  std::map<std::string, std::string> out;
  for (const auto& row : rowsOf(text.data()))
    out[row.at(0)] = row.size() > 1 ? row[1] : std::string();
  return out;
}

// How the walk drives a kind of control.
// The readouts of the main window have no controller of their own (no drag,
// no wheel): they are typed into, with a number far past one end of the
// range, which the parameter clamps to that end. A drop-down opens its list
// in a window of its own, where an item other than the current one is
// clicked.
enum class EInput { kWheel, kClick, kType, kList };
const std::map<std::string, EInput> kWalked = {{"ui:knob", EInput::kWheel},
                                               {"ui:simple-slider", EInput::kWheel},
                                               {"ui:readout", EInput::kType},
                                               {"ui:button-base", EInput::kClick},
                                               {"ui:selector-group-minimal2", EInput::kList}};
// Views that show a parameter or a setting but are not walked, and why: a
// kind missing from both tables fails the walk, so a new kind of control is
// not skipped unseen.
const std::map<std::string, const char*> kLeftOut = {
    // A click opens its list of spectrum presets in a window of its own; a
    // preset sets the spectrum's display together, and the title it shows
    // (the display mode) is no host parameter.
    {"ui:quick-preset-selector", "a preset of several settings"},
    // A click swaps the instance's whole state with the other one.
    {"ui:button-ab", "swaps every parameter"},
    // The drop-down rows of the routing and keys windows (a button opening a
    // list whose choice goes to the array): the parameter table operates one
    // of each parameter's rows, its element alone changing and one undo
    // taking it back; the routing window's tests choose in each kind of row.
    {"ui:control-array", "a list of rows the parameter table operates"},
    // A choice resizes every window of the editor: the scale tests open the
    // editor at each scale.
    {"ui:selector-scale", "resizes the editor"},
    // Its points are dragged on the curve, one by one, in the walk of the
    // surface's points below.
    {"ui:control-surface-layer", "the equaliser's surface"},
    // These draw what they show and take no input.
    {"ui:filter-response", "display only"},
    {"ui:spectrum-container", "display only"},
    {"ui:spectrum", "display only"},
};

// Drop-downs whose choice is no edit of the sound and stays out of the undo
// history: the group selector chooses the group every control shows. The
// walk chooses the old item again instead of an undo.
const std::set<std::string> kOutOfHistory = {"ui:selector-group-minimal2"};
// User parameters the undo history leaves out, so the walk cannot take
// their change back (neither stored with the instance nor persistent, as the
// meters' times, shared by every instance): the parameter table operates
// them without the undo.
const std::set<std::string>& paramsOutOfHistory() {
  static const std::set<std::string> out = [] {
    std::set<std::string> params;
    for (const bundletest::SDeclaredParam& d : bundletest::declaredParams())
      if (!d.visualName.empty() && !d.recorded)
        params.insert(d.param);
    return params;
  }();
  return out;
}

// The popup list's line pitch and its frame at scale 1.0 (font.small).
constexpr i32 kListPitch = 13;
constexpr i32 kListFrame = 12;

// How long the walk waits for a control's answer at most, and how often it
// looks: the answers come within a few frames, so it looks often.
constexpr i32 kWait = 20000;
constexpr i32 kStep = 15;

// xdotool's click and key commands as the walk gives them: by default
// xdotool pauses 100 ms after each click and 12 ms between keys, which over
// every step of the walk added up to a tenth of its time; the editor takes
// the events in the order the server queued them all the same. The two
// clicks of a double click keep a short gap between them.
constexpr const char* kClick = "click --delay 0 ";
constexpr const char* kDoubleClick = "click --repeat 2 --delay 30 ";
constexpr const char* kKeys = "key --delay 0 ";

// CAttachedEditor::waitUntil, looking every kStep ms.
template <class F> bool waitFor(CAttachedEditor& editor, F done, i32 ms = kWait) {
  for (i32 waited = 0; !done(); waited += kStep) {
    if (waited >= ms)
      return false;
    editor.frame.runFor(kStep);
  }
  return true;
}

bool sameElement(const SControl& a, const SControl& b) {
  return a.param == b.param && a.group == b.group && a.element == b.element;
}

// The pixels of the areas of a window, area after area, as the screen shows
// them (a pixel off the screen reads 0). A step looks at its control and the
// readouts of its parameter only: a read of the whole window for each look
// cost the walk most of its time, on a busy machine and under the
// sanitizers alike.
std::vector<u32> pixelsOf(Display* display, u64 window, const std::vector<SControl>& areas) {
  i32 originX = 0;
  i32 originY = 0;
  screenOrigin(display, window, originX, originY);
  const i32 screenWidth = DisplayWidth(display, DefaultScreen(display));
  const i32 screenHeight = DisplayHeight(display, DefaultScreen(display));
  std::vector<u32> out;
  std::vector<u32> read;
  for (const SControl& a : areas) {
    const i32 left = originX + a.x;
    const i32 top = originY + a.y;
    const i32 x0 = std::max(left, 0);
    const i32 y0 = std::max(top, 0);
    const i32 x1 = std::min(left + a.width, screenWidth);
    const i32 y1 = std::min(top + a.height, screenHeight);
    read.clear();
    if (x1 > x0 && y1 > y0) {
      XImage* image = XGetImage(display, DefaultRootWindow(display), x0, y0, static_cast<unsigned>(x1 - x0),
                                static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
      if (image != nullptr) {
        CHostEditorWindow::readImage(image, read);
        XDestroyImage(image);
      }
    }
    for (i32 y = top; y < top + a.height; ++y)
      for (i32 x = left; x < left + a.width; ++x) {
        const bool on = x >= x0 && x < x1 && y >= y0 && y < y1 && !read.empty();
        out.push_back(on ? read[static_cast<size_t>((y - y0) * (x1 - x0) + (x - x0))] : 0u);
      }
  }
  return out;
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('.')); }

// What shows control c's value: the readouts next to it (in the same view),
// or the control itself when there are none (a toggle button) or it is a
// readout.
std::vector<SControl> displaysOf(const std::vector<SControl>& all, const SControl& c) {
  std::vector<SControl> out;
  if (c.tag != "ui:readout")
    for (const SControl& other : all)
      if (other.tag == "ui:readout" && parentOf(other.path) == parentOf(c.path))
        out.push_back(other);
  if (out.empty())
    out.push_back(c);
  return out;
}

// A window the walk goes over: its root in the editor's tree and the X
// window that takes the pointer and gives the shots.
struct SWalked {
  std::string path;
  u64 id = 0;
  bool isHost = false;
};

// The whole window into the shot folder as name.png, when the run keeps
// shots: what a failed step left on the screen.
void saveWindow(CAttachedEditor& editor, const SWalked& window, const char* name) {
  if (test::shotFolder() == nullptr)
    return;
  if (window.isHost) {
    editor.shot(name);
    return;
  }
  SShownWindow shown;
  if (capture(static_cast<Display*>(editor.window.display()), window.id, shown))
    saveShot(shown, name);
}

// One walk over a window: an input on each control edits its element in
// one gesture, its readout follows, the readouts of the same parameter's
// other elements stay, and one undo takes the edit back. A control bound to
// a shared setting changes that setting alone and no host parameter, shows
// the new value, and shows the old one again once the setting is put back.
void walk(CAttachedEditor& editor, CVST3HostPlugin& plugin, IEditorTestAccess* access, const SWalked& target,
          i32& walked) {
  const std::vector<SControl> all = controlsOf(access, target.path);
  // One element, one control of a kind: a second knob on an element leaves
  // another element without one.
  std::map<std::string, std::string> shownBy;
  for (const SControl& c : all) {
    if (kWalked.count(c.tag) == 0 || c.isSetting())
      continue;
    const std::string key = c.tag + " " + c.param + " " + std::to_string(c.group) + " " + std::to_string(c.element);
    EXPECT_TRUE(shownBy.emplace(key, c.path).second) << c.path << " and " << shownBy[key] << " show " << key;
  }
  auto* display = static_cast<Display*>(editor.window.display());
  const std::string window = "--window " + std::to_string(target.id) + " ";
  const auto look = [&](const std::vector<SControl>& areas) { return pixelsOf(display, target.id, areas); };
  for (const SControl& c : all) {
    SCOPED_TRACE(c.path + " (" + c.tag + ", " + c.param + " element " + std::to_string(c.element) + ")");
    if (paramsOutOfHistory().count(c.param) != 0)
      continue;
    const auto input = kWalked.find(c.tag);
    if (input == kWalked.end()) {
      EXPECT_TRUE(kLeftOut.count(c.tag) == 1) << "a kind of control the walk does not know";
      continue;
    }
    // A view the layout keeps hidden cannot be operated; one that shows a
    // host parameter must be on the screen.
    if (c.width <= 0 || c.height <= 0) {
      EXPECT_LT(c.hostIndex, 0) << "not on the screen";
      continue;
    }
    // The button of a row that is the active one already: a click on it
    // chooses what is chosen.
    if (c.active != 0)
      continue;
    const std::vector<SControl> displays = displaysOf(all, c);
    for (const SControl& d : displays)
      EXPECT_TRUE(sameElement(d, c)) << "the readout next to it shows " << d.param << " element " << d.element;
    std::vector<SControl> others;
    for (const SControl& o : all)
      if (o.tag == "ui:readout" && o.param == c.param && !sameElement(o, c))
        others.push_back(o);
    const std::map<std::string, std::string> settingsBefore = settingsOf(access);
    const std::string setting = c.isSetting() ? c.param.substr(1) : std::string();
    if (c.isSetting()) {
      EXPECT_EQ(settingsBefore.count(setting), 1u) << "no such setting";
    }

    // A readout is not redrawn by the pointer's arrival on its knob or on
    // itself: its look before may come first. A control that shows itself
    // may be redrawn by the pointer's arrival: its look before is one that
    // holds still under the pointer.
    const bool showsItself = displays.front().path == c.path && c.tag != "ui:readout";
    std::vector<u32> before;
    if (!showsItself)
      before = look(displays);
    const std::string move =
        "mousemove " + window + std::to_string(c.x + c.width / 2) + " " + std::to_string(c.y + c.height / 2);
    if (showsItself) {
      ASSERT_EQ(editor.xdotool(move, 0), 0);
      before = look(displays);
      waitFor(
          editor,
          [&] {
            std::vector<u32> again = look(displays);
            const bool still = again == before;
            before = std::move(again);
            return still;
          },
          2000);
    }
    std::vector<std::vector<u32>> othersBefore;
    for (const SControl& o : others)
      othersBefore.push_back(look({o}));
    const std::string moveThen = showsItself ? std::string() : move + " ";
    const f64 value = c.hostIndex >= 0 ? plugin.getParameter(static_cast<u32>(c.hostIndex)) : 0.0;
    editor.handler.clear();
    // Down from the top of the range, up from anywhere else.
    const bool down = value > 0.99;
    bool chosen = true;
    // A drop-down's list: its item count and the item the control showed.
    i32 items = 0;
    i32 current = 0;
    const auto chooseItem = [&](i32 item) {
      const std::vector<u64> windowsBefore = mappedTopLevels(display);
      ASSERT_EQ(editor.xdotool(move + " " + kClick + "1", 0), 0);
      const u64 list = editor.awaitNewWindow(windowsBefore);
      ASSERT_NE(list, 0u) << "no list";
      SShownWindow shownList;
      ASSERT_TRUE(capture(display, list, shownList));
      items = (shownList.height - kListFrame) / kListPitch;
      if (item < 0) {
        current = static_cast<i32>(std::lround(value * std::max(items - 1, 1)));
        // The item after the current one, or the first from the last.
        item = items < 2 ? -1 : current + 1 < items ? current + 1 : 0;
      }
      if (item < 0) {
        // Nothing else to choose: the list closes as it came.
        chosen = false;
        ASSERT_EQ(editor.xdotool(move + " " + kClick + "1", 0), 0);
      } else {
        ASSERT_EQ(editor.xdotool("mousemove --window " + std::to_string(list) + " " +
                                     std::to_string(shownList.width / 2) + " " +
                                     std::to_string(kListFrame / 2 + item * kListPitch + kListPitch / 2) +
                                     " " + kClick + "1",
                                 0),
                  0);
      }
      EXPECT_TRUE(editor.awaitNoNewWindow(windowsBefore)) << "the list did not close";
    };
    if (input->second == EInput::kClick) {
      ASSERT_EQ(editor.xdotool(moveThen + kClick + "1", 0), 0);
    } else if (input->second == EInput::kWheel) {
      ASSERT_EQ(editor.xdotool(moveThen + kClick + (down ? "5" : "4"), 0), 0);
    } else if (input->second == EInput::kList) {
      // The list comes in a window of its own below the control.
      ASSERT_NO_FATAL_FAILURE(chooseItem(-1));
      if (!chosen) {
        ++walked;
        continue;
      }
    } else {
      // The edit box opens over the readout; the keys go there once it shows.
      // The edit box opens over the readout as a child view of it (an empty
      // text's box shows no caret, so the tree tells, not the pixels); the
      // keys go there once it is there. A double click that a loaded machine
      // spread over more than the double-click time was two clicks: then
      // once more.
      const size_t children = childViewCount(access, c.path);
      bool open = false;
      for (int attempt = 0; attempt < 2 && !open; ++attempt) {
        ASSERT_EQ(editor.xdotool(moveThen + kDoubleClick + "1", 0), 0);
        open = waitFor(editor, [&] { return childViewCount(access, c.path) > children; });
      }
      EXPECT_TRUE(open) << "no edit box";
      // The number, then the Return that takes it, in one run of keys.
      ASSERT_EQ(editor.xdotool(std::string(kKeys) + (down ? "minus " : "") + "9 9 9 9 9 9 Return", 0), 0);
    }
    // The readout shows the new value once it differs from the old one and
    // holds still (an edit box that closes is drawn over it for a frame).
    std::vector<u32> shownLast;
    std::map<std::string, std::string> settingsAfter;
    const bool followed = waitFor(editor, [&] {
      std::vector<u32> shownNow = look(displays);
      const bool still = shownNow == shownLast;
      shownLast = std::move(shownNow);
      if (c.isSetting()) {
        settingsAfter = settingsOf(access);
        if (settingsAfter[setting] == settingsBefore.at(setting))
          return false;
      }
      return (c.hostIndex < 0 || editor.handler.count(EKind::kEndEdit) > 0) && still && shownLast != before;
    });
    ++walked;
    EXPECT_TRUE(followed) << "no edit, or the control did not show it";
    if (!followed)
      saveWindow(editor, target, "editor-walk-failed");
    for (size_t i = 0; i < others.size(); ++i)
      EXPECT_TRUE(look({others[i]}) == othersBefore[i]) << others[i].path << " changed too";
    if (c.isSetting()) {
      // That setting alone, and no host parameter.
      for (const auto& [path, old] : settingsBefore)
        if (path != setting) {
          EXPECT_EQ(settingsAfter[path], old) << "the setting " << path << " changed too";
        }
      EXPECT_EQ(editor.handler.count(EKind::kBeginEdit), 0);
      EXPECT_EQ(editor.handler.count(EKind::kPerformEdit), 0);
      // Put back as the user left it, and shown so: a wheel step the other
      // way, or the old value stored again.
      if (input->second == EInput::kWheel) {
        // Wait until the step has been taken, whatever value it gave: the old
        // value written while the step is still on its way would be stepped
        // away from again.
        ASSERT_EQ(editor.xdotool(move + " " + kClick + (down ? "4" : "5"), 0), 0);
        waitFor(editor, [&] { return settingsOf(access).at(setting) != settingsAfter[setting]; });
      }
      if (settingsOf(access).at(setting) != settingsBefore.at(setting)) {
        EXPECT_EQ(access->writeSetting(setting.c_str(), settingsBefore.at(setting).c_str()), kResultOk);
      }
      EXPECT_TRUE(waitFor(editor, [&] {
        return settingsOf(access) == settingsBefore && look(displays) == before;
      })) << "the setting did not come back, or the control did not show it: " << [&] {
        std::string changed;
        for (const auto& [path, now] : settingsOf(access))
          if (settingsBefore.count(path) == 0 || settingsBefore.at(path) != now)
            changed += path + " " + (settingsBefore.count(path) != 0 ? settingsBefore.at(path) : "-") + " -> " + now + "; ";
        return changed.empty() ? std::string("the settings came back") : changed;
      }();
      continue;
    }
    if (c.hostIndex >= 0) {
      const u32 id = static_cast<u32>(c.hostIndex);
      EXPECT_EQ(editor.handler.count(EKind::kBeginEdit), 1);
      EXPECT_EQ(editor.handler.count(EKind::kEndEdit), 1);
      EXPECT_GE(editor.handler.count(EKind::kPerformEdit, id), 1);
      // A restart the edit asks for (a new latency) is no edit.
      for (const auto& call : editor.handler.calls()) {
        if (call.kind == EKind::kBeginEdit || call.kind == EKind::kPerformEdit ||
            call.kind == EKind::kEndEdit) {
          EXPECT_EQ(call.id, id) << "an edit of host parameter " << call.id;
        }
      }
      EXPECT_EQ(editor.handler.countOffThread(std::this_thread::get_id()), 0);
      EXPECT_NE(plugin.getParameter(id), value);
      // A number past the end of the range takes that end.
      if (input->second == EInput::kType) {
        EXPECT_EQ(plugin.getParameter(id), down ? 0.0 : 1.0) << "typed past the end";
      }
    }
    EXPECT_TRUE(settingsOf(access) == settingsBefore) << "a setting changed";
    if (kOutOfHistory.count(c.tag) != 0) {
      editor.handler.clear();
      ASSERT_NO_FATAL_FAILURE(chooseItem(current));
      if (c.hostIndex >= 0) {
        const u32 id = static_cast<u32>(c.hostIndex);
        EXPECT_TRUE(waitFor(editor, [&] { return std::fabs(plugin.getParameter(id) - value) < 1e-9; }))
            << "the old choice did not come back";
      }
      EXPECT_TRUE(waitFor(editor, [&] { return look(displays) == before; }))
          << "the control does not show the old choice";
      continue;
    }


    // One undo: the host sees the old value again, the readout shows it.
    char title[256] = {};
    tresult undone = kResultFalse;
    waitFor(editor, [&] {
      undone = access->undo("ui.interface-client", title, sizeof(title));
      return undone != kResultFalse;
    });
    EXPECT_EQ(undone, kResultOk) << "nothing to take back";
    if (c.hostIndex >= 0) {
      const u32 id = static_cast<u32>(c.hostIndex);
      EXPECT_TRUE(waitFor(editor, [&] { return std::fabs(plugin.getParameter(id) - value) < 1e-9; }))
          << "undo left host parameter " << id << " at " << plugin.getParameter(id) << ", not " << value;
    }
    EXPECT_TRUE(waitFor(editor, [&] { return look(displays) == before; })) << "the readout did not come back";
  }
}

void moveHostWindow(CAttachedEditor& editor) {
  auto* display = static_cast<Display*>(editor.window.display());
  XMoveWindow(display, static_cast<Window>(editor.window.parentId()), 1500, 300);
  XSync(display, False);
  editor.frame.runFor(200);
}

// Every control of the main window a user operates, walked once where the
// host opened its window and once more after the host moved it: a wheel
// step on each knob, a number typed into each readout, a click on each
// toggle and a choice in each drop-down edits only the element the control
// shows, in one gesture the host hears, the readout next to it shows the
// new value, and one undo brings the old one back to the host.
TEST_F(CTrembalornBundleEditorWalkThreads, EveryControlEditsItsElementOnceAndOneUndoTakesItBack) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const SWalked main{"ui.main-window", editor.window.parentId(), true};
  ASSERT_FALSE(controlsOf(access, main.path).empty());
  i32 walked = 0;
  ASSERT_NO_FATAL_FAILURE(walk(editor, *plugin_, access, main, walked));
  const i32 once = walked;
  EXPECT_GT(once, 0);

  moveHostWindow(editor);
  ASSERT_NO_FATAL_FAILURE(walk(editor, *plugin_, access, main, walked));
  EXPECT_EQ(walked, 2 * once);
}

// Every window a user opens from the main window, found in the editor's
// tree (each view whose command opens a window), and every control in it,
// walked as the main window's are: a control of a parameter edits its
// element in one gesture and one undo takes it back; a control of a shared
// setting changes that setting alone and shows it. Once where the host
// opened its window and once more after the host moved it.
TEST_F(CTrembalornBundleEditorWalkThreads, EveryControlOfEveryWindowTheMainWindowOpensIsWalked) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  auto* display = static_cast<Display*>(editor.window.display());
  const std::string host = "--window " + editor.parent() + " ";
  std::vector<char> text(65536, 0);
  ASSERT_EQ(access->listOpeners("ui.main-window", text.data(), static_cast<int32>(text.size())), kResultOk);
  const SRows openers = rowsOf(text.data());
  std::set<std::string> tags;
  for (const auto& opener : openers)
    tags.insert(opener.at(1));
  EXPECT_EQ(tags.count("ui:win-global-settings"), 1u) << "the settings window has no opener";
  i32 walked = 0;
  i32 settingsWalked = 0;
  const auto walkWindows = [&] {
    for (const auto& opener : openers) {
      SCOPED_TRACE(opener.at(0) + " opens " + opener.at(1));
      std::istringstream area(opener.at(2));
      i32 x = 0, y = 0, w = 0, h = 0;
      area >> x >> y >> w >> h;
      const std::string click =
          "mousemove " + host + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) + " " + kClick + "1";
      const std::vector<u64> before = mappedTopLevels(display);
      ASSERT_EQ(editor.xdotool(click, 0), 0);
      const u64 id = editor.awaitNewWindow(before);
      ASSERT_NE(id, 0u) << "no window came";
      // Its root in the tree: the window of that template its opener opened.
      std::string root;
      EXPECT_TRUE(waitFor(editor, [&] {
        std::vector<char> windows(65536, 0);
        access->listWindows(windows.data(), static_cast<int32>(windows.size()));
        for (const auto& row : rowsOf(windows.data()))
          if (row.size() > 2 && row[1] == opener.at(1) && row[2] == opener.at(0))
            root = row[0];
        return !root.empty();
      })) << "no window of the tree";
      // The pointer away from the window: its arrival may redraw a control.
      editor.xdotool("mousemove 2500 1550", 100);
      SShownWindow opened;
      if (capture(display, id, opened))
        saveShot(opened, ("editor-walk-" + opener.at(1).substr(opener.at(1).find(':') + 1)).c_str());
      if (!root.empty()) {
        const SWalked target{root, id, false};
        const i32 from = walked;
        ASSERT_NO_FATAL_FAILURE(walk(editor, *plugin_, access, target, walked));
        if (opener.at(1) == "ui:win-global-settings")
          settingsWalked += walked - from;
      }
      // The opener's second click closes it.
      ASSERT_EQ(editor.xdotool(click, 0), 0);
      EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the window did not close";
    }
  };
  ASSERT_NO_FATAL_FAILURE(walkWindows());
  const i32 once = walked;
  // The precisions, the check boxes and the rows of buttons of the settings.
  EXPECT_GE(settingsWalked, 12);
  moveHostWindow(editor);
  ASSERT_NO_FATAL_FAILURE(walkWindows());
  EXPECT_EQ(walked, 2 * once);
}

// A point of the main window's equaliser surface (see listPoints).
struct SPoint {
  std::string surface, layer;
  i32 point = 0, group = 0;
  std::string xBridge, yBridge;
  i32 xHost = -1, yHost = -1;
  i32 x = 0, y = 0;
};

std::vector<SPoint> pointsOf(IEditorTestAccess* access) {
  std::vector<char> text(65536, 0);
  EXPECT_EQ(access->listPoints("ui.main-window", text.data(), static_cast<int32>(text.size())), kResultOk);
  std::vector<SPoint> out;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SPoint p;
    std::getline(fields, p.surface, '\t');
    std::getline(fields, p.layer, '\t');
    fields >> p.point >> p.group;
    fields.ignore(1);
    std::getline(fields, p.xBridge, '\t');
    fields >> p.xHost;
    fields.ignore(1);
    std::getline(fields, p.yBridge, '\t');
    fields >> p.yHost >> p.x >> p.y;
    EXPECT_FALSE(fields.fail()) << line;
    out.push_back(p);
  }
  return out;
}

// Every element of every parameter the surface's points edit, by bridge.
using SBridgeValues = std::map<std::string, std::vector<f64>>;

SBridgeValues valuesOf(IEditorTestAccess* access, const std::vector<SPoint>& points) {
  SBridgeValues out;
  for (const SPoint& p : points)
    for (const std::string& bridge : {p.xBridge, p.yBridge}) {
      if (bridge == "-" || out.count(bridge) != 0)
        continue;
      std::vector<f64> values(256, 0.0);
      int32 count = static_cast<int32>(values.size());
      EXPECT_EQ(access->readBridgeValues(bridge.c_str(), p.group, values.data(), &count), kResultOk) << bridge;
      values.resize(static_cast<size_t>(count));
      out[bridge] = values;
    }
  return out;
}

// A parameter keeps the elements it was given; the ones past its last
// take the last one's value. Both lists padded so, to the longer's length.
void evenUp(std::vector<f64>& a, std::vector<f64>& b) {
  const size_t n = std::max(a.size(), b.size());
  if (!a.empty())
    a.resize(n, a.back());
  if (!b.empty())
    b.resize(n, b.back());
}

// Every point of the equaliser surface, before and after the host moved
// its window: a drag on the point moves that band's own elements (its
// frequency, and its gain where the point has one) and no other element of
// any parameter the surface edits; the host hears an edit of the point's
// host parameters only, in one gesture; one undo puts every element back.
TEST_F(CTrembalornBundleEditorWalkThreads, EveryPointOfTheSurfaceDragsItsOwnBandInOneUndoStep) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string window = "--window " + editor.parent() + " ";
  i32 walked = 0;
  const auto walkPoints = [&] {
    const std::vector<SPoint> listed = pointsOf(access);
    ASSERT_FALSE(listed.empty()) << "no points on the surface";
    for (size_t i = 0; i < listed.size(); ++i) {
      // Found again by layer and number: an undone drag may redraw them in
      // another order.
      std::vector<SPoint> now = pointsOf(access);
      const SPoint* found = nullptr;
      for (const SPoint& p : now)
        if (p.layer == listed[i].layer && p.point == listed[i].point)
          found = &p;
      ASSERT_NE(found, nullptr);
      const SPoint p = *found;
      SCOPED_TRACE(p.layer + " point " + std::to_string(p.point) + " at " + std::to_string(p.x) + "," +
                   std::to_string(p.y));
      SBridgeValues before = valuesOf(access, now);
      editor.handler.clear();
      // A short drag right and towards the middle, so that the point keeps
      // its place among its neighbours and stays on the plot.
      const i32 dy = p.y > 90 ? -12 : 12;
      ASSERT_EQ(editor.xdotool("mousemove " + window + std::to_string(p.x) + " " + std::to_string(p.y) +
                                   " mousedown 1 mousemove_relative -- 6 " + std::to_string(dy / 2) +
                                   " mousemove_relative -- 6 " + std::to_string(dy / 2) + " mouseup 1",
                               0),
                0);
      SBridgeValues after;
      const bool moved = waitFor(editor, [&] {
        after = valuesOf(access, now);
        return after.at(p.xBridge) != before.at(p.xBridge) &&
               ((p.xHost < 0 && p.yHost < 0) || editor.handler.count(EKind::kEndEdit) > 0);
      });
      ++walked;
      EXPECT_TRUE(moved) << "the drag did not move the band's frequency";
      // Only the point's own elements, and its frequency surely.
      for (auto& [bridge, values] : after) {
        std::vector<f64>& old = before.at(bridge);
        evenUp(values, old);
        for (size_t e = 0; e < values.size(); ++e) {
          const bool own = static_cast<i32>(e) == p.point && (bridge == p.xBridge || bridge == p.yBridge);
          if (!own) {
            EXPECT_EQ(values[e], old[e]) << bridge << " element " << e << " changed too";
          }
        }
      }
      EXPECT_NE(after.at(p.xBridge)[static_cast<size_t>(p.point)], before.at(p.xBridge)[static_cast<size_t>(p.point)]);
      if (p.yBridge != "-") {
        EXPECT_NE(after.at(p.yBridge)[static_cast<size_t>(p.point)],
                  before.at(p.yBridge)[static_cast<size_t>(p.point)])
            << "the drag did not move the band's gain";
      }
      // The host hears its own parameters of the point only, in one gesture.
      for (const auto& call : editor.handler.calls()) {
        if (call.kind == EKind::kBeginEdit || call.kind == EKind::kPerformEdit || call.kind == EKind::kEndEdit) {
          EXPECT_TRUE(static_cast<i32>(call.id) == p.xHost || static_cast<i32>(call.id) == p.yHost)
              << "an edit of host parameter " << call.id;
        }
      }
      if (p.xHost >= 0 || p.yHost >= 0) {
        EXPECT_EQ(editor.handler.count(EKind::kBeginEdit), 1);
        EXPECT_EQ(editor.handler.count(EKind::kEndEdit), 1);
      }
      EXPECT_EQ(editor.handler.countOffThread(std::this_thread::get_id()), 0);

      // One undo takes the whole drag back.
      char title[256] = {};
      tresult undone = kResultFalse;
      waitFor(editor, [&] {
        undone = access->undo("ui.interface-client", title, sizeof(title));
        return undone != kResultFalse;
      });
      EXPECT_EQ(undone, kResultOk) << "nothing to take back";
      SBridgeValues back;
      EXPECT_TRUE(waitFor(editor, [&] {
        back = valuesOf(access, now);
        for (auto& [bridge, values] : back)
          evenUp(values, before.at(bridge));
        return back == before;
      })) << "one undo did not put the band back";
      for (const auto& [bridge, values] : back)
        for (size_t e = 0; e < values.size() && e < before.at(bridge).size(); ++e) {
          EXPECT_EQ(values[e], before.at(bridge)[e]) << bridge << " element " << e << " after the undo";
        }
    }
  };
  ASSERT_NO_FATAL_FAILURE(walkPoints());
  const i32 once = walked;

  auto* display = static_cast<Display*>(editor.window.display());
  XMoveWindow(display, static_cast<Window>(editor.window.parentId()), 1500, 300);
  XSync(display, False);
  editor.frame.runFor(200);
  ASSERT_NO_FATAL_FAILURE(walkPoints());
  EXPECT_EQ(walked, 2 * once);
}

} // namespace
} // namespace kel
