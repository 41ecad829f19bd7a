// The metadata writers of CWaveFile: the "bext" chunk with its coding-history
// line, and the tail chunks "cue ", "LIST" "adtl", "LIST" "INFO" and "smpl"
// that finishFile writes after the sample data.
//
// Texts may hold 32-bit characters (Wave64 names and summaries decode UTF-16).
// The chunks hold 8-bit text whose sizes count bytes, so every text is first
// turned into Latin-1 (characters above 255 become '?') and only then measured
// and written; writing a 32-bit string's stored bytes under a size that counts
// characters would break the chunk structure for every reader.

#include "Other/SoundFile/CWaveFile.h"
#include "Other/SoundFile/CWaveFileMetadata.h"

#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kel {

namespace {

// The frame position as a u32 of the file: below 0 gives 0, beyond the last
// frame gives the last frame (frame 0 when the file has none).
u32 clampedPosition(i64 position, i64 frameCount) {
  if (position < 0 || frameCount <= 0)
    return 0;
  return static_cast<u32>(std::min(position, frameCount - 1));
}

// Low 32 bits of a frame count converted to bytes; the product wraps instead
// of overflowing for values no real file holds.
u32 bytesLow32(i64 frames, i32 blockAlign) {
  return static_cast<u32>(static_cast<u64>(frames) * static_cast<u64>(static_cast<i64>(blockAlign)));
}

[[nodiscard]] CError* writeFourCC(COutputStream& out, const char (&id)[5]) {
  KEL_TRY(out.writeLE(waveFourCC(id)));
  return nullptr;
}

[[nodiscard]] CError* writeText(COutputStream& out, const CString& latin1, i32 count) {
  if (count > 0)
    KEL_TRY(out.write(latin1.chars8(), static_cast<u32>(count)));
  return nullptr;
}

} // namespace

//==== shared steps

CString CWaveFile::MetadataDetail::latin1Copy(const CString& text) {
  if (!text.isWide())
    return text;
  const i32 n = text.length();
  const u32* codes = text.chars32();
  CString result;
  u8* bytes = static_cast<u8*>(result.setLength(n, false));
  for (i32 i = 0; i < n; ++i)
    bytes[i] = codes[i] <= 255 ? static_cast<u8>(codes[i]) : static_cast<u8>('?');
  return result;
}

i64 CWaveFile::MetadataDetail::roundHalfAway(f64 x) noexcept {
  if (std::isnan(x))
    return 0;
  if (x >= 9223372036854775807.0)
    return INT64_MAX;
  if (x <= -9223372036854775808.0)
    return INT64_MIN;
  return static_cast<i64>(roundAwayFromZero(x));
}

CError* CWaveFile::writeZeros(COutputStream& out, i32 n) {
  static constexpr u8 kZeros[256] = {};
  while (n > 0) {
    const i32 step = std::min(n, static_cast<i32>(sizeof(kZeros)));
    KEL_TRY(out.write(kZeros, static_cast<u32>(step)));
    n -= step;
  }
  return nullptr;
}

CError* CWaveFile::writeGUID(const CWaveGUID& guid) {
  KEL_TRY(fileWriter_.writeLE(guid.data1));
  KEL_TRY(fileWriter_.writeLE(guid.data2));
  KEL_TRY(fileWriter_.writeLE(guid.data3));
  KEL_TRY(fileWriter_.write(guid.data4, 8));
  return nullptr;
}

//==== "bext"

void CWaveFile::appendCodingHistory(CWaveBroadcast& record) {
  CString line("A=PCM,F=");
  line.append(CString::fromInt64(MetadataDetail::roundHalfAway(sampleRate_)));
  line.append(",W=");
  line.append(CString::fromInt(physicalBits_));
  line.append(",M=");
  line.append(channelCount_ == 2 ? "stereo" : (channelCount_ == 1 ? "mono" : "multi"));
  if (!software_.isEmpty()) {
    line.append(",T=");
    line.append(software_);
  }
  line.append("\r\n");
  record.codingHistory.append(line);
}

CError* CWaveFile::writeBWFString(COutputStream& out, const CString& text, i32 width) {
  const CString latin1 = MetadataDetail::latin1Copy(text);
  const i32 n = latin1.length();
  if (n >= width) {
    KEL_TRY(writeText(out, latin1, width));
    return nullptr;
  }
  KEL_TRY(writeText(out, latin1, n));
  KEL_TRY(writeZeros(out, width - n));
  return nullptr;
}

CError* CWaveFile::writeBroadcastChunk(COutputStream& out, const CWaveBroadcast& record) {
  KEL_TRY(writeBWFString(out, record.description, 256));
  KEL_TRY(writeBWFString(out, record.originator, 32));
  KEL_TRY(writeBWFString(out, record.originatorReference, 32));
  KEL_TRY(writeBWFString(out, record.originationDate, 10));
  KEL_TRY(writeBWFString(out, record.originationTime, 8));
  const u64 timeReference = static_cast<u64>(record.timeReference);
  KEL_TRY(out.writeLE(static_cast<u32>(timeReference)));
  KEL_TRY(out.writeLE(static_cast<u32>(timeReference >> 32)));
  // The record's own version and loudness bytes are not carried over: the
  // chunk written is always a version 1 chunk with its reserved bytes zero.
  KEL_TRY(out.writeLE(static_cast<u16>(1)));
  KEL_TRY(out.write(record.umid, sizeof(record.umid)));
  KEL_TRY(writeZeros(out, 190));
  const CString history = MetadataDetail::latin1Copy(record.codingHistory);
  KEL_TRY(writeText(out, history, history.length()));
  return nullptr;
}

CError* CWaveFile::MetadataDetail::writeBroadcast(CWaveFile& file) {
  if (file.broadcast_ == nullptr)
    return nullptr;
  file.appendCodingHistory(*file.broadcast_);
  CWriteSeqBuffer body;
  KEL_TRY(file.writeBroadcastChunk(body, *file.broadcast_));
  COutputStream& out = file.fileWriter_;
  const u32 size = static_cast<u32>(body.getSize());
  KEL_TRY(writeFourCC(out, "bext"));
  KEL_TRY(out.writeLE(size));
  KEL_TRY(body.writeTo(out));
  if ((size & 1) != 0)
    KEL_TRY(file.writeZeros(out, 1));
  return nullptr;
}

//==== "LIST" "INFO" entries

CError* CWaveFile::writeInfoEntry(COutputStream& out, const CString& id, const CString& value) {
  if (value.isEmpty())
    return nullptr;
  // Keys shorter than four characters are padded with blanks, as chunk ids are.
  u8 tag[4] = {' ', ' ', ' ', ' '};
  for (i32 i = 0; i < 4 && i < id.length(); ++i) {
    const u32 code = id.charAt(i);
    tag[i] = code <= 255 ? static_cast<u8>(code) : static_cast<u8>('?');
  }
  const CString text = MetadataDetail::latin1Copy(value);
  const i32 n = text.length();
  KEL_TRY(out.write(tag, 4));
  KEL_TRY(out.writeLE(static_cast<u32>(n) + 1));
  KEL_TRY(writeText(out, text, n));
  // The terminator, and a pad byte when text and terminator make an odd size.
  KEL_TRY(writeZeros(out, (n & 1) == 0 ? 2 : 1));
  return nullptr;
}

//==== the tail after the sample data

CError* CWaveFile::MetadataDetail::writeTail(CWaveFile& file) {
  COutputStream& out = file.fileWriter_;
  const CPtrArray<CWaveMarker>& markers = file.markers_;
  const i64 frames = file.framePos_;
  CWriteSeqBuffer buffer;

  if (markers.count() > 0) {
    for (const CWaveMarker* marker : markers) {
      KEL_TRY(buffer.writeLE(static_cast<u32>(marker->id)));
      KEL_TRY(buffer.writeLE(clampedPosition(marker->position, frames)));
      KEL_TRY(buffer.writeLE(marker->chunkId));
      KEL_TRY(buffer.writeLE(static_cast<u32>(0)));
      KEL_TRY(buffer.writeLE(bytesLow32(marker->blockStart, file.blockAlign_)));
      KEL_TRY(buffer.writeLE(bytesLow32(marker->sampleOffset, file.blockAlign_)));
    }
    KEL_TRY(writeFourCC(out, "cue "));
    KEL_TRY(out.writeLE(static_cast<u32>(4 + buffer.getSize())));
    KEL_TRY(out.writeLE(static_cast<u32>(markers.count())));
    KEL_TRY(buffer.writeTo(out));

    buffer.clear();
    const bool anyRegion = std::any_of(markers.begin(), markers.end(),
                                       [](const CWaveMarker* marker) { return marker->length > 0; });
    if (anyRegion) {
      for (const CWaveMarker* marker : markers) {
        if (marker->length == 0)
          continue;
        KEL_TRY(writeFourCC(buffer, "ltxt"));
        KEL_TRY(buffer.writeLE(static_cast<u32>(20)));
        KEL_TRY(buffer.writeLE(static_cast<u32>(marker->id)));
        KEL_TRY(buffer.writeLE(static_cast<u32>(marker->length)));
        KEL_TRY(writeFourCC(buffer, "rgn "));
        KEL_TRY(file.writeZeros(buffer, 8)); // country, language, dialect, code page
      }
    }
    for (const CWaveMarker* marker : markers) {
      const CString label = latin1Copy(marker->label);
      const i32 n = label.length();
      KEL_TRY(writeFourCC(buffer, "labl"));
      KEL_TRY(buffer.writeLE(static_cast<u32>(n) + 5));
      KEL_TRY(buffer.writeLE(static_cast<u32>(marker->id)));
      KEL_TRY(writeText(buffer, label, n));
      KEL_TRY(file.writeZeros(buffer, (n & 1) == 0 ? 2 : 1));
    }
    KEL_TRY(writeFourCC(out, "LIST"));
    KEL_TRY(out.writeLE(static_cast<u32>(4 + buffer.getSize())));
    KEL_TRY(writeFourCC(out, "adtl"));
    KEL_TRY(buffer.writeTo(out));
  }

  CWriteSeqBuffer info;
  KEL_TRY(file.writeInfoEntry(info, CString("INAM"), file.name_));
  KEL_TRY(file.writeInfoEntry(info, CString("IENG"), file.engineer_));
  KEL_TRY(file.writeInfoEntry(info, CString("ICOP"), file.copyright_));
  KEL_TRY(file.writeInfoEntry(info, CString("ICMT"), file.comment_));
  KEL_TRY(file.writeInfoEntry(info, CString("ISFT"), file.software_));
  for (auto* node = file.infoEntries_.first(); node != nullptr; node = CTreeMap<CString, CString>::next(node))
    KEL_TRY(file.writeInfoEntry(info, node->key, node->value));
  if (info.getSize() > 0) {
    KEL_TRY(writeFourCC(out, "LIST"));
    KEL_TRY(out.writeLE(static_cast<u32>(4 + info.getSize())));
    KEL_TRY(writeFourCC(out, "INFO"));
    KEL_TRY(info.writeTo(out));
  }

  if (const CWaveSampler* sampler = file.sampler_) {
    const u32 loopCount = static_cast<u32>(sampler->loops.count());
    const u32 dataSize = sampler->samplerData.size();
    KEL_TRY(writeFourCC(out, "smpl"));
    KEL_TRY(out.writeLE(36 + 24 * loopCount + dataSize));
    const u64 header[7] = {sampler->manufacturer,  sampler->product,           sampler->samplePeriod,
                           sampler->midiUnityNote, sampler->midiPitchFraction, sampler->smpteFormat,
                           sampler->smpteOffset};
    for (const u64 value : header)
      KEL_TRY(out.writeLE(static_cast<u32>(value)));
    KEL_TRY(out.writeLE(loopCount));
    KEL_TRY(out.writeLE(dataSize));
    for (const CWaveLoop& loop : sampler->loops) {
      KEL_TRY(out.writeLE(static_cast<u32>(loop.cuePointId)));
      KEL_TRY(out.writeLE(static_cast<u32>(loop.type)));
      KEL_TRY(out.writeLE(clampedPosition(loop.start, frames)));
      KEL_TRY(out.writeLE(clampedPosition(loop.end, frames)));
      KEL_TRY(out.writeLE(static_cast<u32>(loop.fraction)));
      KEL_TRY(out.writeLE(static_cast<u32>(loop.playCount)));
    }
    if (dataSize > 0)
      KEL_TRY(out.write(sampler->samplerData.data(), dataSize));
    if ((dataSize & 1) != 0)
      KEL_TRY(file.writeZeros(out, 1));
  }
  return nullptr;
}

} // namespace kel
