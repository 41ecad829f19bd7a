// libFuzzer target for brush records.
//
// The input is a brush record. It is read from memory (the masks are
// borrowed) and from a stream that is not in memory (the masks are copied)
// and must give the same outcome both ways; a brush read must hold exactly
// (2^n w)^2 mask bytes for its width w and exponent n, and write back the
// bytes it was read from.

#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Graphics/CBrush.h"
#include "../FuzzCheck.h"

#include <cstring>
#include <vector>

namespace {

using kel::i32;
using kel::u32;
using kel::u8;

using kel::fuzz::check;

bool read(kel::CBrush& brush, kel::CInputStream& in) {
  kel::CError* error = brush.read(in);
  kel::destroyError(error);
  return error == nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 24) + 64)
    return 0;
  const i32 length = static_cast<i32>(size);
  kel::CBrush borrowed;
  kel::CMemoryReaderStatic memory(data, length);
  const bool ok = read(borrowed, memory);
  kel::CBrush copied;
  kel::CMemoryReader stream(data, length);
  check(read(copied, stream) == ok);
  if (!ok) {
    check(borrowed.coverageBytes() == 0 && copied.coverageBytes() == 0);
    return 0;
  }
  const u32 side = static_cast<u32>(borrowed.width()) << borrowed.subPositionExponent();
  check(borrowed.coverageBytes() == side * side && copied.coverageBytes() == side * side);
  check(std::memcmp(borrowed.coverage(), copied.coverage(), side * side) == 0);
  kel::CWriteSeqBuffer written;
  check(borrowed.write(written) == nullptr);
  check(written.getSize() == memory.position());
  std::vector<u8> bytes(static_cast<std::size_t>(written.getSize()));
  written.copyTo(bytes.data());
  check(std::memcmp(bytes.data(), data, bytes.size()) == 0);
  return 0;
}
