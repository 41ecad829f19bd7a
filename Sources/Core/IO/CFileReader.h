#pragma once
// CFileReader: the input stream over a file (CFileBase holds the descriptor,
// the position operations, locking and closing).
//
// Call sequence: open(path, writable), then read / readAvailable / skip and the
// CInputStream helpers, then close or destroy. A reader opened writable opens
// read-write and creates a missing file (mode 0644): that is how lock files are
// held. The path "*" reads standard input (no file is opened; the path becomes
// "stdin", and closing closes descriptor 0).
//
// read delivers exactly the count asked for: short transfers are continued and
// interrupted calls repeated, so only the end of the file or a real error makes
// it fail. Counts with the top bit set are refused: they are sizes gone wrong,
// and no caller could hold that much.
//
// Ownership: the reader owns its descriptor. Threads: one at a time.

#include "Core/Tree/CCheckedObject.h"
#include "Core/IO/CFileBase.h"
#include "Core/IO/CPosStream.h"

namespace kel {

class CByteBuffer;

class CFileReader : public CCheckedObject, public CPosInputStream, public CFileBase {
public:
  CFileReader() = default;
  ~CFileReader() override = default;

  // Closes whatever is open (its error is returned), then opens the path
  // read-only, or read-write and created when missing with writable.
  [[nodiscard]] CError* open(const CString& path, bool writable);
  // The whole file at path in bytes (its size as the file reports it when opened).
  [[nodiscard]] static CError* readFileContents(const CString& path, CByteBuffer& bytes);

  //==== overrides
  // Moves the position by a signed count.
  [[nodiscard]] CError* skip(i32 count) override;
  // Exactly count bytes; 0 reads nothing and succeeds.
  [[nodiscard]] CError* read(void* buffer, u32 count) override;
  // One read of up to count bytes; count becomes the number read (0 at the end
  // of the file). A count of 0 succeeds and stays 0.
  [[nodiscard]] CError* readAvailable(void* buffer, u32& count) override;
};

} // namespace kel
