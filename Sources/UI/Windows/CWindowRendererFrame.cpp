// CWindowRenderer: the frame pipeline, from the render tick to the pixels
// shown in the native window.

#include "UI/Windows/CWindowRenderer.h"

#include "Core/CLog.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/System/CWorkerThreadPool.h"
#include "UI/Drawing/CSectorPainter.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWinNativeWindow.h"
#include "UI/Windows/CWindowSharedData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace kel {

namespace {

// Half away from zero, held within the range of i32.
i32 roundToInt(f64 v) {
  const f64 r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
  return static_cast<i32>(std::clamp(r, -2e9, 2e9));
}

CPixelRect intersect(const CPixelRect& a, const CPixelRect& b) {
  const i32 left = std::max(a.x, b.x);
  const i32 top = std::max(a.y, b.y);
  const i32 right = std::min(a.x + a.width, b.x + b.width);
  const i32 bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top)
    return {};
  return {left, top, right - left, bottom - top};
}

void logWithName(const std::string& text, const CObject& object) {
  const CString name = object.getFullName();
  const std::string line = name.isEmpty() ? text : text + " // " + name.toStdString();
  logMessage(line.c_str(), true);
}

// Holds the presenter in a batch for a scope, whichever way it is left.
class CPresentBatch {
public:
  explicit CPresentBatch(CUIPlatformPresenter* presenter) : presenter_(presenter) {
    if (presenter_ != nullptr)
      presenter_->beginBatch();
  }
  ~CPresentBatch() {
    if (presenter_ != nullptr)
      presenter_->endBatch();
  }
  CPresentBatch(const CPresentBatch&) = delete;
  CPresentBatch& operator=(const CPresentBatch&) = delete;

private:
  CUIPlatformPresenter* presenter_;
};

} // namespace

void subtractRect(const CPixelRect& a, const CPixelRect& b, std::vector<CPixelRect>& out) {
  const i32 aRight = a.x + a.width;
  const i32 aBottom = a.y + a.height;
  const i32 bRight = b.x + b.width;
  const i32 bBottom = b.y + b.height;
  if (!(b.x < aRight && b.y < aBottom && a.x < bRight && a.y < bBottom)) {
    out.push_back(a);
    return;
  }
  const i32 innerLeft = std::max(a.x, b.x);
  const i32 innerRight = std::min(aRight, bRight);
  if (a.x < b.x)
    out.push_back({a.x, a.y, b.x - a.x, a.height});
  if (aRight > bRight)
    out.push_back({innerRight, a.y, aRight - innerRight, a.height});
  if (b.y > a.y)
    out.push_back({innerLeft, a.y, innerRight - innerLeft, std::max(a.y, b.y) - a.y});
  if (aBottom > bBottom) {
    const i32 top = std::min(aBottom, bBottom);
    out.push_back({innerLeft, top, innerRight - innerLeft, aBottom - top});
  }
}

CPixelRect CWindowRenderer::snapDirtyRect(const CSectorRect& dirty, f64 step, const CPixelRect& window) noexcept {
  if (dirty.isEmpty() || !(step > 0.0))
    return {};
  const f64 left = std::floor(dirty.x / step) * step;
  const f64 top = std::floor(dirty.y / step) * step;
  const f64 right = std::ceil((dirty.x + dirty.width) / step) * step;
  const f64 bottom = std::ceil((dirty.y + dirty.height) / step) * step;
  const i32 l = roundToInt(left);
  const i32 t = roundToInt(top);
  return intersect({l, t, roundToInt(right) - l, roundToInt(bottom) - t}, window);
}

CPixelRect CWindowRenderer::getDirtyRect() {
  CView* root = getRootViewOfWindow();
  CViewSectorMap* map = root != nullptr ? root->getSectorMap() : nullptr;
  if (map == nullptr)
    return {};
  return snapDirtyRect(map->dirtyArea(), map->windowBitmap().scale(), map->windowBitmap().placement());
}

i32 CWindowRenderer::renderJobCount(i64 work, i32 helpers) noexcept {
  const i32 jobs = roundToInt(static_cast<f64>(work) / 600000.0);
  return std::max(0, std::min(jobs, helpers));
}

CUIPlatformWindow* CWindowRenderer::nativeWindow() const {
  CWinNativeWindow* native = CWinNativeWindow::findFor(this);
  return native != nullptr ? native->getNativeWindow() : nullptr;
}

void CWindowRenderer::finishPresenting() const {
  CUIPlatformWindow* window = nativeWindow();
  if (CUIPlatformPresenter* presenter = window != nullptr ? window->getPresenter() : nullptr)
    presenter->finish();
}

void CWindowRenderer::invalidateViewRect(const CPixelRect& rect) {
  CUIPlatformWindow* window = nativeWindow();
  CView* root = getRootViewOfWindow();
  if (window == nullptr || root == nullptr)
    return;
  const f64 i = 1.0 / root->getPixelDensity();
  const CUIPlatformRect points{roundToInt(rect.x * i), roundToInt(rect.y * i), roundToInt(rect.width * i),
                               roundToInt(rect.height * i)};
  if (points.width > 0 && points.height > 0)
    window->invalidate(points);
}

CError* CWindowRenderer::flushLayout() {
  CView* root = getRootViewOfWindow();
  if (root == nullptr)
    return nullptr;
  KEL_TRY(root->performLayout());
  CViewSectorMap* map = root->getSectorMap();
  CLayoutSolver* solver = root->getArea() != nullptr ? root->getArea()->solver() : nullptr;
  CViewAreaList* pending = solver != nullptr ? solver->detach(CLayoutSolver::kInvalidateQueue) : nullptr;
  if (pending == nullptr)
    return nullptr;
  for (CViewArea* area : *pending) {
    auto* view = area != nullptr ? dynamic_cast<CView*>(area->handler()) : nullptr;
    if (view == nullptr)
      continue;
    if (map != nullptr) {
      if (!view->isWholeViewDirty() && view->getDirtyRects().count() > 0) {
        for (const CViewRect& r : view->getDirtyRects())
          map->invalidateRect({r.x, r.y, r.width, r.height}, view);
      } else {
        const f64* a = area->totalArea();
        map->invalidateRect({a[0], a[1], a[2], a[3]}, view);
      }
    }
    view->clearDirty();
  }
  CLayoutSolver::releaseList(pending);
  return nullptr;
}

//==== the frame's events

CError* CWindowRenderer::onRenderTimer() {
  CWindowSharedData* shared = sharedData();
  if (shared != nullptr)
    shared->updateTime();
  if (paintCount_ == 0)
    return nullptr; // the first frame waits for the window's first paint
  // Nobody sees a frame drawn now; the views' redraws wait in the layout's
  // queue until the window can be seen again.
  if (!isViewable()) {
    if (renderTimer_ != nullptr)
      renderTimer_->noteWork(false, true);
    return nullptr;
  }
  KEL_TRY(notifyListeners(CString("render"), kNotifyDirect));
  KEL_TRY(flushLayout());
  CView* root = getRootViewOfWindow();
  CViewSectorMap* map = root != nullptr ? root->getSectorMap() : nullptr;
  const bool dirty = map != nullptr && map->dirtySectors().count() > 0;
  if (dirty)
    invalidateViewRect(getDirtyRect());
  // A second of frames with nothing to redraw lets the frames rest; the
  // next invalidation anywhere (or input) wakes them.
  if (renderTimer_ != nullptr)
    renderTimer_->noteWork(dirty, true);
  return nullptr;
}

bool CWindowRenderer::isViewable() const {
  const CUIPlatformWindow* window = nativeWindow();
  return window == nullptr || window->isViewable();
}

CError* CWindowRenderer::onViewabilityChanged(bool viewable) {
  // Before the first paint the window's first exposure starts the frames.
  if (!viewable || paintCount_ == 0)
    return nullptr;
  // The frames missed meanwhile are made up by one of the whole window, now:
  // animations step to the present, and no sector shows an older state.
  if (CView* root = getRootViewOfWindow())
    root->invalidate();
  return onRenderTimer();
}

CError* CWindowRenderer::onPaint(CAttrMap* data) {
  const auto started = std::chrono::steady_clock::now();
  if (CWindowSharedData* shared = sharedData()) {
    shared->updateTime();
    shared->getHIDInfo().dragX = shared->getHIDInfo().x;
    shared->getHIDInfo().dragY = shared->getHIDInfo().y;
  }
  if (paintCount_++ == 0) {
    KEL_TRY(updateScale(false));
    KEL_TRY(notifyListeners(CString("render"), kNotifyDirect));
  }
  KEL_TRY(flushLayout());
  CView* root = getRootViewOfWindow();
  CViewSectorMap* map = root != nullptr ? root->getSectorMap() : nullptr;
  if (map == nullptr)
    return nullptr;

  const i32 helpers = helpingThreads_ >= 0 ? helpingThreads_ : CWorkerThreadPool::getBatchJobCount();
  const f64 scale = root->getPixelDensity();
  CPixelRect paint;
  if (data != nullptr) {
    paint = {roundToInt(kel::getAttrDouble(*data, CString("x")) * scale),
             roundToInt(kel::getAttrDouble(*data, CString("y")) * scale),
             roundToInt(kel::getAttrDouble(*data, CString("width")) * scale),
             roundToInt(kel::getAttrDouble(*data, CString("height")) * scale)};
  }

  if (!painter_)
    painter_ = std::make_unique<CSectorPainterOf<CView>>(*map);
  CUIPlatformWindow* window = nativeWindow();
  CUIPlatformPresenter* presenter = window != nullptr ? window->getPresenter() : nullptr;
  // The frame's rectangles reach the system together, at the batch's end.
  CPresentBatch batch(presenter);
  // The painter shows what it drew. A paint the window asked for because
  // pixels were exposed gets the rest of its rectangle from the kept
  // bitmaps; what the painter has just shown went out after the exposure,
  // so it is not sent again. A paint that only answers an invalidation
  // needs no more: the window already shows everything else.
  // The painter estimates the frame's work as it prepares the views; the
  // jobs follow from it.
  CError* painted = painter_->paint(presenter, helpers, &CWindowRenderer::renderJobCount);
  lastFrameWork_ = painter_->work();
  lastRenderJobs_ = painter_->ruledJobs();
  KEL_TRY(painted);
  bool presented = !painter_->shown().empty();
  const bool exposed = data == nullptr || kel::getAttrDouble(*data, CString("is-invalidation")) == 0.0;
  if (exposed && paint.width > 0 && paint.height > 0) {
    exposedParts_.clear();
    exposedParts_.push_back(paint);
    for (const CPixelRect& shown : painter_->shown()) {
      remainingParts_.clear();
      for (const CPixelRect& part : exposedParts_)
        subtractRect(part, shown, remainingParts_);
      exposedParts_.swap(remainingParts_);
    }
    for (const CPixelRect& part : exposedParts_)
      map->windowBitmap().blit(presenter, part);
    presented = presented || !exposedParts_.empty();
  }
  if (presented && presenter != nullptr)
    ++presentedFrames_;

  if (paintCount_ == 1) {
    const f64 spent = std::chrono::duration<f64>(std::chrono::steady_clock::now() - started).count();
    char line[96];
    std::snprintf(line, sizeof(line), "First render time: %.4f s @ %.4f s", spent, getSecondsSinceLoad());
    logWithName(line, *this);
  }
  isPixelSizeDirty_ = false;
  return nullptr;
}

} // namespace kel
