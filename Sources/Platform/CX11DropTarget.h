#pragma once
// CX11DropTarget: the receiving side of the X drag-and-drop protocol (XDND,
// version 5) for one window, taking dropped files as "text/uri-list".
//
//   XdndEnter     remembers the source and whether it offers text/uri-list
//                 (its XdndTypeList when it offers more than three types)
//   XdndPosition  answers XdndStatus: accepted with the copy action when the
//                 source offers text/uri-list, else refused; keeps the
//                 pointer's screen position
//   XdndDrop      asks for the selection XdndSelection as text/uri-list
//                 (or, when refused, finishes at once)
//   SelectionNotify  reads the list, answers XdndFinished and gives the
//                 local paths of its file:// entries (percent escapes
//                 decoded; other schemes and comments are skipped)
//   XdndLeave     forgets the source
//
// Threads: the thread of the window's display. Ownership: none beyond the
// window's atoms.

#include "Core/KelTypes.h"

#include <string>
#include <vector>

union _XEvent;
struct _XDisplay;

namespace kel {

class CX11DropTarget {
public:
  // The local paths of a text/uri-list: one URI per line (CR LF or LF),
  // '#' lines are comments, only "file:" URIs with an empty host or
  // "localhost" count, %XX escapes are decoded; a malformed escape drops
  // its line.
  static void parseUriList(const char* text, size_t length, std::vector<std::string>& paths);

  // Marks the window as a drop target (its XdndAware property).
  void attach(_XDisplay* display, unsigned long window);
  // Handles one event of the window; true when it was part of the protocol.
  // A finished drop fills paths (and the screen position) and sets dropped.
  bool handle(const _XEvent& event, std::vector<std::string>& paths, int& rootX, int& rootY, bool& dropped);

private:
  void sendToSource(unsigned long type, long l1, long l2, long l3, long l4);

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long source_ = 0;
  bool offersUriList_ = false;
  int rootX_ = 0;
  int rootY_ = 0;
};

} // namespace kel
