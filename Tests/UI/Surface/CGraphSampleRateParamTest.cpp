// The sample-rate markers over a monitor bound to the quality parameters of a
// linked instance: with oversampling the processing rate's marker moves away
// from the host rate's, and back onto it when oversampling ends.

#include "UI/Surface/CGraphSampleRate.h"

#include "UI/Binding/CMinMax.h"
#include "UI/Binding/CSampleRateMonitor.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"

#include "Support/CUIBindingTestSupport.h"
#include "Support/CListTestSupport.h"

namespace kel::bindingtest {
namespace {

using CGraphSampleRateParamTest = CBindingTest;

TEST_F(CGraphSampleRateParamTest, OversamplingMovesTheProcessingMarker) {
  testing_lists::registerTable(kUIViewCreatorTable);
  testing_lists::registerTable(kUIWindowCreatorTable);
  testing_lists::registerTable(kUIControlCreatorTable);
  stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
  stage<CObject>(ui_, "ui:value-list-manual", "colors", {});
  stage<CObject>(ui_, "ui:dynamic-palette", "palette", {{"color-list", "^colors"}});
  auto* root = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
  auto* monitor = stage<CSampleRateMonitor>(root, "ui:sample-rate-monitor", "monitor", {{"interface-client", "^^client"}});
  bridge("quality");
  bridge("host-quality");
  uiParam(monitor, "quality-param", {{"bridge", "^^^quality-bridge"}});
  uiParam(monitor, "host-quality-param", {{"bridge", "^^^host-quality-bridge"}});
  stage<CMinMax>(root, "ui:min-max", "freq", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}});
  auto* markers = stage<CGraphSampleRate>(root, "ui:graph-sample-rate", "markers",
                                          {{"sample-rate-monitor", "^monitor"}, {"min-max-freq", "^freq"}});
  const f64 area[4] = {10, 20, 300, 97};
  ASSERT_EQ(markers->handleViewAreaUpdate(area, area), nullptr);
  client_->sampleRate = 16000.0;
  ASSERT_EQ(client_->notifyListeners(CString("update-sample-rate"), CObject::kNotifyDirect), nullptr);
  struct Case {
    f64 quality;
    i32 processing; // column of half the processing rate; -1 none
    i32 host;       // column of 8 kHz
  };
  const Case cases[] = {
      {2, 289, 259}, // twice the rate: 16 kHz
      {3, -1, 259},  // four times: 32 kHz lies above the range
      {0, 259, 259}, // no oversampling: both on one column
  };
  for (const Case& c : cases) {
    collectortest::applyFloat(param("quality"), 0, 0, {c.quality});
    collectortest::applyFloat(param("host-quality"), 0, 0, {0.0});
    drain();
    (void)markers->prepareDraw();
    EXPECT_EQ(markers->getMarkerColumn(0), c.processing) << c.quality;
    EXPECT_EQ(markers->getMarkerColumn(1), c.host) << c.quality;
  }
}

} // namespace
} // namespace kel::bindingtest
