// The equaliser control surface's core: its settings, note names, the axis
// mapping through range objects, the layers and their points, and the point
// records following the product's equaliser parameters.

#include "CControlSurfaceTestSupport.h"

#include "Core/System/CApplication.h"
#include "UI/Meters/CSpectrumContainer.h"
#include "UI/Meters/CSpectrumCurve.h"
#include "UI/Meters/CUIMeterCreatorTable.h"

#include <algorithm>
#include <cmath>

namespace kel::bindingtest {
namespace {

using Layer = CControlSurfaceStructs::CLayerData;

TEST(CControlSurfaceNotes, FrequencyToNoteNameAndCents) {
  struct Case {
    f64 frequency;
    const char* name;
    i32 cents;
  };
  const Case cases[] = {
      {440.0, "A4", 0},   {261.6256, "C4", 0}, {1000.0, "B5", 21}, {20.0, "D#0", 49},   {30.0, "B0", -49},
      {452.0, "A4", 47},  {427.0, "G#4", 48},  {10.0, "D#-1", 49}, {20000.0, "D#10", 8}, {453.5, "A#4", -48},
  };
  for (const Case& c : cases) {
    const CControlSurfaceBase::CNoteName note = CControlSurfaceBase::frequencyToNoteName(c.frequency);
    EXPECT_EQ(note.name.toStdString(), c.name) << c.frequency;
    EXPECT_EQ(note.cents, c.cents) << c.frequency;
  }
  i32 rgb[3] = {};
  CControlSurfaceBase::colorToRgb255(-0.2, 0.5, 1.3, rgb);
  EXPECT_EQ(std::vector<i32>(rgb, rgb + 3), (std::vector<i32>{0, 128, 255}));
}

TEST_F(CControlSurfaceTest, InitReadsTheSettingsAndOverwritesTheReadouts) {
  struct Case {
    const char* autoTypes;
    std::vector<std::vector<i32>> entries; // filter mode, low, high
  };
  const Case cases[] = {
      {"100, 500, 3", {{3, 100, 500}}},
      {"100,500,3,20,40", {{3, 100, 500}}},
      {"100,500,3,,20,40,6", {{3, 100, 500}, {6, 20, 40}}},
      {"1,2", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    CControlSurface* s = surface({}, {{"add-band-auto-types", c.autoTypes},
                                      {"curpos-alignment", "top"},
                                      {"curpos-band-sel", "4"},
                                      {"is-simple-xy-param-mode", "true"},
                                      {"ruler", " ui.a  ui.b "}});
    std::vector<std::vector<i32>> got;
    for (const auto& e : s->settings().addBandAutoTypes)
      got.push_back({e.filterMode, e.lowHz, e.highHz});
    EXPECT_EQ(got, c.entries) << c.autoTypes;
    EXPECT_EQ(s->getAttrString("curpos-alignment").toStdString(), "bottom");
    EXPECT_EQ(s->getAttrInt("curpos-band-sel"), -1);
    EXPECT_EQ(s->getAttrString("curpos-active-color").toStdString(), "Default");
    EXPECT_TRUE(s->settings().isFreehandModeAllowed);
    EXPECT_EQ(s->getRulers().size(), 2u);
    EXPECT_NE(s->selection(), nullptr);
    EXPECT_EQ(s->layout().crosshairSlotV, s->layout().selectionAreaSlot + 2);
    s->releaseObject();
  }
}

// Two requests before the event loop runs make one "update-exported-readouts".
TEST_F(CControlSurfaceTest, ExportedReadoutUpdatesArePostedOnce) {
  CControlSurface* s = surface({});
  EXPECT_FALSE(s->updates().exportedReadoutsPosted); // the one initChilds posted has run
  s->postExportedReadoutsUpdate();
  s->postExportedReadoutsUpdate();
  EXPECT_TRUE(s->updates().exportedReadoutsPosted);
  EXPECT_EQ(loop_.runPosted(), 1);
  EXPECT_FALSE(s->updates().exportedReadoutsPosted);
}

// The axis mapping goes through the range object and the ui-param's plain
// range; a power curves the axis, a log range spans decades evenly.
TEST_F(CControlSurfaceTest, AxisMappingThroughRangeObjects) {
  stage<CMinMax>(ui_, "ui:min-max", "min-max-curved", {{"min", "-12"}, {"max", "12"}, {"scale-power", "2"}});
  CLayerDecl curved = bandsLayer();
  curved.attrs = {{"is-editable", "true"}, {"min-max-x", "ui.min-max-freq"}, {"min-max-y", "ui.min-max-curved"}};
  CControlSurface* s = surface({curved});
  EXPECT_NEAR(s->normalizedToPosition(true, 0, 0.5), 0.25, 1e-12);
  EXPECT_NEAR(s->positionToNormalized(true, 0, 0.25), 0.5, 1e-12);
  EXPECT_NEAR(s->normalizedToPosition(true, 0, 0.0), 0.0, 1e-12);
  // The frequency parameter is logarithmic too: 632.5 Hz (the geometric
  // middle of 20 Hz .. 20 kHz) sits in the middle of both.
  EXPECT_NEAR(s->positionToNormalized(false, 0, 0.5), s->getLayer(0)->uiParamX->plainToNormalizedClamped(0, std::sqrt(20.0 * 20000.0)), 1e-9);
  for (f64 pos : {0.0, 0.3, 0.77, 1.0})
    EXPECT_NEAR(s->normalizedToPosition(false, 0, s->positionToNormalized(false, 0, pos)), pos, 1e-9) << pos;
  // Without a layer or with simple-xy ignoring the ranges, positions pass unchanged.
  EXPECT_EQ(s->positionToNormalized(false, 5, 0.3), 0.3);
  CControlSurfaceTestAccess::settings(*s).isSimpleXyParamMode = true;
  CControlSurfaceTestAccess::settings(*s).isSimpleXyIgnoreMinmax = true;
  EXPECT_EQ(s->normalizedToPosition(true, 0, 0.5), 0.5);
}

// A range narrower than the parameter: the points outside keep their
// unclamped position in posX, and valueX is clamped.
TEST_F(CControlSurfaceTest, PointsBeyondTheAxisRangeAreClamped) {
  stage<CMinMax>(ui_, "ui:min-max", "min-max-narrow", {{"min", "100"}, {"max", "10000"}, {"is-log", "true"}});
  CLayerDecl narrow = bandsLayer();
  narrow.attrs = {{"is-editable", "true"}, {"min-max-x", "ui.min-max-narrow"}, {"min-max-y", "ui.min-max-gain"}};
  CControlSurface* s = surface({narrow});
  const Layer& l = *s->getLayer(0);
  ASSERT_EQ(l.pointCount, 5);
  EXPECT_LT(l.points[0]->posX, 0.0);
  EXPECT_EQ(l.points[0]->valueX, 0.0);
  EXPECT_NEAR(l.points[2]->valueX, 0.5, 1e-9); // 1000 Hz
  EXPECT_GT(l.points[4]->posX, 1.0);
  EXPECT_EQ(l.points[4]->valueX, 1.0);
  EXPECT_EQ(s->getPointPosX(0), 0.0);
  EXPECT_EQ(s->getPointPosX(4), 1.0);
  EXPECT_EQ(s->getPointPosX(40), 0.0);
}

TEST_F(CControlSurfaceTest, LayersBuildTheirDeclaredPoints) {
  struct Case {
    const char* what;
    Attrs attrs;
    std::vector<Attrs> points;
    std::vector<f64> x;
    std::vector<f64> y;
    std::vector<i32> colors;
  };
  const Case cases[] = {
      {"no points", {{"point-count", "0"}}, {}, {}, {}, {}},
      {"three balanced vertical children",
       {{"is-balanced", "true"}, {"is-vertical", "true"}, {"color", "7"}},
       {{}, {{"color", "-1"}}, {{"color", "2"}}},
       {0.0, 0.5, 1.0},
       {0.0, 0.0, 0.0},
       {0, 7, 2}},
      {"one balanced child", {{"is-balanced", "true"}, {"is-vertical", "true"}}, {{}}, {0.5}, {0.0}, {0}},
      {"declared positions", {{"is-balanced", "true"}}, {{{"x", "0.25"}, {"y", "0.75"}}, {}}, {0.25, 0.0}, {0.75, 1.0}, {0, 0}},
      {"four counted, balanced across",
       {{"point-count", "4"}, {"is-balanced", "true"}, {"color", "3"}},
       {},
       {0.0, 0.0, 0.0, 0.0},
       {0.0, 1.0 / 3, 2.0 / 3, 1.0},
       {3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    CControlSurface* s = surface({{"layer", c.attrs, {}, c.points}});
    const Layer& l = *s->getLayer(0);
    ASSERT_EQ(l.pointCount, static_cast<i32>(c.x.size())) << c.what;
    std::vector<i32> colors;
    for (i32 i = 0; i < l.pointCount; ++i)
      colors.push_back(l.points[static_cast<size_t>(i)]->colorIndex);
    EXPECT_EQ(colors, c.colors) << c.what;
    for (i32 i = 0; i < l.pointCount; ++i) {
      EXPECT_NEAR(xs(l)[static_cast<size_t>(i)], c.x[static_cast<size_t>(i)], 1e-12) << c.what << " " << i;
      EXPECT_NEAR(ys(l)[static_cast<size_t>(i)], c.y[static_cast<size_t>(i)], 1e-12) << c.what << " " << i;
    }
    s->releaseObject();
  }
}

TEST_F(CControlSurfaceTest, LayerAttributesAfterLoading) {
  CControlSurface* s = surface({{"layer", {{"point-count", "2"}, {"kind", "anchor"}}, {{"ui-param-other", "eq-gain"}}, {}}});
  auto* layer = dynamic_cast<CControlSurfaceLayer*>(s->findObject(CString(".layer")));
  ASSERT_NE(layer, nullptr);
  const Layer& l = *s->getLayer(0);
  EXPECT_EQ(l.name.toStdString(), "layer");
  EXPECT_EQ(l.uiParamY, nullptr); // a ui-param under another name is not bound
  EXPECT_EQ(l.points[0]->kind, 3);
  // Another word than "point" leaves the kind; "point" rebuilds with kind 0.
  EXPECT_EQ(take(layer->setAttrText(CString("kind"), CString("blob"))), "");
  EXPECT_EQ(s->getLayer(0)->points[0]->kind, 3);
  EXPECT_EQ(take(layer->setAttrText(CString("kind"), CString("point"))), "");
  EXPECT_EQ(s->getLayer(0)->points[0]->kind, 0);
  // An empty base number is ignored; "A..." makes it 65 and rebuilds.
  EXPECT_EQ(take(layer->setAttrText(CString("base-point-num"), CString(""))), "");
  EXPECT_EQ(s->getLayer(0)->points[1]->numberBase, 49);
  EXPECT_EQ(take(layer->setAttrText(CString("base-point-num"), CString("Alpha"))), "");
  EXPECT_EQ(s->getLayer(0)->points[1]->numberBase, 65);
  EXPECT_EQ(take(layer->setAttrText(CString("is-hidden"), CString("true"))), "");
  EXPECT_FALSE(s->getLayer(0)->isVisible);
  EXPECT_EQ(take(layer->setAttrText(CString("is-hidden"), CString("maybe"))), "");
  EXPECT_TRUE(s->getLayer(0)->isVisible);
  // A named range object that does not exist is an error; the reference stays.
  EXPECT_NE(take(layer->setAttrText(CString("min-max-x"), CString("ui.nowhere"))), "");
}

// The product's two layers follow their parameters: count, x, y, selected band.
TEST_F(CControlSurfaceTest, ProductLayersFollowTheirParameters) {
  CControlSurface* s = productSurface();
  ASSERT_EQ(s->getLayerCount(), 2);
  const Layer& bands = *s->getLayer(0);
  const Layer& crossovers = *s->getLayer(1);
  ASSERT_EQ(bands.pointCount, 5);
  const f64 freqs[] = {62.5, 250, 1000, 4000, 16000};
  for (i32 i = 0; i < 5; ++i)
    EXPECT_NEAR(bands.points[static_cast<size_t>(i)]->valueX, logPos(freqs[i]), 1e-9) << i;
  EXPECT_EQ(ys(bands), std::vector<f64>(5, 0.5));
  ASSERT_EQ(crossovers.pointCount, 2);
  EXPECT_NEAR(crossovers.points[0]->valueX, logPos(400), 1e-9);
  EXPECT_EQ(crossovers.points[0]->kind, 3);
  EXPECT_TRUE(crossovers.points[0]->isFixedY);
  EXPECT_EQ(bands.drawOrder, (std::vector<i32>{0, 1, 2, 3, 4}));

  write("eq-band-count", {{0, 3}});
  EXPECT_EQ(bands.pointCount, 3);
  EXPECT_EQ(bands.drawOrder, (std::vector<i32>{0, 1, 2}));
  write("eq-freq", {{1, 500.0}});
  write("eq-gain", {{2, std::pow(10.0, 6.0 / 20.0)}});
  EXPECT_NEAR(bands.points[1]->valueX, logPos(500), 1e-9);
  EXPECT_NEAR(bands.points[2]->valueY, 0.75, 1e-9);
  write("eq-mode", {{2, 3.0}});
  EXPECT_EQ(bands.points[2]->filterMode, 3);
  EXPECT_EQ(s->getPointFilterMode({0, 2}), 3);
  EXPECT_EQ(s->getPointFilterMode({1, 0}), -1);

  // Growing the count reads the new elements.
  write("eq-freq", {{3, 8000.0}});
  write("eq-band-count", {{0, 4}});
  ASSERT_EQ(bands.pointCount, 4);
  EXPECT_NEAR(bands.points[3]->valueX, logPos(8000), 1e-9);

  // The selected band comes as point + 1 and becomes current on the next frame.
  write("eq-band-sel", {{0, 2}});
  EXPECT_EQ(s->points().pendingCurrentPoint(), (CPointRef{0, 1}));
  s->selection()->applyPendingCurrentPoint();
  EXPECT_EQ(s->points().currentPoint(), (CPointRef{0, 1}));
  EXPECT_EQ(s->getAttrInt("curpos-band-sel"), 1);
  EXPECT_TRUE(s->selection()->isSelected({0, 1}));
  // 0 clears the current point only when it is on this layer.
  write("xo-sel", {{0, 0}});
  EXPECT_EQ(s->points().currentPoint(), (CPointRef{0, 1}));
  write("eq-band-sel", {{0, 0}});
  EXPECT_EQ(s->points().currentPoint(), s->noPoint);
  EXPECT_EQ(s->getAttrInt("curpos-band-sel"), -1);
}

// Each group has its own selection set; crossovers (one parameter for all
// groups) keep their marked selection across a change of group.
TEST_F(CControlSurfaceTest, SelectionSetsPerGroup) {
  CControlSurface* s = productSurface();
  EXPECT_EQ(s->points().selectionName().toStdString(), "Group=0,Bridge=ui.eq-freq-bridge");
  CControlSurfaceSelection* group0 = s->selection();
  group0->addToSelection({0, 1}, true);
  group0->addToSelection({1, 0}, true);
  selectGroup(1);
  EXPECT_EQ(s->points().selectionName().toStdString(), "Group=1,Bridge=ui.eq-freq-bridge");
  EXPECT_NE(s->selection(), group0);
  EXPECT_EQ(s->selection()->getSelectedPoints(), (std::vector<CPointRef>{{1, 0}}));
  s->selection()->addToSelection({0, 3}, false);
  selectGroup(0);
  EXPECT_EQ(s->selection(), group0);
  EXPECT_EQ(s->selection()->getSelectedPoints(), (std::vector<CPointRef>{{0, 1}, {1, 0}}));
  // The group's own parameter values come along.
  write("eq-freq", {{0, 30.0}});
  selectGroup(1);
  EXPECT_NEAR(s->getLayer(0)->points[0]->valueX, logPos(62.5), 1e-9);
  selectGroup(0);
  EXPECT_NEAR(s->getLayer(0)->points[0]->valueX, logPos(30.0), 1e-9);
}

TEST_F(CControlSurfaceTest, SelectionOperations) {
  CControlSurface* s = productSurface();
  CControlSurfaceSelection& sel = *s->selection();
  CUIParam* gain = s->getLayer(0)->uiParamY;
  // Nothing selected: every element counts as selected, of any ui-param.
  EXPECT_TRUE(s->isUIParamElementSelected(gain, 3));
  EXPECT_TRUE(s->isUIParamElementSelected(nullptr, 0));
  // Invalid pairs are ignored; a point is listed once.
  sel.addToSelection({0, 9}, false);
  sel.addToSelection({3, 0}, false);
  sel.addToSelection({0, 2}, true);
  sel.addToSelection({0, 2}, true);
  EXPECT_EQ(sel.getSelectedPoints(), (std::vector<CPointRef>{{0, 2}}));
  EXPECT_EQ(sel.getMarkedPoints(), (std::vector<CPointRef>{{0, 2}}));
  EXPECT_TRUE(s->isUIParamElementSelected(gain, 2));
  EXPECT_FALSE(s->isUIParamElementSelected(gain, 1));
  // Hidden points leave the selection and cannot join it.
  s->getLayer(0)->isPointsHidden = true;
  sel.addToSelection({0, 3}, false);
  EXPECT_FALSE(sel.isSelected({0, 3}));
  s->getLayer(0)->isPointsHidden = false;

  // Bands of the graph: switched-off bands are left out; a second call with
  // the same selection reports no change.
  write("eq-mode", {{0, 1.0}, {2, 1.0}, {3, 0.0}});
  sel.addToSelection({0, 3}, false);
  sel.addToSelection({0, 0}, false);
  std::vector<i32> bands;
  std::vector<i32> previous;
  EXPECT_TRUE(s->getSelectedBands(-1, bands, previous));
  EXPECT_EQ(bands, (std::vector<i32>{2, 0}));
  EXPECT_FALSE(s->getSelectedBands(-1, bands, previous));
  EXPECT_TRUE(s->getSelectedBands(4, bands, previous));
  EXPECT_EQ(bands, (std::vector<i32>{2, 0, 4}));
  EXPECT_EQ(previous, (std::vector<i32>{2, 0}));

  // Publishing: the current layer's "sel" parameter takes point + 1; moving
  // to another layer's band zeroes the old one.
  sel.selectSingle({0, 1});
  drain();
  EXPECT_EQ(group("eq-band-sel", 0), std::vector<f64>{2});
  ASSERT_EQ(take(sel.setCurrentPoint({0, 1}, true)), "");
  sel.selectSingle({1, 1});
  drain();
  EXPECT_EQ(group("eq-band-sel", 0), std::vector<f64>{0});
  EXPECT_EQ(group("xo-sel", 0), std::vector<f64>{2});

  // A gesture's snapshot brings the selection back.
  sel.saveSelection();
  sel.clearSelection(false);
  EXPECT_TRUE(sel.getSelectedPoints().empty());
  sel.restoreSelection();
  EXPECT_EQ(sel.getSelectedPoints(), (std::vector<CPointRef>{{1, 1}}));
}

// Draw order of sorted layers: by y when vertical, equal keys by index.
TEST_F(CControlSurfaceTest, SortedDrawOrder) {
  CControlSurface* s = surface({{"layer",
                                 {{"is-sorted", "true"}, {"is-vertical", "true"}},
                                 {},
                                 {{{"y", "0.7"}, {"x", "0.1"}}, {{"y", "0.2"}, {"x", "0.9"}}, {{"y", "0.7"}, {"x", "0.5"}}}}});
  EXPECT_EQ(s->getLayer(0)->drawOrder, (std::vector<i32>{1, 0, 2}));
  s->setLayerVertical(0, false);
  EXPECT_EQ(s->getLayer(0)->drawOrder, (std::vector<i32>{0, 2, 1}));
}

// Rebuilt point definitions keep dragged positions unless pinned.
TEST_F(CControlSurfaceTest, ReplacedPointsKeepDraggedPositionsUnlessFixed) {
  CControlSurface* s = surface({{"layer", {}, {}, {{{"x", "0.1"}}, {{"x", "0.2"}, {"is-fixed-x", "true"}}}}});
  Layer& l = *s->getLayer(0);
  l.points[0]->valueX = l.points[0]->posX = 0.6;
  l.points[1]->valueX = l.points[1]->posX = 0.7;
  l.points[0]->filterMode = 4;
  auto* layer = dynamic_cast<CControlSurfaceLayer*>(s->findObject(CString(".layer")));
  ASSERT_EQ(take(layer->buildPoints()), "");
  EXPECT_EQ(xs(l), (std::vector<f64>{0.6, 0.2}));
  EXPECT_EQ(l.points[0]->filterMode, 4);
  EXPECT_EQ(s->getPointRecordAt({0, 2}), nullptr);
  EXPECT_NE(s->getPointRecord(l, 2), nullptr); // grows a slot
  EXPECT_EQ(s->getPointRecordAt({0, 2}), nullptr);
}

// Adding and removing bands in parameter-set mode, each one undo step: undo
// gives back exactly the bands before the gesture, count included, and redo
// makes the gesture's bands again.
TEST_F(CControlSurfaceTest, AddAndRemoveBands) {
  CControlSurface* s = productSurface();
  CControlSurfaceTestAccess::layout(*s).plotWidth = 200.0;
  CControlSurfaceTestAccess::layout(*s).plotHeight = 100.0;
  write("eq-band-count", {{0, 3}});
  i32 start = 0;
  history(&start); // start from a known position
  const i32 before = static_cast<i32>(history().size());

  // A click in the middle right: 632.5 Hz, +6 dB, appended as element 3.
  ASSERT_EQ(take(s->addPoint(0, 100.0, 25.0, false, -1)), "");
  drain();
  EXPECT_EQ(s->points().lastAddedPoint(), (CPointRef{0, 3}));
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{4});
  ASSERT_GE(group("eq-freq", 0).size(), 4u);
  EXPECT_NEAR(group("eq-freq", 0)[3], std::sqrt(20.0 * 20000.0), 1e-6);
  EXPECT_NEAR(group("eq-gain", 0)[3], std::pow(10.0, 6.0 / 20.0), 1e-9); // stored as a factor
  EXPECT_EQ(group("eq-band-sel", 0), std::vector<f64>{4}); // the new band is selected
  EXPECT_EQ(s->getLayer(0)->pointCount, 4);
  std::vector<std::string> titles = history();
  ASSERT_EQ(static_cast<i32>(titles.size()), before + 1);
  EXPECT_EQ(titles.back().rfind("Control point add", 0), 0u) << titles.back();

  // Removing band 1 of 4: band 3 takes its place, the count drops.
  write("eq-gain", {{1, 0.5}});
  const f64 freq3 = group("eq-freq", 0)[3];
  ASSERT_EQ(take(s->removePoint({0, 1}, false, -1, true)), "");
  drain();
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{3});
  EXPECT_NEAR(group("eq-freq", 0)[1], freq3, 1e-9);
  EXPECT_NEAR(group("eq-gain", 0)[1], std::pow(10.0, 6.0 / 20.0), 1e-9);
  EXPECT_EQ(s->getLayer(0)->pointCount, 3);
  titles = history();
  EXPECT_EQ(titles.back().rfind("Control point remove", 0), 0u) << titles.back();
  const std::vector<f64> removedFreqs = group("eq-freq", 0);

  // Undo of the removal: four bands, band 1 as it was, band 3 in its place.
  undo();
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{4});
  EXPECT_EQ(s->getLayer(0)->pointCount, 4);
  EXPECT_NEAR(group("eq-freq", 0)[1], 250.0, 1e-9);
  EXPECT_NEAR(group("eq-gain", 0)[1], 0.5, 1e-9);
  EXPECT_NEAR(group("eq-freq", 0)[3], freq3, 1e-9);
  // Redo removes it again.
  redo();
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{3});
  EXPECT_EQ(s->getLayer(0)->pointCount, 3);
  EXPECT_EQ(group("eq-freq", 0), removedFreqs);
  // Back to before the addition: three bands; redo adds the band again.
  for (i32 at = 0, steps = 0; history(&at), at > start && steps < 10; ++steps)
    undo();
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{3});
  EXPECT_EQ(s->getLayer(0)->pointCount, 3);
  redo();
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{4});
  EXPECT_EQ(s->getLayer(0)->pointCount, 4);
  EXPECT_NEAR(group("eq-freq", 0)[3], std::sqrt(20.0 * 20000.0), 1e-6);
}

// A full layer takes no more points.
TEST_F(CControlSurfaceTest, AddPointAtTheMaximumAddsNothing) {
  CControlSurface* s = productSurface();
  CControlSurfaceTestAccess::layout(*s).plotWidth = CControlSurfaceTestAccess::layout(*s).plotHeight = 100.0;
  i32 count = 0;
  i32 maximum = 0;
  ASSERT_EQ(take(s->getPointCount(1, count, maximum, -1)), "");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(maximum, 2);
  const size_t before = history().size();
  ASSERT_EQ(take(s->addPoint(1, 50.0, 50.0, false, -1)), "");
  drain();
  EXPECT_EQ(s->points().lastAddedPoint(), s->noPoint);
  EXPECT_EQ(group("xo-count", 0), std::vector<f64>{2});
  EXPECT_EQ(group("xo-freq", 0).size(), 2u);
  EXPECT_EQ(history().size(), before);
  // Without a count parameter the count is an error in parameter-set mode.
  CControlSurface* bare = surface({{"bare", {}, {{"ui-param-x", "eq-freq"}}, {}}});
  EXPECT_NE(take(bare->getPointCount(0, count, maximum, -1)).find("UIParamCount not defined."), std::string::npos);
}

TEST_F(CControlSurfaceTest, AutoFilterModeAndSnappedBandwidth) {
  CControlSurface* s = productSurface({{"add-band-auto-types", "20,200,1,201,20000,2"}});
  struct Case {
    f64 hz;
    f64 mode;
  };
  for (const Case& c : {Case{150.0, 1}, Case{200.4, 1}, Case{1000.0, 2}, Case{25000.0, 0}}) {
    const f64 x = logPos(c.hz);
    EXPECT_EQ(s->getAutoFilterMode(0, x), c.mode) << c.hz;
  }
  // Only bands that are on count as neighbours.
  EXPECT_EQ(s->getSnappedBandwidth(0, logPos(500.0), 2.5), 2.5);
  write("eq-mode", {{2, 1.0}}); // 1000 Hz on
  EXPECT_NEAR(s->getSnappedBandwidth(0, logPos(2000.0), 2.5), 1.0, 1e-9);
  EXPECT_NEAR(s->getSnappedBandwidth(0, logPos(8000.0), 2.5), 2.5, 1e-9);
  EXPECT_NEAR(s->getSnappedBandwidth(0, logPos(1100.0), 2.5), 0.25, 1e-9);
  EXPECT_EQ(s->getLayerGroup(0), 0);
  EXPECT_EQ(s->getLayerGroup(7), -1);
}

// A gesture holds the ui-param notifications of editable layers; they are
// delivered when the unhold timer ticks, or when the next release restarts it.
TEST_F(CControlSurfaceTest, NotificationsAreHeldUntilTheUnholdTimerTicks) {
  CControlSurface* s = productSurface({{"interval-timer-tag", "ui:interval-timer"}, {"unhold-time", "0.25"}});
  const Layer& bands = *s->getLayer(0);
  const f64 before = bands.points[0]->valueX;
  s->holdParamUpdates();
  write("eq-freq", {{0, 100.0}});
  EXPECT_EQ(bands.points[0]->valueX, before);
  ASSERT_EQ(take(s->startUnholdTimer()), "");
  CObject* timer = s->getUnholdTimer();
  ASSERT_NE(timer, nullptr);
  const CString timerName = timer->getFullName();
  EXPECT_EQ(s->findObject(timerName), timer);
  EXPECT_EQ(timer->getAttrDouble("interval"), 0.25);
  EXPECT_EQ(bands.points[0]->valueX, before);
  ASSERT_EQ(take(timer->notifyListeners(CString("tick"), CObject::kNotifyDirect)), "");
  EXPECT_NEAR(bands.points[0]->valueX, logPos(100.0), 1e-9);
  EXPECT_EQ(s->getUnholdTimer(), nullptr);
  // The spent timer goes once its tick has returned, not at the next gesture.
  loop_.runPosted();
  EXPECT_FALSE(s->hasSpentUnholdTimer());
  EXPECT_EQ(s->findObject(timerName), nullptr);

  // A second release while the timer runs delivers at once and starts afresh.
  s->holdParamUpdates();
  ASSERT_EQ(take(s->startUnholdTimer()), "");
  write("eq-freq", {{0, 200.0}});
  ASSERT_EQ(take(s->startUnholdTimer()), "");
  EXPECT_NEAR(bands.points[0]->valueX, logPos(200.0), 1e-9);
  EXPECT_NE(s->getUnholdTimer(), nullptr);
  ASSERT_EQ(take(s->flushHeldUpdates()), "");
}

TEST_F(CControlSurfaceTest, CurrentGraphPointFollowsHoverThenCurrentBand) {
  CControlSurface* s = productSurface();
  write("eq-mode", {{1, 2.0}, {3, 0.0}});
  struct Case {
    CPointRef hovered;
    CPointRef current;
    bool force;
    i32 expected;
  };
  const Case cases[] = {
      {{0, 1}, {0, 3}, false, 1},  {{0, 3}, {0, 1}, false, -1}, {{0, 3}, {0, 1}, true, 3},
      {{-1, -1}, {0, 1}, false, 1}, {{-1, -1}, {0, 9}, false, -1}, {{1, 0}, {0, 1}, false, -1},
  };
  for (const Case& c : cases) {
    CControlSurfaceTestAccess::points(*s).setHovered(c.hovered);
    CControlSurfaceTestAccess::points(*s).setCurrent(c.current);
    ASSERT_EQ(take(s->updateCurrentGraphPoint(c.force)), "");
    EXPECT_EQ(s->getAttrInt("current-graph-point"), c.expected) << c.hovered.point << " " << c.current.point;
  }
}

// Click selection and stepping through the bands left to right, over a fixed
// set of markers (10 x 10 pixel hit rectangles around their centres).
TEST_F(CControlSurfaceTest, ClickAndStepSelection) {
  CControlSurface* s = productSurface();
  CControlSurfaceSelection& sel = *s->selection();
  auto marker = [](CPointRef ref, f64 x, f64 y) {
    CControlSurfaceBase::CDrawnPoint item;
    item.ref = ref;
    item.x = x;
    item.y = y;
    item.hitRect[0] = x - 5;
    item.hitRect[1] = y - 5;
    item.hitRect[2] = item.hitRect[3] = 10;
    return item;
  };
  // Band 2 and the crossover overlap; the later marker is on top.
  CControlSurfaceTestAccess::drawnPoints(*s) = {marker({0, 0}, 10, 50), marker({0, 2}, 60, 50),
                                                marker({1, 0}, 62, 52), marker({0, 1}, 30, 50)};
  ASSERT_EQ(take(sel.selectAt(false, -1, false, 61, 51)), "");
  EXPECT_EQ(sel.getSelectedPoints(), (std::vector<CPointRef>{{1, 0}}));
  drain();
  EXPECT_EQ(group("xo-sel", 0), std::vector<f64>{1});
  ASSERT_EQ(take(sel.selectAt(false, 0, false, 61, 51)), ""); // only the bands layer
  EXPECT_EQ(sel.getSelectedPoints(), (std::vector<CPointRef>{{1, 0}, {0, 2}}));
  ASSERT_EQ(take(sel.selectAt(true, 0, false, 61, 51)), ""); // toggle off
  EXPECT_EQ(sel.getSelectedPoints(), (std::vector<CPointRef>{{1, 0}}));
  ASSERT_EQ(take(sel.selectAt(false, -1, false, 200, 200)), ""); // empty space
  EXPECT_EQ(sel.getSelectedPoints(), (std::vector<CPointRef>{{1, 0}}));
  EXPECT_TRUE(sel.isSelectedPointAt(66, 56));
  EXPECT_FALSE(sel.isSelectedPointAt(67, 57));

  // Left to right: band 0 (10), band 1 (30), band 2 (60), crossover (62).
  struct Step {
    i32 direction;
    CPointRef expected;
  };
  CControlSurfaceTestAccess::points(*s).setCurrent(s->noPoint);
  ASSERT_EQ(take(sel.selectAdjacent(1)), "");
  EXPECT_EQ(sel.getSelectedPoints(), (std::vector<CPointRef>{{0, 0}}));
  CControlSurfaceTestAccess::points(*s).setCurrent({1, 0});
  for (const Step& step : {Step{1, {0, 0}}, Step{1, {0, 1}}, Step{-1, {0, 0}}, Step{-1, {1, 0}}}) {
    ASSERT_EQ(take(sel.selectAdjacent(step.direction)), "");
    ASSERT_EQ(sel.getSelectedPoints().size(), 1u);
    EXPECT_EQ(sel.getSelectedPoints()[0], step.expected) << step.direction;
    CControlSurfaceTestAccess::points(*s).setCurrent(sel.getSelectedPoints()[0]);
  }
}

// Queued moves and dirty points are written in runs of consecutive elements.
TEST_F(CControlSurfaceTest, PendingChangesAreWrittenInRuns) {
  CControlSurface* s = productSurface();
  write("eq-band-count", {{0, 8}});
  write("eq-freq", {{5, 1000.0}, {6, 1000.0}, {7, 1000.0}});
  const Layer& bands = *s->getLayer(0);
  ASSERT_EQ(bands.pointCount, 8);
  const f64 x2 = s->getLayer(0)->uiParamX->getValue(2)[0];
  for (i32 point : {2, 3, 7})
    CControlSurfaceTestAccess::points(*s).queueMove({point == 7 ? 0.9 : 0.05, 0.0, true, false, 0, point});
  CControlSurfaceTestAccess::points(*s).queueMove({0.1, 0.0, true, false, 0, 8}); // beyond the points in use: skipped
  takeLog();
  const size_t records = history().size();
  ASSERT_EQ(take(s->commitPendingChanges()), "");
  std::vector<std::string> log = takeLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("change")), 2);
  CControlSurfaceTestAccess::undoGroup(*s).commit(CString("Control point position change"));
  drain();
  EXPECT_NEAR(s->getLayer(0)->uiParamX->getValue(2)[0], x2 + 0.05, 1e-9);
  EXPECT_NEAR(s->getLayer(0)->uiParamX->getValue(7)[0], 1.0, 1e-12); // clamped
  EXPECT_EQ(history().size(), records + 1); // one undo record for the batch
  EXPECT_TRUE(s->points().pendingMoves().empty());

  // Dirty points write their records' positions, bandwidths and dyn values.
  Layer& writable = *s->getLayer(0);
  writable.points[4]->posY = 0.75;
  writable.points[4]->valueBw = 0.5;
  s->markPointDirty(0, 4);
  s->markLayerDirty(1);
  s->markPointDirty(1, 0); // the layer is already dirty as a whole
  EXPECT_TRUE(s->points().dirtyPoints().count(1) == 0);
  ASSERT_EQ(take(s->commitPendingChanges()), "");
  CControlSurfaceTestAccess::undoGroup(*s).commit(CString());
  drain();
  EXPECT_NEAR(s->getLayer(0)->uiParamY->getValue(4)[0], 0.75, 1e-9);
  EXPECT_NEAR(s->getLayer(0)->uiParamBw->getValue(4)[0], 0.5, 1e-9);
  EXPECT_TRUE(s->points().dirtyPoints().empty());
  EXPECT_TRUE(s->points().dirtyLayers().empty());
}

// Freehand mode of a simple-xy layer: entering resamples into evenly spaced
// points, leaving thins them; each switch is one undo step.
TEST_F(CControlSurfaceTest, FreehandModeResamplesAndThins) {
  bridge("curve-xy");
  bridge("curve-freehand");
  CControlSurface* s = surface({{"curve",
                                 {{"is-editable", "true"}},
                                 {{"ui-param-xy", "curve-xy"}, {"ui-param-freeform-drawing", "curve-freehand"}},
                                 {}}},
                               {{"is-simple-xy-param-mode", "true"}, {"is-simple-xy-ignore-minmax", "true"}});
  auto points = [this] {
    std::vector<std::pair<f64, f64>> out;
    CUIParam* r = writer("curve-xy");
    for (i32 i = 0; i < r->getElementCount(); ++i)
      out.emplace_back(r->getValue(i)[0], r->getValue(i)[1]);
    return out;
  };
  auto setPoints = [this](const std::vector<CUIParamValue>& values) {
    CUIParam* w = writer("curve-xy");
    w->beginChange(0, -1);
    w->setValues(0, static_cast<i32>(values.size()), values.data(), true);
    w->endChange();
    drain();
  };
  ASSERT_EQ(s->getLayer(0)->pointCount, 3);
  const size_t records = history().size();
  ASSERT_EQ(take(s->setFreeformDrawing(0, false)), ""); // already off
  EXPECT_EQ(history().size(), records);

  ASSERT_EQ(take(s->setFreeformDrawing(0, true)), "");
  drain();
  std::vector<std::pair<f64, f64>> dense = points();
  ASSERT_EQ(dense.size(), 60u);
  for (size_t i = 0; i < dense.size(); ++i) {
    EXPECT_NEAR(dense[i].first, static_cast<f64>(i) / 59.0, 1e-12) << i;
    EXPECT_NEAR(dense[i].second, dense[i].first, 1e-9) << i; // the curve through three collinear points
  }
  EXPECT_EQ(s->getLayer(0)->pointCount, 60);
  EXPECT_EQ(group("curve-freehand", 0), std::vector<f64>{1});
  ASSERT_EQ(history().size(), records + 1);
  EXPECT_EQ(history().back().rfind("Freeform drawing mode toggle", 0), 0u) << history().back();

  ASSERT_EQ(take(s->setFreeformDrawing(0, false)), "");
  drain();
  EXPECT_EQ(points(), (std::vector<std::pair<f64, f64>>{{0.0, 0.0}, {1.0, 1.0}}));
  EXPECT_EQ(group("curve-freehand", 0), std::vector<f64>{0});

  // A middle point 0.06 from the line through its neighbours stays, 0.04 goes.
  for (const auto& [offset, kept] : {std::pair{0.06, 3u}, std::pair{0.04, 2u}}) {
    ASSERT_EQ(take(s->setFreeformDrawing(0, true)), "");
    const f64 up = offset * std::sqrt(2.0) / 2.0;
    setPoints({CUIParamValue(0.0, 0.0), CUIParamValue(0.5 - up, 0.5 + up), CUIParamValue(1.0, 1.0)});
    ASSERT_EQ(take(s->setFreeformDrawing(0, false)), "");
    drain();
    EXPECT_EQ(points().size(), kept) << offset;
    EXPECT_EQ(points().front(), (std::pair<f64, f64>{0.0, 0.0}));
    EXPECT_EQ(points().back(), (std::pair<f64, f64>{1.0, 1.0}));
  }
}

// Marker positions for a fixed layout: a 401 x 201 plot, bands at their
// frequency and gain, crossovers 15 pixels above the plot bottom; the bands
// layer is built last, so its markers lie on top.
TEST_F(CControlSurfaceTest, MarkerPositionsAndHitPrecedence) {
  CControlSurface* s = productSurface();
  write("eq-mode", {{1, 1.0}});
  write("xo-freq", {{0, 1000.0}});
  s->computePlotArea(401.0, 201.0);
  EXPECT_EQ(s->layout().plotWidth, 401.0);
  EXPECT_EQ(s->layout().plotHeight, 201.0);
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  ASSERT_EQ(s->getDrawnPoints().size(), 7u);
  struct Expected {
    CPointRef ref;
    i32 pixelX;
    i32 pixelY;
    bool bandLine;
    bool notColourised;
  };
  const auto px = [](f64 hz) { return static_cast<i32>(std::floor(logPos(hz) * 400.0 + 0.5)); };
  const Expected expected[] = {
      {{1, 0}, px(1000), 186, true, false},    {{1, 1}, px(4000), 186, true, false},
      {{0, 0}, px(62.5), 101, false, true},    {{0, 1}, px(250), 101, false, false},
      {{0, 2}, px(1000), 101, false, true},    {{0, 3}, px(4000), 101, false, true},
      {{0, 4}, px(16000), 101, false, true},
  };
  for (size_t i = 0; i < 7; ++i) {
    const CControlSurfaceBase::CDrawnPoint& item = s->getDrawnPoints()[i];
    EXPECT_EQ(item.ref, expected[i].ref) << i;
    EXPECT_EQ(item.pixelX, expected[i].pixelX) << i;
    EXPECT_EQ(item.pixelY, expected[i].pixelY) << i;
    EXPECT_EQ(item.drawBandLine, expected[i].bandLine) << i;
    EXPECT_EQ(item.isNotColourised, expected[i].notColourised) << i;
    EXPECT_TRUE(item.isInRange) << i;
    EXPECT_EQ(item.imageIndex, expected[i].bandLine ? 30 : 0) << i;
  }
  // Crossover 0 and band 2 share x: the band, drawn later, wins the hit.
  EXPECT_EQ(s->findNearestPoint(false, true, true, px(1000), 150.0, 12.0), 4);
  EXPECT_EQ(s->findNearestPoint(false, false, true, px(1000), 180.0, 12.0), 0); // nearer the crossover
  EXPECT_EQ(s->findNearestPoint(false, false, true, 10.0, 10.0, 12.0), -1);    // nothing within reach
  // A layout pass that leaves the plot unchanged keeps the plot values.
  s->computePlotArea(401.0, 201.0);
  EXPECT_EQ(s->layout().plotWidth, 401.0);
  s->computePlotArea(0.0, 0.0);
  EXPECT_EQ(s->layout().plotWidth, 0.001);
}

TEST_F(CControlSurfaceTest, SegmentsAndSliderTables) {
  CControlSurface* s = surface({{"pair", {{"is-drag-segments", "true"}, {"is-editable", "true"}},
                                 {}, {{{"x", "0.25"}, {"y", "0.5"}}, {{"x", "0.75"}, {"y", "1"}}}}});
  s->computePlotArea(101.0, 51.0);
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  ASSERT_EQ(s->getSegments().size(), 1u);
  EXPECT_EQ(s->getSegments()[0].first, (CPointRef{0, 0}));
  EXPECT_EQ(s->getSegments()[0].second, (CPointRef{0, 1}));
  EXPECT_EQ(std::vector<f64>(s->getSegments()[0].points, s->getSegments()[0].points + 4),
            (std::vector<f64>{25.0, 25.5, 75.0, 0.0}));
  EXPECT_EQ(s->getSegments()[0].colorSlot, 2);

  // Slider mode: one slider per point of an editable layer, at most 30.
  CControlSurface* many = surface({{"many", {{"point-count", "40"}, {"is-editable", "true"}, {"is-balanced", "true"}}, {}, {}}});
  CControlSurfaceTestAccess::modes(*many).isSliderMode = true;
  many->computePlotArea(400.0, 300.0);
  ASSERT_EQ(take(many->updatePointMarkers()), "");
  EXPECT_EQ(many->getDrawnPoints().size(), 40u);
  EXPECT_EQ(many->layout().sliderCount, CControlSurfaceVisual::kMaxSliders);
  EXPECT_EQ(many->getSliderPoint(29), (CPointRef{0, 29}));
  EXPECT_EQ(many->getSlider(0).baseImage, 200);
}

// Segments under the mouse: not near their ends; beyond an end the distance
// is to that end. Hover prefers a point, then a segment.
TEST_F(CControlSurfaceTest, SegmentHitsHoverAndLabels) {
  CControlSurface* s = surface({{"pair", {{"is-drag-segments", "true"}, {"is-editable", "true"}},
                                 {}, {{{"x", "0"}, {"y", "0.5"}}, {{"x", "1"}, {"y", "0.5"}}}}},
                               {{"max-dist-to-segment", "5"}, {"min-dist-to-segment-vertex", "4"},
                                {"max-point-number-shown", "1"}, {"max-point-number-shown-groups", "1"},
                                {"point-num-tag", "ui:view"}});
  // Making the label views lays the surface out; the fixed plot comes after.
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  s->computePlotArea(101.0, 51.0); // segment from (0, 25.5) to (100, 25.5)
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  ASSERT_EQ(s->getSegments().size(), 1u);
  struct Case {
    f64 x;
    f64 y;
    i32 segment;
  };
  for (const Case& c : {Case{50, 28, 0}, Case{50, 31, -1}, Case{2, 25.5, -1}, Case{5, 25.5, 0}, Case{104.5, 25.5, 0},
                        Case{106, 25.5, -1}})
    EXPECT_EQ(s->findSegmentAt(true, c.x, c.y), c.segment) << c.x << "," << c.y;
  f64 nx = 0.0;
  f64 ny = 0.0;
  EXPECT_NEAR(s->getSegmentFraction(s->getSegments()[0], 25.0, 40.0, nx, ny), 0.25, 1e-12);
  EXPECT_EQ(nx, 25.0);
  EXPECT_EQ(s->getSegmentFraction(s->getSegments()[0], 120.0, 20.0, nx, ny), 1.0);

  ASSERT_EQ(take(s->updateHover(50, 27)), "");
  EXPECT_EQ(s->pointer().hoveredSegment, 0);
  EXPECT_EQ(s->points().hoveredPoint(), s->noPoint);
  // A marker whose rectangle holds the mouse wins over the segment.
  CControlSurfaceTestAccess::drawnPoints(*s)[0].hitRect[0] = 40;
  CControlSurfaceTestAccess::drawnPoints(*s)[0].hitRect[1] = 20;
  CControlSurfaceTestAccess::drawnPoints(*s)[0].hitRect[2] =
      CControlSurfaceTestAccess::drawnPoints(*s)[0].hitRect[3] = 20;
  ASSERT_EQ(take(s->updateHover(50, 27)), "");
  EXPECT_EQ(s->points().hoveredPoint(), s->getDrawnPoints()[0].ref);
  EXPECT_EQ(s->pointer().hoveredSegment, -1);

  // Number labels: within the shown count and groups only.
  EXPECT_EQ(s->getPointNumberLabel({0, 0}).toStdString(), "");  // no group: not a parameter layer
  CControlSurface* bands = productSurface({{"max-point-number-shown", "3"}, {"max-point-number-shown-groups", "1"}});
  EXPECT_EQ(bands->getPointNumberLabel({0, 0}).toStdString(), "1");
  EXPECT_EQ(bands->getPointNumberLabel({0, 2}).toStdString(), "3");
  EXPECT_EQ(bands->getPointNumberLabel({0, 3}).toStdString(), "");
  EXPECT_EQ(bands->getPointNumberLabel({0, 7}).toStdString(), "");

  // The area rectangle takes a 7-pixel margin only when it is not empty.
  CControlSurfaceTestAccess::layout(*bands).areaRect[0] = 10;
  CControlSurfaceTestAccess::layout(*bands).areaRect[1] = 10;
  EXPECT_FALSE(bands->isInsideAreaRect(5, 10));
  CControlSurfaceTestAccess::layout(*bands).areaRect[2] =
      CControlSurfaceTestAccess::layout(*bands).areaRect[3] = 20;
  EXPECT_TRUE(bands->isInsideAreaRect(5, 10));
  EXPECT_FALSE(bands->isInsideAreaRect(37, 20));

  // Resetting a band puts its values back to the defaults.
  write("eq-gain", {{1, 2.0}});
  bands->resetPoint({0, 1});
  drain();
  EXPECT_NEAR(group("eq-gain", 0)[1], 1.0, 1e-9);
}

// Simple-xy points stay in x order: a new point is inserted between its
// neighbours, references follow, end points are reset instead of removed.
TEST_F(CControlSurfaceTest, SimpleXyPointsKeepXOrder) {
  bridge("curve-xy");
  CControlSurface* s = surface({{"curve", {{"is-editable", "true"}}, {{"ui-param-xy", "curve-xy"}}, {}}},
                               {{"is-simple-xy-param-mode", "true"}, {"is-simple-xy-ignore-minmax", "true"}});
  s->computePlotArea(101.0, 101.0);
  auto points = [this] {
    std::vector<std::pair<f64, f64>> out;
    CUIParam* r = writer("curve-xy");
    for (i32 i = 0; i < r->getElementCount(); ++i)
      out.emplace_back(r->getValue(i)[0], r->getValue(i)[1]);
    return out;
  };
  s->selection()->addToSelection({0, 1}, false);
  CControlSurfaceTestAccess::points(*s).setHeld({{0, 2}});
  ASSERT_EQ(take(s->addPoint(0, 0.0, 50.0, false, -1)), ""); // left of the first point + 0.001
  EXPECT_EQ(s->points().lastAddedPoint(), s->noPoint);
  s->selection()->addToSelection({0, 1}, false);
  ASSERT_EQ(take(s->addPoint(0, 25.25, 25.25, false, -1)), "");
  CControlSurfaceTestAccess::undoGroup(*s).commit(CString("Control point add"));
  drain();
  EXPECT_EQ(s->points().lastAddedPoint(), (CPointRef{0, 1}));
  EXPECT_EQ(points(), (std::vector<std::pair<f64, f64>>{{0, 0}, {0.25, 0.75}, {0.5, 0.5}, {1, 1}}));
  EXPECT_EQ(s->getLayer(0)->pointCount, 4);

  // Keys of x 0.30000 and 0.30001 collide; the order of insertion is kept.
  CUIParamValue next(0.30001, 0.1);
  const CUIParamValue values[] = {CUIParamValue(0, 0), CUIParamValue(0.3, 0.2), CUIParamValue(1, 1)};
  CUIParam* w = writer("curve-xy");
  w->beginChange(0, -1);
  w->setValues(0, 3, values, true);
  w->endChange();
  drain();
  CControlSurfaceTestAccess::selectedPoints(*s->selection()) = {{0, 2}};
  ASSERT_EQ(take(s->sortSimplePoints(0, -1, &next)), "");
  drain();
  EXPECT_EQ(points(), (std::vector<std::pair<f64, f64>>{{0, 0}, {0.3, 0.2}, {0.30001, 0.1}, {1, 1}}));
  EXPECT_EQ(s->selection()->getSelectedPoints(), (std::vector<CPointRef>{{0, 3}}));
  // Nothing to reorder: nothing written.
  takeLog();
  ASSERT_EQ(take(s->sortSimplePoints(0, -1, nullptr)), "");
  EXPECT_TRUE(takeLog().empty());

  // The last point is an end point: its y goes back to its element's default.
  w->beginChange(0, -1);
  w->setValue(3, -1, CUIParamValue(1.0, 0.4));
  w->endChange();
  drain();
  ASSERT_EQ(points().back(), (std::pair<f64, f64>{1, 0.4}));
  ASSERT_EQ(take(s->removePoint({0, 3}, false, -1, true)), "");
  CControlSurfaceTestAccess::undoGroup(*s).commit(CString());
  drain();
  const f64 defaultY = w->getDefaultValue(3, 1);
  EXPECT_EQ(points().size(), 4u);
  EXPECT_EQ(points().back(), (std::pair<f64, f64>{1, defaultY}));
  ASSERT_EQ(take(s->removePoint({0, 1}, false, -1, true)), "");
  drain();
  EXPECT_EQ(points(), (std::vector<std::pair<f64, f64>>{{0, 0}, {0.30001, 0.1}, {1, defaultY}}));
}

// A segment dragged past a neighbouring point: the points are stored in x
// order again, the grabbed pair, the dragged point and the hovered point
// follow their new indices, and the dragged segment's index, which now joins
// another pair, is flagged so that it is not drawn as the hovered segment.
TEST_F(CControlSurfaceTest, ADraggedSegmentFollowsItsEndsWhenThePointsReorder) {
  bridge("curve-xy");
  CControlSurface* s =
      surface({{"curve", {{"is-editable", "true"}, {"is-drag-segments", "true"}}, {{"ui-param-xy", "curve-xy"}}, {}}},
              {{"is-simple-xy-param-mode", "true"}, {"is-simple-xy-ignore-minmax", "true"}});
  s->computePlotArea(101.0, 101.0);
  CUIParam* w = writer("curve-xy");
  auto store = [&](std::vector<CUIParamValue> values) {
    w->beginChange(0, -1);
    w->setValues(0, static_cast<i32>(values.size()), values.data(), true);
    w->endChange();
    drain();
  };
  auto xs = [w] {
    std::vector<f64> out;
    for (i32 i = 0; i < w->getElementCount(); ++i)
      out.push_back(w->getValue(i)[0]);
    return out;
  };
  store({CUIParamValue(0, 0), CUIParamValue(0.3, 0.2), CUIParamValue(0.4, 0.5), CUIParamValue(0.6, 0.4),
         CUIParamValue(1, 1)});
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  ASSERT_EQ(s->getSegments().size(), 4u);

  // Segment 1 (points 1 and 2) grabbed and moved right, past point 3.
  CControlSurfaceTestAccess::grab(*s).dragSegment = 1;
  CControlSurfaceTestAccess::pointer(*s).hoveredSegment = 1;
  CControlSurfaceTestAccess::segmentEnds(*s->selection()) = {{0, 1}, {0, 2}};
  CControlSurfaceTestAccess::dragInfo(*s).isActive = true;
  CControlSurfaceTestAccess::grab(*s).dragPoint = {0, 1};
  CControlSurfaceTestAccess::points(*s).setHovered({0, 2});
  store({CUIParamValue(0, 0), CUIParamValue(0.65, 0.2), CUIParamValue(0.75, 0.5), CUIParamValue(0.6, 0.4),
         CUIParamValue(1, 1)});
  ASSERT_EQ(take(s->sortSimplePoints(0, -1, nullptr)), "");
  drain();
  EXPECT_EQ(xs(), (std::vector<f64>{0, 0.6, 0.65, 0.75, 1}));
  EXPECT_EQ(s->selection()->getSegmentEnds(), (std::vector<CPointRef>{{0, 2}, {0, 3}}));
  EXPECT_EQ(s->grab().dragPoint, (CPointRef{0, 2}));
  EXPECT_EQ(s->points().hoveredPoint(), (CPointRef{0, 3}));
  EXPECT_TRUE(s->pointer().segmentEndsChanged);

  // A point added beyond the pair leaves it at the index now dragged: the
  // flag is cleared; with no drag under way the hovered point stays.
  CControlSurfaceTestAccess::grab(*s).dragSegment = 2;
  CControlSurfaceTestAccess::dragInfo(*s).isActive = false;
  CControlSurfaceTestAccess::points(*s).setHovered({0, 4});
  const CUIParamValue next(0.9, 0.3);
  ASSERT_EQ(take(s->sortSimplePoints(0, -1, &next)), "");
  drain();
  EXPECT_EQ(xs(), (std::vector<f64>{0, 0.6, 0.65, 0.75, 0.9, 1}));
  EXPECT_EQ(s->selection()->getSegmentEnds(), (std::vector<CPointRef>{{0, 2}, {0, 3}}));
  EXPECT_EQ(s->points().hoveredPoint(), (CPointRef{0, 4}));
  EXPECT_FALSE(s->pointer().segmentEndsChanged);
}

// Slider mode keeps one hairlines view with two rulers per slider.
TEST_F(CControlSurfaceTest, SliderHairlinesFollowTheSliders) {
  CControlSurface* s = surface({{"three", {{"point-count", "3"}, {"is-editable", "true"}, {"is-vertical", "true"}}, {}, {}}},
                               {{"hairlines-tag", "ui:view"}, {"ruler", "ui.axis"}});
  CControlSurfaceTestAccess::modes(*s).isSliderMode = true;
  s->computePlotArea(300.0, 100.0);
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  ASSERT_EQ(s->layout().sliderCount, 3);
  ASSERT_EQ(take(s->updateSliderHairlines()), "");
  ASSERT_EQ(s->getSliderHairlineViews().size(), 3u);
  ASSERT_EQ(s->getRulers().size(), 7u);
  EXPECT_EQ(s->getRulers()[1]->getDefaultPath().toStdString(),
            s->getSliderHairlineViews()[0]->getFullPath().toStdString() + ".ruler1");
  EXPECT_NE(s->getSliderHairlineViews()[2]->resolve(), nullptr);
  EXPECT_NE(s->getSliderHairlineViews()[0]->resolve(), s->getSliderHairlineViews()[2]->resolve());
  const i32 withViews = s->getChildCount();

  s->setLayerVisible(0, false);
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  ASSERT_EQ(take(s->updateSliderHairlines()), "");
  EXPECT_TRUE(s->getSliderHairlineViews().empty());
  EXPECT_EQ(s->getRulers().size(), 1u);
  drain();
  EXPECT_EQ(s->getChildCount(), withViews - 3);
}

// Markers take their palette names from the layer's swatch, else the
// surface's; switched-off bands take colour 0. Without any swatch the pass fails.
TEST_F(CControlSurfaceTest, MarkerColourNames) {
  CControlSurface* bands = surface({bandsLayer(), {"pts", {{"is-editable", "true"}}, {},
                                                   {{{"x", "0.2"}, {"color", "1"}}, {{"x", "0.4"}, {"color", "7"}}}}});
  write("eq-mode", {{1, 1.0}});
  CLayerDecl colouredBands = bandsLayer();
  colouredBands.attrs.emplace_back("color", "2");
  CControlSurface* coloured = surface({colouredBands});
  for (CControlSurface* s : {bands, coloured}) {
    s->computePlotArea(101.0, 101.0);
    ASSERT_EQ(take(s->updatePointMarkers()), "");
  }
  auto names = [](CControlSurface* s) {
    std::vector<std::string> out;
    for (const auto& item : s->getDrawnPoints())
      out.push_back(item.colourName.toStdString() + (item.isNotColourised ? "*" : ""));
    return out;
  };
  // The second layer is walked first; an index the swatch lacks has no name.
  EXPECT_EQ(names(bands), (std::vector<std::string>{"Band1", "", "Off*", "Off", "Off*", "Off*", "Off*"}));
  EXPECT_EQ(names(coloured), (std::vector<std::string>{"Off*", "Band2", "Off*", "Off*", "Off*"}));

  CControlSurface* bare = surface({{"pts", {{"is-editable", "true"}}, {}, {{{"x", "0.2"}, {"color", "2"}}}}},
                                  {{"color-swatch", ""}});
  EXPECT_NE(take(bare->updatePointMarkers()).find("Unable to locate color swatch"), std::string::npos);
  CControlSurface* ownSwatch = surface(
      {{"pts", {{"is-editable", "true"}, {"color-swatch", "ui.swatch"}}, {}, {{{"x", "0.2"}, {"color", "2"}}}}},
      {{"color-swatch", ""}});
  ASSERT_EQ(take(ownSwatch->updatePointMarkers()), "");
  EXPECT_EQ(names(ownSwatch), (std::vector<std::string>{"Band2"}));
}

// One label view per marker, made once: shown with the point's number
// where it has one, hidden otherwise and when the markers go.
TEST_F(CControlSurfaceTest, PointNumberLabelViews) {
  CControlSurface* none = productSurface({{"point-num-tag", "ui:view"}});
  ASSERT_EQ(take(none->updatePointMarkers()), "");
  EXPECT_TRUE(none->getPointNumberLabels().empty());

  CControlSurface* s = productSurface({{"point-num-tag", "ui:view"},
                                       {"max-point-number-shown", "2"},
                                       {"max-point-number-shown-groups", "1"}});
  s->computePlotArea(401.0, 201.0);
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  ASSERT_EQ(s->getPointNumberLabels().size(), 7u);
  auto shown = [s] {
    std::vector<std::string> out;
    for (const auto& ref : s->getPointNumberLabels()) {
      CView* view = ref->resolve();
      EXPECT_NE(view, nullptr);
      out.push_back(view->getAttrInt("is-hidden") != 0 ? "-" : view->getAttrString("title").toStdString());
    }
    return out;
  };
  // Crossovers (drawn first), then bands: numbers 1 and 2 only.
  EXPECT_EQ(shown(), (std::vector<std::string>{"1", "2", "1", "2", "-", "-", "-"}));
  EXPECT_EQ(s->getPointNumberLabels()[0]->resolve()->getName().toStdString(), "point-num");

  const i32 children = s->getChildCount();
  s->setLayerVisible(1, false);
  ASSERT_EQ(take(s->updatePointMarkers()), "");
  EXPECT_EQ(s->getPointNumberLabels().size(), 7u);
  EXPECT_EQ(s->getChildCount(), children);
  EXPECT_EQ(shown(), (std::vector<std::string>{"1", "2", "-", "-", "-", "-", "-"}));
}

// A simple-xy layer whose group holds no points shows the parameter's first
// group that has some; a group with points of its own shows those.
TEST_F(CControlSurfaceTest, SimpleXyPointsFromTheFirstGroupWithPoints) {
  bridge("curve-xy-groups");
  CControlSurface* s = surface({{"curve", {{"is-editable", "true"}}, {{"ui-param-xy", "curve-xy-groups"}}, {}}},
                               {{"is-simple-xy-param-mode", "true"}});
  const Layer& layer = *s->getLayer(0);
  EXPECT_FALSE(s->updates().pointsFromParamData);
  EXPECT_EQ(xs(layer), (std::vector<f64>{0.1, 0.9}));

  // Group 2 has no points: the layer shows group 0's instead of none.
  selectGroup(2);
  EXPECT_TRUE(s->updates().pointsFromParamData);
  EXPECT_EQ(layer.pointCount, 2);
  EXPECT_EQ(xs(layer), (std::vector<f64>{0.1, 0.9}));
  EXPECT_EQ(ys(layer), (std::vector<f64>{0.2, 0.8}));
  EXPECT_EQ(layer.points[1]->posY, 0.8);
  EXPECT_EQ(layer.drawOrder, (std::vector<i32>{0, 1}));

  selectGroup(0);
  EXPECT_FALSE(s->updates().pointsFromParamData);
  EXPECT_EQ(layer.pointCount, 2);
}

// The level difference under the mouse: rows map linearly to dB, columns
// beyond a curve read -300 dB, tenths are rounded half away from zero.
TEST(CControlSurfaceDbDelta, LevelsAndText) {
  CSpectrumCurve curve;
  curve.levelMax = 0.0;
  curve.levelMin = -90.0;
  curve.topY = 10.0;
  curve.bottomY = 100.0;
  for (f64 y : {10.0, 22.0, 100.0})
    curve.points.add(CSpectrumPoint{0.0, y});
  EXPECT_EQ(CControlSurfaceBase::displayLevelAt(&curve, 0), 0.0);
  EXPECT_EQ(CControlSurfaceBase::displayLevelAt(&curve, 1), -12.0);
  EXPECT_EQ(CControlSurfaceBase::displayLevelAt(&curve, 2), -90.0);
  for (i32 column : {-1, 3})
    EXPECT_EQ(CControlSurfaceBase::displayLevelAt(&curve, column), -300.0) << column;
  EXPECT_EQ(CControlSurfaceBase::displayLevelAt(nullptr, 0), -300.0);

  // Levels of -12.0 and -8.75 dB under the mouse: a difference of 3.25 dB,
  // shown as "3.3" (half a tenth rounds away from zero).
  CSpectrumCurve other;
  other.levelMax = 0.0;
  other.levelMin = -90.0;
  other.topY = 10.0;
  other.bottomY = 100.0;
  for (f64 y : {10.0, 18.75, 100.0})
    other.points.add(CSpectrumPoint{0.0, y});
  const f64 delta = CControlSurfaceBase::displayLevelAt(&other, 1) - CControlSurfaceBase::displayLevelAt(&curve, 1);
  EXPECT_EQ(delta, 3.25);
  EXPECT_EQ(CControlSurfaceBase::formatTenths(static_cast<i64>(std::round(delta * 10.0))).toStdString(), "3.3");

  const std::pair<i64, const char*> texts[] = {{33, "3.3"}, {-5, "-0.5"},  {0, "0.0"},
                                               {-33, "-3.3"}, {120, "12.0"}, {-2880, "-288.0"}};
  for (const auto& [tenths, text] : texts)
    EXPECT_EQ(CControlSurfaceBase::formatTenths(tenths).toStdString(), text) << tenths;
}

// Without a container nothing is published; without data, or with the mouse
// outside, the readout is hidden and keeps its text.
TEST_F(CControlSurfaceTest, CursorDbDeltaHiddenWithoutData) {
  CControlSurface* plain = productSurface();
  ASSERT_EQ(take(plain->setAttrDouble(CString("curpos-db-delta-opacity"), 0.5)), "");
  ASSERT_EQ(take(plain->updateCursorDbDeltaAt(10.0)), "");
  EXPECT_EQ(plain->getAttrDouble("curpos-db-delta-opacity"), 0.5);

  if (CCreatorRegistry::find(CString(kUIMeterCreatorTable[0].tag)) == nullptr)
    destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
  // A container that made no spectra yet: nothing to compare.
  collectortest::addChild<CSpectrumContainer>(root_, "ui:spectrum-container", "spectra");
  CControlSurface* s = productSurface({{"spectrum-container", "ui.root.spectra"}});
  ASSERT_NE(s->getSpectrumContainer(), nullptr);
  ASSERT_EQ(take(s->setAttrText(CString("curpos-db-delta"), CString("1.5"))), "");
  ASSERT_EQ(take(s->setAttrDouble(CString("curpos-db-delta-opacity"), 1.0)), "");
  CControlSurfaceTestAccess::pointer(*s).isMouseOutside = false;
  ASSERT_EQ(take(s->updateCursorDbDeltaAt(10.0)), "");
  EXPECT_EQ(s->getAttrDouble("curpos-db-delta-opacity"), 0.0);
  EXPECT_EQ(s->getAttrString("curpos-db-delta").toStdString(), "1.5");
}

} // namespace
} // namespace kel::bindingtest
