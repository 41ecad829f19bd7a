/*
 * Serves stream reads from a block of memory by copying bytes out and advancing position_. Each
 * move is checked before it is made, so position_ stays within 0 to size_ and the subtraction in
 * fits cannot go negative. A request beyond the end is an error, except in readAvailable, which
 * shortens it.
 */
#include "Core/IO/CMemoryReader.h"

#include "Core/CString.h"

#include <cstring>

namespace kel {

// Null data or a size below 1 makes an empty reader: reads of 0 bytes succeed and larger ones fail
// without touching data_.
CMemoryReader::CMemoryReader(const void* data, i32 size) noexcept
    : data_(static_cast<const u8*>(data)), size_(size > 0 && data != nullptr ? size : 0) {}

CError* CMemoryReader::readEOF(u64 count) const {
  return KEL_ERROR("@kelstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, count "
                   "%2, size %3).",
                   CString::fromInt(position_), CString::fromInt64(static_cast<i64>(count)),
                   CString::fromInt(size_));
}

CError* CMemoryReader::read(void* buffer, u32 count) {
  if (!fits(count))
    return readEOF(count);
  // data_ may be null in an empty reader, and memcpy must not be given a null pointer even for 0
  // bytes.
  if (count == 0)
    return nullptr;
  std::memcpy(buffer, data_ + position_, count);
  position_ += static_cast<i32>(count);
  return nullptr;
}

CError* CMemoryReader::skip(i32 count) {
  // A negative count would move the reader backwards over bytes already read.
  if (count < 0 || !fits(static_cast<u64>(count)))
    return KEL_ERROR("@kelstr_CMemoryReader_skip_EOF Premature end of memory resource while skipping (pos %1, "
                     "count %2, size %3).",
                     CString::fromInt(position_), CString::fromInt(count), CString::fromInt(size_));
  position_ += count;
  return nullptr;
}

CError* CMemoryReader::readAvailable(void* buffer, u32& count) {
  // With size 10 and position 7, a request for 8 bytes becomes 3, and the next call gives 0.
  if (!fits(count))
    count = static_cast<u32>(size_ - position_);
  if (count == 0)
    return nullptr;
  std::memcpy(buffer, data_ + position_, count);
  position_ += static_cast<i32>(count);
  return nullptr;
}

CError* CMemoryReader::checkRemaining(u64 count, bool& known) {
  known = false;
  if (!fits(count))
    return readEOF(count);
  // This lets readBlock allocate the full count in one go.
  known = true;
  return nullptr;
}

CError* CMemoryReader::getPosition(u64& position) {
  position = static_cast<u64>(position_);
  return nullptr;
}

CError* CMemoryReader::setPosition(i64 position) {
  // A position equal to the size is accepted; it is the end, where only reads of 0 bytes succeed.
  if (position < 0 || position > size_)
    return KEL_ERROR("@kelstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos %1, size "
                     "%2).",
                     CString::fromInt64(position), CString::fromInt(size_));
  position_ = static_cast<i32>(position);
  return nullptr;
}

CError* CMemoryReader::getSize(u64& size) {
  size = static_cast<u64>(size_);
  return nullptr;
}

const u8* CMemoryReaderStatic::getMemoryPointer() {
  // At the end the result is null, the same answer as from a stream whose bytes do not lie in
  // memory.
  return position() < size() ? data() + position() : nullptr;
}

} // namespace kel
