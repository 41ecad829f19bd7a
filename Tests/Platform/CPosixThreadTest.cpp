#include "Platform/CPosixThread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

namespace kel {
namespace {

TEST(CWakeSignalTest, ASignalGivenBeforeTheWaitIsLatched) {
  CWakeSignal signal;
  signal.signal();
  signal.signal(); // several signals are consumed by one wait
  signal.wait();
}

struct CPingPong {
  CWakeSignal ping;
  CWakeSignal pong;
  std::atomic<int> rounds{0};
};

void* answer(void* argument) {
  auto* game = static_cast<CPingPong*>(argument);
  for (int i = 0; i < 2000; ++i) {
    game->ping.wait();
    ++game->rounds;
    game->pong.signal();
  }
  return nullptr;
}

TEST(CWakeSignalThreads, PingPongBetweenTwoThreadsLosesNoSignal) {
  CPingPong game;
  CPosixThread thread;
  ASSERT_EQ(thread.start(&answer, &game, false), CPosixThread::StartResult::ok);
  for (int i = 0; i < 2000; ++i) {
    game.ping.signal();
    game.pong.wait();
    ASSERT_EQ(game.rounds.load(), i + 1);
  }
  thread.join();
}

void* reportHandle(void* argument) {
  *static_cast<std::uint64_t*>(argument) = CPosixThread::currentHandle();
  return nullptr;
}

TEST(CPosixThreadThreads, TheStartedThreadSeesItsOwnHandle) {
  std::uint64_t seen = 0;
  CPosixThread thread;
  ASSERT_EQ(thread.start(&reportHandle, &seen, false), CPosixThread::StartResult::ok);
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
