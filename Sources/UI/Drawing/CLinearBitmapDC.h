#pragma once
// CLinearBitmapDC: a linear bitmap that reaches the screen.
//
// The owner (the sector map) places it in the window: `scale` bitmap pixels
// per window unit, the `alignment` grid drawn rectangles are widened to, and
// the placement rectangle (window pixels) the bitmap covers. blit shows the
// part under a dirty rectangle in the window through its platform presenter
// (CUIPlatformPresenter), which takes rows top down as the bitmap holds them
// and the pixel values as sRGB. A scale other than 1 is drawn by the
// presenter's own box downscale into the rectangle divided by the scale.
//
// Call sequence: resize (with clear, new pixels start black: the owner
// redraws everything after a size change, but a part no view draws must not
// show what the memory held before), draw with the CLinearBitmap operations,
// blit.
// releaseImage empties it. Threads: resize, releaseImage and blit run on the
// user-interface thread; render jobs may draw into the pixels only while no
// blit or resize of the same bitmap runs.

#include "UI/Drawing/CLinearBitmap.h"

namespace kel {

class CUIPlatformPresenter;

class CLinearBitmapDC : public CLinearBitmap {
public:
  // Source (bitmap pixels) and destination (window units) of one blit.
  struct CBlitArea {
    CPixelRect source;
    CPixelRect destination;
  };

  // Never fails; clear as in CLinearBitmap.
  [[nodiscard]] CError* resize(i32 width, i32 height, bool clear) override;
  void releaseImage();

  // Shows the part of the bitmap under rect (window pixels) in target (may be null).
  void blit(CUIPlatformPresenter* target, const CPixelRect& rect);
  // What blit draws for rect; false when nothing.
  bool blitArea(const CPixelRect& rect, CBlitArea& area) const;

  f64 scale() const noexcept { return scale_; }
  i32 alignment() const noexcept { return alignment_; }
  const CPixelRect& placement() const noexcept { return placement_; }
  void setScale(f64 scale) noexcept { scale_ = scale; }
  void setAlignment(i32 alignment) noexcept { alignment_ = alignment > 0 ? alignment : 1; }
  void setPlacement(const CPixelRect& placement) noexcept { placement_ = placement; }

private:
  f64 scale_ = 1.0;
  i32 alignment_ = 1;
  CPixelRect placement_;
};

} // namespace kel
