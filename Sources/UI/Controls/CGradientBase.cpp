/*
 * Shades the pixels already in the target bitmap row by row. draw turns each row into a position t
 * down the view's area, then either overwrites the row with colourAt or scales its colour bytes by
 * factorAt. Both blend three stops that meet at t = 0.5.
 */
#include "UI/Controls/CGradientBase.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

void readColour(const CObject& object, const char* name, u8 out[3]) {
  const i32 packed = object.getAttrInt(name);
  out[0] = static_cast<u8>(packed >> 16);
  out[1] = static_cast<u8>(packed >> 8);
  out[2] = static_cast<u8>(packed);
}

// The largest factor worth keeping: any byte above 0 saturates long before.
constexpr f64 kMaxFactor = 256.0 * 65536.0;

} // namespace

CGradientBase::~CGradientBase() = default;

CError* CGradientBase::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  readColour(*this, "color-top", top_);
  readColour(*this, "color-center", centre_);
  readColour(*this, "color-bottom", bottom_);
  isRgbMode_ = getAttrBool("is-rgb-mode");
  multTop_ = getAttrDouble("mult-top");
  multCentre_ = getAttrDouble("mult-center");
  multBottom_ = getAttrDouble("mult-bottom");
  return nullptr;
}

// Opacity pulls the multiplier towards 1: a multiplier of 0.5 gives 32768 at opacity 1, but 49152
// (0.75) at opacity 0.5.
i32 CGradientBase::factorAt(f64 t, f64 opacity) const noexcept {
  const f64 u = 2.0 * t;
  const f64 m = t < 0.5 ? multTop_ + u * (multCentre_ - multTop_) : multCentre_ * (2.0 - u) + multBottom_ * (u - 1.0);
  const f64 f = (m - 1.0) * (opacity * 65536.0) + 65536.0;
  // Written as a negated test so that NaN also yields 0 and never reaches the cast.
  if (!(f > 0.0))
    return 0;
  return static_cast<i32>(std::min(f, kMaxFactor));
}

u32 CGradientBase::colourAt(f64 t) const noexcept {
  const f64 u = 2.0 * t;
  u32 pixel = 0xFF000000u;
  for (i32 c = 0; c < 3; ++c) {
    // At t = 0.75, u is 1.5, so centre and bottom weigh 0.5 each.
    const f64 v = t < 0.5 ? top_[c] * (1.0 - u) + centre_[c] * u : centre_[c] * (2.0 - u) + bottom_[c] * (u - 1.0);
    const i32 byte = std::clamp(static_cast<i32>(v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)), 0, 255);
    pixel |= static_cast<u32>(byte) << (8 * c);
  }
  return pixel;
}

void CGradientBase::draw(CWindowRendererThread& job) {
  const f64 opacity = getEffectiveDrawOpacity();
  // True only for an opacity of exactly zero.
  if (std::abs(opacity) <= std::abs(opacity) * 2.2204461e-16)
    return;
  const CPixelRect clip = job.clip;
  const f64* area = getLastArea();
  if (isEmptyPixelRect(clip) || !(area[3] > 0.0))
    return;
  // Bitmap rows become view positions: with origin and area top both 100 and height 200, row 50
  // gives t = 0.25.
  const f64 base = static_cast<f64>(job.originY) - area[1];
  const f64 inverse = 1.0 / area[3];
  CLinearBitmap& target = *job.target;
  for (i32 r = clip.y; r < clip.y + clip.height; ++r) {
    const f64 t = (r + base) * inverse;
    u32* row = target.row(r) + clip.x;
    if (isRgbMode_) {
      std::fill(row, row + clip.width, colourAt(t));
      continue;
    }
    // The product needs 64 bits, as 255 times the largest factor exceeds 32-bit signed range. The
    // fourth byte of each pixel is left alone.
    const i64 f = factorAt(t, opacity);
    u8* bytes = reinterpret_cast<u8*>(row);
    for (i32 i = 0; i < clip.width * 4; i += 4)
      for (i32 c = 0; c < 3; ++c)
        bytes[i + c] = static_cast<u8>(std::min<i64>(255, (bytes[i + c] * f) >> 16));
  }
}

} // namespace kel
