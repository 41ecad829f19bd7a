// The preset lists and managers beside the main preset manager, as a person
// uses them through the built bundle in a host's window: the equaliser
// curve's preset manager, the colour presets' quick selector of the
// settings window and the colour editor's preset manager, the manager's
// question and message windows; every window gone without a trace.

#include "CAttachedEditor.h"
#include "CScriptedZenity.h"
#include "CShownWindows.h"

#include "Audio/Params/CAudioPreset.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/System/CAppData.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kel {

namespace {
// Its own names: the bundle tests build in unity chunks.
namespace presetlists {

// Drawing runs on the render jobs' worker threads; the tests share one editor.
class CTrembalornBundlePresetListsThreads : public CBundleEditorTest {};

// In the main window's layout units at scale 1.0: the crossover strip's
// equaliser presets button, the title strip's settings, colour editor and
// preset manager buttons.
constexpr i32 kEqPresetsButtonX = 394, kEqPresetsButtonY = 241;
constexpr i32 kSettingsButtonX = 129, kSettingsButtonY = 19;
constexpr i32 kManagerButtonX = 355, kManagerButtonY = 19;
constexpr i32 kColoursButtonX = 333, kColoursButtonY = 19;
// The program selector's bank list button, left of its "next" button.
constexpr i32 kBanksButtonX = 504, kBanksButtonY = 19;
// In a preset manager window: a list row's middle, the bank and preset
// lists, their first buttons' rows, and the close button.
constexpr i32 kListTop = 59;
constexpr i32 kRowPitch = 18;
constexpr i32 rowY(i32 row) { return kListTop + 8 + row * kRowPitch; }
constexpr i32 kBankListX = 60, kPresetListX = 300;
constexpr i32 kButtonRowY = 300, kSecondButtonRowY = 324;
constexpr i32 kNewBankX = 56, kBankLoadX = 56, kAddPresetX = 339, kSetDefaultX = 468;
constexpr i32 kCloseX = 526, kCloseY = 20;
// The preset list of the gate, spectrum and colour editors, and its Close.
constexpr i32 kModePresetsWidth = 360;
constexpr i32 kModePresetsCloseX = kModePresetsWidth - 8 - 26, kModePresetsCloseY = 20;
// In a list popup, the middle of item i.
constexpr i32 itemY(i32 item) { return 9 + 18 * item; }

// Clicks (or presses another button) at x, y of a window, then lets the editor run.
int clickAt(CAttachedEditor& editor, u64 id, i32 x, i32 y, i32 ms = 400, int repeat = 1, int button = 1) {
  return editor.xdotool("mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " +
                            std::to_string(y) + " click --repeat " + std::to_string(repeat) + " --delay 80 " +
                            std::to_string(button),
                        ms);
}

// Opens the window the main window's button at x, y opens, as a person does:
// a click, then the window awaited; its id in id. A failure, naming what,
// when it does not come.
void openFromHost(CAttachedEditor& editor, const std::vector<u64>& before, i32 x, i32 y, const char* what,
                  u64& id, i32 ms) {
  ASSERT_EQ(clickAt(editor, editor.window.parentId(), x, y, ms), 0);
  id = editor.awaitNewWindow(before);
  ASSERT_NE(id, 0u) << what << " did not open";
}

// The one window among the screen's new ones that is not in known; 0 when
// there is not exactly one, once count new windows are there.
u64 awaitOther(CAttachedEditor& editor, const std::vector<u64>& before, size_t count, const std::vector<u64>& known) {
  if (editor.awaitNewWindows(before, count) == 0)
    return 0;
  std::vector<u64> found;
  for (const u64 id : newWindows(displayOf(editor), before))
    if (std::find(known.begin(), known.end(), id) == known.end())
      found.push_back(id);
  return found.size() == 1 ? found[0] : 0;
}

// A window's pixels once two looks a moment apart agree.
SShownWindow settled(CAttachedEditor& editor, u64 id) {
  SShownWindow last;
  SShownWindow now;
  editor.waitUntil([&] {
    last = now;
    editor.frame.runFor(150);
    return capture(displayOf(editor), id, now) && !last.pixels.empty() && now.pixels == last.pixels;
  });
  return now;
}

// The largest difference of one colour channel between two pixels.
i32 channelDistance(u32 a, u32 b) {
  i32 most = 0;
  for (i32 shift = 0; shift <= 16; shift += 8)
    most = std::max(most, std::abs(static_cast<i32>((a >> shift) & 0xFF) - static_cast<i32>((b >> shift) & 0xFF)));
  return most;
}

// How far a rectangle's pixels stand out from its ground at its corner.
i32 contrastOf(const SShownWindow& shown, i32 x0, i32 y0, i32 w, i32 h) {
  const u32 ground = shown.at(x0, y0);
  i32 most = 0;
  for (const u32 pixel : shown.area(x0, y0, w, h))
    most = std::max(most, channelDistance(pixel, ground));
  return most;
}

// The equaliser curve's preset manager opens from the crossover strip's
// button; the curve captured into a new bank comes back when a double click
// activates it after a band's gain moved: the graph's gain shows it again
// and the host's state is the captured one; the Close button takes the
// window away.
TEST_F(CTrembalornBundlePresetListsThreads, AnEqualiserCurveIsSavedAndRecalledInItsManager) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string gain = "ui.main-window.content.graph-area.filter-response.gain-param";
  const auto setGain = [&](f64 normalized) {
    ASSERT_EQ(access->editUIParam(gain.c_str(), &normalized, 1), Steinberg::kResultOk);
    editor.frame.runFor(300);
  };
  const auto readGain = [&] {
    f64 plain = -100.0;
    EXPECT_EQ(access->readUIParam(gain.c_str(), &plain), Steinberg::kResultOk);
    return plain;
  };
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));

  u64 manager = 0;
  ASSERT_NO_FATAL_FAILURE(openFromHost(editor, before, kEqPresetsButtonX, kEqPresetsButtonY,
                                       "the equaliser's preset manager", manager, 800));
  const SShownWindow opened = settled(editor, manager);
  saveShot(opened, "eq-preset-manager");
  EXPECT_EQ(opened.width, 560);
  EXPECT_GT(opened.colours(8, 8, 200, 20), 4u) << "no title";
  EXPECT_GT(opened.colours(11, kListTop, 190, 40), 4u) << "no bank names";

  // Band 1's gain raised, then the curve captured into a new bank.
  ASSERT_NO_FATAL_FAILURE(setGain(0.75));
  const f64 stored = readGain();
  std::vector<u8> storedState;
  ASSERT_EQ(bundletest::takeLines(plugin.getState(storedState)), "");
  ASSERT_EQ(clickAt(editor, manager, kNewBankX, kButtonRowY, 800), 0);
  ASSERT_EQ(editor.xdotool("key Return", 300), 0);
  ASSERT_EQ(clickAt(editor, manager, kAddPresetX, kButtonRowY, 1000), 0);
  ASSERT_EQ(editor.xdotool("key Return", 300), 0);
  ASSERT_EQ(editor.xdotool("mousemove --window " + std::to_string(host) + " 700 650", 100), 0);
  const SShownWindow captured = settled(editor, manager);
  saveShot(captured, "eq-preset-manager-captured");
  EXPECT_GT(captured.colours(kPresetListX - 80, rowY(0) - 6, 200, 12), 3u) << "no captured preset";

  // The band moves down; the preset brings it back.
  ASSERT_NO_FATAL_FAILURE(setGain(0.25));
  ASSERT_GT(std::abs(readGain() - stored), 0.1);
  EXPECT_TRUE(editor.doubleClickUntil(at(manager, kPresetListX, rowY(0)),
                                      [&] { return std::abs(readGain() - stored) < 1e-6; }))
      << "the curve's preset did not bring the band back: " << readGain();
  std::vector<u8> state;
  EXPECT_TRUE(editor.waitUntil([&] { return bundletest::takeLines(plugin.getState(state)).empty() && state == storedState; }))
      << "the host's state is not the captured one";

  ASSERT_EQ(clickAt(editor, manager, kCloseX, kCloseY), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "a window stayed";
}

// The program the host's program parameter names, as the host lists it.
std::string hostProgramName(CVST3HostPlugin& plugin) {
  Steinberg::Vst::IEditController* controller = plugin.controller();
  const Steinberg::int32 count = controller->getParameterCount();
  for (Steinberg::int32 i = 0; i < count; ++i) {
    Steinberg::Vst::ParameterInfo info{};
    if (controller->getParameterInfo(i, info) != Steinberg::kResultOk ||
        (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) == 0)
      continue;
    const auto program = static_cast<Steinberg::int32>(
        std::lround(controller->getParamNormalized(info.id) * static_cast<f64>(info.stepCount)));
    void* raw = nullptr;
    if (plugin.component()->queryInterface(Steinberg::Vst::IUnitInfo::iid, &raw) != Steinberg::kResultOk)
      return "";
    auto* units = static_cast<Steinberg::Vst::IUnitInfo*>(raw);
    Steinberg::Vst::String128 name = {};
    std::string shown;
    if (units->getProgramName(static_cast<Steinberg::int32>(info.id), program, name) == Steinberg::kResultOk)
      for (int c = 0; name[c] != 0; ++c)
        shown += static_cast<char>(name[c]);
    units->release();
    return shown;
  }
  return "";
}

// Every parameter's normalised value as the host reads it.
std::vector<f64> hostValues(CVST3HostPlugin& plugin) {
  Steinberg::Vst::IEditController* controller = plugin.controller();
  std::vector<f64> values;
  for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i) {
    Steinberg::Vst::ParameterInfo info{};
    if (controller->getParameterInfo(i, info) == Steinberg::kResultOk)
      values.push_back(controller->getParamNormalized(info.id));
  }
  return values;
}

// The title strip's bank list: "Session Bank", "Factory ROM" (no shared
// bank in fresh settings); the Factory ROM opens its programs beside it, and
// the program chosen there is what the host then has: its name in the
// program list and its parameters. Both lists close.
TEST_F(CTrembalornBundlePresetListsThreads, AFactoryProgramChosenFromTheBankListReachesTheHost) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  const std::string programBefore = hostProgramName(plugin);
  const std::vector<f64> valuesBefore = hostValues(plugin);
  ASSERT_EQ(programBefore, "Default");
  saveShot(settled(editor, host), "main-window");

  u64 banks = 0;
  ASSERT_NO_FATAL_FAILURE(
      openFromHost(editor, before, kBanksButtonX, kBanksButtonY, "the bank list", banks, 600));
  const SShownWindow bankList = settled(editor, banks);
  saveShot(bankList, "bank-list");
  EXPECT_EQ(bankList.height, itemY(2) - 9) << "not the two banks of fresh settings";
  ASSERT_EQ(clickAt(editor, banks, 20, itemY(1), 600), 0);
  const u64 programs = awaitOther(editor, before, 2, {banks});
  ASSERT_NE(programs, 0u) << "the Factory ROM's programs did not open";
  const SShownWindow programList = settled(editor, programs);
  saveShot(programList, "bank-list-factory-rom");
  EXPECT_GE(programList.height, itemY(16) - 9) << "fewer rows than the factory programs fill";

  // The second program, "Bright Master".
  ASSERT_EQ(clickAt(editor, programs, 20, itemY(1), 600), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return hostProgramName(plugin) == "Bright Master"; }))
      << "the host's program is still " << hostProgramName(plugin);
  EXPECT_NE(hostValues(plugin), valuesBefore) << "the host's parameters did not change";
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "a list stayed open";
}

// The settings window's colour row: the quick selector shows the colours'
// name and lists the ready-made presets; the one chosen recolours the
// window (the dark scheme darker, the light one lighter) and closes the
// list; Save writes the colours to a file as a preset of their name, and
// Load reads it back.
TEST_F(CTrembalornBundlePresetListsThreads, ColourPresetsAreListedSavedAndLoadedInTheSettingsWindow) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  bundletest::CScriptedZenity dialog;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  u64 settings = 0;
  ASSERT_NO_FATAL_FAILURE(
      openFromHost(editor, before, kSettingsButtonX, kSettingsButtonY, "the settings window", settings, 800));
  // The colour row is the window's last, above the hint line's room: the
  // selector, then Save and Load at the right.
  const SShownWindow first = settled(editor, settings);
  saveShot(first, "settings-colour-presets");
  const i32 rowY = first.height - 8 - 16 - 17;
  const i32 selectorX = 8 + 6 + 160 + 22 + 6 + 60;
  const i32 loadX = first.width - 8 - 6 - 26;
  const i32 saveX = loadX - 52 - 6;
  EXPECT_GT(first.colours(selectorX - 55, rowY - 7, 110, 14), 4u) << "the selector shows no name";

  // Its list: the ready-made presets, the built-in colours, then a dark and
  // a light scheme. Each recolours the window's ground, beside the rows:
  // the light one lighter, the dark one darker than the colours it opened
  // in, the built-in one back near them (the palette's own colours before
  // any preset) for the tests after this one.
  const auto lightness = [](const SShownWindow& shown) {
    const u32 pixel = shown.at(4, shown.height / 2);
    return static_cast<i32>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
  };
  const i32 opened = lightness(first);
  struct SChoice {
    i32 item;
    const char* shot;
    i32 low, high; // the ground's lightness, against the one it opened in
  };
  const SChoice choices[] = {{2, "settings-colour-presets-light", opened + 60, 765},
                             {1, "settings-colour-presets-dark", 0, opened - 60},
                             {0, "settings-colour-presets-built-in", opened - 30, opened + 30}};
  SShownWindow chosen;
  for (const SChoice& choice : choices) {
    SCOPED_TRACE(choice.shot);
    ASSERT_EQ(clickAt(editor, settings, selectorX, rowY, 600), 0);
    const u64 popup = awaitOther(editor, before, 2, {settings});
    ASSERT_NE(popup, 0u) << "the colour presets' list did not open";
    if (choice.item == 2) {
      const SShownWindow list = settled(editor, popup);
      saveShot(list, "settings-colour-presets-list");
      EXPECT_EQ(list.height, itemY(3) - 9) << "not the three ready-made presets";
      for (i32 item = 0; item < 3; ++item)
        EXPECT_GT(list.colours(0, itemY(item) - 6, list.width, 12), 3u) << "no name in row " << item;
    }
    ASSERT_EQ(clickAt(editor, popup, 20, itemY(choice.item), 600), 0);
    EXPECT_TRUE(editor.waitUntil([&] { return newWindows(displayOf(editor), before).size() == 1; }))
        << "the list stayed open";
    EXPECT_TRUE(editor.waitUntil([&] {
      chosen = settled(editor, settings);
      return lightness(chosen) >= choice.low && lightness(chosen) <= choice.high;
    })) << "the ground's lightness " << lightness(chosen) << " against " << opened;
    saveShot(chosen, choice.shot);
  }

  // Saved to a file, as a preset named after the colours; loaded back.
  const std::string file = dialog.folder() + "/colours.ccf";
  dialog.answer(file);
  ASSERT_EQ(clickAt(editor, settings, saveX, rowY, 800), 0);
  ASSERT_TRUE(editor.waitUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }))
      << "the colours were not saved";
  CAudioPreset saved;
  ASSERT_EQ(bundletest::takeLines(saved.readCompressed(CString(file.c_str()))), "");
  EXPECT_EQ(saved.getName().toStdString().rfind("KLUS:", 0), 0u) << saved.getName().toStdString();
  ASSERT_EQ(clickAt(editor, settings, loadX, rowY, 800), 0);
  const SShownWindow loaded = settled(editor, settings);
  saveShot(loaded, "settings-colour-presets-loaded");
  // The window's ground, beside the rows.
  EXPECT_EQ(loaded.at(4, loaded.height / 2), chosen.at(4, chosen.height / 2))
      << "loading the saved colours changed the window";

  // The title strip's button closes the window again.
  ASSERT_EQ(clickAt(editor, host, kSettingsButtonX, kSettingsButtonY, 600), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "a window stayed";
}

// The preset manager's question windows are readable on their panel, and a
// message window goes with the manager that opened it.
TEST_F(CTrembalornBundlePresetListsThreads, TheManagersQuestionIsReadableAndItsMessageGoesWithIt) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  bundletest::CScriptedZenity dialog;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  u64 manager = 0;
  ASSERT_NO_FATAL_FAILURE(
      openFromHost(editor, before, kManagerButtonX, kManagerButtonY, "the preset manager", manager, 800));
  ASSERT_EQ(clickAt(editor, manager, kBankListX, rowY(1)), 0);
  ASSERT_EQ(editor.xdotool("mousemove --window " + std::to_string(host) + " 700 650", 100), 0);
  saveShot(settled(editor, manager), "preset-manager-factory-rom");

  // Set as Default asks first; its question reads as well as its title.
  ASSERT_EQ(clickAt(editor, manager, kSetDefaultX, kSecondButtonRowY, 800), 0);
  const u64 question = awaitOther(editor, before, 2, {manager});
  ASSERT_NE(question, 0u) << "no confirmation window";
  const SShownWindow asked = settled(editor, question);
  saveShot(asked, "preset-manager-question");
  const i32 titleContrast = contrastOf(asked, 10, 10, 200, 22);
  EXPECT_GT(contrastOf(asked, 10, 38, 300, 14), titleContrast * 3 / 4)
      << "the question is faint beside the title (" << titleContrast << ")";
  ASSERT_EQ(editor.xdotool("key Escape", 300), 0);
  ASSERT_EQ(editor.awaitNewWindows(before, 1), manager) << "the confirmation stayed";

  // A file that is no bank: the message window says so, and closing the
  // manager takes it along.
  const std::string junk = dialog.folder() + "/junk.cbf";
  std::ofstream(junk) << "not a bank";
  dialog.answer(junk);
  ASSERT_EQ(clickAt(editor, manager, kBankLoadX, kSecondButtonRowY, 800), 0);
  const u64 message = awaitOther(editor, before, 2, {manager});
  ASSERT_NE(message, 0u) << "no message window";
  const SShownWindow told = settled(editor, message);
  saveShot(told, "preset-manager-message");
  EXPECT_GT(contrastOf(told, 10, 38, 280, 14), contrastOf(told, 10, 10, 200, 22) * 3 / 4) << "the message is faint";
  ASSERT_EQ(clickAt(editor, manager, kCloseX, kCloseY), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "a window stayed after the manager closed";
}

// The colour editor's Presets button opens its preset manager, titled for
// the user's colour presets; the Close buttons take both windows away.
TEST_F(CTrembalornBundlePresetListsThreads, TheColourEditorOpensItsPresetManager) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  u64 colours = 0;
  ASSERT_NO_FATAL_FAILURE(
      openFromHost(editor, before, kColoursButtonX, kColoursButtonY, "the colour editor", colours, 800));
  const SShownWindow editorShown = settled(editor, colours);
  saveShot(editorShown, "colour-editor-with-presets-button");
  ASSERT_EQ(clickAt(editor, colours, editorShown.width - 8 - 52 - 6 - 32, 8 + 9, 800), 0);
  const u64 manager = awaitOther(editor, before, 2, {colours});
  ASSERT_NE(manager, 0u) << "the colour presets' manager did not open";
  const SShownWindow shown = settled(editor, manager);
  saveShot(shown, "colour-preset-manager");
  EXPECT_EQ(shown.width, kModePresetsWidth);
  EXPECT_GT(shown.colours(8, 8, 200, 20), 4u) << "no title";

  ASSERT_EQ(clickAt(editor, manager, kModePresetsCloseX, kModePresetsCloseY), 0);
  EXPECT_EQ(editor.awaitNewWindows(before, 1), colours) << "the manager stayed";
  ASSERT_EQ(clickAt(editor, colours, editorShown.width - 8 - 26, 8 + 9, 600), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "a window stayed after the colour editor closed";
}

// The editor opened at twice the size (the user's choice, kept in the local
// settings, which the plug-in reads once): the equaliser's preset manager,
// the settings window with its colour row and the colour editor's preset
// manager open at the same scale, drawn in proportion, and close again.
class CTrembalornBundlePresetListsScaleThreads : public CTrembalornBundlePresetListsThreads {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString("2.0"), nullptr);
    CTrembalornBundlePresetListsThreads::SetUp();
  }
};

TEST_F(CTrembalornBundlePresetListsScaleThreads, TheWindowsOpenAtTheEditorsScale) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  struct SCase {
    const char* name;
    i32 x, y;
    i32 width;
  };
  const SCase cases[] = {{"eq-preset-manager-2", kEqPresetsButtonX, kEqPresetsButtonY, 560},
                         {"settings-2", kSettingsButtonX, kSettingsButtonY, 470},
                         {"colour-editor-2", kColoursButtonX, kColoursButtonY, 676}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    u64 window = 0;
    ASSERT_NO_FATAL_FAILURE(openFromHost(editor, before, 2 * c.x, 2 * c.y, "the window", window, 800));
    const SShownWindow shown = settled(editor, window);
    saveShot(shown, c.name);
    EXPECT_NEAR(shown.width, 2 * c.width, 10);
    EXPECT_GT(shown.colours(16, 16, 400, 40), 4u) << "no title";
    if (c.width == 676) {
      // The colour editor's preset manager, from its title frame.
      ASSERT_EQ(clickAt(editor, window, shown.width - 2 * (8 + 52 + 6 + 32), 2 * 17, 800), 0);
      const u64 manager = awaitOther(editor, before, 2, {window});
      ASSERT_NE(manager, 0u) << "the colour presets' manager did not open";
      const SShownWindow managerShown = settled(editor, manager);
      saveShot(managerShown, "colour-preset-manager-2");
      EXPECT_EQ(managerShown.width, 2 * kModePresetsWidth);
      ASSERT_EQ(clickAt(editor, manager, 2 * kModePresetsCloseX, 2 * kModePresetsCloseY), 0);
      ASSERT_EQ(editor.awaitNewWindows(before, 1), window) << "the manager stayed";
    }
    ASSERT_EQ(clickAt(editor, host, 2 * c.x, 2 * c.y, 600), 0);
    ASSERT_TRUE(editor.awaitNoNewWindow(before)) << "the window stayed";
  }

  // The bank list and the Factory ROM's programs beside it, in proportion;
  // the bank button's second click takes both away without a choice.
  saveShot(settled(editor, host), "main-window-2");
  u64 banks = 0;
  ASSERT_NO_FATAL_FAILURE(
      openFromHost(editor, before, 2 * kBanksButtonX, 2 * kBanksButtonY, "the bank list", banks, 600));
  const SShownWindow bankList = settled(editor, banks);
  saveShot(bankList, "bank-list-2");
  EXPECT_NEAR(bankList.height, 2 * (itemY(2) - 9), 1);
  ASSERT_EQ(clickAt(editor, banks, 40, 2 * itemY(1), 600), 0);
  const u64 programs = awaitOther(editor, before, 2, {banks});
  ASSERT_NE(programs, 0u) << "the Factory ROM's programs did not open";
  saveShot(settled(editor, programs), "bank-list-factory-rom-2");
  ASSERT_EQ(clickAt(editor, host, 2 * kBanksButtonX, 2 * kBanksButtonY, 600), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "a list stayed open";
}

// A colour preset of the user's own in the maker-wide store, written before
// the editor opens at the scale of the parameter: the colour row's list
// shows the ready-made presets, a separator and the user's preset, and the
// separator is a rule across the list.
class CTrembalornBundleListSeparatorThreads : public CTrembalornBundlePresetListsThreads,
                                              public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal local{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(local, CString("ui-scale"), CString(GetParam()), nullptr);
    CAudioPresetBankList banks;
    CAudioPresetBank* bank = banks.addNew();
    bank->setName(CString("Bank"));
    CAudioPreset mine;
    mine.setName(CString("KLUS:Mine"));
    bank->addPresetCopy(mine);
    CWriteSeqBuffer out;
    ASSERT_EQ(bundletest::takeLines(banks.write(out)), "");
    CByteBuffer bytes;
    out.getBytes(bytes);
    CAppDataGlobal global{CString(kAppDataMakerName)};
    global.setData(CString("uicolor-presets-user"), bytes, nullptr, kAppDataTagPresetList);
    CTrembalornBundlePresetListsThreads::SetUp();
  }
};

TEST_P(CTrembalornBundleListSeparatorThreads, TheSeparatorIsARuleAcrossTheList) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  const f64 scale = std::atof(GetParam());
  const auto at = [&](i32 units) { return static_cast<i32>(std::lround(units * scale)); };
  const u64 host = editor.window.parentId();
  const std::vector<u64> before = mappedTopLevels(displayOf(editor));
  u64 settings = 0;
  ASSERT_NO_FATAL_FAILURE(openFromHost(editor, before, at(kSettingsButtonX), at(kSettingsButtonY),
                                       "the settings window", settings, 800));
  const SShownWindow window = settled(editor, settings);
  ASSERT_EQ(clickAt(editor, settings, at(8 + 6 + 160 + 22 + 6 + 60), window.height - at(8 + 16 + 17), 600), 0);
  const u64 popup = awaitOther(editor, before, 2, {settings});
  ASSERT_NE(popup, 0u) << "the colour presets' list did not open";
  const SShownWindow list = settled(editor, popup);
  saveShot(list, (std::string("colour-presets-with-separator-") + GetParam()).c_str());
  // Four rows and the separator's thin line, the user's preset in the last row.
  EXPECT_GT(list.height, at(itemY(4) - 9));
  EXPECT_LE(list.height, at(itemY(4) - 9 + 6));
  EXPECT_GT(list.colours(0, list.height - at(15), list.width, at(12)), 3u) << "no user preset";

  // The rule: a row below the third item that stands out from the list's
  // ground (right of the first, short name) nearly all across the list.
  const u32 ground = list.at(list.width - at(4), at(4));
  i32 widest = 0;
  for (i32 y = at(itemY(3) - 9) - at(2); y < at(itemY(3) - 9) + at(4); ++y) {
    i32 marked = 0;
    for (i32 x = 0; x < list.width; ++x)
      marked += channelDistance(list.at(x, y), ground) > 12 ? 1 : 0;
    widest = std::max(widest, marked);
  }
  EXPECT_GE(widest, list.width - at(12)) << "the separator is " << widest << " of " << list.width << " pixels wide";

  ASSERT_EQ(clickAt(editor, host, at(kSettingsButtonX), at(kSettingsButtonY), 600), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "a window stayed";
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundleListSeparatorThreads, ::testing::Values("1.0", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param[0] == '1' ? "One" : "Two");
                         });

} // namespace presetlists
} // namespace
} // namespace kel
