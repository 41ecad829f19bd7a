#pragma once
// CTextWrapper: turns the paragraphs of a text view into laid-out lines
// (CTextLayout.h) with the bitmap fonts of a font object.
//
// Mark-up inside a paragraph: [B] [/B] bold, [I] [/I] italic, [C1] [/C1] and
// [C2] [/C2] the view's text colours 1 and 2 (2 wins), [SUP] [/SUP]
// superscript, [BR] a line break, [IMG=set#image:Colour] an inline image of
// an image set of the shared tree, tinted by a palette colour (the text
// colour without one). Tags are switches, not a stack, and case matters;
// anything else (a lower-case name, an unknown name, a '[' without a later
// ']', an image of a set that does not exist) is laid out as characters. A
// paragraph beginning with "[N/A]" is shown without the mark and flagged.
//
// Call sequence: the setters only record what changed (needsWrap for what
// touches every paragraph, the paragraph's index for a text); every reader
// of paragraphs, lines or sizes calls updateLayout first, which re-wraps
// what is dirty and then recomputes the vertical positions. Floating-point
// setters ignore changes within a relative tolerance of 2.2e-16, so that
// repeated layout passes with the same values cost nothing. Pointers to
// lines and items are valid until the next updateLayout.
//
// Units: pixels of the window's bitmap; font metrics and image sizes are
// scaled by the owner view's UI scale (the standalone scale without an
// owner), the line-height modifier and the paragraph spacing are points.
//
// Editing: a caret and a selection (CTextPosition; the paragraph break counts
// as one character between paragraphs), command keys (kKey*), undo states
// taken before edits (at each typed blank, before deletions, before the
// selection is replaced) and clipboard text, where paragraphs are joined by
// "\r\n" and line breaks inside one are written "[BR]". Every change goes
// through the paragraph operations, so mark-up, the "[N/A]" mark and the
// maximum length apply to edited text too. The first undo after an edit also
// keeps the text as it stands, so that redo can bring that edit back.
// "Redraw" invalidates the owner view.
//
// Ownership: the wrapper owns its paragraphs and undo states; fonts and
// images belong to their resource objects; the owner view owns the wrapper.
// Threads: user-interface thread only, no locks.

#include "Core/CError.h"
#include "Core/CTreeMap.h"
#include "UI/Text/CTextLayout.h"

namespace kel {

class CFont;
class CFontObject;
class CView;

class CTextWrapper {
public:
  enum Alignment : u32 { kAlignCentre = 0, kAlignLeft = 1, kAlignRight = 2, kAlignJustify = 3 };
  enum VerticalAlignment : u32 { kAlignMiddle = 0, kAlignTop = 1 };

  explicit CTextWrapper(CView* owner = nullptr) : owner_(owner) {}
  ~CTextWrapper();
  CTextWrapper(const CTextWrapper&) = delete;
  CTextWrapper& operator=(const CTextWrapper&) = delete;

  //==== settings
  // The object's five styles; a style it lacks takes its regular font.
  [[nodiscard]] CError* setFontObject(CFontObject* object);
  void setWrapped(bool wrapped);
  void setLineHeightModifier(f64 points);
  void setParagraphSpacing(f64 points);
  void setAlignment(u32 alignment);
  void setVerticalAlignment(u32 alignment);
  void setWidth(f64 pixels);
  void setAvailableHeight(f64 pixels);
  // The scale used while there is no owner view.
  void setStandaloneScale(f64 scale) { standaloneScale_ = scale; }
  void invalidate() { needsWrap_ = true; }

  //==== paragraphs
  i32 addParagraph(const CString& text);
  void insertParagraph(i32 index, const CString& text);
  // index must be valid.
  void setParagraphText(i32 index, const CString& text);
  // False for an index out of range or a text equal to the laid-out one.
  bool updateParagraphText(i32 index, const CString& text);
  // index must be valid.
  void removeParagraph(i32 index);
  void clear();
  // -1: none. The active paragraph is laid out behind activeParagraphPrefix.
  void setActiveParagraph(i32 index);
  i32 paragraphCount() const noexcept { return paragraphs_.count(); }
  // The empty paragraph for an index out of range.
  CTextParagraph* paragraph(i32 index) noexcept {
    return index >= 0 && index < paragraphs_.count() ? paragraphs_[index] : &emptyParagraph_;
  }
  // The string the indices of paragraph index count in: text, masked for
  // passwords, behind the prefix when active.
  CString laidOutString(i32 index) const;

  //==== layout
  void updateLayout();
  void getTextSize(f64& width, f64& height);
  // Every line keyed by the y at which its slot begins.
  const CTreeMap<f64, CTextLine*>& lineIndex() {
    updateLayout();
    return lineIndex_;
  }
  // Metrics lines, sizes and every item's vertical shift (two decimals each).
  void dumpLayout(CStringList& out);

  //==== positions and selection
  // The line whose drawn rows hold y; with one line, any y above its
  // bottom. Without any, the line of a separator paragraph is not returned.
  CTextLine* findLineAt(bool any, f64 y);
  // The line of a position, or null.
  CTextLine* lineOf(const CTextPosition& position);
  // position at the character boundary nearest x in line.
  void placeCaretInLine(const CTextLine* line, CTextPosition& position, bool redraw, bool updatePreferred, f64 x);
  // position at (paragraph, index), normalised first.
  void setPosition(i32 paragraph, i32 index, CTextPosition& position, bool redraw, bool updatePreferred);
  void normalizePosition(i32& paragraph, i32& index) const;
  void orderPositions(i32& p1, i32& i1, i32& p2, i32& i2) const;
  // Up to |n| lines along the links, stopping at the first or last line.
  static CTextLine* stepLines(CTextLine* line, i32 n);
  void refreshCaret();
  void updateSelectionRects();
  void collapseSelection(bool redraw);
  void setSelectionEnd(const CTextPosition& position);
  void selectAll(bool moveCaret);
  bool hasSelection() const noexcept;
  CTextRect caretRect();
  const CTextRect* selectionRects() const noexcept { return selectionRects_; }
  // Selects a paragraph. A paragraph shown as not available (or an index out
  // of range) keeps the current selection when that one is available, else
  // clears it. False when selection is off or nothing changed.
  bool setSelectedParagraph(i32 index);
  //==== pointer (x, y relative to the text)
  // The hover follows the paragraph under the point (hoverable texts; a point
  // beside the text or on a not-available paragraph hovers none); dragging
  // moves the selection end to the character at the point.
  void trackPointer(bool dragging, f64 x, f64 y);
  // A press: the caret to the character at the point (writable texts), or
  // everything selected with selectAllText or while select-all is latched.
  void pressAt(bool selectAllText, f64 x, f64 y);
  // Selects the paragraph under the point (not a separator, not one shown as
  // not available); true when the selection changed.
  bool selectParagraphAt(f64 x, f64 y);
  // True when no line lies at y or its paragraph is not available.
  bool isUnavailableAt(f64 x, f64 y);
  i32 selectedParagraph() const noexcept { return selectedParagraph_; }

  //==== editing
  enum Key : u32 {
    kKeyCancel = 0xE001, kKeyDelete = 0xE003, kKeyBackspace = 0xE004, kKeyTab = 0xE005, kKeyEnter = 0xE006,
    kKeyLineStart = 0xE007, kKeyLineEnd = 0xE008, kKeyPageUp = 0xE009, kKeyPageDown = 0xE00A,
    kKeyLeft = 0xE00B, kKeyRight = 0xE00C, kKeyUp = 0xE00D, kKeyDown = 0xE00E, kKeySelectAll = 0xE014,
    kKeyCut = 0xE015, kKeyCopy = 0xE016, kKeyPaste = 0xE017, kKeyUndo = 0xE018, kKeyRedo = 0xE019
  };
  // One key: a character (1 to 0xDFFF) or a command; finished is set when
  // the key ends editing (cancel, or Enter where it does not edit).
  void handleKey(u32 code, bool ctrl, bool shift, bool& finished);
  void insertChar(u32 code, bool moveCaret);
  void insertText(const CString& text, bool moveCaret);
  void deleteChars(CTextPosition& position, i32 count);
  void deleteSelection(bool recordUndo);
  void deleteRange(i32 p1, i32 i1, i32 p2, i32 i2, i32& paragraph, i32& index);
  void splitParagraph();
  // What to add to the position's index to reach the word's end (+1) or start (-1).
  i32 wordStep(const CTextPosition& position, i32 direction);
  void pushUndoState();
  void undo();
  void redo();
  bool canRedo() const noexcept { return undoIndex_ + 2 < undoHistory_.count(); }
  i32 undoIndex() const noexcept { return undoIndex_; }
  i32 undoCount() const noexcept { return undoHistory_.count(); }
  void restoreUndoState(const CTextUndoState& state);
  void copy();
  void paste();
  void showCaret(bool selectAllText, bool latch);
  void hideCaret();
  void blinkCaret();
  void setAcceptChars(const CString& chars);
  bool isAcceptedChar(u32 code) const;

  CTextPosition caret;
  CTextPosition selectionStart;
  CTextPosition selectionEnd;
  bool caretVisible = false;
  bool caretBlinkHold = false;
  bool editCancelled = false;
  bool selectAllLatched = false;
  bool ctrlEnterBreaksLine = true;
  bool enterSplitsParagraph = true;
  bool readOnly = false;
  bool paragraphsHoverable = false;
  bool paragraphsSelectable = false;
  i32 hoveredParagraph = -1;

  f64 scale() const;
  f64 width() const noexcept { return width_; }
  f64 ascent() const noexcept { return ascent_; }
  f64 descent() const noexcept { return descent_; }
  f64 fontHeight() const noexcept { return fontHeight_; }
  CFont* font(i32 style) const noexcept { return fonts_[style]; }

  //==== written directly by the text view (invalidate after the insets)
  f64 insetLeft = 0.0;
  f64 insetRight = 0.0;
  f64 insetTop = 0.0;
  f64 insetBottom = 0.0;
  i32 maxParagraphLength = 0; // 0: unlimited
  CString activeParagraphPrefix;
  bool allowNoParagraphs = false;
  bool isPassword = false;

private:
  struct CScan;

  static bool changed(f64 a, f64 b) noexcept;
  void wrapParagraph(i32 index);
  void finishLine(CScan& scan, CTextParagraph& paragraph, i32 index, bool brokenAtBlank);
  f64 alignedX(f64 lineWidth) const;
  void updatePositions();
  void addDirty(i32 index) { dirtyParagraphs_.add(index); }
  void moveDirty(i32 from, i32 delta);
  void redraw();
  void moveVertically(CTextLine* line, i32 n);
  void setText(i32 index, const CString& text);
  void clearUndoHistory() noexcept;
  // The current caret and texts into the history's slot, growing it.
  void storeUndoState(i32 slot);

  CTreeMap<f64, CTextLine*> lineIndex_;
  CView* owner_ = nullptr;
  i32 activeParagraph_ = -1;
  f64 availableHeight_ = 0.0;
  CTextParagraph emptyParagraph_;
  CFont* fonts_[5] = {};
  bool needsPositions_ = false;
  bool isWrapped_ = false;
  f64 lineHeightModifier_ = 0.0;
  f64 ascent_ = 0.0;
  f64 descent_ = 0.0;
  f64 fontHeight_ = 0.0;
  bool needsWrap_ = false;
  f64 paragraphSpacing_ = 0.0;
  CSmallArray<CTextParagraph*, 8 * sizeof(CTextParagraph*)> paragraphs_; // owned
  u32 alignment_ = kAlignCentre;
  u32 verticalAlignment_ = kAlignTop;
  f64 textHeight_ = 0.0;
  f64 textWidth_ = 0.0;
  CSmallArray<i32, 16 * sizeof(i32)> dirtyParagraphs_;
  f64 width_ = 0.0;
  f64 standaloneScale_ = 1.0;
  // Lines in layout order with their lineIndex keys, for searches by y.
  CSmallArray<CTextLine*, 16 * sizeof(CTextLine*)> lineOrder_;
  CSmallArray<f64, 16 * sizeof(f64)> lineKeys_;
  CTextRect selectionRects_[3];
  CSmallArray<CTextUndoState*, 8 * sizeof(CTextUndoState*)> undoHistory_; // owned
  i32 undoIndex_ = -1;
  CTreeMap<u32, u8> acceptedChars_;
  i32 selectedParagraph_ = -1;

public:
  // Readers of the settings.
  u32 alignment() const noexcept { return alignment_; }
  u32 verticalAlignment() const noexcept { return verticalAlignment_; }
  bool isWrapped() const noexcept { return isWrapped_; }
  i32 activeParagraph() const noexcept { return activeParagraph_; }
  f64 availableHeight() const noexcept { return availableHeight_; }
  f64 lineHeightModifier() const noexcept { return lineHeightModifier_; }
};

} // namespace kel
