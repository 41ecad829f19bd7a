#pragma once
// Not public: reading a byte count that came from the data itself, shared by
// the readers of stored documents and compressed records.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/KelTypes.h"

#include <algorithm>

namespace kel::detail {

// Step in which bytes whose count the stream cannot vouch for are read: the
// buffer grows only as bytes actually arrive, so a lying count costs at most
// one step beyond the real data.
inline constexpr u32 kUntrustedReadStep = 65536;

// Reads count stored bytes into out: in one piece when the stream vouches for
// them, else in growing steps so that a count larger than the data allocates
// little before the stream's end-of-data error.
[[nodiscard]] inline CError* readStoredBytes(CInputStream& stream, CByteBuffer& out, u32 count) {
  bool known = false;
  KEL_TRY(stream.checkRemaining(count, known));
  if (known) {
    out.allocate(count);
    if (count > 0)
      KEL_TRY(stream.read(out.data(), count));
    return nullptr;
  }
  u32 done = 0;
  out.clear();
  while (done < count) {
    const u32 step = std::min(count - done, std::max(done, kUntrustedReadStep));
    out.resize(done + step);
    KEL_TRY(stream.read(out.data() + done, step));
    done += step;
  }
  return nullptr;
}

} // namespace kel::detail
