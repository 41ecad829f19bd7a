/*
 * Converts layout areas to whole pixels and keeps the slots clipped to slot 0. updateFromArea
 * creates the first two slots and must run before controls add theirs, since indexes 0 and 1 have
 * a fixed meaning. After that setSlotArea places a control's slot, and each later updateFromArea
 * clips it again.
 */
#include "UI/Views/CViewSlot.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

f64 halfAway(f64 v) noexcept { return v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v); }

} // namespace

// Snapping first absorbs small layout errors: 2.499 becomes 320 / 128 = 2.5 and then 3, the same
// as 2.5 itself.
i32 toPixelEdge(f64 v) noexcept {
  if (std::isnan(v))
    return 0;
  // Far outside any window; keeps the conversion defined.
  return static_cast<i32>(std::clamp(halfAway(halfAway(v * 128.0) / 128.0), -2e9, 2e9));
}

CPixelRect toPixelRect(const f64 area[4]) noexcept {
  const i32 left = toPixelEdge(area[0]);
  const i32 top = toPixelEdge(area[1]);
  // Sizes are differences of rounded edges: areas from 0 to 10.5 and from 10.5 to 21 get widths 11
  // and 10 and meet at 11.
  return {left, top, toPixelEdge(area[0] + area[2]) - left, toPixelEdge(area[1] + area[3]) - top};
}

bool CViewSlot::getClipRect(const CWindowRendererThread& job, CPixelRect& out) const noexcept {
  const CPixelRect moved{clipRect.x - job.originX, clipRect.y - job.originY, clipRect.width, clipRect.height};
  const CPixelRect r = intersectPixelRects(moved, job.clip);
  if (isEmptyPixelRect(r))
    return false;
  out = r;
  return true;
}

CViewSlotList::~CViewSlotList() {
  for (CViewSlot* s : slots_)
    delete s;
}

i32 CViewSlotList::addSlot() {
  auto* s = new CViewSlot;
  // Each slot is its own allocation, so this pointer stays valid when the list grows.
  s->parent = slots_.count() > 0 ? slots_[0] : nullptr;
  slots_.add(s);
  return slots_.count() - 1;
}

void CViewSlotList::setSlotArea(i32 index, const f64 rect[4], f64 areaX, f64 areaY) {
  if (index < 2 || index >= slots_.count())
    return;
  CViewSlot& s = *slots_[index];
  CPixelRect r = toPixelRect(rect);
  // The offset is rounded apart from the rectangle, so a part keeps its pixel size wherever the
  // view lies.
  r.x += toPixelEdge(areaX);
  r.y += toPixelEdge(areaY);
  s.rect = r;
  s.clipRect = intersectPixelRects(r, s.parent->clipRect);
}

void CViewSlotList::clearSlotArea(i32 index) {
  if (index < 2 || index >= slots_.count())
    return;
  // The slot stays in the list with an empty area, so the indexes after it do not move.
  slots_[index]->rect = {};
  slots_[index]->clipRect = {};
}

void CViewSlotList::updateFromArea(const f64 area[4], const f64 clipArea[4], const f64* opaqueArea) {
  while (slots_.count() < 2)
    addSlot();
  CViewSlot& clip = *slots_[0];
  clip.rect = toPixelRect(clipArea);
  clip.clipRect = clip.rect;
  CViewSlot& whole = *slots_[1];
  whole.rect = toPixelRect(area);
  whole.clipRect = intersectPixelRects(whole.rect, clip.clipRect);
  whole.hasOpaqueRect = false;
  if (opaqueArea != nullptr && opaqueArea[2] >= 1e-5 && opaqueArea[3] >= 1e-5) {
    const f64 left = std::max(opaqueArea[0], clipArea[0]);
    const f64 width = std::min(opaqueArea[0] + opaqueArea[2], clipArea[0] + clipArea[2]) - left;
    if (width > 0.0) {
      const f64 top = std::max(opaqueArea[1], clipArea[1]);
      const f64 height = std::min(opaqueArea[1] + opaqueArea[3], clipArea[1] + clipArea[3]) - top;
      if (width >= 1e-5 && height >= 1e-5) {
        whole.hasOpaqueRect = true;
        whole.opaqueRect = {static_cast<i32>(std::floor(left)), static_cast<i32>(std::floor(top)),
                            static_cast<i32>(std::ceil(width)), static_cast<i32>(std::ceil(height))};
      }
    }
  }
  // Only the clipping is renewed here. rect keeps its old position, so after the view moves its
  // control slots need setSlotArea again.
  for (i32 i = 2; i < slots_.count(); ++i)
    slots_[i]->clipRect = intersectPixelRects(slots_[i]->rect, clip.clipRect);
}

bool CViewSlotList::getOpaqueRegion(i32 index, const CWindowRendererThread& job, CPixelRect& out) const noexcept {
  const CViewSlot* s = slot(index);
  if (s == nullptr || !s->hasOpaqueRect)
    return false;
  out = {s->opaqueRect.x - job.originX, s->opaqueRect.y - job.originY, s->opaqueRect.width, s->opaqueRect.height};
  return true;
}

} // namespace kel
