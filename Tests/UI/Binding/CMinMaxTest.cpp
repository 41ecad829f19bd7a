// The minimum-maximum range and the value converter, fed by bridged ui-params.

#include "Support/CUIBindingTestSupport.h"

#include "UI/Binding/CMinMax.h"

namespace kel::bindingtest {
namespace {

// Counts "min-max-update" of a range.
class CUpdateCounter : public CObject {
public:
  // The base class registers first, then this class adds its handler. The cast in the handler
  // holds because it is entered only in this class's own info.
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    CEventHandler entry;
    entry.kind = 0;
    entry.handler = [](CObject* object) -> CError* {
      ++static_cast<CUpdateCounter*>(object)->count;
      return nullptr;
    };
    info->addEventHandler(CString("on-update"), entry);
  }
  i32 count = 0;
};

class CMinMaxTest : public CBindingTest {
protected:
  // The base fixture goes first because the counter is staged under its ui_.
  void SetUp() override {
    CBindingTest::SetUp();
    // Static, so the table outlives this function. The entry with the empty name and null pointers
    // ends it.
    static const CCreatorEntry table[] = {
        {"test-binding:update-counter", &createObjectOf<CUpdateCounter>, &CUpdateCounter::registerClassInfo},
        {"", nullptr, nullptr},
    };
    // SetUp runs for each test and registers the same table again; the result goes straight to
    // destroyError, so an error does not fail the test.
    destroyError(CApplication::registerCreatorTable(table));
    counter_ = stage<CUpdateCounter>(ui_, "test-binding:update-counter", "counter", {});
  }
  // Listening starts after the range is staged with its attributes, so count holds only the
  // updates caused by later changes.
  CMinMax* range(const char* name, const Attrs& attrs) {
    auto* made = stage<CMinMax>(ui_, "ui:min-max", name, attrs);
    counter_->listenObject(made->getFullName(), CString("min-max-update"), CString("on-update"));
    return made;
  }
  CUpdateCounter* counter_ = nullptr;
};

// Setting -60 again sends no update; -72 and the new scale power send one each, hence 2.
TEST_F(CMinMaxTest, DeclaredEndsChangeOnlyWhenDifferent) {
  CMinMax* r = range("meter", {{"min", "-60"}, {"max", "0"}, {"is-log", "true"}});
  EXPECT_EQ(r->getMin(), -60.0);
  EXPECT_TRUE(r->isLog());
  EXPECT_EQ(r->getScalePower(), 1.0); // absent: no curve
  ASSERT_EQ(r->setAttrText(CString("min"), CString("-60")), nullptr);
  EXPECT_EQ(counter_->count, 0);
  ASSERT_EQ(r->setAttrText(CString("min"), CString("-72")), nullptr);
  ASSERT_EQ(r->setAttrText(CString("scale-power"), CString("2")), nullptr);
  EXPECT_EQ(counter_->count, 2);
  EXPECT_EQ(r->getMin(), -72.0);
}

TEST_F(CMinMaxTest, UiParamsTakeTheEndsOver) {
  CParamBridge* threshold = bridge("threshold");
  bridge("outgain");
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> children;
    f64 min;
    f64 max;
  };
  // The first case takes the ends of the gain's own range. The last takes current values: the
  // threshold stands at -12 and the gain at 0. One end alone is not enough to replace the declared
  // pair.
  const Case cases[] = {
      {"gain range in dB", {{"ui-param-param-min-max", "^^outgain-bridge"}}, -12.0, 12.0},
      {"range without bridge keeps the declared ends", {{"ui-param-param-min-max", ""}}, -36.0, 36.0},
      {"only a minimum keeps the declared ends", {{"ui-param-min", "^^threshold-bridge"}}, -36.0, 36.0},
      {"both ends follow their parameters",
       {{"ui-param-min", "^^threshold-bridge"}, {"ui-param-max", "^^outgain-bridge"}},
       -12.0,
       0.0},
  };
  for (const Case& c : cases) {
    CMinMax* r = range("spectrum", {{"min", "-36"}, {"max", "36"}});
    for (const auto& [name, bridgePath] : c.children) {
      Attrs attrs = {{"bridge", bridgePath}};
      if (*bridgePath == '\0')
        attrs = {{"is-simple-attr", "true"}};
      uiParam(r, name, attrs);
    }
    EXPECT_NEAR(r->getMin(), c.min, 1e-9) << c.what;
    EXPECT_NEAR(r->getMax(), c.max, 1e-9) << c.what;
    // Released before the next case stages another range under the same name.
    r->releaseObject();
  }
  // The pair follows a change, and an inactive member makes the range 0..0.
  CMinMax* r = range("follow", {{"min", "-36"}, {"max", "36"}});
  uiParam(r, "ui-param-min", {{"bridge", "^^threshold-bridge"}});
  uiParam(r, "ui-param-max", {{"bridge", "^^outgain-bridge"}});
  // The change is made on the audio side and reaches the range only through drain.
  collectortest::applyFloat(param("threshold"), 0, 0, {-30.0});
  drain();
  EXPECT_NEAR(r->getMin(), -30.0, 1e-9);
  // Clearing the parameter makes the bridge forget it. Naming it again does not bring the value
  // back at once: the range reads 0..0 until drain delivers -30.
  ASSERT_EQ(threshold->setAttrText(CString("param"), CString("")), nullptr);
  ASSERT_EQ(threshold->setAttrText(CString("param"), CString("plugin.modMain.threshold")), nullptr);
  EXPECT_EQ(r->getMin(), 0.0);
  EXPECT_EQ(r->getMax(), 0.0);
  drain();
  EXPECT_NEAR(r->getMin(), -30.0, 1e-9);
}

TEST_F(CMinMaxTest, ConverterCopiesTheValueIntoATarget) {
  bridge("threshold");
  CObject* target = stage<CObject>(ui_, "core:object", "target", {{"shown", "7"}});
  struct Case {
    const char* integer;
    const char* ignoreNegative;
    const char* incr;
    f64 value;
    const char* shown;
  };
  // With whole numbers, 0.4 and an increment of -1 give -1, which is either dropped, leaving the
  // 7, or shown. 2.5 + 1 = 3.5 is shown as 4, so it is rounded and not cut off. Without whole
  // numbers, -2.25 + 0.5 is shown with four decimals.
  const Case cases[] = {
      {"true", "true", "-1", 0.4, "7"},   {"true", "false", "-1", 0.4, "-1"}, {"true", "true", "1", 2.5, "4"},
      {"false", "false", "0.5", -2.25, "-1.7500"},
  };
  for (const Case& c : cases) {
    // Back to 7, so that a value the converter ignored can be told from one it wrote.
    ASSERT_EQ(target->setAttrText(CString("shown"), CString("7")), nullptr);
    // The value is in place before the converter exists, so it must be copied when the ui-param is
    // attached, without a further change.
    collectortest::applyFloat(param("threshold"), 0, 0, {c.value});
    drain();
    auto* converter = stage<CObject>(ui_, "ui:ui-param-converter", "converter",
                                     {{"target", "^target"}, {"attr", "shown"}, {"incr", c.incr},
                                      {"is-integer", c.integer}, {"is-ignore-negative", c.ignoreNegative}});
    uiParam(converter, "ui-param", {{"bridge", "^^threshold-bridge"}});
    EXPECT_EQ(str(target->getAttrString("shown")), c.shown) << c.value << " " << c.incr;
    converter->releaseObject();
  }
}

} // namespace
} // namespace kel::bindingtest
