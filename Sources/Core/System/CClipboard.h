#pragma once
// CClipboard: plain text between framework strings and the system clipboard,
// for text views and for controls that copy and paste values and curves.
//
// The system clipboard is the X11 CLIPBOARD selection (CX11Clipboard):
// reading prefers UTF-8 text and falls back to Latin-1 text, writing always
// offers UTF-8 (and Latin-1 to clients that ask for it). Where no X display
// can be opened (a host without one, a test or tool on a console) the
// clipboard is a buffer inside the process, so copy and paste still work
// within it.
//
// The user interface reaches it through its window interface
// (CUIPlatform::getClipboardText and setClipboardText), whose X11 form calls
// this class.
//
// Failures are silent: reading gives empty text when the clipboard holds no
// text or cannot be read, writing does nothing when the clipboard cannot be
// taken. Both calls keep no state of their own between calls apart from the
// process-local buffer.
//
// Threads: the user-interface thread (any one thread at a time); a read may
// block briefly while another program hands its text over.

#include "Core/CString.h"

#include <string_view>

namespace kel {

class CClipboard {
public:
  CClipboard() = delete;

  // Replaces text with the clipboard's text (empty when there is none).
  static void getText(CString& text);
  // Puts text on the clipboard as UTF-8.
  static void setText(const CString& text);
  // Replaces text with what another program offered as bytes: UTF-8 decoded
  // as CString::assignUTF8Bytes does (a malformed sequence becomes U+FFFD, a
  // zero code ends the text), or with latin1 each byte one character. Offers beyond 2^31 - 2 bytes are cut there.
  static void decodeOffered(std::string_view bytes, bool latin1, CString& text);
};

} // namespace kel
