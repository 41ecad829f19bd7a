#pragma once
// CInputStream: a readable byte stream (memory, files, embedded resources, zlib).
//
// Layout rules shared by every stored format:
//   numbers  little-endian, unless a reader says big-endian (AIFF only)
//   string   [u32 byte count][UTF-8 bytes], no terminator (readString)
//   block    [u32 byte count][bytes] (readBlock)
//
// Call sequence: build a concrete stream, call read and the helpers below; each
// returns null or an error to pass on. Reads are exact: read delivers every
// requested byte or fails. The owner destroys the stream; streams are used by
// the thread that built them.
//
// Counts read from a stream are outside input: before a block or string is
// allocated its count is checked against what the stream holds (checkRemaining)
// and, where the stream cannot tell, the bytes are read in bounded steps.

#include "Core/CError.h"
#include "Core/KelTypes.h"

#include <bit>
#include <type_traits>

namespace kel {

class CByteBuffer;
class CString;

class CInputStream {
public:
  virtual ~CInputStream() = default;

  //==== virtual operations
  // The next unread byte when the stream's bytes lie in memory and stay valid;
  // null otherwise (the base version).
  virtual const u8* getMemoryPointer();
  // Passes over count bytes; a count below 1 does nothing. The base version
  // reads and drops them in steps of at most 32768 bytes.
  [[nodiscard]] virtual CError* skip(i32 count);
  // Reads exactly count bytes into buffer or fails.
  [[nodiscard]] virtual CError* read(void* buffer, u32 count) = 0;
  // Reads up to count bytes and sets count to the number read. The base
  // version is read(buffer, count) with count unchanged.
  [[nodiscard]] virtual CError* readAvailable(void* buffer, u32& count);
  // Before reading count bytes of a stored block: fails, with the error read
  // would give, when the stream knows fewer than count bytes remain. known is
  // set when the stream could tell that enough remain; when it is false the
  // caller reads in bounded steps. The base version knows nothing.
  [[nodiscard]] virtual CError* checkRemaining(u64 count, bool& known);

  //==== stored strings and blocks
  // [u32 count][UTF-8]; text becomes 8-bit unless a code point is above 255.
  // A count above 61440 fails; a count of 0 or with its top bit set gives "".
  [[nodiscard]] CError* readString(CString& text);
  // Exactly count bytes as 8-bit text, cut at the first NUL.
  [[nodiscard]] CError* readFixedString(u32 count, CString& text);
  // [u32 count][bytes]; bytes is replaced only when the whole block was read.
  [[nodiscard]] CError* readBlock(CByteBuffer& bytes);
  // Reads a u32 count and skips that many bytes.
  [[nodiscard]] CError* skipBlock();

  //==== numbers
  // Integers and floating-point values of 1, 2, 4 or 8 bytes, little-endian.
  template <class T>
  [[nodiscard]] CError* readLE(T& value);
  // 2-, 4- or 8-byte values stored big-endian.
  template <class T>
  [[nodiscard]] CError* readBE(T& value);
  // The 80-bit big-endian extended float of AIFF headers as a double: sign bit,
  // 15-bit exponent (bias 16383), 64-bit mantissa with explicit top bit. Zero
  // exponent and mantissa give 0; the largest exponent gives infinity.
  [[nodiscard]] CError* readExtended80BE(f64& value);

  //==== compressed records (see CCompressedRecord.h; maxSize 0 means the default cap)
  [[nodiscard]] CError* readCompressedData(CByteBuffer& bytes, u32 id, u32 maxSize = 0);
  [[nodiscard]] CError* readCompressedDataQUAZ(CByteBuffer& bytes, u32 id, u32 maxSize = 0);
};

namespace streamdetail {

template <class T>
inline constexpr bool isStreamNumber = (std::is_integral_v<T> || std::is_floating_point_v<T>) && (
    sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

template <class T>
T fromBytes(const u8* bytes, bool bigEndian) {
  using Bits = std::conditional_t<sizeof(T) == 1, u8,
                                  std::conditional_t<sizeof(T) == 2, u16, std::conditional_t<sizeof(T) == 4, u32, u64>>>;
  Bits bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = 8 * (bigEndian ? sizeof(T) - 1 - i : i);
    bits = static_cast<Bits>(bits | static_cast<Bits>(static_cast<Bits>(bytes[i]) << shift));
  }
  return std::bit_cast<T>(bits);
}

inline u32 loadLE32(const u8* bytes) { return fromBytes<u32>(bytes, false); }

template <class T>
void toBytes(u8* bytes, T value, bool bigEndian) {
  using Bits = std::conditional_t<sizeof(T) == 1, u8,
                                  std::conditional_t<sizeof(T) == 2, u16, std::conditional_t<sizeof(T) == 4, u32, u64>>>;
  const Bits bits = std::bit_cast<Bits>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t shift = 8 * (bigEndian ? sizeof(T) - 1 - i : i);
    bytes[i] = static_cast<u8>(bits >> shift);
  }
}

} // namespace streamdetail

template <class T>
CError* CInputStream::readLE(T& value) {
  static_assert(streamdetail::isStreamNumber<T>, "readLE reads numbers of 1, 2, 4 or 8 bytes");
  u8 bytes[sizeof(T)];
  KEL_TRY(read(bytes, sizeof(T)));
  value = streamdetail::fromBytes<T>(bytes, false);
  return nullptr;
}

template <class T>
CError* CInputStream::readBE(T& value) {
  static_assert(streamdetail::isStreamNumber<T> && sizeof(T) >= 2, "readBE reads numbers of 2, 4 or 8 bytes");
  u8 bytes[sizeof(T)];
  KEL_TRY(read(bytes, sizeof(T)));
  value = streamdetail::fromBytes<T>(bytes, true);
  return nullptr;
}

} // namespace kel
