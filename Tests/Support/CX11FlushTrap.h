#pragma once
// A trap in XFlush. The test program that links CX11FlushTrap.cpp defines
// XFlush itself, and that definition takes the place of libX11's for every
// caller in the process, the library under test included; unarmed it only
// counts the calls and flushes. Armed, the next flush made on the chosen
// thread runs the trap's action and then the real flush. libX11 on XCB reads
// what has arrived into its event queue while flushing, so an action that
// makes an event arrive first shows what the caller does with an event it
// never polled for.
// Include after GoogleTest: Xlib's macros would break its headers.

#include <X11/Xlib.h>

#include <functional>

namespace kel::test {

class CX11FlushTrap {
public:
  // Whose flush springs the trap: the thread that armed it (the UI's), or
  // any other (a library's own thread).
  enum class On { armingThread, otherThread };

  // Armed until sprung or destroyed; one trap at a time.
  CX11FlushTrap(On on, std::function<void(Display*)> beforeFlush);
  ~CX11FlushTrap();
  CX11FlushTrap(const CX11FlushTrap&) = delete;
  CX11FlushTrap& operator=(const CX11FlushTrap&) = delete;

  // The action has run and the real flush after it has returned.
  static bool isSprung() noexcept;
  // XFlush calls in the process so far.
  static long getCallCount() noexcept;
};

} // namespace kel::test
