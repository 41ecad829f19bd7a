/*
 * Computes the shade ramps of one palette colour from its seven inputs and moves them to and from
 * a binary record. update compares the inputs with the stored ones and rebuilds the ramps only on
 * a difference; read fills the same fields, so an update with equal inputs afterwards keeps the
 * loaded ramps. The colours are held by raw pointer, so each step that replaces them deletes the
 * old ones, and takeFrom empties the source list to keep a single owner.
 */
#include "UI/Palette/CDynamicColorData.h"

#include "Core/NumberText.h"

#include <cmath>

namespace kel {

namespace {

// The tolerance grows with the operands: for values near 0.5 it is about 2.2e-16. Two zeros are
// equal (0 <= 0), while a NaN equals nothing, not even itself, so a NaN input recomputes on each
// update.
bool sameDouble(f64 a, f64 b) noexcept {
  return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 2.2204461e-16;
}

// Channels of a packed tone; -1 (none) reads as white.
void channels(i32 tone, f64 out[3]) noexcept {
  // Red comes from the highest of the three bytes: 0x336699 gives 51, 102, 153.
  out[0] = static_cast<f64>((tone >> 16) & 255);
  out[1] = static_cast<f64>((tone >> 8) & 255);
  out[2] = static_cast<f64>(tone & 255);
}

i32 channelByte(f64 value) noexcept {
  // There is no clamp: the callers pass channels or blends between two channels, which already lie
  // in 0 to 255.
  return static_cast<i32>(roundAwayFromZero(value));
}

} // namespace

CDynamicColorData::CDynamicColorData(i32 gradientSize, bool isHoverable) {
  colors_.setCount(gradientSize > 0 ? gradientSize : 0);
  for (i32 i = 0; i < colors_.count(); ++i)
    colors_[i] = new CColor();
  if (isHoverable)
    hoverColor_ = new CColor();
}

CDynamicColorData::~CDynamicColorData() {
  deleteColors();
  delete hoverColor_;
}

void CDynamicColorData::deleteColors() noexcept {
  for (i32 i = 0; i < colors_.count(); ++i)
    delete colors_[i];
  // Drops the pointers just deleted, so the callers can size the list again without meeting them.
  colors_.clear();
}

bool CDynamicColorData::update(i32 tone, i32 tone2, i32 tone3, f64 brightness, f64 contrast, f64 opacity,
                               f64 hoverBrightness) {
  if (sameDouble(brightness_, brightness) && sameDouble(contrast_, contrast) &&
      sameDouble(hoverBrightness_, hoverBrightness) && sameDouble(opacity_, opacity) && tone_ == tone &&
      tone2_ == tone2 && tone3_ == tone3)
    return false;
  brightness_ = brightness;
  contrast_ = contrast;
  hoverBrightness_ = hoverBrightness;
  opacity_ = opacity;
  tone_ = tone;
  tone2_ = tone2;
  tone3_ = tone3;
  computed_ = 1;

  f64 first[3];
  channels(tone, first);
  const i32 n = colors_.count();
  if (n >= 2) {
    f64 second[3];
    f64 third[3];
    channels(tone2, second);
    channels(tone3, third);
    // Dividing by n - 1 puts the first colour at t = 0 and the last at t = 1; the n >= 2 test
    // keeps the divisor above zero.
    const f64 step = 1.0 / static_cast<f64>(n - 1);
    for (i32 i = 0; i < n; ++i) {
      const f64 t = static_cast<f64>(i) * step;
      i32 rgb[3];
      for (i32 c = 0; c < 3; ++c) {
        f64 value;
        // Without a third tone the blend is one straight line. With one, the second tone sits in
        // the middle: for n = 5 the step is 0.25, and a channel going from 0 to 200 in the first
        // half is 0 + 200 * 2 * 0.25 = 100 at i = 1 and 200 at i = 2.
        if (tone3 == -1)
          value = first[c] + (second[c] - first[c]) * t;
        else if (t < 0.5)
          value = first[c] + (second[c] - first[c]) * 2.0 * t;
        else
          value = second[c] + (third[c] - second[c]) * 2.0 * (t - 0.5);
        rgb[c] = channelByte(value);
      }
      colors_[i]->setRGBContrast(rgb[0], rgb[1], rgb[2], contrast, opacity, brightness);
    }
  } else if (n == 1) {
    colors_[0]->setRGBContrast(channelByte(first[0]), channelByte(first[1]), channelByte(first[2]), contrast,
                               opacity, brightness);
  }
  // The hover ramp starts from the first tone alone, whatever the gradient size, and differs from
  // it only by the added brightness.
  if (hoverColor_ != nullptr)
    hoverColor_->setRGBContrast(channelByte(first[0]), channelByte(first[1]), channelByte(first[2]), contrast,
                                opacity, brightness + hoverBrightness);
  return true;
}

CError* CDynamicColorData::read(CInputStream& in) {
  // Cleared first, so a read that stops at an error leaves the record marked as not computed.
  computed_ = 0;
  KEL_TRY(in.readLE(brightness_));
  KEL_TRY(in.readLE(contrast_));
  KEL_TRY(in.readLE(hoverBrightness_));
  KEL_TRY(in.readLE(opacity_));
  KEL_TRY(in.readLE(tone_));
  KEL_TRY(in.readLE(tone2_));
  KEL_TRY(in.readLE(tone3_));
  i32 count = 0;
  KEL_TRY(in.readLE(count));
  if (count < 0 || count > kMaxGradientSize)
    return KEL_ERROR("@kelstr_CDynamicColorData_read_BadCount Invalid number of gradient colors: %1.",
                     CString::fromInt(count));
  deleteColors();
  colors_.setCount(count);
  // Every slot gets its object before the first one is read, so an error part-way leaves no slot
  // without a colour.
  for (i32 i = 0; i < count; ++i)
    colors_[i] = new CColor();
  for (i32 i = 0; i < count; ++i)
    KEL_TRY(colors_[i]->read(in));
  u8 hasHover = 0;
  KEL_TRY(in.readLE(hasHover));
  delete hoverColor_;
  hoverColor_ = nullptr;
  if (hasHover != 0) {
    hoverColor_ = new CColor();
    KEL_TRY(hoverColor_->read(in));
  }
  // Opacity below 0 (or not a number) is a fresh record's: such a record was
  // stored before it was ever computed and holds only the stand-in grey.
  computed_ = opacity_ >= 0.0 ? 1 : 0;
  return nullptr;
}

// Moves pointers instead of copying shades, so other must be a different record: this one's
// colours are deleted before other's are taken.
void CDynamicColorData::takeFrom(CDynamicColorData& other) {
  brightness_ = other.brightness_;
  contrast_ = other.contrast_;
  hoverBrightness_ = other.hoverBrightness_;
  opacity_ = other.opacity_;
  tone_ = other.tone_;
  tone2_ = other.tone2_;
  tone3_ = other.tone3_;
  computed_ = other.computed_;
  deleteColors();
  colors_.setCount(other.colors_.count());
  for (i32 i = 0; i < colors_.count(); ++i)
    colors_[i] = other.colors_[i];
  other.colors_.clear();
  delete hoverColor_;
  hoverColor_ = other.hoverColor_;
  other.hoverColor_ = nullptr;
  other.computed_ = 0;
}

void CDynamicColorData::reset() {
  const i32 n = colors_.count();
  const bool hoverable = hoverColor_ != nullptr;
  deleteColors();
  delete hoverColor_;
  hoverColor_ = nullptr;
  colors_.setCount(n);
  for (i32 i = 0; i < n; ++i)
    colors_[i] = new CColor();
  if (hoverable)
    hoverColor_ = new CColor();
  // The same values a new record starts with, so the next update sees a difference and computes.
  brightness_ = contrast_ = opacity_ = -1.0;
  hoverBrightness_ = 0.0;
  tone_ = tone2_ = tone3_ = -1;
  computed_ = 0;
}

// The field order must match read. computed_ is not stored; read derives it from the opacity.
CError* CDynamicColorData::write(COutputStream& out) const {
  KEL_TRY(out.writeLE(brightness_));
  KEL_TRY(out.writeLE(contrast_));
  KEL_TRY(out.writeLE(hoverBrightness_));
  KEL_TRY(out.writeLE(opacity_));
  KEL_TRY(out.writeLE(tone_));
  KEL_TRY(out.writeLE(tone2_));
  KEL_TRY(out.writeLE(tone3_));
  KEL_TRY(out.writeLE(colors_.count()));
  for (i32 i = 0; i < colors_.count(); ++i)
    KEL_TRY(writeColor(*colors_[i], out));
  KEL_TRY(out.writeLE(static_cast<u8>(hoverColor_ != nullptr ? 1 : 0)));
  if (hoverColor_ != nullptr)
    KEL_TRY(writeColor(*hoverColor_, out));
  return nullptr;
}

CError* CDynamicColorData::writeColor(const CColor& color, COutputStream& out) {
  if (color.shades() != nullptr)
    return color.write(out);
  // Never computed (its colour was not live yet): stored as the grey the
  // palette draws such a colour in, so the record reads back as drawn.
  KEL_TRY(out.writeLE(color.opacity()));
  // The bytes written here must fill the same layout as a stored CColor, or everything after it in
  // the stream would be read from the wrong place.
  u8 planes[3 * CColor::kShadeCount];
  for (u8& byte : planes)
    byte = kUncomputedShade;
  KEL_TRY(out.write(planes, sizeof planes));
  return nullptr;
}

} // namespace kel
