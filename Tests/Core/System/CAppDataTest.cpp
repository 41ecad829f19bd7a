/*
 * Checks the stores that keep named items as tagged, compressed record files, from folder lookup
 * through caching, defaults and notification to concurrent writers. The fixture points
 * XDG_CONFIG_HOME at a private folder and registers embedded defaults, and this has to happen
 * before a test builds a store. Items then go in through setData or writeString, and the results
 * are compared with record files read directly from disk, bypassing the stores. Each store has its
 * own cache, so many tests build a second one, usually called fresh, to tell what reached the disk
 * from what is merely in memory.
 */
#include "Core/System/CAppData.h"

#include "Support/CEnvironmentTestSupport.h"
#include "Support/CTempFolderTestSupport.h"
#include "CThreadTestSupport.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CResourceMap.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

// A record begins with the four characters of its tag, which is why the damaged-file test can turn
// an 'alst' record into an 'adat' one by swapping its first four bytes.
constexpr u32 kTagData = appDataTag("adat");
constexpr u32 kTagList = appDataTag("alst");
constexpr u32 kTagString = appDataTag("dstr");

// The same size and seed always give the same bytes, so a test can rebuild an expected payload
// instead of keeping it. The unsigned arithmetic wraps by design. With seed 0, x starts at 1 and
// becomes 1103527590; its upper half is 16838, which leaves 3 when divided by 7, so byte 0 is the
// index, 0. A size of 0 skips the loop.
CByteBuffer makePayload(u32 size, u32 seed) {
  CByteBuffer bytes;
  bytes.allocate(size);
  u32 x = seed * 2654435761u + 1;
  for (u32 i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes.data()[i] = static_cast<u8>((x >> 16) % 7 == 0 ? x >> 8 : i); // compressible, not trivial
  }
  return bytes;
}

CByteBuffer recordBytes(const CByteBuffer& payload, u32 tag) {
  // Goes through a memory buffer, so the same bytes can serve as a file, an embedded resource or
  // raw material for damage.
  CWriteSeqBuffer out;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and needs a void
  // function. A null error means success.
  EXPECT_EQ(writeCompressedData(out, payload, tag), nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  return bytes;
}

void writeRecordFile(const std::string& path, const CByteBuffer& payload, u32 tag) {
  const CByteBuffer bytes = recordBytes(payload, tag);
  // A failure here ends this helper only; the calling test carries on unless it checks for fatal
  // failures itself.
  ASSERT_EQ(CFileWriter::replaceFileContents(CString::fromUTF8(path), bytes.data(), bytes.size()), nullptr);
}

void writeRawFile(const std::string& path, const std::string& bytes) {
  // Truncates whatever was there, so the file holds exactly the given bytes. The parent folder
  // must already exist, since a stream does not create it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readRawFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the item file as another program would: one record with the tag.
bool readRecordFile(const std::string& path, u32 tag, CByteBuffer& payload) {
  CFileReader reader;
  // A returned error belongs to the caller and has to be destroyed. A missing file, a damaged
  // record and a wrong tag all end as false, so callers cannot tell them apart.
  if (CError* error = reader.open(CString::fromUTF8(path), false)) {
    destroyError(error);
    return false;
  }
  if (CError* error = readCompressedData(reader, payload, tag)) {
    destroyError(error);
    return false;
  }
  return true;
}

CByteBuffer getItem(CAppData& store, const char* name, u32 tag, bool reload = false) {
  // Starting from five known bytes means a store that leaves the buffer untouched for an absent
  // item fails the isEmpty() checks.
  CByteBuffer data = makePayload(5, 99); // must be replaced or emptied
  store.getData(CString(name), data, tag, reload);
  return data;
}

//==== embedded defaults of the tests' own

const CByteBuffer& defaultListPayload() {
  static const CByteBuffer payload = makePayload(3000, 7);
  return payload;
}

// Resource blocks are [u32 count][bytes], as the embedding tool writes them.
std::vector<u8> resourceBlock(const CByteBuffer& bytes) {
  std::vector<u8> block(4 + bytes.size());
  // Writes the count with its lowest byte first, whatever the byte order of the machine. A size of
  // 300 is 0x012C and becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i)
    block[static_cast<std::size_t>(i)] = static_cast<u8>(bytes.size() >> (8 * i));
  std::memcpy(block.data() + 4, bytes.data(), bytes.size());
  return block;
}

void registerTestDefaults() {
  // The table holds raw pointers into these vectors, so they are static and stay valid after the
  // function returns. The fixture calls this for each test, but the blocks are built on the first
  // call only.
  static const std::vector<u8> list = resourceBlock(recordBytes(defaultListPayload(), kTagList));
  static const std::vector<u8> name = [] {
    CWriteSeqBuffer text;
    EXPECT_EQ(text.writeString(CString("Default Name")), nullptr);
    CByteBuffer payload;
    text.getBytes(payload);
    return resourceBlock(recordBytes(payload, kTagString));
  }();
  // The count in front is correct, but the 40 bytes behind it are no record, so the failure arises
  // when the record is decoded and not when the block is found.
  static const std::vector<u8> damaged = resourceBlock(makePayload(40, 3));
  // A resource is named by the store's prefix followed by the item name: item "test-default" of
  // the local store is looked up as "AppDataLocal_test-default".
  static const CEmbeddedResource table[] = {{list.data(), "AppDataLocal_test-default"},
                                            {name.data(), "AppDataLocal_test-name"},
                                            {damaged.data(), "AppDataLocal_test-damaged-default"},
                                            {nullptr, ""}};
  CResourceMap::registerResources(table);
}

//==== fixture: a private configuration folder

class CAppDataTest : public test::CTempFolderTest {
protected:
  CAppDataTest() : CTempFolderTest("appdata") {}

  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function only; the wrapper stops this
    // one too, so no configuration folder is made below an unset folder_.
    ASSERT_NO_FATAL_FAILURE(CTempFolderTest::SetUp());
    config_ = folder_ + "/config";
    ASSERT_EQ(mkdir(config_.c_str(), 0755), 0);
    // Comes before the test body, because stores work out their folders from this variable.
    environment_.set("XDG_CONFIG_HOME", config_.c_str());
    registerTestDefaults();
  }

  void TearDown() override {
    // The variable is put back before the base class takes down the folder it points to.
    environment_.restore();
    CTempFolderTest::TearDown();
  }

  // Both paths end in a slash, so tests append the item name directly. They spell out the expected
  // layout by hand instead of asking the store, which keeps the checks independent of it.
  std::string localFolder() const { return config_ + "/Quorvel/Audio Plug-Ins/Trembalorn/"; }
  std::string globalFolder() const { return config_ + "/Quorvel/"; }

  std::string config_;
  test::CEnvironmentGuard environment_;
};

// Built in place: stores are not copyable.
#define KEL_LOCAL_STORE(var)                                                                               \
  CAppDataLocal var{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)}

// Records what a store tells it, and what the item file held at that moment.
class CItemListener : public CAppDataListener<CItemListener> {
public:
  // With a file name, each update also tries to read that file; without one, fileReadable and
  // filePayloads stay empty.
  explicit CItemListener(std::string file = {}) : CAppDataListener(this), file_(std::move(file)) {}
  void update(const CUpdateRecord* record) override {
    // Updates arrive on whichever thread called setData, so the vectors are appended to under the
    // lock. The tests read them without it, which is fine only once the writing threads are
    // joined.
    std::lock_guard guard(mutex_);
    senders.push_back(record->sender);
    keys.push_back(record->key);
    if (!file_.empty()) {
      CByteBuffer payload;
      // The tag is fixed, so a listener that is given a file must watch an item written with
      // kTagData. The payload is stored even when the read fails, which keeps the indexes in step
      // with senders and keys.
      fileReadable.push_back(readRecordFile(file_, kTagData, payload));
      filePayloads.push_back(std::move(payload));
    }
  }
  std::mutex mutex_;
  std::vector<void*> senders;
  std::vector<i64> keys;
  std::vector<bool> fileReadable;
  std::vector<CByteBuffer> filePayloads;

private:
  std::string file_;
};

TEST_F(CAppDataTest, StoresUseTheirFoldersBelowTheConfigurationFolder) {
  KEL_LOCAL_STORE(local);
  CAppDataGroup group{CString(kAppDataMakerName), CString(kAppDataGroupName)};
  CAppDataGlobal global{CString(kAppDataMakerName)};
  EXPECT_EQ(local.getRelativeFolder().toStdString(), "Quorvel/Audio Plug-Ins/Trembalorn/");
  EXPECT_EQ(group.getRelativeFolder().toStdString(), "Quorvel/Audio Plug-Ins/");
  EXPECT_EQ(global.getRelativeFolder().toStdString(), "Quorvel/");
  EXPECT_EQ(local.getResourcePrefix().toStdString(), "AppDataLocal_");
  EXPECT_EQ(group.getResourcePrefix().toStdString(), "AppDataGroup_");
  EXPECT_EQ(global.getResourcePrefix().toStdString(), "AppDataGlobal_");

  const CByteBuffer payload = makePayload(100, 1);
  // The same item name goes into all three stores and must give three files, one in each nested
  // folder, with none replacing another.
  local.setData(CString("a"), payload, nullptr, kTagData);
  group.setData(CString("a"), payload, nullptr, kTagData);
  global.setData(CString("a"), payload, nullptr, kTagData);
  EXPECT_EQ(local.getPrimaryFolder().toStdString(), localFolder());
  EXPECT_TRUE(fs::is_regular_file(localFolder() + "a"));
  EXPECT_TRUE(fs::is_regular_file(config_ + "/Quorvel/Audio Plug-Ins/a"));
  EXPECT_TRUE(fs::is_regular_file(globalFolder() + "a"));
}

TEST_F(CAppDataTest, UpdateKeysAreNumberedInTheOrderNamesAreFirstAskedFor) {
  KEL_LOCAL_STORE(store);
  EXPECT_EQ(store.getUpdateKey(CString("first")), 1);
  EXPECT_EQ(store.getUpdateKey(CString("second")), 2);
  EXPECT_EQ(store.getUpdateKey(CString("third")), 3);
  // Asking again for a known name, in any order, must return its first number and not use up a new
  // one.
  EXPECT_EQ(store.getUpdateKey(CString("second")), 2);
  EXPECT_EQ(store.getUpdateKey(CString("first")), 1);
  const CString name("third");
  EXPECT_EQ(store.getUpdateKey(CUpdateItem(name)), 3);
  // An item given by number is its own key: 12 comes back although only three names have been
  // numbered.
  EXPECT_EQ(store.getUpdateKey(CUpdateItem(12)), 12);
}

TEST_F(CAppDataTest, ItemsAreWrittenReadBackAndListedAsOneRecordFileEach) {
  const CByteBuffer big = makePayload(200000, 2);
  const CByteBuffer small = makePayload(10, 3);
  const CByteBuffer empty;
  {
    // The inner scope destroys this store before the folder is examined, so what follows depends
    // on the files alone.
    KEL_LOCAL_STORE(store);
    store.setData(CString("big"), big, nullptr, kTagData);
    store.setData(CString("small"), small, nullptr, kTagList);
    store.setData(CString("nothing"), empty, nullptr, kTagData);
    EXPECT_TRUE(getItem(store, "big", kTagData) == big);
    EXPECT_TRUE(getItem(store, "small", kTagList) == small);
  }

  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(localFolder()))
    listed.insert(entry.path().filename().string());
  EXPECT_EQ(listed, (std::set<std::string>{"big", "small", "nothing"})); // no temporary left behind

  CByteBuffer onDisk;
  ASSERT_TRUE(readRecordFile(localFolder() + "big", kTagData, onDisk));
  EXPECT_TRUE(onDisk == big);

  KEL_LOCAL_STORE(fresh); // reads the files, not a cache
  EXPECT_TRUE(getItem(fresh, "big", kTagData) == big);
  EXPECT_TRUE(getItem(fresh, "small", kTagList) == small);
  // An item stored empty and one never stored read alike through getData; only the folder listing
  // above shows that "nothing" has a file.
  EXPECT_TRUE(getItem(fresh, "nothing", kTagData).isEmpty());
  EXPECT_TRUE(getItem(fresh, "never-written", kTagData).isEmpty());
}

TEST_F(CAppDataTest, ReadingWithAnotherTagGivesNothing) {
  KEL_LOCAL_STORE(store);
  store.setData(CString("tagged"), makePayload(50, 4), nullptr, kTagList);
  EXPECT_TRUE(getItem(store, "tagged", kTagData).isEmpty()); // from the cache
  EXPECT_FALSE(getItem(store, "tagged", kTagList).isEmpty()); // which keeps its item
  KEL_LOCAL_STORE(fresh);
  EXPECT_TRUE(getItem(fresh, "tagged", kTagData).isEmpty()); // from the file
  // A read that failed on the tag must not be remembered as an absent item, so the right tag still
  // finds it in the same store.
  EXPECT_FALSE(getItem(fresh, "tagged", kTagList).isEmpty());
}

TEST_F(CAppDataTest, DefaultsComeFromTheEmbeddedTableUntilTheItemIsWritten) {
  KEL_LOCAL_STORE(store);
  // The default is read before the write on purpose: a copy of it held by the store must give way
  // to the written item.
  EXPECT_TRUE(getItem(store, "test-default", kTagList) == defaultListPayload());
  EXPECT_TRUE(getItem(store, "test-damaged-default", kTagList).isEmpty());

  const CByteBuffer written = makePayload(77, 5);
  store.setData(CString("test-default"), written, nullptr, kTagList);
  EXPECT_TRUE(getItem(store, "test-default", kTagList) == written);
  KEL_LOCAL_STORE(fresh);
  EXPECT_TRUE(getItem(fresh, "test-default", kTagList) == written);

  // The defaults belong to the local store's prefix only.
  CAppDataGlobal global{CString(kAppDataMakerName)};
  EXPECT_TRUE(getItem(global, "test-default", kTagList).isEmpty());
}

TEST_F(CAppDataTest, NothingIsReadFromTheWorkingFolder) {
  const std::string work = folder_ + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const CByteBuffer payload = makePayload(20, 6);
  // The file is planted under its plain name and under its resource name, to catch a lookup that
  // falls back to either as a relative path.
  writeRecordFile(work + "/cwd-only", payload, kTagData);
  writeRecordFile(work + "/AppDataLocal_cwd-only", payload, kTagData);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The working folder belongs to the whole process. Until it is changed back, results are only
  // collected; an assertion that returned early here would leave later tests in the wrong folder.
  ASSERT_EQ(chdir(work.c_str()), 0);

  KEL_LOCAL_STORE(store);
  const CByteBuffer found = getItem(store, "cwd-only", kTagData);
  KEL_LOCAL_STORE(homeless); // no folder can be worked out at all
  // With both roots empty the folders cannot be resolved, so the write below has nowhere to go and
  // must not end up in the working folder.
  homeless.setRootsForTesting(CString(), CString());
  const CByteBuffer foundHomeless = getItem(homeless, "cwd-only", kTagData);
  homeless.setData(CString("cwd-written"), payload, nullptr, kTagData);

  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(found.isEmpty());
  EXPECT_TRUE(foundHomeless.isEmpty());
  EXPECT_FALSE(fs::exists(work + "/cwd-written"));
  EXPECT_TRUE(homeless.getPrimaryFolder().isEmpty());
}

TEST_F(CAppDataTest, ADamagedFileReadsAsEmptyOrAsTheCachedItemWithReload) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string record = [] {
    const CByteBuffer bytes = recordBytes(makePayload(500, 8), kTagList);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }();
  std::string flipped = record;
  // Byte 20 lies behind the 12-byte header, so this damages the compressed stream and leaves the
  // header intact. An XOR with a nonzero value is sure to change the byte.
  flipped[20] = static_cast<char>(flipped[20] ^ 0x55);
  const Case cases[] = {
      {"empty file", std::string()},
      {"cut short", record.substr(0, record.size() / 2)},
      {"header only", record.substr(0, 12)},
      {"wrong check", std::string(record).replace(8, 1, 1, static_cast<char>(record[8] ^ 1))},
      {"damaged stream", flipped},
      {"another tag", std::string("adat") + record.substr(4)},
      {"garbage", std::string(300, '\x7f')},
  };
  const CByteBuffer written = makePayload(64, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New stores for each case keep an item cached in one round from hiding a failure in the next.
    // The writer's setData also creates the folder that writeRawFile needs.
    KEL_LOCAL_STORE(writer);
    // An item with an embedded default: the default must not stand in for a damaged file.
    writer.setData(CString("test-default"), written, nullptr, kTagList);
    writeRawFile(localFolder() + "test-default", c.bytes);

    KEL_LOCAL_STORE(fresh);
    EXPECT_TRUE(getItem(fresh, "test-default", kTagList).isEmpty());
    EXPECT_TRUE(getItem(fresh, "test-default", kTagList, true).isEmpty());
    // The writer still holds the item it wrote, so a reload that fails falls back to that copy.
    // The fresh store never had one and stays empty, even though an embedded default exists for
    // this name.
    EXPECT_TRUE(getItem(writer, "test-default", kTagList, true) == written);
    EXPECT_TRUE(getItem(writer, "test-default", kTagList) == written);
    EXPECT_EQ(readRawFile(localFolder() + "test-default"), c.bytes); // not repaired
  }
}

TEST_F(CAppDataTest, ReloadReadsTheFileAgain) {
  KEL_LOCAL_STORE(reader);
  KEL_LOCAL_STORE(writer);
  const CByteBuffer first = makePayload(30, 10);
  const CByteBuffer second = makePayload(40, 11);
  writer.setData(CString("shared"), first, nullptr, kTagData);
  EXPECT_TRUE(getItem(reader, "shared", kTagData) == first);
  writer.setData(CString("shared"), second, nullptr, kTagData);
  EXPECT_TRUE(getItem(reader, "shared", kTagData) == first); // its own cache
  EXPECT_TRUE(getItem(reader, "shared", kTagData, true) == second);
  // The reload also replaced the cached copy, so a plain read now gives the second payload.
  EXPECT_TRUE(getItem(reader, "shared", kTagData) == second);
}

TEST_F(CAppDataTest, TheProcessStoresTellEveryListenerOfTheItemAfterTheWrite) {
  // The process-wide stores may have been created under another configuration folder, so they are
  // rebuilt after SetUp has set the variable.
  CAppData::destroyStores();
  CAppData::createStores(); // resolved below this test's configuration folder
  CAppData& local = CAppData::getLocal();
  const std::string file = localFolder() + "test-item";
  CItemListener first(file);
  CItemListener second(file);
  CItemListener otherItem;
  CItemListener otherStore;
  first.setNotifier(&local, CString("test-item"));
  second.setNotifier(&local, CString("test-item"));
  otherItem.setNotifier(&local, CString("another-item"));
  // Keys are numbered separately in each store, so the same number can occur in both; a listener
  // must be told according to its store as well as its key.
  otherStore.setNotifier(&CAppData::getGlobal(), CString("test-item"));

  // Only the address matters: it identifies who made the change and must reach the listener
  // unaltered.
  int sender = 0;
  const CByteBuffer payload = makePayload(1000, 12);
  local.setData(CString("test-item"), payload, &sender, kTagData);

  const i64 key = local.getUpdateKey(CString("test-item"));
  for (CItemListener* listener : {&first, &second}) {
    ASSERT_EQ(listener->keys.size(), 1u);
    EXPECT_EQ(listener->keys[0], key);
    EXPECT_EQ(listener->senders[0], &sender);
    ASSERT_TRUE(listener->fileReadable[0]); // the write was complete when told
    EXPECT_TRUE(listener->filePayloads[0] == payload);
  }
  EXPECT_TRUE(otherItem.keys.empty());
  EXPECT_TRUE(otherStore.keys.empty());

  // The listeners outlive the stores: unload leaves them detached.
  CAppData::destroyStores();
  // From here on the reference named local refers to a destroyed store and must not be used. The
  // listeners are still alive and are destroyed later, so they must hold no pointer to it.
  EXPECT_EQ(first.getNotifier(), nullptr);
}

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CAppDataThreads = CAppDataTest;

// The alias gives these tests a suite name of their own on the same fixture, so they can be
// selected with a filter on CAppDataThreads.
TEST_F(CAppDataThreads, WritesFromSeveralThreadsEachNotifyOnce) {
  KEL_LOCAL_STORE(store);
  CItemListener listener;
  listener.setNotifier(&store, CString("busy-item"));
  constexpr int kThreads = 4;
  constexpr int kWrites = 10;
  // Holds every thread back until all have been started, so that their writes really overlap.
  testing_support::CTestGate go;
  std::vector<std::thread> writers;
  int senders[kThreads] = {};
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes t while the threads run. Everything
    // else is shared by reference, which holds because all threads are joined before the test
    // returns.
    writers.emplace_back([&, t] {
      go.wait();
      for (int w = 0; w < kWrites; ++w)
        store.setData(CString("busy-item"), makePayload(100, static_cast<u32>(t * 100 + w)), &senders[t], kTagData);
    });
  }
  go.open();
  for (std::thread& writer : writers)
    writer.join();
  // Four threads with ten writes each must give exactly 40 updates, neither merged nor lost, and
  // ten for each sender address.
  ASSERT_EQ(listener.senders.size(), static_cast<std::size_t>(kThreads * kWrites));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(std::count(listener.senders.begin(), listener.senders.end(), &senders[t]), kWrites);
  CByteBuffer last;
  // Which payload came last depends on timing, so the check is only that the file is one whole
  // record.
  EXPECT_TRUE(readRecordFile(localFolder() + "busy-item", kTagData, last));
}

TEST_F(CAppDataTest, AWriteWithoutAFolderChangesNothing) {
  // The configuration folder lies below a plain file, so no folder can be made.
  const std::string blocker = folder_ + "/blocker";
  writeRawFile(blocker, "x");
  // Has to precede the store below, which takes its folder from the variable. It overrides the
  // value SetUp placed, and TearDown restores the environment.
  setenv("XDG_CONFIG_HOME", (blocker + "/config").c_str(), 1);

  KEL_LOCAL_STORE(store);
  CItemListener listener;
  listener.setNotifier(&store, CString("test-default"));
  EXPECT_TRUE(getItem(store, "test-default", kTagList) == defaultListPayload());
  store.setData(CString("test-default"), makePayload(10, 13), nullptr, kTagList);
  store.setData(CString("plain"), makePayload(10, 14), nullptr, kTagData);
  // Without a folder the write is dropped altogether: the default still shows, the plain item
  // stays absent and no listener is told.
  EXPECT_TRUE(getItem(store, "test-default", kTagList) == defaultListPayload());
  EXPECT_TRUE(getItem(store, "plain", kTagData).isEmpty());
  EXPECT_TRUE(listener.keys.empty());
}

TEST_F(CAppDataTest, AWriteThatCannotReachTheFileStaysInMemoryAndTellsNobody) {
  KEL_LOCAL_STORE(store);
  // create_directory makes just the last level, so this write must create the parents first.
  store.setData(CString("first"), makePayload(10, 15), nullptr, kTagData); // makes the folder
  // A folder where the item file belongs: the new file cannot replace it.
  ASSERT_TRUE(fs::create_directory(localFolder() + "blocked"));
  CItemListener listener;
  listener.setNotifier(&store, CString("blocked"));
  const CByteBuffer payload = makePayload(10, 16);
  store.setData(CString("blocked"), payload, nullptr, kTagData);
  EXPECT_TRUE(listener.keys.empty());
  // Unlike a write without any folder, this one keeps the new payload in the store's memory. A
  // fresh store sees nothing, as no file was written.
  EXPECT_TRUE(getItem(store, "blocked", kTagData) == payload);
  EXPECT_TRUE(fs::is_directory(localFolder() + "blocked"));
  KEL_LOCAL_STORE(fresh);
  EXPECT_TRUE(getItem(fresh, "blocked", kTagData).isEmpty());
}

TEST_F(CAppDataTest, AFolderRemovedWhileTheProcessRunsIsMadeAgainForTheNextWrite) {
  KEL_LOCAL_STORE(store);
  store.setData(CString("first"), makePayload(10, 17), nullptr, kTagData); // makes the folder
  fs::remove_all(localFolder());
  CItemListener listener;
  listener.setNotifier(&store, CString("second"));
  const CByteBuffer payload = makePayload(10, 18);
  store.setData(CString("second"), payload, nullptr, kTagData);
  // A write that misses its file notifies nobody, so one update already shows that the folder was
  // recreated; the direct read then confirms the content.
  EXPECT_EQ(listener.keys.size(), 1u);
  CByteBuffer onDisk;
  ASSERT_TRUE(readRecordFile(localFolder() + "second", kTagData, onDisk));
  EXPECT_TRUE(onDisk == payload);
}

TEST_F(CAppDataTest, ASettingsFolderBesideTheBundleTakesThePreferencesPlace) {
  const std::string preferences = folder_ + "/prefs/";
  const std::string bundle = folder_ + "/plugins/";
  // Only the settings folder itself is made here; the group and product levels below it are left
  // for the store to create.
  ASSERT_TRUE(fs::create_directories(bundle + "Quorvel Settings"));
  ASSERT_TRUE(fs::create_directories(bundle + "Trembalorn"));
  ASSERT_TRUE(fs::create_directories(preferences + "Quorvel/Audio Plug-Ins/Trembalorn"));
  const CByteBuffer inPreferences = makePayload(10, 17);
  const CByteBuffer beside = makePayload(10, 18);
  writeRecordFile(preferences + "Quorvel/Audio Plug-Ins/Trembalorn/prefs-only", inPreferences, kTagData);
  writeRecordFile(bundle + "Trembalorn/side-only", beside, kTagData);

  KEL_LOCAL_STORE(store);
  store.setRootsForTesting(CString::fromUTF8(preferences), CString::fromUTF8(bundle));
  const CByteBuffer written = makePayload(10, 19);
  // New items go to the settings folder, while the preferences and the product folder beside the
  // bundle are still searched when reading. Each planted item exists in one place only, so this
  // does not test which of those two is searched first.
  store.setData(CString("new-item"), written, nullptr, kTagData);
  EXPECT_EQ(store.getPrimaryFolder().toStdString(), bundle + "Quorvel Settings/Audio Plug-Ins/Trembalorn/");
  EXPECT_TRUE(fs::is_regular_file(bundle + "Quorvel Settings/Audio Plug-Ins/Trembalorn/new-item"));
  EXPECT_FALSE(fs::exists(preferences + "Quorvel/Audio Plug-Ins/Trembalorn/new-item"));
  EXPECT_TRUE(getItem(store, "prefs-only", kTagData) == inPreferences);
  EXPECT_TRUE(getItem(store, "side-only", kTagData) == beside);
}

TEST(CAppDataFoldersTest, FoldersAreWorkedOutFromPreferencesAndBundle) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/kel-appdata-folders-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string withSettings = root + "/with/";
  const std::string without = root + "/without/";
  fs::create_directories(withSettings + "Quorvel Settings");
  fs::create_directories(withSettings + "Trembalorn");
  fs::create_directories(without);

  struct Case {
    const char* what;
    std::string preferences, bundle, relative, product;
    bool ok;
    std::string primary, second, productSide;
  };
  // With a settings folder present, the first path component is exchanged and the rest kept:
  // "Quorvel/Audio Plug-Ins/Trembalorn/" becomes "Quorvel Settings/Audio Plug-Ins/Trembalorn/",
  // and the path below the preferences moves to second place.
  const std::string local = "Quorvel/Audio Plug-Ins/Trembalorn/";
  const Case cases[] = {
      {"preferences only", "/p/", "", local, "Trembalorn/", true, "/p/" + local, "", ""},
      {"nothing", "", "", local, "Trembalorn/", false, "", "", ""},
      {"bundle without settings", "/p/", without, local, "Trembalorn/", true, "/p/" + local, "", ""},
      {"bundle without settings nor preferences", "", without, local, "Trembalorn/", false, "", "", ""},
      {"settings beside the bundle", "/p/", withSettings, local, "Trembalorn/", true,
       withSettings + "Quorvel Settings/Audio Plug-Ins/Trembalorn/", "/p/" + local, withSettings + "Trembalorn/"},
      {"settings, no preferences", "", withSettings, "Quorvel/", "", true, withSettings + "Quorvel Settings/", "", ""},
      {"global store beside the bundle", "/p/", withSettings, "Quorvel/", "", true,
       withSettings + "Quorvel Settings/", "/p/Quorvel/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three outputs start with a leftover value, so the "nothing" case also proves that they
    // are cleared when resolving fails.
    CString primary("stale");
    CString second("stale");
    CString productSide("stale");
    EXPECT_EQ(CAppData::resolveFolders(CString::fromUTF8(c.preferences), CString::fromUTF8(c.bundle),
                                       CString::fromUTF8(c.relative), CString::fromUTF8(c.product), primary,
                                       second, productSide),
              c.ok);
    // EXPECT throughout the loop, so that one failing case neither hides the others nor skips the
    // removal of the folder at the end.
    EXPECT_EQ(primary.toStdString(), c.primary);
    EXPECT_EQ(second.toStdString(), c.second);
    EXPECT_EQ(productSide.toStdString(), c.productSide);
  }
  fs::remove_all(root);
}

TEST_F(CAppDataTest, StringItemsRoundTripWithTheirDefault) {
  KEL_LOCAL_STORE(store);
  CString text;
  CAppData::readString(text, store, CString("absent-string"), CString("fallback"));
  EXPECT_EQ(text.toStdString(), "fallback");
  CAppData::readString(text, store, CString("test-name"), CString("fallback"));
  EXPECT_EQ(text.toStdString(), "Default Name"); // embedded

  // Text beyond ASCII shows that multi-byte characters survive the way to the file and back.
  CString value = CString::fromUTF8("Grüße \xE2\x9C\x93");
  int sender = 0;
  CItemListener listener;
  listener.setNotifier(&store, CString("greeting"));
  CAppData::writeString(store, CString("greeting"), value, &sender);
  ASSERT_EQ(listener.senders.size(), 1u);
  EXPECT_EQ(listener.senders[0], &sender);
  KEL_LOCAL_STORE(fresh);
  CAppData::readString(text, fresh, CString("greeting"), CString("fallback"));
  EXPECT_EQ(text.toStdString(), value.toStdString());

  // An empty string is stored as its four count bytes, so it is no absent item.
  CAppData::writeString(store, CString("blank"), CString(), nullptr);
  CAppData::readString(text, store, CString("blank"), CString("fallback"));
  EXPECT_TRUE(text.isEmpty());

  // A 'dstr' payload that holds no string reads as the empty string.
  CByteBuffer broken = makePayload(3, 20);
  // Three bytes are too short even for the four count bytes of a string. The item does exist,
  // though, so the fallback must not be used.
  store.setData(CString("broken"), broken, nullptr, kTagString);
  CAppData::readString(text, store, CString("broken"), CString("fallback"));
  EXPECT_TRUE(text.isEmpty());
}

TEST_F(CAppDataTest, TwoProcessesWritingOneItemNeverLeaveAHalfWrittenFile) {
  // Two writer processes replace the same item over and over with payloads
  // large enough to take many system writes, while this process reads the
  // file as fast as it can: every read must find one whole record.
  const CByteBuffer payloads[2] = {makePayload(300000, 21), makePayload(250000, 22)};
  const std::string file = localFolder() + "contested";
  {
    KEL_LOCAL_STORE(store);
    // Puts a whole record in place before the writers start, so the very first read already has a
    // file to find.
    store.setData(CString("contested"), payloads[0], nullptr, kTagData);
  }
  pid_t writers[2] = {-1, -1};
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      // Each child builds its own store and shares nothing with the other writer but the folder.
      KEL_LOCAL_STORE(store);
      for (int i = 0; i < 60; ++i)
        store.setData(CString("contested"), payloads[w], nullptr, kTagData);
      CByteBuffer check;
      // _exit leaves without running destructors, exit handlers or the fixture's TearDown, which
      // in a child would interfere with the test still running in the parent. The exit code
      // carries the result back.
      _exit(readRecordFile(file, kTagData, check) ? 0 : 1);
    }
  }

  int reads = 0;
  int damaged = 0;
  int running = 2;
  while (running > 0) {
    CByteBuffer payload;
    // A missing or unreadable file counts as damaged, and so does a valid record that matches
    // neither payload.
    if (!readRecordFile(file, kTagData, payload) ||
        !((payload == payloads[0]) || (payload == payloads[1])))
      ++damaged;
    ++reads;
    // Taken by reference, because a finished writer is set to -1 so that it is not waited for
    // again.
    for (pid_t& writer : writers) {
      int status = 0;
      // WNOHANG returns 0 while the child still runs, so polling never holds up the reads.
      if (writer > 0 && waitpid(writer, &status, WNOHANG) == writer) {
        // The exit status has a meaning only after a normal exit, so a child ended by a signal
        // fails at the first half.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        writer = -1;
        --running;
      }
    }
  }
  EXPECT_EQ(damaged, 0) << "of " << reads << " reads";
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(localFolder()))
    listed.insert(entry.path().filename().string());
  // The item file must be the only entry: neither process may leave a temporary file behind.
  EXPECT_EQ(listed, std::set<std::string>{"contested"});
}

} // namespace
} // namespace kel
