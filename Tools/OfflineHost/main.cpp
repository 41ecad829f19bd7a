// The offline host: renders a sound file through a VST3 effect bundle, or
// makes the drum-like test signal the demo renders.
//
//   offline-host render <bundle.vst3> <input> <output> [options]
//     --block N          host block size (default 512)
//     --rate HZ          processing rate (default: the input's; must match it)
//     --program N        select program N through the program-change parameter
//     --state FILE       load a state chunk saved before (--save-state)
//     --save-state FILE  write the instance's state after rendering
//     --automation FILE  lines "id position value" (sample position,
//                        normalised value); '#' starts a comment
//     --param ID=VALUE   set a parameter (normalised) before rendering
//     --double           process 64-bit samples
//     --bench            print the real-time factor
//   offline-host drums <output> [--rate HZ] [--seconds S]
//
// Everything is printed to standard output; errors end the run with exit 1.

#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"
#include "CDemoSignal.h"

#include "Core/CError.h"
#include "Other/SoundFile/CWaveFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace kel;

namespace {

struct SOptions {
  std::string bundle, input, output, stateIn, stateOut, automation;
  i32 block = 512;
  f64 rate = 0.0;
  f64 seconds = 8.0;
  i32 program = -1;
  bool is64 = false;
  bool bench = false;
  std::vector<std::pair<u32, f64>> params;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "offline-host: %s\n", message.c_str());
  return 1;
}

int fail(CError* error) {
  CString text;
  takeErrorText(error, text, true);
  return fail(text.toStdString());
}

bool readBytes(const std::string& path, std::vector<u8>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool writeBytes(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// "id position value" per line; blank lines and '#' comments skipped.
bool readAutomation(const std::string& path, std::vector<SHostAutomationPoint>& points, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read the automation file '" + path + "'";
    return false;
  }
  std::string line;
  i32 number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (const size_t hash = line.find('#'); hash != std::string::npos)
      line.resize(hash);
    for (char& c : line)
      if (c == ',' || c == ';' || c == '\t')
        c = ' ';
    std::istringstream fields(line);
    long long id = 0, position = 0;
    double value = 0.0;
    if (!(fields >> id)) {
      continue;
    }
    if (!(fields >> position >> value) || id < 0 || id > 0x7FFFFFFF || position < 0 || !std::isfinite(value)) {
      error = "automation line " + std::to_string(number) + " is not 'id position value'";
      return false;
    }
    points.push_back({static_cast<u32>(id), position, std::clamp(value, 0.0, 1.0)});
  }
  return true;
}

bool parseNumber(const char* text, f64& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == 0 && std::isfinite(value);
}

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
  std::vector<const f64*> pointers;
  for (const auto& channel : channels)
    pointers.push_back(channel.data());
  const size_t frames = channels.empty() ? 0 : channels[0].size();
  size_t done = 0;
  while (done < frames) {
    const i32 n = static_cast<i32>(std::min<size_t>(65536, frames - done));
    std::vector<const f64*> at;
    for (const f64* p : pointers)
      at.push_back(p + done);
    KEL_TRY(file.writeSamples(at.data(), n));
    done += static_cast<size_t>(n);
  }
  return file.finishFile();
}

int runRender(const SOptions& options) {
  f64 fileRate = 0.0;
  std::vector<std::vector<f64>> input;
  if (CError* error = readSound(options.input, fileRate, input))
    return fail(error);
  if (options.rate > 0.0 && std::fabs(options.rate - fileRate) > 1e-6)
    return fail("the input's sample rate is " + std::to_string(fileRate) + " Hz, not the requested rate");
  if (input.empty() || input.size() > 8)
    return fail("the input must have 1 to 8 channels");

  std::vector<SHostAutomationPoint> automation;
  if (!options.automation.empty()) {
    std::string error;
    if (!readAutomation(options.automation, automation, error))
      return fail(error);
  }

  CVST3HostModule module;
  if (CError* error = module.load(CString::fromUTF8(options.bundle)))
    return fail(error);
  std::vector<std::vector<f64>> output;
  f64 seconds = 0.0;
  {
    CVST3HostPlugin plugin;
    if (CError* error = plugin.create(module))
      return fail(error);
    if (!options.stateIn.empty()) {
      std::vector<u8> bytes;
      if (!readBytes(options.stateIn, bytes))
        return fail("cannot read the state file '" + options.stateIn + "'");
      if (CError* error = plugin.setState(bytes))
        return fail(error);
    }
    if (options.program >= 0) {
      Steinberg::Vst::ParameterInfo info{};
      bool found = false;
      for (Steinberg::int32 i = 0; plugin.controller() && i < plugin.controller()->getParameterCount(); ++i) {
        if (plugin.controller()->getParameterInfo(i, info) == Steinberg::kResultOk &&
            (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) != 0) {
          found = true;
          break;
        }
      }
      if (!found)
        return fail("the plug-in has no program-change parameter");
      const f64 steps = std::max<Steinberg::int32>(1, info.stepCount);
      if (options.program > info.stepCount)
        return fail("the plug-in has " + std::to_string(info.stepCount + 1) + " programs");
      plugin.setParameter(info.id, options.program / steps);
    }
    for (const auto& [id, value] : options.params)
      plugin.setParameter(id, value);

    CVST3HostPlugin::SSetup setup;
    setup.sampleRate = fileRate;
    setup.maxBlockSize = options.block;
    setup.channels = static_cast<i32>(input.size());
    setup.is64 = options.is64;
    if (CError* error = plugin.setup(setup))
      return fail(error);
    const auto start = std::chrono::steady_clock::now();
    if (CError* error = plugin.render(input, output, {options.block}, automation))
      return fail(error);
    seconds = std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count();
    std::printf("latency %u samples, tail %u samples\n", plugin.getLatency(), plugin.getTail());
    if (!options.stateOut.empty()) {
      std::vector<u8> bytes;
      if (CError* error = plugin.getState(bytes))
        return fail(error);
      if (!writeBytes(options.stateOut, bytes))
        return fail("cannot write the state file '" + options.stateOut + "'");
    }
  }
  module.unload();
  if (CError* error = writeSound(options.output, fileRate, output))
    return fail(error);

  f64 inPeak = 0, inRms = 0, outPeak = 0, outRms = 0;
  levels(input, inPeak, inRms);
  levels(output, outPeak, outRms);
  std::printf("output %s\n", options.output.c_str());
  std::printf("input  peak %7.2f dBFS  rms %7.2f dBFS\n", toDb(inPeak), toDb(inRms));
  std::printf("output peak %7.2f dBFS  rms %7.2f dBFS\n", toDb(outPeak), toDb(outRms));
  if (options.bench) {
    const f64 audioSeconds = input.empty() ? 0.0 : static_cast<f64>(input[0].size()) / fileRate;
    std::printf("real-time factor %.1fx (%.3f s of audio in %.3f s, blocks of %d)\n",
                seconds > 0.0 ? audioSeconds / seconds : 0.0, audioSeconds, seconds, options.block);
  }
  return 0;
}

int runDrums(const SOptions& options) {
  const f64 rate = options.rate > 0.0 ? options.rate : 44100.0;
  std::vector<std::vector<f64>> channels;
  makeDemoDrums(rate, options.seconds, channels);
  if (CError* error = writeSound(options.output, rate, channels))
    return fail(error);
  std::printf("wrote %s (%.1f s at %.0f Hz)\n", options.output.c_str(), options.seconds, rate);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: offline-host render <bundle.vst3> <input> <output> [--block N] [--rate HZ] [--program N]\n"
               "                    [--state FILE] [--save-state FILE] [--automation FILE] [--param ID=VALUE]\n"
               "                    [--double] [--bench]\n"
               "       offline-host drums <output> [--rate HZ] [--seconds S]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return usage();
  const std::string command = argv[1];
  SOptions options;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    f64 number = 0.0;
    if (arg == "--double") {
      options.is64 = true;
    } else if (arg == "--bench") {
      options.bench = true;
    } else if (arg == "--block" && hasValue && parseNumber(argv[++i], number) && number >= 1 && number <= 65536) {
      options.block = static_cast<i32>(number);
    } else if (arg == "--rate" && hasValue && parseNumber(argv[++i], number) && number > 0) {
      options.rate = number;
    } else if (arg == "--seconds" && hasValue && parseNumber(argv[++i], number) && number > 0 && number <= 3600) {
      options.seconds = number;
    } else if (arg == "--program" && hasValue && parseNumber(argv[++i], number) && number >= 0) {
      options.program = static_cast<i32>(number);
    } else if (arg == "--state" && hasValue) {
      options.stateIn = argv[++i];
    } else if (arg == "--save-state" && hasValue) {
      options.stateOut = argv[++i];
    } else if (arg == "--automation" && hasValue) {
      options.automation = argv[++i];
    } else if (arg == "--param" && hasValue) {
      const std::string pair = argv[++i];
      const size_t equals = pair.find('=');
      f64 id = 0.0, value = 0.0;
      if (equals == std::string::npos || !parseNumber(pair.substr(0, equals).c_str(), id) || id < 0 ||
          !parseNumber(pair.substr(equals + 1).c_str(), value))
        return usage();
      options.params.emplace_back(static_cast<u32>(id), std::clamp(value, 0.0, 1.0));
    } else if (!arg.empty() && arg[0] != '-') {
      positional.push_back(arg);
    } else {
      return usage();
    }
  }
  if (command == "render" && positional.size() == 3) {
    options.bundle = positional[0];
    options.input = positional[1];
    options.output = positional[2];
    return runRender(options);
  }
  if (command == "drums" && positional.size() == 1) {
    options.output = positional[0];
    return runDrums(options);
  }
  return usage();
}
