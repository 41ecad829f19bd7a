/*
 * Keeps the bytes in the object's own array or in one memory-pool block, and data_ tells which: it
 * points at inline_ or at a block this object alone must free. Copies go through allocate, which
 * drops the old bytes, while resize carries them over. A move leaves its source empty and inline.
 */
#include "Core/CByteBuffer.h"

#include "Core/CMemPool.h"

#include <cstring>

namespace kel {

bool CByteBuffer::operator==(const CByteBuffer& other) const noexcept {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

CByteBuffer::~CByteBuffer() {
  if (!isInline())
    memPoolFree(data_);
}

CByteBuffer::CByteBuffer(const CByteBuffer& other) {
  allocate(other.size_);
  if (other.size_ > 0)
    std::memcpy(data_, other.data_, other.size_);
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept : size_(other.size_) {
  if (other.isInline()) {
    std::memcpy(inline_, other.inline_, size_);
  } else {
    data_ = other.data_;
    // Without this both destructors would free the same block.
    other.data_ = other.inline_;
  }
  other.size_ = 0;
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
  if (this != &other) {
    allocate(other.size_);
    if (other.size_ > 0)
      std::memcpy(data_, other.data_, other.size_);
  }
  return *this;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept {
  if (this == &other)
    return *this;
  if (other.isInline()) {
    allocate(other.size_);
    if (other.size_ > 0)
      std::memcpy(data_, other.inline_, other.size_);
  } else {
    if (!isInline())
      memPoolFree(data_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = other.inline_;
  }
  other.size_ = 0;
  return *this;
}

void CByteBuffer::resize(u32 n) {
  if (isInline()) {
    if (n > kInlineBytes) {
      u8* block = static_cast<u8*>(memPoolAlloc(n));
      std::memcpy(block, inline_, size_);
      data_ = block;
    }
  } else {
    // The pool returns the same block only when its capacity equals n, so pointers from data() can
    // go stale even when shrinking.
    data_ = static_cast<u8*>(memPoolRealloc(data_, n));
  }
  size_ = n;
}

void CByteBuffer::allocate(u32 n) {
  // Growing from 64 to 65 bytes leaves the inline array for a block.
  if (isInline()) {
    if (n > kInlineBytes)
      data_ = static_cast<u8*>(memPoolAlloc(n));
  } else if (n > memPoolCapacity(data_)) {
    // Nothing is kept, so a fresh block saves the copy a resize would make.
    memPoolFree(data_);
    data_ = static_cast<u8*>(memPoolAlloc(n));
  }
  size_ = n;
}

} // namespace kel
