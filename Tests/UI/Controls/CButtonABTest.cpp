// The A/B button against the real link: clicks flip the side and send
// "on-ab" once each, the parameter only updates the display, the companion
// made later gets the state when it is ready, and the labels follow the
// side and the press.

#include "UI/Binding/CPluginControl.h"
#include "UI/Controls/CButtonAB.h"

#include "CBoundControlTestSupport.h"

namespace kel::bindingtest {
namespace {

// Adds the stored A/B state and the plugin control to the bound control fixture, and builds the
// button step by step so that a test can look at the errors of its init calls.
class CButtonABTest : public CBoundControlTest {
protected:
  void SetUp() override {
    CBoundControlTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be checked
    // before its objects are used here.
    if (HasFatalFailure())
      return;
    stage<CObject>(ui_, "core:shared-attribute", "ab-state",
                   {{"storage-type", "global"}, {"attribute", "value"}, {"def-value", "0"}});
    // The button's init fails without a plugin control, so it is made before any button.
    stage<CPluginControl>(ui_, "ui:plugin-control", "plugin-control",
                          {{"interface-client", "^client"}, {"param-registry", "param-registry"}});
    drain();
  }

  // The A/B button "ab" with its labels and state parameter; the companion
  // "copy" is made before it when copyFirst.
  CButtonAB* makeAB(std::string* error = nullptr) {
    // The button is added without running its init steps, because its labels and state parameter
    // must be in place before initChilds. Each later step runs only if the one before it gave no
    // error text.
    auto* ab = collectortest::addChild<CButtonAB>(root_, "ui:button-ab", "ab");
    // The path may name a button that does not exist yet; the link is made when that button
    // appears.
    EXPECT_EQ(ab->setAttrText(CString("copy-button-path"), CString("^copy")), nullptr);
    std::string lines = takeLines(ab->init());
    if (lines.empty())
      lines = takeLines(ab->initAttrs());
    if (lines.empty()) {
      CView* labels = stage<CView>(ab, "ui:view", "labels", {});
      stage<CView>(labels, "ui:view", "a", {});
      stage<CView>(labels, "ui:view", "b", {});
      state_ = uiParam(ab, "ui-param-ab-state",
                       {{"shared-attribute", "ui.ab-state"}, {"shared-attribute-value", "{*/ui.ab-state value}"}});
      lines = takeLines(ab->initChilds());
    }
    // A caller that passes a string gets the error text to judge; otherwise an error fails the
    // test here.
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    return ab;
  }
  CButton* makeCopy() { return stage<CButton>(root_, "ui:button-base", "copy", {}); }

  // Puts the whole visible state in one string: the button's side, the companion's side if there
  // is one, and the two label colors. On side A this reads "A copy A Selection/ButtonAB".
  static std::string side(CButtonAB* ab, CButton* copy) {
    auto* a = dynamic_cast<CView*>(ab->findObject(CString(".labels.a")));
    auto* b = dynamic_cast<CView*>(ab->findObject(CString(".labels.b")));
    std::string out = ab->isStateActive(CString("b-state")) ? "B" : "A";
    if (copy != nullptr)
      out += copy->isStateActive(CString("b-state")) ? " copy B" : " copy A";
    return out + " " + str(a->getAttrString("color")) + "/" + str(b->getAttrString("color"));
  }
  // The fallback "none" differs from the stored numbers, so a value that was never written shows
  // up as such.
  static std::string stored() {
    CString text;
    CAppData::readString(text, CAppData::getGlobal(), CString("ab-state"), CString("none"));
    return str(text);
  }
  // A press followed by a release makes one click.
  static void click(CButtonAB* ab) {
    CAttrMap data;
    EXPECT_EQ(ab->runEvent(CString("mouse-press"), &data), nullptr);
    EXPECT_EQ(ab->runEvent(CString("mouse-release"), &data), nullptr);
  }

  // Set by makeAB once the labels exist, so it stays null if an earlier step fails.
  CUIParam* state_ = nullptr;
};

TEST_F(CButtonABTest, TwoClicksSendTwiceAndEndOnA) {
  CButton* copy = makeCopy();
  CButtonAB* ab = makeAB();
  EXPECT_EQ(side(ab, copy), "A copy A Selection/ButtonAB");
  // Empties the log of what setting up has sent, so the final check counts the clicks alone.
  takeLog();
  click(ab);
  drain();
  EXPECT_EQ(side(ab, copy), "B copy B ButtonAB/Selection");
  EXPECT_EQ(stored(), "1.0000");
  click(ab);
  drain();
  EXPECT_EQ(side(ab, copy), "A copy A Selection/ButtonAB");
  EXPECT_EQ(stored(), "0.0000");
  // Two entries for two clicks: the parameter change that comes back after a click must not send
  // again.
  EXPECT_EQ(takeLog(), (std::vector<std::string>{"exchange-shadow-preset", "exchange-shadow-preset"}));
}

TEST_F(CButtonABTest, ParameterOnlyUpdatesTheDisplay) {
  CButtonAB* ab = makeAB();
  takeLog();
  // Values between the two ends are rounded to a side: 0.6 shows B and 0.4 shows A.
  for (const auto& [value, shown] : std::vector<std::pair<const char*, const char*>>{
           {"0.6", "B ButtonAB/Selection"}, {"0.4", "A Selection/ButtonAB"}, {"1", "B ButtonAB/Selection"}}) {
    ASSERT_EQ(state_->setAttrText(CString("shared-attribute-value"), CString(value)), nullptr);
    drain();
    EXPECT_EQ(side(ab, nullptr), shown) << value;
  }
  // Three changes of side, and nothing was sent, because only a click sends.
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(CButtonABTest, CompanionMadeLaterAndPressedLabels) {
  CButtonAB* ab = makeAB();
  ASSERT_EQ(state_->setAttrText(CString("shared-attribute-value"), CString("1")), nullptr);
  // The state is already B when the companion is made. It takes that side over with no click and
  // no drain.
  CButton* copy = makeCopy();
  EXPECT_EQ(side(ab, copy), "B copy B ButtonAB/Selection");

  auto* a = ab->findObject(CString(".labels.a"));
  auto* b = ab->findObject(CString(".labels.b"));
  CAttrMap data;
  // Both labels get the pressed border, not only the one of the current side, and both lose it on
  // cancel.
  ASSERT_EQ(ab->runEvent(CString("mouse-press"), &data), nullptr);
  EXPECT_EQ(str(a->getAttrString("outer-border")), "LT1 BR-1");
  EXPECT_EQ(str(b->getAttrString("outer-border")), "LT1 BR-1");
  ASSERT_EQ(ab->runEvent(CString("mouse-cancel"), &data), nullptr);
  EXPECT_EQ(str(a->getAttrString("outer-border")), "");
  EXPECT_EQ(str(b->getAttrString("outer-border")), "");
  EXPECT_TRUE(ab->isStateActive(CString("b-state"))); // a cancel is no click
}

TEST_F(CButtonABTest, MissingLabelsOrPluginControlFail) {
  auto* bare = collectortest::addChild<CButtonAB>(root_, "ui:button-ab", "bare");
  ASSERT_EQ(bare->init(), nullptr);
  ASSERT_EQ(bare->initAttrs(), nullptr);
  // Without labels the first two steps succeed and initChilds fails, naming the missing path.
  EXPECT_NE(takeLines(bare->initChilds()).find(".labels"), std::string::npos);

  ASSERT_NE(ui_->findObject(CString(".plugin-control")), nullptr);
  // The fixture's plugin control is taken away, so this button fails in init already, before its
  // children matter.
  ui_->findObject(CString(".plugin-control"))->releaseObject();
  auto* lone = collectortest::addChild<CButtonAB>(root_, "ui:button-ab", "lone");
  EXPECT_NE(takeLines(lone->init()).find("plugin-control"), std::string::npos);
}

} // namespace
} // namespace kel::bindingtest
