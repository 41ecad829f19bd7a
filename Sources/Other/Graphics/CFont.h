#pragma once
// CFont: an image set whose image numbers are Unicode code points, one glyph
// image each, with four line metrics in logical units at the font's natural
// size (the glyph layers hold 2 pixels per unit).
//
// File (".fnt", little-endian):
//   0      u32 font version (1)
//   4      an image-set file (CImageSet.h), n bytes
//   4 + n  f64 ascent, f64 descent, f64 third metric, f64 height
//
// A file whose font version is not 1 loads as success and leaves the font as
// it was. The metrics are 0 until a version-1 file is loaded; the third metric
// is carried through the file and nothing else reads it.

#include "Other/Graphics/CImageSet.h"

namespace kel {

struct CFontMetrics {
  f64 ascent = 0.0;
  f64 descent = 0.0;
  f64 third = 0.0;
  f64 height = 0.0;
  bool operator==(const CFontMetrics&) const = default;
};

class CFont : public CImageSet {
public:
  static constexpr u32 kTypeId = 0x746E6F66u; // "font"

  u32 getTypeId() const override { return kTypeId; }
  [[nodiscard]] CError* load(CInputStream& in) override;
  [[nodiscard]] CError* save(COutputStream& out) override;

  const CFontMetrics& metrics() const noexcept { return metrics_; }
  void setMetrics(const CFontMetrics& metrics) noexcept { metrics_ = metrics; }

private:
  CFontMetrics metrics_;
};

} // namespace kel
