/*
 * Turns a text held in memory into characters and tokens with positions. A decoder chosen in
 * resetState yields one code at a time; readRawChar applies the position, blank and line-feed
 * rules, readChar removes comments and resolves escapes, and the parse methods build tokens on
 * top. The layers share the swallow flags: a method that must see line feeds saves swallowMode_,
 * clears both flags and puts the saved mode back on its normal exit. A token ends by reading one
 * character too far, which is pushed back unless it is a line feed to be dropped.
 */
#include "Core/IO/CTextReader.h"
#include "Core/AsciiChars.h"
#include "Core/NumberText.h"

#include "Core/CString.h"
#include "Core/IO/CFileReader.h"

#include <cstring>

namespace kel {

namespace {

constexpr u32 kTab = 9;
constexpr u32 kLineFeed = 10;
constexpr u32 kReturn = 13;
constexpr u32 kBlank = 32;

// position() fills in fileName, but a default-made CTextPos has null there, and readHex and
// skipCommentBlock are public; the reader's own name then stands in.
const CString& nameOf(const CTextPos& at, const CString& fallback) noexcept {
  return at.fileName != nullptr ? *at.fileName : fallback;
}

} // namespace

//==== opening

CError* CTextReader::open(CFileReader& file, bool noComments, i32 encoding) {
  fileName_ = file.getPath();
  u32 size = 0;
  KEL_TRY(file.getSizeInt(size));
  data_.allocate(size);
  if (CError* error = file.read(data_.data(), size)) {
    // A failed read may leave part of the buffer filled. Emptying it before resetState makes the
    // following decodes report the end of the text instead of half-read bytes.
    data_.clear();
    resetState(noComments, encoding);
    return KEL_TRACE(error);
  }
  resetState(noComments, encoding);
  return nullptr;
}

void CTextReader::openBytes(const void* bytes, u32 size, const CString& fileName, bool noComments,
                            i32 encoding) {
  fileName_ = fileName;
  data_.allocate(bytes != nullptr ? size : 0);
  // memcpy must not be given a null pointer even for zero bytes, so an empty or null text skips
  // it.
  if (data_.size() > 0)
    std::memcpy(data_.data(), bytes, data_.size());
  resetState(noComments, encoding);
}

void CTextReader::resetState(bool noComments, i32 encoding) {
  noComments_ = noComments ? 1 : 0;
  switch (encoding) {
  case kEncodingUTF8:
    decoder_ = &CTextReader::decodeUTF8;
    break;
  case kEncoding32:
    decoder_ = &CTextReader::decode32;
    break;
  case kEncoding8:
    decoder_ = &CTextReader::decode8;
    break;
  default:
    decoder_ = &CTextReader::decode16;
    break;
  }
  readPtr_ = data_.data();
  // getSizeInt caps files below 2 GB, so the size fits.
  remaining_ = static_cast<i32>(data_.size());
  skipBlanks_ = 1;
  line_ = 1;
  column_ = 0;
  newlinePending_ = 0;
  lineStartMark_ = 1;
  inDirective_ = 0;
  swallowNext_ = 1;
  swallowMode_ = 1;
}

// With swallowNext false and swallowMode true, one line feed is returned and those after it are
// dropped; with both false, every line feed is returned.
void CTextReader::setSwallowFlags(bool swallowNext, bool swallowMode) noexcept {
  swallowNext_ = swallowNext ? 1 : 0;
  swallowMode_ = swallowMode ? 1 : 0;
}

//==== decoders

u32 CTextReader::endOfText() noexcept {
  // Clearing remaining_ makes the end final: later decodes find nothing left and return 0 again,
  // even if bytes follow the zero character.
  remaining_ = 0;
  return 0;
}

u32 CTextReader::decode8() {
  if (remaining_ < 1)
    return 0;
  const u32 c = *readPtr_++;
  --remaining_;
  return c != 0 ? c : endOfText();
}

u32 CTextReader::decode16() {
  // A single byte left over cannot form a unit, so it is discarded and the text ends here.
  if (remaining_ < 2)
    return endOfText();
  const u32 c = static_cast<u32>(readPtr_[0]) | (static_cast<u32>(readPtr_[1]) << 8);
  readPtr_ += 2;
  remaining_ -= 2;
  return c != 0 ? c : endOfText();
}

u32 CTextReader::decode32() {
  if (remaining_ < 4)
    return endOfText();
  const u32 c = static_cast<u32>(readPtr_[0]) | (static_cast<u32>(readPtr_[1]) << 8) |
                (static_cast<u32>(readPtr_[2]) << 16) | (static_cast<u32>(readPtr_[3]) << 24);
  readPtr_ += 4;
  remaining_ -= 4;
  return c != 0 ? c : endOfText();
}

u32 CTextReader::decodeUTF8() {
  if (remaining_ < 1)
    return 0;
  // The whole text is in memory: a sequence cut by its end is malformed.
  u32 c = 0;
  const i32 length = CString::decodeUTF8(readPtr_, remaining_, c);
  readPtr_ += length;
  remaining_ -= length;
  return c != 0 ? c : endOfText();
}

//==== characters

u32 CTextReader::readRawChar() {
  for (;;) {
    u32 c = 0;
    const i32 pushed = pushBack_.count();
    if (pushed > 0) {
      // A pushed-back character comes back at the place it was first read and
      // passes the blank and line-feed rules again, so a line feed pushed back
      // while the token readers had swallowing off is dropped once it is on.
      const PushedChar entry = pushBack_[pushed - 1];
      // Last in, first out: several characters must be pushed back in reverse order to be read
      // again in text order.
      pushBack_.removeAt(pushed - 1);
      c = entry.c;
      line_ = static_cast<i32>(entry.line);
      column_ = static_cast<i32>(entry.column);
      lineStartMark_ = entry.afterBreak;
    } else {
      c = (this->*decoder_)();
      if (c == 0)
        return 0;
      // A line feed belongs to the line it ends, so the line number moves only with the character
      // after it. In "a", line feed, "b" the places are 1:1, 1:2 and 2:1.
      if (newlinePending_ != 0) {
        ++line_;
        column_ = 1;
        newlinePending_ = 0;
      } else {
        ++column_;
      }
      // A carriage return is dropped only after it has been counted, so it still takes up a
      // column.
      if (c == kReturn)
        continue;
    }
    // Taken before the rules below change the mark. Skipped blanks leave lineStartMark_ set, so in
    // an indented line the first character that is not blank is the one reported as following the
    // break.
    afterBreak_ = lineStartMark_;

    if (c == kTab) {
      // Rounds up to a multiple of 4: a tab at column 1 is placed at 4 and the next character at
      // 5, while a tab at column 5 moves to 8. A multiple of 4 stays as it is, so a tab that was
      // pushed back does not move again.
      column_ = static_cast<i32>((static_cast<u32>(column_) + 3u) & ~3u);
      if (skipBlanks_ != 0)
        continue;
      lineStartMark_ = 0;
      return c;
    }
    if (c == kLineFeed) {
      newlinePending_ = 1;
      lineStartMark_ = 1;
      skipBlanks_ = 1;
      // The decision uses the flag as it was before this line feed; only then is swallowNext_
      // reloaded from the mode for the next one.
      const bool returned = swallowNext_ == 0;
      swallowNext_ = swallowMode_;
      if (returned)
        return c;
      continue;
    }
    if (c == kBlank && skipBlanks_ != 0)
      continue;
    skipBlanks_ = 0;
    lineStartMark_ = 0;
    return c;
  }
}

void CTextReader::pushBack(u32 c) {
  // Stores afterBreak_, the mark of the character just read, since lineStartMark_ already
  // describes the character to come.
  pushBack_.add(PushedChar{c, static_cast<u32>(line_), static_cast<u32>(column_), afterBreak_});
}

CError* CTextReader::readChar(u32& c) {
  for (;;) {
    const u32 x = readRawChar();

    if (x == '/' && noComments_ == 0 && inDirective_ == 0) {
      const CTextPos slash = position();
      const u8 slashAfterBreak = afterBreak_;
      const u8 mode = swallowMode_;
      // Line feeds are returned while a comment is recognised, so that a line
      // comment ends at its own line.
      swallowNext_ = 0;
      swallowMode_ = 0;
      const u32 y = readRawChar();
      if (y == '/') {
        u32 z = readRawChar();
        if (z == '$') {
          inDirective_ = 1;
          CError* error = onDirective();
          inDirective_ = 0;
          if (error != nullptr)
            return KEL_TRACE(error);
        } else {
          // The loop consumes the line feed as well, so the caller does not get one for a line
          // that ends in a comment, whatever its swallow mode.
          while (z != kLineFeed && z != 0)
            z = readRawChar();
        }
        swallowNext_ = mode;
        swallowMode_ = mode;
        continue;
      }
      if (y == '*') {
        KEL_TRY(skipCommentBlock(slash));
        swallowNext_ = mode;
        swallowMode_ = mode;
        continue;
      }
      swallowNext_ = mode;
      swallowMode_ = mode;
      // y is pushed back before the position is reset, because pushBack records the current place,
      // which is still that of y. Afterwards position() and afterBreak() describe the slash being
      // returned.
      if (y != 0)
        pushBack(y);
      c = '/';
      line_ = slash.line;
      column_ = slash.column;
      afterBreak_ = slashAfterBreak;
      escaped_ = 0;
      return nullptr;
    }

    if (x == '\\') {
      const CTextPos backslash = position();
      const u8 mode = swallowMode_;
      // Swallowing is off for this one read; otherwise an escaped line feed would vanish and the
      // first character of the next line would be taken as the escaped one.
      swallowNext_ = 0;
      swallowMode_ = 0;
      const u32 y = readRawChar();
      swallowNext_ = mode;
      swallowMode_ = mode;
      escaped_ = 1;
      switch (y) {
      case kTab:
      case kBlank:
        // "\ " before a line end: the line goes on after the next line feed.
        swallowNext_ = 1;
        continue;
      case kLineFeed:
        // The escaped line feed is consumed and the line goes on; the line
        // feed ending the continued line counts as usual.
        continue;
      case 0:
        return KEL_ERROR("@kelstr_CTextReader_readChar_PrematureEOF Premature end of file (file '%1', line %2, "
                         "pos %3).",
                         fileName_, CString::fromInt(backslash.line), CString::fromInt(backslash.column));
      case 'b':
        c = 8;
        return nullptr;
      case 'n':
        c = 10;
        return nullptr;
      case 'r':
        c = 13;
        return nullptr;
      case 't':
        c = 9;
        return nullptr;
      case 'u':
      case 'U':
      case 'x': {
        u32 value = 0;
        KEL_TRY(readHex(y == 'u' ? 4 : (y == 'U' ? 8 : -1), value, backslash));
        c = value;
        return nullptr;
      }
      default:
        c = y;
        return nullptr;
      }
    }

    c = x;
    escaped_ = 0;
    return nullptr;
  }
}

//==== pieces of escapes and comments

CError* CTextReader::readHex(i32 count, u32& value, const CTextPos& start) {
  value = 0;
  i32 digits = 0;
  while (count < 0 || digits < count) {
    const u32 c = readRawChar();
    const i32 d = hexDigitValue(c);
    if (d < 0) {
      // A fixed-length escape must have all its digits, while the open-ended form simply stops at
      // the first other character, provided it has at least one digit.
      if (count >= 0)
        return KEL_ERROR("@kelstr_CTextReader_readHex_InvalidHexValue Invalid hexadecimal value (file '%1', "
                         "line %2, pos %3).",
                         nameOf(start, fileName_), CString::fromInt(start.line), CString::fromInt(start.column));
      if (digits == 0)
        return KEL_ERROR("@kelstr_CTextReader_readHex_EmptyHexValue Empty hexadecimal value (file '%1', line "
                         "%2, pos %3).",
                         nameOf(start, fileName_), CString::fromInt(start.line), CString::fromInt(start.column));
      if (c != 0)
        pushBack(c);
      return nullptr;
    }
    value = value * 16u + static_cast<u32>(d);
    ++digits;
  }
  return nullptr;
}

CError* CTextReader::skipCommentBlock(const CTextPos& start) {
  u32 previous = 0;
  for (;;) {
    const u32 c = readRawChar();
    if (c == 0)
      return KEL_ERROR("@kelstr_CTextReader_skipCommentBlock_UnfinishedComment Unfinished comment (file '%1', "
                       "line %2, pos %3).",
                       nameOf(start, fileName_), CString::fromInt(start.line), CString::fromInt(start.column));
    if (previous == '*' && c == '/')
      break;
    previous = c;
  }
  skipBlanks_ = 1;
  return nullptr;
}

CError* CTextReader::onDirective() {
  for (;;) {
    const u32 c = readRawChar();
    if (c == 0 || c == kLineFeed)
      return nullptr;
  }
}

//==== tokens

CError* CTextReader::parseId(CString& out, CTextPos* start, u32 extra1, u32 extra2) {
  out = CString();
  const u8 mode = swallowMode_;
  swallowNext_ = 0;
  swallowMode_ = 0;
  skipBlanks_ = 1;
  for (;;) {
    u32 c = 0;
    KEL_TRY(readChar(c));
    if (out.isEmpty() && start != nullptr)
      *start = position();
    // The test for 0 comes first because extra1 or extra2 may be 0. The end of the text would then
    // match as an identifier character and the loop would never finish.
    const bool idChar =
        c != 0 && (isAsciiLetter(c) || c == '_' || c == extra1 || c == extra2 || (isAsciiDigit(c) && !out.isEmpty()));
    if (idChar) {
      out.appendCode(c);
      continue;
    }
    if (out.isEmpty()) {
      if (isAsciiDigit(c))
        return KEL_ERROR("@kelstr_CTextReader_parseId_InvalidChar Invalid character '%1' encountered (file '%2', "
                         "line %3, pos %4).",
                         CString::fromInt(static_cast<i32>(c)), fileName_, CString::fromInt(line_),
                         CString::fromInt(column_));
      return KEL_ERROR("@kelstr_CTextReader_parseId_prematureEOF Premature end of file (file '%1', line %2, pos "
                       "%3).",
                       fileName_, CString::fromInt(line_), CString::fromInt(column_));
    }
    // A line feed that ends the identifier is treated as the caller's mode asks: dropped in mode
    // 1, otherwise pushed back so that the caller sees the line end.
    if (c != 0 && !(c == kLineFeed && mode == 1))
      pushBack(c);
    swallowNext_ = mode;
    swallowMode_ = mode;
    return nullptr;
  }
}

CError* CTextReader::parseStr(CString& out, CTextPos* start, bool allowUnquoted) {
  out = CString();
  // Comment recognition is off only inside the quotes. The saved setting returns at each closing
  // quote, so comments may stand between two pieces.
  const u8 savedNoComments = noComments_;
  const u8 mode = swallowMode_;
  swallowNext_ = 0;
  swallowMode_ = 0;
  u32 quote = '"';
  i32 pieces = 0;

  for (;;) {
    // Looking for the next piece.
    skipBlanks_ = 1;
    for (;;) {
      u32 c = 0;
      KEL_TRY(readChar(c));
      // The first piece fixes the quote character: "ab" "cd" joins to abcd, but in "ab" 'cd' the
      // second quote is pushed back and the result is ab.
      if ((c == '"' || c == '\'') && (pieces == 0 || c == quote)) {
        noComments_ = 1;
        if (pieces == 0) {
          quote = c;
          if (start != nullptr)
            *start = position();
        }
        ++pieces;
        break;
      }
      if (pieces == 0) {
        if (!allowUnquoted)
          return KEL_ERROR("@kelstr_CTextReader_parseStr_StringStartExpected String's starting quote expected "
                           "(file '%1', line %2, pos %3).",
                           fileName_, CString::fromInt(line_), CString::fromInt(column_));
        if (c != 0)
          pushBack(c);
        // pushBack leaves line_ and column_ alone, so parseWord takes its start from the character
        // just pushed back. It saves and restores the cleared flags set above, so the caller's
        // mode still has to be put back here.
        KEL_TRY(parseWord(out, start));
        swallowNext_ = mode;
        swallowMode_ = mode;
        return nullptr;
      }
      // In mode 1 the search goes on over line ends, which lets a string continue with another
      // piece on a later line. In mode 0 the line feed is pushed back and ends the string.
      if (c == kLineFeed && mode == 1)
        continue;
      if (c != 0)
        pushBack(c);
      swallowNext_ = mode;
      swallowMode_ = mode;
      return nullptr;
    }

    // Inside a piece: escapes are decoded, comments are not recognised.
    for (;;) {
      u32 c = 0;
      KEL_TRY(readChar(c));
      if (c == quote && escaped_ == 0) {
        noComments_ = savedNoComments;
        break;
      }
      if (c == 0 && escaped_ == 0)
        return KEL_ERROR("@kelstr_CTextReader_parseStr_PrematureEOF Premature end of file when reading string "
                         "(file '%1', line %2, pos %3).",
                         fileName_, CString::fromInt(line_), CString::fromInt(column_));
      if (c == kLineFeed && escaped_ == 0)
        return KEL_ERROR("@kelstr_CTextReader_parseStr_UnfinishedLine Unfinished line when reading string (file "
                         "'%1', line %2, pos %3).",
                         fileName_, CString::fromInt(line_), CString::fromInt(column_));
      out.appendCode(c);
    }
  }
}

CError* CTextReader::parseWord(CString& out, CTextPos* start) {
  out = CString();
  const u8 mode = swallowMode_;
  swallowNext_ = 0;
  swallowMode_ = 0;
  if (start != nullptr)
    *start = position();
  for (;;) {
    u32 c = 0;
    KEL_TRY(readChar(c));
    if (isAsciiDigit(c) || isAsciiLetter(c) || c == '-' || c == '_') {
      out.appendCode(c);
      continue;
    }
    // Unlike parseId, this drops the ending line feed in either swallow mode; any other ending
    // character stays for the next read.
    if (c != 0 && c != kLineFeed)
      pushBack(c);
    break;
  }
  swallowNext_ = mode;
  swallowMode_ = mode;
  return nullptr;
}

} // namespace kel
