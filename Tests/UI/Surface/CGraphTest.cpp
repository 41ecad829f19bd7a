// The response graph over a real filter response (two peaking bands of the
// product's filter generator at 1234 Hz): the display range it asks for
// unzoomed, zoomed and scrolled; a drawn frame of graph, grid and Nyquist
// marker with the curves and a colourised fill in known columns; which bands
// are drawn and how they fade; sweep, glued and weighted items; and the two
// queries of the control surface, also while zoomed.

#include "UI/Surface/CGraph.h"

#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Meters/CFilterResponse.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Surface/CControlSurfaceExtern.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Windows/CWindowRendererThread.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CControlTestSupport.h"
#include "Support/CMeterWindowSupport.h"
#include "Support/CSilentParamLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kel {
namespace {

using metertest::kGround;
using test::takeMessage;

// Carries the host's sample rate as the link leaves it.
class CGraphRateClient : public CAudioInterfaceClient {
public:
  CError* init() override { return CObject::init(); }
  void report(f64 rate) {
    sampleRate = rate;
    destroyError(notifyListeners(CString("update-sample-rate"), kNotifyDirect));
  }
};

// The part of a control surface the graph talks to: bands "selected" by the
// test, colourised bands on or off, band 0 at 0.6 and band 1 at 0.2 along x.
class CGraphTestSurface : public CObject, public CControlSurfaceExtern {
public:
  bool isUIParamElementSelected(CUIParam*, i32) override { return true; }
  bool isColorizedBandsEnabled() override { return colourised; }
  f64 getPointPosX(i32 point) override { return point == 0 ? 0.6 : 0.2; }
  bool getSelectedBands(i32 extraPoint, std::vector<i32>& bands, std::vector<i32>& previousBands) override {
    std::vector<i32> collected = selected;
    if (extraPoint >= 0 && std::find(collected.begin(), collected.end(), extraPoint) == collected.end())
      collected.push_back(extraPoint);
    if (collected == bands)
      return false;
    previousBands = bands;
    bands = collected;
    return true;
  }
  CError* updateFromGraph() override {
    ++updates;
    return nullptr;
  }
  bool colourised = false;
  std::vector<i32> selected;
  i32 updates = 0;
};

const CCreatorEntry kGraphTestTable[] = {
    {"test:graph-rate-client", &createObjectOf<CGraphRateClient>, &CObject::registerClassInfo},
    {"test:graph-surface", &createObjectOf<CGraphTestSurface>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

using AttrInitList = std::initializer_list<std::pair<const char*, const char*>>;

class CGraphTest : public test::CControlTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CControlTest::SetUp());
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kGraphTestTable));
      return true;
    }();
    (void)registered;
    for (const auto& [name, tone] : {std::pair{"GraphCurrent", "4080ff"}, {"GraphSummary", "ffff40"},
                                     {"GraphWeighted", "ff40ff"}, {"GridLine", "40e040"}, {"RateLine", "e04040"},
                                     {"BandMod", "ff0000"}})
      ASSERT_NE(declareColour(name, tone, "1"), nullptr) << name;
    shared_ = root_->getWindowSharedData();
    ASSERT_NE(shared_, nullptr);
    shared_->frameTime = 10.0;
    ASSERT_EQ(create(client_, root_, "test:graph-rate-client", "client", {}), "");
    client_->sampleRate = -1.0;
    CObject* made = nullptr;
    ASSERT_EQ(create(made, root_, "ui:sample-rate-monitor", "monitor", {{"interface-client", "^client"}}), "");
    ASSERT_EQ(create(freq_, root_, "ui:min-max", "freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}}), "");
    ASSERT_EQ(create(gain_, root_, "ui:min-max", "gain", {{"min", "-12"}, {"max", "12"}}), "");
    ASSERT_EQ(create(made, root_, "ui:param-group-selector", "groupsel", {}), "");
    ASSERT_EQ(create(timer_, root_, "ui:update-timer", "fade", {{"fps", "30"}}), "");
    ASSERT_EQ(create(surface_, root_, "test:graph-surface", "surface", {}), "");
    // The product's peaking generator behind filter type 0.
    CObject* flt = nullptr;
    ASSERT_EQ(create(flt, root_, "core:object", "flt", {}), "");
    ASSERT_EQ(create(made, flt, "audio:fltgen-rbj", "peak", {{"type", "6"}}), "");
    CAudioFilterGenArray* array = nullptr;
    ASSERT_EQ(create(array, root_, "audio:fltgen-array", "eq", {}), "");
    ASSERT_EQ(create(made, array, "audio:fltgen-array-item", "i0", {{"index", "0"}, {"fltgen", "ui.root.flt.peak"}}),
              "");
    ASSERT_EQ(takeMessage(array->initChilds()), "");
    response_ = makeResponse("response", "1.5");
    ASSERT_NE(response_, nullptr);
    ASSERT_EQ(response_->getCurveCount(), 2);
  }

  // A response of two bands: peaking at 1234 Hz, one octave, the linear gain
  // given (1.5: 3.52 dB).
  CFilterResponse* makeResponse(const char* name, const char* gain) {
    CFilterResponse* fr = nullptr;
    EXPECT_EQ(create(fr, root_, "ui:filter-response", name,
                     {{"filter-count", "2"},
                      {"inactive-timeout", "0.35"},
                      {"gen-array", "ui.root.eq"},
                      {"sample-rate-monitor", "ui.root.monitor"},
                      {"combo-mode", "max"},
                      {"combo-mode-peak", "max"}}),
              "");
    if (fr == nullptr)
      return nullptr;
    fr->setFIRJobs(0);
    for (const auto& [param, genName, value] :
         {std::tuple{"freq-param", "freq", "1234"}, {"gain-param", "gain", gain}, {"bw-param", "bw", "1"},
          {"filter-type-param", "", "0"}}) {
      CUIParam* p = nullptr;
      EXPECT_EQ(create(p, fr, "ui:ui-param", param, {{"genname", genName}, {"shared-attribute-value", value}}), "");
      if (p != nullptr) {
        EXPECT_EQ(takeMessage(p->setLink(&link_)), "");
      }
    }
    return fr;
  }

  CGraph* graph(const char* name, AttrInitList extra, std::initializer_list<f64> total = {10, 20, 300, 97},
                std::initializer_list<f64> clip = {10, 20, 300, 97}) {
    std::vector<std::pair<const char*, const char*>> attrs = {{"filter-response", "^response"},
                                                              {"min-max-freq", "^freq"},
                                                              {"min-max-gain", "^gain"},
                                                              {"group-selector", "^groupsel"},
                                                              {"fade-timer", "^fade"},
                                                              {"fade-time", "0.1"},
                                                              {"brush-size-current", "1.5"},
                                                              {"brush-size-summary", "1.8"},
                                                              {"brush-size-weighted", "1.5"},
                                                              {"colorized-bands-opacity", "0.5"},
                                                              {"colorized-bands-opacity-damping", "0"},
                                                              {"colorized-bands-color-modifier", "BandMod"},
                                                              {"is-empty-filter-response-shown", "true"},
                                                              {"current-color", "GraphCurrent"},
                                                              {"summary-color", "GraphSummary"},
                                                              {"weighted-color", "GraphWeighted"},
                                                              {"line-color", "GridLine"}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    CView* v = nullptr;
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    EXPECT_EQ(takeMessage(root_->createChild<CView>(v, CString("ui:graph"), CString(name), false, &map, nullptr)),
              "");
    auto* made = dynamic_cast<CGraph*>(v);
    if (made != nullptr) {
      EXPECT_EQ(update(made, total, clip), "");
    }
    return made;
  }

  CView* overlay(const char* tag, const char* name, AttrInitList attrs) {
    CView* v = nullptr;
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    EXPECT_EQ(takeMessage(root_->createChild<CView>(v, CString(tag), CString(name), false, &map, nullptr)), "");
    if (v != nullptr) {
      EXPECT_EQ(update(v, {10, 20, 300, 97}), "");
    }
    return v;
  }

  static bool prepare(CView* v) {
    v->prepareRender(1);
    return v->prepareDraw();
  }

  void setAttr(CObject* o, const char* name, const char* value) {
    EXPECT_EQ(takeMessage(o->setAttrText(CString(name), CString(value))), "") << name;
  }

  // The index of the first item of band (-1: the first summary), -1 when none.
  static i32 itemOf(const CGraph* g, i32 band) {
    for (i32 i = 0; i < g->getItemCount(); ++i)
      if (band == -1 ? g->getItem(i).isSummary : g->getItem(i).band == band)
        return i;
    return -1;
  }

  // The y of a level in dB in the view at y 20, height 97, -12..12 dB.
  static f64 rowOf(f64 db) { return 20.0 + (12.0 - db) / 24.0 * 97.0; }

  CWindowSharedData* shared_ = nullptr;
  CGraphRateClient* client_ = nullptr;
  CMinMax* freq_ = nullptr;
  CMinMax* gain_ = nullptr;
  CUpdateTimer* timer_ = nullptr;
  CGraphTestSurface* surface_ = nullptr;
  CFilterResponse* response_ = nullptr;
  test::CSilentParamLink link_;
};

TEST_F(CGraphTest, AsksTheResponsesForTheVisibleColumnsOnly) {
  struct Case {
    const char* name;
    std::initializer_list<f64> total;
    f64 freqMin, freqMax;
  } cases[] = {
      {"unzoomed", {10, 20, 300, 97}, 20.0, 20000.0},
      // Twice as wide, the left half in view: 20 Hz to 20 x 1000^0.5 Hz.
      {"left", {10, 20, 600, 97}, 20.0, 632.4555320336759},
      {"right", {-290, 20, 600, 97}, 632.4555320336759, 20000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGraph* g = graph(c.name, {}, c.total, {10, 20, 300, 97});
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(prepare(g));
    const CFilterGrid& grid = response_->getDisplayRange();
    EXPECT_EQ(grid.pointCount, 300u);
    EXPECT_NEAR(grid.freqMin, c.freqMin, 1e-9);
    EXPECT_NEAR(grid.freqMax, c.freqMax, 1e-9);
    // One point per visible column, from the clipped area's left edge.
    const CGraph::CGraphData& sum = g->getItem(itemOf(g, -1));
    ASSERT_EQ(sum.pointCount(), 300);
    EXPECT_EQ(sum.points[0], 10.0);
    EXPECT_EQ(sum.points[2 * 299], 309.0);
  }
}

// The frame: grid (fallback decades, gain lines every 3 dB), Nyquist marker
// of a 32 kHz host, then the graph with band 0 highlighted and colourised.
// The view lies at x 10..309, y 20..116; 0 dB is at y 68.5.
TEST_F(CGraphTest, FrameOverTheRealResponse) {
  client_->report(32000.0);
  CView* grid = overlay("ui:graph-log-lines", "grid",
                        {{"line-color", "GridLine"}, {"min-max-freq", "^freq"}, {"min-max-gain", "^gain"},
                         {"gain-step", "3"}});
  CView* marker = overlay("ui:graph-sample-rate", "rate",
                          {{"sample-rate-color", "RateLine"}, {"sample-rate-monitor", "^monitor"},
                           {"min-max-freq", "^freq"}});
  surface_->colourised = true;
  surface_->selected = {0};
  CGraph* g = graph("graph", {{"control-surface", "^surface"}, {"current-graph", "0"}});
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(grid != nullptr && marker != nullptr);

  CLinearBitmap bitmap;
  ASSERT_EQ(bitmap.resize(340, 140, true), nullptr);
  metertest::fillBitmap(bitmap, kGround);
  CWindowRendererThread job;
  job.begin(bitmap, 0, 0);
  for (CView* v : {static_cast<CView*>(grid), marker, static_cast<CView*>(g)})
    if (prepare(v))
      v->draw(job);

  // Curves of a 32 kHz rate stop at 16 kHz: the columns up to the marker.
  const i32 sum = itemOf(g, -1);
  ASSERT_GE(sum, 0);
  EXPECT_EQ(g->getItem(sum).pointCount(), 290);
  // Items: band 0 (highlighted), summary; band 1 is neither current nor selected.
  EXPECT_EQ(g->getItemCount(), 2);
  EXPECT_EQ(itemOf(g, 1), -1);
  EXPECT_EQ(surface_->updates, 1);
  // One fill (band 0), then the two lines, in item order.
  const std::vector<CFillRecord>& records = g->getFillRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].routine == &CLinearBitmap::fillColumnCurve);
  EXPECT_TRUE(records[1].routine == &CLinearBitmap::strokeColumnCurve);
  EXPECT_TRUE(records[2].routine == &CLinearBitmap::strokeColumnCurve);
  EXPECT_EQ(records[2].points, g->getItem(sum).points.data());

  const auto pixel = [&](i32 x, i32 y) { return bitmap.pixel(x, y) & 0xFFFFFFu; };
  const auto lit = [&](i32 x, i32 y) { return pixel(x, y) != kGround; };
  // 1234 Hz lies at column 10 + 178: the summary's peak at 7.04 dB (y 40.0),
  // the band's at 3.52 dB (y 54.3).
  const f64 band = 20.0 * std::log10(1.5);
  EXPECT_TRUE(lit(188, static_cast<i32>(rowOf(2.0 * band))));
  EXPECT_TRUE(lit(188, static_cast<i32>(rowOf(band))));
  EXPECT_FALSE(lit(188, 30));
  // The fill under the band's curve: nearly transparent next to the 0 dB
  // row, more opaque towards the top edge; nothing above the curve.
  const auto distance = [&](i32 x, i32 y) {
    const u32 p = pixel(x, y);
    i32 d = 0;
    for (i32 shift : {0, 8, 16})
      d += std::abs(static_cast<i32>((p >> shift) & 0xFF) - static_cast<i32>((kGround >> shift) & 0xFF));
    return d;
  };
  EXPECT_LE(distance(188, 67), 12);
  EXPECT_GT(distance(188, 62), distance(188, 67));
  EXPECT_GT(distance(188, 57), distance(188, 62));
  EXPECT_EQ(distance(188, 50), 0);
  // Far from the peak both curves lie on 0 dB; above it nothing but grid.
  EXPECT_TRUE(lit(14, 69) || lit(14, 67));
  EXPECT_FALSE(lit(14, 60));
  // Right of the marker (column 299) no curve: only the 0 dB grid row.
  EXPECT_TRUE(lit(299, 60));
  EXPECT_FALSE(lit(305, 69));
  EXPECT_FALSE(lit(305, 67));
  EXPECT_TRUE(lit(250, 69) || lit(250, 67));
  metertest::showInWindow(bitmap, "graph-response");
}

TEST_F(CGraphTest, HighlightedBandsAndTheirFade) {
  CGraph* g = graph("graph", {{"current-graph", "0"}});
  ASSERT_NE(g, nullptr);
  // Made within 0.1 s of its start: band 0 shows at once.
  ASSERT_TRUE(prepare(g));
  EXPECT_FALSE(g->isFadeActive());
  EXPECT_EQ(g->getFillRecords().size(), 2u);

  const auto tick = [&](f64 time) {
    shared_->frameTime = time;
    EXPECT_EQ(takeMessage(timer_->notifyListeners(CString("tick"), CObject::kNotifyDirect)), "");
  };
  // Records of a frame: the bands whose lines are drawn, with their opacity.
  const auto drawn = [&]() {
    EXPECT_TRUE(prepare(g));
    std::vector<std::pair<i32, f64>> out;
    for (const CFillRecord& r : g->getFillRecords())
      for (i32 i = 0; i < g->getItemCount(); ++i)
        if (r.points == g->getItem(i).points.data())
          out.emplace_back(g->getItem(i).band, std::round(r.opacity * 1e6) / 1e6);
    return out;
  };
  using Drawn = std::vector<std::pair<i32, f64>>;

  shared_->frameTime = 11.0;
  setAttr(g, "current-graph", "1");
  EXPECT_TRUE(g->isFadeActive());
  EXPECT_EQ(drawn(), (Drawn{{0, 1.0}, {-1, 1.0}})) << "band 1 starts at opacity 0";
  tick(11.05);
  EXPECT_NEAR(g->getFadeProgress(), 0.5, 1e-9);
  EXPECT_EQ(drawn(), (Drawn{{0, 0.5}, {1, 0.5}, {-1, 1.0}}));
  tick(11.2);
  EXPECT_FALSE(g->isFadeActive());
  EXPECT_EQ(drawn(), (Drawn{{1, 1.0}, {-1, 1.0}}));
  // A change right after "group-change" switches without a fade.
  shared_->frameTime = 20.0;
  CObject* selector = tree_->findObject(CString("ui.root.groupsel"));
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(takeMessage(selector->notifyListeners(CString("group-change"), CObject::kNotifyDirect)), "");
  shared_->frameTime = 20.05;
  setAttr(g, "current-graph", "0");
  EXPECT_FALSE(g->isFadeActive());
  EXPECT_EQ(drawn(), (Drawn{{0, 1.0}, {-1, 1.0}}));

  // Every band with "is-show-all-graphs", the others at half opacity.
  setAttr(g, "is-show-all-graphs", "true");
  EXPECT_EQ(drawn(), (Drawn{{0, 1.0}, {1, 0.5}, {-1, 1.0}}));
  // Bands at 0 dB everywhere are left out then; the summary stays.
  CUIParam* gain = dynamic_cast<CUIParam*>(response_->findObject(CString(".gain-param")));
  ASSERT_NE(gain, nullptr);
  setAttr(gain, "shared-attribute-value", "1");
  EXPECT_EQ(drawn(), (Drawn{{-1, 1.0}}));
  // In sweep mode the last filter is current whatever "current-graph" says.
  setAttr(g, "is-sweep-mode", "true");
  EXPECT_EQ(g->getCurrentGraph(), 1);
}

TEST_F(CGraphTest, GluedAndWeightedItems) {
  CGraph* glued = graph("glued", {{"current-graph", "0"}, {"is-glued-mode", "true"}});
  ASSERT_NE(glued, nullptr);
  ASSERT_TRUE(prepare(glued));
  const CGraph::CGraphData& band = glued->getItem(itemOf(glued, 0));
  const CGraph::CGraphData& sum = glued->getItem(itemOf(glued, -1));
  // The band rides on the summary; its second edge is the summary without it.
  ASSERT_EQ(band.points.size(), sum.points.size());
  ASSERT_EQ(band.basePoints.size(), sum.points.size());
  EXPECT_EQ(band.points, sum.points);
  const f64 one = 20.0 * std::log10(1.5);
  EXPECT_NEAR(band.basePoints[2 * 178 + 1], rowOf(one), 0.3);
  EXPECT_NEAR(sum.points[2 * 178 + 1], rowOf(2.0 * one), 0.3);

  // Weighted curves: the summary first and last, the current band's weighted
  // curve between; without band levels it stands as the flat line.
  CGraph* weighted = graph("weighted", {{"current-graph", "1"}, {"is-use-weights", "true"}});
  ASSERT_NE(weighted, nullptr);
  ASSERT_TRUE(prepare(weighted));
  ASSERT_EQ(weighted->getItemCount(), 4);
  EXPECT_TRUE(weighted->getItem(0).isSummary);
  EXPECT_EQ(weighted->getItem(1).colorSlot, 4);
  EXPECT_FALSE(weighted->getItem(1).isPerColumn);
  EXPECT_EQ(weighted->getItem(1).pointCount(), 2);
  EXPECT_EQ(weighted->getItem(1).points[1], 20.0 + 48.5);
  EXPECT_EQ(weighted->getItem(2).band, 1);
  EXPECT_TRUE(weighted->getItem(3).isSummary);
}

// The summary without the last filter, an alternative group's summary drawn
// first in its own slot, and the surface ending a band's faded display.
TEST_F(CGraphTest, SummaryChoicesAlternativeResponseAndBandMode) {
  CFilterResponse* alt = makeResponse("alt", "2");
  ASSERT_NE(alt, nullptr);
  CGraph* g = graph("graph", {{"control-surface", "^surface"},
                              {"filter-response-alt-summary", "^alt"},
                              {"summary-alt-group", "0"}});
  ASSERT_NE(g, nullptr);
  const f64 one = 20.0 * std::log10(1.5);
  struct Case {
    const char* ignoresLast;
    f64 peak; // dB of the main summary at 1234 Hz
  } cases[] = {{"false", 2.0 * one}, {"true", one}, {"false", 2.0 * one}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ignoresLast);
    setAttr(g, "is-sum-ignores-current-graph", c.ignoresLast);
    ASSERT_TRUE(prepare(g));
    const i32 sum = itemOf(g, -1);
    ASSERT_EQ(sum, 0) << "the alternative summary comes first";
    EXPECT_TRUE(g->getItem(0).isAlternative);
    EXPECT_EQ(g->getItem(0).colorSlot, 3);
    const CGraph::CGraphData& main = g->getItem(g->getItemCount() - 1);
    ASSERT_TRUE(main.isSummary);
    EXPECT_FALSE(main.isAlternative);
    EXPECT_EQ(main.colorSlot, 2);
    EXPECT_NEAR(main.points[2 * 178 + 1], rowOf(c.peak), 1e-9);
    // The alternative response has its own grid and bands at 6.02 dB each.
    EXPECT_EQ(alt->getDisplayRange().pointCount, 300u);
    const f64 altPeak = c.ignoresLast[0] == 't' ? 20.0 * std::log10(2.0) : 40.0 * std::log10(2.0);
    EXPECT_NEAR(g->getItem(0).points[2 * 178 + 1], rowOf(altPeak), 1e-9);
  }

  // A band whose audio level arrived fades; the surface's "band-mode-changed"
  // ends that at once.
  CFilterCurve* curve = response_->getCurve(1);
  curve->activeTime = shared_->frameTime;
  ASSERT_NE(response_->getFadingFilterResponse(1), nullptr);
  CAttrMap record;
  record.findOrInsert(CString("index"))->value.setInt(1);
  EXPECT_EQ(takeMessage(surface_->notifyListeners(CString("band-mode-changed"), &record, CObject::kNotifyDirect)),
            "");
  EXPECT_EQ(curve->gain, 1.0);
  shared_->frameTime += 0.01;
  EXPECT_EQ(response_->getFadingFilterResponse(1), nullptr) << "without a new level the band no longer fades";
}

// The fills' 0 dB row comes from the gain ruler when one is named: here a
// ruler over -18..6 dB, whose 0 lies a quarter down the plot.
TEST_F(CGraphTest, ZeroLevelFollowsTheGainRuler) {
  CMinMax* range = nullptr;
  ASSERT_EQ(create(range, root_, "ui:min-max", "ruled", {{"min", "-18"}, {"max", "6"}}), "");
  CView* plot = nullptr;
  ASSERT_EQ(create(plot, root_, "ui:view", "plot", {}), "");
  CView* ruler = nullptr;
  CAttrMap map;
  for (const auto& [attr, text] : AttrInitList{{"placement", "left"},
                                        {"ruled-view", "ui.root.plot"},
                                        {"min-max", "ui.root.ruled"},
                                        {"hairline-lengths", "4 5 6 8"},
                                        {"ruler-stepping", "3/6/12"},
                                        {"label-format", "%.0f"},
                                        {"label-size", "13"},
                                        {"ruler-size", "30"},
                                        {"font-name", "shared::font.synthetic"},
                                        {"color", "#ffffff"}})
    map.findOrInsert(CString(attr))->value.setFromText(CString(text));
  ASSERT_EQ(takeMessage(root_->createChild<CView>(ruler, CString("ui:ruler"), CString("db"), false, &map, nullptr)),
            "");
  ASSERT_NE(ruler, nullptr);
  ASSERT_EQ(update(plot, {10, 20, 300, 97}), "");
  ASSERT_EQ(update(ruler, {0, 20, 10, 97}), "");

  surface_->colourised = true;
  surface_->selected = {0};
  CGraph* g = graph("graph", {{"control-surface", "^surface"}, {"current-graph", "0"}, {"zero-level-ruler", "^db"}});
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->getZeroLevel(), 0.5);
  ASSERT_TRUE(prepare(g));
  // Within a pixel: the ruler spans its own pixel rows.
  EXPECT_NEAR(g->getZeroLevel(), 0.25, 1.0 / 97.0);
  ASSERT_FALSE(g->getFillRecords().empty());
  EXPECT_EQ(g->getFillRecords()[0].splitFraction, g->getZeroLevel());
}

// The surface asks with x over the full width: while zoomed twice and
// scrolled to the right half, x must land on the column drawn there.
TEST_F(CGraphTest, SurfaceQueriesWhileZoomed) {
  CGraph* g = graph("graph", {{"current-graph", "0"}}, {-290, 20, 600, 97}, {10, 20, 300, 97});
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(prepare(g));
  const CGraph::CGraphData& sum = g->getItem(itemOf(g, -1));
  ASSERT_EQ(sum.pointCount(), 300);
  for (i32 column : {10, 60, 187, 250, 309}) {
    bool found = false;
    const f64 value = g->getGraphValueAt(-1, found, (column + 290.0) / 600.0, -7.0);
    EXPECT_TRUE(found) << column;
    EXPECT_NEAR(value, (20.0 - sum.points[2 * (column - 10) + 1]) / 97.0 + 1.0, 1e-9) << column;
  }
  // Halfway between two columns: the spline through its neighbours.
  bool found = false;
  const f64 between = g->getGraphValueAt(-1, found, (100.5 + 290.0) / 600.0, -7.0);
  const f64 a = (20.0 - sum.points[2 * 90 + 1]) / 97.0 + 1.0;
  const f64 b = (20.0 - sum.points[2 * 91 + 1]) / 97.0 + 1.0;
  EXPECT_TRUE(found);
  EXPECT_NEAR(between, (a + b) / 2.0, 1e-3);
  EXPECT_NE(between, a);

  struct Miss {
    i32 band;
    f64 x;
  } misses[] = {{-1, (311.0 + 290.0) / 600.0}, {1, 0.7}, {5, 0.7}};
  for (const Miss& m : misses) {
    bool hit = true;
    EXPECT_EQ(g->getGraphValueAt(m.band, hit, m.x, -7.0), -7.0) << m.band;
    EXPECT_FALSE(hit) << m.band;
  }

  // The nearest point on the summary, relative to the full area; nothing
  // beyond the distance.
  const f64 y = sum.points[2 * 290 + 1];
  const f64 p[2] = {300.0 + 290.0, y - 20.0 + 3.0};
  f64 near[2] = {-1.0, -1.0};
  g->findNearestGraphPoint(p, near, false, 5.0);
  EXPECT_NEAR(near[0], p[0], 1.0);
  EXPECT_NEAR(near[1], y - 20.0, 0.5);
  g->findNearestGraphPoint(p, near, false, 2.0);
  EXPECT_EQ(near[0], 0.0);
  EXPECT_EQ(near[1], 0.0);
}

} // namespace
} // namespace kel
