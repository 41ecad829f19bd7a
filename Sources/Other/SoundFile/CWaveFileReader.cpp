// CWaveFile: opening, container walks, format chunks, positioning and reading.

#include "Other/SoundFile/CWaveFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace kel {

namespace {

// Chunk ids are read with readLE even in AIFF files, whose sizes are big-endian, so one set of
// constants serves both families.
constexpr u32 kIdRIFF = waveFourCC("RIFF");
constexpr u32 kIdRF64 = waveFourCC("RF64");
constexpr u32 kIdFORM = waveFourCC("FORM");
constexpr u32 kIdriff = waveFourCC("riff");
constexpr u32 kIdWAVE = waveFourCC("WAVE");
constexpr u32 kIdAIFF = waveFourCC("AIFF");
constexpr u32 kIdAIFC = waveFourCC("AIFC");
constexpr u32 kIdFmt = waveFourCC("fmt ");
constexpr u32 kIdDs64 = waveFourCC("ds64");
constexpr u32 kIdData = waveFourCC("data");
constexpr u32 kIdLIST = waveFourCC("LIST");
constexpr u32 kIdCue = waveFourCC("cue ");
constexpr u32 kIdSmpl = waveFourCC("smpl");
constexpr u32 kIdBext = waveFourCC("bext");
constexpr u32 kIdCOMM = waveFourCC("COMM");
constexpr u32 kIdSSND = waveFourCC("SSND");
constexpr u32 kIdNAME = waveFourCC("NAME");
constexpr u32 kIdAUTH = waveFourCC("AUTH");
constexpr u32 kIdCopyright = waveFourCC("(c) ");
constexpr u32 kIdANNO = waveFourCC("ANNO");
constexpr u32 kIdNONE = waveFourCC("NONE");
constexpr u32 kIdsowt = waveFourCC("sowt");
constexpr u32 kIdfl32 = waveFourCC("fl32");
constexpr u32 kIdFL32 = waveFourCC("FL32");
constexpr u32 kIdfl64 = waveFourCC("fl64");

constexpr u16 kTagPCM = 1;
constexpr u16 kTagFloat = 3;
constexpr u16 kTagExtensible = 0xFFFE;

// The lower bound tested next to this limit matters as much: channelCount_ is a divisor in
// readWAVEFormat, so 0 has to be refused before it is stored.
constexpr i32 kMaxChannels = 256;
constexpr u64 kMaxPosition = static_cast<u64>(std::numeric_limits<i64>::max());

// Decimal text of an unsigned 64-bit count (sizes from files may use all 64 bits).
CString decimal(u64 value) {
  if (value <= kMaxPosition)
    return CString::fromInt64(static_cast<i64>(value));
  // The largest 64-bit value has 20 decimal digits, so 24 places are enough. Zero was handled
  // above, so the loop yields at least one digit.
  char digits[24];
  i32 n = 0;
  while (value > 0) {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  CString text;
  // The digits were produced from the lowest upwards, so they are appended from the back.
  while (n > 0)
    text.appendChar(digits[--n]);
  return text;
}

CError* dataError(u64 left, u64 required) {
  return KEL_ERROR("@kelstr_CWaveFile_checkDataLeft_DataError Data composition error (left %1, required %2).",
                   decimal(left), decimal(required));
}

// A chunk of size bytes whose body starts at bodyStart, plus up to padLimit
// alignment bytes, must end at an offset the stream can address; sizes from a
// file can claim any 64-bit value.
bool endAddressable(i64 bodyStart, u64 size, u64 padLimit) {
  // The sum of start, size and padding is not formed, because a size near 2^64 would wrap it to a
  // small number that passes. The size is compared with the room that is left instead.
  return bodyStart >= 0 && size <= kMaxPosition - padLimit - static_cast<u64>(bodyStart);
}

//==== sample conversion: one loop per stored format, chosen once per channel and block

template <bool BigEndian, int Bytes>
inline u64 loadBits(const u8* p) {
  // Assembling byte by byte needs no alignment and does not depend on the host's byte order. The
  // bytes 34 12 give 0x1234 little-endian and 0x3412 big-endian.
  u64 bits = 0;
  for (int i = 0; i < Bytes; ++i)
    bits |= static_cast<u64>(p[BigEndian ? Bytes - 1 - i : i]) << (8 * i);
  return bits;
}

// The stride is the size of a whole frame, so the loop picks one channel out of interleaved data
// and writes it densely to dst.
template <class Convert>
void convertLoop(const u8* src, i32 stride, f64* dst, i32 count, Convert convert) {
  for (i32 i = 0; i < count; ++i, src += stride)
    dst[i] = convert(src);
}

template <bool BigEndian>
void convertOrdered(const u8* src, i32 stride, f64* dst, i32 count, i32 physicalBits, bool isFloat) {
  // Widths are not checked here: a float that is not 32 bits wide is taken as 64, and an unlisted
  // integer width as 32. Callers must have passed readableFormat, and must handle 8-bit samples
  // themselves.
  if (isFloat) {
    if (physicalBits == 32)
      convertLoop(src, stride, dst, count, [](const u8* p) {
        return static_cast<f64>(std::bit_cast<f32>(static_cast<u32>(loadBits<BigEndian, 4>(p))));
      });
    else
      convertLoop(src, stride, dst, count,
                  [](const u8* p) { return std::bit_cast<f64>(loadBits<BigEndian, 8>(p)); });
    return;
  }
  switch (physicalBits) {
  case 16:
    convertLoop(src, stride, dst, count, [](const u8* p) {
      // The cast to i16 restores the sign. 0x8000 becomes -32768 and then exactly -1.0, while
      // 0x7FFF becomes 32767/32768, just below 1.0.
      return static_cast<f64>(static_cast<i16>(loadBits<BigEndian, 2>(p))) * (1.0 / 32768.0);
    });
    break;
  case 24:
    // The top byte's sign is extended by moving it into the sign position first.
    convertLoop(src, stride, dst, count, [](const u8* p) {
      // For example 0xFFFFFF becomes 0xFFFFFF00, which is -256 as an i32, and the arithmetic shift
      // back gives -1. The shift to the left is done unsigned.
      const i32 x = static_cast<i32>(static_cast<u32>(loadBits<BigEndian, 3>(p)) << 8) >> 8;
      return static_cast<f64>(x) * (1.0 / 8388608.0);
    });
    break;
  default:
    convertLoop(src, stride, dst, count, [](const u8* p) {
      // An f64 has 53 significant bits, so a 32-bit sample is converted without rounding.
      return static_cast<f64>(static_cast<i32>(static_cast<u32>(loadBits<BigEndian, 4>(p)))) * (1.0 / 2147483648.0);
    });
    break;
  }
}

} // namespace

//==== opening

CError* CWaveFile::open(const CString& path) {
  KEL_TRY(fileReader_.open(path, false));
  // openFile keeps a pointer to the reader, which is a member here and so lives as long as this
  // object.
  KEL_TRY(openFile(fileReader_));
  return nullptr;
}

// The stream is borrowed, not owned: its address is kept for later reads and skips, so it must
// outlive them. The order is fixed: reset the flags, recognise the container, walk its chunks,
// check what was found, then turn byte counts into frames and seek to frame 0.
CError* CWaveFile::openFile(CPosInputStream& stream) {
  stream_ = &stream;
  // These flags may be left from an earlier open. The defaults suit RIFF files, with little-endian
  // samples and unsigned 8-bit data; the other branches change what differs.
  isWave64_ = false;
  formatFound_ = false;
  dataFound_ = false;
  isRF64_ = false;
  sizesInDs64_ = false;
  littleEndian_ = true;
  unsignedBytes_ = true;
  bigEndianChunks_ = false;

  // Offsets of the walk are stream offsets from the file's first byte, so a
  // stream handed over at another position (or opened before) starts at 0.
  KEL_TRY(stream_->setPosition(0));
  u32 magic = 0;
  KEL_TRY(stream_->readLE(magic));

  u64 remaining = 0;
  bool walked = true;
  if (magic == kIdRIFF || magic == kIdRF64) {
    u32 formSize = 0;
    KEL_TRY(stream_->readLE(formSize));
    remaining = formSize;
    // filePos_ is advanced by hand alongside the stream. Here the id and the 32-bit size, 8 bytes,
    // have been consumed.
    filePos_ = 8;
    isRF64_ = magic == kIdRF64;
    // An RF64 file whose form size is an ordinary number keeps using its 32-bit fields. Only the
    // value 0xFFFFFFFF hands the sizes over to "ds64".
    sizesInDs64_ = isRF64_ && formSize == 0xFFFFFFFFu;
    ds64Found_ = false;
    KEL_TRY(readWAVE(remaining));
  } else if (magic == kIdFORM) {
    u32 formSize = 0;
    KEL_TRY(stream_->readBE(formSize));
    remaining = formSize;
    filePos_ = 8;
    // AIFF starts from big-endian samples and signed bytes. The "sowt" compression type can still
    // flip the sample order later, which is why the order of the chunk sizes has a flag of its
    // own.
    littleEndian_ = false;
    unsignedBytes_ = false;
    bigEndianChunks_ = true;
    KEL_TRY(readAIFF(remaining));
  } else if (magic == kIdriff) {
    CWaveGUID guid;
    // The four bytes already read are the start of a 16-byte GUID, so the stream goes back to read
    // it whole. If it doesn't match, walked stays false and the general check below reports the
    // file.
    KEL_TRY(stream_->setPosition(0));
    KEL_TRY(readGUID(*stream_, guid));
    walked = compareGUID(guid, kWave64RiffGUID);
    if (walked) {
      u64 formSize = 0;
      KEL_TRY(stream_->readLE(formSize));
      // The form size counts its own 24-byte header; a smaller one would make
      // the remaining count wrap around.
      if (formSize < 24)
        return KEL_TRACE(dataError(formSize, 24));
      remaining = formSize - 24;
      filePos_ = 24;
      isWave64_ = true;
      KEL_TRY(readWAVE(remaining));
    }
  } else {
    return KEL_ERROR("@kelstr_CWaveFile_openFile_UnrecognizedFileType Unrecognized file type '%1'.",
                     CString::fromInt64(magic));
  }

  if (!walked || !formatFound_ || !dataFound_)
    return KEL_ERROR("@kelstr_CWaveFile_openFile_InvalidFile File lacks recognized PCM sound data.");

  // A data size taken from "ds64" is not bounded by any chunk walk: the last
  // sample byte must still be addressable.
  if (dataSize_ > 0 && !endAddressable(dataOffset_, static_cast<u64>(dataSize_), 0))
    return KEL_TRACE(dataError(dataOffset_ >= 0 ? kMaxPosition - static_cast<u64>(dataOffset_) : 0,
                               static_cast<u64>(dataSize_)));

  // Until now the markers hold byte offsets. They are converted only after the walk because a "cue
  // " chunk may come before "fmt ", when the block size is not yet known.
  for (CWaveMarker* marker : markers_) {
    marker->blockStart /= blockAlign_;
    marker->sampleOffset /= blockAlign_;
  }
  // A partial frame at the end is dropped: 1003 bytes in blocks of 4 give 250 frames. This also
  // replaces the count that an AIFF "COMM" chunk supplied.
  frameCount_ = dataSize_ / blockAlign_;
  // Besides seeking, this call allocates the frame buffer and repeats the format check, so an open
  // that succeeds is ready for readSamples.
  KEL_TRY(setSamplePos(0));
  return nullptr;
}

CError* CWaveFile::readWAVE(u64& remaining) {
  // The size as declared in the header is kept because remaining shrinks during the walk, and the
  // "ds64" correction needs the difference from the original value.
  const u64 formSize = remaining;
  if (isWave64_) {
    KEL_TRY(checkDataLeft(remaining, 16));
    CWaveGUID guid;
    KEL_TRY(readGUID(*stream_, guid));
    if (!compareGUID(guid, kWave64WaveGUID))
      return KEL_ERROR("@kelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE64 header.");
    filePos_ += 16;
  } else {
    KEL_TRY(checkDataLeft(remaining, 4));
    u32 formType = 0;
    KEL_TRY(stream_->readLE(formType));
    if (formType != kIdWAVE)
      return KEL_ERROR("@kelstr_CWaveFile_readWAVE_InvalidHeader Invalid WAVE header ('%1').",
                       CString::fromInt64(formType));
    filePos_ += 4;
  }

  // Every header takes at least 8 bytes from remaining, so the walk ends.
  const auto act = [&](u64 id, u64 size) -> CError* {
    switch (id) {
    case kIdFmt:
      KEL_TRY(readWAVEFormat(size));
      break;
    case kIdDs64: {
      u64 riffSize = 0;
      u64 ds64DataSize = 0;
      KEL_TRY(readDS64(size, riffSize, ds64DataSize));
      // Stored as read; a size beyond the signed range turns negative and
      // fails the open's frame check, one beyond the stream fails the read.
      dataSize_ = static_cast<i64>(ds64DataSize);
      ds64Found_ = true;
      // With a real size of 5,000,000,000 and the placeholder 4,294,967,295, remaining grows by
      // 705,032,705. What the walk has already consumed stays subtracted. The change reaches the
      // walk because remaining is captured by reference.
      if (sizesInDs64_) {
        // The remaining count then counts from the real form size. A real size
        // below what the walk has already passed ends the walk.
        if (riffSize >= formSize)
          remaining += riffSize - formSize;
        else
          remaining -= std::min(remaining, formSize - riffSize);
      }
      break;
    }
    case kIdData:
      // readChunkHeader has already moved filePos_ past the header, so it points at the first
      // sample byte. The samples are not read here; setSamplePos seeks to them later.
      dataOffset_ = filePos_;
      // For RF64 with deferred sizes this stores back the "ds64" value, since readChunkHeader has
      // put it in place of the 32-bit field.
      dataSize_ = static_cast<i64>(size);
      dataFound_ = true;
      break;
    case kIdLIST:
      KEL_TRY(readWAVELIST(size));
      break;
    case kIdCue:
      KEL_TRY(readWAVEcue(size));
      break;
    case kIdSmpl:
      KEL_TRY(readWAVEsmpl(size));
      break;
    case kIdBext:
      KEL_TRY(readWAVEbext(size));
      break;
    case kWave64SummaryId:
      KEL_TRY(readWave64Summary(size));
      break;
    case kWave64MarkersId:
      KEL_TRY(readWave64Markers(size));
      break;
    default:
      break;
    }
    return nullptr;
  };
  KEL_TRY(walkChunks(remaining, false, false, act));
  return nullptr;
}

// On success remaining has already been charged for header and body, filePos_ stands at the body,
// and end is where the next header starts, padding included. A chunk handler therefore has to
// watch only its own size.
CError* CWaveFile::readChunkHeader(u64& remaining, u64& id, u64& size, i64& end, bool takePadFromParent) {
  if (isWave64_) {
    KEL_TRY(checkDataLeft(remaining, 24));
    CWaveGUID guid;
    KEL_TRY(readGUID(*stream_, guid));
    KEL_TRY(stream_->readLE(size));
    // The size counts the 24-byte header: a smaller one would send the walk
    // backwards.
    if (size < 24)
      return KEL_TRACE(dataError(size, 24));
    filePos_ += 24;
    size -= 24;
    // Checked before end is computed, so that the cast and the addition below cannot overflow an
    // i64.
    if (!endAddressable(filePos_, size, 8))
      return KEL_TRACE(dataError(remaining, size));
    KEL_TRY(checkDataLeft(remaining, size));
    end = filePos_ + static_cast<i64>(size);
    // Wave64 chunks are aligned to 8 bytes: a body of 20 bytes gets 4 of padding, so end lies 24
    // bytes after the body's start.
    if (size % 8 != 0) {
      const u64 pad = 8 - size % 8;
      KEL_TRY(checkDataLeft(remaining, pad));
      end += static_cast<i64>(pad);
    }
    // GUIDs are mapped to the same ids that RIFF chunks use, so one switch in readWAVE serves
    // both. An unknown GUID becomes 0, which matches no case and is ignored.
    if (compareGUID(guid, kWave64FmtGUID))
      id = kIdFmt;
    else if (compareGUID(guid, kWave64DataGUID))
      id = kIdData;
    else if (compareGUID(guid, kWave64BextGUID))
      id = kIdBext;
    else if (compareGUID(guid, kWave64SummaryGUID))
      id = kWave64SummaryId;
    else if (compareGUID(guid, kWave64MarkersGUID))
      id = kWave64MarkersId;
    else
      id = 0;
    return nullptr;
  }

  KEL_TRY(checkDataLeft(remaining, 8));
  u32 id32 = 0;
  u32 size32 = 0;
  KEL_TRY(stream_->readLE(id32));
  if (bigEndianChunks_)
    KEL_TRY(stream_->readBE(size32));
  else
    KEL_TRY(stream_->readLE(size32));
  id = id32;
  size = size32;
  // The 32-bit data size is a placeholder here, so "ds64" must have come earlier in the file. A
  // value that was stored as negative turns back into its large unsigned form and fails the range
  // check below.
  if (sizesInDs64_ && id32 == kIdData) {
    if (!ds64Found_)
      return KEL_ERROR("@kelstr_CWaveFile_readWAVE_DS64ChunkNotFound The required 'ds64' chunk not found when "
                       "loading sample data.");
    size = static_cast<u64>(dataSize_);
  }
  filePos_ += 8;
  if (!endAddressable(filePos_, size, 1))
    return KEL_TRACE(dataError(remaining, size));
  KEL_TRY(checkDataLeft(remaining, size));
  end = filePos_ + static_cast<i64>(size);
  // RIFF and AIFF chunks are aligned to 2 bytes, so a 5-byte body ends 6 bytes on. end counts the
  // pad byte in both cases, but remaining is charged for it only on request, so that a missing
  // final pad byte need not be an error.
  if (size % 2 != 0) {
    if (takePadFromParent)
      KEL_TRY(checkDataLeft(remaining, 1));
    end += 1;
  }
  return nullptr;
}

CError* CWaveFile::readAIFF(u64& remaining) {
  KEL_TRY(checkDataLeft(remaining, 4));
  u32 formType = 0;
  KEL_TRY(stream_->readLE(formType));
  if (formType != kIdAIFF && formType != kIdAIFC)
    return KEL_ERROR("@kelstr_CWaveFile_readAIFF_InvalidHeader Invalid AIFF header ('%1').",
                     CString::fromInt64(formType));
  filePos_ += 4;

  // A damaged or cut-off tail keeps what was read before it.
  const auto act = [&](u64 id, u64 size) -> CError* {
    switch (id) {
    case kIdCOMM:
      KEL_TRY(readAIFFFormat(size, formType));
      break;
    case kIdSSND: {
      // The body starts with two 32-bit fields, of which only the offset is used. With size 1008
      // and offset 0, the samples start 8 bytes into the body and take 1000 bytes.
      u64 chunkLeft = size;
      KEL_TRY(checkDataLeft(chunkLeft, 8));
      u32 offset = 0;
      KEL_TRY(stream_->readBE(offset));
      dataOffset_ = filePos_ + 8 + static_cast<i64>(offset);
      // May turn negative when the offset overshoots the chunk; opening then
      // fails in its frame check.
      dataSize_ = static_cast<i64>(size) - 8 - static_cast<i64>(offset);
      dataFound_ = true;
      break;
    }
    case kIdNAME:
      KEL_TRY(readByteString(name_, size));
      break;
    case kIdAUTH:
      KEL_TRY(readByteString(engineer_, size));
      break;
    case kIdCopyright:
      KEL_TRY(readByteString(copyright_, size));
      break;
    case kIdANNO:
      KEL_TRY(readByteString(comment_, size));
      break;
    default:
      break;
    }
    return nullptr;
  };
  KEL_TRY(walkChunks(remaining, false, true, act));
  return nullptr;
}

//==== format chunks

CError* CWaveFile::checkDataLeft(u64& remaining, u64 required) {
  // The comparison comes first because the unsigned subtraction would wrap. On failure remaining
  // is left as it was, so the message shows the true amount.
  if (remaining < required)
    return dataError(remaining, required);
  remaining -= required;
  return nullptr;
}

CError* CWaveFile::readWAVEFormat(u64 chunkSize) {
  u64 left = chunkSize;
  // The fields shared by the accepted tags take 14 bytes: 2 + 2 + 4 + 4 + 2. The bits field is
  // charged separately in each branch, which makes 16 for a plain header and 40 for an extensible
  // one.
  KEL_TRY(checkDataLeft(left, 14));
  u16 tag = 0;
  u16 channels = 0;
  KEL_TRY(stream_->readLE(tag));
  KEL_TRY(stream_->readLE(channels));
  if (channels < 1 || channels > kMaxChannels)
    return KEL_ERROR("@kelstr_CWaveFile_readWAVEFormat_ChannelCountError Unsupported channel count '%1'.",
                     CString::fromInt(channels));
  channelCount_ = channels;

  u32 rate = 0;
  u32 bytesPerSecond = 0;
  u16 align = 0;
  KEL_TRY(stream_->readLE(rate));
  sampleRate_ = static_cast<f64>(rate);
  KEL_TRY(stream_->readLE(bytesPerSecond));
  KEL_TRY(stream_->readLE(align));
  blockAlign_ = align;
  // The container width comes from the block size, not from the bits field. A block of 6 bytes
  // with 2 channels gives 24 physical bits, while a bits field of 20 becomes the real depth inside
  // them.
  physicalBits_ = blockAlign_ * 8 / channelCount_;

  u16 bits = 0;
  if (tag == kTagExtensible) {
    KEL_TRY(checkDataLeft(left, 2));
    KEL_TRY(stream_->readLE(bits));
    realBits_ = bits;
    if (bits == 0)
      return KEL_ERROR("@kelstr_CWaveFile_readWAVEFormat_WaveExtError Unsupported extensible WAVE format.");
    KEL_TRY(checkDataLeft(left, 2));
    u16 extensionSize = 0;
    KEL_TRY(stream_->readLE(extensionSize));
    // The extension holds 2 bytes of valid bits, 4 of channel mask and 16 of sub-format GUID, 22
    // in all.
    if (extensionSize < 22)
      return KEL_ERROR("@kelstr_CWaveFile_readWAVEFormat_WaveExtErrorSize Unsupported extensible WAVE format (block "
                       "size '%1').",
                       CString::fromInt(extensionSize));
    KEL_TRY(checkDataLeft(left, 22));
    u16 validBits = 0;
    u32 mask = 0;
    CWaveGUID subFormat;
    KEL_TRY(stream_->readLE(validBits));
    realBits_ = validBits; // 0 is left to checkFormat
    KEL_TRY(stream_->readLE(mask));
    channelMask_ = mask;
    KEL_TRY(readGUID(*stream_, subFormat));
    if (compareGUID(subFormat, kWaveSubFormatPCM))
      isFloat_ = false;
    else if (compareGUID(subFormat, kWaveSubFormatFloat))
      isFloat_ = true;
    else
      return KEL_ERROR("@kelstr_CWaveFile_readWAVEFormat_WaveExtFmtError Unsupported extensible WAVE format.");
  } else if (tag == kTagFloat || tag == kTagPCM) {
    KEL_TRY(checkDataLeft(left, 2));
    isFloat_ = tag == kTagFloat;
    // A plain header carries no mask, so one left from an earlier format must not survive.
    channelMask_ = 0;
    KEL_TRY(stream_->readLE(bits));
    realBits_ = bits;
  } else {
    return KEL_ERROR("@kelstr_CWaveFile_readWAVEFormat_TagError Unsupported format tag '%1'.", CString::fromInt(tag));
  }
  KEL_TRY(checkFormat());
  return nullptr;
}

CError* CWaveFile::readDS64(u64 chunkSize, u64& riffSize, u64& dataSize) {
  u64 left = chunkSize;
  KEL_TRY(checkDataLeft(left, 16));
  u32 riffLow = 0;
  u32 riffHigh = 0;
  u32 dataLow = 0;
  u32 dataHigh = 0;
  KEL_TRY(stream_->readLE(riffLow));
  KEL_TRY(stream_->readLE(riffHigh));
  KEL_TRY(stream_->readLE(dataLow));
  KEL_TRY(stream_->readLE(dataHigh));
  // The low word comes first. Low 0x2A05F200 with high 1 gives 5,000,000,000. The high word is
  // widened before the shift, because shifting a u32 by 32 is undefined.
  riffSize = riffLow | static_cast<u64>(riffHigh) << 32;
  dataSize = dataLow | static_cast<u64>(dataHigh) << 32;
  return nullptr;
}

CError* CWaveFile::readAIFFFormat(u64 chunkSize, u32 formType) {
  u64 left = chunkSize;
  // 2 bytes of channels, 4 of frames, 2 of sample size and 10 of extended-precision rate.
  KEL_TRY(checkDataLeft(left, 18));
  u16 channels = 0;
  KEL_TRY(stream_->readBE(channels));
  if (channels < 1 || channels > kMaxChannels)
    return KEL_ERROR("@kelstr_CWaveFile_readAIFFFormat_ChannelCountError Unsupported channel count '%1'.",
                     CString::fromInt(channels));
  channelCount_ = channels;

  u32 frames = 0;
  u16 sampleSize = 0;
  KEL_TRY(stream_->readBE(frames));
  frameCount_ = frames;
  KEL_TRY(stream_->readBE(sampleSize));
  realBits_ = sampleSize;
  KEL_TRY(readExtended80(*stream_, sampleRate_));
  // 64 is let through for the float types of AIFC; checkFormat refuses it for integers.
  if (sampleSize != 8 && sampleSize != 16 && sampleSize != 24 && sampleSize != 32 && sampleSize != 64)
    return KEL_ERROR("@kelstr_CWaveFile_readAIFFFormat_UnsupportedBitFormat Unsupported AIFF file format, bits %1.",
                     CString::fromInt(sampleSize));
  physicalBits_ = sampleSize;
  blockAlign_ = sampleSize * channelCount_ / 8;
  isFloat_ = false;
  channelMask_ = 0;

  if (formType == kIdAIFC) {
    KEL_TRY(checkDataLeft(left, 4));
    u32 compression = 0;
    KEL_TRY(stream_->readLE(compression)); // the four characters in file order
    // AIFF began with littleEndian_ false, so the flip selects little-endian samples. Chunk sizes
    // stay big-endian.
    if (compression == kIdsowt)
      littleEndian_ = !littleEndian_;
    else if (compression == kIdfl32 || compression == kIdFL32 || compression == kIdfl64)
      isFloat_ = true;
    else if (compression != kIdNONE)
      return KEL_ERROR("@kelstr_CWaveFile_readAIFFFormat_UnsupportedFormat Unsupported AIFF file format.");
  }
  KEL_TRY(checkFormat());
  return nullptr;
}

CError* CWaveFile::readExtended80(CInputStream& stream, f64& value) {
  u8 b[10];
  KEL_TRY(stream.read(b, sizeof(b)));
  const bool negative = (b[0] & 0x80) != 0;
  // The number has a sign bit, 15 exponent bits with a bias of 16383, and a 64-bit mantissa with
  // an explicit integer bit. The two halves are scaled by the bias plus 31 and plus 63, hence
  // 16414 and 16446. For 44100 the exponent is 16398 and hi is 0xAC440000, so hi times 2^-16 gives
  // 44100.
  const i32 exponent = (b[0] & 0x7F) << 8 | b[1];
  const u32 hi = static_cast<u32>(b[2]) << 24 | static_cast<u32>(b[3]) << 16 | static_cast<u32>(b[4]) << 8 | b[5];
  const u32 lo = static_cast<u32>(b[6]) << 24 | static_cast<u32>(b[7]) << 16 | static_cast<u32>(b[8]) << 8 | b[9];
  f64 result = 0.0;
  // NaN patterns share this exponent and also become infinite, which checkFormat then refuses.
  if (exponent == 0x7FFF)
    result = std::numeric_limits<f64>::infinity();
  else if (exponent != 0 || hi != 0 || lo != 0)
    result = std::ldexp(static_cast<f64>(hi), exponent - 16414) + std::ldexp(static_cast<f64>(lo), exponent - 16446);
  value = negative ? -result : result;
  return nullptr;
}

CError* CWaveFile::checkFormat() {
  if (!isFloat_) {
    if (physicalBits_ != 8 && physicalBits_ != 16 && physicalBits_ != 24 && physicalBits_ != 32)
      return KEL_ERROR("@kelstr_CWaveFile_checkFormat_BitDepthError Unsupported physical bit depth '%1'.",
                       CString::fromInt(physicalBits_));
    // Fewer real than physical bits is normal, such as 20 in a 24-bit container; more could not be
    // stored.
    if (realBits_ < 1 || realBits_ > 32 || realBits_ > physicalBits_)
      return KEL_ERROR("@kelstr_CWaveFile_checkFormat_RealBitDepthError Unsupported real bit depth '%1' (physical "
                       "'%2').",
                       CString::fromInt(realBits_), CString::fromInt(physicalBits_));
  } else {
    if (realBits_ != 32 && realBits_ != 64)
      return KEL_ERROR("@kelstr_CWaveFile_checkFormat_BitDepthIEEEError Unsupported IEEE floating point bit depth "
                       "'%1'.",
                       CString::fromInt(realBits_));
    if (realBits_ != physicalBits_)
      return KEL_ERROR("@kelstr_CWaveFile_checkFormat_BitDepthMismatch Real bit depth '%1' is not equal to physical "
                       "bit depth '%2'.",
                       CString::fromInt(realBits_), CString::fromInt(physicalBits_));
  }
  // Positions and durations divide by the rate: a file without a positive,
  // finite one cannot be played or converted. (A WAVE rate is a u32, so only 0
  // reaches this; AIFF's extended number can also be negative or infinite.)
  if (!(sampleRate_ > 0.0) || !std::isfinite(sampleRate_)) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", sampleRate_);
    return KEL_ERROR("@kelstr_CWaveFile_checkFormat_SampleRateError Unsupported sample rate '%1'.",
                     CString::fromUTF8(text));
  }
  // Set last, so that a format which failed a test above does not count as found when openFile
  // looks at the flag.
  formatFound_ = true;
  return nullptr;
}

CError* CWaveFile::readGUID(CInputStream& stream, CWaveGUID& guid) {
  // The first three fields are stored as little-endian integers and the last eight bytes in plain
  // order, so the GUID cannot be read as one block on every host.
  KEL_TRY(stream.readLE(guid.data1));
  KEL_TRY(stream.readLE(guid.data2));
  KEL_TRY(stream.readLE(guid.data3));
  KEL_TRY(stream.read(guid.data4, sizeof(guid.data4)));
  return nullptr;
}

bool CWaveFile::compareGUID(const CWaveGUID& a, const CWaveGUID& b) noexcept {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
    return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i])
      return false;
  }
  return true;
}

//==== positioning and reading

bool CWaveFile::readableFormat() const noexcept {
  // What the walk validated; guards reads after a failed open or after the
  // format was changed through the setters, so a frame never reaches past
  // its block.
  if (stream_ == nullptr || channelCount_ < 1 || blockAlign_ < 1 || blockAlign_ > 65535)
    return false;
  const bool widthOk = isFloat_ ? (physicalBits_ == 32 || physicalBits_ == 64)
                                : (physicalBits_ == 8 || physicalBits_ == 16 || physicalBits_ == 24 ||
                                   physicalBits_ == 32);
  // A block may be larger than its samples need: 2 channels of 24 bits use 6 bytes, and a block of
  // 8 is accepted, with the stride stepping over the rest.
  return widthOk && static_cast<i64>(channelCount_) * (physicalBits_ / 8) <= blockAlign_;
}

CError* CWaveFile::setSamplePos(i64 pos) {
  // A position equal to frameCount_ is allowed and means the end; the next readSamples then
  // reports -1.
  if (pos < 0 || pos > frameCount_)
    return KEL_ERROR("@kelstr_CWaveFile_setSamplePos_BeyondEndError Changing read position (%1) beyond available "
                     "sample data (%2) is not allowed.",
                     CString::fromInt64(pos), CString::fromInt64(frameCount_));
  if (!readableFormat())
    return KEL_ERROR("@kelstr_CWaveFile_setSamplePos_NotOpen No sound file with a valid format is open for reading.");
  // The block size is at most 65535 here, so with 16384 frames the product is 1,073,725,440 and
  // fits a u32.
  const u32 bufferBytes = static_cast<u32>(blockAlign_) * kBufferFrames;
  if (frameBuffer_.size() < bufferBytes)
    frameBuffer_.allocate(bufferBytes);
  // Emptying the buffer forces the next read to fetch from the new position. framePos_ counts
  // frames taken from the stream, so it runs ahead of the caller by the bufferFrames_ -
  // bufferIndex_ frames still waiting.
  bufferFrames_ = 0;
  bufferIndex_ = 0;
  framePos_ = pos;
  // pos <= frameCount, and the open checked that the data's end is addressable.
  KEL_TRY(stream_->setPosition(dataOffset_ + static_cast<i64>(blockAlign_) * pos));
  return nullptr;
}

// Each channel pointer needs room for wanted frames. framesRead falls short of wanted only when
// the data ends, and is -1 when nothing is left or no valid format is open; neither case returns
// an error.
CError* CWaveFile::readSamples(f64* const* channels, i32 wanted, i32& framesRead) {
  if (wanted < 0)
    wanted = 0;
  if (!readableFormat()) {
    framesRead = -1;
    return nullptr;
  }
  const i32 bytesPerSample = physicalBits_ / 8;
  i32 done = 0;
  for (;;) {
    // The refill comes before the test for completion, so even a request for 0 frames reports the
    // end of the data as -1. With 20000 frames and as many wanted, the blocks hold 16384 and 3616,
    // and the third refill finds nothing and returns 20000.
    if (bufferIndex_ == bufferFrames_) {
      bufferIndex_ = 0;
      const i64 left = frameCount_ - framePos_;
      const i32 n = left < kBufferFrames ? static_cast<i32>(left > 0 ? left : 0) : kBufferFrames;
      bufferFrames_ = n;
      if (n == 0) {
        framesRead = done > 0 ? done : -1;
        return nullptr;
      }
      const u32 bytes = static_cast<u32>(n) * static_cast<u32>(blockAlign_);
      if (frameBuffer_.size() < bytes)
        frameBuffer_.allocate(static_cast<u32>(blockAlign_) * kBufferFrames);
      KEL_TRY(stream_->read(frameBuffer_.data(), bytes));
      framePos_ += n;
    }
    if (done == wanted) {
      framesRead = done;
      return nullptr;
    }
    // A pass stops at the end of the request or of the buffer, whichever is nearer.
    const i32 k = std::min(wanted - done, bufferFrames_ - bufferIndex_);
    const u8* frame = frameBuffer_.data() + static_cast<std::size_t>(blockAlign_) * static_cast<u32>(bufferIndex_);
    for (i32 c = 0; c < channelCount_; ++c) {
      const u8* src = frame + c * bytesPerSample;
      f64* dst = channels[c] + done;
      if (!isFloat_ && physicalBits_ == 8) {
        // Unsigned bytes are centred on 128: 0 gives -1.0, 128 gives 0.0 and 255 gives 127/128.
        // Signed AIFF bytes need no offset.
        if (unsignedBytes_)
          convertLoop(src, blockAlign_, dst, k, [](const u8* p) { return (static_cast<f64>(*p) - 128.0) * (1.0 / 128.0); });
        else
          convertLoop(src, blockAlign_, dst, k,
                      [](const u8* p) { return static_cast<f64>(static_cast<i8>(*p)) * (1.0 / 128.0); });
      } else if (littleEndian_) {
        convertOrdered<false>(src, blockAlign_, dst, k, physicalBits_, isFloat_);
      } else {
        convertOrdered<true>(src, blockAlign_, dst, k, physicalBits_, isFloat_);
      }
    }
    bufferIndex_ += k;
    done += k;
  }
}

CError* CWaveFile::skipSamples(i32 count, i32& framesSkipped) {
  if (count < 0)
    count = 0;
  if (!readableFormat()) {
    framesSkipped = -1;
    return nullptr;
  }
  i32 done = 0;
  // Frames already in the buffer are used up first. The stream stands behind them, so skipping
  // there straight away would jump over the wrong frames.
  while (bufferIndex_ != bufferFrames_) {
    if (count == 0) {
      framesSkipped = done;
      return nullptr;
    }
    const i32 m = std::min(count, bufferFrames_ - bufferIndex_);
    bufferIndex_ += m;
    done += m;
    count -= m;
  }
  const i64 left = frameCount_ - framePos_;
  if (left > 0) {
    // The skip is cut at the end of the data, so framesSkipped can be less than the request.
    const i32 n = left < count ? static_cast<i32>(left) : count;
    // The stream skips by an i32 byte count: large skips go in steps.
    const i32 stepFrames = std::numeric_limits<i32>::max() / blockAlign_;
    // With the largest block of 65535 bytes a step is at most 32768 frames, and step * blockAlign_
    // stays within an i32.
    for (i32 rest = n; rest > 0;) {
      const i32 step = std::min(rest, stepFrames);
      KEL_TRY(stream_->skip(step * blockAlign_));
      rest -= step;
    }
    // The buffer is empty at this point, so moving framePos_ is enough to keep it in line with the
    // stream.
    framePos_ += n;
    framesSkipped = done + n;
    return nullptr;
  }
  // As in readSamples, -1 means the end was reached with nothing skipped; frames taken from the
  // buffer are still reported.
  framesSkipped = done > 0 ? done : -1;
  return nullptr;
}

} // namespace kel
