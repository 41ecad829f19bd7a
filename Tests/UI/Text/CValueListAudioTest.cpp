// The value lists computed from an instance: the ten modes, readiness, set-up
// errors and the routing labels, against the real link with an audio-side
// instance (declarations in binding-shared.xml).

#include "Support/CUIBindingTestSupport.h"

#include "Other/Link/CParamInterface.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CValueListAudio.h"

namespace kel::bindingtest {
namespace {

using Items = std::vector<std::string>;

// Copies the texts into plain strings, so a result keeps its value when a later step rebuilds the
// list, and a whole build can be compared in one EXPECT_EQ.
Items items(const CValueList* list) {
  Items out;
  for (i32 i = 0; i < list->getTexts().count(); ++i)
    out.push_back(str(list->getTexts()[i]));
  return out;
}

// Puts a client, a group selector and the routing bridges under ui_, where the lists find them by
// path. Lists made by a test stay in that tree, so a change sent through sendCounts, set or
// selector_ also reaches the lists made before it.
class CValueListAudioTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so the failure has to be
    // checked here before ui_ is used.
    if (HasFatalFailure())
      return;
    destroyError(CApplication::registerCreatorTable(kDynListCreatorTable));
    // Has to exist before the bridges, which refer to it as "^interface-client". It replaces the
    // inherited client_, so sendCounts drives the same client the bridges are bound to.
    client_ = stage<CAudioInterfaceClient>(ui_, "audio:interface-client", "interface-client",
                                           {{"client-connector", "^connector"},
                                            {"group-names-param", "plugin.modMain.group-names"}});
    drain();
    // Group indexes count from 0, so "Kick" is the current group until a test moves the selector.
    selector_ = stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "group-selector", {{"group-index", "0"}});
    // Parameters that a single test needs, such as group-color or filter-mode, get their bridge in
    // that test.
    for (const char* name :
         {"grouping", "group-names", "in-channel-names", "in-routing", "ms-pairs", "sidechain", "sidechain-mute"})
      bridge(name);
  }

  // A bridge "<short>-bridge" over the client the lists use (the connector
  // serves the client made last).
  CParamBridge* bridge(const std::string& shortName) {
    // "ms-pairs" becomes the bridge "ms-pairs-bridge" on "plugin.modMain.ms-pairs", and attributes
    // can name it as "ui.ms-pairs-bridge".
    const std::string name = shortName + "-bridge";
    const std::string full = "plugin.modMain." + shortName;
    auto* made = stage<CParamBridge>(ui_, "ui:param-bridge", name.c_str(),
                                     {{"interface-client", "^interface-client"}, {"param", full.c_str()}});
    drain();
    return made;
  }

  // Sends the counts the audio side would send, through the client's own handlers.
  void sendCounts(const char* event, const std::vector<u32>& fields) {
    // The fields are written as u32 in the order given, so a caller must list them in the order
    // the client's handler reads them.
    CParamInterfaceMessageWriter message(event);
    for (u32 field : fields)
      message.writeU32(field);
    CByteBuffer bytes;
    message.finish(bytes);
    CParamInterfaceEvent run(bytes.data(), bytes.size());
    // The client holds a pointer to a local event while the handler runs. It is cleared before the
    // assertion, because a failing ASSERT returns at once and would leave the client pointing at a
    // dead object.
    client_->setEvent(&run);
    CError* error = runInterfaceMessage(*client_, run);
    client_->setEvent(nullptr);
    ASSERT_EQ(error, nullptr) << takeLines(error);
  }

  // A list, or the lines of its set-up error in error.
  CValueListAudio* list(const Attrs& attrs, std::string* error = nullptr, CObject* owner = nullptr) {
    // The counter gives each list a name of its own (list1, list2, ...), so a test can keep
    // several under one owner.
    auto* made = collectortest::addChild<CValueListAudio>(owner != nullptr ? owner : ui_, "ui:value-list",
                                                          ("list" + std::to_string(++lists_)).c_str());
    Attrs all{{"ui-param-tag", "ui:ui-param"}};
    all.insert(all.end(), attrs.begin(), attrs.end());
    // With error given, the lines are handed over even when empty and nothing fails here. Without
    // it, a set-up error fails the test but does not stop it, and the list is still returned.
    const std::string lines = collectortest::initWith(made, all);
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    return made;
  }
  CValueListAudio* routing(const char* mode, const Attrs& more = {}) {
    // Extra attributes go behind the three fixed ones, so a test only names what differs, such as
    // "routing-label-disable-current".
    Attrs attrs{{"mode", "audio-routing-labels"}, {"routing-label-mode", mode}, {"group-selector", "ui.group-selector"}};
    attrs.insert(attrs.end(), more.begin(), more.end());
    return list(attrs);
  }
  // Group and element are positions from 0, but the base of the stored value depends on the
  // parameter. In-routing holds channel numbers from 1 (3.0 is channel 3), grouping holds group
  // indexes from 0 (3.0 is the group listed as "Toms;4"), and sidechain holds channel indexes from
  // 0. The drain runs before returning, so a test reads the lists after the change.
  void set(const char* shortName, i32 group, i32 element, const std::vector<f64>& values) {
    collectortest::applyFloat(param(shortName), group, element, values);
    drain();
  }

  CParamGroupSelector* selector_ = nullptr;
  i32 lists_ = 0;
};

// The starting routing behind the expected items: channels 1 and 2 take L and R and form a
// mid/side pair, and channel 3 takes IN3 and IN4 with channel 1 as its side-chain. These three are
// in group 0. Channel 4 is in group 1 but has no input, so "Snare" is in "active-groups" and
// missing from "active-groups-with-channels".
TEST_F(CValueListAudioTest, RoutingWorkedExampleInEveryLabelMode) {
  sendCounts("update-io-channel-counts", {4, 2, 0});
  const std::vector<std::pair<const char*, Items>> cases = {
      {"full", {"m(L & R)[SUP]1[/SUP]", "s(L & R)[SUP]2[/SUP]", "(IN3+IN4):sc(L)[SUP]3[/SUP]"}},
      {"active-channels", {"1", "2", "3"}},
      {"active-channel-names", {"L", "R", "IN3"}},
      {"active-in-channel-labels", {"L;1", "R;2", "IN3;3"}},
      // Groups are listed whatever the current group; no selector is bound here.
      {"active-groups", {"Kick;1", "Snare;2"}},
      {"active-groups-with-channels", {"Kick;1"}},
      {"active-group-per-channel", {"0", "0", "0", "-1", "-1", "-1", "-1", "-1"}},
  };
  for (const auto& [mode, expected] : cases) {
    // The number in [SUP] and the one behind ";" count from 1, while "active-group-per-channel"
    // gives group indexes from 0 and -1 for a channel that is not shown.
    CValueListAudio* l = routing(mode);
    EXPECT_TRUE(l->isReady()) << mode;
    EXPECT_EQ(items(l), expected) << mode;
  }
  // With the current group disabled the selector is bound on the first build
  // and its group is marked as not available.
  EXPECT_EQ(items(routing("active-groups-with-channels", {{"routing-label-disable-current", "true"}})),
            Items{"[N/A]Kick;1"});
  // Only the current group, index 0, gets the mark. The ";1" behind the name stays, so the item
  // keeps its value.
  EXPECT_EQ(items(routing("active-groups", {{"routing-label-disable-current", "true"}})),
            (Items{"[N/A]Kick;1", "Snare;2"}));
}

// The five lists are made once and then only follow changes. The steps build on each other: apart
// from the mute, which is taken back, each parameter keeps what an earlier step stored, so moving
// a step changes the results after it.
TEST_F(CValueListAudioTest, RoutingFollowsTheParametersAndTheGroup) {
  sendCounts("update-io-channel-counts", {4, 2, 0});
  CValueListAudio* full = routing("full");
  CValueListAudio* perChannel = routing("active-group-per-channel");
  CValueListAudio* channels = routing("active-in-channel-labels");
  CValueListAudio* groups = routing("active-groups");
  CValueListAudio* used = routing("active-groups-with-channels");

  // A muted channel: -1 per channel, no item, no group.
  set("sidechain-mute", 0, 2, {1.0});
  // Element 2 is channel 3, so its item goes and the pair on channels 1 and 2 is untouched.
  EXPECT_EQ(items(full), (Items{"m(L & R)[SUP]1[/SUP]", "s(L & R)[SUP]2[/SUP]"}));
  EXPECT_EQ(items(perChannel), (Items{"0", "0", "-1", "-1", "-1", "-1", "-1", "-1"}));
  set("sidechain-mute", 0, 2, {0.0});

  // Three channels sharing a pair number are no mid/side pair; a side-chain
  // from the channel itself is none. IN4 moved to channel 4 (group 1).
  set("ms-pairs", 0, 2, {1.0});
  set("sidechain", 0, 2, {2.0});
  set("in-routing", 0, 3, {4.0});
  // Channels 1 to 3 now share pair number 1, so the m and s labels give way to plain names.
  // Side-chain value 2 on element 2 is channel 3 itself and adds no "sc" part, and IN4 no longer
  // appears beside IN3.
  EXPECT_EQ(items(full), (Items{"L[SUP]1[/SUP]", "R[SUP]2[/SUP]", "IN3[SUP]3[/SUP]"}));
  EXPECT_EQ(items(used), (Items{"Kick;1", "Snare;2"}));
  // A channel without input still records its group here.
  set("grouping", 0, 7, {3.0});
  // Element 7 is channel 8 and value 3 is the fourth group, hence "Toms;4". No input feeds that
  // channel, so the list of groups with channels stays as it was.
  EXPECT_EQ(items(groups), (Items{"Kick;1", "Snare;2", "Toms;4"}));
  EXPECT_EQ(items(used), (Items{"Kick;1", "Snare;2"}));

  // Channel 3 fed by two inputs gives one item, for its first input.
  set("in-routing", 0, 1, {3.0});
  // Channel 3 now takes inputs 2 and 3, and the lower one names it: "R;3". Channel 2 has lost its
  // only input and gives no item.
  EXPECT_EQ(items(channels), (Items{"L;1", "R;3"}));

  // The selector's group decides which channels are shown.
  ASSERT_EQ(selector_->setSelectedGroup(1), nullptr);
  EXPECT_EQ(full->getCurrentGroup(), 1);
  EXPECT_EQ(items(full), Items{"IN4[SUP]4[/SUP]"});
  // Channels 1 to 3 still belong to group 0, but they read -1 because only channels of the current
  // group are shown.
  EXPECT_EQ(items(perChannel), (Items{"-1", "-1", "-1", "1", "-1", "-1", "-1", "-1"}));
  // No current group: nothing shown, unless every group is.
  ASSERT_EQ(full->runEvent(CString("group-change"), nullptr), nullptr);
  EXPECT_EQ(full->getCurrentGroup(), -1);
  EXPECT_EQ(items(full), Items{});
  // The list rebuilds on the attribute change itself, with no update event. Channel 4 of group 1
  // then stands beside channels 1 and 3 of group 0, although the current group is still -1.
  ASSERT_EQ(full->setAttrText(CString("routing-label-show-all-groups"), CString("true")), nullptr);
  // Channels 1 and 3 now form the pair (channel 2 lost its input).
  EXPECT_EQ(items(full), (Items{"m(L & R+IN3)[SUP]1[/SUP]", "s(L & R+IN3)[SUP]3[/SUP]", "IN4[SUP]4[/SUP]"}));
}

// A colour goes through three steps: the group's value in group-color, the swatch with that index,
// and the colour text put in front of the name. Kick starts at index 1 (Blue) and Snare at index 0
// (Red).
TEST_F(CValueListAudioTest, GroupColoursComeFromTheSwatchList) {
  sendCounts("update-io-channel-counts", {4, 2, 0});
  // The swatch is added without being initialised, so its colour objects are already in place when
  // initWith runs.
  auto* swatch = collectortest::addChild<CColorSwatch>(ui_, "ui:color-swatch", "swatch");
  for (const auto& [index, color] : {std::pair{"0", "Red"}, std::pair{"1", "Blue"}})
    stage<CObject>(swatch, "core:object", (std::string("c") + index).c_str(),
                   {{"is-color", "true"}, {"index", index}, {"color", color}});
  ASSERT_EQ(collectortest::initWith(swatch, {}), "");
  stage<CDynListColorSwatch>(ui_, "ui:dynlist-color-swatch", "swatches", {{"color-swatch", "ui.swatch"}});
  bridge("group-color");

  CValueListAudio* groups = routing("active-groups", {{"group-color-swatch", "ui.swatches"}});
  uiParam(groups, "ui-param-group-color", {{"bridge", "ui.group-color-bridge"}});
  // The colour ui-param was added after the list had been initialised, so a build is requested
  // with it in place.
  ASSERT_EQ(groups->runEvent(CString("update-values")), nullptr);
  EXPECT_EQ(items(groups), (Items{"[IMG=is.button#Color:Blue] Kick;1", "[IMG=is.button#Color:Red] Snare;2"}));
  // An index beyond the swatches shows the name alone.
  set("group-color", 0, 0, {7.0});
  EXPECT_EQ(items(groups), (Items{"Kick;1", "[IMG=is.button#Color:Red] Snare;2"}));

  // A swatch list that is not there ends the build; the items stay.
  ASSERT_EQ(groups->setAttrText(CString("group-color-swatch"), CString("ui.nowhere")), nullptr);
  // Setting the unknown path gave no error; it shows up when a build looks the swatch list up. The
  // returned error belongs to the caller and is destroyed below.
  CError* error = groups->runEvent(CString("update-values"));
  EXPECT_NE(error, nullptr);
  destroyError(error);
  EXPECT_EQ(items(groups), (Items{"Kick;1", "[IMG=is.button#Color:Red] Snare;2"}));
}

// The counts are sent and the extra bridges made before any list, so each row checks a first build
// against a known state. Four internal channels give "1" to "4", and a group count of 3 gives the
// names up to "Hats".
TEST_F(CValueListAudioTest, ModesListTheInstanceState) {
  sendCounts("update-io-channel-counts", {4, 2, 2});
  sendCounts("update-internal-channel-count", {4});
  sendCounts("update-group-count", {3});
  bridge("points");
  bridge("filter-mode");
  bridge("slot-mode");
  struct Case {
    Attrs attrs;
    Items expected;
  };
  // In "audio-min-max" the values are spread from the minimum to the maximum: two values give both
  // ends, 0 and 100, one value gives the middle (5.0 between 0 and 10), and none gives an empty
  // list. In "audio-channels" the empty value stands in front of the first item, but in the
  // numbered enum it takes the place of value 0, so "1;1" follows it.
  const Case cases[] = {
      {{{"mode", "manual"}}, {}},
      {{{"mode", "audio-groups"}}, {"Kick", "Snare", "Hats"}},
      {{{"mode", "audio-curgroup"}, {"group-selector", "ui.group-selector"}}, {"Kick"}},
      {{{"mode", "audio-channels"}}, {"1", "2", "3", "4"}},
      {{{"mode", "audio-channels"}, {"add-empty-value", "true"}}, {"---", "1", "2", "3", "4"}},
      {{{"mode", "audio-ins"}}, {"L", "R", "(IN3)", "(IN4)"}},
      {{{"mode", "audio-min-max"}, {"value-count", "2"}, {"max-value", "100"}, {"format", "%1.0f"}}, {"0", "100"}},
      {{{"mode", "audio-min-max"}, {"value-count", "1"}, {"max-value", "10"}, {"format", "%.1f dB"}}, {"5.0 dB"}},
      {{{"mode", "audio-min-max"}, {"value-count", "0"}, {"format", "%f"}}, {}},
      {{{"mode", "audio-outs"}}, {"OUT1", "OUT2"}},
      {{{"mode", "audio-enum-value"}, {"bridge", "ui.filter-mode-bridge"}}, {"Off", "Lo", "Hi", "Reserve", "Reserve"}},
      {{{"mode", "audio-enum-value"}, {"bridge", "ui.filter-mode-bridge"}, {"is-hide-reserve", "true"}},
       {"Off", "Lo", "Hi"}},
      // A first value named "Reserve" falls back to numbers.
      {{{"mode", "audio-enum-value"}, {"bridge", "ui.slot-mode-bridge"}}, {"0", "1", "2", "3"}},
      {{{"mode", "audio-enum-value"},
        {"bridge", "ui.slot-mode-bridge"},
        {"add-empty-value", "true"},
        {"separator-char", ";"}},
       {"---", "1;1", "2;2", "3;3"}},
      {{{"mode", "audio-enum-value"}, {"bridge", "ui.points-bridge"}, {"is-enum-index-mode", "true"},
        {"enum-min-index", "0"}, {"enum-max-index", "2"}},
       {"1", "2", "3"}},
      {{{"mode", "audio-param-values"}, {"bridge", "ui.points-bridge"}}, {"1.0", "2.0", "3.0"}},
  };
  for (const Case& c : cases) {
    CValueListAudio* l = list(c.attrs);
    EXPECT_TRUE(l->isReady());
    // The rows have no names, so a failure prints the mode and format to tell which one it was.
    EXPECT_EQ(items(l), c.expected) << str(l->getAttrString("mode")) << " " << str(l->getAttrString("format"));
  }
}

TEST_F(CValueListAudioTest, ListsFollowCountsGroupsAndReadiness) {
  CValueListAudio* channels = list({{"mode", "audio-channels"}});
  CValueListAudio* current = list({{"mode", "audio-curgroup"}, {"group-selector", "ui.group-selector"}});
  // No counts were sent in this test, so the two channels come from the fixture's starting state.
  EXPECT_EQ(items(channels), (Items{"1", "2"}));
  sendCounts("update-internal-channel-count", {3});
  EXPECT_EQ(items(channels), (Items{"1", "2", "3"}));

  ASSERT_EQ(selector_->setSelectedGroup(2), nullptr);
  // The name is looked up by group index alone: "Hats" is found although the group list below
  // holds only two groups.
  EXPECT_EQ(items(current), Items{"Hats"});
  ASSERT_EQ(current->runEvent(CString("group-change"), nullptr), nullptr);
  // A group-change without a selector leaves no current group, and the list then shows "?" instead
  // of becoming empty.
  EXPECT_EQ(items(current), Items{"?"});

  // A ui-param whose bridge has no parameter is inactive: the list is not
  // ready and shows nothing, not even the empty value.
  stage<CParamBridge>(ui_, "ui:param-bridge", "dead-bridge",
                      {{"interface-client", "^interface-client"}, {"param", "plugin.modMain.nothing"}});
  drain();
  CValueListAudio* groups = list({{"mode", "audio-groups"}, {"add-empty-value", "true"}});
  EXPECT_EQ(items(groups), (Items{"---", "Kick", "Snare"}));
  CUIParam* names = groups->getKindParam(CValueListAudio::kKindGroupNames);
  ASSERT_NE(names, nullptr);
  // The ui-param is pointed at another bridge on a live list. Readiness and items must follow at
  // once, and come back the same way when the bridge is restored.
  ASSERT_EQ(names->setAttrText(CString("bridge"), CString("ui.dead-bridge")), nullptr);
  EXPECT_FALSE(groups->isReady());
  EXPECT_EQ(items(groups), Items{});
  ASSERT_EQ(names->setAttrText(CString("bridge"), CString("ui.group-names-bridge")), nullptr);
  EXPECT_TRUE(groups->isReady());
  EXPECT_EQ(items(groups), (Items{"---", "Kick", "Snare"}));
  // Without a bridge object the ui-param never becomes active; the list
  // stays ready and names no group.
  CObject* root = CObject::create();
  root->makeTreeRoot(new CEventListenerRegistry());
  // The second tree has its own "ui" object, so "ui.group-selector" finds the selector made here.
  // It selects group 1, which shows that the "?" comes from the missing name and not from a
  // missing group.
  CObject* ui = stage<CObject>(root, "core:object", "ui", {});
  stage<CParamGroupSelector>(ui, "ui:param-group-selector", "group-selector", {{"group-index", "1"}});
  CValueListAudio* bare = list({{"mode", "audio-curgroup"}, {"group-selector", "ui.group-selector"}}, nullptr, ui);
  EXPECT_TRUE(bare->isReady());
  EXPECT_EQ(items(bare), Items{"?"});
  // The bare list lives in this tree and must not be used after the release.
  root->releaseObject();
}

TEST_F(CValueListAudioTest, SetUpErrors) {
  // A number format must hold exactly one floating-point conversion. That rules out other types, a
  // second conversion, "%n", a "*" width, which would read an argument of its own, and a width as
  // large as 999. "%%" prints a percent sign and is not counted, so "100%% %g" passes below.
  const std::vector<std::pair<Attrs, std::string>> cases = {
      {{{"mode", "audio-everything"}}, "Invalid value list mode specified: audio-everything"},
      {{{"mode", "audio-routing-labels"}, {"routing-label-mode", "most"}}, "Invalid routing label mode specified: most"},
      {{{"mode", "audio-curgroup"}, {"group-selector", "ui.nowhere"}}, "Unable to locate group selector 'ui.nowhere'."},
      {{{"mode", "audio-curgroup"}}, "Unable to locate group selector ''."},
      {{{"mode", "audio-routing-labels"}, {"routing-label-mode", "full"}}, "Unable to locate group selector ''."},
      {{{"mode", "audio-min-max"}, {"bridge", "ui.nowhere"}}, "Unable to locate parameter bridge 'ui.nowhere'."},
      {{{"mode", "audio-min-max"}, {"format", "%s"}}, "Invalid number format '%s'."},
      {{{"mode", "audio-min-max"}, {"format", "%f to %f"}}, "Invalid number format '%f to %f'."},
      {{{"mode", "audio-min-max"}, {"format", "%d"}}, "Invalid number format '%d'."},
      {{{"mode", "audio-min-max"}, {"format", "%n%f"}}, "Invalid number format '%n%f'."},
      {{{"mode", "audio-min-max"}, {"format", "%*f"}}, "Invalid number format '%*f'."},
      {{{"mode", "audio-min-max"}, {"format", "%999f"}}, "Invalid number format '%999f'."},
      {{{"mode", "audio-min-max"}, {"format", "no number"}}, "Invalid number format 'no number'."},
  };
  for (const auto& [attrs, message] : cases) {
    std::string error;
    list(attrs, &error);
    // The message is searched for inside the text, since the error lines may hold more than the
    // message itself.
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  // Without an interface client at "ui.interface-client".
  std::string error;
  CObject* root = CObject::create();
  root->makeTreeRoot(new CEventListenerRegistry());
  // The list is a direct child of a root that has no "ui" object, so the client's path leads
  // nowhere.
  list({{"mode", "audio-ins"}}, &error, root);
  EXPECT_NE(error.find("Unable to locate interface client."), std::string::npos) << error;
  root->releaseObject();
  // Formats that pass.
  for (const char* format : {"%f", "%1.0f", "%+.2e dB", "100%% %g", "%-8.3G"})
    EXPECT_TRUE(CValueListAudio::isNumberFormat(CString(format))) << format;
}

} // namespace
} // namespace kel::bindingtest
