/*
 * Turns the preset text into banks of presets and writes them as one compressed record that can be
 * read back and compared. CPresetLexer cuts the bytes into positioned tokens; CPresetParser takes
 * them with one token of look-ahead and dispatches on the keyword. A parameter's values collect in
 * a PendingEntry until the next param, preset, bank or the end closes it, and finishEntry makes
 * its data block through CAudioParamStorage. The parser fills the kind and bank list of
 * CPresetText by reference, so parse must succeed before the writing methods or verify are used.
 * The first error ends the parse.
 */
#include "CPresetText.h"

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Common/SourcePosition.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/CTreeMap.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/NumberText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

namespace {

// Held in 64 bits so that a size or count beyond the i32 range can be compared with it before it
// is narrowed.
constexpr i64 kI32Max = std::numeric_limits<i32>::max();
// A change record for group 9999 is a layout record (CAudioParamChange), so
// the groups are handed to the storage only below it.
constexpr i32 kMaxGroups = CAudioParamChange::kLayoutGroup;

//==== characters

bool isBlank(u8 c) {
  // '\r' counts as a blank, so outside strings a line ending in "\r\n" reads like one ending in
  // "\n".
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Plain ASCII ranges, whatever the locale. A letter beyond ASCII cannot stand in a bare word; it
// belongs in a quoted string.
bool isLetter(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(u8 c) {
  return c >= '0' && c <= '9';
}
// Characters that end a bare word or number.
bool isDelimiter(u8 c) {
  // Brackets and quotes end a token without a blank between, so "(1 2)" gives the four tokens '(',
  // '1', '2' and ')'.
  return isBlank(c) || c == '#' || c == '"' || c == '(' || c == ')' || c == '<' || c == '>';
}

// The callers take a negative result as "not a hex digit" and otherwise use the value as four
// bits.
i32 hexValue(u8 c) {
  return hexDigitValue(c);
}

// Length of the well-formed UTF-8 sequence at text[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0. Kept here because the framework's
// decoders (CString, CTextReader) read any lead byte with whatever follows
// and skip stray bytes, so they would let a malformed text through silently.
u32 sequenceLength(const u8* text, u32 size, u32 i) {
  // Needs i < size. The lead byte's high bits give the length and leave the first bits of the
  // code; each further byte adds six. E2 82 AC: 0x2, then 0x82, then 0x20AC, which is at least
  // 0x800, so the result is 3.
  const u8 lead = text[i];
  if (lead < 0x80)
    return 1;
  u32 length = 0;
  u32 code = 0;
  u32 least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    // A continuation byte without a lead (0x80 to 0xBF) or a lead of 0xF8 and above.
    return 0;
  }
  // Compared by subtraction because i + length could wrap for a text near the u32 limit; size - i
  // cannot, as i is below size.
  if (length > size - i)
    return 0;
  for (u32 k = 1; k < length; ++k) {
    if ((text[i + k] & 0xC0) != 0x80)
      return 0;
    code = code << 6 | (text[i + k] & 0x3Fu);
  }
  // The least value refuses overlong forms: C1 81 decodes to 0x41, below 0x80, although its bit
  // pattern is that of a two-byte sequence.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

CString textOf(const std::string& utf8) {
  return CString::fromUTF8(utf8);
}

CString numberText(i64 value) {
  return CString::fromInt64(value);
}

bool sameBytes(const CByteBuffer& a, const CByteBuffer& b) {
  // Two empty buffers are equal without calling memcmp, which must not be given a null pointer
  // even for length 0.
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

//==== tokens

enum class TokenType {
  end,    // the end of the text
  word,   // a bare token beginning with a letter: keywords, data types, flags
  number, // a bare token beginning with a digit, sign or point
  text,   // a quoted string, escapes resolved
  bytes,  // <hex pairs>
  open,   // (
  close,  // )
};

// One token with the place where it begins. Bare tokens and strings fill text and hex blocks fill
// bytes; the brackets and the end carry a type and a place alone.
struct Token {
  TokenType type = TokenType::end;
  std::string text; // word or number as written; a string's UTF-8
  std::vector<u8> bytes;
  u32 line = 1;
  u32 column = 1;

  // Matches bare words only, so a quoted "bank" is a string and not the keyword.
  bool is(const char* word) const { return type == TokenType::word && text == word; }
};

//==== reading tokens

// Splits the text into tokens and keeps the position of each for messages.
// It scans the bytes itself rather than through CTextReader: that reader
// moves the column to tab stops, drops carriage returns (a string must refuse
// them), ends the text at a zero byte and skips malformed bytes, each of
// which would change the places and refusals this format reports.
class CPresetLexer {
public:
  CPresetLexer(const u8* text, u32 size, const CString& sourceName)
      : text_(text), size_(size), sourceName_(sourceName) {}

  // Refuses text that is not UTF-8 and steps over a byte-order mark.
  [[nodiscard]] CError* start();
  [[nodiscard]] CError* next(Token& token);
  [[nodiscard]] CError* peek(const Token*& token);

  CString where(u32 line, u32 column) const;
  CString where(const Token& token) const { return where(token.line, token.column); }

private:
  // Gives 0 past the end, which lets readEscape and advance look one byte ahead without a check of
  // their own. 0 is neither '{' nor a continuation byte, so it matches nothing they look for.
  u8 at(u32 i) const { return i < size_ ? text_[i] : 0; }
  bool atEnd() const { return pos_ >= size_; }
  // Steps over one byte, counting lines and characters.
  void advance();
  void skipBlanksAndComments();
  [[nodiscard]] CError* unexpected(u32 line, u32 column, u32 offset) const;
  [[nodiscard]] CError* readBare(Token& token);
  [[nodiscard]] CError* readText(Token& token);
  [[nodiscard]] CError* readEscape(const Token& token, std::string& text);
  [[nodiscard]] CError* readBytes(Token& token);
  [[nodiscard]] CError* read(Token& token);

  // Not copied: the caller's text must outlive the lexer.
  const u8* text_ = nullptr;
  u32 size_ = 0;
  CString sourceName_;
  // The place of the next unread byte. Apart from the byte-order mark in start, pos_, line_ and
  // column_ move through advance alone, which keeps them in step.
  u32 pos_ = 0;
  u32 line_ = 1;
  u32 column_ = 1;
  // True while peekToken_ holds a token that next has not handed out yet. The line and column
  // above are then already past that token, so messages must use the token's own place.
  bool peeked_ = false;
  Token peekToken_;
};

CString CPresetLexer::where(u32 line, u32 column) const {
  return sourcePosition(sourceName_, line, column);
}

void CPresetLexer::advance() {
  // Must not be called at the end, since it reads before it checks. For a two-byte character such
  // as C3 A9 the first call sees A9 ahead and leaves the column; the second moves it by one.
  const u8 c = text_[pos_++];
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else if ((at(pos_) & 0xC0) != 0x80) {
    // The column moves once per character: after its last byte.
    ++column_;
  }
}

// Must run before the first token is read. It checks the whole text up front, with its own line
// and column count, so the readers can rely on a nonzero length from sequenceLength at the start
// of a character.
CError* CPresetLexer::start() {
  u32 i = 0;
  u32 line = 1;
  u32 column = 1;
  while (i < size_) {
    const u32 length = sequenceLength(text_, size_, i);
    if (length == 0)
      return KEL_ERROR("@kelstr_CPresetText_parse_UTF8 %1the text is not valid UTF-8.", where(line, column));
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    i += length;
  }
  if (size_ >= 3 && text_[0] == 0xEF && text_[1] == 0xBB && text_[2] == 0xBF)
    pos_ = 3;
  return nullptr;
}

void CPresetLexer::skipBlanksAndComments() {
  while (!atEnd()) {
    const u8 c = text_[pos_];
    if (isBlank(c)) {
      advance();
    } else if (c == '#') {
      // Stops in front of the line break, which the next turn skips as a blank; a comment on the
      // last line ends with the text. A '#' inside a string does not come here, because readText
      // takes it as a character.
      while (!atEnd() && text_[pos_] != '\n')
        advance();
    } else {
      return;
    }
  }
}

CError* CPresetLexer::unexpected(u32 line, u32 column, u32 offset) const {
  // Printable ASCII is shown in quotes, a longer character as its whole UTF-8 sequence, and a
  // control character or 0x7F as its code, since printing it raw would show nothing useful. The
  // offset must be at the start of a character.
  const u8 c = text_[offset];
  CString shown;
  if (c >= 0x20 && c < 0x7F) {
    shown = "'";
    shown.appendChar(static_cast<char>(c));
    shown.append("'");
  } else if (c >= 0x80) {
    const u32 length = sequenceLength(text_, size_, offset);
    shown = "'";
    shown.append(CString::fromUTF8(std::string_view(reinterpret_cast<const char*>(text_ + offset), length)));
    shown.append("'");
  } else {
    shown = "U+";
    shown.append(CString::fromInt(c, 4, 16));
  }
  return KEL_ERROR("@kelstr_CPresetText_parse_Character %1unexpected character %2.", where(line, column),
                   shown);
}

CError* CPresetLexer::readBare(Token& token) {
  // The first character alone decides between word and number. "12ab" is therefore a number token,
  // left for readParam or readValue to refuse, and "single-group" is a word although it holds a
  // '-'.
  const u8 first = text_[pos_];
  if (isLetter(first))
    token.type = TokenType::word;
  else if (isDigit(first) || first == '+' || first == '-' || first == '.')
    token.type = TokenType::number;
  else
    return unexpected(line_, column_, pos_);
  while (!atEnd() && !isDelimiter(text_[pos_])) {
    const u8 c = text_[pos_];
    if (c < 0x20 || c >= 0x7F)
      return unexpected(line_, column_, pos_);
    token.text.push_back(static_cast<char>(c));
    advance();
  }
  return nullptr;
}

CError* CPresetLexer::readEscape(const Token& token, std::string& text) {
  // Kept before the backslash is consumed, so that a bad escape is reported where it begins and
  // not where reading stopped.
  const u32 line = line_;
  const u32 column = column_;
  advance(); // the backslash
  // A backslash cannot continue a string on the next line; this is reported as an open string, at
  // its opening quote.
  if (atEnd() || text_[pos_] == '\n')
    return KEL_ERROR("@kelstr_CPresetText_parse_OpenString %1the string is not closed on its line.",
                     where(token));
  const u8 c = text_[pos_];
  const char* simple = nullptr;
  switch (c) {
  case '"':
    simple = "\"";
    break;
  case '\\':
    simple = "\\";
    break;
  case 'n':
    simple = "\n";
    break;
  case 'r':
    simple = "\r";
    break;
  case 't':
    simple = "\t";
    break;
  default:
    break;
  }
  if (simple != nullptr) {
    text.append(simple);
    advance();
    return nullptr;
  }
  if (c != 'u' || at(pos_ + 1) != '{')
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_Escape %1unknown escape; write \\\" \\\\ \\n \\r \\t or \\u{hex}.",
        where(line, column));
  advance(); // u
  advance(); // {
  // Six digits take 24 bits, so code cannot overflow. Further digits are still consumed and kept
  // in written, so that the message shows the escape as it stands; more than six are refused below
  // even when the extra ones are leading zeros.
  u32 code = 0;
  u32 digits = 0;
  std::string written;
  while (!atEnd() && hexValue(text_[pos_]) >= 0) {
    written.push_back(static_cast<char>(text_[pos_]));
    if (++digits <= 6)
      code = code << 4 | static_cast<u32>(hexValue(text_[pos_]));
    advance();
  }
  if (digits == 0 || atEnd() || text_[pos_] != '}')
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_Escape %1unknown escape; write \\\" \\\\ \\n \\r \\t or \\u{hex}.",
        where(line, column));
  advance(); // }
  // A zero character would end the text where the framework stores it.
  if (digits > 6 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return KEL_ERROR("@kelstr_CPresetText_parse_CodePoint %1'\\u{%2}' is not a character a text can hold.",
                     where(line, column), textOf(written));
  CString character;
  character.appendCode(code);
  text.append(character.toStdString());
  return nullptr;
}

// Reads from the opening quote to the closing one. The checks run in order: end of line, closing
// quote, escape, control character, then a plain character copied whole.
CError* CPresetLexer::readText(Token& token) {
  token.type = TokenType::text;
  advance(); // the opening quote
  for (;;) {
    if (atEnd() || text_[pos_] == '\n')
      return KEL_ERROR("@kelstr_CPresetText_parse_OpenString %1the string is not closed on its line.",
                       where(token));
    const u8 c = text_[pos_];
    if (c == '"') {
      advance();
      return nullptr;
    }
    if (c == '\\') {
      KEL_TRY(readEscape(token, token.text));
      continue;
    }
    // A tab may stand in a string as it is. A carriage return may not, and has to be written as
    // \r.
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return KEL_ERROR("@kelstr_CPresetText_parse_Control %1a control character inside a string; write it as "
                       "an escape.",
                       where(line_, column_));
    // At least 1 here, since start has checked the text and pos_ is at the start of a character. A
    // length of 0 would leave this loop without progress.
    const u32 length = sequenceLength(text_, size_, pos_);
    for (u32 k = 0; k < length; ++k) {
      token.text.push_back(static_cast<char>(text_[pos_]));
      advance();
    }
  }
}

// Reads pairs of hex digits up to '>'. Blanks, line breaks and comments may stand between pairs
// but not inside one: <0a ff> and <0aff> both give the bytes 0x0A and 0xFF, while <0 a> is
// refused. <> gives an empty block, which is a valid value.
CError* CPresetLexer::readBytes(Token& token) {
  token.type = TokenType::bytes;
  advance(); // <
  for (;;) {
    skipBlanksAndComments();
    if (atEnd())
      return KEL_ERROR("@kelstr_CPresetText_parse_OpenBytes %1'<' is not closed.", where(token));
    if (text_[pos_] == '>') {
      advance();
      return nullptr;
    }
    // A half pair is reported at its first digit, a foreign character in second place at that
    // character; hence the place is kept before the first digit is consumed.
    const u32 line = line_;
    const u32 column = column_;
    const i32 high = hexValue(text_[pos_]);
    if (high < 0)
      return KEL_ERROR("@kelstr_CPresetText_parse_HexDigit %1expected hex digits or '>'.",
                       where(line, column));
    advance();
    if (atEnd())
      return KEL_ERROR("@kelstr_CPresetText_parse_OpenBytes %1'<' is not closed.", where(token));
    const i32 low = hexValue(text_[pos_]);
    if (low < 0) {
      if (isBlank(text_[pos_]) || text_[pos_] == '>' || text_[pos_] == '#')
        return KEL_ERROR("@kelstr_CPresetText_parse_HexPair %1a byte takes two hex digits.",
                         where(line, column));
      return KEL_ERROR("@kelstr_CPresetText_parse_HexDigit %1expected hex digits or '>'.",
                       where(line_, column_));
    }
    advance();
    // Both values are 0 to 15 here: for "a7", 10 << 4 | 7 is 0xA7.
    token.bytes.push_back(static_cast<u8>(high << 4 | low));
  }
}

CError* CPresetLexer::read(Token& token) {
  // Starts from a fresh token because the readers append to text and bytes; what a reused token
  // held would otherwise run into the new one.
  token = Token();
  skipBlanksAndComments();
  // Taken after the blanks and comments, so the place is that of the token itself. At the end of
  // the text the type stays end and the place is just behind the last character.
  token.line = line_;
  token.column = column_;
  if (atEnd())
    return nullptr;
  switch (text_[pos_]) {
  case '"':
    return readText(token);
  case '<':
    return readBytes(token);
  case '(':
    token.type = TokenType::open;
    advance();
    return nullptr;
  case ')':
    token.type = TokenType::close;
    advance();
    return nullptr;
  default:
    return readBare(token);
  }
}

// Hands out the peeked token if there is one, else reads a new one. The peeked token is moved
// from, so a pointer got from peek must not be used after this call.
CError* CPresetLexer::next(Token& token) {
  if (peeked_) {
    peeked_ = false;
    token = static_cast<Token&&>(peekToken_);
    return nullptr;
  }
  KEL_TRY(read(token));
  return nullptr;
}

CError* CPresetLexer::peek(const Token*& token) {
  if (!peeked_) {
    // Set to peeked only after a successful read, so a failed token is not handed out later.
    // Repeated calls without next give the same token.
    KEL_TRY(read(peekToken_));
    peeked_ = true;
  }
  token = &peekToken_;
  return nullptr;
}

//==== building the records

// One entry while its groups are read; turned into its data block when the
// next entry, preset or bank begins, or the text ends.
struct PendingEntry {
  // The key of the data block in the preset. The declaration's full name goes inside the block, in
  // front of the values.
  CString shortName;
  CString declaration;
  CAudioParamLayout layout;
  // Per group: element count x element size values; for string and raw data
  // each value is the id of an item in items.
  std::vector<std::vector<f64>> groups;
  CAudioParamData items;
  // The 'param' keyword, kept for its place: finishEntry runs when a later token has been reached,
  // and its message should point back at the parameter.
  Token header;

  void reset(const Token& keyword) {
    shortName = CString();
    declaration = CString();
    layout = CAudioParamLayout();
    groups.clear();
    items.clear();
    header = keyword;
  }
};

// Reads the structure of the text into the bank list.
class CPresetParser {
public:
  CPresetParser(CPresetLexer& lexer, CAudioPresetBankList& banks, CPresetText::Kind& kind)
      : lexer_(lexer), banks_(banks), kind_(kind) {}

  [[nodiscard]] CError* run();

private:
  [[nodiscard]] CError* readKind();
  [[nodiscard]] CError* readName(const char* what, CString& name, Token& token);
  [[nodiscard]] CError* readBank(const Token& keyword);
  [[nodiscard]] CError* readPreset(const Token& keyword);
  [[nodiscard]] CError* readParam(const Token& keyword);
  [[nodiscard]] CError* readGroup(const Token& keyword);
  [[nodiscard]] CError* readElement(std::vector<f64>& values);
  [[nodiscard]] CError* readValue(const Token& token, std::vector<f64>& values);
  [[nodiscard]] CError* finishEntry();
  [[nodiscard]] CError* finishText(const Token& end);

  CPresetLexer& lexer_;
  CAudioPresetBankList& banks_;
  CPresetText::Kind& kind_;
  // The bank and preset now being filled, both inside banks_. Null means that none has begun,
  // which is how a 'preset' or 'param' out of place is noticed.
  CAudioPresetBank* bank_ = nullptr;
  CAudioPreset* preset_ = nullptr;
  // Counted over the whole text and not per bank.
  i32 presetCount_ = 0;
  // Line of each short name of the current preset, for the repeat message.
  CTreeMap<CString, u32> shortNames_;
  PendingEntry entry_;
  // True from the end of a complete 'param' header until finishEntry. While it is set, preset_ is
  // the preset the entry belongs to, so finishEntry has to run before preset_ changes.
  bool hasEntry_ = false;
};

CError* CPresetParser::readKind() {
  Token token;
  KEL_TRY(lexer_.next(token));
  // The end of the text fails this test too, so an empty text is refused here.
  if (!token.is("kind"))
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_NoKind %1the text must begin with 'kind preset', 'kind bank' or "
        "'kind list'.",
        lexer_.where(token));
  KEL_TRY(lexer_.next(token));
  if (token.is("preset")) {
    kind_ = CPresetText::Kind::preset;
    // The preset lives in a bank of its own that is never written.
    bank_ = banks_.addNew();
  } else if (token.is("bank")) {
    kind_ = CPresetText::Kind::bank;
  } else if (token.is("list")) {
    kind_ = CPresetText::Kind::list;
  } else {
    return KEL_ERROR("@kelstr_CPresetText_parse_Kind %1expected the kind: 'preset', 'bank' or 'list'.",
                     lexer_.where(token));
  }
  return nullptr;
}

// Reads a quoted, non-empty name. The token goes back to the caller as well, because readParam
// needs its place for the repeat message; what names the expected item in the messages.
CError* CPresetParser::readName(const char* what, CString& name, Token& token) {
  KEL_TRY(lexer_.next(token));
  if (token.type != TokenType::text)
    return KEL_ERROR("@kelstr_CPresetText_parse_Name %1expected %2 as a quoted string.", lexer_.where(token),
                     CString(what));
  if (token.text.empty())
    return KEL_ERROR("@kelstr_CPresetText_parse_EmptyName %1%2 is empty.", lexer_.where(token),
                     CString(what));
  name = textOf(token.text);
  return nullptr;
}

CError* CPresetParser::readBank(const Token& keyword) {
  if (kind_ == CPresetText::Kind::preset)
    return KEL_ERROR("@kelstr_CPresetText_parse_BankInPreset %1a preset text holds no 'bank'.",
                     lexer_.where(keyword));
  if (kind_ == CPresetText::Kind::bank && bank_ != nullptr)
    return KEL_ERROR("@kelstr_CPresetText_parse_SecondBank %1a bank text holds one 'bank'.",
                     lexer_.where(keyword));
  // Stores the open entry while preset_ still points to its preset; after preset_ is cleared below
  // there would be nowhere to put it.
  KEL_TRY(finishEntry());
  CString name;
  Token token;
  KEL_TRY(readName("the bank's name", name, token));
  bank_ = banks_.addNew();
  bank_->setName(name);
  // A 'param' right after the bank's name must be refused and not land in the last preset of the
  // bank before.
  preset_ = nullptr;
  return nullptr;
}

CError* CPresetParser::readPreset(const Token& keyword) {
  if (bank_ == nullptr)
    return KEL_ERROR("@kelstr_CPresetText_parse_PresetOutsideBank %1'preset' before any 'bank'.",
                     lexer_.where(keyword));
  if (kind_ == CPresetText::Kind::preset && presetCount_ > 0)
    return KEL_ERROR("@kelstr_CPresetText_parse_SecondPreset %1a preset text holds one 'preset'.",
                     lexer_.where(keyword));
  // The open entry belongs to the preset before this one, so it is stored before preset_ moves on.
  KEL_TRY(finishEntry());
  CString name;
  Token token;
  KEL_TRY(readName("the preset's name", name, token));
  // The count is also the index of the new preset: with two presets present, the count becomes 3
  // and preset 2 is the new one. The pointer is fetched after the list has grown.
  const i32 index = bank_->getPresetCount();
  bank_->setPresetCount(index + 1);
  preset_ = bank_->getPreset(index);
  preset_->setName(name);
  ++presetCount_;
  // Short names must differ within one preset only; another preset may use the same ones again.
  shortNames_.clear();
  return nullptr;
}

CError* CPresetParser::readParam(const Token& keyword) {
  if (preset_ == nullptr)
    return KEL_ERROR("@kelstr_CPresetText_parse_ParamOutsidePreset %1'param' before any 'preset'.",
                     lexer_.where(keyword));
  KEL_TRY(finishEntry());

  // Must follow finishEntry, which still reads the old values from entry_.
  entry_.reset(keyword);
  Token name;
  KEL_TRY(readName("the parameter's short name", entry_.shortName, name));
  bool inserted = false;
  // One lookup both finds and enters the name. A node that was there already holds the line of its
  // first use, which the message gives; a new one gets its line below.
  CTreeMap<CString, u32>::Node* seen = shortNames_.findOrInsert(entry_.shortName, &inserted);
  if (!inserted)
    return KEL_ERROR("@kelstr_CPresetText_parse_RepeatedParam %1parameter '%2' is given twice in preset '%3' "
                     "(first at line %4).",
                     lexer_.where(name), entry_.shortName, preset_->getName(), numberText(seen->value));
  seen->value = name.line;
  Token token;
  KEL_TRY(readName("the declaration's full name", entry_.declaration, token));

  KEL_TRY(lexer_.next(token));
  if (token.is("float"))
    entry_.layout.dataType = kAudioParamFloat;
  else if (token.is("string"))
    entry_.layout.dataType = kAudioParamString;
  else if (token.is("raw"))
    entry_.layout.dataType = kAudioParamRaw;
  else
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_DataType %1expected the data type: 'float', 'string' or 'raw'.",
        lexer_.where(token));

  KEL_TRY(lexer_.next(token));
  i64 size = 0;
  // Digits only, so "+4" and "1.5" are refused although they are number tokens. "12" gives 1, then
  // 1 * 10 + 2 = 12. The loop stops once size has passed the limit, so a long row of digits does
  // not keep multiplying it.
  bool whole = token.type == TokenType::number && !token.text.empty();
  for (const char c : token.text) {
    if (!isDigit(static_cast<u8>(c)) || size > CPresetText::kMaxElementSize) {
      whole = false;
      break;
    }
    size = size * 10 + (c - '0');
  }
  if (!whole || size < 1 || size > CPresetText::kMaxElementSize)
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_ElementSize %1the element size must be a whole number from 1 to "
        "%2.",
        lexer_.where(token), numberText(CPresetText::kMaxElementSize));
  // A string or raw value is stored as one item id, so an element of several values has no meaning
  // for these types.
  if (entry_.layout.dataType != kAudioParamFloat && size != 1)
    return KEL_ERROR("@kelstr_CPresetText_parse_ItemSize %1string and raw parameters have element size 1.",
                     lexer_.where(token));
  entry_.layout.elementSize = static_cast<i32>(size);

  for (;;) {
    // The flags are optional and may come in either order. They are peeked, so that the first
    // token which is no flag stays in place for run.
    const Token* flag = nullptr;
    KEL_TRY(lexer_.peek(flag));
    bool* target = nullptr;
    if (flag->is("single-group"))
      target = &entry_.layout.singleGroup;
    else if (flag->is("single-element"))
      target = &entry_.layout.singleElement;
    else
      break;
    if (*target)
      return KEL_ERROR("@kelstr_CPresetText_parse_RepeatedFlag %1'%2' is given twice.", lexer_.where(*flag),
                       textOf(flag->text));
    *target = true;
    // Consumes the flag just handled; the pointer flag is not used after this.
    KEL_TRY(lexer_.next(token));
  }
  // Set last, so the entry counts as open only once its whole header has been accepted.
  hasEntry_ = true;
  return nullptr;
}

// Checks one value against the entry's data type and appends exactly one f64: the number itself,
// or for string and raw the id under which entry_.items keeps the text or block.
CError* CPresetParser::readValue(const Token& token, std::vector<f64>& values) {
  const i32 type = entry_.layout.dataType;
  if (type == kAudioParamFloat) {
    if (token.type != TokenType::number)
      return KEL_ERROR("@kelstr_CPresetText_parse_ValueType %1'%2' takes numbers.", lexer_.where(token),
                       entry_.shortName);
    bool ok = false;
    const f64 value = parseDoubleChars8(token.text.c_str(), &ok);
    if (!ok)
      return KEL_ERROR("@kelstr_CPresetText_parse_Number %1'%2' is not a number.", lexer_.where(token),
                       textOf(token.text));
    // A value the parser accepts can still be infinite; it is refused so that no preset holds one.
    if (!std::isfinite(value))
      return KEL_ERROR("@kelstr_CPresetText_parse_Range %1'%2' is out of range.", lexer_.where(token),
                       textOf(token.text));
    values.push_back(value);
    return nullptr;
  }
  if (type == kAudioParamString) {
    if (token.type != TokenType::text)
      return KEL_ERROR("@kelstr_CPresetText_parse_ValueType %1'%2' takes quoted strings.",
                       lexer_.where(token), entry_.shortName);
    if (token.text == " ")
      return KEL_ERROR(
          "@kelstr_CPresetText_parse_Blank %1a text of one blank reads back as empty; write \"\" for "
          "an empty text.",
          lexer_.where(token));
    values.push_back(entry_.items.addString(textOf(token.text)));
    return nullptr;
  }
  if (token.type != TokenType::bytes)
    return KEL_ERROR("@kelstr_CPresetText_parse_ValueType %1'%2' takes hex bytes in angle brackets.",
                     lexer_.where(token), entry_.shortName);
  CByteBuffer block;
  block.allocate(static_cast<u32>(token.bytes.size()));
  // An empty block is allowed, but its data pointers may be null, which memcpy must not be given.
  if (!token.bytes.empty())
    std::memcpy(block.data(), token.bytes.data(), token.bytes.size());
  values.push_back(entry_.items.addRaw(block));
  return nullptr;
}

// Reads one element and appends elementSize values. At size 1 the parentheses are optional, so 3
// and (3) are the same; at size 2 an element must be written like (1 2). readGroup calls it only
// when the next token is neither a word nor the end.
CError* CPresetParser::readElement(std::vector<f64>& values) {
  Token token;
  KEL_TRY(lexer_.next(token));
  const i32 size = entry_.layout.elementSize;
  // A group's values are counted in 32 bits.
  if (static_cast<i64>(values.size()) + size > kI32Max)
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_GroupSize %1the group of '%2' holds more values than a group can.",
        lexer_.where(token), entry_.shortName);
  if (token.type != TokenType::open) {
    if (size != 1)
      return KEL_ERROR(
          "@kelstr_CPresetText_parse_Parentheses %1'%2' has element size %3: write each element in "
          "parentheses.",
          lexer_.where(token), entry_.shortName, numberText(size));
    KEL_TRY(readValue(token, values));
    return nullptr;
  }
  // Copied because token is reused for the values, while an unclosed or short element is reported
  // at its parenthesis.
  const Token open = token;
  i32 count = 0;
  for (;;) {
    KEL_TRY(lexer_.next(token));
    if (token.type == TokenType::close)
      break;
    if (token.type == TokenType::open)
      return KEL_ERROR("@kelstr_CPresetText_parse_Nested %1'(' inside an element.", lexer_.where(token));
    // Strings and hex blocks have closing marks of their own, so a keyword or the end of the text
    // here means that the ')' was left out.
    if (token.type == TokenType::end || token.type == TokenType::word)
      return KEL_ERROR("@kelstr_CPresetText_parse_OpenElement %1'(' is not closed.", lexer_.where(open));
    // Tested before the value is read, so the message points at the first value too many: at size
    // 2, the 3 in (1 2 3).
    if (count == size)
      return KEL_ERROR(
          "@kelstr_CPresetText_parse_LongElement %1an element of '%2' holds %3 values; this one has "
          "more.",
          lexer_.where(token), entry_.shortName, numberText(size));
    KEL_TRY(readValue(token, values));
    ++count;
  }
  if (count != size)
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_ShortElement %1an element of '%2' holds %3 values; this one has %4.",
        lexer_.where(open), entry_.shortName, numberText(size), numberText(count));
  return nullptr;
}

// Reads the values after 'group' up to the next word or the end of the text, which it leaves
// unread for run. The group's index is its position under the parameter, counted from 0, and a
// group without values is kept as an empty one.
CError* CPresetParser::readGroup(const Token& keyword) {
  if (!hasEntry_)
    return KEL_ERROR("@kelstr_CPresetText_parse_GroupOutsideParam %1'group' before any 'param'.",
                     lexer_.where(keyword));
  if (entry_.layout.singleGroup && !entry_.groups.empty())
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_SingleGroup %1'%2' is single-group and has its group already.",
        lexer_.where(keyword), entry_.shortName);
  // The new group would get the index groups.size(), so the largest index let through is
  // kMaxGroups - 1, just below the layout group.
  if (entry_.groups.size() >= static_cast<std::size_t>(kMaxGroups))
    return KEL_ERROR("@kelstr_CPresetText_parse_GroupCount %1'%2' has more than %3 groups.",
                     lexer_.where(keyword), entry_.shortName, numberText(kMaxGroups));
  entry_.groups.emplace_back();
  // Stays valid through the loop, as entry_.groups does not grow until the next 'group' keyword.
  std::vector<f64>& values = entry_.groups.back();
  for (;;) {
    const Token* token = nullptr;
    KEL_TRY(lexer_.peek(token));
    if (token->type == TokenType::end || token->type == TokenType::word)
      return nullptr;
    if (token->type == TokenType::close)
      return KEL_ERROR("@kelstr_CPresetText_parse_StrayClose %1')' without '('.", lexer_.where(*token));
    // Any value present means that one whole element has been read, since readElement succeeds
    // only with elementSize values. The test therefore holds for every element size.
    if (entry_.layout.singleElement && !values.empty())
      return KEL_ERROR(
          "@kelstr_CPresetText_parse_SingleElement %1'%2' is single-element: a group holds at most "
          "one element.",
          lexer_.where(*token), entry_.shortName);
    KEL_TRY(readElement(values));
  }
}

CError* CPresetParser::finishEntry() {
  if (!hasEntry_)
    return nullptr;
  // Cleared first, so that a second call without a new 'param' does nothing.
  hasEntry_ = false;
  // The data block is made the way the parameter saves itself: the storage
  // receives every group as a change and writes its own data set.
  CAudioParamStorage storage;
  storage.setLayout(entry_.layout);
  const i32 size = entry_.layout.elementSize;
  // The groups go in ascending order, each adding one to the storage: after group 2 the storage
  // must count 3 groups, which the check below relies on.
  for (std::size_t g = 0; g < entry_.groups.size(); ++g) {
    const std::vector<f64>& values = entry_.groups[g];
    CAudioParamChange change;
    change.setLayout(entry_.layout);
    change.group = static_cast<i32>(g);
    change.first = 0;
    // Divides without remainder, because readElement adds whole elements: six values at element
    // size 2 are three elements. Its limit on the group's values also keeps the result within i32.
    change.count = static_cast<i32>(values.size() / static_cast<std::size_t>(size));
    change.resize = true;
    // An empty group is passed as a null pointer with count 0. The values and items stay owned by
    // entry_, which is not changed while the change is applied.
    change.values = values.empty() ? nullptr : values.data();
    change.dataItems = &entry_.items;
    storage.applyChange(change);
    // The storage ignores a change it cannot hold; nothing here should be one.
    if (storage.getGroupCount() != change.group + 1 || storage.getElementCount(change.group) != change.count)
      return KEL_ERROR("@kelstr_CPresetText_parse_Storage %1the values of '%2' do not fit its layout.",
                       lexer_.where(entry_.header), entry_.shortName);
  }
  // The block is the declaration's full name followed by what the storage saves. An entry without
  // groups gets its block too, from the layout alone.
  CWriteSeqBuffer block;
  KEL_TRY(block.writeString(entry_.declaration));
  KEL_TRY(storage.save(block, -1));
  CByteBuffer bytes;
  block.getBytes(bytes);
  // readParam has refused repeated short names, so this enters a new block and does not replace
  // one.
  preset_->getData().findOrInsert(entry_.shortName)->value = static_cast<CByteBuffer&&>(bytes);
  return nullptr;
}

// Stores the last entry, which no later keyword has closed, and then checks what can be known only
// at the end. A list may be empty, and a bank may have no presets.
CError* CPresetParser::finishText(const Token& end) {
  KEL_TRY(finishEntry());
  if (kind_ == CPresetText::Kind::preset && presetCount_ == 0)
    return KEL_ERROR(
        "@kelstr_CPresetText_parse_NoPreset %1a preset text holds one 'preset'; this one has none.",
        lexer_.where(end));
  if (kind_ == CPresetText::Kind::bank && bank_ == nullptr)
    return KEL_ERROR("@kelstr_CPresetText_parse_NoBank %1a bank text holds one 'bank'; this one has none.",
                     lexer_.where(end));
  return nullptr;
}

// The order is fixed: start checks the text and skips the byte-order mark, readKind settles which
// keywords are allowed, and the loop then handles one keyword per turn. A value reaches the last
// branch only outside a group, since readGroup consumes those that follow it.
CError* CPresetParser::run() {
  KEL_TRY(lexer_.start());
  KEL_TRY(readKind());
  for (;;) {
    Token token;
    KEL_TRY(lexer_.next(token));
    if (token.type == TokenType::end)
      return finishText(token);
    if (token.is("bank"))
      KEL_TRY(readBank(token));
    else if (token.is("preset"))
      KEL_TRY(readPreset(token));
    else if (token.is("param"))
      KEL_TRY(readParam(token));
    else if (token.is("group"))
      KEL_TRY(readGroup(token));
    else if (token.type == TokenType::word)
      return KEL_ERROR("@kelstr_CPresetText_parse_Keyword %1unknown keyword '%2'.", lexer_.where(token),
                       textOf(token.text));
    else
      return KEL_ERROR("@kelstr_CPresetText_parse_Expected %1expected 'bank', 'preset', 'param' or 'group'.",
                       lexer_.where(token));
  }
}

} // namespace

//==== CPresetText

CError* CPresetText::parse(const u8* text, u32 size, const CString& sourceName) {
  // Drops the result of an earlier parse, so the object can be used again. After an error the list
  // may hold the part read so far, which is not a complete result.
  banks_.clear();
  kind_ = Kind::preset;
  CPresetLexer lexer(text, size, sourceName);
  CPresetParser parser(lexer, banks_, kind_);
  KEL_TRY(parser.run());
  return nullptr;
}

u32 CPresetText::getRecordId() const noexcept {
  switch (kind_) {
  case Kind::preset:
    return kAudioPresetId;
  case Kind::bank:
    return kAudioPresetBankId;
  case Kind::list:
    return kAudioPresetListId;
  }
  // Reached only if kind_ holds none of the three values; the switch covers all of them.
  return kAudioPresetId;
}

// Writes the uncompressed record of the kind. For a preset or a bank it takes the first one
// without a check, because finishText has refused a text that has none.
CError* CPresetText::writeRecord(COutputStream& out) const {
  switch (kind_) {
  case Kind::preset:
    KEL_TRY(banks_.getBank(0)->getPreset(0)->write(out));
    return nullptr;
  case Kind::bank:
    KEL_TRY(banks_.getBank(0)->write(out));
    return nullptr;
  case Kind::list:
    KEL_TRY(banks_.write(out));
    return nullptr;
  }
  return nullptr;
}

CError* CPresetText::writeFile(COutputStream& out) const {
  // The record is built in memory first, because the compressing call takes it as one block of
  // bytes together with its id.
  CWriteSeqBuffer record;
  KEL_TRY(writeRecord(record));
  CByteBuffer bytes;
  record.getBytes(bytes);
  KEL_TRY(writeCompressedData(out, bytes, getRecordId()));
  return nullptr;
}

// Takes the bytes of a finished file and compares them with the parsed banks, which must still be
// the ones the file was written from. It unpacks the record, reads it into a new object of the
// same kind, and writes that object out again.
CError* CPresetText::verify(const u8* bytes, u32 size) const {
  // CMemoryReader is given its size as an i32, so a larger one would turn negative in the cast
  // below.
  if (size > static_cast<u32>(kI32Max))
    return KEL_ERROR("@kelstr_CPresetText_verify_Size The output of %1 bytes is too large.",
                     numberText(static_cast<i64>(size)));
  CMemoryReader file(bytes, static_cast<i32>(size));
  CByteBuffer record;
  KEL_TRY(readCompressedData(file, record, getRecordId()));
  CMemoryReader reader(record.data(), static_cast<i32>(record.size()));

  CWriteSeqBuffer again;
  switch (kind_) {
  case Kind::preset: {
    CAudioPreset preset;
    KEL_TRY(preset.read(reader));
    KEL_TRY(preset.write(again));
    break;
  }
  case Kind::bank: {
    CAudioPresetBank bank;
    KEL_TRY(bank.read(reader));
    KEL_TRY(bank.write(again));
    break;
  }
  case Kind::list: {
    CAudioPresetBankList list;
    KEL_TRY(list.read(reader));
    KEL_TRY(list.write(again));
    break;
  }
  }
  CByteBuffer readBack;
  again.getBytes(readBack);
  CWriteSeqBuffer expectedRecord;
  KEL_TRY(writeRecord(expectedRecord));
  CByteBuffer expected;
  expectedRecord.getBytes(expected);
  // Three conditions have to hold: reading used up the whole record, the unpacked bytes equal a
  // record written from banks_ now, and the object read from them writes the same bytes. The
  // second covers the packing, the third a value lost between read and write.
  if (reader.position() != reader.size() || !sameBytes(record, expected) || !sameBytes(readBack, expected))
    return KEL_ERROR("@kelstr_CPresetText_verify_Differs The written record does not read back the same.");
  return nullptr;
}

} // namespace kel
