// The product's editor used as a person uses it, through the built bundle in
// a host's window on the test command's X server: a knob dragged with the
// pointer, a toggle clicked, and the host's automation shown by the controls.

#include "CBundleTestSupport.h"
#include "CRecordingComponentHandler.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"

#include "Audio/VST/IEditorTestAccess.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "../../Platform/CX11ClipboardTestLock.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using bundletest::CRecordingComponentHandler;
using bundletest::CTrembalornBundleTest;
using EKind = CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads.
using CTrembalornBundleEditorControlsThreads = CTrembalornBundleTest;

// An attached editor in a host window of the test's own, with a recording
// component handler; everything is taken away again in the destructor.
struct CAttachedEditor {
  CVST3HostPlugin& plugin;
  CRecordingComponentHandler handler;
  CHostPlugFrame frame;
  CHostEditorWindow window;
  IPlugView* view = nullptr;

  explicit CAttachedEditor(CVST3HostPlugin& p) : plugin(p) {}
  ~CAttachedEditor() {
    if (view != nullptr) {
      view->removed();
      view->setFrame(nullptr);
      view->release();
    }
    plugin.controller()->setComponentHandler(nullptr);
  }

  void attach() {
    plugin.controller()->setComponentHandler(&handler);
    view = plugin.controller()->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(bundletest::takeLines(window.open(758, 663, kEditorCheckBackground)), "");
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.parentId())),
                             kPlatformTypeX11EmbedWindowID),
              kResultOk);
    frame.runFor(400);
  }

  std::vector<u32> shot(const char* name) {
    std::vector<u32> pixels;
    i32 width = 0;
    i32 height = 0;
    EXPECT_TRUE(window.capture(pixels, width, height));
    if (const char* folder = std::getenv("TREMBALORN_SHOT_FOLDER")) {
      const std::string path = std::string(folder) + "/" + name + ".png";
      EXPECT_EQ(bundletest::takeLines(CHostEditorWindow::savePng(path, pixels, width, height)), "");
    }
    return pixels;
  }

  int xdotool(const std::string& arguments) {
    const int status = std::system(("xdotool " + arguments).c_str());
    frame.runFor(60);
    return status;
  }
  std::string parent() const { return std::to_string(window.parentId()); }
};

// Every host parameter has a control in the editor. The list holds the
// parameters still waiting for the controls being built apart; any other
// gap fails, and so does a listed one that has found its control.
TEST_F(CTrembalornBundleEditorControlsThreads, EveryHostParameterHasAControl) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock displayLock; // the display's pointer and keyboard, and no other window manager
  CVST3HostPlugin plugin;
  make(plugin, 48000.0);
  ASSERT_FALSE(HasFatalFailure());
  CAttachedEditor editor(plugin);
  ASSERT_NO_FATAL_FAILURE(editor.attach());
  void* found = nullptr;
  ASSERT_EQ(editor.view->queryInterface(kEditorTestAccessId, &found), kResultOk);
  auto* access = static_cast<IEditorTestAccess*>(found);
  std::vector<char> text(4096, 0);
  EXPECT_EQ(access->listUncontrolledParams(text.data(), static_cast<int32>(text.size())), kResultOk);
  // The instance preset selector (the program parameter's control) is not
  // placed in the title strip yet.
  EXPECT_EQ(std::string(text.data()), "program\n");
  // A text that does not fit is cut and says so.
  char small[4] = {};
  EXPECT_EQ(access->listUncontrolledParams(small, 4), kResultFalse);
  EXPECT_EQ(std::string(small), "pro");
  access->release();
  editor.shot("editor-controls");
}

} // namespace
} // namespace kel
