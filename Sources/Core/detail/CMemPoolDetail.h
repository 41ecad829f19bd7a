#pragma once
// Not public: the memory pool's size-class records and the routines behind
// memPoolAlloc/memPoolFree, for the pool itself and its tests. Everything else
// uses Core/CMemPool.h.

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"
#include "Platform/CLockFreeStack.h"
#include "Platform/CSpinLock.h"

#include <atomic>

namespace kel {

inline constexpr u64 kMemPoolFirstRefill = 4;
// Bytes of a chunk in front of its blocks' area: the link to the next chunk of
// the class, then room to reach a 16-byte boundary with one header byte.
inline constexpr u64 kMemPoolChunkOverhead = 24;
// Extra bytes of a large block's system allocation over the requested size.
inline constexpr std::size_t kMemPoolLargeOverhead = 25;

// Block stride of a class of nominal size: a size below 17 counts as 16, any
// other is rounded down to a multiple of 16; then 16 spare bytes (the last of
// which is the header byte) are added.
constexpr u64 memPoolClassStride(std::size_t size) noexcept {
  const u64 nominal = size < 17 ? 16 : static_cast<u64>(size) & ~u64{15};
  return nominal + 16;
}

// Refill count above which a class stops growing: big blocks get small chunks.
constexpr u64 memPoolClassCap(std::size_t size) noexcept {
  const u64 stride = memPoolClassStride(size);
  if (stride < 256)
    return 512;
  if (stride < 512)
    return 256;
  if (stride < 1024)
    return 64;
  return 48;
}

// One size class. A plain record owned by the pool's table (or by a test).
// Only the refill and reserve paths write refillCount and chunkList, and only
// while holding lock, which they never hold across the system allocator;
// freeList is shared by every thread without a lock.
//
// Chunk layout (one system allocation of stride * refill count + 24 bytes):
//
//   +0        link to the next (older) chunk of the class
//   +8 ...    padding up to the first 16-byte boundary at or above +25
//   block 0   header byte at block - 1, then stride - 16 usable bytes
//   block 1   = block 0 + stride, and so on
struct alignas(64) CMemPoolClass {
  constexpr CMemPoolClass() noexcept = default;
  constexpr CMemPoolClass(std::size_t size, i32 index) noexcept
      : cap(memPoolClassCap(size)), stride(memPoolClassStride(size)), refillCount(kMemPoolFirstRefill),
        classIndex(index) {}
  CMemPoolClass(const CMemPoolClass&) = delete;
  CMemPoolClass& operator=(const CMemPoolClass&) = delete;

  CSpinLock lock;             // taken only to read or link chunkList and refillCount
  std::atomic<bool> refilling{false}; // a thread is adding a chunk (others pop meanwhile)
  u64 cap = 0;                // refill count above which it stops growing
  u64 stride = 0;             // distance between blocks in a chunk
  u64 refillCount = 0;        // blocks carved from the next chunk
  void* chunkList = nullptr;  // newest chunk first
  CLockFreeStack freeList;    // free blocks, linked through their first 8 bytes
  i32 classIndex = 0;         // written into each block's header byte
};

// Sets a record's class index, first refill count, stride and cap for a
// nominal size; leaves its lock, chunk list and free list alone.
void memPoolInitClass(CMemPoolClass& record, std::size_t size, i32 index) noexcept;

// The process-wide record of a class, 0...254.
CMemPoolClass& memPoolClass(int index) noexcept;

// A block of record's class: popped from its free list, else from a refill.
void* memPoolAllocFrom(CMemPoolClass& record) noexcept;
// Adds a chunk to record's class and returns its first block, the others go
// to the free list. When another thread is already refilling, keeps popping
// until that thread's blocks arrive instead of adding a second chunk.
void* memPoolRefill(CMemPoolClass& record) noexcept;
// Makes record's free list hold at least count blocks, adding one chunk of
// the blocks missing (see memPoolReserve).
void memPoolReserveIn(CMemPoolClass& record, u64 count) noexcept;
// Returns every chunk of record to the system and puts the record back to its
// first refill. No other thread may use the record meanwhile.
void memPoolReleaseChunks(CMemPoolClass& record) noexcept;

struct CMemPoolClassStats {
  u64 refillCount = 0;  // blocks the next chunk will hold
  u64 chunkCount = 0;   // chunks taken so far
};
CMemPoolClassStats memPoolClassStats(CMemPoolClass& record) noexcept;
CMemPoolClassStats memPoolClassStats(int index) noexcept;

// Large-block layout (system allocation of n + 25 bytes starting at s):
//
//   s ... block - 11          padding, 0...15 bytes
//   block - 10                (block - 10) - s, so free finds s again; the
//                             top bit marks a block of a recycled class
//   block - 9 ... block - 2   u64 n, unaligned
//   block - 1                 255
//   block ... block + n - 1   the caller's bytes
//
// block is the first 16-byte boundary at or above s + 10, so block + n never
// passes s + n + 25 whatever the alignment of s.
void* memPoolPlaceLarge(void* allocation, std::size_t n, bool recycled = false) noexcept;
// The start of the system allocation behind a large block.
void* memPoolLargeAllocationStart(void* block) noexcept;

// Large requests up to 1 MiB are served from power-of-two classes of 4 KiB to
// 1 MiB whose blocks, once made, are kept for reuse rather than returned to
// the system: the audio thread's large records (spectra) then reach the
// system allocator only until the class holds enough blocks.
inline constexpr int kMemPoolLargeClassCount = 9;
inline constexpr std::size_t kMemPoolLargeClassBase = 4096;
// The recycled class of an n-byte large request, or -1 above 1 MiB.
constexpr int memPoolLargeClassOf(std::size_t n) noexcept {
  int index = 0;
  for (std::size_t size = kMemPoolLargeClassBase; index < kMemPoolLargeClassCount; ++index, size *= 2)
    if (n <= size)
      return index;
  return -1;
}
// Free blocks of a recycled large class.
u64 memPoolLargeFreeCount(int index) noexcept;

} // namespace kel
