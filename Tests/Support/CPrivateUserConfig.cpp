// Keeps every test executable out of the user's own settings: before any
// test runs, an unset or empty XDG_CONFIG_HOME is pointed at an empty folder
// of the process's own, removed again at exit. Without it a test that loads a
// palette, a preset list or any other application-data item without setting
// up a folder of its own writes into ~/.config, where the next editor the
// user opens reads it (a palette cache of a test's six colours turned every
// editor grey).
//
// Each test gets an empty folder of its own below that one, so tests that
// share a process (the sanitizer builds run them in batches) start from no
// settings, as each does in a process of its own.
//
// Tests that set XDG_CONFIG_HOME themselves still do; they restore this one.
// Threads: runs during static initialisation, before main, and on the thread
// that runs the tests.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace {

class CPrivateUserConfig {
public:
  CPrivateUserConfig() {
    const char* current = std::getenv("XDG_CONFIG_HOME");
    if (current != nullptr && current[0] != 0)
      return;
    std::string folder = "/tmp/kel-test-config-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
      return;
    folder_ = std::move(folder);
    owner_ = getpid();
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  ~CPrivateUserConfig() {
    // A forked child that exits normally must not take the parent's folder along.
    if (folder_.empty() || getpid() != owner_)
      return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  CPrivateUserConfig(const CPrivateUserConfig&) = delete;
  CPrivateUserConfig& operator=(const CPrivateUserConfig&) = delete;

  const std::string& folder() const { return folder_; }

private:
  std::string folder_;
  pid_t owner_ = 0;
};

// Gives each test an empty folder below the process's one, and takes it away
// after the test.
class CTestConfigFolders : public testing::EmptyTestEventListener {
public:
  explicit CTestConfigFolders(std::string folder) : folder_(std::move(folder)) {}

  void OnTestStart(const testing::TestInfo&) override {
    std::string folder = folder_ + "/test-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
      return;
    testFolder_ = std::move(folder);
    setenv("XDG_CONFIG_HOME", testFolder_.c_str(), 1);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    if (testFolder_.empty())
      return;
    std::error_code ignored;
    std::filesystem::remove_all(testFolder_, ignored);
    testFolder_.clear();
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }

private:
  std::string folder_;
  std::string testFolder_;
};

const CPrivateUserConfig gPrivateUserConfig;

// Appended before main runs; GoogleTest owns the listener from then on.
const bool listenerAppended = [] {
  if (!gPrivateUserConfig.folder().empty())
    testing::UnitTest::GetInstance()->listeners().Append(new CTestConfigFolders(gPrivateUserConfig.folder()));
  return true;
}();

} // namespace
