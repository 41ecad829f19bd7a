/*
 * Checks the time converter, which keeps values in seconds but prints, reads and displays them in
 * a unit set by its scale, such as 0.001 for milliseconds. The fixture builds five converters: two
 * that differ in scale, and three that each turn on one flag. Printing, reading and mapping are
 * then compared across them over one shared range, and a last test covers the stored attributes
 * and the refused scales.
 */
#include "Audio/Converters/CAudioParamConverterTime.h"

#include "CAudioParamConverterTestSupport.h"

#include <cmath>

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

// The converters are made anew for each test. The fixture does not release them itself; they hang
// under the root that the base class releases in TearDown.
class CTimeConverterTest : public CConverterTest {
protected:
  void SetUp() override {
    // Has to run first: it registers the creator tags and creates the root that makeTime adds to.
    CConverterTest::SetUp();
    ms_ = makeTime("time", "0.001", "false", "false", "false");
    seconds_ = makeTime("time-sec", "1.0", "false", "false", "false");
    precise_ = makeTime("precise", "0.001", "false", "false", "true");
    exact_ = makeTime("exact", "0.001", "false", "true", "false");
    log_ = makeTime("log", "0.001", "true", "false", "false");
    // The minimum is above 0, so the ratio max / min used by the logarithmic converter stays
    // finite.
    setRanges(info_, {{0.00001, 0.25}});
  }

  // The label is "ms" even for the converter in seconds; only the scale sets the unit.
  CAudioParamConverterTime* makeTime(const char* name, const char* scale, const char* isLog,
                                     const char* isExact, const char* isPrecise) {
    return make<CAudioParamConverterTime>("audio:cvt-time", name,
                                          {{"is-log", isLog},
                                           {"scale", scale},
                                           {"is-exact", isExact},
                                           {"is-precise", isPrecise},
                                           {"label", "ms"}});
  }

  CAudioParamConverterTime* ms_ = nullptr;
  CAudioParamConverterTime* seconds_ = nullptr;
  CAudioParamConverterTime* precise_ = nullptr;
  CAudioParamConverterTime* exact_ = nullptr;
  CAudioParamConverterTime* log_ = nullptr;
  CAudioParamInfo info_;
};

TEST_F(CTimeConverterTest, PrintsInTheDisplayUnitInEveryMode) {
  struct Case {
    const CAudioParamConverterTime* converter;
    f64 seconds;
    i32 mode;
    const char* text;
  };
  // Plain printing aims at three digits: 5.00, 20.0, 150. The change to fewer decimals comes
  // slightly below 10, so 9.9949 prints as 10.0 and not as 9.99. The precise flag adds one
  // decimal, and the exact flag keeps two decimals at the sizes tried here.
  const Case cases[] = {
      {ms_, 0.005, 0, "5.00"},
      {ms_, 0.02, 0, "20.0"},
      {ms_, 0.15, 0, "150"},
      {ms_, 1.5, 0, "1500"},
      {ms_, 0.15, 2, "150"},
      {ms_, 0.005, 3, "5.00"},
      {ms_, 0.0094, 0, "9.40"},
      {ms_, 0.0099949, 0, "10.0"},
      {ms_, -0.02, 0, "-20.0"},
      // Compact: thousands of the unit are marked with '*'.
      {ms_, 0.005, 1, "5.0"},
      {ms_, 0.15, 1, "150"},
      {ms_, 1.5, 1, "1.5*"},
      {ms_, 15.0, 1, "15*"},
      {ms_, 0.00001, 1, "0"},
      {ms_, 0.0004, 1, "0.4"},
      {ms_, 0.999, 1, "999"},
      {precise_, 0.005, 0, "5.000"},
      {precise_, 0.02, 0, "20.00"},
      {precise_, 0.15, 0, "150.0"},
      {exact_, 0.15, 0, "150.00"},
      {exact_, 0.02, 0, "20.00"},
      {seconds_, 1.5, 0, "1.50"},
      {seconds_, 15.0, 0, "15.0"},
      {seconds_, 150.0, 0, "150"},
      {seconds_, 1500.0, 1, "1.5*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s mode " << c.mode);
    EXPECT_EQ(str(c.converter->realToText(info_, 0, noData_, c.mode, c.seconds)), c.text);
  }
}

TEST_F(CTimeConverterTest, ReadsTheDisplayUnit) {
  struct Case {
    const CAudioParamConverterTime* converter;
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // "500" is 0.5 s and above the maximum, so the bounded read gives 0.25 and still reports ok. A
  // unit behind the number, as in "20ms", makes the text unreadable.
  const Case cases[] = {
      {ms_, "20", 0.02, 0.02, true},    {ms_, "500", 0.25, 0.5, true},      {ms_, "0", 0.00001, 0.0, true},
      {ms_, "x", 0.00001, 0.0, false},  {ms_, "20ms", 0.00001, 0.0, false}, {seconds_, "0.1", 0.1, 0.1, true},
      {seconds_, "1", 0.25, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_NEAR(c.converter->textToReal(info_, 0, CString(c.text), &ok), c.bounded, 1e-15);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_NEAR(c.converter->textToRealUnbounded(info_, 0, CString(c.text), &ok), c.unbounded, 1e-15);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(CTimeConverterTest, MappingIsSquareLawLinearOrLogarithmic) {
  const f64 min = 0.00001;
  const f64 max = 0.25;
  for (f64 n : {0.0, 0.2, 0.5, 1.0}) {
    SCOPED_TRACE(n);
    // At n = 0.5 the square law is a quarter of the way up, about 0.0625 s, the linear one is at
    // about 0.125 s, and the logarithmic one gives 0.00001 * sqrt(25000), about 0.0016 s.
    const f64 square = n * n * (max - min) + min;
    const f64 linear = n * (max - min) + min;
    const f64 logarithmic = min * std::pow(max / min, n);
    EXPECT_NEAR(ms_->normalizedToReal(info_, 0, n), square, 1e-15);
    EXPECT_NEAR(exact_->normalizedToReal(info_, 0, n), linear, 1e-15);
    EXPECT_NEAR(log_->normalizedToReal(info_, 0, n), logarithmic, logarithmic * 1e-12);
    EXPECT_NEAR(ms_->realToNormalized(info_, 0, square), n, 1e-12);
    EXPECT_NEAR(exact_->realToNormalized(info_, 0, linear), n, 1e-12);
    EXPECT_NEAR(log_->realToNormalized(info_, 0, logarithmic), n, 1e-12);
    // Display in milliseconds.
    EXPECT_NEAR(ms_->normalizedToDisplay(info_, 0, n), square * 1000.0, 1e-12);
    EXPECT_NEAR(ms_->displayToNormalized(info_, 0, square * 1000.0), n, 1e-12);
  }
  // 1000 ms is limited to the maximum of 0.25 s and gives 1; the negative time is limited to the
  // minimum and gives 0.
  EXPECT_NEAR(ms_->displayToNormalized(info_, 0, 1000.0), 1.0, 1e-12);
  EXPECT_NEAR(ms_->displayToNormalized(info_, 0, -5.0), 0.0, 1e-12);
}

TEST_F(CTimeConverterTest, AttributesAndTheRefusedScale) {
  EXPECT_EQ(ms_->getScale(), 0.001);
  EXPECT_FALSE(ms_->isLog());
  EXPECT_TRUE(log_->isLog());
  EXPECT_TRUE(exact_->isExact());
  EXPECT_EQ(precise_->getPrecise(), 1);
  EXPECT_EQ(ms_->getPrecise(), 0);

  struct Case {
    test::CAttrList attrs;
    const char* message;
  };
  // The scale has to be above zero. A missing or unreadable one counts as 0 and is refused as
  // well, so there is no default to fall back on. The message prints the parsed number with four
  // decimals, not the attribute text, so "fast" appears as 0.0000.
  const Case cases[] = {
      {{}, "Invalid scale 0.0000 specified."},
      {{{"scale", "0"}}, "Invalid scale 0.0000 specified."},
      {{{"scale", "-0.5"}}, "Invalid scale -0.5000 specified."},
      {{{"scale", "fast"}}, "Invalid scale 0.0000 specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string lines = initError("audio:cvt-time", c.attrs);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), c.message);
    EXPECT_NE(lines.find("Sources/Audio/Converters/CAudioParamConverterTime( "), std::string::npos) << lines;
  }
}

} // namespace
} // namespace kel
