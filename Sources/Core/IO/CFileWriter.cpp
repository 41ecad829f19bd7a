/*
 * Writes files either in place or through a temporary that is renamed over the target.
 * temporaryPath_ tells the two apart: openReplacing has it filled in, commit refuses to run
 * without it, and clearing it means there is no temporary left to remove. Failures inside commit
 * and this class's close both go through discardTemporary. Errors are returned to the caller
 * except in the destructor, which can only log them.
 */
#include "Core/IO/CFileWriter.h"

#include "Core/CByteBuffer.h"
#include "Platform/CPosixFile.h"

#include <cerrno>

namespace kel {

CFileWriter::~CFileWriter() {
  // The base destructor closes the descriptor too but knows nothing of temporaryPath_, so the
  // temporary has to be dropped here.
  if (CError* error = close()) {
    logAndDestroyError(error);
  }
}

//==== opening and closing

CError* CFileWriter::open(const CString& path, bool appending) {
  // beginOpen also closes, but with the base class's close, which would leave the temporary of an
  // abandoned replace behind.
  KEL_TRY(close());
  KEL_TRY(beginOpen(path));
  setWritable(true);
  if (getPath() == CString("*")) {
    setDescriptor(1);
    setPath(CString("stdout"));
    return nullptr;
  }
  if (getPath() == CString("*e")) {
    setDescriptor(2);
    setPath(CString("stderr"));
    return nullptr;
  }
  CByteBuffer bytes;
  int errorNumber = 0;
  const int fd =
      posix::openFile(systemPath(bytes),
                      appending ? posix::OpenMode::writeAppend : posix::OpenMode::writeTruncate, errorNumber);
  if (fd < 0)
    return KEL_ERROR("@kelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                     getPath(), appending ? CString("appending") : CString("rewriting"),
                     CString::fromInt(errorNumber));
  setDescriptor(fd);
  return nullptr;
}

CError* CFileWriter::openReplacing(const CString& path) {
  KEL_TRY(close());
  KEL_TRY(beginOpen(path));
  setWritable(true);
  CByteBuffer bytes;
  int errorNumber = 0;
  // From here the stored path names the target while the descriptor belongs to the temporary, so
  // errors from write and flush name the target. The names "*" and "*e" have no special meaning in
  // this method.
  const int fd = posix::createSiblingTemporary(systemPath(bytes), temporaryPath_, errorNumber);
  if (fd < 0)
    return KEL_ERROR("@kelstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                     getPath(), CString("replacing"), CString::fromInt(errorNumber));
  setDescriptor(fd);
  return nullptr;
}

CError* CFileWriter::commit() {
  if (temporaryPath_.empty())
    return KEL_ERROR(
        "@kelstr_CFileWriter_commit_NotReplacingError Unable to replace file '%1' - file was not "
        "opened for replacing.",
        getPath());
  // Copied because the base close clears the stored path, which the rename and its error text
  // still need.
  const CString target = getPath();
  // The sync must come before the rename; otherwise a crash could leave the target's name on data
  // that never reached the device.
  if (CError* error = flush()) {
    discardTemporary();
    return KEL_TRACE(error);
  }
  // The base version on purpose: this class's own close would delete the temporary that is about
  // to be renamed.
  if (CError* error = CFileBase::close()) {
    discardTemporary();
    return KEL_TRACE(error);
  }
  CByteBuffer bytes;
  target.toUTF8(bytes);
  int errorNumber = 0;
  if (!posix::replaceByRename(temporaryPath_.c_str(), reinterpret_cast<const char*>(bytes.data()),
                              errorNumber)) {
    discardTemporary();
    return KEL_ERROR("@kelstr_CFileWriter_commit_RenameError Unable to replace file '%1' (error %2).", target,
                     CString::fromInt(errorNumber));
  }
  // The temporary has become the target. With its name cleared, a later close or the destructor
  // has nothing to delete.
  temporaryPath_.clear();
  return nullptr;
}

CError* CFileWriter::close() {
  // The error is held back until the temporary is gone, so a failed close does not leave it on
  // disk.
  CError* error = CFileBase::close();
  discardTemporary();
  if (error != nullptr)
    return KEL_TRACE(error);
  return nullptr;
}

void CFileWriter::discardTemporary() noexcept {
  if (temporaryPath_.empty())
    return;
  posix::discardFile(temporaryPath_.c_str());
  temporaryPath_.clear();
}

CError* CFileWriter::flush() {
  int errorNumber = 0;
  if (!posix::syncFile(descriptor(), errorNumber))
    return KEL_ERROR("@kelstr_CFileWriter_flush_FlushError Unable to flush data to file '%1' (error %2).",
                     getPath(), CString::fromInt(errorNumber));
  return nullptr;
}

CError* CFileWriter::replaceFileContents(const CString& path, const void* bytes, u32 count) {
  // Early returns need no cleanup of their own: the writer's destructor closes the file and
  // removes the temporary.
  CFileWriter writer;
  KEL_TRY(writer.openReplacing(path));
  KEL_TRY(writer.write(bytes, count));
  KEL_TRY(writer.commit());
  return nullptr;
}

//==== writing

CError* CFileWriter::write(const void* bytes, u32 count) {
  if (count == 0)
    return nullptr;
  int errorNumber = EINVAL;
  i64 written = -1;
  if ((count & kTopBit) == 0)
    written = posix::writeFully(descriptor(), bytes, count, errorNumber);
  if (written < 0)
    return KEL_ERROR("@kelstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                     getPath(), CString::fromInt(errorNumber));
  if (static_cast<u64>(written) < count)
    return KEL_ERROR("@kelstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 "
                     "bytes, written %3 bytes).",
                     getPath(), CString::fromInt64(count), CString::fromInt64(written));
  return nullptr;
}

} // namespace kel
