#include "Core/CLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

#ifndef TREMBALORN_LOG_FILE
#define TREMBALORN_LOG_FILE ""
#endif

namespace kel {

namespace {

std::atomic<CConsole*> activeConsole{nullptr};
std::atomic<const char*> logFilePath{TREMBALORN_LOG_FILE};
// Guarded by logLock(). True at load: the first file write replaces the file.
bool truncateNext = true;
// The log's own descriptor of the file at openPath; -1 when not open.
int logFile = -1;
CProfilerSlot slots[kProfilerSlotCount];

thread_local bool realtimeThread = false;

// One line of the ring. sequence is kept relative to the entry's index, so
// the zero-initialised ring is ready before any constructor runs: an entry
// at index i is free for position p when sequence + i == p, and filled for
// p when sequence + i == p + 1.
struct RingLine {
  std::atomic<u64> sequence{0};
  u32 length = 0;
  bool newline = false;
  char text[kLogRingLineBytes] = {};
};

constinit RingLine ring[kLogRingLines];
constinit std::atomic<u64> ringEnqueue{0};
u64 ringDequeue = 0; // under logLock()
constinit std::atomic<u64> ringDropped{0};

static_assert((kLogRingLines & (kLogRingLines - 1)) == 0, "the ring size is a power of two");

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

std::string& openPath() {
  static std::string path;
  return path;
}

void closeLogFile() {
  if (logFile >= 0)
    close(logFile);
  logFile = -1;
}

// Under logLock(): the file's descriptor, opened (or truncated) as needed;
// -1 when file logging is off or the file cannot be opened.
int logFileForWrite() {
  const char* path = logFilePath.load();
  if (path[0] == 0)
    return -1;
  if (logFile >= 0 && openPath() != path)
    closeLogFile();
  if (logFile < 0) {
    logFile = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFile < 0)
      return -1; // nowhere to write; the line is lost, as any later one would be
    openPath() = path;
  }
  if (truncateNext) {
    truncateNext = false;
    if (ftruncate(logFile, 0) != 0) {
      // Appending still keeps the line.
    }
  }
  return logFile;
}

// Under logLock(): one line into the file with one write.
void writeToFile(const char* text, std::size_t length, bool newline) {
  const int file = logFileForWrite();
  if (file < 0)
    return;
  char end = '\n';
  iovec parts[2] = {{const_cast<char*>(text), length}, {&end, newline ? 1u : 0u}};
  for (;;) {
    const ssize_t n = writev(file, parts, 2);
    if (n >= 0 || errno != EINTR)
      return;
  }
}

void consoleWrite(const char* text) {
  if (CConsole* console = activeConsole.load())
    console->write(text);
}

// A real-time thread's line into the ring, or counted as dropped.
void pushRingLine(const char* text, bool newline) noexcept {
  u64 position = ringEnqueue.load(std::memory_order_relaxed);
  for (;;) {
    RingLine& line = ring[position & (kLogRingLines - 1)];
    const u64 index = position & (kLogRingLines - 1);
    const u64 sequence = line.sequence.load(std::memory_order_acquire) + index;
    const i64 difference = static_cast<i64>(sequence - position);
    if (difference == 0) {
      if (ringEnqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        u32 length = 0;
        while (text[length] != 0 && length < kLogRingLineBytes - 1) {
          line.text[length] = text[length];
          ++length;
        }
        line.text[length] = 0;
        line.length = length;
        line.newline = newline;
        line.sequence.store(position + 1 - index, std::memory_order_release);
        return;
      }
    } else if (difference < 0) {
      ringDropped.fetch_add(1, std::memory_order_relaxed);
      return;
    } else {
      position = ringEnqueue.load(std::memory_order_relaxed);
    }
  }
}

// Under logLock(): writes out the ring's lines.
void drainRing() {
  if (const u64 dropped = ringDropped.exchange(0, std::memory_order_relaxed)) {
    char text[96];
    std::snprintf(text, sizeof(text), "Log: %llu lines of real-time threads were dropped, the ring was full.",
                  static_cast<unsigned long long>(dropped));
    consoleWrite(text);
    writeToFile(text, std::strlen(text), true);
  }
  for (;;) {
    const u64 index = ringDequeue & (kLogRingLines - 1);
    RingLine& line = ring[index];
    if (line.sequence.load(std::memory_order_acquire) + index != ringDequeue + 1)
      return;
    consoleWrite(line.text);
    writeToFile(line.text, line.length, line.newline);
    line.sequence.store(ringDequeue + kLogRingLines - index, std::memory_order_release);
    ++ringDequeue;
  }
}

} // namespace

void setActiveConsole(CConsole* console) {
  activeConsole.store(console);
}

CConsole* getActiveConsole() {
  return activeConsole.load();
}

void setLogThreadRealtime(bool realtime) noexcept {
  realtimeThread = realtime;
}

bool isLogThreadRealtime() noexcept {
  return realtimeThread;
}

bool* logThreadRealtimeMark() noexcept {
  return &realtimeThread;
}

void flushLogRing() {
  if (realtimeThread)
    return;
  std::lock_guard<std::recursive_mutex> guard(logLock());
  drainRing();
}

void logMessage(const char* text, bool newline) {
  if (text == nullptr)
    text = "";
  if (realtimeThread) {
    pushRingLine(text, newline);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(logLock());
    drainRing(); // lines of real-time threads logged before this one go first
  }
  consoleWrite(text);
  std::lock_guard<std::recursive_mutex> guard(logLock());
  writeToFile(text, std::strlen(text), newline);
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
  closeLogFile();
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
