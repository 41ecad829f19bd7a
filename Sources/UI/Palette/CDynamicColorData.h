#pragma once
// CDynamicColorData: the computed colours of one palette colour name: a
// gradient of one or more CColor ramps and, for hoverable colours, one hover
// ramp, with the seven values they were computed from.
//
// Call sequence: the palette makes a record per name (acquireColorData) or
// fills one from its cache (read); the colour recomputes it with update, which
// does nothing when the values equal the stored ones, so a record read from
// the cache is not computed again. write stores it for the next session.
//
// A new record holds values no attribute gives (brightness, contrast and
// opacity -1, tones -1 but hover brightness 0), so the first update of a
// fresh record always computes. Until then (or a read) it is not computed:
// its colours have no shades and it must not be stored, or the next session
// would take the stand-in grey for the colour.
//
// Stored form (little-endian): f64 brightness, f64 contrast, f64 hover
// brightness, f64 opacity, i32 tone, tone2, tone3, i32 n, n CColor records
// (776 bytes each), u8 has-hover, then the hover CColor record when set.
//
// Ownership: owns its colours; the palette owns the record.
// Threads: user-interface thread only; render jobs only read the colours.

#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Other/Graphics/CColor.h"

namespace kel {

class CDynamicColorData : public CKelMemAllocator {
public:
  // A stored record is outside input: a gradient larger than this is refused
  // before anything is sized (the declarations use at most 16).
  static constexpr i32 kMaxGradientSize = 256;
  // Red, green and blue of every shade of a colour that was never computed.
  static constexpr u8 kUncomputedShade = 64;

  CDynamicColorData(i32 gradientSize, bool isHoverable);
  ~CDynamicColorData() override;
  CDynamicColorData(const CDynamicColorData&) = delete;
  CDynamicColorData& operator=(const CDynamicColorData&) = delete;

  //==== computing
  // Stores the values and recomputes every colour; false (nothing touched)
  // when all values equal the stored ones (doubles within 2 ulp-relative).
  bool update(i32 tone, i32 tone2, i32 tone3, f64 brightness, f64 contrast, f64 opacity, f64 hoverBrightness);

  //==== reading
  // Computed by update, or read whole from a stored record that had been
  // computed (its opacity not below 0).
  bool isComputed() const noexcept { return computed_ != 0; }
  i32 gradientSize() const noexcept { return colors_.count(); }
  // Null outside 0 .. gradientSize() - 1.
  CColor* color(i32 i) const noexcept { return i >= 0 && i < colors_.count() ? colors_[i] : nullptr; }
  CColor* hoverColor() const noexcept { return hoverColor_; }
  f64 brightness() const noexcept { return brightness_; }
  f64 contrast() const noexcept { return contrast_; }
  f64 hoverBrightness() const noexcept { return hoverBrightness_; }
  f64 opacity() const noexcept { return opacity_; }
  i32 tone() const noexcept { return tone_; }
  i32 tone2() const noexcept { return tone2_; }
  i32 tone3() const noexcept { return tone3_; }

  //==== stored form
  // Replaces the values and every colour from in; stops at the first error
  // (the record may then be partly read).
  [[nodiscard]] CError* read(CInputStream& in);
  [[nodiscard]] CError* write(COutputStream& out) const;
  // Takes other's values and colours (other keeps none of them), leaving
  // this record's own shape behind; the palette uses it to fill the records
  // its colours already point at.
  void takeFrom(CDynamicColorData& other);
  // Back to a fresh record of the same shape: not computed, no shades.
  void reset();

private:
  void deleteColors() noexcept;
  [[nodiscard]] static CError* writeColor(const CColor& color, COutputStream& out);

  f64 brightness_ = -1.0;
  f64 contrast_ = -1.0;
  f64 hoverBrightness_ = 0.0;
  f64 opacity_ = -1.0;
  i32 tone_ = -1;
  i32 tone2_ = -1;
  i32 tone3_ = -1;
  CPtrArray<CColor> colors_; // owned
  CColor* hoverColor_ = nullptr; // owned
  u8 computed_ = 0;
};

} // namespace kel
