/*
 * Builds, for each test, a plug-in instance tree and an editor tree that share one hand-stepped
 * main loop, and records what crosses the link between them. A client's message goes through its
 * connector to the base connector and on to the base. Updates coming back wait in a queue per
 * client until drain() fires the timers and runs the posted calls. Probes then turn each update
 * into a line of text in a log, which tests compare word for word. The instance must exist before
 * the editor, whose connectors look up the base connector in it.
 */
#pragma once
// Test support for the parameter link: one plug-in instance and one editor
// tree on a main loop the test steps by hand.
//
//   instance root
//     audio-env, param-collector
//     interface-base-connector   the same-process base connector
//     interface-base             a host double (records edit gestures)
//     param-registry             master "TRMB" (hierarchy plugin.modMain)
//     param-registry-io          plain "KLIO" (hierarchy plugin.modMain.io)
//   editor root ("BaseConnectorRootPtr" = the instance root)
//     ui                         the user interface's event bridge
//       connector-a, client-a    client id 0 (timer "core:timer")
//       connector-b, client-b    client id 1
//       history-probe            counts "undo-history-changed" of both clients
//
// The declarations are the registry tests' ("registry-shared.xml"). Every
// update a client runs is recorded by its probes as one line of its log,
// with the thread it ran on.

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/Tree/CEventCreatorTable.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/Tree/CStdEventBridge.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Link/CParamInterface.h"
#include "Other/Link/CParamInterfaceBase.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "Other/Link/CParamInterfaceUni.h"

#include "Support/CAudioParamCollectorTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CScriptedMainLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel {
// "registry-shared.xml", compiled and embedded into test_other by the build.
extern const CEmbeddedResource gTestOtherLinkDocuments[];
} // namespace kel

namespace kel::linktest {

using decltest::str;
using decltest::takeLines;

// The host binding's view of the edit gestures.
class CHostBase : public CParamInterfaceBase {
public:
  // Begins and ends go into one vector, so a test can check how they interleave, for example
  // "begin plugin.modMain.gain 0 0" followed by "end plugin.modMain.gain 0 0".
  void beginParamEdit(CAudioParam* param, i32 group, i32 element) override {
    gestures.push_back("begin " + str(param->getName()) + " " + std::to_string(group) + " " + std::to_string(element));
  }
  void endParamEdit(CAudioParam* param, i32 group, i32 element) override {
    gestures.push_back("end " + str(param->getName()) + " " + std::to_string(group) + " " + std::to_string(element));
  }
  // Has no lock, unlike CLog, so gestures have to be made and read on the same thread. Tests clear
  // it between steps.
  std::vector<std::string> gestures;
};

// Adds no behaviour; it is the type that the creator table makes for the tag
// "test-link:interface-client".
class CTestClient : public CParamInterfaceClient {};

// Lines recorded by a client's listeners, from any thread.
class CLog {
public:
  // Line and thread id are added under one lock, so entry i of lines_ and entry i of threads_ come
  // from the same call.
  void add(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    threads_.push_back(std::this_thread::get_id());
  }
  // Returns a copy, so the caller can walk it while another thread adds. Two calls give two
  // snapshots: don't pair begin() of one with end() of another.
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::thread::id> threads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // Both vectors are emptied together to keep their indexes matched.
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    threads_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> threads_;
};

// "info <name|none>" and "values g<group> <first>+<count> <set-count> <v,...>".
class CParamProbe : public CParamInterfaceParamListener {
public:
  // Holds a reference to the log, which therefore has to outlive the probe. The fixture's logs do,
  // since probes are locals of a test body.
  CParamProbe(CLog& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  // The reply starts with a 32-bit flag, and 0 means that no information follows, so nothing more
  // may be read. Otherwise the element size is logged, as in "b info esize 1".
  CError* onParamInfo(CInputStream& in) override {
    u32 hasInfo = 0;
    KEL_TRY(in.readLE(hasInfo));
    if (hasInfo == 0) {
      log_.add(tag_ + " info none");
      return nullptr;
    }
    CAudioParamInfo info;
    KEL_TRY(info.load(in));
    log_.add(tag_ + " info esize " + std::to_string(info.getLayout().elementSize));
    return nullptr;
  }
  // A change of group 1, first 0, count 1, value 2000 without resize gives "b values g1 0+1 keep
  // 2000"; with resize it says "set".
  void onParamValues(const CAudioParamChange& change) override {
    std::string line = tag_ + " values g" + std::to_string(change.group) + " " + std::to_string(change.first) + "+" +
                       std::to_string(change.count) + (change.resize ? " set" : " keep");
    // The count is in elements while the values are single numbers: 2 elements of size 3 put 6
    // numbers on the line.
    const i32 n = change.count * change.elementSize;
    for (i32 i = 0; i < n; ++i) {
      char number[32];
      // %g keeps six significant digits, so 1000.0 prints as "1000" and values that differ further
      // down look equal. The longest finite result, such as "-1.23457e-308", takes 15 bytes with
      // separator and terminator, well within the buffer.
      std::snprintf(number, sizeof(number), "%s%g", i == 0 ? " " : ",", change.values[i]);
      line += number;
    }
    log_.add(line);
  }

private:
  CLog& log_;
  std::string tag_;
};

// "listening", "registry <kind> <id> <current> <names>", "preset <tag> <name>", "bank <tag> <name> <count>".
class CRegistryProbe : public CParamInterfaceRegistryListener {
public:
  CRegistryProbe(CLog& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void onListening() override { log_.add(tag_ + " listening"); }
  void onRegistryUpdate(bool isFactoryList, const CString& registryId, const CStringList& names,
                        i32 current) override {
    // Ends with the number of names, not the names themselves, so a rename shows up here as a
    // repeated line with the same count.
    std::string line = tag_ + " registry " + (isFactoryList ? "factory " : "programs ") + str(registryId) + " " +
                       std::to_string(current) + " " + std::to_string(names.count());
    log_.add(line);
  }
  // The tag is the number passed with the request, which ties the reply to it: requestPreset with
  // 42 is answered by "b preset 42 KLIO:".
  CError* onPresetData(u32 tag, CAudioPreset& preset) override {
    log_.add(tag_ + " preset " + std::to_string(tag) + " " + str(preset.getName()));
    return nullptr;
  }
  CError* onBankData(u32 tag, CAudioPresetBank& bank) override {
    log_.add(tag_ + " bank " + std::to_string(tag) + " " + str(bank.getName()) + " " +
             std::to_string(bank.getPresetCount()));
    return nullptr;
  }

private:
  CLog& log_;
  std::string tag_;
};

// Counts "undo-history-changed" per sender.
class CHistoryProbe : public CObject {
public:
  // The handler name "history" must match the last argument of listenObject() in addClient().
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    CEventHandler entry;
    entry.handlerWithData = &onHistory;
    entry.kind = 1;
    info->addEventHandler(CString("history"), entry);
  }
  // Kept in order of arrival, so a test sees which client reported first as well as how often.
  std::vector<std::string> senders;

private:
  // Static because the handler entry takes a plain function. The cast holds because this class
  // info is registered for CHistoryProbe objects.
  static CError* onHistory(CObject* object, CAttrMap* record) {
    static_cast<CHistoryProbe*>(object)->senders.push_back(str(kel::getAttrString(*record, CString("sender"))));
    return nullptr;
  }
};

// A client connector without a base: it keeps what its client sends.
class CCaptureClientConnector : public CParamInterfaceClientConnector {
public:
  // Copies the bytes, so the caller may reuse or free its buffer afterwards.
  bool send(const CByteBuffer& message) override {
    sent.emplace_back(message.data(), message.data() + message.size());
    return answer;
  }
  // Sets the inherited id directly, as there is no base connector here to assign one.
  void setClientId(u32 id) { clientId_ = id; }
  std::vector<std::vector<u8>> sent;
  // What send() reports to the client; set it to false to act out a refused message, which is
  // still recorded in sent.
  bool answer = true;
};

// The static initialiser runs once per process, although SetUp() calls this for each test, so the
// tables are not registered twice.
inline void registerLinkCreators() {
  static const bool done = [] {
    decltest::registerDeclCreators();
    collectortest::registerCollectorCreators();
    destroyError(CApplication::registerCreatorTable(kAudioParamRegistryCreatorTable));
    destroyError(CApplication::registerCreatorTable(kEventCreatorTable));
    destroyError(CApplication::registerCreatorTable(kParamInterfaceCreatorTable));
    // The table is passed without a length, so the row of null pointers must stay last. The
    // doubles reuse the class info of their base classes; the history probe needs its own for its
    // event handler.
    static const CCreatorEntry table[] = {
        {"test-link:interface-base", &createObjectOf<CHostBase>, &CParamInterfaceBase::registerClassInfo},
        {"test-link:interface-client", &createObjectOf<CTestClient>, &CParamInterfaceClient::registerClassInfo},
        {"test-link:history-probe", &createObjectOf<CHistoryProbe>, &CHistoryProbe::registerClassInfo},
        {"test-link:capture-connector", &createObjectOf<CCaptureClientConnector>,
         &CParamInterfaceClientConnector::registerClassInfo},
        {"", nullptr, nullptr},
    };
    destroyError(CApplication::registerCreatorTable(table));
    return true;
  }();
  (void)done;
}

// Little-endian message bytes built by hand.
class CBytes {
public:
  // Shifting out the low byte first gives the same order on any host: 65537 becomes 01 00 01 00.
  CBytes& u32v(u32 v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  CBytes& i32v(i32 v) { return u32v(static_cast<u32>(v)); }
  // memcpy takes the bit pattern without breaking aliasing rules. 1.0 becomes six 00 bytes, then
  // F0 3F.
  CBytes& f64v(f64 v) {
    u64 bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<u8>(bits >> (8 * i)));
    return *this;
  }
  // A string as UTF-8 bytes given directly.
  CBytes& utf8(const std::string& text) {
    // The prefix counts bytes, not characters, and no terminator follows: "request-bank" is 0C 00
    // 00 00 and then its 12 bytes.
    u32v(static_cast<u32>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  // Adds no length prefix, unlike utf8().
  CBytes& raw(const std::vector<u8>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // A float value block of element size 1.
  CBytes& floatBlock(u32 group, u32 first, const std::vector<f64>& values, bool setCount) {
    // Eight 32-bit fields come before the values, so a block with one value is 32 + 8 = 40 bytes.
    // The number of values serves as the element count because the element size is 1.
    u32v(group).u32v(first).u32v(static_cast<u32>(values.size())).u32v(setCount ? 1 : 0);
    u32v(1).u32v(0).u32v(0).u32v(0);
    for (f64 v : values)
      f64v(v);
    return *this;
  }
  std::vector<u8> bytes;
};

using Attrs = std::vector<std::pair<const char*, const char*>>;

class CLinkTest : public testing::Test {
protected:
  // The main loop and the shared declarations have to be in place before the trees are built. If
  // an assertion fails here, gtest skips the test body but still runs TearDown().
  void SetUp() override {
    registerLinkCreators();
    CResourceMap::registerResources(gTestOtherLinkDocuments);
    appData_ = std::make_unique<decltest::CPrivateAppData>();
    CMainLoop::setMain(&loop_);
    // Kept so that TearDown() can put the previous shared root back.
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    CError* error = shared_->loadXMLData(CString("registry-shared.xml"), true);
    ASSERT_EQ(error, nullptr) << takeLines(error);
    buildInstance();
    buildEditor();
  }

  // Either root may be null, because SetUp() stopped early or the test released it. A test's local
  // probes are already destroyed by now, so don't add a drain() before the releases: queued
  // updates would go to them.
  void TearDown() override {
    if (editor_ != nullptr)
      editor_->releaseObject();
    if (instance_ != nullptr)
      instance_->releaseObject();
    // Runs calls still posted after the releases, while the loop is still the main one.
    loop_.runPosted();
    CMainLoop::setMain(nullptr);
    // Restored before the release, so the global root doesn't point at a released object.
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
    appData_.reset();
  }

  // Adds the child first and sets its attributes after, since values like "^param-collector" name
  // siblings in the tree. Uses EXPECT because gtest's ASSERT macros need a function returning
  // void; a failure is reported and the child is still returned.
  template <class T> static T* stage(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
    auto* child = collectortest::addChild<T>(owner, tag, name);
    EXPECT_EQ(collectortest::initWith(child, attrs), "") << name;
    return child;
  }

  // Overwrites the instance pointers without releasing anything, so a test that calls it again
  // must release the old instance first. Each stage refers to siblings made before it, which fixes
  // their order.
  void buildInstance() {
    instance_ = CObject::create();
    instance_->makeTreeRoot(new CEventListenerRegistry());
    stage<CAudioEnv>(instance_, "audio:audio-env", "audio-env", {});
    collector_ = stage<CAudioParamCollector>(instance_, "audio:param-collector", "param-collector",
                                             {{"env", "^audio-env"}});
    baseConnector_ = stage<CParamInterfaceBaseConnectorUni>(
        instance_, "other:param-interface-base-connector-uni", "interface-base-connector", {});
    base_ = stage<CHostBase>(instance_, "test-link:interface-base", "interface-base",
                             {{"base-connector", "^interface-base-connector"},
                              {"undo-count-max", "32"},
                              {"param-collector", "^param-collector"}});
    const Attrs common = {{"param-collector", "^param-collector"},
                          {"param-undo", "^interface-base"},
                          {"def-name-remap", "plugin=audio"}};
    // Takes the attributes by value and appends the common ones, so both registries share one
    // collector and one undo target.
    auto make = [&](const char* name, Attrs attrs) {
      attrs.insert(attrs.end(), common.begin(), common.end());
      return stage<CAudioParamRegistry>(instance_, "audio:param-registry", name, attrs);
    };
    master_ = make("param-registry", {{"id", "TRMB"},
                                      {"hierarchy", "plugin.modMain"},
                                      {"preset-naming", "Master preset"},
                                      {"preset-name-param", "plugin.modMain.preset-name"},
                                      {"is-master", "true"}});
    io_ = make("param-registry-io", {{"id", "KLIO"}, {"hierarchy", "plugin.modMain.io"}});
    // Called for the effect on the collector, as the results are dropped. "io.sidechain" becomes
    // "plugin.modMain.io.sidechain", which lies under the hierarchy of the second registry.
    for (const char* name : {"gain", "freq", "persist", "preset-name", "io.sidechain"})
      param(name);
    // Comes after the registries and parameters are set up, and before buildEditor() adds clients.
    collector_->bindRegistries();
    collector_->processQueue();
  }

  // Needs a live instance_. As in buildInstance(), the old pointers are overwritten, not released.
  void buildEditor() {
    editor_ = CObject::create();
    editor_->makeTreeRoot(new CEventListenerRegistry());
    // Must precede addClient(), whose connectors find "interface-base-connector" through this
    // root.
    CError* error = editor_->setAttrPointer(CString("BaseConnectorRootPtr"), instance_);
    ASSERT_EQ(error, nullptr) << takeLines(error);
    CObject* ui = nullptr;
    error = editor_->addChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false);
    ASSERT_EQ(error, nullptr) << takeLines(error);
    ui_ = ui;
    // Made before the clients because addClient() attaches it to each new one.
    historyProbe_ = collectortest::addChild<CHistoryProbe>(ui_, "test-link:history-probe", "history-probe");
    // The order matters: the first client gets id 0 and the second id 1, and tests use these
    // numbers for pending counts and expected ids.
    a_ = addClient("a");
    b_ = addClient("b");
  }

  CTestClient* addClient(const std::string& suffix) {
    const std::string connector = "connector-" + suffix;
    const std::string client = "client-" + suffix;
    const std::string reference = "^" + connector;
    stage<CParamInterfaceClientConnectorUni>(ui_, "other:param-interface-client-connector-uni", connector.c_str(),
                                             {{"timer-tag", "core:timer"},
                                              {"base-connector", "interface-base-connector"},
                                              {"fps", "30"}});
    // Not made with stage(), because the history probe has to listen between adding and
    // initialising; otherwise a notice sent during initialisation would be missed.
    auto* made = collectortest::addChild<CTestClient>(ui_, "test-link:interface-client", client.c_str());
    historyProbe_->listenObject(made->getFullName(), CString("undo-history-changed"), CString("history"));
    EXPECT_EQ(collectortest::initWith(made, {{"client-connector", reference.c_str()}}), "");
    return made;
  }

  // The cast is unchecked, so pass a client whose connector was made by addClient(), not one using
  // the capture connector.
  CParamInterfaceClientConnectorUni* connectorOf(CParamInterfaceClient* client) {
    return static_cast<CParamInterfaceClientConnectorUni*>(client->getConnector());
  }

  // One tick of every timer, then the calls the ticks posted: each client
  // connector drains its queue.
  void drain() {
    // A tick just posts the work. With the two calls swapped, the updates would stay queued until
    // the next drain().
    loop_.fireTimers();
    loop_.runPosted();
  }

  CAudioParam* param(const std::string& shortName) {
    return collector_->getParam(CString(("plugin.modMain." + shortName).c_str()));
  }
  // Returns a copy that later changes don't touch, and an empty vector when the group has no
  // values. It takes one number per element, which fits element size 1.
  std::vector<f64> group(const std::string& shortName, i32 g) {
    const CAudioParamStorage& s = param(shortName)->getValues();
    const f64* v = s.getGroupValues(g);
    return v != nullptr ? std::vector<f64>(v, v + s.getElementCount(g)) : std::vector<f64>();
  }
  static std::vector<std::string> titles(const CParamInterfaceClient* client) {
    return decltest::strings(client->getUndoTitles());
  }
  // A float change of element size 1 for a client to send.
  static CAudioParamChange change(i32 g, i32 first, const std::vector<f64>& values) {
    // The final false makes the change show up as "keep" rather than "set" in a probe's line.
    return collectortest::floatChange(g, first, values, false);
  }
  // Ids start at client id * 65536 + 1, so the first listen is 1 for client 0 and 65537 for client
  // 1. The probe may be null when a test just needs the id to send changes.
  static u32 listenParam(CParamInterfaceClient* client, const char* shortName, CParamInterfaceParamListener* probe) {
    u32 id = CParamInterfaceClient::kNoId;
    CError* error = client->listenParam(CString((std::string("plugin.modMain.") + shortName).c_str()), probe, id);
    EXPECT_EQ(error, nullptr) << takeLines(error);
    return id;
  }
  // Undo ids are counted apart from listen ids: a client with two parameter listens still gets 1
  // for its first record.
  static u32 createUndo(CParamInterfaceClient* client, const char* title) {
    u32 id = CParamInterfaceClient::kNoId;
    CError* error = client->createUndoData(CString(title), false, -1, id);
    EXPECT_EQ(error, nullptr) << takeLines(error);
    return id;
  }

  // Declared first and so destroyed last among the members; CMainLoop holds its address until
  // TearDown() clears it.
  test::CScriptedMainLoop loop_;
  std::unique_ptr<decltest::CPrivateAppData> appData_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  // This root and editor_ are released by the fixture. The pointers to objects inside the two
  // trees are borrowed and go stale with their root, so a test that releases a root sets it to
  // null.
  CObject* instance_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
  CParamInterfaceBaseConnectorUni* baseConnector_ = nullptr;
  CHostBase* base_ = nullptr;
  CAudioParamRegistry* master_ = nullptr;
  CAudioParamRegistry* io_ = nullptr;
  CObject* editor_ = nullptr;
  CObject* ui_ = nullptr;
  CHistoryProbe* historyProbe_ = nullptr;
  CTestClient* a_ = nullptr;
  CTestClient* b_ = nullptr;
  CLog logA_;
  CLog logB_;
};

} // namespace kel::linktest
