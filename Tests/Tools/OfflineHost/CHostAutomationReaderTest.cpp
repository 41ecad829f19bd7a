/*
 * Feeds automation text to the reader and compares the points or the exact error message it gives
 * back. An empty message from takeMessage stands for success, so accepted and refused texts go
 * through the same helper. The refused texts sit in a table, and each runs on a fresh reader whose
 * known ids and signal length are set before read.
 */
#include "CHostAutomationReader.h"

#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;

TEST(CHostAutomationReader, ReadsPointsBetweenCommentsAndSeparators) {
  // Mixes blanks, tabs, a comma and a semicolon between fields, a CRLF ending, and a last line
  // without a newline.
  const std::string text = "# id position value\n"
                           "\n"
                           "3 0 0.5\n"
                           "  7,\t100 ; 1   # the end of the ramp\r\n"
                           "3\t4410\t0\n"
                           "7 4294967296 1e-3";
  CHostAutomationReader reader;
  std::vector<SHostAutomationPoint> points;
  ASSERT_EQ(takeMessage(reader.read(text, points)), "");
  // Position 4294967296 is 2^32, so positions must be held in more than 32 bits; the same number
  // as an id is refused in the next test.
  const std::vector<SHostAutomationPoint> expected = {
      {3, 0, 0.5}, {7, 100, 1.0}, {3, 4410, 0.0}, {7, 4294967296ll, 0.001}};
  EXPECT_EQ(points, expected);
}

// Nothing is passed over or clamped: every faulty line is an error naming it,
// counted with comments and blank lines.
TEST(CHostAutomationReader, EveryMistakeIsAnErrorNamingItsLine) {
  // Shared tail of the messages for lines that cannot be parsed; it starts with the bracket that
  // closes the quoted line.
  const std::string form =
      ") is not \"id position value\": a whole-number parameter id and sample position and "
      "a normalised value.";
  struct SCase {
    std::string text;
    const char* message;
    bool knownIds = false;
    // Cases that expect no length error keep -1. With length 100, sample 99 is accepted and sample
    // 100 is the first one refused.
    i64 length = -1;
  } cases[] = {
      {"foo bar", "Automation line 1 (\"foo bar\"", false},
      {"1 0 0.5\n# note\n\n1 2", "Automation line 4 (\"1 2\"", false},
      {"1 2 0.5 7", "Automation line 1 (\"1 2 0.5 7\"", false},
      {"1 2.5 0.5", "Automation line 1 (\"1 2.5 0.5\"", false},
      {"-1 2 0.5", "Automation line 1 (\"-1 2 0.5\"", false},
      {"1 -2 0.5", "Automation line 1 (\"1 -2 0.5\"", false},
      {"1 2 x", "Automation line 1 (\"1 2 x\"", false},
      {"1 2 nan", "Automation line 1 (\"1 2 nan\"", false},
      {"1 2 inf", "Automation line 1 (\"1 2 inf\"", false},
      {"4294967296 0 0.5", "Automation line 1 (\"4294967296 0 0.5\"", false},
      {"1 2 1.5", "Automation line 1 sets the value 1.5, outside the normalised range 0 to 1.", false},
      {"1 2 -0.001", "Automation line 1 sets the value -0.001, outside the normalised range 0 to 1.", false},
      {"1 0 0.5\n3 0 0.5",
       "Automation line 2 names parameter 3, which the plug-in does not have or cannot automate.", true},
      {"1 99 0.5\n1 100 0.5",
       "Automation line 2 lies at sample 100, past the end of the signal (100 samples).", false, 100},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.text);
    CHostAutomationReader reader;
    if (c.knownIds)
      reader.setParameterIds({2, 1});
    reader.setLength(c.length);
    std::vector<SHostAutomationPoint> points;
    const std::string message = takeMessage(reader.read(c.text, points));
    const std::string expected = c.message;
    if (expected.back() == '"')
      EXPECT_EQ(message, expected + form);
    else
      EXPECT_EQ(message, expected);
  }
}

} // namespace
} // namespace kel
