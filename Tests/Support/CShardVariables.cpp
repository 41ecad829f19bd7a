// A test program run as a batch (TREMBALORN_TEST_BATCHES) learns its share of
// the tests from GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX. The programs some
// tests start are this program again, told by a filter which one test to run
// (a clipboard owner, a second process sharing the settings); they must run it
// whatever share their parent had. GoogleTest has chosen this process's tests
// before it tells its listeners the run starts, so the variables go then.

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class CShardVariables : public testing::EmptyTestEventListener {
public:
  void OnTestProgramStart(const testing::UnitTest&) override {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
  }
};

// Appended before main runs; GoogleTest owns the listener from then on.
const bool listenerAppended = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new CShardVariables());
  return true;
}();

} // namespace
