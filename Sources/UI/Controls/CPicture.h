#pragma once
// CPicture (creator tag "ui:picture"): draws the first image of its
// "image-set-range", aligned ("pic-alignment-h" center/right/else left,
// "pic-alignment-v" center/bottom/else top) inside the view or inside an
// inset of it ("crop": "0" for none, else the border syntax, e.g. "TB2",
// in layout units at the interface scale, which leaves out the display
// factor; a missing "crop" gives an inset slot equal to the whole area),
// optionally tiled ("is-tiling-x", "is-tiling-y"). With
// "pic-alignment-target" it takes the position the image would have in
// that other view. A compact picture sizes itself to the image whenever
// "image-set-range" is set.
//
// Attributes are read once, in init. A missing image draws nothing.
// Threads: user-interface thread; draw in render jobs.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

namespace kel {

class CPicture : public CView {
public:
  CPicture() = default;
  ~CPicture() override;

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  [[nodiscard]] CError* measure() override { return requestCompactSize(); }
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  // "compact-width" and "compact-height" from the image's unscaled size.
  [[nodiscard]] virtual CError* requestCompactSize();

  i32 getPictureSlot() const noexcept { return pictureSlot_; }
  bool hasCrop() const noexcept { return hasCrop_; }
  void getCrop(f64 out[4]) const noexcept {
    out[0] = cropLeft_;
    out[1] = cropTop_;
    out[2] = cropRight_;
    out[3] = cropBottom_;
  }
  i32 getAlignH() const noexcept { return alignH_; }
  i32 getAlignV() const noexcept { return alignV_; }
  void getImagePosition(i32& x, i32& y) const noexcept {
    x = imagePosition_[0];
    y = imagePosition_[1];
  }

protected:
  i32 imagePosition_[2] = {};
  CTarget<CView*> alignmentTarget_;
  i32 alignH_ = -1;
  i32 alignV_ = -1;
  f64 cropBottom_ = 0.0;
  f64 cropLeft_ = 0.0;
  f64 cropRight_ = 0.0;
  f64 cropTop_ = 0.0;
  CPreparedImageList imageList_;
  bool hasCrop_ = false;
  bool isTilingX_ = false;
  bool isTilingY_ = false;
  i32 pictureSlot_ = 1;
};

} // namespace kel
