// The single-line field's editing: focus, keys, pointer, clipboard, caret
// blink and the edit history.

#include "UI/Controls/CReadOutAlt.h"

#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/PlatformInterface/CUIPlatform.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Codes up to kLastChar (0xDFFF) are typed characters and the key codes start above it at 0xE001,
// so one comparison in onKeyPress() separates the two.
enum : u32 {
  kKeyEscape = 0xE001,
  kKeyDelete = 0xE003,
  kKeyBackspace = 0xE004,
  kKeyTab = 0xE005,
  kKeyEnter = 0xE006,
  kKeyHome = 0xE007,
  kKeyEnd = 0xE008,
  kKeyPageUp = 0xE009,
  kKeyPageDown = 0xE00A,
  kKeyLeft = 0xE00B,
  kKeyRight = 0xE00C,
  kKeyUp = 0xE00D,
  kKeyDown = 0xE00E,
  kKeySelectAll = 0xE014,
  kKeyCut = 0xE015,
  kKeyCopy = 0xE016,
  kKeyPaste = 0xE017,
  kKeyUndo = 0xE018,
  kKeyRedo = 0xE019,
  kLastChar = 57343,
};

// text[from, to) with both ends held inside the text.
CString part(const CString& text, i32 from, i32 to) {
  // The start is clamped first because std::clamp needs its low bound not above its high one. For
  // the text "abc", part(text, 2, 9) becomes mid(2, 1), and a start past the end gives an empty
  // string.
  from = std::clamp(from, 0, text.length());
  to = std::clamp(to, from, text.length());
  return text.mid(from, to - from);
}

CString joined(const CString& a, const CString& b, const CString& c = CString()) {
  CString out(a);
  out.append(b);
  out.append(c);
  return out;
}

// An empty result can mean that there is no platform object or that there is no text to paste.
CString clipboardText() {
  CString text;
  if (CUIPlatform* platform = CUIPlatform::get())
    platform->getClipboardText(text);
  return text;
}

void setClipboardText(const CString& text) {
  if (CUIPlatform* platform = CUIPlatform::get())
    platform->setClipboardText(text);
}

} // namespace

//==== focus

CError* CReadOutAlt::onFocus(CAttrMap* data) {
  // onBlur() compares the text with this copy to decide whether there is anything to commit.
  committedText_ = text_;
  editing_ = true;
  const bool tab = flag(data, "is-tab");
  if (selectAllOnFocus_ || tab) {
    moveCaretTo(length(), 0, length());
    // The click that brings the focus keeps the whole text selected.
    if (!tab)
      focusClickGuard_ = true;
  }
  // Undo cannot reach back beyond the current focus. The starting text is not stored here but by
  // the first key press, which firstKeyPending_ asks for.
  history_ = CHistory();
  firstKeyPending_ = true;
  invalidate();
  // onBlur() ends this subscription with the same path and event name, so the two must stay alike.
  if (CView* root = getRootView())
    listenObject(root->makeFullPath(CString(".window-renderer.cursor-timer")), CString("tick"),
                 CString("cursor-timer"));
  if (virtualKeyboardAllowed_ && showsVirtualKeyboard()) {
    virtualKeyboardPending_ = true;
    if (CWindowRenderer* window = getWindow()) {
      CWindowSharedData* shared = getWindowSharedData();
      // The guard time lies 0.2 after the current frame time; releaseKeyFocus() sets it back to 0
      // before it gives up the focus.
      window->focusLostGuard = (shared != nullptr ? shared->frameTime : 0.0) + 0.2;
    }
    if (CViewArea* area = getArea()) {
      area->setForceUpdate();
      area->solver()->queueUpdate(area);
    }
  }
  KEL_TRY(runCommand(CString("focus"), data));
  return nullptr;
}

CError* CReadOutAlt::onBlur() {
  if (virtualKeyboardAllowed_ && showsVirtualKeyboard())
    KEL_TRY(runEvent(CString("popup-toggle")));
  editing_ = false;
  invalidate();
  if (CView* root = getRootView())
    unlistenObject(root->makeFullPath(CString(".window-renderer.cursor-timer")), CString("tick"));
  KEL_TRY(runCommand(CString("blur"), nullptr));
  // A caret and selection of -1 stand for none, the state of a field that is not being edited.
  moveCaretTo(-1, -1, -1);
  KEL_TRY(storeTitle(text_));
  // Text that was typed and then undone back to its starting value ends here, so listeners hear of
  // no change.
  if (text_ == committedText_)
    return nullptr;
  committedText_ = text_;
  KEL_TRY(commitText());
  CAttrMap result;
  result.findOrInsert(CString("text"))->value.setText(text_);
  result.findOrInsert(CString("paragraph-index"))->value.setInt(0);
  result.findOrInsert(CString("is-cancelled"))->value.setInt(0);
  KEL_TRY(notifyListeners(CString("editbox-text-changed"), &result, kNotifyDirect));
  return nullptr;
}

CError* CReadOutAlt::releaseKeyFocus() {
  if (CWindowRenderer* window = getWindow())
    window->focusLostGuard = 0.0;
  KEL_TRY(releaseFocus());
  return nullptr;
}

//==== keys

CError* CReadOutAlt::onKeyPress(CAttrMap* data) {
  const i32 code = data != nullptr ? kel::getAttrInt(*data, CString("keycode")) : 0;
  if (code < 1)
    return nullptr;
  const bool ctrl = flag(data, "is-ctrl");
  const bool shift = flag(data, "is-shift");
  const i32 n = length();
  // A drag to the left or Shift+Left leaves selectionEnd_ below selectionStart_, so the ends are
  // sorted before they serve as a range.
  const i32 lo = std::min(selectionStart_, selectionEnd_);
  const i32 hi = std::max(selectionStart_, selectionEnd_);
  // The snapshot holds the text before this key acts on it. The copy in focusHistory_ is what
  // Escape goes back to, however long history_ has grown since.
  if (firstKeyPending_) {
    firstKeyPending_ = false;
    pushUndoSnapshot();
    copyHistory(focusHistory_, history_);
  }
  CString insertion;
  i32 target = -1;
  bool wordChar = true;
  bool insert = false;
  const u32 c = static_cast<u32>(code);
  if (c <= kLastChar) {
    // The limit counts the text as it is, even when a selection would be replaced.
    if (maxLength_ >= 1 && n >= maxLength_)
      return nullptr;
    if (!acceptedChars_.empty() && acceptedChars_.count(c) == 0)
      return nullptr;
    // A break character only asks for a snapshot and the next other character takes it. With the
    // space as a break, typing "ab cd" stores "ab " when the "c" arrives, so one undo removes
    // "cd".
    for (i32 i = 0; i < wordBreakChars_.length() && wordChar; ++i)
      if (wordBreakChars_.charAt(i) == c) {
        snapshotPending_ = true;
        wordChar = false;
      }
    insertion.appendCode(c);
    insert = true;
  } else {
    switch (c) {
    case kKeyEscape:
      // The history is cut back to the one entry made at the first key. stepHistory() then adds
      // the present text after it and steps back to that entry, which drops all edits since. This
      // has to come before the focus is released, as onBlur() commits whatever text it finds.
      copyHistory(history_, focusHistory_);
      KEL_TRY(stepHistory(-1));
      KEL_TRY(releaseKeyFocus());
      return nullptr;
    case kKeyDelete:
    case kKeyBackspace:
      // Removing a selection takes its snapshot at once and leaves snapshotPending_ set, so typing
      // that follows becomes an undo step of its own. Deleting a single character takes none.
      if (hasSelection()) {
        pushUndoSnapshot();
        snapshotPending_ = true;
        KEL_TRY(setEditText(joined(part(text_, 0, lo), part(text_, hi, n))));
        setCursor(lo, -1, -1, false);
      } else if (c == kKeyDelete) {
        if (caret_ < 0)
          return nullptr;
        // With the caret at the end of the text this lies one past it; part() clamps it and
        // nothing is removed.
        i32 end = caret_ + 1;
        if (ctrl) {
          pushUndoSnapshot();
          snapshotPending_ = true;
          // The search starts one past the caret so that a caret on a break takes the next word
          // too: in "ab cd" with a space as break, caret 2 searches from 3 and removes " cd".
          end = findWordBoundary(caret_ + 1, 1);
        }
        KEL_TRY(setEditText(joined(part(text_, 0, caret_), part(text_, end, n))));
        setCursor(caret_, selectionStart_, selectionEnd_, false);
      } else if (caret_ > 0) {
        i32 start = caret_ - 1;
        if (ctrl) {
          pushUndoSnapshot();
          snapshotPending_ = true;
          // In "ab cd" with the caret at 5, the search from 4 finds the word start 3 and removes
          // "cd".
          start = findWordBoundary(caret_ - 1, -1);
        }
        KEL_TRY(setEditText(joined(part(text_, 0, start), part(text_, caret_, n))));
        setCursor(start, -1, -1, false);
      }
      return nullptr;
    case kKeyTab:
      KEL_TRY(focusNextInTabGroup(shift));
      return nullptr;
    case kKeyEnter:
      KEL_TRY(releaseKeyFocus());
      return nullptr;
    // There is just one line, so the upward keys go to its start and the downward keys to its end.
    case kKeyHome:
    case kKeyPageUp:
    case kKeyUp:
      target = 0;
      break;
    case kKeyEnd:
    case kKeyPageDown:
    case kKeyDown:
      target = n;
      break;
    case kKeyLeft:
    case kKeyRight: {
      const i32 step = c == kKeyLeft ? -1 : 1;
      // Without Shift an arrow collapses the selection to its edge and goes no further: with 2 to
      // 5 selected, Left gives 2 and Right gives 5.
      if (!shift && hasSelection())
        target = c == kKeyLeft ? lo : hi;
      else
        target = ctrl ? findWordBoundary(caret_, step) : caret_ + step;
      // A negative target means no move in the code below, so Left at position 0 is brought from
      // -1 back to 0.
      target = std::clamp(target, 0, n);
      break;
    }
    case kKeySelectAll:
      setCursor(n, 0, n, false);
      return nullptr;
    case kKeyCut:
    case kKeyCopy:
      if (!hasSelection())
        return nullptr;
      setClipboardText(part(text_, lo, hi));
      if (c == kKeyCopy)
        return nullptr;
      // A cut goes on as an insertion of nothing: insertText() takes the snapshot asked for here,
      // then replaces the selection with the empty string.
      snapshotPending_ = true;
      insert = true;
      break;
    case kKeyPaste:
      insertion = filterText(clipboardText());
      // Leaving here keeps the selection; an empty insertion would delete it as a cut does.
      if (insertion.isEmpty())
        return nullptr;
      snapshotPending_ = true;
      insert = true;
      break;
    case kKeyUndo:
      KEL_TRY(stepHistory(-1));
      return nullptr;
    case kKeyRedo:
      KEL_TRY(stepHistory(1));
      return nullptr;
    default:
      return nullptr;
    }
  }
  if (insert) {
    KEL_TRY(insertText(insertion, wordChar));
    return nullptr;
  }
  if (target >= 0) {
    if (shift) {
      // The anchor stays put while the caret moves. From caret 3, Shift+Right selects 3 to 4 and a
      // second press 3 to 5, as selectionStart_ is still 3.
      const i32 anchor = hasSelection() ? selectionStart_ : caret_;
      const i32 moved = clampPos(target);
      moveCaretTo(moved, clampPos(anchor), moved);
    } else {
      moveCaretTo(clampPos(target), -1, -1);
    }
  }
  return nullptr;
}

CError* CReadOutAlt::insertText(const CString& insertion, bool wordChar) {
  // The first character of a new word, a paste and a cut take a snapshot;
  // a word break only asks for one.
  if (wordChar && snapshotPending_) {
    snapshotPending_ = false;
    pushUndoSnapshot();
  }
  if (hasSelection()) {
    const i32 lo = std::min(selectionStart_, selectionEnd_);
    const i32 hi = std::max(selectionStart_, selectionEnd_);
    // With 1 to 3 of "hello" selected, inserting "X" gives "hXlo" and puts the caret at 2.
    KEL_TRY(setEditText(joined(part(text_, 0, lo), insertion, part(text_, hi, length()))));
    moveCaretTo(clampPos(lo + insertion.length()), -1, -1);
    return nullptr;
  }
  // A field that has the focus but no caret yet takes typing at its end.
  const i32 at = caret_ >= 0 ? caret_ : length();
  KEL_TRY(setEditText(joined(part(text_, 0, at), insertion, part(text_, at, length()))));
  setCursor(at + insertion.length(), -1, -1, true);
  return nullptr;
}

//==== caret and selection

void CReadOutAlt::moveCaretTo(i32 caret, i32 start, i32 end) {
  // Stores the positions as given, so callers clamp them first. A changed caret is shown at once
  // and skips the next blink, which keeps it visible while it moves.
  if (caret != caret_) {
    caretShown_ = true;
    caretBlinkHold_ = true;
  }
  caret_ = caret;
  selectionStart_ = start;
  selectionEnd_ = end;
  updateCaret(false);
  updateSelection();
}

void CReadOutAlt::setCursor(i32 caret, i32 start, i32 end, bool keepScroll) {
  if (caret != caret_) {
    caretShown_ = true;
    caretBlinkHold_ = true;
  }
  const bool shift = keepScroll && !isZeroShort(scroll_);
  // The old caret's x has to be read before caret_ changes. The scroll then shifts by the distance
  // travelled: a caret going from x 40 to 48 adds 8 to scroll_. An unscrolled field is left as it
  // is.
  const f64 x0 = shift ? (caret_ >= 0 ? getCharX(caret_, false) : textOrigin_) : 0.0;
  caret_ = clampPos(caret);
  selectionStart_ = start < -1 ? -1 : std::min(start, length());
  selectionEnd_ = end < -1 ? -1 : std::min(end, length());
  if (shift) {
    scroll_ += getCharX(caret_, false) - x0;
    invalidate();
  }
  updateCaret(false);
  updateSelection();
}

i32 CReadOutAlt::findWordBoundary(i32 position, i32 direction) const {
  const i32 n = length();
  auto isBreak = [&](u32 c) {
    for (i32 i = 0; i < wordBreakChars_.length(); ++i)
      if (wordBreakChars_.charAt(i) == c)
        return true;
    return false;
  };
  // A word starts at a character that is no break and is first in the text or follows a break. For
  // "ab cd ef" with spaces as breaks the starts are 0, 3 and 6: from 4, backwards gives 3 and
  // forwards 6; from 3, backwards gives 0; from 7, forwards gives the length, 8.
  std::vector<i32> starts;
  for (i32 i = 0; i < n; ++i)
    if (!isBreak(text_.charAt(i)) && (i == 0 || isBreak(text_.charAt(i - 1))))
      starts.push_back(i);
  i32 index = -1;
  for (i32 k = 0; k < static_cast<i32>(starts.size()); ++k)
    if (starts[static_cast<std::size_t>(k)] <= position)
      index = k;
  if (index < 0)
    return 0;
  const i32 start = starts[static_cast<std::size_t>(index)];
  if (direction < 0) {
    if (start < position)
      return start;
    return index == 0 ? 0 : starts[static_cast<std::size_t>(index) - 1];
  }
  return index + 1 < static_cast<i32>(starts.size()) ? starts[static_cast<std::size_t>(index) + 1] : n;
}

//==== edit history

void CReadOutAlt::pushUndoSnapshot() {
  history_.position += 1;
  // The resize also drops the entries that could be redone. With four entries and the position at
  // 1, the new snapshot becomes entry 2 and the old entry 3 is gone.
  history_.entries.resize(static_cast<std::size_t>(history_.position) + 1);
  CSnapshot& entry = history_.entries[static_cast<std::size_t>(history_.position)];
  entry.caret = caret_;
  entry.text = text_;
}

CError* CReadOutAlt::stepHistory(i32 direction) {
  // At the newest entry the present text is stored first, or redo could not return to it. With
  // entries "" and "ab " and the text "ab cd", undo appends "ab cd", goes back to "ab " and leaves
  // the position at 1, so redo finds "ab cd" at 2.
  if (direction < 0 && history_.position == static_cast<i32>(history_.entries.size()) - 1)
    pushUndoSnapshot();
  const i32 count = static_cast<i32>(history_.entries.size());
  for (i32 i = history_.position + direction; i >= 0 && i < count; i += direction) {
    // A copy rather than a reference, so it stays valid if the entries are resized while the text
    // is being set.
    const CSnapshot entry = history_.entries[static_cast<std::size_t>(i)];
    // Entries equal to the present text are passed over, so an undo or redo that finds an entry
    // changes something visible.
    if (entry.text == text_)
      continue;
    KEL_TRY(setEditText(entry.text));
    moveCaretTo(clampPos(entry.caret), -1, -1);
    history_.position = i;
    return nullptr;
  }
  return nullptr;
}

//==== pointer

CError* CReadOutAlt::onMouseEnter() {
  hover_ = true;
  invalidate();
  return nullptr;
}

CError* CReadOutAlt::onMouseExit() {
  hover_ = false;
  invalidate();
  return nullptr;
}

CError* CReadOutAlt::onMousePress(CAttrMap* data) {
  pressed_ = true;
  if (focusClickGuard_) {
    // A click ends the current run of typing, so the next insertion starts a new undo step.
    snapshotPending_ = true;
    return nullptr;
  }
  if (flag(data, "is-double-click")) {
    moveCaretTo(length(), 0, length());
  } else {
    const f64 x = data != nullptr ? kel::getAttrDouble(*data, CString("x")) : 0.0;
    const i32 at = clampPos(hitTest(x));
    // The empty selection at the click point is the anchor from which onMouseMove() extends.
    moveCaretTo(at, at, at);
  }
  snapshotPending_ = true;
  return nullptr;
}

CError* CReadOutAlt::onMouseMove(CAttrMap* data) {
  if (!editing_ || !pressed_ || focusClickGuard_)
    return nullptr;
  const f64 x = data != nullptr ? kel::getAttrDouble(*data, CString("x")) : 0.0;
  // Only the end follows the pointer. The start stays where the press put it, clamped again in
  // case it no longer fits the text.
  caret_ = clampPos(hitTest(x));
  selectionStart_ = clampPos(selectionStart_);
  selectionEnd_ = caret_;
  updateCaret(false);
  updateSelection();
  return nullptr;
}

CError* CReadOutAlt::onMouseRelease(CAttrMap* data) {
  (void)data;
  pressed_ = false;
  focusClickGuard_ = false;
  return nullptr;
}

//==== events

CError* CReadOutAlt::onCursorTimer() {
  // A caret that moved since the last tick stays lit for this one.
  if (caretBlinkHold_) {
    caretBlinkHold_ = false;
    return nullptr;
  }
  caretShown_ = !caretShown_;
  updateCaret(true);
  return nullptr;
}

CError* CReadOutAlt::onCopy() {
  // Copies the whole text whatever is selected, unlike the copy key.
  setClipboardText(text_);
  return nullptr;
}

CError* CReadOutAlt::onPaste() {
  // Replaces the whole text, not the selection, and commits at once instead of waiting for the
  // blur.
  KEL_TRY(setEditText(clipboardText()));
  moveCaretTo(-1, -1, -1);
  KEL_TRY(commitText());
  return nullptr;
}

} // namespace kel
