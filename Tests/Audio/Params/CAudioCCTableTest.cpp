/*
 * Checks how a list of controller numbers and parameter paths is read from its stored bytes, and
 * how a table object in an instance tree loads that list from the "ccmap" item. The first tests
 * hand bytes straight to the reader and collect what its callback delivers. The fixture tests go
 * the whole way: the payload is compressed into a file in a private configuration folder, the
 * process-wide stores find it there, and a newly built table loads it while running its stages.
 * Order matters there: the item is written first, a recording console is set up next, and only
 * then is the instance built.
 */
#include "Audio/Params/CAudioCCTable.h"

#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/CError.h"
#include "Core/IO/CFileWriter.h"
#include "Core/CLog.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObject.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Support/CErrorTestSupport.h"
#include "Support/CLogTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

using testing_errors::takeAllLines;

// Little-endian stored forms, by hand.
class CStoredForm {
public:
  // Lowest byte first, whatever the machine's own order: 61441 (0xF001) is stored as 01 F0 00 00.
  CStoredForm& u32v(u32 v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  // The length prefix counts bytes, not characters, and no terminator follows. "gain" plus the
  // euro sign is therefore stored with length 7.
  CStoredForm& text(const std::string& s) {
    u32v(static_cast<u32>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Adds bytes without a length, either as junk behind a complete list or after a hand-written
  // length that promises more than follows.
  CStoredForm& raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Meant for incomplete integers, such as two or three bytes where the reader expects four.
  CStoredForm& some(std::initializer_list<u8> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // Drops the last n bytes but leaves length prefixes as they were, so text("abcdef").cut(2) still
  // announces 6 bytes and holds 4. n must not exceed the size, because the unsigned subtraction
  // would wrap.
  CStoredForm& cut(std::size_t n) {
    bytes.resize(bytes.size() - n);
    return *this;
  }
  // Copies the bytes out and leaves the form unchanged. An empty form gives a buffer allocated
  // with size 0.
  CByteBuffer buffer() const {
    CByteBuffer out;
    out.allocate(static_cast<u32>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
      out.data()[i] = bytes[i];
    return out;
  }

  std::vector<u8> bytes;
};

using test::CRecordingConsole;

// How many logged lines hold part.
int countContaining(const CRecordingConsole& console, const std::string& part) {
  // Counts lines, not occurrences: a line that holds part twice still adds one.
  int n = 0;
  for (const std::string& line : console.lines)
    n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

using CAssignments = std::vector<std::pair<u32, std::string>>;

// The context pointer must be a CAssignments. Appending keeps both the order of delivery and
// repeated controller numbers visible to the test.
void recordAssignment(void* context, u32 controller, const CString& path) {
  static_cast<CAssignments*>(context)->emplace_back(controller, path.toStdString());
}

//==== the stored form

TEST(CAudioCCTableStoredFormTest, ReadsAssignmentsInOrderUpToTheFirstShortRead) {
  // The expected message quotes this length, so the two numbers have to change together.
  const std::string tooLong(61441, 'a');
  struct Case {
    const char* name;
    CStoredForm bytes;
    CAssignments expected;
    const char* error; // part of the error's message line; null: success
  };
  // The expected pairs of a failing case are those completed before the error, since the callback
  // runs pair by pair. A count of 3 with one pair present delivers {1, "a"} and then fails, and so
  // does the largest count. Repeated numbers are passed on unmerged, and bytes after the last
  // counted pair are ignored.
  const Case cases[] = {
      {"count 0", CStoredForm().u32v(0), {}, nullptr},
      {"two assignments",
       CStoredForm().u32v(2).u32v(3).text("plugin.a").u32v(200).text("x"),
       {{3, "plugin.a"}, {200, "x"}},
       nullptr},
      {"the same number twice",
       CStoredForm().u32v(2).u32v(5).text("a").u32v(5).text("b"),
       {{5, "a"}, {5, "b"}},
       nullptr},
      {"an empty path", CStoredForm().u32v(1).u32v(9).text(""), {{9, ""}}, nullptr},
      {"bytes after the last assignment",
       CStoredForm().u32v(1).u32v(1).text("a").raw("junk"),
       {{1, "a"}},
       nullptr},
      {"no bytes", CStoredForm(), {}, "Premature end"},
      {"a short count", CStoredForm().some({1, 0, 0}), {}, "Premature end"},
      {"a count beyond the bytes", CStoredForm().u32v(3).u32v(1).text("a"), {{1, "a"}}, "Premature end"},
      {"the largest count", CStoredForm().u32v(0xFFFFFFFFu).u32v(1).text("a"), {{1, "a"}}, "Premature end"},
      {"a short controller",
       CStoredForm().u32v(2).u32v(1).text("a").some({7, 0}),
       {{1, "a"}},
       "Premature end"},
      {"no path length", CStoredForm().u32v(2).u32v(1).text("a").u32v(4), {{1, "a"}}, "Premature end"},
      {"a short path",
       CStoredForm().u32v(2).u32v(1).text("a").u32v(4).text("abcdef").cut(2),
       {{1, "a"}},
       "Premature end"},
      {"a path too long", CStoredForm().u32v(1).u32v(1).text(tooLong), {}, "String length 61441 too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CByteBuffer payload = c.bytes.buffer();
    CMemoryReader reader(payload.data(), static_cast<i32>(payload.size()));
    CAssignments read;
    CError* error = CAudioCCTable::readAssignments(reader, &recordAssignment, &read);
    // Compared before the error is looked at, so failing cases also prove which pairs were
    // delivered.
    EXPECT_EQ(read, c.expected);
    if (c.error == nullptr) {
      EXPECT_EQ(error, nullptr) << takeAllLines(error);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_NE(takeAllLines(error).find(c.error), std::string::npos);
    }
  }
}

// The 7 stored bytes become 5 characters: E2 82 AC joins into the single code 0x20AC.
TEST(CAudioCCTableStoredFormTest, PathsAreUTF8) {
  const CByteBuffer payload =
      CStoredForm().u32v(1).u32v(2).text("gain\xE2\x82\xAC").buffer(); // "gain" and the euro sign
  CMemoryReader reader(payload.data(), static_cast<i32>(payload.size()));
  std::vector<u32> codes;
  // The callback is given its vector through the context pointer, so the lambda captures nothing.
  // It records character codes because converting back to UTF-8 could hide a wrong decoding.
  auto recordCodes = [](void* context, u32 /*controller*/, const CString& path) {
    for (i32 i = 0; i < path.length(); ++i)
      static_cast<std::vector<u32>*>(context)->push_back(path.charAt(i));
  };
  ASSERT_EQ(CAudioCCTable::readAssignments(reader, recordCodes, &codes), nullptr);
  EXPECT_EQ(codes, (std::vector<u32>{'g', 'a', 'i', 'n', 0x20AC}));
}

//==== the map in an instance tree

// A private configuration folder with fresh process-wide stores, and instance
// trees "plugin" -> "modMain", "cctable" built on demand.
class CAudioCCTableTest : public testing::Test {
protected:
  void SetUp() override {
    // The registry outlasts a single test while SetUp runs for each one, so a table is registered
    // only if its tag is not found yet.
    if (CCreatorRegistry::find(CString("core:object")) == nullptr) {
      CError* error = CApplication::registerCreatorTable(kObjectCreatorTable);
      ASSERT_EQ(error, nullptr) << takeAllLines(error);
    }
    if (CCreatorRegistry::find(CString("audio:cctable")) == nullptr) {
      CError* error = CApplication::registerCreatorTable(kAudioCCTableCreatorTable);
      ASSERT_EQ(error, nullptr) << takeAllLines(error);
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kel-cctable-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // Unset and empty are different states to restore. The value is copied before setenv, which
    // may invalidate the pointer getenv returned.
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_)
      previous_ = previous;
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    // The stores are recreated after the variable has changed, so none made under the previous
    // setting is carried into the test.
    CAppData::destroyStores();
    CAppData::createStores();
  }

  // Undoes SetUp backwards. The stores are destroyed while the variable still names the private
  // folder and the folder still exists, which keeps the user's own settings out of the teardown.
  void TearDown() override {
    for (CObject* instance : instances_)
      instance->releaseObject();
    CAppData::destroyStores();
    if (hadPrevious_)
      setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // With an error code, remove_all reports a failed clean-up here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Writes the item file as the product's settings would hold it, before any
  // instance reads it.
  void writeItemFile(const CStoredForm& payload, u32 tag = kAppDataTagData) {
    // Must be the place where the local store looks for "ccmap". If the two drift apart, tests
    // that expect an empty table would still pass, and only those waiting for an error message
    // would notice.
    const std::string folder = root_ + "/config/Quorvel/Audio Plug-Ins/Trembalorn/";
    fs::create_directories(folder);
    CWriteSeqBuffer out;
    ASSERT_EQ(writeCompressedData(out, payload.buffer(), tag), nullptr);
    CByteBuffer bytes;
    out.getBytes(bytes);
    CError* error =
        CFileWriter::replaceFileContents(CString::fromUTF8(folder + "ccmap"), bytes.data(), bytes.size());
    ASSERT_EQ(error, nullptr) << takeAllLines(error);
  }

  // A failed add is reported but does not stop the test, so callers may get null back.
  static CObject* add(CObject* owner, const char* tag, const char* name) {
    CObject* child = nullptr;
    CError* error = owner->addChild(&child, CString(tag), CString(name), false);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return child;
  }

  // Builds an instance tree and runs the map's stages, as the instance
  // template's loader does.
  CAudioCCTable* buildInstance() {
    // The instance is recorded before anything is added to it, so TearDown releases it even if a
    // later step fails.
    CObject* instance = CObject::create();
    instance->makeTreeRoot(nullptr);
    instances_.push_back(instance);
    CObject* plugin = add(instance, "core:object", "plugin");
    add(add(plugin, "core:object", "modMain"), "core:object", "gain");
    auto* table = dynamic_cast<CAudioCCTable*>(add(plugin, "audio:cctable", "cctable"));
    if (table == nullptr) {
      ADD_FAILURE() << "audio:cctable made no CAudioCCTable";
      return nullptr;
    }
    // The braces run the three stages from left to right before the loop body starts. A failing
    // stage therefore does not stop the later ones, and each error is reported afterwards.
    for (CError* error : {table->init(), table->initAttrs(), table->initChilds()})
      EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return table;
  }

  // The range runs one step past both ends on purpose: -1 and kControllerCount must give null as
  // well.
  static void expectAllEntriesEmpty(const CAudioCCTable& table) {
    for (i32 n = -1; n <= CAudioCCTable::kControllerCount; ++n)
      EXPECT_EQ(table.getParam(n), nullptr) << "controller " << n;
  }

  // Listeners are counted on the item's own update key, which makes attaching and detaching a
  // table visible from outside.
  static i32 itemListenerCount() {
    CAppData& local = CAppData::getLocal();
    return local.getListenerCount(local.getUpdateKey(CString("ccmap")));
  }

  std::string root_;
  std::string previous_;
  bool hadPrevious_ = false;
  // Instances that TearDown still has to release. A test that releases one itself must also remove
  // it from here.
  std::vector<CObject*> instances_;
};

// An empty payload is an error for readAssignments, as the "no bytes" case shows, but the table
// treats it like a missing item and logs nothing.
TEST_F(CAudioCCTableTest, AnAbsentOrEmptyItemLeavesEveryEntryEmptyWithoutAMessage) {
  struct Case {
    const char* name;
    bool write;
    CStoredForm payload;
    u32 tag;
  };
  const Case cases[] = {
      {"no item", false, CStoredForm(), kAppDataTagData},
      {"count 0", true, CStoredForm().u32v(0), kAppDataTagData},
      {"an empty payload", true, CStoredForm(), kAppDataTagData},
      {"an item of another type", true, CStoredForm().u32v(1).u32v(3).text("plugin.modMain"),
       kAppDataTagString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.write)
      writeItemFile(c.payload, c.tag);
    CAppData::destroyStores(); // nothing cached from the case before
    CAppData::createStores();
    CRecordingConsole console;
    CAudioCCTable* table = buildInstance();
    ASSERT_NE(table, nullptr);
    expectAllEntriesEmpty(*table);
    // front() is evaluated only when the check fails, which means there is at least one line.
    EXPECT_TRUE(console.lines.empty()) << console.lines.front();
    // The table attaches to the local store even when there was nothing to load.
    EXPECT_EQ(table->getAttachedStore(), &CAppData::getLocal());
  }
}

// The first 7 is the count and must match the number of pairs below; the second is a controller
// number. Read as i32, 0xFFFFFFFF is -1 and 0x80000000 is the lowest value, so a check of the
// upper bound alone would let them through.
TEST_F(CAudioCCTableTest, PathsThatReachNoParameterLeaveTheirEntriesEmpty) {
  // The tree holds objects, not parameters: a collector name, an object of
  // the tree, the map itself, a missing object and numbers beyond 127 all
  // leave the table empty and untouched outside it.
  writeItemFile(CStoredForm()
                    .u32v(7)
                    .u32v(7)
                    .text("plugin.modMain.bypass-enable")
                    .u32v(0)
                    .text(".^modMain.gain")
                    .u32v(127)
                    .text(".")
                    .u32v(64)
                    .text("nowhere.at.all")
                    .u32v(128)
                    .text("plugin.modMain")
                    .u32v(0xFFFFFFFFu)
                    .text("plugin.modMain")
                    .u32v(0x80000000u)
                    .text(""));
  CRecordingConsole console;
  CAudioCCTable* table = buildInstance();
  ASSERT_NE(table, nullptr);
  expectAllEntriesEmpty(*table);
  EXPECT_TRUE(console.lines.empty()) << console.lines.front();
}

TEST_F(CAudioCCTableTest, ADamagedItemIsLoggedOnceAndTheInstanceStillStarts) {
  struct Case {
    const char* name;
    CStoredForm payload;
    const char* message;
  };
  // "plugin" names an object and not a parameter, so even complete pairs leave the table empty
  // here. In the last case the length 70000 is refused before the missing bytes matter, hence a
  // different message.
  const Case cases[] = {
      {"a short count", CStoredForm().some({2, 0}), "Premature end"},
      {"cut inside the second assignment's path",
       CStoredForm().u32v(2).u32v(1).text("plugin").u32v(2).text("plugin").cut(3), "Premature end"},
      {"a count beyond the bytes", CStoredForm().u32v(1000).u32v(1).text("plugin"), "Premature end"},
      {"a path too long", CStoredForm().u32v(1).u32v(1).u32v(70000).raw("plugin"), "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeItemFile(c.payload);
    CAppData::destroyStores();
    CAppData::createStores();
    CRecordingConsole console;
    CAudioCCTable* table = buildInstance();
    ASSERT_NE(table, nullptr);
    // A failed load must not fail a stage: buildInstance has already expected null from all three,
    // so the error shows up only in the log.
    EXPECT_EQ(table->getLifeState(), 3u);
    expectAllEntriesEmpty(*table);
    EXPECT_EQ(countContaining(console, c.message), 1);
    EXPECT_GE(countContaining(console, "plugin.cctable"), 1); // the trace names the map
  }
}

TEST_F(CAudioCCTableTest, TheItemIsReadOnceWhenTheInstanceIsBuilt) {
  writeItemFile(CStoredForm().u32v(0));
  CRecordingConsole console;
  CAudioCCTable* table = buildInstance();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(itemListenerCount(), 1);

  // A damaged item written while the instance lives is not read by it...
  const CByteBuffer damaged = CStoredForm().u32v(5).buffer();
  // This payload promises five pairs and holds none, so any read of it fails visibly. It goes
  // through the store because the table is attached there.
  CAppData::getLocal().setData(CString("ccmap"), damaged, nullptr, kAppDataTagData);
  EXPECT_TRUE(console.lines.empty()) << console.lines.front();
  // ...until something asks for a load, and a new instance reads it at once.
  CError* error = table->load();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(takeAllLines(error).find("Premature end"), std::string::npos);
  // load() hands its error to the caller and logs nothing. Building an instance logs it instead,
  // which accounts for the single line counted below.
  EXPECT_TRUE(console.lines.empty());
  ASSERT_NE(buildInstance(), nullptr);
  EXPECT_EQ(countContaining(console, "Premature end"), 1);
  EXPECT_EQ(itemListenerCount(), 2);

  // Release detaches the listener from the store.
  instances_.back()->releaseObject();
  instances_.pop_back();
  EXPECT_EQ(itemListenerCount(), 1);
}

} // namespace
} // namespace kel
