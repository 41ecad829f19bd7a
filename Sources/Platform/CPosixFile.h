#pragma once
// The POSIX descriptor calls behind the file streams (CFileBase, CFileReader,
// CFileWriter): open, transfer, seek, truncate, sync, whole-file locks and the
// temporary files of an atomic replace.
//
// Each call reports failure through its result and leaves the errno value in
// errorNumber; nothing here allocates, logs or keeps state. Transfers are made
// whole: an interrupted call (EINTR) is repeated and a short transfer is
// continued, so a caller sees the full count, the end of the file or a real
// error. Descriptors are opened close-on-exec so a child process started by the
// host never inherits them.
//
// Threads: any thread; a descriptor is used by one thread at a time.

#include "Core/KelTypes.h"

#include <string>

namespace kel::posix {

enum class OpenMode {
  read,            // read-only
  readWriteCreate, // read-write, created with mode 0644 when missing
  writeAppend,     // write-only, created when missing, every write at the end
  writeTruncate,   // write-only, created when missing, emptied
};

enum class SeekFrom { start, current, end };

enum class LockAttempt {
  taken, // this descriptor now holds the lock
  busy,  // another process holds it; not an error
  failed // errorNumber says why
};

// The new descriptor, or -1 with errorNumber set.
int openFile(const char* path, OpenMode mode, int& errorNumber) noexcept;
// The descriptor is released even when this reports a failure.
bool closeFile(int descriptor, int& errorNumber) noexcept;

// Reads until count bytes arrived or the end of the file: the number of bytes
// read (below count only at the end), or -1 with errorNumber set.
i64 readFully(int descriptor, void* buffer, u64 count, int& errorNumber) noexcept;
// One read of up to count bytes: the number read (0 at the end), or -1.
i64 readSome(int descriptor, void* buffer, u64 count, int& errorNumber) noexcept;
// Writes until every byte is written: the number written, below count only
// when the system accepted nothing more without reporting an error (errorNumber
// is then 0), or -1 with errorNumber set.
i64 writeFully(int descriptor, const void* buffer, u64 count, int& errorNumber) noexcept;

// The new offset, or -1.
i64 seek(int descriptor, i64 offset, SeekFrom from, int& errorNumber) noexcept;
bool truncateAt(int descriptor, i64 size, int& errorNumber) noexcept;
// Forces the file's data to the storage device.
bool syncFile(int descriptor, int& errorNumber) noexcept;

// Exclusive advisory lock from the current offset to the end of the file and
// beyond, without waiting (lockf test-and-lock). The lock needs a descriptor
// open for writing. Locks belong to the process: a second descriptor of the
// same process never sees the file as busy.
LockAttempt tryLockToEnd(int descriptor, int& errorNumber) noexcept;
// Releases the lock from the current offset to the end.
bool unlockToEnd(int descriptor, int& errorNumber) noexcept;

// Waiting between lock attempts: a sleep when intervalMs is above 0, else a
// yield of the processor.
void pauseBetweenAttempts(i32 intervalMs) noexcept;

// Creates a new, empty, write-only file beside targetPath (same folder, so a
// rename onto the target stays within one file system) whose name starts with
// '.' so folder listings skip it. It gets the target's permission bits when the
// target exists, else 0644 less the umask. Returns the descriptor and sets
// tempPath, or -1 with errorNumber set.
int createSiblingTemporary(const char* targetPath, std::string& tempPath, int& errorNumber);
// Renames from onto to, replacing to in one step, then syncs the folder that
// holds to so the new name survives a power failure (that sync is best effort).
bool replaceByRename(const char* from, const char* to, int& errorNumber) noexcept;
// Removes a file; failures are ignored (used to drop an abandoned temporary).
void discardFile(const char* path) noexcept;

} // namespace kel::posix
