// The sample-rate monitor: the processing rate from the quality settings.

#include "Support/CUIBindingTestSupport.h"

#include "UI/Binding/CSampleRateMonitor.h"

namespace kel::bindingtest {
namespace {

using CSampleRateMonitorTest = CBindingTest;

// The rate is set on the client first and then announced, since the monitor takes it over on the
// "update-sample-rate" notice.
TEST_F(CSampleRateMonitorTest, ProcessingRateFollowsTheQualitySettings) {
  auto* monitor = stage<CSampleRateMonitor>(ui_, "ui:sample-rate-monitor", "monitor", {{"interface-client", "^client"}});
  // Before any quality ui-param, the processing rate is the sample rate.
  EXPECT_EQ(monitor->getSampleRate(), 44100.0);
  EXPECT_EQ(monitor->getProcessingRate(), 44100.0);
  bridge("quality");
  bridge("host-quality");
  // The path starts at the ui-param, so "^^" climbs past the monitor to the level where the
  // bridges live.
  uiParam(monitor, "quality-param", {{"bridge", "^^quality-bridge"}});
  uiParam(monitor, "host-quality-param", {{"bridge", "^^host-quality-bridge"}});
  client_->sampleRate = 48000.0;
  ASSERT_EQ(client_->notifyListeners(CString("update-sample-rate"), CObject::kNotifyDirect), nullptr);
  struct Case {
    f64 quality;
    f64 host;
    f64 processing;
  };
  const Case cases[] = {
      {0, 2, 192000}, {3, 2, 192000}, {1, -1, 96000}, {1, 3, 48000}, {2, 0, 96000}, {0, 0, 48000}, {2.5, 0, 192000},
  };
  // Expected rates are 48000 times 1, 2 or 4. Quality 0 gives 192000 with host 2 but 48000 with
  // host 0, so the host value counts there. With host 0, quality 2 gives 96000 and 2.5 already
  // gives 192000.
  for (const Case& c : cases) {
    collectortest::applyFloat(param("quality"), 0, 0, {c.quality});
    collectortest::applyFloat(param("host-quality"), 0, 0, {c.host});
    drain();
    EXPECT_EQ(monitor->getSampleRate(), 48000.0);
    EXPECT_EQ(monitor->getProcessingRate(), c.processing) << c.quality << " " << c.host;
  }
}

// Listeners hear "update" only when a rate really changed.
TEST_F(CSampleRateMonitorTest, UpdateOnlyOnChange) {
  auto* monitor = stage<CSampleRateMonitor>(ui_, "ui:sample-rate-monitor", "monitor", {{"interface-client", "^client"}});
  auto* probe = stage<CGroupProbe>(ui_, "test-binding:group-probe", "probe", {});
  (void)monitor;
  probe->listenObject(CString("ui.monitor"), CString("update"), CString("on-group"));
  for (const f64 rate : {96000.0, 96000.0, 44100.0}) {
    client_->sampleRate = rate;
    ASSERT_EQ(client_->notifyListeners(CString("update-sample-rate"), CObject::kNotifyDirect), nullptr);
  }
  // The rate starts at 44100. The first 96000 changes it, the repeated one does not, and the
  // return to 44100 does, so three notices make two updates.
  EXPECT_EQ(probe->indices.size(), 2u);
}

} // namespace
} // namespace kel::bindingtest
