/*
 * Keeps the views of a colour editor and the selected palette colour in step, in both directions.
 * A list selection or a palette change resolves the colour and copies its attributes into the
 * readout, sliders, checkbox and selectors. Pointer, slider and checkbox edits go the other way in
 * two stages: the handler sets a flag in pending_, and the next timer tick writes the flagged
 * values inside one change of the palette parameter. Typed tone text skips the flags and is
 * written at once. The references must be bound before the first selection is read, because the
 * fill works through them.
 */
#include "UI/Controls/CColorPicker.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/CColorModel.h"
#include "UI/Controls/CPicture.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kel {

namespace {

// The handler slot holds a plain function pointer, which cannot carry a flag, so the flag is a
// template argument. The cast is unchecked: register this for CColorPicker objects alone. Several
// events between two ticks collapse into one write.
template <i32 Flag>
CError* markPending(CObject* object) {
  static_cast<CColorPicker*>(object)->setPending(Flag);
  return nullptr;
}

// A null object counts as success, so an editor layout that lacks a view still gets its other
// views filled.
CError* setInt(CObject* object, const char* name, i32 value) {
  if (object == nullptr)
    return nullptr;
  return object->setAttrInt(CString(name), value);
}

CError* setDouble(CObject* object, const char* name, f64 value) {
  if (object == nullptr)
    return nullptr;
  return object->setAttrDouble(CString(name), value);
}

// Halves round upwards: 255 * 0.5 = 127.5 becomes floor(128.0) = 128. The clamp comes after the
// conversion, so v must already fit an i32.
i32 roundClampedByte(f64 v) {
  return std::clamp(static_cast<i32>(std::floor(v + 0.5)), 0, 255);
}

} // namespace

CColorPicker::~CColorPicker() = default;

void CColorPicker::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  auto add = [&](const char* name, CError* (*handler)(CObject*)) {
    CEventHandler h;
    h.handler = handler;
    info->addEventHandler(CString(name), h);
  };
  add("brightness-update", &markPending<kBrightness>);
  add("color-index-update", &callNamedMemberEvent<&CColorPicker::onColorIndexUpdate>);
  add("color-readout-changed", &callNamedMemberEvent<&CColorPicker::onColorReadoutChanged>);
  add("contrast-update", &markPending<kContrast>);
  add("enabled-update", &markPending<kEnabled>);
  add("opacity-update", &markPending<kOpacity>);
  // A palette change from elsewhere takes the same route as a new list selection, so the controls
  // are read again from the colour.
  add("palette-updated-from-param", &callNamedMemberEvent<&CColorPicker::onColorIndexUpdate>);
  add("update-timer", &callNamedMemberEvent<&CColorPicker::onUpdateTimer>);
}

CError* CColorPicker::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  isWritingTone_ = false;
  isDraggingField_ = false;
  isDraggingStrip_ = false;
  // With the flags set from the start, the first tick has work to do. A completed selectColour
  // clears contrast, opacity and tone, which leaves brightness and enabled for that tick.
  std::fill(std::begin(pending_), std::end(pending_), true);
  return nullptr;
}

CError* CColorPicker::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  auto bind = [&](auto& target, const char* attr) { target.bind(this, CString(), CString(), nullptr, CString(attr)); };
  bind(colourFill_, "color-fill");
  bind(colourList_, "color-list");
  bind(colourListView_, "color-list-object");
  bind(readout_, "color-readout");
  bind(field_, "grad");
  bind(fieldSelector_, "grad-selector");
  bind(strip_, "spec");
  bind(stripSelector_, "spec-selector");
  bind(timer_, "update-timer");
  bind(brightnessParam_, "brightness-param");
  bind(contrastParam_, "contrast-param");
  bind(checkbox_, "enabled-checkbox");
  bind(opacityParam_, "opacity-param");
  bind(brightnessGroup_, "edit-group-brightness");
  bind(contrastGroup_, "edit-group-contrast");
  bind(enabledGroup_, "edit-group-enabled");
  bind(opacityGroup_, "edit-group-opacity");
  bind(toneGroup_, "edit-group-tone");
  // Saturation 0 and value 1, the top left corner of the field, hold until a colour with a
  // readable tone is selected. This needs the selector references bound above.
  placeToneField(0.0, 0.0);
  setHue(0.0);
  colourListView_.listen(CString("selected-paragraph-changed"), CString("color-index-update"));
  brightnessParam_.listen(CString("value-changed"), CString("brightness-update"));
  readout_.listen(CString("text-changed"), CString("color-readout-changed"));
  contrastParam_.listen(CString("value-changed"), CString("contrast-update"));
  checkbox_.listen(CString("state-changed"), CString("enabled-update"));
  opacityParam_.listen(CString("value-changed"), CString("opacity-update"));
  timer_.listen(CString("tick"), CString("update-timer"));
  // Fills the controls from the current selection without waiting for a first selection event.
  if (CError* error = onColorIndexUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  listenObject(CString("ui.palette"), CString("palette-updated-from-param"), CString("palette-updated-from-param"));
  return nullptr;
}

// Stores the tone first and then derives the selector position from the stored values, so a point
// outside the field lands on its edge. Value grows upwards: x at half and y at a quarter of
// kToneFieldSize give saturation 0.5 and value 0.75. The numbers are kept even when the selector
// is missing, since runTick composes the tone from them.
void CColorPicker::placeToneField(f64 x, f64 y) {
  saturation_ = std::clamp(x / kToneFieldSize, 0.0, 1.0);
  value_ = 1.0 - std::clamp(y / kToneFieldSize, 0.0, 1.0);
  CPicture* selector = fieldSelector_.resolve();
  if (selector == nullptr || selector->getArea() == nullptr)
    return;
  const f64 k = getUIScale();
  selector->getArea()->setOuterBorderLeft((saturation_ * kToneFieldSize - 15.0) * k);
  selector->getArea()->setOuterBorderTop(((1.0 - value_) * kToneFieldSize - 15.0) * k);
}

void CColorPicker::setHue(f64 y) {
  const f64 hue = hueFromStrip(y);
  CColor::hueToRGB(hueColour_, hue);
  if (CColorFill* fill = colourFill_.resolve()) {
    fill->getFillColor().setRGBContrast(roundClampedByte(255.0 * hueColour_[0]),
                                        roundClampedByte(255.0 * hueColour_[1]),
                                        roundClampedByte(255.0 * hueColour_[2]), 0.5, 1.0, 0.0);
    fill->invalidate();
  }
  CPicture* selector = stripSelector_.resolve();
  if (selector != nullptr && selector->getArea() != nullptr)
    selector->getArea()->setOuterBorderTop(-kToneFieldSize * hue * getUIScale());
}

// Converts the mouse position to layout units, the inverse of the scaling done when the selectors
// are placed. The point is filled in even when the result is false, which drags outside the
// picture rely on. A missing picture leaves the caller's point untouched, and a scale of zero or
// less is taken as 1 to avoid dividing by it.
bool CColorPicker::pointerIn(CTarget<CPicture*>& picture, f64 point[2]) {
  CPicture* p = picture.resolve();
  if (p == nullptr)
    return false;
  f64 at[2] = {};
  const bool inside = p->getMousePosition(at, false, true);
  const f64 k = getUIScale() > 0.0 ? getUIScale() : 1.0;
  point[0] = at[0] / k;
  point[1] = at[1] / k;
  return inside;
}

CError* CColorPicker::onColorIndexUpdate() {
  CTextView* view = colourListView_.resolve();
  CValueList* list = colourList_.resolve();
  // -1 stands for no view or no wrapper; the range test below then leaves the item empty.
  const i32 index = view != nullptr && view->getTextWrapper() != nullptr ? view->getTextWrapper()->selectedParagraph() : -1;
  CString item;
  if (list != nullptr && index >= 0 && index < list->getTexts().count())
    item = list->getTexts()[index];
  CString path;
  if (!paletteColorPath(item, path))
    return nullptr; // a group title: the previous colour stays
  selected_.bind(this, path, CString(), nullptr, CString());
  selected_.setRequired(true);
  CDynamicColor* colour = selected_.resolve();
  if (colour == nullptr)
    return nullptr;
  if (CError* error = selectColour(*colour))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Copies the colour into the controls. The readout's title has to be set before
// syncSelectorsFromText, which parses the tone back out of it. The first failing write ends the
// fill.
CError* CColorPicker::selectColour(CDynamicColor& colour) {
  if (CView* readout = readout_.resolve())
    KEL_TRY(readout->setAttrText(CString("title"), colour.getAttrString("tone")));
  const bool isOn = colour.getAttrDouble("brightness") > 0.0;
  KEL_TRY(setDouble(brightnessParam_.resolve(), "shared-attribute-value",
                    brightnessToSlider(colour.getAttrDouble("brightness"), colour.getAttrDouble("editable-brightness-min"),
                                       colour.getAttrDouble("editable-brightness-max"))));
  if (CView* checkbox = checkbox_.resolve()) {
    KEL_TRY(setInt(checkbox, "is-active", isOn ? 1 : 0));
    KEL_TRY(setInt(checkbox->getOwner(), "checked", isOn ? 1 : 0));
  }
  // The slider runs against the contrast: contrast 0.75 shows as 0.25. runTick applies the same
  // subtraction on the way back.
  KEL_TRY(setDouble(contrastParam_.resolve(), "shared-attribute-value", 1.0 - colour.getAttrDouble("contrast")));
  KEL_TRY(setDouble(opacityParam_.resolve(), "shared-attribute-value", colour.getAttrDouble("opacity")));
  const i32 tone = colour.isEditableTone() ? 1 : 0;
  KEL_TRY(setInt(field_.resolve(), "opacity", tone));
  KEL_TRY(setInt(strip_.resolve(), "opacity", tone));
  KEL_TRY(setInt(fieldSelector_.resolve(), "is-hidden", 1 - tone));
  KEL_TRY(setInt(stripSelector_.resolve(), "is-hidden", 1 - tone));
  KEL_TRY(setInt(brightnessGroup_.resolve(), "opacity", colour.isEditableBrightness() ? 1 : 0));
  KEL_TRY(setInt(contrastGroup_.resolve(), "opacity", colour.isEditableContrast() ? 1 : 0));
  KEL_TRY(setInt(enabledGroup_.resolve(), "opacity", colour.isEditableBrightness() ? 1 : 0));
  KEL_TRY(setInt(opacityGroup_.resolve(), "opacity", colour.isEditableOpacity() ? 1 : 0));
  KEL_TRY(setInt(toneGroup_.resolve(), "opacity", tone));
  // An on/off colour shows the checkbox row in place of the brightness row, so one of the two is
  // hidden whichever kind is selected.
  const bool isSwitch = colour.isEditableSwitch();
  KEL_TRY(setInt(brightnessGroup_.resolve(), "is-hidden", isSwitch ? 1 : 0));
  KEL_TRY(setInt(enabledGroup_.resolve(), "is-hidden", isSwitch ? 0 : 1));
  syncSelectorsFromText();
  // Filling the params above can raise their change events, which set these flags. Clearing them
  // last keeps the next tick from writing back contrast, opacity and tone that were just read.
  pending_[kContrast] = pending_[kOpacity] = pending_[kTone] = false;
  return nullptr;
}

// Moves the selectors to the tone in the readout without marking it as an edit. It stands still
// while runTick writes a tone, since that write can lead back here through the palette event, and
// a tone text cannot restore every position: black, for one, carries no hue. Text that does not
// parse (-1) leaves the selectors where they are.
void CColorPicker::syncSelectorsFromText() {
  CView* readout = readout_.resolve();
  if (isWritingTone_ || readout == nullptr)
    return;
  const i32 tone = CDynamicColor::parseTone(readout->getAttrString("title"));
  if (tone == -1)
    return;
  const CTonePlace place = tonePlace(tone);
  setHue(place.stripY);
  placeToneField(place.fieldX, place.fieldY);
}

// A press inside the field or strip is used up here even when the tone is not editable, so the
// base class does not see it. A drag can start only from such a press on an editable colour.
CError* CColorPicker::onMousePress(CAttrMap* data) {
  f64 point[2] = {};
  CDynamicColor* colour = selected_.getStoredTarget() != nullptr ? selected_.resolve() : nullptr;
  const bool editable = colour != nullptr && colour->isEditableTone();
  if (pointerIn(field_, point)) {
    if (editable) {
      isDraggingField_ = true;
      placeToneField(point[0], point[1]);
      pending_[kTone] = true;
    }
    return nullptr;
  }
  if (pointerIn(strip_, point)) {
    if (editable) {
      isDraggingStrip_ = true;
      setHue(point[1]);
      pending_[kTone] = true;
    }
    return nullptr;
  }
  if (CError* error = CViewBaseCtlEvents::onMousePress(data))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CColorPicker::onMouseMove(CAttrMap* data) {
  f64 point[2] = {};
  if (isDraggingField_) {
    // The result is ignored on purpose: once a drag has begun, the pointer may leave the field,
    // and placeToneField clamps the point to the edge.
    pointerIn(field_, point);
    placeToneField(point[0], point[1]);
    pending_[kTone] = true;
    return nullptr;
  }
  if (isDraggingStrip_) {
    CDynamicColor* colour = selected_.resolve();
    if (colour != nullptr && colour->isEditableTone()) {
      pointerIn(strip_, point);
      setHue(point[1]);
      pending_[kTone] = true;
    }
    return nullptr;
  }
  if (CError* error = CViewBaseCtlEvents::onMouseMove(data))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Ends the drag but leaves the tone flag alone, so the last position is still written at the next
// tick.
CError* CColorPicker::onMouseRelease(CAttrMap* data) {
  isDraggingField_ = false;
  isDraggingStrip_ = false;
  if (CError* error = CViewBaseCtlEvents::onMouseRelease(data))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Null also when the object found is not a CUIParam; callers then write without a surrounding
// change.
CUIParam* CColorPicker::paletteParam() {
  CObject* param = findObject(CString("ui.palette.ui-param-palette"));
  return param != nullptr ? dynamic_cast<CUIParam*>(param) : nullptr;
}

CError* CColorPicker::onColorReadoutChanged() {
  CDynamicColor* colour = selected_.getStoredTarget() != nullptr ? selected_.resolve() : nullptr;
  CView* readout = readout_.resolve();
  if (colour == nullptr || readout == nullptr || !colour->isEditableTone())
    return nullptr;
  // A text view edited in place keeps the typed text in its paragraph, not
  // in "title": take the paragraph, and keep the title with it.
  CString text = readout->getAttrString("title");
  if (auto* view = dynamic_cast<CTextView*>(readout)) {
    CTextWrapper* wrapper = view->getTextWrapper();
    if (wrapper != nullptr && wrapper->paragraphCount() > 0 && !(wrapper->paragraph(0)->text == text)) {
      text = wrapper->paragraph(0)->text;
      if (CError* error = readout->setAttrText(CString("title"), text))
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  CUIParam* param = paletteParam();
  if (param != nullptr)
    param->beginChange(1, -1);
  // The error is held back until endChange has run, so a failed write cannot leave the change
  // open.
  CError* error = colour->setAttrText(CString("tone"), text);
  if (param != nullptr)
    param->endChange();
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// A missing slider reads as 0.0, which runTick turns into contrast 1.0 or opacity 0.0.
f64 CColorPicker::sliderValue(CTarget<CUIParam*>& param) {
  CUIParam* p = param.resolve();
  return p != nullptr ? p->getAttrDouble("shared-attribute-value") : 0.0;
}

CError* CColorPicker::onUpdateTimer() {
  // Returning before beginChange keeps idle ticks from opening a change on the palette parameter.
  if (std::none_of(std::begin(pending_), std::end(pending_), [](bool b) { return b; }))
    return nullptr;
  CDynamicColor* colour = selected_.getStoredTarget() != nullptr ? selected_.resolve() : nullptr;
  if (colour == nullptr) {
    std::string line = "target null";
    if (!getFullName().isEmpty())
      line += " // " + getFullName().toStdString();
    logMessage(line.c_str(), true);
    return nullptr;
  }
  // One undo record for everything this tick writes.
  CUIParam* param = paletteParam();
  if (param != nullptr)
    param->beginChange(1, -1);
  CError* error = runTick(*colour);
  if (param != nullptr)
    param->endChange();
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Writes the flagged edits that the colour permits. The slider and checkbox flags are cleared
// before their writes, so a failed write is not retried on the next tick; an error also leaves the
// later flags set for that tick.
CError* CColorPicker::runTick(CDynamicColor& colour) {
  if (pending_[kTone] && colour.isEditableTone()) {
    CView* readout = readout_.resolve();
    const CString text = toneText(composeTone(hueColour_, saturation_, value_));
    if (readout != nullptr)
      KEL_TRY(readout->setAttrText(CString("title"), text));
    pending_[kTone] = false;
    isWritingTone_ = true;
    CError* error = colour.setAttrText(CString("tone"), readout != nullptr ? readout->getAttrString("title") : text);
    // Reset before the error is checked: returning with it still set would stop
    // syncSelectorsFromText for good.
    isWritingTone_ = false;
    KEL_TRY(error);
  }
  const f64 min = colour.getAttrDouble("editable-brightness-min");
  const f64 max = colour.getAttrDouble("editable-brightness-max");
  if (pending_[kBrightness]) {
    pending_[kBrightness] = false;
    if (colour.isEditableBrightness() && !colour.isEditableSwitch())
      KEL_TRY(colour.setAttrInt(CString("brightness"), sliderToBrightness(sliderValue(brightnessParam_), min, max)));
  }
  if (pending_[kContrast]) {
    pending_[kContrast] = false;
    if (colour.isEditableContrast())
      KEL_TRY(colour.setAttrDouble(CString("contrast"), 1.0 - sliderValue(contrastParam_)));
  }
  if (pending_[kEnabled]) {
    pending_[kEnabled] = false;
    // An on/off colour takes an end of its own brightness range: with 0 and 100, a ticked box
    // writes 100 and a cleared or missing one writes 0. The brightness slider is ignored for such
    // a colour above.
    if (colour.isEditableBrightness() && colour.isEditableSwitch()) {
      CView* checkbox = checkbox_.resolve();
      const bool active = checkbox != nullptr && checkbox->getAttrBool("is-active");
      KEL_TRY(colour.setAttrDouble(CString("brightness"), active ? max : min));
    }
  }
  if (pending_[kOpacity]) {
    pending_[kOpacity] = false;
    if (colour.isEditableOpacity())
      KEL_TRY(colour.setAttrDouble(CString("opacity"), sliderValue(opacityParam_)));
  }
  return nullptr;
}

} // namespace kel
