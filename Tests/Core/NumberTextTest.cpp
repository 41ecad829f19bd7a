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
  for (const char* p = text; *p != 0; ++p)
    units.push_back(static_cast<u8>(*p));
  units.push_back(0);
  return units;
}

TEST(NumberTextTest, ParsesWholeDecimalNumbersInBothWidths) {
  struct Case {
    const char* text;
    bool ok;
    f64 value; // also the value read before the stop when not ok
  };
  const Case cases[] = {
      {"0", true, 0.0},          {"007", true, 7.0},        {"5", true, 5.0},         {"+5", true, 5.0},
      {"-12", true, -12.0},      {"1.25e-2", true, 0.0125}, {"1,5", true, 1.5},       {".5", true, 0.5},
      {"-.5", true, -0.5},       {"1e3", true, 1000.0},     {"1.5e2", true, 150.0},   {"1e-3", true, 0.001},
      {"2E+2", true, 200.0},     {"0.1", true, 0.1},        {"1e400", true, HUGE_VAL}, {"-1e400", true, -HUGE_VAL},
      {"1e-400", true, 0.0},     {"0.0000001e-330", true, 0.0},
      {"12.", false, 12.0},      {"1.e3", false, 1000.0},   {"e3", false, 0.0},       {"1e", false, 1.0},
      {"1e+", false, 1.0},       {" 5", false, 0.0},        {"5 ", false, 5.0},       {"inf", false, 0.0},
      {"-inf", false, -0.0},     {"1.5.3", false, 1.0},     {"1e2.5", false, 100.0},  {"5x", false, 5.0},
      {"1.5x", false, 1.0},      {"1.5e2x", false, 150.0},  {"", false, 0.0},         {"-", false, -0.0},
      {"--5", false, -0.0},      {"0x10", false, 0.0},      {".", false, 0.0},        {"nan", false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    const f64 v8 = parseDoubleChars8(c.text, ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(v8, c.value);
    EXPECT_EQ(std::signbit(v8), std::signbit(c.value));
    ok = !c.ok;
    const f64 v32 = parseDoubleChars32(unitsOf(c.text).data(), ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(v32, c.value);
  }
}

TEST(NumberTextTest, ConversionIsCorrectlyRounded) {
  const char* texts[] = {"0.1", "2.2250738585072011e-308", "1e23", "9007199254740993", "4.9e-324",
                         "1.7976931348623157e308", "123456789012345678901234567890.123456789e-20",
                         "0.000000000000000000000000000000000000000000000000001"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    bool ok = false;
    EXPECT_EQ(parseDoubleChars8(text, ok), std::strtod(text, nullptr)); // the C locale's reader rounds correctly
    EXPECT_TRUE(ok);
  }
  const std::string longDigits = "1" + std::string(400, '0') + "e-400";
  bool ok = false;
  EXPECT_EQ(parseDoubleChars8(longDigits.c_str(), ok), 1.0);
  EXPECT_TRUE(ok);
}

TEST(NumberTextTest, A32BitCharacterMatchesOnlyItsOwnCode) {
  const u32 text[] = {'1', 0x100 + '.', '5', 0};
  bool ok = true;
  EXPECT_EQ(parseDoubleChars32(text, ok), 1.0);
  EXPECT_FALSE(ok);
}

TEST(NumberTextTest, FormatFixed) {
  struct Case {
    i64 n;
    u32 decimals;
    const char* expected;
  };
  const Case cases[] = {
      {15, 1, "1.5"},     {-15, 2, "-0.15"},   {123, 2, "1.23"},    {5, 1, "0.5"},
      {-5, 1, "-0.5"},    {5, 3, "0.005"},     {0, 2, "0.00"},      {100, 2, "1.00"},
      {-12345, 2, "-123.45"}, {7, 1, "0.7"},   {1234567, 4, "123.4567"}, {0, 1, "0.0"},
      {12500, 4, "1.2500"}, {0, 0, "0"},       {-42, 0, "-42"},
      {INT64_MIN, 2, "-92233720368547758.08"}, {INT64_MAX, 20, "0.09223372036854775807"},
      {INT64_MIN, 19, "-0.9223372036854775808"}, {1, 25, "0.0000000000000000000000001"},
  };
  CString result;
  result.makeWide(0); // the result is always 8-bit text
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " with " << c.decimals);
    formatFixed(result, c.n, c.decimals);
    EXPECT_FALSE(result.isWide());
    EXPECT_EQ(result.toStdString(), c.expected);
  }
}

TEST(NumberTextTest, ParseBoolText) {
  struct Case {
    const char* text;
    bool ok;
    bool value; // with the default true
  };
  const Case cases[] = {
      {"0", true, false},    {"false", true, false}, {"1", true, true},    {"true", true, true},
      {"0.5", true, true},   {"-0.5", true, true},   {"0.49", true, false}, {"2", true, true},
      {"-1e-3", true, false}, {"TRUE", false, true}, {"yes", false, true}, {"", false, true},
      {"true ", false, true}, {"00", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_EQ(parseBoolText(CString(c.text), true, ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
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
