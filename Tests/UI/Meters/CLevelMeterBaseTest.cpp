// The level-meter base view over records posted by an audio-side instance:
// overall levels and their texts, the exported channel texts, freezing, and
// the bounded printing of document-supplied formats.

#include "UI/Meters/CLevelMeterBase.h"

#include "UI/Views/CUIViewCreatorTable.h"

#include "CLevelMeterTestSupport.h"

#include <cmath>

namespace kel {
namespace {

using metertest::CMeterRecord;

// The listener and post() both use this name, which is how the posted records reach the view.
constexpr const char* kMeter = "plugin.modMain.modMeterIODiff";

// Each test builds a view with one listener, posts records as channel, band, level and peak, and
// reads what the view made of them. The levels are linear, while the view's sums and texts are in
// dB.
class CLevelMeterBaseTest : public metertest::CMeterTest {
protected:
  // A base view "level-meter" with attrs and one listener of kMeter.
  CLevelMeterBase* meter(audiolinktest::Attrs attrs, std::string* error = nullptr, bool listener = true,
                         const std::vector<const char*>& groups = {}) {
    // The palette and root are made on the first call, so several views in one test share one
    // root.
    if (root_ == nullptr) {
      // The root view only looks its palette up; nothing here draws.
      collectortest::addChild<CObject>(ui_, "ui:dynamic-palette", "palette");
      root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
    }
    auto* view = collectortest::addChild<CLevelMeterBase>(root_, "ui:level-meter-base", "level-meter");
    for (const auto& [name, value] : attrs)
      EXPECT_EQ(view->setAttrText(CString(name), CString(value)), nullptr);
    EXPECT_EQ(collectortest::takeAllLines(view->init()), "");
    EXPECT_EQ(collectortest::takeAllLines(view->initAttrs()), "");
    if (listener) {
      auto* l = stage<CLevelMeterListener>(view, "ui:level-meter-listener", "level-meter-listener",
                                           {{"viz-name", kMeter}});
      // The group list is added before the view's initChilds below; with no groups given it is
      // empty.
      valueList(l, "group-per-channel-values", groups);
    }
    // A caller that passes error takes over the check of this text; otherwise any message fails
    // the test here.
    const std::string text = collectortest::takeAllLines(view->initChilds());
    if (error != nullptr)
      *error = text;
    else
      EXPECT_EQ(text, "");
    return view;
  }

  CView* root_ = nullptr;
};

TEST_F(CLevelMeterBaseTest, ChannelsCombineIntoTheOverallLevelAndItsText) {
  // The levels are 0.5 and 0.25. "rms" takes the root of the mean square, (0.25 + 0.0625) / 2 =
  // 0.15625, or -8.06 dB. "sum" gives the plain mean 0.375, or -8.52 dB. The peak mode works on
  // its own and picks the larger or the smaller peak.
  struct Case {
    const char* level;
    const char* peak;
    f64 sum;        // linear overall level
    f64 peakLinear; // overall peak
    const char* text;
  } cases[] = {
      {"rms", "max", std::sqrt(0.15625), 0.5, "-8.1"},
      {"sum", "max", 0.375, 0.5, "-8.5"},
      {"rms", "min", std::sqrt(0.15625), 0.25, "-8.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.level) + "/" + c.peak);
    CLevelMeterBase* view =
        meter({{"combo-mode", c.level}, {"combo-mode-peak", c.peak}, {"out-format", "%0.1f"}, {"accept-single-band", "0"}});
    // Until the first record arrives there is no level, and the text is empty.
    EXPECT_EQ(view->getAttrString("sum-value").toStdString(), "");
    // The third record belongs to band 1. With "accept-single-band" at 0 it must stay out,
    // otherwise its 0.9 would raise both results.
    post(kMeter, {{0, 0, 0.5, 0.5}, {1, 0, 0.25, 0.25}, {1, 1, 0.9, 0.9}});
    EXPECT_NEAR(view->getSumValue(), 20.0 * std::log10(c.sum), 1e-9);
    EXPECT_NEAR(view->getSumPeak(), 20.0 * std::log10(c.peakLinear), 1e-9);
    EXPECT_EQ(view->getAttrString("sum-value").toStdString(), c.text);
    view->releaseObject();
  }
}

// A text is stored again only when it reads differently; every record that
// changes it still shows.
TEST_F(CLevelMeterBaseTest, TextsFollowEveryRecordThatChangesThem) {
  CLevelMeterBase* view = meter({{"combo-mode", "sum"}, {"combo-mode-peak", "max"}, {"out-format", "%0.1f"}});
  // The steps run on one view, so their order matters. 0.4999 is -6.022 dB and reads like 0.5, so
  // the text stays; later the level and the peak change separately, and the return to 0.5 must
  // bring the earlier text back.
  struct Step {
    f64 level;
    f64 peak;
    const char* value;
    const char* peakText;
  } steps[] = {
      {0.5, 0.5, "-6.0", "-6.0"},  {0.5, 0.5, "-6.0", "-6.0"},     {0.4999, 0.5, "-6.0", "-6.0"},
      {0.25, 0.5, "-12.0", "-6.0"}, {0.25, 0.25, "-12.0", "-12.0"}, {0.5, 0.5, "-6.0", "-6.0"},
      {0.0, 0.0, "-inf", "-inf"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.level) + "/" + std::to_string(s.peak));
    post(kMeter, {{0, 0, s.level, s.peak}});
    EXPECT_EQ(view->getAttrString("sum-value").toStdString(), s.value);
    EXPECT_EQ(view->getAttrString("sum-peak").toStdString(), s.peakText);
  }
}

TEST_F(CLevelMeterBaseTest, SurroundWeightingLeavesOutTheLfeAndWeighsTheRearChannels) {
  // The three lists run in parallel, so channel 0 is "l", 1 is "lfe", 2 is "ls" and 3 is "Ls". The
  // case of the letters counts.
  valueList(ui_, "keys", {"1", "2", "3", "4"});
  valueList(ui_, "labels", {});
  valueList(ui_, "names", {"l", "lfe", "ls", "Ls"});
  CLevelMeterBase* view = meter({{"combo-mode", "rms"},
                                 {"combo-mode-peak", "max"},
                                 {"is-surround-combo", "true"},
                                 {"use-channel-routing", "true"},
                                 {"audio-channels-list", "ui.keys"},
                                 {"audio-in-channel-labels", "ui.labels"},
                                 {"audio-channels-names", "ui.names"}});
  // The loud 0.9 sits on the "lfe" channel, so counting it would show at once. The others have a
  // square of 0.25 and weights of 1, 1.41 and 1, which add to 3.41. The sum is divided by 3
  // channels, not by the weights, and gives -5.46 dB.
  post(kMeter, {{0, 0, 0.5, 0.5}, {1, 0, 0.9, 0.9}, {2, 0, 0.5, 0.5}, {3, 0, 0.5, 0.5}});
  // "lfe" is left out of both; "ls" counts 1.41 times, "Ls" once.
  EXPECT_NEAR(view->getSumValue(), 20.0 * std::log10(std::sqrt(0.25 * 3.41 / 3)), 1e-9);
  // The peak is not weighted: it is the plain 0.5, and would be 0.9 if "lfe" took part.
  EXPECT_NEAR(view->getSumPeak(), 20.0 * std::log10(0.5), 1e-9);
}

TEST_F(CLevelMeterBaseTest, LevelTextsUseTheFormatBoundedToOneFloatingConversion) {
  // The first rows fix the edges: -222.2 already reads "-inf" while -222.0 is still printed, and
  // -0.04 rounds to "0.0" without a minus sign. The long number keeps 31 digits, which with the
  // terminating zero fill the buffer. An empty format gives an empty text and not the default one.
  struct Case {
    f64 db;
    const char* format;
    const char* text;
  } cases[] = {
      {-300.0, "%0.1f", "-inf"},      {-222.2, "%0.1f", "-inf"},  {-222.0, "%0.1f", "-222.0"},
      {-0.04, "%0.1f", "0.0"},        {-8.06, "%0.1f", "-8.1"},   {-8.06, "%+.2f dB", "-8.06 dB"},
      {3.0, "%0.1f%%", "3.0%"},       {-0.0001, "%.2e", "-1.00e-04"},
      {1e300, "%f", "1000000000000000052504760255204"}, // cut to the 32-character buffer
      // Formats that are not exactly one floating conversion print as "%0.1f".
      {-8.06, "%s", "-8.1"},          {-8.06, "%d", "-8.1"},      {-8.06, "%f %f", "-8.1"},
      {-8.06, "%n%f", "-8.1"},        {-8.06, "%100f", "-8.1"},   {-8.06, "%.100f", "-8.1"},
      {-8.06, "%*f", "-8.1"},         {-8.06, "dB", "-8.1"},      {-8.06, "%lf", "-8.1"},
      {-8.06, "%", "-8.1"},           {-8.06, "", ""},
  };
  for (const Case& c : cases) {
    const std::string text = CLevelMeterBase::formatLevel(c.db, CString(c.format)).toStdString();
    EXPECT_EQ(text, c.text) << c.db << " with '" << c.format << "'";
  }
}

TEST_F(CLevelMeterBaseTest, ExportedTextsShowAGroupMateForAChannelWithoutData) {
  CValueList* out = valueList(ui_, "value-list", {});
  CLevelMeterBase* view = meter({{"combo-mode", "sum"}, {"combo-mode-peak", "max"}, {"out-format", "%0.1f"},
                                 {"out-value-list", "ui.value-list"}},
                                nullptr, true, {"0", "0", "1", "1"});
  // One group per entry of the list, so channels 0 and 1 form one group and 2 and 3 another.
  EXPECT_EQ(view->getListener(0)->channelGroups.count(), 4);
  // Channels 1, 2 and 4 get no record. Channel 5 lies beyond the four grouped ones, yet the
  // exported list reaches up to it and has six entries, the last being 0.125 as -18.1 dB.
  post(kMeter, {{0, 0, 0.5, 0.5}, {3, 0, 0.25, 0.25}, {5, 0, 0.125, 0.125}});
  std::vector<std::string> texts;
  for (i32 i = 0; i < out->getValues().count(); ++i)
    texts.push_back(out->getValues()[i].toStdString());
  // Channel 1 shows channel 0 and channel 2 channel 3; channel 4 has no group.
  EXPECT_EQ(texts, (std::vector<std::string>{"-6.0", "-6.0", "-12.0", "-12.0", "", "-18.1"}));
}

TEST_F(CLevelMeterBaseTest, FreezeKeepsTheValuesUntilUnfrozenOrTheGroupChanges) {
  // The button starts active, so the 0 expected at the end must have been written by the view.
  CObject* button = stage<CObject>(ui_, "core:object", "freeze-button", {{"is-active", "1"}});
  CLevelMeterBase* view = meter({{"combo-mode", "sum"}, {"combo-mode-peak", "max"}, {"out-format", "%0.1f"}});
  CLevelMeterListener* l = view->getListener(0);
  // Each step starts from the state the one before left. Without "state" the event freezes the
  // running listener. "true" unfreezes and "false" freezes, so the value reads opposite to frozen,
  // and "maybe" leaves it frozen. The group change then ends the freeze.
  struct Step {
    const char* state; // null: no "state"; "-": a group change
    bool frozen;
  } steps[] = {{nullptr, true}, {"true", false}, {"false", true}, {"maybe", true}, {"-", false}};
  for (const Step& s : steps) {
    CAttrMap data;
    // Every freeze event names the button as its source, which is how the view knows whose
    // "is-active" to reset on the group change.
    data.findOrInsert(CString("source"))->value.setText(CString("ui.freeze-button"));
    if (s.state != nullptr && *s.state != '-')
      data.findOrInsert(CString("state"))->value.setFromText(CString(s.state));
    if (s.state != nullptr && *s.state == '-')
      ASSERT_EQ(view->runEvent(CString("group-change")), nullptr);
    else
      ASSERT_EQ(view->runEvent(CString("freeze"), &data), nullptr);
    EXPECT_EQ(l->isFrozen(), s.frozen) << (s.state != nullptr ? s.state : "no state");
  }
  EXPECT_EQ(button->getAttrInt("is-active"), 0);
}

TEST_F(CLevelMeterBaseTest, AViewWithoutAListenerFails) {
  std::string error;
  CLevelMeterBase* view = meter({{"combo-mode", "sum"}, {"combo-mode-peak", "max"}}, &error, false);
  // Only the first line is compared. If the text has no line break, find returns npos and substr
  // yields the whole text.
  EXPECT_EQ(error.substr(0, error.find('\n')), "At least one listener object is required.");
  view->releaseObject();
}

} // namespace
} // namespace kel
