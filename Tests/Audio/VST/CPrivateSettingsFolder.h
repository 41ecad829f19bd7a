#pragma once
// Test support: points XDG_CONFIG_HOME at an empty folder of the test's own
// for its life and restores it after, so that an editor opened by the test
// reads the built-in settings (the palette's cache above all) and nothing
// another run left in the user's settings.
//
// Threads: the test's main thread; make it before the bundle is loaded.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kel::bundletest {

class CPrivateSettingsFolder {
public:
  CPrivateSettingsFolder() {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadOld_ = old != nullptr;
    old_ = hadOld_ ? old : "";
    char folder[] = "/tmp/kel-bundle-settings-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
      folder_ = folder;
      setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    } else {
      ADD_FAILURE() << "no settings folder";
    }
  }
  ~CPrivateSettingsFolder() {
    if (hadOld_)
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    if (!folder_.empty())
      std::filesystem::remove_all(folder_, ignored);
  }
  CPrivateSettingsFolder(const CPrivateSettingsFolder&) = delete;
  CPrivateSettingsFolder& operator=(const CPrivateSettingsFolder&) = delete;

private:
  bool hadOld_ = false;
  std::string old_;
  std::string folder_;
};

} // namespace kel::bundletest
