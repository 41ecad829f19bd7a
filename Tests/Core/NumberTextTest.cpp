/*
 * Checks the conversions between text and numbers with tables of cases, each run through a loop
 * that traces the row it is on. For the number readers a row goes through both character widths,
 * and the two must agree in value and in success flag. One small helper widens a literal to 32-bit
 * units, and another recomputes expected values with the reader's own arithmetic, so comparisons
 * can be exact to the last bit. The later tests cover fixed-point formatting, rounding and boolean
 * texts. The tests share no state and can run in any order.
 */
#include "Core/NumberText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace kel {
namespace {

std::vector<u32> unitsOf(const char* text) {
  std::vector<u32> units;
  // The cast goes through the unsigned byte, so a character of 0x80 or above would widen to its
  // own code and not be sign-extended.
  for (const char* p = text; *p != 0; ++p)
    units.push_back(static_cast<u8>(*p));
  // The 32-bit reader is given only a pointer, so the text needs its own zero unit as an end mark.
  units.push_back(0);
  return units;
}

TEST(NumberTextTest, ParsesWholeDecimalNumbersInBothWidths) {
  struct Case {
    const char* text;
    bool ok;
    f64 value; // also the value read before the stop when not ok
  };
  // A failing text still yields what was read before the stop. The fraction counts only once the
  // text ends or an exponent follows it: "1.5x" gives 1, but "1.5e2x" gives 150. A point without
  // digits after it fails the text, yet reading goes on, so "1.e3" gives 1000. Overflow to
  // infinity and underflow to zero count as success.
  const Case cases[] = {
      {"0", true, 0.0},          {"007", true, 7.0},
      {"5", true, 5.0},          {"+5", true, 5.0},
      {"-12", true, -12.0},      {"1.25e-2", true, 0.0125},
      {"1,5", true, 1.5},        {".5", true, 0.5},
      {"-.5", true, -0.5},       {"1e3", true, 1000.0},
      {"1.5e2", true, 150.0},    {"1e-3", true, 0.001},
      {"2E+2", true, 200.0},     {"0.1", true, 0.1},
      {"1e400", true, HUGE_VAL}, {"-1e400", true, -HUGE_VAL},
      {"1e-400", true, 0.0},     {"0.0000001e-330", true, 0.0},
      {"12.", false, 12.0},      {"1.e3", false, 1000.0},
      {"e3", false, 0.0},        {"1e", false, 1.0},
      {"1e+", false, 1.0},       {" 5", false, 0.0},
      {"5 ", false, 5.0},        {"inf", false, 0.0},
      {"-inf", false, -0.0},     {"1.5.3", false, 1.0},
      {"1e2.5", false, 100.0},   {"5x", false, 5.0},
      {"1.5x", false, 1.0},      {"1.5e2x", false, 150.0},
      {"", false, 0.0},          {"-", false, -0.0},
      {"--5", false, -0.0},      {"0x10", false, 0.0},
      {".", false, 0.0},         {"nan", false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Preset to the opposite of the expected flag, so a reader that never writes it fails the
    // check.
    bool ok = !c.ok;
    const f64 v8 = parseDoubleChars8(c.text, ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(v8, c.value);
    // Equality treats -0.0 and 0.0 as the same, so the sign bit is compared separately; "-" and
    // "-inf" must give negative zero.
    EXPECT_EQ(std::signbit(v8), std::signbit(c.value));
    ok = !c.ok;
    const f64 v32 = parseDoubleChars32(unitsOf(c.text).data(), ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(v32, c.value);
  }
}

// The reader's arithmetic written out plainly for texts of the plain form:
// integer digits v, fraction digits f over k, exponent e.
f64 referenceValue(const char* integerDigits, const char* fractionDigits, int exponent) {
  f64 v = 0.0;
  for (const char* p = integerDigits; *p != 0; ++p)
    v = v * 10.0 + (*p - '0');
  // The fraction is gathered as one whole number and scaled once, because adding digit by digit at
  // falling powers of ten would round differently. For "2.675", f is 675 and k is 3, so 675 *
  // 10^-3 is added to 2.
  f64 f = 0.0;
  int k = 0;
  for (const char* p = fractionDigits; *p != 0; ++p, ++k)
    f = f * 10.0 + (*p - '0');
  if (k > 0)
    v += f * std::pow(10.0, -k);
  // The exponent scales the finished sum and is not merged with the fraction's power; "1.25e-2"
  // becomes 1.25 first and then 1.25 * 10^-2.
  if (exponent != 0)
    v *= std::pow(10.0, exponent);
  return v;
}

TEST(NumberTextTest, ValuesFollowTheDigitByDigitArithmetic) {
  struct Case {
    const char* text;
    // The text is split by hand here, so the expected value does not depend on any parsing.
    const char* integerDigits;
    const char* fractionDigits;
    int exponent;
  };
  // Several of these differ in the last bit from a correctly rounded reading;
  // every reader of the program must agree on them.
  const Case cases[] = {
      {"1.25e-2", "1", "25", -2},
      {"0.1", "0", "1", 0},
      {"0.3", "0", "3", 0}, // 3 * 10^-1: 0.30000000000000004, one bit above the nearest double
      {"2.675", "2", "675", 0},
      {"123456.789e3", "123456", "789", 3},
      {"9007199254740993", "9007199254740993", "", 0},
      {"1.7976931348623157e308", "1", "7976931348623157", 308},
      {"3.14159265358979323846", "3", "14159265358979323846", 0},
      {"0.000001234e-7", "0", "000001234", -7},
      {"12345678901234567890123", "12345678901234567890123", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = false;
    const f64 expected = referenceValue(c.integerDigits, c.fractionDigits, c.exponent);
    // Exact equality on purpose: a tolerance would hide the last-bit differences this test is
    // about.
    EXPECT_EQ(parseDoubleChars8(c.text, ok), expected);
    EXPECT_TRUE(ok);
    EXPECT_EQ(parseDoubleChars32(unitsOf(c.text).data(), ok), expected);
    EXPECT_TRUE(ok);
  }
}

TEST(NumberTextTest, ExtremeTextsGiveInfinityZeroOrTheNearbyValueNeverNaN) {
  struct Case {
    std::string text;
    bool ok;
    f64 value;
    f64 tolerance; // relative
  };
  const std::string zeros400(400, '0');
  const std::string ones400(400, '1');
  // The plain arithmetic breaks down on these rows. For "0e99999999999" it would multiply zero by
  // infinity and give NaN, and for "0.00001e310" the factor 10^310 alone exceeds the double range
  // although the result, 1e305, fits.
  const Case cases[] = {
      // Exponents beyond 32 bits saturate instead of overflowing.
      {"1e99999999999", true, HUGE_VAL, 0.0},
      {"-1e99999999999", true, -HUGE_VAL, 0.0},
      {"1e-99999999999", true, 0.0, 0.0},
      {"0e99999999999", true, 0.0, 0.0},
      {"1e2147483647", true, HUGE_VAL, 0.0},
      {"1e2147483648", true, HUGE_VAL, 0.0},
      {"1e400", true, HUGE_VAL, 0.0},
      {"1e-400", true, 0.0, 0.0},
      {"9e308", true, HUGE_VAL, 0.0},
      // Hundreds of digits whose plain sums would overflow while the value is in range.
      {"1" + zeros400 + "e-400", true, 1.0, 1e-15},
      {"1" + zeros400 + ".5e-398", true, 100.0, 1e-15},
      {"0." + ones400, true, 1.0 / 9.0, 1e-15},
      {"0." + zeros400 + "1e400", true, 0.1, 1e-15},
      {"0.00001e310", true, 1e305, 1e-15},
      {"1" + zeros400, true, HUGE_VAL, 0.0},
      {"1" + zeros400 + "x", false, HUGE_VAL, 0.0},
      {"0." + ones400 + "x", false, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters, since some texts are over 400 digits long.
    SCOPED_TRACE(c.text.substr(0, 40));
    bool ok = !c.ok;
    const f64 v = parseDoubleChars8(c.text.c_str(), ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_FALSE(std::isnan(v));
    // Zero tolerance selects exact comparison. Infinite values need it, because infinity times a
    // zero tolerance is NaN and no usable bound.
    if (c.tolerance == 0.0) {
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_NEAR(v, c.value, std::fabs(c.value) * c.tolerance);
    }
    std::vector<u32> units;
    for (char ch : c.text)
      units.push_back(static_cast<u8>(ch));
    units.push_back(0);
    // Compared with the 8-bit result and not with the table, so the widths must match exactly even
    // where a tolerance applies.
    EXPECT_EQ(parseDoubleChars32(units.data(), ok), v);
  }
}

TEST(NumberTextTest, TheFlagMayBeOmitted) {
  EXPECT_EQ(parseDoubleChars8("2.5", nullptr), 2.5);
  EXPECT_EQ(parseDoubleChars8("5x", nullptr), 5.0);
  EXPECT_EQ(parseDoubleChars32(unitsOf("-1e2").data(), nullptr), -100.0);
  // Starts true, so the null text has to clear it.
  bool ok = true;
  EXPECT_EQ(parseDoubleChars8(nullptr, &ok), 0.0);
  EXPECT_FALSE(ok);
}

TEST(NumberTextTest, ParseDoubleTextReadsAPartOfAStringOfEitherWidth) {
  struct Case {
    const char* text;
    i32 start;
    i32 count;
    bool ok;
    f64 value;
  };
  // A count of -1 reads to the end of the string, and a count beyond the end is cut there: 99 from
  // index 1 of "x25y" reads "25y", which gives 25 and fails at the y. A start past the end or an
  // empty part gives 0 and fails.
  const Case cases[] = {
      {"1.5k", 0, 3, true, 1.5},  {"1.5k", 0, -1, false, 1.0},    {"1.5k", 0, 4, false, 1.0},
      {"x25y", 1, 2, true, 25.0}, {"x25y", 1, 99, false, 25.0},   {"12", 5, 1, false, 0.0},
      {"12", 0, 0, false, 0.0},   {"-3e2", -4, -1, true, -300.0}, {"", 0, -1, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " from " << c.start << " count " << c.count);
    const CString narrow(c.text);
    CString wideText(c.text);
    wideText.makeWide(wideText.length());
    const CString& wide = wideText;
    for (const CString* text : {&narrow, &wide}) {
      bool ok = !c.ok;
      EXPECT_EQ(parseDoubleText(*text, &ok, c.start, c.count), c.value);
      EXPECT_EQ(ok, c.ok);
    }
  }
  // A zero character inside ends the text, as it ends a NUL-terminated one.
  const CString withZero("7\0"
                         "9",
                         3);
  // The 9 behind the zero character is ignored and does not count as trailing text, so the flag
  // must become true.
  bool ok = false;
  EXPECT_EQ(parseDoubleText(withZero, &ok), 7.0);
  EXPECT_TRUE(ok);
}

TEST(NumberTextTest, A32BitCharacterMatchesOnlyItsOwnCode) {
  // The second unit is 0x12E, whose low byte is the code of the point. A reader that cut units to
  // 8 bits would see "1.5" and succeed.
  const u32 text[] = {'1', 0x100 + '.', '5', 0};
  bool ok = true;
  EXPECT_EQ(parseDoubleChars32(text, ok), 1.0);
  EXPECT_FALSE(ok);
}

TEST(NumberTextTest, FormatFixed) {
  struct Case {
    i64 n;
    i32 decimals;
    const char* expected;
  };
  // The number stands for n / 10^decimals, so -12345 with 2 prints "-123.45". Zeros fill up to the
  // point when digits run short, and the sign must survive a zero integer part, as in "-0.5".
  // INT64_MIN has no positive counterpart in 64 signed bits, so simple negation would overflow.
  const Case cases[] = {
      {15, 1, "1.5"},
      {-15, 2, "-0.15"},
      {123, 2, "1.23"},
      {5, 1, "0.5"},
      {-5, 1, "-0.5"},
      {5, 3, "0.005"},
      {0, 2, "0.00"},
      {100, 2, "1.00"},
      {-12345, 2, "-123.45"},
      {7, 1, "0.7"},
      {1234567, 4, "123.4567"},
      {0, 1, "0.0"},
      {10, 1, "1.0"},
      {-10, 1, "-1.0"},
      {99, 2, "0.99"},
      {12500, 4, "1.2500"},
      {INT64_MIN, 2, "-92233720368547758.08"},
      {INT64_MAX, 20, "0.09223372036854775807"},
      {INT64_MIN, 19, "-0.9223372036854775808"},
      {INT64_MIN, 20, "-0.09223372036854775808"},
      {0, 0, "0"},
      {-42, 0, "-42"},
      {1, 25, "0.0000000000000000000000001"},
  };
  // One string serves all rows, so each call must replace the previous text.
  CString result;
  result.makeWide(0); // the result is always 8-bit text
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " with " << c.decimals);
    const CString returned = formatFixed(c.n, c.decimals);
    EXPECT_FALSE(returned.isWide());
    EXPECT_EQ(returned.toStdString(), c.expected);
    formatFixed(result, c.n, static_cast<u32>(c.decimals));
    EXPECT_FALSE(result.isWide());
    EXPECT_EQ(result.toStdString(), c.expected);
  }
}

TEST(NumberTextTest, FormatFixedTextsFitTheStringsInlineBuffer) {
  // Converters print on the audio thread: the result must not need a pool block.
  for (i32 decimals = 1; decimals <= 20; ++decimals) {
    SCOPED_TRACE(decimals);
    const CString text = formatFixed(INT64_MIN, decimals);
    // The longest text comes with 20 decimals: a sign, "0." and 20 digits make 23 characters.
    EXPECT_LE(text.length(), 23);
    EXPECT_TRUE(text.isInline());
  }
}

TEST(NumberTextTest, RoundAwayFromZero) {
  struct Case {
    f64 x;
    f64 expected;
  };
  // Halves move away from zero on both sides, so 2.5 gives 3 where rounding to even would give 2.
  // 1e300 must come back unchanged, which rules out a detour through an integer type.
  const Case cases[] = {{0.5, 1.0},    {-0.5, -1.0}, {1.49, 1.0},    {2.5, 3.0},   {-2.5, -3.0},
                        {-1.49, -1.0}, {0.0, 0.0},   {1e300, 1e300}, {-7.0, -7.0}, {4.5000001, 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(roundAwayFromZero(c.x), c.expected);
  }
  // NaN never equals itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(roundAwayFromZero(std::nan(""))));
}

TEST(NumberTextTest, ParseBoolText) {
  struct Case {
    const char* text;
    bool ok;
    bool value; // with the default true
  };
  // Numbers of magnitude one half or more read as true: "-0.5" is true and "0.49" is false. The
  // words match in lower case only, and a text that fails returns the default.
  const Case cases[] = {
      {"0", true, false},     {"false", true, false}, {"1", true, true},     {"true", true, true},
      {"0.5", true, true},    {"-0.5", true, true},   {"0.49", true, false}, {"2", true, true},
      {"-1e-3", true, false}, {"TRUE", false, true},  {"yes", false, true},  {"", false, true},
      {"true ", false, true}, {"00", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_EQ(parseBoolText(CString(c.text), true, ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
  // The wide checks pass false as the default, so a true result can only come from the text
  // itself.
  CString wide;
  wide.makeWide(0);
  wide.append("true");
  bool ok = false;
  EXPECT_TRUE(parseBoolText(wide, false, ok));
  EXPECT_TRUE(ok);
  wide = CString();
  wide.makeWide(0);
  wide.append("0,75");
  EXPECT_TRUE(parseBoolText(wide, false, ok));
  EXPECT_TRUE(ok);
}

} // namespace
} // namespace kel
