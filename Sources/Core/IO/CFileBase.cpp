/*
 * Keeps one POSIX descriptor together with its path, its lock flag and its writable flag, and
 * supplies the opening, position, locking, truncating and closing steps that work on them. A
 * negative descriptor_ means no file is held. Size, lock, unlock and truncate all depend on the
 * descriptor's single file position, so the methods that move it for their own purposes put it
 * back on success, except inherit() and close(). Failures come back as a CError with the system
 * error number in the text, and null means success.
 */
#include "Core/IO/CFileBase.h"

#include "Core/CByteBuffer.h"
#include "Core/NumberText.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CPosixFile.h"

namespace kel {

namespace {

CString errorText(int errorNumber) {
  return CString::fromInt(errorNumber);
}

} // namespace

// A destructor cannot return the error, so a failed close is logged and the error destroyed here.
CFileBase::~CFileBase() {
  if (CError* error = close()) {
    logAndDestroyError(error);
  }
}

//==== opening

CError* CFileBase::beginOpen(const CString& path) {
  KEL_TRY(close());
  path_ = path;
  const i32 n = path_.length();
  if (path_.isWide()) {
    u32* c = path_.chars32();
    for (i32 i = 0; i < n; ++i)
      if (c[i] == '\\')
        c[i] = '/';
  } else {
    u8* c = path_.chars8();
    for (i32 i = 0; i < n; ++i)
      if (c[i] == '\\')
        c[i] = '/';
  }
  locked_ = 0;
  return nullptr;
}

// The returned pointer points into bytes, so it is valid only while the caller keeps that buffer
// alive and unchanged.
const char* CFileBase::systemPath(CByteBuffer& bytes) const {
  path_.toUTF8(bytes);
  return reinterpret_cast<const char*>(bytes.data());
}

//==== position

CError* CFileBase::getPosition(u64& position) {
  int errorNumber = 0;
  const i64 at = posix::seek(descriptor_, 0, posix::SeekFrom::current, errorNumber);
  if (at < 0)
    return KEL_ERROR("@kelstr_CFileBase_getPosition_PosError Unable to get file's '%1' position (error %2).",
                     path_, errorText(errorNumber));
  position = static_cast<u64>(at);
  return nullptr;
}

CError* CFileBase::setPosition(i64 position) {
  int errorNumber = 0;
  if (posix::seek(descriptor_, position, posix::SeekFrom::start, errorNumber) < 0)
    return KEL_ERROR(
        "@kelstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 (error %3).", path_,
        CString::fromInt64(position), errorText(errorNumber));
  return nullptr;
}

// Finds the size by seeking to the end and then back to the noted position. If the way back fails,
// the call fails too, because the caller's next read or write would otherwise happen at the end of
// the file.
CError* CFileBase::getSize(u64& size) {
  int errorNumber = 0;
  const i64 noted = posix::seek(descriptor_, 0, posix::SeekFrom::current, errorNumber);
  i64 end = -1;
  if (noted >= 0)
    end = posix::seek(descriptor_, 0, posix::SeekFrom::end, errorNumber);
  if (end >= 0 && posix::seek(descriptor_, noted, posix::SeekFrom::start, errorNumber) < 0)
    end = -1;
  if (end < 0)
    return KEL_ERROR("@kelstr_CFileBase_getSize_FileSizeError Unable to get file's '%1' size (error %2).",
                     path_, errorText(errorNumber));
  size = static_cast<u64>(end);
  return nullptr;
}

//==== locking

CError* CFileBase::tryLock(bool& locked) {
  locked = false;
  // lockf covers the range from the current position onwards, so the lock is
  // taken at 0 to cover the whole file.
  u64 noted = 0;
  KEL_TRY(getPosition(noted));
  if (noted > 0)
    KEL_TRY(setPosition(0));

  int errorNumber = 0;
  switch (posix::tryLockToEnd(descriptor_, errorNumber)) {
  case posix::LockAttempt::taken:
    locked_ = 1;
    locked = true;
    break;
  // A lock held elsewhere is not an error: the call succeeds with locked still false, and lock()
  // relies on this to keep trying.
  case posix::LockAttempt::busy:
    break;
  case posix::LockAttempt::failed:
    if (noted > 0) {
      // The position is restored on a best-effort basis; a second failure is dropped so that the
      // lock error is the one reported.
      int ignored = 0;
      posix::seek(descriptor_, static_cast<i64>(noted), posix::SeekFrom::start, ignored);
    }
    return KEL_ERROR("@kelstr_CFileBase_lock_LockError Unable to lock file '%1' (error %2).", path_,
                     errorText(errorNumber));
  }

  if (noted > 0)
    KEL_TRY(setPosition(static_cast<i64>(noted)));
  return nullptr;
}

// A timeout of 0 makes one attempt and reports a busy file through locked alone; a negative one
// retries until the lock is taken or an attempt fails; a positive one ends in an error when time
// runs out.
CError* CFileBase::lock(bool& locked, i32 timeoutMs, i32 intervalMs) {
  locked = false;
  if (timeoutMs == 0) {
    KEL_TRY(tryLock(locked));
    return nullptr;
  }
  if (timeoutMs < 0) {
    for (;;) {
      KEL_TRY(tryLock(locked));
      if (locked)
        return nullptr;
      posix::pauseBetweenAttempts(intervalMs);
    }
  }

  const u64 start = monotonicRawNanoseconds();
  const f64 limitSeconds = static_cast<f64>(timeoutMs) * 0.001;
  for (;;) {
    KEL_TRY(tryLock(locked));
    if (locked)
      return nullptr;
    // Time is checked after the attempt, so at least one is always made. With timeoutMs 1500 the
    // limit is 1.5 seconds, and the wait can overrun it by about one pause.
    const f64 elapsedSeconds = static_cast<f64>(monotonicRawNanoseconds() - start) * 1e-9;
    if (elapsedSeconds >= limitSeconds)
      break;
    posix::pauseBetweenAttempts(intervalMs);
  }
  CString seconds;
  formatFixed(seconds, timeoutMs, 3);
  return KEL_ERROR("@kelstr_CFileBase_lock Lock wait timeout after %1 seconds.", seconds);
}

//==== changes

CError* CFileBase::truncate() {
  if (writable_ == 0)
    return KEL_ERROR(
        "@kelstr_CFileBase_truncate_NotWritableError Unable to truncate file '%1' - file is not writable.",
        path_);
  // The cut is made at the current position: at position 100 in a 250-byte file, the first 100
  // bytes remain.
  u64 position = 0;
  KEL_TRY(getPosition(position));
  int errorNumber = 0;
  if (!posix::truncateAt(descriptor_, static_cast<i64>(position), errorNumber))
    return KEL_ERROR("@kelstr_CFileBase_truncate_TruncateError Unable to truncate file '%1' (error %2).",
                     path_, errorText(errorNumber));
  return nullptr;
}

// Takes over the other object's open descriptor, lock state and path, leaving it closed so that
// only one object closes the descriptor. Inheriting from itself returns early, as close() would
// otherwise close the very file being taken.
CError* CFileBase::inherit(CFileBase& other) {
  if (other.descriptor_ < 0)
    return KEL_ERROR("@kelstr_CFileBase_inherit_InheritNotOpenError Unable to inherit file - file not open.");
  if (other.writable_ == 0)
    return KEL_ERROR("@kelstr_CFileBase_inherit_InheritNotWritableError Unable to inherit file '%1' - file "
                     "is not writable.",
                     other.path_);
  if (&other == this)
    return nullptr;
  // Callers close the receiver first; should one forget, its descriptor is
  // closed here rather than lost.
  KEL_TRY(close());

  descriptor_ = other.descriptor_;
  other.descriptor_ = -1;
  writable_ = 1;
  locked_ = other.locked_;
  other.locked_ = 0;
  path_ = other.path_;
  other.path_ = CString();
  KEL_TRY(setPosition(0));
  return nullptr;
}

CError* CFileBase::close() {
  if (descriptor_ < 0) {
    path_ = CString();
    return nullptr;
  }
  int errorNumber = 0;
  if (locked_ != 0) {
    locked_ = 0;
    // The unlock covers the range from the current position onwards, so it must start at 0 as the
    // lock did.
    KEL_TRY(setPosition(0));
    if (!posix::unlockToEnd(descriptor_, errorNumber))
      return KEL_ERROR("@kelstr_CFileBase_close_UnlockError Unable to unlock file '%1' (error %2).", path_,
                       errorText(errorNumber));
  }
  const i32 old = descriptor_;
  // Forgotten before the close call, so that a failed close is not repeated on a number the system
  // may have given to another file. path_ is cleared only afterwards because the error text needs
  // it.
  descriptor_ = -1;
  if (!posix::closeFile(old, errorNumber))
    return KEL_ERROR("@kelstr_CFileBase_open_CloseError Unable to close file '%1' (error %2).", path_,
                     errorText(errorNumber));
  path_ = CString();
  return nullptr;
}

} // namespace kel
