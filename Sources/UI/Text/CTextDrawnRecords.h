#pragma once
// CTextDrawnRecords<T>: the growable arrays of a text view's drawn lines and
// of each line's runs. Each record is a block of its own from the memory
// pool, reached through an array of pointers, so records never move while
// the array grows. Records are reused from frame to frame: growing zeroes
// (value-initialises) only the new records, shrinking frees the records past
// the new count. The pointer array grows from n to n + n x 10 / 16 + 1
// entries until it is large enough and never shrinks.
//
// Ownership: the array owns its records. Threads: one thread at a time (the
// user-interface thread prepares, render jobs only read).

#include "Core/CMemPool.h"
#include "Core/KelTypes.h"

#include <cstring>
#include <new>

namespace kel {

template <class T> class CTextDrawnRecords {
public:
  CTextDrawnRecords() = default;
  ~CTextDrawnRecords() {
    resize(0);
    if (items_ != nullptr)
      memPoolFree(items_);
  }
  CTextDrawnRecords(const CTextDrawnRecords&) = delete;
  CTextDrawnRecords& operator=(const CTextDrawnRecords&) = delete;

  i32 count() const noexcept { return count_; }
  i32 capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(count_); }
  bool empty() const noexcept { return count_ == 0; }
  T& operator[](std::size_t i) noexcept { return *items_[i]; }
  const T& operator[](std::size_t i) const noexcept { return *items_[i]; }

  // Plain iteration over the records in order.
  template <class R, class P> class CIterator {
  public:
    explicit CIterator(P* at) noexcept : at_(at) {}
    R& operator*() const noexcept { return **at_; }
    CIterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    bool operator!=(const CIterator& other) const noexcept { return at_ != other.at_; }

  private:
    P* at_;
  };
  CIterator<T, T* const> begin() noexcept { return CIterator<T, T* const>(items_); }
  CIterator<T, T* const> end() noexcept { return CIterator<T, T* const>(items_ + count_); }
  CIterator<const T, T* const> begin() const noexcept { return CIterator<const T, T* const>(items_); }
  CIterator<const T, T* const> end() const noexcept { return CIterator<const T, T* const>(items_ + count_); }

  void resize(i32 count) {
    if (count < 0)
      count = 0;
    if (count > capacity_) {
      i32 grown = capacity_;
      while (grown < count)
        grown = grown + grown * 10 / 16 + 1;
      auto** items = static_cast<T**>(memPoolAlloc(sizeof(T*) * static_cast<std::size_t>(grown)));
      if (count_ > 0)
        std::memcpy(items, items_, sizeof(T*) * static_cast<std::size_t>(count_));
      if (items_ != nullptr)
        memPoolFree(items_);
      items_ = items;
      capacity_ = grown;
    }
    for (i32 i = count; i < count_; ++i) {
      items_[i]->~T();
      memPoolFree(items_[i]);
    }
    for (i32 i = count_; i < count; ++i)
      items_[i] = new (memPoolAlloc(sizeof(T))) T{};
    count_ = count;
  }

private:
  T** items_ = nullptr;
  i32 count_ = 0;
  i32 capacity_ = 0;
};

} // namespace kel
