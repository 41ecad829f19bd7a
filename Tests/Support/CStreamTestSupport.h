#pragma once
// Fakes shared by the stream tests: a recording output target and an input
// stream that hides its size, plus helpers that turn errors into lines and
// byte buffers into byte vectors and back.

#include "Support/CErrorTestSupport.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kel::testing_streams {

using testing_errors::takeLines;
using testing_errors::takeMessage;

// Records every write call; can be told to fail from a given call on.
class CRecordingOutput : public COutputStream {
public:
  CError* write(const void* bytes, u32 count) override {
    if (failFromCall >= 0 && static_cast<int>(writes.size()) >= failFromCall)
      return KEL_ERROR("Disk full.");
    const u8* p = static_cast<const u8*>(bytes);
    writes.emplace_back(p, p + count);
    return nullptr;
  }

  std::vector<u8> all() const {
    std::vector<u8> bytes;
    for (const std::vector<u8>& w : writes)
      bytes.insert(bytes.end(), w.begin(), w.end());
    return bytes;
  }

  std::vector<std::size_t> sizes() const {
    std::vector<std::size_t> result;
    for (const std::vector<u8>& w : writes)
      result.push_back(w.size());
    return result;
  }

  std::vector<std::vector<u8>> writes;
  int failFromCall = -1;
};

// An input stream over bytes that cannot tell its size (like a zlib stream);
// it keeps the base skip, readAvailable and checkRemaining.
class CHiddenSizeInput : public CInputStream {
public:
  explicit CHiddenSizeInput(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}

  CError* read(void* buffer, u32 count) override {
    largestRead = std::max<u64>(largestRead, count);
    ++reads;
    if (count > bytes_.size() - position)
      return KEL_ERROR("End of hidden stream (wanted %1).", CString::fromInt64(count));
    if (count > 0)
      std::memcpy(buffer, bytes_.data() + position, count);
    position += count;
    return nullptr;
  }

  std::size_t position = 0;
  u64 largestRead = 0;
  int reads = 0;

private:
  std::vector<u8> bytes_;
};

inline CByteBuffer bufferOf(const std::vector<u8>& bytes) {
  CByteBuffer buffer;
  buffer.allocate(static_cast<u32>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buffer.data());
  return buffer;
}

inline std::vector<u8> bytesOf(const CByteBuffer& buffer) {
  return std::vector<u8>(buffer.data(), buffer.data() + buffer.size());
}

} // namespace kel::testing_streams
