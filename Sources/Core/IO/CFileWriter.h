#pragma once
// CFileWriter: the output stream over a file (CFileBase holds the descriptor,
// the position operations, locking, truncation and closing).
//
// Call sequence, in one of two ways:
//   in place   open(path, appending), write..., optionally flush, close.
//              Rewriting empties the file at open, so a failure half-way
//              leaves it damaged; appending puts every write at the end.
//   replacing  openReplacing(path), write..., commit. The bytes go to a new
//              hidden file in the target's folder; commit syncs it to the
//              device and renames it over the target in one step, so readers
//              (and a crash) see either the old file or the whole new one. A
//              writer closed, reopened or destroyed before commit drops the
//              temporary and leaves the target untouched. Settings, presets
//              and data sets are written this way; replaceFileContents does
//              it for bytes already in memory.
// The paths "*" and "*e" write standard output and standard error (no file is
// opened; the path becomes "stdout" or "stderr", and closing closes that
// descriptor).
//
// write stores every byte: short transfers are continued and interrupted calls
// repeated, so only a real error (or a device that accepts nothing) makes it
// fail. Counts with the top bit set are refused as sizes gone wrong.
//
// Ownership: the writer owns its descriptor and temporary file. Threads: one
// at a time.

#include "Core/Tree/CCheckedObject.h"
#include "Core/IO/CFileBase.h"
#include "Core/IO/CPosStream.h"

#include <string>

namespace kel {

class CFileWriter : public CCheckedObject, public CPosOutputStream, public CFileBase {
public:
  CFileWriter() = default;
  ~CFileWriter() override;

  //==== opening and closing
  // Closes whatever is open (its error is returned), then opens for writing,
  // creating the file (mode 0644) when missing; without appending the file is
  // emptied first.
  [[nodiscard]] CError* open(const CString& path, bool appending);
  // Closes whatever is open, then starts replacing the file at path (see the
  // class comment). The target need not exist; its folder must. An existing
  // target's permissions carry over to the new file.
  [[nodiscard]] CError* openReplacing(const CString& path);
  // Ends a replace: syncs, closes and renames the new file over the target.
  // On failure the temporary is removed and the target is as it was.
  [[nodiscard]] CError* commit();
  // As CFileBase::close; an uncommitted replace is abandoned (its temporary
  // removed, the target untouched). Called through CFileBase the temporary
  // stays until this writer is reopened or destroyed.
  [[nodiscard]] CError* close();
  bool isReplacing() const noexcept { return !temporaryPath_.empty(); }

  // Forces the file's data to the storage device (fsync).
  [[nodiscard]] CError* flush();

  // Replaces the whole file at path with count bytes, atomically as above.
  [[nodiscard]] static CError* replaceFileContents(const CString& path, const void* bytes, u32 count);

  //==== overrides
  // Writes all count bytes; 0 writes nothing and succeeds.
  [[nodiscard]] CError* write(const void* bytes, u32 count) override;

private:
  void discardTemporary() noexcept;

  std::string temporaryPath_; // UTF-8, as handed to the system; empty unless replacing
};

} // namespace kel
