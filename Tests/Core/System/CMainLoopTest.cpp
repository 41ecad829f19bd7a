/*
 * Drives a CPollMainLoop with real threads, timers and pipes and checks which callbacks run, on
 * which thread and in which step. A callback gets its state through a context pointer to a small
 * record, which notes what happened and can tell the callback to post again or to remove timers or
 * watches from inside a step. The test's own thread constructs and steps the loop, so records
 * filled by callbacks need no lock. What a helper thread writes directly is read after that thread
 * is joined.
 */
#include "Core/System/CMainLoop.h"

#include "Core/CError.h"
#include "Platform/CPollMainLoop.h"

#include "Support/CScriptedMainLoop.h"
#include "Support/CLogTestSupport.h"
#include "Support/CStreamTestSupport.h"
#include "Support/CRealtimeCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kel {
namespace {

using testing_streams::takeMessage;
using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, the timers' own clock

// Steps the loop until done() holds or about ten seconds of waiting passed.
template <class Done>
void stepUntil(CPollMainLoop& loop, Done done) {
  // The condition is tested before each step, so one that already holds runs no step. 1000 steps
  // of at most 10 ms give the ten seconds; a step that ends early still uses up one of them.
  // Running out is not reported, so callers must check the result themselves.
  for (int i = 0; i < 1000 && !done(); ++i)
    loop.runOnce(10);
}

//==== posted calls

struct PostedCall {
  CPollMainLoop* loop = nullptr;
  int thread = 0;
  int sequence = 0;
  std::vector<PostedCall>* ran = nullptr;
  // Set by recordCall when the call runs; the posting thread leaves it false.
  bool onMainThread = false;
};

// The flag is stored before the record is copied into ran, so the copy carries it. The push needs
// no lock because calls run on the thread that steps the loop.
void recordCall(void* context) {
  auto* call = static_cast<PostedCall*>(context);
  call->onMainThread = call->loop->isMainThread();
  call->ran->push_back(*call);
}

TEST(CMainLoopThreads, PostsFromOtherThreadsRunOnTheMainThreadInPostingOrder) {
  CPollMainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 200;
  // Sized once up front, so the addresses given to post stay valid. Each thread fills its own
  // range: thread 2, call 5 uses slot 2 * 200 + 5 = 405.
  std::vector<PostedCall> calls(kThreads * kCallsPerThread);
  std::vector<PostedCall> ran;

  // Every poster waits until all have started, so their posts interleave.
  std::mutex mutex;
  std::condition_variable started;
  int waiting = 0;
  // -1 would mean the thread never answered. Different threads may write neighbouring int elements
  // at the same time, which the packed std::vector<bool> would not allow.
  std::vector<int> mainThreadSeen(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        started.notify_all();
        // The predicate covers spurious wake-ups and a notification sent before this thread began
        // to wait. The lock is released at the end of the block, before any posting.
        started.wait(lock, [&] { return waiting == kThreads; });
      }
      mainThreadSeen[static_cast<std::size_t>(t)] = loop.isMainThread() ? 1 : 0;
      for (int s = 0; s < kCallsPerThread; ++s) {
        PostedCall& call = calls[static_cast<std::size_t>(t * kCallsPerThread + s)];
        call = PostedCall{&loop, t, s, &ran, false};
        EXPECT_EQ(loop.post(&recordCall, &call), nullptr);
      }
    });
  }
  stepUntil(loop, [&] { return ran.size() == calls.size(); });
  for (std::thread& thread : threads)
    thread.join();
  // With all posters joined nothing new can arrive, so this collects a call that ran twice or was
  // left over, and the size check below would show it.
  loop.runUntilIdle();

  ASSERT_EQ(ran.size(), calls.size());
  std::vector<int> next(kThreads, 0);
  // Order counts within one thread, not between threads: (t0,0) (t1,0) (t0,1) passes, while (t0,1)
  // before (t0,0) fails because next[0] is still 0.
  for (const PostedCall& call : ran) {
    EXPECT_TRUE(call.onMainThread);
    EXPECT_EQ(call.sequence, next[static_cast<std::size_t>(call.thread)]) << "thread " << call.thread;
    // Continues from the number actually seen, so one missing call gives one failure instead of
    // failing the rest of that thread's calls.
    next[static_cast<std::size_t>(call.thread)] = call.sequence + 1;
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(mainThreadSeen[static_cast<std::size_t>(t)], 0);
  EXPECT_TRUE(loop.isMainThread());
}

struct Chain {
  CPollMainLoop* loop = nullptr;
  int remaining = 0;
  int ran = 0;
};

// Posts itself again from inside the call until remaining reaches 0; a start value of 5 gives five
// runs and four further posts.
void runChain(void* context) {
  auto* chain = static_cast<Chain*>(context);
  ++chain->ran;
  if (--chain->remaining > 0) {
    EXPECT_EQ(chain->loop->post(&runChain, chain), nullptr);
  }
}

TEST(CMainLoopTest, CallsPostedByACallRunInALaterStep) {
  CPollMainLoop loop;
  Chain chain{&loop, 5, 0};
  ASSERT_EQ(loop.post(&runChain, &chain), nullptr);
  // The step returns how many callbacks it ran. A result of 1 shows that the call posted during
  // the step was left for the next one.
  EXPECT_EQ(loop.runOnce(0), 1);
  EXPECT_EQ(chain.ran, 1);
  EXPECT_EQ(loop.runOnce(0), 1);
  EXPECT_EQ(chain.ran, 2);
  // Unlike a single step, this goes on with calls posted while it runs: 5 in all less the 2
  // already run leaves 3.
  EXPECT_EQ(loop.runUntilIdle(), 3);
  EXPECT_EQ(chain.ran, 5);
  EXPECT_EQ(loop.runOnce(0), 0);
}

TEST(CMainLoopThreads, AWaitingStepWakesForAPostFromAnotherThread) {
  CPollMainLoop loop;
  int ran = 0;
  std::thread poster([&] {
    EXPECT_EQ(loop.post([](void* context) { ++*static_cast<int*>(context); }, &ran), nullptr);
  });
  // The step waits without limit; a step the post does not wake ends only
  // with this timer's tick, a minute on, and runs that tick alone.
  int ticks = 0;
  u32 timer = CMainLoop::kNoTimer;
  ASSERT_EQ(loop.addTimer(60.0, [](void* context) { ++*static_cast<int*>(context); }, &ticks, timer), nullptr);
  // The post may land before the step starts to wait or during the wait; both must end it with
  // exactly one callback run.
  EXPECT_EQ(loop.runOnce(-1), 1);
  poster.join();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ticks, 0) << "the step woke for the timer, not the post";
  loop.removeTimer(timer);
}

TEST(CMainLoopThreads, AFullPostQueueRefusesCountsAndReportsOnTheMainThread) {
  test::CRecordingConsole console;
  CPollMainLoop loop;
  int ran = 0;
  const auto count = [](void* context) { ++*static_cast<int*>(context); };
  u32 refused = 0;
  std::thread poster([&] {
    // Nothing steps the loop while this thread posts, so the queue fills up: of kPostQueueSize + 3
    // attempts the last 3 are refused, and the post after the loop makes the fourth refusal.
    for (u32 i = 0; i < CMainLoop::kPostQueueSize + 3; ++i)
      refused += loop.tryPost(count, &ran) ? 0u : 1u;
    // A full queue refuses through post as well, with an error.
    EXPECT_NE(takeMessage(loop.post(count, &ran)).find("Posting a call to the main thread failed"), std::string::npos);
  });
  // The join makes the poster's writes to refused visible here; the counter itself is a plain
  // integer.
  poster.join();
  EXPECT_EQ(refused, 3u);
  EXPECT_EQ(loop.getRefusedPostCount(), 4u);
  EXPECT_TRUE(console.lines.empty()); // reported by the main thread only
  EXPECT_EQ(loop.runUntilIdle(), static_cast<i32>(CMainLoop::kPostQueueSize));
  EXPECT_EQ(ran, static_cast<i32>(CMainLoop::kPostQueueSize));
  // The refusals are gathered into a single log line, written during the run above, not one line
  // per refused call.
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_NE(console.lines[0].find("4 posted calls were refused"), std::string::npos) << console.lines[0];
  // Room again after the run.
  EXPECT_TRUE(loop.tryPost(count, &ran));
  EXPECT_EQ(loop.runOnce(0), 1);
}

TEST(CMainLoopThreads, APostFromAnotherThreadTakesNoLockAllocatesNothingAndCallsNoKernel) {
  CPollMainLoop loop;
  int ran = 0;
  test::CRealtimeCounts counts;
  std::thread poster([&] {
    // Start and stop enclose just the posting, so starting the thread is not counted. The test
    // thread is not inside a step meanwhile, so no waiting step has to be woken.
    test::CRealtimeCounter::start();
    for (int i = 0; i < 100; ++i)
      loop.tryPost([](void* context) { ++*static_cast<int*>(context); }, &ran);
    counts = test::CRealtimeCounter::stop();
  });
  poster.join();
  EXPECT_EQ(loop.runUntilIdle(), 100);
  // Where the counter is unavailable the test still checks that all 100 calls arrived.
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations + counts.frees + counts.mutexLocks + counts.systemCalls, 0u) << counts.firstCalls;
  }
}

//==== timers

struct Ticks {
  explicit Ticks(CPollMainLoop* owner) : loop(owner) {}

  CPollMainLoop* loop = nullptr;
  // Written by addTimer and read back by recordTick when the timer removes itself.
  u32 id = CMainLoop::kNoTimer;
  std::vector<Clock::time_point> times;
  bool removeSelf = false;
  u32 removeOther = CMainLoop::kNoTimer;
  // Filled by a tick that removes itself and installs a replacement.
  Ticks* replacement = nullptr;
};

// The order matters: the tick is recorded first, then the removals are made, and the replacement
// is added last so that it can reuse what the removals freed.
void recordTick(void* context) {
  auto* ticks = static_cast<Ticks*>(context);
  ticks->times.push_back(Clock::now());
  EXPECT_TRUE(ticks->loop->isMainThread());
  // The exchange clears the field as it is read, so a later tick does not ask for the same removal
  // again.
  if (ticks->removeOther != CMainLoop::kNoTimer)
    ticks->loop->removeTimer(std::exchange(ticks->removeOther, CMainLoop::kNoTimer));
  if (ticks->removeSelf)
    ticks->loop->removeTimer(ticks->id);
  if (ticks->replacement != nullptr) {
    // Made right after a removal, the new timer likely takes the descriptor
    // just closed; an hour's interval means it must not run in this step.
    EXPECT_EQ(ticks->loop->addTimer(3600.0, &recordTick, ticks->replacement, ticks->replacement->id), nullptr);
    // Cleared so that another tick of the same record cannot install the replacement twice.
    ticks->replacement = nullptr;
  }
}

TEST(CMainLoopTest, ATimerFiresRepeatedlyAndNotBeforeItsInterval) {
  CPollMainLoop loop;
  Ticks ticks(&loop);
  // Taken before the timer is added, so the measured span cannot come out shorter than the
  // interval. There is no upper bound, since a loaded machine may deliver the tick late.
  const Clock::time_point added = Clock::now();
  ASSERT_EQ(loop.addTimer(0.02, &recordTick, &ticks, ticks.id), nullptr);
  EXPECT_NE(ticks.id, CMainLoop::kNoTimer);
  stepUntil(loop, [&] { return ticks.times.size() >= 3; });
  ASSERT_GE(ticks.times.size(), 3u);
  EXPECT_GE(ticks.times[0] - added, std::chrono::milliseconds(20));
  loop.removeTimer(ticks.id);
  EXPECT_EQ(loop.getTimerCount(), 0);
}

TEST(CMainLoopTest, ATimerRemovedInsideItsOwnCallbackNeverRunsAgain) {
  CPollMainLoop loop;
  Ticks once(&loop);
  once.removeSelf = true;
  ASSERT_EQ(loop.addTimer(0.001, &recordTick, &once, once.id), nullptr);
  stepUntil(loop, [&] { return !once.times.empty(); });
  ASSERT_EQ(once.times.size(), 1u);
  EXPECT_EQ(loop.getTimerCount(), 0);
  // Up to 25 ms of further steps against a 1 ms interval: a timer that survived its removal would
  // tick here.
  for (int i = 0; i < 5; ++i)
    loop.runOnce(5);
  EXPECT_EQ(once.times.size(), 1u);
}

TEST(CMainLoopTest, ATimerRemovedOrReplacedByAnEarlierCallbackOfTheStepDoesNotRun) {
  CPollMainLoop loop;
  Ticks first(&loop);
  Ticks second(&loop);
  Ticks replacement(&loop);
  ASSERT_EQ(loop.addTimer(0.005, &recordTick, &first, first.id), nullptr);
  ASSERT_EQ(loop.addTimer(0.005, &recordTick, &second, second.id), nullptr);
  // Whichever of the two ticks first removes the other and itself and makes a
  // replacement; the other must not run once removed, even if it was due in
  // the same step.
  first.removeOther = second.id;
  first.removeSelf = true;
  first.replacement = &replacement;
  second.removeOther = first.id;
  second.removeSelf = true;
  second.replacement = &replacement;
  stepUntil(loop, [&] { return first.times.size() + second.times.size() > 0; });
  // Up to 50 ms of steps, ten times the 5 ms interval, gives the removed timer ample time to show
  // itself. The one timer counted at the end is the replacement.
  for (int i = 0; i < 5; ++i)
    loop.runOnce(10);
  EXPECT_EQ(first.times.size() + second.times.size(), 1u);
  EXPECT_TRUE(replacement.times.empty());
  EXPECT_NE(replacement.id, CMainLoop::kNoTimer);
  EXPECT_EQ(loop.getTimerCount(), 1);
}

TEST(CMainLoopTest, IntervalsOutsideTheAcceptedRangeAreRefused) {
  CPollMainLoop loop;
  Ticks ticks(&loop);
  // Zero, negative, not a number, infinite and too large; 1.0e9 is still accepted further down.
  const f64 bad[] = {0.0, -1.0, std::nan(""), std::numeric_limits<f64>::infinity(), 2.0e9};
  for (const f64 interval : bad) {
    SCOPED_TRACE(interval);
    // Starts at a value other than kNoTimer, so the check shows that a refusal resets the id.
    u32 id = 99;
    const std::string message = takeMessage(loop.addTimer(interval, &recordTick, &ticks, id));
    EXPECT_NE(message.find("is not a number of seconds above 0"), std::string::npos) << message;
    EXPECT_EQ(id, CMainLoop::kNoTimer);
  }
  EXPECT_EQ(loop.getTimerCount(), 0);

  u32 a = CMainLoop::kNoTimer;
  u32 b = CMainLoop::kNoTimer;
  ASSERT_EQ(loop.addTimer(1.0e-12, &recordTick, &ticks, a), nullptr); // below a nanosecond: one
  ASSERT_EQ(loop.addTimer(1.0e9, &recordTick, &ticks, b), nullptr);
  EXPECT_NE(a, b);
  loop.removeTimer(a);
  loop.removeTimer(a); // no longer installed: ignored
  loop.removeTimer(CMainLoop::kNoTimer);
  EXPECT_EQ(loop.getTimerCount(), 1);
}

TEST(CMainLoopTest, AStepWithNothingDueReturnsAtItsTimeout) {
  CPollMainLoop loop;
  EXPECT_EQ(loop.runOnce(0), 0);
  EXPECT_EQ(loop.runOnce(1), 0);
  EXPECT_EQ(loop.runUntilIdle(), 0);
}

//==== descriptor watches

// The read end of a pipe, watched; its callback reads what waits.
struct Reader {
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed pipe
  // is marked by -1 in both ends. The ends do not block, so a read with nothing waiting returns at
  // once.
  explicit Reader(CPollMainLoop* owner) : loop(owner) {
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
      ends[0] = ends[1] = -1;
  }
  // Skips ends set to -1, which lets a test close one itself.
  ~Reader() {
    for (int end : ends)
      if (end >= 0)
        close(end);
  }
  // Sends the first byte of text and no more, however long the string is.
  void write(const char* text) const { ASSERT_EQ(::write(ends[1], text, 1), 1); }

  CPollMainLoop* loop = nullptr;
  int ends[2] = {-1, -1};
  u32 id = CMainLoop::kNoWatch;
  std::string read;
  int calls = 0;
  bool removeSelf = false;
  u32 removeOther = CMainLoop::kNoWatch;
};

// At a hang-up the read returns 0, so the call is counted but nothing is appended.
void readWaiting(void* context) {
  auto* reader = static_cast<Reader*>(context);
  ++reader->calls;
  EXPECT_TRUE(reader->loop->isMainThread());
  char buffer[16];
  const ssize_t n = read(reader->ends[0], buffer, sizeof buffer);
  if (n > 0)
    reader->read.append(buffer, static_cast<std::size_t>(n));
  if (reader->removeOther != CMainLoop::kNoWatch)
    reader->loop->removeDescriptorWatch(std::exchange(reader->removeOther, CMainLoop::kNoWatch));
  if (reader->removeSelf)
    reader->loop->removeDescriptorWatch(reader->id);
}

TEST(CMainLoopTest, AWatchRunsWhenItsDescriptorHasInputOrHangsUp) {
  CPollMainLoop loop;
  Reader reader(&loop);
  ASSERT_GE(reader.ends[0], 0);
  ASSERT_EQ(loop.addDescriptorWatch(reader.ends[0], &readWaiting, &reader, reader.id), nullptr);
  EXPECT_NE(reader.id, CMainLoop::kNoWatch);
  EXPECT_EQ(loop.runOnce(5), 0); // nothing to read
  reader.write("a");
  stepUntil(loop, [&] { return reader.calls > 0; });
  EXPECT_EQ(reader.read, "a");
  EXPECT_EQ(reader.calls, 1);
  // The writer goes: the hang-up runs the callback, which removes its watch.
  reader.removeSelf = true;
  // The exchange leaves -1 behind, so the destructor does not close the same descriptor number a
  // second time.
  close(std::exchange(reader.ends[1], -1));
  stepUntil(loop, [&] { return reader.calls > 1; });
  EXPECT_EQ(reader.calls, 2);
  EXPECT_EQ(loop.getWatchCount(), 0);
  for (int i = 0; i < 3; ++i)
    loop.runOnce(5);
  EXPECT_EQ(reader.calls, 2);
}

TEST(CMainLoopTest, AWatchRemovedByAnEarlierCallbackOfTheStepDoesNotRun) {
  CPollMainLoop loop;
  Reader first(&loop);
  Reader second(&loop);
  ASSERT_EQ(loop.addDescriptorWatch(first.ends[0], &readWaiting, &first, first.id), nullptr);
  ASSERT_EQ(loop.addDescriptorWatch(second.ends[0], &readWaiting, &second, second.id), nullptr);
  EXPECT_NE(first.id, second.id);
  // Whichever runs first removes the other, which had input in the same step.
  first.removeOther = second.id;
  second.removeOther = first.id;
  // Both pipes get input before the loop is stepped, so both watches are due in the same step.
  first.write("1");
  second.write("2");
  stepUntil(loop, [&] { return first.calls + second.calls > 0; });
  EXPECT_EQ(first.calls + second.calls, 1);
  EXPECT_EQ(loop.getWatchCount(), 1);
  // One of these two was already removed by the other's callback; removing it again must do no
  // harm.
  loop.removeDescriptorWatch(first.id);
  loop.removeDescriptorWatch(second.id);
  loop.removeDescriptorWatch(CMainLoop::kNoWatch); // ignored
  EXPECT_EQ(loop.getWatchCount(), 0);
}

TEST(CMainLoopTest, AWatchOfABadDescriptorOrOnALoopWithoutWatchesIsRefused) {
  CPollMainLoop loop;
  Reader reader(&loop);
  u32 id = 99;
  const std::string message = takeMessage(loop.addDescriptorWatch(-1, &readWaiting, &reader, id));
  EXPECT_NE(message.find("Watching descriptor -1 failed"), std::string::npos) << message;
  EXPECT_EQ(id, CMainLoop::kNoWatch);
  // A loop that does not override the watches refuses them.
  test::CScriptedMainLoop scripted;
  id = 99;
  // This variant returns an errno value instead of an error object, and a refusal resets the id
  // here too.
  EXPECT_EQ(scripted.tryAddDescriptorWatch(reader.ends[0], &readWaiting, &reader, id), ENOTSUP);
  EXPECT_EQ(id, CMainLoop::kNoWatch);
}

TEST(CMainLoopThreads, TheInstalledMainLoopIsSharedByAllThreads) {
  CPollMainLoop loop;
  // Requires that no earlier test left a loop installed.
  EXPECT_EQ(CMainLoop::getMain(), nullptr);
  CMainLoop::setMain(&loop);
  CMainLoop* seen = nullptr;
  std::thread reader([&] { seen = CMainLoop::getMain(); });
  reader.join();
  EXPECT_EQ(seen, &loop);
  // The loop is a local object, so the shared pointer must be cleared before it goes out of scope.
  CMainLoop::setMain(nullptr);
}

} // namespace
} // namespace kel
