#pragma once
// Test support for the parameter registries: the shared declarations of
// "registry-shared.xml", private application-data stores, and one instance
// tree built the way the plug-in builds it:
//
//   root
//     audio-env, param-collector (env "^audio-env")
//     interface-base          an undo history (undo-count-max 32) that counts
//                             its change announcements
//     param-registry          master, id "TRMB", hierarchy "plugin.modMain"
//     param-registry-io       id "KLIO", hierarchy "plugin.modMain.io"
//     param-registry-sat      enumerated per element, id "KLXT", store "sat-presets"
//     param-registry-band     enumerated per group, id "KLBD", store "/band-presets"
//
// Every registry remaps "plugin=audio". The parameters are created before
// the collector binds the registries, as the processing graph creates them.
// Data blocks of presets are made with a storage, exactly as a parameter
// saves itself.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Params/CAudioPreset.h"
#include "Support/CAudioParamCollectorTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Core/System/CAppData.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kel::registrytest {

using decltest::str;
using decltest::takeLines;

// The undo history of the instance, as the interface base would be: it takes
// its collector from "param-collector" and counts its announcements.
class CTestInterfaceBase : public CAudioParamUndo {
public:
  CError* init() override {
    if (CError* error = CAudioParamUndo::init())
      return error;
    CAudioParamCollector* collector = nullptr;
    if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
      return error;
    setCollector(collector);
    return nullptr;
  }
  void onHistoryChanged() override { ++announcements; }
  int announcements = 0;
};

inline const CCreatorEntry kRegistryTestCreators[] = {
    {"test-registry:interface-base", &createObjectOf<CTestInterfaceBase>, &CObject::registerClassInfo},
    {nullptr, nullptr, nullptr},
};

inline void registerRegistryCreators() {
  static const bool done = [] {
    decltest::registerDeclCreators();
    collectortest::registerCollectorCreators();
    destroyError(CApplication::registerCreatorTable(kAudioParamRegistryCreatorTable));
    destroyError(CApplication::registerCreatorTable(kRegistryTestCreators));
    return true;
  }();
  (void)done;
}

// Groups of float values of element size 1.
using Groups = std::vector<std::vector<f64>>;

// A data block as a parameter saves it: [declaration name][storage data set].
inline CByteBuffer savedBlock(const char* declaration, const CAudioParamStorage& storage) {
  CWriteSeqBuffer out;
  EXPECT_EQ(out.writeString(CString(declaration)), nullptr);
  EXPECT_EQ(storage.save(out, -1), nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  return bytes;
}

inline CByteBuffer floatBlock(const char* declaration, const Groups& groups) {
  CAudioParamStorage storage;
  storage.setLayout(CAudioParamLayout{1, kAudioParamFloat, false, false});
  for (i32 g = 0; g < static_cast<i32>(groups.size()); ++g) {
    CAudioParamChange change;
    change.group = g;
    change.count = static_cast<i32>(groups[g].size());
    change.resize = true;
    change.elementSize = 1;
    change.values = groups[g].empty() ? nullptr : groups[g].data();
    storage.applyChange(change);
  }
  return savedBlock(declaration, storage);
}

// A data block of a string parameter: one group of texts.
inline CByteBuffer stringBlock(const char* declaration, const std::vector<std::string>& texts) {
  CAudioParamStorage storage;
  storage.setLayout(CAudioParamLayout{1, kAudioParamString, false, false});
  CAudioParamData items;
  std::vector<f64> ids;
  for (const std::string& text : texts)
    ids.push_back(items.addString(CString(text.c_str())));
  CAudioParamChange change;
  change.count = static_cast<i32>(ids.size());
  change.resize = true;
  change.elementSize = 1;
  change.dataType = kAudioParamString;
  change.values = ids.empty() ? nullptr : ids.data();
  change.dataItems = &items;
  storage.applyChange(change);
  return savedBlock(declaration, storage);
}

// Float values of a data block (group by group); empty when it does not decode.
inline Groups decodeFloatBlock(const CByteBuffer& block) {
  CMemoryReader reader(block.data(), static_cast<i32>(block.size()));
  CString name;
  CAudioParamStorage storage;
  storage.setLayout(CAudioParamLayout{1, kAudioParamFloat, false, false});
  CError* error = reader.readString(name);
  if (error == nullptr)
    error = storage.load(reader);
  if (error != nullptr) {
    destroyError(error);
    return {};
  }
  Groups out(static_cast<size_t>(storage.getGroupCount()));
  for (i32 g = 0; g < storage.getGroupCount(); ++g)
    out[g].assign(storage.getGroupValues(g), storage.getGroupValues(g) + storage.getElementCount(g));
  return out;
}

// A preset named name with float entries (short name -> declaration, groups).
struct CEntry {
  const char* key;
  const char* declaration;
  Groups groups;
};
inline void fillPreset(CAudioPreset& preset, const std::string& name, const std::vector<CEntry>& entries) {
  preset.setName(CString(name.c_str()));
  preset.getData().clear();
  for (const CEntry& e : entries)
    preset.setData(CString(e.key), floatBlock(e.declaration, e.groups));
}

// The record bytes of a preset or a bank.
template <class T> CByteBuffer recordBytes(const T& record) {
  CWriteSeqBuffer out;
  EXPECT_EQ(record.write(out), nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  return bytes;
}
inline CByteBuffer presetBytes(const CAudioPreset& preset) { return recordBytes(preset); }
inline CByteBuffer bankBytes(const CAudioPresetBank& bank) { return recordBytes(bank); }

// A preset list item ('alst'): bank count, then the banks.
inline CByteBuffer listBytes(const std::vector<const CAudioPresetBank*>& banks) {
  CWriteSeqBuffer out;
  EXPECT_EQ(out.writeLE(static_cast<u32>(banks.size())), nullptr);
  for (const CAudioPresetBank* bank : banks)
    EXPECT_EQ(bank->write(out), nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  return bytes;
}

// The master parameters the instance creates, by short name.
inline const std::vector<const char*>& masterParamNames() {
  static const std::vector<const char*> names = {"gain",     "freq",      "persist",   "global",
                                                 "volatile", "sat-mode",  "band-mode", "instance-name"};
  return names;
}

struct CInstanceOptions {
  // Presets of the factory bank (written to a file the master reads); none: no "file".
  std::vector<std::string> factoryNames;
  // Number of store presets of the saturation registry (0: no item).
  int satPresets = 6;
  int bandPresets = 3;
  // A default preset stored under "default-preset" before the instance is built,
  // in the maker-wide store, or in the product's own where earlier versions kept it.
  bool storeDefaultPreset = false;
  bool defaultPresetInLocalStore = false;
};

// The shared declarations and private stores for the life of the fixture;
// instances are built by build().
class CRegistryTest : public testing::Test {
protected:
  void SetUp() override {
    registerRegistryCreators();
    CResourceMap::registerResources(gTestAudioDeclDocuments);
    appData_ = std::make_unique<decltest::CPrivateAppData>();
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    CError* error = shared_->loadXMLData(CString("registry-shared.xml"), true);
    ASSERT_EQ(error, nullptr) << takeLines(error);
    char pattern[] = "/tmp/kel-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    if (root_ != nullptr)
      root_->releaseObject();
    root_ = nullptr;
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
    appData_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Factory preset i: gain = i, freq = {100 + i; 1000 + i}, and the visible
  // name in the preset-name entry, as a captured preset holds it.
  static void fillFactoryPreset(CAudioPreset& preset, const std::string& name, int i) {
    fillPreset(preset, name,
               {{"gain", "audio.modMain.gain", {{f64(i)}}},
                {"freq", "audio.modMain.freq", {{100.0 + i}, {1000.0 + i}}}});
    preset.setData(CString("preset-name"), stringBlock("audio.modMain.preset-name", {name.substr(name.find(':') + 1)}));
  }

  // Saturation store preset i: drive = 20 + i, curve = 30 + i (one element).
  static void fillSatPreset(CAudioPreset& preset, int i) {
    fillPreset(preset, "KLXT:Sat" + std::to_string(i),
               {{"drive", "audio.modMain.sat.drive", {{20.0 + i}}},
                {"curve", "audio.modMain.sat.curve", {{30.0 + i}}}});
  }

  void storeLists(const CInstanceOptions& options) {
    if (options.satPresets > 0) {
      CAudioPresetBank bank;
      bank.setName(CString("Saturation"));
      bank.setPresetCount(options.satPresets);
      for (int i = 0; i < options.satPresets; ++i)
        fillSatPreset(*bank.getPreset(i), i);
      CAppData::getLocal().setData(CString("sat-presets"), listBytes({&bank}), nullptr, kAppDataTagPresetList);
    }
    if (options.bandPresets > 0) {
      CAudioPresetBank bank;
      bank.setPresetCount(options.bandPresets);
      for (int i = 0; i < options.bandPresets; ++i)
        fillPreset(*bank.getPreset(i), "KLBD:Band" + std::to_string(i),
                   {{"drive", "audio.modMain.band.drive", {{40.0 + i}}}});
      CAppData::getGlobal().setData(CString("band-presets"), listBytes({&bank}), nullptr, kAppDataTagPresetList);
    }
  }

  // Builds and binds the instance; false (with a failure) when a stage fails.
  void build(const CInstanceOptions& options = {}) {
    storeLists(options);
    std::string factoryFile;
    if (!options.factoryNames.empty()) {
      CAudioPresetBank bank;
      bank.setName(CString("Factory"));
      bank.setPresetCount(static_cast<i32>(options.factoryNames.size()));
      for (size_t i = 0; i < options.factoryNames.size(); ++i)
        fillFactoryPreset(*bank.getPreset(static_cast<i32>(i)), options.factoryNames[i], static_cast<int>(i));
      factoryFile = folder_ + "/FactoryROM.cbf";
      ASSERT_EQ(bank.writeCompressed(CString(factoryFile.c_str())), nullptr);
    }
    if (options.storeDefaultPreset) {
      CAudioPreset preset;
      fillPreset(preset, "TRMB:Stored default",
                 {{"gain", "audio.modMain.gain", {{-6.0}}}});
      preset.setData(CString("instance-name"), stringBlock("audio.modMain.instance-name", {"Kept"}));
      preset.setData(CString("preset-name"), stringBlock("audio.modMain.preset-name", {"Stored default"}));
      CAppData& store = options.defaultPresetInLocalStore ? CAppData::getLocal() : CAppData::getGlobal();
      store.setData(CString("default-preset"), presetBytes(preset), nullptr, kAppDataTagPreset);
    }

    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    collectortest::addChild<CAudioEnv>(root_, "audio:audio-env", "audio-env");
    collector_ = collectortest::addChild<CAudioParamCollector>(root_, "audio:param-collector", "param-collector");
    ASSERT_EQ(collectortest::initWith(collector_, {{"env", "^audio-env"}}), "");
    undo_ = collectortest::addChild<CTestInterfaceBase>(root_, "test-registry:interface-base", "interface-base");
    ASSERT_EQ(collectortest::initWith(undo_, {{"undo-count-max", "32"}, {"param-collector", "^param-collector"}}), "");

    const std::vector<std::pair<const char*, const char*>> common = {
        {"param-collector", "^param-collector"},
        {"param-undo", "^interface-base"},
        {"group-names-param", "plugin.modMain.group-names"},
        {"def-name-remap", "plugin=audio"}};
    auto make = [&](const char* name, std::vector<std::pair<const char*, const char*>> attrs) {
      auto* registry = collectortest::addChild<CAudioParamRegistry>(root_, "audio:param-registry", name);
      attrs.insert(attrs.end(), common.begin(), common.end());
      EXPECT_EQ(collectortest::initWith(registry, attrs), "") << name;
      return registry;
    };
    std::vector<std::pair<const char*, const char*>> masterAttrs = {
        {"id", "TRMB"},
        {"hierarchy", "plugin.modMain"},
        {"preset-naming", "Master preset"},
        {"preset-name-param", "plugin.modMain.preset-name"},
        {"is-master", "true"}};
    if (!factoryFile.empty())
      masterAttrs.emplace_back("file", factoryFile.c_str());
    master_ = make("param-registry", masterAttrs);
    io_ = make("param-registry-io", {{"id", "KLIO"}, {"hierarchy", "plugin.modMain.io"}, {"preset-naming", "Routing preset"}});
    sat_ = make("param-registry-sat", {{"id", "KLXT"},
                                       {"hierarchy", "plugin.modMain.sat"},
                                       {"preset-naming", "Sat preset"},
                                       {"is-enumerated", "true"},
                                       {"is-element-enum", "true"},
                                       {"store-name", "sat-presets"}});
    band_ = make("param-registry-band", {{"id", "KLBD"},
                                         {"hierarchy", "plugin.modMain.band"},
                                         {"is-enumerated", "true"},
                                         {"store-name", "/band-presets"}});

    for (const char* name : masterParamNames())
      param(name);
    for (const char* name : {"sat.drive", "sat.curve", "band.drive", "io.ms-pairs", "io.sidechain", "io.sidechain-mute"})
      param(name);
    collector_->bindRegistries();
    collector_->processQueue();
  }

  // The instance's parameter plugin.modMain.<shortName> (created when new).
  CAudioParam* param(const std::string& shortName) {
    return collector_->getParam(CString(("plugin.modMain." + shortName).c_str()));
  }

  Groups values(const std::string& shortName) {
    const CAudioParamStorage& storage = param(shortName)->getValues();
    Groups out(static_cast<size_t>(storage.getGroupCount()));
    for (i32 g = 0; g < storage.getGroupCount(); ++g) {
      const f64* v = storage.getGroupValues(g);
      out[g].assign(v, v + storage.getElementCount(g));
    }
    return out;
  }

  // Element 0 of group of a float parameter, as a user edit without undo.
  void set(const std::string& shortName, f64 value, i32 group = 0) {
    param(shortName)->setValue(group, nullptr, nullptr, value);
  }

  // A user edit recorded in its own undo record and submitted.
  void edit(const std::string& shortName, const std::vector<f64>& elements, i32 group, const char* title) {
    auto* record = new CAudioParamUndoData(CString(title), false, 0xFFFFFFFFu);
    const auto change = collectortest::floatChange(group, 0, elements, false);
    param(shortName)->applyChange(change, nullptr, CAudioParamChangeContext{record, nullptr, false});
    undo_->addEntry(record);
  }

  std::vector<std::string> historyTitles(i32* position = nullptr) {
    CStringList titles;
    i32 pos = 0;
    undo_->getHistory(titles, pos);
    if (position != nullptr)
      *position = pos;
    return decltest::strings(titles);
  }

  std::string presetName(i32 group = 0) { return str(param("preset-name")->getString(group, 0)); }

  std::unique_ptr<decltest::CPrivateAppData> appData_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  std::string folder_;
  CObject* root_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
  CTestInterfaceBase* undo_ = nullptr;
  CAudioParamRegistry* master_ = nullptr;
  CAudioParamRegistry* io_ = nullptr;
  CAudioParamRegistry* sat_ = nullptr;
  CAudioParamRegistry* band_ = nullptr;
};

} // namespace kel::registrytest
