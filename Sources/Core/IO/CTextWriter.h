#pragma once
// CTextWriter: writes a text file line by line, as UTF-8, through a buffered
// stream in front of a file.
//
// Call sequence, in one of three ways:
//   in place    open(path), writeLine..., close(truncate)
//   taken over  attach(file) takes an open, writable (and perhaps locked)
//               descriptor and starts at position 0; writeLine...,
//               close(true) cuts the old tail off and releases the lock
//   replacing   openReplacing(path), writeLine..., close: the text goes to a
//               temporary file that close renames over the target, so the
//               file is never seen half-written (see CFileWriter)
// Nothing reaches the file before flush, a full buffer or close. The
// destructor flushes (logging and dropping an error) and then closes; an
// uncommitted replace is abandoned and the target stays as it was.
//
// Ownership: the writer owns its file object and buffer. Threads: one at a time.

#include "Core/CError.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/COutputBufStream.h"
#include "Core/CString.h"

namespace kel {

class CFileBase;

class CTextWriter {
public:
  CTextWriter() = default;
  ~CTextWriter();
  CTextWriter(const CTextWriter&) = delete;
  CTextWriter& operator=(const CTextWriter&) = delete;

  //==== opening
  // Flushes, then opens the file for rewriting (emptied at once).
  [[nodiscard]] CError* open(const CString& path);
  // Flushes, then starts replacing the file at path; close commits.
  [[nodiscard]] CError* openReplacing(const CString& path);
  // Flushes, then takes over other's open, writable descriptor with its lock.
  [[nodiscard]] CError* attach(CFileBase& other);

  //==== writing
  // The text's characters as UTF-8, then a line feed when newline is set.
  [[nodiscard]] CError* writeLine(const CString& text, bool newline);
  // Writes the buffered bytes to the file.
  [[nodiscard]] CError* flush();
  // Flushes; with truncate cuts the file at the current position; closes the
  // file (releasing its lock). A replacing writer commits instead: the new
  // file ends where writing ended whatever truncate says.
  [[nodiscard]] CError* close(bool truncate);

private:
  CString newline_ = CString("\n");
  CFileWriter file_;
  COutputBufStream out_;
};

} // namespace kel
