// The product's editor as a Linux host shows it: through the built bundle and
// the VST3 interfaces alone, in a window of the test's own on the private X
// server the test command starts, with the host's run loop served by the
// offline host's plug frame.

#include "CBundleTestSupport.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using bundletest::CTrembalornBundleTest;

// Drawing runs on the render jobs' worker threads.
using CTrembalornBundleEditorThreads = CTrembalornBundleTest;

#define REQUIRE_DISPLAY()                                                                                   \
  do {                                                                                                      \
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == 0)                                \
      GTEST_SKIP() << "DISPLAY is not set: the editor needs an X server (Xvfb)";                            \
  } while (false)

// The process's open file descriptors.
size_t openDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr)
      ++count;
    closedir(dir);
  }
  return count;
}

// The first pixel of the view's area that differs from colour, as "x,y: pixel", or "".
std::string firstOther(const SEditorCheckResult& shown, u32 colour) {
  for (i32 y = 0; y < shown.viewHeight && y < shown.height; ++y)
    for (i32 x = 0; x < shown.viewWidth && x < shown.width; ++x)
      if (shown.pixels[static_cast<size_t>(y * shown.width + x)] != colour)
        return std::to_string(x) + "," + std::to_string(y) + ": " +
               std::to_string(shown.pixels[static_cast<size_t>(y * shown.width + x)]);
  return "";
}

TEST_F(CTrembalornBundleEditorThreads, TheEditorShowsItsFirstFrameInTheHostsWindowAndLeavesNothingBehind) {
  REQUIRE_DISPLAY();
  CVST3HostPlugin plugin;
  create(plugin);
  ASSERT_FALSE(HasFatalFailure());
  size_t descriptorsAfterFirst = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SEditorCheckResult shown;
    ASSERT_EQ(bundletest::takeLines(runEditorCheck(plugin, shown)), "");
    EXPECT_EQ(shown.viewWidth, 758);
    EXPECT_EQ(shown.viewHeight, 663);
    EXPECT_GE(shown.firstFrameMs, 0);
    if (const char* folder = std::getenv("TREMBALORN_SHOT_FOLDER")) {
      const std::string path = std::string(folder) + "/bundle-editor-" + std::to_string(round) + ".png";
      EXPECT_EQ(bundletest::takeLines(CHostEditorWindow::savePng(path, shown.pixels, shown.width, shown.height)), "");
    }
    EXPECT_EQ(shown.childWindows, 1);
    // The window inside the host's shows the renderer's bitmap: the document's
    // main window has no views that draw yet, so it is black throughout.
    EXPECT_EQ(firstOther(shown, 0x000000), "");
    // The X connection was watched on the host's run loop while attached;
    // removal takes the window, the watch and the editor's timers away.
    EXPECT_EQ(shown.handlersWhileAttached, 1u);
    EXPECT_EQ(shown.childWindowsAfterRemoval, 0);
    EXPECT_EQ(shown.handlersAfterRemoval, 0u);
    EXPECT_EQ(shown.timersAfterRemoval, 0u);
    if (round == 0)
      descriptorsAfterFirst = openDescriptors();
    else
      EXPECT_EQ(openDescriptors(), descriptorsAfterFirst);
  }
}

TEST_F(CTrembalornBundleEditorThreads, OneViewIsAttachedRemovedAndAttachedAgain) {
  REQUIRE_DISPLAY();
  CVST3HostPlugin plugin;
  create(plugin);
  ASSERT_FALSE(HasFatalFailure());
  IPlugView* view = plugin.controller()->createView(Vst::ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  CHostPlugFrame frame;
  CHostEditorWindow window;
  ASSERT_EQ(bundletest::takeLines(window.open(758, 663, kEditorCheckBackground)), "");
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  void* parent = reinterpret_cast<void*>(static_cast<uintptr_t>(window.parentId()));
  const size_t descriptorsBefore = openDescriptors();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(view->attached(parent, kPlatformTypeX11EmbedWindowID), kResultOk);
    // A second attachment without a removal is refused and keeps the first.
    EXPECT_EQ(view->attached(parent, kPlatformTypeX11EmbedWindowID), kResultFalse);
    frame.runFor(100);
    EXPECT_EQ(window.childCount(), 1);
    i32 width = 0;
    i32 height = 0;
    window.childSize(width, height);
    EXPECT_EQ(width, 758);
    EXPECT_EQ(height, 663);
    EXPECT_GT(frame.getTimerCount(), 0u);
    EXPECT_EQ(view->onWheel(-1.0f), kResultOk);
    // No view holds the key focus: the host keeps its keys.
    EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
    EXPECT_EQ(view->onKeyUp('a', 0, 0), kResultFalse);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(window.childCount(), 0);
    EXPECT_EQ(frame.getEventHandlerCount(), 0u);
  }
  EXPECT_EQ(view->setFrame(nullptr), kResultOk);
  EXPECT_EQ(frame.getTimerCount(), 0u);
  // The editor's own X connection closes with its last window.
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  view->release();
}

// A user's pointer, wheel and keys, sent by another client over the editor
// inside the host's window, leave it drawing and it still closes cleanly.
TEST_F(CTrembalornBundleEditorThreads, PointerWheelAndKeysFromAnotherClientLeaveTheEditorWorking) {
  REQUIRE_DISPLAY();
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is needed";
  CVST3HostPlugin plugin;
  create(plugin);
  ASSERT_FALSE(HasFatalFailure());
  IPlugView* view = plugin.controller()->createView(Vst::ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  CHostPlugFrame frame;
  CHostEditorWindow window;
  ASSERT_EQ(bundletest::takeLines(window.open(758, 663, kEditorCheckBackground)), "");
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.parentId())),
                           kPlatformTypeX11EmbedWindowID),
            kResultOk);
  frame.runFor(100);
  const std::string parent = std::to_string(window.parentId());
  for (const std::string& arguments : {"mousemove --window " + parent + " 300 200", std::string("click 1"),
                                      std::string("click 3"), std::string("click 2"), std::string("click 4"),
                                      std::string("click 5"), std::string("key a"), std::string("key Escape"),
                                      "mousemove --window " + parent + " 900 900"}) {
    EXPECT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    frame.runFor(30);
  }
  EXPECT_EQ(window.childCount(), 1);
  EXPECT_EQ(view->onKeyDown('a', 0, 0), kResultFalse);
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(window.childCount(), 0);
  EXPECT_EQ(frame.getEventHandlerCount(), 0u);
  EXPECT_EQ(view->setFrame(nullptr), kResultOk);
  view->release();
}

} // namespace
} // namespace kel
