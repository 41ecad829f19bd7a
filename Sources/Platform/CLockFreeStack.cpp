#include "Platform/CLockFreeStack.h"

#include <cassert>

namespace kel {

namespace {

u64 addressBits(const void* block) noexcept { return static_cast<u64>(reinterpret_cast<std::uintptr_t>(block)); }

void* blockAt(u64 head, u64 mask) noexcept {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(head & mask));
}

} // namespace

// ThreadSanitizer is not shown this read (see pop for why it is safe). A
// report of it could be suppressed only while the sanitizer can still
// restore the reading thread's stack, which a long run of that thread makes
// it lose. Kept out of line: inlined into pop it would be instrumented again.
// Still an atomic read, as setNext's write is an atomic write.
#if defined(__GNUC__)
__attribute__((no_sanitize("thread"), noinline))
#endif
void* CLockFreeStack::nextOf(void* block) noexcept {
  // The builtin, not std::atomic_ref, whose own (instrumented) functions
  // would do the read.
  return __atomic_load_n(static_cast<void**>(block), __ATOMIC_RELAXED);
}

void CLockFreeStack::setNext(void* block, void* next) noexcept {
  std::atomic_ref<void*>(*static_cast<void**>(block)).store(next, std::memory_order_relaxed);
}

void CLockFreeStack::push(void* block) noexcept { pushChain(block, block); }

void CLockFreeStack::pushChain(void* first, void* last) noexcept {
  assert(first != nullptr && last != nullptr);
  assert((addressBits(first) & ~kAddressMask) == 0);
  u64 head = head_.load(std::memory_order_relaxed);
  for (;;) {
    setNext(last, blockAt(head, kAddressMask));
    // Pushing needs no new generation: whatever happened to the old top, the
    // chain links to the block that is on top at the moment of the swap.
    const u64 replacement = (head & ~kAddressMask) | addressBits(first);
    // Release publishes the link and everything the caller wrote into the
    // blocks to the thread that pops them.
    if (head_.compare_exchange_weak(head, replacement, std::memory_order_release, std::memory_order_relaxed))
      return;
  }
}

void* CLockFreeStack::pop() noexcept {
  u64 head = head_.load(std::memory_order_acquire);
  for (;;) {
    void* top = blockAt(head, kAddressMask);
    if (top == nullptr)
      return nullptr;
    // top may be popped and reused by another thread between the load above and
    // this read; see the class comment for why the read is safe and its value
    // then discarded.
    void* next = nextOf(top);
    const u64 replacement = ((head & ~kAddressMask) + kGenerationStep) | addressBits(next);
    if (head_.compare_exchange_weak(head, replacement, std::memory_order_acquire, std::memory_order_acquire))
      return top;
  }
}

bool CLockFreeStack::isEmpty() const noexcept {
  return (head_.load(std::memory_order_relaxed) & kAddressMask) == 0;
}

void CLockFreeStack::reset() noexcept { head_.store(0, std::memory_order_relaxed); }

} // namespace kel
