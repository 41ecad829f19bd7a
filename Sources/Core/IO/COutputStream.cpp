#include "Core/IO/COutputStream.h"

#include "Core/CByteBuffer.h"
#include "Core/CString.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <cmath>

namespace kel {

namespace {

constexpr u32 kLocalBytes = 512;

// Collects encoded bytes in a local buffer and hands them to the stream in
// pieces of at most kLocalBytes.
template <class Char, u32 LongestChar, class Encode>
CError* writeCharsBuffered(COutputStream& stream, const Char* chars, bool terminator, Encode encode) {
  u8 local[kLocalBytes];
  u32 fill = 0;
  if (chars != nullptr) {
    for (;; ++chars) {
      const Char c = *chars;
      if (c == 0)
        break;
      const u32 room = kLocalBytes - fill;
      if ((c < 0x80 && room < 1) || (c >= 0x80 && room < LongestChar)) {
        KEL_TRY(stream.write(local, fill));
        fill = 0;
      }
      fill += encode(c, local + fill);
    }
  }
  if (terminator) {
    if (fill == kLocalBytes) {
      KEL_TRY(stream.write(local, fill));
      fill = 0;
    }
    local[fill++] = 0;
  }
  if (fill > 0)
    KEL_TRY(stream.write(local, fill));
  return nullptr;
}

} // namespace

CError* COutputStream::writeChars8(const u8* chars, bool terminator) {
  KEL_TRY(writeCharsBuffered<u8, 2>(*this, chars, terminator, encodeUTF8Latin1));
  return nullptr;
}

CError* COutputStream::writeChars32(const u32* chars, bool terminator) {
  KEL_TRY(writeCharsBuffered<u32, 4>(*this, chars, terminator, encodeUTF8));
  return nullptr;
}

CError* COutputStream::writeString(const CString& text) {
  // The byte count comes first, so the UTF-8 is built before anything is written.
  CWriteSeqBuffer utf8;
  if (text.isWide())
    KEL_TRY(utf8.writeChars32(text.chars32(), false));
  else
    KEL_TRY(utf8.writeChars8(text.chars8(), false));
  KEL_TRY(writeLE(static_cast<u32>(utf8.getSize())));
  KEL_TRY(utf8.writeTo(*this));
  return nullptr;
}

CError* COutputStream::writeBlock(const CByteBuffer& bytes) {
  KEL_TRY(writeLE(bytes.size()));
  if (bytes.size() > 0)
    KEL_TRY(write(bytes.data(), bytes.size()));
  return nullptr;
}

CError* COutputStream::writeExtended80BE(f64 value) {
  u8 bytes[10] = {};
  u16 signAndExponent = std::signbit(value) ? 0x8000 : 0;
  u64 mantissa = 0;
  if (std::isinf(value)) {
    signAndExponent |= 0x7FFF;
    mantissa = u64{1} << 63;
  } else if (std::isnan(value)) {
    signAndExponent |= 0x7FFF;
    mantissa = u64{3} << 62;
  } else if (value != 0.0) {
    // value = m * 2^e with 0.5 <= |m| < 1; the mantissa holds m * 2^64, its top bit set.
    int e = 0;
    const f64 m = std::frexp(std::fabs(value), &e);
    mantissa = static_cast<u64>(std::ldexp(m, 64));
    signAndExponent = static_cast<u16>(signAndExponent | static_cast<u16>(e - 1 + 16383));
  }
  bytes[0] = static_cast<u8>(signAndExponent >> 8);
  bytes[1] = static_cast<u8>(signAndExponent);
  for (int i = 0; i < 8; ++i)
    bytes[2 + i] = static_cast<u8>(mantissa >> (56 - 8 * i));
  KEL_TRY(write(bytes, sizeof(bytes)));
  return nullptr;
}

} // namespace kel
