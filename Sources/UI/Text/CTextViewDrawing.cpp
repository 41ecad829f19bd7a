// The text view's area update, slots, frame preparation and drawing.

#include "UI/Text/CTextView.h"

#include "Other/Graphics/CImage.h"
#include "Other/Graphics/CImageLayer.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CDynList.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Views/CViewDrawing.h"
#include "UI/Windows/CWindowRendererThread.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Turns the wrapper's laid-out lines into what a frame shows. An area update hands the area's
// insets, width and height to the wrapper, queues a new measuring where they differ, and lets the
// slots follow. prepareDraw then settles the hover, looks up the colours and renders the visible
// characters into drawnLines_, besides placing the remove glyph. draw only reads these results for
// the part of the window its job covers, so it relies on prepareDraw having run for the same
// frame. Paragraph and line positions are relative to the area; the prepared images have window
// positions.
bool differsFromLarger(f64 a, f64 b) {
  return std::fabs(a - b) > 2.22e-16 * std::max(std::fabs(a), std::fabs(b));
}

// Both sides have to reach 1e-5, so a rectangle 50 wide and 0 high counts as having no area.
bool hasArea(const f64 r[4]) { return r[2] >= 1e-5 && r[3] >= 1e-5; }

} // namespace

// Gives the same width that handleViewAreaUpdate passes to the wrapper: an area 300 wide with
// inner borders 10 and 15 leaves 275. Without an area the result is 0.
f64 CTextView::areaTextWidth() const {
  const CViewArea* area = getArea();
  if (area == nullptr)
    return 0.0;
  return area->totalArea()[2] - area->value(CViewArea::kInnerBorderLeft) -
         area->value(CViewArea::kInnerBorderRight);
}

// The queueMeasure calls of handleViewAreaUpdate lead here, so the size declared is that of the
// text wrapped to its new width.
CError* CTextView::measure() {
  if (textWrapper_)
    KEL_TRY(updateLayout());
  return nullptr;
}

CError* CTextView::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  KEL_TRY(CView::handleViewAreaUpdate(total, clip));
  CViewArea* area = getArea();
  if (area == nullptr || !textWrapper_)
    return nullptr;
  CTextWrapper& w = *textWrapper_;
  const f64 left = area->value(CViewArea::kInnerBorderLeft);
  const f64 right = area->value(CViewArea::kInnerBorderRight);
  const f64 top = area->value(CViewArea::kInnerBorderTop);
  const f64 bottom = area->value(CViewArea::kInnerBorderBottom);
  // The insets are plain fields of the wrapper, which cannot notice a change by itself, hence the
  // explicit invalidate(). Equal insets leave its layout alone.
  if (differsFromLarger(left, w.insetLeft) || differsFromLarger(right, w.insetRight) ||
      differsFromLarger(top, w.insetTop) || differsFromLarger(bottom, w.insetBottom)) {
    w.insetLeft = left;
    w.insetRight = right;
    w.insetTop = top;
    w.insetBottom = bottom;
    w.invalidate();
  }
  f64 textWidth = 0.0;
  f64 textHeight = 0.0;
  w.getTextSize(textWidth, textHeight);
  // A maximum above 1 makes the view's height follow its text. lastTextHeight_ keeps an unchanged
  // text from setting the attribute, and queueing a measuring, at every area update.
  if (maxTextHeight_ > 1.0 && differsFromLarger(textHeight, lastTextHeight_)) {
    lastTextHeight_ = textHeight;
    const f64 k = getUIScale() > 0.0 ? getUIScale() : 1.0;
    // The text height is in scaled pixels and the attribute is not, hence the division by k. Up to
    // 8 units above the maximum the text still gets its full height: with a maximum of 100 and
    // scale 2, a text height of 210 gives 105.3, while 240 gives 100.
    KEL_TRY(setAttrDouble(CString("height"),
                          maxTextHeight_ + 8.0 > textHeight / k ? textHeight / k + 0.3 : maxTextHeight_));
    area->solver()->queueMeasure(area);
  }
  const f64 width = total[2] - left - right;
  const f64 height = total[3] - top - bottom;
  // The measured size follows the new wrapping in the layout pass's
  // measuring step, which this update belongs to.
  if (differsFromLarger(width, w.width())) {
    w.setWidth(width);
    area->solver()->queueMeasure(area);
  }
  if (differsFromLarger(height, w.availableHeight())) {
    w.setAvailableHeight(height);
    area->solver()->queueMeasure(area);
  }
  // Has to follow the new insets and width, because the slot rectangles are read from the layout
  // they produce.
  updateSlots();
  // The edit box opens here because its position depends on the paragraph's top, which is settled
  // by now. The flag is cleared first, so neither an error nor an area update caused by the
  // opening repeats the request.
  if (editBoxPending_) {
    editBoxPending_ = false;
    KEL_TRY(openEditBox());
  }
  if (virtualKeyboardPending_) {
    virtualKeyboardPending_ = false;
    KEL_TRY(openVirtualKeyboard());
  }
  return nullptr;
}

// The rectangle spans the whole text width, however short the paragraph's text is. The index is
// not checked here; updateSlots tests the range before it calls.
void CTextView::paragraphRect(i32 index, f64 out[4]) {
  CTextParagraph* p = textWrapper_->paragraph(index);
  out[0] = 0.0;
  out[1] = p->top;
  out[2] = areaTextWidth();
  out[3] = p->height;
}

void CTextView::updateSlots() {
  // caretSlot_ starts at -1, so nothing is placed before the slots exist.
  if (!textWrapper_ || caretSlot_ < 0)
    return;
  CTextWrapper& w = *textWrapper_;
  // Paragraph tops, heights and selection rectangles are only current after this call.
  w.updateLayout();
  // A shorter text can leave the hover behind: index 5 with 4 paragraphs left becomes -1, no
  // hover.
  if (w.hoveredParagraph >= w.paragraphCount())
    w.hoveredParagraph = -1;
  const i32 hovered = w.hoveredParagraph;
  const i32 selected = w.selectedParagraph();
  f64 rect[4] = {};
  // A paragraph that is both hovered and selected shows only the selection; the hover slot is
  // cleared for it.
  if (hovered >= 0 && hovered != selected) {
    paragraphRect(hovered, rect);
    setSlotArea(hoverSlot_, rect);
  } else {
    clearSlotArea(hoverSlot_);
  }
  if (selected >= 0 && selected < w.paragraphCount()) {
    paragraphRect(selected, rect);
    setSlotArea(selectedSlot_, rect);
  } else {
    clearSlotArea(selectedSlot_);
  }
  bool used = false;
  for (i32 i = 0; i < 3; ++i) {
    const CTextRect& r = w.selectionRects()[i];
    const f64 area[4] = {r.x, r.y, r.width, r.height};
    if (r.isEmpty()) {
      clearSlotArea(selectionSlots_[i]);
    } else {
      setSlotArea(selectionSlots_[i], area);
      used = used || hasArea(area);
    }
  }
  const CTextRect caret = w.caretVisible ? w.caretRect() : CTextRect{};
  if (w.caretVisible && !caret.isEmpty()) {
    // The caret is 2 wide whatever width caretRect() reports; only its position and height come
    // from the wrapper.
    const f64 area[4] = {caret.x, caret.y, 2.0, caret.height};
    setSlotArea(caretSlot_, area);
    used = used || hasArea(area);
  } else {
    clearSlotArea(caretSlot_);
  }
  // Kept once set: after the first selection or caret with an area, draw visits all highlight
  // slots, including those cleared since.
  highlightSlotsUsed_ = highlightSlotsUsed_ || used;
}

// Null stands for "no colour": no table, no palette, an index past the table's end or an entry
// without a name. draw leaves out the background whose colour is null.
const CColor* CTextView::entryColor(i32 index) {
  CViewColorTable* table = getColorTable();
  if (table == nullptr || table->palette == nullptr || index >= table->colorNames.count() ||
      table->colorNames[index].isEmpty())
    return nullptr;
  return table->getColor(index);
}

// prepareDraw appends this to a colour name of the mark-up, so a layer of colour index 2 under the
// name "accent" is looked up as "accent[2]".
CString CTextView::layerColorSuffix(const CImageLayer& layer) {
  const i32 index = layer.colourIndex();
  if (index == 0)
    return CString();
  CString suffix("[");
  suffix.append(CString::fromInt(index));
  suffix.append("]");
  return suffix;
}

bool CTextView::prepareDraw() {
  if (!textWrapper_)
    return true;
  CTextWrapper& w = *textWrapper_;
  CViewArea* area = getArea();
  const f64* total = area != nullptr ? area->totalArea() : getLastArea();
  const f64* clip = area != nullptr ? area->clipArea() : getLastClipArea();
  // The paragraph now under the pointer after a removal takes the hover.
  if (pendingHoverPoint_[0] != 0.0 || pendingHoverPoint_[1] != 0.0) {
    // The point is made relative to the area's corner and then reset to (0, 0), which means
    // "none", so each removal moves the hover once.
    w.trackPointer(false, pendingHoverPoint_[0] - total[0], pendingHoverPoint_[1] - total[1]);
    pendingHoverPoint_[0] = pendingHoverPoint_[1] = 0.0;
  }
  if (CViewColorTable* table = getColorTable())
    table->update();
  // Looked up after the table's update() and kept in members, because draw uses them later.
  hoverColor_ = entryColor(0);
  selectColor_ = entryColor(1);
  selectTextColor_ = entryColor(2);
  // Needed after the pointer tracking above, which may have changed the hovered paragraph.
  updateSlots();

  // The visible lines: from the last one starting at or above the visible top.
  const f64 visibleTop = clip[1] - total[1];
  const f64 visibleBottom = visibleTop + clip[3];
  const CTreeMap<f64, CTextLine*>& lines = w.lineIndex();
  auto* first = lines.first();
  // The index is sorted by line top. With tops 0, 20, 40, 60 and a visible span from 25 to 55, the
  // search stops at 20, since that line reaches into the span; the count below then takes 20 and
  // 40.
  for (auto* n = lines.first(); n != nullptr && n->key <= visibleTop; n = lines.next(n))
    first = n;
  i32 count = 0;
  // The first line counts even if it starts at or below the visible bottom; an empty index gives
  // 0.
  for (auto* n = first; n != nullptr && (n == first || n->key < visibleBottom); n = lines.next(n))
    ++count;
  drawnLines_.resize(count);

  CDynList* list = textSourceList_.getStoredTarget();
  CDynamicPalette* palette = getColorTable() != nullptr ? getColorTable()->palette : nullptr;
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  // The area's top is rounded once for all lines, so they shift together by whole pixels when the
  // view moves.
  const f64 r = roundHalfAway(total[1]);
  const i32 selected = w.selectedParagraph();
  // Walks the index in step with drawnLines_, whose size was counted from this same node, so node
  // is never null inside the loop.
  auto* node = first;
  for (CTextDrawnLine& drawn : drawnLines_) {
    const CTextLine& line = *node->value;
    CTextParagraph* paragraph = w.paragraph(static_cast<i32>(line.paragraphIndex));
    drawn.top = node->key;
    drawn.hasRule = false;
    drawn.hasArrow = dynListArrowImage_ != nullptr && list != nullptr &&
                     list->getSubListId(dynListLevel_, static_cast<i32>(line.paragraphIndex)) != -1;
    const f64 opacity = paragraph->isDisabled != 0 ? disabledParagraphOpacity_ : 1.0;

    // The visible items: from the first reaching the visible left edge (or a rule) to the right edge.
    i32 firstVisible = -1;
    i32 lastVisible = -1;
    f64 x = total[0] + line.x;
    f64 firstX = x;
    for (i32 i = 0; i < line.chars.count(); ++i) {
      const CTextChar& c = line.chars[i];
      if (c.isRule != 0)
        drawn.hasRule = true;
      if (firstVisible < 0 && (x + c.width >= clip[0] || c.isRule != 0)) {
        firstVisible = i;
        firstX = x;
      }
      if (firstVisible >= 0)
        lastVisible = i;
      // Blanks advance by the line's extra width too: a blank 5 wide with an extra of 3 moves x by
      // 8. The second pass below must add up the same way or the runs would drift.
      x += c.width + (c.isBlank != 0 ? line.blankExtra : 0.0);
      if (x >= clip[0] + clip[2])
        break;
    }
    // The paragraph under an open edit box shows only there: the box lets it through.
    const bool underEditBox = !editBoxName_.isEmpty() && static_cast<i32>(line.paragraphIndex) == editedParagraph_;
    // Items 3 to 7 give 5 runs. A line under the edit box gets none but stays in the list, so its
    // arrow is still drawn.
    const i32 visible = firstVisible < 0 || underEditBox ? 0 : lastVisible - firstVisible + 1;
    drawn.runs.resize(visible);
    const CColor* lineColour = nullptr;
    x = firstX;
    for (i32 v = 0; v < visible; ++v) {
      const CTextChar& c = line.chars[firstVisible + v];
      CTextDrawnRun& run = drawn.runs[static_cast<std::size_t>(v)];
      run.left = x;
      run.right = x + c.width;
      // Limited to 8, the size of the run's layer array. An item without an image keeps an empty
      // run.
      run.layerCount = c.image != nullptr ? std::min(c.image->layerCount(), 8) : 0;
      run.x = snapToPixel(run.left);
      run.y = snapToPixel(c.shiftY + line.top + r + line.imageShiftY);
      for (i32 i = 0; i < run.layerCount; ++i) {
        CImageLayer* layer = c.image->layer(i);
        const CColor* colour = nullptr;
        // In the selected paragraph only glyphs and images that use the text colour change; other
        // images keep their own.
        if (static_cast<i32>(line.paragraphIndex) == selected && (c.isGlyph != 0 || c.usesTextColor != 0)) {
          colour = selectTextColor_;
          lineColour = colour;
        } else if (c.colorNameIndex == -1) {
          // Colour indexes 0, 1 and 2 become entries 3, 4 and 5: the text colour and the mark-up's
          // two colours.
          colour = entryColor(static_cast<i32>(c.colorIndex) + 3);
          if (c.colorIndex == 0)
            lineColour = colour;
        } else if (palette != nullptr) {
          CString name = c.colorNameIndex < paragraph->colorNames.count()
                             ? paragraph->colorNames[c.colorNameIndex]
                             : CString();
          name.append(layerColorSuffix(*layer));
          colour = palette->findColor(name, 0.0);
        }
        // The records are reused between frames, so the old image pointer is dropped before a new
        // one is asked for.
        run.layers[i] = nullptr;
        getRenderedImage(run.layers[i], layer, colour, true, 255, opacity);
      }
      x += c.width + (c.isBlank != 0 ? line.blankExtra : 0.0);
    }
    drawn.arrowImage = nullptr;
    if (drawn.hasArrow && dynListArrowImage_->layerCount() > 0) {
      f64 aw = 0.0;
      f64 ah = 0.0;
      viewImageSize(dynListArrowImage_, scale, true, aw, ah);
      // Right-aligned in the text width and centred in the line: at left edge 100 with text width
      // 275, an arrow 12 wide starts at 363; one 10 high in a line of 24 sits 7 below the line's
      // top.
      drawn.arrowX = static_cast<i32>(roundHalfAway(total[0] + areaTextWidth() - aw));
      drawn.arrowY = static_cast<i32>(roundHalfAway((line.height - ah) * 0.5 + line.top + r + line.imageShiftY));
      // The arrow takes the colour of the line's plain or selected text, and the hover colour when
      // no character set one.
      getRenderedImage(drawn.arrowImage, dynListArrowImage_->layer(0), lineColour != nullptr ? lineColour : hoverColor_,
                       true, 255, 1.0);
    }
    node = lines.next(node);
  }
  placeRemoveGlyph(true);
  return true;
}

// With prepare false only the rectangle is computed and the rendered image stays as it is.
void CTextView::placeRemoveGlyph(bool prepare) {
  CTextWrapper& w = *textWrapper_;
  if (w.hoveredParagraph >= w.paragraphCount())
    w.hoveredParagraph = -1;
  const i32 hovered = w.hoveredParagraph;
  if (removeGlyph_ == nullptr || hovered < 0 || removeGlyph_->layerCount() == 0) {
    // A width of 0 is what draw takes as "no glyph", so text is not held back for it either.
    removeGlyphRect_[0] = removeGlyphRect_[1] = removeGlyphRect_[2] = removeGlyphRect_[3] = 0;
    return;
  }
  const bool onSelected = hovered == w.selectedParagraph();
  // The hover slot is cleared while the hovered paragraph is the selected one, so the rectangle
  // has to come from the selection's slot then.
  const CViewSlot* slot = getSlot(onSelected ? selectedSlot_ : hoverSlot_);
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  f64 gw = 0.0;
  f64 gh = 0.0;
  viewImageSize(removeGlyph_, scale, true, gw, gh);
  removeGlyphRect_[2] = static_cast<i32>(gw);
  removeGlyphRect_[3] = static_cast<i32>(gh);
  const CPixelRect& r = slot->rect;
  // Leaves 4 scaled units to the slot's right edge: a slot at 100 with width 200 puts a glyph 16
  // wide at 280 for scale 1.
  removeGlyphRect_[0] = static_cast<i32>(std::trunc(r.x + r.width - gw - 4.0 * scale));
  CTextParagraph* p = w.paragraph(hovered);
  const CViewArea* area = getArea();
  const f64 top = roundHalfAway(area != nullptr ? area->totalArea()[1] : getLastArea()[1]);
  removeGlyphRect_[1] = snapToPixel((std::trunc(p->height) - gh) * 0.5 + std::trunc(p->top + top));
  if (prepare) {
    removeGlyphImage_ = nullptr;
    getRenderedImage(removeGlyphImage_, removeGlyph_->layer(0), entryColor(onSelected ? 2 : 3), false, 255, 1.0);
  }
}

void CTextView::draw(CWindowRendererThread& job) {
  if (!textWrapper_)
    return;
  CPixelRect clip;
  const CViewSlot* textSlot = getSlot(textSlot_);
  if (textSlot == nullptr || !textSlot->getClipRect(job, clip))
    return;

  // One disabled ancestor is enough to leave out the selected paragraph's background.
  bool disabled = false;
  for (CView* v = this; v != nullptr && !disabled; v = v->getParentView())
    disabled = v->isDisabled();
  if (textWrapper_->selectedParagraph() != -1 && hoverColor_ != nullptr && selectColor_ != nullptr && !disabled)
    fillSlot(job, selectedSlot_, *selectColor_, 255);
  if (hoverColor_ != nullptr)
    fillSlot(job, hoverSlot_, *hoverColor_, 255);

  const f64 areaTop = getLastArea()[1];
  // The job's part of the window, made relative to the view vertically because line tops are; the
  // runs' left and right edges are window positions already.
  const f64 spanTop = job.originY - areaTop;
  const f64 spanBottom = spanTop + job.height;
  const f64 spanLeft = job.originX;
  const f64 spanRight = job.originX + job.width;
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  const bool glyphShown = removeGlyphRect_[2] > 0;
  for (std::size_t l = 0; l < drawnLines_.size(); ++l) {
    const CTextDrawnLine& line = drawnLines_[l];
    if (l + 1 < drawnLines_.size() && drawnLines_[l + 1].top <= spanTop)
      continue;
    if (line.top >= spanBottom)
      break;
    for (const CTextDrawnRun& run : line.runs) {
      // In a line with a rule, runs left of the span are still drawn.
      if (run.right < spanLeft && !line.hasRule)
        continue;
      if (run.left >= spanRight)
        break;
      // The text gives way to the remove glyph.
      if (glyphShown && run.y > removeGlyphRect_[1] && run.y < removeGlyphRect_[1] + removeGlyphRect_[3] &&
          run.x > removeGlyphRect_[0] - 16.0 * scale)
        continue;
      for (i32 i = 0; i < run.layerCount; ++i)
        if (run.layers[i] != nullptr)
          job.target->drawImage(*run.layers[i], run.x - job.originX, run.y - job.originY, clip);
    }
    if (line.hasArrow && line.arrowImage != nullptr)
      job.target->drawImage(*line.arrowImage, line.arrowX - job.originX, line.arrowY - job.originY, clip);
  }

  if (highlightSlotsUsed_) {
    for (i32 slot : selectionSlots_)
      drawSlotHighlight(job, slot);
    drawSlotHighlight(job, caretSlot_);
  }
  if (glyphShown && removeGlyphImage_ != nullptr)
    job.target->drawImage(*removeGlyphImage_, removeGlyphRect_[0] - job.originX, removeGlyphRect_[1] - job.originY,
                          clip);
}

} // namespace kel
