#pragma once
// CBrush: a circular pen of a given diameter, prepared for anti-aliased
// drawing at sub-pixel positions.
//
// Instead of computing the coverage of a disc for every dot of a thick line,
// a brush holds the coverage masks of its disc at each of S x S sub-pixel
// offsets (S = 2^n; 16 for shared brushes). The masks form one 8-bit grid of
// (S w) x (S w) bytes, row stride S w; the mask of offset (sx, sy) occupies
// columns sx w .. sx w + w - 1 and rows sy w .. sy w + w - 1; 255 is full
// coverage.
//
// Stamping: for a dot at (x, y) in device pixels, x' = x - centreOffset and
// y' = y - centreOffset; the mask's top-left pixel goes to (floor(x'),
// floor(y')) and the mask used is the one at (trunc(frac(x') S),
// trunc(frac(y') S)). The disc's centre then falls on the centre of the pixel
// the integer position names, to within 1/S pixel.
//
// Stored form (little-endian, 28 bytes plus the masks):
//   0  f64 centre offset   8  f64 diameter   16 i32 width w
//   20 i32 sub-position exponent n           24 u32 mask bytes   28 the masks
//
// Ownership: a brush owns its masks, or borrows them from a memory stream's
// storage (read), which must outlive it. Shared brushes (getShared) live in a
// process-wide cache until the process ends; callers never free them.
// Threads: getShared may be called from any thread; a brush it returns is
// complete and never changes. Other brushes belong to one thread.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/KelTypes.h"

namespace kel {

class CBrush {
public:
  static constexpr i32 kMaxWidth = 16;
  static constexpr i32 kMaxSubPositionExponent = 8;
  static constexpr i32 kSharedSubPositionExponent = 4;

  CBrush() noexcept = default;

  //==== making
  // Computes the masks for a diameter in device pixels: w = min(ceil(1 + d), 16)
  // and radius d / 2, limited to 7.5 (a 16 x 16 mask). The diameter is kept as
  // given; a negative one (or NaN) draws nothing. n is 0..8 (clamped).
  void create(i32 subPositionExponent, f64 diameter);
  // The brush of exactly that diameter with S = 16, made on first request.
  // NaN counts as 0.
  static CBrush* getShared(f64 diameter);
  // One size x size coverage mask of a disc centred at (cx, cy) into
  // destination (rows stride bytes apart), sampled as create samples; no size
  // limit.
  static void renderDisc(i32 size, u8* destination, i32 stride, f64 diameter, f64 cx, f64 cy);

  //==== reading
  f64 centreOffset() const noexcept { return centreOffset_; }
  f64 diameter() const noexcept { return diameter_; }
  i32 width() const noexcept { return width_; }
  i32 subPositionExponent() const noexcept { return subPositionExponent_; }
  // The masks: borrowed when set, else the own buffer.
  const u8* coverage() const noexcept { return borrowedCoverage_ != nullptr ? borrowedCoverage_ : coverage_.data(); }
  u32 coverageBytes() const noexcept { return borrowedCoverage_ != nullptr ? borrowedBytes_ : coverage_.size(); }
  bool borrowsCoverage() const noexcept { return borrowedCoverage_ != nullptr; }
  const CByteBuffer& ownCoverage() const noexcept { return coverage_; }

  //==== stored form
  // From a memory stream the masks are borrowed, not copied. The fields are
  // checked (w 1..16, n 0..8, exactly (S w)^2 mask bytes, finite offsets); a
  // bad record is an error and leaves a brush without masks.
  [[nodiscard]] CError* read(CInputStream& in);
  // Writes the masks the brush draws with, borrowed or own.
  [[nodiscard]] CError* write(COutputStream& out) const;

private:
  void dropCoverage() noexcept;

  f64 centreOffset_ = 0.0;
  CByteBuffer coverage_;
  const u8* borrowedCoverage_ = nullptr;
  u32 borrowedBytes_ = 0;
  f64 diameter_ = 0.0;
  i32 width_ = 0;
  i32 subPositionExponent_ = 0;
};

} // namespace kel
