// The update step of the layout driver: the total and clipped area of each
// queued view area, cut by its ancestors, and the telling of its view when
// either changed. Parents still waiting in the same list are brought up to
// date first, so a child is always cut by its parent's current clipped area.

#include "UI/Layout/CViewArea.h"

#include "Core/NumberText.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"
#include "UI/Support/FloatTolerance.h"

#include <cmath>

namespace kel {

namespace {

bool isEmptyRect(const f64 r[4]) noexcept {
  return r[2] < 1e-5 || r[3] < 1e-5;
}

// r becomes its intersection with a; an empty r stays as it is, and an empty
// result keeps r's x and y with width and height 0.
void intersect(f64 r[4], const f64 a[4]) noexcept {
  if (isEmptyRect(r))
    return;
  const f64 left = std::fmax(r[0], a[0]);
  const f64 width = std::fmin(r[0] + r[2], a[0] + a[2]) - left;
  if (width > 0.0) {
    const f64 top = std::fmax(r[1], a[1]);
    const f64 height = std::fmin(r[1] + r[3], a[1] + a[3]) - top;
    if (height > 0.0) {
      r[0] = left;
      r[1] = top;
      r[2] = width;
      r[3] = height;
      return;
    }
  }
  r[2] = 0.0;
  r[3] = 0.0;
}

void grow(f64 r[4], f64 left, f64 top, f64 right, f64 bottom) noexcept {
  if (isEmptyRect(r))
    return;
  r[0] -= left;
  r[1] -= top;
  r[2] += left + right;
  r[3] += top + bottom;
}

bool rectDiffers(const f64 a[4], const f64 b[4]) noexcept {
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a[i] - b[i]) > (std::fabs(a[i]) + std::fabs(b[i])) * kEpsilon)
      return true;
  return false;
}

} // namespace

void CViewArea::computeRects(CViewArea* driverArea, f64 total[4], f64 clip[4]) const {
  for (i32 i = 0; i < 4; ++i)
    clip[i] = total[i] = value(kAreaX + i);
  if (isScrollable_) {
    const f64 cw = (value(kAreaWidth) - value(kScrollerWidth)) / value(kRatioX);
    const f64 ch = (value(kAreaHeight) - value(kScrollerHeight)) / value(kRatioY);
    clip[2] -= value(kScrollerWidth);
    clip[3] -= value(kScrollerHeight);
    total[0] = value(kAreaX) - value(kScrollOffsetX) * cw;
    total[1] = value(kAreaY) - value(kScrollOffsetY) * ch;
    total[2] = cw;
    total[3] = ch;
  }
  const f64 s = driverArea->uiScaleValue();
  const f64 left = roundAwayFromZero(spread_[1] * s);
  const f64 top = roundAwayFromZero(spread_[3] * s);
  const f64 right = roundAwayFromZero(spread_[2] * s);
  const f64 bottom = roundAwayFromZero(spread_[0] * s);
  grow(clip, left, top, right, bottom);
  grow(total, left, top, right, bottom);
}

CError* CViewArea::refreshArea(CViewArea* driverArea, CViewArea* area) {
  area->removeFromDrain(kUpdateDrain);
  if (!area->isEffectivelyVisible_) {
    static constexpr f64 kZero[4] = {};
    for (f64& v : area->totalArea_)
      v = 0.0;
    if (area->handler_ != nullptr)
      KEL_TRY(area->handler_->handleViewAreaUpdate(kZero, kZero));
    return nullptr;
  }
  f64 total[4];
  f64 clip[4];
  for (i32 attempt = 0; attempt < 2; ++attempt) {
    area->computeRects(driverArea, total, clip);
    bool ancestorUpdated = false;
    if (area->unclipLevel_ == -1)
      KEL_TRY(clipToScrollAncestors(area, clip, ancestorUpdated));
    else if (area->unclipLevel_ == -2)
      intersect(clip, area->root_->clipArea_);
    else
      KEL_TRY(clipToAncestors(area, clip, area->unclipLevel_, ancestorUpdated));
    if (!ancestorUpdated)
      break;
  }
  if (!rectDiffers(clip, area->clipArea_) && !rectDiffers(total, area->totalArea_) && !area->forceUpdate_)
    return nullptr;
  for (i32 i = 0; i < 4; ++i) {
    area->clipArea_[i] = clip[i];
    area->totalArea_[i] = total[i];
  }
  area->forceUpdate_ = false;
  if (area->handler_ != nullptr)
    KEL_TRY(area->handler_->handleViewAreaUpdate(area->totalArea_, area->clipArea_));
  area->solver_->queueInvalidate(area);
  return nullptr;
}

// The parent p cuts rect: its inside (its whole total area for an overlay, no
// inside at all for a scroller, which may cover p's scroller strips), then its
// clipped area.
void CViewArea::cutBy(CViewArea* area, CViewArea* p, f64 rect[4]) {
  f64 pclip[4] = {p->clipArea_[0], p->clipArea_[1], p->clipArea_[2], p->clipArea_[3]};
  if (area->isInScroller_ && p->isScrollable_) {
    pclip[2] += p->value(kScrollerWidth);
    pclip[3] += p->value(kScrollerHeight);
  } else {
    f64 inner[4] = {p->totalArea_[0], p->totalArea_[1], p->totalArea_[2], p->totalArea_[3]};
    if (area->placement_ != kPlacementOverlay) {
      inner[0] += p->value(kInnerBorderLeft);
      inner[1] += p->value(kInnerBorderTop);
      inner[2] -= p->value(kInnerBorderRight) + p->value(kInnerBorderLeft);
      inner[3] -= p->value(kInnerBorderBottom) + p->value(kInnerBorderTop);
    }
    intersect(rect, inner);
  }
  intersect(rect, pclip);
}

// Steps up from area: a window overlay is cut by the root's clipped area and
// ends the walk (parent null); otherwise parent is the parent area, brought up
// to date first when it waits in the update list being drained.
CError* CViewArea::nextAncestor(CViewArea* area, f64 rect[4], bool& ancestorUpdated, CViewArea*& parent) {
  parent = nullptr;
  if (area->placement_ == kPlacementWindowOverlay) {
    intersect(rect, area->root_->clipArea_);
    return nullptr;
  }
  parent = area->parent_;
  if (parent != nullptr && parent->lists_[kUpdateDrain] != nullptr) {
    KEL_TRY(refreshArea(area, parent));
    ancestorUpdated = true;
  }
  return nullptr;
}

CError* CViewArea::clipToAncestors(CViewArea* area, f64 rect[4], i32 level, bool& ancestorUpdated) {
  // A loop over the ancestors; a level that has become negative keeps cutting.
  for (;; --level) {
    CViewArea* p = nullptr;
    KEL_TRY(nextAncestor(area, rect, ancestorUpdated, p));
    if (p == nullptr)
      return nullptr;
    if (!p->isEffectivelyVisible_) {
      if (level < 1)
        for (i32 i = 0; i < 4; ++i)
          rect[i] = 0.0;
      return nullptr;
    }
    if (level < 1)
      cutBy(area, p, rect);
    area = p;
  }
}

CError* CViewArea::clipToScrollAncestors(CViewArea* area, f64 rect[4], bool& ancestorUpdated) {
  for (;;) {
    CViewArea* p = nullptr;
    KEL_TRY(nextAncestor(area, rect, ancestorUpdated, p));
    if (p == nullptr || !p->isEffectivelyVisible_)
      return nullptr;
    if (p->isScrollable_)
      cutBy(area, p, rect);
    area = p;
  }
}

} // namespace kel
