#pragma once
// Console log and profiler slots: the one sink for diagnostic output.
//
// logMessage hands a line to the active console, if one is installed, and
// appends it to the log file, if the build configured one (the CMake cache
// variable TREMBALORN_LOG_FILE; empty, the default, means no file). The plug-in
// installs no console, so a default build writes nothing while every call site
// and format stays in place.
//
// The log opens its file once, with a descriptor of its own ("truncated" for
// the first write after load or resetLog, appended to afterwards); the
// process's standard error is never touched: inside a host it is the host's.
// Each line (text and newline) reaches the file with one write.
//
// Real-time threads: a thread marked with setLogThreadRealtime(true) (the
// audio thread) never writes, locks or allocates: its lines go into a
// lock-free ring of kLogRingLines lines of up to kLogRingLineBytes bytes,
// which flushLogRing writes out (console and file) on another thread: the
// main loop runs it on each of its wake-ups, and any line logged on an
// ordinary thread runs it first, so lines stay in order. A line that finds
// the ring full is dropped and counted; the next flush logs how many were.
//
// Threads: logMessage and resetLog may be called from any thread; ordinary
// threads write under the process-wide recursive log lock. The console is
// called outside the lock for an ordinary thread's own line and under it for
// the ring's lines; it must guard itself and may log. The profiler report
// runs at unload on the unloading thread.

#include "Core/Tree/CCheckedObject.h"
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

// Lines the ring holds, and the longest line it keeps (longer ones are cut).
inline constexpr u32 kLogRingLines = 64;
inline constexpr u32 kLogRingLineBytes = 256;
// Marks the calling thread as real-time (its lines go into the ring) or not.
void setLogThreadRealtime(bool realtime) noexcept;
bool isLogThreadRealtime() noexcept;
// The calling thread's mark itself, valid while the thread lives: in a
// loaded module each thread-local lookup is a call into the loader.
bool* logThreadRealtimeMark() noexcept;

// Marks the calling thread real-time for the scope's life and then restores
// its mark: for calls a host may make on its audio thread or, rendering
// offline, on the thread that also runs the main loop (which must stay an
// ordinary thread to flush the ring). One thread-local lookup; the scope
// restores the mark through its address.
class CLogRealtimeScope {
public:
  CLogRealtimeScope() noexcept : mark_(logThreadRealtimeMark()), previous_(*mark_) { *mark_ = true; }
  ~CLogRealtimeScope() { *mark_ = previous_; }
  CLogRealtimeScope(const CLogRealtimeScope&) = delete;
  CLogRealtimeScope& operator=(const CLogRealtimeScope&) = delete;

private:
  bool* mark_;
  bool previous_;
};
// Writes out the lines real-time threads left in the ring, after a line
// naming how many were dropped since the last flush, if any. Any thread but
// a real-time one; the main loop calls it on each wake-up.
void flushLogRing();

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
