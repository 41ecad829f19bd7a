/*
 * Fills, copies, converts and stores a table of 256 shades. The fill setters raise the change
 * count and call ensureTable before they write, so the pool block exists by then. setRGB scales
 * the components directly, while setRGBContrast takes the tone through rgbToLab, scales its
 * lightness for each shade and brings the result back through labToRgb. read and write move the
 * same shades as three separate colour planes and leave the change count as it was.
 */
#include "Other/Graphics/CColor.h"

#include "Core/CMemPool.h"
#include "Core/NumberText.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

namespace kel {

namespace {

constexpr u32 kTableBytes = sizeof(CColorShade) * CColor::kShadeCount;

// D65 white point on the 0..100 scale of the conversions.
constexpr f64 kWhiteX = 95.047;
constexpr f64 kWhiteY = 100.0;
constexpr f64 kWhiteZ = 108.883;

// A component as the byte the tables hold: rounded half away from zero, low 8 bits.
u8 componentByte(f64 value) noexcept {
  // The mask wraps rather than saturates: 260 becomes 4. Callers whose values can leave 0..255
  // must clamp first, as setRGBContrast does.
  return static_cast<u8>(static_cast<i64>(roundAwayFromZero(value)) & 0xFF);
}

f64 linearise(f64 c) noexcept {
  const f64 v = c / 255.0;
  // The sRGB decoding curve. Negative components take the linear branch, so pow gets no negative
  // base.
  return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

f64 labForward(f64 t) noexcept {
  return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}

f64 labInverse(f64 f) noexcept {
  // The threshold is tested on the cube, the same quantity labForward compares, so both switch
  // branches at about the same point.
  const f64 cube = f * f * f;
  return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.787;
}

f64 compand(f64 v) noexcept {
  // Colours outside sRGB arrive here negative; the linear branch keeps them negative instead of
  // letting pow return NaN.
  return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
}

// 0..255 to 0..1 and back, where anything not >= 0 (NaN included) becomes 0.
f64 clampedComponent(f64 value) noexcept {
  const f64 unit = value / 255.0;
  const f64 clamped = unit >= 0.0 ? std::min(unit, 1.0) : 0.0;
  return clamped * 255.0;
}

} // namespace

CColor::~CColor() {
  if (shades_ != nullptr)
    memPoolFree(shades_);
}

CColor::CColor(const CColor& other) : opacity_(other.opacity_), changeCount_(other.changeCount_) {
  if (other.shades_ != nullptr) {
    ensureTable();
    std::memcpy(shades_, other.shades_, kTableBytes);
  }
}

// The source is left with a null table, so its destructor does not free the block that moved here.
CColor::CColor(CColor&& other) noexcept
    : opacity_(other.opacity_), shades_(std::exchange(other.shades_, nullptr)), changeCount_(other.changeCount_) {}

CColor& CColor::operator=(const CColor& other) {
  // Without this test, self-assignment would hand memcpy the same block as source and destination,
  // which it does not allow.
  if (this == &other)
    return *this;
  opacity_ = other.opacity_;
  changeCount_ = other.changeCount_;
  if (other.shades_ != nullptr) {
    ensureTable();
    std::memcpy(shades_, other.shades_, kTableBytes);
  }
  return *this;
}

CColor& CColor::operator=(CColor&& other) noexcept {
  // On self-assignment the block would be freed and then taken back as a dangling pointer.
  if (this != &other) {
    if (shades_ != nullptr)
      memPoolFree(shades_);
    opacity_ = other.opacity_;
    shades_ = std::exchange(other.shades_, nullptr);
    changeCount_ = other.changeCount_;
  }
  return *this;
}

void CColor::ensureTable() {
  // An existing block is kept, so a pointer from shades() stays valid across refills and shows the
  // new contents.
  if (shades_ == nullptr)
    shades_ = static_cast<CColorShade*>(memPoolAlloc(kTableBytes));
}

//==== filling

void CColor::setFlat(u8 r, u8 g, u8 b) {
  ++changeCount_;
  ensureTable();
  for (i32 i = 0; i < kShadeCount; ++i)
    shades_[i] = CColorShade{r, g, b, 255};
}

void CColor::setShades(const CColorShade table[kShadeCount]) {
  ++changeCount_;
  ensureTable();
  std::memcpy(shades_, table, kTableBytes);
}

void CColor::setRGB(i32 r, i32 g, i32 b) {
  ++changeCount_;
  ensureTable();
  opacity_ = 1.0;
  const f64 step = 1.0 / 255.0;
  for (i32 i = 0; i < kShadeCount; ++i) {
    // Shade 128 of a component 200 is 128 / 255 * 200 = 100.39, stored as 100.
    const f64 f = i * step;
    shades_[i] = CColorShade{componentByte(f * r), componentByte(f * g), componentByte(f * b), 255};
  }
}

void CColor::setRGBContrast(i32 r, i32 g, i32 b, f64 contrast, f64 opacity, f64 brightness) {
  ++changeCount_;
  ensureTable();
  opacity_ = opacity;
  // Contrast 0.5 gives exponent 1, an even ramp; 0 gives 4, which darkens the middle shades; 1
  // gives 0, so every shade has the full lightness.
  const f64 exponent = (2.0 - 2.0 * contrast) * (2.0 - 2.0 * contrast);
  const f64 rgb[3] = {static_cast<f64>(r), static_cast<f64>(g), static_cast<f64>(b)};
  f64 lab[3];
  rgbToLab(rgb, lab);
  // Brightness is added before the scaling, so it fades along the ramp too: L* 50 plus 10 gives 60
  // at shade 255 and, at neutral contrast, about 30.1 at shade 128.
  const f64 lightness = lab[0] + brightness;
  const f64 step = 1.0 / 255.0;
  for (i32 i = 0; i < kShadeCount; ++i) {
    // Shades 0 to 8 share one lightness, so the dark end does not run into black.
    const f64 k = std::pow(std::max(i, 8) * step, exponent);
    const f64 shadeLab[3] = {lightness * k, lab[1], lab[2]};
    f64 out[3];
    labToRgb(shadeLab, out);
    shades_[i] = CColorShade{componentByte(clampedComponent(out[0])), componentByte(clampedComponent(out[1])),
                             componentByte(clampedComponent(out[2])), 255};
  }
}

//==== colour spaces

void CColor::rgbToLab(const f64 rgb[3], f64 lab[3]) noexcept {
  const f64 r = linearise(rgb[0]);
  const f64 g = linearise(rgb[1]);
  const f64 b = linearise(rgb[2]);
  // Each row sums to about the white point's coordinate (41.24 + 35.76 + 18.05 = 95.05), so greys
  // give nearly equal ratios below and a* and b* close to 0.
  const f64 x = 41.24 * r + 35.76 * g + 18.05 * b;
  const f64 y = 21.26 * r + 71.52 * g + 7.22 * b;
  const f64 z = 1.93 * r + 11.92 * g + 95.05 * b;
  const f64 fx = labForward(x / kWhiteX);
  const f64 fy = labForward(y / kWhiteY);
  const f64 fz = labForward(z / kWhiteZ);
  // White has fy = 1 and so L* 100; black has fy = 16 / 116 and so L* 0.
  lab[0] = 116.0 * fy - 16.0;
  lab[1] = 500.0 * (fx - fy);
  lab[2] = 200.0 * (fy - fz);
}

void CColor::labToRgb(const f64 lab[3], f64 rgb[3]) noexcept {
  // Undoes rgbToLab from the bottom up: fy comes from L* alone, and the other two are offsets from
  // it.
  const f64 fy = (lab[0] + 16.0) / 116.0;
  const f64 fx = fy + lab[1] / 500.0;
  const f64 fz = fy - lab[2] / 200.0;
  // The matrix below expects white at Y = 1, not 100, hence the division.
  const f64 x = kWhiteX / 100.0 * labInverse(fx);
  const f64 y = labInverse(fy);
  const f64 z = kWhiteZ / 100.0 * labInverse(fz);
  const f64 r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const f64 g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const f64 b = 0.0557 * x - 0.2040 * y + 1.0570 * z;
  rgb[0] = compand(r) * 255.0;
  rgb[1] = compand(g) * 255.0;
  rgb[2] = compand(b) * 255.0;
}

void CColor::hueToRGB(f64 rgb[3], f64 hue) noexcept {
  const f64 h = std::clamp(hue, 0.0, 1.0) * 6.0;
  const f64 whole = std::floor(h);
  const i32 sector = static_cast<i32>(whole) % 6; // hue 1.0 falls into sector 0
  // Position within the sector: hue 0.25 gives h = 1.5, sector 1 and f = 0.5, so the result is
  // (0.5, 1, 0).
  const f64 f = h - whole;
  const f64 q = 1.0 - f;
  switch (sector) {
  case 0: rgb[0] = 1.0, rgb[1] = f, rgb[2] = 0.0; break;
  case 1: rgb[0] = q, rgb[1] = 1.0, rgb[2] = 0.0; break;
  case 2: rgb[0] = 0.0, rgb[1] = 1.0, rgb[2] = f; break;
  case 3: rgb[0] = 0.0, rgb[1] = q, rgb[2] = 1.0; break;
  case 4: rgb[0] = f, rgb[1] = 0.0, rgb[2] = 1.0; break;
  default: rgb[0] = 1.0, rgb[1] = 0.0, rgb[2] = q; break;
  }
}

//==== stored form

CError* CColor::read(CInputStream& in) {
  f64 opacity = 0.0;
  KEL_TRY(in.readLE(opacity));
  opacity_ = opacity;
  // The planes are read whole into a local buffer, so a short stream cannot leave a half-replaced
  // table.
  u8 planes[3 * kShadeCount];
  KEL_TRY(in.read(planes, sizeof planes));
  ensureTable();
  for (i32 i = 0; i < kShadeCount; ++i)
    shades_[i] = CColorShade{planes[i], planes[kShadeCount + i], planes[2 * kShadeCount + i], 255};
  return nullptr;
}

CError* CColor::write(COutputStream& out) const {
  assert(shades_ != nullptr && "a colour is filled before it is written");
  // Where assert is compiled out, an unfilled colour is written as zero planes, which keeps the
  // record at its full length.
  u8 planes[3 * kShadeCount] = {};
  if (shades_ != nullptr) {
    for (i32 i = 0; i < kShadeCount; ++i) {
      planes[i] = shades_[i].red;
      planes[kShadeCount + i] = shades_[i].green;
      planes[2 * kShadeCount + i] = shades_[i].blue;
    }
  }
  KEL_TRY(out.writeLE(opacity_));
  KEL_TRY(out.write(planes, sizeof planes));
  return nullptr;
}

} // namespace kel
