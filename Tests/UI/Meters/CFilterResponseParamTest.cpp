// The filter response over ui-params bridged to parameters of a linked
// instance: each band reads its own element, and a spline band gets the
// points of the parameter group its ui-param selects.

#include "UI/Meters/CFilterResponse.h"

#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Meters/CUIMeterCreatorTable.h"

#include "Support/CUIBindingTestSupport.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace kel::bindingtest {
namespace {

// Makes one FIR record whose taps are the points it is handed, and keeps
// the two counts it was told.
class CTestPointsGen : public CAudioFilterGen {
public:
  void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings, CTALVOContext*,
                  f64) override {
    // Both values start at -1, so a setting the filter response fails to pass also shows up in the
    // recorded counts, which the test expects to be 1 and 3.
    f64 size = -1.0, count = -1.0;
    EXPECT_TRUE(settings->find("element-size", size));
    EXPECT_TRUE(settings->find("element-count", count));
    elementSize = size;
    elementCount = count;
    CAudioFilterGenResult* record = list->append(nullptr);
    // The taps come straight from the raw points, and their number comes from "element-count". A
    // null pointsData or a count still at -1 runs no iteration, so the record stays in the list
    // without taps.
    for (i32 k = 0; settings->pointsData != nullptr && k < static_cast<i32>(count); ++k)
      record->first.add(settings->pointsData[k]);
  }
  f64 elementSize = -1.0;
  f64 elementCount = -1.0;
};

class CFilterResponseParamTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    // The static initialiser runs once per process, while SetUp runs for every test, so each table
    // is registered a single time.
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      // Static storage keeps the rows valid after the lambda returns.
      static const CCreatorEntry table[] = {
          {"test:points-gen", &createObjectOf<CTestPointsGen>, &CObject::registerClassInfo},
          {"", nullptr, nullptr},
      };
      destroyError(CApplication::registerCreatorTable(table));
      return true;
    }();
    (void)done;
    stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
    stage<CVizExchange>(ui_, "ui:viz-exchange", "viz-exchange", {{"timer-tag", "core:timer"}, {"fps", "40"}});
    stage<CSampleRateMonitor>(ui_, "ui:sample-rate-monitor", "srm", {{"interface-client", "^client"}});
    CObject* flt = stage<CObject>(ui_, "core:object", "flt", {});
    stage<CObject>(flt, "audio:fltgen-rbj", "peak", {{"type", "6"}});
    gen_ = stage<CTestPointsGen>(flt, "test:points-gen", "points", {});
    // Each array gets a single item at index 0. "eq" leads to the peaking generator and "pts" to
    // the test generator, so bands and splines are served by different generators and cannot be
    // confused.
    for (const auto& [name, item] : {std::pair{"eq", "ui.flt.peak"}, std::pair{"pts", "ui.flt.points"}}) {
      auto* array = stage<CAudioFilterGenArray>(ui_, "audio:fltgen-array", name, {});
      stage<CObject>(array, "audio:fltgen-array-item", "i", {{"index", "0"}, {"fltgen", item}});
      EXPECT_EQ(array->initChilds(), nullptr);
    }
  }

  // Points at the generator staged below "ui.flt". The test reads its two counts only after asking
  // for the spline curve, which is what makes the generator run.
  CTestPointsGen* gen_ = nullptr;
};

// Three peaking bands at 1234 Hz whose gains are elements 0..2 of "points"
// (1, 2, 3), after one spline band drawn from group 2 of the same parameter.
TEST_F(CFilterResponseParamTest, BandsReadTheirElementAndASplineBandItsGroupsPoints) {
  const std::vector<f64> taps = {0.5, 0.25, 0.125};
  // The taps go to group 2, elements 0 to 2, and group 0 keeps the 1, 2, 3 that serve as band
  // gains.
  collectortest::applyFloat(param("points"), 2, 0, taps);
  drain();
  bridge("points");
  auto* fr = collectortest::addChild<CFilterResponse>(ui_, "ui:filter-response", "filter-response");
  EXPECT_EQ(collectortest::initWith(fr, {{"filter-count", "3"},
                                         {"gen-array", "ui.eq"},
                                         {"gen-array-points", "ui.pts"},
                                         {"sample-rate-monitor", "ui.srm"},
                                         {"spline-filters", "pts"},
                                         {"combo-mode", "max"},
                                         {"combo-mode-peak", "max"}}),
            "");
  fr->setFIRJobs(0);
  // On this spline ui-param "element" picks the parameter group, here 2, where the taps were
  // written. The gain ui-param below names no element, so band e reads element e.
  uiParam(fr, "pts-param", {{"genname", "pts"}, {"is-spline", "true"}, {"bridge", "ui.points-bridge"}, {"element", "2"}});
  uiParam(fr, "freq-param", {{"genname", "freq"}, {"is-simple-attr", "true"}, {"shared-attribute-value", "1234"}});
  uiParam(fr, "gain-param", {{"genname", "gain"}, {"bridge", "ui.points-bridge"}});
  uiParam(fr, "bw-param", {{"genname", "bw"}, {"is-simple-attr", "true"}, {"shared-attribute-value", "1"}});
  uiParam(fr, "filter-type-param", {{"is-simple-attr", "true"}, {"shared-attribute-value", "0"}});
  // One spline curve and three bands. The spline comes first, so band e is curve 1 + e.
  ASSERT_EQ(fr->getCurveCount(), 4);
  fr->setDisplayRange(200, 20.0, 20000.0);
  // The grid repeats the values given to setDisplayRange. If the two differed, centre would point
  // at another place of the curve.
  CFilterGrid grid;
  grid.pointCount = 200;
  grid.freqMin = 20.0;
  grid.freqMax = 20000.0;
  const i32 centre = grid.nearestPoint(1234.0);
  for (i32 e = 0; e < 3; ++e) {
    const CFilterValues* curve = fr->getFilterResponse(1 + e);
    ASSERT_NE(curve, nullptr) << e;
    // At its centre frequency a peaking band shows exactly its gain: 1, 2 and 3 give 0, 6.02 and
    // 9.54 dB.
    EXPECT_NEAR((*curve)[centre], 20.0 * std::log10(e + 1.0), 1e-9) << e;
  }

  const CFilterValues* spline = fr->getFilterResponse(0);
  ASSERT_NE(spline, nullptr);
  EXPECT_EQ(gen_->elementSize, 1.0);
  EXPECT_EQ(gen_->elementCount, 3.0);
  ASSERT_EQ(spline->count(), 200);
  // Every thirteenth point is checked, k = 0, 13 up to 195, which spreads 16 samples over the
  // whole range.
  for (i32 k = 0; k < spline->count(); k += 13) {
    // The point nearest the band's frequency is evaluated at that frequency.
    const f64 f = k == centre ? 1234.0 : 20.0 * std::pow(1000.0, k / 199.0);
    // Angle per sample at 44100 Hz. At 20 Hz it is about 0.003, so the three taps nearly add up to
    // 0.875, or -1.16 dB.
    const f64 w = 2.0 * std::numbers::pi * f / 44100.0;
    std::complex<f64> h;
    // Sums the FIR response directly: the tap at delay t turns by -w * t. This gives an
    // expectation that does not depend on how the filter response evaluates its records.
    for (std::size_t t = 0; t < taps.size(); ++t)
      h += taps[t] * std::polar(1.0, -w * static_cast<f64>(t));
    // std::norm is the squared magnitude, hence the factor 10 where an amplitude would take 20.
    EXPECT_NEAR((*spline)[k], 10.0 * std::log10(std::norm(h)), 1e-9) << k;
  }
}

} // namespace
} // namespace kel::bindingtest
