#pragma once
// CImage: an ordered stack of layers (CImageLayer), layer 0 drawn first.
//
// Images come from image sets and fonts, whose containers hold one image
// record per image:
//   0  u16   layer count
//   2        that many layer records (CImageLayer.h), nothing between them
//
// Call sequence: load (replacing any layers), then draw the layers; save
// writes the same record. A failed load leaves the layers read before the
// failure; the image stays destroyable and the caller discards it.
//
// Ownership: the image owns its layers (pool objects); layers may borrow their
// pixels from the stream's storage, which must outlive the image.
// Threads: built on one thread, then only read.

#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"
#include "Other/Graphics/CImageLayer.h"

namespace kel {

class CImage : public CKelMemAllocator {
public:
  CImage() = default;
  ~CImage() override;
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  [[nodiscard]] CError* load(CInputStream& in);
  [[nodiscard]] CError* save(COutputStream& out) const;
  // Deletes every layer (and so their renderings and own pixels).
  void clearLayers();

  i32 layerCount() const noexcept { return layers_.count(); }
  CImageLayer* layer(i32 i) const noexcept { return layers_[i]; }

private:
  CPtrArray<CImageLayer> layers_; // owned
};

} // namespace kel
