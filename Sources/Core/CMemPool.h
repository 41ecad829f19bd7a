#pragma once
// Process-wide memory pool.
//
// Requests of up to 4080 bytes come from 255 size classes of 16, 32, ... 4080
// bytes, each a lock-free LIFO of free blocks refilled in chunks from the
// system allocator; larger requests are "large blocks": up to 1 MiB from nine
// power-of-two classes whose blocks are made one at a time and kept for reuse,
// above that straight from the system allocator. Every block is 16-byte
// aligned and carries a header byte at block - 1 naming its class (0...254)
// or 255 for a large block, so free and resize need no size argument.
//
// Call sequence: the class table is constant-initialised, so the pool serves
// blocks from the first instruction of the library's load, before any static
// object is built; memPoolTeardown() at unload returns every chunk.
//
// Thread safety: every function may be called from any thread, including the
// audio thread. Allocation and release inside the classes is one atomic pop or
// push. A class whose free list runs dry is refilled with a chunk from the
// system allocator by one thread, outside the class's spin lock (which only
// links the chunk); threads that want a block meanwhile keep popping until
// the chunk's blocks arrive. Code that must never reach the system allocator
// (the audio thread) has its classes filled at set-up with memPoolReserve.
// Chunks are never returned to the system until memPoolTeardown() runs at
// unload.
//
// When the system allocator fails the pool has no way to report it; it writes
// a line to stderr and aborts the process rather than hand out a null block.

#include "Core/Tree/CCheckedObject.h"
#include "Core/KelTypes.h"

#include <new>

namespace kel {

// Built with AddressSanitizer, every block is a large block of its own from
// the system allocator and goes straight back to it: a block freed and used
// again would otherwise hide in a free list, out of the sanitizer's sight.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemPoolPassesThrough = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemPoolPassesThrough = true;
#else
inline constexpr bool kMemPoolPassesThrough = false;
#endif
#else
inline constexpr bool kMemPoolPassesThrough = false;
#endif

inline constexpr int kMemPoolClassCount = 255;
inline constexpr u32 kMemPoolMaxPooled = 4080;
inline constexpr u8 kMemPoolLargeMark = 255;

// Class index of a request: 0 for n <= 16, 254 for n <= 4080, and
// kMemPoolClassCount (255) for every request served as a large block.
constexpr u32 memPoolClassOf(std::size_t n) noexcept {
  if (n > kMemPoolMaxPooled)
    return static_cast<u32>(kMemPoolClassCount);
  return n == 0 ? 0u : static_cast<u32>((n + 15) / 16 - 1);
}

// A 16-byte-aligned block of at least n bytes (n == 0 is served from class 0).
void* memPoolAlloc(std::size_t n) noexcept;
// Returns a block from any pool routine; block must not be null.
void memPoolFree(void* block) noexcept;
// A block of at least n bytes holding the first min(old capacity, n) bytes.
// Returns block unchanged only when its capacity equals n exactly; block may be null.
void* memPoolRealloc(void* block, std::size_t n) noexcept;
// A large block of n bytes, whatever n is.
void* memPoolAllocLarge(std::size_t n) noexcept;
// Usable bytes of a block: the class's nominal size, or a large block's requested size.
std::size_t memPoolCapacity(const void* block) noexcept;
// Set-up: makes the class serving n-byte requests hold at least count free
// blocks, adding one chunk of the missing ones, so that count allocations of
// that class in a row make no refill. Blocks already free count; a large
// request up to 1 MiB fills its recycled class the same way, a larger one
// reserves nothing.
// Meant for set-up time: while it counts, the class's free blocks are briefly
// off its list.
void memPoolReserve(std::size_t n, u64 count) noexcept;

// Tally of the blocks the calling thread takes and gives back, by class,
// while the object lives: set-up measures with it what a piece of work needs
// at most at once (the work run the way it will run later, on the measuring
// thread), so it can reserve that much for the threads that must not refill.
// Blocks given back that were taken before the tally began count as negative
// holdings; the peak only counts what was held beyond the start. Tallies do
// not nest: one per thread at a time.
class CMemPoolTally {
public:
  // The pooled classes, then the recycled large classes (4 KiB ... 1 MiB).
  static constexpr int kEntryCount = kMemPoolClassCount + 9;

  CMemPoolTally() noexcept;
  ~CMemPoolTally();
  CMemPoolTally(const CMemPoolTally&) = delete;
  CMemPoolTally& operator=(const CMemPoolTally&) = delete;

  // Most blocks of an entry held at once since the tally began.
  u64 peak(int entry) const noexcept { return static_cast<u64>(peak_[entry]); }
  // Blocks of an entry held now beyond the start (negative when more were
  // given back than taken).
  i64 held(int entry) const noexcept { return held_[entry]; }
  // The request size served by an entry.
  static std::size_t entrySize(int entry) noexcept;
  // Makes each entry's class hold at least times its peak free blocks
  // (memPoolReserve for each entry that was used).
  void reserve(u64 times) const noexcept;

  // Pool internals: a block of an entry was taken / given back on this thread.
  static void noteTaken(u32 entry) noexcept;
  static void noteGiven(u32 entry) noexcept;

private:
  i64 held_[kEntryCount] = {};
  i64 peak_[kEntryCount] = {};
};

// Releases every chunk of every class (index 254 down to 0) and puts each class
// back into its state at load. Only the library's unload calls it, after
// everything built on the pool is gone; no other thread may use the pool then.
void memPoolTeardown() noexcept;

// Base of classes whose objects live in pool blocks.
class CKelMemAllocator : public CCheckedObject {
public:
  static void* operator new(std::size_t size) { return memPoolAlloc(size); }
  static void operator delete(void* block) noexcept {
    if (block != nullptr)
      memPoolFree(block);
  }
};

} // namespace kel
