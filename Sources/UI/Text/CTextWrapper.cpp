/*
 * Breaks marked-up paragraphs into lines of glyphs and images, and works out where each line sits
 * and how large the text is. Setters and edits do not lay anything out at once: they raise
 * needsWrap_ or needsPositions_, or list a paragraph as dirty, and updateLayout does the work
 * later. Wrapping comes first, with wrapParagraph collecting a line in a CScan and finishLine
 * storing it with its x; updatePositions then stacks the lines and gives them their y. Results are
 * in scaled pixels, while line height modifier and paragraph spacing are stored unscaled. Sizes
 * and positions are current only after updateLayout.
 */
#include "UI/Text/CTextWrapper.h"

#include "Other/Graphics/CFont.h"
#include "UI/Layout/CLayoutSolver.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CTextMarkup.h"
#include "UI/Text/TextCodePoints.h"
#include "UI/Views/CView.h"

#include <cmath>
#include <cstdio>

namespace kel {

namespace {

// A paragraph that is exactly this text starts its line at height 0 in wrapParagraph, so the image
// alone decides the height.
constexpr const char* kRuleParagraph = "[IMG=is.button#HR:Action]";
// setParagraphText cuts this marker off by its length of five characters, so the two must change
// together.
constexpr const char* kNotAvailable = "[N/A]";

// Two decimals of v, from v x 100 rounded.
CString twoDecimals(f64 v) {
  const long long hundredths = static_cast<long long>(roundHalfAway(v * 100.0));
  const long long whole = hundredths / 100;
  const long long fraction = hundredths < 0 ? -(hundredths % 100) : hundredths % 100;
  char text[48];
  // Division drops the sign when the whole part is 0, so it is written by hand: -0.5 gives -50
  // hundredths and prints as -0.50. For -1.25 the whole part already carries it.
  std::snprintf(text, sizeof(text), "%s%lld.%02lld", hundredths < 0 && whole == 0 ? "-" : "", whole, fraction);
  return CString(text);
}

} // namespace

// The scan of one paragraph: the style, which lasts across its lines, and
// the line being built.
struct CTextWrapper::CScan {
  CTextMarkupStyle style;
  CSmallArray<CTextChar, sizeof(CTextChar)> items;
  // The tallest content of the line so far; it starts at the text height and grows with images.
  f64 height = 0.0;
  f64 imageShift = 0.0;
  // The sum of the item widths so far, which becomes the line's width.
  f64 pen = 0.0;
  // Blanks on the line, among which finishLine shares the spare width of a justified line.
  i32 blankCount = 0;
  bool isRule = false;
  // Index in the laid-out string where the line begins.
  i32 start = 0;
  bool lastStepAdded = false;
  // Remembered at the line's last blank.
  i32 blankPosition = -1;
  f64 blankHeight = 0.0;
  f64 blankShift = 0.0;
  f64 blankPen = 0.0;
  CTextMarkupStyle blankStyle;
  i32 blankColorNames = 0;
};

// Paragraphs are created with new and held by raw pointer, so they are deleted here, as they are
// in clear and removeParagraph.
CTextWrapper::~CTextWrapper() {
  for (CTextParagraph* paragraph : paragraphs_)
    delete paragraph;
  clearUndoHistory();
}

// Compares with a tolerance relative to the size of the values, so rounding noise does not cause a
// new layout. Two zeros count as equal, and 100 against 100.0001 counts as changed.
bool CTextWrapper::changed(f64 a, f64 b) noexcept {
  return std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * 2.2204461e-16;
}

f64 CTextWrapper::scale() const {
  return owner_ != nullptr ? owner_->getUIScale() : standaloneScale_;
}

//==== settings

CError* CTextWrapper::setFontObject(CFontObject* object) {
  if (object == nullptr)
    return KEL_ERROR("@kelstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
  for (i32 style = 0; style < CFontObject::kStyleCount; ++style) {
    CFont* font = object->font(style);
    // A style without its own font uses the regular one, so bold text, say, still shows glyphs.
    if (font == nullptr)
      font = object->font(CFontObject::kRegular);
    if (font != fonts_[style]) {
      fonts_[style] = font;
      needsWrap_ = true;
    }
  }
  return nullptr;
}

void CTextWrapper::setWrapped(bool wrapped) {
  if (wrapped != isWrapped_) {
    isWrapped_ = wrapped;
    needsWrap_ = true;
  }
}

void CTextWrapper::setLineHeightModifier(f64 points) {
  if (changed(points, lineHeightModifier_)) {
    lineHeightModifier_ = points;
    needsPositions_ = true;
  }
}

// Spacing lies between paragraphs and does not affect line breaks, so stacking the lines again is
// enough.
void CTextWrapper::setParagraphSpacing(f64 points) {
  if (changed(points, paragraphSpacing_)) {
    paragraphSpacing_ = points;
    needsPositions_ = true;
  }
}

// Each line's x and the extra width of justified blanks are set in finishLine, so a new alignment
// needs a new wrap.
void CTextWrapper::setAlignment(u32 alignment) {
  if (alignment != alignment_) {
    alignment_ = alignment;
    needsWrap_ = true;
  }
}

void CTextWrapper::setVerticalAlignment(u32 alignment) {
  if (alignment != verticalAlignment_) {
    verticalAlignment_ = alignment;
    needsWrap_ = true;
  }
}

void CTextWrapper::setWidth(f64 pixels) {
  if (changed(pixels, width_)) {
    width_ = pixels;
    needsWrap_ = true;
  }
}

void CTextWrapper::setAvailableHeight(f64 pixels) {
  if (changed(pixels, availableHeight_)) {
    availableHeight_ = pixels;
    // The height matters only for centring. The wrap brings new positions with it, because
    // wrapParagraph raises needsPositions_.
    if (verticalAlignment_ == kAlignMiddle)
      needsWrap_ = true;
  }
}

//==== paragraphs

i32 CTextWrapper::addParagraph(const CString& text) {
  paragraphs_.add(new CTextParagraph());
  const i32 index = paragraphs_.count() - 1;
  setParagraphText(index, text);
  return index;
}

// An index out of range is brought to the nearest end: with three paragraphs, -1 inserts at 0 and
// 99 at 3.
void CTextWrapper::insertParagraph(i32 index, const CString& text) {
  if (index < 0)
    index = 0;
  if (index > paragraphs_.count())
    index = paragraphs_.count();
  paragraphs_.insertAt(index, new CTextParagraph());
  // Paragraphs still waiting for their wrap moved up with their records.
  moveDirty(index, 1);
  // Lines store the number of their paragraph, so those behind the new one are renumbered. The new
  // paragraph has no lines yet.
  for (i32 i = index + 1; i < paragraphs_.count(); ++i)
    for (CTextLine* line : paragraphs_[i]->lines)
      line->paragraphIndex = static_cast<u32>(i);
  // This lists the new index as dirty, so it must come after moveDirty, which would otherwise
  // shift that entry as well.
  setParagraphText(index, text);
  needsPositions_ = true;
}

// Keeps two forms of the text: sourceText as given, and text as shown. From "[N/A]Save" the
// paragraph becomes disabled and shows "Save", while sourceText keeps the marker. The index must
// be valid.
void CTextWrapper::setParagraphText(i32 index, const CString& text) {
  CTextParagraph& paragraph = *paragraphs_[index];
  paragraph.isDisabled = 0;
  paragraph.text = text;
  paragraph.sourceText = text;
  if (text.startsWith(CString(kNotAvailable))) {
    paragraph.isDisabled = 1;
    paragraph.text = text.mid(5);
  }
  // The limit is applied after the marker is cut off, so the marker does not count towards it; 0
  // means no limit.
  if (maxParagraphLength > 0 && paragraph.text.length() > maxParagraphLength)
    paragraph.text = paragraph.text.mid(0, maxParagraphLength);
  addDirty(index);
}

// Returns true when the text was replaced. An index out of range or an unchanged text gives false
// and leaves the layout alone.
bool CTextWrapper::updateParagraphText(i32 index, const CString& text) {
  if (index < 0 || index >= paragraphs_.count())
    return false;
  if (text == paragraphs_[index]->text)
    return false;
  setParagraphText(index, text);
  return true;
}

// The index must be valid. The line order, the line index and the links between lines still refer
// to the removed lines until updatePositions rebuilds them, so updateLayout must run before they
// are used.
void CTextWrapper::removeParagraph(i32 index) {
  delete paragraphs_[index];
  paragraphs_.removeAt(index);
  moveDirty(index, -1);
  for (i32 i = index; i < paragraphs_.count(); ++i)
    for (CTextLine* line : paragraphs_[i]->lines)
      line->paragraphIndex = static_cast<u32>(i);
  needsPositions_ = true;
}

// Dirty indices from `from` on follow their paragraphs; on a removal the
// removed paragraph's own entries go.
void CTextWrapper::moveDirty(i32 from, i32 delta) {
  // Runs backwards so that removing an entry does not skip the next one. With 1, 3 and 5 dirty,
  // removing paragraph 3 leaves 1 and 4, while inserting at 3 gives 1, 4 and 6.
  for (i32 i = dirtyParagraphs_.count() - 1; i >= 0; --i) {
    if (dirtyParagraphs_[i] < from)
      continue;
    if (delta < 0 && dirtyParagraphs_[i] == from)
      dirtyParagraphs_.removeAt(i);
    else
      dirtyParagraphs_[i] += delta;
  }
}

// Drops the paragraphs and what was derived from them, but keeps the settings. Unless
// allowNoParagraphs is set, the next updateLayout adds one empty paragraph.
void CTextWrapper::clear() {
  for (CTextParagraph* paragraph : paragraphs_)
    delete paragraph;
  paragraphs_.clear();
  dirtyParagraphs_.clear();
  lineIndex_.clear();
  lineOrder_.clear();
  lineKeys_.clear();
  needsPositions_ = true;
  needsWrap_ = true;
}

// The active paragraph is laid out with a prefix, so both the one that loses it and the one that
// gains it must be wrapped again. An index of -1 may be listed, as wrapParagraph ignores indices
// out of range.
void CTextWrapper::setActiveParagraph(i32 index) {
  if (index == activeParagraph_)
    return;
  auto listed = [this](i32 i) {
    for (i32 d : dirtyParagraphs_)
      if (d == i)
        return true;
    return false;
  };
  if (!listed(activeParagraph_))
    addDirty(activeParagraph_);
  activeParagraph_ = index;
  if (!listed(index))
    addDirty(index);
  // The prefix changes the view's size: it measures itself again.
  if (owner_ != nullptr && owner_->getArea() != nullptr) {
    CViewArea* area = owner_->getArea();
    area->setForceUpdate();
    if (area->solver() != nullptr)
      area->solver()->queueUpdate(area);
  }
}

// Builds the string that is really wrapped: the prefix if the paragraph is active, then the text
// or one star per character. The character indices kept in lines count in this string, prefix
// included, not in the paragraph's text.
CString CTextWrapper::laidOutString(i32 index) const {
  if (index < 0 || index >= paragraphs_.count())
    return CString();
  const CString& text = paragraphs_[index]->text;
  CString s;
  if (index == activeParagraph_)
    s = activeParagraphPrefix;
  if (isPassword) {
    for (i32 i = 0; i < text.length(); ++i)
      s.appendChar('*');
  } else {
    s.append(text);
  }
  return s;
}

//==== layout

void CTextWrapper::updateLayout() {
  // One empty paragraph gives the layout a line to measure even when there is no text.
  if (paragraphs_.count() == 0 && !allowNoParagraphs)
    addParagraph(CString());
  const f64 s = scale();
  const CFont* regular = fonts_[CFontObject::kRegular];
  // Without a regular font there are no metrics, so needsWrap_ stays raised and the full wrap
  // happens once a font is set.
  if (needsWrap_ && regular != nullptr) {
    needsWrap_ = false;
    // Set before the loop, because wrapParagraph takes line heights and glyph shifts from these
    // values.
    ascent_ = regular->metrics().ascent * s * 0.9998;
    descent_ = regular->metrics().descent * s;
    fontHeight_ = regular->metrics().height * s;
    for (i32 i = 0; i < paragraphs_.count(); ++i)
      wrapParagraph(i);
  } else {
    // A paragraph listed twice is wrapped twice; the list is short.
    for (i32 i = 0; i < dirtyParagraphs_.count(); ++i)
      wrapParagraph(dirtyParagraphs_[i]);
  }
  dirtyParagraphs_.clear();
  // Comes after wrapping, which raises needsPositions_ for each paragraph it handles.
  if (needsPositions_)
    updatePositions();
}

// Stacks the lines in a first pass and finds the total height. Vertical centring needs that total,
// so its offset and the lookup keys are applied afterwards.
void CTextWrapper::updatePositions() {
  needsPositions_ = false;
  lineIndex_.clear();
  textWidth_ = 0.0;
  const f64 s = scale();
  const f64 half = roundHalfAway(lineHeightModifier_ * 0.5 * s);
  f64 y = 0.0;
  bool anyLine = false;
  CSmallArray<f64, 16 * sizeof(f64)> slotTops;
  lineOrder_.clear();
  lineKeys_.clear();
  CTextLine* previous = nullptr;
  for (i32 p = 0; p < paragraphs_.count(); ++p) {
    CTextParagraph& paragraph = *paragraphs_[p];
    // Taken before the spacing is added, so a paragraph's top includes the gap above it while its
    // height does not.
    paragraph.top = y;
    paragraph.height = 0.0;
    if (p > 0)
      y += paragraphSpacing_ * s;
    for (CTextLine* line : paragraph.lines) {
      anyLine = true;
      line->previous = previous;
      line->next = nullptr;
      if (previous != nullptr)
        previous->next = line;
      previous = line;
      // Line slots take whole pixels and the line is centred in its slot. A natural height of 17.3
      // with a modifier of 3 at scale 1 has a half of 2, so h is 21.3, H is 22 and the line starts
      // 0.35 below the slot's top.
      const f64 h = line->naturalHeight + 2.0 * half;
      const f64 H = std::ceil(h);
      line->top = y + (H - h) * 0.5;
      line->height = H;
      slotTops.add(y);
      lineOrder_.add(line);
      y += H;
      paragraph.height += H;
      if (line->width > textWidth_)
        textWidth_ = line->width;
    }
  }
  // Without lines the text still counts as one line high.
  textHeight_ = anyLine ? y : ascent_ + descent_;
  f64 offset = 0.0;
  if (verticalAlignment_ == kAlignMiddle && paragraphs_.count() > 0) {
    // Text taller than the space gives a negative offset: 140 pixels in 100 start at -20.
    offset = (availableHeight_ - textHeight_) * 0.5;
    for (CTextParagraph* paragraph : paragraphs_) {
      paragraph->top += offset;
      for (CTextLine* line : paragraph->lines)
        line->top += offset;
    }
  }
  // Runs across paragraphs in the order of the first pass, so that slotTops[n] belongs to the
  // current line.
  i32 n = 0;
  for (CTextParagraph* paragraph : paragraphs_)
    for (CTextLine* line : paragraph->lines) {
      // The keys are the tops of the slots, not line->top, which can lie a fraction lower. Both
      // structures must get the same key, so n advances only in the second statement.
      lineKeys_.add(slotTops[n] + offset);
      lineIndex_.findOrInsert(slotTops[n++] + offset)->value = line;
    }
}

void CTextWrapper::getTextSize(f64& width, f64& height) {
  updateLayout();
  width = textWidth_;
  height = textHeight_;
}

// Centring uses the full width and ignores the insets. For a width of 200 and a line of 150,
// centred gives 25, and right gives 48 at scale 1 without an inset. Justified lines start at the
// left inset.
f64 CTextWrapper::alignedX(f64 lineWidth) const {
  switch (alignment_) {
  case kAlignCentre:
    return (width_ - lineWidth) * 0.5;
  case kAlignRight:
    return width_ - lineWidth - 2.0 * scale() - insetRight;
  default:
    return insetLeft;
  }
}

// Scans the laid-out string one step at a time, where a step is a character or a whole tag. A line
// ends at a newline, at a break tag, or at the last blank before an item that does not fit. Old
// lines are dropped first, along with the colour names that their items refer to by index.
void CTextWrapper::wrapParagraph(i32 index) {
  if (index < 0 || index >= paragraphs_.count())
    return;
  const f64 s = scale();
  CTextParagraph& paragraph = *paragraphs_[index];
  paragraph.colorNames.clear();
  paragraph.deleteLines();
  needsPositions_ = true;
  const f64 avail = width_ - insetLeft - insetRight;
  // With less than one pixel to fill, the paragraph is left without lines; a later change of width
  // wraps it again.
  if (isWrapped_ && avail < 1.0)
    return;
  const CString text = laidOutString(index);
  const i32 length = text.length();
  if (length == 0) {
    auto* line = new CTextLine();
    line->naturalHeight = ascent_ + descent_;
    line->paragraphIndex = static_cast<u32>(index);
    line->x = alignment_ == kAlignCentre ? width_ * 0.5 : alignedX(0.0);
    paragraph.lines.add(line);
    return;
  }

  CScan scan;
  scan.height = text == CString(kRuleParagraph) ? 0.0 : ascent_ + descent_;
  const f64 lineShift = roundHalfAway(lineHeightModifier_ * 0.5 * s);
  i32 k = 0;
  // Goes one step past the end, where a newline is assumed, so the last line is finished like the
  // others.
  while (k <= length) {
    const u32 c = k < length ? text.charAt(k) : kNewline;
    i32 next = k + 1;
    bool endsLine = false;
    bool addedItem = false;

    CTextChar item;
    bool haveItem = false;
    f64 imageHeight = 0.0;
    const CImageLayer* layer = nullptr;

    // Saved before the blank is placed, so a later overflow can return to this point. The saved
    // pen gets one pixel more if the step before placed an item: after 40 pixels it is 41, which
    // becomes the width of a line cut here.
    if (c == kBlank) {
      ++scan.blankCount;
      scan.blankPosition = k;
      scan.blankHeight = scan.height;
      scan.blankShift = scan.imageShift;
      scan.blankPen = scan.pen + (scan.lastStepAdded ? 1.0 : 0.0);
      scan.blankStyle = scan.style;
      scan.blankColorNames = paragraph.colorNames.count();
    }

    CTextMarkupTag tag;
    if (c == kNewline) {
      endsLine = true;
    } else if (c == '[' && parseMarkupTag(text, k, tag)) {
      next = tag.end;
      if (tag.kind == CTextMarkupTag::kBreak) {
        endsLine = true;
      } else if (tag.kind == CTextMarkupTag::kImage) {
        haveItem = true;
        item.image = tag.image;
        item.isGlyph = 0;
        if (!tag.colorName.isEmpty()) {
          paragraph.colorNames.add(tag.colorName);
          item.colorNameIndex = paragraph.colorNames.count() - 1;
          item.usesTextColor = 0;
        }
        layer = tag.image != nullptr && tag.image->layerCount() > 0 ? tag.image->layer(0) : nullptr;
        if (layer != nullptr)
          imageHeight = (layer->height() + layer->heightExtension()) * s * layer->inverseScale();
        // An image taller than the line raises it and shifts its content down. With a font height
        // of 20, an ascent of 15 and an image of 40, the shift is 10 + 20 - 15 = 15.
        if (imageHeight > scan.height) {
          scan.imageShift = fontHeight_ * 0.5 + imageHeight * 0.5 - ascent_;
          scan.height = imageHeight;
        }
        if (tag.isRule) {
          scan.imageShift = 0.0;
          scan.isRule = true;
        }
      } else {
        scan.style.apply(tag.kind);
      }
    } else {
      // A bracket that does not parse as a tag also lands here and is drawn as an ordinary
      // character.
      haveItem = true;
      CFont* font = fonts_[scan.style.fontStyle()];
      // Characters below the blank get no glyph, so they add no item and take no width.
      if (font != nullptr && c >= kBlank) {
        CImage* glyph = font->image(static_cast<i32>(c));
        if (glyph == nullptr && font->imageCount() >= static_cast<i32>(kFallbackGlyph) + 1)
          glyph = font->image(kFallbackGlyph);
        item.image = glyph;
        layer = glyph != nullptr && glyph->layerCount() > 0 ? glyph->layer(0) : nullptr;
      }
      item.isBlank = c == kBlank ? 1 : 0;
    }

    if (haveItem && layer != nullptr) {
      f64 itemWidth;
      if (!item.isGlyph) {
        itemWidth = scan.isRule ? 0.0 : std::trunc((layer->width() + layer->widthExtension()) * s * layer->inverseScale());
      } else {
        const f64 advance = layer->advance() * s * layer->inverseScale();
        // The last glyph before a newline or the end is rounded and the others are cut to whole
        // pixels: an advance of 7.6 counts as 7 inside the line and as 8 at its end.
        const bool last = k + 1 >= length || text.charAt(k + 1) == kNewline;
        itemWidth = last ? roundHalfAway(advance) : std::floor(advance);
      }
      bool broken = false;
      if (isWrapped_ && scan.pen + itemWidth > avail) {
        i32 cut = 0;
        // When the blank itself does not fit, the whole line so far is kept and the blank is
        // dropped.
        if (c == kBlank) {
          cut = scan.items.count();
        } else {
          // Looks back for the last blank but stops before item 0, since a cut there would leave
          // an empty line. If none is found, cut stays 0 and the word runs past the edge instead
          // of being split.
          for (i32 j = scan.items.count() - 1; j >= 1; --j)
            if (scan.items[j].isBlank) {
              cut = j;
              break;
            }
        }
        if (cut > 0) {
          scan.items.setCount(cut);
          // Scanning resumes behind the blank, which belongs to neither line. If "cc" in "aa bb
          // cc" does not fit, the line keeps "aa bb", its blank count drops from 2 to 1, and "cc"
          // is read again.
          next = scan.blankPosition + 1;
          --scan.blankCount;
          scan.height = scan.blankHeight;
          scan.imageShift = scan.blankShift;
          scan.pen = scan.blankPen;
          // The dropped part is scanned again on the next line, from the
          // style and image colours in force at the blank.
          scan.style = scan.blankStyle;
          paragraph.colorNames.setCount(scan.blankColorNames);
          broken = true;
          endsLine = true;
        }
      }
      if (!broken) {
        item.colorIndex = scan.style.colorIndex();
        item.width = itemWidth;
        item.isRule = scan.isRule ? 1 : 0;
        item.textIndex = static_cast<u32>(k);
        item.shiftY = lineShift;
        // Puts the glyph on the baseline in whole pixels: an ascent of 15.2 and a descent of 4.3
        // give 20 - 5 = 15. Superscript lifts it by half the font height.
        if (item.isGlyph)
          item.shiftY += (scan.style.superscript ? fontHeight_ * -0.5 : 0.0) + std::ceil(ascent_ + descent_) -
                         std::ceil(descent_);
        else if (!scan.isRule)
          item.shiftY += (ascent_ + descent_) * 0.5 - imageHeight * 0.5;
        scan.items.add(item);
        scan.pen += itemWidth;
        addedItem = true;
      }
      if (broken) {
        finishLine(scan, paragraph, index, true);
        scan.start = next;
        k = next;
        continue;
      }
    }
    scan.lastStepAdded = addedItem;
    if (endsLine) {
      finishLine(scan, paragraph, index, false);
      scan.start = next;
    }
    k = next;
  }
}

// Stores the scanned line in the paragraph, which holds it from then on, and resets the scan for
// the next one. The style is left alone, since it lasts across lines, and the caller moves
// scan.start.
void CTextWrapper::finishLine(CScan& scan, CTextParagraph& paragraph, i32 index, bool brokenAtBlank) {
  auto* line = new CTextLine();
  line->chars = scan.items;
  line->naturalHeight = scan.height;
  line->firstCharIndex = static_cast<u32>(scan.start);
  line->paragraphIndex = static_cast<u32>(index);
  line->imageShiftY = scan.imageShift;
  line->width = scan.pen;
  if (!scan.isRule) {
    line->x = alignedX(line->width);
    // Only lines broken at a blank are stretched, so a paragraph's last line keeps its natural
    // width. With 200 pixels to fill, a width of 180 and four blanks, each blank grows by 5.
    if (alignment_ == kAlignJustify && brokenAtBlank && scan.blankCount >= 1)
      line->blankExtra = (width_ - insetLeft - insetRight - line->width) / scan.blankCount;
  }
  paragraph.lines.add(line);
  scan.items.clear();
  scan.height = ascent_ + descent_;
  scan.imageShift = 0.0;
  scan.pen = 0.0;
  scan.blankCount = 0;
  scan.isRule = false;
  scan.lastStepAdded = false;
}

// Writes the layout as text, one entry per value, and writes nothing without a regular font.
void CTextWrapper::dumpLayout(CStringList& out) {
  const CFont* regular = fonts_[CFontObject::kRegular];
  if (regular == nullptr)
    return;
  const f64 s = scale();
  auto line = [&out](const CString& head, const CString& value) {
    CString text(head);
    text.append(value);
    out.add(text);
  };
  line("FontAscent ", twoDecimals(regular->metrics().ascent * s * 0.9998));
  line("FontDescent ", twoDecimals(regular->metrics().descent * s));
  line("FontHeight ", twoDecimals(regular->metrics().height * s));
  // Shows the modifier as the layout applies it, twice the rounded half: 3 at scale 1 appears as
  // 4.00, followed by the original 3.00.
  CString modifier = twoDecimals(2.0 * roundHalfAway(lineHeightModifier_ * 0.5 * s));
  modifier.append(" (original ");
  modifier.append(twoDecimals(lineHeightModifier_));
  modifier.append(", winscale ");
  modifier.append(twoDecimals(s));
  modifier.append(")");
  line("LineHeightModifier ", modifier);
  // The sizes and tops below are read directly from the fields, so the layout is brought up to
  // date first.
  updateLayout();
  CString size = twoDecimals(textWidth_);
  size.append(" x ");
  size.append(twoDecimals(textHeight_));
  line("TextSize ", size);
  line("AvailableHeight ", twoDecimals(availableHeight_));
  // The centring offset is listed for information; the StartY values that follow already contain
  // it.
  line("AlignOffsetY ",
       twoDecimals(verticalAlignment_ == kAlignMiddle ? (availableHeight_ - textHeight_) * 0.5 : 0.0));
  for (i32 p = 0; p < paragraphs_.count(); ++p) {
    CString head("Paragraph[");
    head.append(CString::fromInt(p));
    head.append("]");
    const CTextParagraph& paragraph = *paragraphs_[p];
    line(CString::concat(head, ".StartY "), twoDecimals(paragraph.top));
    for (i32 l = 0; l < paragraph.lines.count(); ++l) {
      const CTextLine& textLine = *paragraph.lines[l];
      CString lineHead = CString::concat(head, ".Line[");
      lineHead.append(CString::fromInt(l));
      lineHead.append("]");
      line(CString::concat(lineHead, ".StartY "), twoDecimals(textLine.top));
      line(CString::concat(lineHead, ".Height "), twoDecimals(textLine.height));
      for (i32 c = 0; c < textLine.chars.count(); ++c) {
        CString charHead = CString::concat(lineHead, ".Char[");
        charHead.append(CString::fromInt(c));
        charHead.append("].ShiftY ");
        line(charHead, twoDecimals(textLine.chars[c].shiftY));
      }
    }
  }
}

} // namespace kel
