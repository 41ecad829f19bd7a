/*
 * Checks how the offline host's command line becomes an options structure, and which message each
 * refused argument list gives. The first test parses several commands into one structure, so a
 * value left over from an earlier parse would show up in a later check. The second runs a table of
 * faulty lists, each into a new structure, and compares whole messages. Both rely on takeMessage
 * giving an empty string for a successful parse.
 */
#include "OfflineHostArguments.h"

#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;

TEST(OfflineHostArguments, ReadsEveryOptionOfEachCommand) {
  // Reused by the parses below on purpose: block is 64 after the render command and has to be 512
  // again after params.
  SOfflineHostOptions o;
  ASSERT_EQ(
      takeMessage(parseOfflineHostArguments(
          {"render",    "b.vst3", "in.wav",  "out.wav", "--block",      "64",      "--rate",       "48000",
           "--program", "3",      "--state", "s.bin",   "--save-state", "t.bin",   "--automation", "a.txt",
           "--param",   "9=0.25", "--param", "0=1",     "--double",     "--bench", "--verbose"},
          o)),
      "");
  EXPECT_EQ(o.command, SOfflineHostOptions::ECommand::kRender);
  EXPECT_EQ(o.bundle, "b.vst3");
  EXPECT_EQ(o.input, "in.wav");
  EXPECT_EQ(o.output, "out.wav");
  EXPECT_EQ(o.block, 64);
  EXPECT_EQ(o.rate, 48000.0);
  EXPECT_EQ(o.program, 3);
  EXPECT_EQ(o.stateIn, "s.bin");
  EXPECT_EQ(o.stateOut, "t.bin");
  EXPECT_EQ(o.automation, "a.txt");
  // Repeated --param options add up in the order given, so id 9 stays ahead of id 0.
  EXPECT_EQ(o.params, (std::vector<std::pair<u32, f64>>{{9, 0.25}, {0, 1.0}}));
  EXPECT_TRUE(o.is64 && o.bench && o.verbose);

  ASSERT_EQ(takeMessage(parseOfflineHostArguments({"params", "b.vst3", "--program", "0"}, o)), "");
  EXPECT_EQ(o.command, SOfflineHostOptions::ECommand::kParams);
  EXPECT_EQ(o.bundle, "b.vst3");
  // Program 0 is a real choice, distinct from the -1 that the drums parse below leaves when no
  // program is given.
  EXPECT_EQ(o.program, 0);
  EXPECT_EQ(o.block, 512); // defaults come back with every parse

  ASSERT_EQ(takeMessage(parseOfflineHostArguments({"drums", "d.wav", "--seconds", "2.5"}, o)), "");
  EXPECT_EQ(o.command, SOfflineHostOptions::ECommand::kDrums);
  // The single file of drums lands in output, whereas the first file of render, params and editor
  // is the bundle.
  EXPECT_EQ(o.output, "d.wav");
  EXPECT_EQ(o.seconds, 2.5);
  // The params parse before this one set program to 0, so -1 here also shows that the field was
  // reset.
  EXPECT_EQ(o.program, -1);

  ASSERT_EQ(takeMessage(parseOfflineHostArguments({"editor", "b.vst3", "--screenshot", "e.png"}, o)), "");
  EXPECT_EQ(o.command, SOfflineHostOptions::ECommand::kEditor);
  EXPECT_EQ(o.bundle, "b.vst3");
  EXPECT_EQ(o.screenshot, "e.png");
  // Without --scale the field is 0, which lies outside the accepted 0.5 to 4 and so cannot be
  // mistaken for a scale the user asked for.
  EXPECT_EQ(o.uiScale, 0.0);
  EXPECT_EQ(o.repeat, 1);

  ASSERT_EQ(
      takeMessage(parseOfflineHostArguments({"editor", "b.vst3", "--scale", "1.5", "--repeat", "10"}, o)),
      "");
  // This parse leaves out --screenshot and sets both fields that held their defaults after the
  // previous editor command.
  EXPECT_EQ(o.uiScale, 1.5);
  EXPECT_EQ(o.repeat, 10);
}

// Every mistake is refused, never clamped or rounded, and the message names
// the argument.
TEST(OfflineHostArguments, MistakesAreErrorsNamingTheArgument) {
  using A = std::vector<std::string>;
  const A render = {"render", "b.vst3", "in.wav", "out.wav"};
  // Appends to a copy of a complete render command, so the added arguments are the only mistake in
  // the list.
  const auto with = [&](A more) {
    A all = render;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Numeric limits are tried just outside the range: 0 and 65537 for a block of 1 to 65536. The
  // counts in the messages leave out the command word, so render with two files reports 2 given.
  // For --param, text that does not parse, such as 9=nan, gets the message about the form, while a
  // readable 9=1.5 gets the one about the range. An option known to another command is reported as
  // not taken by this one, unlike --bogus, which is unknown.
  struct SCase {
    A arguments;
    const char* message;
  } cases[] = {
      {{}, "No command given: use render, params, drums or editor."},
      {{"mix", "x"}, "Unknown command \"mix\": use render, params, drums or editor."},
      {{"render", "b.vst3", "in.wav"},
       "The render command takes a bundle, an input and an output file; 2 given."},
      {with({"more.wav"}), "The render command takes a bundle, an input and an output file; 4 given."},
      {{"params"}, "The params command takes a bundle; 0 given."},
      {with({"--bogus"}), "Unknown option \"--bogus\"."},
      {with({"--block"}), "--block needs a value."},
      {with({"--block", "0"}), "--block takes a whole number of samples from 1 to 65536, not \"0\"."},
      {with({"--block", "65537"}), "--block takes a whole number of samples from 1 to 65536, not \"65537\"."},
      {with({"--block", "1.5"}), "--block takes a whole number of samples from 1 to 65536, not \"1.5\"."},
      {with({"--block", "64k"}), "--block takes a whole number of samples from 1 to 65536, not \"64k\"."},
      {with({"--program", "1.5"}),
       "--program takes a program number: a whole number from 0 on, not \"1.5\"."},
      {with({"--program", "-1"}), "--program takes a program number: a whole number from 0 on, not \"-1\"."},
      {with({"--program", "x"}), "--program takes a program number: a whole number from 0 on, not \"x\"."},
      {with({"--param", "9"}),
       "--param takes ID=VALUE with a whole-number parameter id and a normalised value, not \"9\"."},
      {with({"--param", "x=0.5"}),
       "--param takes ID=VALUE with a whole-number parameter id and a normalised value, not \"x=0.5\"."},
      {with({"--param", "-3=0.5"}),
       "--param takes ID=VALUE with a whole-number parameter id and a normalised value, not \"-3=0.5\"."},
      {with({"--param", "9=nan"}),
       "--param takes ID=VALUE with a whole-number parameter id and a normalised value, not \"9=nan\"."},
      {with({"--param", "9=1.5"}), "--param 9=1.5 sets a value outside the normalised range 0 to 1."},
      {with({"--param", "9=-0.01"}), "--param 9=-0.01 sets a value outside the normalised range 0 to 1."},
      {with({"--rate", "0"}), "--rate takes a sample rate in Hz, not \"0\"."},
      {with({"--seconds", "3"}), "The render command takes no --seconds option."},
      {{"params", "b.vst3", "--block", "64"}, "The params command takes no --block option."},
      {{"params", "b.vst3", "--automation", "a.txt"}, "The params command takes no --automation option."},
      {{"drums", "d.wav", "--program", "1"}, "The drums command takes no --program option."},
      {{"editor", "b.vst3", "--block", "64"}, "The editor command takes no --block option."},
      {{"editor"}, "The editor command takes a bundle; 0 given."},
      {{"editor", "b.vst3", "--scale", "5"}, "--scale takes a user-interface scale from 0.5 to 4, not \"5\"."},
      {{"editor", "b.vst3", "--scale", "x"}, "--scale takes a user-interface scale from 0.5 to 4, not \"x\"."},
      {{"editor", "b.vst3", "--repeat", "0"}, "--repeat takes a number of openings from 1 to 1000, not \"0\"."},
      {{"render", "b.vst3", "in.wav", "out.wav", "--repeat", "2"}, "The render command takes no --repeat option."},
      {{"render", "b.vst3", "in.wav", "out.wav", "--screenshot", "e.png"},
       "The render command takes no --screenshot option."},
      {{"drums", "d.wav", "--seconds", "0"},
       "--seconds takes a length in seconds above 0 and up to 3600, not \"0\"."},
  };
  for (const SCase& c : cases) {
    // Names the failing case in the test output; the first case has no arguments, so its trace is
    // empty.
    std::string joined;
    for (const std::string& a : c.arguments)
      joined += " " + a;
    SCOPED_TRACE(joined);
    // A new structure for each case keeps one refused parse from affecting the next.
    SOfflineHostOptions o;
    EXPECT_EQ(takeMessage(parseOfflineHostArguments(c.arguments, o)), c.message);
  }
}

} // namespace
} // namespace kel
