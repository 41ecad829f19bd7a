#pragma once
// CStyle (creator tag "ui:style"): turns the global look switches into the
// values view declarations read, declared once as "ui.style".
//
// Inputs: the bool attributes "ui-shadows", "ui-spotlight" and "ui-textures"
// (bound to the user's global settings) and three switch colours of the
// palette, on when their brightness is above 0: "FlatPanels",
// "LargerPanelBorder", "MeterInnerBorder". Outputs: attributes of the style
// itself ("title-frame-spread", "panel-color", "overlay-texture-opacity", ...),
// which views follow through references such as "{*/ui.style panel-color}".
//
// Call sequence: init binds the references; every change of an input
// attribute and every "dynamic-palette-updated" of the palette runs
// updateStyle, which writes all outputs and redraws every open window.
// Before the palette exists, flat panels count as on and the two border
// switches as off.
//
// Ownership: references only. Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/Tree/CTarget.h"

namespace kel {

class CDynamicColor;
class CDynamicPalette;
class CWindowSharedData;

class CStyle : public CObject {
public:
  CStyle() = default;
  ~CStyle() override;

  static void registerClassInfo(CObjectClassInfo* info);

  // Writes every output attribute, then redraws the open windows.
  [[nodiscard]] CError* updateStyle();

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] virtual CError* attrUiFlatPanels();
  [[nodiscard]] virtual CError* attrUiShadows();
  [[nodiscard]] virtual CError* attrUiSpotlight();
  [[nodiscard]] virtual CError* attrUiTextures();
  // Handler of the event "palette-updated".
  [[nodiscard]] virtual CError* onPaletteUpdated();

private:
  [[nodiscard]] CError* writeOutputs(bool flat, bool larger, bool inner);
  void redrawOpenWindows();

  CTarget<CDynamicColor*> flatPanels_;
  CTarget<CDynamicColor*> largerPanelBorder_;
  CTarget<CDynamicColor*> meterInnerBorder_;
  CTarget<CDynamicPalette*> palette_;
  CTarget<CWindowSharedData*> windowSharedData_;
};

} // namespace kel
