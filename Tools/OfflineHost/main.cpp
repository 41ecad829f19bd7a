// The offline host: renders a sound file through a VST3 effect bundle, lists
// a bundle's parameters and programs, or makes the drum-like test signal the
// demo renders.
//
//   offline-host render <bundle.vst3> <input> <output> [options]
//     --block N          host block size (default 512)
//     --rate HZ          processing rate (default: the input's; must match it)
//     --program N        select program N through the program-change parameter
//     --state FILE       load a state chunk saved before (--save-state)
//     --save-state FILE  write the instance's state after rendering
//     --automation FILE  lines "id position value" (sample position,
//                        normalised value); '#' starts a comment
//     --param ID=VALUE   set a parameter (normalised, 0 to 1) before rendering
//     --double           process 64-bit samples
//     --bench            print the real-time factor of the process calls
//   offline-host params <bundle.vst3> [--state FILE] [--program N]
//   offline-host drums <output> [--rate HZ] [--seconds S]
//   offline-host editor <bundle.vst3> [--screenshot FILE.png] [--scale S] [--repeat N]
//     opens the effect's editor in a window of its own on the current display
//     (DISPLAY) and waits for its first frame; then keeps it open until the
//     window is closed (the window manager's close, or Control+Q; Control+H
//     iconifies it), or with --screenshot saves what the window shows and ends
//     --scale S          the editor at user-interface scale S (0.5 to 4), read
//                        from a settings folder of the run's own (a plug-in
//                        of this framework's reads "ui-scale" there)
//     --repeat N         opens, draws and closes the editor N times and fails
//                        when one leaves a window, a run-loop handler or timer,
//                        or a file descriptor behind
//   --verbose with any command: errors show the framework's trace lines.
//
// Results go to standard output. A mistake or failure prints one sentence to
// standard error and ends the run with exit status 2 (command line) or 1
// (everything found later: files, the plug-in, ids, values, channel counts).

#include "CDemoSignal.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"
#include "CHostAutomationReader.h"
#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"
#include "OfflineHostArguments.h"

#include "Core/CError.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Platform/CPollMainLoop.h"
#include "Platform/CX11StandaloneDesktop.h"
#include "Other/SoundFile/CWaveFile.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kel;
using Steinberg::Vst::ParameterInfo;

namespace {

constexpr int kFailed = 1;
constexpr int kBadCommandLine = 2;

bool verbose = false;

int fail(const std::string& message) {
  std::fprintf(stderr, "offline-host: %s\n", message.c_str());
  return kFailed;
}

// The error's message line, prefixed with what was being done; the trace
// lines below it only with --verbose.
int fail(const std::string& doing, CError* error) {
  const CStringList& lines = error->lines();
  std::string message = lines.count() > 0 ? lines[0].toStdString() : std::string();
  if (!doing.empty())
    message = doing + ": " + message;
  std::fprintf(stderr, "offline-host: %s\n", message.c_str());
  if (verbose)
    for (i32 i = 1; i < lines.count(); ++i)
      std::fprintf(stderr, "  %s\n", lines[i].toStdString().c_str());
  destroyError(error);
  return kFailed;
}

bool readBytes(const std::string& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

bool writeBytes(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string utf8(const Steinberg::Vst::TChar* text) {
  CString result;
  for (i32 i = 0; i < 128 && text[i] != 0; ++i)
    result.appendCode(static_cast<u32>(static_cast<char16_t>(text[i])));
  return result.toStdString();
}

std::string number(f64 value, const char* format = "%.6g") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

//==== levels

void levels(const std::vector<std::vector<f64>>& channels, f64& peak, f64& rms) {
  peak = 0.0;
  f64 sum = 0.0;
  size_t count = 0;
  for (const auto& channel : channels) {
    for (f64 v : channel) {
      peak = std::max(peak, std::fabs(v));
      sum += v * v;
    }
    count += channel.size();
  }
  rms = count > 0 ? std::sqrt(sum / static_cast<f64>(count)) : 0.0;
}

f64 toDb(f64 v) {
  return v > 0.0 ? 20.0 * std::log10(v) : -INFINITY;
}

//==== sound files

CError* readSound(const std::string& path, f64& rate, std::vector<std::vector<f64>>& channels) {
  CWaveFile file;
  KEL_TRY(file.open(CString::fromUTF8(path)));
  rate = file.sampleRate();
  const i32 count = file.channelCount();
  const i64 frames = file.frameCount();
  channels.assign(static_cast<size_t>(count), std::vector<f64>(static_cast<size_t>(frames), 0.0));
  std::vector<f64*> pointers(static_cast<size_t>(count));
  i64 done = 0;
  while (done < frames) {
    const i32 wanted = static_cast<i32>(std::min<i64>(65536, frames - done));
    for (size_t c = 0; c < pointers.size(); ++c)
      pointers[c] = channels[c].data() + done;
    i32 read = 0;
    KEL_TRY(file.readSamples(pointers.data(), wanted, read));
    if (read <= 0)
      break;
    done += read;
  }
  for (auto& channel : channels)
    channel.resize(static_cast<size_t>(done));
  return file.closeFile();
}

CError* writeSound(const std::string& path, f64 rate, const std::vector<std::vector<f64>>& channels) {
  CWaveFile file;
  file.setSampleRate(rate);
  file.setChannelCount(static_cast<i32>(channels.size()));
  file.setFloat(true);
  file.setPhysicalBits(32);
  file.setRealBits(32);
  file.setBlockAlign(4 * static_cast<i32>(channels.size()));
  KEL_TRY(file.createFile(CString::fromUTF8(path)));
  std::vector<const f64*> at(channels.size(), nullptr);
  const size_t frames = channels.empty() ? 0 : channels[0].size();
  size_t done = 0;
  while (done < frames) {
    const i32 n = static_cast<i32>(std::min<size_t>(65536, frames - done));
    for (size_t c = 0; c < channels.size(); ++c)
      at[c] = channels[c].data() + done;
    KEL_TRY(file.writeSamples(at.data(), n));
    done += static_cast<size_t>(n);
  }
  return file.finishFile();
}

//==== the plug-in's parameters and programs

std::vector<ParameterInfo> parametersOf(CVST3HostPlugin& plugin) {
  std::vector<ParameterInfo> list;
  Steinberg::Vst::IEditController* controller = plugin.controller();
  const Steinberg::int32 count = controller != nullptr ? controller->getParameterCount() : 0;
  for (Steinberg::int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    if (controller->getParameterInfo(i, info) == Steinberg::kResultOk)
      list.push_back(info);
  }
  return list;
}

const ParameterInfo* findParameter(const std::vector<ParameterInfo>& list, u32 id) {
  for (const ParameterInfo& info : list)
    if (info.id == id)
      return &info;
  return nullptr;
}

const ParameterInfo* findProgramParameter(const std::vector<ParameterInfo>& list) {
  for (const ParameterInfo& info : list)
    if ((info.flags & ParameterInfo::kIsProgramChange) != 0)
      return &info;
  return nullptr;
}

std::string valueText(CVST3HostPlugin& plugin, u32 id, f64 normalized) {
  Steinberg::Vst::String128 text{};
  if (plugin.controller()->getParamStringByValue(id, normalized, text) != Steinberg::kResultOk)
    return std::string();
  return utf8(text);
}

std::vector<std::string> programNames(CVST3HostPlugin& plugin) {
  std::vector<std::string> names;
  void* found = nullptr;
  Steinberg::FUnknown* owner = plugin.controller() != nullptr
                                   ? static_cast<Steinberg::FUnknown*>(plugin.controller())
                                   : static_cast<Steinberg::FUnknown*>(plugin.component());
  if (owner == nullptr ||
      owner->queryInterface(Steinberg::Vst::IUnitInfo::iid, &found) != Steinberg::kResultOk ||
      found == nullptr)
    return names;
  auto* units = static_cast<Steinberg::Vst::IUnitInfo*>(found);
  Steinberg::Vst::ProgramListInfo list{};
  if (units->getProgramListCount() > 0 && units->getProgramListInfo(0, list) == Steinberg::kResultOk) {
    for (Steinberg::int32 i = 0; i < list.programCount; ++i) {
      Steinberg::Vst::String128 name{};
      names.push_back(units->getProgramName(list.id, i, name) == Steinberg::kResultOk ? utf8(name)
                                                                                      : std::string());
    }
  }
  units->release();
  return names;
}

// The plug-in's current program as "N "name"", or empty without a program parameter.
std::string currentProgram(CVST3HostPlugin& plugin, const std::vector<ParameterInfo>& list) {
  const ParameterInfo* info = findProgramParameter(list);
  if (info == nullptr)
    return std::string();
  const f64 value = plugin.getParameter(info->id);
  const i32 index = static_cast<i32>(std::lround(value * std::max<Steinberg::int32>(info->stepCount, 0)));
  return std::to_string(index) + " " + quoted(valueText(plugin, info->id, value));
}

// The start settings in the order a session restores them: the state chunk,
// then the program, then single parameters.
int applyStart(CVST3HostPlugin& plugin, const std::vector<ParameterInfo>& list,
               const SOfflineHostOptions& options) {
  if (!options.stateIn.empty()) {
    std::string text;
    if (!readBytes(options.stateIn, text))
      return fail("Cannot read the state file " + quoted(options.stateIn) + ".");
    if (CError* error = plugin.setState(std::vector<u8>(text.begin(), text.end())))
      return fail("The state file " + quoted(options.stateIn), error);
  }
  if (options.program >= 0) {
    const ParameterInfo* info = findProgramParameter(list);
    if (info == nullptr)
      return fail("--program " + std::to_string(options.program) + ": the plug-in has no programs.");
    const i32 count = std::max<Steinberg::int32>(info->stepCount, 0) + 1;
    if (options.program >= count)
      return fail("--program " + std::to_string(options.program) + ": the plug-in has " +
                  std::to_string(count) + " programs, 0 to " + std::to_string(count - 1) + ".");
    plugin.setParameter(info->id, count > 1 ? static_cast<f64>(options.program) / (count - 1) : 0.0);
  }
  for (const auto& [id, value] : options.params) {
    if (findParameter(list, id) == nullptr)
      return fail("--param " + std::to_string(id) + "=" + number(value) + ": the plug-in has no parameter " +
                  std::to_string(id) + " (offline-host params lists them).");
    if (!plugin.setParameter(id, value))
      return fail("--param " + std::to_string(id) + "=" + number(value) + ": the plug-in refused the value.");
  }
  return 0;
}

//==== commands

int runRender(const SOfflineHostOptions& options) {
  f64 fileRate = 0.0;
  std::vector<std::vector<f64>> input;
  if (CError* error = readSound(options.input, fileRate, input))
    return fail("Cannot read the input " + quoted(options.input), error);
  if (options.rate > 0.0 && std::fabs(options.rate - fileRate) > 1e-6)
    return fail("--rate " + number(options.rate) + ": the input's sample rate is " + number(fileRate) +
                " Hz.");
  if (input.empty())
    return fail("The input " + quoted(options.input) + " has no channels.");
  const size_t length = input[0].size();

  CVST3HostModule module;
  if (CError* error = module.load(CString::fromUTF8(options.bundle)))
    return fail("", error);
  std::vector<std::vector<f64>> output;
  f64 processSeconds = 0.0;
  {
    CVST3HostPlugin plugin;
    if (CError* error = plugin.create(module))
      return fail("", error);
    const std::vector<ParameterInfo> list = parametersOf(plugin);
    if (const int failed = applyStart(plugin, list, options))
      return failed;

    std::vector<SHostAutomationPoint> automation;
    if (!options.automation.empty()) {
      std::string text;
      if (!readBytes(options.automation, text))
        return fail("Cannot read the automation file " + quoted(options.automation) + ".");
      CHostAutomationReader reader;
      std::vector<u32> ids;
      for (const ParameterInfo& info : list)
        if ((info.flags & ParameterInfo::kCanAutomate) != 0)
          ids.push_back(info.id);
      reader.setParameterIds(std::move(ids));
      reader.setLength(static_cast<i64>(length));
      if (CError* error = reader.read(text, automation))
        return fail(options.automation, error);
    }

    CVST3HostPlugin::SSetup setup;
    setup.sampleRate = fileRate;
    setup.maxBlockSize = options.block;
    setup.channels = static_cast<i32>(input.size());
    setup.is64 = options.is64;
    setup.exactChannels = true;
    setup.timeProcessCalls = options.bench;
    if (CError* error = plugin.setup(setup))
      return fail("The input " + quoted(options.input), error);
    if (CError* error = plugin.render(input, output, {options.block}, automation))
      return fail("", error);
    processSeconds = plugin.getProcessSeconds();

    if (const std::string program = currentProgram(plugin, list); !program.empty())
      std::printf("program %s\n", program.c_str());
    const u32 latency = plugin.getLatency();
    std::printf(
        "latency %u samples (%.2f ms), as the plug-in reports it; the output is not shifted back by it\n",
        latency, 1000.0 * latency / fileRate);
    const u32 tail = plugin.getTail();
    std::printf("tail %u samples (%.2f s) the plug-in may ring on after the input; the output keeps the input's "
                "length\n",
                tail, tail / fileRate);
    if (!options.stateOut.empty()) {
      std::vector<u8> bytes;
      if (CError* error = plugin.getState(bytes))
        return fail("", error);
      if (!writeBytes(options.stateOut, bytes))
        return fail("Cannot write the state file " + quoted(options.stateOut) + ".");
    }
  }
  module.unload();
  if (CError* error = writeSound(options.output, fileRate, output))
    return fail("Cannot write the output " + quoted(options.output), error);

  f64 inPeak = 0, inRms = 0, outPeak = 0, outRms = 0;
  levels(input, inPeak, inRms);
  levels(output, outPeak, outRms);
  std::printf("output %s (%zu channels, %s Hz, 32-bit float)\n", options.output.c_str(), output.size(),
              number(fileRate).c_str());
  std::printf("input  peak %7.2f dBFS  rms %7.2f dBFS\n", toDb(inPeak), toDb(inRms));
  std::printf("output peak %7.2f dBFS  rms %7.2f dBFS\n", toDb(outPeak), toDb(outRms));
  std::printf(
      "(peak: the largest sample, rms: the root mean square, over all channels; dBFS: decibels below a "
      "full-scale sample of 1.0)\n");
  if (options.bench) {
    const f64 audioSeconds = static_cast<f64>(length) / fileRate;
    std::printf(
        "real-time factor %.1fx: %.3f s of audio took %.4f s of CPU time in the plug-in's process calls "
        "(blocks of %d)\n",
        processSeconds > 0.0 ? audioSeconds / processSeconds : 0.0, audioSeconds, processSeconds,
        options.block);
  }
  return 0;
}

int runParams(const SOfflineHostOptions& options) {
  CVST3HostModule module;
  if (CError* error = module.load(CString::fromUTF8(options.bundle)))
    return fail("", error);
  Steinberg::PClassInfo classInfo{};
  if (CError* error = module.findEffectClass(classInfo))
    return fail("", error);
  CVST3HostPlugin plugin;
  if (CError* error = plugin.create(module))
    return fail("", error);
  const std::vector<ParameterInfo> list = parametersOf(plugin);
  if (const int failed = applyStart(plugin, list, options))
    return failed;

  struct SRow {
    std::string id, title, units, defaultText, steps, current;
  };
  std::vector<SRow> rows = {{"id", "title", "units", "default", "steps", "current"}};
  for (const ParameterInfo& info : list) {
    const f64 value = plugin.getParameter(info.id);
    rows.push_back({std::to_string(info.id), utf8(info.title), utf8(info.units),
                    number(info.defaultNormalizedValue) + " " +
                        quoted(valueText(plugin, info.id, info.defaultNormalizedValue)),
                    std::to_string(info.stepCount),
                    number(value) + " " + quoted(valueText(plugin, info.id, value))});
  }
  size_t width[5] = {};
  for (const SRow& row : rows) {
    const std::string* cells[5] = {&row.id, &row.title, &row.units, &row.defaultText, &row.steps};
    for (size_t c = 0; c < 5; ++c)
      width[c] = std::max(width[c], cells[c]->size());
  }
  std::printf("%s: %zu parameters\n", classInfo.name, list.size());
  std::printf("(values are normalised, 0 to 1, with the plug-in's text; steps 0: continuous)\n");
  for (const SRow& row : rows)
    std::printf("%*s  %-*s  %-*s  %-*s  %*s  %s\n", static_cast<int>(width[0]), row.id.c_str(),
                static_cast<int>(width[1]), row.title.c_str(), static_cast<int>(width[2]), row.units.c_str(),
                static_cast<int>(width[3]), row.defaultText.c_str(), static_cast<int>(width[4]),
                row.steps.c_str(), row.current.c_str());
  const std::vector<std::string> programs = programNames(plugin);
  std::printf("%zu programs (render with one: --program N)\n", programs.size());
  for (size_t i = 0; i < programs.size(); ++i)
    std::printf("%*zu  %s\n", static_cast<int>(width[0]), i, programs[i].c_str());
  if (const std::string program = currentProgram(plugin, list); !program.empty())
    std::printf("current program %s\n", program.c_str());
  return 0;
}

int runDrums(const SOfflineHostOptions& options) {
  const f64 rate = options.rate > 0.0 ? options.rate : 44100.0;
  std::vector<std::vector<f64>> channels;
  makeDemoDrums(rate, options.seconds, channels);
  if (CError* error = writeSound(options.output, rate, channels))
    return fail("Cannot write " + quoted(options.output), error);
  std::printf("wrote %s (%.1f s at %.0f Hz)\n", options.output.c_str(), options.seconds, rate);
  return 0;
}

// The process's open file descriptors.
i32 openDescriptors() {
  std::error_code error;
  i32 count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), last; !error && it != last;
       it.increment(error))
    ++count;
  return count;
}

// A settings folder of the run's own, removed at the end: the editor reads
// the built-in settings and the chosen scale, and the user's stay untouched.
class CScaleSettings {
public:
  ~CScaleSettings() {
    std::error_code ignored;
    if (!folder_.empty())
      std::filesystem::remove_all(folder_, ignored);
  }
  // Before the bundle is loaded: the plug-in works out its folders once.
  bool make(f64 scale) {
    char folder[] = "/tmp/offline-host-settings-XXXXXX";
    if (mkdtemp(folder) == nullptr)
      return false;
    folder_ = folder;
    setenv("XDG_CONFIG_HOME", folder, 1);
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", scale);
    CAppData::writeString(CAppData::getLocal(), CString("ui-scale"), CString(text), nullptr);
    return true;
  }

private:
  std::string folder_;
};

int runEditor(const SOfflineHostOptions& options) {
  CScaleSettings settings;
  if (options.uiScale > 0.0 && !settings.make(options.uiScale))
    return fail("Cannot make a settings folder for --scale.");
  CVST3HostModule module;
  if (CError* error = module.load(CString::fromUTF8(options.bundle)))
    return fail("", error);
  CVST3HostPlugin plugin;
  if (CError* error = plugin.create(module))
    return fail("", error);
  // Without a screenshot to take or openings to count, a person is looking:
  // the window stays until it is closed, the plug-in's run loop served from
  // the stand-alone one.
  CEditorShownProc stay;
  if (options.screenshot.empty() && options.repeat == 1)
    stay = [](CHostPlugFrame& frame, CHostEditorWindow& window) -> CError* {
      CPollMainLoop loop;
      CMainLoop::setMain(&loop);
      u32 timer = CMainLoop::kNoTimer;
      CError* error = loop.addTimer(
          0.005, [](void* context) { static_cast<CHostPlugFrame*>(context)->runFor(0); }, &frame, timer);
      CX11StandaloneDesktop::get().addWindow(window.display(), window.parentId());
      if (error == nullptr)
        error = CApplication::runStandalone();
      CX11StandaloneDesktop::get().removeWindow(window.display(), window.parentId());
      loop.removeTimer(timer);
      CMainLoop::setMain(nullptr);
      return error;
    };
  SEditorCheckResult result;
  i32 descriptorsAfterFirst = 0;
  for (i32 round = 0; round < options.repeat; ++round) {
    if (CError* error = runEditorCheck(plugin, result, 5000, stay))
      return fail("", error);
    if (round == 0 || options.repeat > 1)
      std::printf("editor %d x %d pixels, %d window(s) inside the host's\n", result.viewWidth, result.viewHeight,
                  result.childWindows);
    if (result.firstFrameMs < 0 && !result.wasOnScreen)
      return fail("The editor's window (" + std::to_string(result.viewWidth) + " x " +
                  std::to_string(result.viewHeight) + " pixels) does not fit on the screen, so its frame cannot be read.");
    if (result.firstFrameMs < 0)
      return fail("The editor showed no frame within 5 s.");
    std::printf("first frame after %d ms\n", result.firstFrameMs);
    if (result.childWindowsAfterRemoval != 0 || result.screenWindowsAfterRemoval != 0 ||
        result.handlersAfterRemoval != 0 || result.timersAfterRemoval != 0)
      return fail("The editor left windows, run-loop handlers or timers behind after its removal (opening " +
                  std::to_string(round + 1) + ").");
    // The first opening loads what stays for the module's life (fonts, the
    // X connection): later ones must leave the count where it was.
    const i32 descriptors = openDescriptors();
    if (round == 0)
      descriptorsAfterFirst = descriptors;
    else if (descriptors != descriptorsAfterFirst)
      return fail("Opening " + std::to_string(round + 1) + " left " + std::to_string(descriptors) +
                  " file descriptors open, the first " + std::to_string(descriptorsAfterFirst) + ".");
  }
  if (options.repeat > 1)
    std::printf("%d openings: no window, run-loop handler, timer or file descriptor left behind\n", options.repeat);
  if (!options.screenshot.empty()) {
    if (CError* error = CHostEditorWindow::savePng(options.screenshot, result.pixels, result.width, result.height))
      return fail("", error);
    std::printf("wrote %s\n", options.screenshot.c_str());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  verbose = std::find(arguments.begin(), arguments.end(), "--verbose") != arguments.end();
  // Asking for the usage is not a mistake: it goes to standard output and
  // the run succeeds.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")) {
    std::fputs(offlineHostUsage(), stdout);
    return 0;
  }
  SOfflineHostOptions options;
  if (CError* error = parseOfflineHostArguments(arguments, options)) {
    fail("", error);
    std::fputs(offlineHostUsage(), stderr);
    return kBadCommandLine;
  }
  switch (options.command) {
  case SOfflineHostOptions::ECommand::kRender:
    return runRender(options);
  case SOfflineHostOptions::ECommand::kParams:
    return runParams(options);
  case SOfflineHostOptions::ECommand::kDrums:
    return runDrums(options);
  case SOfflineHostOptions::ECommand::kEditor:
    return runEditor(options);
  }
  return kFailed;
}
