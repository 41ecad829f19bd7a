/*
 * Checks the converter for ratios, which holds a ratio such as "4:1" as the slope 0.25. The
 * fixture's range is reversed, from 5 down to 0.05, so limiting and mapping have to work with a
 * minimum above the maximum. The tests read ratios, print them, follow the arc tangent curve in
 * both directions and check the required "decimals" attribute.
 */
#include "Audio/Converters/CAudioParamConverterRatio.h"

#include "CAudioParamConverterTestSupport.h"

#include <cmath>

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

// Ranges are declared as "1:5" to "20:1", which read as 5 to 0.05: reversed.
class CRatioConverterTest : public CConverterTest {
protected:
  void SetUp() override {
    CConverterTest::SetUp();
    ratio_ = make<CAudioParamConverterRatio>("audio:cvt-ratio", "ratio",
                                             {{"is-discrete", "false"}, {"decimals", "2"}});
    setRanges(info_, {{5.0, 0.05}});
  }

  CAudioParamConverterRatio* ratio_ = nullptr;
  CAudioParamInfo info_;
};

TEST_F(CRatioConverterTest, ReadsRatios) {
  struct Case {
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // "a:b" reads as b / a, and a lone "4" means "4:1". Slopes within 0.001 of one are moved off it:
  // "1:1" becomes 0.999 and "1:1.0005" becomes 1.001. Extra colons and whitespace around the
  // numbers are skipped, but a blank alone does not part two numbers. "4:0" is a valid slope of 0,
  // while "0:1" would divide by zero and fails. Failure gives 5 bounded and 0.5 unbounded.
  const Case cases[] = {
      {"4:1", 0.25, 0.25, true},        {" 4 : 1 ", 0.25, 0.25, true}, {"4", 0.25, 0.25, true},
      {"1:4", 4.0, 4.0, true},          {"1:1", 0.999, 0.999, true},   {"1:1.0005", 1.001, 1.001, true},
      {"1.0005:1", 0.999, 0.999, true}, {"20:1", 0.05, 0.05, true},    {"40:1", 0.05, 0.025, true},
      {"1:5", 5.0, 5.0, true},          {"1:10", 5.0, 10.0, true},     {"::4::1::", 0.25, 0.25, true},
      {"\t2\r:\n1", 0.5, 0.5, true},    {"4:0", 0.05, 0.0, true},      {"0:1", 5.0, 0.5, false},
      {"1:2:3", 5.0, 0.5, false},       {"", 5.0, 0.5, false},         {":", 5.0, 0.5, false},
      {"x:1", 5.0, 0.5, false},         {"4:x", 5.0, 0.5, false},      {"4 1", 5.0, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(ratio_->textToReal(info_, 0, CString(c.text), &ok), c.bounded);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_DOUBLE_EQ(ratio_->textToRealUnbounded(info_, 0, CString(c.text), &ok), c.unbounded);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(CRatioConverterTest, PrintsRatios) {
  auto* one = make<CAudioParamConverterRatio>("audio:cvt-ratio", "ratio1", {{"decimals", "1"}});
  struct Case {
    const CAudioParamConverterRatio* converter;
    f64 slope;
    i32 mode;
    const char* text;
  };
  // Slopes below one print as 1 / slope to one, so 0.05 gives "20.0:1"; those above print as one
  // to the slope. From 10 on, one decimal is dropped. Mode 1 uses one decimal, which leaves none
  // for "20:1".
  const Case cases[] = {
      {ratio_, 0.25, 0, "4.00:1"},  {ratio_, 0.05, 0, "20.0:1"}, {ratio_, 0.999, 0, "1.00:1"},
      {ratio_, 1.001, 0, "1:1.00"}, {ratio_, 5.0, 0, "1:5.00"},  {ratio_, 20.0, 0, "1:20.0"},
      {ratio_, 0.25, 2, "4.00:1"},  {ratio_, 0.25, 3, "4.00:1"}, {ratio_, 0.25, 1, "4.0:1"},
      {ratio_, 0.05, 1, "20:1"},    {ratio_, 5.0, 1, "1:5.0"},   {ratio_, 20.0, 1, "1:20"},
      {one, 0.25, 0, "4.0:1"},      {one, 0.05, 0, "20:1"},      {one, 20.0, 0, "1:20"},
      {ratio_, 0.0, 0, "inf:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slope << " with " << c.converter->getDecimals() << " mode "
                                    << c.mode);
    EXPECT_EQ(str(c.converter->realToText(info_, 0, noData_, c.mode, c.slope)), c.text);
  }
}

TEST_F(CRatioConverterTest, ArcTangentMapping) {
  // The steps are even in the angle, not in the slope: n = 0.5 gives a slope of about 0.86, where
  // a straight line would give 2.525. As lo is the larger angle, the slope falls while n rises.
  const f64 lo = std::atan(5.0);
  const f64 hi = std::atan(0.05);
  for (f64 n : {0.0, 0.25, 0.5, 1.0}) {
    SCOPED_TRACE(n);
    const f64 slope = std::tan(lo + n * (hi - lo));
    EXPECT_NEAR(ratio_->normalizedToReal(info_, 0, n), slope, 1e-12);
    EXPECT_NEAR(ratio_->realToNormalized(info_, 0, slope), n, 1e-12);
  }
  EXPECT_NEAR(ratio_->normalizedToReal(info_, 0, 0.0), 5.0, 1e-12);
  EXPECT_NEAR(ratio_->normalizedToReal(info_, 0, 1.0), 0.05, 1e-12);
  // The display is the real value; out-of-range displays are limited.
  EXPECT_NEAR(ratio_->displayToNormalized(info_, 0, 0.01), 1.0, 1e-12);
  // Because the range is reversed, a display above 5 lands on 0 and one below 0.05 on 1.
  EXPECT_NEAR(ratio_->displayToNormalized(info_, 0, 10.0), 0.0, 1e-12);
}

TEST_F(CRatioConverterTest, DecimalsMustLieWithinOneToTen) {
  EXPECT_NE(make<CAudioParamConverterRatio>("audio:cvt-ratio", "ten", {{"decimals", "10"}}), nullptr);
  // Both values lie just outside the limits. Zero is refused here, although the gain converter
  // accepts it.
  for (const char* decimals : {"0", "11"}) {
    SCOPED_TRACE(decimals);
    const std::string lines = initError("audio:cvt-ratio", {{"decimals", decimals}});
    EXPECT_EQ(lines.substr(0, lines.find('\n')), std::string("Invalid decimals ") + decimals + " specified.");
    EXPECT_NE(lines.find("Sources/Audio/Converters/CAudioParamConverterRatio( "), std::string::npos) << lines;
  }
  const std::string absent = initError("audio:cvt-ratio", {});
  // A missing attribute is an error too. Its empty text goes into the message, which leaves two
  // blanks in a row.
  EXPECT_EQ(absent.substr(0, absent.find('\n')), "Invalid decimals  specified.");
}

} // namespace
} // namespace kel
