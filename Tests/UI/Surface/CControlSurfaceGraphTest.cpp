// The control surface over a real response graph: both read the same band
// parameters (the surface through its layer, the graph through its filter
// response), so in glued mode the points must sit on the drawn summary
// curve, also while zoomed and after the host changes a band, the markers
// must lean by the slope of their band's curve, and the add-point hint must
// snap to the curve except where a point already is.

#include "UI/Surface/CGraph.h"

#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "UI/Meters/CFilterResponse.h"
#include "UI/Meters/CUIMeterCreatorTable.h"

#include "CControlSurfaceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kel::bindingtest {
namespace {

// Filter types of the test's generator array (the eq-mode values).
constexpr f64 kPeaking = 1.0;
constexpr f64 kLowPass6 = 2.0;

// The markers' rows and columns are rounded, and the curve is one point per
// column: a pixel and a half either way is on the curve.
constexpr f64 kOnCurve = 1.5;

f64 factorOf(f64 db) { return std::pow(10.0, db / 20.0); }

class CControlSurfaceGraphTest : public CControlSurfaceTest {
protected:
  void SetUp() override {
    CControlSurfaceTest::SetUp();
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      return true;
    }();
    (void)registered;
    stage<CObject>(ui_, "ui:sample-rate-monitor", "monitor", {{"interface-client", "ui.client"}});
    stage<CUpdateTimer>(ui_, "ui:update-timer", "fade", {{"fps", "30"}});
    // Type 1 a peaking band, type 2 a first-order low-pass (-3 dB and
    // -3 dB per octave at its frequency).
    CObject* flt = stage<CObject>(ui_, "core:object", "flt", {});
    stage<CObject>(flt, "audio:fltgen-rbj", "peak", {{"type", "6"}});
    stage<CObject>(flt, "audio:fltgen-lphp1", "lp", {{"type", "0"}});
    auto* array = collectortest::addChild<CAudioFilterGenArray>(ui_, "audio:fltgen-array", "eq");
    EXPECT_EQ(take(array->init()), "");
    stage<CObject>(array, "audio:fltgen-array-item", "i1", {{"index", "1"}, {"fltgen", "ui.flt.peak"}});
    stage<CObject>(array, "audio:fltgen-array-item", "i2", {{"index", "2"}, {"fltgen", "ui.flt.lp"}});
    EXPECT_EQ(take(array->initChilds()), "");
    // The response reads the same bridges as the surface's bands layer.
    auto* response = collectortest::addChild<CFilterResponse>(ui_, "ui:filter-response", "response");
    EXPECT_EQ(collectortest::initWith(response, {{"filter-count", "2"},
                                                 {"inactive-timeout", "0.35"},
                                                 {"gen-array", "ui.eq"},
                                                 {"sample-rate-monitor", "ui.monitor"},
                                                 {"combo-mode", "max"},
                                                 {"combo-mode-peak", "max"}}),
              "");
    response->setFIRJobs(0);
    for (const auto& [name, genName, shortName] :
         {std::tuple{"freq-param", "freq", "eq-freq"}, {"gain-param", "gain", "eq-gain"}, {"bw-param", "bw", "eq-bw"},
          {"filter-type-param", "", "eq-mode"}}) {
      const std::string path = std::string("ui.") + shortName + "-bridge";
      uiParam(response, name, {{"bridge", path.c_str()}, {"genname", genName}, {"group-selector", "ui.groupsel"}});
    }
    EXPECT_EQ(take(response->initChilds()), "");
    drain();
  }

  // Two bands (or one) of the given types, frequencies and gains, then the
  // surface and the graph over them, both with the same area.
  void build(const std::vector<std::tuple<f64, f64, f64>>& bands, std::vector<f64> total, std::vector<f64> clip) {
    std::vector<std::pair<i32, f64>> modes, freqs, gains, widths;
    for (i32 i = 0; i < static_cast<i32>(bands.size()); ++i) {
      const auto& [mode, freq, db] = bands[static_cast<size_t>(i)];
      modes.emplace_back(i, mode);
      freqs.emplace_back(i, freq);
      gains.emplace_back(i, factorOf(db));
      widths.emplace_back(i, 1.0);
    }
    write("eq-mode", modes);
    write("eq-freq", freqs);
    write("eq-gain", gains);
    write("eq-bw", widths);
    write("eq-band-count", {{0, static_cast<f64>(bands.size())}});
    surface_ = productSurface({{"graph", "ui.root.graph"}, {"is-glued-mode", "true"}, {"is-snap-add-band", "true"}});
    ASSERT_NE(surface_, nullptr);
    ASSERT_EQ(surface_->getLayer(0)->pointCount, static_cast<i32>(bands.size()));
    graph_ = stage<CGraph>(root_, "ui:graph", "graph",
                           {{"filter-response", "ui.response"},
                            {"control-surface", "ui.root.surface"},
                            {"min-max-freq", "ui.min-max-freq"},
                            {"min-max-gain", "ui.min-max-gain"},
                            {"group-selector", "ui.groupsel"},
                            {"fade-timer", "ui.fade"},
                            {"fade-time", "0.1"},
                            {"is-show-all-graphs", "true"},
                            {"is-glued-mode", "true"}});
    ASSERT_NE(graph_, nullptr);
    resize(std::move(total), std::move(clip));
  }

  void resize(std::vector<f64> total, std::vector<f64> clip) {
    total_ = total;
    clip_ = clip;
    // The window's pending layout work first, so that no later layout pass
    // undoes the areas set here.
    drain();
    ASSERT_EQ(take(surface_->performLayout()), "");
    ASSERT_EQ(take(surface_->handleViewAreaUpdate(total.data(), clip.data())), "");
    ASSERT_EQ(take(graph_->handleViewAreaUpdate(total.data(), clip.data())), "");
    redraw();
  }

  // The graph's frame: rebuilding its curves hands them to the surface.
  void redraw() {
    drain();
    graph_->prepareRender(1);
    ASSERT_TRUE(graph_->prepareDraw());
  }

  const CGraph::CGraphData& summary() const {
    for (i32 i = 0; i < graph_->getItemCount(); ++i)
      if (graph_->getItem(i).isSummary)
        return graph_->getItem(i);
    ADD_FAILURE() << "no summary";
    return graph_->getItem(0);
  }
  // The summary's row at a window column.
  f64 summaryRowAt(i32 column) const {
    const CGraph::CGraphData& sum = summary();
    const i32 i = column - static_cast<i32>(clip_[0]);
    EXPECT_GE(i, 0);
    EXPECT_LT(i, sum.pointCount());
    return sum.points[static_cast<size_t>(2 * std::clamp(i, 0, sum.pointCount() - 1) + 1)];
  }
  // The window column of a frequency.
  f64 columnOf(f64 freq) const { return total_[0] + logPos(freq) * total_[2]; }
  // The window row of a level in dB.
  f64 rowOf(f64 db) const { return total_[1] + (12.0 - db) / 24.0 * total_[3]; }

  const CControlSurfaceBase::CDrawnPoint* marker(i32 point) const {
    for (const auto& item : surface_->getDrawnPoints())
      if (item.ref.layer == 0 && item.ref.point == point)
        return &item;
    return nullptr;
  }

  CControlSurface* surface_ = nullptr;
  CGraph* graph_ = nullptr;
  std::vector<f64> total_;
  std::vector<f64> clip_;
};

// Two overlapping peaks: their sum rises above each band's own gain, and a
// glued point must ride on that sum, not at its gain. The same holds zoomed
// twice and scrolled, and after the host moves a band.
TEST_F(CControlSurfaceGraphTest, GluedPointsSitOnTheSummaryCurve) {
  struct Case {
    const char* name;
    std::vector<f64> total;
  } cases[] = {{"unzoomed", {10, 20, 300, 97}}, {"zoomed and scrolled", {-290, 20, 600, 97}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (surface_ == nullptr)
      build({{kPeaking, 1000.0, 6.0}, {kPeaking, 1400.0, 6.0}}, c.total, {10, 20, 300, 97});
    else
      resize(c.total, {10, 20, 300, 97});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(surface_->updates().isCurveDataValid);
    for (const auto& [point, freq] : {std::pair{0, 1000.0}, {1, 1400.0}}) {
      const auto* m = marker(point);
      ASSERT_NE(m, nullptr) << point;
      EXPECT_NEAR(m->pixelX, columnOf(freq), kOnCurve) << point;
      EXPECT_NEAR(m->pixelY, summaryRowAt(m->pixelX), kOnCurve) << point;
      // Not vacuous: the sum is well above the band's own 6 dB.
      EXPECT_LT(m->pixelY, rowOf(6.0) - 3.0) << point;
    }
  }

  // The host moves band 1 far away: the sum at band 0 drops back to its own
  // gain and band 1 lands on the curve at its new place.
  write("eq-freq", {{1, 5000.0}});
  redraw();
  const auto* moved = marker(1);
  ASSERT_NE(moved, nullptr);
  EXPECT_NEAR(moved->pixelX, columnOf(5000.0), kOnCurve);
  EXPECT_NEAR(moved->pixelY, summaryRowAt(moved->pixelX), kOnCurve);
  const auto* alone = marker(0);
  ASSERT_NE(alone, nullptr);
  EXPECT_NEAR(alone->pixelY, summaryRowAt(alone->pixelX), kOnCurve);
  EXPECT_NEAR(alone->pixelY, rowOf(6.0), kOnCurve);

  // Glued mode off: the points leave the curve for their own values.
  ASSERT_EQ(take(surface_->setAttrText(CString("is-glued-mode"), CString("false"))), "");
  EXPECT_FALSE(surface_->updates().isCurveDataValid);
}

// The slope factor is 1/sqrt(sqrt(1 + s^2)) for the band curve's rise s in
// pixels per pixel at the point: flat on a peak's top; on a first-order
// low-pass at its corner, -3 dB per octave, which is s = 0.404 on a 300 px
// wide view of ten octaves and 24 dB over 97 px, and half that zoomed twice.
TEST_F(CControlSurfaceGraphTest, SlopeFactorOfTheBandCurve) {
  const f64 octavesPerPixel = std::log2(1000.0) / 300.0;
  const f64 pixelsPerDb = 97.0 / 24.0;
  const f64 rise = 10.0 * std::log10(2.0) * octavesPerPixel * pixelsPerDb; // 3.01 dB per octave
  struct Case {
    const char* name;
    f64 mode;
    std::vector<f64> total;
    f64 s;
  } cases[] = {{"peak", kPeaking, {10, 20, 300, 97}, 0.0},
               {"low-pass", kLowPass6, {10, 20, 300, 97}, rise},
               {"low-pass zoomed", kLowPass6, {-290, 20, 600, 97}, rise / 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (surface_ == nullptr)
      build({{c.mode, 1000.0, 6.0}}, c.total, {10, 20, 300, 97});
    write("eq-mode", {{0, c.mode}});
    resize(c.total, {10, 20, 300, 97});
    ASSERT_FALSE(HasFatalFailure());
    const CControlSurfaceStructs::CPointData& p = *surface_->getLayer(0)->points[0];
    // The response samples a band's own frequency at its nearest column, a
    // kink of up to a pixel in the curve the factor is measured on.
    EXPECT_NEAR(p.slopeFactor, std::pow(1.0 + c.s * c.s, -0.25), 0.01);
  }
}

// The hint is the nearest point of the summary within 12 px, normalised
// (y up), and (0, 0) beyond that distance, over an existing point, or with
// adding on curve drags switched off.
TEST_F(CControlSurfaceGraphTest, AddPointHintSnapsToTheCurve) {
  build({{kPeaking, 1000.0, 6.0}}, {10, 20, 300, 97}, {10, 20, 300, 97});
  ASSERT_FALSE(HasFatalFailure());
  const i32 column = 60; // a flat part of the curve, far from the band
  const f64 curve = summaryRowAt(column);
  const auto* band = marker(0);
  ASSERT_NE(band, nullptr);
  struct Case {
    const char* name;
    f64 x, y; // view pixels
    bool snaps;
  } cases[] = {{"above the curve", column - 10.0, curve - 20.0 - 8.0, true},
               {"below the curve", column - 10.0, curve - 20.0 + 8.0, true},
               {"too far", column - 10.0, curve - 20.0 + 14.0, false},
               {"over the band's point", band->x, band->y + 2.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CControlSurfaceTestAccess::pointer(*surface_).addPointHintX =
        CControlSurfaceTestAccess::pointer(*surface_).addPointHintY = 0.5;
    surface_->updateAddPointHintAt(*graph_, c.x, c.y);
    if (c.snaps) {
      EXPECT_NEAR(surface_->pointer().addPointHintX, (column - 10.0) / 300.0, 1.0 / 300.0);
      EXPECT_NEAR(surface_->pointer().addPointHintY, 1.0 - (curve - 20.0) / 97.0, 0.5 / 97.0);
    } else {
      EXPECT_EQ(surface_->pointer().addPointHintX, 0.0);
      EXPECT_EQ(surface_->pointer().addPointHintY, 0.0);
    }
  }

  // With adding on curve drags off the graph is not asked at all.
  settings_->isCurveDragAddsPoints = false;
  CControlSurfaceTestAccess::pointer(*surface_).isMouseOutside = false;
  CControlSurfaceTestAccess::pointer(*surface_).addPointHintX =
      CControlSurfaceTestAccess::pointer(*surface_).addPointHintY = 0.5;
  surface_->updateAddPointHint();
  EXPECT_EQ(surface_->pointer().addPointHintX, 0.0);
  EXPECT_EQ(surface_->pointer().addPointHintY, 0.0);
}

} // namespace
} // namespace kel::bindingtest
