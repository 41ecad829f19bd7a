// Renderings of raw layers at a window's display scale: made once per layer
// and scale with the Lanczos resampler, kept in the layer's renderings list in
// run-length form.
//
// One process-wide spin lock guards every layer's renderings list and the
// list of idle resampling contexts; it is held only for the list searches,
// the push and pop and the append. Resampling and encoding run unlocked, each
// on a context and a rendering no other thread sees. When two threads make
// the same rendering at once, the first to append wins and the other deletes
// its copy, so every caller returns the rendering that stays in the list.
// Idle contexts are kept for the life of the process (about one per worker
// thread that rendered at the same time), so their weight caches, tap tables
// and buffers serve the next rendering.

#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/CImageResampler.h"
#include "Platform/CSpinLock.h"

#include <cmath>

namespace kel {

namespace {

constinit CSpinLock renderingLock;
constinit CResampleContext* idleContexts = nullptr;

constexpr f64 kRenderRadius = 3.0;

// A rendering of that exact scale in the list, or null. Under the lock.
CImageLayer* findRendering(const CPtrArray<CImageLayer>& renderings, f64 scale) noexcept {
  for (CImageLayer* rendering : renderings)
    if (rendering->scale() == scale)
      return rendering;
  return nullptr;
}

// The exact extent cut to whole 1/128 pixels before rounding up, so rounding
// noise below 1/128 does not add a pixel.
i32 renderedExtent(f64 extent, f64 ratio) noexcept {
  return static_cast<i32>(std::ceil(std::trunc(extent * 128.0 * ratio) / 128.0));
}

// Moves the content toward the origin by the rounding excess of one axis
// (alignment 2: all of it, 1: half of it).
f64 alignmentShift(i32 alignment, i32 size, f64 exactSize, f64 step) noexcept {
  const f64 excess = (size - exactSize) * step;
  return alignment == 2 ? excess : (alignment == 1 ? excess * 0.5 : 0.0);
}

} // namespace

void CImageLayer::getRenderGeometry(f64 scale, i32& width, i32& height, i32& xOffset, i32& yOffset,
                                    f64& xSourceOffset, f64& ySourceOffset, f64& step) const {
  if (scale == scale_) {
    width = width_;
    height = height_;
    xOffset = xOffset_;
    yOffset = yOffset_;
    xSourceOffset = 0.0;
    ySourceOffset = 0.0;
    step = 1.0;
    return;
  }
  const f64 ratio = scale * inverseScale_;
  step = 1.0 / ratio;
  xOffset = static_cast<i32>(std::floor(xOffset_ * ratio));
  yOffset = static_cast<i32>(std::floor(yOffset_ * ratio));
  const f64 dx = step * xOffset - xOffset_;
  const f64 dy = step * yOffset - yOffset_;
  width = renderedExtent(width_ - dx, ratio);
  height = renderedExtent(height_ - dy, ratio);
  xSourceOffset = dx + step * 0.5 - 0.5 + alignmentShift(alignment_ & 3, width, (width_ - dx) * ratio, step);
  ySourceOffset =
      dy + step * 0.5 - 0.5 + alignmentShift((alignment_ >> 2) & 3, height, (height_ - dy) * ratio, step);
}

i32 CImageLayer::renderingCount() const noexcept {
  const CSpinLockGuard guard(renderingLock);
  return renderings_.count();
}

void CImageLayer::releaseIdleResampleContexts() {
  CResampleContext* list = nullptr;
  {
    const CSpinLockGuard guard(renderingLock);
    list = idleContexts;
    idleContexts = nullptr;
  }
  while (list != nullptr) {
    CResampleContext* next = list->next;
    delete list;
    list = next;
  }
}

CImageLayer* CImageLayer::getRendered(f64 scale) {
  if (encoded_)
    return this;
  CResampleContext* context = nullptr;
  {
    const CSpinLockGuard guard(renderingLock);
    if (CImageLayer* found = findRendering(renderings_, scale))
      return found;
    context = idleContexts;
    if (context != nullptr)
      idleContexts = context->next;
  }
  if (context == nullptr)
    context = new CResampleContext();

  CImageLayer* rendering = makeRendering(scale, *context);

  CImageLayer* found = nullptr;
  {
    const CSpinLockGuard guard(renderingLock);
    context->next = idleContexts;
    idleContexts = context;
    found = findRendering(renderings_, scale);
    if (found == nullptr)
      renderings_.add(rendering);
  }
  if (found != nullptr) {
    delete rendering;
    return found;
  }
  return rendering;
}

CImageLayer* CImageLayer::makeRendering(f64 scale, CResampleContext& context) const {
  CImageLayer* rendering = new CImageLayer();
  rendering->colourIndex_ = colourIndex_;
  rendering->alignment_ = alignment_;
  rendering->bytesPerPixel_ = bytesPerPixel_;
  rendering->scale_ = scale;
  rendering->inverseScale_ = 1.0 / scale;
  rendering->widthExtension_ = 0;
  rendering->heightExtension_ = 0;
  rendering->advance_ = 0.0;
  const i32 sourceBits = 8 * bytesPerPixel_;

  i32 width = 0, height = 0, xOffset = 0, yOffset = 0;
  f64 xSourceOffset = 0.0, ySourceOffset = 0.0, step = 1.0;
  getRenderGeometry(scale, width, height, xOffset, yOffset, xSourceOffset, ySourceOffset, step);
  rendering->width_ = width;
  rendering->height_ = height;
  rendering->xOffset_ = xOffset;
  rendering->yOffset_ = yOffset;

  if (scale == scale_) {
    rendering->fillShade_ = fillShade_ >= 0 ? fillShade_ : computeFillShade(pixels(), width_, height_, sourceBits);
    rendering->setBitmap(pixels(), sourceBits);
    return rendering;
  }

  const std::size_t bytes = static_cast<std::size_t>(width > 0 ? width : 0) *
                            static_cast<std::size_t>(height > 0 ? height : 0) *
                            static_cast<std::size_t>(bytesPerPixel_);
  u8* buffer = static_cast<u8*>(memPoolAlloc(bytes));
  // A negative step takes the geometry's step and source offsets as they are.
  CResampleParams params;
  params.xStep = -step;
  params.yStep = -step;
  params.xOffset = xSourceOffset;
  params.yOffset = ySourceOffset;
  params.radius = kRenderRadius;
  resample(&context, pixels(), width_, height_, buffer, width, height, bytesPerPixel_, &params);
  rendering->fillShade_ = fillShade_ >= 0 ? fillShade_ : computeFillShade(buffer, width, height, sourceBits);
  rendering->setBitmap(buffer, sourceBits);
  memPoolFree(buffer);
  return rendering;
}

} // namespace kel
