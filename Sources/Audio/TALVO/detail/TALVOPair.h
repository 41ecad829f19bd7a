#pragma once
// Two doubles in one SSE2 register (the compiler's generic vector type, which
// GCC and clang both read), for kernels the compiler does not vectorise by
// itself at the baseline x86-64 level. Loads and stores go through memcpy, so
// buffers need no alignment.

#include "Core/KelTypes.h"

#include <cstring>

namespace kel::talvo {

typedef f64 CPair __attribute__((vector_size(2 * sizeof(f64))));

inline CPair load(const f64* p) {
  CPair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(f64* p, CPair v) {
  std::memcpy(p, &v, sizeof v);
}

// The first elements of x and y, and the second ones (one unpack each).
inline CPair firsts(CPair x, CPair y) {
  return CPair{x[0], y[0]};
}

inline CPair seconds(CPair x, CPair y) {
  return CPair{x[1], y[1]};
}

} // namespace kel::talvo
