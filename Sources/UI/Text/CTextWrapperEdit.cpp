// CTextWrapper: the edit model (keys, insertion, deletion, undo, clipboard).

#include "UI/Text/CTextWrapper.h"

#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Text/TextCodePoints.h"

namespace kel {

namespace {

// Turns key codes into edits of the wrapped paragraphs and keeps the undo history and clipboard
// exchange in step with them. A position holds an index and a line key but no paragraph number, so
// the editing methods first find the line through lineOf and take the paragraph from it; without a
// line they change nothing. They then build the new string, store it through setText and place the
// caret with setPosition. Undo states are snapshots of all texts, so a state has to be pushed
// before the edit it is meant to reverse.
constexpr u32 kReturn = 13;
// Codes above this are command keys, which start at 0xE001; they bypass the accepted-character
// filter in handleKey.
constexpr u32 kLastCharacter = 0xDFFF;
// Stands in for a missing length limit, so that insertText can compute the remaining room the same
// way in both cases.
constexpr i32 kNoLimit = 999999999;

// s with every occurrence of from replaced by to.
CString replaced(const CString& s, const CString& from, const CString& to) {
  // Matches are taken left to right and the replacement is not searched again. from must not be
  // empty, because the search moves on by its length. With "[BR]" to a newline, "a[BR]b" hits at
  // 1, continues at 5 and gives a, newline, b.
  CString out;
  i32 at = 0;
  for (i32 hit = s.find(from, at); hit >= 0; hit = s.find(from, at)) {
    out.append(s.mid(at, hit - at));
    out.append(to);
    at = hit + from.length();
  }
  out.append(s.mid(at));
  return out;
}

} // namespace

void CTextWrapper::setText(i32 index, const CString& text) {
  redraw();
  setParagraphText(index, text);
  redraw();
}

//==== keys

void CTextWrapper::handleKey(u32 code, bool ctrl, bool shift, bool& finished) {
  // Set before the checks below, so even a rejected key keeps the caret shown through the next
  // blink.
  caretVisible = true;
  caretBlinkHold = true;
  finished = false;
  if (code < 1 || readOnly)
    return;
  if (code <= kLastCharacter && !isAcceptedChar(code))
    return;
  CTextLine* line = lineOf(caret);
  if (line == nullptr)
    return;
  // Undo and redo rebuild the paragraphs, so line must not be used after them; both return at
  // once.
  if (code == kKeyUndo) {
    undo();
    return;
  }
  if (code == kKeyRedo) {
    redo();
    return;
  }
  if (!hasSelection())
    collapseSelection(false);
  if (code <= kLastCharacter) {
    // Undo steps back a word at a time while typing. The first character
    // after an undo records a state too: it drops what redo could bring
    // back, which the typed text would otherwise be thrown away for.
    if (code == kBlank || undoHistory_.count() > undoIndex_ + 1)
      pushUndoState();
    deleteSelection(false);
    insertChar(code, true);
    collapseSelection(true);
    return;
  }

  // Taken from line while it is still valid; edits and a new layout may discard the line.
  const i32 paragraphIndex = static_cast<i32>(line->paragraphIndex);
  bool isMove = false;
  switch (code) {
  case kKeyCancel:
    editCancelled = true;
    collapseSelection(true);
    finished = true;
    return;
  case kKeyDelete:
  case kKeyBackspace: {
    // Recorded here for both branches, which is why deleteSelection is then told not to record a
    // second state.
    pushUndoState();
    if (hasSelection()) {
      deleteSelection(false);
      return;
    }
    const i32 direction = code == kKeyDelete ? 1 : -1;
    // The count is signed: -1 for Backspace, 1 for Delete, or the distance to the word boundary
    // with ctrl.
    deleteChars(caret, ctrl ? wordStep(caret, direction) : direction);
    return;
  }
  case kKeyTab:
    deleteSelection(true);
    insertText(CString("    "), true);
    return;
  case kKeyEnter:
    // Each form of Enter has its own switch. Where it is off, the key ends editing and leaves text
    // and selection as they are.
    if (ctrl ? !ctrlEnterBreaksLine : !enterSplitsParagraph) {
      finished = true;
      return;
    }
    deleteSelection(true);
    if (ctrl)
      insertChar(kNewline, true);
    else
      splitParagraph();
    return;
  case kKeyLineStart:
  case kKeyLineEnd: {
    // lineOrder_ is read directly below, so it has to match the current layout.
    updateLayout();
    CTextLine* target = line;
    if (ctrl && lineOrder_.count() > 0)
      target = code == kKeyLineStart ? lineOrder_[0] : lineOrder_[lineOrder_.count() - 1];
    // Line start and end are simply the character boundaries nearest to x = 0 and to the full
    // width.
    placeCaretInLine(target, caret, true, true, code == kKeyLineStart ? 0.0 : width_);
    isMove = true;
    break;
  }
  case kKeyPageUp: moveVertically(line, -10); isMove = true; break;
  case kKeyPageDown: moveVertically(line, 10); isMove = true; break;
  case kKeyUp: moveVertically(line, -1); isMove = true; break;
  case kKeyDown: moveVertically(line, 1); isMove = true; break;
  case kKeyLeft:
  case kKeyRight: {
    const i32 direction = code == kKeyRight ? 1 : -1;
    const i32 step = ctrl ? wordStep(caret, direction) : direction;
    // The index may fall outside the paragraph here, such as -1 at its start; setPosition
    // normalises it into the neighbouring paragraph.
    setPosition(paragraphIndex, static_cast<i32>(caret.index) + step, caret, true, true);
    caretVisible = true;
    isMove = true;
    break;
  }
  case kKeySelectAll:
    selectAll(true);
    return;
  case kKeyCut:
    // Copying comes first because the deletion collapses the selection.
    copy();
    deleteSelection(true);
    return;
  case kKeyCopy:
    copy();
    return;
  case kKeyPaste:
    deleteSelection(true);
    paste();
    if (owner_ != nullptr)
      redraw();
    return;
  default:
    return;
  }
  if (isMove) {
    if (shift)
      setSelectionEnd(caret);
    else
      collapseSelection(true);
  }
}

void CTextWrapper::moveVertically(CTextLine* line, i32 n) {
  // Moving up on the first line goes to its start, and moving down on the last line goes to its
  // end. A longer step stops at the outermost line, so Page Up from the fourth line reaches the
  // first, and only the next one reaches its start.
  if (n < 0 && line->previous == nullptr) {
    placeCaretInLine(line, caret, true, true, 0.0);
  } else if (n > 0 && line->next == nullptr) {
    placeCaretInLine(line, caret, true, false, width_);
  } else {
    // The preferred x is used but not updated, so the column survives passing through shorter
    // lines.
    placeCaretInLine(stepLines(line, n), caret, true, false, caret.preferredX);
  }
}

i32 CTextWrapper::wordStep(const CTextPosition& position, i32 direction) {
  const CTextLine* line = lineOf(position);
  i32 p = line != nullptr ? static_cast<i32>(line->paragraphIndex) : 0;
  // Going backwards starts one character further left, so a blank directly before the caret is
  // stepped over. In "ab cd" from index 5 the loop looks at 3, then finds the blank at 2 and
  // returns -2, the start of "cd". Forwards from 0 it finds the same blank and returns 2.
  i32 i = static_cast<i32>(position.index) - (direction < 0 ? 1 : 0);
  i32 count = 0;
  while (true) {
    i += direction;
    normalizePosition(p, i);
    count += direction;
    const CString& text = paragraph(p)->text;
    if (direction < 0 && i < 1)
      return count + direction;
    // The last character ends the search, and the extra step takes the caret behind it: from index
    // 2 in "ab cd" the result is 3, giving index 5.
    if (direction > 0 && i >= text.length() - 1)
      return count + direction;
    if (text.charAt(i) == kBlank)
      return count;
  }
}

//==== insertion and deletion

void CTextWrapper::insertChar(u32 code, bool moveCaret) {
  const CTextLine* line = lineOf(caret);
  if (line == nullptr)
    return;
  // Copied out because the line may not outlive the layout that follows setText.
  const i32 p = static_cast<i32>(line->paragraphIndex);
  const CString& text = paragraphs_[p]->text;
  if (maxParagraphLength > 0 && maxParagraphLength <= text.length())
    return;
  const i32 at = static_cast<i32>(caret.index) < text.length() ? static_cast<i32>(caret.index) : text.length();
  CString changed = text.mid(0, at);
  changed.appendCode(code);
  changed.append(text.mid(at));
  setText(p, changed);
  if (moveCaret)
    setPosition(p, at + 1, caret, true, true);
}

void CTextWrapper::insertText(const CString& inserted, bool moveCaret) {
  const CTextLine* line = lineOf(caret);
  if (line == nullptr)
    return;
  const i32 p = static_cast<i32>(line->paragraphIndex);
  const CString& text = paragraphs_[p]->text;
  const i32 room = (maxParagraphLength > 0 ? maxParagraphLength : kNoLimit) - text.length();
  if (room <= 0)
    return;
  // Text beyond the limit is cut off, not refused: with a limit of 10 and 8 characters present, 5
  // inserted ones shrink to 2 and the caret moves by 2.
  const i32 count = inserted.length() < room ? inserted.length() : room;
  const i32 at = static_cast<i32>(caret.index) < text.length() ? static_cast<i32>(caret.index) : text.length();
  CString changed = text.mid(0, at);
  changed.append(inserted.mid(0, count));
  changed.append(text.mid(at));
  setText(p, changed);
  if (moveCaret)
    setPosition(p, at + count, caret, true, true);
}

void CTextWrapper::splitParagraph() {
  const CTextLine* line = lineOf(caret);
  if (line == nullptr)
    return;
  const i32 p = static_cast<i32>(line->paragraphIndex);
  // A copy, since both halves are still needed while the paragraphs change. Splitting "hello" at 2
  // leaves "he" at p and "llo" at p + 1.
  const CString text = paragraphs_[p]->text;
  const i32 at = static_cast<i32>(caret.index) < text.length() ? static_cast<i32>(caret.index) : text.length();
  insertParagraph(p, text.mid(0, at));
  setText(p + 1, text.mid(at));
  setPosition(p + 1, 0, caret, true, true);
}

void CTextWrapper::deleteRange(i32 p1, i32 i1, i32 p2, i32 i2, i32& paragraphOut, i32& indexOut) {
  orderPositions(p1, i1, p2, i2);
  // Set before the check for an empty text, so the caller always receives a position.
  paragraphOut = p1;
  indexOut = i1;
  if (paragraphs_.count() == 0)
    return;
  // Both ends are read before any paragraph is removed. From (0, 1) to (2, 2) in "abc", "x", "def"
  // this gives "af".
  CString joined = paragraphs_[p1]->text.mid(0, i1);
  joined.append(paragraphs_[p2]->text.mid(i2));
  // Removing from the back keeps the indices of the paragraphs still to be removed valid.
  for (i32 p = p2; p > p1; --p) {
    redraw();
    removeParagraph(p);
  }
  setText(p1, joined);
}

void CTextWrapper::deleteChars(CTextPosition& position, i32 count) {
  const CTextLine* line = lineOf(position);
  if (line == nullptr)
    return;
  const i32 p = static_cast<i32>(line->paragraphIndex);
  const i32 i = static_cast<i32>(position.index);
  i32 paragraphOut = 0;
  i32 indexOut = 0;
  // A negative count puts the second position before the first; deleteRange puts them in order.
  deleteRange(p, i, p, i + count, paragraphOut, indexOut);
  setPosition(paragraphOut, indexOut, position, true, true);
  collapseSelection(true);
}

void CTextWrapper::deleteSelection(bool recordUndo) {
  // Records even without a selection, which gives Tab, Enter and Paste their undo state.
  if (recordUndo)
    pushUndoState();
  const CTextLine* startLine = lineOf(selectionStart);
  const CTextLine* endLine = lineOf(selectionEnd);
  if (startLine != nullptr && endLine != nullptr && hasSelection()) {
    i32 paragraphOut = 0;
    i32 indexOut = 0;
    deleteRange(static_cast<i32>(startLine->paragraphIndex), static_cast<i32>(selectionStart.index),
                static_cast<i32>(endLine->paragraphIndex), static_cast<i32>(selectionEnd.index), paragraphOut,
                indexOut);
    setPosition(paragraphOut, indexOut, caret, true, true);
  }
  // The old ends may point into deleted text, so both move to the caret.
  selectionStart = caret;
  selectionEnd = caret;
  updateSelectionRects();
  redraw();
}

//==== undo

void CTextWrapper::clearUndoHistory() noexcept {
  for (CTextUndoState* state : undoHistory_)
    delete state;
  undoHistory_.clear();
  undoIndex_ = -1;
}

void CTextWrapper::pushUndoState() {
  // undoIndex_ is the state the next undo restores, -1 for none. Whatever lies above the new slot
  // was kept for redo and is dropped.
  ++undoIndex_;
  while (undoHistory_.count() > undoIndex_ + 1) {
    delete undoHistory_[undoHistory_.count() - 1];
    undoHistory_.setCount(undoHistory_.count() - 1);
  }
  storeUndoState(undoIndex_);
}

void CTextWrapper::storeUndoState(i32 slot) {
  while (undoHistory_.count() < slot + 1)
    undoHistory_.add(new CTextUndoState());
  CTextUndoState& state = *undoHistory_[slot];
  state.caret = caret;
  // The caret's line is kept as a count of the lines before it, because line pointers and keys do
  // not survive a rebuild. The third line gives 2.
  state.lineOrdinal = 0;
  for (const CTextLine* line = lineOf(caret); line != nullptr && line->previous != nullptr; line = line->previous)
    ++state.lineOrdinal;
  state.texts.clear();
  for (const CTextParagraph* p : paragraphs_)
    state.texts.add(p->text);
}

void CTextWrapper::undo() {
  if (undoIndex_ < 0)
    return;
  // The text as it stands follows the state being restored, so that redo
  // can bring the newest edit back.
  storeUndoState(undoIndex_ + 1);
  restoreUndoState(*undoHistory_[undoIndex_]);
  --undoIndex_;
}

void CTextWrapper::redo() {
  if (!canRedo())
    return;
  ++undoIndex_;
  restoreUndoState(*undoHistory_[undoIndex_ + 1]);
}

void CTextWrapper::restoreUndoState(const CTextUndoState& state) {
  // state refers into the history, so nothing called here may clear or trim that.
  clear();
  for (const CString* text : state.texts)
    addParagraph(*text);
  updateLayout();
  caret = state.caret;
  // The saved line key belongs to the old layout, so the line is found again by its ordinal. If
  // the text now wraps into fewer lines, the caret's line counts as lost.
  const CTextLine* line = lineOrder_.count() > 0 ? lineOrder_[0] : nullptr;
  for (i32 n = 0; n < state.lineOrdinal && line != nullptr; ++n)
    line = line->next;
  caret.lineKey = line != nullptr ? line->top : CTextPosition::kLineLost;
  collapseSelection(false);
  updateSelectionRects();
  redraw();
}

//==== clipboard

void CTextWrapper::copy() {
  if (!hasSelection())
    return;
  const CTextLine* startLine = lineOf(selectionStart);
  const CTextLine* endLine = lineOf(selectionEnd);
  if (startLine == nullptr || endLine == nullptr)
    return;
  i32 p1 = static_cast<i32>(startLine->paragraphIndex);
  i32 i1 = static_cast<i32>(selectionStart.index);
  i32 p2 = static_cast<i32>(endLine->paragraphIndex);
  i32 i2 = static_cast<i32>(selectionEnd.index);
  // The selection may have been dragged backwards; the lengths below need the ends in order.
  orderPositions(p1, i1, p2, i2);
  CString text;
  if (p1 == p2) {
    text = paragraphs_[p1]->text.mid(i1, i2 - i1);
  } else {
    const CString lineBreak("\n");
    const CString tag("[BR]");
    for (i32 p = p1; p <= p2; ++p) {
      const CString& whole = paragraphs_[p]->text;
      // The first paragraph gives its tail, the last its head, those between their whole text.
      const CString part = p == p1 ? whole.mid(i1) : (p == p2 ? whole.mid(0, i2) : whole);
      if (p > p1)
        text.append("\r\n");
      text.append(replaced(part, lineBreak, tag));
    }
  }
  if (CUIPlatform* platform = CUIPlatform::get())
    platform->setClipboardText(text);
}

void CTextWrapper::paste() {
  CString text;
  if (CUIPlatform* platform = CUIPlatform::get())
    platform->getClipboardText(text);
  // Filtering precedes splitting, so with a set of accepted characters a newline separates
  // paragraphs only if it belongs to the set.
  if (!acceptedChars_.isEmpty()) {
    CString kept;
    for (i32 i = 0; i < text.length(); ++i)
      if (isAcceptedChar(text.charAt(i)))
        kept.appendCode(text.charAt(i));
    text = kept;
  }
  // Carriage returns go before the split, so that the blank lines of
  // "\r\n" text are dropped like the others.
  CString unix;
  for (i32 i = 0; i < text.length(); ++i)
    if (text.charAt(i) != kReturn)
      unix.appendCode(text.charAt(i));
  CStringList lines;
  unix.split(lines, static_cast<i32>(kNewline), true, true);
  const CString lineBreakTag("[BR]");
  const CString lineBreak("\n");
  // Each line goes in at the caret, with a split between lines. Pasting "a" and "b" into "xy" at 1
  // gives "xa" and "by", the caret behind the "b".
  for (i32 n = 0; n < lines.count(); ++n) {
    insertText(replaced(lines[n], lineBreakTag, lineBreak), true);
    if (n + 1 < lines.count())
      splitParagraph();
  }
  collapseSelection(true);
}

//==== caret

void CTextWrapper::showCaret(bool selectAllText, bool latch) {
  caretVisible = true;
  caretBlinkHold = true;
  editCancelled = false;
  redraw();
  if (selectAllText && !readOnly) {
    selectAllLatched = latch;
    selectAll(true);
  }
}

void CTextWrapper::hideCaret() {
  caretVisible = false;
  caretBlinkHold = false;
  redraw();
  caret = CTextPosition();
  collapseSelection(true);
}

void CTextWrapper::blinkCaret() {
  // The hold uses up one tick: after a key the first tick only clears it and the second hides the
  // caret.
  if (caretBlinkHold) {
    caretBlinkHold = false;
    return;
  }
  caretVisible = !caretVisible;
  redraw();
}

//==== accepted characters

void CTextWrapper::setAcceptChars(const CString& chars) {
  acceptedChars_.clear();
  for (i32 i = 0; i < chars.length(); ++i) {
    const u32 c = chars.charAt(i);
    // Codes outside the character range are skipped. If none remain the set is empty, which
    // isAcceptedChar treats as no filter.
    if (c >= 1 && c <= kLastCharacter)
      acceptedChars_.findOrInsert(c)->value = 1;
  }
}

bool CTextWrapper::isAcceptedChar(u32 code) const {
  // Command keys are refused here, so callers have to sort them out first, as handleKey does.
  if (code < 1 || code > kLastCharacter)
    return false;
  return acceptedChars_.isEmpty() || acceptedChars_.find(code) != nullptr;
}

} // namespace kel
