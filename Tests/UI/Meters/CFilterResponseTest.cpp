// The filter response object over real generators: curves by band type and
// settings, the grid and the processing rate of a sample-rate monitor fed by
// the interface client, dirty marking by element, the curve count as the
// ui-params come and go, and band gains that arrive as meter records
// through the visualisation exchange and fade the curves. Band settings are
// the ui-params' own values, the same for every band.

#include "UI/Meters/CFilterResponse.h"

#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Windows/CWindowSharedData.h"

#include "Support/CSilentParamLink.h"

#include "CLevelMeterTestSupport.h"

#include <cmath>
#include <vector>

namespace kel {
namespace {

constexpr const char* kGains = "plugin.modMain.modEQGains";

class CFilterResponseTest : public metertest::CMeterTest {
protected:
  void SetUp() override {
    CMeterTest::SetUp();
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      return true;
    }();
    (void)done;
    CObject* flt = stage<CObject>(ui_, "core:object", "flt", {});
    stage<CObject>(flt, "audio:fltgen-bypass", "bypass", {});
    stage<CObject>(flt, "audio:fltgen-rbj", "peak", {{"type", "6"}});
    auto* array = stage<CAudioFilterGenArray>(ui_, "audio:fltgen-array", "eq", {});
    stage<CObject>(array, "audio:fltgen-array-item", "i0", {{"index", "0"}, {"fltgen", "ui.flt.bypass"}});
    stage<CObject>(array, "audio:fltgen-array-item", "i1", {{"index", "1"}, {"fltgen", "ui.flt.peak"}});
    ASSERT_EQ(array->initChilds(), nullptr);
    stage<CObject>(ui_, "ui:sample-rate-monitor", "srm", {{"interface-client", "^client-a"}});
  }

  // The host's rate as the audio side reports it to the interface client.
  void hostRate(f64 rate) {
    client_->sampleRate = rate;
    ASSERT_EQ(client_->notifyListeners(CString("update-sample-rate"), CObject::kNotifyDirect), nullptr);
  }

  // A filter response with the band ui-params freq, gain, bw (and a spline
  // one first when splines is given), the filter type, and one listener of
  // kGains. Bands are peaking at 1234 Hz, gain 4, one octave.
  CFilterResponse* response(const char* count, const char* splines = "") {
    auto* fr = collectortest::addChild<CFilterResponse>(ui_, "ui:filter-response", "filter-response");
    for (const auto& [name, value] : audiolinktest::Attrs{{"filter-count", count},
                                                          {"inactive-timeout", "0.35"},
                                                          {"gen-array", "ui.eq"},
                                                          {"sample-rate-monitor", "ui.srm"},
                                                          {"spline-filters", splines},
                                                          {"combo-mode", "max"},
                                                          {"combo-mode-peak", "max"}})
      EXPECT_EQ(fr->setAttrText(CString(name), CString(value)), nullptr);
    EXPECT_EQ(fr->init(), nullptr);
    EXPECT_EQ(fr->initAttrs(), nullptr);
    fr->setFIRJobs(0);
    stage<CLevelMeterListener>(fr, "ui:level-meter-listener", "gains", {{"viz-name", kGains}});
    EXPECT_EQ(fr->initChilds(), nullptr);
    if (*splines != 0)
      param(fr, "pts-param", {{"genname", "pts"}, {"is-spline", "true"}});
    freq_ = param(fr, "freq-param", {{"genname", "freq"}, {"shared-attribute-value", "1234"}});
    gain_ = param(fr, "gain-param", {{"genname", "gain"}, {"shared-attribute-value", "4"}});
    bw_ = param(fr, "bw-param", {{"genname", "bw"}, {"shared-attribute-value", "1"}});
    type_ = param(fr, "filter-type-param", {{"shared-attribute-value", "1"}});
    return fr;
  }
  // A ui-param of fr, usable once its link is set.
  CUIParam* param(CFilterResponse* fr, const char* name, const audiolinktest::Attrs& attrs) {
    auto* p = stage<CUIParam>(fr, "ui:ui-param", name, attrs);
    EXPECT_EQ(p->setLink(&link_), nullptr);
    return p;
  }
  static void set(CUIParam* p, const char* value) {
    ASSERT_EQ(p->setAttrText(CString("shared-attribute-value"), CString(value)), nullptr);
  }

  test::CSilentParamLink link_;
  CUIParam* freq_ = nullptr;
  CUIParam* gain_ = nullptr;
  CUIParam* bw_ = nullptr;
  CUIParam* type_ = nullptr;
};

TEST_F(CFilterResponseTest, CurvesFollowTheBandsTheGridAndTheRate) {
  CFilterResponse* fr = response("1");
  ASSERT_EQ(fr->getCurveCount(), 1);
  EXPECT_EQ(fr->getFilterResponse(0), nullptr) << "no grid yet";
  fr->setDisplayRange(640, 20.0, 20000.0);
  struct Case {
    const char* type; // 0 bypass, 1 peaking
    f64 rate;
    i32 points;
  } cases[] = {{"1", 44100.0, 640}, {"1", 32000.0, 619}, {"0", 48000.0, 640}, {"1", 96000.0, 640}};
  CFilterGrid grid;
  grid.pointCount = 640;
  grid.freqMin = 20.0;
  grid.freqMax = 20000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    set(type_, c.type);
    hostRate(c.rate);
    const CFilterValues* curve = fr->getFilterResponse(0);
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->count(), c.points);
    if (*c.type == '0') {
      for (f64 v : *curve)
        ASSERT_EQ(v, 0.0);
    } else {
      EXPECT_NEAR((*curve)[grid.nearestPoint(1234.0)], 20.0 * std::log10(4.0), 1e-9);
    }
    const CFilterValues* sum = fr->getSummaryResponse(false);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(std::vector<f64>(sum->begin(), sum->end()), std::vector<f64>(curve->begin(), curve->end()));
  }
  // A new gain reaches the curve through the ui-param's change.
  set(gain_, "2");
  EXPECT_NEAR((*fr->getFilterResponse(0))[grid.nearestPoint(1234.0)], 20.0 * std::log10(2.0), 1e-9);
  EXPECT_EQ(fr->getFilterResponse(1), nullptr);
  EXPECT_EQ(fr->getFilterResponse(-1), nullptr);
}

TEST_F(CFilterResponseTest, AChangedElementMarksOnlyItsBandsCurve) {
  CFilterResponse* fr = response("4", "pts");
  ASSERT_EQ(fr->getSplineCount(), 1);
  ASSERT_EQ(fr->getCurveCount(), 5);
  fr->setDisplayRange(100, 20.0, 20000.0);
  ASSERT_NE(fr->getSummaryResponse(false), nullptr);
  ASSERT_EQ(fr->handleSingleUIParam(freq_, 2, 1), nullptr);
  for (i32 i = 0; i < 5; ++i)
    EXPECT_EQ(fr->getCurve(i)->isDirty, i == 3) << i;
  ASSERT_EQ(fr->handleSingleUIParam(type_, 0, 0), nullptr);
  for (i32 i = 0; i < 5; ++i)
    EXPECT_EQ(fr->getCurve(i)->isDirty, i >= 1) << i;
}

// A ui-param that stops being usable takes every curve away until it is
// back; the count follows "filter-count" (0 and 1 both give one curve).
TEST_F(CFilterResponseTest, TheCurveCountFollowsTheCountAndTheParametersActivity) {
  CFilterResponse* fr = response("0");
  EXPECT_EQ(fr->getCurveCount(), 1);
  ASSERT_EQ(gain_->setLink(nullptr), nullptr);
  EXPECT_EQ(fr->getCurveCount(), 0);
  EXPECT_EQ(fr->getSummaryResponse(false), nullptr);
  ASSERT_EQ(gain_->setLink(&link_), nullptr);
  EXPECT_EQ(fr->getCurveCount(), 1);
}

// Band levels from the audio side fade the curve towards flat while they are
// fresh; an older level is ignored.
TEST_F(CFilterResponseTest, BandLevelsFadeTheCurvesWhileTheyAreFresh) {
  CFilterResponse* fr = response("2");
  fr->setDisplayRange(64, 20.0, 20000.0);
  auto* window = static_cast<CWindowSharedData*>(ui_->findObject(CString("ui.window-shared-data")));
  ASSERT_NE(window, nullptr);
  window->frameTime = 10.0;
  EXPECT_EQ(fr->getFadingFilterResponse(0), nullptr) << "no band level yet";

  post(kGains, {{0, 0, 0.5, 0.5}});
  const CFilterValues* faded = fr->getFadingFilterResponse(0);
  ASSERT_NE(faded, nullptr);
  const CFilterCurve& c0 = *fr->getCurve(0);
  EXPECT_EQ(c0.gain, 0.5);
  ASSERT_EQ(faded->count(), c0.power.count());
  for (i32 k = 0; k < faded->count(); ++k)
    ASSERT_NEAR((*faded)[k], 20.0 * std::log10(0.5 * std::sqrt(c0.power[k]) + 0.5), 1e-9);
  // Band 1 has no level of its own: its gain is 1 and it shows the curve.
  EXPECT_EQ(fr->getCurve(1)->gain, 1.0);

  fr->onBandLevel(0, 0, -1.0);
  EXPECT_EQ(c0.lastLevelTime, 0.0);
  window->frameTime = 10.4;
  EXPECT_EQ(fr->getFadingFilterResponse(0), nullptr) << "stale after the timeout";
  fr->onBandLevel(0, -1, -1.0);
  EXPECT_EQ(c0.gain, 1.0);
}

} // namespace
} // namespace kel
