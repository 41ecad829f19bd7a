// The single-line field bound to a ui-param of a linked instance: it shows
// the converter's text, and a committed edit sets the element as one undo
// record.

#include "Support/CParamControlTestSupport.h"

#include "UI/Controls/CReadOutAlt.h"

namespace kel::bindingtest {
namespace {

class CReadOutAltParamTest : public CParamControlTest {
protected:
  void SetUp() override {
    CParamControlTest::SetUp();
    // The document's template of the ui-param child; its holder has no base tag.
    auto* holder = stage<CObject>(root_, "core:object", "ui-param-template", {});
    root_->setRuntimeTemplate(CString("ui:ui-param"), holder);
  }
  CReadOutAlt* field(const char* name, Attrs attrs) {
    attrs.emplace_back("ui-param-tag", "ui:ui-param");
    return stage<CReadOutAlt>(root_, "ui:readout-alt", name, attrs);
  }
  static std::string runKeys(CReadOutAlt* f, const std::vector<u32>& codes) {
    for (u32 code : codes) {
      CAttrMap data;
      data.findOrInsert(CString("keycode"))->value.setInt(static_cast<i32>(code));
      if (CError* error = f->runEvent(CString("key-press"), &data))
        return takeLines(error);
    }
    return "";
  }
  std::string valueText(CUIParam* p) {
    CString text;
    p->getValueText(0, text, 0, -1, -1);
    return text.toStdString();
  }
};

TEST_F(CReadOutAltParamTest, ShowsTheValueTextAndACommitIsOneUndoRecord) {
  CReadOutAlt* f = field("threshold", {{"bridge", "ui.threshold-bridge"}, {"element", "0"}});
  ASSERT_NE(f, nullptr);
  CUIParam* p = f->getUIParam();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getName().toStdString(), "ui-param");
  EXPECT_TRUE(p->isActive()) << valueText(p) << " " << f->getElement();
  EXPECT_FALSE(f->isDisabled());
  EXPECT_EQ(f->getText().toStdString(), valueText(p));
  EXPECT_EQ(f->getText().toStdString().rfind("-12", 0), 0u) << f->getText().toStdString();

  ASSERT_EQ(f->runEvent(CString("focus")), nullptr);
  ASSERT_EQ(runKeys(f, {0xE014, '-', '3', '0'}), "");
  EXPECT_EQ(f->getText().toStdString(), "-30");
  EXPECT_EQ(group("threshold", 0)[0], -12.0); // nothing is sent while typing
  ASSERT_EQ(f->runEvent(CString("blur")), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -30.0, 1e-9);
  EXPECT_EQ(applied(), std::vector<std::string>{"Threshold change (Kick)"});
  EXPECT_EQ(f->getText().toStdString(), valueText(p)); // the converter's text comes back

  // Text the converter cannot read changes nothing; an unchanged text sends nothing.
  for (const std::vector<u32>& keys : {std::vector<u32>{0xE014, 'x'}, std::vector<u32>{'1', 0xE004}}) {
    ASSERT_EQ(f->runEvent(CString("focus")), nullptr);
    ASSERT_EQ(runKeys(f, keys), "");
    ASSERT_EQ(f->runEvent(CString("blur")), nullptr);
    drain();
    EXPECT_NEAR(group("threshold", 0)[0], -30.0, 1e-9);
    EXPECT_EQ(applied().size(), 1u);
  }

  // The instance's undo brings the value and the text back.
  undo();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0, 1e-9);
  EXPECT_EQ(f->getText().toStdString(), valueText(p));
}

TEST_F(CReadOutAltParamTest, ElementAndDefaultValue) {
  CReadOutAlt* f = field("points", {{"bridge", "ui.points-bridge"}, {"element", "1"}, {"default-value", "none"}});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->getText().toStdString().rfind("2", 0), 0u) << f->getText().toStdString();
  ASSERT_EQ(f->setAttrInt(CString("element"), 2), nullptr);
  EXPECT_EQ(f->getText().toStdString().rfind("3", 0), 0u);
  // Without an element the value text is empty and the default shows; the
  // field stays enabled.
  ASSERT_EQ(f->setAttrInt(CString("element"), -1), nullptr);
  EXPECT_EQ(f->getText().toStdString(), "none");
  EXPECT_FALSE(f->isDisabled());
}

TEST_F(CReadOutAltParamTest, AMissingTemplateFailsInit) {
  auto* made = collectortest::addChild<CReadOutAlt>(root_, "ui:readout-alt", "f");
  const std::string message =
      collectortest::initWith(made, {{"bridge", "ui.threshold-bridge"}, {"ui-param-tag", "ui:none"}});
  EXPECT_EQ(message.substr(0, message.find('\n')), "Run-time template 'ui:none' does not exist.");
}

} // namespace
} // namespace kel::bindingtest
