// Keeps every test executable out of the user's own settings: before any
// test runs, an unset or empty XDG_CONFIG_HOME is pointed at an empty folder
// of the process's own, removed again at exit. Without it a test that loads a
// palette, a preset list or any other application-data item without setting
// up a folder of its own writes into ~/.config, where the next editor the
// user opens reads it (a palette cache of a test's six colours turned every
// editor grey).
//
// Tests that set XDG_CONFIG_HOME themselves still do; they restore this one.
// Threads: runs during static initialisation, before main.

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

private:
  std::string folder_;
  pid_t owner_ = 0;
};

const CPrivateUserConfig gPrivateUserConfig;

} // namespace
