#pragma once
// CSpotlightBase (creator tag "ui:spotlight-base"): a decorative overlay that
// lights what lies under it with a soft round spot. Every pixel is pulled
// toward the spot colour (shade 255 of the palette colour "color") by a
// weight that is largest at the centre and falls off with the distance like
// e^-x, x = (1.5 distance / radius)^2, sampled in a 101-entry table that is
// rebuilt only when the strength (colour opacity x "brightness" x 32768)
// changes; beyond about 1.76 radii the tail weight stays.
//
// Geometry, re-read from the attributes after each area update: "center-x"
// and "center-y" (percent of this view's size, or of the window's root view
// with "use-window-size-center"; else layout units), plus "offset-x" and
// "offset-y" (percent of this view's left and top edge, or layout units),
// and "radius" (percent of the larger side, or layout units).
//
// Guards: a radius that is not above 0 draws nothing; weights are kept to
// 0..32768, so a strength above full opacity reaches the spot colour but
// never wraps the bytes; without a palette colour the spot is white.
//
// Threads: init, area updates and prepareDraw on the user-interface thread;
// draw in render jobs, reading only what prepareDraw settled.

#include "UI/Views/CView.h"

#include <vector>

namespace kel {

class CSpotlightBase : public CView {
public:
  static constexpr i32 kTableSize = 101;

  CSpotlightBase() = default;
  ~CSpotlightBase() override;

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  // The blend weight (0..32768) at squared table position q.
  i32 weightAt(f64 q) const noexcept;
  // Window pixels, relative to the view's top-left corner.
  f64 getCentreX() const noexcept { return centreX_; }
  f64 getCentreY() const noexcept { return centreY_; }
  f64 getRadius() const noexcept { return radius_; }
  f64 getStrength() const noexcept { return lastStrength_; }
  i32 getTableBuilds() const noexcept { return tableBuilds_; }

private:
  void updateGeometry();
  // Keeps weights_ matching the view's pixels, the centre, the radius and
  // the table: the overlay lies over views that change every frame (meters,
  // the spectrum), and a frame then only reads each pixel's weight.
  void updateWeights();
  i32 weightOfPixel(f64 x, f64 y, f64 k) const noexcept;
  // An attribute's length in window pixels: "n%" of reference, else n layout units.
  f64 lengthValue(const char* name, f64 reference);

  f64 falloff_[kTableSize] = {};
  f64 brightness_ = 0.0;
  f64 centreX_ = 0.5;
  f64 centreY_ = 0.5;
  CColor* colour_ = nullptr;
  bool isGeometryChanged_ = true;
  f64 radius_ = 0.0;
  bool useWindowSize_ = false;
  f64 lastStrength_ = -1.0;
  i32 tableBuilds_ = 0;
  // Each pixel's weight, row by row, over weightsArea_ (window pixels).
  std::vector<u16> weights_;
  CPixelRect weightsArea_;
  bool isWeightsDirty_ = true;
};

} // namespace kel
