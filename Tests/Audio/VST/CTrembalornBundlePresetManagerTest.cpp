// The preset manager window as a person uses it: opened from the title
// strip's button through the built bundle in a host's window on the test
// command's X server, banks and presets made with the pointer and named with
// the keyboard, a stored preset brought back by a double click, files chosen
// in the file dialog, and the window gone without a trace.

#include "CAttachedEditor.h"
#include "CPrivateSettingsFolder.h"
#include "CScriptedZenity.h"
#include "CShownWindows.h"

#include "Audio/Params/CAudioPreset.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/System/CAppData.h"

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using bundletest::CRecordingComponentHandler;
using EKind = CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads. The editor's settings,
// the shared banks among them, live in a folder of the test's own.
class CTrembalornBundlePresetManagerThreads : public CBundleEditorTest {};

// The main window and the manager drawn side by side, as the screen shows them.
void saveComposite(Display* display, u64 host, u64 manager, const char* name) {
  SShownWindow a;
  SShownWindow b;
  if (!capture(display, host, a) || !capture(display, manager, b))
    return;
  i32 ax = 0;
  i32 ay = 0;
  i32 bx = 0;
  i32 by = 0;
  screenOrigin(display, host, ax, ay);
  screenOrigin(display, manager, bx, by);
  const i32 left = std::min(ax, bx);
  const i32 top = std::min(ay, by);
  SShownWindow all;
  all.width = std::max(ax + a.width, bx + b.width) - left;
  all.height = std::max(ay + a.height, by + b.height) - top;
  all.pixels.assign(static_cast<size_t>(all.width) * static_cast<size_t>(all.height), 0x202020u);
  for (const auto* w : {&a, &b}) {
    const i32 ox = (w == &a ? ax : bx) - left;
    const i32 oy = (w == &a ? ay : by) - top;
    for (i32 y = 0; y < w->height; ++y)
      for (i32 x = 0; x < w->width; ++x)
        all.pixels[static_cast<size_t>((oy + y) * all.width + ox + x)] = w->at(x, y);
  }
  saveShot(all, name);
}

// The shared banks as every instance reads them: the local store's item,
// read from the settings folder by a store of the test's own.
std::vector<std::pair<std::string, std::vector<std::string>>> storedBanks() {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
  CByteBuffer bytes;
  store.getData(CString("shared-banks"), bytes, kAppDataTagPresetList, true);
  CMemoryReader memory(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioPresetBankList banks;
  if (CError* error = banks.read(memory)) {
    destroyError(error);
    return out;
  }
  for (i32 i = 0; i < banks.count(); ++i) {
    std::vector<std::string> names;
    for (i32 k = 0; k < banks.getBank(i)->getPresetCount(); ++k)
      names.push_back(banks.getBank(i)->getPreset(k)->getName().toStdString());
    out.emplace_back(banks.getBank(i)->getName().toStdString(), names);
  }
  return out;
}

using bundletest::CScriptedZenity;

// The title strip's preset manager button, in the main window's layout units
// at scale 1.0; in the manager window its lists' first rows, its buttons and
// its close button.
constexpr i32 kManagerButtonX = 355;
constexpr i32 kManagerButtonY = 19;
constexpr i32 kListTop = 59;
constexpr i32 kBankListX = 60;
constexpr i32 kPresetListX = 300;
constexpr i32 kRowY = 290 + 10;
constexpr i32 kSecondRowY = 314 + 10;
constexpr i32 kNewBankX = 56;
constexpr i32 kBankLoadX = 56;
constexpr i32 kAddPresetX = 339;
constexpr i32 kPresetSaveX = 339;
constexpr i32 kManagerCloseX = 526;
constexpr i32 kManagerCloseY = 20;
// Band 1's compressor threshold (host parameter 12).
using bundletest::kThreshold;

struct CManagerSession {
  CAttachedEditor& editor;
  std::vector<u64> before;

  Display* display() const { return static_cast<Display*>(editor.window.display()); }
  int click(u64 id, i32 x, i32 y, i32 ms = 400, int repeat = 1, int button = 1) {
    const int status = std::system(("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(x) +
                                    " " + std::to_string(y) + " click --repeat " + std::to_string(repeat) +
                                    " --delay 80 " + std::to_string(button))
                                       .c_str());
    editor.frame.runFor(ms);
    return status;
  }
  int keys(const std::string& arguments) {
    const int status = std::system(("xdotool " + arguments).c_str());
    editor.frame.runFor(300);
    return status;
  }
  std::vector<u64> newWindows() const { return kel::newWindows(display(), before); }
  // The newest of expectedNew new windows, once exactly that many are there;
  // 0 when they did not come.
  u64 waitForWindow(size_t expectedNew = 1) { return editor.awaitNewWindows(before, expectedNew); }
  // Opens the manager with the title strip's button: its id in manager; a
  // failure when it does not come.
  void openManager(u64& manager) {
    ASSERT_EQ(click(editor.window.parentId(), kManagerButtonX, kManagerButtonY, 800), 0);
    manager = waitForWindow();
    ASSERT_NE(manager, 0u) << "the preset manager did not open";
  }
  SShownWindow shot(u64 id, const char* name) {
    SShownWindow shown;
    EXPECT_TRUE(capture(display(), id, shown));
    saveShot(shown, name);
    return shown;
  }
  // Runs the loop until stored() holds.
  template <class F> bool waitFor(F stored) { return editor.waitUntil(stored); }
  // A double click at x, y of window id, again until done() holds (see
  // CAttachedEditor::doubleClickUntil).
  template <class F, class B = void (*)()> bool doubleClickUntil(u64 id, i32 x, i32 y, F done, B ahead = [] {}) {
    return editor.doubleClickUntil(at(id, x, y), done, ahead);
  }
};

// The preset manager opens from the title strip's button and shows the
// registry's banks; a new bank and a preset captured from the instance are
// named by typing and kept in the shared banks every instance reads; a
// host parameter changed afterwards comes back when the preset is
// activated by a double click; a preset saved and a bank loaded through the
// file dialog write and read files, and a file that is no bank says so in a
// message window; a right click captures a preset above the selected one;
// the close button takes the window away, and nothing is left behind when
// the editor goes.
TEST_F(CTrembalornBundlePresetManagerThreads, PresetsAreStoredNamedAndActivatedAndTheWindowLeavesNothing) {
  if (!takeDisplay(kWithXdotool))
    return;
  CScriptedZenity dialog;
  CVST3HostPlugin plugin;
  make(plugin, 48000.0);
  ASSERT_FALSE(HasFatalFailure());
  // A first opening makes what the process keeps (the display connection).
  { CAttachedEditor first(plugin); ASSERT_NO_FATAL_FAILURE(first.attach()); }
  const size_t descriptors = bundletest::openDescriptors();

  auto editor = std::make_unique<CAttachedEditor>(plugin);
  ASSERT_NO_FATAL_FAILURE(editor->attach());
  CManagerSession s{*editor, {}};
  const u64 host = editor->window.parentId();
  s.before = mappedTopLevels(s.display());

  // Opened: one new window beside the editor, with its two lists framed and
  // its rows of buttons drawn.
  u64 manager = 0;
  ASSERT_NO_FATAL_FAILURE(s.openManager(manager));
  SShownWindow shown = s.shot(manager, "preset-manager");
  saveComposite(s.display(), host, manager, "main-window-with-preset-manager");
  ASSERT_EQ(shown.width, 560);
  ASSERT_EQ(shown.height, 352);
  EXPECT_GT(shown.colours(11, kListTop, 190, 40), 4u) << "no bank names";
  EXPECT_GT(shown.colours(8, 290, 196, 44), 4u) << "no bank buttons";
  EXPECT_GT(shown.colours(212, 290, 340, 44), 4u) << "no preset buttons";

  // A new bank: its name editor opens at once, the typed name is kept.
  ASSERT_EQ(s.click(manager, kNewBankX, kRowY, 800), 0);
  ASSERT_EQ(s.keys("key ctrl+a BackSpace"), 0);
  ASSERT_EQ(s.keys("type --delay 30 Drums"), 0);
  ASSERT_EQ(s.keys("key Return"), 0);
  EXPECT_TRUE(s.waitFor([] { return storedBanks().size() == 1 && storedBanks()[0].first == "Drums"; }))
      << "the new bank was not kept under its typed name";

  // The instance's state captured into it; the new preset's name editor opens.
  const f64 stored = plugin.getParameter(kThreshold);
  ASSERT_EQ(s.click(manager, kAddPresetX, kRowY, 1000), 0);
  ASSERT_TRUE(s.waitFor([] { return storedBanks().size() == 1 && storedBanks()[0].second.size() == 1; }))
      << "no preset was captured";
  ASSERT_EQ(s.keys("key ctrl+a BackSpace"), 0);
  ASSERT_EQ(s.keys("type --delay 30 Punchy"), 0);
  ASSERT_EQ(s.keys("key Return"), 0);
  std::string storedName;
  EXPECT_TRUE(s.waitFor([&] {
    const auto banks = storedBanks();
    storedName = banks.size() == 1 && banks[0].second.size() == 1 ? banks[0].second[0] : std::string();
    return storedName.size() > 7 && storedName.substr(storedName.size() - 7) == ":Punchy";
  })) << "the typed name was not stored: " << storedName;
  shown = s.shot(manager, "preset-manager-stored");
  saveComposite(s.display(), host, manager, "main-window-with-preset-manager-stored");

  // The host moves the parameter away; a double click on the preset brings
  // the stored state back, told to the host as edits on its main thread.
  const f64 moved = stored > 0.5 ? 0.1 : 0.9;
  ASSERT_TRUE(plugin.setParameter(kThreshold, moved));
  editor->frame.runFor(300);
  ASSERT_NEAR(plugin.getParameter(kThreshold), moved, 1e-6);
  editor->handler.clear();
  EXPECT_TRUE(s.doubleClickUntil(manager, kPresetListX, kListTop + 8,
                                 [&] { return std::abs(plugin.getParameter(kThreshold) - stored) < 1e-6; }))
      << "the stored preset did not bring the parameter back: " << plugin.getParameter(kThreshold);
  EXPECT_GE(editor->handler.count(EKind::kPerformEdit, kThreshold), 1);
  EXPECT_EQ(editor->handler.countOffThread(std::this_thread::get_id()), 0);

  // The selected preset saved through the dialog, which proposes the
  // product's name before the preset's.
  const std::string presetFile = dialog.folder() + "/punchy.cpf";
  dialog.answer(presetFile);
  ASSERT_EQ(s.click(manager, kPresetSaveX, kSecondRowY, 800), 0);
  ASSERT_TRUE(s.waitFor([&] { return std::filesystem::exists(presetFile); })) << "the preset was not saved";
  EXPECT_NE(dialog.lastArguments().find("--filename=Trembalorn_Punchy"), std::string::npos)
      << dialog.lastArguments();
  CAudioPreset saved;
  ASSERT_EQ(bundletest::takeLines(saved.readCompressed(CString(presetFile.c_str()))), "");
  EXPECT_EQ(saved.getName().toStdString(), storedName);

  // A file that is no bank, chosen in the bank dialog: a message window
  // says so, the banks stay as they were, and its button closes it.
  const std::string junk = dialog.folder() + "/junk.cbf";
  std::ofstream(junk) << "not a bank";
  dialog.answer(junk);
  ASSERT_EQ(s.click(manager, kBankLoadX, kSecondRowY, 800), 0);
  ASSERT_NE(s.waitForWindow(2), 0u) << "no message window";
  const std::vector<u64> opened = s.newWindows();
  ASSERT_EQ(opened.size(), 2u);
  const u64 messageId = opened[0] == manager ? opened[1] : opened[0];
  const SShownWindow messageShown = s.shot(messageId, "preset-manager-message");
  EXPECT_GT(messageShown.colours(0, 0, messageShown.width, messageShown.height), 8u) << "the message is blank";
  EXPECT_EQ(storedBanks().size(), 1u);
  ASSERT_EQ(s.click(messageId, messageShown.width - 10 - 32, messageShown.height - 10 - 10), 0);
  EXPECT_EQ(s.waitForWindow(1), manager) << "the message window stayed";

  // Without the dialog's program the button does not just do nothing: a
  // message window says what is missing.
  dialog.remove();
  ASSERT_EQ(s.click(manager, kBankLoadX, kSecondRowY, 800), 0);
  ASSERT_NE(s.waitForWindow(2), 0u) << "no message window for the missing program";
  const std::vector<u64> told = s.newWindows();
  ASSERT_EQ(told.size(), 2u);
  const u64 missingId = told[0] == manager ? told[1] : told[0];
  const SShownWindow missingShown = s.shot(missingId, "preset-manager-no-dialog");
  EXPECT_GT(missingShown.colours(0, 0, missingShown.width, missingShown.height), 8u) << "the message is blank";
  ASSERT_EQ(s.click(missingId, missingShown.width - 10 - 32, missingShown.height - 10 - 10), 0);
  EXPECT_EQ(s.waitForWindow(1), manager) << "the message window stayed";
  dialog.answer("");

  // A right click on the capture button puts the new preset above the
  // selected one; Escape leaves its name as captured.
  ASSERT_EQ(s.click(manager, kAddPresetX, kRowY, 1000, 1, 3), 0);
  EXPECT_TRUE(s.waitFor([&] {
    const auto banks = storedBanks();
    return banks.size() == 1 && banks[0].second.size() == 2 && banks[0].second[1] == storedName;
  })) << "the captured preset was not put above the selected one: " << [] {
    std::string all;
    for (const auto& bank : storedBanks())
      for (const auto& name : bank.second)
        all += name + ", ";
    return all;
  }();
  ASSERT_EQ(s.keys("key Escape"), 0);

  // Closed by its button, a message left open over it going with it; the
  // title strip's button opens it again and a second click closes it.
  dialog.remove();
  ASSERT_EQ(s.click(manager, kBankLoadX, kSecondRowY, 800), 0);
  ASSERT_NE(s.waitForWindow(2), 0u) << "no message window";
  ASSERT_EQ(s.click(manager, kManagerCloseX, kManagerCloseY), 0);
  EXPECT_TRUE(s.waitFor([&] { return s.newWindows().empty(); })) << "the message stayed";
  ASSERT_EQ(s.click(host, kManagerButtonX, kManagerButtonY, 800), 0);
  EXPECT_NE(s.waitForWindow(), 0u) << "the preset manager did not open again";
  ASSERT_EQ(s.click(host, kManagerButtonX, kManagerButtonY), 0);
  EXPECT_EQ(s.newWindows().size(), 0u);

  // Left open when the host removes the editor, it goes with the editor.
  ASSERT_EQ(s.click(host, kManagerButtonX, kManagerButtonY, 800), 0);
  EXPECT_NE(s.waitForWindow(), 0u);
  editor->view->removed();
  editor->view->setFrame(nullptr);
  editor->view->release();
  editor->view = nullptr;
  editor->frame.runFor(300);
  EXPECT_EQ(editor->frame.getTimerCount(), 0u);
  EXPECT_EQ(editor->frame.getEventHandlerCount(), 0u);
  EXPECT_EQ(s.newWindows().size(), 0u);
  EXPECT_EQ(editor->window.childCount(), 0);
  editor.reset();
  EXPECT_EQ(bundletest::openDescriptors(), descriptors) << "a file descriptor stayed open";
}

// The local store's raw item (empty when there is none).
std::vector<u8> storedItem(const char* name, u32 tag) {
  CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
  CByteBuffer bytes;
  store.getData(CString(name), bytes, tag, true);
  return std::vector<u8>(bytes.data(), bytes.data() + bytes.size());
}

// The maker-wide store's raw item, read from the settings folder by a store
// of the test's own (empty when there is none).
std::vector<u8> globalItem(const char* name, u32 tag) {
  CAppDataGlobal store{CString(kAppDataMakerName)};
  CByteBuffer bytes;
  store.getData(CString(name), bytes, tag, true);
  return std::vector<u8>(bytes.data(), bytes.data() + bytes.size());
}

// Asks the window to close as a window manager does for its close button.
void sendDeleteWindow(Display* display, u64 id) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(id);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, static_cast<Window>(id), False, NoEventMask, &event);
  XFlush(display);
}

// The preset names of the first stored bank without their registry prefix.
std::vector<std::string> firstBankPresetNames() {
  std::vector<std::string> out;
  const auto banks = storedBanks();
  if (banks.empty())
    return out;
  for (const std::string& name : banks[0].second)
    out.push_back(name.substr(name.find(':') + 1));
  return out;
}

// The manager's other buttons that cannot be taken back (the bank's and the
// preset's Delete, Update, Set as Default, Sort) each ask first in a window of
// their own words over the manager: Cancel, Escape and the window's close
// take it away and nothing changes, the confirming button runs the button's
// event and closes it.
TEST_F(CTrembalornBundlePresetManagerThreads, ButtonsThatCannotBeUndoneAskForConfirmationFirst) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  CManagerSession s{editor, {}};
  s.before = mappedTopLevels(s.display());
  u64 manager = 0;
  ASSERT_NO_FATAL_FAILURE(s.openManager(manager));

  // A bank holding "Gamma" and then "Alpha", the latter selected.
  ASSERT_EQ(s.click(manager, kNewBankX, kRowY, 800), 0);
  ASSERT_EQ(s.keys("key Return"), 0);
  for (const char* name : {"Gamma", "Alpha"}) {
    const size_t count = firstBankPresetNames().size();
    ASSERT_EQ(s.click(manager, kAddPresetX, kRowY, 1000), 0);
    ASSERT_TRUE(s.waitFor([&] { return firstBankPresetNames().size() == count + 1; })) << "no preset was captured";
    ASSERT_EQ(s.keys("key ctrl+a BackSpace"), 0);
    ASSERT_EQ(s.keys(std::string("type --delay 30 ") + name), 0);
    ASSERT_EQ(s.keys("key Return"), 0);
  }
  ASSERT_TRUE(s.waitFor([] { return firstBankPresetNames() == std::vector<std::string>{"Gamma", "Alpha"}; }));
  ASSERT_TRUE(globalItem("default-preset", kAppDataTagPreset).empty());

  enum class ECancel { button, escape, close };
  struct SCase {
    const char* what;
    i32 x;
    i32 y;
    ECancel cancel;
    std::function<void()> before; // what the event will work on
    std::function<bool()> done;   // the event's work, seen in the store
  };
  std::vector<u8> banksBefore;
  const f64 moved = plugin.getParameter(kThreshold) > 0.5 ? 0.1 : 0.9;
  const std::vector<SCase> cases = {
      {"update", 425, kRowY, ECancel::button,
       [&] {
         ASSERT_TRUE(plugin.setParameter(kThreshold, moved));
         editor.frame.runFor(300);
       },
       [&] { return storedItem("shared-banks", kAppDataTagPresetList) != banksBefore; }},
      {"set-default", 468, kSecondRowY, ECancel::escape, [] {}, [] { return !globalItem("default-preset", kAppDataTagPreset).empty(); }},
      {"sort", 520, 46, ECancel::close, [] {},
       [] { return firstBankPresetNames() == std::vector<std::string>{"Alpha", "Gamma"}; }},
      {"preset-delete", 511, kRowY, ECancel::button, [] {}, [] { return firstBankPresetNames().size() == 1; }},
      {"bank-delete", 156, kRowY, ECancel::escape, [] {}, [] { return storedBanks().empty(); }},
  };
  std::vector<std::vector<u32>> texts;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.before());
    const std::vector<u8> defaultBefore = globalItem("default-preset", kAppDataTagPreset);
    banksBefore = storedItem("shared-banks", kAppDataTagPresetList);
    for (const bool confirm : {false, true}) {
      ASSERT_EQ(s.click(manager, c.x, c.y, 800), 0);
      ASSERT_NE(s.waitForWindow(2), 0u) << "no confirmation window";
      const std::vector<u64> opened = s.newWindows();
      ASSERT_EQ(opened.size(), 2u);
      const u64 confirmation = opened[0] == manager ? opened[1] : opened[0];
      const SShownWindow shown =
          s.shot(confirmation, (std::string("confirmation-") + c.what + (confirm ? "" : "-cancel")).c_str());
      ASSERT_EQ(shown.width, 320);
      // Its title, its question and its two buttons' names are drawn.
      EXPECT_GT(shown.colours(10, 10, 300, 22), 4u) << "no title";
      EXPECT_GT(shown.colours(10, 38, 300, 14), 4u) << "no question";
      EXPECT_GT(shown.colours(shown.width - 10 - 64 - 6 - 96 + 8, shown.height - 10 - 16, 80, 12), 4u)
          << "no confirming button's name";
      EXPECT_GT(shown.colours(shown.width - 10 - 64 + 8, shown.height - 10 - 16, 48, 12), 4u) << "no Cancel";
      if (!confirm && texts.empty())
        saveComposite(s.display(), manager, confirmation, "preset-manager-with-confirmation");
      if (!confirm) {
        // Each button's own words: no two windows say the same.
        const std::vector<u32> words = shown.area(10, 10, 300, shown.height - 20 - 26);
        for (const auto& other : texts)
          EXPECT_NE(words, other) << "the same texts as another button's";
        texts.push_back(words);
        if (c.cancel == ECancel::button) {
          ASSERT_EQ(s.click(confirmation, shown.width - 10 - 32, shown.height - 10 - 10), 0);
        } else if (c.cancel == ECancel::escape) {
          ASSERT_EQ(s.keys("key Escape"), 0);
        } else {
          sendDeleteWindow(s.display(), confirmation);
          editor.frame.runFor(300);
        }
        EXPECT_EQ(s.waitForWindow(1), manager) << "the confirmation stayed open";
        EXPECT_EQ(storedItem("shared-banks", kAppDataTagPresetList), banksBefore) << "cancelling changed the banks";
        EXPECT_EQ(globalItem("default-preset", kAppDataTagPreset), defaultBefore) << "cancelling set a default";
      } else {
        ASSERT_EQ(s.click(confirmation, shown.width - 10 - 64 - 6 - 48, shown.height - 10 - 10), 0);
        EXPECT_EQ(s.waitForWindow(1), manager) << "the confirmation stayed open";
        EXPECT_TRUE(s.waitFor(c.done)) << "confirming did not run the button's event";
      }
    }
  }
  // A confirmation left open goes with the manager, and asks nothing more.
  ASSERT_EQ(s.click(manager, kNewBankX, kRowY, 800), 0);
  ASSERT_EQ(s.keys("key Return"), 0);
  ASSERT_TRUE(s.waitFor([] { return storedBanks().size() == 1; }));
  ASSERT_EQ(s.click(manager, 156, kRowY, 800), 0);
  ASSERT_NE(s.waitForWindow(2), 0u) << "no confirmation window";
  ASSERT_EQ(s.click(manager, kManagerCloseX, kManagerCloseY), 0);
  EXPECT_TRUE(s.waitFor([&] { return s.newWindows().empty(); })) << "a window stayed";
  EXPECT_EQ(storedBanks().size(), 1u);
}

// Row index of the manager's lists, in the manager's layout units; the Set as
// Default button; band 1's threshold knob in the main window.
constexpr i32 kRowPitch = 18;
i32 managerRowY(i32 row) { return kListTop + 8 + row * kRowPitch; }
constexpr i32 kSetDefaultX = 468;
constexpr i32 kKnobResetX = 35;
constexpr i32 kKnobResetY = 360;

// Runs the confirmation window that opened over the manager and confirms it.
void confirmOver(CManagerSession& s, u64 manager) {
  ASSERT_NE(s.waitForWindow(2), 0u) << "no confirmation window";
  const std::vector<u64> opened = s.newWindows();
  ASSERT_EQ(opened.size(), 2u);
  const u64 confirmation = opened[0] == manager ? opened[1] : opened[0];
  SShownWindow shown;
  ASSERT_TRUE(capture(s.display(), confirmation, shown));
  ASSERT_EQ(s.click(confirmation, shown.width - 10 - 64 - 6 - 48, shown.height - 10 - 10), 0);
  EXPECT_EQ(s.waitForWindow(1), manager) << "the confirmation stayed open";
}

// "Set as Default" on a factory preset makes it what a reset brings back: a
// double click on a knob the host moved returns it to the preset's value,
// not the built-in default's, and an instance made afterwards starts in it.
TEST_F(CTrembalornBundlePresetManagerThreads, SetAsDefaultIsWhatAResetBringsBack) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  CManagerSession s{editor, {}};
  const u64 host = editor.window.parentId();
  s.before = mappedTopLevels(s.display());
  u64 manager = 0;
  ASSERT_NO_FATAL_FAILURE(s.openManager(manager));

  // The Factory ROM's second preset, activated by a double click, sets the
  // threshold apart from the built-in default's.
  const f64 builtIn = plugin.getParameter(kThreshold);
  f64 preset = builtIn;
  ASSERT_TRUE(s.doubleClickUntil(
      manager, kPresetListX, managerRowY(1),
      [&] {
        preset = plugin.getParameter(kThreshold);
        return std::abs(preset - builtIn) > 1e-3;
      },
      [&] { s.click(manager, kBankListX, managerRowY(1)); }))
      << "the factory preset did not come";
  ASSERT_TRUE(plugin.setParameter(kThreshold, preset > 0.5 ? 0.1 : 0.9));
  editor.frame.runFor(300);

  // Set as Default, confirmed: kept for every product of the maker.
  ASSERT_EQ(s.click(manager, kSetDefaultX, kSecondRowY, 800), 0);
  ASSERT_NO_FATAL_FAILURE(confirmOver(s, manager));
  EXPECT_TRUE(s.waitFor([] { return !globalItem("default-preset", kAppDataTagPreset).empty(); }))
      << "the default preset was not stored";
  EXPECT_TRUE(storedItem("default-preset", kAppDataTagPreset).empty()) << "a second default in the product's store";
  ASSERT_EQ(s.click(manager, kManagerCloseX, kManagerCloseY), 0);
  ASSERT_TRUE(editor.awaitNoNewWindow(s.before)) << "the manager stayed";

  // The knob's reset.
  EXPECT_TRUE(s.doubleClickUntil(host, kKnobResetX, kKnobResetY,
                                 [&] { return std::abs(plugin.getParameter(kThreshold) - preset) < 1e-6; }))
      << "the reset gave " << plugin.getParameter(kThreshold) << ", the default preset holds " << preset
      << ", the built-in default " << builtIn;

  CVST3HostPlugin later;
  make(later, 48000.0);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NEAR(later.getParameter(kThreshold), preset, 1e-6) << "a new instance did not start in the default preset";
}

// The host window a top-level window is kept above (its transient-for
// hint), 0 without one: whose editor opened it.
u64 ownerOf(Display* display, u64 id) {
  Window owner = 0;
  return XGetTransientForHint(display, static_cast<Window>(id), &owner) != 0 ? static_cast<u64>(owner) : 0;
}

// Two instances' managers open and close each on its own button: one open
// does not keep the other from opening, and closing one leaves the other.
// The two host windows stand side by side: on a screen without a window
// manager both would open at its corner, the later one over the other, and a
// click on the lower one's button would reach the upper one's.
TEST_F(CTrembalornBundlePresetManagerThreads, TwoInstancesManagersOpenAndCloseEachOnItsOwn) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& a = *editor_;
  CVST3HostPlugin pluginB;
  make(pluginB, 48000.0);
  ASSERT_FALSE(HasFatalFailure());
  CAttachedEditor b(pluginB);
  ASSERT_NO_FATAL_FAILURE(b.attach());
  ASSERT_EQ(b.xdotool("windowmove " + b.parent() + " 900 0", 300), 0);

  CManagerSession s{a, {}};
  s.before = mappedTopLevels(s.display());
  const auto clickButton = [&](CAttachedEditor& editor) {
    return s.click(editor.window.parentId(), kManagerButtonX, kManagerButtonY, 400);
  };
  // The editors whose managers are open (their host windows), once as many
  // new windows as expected are there, both editors running meanwhile.
  const auto awaitOwners = [&](size_t count) {
    std::vector<u64> found;
    a.waitUntil([&] {
      b.frame.runFor(0);
      found = s.newWindows();
      return found.size() == count;
    });
    std::vector<u64> owners;
    for (const u64 id : found)
      owners.push_back(ownerOf(s.display(), id));
    std::sort(owners.begin(), owners.end());
    return owners;
  };
  const u64 hostA = a.window.parentId();
  const u64 hostB = b.window.parentId();
  const std::vector<u64> onlyA{hostA};
  const std::vector<u64> onlyB{hostB};
  const std::vector<u64> both = hostA < hostB ? std::vector<u64>{hostA, hostB} : std::vector<u64>{hostB, hostA};

  ASSERT_EQ(clickButton(b), 0);
  ASSERT_EQ(awaitOwners(1), onlyB) << "B's manager did not open";
  ASSERT_EQ(clickButton(a), 0);
  EXPECT_EQ(awaitOwners(2), both) << "A's manager did not open beside B's";
  ASSERT_EQ(clickButton(a), 0);
  EXPECT_EQ(awaitOwners(1), onlyB) << "A's button did not close its own manager alone";
  ASSERT_EQ(clickButton(a), 0);
  EXPECT_EQ(awaitOwners(2), both) << "A's manager did not open again";
  ASSERT_EQ(clickButton(b), 0);
  EXPECT_EQ(awaitOwners(1), onlyA) << "B's button did not close its own manager alone";
  ASSERT_EQ(clickButton(a), 0);
  EXPECT_TRUE(awaitOwners(0).empty()) << "A's manager stayed";
}

// The manager shows, when it opens again, the bank and preset selected when
// it last closed, whether its own Close button or the title strip's button
// closed it.
TEST_F(CTrembalornBundlePresetManagerThreads, TheManagerReopensOnItsLastSelection) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  CManagerSession s{editor, {}};
  const u64 host = editor.window.parentId();
  s.before = mappedTopLevels(s.display());
  // The lists as drawn, with the pointer away from their rows, once two
  // looks a moment apart agree.
  const auto lists = [&](u64 manager) {
    EXPECT_EQ(s.keys("mousemove --window " + std::to_string(host) + " 700 650"), 0);
    std::vector<u32> last;
    std::vector<u32> now;
    EXPECT_TRUE(s.waitFor([&] {
      last = now;
      SShownWindow shown;
      now = capture(s.display(), manager, shown) ? shown.area(8, 40, 544, 236) : std::vector<u32>();
      editor.frame.runFor(200);
      return !now.empty() && now == last;
    })) << "the lists did not settle";
    return now;
  };
  const auto open = [&] {
    EXPECT_EQ(s.click(host, kManagerButtonX, kManagerButtonY, 800), 0);
    return s.waitForWindow();
  };

  struct SCase {
    const char* what;
    i32 bank; // -1: the bank stays
    i32 preset;
    bool byCloseButton;
  };
  const SCase cases[] = {{"factory-second", 1, 1, true}, {"factory-fourth", -1, 3, false}};
  u64 manager = open();
  ASSERT_NE(manager, 0u) << "the preset manager did not open";
  std::vector<u32> shown = lists(manager);
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<u32> before = shown;
    if (c.bank >= 0) {
      ASSERT_EQ(s.click(manager, kBankListX, managerRowY(c.bank)), 0);
    }
    ASSERT_EQ(s.click(manager, kPresetListX, managerRowY(c.preset)), 0);
    const std::vector<u32> selected = lists(manager);
    ASSERT_TRUE(selected != before) << "the clicks selected nothing";
    s.shot(manager, (std::string("preset-manager-selected-") + c.what).c_str());
    if (c.byCloseButton) {
      ASSERT_EQ(s.click(manager, kManagerCloseX, kManagerCloseY), 0);
    } else {
      ASSERT_EQ(s.click(host, kManagerButtonX, kManagerButtonY), 0);
    }
    ASSERT_TRUE(editor.awaitNoNewWindow(s.before)) << "the manager stayed";
    manager = open();
    ASSERT_NE(manager, 0u) << "the preset manager did not open again";
    shown = lists(manager);
    s.shot(manager, (std::string("preset-manager-reopened-") + c.what).c_str());
    EXPECT_TRUE(shown == selected) << "the manager did not show the last selection";
  }
}

// An attribute of a view as the editor's test access reads it (the text
// after the area and the visibility); "" when there is no such view.
std::string viewAttr(IEditorTestAccess* access, const std::string& path, const char* attribute) {
  std::vector<char> text(4096, 0);
  if (access->readView(path.c_str(), attribute, text.data(), static_cast<Steinberg::int32>(text.size())) !=
      Steinberg::kResultOk)
    return {};
  const std::string all(text.data());
  const size_t tab = all.rfind('\t');
  return tab == std::string::npos ? std::string() : all.substr(tab + 1);
}

// Where a view is in its window, in device pixels (its "opacity" beside,
// which every view has); width 0 when there is no such view.
struct SPlace {
  i32 x = 0, y = 0, width = 0, height = 0;
};
SPlace placeOf(IEditorTestAccess* access, const std::string& path) {
  std::vector<char> text(4096, 0);
  SPlace p;
  if (access->readView(path.c_str(), "opacity", text.data(), static_cast<Steinberg::int32>(text.size())) ==
      Steinberg::kResultOk)
    std::sscanf(text.data(), "%d %d %d %d", &p.x, &p.y, &p.width, &p.height);
  return p;
}

// The first view of the window at root that opens a window from tag, as
// IEditorTestAccess::listOpeners lists it; width 0 when there is none.
SPlace openerOf(IEditorTestAccess* access, const std::string& root, const std::string& tag) {
  std::vector<char> text(65536, 0);
  EXPECT_EQ(access->listOpeners(root.c_str(), text.data(), static_cast<Steinberg::int32>(text.size())),
            Steinberg::kResultOk);
  const std::string all(text.data());
  for (size_t line = 0; line < all.size();) {
    size_t end = all.find('\n', line);
    if (end == std::string::npos)
      end = all.size();
    const std::string row = all.substr(line, end - line);
    line = end + 1;
    const size_t first = row.find('\t');
    const size_t second = first == std::string::npos ? first : row.find('\t', first + 1);
    if (second == std::string::npos || row.substr(first + 1, second - first - 1) != tag)
      continue;
    SPlace p;
    std::sscanf(row.c_str() + second + 1, "%d %d %d %d", &p.x, &p.y, &p.width, &p.height);
    return p;
  }
  return {};
}

// A list of the user's own written where the windows read it, before the
// editor opens: banks "Bank 1" ... and, in the first, presets "Preset 1" ...
void writeBanks(CAppData& store, const char* item, i32 banks, i32 presets) {
  CAudioPresetBankList list;
  for (i32 b = 0; b < banks; ++b) {
    CAudioPresetBank* bank = list.addNew();
    bank->setName(CString(("Bank " + std::to_string(b + 1)).c_str()));
    for (i32 k = 0; b == 0 && k < presets; ++k) {
      CAudioPreset preset;
      preset.setName(CString(("Preset " + std::to_string(k + 1)).c_str()));
      bank->addPresetCopy(preset);
    }
  }
  CWriteSeqBuffer out;
  ASSERT_EQ(bundletest::takeLines(list.write(out)), "");
  CByteBuffer bytes;
  out.getBytes(bytes);
  store.setData(CString(item), bytes, nullptr, kAppDataTagPresetList);
}

// More banks and presets than the lists' frames show, in the stores of the
// equaliser's, the routing's and the colour editor's preset managers (the
// main manager's Factory ROM is long enough by itself).
class CTrembalornBundlePresetManagerLongListsThreads : public CTrembalornBundlePresetManagerThreads {
protected:
  void SetUp() override {
    CAppDataLocal local{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppDataGlobal global{CString(kAppDataMakerName)};
    writeBanks(local, "eq-presets", 20, 20);
    writeBanks(global, "routing-presets", 20, 20);
    writeBanks(global, "uicolor-presets-user", 1, 20);
    CTrembalornBundlePresetManagerThreads::SetUp();
  }
};

// Every preset list longer than its frame shows its scroller, a bar drawn
// along its right edge, and the wheel over the list brings its last entry
// into view, whole (a click there selects it, the row taking the
// selection's colour from its top to its bottom), the bar's thumb following
// to the bottom. Each window is opened as a person opens it, through the
// windows before it.
TEST_F(CTrembalornBundlePresetManagerLongListsThreads, ALongListShowsItsScrollerAndTheWheelReachesItsEnd) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  CManagerSession s{editor, {}};
  struct SCase {
    const char* shot;
    std::vector<std::string> windows; // the templates opened in turn, from the main window
    const char* list;                 // under the last window's root
    i32 bankRow;                      // the bank chosen first (after the session bank and the Factory ROM); -1: none
  };
  const SCase cases[] = {
      {"preset-manager", {"ui:win-preset-manager"}, ".c.presets.frame.list", 1},
      {"eq-preset-manager-presets", {"ui:preset-manager-eq"}, ".c.presets.frame.list", 2},
      {"eq-preset-manager-banks", {"ui:preset-manager-eq"}, ".c.banks.frame.list", -1},
      {"routing-preset-manager-presets",
       {"ui:win-routing", "ui:win-preset-manager-routing"},
       ".c.presets.frame.list",
       2},
      {"routing-preset-manager-banks", {"ui:win-routing", "ui:win-preset-manager-routing"}, ".c.banks.frame.list", -1},
      {"colour-presets", {"ui:uicolor-editor", "ui:presets"}, ".c.presets.frame.list", -1},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.shot);
    s.before = mappedTopLevels(s.display());
    u64 window = editor.window.parentId();
    std::string root = "ui.main-window";
    std::vector<std::pair<u64, std::string>> opened;
    for (const std::string& tag : c.windows) {
      const SPlace opener = openerOf(access, root, tag);
      ASSERT_GT(opener.width, 0) << "nothing in " << root << " opens " << tag;
      ASSERT_EQ(s.click(window, opener.x + opener.width / 2, opener.y + opener.height / 2, 800), 0);
      window = s.waitForWindow(opened.size() + 1);
      ASSERT_NE(window, 0u) << tag << " did not open";
      ASSERT_TRUE(s.waitFor([&] { return !rootOfOpenWindow(access, tag).empty(); })) << tag << " is not listed";
      root = rootOfOpenWindow(access, tag);
      opened.emplace_back(window, root);
    }
    const std::string list = root + c.list;
    // The list's frame, and the list's visible part 3 pixels inside it (the
    // list's own area is as long as all its rows).
    const SPlace frame = placeOf(access, list.substr(0, list.rfind('.')));
    const SPlace area{frame.x + 3, frame.y + 3, frame.width - 6, frame.height - 6};
    const SPlace scroller = placeOf(access, list + ".scroller-v");
    ASSERT_GT(frame.width, 0) << "no list " << list;
    ASSERT_GT(scroller.width, 0) << "no scroller in " << list;
    // A row's middle, 18 pixels apart from the list's first.
    const auto rowY = [&](i32 row) { return area.y + 5 + 18 * row; };
    const auto visibleShare = [&] { return std::atof(viewAttr(access, list, "ratio-y").c_str()); };
    const auto overflows = [&] {
      const f64 r = visibleShare();
      return r > 0.0 && r < 0.9;
    };
    if (c.bankRow >= 0) {
      ASSERT_TRUE(editor.clickUntil(at(window, placeOf(access, root + ".c.banks.frame").x + 40, rowY(c.bankRow)),
                                    overflows))
          << "the chosen bank's presets fit the list: ratio " << viewAttr(access, list, "ratio-y");
    }
    s.shot(window, (std::string(c.shot) + "-opened").c_str());
    ASSERT_TRUE(s.waitFor(overflows)) << "the list fits its frame: ratio " << viewAttr(access, list, "ratio-y");

    // The bar: the strip of the scroller between its arrows (12 pixels
    // high), holding the thumb at its top and the track below it.
    const i32 stripX = scroller.x + 1;
    const i32 stripW = scroller.width - 2;
    const i32 stripTop = scroller.y + 12;
    const i32 stripBottom = scroller.y + scroller.height - 12;
    const i32 middle = stripX + stripW / 2;
    ASSERT_TRUE(s.waitFor([&] { return std::atof(viewAttr(access, list + ".scroller-v", "opacity").c_str()) > 0.99; }))
        << "the scroller did not show: opacity " << viewAttr(access, list + ".scroller-v", "opacity");
    // The bar as drawn once its fade-in is on the screen: two shots alike.
    SShownWindow top;
    SShownWindow earlier;
    EXPECT_TRUE(s.waitFor([&] {
      earlier = top;
      top = s.shot(window, (std::string(c.shot) + "-scroller-top").c_str());
      return !earlier.pixels.empty() && top.pixels == earlier.pixels;
    })) << "the window did not settle";
    EXPECT_GT(top.colours(stripX, stripTop, stripW, stripBottom - stripTop), 2u) << "no bar drawn beside the list";
    const u32 thumb = top.at(middle, stripTop + 6);
    const u32 track = top.at(middle, stripBottom - 6);
    EXPECT_NE(thumb, track) << "the thumb does not stand out from its track";

    // The wheel over the list, steps apart, until it reaches the end.
    ASSERT_EQ(s.keys(at(window, area.x + area.width / 2, area.y + area.height / 2)), 0);
    const auto offset = [&] { return std::atof(viewAttr(access, list, "offset-y").c_str()); };
    for (i32 step = 0; step < 30 && offset() + visibleShare() < 1.0 - 1e-6; ++step)
      ASSERT_EQ(s.keys("click 5"), 0);
    EXPECT_NEAR(offset() + visibleShare(), 1.0, 1e-6) << "the wheel did not reach the list's end";
    // A loaded machine draws the bar's new place frames after the offset.
    SShownWindow bottom;
    EXPECT_TRUE(s.waitFor([&] {
      bottom = s.shot(window, (std::string(c.shot) + "-scroller-bottom").c_str());
      return bottom.at(middle, stripBottom - 6) == thumb;
    })) << "the thumb did not reach the bottom";
    EXPECT_NE(bottom.at(middle, stripTop + 6), thumb) << "the thumb stayed at the top";

    // The last row, its 18 pixels ending at the list's visible bottom:
    // clicked, it takes the selection's colour from end to end and from its
    // top to its bottom, and no further up: the whole row inside the list.
    const i32 rowBottom = area.y + area.height - 1;
    const i32 lastY = rowBottom - 9;
    const i32 left = area.x + 2;
    const i32 right = scroller.x - 38;
    const auto rowMark = [&](const SShownWindow& shown) {
      return std::vector<u32>{shown.at(left, lastY), shown.at(right, lastY), shown.at(right, rowBottom - 17),
                              shown.at(right, rowBottom)};
    };
    const std::vector<u32> unmarked = rowMark(bottom);
    ASSERT_EQ(s.click(window, area.x + area.width / 2, lastY), 0);
    SShownWindow marked;
    EXPECT_TRUE(s.waitFor([&] {
      marked = s.shot(window, (std::string(c.shot) + "-scroller-last").c_str());
      const std::vector<u32> now = rowMark(marked);
      return std::all_of(now.begin(), now.end(), [&](u32 pixel) { return pixel == now[0]; }) &&
             now[0] != unmarked[0] && marked.at(right, rowBottom - 18) != now[0];
    })) << "the last row was not selected whole";
    EXPECT_NEAR(offset() + visibleShare(), 1.0, 1e-6) << "the list moved off its end";

    // The windows close by their Close buttons, the last opened first.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
      const SPlace close = placeOf(access, it->second + ".head.close");
      ASSERT_GT(close.width, 0) << "no Close button in " << it->second;
      ASSERT_EQ(s.click(it->first, close.x + close.width / 2, close.y + close.height / 2), 0);
    }
    EXPECT_TRUE(editor.awaitNoNewWindow(s.before)) << "a window stayed";
  }
}

// The editor opened at a larger scale (the user's choice, kept in the local
// settings, which the plug-in reads once): the manager opens at the same
// scale, its lists and buttons drawn in proportion.
class CTrembalornBundlePresetManagerScaleThreads : public CTrembalornBundlePresetManagerThreads,
                                                   public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CTrembalornBundlePresetManagerThreads::SetUp();
  }
};

TEST_P(CTrembalornBundlePresetManagerScaleThreads, TheManagerOpensAtTheEditorsScale) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const f64 scale = std::atof(GetParam());
  CManagerSession s{editor, {}};
  const u64 host = editor.window.parentId();
  s.before = mappedTopLevels(s.display());
  const auto at = [&](i32 units) { return static_cast<i32>(std::lround(units * scale)); };
  ASSERT_EQ(s.click(host, at(kManagerButtonX), at(kManagerButtonY), 800), 0);
  const u64 manager = s.waitForWindow();
  ASSERT_NE(manager, 0u) << "the preset manager did not open";
  saveComposite(s.display(), host, manager, (std::string("main-window-with-preset-manager-") + GetParam()).c_str());
  const SShownWindow shown = s.shot(manager, (std::string("preset-manager-") + GetParam()).c_str());
  EXPECT_EQ(shown.width, at(560));
  EXPECT_EQ(shown.height, at(352));
  EXPECT_GT(shown.colours(at(11), at(kListTop), at(190), at(40)), 4u) << "no bank names";
  EXPECT_GT(shown.colours(at(212), at(290), at(340), at(44)), 4u) << "no preset buttons";
  ASSERT_EQ(s.click(manager, at(kManagerCloseX), at(kManagerCloseY)), 0);
  EXPECT_EQ(s.newWindows().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundlePresetManagerScaleThreads, ::testing::Values("1.5", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "OneAndAHalf" : "Two");
                         });

} // namespace
} // namespace kel
