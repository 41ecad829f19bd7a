#include "Other/Graphics/StoredBlock.h"

#include "Core/CString.h"

#include <algorithm>
#include <limits>

namespace kel {

namespace {

CError* tooLarge(u32 size, u32 limit) {
  return KEL_ERROR("@kelstr_StoredBlock_read_TooLarge Stored block too large (%1 bytes, at most %2).",
                   CString::fromInt64(size), CString::fromInt64(limit));
}

CError* takeBlock(CInputStream& in, u32 maxBytes, CByteBuffer& own, const u8*& borrowed, u32& bytes) {
  // Skipping counts are signed, so a block never exceeds their range.
  const u32 limit = std::min(maxBytes, static_cast<u32>(std::numeric_limits<i32>::max()));
  // The pointer is taken before the count: the bytes start 4 bytes on.
  const u8* memory = in.getMemoryPointer();
  if (memory == nullptr) {
    // readBlock reads a count it cannot check against the stream in bounded steps.
    KEL_TRY(in.readBlock(own));
    if (own.size() > limit)
      return tooLarge(own.size(), limit);
    bytes = own.size();
    return nullptr;
  }
  u32 size = 0;
  KEL_TRY(in.readLE(size));
  if (size > limit)
    return tooLarge(size, limit);
  KEL_TRY(in.skip(static_cast<i32>(size)));
  borrowed = memory + 4;
  bytes = size;
  return nullptr;
}

} // namespace

CError* readStoredBlock(CInputStream& in, u32 maxBytes, CByteBuffer& own, const u8*& borrowed, u32& bytes) {
  own.allocate(0);
  borrowed = nullptr;
  bytes = 0;
  if (CError* error = takeBlock(in, maxBytes, own, borrowed, bytes)) {
    own.allocate(0);
    borrowed = nullptr;
    bytes = 0;
    return KEL_TRACE(error);
  }
  return nullptr;
}

CError* writeStoredBlock(COutputStream& out, const u8* data, u32 count) {
  KEL_TRY(out.writeLE(count));
  KEL_TRY(out.write(data, count));
  return nullptr;
}

} // namespace kel
