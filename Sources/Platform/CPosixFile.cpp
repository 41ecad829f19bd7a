#include "Platform/CPosixFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::posix {

namespace {

// A single transfer is capped below SSIZE_MAX; Linux moves at most about 2 GB
// per call anyway, and the loops below continue from there.
constexpr u64 kMaxChunk = 0x40000000u;

std::size_t chunkOf(u64 remaining) noexcept {
  return static_cast<std::size_t>(remaining < kMaxChunk ? remaining : kMaxChunk);
}

// Runs a system call (one that reports failure with a negative result and
// errno) again for as long as a signal interrupts it. errorNumber is 0 after
// success, else the call's errno; the call's last result is returned.
template <class Call>
auto retryInterrupted(Call call, int& errorNumber) noexcept {
  for (;;) {
    const auto result = call();
    if (result >= 0) {
      errorNumber = 0;
      return result;
    }
    if (errno != EINTR) {
      errorNumber = errno;
      return result;
    }
  }
}

} // namespace

int openFile(const char* path, OpenMode mode, int& errorNumber) noexcept {
  int flags = O_CLOEXEC;
  switch (mode) {
  case OpenMode::read:
    flags |= O_RDONLY;
    break;
  case OpenMode::readWriteCreate:
    flags |= O_RDWR | O_CREAT;
    break;
  case OpenMode::writeAppend:
    flags |= O_WRONLY | O_CREAT | O_APPEND;
    break;
  case OpenMode::writeTruncate:
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
    break;
  }
  return retryInterrupted([&] { return ::open(path, flags, 0644); }, errorNumber);
}

bool closeFile(int descriptor, int& errorNumber) noexcept {
  // Linux releases the descriptor even when close reports EINTR, so retrying
  // could close a descriptor another thread has just been given.
  if (::close(descriptor) == 0 || errno == EINTR) {
    errorNumber = 0;
    return true;
  }
  errorNumber = errno;
  return false;
}

i64 readFully(int descriptor, void* buffer, u64 count, int& errorNumber) noexcept {
  u8* at = static_cast<u8*>(buffer);
  u64 done = 0;
  errorNumber = 0;
  while (done < count) {
    const ssize_t n = retryInterrupted([&] { return ::read(descriptor, at + done, chunkOf(count - done)); },
                                       errorNumber);
    if (n < 0)
      return -1;
    if (n == 0)
      break; // end of the file
    done += static_cast<u64>(n);
  }
  return static_cast<i64>(done);
}

i64 readSome(int descriptor, void* buffer, u64 count, int& errorNumber) noexcept {
  return retryInterrupted([&] { return ::read(descriptor, buffer, chunkOf(count)); }, errorNumber);
}

i64 writeFully(int descriptor, const void* buffer, u64 count, int& errorNumber) noexcept {
  const u8* at = static_cast<const u8*>(buffer);
  u64 done = 0;
  errorNumber = 0;
  while (done < count) {
    const ssize_t n = retryInterrupted([&] { return ::write(descriptor, at + done, chunkOf(count - done)); },
                                       errorNumber);
    if (n < 0)
      return -1;
    if (n == 0)
      break; // nothing accepted and no reason given: retrying could spin forever
    done += static_cast<u64>(n);
  }
  return static_cast<i64>(done);
}

i64 seek(int descriptor, i64 offset, SeekFrom from, int& errorNumber) noexcept {
  const int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  const off_t result = ::lseek(descriptor, static_cast<off_t>(offset), whence);
  if (result < 0) {
    errorNumber = errno;
    return -1;
  }
  errorNumber = 0;
  return static_cast<i64>(result);
}

bool truncateAt(int descriptor, i64 size, int& errorNumber) noexcept {
  return retryInterrupted([&] { return ::ftruncate(descriptor, static_cast<off_t>(size)); }, errorNumber) == 0;
}

bool syncFile(int descriptor, int& errorNumber) noexcept {
  return retryInterrupted([&] { return ::fsync(descriptor); }, errorNumber) == 0;
}

LockAttempt tryLockToEnd(int descriptor, int& errorNumber) noexcept {
  if (retryInterrupted([&] { return ::lockf(descriptor, F_TLOCK, 0); }, errorNumber) == 0)
    return LockAttempt::taken;
  // Record locks report a holder with EAGAIN or, depending on the kernel
  // path, EACCES; both mean "held elsewhere".
  if (errorNumber == EAGAIN || errorNumber == EACCES)
    return LockAttempt::busy;
  return LockAttempt::failed;
}

bool unlockToEnd(int descriptor, int& errorNumber) noexcept {
  return retryInterrupted([&] { return ::lockf(descriptor, F_ULOCK, 0); }, errorNumber) == 0;
}

void pauseBetweenAttempts(i32 intervalMs) noexcept {
  if (intervalMs > 0)
    ::usleep(static_cast<useconds_t>(intervalMs) * 1000u);
  else
    ::sched_yield();
}

int createSiblingTemporary(const char* targetPath, std::string& tempPath, int& errorNumber) {
  static std::atomic<u32> counter{0};

  std::string base(targetPath);
  const std::size_t slash = base.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);

  mode_t permissions = 0644;
  struct stat existing {};
  const bool keepMode = ::stat(targetPath, &existing) == 0 && S_ISREG(existing.st_mode);
  if (keepMode)
    permissions = existing.st_mode & 07777;

  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tmp%ld-%u", static_cast<long>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed));
    tempPath = folder + "." + name + suffix;
    const int fd = retryInterrupted(
        [&] { return ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions); }, errorNumber);
    if (fd >= 0) {
      // open applies the umask; an existing target's bits are kept exactly.
      if (keepMode)
        ::fchmod(fd, permissions);
      return fd;
    }
    if (errorNumber != EEXIST) {
      tempPath.clear();
      return -1;
    }
  }
  errorNumber = EEXIST;
  tempPath.clear();
  return -1;
}

bool replaceByRename(const char* from, const char* to, int& errorNumber) noexcept {
  if (::rename(from, to) != 0) {
    errorNumber = errno;
    return false;
  }
  errorNumber = 0;
  // The folder's name is copied into a fixed buffer; a longer path only skips
  // the sync, the rename itself has happened.
  char folder[PATH_MAX];
  const std::size_t length = std::strlen(to);
  if (length < sizeof folder) {
    std::memcpy(folder, to, length + 1);
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr)
      std::strcpy(folder, ".");
    else if (slash == folder)
      folder[1] = '\0';
    else
      *slash = '\0';
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  return true;
}

void discardFile(const char* path) noexcept {
  ::unlink(path);
}

} // namespace kel::posix
