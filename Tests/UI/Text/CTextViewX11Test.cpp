// On the X server with other clients: text typed with xdotool into an edit
// box arrives and commits into the list; the pointer moved by xdotool hovers
// and its click selects a paragraph; the whole text of a view copied to
// the CLIPBOARD is read by xclip, and text xclip puts there is pasted.
// Skipped when xdotool or xclip is missing. The clipboard serves from a
// thread of its own, hence the suite name.

#include "CTextViewEditTestSupport.h"

#include "UI/Windows/CWinNativeWindow.h"

#include "Platform/CX11UIPlatform.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace kel::test {
namespace {

class CTextViewX11Threads : public CTextViewEditTest {};

TEST_F(CTextViewX11Threads, TypedTextAndTheClipboardReachTheViewsThroughOtherClients) {
  REQUIRE_DISPLAY();
  if (!haveTool("xdotool") || !haveTool("xclip"))
    GTEST_SKIP() << "xdotool and xclip are needed";
  CX11ClipboardTestLock lock;
  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  {
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    CWinNativeWindow native(window_);
    ASSERT_TRUE(native.open(0, 0, 0, 400, 300));
    const unsigned long id = native.getNativeWindow()->getNativeId();
    auto pump = [&](int rounds) {
      for (int step = 0; step < rounds; ++step) {
        XSync(display, False);
        platform.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    // Waits for what other clients do, as long as a loaded machine needs.
    auto pumpUntil = [&](const std::function<bool()>& done) {
      for (int step = 0; step < 1000 && !done(); ++step) {
        XSync(display, False);
        if (platform.pump() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pump(2);
    };
    pump(20);

    // Typed into the edit box of the list's selected paragraph, then committed.
    ASSERT_EQ(takeMessage(list_->editParagraph(-1, true)), "");
    ASSERT_EQ(layout(), "");
    ASSERT_NE(focused(), nullptr);
    ASSERT_EQ(std::system(("xdotool type --delay 5 --window " + std::to_string(id) + " 'Typed 42'").c_str()), 0);
    pumpUntil([&] { return focused() != nullptr && texts(focused())[0] == "Typed 42"; });
    EXPECT_EQ(texts(focused())[0], "Typed 42");
    ASSERT_EQ(std::system(("xdotool key --window " + std::to_string(id) + " Return").c_str()), 0);
    pumpUntil([&] { return texts(list_) == std::vector<std::string>{"alpha", "Typed 42", "gamma"}; });
    EXPECT_EQ(texts(list_), (std::vector<std::string>{"alpha", "Typed 42", "gamma"}));
    loop_.runUntilIdle();

    // The pointer moved there by another client hovers and, clicked, selects the third paragraph.
    ASSERT_EQ(takeMessage(list_->setAttrInt(CString("is-paragraph-hoverable"), 1)), "");
    const f64* area = list_->getLastArea();
    const int px = static_cast<int>(area[0]) + 5;
    const int py = static_cast<int>(area[1] + middleOf(list_, 2));
    ASSERT_EQ(std::system(("xdotool mousemove --window " + std::to_string(id) + " " + std::to_string(px) + " " +
                           std::to_string(py))
                              .c_str()),
              0);
    pumpUntil([&] { return list_->getTextWrapper()->hoveredParagraph == 2; });
    EXPECT_EQ(list_->getTextWrapper()->hoveredParagraph, 2);
    ASSERT_EQ(std::system("xdotool click 1"), 0);
    pumpUntil([&] { return list_->getTextWrapper()->selectedParagraph() == 2; });
    EXPECT_EQ(list_->getTextWrapper()->selectedParagraph(), 2);

    // Copy: the other client reads what the view put on the CLIPBOARD.
    ASSERT_EQ(takeMessage(list_->runEvent(CString("copy"))), "");
    EXPECT_EQ(commandOutput("timeout 5 xclip -selection clipboard -o"), "alpha\r\nTyped 42\r\ngamma");

    // Paste: a writable view takes the text another client owns.
    CTextView* editable = textView("editable", {{"is-read-only", "false"}, {"title", "old"}});
    ASSERT_NE(editable, nullptr);
    ASSERT_EQ(std::system("printf 'From another client' | timeout 5 xclip -selection clipboard -i -loops 1 &"), 0);
    // Pasted only once xclip owns the CLIPBOARD (it starts in the background).
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Window ours = XGetSelectionOwner(display, clipboard);
    for (int step = 0; step < 1000 && XGetSelectionOwner(display, clipboard) == ours; ++step)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(takeMessage(editable->runEvent(CString("paste"))), "");
    EXPECT_EQ(texts(editable), (std::vector<std::string>{"From another client"}));
  }
  XCloseDisplay(display);
}

} // namespace
} // namespace kel::test
