#include "Platform/CX11ErrorTrap.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kel {

namespace {

std::mutex gMutex; // guards gIgnored
// Allocated once, never freed: the handler may run at any time, also while
// the process ends.
std::vector<Display*>* gIgnored = nullptr;
std::once_flag gInstallOnce;
// The handler in place before this one was first installed for the ignored
// displays, and the one a trap in progress replaced: where the errors that are
// not this handler's go.
std::atomic<XErrorHandler> gPrevious{nullptr};
std::atomic<XErrorHandler> gScopePrevious{nullptr};
// Set once the handler stays in place for the ignored displays: a trap's end
// then leaves it there.
std::atomic<bool> gStays{false};

// The display of the calling thread's innermost trap, and whether a request
// of it failed.
thread_local Display* tTrapped = nullptr;
thread_local bool tCaught = false;

} // namespace

int CX11ErrorTrap::onError(Display* display, XErrorEvent* event) {
  if (display != nullptr && display == tTrapped) {
    tCaught = true;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gIgnored != nullptr && std::find(gIgnored->begin(), gIgnored->end(), display) != gIgnored->end())
      return 0;
  }
  XErrorHandler next = gScopePrevious.load();
  if (next == nullptr || next == &onError)
    next = gPrevious.load();
  if (next == nullptr || next == &onError)
    return 0;
  return next(display, event);
}

CX11ErrorTrap::CX11ErrorTrap(Display* display) noexcept
    : display_(display), outer_(tTrapped), outerCaught_(tCaught) {
  // Errors of earlier requests reach the handler in place, not this trap.
  XSync(display_, False);
  tTrapped = display_;
  tCaught = false;
  // A host may have put a handler of its own in place: the trap puts this
  // one before it for its scope and hands it the errors that are not its own.
  previous_ = XSetErrorHandler(&onError);
  if (previous_ != &onError)
    gScopePrevious = previous_;
}

CX11ErrorTrap::~CX11ErrorTrap() {
  XSync(display_, False);
  tTrapped = outer_;
  tCaught = outerCaught_;
  XSetErrorHandler(gStays.load() ? &onError : previous_);
  if (previous_ != &onError)
    gScopePrevious = nullptr;
}

bool CX11ErrorTrap::caught() const noexcept {
  return tCaught;
}

bool CX11ErrorTrap::syncAndCheck() noexcept {
  XSync(display_, False);
  return tCaught;
}

void CX11ErrorTrap::ignoreDisplay(Display* display) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gIgnored == nullptr)
      gIgnored = new std::vector<Display*>();
    gIgnored->push_back(display);
  }
  // X reports errors asynchronously, and the default handler ends the
  // process: the handler stays in place for the ignored displays.
  std::call_once(gInstallOnce, [] {
    const XErrorHandler previous = XSetErrorHandler(&onError);
    if (previous != &onError)
      gPrevious = previous;
    else
      gPrevious = gScopePrevious.load(); // a trap in progress put it there
    gStays = true;
  });
}

void CX11ErrorTrap::forgetDisplay(Display* display) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gIgnored != nullptr)
    gIgnored->erase(std::remove(gIgnored->begin(), gIgnored->end(), display), gIgnored->end());
}

} // namespace kel
