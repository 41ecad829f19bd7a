#pragma once
// CFillRecord: a curve to draw (meter and spectrum traces, filter responses,
// polylines of graphs): its points, colour, opacity, gradient settings and the
// CLinearBitmap routine chosen to draw it.
//
// Call sequence: a view fills the record while it updates its data, chooses
// `routine` (drawNothing for fewer than 2 points; drawThinPolyline,
// traceColumnCurve or fillColumnCurve for thin curves; strokePolyline or
// strokeColumnCurve with a brush), and each render job calls
// (bitmap.*routine)(record, offsetX, offsetY, clip) on its own bitmap.
//
// Every routine adds offsetX, offsetY to the record's coordinates to get
// bitmap pixels and touches nothing outside clip, which lies inside the bitmap.
//
// Column curves carry one sample per pixel column: point i lies at column
// floor(first x) + i; the trace and the area fill read only the y values.
//
// Ownership: the record points at the points, the colour and the brush without
// owning them. Threads: routines only read the record, so several render jobs
// may draw it at once into different bitmaps; it must not change meanwhile.

#include "Core/KelTypes.h"

namespace kel {

class CBrush;
class CColor;
class CLinearBitmap;
struct CFillRecord;
struct CPixelRect;

using CFillRoutine = void (CLinearBitmap::*)(const CFillRecord&, i32, i32, const CPixelRect&);

struct CFillRecord {
  CFillRoutine routine = nullptr;
  const f64* points = nullptr;  // count pairs (x, y), window coordinates
  const f64* points2 = nullptr; // the second curve of the area fill
  u32 count = 0;
  const CColor* color = nullptr;
  f64 opacity = 1.0;
  f64 areaHeight = 0.0;
  f64 areaTop = 0.0;
  f64 topValue = 1.0;
  f64 splitValue = 1.0;
  f64 splitFraction = 1.0;
  bool isAlphaGradient = false;
  const CBrush* brush = nullptr;
  u32 shade = 255;
  bool hasEdge = false;
  bool hasSecondCurve = false;
};

// Cohen-Sutherland clip window; points on its border are inside.
struct CClipWindow {
  f64 xmin = 0.0;
  f64 ymin = 0.0;
  f64 xmax = 0.0;
  f64 ymax = 0.0;
};

// Clips the segment (x0, y0)-(x1, y1) to the window: true when nothing of it
// remains, else false with the ends moved onto the window.
bool clipSegment(const CClipWindow& window, f64& x0, f64& y0, f64& x1, f64& y1) noexcept;

// The packed pixel of a colour's shade, 255 in the fourth byte; white when the
// index is 256 or more or the colour (or its table) is missing.
u32 packedShade(const CColor* colour, u32 shade) noexcept;

} // namespace kel
