#pragma once
// A broken invariant stops the fuzzer on the input that broke it: the trap
// reaches libFuzzer's crash handler, which saves that input, and the seed
// replay test fails on it.

namespace kel::fuzz {

inline void check(bool ok) {
  if (!ok)
    __builtin_trap();
}

} // namespace kel::fuzz
