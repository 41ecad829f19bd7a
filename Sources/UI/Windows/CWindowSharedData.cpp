#include "UI/Windows/CWindowSharedData.h"

#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Platform/CUIPlatform.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CUpdateTimerGroup.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"

namespace kel {

namespace {

// How close to a screen edge an endless drag may come before it wraps.
constexpr f64 kWrapMargin = 70.0;

// The wrapped coordinate on one axis of the area [start, start + size).
f64 wrapAxis(f64 value, f64 start, f64 size) {
  if (value > start + size - kWrapMargin)
    value -= size - 2.0 * kWrapMargin;
  if (value < start + kWrapMargin)
    value += size - 2.0 * kWrapMargin;
  return value;
}

} // namespace

CWindowSharedData::~CWindowSharedData() = default;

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

void CWindowSharedData::requestPreparedImage(CPreparedImage& record, CImageLayer* layer, const CColor& colour,
                                             i32 shade, f64 opacity, f64 uiScale) {
  (void)shade;
  // prepareImage leaves an empty record when there is nothing to draw.
  const CImageLayer* drawn = layer == nullptr ? nullptr : layer->isEncoded() ? layer : layer->getRendered(uiScale);
  CLinearBitmap::prepareImage(record, drawn, colour, false, opacity);
}

CError* CWindowSharedData::initChilds() {
  KEL_TRY(CObject::initChilds());
  windowCloser_.bind(this, CString(".window-closer"), CString(), nullptr, CString());
  windowOpener_.bind(this, CString(".window-opener"), CString(), nullptr, CString());
  return nullptr;
}

//==== update timers

CUpdateTimerGroup* CWindowSharedData::findTimerGroup(i32 ms) const {
  CUpdateTimerGroup* const* group = groups_.lookup(ms);
  return group != nullptr ? *group : nullptr;
}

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
      if (group != nullptr)
        group->releaseObject();
      return KEL_TRACE(error);
    }
    groups_.findOrInsert(ms)->value = group;
  }
  KEL_TRY(group->addTimer(timer));
  return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer) {
  const i32 ms = timer->getIntervalMs();
  CUpdateTimerGroup* group = findTimerGroup(ms);
  if (group == nullptr)
    return;
  group->removeTimer(timer);
  if (group->count() == 0) {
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
    for (i32 i = openWindows_.count() - 1; i >= 0; --i) {
      CObject* open = findObject(openWindows_[i]);
      CObject* view = open != nullptr ? open->getOwner() : nullptr;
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

void CWindowSharedData::showCursor(bool show) {
  hidInfo_.hideCount += show ? -1 : 1;
  const bool hide = hidInfo_.hideCount > 0;
  if (hide == hidInfo_.isCursorHidden)
    return;
  hidInfo_.isCursorHidden = hide;
  if (cursorDevice_ != nullptr)
    cursorDevice_->setCursorHidden(hide);
}

void CWindowSharedData::moveMouseCursor(f64 x, f64 y) {
  hidInfo_.cursorMovedTo(x, y);
  if (cursorDevice_ != nullptr)
    cursorDevice_->warpPointer(x, y);
}

bool CWindowSharedData::wrapAroundMouseCursor() {
  CUIPlatform* platform = CUIPlatform::get();
  CUIPlatformRect area;
  if (platform == nullptr || !platform->findWorkArea(hidInfo_.x, hidInfo_.y, area))
    return false;
  const f64 x = wrapAxis(hidInfo_.x, area.x, area.width);
  const f64 y = wrapAxis(hidInfo_.y, area.y, area.height);
  if (x == hidInfo_.x && y == hidInfo_.y)
    return false;
  moveMouseCursor(x, y);
  return true;
}

} // namespace kel
