// The product's editor as a Linux host shows it: through the built bundle and
// the VST3 interfaces alone, in a window of the test's own on the private X
// server the test command starts, with the host's run loop served by the
// offline host's plug frame.

#include "BundleTestConstants.h"
#include "CBundleTestSupport.h"
#include "CPrivateSettingsFolder.h"
#include "CRecordingComponentHandler.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"

#include "Audio/VST/IEditorTestAccess.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CShotFile.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using bundletest::CRecordingComponentHandler;
using bundletest::CTrembalornBundleTest;
using bundletest::kOversampling;
using EKind = CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads. The editor's settings
// come from a folder of the test's own, so that the colours it shows are the
// built-in ones whatever another run left in the user's settings.
class CTrembalornBundleEditorThreads : public CTrembalornBundleTest {
private:
  bundletest::CPrivateSettingsFolder settings_;
};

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
  CX11ClipboardTestLock displayLock; // the display's pointer and keyboard, and no other window manager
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
    if (const char* folder = test::shotFolder()) {
      const std::string path = std::string(folder) + "/bundle-editor-" + std::to_string(round) + ".png";
      EXPECT_EQ(bundletest::takeLines(CHostEditorWindow::savePng(path, shown.pixels, shown.width, shown.height)), "");
    }
    EXPECT_EQ(shown.childWindows, 1);
    // The window inside the host's shows the renderer's bitmap: the main
    // window's panel with its captions, neither the black of an empty window
    // nor one flat colour.
    EXPECT_NE(firstOther(shown, 0x000000), "");
    ASSERT_FALSE(shown.pixels.empty());
    EXPECT_NE(firstOther(shown, shown.pixels[0]), "");
    // The X connection and the posted calls' wake-up were watched on the
    // host's run loop while attached; removal takes the window, the watches
    // and the editor's timers away.
    EXPECT_EQ(shown.handlersWhileAttached, 2u);
    EXPECT_EQ(shown.childWindowsAfterRemoval, 0);
    EXPECT_EQ(shown.handlersAfterRemoval, 0u);
    EXPECT_EQ(shown.timersAfterRemoval, 0u);
    if (round == 0)
      descriptorsAfterFirst = bundletest::openDescriptors();
    else
      EXPECT_EQ(bundletest::openDescriptors(), descriptorsAfterFirst);
  }
}

TEST_F(CTrembalornBundleEditorThreads, OneViewIsAttachedRemovedAndAttachedAgain) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock displayLock; // the display's pointer and keyboard, and no other window manager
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
  const size_t descriptorsBefore = bundletest::openDescriptors();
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
  EXPECT_EQ(bundletest::openDescriptors(), descriptorsBefore);
  view->release();
}

// The editor's tree joined to its instance by the product's own link: a change
// made on the user-interface side reaches the audio side and the host as one
// edit gesture on the host's main thread, and the host's automation reaches
// the ui-param and the sample-rate monitor that listens to it. The test acts
// on the tree as a control would, through the editor's test access.
TEST_F(CTrembalornBundleEditorThreads, EditsOfTheEditorAndOfTheHostMeetThroughTheLink) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock displayLock; // the display's pointer and keyboard, and no other window manager
  constexpr const char* kQuality = "ui.main-window.sample-rate-monitor.quality-param";
  constexpr const char* kMonitor = "ui.main-window.sample-rate-monitor";
  CVST3HostPlugin plugin;
  make(plugin, 48000.0);
  ASSERT_FALSE(HasFatalFailure());
  CRecordingComponentHandler handler;
  plugin.controller()->setComponentHandler(&handler);
  IPlugView* view = plugin.controller()->createView(Vst::ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  CHostPlugFrame frame;
  CHostEditorWindow window;
  ASSERT_EQ(bundletest::takeLines(window.open(758, 663, kEditorCheckBackground)), "");
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  setenv(kEditorTestAccessVariable, "1", 1); // this test process enables the access
  void* noAccess = nullptr;
  EXPECT_EQ(view->queryInterface(kEditorTestAccessId, &noAccess), kNoInterface); // not attached yet
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.parentId())),
                           kPlatformTypeX11EmbedWindowID),
            kResultOk);
  frame.runFor(200);
  void* found = nullptr;
  ASSERT_EQ(view->queryInterface(kEditorTestAccessId, &found), kResultOk);
  auto* access = static_cast<IEditorTestAccess*>(found);
  const auto rates = [&] {
    f64 rate = 0.0;
    f64 processing = 0.0;
    EXPECT_EQ(access->readSampleRates(kMonitor, &rate, &processing), kResultOk);
    return std::vector<f64>{rate, processing};
  };
  EXPECT_EQ(rates(), (std::vector<f64>{48000.0, 48000.0})); // 1X

  // The user interface: one gesture over 2X to 4X.
  handler.clear();
  const double dragged[] = {0.5, 0.75};
  ASSERT_EQ(access->editUIParam(kQuality, dragged, 2), kResultOk);
  frame.runFor(200);
  const std::vector<CRecordingComponentHandler::SCall> calls = handler.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front().kind, EKind::kBeginEdit);
  EXPECT_EQ(calls.back().kind, EKind::kEndEdit);
  EXPECT_EQ(calls[calls.size() - 2].kind, EKind::kPerformEdit);
  EXPECT_DOUBLE_EQ(calls[calls.size() - 2].value, 0.75);
  EXPECT_EQ(handler.count(EKind::kBeginEdit), 1);
  EXPECT_EQ(handler.count(EKind::kEndEdit), 1);
  EXPECT_EQ(handler.count(EKind::kPerformEdit), handler.count(EKind::kPerformEdit, kOversampling));
  for (const auto& call : calls)
    EXPECT_EQ(call.id, kOversampling);
  EXPECT_EQ(handler.countOffThread(std::this_thread::get_id()), 0);
  EXPECT_DOUBLE_EQ(plugin.getParameter(kOversampling), 0.75); // what the audio side stored
  EXPECT_EQ(rates(), (std::vector<f64>{48000.0, 192000.0}));

  // The host: automation to 8X, then back to 1X.
  struct Case {
    f64 normalized;
    f64 plain;
    f64 processingRate;
  };
  for (const Case& c : {Case{1.0, 4.0, 384000.0}, Case{0.25, 1.0, 48000.0}}) {
    SCOPED_TRACE(c.normalized);
    ASSERT_TRUE(plugin.setParameter(kOversampling, c.normalized));
    frame.runFor(200);
    f64 plain = -1.0;
    EXPECT_EQ(access->readUIParam(kQuality, &plain), kResultOk);
    EXPECT_DOUBLE_EQ(plain, c.plain);
    EXPECT_EQ(rates(), (std::vector<f64>{48000.0, c.processingRate}));
  }
  EXPECT_EQ(handler.countOffThread(std::this_thread::get_id()), 0);
  EXPECT_EQ(access->editUIParam("ui.main-window", dragged, 2), kInvalidArgument); // no ui-param there

  access->release();
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(frame.getEventHandlerCount(), 0u);
  EXPECT_EQ(view->setFrame(nullptr), kResultOk);
  EXPECT_EQ(frame.getTimerCount(), 0u);
  view->release();
  plugin.controller()->setComponentHandler(nullptr);
}

// A user's pointer, wheel and keys, sent by another client over the editor
// inside the host's window, leave it drawing and it still closes cleanly.
TEST_F(CTrembalornBundleEditorThreads, PointerWheelAndKeysFromAnotherClientLeaveTheEditorWorking) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock displayLock; // the display's pointer and keyboard, and no other window manager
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
