#pragma once
// CX11Clipboard: plain text on the X11 CLIPBOARD selection (Xlib).
//
// Reading asks the selection's owner for UTF8_STRING and, when it offers
// none, for STRING (Latin-1); large texts arrive by the INCR protocol. When
// this process owns the selection its own text is returned without a round
// trip to the server.
//
// Writing takes ownership of the selection. X11 keeps no copy of selection
// text: the owner must answer every SelectionRequest for as long as it owns
// the selection. So each write starts a small server:
//
//   writeText ── new Display connection + 1x1 unmapped window
//             ── XSetSelectionOwner(CLIPBOARD) with a server timestamp
//             ── starts the serving thread, then stops the previous server
//   serving thread (owns that Display exclusively)
//             ── poll() on the X connection and a wake-up pipe
//             ── SelectionRequest: TARGETS, TIMESTAMP, UTF8_STRING, TEXT,
//                text/plain;charset=utf-8 and STRING (Latin-1, '?' for
//                characters above U+00FF); texts above kIncrThresholdBytes
//                go by INCR in chunks of that size
//             ── SelectionClear (another client took the selection) or the
//                wake-up pipe: destroys the window, closes the Display and ends
//
// The text of a server never changes, so the thread shares nothing with
// callers but the wake-up pipe. stopServing (run by a static destructor at
// exit or unload, so a process never exits with the thread running) wakes
// the thread and joins it; nothing in the thread blocks but poll, so the join
// cannot hang (a child forked from the owner leaves the parent's server
// alone). Every Display this class opens is registered, and X errors on
// them (a requestor window gone mid-transfer) are ignored by an error handler
// that passes errors of other connections to the handler installed before it.
//
// Threads: readText and writeText may be called from any thread (normally the
// user-interface thread); a read blocks for at most kReplyTimeoutMs per
// target and per INCR piece while the owner answers. The limit is generous
// because an owner serving a large text from a busy machine (a host loading a
// session, a build running beside it) can take well over a second to answer,
// and giving up then loses the paste.

#include <string>
#include <string_view>

namespace kel {

class CX11Clipboard {
public:
  enum class Encoding {
    utf8,  // UTF8_STRING or text/plain;charset=utf-8
    latin1 // STRING, or any other 8-bit text: taken byte for byte
  };
  enum class Result {
    done,     // read: bytes hold the text (empty when nobody owns the selection)
    failed,   // the server was reached but the transfer failed
    noDisplay // no X display could be opened
  };

  static constexpr int kReplyTimeoutMs = 3000;
  static constexpr std::size_t kIncrThresholdBytes = 256 * 1024;

  CX11Clipboard() = delete;

  // Replaces bytes with the clipboard's text.
  static Result readText(std::string& bytes, Encoding& encoding);
  // Owns the selection with utf8 as its text.
  static Result writeText(std::string_view utf8);
  // Gives the selection up (when still owned) and ends the serving thread.
  static void stopServing();
  // Whether a serving thread of this process still owns the selection.
  static bool isServing();
};

} // namespace kel
