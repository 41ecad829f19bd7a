#pragma once
// CCatmullRomResampler: turns a short list of control points (x, y) into a
// curve sampled at `width` evenly spaced positions, for drawing (the
// equaliser surface draws its curve layers with it).
//
// Call sequence: init(resolution, shape, density) once (again to change it),
// then resample(...) as often as wanted. The kernel catmullRomResample does
// the work; the object only owns its weight table.
//
// Ownership: the weight table is a pool block owned by the resampler, freed
// by the next init and by the destructor. Not copyable. Threads: one thread
// at a time; resample allocates nothing and only reads the table.

#include "Core/KelTypes.h"

namespace kel {

// What a resampling reads besides the points. The kernel's steps:
//  1. count 0: out[0 ... m] = 0; count 1: out[0 ... m] = ys[0]; done.
//  2. every position is marked unwritten (kUnwritten; above kWrittenLimit
//     counts as unwritten); position of an x is nearest(x * (width - 1)).
//  3. per segment i -> i + 1 (end points repeated as outer neighbours):
//     s = nearest(density * width * segment length); one evaluation at row
//     `resolution` when s < 2, s evaluations at rows nearest(j * resolution
//     / s) when s < resolution, else one per row; each evaluated point is
//     joined to the previous one by a straight line written into the
//     unwritten positions from the left point's up to, not including, the
//     right point's (a single position when both round alike).
//  4. the last control point's own position, if unwritten, gets its y.
//  5. unwritten positions get `fill`.
//  6. step >= 2: box averages of `step` samples, h = (step + 1) / 2 samples
//     into the first, the edges padded with copies of the edge samples.
// nearest rounds halves away from zero.
struct CCatmullRomParams {
  // `resolution` rows of (w0, w1, w2, w3); row k - 1 holds t = k / resolution.
  // Null (or resolution below 1): every segment is one straight line from
  // its start to its end point, the row t = 1 of every weight form.
  const f64* weights = nullptr;
  i32 resolution = 0;
  f64 density = 0.0; // evaluations per unit of segment length and per sample
  i32 width = 1;     // sample positions; below 1 nothing is written
  i32 step = 1;      // averaging factor; below 1 counts as 1
  f64 fill = 0.0;    // the value of positions no segment reached
};

inline constexpr f64 kCatmullRomUnwritten = 1e30;
inline constexpr f64 kCatmullRomWrittenLimit = 1e29;

// Number of outputs the kernel writes: (width - 1) / step + 1 (0 for width
// below 1, step below 1 counting as 1).
i32 catmullRomOutputCount(i32 width, i32 step) noexcept;

// out[p] = y of the first curve segment through (xs, ys) to reach
// x = p / (width - 1), else fill; then out[k] = mean of `step` such samples.
// out must hold width doubles (all are used as scratch); the result is
// out[0 ... catmullRomOutputCount(width, step) - 1]. xs and ys hold count
// points (a negative count counts as 0). Unaligned pointers are fine; out
// must not overlap xs or ys.
void catmullRomResample(f64* out, const f64* xs, const f64* ys, const CCatmullRomParams& params,
                        i32 count) noexcept;

// The weight form of init.
enum class CCatmullRomShape : u8 {
  kCubic,  // Catmull-Rom basis, tension 0.5
  kLinear, // w1 = 1 - t, w2 = t
};

// Fills `resolution` rows of weights (4 doubles each) for t = k / resolution,
// k = 1 ... resolution:
//   cubic:  w0 = -t^3/2 + t^2 - t/2, w1 = 3t^3/2 - 5t^2/2 + 1,
//           w2 = -3t^3/2 + 2t^2 + t/2, w3 = t^3/2 - t^2/2
//   linear: (0, 1 - t, t, 0)
// The last row is (0, 0, 1, 0) in both forms.
void catmullRomWeights(f64* weights, CCatmullRomShape shape, i32 resolution) noexcept;

class CCatmullRomResampler {
public:
  CCatmullRomResampler() = default;
  ~CCatmullRomResampler();
  CCatmullRomResampler(const CCatmullRomResampler&) = delete;
  CCatmullRomResampler& operator=(const CCatmullRomResampler&) = delete;

  //==== set-up
  // Stores resolution (interpolation steps per segment) and density, frees
  // the earlier table and builds a new one. A resolution below 1 builds no
  // table: segments are then straight lines between the control points.
  void init(i32 resolution, CCatmullRomShape shape, f64 density);

  //==== resampling
  // Writes (width - 1) / step + 1 samples of the curve through the count
  // control points (xs[i], ys[i]) into out[0 ...]; out must hold width
  // doubles. See catmullRomResample for the rules and the ranges.
  void resample(const f64* xs, const f64* ys, i32 count, f64* out, i32 width, i32 step,
                f64 fill) const noexcept;

  //==== state
  i32 getResolution() const noexcept { return resolution_; }
  f64 getDensity() const noexcept { return density_; }
  // resolution rows of 4 weights; null before init or for a resolution below 1.
  const f64* getWeights() const noexcept { return weights_; }

private:
  void freeWeights() noexcept;

  i32 resolution_ = 0;
  f64 density_ = 0.0;
  f64* weights_ = nullptr; // pool block, owned
};

} // namespace kel
