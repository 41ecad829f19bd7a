#pragma once
// The inline mark-up of text-view paragraphs: recognising one tag at a '['
// and the style switches the tags set. See CTextWrapper.h for the tags.
//
// Mark-up comes from documents, presets and typed or pasted text: the
// parser reads only inside the string and never fails; what is not a tag is
// left to the caller to lay out as characters.
//
// Threads: any; the image lookup reads the shared tree, which is built once.

#include "Core/CString.h"

namespace kel {

class CImage;

struct CTextMarkupTag {
  enum Kind : i32 {
    kBold, kBoldOff, kItalic, kItalicOff, kColor1, kColor1Off, kColor2, kColor2Off,
    kSuperscript, kSuperscriptOff, kBreak, kImage
  };
  Kind kind = kBold;
  i32 end = 0;            // the position after the tag's ']'
  // Image tags: the image (null when the set holds none to show), the
  // palette colour name (empty: the text colour) and whether it is the rule.
  CImage* image = nullptr;
  CString setName;
  CString imageName;
  CString colorName;
  bool isRule = false;
};

struct CTextMarkupStyle {
  bool bold = false;
  bool italic = false;
  bool color1 = false;
  bool color2 = false;
  bool superscript = false;

  void apply(CTextMarkupTag::Kind kind) noexcept;
  // The font slot of CFontObject: superscript, bold-italic, bold, italic, regular.
  i32 fontStyle() const noexcept;
  // 2 inside "C2", else 1 inside "C1", else 0.
  u32 colorIndex() const noexcept { return color2 ? 2u : (color1 ? 1u : 0u); }
};

// Whether text holds a recognised tag whose '[' is at position at; fills tag.
// An image tag counts only when its image set exists in the shared tree.
bool parseMarkupTag(const CString& text, i32 at, CTextMarkupTag& tag);

} // namespace kel
