#pragma once
// Test support: the product's editor attached in a host window of the
// test's own, as a host shows it, for the bundle tests that look at it and
// use it with xdotool; a fixture for those tests that holds the display,
// the plug-in and the editor; and a live set-up and a sine played into it
// while the editor runs. Include after GoogleTest.

#include "CBundleTestSupport.h"
#include "CVST3HostModule.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"
#include "CPrivateSettingsFolder.h"
#include "CRecordingComponentHandler.h"
#include "CShownWindows.h"
#include "Support/CShotFile.h"

#include "Audio/VST/IEditorTestAccess.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kel {

// The root view of the open window the editor made from template
// (IEditorTestAccess::listWindows); empty when none is open.
inline std::string rootOfOpenWindow(IEditorTestAccess* access, const std::string& tag) {
  std::vector<char> text(1 << 16, 0);
  if (access->listWindows(text.data(), static_cast<Steinberg::int32>(text.size())) != Steinberg::kResultOk)
    return {};
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string root, found;
    std::getline(fields, root, '\t');
    std::getline(fields, found, '\t');
    if (found == tag)
      return root;
  }
  return {};
}

// A view of a window whose command opens a window of its own, as
// IEditorTestAccess::listOpeners lists it: its path, the template of the
// window it opens and its area.
struct SWindowOpener {
  std::string path, tag;
  i32 x = 0, y = 0, width = 0, height = 0;
};

// The openers of the window at root; a failure for a list that does not come
// or a row that does not read.
inline std::vector<SWindowOpener> windowOpenersOf(IEditorTestAccess* access, const char* root = "ui.main-window") {
  std::vector<char> text(65536, 0);
  EXPECT_EQ(access->listOpeners(root, text.data(), static_cast<Steinberg::int32>(text.size())), Steinberg::kResultOk);
  std::vector<SWindowOpener> out;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SWindowOpener o;
    std::getline(fields, o.path, '\t');
    std::getline(fields, o.tag, '\t');
    fields >> o.x >> o.y >> o.width >> o.height;
    EXPECT_FALSE(fields.fail()) << line;
    out.push_back(o);
  }
  return out;
}

// The root view of the open window that opener opened
// (IEditorTestAccess::listWindows); empty while there is none.
inline std::string rootOpenedBy(IEditorTestAccess* access, const SWindowOpener& opener) {
  std::vector<char> text(65536, 0);
  access->listWindows(text.data(), static_cast<Steinberg::int32>(text.size()));
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string root, tag, from;
    std::getline(fields, root, '\t');
    std::getline(fields, tag, '\t');
    std::getline(fields, from, '\t');
    if (tag == opener.tag && from == opener.path)
      return root;
  }
  return {};
}

// How many child views the view at path has (IEditorTestAccess::describeView):
// a text view's edit box, while open, is one of them.
inline size_t childViewCount(IEditorTestAccess* access, const std::string& path) {
  std::vector<char> text(1 << 16, 0);
  if (access->describeView(path.c_str(), text.data(), static_cast<Steinberg::int32>(text.size())) !=
      Steinberg::kResultOk)
    return 0;
  const std::string described(text.data());
  size_t count = 0;
  for (size_t at = described.find("\nchild\t"); at != std::string::npos; at = described.find("\nchild\t", at + 1))
    ++count;
  return count;
}

// xdotool's arguments that put the pointer at x, y of window id.
inline std::string at(u64 id, i32 x, i32 y) {
  return "mousemove --window " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y);
}

// An attached editor in a host window of the test's own, with a recording
// component handler; everything is taken away again in the destructor.
struct CAttachedEditor {
  CVST3HostPlugin& plugin;
  bundletest::CRecordingComponentHandler handler;
  CHostPlugFrame frame;
  CHostEditorWindow window;
  Steinberg::IPlugView* view = nullptr;

  explicit CAttachedEditor(CVST3HostPlugin& p) : plugin(p) {}
  ~CAttachedEditor() { detach(); }

  void attach() {
    plugin.controller()->setComponentHandler(&handler);
    view = plugin.controller()->createView(Steinberg::Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    // The host's window takes the size the view asks for (758 x 663 at scale 1.0).
    Steinberg::ViewRect size;
    ASSERT_EQ(view->getSize(&size), Steinberg::kResultOk);
    ASSERT_EQ(bundletest::takeLines(window.open(size.getWidth(), size.getHeight(), kEditorCheckBackground)), "");
    ASSERT_EQ(view->setFrame(&frame), Steinberg::kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.parentId())),
                             Steinberg::kPlatformTypeX11EmbedWindowID),
              Steinberg::kResultOk);
    frame.runFor(400);
  }
  // The attached editor's test access, enabled for this test process; null,
  // with a failure, when the view gives none. The editor holds the reference
  // until it is detached, so a test that stops at a failed assertion leaks
  // nothing.
  IEditorTestAccess* testAccess() {
    if (access_ != nullptr)
      return access_;
    setenv(kEditorTestAccessVariable, "1", 1);
    void* found = nullptr;
    EXPECT_EQ(view->queryInterface(kEditorTestAccessId, &found), Steinberg::kResultOk);
    access_ = static_cast<IEditorTestAccess*>(found);
    return access_;
  }
  // The host removes the editor; the host window stays.
  void detach() {
    if (access_ != nullptr) {
      access_->release();
      access_ = nullptr;
    }
    if (view != nullptr) {
      view->removed();
      view->setFrame(nullptr);
      view->release();
      view = nullptr;
    }
    plugin.controller()->setComponentHandler(nullptr);
  }

  std::vector<u32> shot(const char* name) {
    i32 width = 0;
    i32 height = 0;
    return shot(name, width, height);
  }
  // The host window's pixels (0xRRGGBB, rows top down) and size, saved as
  // name.png in the shot folder when there is one.
  std::vector<u32> shot(const char* name, i32& width, i32& height) {
    std::vector<u32> pixels;
    EXPECT_TRUE(window.capture(pixels, width, height));
    if (const char* folder = test::shotFolder()) {
      const std::string path = std::string(folder) + "/" + name + ".png";
      EXPECT_EQ(bundletest::takeLines(CHostEditorWindow::savePng(path, pixels, width, height)), "");
    }
    return pixels;
  }

  // Runs the editor until done() holds, checking every 50 ms up to ms: a
  // loaded machine shows windows and carries changes over the link late.
  // Whether done() came to hold.
  template <class F> bool waitUntil(F done, i32 ms = 20000) {
    for (i32 waited = 0; !done(); waited += 50) {
      if (waited >= ms)
        return false;
      frame.runFor(50);
    }
    return true;
  }

  // One step back in the undo history of the editor's interface client, as
  // soon as it holds a record: the audio side's history reaches the editor
  // over the link, later on a loaded machine. What IEditorTestAccess::undo
  // answers; kResultFalse when nothing came to take back within ms.
  Steinberg::tresult undoWhenRecorded(IEditorTestAccess* access, char* title, Steinberg::int32 size,
                                      i32 ms = 20000) {
    Steinberg::tresult result = Steinberg::kResultFalse;
    waitUntil(
        [&] {
          result = access->undo("ui.interface-client", title, size);
          return result != Steinberg::kResultFalse;
        },
        ms);
    return result;
  }

  // The one top-level window on the screen that was not among before (from
  // mappedTopLevels), waited for while the editor runs. 0 when none, or more
  // than one, came within ms.
  u64 awaitNewWindow(const std::vector<u64>& before, i32 ms = 20000) {
    return awaitNewWindows(before, 1, ms);
  }
  // The newest of count new top-level windows, waited for until exactly
  // count are there; 0 when that did not come within ms.
  u64 awaitNewWindows(const std::vector<u64>& before, size_t count, i32 ms = 20000) {
    auto* display = static_cast<Display*>(window.display());
    u64 newest = 0;
    waitUntil(
        [&] {
          const std::vector<u64> found = newWindows(display, before);
          newest = found.size() == count && count > 0 ? found.back() : 0;
          return newest != 0;
        },
        ms);
    return newest;
  }

  // Whether the screen's top-level windows came back to before (from
  // mappedTopLevels) within ms, waited for while the editor runs.
  bool awaitNoNewWindow(const std::vector<u64>& before, i32 ms = 20000) {
    auto* display = static_cast<Display*>(window.display());
    return waitUntil([&] { return newWindows(display, before).empty(); }, ms);
  }

  // Runs xdotool, then gives the editor ms to take in what it did; xdotool's
  // exit status (0: done). Arguments without quotes or other shell syntax go
  // to xdotool directly: a walk over the editor runs xdotool once or twice a
  // step, and a shell started before each cost a fifth of its time on a busy
  // machine.
  int xdotool(const std::string& arguments, i32 ms = 60) {
    const int status = arguments.find_first_of("'\"\\$`;&|<>*?(){}[]~#!=") == std::string::npos
                           ? runWithoutShell("xdotool " + arguments)
                           : std::system(("xdotool " + arguments).c_str());
    frame.runFor(ms);
    return status;
  }
  std::string parent() const { return std::to_string(window.parentId()); }

  // A double click where move (xdotool's mousemove arguments) puts the
  // pointer, then the loop until done() holds, up to ms. A loaded machine
  // can spread xdotool's two clicks over more than the double-click time,
  // which makes them two single clicks: then the double click comes again,
  // up to three times. ahead() runs before each (what the double click
  // needs, a selection say).
  template <class F, class B = void (*)()>
  bool doubleClickUntil(const std::string& move, F done, B ahead = [] {}, i32 ms = 8000) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ahead();
      if (xdotool(move + " click --repeat 2 --delay 80 1", 100) != 0)
        return false;
      if (waitUntil(done, ms))
        return true;
    }
    return false;
  }

  // A click where move puts the pointer, then the loop until done() holds,
  // up to ms; again up to three times. A window a loaded machine has only
  // just mapped can let the first click go before it takes input.
  template <class F> bool clickUntil(const std::string& move, F done, i32 ms = 8000) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (xdotool(move + " click 1", 100) != 0)
        return false;
      if (waitUntil(done, ms))
        return true;
    }
    return false;
  }

private:
  // The command line's words as a program and its arguments, run to its end;
  // its wait status, or -1 when it could not start.
  static int runWithoutShell(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; split >> word;)
      words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
      if (errno != EINTR)
        return -1;
    return status;
  }

  IEditorTestAccess* access_ = nullptr;
};

// The X display the editor's host window is on.
inline Display* displayOf(CAttachedEditor& editor) {
  return static_cast<Display*>(editor.window.display());
}

// A live (not offline) processing set-up, as a host playing in real time.
inline CVST3HostPlugin::SSetup liveSetup() {
  CVST3HostPlugin::SSetup setup = bundletest::setupOf(48000.0, 4096, true);
  setup.offline = false;
  return setup;
}

// One 10 ms block of a stereo sine of amplitude level (1 kHz unless told),
// then a turn of the host's run loop, as a host's audio and main threads
// take turns.
inline void playBlock(CVST3HostPlugin& plugin, CAttachedEditor& editor, f64 level, i64& position,
                      f64 frequency = 1000.0) {
  constexpr i32 kBlock = 480;
  std::vector<f64> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
  const f64* inputs[] = {left.data(), right.data()};
  f64* outputs[] = {outLeft.data(), outRight.data()};
  for (i32 i = 0; i < kBlock; ++i)
    left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] =
        level * std::sin(2.0 * 3.14159265358979 * frequency * static_cast<f64>(position + i) / 48000.0);
  ASSERT_TRUE(plugin.renderBlock(inputs, nullptr, outputs, kBlock, position, nullptr, 0));
  position += kBlock;
  editor.frame.runFor(10);
}

// ms milliseconds of that sine, block by block.
inline void play(CVST3HostPlugin& plugin, CAttachedEditor& editor, f64 level, i32 ms, i64& position,
                 f64 frequency = 1000.0) {
  for (i32 block = 0; block < ms / 10; ++block)
    ASSERT_NO_FATAL_FAILURE(playBlock(plugin, editor, level, position, frequency));
}

// Bundle tests that use the editor on the display. A test opens what it
// needs first thing and stops when that reports false (skipped, or a fatal
// failure on the way):
//
//   if (!openEditor(48000.0, kWithXdotool))
//     return;
//   CAttachedEditor& editor = *editor_;
//
// The display's lock (its pointer, keyboard and window manager are the
// test's alone), the plug-in and the editor are held until the test ends and
// go in the reverse order, before the bundle is unloaded. The editor's
// settings come from a folder of the test's own.
//
// openSharedEditor is openEditor for a test that needs an editor as it
// opens, not one of its own: the tests of a suite that ask for one with the
// same set-up take over one plug-in and editor in turn (a suite that runs in
// one process opens it once), each handed over as it opened: its state set
// back to the one it opened with, no window left that a test opened, the
// pointer off the editor. When it does not come back so within a few
// seconds, or the test before failed, the next test gets a new one. A test of opening, closing, instances, teardown
// or scale opens its own; it takes the shared one off the screen first, and
// the suite keeps the display's lock while a shared editor is open.
class CBundleEditorTest : public bundletest::CTrembalornBundleTest {
protected:
  static constexpr bool kWithXdotool = true;
  static constexpr bool kWithoutXdotool = false;

  // The display (and xdotool where the test needs it) or a skip; then the
  // display's lock. The suite's shared editor goes first.
  bool takeDisplay(bool needsXdotool) {
    closeSharedEditor();
    return takeDisplayKeepingShared(needsXdotool);
  }
  // takeDisplay, then the plug-in made with setup in plugin_.
  bool openPlugin(const CVST3HostPlugin::SSetup& setup, bool needsXdotool) {
    if (!takeDisplay(needsXdotool))
      return false;
    ownPlugin_ = std::make_unique<CVST3HostPlugin>();
    plugin_ = ownPlugin_.get();
    make(*plugin_, setup);
    return !HasFatalFailure();
  }
  bool openPlugin(f64 sampleRate, bool needsXdotool) {
    return openPlugin(bundletest::setupOf(sampleRate, 4096, true), needsXdotool);
  }
  // openPlugin, then its editor attached in editor_.
  bool openEditor(const CVST3HostPlugin::SSetup& setup, bool needsXdotool) {
    if (!openPlugin(setup, needsXdotool))
      return false;
    ownEditor_ = std::make_unique<CAttachedEditor>(*plugin_);
    editor_ = ownEditor_.get();
    editor_->attach();
    return !HasFatalFailure();
  }
  bool openEditor(f64 sampleRate, bool needsXdotool) {
    return openEditor(bundletest::setupOf(sampleRate, 4096, true), needsXdotool);
  }

  // The suite's shared plug-in and editor in plugin_ and editor_ (see above).
  bool openSharedEditor(const CVST3HostPlugin::SSetup& setup, bool needsXdotool) {
    if (!takeDisplayKeepingShared(needsXdotool))
      return false;
    std::unique_ptr<SSharedEditor>& shared = sharedEditor();
    if (shared != nullptr && !(sameSetup(shared->plugin.getSetup(), setup) && shared->handOver()))
      closeSharedEditor();
    if (shared == nullptr) {
      shared = std::make_unique<SSharedEditor>();
      shared->open(setup);
      if (HasFatalFailure()) {
        closeSharedEditor();
        return false;
      }
    }
    usesShared_ = true;
    plugin_ = &shared->plugin;
    editor_ = &shared->editor;
    return true;
  }
  bool openSharedEditor(f64 sampleRate, bool needsXdotool) {
    return openSharedEditor(bundletest::setupOf(sampleRate, 4096, true), needsXdotool);
  }

  void TearDown() override {
    editor_ = nullptr;
    plugin_ = nullptr;
    ownEditor_.reset();
    ownPlugin_.reset();
    // A failed test may have left the shared editor in any state.
    if (usesShared_ && HasFailure())
      closeSharedEditor();
    if (sharedEditor() == nullptr)
      displayLock().reset();
    bundletest::CTrembalornBundleTest::TearDown();
  }
  static void TearDownTestSuite() {
    closeSharedEditor();
    displayLock().reset();
  }

  // Owned by the test or by the suite (openSharedEditor).
  CVST3HostPlugin* plugin_ = nullptr;
  CAttachedEditor* editor_ = nullptr;

private:
  // A plug-in of its own module (the library stays loaded while it lives),
  // its editor and what they showed and held when they opened.
  struct SSharedEditor {
    CVST3HostModule module;
    bundletest::CPrivateSettingsFolder settings;
    CVST3HostPlugin plugin;
    CAttachedEditor editor{plugin};
    std::vector<u8> state;
    std::vector<u64> windows;
    i64 position = 0;

    void open(const CVST3HostPlugin::SSetup& setup) {
      ASSERT_EQ(bundletest::takeLines(module.load(KEL_PLUGIN_BUNDLE)), "");
      ASSERT_EQ(bundletest::takeLines(plugin.create(module)), "");
      ASSERT_EQ(bundletest::takeLines(plugin.setup(setup)), "");
      ASSERT_NO_FATAL_FAILURE(editor.attach());
      ASSERT_EQ(bundletest::takeLines(plugin.getState(state)), "");
      movePointerAway();
      windows = mappedTopLevels(static_cast<Display*>(editor.window.display()));
    }
    // Whether it came back as it opened (see above) within a few seconds.
    bool handOver() {
      movePointerAway();
      editor.handler.clear();
      if (!bundletest::takeLines(plugin.setState(state)).empty())
        return false;
      auto* display = static_cast<Display*>(editor.window.display());
      std::vector<u8> now;
      const bool live = !plugin.getSetup().offline;
      for (int waited = 0; waited < 10000; waited += 50) {
        // A live set-up's meters and spectrum come to rest only while blocks run.
        if (live)
          playBlock(plugin, editor, 0.0, position);
        else
          editor.frame.runFor(50);
        if (newWindows(display, windows).empty() && bundletest::takeLines(plugin.getState(now)).empty() &&
            now == state) {
          editor.handler.clear();
          return true;
        }
      }
      // Told, so that a run that opens the editor anew for every test shows why.
      std::fprintf(stderr, "The shared editor did not come back as it opened (%s): a new one opens.\n",
                   !newWindows(display, windows).empty() ? "a window was left" : "another state");
      return false;
    }
    // Off the editor's window, which its hover marks would otherwise change.
    void movePointerAway() {
      if (std::system("command -v xdotool >/dev/null 2>&1") == 0)
        (void)std::system("xdotool mousemove 2550 1590");
      editor.frame.runFor(50);
    }
  };

  static bool sameSetup(const CVST3HostPlugin::SSetup& a, const CVST3HostPlugin::SSetup& b) {
    return a.sampleRate == b.sampleRate && a.maxBlockSize == b.maxBlockSize && a.channels == b.channels &&
           a.sidechainChannels == b.sidechainChannels && a.is64 == b.is64 && a.offline == b.offline &&
           a.exactChannels == b.exactChannels && a.timeProcessCalls == b.timeProcessCalls;
  }
  static std::unique_ptr<SSharedEditor>& sharedEditor() {
    static std::unique_ptr<SSharedEditor> shared;
    return shared;
  }
  static void closeSharedEditor() { sharedEditor().reset(); }
  // One lock for the process: a second flock of the same file would wait for
  // the first.
  static std::unique_ptr<CX11ClipboardTestLock>& displayLock() {
    static std::unique_ptr<CX11ClipboardTestLock> lock;
    return lock;
  }
  bool takeDisplayKeepingShared(bool needsXdotool) {
    takeDisplayOrSkip(needsXdotool);
    return !IsSkipped() && !HasFatalFailure();
  }
  void takeDisplayOrSkip(bool needsXdotool) {
    REQUIRE_DISPLAY();
    if (displayLock() == nullptr)
      displayLock() = std::make_unique<CX11ClipboardTestLock>();
    if (needsXdotool && std::system("command -v xdotool >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "xdotool is needed";
  }

  bundletest::CPrivateSettingsFolder settings_;
  std::unique_ptr<CVST3HostPlugin> ownPlugin_;
  std::unique_ptr<CAttachedEditor> ownEditor_;
  bool usesShared_ = false;
};

} // namespace kel
