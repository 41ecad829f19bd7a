#include "Audio/Processes/CCatmullRomResampler.h"

#include "Core/CMemPool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kel {

namespace {

// The row t = 1 of every weight form: an evaluation lands on the segment's end point.
constexpr f64 kEndPointRow[4] = {0.0, 0.0, 1.0, 0.0};

// nearest(v) as a sample position, clamped to -1 ... width. Every position
// left of 0 and every one at or right of width behaves alike in the joining
// rules (nothing is written there, and lines are cut at 0 and width), so the
// clamp changes no output; it keeps the conversion defined for huge, infinite
// and NaN values (NaN lands on -1).
i32 positionOf(f64 scaledX, i32 width) noexcept {
  const f64 r = std::round(scaledX);
  if (!(r >= 0.0))
    return -1;
  if (r >= static_cast<f64>(width))
    return width;
  return static_cast<i32>(r);
}

bool isUnwritten(f64 value) noexcept {
  return value > kCatmullRomWrittenLimit;
}

// The join of one evaluated point (x, y) to the previous one (px, py): a
// straight line from the left point's position up to, not including, the
// right point's, into positions not written before.
void joinPoints(f64* out, i32 width, f64 scale, f64 px, f64 py, f64 x, f64 y) noexcept {
  const i32 a = positionOf(px * scale, width);
  const i32 b = positionOf(x * scale, width);
  if (a == b) {
    if (b >= 0 && b < width && isUnwritten(out[b]))
      out[b] = y;
    return;
  }
  const i32 lo = std::min(a, b);
  const i32 hi = std::max(a, b);
  if (lo >= width || hi <= 0)
    return;
  // The line goes through the unrounded positions of both points.
  const bool previousIsLeft = a < b;
  const f64 xL = previousIsLeft ? px * scale : x * scale;
  const f64 yL = previousIsLeft ? py : y;
  const f64 xR = previousIsLeft ? x * scale : px * scale;
  const f64 yR = previousIsLeft ? y : py;
  const i32 end = std::min(hi, width);
  for (i32 p = std::max(lo, 0); p < end; ++p) {
    if (isUnwritten(out[p]))
      out[p] = yL + (static_cast<f64>(p) - xL) * (yR - yL) / (xR - xL);
  }
}

// Box averages of `step` samples in place, out[0 ... m]. Each output index is
// below every position it reads, except out[0] when m = 0: then only the
// right-edge average is made, from the samples as they were.
void averageInPlace(f64* out, i32 width, i32 step, i32 m) noexcept {
  const i32 h = (step + 1) / 2;
  const f64 padding = static_cast<f64>(step - h);
  const f64 divisor = static_cast<f64>(step);

  // The right edge, padded with copies of the last sample. With fewer than h
  // samples (width < h, so m = 0) the window would start left of the first
  // sample; positions there read as the first sample, as the left edge pads.
  auto rightEdge = [&]() noexcept {
    f64 sum = padding * out[width - 1];
    for (i32 i = 1; i <= std::max(h, 1); ++i)
      sum += out[std::max(width - i, 0)];
    return sum / divisor;
  };

  if (m == 0) {
    out[0] = rightEdge();
    return;
  }
  f64 first = padding * out[0];
  for (i32 i = 0; i < h; ++i)
    first += out[i];
  out[0] = first / divisor;

  const f64 inverse = 1.0 / divisor;
  for (i32 k = 1; k < m; ++k) {
    const i32 begin = h + (k - 1) * step;
    f64 sum = 0.0;
    for (i32 i = begin; i < begin + step; ++i)
      sum += out[i];
    out[k] = sum * inverse;
  }
  out[m] = rightEdge();
}

} // namespace

i32 catmullRomOutputCount(i32 width, i32 step) noexcept {
  if (width < 1)
    return 0;
  return (width - 1) / std::max(step, 1) + 1;
}

void catmullRomWeights(f64* weights, CCatmullRomShape shape, i32 resolution) noexcept {
  for (i32 k = 1; k <= resolution; ++k) {
    const f64 t = static_cast<f64>(k) / static_cast<f64>(resolution);
    f64* row = weights + static_cast<std::size_t>(k - 1) * 4;
    if (shape == CCatmullRomShape::kLinear) {
      row[0] = 0.0;
      row[1] = 1.0 - t;
      row[2] = t;
      row[3] = 0.0;
      continue;
    }
    const f64 t2 = t * t;
    const f64 t3 = t2 * t;
    row[0] = -0.5 * t3 + t2 - 0.5 * t;
    row[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    row[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    row[3] = 0.5 * t3 - 0.5 * t2;
  }
}

void catmullRomResample(f64* out, const f64* xs, const f64* ys, const CCatmullRomParams& params,
                        i32 count) noexcept {
  const i32 width = params.width;
  if (width < 1)
    return;
  const i32 step = std::max(params.step, 1);
  const i32 m = (width - 1) / step;

  if (count <= 1) {
    const f64 value = count == 1 ? ys[0] : 0.0;
    std::fill(out, out + m + 1, value);
    return;
  }

  std::fill(out, out + width, kCatmullRomUnwritten);
  const bool hasTable = params.weights != nullptr && params.resolution >= 1;
  const i32 resolution = hasTable ? params.resolution : 1;
  const f64 scale = static_cast<f64>(width - 1);
  const f64 lengthFactor = params.density * static_cast<f64>(width);
  f64 px = xs[0];
  f64 py = ys[0];

  for (i32 i = 0; i + 1 < count; ++i) {
    const i32 i0 = std::max(i - 1, 0);
    const i32 i3 = std::min(i + 2, count - 1);
    const f64 dx = xs[i + 1] - xs[i];
    const f64 dy = ys[i + 1] - ys[i];
    // Kept as a double: a huge or NaN length must not reach an integer conversion.
    const f64 steps = std::round(lengthFactor * std::sqrt(dx * dx + dy * dy));
    const i32 evaluations = !(steps >= 2.0)                        ? 1
                            : steps < static_cast<f64>(resolution) ? static_cast<i32>(steps)
                                                                   : resolution;
    for (i32 j = 1; j <= evaluations; ++j) {
      // Row index j * resolution / evaluations: one evaluation lands on row
      // `resolution`, and `resolution` evaluations on rows 1 ... resolution.
      const f64 index = static_cast<f64>(j) * static_cast<f64>(resolution) / static_cast<f64>(evaluations);
      const i32 k = std::clamp(static_cast<i32>(std::round(index)), 1, resolution);
      const f64* w = hasTable ? params.weights + static_cast<std::size_t>(k - 1) * 4 : kEndPointRow;
      const f64 x = w[0] * xs[i0] + w[1] * xs[i] + w[2] * xs[i + 1] + w[3] * xs[i3];
      const f64 y = w[0] * ys[i0] + w[1] * ys[i] + w[2] * ys[i + 1] + w[3] * ys[i3];
      joinPoints(out, width, scale, px, py, x, y);
      px = x;
      py = y;
    }
  }

  const i32 last = positionOf(scale * xs[count - 1], width);
  if (last >= 0 && last < width && isUnwritten(out[last]))
    out[last] = ys[count - 1];
  for (i32 p = 0; p < width; ++p) {
    if (isUnwritten(out[p]))
      out[p] = params.fill;
  }

  if (step >= 2)
    averageInPlace(out, width, step, m);
}

//==== CCatmullRomResampler

CCatmullRomResampler::~CCatmullRomResampler() {
  freeWeights();
}

void CCatmullRomResampler::freeWeights() noexcept {
  if (weights_ != nullptr)
    memPoolFree(weights_);
  weights_ = nullptr;
}

void CCatmullRomResampler::init(i32 resolution, CCatmullRomShape shape, f64 density) {
  resolution_ = resolution;
  density_ = density;
  freeWeights();
  if (resolution < 1)
    return;
  weights_ = static_cast<f64*>(memPoolAlloc(static_cast<std::size_t>(resolution) * 4 * sizeof(f64)));
  catmullRomWeights(weights_, shape, resolution);
}

void CCatmullRomResampler::resample(const f64* xs, const f64* ys, i32 count, f64* out, i32 width, i32 step,
                                    f64 fill) const noexcept {
  CCatmullRomParams params;
  params.weights = weights_;
  params.resolution = resolution_;
  params.density = density_;
  params.width = width;
  params.step = step;
  params.fill = fill;
  catmullRomResample(out, xs, ys, params, count);
}

} // namespace kel
