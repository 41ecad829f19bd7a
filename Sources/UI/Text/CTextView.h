#pragma once
// CTextView (creator tag "ui:textview"): the general text element. Shows
// paragraphs of marked-up text laid out by its CTextWrapper, taken from one
// of four sources: its "title", a dynamic list or a value list named by
// "text-source", or its declared paragraph children ("ui:textview-p" with
// "content", as a manual value list's items).
//
// A source's items are cut before the last "separator-char"; an item a
// dynamic list flags as not available gets the "[N/A]" mark (shown dimmed,
// never selected). A source without items disables the view and shows the
// single paragraph "no-items-title". Updating with the same texts keeps
// every paragraph's layout; a shorter list drops paragraphs from the end.
//
// Colour table entries: 0 hover, 1 selected paragraph, 2 selected text,
// 3 text, 4 and 5 the mark-up's colours 1 and 2.
//
// Text views of one "tab-group" list their full names, in the order of their
// initialisation, in a value list ".tab-group-value-list-<group>" below the
// root view ('.' and '#' of the group name become "--").
//
// Ownership: the view owns its wrapper. Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

#include <memory>

namespace kel {

class CDynList;
class CGlobalSettings;
class CImage;
class CTextWrapper;
class CValueList;

class CTextView : public CView {
public:
  CTextView();
  ~CTextView() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void detachFromOwner() override;

  //==== attribute handlers
  [[nodiscard]] virtual CError* attrFontName(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsParagraphHoverable(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsParagraphSelectable(CAttrValue& value);
  [[nodiscard]] virtual CError* attrIsTextWrapped(CAttrValue& value);
  [[nodiscard]] virtual CError* attrLineHeightModifier(CAttrValue& value);
  [[nodiscard]] virtual CError* attrMaxTextHeight(CAttrValue& value);
  [[nodiscard]] virtual CError* attrParagraphHoverColor(CAttrValue& value);
  [[nodiscard]] virtual CError* attrParagraphSelectColor(CAttrValue& value);
  [[nodiscard]] virtual CError* attrParagraphSelectTextColor(CAttrValue& value);
  [[nodiscard]] virtual CError* attrParagraphSpacing(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextAlignment(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextAlignmentV(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextColor(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextColor1(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextColor2(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTitle(CAttrValue& value);

  //==== event handlers
  // Copies the whole text, leaving the selection collapsed at the caret.
  [[nodiscard]] virtual CError* onCopy();
  [[nodiscard]] virtual CError* onCursorTimer();
  [[nodiscard]] virtual CError* onTextSourceUpdate();

  //==== operations
  [[nodiscard]] virtual CError* notifyTextChanged();
  // Declares the measured text size ("compact-width" unless wrapped,
  // "compact-height") and places the caret again.
  [[nodiscard]] virtual CError* updateLayout();
  // Rebuilds the paragraphs from the bound text source.
  [[nodiscard]] CError* updateFromTextSource();
  // Brings the selected paragraph back into the paragraph list (paragraph 0
  // when none is selected); with notify, "selected-paragraph-changed" first.
  [[nodiscard]] CError* postSelectedParagraphChanged(bool notify);

  //==== reading
  CTextWrapper* getTextWrapper() const noexcept { return textWrapper_.get(); }
  bool hasNoItems() const noexcept { return noItems_; }
  i32 getLastSelectedParagraph() const noexcept { return lastSelectedParagraph_; }
  const CStringList& getSourceTexts() const noexcept { return sourceTexts_; }
  CImage* getRemoveGlyph() const noexcept { return removeGlyph_; }
  bool isEditBoxOnClick() const noexcept { return editBoxOnClick_; }
  bool isEditBoxOnSingleClick() const noexcept { return editBoxOnSingleClick_; }
  bool isEditBoxOnDoubleClick() const noexcept { return editBoxOnDoubleClick_; }
  i32 getCaretSlot() const noexcept { return caretSlot_; }
  i32 getHoverSlot() const noexcept { return hoverSlot_; }
  i32 getSelectedSlot() const noexcept { return selectedSlot_; }
  const i32* getSelectionSlots() const noexcept { return selectionSlots_; }

private:
  [[nodiscard]] CError* joinTabGroup();
  [[nodiscard]] CError* findRemoveGlyph();
  void setColorEntry(i32 index, const CString& name);
  // The declared paragraph children, as a manual value list collects them.
  void addDeclaredParagraphs();

  i32 textSlot_ = 0;
  std::unique_ptr<CTextWrapper> textWrapper_;
  i32 caretSlot_ = -1;
  f64 disabledParagraphOpacity_ = 0.0;
  bool doSendSameResult_ = false;
  bool doUpdateWhenFocused_ = false;
  CTarget<CDynList*> textSourceList_;
  CImage* dynListArrowImage_ = nullptr;
  i32 dynListLevel_ = 0;
  i32 dynListParentId_ = 0;
  i32 dynListParentItem_ = 0;
  CString fontName_;
  CTarget<CGlobalSettings*> globalSettings_;
  i32 hoverSlot_ = -1;
  bool acceptEnter_ = false;
  bool editBoxOnClick_ = false;
  bool editBoxOnDoubleClick_ = false;
  bool editBoxOnSingleClick_ = false;
  bool hasKeyFocus_ = false;
  bool noItems_ = false;
  bool selectAllOnFocus_ = false;
  bool textWrapped_ = false;
  bool virtualKeyboardAllowed_ = false;
  i32 maxParagraphLength_ = 0;
  f64 maxTextHeight_ = 0.0;
  CImage* removeGlyph_ = nullptr;
  i32 lastSelectedParagraph_ = -1;
  f64 scrollIntoViewUntil_ = 0.0;
  i32 selectedSlot_ = -1;
  i32 selectionSlots_[3] = {-1, -1, -1};
  CString separatorChar_;
  CString tabGroup_;
  CTarget<CValueList*> textSourceValues_;
  CStringList sourceTexts_;
  CString titleText_;
};

extern const CCreatorEntry kTextViewCreatorTable[];

} // namespace kel
