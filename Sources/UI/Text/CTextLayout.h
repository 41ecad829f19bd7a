#pragma once
// CTextParagraph, CTextLine and CTextChar: the laid-out text of a text view,
// as CTextWrapper builds it and the view draws, hit-tests and edits it.
//
// Units are pixels of the window's bitmap. An item carries no x position: a
// reader adds up the widths (and blankExtra after each blank) from the
// line's x. Indices (firstCharIndex, textIndex) count characters of the
// paragraph's laid-out string, tags included, so that edits map straight
// back to the stored text.
//
// Ownership: a paragraph owns its lines, a line its items; images belong to
// their fonts and image sets. Records are pool objects.
// Threads: user-interface thread only.

#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"

namespace kel {

class CImage;

struct CTextChar {
  u32 colorIndex = 0;         // 0 text colour, 1 inside "C1", 2 inside "C2"
  CImage* image = nullptr;    // glyph or inline image
  i32 colorNameIndex = -1;    // into the paragraph's colorNames; -1 none
  f64 width = 0.0;            // advance
  u8 usesTextColor = 1;       // tinted by the colour colorIndex chooses
  u8 isGlyph = 1;
  u8 isRule = 0;              // the line holds a horizontal rule
  u8 isBlank = 0;
  u32 textIndex = 0;          // the character, or the '[' of an image tag
  f64 shiftY = 0.0;           // from the line's top, before its imageShiftY
};

class CTextLine : public CKelMemAllocator {
public:
  CSmallArray<CTextChar, sizeof(CTextChar)> chars;
  f64 height = 0.0;           // whole pixels
  f64 naturalHeight = 0.0;    // font ascent + descent, or the tallest image
  CTextLine* next = nullptr;  // across paragraphs
  u32 firstCharIndex = 0;
  u32 paragraphIndex = 0;
  CTextLine* previous = nullptr;
  f64 x = 0.0;
  f64 top = 0.0;
  f64 imageShiftY = 0.0;      // added to every item's shiftY when drawing
  f64 width = 0.0;
  f64 blankExtra = 0.0;       // after every blank of a justified line
};

class CTextParagraph : public CKelMemAllocator {
public:
  CTextParagraph() = default;
  ~CTextParagraph() override { deleteLines(); }
  CTextParagraph(const CTextParagraph&) = delete;
  CTextParagraph& operator=(const CTextParagraph&) = delete;

  void deleteLines() noexcept {
    for (CTextLine* line : lines)
      delete line;
    lines.clear();
  }

  CStringList colorNames;     // of the image tags, filled while wrapping
  f64 height = 0.0;           // its lines, without the paragraph spacing
  u8 isDisabled = 0;          // the text began with "[N/A]"
  CSmallArray<CTextLine*, 8 * sizeof(CTextLine*)> lines; // owned
  f64 top = 0.0;
  CString text;               // laid out: the mark removed, cut to the maximum length
  CString sourceText;         // as set
};

} // namespace kel

namespace kel {

// A place in the text: the caret or an end of the selection. It refers to its
// line only through the line's top, so after a re-wrap it is found again
// from its paragraph and index.
struct CTextPosition {
  static constexpr f64 kNoLine = -1.0;     // never placed
  static constexpr f64 kLineLost = -1000.0; // placed where no line was

  f64 lineKey = kNoLine;
  u32 index = 0;          // in the laid-out string of the line's paragraph
  f64 x = 0.0;            // from the text's left edge
  f64 preferredX = 0.0;   // kept across vertical moves

  bool isOnLine() const noexcept { return lineKey != kNoLine && lineKey != kLineLost; }
};

// {x, y, width, height} in pixels relative to the text slot; empty when the
// width or height is not above 0.
struct CTextRect {
  f64 x = 0.0;
  f64 y = 0.0;
  f64 width = 0.0;
  f64 height = 0.0;
  bool isEmpty() const noexcept { return !(width > 0.0) || !(height > 0.0); }
};

// The text before an edit, for undo: the caret, its line's place among all
// lines, and every paragraph's text.
class CTextUndoState : public CKelMemAllocator {
public:
  CTextPosition caret;
  i32 lineOrdinal = 0;
  CStringList texts;
};

} // namespace kel
