#pragma once
// CX11ErrorTrap: the process's one X error handler. Xlib reports a failed
// request asynchronously to a process-wide handler, and the default one ends
// the process; requests about windows of other clients (a host's, which it may
// destroy at any time), a server refusing a shared-memory segment, or a
// clipboard requestor going away are expected to fail now and then.
//
//   {
//     CX11ErrorTrap trap(display);   // syncs: earlier errors are not its own
//     ... requests ...
//     if (trap.caught()) ...         // after a round trip of its own
//   }                                // syncs again; then ends
//
// A trap swallows the errors of its display's requests made in its scope on
// its thread and tells whether there were any; it puts the handler in place
// for its scope and the one it found back after it. ignoreDisplay marks a
// connection of the process's own whose errors are always swallowed (the
// clipboard's, where an error only means a requestor went away), until
// forgetDisplay; from the first one on the handler stays in place. Every other
// error goes on to the handler that was in place before, so a host's own
// handling stays as it was.
//
// Threads: a trap lives on one thread, the one making its display's requests;
// ignoreDisplay and forgetDisplay from any thread.

#include <X11/Xlib.h>

namespace kel {

class CX11ErrorTrap {
public:
  explicit CX11ErrorTrap(Display* display) noexcept;
  ~CX11ErrorTrap();
  CX11ErrorTrap(const CX11ErrorTrap&) = delete;
  CX11ErrorTrap& operator=(const CX11ErrorTrap&) = delete;

  // Whether a request of the scope so far failed (after a round trip, or once
  // the scope's requests are synced).
  [[nodiscard]] bool caught() const noexcept;
  // Waits for the server to handle the scope's requests so far; true when
  // one of them failed.
  [[nodiscard]] bool syncAndCheck() noexcept;

  static void ignoreDisplay(Display* display);
  static void forgetDisplay(Display* display);

private:
  static int onError(Display* display, XErrorEvent* event);

  Display* display_;
  Display* outer_; // the display of the thread's trap this one nests in, if any
  bool outerCaught_;
  XErrorHandler previous_ = nullptr; // put back when the scope ends
};

} // namespace kel
