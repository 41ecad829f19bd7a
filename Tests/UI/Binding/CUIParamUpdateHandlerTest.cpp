// The update handler's id mode and the group selector built on it.

#include "Support/CUIBindingTestSupport.h"

#include "UI/Text/CValueList.h"
#include "UI/Views/CView.h"

#include <gmock/gmock.h>

namespace kel::bindingtest {
namespace {

using CUIParamUpdateHandlerTest = CBindingTest;

// A handler made in id mode: path ".a" counted, ".b" counted, ".c" not counted.
class CIdHandler : public CRecordingHandler {
public:
  // Runs CObject::init directly, then reads "absent-allowed" before the paths are added, so the
  // setting is already in place when the handler starts to count.
  CError* init() override {
    KEL_TRY(CObject::init());
    isAbsentAllowed = getAttrBool("absent-allowed");
    // The order of these calls fixes the ids: ".a" gets 0, ".b" 1 and ".c" 2. The expected log
    // lines of the test are built from those numbers, so a new path belongs at the end.
    ids.push_back(addUIParam(CString(".a"), true));
    ids.push_back(addUIParam(CString(".b"), true));
    ids.push_back(addUIParam(CString(".c"), false));
    return nullptr;
  }
  std::vector<i32> ids;
};

// Runs four sets of ui-params against one handler type. With only "a" present, one of the two
// counted paths is missing: the handler is inactive and even "a" delivers nothing. With
// "absent-allowed" the same set is active and delivers once. An extra "c" changes nothing about
// activity but adds a delivery of its own.
TEST_F(CUIParamUpdateHandlerTest, IdModeDeliversOnlyWhileAllAreActive) {
  static const CCreatorEntry table[] = {
      {"test-binding:id-handler", &createObjectOf<CIdHandler>, &CObject::registerClassInfo},
      {"", nullptr, nullptr},
  };
  // A repeated registration may answer with an error, which is dropped here. The table goes in
  // without a length, so the row with the empty name marks its end.
  destroyError(CApplication::registerCreatorTable(table));
  bridge("threshold");
  struct Case {
    const char* what;
    const char* absentAllowed;
    // Names of the ui-params made under the handler, without the dot the registered paths carry.
    // They must be listed in path order, since a position in this list doubles as the expected id.
    std::vector<std::string> created;
    bool allActive;
    bool disabled;
  };
  const Case cases[] = {
      {"second declared one missing", "false", {"a"}, false, true},
      {"missing one allowed", "true", {"a"}, true, false},
      {"both there", "false", {"a", "b"}, true, false},
      {"an uncounted one as well", "false", {"a", "b", "c"}, true, false},
  };
  for (const Case& c : cases) {
    // The handler is staged with no ui-param below it, so the ids come from init alone and are the
    // same in every case.
    auto* h = stage<CIdHandler>(ui_, "test-binding:id-handler", "ids", {{"absent-allowed", c.absentAllowed}});
    EXPECT_EQ(h->ids, (std::vector<i32>{0, 1, 2}));
    for (const std::string& name : c.created)
      uiParam(h, name.c_str(), {{"bridge", "^^threshold-bridge"}});
    // Bringing up the ui-params may write reports as well; dropping them leaves only what the
    // value change below causes.
    h->log.clear();
    // The value is changed at the parameter, not at the ui-param, and reaches the handler only
    // once drain has run the link.
    collectortest::applyFloat(param("threshold"), 0, 0, {1.0});
    drain();
    EXPECT_EQ(h->isActive(), c.allActive) << c.what;
    EXPECT_EQ(h->isUIParamDisabled(), c.disabled) << c.what;
    // Each ui-param hears the bridge on its own, and listeners are called in
    // the order of their addresses: one delivery per registration, in no
    // fixed order between them.
    std::vector<std::string> expected;
    // For "a", "b" and "c" this gives "id 0 0 1", "id 1 0 1" and "id 2 0 1". An inactive handler
    // must leave the log empty.
    if (c.allActive)
      for (std::size_t i = 0; i < c.created.size(); ++i)
        expected.push_back("id " + std::to_string(i) + " 0 1");
    EXPECT_THAT(h->log, testing::UnorderedElementsAreArray(expected)) << c.what;
    // The next case stages a handler under the same name, "ids", so this one has to go first.
    h->releaseObject();
  }
}

// A view that needs one ui-param: it is disabled while that one is inactive,
// and always when it is declared disabled.
class CIdView : public CView, public CUIParamUpdateHandler {
public:
  // CView::init comes first, so the view part is set up before a path is registered on the handler
  // part.
  CError* init() override {
    KEL_TRY(CView::init());
    addUIParam(CString(".ui-param"), true);
    return nullptr;
  }
};

// The view's disabled state joins two sources: its own "is-disabled" and the activity of its
// ui-param. Taking the ui-param away and giving it back must restore the declared state, not
// simply enable the view.
TEST_F(CUIParamUpdateHandlerTest, ViewsFollowTheirUiParams) {
  static const CCreatorEntry table[] = {
      {"test-binding:id-view", &createObjectOf<CIdView>, &CView::registerClassInfo},
      {"", nullptr, nullptr},
  };
  destroyError(CApplication::registerCreatorTable(table));
  // The window's shared data, the color list and the palette are made before the view. The palette
  // names the list by path, so the list comes before it.
  stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
  stage<CObject>(ui_, "ui:value-list-manual", "colors", {});
  stage<CObject>(ui_, "ui:dynamic-palette", "palette", {{"color-list", "^colors"}});
  CParamBridge* b = bridge("threshold");
  for (const char* declared : {"false", "true"}) {
    auto* v = stage<CIdView>(ui_, "test-binding:id-view", "view", {{"is-root-view", "true"}, {"is-disabled", declared}});
    uiParam(v, "ui-param", {{"bridge", "^^threshold-bridge"}});
    EXPECT_EQ(v->isDisabled(), std::string(declared) == "true");
    // An empty "param" leaves the bridge without a parameter, which makes the ui-param inactive.
    // The view is disabled at once, without a drain.
    ASSERT_EQ(b->setAttrText(CString("param"), CString("")), nullptr);
    EXPECT_TRUE(v->isDisabled()) << declared;
    // Naming the parameter again needs the drain, because the answer comes back over the link.
    ASSERT_EQ(b->setAttrText(CString("param"), CString("plugin.modMain.threshold")), nullptr);
    drain();
    EXPECT_EQ(v->isDisabled(), std::string(declared) == "true");
    v->releaseObject();
  }
}

// A handler that never registers a path hands every report to its single-mode
// operations, in the order of the ui-param's life.
TEST_F(CUIParamUpdateHandlerTest, SingleModeReportsInLifeOrder) {
  bridge("threshold");
  CRecordingHandler* h = handler("knob");
  CUIParam* p = uiParam(h, "ui-param", {{"bridge", "^^threshold-bridge"}});
  // Attachment is reported first, then activity, then the values, so a handler can rely on being
  // set up when the first value arrives.
  EXPECT_EQ(h->log, (std::vector<std::string>{"set ui-param", "on ui-param", "values ui-param 0 0"}));
  h->log.clear();
  // Losing the bridge reports "off" and then the values once more, so a display can fall back to
  // the emptied state checked below: value 0 and no components.
  ASSERT_EQ(p->setAttrText(CString("bridge"), CString("")), nullptr);
  EXPECT_EQ(h->log, (std::vector<std::string>{"off ui-param", "values ui-param 0 0"}));
  EXPECT_EQ(p->getValue(0)[0], 0.0);
  EXPECT_EQ(p->getComponentCount(), 0);
}

// Joins a group selector to a list of active groups and to a probe that notes each "group-change"
// it hears.
class CParamGroupSelectorTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    // The selector refers to the list as "^active-groups", so the list is made before a selector
    // is staged.
    list_ = stage<CValueList>(ui_, "ui:value-list-manual", "active-groups", {});
    probe_ = stage<CGroupProbe>(ui_, "test-binding:group-probe", "probe", {});
  }
  CParamGroupSelector* selector(const char* index, bool withParam) {
    auto* s = stage<CParamGroupSelector>(ui_, "ui:param-group-selector", "groupsel",
                                         {{"group-index", index},
                                          {"interface-client", "^client"},
                                          {"active-groups-list", "^active-groups"}});
    // The probe listens before the ui-param is attached, so a change caused by attaching is noted
    // too. A test that counts later changes clears the probe first.
    probe_->listenObject(s->getFullName(), CString("group-change"), CString("on-group"));
    // Without this ui-param the selector has no parameter to keep its selection in and uses its
    // own "group-index".
    if (withParam) {
      bridge("group-select");
      uiParam(s, "ui-param-group", {{"bridge", "^^group-select-bridge"}});
    }
    return s;
  }
  // Replaces the whole list in one call, so the selector does not pass through a half-filled set.
  void setItems(const std::vector<const char*>& items) {
    CStringList values;
    for (const char* item : items)
      values.add(item);
    ASSERT_EQ(list_->setValues(values), nullptr);
  }
  CValueList* list_ = nullptr;
  CGroupProbe* probe_ = nullptr;
};

// Item texts carry a group number from 1 after the semicolon, while groups count from 0: "Kick;1"
// and "Hats;3" mean groups 0 and 2. A stored 2 is therefore reported as it is, and a stored 1
// becomes 0, the first active group. "Side;x" names no group and is passed over, so a stored 5
// becomes 2 in the fourth case. An empty list restricts nothing, and 5 stays 5.
TEST_F(CParamGroupSelectorTest, ReportsOnlyActiveGroups) {
  struct Case {
    std::vector<const char*> items;
    f64 stored;
    i32 reported;
  };
  const Case cases[] = {
      {{"Kick;1", "Hats;3"}, 2, 2}, {{"Kick;1", "Hats;3"}, 1, 0}, {{"Main", "Side;x"}, 3, 0},
      {{"Side;x", "Hats;3"}, 5, 2}, {{}, 5, 5},
  };
  CParamGroupSelector* s = selector("0", true);
  CUIParam* groupParam = s->getUIParam(0);
  ASSERT_NE(groupParam, nullptr);
  for (const Case& c : cases) {
    setItems(c.items);
    groupParam->setPlainValue(0, -1, CUIParamValue(c.stored));
    EXPECT_EQ(s->getSelectedGroup(), c.reported) << c.stored;
    // The correction applies to the reading only; the parameter keeps the number that was stored.
    EXPECT_EQ(group("group-select", 0), std::vector<f64>{c.stored});
  }
  CSmallArray<i32> indices;
  // The second item numbered 1 adds no second entry and "Side;x" adds none, so four items give the
  // two indices 0 and 2.
  setItems({"Kick;1", "Hats;3", "Kick again;1", "Side;x"});
  s->collectGroupIndices(indices);
  EXPECT_EQ(std::vector<i32>(indices.begin(), indices.end()), (std::vector<i32>{0, 2}));
}

TEST_F(CParamGroupSelectorTest, GroupChangesReachTheUiParamsThatFollow) {
  setItems({"Kick;1", "Snare;2", "Hats;3"});
  CParamGroupSelector* s = selector("1", true);
  bridge("threshold");
  CRecordingHandler* h = handler("knob");
  CUIParam* p = uiParam(h, "ui-param", {{"bridge", "^^threshold-bridge"}, {"group-selector", "^^groupsel"}});
  // The selector is declared with index 1, yet the follower starts in group 0: with a ui-param
  // attached, the declared index does not decide.
  EXPECT_EQ(p->getGroup(), 0);
  probe_->indices.clear();
  h->log.clear();
  ASSERT_EQ(s->setSelectedGroup(2), nullptr);
  // Selecting the group already selected is no change, so the probe and the follower each get one
  // report for the two calls.
  ASSERT_EQ(s->setSelectedGroup(2), nullptr);
  EXPECT_EQ(probe_->indices, std::vector<i32>{2});
  EXPECT_EQ(p->getGroup(), 2);
  EXPECT_EQ(h->log, std::vector<std::string>{"values ui-param 0 0"});
  // The selection lives in the parameter and makes no undo record.
  EXPECT_EQ(group("group-select", 0), std::vector<f64>{2.0});
  // A group that leaves the active set moves the selection to the first active one.
  setItems({"Snare;2", "Toms;4"});
  // The new items mean groups 1 and 3. The selected group 2 is not among them, so the selection
  // moves to 1 and the follower goes with it.
  EXPECT_EQ(probe_->indices, (std::vector<i32>{2, 1}));
  EXPECT_EQ(p->getGroup(), 1);
}

TEST_F(CParamGroupSelectorTest, WithoutItsUiParamTheDefaultGroupServes) {
  CParamGroupSelector* s = selector("-1", false);
  EXPECT_EQ(s->getSelectedGroup(), -1);
  // The list has no items here, so group 3 is accepted though nothing names it.
  ASSERT_EQ(s->setSelectedGroup(3), nullptr);
  EXPECT_EQ(s->getSelectedGroup(), 3);
  EXPECT_EQ(probe_->indices, std::vector<i32>{3});
  // Text without a semicolon means group 0. Otherwise the part after the last semicolon counts,
  // less one: "A;B;12" gives 11. A part that is empty or no number gives -1.
  for (const auto& [name, index] : std::vector<std::pair<const char*, i32>>{
           {"Kick;1", 0}, {"Main", 0}, {"A;B;12", 11}, {"Side;x", -1}, {"Odd;", -1}}) {
    EXPECT_EQ(CParamGroupSelector::parseGroupIndex(CString(name)), index) << name;
  }
}

} // namespace
} // namespace kel::bindingtest
