#pragma once
// Layer records written field by field as the stored format lays them out,
// and a layer's encoded pixels expanded back, for the image, rendering and
// resampler tests.

#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/ImageRunLength.h"

#include <cstring>
#include <random>
#include <vector>

namespace kel::testing_images {

struct LayerFields {
  i16 colourIndex = 0;
  f64 scale = 2.0;
  i16 width = 0;
  i16 height = 0;
  i16 xOffset = 0;
  i16 yOffset = 0;
  i16 widthExtension = 0;
  i16 heightExtension = 0;
  i16 alignment = 0;
  i16 fillShade = 255;
  f64 advance = 0.0;
  i16 bytesPerPixel = 2;
  u8 encoded = 0;
};

template <class T>
void put(std::vector<u8>& out, T value) {
  u8 bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T)); // x86-64 is little-endian, as the records are
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// One layer record with the given block.
inline std::vector<u8> layerRecord(const LayerFields& f, const std::vector<u8>& block) {
  std::vector<u8> out;
  put(out, f.colourIndex);
  put(out, f.scale);
  for (i16 v : {f.width, f.height, f.xOffset, f.yOffset, f.widthExtension, f.heightExtension, f.alignment,
                f.fillShade})
    put(out, v);
  put(out, f.advance);
  put(out, f.bytesPerPixel);
  put(out, f.encoded);
  put(out, static_cast<u32>(block.size()));
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// width x height pixels of bytes each, with a fixed seed; alpha (the last byte)
// drawn from a mix of transparent, partial and opaque values.
inline std::vector<u8> randomPixels(i32 width, i32 height, i32 bytes, u32 seed) {
  std::mt19937 random(seed);
  std::vector<u8> pixels(static_cast<std::size_t>(width) * height * bytes);
  static constexpr u8 kAlphas[] = {0, 1, 3, 4, 100, 253, 254, 255, 255, 255, 0, 0};
  for (std::size_t i = 0; i < pixels.size(); i += bytes) {
    for (i32 b = 0; b < bytes; ++b)
      pixels[i + b] = static_cast<u8>(random() % 4 == 0 ? 7 : random()); // runs of equal colours too
    if (bytes == 1 || bytes == 2 || bytes == 4)
      pixels[i + bytes - 1] = kAlphas[random() % std::size(kAlphas)];
  }
  return pixels;
}

// The encoded layer's pixels in the stored order; empty when the block is bad.
inline std::vector<u8> decodedPixels(const CImageLayerData& layer) {
  std::vector<u8> pixels(static_cast<std::size_t>(layer.width()) * layer.height() * layer.bytesPerPixel());
  if (pixels.empty())
    return checkRunLength(layer.pixels(), layer.pixelBytes(), layer.width(), layer.height(), layer.bytesPerPixel())
               ? pixels
               : std::vector<u8>{1};
  if (!decodeRunLength(pixels.data(), layer.pixels(), layer.pixelBytes(), layer.width(), layer.height(),
                       layer.bytesPerPixel()))
    return {};
  return pixels;
}

} // namespace kel::testing_images
