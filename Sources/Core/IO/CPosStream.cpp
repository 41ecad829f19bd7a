#include "Core/IO/CPosStream.h"

namespace kel {

namespace {

constexpr u64 kTwoGB = 0x80000000u;

} // namespace

CError* CPosStream::getPositionInt(u32& position) {
  u64 value = 0;
  KEL_TRY(getPosition(value));
  if (value >= kTwoGB)
    return KEL_ERROR("@kelstr_CPosStream_getPositionInt_Greater2GB The size of the stream is above allowed 2 GB.");
  position = static_cast<u32>(value);
  return nullptr;
}

CError* CPosStream::getSizeInt(u32& size) {
  u64 value = 0;
  KEL_TRY(getSize(value));
  if (value >= kTwoGB)
    return KEL_ERROR("@kelstr_CPosStream_getSizeInt_Greater2GB The size of the stream is above allowed 2 GB.");
  size = static_cast<u32>(value);
  return nullptr;
}

CError* CPosInputStream::checkRemaining(u64 count, bool& known) {
  known = false;
  u64 position = 0;
  u64 size = 0;
  // Only a hint for how to read: a stream that cannot tell is read in steps.
  if (CError* error = getPosition(position)) {
    destroyError(error);
    return nullptr;
  }
  if (CError* error = getSize(size)) {
    destroyError(error);
    return nullptr;
  }
  known = position <= size && count <= size - position;
  return nullptr;
}

} // namespace kel
