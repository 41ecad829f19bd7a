#include "Core/CLog.h"

#include "CLogTestSupport.h"
#include "CTempFolderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kel {
namespace {

class CRecordingConsole : public CConsole {
public:
  void clear() override {
    lines.clear();
    ++clears;
  }
  void write(const char* text) override { lines.emplace_back(text); }

  std::vector<std::string> lines;
  int clears = 0;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log reopens standard error onto its file; this fixture puts the test
// process's own standard error back afterwards and removes the temporary folder.
class CLogFileTest : public test::CTempFolderTest {
protected:
  CLogFileTest() : CTempFolderTest("log") {}

  void SetUp() override {
    ASSERT_TRUE(standardError_.save());
    ASSERT_NO_FATAL_FAILURE(CTempFolderTest::SetUp());
    path_ = path("trembalorn.log");
  }

  void TearDown() override {
    standardError_.restore();
    CTempFolderTest::TearDown();
  }

  test::CStandardErrorGuard standardError_;
  std::string path_;
};

TEST(CLogTest, ConsoleReceivesTextWithoutNewline) {
  CRecordingConsole console;
  setActiveConsole(&console);
  logMessage("first", true);
  logMessage("second", false);
  logMessage(nullptr, true);
  resetLog();
  const std::vector<std::string> afterReset = console.lines;
  logMessage("third", true);
  setActiveConsole(nullptr);
  logMessage("unseen", true);

  EXPECT_EQ(console.clears, 1);
  EXPECT_TRUE(afterReset.empty());
  EXPECT_EQ(console.lines, (std::vector<std::string>{"third"}));
}

TEST_F(CLogFileTest, EmptyPathWritesNothingAndLeavesStandardErrorAlone) {
  setLogFilePathForTesting("");
  struct stat before = {};
  ASSERT_EQ(fstat(STDERR_FILENO, &before), 0);
  logMessage("nowhere", true);
  struct stat after = {};
  ASSERT_EQ(fstat(STDERR_FILENO, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_dev, after.st_dev);
  EXPECT_FALSE(isLogFileConfigured());
}

TEST_F(CLogFileTest, FirstWriteTruncatesLaterWritesAppend) {
  {
    std::ofstream old(path_);
    old << "left from an earlier run\n";
  }
  setLogFilePathForTesting(path_.c_str());
  EXPECT_TRUE(isLogFileConfigured());
  EXPECT_EQ(getLogFilePath(), path_);

  logMessage("one", true);
  EXPECT_EQ(readFile(path_), "one\n");
  logMessage("two", true);
  logMessage("three ", false);
  logMessage("same line", true);
  EXPECT_EQ(readFile(path_), "one\ntwo\nthree same line\n");

  // Standard error itself now writes into the log.
  std::fputs("stray\n", stderr);
  std::fflush(stderr);
  EXPECT_EQ(readFile(path_), "one\ntwo\nthree same line\nstray\n");

  resetLog();
  logMessage("fresh", true);
  EXPECT_EQ(readFile(path_), "fresh\n");
}

TEST(CLogTest, ProfilerReportFormatsEachUsedSlotFromLastToFirst) {
  CRecordingConsole console;
  setActiveConsole(&console);
  resetProfilerSlots();
  CProfilerSlot* slots = profilerSlots();
  slots[0] = CProfilerSlot{2, 7000000, 4000000};
  slots[4] = CProfilerSlot{0, 123, 45}; // no calls: no line
  slots[9] = CProfilerSlot{4, 350000, 100000};
  logProfilerReport();
  setActiveConsole(nullptr);
  resetProfilerSlots();

  // slot 9: 350000 ticks / 3.5 GHz = 0.1 ms over 4 calls, 87500 ticks per call.
  EXPECT_EQ(console.lines,
            (std::vector<std::string>{
                "BENCH 9:    0.1 msec,       4 calls, 0.02500000 ms/call, 87500 tk/call, peak 100000 tk",
                "BENCH 0:    2.0 msec,       2 calls, 1.00000000 ms/call, 3500000 tk/call, peak 4000000 tk"}));
}

TEST(CLogTest, ProfilerReportOfEmptySlotsLogsNothing) {
  CRecordingConsole console;
  setActiveConsole(&console);
  resetProfilerSlots();
  logProfilerReport();
  setActiveConsole(nullptr);
  EXPECT_TRUE(console.lines.empty());
}

} // namespace
} // namespace kel
