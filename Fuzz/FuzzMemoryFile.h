#pragma once
// The fuzz input as a file, for targets whose reader opens a path: one
// in-memory file for the whole run, rewritten with each input and reached by
// its /proc path, so that the real open, buffer and refill code reads it.

#include "Core/KelTypes.h"

#include <cstddef>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace kel::fuzz {

// False when the file cannot be made or written.
inline bool writeMemoryFile(const u8* data, size_t size, std::string& path) {
  static const int fd = memfd_create("fuzz_input", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0)
    return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  path = "/proc/self/fd/" + std::to_string(fd);
  return true;
}

} // namespace kel::fuzz
