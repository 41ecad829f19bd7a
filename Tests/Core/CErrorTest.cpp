/*
 * Pins down the exact text of error objects, from the first failure to the output. traceError
 * creates an error when given null and otherwise extends the one passed in; the KEL_ macros do
 * this with the caller's own path and line. The result is a list of lines, message first, that the
 * later tests turn into text, log lines or standard output. takeErrorText and reportError destroy
 * the error they are given, while logError and printError leave that to the caller.
 */
#include "Core/CError.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CLogTestSupport.h"
#include "Support/CStringCodesTestSupport.h"
#include "Core/CLog.h"
#include "Core/System/CSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using test::CRecordingConsole;
using testing_errors::takeLines;
using testing_strings::wideString;

TEST(CErrorTest, NewErrorHasMessageThenTraceLine) {
  CError* error = traceError(nullptr, "Sources/Core/System/CThread", 12, emptyString, "Thread is already running.");
  ASSERT_NE(error, nullptr);
  error = traceError(error, "Sources/Core/CWorker", 40, "main", emptyString);
  EXPECT_EQ(takeLines(error), (std::vector<std::string>{"Thread is already running.", "Sources/Core/System/CThread( 12 )",
                                                        "Sources/Core/CWorker( 40 ) // main"}));
}

// A new error reserves its first line for the message even when that is empty, so lines()[0] is
// the message and lines()[1] the first trace. An existing error given an empty message gains just
// a trace line.
TEST(CErrorTest, EmptyMessageOnNewErrorStillLeavesMessageLine) {
  CError* error = traceError(nullptr, "Sources/Core/Tree/CObject", 7, emptyString, emptyString);
  EXPECT_EQ(takeLines(error), (std::vector<std::string>{"", "Sources/Core/Tree/CObject( 7 )"}));
}

TEST(CErrorTest, FurtherMessageLinesFollowTheTraceLines) {
  CError* error = traceError(nullptr, "A", 1, emptyString, "first");
  // The message goes before the trace line of the same call, so "second x" precedes "B( -2 )"; a
  // negative line number is printed as it is.
  error = traceError(error, "B", -2, emptyString, "second %1", "x");
  EXPECT_EQ(takeLines(error), (std::vector<std::string>{"first", "A( 1 )", "second x", "B( -2 )"}));
}

// A key counts only if @ is the very first character and a blank ends it. It goes together with
// that one blank, so the second blank of "@kelstr_Two  blanks" stays. Without a blank the whole
// text is kept and its placeholders are still filled.
TEST(CErrorTest, MessageKeysAreStrippedUpToTheFirstBlank) {
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"@kelstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, count %2, size %3).",
       "Premature end of memory resource while reading (pos 10, count 4, size 12)."},
      {"@kelstr_NoBlank%1", "@kelstr_NoBlank10"},
      {"@kelstr_KeyOnly ", ""},
      {"@kelstr_Two  blanks", " blanks"},
      {"Plain text %3 %2 %1", "Plain text 12 4 10"},
      {"mail@example.com %1", "mail@example.com 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CError* error = traceError(nullptr, "P", 1, emptyString, c.message, "10", "4", "12");
    const std::vector<std::string> lines = takeLines(error);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.expected);
  }
}

TEST(CErrorTest, KeyOfAWideMessageIsStrippedToo) {
  CString message = wideString({'@', 'k', ' ', 0x20AC, '%', '1'});
  const std::vector<std::string> lines = takeLines(traceError(nullptr, "P", 3, emptyString, message, "z"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\xE2\x82\xAC" "z");
}

// A placeholder whose argument is missing, an unknown letter after % and a lone % at the end all
// vanish from the result. A doubled % is consumed as a pair first, so "%%1" gives "%1" and not a
// percent sign followed by the first argument.
TEST(CErrorTest, FormatMessagePlaceholders) {
  struct Case {
    const char* format;
    int argCount;
    const char* expected;
  };
  const Case cases[] = {
      {"100%% of %1%", 1, "100% of x"},
      {"a%7b", 5, "ab"},
      {"a%qb", 5, "ab"},
      {"%1%2%3%4%5", 5, "xyzuv"},
      {"%5 but %6", 5, "v but "},
      {"%0%", 5, ""},
      {"%%1", 1, "%1"},
      {"", 5, ""},
      {"%", 0, ""},
      {"%9%1", 9, "9x"},
  };
  const CString args[9] = {"x", "y", "z", "u", "v", "6", "7", "8", "9"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    CPtrArray<const CString> list;
    for (int i = 0; i < c.argCount; ++i)
      list.add(&args[i]);
    const CString result = formatMessage(c.format, list);
    EXPECT_FALSE(result.isWide());
    EXPECT_EQ(result.toStdString(), c.expected);
  }
}

TEST(CErrorTest, FormatMessageTakesTheWidthOfWideArgumentsAndCharacters) {
  const CString wideArg = wideString({'w', 0x141});
  CPtrArray<const CString> list;
  list.add(&wideArg);
  CString result = formatMessage("8-bit %1.", list);
  EXPECT_TRUE(result.isWide());
  EXPECT_EQ(result.toStdString(), "8-bit w\xC5\x81.");

  const CString wideFormat = wideString({'a', 0x20AC, 'b'});
  result = formatMessage(wideFormat, CPtrArray<const CString>());
  EXPECT_TRUE(result.isWide());
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xAC
  // escape.
  EXPECT_EQ(result.toStdString(), "a\xE2\x82\xAC" "b");
}

TEST(CErrorTest, WidePathGivesWideTraceLine) {
  const CString path = wideString({'S', 0x20AC});
  CError* error = traceError(nullptr, path, 5, "ctx", "m");
  EXPECT_TRUE(error->lines()[1].isWide());
  EXPECT_EQ(takeLines(error)[1], "S\xE2\x82\xAC( 5 ) // ctx");
}

CError* failingStep() {
  return KEL_ERROR("@kelstr_CErrorTest_failingStep_Id Step %1 failed.", CString::fromInt(3));
}

CError* callerOfFailingStep(int& traceLine) {
  // KEL_TRY must stay on the very next line, or the recorded number is wrong. The number is stored
  // beforehand because KEL_TRY returns from here with the error and nothing after it runs.
  traceLine = __LINE__ + 1;
  KEL_TRY(failingStep());
  return nullptr;
}

// The numbers come from __LINE__ plus or minus one, so each has to stay directly next to the macro
// it describes. The expected path is spelled out and must change if the file moves.
TEST(CErrorTest, MacrosNameThisFileWithoutExtension) {
  const int errorLine = __LINE__ + 1;
  CError* error = KEL_ERROR("Plain %1", "a");
  error = KEL_TRACE_CTX(error, "root.child");
  const int traceLine = __LINE__ - 1;
  EXPECT_EQ(takeLines(error),
            (std::vector<std::string>{"Plain a", "Tests/Core/CErrorTest( " + std::to_string(errorLine) + " )",
                                      "Tests/Core/CErrorTest( " + std::to_string(traceLine) + " ) // root.child"}));

  const int ctxLine = __LINE__ + 1;
  const std::vector<std::string> ctx = takeLines(KEL_ERROR_CTX("obj", "m"));
  EXPECT_EQ(ctx[1], "Tests/Core/CErrorTest( " + std::to_string(ctxLine) + " ) // obj");
}

TEST(CErrorTest, TryReturnsTheCalleesErrorWithATraceLine) {
  int tryLine = 0;
  const std::vector<std::string> lines = takeLines(callerOfFailingStep(tryLine));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Step 3 failed.");
  EXPECT_EQ(lines[2], "Tests/Core/CErrorTest( " + std::to_string(tryLine) + " )");
}

// A leading run of ./ and ../ is dropped, while a .. further inside the path stays. Only the last
// dot of the last element starts an extension, so x.tar.gz becomes x.tar and dir.d/NoExtension is
// unchanged. For ../.x that dot is the first character left, which makes the result empty.
TEST(CErrorTest, SourcePathDropsOnlyTheLastElementsExtension) {
  struct Case {
    const char* expected;
    const char* actual;
  };
  static constexpr auto a = sourcePathWithoutExtension("Sources/Core/IO/CMemoryReader.cpp");
  static constexpr auto b = sourcePathWithoutExtension("Sources/Other/../Core/CInputStream.h");
  static constexpr auto c = sourcePathWithoutExtension("dir.d/NoExtension");
  static constexpr auto d = sourcePathWithoutExtension("x.tar.gz");
  static constexpr auto e = sourcePathWithoutExtension("../../Sources/Core/IO/CMemoryReader.cpp");
  static constexpr auto f = sourcePathWithoutExtension("./../Sources/Other/../Core/CInputStream.h");
  static constexpr auto g = sourcePathWithoutExtension("../.x");
  const Case cases[] = {{"Sources/Core/IO/CMemoryReader", a.text},
                        {"Sources/Other/../Core/CInputStream", b.text},
                        {"dir.d/NoExtension", c.text},
                        {"x.tar", d.text},
                        {"Sources/Core/IO/CMemoryReader", e.text},
                        {"Sources/Other/../Core/CInputStream", f.text},
                        {"", g.text}};
  for (const Case& k : cases)
    EXPECT_STREQ(k.actual, k.expected);
}

TEST(CErrorTest, ErrorTextAndTakeErrorText) {
  CError* error = traceError(nullptr, "P", 1, emptyString, "msg");
  error = traceError(error, "Q", 2, emptyString, emptyString);
  EXPECT_EQ(getErrorText(error).toStdString(), "msg\nP( 1 )\nQ( 2 )\n");
  EXPECT_EQ(getErrorText(nullptr).toStdString(), "");

  CString text = "stale";
  // The last argument chooses between the message alone (false) and all lines (true). The return
  // value tells whether there was an error. For null the text is emptied, while an error with an
  // empty message gives a newline, so the two cases differ.
  EXPECT_TRUE(takeErrorText(error, text, false)); // destroys the error
  EXPECT_EQ(text.toStdString(), "msg\n");

  text = "stale";
  EXPECT_FALSE(takeErrorText(nullptr, text, true));
  EXPECT_TRUE(text.isEmpty());

  EXPECT_TRUE(takeErrorText(traceError(nullptr, "P", 1, emptyString, emptyString), text, false));
  EXPECT_EQ(text.toStdString(), "\n");

  EXPECT_TRUE(takeErrorText(traceError(nullptr, "P", 1, emptyString, "m"), text, true));
  EXPECT_EQ(text.toStdString(), "m\nP( 1 )\n");
}

// A line is cut to 1023 characters: 1500 become 1023, and a line of exactly 1023 passes whole.
// Wide characters keep just their low byte, so 0x141 becomes 0x41, the letter A.
TEST(CErrorTest, LogErrorNarrowsAndCutsLines) {
  CRecordingConsole console;
  const std::string longLine(1500, 'q');
  CError* error = traceError(nullptr, "P", 1, emptyString, longLine.c_str());
  error->lines().add(wideString({'L', 0x141, 0x20AC}));
  error->lines().add(CString(std::string(1023, 'r').c_str()));
  logError(error);
  ASSERT_EQ(console.lines.size(), 4u);
  EXPECT_EQ(console.lines[0], std::string(1023, 'q'));
  EXPECT_EQ(console.lines[1], "P( 1 )");
  EXPECT_EQ(console.lines[2], "LA\xAC"); // low bytes of U+0141 and U+20AC, not UTF-8
  EXPECT_EQ(console.lines[3], std::string(1023, 'r'));
  destroyError(error);
}

TEST(CErrorTest, PrintErrorWritesUTF8LinesToStandardOutput) {
  CError* error = traceError(nullptr, "P", 1, emptyString, wideString({'a', 0x20AC}));
  testing::internal::CaptureStdout();
  printError(error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\na\xE2\x82\xAC\nP( 1 )\n");
  destroyError(error);
}

TEST(CErrorTest, ReportErrorLogsEveryLineAndIgnoresNull) {
  CRecordingConsole console;
  CError* error = traceError(nullptr, "P", 1, emptyString, "Start-up failed.");
  error = traceError(error, "Q", 9, "app", emptyString);
  CSystem::reportError(&error); // destroys the error; the sanitizer build checks it is freed
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Start-up failed.", "P( 1 )", "Q( 9 ) // app"}));

  // A pointer to a null error and a null pointer are both accepted and log nothing, so the count
  // stays at the three lines from before.
  CError* none = nullptr;
  CSystem::reportError(&none);
  CSystem::reportError(nullptr);
  EXPECT_EQ(console.lines.size(), 3u);
}

} // namespace
} // namespace kel
