/*
 * Lets a frame take a literal colour at run time. initChilds reads the opacity and the modifier
 * colour, attrColor uses them to derive the band colour, and prepareDraw puts that colour in place
 * of the palette's for both pieces and fill.
 */
#include "UI/Controls/CFrameBand.h"

#include "UI/Palette/CDynamicPalette.h"
#include "UI/Views/CViewColorTable.h"

namespace kel {

namespace {

i32 hexDigit(u32 c) noexcept {
  if (c >= '0' && c <= '9')
    return static_cast<i32>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<i32>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<i32>(c - 'A' + 10);
  return -1;
}

} // namespace

CFrameBand::~CFrameBand() = default;

CError* CFrameBand::initChilds() {
  if (CError* error = CFrame::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  colourOpacity_ = getAttrDouble("color-opacity");
  modifier_ = nullptr;
  const CViewColorTable* table = getColorTable();
  // The table's own palette wins; the root colours' palette is the fallback, and without either
  // there is no modifier.
  CDynamicPalette* palette = table == nullptr ? nullptr
                             : table->palette != nullptr ? table->palette
                             : table->rootColors != nullptr ? table->rootColors->palette
                                                            : nullptr;
  const CString& name = getAttrString("colorized-bands-color-modifier");
  if (palette != nullptr && !name.isEmpty())
    modifier_ = palette->findColor(name, 0.0);
  return nullptr;
}

void CFrameBand::parseLiteral(const CString& text, f64 rgb[3]) {
  i32 value = 0;
  // Skips the "#" and reads six digits at most; further ones are ignored.
  const i32 count = std::min(text.length() - 1, 6);
  for (i32 i = 0; i < count && value >= 0; ++i) {
    const i32 digit = hexDigit(text.charAt(1 + i));
    // A bad digit sets -1, which ends the loop; with all bits set, each channel masks to 255,
    // hence white.
    value = digit < 0 ? -1 : value * 16 + digit;
  }
  if (count <= 0)
    value = -1;
  rgb[0] = ((value >> 16) & 255) / 255.0;
  rgb[1] = ((value >> 8) & 255) / 255.0;
  rgb[2] = (value & 255) / 255.0;
}

CError* CFrameBand::attrColor(CAttrValue& value) {
  const CString text(value.getText());
  if (text.startsWith(CString("#"))) {
    f64 rgb[3];
    parseLiteral(text, rgb);
    if (band_ == nullptr)
      band_ = std::make_unique<CLuminanceMatch>();
    matchColorLuminance(*band_, rgb[0], rgb[1], rgb[2], modifier_, true);
    band_->result.setOpacity(colourOpacity_);
    invalidate();
    return nullptr;
  }
  // With the band gone, getBandColor returns null and the next prepareDraw uses the slot colours
  // again.
  band_.reset();
  if (CError* error = CFrame::attrColor(value))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

bool CFrameBand::prepareDraw() {
  // The override must be set before the base call, which tints the pieces with it; the fill is
  // replaced afterwards, because the base call assigns fillColour_ itself.
  imageColourOverride_ = getBandColor();
  const bool result = CFrame::prepareDraw();
  if (band_ != nullptr)
    fillColour_ = &band_->result;
  return result;
}

} // namespace kel
