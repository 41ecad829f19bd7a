#pragma once
// Test support: a view as the sector map and its painter see it. It draws a
// fill of its colour over its clip (within the job's clip), through the
// opacity and cross-fade passes of a real view; the cross-fade's target pass
// draws morphColour. With an image it draws that instead, at its clip's
// top-left corner. prepare counts its calls per frame, render all its calls.

#include "UI/Drawing/CSectorMap.h"
#include "UI/Drawing/CPreparedImage.h"
#include "UI/Views/CViewRenderPasses.h"
#include "UI/Views/CViewSlot.h"

#include <atomic>
#include <vector>

namespace kel {

struct CMapView {
  i32 zIndex = 0;
  bool isDynamic = false;
  bool isVisible = true;
  bool isDecorative = false;
  bool isClickThrough = false;
  bool hasHint = false;
  f64 opacity = 1.0;
  CSectorRect clip;
  CMapView* parent = nullptr;
  std::vector<CMapView*> children;
  u32 colour = 0x00FFFFFFu; // red in the low byte
  bool isMorphing = false;
  f64 morphProgress = 0.0;
  u32 morphColour = 0;
  const CPreparedImage* image = nullptr;
  u64 preparedFrame = 0;
  i32 prepareCount = 0;
  std::atomic<i32> renderCount{0}; // render jobs draw the sectors of one view at once

  void adopt(CMapView& child) {
    child.parent = this;
    children.push_back(&child);
  }
  // Draws into job.target, within job.clip.
  void draw(CWindowRendererThread& job) const {
    renderViewPasses(job, opacity, isMorphing, morphProgress, [&](CViewPass pass) {
      if (image != nullptr)
        job.target->drawImage(*image, toPixelEdge(clip.x) - job.originX, toPixelEdge(clip.y) - job.originY, job.clip);
      else
        job.target->fillRectFixed(job.clip, pass == CViewPass::morphTarget ? morphColour : colour, 32768);
    });
  }
};

template <>
struct CSectorViewAccess<CMapView> {
  static i32 zIndex(const CMapView* v) { return v->zIndex; }
  static bool isDynamic(const CMapView* v) { return v->isDynamic; }
  static bool isVisible(const CMapView* v) { return v->isVisible; }
  static bool isDecorative(const CMapView* v) { return v->isDecorative; }
  static bool isClickThrough(const CMapView* v) { return v->isClickThrough; }
  static bool hasHint(const CMapView* v) { return v->hasHint; }
  static f64 effectiveOpacity(const CMapView* v) { return v->opacity; }
  static CSectorRect clipArea(const CMapView* v) { return v->clip; }
  static CMapView* parentView(const CMapView* v) { return v->parent; }
  template <class F>
  static void forEachChildView(CMapView* v, F&& f) {
    for (CMapView* c : v->children)
      f(c);
  }
  static void prepare(CMapView* v, u64 frame) {
    if (v->preparedFrame == frame)
      return;
    v->preparedFrame = frame;
    ++v->prepareCount;
  }
  static void render(CMapView* v, CWindowRendererThread& job) {
    v->renderCount.fetch_add(1, std::memory_order_relaxed);
    v->draw(job);
  }
};

} // namespace kel
