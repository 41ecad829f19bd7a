#pragma once
// CDynamicColor (creator tag "ui:dynamic-color"): one named entry of the
// user-editable colour palette (CDynamicPalette).
//
// From a tone (six hexadecimal digits, red first), optional second and third
// tones, a brightness (CIE L* offset), a contrast, an opacity and a hover
// brightness, the colour computes a gradient of "gradient-size" CColor ramps
// and, when "is-hoverable", one hover ramp, into a CDynamicColorData record
// that the palette owns and caches between sessions. An alias
// ("is-copy-parent-color") has no record: the palette finds its owner colour
// under the alias's names.
//
// Call sequence: declared under the palette or under another colour; init
// reads the attributes and registers the names with the palette; the
// palette's apply pass marks the colour live and recomputes it once; from
// then on each store of "brightness", "contrast", "opacity", "tone", "tone2",
// "tone3" (and "hover-brightness" of a hoverable colour) recomputes at once.
// Views never draw with the colour itself: they ask the palette by name.
//
// Names: the hover name is name + "_Hover" when the name has no '_'
// separated parts ("Panel_Hover"), else name + "Hover" ("Button_ActiveHover").
//
// Ownership: the record belongs to the palette and outlives the colour.
// Threads: user-interface thread only; nothing is locked.

#include "Core/Tree/CObject.h"
#include "Other/Graphics/CColor.h"

namespace kel {

class CDynamicColorData;
class CDynamicPalette;

class CDynamicColor : public CObject {
public:
  CDynamicColor() = default;
  ~CDynamicColor() override;

  static void registerClassInfo(CObjectClassInfo* info);

  //==== computing
  // Recomputes from the current attributes; tells the palette when the
  // record changed.
  [[nodiscard]] CError* updateColor();
  // "3f3e2b" -> 0x3f3e2b; empty text or a character that is no hex digit -> -1.
  static i32 parseTone(const CString& text);
  // The tone as six lower-case hex digits; -1 gives the empty text.
  static CString formatTone(i32 tone);

  //==== drawing
  // The gradient colour at position 0..1 of the first colour, from this one
  // up through its owners, that is no alias: index (n - 1) * position rounded
  // half away from zero; an index outside the gradient selects colour 0.
  // Null only when that colour has no record.
  CColor* getShade(f64 position);
  // That colour's hover colour, else its gradient colour at the position.
  CColor* getHoverShade(f64 position);

  //==== state read by the palette, the style and the colour editor
  CDynamicColorData* getData() const noexcept { return data_; }
  // The shape init asked the palette for (0 and false for an alias).
  i32 getGradientSize() const noexcept { return gradientSize_; }
  bool isHoverable() const noexcept { return hoverable_ != 0; }
  CDynamicPalette* getPalette() const noexcept { return palette_; }
  const CString& getColorName() const noexcept { return name_; }
  const CString& getHoverName() const noexcept { return hoverName_; }
  const CString& getCopyDefaultFrom() const noexcept { return copyDefaultFrom_; }
  f64 getBrightnessMin() const noexcept { return brightnessMin_; }
  f64 getBrightnessMax() const noexcept { return brightnessMax_; }
  bool isAlias() const noexcept { return isAlias_ != 0; }
  bool isLive() const noexcept { return isLive_ != 0; }
  void setLive(bool live) noexcept { isLive_ = live ? 1 : 0; }
  bool isEditableBrightness() const noexcept { return editBrightness_ != 0; }
  bool isEditableContrast() const noexcept { return editContrast_ != 0; }
  bool isEditableSwitch() const noexcept { return editSwitch_ != 0; }
  bool isEditableOpacity() const noexcept { return editOpacity_ != 0; }
  bool isEditableTone() const noexcept { return editTone_ != 0; }
  // Any of brightness, contrast, opacity or tone (the switch alone is not).
  bool hasEditableValue() const noexcept {
    return editBrightness_ != 0 || editContrast_ != 0 || editOpacity_ != 0 || editTone_ != 0;
  }
  // Brightness above 0 at the last recompute: a switch colour that is on.
  bool isBright() const noexcept { return isBright_ != 0; }
  bool isAppliedFromParam() const noexcept { return appliedFromParam_ != 0; }
  void setAppliedFromParam(bool applied) noexcept { appliedFromParam_ = applied ? 1 : 0; }
  f64 getInitialBrightness() const noexcept { return initialBrightness_; }
  f64 getInitialContrast() const noexcept { return initialContrast_; }
  f64 getInitialOpacity() const noexcept { return initialOpacity_; }
  i32 getInitialTone() const noexcept { return initialTone_; }

  //==== overrides
  [[nodiscard]] CError* init() override;
  // Handler of "brightness", "contrast", "opacity", "tone", "tone2", "tone3".
  [[nodiscard]] virtual CError* attrColorParam();
  // Handler of "hover-brightness".
  [[nodiscard]] virtual CError* attrHoverBrightness();

private:
  // The colour whose record draws this one: this, or the nearest owner that is no alias.
  CDynamicColor* drawingColor() noexcept;
  [[nodiscard]] CError* readEditableFeatures();

  CDynamicColorData* data_ = nullptr; // the palette's
  CString name_;
  CString hoverName_;
  CString copyDefaultFrom_;
  f64 brightnessMin_ = 0.0;
  f64 brightnessMax_ = 0.0;
  CDynamicPalette* palette_ = nullptr;
  u8 isLive_ = 0;
  u8 isAlias_ = 0;
  u8 editBrightness_ = 0;
  u8 editContrast_ = 0;
  u8 editSwitch_ = 0;
  u8 editOpacity_ = 0;
  u8 editTone_ = 0;
  u8 isBright_ = 0;
  u8 appliedFromParam_ = 0;
  u8 hoverable_ = 0;
  i32 gradientSize_ = 0;
  f64 initialBrightness_ = 0.0;
  f64 initialContrast_ = 0.0;
  f64 initialOpacity_ = 0.0;
  i32 initialTone_ = -1;
  i32 initialTone2_ = -1;
  i32 initialTone3_ = -1;
};

} // namespace kel
