#pragma once
// CSectorMap: a window cut into sectors (cells of about 240 x 144 device
// pixels). For each sector it keeps the views that overlap it, grouped by
// stacking key, a cached image of the sector and what in it must be drawn
// again; for the window it keeps the set of dirty sectors and one dirty
// rectangle to show at the next paint. The same per-sector lists answer
// which view lies under the mouse without walking the view tree.
//
// Views report to the map: moveView after each layout of a view, removeView
// when a view leaves the tree, invalidateRect for each rectangle to repaint,
// addView (over the whole window) when a view is hidden. The window renderer
// calls setGeometry on every change of the window's size or scale, and during
// a paint consumes dirtySectors, dirtyArea and the sectors' dirtyRect, takes
// sectors through renderLock and keeps its jobs in renderJobs.
//
// The map is written over the view class and reaches views only through
// CSectorViewAccess<View> (the stacking key, the dynamic, decorative and
// click-through flags, visibility, clipped area, effective opacity, hint,
// parent and child views), so the grid and its bookkeeping stand on their own.
//
// Ownership: the map owns its sectors and their bitmaps, the window bitmap
// and the kept render jobs; views are held by pointer only. Threads: every
// operation runs on the user-interface thread without a lock; render jobs
// read and draw sectors only during a paint, while the user-interface thread
// makes no call of this class.

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"
#include "Platform/CSpinLock.h"
#include "UI/Drawing/CLinearBitmapDC.h"
#include "UI/Drawing/CSectorGrid.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kel {

// Specialised for each view class the map is used with.
template <class View>
struct CSectorViewAccess;

template <class View>
using CSectorViewList = CSmallArray<View*, 8 * sizeof(void*)>;

template <class View>
struct CSectorOf : public CKelMemAllocator {
  i32 cellWidth = 0;
  i32 cellHeight = 0;
  i32 column = 0;
  i32 row = 0;
  i32 localX = 0;
  i32 localY = 0;
  i32 width = 0; // smaller than the cell in the last column
  i32 height = 0; // and in the last row
  i32 x = 0;
  i32 y = 0;
  i32 nominalWidth = 0;
  i32 nominalHeight = 0;
  CPixelRect redrawRect; // the renderer's, in sector pixels
  CLinearBitmapDC bitmap; // the cached image, cell-sized, placed at (x, y)
  CLinearBitmap* target = nullptr; // the renderer's
  CLinearBitmap workBitmaps[4];
  CTreeMap<i32, CSectorViewList<View>> layers; // stacking key -> views in tree order
  // The views of layers in stacking order with the pixels each covers in
  // the sector (sector pixels), those covering none left out. The painter
  // works them out again at the first paint after the map marks them stale
  // (the sector's views, their places or the sector's size changed): a
  // paint of a small rectangle then compares rectangles instead of reaching
  // every view.
  struct SViewPixels {
    View* view;
    CPixelRect inSector;
  };
  std::vector<SViewPixels> viewPixels;
  bool viewPixelsStale = true;
  CSectorViewList<View> drawnViews; // empty: the renderer redraws the whole sector
  // The sector's pixels with its static views drawn and none of the
  // dynamic views over them (those come later in the stacking order), as
  // the last paint of the whole sector left them. While no static view has
  // asked for a repaint here since, and the sector's views and places are
  // the same, a paint of part of the sector copies its static views' pixels
  // from here instead of drawing them again: a moving meter or spectrum
  // costs its own drawing, not that of the graph and frames under it.
  CLinearBitmap backdrop;
  bool backdropValid = false;
  bool hasDynamicViews = false; // as the last paint found
  CSectorRect dirtyRect; // window pixels
  CSectorOf* nextRendered = nullptr;

  bool holdsDrawn(const View* view) const noexcept {
    return std::find(drawnViews.begin(), drawnViews.end(), view) != drawnViews.end();
  }
  CSectorRect windowRect() const noexcept { return {f64(x), f64(y), f64(width), f64(height)}; }
};

template <class View, class Access = CSectorViewAccess<View>>
class CSectorMapOf : public CSectorGrid {
public:
  using Sector = CSectorOf<View>;

  CSectorMapOf() = default;
  CSectorMapOf(const CSectorMapOf&) = delete;
  CSectorMapOf& operator=(const CSectorMapOf&) = delete;
  ~CSectorMapOf() {
    for (Sector* s : sectors_)
      delete s;
  }

  //==== geometry
  void setGeometry(View* rootView, f64 width, f64 height, f64 scale);

  //==== what views report
  void addView(const CSectorRect& rect, const View* view) {
    forRange(getSectorRange(rect), [&](Sector& s) {
      if (s.holdsDrawn(view))
        s.drawnViews.clear();
      s.backdropValid = false;
      mark(s);
    });
  }
  void removeView(View* view, const CSectorRect& rect);
  void moveView(View* view, const CSectorRect& oldRect, const CSectorRect& newRect);
  void invalidateRect(const CSectorRect& rect, const View* view) {
    if (rect.isEmpty())
      return;
    dirtyArea_.add(rect);
    const bool isStatic = !Access::isDynamic(view);
    forRange(getSectorRange(rect), [&](Sector& s) {
      if (isStatic) {
        if (s.holdsDrawn(view))
          s.drawnViews.clear();
        s.backdropValid = false;
      }
      s.dirtyRect.add(rect);
      mark(s);
    });
  }

  //==== questions
  View* findViewAt(f64 x, f64 y, bool hintMode, bool skipClickThrough) const;
  bool isInDrawnList(const Sector& sector, const View* view) const noexcept {
    return !Access::isDynamic(view) && sector.holdsDrawn(view);
  }
  Sector* sector(i32 column, i32 row) const noexcept { return sectors_[row * columns_ + column]; }

  //==== the renderer's
  CLinearBitmapDC& windowBitmap() noexcept { return windowBitmap_; }
  CSectorRect& dirtyArea() noexcept { return dirtyArea_; }
  CTreeMap<i32, u8>& dirtySectors() noexcept { return dirtySectors_; }
  CSpinLock& renderLock() noexcept { return renderLock_; }
  CSmallArray<Sector*, 8 * sizeof(void*)>& renderList() noexcept { return renderList_; }
  Sector*& renderedHead() noexcept { return renderedHead_; }
  Sector*& renderedTail() noexcept { return renderedTail_; }
  std::vector<std::unique_ptr<CCheckedObject>>& renderJobs() noexcept { return renderJobs_; }
  u64& workEstimate() noexcept { return workEstimate_; }
  i32& viewCount() noexcept { return viewCount_; }

private:
  void mark(const Sector& s) { dirtySectors_.findOrInsert(key(s.column, s.row))->value = 1; }
  // Column by column, and in each column row by row.
  template <class F>
  void forRange(const CSectorRange& r, F&& f) {
    for (i32 c = r.firstColumn; c <= r.lastColumn; ++c)
      for (i32 row = r.firstRow; row <= r.lastRow; ++row)
        f(*sector(c, row));
  }
  // Row by row, and in each row column by column.
  template <class F>
  void forRangeByRows(const CSectorRange& r, F&& f) {
    for (i32 row = r.firstRow; row <= r.lastRow; ++row)
      for (i32 c = r.firstColumn; c <= r.lastColumn; ++c)
        f(*sector(c, row));
  }
  static bool removeFrom(CSectorViewList<View>& list, const View* view) {
    View** at = std::find(list.begin(), list.end(), view);
    if (at == list.end())
      return false;
    list.removeAt(static_cast<i32>(at - list.begin()));
    return true;
  }
  void collect(Sector& s, View* v) const;
  void layOutLastColumnAndRow(i32 w, i32 h);

  CLinearBitmapDC windowBitmap_;
  CSmallArray<Sector*, 8 * sizeof(void*)> sectors_;
  CSpinLock renderLock_;
  Sector* renderedTail_ = nullptr;
  Sector* renderedHead_ = nullptr;
  CSectorRect dirtyArea_;
  CTreeMap<i32, u8> dirtySectors_;
  CSmallArray<Sector*, 8 * sizeof(void*)> renderList_;
  std::vector<std::unique_ptr<CCheckedObject>> renderJobs_;
  u64 workEstimate_ = 0;
  i32 viewCount_ = 0;
};

//==== geometry

template <class View, class Access>
void CSectorMapOf<View, Access>::setGeometry(View* rootView, f64 width, f64 height, f64 scale) {
  const i32 oldCellWidth = cellWidth_;
  const i32 oldCellHeight = cellHeight_;
  const i32 oldColumns = columns_;
  const i32 oldRows = rows_;
  scale_ = scale;
  const i32 step = stepOf(scale);
  const bool tall = height > width;
  cellWidth_ = roundUp(tall ? 144 : 240, step);
  cellHeight_ = roundUp(tall ? 240 : 144, step);
  const i32 w = pixelCount(width);
  const i32 h = pixelCount(height);
  columns_ = static_cast<i32>((i64(cellWidth_) + w - 1) / cellWidth_);
  rows_ = static_cast<i32>((i64(cellHeight_) + h - 1) / cellHeight_);
  windowBitmap_.setScale(scale);
  windowBitmap_.setAlignment(step);
  windowBitmap_.setPlacement({0, 0, roundUp(w, step), roundUp(h, step)});

  if (cellWidth_ == oldCellWidth && cellHeight_ == oldCellHeight && columns_ == oldColumns && rows_ == oldRows) {
    if (columns_ == 0 || rows_ == 0)
      return;
    layOutLastColumnAndRow(w, h);
    const CLinearBitmapDC& first = sectors_[0]->bitmap;
    if (first.scale() == scale && first.alignment() == step)
      return;
    // A change of scale alone redraws nothing.
    for (Sector* s : sectors_) {
      s->bitmap.setScale(scale);
      s->bitmap.setAlignment(step);
    }
    return;
  }

  // Sectors of the old grid are reused when the cell size stays.
  const bool reuse = cellWidth_ == oldCellWidth && cellHeight_ == oldCellHeight;
  CSmallArray<Sector*, 8 * sizeof(void*)> old(std::move(sectors_));
  sectors_ = CSmallArray<Sector*, 8 * sizeof(void*)>();
  if (!reuse) {
    for (Sector* s : old)
      delete s;
    old.clear();
    renderJobs_.clear();
  }
  dirtyArea_ = {0.0, 0.0, width, height};
  dirtySectors_.clear();
  sectors_.setCount(columns_ * rows_);
  for (i32 r = 0; r < rows_; ++r) {
    for (i32 c = 0; c < columns_; ++c) {
      Sector* s = nullptr;
      if (reuse && c < oldColumns && r < oldRows) {
        s = old[r * oldColumns + c];
        old[r * oldColumns + c] = nullptr;
      } else {
        s = new Sector;
        s->cellWidth = cellWidth_;
        s->cellHeight = cellHeight_;
        // Cleared: a part no view draws must not show what the memory held.
        logAndDestroyError(s->bitmap.resize(cellWidth_, cellHeight_, true));
      }
      sectors_[r * columns_ + c] = s;
      s->column = c;
      s->row = r;
      s->localX = 0;
      s->localY = 0;
      s->width = c == columns_ - 1 ? w - cellWidth_ * c : cellWidth_;
      s->height = r == rows_ - 1 ? h - cellHeight_ * r : cellHeight_;
      s->x = cellWidth_ * c;
      s->y = cellHeight_ * r;
      s->nominalWidth = cellWidth_;
      s->nominalHeight = cellHeight_;
      s->bitmap.setScale(scale);
      s->bitmap.setAlignment(step);
      s->bitmap.setPlacement({s->x, s->y, cellWidth_, cellHeight_});
      s->drawnViews.clear();
      s->layers.clear();
      s->viewPixelsStale = true;
      if (rootView != nullptr)
        collect(*s, rootView);
      mark(*s);
    }
  }
  for (Sector* s : old) // those outside the new grid
    delete s;
}

// The same grid for a new size: only the last column and the last row change.
template <class View, class Access>
void CSectorMapOf<View, Access>::layOutLastColumnAndRow(i32 w, i32 h) {
  const i32 lastWidth = w - cellWidth_ * (columns_ - 1);
  if (lastWidth != sector(columns_ - 1, 0)->width) {
    for (i32 r = 0; r < rows_; ++r) {
      Sector& s = *sector(columns_ - 1, r);
      s.width = lastWidth;
      s.viewPixelsStale = true;
      s.drawnViews.clear();
      if (s.width >= 1 && s.height >= 1)
        dirtyArea_.add(s.windowRect());
      mark(s);
    }
  }
  const i32 lastHeight = h - cellHeight_ * (rows_ - 1);
  if (lastHeight != sector(columns_ - 1, rows_ - 1)->height) {
    for (i32 c = 0; c < columns_; ++c) {
      Sector& s = *sector(c, rows_ - 1);
      s.height = lastHeight;
      s.viewPixelsStale = true;
      s.drawnViews.clear();
      if (s.width >= 1 && s.height >= 1)
        dirtyArea_.add(s.windowRect());
      mark(s);
    }
  }
}

template <class View, class Access>
void CSectorMapOf<View, Access>::collect(Sector& s, View* v) const {
  if (Access::isVisible(v) && getSectorRange(Access::clipArea(v)).contains(s.column, s.row))
    s.layers.findOrInsert(Access::zIndex(v))->value.add(v);
  Access::forEachChildView(v, [&](View* child) { collect(s, child); });
}

//==== what views report

template <class View, class Access>
void CSectorMapOf<View, Access>::removeView(View* view, const CSectorRect& rect) {
  dirtyArea_.add(rect);
  const i32 z = Access::zIndex(view);
  forRange(getSectorRange(rect), [&](Sector& s) {
    CSectorViewList<View>* list = s.layers.lookup(z);
    if (list == nullptr)
      return;
    if (isInDrawnList(s, view))
      s.drawnViews.clear();
    else
      s.dirtyRect.add(rect);
    mark(s);
    s.viewPixelsStale = true;
    removeFrom(*list, view);
  });
}

template <class View, class Access>
void CSectorMapOf<View, Access>::moveView(View* view, const CSectorRect& oldRect, const CSectorRect& newRect) {
  dirtyArea_.add(oldRect);
  dirtyArea_.add(newRect);
  const CSectorRange oldRange = getSectorRange(oldRect);
  const CSectorRange newRange = getSectorRange(newRect);
  const i32 z = Access::zIndex(view);
  if (!newRange.isEmpty() && !oldRange.contains(newRange)) {
    forRangeByRows(newRange, [&](Sector& s) {
      if (oldRange.contains(s.column, s.row))
        return;
      s.dirtyRect.add(newRect);
      s.viewPixelsStale = true;
      CSectorViewList<View>& list = s.layers.findOrInsert(z)->value;
      if (std::find(list.begin(), list.end(), view) == list.end())
        list.add(view);
      mark(s);
    });
  }
  forRangeByRows(oldRange, [&](Sector& s) {
    s.dirtyRect.add(oldRect);
    mark(s);
    // The view stays here or leaves; either way its pixels changed.
    s.viewPixelsStale = true;
    if (newRange.contains(s.column, s.row))
      return;
    CSectorViewList<View>* list = s.layers.lookup(z);
    if (list == nullptr)
      return;
    if (isInDrawnList(s, view))
      s.drawnViews.clear();
    removeFrom(*list, view);
  });
}

//==== questions

template <class View, class Access>
View* CSectorMapOf<View, Access>::findViewAt(f64 x, f64 y, bool hintMode, bool skipClickThrough) const {
  if (columns_ == 0 || rows_ == 0 || std::isnan(x) || std::isnan(y))
    return nullptr;
  const i64 column = static_cast<i64>(std::lround(std::clamp(x, -2e9, 2e9))) / cellWidth_;
  const i64 row = static_cast<i64>(std::lround(std::clamp(y, -2e9, 2e9))) / cellHeight_;
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_)
    return nullptr;
  const Sector& s = *sector(static_cast<i32>(column), static_cast<i32>(row));
  // Highest stacking key first (the tree from its right end back), and in
  // each list the last view first.
  using Node = typename CTreeMap<i32, CSectorViewList<View>>::Node;
  auto rightmost = [](Node* n) {
    while (n != nullptr && n->right != nullptr)
      n = n->right;
    return n;
  };
  auto previous = [&](Node* n) {
    if (n->left != nullptr)
      return rightmost(n->left);
    while (n->parent != nullptr && n->parent->left == n)
      n = n->parent;
    return n->parent;
  };
  for (Node* n = rightmost(s.layers.root()); n != nullptr; n = previous(n)) {
    const CSectorViewList<View>& list = n->value;
    for (i32 i = list.count() - 1; i >= 0; --i) {
      View* v = list[i];
      const f64 o = Access::effectiveOpacity(v);
      if (!Access::isVisible(v) || std::fabs(o) <= std::fabs(o) * 2.2204461e-16)
        continue;
      if (Access::isDecorative(v) && !(hintMode && Access::hasHint(v)))
        continue;
      if (skipClickThrough && Access::isClickThrough(v))
        continue;
      const CSectorRect clip = Access::clipArea(v);
      if (!(clip.x <= x && x < clip.x + clip.width && clip.y <= y && y < clip.y + clip.height))
        continue;
      if (!hintMode)
        return v;
      for (View* h = v; h != nullptr; h = Access::parentView(h))
        if (Access::hasHint(h))
          return h;
    }
  }
  return nullptr;
}

} // namespace kel
