// The built offline-host program as a user runs it, on the product's bundle:
// the parameter and program listing against what the plug-in reports through
// its interfaces, mistakes that end the run with one sentence, and the report
// of a render.

#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Core/CError.h"
#include "Other/SoundFile/CWaveFile.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Runs the built program as a child process and checks its exit status, its standard output and
// error and the files it writes. The fixture gives each test its own folder, and its run() turns
// an argument list into an SRun that the tests split into lines and cells. Two tests also load the
// plug-in bundle inside the test process, so the expected text comes from the plug-in itself and
// not from copied numbers. Sound files are written and read back with CWaveFile. The editor test
// needs a display and is skipped without one.
extern char** environ;

namespace kel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// What one run left behind. A status of -1 means the program gave no exit status: it could not be
// started, could not be waited for, or was ended by a signal.
struct SRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, so a
// failed start shows up in the status and not here.
std::string readText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A line feed at the end of the text adds no empty last line: "a\nb\n" gives two lines and an
// empty text gives none. The exact line counts in the tests rely on this.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// Stops at the terminating zero or after 128 characters, the size of a String128, so a text that
// fills its array without a terminator is not read past its end.
std::string utf8(const TChar* text) {
  std::string result;
  for (int i = 0; i < 128 && text[i] != 0; ++i)
    result += static_cast<char>(text[i]); // the plug-in's texts are ASCII
  return result;
}

class OfflineHostTool : public ::testing::Test {
protected:
  // A folder of the test's own: ctest runs the tests as processes side by side.
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name keeps tests apart, and the process id keeps two simultaneous runs of the same
    // test apart.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("offline-host-" + std::string(test->name()) + "-" + std::to_string(::getpid()));
    // Process ids are used again, so a folder left by an earlier run that was cut short may have
    // this very name; its files must not count as this run's output.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // Runs the program with these arguments, without a shell; standard output
  // and error go to files of their own.
  SRun run(const std::vector<std::string>& arguments) const {
    // The same two files serve each run of a test. O_TRUNC empties them at the start, and the
    // texts are copied into the result before the next run can overwrite them.
    const std::string out = path("stdout.txt");
    const std::string err = path("stderr.txt");
    std::vector<std::string> all = {KEL_OFFLINE_HOST};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // argv points into the strings of all, so that vector must be complete before this loop and
    // stay unchanged until the process has been spawned.
    std::vector<char*> argv;
    for (std::string& a : all)
      argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections happen in the child only; the test's own standard output and error stay as
    // they are.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    SRun result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      // Waits without a time limit. Only a normal exit replaces the -1, so a crash cannot be
      // mistaken for one of the program's own exit codes.
      if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readText(out);
    result.err = readText(err);
    return result;
  }

  // A sound file of channels channels, frames long: a quiet sine per channel.
  std::string soundFile(const std::string& name, i32 channels, i32 frames) const {
    std::vector<std::vector<f64>> signal(static_cast<size_t>(channels),
                                         std::vector<f64>(static_cast<size_t>(frames)));
    // The factor c + 1 gives each channel its own frequency: channel 0 advances by 0.01 radians a
    // sample, channel 1 by 0.02.
    for (i32 c = 0; c < channels; ++c)
      for (i32 i = 0; i < frames; ++i)
        signal[static_cast<size_t>(c)][static_cast<size_t>(i)] = 0.25 * std::sin(0.01 * (c + 1) * i);
    // The pointers refer to the storage inside signal, which is not resized after this point.
    std::vector<const f64*> pointers;
    for (const auto& channel : signal)
      pointers.push_back(channel.data());
    CWaveFile file;
    // The format is set before createFile, and finishFile follows the last samples. These calls
    // return null on success.
    file.setSampleRate(44100.0);
    file.setChannelCount(channels);
    file.setFloat(true);
    file.setPhysicalBits(32);
    file.setRealBits(32);
    // One frame holds a 4-byte float for each channel: 8 bytes for stereo, 36 for the nine-channel
    // file.
    file.setBlockAlign(4 * channels);
    const std::string p = path(name);
    // EXPECT and not ASSERT: GoogleTest's ASSERT macros return without a value, which a function
    // returning a string does not allow.
    EXPECT_EQ(file.createFile(CString::fromUTF8(p)), nullptr);
    EXPECT_EQ(file.writeSamples(pointers.data(), frames), nullptr);
    EXPECT_EQ(file.finishFile(), nullptr);
    return p;
  }

  std::filesystem::path folder_;
};

// The parameter rows split into their cells: a quoted text is one cell.
std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ')
      ++i;
    // Spaces at the end of a line must not produce an empty cell.
    if (i >= line.size())
      break;
    const size_t start = i;
    if (line[i] == '"') {
      i = line.find('"', i + 1);
      // The cell ends just behind the closing quote; a quote that is never closed takes the rest
      // of the line.
      i = i == std::string::npos ? line.size() : i + 1;
    } else {
      while (i < line.size() && line[i] != ' ')
        ++i;
    }
    cells.push_back(line.substr(start, i - start));
  }
  return cells;
}

// Every parameter with its id, title, units, default, step count and current
// value and their texts, and every program, as the plug-in gives them through
// its interfaces; with --program the current values are the program's.
TEST_F(OfflineHostTool, ParamsListsWhatThePlugInReports) {
  // -1 stands for a run without --program; 3 asks for that program.
  for (const i32 program : {-1, 3}) {
    SCOPED_TRACE(program);
    std::vector<std::string> arguments = {"params", KEL_PLUGIN_BUNDLE};
    if (program >= 0)
      arguments.insert(arguments.end(), {"--program", std::to_string(program)});
    const SRun result = run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> lines = linesOf(result.out);

    // The plug-in object is declared after its module, so it is destroyed first, while the module
    // it was created from still exists.
    CVST3HostModule module;
    ASSERT_EQ(module.load(KEL_PLUGIN_BUNDLE), nullptr);
    CVST3HostPlugin plugin;
    ASSERT_EQ(plugin.create(module), nullptr);
    IEditController* controller = plugin.controller();
    // Parameter 999 selects the program. Its 18 programs, 0 to 17, are spread evenly over 0 to 1,
    // so program 3 is 3/17.
    if (program >= 0)
      plugin.setParameter(999, program / 17.0);
    // The plug-in words the value itself, so the listing is compared with the plug-in's own text
    // and not with a second formatter.
    const auto text = [&](ParamID id, f64 value) {
      String128 t{};
      controller->getParamStringByValue(id, value, t);
      return "\"" + utf8(t) + "\"";
    };
    const i32 count = controller->getParameterCount();
    ASSERT_EQ(lines.size(), static_cast<size_t>(3 + count + 1 + 18 + 1));
    EXPECT_EQ(lines[0], "Trembalorn: " + std::to_string(count) + " parameters");
    EXPECT_EQ(cellsOf(lines[2]),
              (std::vector<std::string>{"id", "title", "units", "default", "steps", "current"}));
    for (i32 i = 0; i < count; ++i) {
      ParameterInfo info{};
      ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
      const f64 current = controller->getParamNormalized(info.id);
      std::vector<std::string> expected = {std::to_string(info.id), utf8(info.title)};
      // A parameter without units has no cell for them, which moves all later cells one to the
      // left; hence the index v below.
      if (info.units[0] != 0)
        expected.push_back(utf8(info.units));
      const std::vector<std::string> cells = cellsOf(lines[static_cast<size_t>(3 + i)]);
      // The five further cells are the default, its text, the step count, the current value and
      // its text. The count is asserted because the cells are indexed next.
      ASSERT_EQ(cells.size(), expected.size() + 5) << lines[static_cast<size_t>(3 + i)];
      for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(cells[k], expected[k]);
      const size_t v = expected.size();
      // The numbers are printed with limited digits, so they are compared within a tolerance,
      // while the texts must match exactly.
      EXPECT_NEAR(std::stod(cells[v]), info.defaultNormalizedValue, 1e-6);
      EXPECT_EQ(cells[v + 1], text(info.id, info.defaultNormalizedValue));
      EXPECT_EQ(cells[v + 2], std::to_string(info.stepCount));
      EXPECT_NEAR(std::stod(cells[v + 3]), current, 1e-6);
      EXPECT_EQ(cells[v + 4], text(info.id, current));
    }

    // A successful queryInterface hands over a reference, which the release at the end of the loop
    // body gives back.
    void* found = nullptr;
    ASSERT_EQ(plugin.component()->queryInterface(IUnitInfo::iid, &found), kResultOk);
    auto* units = static_cast<IUnitInfo*>(found);
    ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(lines[static_cast<size_t>(3 + count)],
              std::to_string(list.programCount) + " programs (render with one: --program N)");
    for (i32 p = 0; p < list.programCount; ++p) {
      String128 name{};
      ASSERT_EQ(units->getProgramName(list.id, p, name), kResultOk);
      const std::string line = lines[static_cast<size_t>(4 + count + p)];
      // The indentation before the program number is skipped, so its width may differ between
      // one-digit and two-digit numbers.
      EXPECT_EQ(line.substr(line.find_first_not_of(' ')), std::to_string(p) + "  " + utf8(name));
    }
    String128 name{};
    // Without --program the plug-in stands at program 0, which max makes out of the -1.
    ASSERT_EQ(units->getProgramName(list.id, std::max(program, 0), name), kResultOk);
    EXPECT_EQ(lines.back(),
              "current program " + std::to_string(std::max(program, 0)) + " \"" + utf8(name) + "\"");
    units->release();
  }
}

// A mistake stops the run before anything is written: exit status 2 for the
// command line, 1 for what is found later, and one sentence naming the
// argument or line on standard error; the framework's trace lines only with
// --verbose.
TEST_F(OfflineHostTool, AskingForHelpPrintsTheUsageAndSucceeds) {
  // Help that was asked for belongs on standard output with status 0, unlike the usage printed
  // after a mistake, which goes to standard error with status 2.
  for (const char* ask : {"--help", "-h", "help"}) {
    const SRun asked = run({ask});
    EXPECT_EQ(asked.status, 0) << ask;
    EXPECT_NE(asked.out.find("offline-host render <bundle.vst3>"), std::string::npos) << ask << ": " << asked.out;
    EXPECT_EQ(asked.err, "") << ask;
  }
}

// Each case changes one thing in an otherwise usable command, so the message can only come from
// that one mistake.
TEST_F(OfflineHostTool, MistakesEndTheRunWithOneSentence) {
  const std::string stereo = soundFile("stereo.wav", 2, 4410);
  const std::string nine = soundFile("nine.wav", 9, 441);
  const std::string output = path("out.wav");
  const auto automationFile = [&](const std::string& name, const char* text) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before its path is returned.
    std::ofstream(path(name)) << text;
    return path(name);
  };
  // The first line is valid and the second is not, which shows that the message counts lines from
  // 1 and names the right one.
  const std::string junk = automationFile("junk.txt", "9 0 0.5\n9 100 x\n");
  const std::string program = automationFile("program.txt", "999 0 1\n");
  // The input has 4410 samples, numbered 0 to 4409, so position 4410 is the first one past the
  // end.
  const std::string late = automationFile("late.txt", "9 4410 0.5\n");
  const std::string bundle = KEL_PLUGIN_BUNDLE;
  struct SCase {
    std::vector<std::string> arguments;
    int status;
    // The message without the "offline-host: " that the program puts in front of it.
    std::string message;
  } cases[] = {
      {{"render", bundle, stereo, output, "--param", "99999=0.5"},
       1,
       "--param 99999=0.5: the plug-in has no parameter 99999 (offline-host params lists them)."},
      {{"render", bundle, stereo, output, "--param", "9=1.5"},
       2,
       "--param 9=1.5 sets a value outside the normalised range 0 to 1."},
      {{"render", bundle, stereo, output, "--program", "1.5"},
       2,
       "--program takes a program number: a whole number from 0 on, not \"1.5\"."},
      {{"render", bundle, stereo, output, "--program", "18"},
       1,
       "--program 18: the plug-in has 18 programs, 0 to 17."},
      {{"render", bundle, stereo, output, "--automation", junk},
       1,
       junk +
           ": Automation line 2 (\"9 100 x\") is not \"id position value\": a whole-number parameter id and "
           "sample position and a normalised value."},
      {{"render", bundle, stereo, output, "--automation", program},
       1,
       program +
           ": Automation line 1 names parameter 999, which the plug-in does not have or cannot automate."},
      {{"render", bundle, stereo, output, "--automation", late},
       1,
       late + ": Automation line 1 lies at sample 4410, past the end of the signal (4410 samples)."},
      {{"render", bundle, nine, output},
       1,
       "The input \"" + nine +
           "\": The plug-in does not take 9 channels in and out (it offers 8 in and 8 out)."},
      {{"render", bundle, path("missing.wav"), output},
       1,
       "Cannot read the input \"" + path("missing.wav") + "\": Unable to open file '" + path("missing.wav") +
           "' for reading (error 2)."},
      {{"render", path("Missing.vst3"), stereo, output},
       1,
       "There is no plug-in library at '" + path("Missing.vst3") + "/Contents/x86_64-linux/Missing.so'."},
      {{"params", bundle, "--program", "40"}, 1, "--program 40: the plug-in has 18 programs, 0 to 17."},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.message);
    // The cases share one output path, so it is cleared first; a file found afterwards can only
    // come from this run.
    std::filesystem::remove(output);
    const SRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(output));
    const std::vector<std::string> lines = linesOf(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "offline-host: " + c.message);
    // The command line's mistakes are followed by the usage, the others by nothing.
    if (c.status == 1)
      EXPECT_EQ(lines.size(), 1u) << result.err;
    else
      EXPECT_EQ(lines[1].rfind("usage: offline-host render", 0), 0u) << result.err;
  }

  // The same mistake as the missing input above, which gave a single line; here the trace lines
  // follow it.
  const SRun verbose = run({"render", bundle, path("missing.wav"), output, "--verbose"});
  EXPECT_EQ(verbose.status, 1);
  const std::vector<std::string> lines = linesOf(verbose.err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("  Sources/", 0), 0u) << verbose.err;
}

// A render names the program, the latency and what the levels and the speed
// mean; every channel count the plug-in takes goes through, and the output
// has the input's channels and length.
TEST_F(OfflineHostTool, RenderReportsProgramLatencyLevelsAndSpeed) {
  const std::string input = path("drums.wav");
  // The program makes its own input: one second of drums, which is where the 1.0 s of audio
  // checked below comes from.
  const SRun drums = run({"drums", input, "--seconds", "1"});
  ASSERT_EQ(drums.status, 0) << drums.err;
  const std::string output = path("drums-out.wav");
  const SRun result =
      run({"render", KEL_PLUGIN_BUNDLE, input, output, "--program", "3", "--bench", "--block", "256"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  // The latency and tail as a host sees them with that program.
  u32 latency = 0;
  u32 tail = 0;
  {
    CVST3HostModule module;
    ASSERT_EQ(module.load(KEL_PLUGIN_BUNDLE), nullptr);
    CVST3HostPlugin plugin;
    ASSERT_EQ(plugin.create(module), nullptr);
    plugin.setParameter(999, 3.0 / 17.0);
    ASSERT_EQ(plugin.setup({}), nullptr);
    // 512 silent samples in blocks of 256 are processed before latency and tail are read, so both
    // are taken from a plug-in that has already run with program 3.
    std::vector<std::vector<f64>> in(2, std::vector<f64>(512, 0.0)), out;
    ASSERT_EQ(plugin.render(in, out, {256}, {}), nullptr);
    latency = plugin.getLatency();
    tail = plugin.getTail();
  }
  const std::vector<std::string> lines = linesOf(result.out);
  // Program, latency, tail, output format, input level, output level, the meaning of the levels,
  // and the speed.
  ASSERT_EQ(lines.size(), 8u) << result.out;
  EXPECT_EQ(lines[0], "program 3 \"Lo-Fi Drums\"");
  char expected[160];
  // Samples become milliseconds at the input's 44100 Hz: 441 samples would read as 10.00 ms.
  std::snprintf(
      expected, sizeof expected,
      "latency %u samples (%.2f ms), as the plug-in reports it; the output is not shifted back by it",
      latency, 1000.0 * latency / 44100.0);
  EXPECT_EQ(lines[1], expected);
  std::snprintf(expected, sizeof expected,
                "tail %u samples (%.2f s) the plug-in may ring on after the input; the output keeps the input's length",
                tail, tail / 44100.0);
  EXPECT_EQ(lines[2], expected);
  EXPECT_EQ(lines[3], "output " + output + " (2 channels, 44100 Hz, 32-bit float)");
  EXPECT_EQ(lines[4].rfind("input  peak ", 0), 0u);
  EXPECT_EQ(lines[5].rfind("output peak ", 0), 0u);
  EXPECT_NE(lines[6].find("dBFS"), std::string::npos);
  f64 factor = 0.0, audio = 0.0, cpu = 0.0;
  // A result of 3 means that all three numbers were read, and that the words between them matched.
  ASSERT_EQ(std::sscanf(
                lines[7].c_str(),
                "real-time factor %lfx: %lf s of audio took %lf s of CPU time in the plug-in's process calls",
                &factor, &audio, &cpu),
            3)
      << lines[7];
  EXPECT_DOUBLE_EQ(audio, 1.0);
  EXPECT_GT(cpu, 0.0);
  // The factor is audio time over CPU time: 1 s of audio in 0.02 s is 50x. Both numbers are
  // rounded in print, so 5 percent of difference is allowed.
  EXPECT_NEAR(factor, audio / cpu, 0.05 * factor);

  // Each pass overwrites the input and output files of the previous one. 1000 frames in blocks of
  // 100 make ten full blocks.
  for (const i32 channels : {1, 2, 6, 8}) {
    SCOPED_TRACE(channels);
    const std::string in = soundFile("in.wav", channels, 1000);
    const SRun r = run({"render", KEL_PLUGIN_BUNDLE, in, output, "--block", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    CWaveFile file;
    ASSERT_EQ(file.open(CString::fromUTF8(output)), nullptr);
    EXPECT_EQ(file.channelCount(), channels);
    EXPECT_EQ(file.frameCount(), 1000);
    EXPECT_EQ(file.closeFile(), nullptr);
  }
}

// The editor command opens the product's editor at a chosen scale, and ten
// openings in a row leave no window (in the host's or on the screen),
// run-loop handler, timer or file descriptor behind.
TEST_F(OfflineHostTool, EditorOpensAtAChosenScaleAndTenTimesLeavesNothingBehind) {
  // An empty DISPLAY counts as unset. Skipping leaves the test here, before the lock is taken.
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == 0)
    GTEST_SKIP() << "DISPLAY is not set: the editor needs an X server (Xvfb)";
  // The editor's windows must not meet another test's pointer.
  CX11ClipboardTestLock displayLock;
  const SRun scaled = run({"editor", KEL_PLUGIN_BUNDLE, "--scale", "1.5", "--screenshot", path("scaled.png")});
  EXPECT_EQ(scaled.status, 0) << scaled.err;
  EXPECT_NE(scaled.out.find("editor 1137 x 995 pixels"), std::string::npos) << scaled.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(path("scaled.png")));
  // All ten openings happen within one process, since handlers, timers and descriptors left behind
  // would vanish with the process.
  const SRun repeated = run({"editor", KEL_PLUGIN_BUNDLE, "--repeat", "10"});
  EXPECT_EQ(repeated.status, 0) << repeated.err;
  EXPECT_NE(repeated.out.find("10 openings: no window, run-loop handler, timer or file descriptor left behind"),
            std::string::npos)
      << repeated.out;
}

} // namespace
} // namespace kel
