/*
 * Writes a buffer to a host's IBStream, offering the remainder again after a partial write; a call
 * that takes nothing is an error, as the loop could not advance.
 */
#include "Audio/VST/COutputStreamVST.h"

#include <algorithm>
#include <climits>

namespace kel {

using namespace Steinberg;

CError* COutputStreamVST::write(const void* bytes, u32 count) {
  if (stream_ == nullptr)
    return KEL_ERROR("@kelstr_COutputStreamVST_write_None The host gave no stream.");
  u32 done = 0;
  while (done < count) {
    const int32 wanted = static_cast<int32>(std::min<u32>(count - done, INT32_MAX));
    int32 written = 0;
    if (stream_->write(const_cast<u8*>(static_cast<const u8*>(bytes)) + done, wanted, &written) != kResultOk ||
        written <= 0)
      return KEL_ERROR("@kelstr_COutputStreamVST_write_Failed The host's stream took %1 of %2 bytes.",
                       CString::fromInt64(static_cast<i64>(done)), CString::fromInt64(static_cast<i64>(count)));
    // If 6 of 10 bytes were taken, the next call offers 4 from offset 6.
    done += static_cast<u32>(std::min(written, wanted));
  }
  return nullptr;
}

} // namespace kel
