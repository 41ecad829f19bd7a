// The ui-param: its set-up, simple-mode values, gestures and undo records
// against the real link, and postponed notices.

#include "Support/CUIBindingTestSupport.h"

namespace kel::bindingtest {
namespace {

using CUIParamTest = CBindingTest;

TEST_F(CUIParamTest, InitChecksTheOwnerTheSharedAttributeAndTheGroup) {
  CObject* plain = stage<CObject>(ui_, "core:object", "plain", {});
  auto* orphan = collectortest::addChild<CUIParam>(plain, "ui:ui-param", "p");
  EXPECT_NE(collectortest::initWith(orphan, {}).find("Parent object does not support ui-param."), std::string::npos);

  CRecordingHandler* h = handler("owner");
  auto* shared = collectortest::addChild<CUIParam>(h, "ui:ui-param", "shared");
  EXPECT_NE(collectortest::initWith(shared, {{"shared-attribute", "^^nowhere"}})
                .find("Invalid parameter shared attribute '^^nowhere'."),
            std::string::npos);

  struct Case {
    const char* selector;
    i32 group;
  };
  for (const Case& c : {Case{"2", 2}, Case{"", 0}, Case{"-1", -1}}) {
    CUIParam* p = uiParam(h, "fixed", {{"group-selector", c.selector}});
    EXPECT_EQ(p->getGroup(), c.group) << c.selector;
    p->releaseObject();
  }
}

// What a simple-mode ui-param stores for a write, and reads back.
TEST_F(CUIParamTest, SimpleModeStoresFourDecimals) {
  CRecordingHandler* h = handler("owner");
  struct Case {
    const char* min;
    const char* max;
    f64 written;
    const char* text;
    f64 read;
  };
  const Case cases[] = {
      {"0.4", "1", 0.5, "0.7000", 0.5},    {"0", "1", 0.123456, "0.1235", 0.1235}, {"0", "1", 0.0, "0.0000", 0.0},
      {"20", "20000", 0.5, "10010.0000", 0.5}, {"0", "1", 1.7, "1.0000", 1.0},      {"5", "5", 0.5, "5.0000", 0.0},
  };
  for (const Case& c : cases) {
    CUIParam* p = uiParam(h, "simple", {{"is-simple-attr", "true"}, {"simple-min-value", c.min},
                                        {"simple-max-value", c.max}});
    p->setValue(0, -1, CUIParamValue(c.written));
    EXPECT_EQ(str(p->getValueTextOfSimple()), c.text) << c.min << ".." << c.max << " " << c.written;
    EXPECT_EQ(p->getAttrString("shared-attribute-value").toStdString(), c.text);
    EXPECT_NEAR(p->getValue(0)[0], c.read, 1e-4) << c.text;
    EXPECT_EQ(p->getMinValue(0), 0.0);
    EXPECT_EQ(p->getMaxValue(0), 1.0);
    p->releaseObject();
  }
}

// Without "is-simple-attr" the value goes to the shared attribute's store as
// written, rounded half away from zero.
TEST_F(CUIParamTest, SharedAttributeValueIsStoredUnclamped) {
  stage<CSharedAttribute>(ui_, "core:shared-attribute", "precision",
                          {{"storage-type", "global"}, {"attribute", "binding-precision"}, {"def-value", "0.8"}});
  CRecordingHandler* h = handler("owner");
  CUIParam* p = uiParam(h, "ui-param", {{"shared-attribute", "^^precision"},
                                        {"shared-attribute-value", "{*/ui.precision binding-precision}"}});
  EXPECT_TRUE(p->isActive());
  struct Case {
    f64 written;
    const char* stored;
  };
  // Large values need 64-bit ten-thousandths, and beyond them the text stays exact.
  for (const Case& c : {Case{-0.00005, "-0.0001"}, Case{2.5, "2.5000"}, Case{0.00004, "0.0000"},
                        Case{300000.5, "300000.5000"}, Case{-300000.25, "-300000.2500"},
                        Case{1e16, "10000000000000000.0000"}}) {
    p->setValue(0, -1, CUIParamValue(c.written));
    loop_.runPosted();
    EXPECT_EQ(str(p->getValueTextOfSimple()), c.stored) << c.written;
  }
  // The reset takes the shared attribute's default.
  p->resetValue(0, false, false);
  loop_.runPosted();
  EXPECT_EQ(str(p->getValueTextOfSimple()), "0.8000");
}

TEST_F(CUIParamTest, SharedAttributeValueTextsForBooleans) {
  CRecordingHandler* h = handler("owner");
  CUIParam* p = uiParam(h, "ui-param", {{"is-simple-attr", "true"}});
  for (const auto& [given, kept] : std::vector<std::pair<const char*, const char*>>{
           {"true", "1"}, {"false", "0"}, {"TRUE", "TRUE"}, {"0.25", "0.25"}}) {
    ASSERT_EQ(p->setAttrText(CString("shared-attribute-value"), CString(given)), nullptr);
    EXPECT_EQ(str(p->getValueTextOfSimple()), kept) << given;
  }
}

// One gesture makes one undo record titled by the parameter and the group,
// opened by the first write and submitted by the outermost end.
TEST_F(CUIParamTest, GestureMakesOneUndoRecord) {
  bridge("threshold");
  CRecordingHandler* h = handler("knob");
  CUIParam* p = uiParam(h, "ui-param", {{"bridge", "^^threshold-bridge"}});
  takeLog();
  p->beginChange(0, -1);
  p->beginChange(0, -1);
  EXPECT_TRUE(takeLog().empty());
  p->setValue(0, -1, CUIParamValue(0.5));
  p->setValue(0, -1, CUIParamValue(0.75));
  p->endChange();
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"create Threshold change (Kick)", "change", "change"}));
  p->endChange();
  EXPECT_EQ(takeLog(), std::vector<std::string>{"submit"});
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-6.0});
  drain();
  EXPECT_EQ(decltest::strings(client_->getUndoTitles()).back(), "Threshold change (Kick)");
  // The edit gestures the host would see: one element touched, begun and ended once.
  EXPECT_EQ(base_->gestures, (std::vector<std::string>{"begin plugin.modMain.threshold 0 0", "end plugin.modMain.threshold 0 0"}));

  // A cancelled gesture submits nothing; its record stays the bridge's until
  // the next gesture's record replaces it.
  for (const bool cancel : {true, false}) {
    p->beginChange(0, -1);
    p->setValue(0, -1, CUIParamValue(0.25));
    p->endChange(cancel);
  }
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"create Threshold change (Kick)", "change", "remove",
                                                 "create Threshold change (Kick)", "change", "submit"}));
  // A gesture with no write opens nothing; the request stays for the next write.
  p->beginChange(0, -1);
  p->endChange();
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(CUIParamTest, CopyBetweenGroupsIsOneRecord) {
  bridge("points");
  CRecordingHandler* h = handler("knob");
  CUIParam* p = uiParam(h, "ui-param", {{"bridge", "^^points-bridge"}, {"group-selector", "1"}});
  collectortest::applyFloat(param("points"), 1, 0, {4, 5, 6, 7}, true);
  drain();
  takeLog();
  p->copyToGroup(0);
  EXPECT_EQ(group("points", 0), (std::vector<f64>{4, 5, 6, 7}));
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"create Points change (Kick)", "change", "submit"}));
  p->copyToGroup(1);
  EXPECT_TRUE(takeLog().empty());
}

// Notices collected while postponing go out as runs of consecutive elements.
TEST_F(CUIParamTest, PostponedNoticesFlushAsRuns) {
  CParamBridge* b = bridge("points");
  CRecordingHandler* h = handler("list");
  CUIParam* p = uiParam(h, "ui-param", {{"bridge", "^^points-bridge"}});
  const f64 eight[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  b->setPlainValues(0, 0, 8, eight, true, true);
  struct Case {
    std::vector<i32> elements;
    bool replacing;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {{2, 3, 4, 7}, false, {"values ui-param 2 3", "values ui-param 7 1"}},
      {{5, 6, 9}, true, {"values ui-param 0 0"}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    p->postponeUpdates();
    h->log.clear();
    for (i32 e : c.elements) {
      const f64 v = 1.0;
      b->setPlainValues(0, e, 1, &v, false, true);
    }
    if (c.replacing)
      b->setPlainValues(0, 0, 8, eight, true, true);
    EXPECT_TRUE(h->log.empty());
    ASSERT_EQ(p->flushPendingUpdates(), nullptr);
    EXPECT_EQ(h->log, c.delivered);
    EXPECT_FALSE(p->isPostponing());
  }
}

// Changes of another group reach the owner only where the ui-param asks for
// every group, the parameter has no groups, or the change names all groups.
TEST_F(CUIParamTest, ChangesOfOtherGroupsAreFiltered) {
  bridge("threshold");
  bridge("outgain");
  CRecordingHandler* h = handler("knob");
  CUIParam* mine = uiParam(h, "mine", {{"bridge", "^^threshold-bridge"}, {"group-selector", "1"}});
  uiParam(h, "any", {{"bridge", "^^threshold-bridge"}, {"group-selector", "1"}, {"is-update-on-any-group", "true"}});
  uiParam(h, "single", {{"bridge", "^^outgain-bridge"}, {"group-selector", "1"}});
  (void)mine;
  h->log.clear();
  collectortest::applyFloat(param("threshold"), 3, 0, {1.0});
  collectortest::applyFloat(param("outgain"), 0, 0, {1.5});
  drain();
  EXPECT_EQ(h->log, (std::vector<std::string>{"values any 0 1", "values single 0 1"}));
  h->log.clear();
  CAttrMap record;
  record.findOrInsert(CString("group"))->value.setInt(CParamBridge::kAllGroups);
  record.findOrInsert(CString("is-replacing"))->value.setInt(1);
  ASSERT_EQ(mine->onParamChange(&record), nullptr);
  EXPECT_EQ(h->log, std::vector<std::string>{"values mine 0 0"});
}

} // namespace
} // namespace kel::bindingtest
