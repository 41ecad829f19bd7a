#pragma once
// CViewSlot: a drawing slot of a view, an integer rectangle in window pixels
// and its part inside the parent slot. Slot 0 is the view's clip area, slot
// 1 its whole area clipped to slot 0 (with the opaque region the renderer
// may skip under), and controls add slots from 2 for their parts, placed
// relative to the view's area. CViewSlotList is the view's list of them and
// does the slot work of an area update.
//
// Areas come from the layout as doubles; toPixelRect snaps each edge to
// 1/128 pixel and rounds it to a whole pixel (half away from zero), edges
// rather than sizes, so adjacent areas meet without gaps or overlaps.
//
// Ownership: the list owns its slots (pool blocks) and never frees one
// before itself. Threads: the user-interface thread changes slots; render
// jobs read them while no change runs.

#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "UI/Windows/CWindowRendererThread.h"

namespace kel {

class CViewSlot : public CKelMemAllocator {
public:
  // The clip rectangle in job coordinates, within the job's clip; false
  // (out untouched) when nothing of it lies there.
  bool getClipRect(const CWindowRendererThread& job, CPixelRect& out) const noexcept;

  bool hasOpaqueRect = false;
  CViewSlot* parent = nullptr;
  CPixelRect opaqueRect;
  CPixelRect clipRect;
  CPixelRect rect;
};

// r(v): v snapped to 1/128 and rounded half away from zero.
i32 toPixelEdge(f64 v) noexcept;
// x, y, width, height in doubles to pixel edges.
CPixelRect toPixelRect(const f64 area[4]) noexcept;

class CViewSlotList {
public:
  CViewSlotList() = default;
  CViewSlotList(const CViewSlotList&) = delete;
  CViewSlotList& operator=(const CViewSlotList&) = delete;
  ~CViewSlotList();

  // A new zero slot whose parent is slot 0 (none for slot 0 itself); its index.
  i32 addSlot();
  i32 count() const noexcept { return slots_.count(); }
  CViewSlot* slot(i32 index) const noexcept { return index >= 0 && index < slots_.count() ? slots_[index] : nullptr; }

  // A control's slot (index 2 or more) at rect, doubles relative to the view
  // area's top-left corner (areaX, areaY). Other indexes, including those at
  // or beyond the count, are ignored.
  void setSlotArea(i32 index, const f64 rect[4], f64 areaX, f64 areaY);
  void clearSlotArea(i32 index);

  // Slots 0 and 1 from a new area and clip area, the opaque region of slot 1
  // from opaqueArea (the area shrunk by the opaque border; null without
  // one), and every control slot clipped again to the new slot 0.
  void updateFromArea(const f64 area[4], const f64 clipArea[4], const f64* opaqueArea);

  // Slot 1's opaque region in job coordinates.
  bool getOpaqueRegion(i32 index, const CWindowRendererThread& job, CPixelRect& out) const noexcept;

private:
  CSmallArray<CViewSlot*, 8 * sizeof(void*)> slots_;
};

} // namespace kel
