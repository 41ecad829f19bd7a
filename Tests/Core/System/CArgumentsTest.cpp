/*
 * Checks how a command line is parsed, converted and refused, and how the usage text is laid out.
 * declareTool gives a fresh CArguments one required file and eight options. runCheck puts a
 * program name before the case's strings, runs check with standard output captured, and folds the
 * outcome into one string: "ERR:" with the message, or the text built by summary. The parsing
 * tables compare that string, so one row covers value, given name, position and leftover arguments
 * together. The usage tests compare the captured output character by character.
 */
#include "Core/System/CArguments.h"
#include "Core/System/CSystem.h"

#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;

// The tests' own tool: one required input file and an option of every type.
void declareTool(CArguments& args) {
  // One blank follows the full stop here, while the usage tests expect two, because the printing
  // code widens the gap after a sentence.
  args.setDescription(CString("Converts a sound file. Writes it back."));
  args.setDate(CString("Mar 14 2024"));
  args.addRequired(CString("input"), CArguments::kTypeFileName, CString("<input>: the sound file to read."));
  // This type lets -o take an empty value, as in the {"-o", "", "in"} case. The required input has
  // the stricter file name type, which refuses an empty text.
  args.addOption('o', CString("output"), CArguments::kTypeFileNameOrEmpty,
                 CString("-o, --output <file>: where to write."), CString(""));
  // A boolean option does not consume the next argument: in "-v in" the word "in" stays the
  // required input and v becomes true.
  args.addOption('v', CString("verbose"), CArguments::kTypeBool, CString("-v, --verbose: more output."),
                 CString("false"));
  args.addOption('q', CString("quiet"), CArguments::kTypeBool, CString("-q, --quiet: less output."),
                 CString("false"));
  // Defaults are given as text and go through the same conversion as typed values.
  args.addOption('n', CString("count"), CArguments::kTypeInt, CString("-n, --count <n>: repeats."), CString("4"));
  args.addOption('g', CString("gain"), CArguments::kTypeDouble, CString("-g, --gain <dB>: gain."), CString("0"));
  // A folder value gets a closing slash when it lacks one, so "dir" becomes "dir/" and "a/" stays.
  // An empty value stays empty rather than becoming "/".
  args.addOption('d', CString("dir"), CArguments::kTypeFolderName, CString("-d, --dir <folder>: work folder."),
                 CString(""));
  args.addOption('i', CString("ident"), CArguments::kTypeCIdentifier, CString("-i, --ident <name>: symbol."),
                 CString("table"));
  args.addOption('x', CString("extra"), CArguments::kTypeInt, CString("-x <n>: short form only."), CString("0"));
  // With this call in place the tables expect "-x 1" to work and "--extra=1" to be refused as an
  // invalid name.
  args.addSecondName(CString("extra"));
}

// "input=<text>@<position>", then every given option as name=<value text>@<position>
// under the name it was given, then "| " and the remaining arguments.
std::string summary(const CArguments& args) {
  // Reads the required argument without asking whether it was filled, so summary may be called
  // only after check has succeeded.
  std::string out = "input=" + args.requiredText(0).toStdString() + "@" + std::to_string(args.requiredPosition(0));
  // Options are looked up by short name and listed in this fixed order, whatever their order on
  // the command line.
  for (const char* name : {"o", "v", "q", "n", "g", "d", "i", "x"}) {
    // An option that was not given still has its default text, with position -1, so it has to be
    // skipped here to keep defaults out of the summary.
    if (!args.isGiven(CString(name)))
      continue;
    // The given name shows which form was typed: "--verbose" is found through "v" but printed as
    // "verbose=true".
    out += " " + args.optionGivenName(CString(name))->toStdString() + "=" +
           args.optionText(CString(name))->toStdString() + "@" + std::to_string(args.optionPosition(CString(name)));
  }
  // Options and their values have been taken out by now. The input remains in its converted form,
  // so C:\dir\file appears here with forward slashes too.
  out += " |";
  for (const CString* argument : args.arguments())
    out += " " + argument->toStdString();
  return out;
}

// One table row. argv leaves out the program name, which runCheck adds.
struct CheckCase {
  std::vector<const char*> argv;
  const char* expected; // summary, or "ERR:" and the message
};

// Declares the tool anew on each call, so an option given in one case cannot count as a
// redefinition in the next.
std::string runCheck(const std::vector<const char*>& argv, std::string* printed = nullptr) {
  CArguments args;
  declareTool(args);
  // Takes the program name's place at index 0, so the first string of a case is at position 1.
  std::vector<const char*> line{"tool"};
  line.insert(line.end(), argv.begin(), argv.end());
  args.setCommandLine(static_cast<int>(line.size()), line.data());
  testing::internal::CaptureStdout();
  CError* error = args.check();
  // The capture is closed before the error is looked at, so both outcomes leave standard output
  // restored; GoogleTest allows one capture of it at a time.
  const std::string output = testing::internal::GetCapturedStdout();
  if (printed != nullptr)
    *printed = output;
  // The help option fails with an empty message, so a bare "ERR:" is what tells that failure from
  // a success.
  if (error != nullptr)
    return "ERR:" + takeMessage(error);
  return summary(args);
}

TEST(CArgumentsTest, CheckTakesOptionsOutAndFillsTheRequiredArguments) {
  // An option and its separate value share one position: in "-o out.txt in.wav" the option is at 1
  // and the input at 2, not 3. Blanks around arguments, names and values are trimmed, so "--output
  // = out.txt " gives "out.txt". The summary keeps the value's text rather than its conversion,
  // hence "TRUE" and "0x10".
  const CheckCase cases[] = {
      {{"-o", "out.txt", "in.wav"}, "input=in.wav@2 o=out.txt@1 | in.wav"},
      {{"-oout.txt", "in.wav"}, "input=in.wav@2 o=out.txt@1 | in.wav"},
      {{"in.wav", "--output=out.txt"}, "input=in.wav@1 output=out.txt@2 | in.wav"},
      {{"--output = out.txt ", "in.wav"}, "input=in.wav@2 output=out.txt@1 | in.wav"},
      {{"-v", "in"}, "input=in@2 v=true@1 | in"},
      {{"--verbose", "in"}, "input=in@2 verbose=true@1 | in"},
      {{"in", "--verbose=false"}, "input=in@1 verbose=false@2 | in"},
      {{"  in  ", "  -q  "}, "input=in@1 q=true@2 | in"},
      {{"C:\\dir\\file"}, "input=C:/dir/file@1 | C:/dir/file"},
      {{"in", "-d", "dir"}, "input=in@1 d=dir/@2 | in"},
      {{"in", "--dir=a/"}, "input=in@1 dir=a/@2 | in"},
      {{"in", "-i", "_a9"}, "input=in@1 i=_a9@2 | in"},
      {{"in", "-n", " 0x10 "}, "input=in@1 n=0x10@2 | in"},
      {{"in", "-x", "1"}, "input=in@1 x=1@2 | in"},
      {{"in", "--verbose=TRUE"}, "input=in@1 verbose=TRUE@2 | in"},
      {{"-o", "", "in"}, "input=in@2 o=@1 | in"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(runCheck(c.argv), c.expected);
  }
}

TEST(CArgumentsTest, ConvertedValuesFollowTheTypes) {
  CArguments args;
  declareTool(args);
  // "-12" starts with a dash but follows an option that needs a value, so it is taken as that
  // value and not as an option.
  const char* argv[] = {"tool", "-n", "-12", "in", "--gain=-6.5", "-v", "--dir=", "-o", "x\\y"};
  // The count includes the program name and must match the nine entries of argv.
  args.setCommandLine(9, argv);
  ASSERT_EQ(takeMessage(args.check()), "");
  // Given as -n and read as "count": either name reaches the same option, as "g" does below for
  // --gain.
  EXPECT_EQ(args.optionInt(CString("count")), -12);
  EXPECT_EQ(args.optionDouble(CString("g")), -6.5);
  EXPECT_TRUE(args.optionBool(CString("verbose")));
  EXPECT_FALSE(args.optionBool(CString("quiet")));
  EXPECT_EQ(args.optionText(CString("d"))->toStdString(), ""); // an empty folder stays empty
  EXPECT_EQ(args.optionText(CString("o"))->toStdString(), "x/y");
  EXPECT_EQ(args.optionText(CString("ident"))->toStdString(), "table"); // default, converted too
  EXPECT_FALSE(args.isGiven(CString("ident")));
  EXPECT_EQ(args.optionPosition(CString("ident")), -1);
  // An undeclared name yields null, so callers that dereference the result, as summary does, must
  // use declared names.
  EXPECT_EQ(args.optionText(CString("nope")), nullptr);
  EXPECT_EQ(args.requiredCount(), 1);
  EXPECT_EQ(args.requiredText(0).toStdString(), "in");
}

TEST(CArgumentsTest, CheckRefusesBadCommandLinesWithTheirPlace) {
  // A long option takes its value only after "=", so "--count in" fails instead of consuming "in",
  // and a second "=" is refused too. "--o" fails because a short name needs a single dash, and
  // "-vq" because boolean letters cannot be joined. Short and long forms count as one option, so
  // "-v in --verbose" is a redefinition, reported under the later name.
  const CheckCase cases[] = {
      {{"--o=out.txt", "in.wav"},
       "ERR:Invalid argument name in \"--o=out.txt\" specified at command line position 1."},
      {{"in", "--extra=1"}, "ERR:Invalid argument name in \"--extra=1\" specified at command line position 2."},
      {{"-z", "in"}, "ERR:Invalid argument name in \"-z\" specified at command line position 1."},
      {{"in", "--"}, "ERR:Invalid argument name in \"--\" specified at command line position 2."},
      {{"-vq", "in"}, "ERR:Unexpected argument value specified in \"-vq\" at command line position 1."},
      {{"-v", "in", "-v"}, "ERR:Redefining argument \"v\"'s value at command line position 3 is not allowed."},
      {{"-v", "in", "--verbose"},
       "ERR:Redefining argument \"verbose\"'s value at command line position 3 is not allowed."},
      {{"in", "extra"}, "ERR:Too many arguments specified in the command line at position 2."},
      {{"-"}, "ERR:Invalid argument \"-\" specified at command line position 1."},
      {{"in", "-o"}, "ERR:No argument value specified in \"-o\" at command line position 2."},
      {{"--count", "in"}, "ERR:No argument value specified in \"--count\" at command line position 1."},
      {{"--count=1=2", "in"}, "ERR:No argument value specified in \"--count=1=2\" at command line position 1."},
      {{"-v"}, "ERR:Not enough required arguments specified in the command line."},
      {{"dir/"},
       "ERR:File name argument \"input\" specified at the command line position 1 cannot end with a slash."},
      {{""}, "ERR:File name argument \"input\" specified at the command line position 1 cannot be empty."},
      {{"in\x01"},
       "ERR:Argument \"input\" specified at the command line position 1 contains unallowed characters."},
      {{"in", "-o", "a\x1e"},
       "ERR:Argument \"o\" specified at the command line position 2 contains unallowed characters."},
      {{"in", "-i", "9abc"},
       "ERR:C identifier \"9abc\" specified in the \"i\" argument at the command line position 2 cannot begin "
       "with a non-alpha character."},
      {{"in", "--ident=a-b"},
       "ERR:C identifier \"a-b\" specified in the \"ident\" argument at the command line position 2 contains "
       "unallowed character(s)."},
      {{"in", "--ident="},
       "ERR:Argument \"ident\" specified at the command line position 2 contains an empty C identifier."},
      {{"in", "-n", "x"},
       "ERR:Invalid argument \"n\"'s integer value \"x\" specified at the command line position 2."},
      {{"in", "-g", "1.5dB"},
       "ERR:Invalid argument \"g\"'s floating point value \"1.5dB\" specified at the command line position 2."},
      {{"in", "--verbose=maybe"},
       "ERR:Invalid argument \"verbose\"'s boolean value \"maybe\" specified at the command line position 2."},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(runCheck(c.argv), c.expected);
  }
}

TEST(CArgumentsTest, TypesOutsideTheTableAreAcceptedUnchanged) {
  CArgValue value{};
  // A marker value: finding 77 again afterwards shows that the unknown type 9 wrote nothing.
  value.intValue = 77;
  // Code 1 is refused in arguments of the declared types, and a closing slash in file names. Both
  // must pass untouched here.
  CString text("\x01 anything/");
  EXPECT_EQ(takeMessage(CArguments::parseArgValue(value, text, 9, CString("x"), 1)), "");
  EXPECT_EQ(text.toStdString(), "\x01 anything/");
  EXPECT_EQ(value.intValue, 77);
  // A character of code 31 is allowed in names; 30 is not.
  CString name("a\x1f");
  EXPECT_EQ(takeMessage(CArguments::parseArgValue(value, name, CArguments::kTypeFileName, CString("f"), 1)), "");
}

//==== usage text

TEST(CArgumentsTest, HelpOptionPrintsTheFullUsageAndFailsQuietly) {
  CSystem::initBundlePath();
  const std::string program = CArguments::programName().toStdString();
  // The usage text shows this name and not the "tool" that runCheck passes, so the expected text
  // is built from it.
  ASSERT_FALSE(program.empty());
  ASSERT_EQ(program.find('/'), std::string::npos);
  // The help row comes first although declareTool does not declare it; the others follow in the
  // order of declaration.
  const std::string expected = program + " (Mar 14 2024) Copyright (c) 2024 Quorvel\n\n"
                                         "  Usage: " + program + " <input> [options]\n\n"
                                         "Converts a sound file.  Writes it back.\n\n"
                                         "* Required argument:\n"
                                         "  <input>: the sound file to read.\n"
                                         "\n"
                                         "* Optional arguments (can be defined anywhere in the command line):\n"
                                         "  -h, --help: prints this help text.\n"
                                         "  -o, --output <file>: where to write.\n"
                                         "  -v, --verbose: more output.\n"
                                         "  -q, --quiet: less output.\n"
                                         "  -n, --count <n>: repeats.\n"
                                         "  -g, --gain <dB>: gain.\n"
                                         "  -d, --dir <folder>: work folder.\n"
                                         "  -i, --ident <name>: symbol.\n"
                                         "  -x <n>: short form only.\n";
  for (const char* help : {"-h", "--help"}) {
    SCOPED_TRACE(help);
    std::string printed;
    // The required input is present, so the failure comes from the help option alone.
    EXPECT_EQ(runCheck({"in", help}, &printed), "ERR:");
    EXPECT_EQ(printed, expected);
  }
}

TEST(CArgumentsTest, EmptyCommandLinePrintsTheShortUsage) {
  CSystem::initBundlePath();
  const std::string program = CArguments::programName().toStdString();
  std::string printed;
  // The short usage stops after the description and leaves the argument lists to --help.
  EXPECT_EQ(runCheck({}, &printed), "ERR:Please specify --help or -h to get the command line information.");
  EXPECT_EQ(printed, program + " (Mar 14 2024) Copyright (c) 2024 Quorvel\n\n"
                               "  Usage: " + program + " <input> [options]\n\n"
                               "Converts a sound file.  Writes it back.\n\n");

  // A tool without required arguments accepts an empty command line, and
  // with only the help option declared shows no "[options]".
  CArguments bare;
  // The day is padded with a second blank, as the compiler's __DATE__ does for one-digit days; the
  // output is expected to show a single one.
  bare.setDate(CString("Jan  1 1999"));
  EXPECT_EQ(takeMessage(bare.check()), "");
  testing::internal::CaptureStdout();
  bare.printHelp(true);
  // The description is empty but still leaves its blank lines, and the section for required
  // arguments is left out.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            program + " (Jan 1 1999) Copyright (c) 1999 Quorvel\n\n"
                      "  Usage: " + program + "\n\n"
                      "\n\n"
                      "* Optional arguments (can be defined anywhere in the command line):\n"
                      "  -h, --help: prints this help text.\n");
}

TEST(CArgumentsTest, WordsWrapBeforeColumnEighty) {
  // With 71 characters and one blank, a seven-letter word ends at 79 and stays, while an
  // eight-letter word reaches 80 and wraps.
  const std::string seventyOne(71, 'x');
  struct Case {
    const char* name;
    std::string text;
    bool indent;
    bool blankLine;
    std::string expected;
  };
  // The indent counts towards the width: 2 + 69 + 1 + 8 is 80, so the word wraps. After a full
  // stop both blanks count: 71 + 2 + 7 is 80, where a single blank would have let the word stay.
  // An overlong word is printed unbroken, without an empty line before it.
  const Case cases[] = {
      {"a word ending at column 79 stays", seventyOne + " abcdefg", false, false, seventyOne + " abcdefg\n"},
      {"a word reaching column 80 wraps", seventyOne + " abcdefgh", false, false, seventyOne + "\nabcdefgh\n"},
      {"indented lines keep their indent", std::string(69, 'y') + " abcdefgh z", true, true,
       "  " + std::string(69, 'y') + "\n  abcdefgh z\n\n"},
      {"two blanks after a full stop", "One.  Two. three", false, false, "One.  Two.  three\n"},
      {"the full stop's second blank counts", std::string(70, 'w') + ". abcdefg", false, false,
       std::string(70, 'w') + ".\nabcdefg\n"},
      {"a word longer than a line stands alone", std::string(85, 'L') + " a", false, false,
       std::string(85, 'L') + "\na\n"},
      {"empty text", "", false, true, "\n\n"},
      {"UTF-8 output", "caf\xE9", false, false, "caf\xC3\xA9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    CArguments::printWords(CString(c.text.c_str()), c.indent, c.blankLine);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  }
}

} // namespace
} // namespace kel
