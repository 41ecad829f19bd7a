/*
 * Palette switch colours and boolean attributes are folded into text, integer and double
 * attributes that describe the look. Four attribute handlers and one event handler all end in
 * updateStyle, which resolves the colours, passes three flags to writeOutputs and, once that
 * succeeds, redraws the open windows. The flags and results are not kept in members: each run
 * works them out again from the bound targets and attributes, so it does not matter which input
 * changed or in what order.
 */
#include "UI/Palette/CStyle.h"

#include "Core/Tree/CMemberHandlers.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Views/CViewInvalidation.h"
#include "UI/Windows/CWindowSharedData.h"

namespace kel {

namespace {

// One forwarding function per handler: each calls its virtual operation and
// adds this file's trace line to an error.
template <CError* (CStyle::*Handler)()>
CError* forwardAttr(CObject* object, CAttrValue&) {
  // The cast is unchecked; it holds because these functions are registered in CStyle's own class
  // info. The new attribute value is ignored, since the update reads the attributes itself.
  if (CError* error = (static_cast<CStyle*>(object)->*Handler)())
    return KEL_TRACE(error);
  return nullptr;
}

// whenMissing answers for a colour that does not resolve, so each caller chooses its own default.
bool isOn(CTarget<CDynamicColor*>& color, bool whenMissing) {
  CDynamicColor* resolved = color.resolve();
  return resolved != nullptr ? resolved->isBright() : whenMissing;
}

} // namespace

CStyle::~CStyle() = default;

void CStyle::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("ui-flat-panels"), &forwardAttr<&CStyle::attrUiFlatPanels>);
  info->addAttrHandler(CString("ui-shadows"), &forwardAttr<&CStyle::attrUiShadows>);
  info->addAttrHandler(CString("ui-spotlight"), &forwardAttr<&CStyle::attrUiSpotlight>);
  info->addAttrHandler(CString("ui-textures"), &forwardAttr<&CStyle::attrUiTextures>);
  // This name must match the second name given to listen in init, under which the palette's event
  // arrives here.
  addMemberEvent<&CStyle::onPaletteUpdated>(info, "palette-updated");
}

CError* CStyle::init() {
  KEL_TRY(CObject::init());
  palette_.bind(this, CString("ui.palette"), CString(), nullptr, CString());
  palette_.setRequired(true);
  palette_.listen(CString("dynamic-palette-updated"), CString("palette-updated"));
  // Unlike the palette, the three switch colours are not marked as required: isOn has an answer
  // for a missing one.
  flatPanels_.bind(this, CString("ui.palette.FlatPanels"), CString(), nullptr, CString());
  largerPanelBorder_.bind(this, CString("ui.palette.LargerPanelBorder"), CString(), nullptr, CString());
  meterInnerBorder_.bind(this, CString("ui.palette.MeterInnerBorder"), CString(), nullptr, CString());
  windowSharedData_.bind(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
  windowSharedData_.setRequired(true);
  return nullptr;
}

CError* CStyle::attrUiFlatPanels() {
  KEL_TRY(updateStyle());
  return nullptr;
}

CError* CStyle::attrUiShadows() {
  KEL_TRY(updateStyle());
  return nullptr;
}

CError* CStyle::attrUiSpotlight() {
  KEL_TRY(updateStyle());
  return nullptr;
}

CError* CStyle::attrUiTextures() {
  KEL_TRY(updateStyle());
  return nullptr;
}

CError* CStyle::onPaletteUpdated() {
  KEL_TRY(updateStyle());
  return nullptr;
}

CError* CStyle::updateStyle() {
  const bool flat = isOn(flatPanels_, true);
  const bool larger = isOn(largerPanelBorder_, false);
  const bool inner = isOn(meterInnerBorder_, false);
  // A failed write returns before the redraw; outputs written before the failure keep their new
  // values.
  KEL_TRY(writeOutputs(flat, larger, inner));
  redrawOpenWindows();
  return nullptr;
}

CError* CStyle::writeOutputs(bool flat, bool larger, bool inner) {
  const bool shadows = getAttrBool("ui-shadows");
  const bool spotlight = getAttrBool("ui-spotlight");
  const bool textures = getAttrBool("ui-textures");
  const auto text = [this](const char* name, const char* value) {
    return setAttrText(CString(name), CString(value));
  };
  KEL_TRY(text("title-frame-spread", larger ? "0.25" : "1"));
  KEL_TRY(text("title-frame-caption-border", larger ? "B4" : "B5.5"));
  KEL_TRY(text("title-frame-spread-overlays", larger ? "-1.75" : "-1"));
  KEL_TRY(text("meter-inner-border", inner ? "1" : "0"));
  KEL_TRY(text("meter-inner-border-spread", inner ? "3" : "2"));
  KEL_TRY(text("meter-inner-border-spread2", inner ? "5" : "4"));
  // Both "hidden" outputs are inverted: a switch that is on writes 0.
  KEL_TRY(setAttrInt(CString("is-global-light-hidden"), spotlight ? 0 : 1));
  KEL_TRY(setAttrInt(CString("is-shadow-hidden"), shadows ? 0 : 1));
  // Flat panels win over the spotlight: flat gives 0.0 either way, otherwise the spotlight lowers
  // 1.0 to 0.66.
  KEL_TRY(setAttrDouble(CString("overlay-gradient-opacity"), flat ? 0.0 : (spotlight ? 0.66 : 1.0)));
  KEL_TRY(setAttrDouble(CString("scroller-shadow-opacity"), shadows ? 0.33 : 0.0));
  KEL_TRY(setAttrDouble(CString("overlay-texture-opacity"),
                        textures ? (flat ? 0.75 : 1.0) : (flat ? 0.0 : 0.33)));
  KEL_TRY(setAttrDouble(CString("overlay-texture-opacity-bg"), textures ? 1.0 : 0.0));
  // The condition groups as (textures || flat), so "RealisticPanel" needs both off. The gradient
  // colour below depends on textures alone: flat without textures gives "Panel" with
  // "RealisticPanelGradient".
  KEL_TRY(text("panel-color", textures || flat ? "Panel" : "RealisticPanel"));
  KEL_TRY(text("panel-gradient-color", textures ? "PanelGradient" : "RealisticPanelGradient"));
  return nullptr;
}

void CStyle::redrawOpenWindows() {
  // Without the shared window data (declared before the style, but a tree
  // may lack it) there is no window to redraw.
  CWindowSharedData* shared = windowSharedData_.resolve();
  if (shared == nullptr)
    return;
  // A copy: a redraw may open or close a window.
  const CStringList paths(shared->getOpenWindows());
  for (const CString* path : paths) {
    // Each path is looked up only when its turn comes, so a window closed by an earlier redraw is
    // skipped.
    CObject* window = findObject(*path);
    if (window == nullptr || window->getOwner() == nullptr)
      continue;
    // The window's owner is what gets invalidated; an owner without that interface is passed over.
    if (auto* view = dynamic_cast<CViewInvalidation*>(window->getOwner()))
      view->invalidate();
  }
}

} // namespace kel
