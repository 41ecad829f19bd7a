#pragma once
// CX11UIPlatform: the UI's platform on X11 (Xlib): native windows
// (CX11Window, each with its CX11BitmapPresenter and CX11Cursor), the screen,
// the clipboard and descriptor watches on the main loop.
//
// The display: a connection of its own, opened by the first window made and
// closed when the last one goes (after the pump that may be running), or a
// connection the caller hands over (tests), which it never closes. While
// windows exist the connection's descriptor is watched on the main loop
// (CMainLoop::getMain: the host's run loop inside a host, CPollMainLoop
// elsewhere) and each readiness pumps the waiting events to the windows.
// Xlib also reads events into its own queue while it waits for the reply to
// a request, and on XCB while it flushes; the descriptor then shows nothing
// new. So every call that may read events in is followed by pumpSoon, which
// posts one pump to the main loop when events wait in that queue: whatever
// waited for a reply calls it, the windows (their cursors and presenters
// too) flush through flush, which calls it, and every pump ends with it, for
// its paints run after its last look at the queue.
//
// Screens: the monitors XRandR (1.5) lists, the primary one first, or the
// whole X screen where XRandR is missing or lists none; the work area of
// each is its part of the window manager's _NET_WORKAREA of the current
// desktop, or the whole monitor where no window manager says (or the area
// misses it).
// Clipboard: CClipboard (the CLIPBOARD selection; a buffer inside the
// process where no display can be opened).
// Descriptor watches: those of the main loop installed when they are made.
//
// Call sequence: make, install (CUIPlatform::install), make windows; destroy
// the windows, uninstall, destroy.
// Ownership: the windows belong to their makers and must go before the
// platform; a handed-over display belongs to the caller and must outlive it.
// Threads: the main thread (the user-interface thread).

#include "Platform/CX11Cursor.h"
#include "UI/PlatformInterface/CUIPlatform.h"

#include <vector>

namespace kel {

class CMainLoop;

class CX11UIPlatform final : public CUIPlatform {
public:
  using XDisplay = CX11Cursor::XDisplay;

  // display: a connection of the caller's, or null for one of its own.
  explicit CX11UIPlatform(XDisplay* display = nullptr);
  ~CX11UIPlatform() override;

  //==== overrides
  std::unique_ptr<CUIPlatformWindow> makeWindow() override;
  // 0 while no display can be reached.
  i32 getScreenCount() override;
  bool getScreen(i32 index, CUIPlatformScreen& screen) override;
  void getClipboardText(CString& text) override;
  void setClipboardText(const CString& text) override;
  // ENXIO while no main loop is installed.
  int watchDescriptor(int fd, WatchProc proc, void* context, u32& watchId) override;
  void unwatchDescriptor(u32 watchId) override;
  // Reads only this platform's connection; a wait blocks on its socket
  // (the main loop's timers do not run meanwhile).
  i32 pumpEvents(bool wait, i32 count) override;

  //==== the connection (the windows' side)
  // The display for one more window, opened and watched with the first; null
  // when no display can be opened.
  XDisplay* acquireDisplay();
  // One window less; the last stops the watch and closes an own display.
  void releaseDisplay();
  XDisplay* getDisplay() const noexcept { return display_; }
  // Hands every waiting event to its window now; returns the events read.
  int pump();
  // Posts a pump to the main loop when events wait in Xlib's queue; costs no
  // system call when none do.
  void pumpSoon();
  // Hands the queued requests to the server, then pumpSoon.
  void flush();
  // Posts a pump to the main loop for a paint a window asked for.
  void paintSoon();
  // 0 while the connection is watched, else the errno value of the refused
  // watch (ENOTSUP: the main loop cannot watch descriptors).
  int getWatchError() const noexcept { return watchError_; }
  // The screens of these monitors (empty ones dropped), each with its part
  // of the work area (null: none declared) as its own.
  static void composeScreens(const std::vector<CUIPlatformRect>& monitors, const CUIPlatformRect* workArea,
                             std::vector<CUIPlatformScreen>& screens);

private:
  static void onReadable(void* context);
  static void runPostedPump(void* context);
  // The end of a pump: events its paints or handlers read in after its last
  // look at the queue get a pump of their own; the last user gone, an own
  // display closes.
  void endPump();
  // The screens of the display in use, or of a connection opened for the
  // call; false (none) without a display.
  bool readScreens(std::vector<CUIPlatformScreen>& screens);
  void closeOwnDisplay();

  XDisplay* display_ = nullptr;
  bool ownsDisplay_ = false;
  i32 users_ = 0;
  i32 pumping_ = 0;
  bool pumpPosted_ = false;
  CMainLoop* watchLoop_ = nullptr;
  u32 watchId_ = kNoWatch;
  int watchError_ = 0;
};

} // namespace kel
