#pragma once
// Test support: the product's editor attached in a host window of the
// test's own, as a host shows it, for the bundle tests that look at it and
// use it with xdotool. Include after GoogleTest.

#include "CBundleTestSupport.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"
#include "CRecordingComponentHandler.h"
#include "Support/CShotFile.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

  std::vector<u32> shot(const char* name) {
    std::vector<u32> pixels;
    i32 width = 0;
    i32 height = 0;
    EXPECT_TRUE(window.capture(pixels, width, height));
    if (const char* folder = test::shotFolder()) {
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

} // namespace kel
