/*
 * Reads files through a descriptor held by the base class and turns each failed system call into
 * an error with the path and error number. An open stores the path and writable flag first, so
 * that its error text can name the file, and sets the descriptor only once the call has succeeded.
 * The exact and the partial read share one limit on the count; they differ in whether a short
 * transfer is an error.
 */
#include "Core/IO/CFileReader.h"

#include "Core/CByteBuffer.h"
#include "Platform/CPosixFile.h"

#include <cerrno>

namespace kel {

CError* CFileReader::readFileContents(const CString& path, CByteBuffer& bytes) {
  CFileReader reader;
  KEL_TRY(reader.open(path, false));
  u32 size = 0;
  // The size is taken once: a file that shrinks before the read fails with the read-beyond-end
  // error, and bytes appended after this point are not picked up.
  KEL_TRY(reader.getSizeInt(size));
  bytes.allocate(size);
  if (size > 0)
    KEL_TRY(reader.read(bytes.data(), size));
  KEL_TRY(reader.close());
  return nullptr;
}

CError* CFileReader::open(const CString& path, bool writable) {
  KEL_TRY(beginOpen(path));
  setWritable(writable);
  if (getPath() == CString("*")) {
    setDescriptor(0);
    setPath(CString("stdin"));
    return nullptr;
  }
  CByteBuffer bytes;
  int errorNumber = 0;
  const int fd = posix::openFile(
      systemPath(bytes), writable ? posix::OpenMode::readWriteCreate : posix::OpenMode::read, errorNumber);
  if (fd < 0)
    return KEL_ERROR("@kelstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2).",
                     getPath(), CString::fromInt(errorNumber));
  setDescriptor(fd);
  return nullptr;
}

CError* CFileReader::skip(i32 count) {
  int errorNumber = 0;
  // A negative count moves back here, whereas the base stream's skip ignores it and the memory
  // reader refuses it.
  if (posix::seek(descriptor(), count, posix::SeekFrom::current, errorNumber) < 0)
    return KEL_ERROR(
        "@kelstr_CFileReader_skip_PosError Unable to increment file's '%1' position by %2 (error %3).",
        getPath(), CString::fromInt(count), CString::fromInt(errorNumber));
  return nullptr;
}

CError* CFileReader::read(void* buffer, u32 count) {
  if (count == 0)
    return nullptr;
  // Preset for a refused count: with the top bit set no read is made, got stays -1 and the error
  // reports EINVAL.
  int errorNumber = EINVAL;
  i64 got = -1;
  if ((count & kTopBit) == 0)
    got = posix::readFully(descriptor(), buffer, count, errorNumber);
  if (got < 0)
    return KEL_ERROR(
        "@kelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (error %3).",
        getPath(), CString::fromInt64(count), CString::fromInt(errorNumber));
  // A short result is not negative, so it needs its own test: asking for 100 bytes with 40 left
  // gives got = 40 and an error naming both numbers.
  if (static_cast<u64>(got) < count)
    return KEL_ERROR("@kelstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 "
                     "bytes, read %3 bytes).",
                     getPath(), CString::fromInt64(count), CString::fromInt64(got));
  return nullptr;
}

CError* CFileReader::readAvailable(void* buffer, u32& count) {
  if (count == 0)
    return nullptr;
  int errorNumber = EINVAL;
  i64 got = -1;
  if ((count & kTopBit) == 0)
    got = posix::readSome(descriptor(), buffer, count, errorNumber);
  if (got < 0)
    return KEL_ERROR(
        "@kelstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (error %3).",
        getPath(), CString::fromInt64(count), CString::fromInt(errorNumber));
  // The cast loses nothing, because count was below 2^31 and one read returns no more than was
  // asked for.
  count = static_cast<u32>(got);
  return nullptr;
}

} // namespace kel
