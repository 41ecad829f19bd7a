#include "Other/Graphics/CImage.h"

namespace kel {

CImage::~CImage() {
  clearLayers();
}

void CImage::clearLayers() {
  for (i32 i = layers_.count() - 1; i >= 0; --i)
    delete layers_[i];
  layers_.clear();
}

CError* CImage::load(CInputStream& in) {
  clearLayers();
  u16 count = 0;
  KEL_TRY(in.readLE(count));
  for (u32 i = 0; i < count; ++i) {
    // The layer joins the image before it is read, so a failure leaves
    // nothing unowned.
    CImageLayer* layer = new CImageLayer();
    layers_.add(layer);
    KEL_TRY(layer->load(in));
  }
  return nullptr;
}

CError* CImage::save(COutputStream& out) const {
  KEL_TRY(out.writeLE(static_cast<u16>(layers_.count())));
  for (const CImageLayer* layer : layers_)
    KEL_TRY(layer->save(out));
  return nullptr;
}

} // namespace kel
