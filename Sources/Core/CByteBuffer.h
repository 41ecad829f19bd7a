#pragma once
// CByteBuffer: a sized block of bytes with 64 bytes of inline room.
//
// Up to 64 bytes live inside the object; a larger size moves the bytes to a
// memory-pool block (system heap above 4080 bytes, through the pool's large
// blocks), and once on a block the buffer stays on one for any size.
// resize keeps the contents, allocate drops them. Copies are deep; a move
// steals a pool block.
// Threads: no locking; one thread at a time, or shared read-only.

#include "Core/KelTypes.h"

namespace kel {

class CByteBuffer {
public:
  static constexpr u32 kInlineBytes = 64;

  CByteBuffer() noexcept = default;
  ~CByteBuffer();
  CByteBuffer(const CByteBuffer& other);
  CByteBuffer(CByteBuffer&& other) noexcept;
  CByteBuffer& operator=(const CByteBuffer& other);
  CByteBuffer& operator=(CByteBuffer&& other) noexcept;

  u32 size() const noexcept { return size_; }
  bool isEmpty() const noexcept { return size_ == 0; }
  u8* data() noexcept { return data_; }
  const u8* data() const noexcept { return data_; }
  bool isInline() const noexcept { return data_ == inline_; }
  // The same size and the same bytes.
  bool operator==(const CByteBuffer& other) const noexcept;

  // Sets the size to n keeping the first min(size, n) bytes.
  void resize(u32 n);
  // Sets the size to n; the contents are undefined afterwards.
  void allocate(u32 n);
  // Size 0; the storage stays.
  void clear() noexcept { size_ = 0; }

private:
  u32 size_ = 0;
  u8* data_ = inline_;
  u8 inline_[kInlineBytes] = {};
};

} // namespace kel
