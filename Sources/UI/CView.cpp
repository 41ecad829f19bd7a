/*
 * Links a view to its tree and its colours, turns attribute changes into repaints, and dumps a
 * subtree as text. init finds the shared data, a colour table that is new or borrowed from another
 * view, and the root and parent views; later steps and handlers rely on these pointers. An
 * attribute handler updates its part of the state and then asks for a repaint. The root view
 * differs: it looks up the palette, listens for its updates, and runs the layout once its children
 * are set up.
 */
#include "UI/CView.h"

#include "Core/CLog.h"
#include "Core/CObjectLookup.h"
#include "Core/CStringList.h"
#include "UI/CDynamicPalette.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CImageSetObject.h"

#include <cstdio>
#include <string>

namespace kel {

namespace {

// Makes a plain function out of a member handler, as the class info stores no object. The
// static_cast holds because registration happens for views only, and the call through the member
// pointer still reaches a derived class's override.
template <CError* (CView::*Handler)(CAttrValue&)>
CError* forwardAttr(CObject* object, CAttrValue& value) {
  if (CError* error = (static_cast<CView*>(object)->*Handler)(value))
    return KEL_TRACE(error);
  return nullptr;
}

template <CError* (CView::*Handler)()>
CError* forwardEvent(CObject* object) {
  if (CError* error = (static_cast<CView*>(object)->*Handler)())
    return KEL_TRACE(error);
  return nullptr;
}

// One dump line: 8-bit text, at most 1023 characters.
void dumpLine(const std::string& text) {
  logMessage(text.substr(0, 1023).c_str(), true);
}

std::string narrow(const CString& text) {
  return CString::narrowCopy(text).toStdString();
}

} // namespace

CView::~CView() {
  // detachFromOwner released the table; a view destroyed without leaving a
  // tree still gives its reference back.
  releaseColorTable();
}

void CView::registerClassInfo(CObjectClassInfo* info) {
  CViewBaseCtlEvents::registerClassInfo(info);
  registerWindowEvents(info);
  info->addAttrHandler(CString("color"), &forwardAttr<&CView::attrColor>);
  info->addAttrHandler(CString("debug-area"), &forwardAttr<&CView::attrDebugArea>);
  info->addAttrHandler(CString("image-set"), &forwardAttr<&CView::attrImageSet>);
  info->addAttrHandler(CString("image-set-range"), &forwardAttr<&CView::attrImageSetRange>);
  info->addAttrHandler(CString("is-gradient-animated"), &forwardAttr<&CView::attrIsGradientAnimated>);
  CEventHandler palette;
  palette.handler = &forwardEvent<&CView::onDynamicPaletteUpdated>;
  info->addEventHandler(CString("dynamic-palette-updated"), palette);
  CEventHandler areas;
  areas.handler = &forwardEvent<&CView::onRequestViewAreaUpdates>;
  info->addEventHandler(CString("request-view-area-updates"), areas);
}

// Clearing the pointer lets init, detachFromOwner and the destructor all call this while the
// view's one reference is given back once.
void CView::releaseColorTable() noexcept {
  if (colorTable_ != nullptr) {
    colorTable_->release();
    colorTable_ = nullptr;
  }
}

CError* CView::init() {
  if (CError* error = CViewBaseCtlEvents::init())
    return KEL_TRACE_CTX(error, getFullName());
  const bool isRoot = isRootView();
  if (CError* error = findObjectChecked<CWindowSharedData>(windowSharedData_, CString("ui.window-shared-data")))
    return KEL_TRACE_CTX(error, getFullName());
  isAutoRatioX_ = getAttrBool("is-auto-ratio-x");
  isAutoRatioY_ = getAttrBool("is-auto-ratio-y");
  debugArea_ = false;
  releaseColorTable();
  isColorTableShared_ = false;
  const CString sharedPath(getAttrString("shared-color"));
  // A root view ignores shared-color and always makes its own table, because the other views'
  // tables are linked to it below.
  if (!isRoot && !sharedPath.isEmpty()) {
    auto* owner = dynamic_cast<CView*>(findObject(sharedPath));
    // The named view must have run its own init already; before that it has no table to share.
    if (owner == nullptr || owner->colorTable_ == nullptr)
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CView_init_NoSharedColor Unable to find shared color.");
    colorTable_ = owner->colorTable_;
    colorTable_->addReference();
    isColorTableShared_ = true;
  } else {
    colorTable_ = new CViewColorTable();
  }
  const CString disabled(getAttrString("disabled-color"));
  // On a shared table this changes the disabled colours for every view that holds it.
  if (!disabled.isEmpty()) {
    colorTable_->disabledColorName = disabled;
    colorTable_->disabledTextColorName = disabled;
    colorTable_->dirty = true;
  }
  rootView_ = dynamic_cast<CView*>(getRootPlacement());
  if (rootView_ == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CView_init_NoRootView Unable to find root view.");
  if (!isRoot) {
    parentView_ = dynamic_cast<CView*>(getOwner());
    if (parentView_ == nullptr)
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CView_init_NoSectorMap Unable to find sector map.");
  } else {
    CDynamicPalette* palette = nullptr;
    if (CError* error = findObjectChecked<CDynamicPalette>(palette, CString("ui.palette")))
      return KEL_TRACE_CTX(error, getFullName());
    colorTable_->setPalette(palette);
    // Only the root view listens to the palette; onDynamicPaletteUpdated passes the repaint on to
    // its children.
    listenObject(palette->getFullName(), CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
    isWindowDraggable_ = getAttrBool("is-window-draggable");
    parentView_ = nullptr;
  }
  // Prefix, colour state and slot names belong to the view that made the table; setting them here
  // would overwrite that view's choice.
  if (isColorTableShared_)
    return nullptr;
  // Reads the root view's table, so the root must be initialised before its descendants.
  colorTable_->rootColors = rootView_->colorTable_;
  colorTable_->setPrefix(CString("Panel"));
  const CViewStateData* states = getStateData();
  colorTable_->selectColorState(states != nullptr ? states->declaredItem.colorState : emptyString);
  CStringList parts;
  // Empty parts are dropped, so a single dot stands for an unnamed slot: A|.|B names slots 0 and
  // 2, whereas A||B would put B in slot 1.
  getAttrString("color-slots").split(parts, '|', true, true);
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

CError* CView::initChilds() {
  if (CError* error = CViewBaseCtlEvents::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // The layout comes before content-ready, so the window's handler finds the areas already set. A
  // root view without a window attribute skips the event.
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

// From here on colorTable_ is null, which is why attrColor and onDynamicPaletteUpdated test it
// before use.
void CView::detachFromOwner() {
  releaseColorTable();
  CViewBaseCtlEvents::detachFromOwner();
}

CObject* CView::getWindowObject() {
  if (rootView_ == nullptr)
    return nullptr;
  const CString path(rootView_->getAttrString("window"));
  return path.isEmpty() ? nullptr : findObject(path);
}

CError* CView::onViewHidden(CViewBasePlacement*) {
  // The window repaints what a hidden view covered through its sector map.
  return nullptr;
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

CError* CView::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  KEL_TRY(CViewBaseCtlEvents::handleViewAreaUpdate(total, clip));
  // Copied only after the base class accepted the areas; on an error the previous ones remain.
  for (i32 i = 0; i < 4; ++i) {
    lastArea_[i] = total[i];
    lastClipArea_[i] = clip[i];
  }
  return nullptr;
}

//==== own attributes and events

CError* CView::attrColor(CAttrValue& value) {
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
  // The passed value is not used: the lookup reads the attribute by name. When no object is found
  // the image set is cleared.
  CImageSetObject* object = nullptr;
  if (CError* error = findObjectByAttr<CImageSetObject>(object, CString("image-set"), false))
    return KEL_TRACE_CTX(error, getFullName());
  imageSet_ = object != nullptr ? object->imageSet() : nullptr;
  invalidate();
  return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue&) {
  // The range can change the view's measured size, so it is measured again before the repaint.
  if (CError* error = measure())
    return KEL_TRACE_CTX(error, getFullName());
  invalidate();
  return nullptr;
}

CError* CView::attrIsGradientAnimated(CAttrValue& value) {
  isGradientAnimated_ = value.getBool();
  // Setting true again restarts the animation from the current frame time; without shared data the
  // start is 0.
  if (isGradientAnimated_)
    gradientStartTime_ = getFrameTime();
  invalidate();
  return nullptr;
}

CError* CView::onDynamicPaletteUpdated() {
  // Marked before the repaint is requested, so that drawing does not go on with the old palette's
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
  // Being virtual, this is also the entry for child views, so a derived view can add its own extra
  // lines before dumpObject writes the rest.
  if (CError* error = dumpObject(object != nullptr ? object : this, level, extraLines))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CView::dumpObject(CObject* object, i32 level, const CStringList* extraLines) {
  const std::string tag = narrow(object->getTag());
  // Only the top object writes its own tags; for deeper levels the parent's loop below has already
  // written them.
  if (level == 0)
    dumpLine("<" + tag + "> // " + narrow(object->getFullName()));
  // Level 0 indents its attributes by 4 blanks and level 2 by 12; a child's tags use the parent's
  // indent.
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
    // The text is taken from a copy, so dumping leaves the stored value as it is.
    CAttrValue copy(n->value);
    dumpLine(indent + narrow(n->key) + "=\"" + narrow(copy.getText()) + "\"");
  }
  for (CObject* child : object->getChildren()) {
    const std::string childTag = narrow(child->getTag());
    dumpLine(indent + "<" + childTag + ">    ");
    CError* error = nullptr;
    // Views go through their own dumpXml; other objects are written here. An error ends the dump
    // at once, leaving the open tags unclosed.
    if (auto* view = dynamic_cast<CView*>(child))
      error = view->dumpXml(nullptr, level + 1, nullptr);
    else
      error = dumpObject(child, level + 1, nullptr);
    if (error != nullptr)
      return KEL_TRACE(error);
    dumpLine(indent + "</" + childTag + ">    ");
  }
  if (level == 0)
    dumpLine("</" + tag + ">");
  return nullptr;
}

} // namespace kel
