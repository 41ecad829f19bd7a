#pragma once
// CWindowRendererThread: one render job's drawing state. A job draws part of
// a window (its origin and size in window pixels) into its main bitmap; the
// renderer sets the clip rectangle (job coordinates) for each view it hands
// to the view's render, and views draw into the current target. The three
// work bitmaps hold a view's background while it is drawn at partial
// opacity and the two passes of a state cross-fade; they take the main
// bitmap's size, so that rectangles move between them unchanged.
//
// Ownership: the main bitmap belongs to the caller (a sector's cached image);
// the work bitmaps belong to the job. Threads: one job is drawn by one
// thread at a time; jobs share nothing.

#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/Drawing/CLinearBitmap.h"

namespace kel {

class CWindowRendererThread : public CKelMemAllocator {
public:
  // Points the job at bitmap, covering window pixels from (x, y); the clip
  // becomes the whole bitmap and the work bitmaps follow its size.
  void begin(CLinearBitmap& bitmap, i32 x, i32 y);

  i32 originX = 0;
  i32 originY = 0;
  i32 width = 0;
  i32 height = 0;
  CPixelRect clip; // job coordinates
  CLinearBitmap* mainBitmap = nullptr;
  CLinearBitmap* target = nullptr;
  CLinearBitmap opacityLayer;
  CLinearBitmap morphSourceLayer;
  CLinearBitmap morphTargetLayer;
  CString imageSetRange; // the range name in effect for the drawing
  // The colour state the view being drawn reads its colours in; set by the
  // view for each of its passes, so jobs drawing one view at once never
  // share a selection.
  i32 colorStateIndex = 0;
};

// The intersection of two pixel rectangles; an empty result has width and
// height 0 and keeps a's x and y.
CPixelRect intersectPixelRects(const CPixelRect& a, const CPixelRect& b) noexcept;
inline bool isEmptyPixelRect(const CPixelRect& r) noexcept { return r.width <= 0 || r.height <= 0; }

} // namespace kel
