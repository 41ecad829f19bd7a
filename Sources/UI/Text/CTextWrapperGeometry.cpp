// CTextWrapper: positions in the laid-out text, the caret and the selection.

#include "UI/Text/CTextWrapper.h"

#include "UI/Views/CView.h"

#include <cmath>

namespace kel {

namespace {

constexpr const char* kSeparatorParagraph = "[IMG=is.button#HR:Action]";

// The x margin scales with the values, because placeCaretInLine and setPosition add up widths in
// different groupings and may round apart; at x = 100 it is about 4.4e-14. The negated test lets
// two zeros match, where a plain less-than would fail on 0 < 0. Line key and index must match
// exactly, and preferredX plays no part.
bool samePlace(const CTextPosition& a, const CTextPosition& b) noexcept {
  const bool sameX = !(std::fabs(a.x - b.x) > (std::fabs(a.x) + std::fabs(b.x)) * 2.2204461e-16);
  return a.lineKey == b.lineKey && sameX && a.index == b.index;
}

} // namespace

void CTextWrapper::redraw() {
  if (owner_ != nullptr)
    owner_->invalidate();
}

void CTextWrapper::trackPointer(bool dragging, f64 x, f64 y) {
  updateLayout();
  CTextLine* line = findLineAt(false, y);
  if (paragraphsHoverable) {
    const bool inside = line != nullptr && x >= 0.0 && x <= width_;
    const i32 index = static_cast<i32>(inside ? line->paragraphIndex : 0);
    // Outside 0..width_, off any line or over a disabled paragraph the hover becomes -1, and
    // moving within one paragraph asks for no redraw.
    const i32 hovered = inside && paragraph(index)->isDisabled == 0 ? index : -1;
    if (hovered != hoveredParagraph) {
      hoveredParagraph = hovered;
      redraw();
    }
  }
  if (dragging && !selectAllLatched && line != nullptr) {
    // Works on a copy so that setSelectionEnd stores it together with fresh rectangles. The latch
    // blocks dragging, which would otherwise shrink a selection meant to cover the whole text.
    CTextPosition end = selectionEnd;
    placeCaretInLine(line, end, false, false, x);
    setSelectionEnd(end);
  }
}

void CTextWrapper::pressAt(bool selectAllText, f64 x, f64 y) {
  CTextLine* line = findLineAt(false, y);
  if (line == nullptr || paragraph(static_cast<i32>(line->paragraphIndex))->isDisabled != 0)
    return;
  if (!readOnly) {
    if (selectAllText) {
      selectAll(false);
    } else {
      // The caret has to move first, since collapseSelection copies it into both ends of the
      // selection.
      placeCaretInLine(line, caret, true, true, x);
      collapseSelection(true);
    }
  }
  if (selectAllLatched)
    selectAll(false);
}

// Returns whether the selected paragraph changed. A separator paragraph is not selected but still
// uses up the latch, which is cleared here and answered with one selection of the whole text.
bool CTextWrapper::selectParagraphAt(f64, f64 y) {
  CTextLine* line = findLineAt(false, y);
  if (line == nullptr)
    return false;
  const i32 index = static_cast<i32>(line->paragraphIndex);
  CTextParagraph* p = paragraph(index);
  if (p->isDisabled != 0)
    return false;
  bool changed = false;
  if (!(p->sourceText == CString("[IMG=is.button#HR:Action]")))
    changed = setSelectedParagraph(index);
  if (selectAllLatched) {
    selectAllLatched = false;
    selectAll(false);
  }
  return changed;
}

// A y that meets no line counts as unavailable too, such as one in a gap between lines.
bool CTextWrapper::isUnavailableAt(f64, f64 y) {
  CTextLine* line = findLineAt(false, y);
  return line == nullptr || paragraph(static_cast<i32>(line->paragraphIndex))->isDisabled != 0;
}

bool CTextWrapper::setSelectedParagraph(i32 index) {
  i32 wanted = index;
  if (paragraph(index)->isDisabled != 0) {
    // A disabled target does not take the selection: the present paragraph keeps it while it is
    // enabled itself, else the result is -1.
    const bool currentAvailable = selectedParagraph_ >= 0 && selectedParagraph_ < paragraphs_.count() &&
                                  paragraphs_[selectedParagraph_]->isDisabled == 0;
    wanted = currentAvailable ? selectedParagraph_ : -1;
  }
  if (!paragraphsSelectable || wanted == selectedParagraph_)
    return false;
  selectedParagraph_ = wanted;
  redraw();
  return true;
}

CTextLine* CTextWrapper::findLineAt(bool any, f64 y) {
  updateLayout();
  // A lone line also answers for any y above its top, even a negative one, and is returned even if
  // it holds the separator text.
  if (lineOrder_.count() == 1) {
    CTextLine* only = lineOrder_[0];
    return y < only->top + only->height ? only : nullptr;
  }
  if (y < 0.0 || lineOrder_.count() == 0)
    return nullptr;
  // The greatest key not above y; keys rise in layout order.
  i32 low = 0;
  i32 high = lineKeys_.count() - 1;
  i32 found = -1;
  // With keys 0, 20 and 40 and y = 25, middle 1 fits and low becomes 2; key 40 is too great, so
  // found stays 1. The same index serves lineOrder_, so both arrays must stay parallel.
  while (low <= high) {
    const i32 middle = (low + high) / 2;
    if (lineKeys_[middle] <= y) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  if (found < 0)
    return nullptr;
  CTextLine* line = lineOrder_[found];
  // The search finds the nearest line at or above y, which may end before y: a line at 20 with
  // height 15 covers 25 but not 37.
  if (!(line->top <= y && y < line->top + line->height))
    return nullptr;
  if (!any && paragraph(static_cast<i32>(line->paragraphIndex))->text == CString(kSeparatorParagraph))
    return nullptr;
  return line;
}

// The key is the line's top, so it doubles as the y to search for. After a new layout it yields
// whichever line now covers that y, or null.
CTextLine* CTextWrapper::lineOf(const CTextPosition& position) {
  return position.isOnLine() ? findLineAt(true, position.lineKey) : nullptr;
}

void CTextWrapper::placeCaretInLine(const CTextLine* line, CTextPosition& position, bool redrawNow,
                                    bool updatePreferred, f64 x) {
  // Without a line just the key changes; index and x keep their old values and no redraw is asked
  // for.
  if (line == nullptr) {
    position.lineKey = CTextPosition::kLineLost;
    return;
  }
  f64 pen = line->x;
  u32 index = line->firstCharIndex;
  bool placed = false;
  for (const CTextChar& c : line->chars) {
    // The nearer edge of a character wins. For one 10 wide at pen 0, x = 4 gives its own index
    // with the caret at 0, while x = 6 fails the midpoint test and gives the next index with the
    // caret at 10.
    if (pen + c.width * 0.5 > x) {
      index = c.textIndex;
      placed = true;
      break;
    }
    pen += c.width;
    if (pen > x) {
      index = c.textIndex + 1;
      placed = true;
      break;
    }
    // The extra width of a blank is added after both tests, so an x inside it falls to the
    // character that follows.
    if (c.isBlank)
      pen += line->blankExtra;
  }
  // Right of the last character the caret goes behind it; a line without characters keeps
  // firstCharIndex.
  if (!placed && line->chars.count() > 0)
    index = line->chars[line->chars.count() - 1].textIndex + 1;
  position.index = index;
  position.x = pen < 0.0 ? 0.0 : pen;
  position.lineKey = line->top;
  if (updatePreferred)
    position.preferredX = position.x;
  if (redrawNow)
    redraw();
}

// Carries an index that runs over a paragraph's end into its neighbours, counting one place for
// each paragraph break. With texts of 5 and 3 characters, (0, 6) becomes (1, 0) and (1, -1)
// becomes (0, 5). Beyond either end of the text it stops at the first or last place.
void CTextWrapper::normalizePosition(i32& p, i32& i) const {
  const i32 count = paragraphs_.count();
  if (count == 0) {
    p = 0;
    i = 0;
    return;
  }
  p = p < 0 ? 0 : (p >= count ? count - 1 : p);
  while (i < 0) {
    if (p == 0) {
      i = 0;
      return;
    }
    --p;
    i += paragraphs_[p]->text.length() + 1;
  }
  while (i > paragraphs_[p]->text.length()) {
    if (p == count - 1) {
      i = paragraphs_[p]->text.length();
      return;
    }
    i -= paragraphs_[p]->text.length() + 1;
    ++p;
  }
}

// Both pairs are normalized before the comparison, because (0, 6) and (1, 0) may name the same
// place.
void CTextWrapper::orderPositions(i32& p1, i32& i1, i32& p2, i32& i2) const {
  normalizePosition(p1, i1);
  normalizePosition(p2, i2);
  if (p1 > p2 || (p1 == p2 && i1 > i2)) {
    std::swap(p1, p2);
    std::swap(i1, i2);
  }
}

void CTextWrapper::setPosition(i32 p, i32 i, CTextPosition& position, bool redrawNow, bool updatePreferred) {
  updateLayout();
  normalizePosition(p, i);
  const CTextLine* chosen = nullptr;
  f64 x = 0.0;
  u32 index = static_cast<u32>(i);
  bool stopped = false;
  if (p < paragraphs_.count()) {
    for (const CTextLine* line : paragraphs_[p]->lines) {
      // A line starting exactly at i still qualifies, so at a wrap the position lands at the start
      // of the lower line, not the end of the upper one.
      if (line->firstCharIndex > static_cast<u32>(i))
        break;
      chosen = line;
      x = line->x;
      for (const CTextChar& c : line->chars) {
        // An index without a laid-out character moves on to the next one that has it. If none
        // follows, x ends behind the last character and index stays i.
        if (c.textIndex >= static_cast<u32>(i)) {
          index = c.textIndex;
          stopped = true;
          break;
        }
        x += c.width + (c.isBlank ? line->blankExtra : 0.0);
      }
      if (stopped)
        break;
    }
  }
  position.lineKey = chosen != nullptr ? chosen->top : CTextPosition::kLineLost;
  position.index = index;
  position.x = x;
  if (updatePreferred)
    position.preferredX = x;
  if (redrawNow)
    redraw();
}

// Stops at the first or last line when n asks for more steps than there are; null stays null.
CTextLine* CTextWrapper::stepLines(CTextLine* line, i32 n) {
  for (; line != nullptr && n > 0 && line->next != nullptr; --n)
    line = line->next;
  for (; line != nullptr && n < 0 && line->previous != nullptr; ++n)
    line = line->previous;
  return line;
}

// Recomputes x from the character index. A caret whose line is not found stays untouched.
void CTextWrapper::refreshCaret() {
  if (const CTextLine* line = lineOf(caret))
    setPosition(static_cast<i32>(line->paragraphIndex), static_cast<i32>(caret.index), caret, true, true);
}

bool CTextWrapper::hasSelection() const noexcept {
  return selectionStart.isOnLine() && selectionEnd.isOnLine() && !samePlace(selectionStart, selectionEnd);
}

// Slot 0 takes the first line, slot 1 the full-width band between, slot 2 the last line. All are
// emptied first, so slots that a shorter selection does not fill draw nothing stale.
void CTextWrapper::updateSelectionRects() {
  for (CTextRect& rect : selectionRects_)
    rect = CTextRect();
  if (readOnly)
    return;
  const CTextLine* startLine = lineOf(selectionStart);
  const CTextLine* endLine = lineOf(selectionEnd);
  if (startLine == nullptr || endLine == nullptr || samePlace(selectionStart, selectionEnd))
    return;
  // A selection dragged backwards has its end before its start, so the two are ordered by
  // paragraph and then by index.
  const bool startFirst = startLine->paragraphIndex != endLine->paragraphIndex
                              ? startLine->paragraphIndex < endLine->paragraphIndex
                              : selectionStart.index <= selectionEnd.index;
  const CTextPosition& a = startFirst ? selectionStart : selectionEnd;
  const CTextPosition& b = startFirst ? selectionEnd : selectionStart;
  const CTextLine& la = *(startFirst ? startLine : endLine);
  const CTextLine& lb = *(startFirst ? endLine : startLine);
  if (&la == &lb) {
    selectionRects_[0] = {a.x, la.top, b.x - a.x + 1.0, la.height};
    return;
  }
  selectionRects_[0] = {a.x, la.top, width_ - a.x, la.height};
  selectionRects_[2] = {0.0, lb.top, b.x + 1.0, lb.height};
  const f64 gap = lb.top - (la.top + la.height);
  if (gap >= 0.0)
    selectionRects_[1] = {0.0, la.top + la.height, width_, gap};
}

void CTextWrapper::collapseSelection(bool redrawNow) {
  selectionStart = caret;
  selectionEnd = caret;
  updateSelectionRects();
  if (redrawNow)
    redraw();
}

void CTextWrapper::setSelectionEnd(const CTextPosition& position) {
  selectionEnd = position;
  updateSelectionRects();
  redraw();
}

void CTextWrapper::selectAll(bool moveCaret) {
  if (moveCaret) {
    // The first line itself: its drawn rows may begin a fraction below 0.
    updateLayout();
    CTextPosition end = caret;
    // An x of 9999 lies right of any narrower line, which puts the caret at its end; with no lines
    // the key is marked lost.
    placeCaretInLine(lineOrder_.count() > 0 ? lineOrder_[0] : nullptr, end, false, true, 9999.0);
    if (!samePlace(end, caret)) {
      caret = end;
      redraw();
      collapseSelection(true);
    }
  }
  updateLayout();
  // The ends are set after the caret step, whose collapseSelection would overwrite them.
  setPosition(0, 0, selectionStart, false, false);
  const i32 last = paragraphs_.count() - 1;
  setPosition(last, last >= 0 ? paragraphs_[last]->text.length() : 0, selectionEnd, false, false);
  updateSelectionRects();
  redraw();
}

CTextRect CTextWrapper::caretRect() {
  const CTextLine* line = lineOf(caret);
  return line != nullptr ? CTextRect{caret.x, line->top, 2.0, line->height} : CTextRect();
}

} // namespace kel
