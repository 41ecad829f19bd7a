/*
 * Builds both sides of the parameter binding in one process and writes down what passes between
 * them. CBindingTest installs a scripted main loop, so work that waits for a timer or a posted
 * call moves only when a test drains it. CRecordingBase sits in the instance tree and logs
 * messages before passing them on, while CRecordingHandler and CGroupProbe note what reaches them
 * on the editor side. Creators are registered before any tree is built, because the objects are
 * made by tag. The instance is built before the editor, which points at it, and is released after
 * it.
 */
#pragma once
// Test support for the parameter binding: a plug-in instance and an editor
// tree joined by the same-process connectors, on a main loop the test steps
// by hand.
//
//   instance root
//     audio-env, param-collector
//     interface-base-connector   the same-process base connector
//     interface-base             records the undo messages and edit gestures
//     param-registry             "TRMB" over plugin.modMain ("binding-shared.xml")
//   editor root ("BaseConnectorRootPtr" = the instance root)
//     ui
//       connector, client        the audio interface client; group names
//                                from plugin.modMain.group-names
//       bridges and handlers the tests add

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CEventCreatorTable.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/Tree/CSharedAttribute.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "Other/Link/CParamInterfaceBase.h"
#include "Other/Link/CParamInterfaceUni.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Palette/CUIColorCreatorTable.h"

#include "Support/CAudioParamCollectorTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CScriptedMainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kel {
// "binding-shared.xml", compiled and embedded into test_ui by the build.
extern const CEmbeddedResource gTestBindingDocuments[];
} // namespace kel

namespace kel::bindingtest {

using decltest::str;
using decltest::takeLines;
using Attrs = std::vector<std::pair<const char*, const char*>>;

// The audio side's view of the undo messages and the edit gestures, one line each.
class CRecordingBase : public CParamInterfaceBase {
public:
  // Peeks at the message: it remembers the reader's position, decodes the fields, logs them and
  // rewinds, so the base class reads the same message from the start.
  CError* onCreateUndoData() override {
    const i32 at = reader().position();
    u32 id = 0;
    CString title;
    u32 merge = 0;
    i32 key = 0;
    // The fields have to be read in the order they were written, so the id and the key are read
    // although neither is logged. A message too short for all four adds no line but is still
    // forwarded. The title "Load" with a non-zero merge gives "create Load merge"; an empty title
    // with merge 0 gives just "create".
    if (reader().readLE(id) == nullptr && reader().readString(title) == nullptr && reader().readLE(merge) == nullptr &&
        reader().readLE(key) == nullptr)
      log.push_back("create" + (title.isEmpty() ? std::string() : " " + str(title)) + (merge != 0 ? " merge" : ""));
    // Without the rewind the base class would start reading behind the fields consumed here.
    destroyError(reader().setPosition(at));
    return CParamInterfaceBase::onCreateUndoData();
  }
  // Peeks and rewinds in the same way, but reads no further than the title, the last field it
  // logs.
  CError* onSubmitUndoData() override {
    const i32 at = reader().position();
    u32 id = 0;
    CString title;
    if (reader().readLE(id) == nullptr && reader().readString(title) == nullptr)
      log.push_back(title.isEmpty() ? std::string("submit") : "submit " + str(title));
    destroyError(reader().setPosition(at));
    return CParamInterfaceBase::onSubmitUndoData();
  }
  // Logs a fixed word without touching the reader, so no rewind is needed. The change and preset
  // handlers below work the same way.
  CError* onRemoveUndoData() override {
    log.push_back("remove");
    return CParamInterfaceBase::onRemoveUndoData();
  }
  CError* onChangeParam() override {
    log.push_back("change");
    return CParamInterfaceBase::onChangeParam();
  }
  // Another peek with a rewind. The first field is read only to get to the ones behind it. Group
  // 0, element 3 and an undo id of kNoId give "reset g0 e3 no-undo"; any other undo id ends the
  // line in " undo".
  CError* onResetParam() override {
    const i32 at = reader().position();
    u32 listen = 0;
    i32 group = 0;
    i32 element = 0;
    u32 undo = 0;
    if (reader().readLE(listen) == nullptr && reader().readLE(group) == nullptr &&
        reader().readLE(element) == nullptr && reader().readLE(undo) == nullptr)
      log.push_back("reset g" + std::to_string(group) + " e" + std::to_string(element) +
                    (undo == CParamInterfaceClient::kNoId ? " no-undo" : " undo"));
    destroyError(reader().setPosition(at));
    return CParamInterfaceBase::onResetParam();
  }
  CError* onSetDefaultPreset() override {
    log.push_back("set-default-preset");
    return CParamInterfaceBase::onSetDefaultPreset();
  }
  CError* onActivateDefaultPreset() override {
    log.push_back("activate-default-preset");
    return CParamInterfaceBase::onActivateDefaultPreset();
  }
  CError* onExchangeShadowPreset() override {
    log.push_back("exchange-shadow-preset");
    return CParamInterfaceBase::onExchangeShadowPreset();
  }
  CError* onUpdateShadowPreset() override {
    log.push_back("update-shadow-preset");
    return CParamInterfaceBase::onUpdateShadowPreset();
  }
  // Gestures go into a list of their own, so they don't mix with the message log and takeLog
  // leaves them in place. Unlike the message handlers, this one and endParamEdit do not call the
  // base class.
  void beginParamEdit(CAudioParam* param, i32 group, i32 element) override {
    gestures.push_back("begin " + str(param->getName()) + " " + std::to_string(group) + " " + std::to_string(element));
  }
  void endParamEdit(CAudioParam* param, i32 group, i32 element) override {
    gestures.push_back("end " + str(param->getName()) + " " + std::to_string(group) + " " + std::to_string(element));
  }
  std::vector<std::string> log;
  std::vector<std::string> gestures;
};

// A ui-param owner that records what its ui-params report, one line each:
// "set <name>", "on <name>", "off <name>", "values <name> <offset> <count>",
// and in id mode "id <id> <offset> <count>", "all <0|1>".
class CRecordingHandler : public CObject, public CUIParamUpdateHandler {
public:
  // All the callbacks append to one log, so the order of its lines is the order of the calls.
  void setSingleUIParam(CUIParam* p) override { log.push_back("set " + str(p->getName())); }
  void onUIParamActivated(CUIParam* p) override { log.push_back("on " + str(p->getName())); }
  void onUIParamDeactivated(CUIParam* p) override { log.push_back("off " + str(p->getName())); }
  // Returning null reports success to the caller, here and in the two handlers below.
  CError* handleSingleUIParam(CUIParam* p, i32 offset, i32 count) override {
    log.push_back("values " + str(p->getName()) + " " + std::to_string(offset) + " " + std::to_string(count));
    return nullptr;
  }
  // In id mode the update carries numbers and no ui-param, so the line holds no name: registration
  // 7 with two elements from element 0 gives "id 7 0 2".
  CError* handleUIParamById(const CUIParamUpdate& u) override {
    log.push_back("id " + std::to_string(u.registrationId) + " " + std::to_string(u.firstElement) + " " +
                  std::to_string(u.elementCount));
    return nullptr;
  }
  CError* handleUIParamActivity(bool active) override {
    log.push_back(std::string("all ") + (active ? "1" : "0"));
    return nullptr;
  }
  std::vector<std::string> log;
};

// Records the "group-change" indices a selector sends.
class CGroupProbe : public CObject {
public:
  // Keeps what CObject registers and adds one handler, "on-group", under which an event can reach
  // the probe.
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    CEventHandler entry;
    entry.kind = 1;
    entry.handlerWithData = [](CObject* object, CAttrMap* record) -> CError* {
      // The cast holds because this class info is registered only with the creator that makes a
      // CGroupProbe. Indices are kept in order of arrival, repeats included.
      static_cast<CGroupProbe*>(object)->indices.push_back(kel::getAttrInt(*record, CString("index")));
      return nullptr;
    };
    info->addEventHandler(CString("on-group"), entry);
  }
  std::vector<i32> indices;
};

// Creator tables belong to the process, so the static makes the first call do the work and later
// calls do nothing. An error from one of the tables registered here is dropped and does not fail
// the test.
inline void registerBindingCreators() {
  static const bool done = [] {
    decltest::registerDeclCreators();
    collectortest::registerCollectorCreators();
    destroyError(CApplication::registerCreatorTable(kAudioParamRegistryCreatorTable));
    destroyError(CApplication::registerCreatorTable(kEventCreatorTable));
    destroyError(CApplication::registerCreatorTable(kParamInterfaceCreatorTable));
    destroyError(CApplication::registerCreatorTable(kSharedAttributeCreatorTable));
    destroyError(CApplication::registerCreatorTable(kUIColorCreatorTable));
    destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
    // Static, so the entries outlive this lambda. The recording base and the handler add no class
    // info of their own and use that of a parent class; only the probe has its own.
    static const CCreatorEntry table[] = {
        {"test-binding:interface-base", &createObjectOf<CRecordingBase>, &CParamInterfaceBase::registerClassInfo},
        {"test-binding:handler", &createObjectOf<CRecordingHandler>, &CObject::registerClassInfo},
        {"test-binding:group-probe", &createObjectOf<CGroupProbe>, &CGroupProbe::registerClassInfo},
        {"", nullptr, nullptr},
    };
    destroyError(CApplication::registerCreatorTable(table));
    return true;
  }();
  (void)done;
}

// The raw pointers below refer to objects inside the three trees, which TearDown releases, so a
// test must not release them itself. Only the loop and the private application data belong to the
// fixture directly.
class CBindingTest : public testing::Test {
protected:
  void SetUp() override {
    registerBindingCreators();
    CResourceMap::registerResources(gTestBindingDocuments);
    // Made before the first tree and reset after the last one is released, so it covers the whole
    // life of the objects under test.
    appData_ = std::make_unique<decltest::CPrivateAppData>();
    // Installed before any tree exists, so that timers and posted calls made during the build
    // already land on the scripted loop.
    CMainLoop::setMain(&loop_);
    // Kept so that TearDown can put back whatever shared root was set before this test.
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    CError* error = shared_->loadXMLData(CString("binding-shared.xml"), true);
    // A fatal failure here leaves SetUp before either tree is built. GoogleTest then skips the
    // test body but still runs TearDown, which is why that checks both roots for null.
    ASSERT_EQ(error, nullptr) << takeLines(error);
    buildInstance();
    buildEditor();
  }

  void TearDown() override {
    // The editor goes first, because it holds a pointer to the instance root.
    if (editor_ != nullptr)
      editor_->releaseObject();
    if (instance_ != nullptr)
      instance_->releaseObject();
    // Runs the calls that the releases may have posted while the loop is still installed and the
    // shared tree still exists.
    loop_.runPosted();
    CMainLoop::setMain(nullptr);
    // The earlier root is put back before this one is released, so the global never points at a
    // released tree.
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
    appData_.reset();
  }

  // Adds a child and initialises it with its attributes in one step. T has to be the class that
  // the tag's creator makes. An initialisation error fails the test under the child's name, yet
  // the child is still returned.
  template <class T> static T* stage(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
    auto* child = collectortest::addChild<T>(owner, tag, name);
    EXPECT_EQ(collectortest::initWith(child, attrs), "") << name;
    return child;
  }

  // The order of the children matters: a value such as "^audio-env" names a sibling, so each
  // object comes after those it refers to. The registry refers to both the collector and the
  // interface base and is therefore last.
  void buildInstance() {
    instance_ = CObject::create();
    instance_->makeTreeRoot(new CEventListenerRegistry());
    stage<CAudioEnv>(instance_, "audio:audio-env", "audio-env", {});
    collector_ = stage<CAudioParamCollector>(instance_, "audio:param-collector", "param-collector",
                                             {{"env", "^audio-env"}});
    stage<CParamInterfaceBaseConnectorUni>(instance_, "other:param-interface-base-connector-uni",
                                           "interface-base-connector", {});
    base_ = stage<CRecordingBase>(instance_, "test-binding:interface-base", "interface-base",
                                  {{"base-connector", "^interface-base-connector"},
                                   {"undo-count-max", "32"},
                                   {"param-collector", "^param-collector"}});
    Attrs registryAttrs = {{"id", "TRMB"},
                           {"hierarchy", "plugin.modMain"},
                           {"is-master", "true"},
                           {"param-collector", "^param-collector"},
                           {"param-undo", "^interface-base"},
                           {"def-name-remap", "plugin=audio"}};
    // The attribute is added only when a file was chosen, so a derived fixture has to set
    // factoryBankFile_ before this SetUp runs. The list keeps a bare pointer into that string,
    // which stays unchanged during the build.
    if (!factoryBankFile_.empty())
      registryAttrs.push_back({"file", factoryBankFile_.c_str()});
    registry_ = stage<CAudioParamRegistry>(instance_, "audio:param-registry", "param-registry", registryAttrs);
    // The results are not used: the calls are there to ask the collector for each parameter before
    // the registries are bound below.
    for (const char* name : {"group-names", "threshold", "ratio", "points", "outgain", "group-select", "quality",
                             "host-quality", "grouping", "in-channel-names", "in-routing", "ms-pairs", "sidechain",
                             "sidechain-mute", "group-color", "filter-mode", "slot-mode", "routed", "bands"})
      param(name);
    for (const char* name : {"eq-mode", "eq-prevmode", "eq-freq", "eq-bw", "eq-gain", "eq-band-count", "eq-band-sel",
                             "eq-band-hover", "xo-sel", "xo-freq", "xo-count", "curve-xy", "curve-xy-groups", "curve-freehand"})
      param(name);
    param("curve-eq");
    // Binding comes after all the requests above, and the queue is processed last, so the
    // parameters are ready before the editor is built.
    collector_->bindRegistries();
    collector_->processQueue();
  }

  void buildEditor() {
    editor_ = CObject::create();
    editor_->makeTreeRoot(new CEventListenerRegistry());
    // Has to be set before the connector below is initialised, since the connector finds its base
    // connector by name under this root.
    CError* error = editor_->setAttrPointer(CString("BaseConnectorRootPtr"), instance_);
    ASSERT_EQ(error, nullptr) << takeLines(error);
    CObject* ui = nullptr;
    error = editor_->addChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false);
    // Fatal, because everything below is added under ui.
    ASSERT_EQ(error, nullptr) << takeLines(error);
    ui_ = ui;
    // The frame rate has no effect on when a test sees a tick, since the scripted loop fires its
    // timers on demand and ignores their intervals.
    stage<CParamInterfaceClientConnectorUni>(
        ui_, "other:param-interface-client-connector-uni", "connector",
        {{"timer-tag", "core:timer"}, {"base-connector", "interface-base-connector"}, {"fps", "30"}});
    client_ = stage<CAudioInterfaceClient>(ui_, "audio:interface-client", "client",
                                           {{"client-connector", "^connector"},
                                            {"group-names-param", "plugin.modMain.group-names"}});
    // Carries out what connecting left to a timer or a posted call, so that the test body starts
    // after that first exchange.
    drain();
  }

  // One tick of every timer, then the drains the ticks posted.
  void drain() {
    // Each timer fires once, while the posted calls run until none is left, including those that
    // other posted calls add. Work that needs a second tick needs a second drain.
    loop_.fireTimers();
    loop_.runPosted();
  }

  // Takes the name without its prefix: "ratio" asks for "plugin.modMain.ratio".
  CAudioParam* param(const std::string& shortName) {
    return collector_->getParam(CString(("plugin.modMain." + shortName).c_str()));
  }
  // Returns a copy, so a test can keep the values from before a change and compare them with later
  // ones. A group without values gives an empty vector. The parameter itself must exist.
  std::vector<f64> group(const std::string& shortName, i32 g) {
    const CAudioParamStorage& s = param(shortName)->getValues();
    const f64* v = s.getGroupValues(g);
    return v != nullptr ? std::vector<f64>(v, v + s.getElementCount(g)) : std::vector<f64>();
  }

  // A bridge "<short>-bridge" of plugin.modMain.<short>, described by the audio side.
  CParamBridge* bridge(const std::string& shortName) {
    // For "ratio" the object is "ratio-bridge" and the parameter "plugin.modMain.ratio". Both
    // strings are named locals because the attribute list holds only bare pointers to their
    // characters.
    const std::string name = shortName + "-bridge";
    const std::string full = "plugin.modMain." + shortName;
    auto* made = stage<CParamBridge>(ui_, "ui:param-bridge", name.c_str(),
                                     {{"interface-client", "^client"}, {"param", full.c_str()}});
    // Lets the audio side's description arrive before the bridge is handed to the test.
    drain();
    return made;
  }
  // Without an owner the handler goes directly under ui.
  CRecordingHandler* handler(const char* name, CObject* owner = nullptr) {
    return stage<CRecordingHandler>(owner != nullptr ? owner : ui_, "test-binding:handler", name, {});
  }
  // Does not drain, unlike bridge(), so a test has to drain for whatever the new ui-param leaves
  // waiting.
  CUIParam* uiParam(CObject* owner, const char* name, const Attrs& attrs) {
    return stage<CUIParam>(owner, "ui:ui-param", name, attrs);
  }
  // Messages of the audio side's log since the last call.
  std::vector<std::string> takeLog() {
    std::vector<std::string> out;
    // The swap empties the log as it hands it over, so a second call straight after returns no
    // lines.
    out.swap(base_->log);
    return out;
  }

  // A factory bank file for the registry (its programs are copies of the
  // bank's presets); empty: one "Default" program and no factory presets.
  std::string factoryBankFile_;
  // A member of the fixture, so TearDown has to uninstall it before the fixture is destroyed.
  test::CScriptedMainLoop loop_;
  std::unique_ptr<decltest::CPrivateAppData> appData_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  CObject* instance_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
  CRecordingBase* base_ = nullptr;
  CAudioParamRegistry* registry_ = nullptr;
  CObject* editor_ = nullptr;
  CObject* ui_ = nullptr;
  CAudioInterfaceClient* client_ = nullptr;
};

} // namespace kel::bindingtest
