#pragma once
// CSmallArray: growable array of trivially copyable elements with inline room.
//
// The first InlineBytes / sizeof(T) elements live inside the object; a larger
// capacity moves them into a memory-pool block, and once on a block the array
// stays on one (shrinking resizes the block, it never moves back inline).
// Appending grows the capacity to c + c*10/16 + 1, repeated until it exceeds
// the count, so from empty the capacities run 1, 2, 4, 7, 12, 20, 33, 54, ...
//
// Call sequence: construct empty (no storage yet), add / insertAt / setCount,
// read through operator[] or begin()/end(). Elements are copied bytewise;
// the array never owns what pointer elements point at (CPtrArray is
// non-owning; CStringList is the owning list of strings).
// Threads: no locking; one thread at a time, or shared read-only.

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

#include <cstring>
#include <type_traits>

namespace kel {

template <class T, int InlineBytes = 64>
class CSmallArray {
  static_assert(std::is_trivially_copyable_v<T>, "CSmallArray moves its elements bytewise");
  static_assert(alignof(T) <= 16, "pool blocks are 16-byte aligned");

public:
  static constexpr u32 kInlineCount = static_cast<u32>(InlineBytes) / sizeof(T);

  CSmallArray() noexcept = default;
  ~CSmallArray() { releaseStorage(); }

  // The copy's capacity is the source's count.
  CSmallArray(const CSmallArray& other) {
    if (other.count_ > 0) {
      setCapacity(static_cast<u32>(other.count_));
      std::memcpy(static_cast<void*>(items_), other.items_, sizeof(T) * static_cast<u32>(other.count_));
      count_ = other.count_;
    }
  }

  CSmallArray(CSmallArray&& other) noexcept { takeFrom(other); }

  CSmallArray& operator=(const CSmallArray& other) {
    if (this == &other)
      return *this;
    count_ = 0;
    if (capacity_ < static_cast<u32>(other.count_))
      setCapacity(static_cast<u32>(other.count_));
    if (other.count_ > 0)
      std::memcpy(static_cast<void*>(items_), other.items_, sizeof(T) * static_cast<u32>(other.count_));
    count_ = other.count_;
    return *this;
  }

  CSmallArray& operator=(CSmallArray&& other) noexcept {
    if (this != &other) {
      releaseStorage();
      takeFrom(other);
    }
    return *this;
  }

  //==== size and storage
  i32 count() const noexcept { return count_; }
  u32 capacity() const noexcept { return capacity_; }
  bool isInline() const noexcept { return items_ == inlineItems(); }

  // Makes room for n elements. Inline storage serves while n fits it; beyond
  // that the elements move to a pool block of n elements. A pool block is
  // resized whatever n is. Elements beyond n are dropped from the count.
  void setCapacity(u32 n) {
    if (items_ == nullptr) {
      items_ = n <= kInlineCount ? inlineItems() : static_cast<T*>(memPoolAlloc(sizeof(T) * n));
    } else if (isInline()) {
      if (n > kInlineCount) {
        T* block = static_cast<T*>(memPoolAlloc(sizeof(T) * n));
        std::memcpy(static_cast<void*>(block), items_, sizeof(T) * static_cast<u32>(count_));
        items_ = block;
      }
    } else {
      items_ = static_cast<T*>(memPoolRealloc(items_, sizeof(T) * n));
    }
    capacity_ = n;
    if (static_cast<u32>(count_) > n)
      count_ = static_cast<i32>(n);
  }

  //==== elements
  T* data() noexcept { return items_; }
  const T* data() const noexcept { return items_; }
  T& operator[](i32 i) noexcept { return items_[i]; }
  const T& operator[](i32 i) const noexcept { return items_[i]; }
  T* begin() noexcept { return items_; }
  T* end() noexcept { return items_ + count_; }
  const T* begin() const noexcept { return items_; }
  const T* end() const noexcept { return items_ + count_; }

  //==== editing
  // Appends a copy of v (which may be an element of this array) and returns the stored copy.
  T& add(const T& v) {
    const T copy = v; // v may live in storage that growing moves
    if (static_cast<u32>(count_) == capacity_)
      grow(static_cast<u32>(count_) + 1);
    items_[count_] = copy;
    return items_[count_++];
  }

  // Inserts v before index i (0...count; outside values are clamped).
  void insertAt(i32 i, const T& v) {
    const T copy = v;
    if (static_cast<u32>(count_) == capacity_)
      grow(static_cast<u32>(count_) + 1);
    i = i < 0 ? 0 : (i > count_ ? count_ : i);
    std::memmove(static_cast<void*>(items_ + i + 1), items_ + i, sizeof(T) * static_cast<u32>(count_ - i));
    items_[i] = copy;
    ++count_;
  }

  // Removes the element at index i (0...count - 1; other values do nothing).
  void removeAt(i32 i) {
    if (i < 0 || i >= count_)
      return;
    std::memmove(static_cast<void*>(items_ + i), items_ + i + 1, sizeof(T) * static_cast<u32>(count_ - i - 1));
    --count_;
  }

  // Grows (new elements value-initialised, capacity by the growth rule) or shrinks to n.
  void setCount(i32 n) {
    if (n < 0)
      n = 0;
    if (static_cast<u32>(n) > capacity_)
      grow(static_cast<u32>(n));
    for (i32 i = count_; i < n; ++i)
      items_[i] = T{};
    count_ = n;
  }

  // setCount leaving the new elements as they are: for a caller that writes
  // every one of them before it reads any.
  void setCountForOverwrite(i32 n) {
    if (n < 0)
      n = 0;
    if (static_cast<u32>(n) > capacity_)
      grow(static_cast<u32>(n));
    count_ = n;
  }

  // Count 0; capacity and storage stay.
  void clear() noexcept { count_ = 0; }

private:
  T* inlineItems() noexcept { return reinterpret_cast<T*>(inline_); }
  const T* inlineItems() const noexcept { return reinterpret_cast<const T*>(inline_); }

  // Growth rule c + c*10/16 + 1, repeated until the capacity reaches needed.
  void grow(u32 needed) {
    u32 c = capacity_;
    while (c < needed)
      c = c + c * 10 / 16 + 1;
    setCapacity(c);
  }

  void releaseStorage() noexcept {
    if (items_ != nullptr && !isInline())
      memPoolFree(items_);
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
  }

  // Takes other's elements (stealing a pool block, copying inline ones) and empties it.
  void takeFrom(CSmallArray& other) noexcept {
    if (other.isInline()) {
      items_ = inlineItems();
      std::memcpy(inline_, other.inline_, sizeof(T) * static_cast<u32>(other.count_));
    } else {
      items_ = other.items_;
    }
    capacity_ = other.capacity_;
    count_ = other.count_;
    other.items_ = nullptr;
    other.capacity_ = 0;
    other.count_ = 0;
  }

  u32 capacity_ = 0;
  T* items_ = nullptr;
  alignas(T) unsigned char inline_[InlineBytes > 0 ? InlineBytes : 1] = {};
  i32 count_ = 0;
};

// Non-owning array of pointers (8 inline).
template <class T>
using CPtrArray = CSmallArray<T*>;

} // namespace kel
