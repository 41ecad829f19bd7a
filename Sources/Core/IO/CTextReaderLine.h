#pragma once
// CTextReaderLine: a buffered line reader over a file, decoding one of four
// text encodings; and the line and character readers it is built from.
//
// Encoding codes of open (no byte-order mark is recognised; a mark stays
// part of the first line):
//   0  UTF-8, sequences of 1 to 4 bytes (CLineReaderUTF8)
//   1  8-bit, one byte per character 0...255 (CLineReaderASCII)
//   2  16-bit little-endian units, unsigned; surrogates not combined (CLineReader16)
//   other  32-bit little-endian units (CLineReader32)
//
// A line ends at LF; CR is dropped wherever it stands, so a lone CR never
// ends a line. The character 0 means no text is left: the end of the file, a
// zero byte or unit, or a unit cut short by the end of the file. readLine
// reports what ended the line (10 or 0), so the text after the last LF comes
// back with terminator 0.
//
// UTF-8 decoding takes the bytes after a lead byte as continuation bytes
// whatever they hold (overlong forms and surrogate code points pass); bytes
// that cannot start a sequence are skipped.
//
// The line readers can also be attached to any input stream (tests, parsers
// of memory blocks): attach(stream, buffer) with a buffer whose size is the
// read size; neither is owned.
//
// Call sequence: open(path, encoding, bufferSize), then readLine until the
// terminator is 0. Ownership: the reader owns its file, buffer and line
// reader. Threads: one at a time.

#include "Core/CByteBuffer.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/IO/CFileReader.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <memory>

namespace kel {

class CInputStream;

class CTextReaderLine : public CCheckedObject {
public:
  static constexpr i32 kEncodingUTF8 = 0;
  static constexpr i32 kEncodingASCII = 1;
  static constexpr i32 kEncoding16 = 2;
  static constexpr i32 kEncoding32 = 3; // and any other code
  // The smallest buffer that holds every unit and sequence whole; smaller
  // sizes given to open are raised to it.
  static constexpr i32 kMinBufferBytes = 4;

  //==== line readers
  class CLineReaderBase : public CCheckedObject {
  public:
    // Stores both (not owned) and forgets any buffered bytes.
    virtual void attach(CInputStream* stream, CByteBuffer* buffer) = 0;
    // One line without its LF and without CR characters; terminator (may be
    // null) receives 10 or 0. The line is 8-bit until a character of 256 or
    // more turns it 32-bit.
    [[nodiscard]] virtual CError* readLine(CString& line, u32* terminator) = 0;
  };

  // Decodes characters from a buffer refilled from the stream.
  class CCharReader : public CCheckedObject {
  protected:
    void attachStream(CInputStream* stream, CByteBuffer* buffer) noexcept;
    // Moves the unread bytes to the buffer's start and reads more after them.
    // added receives the number of bytes read.
    [[nodiscard]] CError* refill(u32& added);

    CInputStream* stream_ = nullptr;
    CByteBuffer* buffer_ = nullptr;
    u8* readPtr_ = nullptr;
    i32 remaining_ = 0;
  };

  class CCharReaderUTF8 : public CCharReader {
  public:
    [[nodiscard]] CError* readChar(u32* c);
  };
  class CCharReaderASCII : public CCharReader {
  public:
    [[nodiscard]] CError* readChar(u32* c);
  };
  class CCharReader16 : public CCharReader {
  public:
    [[nodiscard]] CError* readChar(u32* c);
  };
  class CCharReader32 : public CCharReader {
  public:
    [[nodiscard]] CError* readChar(u32* c);
  };

  template <class C>
  class CLineReader : public CLineReaderBase, public C {
  public:
    void attach(CInputStream* stream, CByteBuffer* buffer) override { C::attachStream(stream, buffer); }
    [[nodiscard]] CError* readLine(CString& line, u32* terminator) override;
  };

  using CLineReaderUTF8 = CLineReader<CCharReaderUTF8>;
  using CLineReaderASCII = CLineReader<CCharReaderASCII>;
  using CLineReader16 = CLineReader<CCharReader16>;
  using CLineReader32 = CLineReader<CCharReader32>;

  // A new line reader for an encoding code (see the class comment).
  static std::unique_ptr<CLineReaderBase> makeLineReader(i32 encoding);

  //==== the file reader
  CTextReaderLine() = default;
  ~CTextReaderLine() override;
  CTextReaderLine(const CTextReaderLine&) = delete;
  CTextReaderLine& operator=(const CTextReaderLine&) = delete;

  // Opens path for reading with a buffer of bufferSize bytes (at least
  // kMinBufferBytes); the line reader is replaced when the encoding changes.
  [[nodiscard]] CError* open(const CString& path, i32 encoding, i32 bufferSize);
  // Through the line reader; before the first open an empty line with terminator 0.
  [[nodiscard]] CError* readLine(CString& line, u32* terminator);
  i32 encoding() const noexcept { return encoding_; }

private:
  i32 encoding_ = -1;
  CByteBuffer buffer_;
  CFileReader file_;
  std::unique_ptr<CLineReaderBase> lineReader_;
};

extern template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReaderUTF8>;
extern template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReaderASCII>;
extern template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReader16>;
extern template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReader32>;

} // namespace kel
