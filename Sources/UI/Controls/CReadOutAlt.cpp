// The single-line field: registration, binding, text layout, caret and
// selection geometry, drawing.

#include "UI/Controls/CReadOutAlt.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CFont.h"
#include "Other/Graphics/CImage.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Views/CViewSlot.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowRendererThread.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// 57343 is 0xDFFF. The editing-key codes start at 0xE001, so they fall outside the range and never
// count as text, even when no accepted characters are set.
constexpr u32 kLastCode = 57343;

} // namespace

CReadOutAlt::CReadOutAlt() = default;
CReadOutAlt::~CReadOutAlt() = default;

void CReadOutAlt::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  using V = CReadOutAlt;
  info->addAttrHandler(CString("element"), &callMemberAttr<&V::attrElement>);
  info->addAttrHandler(CString("font-name"), &callMemberAttr<&V::attrFontName>);
  info->addAttrHandler(CString("text-alignment"), &callMemberAttr<&V::attrTextAlignment>);
  info->addAttrHandler(CString("text-alignment-v"), &callMemberAttr<&V::attrTextAlignmentV>);
  info->addAttrHandler(CString("text-color"), &callMemberAttr<&V::attrTextColor>);
  info->addAttrHandler(CString("title"), &callMemberAttr<&V::attrTitle>);
  addMemberEvent<&V::onCursorTimer>(info, "cursor-timer");
  addMemberEvent<&V::onCopy>(info, "copy");
  addMemberEvent<&V::onPaste>(info, "paste");
  addMemberEvent<&V::onVirtualKeyboardPress>(info, "virtual-keyboard-press");
}

//==== initialisation and binding

CError* CReadOutAlt::init() {
  KEL_TRY(CView::init());
  // -1 differs from any real element, so the first setElement, even for element 0, passes its
  // "unchanged" test and loads the parameter's text.
  element_ = -1;
  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  caretSlot_ = addSlot();
  selectionSlot_ = addSlot();
  textSlot_ = addSlot();
  setAcceptChars(getAttrString("accept-chars"));
  selectAllOnFocus_ = getAttrBool("is-select-all-on-focus");
  virtualKeyboardAllowed_ = getAttrBool("is-virtual-keyboard-allowed");
  maxLength_ = getAttrInt("max-paragraph-length");
  wordBreakChars_ = getAttrString("word-break-chars");

  const CString bridge = getAttrString("bridge");
  const CString sharedAttribute = getAttrString("shared-attribute");
  // With neither attribute given no child is made here. As long as uiParam_ is null, setElement
  // and commitText return at once and the field is a plain text entry.
  if (!bridge.isEmpty() || !sharedAttribute.isEmpty()) {
    CAttrMap attrs;
    attrs.findOrInsert(CString("bridge"))->value.setText(bridge);
    attrs.findOrInsert(CString("group-selector"))->value.setText(getAttrString("group-selector"));
    attrs.findOrInsert(CString("shared-attribute"))->value.setText(sharedAttribute);
    const CString sharedName = getAttrString("shared-attribute-name");
    if (!sharedName.isEmpty()) {
      CString reference("{*/");
      reference.append(sharedAttribute);
      reference.append(" ");
      reference.append(sharedName);
      reference.append("}");
      attrs.findOrInsert(CString("shared-attribute-value"))->value.setText(reference);
    }
    CObject* made = nullptr;
    if (CError* error = createChild(made, getAttrString("ui-param-tag"), CString("ui-param"), true, &attrs, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
  }
  KEL_TRY(joinTabGroup());
  return nullptr;
}

CError* CReadOutAlt::initChilds() {
  KEL_TRY(CView::initChilds());
  KEL_TRY(setElement(getAttrInt("element")));
  // A fixed width is passed on as it stands. For "compact" the value is left to updateCompactSize,
  // which measures the text; the height below works the same way.
  const CString& width = getAttrString("width");
  if (!(width == CString("compact")))
    KEL_TRY(setAttrText(CString("compact-width"), width));
  const CString& height = getAttrString("height");
  if (!(height == CString("compact")))
    KEL_TRY(setAttrText(CString("compact-height"), height));
  setTextColorName(getAttrString("text-color"));
  return nullptr;
}

// Only stores the pointer. The text is fetched later, by setElement or handleSingleUIParam.
void CReadOutAlt::setSingleUIParam(CUIParam* uiParam) { uiParam_ = uiParam; }

// Without a ui-param the number is dropped, not remembered, so element_ keeps its old value.
// element_ has to be stored before the two calls, because handleSingleUIParam reads the member and
// ignores its range arguments.
CError* CReadOutAlt::setElement(i32 element) {
  if (uiParam_ == nullptr || element == element_)
    return nullptr;
  element_ = element;
  KEL_TRY(updateActivity());
  KEL_TRY(handleSingleUIParam(uiParam_, element_, 1));
  return nullptr;
}

// Without a ui-param the field stays enabled; only a bound parameter that reports itself inactive
// disables it.
CError* CReadOutAlt::updateActivity() {
  const bool disabled = uiParam_ != nullptr && !uiParam_->checkActivity();
  KEL_TRY(setDisabled(disabled));
  return nullptr;
}

// These callbacks return nothing, so an error can't be passed up and is logged and destroyed here.
void CReadOutAlt::onUIParamActivated(CUIParam* uiParam) {
  if (uiParam == uiParam_)
    if (CError* error = updateActivity())
      logAndDestroyError(KEL_TRACE(error));
}

// Both directions share one path because updateActivity asks the parameter for its current state
// and doesn't rely on which callback came.
void CReadOutAlt::onUIParamDeactivated(CUIParam* uiParam) { onUIParamActivated(uiParam); }

// Parameter to field. The text goes in through the "title" attribute, whose handler calls
// setEditText, so a parameter's text is filtered and cut just like typed text. With no ui-param, a
// negative element or an empty value, "default-value" is shown.
CError* CReadOutAlt::handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) {
  (void)uiParam;
  (void)firstElement;
  (void)elementCount;
  CString text;
  if (uiParam_ != nullptr && element_ >= 0)
    uiParam_->getValueText(element_, text, 0, -1, -1);
  if (text.isEmpty())
    text = getAttrString("default-value");
  KEL_TRY(setAttrText(CString("title"), text));
  return nullptr;
}

// Field to parameter. The typed text is compared with the parameter's own text first, so an
// unchanged value opens no change: an emptied field with "default-value" "0" over a parameter
// already showing "0" does nothing.
CError* CReadOutAlt::commitText() {
  if (uiParam_ == nullptr)
    return nullptr;
  CString old;
  uiParam_->getValueText(element_, old, 0, -1, -1);
  const CString typed = text_.isEmpty() ? getAttrString("default-value") : text_;
  if (typed == old)
    return nullptr;
  uiParam_->beginChange(static_cast<u8>(0), -1, nullptr, false);
  uiParam_->setValueText(element_, typed, 0);
  uiParam_->endChange(false);
  return nullptr;
}

//==== the text

void CReadOutAlt::setAcceptChars(const CString& chars) {
  // Replaces the earlier set. Codes out of range are left out, and if nothing remains the empty
  // set means "no restriction" to isCharAccepted.
  acceptedChars_.clear();
  for (i32 i = 0; i < chars.length(); ++i) {
    const u32 c = chars.charAt(i);
    if (c >= 1 && c <= kLastCode)
      acceptedChars_.insert(c);
  }
}

// The range test comes first because it holds for an empty set too.
bool CReadOutAlt::isCharAccepted(u32 c) const {
  if (c < 1 || c > kLastCode)
    return false;
  return acceptedChars_.empty() || acceptedChars_.count(c) != 0;
}

CString CReadOutAlt::filterText(const CString& text) const {
  CString kept;
  for (i32 i = 0; i < text.length(); ++i)
    if (isCharAccepted(text.charAt(i)))
      kept.appendCode(text.charAt(i));
  return kept;
}

// Writing "title" runs attrTitle, which would enter setEditText again; storingTitle_ makes it
// return at once. The flag is lowered before the error is looked at, so a failed write doesn't
// leave the field ignoring later titles.
CError* CReadOutAlt::storeTitle(const CString& text) {
  storingTitle_ = true;
  CError* error = setAttrText(CString("title"), text);
  storingTitle_ = false;
  if (error != nullptr)
    return KEL_TRACE(error);
  return nullptr;
}

CError* CReadOutAlt::setEditText(const CString& newText) {
  // Filtering comes before cutting, so refused characters don't use up the limit: with digits
  // accepted and a limit of 3, "a1b2c34" becomes "1234" and then "123".
  CString result = filterText(newText);
  if (maxLength_ >= 1 && result.length() > maxLength_)
    result = result.mid(0, maxLength_);
  if (result == text_)
    return nullptr;
  // text_ has to be set before updateCompactSize, since the layout measures text_ and not the
  // attribute.
  text_ = result;
  KEL_TRY(storeTitle(text_));
  KEL_TRY(updateCompactSize());
  invalidate();
  return nullptr;
}

//==== layout

f64 CReadOutAlt::scale() {
  // Never returns zero or less, which lets updateCompactSize divide by it.
  const f64 s = getUIScale();
  return s > 0.0 ? s : 1.0;
}

const CImageLayer* CReadOutAlt::glyphOf(u32 code, bool& fallback) const {
  fallback = false;
  const CFont* font = font_ != nullptr ? font_->font(CFontObject::kRegular) : nullptr;
  if (font == nullptr)
    return nullptr;
  if (code < static_cast<u32>(font->imageCount())) {
    const CImage* image = font->image(static_cast<i32>(code));
    if (image != nullptr && image->layerCount() > 0)
      return image->layer(0);
  }
  // '?' is code 63 and images are indexed by code, so the font needs at least 64 of them.
  if (font->imageCount() >= 64) {
    const CImage* image = font->image('?');
    if (image != nullptr && image->layerCount() > 0) {
      fallback = true;
      return image->layer(0);
    }
  }
  return nullptr;
}

// Turns text_ into geometry. charX_ gets N+1 boundaries relative to the text's start, then come
// the origin and baseline. The caret and then the selection are updated last: both read the
// origin, clip and line height set here, and the selection also needs the scroll that updateCaret
// settles.
void CReadOutAlt::layoutText() {
  const CFont* font = font_ != nullptr ? font_->font(CFontObject::kRegular) : nullptr;
  if (font == nullptr) {
    // Without a font one boundary and zero metrics remain. The zero line height makes setSlotRect
    // clear the caret's area, and updateSelection gives up on it as well.
    charX_.assign(1, 0.0);
    textTop_ = textOrigin_ = baseline_ = textWidth_ = lineHeight_ = 0.0;
    clearSlotArea(textSlot_);
    updateCaret(false);
    updateSelection();
    return;
  }
  const f64 s = scale();
  const f64 ascent = s * font->metrics().ascent;
  lineHeight_ = ascent + s * font->metrics().descent;
  const i32 n = length();
  charX_.assign(static_cast<std::size_t>(n) + 1, 0.0);
  f64 x = 0.0;
  for (i32 i = 0; i < n; ++i) {
    charX_[static_cast<std::size_t>(i)] = x;
    bool fallback = false;
    const CImageLayer* glyph = glyphOf(text_.charAt(i), fallback);
    // A character without a glyph takes no width: its boundary and the next one coincide.
    if (glyph == nullptr)
      continue;
    const f64 advance = s * glyph->advance() * glyph->inverseScale();
    // Advances are floored so that characters start on whole steps, but the last is rounded to
    // give the line its full width: two advances of 7.6 give the boundaries 0, 7 and 15.
    x += i == n - 1 ? roundHalfAway(advance) : std::floor(advance);
  }
  charX_[static_cast<std::size_t>(n)] = x;
  textWidth_ = x;

  f64 left = 0.0, top = 0.0, right = 0.0, bottom = 0.0, width = 0.0, height = 0.0;
  if (const CViewArea* area = getArea()) {
    left = area->value(CViewArea::kInnerBorderLeft);
    top = area->value(CViewArea::kInnerBorderTop);
    right = area->value(CViewArea::kInnerBorderRight);
    bottom = area->value(CViewArea::kInnerBorderBottom);
    width = area->totalArea()[2];
    height = area->totalArea()[3];
  }
  const f64 availableWidth = width - left - right;
  const f64 availableHeight = height - top - bottom;
  i32 alignH = alignH_;
  // leftClip_ holds the left border while the line overflows and 0 otherwise. updateCaret,
  // updateSelection and prepareDraw take it as the left edge of the visible text.
  if (textWidth_ > availableWidth) {
    leftClip_ = left;
    // An overflowing line shows its end, whatever the alignment.
    alignH = 1;
  } else {
    leftClip_ = 0.0;
  }
  // With a left border of 4, 100 pixels available and scale 1, a 60 pixel text starts at 24
  // centred, 42 right-aligned and 4 left-aligned. A 150 pixel text is forced to the right and
  // starts at -48.
  if (alignH == 0)
    textOrigin_ = left + (availableWidth - textWidth_) * 0.5;
  else if (alignH == 1)
    textOrigin_ = left + availableWidth - textWidth_ - 2.0 * s; // room for the caret after the last character
  else
    textOrigin_ = left;
  if (alignV_ == 0)
    textTop_ = top + (availableHeight - lineHeight_) * 0.5;
  else if (alignV_ == 1)
    textTop_ = top + availableHeight - lineHeight_;
  else
    textTop_ = top;
  baseline_ = textTop_ + ascent;
  const f64 slot[4] = {left, top, availableWidth, availableHeight};
  setSlotArea(textSlot_, slot);
  updateCaret(false);
  updateSelection();
}

// The layout runs whether or not a size is compact. Measured pixels are divided by the scale
// because the attributes are unscaled; the height is rounded up first, so 17.2 pixels at scale 2
// give 18 / 2 = 9.
CError* CReadOutAlt::updateCompactSize() {
  layoutText();
  const f64 s = scale();
  if (getAttrString("width") == CString("compact"))
    KEL_TRY(setAttrDouble(CString("compact-width"), textWidth_ / s));
  if (getAttrString("height") == CString("compact"))
    KEL_TRY(setAttrDouble(CString("compact-height"), std::ceil(lineHeight_) / s));
  return nullptr;
}

// Position -1 gives the text's start, and a position past the last boundary gives its end.
// updateCaret depends on the latter when it asks for caret_ + 1 with the caret at the end.
f64 CReadOutAlt::getCharX(i32 position, bool withScroll) const {
  f64 x = textOrigin_ + (withScroll ? scroll_ : 0.0);
  if (position >= 0)
    x += position < static_cast<i32>(charX_.size()) ? charX_[static_cast<std::size_t>(position)] : textWidth_;
  return x;
}

// Needs x in view pixels and a charX_ laid out for the current text_. A character owns the first
// 60 percent of its width: for one from 10 to 20 with the origin at 0, x = 15 gives the boundary
// before it and x = 17 the one after.
i32 CReadOutAlt::hitTest(f64 x) const {
  const f64 o = textOrigin_ + scroll_;
  if (x < o)
    return 0;
  const i32 n = length();
  for (i32 i = 0; i < n; ++i) {
    const f64 a = charX_[static_cast<std::size_t>(i)];
    const f64 b = charX_[static_cast<std::size_t>(i) + 1];
    if (o + a + 0.6 * (b - a) > x)
      return i;
  }
  return n;
}

// Compares with the rectangle last applied and touches the slot only on a change; a rectangle
// without width or height clears it. force asks for a redraw even if the rectangle stayed the
// same.
void CReadOutAlt::setSlotRect(i32 slot, f64 stored[4], const f64 rect[4], bool force) {
  bool changed = false;
  for (i32 i = 0; i < 4; ++i)
    changed = changed || differsShort(stored[i], rect[i]);
  if (changed) {
    for (i32 i = 0; i < 4; ++i)
      stored[i] = rect[i];
    if (rect[2] > 0.0 && rect[3] > 0.0)
      setSlotArea(slot, rect);
    else
      clearSlotArea(slot);
    invalidate();
  } else if (force) {
    invalidate();
  }
}

// Finds the scroll that keeps the caret visible, then places the caret. A line that fits always
// gets scroll 0. With a = 4, origin -48, text width 150 and scale 1, a caret at 0 scrolls by 52 to
// bring the start to the left edge; moving it to the end limits the scroll to 2. A caret of -1
// resets the scroll and clears the slot.
void CReadOutAlt::updateCaret(bool force) {
  const f64 a = isZeroShort(leftClip_) ? 0.0 : leftClip_;
  const f64 b = textOrigin_;
  f64 newScroll = 0.0;
  f64 rect[4] = {0.0, 0.0, 0.0, 0.0};
  if (caret_ >= 0) {
    const f64 w = 2.0 * scale();
    const f64 cx = getCharX(caret_, false);
    const f64 end = getCharX(length(), false);
    const f64 next = getCharX(caret_ + 1, false);
    const f64 s0 = a == 0.0 ? 0.0 : scroll_;
    const f64 s1 = s0 + cx < a ? a - cx : s0;
    const f64 s2 = a == 0.0 ? s1 : (s1 + b > a ? a - b : s1);
    // Upper limit of the scroll: the character after the caret must still end inside the right
    // edge, with the caret's width to spare.
    newScroll = end - next + w < s2 ? end - next + w : s2;
    const f64 caretX = newScroll + cx - 1.0;
    if (caretX >= a - w) {
      rect[0] = caretX;
      rect[1] = textTop_;
      rect[2] = w;
      rect[3] = lineHeight_;
    }
  }
  if (differsShort(newScroll, scroll_)) {
    scroll_ = newScroll;
    invalidate();
  }
  setSlotRect(caretSlot_, caretRect_, rect, force);
}

void CReadOutAlt::updateSelection() {
  f64 rect[4] = {0.0, 0.0, 0.0, 0.0};
  if (hasSelection()) {
    // The selection may have been dragged backwards, so start can lie after end.
    const i32 lo = std::min(selectionStart_, selectionEnd_);
    const i32 hi = std::max(selectionStart_, selectionEnd_);
    const f64 a = isZeroShort(leftClip_) ? 0.0 : leftClip_;
    const f64 o = textOrigin_ + scroll_;
    // The part scrolled out on the left is cut off: a selection from -10 to 30 with a = 4 becomes
    // left 4, width 26.
    const f64 left = std::max(a, o + getCharX(lo, false) - textOrigin_);
    const f64 width = o + getCharX(hi, false) - textOrigin_ - left;
    const f64 y = textTop_;
    const f64 height = lineHeight_;
    if (width >= 1e-5 && height >= 1e-5) {
      f64 l = 0.0, t = 0.0, r = 0.0, bm = 0.0, w = 0.0, h = 0.0;
      if (const CViewArea* area = getArea()) {
        l = area->value(CViewArea::kInnerBorderLeft);
        t = area->value(CViewArea::kInnerBorderTop);
        r = area->value(CViewArea::kInnerBorderRight);
        bm = area->value(CViewArea::kInnerBorderBottom);
        w = area->totalArea()[2];
        h = area->totalArea()[3];
      }
      const f64 left2 = std::max(left, roundHalfAway(l));
      const f64 right2 = std::min(left + width, w - roundHalfAway(r));
      const f64 top2 = std::max(y, roundHalfAway(t));
      const f64 bottom2 = std::min(y + height, h - roundHalfAway(bm));
      // Nothing is left inside the borders. The width and height stay 0, which makes setSlotRect
      // clear the slot.
      if (right2 - left2 <= 0.0 || bottom2 - top2 <= 0.0) {
        rect[0] = left;
        rect[1] = y;
      } else {
        rect[0] = left2;
        rect[1] = top2;
        rect[2] = right2 - left2;
        rect[3] = bottom2 - top2;
      }
    }
  }
  setSlotRect(selectionSlot_, selectionRect_, rect, false);
}

//==== area and drawing

CError* CReadOutAlt::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  // The base class goes first, because the layout below reads the view's area.
  KEL_TRY(CView::handleViewAreaUpdate(total, clip));
  const f64 s = getUIScale();
  if (differsShort(s, lastScale_)) {
    lastScale_ = s;
    CViewArea* area = getArea();
    // The measuring step of the layout pass this update may belong to
    // takes the queued area once.
    if (area != nullptr && area->solver() != nullptr)
      area->solver()->queueMeasure(area);
  }
  layoutText();
  const i32 caret = caret_;
  const i32 start = selectionStart_;
  const i32 end = selectionEnd_;
  // Going through -1 resets the scroll and empties both stored rectangles, so the second pass
  // works the scroll out afresh and sets the slot areas again even where the numbers are
  // unchanged.
  caret_ = selectionStart_ = selectionEnd_ = -1;
  updateCaret(false);
  updateSelection();
  // The text may have become shorter since these positions were set, so they are limited to its
  // length; -1 stays -1.
  caret_ = clampPos(caret);
  selectionStart_ = clampPos(start);
  selectionEnd_ = clampPos(end);
  updateCaret(false);
  updateSelection();
  if (virtualKeyboardPending_) {
    // Cleared before the call, so neither a failure nor an area update during the opening leads to
    // a second attempt.
    virtualKeyboardPending_ = false;
    KEL_TRY(openVirtualKeyboard());
  }
  return nullptr;
}

// Builds glyphs_, which draw then only copies out. While not editing, an overflowing line loses
// the characters at its left and gets three dots there; while editing, every character with a
// glyph is added and the slot's clip cuts the line.
bool CReadOutAlt::prepareDraw() {
  CViewColorTable* table = getColorTable();
  if (table != nullptr) {
    // The state is selected and updated before getColor(0) below, so the glyphs are made in the
    // right colour. A field being edited looks hovered wherever the pointer is.
    table->selectColorState(editing_ || hover_ ? CString("Hover") : CString());
    table->update();
  }
  const CFont* font = font_ != nullptr ? font_->font(CFontObject::kRegular) : nullptr;
  if (font == nullptr)
    return true;
  const CColor* colour = table != nullptr ? table->getColor(0) : nullptr;
  glyphs_.clear();
  const f64 s = scale();
  const f64 a = isZeroShort(leftClip_) ? 0.0 : leftClip_;
  f64 limit = a;
  const CImageLayer* dot = nullptr;
  f64 dotWidth = 0.0;
  // '.' is code 46, hence at least 47 images. Characters starting before limit are skipped to
  // leave room for the dots.
  if (!editing_ && a != 0.0 && font->imageCount() >= 47) {
    const CImage* image = font->image('.');
    if (image != nullptr && image->layerCount() > 0) {
      dot = image->layer(0);
      dotWidth = std::floor(s * dot->advance() * dot->inverseScale());
      limit = a + 3.0 * dotWidth;
    }
  }
  const CViewArea* area = getArea();
  const f64 xv = area != nullptr ? area->totalArea()[0] : getLastArea()[0];
  const f64 yv = area != nullptr ? area->totalArea()[1] : getLastArea()[1];
  // Rounding to 1/128 first absorbs small arithmetic errors near a half: 10.4999 becomes 10.5 and
  // then 11, whereas 10.49 still gives 10.
  auto snap = [](f64 v) { return static_cast<i32>(roundHalfAway(roundHalfAway(128.0 * v) / 128.0)); };
  const i32 y = snap(yv + baseline_);
  bool haveFirst = false;
  f64 firstX = 0.0;
  for (i32 i = 0; i < length(); ++i) {
    const f64 x = textOrigin_ + scroll_ + charX_[static_cast<std::size_t>(i)];
    if (!editing_ && x < limit)
      continue;
    bool fallback = false;
    const CImageLayer* glyph = glyphOf(text_.charAt(i), fallback);
    if (glyph == nullptr)
      continue;
    CGlyph g;
    g.x = snap(xv + x);
    g.y = y;
    getRenderedImage(g.image, const_cast<CImageLayer*>(glyph), colour, true, 255, fallback ? 0.5 : 1.0);
    glyphs_.add(g);
    // Spaces don't count as the first character, so the dots sit directly against visible text.
    if (!haveFirst && text_.charAt(i) != 32) {
      haveFirst = true;
      firstX = x;
    }
  }
  if (dot != nullptr) {
    // The dots run leftwards from the first visible character: with it at 15 and a dot width of 3
    // they land at 12, 9 and 6.
    for (i32 k = 1; k <= 3; ++k) {
      CGlyph g;
      g.x = snap(xv + firstX - k * dotWidth);
      g.y = y;
      getRenderedImage(g.image, const_cast<CImageLayer*>(dot), colour, true, 255, 1.0);
      glyphs_.add(g);
    }
  }
  return true;
}

void CReadOutAlt::draw(CWindowRendererThread& job) {
  CPixelRect clip;
  // Without a visible text area nothing is drawn, the caret and selection included.
  const CViewSlot* slot = getSlot(textSlot_);
  if (slot == nullptr || !slot->getClipRect(job, clip))
    return;
  for (const CGlyph& g : glyphs_)
    if (g.image != nullptr)
      job.target->drawImage(*g.image, g.x - job.originX, g.y - job.originY, clip);
  if (!editing_)
    return;
  // A selection takes the caret's place; the two are never highlighted together.
  if (hasSelection())
    drawSlotHighlight(job, selectionSlot_);
  else if (caret_ >= 0 && caretShown_)
    drawSlotHighlight(job, caretSlot_);
}

//==== attributes

CError* CReadOutAlt::attrElement(CAttrValue& value) {
  KEL_TRY(setElement(value.getInt()));
  return nullptr;
}

CError* CReadOutAlt::attrFontName(CAttrValue& value) {
  const CString name = value.getText();
  if (name.isEmpty())
    return KEL_ERROR("@kelstr_CReadOutAlt_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
  // An object of another type under this name is reported like a missing one. font_ is assigned
  // only after both checks, so a failure keeps the previous font.
  auto* font = dynamic_cast<CFontObject*>(findObject(name));
  if (font == nullptr)
    return KEL_ERROR("@kelstr_CReadOutAlt_attrFontName_NoFont Font '%1' not found.", name);
  if (font == font_)
    return nullptr;
  font_ = font;
  KEL_TRY(updateCompactSize());
  invalidate();
  return nullptr;
}

CError* CReadOutAlt::attrTextAlignment(CAttrValue& value) {
  const CString text = value.getText();
  // 1 is right, 0 is centre, and any other text, an empty one included, means left (-1).
  const i32 align = text == CString("right") ? 1 : (text == CString("center") ? 0 : -1);
  if (align != alignH_) {
    alignH_ = align;
    layoutText();
    invalidate();
  }
  return nullptr;
}

CError* CReadOutAlt::attrTextAlignmentV(CAttrValue& value) {
  const CString text = value.getText();
  // Same coding as the horizontal one: 1 bottom, 0 centre, -1 top for everything else.
  const i32 align = text == CString("bottom") ? 1 : (text == CString("center") ? 0 : -1);
  if (align != alignV_) {
    alignV_ = align;
    layoutText();
    invalidate();
  }
  return nullptr;
}

CError* CReadOutAlt::attrTextColor(CAttrValue& value) {
  setTextColorName(value.getText());
  invalidate();
  return nullptr;
}

CError* CReadOutAlt::attrTitle(CAttrValue& value) {
  if (storingTitle_)
    return nullptr;
  KEL_TRY(setEditText(value.getText()));
  return nullptr;
}

// Entry 0 is the one prepareDraw reads, so it is added if the table has none. An equal name
// returns early and leaves the table unmarked.
void CReadOutAlt::setTextColorName(const CString& name) {
  CViewColorTable* table = getColorTable();
  if (table == nullptr)
    return;
  if (table->colorNames.count() < 1)
    table->colorNames.add("");
  if (table->colorNames[0] == name)
    return;
  table->colorNames[0] = name;
  table->dirty = true;
}

// For a text of length 5, 9 gives 5 and -3 gives -1; for an empty text a caret of 4 gives 0.
i32 CReadOutAlt::clampPos(i32 p) const noexcept { return p < -1 ? -1 : std::min(p, length()); }

} // namespace kel
