/*
 * Keeps what windows have in common: the open windows, images rendered per UI scale, timers
 * grouped by interval, and the cursor position. Images go through two steps: requestPreparedImage
 * fills a record at once from a finished rendering or queues it, and prepareImages later renders
 * the queue, with helper threads if the work is worth it. Requests take no lock, so they must not
 * run while prepareImages does. Closing and opening windows is handed to the closer and opener
 * children bound in initChilds.
 */
#include "UI/Windows/CWindowSharedData.h"

#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CUpdateTimerGroup.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"
#include "Core/System/CWorkerThreadPool.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// How close to a screen edge an endless drag may come before it wraps.
constexpr f64 kWrapMargin = 70.0;

// The wrapped coordinate on one axis of the area [start, start + size).
f64 wrapAxis(f64 value, f64 start, f64 size) {
  // For an area from 0 to 1000, 950 is past 930 and becomes 90, while 20 is below 70 and becomes
  // 880. The jump is the size less both margins, so the result lands inside the opposite margin
  // and does not wrap straight back.
  if (value > start + size - kWrapMargin)
    value -= size - 2.0 * kWrapMargin;
  if (value < start + kWrapMargin)
    value += size - 2.0 * kWrapMargin;
  return value;
}

} // namespace

CWindowSharedData::~CWindowSharedData() = default;

// Each path is kept once and in the order of opening, which requestCloseWindow relies on.
void CWindowSharedData::addOpenWindow(const CString& path) {
  for (const CString* open : openWindows_) {
    if (CString::equals(*open, path))
      return;
  }
  openWindows_.add(path);
}

void CWindowSharedData::removeOpenWindow(const CString& path) {
  for (i32 i = 0; i < openWindows_.count(); ++i) {
    if (CString::equals(openWindows_[i], path)) {
      openWindows_.removeAt(i);
      return;
    }
  }
}

CError* CWindowSharedData::initChilds() {
  KEL_TRY(CObject::initChilds());
  // The same names are looked up by requestCloseWindow and openWindow, so they have to change
  // together.
  windowCloser_.bind(this, CString(".window-closer"), CString(), nullptr, CString());
  windowOpener_.bind(this, CString(".window-opener"), CString(), nullptr, CString());
  return nullptr;
}

//==== prepared images

// An image job: prepares waiting layers of one scale until none is left.
class CWindowSharedData::CPrepareThread final : public CWorkerThread {
public:
  CPrepareThread(CWindowSharedData& shared, CScaleEntry& entry) : shared_(shared), entry_(entry) {}

protected:
  CError* run() override {
    while (shared_.prepareNextImage(entry_)) {
    }
    return nullptr;
  }

private:
  // Both references stay valid for the job's life, because prepareImages waits for the pool before
  // it goes on.
  CWindowSharedData& shared_;
  CScaleEntry& entry_;
};

// When the image has to wait, pointers to record and colour are queued, so both must stay alive
// and in place until prepareImages has run.
void CWindowSharedData::requestPreparedImage(CPreparedImage& record, CImageLayer* layer, const CColor& colour,
                                             i32 shade, f64 opacity, f64 uiScale) {
  (void)shade; // a layer's pixels choose their shades themselves
  // An encoded layer draws as it is; prepareImage leaves an empty record
  // when there is nothing to draw.
  if (layer == nullptr || layer->isEncoded()) {
    CLinearBitmap::prepareImage(record, layer, colour, false, opacity);
    return;
  }
  CScaleEntry* entry = findScaleEntry(uiScale);
  if (entry == nullptr) {
    // Entries are allocated one by one, so a pointer to one survives the growth of scales_.
    scales_.push_back(std::make_unique<CScaleEntry>());
    entry = scales_.back().get();
    entry->scale = uiScale;
  }
  if (auto found = entry->prepared.find(layer); found != entry->prepared.end()) {
    CLinearBitmap::prepareImage(record, found->second, colour, false, opacity);
    return;
  }
  // The record stays empty until the rendering is done. The current frame number is queued with it
  // so that prepareNextImage can tell whether the record is still wanted.
  record = CPreparedImage{};
  entry->pending[layer].push_back({&record, &colour, opacity, imagePool_.getFrame()});
  const i64 w = layer->width();
  const i64 h = layer->height();
  // At the layer's own scale there is nothing to resample, so only the pixel count goes into the
  // estimate.
  if (uiScale == layer->scale()) {
    entry->pixelWork += w * h;
    return;
  }
  // The rendering's size, in target pixels quantised to 1/128 and rounded up.
  const f64 f = uiScale / layer->scale();
  // Without an offset, 101 pixels at a factor of 1.5 give 19392 / 128 = 151.5, rounded up to 152.
  auto target = [f](f64 size, f64 offset) {
    const f64 quantised = std::trunc(128.0 * f * ((size + offset) - std::floor(f * offset) / f));
    return static_cast<i64>(std::ceil(quantised / 128.0));
  };
  const i64 t = target(static_cast<f64>(w), layer->xOffset()) * target(static_cast<f64>(h), layer->yOffset());
  entry->pixelWork += t;
  entry->resampleWork += std::max(w * h, t) * layer->bytesPerPixel();
}

// A null or encoded layer is returned as it is. For any other layer, null means that no rendering
// at this scale is ready yet.
const CImageLayer* CWindowSharedData::findRendering(CImageLayer* layer, f64 uiScale) const {
  if (layer == nullptr || layer->isEncoded())
    return layer;
  const CScaleEntry* entry = findScaleEntry(uiScale);
  if (entry == nullptr)
    return nullptr;
  const auto found = entry->prepared.find(layer);
  return found != entry->prepared.end() ? found->second : nullptr;
}

// Scales are compared exactly, so two values that differ in the last bit get separate entries and
// renderings.
CWindowSharedData::CScaleEntry* CWindowSharedData::findScaleEntry(f64 uiScale) const noexcept {
  for (const auto& entry : scales_)
    if (entry->scale == uiScale)
      return entry.get();
  return nullptr;
}

// Returns how many helper threads to start besides the caller, which takes a share itself, hence
// pending - 1. A pixelWork of 100000 with nothing to resample gives 4.375, rounded to 4; with 10
// layers and 8 helpers that means 4 jobs, with 3 layers only 2.
i32 CWindowSharedData::imageJobCount(i32 pending, i64 pixelWork, i64 resampleWork, i32 helpers) noexcept {
  const f64 work = (static_cast<f64>(pixelWork) * 35.0 + static_cast<f64>(resampleWork) * 14.0) * 1.25e-6;
  // The cap at 1e9 keeps the later conversion to i32 in range.
  const f64 rounded = std::floor(std::min(work, 1e9) + 0.5);
  return std::max(0, std::min({pending - 1, static_cast<i32>(rounded), helpers}));
}

// Works through one scale after the other. The calling thread renders too, so the queue is emptied
// even when no job could be started.
void CWindowSharedData::prepareImages(i32 helpers) {
  lastImageJobCount_ = 0;
  for (const auto& owned : scales_) {
    CScaleEntry& entry = *owned;
    if (entry.pending.empty())
      continue;
    const i32 jobs =
        imageJobCount(static_cast<i32>(entry.pending.size()), entry.pixelWork, entry.resampleWork, helpers);
    entry.pixelWork = 0;
    entry.resampleWork = 0;
    if (jobs <= 0) {
      while (prepareNextImage(entry)) {
      }
      continue;
    }
    CWorkerThreadPool pool;
    for (i32 i = 0; i < jobs; ++i) {
      auto* job = new CPrepareThread(*this, entry);
      if (CError* error = pool.addJob(job); error != nullptr) {
        // The pool did not take the job, so it is still owned here.
        delete job;
        logAndDestroyError(error); // this thread does the work left
        break;
      }
      ++lastImageJobCount_;
    }
    pool.startJobs();
    while (prepareNextImage(entry)) {
    }
    // The loop above can end while a helper is still rendering its last layer, so the records are
    // complete only after this wait.
    logAndDestroyError(pool.waitForJobs(true));
  }
}

// Takes one layer with all the records waiting for it, renders it and fills them. The lock is held
// while taking and while storing, but not during the rendering, or the helpers would run one at a
// time. The result tells whether layers were left when this one was taken.
bool CWindowSharedData::prepareNextImage(CScaleEntry& entry) {
  CImageLayer* layer = nullptr;
  std::vector<CWaitingImage> waiting;
  bool more = false;
  while (!prepareLock_.tryLock())
    CSpinLock::pause();
  if (!entry.pending.empty()) {
    auto first = entry.pending.begin();
    layer = first->first;
    waiting = std::move(first->second);
    // Erasing the layer under the same lock ensures that no other thread renders it too.
    entry.pending.erase(first);
    more = !entry.pending.empty();
  }
  prepareLock_.unlock();
  if (layer == nullptr)
    return false;
  CImageLayer* rendered = layer->getRendered(entry.scale);
  preparedImageCount_.fetch_add(1);
  while (!prepareLock_.tryLock())
    CSpinLock::pause();
  // Other threads insert into this map at the same time, so the write needs the lock.
  entry.prepared[layer] = rendered;
  prepareLock_.unlock();
  const u64 frame = imagePool_.getFrame();
  // A record queued in an earlier frame may no longer exist and is not touched; its rendering is
  // kept for later requests.
  for (const CWaitingImage& w : waiting)
    if (w.frame == frame)
      CLinearBitmap::prepareImage(*w.record, rendered, *w.colour, false, w.opacity);
  return more;
}

//==== update timers

CUpdateTimerGroup* CWindowSharedData::findTimerGroup(i32 ms) const {
  CUpdateTimerGroup* const* group = groups_.lookup(ms);
  return group != nullptr ? *group : nullptr;
}

// Timers with the same interval share one group, which is created for the first of them.
CError* CWindowSharedData::addUpdateTimer(CUpdateTimer* timer) {
  const i32 ms = timer->getIntervalMs();
  CUpdateTimerGroup* group = findTimerGroup(ms);
  if (group == nullptr) {
    CString tag(getAttrString("update-timer-group-tag"));
    if (tag.isEmpty())
      tag = CString("ui:update-timer-group");
    CAttrMap attrs;
    attrs.findOrInsert(CString("interval"))->value.setInt(ms);
    CError* error = createChild(group, tag, CString("group-timer"), hasRuntimeTemplate(tag), nullptr, &attrs);
    if (error != nullptr) {
      // createChild can fail after it has set group, so what it made is released before the error
      // goes on.
      if (group != nullptr)
        group->releaseObject();
      return KEL_TRACE(error);
    }
    groups_.findOrInsert(ms)->value = group;
  }
  KEL_TRY(group->addTimer(timer));
  return nullptr;
}

// The group is found by the timer's interval, which must therefore still be the one it was added
// with.
void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer) {
  const i32 ms = timer->getIntervalMs();
  CUpdateTimerGroup* group = findTimerGroup(ms);
  if (group == nullptr)
    return;
  group->removeTimer(timer);
  if (group->count() == 0) {
    // The group leaves the map before it is released, so that findTimerGroup cannot return a dead
    // one.
    groups_.remove(ms);
    group->releaseObject();
  }
}

//==== closing

CError* CWindowSharedData::requestCloseWindow(CObject* window) {
  CWindowCloser* closer = nullptr;
  KEL_TRY(findObjectChecked(closer, CString(".window-closer")));
  CObject* root = window->getOwner();
  const CString rootPath = root != nullptr ? root->getFullName() : CString();
  const i32 id = closer->createQueue(window->getFullName());
  for (const bool modal : {true, false}) {
    // Going backwards queues the most recently opened windows first within each pass.
    for (i32 i = openWindows_.count() - 1; i >= 0; --i) {
      CObject* open = findObject(openWindows_[i]);
      CObject* view = open != nullptr ? open->getOwner() : nullptr;
      // Keeps only the window's own root view and views below it; paths that no longer resolve are
      // passed over.
      if (view == nullptr || root == nullptr || (view != root && !view->isDescendantOf(rootPath)))
        continue;
      if (view->getAttrBool("is-modal-window") == modal)
        closer->addWindow(id, view->getFullName());
    }
  }
  KEL_TRY(closer->runQueue(id));
  return nullptr;
}

CError* CWindowSharedData::openWindow(const CString& opener, const CString& templateTag,
                                      const CString& windowName, const CAttrMap& parameters,
                                      const CString& closingWindow, bool showErrors) {
  CWindowOpener* windowOpener = nullptr;
  KEL_TRY(findObjectChecked(windowOpener, CString(".window-opener")));
  KEL_TRY(windowOpener->openWindow(opener, templateTag, windowName, parameters, closingWindow, showErrors));
  return nullptr;
}

//==== cursor

void CWindowSharedData::moveMouseCursor(f64 x, f64 y) {
  // The tracked position is updated even without a device to move the real pointer.
  hidInfo_.cursorMovedTo(x, y);
  if (cursorDevice_ != nullptr)
    cursorDevice_->warpPointer(x, y);
}

// Returns true only if the cursor was moved. The area is that of the screen under the cursor, and
// each axis wraps on its own, so a drag into a corner can shift both.
bool CWindowSharedData::wrapAroundMouseCursor() {
  CUIPlatform* platform = CUIPlatform::get();
  CUIPlatformRect area;
  if (platform == nullptr || !platform->findWorkArea(hidInfo_.x, hidInfo_.y, area))
    return false;
  const f64 x = wrapAxis(hidInfo_.x, area.x, area.width);
  const f64 y = wrapAxis(hidInfo_.y, area.y, area.height);
  if (x == hidInfo_.x && y == hidInfo_.y)
    return false;
  // A shift rather than a warp: the pointer may have gone on past the point
  // the last event saw, and that movement belongs to the drag.
  const f64 fromX = hidInfo_.x;
  // Both old coordinates are copied before cursorMovedTo updates hidInfo_, as shiftPointer needs
  // the old point and the new one.
  const f64 fromY = hidInfo_.y;
  hidInfo_.cursorMovedTo(x, y);
  if (cursorDevice_ != nullptr)
    cursorDevice_->shiftPointer(fromX, fromY, x, y);
  return true;
}

} // namespace kel
