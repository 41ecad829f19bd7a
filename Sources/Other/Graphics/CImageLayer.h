#pragma once
// CImageLayerData and CImageLayer: one layer of an image, a small bitmap
// placed on the image's canvas at a fixed pixel density, with the index of the
// drawing view's colour that tints it.
//
// A layer is empty when made or after reset, raw after a load or after setup
// alone, and encoded (run-length form, ImageRunLength.h) after setBitmap or a
// load of an encoded record. Raw layers are drawn through renderings at the
// window's display scale (getRendered, made once per scale with the Lanczos
// resampler of CImageResampler.h); encoded layers are drawn unchanged.
//
// Pixels are the borrowed bytes when that pointer is set (a layer read from a
// memory stream points into the stream's storage, which must outlive it),
// else the own buffer. Raw pixel formats, rows top to bottom, no padding:
//   1 byte    [alpha]                     coverage, drawn in shade 255
//   2 bytes   [shade][alpha]              a shade of the tinting colour
//   4 bytes   [blue][green][red][alpha]   direct colour, not tinted
//
// Layer record (little-endian; the 16-bit fields are signed):
//   0  i16 colour index   2  f64 scale        10 i16 width       12 i16 height
//   14 i16 x offset       16 i16 y offset     18 i16 width ext.  20 i16 height ext.
//   22 i16 alignment      24 i16 fill shade   26 f64 advance     34 i16 bytes per pixel
//   36 u8 encoded         37 u32 block size   41 the pixel block
//
// A record is checked before its pixels are used: size and format fields in
// range, the block as long as the rows need, an encoded block well formed to
// its last run (checkRunLength). A bad record is an error; nothing past the
// block is ever read.
//
// Ownership: a layer owns its renderings and its own pixels. Layers and their
// renderings are pool objects.
// Threads: layers are built on one thread. Once a layer is complete, any
// thread may read it and call getRendered; the renderings list is the only
// part that changes then, under the process-wide rendering lock. A layer must
// not be changed (reset, setup, setBitmap) or destroyed while it is drawn or
// rendered.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CResampleContext;
struct CResampleParams;

// The stored part of a layer.
class CImageLayerData {
public:
  static constexpr u32 kRecordHeaderBytes = 39; // scale to encoded flag, after the colour index

  //==== stored form
  // The fields from scale to the encoded flag, then the pixel block: borrowed
  // when the stream lies in memory, else read into the own buffer.
  [[nodiscard]] CError* load(CInputStream& in);
  // Writes the fields and the layer's pixels (borrowed or own) as a block.
  [[nodiscard]] CError* save(COutputStream& out) const;

  //==== pixels
  const u8* pixels() const noexcept { return borrowedPixels_ != nullptr ? borrowedPixels_ : ownPixels_.data(); }
  u32 pixelBytes() const noexcept { return borrowedPixels_ != nullptr ? borrowedBytes_ : ownPixels_.size(); }
  bool borrowsPixels() const noexcept { return borrowedPixels_ != nullptr; }
  const CByteBuffer& ownPixels() const noexcept { return ownPixels_; }

  //==== fields
  f64 scale() const noexcept { return scale_; }
  f64 inverseScale() const noexcept { return inverseScale_; }
  i32 width() const noexcept { return width_; }
  i32 height() const noexcept { return height_; }
  i32 xOffset() const noexcept { return xOffset_; }
  i32 yOffset() const noexcept { return yOffset_; }
  i32 widthExtension() const noexcept { return widthExtension_; }
  i32 heightExtension() const noexcept { return heightExtension_; }
  // Bits 0-1 horizontal, 2-3 vertical: 1 shifts a rendering's content by half
  // its rounding excess, 2 by the whole excess, 0 and 3 not at all.
  i32 alignment() const noexcept { return alignment_; }
  // Shade 0..255 representing the layer's tone; negative = still to compute.
  i32 fillShade() const noexcept { return fillShade_; }
  f64 advance() const noexcept { return advance_; }
  i32 bytesPerPixel() const noexcept { return bytesPerPixel_; }
  bool isEncoded() const noexcept { return encoded_; }

protected:
  // load without the clean-up after a failure.
  [[nodiscard]] CError* loadFields(CInputStream& in);
  // Fails when the fields and the block do not describe a drawable layer.
  [[nodiscard]] CError* checkLoaded() const;

  f64 scale_ = 1.0;
  f64 inverseScale_ = 1.0;
  i32 width_ = 0;
  i32 height_ = 0;
  i32 xOffset_ = 0;
  i32 yOffset_ = 0;
  i32 widthExtension_ = 0;
  i32 heightExtension_ = 0;
  i32 alignment_ = 0;
  i32 fillShade_ = 128;
  f64 advance_ = 0.0;
  i32 bytesPerPixel_ = 1;
  bool encoded_ = false;
  CByteBuffer ownPixels_;
  const u8* borrowedPixels_ = nullptr;
  u32 borrowedBytes_ = 0;
};

class CImageLayer : public CKelMemAllocator, public CImageLayerData {
public:
  CImageLayer() = default;
  ~CImageLayer() override;
  CImageLayer(const CImageLayer&) = delete;
  CImageLayer& operator=(const CImageLayer&) = delete;

  //==== stored form
  // The colour index (i16), then the stored part.
  [[nodiscard]] CError* load(CInputStream& in);
  [[nodiscard]] CError* save(COutputStream& out) const;

  //==== building
  // Sets every stored field and the colour index, encoded false; a negative
  // fill shade is computed from pixels (bitsPerSourcePixel as for setBitmap).
  // The pixel storage is left alone.
  void setup(i32 colourIndex, i32 width, i32 height, i32 xOffset, i32 yOffset, i32 widthExtension,
             i32 heightExtension, i32 alignment, i32 bytesPerPixel, i32 fillShade, const u8* pixels,
             i32 bitsPerSourcePixel, f64 scale, f64 advance);
  // Encodes width x height source pixels (ImageRunLength.h) into the own
  // buffer, sets encoded and drops a borrowed pointer. bytesPerPixel is set first.
  void setBitmap(const u8* pixels, i32 bitsPerSourcePixel);
  // Copies width x height x bytesPerPixel raw pixels, in the stored formats
  // above, into the own buffer and drops a borrowed pointer; the layer stays
  // raw, so it is drawn through renderings at the window's scale (the form
  // every resource stores).
  void setPixels(const u8* pixels);
  // The empty state; renderings and colour index stay.
  void reset();

  //==== colour
  i32 colourIndex() const noexcept { return colourIndex_; }

  //==== renderings at display scale
  // The layer itself when encoded; else its run-length rendering at scale,
  // made on first request and kept. Any thread.
  CImageLayer* getRendered(f64 scale);
  // Frees the scratch contexts that renderings keep for the next one. They
  // live in a process-wide list, so a library that is unloaded frees them
  // first; call it only when no rendering can run. Later renderings make new ones.
  static void releaseIdleResampleContexts();
  // Geometry of the rendering at scale; output pixel n samples the source at
  // sourceOffset + n * step (source pixel units, integers at pixel centres).
  void getRenderGeometry(f64 scale, i32& width, i32& height, i32& xOffset, i32& yOffset, f64& xSourceOffset,
                         f64& ySourceOffset, f64& step) const;
  i32 renderingCount() const noexcept;

  //==== resampling
  // Separable Lanczos scaling of channels (1..4) interleaved bytes per pixel;
  // see CImageResampler.h. Returns the rows written, or 0 when nothing was done.
  static i32 resample(CResampleContext* context, const u8* source, i32 sourceWidth, i32 sourceHeight,
                      u8* destination, i32 destinationWidth, i32 destinationHeight, i32 channels,
                      const CResampleParams* params);

  //==== fill shade
  // From width x height source pixels: for 32-bit sources the rounded mean of
  // byte 0 over rows and columns 1..min(size - 1, 6) (255 below 2 x 2), else
  // byte 0 of the first pixel (255 when there are none).
  static i32 computeFillShade(const u8* pixels, i32 width, i32 height, i32 bitsPerSourcePixel) noexcept;

private:
  CImageLayer* makeRendering(f64 scale, CResampleContext& context) const;

  CPtrArray<CImageLayer> renderings_; // owned
  i32 colourIndex_ = 0;
};

} // namespace kel
