#pragma once
// Waits for a condition another thread brings about, without a fixed sleep:
// the caller asserts on the answer, so a condition that never comes fails the
// test after a deadline long enough for a loaded machine instead of hanging it.

#include <chrono>
#include <thread>

namespace kel::test {

template <class Done>
[[nodiscard]] bool waitUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return done();
    std::this_thread::yield();
  }
  return true;
}

} // namespace kel::test
