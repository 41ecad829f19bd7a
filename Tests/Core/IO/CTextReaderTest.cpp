/*
 * Feeds short texts to CTextReader and compares what comes back with compact strings such as
 * "b@2:3^", so a failed comparison shows the character, its place and its line start together. The
 * table tests open a reader on bytes in memory, then drain it or take one token and read on to see
 * where it stopped. The tests at the end work on real files in a temporary folder and also cover
 * CTextWriter, whose output is read back byte for byte. Expected error messages are part of the
 * compared text.
 */
#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CTextReader.h"
#include "Core/IO/CTextWriter.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kel {
namespace {

using testing_errors::takeMessage;

// "x@line:column", '^' when the character starts its line; characters outside
// printable ASCII as U+hex.
std::string describe(u32 c, const CTextReader& reader) {
  // The reader's place belongs to the character read last, so this has to run right after the read
  // that gave c. A blank prints as U+20.
  std::ostringstream text;
  if (c > 32 && c < 127)
    text << static_cast<char>(c);
  else
    text << "U+" << std::hex << std::uppercase << c << std::dec;
  text << '@' << reader.line() << ':' << reader.column();
  if (reader.afterBreak())
    text << '^';
  return text.str();
}

std::string readAllRaw(CTextReader& reader) {
  // Zero marks the end of the text. The guard stops after 1000 characters, so a reader that never
  // reports the end fails the comparison instead of hanging the test.
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    const u32 c = reader.readRawChar();
    if (c == 0)
      break;
    out += (out.empty() ? "" : " ") + describe(c, reader);
  }
  return out;
}

// readChar to the end; "ERR:<message>" when it fails.
std::string readAllChars(CTextReader& reader) {
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    u32 c = 0;
    if (CError* error = reader.readChar(c))
      return out + (out.empty() ? "" : " ") + "ERR:" + takeMessage(error);
    if (c == 0)
      break;
    out += (out.empty() ? "" : " ") + describe(c, reader);
  }
  return out;
}

const CString kName("mem.txt");

// The size is passed with the pointer, so zero bytes inside the text reach the reader. Error
// messages name the text by kName, 'mem.txt'.
void openText(CTextReader& reader, const std::string& bytes, bool noComments = false,
              i32 encoding = CTextReader::kEncodingUTF8) {
  reader.openBytes(bytes.data(), static_cast<u32>(bytes.size()), kName, noComments, encoding);
}

//==== raw characters: decoding, positions, blanks, line feeds

TEST(CTextReaderTest, RawCharactersCarryLineColumnAndLineStart) {
  struct Case {
    const char* name;
    std::string bytes;
    i32 encoding;
    const char* expected;
  };
  // A character is placed at the last column it covers: in "ab\tc" the tab starts at column 3,
  // runs to the multiple of 4 and reports 1:4, so c is at 1:5. Dropped blanks still count, which
  // puts the b of "a\n  b" at 2:3, and it keeps its '^'. The literal "\xFF" "b" is split because b
  // would otherwise count as another hex digit.
  const Case cases[] = {
      {"blanks at a line start are dropped", "a\n  b", 0, "a@1:1^ b@2:3^"},
      {"CR is dropped but counted", "a\r\nb", 0, "a@1:1^ b@2:1^"},
      {"blanks inside a line stay", "a b", 0, "a@1:1^ U+20@1:2 b@1:3"},
      {"leading tab dropped, column to a multiple of 4", "\tx", 0, "x@1:5^"},
      {"tab inside a line is returned", "ab\tc", 0, "a@1:1^ b@1:2 U+9@1:4 c@1:5"},
      {"empty lines vanish", "a\n\n\nb", 0, "a@1:1^ b@4:1^"},
      {"a zero byte ends the text", std::string("a\0b", 3), 0, "a@1:1^"},
      {"UTF-8 of 2, 3 and 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, "U+E9@1:1^ U+20AC@1:2 U+1F600@1:3"},
      {"stray UTF-8 bytes are one U+FFFD each", "a\x80\xFF" "b", 0, "a@1:1^ U+FFFD@1:2 U+FFFD@1:3 b@1:4"},
      {"a bad lead keeps the byte after it", "caf\xE9 au", 0, "c@1:1^ a@1:2 f@1:3 U+FFFD@1:4 U+20@1:5 a@1:6 u@1:7"},
      {"overlong and surrogate forms are refused", "\xC1\x81\xED\xA0\x80", 0,
       "U+FFFD@1:1^ U+FFFD@1:2 U+FFFD@1:3 U+FFFD@1:4 U+FFFD@1:5"},
      {"a UTF-8 sequence cut by the end is one U+FFFD", "a\xE2\x82", 0, "a@1:1^ U+FFFD@1:2"},
      {"8-bit bytes", "caf\xE9", 3, "c@1:1^ a@1:2 f@1:3 U+E9@1:4"},
      {"16-bit units, 0xFFFD", std::string("A\0\xFD\xFF", 4), 1, "A@1:1^ U+FFFD@1:2"},
      {"16-bit odd tail byte ignored", std::string("A\0B", 3), 7, "A@1:1^"},
      {"16-bit surrogates stay apart", std::string("\x3D\xD8\x00\xDE", 4), 1, "U+D83D@1:1^ U+DE00@1:2"},
      {"32-bit units", std::string("\x00\xF6\x01\x00\x41\x00\x00\x00", 8), 2, "U+1F600@1:1^ A@1:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTextReader reader;
    openText(reader, c.bytes, false, c.encoding);
    EXPECT_EQ(readAllRaw(reader), c.expected);
  }
}

// The dropped CR still takes column 2, so the first line feed is at 1:3. Blanks at a line start
// are dropped in this mode too, and an empty line gives a line feed that carries '^', as at 3:1.
TEST(CTextReaderTest, LineFeedsAreReturnedWhenSwallowingIsOff) {
  CTextReader reader;
  openText(reader, "a\r\n  b\n\nc");
  reader.setSwallowFlags(false, false);
  EXPECT_EQ(readAllRaw(reader), "a@1:1^ U+A@1:3 b@2:3^ U+A@2:4 U+A@3:1^ c@4:1^");
}

TEST(CTextReaderTest, PushedBackCharactersReturnAtTheirPlace) {
  CTextReader reader;
  openText(reader, "ab\ncd");
  EXPECT_EQ(reader.readRawChar(), u32('a'));
  EXPECT_EQ(reader.readRawChar(), u32('b'));
  // The b was read at 1:2 and has to come back at 1:2, not 1:3, with the text going on behind it.
  reader.pushBack('b');
  EXPECT_EQ(reader.pushedBackCount(), 1);
  EXPECT_EQ(readAllRaw(reader), "b@1:2 c@2:1^ d@2:2");
  // More than the inline four entries, popped in reverse order.
  for (u32 c = 'A'; c < 'A' + 9; ++c)
    reader.pushBack(c);
  std::string popped;
  for (int i = 0; i < 9; ++i)
    popped += static_cast<char>(reader.readRawChar());
  EXPECT_EQ(popped, "IHGFEDCBA");
  EXPECT_EQ(reader.readRawChar(), 0u);
}

//==== comments and escapes

TEST(CTextReaderTest, CommentsAndEscapesAsReadChar) {
  struct Case {
    const char* name;
    const char* text;
    bool lineFeedsReturned;
    const char* expected;
  };
  const Case cases[] = {
      {"block comment vanishes", "a/*x\ny**/b", false, "a@1:1^ b@2:5"},
      {"lone slash comes back", "a/b", false, "a@1:1^ /@1:2 b@1:3"},
      {"slash at the end", "a/", false, "a@1:1^ /@1:2"},
      {"line comment to the line end", "a//c d\nb", false, "a@1:1^ b@2:1^"},
      {"directive line dropped by the base", "a//$include x\nb", false, "a@1:1^ b@2:1^"},
      {"line comment keeps its line feed when returned", "a//c\nb", true, "a@1:1^ b@2:1^"},
      {"slash before a line feed", "a/\nb", false, "a@1:1^ /@1:2 b@2:1^"},
      {"slash before a returned line feed", "a/\nb", true, "a@1:1^ /@1:2 U+A@1:3 b@2:1^"},
      {"\\x takes the digits that follow", "\\x41 z", false, "A@1:5 U+20@1:5 z@1:6"},
      {"\\u takes four digits", "\\u00e9x", false, "U+E9@1:6 x@1:7"},
      {"\\U takes eight digits", "\\U0001F600", false, "U+1F600@1:10"},
      {"named escapes", "\\b\\n\\r\\t", false, "U+8@1:2 U+A@1:4 U+D@1:6 U+9@1:8"},
      {"other escapes stand for themselves", "\\q\\\\\\/\\\"", false, "q@1:2 \\@1:4 /@1:6 \"@1:8"},
      {"escaped line feed joins lines", "a\\\nb\nc", true, "a@1:1^ b@2:1^ U+A@2:2 c@3:1^"},
      {"backslash blank swallows the next line feed", "a\\ \nb\nc", true, "a@1:1^ b@2:1^ U+A@2:2 c@3:1^"},
      {"comments switched off", "a//b", false, "a@1:1^ /@1:2 /@1:3 b@1:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTextReader reader;
    // Comments are switched off only for the row with exactly this name, so renaming that row
    // changes what it tests.
    openText(reader, c.text, std::string(c.name) == "comments switched off");
    if (c.lineFeedsReturned)
      reader.setSwallowFlags(false, false);
    EXPECT_EQ(readAllChars(reader), c.expected);
  }
}

TEST(CTextReaderTest, EscapedFlagFollowsTheLastCharacter) {
  CTextReader reader;
  // An escaped quote has the same value as a bare one, and isEscaped tells them apart. Ask it
  // before the next readChar, which sets the flag anew.
  openText(reader, "\\\"a");
  u32 c = 0;
  ASSERT_OK(reader.readChar(c));
  EXPECT_EQ(c, u32('"'));
  EXPECT_TRUE(reader.isEscaped());
  ASSERT_OK(reader.readChar(c));
  EXPECT_EQ(c, u32('a'));
  EXPECT_FALSE(reader.isEscaped());
}

TEST(CTextReaderTest, MalformedEscapesAndCommentsNameFileLineAndColumn) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"\\u12g4", "ERR:Invalid hexadecimal value (file 'mem.txt', line 1, pos 1)."},
      {"ab \\xg", "a@1:1^ b@1:2 U+20@1:3 ERR:Empty hexadecimal value (file 'mem.txt', line 1, pos 4)."},
      {"a\\", "a@1:1^ ERR:Premature end of file (file 'mem.txt', line 1, pos 2)."},
      {"/* abc", "ERR:Unfinished comment (file 'mem.txt', line 1, pos 1)."},
      {"x\n\t  /* a\n", "x@1:1^ ERR:Unfinished comment (file 'mem.txt', line 2, pos 7)."},
      {"/*/", "ERR:Unfinished comment (file 'mem.txt', line 1, pos 1)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CTextReader reader;
    openText(reader, c.text);
    EXPECT_EQ(readAllChars(reader), c.expected);
  }
}

TEST(CTextReaderTest, DirectiveLinesGoToTheOverride) {
  class CDirectiveReader : public CTextReader {
  public:
    // By now "//$" has been taken, so seen begins with the word after it. The loop depends on
    // readRawChar returning the line feed during this call, although the test never turns
    // swallowing off; otherwise it would run on and put b into seen.
    CError* onDirective() override {
      for (;;) {
        const u32 c = readRawChar();
        if (c == 0 || c == '\n')
          return nullptr;
        seen += static_cast<char>(c);
      }
    }
    std::string seen;
  };
  CDirectiveReader reader;
  reader.openBytes("a//$define x 1\nb", 16, kName, false, CTextReader::kEncodingUTF8);
  EXPECT_EQ(readAllChars(reader), "a@1:1^ b@2:1^");
  EXPECT_EQ(reader.seen, "define x 1");
}

//==== tokens

enum class Token { id, str, strOrWord, word };

// An empty next has two meanings: in a row that expects an error it is not looked at, elsewhere
// the text must end right after the token.
struct TokenCase {
  const char* name;
  std::string text;
  Token token;
  bool lineFeedsReturned;
  const char* expected; // "value@line:column" or "ERR:message"
  const char* next;     // what readChar gives afterwards
};

// The place written is where the token started, not where the reader stands now; for joined string
// pieces it is the start of the first. Only identifiers use extra. The suffix " wide" shows that
// the string needed more than 8 bits per character.
std::string runToken(CTextReader& reader, Token token, u32 extra) {
  CString out;
  CTextPos start;
  CError* error = nullptr;
  switch (token) {
  case Token::id:
    error = reader.parseId(out, &start, extra, 0);
    break;
  case Token::str:
    error = reader.parseStr(out, &start, false);
    break;
  case Token::strOrWord:
    error = reader.parseStr(out, &start, true);
    break;
  case Token::word:
    error = reader.parseWord(out, &start);
    break;
  }
  if (error != nullptr)
    return "ERR:" + takeMessage(error);
  std::ostringstream text;
  text << out.toStdString() << '@' << start.line << ':' << start.column;
  if (out.isWide())
    text << " wide";
  return text.str();
}

TEST(CTextReaderTest, TokenReadersTable) {
  // Identifiers and strings skip blanks and report their first character, while a word reports the
  // place before it, hence column 0. An identifier has to begin on the current line, so "\nkey"
  // fails. When line feeds are returned, the one behind an identifier is left for the next read
  // (U+A@1:3), but a word takes its own along and c@2:1^ follows. A string left open is reported
  // where reading stopped: in "\"abc\ndef\"" the line feed is column 5.
  const TokenCase cases[] = {
      {"identifier with digits", "  abc_9 rest", Token::id, false, "abc_9@1:3", "U+20@1:8"},
      {"identifier with an extra character", "a-b c", Token::id, false, "a-b@1:1", "U+20@1:4"},
      {"identifier after a line feed", "\nkey", Token::id, false,
       "ERR:Premature end of file (file 'mem.txt', line 1, pos 1).", ""},
      {"identifier before a line feed, swallowing", "ab\ncd", Token::id, false, "ab@1:1", "c@2:1^"},
      {"identifier before a line feed, returned", "ab\ncd", Token::id, true, "ab@1:1", "U+A@1:3"},
      {"identifier starting with a digit", "9abc", Token::id, false,
       "ERR:Invalid character '57' encountered (file 'mem.txt', line 1, pos 1).", ""},
      {"identifier at the end of the text", "   ", Token::id, false,
       "ERR:Premature end of file (file 'mem.txt', line 1, pos 3).", ""},
      {"identifier at another character", "x\n (", Token::id, false, "x@1:1", "(@2:2^"},
      {"string", "\"ab cd\" x", Token::str, false, "ab cd@1:1", "x@1:9"},
      {"adjacent pieces joined", "\"ab\"   \"cd\";", Token::str, false, "abcd@1:1", ";@1:12"},
      {"pieces across lines while swallowing", "\"a\"\n  \"b\"", Token::str, false, "ab@1:1", ""},
      {"pieces stop at a returned line feed", "\"a\"\n\"b\"", Token::str, true, "a@1:1", "U+A@1:4"},
      {"single quotes hold double ones", "'a\"b'", Token::str, false, "a\"b@1:1", ""},
      {"only the first piece's quote continues", "\"a\" 'b'", Token::str, false, "a@1:1", "'@1:5"},
      {"escaped quote is text", "\"a\\\"b\"", Token::str, false, "a\"b@1:1", ""},
      {"comments are text inside", "\"a//b/*c*/\"", Token::str, false, "a//b/*c*/@1:1", ""},
      {"comments between pieces", "\"a\" /* x */ \"b\"", Token::str, false, "ab@1:1", ""},
      {"escape above 255 widens", "\"\\u20ac1\"", Token::str, false, "\xE2\x82\xAC" "1@1:1 wide", ""},
      {"escaped line feed is text", "\"a\\nb\"", Token::str, false, "a\nb@1:1", ""},
      {"unquoted refused", "abc", Token::str, false,
       "ERR:String's starting quote expected (file 'mem.txt', line 1, pos 1).", ""},
      {"string open at the line end", "\"abc\ndef\"", Token::str, false,
       "ERR:Unfinished line when reading string (file 'mem.txt', line 1, pos 5).", ""},
      {"string open at the end", "  \"abc", Token::str, false,
       "ERR:Premature end of file when reading string (file 'mem.txt', line 1, pos 6).", ""},
      {"bare word allowed", "  abc-d_e;x", Token::strOrWord, false, "abc-d_e@1:3", ";@1:10"},
      {"quoted while words are allowed", "'q'", Token::strOrWord, false, "q@1:1", ""},
      {"word stops at other characters", "ab-1_x.y", Token::word, false, "ab-1_x@1:0", ".@1:7"},
      {"word consumes its line feed", "ab\ncd", Token::word, true, "ab@1:0", "c@2:1^"},
      {"empty word", ".", Token::word, false, "@1:0", ".@1:1^"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    CTextReader reader;
    openText(reader, c.text);
    if (c.lineFeedsReturned)
      reader.setSwallowFlags(false, false);
    EXPECT_EQ(runToken(reader, c.token, '-'), c.expected);
    if (std::string(c.expected).rfind("ERR:", 0) == 0)
      continue;
    // This read shows that the token kept no character too many: one that was read only to find
    // the end must come back at its place. At the end of the text next is 0, which stands for an
    // empty string.
    u32 next = 0;
    ASSERT_OK(reader.readChar(next));
    EXPECT_EQ(next == 0 ? std::string() : describe(next, reader), c.next);
  }
}

TEST(CTextReaderTest, TokenReadersRestoreSwallowingAfterwards) {
  // A token read in swallowing mode leaves the following line feeds dropped.
  CTextReader reader;
  // Looking for a further string piece, parseStr passes both line feeds and meets n, which must
  // come back as 3:1 with its line start mark. The null pointers show that asking for the start is
  // optional.
  openText(reader, "name \"v\"\n\nnext");
  CString id;
  CString value;
  ASSERT_OK(reader.parseId(id, nullptr, 0, 0));
  ASSERT_OK(reader.parseStr(value, nullptr, false));
  EXPECT_EQ(id.toStdString(), "name");
  EXPECT_EQ(value.toStdString(), "v");
  EXPECT_EQ(readAllChars(reader), "n@3:1^ e@3:2 x@3:3 t@3:4");
}

//==== files

class CTextFileTest : public test::CTempFolderTest {
protected:
  CTextFileTest() : CTempFolderTest("text") {}

  // Binary mode keeps line ends as given. The stream is a temporary that closes with the
  // statement, so the bytes are written before a reader opens the file.
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A file that cannot be opened gives "" just like an empty one, so comparing with "" does not
  // prove that the file exists.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(CTextFileTest, ReaderTakesTheWholeFileAndNamesItInErrors) {
  write(path("t.txt"), "id \"open");
  CFileReader file;
  ASSERT_OK(file.open(CString(path("t.txt").c_str()), false));
  CTextReader reader;
  ASSERT_OK(reader.open(file, false, CTextReader::kEncodingUTF8));
  CString out;
  ASSERT_OK(reader.parseId(out, nullptr, 0, 0));
  EXPECT_EQ(takeMessage(reader.parseStr(out, nullptr, false)),
            "Premature end of file when reading string (file '" + path("t.txt") + "', line 1, pos 8).");

  // Opening again reads the next file from its start.
  write(path("u.txt"), "\n  z");
  // Both objects are used again as the failed parse left them, without a close. The place starts
  // over, so z is at 2:3.
  ASSERT_OK(file.open(CString(path("u.txt").c_str()), false));
  ASSERT_OK(reader.open(file, false, CTextReader::kEncodingUTF8));
  EXPECT_EQ(readAllRaw(reader), "z@2:3^");
}

TEST_F(CTextFileTest, ReaderOfAnEmptyFileEndsAtOnce) {
  write(path("e.txt"), "");
  CFileReader file;
  ASSERT_OK(file.open(CString(path("e.txt").c_str()), false));
  CTextReader reader;
  ASSERT_OK(reader.open(file, false, CTextReader::kEncoding16));
  EXPECT_EQ(reader.readRawChar(), 0u);
  // Starts at 1 so that the check below proves readChar stored the zero.
  u32 c = 1;
  EXPECT_OK(reader.readChar(c));
  EXPECT_EQ(c, 0u);
}

TEST_F(CTextFileTest, WriterWritesLinesAsUTF8) {
  CString wide;
  wide.appendCode(0x20AC);
  wide.append("5");
  {
    CTextWriter writer;
    ASSERT_OK(writer.open(CString(path("w.txt").c_str())));
    EXPECT_OK(writer.writeLine(CString("caf\xE9"), true));
    // With false no line feed is added, so the empty line written next only ends this one and the
    // file gets "5\n".
    EXPECT_OK(writer.writeLine(wide, false));
    EXPECT_OK(writer.writeLine(CString(""), true));
    EXPECT_EQ(read(path("w.txt")), ""); // nothing before a flush
    EXPECT_OK(writer.close(false));
  }
  EXPECT_EQ(read(path("w.txt")), "caf\xC3\xA9\n\xE2\x82\xAC" "5\n");

  // The destructor flushes what close would have written.
  {
    CTextWriter writer;
    ASSERT_OK(writer.open(CString(path("d.txt").c_str())));
    EXPECT_OK(writer.writeLine(CString("tail"), true));
  }
  EXPECT_EQ(read(path("d.txt")), "tail\n");
}

TEST_F(CTextFileTest, AttachedWriterStartsAtZeroAndTruncatesOnRequest) {
  struct Case {
    bool truncate;
    const char* expected;
  };
  // "ab\n" is 3 bytes. Closing with truncate ends the file there; without it bytes 0 to 2 are
  // replaced and the old text goes on from its '3'.
  const Case cases[] = {{true, "ab\n"}, {false, "ab\n3456789 old text beyond"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.truncate);
    write(path("a.txt"), "0123456789 old text beyond");
    CFileReader held;
    ASSERT_OK(held.open(CString(path("a.txt").c_str()), true));
    char skipped[4];
    ASSERT_OK(held.read(skipped, 4)); // the writer starts at 0 whatever the position
    bool locked = false;
    ASSERT_OK(held.tryLock(locked));
    ASSERT_TRUE(locked);

    CTextWriter writer;
    ASSERT_OK(writer.attach(held));
    // The open file has moved into the writer, so held can no longer be read or attached again.
    EXPECT_FALSE(held.isOpen());
    EXPECT_OK(writer.writeLine(CString("ab"), true));
    EXPECT_OK(writer.close(c.truncate));
    EXPECT_EQ(read(path("a.txt")), c.expected);
    // A second writer cannot take over a file that was handed on.
    CTextWriter second;
    EXPECT_EQ(takeMessage(second.attach(held)), "Unable to inherit file - file not open.");
  }
}

TEST_F(CTextFileTest, ReplacingWriterShowsTheNewTextOnlyWhenClosed) {
  write(path("r.txt"), "old\n");
  {
    CTextWriter writer;
    ASSERT_OK(writer.openReplacing(CString(path("r.txt").c_str())));
    EXPECT_OK(writer.writeLine(CString("new"), true));
    // Even flushed text must not show under the target's name; only close puts it there.
    EXPECT_OK(writer.flush());
    EXPECT_EQ(read(path("r.txt")), "old\n");
    EXPECT_OK(writer.close(true));
  }
  EXPECT_EQ(read(path("r.txt")), "new\n");

  // A writer dropped before close leaves the old file and no temporary.
  {
    CTextWriter writer;
    ASSERT_OK(writer.openReplacing(CString(path("r.txt").c_str())));
    EXPECT_OK(writer.writeLine(CString("lost"), true));
  }
  EXPECT_EQ(read(path("r.txt")), "new\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_))
    ++entries;
  EXPECT_EQ(entries, 1);
}

} // namespace
} // namespace kel
