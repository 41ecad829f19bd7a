#pragma once
// Stored blocks ([u32 byte count][bytes]) of the graphics records that draw
// straight from the stored bytes (layer pixels, brush masks).
//
// From a stream whose bytes lie in memory (an embedded image set's decoded
// body) the block is not copied: the record borrows it in place, and the
// stream's storage must outlive the record. From any other stream the bytes
// are read into the record's own buffer.
//
// Plain functions; the caller's thread.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/KelTypes.h"

namespace kel {

// Reads one block of at most maxBytes bytes. On success either borrowed
// points at the bytes in the stream's storage (own emptied) or own holds them
// (borrowed null); bytes is the block's size. A count above maxBytes fails
// before anything is taken; on any failure borrowed is null and own empty.
[[nodiscard]] CError* readStoredBlock(CInputStream& in, u32 maxBytes, CByteBuffer& own, const u8*& borrowed,
                                      u32& bytes);

// Writes [u32 count][bytes].
[[nodiscard]] CError* writeStoredBlock(COutputStream& out, const u8* data, u32 count);

} // namespace kel
