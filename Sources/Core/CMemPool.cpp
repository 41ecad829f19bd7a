#include "Core/CMemPool.h"

#include "Core/detail/CMemPoolDetail.h"

#include <malloc.h>

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace kel {

namespace {

struct CMemPoolTable {
  CMemPoolClass classes[kMemPoolClassCount];
};

template <std::size_t... Index>
constexpr CMemPoolTable makeMemPoolTable(std::index_sequence<Index...>) noexcept {
  return CMemPoolTable{{CMemPoolClass(16 * (Index + 1), static_cast<i32>(Index))...}};
}

// Constant-initialised: strings and containers are built by static
// constructors in any order, and each may allocate before this file's own
// dynamic initialisation would have run.
constinit CMemPoolTable memPoolTable = makeMemPoolTable(std::make_index_sequence<kMemPoolClassCount>{});

constinit CLockFreeStack memPoolLargeFree[kMemPoolLargeClassCount];
// Every recycled block's system allocation, linked through its first 8 bytes
// (16 bytes are kept ahead of the block for it), so that teardown frees them
// all and the leak checker sees them reachable while they wait in a free list.
constinit CSpinLock memPoolLargeLock;
constinit void* memPoolLargeAll = nullptr;
constexpr std::size_t kMemPoolRecycledLink = 16;

constexpr u8 kMemPoolRecycledMark = 0x80;

[[noreturn]] void memPoolOutOfMemory(std::size_t n) noexcept {
  std::fprintf(stderr, "Memory pool: the system allocator could not supply %zu bytes; aborting.\n", n);
  std::fflush(stderr);
  std::abort();
}

void* systemAlloc(std::size_t n) noexcept {
  void* allocation = std::malloc(n);
  if (allocation == nullptr)
    memPoolOutOfMemory(n);
  return allocation;
}

u8* bytesOf(void* block) noexcept { return static_cast<u8*>(block); }

std::uintptr_t alignUp16(std::uintptr_t address) noexcept { return (address + 15) & ~std::uintptr_t{15}; }

// A chunk's first 8 bytes link it to the next older chunk of its class.
void* nextChunk(const void* chunk) noexcept {
  void* next = nullptr;
  std::memcpy(&next, chunk, sizeof next);
  return next;
}

void setNextChunk(void* chunk, void* next) noexcept { std::memcpy(chunk, &next, sizeof next); }

u64 largeSizeOf(const void* block) noexcept {
  u64 size = 0;
  std::memcpy(&size, static_cast<const u8*>(block) - 9, sizeof size);
  return size;
}

void setLargeSizeOf(void* block, std::size_t n) noexcept {
  const u64 size = n;
  std::memcpy(static_cast<u8*>(block) - 9, &size, sizeof size);
}

// How many blocks list holds, counting at most limit: they are taken off into
// a chain and given back with one swap, so the list is whole afterwards.
u64 countFreeBlocks(CLockFreeStack& list, u64 limit) noexcept {
  void* first = nullptr;
  void* last = nullptr;
  u64 have = 0;
  while (have < limit) {
    void* block = list.pop();
    if (block == nullptr)
      break;
    CLockFreeStack::setNext(block, first);
    if (last == nullptr)
      last = block;
    first = block;
    ++have;
  }
  if (first != nullptr)
    list.pushChain(first, last);
  return have;
}

// The tally of the calling thread, if one is running.
// Initial-exec: the pool serves the audio thread, where a lazily made TLS
// block of a loaded library would come from the system allocator.
[[gnu::tls_model("initial-exec")]] constinit thread_local CMemPoolTally* memPoolThreadTally = nullptr;

} // namespace

static_assert(CMemPoolTally::kEntryCount == kMemPoolClassCount + kMemPoolLargeClassCount);

CMemPoolTally::CMemPoolTally() noexcept {
  assert(memPoolThreadTally == nullptr);
  memPoolThreadTally = this;
}

CMemPoolTally::~CMemPoolTally() {
  if (memPoolThreadTally == this)
    memPoolThreadTally = nullptr;
}

std::size_t CMemPoolTally::entrySize(int entry) noexcept {
  if (entry < kMemPoolClassCount)
    return static_cast<std::size_t>(entry + 1) * 16;
  return kMemPoolLargeClassBase << (entry - kMemPoolClassCount);
}

void CMemPoolTally::reserve(u64 times) const noexcept {
  for (int entry = 0; entry < kEntryCount; ++entry)
    if (peak_[entry] > 0)
      memPoolReserve(entrySize(entry), static_cast<u64>(peak_[entry]) * times);
}

void CMemPoolTally::noteTaken(u32 entry) noexcept {
  CMemPoolTally* tally = memPoolThreadTally;
  if (tally == nullptr)
    return;
  const i64 held = ++tally->held_[entry];
  if (held > tally->peak_[entry])
    tally->peak_[entry] = held;
}

void CMemPoolTally::noteGiven(u32 entry) noexcept {
  if (CMemPoolTally* tally = memPoolThreadTally)
    --tally->held_[entry];
}

void memPoolInitClass(CMemPoolClass& record, std::size_t size, i32 index) noexcept {
  record.classIndex = index;
  record.refillCount = kMemPoolFirstRefill;
  record.stride = memPoolClassStride(size);
  record.cap = memPoolClassCap(size);
}

CMemPoolClass& memPoolClass(int index) noexcept {
  assert(index >= 0 && index < kMemPoolClassCount);
  return memPoolTable.classes[index];
}

namespace {

// Adds a chunk of count blocks to record's class (the system allocation made
// before the class's lock is taken) and returns its first block when
// keepFirst, else null; every other block goes to the free list.
void* memPoolAddChunk(CMemPoolClass& record, u64 count, bool keepFirst) noexcept {
  const u64 stride = record.stride;
  u8* chunk = bytesOf(systemAlloc(static_cast<std::size_t>(stride * count + kMemPoolChunkOverhead)));

  const u8 header = static_cast<u8>(record.classIndex);
  const std::uintptr_t chunkAddress = reinterpret_cast<std::uintptr_t>(chunk);
  u8* first = chunk + (alignUp16(chunkAddress + 25) - chunkAddress);
  u8* last = first + (count - 1) * stride;
  // Link the blocks in address order and publish them with one swap, so the
  // next allocations walk the chunk forwards.
  for (u8* block = first; block != last; block += stride) {
    block[-1] = header;
    CLockFreeStack::setNext(block, block + stride);
  }
  last[-1] = header;

  {
    CSpinLockGuard guard(record.lock);
    setNextChunk(chunk, record.chunkList);
    record.chunkList = chunk;
  }
  u8* published = keepFirst ? first + stride : first;
  if (published <= last)
    record.freeList.pushChain(published, last);
  return keepFirst ? first : nullptr;
}

} // namespace

void* memPoolRefill(CMemPoolClass& record) noexcept {
  // Whoever refills is adding a chunk whose blocks will reach the free list
  // before it lets go, so a waiting thread takes one of those instead of
  // adding a chunk of its own.
  while (record.refilling.load(std::memory_order_relaxed) ||
         record.refilling.exchange(true, std::memory_order_acquire)) {
    if (void* block = record.freeList.pop())
      return block;
    CSpinLock::pause();
  }
  // The refiller before may have finished between our last pop and taking over.
  if (void* block = record.freeList.pop()) {
    record.refilling.store(false, std::memory_order_release);
    return block;
  }

  u64 count = 0;
  {
    CSpinLockGuard guard(record.lock);
    count = record.refillCount;
    if (record.refillCount < record.cap)
      record.refillCount += record.refillCount * 10 / 16;
  }
  void* first = memPoolAddChunk(record, count, true);
  record.refilling.store(false, std::memory_order_release);
  return first;
}

void memPoolReserveIn(CMemPoolClass& record, u64 count) noexcept {
  const u64 have = countFreeBlocks(record.freeList, count);
  if (have < count)
    memPoolAddChunk(record, count - have, false);
}

namespace {

void* memPoolMakeRecycled(int index) noexcept {
  const std::size_t size = kMemPoolLargeClassBase << index;
  u8* allocation = bytesOf(systemAlloc(kMemPoolRecycledLink + size + kMemPoolLargeOverhead));
  {
    CSpinLockGuard guard(memPoolLargeLock);
    setNextChunk(allocation, memPoolLargeAll);
    memPoolLargeAll = allocation;
  }
  return memPoolPlaceLarge(allocation + kMemPoolRecycledLink, size, true);
}

void memPoolReserveLarge(int index, u64 count) noexcept {
  for (u64 i = countFreeBlocks(memPoolLargeFree[index], count); i < count; ++i)
    memPoolLargeFree[index].push(memPoolMakeRecycled(index));
}

} // namespace

void memPoolReserve(std::size_t n, u64 count) noexcept {
  const u32 index = memPoolClassOf(n);
  if (count == 0 || kMemPoolPassesThrough)
    return;
  if (index >= static_cast<u32>(kMemPoolClassCount)) {
    if (const int large = memPoolLargeClassOf(n); large >= 0)
      memPoolReserveLarge(large, count);
    return;
  }
  memPoolReserveIn(memPoolTable.classes[index], count);
}

void* memPoolAllocFrom(CMemPoolClass& record) noexcept {
  if (void* block = record.freeList.pop())
    return block;
  return memPoolRefill(record);
}

void memPoolReleaseChunks(CMemPoolClass& record) noexcept {
  void* chunk = record.chunkList;
  while (chunk != nullptr) {
    void* next = nextChunk(chunk);
    std::free(chunk);
    chunk = next;
  }
  record.chunkList = nullptr;
  record.freeList.reset();
  record.refillCount = kMemPoolFirstRefill;
}

CMemPoolClassStats memPoolClassStats(CMemPoolClass& record) noexcept {
  CSpinLockGuard guard(record.lock);
  CMemPoolClassStats stats;
  stats.refillCount = record.refillCount;
  for (void* chunk = record.chunkList; chunk != nullptr; chunk = nextChunk(chunk))
    ++stats.chunkCount;
  return stats;
}

CMemPoolClassStats memPoolClassStats(int index) noexcept { return memPoolClassStats(memPoolClass(index)); }

void* memPoolPlaceLarge(void* allocation, std::size_t n, bool recycled) noexcept {
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(allocation);
  const std::uintptr_t offset = alignUp16(start + 10) - start;  // 10 ... 25
  u8* block = bytesOf(allocation) + offset;
  block[-10] = static_cast<u8>((offset - 10) | (recycled ? kMemPoolRecycledMark : 0));
  setLargeSizeOf(block, n);
  block[-1] = kMemPoolLargeMark;
  return block;
}

void* memPoolLargeAllocationStart(void* block) noexcept {
  u8* offsetByte = bytesOf(block) - 10;
  return offsetByte - (*offsetByte & ~kMemPoolRecycledMark);
}

u64 memPoolLargeFreeCount(int index) noexcept { return countFreeBlocks(memPoolLargeFree[index], ~u64{0}); }

void* memPoolAllocLarge(std::size_t n) noexcept {
  if (n > std::numeric_limits<std::size_t>::max() - kMemPoolLargeOverhead)
    memPoolOutOfMemory(n);
  const int index = memPoolLargeClassOf(n);
  if (index < 0 || kMemPoolPassesThrough)
    return memPoolPlaceLarge(systemAlloc(n + kMemPoolLargeOverhead), n);
  CMemPoolTally::noteTaken(static_cast<u32>(kMemPoolClassCount + index));
  void* block = memPoolLargeFree[index].pop();
  if (block == nullptr)
    block = memPoolMakeRecycled(index);
  setLargeSizeOf(block, n);
  return block;
}

void* memPoolAlloc(std::size_t n) noexcept {
  const u32 index = memPoolClassOf(n);
  if (index >= static_cast<u32>(kMemPoolClassCount) || kMemPoolPassesThrough)
    return memPoolAllocLarge(n);
  CMemPoolTally::noteTaken(index);
  return memPoolAllocFrom(memPoolTable.classes[index]);
}

void memPoolFree(void* block) noexcept {
  assert(block != nullptr);
  const u8 header = bytesOf(block)[-1];
  if (header == kMemPoolLargeMark) {
    if ((bytesOf(block)[-10] & kMemPoolRecycledMark) != 0) {
      const int index = memPoolLargeClassOf(static_cast<std::size_t>(largeSizeOf(block)));
      CMemPoolTally::noteGiven(static_cast<u32>(kMemPoolClassCount + index));
      memPoolLargeFree[index].push(block);
    } else
      std::free(memPoolLargeAllocationStart(block));
    return;
  }
  CMemPoolTally::noteGiven(header);
  memPoolTable.classes[header].freeList.push(block);
}

std::size_t memPoolCapacity(const void* block) noexcept {
  const u8 header = static_cast<const u8*>(block)[-1];
  if (header == kMemPoolLargeMark)
    return static_cast<std::size_t>(largeSizeOf(block));
  return (static_cast<std::size_t>(header) + 1) * 16;
}

void* memPoolRealloc(void* block, std::size_t n) noexcept {
  if (block == nullptr)
    return memPoolAlloc(n);
  const std::size_t capacity = memPoolCapacity(block);
  if (capacity == n)
    return block;
  void* replacement = memPoolAlloc(n);
  std::memcpy(replacement, block, capacity < n ? capacity : n);
  memPoolFree(block);
  return replacement;
}

void memPoolTeardown() noexcept {
  for (CLockFreeStack& list : memPoolLargeFree)
    list.reset();
  void* allocation = memPoolLargeAll;
  while (allocation != nullptr) {
    void* next = nextChunk(allocation);
    std::free(allocation);
    allocation = next;
  }
  memPoolLargeAll = nullptr;
  for (int index = kMemPoolClassCount - 1; index >= 0; --index)
    memPoolReleaseChunks(memPoolTable.classes[index]);
  // The chunks went back to the host's allocator, which keeps freed memory
  // for its own later use: a session's pool is hundreds of megabytes the host
  // would otherwise hold after the library has gone.
  malloc_trim(0);
}

} // namespace kel
