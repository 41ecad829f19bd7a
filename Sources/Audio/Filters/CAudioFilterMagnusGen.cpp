/*
 * Designs one second-order section by fixing its gain at 0 Hz, at the centre and at half the
 * sample rate, where the target is the gain of the matching analogue filter. addToChain expresses
 * the centre relative to the sample rate, picks a design by type and appends the result divided by
 * a0. A design first finds the squared gains at its match points, then the coefficients through
 * tan of half the angular frequency. The band-passes are the peaking formulas with gain 0 at 0 Hz,
 * 1 at the centre and half power at the edges.
 */
#include "Audio/Filters/CAudioFilterMagnusGen.h"

#include "Audio/Filters/CAudioFilterRBJGen.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

constexpr f64 kPi = 3.141592653589793;
constexpr f64 k2Pi = 6.283185307179586;
constexpr f64 kHalfPi = 1.5707963267948966;
constexpr f64 kInv2Pi = 0.15915494309189535;
constexpr f64 kPi2 = 9.869604401089358;
// The trailing digit is a power of pi alone: k2Pi2 is 2 x pi^2 = 19.74, not (2 pi)^2 = 39.48.
constexpr f64 k2Pi2 = 19.739208802178716;
constexpr f64 kHalfPi2 = 4.93480220054468;
constexpr f64 kPi4 = 97.40909103400243;
constexpr f64 kHalfPi4 = 48.7045455170012;
constexpr f64 k2Pi4 = 194.8181820680049;
// Not quite 0.5 and 2: these are the rounded square of sqrt(0.5), one minus that, and the
// reciprocal of the difference. They carry the half-power edge gain of the band-passes.
constexpr f64 kHalfUp = 0.5000000000000001;
constexpr f64 kHalfDown = 0.4999999999999999;
constexpr f64 kTwoUp = 2.0000000000000004;

// Not yet divided by a0. The designs return brace lists, so the member order matters.
struct Biquad {
  f64 b0, b1, b2, a0, a1, a2;
};

f64 sq(f64 v) {
  return v * v;
}

// Peaking with band-edge match.
Biquad peakEdge(f64 G, f64 fc, f64 b) {
  const f64 G0 = 1.0;
  const f64 fe = fc * std::pow(2.0, -b / 2.0);
  const f64 GB = std::sqrt(G);
  // tan runs away at half the sample rate, so the centre stops at 0.49, and the edge at 0.48 to
  // stay below it.
  const f64 f0c = std::min(fc, 0.49000000953674316);
  const f64 w0 = k2Pi * f0c;
  const f64 we = k2Pi * std::min(fe, 0.47999998927116394);
  const f64 P = (sq(GB) - sq(G)) * sq(we) * (kPi4 + sq(sq(w0)));
  const f64 Q = (sq(G) - sq(G0)) * sq(w0) * (k2Pi2 * sq(we));
  const f64 R = (sq(G0) - sq(GB)) * kPi2 * (sq(sq(we)) + sq(sq(w0)));
  // N is the squared gain the analogue peak would have at half the sample rate; P, Q and R come
  // from expanding that gain with the bandwidth expressed through the edge condition.
  const f64 N = (R * sq(G) + sq(GB) * Q + P * sq(G0)) / (Q + R + P);
  const f64 G1 = std::sqrt(N);
  const f64 t = std::tan(kPi * f0c);
  // The angle is half of w0^2 / pi, the mirror of half the sample rate about the centre on a
  // logarithmic axis. An analogue peak has the same gain at both, so N is matched here too: a
  // centre of 0.25 gives 0.125.
  const f64 u = std::tan(sq(w0) * kInv2Pi);
  const f64 T = sq(t);
  const f64 k = 1.0 / (sq(u) * (sq(G) - sq(G0)));
  const f64 V = std::fabs(sq(u) * k) * std::sqrt((sq(G) - N) * (sq(G) - sq(G0)));
  const f64 W = V * T;
  const f64 m = k * (sq(G0) - N);
  const f64 E = -2.0 - m * T + 2.0 * V;
  const f64 Sa = std::sqrt(E) * std::fabs(t);
  const f64 Sb = std::sqrt(T * N * E + (2.0 * (G0 - G1) * G1 - m * (sq(G) - sq(G0)) * W) * W);
  // Summing the coefficients shows the fixed gains: at 0 Hz 4 W G0 / 4 W = G0, at half the rate 4
  // G1 / 4 = G1.
  return {W * G0 + G1 + Sb, 2.0 * (W * G0 - G1), W * G0 + G1 - Sb, 1.0 + W + Sa, 2.0 * W - 2.0, 1.0 + W - Sa};
}

// Peaking, second variant, frequencies normalised to half the sample rate.
Biquad peakWide(f64 G, f64 fc, f64 b) {
  const f64 G0 = 1.0;
  const f64 fe = fc * std::pow(2.0, -b / 2.0);
  const f64 GB = std::sqrt(G);
  f64 x0 = std::min(2.0 * fc, 0.99);
  f64 xe = std::min(2.0 * fe, 0.98);
  // K5 and K6 below are the squared analogue gains at x = 0.5 and x = 1. With the peak itself at
  // 0.5, K5 would equal G2 and D would divide by zero, so x0 = 0.5 moves to 0.495; scaling xe
  // alike keeps the bandwidth ratio.
  if (std::fabs(x0 - 0.5) < 0.01) {
    x0 *= 0.99;
    xe *= 0.99;
  }
  const f64 G2 = sq(G), GB2 = sq(GB), G02 = sq(G0);
  const f64 xe2 = sq(xe), x02 = sq(x0), xe4 = sq(xe2), x04 = sq(x02);
  const f64 H3 = (GB2 - G02) * (xe4 + x04) + xe2 * (G02 - G2) * 2.0 * x02;
  const f64 H4 = GB2 * xe2 * (G02 - G2) * 2.0 * x02 + G2 * (GB2 - G02) * (xe4 + x04);
  const f64 K5 =
      (H4 + (G2 - GB2) * xe2 * (4.0 * x04 + 0.25) * G02) / (H3 + (G2 - GB2) * xe2 * (4.0 * x04 + 0.25));
  const f64 K6 = ((G2 - GB2) * xe2 * (x04 + 1.0) * G02 + H4) / (H3 + (G2 - GB2) * xe2 * (x04 + 1.0));
  const f64 T = sq(std::tan(x0 * kHalfPi));
  const f64 q = std::sqrt((G02 - G2) / (K6 - G2));
  const f64 H7 = 2.0 * (K6 - G2) * T;
  const f64 H8 = (G02 - K5) * T * (K6 - G2) * T;
  const f64 L = H8 + (K6 - K5) * (G02 - G2);
  const f64 H9 = std::sqrt(K6) * G0 * (K5 - G2) * q * H7 + G2 * L - K5 * (G02 - G2) * H7;
  const f64 H10 = (K5 - G2) * q * H7 + L - (G02 - G2) * H7;
  const f64 D = 1.0 / ((K5 - G2) * (K6 - G2));
  const f64 sK6 = std::sqrt(K6);
  return {T * G0 + sK6 * q + std::sqrt(D * H9),
          2.0 * (T * G0 - sK6 * q),
          T * G0 + sK6 * q - std::sqrt(D * H9),
          q + T + std::sqrt(D * H10),
          2.0 * (T - q),
          q + T - std::sqrt(D * H10)};
}

// Peaking with the bandwidth as a frequency difference.
Biquad peakDiff(f64 G, f64 fc, f64 b) {
  const f64 G0 = 1.0;
  const f64 GB = std::sqrt(G);
  const f64 f0 = fc;
  const f64 df = (std::pow(2.0, b / 2.0) - std::pow(2.0, -b / 2.0)) * fc;
  const f64 G2 = sq(G), GB2 = sq(GB), G02 = sq(G0);
  const f64 J1 = sq(sq(k2Pi * f0) - kPi2);
  // The absolute values let cuts (G < 1) use the same formulas as boosts, since the gain
  // differences change sign together.
  const f64 J2 = kPi2 * std::fabs(GB2 - G02) * sq(k2Pi * df);
  const f64 N = (std::fabs(G2 - GB2) * J1 * G02 + J2 * G2) / (std::fabs(G2 - GB2) * J1 + J2);
  const f64 G1 = std::sqrt(N);
  const f64 W = sq(std::tan(kPi * f0)) * std::sqrt(std::fabs(G2 - N) / std::fabs(G2 - G02));
  const f64 DW = (std::sqrt(std::fabs(GB2 - G02) / std::fabs(GB2 - N)) * W + 1.0) * std::tan(kPi * df);
  const f64 C1 = std::sqrt(std::fabs(GB2 - G02) * std::fabs(GB2 - N)) - std::fabs(GB2 - G1 * G0);
  const f64 C2 = std::fabs(G2 - G1 * G0) - std::sqrt(std::fabs(G2 - N) * std::fabs(G2 - G02));
  const f64 B =
      (C2 * 2.0 * W * GB2 + G2 * (C1 * 2.0 * W + sq(DW) * std::fabs(GB2 - N))) / std::fabs(G2 - GB2);
  const f64 A = (C1 * 2.0 * W + sq(DW) * std::fabs(GB2 - N) + C2 * 2.0 * W) / std::fabs(G2 - GB2);
  return {std::sqrt(B) + G1 + G0 * W, -2.0 * (G1 - G0 * W), G1 + G0 * W - std::sqrt(B),
          std::sqrt(A) + 1.0 + W,     2.0 * W - 2.0,        1.0 + W - std::sqrt(A)};
}

// Band-pass with band-edge match.
Biquad bandEdge(f64 fc, f64 b) {
  const f64 f0c = std::min(fc, 0.49000000953674316);
  const f64 fec = std::min(std::pow(2.0, -b / 2.0) * fc, 0.47999998927116394);
  const f64 w0 = k2Pi * f0c;
  const f64 we = k2Pi * fec;
  const f64 P = k2Pi2 * sq(w0) * sq(we);
  const f64 Q = (sq(sq(we)) + sq(sq(w0))) * (-kHalfPi2);
  // This is N of peakEdge with G = 1, G0 = 0 and an edge power of 0.5, so K is the squared gain at
  // half the sample rate.
  const f64 K = (P * kHalfUp + Q) / ((-kHalfDown * sq(sq(w0)) - kHalfPi4) * sq(we) + P + Q);
  const f64 r = std::sqrt(K);
  const f64 t = std::tan(kPi * f0c);
  const f64 T = sq(t);
  const f64 u = std::tan(sq(w0) * kInv2Pi);
  const f64 iu = 1.0 / sq(u);
  const f64 V = sq(u) * iu * std::sqrt(1.0 - K);
  const f64 W = V * T;
  const f64 E = -2.0 + iu * K * T + 2.0 * V;
  const f64 Sa = std::sqrt(E) * std::fabs(t);
  const f64 Sb = std::sqrt(T * K * E + (-2.0 * K + W * iu * K) * W);
  return {r + Sb, -2.0 * r, r - Sb, 1.0 + W + Sa, 2.0 * W - 2.0, 1.0 + W - Sa};
}

// Band-pass, second variant.
Biquad bandWide(f64 fc, f64 b) {
  f64 x0 = std::min(2.0 * fc, 0.99);
  f64 xe = std::min(std::pow(2.0, -b / 2.0) * 2.0 * fc, 0.98);
  // The same step as in peakWide: with the centre at 0.5, k4 would be 1, and k4 - 1 is a divisor
  // below.
  if (std::fabs(x0 - 0.5) < 0.01) {
    x0 *= 0.99;
    xe *= 0.99;
  }
  const f64 x02 = sq(x0), xe2 = sq(xe), x04 = sq(x02), xe4 = sq(xe2);
  const f64 M3 = kHalfUp * (x04 + xe4) + kHalfUp * (-2.0 * xe2 * x02);
  const f64 M = -2.0 * xe2 * x02 + kHalfUp * (x04 + xe4);
  const f64 M4 = M + kHalfDown * xe2 * (4.0 * x04 + 0.25);
  const f64 M5 = M + kHalfDown * xe2 * (x04 + 1.0);
  const f64 k4 = M3 / M4;
  const f64 k5 = M3 / M5;
  const f64 T = sq(std::tan(x0 * kHalfPi));
  const f64 S = std::sqrt(-1.0 / (k5 - 1.0));
  const f64 U = 2.0 * T * (k5 - 1.0);
  const f64 X = k4 * sq(T) * (k5 - 1.0);
  const f64 Y = (k4 - k5 - X) + (k4 - 1.0) * U * S + U;
  const f64 Z = (k4 - k5 - X + U * k4) / ((k5 - 1.0) * (k4 - 1.0));
  const f64 sk5 = std::sqrt(k5);
  const f64 root = std::sqrt(Y / ((k5 - 1.0) * (k4 - 1.0)));
  return {std::sqrt(Z) + sk5 * S, -2.0 * sk5 * S, sk5 * S - std::sqrt(Z),
          T + S + root,           2.0 * (T - S),  T + S - root};
}

// Band-pass with the bandwidth as a frequency difference.
Biquad bandDiff(f64 fc, f64 b) {
  const f64 f0c = std::min(fc, 0.5);
  // The upper edge stops at half the sample rate, which narrows d: a centre of 0.4 with b = 1
  // gives 0.5 - 0.283 = 0.217 instead of 0.283.
  const f64 hi = std::min(std::pow(2.0, b / 2.0) * f0c, 0.5);
  const f64 lo = std::pow(2.0, -b / 2.0) * f0c;
  const f64 d = hi - lo;
  const f64 F = k2Pi4 * sq(d) / (kHalfDown * sq(sq(k2Pi * f0c) - kPi2) + k2Pi4 * sq(d));
  const f64 T = sq(std::tan(kPi * f0c));
  const f64 h = kHalfUp;
  const f64 e = std::fabs(h - F);
  const f64 z = std::sqrt(std::fabs(1.0 - F));
  const f64 O = std::sqrt(h / e) * T * z;
  const f64 Pq = std::sqrt(e * h) - h;
  const f64 Y = Pq * 2.0 * T * z + sq(O + 1.0) * sq(std::tan(kPi * d)) * e;
  const f64 Z = (1.0 - z) * 2.0 * T * z;
  const f64 num = std::sqrt((Z * h + Y) * kTwoUp);
  const f64 den = std::sqrt((Y + Z) * kTwoUp);
  const f64 sF = std::sqrt(F);
  return {num + sF, -2.0 * sF, sF - num, T * z + 1.0 + den, 2.0 * T * z - 2.0, T * z + 1.0 - den};
}

} // namespace

CError* CAudioFilterMagnusGen::init() {
  if (CError* error = initType(
          kTypeCount, "@kelstr_CAudioFilterMagnusGen_init_InvalidType Invalid filter type '%1' specified.",
          type_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CAudioFilterMagnusGen::addToChain(CAudioFilterGenResultList* list,
                                       const CAudioFilterGenSettings* settings, CTALVOContext* context,
                                       f64 sampleRate) {
  f64 f = 0.0;
  f64 g = 0.0;
  f64 b = 0.0;
  if (!findSectionSettings(settings, sampleRate, f, g, b))
    return;
  const f64 fc = f / sampleRate;
  // The peaking formulas divide by terms that vanish at unity gain, so gains within 0.001 of 1
  // become 0.999, about -0.009 dB. Types 3 to 5 do not use G.
  const f64 G = std::fabs(g - 1.0) < 0.001 ? 0.999 : g;
  Biquad q{};
  switch (type_) {
  case 1:
    q = peakWide(G, fc, b);
    break;
  case 2:
    q = peakDiff(G, fc, b);
    break;
  case 3:
    q = bandEdge(fc, b);
    // Scaling the numerator alone scales the whole response. Types 4 and 5 leave the gain unused,
    // though findSectionSettings still requires it.
    q.b0 *= g;
    q.b1 *= g;
    q.b2 *= g;
    break;
  case 4:
    q = bandWide(fc, b);
    break;
  case 5:
    q = bandDiff(fc, b);
    break;
  // init admits 0 to 5, so this branch is type 0.
  default:
    q = peakEdge(G, fc, b);
    break;
  }
  appendBiquadResult(list, getBiquadKernelSet(context, 0), q.b0, q.b1, q.b2, q.a0, q.a1, q.a2);
}

} // namespace kel
