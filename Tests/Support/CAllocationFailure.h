#pragma once
// CAllocationFailure: makes one chosen operator new on the calling thread
// throw std::bad_alloc, so a test can run code with an allocation failing at
// each place in turn and see what reaches its caller.
//
// A test executable opts in by linking kel_test_rtcount (linked whole): the
// library replaces the throwing forms of operator new and operator new[]
// (plain and aligned) for the whole process, code loaded with dlopen
// included, and serves them from malloc; the library's operator delete
// frees them as before. Other threads, and this thread while disarmed, are
// served as usual.
//
// Call sequence, on the thread to be watched:
//   CAllocationFailure::arm(n);               // the n-th new from now throws
//   ... the code under test ...
//   const bool failed = CAllocationFailure::disarm();  // did it happen?
//
// Sanitizer builds keep their own operator new: isAvailable() is false there,
// nothing is replaced and nothing fails.

#include <cstdint>

namespace kel::test {

class CAllocationFailure {
public:
  static bool isAvailable() noexcept;
  // From now on the n-th (1 for the next) operator new on this thread throws
  // std::bad_alloc; the ones before and after it are served.
  static void arm(std::uint64_t n) noexcept;
  // Stops watching; true when the failure was thrown.
  static bool disarm() noexcept;
  // Operator new calls on this thread since arm (the failing one included).
  static std::uint64_t seen() noexcept;
};

} // namespace kel::test
