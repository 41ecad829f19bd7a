#include "Core/System/CClipboard.h"
#include "Platform/CX11Clipboard.h"

#include <gtest/gtest.h>

#include "Support/CX11ClipboardTestLock.h"
#include "Support/CEnvironmentTestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kel {
namespace {

// Clipboard transfers between processes: a helper process is this test
// program started again, running only the disabled test below with a role
// in its environment. It talks to the parent through two extra descriptors
// (its standard output carries the test framework's own lines):
//   fd 3  helper -> parent: the text read ("get"), or "R" once the text is set ("set")
//   fd 4  parent -> helper: for "set", an 8-byte length and the UTF-8 text; its
//         end (the parent closing it) tells the helper to exit
// The helper ends with exit(), so the clipboard's shutdown at exit runs (and,
// in the sanitizer build, the leak check): a non-zero status fails the test.
constexpr const char* kRoleVariable = "KEL_CLIPBOARD_HELPER_ROLE";
constexpr int kToParent = 3;
constexpr int kFromParent = 4;

bool readExactly(int fd, void* buffer, std::size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t n = read(fd, bytes, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string readToEnd(int fd) {
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(CClipboardHelper, DISABLED_Role) {
  const char* role = std::getenv(kRoleVariable);
  if (role == nullptr)
    GTEST_SKIP() << "runs only as a helper process";
  alarm(60); // a helper never outlives a stuck parent by long
  int status = 1;
  if (std::strcmp(role, "get") == 0) {
    CString text;
    CClipboard::getText(text);
    const std::string utf8 = text.toStdString();
    status = writeAll(kToParent, utf8.data(), utf8.size()) ? 0 : 2;
  } else if (std::strcmp(role, "set") == 0) {
    std::uint64_t length = 0;
    std::string utf8;
    if (readExactly(kFromParent, &length, sizeof(length))) {
      utf8.resize(length);
      if (readExactly(kFromParent, utf8.data(), utf8.size())) {
        CClipboard::setText(CString::fromUTF8(utf8));
        status = writeAll(kToParent, "R", 1) ? 0 : 2;
        char ignored = 0;
        while (read(kFromParent, &ignored, 1) > 0) {
        }
      }
    }
  }
  close(kToParent);
  std::exit(status);
}

class CHelper {
public:
  explicit CHelper(const char* role) {
    int toParent[2];
    int fromParent[2];
    if (pipe2(toParent, O_CLOEXEC) != 0 || pipe2(fromParent, O_CLOEXEC) != 0)
      return;
    // Every end is close-on-exec and above the helper's fixed descriptors, so
    // the helper keeps only fds 3 and 4 and sees the end of its input when
    // the parent closes its side.
    for (int* fd : {&toParent[0], &toParent[1], &fromParent[0], &fromParent[1]}) {
      const int high = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
      close(*fd);
      *fd = high;
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
      environment.emplace_back(*e);
    environment.push_back(std::string(kRoleVariable) + "=" + role);
    std::vector<char*> envp;
    for (std::string& e : environment)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"clipboard-helper", "--gtest_filter=CClipboardHelper.DISABLED_Role",
                          "--gtest_also_run_disabled_tests", nullptr};

    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(quiet, 1);
      dup2(toParent[1], kToParent);
      dup2(fromParent[0], kFromParent);
      execve("/proc/self/exe", const_cast<char**>(argv), envp.data());
      _exit(127);
    }
    close(toParent[1]);
    close(fromParent[0]);
    in_ = toParent[0];
    out_ = fromParent[1];
  }
  ~CHelper() { finish(); }

  bool started() const { return pid_ > 0; }
  int in() const { return in_; }
  int out() const { return out_; }

  // Closes the pipes, waits and returns the exit status (-1 when not normal).
  int finish() {
    if (out_ >= 0)
      close(out_);
    out_ = -1;
    if (in_ >= 0)
      close(in_);
    in_ = -1;
    if (pid_ <= 0)
      return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
};

// What another process reads from the clipboard, as UTF-8.
std::string readInAnotherProcess() {
  CHelper helper("get");
  if (!helper.started())
    return "<no helper>";
  const std::string text = readToEnd(helper.in());
  const int status = helper.finish();
  return status == 0 ? text : "<helper status " + std::to_string(status) + ">";
}

// Reads the clipboard that another process owns into text. A read gives up
// on an owner that stays silent for a few seconds, which a loaded machine can
// make the helper: it asks again until the text is the expected one or a
// deadline far beyond that has passed.
void readOffered(CString& text, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do
    CClipboard::getText(text);
  while (text.toStdString() != expected && std::chrono::steady_clock::now() < deadline);
}

// Sample texts: Latin-1, characters far beyond it, and the empty text.
std::vector<std::string> sampleTexts() {
  return {"caf\xC3\xA9 au lait",
          "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 5 \xE2\x9C\x93 \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC",
          "", "line one\nline two\n"};
}

TEST(CClipboardTest, WithoutADisplayTheClipboardStaysInTheProcess) {
  test::CEnvironmentGuard environment;
  environment.set("DISPLAY", nullptr);
  for (const std::string& utf8 : sampleTexts()) {
    SCOPED_TRACE(utf8);
    CClipboard::setText(CString::fromUTF8(utf8));
    CString text("stale");
    CClipboard::getText(text);
    EXPECT_EQ(text.toStdString(), utf8);
  }
  // Latin-1 text stays 8-bit; text beyond it comes back 32-bit.
  CString text;
  CClipboard::setText(CString("caf\xE9"));
  CClipboard::getText(text);
  EXPECT_FALSE(text.isWide());
  EXPECT_EQ(text.length(), 4);
  CString euro;
  euro.appendCode(0x20AC);
  CClipboard::setText(euro);
  CClipboard::getText(text);
  EXPECT_TRUE(text.isWide());
  EXPECT_EQ(text.charAt(0), 0x20ACu);
}

TEST(CClipboardThreads, TextSetHereIsReadByAnotherProcess) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  for (const std::string& utf8 : sampleTexts()) {
    SCOPED_TRACE(utf8);
    CClipboard::setText(CString::fromUTF8(utf8));
    CString here;
    CClipboard::getText(here);
    EXPECT_EQ(here.toStdString(), utf8);
    EXPECT_EQ(readInAnotherProcess(), utf8);
  }
  CX11Clipboard::stopServing();
}

TEST(CClipboardTest, TextSetByAnotherProcessIsReadHere) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  for (const std::string& utf8 : sampleTexts()) {
    SCOPED_TRACE(utf8);
    CHelper helper("set");
    ASSERT_TRUE(helper.started());
    const std::uint64_t length = utf8.size();
    ASSERT_TRUE(writeAll(helper.out(), &length, sizeof(length)));
    ASSERT_TRUE(writeAll(helper.out(), utf8.data(), utf8.size()));
    char ready = 0;
    ASSERT_TRUE(readExactly(helper.in(), &ready, 1));
    EXPECT_FALSE(CX11Clipboard::isServing());
    CString text("stale");
    readOffered(text, utf8);
    EXPECT_EQ(text.toStdString(), utf8);
    // The owner exits (through its shutdown at exit) and the text goes with it.
    EXPECT_EQ(helper.finish(), 0);
    CClipboard::getText(text);
    EXPECT_EQ(text.toStdString(), "");
  }
}

TEST(CClipboardThreads, LargeTextsTravelInPieces) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock clipboardLock;
  std::string utf8;
  for (int i = 0; utf8.size() < 1500000; ++i)
    utf8 += std::to_string(i) + (i % 7 == 0 ? " \xE2\x82\xAC\n" : " \xC3\xA9 ");
  CClipboard::setText(CString::fromUTF8(utf8));
  EXPECT_EQ(readInAnotherProcess(), utf8);
  CX11Clipboard::stopServing();

  CHelper helper("set");
  ASSERT_TRUE(helper.started());
  const std::uint64_t length = utf8.size();
  ASSERT_TRUE(writeAll(helper.out(), &length, sizeof(length)));
  ASSERT_TRUE(writeAll(helper.out(), utf8.data(), utf8.size()));
  char ready = 0;
  ASSERT_TRUE(readExactly(helper.in(), &ready, 1));
  CString text;
  readOffered(text, utf8);
  EXPECT_EQ(text.length(), CString::fromUTF8(utf8).length());
  EXPECT_TRUE(text.toStdString() == utf8);
  EXPECT_EQ(helper.finish(), 0);
}

} // namespace
} // namespace kel
