/*
 * Implements the view node of the interface tree: setup, area updates, drawing helpers, image
 * preparation, its own attributes and events, and a debug dump. The root view owns the sector map,
 * which the other views reach through rootView_, and its colour table is the one their own tables
 * refer to. Layout results arrive in handleViewAreaUpdate, which updates the slots and the sector
 * map and remembers the areas that later steps read. For a frame, prepareRender must run before
 * render, because it settles the disabled flag, the colour states and the frame number that the
 * image helpers use.
 */
#include "UI/Views/CView.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/CStringList.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Views/CViewRenderPasses.h"
#include "UI/Windows/CWindowSharedData.h"
#include "Other/Graphics/CImageSet.h"
#include "UI/Resources/CImageSetObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kel {

namespace {

// One dump line: 8-bit text, at most 1023 characters.
void dumpLine(const std::string& text) {
  logMessage(text.substr(0, 1023).c_str(), true);
}

std::string narrow(const CString& text) {
  return CString::narrowCopy(text).toStdString();
}

CSectorRect sectorRect(const f64 r[4]) {
  return {r[0], r[1], r[2], r[3]};
}

// The tolerance grows with the size of the two values, so it absorbs rounding noise only. Two
// zeros are equal, but zero and any normal non-zero value are not, and NaN differs from
// everything.
bool sameValue(f64 a, f64 b) {
  return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 2.2204461e-16;
}

bool sameRect(const f64 a[4], const f64 b[4]) {
  return sameValue(a[0], b[0]) && sameValue(a[1], b[1]) && sameValue(a[2], b[2]) && sameValue(a[3], b[3]);
}

} // namespace

// Explicit instantiation: the template's members for CView are generated in this source file,
// where CView is a complete type.
template class CSectorMapOf<CView>;

CView::~CView() {
  // detachFromOwner released the table; a view destroyed without leaving a
  // tree still gives its reference back.
  releaseColorTable();
}

void CView::registerClassInfo(CObjectClassInfo* info) {
  CViewBaseCtlEvents::registerClassInfo(info);
  registerWindowEvents(info);
  info->addAttrHandler(CString("color"), &callMemberAttr<&CView::attrColor>);
  info->addAttrHandler(CString("debug-area"), &callMemberAttr<&CView::attrDebugArea>);
  info->addAttrHandler(CString("image-set"), &callMemberAttr<&CView::attrImageSet>);
  info->addAttrHandler(CString("image-set-range"), &callMemberAttr<&CView::attrImageSetRange>);
  info->addAttrHandler(CString("is-gradient-animated"), &callMemberAttr<&CView::attrIsGradientAnimated>);
  // The name must match the one given to listenObject in init, or the palette's event does not
  // reach its handler.
  addMemberEvent<&CView::onDynamicPaletteUpdated>(info, "dynamic-palette-updated");
  addMemberEvent<&CView::onGradientTimer>(info, "gradient-timer");
  addMemberEvent<&CView::onRequestViewAreaUpdates>(info, "request-view-area-updates");
}

// Clearing the pointer lets init, detachFromOwner and the destructor each call this without giving
// the same reference back twice.
void CView::releaseColorTable() noexcept {
  if (colorTable_ != nullptr) {
    colorTable_->release();
    colorTable_ = nullptr;
  }
}

// Binds the view to its surroundings: shared window data, colour table, root and parent. Parents
// must be initialised before their children, since a child takes the root's colour table here.
CError* CView::init() {
  if (CError* error = CViewBaseCtlEvents::init())
    return KEL_TRACE_CTX(error, getFullName());
  const bool isRoot = isRootView();
  // Slot 1 stands for the view's main area in the drawing helpers, so slots 0 and 1 must exist.
  // Counting up to two adds nothing when they are already there.
  while (slots_.count() < 2)
    slots_.addSlot();
  if (isRoot && sectorMap_ == nullptr)
    sectorMap_ = std::make_unique<CViewSectorMap>();
  if (CError* error = findObjectChecked<CWindowSharedData>(windowSharedData_, CString("ui.window-shared-data")))
    return KEL_TRACE_CTX(error, getFullName());
  isAutoRatioX_ = getAttrBool("is-auto-ratio-x");
  isAutoRatioY_ = getAttrBool("is-auto-ratio-y");
  debugArea_ = false;
  // A table held from an earlier init is given back before the pointer is set again.
  releaseColorTable();
  isColorTableShared_ = false;
  const CString sharedPath(getAttrString("shared-color"));
  if (!isRoot && !sharedPath.isEmpty()) {
    auto* owner = dynamic_cast<CView*>(findObject(sharedPath));
    // The sharing source must have been initialised already, because its table is made in its own
    // init. The root ignores "shared-color" and makes its own table.
    if (owner == nullptr || owner->colorTable_ == nullptr)
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CView_init_NoSharedColor Unable to find shared color.");
    colorTable_ = owner->colorTable_;
    // The view holds its own reference to the shared table, which releaseColorTable gives back
    // later.
    colorTable_->addReference();
    isColorTableShared_ = true;
  } else {
    colorTable_ = new CViewColorTable();
  }
  // One name serves both fills and text. With a shared table this writes into the owner's table,
  // so the owner's disabled colours change as well.
  const CString disabled(getAttrString("disabled-color"));
  if (!disabled.isEmpty()) {
    colorTable_->disabledColorName = disabled;
    colorTable_->disabledTextColorName = disabled;
    colorTable_->dirty = true;
  }
  rootView_ = dynamic_cast<CView*>(getRootPlacement());
  if (rootView_ == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CView_init_NoRootView Unable to find root view.");
  if (!isRoot) {
    // The direct owner must itself be a view: prepareRender follows the parentView_ chain to find
    // a disabled ancestor.
    parentView_ = dynamic_cast<CView*>(getOwner());
    if (parentView_ == nullptr)
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CView_init_NoSectorMap Unable to find sector map.");
  } else {
    CDynamicPalette* palette = nullptr;
    if (CError* error = findObjectChecked<CDynamicPalette>(palette, CString("ui.palette")))
      return KEL_TRACE_CTX(error, getFullName());
    colorTable_->setPalette(palette);
    // The root alone listens to the palette; its handler then repaints the children too.
    listenObject(palette->getFullName(), CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
    isWindowDraggable_ = getAttrBool("is-window-draggable");
    parentView_ = nullptr;
  }
  // The rest sets up prefix, state and slot names, which in a shared table belong to the view that
  // made it.
  if (isColorTableShared_)
    return nullptr;
  colorTable_->rootColors = rootView_->colorTable_;
  // This prefix holds until the "color" attribute replaces it through attrColor.
  colorTable_->setPrefix(CString("Panel"));
  const CViewStateData* states = getStateData();
  colorTable_->selectColorState(states != nullptr ? states->declaredItem.colorState : emptyString);
  CStringList parts;
  getAttrString("color-slots").split(parts, '|', true, true);
  // A single dot stands for a slot without a name and keeps the later names in position: "A|.|B"
  // names slots 0 and 2 and leaves slot 1 empty.
  for (i32 i = 0; i < parts.count(); ++i)
    colorTable_->setSlotName(i, parts[i] == CString(".") ? CString() : parts[i]);
  return nullptr;
}

CError* CView::initAttrs() {
  if (CError* error = CViewBaseCtlEvents::initAttrs())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = measure())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Layout runs from the root, after the base class has dealt with the children, and the window
// hears "content-ready" once that layout has succeeded. The "view-ready" notice goes out from
// every view, root or not.
CError* CView::initChilds() {
  if (CError* error = CViewBaseCtlEvents::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  if (isRootView()) {
    if (CError* error = performLayout())
      return KEL_TRACE_CTX(error, getFullName());
    if (CObject* window = getWindowObject()) {
      if (CError* error = window->runEvent(CString("content-ready")))
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  if (CError* error = notifyListeners(CString("view-ready"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CView::detachFromOwner() {
  // Children leave before their root, so the map is still there.
  CViewSectorMap* map = getSectorMap();
  // The map is given the clip area last reported to it by moveView, so the view is looked up where
  // it was entered. This must come before the base call, which takes the view out of the tree.
  if (map != nullptr && !isRootView())
    map->removeView(this, sectorRect(lastClipArea_));
  releaseColorTable();
  CViewBaseCtlEvents::detachFromOwner();
}

// The window's path is an attribute of the root, whichever view asks. Without a root or a path the
// result is null, and the callers then skip their window event.
CObject* CView::getWindowObject() {
  if (rootView_ == nullptr)
    return nullptr;
  const CString path(rootView_->getAttrString("window"));
  return path.isEmpty() ? nullptr : findObject(path);
}

CError* CView::onViewHidden(CViewBasePlacement* view) {
  // The next frame repaints what the hidden view covered.
  if (sectorMap_ != nullptr)
    sectorMap_->addView(sectorRect(lastArea_), dynamic_cast<CView*>(view));
  return nullptr;
}

CViewSectorMap* CView::getSectorMap() const noexcept {
  // Before init has found the root, the view falls back to its own map, which may be null.
  return rootView_ != nullptr ? rootView_->sectorMap_.get() : sectorMap_.get();
}

CError* CView::refreshHover() {
  if (rootView_ == nullptr)
    return nullptr;
  if (CError* error = rootView_->performLayout())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

f64 CView::getFrameTime() {
  return windowSharedData_ != nullptr ? windowSharedData_->frameTime : 0.0;
}

// Takes over a new layout result in a fixed order: slots, sector map, remembered areas, window,
// listeners, then scrolling. The remembered areas are those of the previous call until they are
// overwritten in the middle.
CError* CView::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CViewBaseCtlEvents::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  const CViewArea* area = getArea();
  f64 opaque[4] = {total[0], total[1], total[2], total[3]};
  const bool hasOpaque = area != nullptr && area->hasOpaqueBorder();
  if (hasOpaque)
    area->applyOpaqueBorder(opaque);
  // The opaque rectangle starts as the total area and is adjusted by the border; without an opaque
  // border the slots get null instead.
  slots_.updateFromArea(total, clip, hasOpaque ? opaque : nullptr);
  if (CViewSectorMap* map = getSectorMap())
    map->moveView(this, sectorRect(lastClipArea_), sectorRect(clip));
  // Compared before the copy below, or the areas would look unchanged each time.
  const bool changed = !sameRect(clip, lastClipArea_) || !sameRect(total, lastArea_);
  for (i32 i = 0; i < 4; ++i) {
    lastArea_[i] = total[i];
    lastClipArea_[i] = clip[i];
  }
  // The root tells the window on each update, even when its own area is the same as before.
  if (isRootView()) {
    if (CObject* window = getWindowObject()) {
      static const CString kBounds("update-window-bounds");
      CAttrMap data;
      if (CError* error = window->runEvent(kBounds, &data))
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  // Listeners get this event after a "request-view-area-updates" event has switched it on, and
  // then just for real changes.
  if (changed && isViewAreaUpdateRequested_) {
    static const CString kAreaUpdate("view-area-update");
    if (CError* error = notifyListeners(kAreaUpdate, kNotifyDirect))
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (!isScrollable() || area == nullptr)
    return nullptr;
  if (isAutoRatioX_) {
    if (CError* error = followContent(area->value(CViewArea::kCompactWidth), clip[2], "offset-x", "ratio-x"))
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (isAutoRatioY_) {
    if (CError* error = followContent(area->value(CViewArea::kCompactHeight), clip[3], "offset-y", "ratio-y"))
      return KEL_TRACE_CTX(error, getFullName());
  }
  static const CString kScroller("update-scroller");
  // Sent after ratios and offsets have been corrected, so that a scroller reads the new values.
  if (CError* error = notifyListeners(kScroller, kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CView::forwardMouseWheel(CAttrMap* data) {
  if (!isScrollable())
    return nullptr;
  // The wheel goes to the bar of the vertical scroller found below this view. A view without one
  // drops the event without an error.
  auto* bar = dynamic_cast<CView*>(findObject(CString(".scroller-v.bar")));
  if (bar == nullptr)
    return nullptr;
  if (CError* error = bar->runEvent(CString("mouse-wheel"), data))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CView::followContent(f64 compact, f64 shown, const char* offsetName, const char* ratioName) {
  // Content smaller than 1 counts as fully visible, which also avoids a division by zero.
  f64 ratio = compact < 1.0 ? 1.0 : std::clamp(shown / compact, 0.0, 1.0);
  // Nearly full visibility snaps to 1, so a rounding difference leaves nothing to scroll and the
  // offset returns to 0.
  if (ratio > 0.99)
    ratio = 1.0;
  const f64 offset = getAttrDouble(offsetName);
  KEL_TRY(setAttrDouble(CString(ratioName), ratio, true));
  if (offset > 1.0 - ratio)
    KEL_TRY(setAttrDouble(CString(offsetName), 1.0 - ratio, true));
  return nullptr;
}

void CView::setSlotArea(i32 index, const f64 rect[4]) {
  slots_.setSlotArea(index, rect, lastArea_[0], lastArea_[1]);
}

//==== drawing

void CView::prepareRender(u64 frame) {
  // Work is done once per frame number, however often the view is asked. Frame 0 is the exception
  // and prepares on each call.
  if (frame != 0 && frame == preparedFrame_)
    return;
  preparedFrame_ = frame;
  bool disabled = false;
  // One disabled ancestor is enough to disable the view, and the walk stops at the first one
  // found.
  for (const CView* v = this; v != nullptr && !disabled; v = v->parentView_)
    disabled = v->isDisabled();
  isEffectivelyDisabled = disabled;
  if (colorTable_ != nullptr) {
    const CViewStateData* d = getStateData();
    // A shared table shows its owner's selection; without states the one made at init stays.
    if (!isColorTableShared_ && d != nullptr)
      colorTable_->selectColorState(d->currentItem.colorState);
    // Entry 0 is the current state and entry 1 the morph target. Without a running morph both are
    // the same, so either pass would draw the same colours.
    renderStates_[0] = renderStates_[1] = colorTable_->stateIndex;
    if (!isColorTableShared_ && d != nullptr && d->colorMorphRunning)
      renderStates_[1] = colorTable_->registerColorState(d->nextItem.colorState);
    // Runs after the states have been selected and registered, and before prepareDraw, which may
    // rely on the colours.
    colorTable_->update();
  }
  needsDraw = prepareDraw();
}

void CView::render(CWindowRendererThread& job) {
  const CViewStateData* d = getStateData();
  const bool morphing = d != nullptr && d->colorMorphRunning;
  // The drawing body may run for more than one pass during a morph. Each pass puts its own image
  // range and colour state into the job, and getColor and getSlotColor read that state instead of
  // the table's current one.
  renderViewPasses(job, getEffectiveOpacity(), morphing, morphing ? d->morphProgress : 0.0, [&](CViewPass pass) {
    const bool isNext = pass == CViewPass::morphTarget;
    if (d == nullptr)
      job.imageSetRange = CString();
    else
      job.imageSetRange = isNext ? d->nextItem.imageSetRange : d->currentItem.imageSetRange;
    job.colorStateIndex = renderStates_[isNext ? 1 : 0];
    draw(job);
  });
  CPixelRect r;
  // The debug overlay inverts the main slot's clipped rectangle on top of the finished drawing.
  if (debugArea_ && slots_.count() > 1 && slots_.slot(1)->getClipRect(job, r))
    job.target->xorRect(r, 255, 255, 255, 64);
}

const CColor* CView::getColor(const CWindowRendererThread& job, i32 index) const noexcept {
  return colorTable_ != nullptr ? colorTable_->colorAt(job.colorStateIndex, index) : nullptr;
}

const CColor* CView::getSlotColor(const CWindowRendererThread& job, i32 slot) const noexcept {
  return colorTable_ != nullptr ? colorTable_->slotColorAt(job.colorStateIndex, slot) : nullptr;
}

// Slot 1 means the whole clip of the job, without asking the slot. Other slots are cut to their
// own rectangle, and a missing or fully clipped slot draws nothing.
void CView::fillSlot(CWindowRendererThread& job, i32 slot, const CColor& colour, u32 shade) {
  CPixelRect r = job.clip;
  if (slot != 1) {
    const CViewSlot* s = slots_.slot(slot);
    if (s == nullptr || !s->getClipRect(job, r))
      return;
  }
  const CColor* c = &colour;
  // The disabled colour replaces whatever the caller passed, as long as the table has one.
  if (isEffectivelyDisabled && colorTable_ != nullptr && colorTable_->disabledColor != nullptr)
    c = colorTable_->disabledColor;
  job.target->fillRect(r, *c, shade, getEffectiveDrawOpacity());
}

void CView::drawSlotHighlight(CWindowRendererThread& job, i32 slot) {
  const CViewSlot* s = slots_.slot(slot);
  CPixelRect r;
  if (s != nullptr && s->getClipRect(job, r))
    job.target->xorRect(r, 255, 255, 255, 64);
}

void CView::drawImageList(CWindowRendererThread& job, const CPreparedImageList& list, i32 x, i32 y, i32 slot,
                          bool tileX, bool tileY) {
  CPixelRect clip = job.clip;
  // The same rule as in fillSlot: slot 1 uses the job's clip as it is.
  if (slot != 1) {
    const CViewSlot* s = slots_.slot(slot);
    if (s == nullptr || !s->getClipRect(job, clip))
      return;
  }
  // The namespace is needed because the member of the same name hides the free function.
  kel::drawImageList(job, list, x, y, clip, tileX, tileY);
}

//==== images

const CString& CView::currentImageSetRange() const {
  const CViewStateData* d = getStateData();
  // A range set by the current state wins over the attribute. The result is a reference, so it
  // must be used before the state data or the attribute changes.
  if (d != nullptr && !d->currentItem.imageSetRange.isEmpty())
    return d->currentItem.imageSetRange;
  static const CString kRange("image-set-range");
  return getAttrString(kRange);
}

const CImage* CView::findImage(i32 index, bool useRange) {
  if (!useRange)
    return lookUpViewImage(imageSet_, index, false, emptyString);
  return lookUpViewImage(imageSet_, index, true, currentImageSetRange());
}

void CView::getImageSize(i32 index, bool useRange, f64& width, f64& height, bool scaled) {
  viewImageSize(findImage(index, useRange), getUIScale(), scaled, width, height);
}

// Places the image inside the slot by the two alignments, using its scaled size cut to whole
// pixels. When the image or the slot is missing, x and y keep the caller's values, so they should
// be set beforehand.
void CView::getAlignedImageCoords(i32 index, bool useRange, i32 alignH, i32 alignV, i32 slot, i32& x, i32& y) {
  // Slot 0 just leaves a line with the view's name in the log; the calculation still goes on.
  if (slot == 0) {
    CString line("getAlignedImageCoords CLIP 0");
    if (!getFullName().isEmpty()) {
      line.append(" // ");
      line.append(getFullName());
    }
    dumpLine(narrow(line));
  }
  const CImage* image = findImage(index, useRange);
  const CViewSlot* s = slots_.slot(slot);
  if (image == nullptr || s == nullptr)
    return;
  f64 width = 0.0;
  f64 height = 0.0;
  viewImageSize(image, getUIScale(), true, width, height);
  x = alignImageCoord(s->rect.x, s->rect.width, static_cast<i32>(width), alignH);
  y = alignImageCoord(s->rect.y, s->rect.height, static_cast<i32>(height), alignV);
}

// Reports colour and shade of the image's first layer, so a found image must have at least one.
// Without an image or a colour table the results are null and 0.
void CView::getImageLayerColor(i32 index, bool useRange, CColor*& colour, i32& value) {
  colour = nullptr;
  value = 0;
  const CImage* image = findImage(index, useRange);
  if (image == nullptr || colorTable_ == nullptr)
    return;
  colour = colorTable_->getColor(image->layer(0)->colourIndex());
  value = image->layer(0)->fillShade();
}

// Settles a layer's colour in three steps: the caller's colour, else the slot colour the layer
// asks for, and finally the disabled colour over both when the view counts as disabled. The result
// is null when none of them exists.
const CColor* CView::drawnLayerColour(const CImageLayer* layer, const CColor* colour, bool useTextDisabledColour) {
  if (colour == nullptr && colorTable_ != nullptr)
    colour = colorTable_->getSlotColor(layer->colourIndex());
  if (isEffectivelyDisabled && colorTable_ != nullptr) {
    // The table is brought up to date before its disabled colours are read, as their names may
    // have changed since the last update.
    colorTable_->update();
    const CColor* disabled = useTextDisabledColour ? colorTable_->disabledTextColor : colorTable_->disabledColor;
    if (disabled != nullptr)
      colour = disabled;
  }
  return colour;
}

const CColor* CView::requestedLayerColour(i32 i, const CImageLayer* layer, const CColor* colour) {
  // A colour from the caller recolours the first layer alone; further layers keep the table colour
  // they ask for.
  if (i == 0 && colour != nullptr)
    return colour;
  return colorTable_ != nullptr ? colorTable_->getSlotColor(layer->colourIndex()) : nullptr;
}

// Without shared window data the result is null. Otherwise it is a record from the pool, taken for
// the frame in preparedFrame_, and it stays unfilled when there is no layer or no colour.
void CView::getRenderedImage(CPreparedImage*& outImage, CImageLayer* layer, const CColor* colour,
                             bool useTextDisabledColour, i32 shade, f64 opacity) {
  outImage = nullptr;
  if (windowSharedData_ == nullptr)
    return;
  outImage = windowSharedData_->getImagePool().take(preparedFrame_);
  if (layer == nullptr)
    return;
  colour = drawnLayerColour(layer, colour, useTextDisabledColour);
  if (colour == nullptr)
    return;
  // The shade is cut to its low eight bits. Opacities multiply: 0.5 asked for in a view drawn at
  // 0.5 gives 0.25.
  windowSharedData_->requestPreparedImage(*outImage, layer, *colour, shade & 255,
                                          opacity * getEffectiveDrawOpacity(), getUIScale());
}

void CView::requestImageLayers(CPreparedImageList& list, i32 index, bool useRange, i32 shade, const CColor* colour,
                               f64 opacity) {
  const CImage* image = findImage(index, useRange);
  // A missing image empties the list and its size, so nothing from an earlier request is left in
  // it.
  if (image == nullptr) {
    list.layers.setCount(0);
    list.width = 0;
    list.height = 0;
    return;
  }
  const i32 count = image->layerCount();
  list.layers.setCount(count);
  for (i32 i = 0; i < count; ++i) {
    CImageLayer* layer = image->layer(i);
    getRenderedImage(list.layers[i], layer, requestedLayerColour(i, layer, colour), false, shade, opacity);
  }
  f64 width = 0.0;
  f64 height = 0.0;
  viewImageSize(image, getUIScale(), true, width, height);
  list.width = static_cast<i32>(width);
  list.height = static_cast<i32>(height);
}

// Like requestImageLayers, but keeps the found image and its renderings between calls. Image set,
// index, range use, scale and range text form the key. Colour and opacity are not part of it,
// because they are applied again on every call.
void CView::requestKeptImageLayers(CKeptImageList& kept, i32 index, bool useRange, i32 shade, const CColor* colour,
                                   f64 opacity, const CString* currentRange) {
  CPreparedImageList& list = kept.list;
  const f64 uiScale = getUIScale();
  // Without range use the key holds the empty text, so a change of range does not discard the kept
  // image. A caller that already knows the range can pass it in.
  const CString& range = !useRange ? emptyString : currentRange != nullptr ? *currentRange : currentImageSetRange();
  if (!kept.isFound || kept.set != imageSet_ || kept.index != index || kept.useRange != useRange ||
      kept.uiScale != uiScale || !(kept.range == range)) {
    kept.isFound = true;
    kept.set = imageSet_;
    kept.index = index;
    kept.useRange = useRange;
    kept.uiScale = uiScale;
    kept.range = range;
    kept.image = lookUpViewImage(imageSet_, index, useRange, range);
    const i32 count = kept.image != nullptr ? kept.image->layerCount() : 0;
    kept.renderings.setCount(count);
    // Renderings of the former image must go, or the loop below would draw them for the new one.
    for (i32 i = 0; i < count; ++i)
      kept.renderings[i] = nullptr;
    // The list points into these records, so they are resized here, before the loop below sets
    // every pointer anew.
    kept.records.setCount(count);
    f64 width = 0.0;
    f64 height = 0.0;
    viewImageSize(kept.image, uiScale, true, width, height);
    list.width = static_cast<i32>(width);
    list.height = static_cast<i32>(height);
  }
  const CImage* image = kept.image;
  if (image == nullptr) {
    list.layers.setCount(0);
    return;
  }
  const i32 count = image->layerCount();
  list.layers.setCount(count);
  for (i32 i = 0; i < count; ++i) {
    CImageLayer* layer = image->layer(i);
    const CColor* layerColour = requestedLayerColour(i, layer, colour);
    // Looked up until found: a layer whose rendering is not there yet is tried again on the next
    // call.
    if (windowSharedData_ != nullptr && kept.renderings[i] == nullptr)
      kept.renderings[i] = windowSharedData_->findRendering(layer, uiScale);
    if (kept.renderings[i] == nullptr) {
      // Until then the layer takes the ordinary path with a record from the pool.
      getRenderedImage(list.layers[i], layer, layerColour, false, shade, opacity);
      continue;
    }
    // As getRenderedImage with requestPreparedImage, into the list's own record.
    CPreparedImage& record = kept.records[i];
    // The record is reused, so it is emptied first; if no colour is found, the layer stays blank
    // instead of showing the last call's content.
    record = CPreparedImage{};
    list.layers[i] = &record;
    layerColour = drawnLayerColour(layer, layerColour, false);
    if (layerColour != nullptr)
      CLinearBitmap::prepareImage(record, kept.renderings[i], *layerColour, false,
                                  opacity * getEffectiveDrawOpacity());
  }
}

void CView::prepareFill(CFillRecord& record, bool isThin, bool isColumnCurve, bool isAreaFill, bool isAlphaGradient,
                        f64 gradTop, f64 gradMid, f64 gradSplit) {
  chooseFillRoutine(record, isThin, isColumnCurve, isAreaFill, getEffectiveDrawOpacity());
  // The gradient values are filled in for this one kind of fill and for at least two entries; for
  // others the fields stay as chooseFillRoutine left them. Top and height come from the last
  // layout, so the gradient spans the whole view.
  if (record.count >= 2 && isThin && isColumnCurve && isAreaFill) {
    record.areaHeight = lastArea_[3];
    record.areaTop = lastArea_[1];
    record.topValue = gradTop;
    record.splitValue = gradMid;
    record.splitFraction = gradSplit;
    record.isAlphaGradient = isAlphaGradient;
  }
}

//==== own attributes and events

CError* CView::attrColor(CAttrValue& value) {
  // A shared table belongs to another view, so the attribute has no effect here instead of
  // recolouring that view.
  if (isColorTableShared_ || colorTable_ == nullptr)
    return nullptr;
  colorTable_->setPrefix(CString(value.getText()));
  invalidate();
  return nullptr;
}

CError* CView::attrDebugArea(CAttrValue& value) {
  const bool on = value.getBool();
  if (on != debugArea_) {
    debugArea_ = on;
    invalidate();
  }
  return nullptr;
}

CError* CView::attrImageSet(CAttrValue&) {
  CImageSetObject* object = nullptr;
  if (CError* error = findObjectByAttr<CImageSetObject>(object, CString("image-set"), false))
    return KEL_TRACE_CTX(error, getFullName());
  // When no image set object is found and no error is reported, the view drops its former set.
  imageSet_ = object != nullptr ? object->imageSet() : nullptr;
  invalidate();
  return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue&) {
  // Another range can select images of another size, so the view is measured again before it is
  // repainted.
  if (CError* error = measure())
    return KEL_TRACE_CTX(error, getFullName());
  invalidate();
  return nullptr;
}

// Switching on notes the start time and listens for frames. Switching off changes just the flag,
// and the next onGradientTimer resets the phase and stops listening. A repeated value returns
// early and does not reach the children.
CError* CView::attrIsGradientAnimated(CAttrValue& value) {
  const bool on = value.getBool();
  if (on == isGradientAnimated_)
    return nullptr;
  isGradientAnimated_ = on;
  if (on) {
    gradientStartTime_ = getFrameTime();
    isGradientListening_ = true;
    listenFrames();
  }
  // The whole subtree follows.
  for (CObject* child : getChildren()) {
    if (dynamic_cast<CView*>(child) == nullptr)
      continue;
    // Setting the attribute runs this same handler in the child, which passes it on to its own
    // children.
    if (CError* error = child->setAttrInt(CString("is-gradient-animated"), on ? 1 : 0, true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CView::onGradientTimer() {
  if (colorTable_ == nullptr) {
    // Not initialised: nothing to animate.
  } else if (isGradientAnimated_) {
    // A sine shifted by a quarter turn and scaled to 0..1, so the animation starts smoothly from
    // 0. In units of frame time it reaches 1 after about 0.49 and is back at 0 after about 0.99.
    const f64 phase = std::sin((getFrameTime() - gradientStartTime_) * 6.366197723675814 - 1.5707963267948966) * 0.5 + 0.5;
    const f64 old = colorTable_->gradientPhase;
    // The table is marked dirty just for a phase that really differs, with the same relative
    // tolerance as sameValue.
    if (std::fabs(phase - old) > (std::fabs(phase) + std::fabs(old)) * 2.2204461e-16) {
      colorTable_->gradientPhase = phase;
      colorTable_->dirty = true;
    }
  } else {
    // First tick after switching off: the phase returns to 0, so the gradient does not freeze
    // halfway.
    if (colorTable_->gradientPhase != 0.0) {
      colorTable_->gradientPhase = 0.0;
      colorTable_->dirty = true;
    }
    isGradientListening_ = false;
    unlistenFrames();
  }
  invalidate();
  return nullptr;
}

CError* CView::onTimer() {
  if (isGradientListening_) {
    if (CError* error = onGradientTimer())
      return KEL_TRACE_CTX(error, getFullName());
  }
  const CViewStateData* d = getStateData();
  // The base class's timer work is needed during a colour or attribute morph; a tick for the
  // gradient alone ends here.
  if (d == nullptr || !(d->colorMorphRunning || d->attrMorphRunning))
    return nullptr;
  if (CError* error = CViewBaseCtlEvents::onTimer())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CView::onDynamicPaletteUpdated() {
  // Marking the table dirty comes first, so the repaint requested below works with the new palette
  // colours.
  if (colorTable_ != nullptr)
    colorTable_->dirty = true;
  invalidate();
  invalidateChildren();
  return nullptr;
}

CError* CView::onRequestViewAreaUpdates() {
  isViewAreaUpdateRequested_ = true;
  return nullptr;
}

//==== dump

CError* CView::dumpXml(CObject* object, i32 level, const CStringList* extraLines) {
  if (CError* error = dumpObject(object != nullptr ? object : this, level, extraLines))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Writes one object and, through recursion, its subtree. The opening and closing tags of a child
// are written by its parent's loop, so the outermost object, at level 0, writes its own.
CError* CView::dumpObject(CObject* object, i32 level, const CStringList* extraLines) {
  const std::string tag = narrow(object->getTag());
  if (level == 0)
    dumpLine("<" + tag + "> // " + narrow(object->getFullName()));
  // Four blanks per level, counted from one: attributes of the outermost object are indented by 4
  // and those of its children by 8.
  const std::string indent(static_cast<std::size_t>(level + 1) * 4, ' ');
  if (extraLines != nullptr) {
    for (const CString* line : *extraLines)
      dumpLine(indent + narrow(*line));
  }
  if (auto* view = dynamic_cast<CViewBasePlacement*>(object)) {
    if (view->getArea() != nullptr)
      view->getArea()->dumpDebug(CString(indent.c_str()));
  }
  const CAttrMap& attrs = object->getAttrMap();
  for (auto* n = attrs.first(); n != nullptr; n = CAttrMap::next(n)) {
    // The text is read from a copy, so producing it cannot alter the stored attribute.
    CAttrValue copy(n->value);
    dumpLine(indent + narrow(n->key) + "=\"" + narrow(copy.getText()) + "\"");
  }
  for (CObject* child : object->getChildren()) {
    const std::string childTag = narrow(child->getTag());
    dumpLine(indent + "<" + childTag + ">    ");
    CError* error = nullptr;
    if (auto* view = dynamic_cast<CView*>(child))
      error = view->dumpXml(nullptr, level + 1, nullptr);
    else
      error = dumpObject(child, level + 1, nullptr);
    // An error ends the dump at once, so the closing tags of the objects still open are not
    // written.
    if (error != nullptr)
      return KEL_TRACE(error);
    dumpLine(indent + "</" + childTag + ">    ");
  }
  if (level == 0)
    dumpLine("</" + tag + ">");
  return nullptr;
}

} // namespace kel
