// The undo group: one record over several ui-params, titled from what changed.

#include "Support/CUIBindingTestSupport.h"

#include "UI/Binding/CUIParamUndoGroup.h"

namespace kel::bindingtest {
namespace {

// Checks that an undo group gathers the writes of several ui-params into one record and titles it
// from those that really changed. The fixture stages five ui-params over three bridges and
// attaches the group to the client. A test adds members, writes through them and ends the record
// with commit, restart or cancel, while the log shows what happened to it. Each of these endings
// also opens the next record, which is why the expected logs finish with a "create" entry.
class CUIParamUndoGroupTest : public CBindingTest {
protected:
  void SetUp() override {
    CBindingTest::SetUp();
    bridge("threshold");
    bridge("ratio");
    bridge("outgain");
    owner_ = handler("controller");
    for (const char* g : {"0", "1"}) {
      for (const char* p : {"threshold", "ratio"}) {
        // The digit in the name is the group, so "ratio1" edits group 1 of the ratio. Both groups
        // of a parameter share one bridge, and the titles call them Kick and Snare.
        const std::string name = std::string(p) + g;
        const std::string path = std::string("^^") + p + "-bridge";
        params_[name] = uiParam(owner_, name.c_str(), {{"bridge", path.c_str()}, {"group-selector", g}});
      }
    }
    params_["outgain"] = uiParam(owner_, "outgain", {{"bridge", "^^outgain-bridge"}});
    group_.attach(client_);
  }

  CRecordingHandler* owner_ = nullptr;
  std::map<std::string, CUIParam*> params_;
  CUIParamUndoGroup group_;
};

TEST_F(CUIParamUndoGroupTest, TitlesNameWhatChanged) {
  struct Case {
    const char* what;
    std::vector<std::string> added;
    std::vector<std::string> changed;
    const char* callerTitle;
    std::vector<std::string> log;
  };
  // Titles follow the order in which members were added, not the order of the writes: with ratio0
  // added first, the title says Ratio although the threshold was written first. The caller's title
  // is used only when more than one parameter changed, so "Move" is ignored where ratio1 alone was
  // written.
  const Case cases[] = {
      {"one parameter, one group", {"threshold0"}, {"threshold0"}, "", {"submit Threshold change (Kick)"}},
      {"one parameter, two groups",
       {"threshold0", "threshold1"},
       {"threshold1", "threshold0"},
       "",
       {"submit Threshold change (Kick) (Snare)"}},
      {"two parameters, caller's title",
       {"threshold0", "ratio0"},
       {"threshold0", "ratio0"},
       "Points move",
       {"submit Points move (Kick)"}},
      {"two parameters, no title", {"ratio0", "threshold0"}, {"threshold0", "ratio0"}, "", {"submit Ratio change (Kick)"}},
      {"only the changed ones count", {"threshold0", "ratio1"}, {"ratio1"}, "Move", {"submit Ratio change (Snare)"}},
      {"no groups", {"outgain"}, {"outgain"}, "", {"submit Output gain change"}},
      {"nothing changed", {"threshold0", "ratio0"}, {}, "", {"remove"}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.added)
      group_.addParam(params_[name]);
    takeLog();
    for (const std::string& name : c.changed)
      params_[name]->setValue(0, -1, CUIParamValue(0.5));
    group_.commit(CString(c.callerTitle));
    std::vector<std::string> log = takeLog();
    // The number of "change" entries varies with the writes in a case, so they are dropped and
    // only the end of the record is compared.
    log.erase(std::remove(log.begin(), log.end(), std::string("change")), log.end());
    std::vector<std::string> expected = c.log;
    expected.emplace_back("create");
    EXPECT_EQ(log, expected) << c.what;
    EXPECT_EQ(group_.getParamCount(), 0) << c.what;
  }
}

// A bridge that had its own record gives it up when it joins the group; the
// changes of all members go into the group's record, which the host sees as
// one set of edit gestures.
TEST_F(CUIParamUndoGroupTest, MembersWriteIntoTheGroupsRecord) {
  CUIParam* threshold = params_["threshold0"];
  threshold->getBridge()->createUndo(0, 0, -1, nullptr, false);
  takeLog();
  group_.addParam(threshold);
  // Adding the same ui-param again has no effect, so the count below is 2, not 3.
  group_.addParam(threshold);
  group_.addParam(params_["ratio0"]);
  EXPECT_EQ(group_.getParamCount(), 2);
  EXPECT_EQ(takeLog(), std::vector<std::string>{"remove"});
  EXPECT_EQ(threshold->getBridge()->getPendingUndoId(), group_.getUndoId());
  threshold->setValue(0, -1, CUIParamValue(0.5));
  params_["ratio0"]->setValue(0, -1, CUIParamValue(0.5));
  // Submits like a commit, but the record opened next is logged as "create merge".
  group_.restart();
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"change", "change", "submit Threshold change (Kick)", "create merge"}));
  // Once the record has ended, its members are let go and their bridges hold no pending record.
  // They must be added again before they can write into the next one.
  EXPECT_EQ(threshold->getBridge()->getPendingUndoId(), CParamBridge::kNoId);
  drain();
  EXPECT_EQ(decltest::strings(client_->getUndoTitles()).back(), "Threshold change (Kick)");
  EXPECT_EQ(base_->gestures, (std::vector<std::string>{"begin plugin.modMain.threshold 0 0",
                                                       "begin plugin.modMain.ratio 0 0",
                                                       "end plugin.modMain.ratio 0 0",
                                                       "end plugin.modMain.threshold 0 0"}));
  // A cancel drops the record; the values stay.
  group_.addParam(threshold);
  threshold->setValue(0, -1, CUIParamValue(1.0));
  group_.cancel();
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"change", "remove", "create"}));
  // The write at 1.0 set the threshold to 12, and the cancel does not take it back.
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{12.0});
}

// A controller that brackets with beginChange asks for no record of the
// ui-param's own and closes with cancel, so the group's record is the one.
TEST_F(CUIParamUndoGroupTest, NoUndoGestureJoinsTheGroup) {
  CUIParam* threshold = params_["threshold0"];
  group_.addParam(threshold);
  takeLog();
  // The last argument keeps the gesture from opening a record of its own, so no "create" is logged
  // before the commit.
  threshold->beginChange(0, -1, nullptr, true);
  threshold->setValue(0, -1, CUIParamValue(0.5));
  // Cancelling here leaves the group's record alone: no "remove" appears, and the change is still
  // submitted by the commit.
  threshold->endChange(true);
  group_.commit(CString());
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"change", "submit Threshold change (Kick)", "create"}));
}

} // namespace
} // namespace kel::bindingtest
