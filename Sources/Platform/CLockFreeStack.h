#pragma once
// Lock-free LIFO of raw memory blocks, the free lists of the memory pool.
//
// Call sequence: push() blocks that the caller gives up, pop() them back (null
// when empty); pushChain() hands over a list the caller linked beforehand.
// Blocks are linked through their first 8 bytes, so a block must be at least
// 8 bytes, 8-byte aligned, and its first 8 bytes belong to the stack while it
// is on the stack.
//
// Ownership: the stack owns nothing; it only links blocks. Threads: push and
// pop may run on any number of threads at once, including the audio thread;
// each is one compare-and-swap on the head in the uncontended case.
//
// Head layout (one 64-bit word, so a plain 8-byte compare-and-swap suffices and
// the stack stays lock-free; a 16-byte atomic may be built on a lock):
//
//   bits 63..48   generation, +1 on every pop
//   bits 47..0    address of the top block (x86-64 user addresses fit 47 bits)
//
// Why the generation: pop reads top T and T's successor S, then swaps T for S.
// If meanwhile other threads pop T, pop S and push T again, the head shows T
// once more but S is no longer free; without the generation the swap would
// succeed and put the taken S back on the list (the ABA problem). Every pop
// changes the generation, so the stale swap fails. A thread would have to stall
// across exactly a multiple of 65536 pops between its read and its swap for the
// check to miss.
//
// Requirement on the memory: pop reads the successor link of a block that
// another thread may already have popped and be writing into. That read is
// harmless only because a block's memory stays mapped and readable for as long
// as any thread may still pop from the stack (the pool never returns a chunk to
// the system while the library is loaded); the value read in that race is
// never used, because the generation has changed and the swap fails. The link
// itself is read and written with atomic accesses so the stack's own side of
// that race is well defined.

#include "Core/KelTypes.h"

#include <atomic>

namespace kel {

class CLockFreeStack {
public:
  constexpr CLockFreeStack() noexcept = default;
  CLockFreeStack(const CLockFreeStack&) = delete;
  CLockFreeStack& operator=(const CLockFreeStack&) = delete;

  // Puts block on top; block must not be null.
  void push(void* block) noexcept;
  // Puts a list first -> ... -> last, already linked through the blocks' first
  // 8 bytes, on top with one swap; last's link is overwritten.
  void pushChain(void* first, void* last) noexcept;
  // Takes the top block, or null when the stack is empty.
  [[nodiscard]] void* pop() noexcept;

  // Snapshot only; may be stale at once when other threads use the stack.
  [[nodiscard]] bool isEmpty() const noexcept;
  // Forgets every block without touching them. Only while no other thread uses the stack.
  void reset() noexcept;

  // The link of a block: the block after it on the stack.
  static void* nextOf(void* block) noexcept;
  static void setNext(void* block, void* next) noexcept;

private:
  static constexpr u64 kAddressMask = (u64{1} << 48) - 1;
  static constexpr u64 kGenerationStep = u64{1} << 48;

  std::atomic<u64> head_{0};
};

static_assert(std::atomic<u64>::is_always_lock_free, "the free-list head must be a lock-free word");

} // namespace kel
