#pragma once
// COutputStream: a writable byte stream (files, zlib, buffers).
//
// Writes are exact: write stores every byte or fails. Text is written as UTF-8
// (see encodeUTF8Latin1 / encodeUTF8 below); strings and blocks use the same
// [u32 count][bytes] layout that CInputStream reads, numbers are little-endian
// unless a writer says big-endian.
//
// The owner destroys the stream; streams are used by the thread that built them.

#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/KelTypes.h"

namespace kel {

class CByteBuffer;
class CString;

//==== UTF-8 encoding shared by every writeChars8 / writeChars32

// A Latin-1 character as UTF-8; returns the number of bytes (1 or 2) stored at out.
inline u32 encodeUTF8Latin1(u8 c, u8* out) noexcept {
  if (c < 0x80) {
    out[0] = c;
    return 1;
  }
  out[0] = static_cast<u8>(0xC0 | (c >> 6));
  out[1] = static_cast<u8>(0x80 | (c & 0x3F));
  return 2;
}

// A code point as UTF-8; returns the number of bytes (0 to 4) stored at out.
// Surrogates (U+D800...U+DFFF) and values above U+10FFFF give no byte.
inline u32 encodeUTF8(u32 code, u8* out) noexcept {
  if (code < 0x80) {
    out[0] = static_cast<u8>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<u8>(0xC0 | (code >> 6));
    out[1] = static_cast<u8>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0xD800 || (code >= 0xE000 && code <= 0xFFFF)) {
    out[0] = static_cast<u8>(0xE0 | (code >> 12));
    out[1] = static_cast<u8>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<u8>(0x80 | (code & 0x3F));
    return 3;
  }
  if (code >= 0x10000 && code <= 0x10FFFF) {
    out[0] = static_cast<u8>(0xF0 | (code >> 18));
    out[1] = static_cast<u8>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<u8>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<u8>(0x80 | (code & 0x3F));
    return 4;
  }
  return 0;
}

class COutputStream {
public:
  virtual ~COutputStream() = default;

  //==== virtual operations
  // Writes all count bytes or fails.
  [[nodiscard]] virtual CError* write(const void* bytes, u32 count) = 0;
  // The 8-bit (Latin-1) characters up to the first NUL as UTF-8; with
  // terminator a 0 byte follows. The base version gathers the bytes in a
  // 512-byte local buffer and passes it to write whenever the next character
  // might not fit, and once at the end.
  [[nodiscard]] virtual CError* writeChars8(const u8* chars, bool terminator);
  // The same for 32-bit characters.
  [[nodiscard]] virtual CError* writeChars32(const u32* chars, bool terminator);

  //==== stored strings and blocks
  // [u32 byte count][UTF-8 of the characters before the first NUL].
  [[nodiscard]] CError* writeString(const CString& text);
  // [u32 count][bytes].
  [[nodiscard]] CError* writeBlock(const CByteBuffer& bytes);

  //==== numbers
  // Integers and floating-point values of 1, 2, 4 or 8 bytes, little-endian.
  template <class T>
  [[nodiscard]] CError* writeLE(T value);
  // 2-, 4- or 8-byte values big-endian.
  template <class T>
  [[nodiscard]] CError* writeBE(T value);
  // The 80-bit big-endian extended float that readExtended80BE reads. Zero
  // writes ten zero bytes; infinity and NaN write the largest exponent.
  [[nodiscard]] CError* writeExtended80BE(f64 value);

  //==== compressed records (see CCompressedRecord.h)
  [[nodiscard]] CError* writeCompressedData(const CByteBuffer& bytes, u32 id);
  [[nodiscard]] CError* writeCompressedDataQUAZ(const CByteBuffer& bytes, u32 id);
};

template <class T>
CError* COutputStream::writeLE(T value) {
  static_assert(streamdetail::isStreamNumber<T>, "writeLE writes numbers of 1, 2, 4 or 8 bytes");
  u8 bytes[sizeof(T)];
  streamdetail::toBytes<T>(bytes, value, false);
  KEL_TRY(write(bytes, sizeof(T)));
  return nullptr;
}

template <class T>
CError* COutputStream::writeBE(T value) {
  static_assert(streamdetail::isStreamNumber<T> && sizeof(T) >= 2, "writeBE writes numbers of 2, 4 or 8 bytes");
  u8 bytes[sizeof(T)];
  streamdetail::toBytes<T>(bytes, value, true);
  KEL_TRY(write(bytes, sizeof(T)));
  return nullptr;
}

} // namespace kel
