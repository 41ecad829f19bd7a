#pragma once
// CPreparedImage: a rendered image layer prepared with a colour and an opacity
// for drawing (CLinearBitmap::prepareImage, then drawImage any number of times).
//
// Ownership: the record refers to the rendering and to the colour's shade
// table without owning them; both must outlive its use. Threads: drawing only
// reads the record, so one record may be drawn into several bitmaps at once.

#include "Core/KelTypes.h"

namespace kel {

class CImageLayer;
struct CColorShade;

struct CPreparedImage {
  i32 width = 0;
  i32 height = 0;
  i32 offsetX = 0; // the layer's top-left pixel relative to the drawing position
  i32 offsetY = 0;
  const CColorShade* shades = nullptr; // 256 entries; null draws as white
  const CImageLayer* rendering = nullptr;
  i32 channels = 0; // bytes per pixel of the rendering: 1, 2 or 4
  i32 opacity = 0;  // fixed point; 0 draws nothing
  bool isPartial = false; // opacity < 32640
};

} // namespace kel
