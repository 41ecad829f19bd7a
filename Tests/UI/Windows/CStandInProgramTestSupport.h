#pragma once
// A stand-in for a desktop program ("xdg-open", "zenity") that tests put first
// on PATH: a shell script that records each call's arguments, one file per
// call, waits while the test holds it, then prints the reply a test set and
// exits with the status it set.

#include "Support/CEnvironmentTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kel::test {

class CStandInProgram {
public:
  // Writes folder/name and puts folder first on PATH (until destruction).
  CStandInProgram(const std::string& folder, const char* name) : folder_(folder + "/" + name + ".d") {
    std::filesystem::create_directories(folder_ + "/calls");
    const std::string script = folder + "/" + name;
    std::ofstream out(script);
    // Arguments are written as they came, each ended by a zero byte; the
    // file appears whole (renamed) so a test never reads half a call.
    out << "#!/bin/sh\n"
        << "d='" << folder_ << "'\n"
        << "f=\"$d/calls/$$\"\n"
        << "for a in \"$@\"; do printf '%s' \"$a\"; printf '\\000'; done > \"$f.tmp\"\n"
        << "mv \"$f.tmp\" \"$f.call\"\n"
        << "while [ -f \"$d/hold\" ]; do sleep 0.02; done\n"
        << "if [ -f \"$d/reply\" ]; then cat \"$d/reply\"; fi\n"
        << "if [ -f \"$d/status\" ]; then exit \"$(cat \"$d/status\")\"; fi\n"
        << "exit 0\n";
    out.close();
    chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    environment_.set("PATH", (folder + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str());
  }

  // What the next calls print and the status they end with.
  void setReply(const std::string& text, int status = 0) {
    std::ofstream(folder_ + "/reply", std::ios::binary) << text;
    std::ofstream(folder_ + "/status") << status;
  }

  // From now on calls wait, after recording their arguments, until release.
  void hold() { std::ofstream(folder_ + "/hold") << "held"; }
  void release() { std::filesystem::remove(folder_ + "/hold"); }

  // The arguments of every call so far, after waiting up to five seconds
  // for at least expected calls (the program may run on its own).
  std::vector<std::vector<std::string>> calls(std::size_t expected) const {
    std::vector<std::vector<std::string>> result;
    for (int tries = 0; tries < 500; ++tries) {
      result.clear();
      for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/calls")) {
        if (entry.path().extension() != ".call")
          continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        std::size_t start = 0;
        for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
          arguments.push_back(bytes.substr(start, end - start));
          start = end + 1;
        }
        result.push_back(arguments);
      }
      if (result.size() >= expected)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return result;
  }

private:
  std::string folder_;
  CEnvironmentGuard environment_;
};

} // namespace kel::test
