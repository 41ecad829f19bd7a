#pragma once
// Test support for the parameter declarations: a shared tree built from the
// compiled fixture document "paramdecl-shared.xml" (converters, declarations
// and a process declaration), private application-data stores, a console
// that records log lines, and helpers that instantiate the fixture's
// templates of malformed declarations and read their errors.

#include "Audio/Graph/CAudioDeclCreatorTable.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/IO/CResourceMap.h"
#include "Support/CLogTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kel {

// Built from Tests/Audio/Resources/paramdecl-*.xml by the document compiler.
extern const CEmbeddedResource gTestAudioDeclDocuments[];

namespace decltest {

// Every line of an error, each ended by "\n"; the error is destroyed.
inline std::string takeLines(CError* error) {
  CString text;
  if (!takeErrorText(error, text, true))
    return std::string();
  return text.toStdString();
}

// The first line of an error text made by takeLines.
inline std::string firstLine(const std::string& lines) {
  return lines.substr(0, lines.find('\n'));
}

inline std::string str(const CString& s) {
  return s.toStdString();
}

inline std::vector<std::string> strings(const CStringList& list) {
  std::vector<std::string> out;
  for (i32 i = 0; i < list.count(); ++i)
    out.push_back(list[i].toStdString());
  return out;
}

// The tags of the layers the fixture uses, registered once per process; a
// table registered before by another test is kept (the registry keeps the
// first registration).
inline void registerDeclCreators() {
  static const bool done = [] {
    destroyError(CApplication::registerCreatorTable(kObjectCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioConverterCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioDeclCreatorTable));
    return true;
  }();
  (void)done;
}

using test::CRecordingConsole;

// The process-wide application-data stores, made afresh below a private
// configuration folder for the life of this object.
class CPrivateAppData {
public:
  CPrivateAppData() {
    char pattern[] = "/tmp/kel-paramdecl-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_)
      previous_ = previous;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    CAppData::destroyStores();
    CAppData::createStores();
  }
  ~CPrivateAppData() {
    CAppData::destroyStores();
    if (hadPrevious_)
      setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  CPrivateAppData(const CPrivateAppData&) = delete;
  CPrivateAppData& operator=(const CPrivateAppData&) = delete;

private:
  std::string root_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Little-endian records of the preset-list format, built by hand:
// list = [u32 bank count] banks; bank = [string name][u32 n] n presets;
// preset = [string name][u32 n] n x ([string key][u32 size][bytes]).
class CListBytes {
public:
  CListBytes& u32v(u32 v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  CListBytes& str(const std::string& s) {
    u32v(static_cast<u32>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A preset with one entry per key, each holding a three-byte block.
  CListBytes& preset(const std::string& name, const std::vector<std::string>& keys = {}) {
    str(name).u32v(static_cast<u32>(keys.size()));
    for (const std::string& key : keys)
      str(key).u32v(3).append({1, 2, 3});
    return *this;
  }
  CListBytes& append(const std::vector<u8>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  CByteBuffer buffer() const {
    CByteBuffer out;
    out.allocate(static_cast<u32>(bytes.size()));
    if (!bytes.empty())
      std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  std::vector<u8> bytes;
};

// The preset list "paramdecl-states" of the local store that the fixture's
// "params.presets" declaration names: the names of its first bank's presets.
inline void storeFixtureStateList() {
  CListBytes list;
  list.u32v(2)
      .str("First")
      .u32v(3)
      .preset("sarpex:Warm ; Wrm", {"params.drive", "params.mix"})
      .preset(" Tape saturation ")
      .preset("x:y:z")
      .str("Second")
      .u32v(1)
      .preset("Never");
  CAppData::getLocal().setData(CString("paramdecl-states"), list.buffer(), nullptr, kAppDataTagPresetList);
}

// One malformed declaration of the fixture and the message it must give.
struct CBadDeclCase {
  const char* templateName;
  const char* message;
};

// A shared tree loaded from the fixture document, with private stores.
class CDeclDocumentTest : public testing::Test {
protected:
  void SetUp() override {
    registerDeclCreators();
    // Adding the table again only replaces its own names.
    CResourceMap::registerResources(gTestAudioDeclDocuments);
    storeFixtureStateList();
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    CError* error = shared_->loadXMLData(CString("paramdecl-shared.xml"), true);
    ASSERT_EQ(error, nullptr) << takeLines(error);
    bad_ = shared_->findObject(CString("bad"));
    ASSERT_NE(bad_, nullptr);
  }

  void TearDown() override {
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
  }

  template <class T> T* find(const char* path) {
    T* object = dynamic_cast<T*>(shared_->findObject(CString(path)));
    EXPECT_NE(object, nullptr) << path;
    return object;
  }

  // Instantiates the fixture's template as "bad.case" with its stages run;
  // returns every line of the error (empty on success). The object is released.
  std::string instantiate(const char* templateName) {
    CObject* child = nullptr;
    CError* error = bad_->createChild(child, CString(templateName), CString("case"), true, nullptr, nullptr);
    if (child != nullptr)
      child->releaseObject();
    return takeLines(error);
  }

  // Runs the cases: each fails with its message first, and a trace line of
  // the declaration's class (source path given) names it: " // bad.case".
  void expectBadDeclarations(const std::vector<CBadDeclCase>& cases, const char* classSourcePath) {
    const std::string traced = std::string(classSourcePath) + "( ";
    const std::string context = " // bad.case";
    for (const CBadDeclCase& c : cases) {
      SCOPED_TRACE(c.templateName);
      const std::string lines = instantiate(c.templateName);
      EXPECT_EQ(firstLine(lines), c.message) << lines;
      bool named = false;
      for (std::size_t at = lines.find(traced); at != std::string::npos; at = lines.find(traced, at + 1)) {
        const std::string line = lines.substr(at, lines.find('\n', at) - at);
        named =
            named || (line.size() > context.size() && line.substr(line.size() - context.size()) == context);
      }
      EXPECT_TRUE(named) << lines;
    }
  }

  CPrivateAppData appData_;
  CObject* shared_ = nullptr;
  CObject* savedShared_ = nullptr;
  CObject* bad_ = nullptr;
};

} // namespace decltest
} // namespace kel
