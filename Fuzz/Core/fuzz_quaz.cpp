// libFuzzer target for the QUAZ codec.
//
// Input: a 4-byte little-endian output size (taken modulo 1 MiB + 1), then a
// stream. The stream is decoded into an output of exactly that size; when it
// decodes, the output is compressed again and must decode back to itself.
// The whole input is also compressed and decoded as plain data, so the
// encoder sees arbitrary bytes too.

#include "Core/IO/CQuaz.h"
#include "../FuzzCheck.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using kel::i32;
using kel::u32;
using kel::u8;

constexpr u32 kMaxOutput = 1u << 20;

using kel::fuzz::check;

// Compresses n bytes into a buffer of exactly the bound and decodes them into
// a buffer of exactly n bytes.
void checkRoundTrip(const u8* data, size_t n) {
  if (n == 0 || n > kMaxOutput)
    return;
  const auto bound = static_cast<size_t>(kel::compressBoundQUAZ(static_cast<kel::i64>(n)));
  std::unique_ptr<u8[]> packed(new u8[bound]);
  const i32 packedSize = kel::compressQUAZ(data, static_cast<i32>(n), packed.get(), static_cast<i32>(bound));
  check(packedSize > 0 && static_cast<size_t>(packedSize) <= bound);
  std::unique_ptr<u8[]> back(new u8[n]);
  check(kel::decompressQUAZ(packed.get(), packedSize, back.get(), static_cast<i32>(n)) ==
        static_cast<i32>(n));
  check(std::memcmp(back.get(), data, n) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  checkRoundTrip(data, size);
  if (size < 4)
    return 0;

  u32 prefix = 0;
  std::memcpy(&prefix, data, 4);
  const u32 outSize = prefix % (kMaxOutput + 1);
  const u8* stream = data + 4;
  const size_t streamSize = size - 4;

  std::unique_ptr<u8[]> out(outSize == 0 ? nullptr : new u8[outSize]);
  const i32 r = kel::decompressQUAZ(streamSize == 0 ? nullptr : stream, static_cast<i32>(streamSize),
                                    out.get(), static_cast<i32>(outSize));
  check(r == static_cast<i32>(outSize) || (r >= -6 && r <= -1));
  if (r > 0)
    checkRoundTrip(out.get(), outSize);
  return 0;
}
