#include "Core/CLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#ifndef TREMBALORN_LOG_FILE
#define TREMBALORN_LOG_FILE ""
#endif

namespace kel {

namespace {

std::atomic<CConsole*> activeConsole{nullptr};
std::atomic<const char*> logFilePath{TREMBALORN_LOG_FILE};
// Guarded by logLock(). True at load: the first file write replaces the file.
bool truncateNext = true;
CProfilerSlot slots[kProfilerSlotCount];

// Function-local so that a line logged during another unit's static
// initialisation still finds the lock constructed.
std::recursive_mutex& logLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string& testLogFilePath() {
  static std::string path;
  return path;
}

} // namespace

void setActiveConsole(CConsole* console) {
  activeConsole.store(console);
}

CConsole* getActiveConsole() {
  return activeConsole.load();
}

void logMessage(const char* text, bool newline) {
  if (text == nullptr)
    text = "";
  if (CConsole* console = activeConsole.load())
    console->write(text);

  const char* path = logFilePath.load();
  if (path[0] == 0)
    return;

  std::lock_guard<std::recursive_mutex> guard(logLock());
  const bool truncate = truncateNext;
  truncateNext = false;
  if (std::freopen(path, truncate ? "wb" : "ab", stderr) == nullptr)
    return; // nowhere left to write; the line is lost, as any later one would be
  std::fputs(text, stderr);
  if (newline)
    std::fputc('\n', stderr);
  std::fflush(stderr);
}

void resetLog() {
  if (CConsole* console = activeConsole.load())
    console->clear();
  std::lock_guard<std::recursive_mutex> guard(logLock());
  truncateNext = true;
}

const char* getLogFilePath() {
  return logFilePath.load();
}

bool isLogFileConfigured() {
  return logFilePath.load()[0] != 0;
}

void setLogFilePathForTesting(const char* path) {
  std::lock_guard<std::recursive_mutex> guard(logLock());
  if (path == nullptr) {
    logFilePath.store(TREMBALORN_LOG_FILE);
  } else {
    testLogFilePath() = path;
    logFilePath.store(testLogFilePath().c_str());
  }
  truncateNext = true;
}

CProfilerSlot* profilerSlots() {
  return slots;
}

void resetProfilerSlots() {
  for (CProfilerSlot& slot : slots)
    slot = CProfilerSlot();
}

void logProfilerReport() {
  for (int i = kProfilerSlotCount - 1; i >= 0; --i) {
    const CProfilerSlot& slot = slots[i];
    if (slot.calls == 0)
      continue;
    const double calls = static_cast<double>(slot.calls);
    const double ticks = static_cast<double>(slot.ticks);
    const double peak = static_cast<double>(slot.peakTicks);
    const double ms = ticks / 3.5e9 * 1000.0; // ticks as cycles of a 3.5 GHz clock
    char line[1024];
    std::snprintf(line, sizeof(line), "BENCH %i: %6.1f msec, %7.0f calls, %.8f ms/call, %4.0f tk/call, peak %4.0f tk",
                  i, ms, calls, ms / calls, ticks / calls, peak);
    logMessage(line, true);
  }
}

} // namespace kel
