// libFuzzer target for image records and the layers inside them.
//
// The input is an image record (u16 layer count, then layer records). It is
// read twice, from memory (layers borrow their pixels) and from a stream that
// is not in memory (layers copy them), and must give:
//   - the same outcome and the same layers both ways;
//   - for every layer read: a well-formed run-length block when encoded, a
//     block of at least width x height x bytes per pixel when raw;
//   - a saved record that reads back to the same layers;
//   - for small raw layers, renderings at 1.0, 1.25 and the layer's own scale
//     that decode to width x height pixels.

#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Graphics/CImage.h"
#include "Other/Graphics/ImageRunLength.h"
#include "../FuzzCheck.h"

#include <cstring>
#include <vector>

namespace {

using kel::i32;
using kel::u32;
using kel::u8;

using kel::fuzz::check;

bool load(kel::CImage& image, kel::CInputStream& in) {
  kel::CError* error = image.load(in);
  kel::destroyError(error);
  return error == nullptr;
}

bool sameLayer(const kel::CImageLayer& a, const kel::CImageLayer& b) {
  return a.colourIndex() == b.colourIndex() && a.width() == b.width() && a.height() == b.height() &&
         a.xOffset() == b.xOffset() && a.yOffset() == b.yOffset() && a.bytesPerPixel() == b.bytesPerPixel() &&
         a.isEncoded() == b.isEncoded() && a.pixelBytes() == b.pixelBytes() &&
         std::memcmp(a.pixels(), b.pixels(), a.pixelBytes()) == 0;
}

void checkDrawable(const kel::CImageLayer& layer) {
  const std::size_t pixels = static_cast<std::size_t>(layer.width()) * static_cast<std::size_t>(layer.height());
  if (!layer.isEncoded()) {
    check(pixels * static_cast<std::size_t>(layer.bytesPerPixel()) <= layer.pixelBytes());
    return;
  }
  std::vector<u8> decoded(pixels * static_cast<std::size_t>(layer.bytesPerPixel()) + 1);
  check(kel::decodeRunLength(decoded.data(), layer.pixels(), layer.pixelBytes(), layer.width(), layer.height(),
                             layer.bytesPerPixel()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  const i32 length = static_cast<i32>(size);

  kel::CImage borrowed;
  kel::CMemoryReaderStatic memory(data, length);
  const bool ok = load(borrowed, memory);
  kel::CImage copied;
  kel::CMemoryReader stream(data, length); // offers no memory pointer
  check(load(copied, stream) == ok);
  check(borrowed.layerCount() == copied.layerCount());
  for (i32 i = 0; i < borrowed.layerCount(); ++i) {
    check(sameLayer(*borrowed.layer(i), *copied.layer(i)));
    check(borrowed.layer(i)->borrowsPixels() || borrowed.layer(i)->pixelBytes() == 0);
    check(!copied.layer(i)->borrowsPixels());
    checkDrawable(*borrowed.layer(i));
  }
  if (!ok)
    return 0;

  kel::CWriteSeqBuffer saved;
  check(borrowed.save(saved) == nullptr);
  check(saved.getSize() == memory.position());
  std::vector<u8> bytes(static_cast<std::size_t>(saved.getSize()));
  saved.copyTo(bytes.data());
  // Read again, the saved record gives the same layers and saves to the same bytes
  // (only an encoded flag other than 0 or 1 is written differently).
  kel::CImage again;
  kel::CMemoryReaderStatic savedIn(bytes.data(), static_cast<i32>(bytes.size()));
  check(load(again, savedIn));
  check(again.layerCount() == borrowed.layerCount());
  for (i32 i = 0; i < again.layerCount(); ++i)
    check(sameLayer(*again.layer(i), *borrowed.layer(i)));
  kel::CWriteSeqBuffer savedAgain;
  check(again.save(savedAgain) == nullptr);
  std::vector<u8> bytesAgain(static_cast<std::size_t>(savedAgain.getSize()));
  savedAgain.copyTo(bytesAgain.data());
  check(bytesAgain == bytes);

  for (i32 i = 0; i < borrowed.layerCount(); ++i) {
    kel::CImageLayer& layer = *borrowed.layer(i);
    if (layer.isEncoded() || static_cast<kel::i64>(layer.width()) * layer.height() > 4096)
      continue;
    for (const double scale : {1.0, 1.25, layer.scale()}) {
      kel::CImageLayer* rendering = layer.getRendered(scale);
      check(rendering != nullptr && rendering->isEncoded() && rendering->scale() == scale);
      check(rendering->fillShade() <= 255);
      checkDrawable(*rendering);
    }
  }
  return 0;
}
