#include "Platform/CX11UIPlatform.h"

#include "Core/System/CClipboard.h"
#include "Core/System/CMainLoop.h"
#include "Platform/CX11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <vector>

namespace kel {

namespace {

// The platforms that exist (main thread only): a pump posted for one that is
// gone by the time it runs finds it missing here and does nothing.
std::vector<CX11UIPlatform*>& livePlatforms() {
  static std::vector<CX11UIPlatform*> platforms;
  return platforms;
}

// One CARDINAL of a property on the root window; false when it is missing.
bool readCardinals(Display* display, const char* name, std::vector<long>& values) {
  values.clear();
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, True);
  if (property == None)
    return false;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) != Success)
    return false;
  // Format 32 properties come as longs, whatever the size of a long.
  if (type == XA_CARDINAL && format == 32 && data != nullptr) {
    const long* items = reinterpret_cast<const long*>(data);
    values.assign(items, items + count);
  }
  if (data != nullptr)
    XFree(data);
  return !values.empty();
}

CUIPlatformRect intersect(const CUIPlatformRect& a, const CUIPlatformRect& b) {
  const i32 left = std::max(a.x, b.x);
  const i32 top = std::max(a.y, b.y);
  const i32 right = std::min(a.x + a.width, b.x + b.width);
  const i32 bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top)
    return {};
  return {left, top, right - left, bottom - top};
}

} // namespace

CX11UIPlatform::CX11UIPlatform(XDisplay* display) : display_(display) {
  livePlatforms().push_back(this);
}

CX11UIPlatform::~CX11UIPlatform() {
  auto& live = livePlatforms();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (watchLoop_ != nullptr && watchLoop_ == CMainLoop::getMain())
    watchLoop_->removeDescriptorWatch(watchId_);
  users_ = 0;
  pumping_ = 0;
  closeOwnDisplay();
}

//==== windows

std::unique_ptr<CUIPlatformWindow> CX11UIPlatform::makeWindow() {
  return std::make_unique<CX11Window>(this);
}

CX11UIPlatform::XDisplay* CX11UIPlatform::acquireDisplay() {
  if (display_ == nullptr) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
      return nullptr;
    ownsDisplay_ = true;
  }
  if (users_++ == 0) {
    watchError_ = watchDescriptor(ConnectionNumber(display_), &onReadable, this, watchId_);
    watchLoop_ = watchError_ == 0 ? CMainLoop::getMain() : nullptr;
  }
  return display_;
}

void CX11UIPlatform::releaseDisplay() {
  if (users_ == 0 || --users_ > 0)
    return;
  // The loop may have been replaced meanwhile; the watch went with the old one.
  if (watchLoop_ != nullptr && watchLoop_ == CMainLoop::getMain())
    watchLoop_->removeDescriptorWatch(watchId_);
  watchLoop_ = nullptr;
  watchId_ = kNoWatch;
  // A window closed by an event of the pump: the pump still reads the
  // connection, and closes it when it ends.
  if (pumping_ == 0)
    closeOwnDisplay();
}

void CX11UIPlatform::closeOwnDisplay() {
  if (!ownsDisplay_ || display_ == nullptr || users_ > 0)
    return;
  XCloseDisplay(display_);
  display_ = nullptr;
  ownsDisplay_ = false;
}

i32 CX11UIPlatform::pumpEvents(bool wait, i32 count) {
  if (display_ == nullptr || users_ == 0 || count <= 0)
    return 0;
  if (wait && XPending(display_) == 0 && !CX11Window::hasPendingPaint(display_)) {
    pollfd socket{ConnectionNumber(display_), POLLIN, 0};
    while (poll(&socket, 1, -1) < 0 && errno == EINTR) {
    }
  }
  ++pumping_;
  const int handed = CX11Window::pumpEvents(display_, count);
  // A paint the count left waiting comes with the next pump of the loop.
  if (display_ != nullptr && CX11Window::hasPendingPaint(display_))
    paintSoon();
  endPump();
  return handed;
}

int CX11UIPlatform::pump() {
  if (display_ == nullptr)
    return 0;
  ++pumping_;
  const int count = CX11Window::pumpEvents(display_);
  endPump();
  return count;
}

void CX11UIPlatform::endPump() {
  // The pump stops reading once Xlib's queue and the socket are empty, but
  // the paints after that flush their puts, and a flush reads in whatever
  // has arrived by then: a button release ending a drag would wait there
  // for the next socket activity.
  if (users_ > 0)
    pumpSoon();
  if (--pumping_ == 0 && users_ == 0)
    closeOwnDisplay();
}

void CX11UIPlatform::pumpSoon() {
  if (display_ != nullptr && XEventsQueued(display_, QueuedAlready) > 0)
    paintSoon();
}

void CX11UIPlatform::flush() {
  if (display_ == nullptr)
    return;
  // libX11 on XCB reads what has arrived into its event queue while it
  // flushes, out of sight of the connection's watch.
  XFlush(display_);
  pumpSoon();
}

void CX11UIPlatform::paintSoon() {
  if (pumpPosted_ || display_ == nullptr)
    return;
  CMainLoop* loop = CMainLoop::getMain();
  if (loop != nullptr)
    pumpPosted_ = loop->tryPost(&runPostedPump, this);
}

void CX11UIPlatform::onReadable(void* context) {
  static_cast<CX11UIPlatform*>(context)->pump();
}

void CX11UIPlatform::runPostedPump(void* context) {
  const auto& live = livePlatforms();
  if (std::find(live.begin(), live.end(), context) == live.end())
    return;
  auto* platform = static_cast<CX11UIPlatform*>(context);
  platform->pumpPosted_ = false;
  platform->pump();
}

//==== screens

void CX11UIPlatform::composeScreens(const std::vector<CUIPlatformRect>& monitors, const CUIPlatformRect* workArea,
                                    std::vector<CUIPlatformScreen>& out) {
  out.clear();
  for (const CUIPlatformRect& monitor : monitors) {
    if (monitor.width <= 0 || monitor.height <= 0)
      continue;
    CUIPlatformScreen screen{monitor, monitor};
    // The desktop's one work area spans every monitor; each monitor keeps
    // its own part of it, or all of itself when the area misses it.
    if (workArea != nullptr) {
      const CUIPlatformRect within = intersect(*workArea, monitor);
      if (within.width > 0)
        screen.workArea = within;
    }
    out.push_back(screen);
  }
}

bool CX11UIPlatform::readScreens(std::vector<CUIPlatformScreen>& out) {
  out.clear();
  Display* display = display_;
  const bool temporary = display == nullptr;
  if (temporary) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr)
      return false;
  }
  Screen* screen = DefaultScreenOfDisplay(display);
  const CUIPlatformRect whole{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
  std::vector<CUIPlatformRect> monitors;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // Monitors need RandR 1.5; the primary one comes first (the main screen).
  if (XRRQueryExtension(display, &eventBase, &errorBase) != 0 && XRRQueryVersion(display, &major, &minor) != 0 &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; infos != nullptr && i < count; ++i) {
      const CUIPlatformRect rect{infos[i].x, infos[i].y, infos[i].width, infos[i].height};
      if (infos[i].primary != 0)
        monitors.insert(monitors.begin(), rect);
      else
        monitors.push_back(rect);
    }
    if (infos != nullptr)
      XRRFreeMonitors(infos);
  }
  if (monitors.empty())
    monitors.push_back(whole);
  // Four numbers (x, y, width, height) per desktop.
  std::vector<long> areas;
  std::vector<long> current;
  CUIPlatformRect declared;
  bool hasArea = false;
  if (readCardinals(display, "_NET_WORKAREA", areas) && areas.size() >= 4) {
    std::size_t desktop = 0;
    if (readCardinals(display, "_NET_CURRENT_DESKTOP", current) && current[0] >= 0)
      desktop = static_cast<std::size_t>(current[0]);
    if (4 * desktop + 3 >= areas.size())
      desktop = 0;
    const long* a = &areas[4 * desktop];
    declared = {static_cast<i32>(a[0]), static_cast<i32>(a[1]), static_cast<i32>(a[2]), static_cast<i32>(a[3])};
    hasArea = true;
  }
  composeScreens(monitors, hasArea ? &declared : nullptr, out);
  if (temporary)
    XCloseDisplay(display);
  else
    pumpSoon();
  return !out.empty();
}

i32 CX11UIPlatform::getScreenCount() {
  std::vector<CUIPlatformScreen> screens;
  return readScreens(screens) ? static_cast<i32>(screens.size()) : 0;
}

bool CX11UIPlatform::getScreen(i32 index, CUIPlatformScreen& screen) {
  std::vector<CUIPlatformScreen> screens;
  if (index < 0 || !readScreens(screens) || static_cast<std::size_t>(index) >= screens.size())
    return false;
  screen = screens[static_cast<std::size_t>(index)];
  return true;
}

//==== clipboard

void CX11UIPlatform::getClipboardText(CString& text) {
  CClipboard::getText(text);
}

void CX11UIPlatform::setClipboardText(const CString& text) {
  CClipboard::setText(text);
}

//==== descriptor watches

int CX11UIPlatform::watchDescriptor(int fd, WatchProc proc, void* context, u32& watchId) {
  watchId = kNoWatch;
  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr)
    return ENXIO;
  return loop->tryAddDescriptorWatch(fd, proc, context, watchId);
}

void CX11UIPlatform::unwatchDescriptor(u32 watchId) {
  if (CMainLoop* loop = CMainLoop::getMain())
    loop->removeDescriptorWatch(watchId);
}

} // namespace kel
