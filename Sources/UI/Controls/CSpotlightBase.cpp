/*
 * Blends a soft round spot of one colour over the pixels already in the target. An area update
 * only raises a flag; the next prepareDraw re-reads the geometry, rebuilds the falloff table if
 * the strength moved, and refills one kept weight per view pixel if either changed. draw then
 * blends with those weights and works them out per pixel for rows they don't cover. So prepareDraw
 * has to run before draw, which changes none of the members.
 */
#include "UI/Controls/CSpotlightBase.h"

#include "UI/Drawing/PixelRowKernels.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Views/ViewColorTablePalette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kel {

namespace {

// The number at the start of text; 0 when there is none.
f64 leadingNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const f64 v = std::strtod(begin, &end);
  return end == begin || !std::isfinite(v) ? 0.0 : v;
}

} // namespace

CSpotlightBase::~CSpotlightBase() = default;

CError* CSpotlightBase::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  centreX_ = 0.5;
  centreY_ = 0.5;
  isGeometryChanged_ = true;
  radius_ = 0.0;
  lastStrength_ = -1.0;
  brightness_ = getAttrDouble("brightness");
  if (CDynamicPalette* palette = paletteOf(getColorTable()))
    colour_ = palette->findColor(getAttrString("color"), 0.0);
  useWindowSize_ = getAttrBool("use-window-size-center");
  return nullptr;
}

CError* CSpotlightBase::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  isGeometryChanged_ = true;
  return nullptr;
}

f64 CSpotlightBase::lengthValue(const char* name, f64 reference) {
  const std::string text = getAttrString(name).trim().toStdString();
  if (!text.empty() && text.back() == '%')
    return leadingNumber(text.substr(0, text.size() - 1)) / 100.0 * reference;
  return leadingNumber(text) * getUIScale();
}

void CSpotlightBase::updateGeometry() {
  isGeometryChanged_ = false;
  isWeightsDirty_ = true;
  const f64* area = getLastArea();
  f64 width = area[2];
  f64 height = area[3];
  if (useWindowSize_ && getRootView() != nullptr) {
    width = getRootView()->getLastArea()[2];
    height = getRootView()->getLastArea()[3];
  }
  // The centre is kept relative to the view's corner. Offsets in percent refer to the view's own
  // position, so "-100%" cancels it: with a window 1000 wide and the view at 300, "50%" gives 500
  // - 300 = 200, which is the middle of the window.
  centreX_ = lengthValue("center-x", width) + lengthValue("offset-x", area[0]);
  centreY_ = lengthValue("center-y", height) + lengthValue("offset-y", area[1]);
  radius_ = lengthValue("radius", std::max(area[2], area[3]));
}

bool CSpotlightBase::prepareDraw() {
  if (isGeometryChanged_)
    updateGeometry();
  const f64 strength = (colour_ != nullptr ? colour_->opacity() : 1.0) * 32768.0 * brightness_;
  // The test is <= rather than <, so that two strengths of 0 count as equal and the table isn't
  // rebuilt on each call. The weights are still checked, as the geometry may have changed alone.
  if (std::abs(strength - lastStrength_) <= (std::abs(strength) + std::abs(lastStrength_)) * kEpsilon) {
    updateWeights();
    return true;
  }
  lastStrength_ = strength;
  isWeightsDirty_ = true;
  ++tableBuilds_;
  // A fraction of polynomials stands in for e^-x at x = 0.07 i: entry 0 is the strength itself,
  // and at x = 1 the fraction is about 0.368. The last entry is the same fraction at x = 7, worked
  // out beforehand.
  for (i32 i = 0; i < kTableSize - 1; ++i) {
    const f64 x = 0.07 * i;
    falloff_[i] = (11.768513091756 - x) * strength /
                  (0.7445819484211781 * i + 11.768513091756 + (x * x + 5.82967906616499) * x * x);
  }
  falloff_[kTableSize - 1] = strength * 0.0017196962734455372;
  updateWeights();
  return true;
}

i32 CSpotlightBase::weightOfPixel(f64 x, f64 y, f64 k) const noexcept {
  const f64* area = getLastArea();
  const f64 dx = x - (area[0] + centreX_);
  const f64 dy = y - (area[1] + centreY_);
  return weightAt((dx * dx + dy * dy) * k);
}

void CSpotlightBase::updateWeights() {
  const f64* area = getLastArea();
  // floor and ceil take in partly covered pixels: left 10.4 and width 20 give pixels 10 to 30, a
  // width of 21. The clamp keeps the casts to i32 in range.
  const f64 left = std::floor(std::clamp(area[0], -1e6, 1e6));
  const f64 top = std::floor(std::clamp(area[1], -1e6, 1e6));
  const CPixelRect pixels{static_cast<i32>(left), static_cast<i32>(top),
                          static_cast<i32>(std::ceil(std::clamp(area[0] + area[2], -1e6, 1e6)) - left),
                          static_cast<i32>(std::ceil(std::clamp(area[1] + area[3], -1e6, 1e6)) - top)};
  if (!isWeightsDirty_ && pixels.x == weightsArea_.x && pixels.y == weightsArea_.y &&
      pixels.width == weightsArea_.width && pixels.height == weightsArea_.height)
    return;
  isWeightsDirty_ = false;
  weightsArea_ = {};
  weights_.clear();
  if (isEmptyPixelRect(pixels) || !(radius_ > 0.0) || !std::isfinite(radius_))
    return;
  // 14.2857 is 1 / 0.07, the inverse of the table's step, so squared distance times k is a table
  // position: at one radius 2.25 / 0.07, about 32.1. draw must use the same k, or kept and
  // computed weights would differ.
  const f64 scaled = 1.5 / radius_;
  const f64 k = scaled * scaled * 14.285714285714285;
  weights_.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height));
  u16* out = weights_.data();
  for (i32 r = 0; r < pixels.height; ++r)
    for (i32 c = 0; c < pixels.width; ++c)
      *out++ = static_cast<u16>(weightOfPixel(pixels.x + c, pixels.y + r, k));
  weightsArea_ = pixels;
}

i32 CSpotlightBase::weightAt(f64 q) const noexcept {
  f64 w = falloff_[kTableSize - 1];
  if (q < kTableSize - 1) {
    // Linear between two entries: q = 32.25 takes three quarters of entry 32 and one quarter of
    // entry 33. i + 1 stays within the table because q is below 100.
    const i32 i = static_cast<i32>(q);
    w = falloff_[i] + (falloff_[i + 1] - falloff_[i]) * (q - i);
  }
  // Past full strength the blend would overshoot the spot colour and wrap.
  return static_cast<i32>(std::clamp(w, 0.0, 32768.0));
}

void CSpotlightBase::draw(CWindowRendererThread& job) {
  u8 spot[3] = {255, 255, 255};
  if (colour_ != nullptr && colour_->shades() != nullptr) {
    const CColorShade& s = colour_->shade(255);
    spot[0] = s.red;
    spot[1] = s.green;
    spot[2] = s.blue;
  }
  const CPixelRect clip = job.clip;
  if (isEmptyPixelRect(clip) || !(radius_ > 0.0) || !std::isfinite(radius_))
    return;
  const f64 scaled = 1.5 / radius_;
  const f64 k = scaled * scaled * 14.285714285714285;
  const CPixelRect& mapped = weightsArea_;
  CLinearBitmap& target = *job.target;
  for (i32 r = clip.y; r < clip.y + clip.height; ++r) {
    const i32 y = r + job.originY;
    const i32 x0 = clip.x + job.originX;
    // The kept weights where they cover the row, else each pixel's own.
    const bool isMapped = y >= mapped.y && y < mapped.y + mapped.height && x0 >= mapped.x &&
                          x0 + clip.width <= mapped.x + mapped.width;
    const u16* kept = isMapped ? weights_.data() + static_cast<std::size_t>(y - mapped.y) * mapped.width +
                                     (x0 - mapped.x)
                               : nullptr;
    if (kept != nullptr) {
      blendPixelsColourWeighted(target.row(r) + clip.x, packPixel(spot[0], spot[1], spot[2]), kept, clip.width);
      continue;
    }
    u8* bytes = reinterpret_cast<u8*>(target.row(r) + clip.x);
    for (i32 c = 0; c < clip.width; ++c, bytes += 4) {
      const i32 a = weightOfPixel(x0 + c, y, k);
      for (i32 ch = 0; ch < 3; ++ch) {
        const i32 b = bytes[ch];
        // The difference may be negative; the unsigned shift then leaves high bits that the cast
        // to u8 drops. From 200 toward 0 at weight 16384 the low byte comes out as 100.
        const u32 product = static_cast<u32>((spot[ch] - b) * a);
        bytes[ch] = static_cast<u8>(b + static_cast<i32>(product >> 15));
      }
    }
  }
}

} // namespace kel
