#pragma once
// Test support for the plug-in wrapper: a host double (CTestWrapper) that
// records what the wrapper asks of the host, the scaling module the fixture
// document declares as "modMain", and a fixture that starts the application
// on "wrapper-shared.xml" (embedded as the "SharedData.xml" of its own
// table) with private application-data stores.
//
//   CWrapperTest: project(...) replaces the shared project's attributes,
//   make() builds and readies one instance, param("gain") reaches
//   "plugin.modMain.gain".

#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Graph/CAudioModule.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Wrapper/CAudioWrapper.h"
#include "Support/CAudioParamRegistryTestSupport.h"
#include "Core/CLog.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObjectLookup.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {

extern const CEmbeddedResource gTestWrapperDocuments[];

namespace wrappertest {

using decltest::str;
using decltest::takeLines;

// output = input x gain (slot 0, default 1); a gain of 2.5 adds 10 samples of
// latency. Every block length it runs is recorded; a line left in lineToLog
// is logged (once) by the next block it runs.
class CScaleModule : public CAudioModule {
public:
  void bindParams() override { bindSlot(0, &gain_, &gainChanged_); }
  void prepare() noexcept override {
    gain = readSlot(gain_, 1.0);
    outputCount = inputCount > 0 ? 1 : 0;
    outputs[0].channel = inputChannels[0];
    outputs[0].group = inputGroups[0];
    outputs[0].latency = inputLatency + (gain == 2.5 ? 10 : 0);
  }
  void process() noexcept override {
    if (const char* line = lineToLog()) {
      lineToLog() = nullptr;
      logMessage(line, true);
    }
    if (inputChannels[0] == 0)
      lengths().push_back(blockLength);
    f64* out = pool->allocSamples(blockLength);
    const CAudioSignal* in = *inputs[0];
    for (u32 i = 0; i < blockLength; ++i)
      out[i] = (in != nullptr && in->buffer != nullptr ? in->buffer[i] : 0.0) * gain;
    outputs[0].buffer = out;
  }
  static std::vector<u32>& lengths() {
    static std::vector<u32> recorded;
    return recorded;
  }
  static const char*& lineToLog() {
    static const char* line = nullptr;
    return line;
  }
  f64 gain = 1.0;

private:
  const CAudioParamStorage* gain_ = nullptr;
  bool gainChanged_ = false;
};
using CScaleDef = CAudioProcessDefOf<CAudioProcessTerminal<CScaleModule>>;

inline const CCreatorEntry kWrapperTestCreators[] = {
    {"test-wrapper:scale", &createObjectOf<CScaleDef>, &CObject::registerClassInfo},
    {"test-wrapper:interface-base", &createObjectOf<registrytest::CTestInterfaceBase>, &CObject::registerClassInfo},
    {nullptr, nullptr, nullptr},
};

inline void registerWrapperCreators() {
  static const bool done = [] {
    registrytest::registerRegistryCreators();
    destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioCCTableCreatorTable));
    destroyError(CApplication::registerCreatorTable(kWrapperTestCreators));
    return true;
  }();
  (void)done;
}

// The host double: records edit gestures, program-change notices, latency
// reports, host values and where each parameter event was applied.
class CTestWrapper : public CAudioWrapper {
public:
  CTestWrapper() { applied.reserve(1u << 12); }
  void hostBeginEdit(i32 index) override { gestures.push_back("begin " + std::to_string(index)); }
  void hostEndEdit(i32 index) override { gestures.push_back("end " + std::to_string(index)); }
  void onProgramChange(const CUpdateRecord*) override { ++programChanges; }
  void hostLatencyChanged() override { ++latencyReports; }
  void setHostValue(u32 index, f64 value) override { hostValues.emplace_back(index, value); }
  void onParamChangeEvent(const CAudioHostEvent& event) override {
    u32 processed = 0;
    for (u32 n : CScaleModule::lengths())
      processed += n;
    applied.emplace_back(event.offset, processed);
    CAudioWrapper::onParamChangeEvent(event);
  }

  std::vector<std::string> gestures;
  int programChanges = 0;
  int latencyReports = 0;
  std::vector<std::pair<u32, f64>> hostValues;
  // (event offset, samples the module had processed when it was applied)
  std::vector<std::pair<i32, u32>> applied;
};

class CWrapperTest : public testing::Test {
protected:
  void SetUp() override {
    registerWrapperCreators();
    appData_ = std::make_unique<decltest::CPrivateAppData>();
    savedShared_ = CObject::getSharedTreeRoot();
    CObject::setSharedTreeRoot(nullptr);
    CApplication::setCreatorTables(kNoTables);
    CApplication::setResourceTable(gTestWrapperDocuments);
    CError* error = startApplication();
    ASSERT_EQ(error, nullptr) << takeLines(error);
    shared_ = CObject::getSharedTreeRoot();
    ASSERT_NE(shared_, nullptr);
    ASSERT_NE(shared_->findObject(CString("project")), nullptr) << "the fixture document did not load";
    CScaleModule::lengths().clear();
    CScaleModule::lengths().reserve(1u << 14); // recording never allocates while blocks run
  }

  void TearDown() override {
    wrappers_.clear();
    stopApplication();
    if (shared_ != nullptr)
      shared_->releaseObject();
    CObject::setSharedTreeRoot(savedShared_);
    CApplication::setCreatorTables(nullptr);
    CApplication::setResourceTable(nullptr);
    appData_.reset();
  }

  // Replaces the shared project by one with the fixture's attributes changed
  // by overrides (an empty value removes nothing: it sets the empty text).
  void project(const std::vector<std::pair<const char*, const char*>>& overrides) {
    std::map<std::string, std::string> attrs = {
        {"app-name", "Wrapped"},         {"app-vendor", "Quorvel"},
        {"app-version", "1.12.3"},       {"plugin-code", "TrWp"},
        {"plugin-intchannel-count", "8"}, {"plugin-group-count", "4"},
        {"plugin-tail", "0.5"},          {"auto-oversampling-rtmode", "1"},
        {"use-sidechain", "true"},       {"use-routing", "true"},
        {"use-mid-side", "true"},        {"use-host-bpm", "true"},
        {"use-window-resizing", "true"}};
    for (const auto& [name, value] : overrides)
      attrs[name] = value;
    replaceShared("project", "core:object", "", attrs);
  }

  // Replaces the child name of shared "audio" (or of the root with an empty
  // owner path) by a new object of tag.
  void replaceShared(const char* name, const char* tag, const char* ownerPath,
                     const std::map<std::string, std::string>& attrs = {}) {
    CObject* owner = ownerPath[0] == 0 ? shared_ : shared_->findObject(CString(ownerPath));
    ASSERT_NE(owner, nullptr);
    const std::string path = ownerPath[0] == 0 ? std::string(name) : std::string(ownerPath) + "." + name;
    if (CObject* old = shared_->findObject(CString(path.c_str())))
      old->releaseObject();
    auto* object = collectortest::addChild<CObject>(owner, tag, name);
    std::vector<std::pair<const char*, const char*>> list;
    for (const auto& [n, v] : attrs)
      list.emplace_back(n.c_str(), v.c_str());
    ASSERT_EQ(collectortest::initWith(object, list), "");
  }

  // A new instance, initialised; null (with the error's lines in *error) when init fails.
  CTestWrapper* build(std::string* error = nullptr) {
    auto wrapper = std::make_unique<CTestWrapper>();
    const std::string lines = takeLines(wrapper->init());
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    CTestWrapper* raw = wrapper.get();
    wrappers_.push_back(std::move(wrapper));
    return lines.empty() ? raw : nullptr;
  }

  // A ready instance with one main input and output channel of 64-bit
  // planar samples.
  CTestWrapper* make() {
    CTestWrapper* w = build();
    if (w != nullptr) {
      w->completeInit();
      w->setSampleFormats(true, false, true, false, true, false);
      w->setChannelCounts(1, 1, 0);
    }
    return w;
  }

  CAudioParam* param(CTestWrapper* w, const std::string& name) {
    return w->getParamCollector()->getParam(CString(("plugin.modMain." + name).c_str()));
  }

  std::vector<f64> values(CTestWrapper* w, const std::string& name, i32 count) {
    std::vector<f64> out;
    for (i32 i = 0; i < count; ++i)
      out.push_back(CAudioWrapper::getParamElementValue(param(w, name), i, -99.0));
    return out;
  }

  std::vector<std::string> texts(CTestWrapper* w, const std::string& name, i32 count) {
    std::vector<std::string> out;
    for (i32 i = 0; i < count; ++i)
      out.push_back(str(param(w, name)->getString(0, i)));
    return out;
  }

  static inline const CCreatorEntry* const kNoTables[] = {nullptr};

  std::unique_ptr<decltest::CPrivateAppData> appData_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  std::vector<std::unique_ptr<CTestWrapper>> wrappers_;
};

} // namespace wrappertest
} // namespace kel
