/*
 * Checks the link between a plug-in host, which sees normalized values from 0 to 1, and the
 * instance's parameters with their own units. The fixture declares three parameters, expose() adds
 * host-side objects to a list, and bindAll() connects that list to a recording bridge. Host edits
 * enter through setNormalized() and are followed into the parameter's values, its listeners and
 * the collector's queue. Edits inside the instance enter through applyFloat() or applyChange() and
 * come out as bridge calls. Tests that expect bridge calls expose their parameters first and bind
 * afterwards.
 */
#include "Audio/Params/CAudioExtParam.h"

#include "Audio/Params/CAudioExtParamList.h"
#include "Support/CAudioParamCollectorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kel {
namespace {

using namespace collectortest;

// Records every notification of one parameter, with its source.
class CRecordingListener : public CUpdateListener {
public:
  // The cast relies on the listener being attached to a parameter's item only, whose records are
  // CAudioParamNotification. The sources are kept for comparing identity and are not dereferenced.
  void update(const CUpdateRecord* record) override {
    sources.push_back(static_cast<const CAudioParamNotification*>(record)->source);
  }
  std::vector<const void*> sources;
};

// An instance with an "ext-param-list" and three declared parameters:
//   gain  "dB", -60 ... 0, default -6 (one group of one element)
//   freq  "Hz", 20 ... 20020, two groups of two elements
//   plain no unit, 0 ... 10, default 1
class CAudioExtParamTest : public testing::Test {
protected:
  // The list runs its stages before it has any child. The info objects already exist here, since
  // member initializers run before SetUp.
  void SetUp() override {
    list_ = addChild<CAudioExtParamList>(instance_.root(), "audio:ext-param-list", "ext-param-list");
    ASSERT_EQ(initWith(list_, {}), "");
    gain_ = instance_.declare("gain", *gainInfo_);
    freq_ = instance_.declare("freq", *freqInfo_);
    plain_ = instance_.declare("plain", *plainInfo_);
  }

  // A new exposed parameter of the list with its stages run; error receives
  // every line of a failed stage.
  CAudioExtParam* expose(const char* name, const char* param, const char* group, const char* element,
                         std::string* error = nullptr) {
    auto* ext = addChild<CAudioExtParam>(list_, "audio:ext-param", name);
    std::vector<std::pair<const char*, const char*>> attrs = {
        {"param-collector", "param-collector"}, {"param-name", param}, {"ext-name", name}};
    // A null group or element leaves the attribute out, and the exposed parameter then refers to
    // group 0, element 0.
    if (group != nullptr)
      attrs.emplace_back("group", group);
    if (element != nullptr)
      attrs.emplace_back("element-index", element);
    // A caller that passes error takes over the checking; otherwise any line fails the test. The
    // object is returned, and stays in the list, even when a stage failed.
    const std::string lines = initWith(ext, attrs);
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    return ext;
  }

  void bindAll() { list_->bindHostBridge(&bridge_); }

  // Members are destroyed in reverse order, so keeping this one first lets it outlive instance_.
  CSharedTree shared_;
  CTestInstance instance_;
  // The range is 60 wide and mapped linearly, so the default -6 is (-6 + 60) / 60 = 0.9 for the
  // host.
  std::unique_ptr<CAudioParamInfo> gainInfo_ = makeInfo(
      {.fullName = "gain", .converter = "shared::audio.db", .min = -60, .max = 0, .defValues = "-6"});
  // Semicolons separate groups and commas separate elements: group 0 holds 1020 and 2020, group 1
  // holds 3020 and 4020. The range is 20000 wide, which makes 0.25 stand for 5020.
  std::unique_ptr<CAudioParamInfo> freqInfo_ = makeInfo({.fullName = "freq",
                                                         .converter = "shared::audio.hz",
                                                         .min = 20,
                                                         .max = 20020,
                                                         .defValues = "1020,2020;3020,4020"});
  std::unique_ptr<CAudioParamInfo> plainInfo_ = makeInfo({.fullName = "plain", .defValues = "1"});
  CAudioExtParamList* list_ = nullptr;
  CAudioParam* gain_ = nullptr;
  CAudioParam* freq_ = nullptr;
  CAudioParam* plain_ = nullptr;
  CRecordingBridge bridge_;
};

//==== set-up

TEST_F(CAudioExtParamTest, NamesOfOneToSevenCharactersAreAccepted) {
  // Seven characters pass and eight fail.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Bypass1", ""},
      {"B", ""},
      {"Clipper2", "Externalized parameter name 'Clipper2' is too long"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    std::string error;
    expose(name, "gain", nullptr, nullptr, &error);
    // Only the first line is compared, as trace lines may follow. For an empty string find() gives
    // npos and substr() returns it whole, so success compares equal to "".
    EXPECT_EQ(error.substr(0, error.find('\n')), message) << error;
  }

  // Leaving out the name gives the same "too long" message with an empty name, so length 0 is
  // refused along with 8.
  auto* unnamed = addChild<CAudioExtParam>(list_, "audio:ext-param", "unnamed");
  const std::string empty =
      initWith(unnamed, {{"param-collector", "param-collector"}, {"param-name", "gain"}});
  EXPECT_EQ(empty.substr(0, empty.find('\n')), "Externalized parameter name '' is too long") << empty;

  auto* lost = addChild<CAudioExtParam>(list_, "audio:ext-param", "lost");
  const std::string noCollector = initWith(lost, {{"param-name", "gain"}, {"ext-name", "Lost"}});
  EXPECT_EQ(noCollector.substr(0, noCollector.find('\n')),
            "Object name attribute 'param-collector' cannot be empty at ext-param-list.lost.")
      << noCollector;
}

TEST_F(CAudioExtParamTest, ListKeepsExposedChildrenInOrderAsHostIndexes) {
  CAudioExtParam* a = expose("A", "gain", nullptr, nullptr);
  // This child sits between A and B, yet B gets host index 1: indexes count exposed children only.
  addChild<CObject>(list_, "test-param:plain", "note"); // not exposed
  CAudioExtParam* b = expose("B", "freq", "1", "1");
  CAudioExtParam* c = expose("C", "plain", nullptr, nullptr);
  ASSERT_EQ(list_->count(), 3);
  bindAll();
  EXPECT_EQ(a->getHostIndex(), 0u);
  EXPECT_EQ(b->getHostIndex(), 1u);
  EXPECT_EQ(c->getHostIndex(), 2u);
  EXPECT_EQ(b->getGroup(), 1);
  EXPECT_EQ(b->getElementIndex(), 1);
  EXPECT_EQ(b->getParam(), freq_);

  // The list closes the gap at once, and C moves from position 2 to 1. Positions are checked here,
  // not the host index C was given at binding.
  b->releaseObject();
  ASSERT_EQ(list_->count(), 2);
  EXPECT_EQ(list_->getExtParam(0), a);
  EXPECT_EQ(list_->getExtParam(1), c);
}

TEST_F(CAudioExtParamTest, InitCachesTheCurrentValueWithoutTellingTheHost) {
  CAudioExtParam* gain = expose("Gain", "gain", nullptr, nullptr);
  EXPECT_DOUBLE_EQ(gain->getNormalized(), 0.9); // -6 dB of -60 ... 0
  EXPECT_TRUE(bridge_.calls.empty());
}

//==== host to instance

TEST_F(CAudioExtParamTest, HostValuesAreClampedToTheRange) {
  CAudioExtParam* gain = expose("Gain", "gain", nullptr, nullptr);
  bindAll();
  // Each row holds the host's value, the cached value and the stored one. 1.7 is cut to 1.0 and
  // stored as 0 dB, while 0.5 becomes -60 + 0.5 * 60 = -30.
  const std::vector<std::tuple<f64, f64, f64>> cases = {
      {1.7, 1.0, 0.0}, {-0.3, 0.0, -60.0}, {0.5, 0.5, -30.0}};
  for (const auto& [host, cached, stored] : cases) {
    SCOPED_TRACE(host);
    gain->setNormalized(host);
    EXPECT_EQ(gain->getNormalized(), cached);
    EXPECT_EQ(paramtest::groupValues(gain_->getValues(), 0), (std::vector<f64>{stored}));
  }
  EXPECT_TRUE(bridge_.calls.empty()) << "a host edit is not echoed back";
}

TEST_F(CAudioExtParamTest, HostEditReachesOtherListenersButIsNeverEchoed) {
  CAudioExtParam* gain = expose("Gain", "gain", nullptr, nullptr);
  CAudioExtParam* mirror = expose("Mirror", "gain", nullptr, nullptr); // the same element again
  bindAll();
  CRecordingListener listener;
  listener.setNotifier(&instance_.collector(), CUpdateItem(static_cast<const void*>(gain_)));

  gain->setNormalized(0.25);
  // The edit carries the exposed parameter itself as its source. That is how it can be told apart
  // from the mirror, which has to report the new value to the host.
  EXPECT_EQ(listener.sources, (std::vector<const void*>{gain}));
  // Only the other host parameter of the element hears of it.
  EXPECT_EQ(bridge_.values(), (std::vector<std::pair<u32, f64>>{{mirror->getHostIndex(), 0.25}}));
  CAudioParamChangeList* queue = instance_.collector().takeQueue();
  ASSERT_NE(queue, nullptr);
  // One entry shows that the mirror only passed the value on and did not write it to the parameter
  // again.
  EXPECT_EQ(queue->count(), 1);
  // takeQueue() hands the list over, so the test has to free it.
  CAudioParamCollector::freeQueue(queue);
  // The listener is a local while the collector lives on in the fixture, so it must be detached
  // before the test returns.
  listener.setNotifier(nullptr, 0);
}

// The parameter starts with element 0 alone. Writing element 2 creates element 1 with the default
// -6 and stores -60 + 0.5 * 60 = -30 behind it.
TEST_F(CAudioExtParamTest, HostEditOfAMissingElementFillsTheGapWithDefaults) {
  CAudioExtParam* third = expose("Third", "gain", "0", "2");
  third->setNormalized(0.5);
  EXPECT_EQ(paramtest::groupValues(gain_->getValues(), 0), (std::vector<f64>{-6, -6, -30}));
  CAudioParamChangeList* queue = instance_.collector().takeQueue();
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(queue->count(), 1) << "elements 1 and 2 travel in one change";
  // This refers into the queue, so every check on it has to come before freeQueue().
  const CAudioParamChange& change = queue->getFirst()->getChange();
  EXPECT_EQ(change.first, 1);
  EXPECT_EQ(change.count, 2);
  EXPECT_EQ(std::vector<f64>(change.values, change.values + 2), (std::vector<f64>{-6, -30}));
  CAudioParamCollector::freeQueue(queue);
}

//==== instance to host

TEST_F(CAudioExtParamTest, ChangeInsideTheInstanceReachesTheHostOnceAfterTheOutermostScope) {
  CAudioExtParam* gain = expose("Gain", "gain", nullptr, nullptr);
  bindAll();
  const int ui = 0; // the user interface, as the change's source
  {
    // The braces are part of the test: closing the inner scope must report nothing, and only the
    // end of the outer one releases the call. -15 dB arrives as (-15 + 60) / 60 = 0.75.
    CAudioParamScope outer(gain_, nullptr);
    {
      CAudioParamScope inner(gain_, outer.get());
      applyFloat(gain_, 0, 0, {-15}, false, &ui, inner.get());
    }
    EXPECT_TRUE(bridge_.calls.empty()) << "nothing while a scope is open";
  }
  EXPECT_EQ(bridge_.values(), (std::vector<std::pair<u32, f64>>{{gain->getHostIndex(), 0.75}}));
  EXPECT_DOUBLE_EQ(gain->getNormalized(), 0.75);
}

TEST_F(CAudioExtParamTest, OnlyTheExposedElementsAChangeTouchesAreRefreshed) {
  CAudioExtParam* g0e0 = expose("F00", "freq", "0", "0");
  CAudioExtParam* g0e1 = expose("F01", "freq", "0", "1");
  CAudioExtParam* g1e1 = expose("F11", "freq", "1", "1");
  bindAll();
  const int ui = 0;
  // Writes one value at group 0, element 1. 10020 is (10020 - 20) / 20000 = 0.5, and the
  // neighbours F00 and F11 stay silent.
  applyFloat(freq_, 0, 1, {10020}, false, &ui);
  EXPECT_EQ(bridge_.values(), (std::vector<std::pair<u32, f64>>{{g0e1->getHostIndex(), 0.5}}));

  // A layout record concerns every element of the parameter.
  bridge_.calls.clear();
  // These become 0.25 and 0.75. They form a single group, so F11 falls back to the default at
  // element 1, which is 15020 and again 0.75.
  const std::vector<f64> declared = {5020, 15020};
  CAudioParamChange layout = floatChange(CAudioParamChange::kLayoutGroup, 0, declared, true, &ui);
  layout.setLayout(freq_->getValues().getLayout());
  freq_->applyChange(layout, nullptr, CAudioParamChangeContext{});
  // Group 1 is gone: its element reads the default at its index. Listeners
  // are called in no particular order.
  std::vector<std::pair<u32, f64>> told = bridge_.values();
  // Pairs sort by host index first, which gives the order in which the parameters were exposed.
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told,
            (std::vector<std::pair<u32, f64>>{
                {g0e0->getHostIndex(), 0.25}, {g0e1->getHostIndex(), 0.75}, {g1e1->getHostIndex(), 0.75}}));
}

//==== display and defaults

TEST_F(CAudioExtParamTest, TextUnitsAndDefaultsComeFromEachParametersConverter) {
  struct CCase {
    const char* name;
    const char* param;
    const char* label;
    f64 defaultNormalized;
    f64 shown;
    const char* text;
    const char* typed;
    f64 typedNormalized;
  };
  // For "Freq" the default 1020 is 1000 / 20000 = 0.05, 0.25 is shown as 5020, and typing 10020
  // gives 0.5. Values to show are clamped first: 2.0 reads as the maximum 10 and -1.0 as the
  // minimum -60.
  const std::vector<CCase> cases = {
      {"Gain", "gain", "dB", 0.9, 0.5, "-30.000000", "-15", 0.75},
      {"Freq", "freq", "Hz", 0.05, 0.25, "5020.000000", "10020", 0.5},
      {"Plain", "plain", "", 0.1, 2.0, "10.000000", "2.5", 0.25},
      // Unreadable text gives the element's default.
      {"GainBad", "gain", "dB", 0.9, -1.0, "-60.000000", "loud", 0.9},
      // Without a declaration: no text, no unit, the middle of the range.
      {"Nobody", "undeclared", "", 0.5, 0.5, "", "3", 0.5},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one list, and their names must keep to seven characters, which "GainBad"
    // just does.
    CAudioExtParam* ext = expose(c.name, c.param, nullptr, nullptr);
    EXPECT_EQ(ext->getLabel().toStdString(), c.label);
    EXPECT_DOUBLE_EQ(ext->getDefaultNormalized(), c.defaultNormalized);
    EXPECT_EQ(ext->normalizedToText(c.shown).toStdString(), c.text);
    EXPECT_DOUBLE_EQ(ext->textToNormalized(CString(c.typed)), c.typedNormalized);
  }
}

// 0.2 is stored as -60 + 0.2 * 60 = -48, which getText() shows, while the default stays at 0.9.
TEST_F(CAudioExtParamTest, DefaultIsTheDeclaredOneNotTheCurrentValue) {
  CAudioExtParam* gain = expose("Gain", "gain", nullptr, nullptr);
  gain->setNormalized(0.2);
  EXPECT_DOUBLE_EQ(gain->getDefaultNormalized(), 0.9);
  EXPECT_EQ(gain->getText().toStdString(), "-48.000000");
}

TEST_F(CAudioExtParamTest, UndeclaredParameterOnlyCachesHostValues) {
  CAudioExtParam* ext = expose("Nobody", "undeclared", nullptr, nullptr);
  ext->setNormalized(0.3);
  EXPECT_EQ(ext->getNormalized(), 0.3);
  // getParam() gives an object even for an undeclared name. Without a layout there is nowhere to
  // store the value, so nothing is queued and takeQueue() returns null.
  EXPECT_FALSE(ext->getParam()->getValues().hasLayout());
  EXPECT_EQ(instance_.collector().takeQueue(), nullptr);
}

} // namespace
} // namespace kel
