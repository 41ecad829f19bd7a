#include "Audio/TALVO/TALVOSpectrumKernels.h"

namespace kel {

void spectrumProduct(f64* out, const f64* a, const f64* b, u32 n) noexcept {
  if (n < 2)
    return;
  out[0] = a[0] * b[0];
  out[1] = a[1] * b[1];
  for (u32 i = 2; i + 1 < n; i += 2) {
    const f64 re = a[i] * b[i] - a[i + 1] * b[i + 1];
    const f64 im = a[i] * b[i + 1] + a[i + 1] * b[i];
    out[i] = re;
    out[i + 1] = im;
  }
}

void complexMulAcc(f64* __restrict dst, const f64* __restrict a, const f64* __restrict b,
                   u32 count) noexcept {
  for (u32 k = 0; k < count; ++k) {
    const u32 i = 2 * k;
    dst[i] += a[i] * b[i] - a[i + 1] * b[i + 1];
    dst[i + 1] += a[i] * b[i + 1] + a[i + 1] * b[i];
  }
}

} // namespace kel
