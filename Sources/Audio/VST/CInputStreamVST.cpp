/*
 * Reads from a host's IBStream, calling it repeatedly until the request is filled or the stream
 * ends; read builds on readAvailable and turns a short count into an error.
 */
#include "Audio/VST/CInputStreamVST.h"

#include <algorithm>
#include <climits>

namespace kel {

using namespace Steinberg;

CError* CInputStreamVST::read(void* buffer, u32 count) {
  u32 got = count;
  KEL_TRY(readAvailable(buffer, got));
  if (got != count)
    return KEL_ERROR("@kelstr_CInputStreamVST_read_Short The host's stream ended after %1 of %2 bytes.",
                     CString::fromInt64(static_cast<i64>(got)), CString::fromInt64(static_cast<i64>(count)));
  return nullptr;
}

CError* CInputStreamVST::readAvailable(void* buffer, u32& count) {
  if (stream_ == nullptr)
    return KEL_ERROR("@kelstr_CInputStreamVST_readAvailable_None The host gave no stream.");
  u32 done = 0;
  // The interface counts in 32-bit signed numbers: large requests go in parts.
  while (done < count) {
    const int32 wanted = static_cast<int32>(std::min<u32>(count - done, INT32_MAX));
    int32 got = 0;
    if (stream_->read(static_cast<u8*>(buffer) + done, wanted, &got) != kResultOk)
      return KEL_ERROR("@kelstr_CInputStreamVST_readAvailable_Failed The host's stream could not be read.");
    // The end of the stream is no error here: the caller sees the smaller count.
    if (got <= 0)
      break;
    // The clamp keeps done within count even if the host reports more than it was asked for.
    done += static_cast<u32>(std::min(got, wanted));
  }
  count = done;
  return nullptr;
}

} // namespace kel
