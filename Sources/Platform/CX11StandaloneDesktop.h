#pragma once
// CX11StandaloneDesktop: what the X desktop offers a plain application in
// place of a main menu with "Hide" and "Quit", for a stand-alone run
// (CApplication::runStandalone). The application names its top-level windows
// (addWindow); while a run lasts, Control+H iconifies them, and Control+Q or
// the window manager's close request (WM_DELETE_WINDOW) on any of them asks
// the run to end. The windows' connection is watched on the run's main loop.
//
// The keys are grabbed on each window (with and without Caps Lock and Num
// Lock), so they act while the keyboard focus is anywhere inside it, an
// embedded window of another connection included; begin gives the first
// window the focus.
//
// Ownership: the displays and windows are the application's; they must stay
// open until removeWindow or the end of the run. Threads: main thread only.

#include "Core/KelTypes.h"

#include <vector>

namespace kel {

class CMainLoop;

class CX11StandaloneDesktop {
public:
  // The process's desktop.
  static CX11StandaloneDesktop& get() noexcept;

  // display is an Xlib Display*, window a top-level window on it.
  void addWindow(void* display, u64 window);
  void removeWindow(void* display, u64 window);
  bool hasWindows() const noexcept { return !windows_.empty(); }

  // Starts a run on loop: the protocol, the keys and the watches; 0 or the
  // errno value of a watch that failed (nothing stays set up then).
  int begin(CMainLoop& loop);
  // Ends the run: watches removed, grabs released.
  void end();
  bool isQuitRequested() const noexcept { return quitRequested_; }
  // Reads and handles what waits on every window's connection.
  void handlePending();

private:
  struct SWindow {
    void* display = nullptr;
    u64 window = 0;
  };
  struct SWatch {
    void* display = nullptr;
    u32 id = 0;
  };
  static void onInput(void* context);
  void grabKeys(const SWindow& w, bool grab);
  void iconifyAll();

  std::vector<SWindow> windows_;
  std::vector<SWatch> watches_;
  CMainLoop* loop_ = nullptr;
  bool quitRequested_ = false;
};

} // namespace kel
