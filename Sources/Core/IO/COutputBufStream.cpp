#include "Core/IO/COutputBufStream.h"

#include "Core/CMemPool.h"

#include <cassert>
#include <cstring>

namespace kel {

COutputBufStream::~COutputBufStream() {
  if (target_ != nullptr) {
    if (CError* error = flush()) {
      logAndDestroyError(error);
    }
  }
  if (buffer_ != nullptr)
    memPoolFree(buffer_);
}

CError* COutputBufStream::notOpen() const {
  // Writing before open is a fault of the calling code, never of outside data.
  assert(false && "COutputBufStream written before open");
  return KEL_ERROR("@kelstr_COutputBufStream_write_NotOpen The buffered stream was written before it was opened.");
}

CError* COutputBufStream::open(COutputStream& target) {
  if (fill_ >= 1)
    return KEL_ERROR("@kelstr_COutputBufStream_open_NoPriorFlushCall A previously opened stream was not flushed.");
  target_ = &target;
  if (capacity_ < kBufferBytes) {
    u8* block = static_cast<u8*>(memPoolAlloc(kBufferBytes));
    if (buffer_ != nullptr)
      memPoolFree(buffer_);
    buffer_ = block;
    capacity_ = kBufferBytes;
  }
  return nullptr;
}

CError* COutputBufStream::flush() {
  if (fill_ < 1)
    return nullptr;
  if (target_ == nullptr)
    return notOpen();
  const i32 count = fill_;
  fill_ = 0;
  KEL_TRY(target_->write(buffer_, static_cast<u32>(count)));
  return nullptr;
}

CError* COutputBufStream::write(const void* bytes, u32 count) {
  if (count == 0)
    return nullptr;
  if (target_ == nullptr)
    return notOpen();
  const u32 room = static_cast<u32>(capacity_ - fill_);
  if (room >= count) {
    std::memcpy(buffer_ + fill_, bytes, count);
    fill_ += static_cast<i32>(count);
    return nullptr;
  }
  const u8* source = static_cast<const u8*>(bytes);
  std::memcpy(buffer_ + fill_, source, room);
  fill_ = 0;
  KEL_TRY(target_->write(buffer_, static_cast<u32>(capacity_)));
  const u32 rest = count - room;
  if (rest >= static_cast<u32>(capacity_)) {
    KEL_TRY(target_->write(source + room, rest));
  } else {
    std::memcpy(buffer_, source + room, rest);
    fill_ = static_cast<i32>(rest);
  }
  return nullptr;
}

template <class Char, u32 LongestChar, class Encode>
CError* COutputBufStream::writeChars(const Char* chars, bool terminator, Encode encode) {
  if (target_ == nullptr)
    return notOpen();
  for (const Char* c = chars;; ++c) {
    if (static_cast<u32>(capacity_ - fill_) < LongestChar)
      KEL_TRY(flush());
    // The NUL is read only after the room check, so the terminator always fits.
    if (c == nullptr || *c == 0) {
      if (terminator)
        buffer_[fill_++] = 0;
      return nullptr;
    }
    fill_ += static_cast<i32>(encode(*c, buffer_ + fill_));
  }
}

CError* COutputBufStream::writeChars8(const u8* chars, bool terminator) {
  KEL_TRY((writeChars<u8, 2>(chars, terminator, encodeUTF8Latin1)));
  return nullptr;
}

CError* COutputBufStream::writeChars32(const u32* chars, bool terminator) {
  KEL_TRY((writeChars<u32, 4>(chars, terminator, encodeUTF8)));
  return nullptr;
}

} // namespace kel
