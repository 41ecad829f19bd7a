// The control surface's commands: reset as one undo record, selection steps,
// the update timer, and the filter-type popup's result.

#include "UI/Text/CValueList.h"

#include "CControlSurfaceTestSupport.h"

namespace kel::bindingtest {
namespace {

CError* reset(CControlSurface* s, const char* title, i32 group) {
  CAttrMap data;
  data.findOrInsert(CString("title"))->value.setText(CString(title));
  data.findOrInsert(CString("group"))->value.setInt(group);
  return s->runEvent(CString("reset"), &data);
}

} // namespace

// "reset" puts every editable, active layer back to its defaults in one undo
// record, whatever the number of parameters; a layer that is not editable keeps its points.
TEST_F(CControlSurfaceTest, ResetIsOneUndoRecord) {
  CControlSurface* s = productSurface();
  write("eq-band-count", {{0, 3}});
  write("eq-freq", {{0, 30.0}, {1, 300.0}, {2, 3000.0}});
  write("eq-gain", {{0, 2.0}});
  write("xo-freq", {{0, 100.0}});
  s->setLayerEditable(1, false);
  const size_t records = history().size();
  ASSERT_EQ(take(reset(s, "", 0)), "");
  drain();
  std::vector<std::string> titles = history();
  ASSERT_EQ(titles.size(), records + 1);
  EXPECT_EQ(titles.back(), "Control surface reset");
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{5});
  EXPECT_EQ(group("eq-freq", 0), (std::vector<f64>{62.5, 250, 1000, 4000, 16000}));
  EXPECT_EQ(group("eq-gain", 0)[0], 1.0);
  EXPECT_EQ(group("xo-freq", 0)[0], 100.0); // not editable: kept

  // A named reset carries the group's display name.
  s->setLayerEditable(1, true);
  write("xo-freq", {{0, 150.0}});
  const size_t named = history().size();
  ASSERT_EQ(take(reset(s, "Equalizer", 1)), "");
  drain();
  titles = history();
  ASSERT_EQ(titles.size(), named + 1);
  const std::string expected = "Equalizer (" + client_->getGroupName(1).toStdString() + ") reset";
  EXPECT_EQ(titles.back(), expected);
  EXPECT_EQ(group("xo-freq", 0), (std::vector<f64>{400, 4000}));
}

// Selection steps do nothing on a simple-xy curve; the update timer writes
// queued moves.
TEST_F(CControlSurfaceTest, SelectionStepsAndUpdateTimer) {
  CControlSurface* s = surface({bandsLayer()});
  write("eq-band-count", {{0, 3}});
  write("eq-freq", {{0, 1000.0}, {1, 100.0}, {2, 5000.0}});
  CControlSurfaceTestAccess::layout(*s).plotWidth = CControlSurfaceTestAccess::layout(*s).plotHeight = 100.0;
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  auto step = [&](const char* event) {
    EXPECT_EQ(take(s->runEvent(CString(event), nullptr)), "");
    s->selection()->applyPendingCurrentPoint();
    return s->points().currentPoint();
  };
  // From no current band to the first, then along x: 1000 Hz -> 5000 Hz, and back.
  EXPECT_EQ(step("sel-next"), (CPointRef{0, 0}));
  EXPECT_EQ(step("sel-next"), (CPointRef{0, 2}));
  EXPECT_EQ(step("sel-prev"), (CPointRef{0, 0}));

  CControlSurfaceTestAccess::points(*s).queueMove({0.1, 0.0, true, false, 0, 0});
  const f64 before = writer("eq-freq")->getValue(0)[0];
  ASSERT_EQ(take(s->runEvent(CString("update-timer"), nullptr)), "");
  CControlSurfaceTestAccess::undoGroup(*s).commit(CString());
  drain();
  EXPECT_NEAR(writer("eq-freq")->getValue(0)[0], before + 0.1, 1e-9);
  EXPECT_TRUE(s->points().pendingMoves().empty());

  bridge("curve-xy");
  CControlSurface* curve = surface({{"curve", {{"is-editable", "true"}}, {{"ui-param-xy", "curve-xy"}}, {}}},
                                   {{"is-simple-xy-param-mode", "true"}});
  const CPointRef none = curve->points().currentPoint();
  ASSERT_EQ(take(curve->runEvent(CString("sel-next"), nullptr)), "");
  curve->selection()->applyPendingCurrentPoint();
  EXPECT_EQ(curve->points().currentPoint(), none);
}

// The filter-type popup: the chosen type goes to every selected band, one
// undo record each; an index before the list's values changes nothing.
TEST_F(CControlSurfaceTest, PopupResultSetsFilterTypes) {
  stage<CValueList>(ui_, "ui:value-list-manual", "modes", {{"add-empty-value", "true"}});
  CLayerDecl bands = bandsLayer();
  bands.attrs.emplace_back("filter-mode-value-list", "ui.modes");
  CControlSurface* s = surface({bands});
  write("eq-band-count", {{0, 3}});
  write("eq-mode", {{0, 1}, {1, 1}, {2, 1}});
  s->selection()->addToSelection({0, 0}, true);
  s->selection()->addToSelection({0, 2}, true);
  const size_t records = history().size();
  auto choose = [&](i32 index) {
    CAttrMap data;
    data.findOrInsert(CString("index"))->value.setInt(index);
    EXPECT_EQ(take(s->onPopupResult(&data)), "");
    drain();
  };
  choose(4); // the empty item first, so value 3
  EXPECT_EQ(group("eq-mode", 0), (std::vector<f64>{3, 1, 3}));
  EXPECT_EQ(history().size(), records + 2);
  choose(0); // the empty item: -1 is no removal in parameter mode
  EXPECT_EQ(group("eq-mode", 0), (std::vector<f64>{3, 1, 3}));
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{3});
  EXPECT_EQ(history().size(), records + 2);
}

// On a simple-xy curve the removal code removes the first selected point only.
TEST_F(CControlSurfaceTest, PopupResultRemovesOnSimpleCurve) {
  bridge("curve-xy");
  stage<CValueList>(ui_, "ui:value-list-manual", "modes", {{"add-empty-value", "true"}});
  CControlSurface* s = surface(
      {{"curve", {{"is-editable", "true"}, {"filter-mode-value-list", "ui.modes"}}, {{"ui-param-xy", "curve-xy"}}, {}}},
      {{"is-simple-xy-param-mode", "true"}});
  write("curve-xy", {});
  CUIParam* w = writer("curve-xy");
  const CUIParamValue points[4] = {CUIParamValue(0.0, 0.0), CUIParamValue(0.3, 0.3), CUIParamValue(0.6, 0.6),
                                   CUIParamValue(1.0, 1.0)};
  w->beginChange(0, -1);
  w->setValues(0, 4, points, true);
  w->endChange();
  drain();
  ASSERT_EQ(s->getLayer(0)->pointCount, 4);
  s->selection()->addToSelection({0, 1}, true);
  s->selection()->addToSelection({0, 2}, true);
  CAttrMap data;
  data.findOrInsert(CString("index"))->value.setInt(0);
  ASSERT_EQ(take(s->onPopupResult(&data)), "");
  drain();
  EXPECT_EQ(w->getElementCount(), 3);
  EXPECT_EQ(s->getLayer(0)->pointCount, 3);
}

} // namespace kel::bindingtest
