// The filter response object over real generators: curves by band type and
// settings, the grid and the rate, dirty marking by element, the curve
// count, and band gains that arrive as meter records through the
// visualisation exchange and fade the curves. Plain values and the rate are
// supplied by the test through the object's two reading operations.

#include "UI/Meters/CFilterResponse.h"

#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Windows/CWindowSharedData.h"

#include "CLevelMeterTestSupport.h"

#include <cmath>
#include <map>
#include <vector>

namespace kel {
namespace {

class CTestFilterResponse : public CFilterResponse {
public:
  CTestFilterResponse() { firJobs_ = 0; }
  bool readPlainValue(CUIParam* uiParam, i32 element, f64& out) override {
    auto it = values.find(uiParam);
    if (it == values.end() || element < 0 || element >= static_cast<i32>(it->second.size()))
      return false;
    out = it->second[static_cast<std::size_t>(element)];
    return true;
  }
  f64 readSampleRate() override { return rate; }

  std::map<CUIParam*, std::vector<f64>> values;
  f64 rate = 44100.0;
};

const CCreatorEntry kFilterResponseTestCreatorTable[] = {
    {"test:filter-response", &createObjectOf<CTestFilterResponse>, &CFilterResponse::registerClassInfo},
    {"", nullptr, nullptr},
};

class CNoLink : public CUIParamLink {
public:
  void sendChange(CUIParam&, i32, i32, const CTreeMap<i64, CByteBuffer>&) override {}
};

constexpr const char* kGains = "plugin.modMain.modEQGains";

class CFilterResponseTest : public metertest::CMeterTest {
protected:
  void SetUp() override {
    CMeterTest::SetUp();
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kFilterResponseTestCreatorTable));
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
    stage<CObject>(ui_, "core:object", "srm", {});
  }

  // A filter response with the band ui-params freq, gain, bw (and spline
  // ones first when splines is given) and one listener of kGains.
  CTestFilterResponse* response(const char* count, const char* splines = "") {
    auto* fr = collectortest::addChild<CTestFilterResponse>(ui_, "test:filter-response", "filter-response");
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
    stage<CLevelMeterListener>(fr, "ui:level-meter-listener", "gains", {{"viz-name", kGains}});
    EXPECT_EQ(fr->initChilds(), nullptr);
    if (*splines != 0)
      param(fr, "pts-param", "pts", true);
    freq_ = param(fr, "freq-param", "freq");
    gain_ = param(fr, "gain-param", "gain");
    bw_ = param(fr, "bw-param", "bw");
    type_ = param(fr, "filter-type-param", nullptr);
    return fr;
  }
  CUIParam* param(CFilterResponse* fr, const char* name, const char* genname, bool spline = false) {
    auto* p = collectortest::addChild<CUIParam>(fr, "ui:ui-param", name);
    if (genname != nullptr) {
      EXPECT_EQ(p->setAttrText(CString("genname"), CString(genname)), nullptr);
    }
    if (spline) {
      EXPECT_EQ(p->setAttrText(CString("is-spline"), CString("true")), nullptr);
    }
    EXPECT_EQ(p->setLink(&link_), nullptr);
    fr->setSingleUIParam(p);
    return p;
  }
  // Band settings: type (0 bypass, 1 peaking), Hz, linear gain, octaves.
  void bands(CTestFilterResponse* fr, std::vector<std::vector<f64>> b) {
    fr->values[type_] = b[0];
    fr->values[freq_] = b[1];
    fr->values[gain_] = b[2];
    fr->values[bw_] = b[3];
  }

  CNoLink link_;
  CUIParam* freq_ = nullptr;
  CUIParam* gain_ = nullptr;
  CUIParam* bw_ = nullptr;
  CUIParam* type_ = nullptr;
};

TEST_F(CFilterResponseTest, CurvesFollowTheBandsTheGridAndTheRate) {
  CTestFilterResponse* fr = response("2");
  ASSERT_EQ(fr->getCurveCount(), 2);
  bands(fr, {{1.0, 0.0}, {1234.0, 1000.0}, {4.0, 1.0}, {1.0, 1.0}});
  EXPECT_EQ(fr->getFilterResponse(0), nullptr) << "no grid yet";
  fr->setDisplayRange(640, 20.0, 20000.0);
  struct Case {
    f64 rate;
    i32 points;
  } cases[] = {{44100.0, 640}, {32000.0, 619}, {-1.0, 640}};
  for (const Case& c : cases) {
    fr->rate = c.rate;
    ASSERT_EQ(fr->runEvent(CString("sample-rate-change")), nullptr);
    const CFilterValues* peak = fr->getFilterResponse(0);
    const CFilterValues* flat = fr->getFilterResponse(1);
    ASSERT_NE(peak, nullptr);
    ASSERT_NE(flat, nullptr);
    ASSERT_EQ(peak->count(), c.points) << c.rate;
    EXPECT_EQ(flat->count(), c.points);
    for (f64 v : *flat)
      ASSERT_EQ(v, 0.0);
    CFilterGrid grid;
    grid.pointCount = 640;
    grid.freqMin = 20.0;
    grid.freqMax = 20000.0;
    EXPECT_NEAR((*peak)[grid.nearestPoint(1234.0)], 20.0 * std::log10(4.0), 1e-9);
    const CFilterValues* sum = fr->getSummaryResponse(false);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(std::vector<f64>(sum->begin(), sum->end()), std::vector<f64>(peak->begin(), peak->end()));
  }
  EXPECT_EQ(fr->getFilterResponse(2), nullptr);
  EXPECT_EQ(fr->getFilterResponse(-1), nullptr);
}

TEST_F(CFilterResponseTest, AChangedElementMarksOnlyItsBandsCurve) {
  CTestFilterResponse* fr = response("4", "pts");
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

TEST_F(CFilterResponseTest, TheCurveCountFollowsTheCountAndTheParametersActivity) {
  CTestFilterResponse* fr = response("0");
  EXPECT_EQ(fr->getCurveCount(), 1);
  ASSERT_EQ(gain_->setLink(nullptr), nullptr);
  fr->updateFilterCount();
  EXPECT_EQ(fr->getCurveCount(), 0);
  EXPECT_EQ(fr->getSummaryResponse(false), nullptr);
  ASSERT_EQ(gain_->setLink(&link_), nullptr);
  fr->updateFilterCount();
  EXPECT_EQ(fr->getCurveCount(), 1);
}

// Band levels from the audio side fade the curve towards flat while they are
// fresh; an older level is ignored.
TEST_F(CFilterResponseTest, BandLevelsFadeTheCurvesWhileTheyAreFresh) {
  CTestFilterResponse* fr = response("2");
  bands(fr, {{1.0, 1.0}, {1234.0, 5000.0}, {4.0, 2.0}, {1.0, 1.0}});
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
