#pragma once
// CThreadStartCheck: keeps every test that starts a thread in a GoogleTest
// suite whose name ends in "Threads", the suites the ThreadSanitizer run
// selects (their tests carry the CTest label "threads").
//
// Every test executable links kel_test_threadcheck whole: the library
// replaces pthread_create for the process (counting each start and
// forwarding to the C library) and appends a GoogleTest listener that fails a
// test of any other suite that started a thread, directly or through the code
// it drives (a worker pool, a window's event thread, a library's own thread).
//
// Sanitizer builds keep their own interceptor of pthread_create, so there
// nothing is replaced and nothing is checked: isAvailable() is false. The
// release run checks every test.

#include <cstdint>

namespace kel::test {

class CThreadStartCheck {
public:
  // False in sanitizer builds, where threads are not counted.
  static bool isAvailable() noexcept;
  // Threads started in the process so far (successful pthread_create calls).
  static std::uint64_t getStartCount() noexcept;
  // True for a suite whose tests may start threads.
  static bool isThreadSuite(const char* suiteName) noexcept;
};

} // namespace kel::test
