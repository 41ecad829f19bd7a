#pragma once
// Test support for the equaliser control surface: the parameter-control
// fixture plus the product's equaliser parameters, their bridges, the range
// objects and a group selector, and a surface built in the order the
// document loader builds one (surface init, each layer's init, its ui-param
// children, the layer's initChilds, then the surface's initChilds).
//
//   ui
//     groupsel                         the group selector ui-params follow
//     min-max-freq, min-max-gain, ...  range objects
//     eq-*-bridge, xo-*-bridge         bridges of the equaliser parameters
//     root.surface                     the surface, with its layers
//     params                           writers: ui-params the tests write through

#include "UI/Binding/CMinMax.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Surface/CControlSurfaceLayer.h"

#include "Support/CParamControlTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kel {

// What a surface keeps to itself, for tests that set up a state no public
// operation reaches in one step.
class CControlSurfaceTestAccess {
public:
  static CControlSurfaceSettings& settings(CControlSurfaceBase& surface) { return surface.settings_; }
  // The gesture under way, begun here when there is none.
  static CControlSurfaceGesture& gesture(CControlSurfaceBase& surface) { return surface.beginGesture(); }
  static CControlSurfaceGrab& grab(CControlSurfaceBase& surface) { return surface.grab_; }
  static CControlSurfaceModes& modes(CControlSurfaceBase& surface) { return surface.modes_; }
  static CControlSurfacePoints& points(CControlSurfaceBase& surface) { return surface.points_; }
  static CControlSurfaceLayout& layout(CControlSurfaceBase& surface) { return surface.layout_; }
  static CControlSurfacePointer& pointer(CControlSurfaceBase& surface) { return surface.pointer_; }
  static CControlSurfaceUpdates& updates(CControlSurfaceBase& surface) { return surface.updates_; }
  static CUIParamUndoGroup& undoGroup(CControlSurfaceBase& surface) { return surface.undoGroup_; }
  static std::vector<CControlSurfaceBase::CDrawnPoint>& drawnPoints(CControlSurfaceBase& surface) {
    return surface.drawnPoints_;
  }
  static std::vector<CPointRef>& selectedPoints(CControlSurfaceSelection& selection) {
    return selection.selectedPoints_;
  }
  static std::vector<CPointRef>& segmentEnds(CControlSurfaceSelection& selection) {
    return selection.segmentEnds_;
  }
  static CDragInfo& dragInfo(CControlSurfaceMouse& surface) { return surface.dragInfo_; }
};

} // namespace kel

namespace kel::bindingtest {

struct CLayerDecl {
  const char* name;
  Attrs attrs;
  // ui-param name -> bridge short name ("eq-freq" for ui.eq-freq-bridge).
  std::vector<std::pair<const char*, const char*>> uiParams;
  // Attributes of "ui:cs-point" children, one entry per child.
  std::vector<Attrs> points;
};

class CControlSurfaceTest : public CParamControlTest {
protected:
  void SetUp() override {
    CParamControlTest::SetUp();
    for (const char* name : {"eq-mode", "eq-prevmode", "eq-freq", "eq-bw", "eq-gain", "eq-band-count", "eq-band-sel",
                             "eq-band-hover", "xo-sel", "xo-freq", "xo-count"})
      bridge(name);
    groupSelector_ = stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel",
                                                {{"group-index", "0"}, {"interface-client", "^client"}});
    stage<CMinMax>(ui_, "ui:min-max", "min-max-freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}});
    stage<CMinMax>(ui_, "ui:min-max", "min-max-gain", {{"min", "-12"}, {"max", "12"}});
    stage<CMinMax>(ui_, "ui:min-max", "min-max-spectrum", {{"min", "-90"}, {"max", "0"}});
    // Band colours: 0 for switched-off bands, then one per colour index.
    auto* swatch = stage<CColorSwatch>(ui_, "ui:color-swatch", "swatch", {});
    const char* names[] = {"Off", "Band1", "Band2"};
    for (i32 i = 0; i < 3; ++i) {
      const std::string index = std::to_string(i);
      stage<CObject>(swatch, "core:object", ("c" + index).c_str(),
                     {{"is-color", "true"}, {"index", index.c_str()}, {"color", names[i]}});
    }
    EXPECT_EQ(take(swatch->initChilds()), "");
  }

  static std::string take(CError* error) { return takeLines(error); }

  // Adds an object and runs its stages up to its children; the attribute
  // handlers run after init, as the document loader runs them.
  CObject* begin(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
    auto* object = collectortest::addChild<CObject>(owner, tag, name);
    for (const auto& [attr, value] : attrs)
      EXPECT_EQ(take(object->setAttrText(CString(attr), CString(value), false)), "") << attr;
    EXPECT_EQ(take(object->init()), "") << name;
    EXPECT_EQ(take(object->initAttrs()), "") << name;
    return object;
  }

  CControlSurface* surface(const std::vector<CLayerDecl>& layers, Attrs attrs = {}) {
    attrs.emplace_back("interface-client", "ui.client");
    if (std::none_of(attrs.begin(), attrs.end(), [](const auto& a) { return std::string(a.first) == "color-swatch"; }))
      attrs.emplace_back("color-swatch", "ui.swatch");
    auto* made = dynamic_cast<CControlSurface*>(begin(root_, "ui:control-surface", "surface", attrs));
    EXPECT_NE(made, nullptr);
    for (const CLayerDecl& decl : layers) {
      CObject* layer = begin(made, "ui:control-surface-layer", decl.name, decl.attrs);
      for (const auto& [name, shortName] : decl.uiParams) {
        const std::string path = std::string("ui.") + shortName + "-bridge";
        uiParam(layer, name, {{"bridge", path.c_str()}, {"group-selector", "ui.groupsel"}});
      }
      i32 n = 0;
      for (const Attrs& point : decl.points)
        stage<CObject>(layer, "ui:cs-point", ("p" + std::to_string(n++)).c_str(), point);
      EXPECT_EQ(take(layer->initChilds()), "") << decl.name;
    }
    EXPECT_EQ(take(made->initChilds()), "");
    drain();
    return made;
  }

  // The product's surface: the bands layer and the crossover layer.
  CControlSurface* productSurface(Attrs attrs = {}) {
    return surface({bandsLayer(), crossoverLayer()}, std::move(attrs));
  }
  static CLayerDecl bandsLayer() {
    return {"group-main",
            {{"kind", "point"},
             {"is-vertical", "true"},
             {"is-editable", "true"},
             {"point-count", "0"},
             {"min-max-x", "ui.min-max-freq"},
             {"min-max-y", "ui.min-max-gain"},
             {"min-max-y-alt", "ui.min-max-spectrum"}},
            {{"ui-param-x", "eq-freq"},
             {"ui-param-y", "eq-gain"},
             {"ui-param-sel", "eq-band-sel"},
             {"ui-param-hover", "eq-band-hover"},
             {"ui-param-count", "eq-band-count"},
             {"ui-param-bw", "eq-bw"},
             {"ui-param-filter-mode", "eq-mode"},
             {"ui-param-prev-filter-mode", "eq-prevmode"}},
            {}};
  }
  static CLayerDecl crossoverLayer() {
    return {"td-layer",
            {{"kind", "anchor"},
             {"is-fixed-y", "true"},
             {"is-editable", "true"},
             {"point-count", "0"},
             {"min-max-x", "ui.min-max-freq"}},
            {{"ui-param-x", "xo-freq"}, {"ui-param-sel", "xo-sel"}, {"ui-param-count", "xo-count"}},
            {}};
  }

  // A writer ui-param of ui.<shortName>-bridge following the group selector.
  CUIParam* writer(const char* shortName) {
    const std::string name = std::string("w-") + shortName;
    if (CObject* found = params_->findObject(CString(name.c_str())))
      return dynamic_cast<CUIParam*>(found);
    return uiParamOf(name.c_str(), shortName, {{"group-selector", "ui.groupsel"}});
  }
  // Writes plain values to elements of a parameter as one change, then lets the link deliver.
  void write(const char* shortName, const std::vector<std::pair<i32, f64>>& values) {
    CUIParam* w = writer(shortName);
    w->beginChange(0, -1);
    for (const auto& [element, value] : values)
      w->setPlainValue(element, -1, CUIParamValue(value, value, value, value));
    w->endChange();
    drain();
  }
  void selectGroup(i32 group) {
    ASSERT_EQ(take(groupSelector_->setSelectedGroup(group)), "");
    drain();
  }

  static std::vector<f64> xs(const CControlSurfaceStructs::CLayerData& layer) {
    std::vector<f64> out;
    for (i32 i = 0; i < layer.pointCount; ++i)
      out.push_back(layer.points[static_cast<size_t>(i)]->valueX);
    return out;
  }
  static std::vector<f64> ys(const CControlSurfaceStructs::CLayerData& layer) {
    std::vector<f64> out;
    for (i32 i = 0; i < layer.pointCount; ++i)
      out.push_back(layer.points[static_cast<size_t>(i)]->valueY);
    return out;
  }

  CParamGroupSelector* groupSelector_ = nullptr;
};

// Normalised position of f on a logarithmic 20 Hz .. 20 kHz axis.
inline f64 logPos(f64 f) { return std::log(f / 20.0) / std::log(1000.0); }

} // namespace kel::bindingtest
