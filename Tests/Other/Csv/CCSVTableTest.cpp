/*
 * Checks how CCSVTable parses bytes, writes them back, sorts and copies. Reading tests put raw
 * bytes into numbered files of a temporary folder, load them and compare the rows as one rendered
 * line. Writing tests save into a stream that keeps the bytes in memory and can fail a chosen
 * write call. The round trip joins both: the recorded bytes go into a file and are loaded into a
 * second table. Sorting and copying need neither file nor stream and build their tables cell by
 * cell.
 */
#include "Core/IO/COutputStream.h"
#include "Other/Csv/CCSVTable.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kel {
namespace {

using testing_errors::takeMessage;

// "[cell][cell] / [cell]": cells as UTF-8, rows separated by " / ".
std::string render(const CCSVTable& table) {
  // A row without cells adds nothing, while a row of one empty cell gives "[]"; an empty table
  // gives "". The expected strings rely on that difference, as for a blank line in a file, which
  // loads as one empty cell.
  std::string out;
  for (i32 r = 0; r < table.rowCount(); ++r) {
    if (r > 0)
      out += " / ";
    for (const CString* cell : table.row(r))
      out += "[" + cell->toStdString() + "]";
  }
  return out;
}

// Collects what is written; fails the write calls whose number is in failAt.
class CRecordingStream : public COutputStream {
public:
  CError* write(const void* bytes, u32 count) override {
    // Calls are counted from 1, so failAt = 2 fails the second write and the default -1 fails
    // none. A failed call leaves text as it was.
    if (++calls == failAt)
      return KEL_ERROR("@kelstr_CRecordingStream_write_Failed Disk full.");
    text.append(static_cast<const char*>(bytes), count);
    return nullptr;
  }
  std::string text;
  int calls = 0;
  int failAt = -1;
};

class CCSVTableTest : public test::CTempFolderTest {
protected:
  CCSVTableTest() : CTempFolderTest("csv") {}

  CString write(const std::string& bytes) {
    // The counter gives a new file name on each call, so a test can write several files without
    // replacing an earlier one.
    const std::string path = folder_ + "/t" + std::to_string(++files_) + ".csv";
    // Binary mode keeps CR, LF and zero bytes as given. The unnamed stream is closed at the end of
    // the statement, so the bytes are in the file before load opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return CString(path.c_str());
  }

  int files_ = 0;
};

//==== reading

TEST_F(CCSVTableTest, LoadSplitsCellsAsTheQuotingAndLineRulesSay) {
  struct Case {
    const char* name;
    // A std::string rather than a plain pointer, because the case with a zero byte must pass its
    // length of 7; a C string would stop after "a\n".
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"last line without LF is a row", "1;2\n3;4", "[1][2] / [3][4]"},
      {"a lone line without LF", "x", "[x]"},
      {"CR LF line ends", "1;2\r\n3;4\r\n", "[1][2] / [3][4]"},
      {"doubled quote inside quotes", "\"a\"\"b\";c\n", "[a\"b][c]"},
      {"blanks trimmed, comment dropped", " x , y # note\n", "[x][y]"},
      {"both separators count", "1,5;2\n", "[1][5][2]"},
      {"empty line in the middle", "a\n\nb\n", "[a] / [] / [b]"},
      {"comment line", "# only a note\n", "[]"},
      {"separator at the end", "a;\n", "[a][]"},
      {"quoted stretch inside a cell", "\"x;y\"z;w\n", "[x;yz][w]"},
      {"quote left open ends with the line", "\"open;ended\nnext\n", "[open;ended] / [next]"},
      {"each cell quoted", "\"a\";\"b\",\"#c\"\n", "[a][b][#c]"},
      {"trimming follows unquoting", "\"  a  \" ;\" b\"\n", "[a][b]"},
      {"a cell of one double quote", "\"\"\"\";x\n", "[\"][x]"},
      {"tab inside a cell stays", "a\tb\n", "[a\tb]"},
      {"lone CR vanishes", "a\rb\n", "[ab]"},
      {"a zero byte ends the file", std::string("a\n\0b\nc\n", 7), "[a]"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCSVTable table;
    ASSERT_EQ(takeMessage(table.load(write(c.bytes))), "");
    EXPECT_EQ(render(table), c.expected);
  }
}

TEST_F(CCSVTableTest, LoadReadsBytesAsCharactersAndKeepsAByteOrderMark) {
  CCSVTable table;
  // The literal is split after \xBF because a hex escape takes all hex digits that follow, and the
  // letter a is one.
  ASSERT_EQ(takeMessage(table.load(write("\xEF\xBB\xBF" "a;\xE9\n"))), "");
  ASSERT_EQ(table.rowCount(), 1);
  const CString& first = table.row(0)[0];
  // Three characters from the byte order mark EF BB BF plus the letter a: the bytes are neither
  // decoded as UTF-8 nor skipped.
  ASSERT_EQ(first.length(), 4);
  EXPECT_FALSE(first.isWide());
  EXPECT_EQ(first.charAt(0), 0xEFu);
  EXPECT_EQ(first.charAt(1), 0xBBu);
  EXPECT_EQ(first.charAt(2), 0xBFu);
  EXPECT_EQ(first.charAt(3), u32('a'));
  EXPECT_EQ(table.row(0)[1].charAt(0), 0xE9u);
}

TEST_F(CCSVTableTest, LoadAppendsAndKeepsRowsOnFailure) {
  CCSVTable table;
  const CString path = write("a;b\n");
  ASSERT_EQ(takeMessage(table.load(path)), "");
  // The second load of the same path adds its row after the first one instead of replacing it.
  ASSERT_EQ(takeMessage(table.load(path)), "");
  EXPECT_EQ(render(table), "[a][b] / [a][b]");

  const std::string missing = folder_ + "/missing.csv";
  // Error 2 is ENOENT, the system's code for a file that does not exist.
  EXPECT_EQ(takeMessage(table.load(CString(missing.c_str()))),
            "Unable to open file '" + missing + "' for reading (error 2).");
  EXPECT_EQ(table.rowCount(), 2);
}

TEST_F(CCSVTableTest, LongLinesCrossTheReadBuffer) {
  // Lines longer than the 16384-byte buffer, with a quote pair across its edge.
  std::string cell(20000, 'x');
  // Index 16383 is the last byte of the first buffer and 16385 the second byte of the next, so the
  // quoted stretch is the single x between them. Both quotes are dropped on loading, which leaves
  // 20000 - 2 = 19998 characters.
  cell[16383] = '"';
  cell[16385] = '"';
  CCSVTable table;
  ASSERT_EQ(takeMessage(table.load(write(cell + ";" + cell + "\n" + "end\n"))), "");
  ASSERT_EQ(table.rowCount(), 2);
  ASSERT_EQ(table.row(0).count(), 2);
  EXPECT_EQ(table.row(0)[0].length(), 19998);
  EXPECT_EQ(table.row(1)[0].toStdString(), "end");
}

//==== writing

TEST(CCSVTableSaveTest, SaveQuotesWhatNeedsItAndEndsLinesWithCRLF) {
  CCSVTable table;
  CStringList* row = table.addRow();
  row->add("a;b");
  row->add("c");
  table.addRow()->add("\"");
  row = table.addRow();
  row->add("x#y");
  row->add("p,q");
  row->add(" keep blanks ");
  row->add("");
  table.addRow(); // a row without cells
  // U+20AC becomes the three UTF-8 bytes E2 82 AC. The appended \xE9 counts as the character
  // U+00E9 and is written as C3 A9.
  CString euro;
  euro.appendCode(0x20AC);
  euro.append("\xE9");
  table.addRow()->add(euro);

  CRecordingStream out;
  table.save(out);
  // Cells holding a separator, a quote or # are quoted, and an inner quote is doubled, so a lone
  // quote becomes four. Outer blanks do not cause quoting. The empty last cell shows only as the
  // separator before it, and the row without cells as a bare line end.
  EXPECT_EQ(out.text, "\"a;b\";c\r\n"
                      "\"\"\"\"\r\n"
                      "\"x#y\";\"p,q\"; keep blanks ;\r\n"
                      "\r\n"
                      "\xE2\x82\xAC\xC3\xA9\r\n");
}

TEST(CCSVTableSaveTest, AFailedRowIsLoggedAndTheNextWritten) {
  CCSVTable table;
  table.addRow()->add("one");
  table.addRow()->add("two");
  table.addRow()->add("three");
  CRecordingStream out;
  // The second write is the whole second row only because a row and its line end go out in one
  // call. With separate calls this would hit the line end of "one" instead.
  out.failAt = 2;
  table.save(out);
  EXPECT_EQ(out.text, "one\r\nthree\r\n");
}

TEST_F(CCSVTableTest, SavedTablesLoadBackWithTheSameCells) {
  CCSVTable table;
  // The cells cover both separators, both kinds of quote, # and empty cells in the middle and at
  // the end. None has outer blanks, since load trims those even inside quotes and they would not
  // come back.
  const char* rows[][4] = {{"1", "2.5", "name", ""},
                           {"a;b", "\"quoted\"", "#hash", "x,y"},
                           {"'single'", "mid\"dle", "", "end"}};
  for (const auto& cells : rows) {
    CStringList* row = table.addRow();
    for (const char* cell : cells)
      row->add(cell);
  }
  CRecordingStream out;
  table.save(out);

  CCSVTable back;
  ASSERT_EQ(takeMessage(back.load(write(out.text))), "");
  EXPECT_EQ(render(back), render(table));

  // Characters above 127 come back as the bytes of their UTF-8 form.
  CCSVTable latin;
  latin.addRow()->add("\xE9");
  CRecordingStream latinOut;
  latin.save(latinOut);
  CCSVTable latinBack;
  ASSERT_EQ(takeMessage(latinBack.load(write(latinOut.text))), "");
  // One character was saved as two bytes, and load makes a character of each byte, hence length 2.
  ASSERT_EQ(latinBack.row(0)[0].length(), 2);
  EXPECT_EQ(latinBack.row(0)[0].charAt(0), 0xC3u);
  EXPECT_EQ(latinBack.row(0)[0].charAt(1), 0xA9u);
}

//==== sorting and copying

TEST(CCSVTableSortTest, SortsByTheNumberInOneColumnWithZeroForTheRest) {
  // The keys are a 10, b 2, c 0 (no number), d 0 (no such cell), e -1.5, f 30, g 0 and h 0.5. Rows
  // with equal keys keep their order, so c, d, g stay in that sequence in both directions;
  // descending is therefore not the ascending result reversed.
  const char* rows[][2] = {{"a", "10"}, {"b", "2"}, {"c", "x"}, {"d", nullptr}, {"e", "-1.5"}, {"f", "3e1"},
                           {"g", "0"},  {"h", ".5"}};
  CCSVTable table;
  for (const auto& cells : rows) {
    CStringList* row = table.addRow();
    row->add(cells[0]);
    if (cells[1] != nullptr)
      row->add(cells[1]);
  }
  auto firstCells = [](const CCSVTable& t) {
    std::string order;
    for (i32 i = 0; i < t.rowCount(); ++i)
      order += t.row(i)[0].toStdString();
    return order;
  };
  // Sorting works in place, so each direction starts from a fresh copy in the original order.
  CCSVTable ascending(table);
  ascending.sort(1, true);
  EXPECT_EQ(firstCells(ascending), "ecdghbaf");
  CCSVTable descending(table);
  descending.sort(1, false);
  EXPECT_EQ(firstCells(descending), "fabhcdge");
  // A column no row has: every key is 0.
  CCSVTable none(table);
  none.sort(7, true);
  EXPECT_EQ(firstCells(none), "abcdefgh");
  CCSVTable empty;
  empty.sort(0, true);
  EXPECT_EQ(empty.rowCount(), 0);
}

TEST(CCSVTableSortTest, CopiesAreDeep) {
  CCSVTable table;
  table.addRow()->add("a");
  CCSVTable copy(table);
  copy.row(0)[0] = CString("changed");
  copy.addRow()->add("b");
  EXPECT_EQ(render(table), "[a]");
  EXPECT_EQ(render(copy), "[changed] / [b]");
  // Assignment replaces the old rows: the "a" checked just above is gone, not followed by the new
  // ones.
  table = copy;
  EXPECT_EQ(render(table), "[changed] / [b]");
}

} // namespace
} // namespace kel
