#pragma once
// The filter kernels of the engine: biquads, one-pole sections and half-band
// allpass pairs, each family a set-up kernel that fills a filter's state from
// a coefficient list, an update kernel that brings in new coefficients while
// the filter runs, and processing kernels that filter one block.
//
// Arguments: set-up and update take 0 the state (written) and 1 the
// coefficients (count values), value the sample rate; processing takes 0 the
// output (count samples, written), 1 the state (written) and 2 the input.
//
// Coefficients: biquad b0, b1, b2, a1, a2 of
// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2); one-pole b0, b1, a1 of
// (b0 + b1 z^-1) / (1 + a1 z^-1), of which the kernels keep k = 1 + a1 and
// g = b1 / a1; half-band N allpass coefficients, the first N/2 for the direct
// branch, the rest for the delayed one.
//
// Biquads and one-poles glide to new coefficients with a raised-cosine weight
// over a length fixed at set-up (25 ms and 15 ms), so parameter changes never
// click; an update during a glide waits as pending, only the newest one. The
// half-band family restarts from silence instead.
//
// Threads: a kernel touches only its arguments; the owner of the state calls it.

#include "Audio/TALVO/CTALVOContext.h"
#include "Core/KelTypes.h"

namespace kel {

// Raised-cosine glide: weights w_old = 0.5 + c, w_new = 0.5 - c, with c
// stepped by the recurrence c <- m c - c' (m = 2 cos(pi / L)).
struct CTALVOGlide {
  f64 c;
  f64 cPrev;
  f64 m;
  i32 remaining; // 0 when idle
};

struct CTALVOBiquadState {
  f64 coeffs[5]; // b0, b1, b2, -a1, -a2
  f64 w[2];      // w1, w2 of the main filter
  f64 wFade[2];  // memory of the outgoing filter during a glide
  f64 target[5];
  CTALVOGlide glide;
  f64 pending[5];
  u8 hasPending;
  i32 length; // glide length in samples
};

// Coefficient sets of a one-pole: k = 1 + a1, g = b1 / a1.
struct CTALVOOnePoleState {
  f64 coeffs[2]; // k, g
  f64 y;
  f64 target[2];
  CTALVOGlide glide;
  f64 pending[2];
  u8 hasPending;
  i32 length;
};

// Two or four channels of one biquad section run together (the lane forms):
// the shared part holds the coefficients and the glide as for one channel;
// each lane keeps its own memory. Buffers hold the channels interleaved,
// frame after frame (lane 0, lane 1, ...), and the count is in frames.
struct CTALVOBiquadLanesState {
  CTALVOBiquadState shared;
  f64 w1[4];
  f64 w2[4];
  f64 fade1[4];
  f64 fade2[4];
};

// The state sizes the kernel sets reserve.
constexpr u32 kTALVOBiquadStateBytes = 224;
constexpr u32 kTALVOOnePoleStateBytes = 128;
constexpr u32 talvoHalfBandStateBytes(u32 coeffCount) {
  return 40 * (coeffCount + 2);
}
static_assert(sizeof(CTALVOBiquadState) <= kTALVOBiquadStateBytes);
static_assert(sizeof(CTALVOOnePoleState) <= kTALVOOnePoleStateBytes);
constexpr u32 kTALVOBiquadLanesStateBytes = 384;
static_assert(sizeof(CTALVOBiquadLanesState) <= kTALVOBiquadLanesStateBytes);

// Glide lengths: round(0.025 x rate) and round(0.015 x rate), halves away
// from zero, at least 1 so that an update at a very low rate still lands.
i32 talvoGlideLength(f64 seconds, f64 sampleRate);
// Starts a glide of length samples: c = 0.5, c' = 0.5 cos(pi/L), m = 2 cos(pi/L).
void talvoStartGlide(CTALVOGlide& glide, i32 length);

//==== biquad
void TALVO_fltbiqi(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqu(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqcommon(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqlp(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqhp(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqbp(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqnotch(CTALVOKernelContext* call, f64 value);

//==== biquad lanes: set-up and update as TALVO_fltbiqi / TALVO_fltbiqu for
// every lane; processing with the general numerator over 2 or 4 lanes, and
// with each fixed numerator over 2 lanes.
void TALVO_fltbiqli(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqlu(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqcommon2(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqcommon4(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqlp2(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqhp2(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqbp2(CTALVOKernelContext* call, f64 value);
void TALVO_fltbiqnotch2(CTALVOKernelContext* call, f64 value);

//==== a chain of biquad sections on two channels

// The numerator forms of the biquad processing kernels.
enum class CTALVOBiquadNumerator : u8 { kCommon, kLowPass, kHighPass, kBandPass, kNotch };

// One section of a chain outside a glide: the coefficients as the state of
// the one-channel kernels keeps them (b0, b1, b2, -a1, -a2), each once per
// channel as talvoSetBiquadPairCoefficients writes them (a block loads them
// as they are, instead of spreading them over both channels every time), the
// numerator form of its processing kernel and each channel's memory (w1, w2).
struct CTALVOBiquadPairSection {
  f64 coeffs[5][2];
  f64 w1[2]; // channel A, channel B
  f64 w2[2];
  CTALVOBiquadNumerator numerator;
};

// Sets a section's coefficients from the five of the one-channel kernels.
void talvoSetBiquadPairCoefficients(CTALVOBiquadPairSection& section, const f64* coeffs) noexcept;

// Two channels through count sections in series, neither of them gliding:
// per frame each channel's sample passes every section in turn, so the
// recursions of the sections and of the two channels overlap, and the
// channels are read from and written to their own buffers (no interleaved
// copy). Per channel and section the arithmetic is that of the section's
// one-channel kernel, so every output equals that kernel's run on each
// section in turn to the bit. The memories are read and written; outA and
// outB may be inA and inB.
void talvoBiquadChainPair(CTALVOBiquadPairSection* sections, u32 count, const f64* inA, const f64* inB, f64* outA,
                          f64* outB, u32 n) noexcept;

// The routine that runs count sections (1 ... kTALVOBiquadPairRunLimit, else
// null) as talvoBiquadChainPair does: the one loop that takes them all (one
// section, or two of one form), or talvoBiquadChainPair on exactly count.
// It depends only on the sections' forms, so a pair whose chain stays as it
// is asks once and calls it for every block: the same arithmetic, without
// the choice.
inline constexpr u32 kTALVOBiquadPairRunLimit = 8;
using CTALVOBiquadPairRun = void (*)(CTALVOBiquadPairSection* sections, const f64* inA, const f64* inB, f64* outA,
                                     f64* outB, u32 n);
CTALVOBiquadPairRun talvoBiquadPairRunOf(const CTALVOBiquadPairSection* sections, u32 count) noexcept;

//==== one-pole
void TALVO_fltlphp1i(CTALVOKernelContext* call, f64 value);
void TALVO_fltlphp1u(CTALVOKernelContext* call, f64 value);
void TALVO_fltlp1(CTALVOKernelContext* call, f64 value);
void TALVO_flthp1(CTALVOKernelContext* call, f64 value);
void TALVO_flthp1g(CTALVOKernelContext* call, f64 value);

//==== half-band, N = 2, 4, ..., 16 coefficients
void TALVO_flthbf2i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf4i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf6i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf8i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf10i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf12i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf14i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf16i(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf2(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf4(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf6(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf8(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf10(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf12(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf14(CTALVOKernelContext* call, f64 value);
void TALVO_flthbf16(CTALVOKernelContext* call, f64 value);

} // namespace kel
