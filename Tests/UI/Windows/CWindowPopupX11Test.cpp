// A popup over an embedded editor window on the X server, driven by other
// clients as a user would: it opens where its alignment says, above the
// host's window that holds the editor and with the keyboard; the pointer
// moved, clicked and wheeled by xdotool and keys it types reach the popup's
// view as named events; a redrawn area shows on the screen; and text goes
// through the clipboard to xclip and back. Drawing runs render jobs and the
// clipboard serves from a thread of its own, hence the suite name.

#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CWindowTreeTestSupport.h"
#include "Other/Graphics/CColor.h"

#include <gtest/gtest.h>

#include "Support/CRecordingUIPlatform.h"

#include "Platform/CX11UIPlatform.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"
#include "Support/CShotFile.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

// "test:x11-fill-view": a noting view that fills its area with "fill" (0xRRGGBB).
class CFillView : public CNotingView {
public:
  void draw(CWindowRendererThread& job) override {
    const u32 rgb = static_cast<u32>(getAttrInt("fill"));
    CColor colour;
    colour.setFlat(static_cast<u8>(rgb >> 16), static_cast<u8>(rgb >> 8), static_cast<u8>(rgb));
    fillSlot(job, 1, colour, 255);
  }
};

const CCreatorEntry kFillViewCreatorTable[] = {
    {"test:x11-fill-view", &createObjectOf<CFillView>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CWindowPopupX11Threads : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    if (CCreatorRegistry::find(CString("test:x11-fill-view")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kFillViewCreatorTable)), "");
    }
    main_ = window(ui(), "main", {{"width", "400"}, {"height", "300"}}, {{"is-main-window", "true"}});
    ASSERT_NE(main_, nullptr);
    CView* root = main_->getRootViewOfWindow();
    a_ = noting(root, "a", {{"placement", "top"}, {"width", "100"}, {"height", "20"}});
    ASSERT_NE(a_, nullptr);
    CFillView* body = nullptr;
    ASSERT_EQ(create(body, root, "test:x11-fill-view", "body",
                     {{"placement", "top"}, {"width", "400"}, {"height", "280"}, {"fill", "2109504"}}),
              ""); // 0x203040
    ASSERT_EQ(takeMessage(main_->flushLayout()), "");
  }

  CWindowRenderer* main_ = nullptr;
  CNotingView* a_ = nullptr;
};

TEST_F(CWindowPopupX11Threads, APopupOverTheEditorTakesInputFromOtherClientsAndShowsItsRedraws) {
  REQUIRE_DISPLAY();
  if (!haveTool("xdotool") || !haveTool("xclip"))
    GTEST_SKIP() << "xdotool and xclip are needed";
  CX11ClipboardTestLock lock;
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  // The host's window, at (100, 100) on the screen.
  const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 400, 300, 0, 0, 0x808080);
  XMapWindow(display, host);
  XSync(display, False);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow editor(main_);
    ASSERT_TRUE(editor.open(host, 0, 0, 400, 300));
    auto pumpUntil = [&](const std::function<bool()>& done) {
      for (int step = 0; step < 400 && !done(); ++step) {
        XSync(display, False);
        if (platform.pump() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      XSync(display, False);
      platform.pump();
    };
    pumpUntil([&] { return main_->getPaintCount() > 0; });

    // Opened by "a", its base position the opener's bottom-left corner.
    CView* popupRoot = nullptr;
    ASSERT_EQ(createList(popupRoot, a_, "ui:view", "popup",
                         {{"is-root-view", "true"}, {"is-popup-window", "true"}, {"opener", "ui.main.a"},
                          {"window-alignment", "bottom"}, {"window-x", "100"}, {"window-y", "120"},
                          {"width", "160"}, {"height", "90"}}),
              "");
    CWindowRenderer* popup = nullptr;
    ASSERT_EQ(takeMessage(makeWindowRenderer(popup, *popupRoot, nullptr)), "");
    CFillView* item = nullptr;
    ASSERT_EQ(create(item, popupRoot, "test:x11-fill-view", "item",
                     {{"placement", "top"}, {"width", "160"}, {"height", "90"}, {"fill", "3368652"}, {"is-focusable", "true"}}),
              ""); // 0x3366CC
    ASSERT_EQ(takeMessage(popup->flushLayout()), "");
    ASSERT_EQ(takeMessage(popup->runEvent(CString("content-ready"))), "");
    const CWinNativeWindow* native = CWinNativeWindow::findFor(popup);
    ASSERT_NE(native, nullptr);
    ASSERT_NE(native->getNativeWindow(), nullptr);
    const Window id = static_cast<Window>(native->getNativeWindow()->getNativeId());
    pumpUntil([&] { return popup->getPaintCount() > 0; });

    // Where it belongs and above the host's window, with the keyboard.
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 120);
    Window owner = None;
    XGetTransientForHint(display, id, &owner);
    EXPECT_EQ(owner, host);
    Window rootWindow = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    ASSERT_NE(XQueryTree(display, DefaultRootWindow(display), &rootWindow, &parent, &children, &count), 0);
    const std::vector<Window> stack(children, children + count);
    XFree(children);
    const auto hostAt = std::find(stack.begin(), stack.end(), host);
    const auto popupAt = std::find(stack.begin(), stack.end(), id);
    ASSERT_NE(popupAt, stack.end());
    EXPECT_GT(popupAt, hostAt); // later in the list: stacked above
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, id);

    auto pixelAt = [&](int px, int py) {
      XSync(display, False);
      XImage* image = XGetImage(display, id, px, py, 1, 1, AllPlanes, ZPixmap);
      if (image == nullptr)
        return 0xFFFFFFFFu;
      const unsigned long p = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      return static_cast<u32>(p & 0xFFFFFF);
    };
    EXPECT_EQ(pixelAt(80, 45), 0x3366CCu);
    {
      XImage* image = XGetImage(display, static_cast<Window>(editor.getNativeWindow()->getNativeId()), 200, 200, 1,
                                1, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFF, 0x203040u); // the editor below shows its own frame
      XDestroyImage(image);
    }

    // Pointer and wheel from another client, at the popup's middle.
    CNotingView::notes.clear();
    auto xdotool = [&](const std::string& arguments) {
      ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    };
    auto notesAfter = [&](const std::string& arguments, size_t wanted) {
      CNotingView::notes.clear();
      xdotool(arguments);
      pumpUntil([&] { return CNotingView::notes.size() >= wanted; });
      std::vector<std::string> seen;
      for (const std::string& note : takeNotes())
        if (note.find(":mouse-move") == std::string::npos && note.find(":mouse-enter") == std::string::npos)
          seen.push_back(note);
      return seen;
    };
    xdotool("mousemove 180 165");
    pumpUntil([&] { return !CNotingView::notes.empty(); }); // the pointer entered
    const struct {
      const char* arguments;
      std::vector<std::string> notes;
    } cases[] = {
        {"click 1", {"item:focus tab 0", "item:mouse-press", "item:mouse-release"}}, // focusable: the press focuses it
        {"click 4", {"item:mouse-wheel 1"}},
        {"click 5", {"item:mouse-wheel -1"}},
    };
    for (const auto& c : cases)
      EXPECT_EQ(notesAfter(c.arguments, c.notes.size()), c.notes) << c.arguments;

    // Keys typed by another client reach the key-focus view in the popup,
    // pressed and released.
    ASSERT_EQ(shared_->getKeyFocusView(), item);
    const struct {
      const char* key;
      i32 code;
    } keys[] = {{"a", 97}, {"Escape", 57345}, {"Return", 57350}, {"KP_Enter", 57350}, {"Left", 57355}};
    for (const auto& k : keys) {
      const std::string code = std::to_string(k.code);
      EXPECT_EQ(notesAfter(std::string("key ") + k.key, 2),
                (std::vector<std::string>{"item:key-press " + code, "item:key-release " + code}))
          << k.key;
    }

    // A redrawn area shows on the screen.
    const i32 painted = popup->getPaintCount();
    ASSERT_EQ(takeMessage(item->setAttrInt(CString("fill"), 0xCC3322)), "");
    item->invalidate();
    ASSERT_EQ(takeMessage(popup->runEvent(CString("render-timer"))), "");
    pumpUntil([&] { return popup->getPaintCount() > painted; });
    EXPECT_EQ(pixelAt(80, 45), 0xCC3322u);
    if (const char* folder = test::shotFolder()) {
      XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 600, 500, AllPlanes, ZPixmap);
      const std::string path = std::string(folder) + "/popup-over-editor.ppm";
      FILE* file = image != nullptr ? std::fopen(path.c_str(), "wb") : nullptr;
      if (file != nullptr) {
        std::fprintf(file, "P6\n600 500\n255\n");
        for (int py = 0; py < 500; ++py)
          for (int px = 0; px < 600; ++px) {
            const unsigned long p = XGetPixel(image, px, py);
            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                          static_cast<unsigned char>(p)};
            std::fwrite(rgb, 1, 3, file);
          }
        std::fclose(file);
      }
      if (image != nullptr)
        XDestroyImage(image);
    }

    // Clipboard text through the platform to another client and back.
    platform.setClipboardText(CString::fromUTF8("Round trip \xC3\xA4 1"));
    EXPECT_EQ(commandOutput("timeout 5 xclip -selection clipboard -o"), "Round trip \xC3\xA4 1");
    ASSERT_EQ(std::system("printf 'Back from xclip' | timeout 5 xclip -selection clipboard -i -loops 1 &"), 0);
    CString pasted;
    for (int step = 0; step < 60 && str(pasted) != "Back from xclip"; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // until xclip owns the clipboard
      platform.getClipboardText(pasted);
    }
    EXPECT_EQ(str(pasted), "Back from xclip");

    CWindowRenderer::setKeyFocusWindow(nullptr);
    // The popup's native window goes before the platform.
    popupRoot->releaseObject();
    loop_.runUntilIdle();
  }
  XDestroyWindow(display, host);
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
