// The URL opener: the address reaches "xdg-open" as one argument, exactly as
// written, with no command interpreter in between; only web and mail
// addresses are opened; a failed start is logged.

#include "Support/CLogTestSupport.h"
#include "Support/CObjectTestSupport.h"
#include "Support/CTempFolderTestSupport.h"
#include "CStandInProgramTestSupport.h"

#include "Core/System/CApplication.h"
#include "Platform/CProcessSpawn.h"
#include "UI/Windows/CURLOpener.h"
#include "UI/Windows/CUISystemCreatorTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace kel::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// These tests drive a real opener object in a small object tree and watch what it starts and what
// it logs. The helper sets the address and then runs the event, and both calls must succeed even
// when the address is refused or the program can't be started. A script placed first on PATH
// records the arguments it receives, while a recording console collects the log lines. The started
// program runs on its own, so its calls are waited for, not read at once.
class CURLOpenerTest : public CTempFolderTest {
protected:
  CURLOpenerTest() : CTempFolderTest("urlopener") {}

  void SetUp() override {
    CTempFolderTest::SetUp();
    registerTestCreators();
    // SetUp runs for each test, but the static initialiser registers the creator table just once
    // per process.
    static const bool registered = [] {
      EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kUISystemCreatorTable)), "");
      return true;
    }();
    (void)registered;
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    CError* error = root_->addChild(&opener_, CString("ui:url-opener"), CString("opener"), false);
    ASSERT_EQ(error, nullptr) << takeAllLines(error);
  }
  void TearDown() override {
    // Releasing the root also ends the opener, its child, so opener_ must not be used after this.
    root_->releaseObject();
    posix::reapEndedChildren();
    CTempFolderTest::TearDown();
  }

  void open(const std::string& url) {
    CError* error = opener_->setAttrText(CString("url"), CString::fromUTF8(url), false);
    ASSERT_EQ(error, nullptr) << takeAllLines(error);
    error = opener_->runEvent(CString("open-url"));
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  CObject* root_ = nullptr;
  CObject* opener_ = nullptr;
};

TEST_F(CURLOpenerTest, TheAddressReachesXdgOpenAsOneUnchangedArgument) {
  const std::string addresses[] = {
      "https://example.com/a b?x=1&y=2",
      "http://example.com/;rm -rf ~;",
      "https://example.com/$(touch pwned)`id`",
      "https://example.com/'quoted' \"twice\" \\ end",
      "mailto:someone@example.com?subject=Hi there&body=\xF0\x9F\x98\x80",
      "HTTPS://EXAMPLE.COM/",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    // A folder per address keeps the recorded calls apart, so exactly one is expected each time;
    // hashing avoids slashes and quotes in the folder name.
    const std::string folder = path(std::to_string(std::hash<std::string>()(address)).c_str());
    std::filesystem::create_directories(folder);
    CStandInProgram xdgOpen(folder, "xdg-open");
    CRecordingConsole console;
    open(address);
    EXPECT_THAT(xdgOpen.calls(1), ElementsAre(ElementsAre(address)));
    EXPECT_THAT(console.lines, IsEmpty());
  }
  // A shell that expanded the third address would have run its touch command and left this file in
  // the working directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(CURLOpenerTest, EachEventOpensTheAddressOnce) {
  CStandInProgram xdgOpen(path(""), "xdg-open");
  open("https://example.com/");
  EXPECT_EQ(opener_->runEvent(CString("open-url")), nullptr);
  // The second event reuses the address already set. Both calls carry the same argument, so the
  // order in which the record files are listed doesn't matter.
  EXPECT_THAT(xdgOpen.calls(2), ElementsAre(ElementsAre("https://example.com/"), ElementsAre("https://example.com/")));
}

TEST_F(CURLOpenerTest, OtherSchemesAndEmptyAddressesAreNotOpened) {
  CStandInProgram xdgOpen(path(""), "xdg-open");
  CRecordingConsole console;
  // An empty address is ignored silently, unlike the refused ones below, which log one line each.
  open("");
  EXPECT_THAT(console.lines, IsEmpty());
  for (const char* address : {"file:///etc/passwd", "-h", "javascript:alert(1)", "/usr/bin/xterm", "httpx://a"}) {
    console.lines.clear();
    open(address);
    ASSERT_EQ(console.lines.size(), 1U) << address;
    EXPECT_NE(console.lines[0].find("not an http, https or mailto address"), std::string::npos) << console.lines[0];
  }
  // Give a wrongly started program time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Asking for zero calls returns after the first look without waiting, which is why the pause has
  // to come before it.
  EXPECT_THAT(xdgOpen.calls(0), IsEmpty());
}

TEST_F(CURLOpenerTest, AFailedStartIsLoggedAndTheEventStillSucceeds) {
  CEnvironmentGuard environment;
  // PATH holds just a folder that was never created, so the lookup of xdg-open fails with error 2,
  // ENOENT, as the log line expects.
  environment.set("PATH", path("nothing-here").c_str());
  CRecordingConsole console;
  open("https://example.com/");
  ASSERT_EQ(console.lines.size(), 1U);
  EXPECT_EQ(console.lines[0], "URL opener: xdg-open could not be started for 'https://example.com/' (error 2).");
}

} // namespace
} // namespace kel::test
