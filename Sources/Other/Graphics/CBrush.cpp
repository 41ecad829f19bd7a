#include "Other/Graphics/CBrush.h"

#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/NumberText.h"
#include "Other/Graphics/StoredBlock.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kel {

namespace {

// Coverage is sampled along 40 horizontal lines per pixel row; 40 lines of
// full overlap give 40 x 6.375 = 255.
constexpr f64 kFirstLine = 0.0125;
constexpr f64 kLineStep = 0.025;
constexpr f64 kByteScale = 6.375;

// One row of coverage bytes of the disc of radius r centred at (cx, cy), for
// the pixel row whose top is y; accumulators holds count doubles.
void discRow(u8* out, f64* accumulators, i32 count, i32 y, f64 cx, f64 cy, f64 r) noexcept {
  std::fill(accumulators, accumulators + count, 0.0);
  const f64 rr = r * r;
  for (f64 t = kFirstLine; t < 1.0; t += kLineStep) {
    const f64 dy = y + t - cy;
    if (dy * dy >= rr)
      continue;
    const f64 h = std::sqrt(rr - dy * dy);
    const f64 left = cx - h;
    const f64 right = cx + h;
    for (i32 x = 0; x < count; ++x) {
      const f64 overlap = std::min<f64>(x + 1, right) - std::max<f64>(x, left);
      if (overlap > 0.0)
        accumulators[x] += overlap;
    }
  }
  for (i32 x = 0; x < count; ++x)
    out[x] = static_cast<u8>(static_cast<i64>(roundAwayFromZero(accumulators[x] * kByteScale)) & 0xFF);
}

// The process-wide cache of shared brushes; brushes are never removed.
struct CBrushCache {
  std::recursive_mutex mutex;
  CTreeMap<f64, CBrush> brushes;
};

CBrushCache& brushCache() {
  static CBrushCache cache;
  return cache;
}

} // namespace

void CBrush::create(i32 subPositionExponent, f64 diameter) {
  subPositionExponent = std::clamp(subPositionExponent, 0, kMaxSubPositionExponent);
  dropCoverage();
  diameter_ = diameter;
  subPositionExponent_ = subPositionExponent;
  const f64 d = diameter >= 0.0 ? diameter : 0.0;
  const f64 c = std::ceil(1.0 + d);
  // The disc is limited to diameter 15 and the mask to 16 x 16 pixels.
  width_ = static_cast<i32>(std::min<f64>(c, kMaxWidth));
  const f64 r = c <= kMaxWidth ? d / 2.0 : 7.5;
  const i32 s = 1 << subPositionExponent;
  const i32 w = width_;
  const i32 stride = s * w;
  coverage_.allocate(static_cast<u32>(stride * stride));
  f64 accumulators[kMaxWidth];
  for (i32 sy = 0; sy < s; ++sy)
    for (i32 sx = 0; sx < s; ++sx) {
      const f64 cx = r + static_cast<f64>(sx) / s;
      const f64 cy = r + static_cast<f64>(sy) / s;
      for (i32 y = 0; y < w; ++y)
        discRow(coverage_.data() + (sy * w + y) * stride + sx * w, accumulators, w, y, cx, cy, r);
    }
  centreOffset_ = r - 0.5;
}

CBrush* CBrush::getShared(f64 diameter) {
  if (std::isnan(diameter)) // NaN would compare equal to every key
    diameter = 0.0;
  CBrushCache& cache = brushCache();
  const std::lock_guard<std::recursive_mutex> guard(cache.mutex);
  bool inserted = false;
  CTreeMap<f64, CBrush>::Node* node = cache.brushes.findOrInsert(diameter, &inserted);
  if (inserted)
    node->value.create(kSharedSubPositionExponent, diameter);
  return &node->value;
}

void CBrush::renderDisc(i32 size, u8* destination, i32 stride, f64 diameter, f64 cx, f64 cy) {
  if (size <= 0 || destination == nullptr)
    return;
  f64* accumulators = static_cast<f64*>(memPoolAlloc(sizeof(f64) * static_cast<std::size_t>(size)));
  const f64 r = diameter / 2.0;
  for (i32 y = 0; y < size; ++y)
    discRow(destination + static_cast<std::ptrdiff_t>(y) * stride, accumulators, size, y, cx, cy, r);
  memPoolFree(accumulators);
}

void CBrush::dropCoverage() noexcept {
  borrowedCoverage_ = nullptr;
  borrowedBytes_ = 0;
  coverage_.clear();
}

CError* CBrush::read(CInputStream& in) {
  KEL_TRY(in.readLE(centreOffset_));
  KEL_TRY(in.readLE(diameter_));
  KEL_TRY(in.readLE(width_));
  KEL_TRY(in.readLE(subPositionExponent_));
  dropCoverage();
  // The masks are drawn straight from the record, so they must be exactly
  // the grid the fields describe.
  if (width_ < 1 || width_ > kMaxWidth || subPositionExponent_ < 0 ||
      subPositionExponent_ > kMaxSubPositionExponent || !std::isfinite(centreOffset_) || !(diameter_ >= 0.0) ||
      !std::isfinite(diameter_))
    return KEL_ERROR("@kelstr_CBrush_read_BadFields Invalid brush (width %1, sub-position exponent %2).",
                     CString::fromInt64(width_), CString::fromInt64(subPositionExponent_));
  const u32 side = static_cast<u32>(width_) << subPositionExponent_;
  const u32 expected = side * side;
  // From memory the brush borrows its masks from the stream's storage.
  KEL_TRY(readStoredBlock(in, expected, coverage_, borrowedCoverage_, borrowedBytes_));
  if (coverageBytes() != expected) {
    const u32 size = coverageBytes();
    dropCoverage();
    return KEL_ERROR("@kelstr_CBrush_read_BadSize Invalid brush masks (%1 bytes, %2 expected).",
                     CString::fromInt64(size), CString::fromInt64(expected));
  }
  return nullptr;
}

CError* CBrush::write(COutputStream& out) const {
  KEL_TRY(out.writeLE(centreOffset_));
  KEL_TRY(out.writeLE(diameter_));
  KEL_TRY(out.writeLE(width_));
  KEL_TRY(out.writeLE(subPositionExponent_));
  // Borrowed masks are the ones the brush draws with; the own buffer is empty then.
  KEL_TRY(writeStoredBlock(out, coverage(), coverageBytes()));
  return nullptr;
}

} // namespace kel
