#pragma once
// CGradientBase (creator tag "ui:gradient-base"): a decorative overlay that
// shades what lies under it with a vertical three-stop gradient (top, half
// height, bottom; linear in between). In multiply mode the red, green and
// blue bytes beneath are scaled by a factor running through "mult-top",
// "mult-center" and "mult-bottom", softened by the view's draw opacity; in
// RGB mode ("is-rgb-mode") the rows are painted opaque in a colour running
// through "color-top", "color-center" and "color-bottom" (0xRRGGBB integers).
//
// The attributes are read once, in init. A factor the multipliers and the
// opacity would make negative is taken as 0 (the bytes go black) rather than
// letting the shifted product wrap.
//
// Threads: init on the user-interface thread; draw in a render job, reading
// only the fields init set.

#include "UI/Views/CView.h"

namespace kel {

class CGradientBase : public CView {
public:
  CGradientBase() = default;
  ~CGradientBase() override;

  [[nodiscard]] CError* init() override;
  void draw(CWindowRendererThread& job) override;

  // The 16.16 factor of the row at t (0 top .. 1 bottom) under opacity,
  // never negative.
  i32 factorAt(f64 t, f64 opacity) const noexcept;
  // The RGB mode's row colour at t as a bitmap pixel (alpha 255).
  u32 colourAt(f64 t) const noexcept;

private:
  u8 top_[3] = {};
  u8 centre_[3] = {};
  u8 bottom_[3] = {};
  bool isRgbMode_ = false;
  f64 multTop_ = 0.0;
  f64 multCentre_ = 0.0;
  f64 multBottom_ = 0.0;
};

} // namespace kel
