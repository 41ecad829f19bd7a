#include "CThreadStartCheck.h"

#include <gtest/gtest.h>

#include <thread>

namespace kel::test {

TEST(CThreadStartCheckTest, ThreadSuitesAreTheOnesNamedThreads) {
  struct Case {
    const char* suite;
    bool threads;
  };
  const Case cases[] = {
      {"CFooThreads", true},
      {"Counts/CFooThreads", true}, // a parameterised suite
      {"Threads", true},
      {"CFooTest", false},
      {"CThreadsTest", false},
      {"CFooThread", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CThreadStartCheck::isThreadSuite(c.suite), c.threads) << c.suite;
}

// Without the count the check would pass every test: it must see a thread
// the test starts itself.
TEST(CThreadStartCheckThreads, CountsEveryThreadStarted) {
  if (!CThreadStartCheck::isAvailable())
    GTEST_SKIP() << "sanitizer builds keep their own pthread_create";
  const std::uint64_t before = CThreadStartCheck::getStartCount();
  std::thread([] {}).join();
  std::thread([] {}).join();
  EXPECT_EQ(CThreadStartCheck::getStartCount() - before, 2u);
}

} // namespace kel::test
