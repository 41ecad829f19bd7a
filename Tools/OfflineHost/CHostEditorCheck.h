#pragma once
// The offline host's editor check: an instance's editor view shown as a host
// shows it on Linux, through the VST3 interfaces alone. The view is made
// ("editor"), must take an X11 embed window id, gets the host's plug frame
// (which answers the host's run loop, CHostPlugFrame) and is attached to a
// window of the host's own (CHostEditorWindow) of the view's size. The run
// loop then runs until the editor's first frame is on screen: the view's
// area no longer shows the parent's background anywhere, or the time is up.
// The check reads the window back, removes the view and releases it.
//
// Threads: the host's main thread (the one that loaded the module).

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include <functional>
#include <vector>

namespace kel {

class CHostEditorWindow;
class CHostPlugFrame;
class CVST3HostPlugin;

struct SEditorCheckResult {
  // The view's size as the view gave it (getSize).
  i32 viewWidth = 0;
  i32 viewHeight = 0;
  // What the parent window showed: 0xRRGGBB, rows top down.
  std::vector<u32> pixels;
  i32 width = 0;
  i32 height = 0;
  // Windows the view had made inside the parent while attached, and after removal.
  i32 childWindows = 0;
  i32 childWindowsAfterRemoval = 0;
  // Windows on the screen beyond those there when the host's window opened
  // (the view's popups and floating windows), after removal.
  i32 screenWindowsAfterRemoval = 0;
  // The run loop's registrations while attached and after removal.
  size_t handlersWhileAttached = 0;
  size_t handlersAfterRemoval = 0;
  size_t timersAfterRemoval = 0;
  // Milliseconds until the first frame was seen; -1 when none was.
  i32 firstFrameMs = -1;
  // False when the host's window did not fit on the screen: then no frame
  // can be read back.
  bool wasOnScreen = true;
};

// The parent window's colour where the editor has drawn nothing.
constexpr u32 kEditorCheckBackground = 0xFF00FF;

// What runs once the first frame was seen (or the time was up) and the
// window was read back, before the view is removed: a person looking at the
// editor, for instance. An error it returns ends the check with it.
using CEditorShownProc = std::function<CError*(CHostPlugFrame& frame, CHostEditorWindow& window)>;

// Fails when the view cannot be made, refuses X11 or the attachment, or no
// display can be opened; a frame that never came is only reported in the
// result (firstFrameMs = -1).
[[nodiscard]] CError* runEditorCheck(CVST3HostPlugin& plugin, SEditorCheckResult& result, i32 timeoutMs = 5000,
                                     const CEditorShownProc& whileShown = {});

} // namespace kel
