#include "Platform/CX11Window.h"

#include "Core/CByteBuffer.h"
#include "Platform/CX11ErrorTrap.h"
#include "Platform/CX11KeyTranslation.h"
#include "Platform/CX11UIPlatform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace kel {

namespace {

// The windows pumpEvents can deliver to (the display's thread only).
std::vector<CX11Window*>& registry() {
  static std::vector<CX11Window*> windows;
  return windows;
}

constexpr long kEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                            FocusChangeMask | StructureNotifyMask;

// With the shifts made after the event, so that positions from before a
// shift do not jump back. The pointer is the display's: a drag in one window
// may shift it through the cursor of another.
void readPointer(CNativeEvent& out, Display* display, unsigned long serial, int rootX, int rootY, int x, int y,
                 unsigned int state) {
  for (CX11Window* window : registry()) {
    if (window->getDisplay() != display || display == nullptr)
      continue;
    if (const auto* cursor = static_cast<const CX11Cursor*>(window->getCursor())) {
      cursor->shiftMotion(serial, rootX, rootY);
      cursor->shiftMotion(serial, x, y);
    }
  }
  out.pointer.x = rootX;
  out.pointer.y = rootY;
  out.windowX = x;
  out.windowY = y;
  CX11Cursor::readStateMask(out.pointer, state);
}

// The code point as UTF-8 into text (room for 5 bytes); nothing for none.
void putUtf8(char* text, std::uint32_t c) {
  if (c == 0 || c > 0x10FFFF)
    return;
  if (c < 0x80) {
    text[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    text[0] = static_cast<char>(0xC0 | (c >> 6));
    text[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text[0] = static_cast<char>(0xE0 | (c >> 12));
    text[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text[2] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text[0] = static_cast<char>(0xF0 | (c >> 18));
    text[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The window's parent; None at the top (a child of the root) or when the
// server cannot tell.
Window parentBelowRoot(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int childCount = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &childCount) == 0)
    return None;
  if (children != nullptr)
    XFree(children);
  return parent == root ? None : parent;
}

} // namespace

CX11Window::~CX11Window() {
  destroy();
}

bool CX11Window::create(u64 parent, i32 x, i32 y, i32 width, i32 height, const CNativeWindowRole& role) {
  using Kind = CNativeWindowRole::Kind;
  if (platform_ == nullptr || window_ != 0 || width <= 0 || height <= 0)
    return false;
  XDisplay* display = platform_->acquireDisplay();
  if (display == nullptr)
    return false;
  const bool isPopup = parent == 0;
  isOverrideRedirect_ = isPopup && (role.kind == Kind::popup || role.kind == Kind::helper);
  XSetWindowAttributes attributes{};
  attributes.event_mask = kEventMask;
  // No background: where pixels are exposed the server leaves what was there
  // and only sends the Expose, so nothing flashes black before the repaint.
  attributes.background_pixmap = None;
  attributes.override_redirect = isOverrideRedirect_ ? True : False;
  Window window = None;
  {
    // The host may already have destroyed the parent it handed over: the
    // creation fails on the server, and the error is this call's answer
    // rather than the end of the host's process.
    CX11ErrorTrap trap(display);
    window =
        XCreateWindow(display, isPopup ? DefaultRootWindow(display) : static_cast<Window>(parent), x, y,
                      static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent,
                      InputOutput, nullptr, CWEventMask | CWBackPixmap | CWOverrideRedirect, &attributes);
    if (window != None && trap.syncAndCheck())
      window = None; // the server made no window of that identifier
  }
  if (window == None) {
    platform_->releaseDisplay();
    return false;
  }
  display_ = display;
  window_ = window;
  isPopup_ = isPopup;
  if (isPopup_) {
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteAtom, 1);
    deleteAtom_ = deleteAtom;
    describeRole(role);
  }
  dropTarget_.attach(display, window);
  cursor_ = std::make_unique<CX11Cursor>(display, window, platform_);
  (void)presenter_.attach(display, window); // without a 32-bit format the window shows nothing
  if (platform_ != nullptr)
    presenter_.setAfterReading([](void* platform) { static_cast<CX11UIPlatform*>(platform)->pumpSoon(); },
                               platform_);
  registry().push_back(this);
  XMapWindow(display, window);
  XFlush(display);
  isMapped_ = false; // until the server says so
  isViewable_ = false;
  if (!isPopup_)
    trackAncestors();
  // No window manager hands the keyboard to a window it does not manage.
  if (isOverrideRedirect_)
    takeKeyboard();
  platform_->pumpSoon();
  return true;
}

void CX11Window::describeRole(const CNativeWindowRole& role) {
  using Kind = CNativeWindowRole::Kind;
  auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
  const char* type = "_NET_WM_WINDOW_TYPE_NORMAL";
  switch (role.kind) {
  case Kind::main:
    break;
  case Kind::floating:
    type = "_NET_WM_WINDOW_TYPE_UTILITY";
    break;
  case Kind::modal:
    type = "_NET_WM_WINDOW_TYPE_DIALOG";
    break;
  case Kind::popup:
    type = "_NET_WM_WINDOW_TYPE_POPUP_MENU";
    break;
  case Kind::helper:
    type = "_NET_WM_WINDOW_TYPE_TOOLTIP";
    break;
  }
  const Atom typeAtom = atom(type);
  XChangeProperty(display_, window_, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&typeAtom), 1);
  // Window managers and tools tell the process a window belongs to by it:
  // the host's windows and ours share one process but not one connection.
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display_, window_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (role.kind == Kind::main)
    return;
  // Everything but the main window stays above the window it belongs to and
  // has no frame of the window manager's.
  Atom states[2] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_MODAL")};
  XChangeProperty(display_, window_, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), role.kind == Kind::modal ? 2 : 1);
  const long motifHints[5] = {2, 0, 0, 0, 0}; // flags: decorations; decorations: none
  const Atom motif = atom("_MOTIF_WM_HINTS");
  XChangeProperty(display_, window_, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motifHints), 5);
  const Window owner = topLevelOf(static_cast<Window>(role.owner));
  if (owner != None)
    XSetTransientForHint(display_, window_, owner);
}

CX11Window::XId CX11Window::topLevelOf(XId window) {
  if (window == 0 || display_ == nullptr)
    return 0;
  // An embedded editor's window sits inside the host's; the window manager
  // knows the host's top-level window (the one with WM_STATE), or failing
  // that the last one below the root.
  const Atom wmState = XInternAtom(display_, "WM_STATE", True);
  Window current = static_cast<Window>(window);
  Window client = None;
  for (int depth = 0; depth < 64; ++depth) {
    if (wmState != None && client == None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, current, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success &&
          type != None)
        client = current;
      if (data != nullptr)
        XFree(data);
    }
    const Window parent = parentBelowRoot(display_, current);
    if (parent == None)
      break;
    current = parent;
  }
  platform_->pumpSoon();
  return client != None ? client : current;
}

void CX11Window::destroy() {
  if (window_ == 0)
    return;
  auto& windows = registry();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  untrackAncestors();
  isMapped_ = false;
  isViewable_ = false;
  presenter_.detach();
  cursor_.reset();
  {
    // A host may have destroyed its window, and ours with it, first.
    CX11ErrorTrap trap(display_);
    XDestroyWindow(display_, window_);
  }
  platform_->pumpSoon();
  pendingPaint_ = {};
  isExposed_ = false;
  window_ = 0;
  display_ = nullptr;
  deleteAtom_ = 0;
  isOverrideRedirect_ = false;
  lastButton_ = 0;
  // Last: the platform may close the connection with its last window.
  platform_->releaseDisplay();
}

void CX11Window::trackAncestors() {
  untrackAncestors();
  if (window_ == 0)
    return;
  {
    CX11ErrorTrap trap(display_);
    Window current = static_cast<Window>(window_);
    for (int depth = 0; depth < 64; ++depth) {
      const Window parent = parentBelowRoot(display_, current);
      if (parent == None)
        break;
      XWindowAttributes before{};
      if (XGetWindowAttributes(display_, parent, &before) == 0)
        break;
      CAncestor ancestor;
      ancestor.window = parent;
      ancestor.isMaskAdded = (before.your_event_mask & StructureNotifyMask) == 0;
      if (ancestor.isMaskAdded)
        XSelectInput(display_, parent, before.your_event_mask | StructureNotifyMask);
      // Read again once selected: a change in between is then either seen
      // here or reported.
      XWindowAttributes after{};
      if (XGetWindowAttributes(display_, parent, &after) == 0)
        break;
      ancestor.isMapped = after.map_state != IsUnmapped;
      ancestors_.push_back(ancestor);
      current = parent;
    }
  }
  platform_->pumpSoon();
}

void CX11Window::untrackAncestors() {
  // Another window of ours on the connection that follows the same ancestor
  // (two editors in one host window) keeps the selection and takes it over.
  for (CAncestor& ancestor : ancestors_) {
    if (!ancestor.isMaskAdded)
      continue;
    for (CX11Window* other : registry()) {
      if (other == this || other->display_ != display_ || !other->tracksAncestor(ancestor.window))
        continue;
      for (CAncestor& shared : other->ancestors_)
        if (shared.window == ancestor.window)
          shared.isMaskAdded = true;
      ancestor.isMaskAdded = false;
      break;
    }
  }
  const bool restore = std::any_of(ancestors_.begin(), ancestors_.end(),
                                   [](const CAncestor& a) { return a.isMaskAdded; });
  if (restore && display_ != nullptr) {
    CX11ErrorTrap trap(display_);
    for (const CAncestor& ancestor : ancestors_) {
      XWindowAttributes attributes{};
      if (ancestor.isMaskAdded && XGetWindowAttributes(display_, ancestor.window, &attributes) != 0)
        XSelectInput(display_, ancestor.window, attributes.your_event_mask & ~StructureNotifyMask);
    }
  }
  ancestors_.clear();
  if (restore && platform_ != nullptr)
    platform_->pumpSoon();
}

bool CX11Window::tracksAncestor(XId window) const noexcept {
  return std::any_of(ancestors_.begin(), ancestors_.end(), [window](const CAncestor& a) { return a.window == window; });
}

std::vector<CX11Window::XId> CX11Window::getTrackedAncestors() const {
  std::vector<XId> out;
  for (const CAncestor& ancestor : ancestors_)
    out.push_back(ancestor.window);
  return out;
}

CNativeEvent CX11Window::updateViewable() {
  bool viewable = window_ != 0 && isMapped_;
  for (const CAncestor& ancestor : ancestors_)
    viewable = viewable && ancestor.isMapped;
  CNativeEvent out;
  if (viewable == isViewable_)
    return out;
  isViewable_ = viewable;
  // Shown again, it waits for the server's Expose once more.
  if (!viewable)
    isExposed_ = false;
  out.kind = CNativeEvent::Kind::viewability;
  out.isViewable = viewable;
  return out;
}

CNativeEvent CX11Window::translateAncestorEvent(const XEvent& event) {
  const XId window = event.xany.window;
  for (CAncestor& ancestor : ancestors_) {
    if (ancestor.window != window)
      continue;
    switch (event.type) {
    case MapNotify:
      ancestor.isMapped = true;
      break;
    case UnmapNotify:
      ancestor.isMapped = false;
      break;
    case DestroyNotify:
      // Gone, and this window with it: nothing there to take back.
      ancestor.isMapped = false;
      ancestor.isMaskAdded = false;
      break;
    case ReparentNotify:
      trackAncestors();
      return updateViewable();
    case ConfigureNotify: {
      // The host moved or resized its window: pointer positions are taken
      // against this window's place on the screen, which moved along though
      // this window did not move within its parent (and so got no event).
      XWindowAttributes attributes{};
      if (window_ == 0 || XGetWindowAttributes(display_, window_, &attributes) == 0)
        return {};
      return configured(attributes.width, attributes.height);
    }
    default:
      return {};
    }
    return updateViewable();
  }
  return {};
}

CNativeEvent CX11Window::configured(int width, int height) {
  CNativeEvent out;
  f64 x = 0.0;
  f64 y = 0.0;
  if (display_ == nullptr || !getScreenOrigin(x, y))
    return out;
  out.kind = CNativeEvent::Kind::configure;
  out.areaX = static_cast<int>(x);
  out.areaY = static_cast<int>(y);
  out.areaWidth = width;
  out.areaHeight = height;
  return out;
}

void CX11Window::setTitle(const CString& title) {
  if (window_ == 0)
    return;
  CByteBuffer utf8;
  title.toUTF8(utf8);
  // The buffer ends with a zero byte that is no part of the text.
  const int length = utf8.size() > 0 ? static_cast<int>(utf8.size() - 1) : 0;
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                  XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace, utf8.data(), length);
  std::string latin1;
  for (i32 i = 0; i < title.length() && title.charAt(i) != 0; ++i)
    latin1.push_back(title.charAt(i) <= 0xFF ? static_cast<char>(title.charAt(i)) : '?');
  XStoreName(display_, window_, latin1.c_str());
  platform_->flush();
}

void CX11Window::setVisible(bool visible) {
  if (window_ == 0)
    return;
  if (visible)
    XMapWindow(display_, window_);
  else
    XUnmapWindow(display_, window_);
  platform_->flush();
}

void CX11Window::moveTo(int x, int y) {
  if (window_ == 0)
    return;
  XMoveWindow(display_, window_, x, y);
  platform_->flush();
}

void CX11Window::resize(int width, int height) {
  if (window_ == 0 || width <= 0 || height <= 0)
    return;
  XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  platform_->flush();
}

bool CX11Window::getScreenOrigin(f64& x, f64& y) {
  if (window_ == 0)
    return false;
  int rootX = 0;
  int rootY = 0;
  Window child = None;
  const bool translated = XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &rootX,
                                                &rootY, &child) != 0;
  platform_->pumpSoon();
  if (!translated)
    return false;
  x = rootX;
  y = rootY;
  return true;
}

void CX11Window::takeKeyboard() {
  if (window_ == 0)
    return;
  // Focusing a window that is not viewable is a protocol error, which the
  // default error handler answers by ending the process.
  XWindowAttributes attributes{};
  const bool read = XGetWindowAttributes(display_, window_, &attributes) != 0;
  platform_->pumpSoon();
  if (!read || attributes.map_state != IsViewable)
    return;
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(display_, &focus, &revertTo);
  if (focus != window_)
    keyboardOwner_ = focus;
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  platform_->flush();
}

void CX11Window::giveBackKeyboard() {
  const XId owner = keyboardOwner_;
  keyboardOwner_ = 0;
  if (window_ == 0 || owner == None)
    return;
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(display_, &focus, &revertTo);
  platform_->pumpSoon();
  if (focus != window_)
    return; // the user or the host has put it elsewhere meanwhile
  if (owner == static_cast<XId>(PointerRoot)) {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    platform_->flush();
    return;
  }
  {
    // The window that had the keyboard may have gone or been hidden
    // meanwhile: asking about it, or focusing it, is then an error, which
    // must not reach the default handler (it ends the process).
    CX11ErrorTrap trap(display_);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, owner, &attributes) != 0 && !trap.caught() &&
        attributes.map_state == IsViewable)
      XSetInputFocus(display_, owner, RevertToParent, CurrentTime);
  }
  // The trap's round trips read in what arrived meanwhile.
  platform_->pumpSoon();
}

CNativeEvent CX11Window::translate(const XEvent& event) {
  using Kind = CNativeEvent::Kind;
  CNativeEvent out;
  int dropX = 0;
  int dropY = 0;
  bool dropped = false;
  if (dropTarget_.handle(event, droppedFiles_, dropX, dropY, dropped)) {
    if (dropped) {
      out.kind = Kind::dropFiles;
      out.files = &droppedFiles_;
      out.pointer.x = dropX;
      out.pointer.y = dropY;
    }
    return out;
  }
  switch (event.type) {
  case ButtonPress:
  case ButtonRelease: {
    const XButtonEvent& e = event.xbutton;
    readPointer(out, display_, e.serial, e.x_root, e.y_root, e.x, e.y, e.state);
    const bool press = event.type == ButtonPress;
    const unsigned int b = e.button;
    if (b >= 4 && b <= 7) {
      if (press) {
        out.kind = Kind::mouseWheel;
        out.wheelY = b == 4 ? 1.0 : b == 5 ? -1.0 : 0.0;
        out.wheelX = b == 7 ? 1.0 : b == 6 ? -1.0 : 0.0;
      }
      break;
    }
    out.isPress = press;
    if (b == 8 || b == 9) {
      out.kind = Kind::mouseXbutton;
      out.button = static_cast<int>(b) - 7;
      break;
    }
    if (b < 1 || b > 3)
      break;
    out.kind = Kind::mouseButton;
    out.button = static_cast<int>(b);
    if (b == 1)
      out.pointer.isButtonL = press;
    if (b == 3)
      out.pointer.isButtonR = press;
    if (press) {
      out.isDoubleClick = lastButton_ == out.button && e.time - lastPressTime_ <= kDoubleClickMs &&
                          std::abs(e.x_root - lastPressX_) <= kDoubleClickDistance &&
                          std::abs(e.y_root - lastPressY_) <= kDoubleClickDistance;
      // A third press starts a new pair.
      lastButton_ = out.isDoubleClick ? 0 : out.button;
      lastPressTime_ = static_cast<std::uint32_t>(e.time);
      lastPressX_ = e.x_root;
      lastPressY_ = e.y_root;
    }
    break;
  }
  case MotionNotify: {
    const XMotionEvent& e = event.xmotion;
    if (cursor_ && cursor_->isWarpMotion(e.x_root, e.y_root))
      break;
    out.kind = Kind::mouseMove;
    readPointer(out, display_, e.serial, e.x_root, e.y_root, e.x, e.y, e.state);
    break;
  }
  case LeaveNotify: {
    const XCrossingEvent& e = event.xcrossing;
    if (e.mode != NotifyNormal)
      break; // grabs move the pointer's owner, not the pointer
    out.kind = Kind::mouseExit;
    readPointer(out, display_, e.serial, e.x_root, e.y_root, e.x, e.y, e.state);
    break;
  }
  case KeyPress:
  case KeyRelease: {
    XKeyEvent key = event.xkey;
    out.kind = event.type == KeyPress ? Kind::keyPress : Kind::keyRelease;
    readPointer(out, display_, key.serial, key.x_root, key.y_root, key.x, key.y, key.state);
    char latin1[8] = {};
    KeySym sym = NoSymbol;
    const int count = XLookupString(&key, latin1, sizeof latin1 - 1, &sym, nullptr);
    out.keySym = static_cast<std::uint32_t>(sym);
    // Keysyms above 0x1000000 carry a code point; XLookupString gives Latin-1.
    if (sym >= 0x1000000 && sym <= 0x110FFFF)
      putUtf8(out.text, static_cast<std::uint32_t>(sym - 0x1000000));
    else if (count == 1)
      putUtf8(out.text, static_cast<unsigned char>(latin1[0]));
    out.keyCode = CX11KeyTranslation::keyCodeOf(out.keySym, out.text);
    break;
  }
  case Expose: {
    const XExposeEvent& e = event.xexpose;
    if (e.send_event == 0 && e.window == window_)
      isExposed_ = true;
    out.kind = Kind::paint;
    out.areaX = e.x;
    out.areaY = e.y;
    out.areaWidth = e.width;
    out.areaHeight = e.height;
    out.isInvalidation = e.send_event != 0;
    break;
  }
  case FocusIn:
  case FocusOut:
    if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab)
      break; // a keyboard grab, not a change of focus
    out.kind = event.type == FocusIn ? Kind::focusIn : Kind::focusOut;
    break;
  case ConfigureNotify: {
    const XConfigureEvent& e = event.xconfigure;
    out = configured(e.width, e.height);
    if (out.kind == Kind::none) {
      out.kind = Kind::configure;
      out.areaX = e.x;
      out.areaY = e.y;
      out.areaWidth = e.width;
      out.areaHeight = e.height;
    }
    break;
  }
  case MapNotify:
  case UnmapNotify:
    if (event.xany.window != window_ || window_ == 0)
      break;
    isMapped_ = event.type == MapNotify;
    out = updateViewable();
    break;
  case ReparentNotify:
    if (event.xany.window != window_ || window_ == 0)
      break;
    trackAncestors();
    out = updateViewable();
    break;
  case ClientMessage:
    if (deleteAtom_ != 0 && event.xclient.format == 32 &&
        static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom_)
      out.kind = Kind::close;
    break;
  default:
    break;
  }
  return out;
}

void CX11Window::invalidate(const CUIPlatformRect& area) {
  if (window_ == 0 || area.width <= 0 || area.height <= 0)
    return;
  if (!isExposed_) {
    // Until the server's first Expose since the window became viewable, the
    // paint goes through the server as an Expose of our own: it then comes
    // after that Expose and after every request made before it (the
    // window's mapping and placement), as the first paints of a window shown
    // anew must. It arrives even where the window is covered, and is told
    // apart from one for pixels the server lost (which never comes from a
    // client).
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.display = display_;
    event.xexpose.window = window_;
    event.xexpose.x = area.x;
    event.xexpose.y = area.y;
    event.xexpose.width = area.width;
    event.xexpose.height = area.height;
    XSendEvent(display_, window_, False, ExposureMask, &event);
    // The flush reads what the server has sent meanwhile, often this very
    // Expose, into Xlib's queue; the platform's flush has the queue served
    // on the next turn.
    platform_->flush();
    return;
  }
  if (pendingPaint_.width <= 0) {
    pendingPaint_ = area;
  } else {
    const int left = std::min(pendingPaint_.x, area.x);
    const int top = std::min(pendingPaint_.y, area.y);
    const int right = std::max(pendingPaint_.x + pendingPaint_.width, area.x + area.width);
    const int bottom = std::max(pendingPaint_.y + pendingPaint_.height, area.y + area.height);
    pendingPaint_ = {left, top, right - left, bottom - top};
  }
  platform_->paintSoon();
}

void CX11Window::deliverPendingPaint() {
  if (pendingPaint_.width <= 0)
    return;
  CNativeEvent paint;
  paint.kind = CNativeEvent::Kind::paint;
  paint.areaX = pendingPaint_.x;
  paint.areaY = pendingPaint_.y;
  paint.areaWidth = pendingPaint_.width;
  paint.areaHeight = pendingPaint_.height;
  paint.isInvalidation = true;
  pendingPaint_ = {};
  if (sink_ != nullptr)
    sink_->handleNativeEvent(*this, paint);
}

bool CX11Window::hasPendingPaint(XDisplay* display) noexcept {
  for (const CX11Window* candidate : registry())
    if (candidate->display_ == display && candidate->pendingPaint_.width > 0)
      return true;
  return false;
}

int CX11Window::deliverPendingPaints(XDisplay* display, int maxEvents) {
  if (maxEvents <= 0 || !hasPendingPaint(display))
    return 0;
  // A copy: a sink may destroy windows, which then leave the registry.
  std::vector<CX11Window*> waiting;
  for (CX11Window* candidate : registry())
    if (candidate->display_ == display && candidate->pendingPaint_.width > 0)
      waiting.push_back(candidate);
  int count = 0;
  for (CX11Window* window : waiting) {
    if (count >= maxEvents)
      break;
    const auto& windows = registry();
    if (std::find(windows.begin(), windows.end(), window) == windows.end() || window->pendingPaint_.width <= 0)
      continue;
    ++count;
    window->deliverPendingPaint();
  }
  return count;
}

int CX11Window::pumpEvents(XDisplay* display, int maxEvents) {
  if (display == nullptr)
    return 0;
  int count = 0;
  while (count < maxEvents && XPending(display) > 0) {
    XEvent event{};
    XNextEvent(display, &event);
    ++count;
    CX11Window* window = find(display, event.xany.window);
    if (window != nullptr) {
      const CNativeEvent translated = window->translate(event);
      // The sink may destroy the window; it is not touched afterwards.
      if (translated.kind != CNativeEvent::Kind::none && window->sink_ != nullptr)
        window->sink_->handleNativeEvent(*window, translated);
    }
    // One of our windows may hold another.
    deliverAncestorEvent(display, event);
  }
  return count + deliverPendingPaints(display, maxEvents - count);
}

void CX11Window::deliverAncestorEvent(XDisplay* display, const XEvent& event) {
  if (event.type != MapNotify && event.type != UnmapNotify && event.type != ReparentNotify &&
      event.type != DestroyNotify && event.type != ConfigureNotify)
    return;
  // A copy: a sink may destroy windows, which then leave the registry.
  std::vector<CX11Window*> followers;
  for (CX11Window* candidate : registry()) {
    if (candidate->display_ == display && candidate->tracksAncestor(event.xany.window))
      followers.push_back(candidate);
  }
  for (CX11Window* window : followers) {
    auto& windows = registry();
    if (std::find(windows.begin(), windows.end(), window) == windows.end())
      continue;
    const CNativeEvent translated = window->translateAncestorEvent(event);
    if (translated.kind != CNativeEvent::Kind::none && window->sink_ != nullptr)
      window->sink_->handleNativeEvent(*window, translated);
  }
}

CX11Window* CX11Window::find(XDisplay* display, XId window) noexcept {
  for (CX11Window* candidate : registry()) {
    if (candidate->display_ == display && candidate->window_ == window)
      return candidate;
  }
  return nullptr;
}

} // namespace kel
