// Application start-up: registering the creator tables and the resources,
// building the shared tree from "SharedData.xml" (and going on when it fails
// to load), handing out instance roots, and finalisation.
//
// Start-up works on process-wide registries that other tests of this
// executable fill too, so these tests register creator tables of their own
// under tags no other test uses, and put the shared root, the resource map and
// the start-up tables back as they found them.

#include "Support/CObjectTestSupport.h"

#include "Core/System/CApplication.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/CLog.h"
#include "Core/Tree/CObject.h"
#include "Core/IO/CResourceMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
extern const CEmbeddedResource gTestStartupDocuments[];
}

namespace kel::test {
namespace {

using testing::HasSubstr;

const CCreatorEntry* const kNoCreatorTables[] = {nullptr};

std::string childNames(const CObject* object) {
  std::string names;
  for (i32 i = 0; i < object->getChildCount(); ++i)
    names += (i > 0 ? "," : "") + str(object->getChild(i)->getName());
  return names;
}

// The library's own shared document as embedded, for damaged copies of it.
std::string sharedDataBytes() {
  for (const CEmbeddedResource* row = gKelEmbeddedResources; row->data != nullptr; ++row) {
    if (std::strcmp(row->name, "SharedData.xml") != 0)
      continue;
    u32 count = 0;
    std::memcpy(&count, row->data, 4);
    return std::string(reinterpret_cast<const char*>(row->data + 4), count);
  }
  return std::string();
}

// An embedded resource table built at run time: each block is its
// little-endian byte count followed by the bytes, as the build step lays it out.
class CResourceTableBuilder {
public:
  void add(const char* name, const std::string& bytes) {
    std::string& block = blocks_.emplace_back(4, '\0');
    const u32 count = static_cast<u32>(bytes.size());
    std::memcpy(block.data(), &count, 4);
    block += bytes;
    rows_.push_back({reinterpret_cast<const u8*>(block.data()), name});
  }
  const CEmbeddedResource* table() {
    rows_.push_back({nullptr, nullptr});
    return rows_.data();
  }

private:
  std::deque<std::string> blocks_;
  std::vector<CEmbeddedResource> rows_;
};

class CApplicationTest : public testing::Test {
protected:
  void SetUp() override {
    savedShared_ = CObject::getSharedTreeRoot();
    CObject::setSharedTreeRoot(nullptr);
    CResourceMap::release();
    CApplication::setCreatorTables(kNoCreatorTables);
  }

  void TearDown() override {
    stopApplication();
    if (CObject* shared = CObject::getSharedTreeRoot())
      shared->releaseObject();
    CObject::setSharedTreeRoot(savedShared_);
    CResourceMap::release();
    CApplication::setCreatorTables(nullptr);
    CApplication::setResourceTable(nullptr);
    CApplication::setExtraResourceTables(nullptr);
  }

  // A tag no other test (nor an earlier repetition of this one) has registered.
  const char* uniqueTag(const char* role) {
    static int serial = 0;
    return tags_.emplace_back("test:startup-" + std::to_string(++serial) + "-" + role).c_str();
  }

  static CObject* makeA() { return CObject::create(); }
  static CObject* makeB() { return CObject::create(); }

  CRecordingConsole console_;
  CObject* savedShared_ = nullptr;
  std::deque<std::string> tags_;
};

TEST_F(CApplicationTest, StartUpBuildsTheSharedTreeFromTheEmbeddedDocumentAndStopFinalizes) {
  ASSERT_EQ(CApplication::getApplication(), nullptr);
  CError* error = startApplication();
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  ASSERT_NE(CApplication::getApplication(), nullptr);
  ASSERT_FALSE(console_.lines.empty());
  EXPECT_EQ(console_.lines.front(), "Initializing application...");

  // The library's embedded table is in the resource map, and the shared tree
  // was built from it: a tree root of its own, initialised, without registry.
  const u8* data = nullptr;
  u32 size = 0;
  EXPECT_TRUE(CResourceMap::find(CString("SharedData.xml"), data, size));
  CObject* shared = CObject::getSharedTreeRoot();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->getTreeRoot(), shared);
  EXPECT_EQ(shared->getOwner(), nullptr);
  EXPECT_EQ(shared->getListenerRegistry(), nullptr);
  EXPECT_EQ(shared->getListenerId(), CObject::kNoListenerId);
  EXPECT_EQ(shared->getLifeState(), 4u);
  CObject* project = shared->findObject(CString("project"));
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(str(project->getAttrString("app-name")), "Trembalorn");
  EXPECT_EQ(str(project->getAttrString("app-vendor")), "Quorvel");

  // A bridged release reaches tree roots and objects of unregistered tags.
  const CEventHandler* release =
      CCreatorRegistry::baseClassInfo().eventHandlers().lookup(CString("release-child-bridged"));
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->kind, 1);
  EXPECT_EQ(release->handler, nullptr);
  EXPECT_NE(release->handlerWithData, nullptr);

  console_.lines.clear();
  stopApplication();
  EXPECT_EQ(CApplication::getApplication(), nullptr);
  EXPECT_EQ(console_.lines, std::vector<std::string>{"Finalizing application..."});
  stopApplication(); // nothing left to finalize
  EXPECT_EQ(console_.lines.size(), 1u);
  // The shared tree is the exit handlers' to release, not the application's.
  EXPECT_EQ(CObject::getSharedTreeRoot(), shared);
}

TEST_F(CApplicationTest, ASharedDocumentThatFailsToLoadIsLoggedAndStartUpGoesOn) {
  const std::string good = sharedDataBytes();
  ASSERT_GT(good.size(), 16u);
  std::string hugeCount = good;
  const u32 strings = 0x7FFFFFFF;
  std::memcpy(hugeCount.data(), &strings, 4);

  struct Case {
    const char* label;
    bool embedded;
    std::string bytes;
  };
  const Case cases[] = {
      {"not embedded", false, ""},
      {"empty", true, ""},
      {"cut in the string block", true, good.substr(0, 12)},
      {"cut in the body", true, good.substr(0, good.size() - 3)},
      {"string count beyond the bytes", true, hugeCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CResourceTableBuilder builder;
    builder.add("unrelated.bin", "x");
    if (c.embedded)
      builder.add("SharedData.xml", c.bytes);
    CApplication::setResourceTable(builder.table());
    console_.lines.clear();

    CError* error = startApplication();
    ASSERT_EQ(error, nullptr) << takeAllLines(error);
    EXPECT_NE(CApplication::getApplication(), nullptr);
    // The loader's error, with the trace line start-up added, then nothing else.
    ASSERT_GE(console_.lines.size(), 3u);
    EXPECT_EQ(console_.lines.front(), "Initializing application...");
    EXPECT_EQ(console_.lines.back().rfind("Sources/Core/System/CApplication( ", 0), 0u) << console_.lines.back();

    // The root stays the shared root with whatever was built (nothing: a
    // document is checked whole before any object exists), and instances
    // still start on it.
    CObject* shared = CObject::getSharedTreeRoot();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->getChildCount(), 0);
    CObject* root = nullptr;
    error = CApplication::initRootObject(&root, CString());
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    ASSERT_NE(root, nullptr);
    root->releaseObject();

    stopApplication();
    shared->releaseObject();
    CObject::setSharedTreeRoot(nullptr);
    CResourceMap::release();
  }
}

TEST_F(CApplicationTest, ATagRegisteredTwiceIsLoggedAndEndsOnlyItsOwnTable) {
  const char* first = uniqueTag("first");
  const char* skipped = uniqueTag("skipped");
  const char* later = uniqueTag("later");
  const CCreatorEntry tableA[] = {{first, &makeA, &CObject::registerClassInfo}, {"", nullptr, nullptr}};
  const CCreatorEntry tableB[] = {
      {first, &makeB, &CObject::registerClassInfo}, // already registered by tableA
      {skipped, &makeB, &CObject::registerClassInfo},
      {"", nullptr, nullptr}};
  const CCreatorEntry tableC[] = {{later, &makeB, &CObject::registerClassInfo}, {"", nullptr, nullptr}};
  const CCreatorEntry* const tables[] = {tableA, tableB, tableC, nullptr};
  CApplication::setCreatorTables(tables);
  CApplication::setResourceTable(gTestStartupDocuments); // no shared document: one more logged error

  CError* error = startApplication();
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  ASSERT_NE(CApplication::getApplication(), nullptr);

  const CCreatorRecord* kept = CCreatorRegistry::find(CString(first));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->create, &makeA);
  EXPECT_EQ(CCreatorRegistry::find(CString(skipped)), nullptr);
  EXPECT_NE(CCreatorRegistry::find(CString(later)), nullptr);

  const std::string duplicate = std::string("Creator for '") + first + "' has already been registered.";
  ASSERT_GE(console_.lines.size(), 2u);
  EXPECT_EQ(console_.lines[0], "Initializing application...");
  EXPECT_EQ(console_.lines[1], duplicate);
}

TEST_F(CApplicationTest, ExtraResourceTablesAreRegisteredAfterTheMainOneInOrder) {
  CResourceTableBuilder main, fonts, presets;
  main.add("a.bin", "main");
  main.add("b.bin", "main");
  fonts.add("b.bin", "fonts");
  fonts.add("c.bin", "fonts");
  presets.add("c.bin", "presets");
  const CEmbeddedResource* const extra[] = {fonts.table(), presets.table(), nullptr};
  CApplication::setResourceTable(main.table());
  CApplication::setExtraResourceTables(extra);
  CApplication::registerResources();
  const auto text = [](const char* name) {
    const u8* data = nullptr;
    u32 size = 0;
    return CResourceMap::find(CString(name), data, size) ? std::string(reinterpret_cast<const char*>(data), size)
                                                         : std::string("(missing)");
  };
  // A later table's row replaces an earlier one of the same name.
  EXPECT_EQ(text("a.bin"), "main");
  EXPECT_EQ(text("b.bin"), "fonts");
  EXPECT_EQ(text("c.bin"), "presets");
}

TEST_F(CApplicationTest, TheSharedTreeIsMadeOnce) {
  CError* error = CApplication::initSharedObject(CString());
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  CObject* shared = CObject::getSharedTreeRoot();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->getLifeState(), 3u); // the three stages ran without a document
  EXPECT_EQ(shared->getListenerRegistry(), nullptr);
  EXPECT_EQ(shared->getListenerId(), CObject::kNoListenerId);

  error = CApplication::initSharedObject(CString());
  EXPECT_EQ(takeMessage(error), "Shared object already exists.");
  EXPECT_EQ(CObject::getSharedTreeRoot(), shared);
}

TEST_F(CApplicationTest, AnInstanceRootNeedsTheSharedTree) {
  CObject* untouched = reinterpret_cast<CObject*>(&console_);
  CObject* root = untouched;
  const i32 registries = CEventListenerRegistry::getRegistryCount();
  CError* error = CApplication::initRootObject(&root, CString());
  EXPECT_EQ(takeMessage(error), "No shared object created.");
  EXPECT_EQ(root, untouched);
  EXPECT_EQ(CEventListenerRegistry::getRegistryCount(), registries);
}

TEST_F(CApplicationTest, InstanceRootsEachOwnARegistryAndStartTheirIdsAtZero) {
  CError* error = CApplication::initSharedObject(CString());
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  const i32 registries = CEventListenerRegistry::getRegistryCount();

  CObject* first = nullptr;
  CObject* second = nullptr;
  error = CApplication::initRootObject(&first, CString());
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  error = CApplication::initRootObject(&second, CString());
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_EQ(CEventListenerRegistry::getRegistryCount(), registries + 2);

  for (CObject* root : {first, second}) {
    EXPECT_EQ(root->getLifeState(), 3u);
    EXPECT_EQ(root->getAttrMap().count(), 0);
    EXPECT_EQ(root->getChildCount(), 0);
    EXPECT_EQ(root->getOwner(), nullptr);
    EXPECT_EQ(root->getTreeRoot(), root);
    ASSERT_NE(root->getListenerRegistry(), nullptr);
    EXPECT_EQ(root->getListenerId(), 0u); // the first id of its own registry
  }
  EXPECT_NE(first->getListenerRegistry(), second->getListenerRegistry());

  first->releaseObject();
  second->releaseObject();
  EXPECT_EQ(CEventListenerRegistry::getRegistryCount(), registries);
}

TEST_F(CApplicationTest, AnInstanceRootLoadsItsDocumentOrIsReleasedWithItsRegistry) {
  CApplication::setResourceTable(gTestStartupDocuments);
  CApplication::registerResources();
  CError* error = CApplication::initSharedObject(CString());
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  const i32 registries = CEventListenerRegistry::getRegistryCount();

  CObject* root = nullptr;
  error = CApplication::initRootObject(&root, CString("startup-instance.xml"));
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getLifeState(), 4u);
  EXPECT_EQ(str(root->getAttrString("kind")), "instance");
  EXPECT_EQ(childNames(root), "settings,panel");
  CObject* label = root->findObject(CString("panel.label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(str(label->getAttrString("text")), "Hello");
  EXPECT_EQ(label->getTreeRoot(), root);
  root->releaseObject();
  EXPECT_EQ(CEventListenerRegistry::getRegistryCount(), registries);

  CObject* untouched = reinterpret_cast<CObject*>(&console_);
  root = untouched;
  error = CApplication::initRootObject(&root, CString("no-such-document.xml"));
  ASSERT_NE(error, nullptr);
  const std::string lines = takeAllLines(error);
  EXPECT_THAT(lines, HasSubstr("no-such-document.xml"));
  EXPECT_THAT(lines, HasSubstr("Sources/Core/System/CApplication( "));
  EXPECT_EQ(root, untouched);
  EXPECT_EQ(CEventListenerRegistry::getRegistryCount(), registries);
}

TEST_F(CApplicationTest, TheInstanceHooksDoNothing) {
  CError* error = initInstanceHook();
  EXPECT_EQ(error, nullptr) << takeAllLines(error);
  exitInstanceHook();
  EXPECT_TRUE(console_.lines.empty());
}

// The start and finish lines end with a newline in the log file.
class CApplicationLogFileTest : public CApplicationTest {
protected:
  void SetUp() override {
    CApplicationTest::SetUp();
    path_ =
        (std::filesystem::temp_directory_path() / ("kel-application-" + std::to_string(getpid()) + ".log"))
            .string();
    standardError_.save();
    setLogFilePathForTesting(path_.c_str());
  }
  void TearDown() override {
    standardError_.restore();
    std::filesystem::remove(path_);
    CApplicationTest::TearDown();
  }

  std::string logText() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string path_;
  CStandardErrorGuard standardError_;
};

TEST_F(CApplicationLogFileTest, StartAndFinishLinesEndWithANewline) {
  CError* error = startApplication();
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  stopApplication();
  const std::string text = logText();
  EXPECT_EQ(text.rfind("Initializing application...\n", 0), 0u) << text;
  const std::string finish = "Finalizing application...\n";
  ASSERT_GE(text.size(), finish.size());
  EXPECT_EQ(text.substr(text.size() - finish.size()), finish) << text;
}

} // namespace
} // namespace kel::test
