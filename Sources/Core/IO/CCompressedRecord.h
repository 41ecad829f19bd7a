#pragma once
// Compressed records: the unit in which a block of bytes is stored in files, in
// the host's project and in embedded resources. All numbers little-endian u32;
// the identifier's bytes are its four characters in reading order ("aprs").
//
//   zlib record                          QUAZ record
//   +0   identifier                      +0   identifier (image sets use 0)
//   +4   unpacked size                   +4   unpacked size
//   +8   Adler-32 of the 4 bytes at +4   +8   packed size
//   +12  one zlib stream (RFC 1950)      +12  Adler-32 of the 8 bytes at +4
//                                        +16  packed size bytes of QUAZ stream
//
// The check covers only the size fields. The zlib record stores no packed size,
// so its reader takes the stream in pieces of up to 32768 bytes and may consume
// bytes after the record: a zlib record must be the last thing read from its
// stream. A QUAZ record leaves the stream just after it, and is decoded in place
// when the stream offers its bytes in memory (getMemoryPointer).
//
// Sizes in a record are outside input. No record unpacks to more than
// kCompressedRecordMaxSize bytes (a reader may ask for less); a packed size is
// checked against what the stream holds before anything is allocated; the zlib
// reader's buffer grows only as inflated bytes arrive, and it accepts a record
// only when the zlib stream ends (its own check verified) exactly at the
// unpacked size. The writers refuse blocks above the limit, which could never
// be read back.
//
// On failure the byte buffer is left as it was. A failed writer leaves a
// partial record on its stream.
//
// Threads: as the streams used; the functions keep no state.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/KelTypes.h"

namespace kel {

// The largest unpacked size of any record: 256 MiB.
inline constexpr u32 kCompressedRecordMaxSize = 256u * 1024u * 1024u;

// Reads one zlib record whose identifier must be id; bytes receives the
// unpacked bytes. A record that unpacks to more than min(maxSize,
// kCompressedRecordMaxSize) bytes fails before anything is inflated.
[[nodiscard]] CError* readCompressedData(CInputStream& stream, CByteBuffer& bytes, u32 id,
                                         u32 maxSize = kCompressedRecordMaxSize);

// Writes bytes as one zlib record (zlib level 5).
[[nodiscard]] CError* writeCompressedData(COutputStream& stream, const CByteBuffer& bytes, u32 id);

// Reads one QUAZ record whose identifier must be id; as readCompressedData.
[[nodiscard]] CError* readCompressedDataQUAZ(CInputStream& stream, CByteBuffer& bytes, u32 id,
                                             u32 maxSize = kCompressedRecordMaxSize);

// Writes bytes as one QUAZ record.
[[nodiscard]] CError* writeCompressedDataQUAZ(COutputStream& stream, const CByteBuffer& bytes, u32 id);

} // namespace kel
