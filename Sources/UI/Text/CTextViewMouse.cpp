// The text view's pointer handling, paragraph choice and removal, the wheel,
// the virtual keyboard and the auto-click.

#include "UI/Text/CTextView.h"

#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CImage.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CDynList.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CWindowRenderer.h"

#include <algorithm>
#include <cmath>

namespace kel {

CError* CTextView::onMouseEnter() {
  KEL_TRY(setState(CString("hover"), false));
  KEL_TRY(runCommand(CString("mouse-enter"), nullptr));
  return nullptr;
}

// Passing a position of -1, -1 with the button up tells the wrapper the pointer is off the text,
// since real positions inside start at 0. The slots are updated afterwards so that they follow the
// wrapper's new state.
CError* CTextView::onMouseExit() {
  KEL_TRY(unsetState(CString("hover"), false));
  KEL_TRY(runCommand(CString("mouse-exit"), nullptr));
  textWrapper_->trackPointer(false, -1.0, -1.0);
  updateSlots();
  return nullptr;
}

CError* CTextView::onMouseTopExit() {
  textWrapper_->trackPointer(false, -1.0, -1.0);
  updateSlots();
  return nullptr;
}

// Feeds the pointer to the wrapper, then to the remove glyph. The hovered paragraph is read before
// trackPointer, because the comparison below needs the old value.
CError* CTextView::onMouseMove(CAttrMap* data) {
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  // A real position has arrived, so the point stored by removeHoveredParagraph is dropped.
  pendingHoverPoint_[0] = pendingHoverPoint_[1] = 0.0;
  CTextWrapper& w = *textWrapper_;
  const i32 hovered = w.hoveredParagraph;
  // The press counts as a drag here if it began in this view and the event still reports the left
  // button. A button pressed elsewhere and moved in does not count.
  w.trackPointer(leftButtonDown_ && flag(data, "is-button-l"), x, y);
  updateSlots();
  // Moving to another paragraph restarts the window's auto-click, so time spent over one paragraph
  // is not carried to the next.
  if (w.hoveredParagraph != hovered)
    if (CObject* window = getWindowObject())
      KEL_TRY(window->runEvent(CString("reset-auto-click")));
  updateRemoveGlyphHover(x, y);
  KEL_TRY(runCommand(CString("mouse-move"), data));
  return nullptr;
}

// Tests the pointer against the remove glyph's rectangle, widened by a margin of four scaled
// pixels on each side. With a left edge of 100, a width of 16 and a scale of 1, x from 96 up to
// but not including 120 counts as over the glyph.
void CTextView::updateRemoveGlyphHover(f64 x, f64 y) {
  if (removeGlyph_ == nullptr) {
    overRemoveGlyph_ = false;
    removeGlyphPressed_ = false;
    return;
  }
  placeRemoveGlyph(false);
  // The event position is relative to the view while the rectangle is not, so the view's origin is
  // added. Without an area the last known one serves.
  const f64* total = getArea() != nullptr ? getArea()->totalArea() : getLastArea();
  const f64 px = roundHalfAway(total[0] + x);
  const f64 py = roundHalfAway(total[1] + y);
  const f64 m = roundHalfAway(4.0 * (getUIScale() > 0.0 ? getUIScale() : 1.0));
  const i32* g = removeGlyphRect_;
  // A width of 0 fails the test whatever the position, so the margin alone cannot be hit.
  const bool over = g[2] > 0 && g[0] - m <= px && g[1] - m <= py && px < g[0] + m + g[2] && py < g[1] + m + g[3];
  if (over != overRemoveGlyph_) {
    overRemoveGlyph_ = over;
    invalidate();
  }
}

// The glyph's hover state is refreshed first, because the double-click check and the early return
// below both depend on it.
CError* CTextView::onMousePress(CAttrMap* data) {
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  CTextWrapper& w = *textWrapper_;
  updateRemoveGlyphHover(x, y);
  bool doubleClick = flag(data, "is-double-click");
  // A double click on the glyph or on an unavailable spot is turned into a single one. The flag is
  // also cleared in data, so the mouse-press command sees the same kind of click as this method.
  if (doubleClick && (overRemoveGlyph_ || w.isUnavailableAt(x, y))) {
    doubleClick = false;
    data->findOrInsert(CString("is-double-click"))->value.setInt(0);
  }
  leftButtonDown_ = true;
  // Pressing the glyph only arms the removal, which handleRelease carries out. The wrapper gets no
  // press and the mouse-press command does not run.
  if (overRemoveGlyph_) {
    removeGlyphPressed_ = true;
    invalidate();
    return nullptr;
  }
  if (w.readOnly) {
    if ((!doubleClick && editBoxOnSingleClick_) || (doubleClick && editBoxOnDoubleClick_)) {
      KEL_TRY(editParagraph(0, true));
    } else if (doubleClick) {
      // The release that follows this double click must not start the edit delay timer;
      // handleRelease uses up this flag.
      suppressClickEdit_ = true;
      if (w.selectedParagraph() >= 0)
        KEL_TRY(notifyListeners(CString("paragraph-dbl-clicked"), kNotifyDirect));
    }
  }
  w.pressAt(doubleClick, x, y);
  updateSlots();
  KEL_TRY(runCommand(CString("mouse-press"), data));
  return nullptr;
}

CError* CTextView::onMouseRelease(CAttrMap* data) {
  KEL_TRY(handleRelease(data));
  return nullptr;
}

// Settles what a click does, for the left button and, through onMouseReleaseR, for the right. In
// order, it removes an armed paragraph or selects the one under the pointer, reports the choice,
// closes the window if asked, and starts the delayed edit.
CError* CTextView::handleRelease(CAttrMap* data) {
  const f64 x = number(data, "x");
  const f64 y = number(data, "y");
  CTextWrapper& w = *textWrapper_;
  // Cleared before the early returns, so a release on an unavailable spot still ends the drag.
  leftButtonDown_ = false;
  if (w.isUnavailableAt(x, y))
    return nullptr;
  if (removeGlyphPressed_) {
    KEL_TRY(removeHoveredParagraph(x, y));
    return nullptr;
  }
  // Kept before selectParagraphAt changes it; the tests below compare old and new.
  const i32 old = w.selectedParagraph();
  (void)w.selectParagraphAt(x, y);
  const i32 now = w.selectedParagraph();
  lastSelectedParagraph_ = now;
  updateSlots();
  const i32 hovered = w.hoveredParagraph;
  // True for a click that leaves an existing choice in place while an enabled paragraph is
  // hovered. With paragraph 2 selected, clicking it again gives true, while moving from 1 to 2
  // gives false, as does staying at -1.
  const bool onCurrentChoice = now == old && now >= 0 && hovered >= 0 && w.paragraph(hovered)->isDisabled == 0;

  // doSendSameResult_ lets a release that changes nothing be reported like a new choice.
  if (now != old || doSendSameResult_) {
    KEL_TRY(notifyListeners(CString("selected-paragraph-changed"), kNotifyDirect));
    closeEditBox();
    const CString& targetName = getAttrString("result-target");
    CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName);
    bool opened = false;
    // An item that leads to a deeper level opens that level instead of being delivered. The result
    // goes to the target only when no sublist opened.
    KEL_TRY(openSubListPopup(now, opened));
    if (!opened && target != nullptr) {
      const CString& indexAttr = getAttrString("result-target-index-attr");
      if (!indexAttr.isEmpty())
        KEL_TRY(target->setAttrInt(indexAttr, now));
      // The receiver is found in two steps: this view's attribute gives the name of an attribute
      // on the target, and that attribute holds the name of the object that gets popup-result.
      const CString& redirectAttr = getAttrString("result-target-redirect-attr");
      CObject* redirect = nullptr;
      if (!redirectAttr.isEmpty()) {
        const CString& redirectName = target->getAttrString(redirectAttr);
        redirect = redirectName.isEmpty() ? nullptr : findObject(redirectName);
      }
      // The item's own values go in first, so the fixed entries written after them win when a name
      // occurs in both.
      if (redirect != nullptr) {
        CAttrMap result;
        CDynList* list = textSourceList_.resolve();
        if (list != nullptr) {
          CTreeMap<CString, CString> itemData;
          KEL_TRY(list->getItemResult(dynListLevel_, now, itemData));
          for (auto* n = itemData.first(); n != nullptr; n = itemData.next(n))
            result.findOrInsert(n->key)->value.setFromText(n->value);
        }
        // A list-id of -1 marks a result that did not come from a dynamic list.
        result.findOrInsert(CString("list-id"))->value.setInt(list != nullptr ? dynListLevel_ : -1);
        result.findOrInsert(CString("index"))->value.setInt(now);
        result.findOrInsert(CString("text"))
            ->value.setFromText(now >= 0 && now < sourceTexts_.count() ? sourceTexts_[now] : w.paragraph(now)->text);
        CView* root = getRootView();
        result.findOrInsert(CString("source-popup"))
            ->value.setFromText(root != nullptr ? root->getFullName() : getFullName());
        KEL_TRY(redirect->runEvent(CString("popup-result"), &result));
      }
    }
  }
  // A second click on the current paragraph closes the window, unless the paragraph has a sublist,
  // where -1 means it has none.
  if (onCurrentChoice && getAttrBool("is-selected-paragraph-click-cancels")) {
    CDynList* list = textSourceList_.resolve();
    if (list == nullptr || list->getSubListId(dynListLevel_, now) == -1)
      KEL_TRY(runEvent(CString("close-window")));
  }
  // A timer still pending from an earlier click is dropped, so at most one is kept. Its name is
  // needed to stop listening, which is why the release comes last.
  if (editDelayTimer_ != nullptr) {
    unlistenObject(editDelayTimer_->getFullName(), CString("tick"));
    editDelayTimer_->releaseObject();
    editDelayTimer_ = nullptr;
  }
  if (suppressClickEdit_) {
    suppressClickEdit_ = false;
  } else if (onCurrentChoice && editBoxOnClick_) {
    // The edit box is not opened here. The timer is created with the configured interval and its
    // tick is listened to under the name editbox-timer.
    CAttrMap attrs;
    attrs.findOrInsert(CString("interval"))->value.setDouble(getAttrDouble("paragraph-click-edit-delay"));
    const CString tag = getAttrString("interval-timer-tag");
    CObject* timer = nullptr;
    KEL_TRY(createChild(timer, tag, CString("editbox-timer"), hasRuntimeTemplate(tag), nullptr, &attrs));
    editDelayTimer_ = timer;
    listenObject(timer->getFullName(), CString("tick"), CString("editbox-timer"));
  }
  KEL_TRY(runCommand(CString("mouse-release"), data));
  return nullptr;
}

// Takes the hovered paragraph out of both the wrapper and the value list, while keeping the
// selection on the same item and the scroll at the same pixel offset.
CError* CTextView::removeHoveredParagraph(f64 x, f64 y) {
  // Disarmed before the early return, so a removal that finds nothing to remove is not tried again
  // on the next release.
  removeGlyphPressed_ = false;
  CTextWrapper& w = *textWrapper_;
  if (w.hoveredParagraph >= w.paragraphCount())
    w.hoveredParagraph = -1;
  const i32 index = w.hoveredParagraph;
  CValueList* list = textSourceValues_.resolve();
  if (list == nullptr || index < 0)
    return nullptr;
  f64 width = 0.0;
  f64 height = 0.0;
  w.getTextSize(width, height);
  // offset-y is a fraction of the text height, which is about to shrink, so the offset is held in
  // pixels. An offset of 0.5 in 400 pixels is 200; once 380 pixels remain it becomes about 0.526.
  const f64 scrolled = getAttrDouble("offset-y") * height;

  CStringList titles(list->getValues());
  if (index < titles.count()) {
    // Indices after the removed one move down. Removing 3 turns a selection of 5 into 4, clears a
    // selection of 3 and leaves a selection of 1 alone.
    titles.removeAt(index);
    const i32 selected = w.selectedParagraph();
    if (selected == index)
      (void)w.setSelectedParagraph(-1);
    else if (selected > index)
      (void)w.setSelectedParagraph(selected - 1);
    lastSelectedParagraph_ = w.selectedParagraph();
  }
  w.removeParagraph(index);
  w.hoveredParagraph = -1;
  KEL_TRY(list->setValues(titles));

  w.getTextSize(width, height);
  if (height > 0.0 && getAttrBool("is-scrollable")) {
    // ratio-y is the visible share of the text and limits the offset: 0.25 allows at most 0.75. A
    // value of 0 or less counts as fully visible, which puts the offset at 0.
    const f64 visible = getAttrDouble("ratio-y") > 0.0 ? getAttrDouble("ratio-y") : 1.0;
    KEL_TRY(setAttrDouble(CString("offset-y"), std::clamp(scrolled / height, 0.0, std::max(0.0, 1.0 - visible))));
  }
  const f64* total = getArea() != nullptr ? getArea()->totalArea() : getLastArea();
  // Stored with the view's origin added, unlike the event's relative position, and kept until
  // onMouseMove zeroes it.
  pendingHoverPoint_[0] = total[0] + x;
  pendingHoverPoint_[1] = total[1] + y;
  updateSlots();
  invalidate();
  return nullptr;
}

// When right clicks select, handleRelease may also run the mouse-release command, so both commands
// can run for one right click.
CError* CTextView::onMouseReleaseR(CAttrMap* data) {
  if (getAttrBool("is-right-click-selects"))
    KEL_TRY(handleRelease(data));
  KEL_TRY(runCommand(CString("mouse-release-r"), data));
  return nullptr;
}

CError* CTextView::onMouseWheel(CAttrMap* data) {
  // Scrolling ends any editing in the window.
  if (CWindowRenderer* window = getWindow())
    window->focusLostGuard = 0.0;
  KEL_TRY(releaseFocus());
  if (!getAttrBool("is-scrollable") || getLifeState() < 3)
    return nullptr;
  KEL_TRY(forwardMouseWheel(data));
  // The layout must be current before the pointer is tested against the scrolled text.
  KEL_TRY(updateLayoutNow());
  // The text moved under a pointer that did not: the hover follows the text.
  f64 at[2] = {0.0, 0.0};
  (void)getMousePosition(at, false, true);
  CTextWrapper& w = *textWrapper_;
  // The upper bounds are excluded, so a pointer outside the text's box leaves the hover as it was.
  if (at[0] >= 0.0 && at[0] < w.width() && at[1] >= 0.0 && at[1] < w.availableHeight()) {
    w.trackPointer(false, at[0], at[1]);
    updateSlots();
  }
  return nullptr;
}

// Turns the name of a pressed key into a key code and sends it to this view as a key-press event
// without ctrl or shift.
CError* CTextView::onVirtualKeyboardPress(CAttrMap* data) {
  const CString key = data != nullptr ? kel::getAttrString(*data, CString("key")) : CString();
  if (key.isEmpty())
    return nullptr;
  const CString capsPath = kel::getAttrString(*data, CString("caps-button"));
  CObject* caps = capsPath.isEmpty() ? nullptr : findObject(capsPath);
  const bool capsOn = caps != nullptr && caps->getAttrBool("is-active");
  i32 code = 0;
  if (key == CString("OK")) {
    code = CTextWrapper::kKeyEnter;
  } else if (key == CString("Cancel")) {
    code = CTextWrapper::kKeyCancel;
  } else if (key == CString("Bkspace")) {
    code = CTextWrapper::kKeyBackspace;
  } else if (key == CString("Tab")) {
    code = CTextWrapper::kKeyTab;
  } else if (key == CString("CAPS")) {
    // CAPS flips the button's is-active state and sends no key. If no button is found, the code -1
    // is sent instead.
    if (caps != nullptr) {
      KEL_TRY(caps->setAttrInt(CString("is-active"), capsOn ? 0 : 1));
      return nullptr;
    }
    code = -1;
  } else {
    // Other keys are known by their first character. With caps off, A to Z become small letters,
    // so 65 turns into 97; digits and signs pass unchanged.
    code = static_cast<i32>(key.charAt(0));
    if (!capsOn && code >= 65 && code <= 90)
      code += 32;
  }
  CAttrMap press;
  press.findOrInsert(CString("keycode"))->value.setInt(code);
  press.findOrInsert(CString("is-ctrl"))->value.setInt(0);
  press.findOrInsert(CString("is-shift"))->value.setInt(0);
  KEL_TRY(runEvent(CString("key-press"), &press));
  return nullptr;
}

CError* CTextView::openVirtualKeyboard() {
  // Without a window object there is no keyboard to show.
  CObject* window = getWindowObject();
  if (window == nullptr)
    return nullptr;
  // The open keyboard's name is kept on the window, not on the view, so a keyboard opened for
  // another text view of the same window is closed here too.
  const CString& last = window->getAttrString("last-virtual-keyboard");
  if (CObject* open = last.isEmpty() ? nullptr : findObject(last))
    KEL_TRY(open->runEvent(CString("close-window")));
  CAttrMap data;
  data.findOrInsert(CString("popup-tag"))->value.setFromText(getAttrString("virtual-keyboard-tag"));
  data.findOrInsert(CString("is-popup-toggle-always-create"))->value.setInt(1);
  data.findOrInsert(CString("window-alignment"))->value.setFromText(CString("bottom-local-center"));
  KEL_TRY(runEvent(CString("popup-toggle"), &data));
  // Read after popup-toggle has run, so that the name belongs to the new popup.
  KEL_TRY(window->setAttrText(CString("last-virtual-keyboard"), getPopupState().localPopupName));
  return nullptr;
}

// Selects as a click would and may open a sublist, but does not notify listeners or deliver a
// result to the target.
CError* CTextView::onAutoClick(CAttrMap* data) {
  const i32 before = textWrapper_->selectedParagraph();
  (void)textWrapper_->selectParagraphAt(number(data, "x"), number(data, "y"));
  const i32 after = textWrapper_->selectedParagraph();
  if (after != before) {
    lastSelectedParagraph_ = after;
    updateSlots();
    bool opened = false;
    KEL_TRY(openSubListPopup(after, opened));
  }
  return nullptr;
}

// Opens the next level of the dynamic list beside the chosen paragraph. opened stays false when
// there is no list or the item has no sublist, which tells handleRelease to deliver the choice
// itself.
CError* CTextView::openSubListPopup(i32 paragraph, bool& opened) {
  opened = false;
  CDynList* list = textSourceList_.resolve();
  if (list == nullptr)
    return nullptr;
  // Sent without data before the sublist is looked up, so it also runs for an item that has none.
  KEL_TRY(runEvent(CString("popup-toggle")));
  const i32 level = list->getSubListId(dynListLevel_, textWrapper_->selectedParagraph());
  if (level == -1)
    return nullptr;
  opened = true;
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  CAttrMap d;
  auto text = [&](const char* name, const char* value) {
    d.findOrInsert(CString(name))->value.setFromText(CString(value));
  };
  // Within this method the name number means this lambda, which writes an integer into the map; it
  // hides the helper the handlers use to read coordinates.
  auto number = [&](const char* name, i32 value) { d.findOrInsert(CString(name))->value.setInt(value); };
  text("popup-tag", "ui:window-app-popup-list");
  // The popup's list shows a level of this same list.
  if (auto* source = dynamic_cast<CObject*>(list))
    d.findOrInsert(CString("popup-text-source"))->value.setText(source->getFullName());
  number("is-local-popup", 1);
  number("is-popup-window", 0);
  number("is-same-width", 0);
  // The view that opened the first list. A popup opens beside the one that
  // opened it, not inside it, so a reference would find nothing from there:
  // it is resolved here, from this list's popup when a level before handed
  // it on, else where this list's own choice would go.
  CString origin = lookupReference(CString("original-opener"), CString("original-opener"), CString(), false);
  if (origin.isEmpty()) {
    const CString& targetName = getAttrString("result-target");
    const CString& redirectAttr = getAttrString("result-target-redirect-attr");
    if (CObject* target = targetName.isEmpty() || redirectAttr.isEmpty() ? nullptr : findObject(targetName))
      origin = target->getAttrString(redirectAttr);
  }
  d.findOrInsert(CString("original-opener"))->value.setText(origin);
  // Level and item together tell the popup which entry its own level hangs under.
  number("popup-dynamic-list-parent-id", dynListLevel_);
  number("popup-dynamic-list-parent-item", paragraph);
  text("popup-inner-border", "LR6");
  text("popup-result-target-redirect-attr", "original-opener");
  text("popup-text-alignment", "left");
  number("shift-x", -5);
  // Paragraph tops are in scaled pixels while the shift is given unscaled: a top of 60 at a scale
  // of 1.5 gives 40.
  d.findOrInsert(CString("shift-y"))->value.setDouble(textWrapper_->paragraph(paragraph)->top / scale);
  text("window-alignment", "right");
  KEL_TRY(runEvent(CString("popup-toggle"), &d));
  return nullptr;
}

} // namespace kel
