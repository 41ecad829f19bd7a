// The metadata chunk readers of CWaveFile: "LIST" "INFO" texts, "LIST" "adtl"
// labels and regions, "cue " points, "smpl", "bext", the two Wave64 metadata
// chunks, and the three text decoders they share.
//
// Every size and count here comes from the file. Each reader works on its own
// remaining count and takes every group of bytes with checkDataLeft before it
// reads it; texts and tables are further capped (kMaxTextBytes, kMaxLoops,
// kMaxSamplerDataBytes) before anything is allocated, so a damaged chunk gives
// an error object and never a large allocation or a read past its chunk.

#include "Other/SoundFile/CWaveFileMetadata.h"
#include "Other/SoundFile/CWaveFile.h"

#include <limits>

namespace kel {

namespace {

constexpr u64 kMaxTextBytes = 131072;
constexpr u64 kMaxLoops = 8192;
constexpr u64 kMaxSamplerDataBytes = 1048576;
// A string's length is an i32; readFixedString refuses anything near that.
constexpr u64 kMaxByteStringBytes = static_cast<u64>(std::numeric_limits<i32>::max() - 16);

// Decimal text of an unsigned 64-bit count (sizes from ds64 and Wave64 headers
// can exceed the signed range).
CString decimalText(u64 value) {
  if (value <= static_cast<u64>(std::numeric_limits<i64>::max()))
    return CString::fromInt64(static_cast<i64>(value));
  char digits[24] = {};
  int i = 23;
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return CString(digits + i);
}

// The four bytes of a chunk id, in file order, each as one 8-bit character
// (zero bytes included).
CString tagFromId(u32 id) {
  CString tag;
  for (int i = 0; i < 4; ++i)
    tag.appendChar(static_cast<char>(static_cast<u8>(id >> (8 * i))));
  return tag;
}

} // namespace

//==== text decoders

CError* CWaveFile::readByteString(CString& target, u64 n) {
  if (n > kMaxByteStringBytes)
    return KEL_ERROR("@kelstr_CWaveFile_readByteString_StringTooLong Invalid or unsupported textual string "
                     "detected (l=%1).",
                     decimalText(n));
  // readFixedString checks n against what the stream holds, or reads in
  // bounded steps when the stream cannot tell, before the text grows.
  KEL_TRY(stream_->readFixedString(static_cast<u32>(n), target));
  return nullptr;
}

CError* CWaveFile::readBWFString(CString& target, u64 n, u64& remaining) {
  if (n == 0) {
    target = CString();
    return nullptr;
  }
  if (n > kMaxTextBytes)
    return KEL_ERROR("@kelstr_CWaveFile_readBWFString_StringTooLong Invalid or unsupported textual string "
                     "detected (l=%1).",
                     decimalText(n));
  KEL_TRY(checkDataLeft(remaining, n));
  // The field keeps its full width in the chunk even when a NUL ends the text early.
  KEL_TRY(stream_->readFixedString(static_cast<u32>(n), target));
  return nullptr;
}

CError* CWaveFile::readUnicodeString(CString& target, u64 n, u64& remaining) {
  if (n > kMaxTextBytes)
    return KEL_ERROR(
        "@kelstr_CWaveFile_readUnicodeString_StringTooLong Invalid or unsupported textual string "
        "detected (l=%1).",
        decimalText(n));
  KEL_TRY(checkDataLeft(remaining, n));
  CByteBuffer bytes;
  bytes.allocate(static_cast<u32>(n));
  if (n > 0)
    KEL_TRY(stream_->read(bytes.data(), static_cast<u32>(n)));
  // Each 16-bit unit is one character (surrogate pairs stay two); the text
  // stays 8-bit until a unit above 255 appears.
  CString text;
  const u8* b = bytes.data();
  for (u64 i = 0; i + 1 < n; i += 2) {
    const u32 unit = static_cast<u32>(b[i]) | static_cast<u32>(b[i + 1]) << 8;
    if (unit == 0)
      break;
    text.appendCode(unit);
  }
  target = std::move(text);
  return nullptr;
}

//==== INFO texts

void CWaveFile::setInfoText(const CString& tag, const CString& text) {
  CString* field = nullptr;
  if (tag == CString("INAM"))
    field = &name_;
  else if (tag == CString("IENG"))
    field = &engineer_;
  else if (tag == CString("ICOP"))
    field = &copyright_;
  else if (tag == CString("ICMT"))
    field = &comment_;
  else if (tag == CString("ISFT"))
    field = &software_;
  if (field != nullptr)
    field->assign(text);
  else
    infoEntries_.findOrInsert(tag)->value.assign(text);
}

//==== "LIST" with its "INFO" and "adtl" sub-chunks

CError* CWaveFile::readWAVELIST(u64 chunkSize) {
  u64 remaining = chunkSize;
  KEL_TRY(checkDataLeft(remaining, 4));
  u32 listType = 0;
  KEL_TRY(stream_->readLE(listType));
  const bool isInfo = listType == waveFourCC("INFO");
  if (!isInfo && listType != waveFourCC("adtl"))
    return nullptr;
  filePos_ += 4;

  // The sub-chunks' pad bytes count against the list's own size.
  const auto act = [&](u64 id, u64 size) -> CError* {
    if (isInfo) {
      if (size > kMaxTextBytes)
        return KEL_ERROR("@kelstr_CWaveFile_readWAVELIST_StringTooLong Invalid or unsupported textual string "
                         "detected (l=%1).",
                         decimalText(size));
      CString text;
      KEL_TRY(readByteString(text, size));
      setInfoText(tagFromId(static_cast<u32>(id)), text);
    } else if (id == waveFourCC("labl")) {
      KEL_TRY(readWAVEListADTLlabl(size));
    } else if (id == waveFourCC("ltxt")) {
      KEL_TRY(readWAVEListADTLltxt(size));
    }
    return nullptr;
  };
  KEL_TRY(walkChunks(remaining, true, false, act));
  return nullptr;
}

namespace {

CWaveMarker* findMarker(const CPtrArray<CWaveMarker>& markers, u32 id) {
  for (CWaveMarker* marker : markers) {
    if (marker->id == id)
      return marker;
  }
  return nullptr;
}

} // namespace

CError* CWaveFile::readWAVEListADTLlabl(u64 chunkSize) {
  u64 remaining = chunkSize;
  KEL_TRY(checkDataLeft(remaining, 4));
  if (remaining < 2)
    return nullptr;
  u32 cuePointId = 0;
  KEL_TRY(stream_->readLE(cuePointId));
  CWaveMarker* marker = findMarker(markers_, cuePointId);
  if (marker == nullptr)
    return nullptr;
  if (remaining > kMaxTextBytes)
    return KEL_ERROR("@kelstr_CWaveFile_readWAVEListADTLlabl_StringTooLong Invalid or unsupported textual "
                     "string detected (l=%1).",
                     decimalText(remaining));
  CString label;
  KEL_TRY(readByteString(label, remaining));
  marker->label = std::move(label);
  return nullptr;
}

CError* CWaveFile::readWAVEListADTLltxt(u64 chunkSize) {
  u64 remaining = chunkSize;
  KEL_TRY(checkDataLeft(remaining, 12));
  if (remaining < 2)
    return nullptr;
  u32 cuePointId = 0;
  u32 sampleLength = 0;
  u32 purpose = 0;
  KEL_TRY(stream_->readLE(cuePointId));
  KEL_TRY(stream_->readLE(sampleLength));
  KEL_TRY(stream_->readLE(purpose));
  if (purpose != waveFourCC("rgn "))
    return nullptr;
  if (CWaveMarker* marker = findMarker(markers_, cuePointId))
    marker->length = sampleLength;
  return nullptr;
}

//==== "cue "

CError* CWaveFile::readWAVEcue(u64 chunkSize) {
  u64 remaining = chunkSize;
  KEL_TRY(checkDataLeft(remaining, 4));
  u32 count = 0;
  KEL_TRY(stream_->readLE(count));
  // Each cue point is taken from the chunk before it is read, so a count the
  // chunk cannot hold fails at the first missing point.
  for (u32 i = 0; i < count; ++i) {
    KEL_TRY(checkDataLeft(remaining, 24));
    u32 fields[6] = {};
    for (u32& field : fields)
      KEL_TRY(stream_->readLE(field));
    if (fields[2] != waveFourCC("data"))
      continue;
    CWaveMarker& marker = addMarker();
    marker.id = fields[0];
    marker.position = fields[1];
    marker.chunkId = fields[2];
    marker.blockStart = fields[4];
    marker.sampleOffset = fields[5];
    marker.length = 0;
  }
  return nullptr;
}

//==== "smpl"

CError* CWaveFile::readWAVEsmpl(u64 chunkSize) {
  u64 remaining = chunkSize;
  KEL_TRY(checkDataLeft(remaining, 36));
  CWaveSampler* record = new CWaveSampler();
  setSampler(record);

  u32 header[9] = {};
  for (u32& value : header)
    KEL_TRY(stream_->readLE(value));
  record->manufacturer = header[0];
  record->product = header[1];
  record->samplePeriod = header[2];
  record->midiUnityNote = header[3];
  record->midiPitchFraction = header[4];
  record->smpteFormat = header[5];
  record->smpteOffset = header[6];
  const u32 loopCount = header[7];
  const u32 dataLength = header[8];
  if (loopCount > kMaxLoops)
    return KEL_ERROR(
        "@kelstr_CWaveFile_readWAVEsmpl_TooManyLoops Invalid or unsupported number of sample loops "
        "detected (c=%1).",
        decimalText(loopCount));
  if (dataLength > kMaxSamplerDataBytes)
    return KEL_ERROR("@kelstr_CWaveFile_readWAVEsmpl_SamplerDataTooLong Invalid or unsupported sampler data "
                     "detected (l=%1).",
                     decimalText(dataLength));

  KEL_TRY(checkDataLeft(remaining, 24 * static_cast<u64>(loopCount)));
  record->loops.setCount(static_cast<i32>(loopCount));
  for (CWaveLoop& loop : record->loops) {
    u32 values[6] = {};
    for (u32& value : values)
      KEL_TRY(stream_->readLE(value));
    loop.cuePointId = values[0];
    loop.type = values[1];
    loop.start = values[2];
    loop.end = values[3];
    loop.fraction = values[4];
    loop.playCount = values[5];
  }

  if (dataLength > 0) {
    KEL_TRY(checkDataLeft(remaining, dataLength));
    record->samplerData.allocate(dataLength);
    KEL_TRY(stream_->read(record->samplerData.data(), dataLength));
  }
  return nullptr;
}

//==== "bext"

CError* CWaveFile::readWAVEbext(u64 chunkSize) {
  u64 remaining = chunkSize;
  CWaveBroadcast* record = new CWaveBroadcast();
  setBroadcast(record);

  KEL_TRY(readBWFString(record->description, 256, remaining));
  KEL_TRY(readBWFString(record->originator, 32, remaining));
  KEL_TRY(readBWFString(record->originatorReference, 32, remaining));
  KEL_TRY(readBWFString(record->originationDate, 10, remaining));
  KEL_TRY(readBWFString(record->originationTime, 8, remaining));

  KEL_TRY(checkDataLeft(remaining, 8));
  u32 low = 0;
  u32 high = 0;
  KEL_TRY(stream_->readLE(low));
  KEL_TRY(stream_->readLE(high));
  record->timeReference = static_cast<i64>(static_cast<u64>(low) | static_cast<u64>(high) << 32);
  KEL_TRY(checkDataLeft(remaining, 2));
  KEL_TRY(stream_->readLE(record->version));
  KEL_TRY(checkDataLeft(remaining, 64));
  KEL_TRY(stream_->read(record->umid, 64));
  KEL_TRY(checkDataLeft(remaining, 190));
  KEL_TRY(stream_->read(record->loudnessAndReserved, 190));

  KEL_TRY(readBWFString(record->codingHistory, remaining, remaining));
  return nullptr;
}

//==== Wave64 summary list and markers

CError* CWaveFile::readWave64Summary(u64 chunkSize) {
  u64 remaining = chunkSize;
  KEL_TRY(checkDataLeft(remaining, 4));
  u32 count = 0;
  KEL_TRY(stream_->readLE(count));
  for (u32 i = 0; i < count; ++i) {
    KEL_TRY(checkDataLeft(remaining, 8));
    u32 id = 0;
    u32 length = 0;
    KEL_TRY(stream_->readLE(id));
    KEL_TRY(stream_->readLE(length));
    CString text;
    KEL_TRY(readUnicodeString(text, length, remaining));
    setInfoText(tagFromId(id), text);
  }
  return nullptr;
}

CError* CWaveFile::readWave64Markers(u64 chunkSize) {
  u64 remaining = chunkSize;
  KEL_TRY(checkDataLeft(remaining, 4));
  u32 count = 0;
  KEL_TRY(stream_->readLE(count));
  for (u32 i = 0; i < count; ++i) {
    KEL_TRY(checkDataLeft(remaining, 32));
    u32 id = 0;
    u32 unused = 0;
    i64 position = 0;
    i64 length = 0;
    u32 nameLength = 0;
    KEL_TRY(stream_->readLE(id));
    KEL_TRY(stream_->readLE(unused));
    KEL_TRY(stream_->readLE(position));
    KEL_TRY(stream_->readLE(length));
    KEL_TRY(stream_->readLE(nameLength));
    KEL_TRY(stream_->readLE(unused));
    // The marker is listed before its name is read: a failing name leaves it
    // with an empty label.
    CWaveMarker& marker = addMarker();
    marker.id = id;
    marker.position = position;
    marker.chunkId = waveFourCC("data");
    marker.length = length > 0 ? length : 0;
    KEL_TRY(readUnicodeString(marker.label, nameLength, remaining));
  }
  return nullptr;
}

} // namespace kel
