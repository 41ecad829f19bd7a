// The lamp meter's ui-params, bridged to parameters of a linked instance:
// the red zone limit moves the peak colour's switch point, the peak time
// sets the density decay, and the threshold parameter draws a line at its
// value through the scale ruler.

#include "UI/Meters/CLevelMeter.h"

#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CRuler.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CUIViewCreatorTable.h"

#include "Support/CUIBindingTestSupport.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace kel::bindingtest {
namespace {

// Stands for the threshold knob: records the mouse events it is given with
// the level meter's marks.
class CRecordingKnob : public CView {
public:
  CError* onMouseEnter() override { return note("enter", nullptr); }
  CError* onMouseExit() override { return note("exit", nullptr); }
  CError* onMouseMove(CAttrMap* data) override { return note("move", data); }
  CError* onMousePress(CAttrMap* data) override { return note("press", data); }
  CError* onMousePressR(CAttrMap* data) override { return note("press-r", data); }
  CError* onMouseRelease(CAttrMap* data) override { return note("release", data); }
  CError* onMouseReleaseR(CAttrMap* data) override { return note("release-r", data); }
  CError* onMouseWheel(CAttrMap* data) override { return note("wheel", data); }
  CError* onMouseXbuttonRelease(CAttrMap* data) override { return note("xbutton", data); }

  std::vector<std::string> calls;

private:
  // Appends only the marks that are in the map, so a missing mark and one set to 0 read
  // differently. A press with two marks becomes "press is-from-level-meter=1
  // is-level-meter-vertical=1". The null returned means that the event succeeded.
  CError* note(const char* what, CAttrMap* data) {
    std::string text = what;
    if (data != nullptr)
      for (const char* key : {"is-from-level-meter", "is-level-meter-inverse", "is-level-meter-vertical"})
        if (auto* n = data->find(CString(key)))
          text += std::string(" ") + key + "=" + std::to_string(n->value.getInt());
    calls.push_back(text);
    return nullptr;
  }
};

// The knob adds no attributes of its own, so it registers the class info of CView. The entry with
// the empty tag and null pointers ends the table.
inline const CCreatorEntry kKnobTestCreatorTable[] = {
    {"test:knob", &createObjectOf<CRecordingKnob>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CLevelMeterParamTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    // SetUp runs for every test, but the creator tables are registered with the application as a
    // whole. The static initialiser makes that happen once per process.
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIViewCreatorTable));
      destroyError(CApplication::registerCreatorTable(kKnobTestCreatorTable));
      return true;
    }();
    (void)done;
    stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
    stage<CVizExchange>(ui_, "ui:viz-exchange", "viz-exchange", {{"timer-tag", "core:timer"}, {"fps", "40"}});
    collectortest::addChild<CObject>(ui_, "ui:dynamic-palette", "palette");
    root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
    stage<CMinMax>(root_, "ui:min-max", "range", {{"min", "-60"}, {"max", "24"}});
    // The ruled view does not exist yet: meter() adds it later under the name "meter" that this
    // path expects.
    ruler_ =
        stage<CRuler>(root_, "ui:ruler", "scale",
                      {{"ruled-view", "^.meter"}, {"min-max", "^.range"}, {"hairline-lengths", "4 5 6 8"}});
  }

  // A vertical meter 20 x 202 at (10, 20) with one channel, the ui-params
  // named in params bridged to the parameters they name, laid out.
  CLevelMeter* meter(Attrs attrs, const std::map<const char*, const char*>& params) {
    auto* view = collectortest::addChild<CLevelMeter>(root_, "ui:level-meter", "meter");
    // These entries go behind the caller's and are set last, so attrs can add attributes but not
    // replace one listed here. A test that needs another red zone moves it through a ui-param
    // instead.
    for (const auto& a : Attrs{{"min-max", "^.range"},
                               {"ruler-scale", "^.scale"},
                               {"is-vertical", "true"},
                               {"lamp-size", "4"},
                               {"is-update-ruler-scale", "true"},
                               {"is-peak-shown", "true"},
                               {"zone-yellow", "0"},
                               {"zone-red", "18"},
                               {"combo-mode", "max"},
                               {"combo-mode-peak", "max"}})
      attrs.push_back(a);
    for (const auto& [name, value] : attrs)
      EXPECT_EQ(view->setAttrText(CString(name), CString(value)), nullptr);
    EXPECT_EQ(takeLines(view->init()), "");
    EXPECT_EQ(takeLines(view->initAttrs()), "");
    listener_ = collectortest::addChild<CLevelMeterListener>(view, "ui:level-meter-listener", "listener");
    // The list is a child of the listener and is filled before the listener is initialised. Its
    // single entry matches the one channel set further down.
    auto* list =
        collectortest::addChild<CValueList>(listener_, "ui:value-list-manual", "group-per-channel-values");
    EXPECT_EQ(collectortest::initWith(list, {}), "");
    CStringList groups;
    groups.add(CString("0"));
    EXPECT_EQ(list->setValues(groups), nullptr);
    EXPECT_EQ(collectortest::initWith(listener_, {{"viz-name", "plugin.modMain.modMeterIn"}}), "");
    for (const auto& [name, param] : params) {
      const std::string path = std::string("ui.") + param + "-bridge";
      // Creates each bridge once, however many ui-params name the same parameter, and always
      // before the ui-param that refers to it. The map compares its const char* keys by address,
      // so the order of this loop is not fixed and nothing may depend on it.
      if (bridges_.insert(param).second)
        bridge(param);
      uiParam(view, name, {{"bridge", path.c_str()}});
    }
    // The ui-params have to be in place by now, because this call initialises the children of the
    // meter.
    EXPECT_EQ(takeLines(view->initChilds()), "");
    EXPECT_TRUE(listener_->setChannelCount(1));
    const f64 area[4] = {10, 20, 20, 202};
    EXPECT_EQ(takeLines(view->handleViewAreaUpdate(area, area)), "");
    // The ruler stands directly left of the meter with the same top and height, so a row on its
    // scale is the same row in the meter.
    const f64 rulerArea[4] = {0, 20, 10, 202};
    EXPECT_EQ(takeLines(ruler_->handleViewAreaUpdate(rulerArea, rulerArea)), "");
    return view;
  }

  CView* root_ = nullptr;
  CRuler* ruler_ = nullptr;
  CLevelMeterListener* listener_ = nullptr;
  // Holds the names as strings, so that equal names match by their text and not by their address.
  std::set<std::string> bridges_;
};

TEST_F(CLevelMeterParamTest, TheThresholdParameterDrawsALineAtItsValue) {
  // The value is applied before the meter exists, so the meter has to pick up the current value
  // when it is set up and cannot rely on a later change.
  collectortest::applyFloat(param("threshold"), 0, 0, {-12.0});
  drain();
  CLevelMeter* m = meter({{"threshold-bridge", "threshold-bridge"}},
                         {{"ui-param-threshold", "threshold"}, {"ui-param-threshold-enabled", "outgain"}});
  // The parameter outgain serves as the switch for the threshold here: 1.0 turns the line on. The
  // drain lets the change reach the meter before it draws.
  collectortest::applyFloat(param("outgain"), 0, 0, {1.0});
  drain();
  ASSERT_TRUE(m->prepareDraw());
  const CLevelMeterDrawItem* line = nullptr;
  // The line is recognised by colour slot 2. The pointer stays null if no item has that slot,
  // which the assertion below catches before it is used.
  for (const CLevelMeterDrawItem& item : m->getDrawItems())
    if (item.colorSlot == 2)
      line = &item;
  ASSERT_NE(line, nullptr);
  // Two pixels thick at scale 1, centred on the row of -12 dB, across the column.
  const f64 row = ruler_->scale.valueToCoord(false, true, -12.0);
  EXPECT_DOUBLE_EQ(line->rect[1], row - 1.0);
  EXPECT_DOUBLE_EQ(line->rect[3], 2.0);
  // Item rectangles are relative to the meter: the left edge is 0 although the meter itself lies
  // at x = 10, and the width is its full 20.
  EXPECT_DOUBLE_EQ(line->rect[0], 0.0);
  EXPECT_DOUBLE_EQ(line->rect[2], 20.0);
  EXPECT_EQ(line->image, nullptr);
}

TEST_F(CLevelMeterParamTest, ZoneAndPeakTimeParametersReplaceTheAttributes) {
  // The red zone attribute is 18 dB from meter(), so a peak of -19 dB can only be red if the
  // parameter's -20 dB has replaced it.
  CLevelMeter* m = meter({}, {{"ui-param-zone-red", "threshold"}, {"ui-param-peaktime", "ratio"}});
  collectortest::applyFloat(param("threshold"), 0, 0, {-20.0});
  collectortest::applyFloat(param("ratio"), 0, 0, {4.0});
  drain();
  EXPECT_EQ(m->getPeakTime(), 4.0);
  // The red zone now starts at -20 dB: a peak of -19 dB is drawn in "PeakRed".
  ASSERT_TRUE(m->prepareDraw());
  // The values are written straight into the listener's arrays, already in dB, instead of being
  // posted as a record. Only the peak lies above -20 dB; the level of -30 stays below, so the
  // expected colour must come from the peak.
  listener_->channelReceived[0] = 1;
  listener_->channelLevel[0] = -30.0;
  listener_->channelPeak[0] = -19.0;
  m->invalidate(); // a repaint of the whole meter draws the latest levels
  ASSERT_TRUE(m->prepareDraw());
  // Items with a slot of their own are skipped. The start value of -1 makes the test fail if none
  // of the others was drawn.
  i32 slot = -1;
  for (const CLevelMeterDrawItem& item : m->getDrawItems())
    if (!item.hasOwnSlot)
      slot = item.colorSlot;
  EXPECT_EQ(slot, 1);
}

// Rulers take label texts from ui-params: the line-count parameter's text at
// each line, or the scale parameter's plain value formatted by the ruler.
TEST_F(CLevelMeterParamTest, RulerLabelsFromParameters) {
  bridge("threshold");
  auto* graph = stage<CView>(root_, "ui:view", "graph", {});
  auto* lines = stage<CRuler>(root_, "ui:ruler", "lines",
                              {{"ruled-view", "^.graph"},
                               {"min-max", "^.range"},
                               {"hairline-lengths", "4 5 6 8"},
                               {"line-count", "3"},
                               {"line-count-ui-param", "ui.root.lines.lines-param"},
                               {"is-show-labels", "true"}});
  // The ruler's attribute names this child by path before the child exists, so the path has to be
  // resolved after the ruler was staged.
  uiParam(lines, "lines-param", {{"bridge", "ui.threshold-bridge"}});
  const f64 area[4] = {10, 0, 100, 101};
  // The ruled view gets its area before the ruler, whose lines are placed along it.
  ASSERT_EQ(takeLines(graph->handleViewAreaUpdate(area, area)), "");
  ASSERT_EQ(takeLines(lines->handleViewAreaUpdate(area, area)), "");
  ASSERT_EQ(lines->scale.labels.size(), 3u);
  // The parameter's texts at 0, 0.5 and 1 of its range: distinct, none empty.
  std::set<std::string> texts;
  for (const CRulerLabel& label : lines->scale.labels) {
    EXPECT_FALSE(label.text.isEmpty());
    texts.insert(label.text.toStdString());
  }
  EXPECT_EQ(texts.size(), 3u);
  CString expected;
  CParamBridge* b = dynamic_cast<CParamBridge*>(ui_->findObject(CString(".threshold-bridge")));
  ASSERT_NE(b, nullptr);
  // The expected text comes from the bridge itself at the normalised value 0, so the test does not
  // depend on how the parameter formats its numbers.
  b->valueToText(expected, 0, -1, 0.0);
  // t = 0 at the left end of a ruler under the graph.
  EXPECT_EQ(lines->scale.labels[0].text.toStdString(), expected.toStdString());
  EXPECT_DOUBLE_EQ(lines->scale.labels[0].position, 0.0);
}

TEST_F(CLevelMeterParamTest, MouseEventsGoToTheThresholdKnob) {
  // The target-knob attribute names this holder, while the events must arrive at its child
  // "knob-base". The check of getTargetKnob below covers that step.
  auto* holder = stage<CView>(root_, "ui:view", "knob", {});
  auto* knob = stage<CRecordingKnob>(holder, "test:knob", "knob-base", {});
  collectortest::applyFloat(param("threshold"), 0, 0, {-12.0});
  drain();
  CLevelMeter* m = meter(
      {{"threshold-bridge", "threshold-bridge"}, {"target-knob", "^.knob"}, {"is-threshold-inverse", "true"}},
      {{"ui-param-threshold", "threshold"}, {"ui-param-threshold-enabled", "outgain"}});
  collectortest::applyFloat(param("outgain"), 0, 0, {1.0});
  drain();
  ASSERT_EQ(m->getTargetKnob(), knob);
  CAttrMap data;
  // Press, move and release share one map, so a mark set by one event can still be there for the
  // next. The press carries no inverse mark although is-threshold-inverse is true; it first
  // appears with the move.
  ASSERT_EQ(m->onMouseEnter(), nullptr);
  ASSERT_EQ(m->onMousePress(&data), nullptr);
  ASSERT_EQ(m->onMouseMove(&data), nullptr);
  ASSERT_EQ(m->onMouseRelease(&data), nullptr);
  // A fresh map, because the marks left in the other one would hide that the wheel event is
  // forwarded without any.
  CAttrMap wheel;
  ASSERT_EQ(m->onMouseWheel(&wheel), nullptr);
  EXPECT_EQ(
      knob->calls,
      (std::vector<std::string>{
          "enter", "press is-from-level-meter=1 is-level-meter-vertical=1",
          "move is-from-level-meter=1 is-level-meter-inverse=1 is-level-meter-vertical=1",
          "release is-from-level-meter=1 is-level-meter-inverse=1 is-level-meter-vertical=1", "wheel"}));
  // Without thresholds there is no knob to forward to.
  collectortest::applyFloat(param("outgain"), 0, 0, {0.0});
  drain();
  EXPECT_EQ(m->getTargetKnob(), nullptr);
  knob->calls.clear();
  // Having no knob is not an error: the event is dropped and the call still succeeds.
  ASSERT_EQ(m->onMouseMove(&data), nullptr);
  EXPECT_TRUE(knob->calls.empty());
}

} // namespace
} // namespace kel::bindingtest
