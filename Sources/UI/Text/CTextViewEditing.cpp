// The text view's key focus, keys, tab group moves and the edit box.

#include "UI/Text/CTextView.h"

#include "Core/Tree/CObjectLookup.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/ViewTreeState.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include <cmath>
#include <cstdio>

namespace kel {

namespace {

// Carries key focus from onFocus through onKeyPress to onBlur, moves it within a tab group, and
// runs the popup edit box. onFocus keeps the first paragraph's text so that onBlur can put it back
// after a cancelled edit. editParagraph only notes a request; the next area update calls
// openEditBox, which creates the popup and gives its readout the focus. The readout's
// "editbox-text-changed" returns to onEditboxTextChanged, which closes the box and stores the
// text. editBoxName_ is empty and editedParagraph_ is -1 while no box is open.
bool showsVirtualKeyboard(CTarget<CGlobalSettings*>& settings) {
  CGlobalSettings* global = settings.resolve();
  return global != nullptr && global->getAttrBool("show-virtual-keyboard");
}

// A text view declared in the document (not made from the run-time template)
// lacks the template's values: what its edit box needs falls back to the text
// view's own defaults.
CString attrOr(const CObject& object, const char* name, const char* fallback) {
  // Only a missing attribute falls back; one that is present but empty is returned empty.
  return object.findAttr(CString(name)) != nullptr ? object.getAttrString(name) : CString(fallback);
}

// v with exactly four decimals after rounding to 1/10000, halves away from zero.
CString fourDecimals(f64 v) {
  // Negative values are mirrored before rounding, so both signs round alike: 1.23456 becomes
  // "1.2346" and -1.23456 becomes "-1.2346".
  const f64 scaled = v * 10000.0;
  const f64 rounded = scaled >= 0.0 ? std::floor(scaled + 0.5) : -std::floor(0.5 - scaled);
  char text[64];
  std::snprintf(text, sizeof(text), "%.4f", rounded / 10000.0);
  return CString(text);
}

} // namespace

CError* CTextView::onFocus(CAttrMap* data) {
  CTextWrapper& w = *textWrapper_;
  hasKeyFocus_ = true;
  // Taken before any key can change the text. Only paragraph 0 is kept, so that is what a
  // cancelled edit restores.
  originalText_ = w.paragraph(0)->text;
  // The ticks arrive as "cursor-timer" events only while the view has the focus; onBlur ends the
  // listening.
  if (CView* root = getRootView())
    listenObject(root->makeFullPath(CString(".window-renderer.cursor-timer")), CString("tick"),
                 CString("cursor-timer"));
  // The caret is placed in the lines of the view's present area.
  KEL_TRY(updateLayoutNow());
  const bool tab = data != nullptr && kel::getAttrBool(*data, CString("is-tab"));
  w.showCaret(selectAllOnFocus_ || tab, selectAllOnFocus_);
  if (virtualKeyboardAllowed_ && showsVirtualKeyboard(globalSettings_)) {
    // The keyboard is opened by the next handleViewAreaUpdate, so the area is forced into an
    // update below; otherwise an unchanged area might leave the request waiting.
    virtualKeyboardPending_ = true;
    if (CWindowRenderer* window = getWindow()) {
      CWindowSharedData* shared = getWindowSharedData();
      // Set to 0.2 past the present frame time; without shared data the time counts as 0.
      // onKeyPress sets it back to 0 before it releases the focus.
      window->focusLostGuard = (shared != nullptr ? shared->frameTime : 0.0) + 0.2;
    }
    if (CViewArea* area = getArea()) {
      area->setForceUpdate();
      area->solver()->queueUpdate(area);
    }
  }
  updateSlots();
  invalidate();
  KEL_TRY(runCommand(CString("focus"), data));
  return nullptr;
}

CError* CTextView::onBlur() {
  CTextWrapper& w = *textWrapper_;
  if (virtualKeyboardAllowed_ && showsVirtualKeyboard(globalSettings_))
    KEL_TRY(runEvent(CString("popup-toggle")));
  hasKeyFocus_ = false;
  w.hideCaret();
  if (CView* root = getRootView())
    unlistenObject(root->makeFullPath(CString(".window-renderer.cursor-timer")), CString("tick"));
  // Read before the "blur" command runs, so the outcome depends on how the editing ended and not
  // on what the command does.
  const bool cancelled = w.editCancelled;
  KEL_TRY(runCommand(CString("blur"), nullptr));
  if (cancelled)
    KEL_TRY(setAttrText(CString("title"), originalText_));
  else
    KEL_TRY(notifyTextChanged());
  updateSlots();
  invalidate();
  CAttrMap result;
  // Read after the title was put back or the change was reported, so listeners get the text the
  // view ends up with.
  result.findOrInsert(CString("text"))->value.setFromText(w.paragraph(0)->text);
  result.findOrInsert(CString("paragraph-index"))->value.setInt(getAttrInt("paragraph-index"));
  result.findOrInsert(CString("is-cancelled"))->value.setInt(cancelled ? 1 : 0);
  KEL_TRY(notifyListeners(CString("editbox-text-changed"), &result, kNotifyDirect));
  return nullptr;
}

CError* CTextView::onKeyPress(CAttrMap* data) {
  // Without data the code is 0 and no modifier counts as held.
  const u32 code = data != nullptr ? static_cast<u32>(kel::getAttrInt(*data, CString("keycode"))) : 0u;
  const bool ctrl = data != nullptr && kel::getAttrBool(*data, CString("is-ctrl"));
  const bool shift = data != nullptr && kel::getAttrBool(*data, CString("is-shift"));
  // With acceptEnter_ the Enter key ends the editing by moving the focus to no view, and the
  // wrapper does not get the key.
  if (acceptEnter_ && code == CTextWrapper::kKeyEnter) {
    KEL_TRY(changeKeyFocus(CString(), false));
    return nullptr;
  }
  // Tab, with or without Shift, moves within the group; Ctrl+Tab goes on to the wrapper like other
  // keys.
  if (code == CTextWrapper::kKeyTab && !ctrl) {
    KEL_TRY(moveTabFocus(shift));
    return nullptr;
  }
  bool finished = false;
  textWrapper_->handleKey(code, ctrl, shift, finished);
  KEL_TRY(updateLayout());
  updateSlots();
  invalidate();
  // The focus is released last, after the layout and slots have taken in the key's change, because
  // onBlur reports the text.
  if (finished) {
    if (CWindowRenderer* window = getWindow())
      window->focusLostGuard = 0.0;
    KEL_TRY(releaseFocus());
  }
  return nullptr;
}

// The window does the actual change on its "change-key-focus" event. Without a window nothing
// happens, and that is not an error.
CError* CTextView::changeKeyFocus(const CString& target, bool tab) {
  CObject* window = getWindowObject();
  if (window == nullptr)
    return nullptr;
  CAttrMap data;
  data.findOrInsert(CString("key-focus-view"))->value.setFromText(target);
  data.findOrInsert(CString("is-tab"))->value.setInt(tab ? 1 : 0);
  KEL_TRY(window->runEvent(CString("change-key-focus"), &data));
  return nullptr;
}

CError* CTextView::moveTabFocus(bool backwards) {
  CTextView* reference = this;
  const CString& ownerName = getAttrString("temp-editbox-owner");
  // An edit box acts for the view that opened it: the search starts at the owner's place in the
  // group, so Tab in the box leads to the owner's neighbour.
  if (!ownerName.isEmpty())
    if (auto* owner = dynamic_cast<CTextView*>(findObject(ownerName)))
      reference = owner;
  CView* root = reference->getRootView();
  if (root == nullptr || reference->tabGroup_.isEmpty())
    return nullptr;
  // The name has to be spelled as it was when the list was made: the group "a.b#c" gives
  // ".tab-group-value-list-a--b--c".
  CString listName(".tab-group-value-list-");
  for (i32 i = 0; i < reference->tabGroup_.length(); ++i) {
    const u32 c = reference->tabGroup_.charAt(i);
    if (c == '.' || c == '#')
      listName.append("--");
    else
      listName.appendCode(c);
  }
  auto* list = dynamic_cast<CValueList*>(root->findObject(listName));
  // With fewer than two names there is nowhere to move.
  if (list == nullptr || list->getValues().count() < 2)
    return nullptr;
  const CStringList& names = list->getValues();
  const i32 n = names.count();
  i32 i = -1;
  // Finds the starting place by full name; a view missing from the list leaves the focus where it
  // is.
  for (i32 k = 0; k < n && i < 0; ++k)
    if (names[k] == reference->getFullName())
      i = k;
  if (i < 0)
    return nullptr;
  // The index wraps at both ends: among 3 names, forwards from 2 leads to 0 and backwards from 0
  // to 2. The limit of 2 * n steps ends the search when no member qualifies.
  for (i32 step = 0; step < 2 * n; ++step) {
    i = backwards ? i - 1 : i + 1;
    if (i < 0)
      i = n - 1;
    if (i >= n)
      i = 0;
    auto* candidate = dynamic_cast<CView*>(findObject(names[i]));
    // Names that no longer lead to a view are passed over, as are the starting view and the edit
    // box itself.
    if (candidate == nullptr || candidate == reference || candidate == this)
      continue;
    if (candidate->getArea() == nullptr || !candidate->getArea()->isEffectivelyVisible() || disabledInTree(candidate))
      continue;
    auto* text = dynamic_cast<CTextView*>(candidate);
    // A view edited through a popup gets its edit box on paragraph 0 instead of the focus;
    // openEditBox then moves the focus into the box.
    if (text != nullptr && (text->editBoxOnDoubleClick_ || text->editBoxOnSingleClick_))
      KEL_TRY(text->editParagraph(0, true));
    else
      KEL_TRY(changeKeyFocus(candidate->getFullName(), true));
    return nullptr;
  }
  return nullptr;
}

//==== the edit box

CError* CTextView::editParagraph(i32 index, bool askRename) {
  const CString& event = getAttrString("editbox-can-rename-event");
  // The event runs on the named target before the request is noted, so an error from it prevents
  // the edit. Without a target the edit goes ahead unasked.
  if (askRename && !event.isEmpty()) {
    const CString& targetName = getAttrString("editbox-can-rename-target");
    if (CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName))
      KEL_TRY(target->runEvent(event));
  }
  // A value of -1 is kept as it is and replaced only in openEditBox, by the paragraph selected at
  // that moment.
  editRequestIndex_ = index;
  editBoxPending_ = true;
  if (CViewArea* area = getArea()) {
    area->setForceUpdate();
    area->solver()->queueUpdate(area);
  }
  return nullptr;
}

CError* CTextView::openEditBox() {
  // Closing first keeps it to one box per view.
  closeEditBox();
  CTextWrapper& w = *textWrapper_;
  const i32 index = editRequestIndex_ >= 0 ? editRequestIndex_ : w.selectedParagraph();
  lastSelectedParagraph_ = index;
  editedParagraph_ = index;
  CTextParagraph* paragraph = w.paragraph(index);

  CAttrMap attrs;
  auto text = [&](const char* name, const CString& value) {
    attrs.findOrInsert(CString(name))->value.setFromText(value);
  };
  auto number = [&](const char* name, i32 value) { attrs.findOrInsert(CString(name))->value.setInt(value); };
  // The value "inherit" is replaced by the view's own attribute: without "editbox-text-alignment"
  // the box takes "text-alignment", while the vertical alignment defaults to "top".
  auto inherited = [&](const char* own, const char* ownDefault, const char* fallback) {
    const CString value = attrOr(*this, own, ownDefault);
    return value == CString("inherit") ? getAttrString(fallback) : value;
  };
  text("accept-chars", getAttrString("accept-chars"));
  const CString& keyboard = getAttrString("virtual-keyboard-tag");
  text("virtual-keyboard-tag", keyboard.isEmpty() ? CString("ui:virtual-keyboard") : keyboard);
  number("max-paragraph-length", maxParagraphLength_);
  number("paragraph-index", index);
  text("placement", attrOr(*this, "editbox-placement", "match"));
  text("placement-match", getFullName());
  text("readout-placement", attrOr(*this, "editbox-readout-placement", "match"));
  text("readout-placement-match", getFullName());
  text("tab-group", getAttrString("tab-group"));
  text("text-alignment", inherited("editbox-text-alignment", "inherit", "text-alignment"));
  text("text-alignment-v", inherited("editbox-text-alignment-v", "top", "text-alignment-v"));
  // moveTabFocus reads this name in the box to find the view it belongs to.
  text("temp-editbox-owner", getFullName());
  text("title", paragraph->text);
  number("z-index", getZIndex() + 10000);
  const bool full = getAttrBool("is-editbox-full");
  text("width", CString(full ? "100%" : "compact"));
  text("height", CString(full ? "100%" : "compact"));
  // A full box covers its placement at 100% and needs no offset; a compact one is pushed down to
  // its paragraph by the outer border.
  if (!full) {
    const f64 left = getArea() != nullptr ? getArea()->value(CViewArea::kInnerBorderLeft) : 0.0;
    const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
    CString border("L");
    border.append(fourDecimals(left));
    border.append(" T");
    // The paragraph's top is in scaled pixels and the attribute is not: a top of 30 at scale 2
    // gives "T15.0000".
    border.append(fourDecimals(paragraph->top / scale));
    text("outer-border", border);
  }
  const CString tag = attrOr(*this, "editbox-popup-tag", "ui:editbox-popup");
  CObject* box = nullptr;
  // attrs lives only as long as this call, which is why the box must give up its pointer right
  // afterwards.
  KEL_TRY(createChild(box, tag, CString("temp-editbox"), hasRuntimeTemplate(tag), &attrs, nullptr));
  // The creation attributes are read during creation only.
  box->setCreationAttrs(nullptr);
  // The name is kept rather than the pointer, so closeEditBox can look the box up and cope with
  // one that is already gone.
  editBoxName_ = box->getFullName();
  CString readout(editBoxName_);
  readout.append(".readout");
  // Listening starts before the focus moves to the readout, so no result can be missed.
  listenObject(readout, CString("editbox-text-changed"), CString("editbox-text-changed"));
  KEL_TRY(changeKeyFocus(readout, true));
  w.trackPointer(false, -1.0, -1.0);
  invalidate();
  KEL_TRY(notifyListeners(CString("editbox-shown"), kNotifyDirect));
  return nullptr;
}

// Also runs with no box open: the state is reset and "editbox-hidden" sent all the same, so
// listeners get it before each "editbox-shown".
void CTextView::closeEditBox() {
  if (!editBoxName_.isEmpty()) {
    if (CObject* box = findObject(editBoxName_)) {
      CString readout(editBoxName_);
      readout.append(".readout");
      // Ended before the release, so a blur of the closing box cannot come back as another result.
      unlistenObject(readout, CString("editbox-text-changed"));
      box->requestReleaseBridged();
    }
  }
  editBoxName_.clear();
  editedParagraph_ = -1;
  invalidate();
  // The method returns nothing, so a listener's error is logged and destroyed here instead of
  // being passed on.
  if (CError* error = notifyListeners(CString("editbox-hidden"), kNotifyDirect))
    logAndDestroyError(KEL_TRACE(error));
}

CError* CTextView::onEditboxTextChanged(CAttrMap* data) {
  suppressClickEdit_ = true;
  // The box closes for every result, also a cancelled one or one without data.
  closeEditBox();
  if (data == nullptr || kel::getAttrBool(*data, CString("is-cancelled")))
    return nullptr;
  CString text = kel::getAttrString(*data, CString("text"));
  if (text.isEmpty())
    text = getAttrString("editbox-empty-value");
  // Views edited by click always edit paragraph 0, so the index sent along counts only for the
  // others.
  const i32 index = editBoxOnDoubleClick_ || editBoxOnSingleClick_
                        ? 0
                        : kel::getAttrInt(*data, CString("paragraph-index"));
  CTextWrapper& w = *textWrapper_;
  // Compared after an empty text was replaced, so clearing a paragraph that already holds the
  // replacement reports no change.
  if (w.paragraph(index)->text == text)
    return nullptr;
  (void)w.updateParagraphText(index, text);
  KEL_TRY(updateLayout());
  KEL_TRY(notifyTextChanged());
  invalidate();
  CAttrMap changed;
  changed.findOrInsert(CString("paragraph-index"))->value.setInt(index);
  KEL_TRY(notifyListeners(CString("paragraph-text-changed"), &changed, kNotifyDirect));
  return nullptr;
}

CError* CTextView::onEditboxTimer() {
  // The timer serves once: its name is needed to stop listening, so that comes before the release,
  // and the cleared pointer marks that no delay is running.
  if (editDelayTimer_ != nullptr) {
    unlistenObject(editDelayTimer_->getFullName(), CString("tick"));
    editDelayTimer_->requestReleaseBridged();
    editDelayTimer_ = nullptr;
  }
  KEL_TRY(editParagraph(-1, true));
  return nullptr;
}

CError* CTextView::onPaste() {
  CTextWrapper& w = *textWrapper_;
  // The wrapper edits at its caret, so the caret is shown for the paste and hidden after it.
  // Selecting and deleting everything first makes the clipboard text replace the old text instead
  // of joining it.
  w.showCaret(true, true);
  w.deleteSelection(true);
  w.paste();
  w.hideCaret();
  KEL_TRY(updateLayout());
  KEL_TRY(notifyTextChanged());
  return nullptr;
}

} // namespace kel
