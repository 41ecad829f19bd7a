#pragma once
// QUAZ: the framework's own byte-oriented LZ77 block compressor.
//
// Used for the pixel data of image sets (a few MB at most) that the user
// interface decodes while it loads. Both sides work on whole buffers in memory:
//
//   i64 bound = compressBoundQUAZ(n);                    // worst-case stream size
//   i32 packed = compressQUAZ(src, n, dst, bound);       // 0 = nothing compressed
//   i32 got = decompressQUAZ(dst, packed, out, n);       // n on success, < 0 on damage
//
// The unpacked size is not part of a stream; whoever stores a stream stores it
// beside it. Streams are outside data: the decoder checks every count, length
// and offset against both buffers and never reads or writes outside them, nor
// reads output bytes it has not written yet.
//
// Stream layout (all multi-byte fields little-endian):
//
//   +--------+------------------------------------------------------------+
//   | byte 0 | format << 4 | mref   (0x25 as written: format 2, mref 5)    |
//   | blocks | literal blocks, each followed by a reference block, ...     |
//   | last   | a literal block of at least 6 bytes                        |
//   +--------+------------------------------------------------------------+
//
//   header bits  7 6 | 5 4   | 3 2 1 0
//   literal      carry | 0 0 | count 1-15, 0 = long count follows
//   reference    off&3 | k     | length code 1-15, 0 = length byte(s) follow
//
// A reference's low offset bits may travel ahead of it: the two top bits of the
// literal header just before it, and the three top bits of the last offset byte
// of a preceding reference with three offset bytes ("carry" bits).
// Format 1 is an older layout that only the decoder reads.
//
// Ownership: callers own both buffers. The encoder allocates its hash table
// (8 KiB to 8 MiB) as a large pool block and frees it before returning; the
// decoder allocates nothing.
// Threads: no shared state; any thread may call any function at any time.

#include "Core/KelTypes.h"

namespace kel {

// Negative results of decompressQUAZ.
enum QuazResult : i32 {
  kQuazBadArguments = -1,  // null or shared buffers, bad sizes
  kQuazInputOverrun = -2,  // stream too short, or a field or literal run passes its end
  kQuazOutputOverrun = -3, // a block would write past the end of the output
  kQuazBadReference = -4,  // a reference reaches before the output's start or is longer than its offset
  kQuazIncomplete = -5,    // the stream ended before the output was complete
  kQuazBadFormat = -6,     // a format number other than 1 or 2
};

// The format byte the encoder writes: format 2, minimum reference length 5.
inline constexpr u8 kQuazFormatByte = 0x25;

// Output capacity compressQUAZ needs for n input bytes (16 for n <= 0). It can
// exceed the i32 range for inputs near 2 GiB, which are then never compressed.
[[nodiscard]] i64 compressBoundQUAZ(i64 n) noexcept;

// Compresses n bytes of src into dst (format 2). Returns the stream size, or 0
// when nothing was compressed: n <= 0, a null buffer, buffers that overlap, a
// capacity below compressBoundQUAZ(n), or no memory for the hash table.
[[nodiscard]] i32 compressQUAZ(const u8* src, i32 n, u8* dst, i32 capacity) noexcept;

// Decodes a stream of srcSize bytes into exactly dstSize bytes. Returns dstSize
// on success, else one of the QuazResult codes. A zero-length stream decodes
// only into a zero-length output (result 0). Buffers that overlap are refused
// with kQuazBadArguments. On failure dst holds undefined bytes, but nothing
// outside [dst, dst + dstSize) has been touched.
[[nodiscard]] i32 decompressQUAZ(const u8* src, i32 srcSize, u8* dst, i32 dstSize) noexcept;

} // namespace kel
