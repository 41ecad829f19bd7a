#pragma once
// CResourceReader: the one way to read a named resource. It opens the bytes
// embedded in the library when the name is in the resource map (CResourceMap)
// and otherwise a disk file of that name, then behaves as an ordinary
// positioned input stream.
//
// Call sequence: open(name), then read, skip, positions and the CInputStream
// helpers; open again to read another resource; destroy. Every stream
// operation is passed on to the stream that open made (a CMemoryReaderStatic
// over the embedded bytes, or a CFileReader), whose error comes back with a
// trace line. A reader over embedded bytes offers them in place through
// getMemoryPointer; one over a file does not.
//
// Only an absolute path reaches the disk: a relative name that is not embedded
// fails as a missing file would, and is never looked for in the working
// folder, which inside a host is anything the host chose. Embedded names
// ("../../../Gfx/Fonts/base.fnt") are relative, so a resource missing from the
// build cannot be stood in for by a file that happens to lie there.
//
// Ownership: the reader owns the stream it opened; open and the destructor
// delete it. A failed file open leaves the closed file reader held until the
// next open or the destructor. Threads: one thread at a time; several readers
// may read the same embedded bytes on different threads.

#include "Core/CError.h"
#include "Core/IO/CPosStream.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <memory>

namespace kel {

class CResourceReader : public CPosInputStream {
public:
  CResourceReader() = default;
  ~CResourceReader() override = default;
  CResourceReader(const CResourceReader&) = delete;
  CResourceReader& operator=(const CResourceReader&) = delete;

  // Drops the stream of an earlier open, then opens the embedded resource
  // called name or, when there is none and name is an absolute path, that file
  // read-only. A relative name that is not embedded, or a file that cannot be
  // opened, gives the file reader's open error
  // ("Unable to open file '<name>' for reading (error <errno>).").
  [[nodiscard]] CError* open(const CString& name);

  // Whether open has made a stream (also after a failed file open).
  bool hasStream() const noexcept { return stream_ != nullptr; }

  //==== overrides, each passed on to the opened stream
  // Before the first open, the stream operations fail and getMemoryPointer
  // gives null rather than touch a stream that does not exist.
  const u8* getMemoryPointer() override;
  [[nodiscard]] CError* skip(i32 count) override;
  [[nodiscard]] CError* read(void* buffer, u32 count) override;
  [[nodiscard]] CError* readAvailable(void* buffer, u32& count) override;
  [[nodiscard]] CError* checkRemaining(u64 count, bool& known) override;
  [[nodiscard]] CError* getPosition(u64& position) override;
  [[nodiscard]] CError* setPosition(i64 position) override;
  [[nodiscard]] CError* getSize(u64& size) override;

private:
  [[nodiscard]] CError* notOpenError() const;

  std::unique_ptr<CPosInputStream> stream_;
};

} // namespace kel
