/*
 * Picks the source behind a resource name and then hides which one it was. open looks in the
 * resource map first and turns to the disk only for an absolute path; either way the chosen reader
 * lands in stream_. The other methods forward to it through the CPosInputStream interface, each
 * testing stream_ first because it stays null until open has made a reader.
 */
#include "Core/IO/CResourceReader.h"

#include "Core/IO/CFileReader.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CResourceMap.h"

#include <cerrno>

namespace kel {

namespace {

// The file reader turns '\' into '/', so a name starting with either is a path
// from the root for it.
bool isAbsolutePath(const CString& name) {
  // An empty name has no first character to test. It counts as relative, so unless it is embedded
  // open reports it as a missing file.
  if (name.isEmpty())
    return false;
  const u32 first = name.charAt(0);
  return first == '/' || first == '\\';
}

} // namespace

CError* CResourceReader::open(const CString& name) {
  stream_.reset();

  const u8* data = nullptr;
  u32 size = 0;
  if (CResourceMap::find(name, data, size)) {
    // Embedded blocks are written by the build step, which refuses anything of
    // 2 GB or more, so the count fits the memory reader's signed size.
    stream_ = std::make_unique<CMemoryReaderStatic>(data, static_cast<i32>(size));
    return nullptr;
  }

  // stream_ has the base type, so a plain pointer to the file reader is kept for the open call
  // below. Ownership moves before the path test, which is why hasStream() is true even after a
  // refused name.
  auto file = std::make_unique<CFileReader>();
  CFileReader* reader = file.get();
  stream_ = std::move(file);
  if (!isAbsolutePath(name))
    return KEL_ERROR("@kelstr_CResourceReader_open_OpenError Unable to open file '%1' for reading (error %2).",
                     name, CString::fromInt(ENOENT));
  KEL_TRY(reader->open(name, false));
  return nullptr;
}

CError* CResourceReader::notOpenError() const {
  return KEL_ERROR("@kelstr_CResourceReader_NotOpen Resource reader used before it was opened.");
}

const u8* CResourceReader::getMemoryPointer() {
  return stream_ != nullptr ? stream_->getMemoryPointer() : nullptr;
}

CError* CResourceReader::skip(i32 count) {
  if (stream_ == nullptr)
    return notOpenError();
  KEL_TRY(stream_->skip(count));
  return nullptr;
}

CError* CResourceReader::read(void* buffer, u32 count) {
  if (stream_ == nullptr)
    return notOpenError();
  KEL_TRY(stream_->read(buffer, count));
  return nullptr;
}

CError* CResourceReader::readAvailable(void* buffer, u32& count) {
  if (stream_ == nullptr)
    return notOpenError();
  KEL_TRY(stream_->readAvailable(buffer, count));
  return nullptr;
}

CError* CResourceReader::checkRemaining(u64 count, bool& known) {
  if (stream_ == nullptr) {
    // known gets a defined value before the error goes back, so it cannot be read as a size check
    // that was made.
    known = false;
    return notOpenError();
  }
  KEL_TRY(stream_->checkRemaining(count, known));
  return nullptr;
}

CError* CResourceReader::getPosition(u64& position) {
  if (stream_ == nullptr)
    return notOpenError();
  KEL_TRY(stream_->getPosition(position));
  return nullptr;
}

CError* CResourceReader::setPosition(i64 position) {
  if (stream_ == nullptr)
    return notOpenError();
  KEL_TRY(stream_->setPosition(position));
  return nullptr;
}

CError* CResourceReader::getSize(u64& size) {
  if (stream_ == nullptr)
    return notOpenError();
  KEL_TRY(stream_->getSize(size));
  return nullptr;
}

} // namespace kel
