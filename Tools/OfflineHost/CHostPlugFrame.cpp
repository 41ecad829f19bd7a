/*
 * Runs a plug-in editor's timers and descriptor callbacks on the thread that calls runFor, and
 * passes a view's size request straight back to that view. The register and unregister methods
 * edit two lists whose entries each hold one reference to their handler, and runFor builds its
 * poll set and deadline from those lists again on every pass. A callback may therefore change the
 * lists while a pass is under way.
 */
#include "CHostPlugFrame.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <time.h>

namespace kel {

using namespace Steinberg;

namespace {

// The interface identifiers, spelled out: the plug-in's libraries define the
// identifier objects, and a host linked beside them must not define them again.
const TUID kPlugFrameId = INLINE_UID(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
const TUID kRunLoopId = INLINE_UID(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
const TUID kUnknownId = INLINE_UID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

u64 nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<u64>(t.tv_sec) * 1000000000u + static_cast<u64>(t.tv_nsec);
}

} // namespace

CHostPlugFrame::~CHostPlugFrame() {
  for (SHandler& h : handlers_)
    h.handler->release();
  for (STimer& t : timers_)
    t.handler->release();
}

// The end is tested after the pass, so a call with 0 still polls once and runs what is due. A
// negative ms counts as 0 instead of wrapping to a huge unsigned wait.
i32 CHostPlugFrame::runFor(i32 ms) {
  const u64 end = nowNs() + static_cast<u64>(std::max(0, ms)) * 1000000u;
  i32 ran = 0;
  for (;;) {
    const u64 now = nowNs();
    u64 waitNs = now < end ? end - now : 0;
    for (const STimer& t : timers_)
      waitNs = std::min(waitNs, t.dueNs > now ? t.dueNs - now : 0);
    std::vector<pollfd> fds;
    for (const SHandler& h : handlers_)
      fds.push_back(pollfd{h.fd, POLLIN, 0});
    // Rounded up to whole milliseconds: 1.2 ms left gives 2. Rounded down, a rest below 1 ms would
    // give a timeout of 0 and the loop would spin.
    const int timeoutMs = static_cast<int>((waitNs + 999999u) / 1000000u);
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    // A callback may unregister handlers or timers: each is looked up again.
    if (ready > 0) {
      for (const pollfd& p : fds) {
        if (p.revents == 0)
          continue;
        const auto found = std::find_if(handlers_.begin(), handlers_.end(),
                                        [&p](const SHandler& h) { return h.fd == p.fd; });
        if (found == handlers_.end())
          continue;
        found->handler->onFDIsSet(p.fd);
        ++ran;
      }
    }
    const u64 after = nowNs();
    std::vector<Linux::ITimerHandler*> due;
    for (STimer& t : timers_) {
      if (t.dueNs <= after) {
        // The next time counts from now, not from the missed one: a 10 ms timer due at 100 and
        // seen at 135 runs once and is next due at 145.
        t.dueNs = after + t.intervalNs;
        due.push_back(t.handler);
      }
    }
    // Handlers run from a separate list, since onTimer may add or remove timers and so move the
    // elements of timers_. The lookup skips a handler that an earlier callback removed.
    for (Linux::ITimerHandler* handler : due) {
      if (std::any_of(timers_.begin(), timers_.end(), [handler](const STimer& t) { return t.handler == handler; })) {
        handler->onTimer();
        ++ran;
      }
    }
    if (nowNs() >= end)
      return ran;
  }
}

tresult PLUGIN_API CHostPlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
  ++resizeRequests_;
  if (view == nullptr || newSize == nullptr)
    return kInvalidArgument;
  return view->onSize(newSize);
}

tresult PLUGIN_API CHostPlugFrame::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
  if (handler == nullptr || fd < 0)
    return kInvalidArgument;
  handler->addRef();
  handlers_.push_back(SHandler{handler, fd});
  return kResultOk;
}

tresult PLUGIN_API CHostPlugFrame::unregisterEventHandler(Linux::IEventHandler* handler) {
  const auto found =
      std::find_if(handlers_.begin(), handlers_.end(), [handler](const SHandler& h) { return h.handler == handler; });
  if (found == handlers_.end())
    return kInvalidArgument;
  // Erased before the release, which may destroy the handler. One call drops one registration and
  // its one reference.
  handlers_.erase(found);
  handler->release();
  return kResultOk;
}

tresult PLUGIN_API CHostPlugFrame::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
  if (handler == nullptr || milliseconds == 0)
    return kInvalidArgument;
  handler->addRef();
  const u64 interval = static_cast<u64>(milliseconds) * 1000000u;
  timers_.push_back(STimer{handler, interval, nowNs() + interval});
  return kResultOk;
}

tresult PLUGIN_API CHostPlugFrame::unregisterTimer(Linux::ITimerHandler* handler) {
  const auto found =
      std::find_if(timers_.begin(), timers_.end(), [handler](const STimer& t) { return t.handler == handler; });
  if (found == timers_.end())
    return kInvalidArgument;
  timers_.erase(found);
  handler->release();
  return kResultOk;
}

tresult PLUGIN_API CHostPlugFrame::queryInterface(const TUID interfaceId, void** obj) {
  // The two bases are separate subobjects, so each identifier needs its own cast; the unknown
  // identifier is answered with the IPlugFrame one.
  if (std::memcmp(interfaceId, kPlugFrameId, sizeof(TUID)) == 0 ||
      std::memcmp(interfaceId, kUnknownId, sizeof(TUID)) == 0) {
    *obj = static_cast<IPlugFrame*>(this);
    return kResultOk;
  }
  if (std::memcmp(interfaceId, kRunLoopId, sizeof(TUID)) == 0) {
    *obj = static_cast<Linux::IRunLoop*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

} // namespace kel
