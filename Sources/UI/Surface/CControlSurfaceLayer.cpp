/*
 * Gives one layer of a control surface its points, its ui-params and its settings, while the
 * layer's record itself stays with the surface and is reached by index. init finds the surface and
 * adds the layer, which must happen before anything can be stored in the record; initChilds then
 * builds the points, from a declared count or from child objects. Some attribute handlers change
 * the defaults for new points and rebuild the list on a real change, others hand their value to
 * the surface or its record. Later ui-param changes are passed to the surface, and a changed count
 * rebuilds the points first.
 */
#include "UI/Surface/CControlSurfaceLayer.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Surface/CControlSurface.h"

#include <vector>

namespace kel {

namespace {

// The attribute's text of an object, read as a bool or a double only when
// written; unset attributes leave the caller's default.
bool hasText(const CObject* object, const char* name) { return !object->getAttrString(name).isEmpty(); }

// Unknown or empty text gives the fallback, so a point without a usable "kind" takes the
// template's, and a layer keeps the one it had.
i32 kindOf(const CString& text, i32 fallback) {
  if (text == CString("anchor"))
    return 3;
  if (text == CString("point"))
    return 0;
  return fallback;
}

// Children with any other tag are neither counted nor built as points.
const CString kPointTag("ui:cs-point");

} // namespace

CControlSurfaceLayer::~CControlSurfaceLayer() = default;

// "point-count" and "filter-mode-value-list" have no handler here: buildPoints and init read them
// directly, so writing "point-count" needs a buildPoints call after it to take effect.
void CControlSurfaceLayer::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("base-point-num"), &callMemberAttr<&CControlSurfaceLayer::attrBasePointNum>);
  info->addAttrHandler(CString("color"), &callMemberAttr<&CControlSurfaceLayer::attrColor>);
  info->addAttrHandler(CString("color-swatch"), &callMemberAttr<&CControlSurfaceLayer::attrColorSwatch>);
  info->addAttrHandler(CString("freeform-drawing-distance-threshold"),
                       &callMemberAttr<&CControlSurfaceLayer::attrFreeformDrawingDistanceThreshold>);
  info->addAttrHandler(CString("freeform-drawing-point-count"),
                       &callMemberAttr<&CControlSurfaceLayer::attrFreeformDrawingPointCount>);
  info->addAttrHandler(CString("is-balanced"), &callMemberAttr<&CControlSurfaceLayer::attrIsBalanced>);
  info->addAttrHandler(CString("is-drag-segments"), &callMemberAttr<&CControlSurfaceLayer::attrIsDragSegments>);
  info->addAttrHandler(CString("is-editable"), &callMemberAttr<&CControlSurfaceLayer::attrIsEditable>);
  info->addAttrHandler(CString("is-fixed-x"), &callMemberAttr<&CControlSurfaceLayer::attrIsFixedX>);
  info->addAttrHandler(CString("is-fixed-y"), &callMemberAttr<&CControlSurfaceLayer::attrIsFixedY>);
  info->addAttrHandler(CString("is-sorted"), &callMemberAttr<&CControlSurfaceLayer::attrIsSorted>);
  info->addAttrHandler(CString("is-vertical"), &callMemberAttr<&CControlSurfaceLayer::attrIsVertical>);
  info->addAttrHandler(CString("is-hidden"), &callMemberAttr<&CControlSurfaceLayer::attrIsHidden>);
  info->addAttrHandler(CString("linked-layer"), &callMemberAttr<&CControlSurfaceLayer::attrLinkedLayer>);
  info->addAttrHandler(CString("kind"), &callMemberAttr<&CControlSurfaceLayer::attrKind>);
  info->addAttrHandler(CString("min-distance"), &callMemberAttr<&CControlSurfaceLayer::attrMinDistance>);
  info->addAttrHandler(CString("min-max-x"), &callMemberAttr<&CControlSurfaceLayer::attrMinMaxX>);
  info->addAttrHandler(CString("min-max-y"), &callMemberAttr<&CControlSurfaceLayer::attrMinMaxY>);
  info->addAttrHandler(CString("min-max-y-alt"), &callMemberAttr<&CControlSurfaceLayer::attrMinMaxYAlt>);
}

// Null until init has found the surface, so handlers that may run earlier must check the result.
// The record is looked up by index on every call instead of being held as a pointer.
CControlSurfaceStructs::CLayerData* CControlSurfaceLayer::record() const {
  return surface != nullptr ? surface->getLayer(layerIndex) : nullptr;
}

CError* CControlSurfaceLayer::init() {
  KEL_TRY(CObject::init());
  CControlSurface* found = nullptr;
  // A layer for which this lookup reports an error fails to initialise and is never added to a
  // surface.
  if (CError* error = findObjectChecked<CControlSurface>(found, CString("^")))
    return KEL_TRACE_CTX(error, getFullName());
  surface = found;
  // Both surface and layerIndex must be set before record() is used below.
  layerIndex = surface->addLayer(getName());
  CString path;
  makeFullPath(path, getAttrString("filter-mode-value-list"));
  record()->filterModeValueList = path;
  return nullptr;
}

CError* CControlSurfaceLayer::initChilds() {
  // The base call comes first because buildPoints walks the children when no count is declared.
  KEL_TRY(CObject::initChilds());
  if (CError* error = buildPoints())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Builds the whole list anew from the attributes and the template, not from where the points are
// now. A non-zero "point-count" wins and the children are then ignored; a count of 0 makes one
// point per tagged child. A negative count gives an empty list.
CError* CControlSurfaceLayer::buildPoints() {
  CControlSurfaceStructs::CLayerData* layer = record();
  if (layer == nullptr)
    return nullptr;
  const i32 declared = getAttrInt("point-count");
  // The number of points is needed before any is made, because the balanced spacing depends on it.
  i32 n = declared;
  if (n == 0)
    for (CObject* child : getChildren())
      if (child->getTag() == kPointTag)
        ++n;
  // Balanced points are spread evenly over 0..1 with both ends used: five points get step 1 / 4
  // and sit at 0, 0.25, 0.5, 0.75 and 1. A single point stays in the middle at 0.5, which also
  // avoids dividing by zero.
  f64 step = 0.0;
  f64 pos = 0.5;
  if (n >= 2) {
    step = 1.0 / (n - 1);
    pos = 0.0;
  }
  std::vector<CControlSurfaceStructs::CPointData> built;
  if (declared == 0) {
    for (CObject* child : getChildren()) {
      if (child->getTag() != kPointTag)
        continue;
      CControlSurfaceStructs::CPointData p;
      p.colorIndex = child->getAttrInt("color");
      // A colour of -1 stands for none of its own, so the template's is used.
      if (p.colorIndex == -1)
        p.colorIndex = pointTemplate.colorIndex;
      // The text is tested first so that a child's written false can override a template's true.
      p.isFixedX = hasText(child, "is-fixed-x") ? child->getAttrBool("is-fixed-x") : pointTemplate.isFixedX;
      p.isFixedY = hasText(child, "is-fixed-y") ? child->getAttrBool("is-fixed-y") : pointTemplate.isFixedY;
      p.kind = kindOf(child->getAttrString("kind"), pointTemplate.kind);
      // An own "x" or "y" wins over the balanced position. The spread runs along x in a vertical
      // layer and along y otherwise; the other axis starts at 0.
      p.valueX = p.posX = hasText(child, "x") ? child->getAttrDouble("x") : (isBalanced && isVertical ? pos : 0.0);
      p.valueY = p.posY = hasText(child, "y") ? child->getAttrDouble("y") : (isBalanced && !isVertical ? pos : 0.0);
      // Advances even when the child gave its own position, so the others keep their places: of
      // three children whose middle one has its own "y", the last still gets 1.
      pos += step;
      built.push_back(p);
    }
  } else {
    for (i32 i = 0; i < declared; ++i) {
      CControlSurfaceStructs::CPointData p;
      p.numberBase = pointTemplate.numberBase;
      p.colorIndex = pointTemplate.colorIndex;
      p.kind = pointTemplate.kind;
      p.isFixedX = pointTemplate.isFixedX;
      p.isFixedY = pointTemplate.isFixedY;
      // Unbalanced points all start at 0 on both axes.
      const f64 spread = isBalanced ? pos : 0.0;
      p.valueX = p.posX = isVertical ? spread : 0.0;
      p.valueY = p.posY = isVertical ? 0.0 : spread;
      pos += step;
      built.push_back(p);
    }
  }
  // The record's copy of the template is refreshed before the surface is given the new count and
  // points.
  layer->pointTemplate = pointTemplate;
  // When the count is refused, the error leaves before replaceLayerPoints, so the new list is not
  // handed over.
  if (CError* error = surface->setPointCount(layerIndex, static_cast<i32>(built.size())))
    return KEL_TRACE_CTX(error, getFullName());
  surface->replaceLayerPoints(layerIndex, built);
  return nullptr;
}

// Callers store the new value before calling this, since buildPoints reads the members. An
// unchanged value costs no rebuild, which would put the points back to their attribute positions.
CError* CControlSurfaceLayer::rebuildIf(bool changed) {
  // While loading, the children are not there yet; initChilds builds then.
  if (!changed || getLifeState() < 3)
    return nullptr;
  if (CError* error = buildPoints())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Files a ui-param under the record field its name selects. A name not in the table is ignored
// without an error, and a later ui-param of the same name replaces the earlier one, so a new kind
// of ui-param needs a row here as well as a field.
void CControlSurfaceLayer::setSingleUIParam(CUIParam* uiParam) {
  CControlSurfaceStructs::CLayerData* layer = record();
  if (layer == nullptr)
    return;
  using Slot = CUIParam* CControlSurfaceStructs::CLayerData::*;
  static const std::pair<const char*, Slot> slots[] = {
      {"ui-param-xy", &CControlSurfaceStructs::CLayerData::uiParamXY},
      {"ui-param-x", &CControlSurfaceStructs::CLayerData::uiParamX},
      {"ui-param-y", &CControlSurfaceStructs::CLayerData::uiParamY},
      {"ui-param-bw", &CControlSurfaceStructs::CLayerData::uiParamBw},
      {"ui-param-dyn", &CControlSurfaceStructs::CLayerData::uiParamDyn},
      {"ui-param-filter-mode", &CControlSurfaceStructs::CLayerData::uiParamFilterMode},
      {"ui-param-prev-filter-mode", &CControlSurfaceStructs::CLayerData::uiParamPrevFilterMode},
      {"ui-param-count", &CControlSurfaceStructs::CLayerData::uiParamCount},
      {"ui-param-sel", &CControlSurfaceStructs::CLayerData::uiParamSel},
      {"ui-param-hover", &CControlSurfaceStructs::CLayerData::uiParamHover},
      {"ui-param-reset", &CControlSurfaceStructs::CLayerData::uiParamReset},
      {"ui-param-freeform-drawing", &CControlSurfaceStructs::CLayerData::uiParamFreeformDrawing},
      {"ui-param-hide-points", &CControlSurfaceStructs::CLayerData::uiParamHidePoints},
  };
  const CString name = uiParam->getName();
  for (const auto& [slotName, slot] : slots) {
    if (name == CString(slotName)) {
      layer->*slot = uiParam;
      // The count is also kept in this object, so that handleSingleUIParam can recognise its
      // changes.
      if (slot == &CControlSurfaceStructs::CLayerData::uiParamCount)
        uiParamCount = uiParam;
      return;
    }
  }
}

void CControlSurfaceLayer::onUIParamActivated(CUIParam* uiParam) {
  (void)uiParam;
  if (surface != nullptr)
    surface->updateLayerActivity(layerIndex);
}

// Any one ui-param going inactive marks the whole layer inactive, whichever it was. Activation
// does not simply mark it active but leaves the update to the surface.
void CControlSurfaceLayer::onUIParamDeactivated(CUIParam* uiParam) {
  (void)uiParam;
  if (surface != nullptr)
    surface->markLayerInactive(layerIndex);
}

CError* CControlSurfaceLayer::handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) {
  if (surface == nullptr)
    return nullptr;
  // The null test keeps a null uiParam from matching a count that was never set.
  if (uiParam == uiParamCount && uiParamCount != nullptr) {
    // Written to the attribute because buildPoints takes its count from there. A value of 0
    // therefore does not empty the layer but falls back to the tagged children.
    if (CError* error = setAttrDouble(CString("point-count"), uiParam->getPlainValue(0)[0]))
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = buildPoints())
      return KEL_TRACE_CTX(error, getFullName());
  }
  // Comes after the rebuild, so the surface handles the change with the new number of points in
  // place.
  if (CError* error = surface->onLayerParamChange(layerIndex, uiParam, firstElement, elementCount))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CControlSurfaceLayer::attrBasePointNum(CAttrValue& value) {
  const CString& text = value.getText();
  if (text.isEmpty())
    return nullptr;
  // Only the first character counts, as its character code: "1" gives 49, and so does "10". Empty
  // text leaves the earlier base.
  const i32 code = static_cast<i32>(text.charAt(0));
  const bool changed = code != pointTemplate.numberBase;
  pointTemplate.numberBase = code;
  return rebuildIf(changed);
}

CError* CControlSurfaceLayer::attrColor(CAttrValue& value) {
  const i32 color = value.getInt();
  const bool changed = color != pointTemplate.colorIndex;
  pointTemplate.colorIndex = color;
  return rebuildIf(changed);
}

CError* CControlSurfaceLayer::attrColorSwatch(CAttrValue& value) {
  if (value.getText().isEmpty() || surface == nullptr)
    return nullptr;
  CColorSwatch* swatch = nullptr;
  // The lookup takes the attribute's name, not the text in value, which is only tested for being
  // empty. A swatch left null is still passed on.
  if (CError* error = findObjectByAttr<CColorSwatch>(swatch, CString("color-swatch"), false))
    return KEL_TRACE_CTX(error, getFullName());
  surface->setLayerColorSwatch(layerIndex, swatch);
  return nullptr;
}

// This object keeps no copy, so a value that arrives before init has found the surface is dropped.
// The other handlers that only forward to the surface behave the same way.
CError* CControlSurfaceLayer::attrFreeformDrawingDistanceThreshold(CAttrValue& value) {
  if (surface != nullptr)
    surface->setLayerFreeformDistance(layerIndex, value.getDouble());
  return nullptr;
}

CError* CControlSurfaceLayer::attrFreeformDrawingPointCount(CAttrValue& value) {
  if (surface != nullptr)
    surface->setLayerFreeformPointCount(layerIndex, value.getInt());
  return nullptr;
}

CError* CControlSurfaceLayer::attrIsBalanced(CAttrValue& value) {
  const bool v = value.getBool();
  const bool changed = v != isBalanced;
  isBalanced = v;
  return rebuildIf(changed);
}

CError* CControlSurfaceLayer::attrIsDragSegments(CAttrValue& value) {
  if (surface != nullptr)
    surface->setLayerDragSegments(layerIndex, value.getBool());
  return nullptr;
}

CError* CControlSurfaceLayer::attrIsEditable(CAttrValue& value) {
  if (surface != nullptr)
    surface->setLayerEditable(layerIndex, value.getBool());
  return nullptr;
}

CError* CControlSurfaceLayer::attrIsFixedX(CAttrValue& value) {
  const bool v = value.getBool();
  const bool changed = v != pointTemplate.isFixedX;
  pointTemplate.isFixedX = v;
  return rebuildIf(changed);
}

CError* CControlSurfaceLayer::attrIsFixedY(CAttrValue& value) {
  const bool v = value.getBool();
  const bool changed = v != pointTemplate.isFixedY;
  pointTemplate.isFixedY = v;
  return rebuildIf(changed);
}

CError* CControlSurfaceLayer::attrIsSorted(CAttrValue& value) {
  if (surface != nullptr)
    surface->setLayerSorted(layerIndex, value.getBool());
  return nullptr;
}

CError* CControlSurfaceLayer::attrIsVertical(CAttrValue& value) {
  // Kept here as well because buildPoints picks the axis of the balanced spread from it; unlike
  // attrIsBalanced, this does not start a rebuild.
  isVertical = value.getBool();
  if (surface != nullptr)
    surface->setLayerVertical(layerIndex, isVertical);
  return nullptr;
}

CError* CControlSurfaceLayer::attrIsHidden(CAttrValue& value) {
  if (surface != nullptr)
    surface->setLayerVisible(layerIndex, !value.getBool());
  return nullptr;
}

CError* CControlSurfaceLayer::attrLinkedLayer(CAttrValue& value) {
  // Only the text is stored and nothing is looked up here, so empty text clears the link.
  if (CControlSurfaceStructs::CLayerData* layer = record())
    layer->linkedLayer = value.getText();
  return nullptr;
}

CError* CControlSurfaceLayer::attrKind(CAttrValue& value) {
  // Unrecognised text returns the present kind, so it counts as unchanged and causes no rebuild.
  const i32 kind = kindOf(value.getText(), pointTemplate.kind);
  const bool changed = kind != pointTemplate.kind;
  pointTemplate.kind = kind;
  return rebuildIf(changed);
}

CError* CControlSurfaceLayer::attrMinDistance(CAttrValue& value) {
  if (CControlSurfaceStructs::CLayerData* layer = record())
    layer->minDistance = value.getDouble();
  return nullptr;
}

// Shared by the three range attributes: field says both which target of the record to bind and,
// below, which attribute names the range. Empty text or a range that is not found leaves the
// earlier binding as it was.
CError* CControlSurfaceLayer::bindRange(CAttrValue& value, CTarget<CMinMax*> CControlSurfaceStructs::CLayerData::*field,
                                        bool listen) {
  CControlSurfaceStructs::CLayerData* layer = record();
  if (layer == nullptr || value.getText().isEmpty())
    return nullptr;
  CMinMax* range = nullptr;
  CString attrName;
  if (field == &CControlSurfaceStructs::CLayerData::rangeX)
    attrName = CString("min-max-x");
  else if (field == &CControlSurfaceStructs::CLayerData::rangeY)
    attrName = CString("min-max-y");
  else
    attrName = CString("min-max-y-alt");
  if (CError* error = findObjectByAttr<CMinMax>(range, attrName, false))
    return KEL_TRACE_CTX(error, getFullName());
  if (range == nullptr)
    return nullptr;
  CTarget<CMinMax*>& target = layer->*field;
  // Bound with the surface as owner, not this layer, and by the range's full name. A non-null
  // record implies a surface, so it needs no check of its own.
  target.bind(surface, range->getFullName(), CString(), nullptr, CString());
  // The x and y ranges listen for "min-max-update", on which the surface's layers re-read their
  // ui-params; the alternative y range is marked required instead.
  if (listen)
    target.listen(CString("min-max-update"), CString("min-max-update"));
  else
    target.setRequired(true);
  return nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxX(CAttrValue& value) {
  return bindRange(value, &CControlSurfaceStructs::CLayerData::rangeX, true);
}

CError* CControlSurfaceLayer::attrMinMaxY(CAttrValue& value) {
  return bindRange(value, &CControlSurfaceStructs::CLayerData::rangeY, true);
}

CError* CControlSurfaceLayer::attrMinMaxYAlt(CAttrValue& value) {
  return bindRange(value, &CControlSurfaceStructs::CLayerData::rangeYAlt, false);
}

} // namespace kel
