#pragma once
// Building images for the graphics tools: a layer made from a bitmap becomes
// part of an image by way of its stored record, as the program reads images,
// so the tools need no building interface on CImage.

#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Graphics/CImage.h"

#include <vector>

namespace kel {

// An image holding the given layers, bottom first; null on failure.
inline CImage* imageFromLayers(const std::vector<const CImageLayer*>& layers) {
  CWriteSeqBuffer record;
  if (record.writeLE(static_cast<u16>(layers.size())) != nullptr)
    return nullptr;
  for (const CImageLayer* layer : layers) {
    if (CError* error = layer->save(record)) {
      destroyError(error);
      return nullptr;
    }
  }
  std::vector<u8> bytes(static_cast<std::size_t>(record.getSize()));
  record.copyTo(bytes.data());
  // A plain reader: the image copies the pixels it reads.
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  CImage* image = new CImage();
  if (CError* error = image->load(in)) {
    destroyError(error);
    delete image;
    return nullptr;
  }
  return image;
}

} // namespace kel
