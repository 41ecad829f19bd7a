/*
 * Keeps one palette colour in step with its attributes. init reads the attributes, gets a data
 * record from the palette and registers the names; after that the attribute handlers lead to
 * updateColor, which passes all current values to the record and tells the palette if something
 * changed. The handlers do nothing until the colour is marked live. An alias has no record of its
 * own, so the shade functions first climb to the owner that has one.
 */
#include "UI/Palette/CDynamicColor.h"

#include "Core/Tree/CObjectLookup.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"
#include "UI/Palette/CDynamicColorData.h"
#include "UI/Palette/CDynamicPalette.h"

namespace kel {

namespace {

// The new value is ignored, because updateColor reads all attributes afresh. The cast holds
// because this handler is registered only by CDynamicColor's own registerClassInfo.
CError* forwardColorParam(CObject* object, CAttrValue&) {
  if (CError* error = static_cast<CDynamicColor*>(object)->attrColorParam())
    return KEL_TRACE(error);
  return nullptr;
}

CError* forwardHoverBrightness(CObject* object, CAttrValue&) {
  if (CError* error = static_cast<CDynamicColor*>(object)->attrHoverBrightness())
    return KEL_TRACE(error);
  return nullptr;
}

} // namespace

CDynamicColor::~CDynamicColor() = default;

void CDynamicColor::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  for (const char* name : {"brightness", "contrast", "opacity", "tone", "tone2", "tone3"})
    info->addAttrHandler(CString(name), &forwardColorParam);
  info->addAttrHandler(CString("hover-brightness"), &forwardHoverBrightness);
}

i32 CDynamicColor::parseTone(const CString& text) {
  // The leading $ makes parseInt read the digits as hexadecimal.
  CString prefixed("$");
  prefixed.append(text);
  return prefixed.parseInt(-1);
}

CString CDynamicColor::formatTone(i32 tone) {
  if (tone == -1)
    return CString();
  static const char kDigits[] = "0123456789abcdef";
  char text[7];
  // Each step takes four bits, highest first: 0x3f3e2b shifted by 20 gives 3, then by 16 gives f
  // after the mask. Bits above the lowest 24 are dropped.
  for (i32 i = 0; i < 6; ++i)
    text[i] = kDigits[(tone >> (20 - 4 * i)) & 15];
  text[6] = 0;
  return CString(text);
}

CError* CDynamicColor::init() {
  KEL_TRY(CObject::init());
  if (CError* error = findObjectByAttr<CDynamicPalette>(palette_, CString("palette"), true))
    return KEL_TRACE_CTX(error, getFullName());
  copyDefaultFrom_ = getAttrString("copy-default-from");
  // Not live yet, so attribute stores cause no recompute until setLive is called.
  isLive_ = 0;
  isAlias_ = getAttrBool("is-copy-parent-color") ? 1 : 0;
  auto* parent = dynamic_cast<CDynamicColor*>(getOwner());
  if (isAlias_ && parent == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CDynamicColor_init_NoParentColor Parent dynamic color not found.");

  // The values at init are kept apart from the attributes, which may change later.
  initialBrightness_ = getAttrDouble("brightness");
  initialContrast_ = getAttrDouble("contrast");
  initialOpacity_ = getAttrDouble("opacity");
  initialTone_ = parseTone(getAttrString("tone"));
  initialTone2_ = parseTone(getAttrString("tone2"));
  initialTone3_ = parseTone(getAttrString("tone3"));

  if (CError* error = readEditableFeatures())
    return KEL_TRACE_CTX(error, getFullName());
  brightnessMin_ = getAttrDouble("editable-brightness-min");
  brightnessMax_ = getAttrDouble("editable-brightness-max");

  // The names must be set before the record is acquired and the colour registered, since both
  // calls use them.
  name_ = getName();
  CStringList parts;
  name_.split(parts, '_', true, true);
  hoverName_ = name_;
  hoverName_.append(parts.count() == 1 ? "_Hover" : "Hover");

  if (!isAlias_) {
    const i32 gradientSize = getAttrInt("gradient-size");
    // At least one colour, so that the largest index in getShade, n - 1, is never negative.
    if (gradientSize < 1)
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CDynamicColor_init_BadGradientSize Gradient size not defined.");
    gradientSize_ = gradientSize;
    hoverable_ = getAttrBool("is-hoverable") ? 1 : 0;
    data_ = palette_->acquireColorData(name_, gradientSize, hoverable_ != 0);
  }
  // An alias registers its parent under its own names, so a lookup of the alias leads to the
  // parent. The parent may be an alias too, which is why drawingColor climbs.
  palette_->registerColor(isAlias_ ? parent : this, name_, hoverName_);
  return nullptr;
}

// A sign holds for all letters after it until the next sign, and the text starts as if with a
// plus: "bc-o+t" turns on b, c and t and turns off o. If a letter is repeated, the last one
// counts.
CError* CDynamicColor::readEditableFeatures() {
  editBrightness_ = editContrast_ = editSwitch_ = editOpacity_ = editTone_ = 0;
  const CString& text = getAttrString("editable-features");
  u8 sign = 1;
  for (i32 i = 0; i < text.length(); ++i) {
    switch (text.charAt(i)) {
    case '+': sign = 1; break;
    case '-': sign = 0; break;
    case 'b': editBrightness_ = sign; break;
    case 'c': editContrast_ = sign; break;
    case 'e': editSwitch_ = sign; break;
    case 'o': editOpacity_ = sign; break;
    case 't': editTone_ = sign; break;
    default:
      return KEL_ERROR(
          "@kelstr_CDynamicColor_init_BadEditableFeatures Invalid characters in editable-features attribute.");
    }
  }
  return nullptr;
}

CError* CDynamicColor::updateColor() {
  // Set before the alias test, so isBright follows an alias's own brightness too.
  isBright_ = getAttrDouble("brightness") > 0.0 ? 1 : 0;
  if (isAlias_ || data_ == nullptr)
    return nullptr;
  const bool changed = data_->update(parseTone(getAttrString("tone")), parseTone(getAttrString("tone2")),
                                     parseTone(getAttrString("tone3")), getAttrDouble("brightness"),
                                     getAttrDouble("contrast"), getAttrDouble("opacity"),
                                     getAttrDouble("hover-brightness"));
  // A store that leaves the record as it was does not reach the palette.
  if (changed && palette_ != nullptr)
    KEL_TRY(palette_->onColorChanged());
  return nullptr;
}

CError* CDynamicColor::attrColorParam() {
  if (isLive_)
    KEL_TRY(updateColor());
  return nullptr;
}

CError* CDynamicColor::attrHoverBrightness() {
  if (isLive_ && getAttrBool("is-hoverable"))
    KEL_TRY(updateColor());
  return nullptr;
}

CDynamicColor* CDynamicColor::drawingColor() noexcept {
  CDynamicColor* color = this;
  while (color->isAlias_) {
    auto* owner = dynamic_cast<CDynamicColor*>(color->getOwner());
    // An alias whose owner is no colour ends the climb and is returned itself; it has no record,
    // so getShade gives null.
    if (owner == nullptr)
      break;
    color = owner;
  }
  return color;
}

CColor* CDynamicColor::getShade(f64 position) {
  const CDynamicColorData* data = drawingColor()->data_;
  if (data == nullptr || data->gradientSize() == 0)
    return nullptr;
  const i32 n = data->gradientSize();
  // With 5 colours, position 0.6 gives 2.4 and index 2, while 0.625 gives 2.5 and index 3.
  // Position 2 gives 8, which is outside and selects colour 0; so does a NaN, because the range
  // test below is written as a negation.
  const f64 index = roundAwayFromZero(static_cast<f64>(n - 1) * position);
  // Compared as a double: a far-off position must not overflow the conversion.
  if (!(index >= 0.0 && index <= static_cast<f64>(n - 1)))
    return data->color(0);
  return data->color(static_cast<i32>(index));
}

CColor* CDynamicColor::getHoverShade(f64 position) {
  const CDynamicColorData* data = drawingColor()->data_;
  // A hover colour is a single one, so position matters only in the fallback to the gradient.
  if (data != nullptr && data->hoverColor() != nullptr)
    return data->hoverColor();
  return getShade(position);
}

} // namespace kel
