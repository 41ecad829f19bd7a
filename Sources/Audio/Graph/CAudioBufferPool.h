#pragma once
// CAudioBufferPool: the per-instance pool of reference-counted sample buffers
// that carry every block of audio through the processing graph.
//
// A buffer is a data area of doubles with a header directly in front of it;
// the pointer users hold is the data address, so a buffer travels as a plain
// f64* and its header and pool are found from it. A producer takes a buffer
// (alloc, count 1), hands it to further holders with addRef and every holder
// lets go with release; the last release puts it on the free list of its
// class, where the next request of that class finds it again; a request
// whose list is empty takes the smallest free buffer of a larger pooled class
// before a buffer is made. After the first blocks of a run the lists hold
// enough buffers and nothing is taken from the memory pool any more; reserve
// fills them at set-up (buffers of the largest block serve every shorter
// block) so even the first blocks take nothing.
//
//   list 0 ... 127  capacity (c + 1) x 512 bytes: 512, 1,024, ... 65,536
//   list 128        larger buffers, each with the exact capacity it was made with
//
//   raw block (memory pool, capacity + 48 bytes)
//   +-------------------------------+----------------------------+
//   | CHeader (32 bytes) + padding  | data (16-byte aligned) ... |
//   +-------------------------------+----------------------------+
//   A free buffer keeps count 1 and its list link in its first 8 data bytes.
//
// Ownership: the pool owns the buffers on its lists and frees them when it is
// destroyed; a held buffer must have been released before then. Threads: one
// thread at a time (the instance's audio thread while processing, set-up code
// while it is stopped); no locks and no atomics.

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

#include <cstddef>
#include <cstdint>

namespace kel {

class CAudioBufferPool : public CKelMemAllocator {
public:
  static constexpr u32 kClassBytes = 512;
  static constexpr u32 kPooledClassCount = 128;
  static constexpr u32 kLargeClass = 128;
  static constexpr u32 kListCount = 129;
  static constexpr u32 kMaxPooledBytes = kClassBytes * kPooledClassCount; // 65,536
  // Bytes of a raw block beyond the capacity: header and alignment room.
  static constexpr u32 kRawOverhead = 48;

  CAudioBufferPool() noexcept = default;
  // Frees every buffer on every list.
  ~CAudioBufferPool() override;
  CAudioBufferPool(const CAudioBufferPool&) = delete;
  CAudioBufferPool& operator=(const CAudioBufferPool&) = delete;

  //==== buffers
  // A buffer of at least bytes bytes with count 1; its contents are what it
  // held last. A request of 0 bytes is served as one of 1 byte, so callers
  // that pass an empty block's length still get a valid buffer.
  // Every block takes a few dozen buffers of its own length, which lie on
  // their list: that case is inline, the rest (borrowing from a larger
  // class, making a buffer, the large class) is take's.
  f64* alloc(std::size_t bytes) noexcept {
    if (bytes - 1 < kMaxPooledBytes) {
      const u32 c = static_cast<u32>((bytes - 1) / kClassBytes);
      f64* data = lists_[c];
      if (data != nullptr) {
        // A list emptied here keeps its bit: take clears it when it looks.
        lists_[c] = linkOf(data);
        return data;
      }
    }
    return take(bytes, true);
  }
  // A buffer for n doubles.
  f64* allocSamples(u32 n) noexcept { return alloc(static_cast<std::size_t>(n) * sizeof(f64)); }
  // Two buffers for n doubles each, into first and second, as two
  // allocSamples in that order would give them; false, with nothing taken,
  // when the pool cannot give both. A stereo pair of modules takes its
  // outputs so every block: the common case, two buffers on the list of
  // their class, looks the class up once.
  bool allocSamplePair(u32 n, f64*& first, f64*& second) noexcept {
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(f64);
    if (bytes - 1 < kMaxPooledBytes) {
      f64*& head = lists_[static_cast<u32>((bytes - 1) / kClassBytes)];
      f64* a = head;
      if (a != nullptr) {
        f64* b = linkOf(a);
        if (b != nullptr) {
          head = linkOf(b);
          first = a;
          second = b;
          return true;
        }
      }
    }
    return allocPairTaking(bytes, first, second);
  }
  // alloc for a buffer a process keeps across blocks: it never borrows a
  // larger class's buffer, which the blocks' buffers are reserved in.
  f64* allocKept(std::size_t bytes) noexcept;
  // Drops one reference; the last one puts the buffer on its pool's list.
  // Every block hands each buffer on and lets it go a few times, so these
  // are inline.
  static void release(f64* data) noexcept {
    CHeader* header = headerOf(data);
    if (header->refCount != 1) {
      --header->refCount;
      return;
    }
    header->pool->putBack(data, header->bufferClass);
  }
  static void addRef(f64* data) noexcept { ++headerOf(data)->refCount; }
  // For buffers a process keeps across blocks: *data is replaced by a new
  // buffer of at least n samples (allocKept) when it is null or smaller (the
  // old one released, the contents not kept).
  void ensureSamples(f64*& data, u32 n) noexcept;
  // Releases *data when it is not null and clears it.
  static void releaseAndClear(f64*& data) noexcept;

  //==== inspection
  static u32 getRefCount(const f64* data) noexcept { return headerOf(data)->refCount; }
  static u32 getCapacity(const f64* data) noexcept;
  static u32 getClass(const f64* data) noexcept;
  static CAudioBufferPool* getPool(const f64* data) noexcept;
  // The list a request of bytes is served from (0 ... 127, or kLargeClass).
  static constexpr u32 classOf(std::size_t bytes) noexcept {
    if (bytes > kMaxPooledBytes)
      return kLargeClass;
    return bytes == 0 ? 0u : static_cast<u32>((bytes - 1) / kClassBytes);
  }
  // Buffers lying on list c (walks the list: tests and set-up only).
  u32 countFree(u32 c) const noexcept;
  // Buffers this pool made and still owns, held or free.
  u32 getBufferCount() const noexcept { return bufferCount_; }

  //==== set-up
  // Makes sure list classOf(bytes) holds at least count free buffers, so that
  // count buffers of that size can be held at once without the memory pool.
  void reserve(std::size_t bytes, u32 count) noexcept;

private:
  struct alignas(16) CHeader {
    void* raw = nullptr;
    CAudioBufferPool* pool = nullptr;
    u32 bufferClass = 0;
    u32 capacity = 0;
    u32 refCount = 0;
  };
  static_assert(sizeof(CHeader) + 16 <= kRawOverhead, "the raw block holds header and alignment room");

  static CHeader* headerOf(const f64* data) noexcept {
    return reinterpret_cast<CHeader*>(reinterpret_cast<uintptr_t>(data) - sizeof(CHeader));
  }
  static f64*& linkOf(f64* data) noexcept { return *reinterpret_cast<f64**>(data); }

  f64* take(std::size_t bytes, bool borrow) noexcept;
  // allocSamplePair beyond a list holding two buffers of the class.
  bool allocPairTaking(std::size_t bytes, f64*& first, f64*& second) noexcept;
  // The smallest pooled class from c on whose list holds a buffer (stale
  // bits on the way cleared), kLargeClass when there is none.
  u32 findFilled(u32 c) noexcept;
  void putBack(f64* data, u32 bufferClass) noexcept {
    f64*& head = lists_[bufferClass];
    // The large class has its bit too (in a word nobody reads), so the
    // release of every buffer tests one thing less.
    if (head == nullptr)
      filled_[bufferClass >> 6] |= u64{1} << (bufferClass & 63);
    linkOf(data) = head;
    head = data;
  }
  f64* makeBuffer(u32 bufferClass, u32 capacity) noexcept;
  void freeBuffer(f64* data) noexcept;

  f64* lists_[kListCount] = {};
  // Bit c clear: list c is empty. A set bit may be stale (the inline alloc
  // empties lists without clearing it, take clears it when it finds the
  // list empty), so a short block's request whose own list is empty finds
  // the list it borrows from without walking the empty ones between, and
  // the every-block paths keep no bookkeeping beyond the lists. Word 2
  // holds the large class's bit, which take never reads.
  u64 filled_[3] = {};
  u32 bufferCount_ = 0;
};

// Holds one buffer reference and releases it when destroyed. Move-only.
class CAudioBufferRef {
public:
  CAudioBufferRef() noexcept = default;
  // Takes over a reference the caller holds.
  explicit CAudioBufferRef(f64* data) noexcept : data_(data) {}
  ~CAudioBufferRef() { reset(); }
  CAudioBufferRef(CAudioBufferRef&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  CAudioBufferRef& operator=(CAudioBufferRef&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }
  CAudioBufferRef(const CAudioBufferRef&) = delete;
  CAudioBufferRef& operator=(const CAudioBufferRef&) = delete;

  f64* get() const noexcept { return data_; }
  // Releases the held reference and takes over data's.
  void reset(f64* data = nullptr) noexcept {
    if (data_ != nullptr)
      CAudioBufferPool::release(data_);
    data_ = data;
  }

private:
  f64* data_ = nullptr;
};

} // namespace kel
