// The state switch: its condition language, the evaluation against bridged
// values, and what applying a state does to other objects.

#include "Support/CUIBindingTestSupport.h"

#include "UI/Binding/CStateSwitch.h"

#include "Support/CLogTestSupport.h"

#include <algorithm>

namespace kel::bindingtest {
namespace {

// Builds state switches as object trees and checks how an "if" text is parsed, which state wins
// for the current values, and what that state does to its targets. The state-data children are
// added and initialised first; the switch's own init then parses their conditions, reports their
// errors and applies a first state. Parameter values written with applyFloat reach the switch at
// drain(), so the tests read the target only after it. Where a state replaces a target by tag, the
// target has to be looked up again by its path.
class CStateSwitchTest : public CBindingTest {
protected:
  // The base set-up runs first because the bridges are staged in what it prepares. They must exist
  // before a switch starts, as a condition on an unknown object makes its init fail.
  void SetUp() override {
    CBindingTest::SetUp();
    for (const char* name : {"threshold", "ratio", "outgain"})
      bridge(name);
  }
  // A switch with one declaration per (if, state-attrs, values...) row; each
  // row sets "shown" on "ui.view".
  CStateSwitch* makeSwitch(const Attrs& attrs, const std::vector<std::pair<const char*, const char*>>& rows,
                           std::string* error = nullptr) {
    auto* s = collectortest::addChild<CStateSwitch>(ui_, "ui:state-switch", "switch");
    // Rows become state0, state1 and so on in the given order, and that order matters: when two
    // conditions hold, the later row wins.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      CObject* data = nullptr;
      EXPECT_EQ(s->addChild(&data, CString("ui:state-data"), CString(("state" + std::to_string(i)).c_str()), false),
                nullptr);
      EXPECT_EQ(collectortest::initWith(data, {{"if", rows[i].first},
                                               {"state-target", "ui.view"},
                                               {"state-attrs", "shown"},
                                               {"shown", rows[i].second}}),
                "");
    }
    // This has to come last, since the init works on the children that are already there. Their
    // own init returned no error even for a malformed "if", so grammar errors show up in this
    // result.
    const std::string result = collectortest::initWith(s, attrs);
    // A caller that passes error gets the text and judges it; for the others a failed init is a
    // test failure.
    if (error != nullptr)
      *error = result;
    else
      EXPECT_EQ(result, "");
    return s;
  }
  // The switch's expression of its one "if" state, as a text.
  static std::string describe(const CStateSwitch::CExpression& e) {
    // The element index is written even when the source text has none, and negation always shows
    // as "!=" wherever the sign stood. With the default bridge ui.ratio-bridge, "7" comes out as
    // "(ui.ratio-bridge[0]=7)".
    std::string out;
    for (const auto& g : e.groups) {
      out += out.empty() ? "(" : " | (";
      bool first = true;
      for (const auto& c : g.conditions) {
        out += first ? "" : " & ";
        first = false;
        out += str(c.bridge) + "[" + std::to_string(c.elementIndex) + "]" + (c.negated ? "!=" : "=");
        for (std::size_t i = 0; i < c.values.size(); ++i)
          out += (i > 0 ? " " : "") + std::to_string(c.values[i]);
      }
      out += ")";
    }
    return out;
  }
  // Staged on the first call, which the tests make before they build a switch, so that the target
  // "ui.view" can be found. Later calls return the same object. It starts with "none", a text no
  // state uses, so a state that was never applied is noticed.
  CObject* view() {
    if (view_ == nullptr)
      view_ = stage<CObject>(ui_, "core:object", "view", {{"shown", "none"}});
    return view_;
  }
  CObject* view_ = nullptr;
};

TEST_F(CStateSwitchTest, GrammarBuildsGroupsAndConditions) {
  view();
  struct Case {
    const char* text;
    const char* expression;
  };
  // The sign may stand before the equals sign or before the values, and using both still negates
  // once. Stray separators at the ends or in "&&&" add no empty parts. The prefixes 0x, # and $
  // all mean hexadecimal, so "#1f" is 31 and "-0x10" is -16. An index that is no number, as in
  // "[x]", counts as 0.
  const Case cases[] = {
      {"ui.threshold-bridge=1 2 3", "(ui.threshold-bridge[0]=1 2 3)"},
      {"ui.threshold-bridge!=1 2 3", "(ui.threshold-bridge[0]!=1 2 3)"},
      {"ui.threshold-bridge ! = 1", "(ui.threshold-bridge[0]!=1)"},
      {"ui.threshold-bridge=!1 2", "(ui.threshold-bridge[0]!=1 2)"},
      {"ui.threshold-bridge!=!1", "(ui.threshold-bridge[0]!=1)"},
      {"ui.threshold-bridge == 0 && ui.ratio-bridge != 0 3 4 || ui.outgain-bridge = 1",
       "(ui.threshold-bridge[0]=0 & ui.ratio-bridge[0]!=0 3 4) | (ui.outgain-bridge[0]=1)"},
      {"|ui.threshold-bridge=1|", "(ui.threshold-bridge[0]=1)"},
      {"ui.threshold-bridge=1&&&ui.ratio-bridge=2", "(ui.threshold-bridge[0]=1 & ui.ratio-bridge[0]=2)"},
      {"ui.threshold-bridge=0x1F #1f $1F -5 0 -0x10", "(ui.threshold-bridge[0]=31 31 31 -5 0 -16)"},
      {"ui.threshold-bridge[2]!=1", "(ui.threshold-bridge[2]!=1)"},
      {"ui.threshold-bridge[x]=0", "(ui.threshold-bridge[0]=0)"},
      {"7", "(ui.ratio-bridge[0]=7)"},
  };
  for (const Case& c : cases) {
    CStateSwitch* s = makeSwitch({{"bridge", "ui.ratio-bridge"}}, {{c.text, "on"}});
    ASSERT_EQ(s->getStates().size(), 1u) << c.text;
    EXPECT_EQ(describe(s->getStates()[0]->expression), c.expression) << c.text;
    // Each case uses the name "switch" again, so the one just checked is released before the next
    // is built.
    s->releaseObject();
  }
}

TEST_F(CStateSwitchTest, EveryErrorOfTheGrammar) {
  view();
  struct Case {
    const char* text;
    const char* bridge;
    const char* message;
  };
  // An empty part after "=" is dropped, which leaves "ui.threshold-bridge" as a value part on its
  // own. Without a default bridge that fails for the missing name; with one, the text itself is
  // rejected as an integer. A lone "!" does count as a value part, so "= !" gets as far as the
  // empty value list. A leading minus is accepted elsewhere, but "+1" is not.
  const Case cases[] = {
      {"||", "", "Condition group list cannot be empty: '||'"},
      {"ui.threshold-bridge=1|&&", "", "Condition list cannot be empty: '&&'"},
      {"1", "", "Default bridge name is not set."},
      {"ui.threshold-bridge=", "", "Default bridge name is not set."},
      {"ui.threshold-bridge=", "ui.ratio-bridge", "Invalid integer value 'ui.threshold-bridge'"},
      {"ui.threshold-bridge=1=2", "", "Invalid 'if' attribute syntax."},
      {"=", "", "Invalid 'if' attribute syntax."},
      {"ui.threshold-bridge= !", "", "Value list cannot be empty: 'ui.threshold-bridge= !'"},
      {"ui.threshold-bridge=1 !2", "", "The '!' sign is only allowed before the list of values: '1 !2'"},
      {"ui.threshold-bridge=1 x", "", "Invalid integer value 'x'"},
      {"ui.threshold-bridge=+1", "", "Invalid integer value '+1'"},
      {"ui.nothing=1", "", "Unable to find object"},
  };
  for (const Case& c : cases) {
    std::string error;
    CStateSwitch* s = makeSwitch({{"bridge", c.bridge}}, {{c.text, "on"}}, &error);
    // Only a part of the text is compared, because the init error may carry more around the
    // message.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n" << error;
    s->releaseObject();
  }
  // A value part alone for the switch's own simple value, which it lacks.
  std::string error;
  makeSwitch({{"is-simple-value", "true"}}, {{"1", "on"}}, &error)->releaseObject();
  EXPECT_NE(error.find("Unable to find object '*simple-value*'"), std::string::npos) << error;
  // The declarations themselves.
  for (const auto& [attrs, message] : std::vector<std::pair<const char*, const char*>>{
           {"", "Both state-attrs and state-tag are empty in ui.switch.bad"},
           {"shown if", "Reserved attribute name specified in state-attrs in ui.switch.bad"}}) {
    auto* s = collectortest::addChild<CStateSwitch>(ui_, "ui:state-switch", "switch");
    CObject* data = nullptr;
    ASSERT_EQ(s->addChild(&data, CString("ui:state-data"), CString("bad"), false), nullptr);
    EXPECT_EQ(collectortest::initWith(data, {{"state-attrs", attrs}, {"if", "ui.threshold-bridge=1"}}), "");
    // "if" is an attribute the state-data reads itself, so it cannot also be one that the state
    // sets on a target. The child accepts both bad declarations and the error comes from the
    // switch.
    EXPECT_NE(collectortest::initWith(s, {}).find(message), std::string::npos) << attrs;
    s->releaseObject();
  }
}

TEST_F(CStateSwitchTest, StatesFollowTheParameterValues) {
  view();
  // The row with the empty condition is the fallback: although it stands last, it does not
  // override a row that holds and applies only when none does.
  makeSwitch({}, {{"ui.threshold-bridge=3", "three"},
                  {"ui.threshold-bridge=-3 3", "minus-or-three"},
                  {"ui.threshold-bridge=2", "two"},
                  {"", "default"}});
  struct Case {
    f64 value;
    const char* shown;
  };
  // Values round half away from zero; when two states hold the later wins.
  const Case cases[] = {{2.5, "minus-or-three"}, {-2.5, "minus-or-three"}, {2.4999, "two"}, {0.0, "default"}};
  // 2.5 rounds to 3, which fits the first two rows, and the second wins. -2.5 becomes -3 and fits
  // the second alone, 2.4999 becomes 2, and 0 is in no list.
  for (const Case& c : cases) {
    collectortest::applyFloat(param("threshold"), 0, 0, {c.value});
    drain();
    EXPECT_EQ(str(view()->getAttrString("shown")), c.shown) << c.value;
  }
}

TEST_F(CStateSwitchTest, ElementsAndMissingUiParams) {
  view();
  bridge("points");
  // A bridge named by a relative path gets its ui-param but is never found
  // at evaluation, so its condition always holds.
  makeSwitch({}, {{"^threshold-bridge=100", "relative"}, {"ui.points-bridge[1]=5", "second is five"}});
  EXPECT_EQ(str(view()->getAttrString("shown")), "relative");
  // Only element 1 is compared. It is 2 here, so the fives on both sides of it do not make the
  // second state hold.
  collectortest::applyFloat(param("points"), 0, 0, {5, 2, 5});
  drain();
  EXPECT_EQ(str(view()->getAttrString("shown")), "relative");
  // Now element 1 is 5 and both conditions hold, so the later row takes over.
  collectortest::applyFloat(param("points"), 0, 0, {0, 5, 0});
  drain();
  EXPECT_EQ(str(view()->getAttrString("shown")), "second is five");
}

TEST_F(CStateSwitchTest, SimpleValueOfTheSwitchItself) {
  view();
  auto* s = collectortest::addChild<CStateSwitch>(ui_, "ui:state-switch", "switch");
  // The value belongs to a ui-param that is a child of the switch, and it has to be there before
  // the switch's init, which otherwise cannot find "*simple-value*".
  CUIParam* own = collectortest::addChild<CUIParam>(s, "ui:ui-param", "ui-param");
  ASSERT_EQ(collectortest::initWith(own, {{"is-simple-attr", "true"}, {"simple-max-value", "10"},
                                          {"shared-attribute-value", "2"}}),
            "");
  for (const auto& [condition, shown] : std::vector<std::pair<const char*, const char*>>{{"2", "two"}, {"", "other"}}) {
    CObject* data = nullptr;
    ASSERT_EQ(s->addChild(&data, CString("ui:state-data"), CString("state"), false), nullptr);
    EXPECT_EQ(collectortest::initWith(data, {{"if", condition}, {"state-target", "ui.view"}, {"state-attrs", "shown"},
                                             {"shown", shown}}),
              "");
  }
  EXPECT_EQ(collectortest::initWith(s, {{"is-simple-value", "true"}}), "");
  EXPECT_EQ(str(view()->getAttrString("shown")), "two");
  // The write is a position within the range, not a plain value: halfway from 0 to 10 is 5, which
  // no longer matches "2". The switch reacts within the call, so no drain() is needed.
  own->setValue(0, -1, CUIParamValue(0.5));
  EXPECT_EQ(str(view()->getAttrString("shown")), "other");
}

TEST_F(CStateSwitchTest, StateTagReplacesTheTargets) {
  view();
  CObject* holder = stage<CObject>(ui_, "core:object", "holder", {});
  stage<CObject>(holder, "core:object", "panel", {{"kind", "first"}});
  auto* s = collectortest::addChild<CStateSwitch>(ui_, "ui:state-switch", "switch");
  for (const auto& [condition, tag] : std::vector<std::pair<const char*, const char*>>{
           {"ui.threshold-bridge=1", "ui:state-switch"}, {"", "core:object"}}) {
    CObject* data = nullptr;
    ASSERT_EQ(s->addChild(&data, CString("ui:state-data"), CString("state"), false), nullptr);
    EXPECT_EQ(collectortest::initWith(data, {{"if", condition}, {"state-tag", tag}}), "");
  }
  EXPECT_EQ(collectortest::initWith(s, {{"target", "ui.holder.panel"}}), "");
  CObject* panel = ui_->findObject(CString("ui.holder.panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(str(panel->getTag()), "core:object");
  // The first state is applied during init and recreates the panel even though its tag was already
  // "core:object". The lost "kind" attribute proves that this is a new object.
  EXPECT_EQ(str(panel->getAttrString("kind")), "");
  // The serial tells one object from another, so it reveals a replacement that leaves path and tag
  // the same.
  const u64 serial = panel->getSerial();
  // The same tag again recreates nothing; another tag replaces the target.
  collectortest::applyFloat(param("threshold"), 0, 0, {0.0});
  drain();
  EXPECT_EQ(ui_->findObject(CString("ui.holder.panel"))->getSerial(), serial);
  collectortest::applyFloat(param("threshold"), 0, 0, {1.0});
  drain();
  // The earlier pointer belongs to the object that was replaced, so the panel is fetched again by
  // its path.
  panel = ui_->findObject(CString("ui.holder.panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(str(panel->getTag()), "ui:state-switch");
  // The new object took the old one's place; it was not added next to it.
  EXPECT_EQ(holder->getChildCount(), 1);
}

// A target that names no object is left out, with a log line naming it; the
// switch still starts and replaces the targets that are there.
TEST_F(CStateSwitchTest, AMissingTargetIsSkippedAndTheOthersReplaced) {
  CObject* holder = stage<CObject>(ui_, "core:object", "holder", {});
  stage<CObject>(holder, "core:object", "first", {});
  stage<CObject>(holder, "core:object", "second", {});
  auto* s = collectortest::addChild<CStateSwitch>(ui_, "ui:state-switch", "switch");
  CObject* data = nullptr;
  ASSERT_EQ(s->addChild(&data, CString("ui:state-data"), CString("state"), false), nullptr);
  EXPECT_EQ(collectortest::initWith(data, {{"if", ""}, {"state-tag", "ui:state-switch"}}), "");
  // The console has to exist before the init below, as that is when the missing target is logged.
  test::CRecordingConsole console;
  // The missing name stands between two good ones, so the check on "second" shows that the work
  // goes on after the gap.
  EXPECT_EQ(collectortest::initWith(s, {{"target", "ui.holder.first ui.holder.gone ui.holder.second"}}), "");
  for (const char* name : {"ui.holder.first", "ui.holder.second"}) {
    CObject* replaced = ui_->findObject(CString(name));
    ASSERT_NE(replaced, nullptr) << name;
    EXPECT_EQ(str(replaced->getTag()), "ui:state-switch") << name;
  }
  EXPECT_EQ(holder->getChildCount(), 2);
  EXPECT_TRUE(std::any_of(console.lines.begin(), console.lines.end(), [](const std::string& line) {
    return line.find("ui.holder.gone") != std::string::npos;
  })) << "the missing target was not logged";
}

} // namespace
} // namespace kel::bindingtest
