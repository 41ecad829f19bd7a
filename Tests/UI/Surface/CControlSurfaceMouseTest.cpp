// The control surface's pointer gestures, driven as the window drives them:
// scripted "mouse-press", "mouse-move", "mouse-release" (and their right-
// button, wheel and extra-button forms) with the pointer placed in the
// window's input-device state before each event, on the product's bands and
// crossover layers laid out on a 401 x 201 plot.

#include "CControlSurfaceTestSupport.h"

#include "Platform/CX11Clipboard.h"
#include "Platform/CX11UIPlatform.h"

#include "Support/CX11ClipboardTestLock.h"
#include "Support/CRecordingUIPlatform.h"

#include <cstdio>

#include <cmath>
#include <string>
#include <vector>

namespace kel::bindingtest {
namespace {

using Surface = CControlSurface;

// Modifiers and buttons of one event, as letters: a(lt) c(trl) s(hift)
// d(ouble click), l / r for the buttons held during a move.
struct Keys {
  const char* letters = "";
  bool has(char c) const { return std::string(letters).find(c) != std::string::npos; }
};

class CControlSurfaceMouseTest : public CControlSurfaceTest {
protected:
  static constexpr f64 kW = 401.0;
  static constexpr f64 kH = 201.0;

  // The product's surface with every band switched on, laid out.
  Surface* laidOut(Attrs attrs = {}) {
    attrs.emplace_back("interval-timer-tag", "ui:interval-timer");
    attrs.emplace_back("unhold-time", "0.25");
    Surface* s = productSurface(std::move(attrs));
    write("eq-mode", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}});
    relayout(s);
    history(); // settle the history before counting records
    return s;
  }
  void relayout(Surface* s) {
    s->computePlotArea(kW, kH);
    CControlSurfaceTestAccess::layout(*s).areaWidth = kW;
    CControlSurfaceTestAccess::layout(*s).areaHeight = kH;
    EXPECT_EQ(take(s->updatePointMarkers()), "");
    // The tests load no marker images: each marker gets the 10-pixel hit box an image would give it.
    for (auto& item : CControlSurfaceTestAccess::drawnPoints(*s)) {
      item.hitRect[0] = item.x - 5.0;
      item.hitRect[1] = item.y - 5.0;
      item.hitRect[2] = item.hitRect[3] = 10.0;
    }
  }
  // The marker of a point, in view pixels (a copy: gestures may rebuild the list).
  static CControlSurfaceBase::CDrawnPoint marker(Surface* s, CPointRef ref) {
    for (const auto& item : s->getDrawnPoints())
      if (item.ref == ref)
        return item;
    ADD_FAILURE() << "no marker for " << ref.layer << "," << ref.point;
    return s->getDrawnPoints().front();
  }

  static CAttrMap event(f64 x, f64 y, Keys keys) {
    CAttrMap map;
    map.findOrInsert(CString("x"))->value.setDouble(x);
    map.findOrInsert(CString("y"))->value.setDouble(y);
    map.findOrInsert(CString("is-alt"))->value.setBool(keys.has('a'));
    map.findOrInsert(CString("is-ctrl"))->value.setBool(keys.has('c'));
    map.findOrInsert(CString("is-shift"))->value.setBool(keys.has('s'));
    map.findOrInsert(CString("is-double-click"))->value.setBool(keys.has('d'));
    map.findOrInsert(CString("is-button-l"))->value.setBool(keys.has('l'));
    map.findOrInsert(CString("is-button-r"))->value.setBool(keys.has('r'));
    map.findOrInsert(CString("button"))->value.setInt(keys.has('R') ? 'R' : 'L');
    return map;
  }
  std::string send(Surface* s, const char* name, f64 x, f64 y, Keys keys) {
    pointerAt(x, y);
    CAttrMap map = event(x, y, keys);
    const std::string out = take(s->runEvent(CString(name), &map));
    drain();
    return out;
  }
  void press(Surface* s, f64 x, f64 y, Keys keys = {}) { ASSERT_EQ(send(s, "mouse-press", x, y, keys), ""); }
  void move(Surface* s, f64 x, f64 y, Keys keys = {"l"}) { ASSERT_EQ(send(s, "mouse-move", x, y, keys), ""); }
  void release(Surface* s, f64 x, f64 y, Keys keys = {}) {
    ASSERT_EQ(send(s, "mouse-release", x, y, keys), "");
  }
  // Press, move in steps, release at the last position.
  void drag(Surface* s, f64 x, f64 y, const std::vector<std::pair<f64, f64>>& steps, Keys keys = {},
            Keys moveKeys = {"l"}) {
    press(s, x, y, keys);
    for (const auto& [dx, dy] : steps) {
      x += dx;
      y += dy;
      move(s, x, y, moveKeys);
    }
    release(s, x, y, keys);
  }
  void click(Surface* s, f64 x, f64 y, Keys keys = {}) { drag(s, x, y, {}, keys); }

  // Normalised value of a bands-layer ui-param element as the audio side holds it.
  f64 normalised(const char* shortName, i32 element) { return writer(shortName)->getValue(element)[0]; }
  std::vector<CPointRef> selected(Surface* s) { return s->selection()->getSelectedPoints(); }
  size_t records() { return history().size(); }
  std::string lastTitle() {
    const std::vector<std::string> titles = history();
    return titles.empty() ? std::string() : titles.back();
  }
};

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A band follows the pointer in frequency and gain; the drag is one undo
// record; a wobble under a pixel is a click, not a move.
TEST_F(CControlSurfaceMouseTest, DraggingABandMovesItsParametersAsOneUndoRecord) {
  Surface* s = laidOut();
  const auto& band = marker(s, {0, 2});
  const f64 x0 = band.x;
  const f64 y0 = band.y;
  const size_t before = records();
  const f64 startX = normalised("eq-freq", 2);
  const f64 startY = normalised("eq-gain", 2);

  // While the button is held the drawing knows it (it hides the add-band
  // preview and shows the held bands' markers).
  press(s, x0, y0);
  EXPECT_TRUE(static_cast<CControlSurfaceVisual*>(s)->pointer().isMouseDown);
  release(s, x0, y0);
  EXPECT_FALSE(static_cast<CControlSurfaceVisual*>(s)->pointer().isMouseDown);
  EXPECT_EQ(records(), before);

  drag(s, x0, y0, {{0.3, 0.4}});
  EXPECT_EQ(records(), before);
  EXPECT_NEAR(normalised("eq-freq", 2), startX, 1e-12);
  EXPECT_NEAR(normalised("eq-gain", 2), startY, 1e-12);

  drag(s, x0, y0, {{20.0, -20.0}, {20.0, -30.0}});
  EXPECT_NEAR(group("eq-freq", 0)[2], 20.0 * std::pow(1000.0, logPos(1000.0) + 40.0 / kW), 1e-6);
  EXPECT_NEAR(normalised("eq-gain", 2), startY + 50.0 / kH, 1e-9);
  EXPECT_EQ(records(), before + 1);
  EXPECT_TRUE(startsWith(lastTitle(), "Control point position change")) << lastTitle();
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 2}}));
  EXPECT_FALSE(s->pointer().isMouseDown);
  EXPECT_FALSE(s->gesture().isPointDragging);
  EXPECT_FALSE(s->isMainDragActive());
  // The other bands stayed.
  EXPECT_NEAR(group("eq-freq", 0)[1], 250.0, 1e-9);
  undo();
  EXPECT_NEAR(group("eq-freq", 0)[2], 1000.0, 1e-6);
}

// Shift adds bands to the selection; a press on one of several selected
// bands drags them all under the group title; a Shift press on empty space
// keeps the selection.
TEST_F(CControlSurfaceMouseTest, SelectedBandsMoveTogether) {
  Surface* s = laidOut({{"is-selection-area-enabled", "true"}});
  const auto& b1 = marker(s, {0, 1});
  const auto& b3 = marker(s, {0, 3});
  click(s, b1.x, b1.y);
  click(s, b3.x, b3.y, {"s"});
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 1}, {0, 3}}));
  click(s, 5.0, 5.0, {"s"});
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 1}, {0, 3}}));

  const size_t before = records();
  const f64 g1 = normalised("eq-gain", 1);
  const f64 g3 = normalised("eq-gain", 3);
  drag(s, b3.x, b3.y, {{0.0, 40.0}});
  EXPECT_NEAR(normalised("eq-gain", 1), g1 - 40.0 / kH, 1e-9);
  EXPECT_NEAR(normalised("eq-gain", 3), g3 - 40.0 / kH, 1e-9);
  EXPECT_EQ(records(), before + 1);
  EXPECT_TRUE(startsWith(lastTitle(), "Control points group position change")) << lastTitle();
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 1}, {0, 3}}));

  // A Shift click on a selected band takes it out.
  click(s, b1.x, b1.y, {"s"});
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 3}}));
}

// Scaling several bands about the centre line: gains 0.7, 0.6 and 0.4, the
// band at 0.7 dragged down a quarter of the plot.
TEST_F(CControlSurfaceMouseTest, ScaleDragMirrorsGainsAboutTheCentre) {
  Surface* s = laidOut({{"is-scale-multiple-points", "true"}});
  auto gainOf = [](f64 v) { return std::pow(10.0, (-12.0 + 24.0 * v) / 20.0); };
  write("eq-gain", {{1, gainOf(0.6)}, {2, gainOf(0.7)}, {3, gainOf(0.4)}});
  relayout(s);
  const auto& b1 = marker(s, {0, 1});
  const auto& b2 = marker(s, {0, 2});
  const auto& b3 = marker(s, {0, 3});
  click(s, b1.x, b1.y);
  click(s, b3.x, b3.y, {"s"});
  click(s, b2.x, b2.y, {"s"});
  ASSERT_EQ(selected(s).size(), 3u);
  drag(s, b2.x, b2.y, {{0.0, kH / 4.0}});
  EXPECT_NEAR(normalised("eq-gain", 2), 0.45, 1e-9);
  EXPECT_NEAR(normalised("eq-gain", 1), 0.475, 1e-9);
  EXPECT_NEAR(normalised("eq-gain", 3), 0.525, 1e-9);
  EXPECT_TRUE(startsWith(lastTitle(), "Control points group position change")) << lastTitle();
}

// A band that is off is switched on ("Filter type change") and starts from
// the centre line when it is dragged.
TEST_F(CControlSurfaceMouseTest, DraggingABandThatIsOffSwitchesItOn) {
  Surface* s = laidOut();
  write("eq-mode", {{2, 0}});
  write("eq-prevmode", {{2, 4}});
  write("eq-gain", {{2, 2.0}});
  relayout(s);
  const auto& band = marker(s, {0, 2});
  const size_t before = records();
  drag(s, band.x, band.y, {{0.0, -20.0}});
  EXPECT_EQ(group("eq-mode", 0)[2], 4.0);
  EXPECT_NEAR(normalised("eq-gain", 2), 0.5 + 20.0 / kH, 1e-9);
  const std::vector<std::string> titles = history();
  // Switching on changes the type alone, so that record is named after the parameter.
  ASSERT_EQ(titles.size(), before + 2);
  EXPECT_NE(titles[before].find("eq-mode change"), std::string::npos) << titles[before];
  EXPECT_TRUE(startsWith(titles[before + 1], "Control point position change")) << titles[before + 1];
}

// Switching off keeps the type as the previous one and names the record
// "Filter type change"; switching on brings it back; a band that never had a
// type gets the one chosen from its frequency; onlySwitchOn leaves a band
// that is on alone. Each change tells the listeners which band it was.
TEST_F(CControlSurfaceMouseTest, FilterTypeToggle) {
  Surface* s = laidOut({{"add-band-auto-types", "500,5000,2"}});
  auto* probe = stage<CGroupProbe>(ui_, "test-binding:group-probe", "probe", {});
  probe->listenObject(s->getFullName(), CString("band-mode-changed"), CString("on-group"));
  write("eq-mode", {{1, 3}, {2, 0}});
  write("eq-prevmode", {{2, 0}});
  const size_t before = records();
  bool curveChanged = true;
  struct Step {
    CPointRef band;
    bool onlySwitchOn;
    f64 mode;
    f64 previous;
  };
  const Step steps[] = {
      {{0, 1}, false, 0, 3}, // off, the type kept
      {{0, 1}, false, 3, 3}, // on again with it
      {{0, 1}, true, 3, 3},  // already on: nothing
      {{0, 2}, false, 2, 0}, // 1 kHz, never had a type: the auto type for 500..5000 Hz
  };
  for (const Step& step : steps) {
    ASSERT_EQ(take(s->toggleFilterType(step.band, step.onlySwitchOn, true, curveChanged)), "");
    drain();
    EXPECT_FALSE(curveChanged);
    EXPECT_EQ(group("eq-mode", 0)[static_cast<size_t>(step.band.point)], step.mode) << step.band.point;
    EXPECT_EQ(group("eq-prevmode", 0)[static_cast<size_t>(step.band.point)], step.previous)
        << step.band.point;
  }
  EXPECT_EQ(probe->indices, (std::vector<i32>{1, 1, 2}));
  const std::vector<std::string> titles = history();
  ASSERT_EQ(titles.size(), before + 3);
  EXPECT_TRUE(startsWith(titles[before], "Filter type change")) << titles[before];
}

// Double clicks: on a band, every selected band in the same state toggles
// with it; on empty space a band is added ("Control point add"), unless the
// layer is full; with Ctrl the gains of the selected bands go back to their
// defaults in one record, and the release that follows does nothing more.
TEST_F(CControlSurfaceMouseTest, DoubleClicks) {
  Surface* s = laidOut({{"is-dblclick-add-point", "true"}});
  write("eq-mode", {{0, 0}, {1, 0}, {3, 0}});
  write("eq-prevmode", {{0, 5}, {1, 5}, {3, 5}});
  relayout(s);
  for (i32 band : {0, 1, 2, 3})
    click(s, marker(s, {0, band}).x, marker(s, {0, band}).y, {band == 0 ? "" : "s"});
  ASSERT_EQ(selected(s).size(), 4u);
  const auto& b1 = marker(s, {0, 1});
  size_t before = records();
  press(s, b1.x, b1.y, {"d"});
  release(s, b1.x, b1.y);
  EXPECT_EQ(group("eq-mode", 0), (std::vector<f64>{5, 5, 1, 5, 1}));
  EXPECT_EQ(records(), before + 1);
  EXPECT_NE(lastTitle().find("eq-mode change"), std::string::npos)
      << lastTitle();          // switching on: one parameter
  press(s, b1.x, b1.y, {"d"}); // now all four are on: all four go off
  release(s, b1.x, b1.y);
  EXPECT_EQ(group("eq-mode", 0), (std::vector<f64>{0, 0, 0, 0, 1}));
  EXPECT_EQ(group("eq-prevmode", 0), (std::vector<f64>{5, 5, 1, 5}));
  EXPECT_TRUE(startsWith(lastTitle(), "Filter type change")) << lastTitle();

  // Empty space: a band at the click, as one record.
  before = records();
  press(s, 300.0, 60.0, {"d"});
  release(s, 300.0, 60.0);
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{6});
  ASSERT_EQ(records(), before + 1);
  EXPECT_TRUE(startsWith(lastTitle(), "Control point add")) << lastTitle();

  // A full layer takes none, and the double click is used up.
  write("eq-band-count", {{0, 32}});
  relayout(s);
  before = records();
  press(s, 20.0, 190.0, {"d"});
  release(s, 20.0, 190.0);
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{32});
  EXPECT_FALSE(s->pointer().isMouseDown);

  // Ctrl double click on two selected bands: both gains back to 0 dB at once.
  write("eq-band-count", {{0, 5}});
  write("eq-gain", {{1, 2.0}, {3, 0.5}});
  relayout(s);
  click(s, marker(s, {0, 1}).x, marker(s, {0, 1}).y);
  click(s, marker(s, {0, 3}).x, marker(s, {0, 3}).y, {"s"});
  before = records();
  press(s, 20.0, 20.0, {"cd"});
  EXPECT_TRUE(s->gesture().gainResetMark);
  release(s, 20.0, 20.0);
  EXPECT_FALSE(s->gesture().gainResetMark);
  EXPECT_NEAR(group("eq-gain", 0)[1], 1.0, 1e-9);
  EXPECT_NEAR(group("eq-gain", 0)[3], 1.0, 1e-9);
  EXPECT_EQ(records(), before + 1);

  // In glued mode the clicked band is marked for the cursor to follow it.
  Surface* glued = laidOut({{"is-glued-mode", "true"}});
  const auto b2 = marker(glued, {0, 2});
  click(glued, b2.x, b2.y);
  press(glued, b2.x, b2.y, {"d"});
  EXPECT_TRUE(glued->getLayer(0)->points[2]->isCursorFollow);
  EXPECT_FALSE(glued->getLayer(0)->points[1]->isCursorFollow);
  release(glued, b2.x, b2.y);
  EXPECT_EQ(group("eq-mode", 0)[2], 0.0);
}

// Ctrl freezes x while it is held (Ctrl+Alt freezes y); letting go lets the
// axis follow again from where it was frozen.
TEST_F(CControlSurfaceMouseTest, CtrlAndAltLockAnAxisDuringADrag) {
  Surface* s = laidOut();
  const auto& band = marker(s, {0, 2});
  const f64 x0 = band.x;
  const f64 y0 = band.y;
  const f64 startX = normalised("eq-freq", 2);
  const f64 startY = normalised("eq-gain", 2);
  press(s, x0, y0);
  move(s, x0 + 10.0, y0 - 10.0);
  move(s, x0 + 30.0, y0 - 30.0, {"lc"});  // x stays at +10
  move(s, x0 + 40.0, y0 - 40.0);          // free again: +10 more
  move(s, x0 + 60.0, y0 - 60.0, {"lca"}); // y stays at -40
  release(s, x0 + 60.0, y0 - 60.0);
  EXPECT_NEAR(normalised("eq-freq", 2), startX + 40.0 / kW, 1e-9);
  EXPECT_NEAR(normalised("eq-gain", 2), startY + 40.0 / kH, 1e-9);
}

// The group keeps overlapping the plot, and points keep the layer's minimum
// distance from their neighbours.
TEST_F(CControlSurfaceMouseTest, DragLimits) {
  Surface* s = laidOut();
  const auto& band = marker(s, {0, 4}); // 16 kHz
  drag(s, band.x, band.y, {{300.0, -500.0}});
  EXPECT_NEAR(normalised("eq-freq", 4), 1.0, 1e-9);
  EXPECT_NEAR(normalised("eq-gain", 4), 1.0, 1e-9);

  // A horizontal layer with "min-distance" 0.05: band 1 stops short of band 2.
  bridge("curve-xy");
  Surface* h = surface({{"h",
                         {{"is-editable", "true"}, {"min-distance", "0.05"}, {"point-count", "0"}},
                         {{"ui-param-x", "eq-freq"}, {"ui-param-count", "eq-band-count"}},
                         {}}});
  relayout(h);
  const auto& b1 = marker(h, {0, 1});
  drag(h, b1.x, b1.y, {{200.0, 0.0}});
  EXPECT_NEAR(normalised("eq-freq", 1), logPos(1000.0) - 0.05, 1e-9);

  // An axis wider than the parameter (10 Hz .. 40 kHz): the band stops at 20 kHz inside the plot.
  stage<CMinMax>(ui_, "ui:min-max", "min-max-wide", {{"min", "10"}, {"max", "40000"}, {"is-log", "true"}});
  CLayerDecl wideBands = bandsLayer();
  for (auto& [name, value] : wideBands.attrs)
    if (std::string(name) == "min-max-x")
      value = "ui.min-max-wide";
  Surface* wide = surface({wideBands});
  relayout(wide);
  const auto& b4 = marker(wide, {0, 4});
  drag(wide, b4.x, b4.y, {{kW, 0.0}});
  EXPECT_NEAR(group("eq-freq", 0)[4], 20000.0, 1e-6);
  EXPECT_NEAR(wide->getLayer(0)->points[4]->valueX, std::log(2000.0) / std::log(4000.0), 1e-9);
}

// Alt with the left button (or both buttons) changes the bandwidth of the
// held bands by horizontal movement; past the end it sticks at 1 and moving
// back lowers it at once; both buttons with Ctrl would change the dyn value.
TEST_F(CControlSurfaceMouseTest, BandwidthDragWithAlt) {
  Surface* s = laidOut();
  const auto& band = marker(s, {0, 2});
  const f64 x0 = band.x;
  const f64 y0 = band.y;
  const f64 start = normalised("eq-bw", 2);
  press(s, x0, y0);
  move(s, x0 + 5.0, y0, {"la"}); // Alt goes down: the bandwidth drag counts from here
  EXPECT_TRUE(s->valueDrags().isBandwidthDragging);
  EXPECT_NEAR(s->getLayer(0)->points[2]->valueBw, start, 1e-12);
  move(s, x0 + 25.0, y0, {"la"});
  EXPECT_NEAR(s->getLayer(0)->points[2]->valueBw, start + 20.0 / kW, 1e-9);
  const f64 toEnd = (1.0 - start) * kW; // pixels from the start to a bandwidth of 1
  const f64 past = std::ceil(toEnd) + 1.0;
  move(s, x0 + 5.0 + past, y0, {"la"});
  EXPECT_EQ(s->getLayer(0)->points[2]->valueBw, 1.0);
  move(s, x0 + 5.0 + past + 100.0, y0, {"la"}); // not accumulated beyond the end
  EXPECT_EQ(s->getLayer(0)->points[2]->valueBw, 1.0);
  move(s, x0 + 5.0 + past + 100.0 - 14.0, y0, {"la"}); // moving back counts at once
  const f64 expected = start + (past - 14.0) / kW;
  EXPECT_NEAR(s->getLayer(0)->points[2]->valueBw, expected, 1e-9);
  // Alt let go: the bandwidth drag ends and the cursor is put back at the
  // press (the window would warp it there; here the pointer is placed there).
  move(s, x0, y0, {"l"});
  EXPECT_FALSE(s->valueDrags().isBandwidthDragging);
  release(s, x0, y0);
  EXPECT_NEAR(normalised("eq-bw", 2), expected, 1e-9);
  EXPECT_NEAR(normalised("eq-freq", 2), logPos(1000.0), 1e-9); // the point itself stayed
}

// With the snap-add hint shown, a press on empty space arms adding a band;
// a move of more than a pixel adds it at the hint and drags it, a release
// without moving adds nothing.
TEST_F(CControlSurfaceMouseTest, AddingABandOnDrag) {
  Surface* s = laidOut({{"is-snap-add-band", "true"}});
  const f64 hint = logPos(2000.0);
  CControlSurfaceTestAccess::pointer(*s).addPointHintX = hint;
  CControlSurfaceTestAccess::pointer(*s).addPointHintY = 0.5;
  press(s, 200.0, 20.0);
  EXPECT_TRUE(s->gesture().isAddPending);
  release(s, 200.5, 20.0);
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{5});

  CControlSurfaceTestAccess::pointer(*s).addPointHintX = hint;
  CControlSurfaceTestAccess::pointer(*s).addPointHintY = 0.5;
  const size_t before = records();
  press(s, 200.0, 20.0);
  move(s, 202.0, 20.0);
  release(s, 202.0, 20.0);
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{6});
  EXPECT_NEAR(normalised("eq-freq", 5), hint + 2.0 / kW, 1e-6);
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 5}}));
  const std::vector<std::string> titles = history();
  ASSERT_GE(titles.size(), before + 1);
  EXPECT_TRUE(startsWith(titles[before], "Control point add")) << titles[before];
}

// Panning with Alt and the right button moves the zoomed view and nothing
// else; an Alt double click resets the zoom; a zoom rectangle under 10
// pixels leaves it, a wider one zooms to it.
TEST_F(CControlSurfaceMouseTest, ZoomAndPan) {
  auto* zoomX = stage<CView>(root_, "ui:view", "zoom-x", {});
  auto* zoomY = stage<CView>(root_, "ui:view", "zoom-y", {});
  Surface* s = laidOut({{"is-zooming-enabled", "true"},
                        {"scroller-base-view-x", "ui.root.zoom-x"},
                        {"scroller-base-view-y-alt", "ui.root.zoom-y"}});
  // Zoom rectangles: too small, then 100 x 50 pixels from (100, 50).
  press(s, 100.0, 50.0, {"a"});
  EXPECT_TRUE(s->gesture().isZoomSelecting);
  release(s, 105.0, 55.0, {"a"});
  EXPECT_EQ(zoomX->getAttrDouble("ratio-x"), 0.0);
  press(s, 100.0, 50.0, {"a"});
  release(s, 200.0, 100.0, {"a"});
  EXPECT_NEAR(zoomX->getAttrDouble("ratio-x"), 100.0 / kW, 1e-9);
  EXPECT_NEAR(zoomX->getAttrDouble("offset-x"), 100.0 / kW, 1e-9);
  EXPECT_NEAR(zoomY->getAttrDouble("ratio-y"), 50.0 / kH, 1e-9);
  EXPECT_FALSE(s->gesture().isZoomSelecting);

  // Panning.
  const std::vector<CPointRef> before = selected(s);
  const f64 freq = normalised("eq-freq", 2);
  ASSERT_EQ(send(s, "mouse-press-r", 100.0, 100.0, {"a"}), "");
  EXPECT_TRUE(s->pointer().isRightButtonDown);
  ASSERT_EQ(send(s, "mouse-move", 120.0, 100.0, {"arR"}), "");
  ASSERT_EQ(send(s, "mouse-release-r", 120.0, 100.0, {"a"}), "");
  EXPECT_FALSE(s->pointer().isRightButtonDown);
  EXPECT_EQ(selected(s), before);
  EXPECT_EQ(normalised("eq-freq", 2), freq);

  press(s, 100.0, 100.0, {"ad"});
  release(s, 100.0, 100.0, {"a"});
  EXPECT_EQ(zoomX->getAttrDouble("offset-x"), 0.0);
  EXPECT_EQ(zoomX->getAttrDouble("ratio-x"), 1.0);
  EXPECT_EQ(zoomY->getAttrDouble("offset-y"), 0.0);
  EXPECT_EQ(zoomY->getAttrDouble("ratio-y"), 1.0);
}

// Area selection: a rectangle drawn on empty space selects the editable
// markers inside it; with the area switched off the press ends without a drag.
TEST_F(CControlSurfaceMouseTest, AreaSelection) {
  Surface* off = laidOut();
  press(off, 5.0, 5.0);
  EXPECT_FALSE(off->gesture().isAreaSelecting);
  EXPECT_FALSE(off->isMainDragActive());
  release(off, 5.0, 5.0);

  Surface* s = laidOut({{"is-selection-area-enabled", "true"}});
  const auto& b1 = marker(s, {0, 1});
  const auto& b2 = marker(s, {0, 2});
  press(s, b1.x - 10.0, 5.0);
  EXPECT_TRUE(s->gesture().isAreaSelecting);
  move(s, b2.x + 10.0, b2.y + 10.0);
  release(s, b2.x + 10.0, b2.y + 10.0);
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 1}, {0, 2}}));
  EXPECT_FALSE(s->gesture().isAreaSelecting);
}

// A surface whose bands layer has a linear 20 Hz .. 20 kHz axis and copies
// the frequency under a right click.
class CControlSurfaceCopyTest : public CControlSurfaceMouseTest {
protected:
  Surface* copying() {
    stage<CMinMax>(ui_, "ui:min-max", "min-max-lin", {{"min", "20"}, {"max", "20000"}});
    CLayerDecl layer = bandsLayer();
    for (auto& [name, value] : layer.attrs)
      if (std::string(name) == "min-max-x")
        value = "ui.min-max-lin";
    Surface* s = surface({layer}, {{"copy-freq-to-clipboard", "true"},
                                   {"freq-notify-parent", "ui.root"},
                                   {"freq-notify-tag", "ui:view"},
                                   {"interval-timer-tag", "ui:interval-timer"}});
    relayout(s);
    return s;
  }
};

// Right click with copy-frequency at the middle of the plot: the frequency
// with two decimals goes to the clipboard, a notification is shown (the next
// copy replaces it) and no popup or selection follows.
TEST_F(CControlSurfaceCopyTest, RightClickCopiesTheFrequency) {
  test::CRecordingUIPlatform platform;
  Surface* s = copying();
  ASSERT_EQ(send(s, "mouse-press-r", 200.0, 100.0, {}), "");
  ASSERT_EQ(send(s, "mouse-release-r", 200.0, 100.0, {}), "");
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"clipboard set 10010.00"}));
  EXPECT_NE(s->getFreqNotifyTimer(), nullptr);
  EXPECT_FALSE(s->gesture().isPopupPending);
  EXPECT_TRUE(selected(s).empty());
  ASSERT_EQ(send(s, "mouse-press-r", 0.0, 100.0, {}), "");
  EXPECT_EQ(platform.calls.back(), "clipboard set 20.00");
}

class CControlSurfaceCopyThreads : public CControlSurfaceCopyTest {};

// The same through the X11 clipboard: another client reads the text.
TEST_F(CControlSurfaceCopyThreads, RightClickPutsTheFrequencyOnTheX11Clipboard) {
  REQUIRE_DISPLAY();
  CX11ClipboardTestLock displayLock;
  if (std::system("command -v xclip > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "xclip is needed";
  CX11UIPlatform platform;
  test::CUIPlatformInstallation installed(&platform);
  Surface* s = copying();
  ASSERT_EQ(send(s, "mouse-press-r", 200.0, 100.0, {}), "");
  std::string text;
  if (FILE* pipe = popen("xclip -o -selection clipboard 2>/dev/null", "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
      text += buffer;
    pclose(pipe);
  }
  EXPECT_EQ(text, "10010.00");
  CX11Clipboard::stopServing();
}

// A press of either button begins the gesture, a press of the other button
// joins it, and the release of the last button it saw pressed ends it, each
// release clearing only its own button's part; a release without a press
// runs on a gesture of its own; the release after a double click that reset
// a gain clears nothing, the gesture included, until the next release.
TEST_F(CControlSurfaceMouseTest, TheGestureRunsFromAPressToTheLastRelease) {
  Surface* s = laidOut();
  const auto& b2 = marker(s, {0, 2});
  EXPECT_FALSE(s->hasGesture());
  for (const bool leftFirst : {true, false}) {
    SCOPED_TRACE(leftFirst ? "left first" : "right first");
    if (!leftFirst) {
      ASSERT_EQ(send(s, "mouse-press-r", b2.x, b2.y, {}), "");
    }
    press(s, b2.x, b2.y);
    if (leftFirst) {
      ASSERT_EQ(send(s, "mouse-press-r", b2.x, b2.y, {}), "");
    }
    ASSERT_TRUE(s->hasGesture());
    EXPECT_TRUE(s->gesture().isPointDragging);
    if (leftFirst) {
      ASSERT_EQ(send(s, "mouse-release-r", b2.x, b2.y, {}), "");
      ASSERT_TRUE(s->hasGesture());
      EXPECT_TRUE(s->gesture().isPointDragging); // the left button's drag goes on
      release(s, b2.x, b2.y);
    } else {
      release(s, b2.x, b2.y);
      ASSERT_TRUE(s->hasGesture());
      EXPECT_FALSE(s->gesture().isPointDragging);
      ASSERT_EQ(send(s, "mouse-release-r", b2.x, b2.y, {}), "");
    }
    EXPECT_FALSE(s->hasGesture());
    EXPECT_FALSE(s->isMainDragActive());
  }

  release(s, b2.x, b2.y);
  EXPECT_FALSE(s->hasGesture());
  ASSERT_EQ(send(s, "mouse-release-r", b2.x, b2.y, {}), "");
  EXPECT_FALSE(s->hasGesture());

  press(s, 20.0, 20.0, {"cd"});
  release(s, 20.0, 20.0);
  ASSERT_TRUE(s->hasGesture());
  EXPECT_FALSE(s->gesture().gainResetMark);
  click(s, b2.x, b2.y);
  EXPECT_FALSE(s->hasGesture());
}

// Right click without copy-frequency: on a band it selects that band for the
// filter-type popup; released on empty space it selects every editable point
// of the current layer; in slider and simple-xy mode no popup opens.
TEST_F(CControlSurfaceMouseTest, RightClicks) {
  CLayerDecl bands = bandsLayer();
  bands.attrs.emplace_back("filter-mode-value-list", "ui.types");
  Surface* s = surface({bands, crossoverLayer()}, {{"interval-timer-tag", "ui:interval-timer"}});
  relayout(s);
  const auto& b2 = marker(s, {0, 2});
  ASSERT_EQ(send(s, "mouse-press-r", b2.x + 2.0, b2.y, {}), "");
  EXPECT_TRUE(s->gesture().isPopupPending);
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 2}}));
  ASSERT_EQ(send(s, "mouse-release-r", b2.x + 2.0, b2.y, {}), "");
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 2}})); // released on the selected band

  ASSERT_EQ(send(s, "mouse-press-r", 5.0, 5.0, {}), "");
  ASSERT_EQ(send(s, "mouse-release-r", 5.0, 5.0, {}), "");
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}));

  CControlSurfaceTestAccess::gesture(*s).isPopupPending = false;
  CControlSurfaceTestAccess::modes(*s).isSliderMode = true;
  ASSERT_EQ(take(s->openFilterTypePopup(b2.x, b2.y)), "");
  EXPECT_FALSE(s->gesture().isPopupPending);
}

// Wheel over a band without a button: its bandwidth moves by delta x wheel
// precision (x the Shift precision), clamped to 0..1, one undo record per
// notch, and the band becomes the only selected one.
TEST_F(CControlSurfaceMouseTest, WheelOverABand) {
  Surface* s = laidOut();
  const auto& b2 = marker(s, {0, 2});
  const auto& b3 = marker(s, {0, 3});
  click(s, b3.x, b3.y);
  move(s, b2.x, b2.y, {}); // hover
  ASSERT_EQ(s->points().hoveredPoint(), (CPointRef{0, 2}));
  struct Notch {
    f64 delta;
    const char* keys;
    f64 change;
  };
  const Notch notches[] = {{1.0, "", 0.02}, {-1.0, "", -0.02}, {1.0, "s", 0.02 * 0.25}, {1.0, "c", 0.02}};
  for (const Notch& n : notches) {
    const f64 before = normalised("eq-bw", 2);
    const size_t count = records();
    CAttrMap map = event(b2.x, b2.y, {n.keys});
    map.findOrInsert(CString("delta"))->value.setDouble(n.delta);
    ASSERT_EQ(take(s->runEvent(CString("mouse-wheel"), &map)), "");
    drain();
    EXPECT_NEAR(normalised("eq-bw", 2), before + n.change, 1e-9) << n.keys;
    EXPECT_EQ(records(), count + 1) << n.keys;
    EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 2}}));
  }
  s->getLayer(0)->points[2]->valueBw = 1.0;
  CAttrMap up = event(b2.x, b2.y, {});
  up.findOrInsert(CString("delta"))->value.setDouble(1.0);
  ASSERT_EQ(take(s->runEvent(CString("mouse-wheel"), &up)), "");
  drain();
  EXPECT_EQ(normalised("eq-bw", 2), 1.0);
}

// The extra buttons step the hovered band's filter type through the value
// list, wrapping at both ends; without a band under the mouse nothing happens.
TEST_F(CControlSurfaceMouseTest, ExtraButtonsStepTheFilterType) {
  CStringList types;
  for (const char* t : {"Off", "Bell", "Shelf", "Cut"})
    types.add(CString(t));
  auto* list = stage<CValueList>(ui_, "ui:value-list-manual", "types", {});
  ASSERT_EQ(take(list->setValues(types)), "");
  CLayerDecl bands = bandsLayer();
  bands.attrs.emplace_back("filter-mode-value-list", "ui.types");
  Surface* s = surface({bands, crossoverLayer()});
  write("eq-mode", {{2, 1}});
  relayout(s);
  const auto& b2 = marker(s, {0, 2});
  auto press = [&](i32 button) {
    CAttrMap map = event(b2.x, b2.y, {});
    map.findOrInsert(CString("xbutton"))->value.setInt(button);
    ASSERT_EQ(take(s->runEvent(CString("mouse-xbutton-release"), &map)), "");
    drain();
  };
  press(1); // nothing hovered
  EXPECT_EQ(group("eq-mode", 0)[2], 1.0);
  move(s, b2.x, b2.y, {});
  const size_t before = records();
  struct Step {
    i32 button;
    f64 mode;
  };
  for (const Step& step : {Step{1, 2}, Step{1, 3}, Step{1, 0}, Step{2, 3}, Step{7, 3}}) {
    press(step.button);
    EXPECT_EQ(group("eq-mode", 0)[2], step.mode) << step.button;
  }
  EXPECT_EQ(records(), before + 4); // an unknown button leaves no empty record
}

// A Ctrl press on empty space sweeps a temporary band: one per audio group
// of the sweep (groups 2 and 0 from "Drums;1" and "Bass;3"; an entry without
// ";" adds none), the current group's selected and dragged, the unit labels
// reading "Hz" and "dB". The release removes them, restores the labels and
// leaves no undo record; the swept band's bandwidth is kept for the next sweep.
TEST_F(CControlSurfaceMouseTest, SweepWithATemporaryBand) {
  activeGroups({"Drums;1", "Bass;3", "All"});
  auto* unitsX = stage<CView>(root_, "ui:view", "units-x", {{"title", "kHz"}});
  auto* unitsY = stage<CView>(root_, "ui:view", "units-y", {{"title", "%"}});
  Surface* s = laidOut({{"is-sweeping-enabled", "true"},
                        {"temp-point-filter-mode", "7"},
                        {"temp-point-audio-groups", "ui.groups"},
                        {"label-units-x", "ui.root.units-x"},
                        {"label-units-y", "ui.root.units-y"}});
  const size_t before = records();
  press(s, 200.0, 50.0, {"c"});
  ASSERT_TRUE(s->isSweeping());
  EXPECT_EQ(s->getSweep().audioGroupList, (std::vector<i32>{0, 2}));
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{6});
  EXPECT_EQ(group("eq-band-count", 2), std::vector<f64>{6});
  EXPECT_EQ(group("eq-mode", 0)[5], 7.0);
  EXPECT_EQ(s->getSweep().currentTempPoint, (CPointRef{0, 5}));
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 5}}));
  EXPECT_EQ(unitsX->getAttrString("title").toStdString(), "Hz");
  EXPECT_EQ(unitsY->getAttrString("title").toStdString(), "dB");
  relayout(s);
  move(s, 230.0, 50.0);
  EXPECT_NEAR(s->getLayer(0)->points[5]->valueX, 230.0 / kW, 1e-6);
  // The wheel widens the swept band while the button is held.
  CAttrMap wheel = event(230.0, 50.0, {});
  wheel.findOrInsert(CString("delta"))->value.setDouble(10.0);
  ASSERT_EQ(take(s->runEvent(CString("mouse-wheel"), &wheel)), "");
  drain();
  const f64 widened = group("eq-bw", 0)[5];
  EXPECT_GT(widened, 0.5);
  release(s, 230.0, 50.0);
  EXPECT_FALSE(s->isSweeping());
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{5});
  EXPECT_EQ(group("eq-band-count", 2), std::vector<f64>{5});
  EXPECT_EQ(unitsX->getAttrString("title").toStdString(), "kHz");
  EXPECT_EQ(unitsY->getAttrString("title").toStdString(), "%");
  EXPECT_TRUE(selected(s).empty());
  EXPECT_EQ(records(), before);
  EXPECT_NEAR(s->getTempPoint().bandwidth, widened, 1e-9);
  press(s, 100.0, 50.0, {"c"});
  EXPECT_NEAR(group("eq-bw", 0)[5], widened, 1e-9);
  EXPECT_NEAR(group("eq-bw", 2)[5], widened, 1e-9);
  release(s, 100.0, 50.0);
  EXPECT_EQ(records(), before);

  // Without a temporary filter mode no groups are swept: no point, and the
  // labels keep their titles (no release would put them back).
  Surface* none = laidOut({{"is-sweeping-enabled", "true"},
                           {"label-units-x", "ui.root.units-x"},
                           {"label-units-y", "ui.root.units-y"}});
  press(none, 200.0, 50.0, {"c"});
  EXPECT_FALSE(none->isSweeping());
  EXPECT_EQ(unitsX->getAttrString("title").toStdString(), "kHz");
  release(none, 200.0, 50.0);
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{5});

  // Without a unit label the sweep fails after its points were added.
  Surface* bare = laidOut({{"is-sweeping-enabled", "true"},
                           {"temp-point-filter-mode", "7"},
                           {"temp-point-audio-groups", "ui.groups"}});
  EXPECT_NE(send(bare, "mouse-press", 200.0, 50.0, {"c"}), "");
  EXPECT_TRUE(bare->isSweeping());
}

// A right-button freehand stroke: nothing until it has travelled
// "freehand-right-button-delta" pixels; then every bar it crosses takes the
// height where the stroke crossed its column (with Ctrl its default), and
// the right release makes one record of it.
TEST_F(CControlSurfaceMouseTest, FreehandStrokeAcrossBars) {
  Surface* s = laidOut({{"is-freehand-mode-allowed", "true"}, {"freehand-right-button-delta", "3"}});
  const f64 y = 50.0;
  const auto& b1 = marker(s, {0, 1});
  const auto& b3 = marker(s, {0, 3});
  const std::vector<f64> start = ys(*s->getLayer(0));
  ASSERT_EQ(send(s, "mouse-press-r", b1.x - 10.0, y, {}), "");
  ASSERT_EQ(send(s, "mouse-move", b1.x - 8.0, y, {"rR"}), ""); // 2 pixels: not yet
  EXPECT_EQ(ys(*s->getLayer(0)), start);
  const size_t before = records();
  ASSERT_EQ(send(s, "mouse-move", b3.x + 10.0, y + 30.0, {"rR"}), "");
  const std::vector<f64> after = ys(*s->getLayer(0));
  EXPECT_EQ(after[0], start[0]);
  EXPECT_EQ(after[4], start[4]);
  // Where the stroke from (b1.x - 8, y) to (b3.x + 10, y + 30) crossed each column.
  for (i32 band : {1, 2, 3}) {
    const f64 t = (marker(s, {0, band}).x - (b1.x - 8.0)) / (b3.x + 18.0 - b1.x);
    const f64 expected = band == 3 ? 1.0 - (y + 30.0) / kH : 1.0 - (y + t * 30.0) / kH;
    EXPECT_NEAR(after[static_cast<size_t>(band)], expected, 1e-9) << band;
  }
  ASSERT_EQ(send(s, "mouse-release-r", b3.x + 10.0, y + 30.0, {}), "");
  EXPECT_NEAR(normalised("eq-gain", 2), after[2], 1e-9);
  EXPECT_EQ(records(), before + 1);
  EXPECT_TRUE(startsWith(lastTitle(), "Control point position change")) << lastTitle();

  // With Ctrl the crossed bars go back to their defaults.
  ASSERT_EQ(send(s, "mouse-press-r", b1.x - 10.0, y, {"c"}), "");
  ASSERT_EQ(send(s, "mouse-move", b3.x + 10.0, y, {"rRc"}), "");
  ASSERT_EQ(send(s, "mouse-release-r", b3.x + 10.0, y, {}), "");
  for (i32 band : {1, 2, 3})
    EXPECT_NEAR(normalised("eq-gain", band), 0.5, 1e-9) << band;
}

// Simple-xy curves: the end points move only vertically, inner points stay
// 0.001 inside them, and the release writes the curve in x order.
TEST_F(CControlSurfaceMouseTest, SimpleXyDragKeepsTheEnds) {
  bridge("curve-xy");
  Surface* s = surface({{"curve", {{"is-editable", "true"}}, {{"ui-param-xy", "curve-xy"}}, {}}},
                       {{"is-simple-xy-param-mode", "true"},
                        {"is-simple-xy-ignore-minmax", "true"},
                        {"interval-timer-tag", "ui:interval-timer"}});
  relayout(s);
  auto points = [this] {
    std::vector<std::pair<f64, f64>> out;
    CUIParam* r = writer("curve-xy");
    for (i32 i = 0; i < r->getElementCount(); ++i)
      out.emplace_back(r->getValue(i)[0], r->getValue(i)[1]);
    return out;
  };
  const auto& first = marker(s, {0, 0});
  drag(s, first.x, first.y, {{100.0, -kH / 4.0}});
  auto now = points();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].first, 0.0);
  EXPECT_NEAR(now[0].second, 0.25, 1e-9);
  relayout(s);
  const auto& middle = marker(s, {0, 1});
  drag(s, middle.x, middle.y, {{kW, 0.0}});
  now = points();
  EXPECT_NEAR(now[1].first, 1.0 - 0.001, 1e-9);
  EXPECT_NEAR(now[1].second, 0.5, 1e-9);
  EXPECT_EQ(now[2], (std::pair<f64, f64>{1.0, 1.0}));

  // The wheel raises the point nearest along x (here the first one), one record per notch.
  relayout(s);
  const size_t before = records();
  for (i32 notch = 0; notch < 2; ++notch) {
    CAttrMap wheel = event(5.0, 150.0, {});
    wheel.findOrInsert(CString("delta"))->value.setDouble(1.0);
    ASSERT_EQ(take(s->runEvent(CString("mouse-wheel"), &wheel)), "");
    drain();
  }
  now = points();
  EXPECT_EQ(now[0].first, 0.0);
  EXPECT_NEAR(now[0].second, 0.25 + 2 * 0.02, 1e-9);
  EXPECT_EQ(records(), before + 2);
}

// With "is-dblclick-add-point" a Shift click on empty space adds a band,
// but only when the release is within a pixel of the press.
TEST_F(CControlSurfaceMouseTest, ShiftClickOnEmptySpaceAddsABand) {
  Surface* s = laidOut({{"is-dblclick-add-point", "true"}});
  press(s, 300.0, 30.0, {"s"});
  release(s, 303.0, 30.0, {"s"});
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{5});
  const size_t before = records();
  press(s, 300.0, 30.0, {"s"});
  release(s, 300.5, 30.0, {"s"});
  EXPECT_EQ(group("eq-band-count", 0), std::vector<f64>{6});
  EXPECT_EQ(records(), before + 1);
  EXPECT_TRUE(startsWith(lastTitle(), "Control point add")) << lastTitle();
  EXPECT_NEAR(normalised("eq-freq", 5), 300.5 / kW, 1e-9);
}

// Both buttons with Ctrl drag the dyn value of the held bands horizontally;
// letting Ctrl go ends that drag.
TEST_F(CControlSurfaceMouseTest, DynDragWithBothButtonsAndCtrl) {
  CLayerDecl layer{"dyn",
                   {{"is-editable", "true"},
                    {"is-vertical", "true"},
                    {"point-count", "0"},
                    {"min-max-x", "ui.min-max-freq"},
                    {"min-max-y", "ui.min-max-gain"}},
                   {{"ui-param-x", "eq-freq"},
                    {"ui-param-y", "eq-gain"},
                    {"ui-param-count", "eq-band-count"},
                    {"ui-param-dyn", "eq-bw"}},
                   {}};
  Surface* s = surface({layer}, {{"interval-timer-tag", "ui:interval-timer"}});
  relayout(s);
  const auto band = marker(s, {0, 1});
  const f64 start = normalised("eq-bw", 1);
  press(s, band.x, band.y);
  move(s, band.x + 5.0, band.y, {"lrc"});
  EXPECT_TRUE(s->valueDrags().isDynDragging);
  move(s, band.x + 35.0, band.y, {"lrc"});
  EXPECT_NEAR(s->getLayer(0)->points[1]->valueDyn, start + 30.0 / kW, 1e-9);
  move(s, band.x, band.y, {"lr"}); // Ctrl let go: both buttons alone mean bandwidth
  EXPECT_FALSE(s->valueDrags().isDynDragging);
  EXPECT_TRUE(s->valueDrags().isBandwidthDragging);
  release(s, band.x, band.y);
  EXPECT_NEAR(normalised("eq-bw", 1), start + 30.0 / kW, 1e-9);
  EXPECT_NEAR(normalised("eq-freq", 1), logPos(250.0), 1e-9);
}

// Slider mode with Ctrl: dragging a bar moves the same bar of the linked
// layer the opposite way.
TEST_F(CControlSurfaceMouseTest, LinkedBarsMoveOppositeWithCtrl) {
  auto bars = [](const char* name, const char* linked, const char* param) {
    return CLayerDecl{
        name,
        {{"is-editable", "true"}, {"is-vertical", "true"}, {"point-count", "0"}, {"linked-layer", linked}},
        {{"ui-param-y", param}, {"ui-param-count", "eq-band-count"}},
        {}};
  };
  Surface* s = surface({bars("a", "b", "eq-gain"), bars("b", "a", "eq-bw")},
                       {{"is-slider-mode", "true"}, {"interval-timer-tag", "ui:interval-timer"}});
  relayout(s);
  // Bars without an x parameter share a column; spread the markers so each can be pressed.
  for (auto& item : CControlSurfaceTestAccess::drawnPoints(*s)) {
    item.x = 20.0 + 30.0 * item.ref.point + 200.0 * item.ref.layer;
    item.hitRect[0] = item.x - 5.0;
  }
  const auto bar = marker(s, {0, 1});
  const f64 gain = normalised("eq-gain", 1);
  const f64 bw = normalised("eq-bw", 1);
  press(s, bar.x, bar.y);
  ASSERT_EQ(s->grab().dragPoint, (CPointRef{0, 1}));
  move(s, bar.x, bar.y + 20.0, {"lc"});
  release(s, bar.x, bar.y + 20.0);
  const f64 d = 20.0 / kH;
  EXPECT_NEAR(normalised("eq-gain", 1), gain - d, 1e-9);
  EXPECT_NEAR(normalised("eq-bw", 1), bw + d, 1e-9);
  EXPECT_NEAR(normalised("eq-bw", 2), bw, 1e-12);
}

// A press on a curve segment drags both its ends, vertically only unless
// Ctrl is held; the release gives back the selection from before the press.
TEST_F(CControlSurfaceMouseTest, SegmentDrag) {
  Surface* s = surface({{"pair",
                         {{"is-drag-segments", "true"}, {"is-editable", "true"}},
                         {},
                         {{{"x", "0.2"}, {"y", "0.5"}}, {{"x", "0.8"}, {"y", "0.5"}}}}},
                       {{"max-dist-to-segment", "5"}, {"min-dist-to-segment-vertex", "4"}});
  relayout(s);
  ASSERT_EQ(s->getSegments().size(), 1u);
  const CControlSurfaceStructs::CLayerData& pair = *s->getLayer(0);
  const f64 y0 = (1.0 - 0.5) * kH;
  press(s, 200.0, y0 + 2.0);
  EXPECT_EQ(s->grab().dragSegment, 0);
  EXPECT_EQ(selected(s), (std::vector<CPointRef>{{0, 0}, {0, 1}}));
  move(s, 230.0, y0 + 22.0); // sideways movement is ignored
  EXPECT_EQ(xs(pair), (std::vector<f64>{0.2, 0.8}));
  EXPECT_NEAR(ys(pair)[0], 0.5 - 20.0 / kH, 1e-9);
  EXPECT_NEAR(ys(pair)[1], 0.5 - 20.0 / kH, 1e-9);
  move(s, 250.0, y0 + 22.0, {"lc"}); // with Ctrl it follows sideways too
  EXPECT_GT(xs(pair)[0], 0.2);
  EXPECT_NEAR(xs(pair)[1] - xs(pair)[0], 0.6, 1e-9);
  release(s, 250.0, y0 + 22.0);
  EXPECT_TRUE(selected(s).empty());
  EXPECT_EQ(s->grab().dragSegment, -1);
}

// The level difference's mouse x comes from the last motion event, not from
// asking the display each frame: a pointer that moved with no event yet
// leaves it where the event put it. Before the first event after entering it
// is asked for; outside or with the right button held there is none.
TEST_F(CControlSurfaceMouseTest, TheLevelDifferenceTakesTheMouseFromTheLastMotionEvent) {
  Surface* s = laidOut();
  f64 x = -1.0;
  EXPECT_FALSE(s->cursorDbDeltaMouseX(x));
  pointerAt(50.0, 20.0);
  ASSERT_EQ(take(s->runEvent(CString("mouse-enter"))), "");
  f64 asked[2] = {0.0, 0.0};
  (void)s->getMousePosition(asked, false, true);
  ASSERT_TRUE(s->cursorDbDeltaMouseX(x));
  EXPECT_EQ(x, asked[0]);

  move(s, 120.0, 100.0, {});
  pointerAt(300.0, 100.0); // no event tells of this
  ASSERT_TRUE(s->cursorDbDeltaMouseX(x));
  EXPECT_EQ(x, 120.0);
  CControlSurfaceTestAccess::pointer(*s).isRightButtonDown = true;
  EXPECT_FALSE(s->cursorDbDeltaMouseX(x));
  CControlSurfaceTestAccess::pointer(*s).isRightButtonDown = false;

  ASSERT_EQ(take(s->runEvent(CString("mouse-exit"))), "");
  EXPECT_FALSE(s->cursorDbDeltaMouseX(x));
  ASSERT_EQ(take(s->runEvent(CString("mouse-enter"))), "");
  (void)s->getMousePosition(asked, false, true);
  ASSERT_TRUE(s->cursorDbDeltaMouseX(x));
  EXPECT_EQ(x, asked[0]);
}

} // namespace
} // namespace kel::bindingtest
