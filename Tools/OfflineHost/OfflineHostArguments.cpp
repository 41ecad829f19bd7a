/*
 * Turns the words after the program's name into one options record, or returns an error for the
 * first mistake met; nullptr means success. The first word picks the command and how many file
 * names it needs, then a single pass sorts the rest into file names, switches and options that
 * consume the next word. An option must be known and taken by the command before its value is
 * read. File names are counted and assigned only after the pass, so they may stand before, between
 * or after options. After an error the record may be partly filled.
 */
#include "OfflineHostArguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kel {

namespace {

using ECommand = SOfflineHostOptions::ECommand;

CString text(const std::string& s) {
  return CString::fromUTF8(s);
}

// The whole argument as a finite number.
bool readReal(const std::string& argument, f64& value) {
  // Without this test an empty argument would pass as 0: strtod would stop at the start, which is
  // also the end.
  if (argument.empty())
    return false;
  char* end = nullptr;
  value = std::strtod(argument.c_str(), &end);
  // Text left over, as in "12x", stops the parse early and fails; "inf", "nan" and overflowing
  // numbers parse but are not finite. The value is written even on failure, so callers use it only
  // after true.
  return end == argument.c_str() + argument.size() && std::isfinite(value);
}

// The whole argument as a whole decimal number within lo ... hi.
bool readWhole(const std::string& argument, i64 lo, i64 hi, i64& value) {
  // 19 characters hold the largest i64, 9223372036854775807; anything longer is refused before
  // parsing.
  if (argument.empty() || argument.size() > 19)
    return false;
  const char first = argument[0];
  // strtoll by itself would skip leading blanks and accept a plus sign; this refuses both, and a
  // lone minus.
  if (!(first >= '0' && first <= '9') && !(first == '-' && argument.size() > 1))
    return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would be
  // taken for a failure. Nineteen nines still overflow and are caught this way.
  errno = 0;
  const long long v = std::strtoll(argument.c_str(), &end, 10);
  if (errno != 0 || end != argument.c_str() + argument.size() || v < lo || v > hi)
    return false;
  value = static_cast<i64>(v);
  return true;
}

CError* badValue(const std::string& option, const std::string& value, const char* wanted) {
  return KEL_ERROR("@kelstr_parseOfflineHostArguments_Value %1 takes %2, not \"%3\".", text(option),
                   CString(wanted), text(value));
}

// ID=VALUE: a whole-number id and a normalised value.
CError* readParam(const std::string& argument, std::pair<u32, f64>& param) {
  // Splits at the first equals sign: "7=0.25" gives id 7 and value 0.25, while "=0.25" fails on
  // its empty id. The npos test has to come first, as equals + 1 would wrap to 0.
  const size_t equals = argument.find('=');
  i64 id = 0;
  f64 value = 0.0;
  if (equals == std::string::npos || !readWhole(argument.substr(0, equals), 0, 0xFFFFFFFFll, id) ||
      !readReal(argument.substr(equals + 1), value))
    return badValue("--param", argument, "ID=VALUE with a whole-number parameter id and a normalised value");
  if (!(value >= 0.0 && value <= 1.0))
    return KEL_ERROR("@kelstr_parseOfflineHostArguments_ParamRange --param %1 sets a value outside the "
                     "normalised range 0 to 1.",
                     text(argument));
  param = {static_cast<u32>(id), value};
  return nullptr;
}

// Which options each command takes.
bool takes(ECommand command, const std::string& option) {
  if (option == "--verbose")
    return true;
  switch (command) {
  case ECommand::kRender:
    // Render is defined by what it refuses, the other commands by what they take: a new option is
    // accepted by render unless it is excluded here.
    return option != "--seconds" && option != "--screenshot" && option != "--scale" && option != "--repeat";
  case ECommand::kParams:
    return option == "--state" || option == "--program";
  case ECommand::kDrums:
    return option == "--rate" || option == "--seconds";
  case ECommand::kEditor:
    return option == "--screenshot" || option == "--scale" || option == "--repeat";
  }
  return false;
}

bool isKnownOption(const std::string& option) {
  static const char* const kOptions[] = {"--block",      "--rate",       "--program", "--state",
                                         "--save-state", "--automation", "--param",   "--double",
                                         "--bench",      "--seconds",    "--verbose", "--screenshot",
                                         "--scale",      "--repeat"};
  for (const char* known : kOptions)
    if (option == known)
      return true;
  return false;
}

// Switches take no value. One added here also needs its own case where the parser sets the flag,
// since the last case there stands for --verbose.
bool isSwitch(const std::string& option) {
  return option == "--double" || option == "--bench" || option == "--verbose";
}

} // namespace

CError* parseOfflineHostArguments(const std::vector<std::string>& arguments, SOfflineHostOptions& options) {
  // Starts from the defaults, so nothing from an earlier call survives, least of all in the
  // appended parameter list.
  options = SOfflineHostOptions();
  if (arguments.empty())
    return KEL_ERROR(
        "@kelstr_parseOfflineHostArguments_NoCommand No command given: use render, params, drums or editor.");
  const std::string& command = arguments[0];
  size_t wantedFiles = 0;
  if (command == "render") {
    options.command = ECommand::kRender;
    wantedFiles = 3;
  } else if (command == "params") {
    options.command = ECommand::kParams;
    wantedFiles = 1;
  } else if (command == "drums") {
    options.command = ECommand::kDrums;
    wantedFiles = 1;
  } else if (command == "editor") {
    options.command = ECommand::kEditor;
    wantedFiles = 1;
  } else {
    return KEL_ERROR(
        "@kelstr_parseOfflineHostArguments_Command Unknown command \"%1\": use render, params, "
        "drums or editor.",
        text(command));
  }

  std::vector<std::string> files;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An empty word or a lone "-" counts as a file name; a longer word starting with a dash is
    // read as an option.
    if (argument.size() < 2 || argument[0] != '-') {
      files.push_back(argument);
      continue;
    }
    if (!isKnownOption(argument))
      return KEL_ERROR("@kelstr_parseOfflineHostArguments_Unknown Unknown option \"%1\".", text(argument));
    if (!takes(options.command, argument))
      return KEL_ERROR("@kelstr_parseOfflineHostArguments_NotFor The %1 command takes no %2 option.",
                       text(command), text(argument));
    if (isSwitch(argument)) {
      (argument == "--double"  ? options.is64
       : argument == "--bench" ? options.bench
                               : options.verbose) = true;
      continue;
    }
    if (i + 1 >= arguments.size())
      return KEL_ERROR("@kelstr_parseOfflineHostArguments_Missing %1 needs a value.", text(argument));
    // The next word is taken as the value whatever it looks like, so "--program -3" reaches the
    // range check instead of being read as an option. Stepping i here keeps the loop from seeing
    // it again.
    const std::string& value = arguments[++i];
    i64 whole = 0;
    f64 real = 0.0;
    if (argument == "--block") {
      if (!readWhole(value, 1, 65536, whole))
        return badValue(argument, value, "a whole number of samples from 1 to 65536");
      options.block = static_cast<i32>(whole);
    } else if (argument == "--program") {
      if (!readWhole(value, 0, 0x7FFFFFFF, whole))
        return badValue(argument, value, "a program number: a whole number from 0 on");
      options.program = static_cast<i32>(whole);
    } else if (argument == "--rate") {
      if (!readReal(value, real) || real < 1.0 || real > 1e7)
        return badValue(argument, value, "a sample rate in Hz");
      options.rate = real;
    } else if (argument == "--seconds") {
      if (!readReal(value, real) || real <= 0.0 || real > 3600.0)
        return badValue(argument, value, "a length in seconds above 0 and up to 3600");
      options.seconds = real;
    } else if (argument == "--param") {
      std::pair<u32, f64> param;
      KEL_TRY(readParam(value, param));
      // Repeats of --param add up in order; for the other valued options the last one wins.
      options.params.push_back(param);
    } else if (argument == "--screenshot") {
      options.screenshot = value;
    } else if (argument == "--scale") {
      if (!readReal(value, real) || real < 0.5 || real > 4.0)
        return badValue(argument, value, "a user-interface scale from 0.5 to 4");
      options.uiScale = real;
    } else if (argument == "--repeat") {
      if (!readWhole(value, 1, 1000, whole))
        return badValue(argument, value, "a number of openings from 1 to 1000");
      options.repeat = static_cast<i32>(whole);
    } else if (argument == "--state") {
      options.stateIn = value;
    } else if (argument == "--save-state") {
      options.stateOut = value;
    } else {
      // Only --automation is left at this point. A new option with a value needs a branch above,
      // or its value would end up here.
      options.automation = value;
    }
  }
  if (files.size() != wantedFiles) {
    const char* names = options.command == ECommand::kRender   ? "a bundle, an input and an output file"
                        : options.command == ECommand::kDrums  ? "an output file"
                                                               : "a bundle";
    return KEL_ERROR("@kelstr_parseOfflineHostArguments_Files The %1 command takes %2; %3 given.",
                     text(command), CString(names), CString::fromUTF8(std::to_string(files.size())));
  }
  // The single file of drums is written, not loaded; for the other commands the first file is the
  // bundle.
  if (options.command == ECommand::kDrums) {
    options.output = files[0];
  } else {
    options.bundle = files[0];
    if (options.command == ECommand::kRender) {
      options.input = files[1];
      options.output = files[2];
    }
  }
  return nullptr;
}

// The parser does not use this text, so a change to the options has to be repeated here by hand.
// The string is a literal the caller must not free.
const char* offlineHostUsage() noexcept {
  return "usage: offline-host render <bundle.vst3> <input> <output> [--block N] [--rate HZ] [--program N]\n"
         "                         [--state FILE] [--save-state FILE] [--automation FILE]\n"
         "                         [--param ID=VALUE]... [--double] [--bench] [--verbose]\n"
         "       offline-host params <bundle.vst3> [--state FILE] [--program N] [--verbose]\n"
         "       offline-host drums <output> [--rate HZ] [--seconds S]\n"
         "       offline-host editor <bundle.vst3> [--screenshot FILE.png] [--scale S] [--repeat N]\n";
}

} // namespace kel
