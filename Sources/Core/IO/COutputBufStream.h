#pragma once
// COutputBufStream: a 32768-byte buffer in front of another output stream, so
// that many small writes reach the target as few large ones.
//
// Call sequence: open(target), write..., flush(); open the next target only
// after flush. Writes of at least a buffer's size pass straight through. The
// target is not owned and must outlive the buffered stream or its next open;
// the buffer is a pool block owned by this object. The destructor flushes and
// logs (then drops) a failure, since it cannot return one.
//
// Threads: used by the thread that built it.

#include "Core/IO/COutputStream.h"

namespace kel {

class COutputBufStream : public COutputStream {
public:
  static constexpr i32 kBufferBytes = 32768;

  COutputBufStream() = default;
  ~COutputBufStream() override;
  COutputBufStream(const COutputBufStream&) = delete;
  COutputBufStream& operator=(const COutputBufStream&) = delete;

  // Fails when bytes of a previous target are still buffered.
  [[nodiscard]] CError* open(COutputStream& target);
  // Writes the buffered bytes to the target.
  [[nodiscard]] CError* flush();

  i32 bufferedBytes() const noexcept { return fill_; }

  //==== overrides
  [[nodiscard]] CError* write(const void* bytes, u32 count) override;
  [[nodiscard]] CError* writeChars8(const u8* chars, bool terminator) override;
  [[nodiscard]] CError* writeChars32(const u32* chars, bool terminator) override;

private:
  template <class Char, u32 LongestChar, class Encode>
  CError* writeChars(const Char* chars, bool terminator, Encode encode);
  CError* notOpen() const;

  COutputStream* target_ = nullptr;
  i32 capacity_ = 0;
  u8* buffer_ = nullptr;
  i32 fill_ = 0;
};

} // namespace kel
