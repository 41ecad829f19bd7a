#pragma once
// CReadOutAlt (creator tag "ui:readout-alt"): a single-line text entry field
// that lays out, scrolls and draws its own glyphs. Its text follows one
// element of a ui-param child ("ui-param", made from "ui-param-tag" when
// "bridge" or "shared-attribute" is given); a commit sets that element from
// the typed text as one undo record.
//
// Text: every change goes through setEditText, which keeps only the
// accepted characters ("accept-chars"; empty accepts all of 1..0xDFFF) and
// cuts the text to "max-paragraph-length" (below 1: no limit).
//
// Editing (CReadOutAltEditing.cpp): from key focus to its loss. Keys arrive
// as "key-press" codes (the window layer's 0xE001.. codes for editing keys);
// an edit history of {caret, text} snapshots is taken before each new word
// (a word-break character starts one, "word-break-chars"), before a paste, a
// cut and word-wise deletes. Escape puts the text back as it was at focus and
// gives up focus without a commit; Enter and the loss of focus commit when
// the text changed and send "editbox-text-changed".
//
// Tab groups and the on-screen keyboard (CReadOutAltKeyboard.cpp): fields of
// one "tab-group" list their full names in a value list below the window's
// root view (".tab-group-value-list-<group>", '.' and '#' as "--"); Tab moves
// focus to the next shown, enabled member. With "is-virtual-keyboard-allowed"
// and the global "show-virtual-keyboard", focus opens the popup
// "virtual-keyboard-tag", whose keys run "virtual-keyboard-press" here.
//
// Positions are character boundaries 0..N; -1 means none. Geometry is in
// view pixels; glyph positions in window pixels.
//
// Ownership: the ui-param child and the tab-group list belong to the tree.
// Threads: user-interface thread; draw reads what prepareDraw built.

#include "Core/CSmallArray.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"

#include <set>
#include <vector>

namespace kel {

class CFontObject;
class CGlobalSettings;
class CImageLayer;
struct CPreparedImage;

class CReadOutAlt : public CView, public CUIParamUpdateHandler {
public:
  // One state of the edit history.
  struct CSnapshot {
    i32 caret = -1;
    CString text;
  };
  struct CHistory {
    std::vector<CSnapshot> entries;
    i32 position = -1;
  };
  struct CGlyph {
    i32 x = 0;
    i32 y = 0;
    CPreparedImage* image = nullptr;
  };

  CReadOutAlt();
  ~CReadOutAlt() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;

  //==== control events (CReadOutAltEditing.cpp)
  [[nodiscard]] CError* onFocus(CAttrMap* data) override;
  [[nodiscard]] CError* onBlur() override;
  [[nodiscard]] CError* onKeyPress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseEnter() override;
  [[nodiscard]] CError* onMouseExit() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;

  //==== area and drawing
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  //==== CUIParamUpdateHandler
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

  //==== attribute and event handlers
  [[nodiscard]] virtual CError* attrElement(CAttrValue& value);
  [[nodiscard]] virtual CError* attrFontName(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextAlignment(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextAlignmentV(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextColor(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTitle(CAttrValue& value);
  [[nodiscard]] virtual CError* onCopy();
  [[nodiscard]] virtual CError* onCursorTimer();
  [[nodiscard]] virtual CError* onPaste();
  [[nodiscard]] virtual CError* onVirtualKeyboardPress(CAttrMap* data);
  // Lays the text out and declares "compact-width" / "compact-height" when
  // the declared size is "compact".
  [[nodiscard]] virtual CError* updateCompactSize();

  //==== binding
  [[nodiscard]] CError* setElement(i32 element);
  [[nodiscard]] CError* updateActivity();
  // The typed text (or "default-value" when empty) into the element, one undo record.
  [[nodiscard]] CError* commitText();
  // The one way the text changes: filtered, cut, stored as "title" and laid out.
  [[nodiscard]] CError* setEditText(const CString& text);
  void setAcceptChars(const CString& chars);
  CString filterText(const CString& text) const;
  bool isCharAccepted(u32 c) const;

  //==== geometry
  void layoutText();
  void updateCaret(bool force);
  void updateSelection();
  f64 getCharX(i32 position, bool withScroll) const;
  i32 hitTest(f64 x) const;

  //==== editing
  void setCursor(i32 caret, i32 start, i32 end, bool keepScroll);
  i32 findWordBoundary(i32 position, i32 direction) const;
  void pushUndoSnapshot();
  [[nodiscard]] CError* stepHistory(i32 direction);
  static void copyHistory(CHistory& target, const CHistory& source) { target = source; }
  [[nodiscard]] CError* releaseKeyFocus();

  //==== tab group
  [[nodiscard]] CError* focusNextInTabGroup(bool backwards);
  // ".tab-group-value-list-" + group with '.' and '#' as "--".
  static CString tabGroupListPath(const CString& group);

  //==== reading
  const CString& getText() const noexcept { return text_; }
  i32 getCaret() const noexcept { return caret_; }
  i32 getSelectionStart() const noexcept { return selectionStart_; }
  i32 getSelectionEnd() const noexcept { return selectionEnd_; }
  bool isEditing() const noexcept { return editing_; }
  bool isCaretShown() const noexcept { return caretShown_; }
  i32 getElement() const noexcept { return element_; }
  CUIParam* getUIParam() const noexcept { return uiParam_; }
  const CHistory& getHistory() const noexcept { return history_; }
  f64 getScroll() const noexcept { return scroll_; }
  f64 getLeftClip() const noexcept { return leftClip_; }
  f64 getTextOrigin() const noexcept { return textOrigin_; }
  f64 getTextWidth() const noexcept { return textWidth_; }
  f64 getTextTop() const noexcept { return textTop_; }
  f64 getBaseline() const noexcept { return baseline_; }
  f64 getLineHeight() const noexcept { return lineHeight_; }
  const f64* getCaretRect() const noexcept { return caretRect_; }
  const f64* getSelectionRect() const noexcept { return selectionRect_; }
  const std::vector<f64>& getCharXs() const noexcept { return charX_; }
  const CSmallArray<CGlyph, 4 * sizeof(CGlyph)>& getGlyphs() const noexcept { return glyphs_; }
  const CString& getTabGroupListPath() const noexcept { return tabGroupListPath_; }
  bool isVirtualKeyboardPending() const noexcept { return virtualKeyboardPending_; }

private:
  [[nodiscard]] CError* joinTabGroup();
  [[nodiscard]] CError* openVirtualKeyboard();
  bool showsVirtualKeyboard();
  [[nodiscard]] CError* storeTitle(const CString& text);
  void setTextColorName(const CString& name);
  // The glyph of a code: its own when it has an image, else '?' (fallback
  // true) when the font has one; null layer without either.
  const CImageLayer* glyphOf(u32 code, bool& fallback) const;
  f64 scale();
  i32 clampPos(i32 p) const noexcept;
  i32 length() const noexcept { return text_.length(); }
  bool hasSelection() const noexcept {
    return selectionStart_ >= 0 && selectionEnd_ >= 0 && selectionStart_ != selectionEnd_;
  }
  void moveCaretTo(i32 caret, i32 start, i32 end);
  [[nodiscard]] CError* insertText(const CString& insertion, bool wordChar);
  void setSlotRect(i32 slot, f64 stored[4], const f64 rect[4], bool force);

  std::vector<f64> charX_{0.0};
  f64 caretRect_[4] = {};
  i32 caretSlot_ = -1;
  bool caretShown_ = true;
  bool caretBlinkHold_ = false;
  i32 caret_ = -1;
  f64 textTop_ = 0.0;
  bool focusClickGuard_ = false;
  i32 element_ = -1;
  CHistory focusHistory_;
  CString committedText_;
  CFontObject* font_ = nullptr;
  CTarget<CGlobalSettings*> globalSettings_;
  CHistory history_;
  std::set<u32> acceptedChars_;
  bool editing_ = false;
  bool hover_ = false;
  bool pressed_ = false;
  bool selectAllOnFocus_ = false;
  bool virtualKeyboardAllowed_ = false;
  f64 lastScale_ = 0.0;
  i32 maxLength_ = -1;
  bool snapshotPending_ = false;
  bool firstKeyPending_ = false;
  bool virtualKeyboardPending_ = false;
  f64 selectionRect_[4] = {};
  i32 selectionSlot_ = -1;
  i32 selectionStart_ = -1;
  i32 selectionEnd_ = -1;
  CString tabGroupListPath_;
  CString text_;
  i32 alignH_ = -1;
  i32 alignV_ = -1;
  i32 textSlot_ = -1;
  f64 leftClip_ = 0.0;
  f64 textOrigin_ = 0.0;
  f64 baseline_ = 0.0;
  f64 scroll_ = 0.0;
  f64 textWidth_ = 0.0;
  f64 lineHeight_ = 0.0;
  CUIParam* uiParam_ = nullptr;
  CString wordBreakChars_;
  CSmallArray<CGlyph, 4 * sizeof(CGlyph)> glyphs_;
  bool storingTitle_ = false;
};

} // namespace kel
