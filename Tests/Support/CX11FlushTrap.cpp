/*
 * Counts the process's XFlush calls and runs a test's action ahead of one chosen flush, through a
 * single static state shared by the trap object and the replacement XFlush. Arming fills the plain
 * fields first and sets armed last with release order, so a flush that sees armed also sees them.
 */
#include "Support/CX11FlushTrap.h"

#include <atomic>
#include <thread>
#include <utility>

#include <dlfcn.h>

namespace kel::test {
namespace {

struct STrapState {
  std::atomic<long> calls{0};
  std::atomic<bool> armed{false};
  std::atomic<bool> sprung{false};
  CX11FlushTrap::On on = CX11FlushTrap::On::armingThread;
  std::thread::id armedBy;
  std::function<void(Display*)> beforeFlush;
};

STrapState& state() {
  static STrapState trap;
  return trap;
}

} // namespace

CX11FlushTrap::CX11FlushTrap(On on, std::function<void(Display*)> beforeFlush) {
  STrapState& trap = state();
  trap.sprung.store(false);
  trap.on = on;
  trap.armedBy = std::this_thread::get_id();
  trap.beforeFlush = std::move(beforeFlush);
  trap.armed.store(true, std::memory_order_release);
}

// A trap of another thread's flush must outlive that thread's flushes: its
// owner stops the thread first.
CX11FlushTrap::~CX11FlushTrap() {
  STrapState& trap = state();
  trap.armed.store(false);
  trap.beforeFlush = nullptr;
}

bool CX11FlushTrap::isSprung() noexcept {
  return state().sprung.load(std::memory_order_acquire);
}

long CX11FlushTrap::getCallCount() noexcept {
  return state().calls.load(std::memory_order_relaxed);
}

} // namespace kel::test

extern "C" int XFlush(Display* display) {
  using Flush = int (*)(Display*);
  // RTLD_NEXT looks past this definition; an ordinary lookup could return this function and
  // recurse.
  static const auto real = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "XFlush"));
  kel::test::STrapState& trap = kel::test::state();
  trap.calls.fetch_add(1, std::memory_order_relaxed);
  bool spring = false;
  if (trap.armed.load(std::memory_order_acquire)) {
    const bool onArmingThread = std::this_thread::get_id() == trap.armedBy;
    // With otherThread, a flush on the arming thread compares true with false and leaves the trap
    // armed. The exchange lets one of several racing flushes claim it, and a flush made inside the
    // action finds it disarmed.
    spring = onArmingThread == (trap.on == kel::test::CX11FlushTrap::On::armingThread) &&
             trap.armed.exchange(false, std::memory_order_acq_rel);
  }
  if (spring)
    trap.beforeFlush(display);
  const int result = real(display);
  if (spring)
    trap.sprung.store(true, std::memory_order_release);
  return result;
}
