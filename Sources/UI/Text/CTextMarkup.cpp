/*
 * Recognises one bracketed tag at a given position and turns tag kinds into style switches.
 * parseMarkupTag finds the closing bracket, compares the name with a fixed table and then tries
 * the image form, which also needs an image set in the shared tree. A CTextMarkupStyle takes the
 * resulting kind through apply, and fontStyle then reduces its flags to one font slot.
 */
#include "UI/Text/CTextMarkup.h"

#include "Core/CStringList.h"
#include "Core/Tree/CObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace kel {

namespace {

// The name between '[' and the first ']' after it equals word.
bool nameIs(const CString& text, i32 from, i32 to, const char* word) {
  i32 i = from;
  for (; word[i - from] != '\0'; ++i)
    if (i >= to || text.charAt(i) != static_cast<u8>(word[i - from]))
      return false;
  // The name must end where word ends: "BR" checked against "B" stops one character short of to
  // and fails.
  return i == to;
}

} // namespace

// The switches are plain flags, not counters, so "[B][B][/B]" ends with bold off. Breaks and
// images leave the style as it is.
void CTextMarkupStyle::apply(CTextMarkupTag::Kind kind) noexcept {
  switch (kind) {
  case CTextMarkupTag::kBold: bold = true; break;
  case CTextMarkupTag::kBoldOff: bold = false; break;
  case CTextMarkupTag::kItalic: italic = true; break;
  case CTextMarkupTag::kItalicOff: italic = false; break;
  case CTextMarkupTag::kColor1: color1 = true; break;
  case CTextMarkupTag::kColor1Off: color1 = false; break;
  case CTextMarkupTag::kColor2: color2 = true; break;
  case CTextMarkupTag::kColor2Off: color2 = false; break;
  case CTextMarkupTag::kSuperscript: superscript = true; break;
  case CTextMarkupTag::kSuperscriptOff: superscript = false; break;
  default: break;
  }
}

i32 CTextMarkupStyle::fontStyle() const noexcept {
  // Superscript hides bold and italic without clearing them, so they show again after "[/SUP]".
  if (superscript)
    return CFontObject::kSuperscript;
  if (bold && italic)
    return CFontObject::kBoldItalic;
  if (bold)
    return CFontObject::kBold;
  return italic ? CFontObject::kItalic : CFontObject::kRegular;
}

bool parseMarkupTag(const CString& text, i32 at, CTextMarkupTag& tag) {
  if (at < 0 || at >= text.length() || text.charAt(at) != '[')
    return false;
  i32 close = at + 1;
  while (close < text.length() && text.charAt(close) != ']')
    ++close;
  if (close >= text.length())
    return false;
  const i32 from = at + 1;
  // Set before the name is recognised, so tag means something only when the result is true. For
  // "[B]" at 5, close is 7 and end is 8.
  tag.end = close + 1;
  static const struct {
    const char* name;
    CTextMarkupTag::Kind kind;
  } kSwitches[] = {
      {"B", CTextMarkupTag::kBold},        {"/B", CTextMarkupTag::kBoldOff},
      {"I", CTextMarkupTag::kItalic},      {"/I", CTextMarkupTag::kItalicOff},
      {"C1", CTextMarkupTag::kColor1},     {"/C1", CTextMarkupTag::kColor1Off},
      {"C2", CTextMarkupTag::kColor2},     {"/C2", CTextMarkupTag::kColor2Off},
      {"SUP", CTextMarkupTag::kSuperscript}, {"/SUP", CTextMarkupTag::kSuperscriptOff},
      {"BR", CTextMarkupTag::kBreak},
  };
  for (const auto& entry : kSwitches)
    if (nameIs(text, from, close, entry.name)) {
      tag.kind = entry.kind;
      return true;
    }
  if (close - from < 4 || !nameIs(text, from, from + 4, "IMG="))
    return false;

  // "set#image:Colour", empty parts dropped at each split.
  CStringList parts;
  // "[IMG=is.button#HR:Red]" splits into "is.button#HR" and "Red", and the first of these into set
  // and image name.
  text.mid(from + 4, close - from - 4).split(parts, ':', true, true);
  if (parts.count() == 0)
    return false;
  CStringList names;
  parts[0].split(names, '#', true, true);
  if (names.count() == 0)
    return false;
  tag.setName = names[0];
  // Missing parts are stored as empty strings, so a reused tag keeps no names from an earlier
  // image.
  tag.imageName = names.count() > 1 ? names[1] : CString();
  tag.colorName = parts.count() > 1 ? parts[1] : CString();
  CObject* root = CObject::getSharedTreeRoot();
  auto* set = root != nullptr ? dynamic_cast<CImageSetObject*>(root->findObject(tag.setName)) : nullptr;
  if (set == nullptr || set->imageSet() == nullptr)
    return false;
  tag.kind = CTextMarkupTag::kImage;
  tag.image = CImageSetObject::findImage(tag.setName, tag.imageName, true);
  tag.isRule = tag.setName == CString("is.button") && tag.imageName == CString("HR");
  return true;
}

} // namespace kel
