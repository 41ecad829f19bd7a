#include "Platform/CX11Clipboard.h"

#include <gtest/gtest.h>

#include "Support/CEnvironmentTestSupport.h"
#include "Support/CX11ClipboardTestLock.h"

// After the test framework: Xlib defines macros (None, Bool, Status) that
// would clash with names inside it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Support/CWaitUntil.h"
#include "Support/CX11FlushTrap.h"

namespace kel {
namespace {

// The tests talk to a real X server (REQUIRE_DISPLAY). Without it only the
// no-display behaviour can be checked.

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// A second X client with its own connection: it shares no state with the
// code under test.
class CRawClient {
public:
  CRawClient() {
    // Under a full test run the server's listen queue can refuse a connection
    // for a moment, as it can for the code under test.
    display_ = XOpenDisplay(nullptr);
    for (int attempt = 1; display_ == nullptr && attempt < 8; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
      display_ = XOpenDisplay(nullptr);
    }
    if (display_ != nullptr) {
      window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(display_, window_, PropertyChangeMask);
    }
  }
  ~CRawClient() {
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }
  Display* display() const { return display_; }
  Window window() const { return window_; }

  Window owner() { return XGetSelectionOwner(display_, atom(display_, "CLIPBOARD")); }

  // Converts the clipboard to target; false when refused or unanswered. A
  // refusal comes at once; an answer can take seconds when a loaded machine
  // starves the serving thread, so the wait for one is long.
  bool convert(const char* target, std::string& bytes, Atom& type, int& format) {
    request(target);
    return awaitAnswer(bytes, type, format, std::chrono::seconds(30));
  }

  // The two halves of convert. The request is synced: when request returns,
  // the X server has sent the owner its SelectionRequest.
  void request(const char* target) {
    XConvertSelection(display_, atom(display_, "CLIPBOARD"), atom(display_, target),
                      atom(display_, "RAW_RESULT"), window_, CurrentTime);
    XSync(display_, False);
  }
  bool awaitAnswer(std::string& bytes, Atom& type, int& format, std::chrono::seconds limit) {
    const Atom property = atom(display_, "RAW_RESULT");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    XEvent event{};
    for (;;) {
      if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event))
        break;
      if (std::chrono::steady_clock::now() > deadline) {
        // Who held the selection when the answer did not come: the owner the
        // test set up, or a client that took it meanwhile.
        std::ostringstream text;
        text << "no answer in " << limit.count() << " s; the CLIPBOARD's owner then: 0x" << std::hex
             << owner();
        why_ = text.str();
        return false;
      }
      pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
      poll(&descriptor, 1, 50);
    }
    if (event.xselection.property == None) {
      why_ = "refused";
      return false;
    }
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property, 0, 0x1FFFFFF, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return false;
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
    return true;
  }

  // Why the last conversion failed.
  const std::string& why() const { return why_; }

private:
  Display* display_ = nullptr;
  Window window_ = None;
  std::string why_;
};

// Owns the clipboard from a thread of the test with its own connection and
// answers only the targets it was given.
class CRawOwner {
public:
  explicit CRawOwner(std::vector<std::pair<std::string, std::string>> offers) : offers_(std::move(offers)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~CRawOwner() {
    stop_ = true;
    thread_.join();
  }
  bool owns() const { return owns_; }

private:
  void run() {
    CRawClient client;
    Display* display = client.display();
    if (display == nullptr) {
      // owns() stays false, and the test that needs the owner fails there.
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
      ready_.notify_all();
      return;
    }
    const Atom clipboard = atom(display, "CLIPBOARD");
    XSetSelectionOwner(display, clipboard, client.window(), CurrentTime);
    owns_ = XGetSelectionOwner(display, clipboard) == client.window();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    while (!stop_) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionRequest)
          continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        for (const auto& [target, bytes] : offers_) {
          if (atom(display, target.c_str()) != request.target)
            continue;
          XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
      }
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      poll(&descriptor, 1, 20);
    }
    XSetSelectionOwner(display, clipboard, None, CurrentTime);
    XFlush(display);
  }

  std::vector<std::pair<std::string, std::string>> offers_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> owns_{false};
};

TEST(CX11ClipboardThreads, AnotherClientGetsUTF8AndLatin1FromTheOwner) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  const std::string text = "\xE2\x82\xAC and \xC3\xA9 \xF0\x9F\x98\x80";
  ASSERT_EQ(CX11Clipboard::writeText(text), CX11Clipboard::Result::done);
  EXPECT_TRUE(CX11Clipboard::isServing());

  CRawClient client;
  ASSERT_NE(client.display(), nullptr);
  const Window server = client.owner();
  EXPECT_NE(server, static_cast<Window>(None));
  std::ostringstream serving;
  serving << "; the serving window: 0x" << std::hex << server;

  std::string bytes;
  Atom type = None;
  int format = 0;
  ASSERT_TRUE(client.convert("TARGETS", bytes, type, format)) << client.why() << serving.str();
  EXPECT_EQ(type, static_cast<Atom>(XA_ATOM));
  std::vector<Atom> targets(bytes.size() / sizeof(Atom));
  std::memcpy(targets.data(), bytes.data(), targets.size() * sizeof(Atom));
  for (const char* name : {"UTF8_STRING", "STRING", "TARGETS", "TEXT"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(targets.begin(), targets.end(), atom(client.display(), name)), targets.end());
  }

  ASSERT_TRUE(client.convert("UTF8_STRING", bytes, type, format)) << client.why() << serving.str();
  EXPECT_EQ(bytes, text);
  EXPECT_EQ(type, atom(client.display(), "UTF8_STRING"));
  EXPECT_EQ(format, 8);

  ASSERT_TRUE(client.convert("STRING", bytes, type, format)) << client.why() << serving.str();
  EXPECT_EQ(bytes, "? and \xE9 ?");
  EXPECT_EQ(type, static_cast<Atom>(XA_STRING));

  EXPECT_FALSE(client.convert("image/png", bytes, type, format));
  CX11Clipboard::stopServing();
}

// Arms the flush trap for the clipboard's serving thread; at the end it
// stops that thread first, so that no action runs after the test's objects
// are gone.
class CClipboardFlushTrapArm {
public:
  explicit CClipboardFlushTrapArm(std::function<void(Display*)> beforeFlush)
      : trap_(test::CX11FlushTrap::On::otherThread, std::move(beforeFlush)) {}
  ~CClipboardFlushTrapArm() { CX11Clipboard::stopServing(); }
  CClipboardFlushTrapArm(const CClipboardFlushTrapArm&) = delete;
  CClipboardFlushTrapArm& operator=(const CClipboardFlushTrapArm&) = delete;

private:
  test::CX11FlushTrap trap_;
};

// A request that reaches the serving connection just before the serving
// thread's own flush is read into Xlib's queue by that flush, with nothing
// left on the socket to wake a poll: it must be answered all the same.
TEST(CX11ClipboardThreads, ARequestReadInWhileTheOwnerFlushesIsAnswered) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  CRawClient client;
  ASSERT_NE(client.display(), nullptr);
  const long callsBefore = test::CX11FlushTrap::getCallCount();
  CClipboardFlushTrapArm arm([&](Display* serving) {
    client.request("UTF8_STRING");
    // The request is on its way; wait until it is on the serving socket.
    pollfd descriptor{ConnectionNumber(serving), POLLIN, 0};
    poll(&descriptor, 1, 30000);
  });
  ASSERT_EQ(CX11Clipboard::writeText("early"), CX11Clipboard::Result::done);
  // The library's own flushes come through the trap.
  EXPECT_GT(test::CX11FlushTrap::getCallCount() - callsBefore, 0);
  ASSERT_TRUE(test::waitUntil([] { return test::CX11FlushTrap::isSprung(); }))
      << "the serving thread never flushed";

  // A serving thread that sleeps beside the queued request never answers; a
  // loaded machine can starve a sound one for seconds, so the wait is as long
  // as convert's.
  std::string bytes;
  Atom type = None;
  int format = 0;
  ASSERT_TRUE(client.awaitAnswer(bytes, type, format, std::chrono::seconds(30))) << client.why();
  EXPECT_EQ(bytes, "early");
  EXPECT_EQ(type, atom(client.display(), "UTF8_STRING"));
}

TEST(CX11ClipboardThreads, ReaderFallsBackToLatin1WhenTheOwnerHasNoUTF8) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> offers;
    std::string bytes;
    CX11Clipboard::Encoding encoding;
  };
  const Case cases[] = {
      {"UTF-8 preferred", {{"STRING", "latin"}, {"UTF8_STRING", "caf\xC3\xA9"}}, "caf\xC3\xA9",
       CX11Clipboard::Encoding::utf8},
      {"STRING only", {{"STRING", "caf\xE9"}}, "caf\xE9", CX11Clipboard::Encoding::latin1},
      {"no text at all", {{"image/png", "\x89PNG"}}, "", CX11Clipboard::Encoding::utf8},
      {"empty text", {{"UTF8_STRING", ""}}, "", CX11Clipboard::Encoding::utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRawOwner owner(c.offers);
    ASSERT_TRUE(owner.owns());
    EXPECT_FALSE(CX11Clipboard::isServing());
    std::string bytes = "stale";
    CX11Clipboard::Encoding encoding = CX11Clipboard::Encoding::latin1;
    EXPECT_EQ(CX11Clipboard::readText(bytes, encoding), CX11Clipboard::Result::done);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(encoding, c.encoding);
  }
}

TEST(CX11ClipboardThreads, ServingEndsWhenStoppedOrWhenAnotherClientTakesOver) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  CRawClient client;
  ASSERT_NE(client.display(), nullptr);

  ASSERT_EQ(CX11Clipboard::writeText("one"), CX11Clipboard::Result::done);
  CX11Clipboard::stopServing();
  EXPECT_FALSE(CX11Clipboard::isServing());
  EXPECT_EQ(client.owner(), static_cast<Window>(None));

  // A second write replaces the first server; the newest text is served.
  ASSERT_EQ(CX11Clipboard::writeText("two"), CX11Clipboard::Result::done);
  ASSERT_EQ(CX11Clipboard::writeText("three"), CX11Clipboard::Result::done);
  std::string bytes;
  Atom type = None;
  int format = 0;
  ASSERT_TRUE(client.convert("UTF8_STRING", bytes, type, format));
  EXPECT_EQ(bytes, "three");

  // Another client takes the selection: the serving thread sees SelectionClear and ends.
  {
    CRawOwner owner(std::vector<std::pair<std::string, std::string>>{{"UTF8_STRING", "theirs"}});
    ASSERT_TRUE(owner.owns());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CX11Clipboard::isServing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_FALSE(CX11Clipboard::isServing());
    CX11Clipboard::Encoding encoding = CX11Clipboard::Encoding::latin1;
    EXPECT_EQ(CX11Clipboard::readText(bytes, encoding), CX11Clipboard::Result::done);
    EXPECT_EQ(bytes, "theirs");
  }
  CX11Clipboard::stopServing();
}

TEST(CX11ClipboardTest, WithoutADisplayNothingIsReached) {
  test::CEnvironmentGuard environment;
  environment.set("DISPLAY", nullptr);
  std::string bytes = "stale";
  CX11Clipboard::Encoding encoding = CX11Clipboard::Encoding::latin1;
  EXPECT_EQ(CX11Clipboard::readText(bytes, encoding), CX11Clipboard::Result::noDisplay);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(CX11Clipboard::writeText("x"), CX11Clipboard::Result::noDisplay);
  EXPECT_FALSE(CX11Clipboard::isServing());
}

} // namespace
} // namespace kel
