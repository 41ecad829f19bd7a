#pragma once
// CFileBase: the part shared by the file streams CFileReader and CFileWriter:
// the descriptor, the path as opened, the writable and locked flags, and the
// operations that do not depend on the direction: position and size (the
// CPosStream operations of every file), whole-file locking, truncation,
// handing an open descriptor to another file object, and closing.
//
// Call sequence: a reader or writer opens (or inherit takes over an open
// descriptor), then position, lock and truncate as needed, then close (also
// done by the destructor, which logs and drops an error it cannot return).
//
// Locks are exclusive advisory locks over the whole file between processes;
// they need a descriptor open for writing (a writer, or a reader opened
// read-write). Locks belong to the process, so two file objects of one process
// never hold each other back, and closing any descriptor of the file in this
// process releases the lock.
//
// Ownership: the object owns its descriptor; inherit moves it from one object
// to another. Threads: a file object is used by one thread at a time and holds
// no mutex.

#include "Core/CError.h"
#include "Core/IO/CPosStream.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CByteBuffer;

class CFileBase : public virtual CPosStream {
public:
  CFileBase() = default;
  ~CFileBase() override;
  CFileBase(const CFileBase&) = delete;
  CFileBase& operator=(const CFileBase&) = delete;

  //==== state
  bool isOpen() const noexcept { return descriptor_ >= 0; }
  // The path as opened, every '\' turned into '/'; "stdin", "stdout" or
  // "stderr" for the standard descriptors; empty once closed.
  const CString& getPath() const noexcept { return path_; }
  bool isWritable() const noexcept { return writable_ != 0; }
  bool isLocked() const noexcept { return locked_ != 0; }

  //==== locking
  // One attempt at the whole-file lock without waiting. locked tells whether
  // it was taken; a lock held by another process is no error. The position is
  // the same afterwards.
  [[nodiscard]] CError* tryLock(bool& locked);
  // Attempts until the lock is taken, an error occurs or timeoutMs passes
  // (0: one attempt; below 0: no limit). Between attempts it sleeps intervalMs,
  // or yields the processor when intervalMs is 0 or below. At least one
  // attempt is made.
  [[nodiscard]] CError* lock(bool& locked, i32 timeoutMs, i32 intervalMs);

  //==== changes
  // Cuts the file at the current position. Needs a writable file.
  [[nodiscard]] CError* truncate();
  // Takes over other's open, writable descriptor with its path and lock and
  // moves to position 0. A file this object still has open is closed first.
  [[nodiscard]] CError* inherit(CFileBase& other);
  // Releases the lock if held, closes the descriptor and clears the path.
  // Closing a closed file succeeds. A failed unlock leaves the file open with
  // the lock flag cleared; a failed close leaves the path set.
  [[nodiscard]] CError* close();

  //==== overrides
  [[nodiscard]] CError* getPosition(u64& position) override;
  [[nodiscard]] CError* setPosition(i64 position) override;
  // Seeks to the end to learn the size and back to the noted position.
  [[nodiscard]] CError* getSize(u64& size) override;

protected:
  // A read or write of 2^31 bytes or more is refused (EINVAL) rather than split.
  static constexpr u32 kTopBit = 0x80000000u;
  // First steps of every open: close what is open, then store the path with
  // forward slashes and clear the lock flag.
  [[nodiscard]] CError* beginOpen(const CString& path);
  // The stored path as NUL-terminated UTF-8 for the system call.
  const char* systemPath(CByteBuffer& bytes) const;
  // The last steps of an open: the descriptor now owned, and the flag.
  void setDescriptor(i32 descriptor) noexcept { descriptor_ = descriptor; }
  i32 descriptor() const noexcept { return descriptor_; }
  void setWritable(bool writable) noexcept { writable_ = writable ? 1 : 0; }
  // The name a standard descriptor is known by ("stdin", "stdout", "stderr").
  void setPath(const CString& path) { path_ = path; }

private:
  i32 descriptor_ = -1;
  CString path_;
  u8 writable_ = 0;
  u8 locked_ = 0;
};

} // namespace kel
