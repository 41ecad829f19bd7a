/*
 * Checks the converter for frequencies in hertz over a range of 20 to 21000. Two parameter records
 * share that range, but one also has switch entries, names that stand for a value. The tests print
 * in the four modes, read numbers with and without a "k", and then check how a switch name
 * replaces the number in both directions.
 */
#include "Audio/Converters/CAudioParamConverterFreq.h"

#include "CAudioParamConverterTestSupport.h"

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

class CFrequencyConverterTest : public CConverterTest {
protected:
  void SetUp() override {
    CConverterTest::SetUp();
    freq_ = make<CAudioParamConverterFreq>(
        "audio:cvt-freq", "freq",
        {{"is-discrete", "false"}, {"scale-power", "1.0"}, {"scale-threshold", "-1.0"}, {"label", "Hz"}});
    setRanges(info_, {{20.0, 21000.0}});
    setRanges(switched_, {{20.0, 21000.0}});
    // Values and names are separate lists paired by position, so both have to be filled in the
    // same order.
    switched_.switchValues().add(21000.0);
    switched_.switchValues().add(20.0);
    switched_.switchNames().add("Bypass");
    switched_.switchNames().add("Low");
  }

  CAudioParamConverterFreq* freq_ = nullptr;
  CAudioParamInfo info_;
  CAudioParamInfo switched_;
};

TEST_F(CFrequencyConverterTest, FormatFreqInEveryMode) {
  struct Case {
    i32 mode;
    f64 hz;
    const char* text;
  };
  // Mode 0 keeps three significant digits and picks the form after rounding: 99.96 gives "100" and
  // 999.6 gives "1.00k". Mode 1 turns to "k" by the unrounded value, so 999.6 stays "1000" while
  // 1000 gives "1.0k". Mode 3 prints plain hertz with two decimals.
  const Case cases[] = {
      {0, 20.0, "20.0"},    {0, 99.96, "100"},      {0, 150.0, "150"},       {0, 999.6, "1.00k"},
      {0, 1500.0, "1.50k"}, {0, 9996.0, "10.0k"},   {0, 21000.0, "21.0k"},   {0, 648.07, "648"},
      {2, 1500.0, "1.50k"}, {2, 20.0, "20.0"},      {1, 20.0, "20"},         {1, 999.6, "1000"},
      {1, 1000.0, "1.0k"},  {1, 1500.0, "1.5k"},    {1, 10000.0, "10k"},     {1, 9.94, "9.9"},
      {1, 21000.0, "21k"},  {3, 1000.0, "1000.00"}, {3, 648.0705, "648.07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz mode " << c.mode);
    EXPECT_EQ(str(CAudioParamConverterFreq::formatFreq(c.mode, c.hz)), c.text);
    EXPECT_EQ(str(freq_->realToText(info_, 0, noData_, c.mode, c.hz)), c.text);
  }
}

TEST_F(CFrequencyConverterTest, ReadsHertzAndKilohertz) {
  struct Case {
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // The "k" multiplies by 1000 and must follow the number directly. Failure gives the minimum 20
  // when bounded and 0 when unbounded.
  const Case cases[] = {
      {"1.5k", 1500.0, 1500.0, true},  {"1.5K", 1500.0, 1500.0, true},  {"1,5k", 1500.0, 1500.0, true},
      {"20k", 20000.0, 20000.0, true}, {"25k", 21000.0, 25000.0, true}, {"440", 440.0, 440.0, true},
      {"5", 20.0, 5.0, true},          {"k", 20.0, 0.0, false},         {"", 20.0, 0.0, false},
      {"1.5 k", 20.0, 0.0, false},     {"abc", 20.0, 0.0, false},       {"1.5kk", 20.0, 0.0, false},
      {"Bypass", 20.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(freq_->textToReal(info_, 0, CString(c.text), &ok), c.bounded);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_DOUBLE_EQ(freq_->textToRealUnbounded(info_, 0, CString(c.text), &ok), c.unbounded);
    EXPECT_EQ(ok, c.ok);
  }
  CString wide("1.5k");
  wide.makeWide(wide.length());
  bool ok = false;
  EXPECT_DOUBLE_EQ(freq_->textToReal(info_, 0, wide, &ok), 1500.0);
  EXPECT_TRUE(ok);
}

TEST_F(CFrequencyConverterTest, TheFirstSwitchNameStandsForItsValue) {
  bool ok = false;
  EXPECT_DOUBLE_EQ(freq_->textToReal(switched_, 0, CString("Bypass"), &ok), 21000.0);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(freq_->textToRealUnbounded(switched_, 0, CString("Bypass"), &ok), 21000.0);
  EXPECT_TRUE(ok);
  // Only the first switch entry is consulted.
  EXPECT_DOUBLE_EQ(freq_->textToReal(switched_, 0, CString("Low"), &ok), 20.0);
  // The flag is what tells the cases apart here: 20 is the fallback minimum and also happens to be
  // the value of "Low".
  EXPECT_FALSE(ok);

  struct Case {
    f64 hz;
    const char* text;
  };
  // The match allows some distance, as 20950 still prints "Bypass" and 20000 does not. The value
  // 20 prints as a number despite its entry "Low".
  const Case cases[] = {{21000.0, "Bypass"}, {20950.0, "Bypass"}, {20000.0, "20.0k"}, {20.0, "20.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(str(freq_->realToText(switched_, 0, noData_, 0, c.hz)), c.text);
  }

  // A switch value outside the range is limited.
  CAudioParamInfo beyond;
  setRanges(beyond, {{20.0, 21000.0}});
  beyond.switchValues().add(30000.0);
  beyond.switchNames().add("Max");
  EXPECT_DOUBLE_EQ(freq_->textToReal(beyond, 0, CString("Max"), nullptr), 21000.0);
  // The unbounded path limits a switch value too, unlike a typed number such as "25k", which stays
  // 25000.
  EXPECT_DOUBLE_EQ(freq_->textToRealUnbounded(beyond, 0, CString("Max"), nullptr), 21000.0);
}

} // namespace
} // namespace kel
