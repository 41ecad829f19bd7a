// The plug-in control: A/B, copy, reset and the user's default preset.

#include "Support/CUIBindingTestSupport.h"

#include "Core/IO/CWriteSeqBuffer.h"
#include "UI/Binding/CPluginControl.h"

namespace kel::bindingtest {
namespace {

// Drives the plug-in control through its runEvent commands and checks two effects: the values left
// in the parameter registry and the command names collected in the log. The tests call takeLog()
// just before a step under test, because it also empties the log, so the next expectation covers
// only what came after. The default preset sits in the global CAppData store, where the helpers
// write it directly. A control staged afterwards picks it up while it starts, but one already
// running learns of a new item only when loop_.runPosted() delivers the notice.
class CPluginControlTest : public CBindingTest {
protected:
  CPluginControl* control(const char* registry = "param-registry") {
    return stage<CPluginControl>(ui_, "ui:plugin-control", "plugin-control",
                                 {{"interface-client", "^client"}, {"param-registry", registry}});
  }
  // Stores the instance's current settings as the user's default preset.
  void storeDefaultFromCurrent() {
    CAudioPreset preset;
    registry_->captureState(preset, -1);
    CWriteSeqBuffer out;
    ASSERT_EQ(preset.write(out), nullptr);
    CByteBuffer bytes;
    out.getBytes(bytes);
    CAppData::getGlobal().setData(CString("default-preset"), bytes, nullptr, kAppDataTagPreset);
  }
  // Uses the same key and tag as storeDefaultFromCurrent(), so the control does try to read these
  // bytes and only their content can make it fail.
  void storeBytes(const std::vector<u8>& raw) {
    CByteBuffer bytes;
    bytes.resize(static_cast<u32>(raw.size()));
    std::copy(raw.begin(), raw.end(), bytes.data());
    CAppData::getGlobal().setData(CString("default-preset"), bytes, nullptr, kAppDataTagPreset);
  }
};

TEST_F(CPluginControlTest, CommandsReachTheRegistry) {
  CPluginControl* c = control();
  takeLog();
  collectortest::applyFloat(param("threshold"), 0, 0, {-20.0});
  // The copy puts -20 in the shadow before 5 is written live. The first exchange therefore brings
  // back -20 and parks 5, and the second returns 5.
  ASSERT_EQ(c->runEvent(CString("on-copy")), nullptr);
  collectortest::applyFloat(param("threshold"), 0, 0, {5.0});
  ASSERT_EQ(c->runEvent(CString("on-ab")), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-20.0});
  ASSERT_EQ(c->runEvent(CString("on-ab")), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{5.0});
  // Without a default preset the reset still goes out, to the declared defaults.
  ASSERT_EQ(c->runEvent(CString("on-reset")), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-12.0});
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"update-shadow-preset", "exchange-shadow-preset",
                                                 "exchange-shadow-preset", "activate-default-preset"}));
  EXPECT_FALSE(c->hasDefaultPreset());
}

TEST_F(CPluginControlTest, DefaultPresetFlow) {
  collectortest::applyFloat(param("threshold"), 0, 0, {-30.0});
  storeDefaultFromCurrent();
  takeLog();
  CPluginControl* c = control();
  EXPECT_TRUE(c->hasDefaultPreset());
  // The preset was stored before the control was staged, so it is sent during start-up, without
  // running the loop.
  EXPECT_EQ(takeLog(), std::vector<std::string>{"set-default-preset"});
  collectortest::applyFloat(param("threshold"), 0, 0, {3.0});
  ASSERT_EQ(c->runEvent(CString("on-reset")), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-30.0});

  // A new item reaches the registry through the store's notice.
  collectortest::applyFloat(param("threshold"), 0, 0, {-40.0});
  storeDefaultFromCurrent();
  takeLog();
  loop_.runPosted();
  EXPECT_EQ(takeLog(), std::vector<std::string>{"set-default-preset"});
  collectortest::applyFloat(param("threshold"), 0, 0, {3.0});
  ASSERT_EQ(c->runEvent(CString("on-reset")), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-40.0});

  // A damaged item keeps the preset read before, and sends nothing.
  const CAudioPreset* before = c->getDefaultPreset();
  storeBytes({1, 2, 3});
  takeLog();
  loop_.runPosted();
  EXPECT_TRUE(c->hasDefaultPreset());
  // Comparing the pointer, not just the flag, shows that the failed read left the earlier preset
  // object in place.
  EXPECT_EQ(c->getDefaultPreset(), before);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(CPluginControlTest, WithoutRegistryNothingIsSent) {
  CPluginControl* c = control("");
  takeLog();
  for (const char* event : {"on-ab", "on-copy", "on-reset"})
    ASSERT_EQ(c->runEvent(CString(event)), nullptr);
  EXPECT_TRUE(takeLog().empty());
  EXPECT_EQ(c->getListenId(), CParamInterfaceClient::kNoId);
}

} // namespace
} // namespace kel::bindingtest
