/*
 * Checks the real-number converter in both directions: texts are read against a parameter range,
 * values are printed with a set number of decimals, and the decimals attribute is checked at
 * initialisation. The converters are made through the fixture, so their attributes pass through
 * the same stages as in a document, and tables of cases then run against them. A range has to be
 * set before reading, because a text that cannot be read gives the range minimum in the bounded
 * call.
 */
#include "Audio/Converters/CAudioParamConverterReal.h"

#include "CAudioParamConverterTestSupport.h"

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

TEST_F(CConverterTest, RealReadsPlainNumbersWithinTheRange) {
  auto* real = make<CAudioParamConverterReal>("audio:cvt-real", "real1", {{"decimals", "1"}});
  CAudioParamInfo info;
  setRanges(info, {{-72.0, 0.0}});
  struct Case {
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // "5" lies above the maximum 0, so the bounded read gives 0 and the unbounded one keeps 5;
  // limiting still counts as ok. A leading space makes the text unreadable.
  const Case cases[] = {
      {"-18", -18.0, -18.0, true},    {"5", 0.0, 5.0, true},      {"-100", -72.0, -100.0, true},
      {"-1.5e1", -15.0, -15.0, true}, {"abc", -72.0, 0.0, false}, {" -18", -72.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails the
    // check.
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(real->textToReal(info, 0, CString(c.text), &ok), c.bounded);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_DOUBLE_EQ(real->textToRealUnbounded(info, 0, CString(c.text), &ok), c.unbounded);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(CConverterTest, RealPrintsWithItsDecimals) {
  auto* two = make<CAudioParamConverterReal>("audio:cvt-real", "real", {{"decimals", "2"}});
  auto* one = make<CAudioParamConverterReal>("audio:cvt-real", "real1", {{"decimals", "1"}});
  auto* none = make<CAudioParamConverterReal>("audio:cvt-real", "real0", {{"decimals", "0"}});
  CAudioParamInfo info;
  setRanges(info, {{-100.0, 100.0}});
  struct Case {
    const CAudioParamConverterReal* converter;
    f64 value;
    i32 mode;
    const char* text;
  };
  // Mode 1 ignores the set decimals: the converter with none prints 0.25 as 0.3. 9.96 is below 10
  // but would round to 10.0, so it already prints as an integer.
  const Case cases[] = {
      {two, -12.3456, 0, "-12.35"},
      {two, 0.5, 2, "0.50"},
      {two, -12.3456, 3, "-12.35"},
      {one, -18.0, 0, "-18.0"},
      {none, 3.6, 0, "4"},
      {none, -2.5, 2, "-3"},
      // Compact: one decimal below 10, integers from there.
      {two, 9.94, 1, "9.9"},
      {two, 9.96, 1, "10"},
      {two, -72.0, 1, "-72"},
      {none, 0.25, 1, "0.3"},
      {one, -0.04, 1, "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " with " << c.converter->getDecimals() << " mode "
                                    << c.mode);
    EXPECT_EQ(str(c.converter->realToText(info, 0, noData_, c.mode, c.value)), c.text);
  }
}

TEST_F(CConverterTest, RealDecimalsMustLieWithinZeroToTen) {
  EXPECT_NE(make<CAudioParamConverterReal>("audio:cvt-real", "absent", {}), nullptr);
  EXPECT_NE(make<CAudioParamConverterReal>("audio:cvt-real", "ten", {{"decimals", "10"}}), nullptr);
  for (const char* decimals : {"11", "-1"}) {
    SCOPED_TRACE(decimals);
    const std::string lines = initError("audio:cvt-real", {{"decimals", decimals}});
    // The message has to be the whole first line; the trace lines after it are only searched.
    EXPECT_EQ(lines.substr(0, lines.find('\n')), std::string("Invalid decimals ") + decimals + " specified.");
    EXPECT_NE(lines.find("Sources/Audio/Converters/CAudioParamConverterReal( "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" // failing"), std::string::npos) << lines;
  }
}

} // namespace
} // namespace kel
