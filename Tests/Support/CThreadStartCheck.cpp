/*
 * Counts successful thread starts by standing in for pthread_create, and compares the count before
 * and after each test. The replacement adds to startCount after the real call succeeds; the
 * listener reads it at both ends of a test and fails one whose suite name lacks the suffix. In a
 * sanitizer build neither the replacement nor the listener exists.
 */
#include "CThreadStartCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEL_THREADCHECK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KEL_THREADCHECK_SANITIZED 1
#endif
#endif

#ifndef KEL_THREADCHECK_SANITIZED
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace kel::test {

namespace {

// Constant-initialised, so a thread started by another file's static initialiser is already
// counted correctly.
std::atomic<std::uint64_t> startCount{0};

class CThreadStartListener : public testing::EmptyTestEventListener {
public:
  void OnTestStart(const testing::TestInfo&) override { before_ = CThreadStartCheck::getStartCount(); }

  void OnTestEnd(const testing::TestInfo& test) override {
    // Taking the difference leaves out threads started before this test, though not one that an
    // older thread starts while it runs.
    const std::uint64_t started = CThreadStartCheck::getStartCount() - before_;
    if (started == 0 || CThreadStartCheck::isThreadSuite(test.test_suite_name()))
      return;
    ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " started " << started
                  << " thread(s) in a suite whose name does not end in \"Threads\": the ThreadSanitizer run "
                     "only covers such suites (see DEVELOPERS.md).";
  }

private:
  std::uint64_t before_ = 0;
};

// Appended before main runs; GoogleTest owns the listener from then on.
const bool listenerAppended = [] {
  if (CThreadStartCheck::isAvailable())
    testing::UnitTest::GetInstance()->listeners().Append(new CThreadStartListener());
  return true;
}();

} // namespace

bool CThreadStartCheck::isAvailable() noexcept {
#ifdef KEL_THREADCHECK_SANITIZED
  return false;
#else
  return true;
#endif
}

std::uint64_t CThreadStartCheck::getStartCount() noexcept { return startCount.load(std::memory_order_relaxed); }

bool CThreadStartCheck::isThreadSuite(const char* suiteName) noexcept {
  static constexpr char kSuffix[] = "Threads";
  const std::size_t length = std::strlen(suiteName);
  const std::size_t suffix = sizeof(kSuffix) - 1;
  // For "CFooThreads" the lengths are 11 and 7, so the comparison starts at offset 4. The length
  // test keeps a shorter name from being read before its start.
  return length >= suffix && std::strcmp(suiteName + length - suffix, kSuffix) == 0;
}

} // namespace kel::test

#ifndef KEL_THREADCHECK_SANITIZED
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT finds the next definition after this one; an ordinary lookup could return this
  // function and recurse without end.
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int result = real(thread, attributes, start, argument);
  if (result == 0)
    kel::test::startCount.fetch_add(1, std::memory_order_relaxed);
  return result;
}
#endif
