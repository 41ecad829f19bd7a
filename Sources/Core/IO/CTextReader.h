#pragma once
// CTextReader: character source for hand-written text parsers, with the
// places of tokens and errors (file, line, column).
//
// The whole file is read into memory once and decoded on the fly in one of
// four encodings (see open). Three layers sit on top of each other:
//   readRawChar   decoding, line and column counting, CR removal, blank
//                 skipping at line starts and line-feed swallowing
//   readChar      the raw characters without comments ("//" to the line end,
//                 "/* ... */", directive lines "//$ ..." handed to
//                 onDirective) and with backslash escapes decoded
//   parseId / parseStr / parseWord   tokens built from readChar
// Characters can be pushed back (pushBack); the next read returns them with
// the place they were read at.
//
// Line feeds: right after open a line feed only separates (swallow mode 1):
// it is dropped and the first character of the next line is marked by
// afterBreak(). The token readers switch the mode off while they work, so
// they see line feeds and can stop at them; setSwallowFlags does the same
// for callers that read raw lines.
//
// Every error is a CError whose message names the file, the line (from 1)
// and the column (from 1). After an error the reader stands where reading
// stopped.
//
// Call sequence: open (or openBytes), then any mix of the readers; open may
// be called again for another text. Ownership: the reader owns its copy of
// the text and its push-back stack. Threads: one thread at a time.

#include "Core/CByteBuffer.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CFileReader;

// The place of a token's first character or of an error.
struct CTextPos {
  i32 line = 0;
  i32 column = 0;
  const CString* fileName = nullptr; // the reader's file name
};

class CTextReader : public CCheckedObject {
public:
  // Encoding codes of open.
  static constexpr i32 kEncodingUTF8 = 0;
  static constexpr i32 kEncoding16 = 1; // little-endian units; any code other than 0, 2 and 3
  static constexpr i32 kEncoding32 = 2; // little-endian units
  static constexpr i32 kEncoding8 = 3;  // one byte per character

  CTextReader() = default;
  ~CTextReader() override = default;
  CTextReader(const CTextReader&) = delete;
  CTextReader& operator=(const CTextReader&) = delete;

  //==== opening
  // Takes the file's path as the file name, reads the whole file (at most
  // 2 GB) and resets the reading state. noComments switches comment
  // recognition off. The push-back stack is kept.
  [[nodiscard]] CError* open(CFileReader& file, bool noComments, i32 encoding);
  // The same over bytes already in memory (copied), named fileName in messages.
  void openBytes(const void* bytes, u32 size, const CString& fileName, bool noComments, i32 encoding);

  //==== characters
  // The next character after push-back, position tracking, CR removal, blank
  // skipping and line-feed swallowing; 0 at the end of the text. A zero byte
  // or unit in the text ends it, as does a unit cut short by the end.
  u32 readRawChar();
  // The next character without comments and with escapes decoded; c = 0 at
  // the end of the text.
  [[nodiscard]] CError* readChar(u32& c);
  // The next read returns c with the current line, column and afterBreak.
  void pushBack(u32 c);

  //==== tokens (start may be null; it receives the token's first position)
  // ASCII letters, '_', extra1 and extra2, and digits after the first character.
  [[nodiscard]] CError* parseId(CString& out, CTextPos* start, u32 extra1, u32 extra2);
  // One or more adjacent quoted pieces ('...' or "...", all with the first
  // piece's quote), joined; with allowUnquoted a bare word is accepted too.
  [[nodiscard]] CError* parseStr(CString& out, CTextPos* start, bool allowUnquoted);
  // Digits, ASCII letters, '-' and '_'; may be empty. A line feed ending it is consumed.
  [[nodiscard]] CError* parseWord(CString& out, CTextPos* start);

  //==== pieces of escapes and comments
  // count hexadecimal digits (-1: as many as follow, at least one); errors are
  // placed at start.
  [[nodiscard]] CError* readHex(i32 count, u32& value, const CTextPos& start);
  // The rest of a block comment whose "/*" stands at start.
  [[nodiscard]] CError* skipCommentBlock(const CTextPos& start);
  // Called for a "//$" line with the reader just after the '$'. The base
  // version drops the rest of the line, its line feed included.
  [[nodiscard]] virtual CError* onDirective();

  //==== state
  // Swallow next: the next line feed is dropped. Swallow mode: the value swallow
  // next takes after every line feed (after open both are on).
  void setSwallowFlags(bool swallowNext, bool swallowMode) noexcept;
  // The place of the character read last.
  CTextPos position() const noexcept { return CTextPos{line_, column_, &fileName_}; }
  i32 line() const noexcept { return line_; }
  i32 column() const noexcept { return column_; }
  // Whether the character read last is the first of its line.
  bool afterBreak() const noexcept { return afterBreak_ != 0; }
  // Whether the character readChar returned last came from a backslash escape.
  bool isEscaped() const noexcept { return escaped_ != 0; }
  const CString& fileName() const noexcept { return fileName_; }
  i32 pushedBackCount() const noexcept { return pushBack_.count(); }

private:
  struct PushedChar {
    u32 c;
    u32 line;
    u32 column;
    u8 afterBreak;
  };
  using Decoder = u32 (CTextReader::*)();

  void resetState(bool noComments, i32 encoding);
  u32 decodeUTF8();
  u32 decode8();
  u32 decode16();
  u32 decode32();
  // The end of the text: nothing after a zero character or a cut unit is read.
  u32 endOfText() noexcept;

  u8 skipBlanks_ = 1;
  u8 noComments_ = 0;
  u8 afterBreak_ = 0;
  CString fileName_;
  Decoder decoder_ = &CTextReader::decodeUTF8;
  CByteBuffer data_;
  const u8* readPtr_ = nullptr;
  i32 remaining_ = 0;
  i32 line_ = 1;
  i32 column_ = 0;
  u8 newlinePending_ = 0;
  u8 lineStartMark_ = 1;
  u8 inDirective_ = 0;
  u8 swallowNext_ = 1;
  u8 swallowMode_ = 1;
  u8 escaped_ = 0;
  CSmallArray<PushedChar, 4 * sizeof(PushedChar)> pushBack_;
};

} // namespace kel
