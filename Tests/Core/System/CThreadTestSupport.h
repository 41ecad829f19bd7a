#pragma once
// Helpers of the thread tests: a gate and a counter that threads wait on, so a
// test forces the interleaving it needs with a mutex and a condition variable
// instead of sleeping; a bounded lock for tests that would otherwise hang on a
// deadlock; and a console that records logged lines from any thread.

#include "Core/CLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace kel::testing_support {

// Closed until open(); every wait() returns once it is open.
class CTestGate {
public:
  void open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    condition_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

// A count that threads raise and others wait to reach a value. A count the
// code under test never reaches fails the test after a deadline long enough
// for a loaded machine, instead of hanging it.
class CTestCounter {
public:
  void add(int n = 1) {
    std::lock_guard guard(mutex_);
    value_ += n;
    condition_.notify_all();
  }
  void waitFor(int value) {
    std::unique_lock lock(mutex_);
    if (!condition_.wait_for(lock, std::chrono::seconds(60), [&] { return value_ >= value; }))
      ADD_FAILURE() << "the count stayed at " << value_ << ", short of " << value;
  }
  int value() {
    std::lock_guard guard(mutex_);
    return value_;
  }

private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int value_ = 0;
};

// Installed as the active console for its lifetime; records every line.
class CTestConsole : public CConsole {
public:
  CTestConsole() { setActiveConsole(this); }
  ~CTestConsole() override { setActiveConsole(nullptr); }

  void clear() override {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }
  void write(const char* text) override {
    std::lock_guard guard(mutex_);
    lines_.emplace_back(text != nullptr ? text : "");
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  // How many lines contain fragment.
  int count(const std::string& fragment) {
    std::lock_guard guard(mutex_);
    int n = 0;
    for (const std::string& line : lines_) {
      if (line.find(fragment) != std::string::npos)
        ++n;
    }
    return n;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Locks mutex when it comes free within limit; false (not locked) when it
// does not. Polls try_lock: ThreadSanitizer follows that, not the timed locks.
inline bool lockWithin(std::mutex& mutex, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!mutex.try_lock()) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace kel::testing_support
