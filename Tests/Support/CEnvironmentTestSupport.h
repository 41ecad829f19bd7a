#pragma once
// Environment variables a test changes (XDG_CONFIG_HOME to point the
// library's stores at a folder of the test's own, DISPLAY to take the X server
// away) put back as they were afterwards, also when the test stops early.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kel::test {

// Sets environment variables for a test; restore() (or destruction) gives each
// the value, or the absence, it had before this guard first set it.
class CEnvironmentGuard {
public:
  CEnvironmentGuard() = default;
  ~CEnvironmentGuard() { restore(); }
  CEnvironmentGuard(const CEnvironmentGuard&) = delete;
  CEnvironmentGuard& operator=(const CEnvironmentGuard&) = delete;

  // Remembers the variable's present value for restore(), for a test that
  // then changes it itself.
  void save(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }

  // A null value unsets the variable.
  void set(const char* name, const char* value) {
    save(name);
    if (value == nullptr)
      unsetenv(name);
    else
      setenv(name, value, 1);
  }

  // Newest first, so a variable set twice ends with its first saved value.
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    saved_.clear();
  }

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace kel::test
