#pragma once
// CControlSurfaceLayer (creator tag "ui:control-surface-layer"): a non-visual
// child of a control surface that declares one layer of points. It owns one
// layer record in its surface and keeps it filled: its ui-param children
// register under their own names ("ui-param-x", "ui-param-count", ...) and
// land in the record slot of that name; its attributes set the record's
// flags, range objects and colour swatch and the defaults of its points; it
// builds the layer's points at initChilds (from "point-count", or from its
// "ui:cs-point" children) and again whenever a point-shaping attribute or
// the count ui-param changes. Every change of its ui-params goes on to the
// surface, which keeps the point records in step.
//
// Call sequence: init (find the surface, add the record), the queued
// attribute handlers, the children (ui-params register), initChilds (build).
//
// Ownership: the record belongs to the surface; the ui-params are children.
// Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Surface/CControlSurfaceStructs.h"

namespace kel {

class CControlSurface;

class CControlSurfaceLayer : public CObject, public CUIParamUpdateHandler {
public:
  CControlSurfaceLayer() = default;
  ~CControlSurfaceLayer() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

  [[nodiscard]] CError* attrBasePointNum(CAttrValue& value);
  [[nodiscard]] CError* attrColor(CAttrValue& value);
  [[nodiscard]] CError* attrColorSwatch(CAttrValue& value);
  [[nodiscard]] CError* attrFreeformDrawingDistanceThreshold(CAttrValue& value);
  [[nodiscard]] CError* attrFreeformDrawingPointCount(CAttrValue& value);
  [[nodiscard]] CError* attrIsBalanced(CAttrValue& value);
  [[nodiscard]] CError* attrIsDragSegments(CAttrValue& value);
  [[nodiscard]] CError* attrIsEditable(CAttrValue& value);
  [[nodiscard]] CError* attrIsFixedX(CAttrValue& value);
  [[nodiscard]] CError* attrIsFixedY(CAttrValue& value);
  [[nodiscard]] CError* attrIsSorted(CAttrValue& value);
  [[nodiscard]] CError* attrIsVertical(CAttrValue& value);
  [[nodiscard]] CError* attrIsHidden(CAttrValue& value);
  [[nodiscard]] CError* attrLinkedLayer(CAttrValue& value);
  [[nodiscard]] CError* attrKind(CAttrValue& value);
  [[nodiscard]] CError* attrMinDistance(CAttrValue& value);
  [[nodiscard]] CError* attrMinMaxX(CAttrValue& value);
  [[nodiscard]] CError* attrMinMaxY(CAttrValue& value);
  [[nodiscard]] CError* attrMinMaxYAlt(CAttrValue& value);

  // Builds the layer's points and hands them to the surface.
  [[nodiscard]] CError* buildPoints();

  CControlSurfaceStructs::CPointData pointTemplate;
  CControlSurface* surface = nullptr;
  bool isBalanced = false;
  bool isVertical = false;
  i32 layerIndex = -1;
  CUIParam* uiParamCount = nullptr;

private:
  CControlSurfaceStructs::CLayerData* record() const;
  // Rebuilds the points when a point-shaping setting changed, once loaded.
  [[nodiscard]] CError* rebuildIf(bool changed);
  [[nodiscard]] CError* bindRange(CAttrValue& value, CTarget<CMinMax*> CControlSurfaceStructs::CLayerData::*field,
                                  bool listen);
};

} // namespace kel
