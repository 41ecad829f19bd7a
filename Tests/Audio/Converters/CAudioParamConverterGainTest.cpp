/*
 * Checks the converter between linear gain factors and decibels. Real values are factors, while
 * text and display values are decibels, so the expected values go through one helper, lin. The
 * parameter runs from -60 to +12 dB, stored as factors. The tests cover reading, printing by mode,
 * the logarithmic scale and the check of the "decimals" attribute.
 */
#include "Audio/Converters/CAudioParamConverterGain.h"

#include "CAudioParamConverterTestSupport.h"

#include <cmath>

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

// Decibels to a linear factor, written from 20 log10.
f64 lin(f64 decibels) {
  return std::pow(10.0, decibels / 20.0);
}

class CGainConverterTest : public CConverterTest {
protected:
  void SetUp() override {
    CConverterTest::SetUp();
    gain_ = make<CAudioParamConverterGain>("audio:cvt-gain", "gain",
                                           {{"is-discrete", "false"},
                                            {"scale-power", "1.0"},
                                            {"scale-threshold", "-1.0"},
                                            {"decimals", "1"},
                                            {"label", "dB"}});
    setRanges(info_, {{lin(-60.0), lin(12.0)}});
  }

  CAudioParamConverterGain* gain_ = nullptr;
  CAudioParamInfo info_;
};

TEST_F(CGainConverterTest, ReadsDecibels) {
  struct Case {
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // Failure gives the factor of -60 dB when bounded, but 1, which is 0 dB, when unbounded. "-inf"
  // is printed for silence yet is not read back, and a unit after the number fails as well.
  const Case cases[] = {
      {"-6", lin(-6.0), lin(-6.0), true},  {"0", 1.0, 1.0, true},
      {"+40", lin(12.0), lin(40.0), true}, {"-100", lin(-60.0), lin(-100.0), true},
      {"-inf", lin(-60.0), 1.0, false},    {"x", lin(-60.0), 1.0, false},
      {"6 dB", lin(-60.0), 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    // The tolerance is relative, because the expected factors span from 0.00001 at -100 dB to 100
    // at +40 dB.
    EXPECT_NEAR(gain_->textToReal(info_, 0, CString(c.text), &ok), c.bounded, c.bounded * 1e-12);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_NEAR(gain_->textToRealUnbounded(info_, 0, CString(c.text), &ok), c.unbounded, c.unbounded * 1e-12);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(CGainConverterTest, PrintsDecibelsInEveryMode) {
  auto* whole = make<CAudioParamConverterGain>("audio:cvt-gain", "gain0", {{"decimals", "0"}});
  struct Case {
    const CAudioParamConverterGain* converter;
    f64 decibels;
    i32 mode;
    const char* text;
  };
  // The attribute sets the decimals of modes 0 and 2, while mode 3 prints two whatever it says. In
  // mode 1, -9.96 would round to -10.0 and so already prints as an integer; -9.94 keeps its
  // decimal.
  const Case cases[] = {
      {gain_, -6.0, 0, "-6.0"},
      {gain_, 0.0, 0, "0.0"},
      {gain_, -6.0, 2, "-6.0"},
      {gain_, -12.34, 3, "-12.34"},
      {gain_, 3.0, 3, "3.00"},
      // Compact: one decimal below 10 dB, integers from there and for zero.
      {gain_, -12.34, 1, "-12"},
      {gain_, 0.3, 1, "0.3"},
      {gain_, -9.96, 1, "-10"},
      {gain_, 0.004, 1, "0"},
      {gain_, -9.94, 1, "-9.9"},
      {whole, -6.4, 0, "-6"},
      {whole, -6.4, 2, "-6"},
      {whole, -6.4, 3, "-6.40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.decibels << " dB mode " << c.mode);
    EXPECT_EQ(str(c.converter->realToText(info_, 0, noData_, c.mode, lin(c.decibels))), c.text);
  }
  // The logarithm of zero has no finite value, and the text is not limited to the range's -60 dB.
  EXPECT_EQ(str(gain_->realToText(info_, 0, noData_, 0, 0.0)), "-inf");
}

TEST_F(CGainConverterTest, DisplayIsInDecibelsOnALogarithmicScale) {
  for (f64 n : {0.0, 0.25, 0.5, 1.0}) {
    SCOPED_TRACE(n);
    // The span is 12 + 60 = 72 dB, so n = 0.5 is -24 dB, a factor of about 0.063.
    const f64 decibels = -60.0 + 72.0 * n;
    EXPECT_NEAR(gain_->normalizedToDisplay(info_, 0, n), decibels, 1e-9);
    EXPECT_NEAR(gain_->normalizedToReal(info_, 0, n), lin(decibels), lin(decibels) * 1e-12);
    EXPECT_NEAR(gain_->displayToNormalized(info_, 0, decibels), n, 1e-12);
  }
  EXPECT_NEAR(gain_->displayToNormalized(info_, 0, 20.0), 1.0, 1e-12);
  EXPECT_NEAR(gain_->displayToNormalized(info_, 0, -100.0), 0.0, 1e-12);
}

TEST_F(CGainConverterTest, DecimalsMustLieWithinZeroToTen) {
  EXPECT_EQ(gain_->getDecimals(), 1);
  // The attribute may be missing; a value outside the limits makes the setup fail.
  EXPECT_NE(make<CAudioParamConverterGain>("audio:cvt-gain", "absent", {}), nullptr);
  const std::string lines = initError("audio:cvt-gain", {{"decimals", "11"}});
  // Just the first line is compared whole. The source path is searched for, so the test does not
  // depend on what follows it.
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "Invalid 'decimals' attribute value 11 specified.");
  EXPECT_NE(lines.find("Sources/Audio/Converters/CAudioParamConverterGain( "), std::string::npos) << lines;
}

} // namespace
} // namespace kel
