/*
 * Checks the ways a log line can go: to the active console, to a log file, and through a ring that
 * holds the lines of real-time threads until an ordinary thread writes them out. The console, the
 * file path and the profiler slots are shared state, so the tests set up what they use and detach
 * their console before it goes out of scope. The profiler report is read back through the same
 * console.
 */
#include "Core/CLog.h"

#include "Support/CLogTestSupport.h"
#include "Support/CTempFolderTestSupport.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace kel {
namespace {

// Records the lines and counts the clears; the test installs it itself.
class CClearCountingConsole : public CConsole {
public:
  void clear() override {
    lines.clear();
    ++clears;
  }
  void write(const char* text) override { lines.emplace_back(text); }

  std::vector<std::string> lines;
  int clears = 0;
};

// A file that cannot be opened reads as an empty string. It is opened anew on each call, so a test
// sees what has reached the file by then.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A log file in a temporary folder; the fixture keeps the test process's own
// standard error (a test may redirect it) and removes the folder afterwards.
class CLogFileTest : public test::CTempFolderTest {
protected:
  CLogFileTest() : CTempFolderTest("log") {}

  void SetUp() override {
    ASSERT_TRUE(standardError_.save());
    ASSERT_NO_FATAL_FAILURE(CTempFolderTest::SetUp());
    path_ = path("trembalorn.log");
  }

  void TearDown() override {
    // Standard error goes back before the folder is removed. The pipe test has already restored it
    // itself, so there this call comes second.
    standardError_.restore();
    CTempFolderTest::TearDown();
  }

  test::CStandardErrorGuard standardError_;
  std::string path_;
};

TEST(CLogTest, ConsoleReceivesTextWithoutNewline) {
  CClearCountingConsole console;
  setActiveConsole(&console);
  logMessage("first", true);
  logMessage("second", false);
  // Whatever the null text writes is cleared by resetLog before the copy is taken, so this line
  // checks only that the call returns.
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
  // Device and inode together identify the open file, so an equal pair means that descriptor 2
  // still refers to the same one.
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

  resetLog();
  logMessage("fresh", true);
  EXPECT_EQ(readFile(path_), "fresh\n");
}

TEST_F(CLogFileTest, StandardErrorStaysTheProcessOwnWhileTheLogWritesItsFile) {
  // The process's standard error is a pipe, as a host's often is.
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_GE(dup2(pipeEnds[1], STDERR_FILENO), 0);
  // Standard error must hold the only write end. read reports the end of the pipe only once every
  // write end is closed, so with this one left open the loop below would wait for ever.
  close(pipeEnds[1]);
  setLogFilePathForTesting(path_.c_str());
  logMessage("one", true);
  logMessage("two", true);
  std::fputs("the process's own\n", stderr);
  std::fflush(stderr);
  standardError_.restore(); // the last write end of the pipe goes
  std::string piped;
  char buffer[256];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
    piped.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  EXPECT_EQ(piped, "the process's own\n");
  EXPECT_EQ(readFile(path_), "one\ntwo\n");
}

using CLogThreads = CLogFileTest;

TEST_F(CLogThreads, LinesOfARealtimeThreadWaitInTheRingAndAreCountedWhenItIsFull) {
  setLogFilePathForTesting(path_.c_str());
  CClearCountingConsole console;
  setActiveConsole(&console);
  logMessage("before", true);
  // Built before the counting starts, so its allocation is not charged to the logging. It is
  // longer than a ring line and arrives cut to kLogRingLineBytes - 1 characters.
  const std::string longLine(kLogRingLineBytes + 40, 'x');
  test::CRealtimeCounts counts;
  std::thread audio([&] {
    setLogThreadRealtime(true);
    test::CRealtimeCounter::start();
    logMessage("rt one", true);
    logMessage(longLine.c_str(), true);
    // With the two lines above, the thread logs kLogRingLines + 5 lines into a ring of
    // kLogRingLines, so the last 5 are dropped and kLogRingLines - 2 fillers remain.
    for (u32 i = 0; i < kLogRingLines + 3; ++i)
      logMessage("filler", true);
    counts = test::CRealtimeCounter::stop();
    setLogThreadRealtime(false);
  });
  audio.join();
  EXPECT_EQ(readFile(path_), "before\n") << "nothing written on the real-time thread";
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations + counts.frees + counts.mutexLocks + counts.systemCalls, 0u) << counts.firstCalls;
  }

  // An ordinary thread's line writes the ring out first.
  logMessage("after", true);
  setActiveConsole(nullptr);
  std::string expected = "before\nLog: 5 lines of real-time threads were dropped, the ring was full.\nrt one\n" +
                         longLine.substr(0, kLogRingLineBytes - 1) + "\n";
  for (u32 i = 0; i < kLogRingLines - 2; ++i)
    expected += "filler\n";
  expected += "after\n";
  EXPECT_EQ(readFile(path_), expected);
  // Five lines come on top of the kLogRingLines - 2 fillers: "before", the notice of dropped
  // lines, "rt one", the long line and "after".
  ASSERT_EQ(console.lines.size(), kLogRingLines + 3);
  EXPECT_EQ(console.lines[2], "rt one");
}

TEST_F(CLogThreads, RealtimeThreadsAndAFlushingThreadCountEveryLineAndKeepEachThreadsOrder) {
  setLogFilePathForTesting(path_.c_str());
  constexpr int kThreads = 3;
  constexpr int kLines = 200;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      setLogThreadRealtime(true);
      for (int i = 0; i < kLines; ++i) {
        const std::string line = std::to_string(t) + " " + std::to_string(i);
        logMessage(line.c_str(), true);
      }
      setLogThreadRealtime(false);
      --running;
    });
  }
  // Flushing while the threads log works both sides of the ring at once; the flush after the joins
  // fetches what was left when the loop ended.
  while (running.load() > 0)
    flushLogRing();
  for (std::thread& thread : threads)
    thread.join();
  flushLogRing();
  std::istringstream text(readFile(path_));
  // Every line arrives once or is counted as dropped; each thread's in order.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    if (line.rfind("Log: ", 0) == 0) {
      std::string word;
      int dropped = 0;
      fields >> word >> dropped;
      total += dropped;
      continue;
    }
    int t = -1;
    int i = -1;
    fields >> t >> i;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Dropped lines leave gaps, so a number may jump ahead: after 4 a 7 is fine, but a second 4 or
    // a 3 fails because next is already 5.
    EXPECT_GE(i, next[static_cast<size_t>(t)]) << line;
    next[static_cast<size_t>(t)] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

TEST(CLogTest, ProfilerReportFormatsEachUsedSlotFromLastToFirst) {
  CClearCountingConsole console;
  setActiveConsole(&console);
  resetProfilerSlots();
  CProfilerSlot* slots = profilerSlots();
  // The fields are calls, total ticks and the peak of one call. Here 7000000 ticks at 3.5 GHz are
  // 2.0 ms, which over 2 calls gives 1 ms and 3500000 ticks per call.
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
  CClearCountingConsole console;
  setActiveConsole(&console);
  resetProfilerSlots();
  logProfilerReport();
  setActiveConsole(nullptr);
  EXPECT_TRUE(console.lines.empty());
}

} // namespace
} // namespace kel
