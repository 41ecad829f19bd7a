// The channel group selector against a real group selector and control
// array: the group shown, the echo of the array, a user pick, the hint, and
// missing references.

#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Text/CValueList.h"

#include "CBoundControlTestSupport.h"

namespace kel::bindingtest {
namespace {

// Builds a small live object tree for each test and checks it from two sides: the state of the
// objects and the event indices a probe records. SetUp stages the lists, the probe and the group
// selector; a test fills the lists, calls make() for the selector with its control array, then
// drives events. The array's "popup-result" goes both to the probe and back into the selector, so
// one change runs a whole loop. sent() empties the record as it reads it, so each call returns
// just what arrived since the one before.
class CSelectorGroupMinimalTest : public CBoundControlTest {
protected:
  void SetUp() override {
    CBoundControlTest::SetUp();
    // A fatal assertion inside the base SetUp leaves only that function, so its failure has to be
    // tested here before ui_ is used.
    if (HasFatalFailure())
      return;
    groups_ = stage<CValueList>(ui_, "ui:value-list-manual", "active-groups", {});
    channels_ = stage<CValueList>(ui_, "ui:value-list-manual", "channels", {});
    probe_ = stage<CGroupProbe>(ui_, "test-binding:group-probe", "probe", {});
    groupSelector_ = stage<CParamGroupSelector>(
        ui_, "ui:param-group-selector", "groupsel",
        {{"group-index", "0"}, {"interface-client", "^client"}, {"active-groups-list", "^active-groups"}});
  }

  // Returns void because ASSERT_EQ needs that. Group items pair a label with a one-based number,
  // so "G2;2" stands for group 1; channel items are plain names.
  static void setItems(CValueList* list, const std::vector<const char*>& items) {
    CStringList values;
    for (const char* item : items)
      values.add(item);
    ASSERT_EQ(list->setValues(values), nullptr);
  }

  // The selector with its control array; every "popup-result" the array
  // gets is noted by the probe (its "index").
  CSelectorGroupMinimal* make(const Attrs& attrs, std::string* error = nullptr) {
    auto* s = collectortest::addChild<CSelectorGroupMinimal>(root_, "ui:selector-group-minimal2", "selector");
    for (const auto& [name, value] : attrs)
      EXPECT_EQ(s->setAttrText(CString(name), CString(value)), nullptr) << name;
    EXPECT_EQ(takeLines(s->init()), "");
    EXPECT_EQ(takeLines(s->initAttrs()), "");
    auto* array = collectortest::addChild<CControlArray>(s, "ui:control-array", "value-selector");
    // The array starts at object-value -1, so an index read back later, such as 2, was put there
    // by the selector.
    for (const auto& [name, value] : Attrs{{"object-tag", "ui:view"},
                                           {"object-count", "1"},
                                           {"is-attr-mode", "true"},
                                           {"object-value", "-1"},
                                           {"object-value-list", "ui.active-groups"},
                                           {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                                           {"value-separator-char", ";"},
                                           {"unknown-value-char", "?"}})
      EXPECT_EQ(array->setAttrText(CString(name), CString(value)), nullptr) << name;
    EXPECT_EQ(takeLines(array->init()), "");
    EXPECT_EQ(takeLines(array->initAttrs()), "");
    stage<CObject>(array, "ui:view-command", "note",
                   {{"on-event", "popup-result"}, {"run-event", "on-group"}, {"run-event-target", "ui.probe"},
                    {"run-event-forward-params", "index"}});
    // Closes the loop: the array's result comes back to the selector as its own "popup-result",
    // with is-internal passed along. The target is the selector's full name, so the selector must
    // already be in the tree.
    stage<CObject>(array, "ui:view-command", "echo",
                   {{"on-event", "popup-result"},
                    {"run-event", "popup-result"},
                    {"run-event-target", str(s->getFullName()).c_str()},
                    {"run-event-forward-params", "index object-value object-value-string is-internal"}});
    EXPECT_EQ(takeLines(array->initChilds()), "");
    array_ = array;
    // Runs last, when the array named by "value-selector" exists and is set up. Only the lines of
    // this step reach the caller through error; the earlier steps must stay silent in every test.
    const std::string lines = takeLines(s->initChilds());
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    return s;
  }
  std::vector<i32> sent() {
    std::vector<i32> out;
    out.swap(probe_->indices);
    return out;
  }
  // Tests replace entries by position: 1 is the group list, 2 the group selector, 3 the control
  // array, and the hint must stay last for back().
  static Attrs declared() {
    return {{"audio-channel-list", "ui.channels"},
            {"audio-group-list", "ui.active-groups"},
            {"group-selector", "ui.groupsel"},
            {"value-selector", ".value-selector"},
            {"hint", "Channels in the current group: %s"}};
  }

  CValueList* groups_ = nullptr;
  CValueList* channels_ = nullptr;
  CGroupProbe* probe_ = nullptr;
  CParamGroupSelector* groupSelector_ = nullptr;
  CControlArray* array_ = nullptr;
};

TEST_F(CSelectorGroupMinimalTest, ShowsTheSelectedGroupOnceAndEchoesQuietly) {
  setItems(groups_, {"G1;1", "G2;2", "G3;3"});
  // Selected before make(), so the selector starts on group 2. "G3;3" is item 2, hence a single
  // event with index 2.
  ASSERT_EQ(groupSelector_->setSelectedGroup(2), nullptr);
  CSelectorGroupMinimal* s = make(declared());
  EXPECT_EQ(sent(), std::vector<i32>{2});
  EXPECT_EQ(array_->getAttrInt("object-value"), 2);
  EXPECT_EQ(s->getCurrentGroup(), 2);
  // Nothing changed: no second "popup-result".
  ASSERT_EQ(s->runEvent(CString("update")), nullptr);
  ASSERT_EQ(s->runEvent(CString("update")), nullptr);
  EXPECT_TRUE(sent().empty());

  // A user pick of "G2;2" selects group 1; the echo selects nothing again.
  probe_->listenObject(groupSelector_->getFullName(), CString("group-change"), CString("on-group"));
  CAttrMap pick;
  pick.findOrInsert(CString("index"))->value.setInt(1);
  pick.findOrInsert(CString("object-value-string"))->value.setText(CString("G2;2"));
  ASSERT_EQ(s->runEvent(CString("popup-result"), &pick), nullptr);
  EXPECT_EQ(groupSelector_->getSelectedGroup(), 1);
  EXPECT_EQ(s->getCurrentGroup(), 1);
  EXPECT_EQ(s->getCurrentItem(), 1);
  // The array got item 1 once; the selector's "group-change" once.
  EXPECT_EQ(sent(), (std::vector<i32>{1, 1}));
}

TEST_F(CSelectorGroupMinimalTest, GroupNotListedShowsTheFirstItem) {
  setItems(groups_, {"G1;1", "G3;3"});
  ASSERT_EQ(groupSelector_->setSelectedGroup(0), nullptr);
  CSelectorGroupMinimal* s = make(declared());
  sent();
  // Group 1 would need an item numbered 2, but the list holds 1 and 3, so item 0 is shown.
  ASSERT_EQ(s->selectGroup(1, false), nullptr);
  EXPECT_EQ(s->getCurrentItem(), 0);
  EXPECT_EQ(s->getCurrentGroup(), 0); // the echo of item 0
  EXPECT_EQ(groupSelector_->getSelectedGroup(), 0);
}

TEST_F(CSelectorGroupMinimalTest, HintNamesTheChannels) {
  struct Case {
    const char* hint;
    std::vector<const char*> channels;
    const char* shown;
  };
  // With no channels the mark becomes N/A. In the last row the inserted name is itself "%s" and
  // must not be expanded again.
  const Case cases[] = {
      {"Channels: %s", {"L", "R"}, "Channels: L, R"},
      {"Channels: %s", {}, "Channels: N/A"},
      {"%s and %s", {"M"}, "M and M"},
      {"No mark", {"L"}, "No mark"},
      {"%%s", {"%s"}, "%%s"},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    setItems(channels_, c.channels);
    Attrs attrs = declared();
    attrs.back().second = c.hint;
    CSelectorGroupMinimal* s = make(attrs);
    EXPECT_EQ(str(s->getAttrString("hint")), c.shown);
    // The next make() adds another child called "selector", so this one is released and the posted
    // work run first.
    s->releaseObject();
    loop_.runPosted();
  }
  // A change of the channels follows.
  CSelectorGroupMinimal* s = make(declared());
  // The list still holds "%s" from the last case. The hint is read straight after the change,
  // without an event or a loop run.
  setItems(channels_, {"C"});
  EXPECT_EQ(str(s->getAttrString("hint")), "Channels in the current group: C");
}

TEST_F(CSelectorGroupMinimalTest, MissingReferences) {
  // Without a group selector or group list nothing is shown and nothing fails.
  Attrs noSelector = declared();
  noSelector[2].second = "ui.nowhere";
  noSelector[1].second = "ui.nothing";
  CSelectorGroupMinimal* s = make(noSelector);
  EXPECT_TRUE(sent().empty());
  CAttrMap pick;
  pick.findOrInsert(CString("object-value-string"))->value.setText(CString("G2;2"));
  ASSERT_EQ(s->runEvent(CString("popup-result"), &pick), nullptr);
  // The pick still reaches the control array, although there is no group selector to tell.
  EXPECT_FALSE(sent().empty());
  s->releaseObject();
  loop_.runPosted();
  // A missing control array is an error.
  Attrs noArray = declared();
  noArray[3].second = ".nothing";
  std::string error;
  make(noArray, &error);
  // Looks only for the missing name, so the wording of the message may change.
  EXPECT_NE(error.find("nothing"), std::string::npos) << error;
}

} // namespace
} // namespace kel::bindingtest
