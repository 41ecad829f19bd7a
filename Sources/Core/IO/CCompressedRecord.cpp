#include "Core/IO/CCompressedRecord.h"

#include "Core/IO/CQuaz.h"
#include "Core/CString.h"
#include "Core/IO/CZipStream.h"
#include "Core/IO/detail/CStreamReadDetail.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace kel {

namespace {

constexpr i32 kZlibRecordLevel = 5;
constexpr u32 kZlibHeaderBytes = 12;
constexpr u32 kQuazHeaderBytes = 16;

u32 adlerOf(const u8* bytes, u32 count) {
  return static_cast<u32>(adler32(1, bytes, count));
}

void storeLE32(u8* bytes, u32 value) {
  streamdetail::toBytes<u32>(bytes, value, false);
}

// Identifiers, checks and decoder results appear in messages as signed numbers.
CString signedText(u32 value) {
  return CString::fromInt(static_cast<i32>(value));
}

CString sizeText(u64 value) {
  return CString::fromInt64(static_cast<i64>(value));
}

u32 recordLimit(u32 maxSize) {
  return std::min(maxSize, kCompressedRecordMaxSize);
}

} // namespace

CError* readCompressedData(CInputStream& stream, CByteBuffer& bytes, u32 id, u32 maxSize) {
  u32 readId = 0;
  KEL_TRY(stream.readLE(readId));
  if (readId != id)
    return KEL_ERROR(
        "@kelstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when reading "
        "compressed data (expected %1, read %2).",
        signedText(id), signedText(readId));
  u8 sizeBytes[4] = {};
  KEL_TRY(stream.read(sizeBytes, sizeof(sizeBytes)));
  u32 check = 0;
  KEL_TRY(stream.readLE(check));
  const u32 computed = adlerOf(sizeBytes, sizeof(sizeBytes));
  if (computed != check)
    return KEL_ERROR("@kelstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when reading "
                     "compressed data (expected %1, read %2).",
                     signedText(check), signedText(computed));

  const u32 size = streamdetail::loadLE32(sizeBytes);
  const u32 limit = recordLimit(maxSize);
  if (size > limit)
    return KEL_ERROR(
        "@kelstr_CInputStream_readCompressedData_TooLarge Uncompressed size too large when reading "
        "compressed data (size %1, limit %2).",
        sizeText(size), sizeText(limit));

  CInputZipStream zip;
  KEL_TRY(zip.open(stream));
  // The size comes from the record and deflate packs up to about a thousand
  // bytes into one, so the buffer grows with the bytes inflated rather than
  // trusting the size up front.
  CByteBuffer data;
  u32 done = 0;
  while (done < size) {
    const u32 step = std::min(size - done, std::max(done, detail::kUntrustedReadStep));
    data.resize(done + step);
    if (CError* error = zip.read(data.data() + done, step))
      return traceError(
          error, KEL_SOURCE_PATH, __LINE__, emptyString,
          "@kelstr_CInputStream_readCompressedData_InvalidData2 Invalid uncompressed data (expected "
          "%1 bytes, read %2).",
          sizeText(size), sizeText(zip.totalOut()));
    done += step;
  }
  // A stream that goes on past the unpacked size does not hold what the record
  // says; its end also carries zlib's own check of the data.
  bool ended = false;
  KEL_TRY(zip.checkEnd(ended));
  if (!ended)
    return KEL_ERROR(
        "@kelstr_CInputStream_readCompressedData_TooLong Invalid uncompressed data (expected %1 bytes, "
        "read more).",
        sizeText(size));
  KEL_TRY(zip.close());
  bytes = std::move(data);
  return nullptr;
}

CError* writeCompressedData(COutputStream& stream, const CByteBuffer& bytes, u32 id) {
  const u32 size = bytes.size();
  if (size > kCompressedRecordMaxSize)
    return KEL_ERROR(
        "@kelstr_COutputStream_writeCompressedData_TooLarge Data too large for a compressed record "
        "(size %1, limit %2).",
        sizeText(size), sizeText(kCompressedRecordMaxSize));
  u8 header[kZlibHeaderBytes] = {};
  storeLE32(header, id);
  storeLE32(header + 4, size);
  storeLE32(header + 8, adlerOf(header + 4, 4));
  KEL_TRY(stream.write(header, sizeof(header)));

  COutputZipStream zip;
  KEL_TRY(zip.open(stream, kZlibRecordLevel));
  if (CError* error = zip.write(bytes.data(), size)) {
    // The record is lost already; finishing the zlib stream would only write
    // to the failing target again.
    destroyError(zip.close());
    return KEL_TRACE(error);
  }
  KEL_TRY(zip.close());
  return nullptr;
}

CError* readCompressedDataQUAZ(CInputStream& stream, CByteBuffer& bytes, u32 id, u32 maxSize) {
  u32 readId = 0;
  KEL_TRY(stream.readLE(readId));
  if (readId != id)
    return KEL_ERROR(
        "@kelstr_CInputStream_readCompressedDataQUAZ_InvalidData Invalid ID encountered when reading "
        "compressed data (expected %1, read %2).",
        signedText(id), signedText(readId));
  u8 sizeBytes[8] = {};
  KEL_TRY(stream.read(sizeBytes, sizeof(sizeBytes)));
  u32 check = 0;
  KEL_TRY(stream.readLE(check));
  const u32 computed = adlerOf(sizeBytes, sizeof(sizeBytes));
  if (computed != check)
    return KEL_ERROR(
        "@kelstr_CInputStream_readCompressedDataQUAZ_HeadCRC Invalid CRC encountered when reading "
        "compressed data (expected %1, read %2).",
        signedText(check), signedText(computed));

  const u32 unpacked = streamdetail::loadLE32(sizeBytes);
  const u32 packed = streamdetail::loadLE32(sizeBytes + 4);
  const u32 limit = recordLimit(maxSize);
  if (unpacked > limit)
    return KEL_ERROR("@kelstr_CInputStream_readCompressedDataQUAZ_TooLarge Uncompressed size too large when "
                     "reading compressed data (size %1, limit %2).",
                     sizeText(unpacked), sizeText(limit));
  // The decoder takes a signed size; a packed size with its top bit set is an
  // invalid stream whatever follows it.
  if (packed > static_cast<u32>(std::numeric_limits<i32>::max()))
    return KEL_ERROR(
        "@kelstr_CInputStream_readCompressedDataQUAZ_InvalidData2 Invalid uncompressed data (expected "
        "%1 bytes, read %2).",
        signedText(unpacked), CString::fromInt(kQuazBadArguments));

  // Packed bytes first: the stream proves it holds them before the unpacked
  // buffer is allocated.
  const u8* source = stream.getMemoryPointer();
  CByteBuffer copy;
  if (source != nullptr)
    KEL_TRY(stream.skip(static_cast<i32>(packed)));
  else {
    KEL_TRY(detail::readStoredBytes(stream, copy, packed));
    source = copy.data();
  }

  CByteBuffer data;
  data.allocate(unpacked);
  i32 result = kQuazBadArguments;
  if (packed == 0)
    result = unpacked == 0 ? 0 : kQuazBadArguments;
  else
    result = decompressQUAZ(source, static_cast<i32>(packed), data.data(), static_cast<i32>(unpacked));
  if (result != static_cast<i32>(unpacked))
    return KEL_ERROR(
        "@kelstr_CInputStream_readCompressedDataQUAZ_InvalidData2 Invalid uncompressed data (expected "
        "%1 bytes, read %2).",
        signedText(unpacked), CString::fromInt(result));
  bytes = std::move(data);
  return nullptr;
}

CError* writeCompressedDataQUAZ(COutputStream& stream, const CByteBuffer& bytes, u32 id) {
  const u32 size = bytes.size();
  if (size > kCompressedRecordMaxSize)
    return KEL_ERROR("@kelstr_COutputStream_writeCompressedDataQUAZ_TooLarge Data too large for a compressed "
                     "record (size %1, limit %2).",
                     sizeText(size), sizeText(kCompressedRecordMaxSize));
  // The limit keeps the bound and the compressor's signed sizes in range.
  const i64 bound = compressBoundQUAZ(static_cast<i64>(size));
  CByteBuffer packedBytes;
  packedBytes.allocate(static_cast<u32>(bound));
  const i32 packed =
      compressQUAZ(bytes.data(), static_cast<i32>(size), packedBytes.data(), static_cast<i32>(bound));
  // Only empty input packs to nothing; anything else would be a record that
  // can never be read back.
  if (packed <= 0 && size > 0)
    return KEL_ERROR(
        "@kelstr_COutputStream_writeCompressedDataQUAZ_Compress QUAZ compression failed (size %1).",
        sizeText(size));

  u8 header[kQuazHeaderBytes] = {};
  storeLE32(header, id);
  storeLE32(header + 4, size);
  storeLE32(header + 8, static_cast<u32>(packed));
  storeLE32(header + 12, adlerOf(header + 4, 8));
  KEL_TRY(stream.write(header, sizeof(header)));
  if (packed > 0)
    KEL_TRY(stream.write(packedBytes.data(), static_cast<u32>(packed)));
  return nullptr;
}

//==== member forms on the stream classes

CError* CInputStream::readCompressedData(CByteBuffer& bytes, u32 id, u32 maxSize) {
  KEL_TRY(::kel::readCompressedData(*this, bytes, id, maxSize == 0 ? kCompressedRecordMaxSize : maxSize));
  return nullptr;
}

CError* CInputStream::readCompressedDataQUAZ(CByteBuffer& bytes, u32 id, u32 maxSize) {
  KEL_TRY(::kel::readCompressedDataQUAZ(*this, bytes, id, maxSize == 0 ? kCompressedRecordMaxSize : maxSize));
  return nullptr;
}

CError* COutputStream::writeCompressedData(const CByteBuffer& bytes, u32 id) {
  KEL_TRY(::kel::writeCompressedData(*this, bytes, id));
  return nullptr;
}

CError* COutputStream::writeCompressedDataQUAZ(const CByteBuffer& bytes, u32 id) {
  KEL_TRY(::kel::writeCompressedDataQUAZ(*this, bytes, id));
  return nullptr;
}

} // namespace kel
