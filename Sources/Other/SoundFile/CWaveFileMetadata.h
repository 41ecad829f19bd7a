#pragma once
// CWaveFile::MetadataDetail: the steps of the metadata writers that the sound
// file writer calls (CWaveFileWriter.cpp) and that the metadata writing source
// defines (CWaveFileMetadataWriter.cpp), and the rounding that metadata copies
// (CWaveFile.cpp) share with them. Only CWaveFile's own sources include this
// header; it is not part of the class's interface.
//
// Call sequence: createFile calls writeBroadcast once after the "junk" chunk;
// finishFile calls writeTail once after the sample data and its pad byte.
// Every text is written as 8-bit Latin-1 (latin1Copy), so the byte counts in
// the chunk headers are the bytes that follow.
//
// Ownership: the functions write through the file's own writer and keep
// nothing. Threads: the thread that uses the sound-file object.

#include "Other/SoundFile/CWaveFile.h"

namespace kel {

struct CWaveFile::MetadataDetail {
  // An 8-bit copy of text: every code point up to 255 as its Latin-1 byte,
  // every other one as '?'.
  static CString latin1Copy(const CString& text);
  // Half away from zero, as every rate and frame position conversion of the
  // class rounds. Rates come from files or callers and may be anything, so a
  // ratio can be huge or not a number: the result is held to the i64 range
  // (NaN gives 0) instead of converting out of range.
  static i64 roundHalfAway(f64 x) noexcept;
  // When the file has a broadcast record: appends the coding-history line and
  // writes the "bext" chunk with its pad byte to the file writer.
  [[nodiscard]] static CError* writeBroadcast(CWaveFile& file);
  // Writes "cue " and "LIST" "adtl" (markers), "LIST" "INFO" (texts) and
  // "smpl" (sampler record), each only when there is something to write.
  [[nodiscard]] static CError* writeTail(CWaveFile& file);
};

} // namespace kel
