/*
 * Turns X client messages and one selection reply into a list of local file paths. attach must
 * come first, since handle refuses events while display_ is null. handle then works as a small
 * state machine over source_: an enter message sets it, position and drop messages from another
 * window are swallowed unanswered, and a leave, a refused drop or the selection's arrival sets it
 * back to 0. The pointer position is kept from the last position message, because the later events
 * are not read for one.
 */
#include "Platform/CX11DropTarget.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace kel {

namespace {

constexpr long kXdndVersion = 5;

Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// Gives 0 to 15 for a hex digit of either case, and -1 otherwise, which pathOf takes as a broken
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The local path of one URI, or false.
bool pathOf(const std::string& uri, std::string& path) {
  static constexpr char kScheme[] = "file:";
  if (uri.compare(0, sizeof kScheme - 1, kScheme) != 0)
    return false;
  std::string rest = uri.substr(sizeof kScheme - 1);
  if (rest.compare(0, 2, "//") == 0) {
    const size_t slash = rest.find('/', 2);
    if (slash == std::string::npos)
      return false;
    const std::string host = rest.substr(2, slash - 2);
    if (!host.empty() && host != "localhost")
      return false;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/')
    return false;
  path.clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the string, so a trailing "%4" fails. "%41" gives 4 * 16 + 1 =
    // 65, the letter A.
    const int high = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
    if (high < 0 || low < 0)
      return false;
    const char c = static_cast<char>(high * 16 + low);
    if (c == 0)
      return false; // a path cannot hold a NUL
    path += c;
    i += 2;
  }
  return true;
}

} // namespace

void CX11DropTarget::parseUriList(const char* text, size_t length, std::vector<std::string>& paths) {
  paths.clear();
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\n')
      ++end;
    std::string line(text + start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    start = end + 1;
    std::string path;
    if (!line.empty() && line[0] != '#' && pathOf(line, path))
      paths.push_back(path);
  }
}

void CX11DropTarget::attach(_XDisplay* display, unsigned long window) {
  display_ = display;
  window_ = window;
  // Xlib takes format 32 data as an array of long, so the version must be a long even where that
  // has 64 bits.
  const long version = kXdndVersion;
  XChangeProperty(display, window, atom(display, "XdndAware"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
}

// Answers the window in source_, so callers clear source_ only afterwards. The flush sends the
// answer now instead of leaving it in Xlib's buffer.
void CX11DropTarget::sendToSource(unsigned long type, long l1, long l2, long l3, long l4) {
  XEvent reply{};
  reply.xclient.type = ClientMessage;
  reply.xclient.display = display_;
  reply.xclient.window = source_;
  reply.xclient.message_type = type;
  reply.xclient.format = 32;
  reply.xclient.data.l[0] = static_cast<long>(window_);
  reply.xclient.data.l[1] = l1;
  reply.xclient.data.l[2] = l2;
  reply.xclient.data.l[3] = l3;
  reply.xclient.data.l[4] = l4;
  XSendEvent(display_, source_, False, NoEventMask, &reply);
  XFlush(display_);
}

bool CX11DropTarget::handle(const _XEvent& event, std::vector<std::string>& paths, int& rootX, int& rootY,
                            bool& dropped) {
  dropped = false;
  if (display_ == nullptr)
    return false;
  Display* display = display_;
  const Atom uriList = atom(display, "text/uri-list");
  const Atom selection = atom(display, "XdndSelection");
  if (event.type == SelectionNotify) {
    if (event.xselection.selection != selection || source_ == 0)
      return false;
    paths.clear();
    if (event.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      // The length counts 32-bit units, so 1 << 20 asks for up to 4 MiB.
      if (XGetWindowProperty(display, window_, event.xselection.property, 0, 1 << 20, True, AnyPropertyType, &type,
                             &format, &count, &after, &data) == Success &&
          data != nullptr && format == 8)
        parseUriList(reinterpret_cast<const char*>(data), count, paths);
      if (data != nullptr)
        XFree(data);
    }
    // A failed conversion or a list without a usable path also ends here: the source then gets 0
    // and no action, so it knows the drop was not taken.
    sendToSource(atom(display, "XdndFinished"), paths.empty() ? 0 : 1,
                 paths.empty() ? 0 : static_cast<long>(atom(display, "XdndActionCopy")), 0, 0);
    rootX = rootX_;
    rootY = rootY_;
    dropped = !paths.empty();
    source_ = 0;
    return true;
  }
  if (event.type != ClientMessage || event.xclient.format != 32)
    return false;
  const XClientMessageEvent& m = event.xclient;
  const Atom type = m.message_type;
  if (type == atom(display, "XdndEnter")) {
    source_ = static_cast<unsigned long>(m.data.l[0]);
    offersUriList_ = false;
    if ((m.data.l[1] & 1) != 0) {
      Atom actual = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, source_, atom(display, "XdndTypeList"), 0, 1024, False, XA_ATOM, &actual,
                             &format, &count, &after, &data) == Success &&
          data != nullptr && format == 32) {
        const auto* types = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
          offersUriList_ = offersUriList_ || types[i] == uriList;
      }
      if (data != nullptr)
        XFree(data);
    } else {
      for (int i = 2; i <= 4; ++i)
        offersUriList_ = offersUriList_ || static_cast<Atom>(m.data.l[i]) == uriList;
    }
    return true;
  }
  if (type == atom(display, "XdndPosition")) {
    if (static_cast<unsigned long>(m.data.l[0]) != source_)
      return true;
    // x sits in the upper 16 bits and y in the lower: 0x01900258 gives 400 and 600.
    rootX_ = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF);
    rootY_ = static_cast<int>(m.data.l[2] & 0xFFFF);
    // Bit 0 accepts the drop and bit 1 asks for further position messages, hence 3 or 2. The two
    // zeros are an empty rectangle.
    sendToSource(atom(display, "XdndStatus"), offersUriList_ ? 3 : 2, 0, 0,
                 offersUriList_ ? static_cast<long>(atom(display, "XdndActionCopy")) : 0);
    return true;
  }
  if (type == atom(display, "XdndLeave")) {
    source_ = 0;
    return true;
  }
  if (type == atom(display, "XdndDrop")) {
    if (static_cast<unsigned long>(m.data.l[0]) != source_)
      return true;
    if (!offersUriList_) {
      sendToSource(atom(display, "XdndFinished"), 0, 0, 0, 0);
      source_ = 0;
      return true;
    }
    // This only asks for the data: the answer comes later as a SelectionNotify, with the list in a
    // property of window_ named like the selection. source_ must stay set until then.
    XConvertSelection(display, selection, uriList, selection, window_, static_cast<Time>(m.data.l[2]));
    XFlush(display);
    return true;
  }
  return false;
}

} // namespace kel
