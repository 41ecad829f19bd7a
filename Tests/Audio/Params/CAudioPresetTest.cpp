/*
 * Checks how presets, banks and lists of banks are written and read back, and what happens when
 * their bytes are malformed. Records are either produced by the classes themselves or built by
 * hand with CBytes, then read through memory readers, through temporary compressed files or
 * through a stream that hides its size. Contents are mostly compared by writing an object again
 * and comparing the bytes, which works because entries are written in key order. Failing reads
 * return an error object that the test must destroy or turn into its message. Adding, resizing and
 * sorting presets in a bank are covered as well.
 */
#include "Audio/Params/CAudioPreset.h"
#include "Support/CAudioParamTestSupport.h"
#include "CAudioPresetTestSupport.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace kel {
namespace {

using paramtest::CBytes;
using paramtest::CHiddenSizeInput;
using paramtest::takeAllLines;
using paramtest::takeBytes;
using paramtest::takeMessage;

// An empty vector gives a block of size 0, which the tests use for entries that have a key but no
// data.
CByteBuffer blockOf(const std::vector<u8>& bytes) {
  CByteBuffer block;
  block.allocate(static_cast<u32>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    block.data()[i] = bytes[i];
  return block;
}

std::vector<u8> bytesOf(const CByteBuffer& block) { return std::vector<u8>(block.data(), block.data() + block.size()); }

using presettest::keysOf;
using presettest::namesOf;

// A temporary folder with absolute paths (the resource reader only opens
// absolute file paths).
class CTempFolder {
public:
  // The process id separates test programs running at once, and the counter separates folders made
  // within one process.
  CTempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("kel_preset_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~CTempFolder() {
    // The error_code overload matters here, since a file system exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Builds the path only; nothing is created, so a name that was never written stands for a
  // missing file.
  CString file(const char* name) const { return CString((path_ / name).string().c_str()); }

private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Writes bytes as one compressed record of id to path.
void writeRecordFile(const CString& path, const std::vector<u8>& bytes, u32 id) {
  CFileWriter file;
  EXPECT_NO_KEL_ERROR(file.open(path, false));
  // The bytes are compressed and tagged as in a real file, so a later failure comes from their
  // content and not from the wrapper.
  EXPECT_NO_KEL_ERROR(writeCompressedData(file, blockOf(bytes), id));
  EXPECT_NO_KEL_ERROR(file.close());
}

// Replaces the name but does not clear existing entries, so calling it on a filled preset adds to
// what is there.
void fillPreset(CAudioPreset& preset, const char* name, const std::vector<std::pair<const char*, std::vector<u8>>>& entries) {
  preset.setName(CString(name));
  for (const auto& [key, bytes] : entries)
    preset.setData(CString(key), blockOf(bytes));
}

// Serves as a snapshot for comparison: it covers the name, the keys and the data, and does not
// depend on the order of insertion.
std::vector<u8> recordOf(const CAudioPreset& preset) {
  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(preset.write(out));
  return takeBytes(out);
}

std::vector<u8> recordOf(const CAudioPresetBank& bank) {
  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(bank.write(out));
  return takeBytes(out);
}

//==== preset records

TEST(CAudioPreset, RecordHoldsEntriesInKeyOrderWhateverTheInsertionOrder) {
  CAudioPreset preset;
  fillPreset(preset, "Main:Warm", {{"b", {2}}, {"a", {1, 1}}, {"c", {}}});
  // The layout is the name, the entry count, then key and sized data for each entry; "c" has no
  // data but still counts among the 3.
  const std::vector<u8> expected =
      CBytes().str("Main:Warm").u32v(3).str("a").raw({1, 1}).str("b").raw({2}).str("c").raw({}).bytes;
  EXPECT_EQ(recordOf(preset), expected);

  CAudioPreset empty;
  EXPECT_EQ(recordOf(empty), CBytes().str("").u32v(0).bytes);
}

TEST(CAudioPreset, PresetFileRoundTripsNameAndEntries) {
  CTempFolder folder;
  CAudioPreset preset;
  std::vector<u8> large(5000);
  // The cast keeps the low byte, so the pattern wraps: index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<u8>(i * 7);
  // The literal is split after \xBC because the following "c" is a hex digit and would otherwise
  // be read as part of the escape.
  fillPreset(preset, "Main:Br\xC3\xBC" "cke", {{"zeta.gain", {9, 8, 7}}, {"alpha", large}, {"Mid", {}}});
  const CString path = folder.file("one.cpf");
  EXPECT_NO_KEL_ERROR(preset.writeCompressed(path));

  CAudioPreset back;
  // The old name and the "stale" entry must both be gone after reading.
  fillPreset(back, "old", {{"stale", {1}}});
  EXPECT_NO_KEL_ERROR(back.readCompressed(path));
  EXPECT_TRUE(CString::compare(back.getName(), preset.getName()) == 0);
  // Keys are ordered by byte value, so the upper-case "Mid" comes before "alpha".
  EXPECT_EQ(keysOf(back), (std::vector<std::string>{"Mid", "alpha", "zeta.gain"}));
  EXPECT_EQ(bytesOf(*back.findData(CString("alpha"))), large);
  EXPECT_EQ(bytesOf(*back.findData(CString("zeta.gain"))), (std::vector<u8>{9, 8, 7}));
  EXPECT_EQ(back.findData(CString("Mid"))->size(), 0u);
}

TEST(CAudioPreset, ReadReplacesEntriesAndRefusesARepeatedKey) {
  CAudioPreset preset;
  fillPreset(preset, "before", {{"old", {7}}, {"k", {9}}});
  // The keys are stored as k, j, yet they come out sorted as j, k; the old entry is gone and k is
  // taken from the record.
  const std::vector<u8> record = CBytes().str("p").u32v(2).str("k").raw({1}).str("j").raw({5}).bytes;
  CMemoryReader in(record.data(), static_cast<i32>(record.size()));
  EXPECT_NO_KEL_ERROR(preset.read(in));
  EXPECT_EQ(preset.getName().toStdString(), "p");
  EXPECT_EQ(keysOf(preset), (std::vector<std::string>{"j", "k"}));

  // One key twice, and two keys that only differ in bytes that are not UTF-8
  // (both read as "k" and U+FFFD): either would let one block replace another.
  for (const std::vector<u8>& repeated :
       {CBytes().str("p").u32v(3).str("k").raw({1}).str("j").raw({5}).str("k").raw({2, 2}).bytes,
        CBytes().str("p").u32v(2).str("k\xFE").raw({1}).str("k\xFF").raw({2}).bytes}) {
    CMemoryReader again(repeated.data(), static_cast<i32>(repeated.size()));
    const std::string message = takeMessage(preset.read(again));
    // rfind from position 0 tests for a prefix. The rest of the key is left open because in the
    // second case a replacement character follows the k.
    EXPECT_EQ(message.rfind("Preset entry 'k", 0), 0u) << message;
    EXPECT_NE(message.find("' appears twice."), std::string::npos) << message;
  }

  // An entry count with the top bit set reads as no entries.
  const std::vector<u8> negative = CBytes().str("n").u32v(0x80000001u).bytes;
  CMemoryReader in2(negative.data(), static_cast<i32>(negative.size()));
  EXPECT_NO_KEL_ERROR(preset.read(in2));
  EXPECT_EQ(preset.getData().count(), 0);
}

//==== banks

TEST(CAudioPresetBank, BankFileRoundTrips) {
  CTempFolder folder;
  CAudioPresetBank bank;
  bank.setName(CString("Session Bank"));
  bank.setPresetCount(3);
  fillPreset(*bank.getPreset(0), "Main:One", {{"x", {1}}, {"a", {2}}});
  fillPreset(*bank.getPreset(1), "Main:Two", {});
  fillPreset(*bank.getPreset(2), "Main:Three", {{"y", std::vector<u8>(300, 3)}});
  const CString path = folder.file("bank.cbf");
  EXPECT_NO_KEL_ERROR(bank.writeCompressed(path));

  CAudioPresetBank back;
  // Starts larger than the record's three presets, so reading has to drop two.
  back.setPresetCount(5);
  EXPECT_NO_KEL_ERROR(back.readCompressed(path));
  EXPECT_EQ(back.getName().toStdString(), "Session Bank");
  EXPECT_EQ(namesOf(back), (std::vector<std::string>{"Main:One", "Main:Two", "Main:Three"}));
  // Equal records mean equal bank names, preset names, keys and data, which the name list alone
  // would not show.
  EXPECT_EQ(recordOf(back), recordOf(bank));
}

TEST(CAudioPresetBank, ReadResizesToTheRecordsCount) {
  CAudioPresetBank source;
  source.setName(CString("two"));
  source.setPresetCount(2);
  fillPreset(*source.getPreset(0), "A", {{"k", {1}}});
  fillPreset(*source.getPreset(1), "B", {});
  const std::vector<u8> record = recordOf(source);

  // Covers growing from 0, keeping 2 and shrinking from 5; the stale entries must vanish from
  // presets that are reused.
  for (const i32 start : {0, 2, 5}) {
    SCOPED_TRACE(start);
    CAudioPresetBank bank;
    bank.setPresetCount(start);
    for (i32 i = 0; i < start; ++i)
      fillPreset(*bank.getPreset(i), "old", {{"stale", {9}}});
    CMemoryReader in(record.data(), static_cast<i32>(record.size()));
    EXPECT_NO_KEL_ERROR(bank.read(in));
    EXPECT_EQ(namesOf(bank), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(keysOf(*bank.getPreset(0)), (std::vector<std::string>{"k"}));
    EXPECT_EQ(bank.getPreset(1)->getData().count(), 0);
  }
}

TEST(CAudioPresetBank, AddPresetCopyIsDeep) {
  CAudioPreset preset;
  fillPreset(preset, "orig", {{"a", {1}}});
  CAudioPresetBank bank;
  // The returned pointer leads to the bank's own preset, which must keep "orig" and 1 when the
  // source changes.
  CAudioPreset* copy = bank.addPresetCopy(preset);
  preset.setData(CString("a"), blockOf({2}));
  preset.setName(CString("changed"));
  EXPECT_EQ(copy->getName().toStdString(), "orig");
  EXPECT_EQ(bytesOf(*copy->findData(CString("a"))), (std::vector<u8>{1}));
  for (i32 i = 0; i < 20; ++i)
    bank.addPresetCopy(preset);
  EXPECT_EQ(bank.getPresetCount(), 21);
  // Shrinking drops presets from the end, so the first one added survives.
  bank.setPresetCount(1);
  EXPECT_EQ(namesOf(bank), (std::vector<std::string>{"orig"}));
}

//==== compressed-record errors and outside input

TEST(CAudioPresetBank, PresetReaderRefusesBankFileWithTheRecordIdError) {
  CTempFolder folder;
  CAudioPresetBank bank;
  bank.setName(CString("b"));
  const CString path = folder.file("bank.cbf");
  EXPECT_NO_KEL_ERROR(bank.writeCompressed(path));

  CAudioPreset preset;
  fillPreset(preset, "kept", {{"a", {1}}});
  // The expected number is the id of a preset record and the read one is the id the bank was
  // written with.
  EXPECT_EQ(takeMessage(preset.readCompressed(path)),
            "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
  // The id is checked before anything is replaced, so the preset keeps its name and entry.
  EXPECT_EQ(preset.getName().toStdString(), "kept");
  EXPECT_EQ(keysOf(preset), (std::vector<std::string>{"a"}));

  CAudioPresetBank other;
  EXPECT_NE(takeMessage(other.readCompressed(folder.file("missing.cbf"))), "") << "missing file";
}

// Malformed files give an error and leave the bank as it was.
TEST(CAudioPresetBank, BadBankFilesFailAndLeaveTheBankUntouched) {
  CTempFolder folder;
  // Holds the bank name, the preset count, then both presets with their own entry counts; the
  // second preset is empty.
  const std::vector<u8> good = CBytes().str("bank").u32v(2).str("P1").u32v(1).str("k").raw({1, 2}).str("P2").u32v(0).bytes;
  struct CCase {
    const char* what;
    std::vector<u8> bytes;
  };
  std::vector<CCase> cases = {
      {"huge preset count", CBytes().str("bank").u32v(0x7FFFFFFFu).bytes},
      {"negative preset count", CBytes().str("bank").u32v(0xFFFFFFFFu).str("x").u32v(0).bytes},
      {"count beyond the bytes", CBytes().str("bank").u32v(3).str("P1").u32v(0).bytes},
      {"huge entry count", CBytes().str("bank").u32v(1).str("P1").u32v(0x7FFFFFF0u).bytes},
      {"block size beyond the bytes", CBytes().str("bank").u32v(1).str("P1").u32v(1).str("k").u32v(0xFFFFFF00u).bytes},
      {"string too long", CBytes().u32v(0x10000000u).bytes},
      {"empty record", {}},
  };
  // Covers each length from 0 to one byte short. The counts come before what they count, so a
  // shortened record always lacks something it promised.
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    cases.push_back({"truncated", std::vector<u8>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))});

  for (const CCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    const CString path = folder.file("bad.cbf");
    writeRecordFile(path, c.bytes, kAudioPresetBankId);
    CAudioPresetBank bank;
    bank.setName(CString("mine"));
    bank.setPresetCount(1);
    fillPreset(*bank.getPreset(0), "stay", {{"v", {4}}});
    // Taken before the failing read, so that a partly replaced name, preset or entry would show up
    // as a difference.
    const std::vector<u8> before = recordOf(bank);
    CError* error = bank.readCompressed(path);
    EXPECT_NE(error, nullptr);
    // The error belongs to the caller and is freed on each pass.
    destroyError(error);
    EXPECT_EQ(recordOf(bank), before);
  }

  // The whole record still reads.
  const CString path = folder.file("good.cbf");
  // The same helper with the uncut bytes reads well, so the failures above come from the altered
  // content.
  writeRecordFile(path, good, kAudioPresetBankId);
  CAudioPresetBank bank;
  EXPECT_NO_KEL_ERROR(bank.readCompressed(path));
  EXPECT_EQ(namesOf(bank), (std::vector<std::string>{"P1", "P2"}));
}

TEST(CAudioPresetBank, ForgedCountsOnAStreamOfUnknownSizeFailWithoutAllocating) {
  // The stream cannot tell what remains, so the count is only met by reading.
  const std::vector<u8> record = CBytes().str("bank").u32v(0x7FFFFFFFu).str("P").u32v(0).bytes;
  // The record promises 2147483647 presets but holds one, and the reader cannot learn that from
  // the stream's size.
  CHiddenSizeInput in(record);
  CAudioPresetBank bank;
  CError* error = bank.read(in);
  EXPECT_NE(error, nullptr);
  destroyError(error);
  // Presets are added as they are read, so at most "P" and the one on which reading failed exist;
  // allocating by the count would give far more.
  EXPECT_LE(bank.getPresetCount(), 2);

  CAudioPresetBank bank2;
  const std::vector<u8> negative = CBytes().str("bank").u32v(0x80000000u).bytes;
  CMemoryReader in2(negative.data(), static_cast<i32>(negative.size()));
  // The count is shown as unsigned, 2147483648, although its top bit would make it negative as an
  // i32.
  EXPECT_EQ(takeMessage(bank2.read(in2)), "Invalid preset count 2147483648 in bank.");
  EXPECT_EQ(bank2.getPresetCount(), 0);
}

//==== preset lists

TEST(CAudioPresetBankList, ListRoundTripsAndBadListLeavesItUntouched) {
  CAudioPresetBankList list;
  // The list owns the banks it hands out, so the test only fills them.
  CAudioPresetBank* first = list.addNew();
  first->setName(CString("Gate"));
  first->setPresetCount(1);
  fillPreset(*first->getPreset(0), "gate:Soft", {{"thr", {1, 2, 3}}});
  list.addNew()->setName(CString("Empty"));

  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(list.write(out));
  const std::vector<u8> record = takeBytes(out);
  // The record begins with the number of banks as four bytes.
  EXPECT_EQ(std::vector<u8>(record.begin(), record.begin() + 4), CBytes().u32v(2).bytes);

  CAudioPresetBankList back;
  CMemoryReader in(record.data(), static_cast<i32>(record.size()));
  EXPECT_NO_KEL_ERROR(back.read(in));
  ASSERT_EQ(back.count(), 2);
  EXPECT_EQ(recordOf(*back.getBank(0)), recordOf(*first));
  EXPECT_EQ(back.getBank(1)->getName().toStdString(), "Empty");

  // The cut is at the very end, so the error comes after most of the record has been read.
  const std::vector<u8> truncated(record.begin(), record.end() - 3);
  CMemoryReader in2(truncated.data(), static_cast<i32>(truncated.size()));
  CError* error = back.read(in2);
  EXPECT_NE(error, nullptr);
  destroyError(error);
  // The list still holds the two banks from the earlier read, not a partial new set.
  ASSERT_EQ(back.count(), 2);
  EXPECT_EQ(recordOf(*back.getBank(0)), recordOf(*first));
}

//==== sorting

TEST(CAudioPresetBank, SortingIgnoresCaseAndLeavesTheSourceAlone) {
  struct CCase {
    std::vector<const char*> names;
    std::vector<std::string> sorted;
  };
  // Plain byte order would give Beta, Zeta, alpha, gamma for the second case, so a case-sensitive
  // sort would fail there.
  const CCase cases[] = {
      {{"b", "A", "c"}, {"A", "b", "c"}},
      {{"Zeta", "alpha", "Beta", "gamma"}, {"alpha", "Beta", "gamma", "Zeta"}},
      {{"main:b2", "main:B1", "main:a"}, {"main:a", "main:B1", "main:b2"}},
      {{}, {}},
  };
  for (const CCase& c : cases) {
    CAudioPresetBank source;
    source.setName(CString("src"));
    for (const char* name : c.names) {
      CAudioPreset preset;
      // The data is the first letter of the name, which lets the check below see that data moved
      // together with its preset.
      fillPreset(preset, name, {{"k", {static_cast<u8>(name[0])}}});
      source.addPresetCopy(preset);
    }
    const std::vector<std::string> sourceNames = namesOf(source);
    CAudioPresetBank target;
    target.setName(CString("old"));
    // The seven presets and the old name must be replaced by the sorted copy, also when the source
    // is empty.
    target.setPresetCount(7);
    sortPresetsByName(source, target);
    EXPECT_EQ(namesOf(target), c.sorted);
    EXPECT_EQ(target.getName().toStdString(), "src");
    EXPECT_EQ(namesOf(source), sourceNames);
    for (i32 i = 0; i < target.getPresetCount(); ++i) {
      const CAudioPreset* p = target.getPreset(i);
      EXPECT_EQ(bytesOf(*p->findData(CString("k"))), (std::vector<u8>{static_cast<u8>(p->getName().toStdString()[0])}));
    }
  }
}

} // namespace
} // namespace kel
