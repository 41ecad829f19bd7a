#pragma once
// CSectorGrid: the grid arithmetic of a window's sector map (CSectorMap.h):
// the cell size for a window size and scale, and which sectors a rectangle
// covers.
//
// Coordinates are window device pixels; rectangles are doubles (x, y, width,
// height, y downwards) and empty when the width or the height is below 1e-5.
// The cell size is a multiple of the scale's step, so every cell border lies
// on whole device pixels and on whole logical pixels.
// Threads: user-interface thread; no locks.

#include "Core/KelTypes.h"

namespace kel {

struct CSectorRect {
  f64 x = 0.0;
  f64 y = 0.0;
  f64 width = 0.0;
  f64 height = 0.0;

  bool isEmpty() const noexcept { return width < 1e-5 || height < 1e-5; }
  // Grows this rectangle to hold r (nothing for an empty r; r itself when this one is empty).
  void add(const CSectorRect& r) noexcept;
};

// Sectors first to last, both ends included; first 0, last -1 when none.
struct CSectorRange {
  i32 firstColumn = 0;
  i32 lastColumn = -1;
  i32 firstRow = 0;
  i32 lastRow = -1;

  bool isEmpty() const noexcept { return lastColumn < firstColumn || lastRow < firstRow; }
  bool contains(i32 column, i32 row) const noexcept {
    return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
  }
  bool contains(const CSectorRange& other) const noexcept {
    return other.firstColumn >= firstColumn && other.lastColumn <= lastColumn && other.firstRow >= firstRow &&
           other.lastRow <= lastRow;
  }
};

class CSectorGrid {
public:
  // The grid step of a scale: 100 x scale rounded, divided by 100 or 10 when
  // it is a multiple of them (1 -> 1, 1.5 -> 15, 1.25 -> 125). A scale whose
  // step would be 0 (below 0.005, or not a number) gets step 1.
  static i32 stepOf(f64 scale) noexcept;
  // n rounded up to a multiple of step.
  static i32 roundUp(i32 n, i32 step) noexcept { return (n + step - 1) - (n + step - 1) % step; }
  // A pixel count from a double: rounded half away from zero, 0 for negative values.
  static i32 pixelCount(f64 v) noexcept;

  f64 scale() const noexcept { return scale_; }
  i32 cellWidth() const noexcept { return cellWidth_; }
  i32 cellHeight() const noexcept { return cellHeight_; }
  i32 columns() const noexcept { return columns_; }
  i32 rows() const noexcept { return rows_; }
  static i32 key(i32 column, i32 row) noexcept { return row << 16 | column; }

  // The sectors rect covers; a rectangle outside the window covers the nearest border sectors.
  CSectorRange getSectorRange(const CSectorRect& rect) const noexcept;

protected:
  f64 scale_ = 1.0;
  i32 cellWidth_ = 256;
  i32 cellHeight_ = 128;
  i32 columns_ = 0;
  i32 rows_ = 0;
};

} // namespace kel
