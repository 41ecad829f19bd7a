#pragma once
// CSectorPainterOf: a window frame's paint over its sector map. It turns
// the dirty sectors into a render list (the whole sector where its drawn
// list is empty, else only its dirty rectangle), prepares once, on the
// calling (user-interface) thread, every view that reaches into what is
// redrawn, renders the sectors on render jobs, each job drawing the views
// of a sector in stacking order, clipped to the view and to the sector's redraw
// rectangle, into the sector's cached image, then copies the redrawn parts
// into the window bitmap, and finally shows what was redrawn within the
// window's dirty area: each redrawn sector's part of it, or the dirty area
// whole where those parts fill most of it. Parts of the dirty area that no
// sector drew again hold the pixels the window already shows.
//
// Render jobs take sectors from the end of the render list under the map's
// render lock; the calling thread renders too. A view spanning several
// sectors is drawn by several jobs at once, so a view's render must not
// change anything shared: whatever it needs (its colour states, prepared
// images) is settled in prepare, on the calling thread, before any job runs.
//
// Views are reached through CSectorViewAccess<View> as in the map, plus
// prepare(view, frame) and render(view, job), and, where the access has it,
// prepareImages(any prepared view, maxJobs) between the two.
// Threads: paint runs on the user-interface thread; render jobs run on
// worker threads only inside paint.

#include "Core/System/CWorkerThreadPool.h"
#include "UI/Drawing/CSectorMap.h"
#include "UI/Views/CViewSlot.h"
#include "UI/Windows/CWindowRendererThread.h"

#include <cmath>
#include <vector>

namespace kel {

class CUIPlatformPresenter;

template <class View, class Access = CSectorViewAccess<View>>
class CSectorPainterOf {
public:
  using Map = CSectorMapOf<View, Access>;
  using Sector = typename Map::Sector;

  explicit CSectorPainterOf(Map& map) : map_(map) {}

  // One frame: renders the dirty sectors with up to maxJobs worker jobs
  // beside the calling thread (0: the calling thread alone) and shows the
  // dirty area in target (may be null). Returns the first job error.
  // With a job rule, the jobs are rule(work, maxJobs) instead: work is the
  // frame's estimate, 400 for each view drawn plus the pixels it draws,
  // summed while the views are prepared.
  using JobRule = i32 (*)(i64 work, i32 maxJobs) noexcept;
  [[nodiscard]] CError* paint(CUIPlatformPresenter* target, i32 maxJobs, JobRule rule = nullptr);

  u64 frame() const noexcept { return frame_; }
  // The last paint's work estimate, and its jobs as the rule gave them (0
  // when nothing was redrawn; maxJobs without a rule).
  i64 work() const noexcept { return work_; }
  i32 ruledJobs() const noexcept { return ruledJobs_; }
  // What the last paint showed, in window pixels (before the bitmap's
  // alignment widens them).
  const std::vector<CPixelRect>& shown() const noexcept { return shown_; }

  // Joins rectangles that together form a larger one: first those of the
  // same top and height that touch side by side, then those of the same
  // left and width that touch one above the other.
  static void mergeNeighbours(std::vector<CPixelRect>& rects);

private:
  class CJob final : public CWorkerThread {
  public:
    CJob(CSectorPainterOf& painter, CWindowRendererThread& job) : painter_(painter), job_(job) {}

  protected:
    CError* run() override {
      painter_.renderSectors(job_);
      return nullptr;
    }

  private:
    CSectorPainterOf& painter_;
    CWindowRendererThread& job_;
  };

  void collect();
  static const std::vector<typename Sector::SViewPixels>& viewPixels(Sector& s);
  void renderSectors(CWindowRendererThread& job);
  void renderSector(CWindowRendererThread& job, Sector& s);
  CWindowRendererThread& jobState(i32 index);

  Map& map_;
  u64 frame_ = 0;
  i64 work_ = 0;
  i32 ruledJobs_ = 0;
  std::vector<CPixelRect> shown_;
};

template <class View, class Access>
CWindowRendererThread& CSectorPainterOf<View, Access>::jobState(i32 index) {
  auto& jobs = map_.renderJobs();
  while (static_cast<i32>(jobs.size()) <= index)
    jobs.emplace_back(new CWindowRendererThread);
  return static_cast<CWindowRendererThread&>(*jobs[static_cast<std::size_t>(index)]);
}

template <class View, class Access>
void CSectorPainterOf<View, Access>::collect() {
  auto& list = map_.renderList();
  list.clear();
  shown_.clear();
  const CSectorRect& area = map_.dirtyArea();
  CPixelRect dirtyPixels;
  if (!area.isEmpty()) {
    const auto left = static_cast<i32>(std::floor(std::clamp(area.x, -1e9, 1e9)));
    const auto top = static_cast<i32>(std::floor(std::clamp(area.y, -1e9, 1e9)));
    dirtyPixels = {left, top, static_cast<i32>(std::ceil(std::clamp(area.x + area.width, -1e9, 1e9))) - left,
                   static_cast<i32>(std::ceil(std::clamp(area.y + area.height, -1e9, 1e9))) - top};
  }
  auto& dirty = map_.dirtySectors();
  // Highest key first: jobs take from the end, so the top-left sector goes first.
  for (auto* n = dirty.first(); n != nullptr; n = dirty.next(n)) {
    Sector& s = *map_.sector(n->key & 0xFFFF, n->key >> 16);
    const CPixelRect whole{0, 0, s.width, s.height};
    CPixelRect redraw = whole;
    // A sector whose static views' pixels are not kept draws whole, and keeps them.
    if (s.drawnViews.count() > 0 && (s.backdropValid || !s.hasDynamicViews)) {
      const CSectorRect& d = s.dirtyRect;
      if (d.isEmpty()) {
        redraw = {};
      } else {
        const auto left = static_cast<i32>(std::floor(std::clamp(d.x, -1e9, 1e9)));
        const auto top = static_cast<i32>(std::floor(std::clamp(d.y, -1e9, 1e9)));
        const auto right = static_cast<i32>(std::ceil(std::clamp(d.x + d.width, -1e9, 1e9)));
        const auto bottom = static_cast<i32>(std::ceil(std::clamp(d.y + d.height, -1e9, 1e9)));
        redraw = intersectPixelRects({left - s.x, top - s.y, right - left, bottom - top}, whole);
      }
    }
    s.dirtyRect = {};
    if (isEmptyPixelRect(redraw))
      continue;
    s.redrawRect = redraw;
    list.insertAt(0, &s);
    const CPixelRect shown =
        intersectPixelRects({s.x + redraw.x, s.y + redraw.y, redraw.width, redraw.height}, dirtyPixels);
    if (!isEmptyPixelRect(shown))
      shown_.push_back(shown);
  }
  dirty.clear();
  // One put of the whole dirty area where the sectors' parts fill most of
  // it: fewer, larger puts cost less than many small ones.
  i64 parts = 0;
  for (const CPixelRect& r : shown_)
    parts += i64(r.width) * r.height;
  if (shown_.size() > 1 && parts * 4 >= i64(dirtyPixels.width) * dirtyPixels.height * 3) {
    shown_.clear();
    shown_.push_back(dirtyPixels);
    return;
  }
  // Else the parts of one view that spans several sectors (a spectrum
  // redrawn whole each frame) go as one put: neighbours of the same height
  // side by side, then strips of the same width one above the other.
  mergeNeighbours(shown_);
}

template <class View, class Access>
const std::vector<typename CSectorPainterOf<View, Access>::Sector::SViewPixels>&
CSectorPainterOf<View, Access>::viewPixels(Sector& s) {
  if (!s.viewPixelsStale)
    return s.viewPixels;
  s.viewPixelsStale = false;
  s.backdropValid = false;
  s.viewPixels.clear();
  const CPixelRect sectorRect{s.x, s.y, s.width, s.height};
  for (auto* n = s.layers.first(); n != nullptr; n = s.layers.next(n))
    for (View* v : n->value) {
      const CSectorRect c = Access::clipArea(v);
      const f64 area[4] = {c.x, c.y, c.width, c.height};
      const CPixelRect inSector = intersectPixelRects(toPixelRect(area), sectorRect);
      if (!isEmptyPixelRect(inSector))
        s.viewPixels.push_back({v, {inSector.x - s.x, inSector.y - s.y, inSector.width, inSector.height}});
    }
  return s.viewPixels;
}

template <class View, class Access>
void CSectorPainterOf<View, Access>::mergeNeighbours(std::vector<CPixelRect>& rects) {
  const auto merge = [&rects](auto&& joins) {
    for (bool merged = true; merged;) {
      merged = false;
      for (std::size_t i = 0; i < rects.size() && !merged; ++i)
        for (std::size_t j = 0; j < rects.size(); ++j) {
          if (i == j || !joins(rects[i], rects[j]))
            continue;
          const CPixelRect& a = rects[i];
          const CPixelRect& b = rects[j];
          const i32 left = std::min(a.x, b.x);
          const i32 top = std::min(a.y, b.y);
          rects[i] = {left, top, std::max(a.x + a.width, b.x + b.width) - left,
                      std::max(a.y + a.height, b.y + b.height) - top};
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
    }
  };
  merge([](const CPixelRect& a, const CPixelRect& b) {
    return a.y == b.y && a.height == b.height && a.x + a.width == b.x;
  });
  merge([](const CPixelRect& a, const CPixelRect& b) {
    return a.x == b.x && a.width == b.width && a.y + a.height == b.y;
  });
}

template <class View, class Access>
CError* CSectorPainterOf<View, Access>::paint(CUIPlatformPresenter* target, i32 maxJobs, JobRule rule) {
  ++frame_;
  collect();
  auto& list = map_.renderList();
  CLinearBitmapDC& window = map_.windowBitmap();
  const CPixelRect& placement = window.placement();
  logAndDestroyError(window.resize(placement.width, placement.height, true));

  // Prepare: on this thread, before any job runs. Only the views a job will
  // draw: those reaching into a sector's redraw rectangle. A meter that
  // changes every frame thus costs its own preparation, not that of every
  // control in the sectors around it.
  i32 views = 0;
  i64 work = 0;
  View* prepared = nullptr;
  for (Sector* s : list) {
    for (const auto& [v, inSector] : viewPixels(*s)) {
      const CPixelRect drawn = intersectPixelRects(inSector, s->redrawRect);
      if (isEmptyPixelRect(drawn))
        continue;
      Access::prepare(v, frame_);
      prepared = v;
      ++views;
      // Here rather than in a pass of its own over the sectors' views,
      // which cost as much as the preparation itself.
      if (rule != nullptr && Access::isVisible(v) && Access::effectiveOpacity(v) >= 0.005)
        work += 400 + static_cast<i64>(drawn.width) * drawn.height;
    }
  }
  // A preparation may lay views out again (a text measured for the first
  // time, a popup's content): the jobs draw them where they are now.
  for (Sector* s : list)
    viewPixels(*s);
  map_.viewCount() = views;
  work_ = work;
  if (rule != nullptr)
    maxJobs = list.count() > 0 ? rule(work, maxJobs) : 0;
  ruledJobs_ = maxJobs;
  // The images the views asked for are made before any job draws them.
  if constexpr (requires { Access::prepareImages(prepared, maxJobs); }) {
    if (prepared != nullptr)
      Access::prepareImages(prepared, maxJobs);
  }
  map_.renderedHead() = nullptr;
  map_.renderedTail() = nullptr;

  CError* error = nullptr;
  if (list.count() > 0) {
    const i32 jobs = std::min({maxJobs, CWorkerThreadPool::getBatchJobCount(), list.count() - 1});
    if (jobs <= 0) {
      renderSectors(jobState(0));
    } else {
      CWorkerThreadPool pool;
      for (i32 i = 0; i < jobs; ++i) {
        auto* job = new CJob(*this, jobState(i + 1));
        if (CError* e = pool.addJob(job); e != nullptr) {
          delete job;
          logAndDestroyError(e); // the others and this thread do the work
          break;
        }
      }
      pool.startJobs();
      renderSectors(jobState(0));
      error = pool.waitForJobs(true);
    }
  }
  for (const CPixelRect& r : shown_)
    window.blit(target, r);
  map_.dirtyArea() = {};
  return error;
}

template <class View, class Access>
void CSectorPainterOf<View, Access>::renderSectors(CWindowRendererThread& job) {
  for (;;) {
    Sector* s = nullptr;
    map_.renderLock().lock();
    auto& list = map_.renderList();
    if (list.count() > 0) {
      s = list[list.count() - 1];
      list.setCount(list.count() - 1);
      s->nextRendered = nullptr;
      if (map_.renderedTail() != nullptr)
        map_.renderedTail()->nextRendered = s;
      else
        map_.renderedHead() = s;
      map_.renderedTail() = s;
    }
    map_.renderLock().unlock();
    if (s == nullptr)
      return;
    renderSector(job, *s);
  }
}

template <class View, class Access>
void CSectorPainterOf<View, Access>::renderSector(CWindowRendererThread& job, Sector& s) {
  job.begin(s.bitmap, s.x, s.y);
  s.target = &s.bitmap;
  s.drawnViews.clear();
  const bool isWhole = s.redrawRect.x == 0 && s.redrawRect.y == 0 && s.redrawRect.width == s.width &&
                       s.redrawRect.height == s.height;
  const bool fromBackdrop = s.backdropValid && !isWhole;
  bool isUnder = true; // among the static views before the first dynamic one
  s.hasDynamicViews = false;
  // The list was brought up to date after the preparation, on the calling thread.
  for (const auto& [v, inSector] : s.viewPixels) {
    if (isUnder && Access::isDynamic(v)) {
      isUnder = false;
      s.hasDynamicViews = true;
      if (fromBackdrop) {
        s.bitmap.copyRectOffset(s.backdrop, {0, 0}, s.redrawRect);
      } else if (isWhole) {
        s.backdropValid = s.backdrop.width() == s.bitmap.width() && s.backdrop.height() == s.bitmap.height();
        if (!s.backdropValid)
          s.backdropValid = s.backdrop.resize(s.bitmap.width(), s.bitmap.height(), false) == nullptr;
        if (s.backdropValid)
          s.backdrop.copyRectOffset(s.bitmap, {0, 0}, s.redrawRect);
      }
    }
    if (!Access::isVisible(v) || Access::effectiveOpacity(v) < 0.005)
      continue;
    s.drawnViews.add(v);
    if (isUnder && fromBackdrop)
      continue;
    job.clip = intersectPixelRects(inSector, s.redrawRect);
    if (isEmptyPixelRect(job.clip))
      continue;
    job.target = job.mainBitmap;
    Access::render(v, job);
  }
  if (isUnder)
    s.backdropValid = false; // no dynamic view here: nothing to keep
  map_.windowBitmap().copyRectOffset(s.bitmap, {s.x, s.y}, s.redrawRect);
}

} // namespace kel
