// Shared attributes: the declaration attributes, the default and the stored
// value, a store through one instance tree reaching another through the
// event bridge, release, and writes the store drops.

#include "Support/CEnvironmentTestSupport.h"
#include "Support/CEventTestSupport.h"
#include "Support/CObjectTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CSharedAttribute.h"
#include "Platform/CPollMainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel::test {
namespace {

using testing::HasSubstr;

struct CDeclaration {
  const char* storageType = nullptr; // null: not declared
  const char* attribute = nullptr;
  const char* dataName = nullptr;
  const char* defValue = nullptr;
};

// Application-data stores resolved below a folder of the test's own, a shared
// root, and instance trees made by the application, each with a "ui" bridge
// object stepped by loop_.
class CSharedAttributeTest : public CTempFolderTest {
protected:
  CSharedAttributeTest() : CTempFolderTest("shared-attribute") {}

  void SetUp() override {
    registerEventTestCreators();
    if (CCreatorRegistry::find(CString("core:shared-attribute")) == nullptr) {
      CError* error = CApplication::registerCreatorTable(kSharedAttributeCreatorTable);
      ASSERT_EQ(error, nullptr) << takeAllLines(error);
    }
    ASSERT_NO_FATAL_FAILURE(CTempFolderTest::SetUp());
    environment_.save("XDG_CONFIG_HOME");
    useConfigFolder(folder_ + "/config");

    CMainLoop::setMain(&loop_);
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
  }

  void TearDown() override {
    for (CObject* root : roots_)
      root->releaseObject();
    loop_.runUntilIdle(); // posts for released objects find nothing
    CMainLoop::setMain(nullptr);
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
    CAppData::destroyStores();
    environment_.restore();
    CTempFolderTest::TearDown();
  }

  // Fresh process-wide stores that resolve below configHome.
  static void useConfigFolder(const std::string& configHome) {
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    CAppData::destroyStores();
    CAppData::createStores();
  }

  // A new instance tree root -> "ui" (the bridge) -> container.
  CObject* newInstance(const char* container) {
    CObject* root = nullptr;
    CError* error = CApplication::initRootObject(&root, CString());
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    if (root == nullptr)
      return nullptr;
    roots_.push_back(root);
    return add(add(root, "ui:ui-event-bridge", "ui"), "core:object", container);
  }

  static CObject* add(CObject* owner, const char* tag, const char* name) {
    CObject* child = nullptr;
    CError* error = owner->addChild(&child, CString(tag), CString(name), false);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return child;
  }

  // Declares a shared attribute under owner and runs its stages; error
  // receives the text of a failed stage (empty on success).
  static CSharedAttribute* declare(CObject* owner, const char* name, const CDeclaration& d,
                                   std::string& error) {
    auto* object = static_cast<CSharedAttribute*>(add(owner, "core:shared-attribute", name));
    const std::pair<const char*, const char*> attributes[] = {{"storage-type", d.storageType},
                                                              {"attribute", d.attribute},
                                                              {"data-name", d.dataName},
                                                              {"def-value", d.defValue}};
    for (const auto& [attribute, value] : attributes) {
      if (value == nullptr)
        continue;
      CError* e = object->setAttrText(CString(attribute), CString(value), true);
      EXPECT_EQ(e, nullptr) << takeAllLines(e);
    }
    CError* e = object->init();
    if (e == nullptr)
      e = object->initAttrs();
    if (e == nullptr)
      e = object->initChilds();
    error = takeAllLines(e);
    return object;
  }

  static CSharedAttribute* declare(CObject* owner, const char* name, const CDeclaration& d) {
    std::string error;
    CSharedAttribute* object = declare(owner, name, d, error);
    EXPECT_EQ(error, "");
    return object;
  }

  static std::string text(const CObject* object, const char* attribute) {
    return str(object->getAttrString(attribute));
  }

  static void store(CSharedAttribute* object, const char* value) {
    CError* error = object->storeValue(CString(value));
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  CPollMainLoop loop_;
  CEnvironmentGuard environment_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  std::vector<CObject*> roots_;
};

const CDeclaration kFramesPerSecond{"global", "frames-per-second", "", "40"};

TEST_F(CSharedAttributeTest, ABadDeclarationFailsInitAndLeavesTheObjectUnattached) {
  struct Case {
    const char* label;
    CDeclaration declaration;
    const char* message;
  };
  const Case cases[] = {
      {"capital letter", {"Global", "x", nullptr, nullptr}, "Invalid storage type \"Global\" specified."},
      {"no storage type", {nullptr, "x", nullptr, nullptr}, "Invalid storage type \"\" specified."},
      {"other word", {"user", "x", nullptr, nullptr}, "Invalid storage type \"user\" specified."},
      {"no attribute", {"local", nullptr, nullptr, nullptr}, "No attached attribute name specified."},
  };
  CObject* container = newInstance("global-data");
  ASSERT_NE(container, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    CSharedAttribute* object = declare(container, "bad", c.declaration, error);
    EXPECT_EQ(error.substr(0, error.find('\n')), c.message);
    EXPECT_THAT(error, HasSubstr("// ui.global-data.bad"));
    EXPECT_EQ(object->getStore(), nullptr);
    EXPECT_EQ(object->getAttachedStore(), nullptr);
    object->releaseObject();
  }
}

TEST_F(CSharedAttributeTest, TheItemIsNamedAfterTheObjectAndItsStoredValueOutlivesTheStore) {
  const CDeclaration scale{"local", "scale", "", "1.0"};
  CObject* localData = newInstance("local-data");
  ASSERT_NE(localData, nullptr);
  CSharedAttribute* uiScale = declare(localData, "ui-scale", scale);
  EXPECT_EQ(uiScale->getStore(), &CAppData::getLocal());
  EXPECT_EQ(uiScale->getAttachedStore(), &CAppData::getLocal());
  EXPECT_EQ(str(uiScale->getDataName()), "ui-scale");
  EXPECT_EQ(text(uiScale, "scale"), "1.0"); // nothing stored yet: the default

  // The attribute changes only when the store's notification comes back.
  store(uiScale, "1.5");
  const std::string file = folder_ + "/config/Quorvel/Audio Plug-Ins/Trembalorn/ui-scale";
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(text(uiScale, "scale"), "1.0");
  loop_.runUntilIdle();
  EXPECT_EQ(text(uiScale, "scale"), "1.5");

  // Another instance, with stores made afresh (as in another process), starts
  // with the stored text from the file.
  CAppData::destroyStores();
  CAppData::createStores();
  CSharedAttribute* again = declare(newInstance("local-data"), "ui-scale", scale);
  EXPECT_EQ(text(again, "scale"), "1.5");
}

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CSharedAttributeThreads = CSharedAttributeTest;

TEST_F(CSharedAttributeThreads, AValueStoredThroughOneRootReachesASecondRootThroughItsBridge) {
  CSharedAttribute* first = declare(newInstance("global-data"), "frames-per-second", kFramesPerSecond);
  CObject* secondData = newInstance("global-data");
  ASSERT_NE(secondData, nullptr);
  CSharedAttribute* second = declare(secondData, "frames-per-second", kFramesPerSecond);
  // An attribute bound to the second one follows it like any attribute change.
  CObject* meter = add(secondData->getTreeRoot(), "core:object", "meter");
  CError* error = meter->setAttrText(CString("fps"),
                                     CString("{*/ui.global-data.frames-per-second frames-per-second}"), true);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_EQ(text(meter, "fps"), "40");

  // Stored from another thread; each tree's bridge delivers on the main loop.
  std::thread writer([first] { store(first, "60"); });
  writer.join();
  EXPECT_EQ(text(first, "frames-per-second"), "40");
  EXPECT_EQ(text(second, "frames-per-second"), "40");
  EXPECT_EQ(loop_.runUntilIdle(), 2); // one "update" per tree
  EXPECT_EQ(text(first, "frames-per-second"), "60");
  EXPECT_EQ(text(second, "frames-per-second"), "60");
  EXPECT_EQ(text(meter, "fps"), "60");
}

TEST_F(CSharedAttributeTest, AReleasedSharedAttributeIsToldOfNoLaterStore) {
  CSharedAttribute* kept = declare(newInstance("global-data"), "frames-per-second", kFramesPerSecond);
  CObject* goneData = newInstance("global-data");
  ASSERT_NE(goneData, nullptr);
  CSharedAttribute* gone = declare(goneData, "frames-per-second", kFramesPerSecond);
  CAppData& global = CAppData::getGlobal();
  const i64 key = global.getUpdateKey(CString("frames-per-second"));
  EXPECT_EQ(global.getListenerCount(key), 2);

  store(kept, "50");
  gone->releaseObject(); // before its bridged "update" is delivered
  EXPECT_EQ(global.getListenerCount(key), 1);
  loop_.runUntilIdle();
  EXPECT_EQ(text(kept, "frames-per-second"), "50");

  store(kept, "70");
  EXPECT_EQ(loop_.runUntilIdle(), 1);
  EXPECT_EQ(text(kept, "frames-per-second"), "70");
}

TEST_F(CSharedAttributeTest, AWriteTheStoreCannotMakeLeavesEveryValueAsItWas) {
  // The configuration folder lies below a plain file: no store folder can be made.
  const std::string blocker = folder_ + "/blocker";
  std::ofstream(blocker) << "not a folder";
  useConfigFolder(blocker + "/config");

  CSharedAttribute* first = declare(newInstance("global-data"), "frames-per-second", kFramesPerSecond);
  CSharedAttribute* second = declare(newInstance("global-data"), "frames-per-second", kFramesPerSecond);
  store(first, "60");
  EXPECT_EQ(loop_.runUntilIdle(), 0); // nobody was told
  EXPECT_EQ(text(first, "frames-per-second"), "40");
  EXPECT_EQ(text(second, "frames-per-second"), "40");
}

} // namespace
} // namespace kel::test
