#pragma once
// Console log and profiler slots: the one sink for diagnostic output.
//
// logMessage hands a line to the active console, if one is installed, and
// appends it to the log file, if the build configured one (the CMake cache
// variable TREMBALORN_LOG_FILE; empty, the default, means no file). The plug-in
// installs no console, so a default build writes nothing while every call site
// and format stays in place.
//
// File writes reopen the process's standard error stream onto the log file
// ("wb" for the first write after load or resetLog, "ab" afterwards), so
// anything else written to standard error later lands in the log as well.
//
// Threads: logMessage and resetLog may be called from any thread; each file
// write (text and newline) is one unbroken piece under the process-wide
// recursive log lock. The console is called before the lock is taken and must
// guard itself. The profiler report runs at unload on the unloading thread.

#include "Core/CCheckedObject.h"
#include "Core/KelTypes.h"

namespace kel {

//==== console

// Receives every logged line when installed with setActiveConsole. Not owned by
// the log: whoever installs a console uninstalls it (setActiveConsole(nullptr))
// before destroying it.
class CConsole : public CCheckedObject {
public:
  virtual void clear() = 0;
  // text is zero-terminated 8-bit text without the newline.
  virtual void write(const char* text) = 0;
};

void setActiveConsole(CConsole* console);
CConsole* getActiveConsole();

//==== log

// text: zero-terminated 8-bit text (null counts as empty). Callers format their
// own lines, into buffers of 1024 bytes at most.
void logMessage(const char* text, bool newline);
// Clears the active console and makes the next file write start the file afresh.
void resetLog();

// The configured log file path; "" when file logging is off. Code that shows an
// error to the user shows all its lines only when this is not empty.
const char* getLogFilePath();
bool isLogFileConfigured();

// Tests only: replaces the build's log file path at run time ("" turns file
// logging off, null restores the build setting) and sets the truncate flag as a
// fresh load would. Not for use while other threads log.
void setLogFilePathForTesting(const char* path);

//==== profiler

// Counters of one profiler slot; ticks are processor cycles taken as a 3.5 GHz clock.
struct CProfilerSlot {
  u64 calls = 0;
  u64 ticks = 0;
  u64 peakTicks = 0;
};

inline constexpr int kProfilerSlotCount = 10;

// The process-wide table of kProfilerSlotCount slots, zeroed at load. No code of
// the plug-in fills it; a developer gives slots to the code being measured.
CProfilerSlot* profilerSlots();
void resetProfilerSlots();
// Logs one "BENCH" line per slot with calls, from slot 9 down to slot 0. Runs at unload.
void logProfilerReport();

} // namespace kel
