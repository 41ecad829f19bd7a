#pragma once
// The offline host's command line, read into a record before anything is
// loaded:
//
//   offline-host render <bundle.vst3> <input> <output> [options]
//   offline-host params <bundle.vst3> [--state FILE] [--program N]
//   offline-host drums <output> [--rate HZ] [--seconds S]
//   offline-host editor <bundle.vst3> [--screenshot FILE.png] [--scale S] [--repeat N]
//
// A mistake (an unknown command or option, an option without its value, a
// value that is not what the option takes, an option the command does not
// use, a missing or extra file name) is an error whose message names the
// argument in one sentence. What only the plug-in can judge (parameter ids,
// program numbers, channel counts) is checked once it is loaded.

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace kel {

struct SOfflineHostOptions {
  enum class ECommand { kRender, kParams, kDrums, kEditor };

  ECommand command = ECommand::kRender;
  std::string bundle, input, output, stateIn, stateOut, automation, screenshot;
  i32 block = 512;
  // 0: the input's rate.
  f64 rate = 0.0;
  f64 seconds = 8.0;
  // -1: the plug-in's own program.
  i32 program = -1;
  bool is64 = false;
  bool bench = false;
  bool verbose = false;
  // The editor's user-interface scale; 0: the plug-in's own setting.
  f64 uiScale = 0.0;
  // How many times the editor is opened, drawn and closed.
  i32 repeat = 1;
  // Parameter id and normalised value, in the order given.
  std::vector<std::pair<u32, f64>> params;
};

// Reads the arguments after the program's name.
[[nodiscard]] CError* parseOfflineHostArguments(const std::vector<std::string>& arguments,
                                                SOfflineHostOptions& options);

// The usage text, one line per form, ending in a newline.
const char* offlineHostUsage() noexcept;

} // namespace kel
