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
#include "UI/Text/CTextDrawnRecords.h"
#include "UI/Views/CView.h"

#include <memory>
#include <vector>

namespace kel {

class CColor;
class CDynList;
class CGlobalSettings;
class CImage;
class CImageLayer;
struct CPreparedImage;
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
  // The view's dump with the wrapper's layout lines first.
  [[nodiscard]] CError* dumpXml(CObject* object, i32 level, const CStringList* extraLines) override;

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

  //==== focus, keys and the edit box (CTextViewEditing.cpp)
  [[nodiscard]] CError* onFocus(CAttrMap* data) override;
  // Ends editing: a cancelled edit puts the title back, otherwise
  // "text-changed"; then "editbox-text-changed" tells the result.
  [[nodiscard]] CError* onBlur() override;
  [[nodiscard]] CError* onKeyPress(CAttrMap* data) override;
  [[nodiscard]] virtual CError* onEditboxTextChanged(CAttrMap* data);
  [[nodiscard]] virtual CError* onEditboxTimer();
  // Replaces the whole text by the clipboard text.
  [[nodiscard]] virtual CError* onPaste();
  // Asks for the edit box of a paragraph (-1: the selected one); it opens at
  // the next area update.
  [[nodiscard]] CError* editParagraph(i32 index, bool askRename);
  [[nodiscard]] CError* openEditBox();
  void closeEditBox();
  // Moves the window's key focus to the view at target (empty: none).
  [[nodiscard]] CError* changeKeyFocus(const CString& target, bool tab);
  // To the next (previous) member of the tab group that is shown and enabled.
  [[nodiscard]] CError* moveTabFocus(bool backwards);
  bool hasKeyFocus() const noexcept { return hasKeyFocus_; }
  const CString& getEditBoxName() const noexcept { return editBoxName_; }
  i32 getEditedParagraph() const noexcept { return editedParagraph_; }
  bool isEditBoxPending() const noexcept { return editBoxPending_; }
  bool isVirtualKeyboardPending() const noexcept { return virtualKeyboardPending_; }

  //==== pointer and virtual keyboard (CTextViewMouse.cpp)
  [[nodiscard]] CError* onMouseEnter() override;
  [[nodiscard]] CError* onMouseExit() override;
  [[nodiscard]] CError* onMouseTopExit() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  // Selects the paragraph under the pointer and reports the choice; after a
  // press on the remove glyph, removes the hovered item instead.
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseReleaseR(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseWheel(CAttrMap* data) override;
  // A key of the virtual keyboard ("key", "caps-button") as a "key-press".
  [[nodiscard]] virtual CError* onVirtualKeyboardPress(CAttrMap* data);
  // The window's auto-click ("x", "y"): selects the paragraph there and opens its sub-list.
  [[nodiscard]] virtual CError* onAutoClick(CAttrMap* data);
  void updateRemoveGlyphHover(f64 x, f64 y);
  // With a dynamic-list source: the sub-list popup of a paragraph, when it has one.
  [[nodiscard]] CError* openSubListPopup(i32 paragraph, bool& opened);
  bool isOverRemoveGlyph() const noexcept { return overRemoveGlyph_; }

  //==== event handlers
  // Copies the whole text, leaving the selection collapsed at the caret.
  [[nodiscard]] virtual CError* onCopy();
  [[nodiscard]] virtual CError* onCursorTimer();
  [[nodiscard]] virtual CError* onTextSourceUpdate();

  //==== layout and drawing (CTextViewDrawing.cpp)
  // The view's area, then the wrapper's insets, width and available height
  // follow the area's text rectangle; the slots follow.
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  // The layout pass's measuring request: the measured size is declared again
  // (updateLayout), after the wrapping followed a new area.
  [[nodiscard]] CError* measure() override;
  // Hover, selected paragraph, the three selection rectangles and the caret
  // into their slots.
  void updateSlots();
  // The visible lines' glyph layers rendered and tinted for this frame.
  bool prepareDraw() override;
  // Backgrounds of the selected and hovered paragraph, the text, then the
  // selection and caret inverted, then the remove glyph.
  void draw(CWindowRendererThread& job) override;
  void placeRemoveGlyph(bool prepare);
  // "[N]" for a layer of colour index N other than 0; empty for 0.
  static CString layerColorSuffix(const CImageLayer& layer);

  //==== operations
  [[nodiscard]] virtual CError* notifyTextChanged();
  // Declares the measured text size ("compact-width" unless wrapped,
  // "compact-height") and places the caret again.
  [[nodiscard]] virtual CError* updateLayout();
  // "ratio-x" and "ratio-y" of a scrollable view from its text size, the
  // offsets kept inside, and a vertical scroller bar stepping by one line.
  [[nodiscard]] CError* updateScrollRatios(f64 textWidth, f64 textHeight);
  // The last selected paragraph into view: centred (mode 0 always, other
  // modes only below the first pixel), or the bottom past the last paragraph.
  [[nodiscard]] CError* scrollParagraphIntoView(f64 mode);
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

  // One visible character: its span, where it is blitted and its layers.
  struct CTextDrawnRun {
    f64 left = 0.0;
    f64 right = 0.0;
    i32 x = 0;
    i32 y = 0;
    CPreparedImage* layers[8] = {};
    i32 layerCount = 0;
  };
  struct CTextDrawnLine {
    f64 top = 0.0;
    bool hasRule = false;
    CTextDrawnRecords<CTextDrawnRun> runs;
    bool hasArrow = false;
    i32 arrowX = 0;
    i32 arrowY = 0;
    CPreparedImage* arrowImage = nullptr;
  };
  const CTextDrawnRecords<CTextDrawnLine>& getDrawnLines() const noexcept { return drawnLines_; }
  const i32* getRemoveGlyphRect() const noexcept { return removeGlyphRect_; }
  bool isHighlightSlotsUsed() const noexcept { return highlightSlotsUsed_; }
  void setPendingHoverPoint(f64 x, f64 y) noexcept {
    pendingHoverPoint_[0] = x;
    pendingHoverPoint_[1] = y;
  }

private:
  [[nodiscard]] CError* joinTabGroup();
  // The area's text rectangle width (the width the wrapper wraps to).
  f64 areaTextWidth() const;
  void paragraphRect(i32 index, f64 out[4]);
  const CColor* entryColor(i32 index);
  [[nodiscard]] CError* findRemoveGlyph();
  [[nodiscard]] CError* handleRelease(CAttrMap* data);
  [[nodiscard]] CError* removeHoveredParagraph(f64 x, f64 y);
  [[nodiscard]] CError* openVirtualKeyboard();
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
  CString editBoxName_;
  i32 editRequestIndex_ = -1;
  CObject* editDelayTimer_ = nullptr;
  i32 editedParagraph_ = -1;
  bool editBoxPending_ = false;
  bool virtualKeyboardPending_ = false;
  bool suppressClickEdit_ = false;
  CString originalText_;
  bool leftButtonDown_ = false;
  bool overRemoveGlyph_ = false;
  bool removeGlyphPressed_ = false;
  const CColor* hoverColor_ = nullptr;
  const CColor* selectColor_ = nullptr;
  const CColor* selectTextColor_ = nullptr;
  CPreparedImage* removeGlyphImage_ = nullptr;
  i32 removeGlyphRect_[4] = {};
  f64 pendingHoverPoint_[2] = {};
  bool highlightSlotsUsed_ = false;
  f64 lastTextHeight_ = 0.0;
  CTextDrawnRecords<CTextDrawnLine> drawnLines_;
};

extern const CCreatorEntry kTextViewCreatorTable[];

} // namespace kel
