#pragma once
// CColorPicker (creator tag "ui:color-picker"): the controller of the colour
// editor window. It draws nothing; it finds the editor's views through
// references named by its attributes, fills them from the palette colour
// selected in the list ("color-list" items "title;path" shown by
// "color-list-object"), and writes the user's edits back into that colour's
// "tone", "brightness", "contrast" and "opacity".
//
// Tone: a press or drag in the tone field "grad" (saturation across, value
// down) or the hue strip "spec" moves the selectors, recolours the field's
// hue background "color-fill" and, at the next tick of "update-timer" (an
// interval timer), writes the composed tone into the web-colour readout
// "color-readout" (its "title") and the colour. A text typed into the readout
// ("text-changed") is written at once.
//
// Sliders and checkbox: the ui-params "brightness-param", "contrast-param"
// and "opacity-param" carry 0..1 values in "shared-attribute-value"; the
// "enabled-checkbox" (its "is-active") stands for an on/off colour's state.
// Their changes are written at the next tick. The rows
// "edit-group-brightness", "-contrast", "-enabled", "-opacity" and "-tone"
// are faded out for what the colour does not let the user edit.
//
// Undo: every write of one tick (or of one typed text) goes into one record
// of the palette parameter, so the user undoes a tick's edit as one step.
//
// Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CPicture.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CView.h"

namespace kel {

class CColorPicker : public CView {
public:
  CColorPicker() = default;
  ~CColorPicker() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* onMouseMove(CAttrMap* data) override;
  [[nodiscard]] CError* onMousePress(CAttrMap* data) override;
  [[nodiscard]] CError* onMouseRelease(CAttrMap* data) override;

  [[nodiscard]] virtual CError* onColorIndexUpdate();
  [[nodiscard]] virtual CError* onColorReadoutChanged();
  [[nodiscard]] virtual CError* onUpdateTimer();
  void setPending(i32 flag) noexcept { pending_[flag] = true; }

  enum Pending : i32 { kTone = 0, kBrightness, kContrast, kEnabled, kOpacity, kPendingCount };

  // Layout-unit points: the tone field at (x, y), the hue strip at y.
  void placeToneField(f64 x, f64 y);
  void setHue(f64 y);

  f64 getSaturation() const noexcept { return saturation_; }
  f64 getValue() const noexcept { return value_; }
  const f64* getHueColour() const noexcept { return hueColour_; }
  bool isPending(i32 flag) const noexcept { return pending_[flag]; }
  CDynamicColor* getSelectedColor() { return selected_.resolve(); }

private:
  // Select colour's part after the palette addressing; path under "ui.palette.".
  [[nodiscard]] CError* selectColour(CDynamicColor& colour);
  void syncSelectorsFromText();
  [[nodiscard]] CError* runTick(CDynamicColor& colour);
  // The palette parameter, to bracket a write into one undo record; null without one.
  CUIParam* paletteParam();
  f64 sliderValue(CTarget<CUIParam*>& param);
  bool pointerIn(CTarget<CPicture*>& picture, f64 point[2]);

  CTarget<CUIParam*> brightnessParam_;
  CTarget<CColorFill*> colourFill_;
  CTarget<CValueList*> colourList_;
  CTarget<CTextView*> colourListView_;
  CTarget<CView*> readout_;
  CTarget<CUIParam*> contrastParam_;
  CTarget<CView*> brightnessGroup_;
  CTarget<CView*> contrastGroup_;
  CTarget<CView*> enabledGroup_;
  CTarget<CView*> opacityGroup_;
  CTarget<CView*> toneGroup_;
  CTarget<CView*> checkbox_;
  CTarget<CPicture*> field_;
  CTarget<CPicture*> fieldSelector_;
  f64 saturation_ = 0.0;
  f64 value_ = 0.0;
  bool isWritingTone_ = false;
  bool isDraggingField_ = false;
  bool isDraggingStrip_ = false;
  CTarget<CUIParam*> opacityParam_;
  bool pending_[kPendingCount] = {};
  CTarget<CPicture*> strip_;
  f64 hueColour_[3] = {};
  CTarget<CPicture*> stripSelector_;
  CTarget<CDynamicColor*> selected_;
  CTarget<CObject*> timer_;
};

} // namespace kel
