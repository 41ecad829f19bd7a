#pragma once
// Flushes denormal floating-point numbers to zero for a scope.
//
// Construct one at the top of a processing block: it sets MXCSR's
// flush-to-zero (FTZ, 0x8000) and denormals-are-zero (DAZ, 0x0040) bits and
// the destructor restores the whole register as it was, so the host's own
// settings survive the call. Denormals in filter memory otherwise cost a
// hundredfold per operation as signals decay to silence.
//
// Ownership: a stack object only. Threads: MXCSR is per thread, so a guard
// affects only the thread that built it and must be destroyed on it.

#include <xmmintrin.h>

namespace kel {

class CDenormalGuard {
public:
  static constexpr unsigned int kFlushDenormalBits = 0x8040;

  CDenormalGuard() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushDenormalBits); }
  ~CDenormalGuard() { _mm_setcsr(saved_); }
  CDenormalGuard(const CDenormalGuard&) = delete;
  CDenormalGuard& operator=(const CDenormalGuard&) = delete;

private:
  unsigned int saved_ = 0;
};

} // namespace kel
