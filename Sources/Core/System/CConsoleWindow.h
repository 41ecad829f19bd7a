#pragma once
// CConsoleWindow: a console (CLog.h) that keeps the last 250 logged lines, with
// a thread of its own named "console" that idles until it is stopped. It is a
// debugging aid: no code of the plug-in creates or installs one.
//
// Call sequence: construct, runThread(false) if the thread is wanted,
// setActiveConsole(&console); logged lines arrive through write. Before
// destroying it: setActiveConsole(nullptr); the destructor stops the thread.
//
// Ownership: the console owns its lines. Threads: write, clear and copyLines
// may be called from any thread (the log calls the console from every thread);
// the lines are guarded by the console's own recursive mutex.

#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/System/CThread.h"
#include "Core/KelTypes.h"

#include <mutex>

namespace kel {

class CConsoleWindow : public CConsole, public CThread {
public:
  static constexpr i32 kMaxLines = 250;

  explicit CConsoleWindow(u32 value = 0);
  ~CConsoleWindow() override;

  // The value given to the constructor.
  u32 getValue() const noexcept { return value_; }
  // A copy of the lines held, oldest first.
  void copyLines(CStringList& lines);

  //==== overrides
  // Appends text as a line, dropping the oldest beyond kMaxLines.
  void write(const char* text) override;
  void clear() override;

protected:
  // Idles on its wake signal until the thread is asked to exit.
  [[nodiscard]] CError* run() override;

private:
  u32 value_ = 0;
  std::recursive_mutex mutex_;
  CStringList lines_;
};

} // namespace kel
