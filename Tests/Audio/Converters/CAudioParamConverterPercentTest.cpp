/*
 * Checks the converter that shows real values from 0 to 1 as percent. One record is plain, and the
 * other gives the value 0.25 the switch name "Auto", so the same input can be compared with and
 * without a switch. The tests read text, print it by mode and convert display values.
 */
#include "Audio/Converters/CAudioParamConverterPercent.h"

#include "CAudioParamConverterTestSupport.h"

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

class CPercentConverterTest : public CConverterTest {
protected:
  void SetUp() override {
    CConverterTest::SetUp();
    percent_ = make<CAudioParamConverterPercent>("audio:cvt-percent", "percent", {{"label", "%"}});
    setRanges(plain_, {{0.0, 1.0}});
    setRanges(switched_, {{0.0, 1.0}});
    // Lies inside the range on purpose of the comparison: 0.25 prints "25.0" with plain_ and
    // "Auto" with this record.
    switched_.switchValues().add(0.25);
    switched_.switchNames().add("Auto");
  }

  CAudioParamConverterPercent* percent_ = nullptr;
  CAudioParamInfo plain_;
  CAudioParamInfo switched_;
};

TEST_F(CPercentConverterTest, ReadsPercentAndTheFirstSwitchName) {
  struct Case {
    const CAudioParamInfo* info;
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // The number is divided by 100, so "150" is 1.5 unbounded and 1 bounded. Switch names are
  // compared with regard to case: "auto" fails, and failure gives 0 on both paths.
  const Case cases[] = {
      {&plain_, "50", 0.5, 0.5, true},       {&plain_, "150", 1.0, 1.5, true},
      {&plain_, "-5", 0.0, -0.05, true},     {&plain_, "x", 0.0, 0.0, false},
      {&plain_, "Auto", 0.0, 0.0, false},    {&switched_, "Auto", 0.25, 0.25, true},
      {&switched_, "auto", 0.0, 0.0, false}, {&switched_, "12.5", 0.125, 0.125, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(percent_->textToReal(*c.info, 0, CString(c.text), &ok), c.bounded);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_DOUBLE_EQ(percent_->textToRealUnbounded(*c.info, 0, CString(c.text), &ok), c.unbounded);
    EXPECT_EQ(ok, c.ok);
  }
  // A switch value outside the range is limited, also unbounded.
  CAudioParamInfo wide;
  setRanges(wide, {{0.0, 1.0}});
  wide.switchValues().add(2.0);
  wide.switchNames().add("Max");
  // A typed "150" keeps its 1.5 on this path, but the switch value 2.0 comes back as 1.
  EXPECT_DOUBLE_EQ(percent_->textToRealUnbounded(wide, 0, CString("Max"), nullptr), 1.0);
  EXPECT_DOUBLE_EQ(percent_->textToReal(wide, 0, CString("Max"), nullptr), 1.0);
}

TEST_F(CPercentConverterTest, PrintsPercentOrTheFirstSwitchName) {
  struct Case {
    const CAudioParamInfo* info;
    f64 value;
    i32 mode;
    const char* text;
  };
  // Mode 1 prints whole percent, so 0.1255 gives "13"; the others print one decimal. A value close
  // to the switch value takes its name, as 0.2501 does, while 0.26 is too far away.
  const Case cases[] = {
      {&plain_, 0.5, 1, "50"},       {&plain_, 0.5, 0, "50.0"},     {&plain_, 0.5, 2, "50.0"},
      {&plain_, 0.5, 3, "50.0"},     {&plain_, 0.1234, 0, "12.3"},  {&plain_, 0.1255, 1, "13"},
      {&plain_, 0.25, 0, "25.0"},    {&switched_, 0.25, 0, "Auto"}, {&switched_, 0.2501, 1, "Auto"},
      {&switched_, 0.26, 0, "26.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
    EXPECT_EQ(str(percent_->realToText(*c.info, 0, noData_, c.mode, c.value)), c.text);
  }
}

TEST_F(CPercentConverterTest, DisplayIsInPercent) {
  EXPECT_DOUBLE_EQ(percent_->normalizedToDisplay(plain_, 0, 0.5), 50.0);
  EXPECT_DOUBLE_EQ(percent_->normalizedToReal(plain_, 0, 0.5), 0.5);
  // Display values are 100 times the real ones and are limited on the way back, so 150 lands on 1
  // and -10 on 0.
  EXPECT_DOUBLE_EQ(percent_->displayToNormalized(plain_, 0, 50.0), 0.5);
  EXPECT_DOUBLE_EQ(percent_->displayToNormalized(plain_, 0, 150.0), 1.0);
  EXPECT_DOUBLE_EQ(percent_->displayToNormalized(plain_, 0, -10.0), 0.0);
}

} // namespace
} // namespace kel
