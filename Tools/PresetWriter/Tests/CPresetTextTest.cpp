/*
 * Tests that preset texts become the records the library reads back, from three sides. The fixture
 * tests open embedded records by name, which needs the suite set-up to register them first, and
 * decode entries through expectEntry; one compares whole data blocks with bytes spelled out by
 * hand. The in-process tests feed strings to a fresh CPresetText per text and compare the record,
 * the verify result or the refusal message. The tool tests run the writer as a child process and
 * check its exit status, standard error and the files it leaves. Errors go through takeMessage,
 * which frees them and turns success into an empty string.
 */
#include "CPresetText.h"
#include "../../../Tests/Audio/Params/CAudioPresetTestSupport.h"

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Params/CAudioPreset.h"
#include "Core/System/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CResourceMap.h"
#include "Core/IO/CResourceReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. It stays outside namespace kel so that it names
// the C library's global variable.
extern char** environ;

namespace kel {

// Declared before the unnamed namespace opens: inside it the name would mean a separate array with
// internal linkage, not the embedded one.
extern const CEmbeddedResource gTestPresetWriterResources[];

namespace {

using Bytes = std::vector<u8>;

// Takes ownership of the error. Null gives "", so a check against "" reads as "no error" and a
// failing one prints the message.
std::string takeMessage(CError* error) {
  if (error == nullptr)
    return std::string();
  // The first line is copied out before destroyError, since the text must outlive the error.
  const std::string message = error->lines().count() > 0 ? error->lines()[0].toStdString() : std::string();
  destroyError(error);
  return message;
}

Bytes bytesOf(const CByteBuffer& block) {
  return Bytes(block.data(), block.data() + block.size());
}

// Not const because getBytes is called on it; the bytes pass through a CByteBuffer so that both
// overloads give the same comparable vector.
Bytes bytesOf(CWriteSeqBuffer& buffer) {
  CByteBuffer block;
  buffer.getBytes(block);
  return bytesOf(block);
}

// The fixed name "t.txt" is the prefix of the messages expected in
// RefusesMalformedTextWithItsPosition.
CError* parseText(CPresetText& text, const std::string& source) {
  return text.parse(reinterpret_cast<const u8*>(source.data()), static_cast<u32>(source.size()), "t.txt");
}

using presettest::keysOf;
using presettest::namesOf;

// What one entry must hold: its declaration and, per group, its values in the
// form of its data type.
struct ExpectedEntry {
  const char* key;
  const char* declaration;
  // Needed for decoding as well as comparing: expectEntry sets it on the storage before loading.
  // The two flags are single-group, then single-element.
  CAudioParamLayout layout;
  // The outer index is the group; the inner list is flat, element after element. The six numbers
  // of "bands" at element size 3 are one group of two elements. Only the list that matches the
  // data type is filled; the other two stay empty.
  std::vector<std::vector<f64>> numbers;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<Bytes>> blocks;
};

// Decodes the entry's data block as a parameter loads it (declaration name,
// then the storage data set) and compares it with expected.
void expectEntry(const CAudioPreset& preset, const ExpectedEntry& expected) {
  SCOPED_TRACE(expected.key);
  const CByteBuffer* block = preset.findData(expected.key);
  // A fatal assertion returns from this function only, so a caller's loop goes on with its next
  // entry. It also requires the function to return void.
  ASSERT_NE(block, nullptr);
  CMemoryReader reader(block->data(), static_cast<i32>(block->size()));
  CString declaration;
  // The name must be read first: it leaves the reader at the start of the storage data set, where
  // load continues.
  ASSERT_EQ(takeMessage(reader.readString(declaration)), "");
  EXPECT_EQ(declaration.toStdString(), expected.declaration);
  CAudioParamStorage storage;
  // The saved block carries element size and data type but neither of the flags, so the layout is
  // supplied before loading.
  storage.setLayout(expected.layout);
  ASSERT_EQ(takeMessage(storage.load(reader)), "");
  // Bytes left over would mean that the block holds more than the name and one data set.
  EXPECT_EQ(reader.position(), reader.size());

  const i32 size = expected.layout.elementSize;
  // With two of the three lists empty, the sum is the group count: "knee1" gives 2 + 0 + 0 = 2.
  std::size_t groups = expected.numbers.size() + expected.texts.size() + expected.blocks.size();
  ASSERT_EQ(storage.getGroupCount(), static_cast<i32>(groups));
  for (i32 g = 0; g < storage.getGroupCount(); ++g) {
    SCOPED_TRACE(g);
    // For strings and raw data these numbers are item ids, which the branches below turn into
    // contents through the storage's data items.
    const f64* values = storage.getGroupValues(g);
    const i32 n = storage.getElementCount(g);
    if (expected.layout.dataType == kAudioParamFloat) {
      const std::vector<f64>& want = expected.numbers[static_cast<std::size_t>(g)];
      // The element count times the element size is the number of values, 2 * 3 = 6 for "bands".
      // This must hold before the loop indexes values; an empty group gives 0 and the loop reads
      // nothing.
      ASSERT_EQ(static_cast<std::size_t>(n) * static_cast<std::size_t>(size), want.size());
      for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_DOUBLE_EQ(values[i], want[i]) << "value " << i;
    } else if (expected.layout.dataType == kAudioParamString) {
      // Contents are compared rather than ids, so this check does not depend on how ids are
      // numbered.
      std::vector<std::string> texts;
      for (i32 e = 0; e < n; ++e)
        texts.push_back(
            storage.getDataItems().getString(CAudioParamStorage::valueToId(values[e])).toStdString());
      EXPECT_EQ(texts, expected.texts[static_cast<std::size_t>(g)]);
    } else {
      std::vector<Bytes> blocks;
      for (i32 e = 0; e < n; ++e)
        blocks.push_back(bytesOf(storage.getDataItems().getRaw(CAudioParamStorage::valueToId(values[e]))));
      EXPECT_EQ(blocks, expected.blocks[static_cast<std::size_t>(g)]);
    }
  }
}

constexpr CAudioParamLayout kFloat1{1, kAudioParamFloat, false, false};

// The fixtures are written by the writer at build time and embedded under the
// names the library's readers open them by.
class CPresetWriterFixtureTest : public testing::Test {
protected:
  // Runs once, before the first test of the suite, because the tests open their records by
  // resource name.
  static void SetUpTestSuite() { CResourceMap::registerResources(gTestPresetWriterResources); }
};

TEST_F(CPresetWriterFixtureTest, BankFileReadsBackWithEveryValue) {
  CAudioPresetBank bank;
  ASSERT_EQ(takeMessage(bank.readCompressed("fixture-bank.cbf")), "");
  EXPECT_EQ(bank.getName().toStdString(), "Fixture Bank");
  ASSERT_EQ(namesOf(bank), (std::vector<std::string>{"KLXT:Plain", "KLXT:Empty", "KLXT:Crisp \xC3\xA9"}));

  // The pointer is dereferenced at once; the fatal check of the three names above guarantees that
  // presets 0 to 2 exist.
  const CAudioPreset& plain = *bank.getPreset(0);
  EXPECT_EQ(keysOf(plain), (std::vector<std::string>{"bands", "bias1", "curve", "knee1", "label"}));
  EXPECT_TRUE(keysOf(*bank.getPreset(1)).empty());
  EXPECT_EQ(keysOf(*bank.getPreset(2)), (std::vector<std::string>{"ingain"}));

  // The table covers the shapes that are easy to lose: an empty group before a filled one
  // ("bias1", where 2 must stay in the second group), elements of three values, an empty string
  // and an empty raw block. Entries are looked up by key, so their order here is free.
  const ExpectedEntry entries[] = {
      {"knee1", "plugin.modMain.knee1", kFloat1, {{0.5}, {-3.0, 12.25}}, {}, {}},
      {"bands",
       "plugin.modMain.bands",
       {3, kAudioParamFloat, true, false},
       {{100.0, 0.0, 1.0, 1000.0, -3.0, 0.75}},
       {},
       {}},
      {"bias1", "plugin.modMain.bias1", kFloat1, {{}, {2.0}}, {}, {}},
      {"label",
       "plugin.modMain.label",
       {1, kAudioParamString, false, true},
       {},
       {{"Low \"cut\"\t\xC3\xA9\xF0\x9F\x98\x80"}, {""}},
       {}},
      {"curve",
       "plugin.modMain.curve",
       {1, kAudioParamRaw, false, false},
       {},
       {},
       {{{0x00, 0xFF, 0x10}, {}}}},
  };
  for (const ExpectedEntry& entry : entries)
    expectEntry(plain, entry);
  expectEntry(*bank.getPreset(2), {"ingain", "plugin.modMain.ingain", kFloat1, {{1.5}}, {}, {}});
}

// Appends little-endian numbers and stream strings: the saved form spelled
// out by hand.
class CByteSpeller {
public:
  CByteSpeller& u32le(u32 value) {
    // Shifting picks the bytes by value, so the result is the same on any host byte order: 1
    // becomes 01 00 00 00.
    for (int i = 0; i < 4; ++i)
      bytes_.push_back(static_cast<u8>(value >> (8 * i)));
    return *this;
  }
  CByteSpeller& f64le(f64 value) {
    // Copying the bits keeps the exact pattern without a pointer cast that breaks aliasing rules.
    // 0.5 is 0x3FE0000000000000, appended as six zero bytes, then E0 3F.
    u64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
      bytes_.push_back(static_cast<u8>(bits >> (8 * i)));
    return *this;
  }
  CByteSpeller& string(const std::string& text) {
    // The length counts UTF-8 bytes, not characters, and no terminator follows. The first text of
    // "label" has 12 characters but a length of 16; an empty string is just four zero bytes.
    u32le(static_cast<u32>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

private:
  Bytes bytes_;
};

TEST_F(CPresetWriterFixtureTest, DataBlocksAreTheParameterSavedForm) {
  CAudioPresetBank bank;
  ASSERT_EQ(takeMessage(bank.readCompressed("fixture-bank.cbf")), "");
  const CAudioPreset& plain = *bank.getPreset(0);

  // [declaration][version 1][element size][data type][group count] then per
  // group [n][values]; string data puts its item table (id, type, text)
  // before the groups, whose values are the item ids.
  CByteSpeller knee;
  // Spelling the bytes by hand pins the stored form itself. A round trip alone would still pass if
  // saving and loading changed in the same way. Here the header reads version 1, element size 1,
  // data type 0 (float), two groups.
  knee.string("plugin.modMain.knee1").u32le(1).u32le(1).u32le(0).u32le(2);
  // The first group has one value and the second two; float values take eight bytes each.
  knee.u32le(1).f64le(0.5).u32le(2).f64le(-3.0).f64le(12.25);
  CByteSpeller label;
  label.string("plugin.modMain.label").u32le(1).u32le(1).u32le(1).u32le(2);
  // The item table opens with its count, 2, followed by item 1 and item 2, each as id, type 1 and
  // text. The empty text has an item of its own.
  label.u32le(2)
      .u32le(1)
      .u32le(1)
      .string("Low \"cut\"\t\xC3\xA9\xF0\x9F\x98\x80")
      .u32le(2)
      .u32le(1)
      .string("");
  // Two groups of one element each, holding ids 1 and 2. Unlike float values, ids are stored as
  // four-byte integers.
  label.u32le(1).u32le(1).u32le(1).u32le(2);

  const struct {
    const char* key;
    // Refers to the spellers' own vectors, so knee and label must stay alive and unchanged while
    // the cases are used.
    const Bytes& expected;
  } cases[] = {{"knee1", knee.bytes()}, {"label", label.bytes()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const CByteBuffer* block = plain.findData(c.key);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(bytesOf(*block), c.expected);
  }
}

TEST_F(CPresetWriterFixtureTest, PresetFileReadsBack) {
  CAudioPreset preset;
  ASSERT_EQ(takeMessage(preset.readCompressed("fixture-preset.cpf")), "");
  EXPECT_EQ(preset.getName().toStdString(), "GATE:Soft");
  EXPECT_EQ(keysOf(preset), (std::vector<std::string>{"threshold"}));
  expectEntry(preset, {"threshold", "plugin.modMain.gate.threshold", kFloat1, {{-30.0, -24.0}}, {}, {}});
}

TEST_F(CPresetWriterFixtureTest, PresetListReadsBackAsApplicationData) {
  // An application-data item is one compressed record whose ID is its tag.
  CResourceReader resource;
  ASSERT_EQ(takeMessage(resource.open("AppDataLocal_fixture-presets")), "");
  CByteBuffer record;
  // The tag is passed as the expected record ID; what comes out is the uncompressed list that the
  // memory reader then walks.
  ASSERT_EQ(takeMessage(readCompressedData(resource, record, kAppDataTagPresetList)), "");
  CMemoryReader reader(record.data(), static_cast<i32>(record.size()));
  CAudioPresetBankList list;
  ASSERT_EQ(takeMessage(list.read(reader)), "");
  // The list must use up the whole record: count and banks, with nothing after them.
  EXPECT_EQ(reader.position(), reader.size());

  // Fatal, because the loop below dereferences banks 0 to 2.
  ASSERT_EQ(list.count(), 3);
  const struct {
    const char* name;
    // "Second" expects no presets: a bank without any is still written and keeps its place between
    // its neighbours.
    std::vector<std::string> presets;
  } banks[] = {{"First", {"KLXT:Plain"}}, {"Second", {}}, {"Third", {"KLXT:Soft", "KLXT:Hard"}}};
  for (i32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.getBank(i)->getName().toStdString(), banks[i].name);
    EXPECT_EQ(namesOf(*list.getBank(i)), banks[i].presets);
  }
  expectEntry(*list.getBank(0)->getPreset(0), {"gain2", "plugin.modMain.gain2", kFloat1, {{0.0}}, {}, {}});
}

//==== parsing in the process

// Blanks, line ends, comments, a byte-order mark and optional parentheses do
// not change what a text produces; a short name may recur in another preset.
TEST(CPresetTextTest, SpellingsOfOneBankGiveOneRecord) {
  const std::string plain =
      "kind bank\nbank \"B\"\npreset \"X:One\"\nparam \"gain\" \"d.gain\" float 1 "
      "single-group single-element\ngroup 2\npreset \"X:Two\"\nparam \"gain\" \"d.gain\" "
      "float 1\ngroup 1 -1\n";
  // The first spelling has a byte-order mark, CRLF line ends, swapped flags and "(2)" for "2". The
  // second has comments, a tab, nearly everything on one line, and "+1" and "-1.0e0" for 1 and -1.
  const std::string spellings[] = {
      "\xEF\xBB\xBFkind bank\r\nbank \"B\"\r\npreset \"X:One\"\r\nparam \"gain\" \"d.gain\" float 1 "
      "single-element single-group\r\ngroup (2)\r\npreset \"X:Two\"\r\nparam \"gain\" \"d.gain\" float 1\r\n"
      "group 1 -1\r\n",
      "# comment\nkind bank # kind\n\tbank \"B\"#name\npreset \"X:One\" param \"gain\" \"d.gain\" float 1 "
      "single-group single-element group 2 preset \"X:Two\" param \"gain\" \"d.gain\" float 1 group +1 "
      "-1.0e0",
  };
  CPresetText reference;
  ASSERT_EQ(takeMessage(parseText(reference, plain)), "");
  CWriteSeqBuffer expected;
  // writeRecord gives the uncompressed form, so the comparison is about the content alone and not
  // about compression.
  ASSERT_EQ(takeMessage(reference.writeRecord(expected)), "");
  const Bytes expectedBytes = bytesOf(expected);
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // parse may run only once per object, so each spelling gets a new one.
    CPresetText text;
    ASSERT_EQ(takeMessage(parseText(text, spelling)), "");
    CWriteSeqBuffer record;
    ASSERT_EQ(takeMessage(text.writeRecord(record)), "");
    EXPECT_EQ(bytesOf(record), expectedBytes);
  }
  ASSERT_EQ(reference.getBanks().count(), 1);
  // Both presets use the short name "gain"; repeats are refused only within one preset.
  EXPECT_EQ(keysOf(*reference.getBanks().getBank(0)->getPreset(1)), (std::vector<std::string>{"gain"}));
}

TEST(CPresetTextTest, WrittenFileVerifiesAndDamageIsFound) {
  CPresetText text;
  ASSERT_EQ(takeMessage(parseText(text, "kind list\nbank \"A\"\npreset \"X:P\"\nparam \"g\" \"d.g\" float 1\n"
                                        "group 0.25\n")),
            "");
  // The record ID has to equal the application-data tag, since that is what a reader of the preset
  // list asks for.
  EXPECT_EQ(text.getRecordId(), kAppDataTagPresetList);
  CWriteSeqBuffer file;
  ASSERT_EQ(takeMessage(text.writeFile(file)), "");
  Bytes bytes = bytesOf(file);
  EXPECT_EQ(takeMessage(text.verify(bytes.data(), static_cast<u32>(bytes.size()))), "");

  // A record of another text, and a damaged one, are refused.
  CPresetText other;
  // A well-formed list that merely lacks the preset. It can be read, so only the comparison with
  // text's own record can refuse it, hence the exact message below.
  ASSERT_EQ(takeMessage(parseText(other, "kind list\nbank \"A\"\n")), "");
  CWriteSeqBuffer otherFile;
  ASSERT_EQ(takeMessage(other.writeFile(otherFile)), "");
  const Bytes otherBytes = bytesOf(otherFile);
  EXPECT_EQ(takeMessage(text.verify(otherBytes.data(), static_cast<u32>(otherBytes.size()))),
            "The written record does not read back the same.");
  // Cutting off the last byte makes the file incomplete. Just some error is required, as the
  // wording is not what this test fixes.
  bytes.resize(bytes.size() - 1);
  EXPECT_NE(takeMessage(text.verify(bytes.data(), static_cast<u32>(bytes.size()))), "");
}

TEST(CPresetTextTest, RefusesMalformedTextWithItsPosition) {
  const std::string head = "kind preset\npreset \"X:P\"\n";
  const std::string param = head + "param \"g\" \"d.g\" float 1\n";
  const struct {
    std::string text;
    // Line and column start at 1, and columns count characters: after two accented letters the '@'
    // is at column 13, where bytes would give 15. A bank or preset missing altogether is reported
    // at the end of the text, such as 2:1 after "kind preset" and a line break.
    const char* message;
  } cases[] = {
      {"", "t.txt:1:1: the text must begin with 'kind preset', 'kind bank' or 'kind list'."},
      {"kind banks", "t.txt:1:6: expected the kind: 'preset', 'bank' or 'list'."},
      {"kind preset\npreset \"a\xC3\" ", "t.txt:2:10: the text is not valid UTF-8."},
      {"kind preset\npreset \"\xC3\xA9\xC3\xA9\" @", "t.txt:2:13: unexpected character '@'."},
      {"kind preset\nbank \"B\"", "t.txt:2:1: a preset text holds no 'bank'."},
      {"kind bank\nbank \"A\"\nbank \"B\"", "t.txt:3:1: a bank text holds one 'bank'."},
      {"kind list\npreset \"X:P\"", "t.txt:2:1: 'preset' before any 'bank'."},
      {"kind bank\nbank \"A\"\nparam \"g\"", "t.txt:3:1: 'param' before any 'preset'."},
      {head + "group 1", "t.txt:3:1: 'group' before any 'param'."},
      {head + "parameter", "t.txt:3:1: unknown keyword 'parameter'."},
      {param + "1", "t.txt:4:1: expected 'bank', 'preset', 'param' or 'group'."},
      {"kind preset\n", "t.txt:2:1: a preset text holds one 'preset'; this one has none."},
      {"kind bank\n# no bank\n", "t.txt:3:1: a bank text holds one 'bank'; this one has none."},
      {"kind preset\npreset X", "t.txt:2:8: expected the preset's name as a quoted string."},
      {head + "param \"\" \"d.g\"", "t.txt:3:7: the parameter's short name is empty."},
      {head + "param \"g\" \"d.g\" double 1",
       "t.txt:3:17: expected the data type: 'float', 'string' or 'raw'."},
      {head + "param \"g\" \"d.g\" float 0",
       "t.txt:3:23: the element size must be a whole number from 1 to 65536."},
      {head + "param \"g\" \"d.g\" float 1.0",
       "t.txt:3:23: the element size must be a whole number from 1 to 65536."},
      {head + "param \"g\" \"d.g\" string 2", "t.txt:3:24: string and raw parameters have element size 1."},
      {head + "param \"g\" \"d.g\" float 1 single-group single-group",
       "t.txt:3:38: 'single-group' is given twice."},
      {head + "param \"g\" \"d.g\" float 1 single-group\ngroup 1\ngroup 2",
       "t.txt:5:1: 'g' is single-group and has its group already."},
      {head + "param \"g\" \"d.g\" float 1 single-element\ngroup 1 2",
       "t.txt:4:9: 'g' is single-element: a group holds at most one element."},
      {param + "group \"1\"", "t.txt:4:7: 'g' takes numbers."},
      {head + "param \"g\" \"d.g\" string 1\ngroup 1", "t.txt:4:7: 'g' takes quoted strings."},
      {head + "param \"g\" \"d.g\" raw 1\ngroup \"00\"", "t.txt:4:7: 'g' takes hex bytes in angle brackets."},
      {head + "param \"g\" \"d.g\" float 2\ngroup 1 2",
       "t.txt:4:7: 'g' has element size 2: write each element in "
       "parentheses."},
      {head + "param \"g\" \"d.g\" float 2\ngroup (1 2 3)",
       "t.txt:4:12: an element of 'g' holds 2 values; this one "
       "has more."},
      {param + "group ((1))", "t.txt:4:8: '(' inside an element."},
      {param + "group (1\nparam", "t.txt:4:7: '(' is not closed."},
      {param + "group 1)", "t.txt:4:8: ')' without '('."},
      {param + "group 1e999", "t.txt:4:7: '1e999' is out of range."},
      {param + "group inf", "t.txt:4:7: unknown keyword 'inf'."},
      {param + "group -", "t.txt:4:7: '-' is not a number."},
      {"kind preset\npreset \"a\\q\"",
       "t.txt:2:10: unknown escape; write \\\" \\\\ \\n \\r \\t or \\u{hex}."},
      {"kind preset\npreset \"a\\u{D800}\"", "t.txt:2:10: '\\u{D800}' is not a character a text can hold."},
      {"kind preset\npreset \"a\\u{0}\"", "t.txt:2:10: '\\u{0}' is not a character a text can hold."},
      {"kind preset\npreset \"a\x01\"",
       "t.txt:2:10: a control character inside a string; write it as an escape."},
      {head + "param \"g\" \"d.g\" string 1\ngroup \" \"",
       "t.txt:4:7: a text of one blank reads back as empty; write \"\" for an empty text."},
      {head + "param \"g\" \"d.g\" raw 1\ngroup <0 1>", "t.txt:4:8: a byte takes two hex digits."},
      {head + "param \"g\" \"d.g\" raw 1\ngroup <0g>", "t.txt:4:9: expected hex digits or '>'."},
      {head + "param \"g\" \"d.g\" raw 1\ngroup <00", "t.txt:4:7: '<' is not closed."},
      {head + "param \"g\" \"d.g\" float 1\nparam \"h\" \"d.h\" float 1\nparam \"g\" \"d.g\" float 1",
       "t.txt:5:7: parameter 'g' is given twice in preset 'X:P' (first at line 3)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CPresetText text;
    EXPECT_EQ(takeMessage(parseText(text, c.text)), c.message);
  }
}

//==== the tool

// Runs the writer with two arguments; returns its exit status and what it
// printed on standard error.
int runWriter(const std::string& source, const std::string& output, std::string& messages) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard error becomes the write end of the pipe; its standard output is left
  // alone and does not reach messages.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  // A local copy, because argv takes pointers to non-const characters. posix_spawn does no PATH
  // search, so this has to be a path to the tool.
  std::string tool = KEL_PRESET_WRITER;
  char* argv[] = {tool.data(), const_cast<char*>(source.c_str()), const_cast<char*>(output.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading. While it is open, read would never
  // report the end of the data and the loop would hang.
  close(pipeEnds[1]);
  // Callers reuse one string for several runs, so the text of an earlier run is dropped.
  messages.clear();
  char buffer[256];
  // Reads until every write end is closed, and does so before waitpid: a child blocked on a full
  // pipe would otherwise never exit.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    messages.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  // Checked only after the pipe is drained and closed, so this path leaks no descriptor. There is
  // no child to wait for.
  if (spawned != 0)
    return -1;
  int status = 0;
  // A child ended by a signal also gives -1, which no exit status can equal, as those run from 0
  // to 255.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> folderContents(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // The iteration order is unspecified, so a caller expecting more than one name would have to
  // sort them. Here the folders hold one file at most.
  for (const auto& item : std::filesystem::directory_iterator(folder))
    names.push_back(item.path().filename().string());
  return names;
}

Bytes fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector instead of an error.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CPresetWriterToolTest : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-presetwriter-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name only
    // after this call. Each test gets a folder of its own.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The error-code overload does not throw, so a failed clean-up does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static std::string fixture(const char* name) {
    return std::string(KEL_PRESET_WRITER_FIXTURES) + "/" + name;
  }

  std::filesystem::path folder_;
};

TEST_F(CPresetWriterToolTest, RefusedTextLeavesNoFile) {
  const std::string source = fixture("repeated-param.txt");
  std::string messages;
  EXPECT_EQ(runWriter(source, (folder_ / "out.cpf").string(), messages), 1);
  // The prefix is the source path exactly as passed on the command line, and the message ends with
  // a line break.
  EXPECT_EQ(messages,
            source + ":6:9: parameter 'gain' is given twice in preset 'GATE:Soft' (first at line 4).\n");
  // Neither the output nor any temporary file may remain after a refusal.
  EXPECT_TRUE(folderContents(folder_).empty());
}

TEST_F(CPresetWriterToolTest, WritesTheTextsFileAndKeepsItWhenALaterTextIsRefused) {
  const std::string source = fixture("Resources/fixture-bank.txt");
  const std::filesystem::path output = folder_ / "bank.cbf";
  std::string messages;
  // Fatal, because the rest of the test relies on the file written here.
  ASSERT_EQ(runWriter(source, output.string(), messages), 0);
  EXPECT_EQ(messages, "");

  std::ifstream in(source, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CPresetText parsed;
  ASSERT_EQ(takeMessage(parseText(parsed, text)), "");
  CWriteSeqBuffer expected;
  ASSERT_EQ(takeMessage(parsed.writeFile(expected)), "");
  const Bytes written = fileBytes(output);
  // The tool and the class must agree byte for byte, compression included. The source name differs
  // between the two runs, so it must not influence the output.
  EXPECT_EQ(written, bytesOf(expected));

  // Uses the same output path on purpose: the file of the first run is what a refused text could
  // destroy.
  EXPECT_EQ(runWriter(fixture("short-element.txt"), output.string(), messages), 1);
  // Only the file name and position are fixed, so the wording of the message may change.
  EXPECT_NE(messages.find("short-element.txt:5:19: "), std::string::npos) << messages;
  EXPECT_EQ(fileBytes(output), written);
  // The earlier file must be the only one, so a refused run may not leave a partial file beside
  // it.
  EXPECT_EQ(folderContents(folder_), std::vector<std::string>{"bank.cbf"});
}

} // namespace
} // namespace kel
