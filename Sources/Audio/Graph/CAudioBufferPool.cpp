/*
 * Serves the requests that the inline paths of the header pass on, and creates, recycles and frees
 * the buffers behind them. A request goes from its size class to that class's list, then, if
 * borrowing is allowed, to a larger list found through the filled bits, and only then to the
 * memory pool. Lists are threaded through the buffers' own data, so a link must be read before its
 * buffer is handed out or freed.
 */
#include "Audio/Graph/CAudioBufferPool.h"

#include <cstdint>

namespace kel {

CAudioBufferPool::~CAudioBufferPool() {
  for (f64*& head : lists_) {
    while (head != nullptr) {
      f64* data = head;
      head = linkOf(data);
      freeBuffer(data);
    }
  }
}

f64* CAudioBufferPool::makeBuffer(u32 bufferClass, u32 capacity) noexcept {
  void* raw = memPoolAlloc(static_cast<std::size_t>(capacity) + kRawOverhead);
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(CHeader);
  // Rounding up moves the data by at most 15 bytes, and 32 + 15 still fits the 48 spare ones. The
  // raw address is kept in the header because it can't be worked back from the data address.
  f64* data = reinterpret_cast<f64*>((start + 15) & ~static_cast<uintptr_t>(15));
  CHeader* header = new (headerOf(data)) CHeader;
  header->raw = raw;
  header->pool = this;
  header->bufferClass = bufferClass;
  header->capacity = capacity;
  // Set even for buffers that reserve puts straight on a list: release never counts down to 0, so
  // a buffer taken from a list needs no reset.
  header->refCount = 1;
  ++bufferCount_;
  return data;
}

void CAudioBufferPool::freeBuffer(f64* data) noexcept {
  --bufferCount_;
  memPoolFree(headerOf(data)->raw);
}

f64* CAudioBufferPool::allocKept(std::size_t bytes) noexcept {
  return take(bytes, false);
}

f64* CAudioBufferPool::take(std::size_t bytes, bool borrow) noexcept {
  const u32 c = classOf(bytes);
  f64*& head = lists_[c];
  if (c < kLargeClass) {
    // An empty list borrows the smallest free buffer of a larger class (it
    // goes back to its own list), so buffers reserved for the largest block
    // serve every shorter one.
    u32 k = c;
    if (head == nullptr) {
      if (!borrow)
        return makeBuffer(c, (c + 1) * kClassBytes);
      // With 600 bytes (class 1) and only list 7 filled, a 4,096-byte buffer is lent; its header
      // still says class 7, so release returns it there.
      k = findFilled(c);
      if (k >= kLargeClass)
        return makeBuffer(c, (c + 1) * kClassBytes);
    }
    f64*& list = lists_[k];
    f64* data = list;
    list = linkOf(data);
    if (list == nullptr)
      filled_[k >> 6] &= ~(u64{1} << (k & 63));
    return data;
  }
  // Only the first free large buffer is examined; one too small goes back to
  // the memory pool and the rest of the list stays.
  if (head != nullptr) {
    f64* data = head;
    head = linkOf(data);
    // Large buffers differ in size within one list, so capacity decides here, not class.
    if (headerOf(data)->capacity >= bytes)
      return data;
    freeBuffer(data);
  }
  return makeBuffer(kLargeClass, static_cast<u32>(bytes));
}

bool CAudioBufferPool::allocPairTaking(std::size_t bytes, f64*& first, f64*& second) noexcept {
  f64* a = alloc(bytes);
  if (a == nullptr)
    return false;
  f64* b = alloc(bytes);
  if (b == nullptr) {
    release(a);
    return false;
  }
  // The outputs are written only once both buffers are held, so a failure leaves them untouched.
  first = a;
  second = b;
  return true;
}

u32 CAudioBufferPool::findFilled(u32 c) noexcept {
  // Each stale bit is cleared once, so the walk is bounded by the classes.
  for (u32 word = c >> 6; word < 2; ++word) {
    u64 bits = filled_[word];
    // Masks off the classes too small for the request: c = 70 starts in word 1 without bits 0 to
    // 5.
    if (word == c >> 6)
      bits &= ~u64{0} << (c & 63);
    while (bits != 0) {
      const u32 k = (word << 6) + static_cast<u32>(__builtin_ctzll(bits));
      if (lists_[k] != nullptr)
        return k;
      filled_[word] &= ~(u64{1} << (k & 63));
      bits &= bits - 1;
    }
  }
  return kLargeClass;
}

void CAudioBufferPool::ensureSamples(f64*& data, u32 n) noexcept {
  // Compares bytes of capacity: a buffer made for 100 samples holds 1,024 bytes and so serves up
  // to 128.
  if (data != nullptr && getCapacity(data) >= static_cast<std::size_t>(n) * sizeof(f64))
    return;
  releaseAndClear(data);
  data = allocKept(static_cast<std::size_t>(n) * sizeof(f64));
}

void CAudioBufferPool::releaseAndClear(f64*& data) noexcept {
  if (data != nullptr)
    release(data);
  data = nullptr;
}

u32 CAudioBufferPool::getCapacity(const f64* data) noexcept { return headerOf(data)->capacity; }
u32 CAudioBufferPool::getClass(const f64* data) noexcept { return headerOf(data)->bufferClass; }
CAudioBufferPool* CAudioBufferPool::getPool(const f64* data) noexcept { return headerOf(data)->pool; }

u32 CAudioBufferPool::countFree(u32 c) const noexcept {
  u32 n = 0;
  for (f64* data = c < kListCount ? lists_[c] : nullptr; data != nullptr; data = linkOf(data))
    ++n;
  return n;
}

void CAudioBufferPool::reserve(std::size_t bytes, u32 count) noexcept {
  const u32 c = classOf(bytes);
  const u32 capacity = c < kLargeClass ? (c + 1) * kClassBytes : static_cast<u32>(bytes);
  // Only the shortfall is made: with 3 free and a count of 5, two are added. putBack also sets the
  // filled bit, which lets shorter requests borrow them.
  for (u32 n = countFree(c); n < count; ++n) {
    putBack(makeBuffer(c, capacity), c);
  }
}

} // namespace kel
