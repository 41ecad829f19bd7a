/*
 * Runs the quit and hide keys and the close request for a list of windows. addWindow fills the
 * list, begin sets up each window in it, and from then on the main loop calls onInput, which lets
 * handlePending drain the connections. A quit only sets quitRequested_; whoever drives the run has
 * to ask for it and call end. A non-null loop_ marks a run in progress, which removeWindow and end
 * rely on.
 */
#include "Platform/CX11StandaloneDesktop.h"

#include "Core/System/CMainLoop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>

namespace kel {

namespace {

Display* dpy(void* display) {
  return static_cast<Display*>(display);
}

// The modifier sets a grab repeats Control in: the lock keys must not stop it.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

} // namespace

CX11StandaloneDesktop& CX11StandaloneDesktop::get() noexcept {
  static CX11StandaloneDesktop desktop;
  return desktop;
}

// begin sets up only the windows listed by then, so add them before the run starts.
void CX11StandaloneDesktop::addWindow(void* display, u64 window) {
  if (display == nullptr || window == 0)
    return;
  for (const SWindow& w : windows_)
    if (w.display == display && w.window == window)
      return;
  windows_.push_back({display, window});
}

void CX11StandaloneDesktop::removeWindow(void* display, u64 window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if (it->display == display && it->window == window) {
      if (loop_ != nullptr)
        grabKeys(*it, false);
      windows_.erase(it);
      return;
    }
}

void CX11StandaloneDesktop::grabKeys(const SWindow& w, bool grab) {
  Display* display = dpy(w.display);
  const auto window = static_cast<Window>(w.window);
  for (const KeySym symbol : {static_cast<KeySym>(XK_q), static_cast<KeySym>(XK_h)}) {
    // A keycode of 0 means the keyboard has no such key. It must be skipped, because XGrabKey
    // reads 0 as AnyKey and would grab the whole keyboard.
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0)
      continue;
    // A grab matches the exact modifier state, so each key needs one per lock set: 2 keys times 4
    // sets make up to 8 grabs a window.
    for (const unsigned locks : kLockVariants) {
      if (grab)
        XGrabKey(display, code, ControlMask | locks, window, True, GrabModeAsync, GrabModeAsync);
      else
        XUngrabKey(display, code, ControlMask | locks, window);
    }
  }
}

int CX11StandaloneDesktop::begin(CMainLoop& loop) {
  end();
  quitRequested_ = false;
  loop_ = &loop;
  for (const SWindow& w : windows_) {
    Display* display = dpy(w.display);
    const auto window = static_cast<Window>(w.window);
    // The keys first: the protocol announces that the run has begun.
    grabKeys(w, true);
    // XSelectInput replaces this client's whole mask for the window, so the events already
    // selected are added back in.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0)
      XSelectInput(display, window, attributes.your_event_mask | KeyPressMask);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // Windows on the same display share one connection, so it gets a single watch.
    const bool watched = std::any_of(watches_.begin(), watches_.end(),
                                      [&](const SWatch& s) { return s.display == w.display; });
    if (!watched) {
      SWatch watch{w.display, CMainLoop::kNoWatch};
      // loop_ is already set, so end can undo the grabs and the watches added before the one that
      // failed.
      if (const int failure = loop.tryAddDescriptorWatch(ConnectionNumber(display), &onInput, this, watch.id)) {
        end();
        return failure;
      }
      watches_.push_back(watch);
    }
  }
  if (!windows_.empty()) {
    Display* display = dpy(windows_.front().display);
    const auto window = static_cast<Window>(windows_.front().window);
    XWindowAttributes attributes{};
    // Focusing a window that is not viewable is a BadMatch error, which Xlib's default handler
    // answers by ending the process.
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable)
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  for (const SWatch& s : watches_)
    XFlush(dpy(s.display));
  return 0;
}

void CX11StandaloneDesktop::end() {
  if (loop_ == nullptr)
    return;
  for (const SWatch& s : watches_)
    loop_->removeDescriptorWatch(s.id);
  watches_.clear();
  for (const SWindow& w : windows_) {
    grabKeys(w, false);
    XFlush(dpy(w.display));
  }
  loop_ = nullptr;
}

void CX11StandaloneDesktop::onInput(void* context) {
  static_cast<CX11StandaloneDesktop*>(context)->handlePending();
}

void CX11StandaloneDesktop::iconifyAll() {
  for (const SWindow& w : windows_) {
    Display* display = dpy(w.display);
    XIconifyWindow(display, static_cast<Window>(w.window), DefaultScreen(display));
    XFlush(display);
  }
}

void CX11StandaloneDesktop::handlePending() {
  // Copies: a request may change the lists.
  std::vector<SWatch> watches = watches_;
  for (const SWatch& s : watches) {
    Display* display = dpy(s.display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // Drains until nothing is left: events Xlib has already read into its queue would not make the
    // descriptor readable again.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.message_type == protocols && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
        quitRequested_ = true;
      } else if (event.type == KeyPress && (event.xkey.state & ControlMask) != 0) {
        // Index 0 is the key's unshifted symbol, so Caps Lock does not turn XK_q into a capital
        // that would miss the test.
        const KeySym symbol = XLookupKeysym(&event.xkey, 0);
        if (symbol == XK_q)
          quitRequested_ = true;
        else if (symbol == XK_h)
          iconifyAll();
      }
    }
  }
}

} // namespace kel
