#pragma once
// Test support: the product's editor attached in a host window of the
// test's own, as a host shows it, for the bundle tests that look at it and
// use it with xdotool; a fixture for those tests that holds the display,
// the plug-in and the editor; and a live set-up and a sine played into it
// while the editor runs. Include after GoogleTest.

#include "CBundleTestSupport.h"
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
#include "../../Platform/CX11ClipboardTestLock.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kel {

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
  // The attached editor's test access; null, with a failure, when the view
  // gives none.
  IEditorTestAccess* testAccess() {
    void* found = nullptr;
    EXPECT_EQ(view->queryInterface(kEditorTestAccessId, &found), Steinberg::kResultOk);
    return static_cast<IEditorTestAccess*>(found);
  }
  // The host removes the editor; the host window stays.
  void detach() {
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

  // Runs xdotool, then gives the editor ms to take in what it did.
  int xdotool(const std::string& arguments, i32 ms = 60) {
    const int status = std::system(("xdotool " + arguments).c_str());
    frame.runFor(ms);
    return status;
  }
  std::string parent() const { return std::to_string(window.parentId()); }
};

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
class CBundleEditorTest : public bundletest::CTrembalornBundleTest {
protected:
  static constexpr bool kWithXdotool = true;
  static constexpr bool kWithoutXdotool = false;

  // The display (and xdotool where the test needs it) or a skip; then the
  // display's lock.
  bool takeDisplay(bool needsXdotool) {
    takeDisplayOrSkip(needsXdotool);
    return !IsSkipped() && !HasFatalFailure();
  }
  // takeDisplay, then the plug-in made with setup in plugin_.
  bool openPlugin(const CVST3HostPlugin::SSetup& setup, bool needsXdotool) {
    if (!takeDisplay(needsXdotool))
      return false;
    plugin_ = std::make_unique<CVST3HostPlugin>();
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
    editor_ = std::make_unique<CAttachedEditor>(*plugin_);
    editor_->attach();
    return !HasFatalFailure();
  }
  bool openEditor(f64 sampleRate, bool needsXdotool) {
    return openEditor(bundletest::setupOf(sampleRate, 4096, true), needsXdotool);
  }

  void TearDown() override {
    editor_.reset();
    plugin_.reset();
    displayLock_.reset();
    bundletest::CTrembalornBundleTest::TearDown();
  }

  std::unique_ptr<CVST3HostPlugin> plugin_;
  std::unique_ptr<CAttachedEditor> editor_;

private:
  void takeDisplayOrSkip(bool needsXdotool) {
    REQUIRE_DISPLAY();
    displayLock_ = std::make_unique<CX11ClipboardTestLock>();
    if (needsXdotool && std::system("command -v xdotool >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "xdotool is needed";
  }

  bundletest::CPrivateSettingsFolder settings_;
  std::unique_ptr<CX11ClipboardTestLock> displayLock_;
};

} // namespace kel
