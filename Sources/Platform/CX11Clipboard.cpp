#include "Platform/CX11Clipboard.h"
#include "Platform/CX11ErrorTrap.h"
#include "Platform/CX11SelectionText.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace kel {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer by INCR that stalls this long is dropped.
constexpr auto kIncrStallLimit = std::chrono::seconds(5);

//==== displays of this class and their X errors

std::once_flag gXlibOnce;

// On our own connections an X error only means a requestor went away or a
// request was refused, which the protocol code already copes with: the
// connections are the error trap's ignored displays while they are open.
Display* openDisplay() {
  std::call_once(gXlibOnce, [] {
    // Two threads use Xlib at once (on separate connections); from libX11
    // 1.8 on this is already done by the library and the call does nothing.
    XInitThreads();
  });
  // A busy X server can refuse a connection for a moment; with a display
  // named, try a few times before falling back to the process-local text.
  Display* display = XOpenDisplay(nullptr);
  const char* name = std::getenv("DISPLAY");
  for (int attempt = 1; display == nullptr && name != nullptr && *name != 0 && attempt < 8; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    display = XOpenDisplay(nullptr);
  }
  if (display != nullptr)
    CX11ErrorTrap::ignoreDisplay(display);
  return display;
}

void closeDisplay(Display* display) {
  XCloseDisplay(display);
  CX11ErrorTrap::forgetDisplay(display);
}

//==== atoms and helpers

struct Atoms {
  Atom clipboard = None;
  Atom targets = None;
  Atom timestamp = None;
  Atom utf8 = None;
  Atom text = None;
  Atom textPlainUtf8 = None;
  Atom incr = None;
  Atom property = None;  // where a reader receives the text
  Atom timeProbe = None; // touched to learn the server's time
};

void internAtoms(Display* display, Atoms& atoms) {
  const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "TEXT", "text/plain;charset=utf-8",
                         "INCR", "KEL_CLIPBOARD", "KEL_CLIPBOARD_TIME"};
  constexpr int kCount = static_cast<int>(sizeof(names) / sizeof(names[0]));
  Atom values[kCount] = {};
  XInternAtoms(display, const_cast<char**>(names), kCount, False, values);
  atoms.clipboard = values[0];
  atoms.targets = values[1];
  atoms.timestamp = values[2];
  atoms.utf8 = values[3];
  atoms.text = values[4];
  atoms.textPlainUtf8 = values[5];
  atoms.incr = values[6];
  atoms.property = values[7];
  atoms.timeProbe = values[8];
}

Window createHiddenWindow(Display* display) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  return window;
}

// Waits until an event for which accept(event) holds has arrived (other
// events of this private connection are dropped) or the deadline passes.
template <class Accept>
bool waitForEvent(Display* display, XEvent& event, Clock::time_point deadline, Accept accept) {
  for (;;) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (accept(event))
        return true;
    }
    // XPending, which flushes and reads, stays the last Xlib call before
    // poll: an event a later call read in would wait beside a sleeping poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    if (poll(&descriptor, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      return false;
    if ((descriptor.revents & (POLLERR | POLLHUP)) != 0)
      return false;
  }
}

// The server's time, learnt from the PropertyNotify of a zero-length append:
// selection ownership wants a real timestamp rather than CurrentTime.
Time serverTime(Display* display, Window window, const Atoms& atoms) {
  const unsigned char nothing = 0;
  XChangeProperty(display, window, atoms.timeProbe, XA_STRING, 8, PropModeAppend, &nothing, 0);
  XFlush(display);
  XEvent event{};
  const bool arrived = waitForEvent(display, event, Clock::now() + std::chrono::milliseconds(CX11Clipboard::kReplyTimeoutMs),
                                    [&](const XEvent& e) {
                                      return e.type == PropertyNotify && e.xproperty.window == window &&
                                             e.xproperty.atom == atoms.timeProbe;
                                    });
  return arrived ? event.xproperty.time : CurrentTime;
}

// Latin-1 form of UTF-8 text for STRING requests: characters above U+00FF
// become '?'; bytes that cannot start a sequence are skipped.
std::string latin1FromUTF8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned b = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    unsigned code = 0;
    if (b < 0x80) {
      length = 1;
      code = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2;
      code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      code = b & 0x07;
    } else {
      ++i;
      continue;
    }
    if (i + length > utf8.size())
      break;
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    i += length;
  }
  return out;
}

// The largest property this connection can write in one request, less room
// for the request's header.
std::size_t chunkBytes(Display* display) {
  long units = XExtendedMaxRequestSize(display);
  if (units <= 0)
    units = XMaxRequestSize(display);
  const std::size_t limit = units > 64 ? static_cast<std::size_t>(units) * 4 - 256 : 4096;
  return std::min(CX11Clipboard::kIncrThresholdBytes, limit);
}

//==== the owner side

class Server {
public:
  Server() = default;
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Takes the selection on a new connection and starts serving; null with
  // result set when that fails.
  static Server* start(std::string_view utf8, CX11Clipboard::Result& result);
  // Wakes the thread and joins it; the thread gives the selection up when it still owns it.
  void stop();

  bool isRunning() const noexcept { return running_.load(std::memory_order_acquire); }
  // A newer server of this process owns the selection now. Two servers can
  // share one server-time stamp (the clock has millisecond steps), and then
  // the older one's release would not be ignored by the X server: it must not
  // give the selection up.
  void markSuperseded() noexcept { superseded_.store(true, std::memory_order_release); }
  bool isOwner(const char* displayName, Window owner) const noexcept {
    return window_ == owner && displayName_ == displayName;
  }
  const std::string& text() const noexcept { return text_; }

private:
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    const std::string* bytes = nullptr;
    std::size_t offset = 0;
    Clock::time_point lastActivity{};
  };

  static void* threadEntry(void* self);
  void run();
  void answer(const XSelectionRequestEvent& request);
  bool putText(Window requestor, Atom property, Atom type, const std::string& bytes);
  void continueTransfer(const XPropertyEvent& event);
  void dropTransfer(std::size_t index);
  void dropStalledTransfers();
  void release();

  Display* display_ = nullptr;
  Window window_ = None;
  Atoms atoms_;
  Time acquiredAt_ = CurrentTime;
  std::string displayName_;
  std::string text_;
  std::string latin1_;
  std::size_t chunk_ = 4096;
  int wake_[2] = {-1, -1};
  pthread_t thread_{};
  bool threadStarted_ = false;
  pid_t ownerPid_ = getpid();
  std::atomic<bool> running_{false};
  std::atomic<bool> superseded_{false};
  std::vector<Transfer> transfers_;
};

Server* Server::start(std::string_view utf8, CX11Clipboard::Result& result) {
  Display* display = openDisplay();
  if (display == nullptr) {
    result = CX11Clipboard::Result::noDisplay;
    return nullptr;
  }
  Server* server = new Server();
  server->display_ = display;
  server->displayName_ = DisplayString(display);
  internAtoms(display, server->atoms_);
  server->window_ = createHiddenWindow(display);
  server->chunk_ = chunkBytes(display);
  server->text_.assign(utf8.data(), utf8.size());
  server->latin1_ = latin1FromUTF8(utf8);
  server->acquiredAt_ = serverTime(display, server->window_, server->atoms_);

  XSetSelectionOwner(display, server->atoms_.clipboard, server->window_, server->acquiredAt_);
  const bool owned = XGetSelectionOwner(display, server->atoms_.clipboard) == server->window_;
  if (!owned || pipe2(server->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    result = CX11Clipboard::Result::failed;
    delete server; // releases the window and the connection
    return nullptr;
  }
  server->running_.store(true, std::memory_order_release);
  if (pthread_create(&server->thread_, nullptr, &Server::threadEntry, server) != 0) {
    server->running_.store(false, std::memory_order_release);
    server->release();
    result = CX11Clipboard::Result::failed;
    delete server;
    return nullptr;
  }
  server->threadStarted_ = true;
  result = CX11Clipboard::Result::done;
  return server;
}

void Server::stop() {
  // A child forked from the owning process has a copy of this object but
  // neither the thread nor a connection of its own: it must not wake the
  // parent's thread through the shared pipe or join a thread it lacks.
  if (getpid() != ownerPid_) {
    threadStarted_ = false;
    display_ = nullptr;
    return;
  }
  if (threadStarted_) {
    const char wake = 1;
    while (write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    pthread_join(thread_, nullptr);
    threadStarted_ = false;
  } else {
    release();
  }
  for (int& fd : wake_) {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
}

void* Server::threadEntry(void* self) {
  static_cast<Server*>(self)->run();
  return nullptr;
}

void Server::run() {
  bool owning = true;
  while (owning) {
    while (owning && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == atoms_.clipboard)
          owning = false;
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete)
          continueTransfer(event.xproperty);
        break;
      default:
        break;
      }
    }
    if (!owning)
      break;
    dropStalledTransfers();
    // libX11 on XCB reads what has arrived into its event queue while it
    // flushes: a request read in here is no longer on the socket, and poll
    // would sleep beside it while its requestor waits for an answer.
    XFlush(display_);
    if (XEventsQueued(display_, QueuedAlready) > 0)
      continue;
    pollfd descriptors[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int timeoutMs = transfers_.empty() ? -1 : 1000;
    const int ready = poll(descriptors, 2, timeoutMs);
    if (ready < 0 && errno != EINTR)
      break;
    if ((descriptors[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
      break;
    if ((descriptors[0].revents & (POLLHUP | POLLERR)) != 0)
      break;
  }
  if (owning && !superseded_.load(std::memory_order_acquire)) {
    // Stopped while owning: give the selection up so that readers meet no
    // silent owner. With our own timestamp this does nothing once another
    // client has taken the selection.
    XSetSelectionOwner(display_, atoms_.clipboard, None, acquiredAt_);
  }
  release();
  running_.store(false, std::memory_order_release);
}

void Server::release() {
  if (display_ == nullptr)
    return;
  for (const Transfer& transfer : transfers_)
    XSelectInput(display_, transfer.requestor, NoEventMask);
  transfers_.clear();
  if (window_ != None)
    XDestroyWindow(display_, window_);
  closeDisplay(display_);
  display_ = nullptr;
}

void Server::answer(const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;

  // Obsolete clients name no property: the target's name is used then.
  const Atom property = request.property != None ? request.property : request.target;
  const bool valid = request.selection == atoms_.clipboard && request.owner == window_ &&
                     (request.time == CurrentTime || acquiredAt_ == CurrentTime || request.time >= acquiredAt_);
  bool answered = false;
  if (valid) {
    if (request.target == atoms_.targets) {
      const Atom targets[] = {atoms_.targets, atoms_.timestamp,     atoms_.utf8,
                              atoms_.text,    atoms_.textPlainUtf8, XA_STRING};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), static_cast<int>(sizeof(targets) / sizeof(Atom)));
      answered = true;
    } else if (request.target == atoms_.timestamp) {
      const long time = static_cast<long>(acquiredAt_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      answered = true;
    } else if (request.target == atoms_.utf8 || request.target == atoms_.text) {
      answered = putText(request.requestor, property, atoms_.utf8, text_);
    } else if (request.target == atoms_.textPlainUtf8) {
      answered = putText(request.requestor, property, atoms_.textPlainUtf8, text_);
    } else if (request.target == XA_STRING) {
      answered = putText(request.requestor, property, XA_STRING, latin1_);
    }
  }
  if (answered)
    reply.xselection.property = property;
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

bool Server::putText(Window requestor, Atom property, Atom type, const std::string& bytes) {
  if (bytes.size() <= chunk_) {
    XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    return true;
  }
  // INCR: announce the size; each deletion of the property by the requestor
  // asks for the next chunk, and a zero-length chunk ends the transfer.
  XSelectInput(display_, requestor, PropertyChangeMask);
  const long size = static_cast<long>(bytes.size());
  XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  Transfer transfer;
  transfer.requestor = requestor;
  transfer.property = property;
  transfer.type = type;
  transfer.bytes = &bytes;
  transfer.lastActivity = Clock::now();
  transfers_.push_back(transfer);
  return true;
}

void Server::continueTransfer(const XPropertyEvent& event) {
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    Transfer& transfer = transfers_[i];
    if (transfer.requestor != event.window || transfer.property != event.atom)
      continue;
    const std::size_t count = std::min(chunk_, transfer.bytes->size() - transfer.offset);
    XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.bytes->data() + transfer.offset),
                    static_cast<int>(count));
    transfer.offset += count;
    transfer.lastActivity = Clock::now();
    if (count == 0)
      dropTransfer(i);
    XFlush(display_);
    return;
  }
}

void Server::dropTransfer(std::size_t index) {
  const Window requestor = transfers_[index].requestor;
  transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
  const bool stillUsed = std::any_of(transfers_.begin(), transfers_.end(),
                                     [&](const Transfer& t) { return t.requestor == requestor; });
  if (!stillUsed)
    XSelectInput(display_, requestor, NoEventMask);
}

void Server::dropStalledTransfers() {
  const auto now = Clock::now();
  for (std::size_t i = transfers_.size(); i > 0; --i) {
    if (now - transfers_[i - 1].lastActivity > kIncrStallLimit)
      dropTransfer(i - 1);
  }
}

//==== the process's server

std::mutex gServerMutex;
Server* gServer = nullptr;

// Stops the serving thread at exit or unload, before the Xlib connection and
// the thread would be torn down underneath each other.
struct CServerExitGuard {
  ~CServerExitGuard() { CX11Clipboard::stopServing(); }
};
CServerExitGuard gServerExitGuard;

//==== the reader side

// Reads the property a SelectionNotify announced, following INCR; the rules
// for the replies are CX11SelectionText's.
bool readProperty(Display* display, Window window, const Atoms& atoms, CX11SelectionText& text) {
  for (bool first = true;; first = false) {
    if (!first) {
      // Deleting the property (each read does) asks the owner for the next chunk.
      XEvent event{};
      const auto deadline = Clock::now() + std::chrono::milliseconds(CX11Clipboard::kReplyTimeoutMs);
      if (!waitForEvent(display, event, deadline, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == atoms.property &&
                   e.xproperty.state == PropertyNewValue;
          }))
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atoms.property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success)
      return false;
    const bool utf8 = type == atoms.utf8 || type == atoms.textPlainUtf8;
    const CX11SelectionText::Step step = text.take(type == atoms.incr, utf8, format, count, data);
    if (data != nullptr)
      XFree(data);
    if (step != CX11SelectionText::Step::more)
      return step == CX11SelectionText::Step::done;
  }
}

} // namespace

//==== CX11Clipboard

CX11Clipboard::Result CX11Clipboard::readText(std::string& bytes, Encoding& encoding) {
  bytes.clear();
  encoding = Encoding::utf8;
  Display* display = openDisplay();
  if (display == nullptr)
    return Result::noDisplay;
  Atoms atoms;
  internAtoms(display, atoms);
  const Window owner = XGetSelectionOwner(display, atoms.clipboard);
  if (owner == None) {
    closeDisplay(display);
    return Result::done;
  }
  {
    std::lock_guard<std::mutex> lock(gServerMutex);
    if (gServer != nullptr && gServer->isOwner(DisplayString(display), owner)) {
      bytes = gServer->text();
      closeDisplay(display);
      return Result::done;
    }
  }

  const Window window = createHiddenWindow(display);
  Result result = Result::done; // an owner offering no text gives empty text
  for (const Atom target : {atoms.utf8, static_cast<Atom>(XA_STRING)}) {
    XConvertSelection(display, atoms.clipboard, target, atoms.property, window, CurrentTime);
    XFlush(display);
    XEvent event{};
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    if (!waitForEvent(display, event, deadline, [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window;
        })) {
      result = Result::failed; // a silent owner is not asked twice
      break;
    }
    if (event.xselection.property == None)
      continue;
    CX11SelectionText text;
    if (!readProperty(display, window, atoms, text)) {
      bytes.clear();
      result = Result::failed;
      break;
    }
    bytes = text.bytes();
    encoding = text.isUtf8() ? Encoding::utf8 : Encoding::latin1;
    break;
  }
  XDestroyWindow(display, window);
  closeDisplay(display);
  return result;
}

CX11Clipboard::Result CX11Clipboard::writeText(std::string_view utf8) {
  Result result = Result::failed;
  Server* server = Server::start(utf8, result);
  if (server == nullptr)
    return result;
  Server* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(gServerMutex);
    previous = gServer;
    gServer = server;
  }
  // The new server owns the selection already, so the previous one has
  // been told to clear; stopping it only waits for its thread.
  if (previous != nullptr)
    previous->markSuperseded();
  delete previous;
  return Result::done;
}

void CX11Clipboard::stopServing() {
  Server* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(gServerMutex);
    server = gServer;
    gServer = nullptr;
  }
  delete server;
}

bool CX11Clipboard::isServing() {
  std::lock_guard<std::mutex> lock(gServerMutex);
  return gServer != nullptr && gServer->isRunning();
}

} // namespace kel
