/*
 * Runs real threads through start, wake, stop and restart, then checks what a console window keeps
 * of the lines written to it. Two small thread classes supply the bodies: one loops on wake-ups
 * until told to exit, the other returns at once, with or without an error. The tests never sleep
 * to get their timing right. They wait on counters while a body is alive, and use stopThread() as
 * a join before reading what a finished body left behind.
 */
#include "Core/System/CThread.h"

#include "Support/CErrorMessageTestSupport.h"

#include "CThreadTestSupport.h"
#include "Core/System/CConsoleWindow.h"
#include "Core/CError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace kel {
namespace {

using testing_support::CTestConsole;
using testing_support::CTestCounter;
using testing_support::CTestGate;
using testing_errors::errorMessage;

// Counts its wake-ups and reports each one; ends when asked to exit.
class CWakeCountingThread : public CThread {
public:
  using CThread::CThread;
  // Stops the thread here because the body uses the members below, which are destroyed before the
  // base class destructor runs. It also covers a test that leaves early through a failed ASSERT.
  ~CWakeCountingThread() override { stopThread(); }

  CTestCounter started;
  CTestCounter wakes;
  std::atomic<u64> seenHandle{0};
  // Not atomic: the body writes it before wakes.add(), and the test reads it after
  // wakes.waitFor(). The counter's mutex makes that write visible.
  CString nameSeen;

protected:
  CError* run() override {
    // Stored before started is raised, so a test that has waited for started can rely on the
    // handle being set.
    seenHandle = getCurrentThreadHandle();
    started.add();
    while (waitForWake()) {
      // The registry entry is made by runThread after the start, so it is
      // looked at only once the test has woken the body.
      nameSeen = getThreadName(getCurrentThreadHandle());
      wakes.add();
    }
    return nullptr;
  }
};

// Returns at once, with or without an error.
class CReturningThread : public CThread {
public:
  explicit CReturningThread(bool fail) : fail_(fail) {}
  ~CReturningThread() override { stopThread(); }
  std::atomic<int> runs{0};

protected:
  CError* run() override {
    ++runs;
    if (fail_)
      return KEL_ERROR("@kelstr_CReturningThread_run_Fail The body failed on purpose.");
    return nullptr;
  }

private:
  bool fail_ = false;
};

TEST(CThreadThreads, RunsTheBodyWakesItAndStopsIt) {
  CWakeCountingThread thread(CString("counter"));
  EXPECT_FALSE(thread.isRunning());
  ASSERT_EQ(thread.runThread(false), nullptr);
  EXPECT_TRUE(thread.isRunning());
  thread.started.waitFor(1);
  EXPECT_EQ(thread.seenHandle.load(), thread.getHandle());

  // Each wake is counted before the next is sent, so the total of 50 does not depend on whether
  // wakes sent in a burst would merge.
  for (int i = 1; i <= 50; ++i) {
    thread.wake();
    thread.wakes.waitFor(i);
  }
  EXPECT_EQ(thread.wakes.value(), 50);
  EXPECT_EQ(thread.nameSeen.toStdString(), "counter");

  thread.stopThread();
  EXPECT_FALSE(thread.isRunning());
  EXPECT_TRUE(thread.isExitRequested());
}

TEST(CThreadThreads, RunningTwiceFailsAndLeavesTheThreadRunning) {
  CWakeCountingThread thread;
  ASSERT_EQ(thread.runThread(false), nullptr);
  CError* error = thread.runThread(false);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(errorMessage(error), "Thread is already running.\n");
  EXPECT_TRUE(thread.isRunning());
  thread.started.waitFor(1);
  thread.wake();
  thread.wakes.waitFor(1);
  // Still 1 after a full wake round trip: the refused second call started no second body, and the
  // first one still responds.
  EXPECT_EQ(thread.started.value(), 1);
}

TEST(CThreadTest, StoppingAThreadThatIsNotRunningDoesNothing) {
  CWakeCountingThread thread;
  thread.stopThread();
  EXPECT_FALSE(thread.isRunning());
  EXPECT_FALSE(thread.isExitRequested());
  EXPECT_EQ(thread.started.value(), 0);
}

TEST(CThreadThreads, ABodyThatEndsStaysRunningUntilStoppedAndCanBeRestarted) {
  CReturningThread thread(false);
  ASSERT_EQ(thread.runThread(false), nullptr);
  thread.stopThread(); // joins: the body has certainly returned
  EXPECT_EQ(thread.runs.load(), 1);
  ASSERT_EQ(thread.runThread(false), nullptr);
  // Holds whether or not the short body has already returned, because the running state lasts
  // until stopThread().
  EXPECT_TRUE(thread.isRunning());
  thread.stopThread();
  EXPECT_EQ(thread.runs.load(), 2);
  EXPECT_FALSE(thread.isRunning());
}

TEST(CThreadThreads, ABodyErrorIsReportedToTheLog) {
  // Declared before the thread so that it is installed before the body can log and is destroyed
  // after the thread is joined.
  CTestConsole console;
  CReturningThread thread(true);
  // The start itself succeeds; the body's error arises on the other thread and shows up only in
  // the log.
  ASSERT_EQ(thread.runThread(false), nullptr);
  thread.stopThread();
  EXPECT_EQ(console.count("The body failed on purpose."), 1);
  EXPECT_EQ(console.count("Tests/Core/System/CThreadTest"), 1); // its trace line
}

TEST(CThreadThreads, NamesAreRegisteredWhileRunning) {
  CWakeCountingThread named(CString("named-thread"));
  CWakeCountingThread unnamed;
  ASSERT_EQ(named.runThread(false), nullptr);
  ASSERT_EQ(unnamed.runThread(false), nullptr);
  named.started.waitFor(1);
  unnamed.started.waitFor(1);

  EXPECT_EQ(getThreadName(named.getHandle()).toStdString(), "named-thread");
  EXPECT_TRUE(getThreadName(unnamed.getHandle()).isEmpty());
  EXPECT_TRUE(getThreadName(getCurrentThreadHandle()).isEmpty()); // never registered

  // Saved before the stop so that the lookup afterwards uses the same handle the name was
  // registered under.
  const u64 handle = named.getHandle();
  named.stopThread();
  EXPECT_TRUE(getThreadName(handle).isEmpty());
}

TEST(CThreadThreads, HighPriorityEitherStartsOrFailsCleanly) {
  // Round-robin scheduling needs privileges the test may not have; either
  // outcome must leave a consistent thread.
  CWakeCountingThread thread;
  CError* error = thread.runThread(true);
  if (error != nullptr) {
    EXPECT_EQ(errorMessage(error), "Error creating thread.\n");
    EXPECT_FALSE(thread.isRunning());
    // A refused start must leave the object reusable, so a normal start follows and both outcomes
    // meet at the same checks below.
    ASSERT_EQ(thread.runThread(false), nullptr);
  }
  EXPECT_TRUE(thread.isRunning());
  thread.stopThread();
  EXPECT_FALSE(thread.isRunning());
}

//==== CConsoleWindow

TEST(CConsoleWindowTest, KeepsTheLast250LinesOldestFirst) {
  CConsoleWindow console(7);
  EXPECT_EQ(console.getValue(), 7u);
  for (int i = 0; i < 300; ++i)
    console.write(("line " + std::to_string(i)).c_str());
  CStringList lines;
  console.copyLines(lines);
  ASSERT_EQ(lines.count(), 250);
  for (int i = 0; i < 250; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].toStdString(), "line " + std::to_string(i + 50));
  }
  console.clear();
  // The list still holds 250 entries here, so a count of 0 also shows that copyLines() replaces
  // the old contents instead of appending.
  console.copyLines(lines);
  EXPECT_EQ(lines.count(), 0);
}

TEST(CConsoleWindowThreads, ReceivesLoggedLinesFromEveryThreadWhileItsThreadRuns) {
  CConsoleWindow console;
  ASSERT_EQ(console.runThread(false), nullptr);
  EXPECT_EQ(getThreadName(console.getHandle()).toStdString(), "console");
  setActiveConsole(&console);

  CReturningThread failing(true);
  ASSERT_EQ(failing.runThread(false), nullptr);
  // Joining before the next message fixes the order: the body's error is logged first, the test's
  // own line last.
  failing.stopThread();
  logMessage("from the test thread", true);
  setActiveConsole(nullptr);

  CStringList lines;
  console.copyLines(lines);
  // A lower bound, since the error's trace output may add lines between the two messages; only the
  // first and last are compared.
  ASSERT_GE(lines.count(), 2);
  EXPECT_EQ(lines[0].toStdString(), "The body failed on purpose.");
  EXPECT_EQ(lines[lines.count() - 1].toStdString(), "from the test thread");
}

} // namespace
} // namespace kel
