/*
 * Exercises the latching wake signal, first alone and then between two threads, followed by thread
 * handles and the processor count. In the two-thread test the main thread signals ping and waits
 * for pong while answer() does the reverse, both working on one shared CPingPong. That object
 * lives on the test's stack, so the started thread is joined before the test returns.
 */
#include "Platform/CPosixThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace kel {
namespace {

TEST(CWakeSignalTest, ASignalGivenBeforeTheWaitIsLatched) {
  CWakeSignal signal;
  EXPECT_FALSE(signal.waitFor(0)) << "woken without a signal";
  signal.signal();
  signal.signal(); // several signals are consumed by one wait
  ASSERT_TRUE(signal.waitFor(0)) << "nothing latched";
  EXPECT_FALSE(signal.waitFor(0)) << "a second wake-up from signals one wait consumed";
  signal.signal();
  signal.wait(); // latched (as the first wait showed): returns at once
  EXPECT_FALSE(signal.waitFor(0));
}

// Each side waits at most this long for the other: a lost signal fails the
// test instead of hanging it.
constexpr std::uint32_t kPingPongAnswerMs = 30000;
constexpr int kPingPongRounds = 2000;

struct CPingPong {
  CWakeSignal ping;
  CWakeSignal pong;
  std::atomic<int> rounds{0};
  std::atomic<bool> lost{false};
};

void* answer(void* argument) {
  auto* game = static_cast<CPingPong*>(argument);
  for (int i = 0; i < kPingPongRounds; ++i) {
    if (!game->ping.waitFor(kPingPongAnswerMs)) {
      game->lost = true;
      break;
    }
    // Counted before the pong is given, so the woken main thread finds this round included: after
    // the first pong rounds is 1 while answered is still 0.
    ++game->rounds;
    game->pong.signal();
  }
  return nullptr;
}

TEST(CWakeSignalThreads, PingPongBetweenTwoThreadsLosesNoSignal) {
  CPingPong game;
  CPosixThread thread;
  ASSERT_EQ(thread.start(&answer, &game, false), CPosixThread::StartResult::ok);
  int answered = 0;
  for (; answered < kPingPongRounds; ++answered) {
    game.ping.signal();
    if (!game.pong.waitFor(kPingPongAnswerMs))
      break;
    EXPECT_EQ(game.rounds.load(), answered + 1);
  }
  // Returns even if the loop above broke early: answer() then gets no further ping, and its wait
  // gives up after 30000 ms.
  thread.join();
  EXPECT_EQ(answered, kPingPongRounds) << "a pong was lost";
  EXPECT_FALSE(game.lost.load()) << "a ping was lost";
  EXPECT_EQ(game.rounds.load(), kPingPongRounds);
}

void* reportHandle(void* argument) {
  *static_cast<std::uint64_t*>(argument) = CPosixThread::currentHandle();
  return nullptr;
}

TEST(CPosixThreadThreads, TheStartedThreadSeesItsOwnHandle) {
  std::uint64_t seen = 0;
  CPosixThread thread;
  ASSERT_EQ(thread.start(&reportHandle, &seen, false), CPosixThread::StartResult::ok);
  // The thread writes seen without an atomic, so only the join makes reading it here free of a
  // data race.
  thread.join();
  EXPECT_EQ(seen, thread.handle());
  EXPECT_NE(seen, CPosixThread::currentHandle());
}

TEST(CPosixThreadTest, ProcessorCountIsTheOnlineCount) {
  EXPECT_EQ(CPosixThread::onlineProcessorCount(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(CPosixThread::onlineProcessorCount(), 1);
}

} // namespace
} // namespace kel
