#pragma once
// What the processor running the DSP code offers beyond the x86-64 baseline
// the code is built for. Kernels with a second form for those instructions
// choose it per call on this answer, found once when the library loads, so
// the audio thread only reads a constant.

namespace kel {

// Whether AVX2 instructions can run here.
bool talvoHaveAVX2() noexcept;
// Whether AVX2 with fused multiply-add can run here.
bool talvoHaveFMA() noexcept;
// Whether that and AVX-512 (its foundation) can run here.
bool talvoHaveAVX512() noexcept;

} // namespace kel
