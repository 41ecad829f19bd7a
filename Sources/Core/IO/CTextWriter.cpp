/*
 * Encodes text into a buffered stream and passes the bytes on to the file behind it. The three
 * opening methods share one order: flush what is pending for the old file, switch the file, then
 * point the stream at it. Closing also flushes first, then either commits a replacement or
 * optionally truncates before closing.
 */
#include "Core/IO/CTextWriter.h"

#include "Core/IO/CFileBase.h"

namespace kel {

CTextWriter::~CTextWriter() {
  if (CError* error = out_.flush()) {
    logAndDestroyError(error);
  }
}

CError* CTextWriter::open(const CString& path) {
  KEL_TRY(flush());
  KEL_TRY(file_.open(path, false));
  KEL_TRY(out_.open(file_));
  return nullptr;
}

CError* CTextWriter::openReplacing(const CString& path) {
  KEL_TRY(flush());
  KEL_TRY(file_.openReplacing(path));
  KEL_TRY(out_.open(file_));
  return nullptr;
}

CError* CTextWriter::attach(CFileBase& other) {
  KEL_TRY(flush());
  KEL_TRY(file_.inherit(other));
  KEL_TRY(out_.open(file_));
  return nullptr;
}

CError* CTextWriter::writeLine(const CString& text, bool newline) {
  if (text.isWide())
    KEL_TRY(out_.writeChars32(text.chars32(), false));
  else
    KEL_TRY(out_.writeChars8(text.chars8(), false));
  if (newline)
    KEL_TRY(out_.writeChars8(newline_.chars8(), false));
  return nullptr;
}

CError* CTextWriter::flush() {
  KEL_TRY(out_.flush());
  return nullptr;
}

CError* CTextWriter::close(bool truncate) {
  if (CError* error = flush()) {
    // The file is closed all the same (an unfinished replace is dropped), so
    // a failed write never leaves a descriptor or a lock behind.
    if (CError* closeError = file_.close())
      destroyError(closeError);
    return KEL_TRACE(error);
  }
  if (file_.isReplacing()) {
    KEL_TRY(file_.commit());
    return nullptr;
  }
  // The flush above has moved the file position to the end of the written text, so the cut removes
  // only older content beyond it.
  if (truncate && file_.isOpen()) {
    if (CError* error = file_.truncate()) {
      if (CError* closeError = file_.close())
        destroyError(closeError);
      return KEL_TRACE(error);
    }
  }
  KEL_TRY(file_.close());
  return nullptr;
}

} // namespace kel
