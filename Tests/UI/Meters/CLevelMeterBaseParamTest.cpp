// The level-meter base view's ui-params, bridged to parameters of a linked
// instance: the channel or band count from the corr-freqs parameter,
// whether other groups are shown, and the thresholds per channel group.

#include "UI/Meters/CLevelMeterBase.h"

#include "UI/Binding/CVizExchange.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CUIViewCreatorTable.h"

#include "Support/CUIBindingTestSupport.h"

#include <map>
#include <set>
#include <string>

namespace kel::bindingtest {
namespace {

// Builds a base view whose ui-params are bridged to real parameters. Tests change a parameter,
// drain, and read the view or its listener; parameter values and the selected group outlast a
// released view, so a later pass starts from what the earlier one left.
class CLevelMeterBaseParamTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    static const bool done = [] {
      destroyError(CApplication::registerCreatorTable(kVizExchangeCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIMeterCreatorTable));
      destroyError(CApplication::registerCreatorTable(kUIViewCreatorTable));
      return true;
    }();
    (void)done;
    stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
    stage<CVizExchange>(ui_, "ui:viz-exchange", "viz-exchange", {{"timer-tag", "core:timer"}, {"fps", "40"}});
    collectortest::addChild<CObject>(ui_, "ui:dynamic-palette", "palette");
    root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
    selector_ = stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel", {});
  }

  // A base view with attrs, its listener (channel groups as given) and the
  // ui-params named in params, bridged to the parameters they name.
  CLevelMeterBase* meter(Attrs attrs, const std::map<const char*, const char*>& params,
                         const std::vector<const char*>& groups = {}) {
    // The view is only added here, not initialised, so that its attributes can be set first. After
    // init and initAttrs it gets its listener and ui-params, and initChilds runs last, when all of
    // them are in place.
    auto* view = collectortest::addChild<CLevelMeterBase>(root_, "ui:level-meter-base", "level-meter");
    // attrs is a copy, so these shared settings do not reach the caller's list.
    attrs.emplace_back("group-selector", "ui.groupsel");
    attrs.emplace_back("combo-mode", "rms");
    attrs.emplace_back("combo-mode-peak", "max");
    for (const auto& [name, value] : attrs)
      EXPECT_EQ(view->setAttrText(CString(name), CString(value)), nullptr);
    EXPECT_EQ(takeLines(view->init()), "");
    EXPECT_EQ(takeLines(view->initAttrs()), "");
    listener_ = collectortest::addChild<CLevelMeterListener>(view, "ui:level-meter-listener", "listener");
    // The list is filled before the listener is initialised. Its entry i names the group of
    // channel i; an empty groups leaves every channel without one.
    auto* list = collectortest::addChild<CValueList>(listener_, "ui:value-list-manual", "group-per-channel-values");
    EXPECT_EQ(collectortest::initWith(list, {}), "");
    CStringList items;
    for (const char* g : groups)
      items.add(CString(g));
    EXPECT_EQ(list->setValues(items), nullptr);
    EXPECT_EQ(collectortest::initWith(listener_, {{"viz-name", "plugin.modMain.modMeterIn"}}), "");
    for (const auto& [name, param] : params) {
      const std::string path = std::string("ui.") + param + "-bridge";
      // insert reports true only for a name not seen before, so a test that calls meter() in a
      // loop bridges each parameter once and later views share that bridge. The set holds
      // std::string and so compares the text, whereas params is keyed by pointers and its
      // iteration order means nothing.
      if (bridges_.insert(param).second)
        bridge(param);
      uiParam(view, name, {{"bridge", path.c_str()}});
    }
    EXPECT_EQ(takeLines(view->initChilds()), "");
    return view;
  }
  // Lists the shown thresholds in map order, which the tests rely on to be the order of channel
  // positions. The result is empty when no threshold is shown.
  static std::vector<f64> thresholds(const CLevelMeterBase* view) {
    std::vector<f64> out;
    const auto& map = view->getThresholds();
    for (auto* n = map.first(); n != nullptr; n = map.next(n))
      out.push_back(n->value);
    return out;
  }

  CView* root_ = nullptr;
  CParamGroupSelector* selector_ = nullptr;
  // Belongs to the view made by the latest meter() call; do not use it once that view is released.
  CLevelMeterListener* listener_ = nullptr;
  std::set<std::string> bridges_;
};

// "points" holds three elements per group: three channels, or three fixed
// bands on a multiband display.
TEST_F(CLevelMeterBaseParamTest, TheCorrFreqsParameterCountsChannelsOrBands) {
  // The same three elements count as channels or as bands depending on "is-multiband-display", and
  // the other count is then 0.
  struct Case {
    const char* multiband;
    i32 channels;
    i32 bands;
  } cases[] = {{"false", 3, 0}, {"true", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multiband);
    CLevelMeterBase* view = meter({{"is-multiband-display", c.multiband}}, {{"ui-param-corr-freqs", "points"}});
    EXPECT_EQ(listener_->getChannelCount(), c.channels);
    EXPECT_EQ(listener_->getBandCount(), c.bands);
    // Releasing the view lets the next pass add its own "level-meter" below the same root.
    view->releaseObject();
  }
}

TEST_F(CLevelMeterBaseParamTest, TheShowAllChannelsParameterSwitchesOtherGroupsUnlessAlwaysShown) {
  // 0.4 leaves the other groups hidden and 1.0 shows them, so being non-zero is not enough. In the
  // last case the attribute wins over a parameter at 0.
  struct Case {
    const char* always;
    f64 value;
    bool shown;
  } cases[] = {{"false", 0.0, false}, {"false", 1.0, true}, {"false", 0.4, false}, {"true", 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CLevelMeterBase* view =
        meter({{"is-always-show-all-channels", c.always}}, {{"ui-param-show-all-channels", "outgain"}});
    // The value is applied once the view exists, so it has to arrive as a change; drain() delivers
    // it before the check.
    collectortest::applyFloat(param("outgain"), 0, 0, {c.value});
    drain();
    EXPECT_EQ(view->isShowAllChannels(), c.shown);
    view->releaseObject();
  }
}

// Channel groups 0, 2, 1 give three threshold positions; the selected
// group's position is the current one; a disabled threshold shows none.
TEST_F(CLevelMeterBaseParamTest, ThresholdsFollowTheChannelGroupsAndTheSelectedGroup) {
  // Groups 0 to 3 get -10, -11, -12 and -13. As all differ, each shown value tells which group it
  // came from.
  for (i32 g = 0; g < 4; ++g)
    collectortest::applyFloat(param("threshold"), g, 0, {-10.0 - g});
  drain();
  ASSERT_EQ(selector_->setSelectedGroup(2), nullptr);
  struct Case {
    // Positions 0, 1, 2 stand for groups 0, 2, 1, hence -10, -12, -11; the inverse case flips the
    // sign of each.
    const char* inverse;
    std::vector<f64> expected;
  } cases[] = {{"false", {-10.0, -12.0, -11.0}}, {"true", {10.0, 12.0, 11.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inverse);
    CLevelMeterBase* view = meter({{"threshold-bridge", "threshold-bridge"}, {"is-threshold-inverse", c.inverse}},
                                  {{"ui-param-threshold", "threshold"}, {"ui-param-threshold-enabled", "outgain"}},
                                  {"0", "2", "1"});
    collectortest::applyFloat(param("outgain"), 0, 0, {1.0});
    drain();
    EXPECT_EQ(thresholds(view), c.expected);
    // The position is an index into the listener's groups, not a group number: group 2 stands at 1
    // in 0, 2, 1, and group 1, selected further down, stands at 2.
    EXPECT_EQ(view->getCurrentThresholdPosition(), 1);
    collectortest::applyFloat(param("threshold"), 0, 0, {-3.0});
    drain();
    EXPECT_EQ(thresholds(view)[0], *c.inverse == 't' ? 3.0 : -3.0) << "a changed threshold is shown";
    ASSERT_EQ(selector_->setSelectedGroup(1), nullptr);
    EXPECT_EQ(view->getCurrentThresholdPosition(), 2);
    collectortest::applyFloat(param("outgain"), 0, 0, {0.0});
    drain();
    EXPECT_TRUE(thresholds(view).empty()) << "disabled";
    // Puts group 0 and the selection back for the next pass. The drain after that pass enables the
    // threshold again also delivers this value.
    collectortest::applyFloat(param("threshold"), 0, 0, {-10.0});
    ASSERT_EQ(selector_->setSelectedGroup(2), nullptr);
    view->releaseObject();
  }
}

} // namespace
} // namespace kel::bindingtest
