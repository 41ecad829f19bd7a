/*
 * Translates attribute texts into settings on a view's layout area, and derives the stacking key,
 * effective opacities and redraw requests from the view tree. Class registration hands the rows of
 * one table to the attribute system, which then calls a handler for each attribute. A handler that
 * needs the area does nothing until init has created it; init then replays the stored values in
 * table order. Parents must be initialised before their children, because a child takes its root,
 * area parent, unclip level, dynamic flag and stacking base from the parent. Sizes and borders
 * share a few parsing helpers, and redraw requests end in the solver's invalidate queue.
 */
#include "UI/Views/CViewBasePlacement.h"

#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/PercentSuffix.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace kel {

namespace {

// The whole text as one number of the framework's reader; 0 otherwise.
f64 readNumber(const CString& text) {
  // Unreadable text gives 0 without an error or a log line, so callers that must reject bad input
  // have to check the text themselves.
  bool ok = false;
  const f64 v = parseDoubleText(text, &ok);
  return ok ? v : 0.0;
}

// -1, 0 or 1 for the three words of one alignment row; false for anything else.
bool readAlignment(const CString& text, const char* first, i32& out) {
  if (text == CString(first)) {
    out = -1;
    return true;
  }
  if (text == CString("center")) {
    out = 0;
    return true;
  }
  // The third word follows from the first letter of the row: "left" pairs with "right", anything
  // else with "bottom". Callers therefore pass exactly "left" or "top". When no word matches, out
  // keeps its value.
  if (text == CString(first[0] == 'l' ? "right" : "bottom")) {
    out = 1;
    return true;
  }
  return false;
}

// A number attribute with its fallback when it cannot be read as a number.
f64 numberOr(CAttrValue& value, f64 fallback) {
  // An empty value and an unreadable text both give the fallback; other kinds are converted by the
  // value itself. Without this test an empty value would not get the attribute's own default, such
  // as 1.0 for a ratio.
  if (value.kind() == CAttrValue::kKindEmpty)
    return fallback;
  if (value.kind() == CAttrValue::kKindText) {
    bool ok = false;
    const f64 v = parseDoubleText(value.getText(), &ok);
    return ok ? v : fallback;
  }
  return value.getDouble();
}

// Both limits are tested in 64 bits before the cast; casting first would already have lost the
// high bits and turned a huge key into an arbitrary one.
i32 saturate(i64 v) {
  if (v > std::numeric_limits<i32>::max())
    return std::numeric_limits<i32>::max();
  if (v < std::numeric_limits<i32>::min())
    return std::numeric_limits<i32>::min();
  return static_cast<i32>(v);
}

// The attribute handlers; those that set up the layout area wait for init
// when their attribute is stored before it.
struct SAttrRow {
  const char* name;
  CAttrHandler handler;
  // False for handlers that work without an area: the opacities and the disabled flag live in
  // fields of the view, and "is-visible" only writes "is-hidden". Init does not replay these rows.
  bool needsArea;
};

// The order matters because init replays the rows from top to bottom. "placement" must stay before
// "width" and "height": applySize ignores both for a matched view, and can know that only once the
// placement has been set.
const SAttrRow kAttrRows[] = {
    {"alignment-h", &callMemberAttr<&CViewBasePlacement::attrAlignmentH>, true},
    {"alignment-v", &callMemberAttr<&CViewBasePlacement::attrAlignmentV>, true},
    {"compact-width", &callMemberAttr<&CViewBasePlacement::attrCompactWidth>, true},
    {"compact-height", &callMemberAttr<&CViewBasePlacement::attrCompactHeight>, true},
    {"draw-opacity", &callMemberAttr<&CViewBasePlacement::attrDrawOpacity>, false},
    {"inline-alignment-h", &callMemberAttr<&CViewBasePlacement::attrInlineAlignmentH>, true},
    {"inline-alignment-v", &callMemberAttr<&CViewBasePlacement::attrInlineAlignmentV>, true},
    {"inner-border", &callMemberAttr<&CViewBasePlacement::attrInnerBorder>, true},
    {"is-disabled", &callMemberAttr<&CViewBasePlacement::attrIsDisabled>, false},
    {"is-hidden", &callMemberAttr<&CViewBasePlacement::attrIsHidden>, true},
    {"is-inline-vertical", &callMemberAttr<&CViewBasePlacement::attrIsInlineVertical>, true},
    {"is-new-inline-row", &callMemberAttr<&CViewBasePlacement::attrIsNewInlineRow>, true},
    {"is-visible", &callMemberAttr<&CViewBasePlacement::attrIsVisible>, false},
    {"max-width", &callMemberAttr<&CViewBasePlacement::attrMaxWidth>, true},
    {"max-height", &callMemberAttr<&CViewBasePlacement::attrMaxHeight>, true},
    {"min-ratio-x", &callMemberAttr<&CViewBasePlacement::attrMinRatioX>, true},
    {"min-ratio-y", &callMemberAttr<&CViewBasePlacement::attrMinRatioY>, true},
    {"min-width", &callMemberAttr<&CViewBasePlacement::attrMinWidth>, true},
    {"min-height", &callMemberAttr<&CViewBasePlacement::attrMinHeight>, true},
    {"offset-x", &callMemberAttr<&CViewBasePlacement::attrOffsetX>, true},
    {"offset-y", &callMemberAttr<&CViewBasePlacement::attrOffsetY>, true},
    {"opacity", &callMemberAttr<&CViewBasePlacement::attrOpacity>, false},
    {"opaque-border", &callMemberAttr<&CViewBasePlacement::attrOpaqueBorder>, true},
    {"outer-border", &callMemberAttr<&CViewBasePlacement::attrOuterBorder>, true},
    {"placement", &callMemberAttr<&CViewBasePlacement::attrPlacement>, true},
    {"ratio-x", &callMemberAttr<&CViewBasePlacement::attrRatioX>, true},
    {"ratio-y", &callMemberAttr<&CViewBasePlacement::attrRatioY>, true},
    {"scroller-width", &callMemberAttr<&CViewBasePlacement::attrScrollerWidth>, true},
    {"scroller-height", &callMemberAttr<&CViewBasePlacement::attrScrollerHeight>, true},
    {"spread", &callMemberAttr<&CViewBasePlacement::attrSpread>, true},
    {"width", &callMemberAttr<&CViewBasePlacement::attrWidth>, true},
    {"height", &callMemberAttr<&CViewBasePlacement::attrHeight>, true},
};

} // namespace

CViewBasePlacement::~CViewBasePlacement() {
  delete area_;
  area_ = nullptr;
}

// The table holds pointers to virtual members, so a call through them reaches the override of a
// derived class. A new attribute needs only a row here and its handler.
void CViewBasePlacement::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  for (const SAttrRow& row : kAttrRows)
    info->addAttrHandler(CString(row.name), row.handler);
}

void CViewBasePlacement::logLine(const char* text) const {
  const CString& name = getFullName();
  // snprintf cuts a line that is longer than the buffer and still terminates it, so a very long
  // view name shortens the log line. The text is passed as an argument, not as the format, so
  // percent signs in it stay literal.
  char line[1024];
  if (name.isEmpty())
    std::snprintf(line, sizeof line, "%s", text);
  else
    std::snprintf(line, sizeof line, "%s // %s", text, name.toStdString().c_str());
  logMessage(line, true);
}

// Links the view to its parent and root, creates the area, replays the attributes that waited for
// it and finally computes the opacities. The order is fixed: the replay needs the area, and the
// opacity products need the parent link.
CError* CViewBasePlacement::init() {
  const CString& name = getFullName();
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, name);
  isDebug = getAttrBool("debug");
  debugName = getFullName();
  const bool isRoot = getAttrBool("is-root-view");
  CWindowSharedData* shared = nullptr;
  if (CError* error = findObjectChecked<CWindowSharedData>(shared, CString("ui.window-shared-data")))
    return KEL_TRACE_CTX(error, getFullName());
  if (isRoot) {
    // Deleting first keeps a second init from leaking the previous area.
    delete area_;
    area_ = new CViewArea(this, nullptr, false);
    // A root view is its own root; isRootView relies on this self-reference. Its key is 0 and it
    // has no parent, so computeZIndex, which reads the parent, is not called for it.
    rootPlacement_ = this;
    parentPlacement_ = nullptr;
    isDecorative_ = getAttrBool("is-decorative");
    isDynamic_ = false;
    zIndex_ = 0;
  } else {
    parentPlacement_ = dynamic_cast<CViewBasePlacement*>(getOwner());
    if (parentPlacement_ == nullptr)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
    // A null root here means that the parent's own init has not set it, so initialising a child
    // too early ends in an error instead of a half-linked tree.
    rootPlacement_ = parentPlacement_->rootPlacement_;
    if (rootPlacement_ == nullptr)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");
    isScrollable_ = getAttrBool("is-scrollable");
    delete area_;
    area_ = new CViewArea(this, parentPlacement_->area_, isScrollable_);
    const i32 unclip = getAttrInt("unclip-level");
    const i32 parentLevel = parentPlacement_->area_->unclipLevel();
    // An own level other than 0 wins. Otherwise a positive parent level grows by one per
    // generation (parent 2, child 3, grandchild 4), while a negative one is passed down unchanged
    // (parent -1, child -1). If both are 0 the area keeps its initial level.
    if (unclip != 0)
      area_->setUnclipLevel(unclip);
    else if (parentLevel > 0)
      area_->setUnclipLevel(parentLevel + 1);
    else if (parentLevel < 0)
      area_->setUnclipLevel(parentLevel);
    isDecorative_ = getAttrBool("is-decorative");
    // Dynamic is inherited, but "is-force-non-dynamic" overrides both the parent and the view's
    // own attribute. Children read the result, so the override also ends the inheritance for the
    // views below.
    isDynamic_ = parentPlacement_->isDynamic_ || getAttrBool("is-dynamic");
    if (getAttrBool("is-force-non-dynamic"))
      isDynamic_ = false;
    // Must follow the dynamic flag, which selects the parent attribute and the offset used for the
    // key.
    computeZIndex();
  }
  // Attributes stored before the area existed found nothing to set: their
  // handlers run again with the stored values among the queued ones.
  for (const SAttrRow& row : kAttrRows) {
    const CString attrName(row.name);
    CAttrValue* value = row.needsArea ? findAttr(attrName) : nullptr;
    if (value != nullptr) {
      if (CError* error = applyAttrHandler(attrName, *value, false))
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  // An opacity handler that ran before init had no parent link and multiplied only the view's own
  // value. Now that the parent is known, both products are computed again over the whole chain.
  updateEffectiveOpacity();
  updateEffectiveDrawOpacity();
  return nullptr;
}

// Knows three forms, tried in this order: "topmost N", "N path" relative to another view, and a
// plain or missing number relative to the parent. Needs the parent link and the dynamic flag, so
// it runs only for views below the root.
void CViewBasePlacement::computeZIndex() {
  const CString text(getAttrString("z-index"));
  // 64-bit arithmetic, saturated: document keys never come near the limits,
  // but a bad number must not wrap into the middle of the stacking order.
  const CString topmost("topmost ");
  if (text.startsWith(topmost)) {
    // "topmost 5" gives 5 * 100000 + 900000000 = 900500000. From "topmost 12475" on the sum
    // exceeds the 32-bit range and all such views share the highest key.
    zIndex_ = saturate(static_cast<i64>(text.mid(8).parseInt(0)) * 100000 + 900000000);
    return;
  }
  i64 key = -1;
  // In the "N path" form the number is added to the target's key: "-1 path" with a target at
  // 301003 gives 301002. The target must have been initialised already, since its key is 0 until
  // then. A target that is not found is logged and the parent rule below decides.
  const i32 blank = text.find(CString(" "));
  if (blank >= 0) {
    const CString path = text.mid(blank + 1);
    auto* target = dynamic_cast<CViewBasePlacement*>(findObject(path));
    if (target != nullptr) {
      key = static_cast<i64>(target->zIndex_) + text.mid(0, blank).parseInt(0);
    } else {
      char line[1024];
      std::snprintf(line, sizeof line, "Z-index target not found: %s", path.toStdString().c_str());
      logLine(line);
    }
  }
  if (key == -1) {
    // The parent may set a separate base for its static and its dynamic children; 0 counts as not
    // set and the parent's own key is used.
    i64 base = parentPlacement_->getAttrInt(isDynamic_ ? "z-index-dynamic-childs" : "z-index-static-childs");
    if (base == 0)
      base = parentPlacement_->zIndex_;
    const i64 n = parentPlacement_->getChildCount();
    // With a base of 2000, a child count of 3 and "z-index" 5, a static view gets 3 + 2000 + 1000
    // + 5 = 3008 and a dynamic one 3508. The count lets a view added later rise above its earlier
    // siblings.
    key = n + base + (isDynamic_ ? 1500 : 1000) + text.parseInt(0);
    // Directly below the root each counted child adds another 100000, so the branches of the
    // window lie far apart: with base 0 and no own number, a static view gets 301003 at a count of
    // 3 and 401004 at a count of 4. Keys deeper in a branch build on these.
    if (parentPlacement_->isRootView())
      key += n * 100000;
  }
  zIndex_ = saturate(key);
}

CError* CViewBasePlacement::performLayout() {
  // Before init there is nothing to lay out, and that counts as success.
  if (area_ == nullptr)
    return nullptr;
  if (CError* error = area_->updateLayout())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBasePlacement::updateLayoutNow() {
  KEL_TRY(performLayout());
  return nullptr;
}

f64 CViewBasePlacement::getUIScale() const {
  return area_ != nullptr ? area_->uiScaleValue() : 1.0;
}

f64 CViewBasePlacement::parsePercent(const CString& text) {
  // The last character is cut off without being looked at, so callers test with endsWithPercent
  // first: "50%" becomes 50 * 0.01 = 0.5. The length test keeps an empty text from asking for a
  // negative length.
  return readNumber(text.mid(0, text.length() > 0 ? text.length() - 1 : 0)) * 0.01;
}

void CViewBasePlacement::parseBorder(const CString& text, f64& left, f64& top, f64& right, f64& bottom,
                                     bool isRounded, bool isScaled) const {
  parseBorder(text, left, top, right, bottom, isRounded, isScaled, getUIScale(), getFullName());
}

void CViewBasePlacement::parseBorder(const CString& text, f64& left, f64& top, f64& right, f64& bottom,
                                     bool isRounded, bool isScaled, f64 uiScale, const CString& logName) {
  // All four sides are cleared first, so sides that no word names come back as 0 whatever the
  // caller passed in.
  left = top = right = bottom = 0.0;
  CStringList words;
  text.split(words, ' ', true, true);
  // Words take effect from left to right and a later one without '*' replaces the earlier value:
  // "4 L2" gives left 2 and 4 elsewhere, while "4 *L2" gives left 6.
  for (const CString* word : words) {
    bool adding = false;
    bool sides[4] = {false, false, false, false}; // left, top, right, bottom
    i32 i = 0;
    // The prefix ends at the first character that is neither '*' nor a side letter. Its order is
    // free, so "L*2" means the same as "*L2", and "LR3" sets two sides at once.
    for (; i < word->length(); ++i) {
      const u32 c = word->charAt(i);
      if (c == '*')
        adding = true;
      else if (c == 'L' || c == 'l')
        sides[0] = true;
      else if (c == 'T' || c == 't')
        sides[1] = true;
      else if (c == 'R' || c == 'r')
        sides[2] = true;
      else if (c == 'B' || c == 'b')
        sides[3] = true;
      else
        break;
    }
    // A word that consists only of prefix characters has no number; it is skipped without a log
    // line and changes no side.
    if (i >= word->length())
      continue;
    CString number = word->mid(i);
    // One leading plus is removed here because the character test below would refuse it.
    if (number.charAt(0) == '+')
      number = number.mid(1);
    for (i32 k = 0; k < number.length(); ++k) {
      const u32 c = number.charAt(k);
      // This checks single characters, not the form of the number: "1e3" and "4px" are refused
      // here, while "1-2" passes and becomes 0 if the number reader cannot read it.
      if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) {
        char line[1024];
        const std::string all = text.toStdString();
        if (logName.isEmpty())
          std::snprintf(line, sizeof line, "Invalid border syntax: '%s' (2)", all.c_str());
        else
          std::snprintf(line, sizeof line, "Invalid border syntax: '%s' (2) // %s", all.c_str(),
                        logName.toStdString().c_str());
        logMessage(line, true);
        return;
      }
    }
    // No side letter means all four sides. This is decided per word, so a word without letters may
    // follow one that names a side.
    f64 v = readNumber(number);
    if (!sides[0] && !sides[1] && !sides[2] && !sides[3])
      sides[0] = sides[1] = sides[2] = sides[3] = true;
    if (isScaled)
      v *= uiScale;
    // Rounds halves away from zero, and after scaling, so the result is a whole number of device
    // pixels. At a scale of 1.5, "3" becomes 4.5 and then 5, and "-3" becomes -4.5 and then -5;
    // the separate negative branch keeps the two symmetric.
    if (isRounded)
      v = v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5);
    // The order must match that of the sides array, left, top, right, bottom, because both are
    // indexed by s.
    f64* out[4] = {&left, &top, &right, &bottom};
    for (i32 s = 0; s < 4; ++s) {
      if (sides[s])
        *out[s] = adding ? *out[s] + v : v;
    }
  }
}

//==== visibility, opacity and invalidation

void CViewBasePlacement::invalidate() {
  // Requests made while the renderer prepares the view (stamp below 0) are dropped, as are those
  // of views that cannot be seen. Otherwise the stamp goes back to 0 and the area is queued with
  // the solver.
  if (prepareStamp < 0 || area_ == nullptr || !area_->isEffectivelyVisible())
    return;
  prepareStamp = 0;
  isWholeViewDirty_ = true;
  area_->solver()->queueInvalidate(area_);
}

void CViewBasePlacement::invalidateRect(const CViewRect& rect) {
  if (area_ == nullptr)
    return;
  // The first two entries of the total area are the view's position in the window: a rectangle at
  // 10, 5 in a view placed at 100, 50 is queued at 110, 55.
  const f64* total = area_->totalArea();
  invalidateWindowRect(CViewRect{rect.x + total[0], rect.y + total[1], rect.width, rect.height});
}

void CViewBasePlacement::invalidateWindowRect(const CViewRect& rect) {
  // Once the whole view is marked dirty a single rectangle adds nothing, so it is not stored.
  // Rectangles with a zero, negative or vanishingly small side are dropped too.
  if (prepareStamp < 0 || isWholeViewDirty_ || rect.width < 0.00001 || rect.height < 0.00001 || area_ == nullptr)
    return;
  prepareStamp = 0;
  dirtyRects_.add(rect);
  area_->solver()->queueInvalidate(area_);
}

void CViewBasePlacement::invalidateChildren() {
  // Marks the views below this one but not the view itself, so callers pair it with invalidate.
  // The recursion also goes through a child that was not queued; a child that is no view is
  // skipped together with whatever lies below it.
  for (CObject* child : getChildren()) {
    auto* view = dynamic_cast<CViewBasePlacement*>(child);
    if (view == nullptr)
      continue;
    if (view->prepareStamp >= 0 && view->area_ != nullptr && view->area_->isEffectivelyVisible()) {
      view->prepareStamp = 0;
      view->isWholeViewDirty_ = true;
      view->area_->solver()->queueInvalidate(view->area_);
    }
    view->invalidateChildren();
  }
}

CError* CViewBasePlacement::setDisabled(bool disabled) {
  if (isDisabled_ == disabled)
    return nullptr;
  // The flag changes before the event runs, so commands bound to "mouse-exit" already see the new
  // state. The event runs both when disabling and when enabling, but not when the value stays the
  // same.
  isDisabled_ = disabled;
  if (CError* error = runEvent(CString("mouse-exit")))
    return KEL_TRACE_CTX(error, getFullName());
  invalidate();
  invalidateChildren();
  if (CError* error = onDisabledChanged())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBasePlacement::onDisabledChanged() {
  // Tells the whole subtree that a view above it changed; the children's own flags are left alone.
  // An override must call this base version, or the views below it are not told.
  for (CObject* child : getChildren()) {
    if (auto* view = dynamic_cast<CViewBasePlacement*>(child)) {
      if (CError* error = view->onDisabledChanged())
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  return nullptr;
}

void CViewBasePlacement::setOpacity(f64 value) {
  // A change within the tolerance is ignored, which saves a walk through the tree and a redraw.
  if (!differs(ownOpacity_, value))
    return;
  ownOpacity_ = value;
  updateEffectiveOpacity();
  invalidate();
}

void CViewBasePlacement::setDrawOpacity(f64 value) {
  if (!differs(ownDrawOpacity_, value))
    return;
  ownDrawOpacity_ = value;
  updateEffectiveDrawOpacity();
  invalidate();
}

void CViewBasePlacement::updateEffective(f64 CViewBasePlacement::*own, f64 CViewBasePlacement::*effective) {
  const f64 old = this->*effective;
  f64 product = 1.0;
  for (const CViewBasePlacement* v = this; v != nullptr; v = v->parentPlacement_)
    product *= v->*own;
  this->*effective = product;
  // Down the tree only as far as the effective values change.
  if (!differs(old, product))
    return;
  // Each child multiplies its whole chain again instead of scaling its old result, so a subtree
  // under a parent with opacity 0 gets its proper values back when the parent becomes visible
  // again.
  for (CObject* child : getChildren()) {
    if (auto* view = dynamic_cast<CViewBasePlacement*>(child))
      view->updateEffective(own, effective);
  }
}

void CViewBasePlacement::updateEffectiveOpacity() {
  updateEffective(&CViewBasePlacement::ownOpacity_, &CViewBasePlacement::effectiveOpacity_);
}

void CViewBasePlacement::updateEffectiveDrawOpacity() {
  updateEffective(&CViewBasePlacement::ownDrawOpacity_, &CViewBasePlacement::effectiveDrawOpacity_);
}

CError* CViewBasePlacement::attrIsDisabled(CAttrValue& value) {
  if (CError* error = setDisabled(value.getBool()))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBasePlacement::attrIsHidden(CAttrValue& value) {
  const bool hidden = value.getBool();
  // Visible and hidden are opposites, so unequal values mean that the area is already in the
  // requested state: visible is true and hidden is false, or the reverse. Repeating the same value
  // thus triggers nothing.
  if (area_ == nullptr || area_->isVisible() != hidden)
    return nullptr;
  // The root is told while the area still counts as visible, and an error from it leaves the view
  // shown. Dynamic views are hidden without this call.
  if (hidden && !isDynamic_ && rootPlacement_ != nullptr) {
    if (CError* error = rootPlacement_->onViewHidden(this))
      return KEL_TRACE_CTX(error, getFullName());
  }
  area_->setVisible(!hidden);
  // A weak hide changes only the area and leaves the hover state as it is until something else
  // refreshes it.
  if (getAttrBool("is-weak-hide"))
    return nullptr;
  if (CError* error = refreshHover())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttrValue& value) {
  // Writes the opposite value to "is-hidden", so that one attribute holds the state and
  // attrIsHidden does the work. This also serves a value given before init, because "is-hidden" is
  // among the replayed rows.
  if (CError* error = setAttrInt(CString("is-hidden"), value.getBool() ? 0 : 1, true))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBasePlacement::attrOpacity(CAttrValue& value) {
  const CString text(value.getText());
  // Accepts a fraction or a percentage, so "0.5" and "50%" are equal, and limits the result to 0
  // to 1: "150%" gives 1. Unreadable text gives 0, whereas "draw-opacity" falls back to 1.
  f64 v = endsWithPercent(text) ? parsePercent(text) : readNumber(text);
  v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  setOpacity(v);
  return nullptr;
}

CError* CViewBasePlacement::attrDrawOpacity(CAttrValue& value) {
  f64 v = numberOr(value, 1.0);
  v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  setDrawOpacity(v);
  return nullptr;
}

//==== placement attributes

CError* CViewBasePlacement::attrAlignmentH(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  const CString text(value.getText());
  i32 v = 0;
  // Stored as -1 for left, 0 for center and 1 for right. Any other word is an error and the area
  // keeps its former alignment; the three alignment handlers below follow the same pattern.
  if (!readAlignment(text, "left", v))
    return KEL_ERROR("@kelstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.", text);
  area_->setAlignmentH(v);
  return nullptr;
}

CError* CViewBasePlacement::attrAlignmentV(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  const CString text(value.getText());
  i32 v = 0;
  if (!readAlignment(text, "top", v))
    return KEL_ERROR("@kelstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.", text);
  area_->setAlignmentV(v);
  return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  const CString text(value.getText());
  i32 v = 0;
  if (!readAlignment(text, "left", v))
    return KEL_ERROR(
        "@kelstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid inline-alignment-h '%1'.", text);
  area_->setInlineAlignmentH(v);
  return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  const CString text(value.getText());
  i32 v = 0;
  if (!readAlignment(text, "top", v))
    return KEL_ERROR(
        "@kelstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid inline-alignment-v '%1'.", text);
  area_->setInlineAlignmentV(v);
  return nullptr;
}

CError* CViewBasePlacement::attrInnerBorder(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  f64 l = 0, t = 0, r = 0, b = 0;
  // Neither rounded nor scaled, unlike the outer border: at a scale of 1.25 a "3" stays 3 here,
  // but becomes 3.75 and then 4 in attrOuterBorder. The spread is scaled but not rounded.
  parseBorder(CString(value.getText()), l, t, r, b, false, false);
  area_->setInnerBorderRight(r);
  area_->setInnerBorderLeft(l);
  area_->setInnerBorderBottom(b);
  area_->setInnerBorderTop(t);
  return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  f64 l = 0, t = 0, r = 0, b = 0;
  parseBorder(CString(value.getText()), l, t, r, b, true, true);
  area_->setOuterBorderRight(r);
  area_->setOuterBorderBottom(b);
  area_->setOuterBorderLeft(l);
  area_->setOuterBorderTop(t);
  return nullptr;
}

CError* CViewBasePlacement::attrOpaqueBorder(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  const CString text(value.getText());
  // Empty text switches the opaque border off. That differs from "0", which switches it on with
  // four zero sides.
  if (text.isEmpty()) {
    area_->setOpaqueBorder(false, 0.0, 0.0, 0.0, 0.0);
    return nullptr;
  }
  f64 l = 0, t = 0, r = 0, b = 0;
  parseBorder(text, l, t, r, b, false, false);
  area_->setOpaqueBorder(true, l, t, r, b);
  return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  f64 l = 0, t = 0, r = 0, b = 0;
  parseBorder(CString(value.getText()), l, t, r, b, false, true);
  area_->setSpreadLeft(l);
  area_->setSpreadRight(r);
  area_->setSpreadTop(t);
  area_->setSpreadBottom(b);
  return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setIsInlineVertical(value.getBool());
  return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setIsNewInlineRow(value.getBool());
  return nullptr;
}

CError* CViewBasePlacement::attrMinRatioX(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  // The fallback is slightly above zero, so an empty or unreadable value does not produce a ratio
  // of 0.
  area_->setMinRatioX(numberOr(value, 0.0001));
  return nullptr;
}

CError* CViewBasePlacement::attrMinRatioY(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setMinRatioY(numberOr(value, 0.0001));
  return nullptr;
}

CError* CViewBasePlacement::attrOffsetX(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setOffsetX(numberOr(value, 0.0));
  return nullptr;
}

CError* CViewBasePlacement::attrOffsetY(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setOffsetY(numberOr(value, 0.0));
  return nullptr;
}

CError* CViewBasePlacement::attrRatioX(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setRatioX(numberOr(value, 1.0));
  return nullptr;
}

CError* CViewBasePlacement::attrRatioY(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setRatioY(numberOr(value, 1.0));
  return nullptr;
}

CError* CViewBasePlacement::attrScrollerWidth(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setScrollerWidth(numberOr(value, 0.0) * getUIScale());
  return nullptr;
}

CError* CViewBasePlacement::attrScrollerHeight(CAttrValue& value) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  area_->setScrollerHeight(numberOr(value, 0.0) * getUIScale());
  return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttrValue& value) {
  // A root view has no parent to be placed in, so its placement is ignored. Before init the link
  // is null as well, and the replay applies the stored value later.
  if (parentPlacement_ == nullptr)
    return nullptr;
  const CString text(value.getText());
  static const char* const kWords[] = {"inline", "full", "top", "bottom", "left", "right", "overlay",
                                       "window-overlay"};
  for (i32 i = 0; i < 8; ++i) {
    if (text == CString(kWords[i])) {
      // The position in the word list is the code: "inline" is 1 and "window-overlay" is 8.
      // Reordering or inserting words would change the meaning of the codes for the area.
      area_->setPlacement(i + 1);
      return nullptr;
    }
  }
  static const char* const kScrollers[] = {"scroller-h", "scroller-v", "scroller-p"};
  for (i32 i = 0; i < 3; ++i) {
    if (text == CString(kScrollers[i])) {
      // Relies on the three scroller constants being consecutive, in the order of the words.
      area_->setPlacement(CViewArea::kPlacementScrollerH + i);
      return nullptr;
    }
  }
  if (text == CString("match")) {
    // The path is read only at this moment, so "placement-match" has to be stored before
    // "placement" takes effect, and the matched view needs its area by then. From here on
    // applySize ignores "width" and "height".
    const CString path(getAttrString("placement-match"));
    auto* matched = dynamic_cast<CViewBasePlacement*>(findObject(path));
    if (matched == nullptr || matched->area_ == nullptr)
      return KEL_ERROR("@kelstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.", path);
    area_->setMatchArea(matched->area_);
    area_->setPlacement(CViewArea::kPlacementMatch);
    return nullptr;
  }
  return KEL_ERROR("@kelstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.", text);
}

//==== size attributes

CError* CViewBasePlacement::applyPlacementRule(bool isWidth) {
  // An inline view asking for the full width moves to "top", and one asking for a height of this
  // kind to "left". Only the attribute text "inline" triggers this; an unset or different
  // placement stays. The change is made through the attribute, not directly on the area.
  if (getAttrString("placement") == CString("inline")) {
    if (CError* error = setAttrText(CString("placement"), CString(isWidth ? "top" : "left"), true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CViewBasePlacement::applySize(CAttrValue& value, bool isWidth) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  // A matched view gets its area from another view, so its own sizes are skipped before their
  // syntax is even checked.
  if (area_->placement() == CViewArea::kPlacementMatch)
    return nullptr;
  const CString text(value.getText());
  if (text.isEmpty()) {
    return isWidth ? KEL_ERROR("@kelstr_CViewBasePlacement_attrWidth_EmptyWidth Width cannot be empty.")
                   : KEL_ERROR("@kelstr_CViewBasePlacement_attrHeight_EmptyHeight Height cannot be empty.");
  }
  const auto badSyntax = [&]() {
    return isWidth ? KEL_ERROR("@kelstr_CViewBasePlacement_attrWidth_BadWidth Invalid width syntax '%1'.", text)
                   : KEL_ERROR("@kelstr_CViewBasePlacement_attrHeight_BadHeight Invalid height syntax '%1'.", text);
  };
  // The first letter decides which word is expected, so a misspelling such as "balancd" is
  // reported as a syntax error instead of being read as a number.
  const u32 first = text.charAt(0);
  if (first == 'b') {
    if (text != CString("balanced"))
      return badSyntax();
    isWidth ? area_->setWidthBalanced() : area_->setHeightBalanced();
    return nullptr;
  }
  if (first == 'f') {
    if (text != CString("full-simple"))
      return badSyntax();
    KEL_TRY(applyPlacementRule(isWidth));
    isWidth ? area_->setWidthFull() : area_->setHeightFull();
    return nullptr;
  }
  if (first == 'c') {
    if (text == CString("compact")) {
      isWidth ? area_->setWidthCompact() : area_->setHeightCompact();
      return nullptr;
    }
    // The prefix "compact " has 8 characters, so 9 is the least that leaves something after it.
    // "compact 50%" splits into two parts and gives 0.5; "compact 50 %" has three and is refused
    // below.
    if (text.length() >= 9 && text.startsWith(CString("compact ")) && endsWithPercent(text)) {
      KEL_TRY(applyPlacementRule(isWidth));
      CStringList parts;
      text.split(parts, ' ', false, true);
      if (parts.count() != 2) {
        return isWidth ? KEL_ERROR("@kelstr_CViewBasePlacement_attrWidth_BadCompactWidth Invalid compact width "
                                   "syntax '%1'.",
                                   text)
                       : KEL_ERROR("@kelstr_CViewBasePlacement_attrWidth_BadCompactHeight Invalid compact height "
                                   "syntax '%1'.",
                                   text);
      }
      const f64 f = parsePercent(parts[1]);
      isWidth ? area_->setWidthCompactPercent(f) : area_->setHeightCompactPercent(f);
      return nullptr;
    }
    return badSyntax();
  }
  if (endsWithPercent(text)) {
    // A percentage is passed on as a fraction and not multiplied by the UI scale, unlike the pixel
    // length below.
    const f64 f = parsePercent(text);
    isWidth ? area_->setWidthPercent(f) : area_->setHeightPercent(f);
    return nullptr;
  }
  // Everything left is taken as a length: "100" at a scale of 1.5 gives 150 device pixels. Text
  // that is no number ends up as 0 here without an error.
  const f64 length = readNumber(text) * getUIScale();
  isWidth ? area_->setWidthPixels(length) : area_->setHeightPixels(length);
  return nullptr;
}

CError* CViewBasePlacement::attrWidth(CAttrValue& value) {
  return applySize(value, true);
}

CError* CViewBasePlacement::attrHeight(CAttrValue& value) {
  return applySize(value, false);
}

CError* CViewBasePlacement::applyLimit(CAttrValue& value, bool isWidth, bool isMin) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  const CString text(value.getText());
  // Only the minimum knows the words "balanced" and "compact", and they must be tested before the
  // number branches, which would read them as 0. Percentages are passed as fractions, plain
  // numbers are multiplied by the UI scale.
  if (isMin && text == CString("balanced"))
    isWidth ? area_->setMinWidthBalanced() : area_->setMinHeightBalanced();
  else if (isMin && text == CString("compact"))
    isWidth ? area_->setMinWidthCompact() : area_->setMinHeightCompact();
  else if (endsWithPercent(text) && isMin)
    isWidth ? area_->setMinWidthPercent(parsePercent(text)) : area_->setMinHeightPercent(parsePercent(text));
  else if (endsWithPercent(text))
    isWidth ? area_->setMaxWidthPercent(parsePercent(text)) : area_->setMaxHeightPercent(parsePercent(text));
  else if (isMin)
    isWidth ? area_->setMinWidthPixels(readNumber(text) * getUIScale())
            : area_->setMinHeightPixels(readNumber(text) * getUIScale());
  else
    isWidth ? area_->setMaxWidthPixels(readNumber(text) * getUIScale())
            : area_->setMaxHeightPixels(readNumber(text) * getUIScale());
  return nullptr;
}

CError* CViewBasePlacement::applyCompactSize(CAttrValue& value, bool isWidth) {
  if (area_ == nullptr)
    return nullptr; // applied at init
  const CString text(value.getText());
  // "auto" sets nothing and leaves the area's compact size to the area.
  if (text == CString("auto"))
    return nullptr;
  const f64 length = readNumber(text) * getUIScale();
  isWidth ? area_->setCompactWidth(length) : area_->setCompactHeight(length);
  return nullptr;
}

// The first flag selects width or height, the second minimum or maximum; swapping them would still
// compile, as both are bool.
CError* CViewBasePlacement::attrMinWidth(CAttrValue& value) { return applyLimit(value, true, true); }
CError* CViewBasePlacement::attrMinHeight(CAttrValue& value) { return applyLimit(value, false, true); }
CError* CViewBasePlacement::attrMaxWidth(CAttrValue& value) { return applyLimit(value, true, false); }
CError* CViewBasePlacement::attrMaxHeight(CAttrValue& value) { return applyLimit(value, false, false); }
CError* CViewBasePlacement::attrCompactWidth(CAttrValue& value) { return applyCompactSize(value, true); }
CError* CViewBasePlacement::attrCompactHeight(CAttrValue& value) { return applyCompactSize(value, false); }

} // namespace kel
