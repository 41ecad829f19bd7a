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
// Ownership: the wrapper owns its paragraphs; fonts and images belong to
// their resource objects; the owner view owns the wrapper.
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

public:
  // Readers of the settings.
  u32 alignment() const noexcept { return alignment_; }
  u32 verticalAlignment() const noexcept { return verticalAlignment_; }
  bool isWrapped() const noexcept { return isWrapped_; }
  i32 activeParagraph() const noexcept { return activeParagraph_; }
  f64 availableHeight() const noexcept { return availableHeight_; }
};

} // namespace kel
