#pragma once
// CMemoryReader: an input stream over a block of memory; CMemoryReaderStatic:
// the same over bytes that stay in place for the life of the process (embedded
// resources), which also offers them in place through getMemoryPointer.
//
// Call sequence: construct over (data, size), then read; position and size are
// signed 32-bit. The reader does not own the bytes, which must outlive it.
//
// Threads: a reader belongs to the thread that built it; several static
// readers may read the same embedded bytes on different threads at once.
//
// Failures (the position is kept):
//   read / readBlock / readString past the end   read_EOF (pos, count, size)
//   skip past the end or backwards               skip_EOF (pos, count, size)
//   setPosition outside 0...size                 setPosition_seek (newpos, size)

#include "Core/IO/CPosStream.h"

namespace kel {

class CMemoryReader : public CPosInputStream {
public:
  // size below 0 counts as 0.
  CMemoryReader(const void* data, i32 size) noexcept;

  i32 size() const noexcept { return size_; }
  i32 position() const noexcept { return position_; }
  // The next count bytes where they lie, while that many remain, else null:
  // valid as long as the reader's bytes are (the reader stays where it is).
  const u8* peek(u64 count) const noexcept { return fits(count) ? data_ + position_ : nullptr; }

  //==== overrides
  [[nodiscard]] CError* skip(i32 count) override;
  [[nodiscard]] CError* read(void* buffer, u32 count) override;
  // Never fails; count becomes what was left when fewer remain.
  [[nodiscard]] CError* readAvailable(void* buffer, u32& count) override;
  [[nodiscard]] CError* checkRemaining(u64 count, bool& known) override;
  [[nodiscard]] CError* getPosition(u64& position) override;
  [[nodiscard]] CError* setPosition(i64 position) override;
  [[nodiscard]] CError* getSize(u64& size) override;

protected:
  const u8* data() const noexcept { return data_; }

private:
  // Counts come from the stored bytes, so they are compared with what remains
  // without any sum that could overflow.
  bool fits(u64 count) const noexcept { return count <= static_cast<u64>(size_ - position_); }
  CError* readEOF(u64 count) const;

  const u8* data_ = nullptr;
  i32 size_ = 0;
  i32 position_ = 0;
};

class CMemoryReaderStatic : public CMemoryReader {
public:
  using CMemoryReader::CMemoryReader;

  // data + position while bytes remain, else null.
  const u8* getMemoryPointer() override;
};

} // namespace kel
