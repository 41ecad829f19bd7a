/*
 * Computes the position of an image when the view area changes and draws it there later. init
 * reads the alignment, crop and tiling settings and picks the slot; handleViewAreaUpdate turns
 * them into a slot rectangle and a pixel position; draw only uses those stored results. A change
 * of the crop attribute after init therefore has no effect here.
 */
#include "UI/Controls/CPicture.h"

namespace kel {

CPicture::~CPicture() = default;

CError* CPicture::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  const CString& h = getAttrString("pic-alignment-h");
  // Encoded as -1, 0 and 1 for left, centre and right; an unknown word falls to -1.
  alignH_ = h == CString("center") ? 0 : h == CString("right") ? 1 : -1;
  const CString& v = getAttrString("pic-alignment-v");
  alignV_ = v == CString("center") ? 0 : v == CString("bottom") ? 1 : -1;
  alignmentTarget_.bind(this, CString(), CString(), nullptr, CString("pic-alignment-target"));
  cropLeft_ = cropTop_ = cropRight_ = cropBottom_ = 0.0;
  const CString& crop = getAttrString("crop");
  hasCrop_ = !(crop == CString("0"));
  isTilingX_ = getAttrBool("is-tiling-x");
  isTilingY_ = getAttrBool("is-tiling-y");
  if (hasCrop_) {
    // The interface scale: the UI scale without the display factor.
    const f64 density = getPixelDensity() > 0.0 ? getPixelDensity() : 1.0;
    // Dividing takes the display factor out: a UI scale of 3 at density 2 parses the crop with
    // 1.5.
    parseBorder(crop, cropLeft_, cropTop_, cropRight_, cropBottom_, false, true, getUIScale() / density,
                getFullName());
    // A cropped picture gets a slot of its own, whose rectangle is set at each area update;
    // otherwise slot 1 is used and left as it is.
    pictureSlot_ = addSlot();
  } else {
    pictureSlot_ = 1;
  }
  return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  if (hasCrop_) {
    // The rectangle is relative to the view: 200 x 100 with crops of 10 left and right and 5 top
    // and bottom gives {10, 5, 180, 90}. It is set before the aligned position is asked for.
    const f64 rect[4] = {cropLeft_, cropTop_, total[2] - cropLeft_ - cropRight_, total[3] - cropTop_ - cropBottom_};
    setSlotArea(pictureSlot_, rect);
  }
  CView* aligned = alignmentTarget_.resolve();
  if (aligned == nullptr)
    aligned = this;
  aligned->getAlignedImageCoords(0, true, alignH_, alignV_, pictureSlot_, imagePosition_[0], imagePosition_[1]);
  return nullptr;
}

bool CPicture::prepareDraw() {
  requestImageLayers(imageList_, 0, true, 255, nullptr, 1.0);
  return true;
}

void CPicture::draw(CWindowRendererThread& job) {
  drawImageList(job, imageList_, imagePosition_[0], imagePosition_[1], pictureSlot_, isTilingX_, isTilingY_);
}

CError* CPicture::requestCompactSize() {
  f64 width = 0.0;
  f64 height = 0.0;
  getImageSize(0, true, width, height, false);
  if (CError* error = setAttrDouble(CString("compact-width"), width))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = setAttrDouble(CString("compact-height"), height))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
