// The parameter readout: bound to a ui-param it shows the converter's text,
// drags and wheels through its controller and sets typed values as one
// change; its default ui-param and "default-value" fill an empty text; a
// readout bound to nothing stays disabled and only shows what is typed.

#include "UI/Controls/CReadOut.h"
#include "UI/Text/CTextWrapper.h"

#include "CSliderTestSupport.h"

namespace kel::bindingtest {
namespace {

// The controller as the document's template declares it for readouts.
class CTestReadoutController : public CUIParamController {
public:
  [[nodiscard]] CError* init() override {
    KEL_TRY(setAttrText(CString("interface-client"), CString("ui.client")));
    KEL_TRY(setAttrText(CString("sensitivity"), CString("1.0")));
    return CUIParamController::init();
  }
};

// A template of another class.
class CNotAController : public CView {};

const CCreatorEntry kReadoutTestTable[] = {
    {"test:readout-controller", &createObjectOf<CTestReadoutController>, &CUIParamController::registerClassInfo},
    {"test:not-a-controller", &createObjectOf<CNotAController>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CReadOutTest : public CSliderTest {
protected:
  void SetUp() override {
    CSliderTest::SetUp();
    if (CCreatorRegistry::find(CString("test:readout-controller")) == nullptr)
      destroyError(CApplication::registerCreatorTable(kReadoutTestTable));
    // Run-time templates without a base tag: the name is the creator.
    for (const char* tag : {"ui:ui-param", "test:readout-controller", "test:not-a-controller"}) {
      CObject* holder = stage<CObject>(root_, "core:object", (std::string("template-") + tag).c_str(), {});
      root_->setRuntimeTemplate(CString(tag), holder);
    }
  }

  // A readout made as the document makes one: its attributes given at creation.
  CReadOut* readout(const char* name, Attrs attrs, std::string* error = nullptr) {
    attrs.insert(attrs.begin(), {{"font-name", "shared::font.synthetic"},
                                 {"ui-param-tag", "ui:ui-param"},
                                 {"ui-param-controller-tag", "test:readout-controller"},
                                 {"needs-ui-param-controller", "true"},
                                 {"is-vertical-controller", "true"},
                                 {"element", "0"}});
    CAttrMap map;
    for (const auto& [attr, value] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(value));
    CReadOut* r = nullptr;
    const std::string lines =
        takeLines(root_->createChild<CReadOut>(r, CString("ui:readout"), CString(name), false, &map, nullptr));
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    drain();
    return r;
  }

  static std::string title(CReadOut* r) { return str(r->getAttrString("title")); }

  // Types text as the first paragraph and commits it.
  static void commit(CReadOut* r, const char* text) {
    r->getTextWrapper()->setParagraphText(0, CString(text));
    ASSERT_EQ(r->notifyTextChanged(), nullptr);
  }
};

TEST_F(CReadOutTest, ShowsTheConverterTextAndDragsAndWheelsThroughTheController) {
  CReadOut* r = readout("readout", {{"bridge", "ui.threshold-bridge"}});
  ASSERT_NE(r->getUIParam(), nullptr);
  ASSERT_NE(r->getController(), nullptr);
  EXPECT_FALSE(r->isDisabled());
  CString expected;
  r->getUIParam()->getValueText(0, expected);
  EXPECT_EQ(title(r), str(expected));
  EXPECT_EQ(title(r), "-12");

  CAttrMap wheel = event({{"delta", 1.0}});
  ASSERT_EQ(r->onMouseWheel(&wheel), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0 + 72.0 * 0.02, 1e-9);
  r->getUIParam()->getValueText(0, expected);
  EXPECT_EQ(title(r), str(expected));

  // Upward drag of 25 pixels at the drag precision 0.004.
  pointerAt(10.0, 40.0);
  CAttrMap press = event({{"x", 10.0}, {"y", 40.0}});
  ASSERT_EQ(r->onMousePress(&press), nullptr);
  pointerAt(10.0, 15.0);
  CAttrMap move = event({{"x", 10.0}, {"y", 15.0}, {"button", 'L'}}, {"is-button-l"});
  ASSERT_EQ(r->onMouseMove(&move), nullptr);
  CAttrMap release = event({{"x", 10.0}, {"y", 15.0}});
  ASSERT_EQ(r->onMouseRelease(&release), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0 + 72.0 * (0.02 + 25.0 * 0.004), 1e-9);
  r->getUIParam()->getValueText(0, expected);
  EXPECT_EQ(title(r), str(expected));
  EXPECT_EQ(applied().size(), 2u);
}

// Typed text sets the parameter as one undo record; the title shows the
// parameter's own text; the text already shown changes nothing; an empty
// text takes "default-value"; text the converter cannot read changes nothing.
TEST_F(CReadOutTest, CommittedTextSetsTheParameter) {
  CReadOut* r = readout("readout", {{"bridge", "ui.threshold-bridge"}, {"default-value", "-30"}});
  struct Case {
    const char* typed;
    f64 plain;
    size_t records;
  };
  const Case cases[] = {
      {"3", 3.0, 1}, {"3", 3.0, 1}, {"", -30.0, 2}, {"loud", -30.0, 2}, {"-6.5", -6.5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    commit(r, c.typed);
    drain();
    EXPECT_NEAR(group("threshold", 0)[0], c.plain, 1e-9);
    EXPECT_EQ(applied().size(), c.records);
    CString shown;
    r->getUIParam()->getValueText(0, shown);
    EXPECT_EQ(title(r), str(shown));
  }
}

// An empty value text (a ui-param whose bridge is not there yet) shows the
// default ui-param's text of the same element; "default-value" wins over it.
TEST_F(CReadOutTest, EmptyTextFallsBackToTheDefaults) {
  CReadOut* r = readout("readout", {{"bridge", "ui.later-bridge"}, {"bridge-def", "ui.points-bridge"},
                                    {"element", "2"}});
  ASSERT_NE(r->getUIParam(), nullptr);
  ASSERT_NE(r->getDefaultUIParam(), nullptr);
  EXPECT_TRUE(r->isDisabled());
  CString third;
  r->getDefaultUIParam()->getValueText(2, third);
  EXPECT_EQ(str(third), "3");
  EXPECT_EQ(title(r), "3");
  CReadOut* named = readout("named", {{"bridge", "ui.later-bridge"}, {"bridge-def", "ui.points-bridge"},
                                      {"element", "2"}, {"default-value", "none"}});
  EXPECT_EQ(title(named), "none");
}

// Unbound: no ui-param, disabled, and a commit only replaces the title.
TEST_F(CReadOutTest, UnboundReadoutOnlyShowsWhatIsTyped) {
  CReadOut* r = readout("readout", {});
  EXPECT_EQ(r->getUIParam(), nullptr);
  EXPECT_EQ(r->getController(), nullptr);
  EXPECT_EQ(r->getElement(), -1);
  EXPECT_TRUE(r->isDisabled());
  commit(r, "hello");
  EXPECT_EQ(title(r), "hello");
}

// With drags disabled presses, moves and releases leave the value; the wheel still steps it.
TEST_F(CReadOutTest, DragDisabledKeepsTheWheel) {
  CReadOut* r = readout("readout", {{"bridge", "ui.threshold-bridge"}, {"is-ui-param-controller-drag-disabled", "true"}});
  pointerAt(10.0, 40.0);
  CAttrMap press = event({{"x", 10.0}, {"y", 40.0}});
  ASSERT_EQ(r->onMousePress(&press), nullptr);
  EXPECT_FALSE(r->getController()->isDragging());
  pointerAt(10.0, 15.0);
  CAttrMap move = event({{"x", 10.0}, {"y", 15.0}});
  ASSERT_EQ(r->onMouseMove(&move), nullptr);
  ASSERT_EQ(r->onMouseRelease(&move), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0, 1e-9);
  CAttrMap wheel = event({{"delta", -1.0}});
  ASSERT_EQ(r->onMouseWheel(&wheel), nullptr);
  drain();
  EXPECT_NEAR(group("threshold", 0)[0], -12.0 - 72.0 * 0.02, 1e-9);
}

// "element" set to its own value does not refresh; another value rebinds.
TEST_F(CReadOutTest, ElementRebindsOnlyOnChange) {
  CReadOut* r = readout("readout", {{"bridge", "ui.points-bridge"}});
  ASSERT_EQ(r->setAttrText(CString("title"), CString("stale")), nullptr);
  ASSERT_EQ(r->setAttrText(CString("element"), CString("0")), nullptr);
  EXPECT_EQ(title(r), "stale");
  ASSERT_EQ(r->setAttrText(CString("element"), CString("1")), nullptr);
  CString second;
  r->getUIParam()->getValueText(1, second);
  EXPECT_EQ(title(r), str(second));
  ASSERT_EQ(r->setAttrText(CString("element"), CString("-1")), nullptr);
  EXPECT_TRUE(r->isDisabled());
}

// A missing template fails init; a controller template of another class
// leaves the readout without a controller.
TEST_F(CReadOutTest, Templates) {
  std::string error;
  readout("broken", {{"bridge", "ui.threshold-bridge"}, {"ui-param-tag", "ui:nope"}}, &error);
  EXPECT_NE(error.find("Run-time template 'ui:nope' does not exist."), std::string::npos) << error;
  CReadOut* other = readout("other", {{"bridge", "ui.threshold-bridge"},
                                      {"ui-param-controller-tag", "test:not-a-controller"}});
  EXPECT_NE(other->getUIParam(), nullptr);
  EXPECT_EQ(other->getController(), nullptr);
}

} // namespace
} // namespace kel::bindingtest
