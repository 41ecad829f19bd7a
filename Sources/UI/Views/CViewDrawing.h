#pragma once
// The drawing services views offer their controls, on a render job: image
// lists (one prepared rendering per layer of an image, optionally tiled),
// straight lines, and the choice and running of a curve record's routine.
// Positions are window pixels; the job's origin is taken off, and drawing
// stays inside the given clip (job coordinates).
//
// Threads: the render job's thread; nothing shared is written.

#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "UI/Drawing/CFillRecord.h"
#include "UI/Drawing/CPreparedImage.h"
#include "UI/Windows/CWindowRendererThread.h"

namespace kel {

class CColor;
class CImage;
class CImageLayer;
class CImageSet;

// The renderings a control requested for one image of its image set.
struct CPreparedImageList {
  i32 width = 0; // window pixels
  i32 height = 0;
  CSmallArray<CPreparedImage*, 8 * sizeof(void*)> layers;
};

// An image list a control draws frame after frame, with what it was looked
// up from: the image and its layers' renderings are found again only when
// the image set, the range, the number or the UI scale change. The records
// the list points to for found renderings are its own (see
// CView::requestKeptImageLayers).
struct CKeptImageList {
  CPreparedImageList list;
  const CImageSet* set = nullptr;
  CString range;
  i32 index = -1;
  bool useRange = false;
  f64 uiScale = 0.0;
  bool isFound = false;
  const CImage* image = nullptr;
  CSmallArray<const CImageLayer*, 8 * sizeof(void*)> renderings;
  CSmallArray<CPreparedImage, 4 * sizeof(CPreparedImage)> records;
};

// Every layer of list at (x, y), clipped to clip; with tileX or tileY
// repeated at the list's size over the whole job in that direction.
void drawImageList(CWindowRendererThread& job, const CPreparedImageList& list, i32 x, i32 y,
                   const CPixelRect& clip, bool tileX, bool tileY);

// A horizontal line at from's y when the x coordinates differ, else a
// vertical one at from's x, both ends included, in shade of colour (white
// past 255 or without shades) at strength x the colour's opacity; clipped
// to the job's clip.
void drawStraightLine(CWindowRendererThread& job, i32 fromX, i32 fromY, i32 toX, i32 toY, const CColor& colour,
                      i32 shade, f64 strength);

// An image of a view's image set: number index, or with useRange the first
// number of the named range (0 for a range that does not exist) plus index.
// Null without a set, outside the set, for a gap or an image without layers.
const CImage* lookUpViewImage(const CImageSet* set, i32 index, bool useRange, const CString& range);
// The size of an image's first layer in window pixels: its stored size plus
// its extensions, over the layer's scale, times uiScale when scaled, each
// truncated. 0 x 0 for a null image.
void viewImageSize(const CImage* image, f64 uiScale, bool scaled, f64& width, f64& height) noexcept;

// Where an image of size lies in a slot edge at position with length:
// align 1 at the far end, 0 centred (half away from zero), else at position.
i32 alignImageCoord(i32 position, i32 length, i32 size, i32 align) noexcept;

// Sets record's routine for its point count and kind; from 2 points on the
// opacity is multiplied by drawOpacity first.
void chooseFillRoutine(CFillRecord& record, bool isThin, bool isColumnCurve, bool isAreaFill, f64 drawOpacity);
// Runs record's routine on the job's target with the job's offset and clip.
void runFill(CWindowRendererThread& job, const CFillRecord& record);

} // namespace kel
