#pragma once
// Log capture for tests: a console that records what the log hands it, and a
// guard that gives the process its own standard error back after a test
// redirected it, and turns file logging off again.

#include "Core/CLog.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace kel::test {

// Collects logged lines while installed: the active console from construction
// to destruction, so a failed assertion never leaves it installed.
class CRecordingConsole : public CConsole {
public:
  CRecordingConsole() { setActiveConsole(this); }
  ~CRecordingConsole() override { setActiveConsole(nullptr); }
  CRecordingConsole(const CRecordingConsole&) = delete;
  CRecordingConsole& operator=(const CRecordingConsole&) = delete;

  void clear() override { lines.clear(); }
  void write(const char* text) override { lines.emplace_back(text); }

  std::vector<std::string> lines;
};

// Saves standard error on save(); restore() (or destruction after a save)
// stops the log writing to a file and puts the saved standard error back,
// unbuffered and without an error flag a closed redirection may have left, so
// later tests still report to the terminal.
class CStandardErrorGuard {
public:
  CStandardErrorGuard() = default;
  ~CStandardErrorGuard() {
    if (saved_ >= 0)
      restore();
  }
  CStandardErrorGuard(const CStandardErrorGuard&) = delete;
  CStandardErrorGuard& operator=(const CStandardErrorGuard&) = delete;

  // Whether standard error could be kept; call before the log opens its file.
  bool save() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    return saved_ >= 0;
  }

  void restore() {
    setLogFilePathForTesting(nullptr);
    std::fflush(stderr);
    if (saved_ < 0)
      return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    std::clearerr(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }

private:
  int saved_ = -1;
};

} // namespace kel::test
