/*
 * Loads, checks, saves and builds image layers. On loading, loadFields fills the members and takes
 * the pixel block, checkLoaded compares the two, and load empties the layer if either fails. A
 * layer built in memory needs setup first, because setBitmap and setPixels take the size and pixel
 * format from the members it sets. pixels() prefers the borrowed pointer, so code that gives the
 * layer its own pixels must also clear that pointer.
 */
#include "Other/Graphics/CImageLayer.h"

#include "Core/CString.h"
#include "Core/NumberText.h"
#include "Other/Graphics/ImageRunLength.h"
#include "Other/Graphics/StoredBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kel {

namespace {

// Densities a stored layer may have. Embedded resources use 2.0; the bounds
// keep the size of every rendering within reach of its source's size.
constexpr f64 kMinLayerScale = 0.25;
constexpr f64 kMaxLayerScale = 16.0;

CString number(i64 value) {
  return CString::fromInt64(value);
}

} // namespace

//==== CImageLayerData: stored form

CError* CImageLayerData::load(CInputStream& in) {
  if (CError* error = loadFields(in)) {
    // A layer that was not read whole, or failed its check, must never be drawn.
    borrowedPixels_ = nullptr;
    borrowedBytes_ = 0;
    // With the borrowed pointer null, pixels() falls back to the own buffer, so that is emptied as
    // well.
    ownPixels_.allocate(0);
    width_ = 0;
    height_ = 0;
    encoded_ = false;
    return KEL_TRACE(error);
  }
  return nullptr;
}

CError* CImageLayerData::loadFields(CInputStream& in) {
  // The members are 32 bits wide but the record holds 16, so the values are read into i16 locals,
  // which also carries the sign over.
  i16 fields[8] = {};
  i16 bytesPerPixel = 0;
  u8 encoded = 0;
  KEL_TRY(in.readLE(scale_));
  for (i16& field : fields)
    KEL_TRY(in.readLE(field));
  KEL_TRY(in.readLE(advance_));
  KEL_TRY(in.readLE(bytesPerPixel));
  KEL_TRY(in.readLE(encoded));
  // Computed before the scale is checked; a zero scale gives infinity here and is then refused by
  // checkLoaded.
  inverseScale_ = 1.0 / scale_;
  width_ = fields[0];
  height_ = fields[1];
  xOffset_ = fields[2];
  yOffset_ = fields[3];
  widthExtension_ = fields[4];
  heightExtension_ = fields[5];
  alignment_ = fields[6];
  fillShade_ = fields[7];
  bytesPerPixel_ = bytesPerPixel;
  // Any non-zero byte counts as encoded; save writes it back as 1.
  encoded_ = encoded != 0;

  // From memory the layer borrows its pixels from the stream's storage.
  KEL_TRY(readStoredBlock(in, std::numeric_limits<u32>::max(), ownPixels_, borrowedPixels_, borrowedBytes_));
  // Has to follow the block read, since it measures the fields against pixelBytes().
  KEL_TRY(checkLoaded());
  return nullptr;
}

CError* CImageLayerData::checkLoaded() const {
  // Negative sizes are refused first because the casts to u64 below would turn them into huge
  // values.
  if (width_ < 0 || height_ < 0 || (bytesPerPixel_ != 1 && bytesPerPixel_ != 2 && bytesPerPixel_ != 4))
    return KEL_ERROR("@kelstr_CImageLayerData_load_BadFormat Invalid image layer (width %1, height %2, "
                     "%3 bytes per pixel).",
                     number(width_), number(height_), number(bytesPerPixel_));
  // The range test is written negated so that a NaN scale fails it too. A negative fill shade
  // passes, as it means still to compute. The message clamps the scale before the integer cast to
  // keep it in range.
  if (!(scale_ >= kMinLayerScale && scale_ <= kMaxLayerScale) || !std::isfinite(advance_) || fillShade_ > 255)
    return KEL_ERROR("@kelstr_CImageLayerData_load_BadFields Invalid image layer (scale %1, fill shade %2).",
                     formatFixed(std::isfinite(scale_) ? static_cast<i64>(std::clamp(scale_, -1e6, 1e6) * 1000.0) : 0, 3),
                     number(fillShade_));
  if (encoded_) {
    // The byte length of an encoded block does not follow from its size fields, so the runs
    // themselves are checked.
    if (!checkRunLength(pixels(), pixelBytes(), width_, height_, bytesPerPixel_))
      return KEL_ERROR("@kelstr_CImageLayerData_load_BadRuns Invalid run-length image layer (%1 x %2, %3 bytes).",
                       number(width_), number(height_), number(pixelBytes()));
    return nullptr;
  }
  // The largest raw layer, 32767 x 32767 x 4 = 4,294,705,156 bytes, would overflow i32. Only a
  // short block is refused: 10 x 5 at 2 bytes needs 100, so 99 fails and 120 passes.
  const u64 needed = static_cast<u64>(width_) * static_cast<u64>(height_) * static_cast<u64>(bytesPerPixel_);
  if (needed > pixelBytes())
    return KEL_ERROR("@kelstr_CImageLayerData_load_ShortBlock Image layer pixels too short (%1 bytes, %2 needed).",
                     number(pixelBytes()), number(static_cast<i64>(needed)));
  return nullptr;
}

CError* CImageLayerData::save(COutputStream& out) const {
  // Same order as in loadFields. Each value is narrowed to 16 bits on writing, so a layer built by
  // setup must keep its fields within -32768..32767 to read back the same.
  const i32 fields[8] = {width_,          height_,          xOffset_,   yOffset_,
                         widthExtension_, heightExtension_, alignment_, fillShade_};
  KEL_TRY(out.writeLE(scale_));
  for (const i32 field : fields)
    KEL_TRY(out.writeLE(static_cast<i16>(field)));
  KEL_TRY(out.writeLE(advance_));
  KEL_TRY(out.writeLE(static_cast<i16>(bytesPerPixel_)));
  KEL_TRY(out.writeLE(static_cast<u8>(encoded_ ? 1 : 0)));
  // Borrowed pixels are written too, so a saved record reads back the same.
  KEL_TRY(writeStoredBlock(out, pixels(), pixelBytes()));
  return nullptr;
}

//==== CImageLayer

CImageLayer::~CImageLayer() {
  for (i32 i = renderings_.count() - 1; i >= 0; --i)
    delete renderings_[i];
}

CError* CImageLayer::load(CInputStream& in) {
  i16 colourIndex = 0;
  KEL_TRY(in.readLE(colourIndex));
  colourIndex_ = colourIndex;
  // If this fails, the layer is empty but already has the new colour index.
  KEL_TRY(CImageLayerData::load(in));
  return nullptr;
}

CError* CImageLayer::save(COutputStream& out) const {
  KEL_TRY(out.writeLE(static_cast<i16>(colourIndex_)));
  KEL_TRY(CImageLayerData::save(out));
  return nullptr;
}

void CImageLayer::setup(i32 colourIndex, i32 width, i32 height, i32 xOffset, i32 yOffset, i32 widthExtension,
                        i32 heightExtension, i32 alignment, i32 bytesPerPixel, i32 fillShade, const u8* pixels,
                        i32 bitsPerSourcePixel, f64 scale, f64 advance) {
  colourIndex_ = colourIndex;
  width_ = width;
  height_ = height;
  xOffset_ = xOffset;
  yOffset_ = yOffset;
  widthExtension_ = widthExtension;
  heightExtension_ = heightExtension;
  alignment_ = alignment;
  bytesPerPixel_ = bytesPerPixel;
  // The pixels serve only for this calculation and are not kept; setBitmap or setPixels has to
  // supply them again.
  fillShade_ = fillShade >= 0 ? fillShade : computeFillShade(pixels, width, height, bitsPerSourcePixel);
  scale_ = scale;
  inverseScale_ = 1.0 / scale;
  advance_ = advance;
  encoded_ = false;
}

void CImageLayer::setBitmap(const u8* pixels, i32 bitsPerSourcePixel) {
  encodeRunLength(ownPixels_, pixels, width_, height_, bitsPerSourcePixel, bytesPerPixel_);
  encoded_ = true;
  // Cleared so that pixels() returns the freshly encoded buffer and not the earlier borrowed
  // block.
  borrowedPixels_ = nullptr;
  borrowedBytes_ = 0;
}

void CImageLayer::setPixels(const u8* pixels) {
  const u32 bytes = static_cast<u32>(width_) * static_cast<u32>(height_) * static_cast<u32>(bytesPerPixel_);
  ownPixels_.resize(bytes);
  // memcpy needs valid pointers even for zero bytes, and an empty layer may have none.
  if (bytes != 0)
    std::memcpy(ownPixels_.data(), pixels, bytes);
  encoded_ = false;
  borrowedPixels_ = nullptr;
  borrowedBytes_ = 0;
}

// Repeats the member initialisers of CImageLayerData, so a changed default has to be changed in
// both places.
void CImageLayer::reset() {
  scale_ = 1.0;
  inverseScale_ = 1.0;
  width_ = 0;
  height_ = 0;
  xOffset_ = 0;
  yOffset_ = 0;
  widthExtension_ = 0;
  heightExtension_ = 0;
  alignment_ = 0;
  fillShade_ = 128;
  advance_ = 0.0;
  bytesPerPixel_ = 1;
  encoded_ = false;
  borrowedPixels_ = nullptr;
  borrowedBytes_ = 0;
  ownPixels_.allocate(0);
}

i32 CImageLayer::computeFillShade(const u8* pixels, i32 width, i32 height, i32 bitsPerSourcePixel) noexcept {
  if (pixels == nullptr || width <= 0 || height <= 0)
    return 255;
  if (bitsPerSourcePixel != 32)
    return pixels[0];
  // A single row or column would leave nothing to sample after the skip below, and the mean would
  // divide by zero.
  if (width < 2 || height < 2)
    return 255;
  // Row and column 0 are skipped: edges are often anti-aliased or shadowed.
  const i32 lastRow = std::min(height - 1, 6);
  // At most 6 x 6 pixels are sampled, whatever the size of the source.
  const i32 lastColumn = std::min(width - 1, 6);
  i64 sum = 0;
  for (i32 y = 1; y <= lastRow; ++y)
    for (i32 x = 1; x <= lastColumn; ++x)
      sum += pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4];
  // Both ranges start at 1, so the last indices are also the counts: a 10 x 4 source samples rows
  // 1 to 3 and columns 1 to 6, 18 pixels, and a sum of 2301 gives 127.83, returned as 128.
  const i64 count = static_cast<i64>(lastRow) * lastColumn;
  return static_cast<i32>(roundAwayFromZero(static_cast<f64>(sum) / static_cast<f64>(count)));
}

} // namespace kel
