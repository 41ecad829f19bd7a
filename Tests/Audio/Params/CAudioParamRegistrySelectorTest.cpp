// Enumerated registries: the store bank read from application data, and the
// selector parameters that apply its presets per group ("band-mode" selects
// presets of "param-registry-band") or per element ("sat-mode" selects
// presets of "param-registry-sat").

#include "Support/CAudioParamRegistryTestSupport.h"

#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/System/CMainLoop.h"
#include "Platform/CPollMainLoop.h"
#include "Support/CRealtimeCounter.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace kel::registrytest {
namespace {

constexpr f64 kNaN = std::numeric_limits<f64>::quiet_NaN();
constexpr f64 kInf = std::numeric_limits<f64>::infinity();

class CRegistrySelectorTest : public CRegistryTest {
protected:
  // A float change of the given elements through the parameter's one road,
  // as the host or the interface makes it.
  void change(const std::string& shortName, i32 group, i32 first, const std::vector<f64>& elements,
              bool resize = false, CAudioParamUndoData* undo = nullptr) {
    CAudioParam* p = param(shortName);
    CAudioParamChange c = collectortest::floatChange(group, first, elements, resize);
    c.setLayout(p->getValues().getLayout());
    p->applyChange(c, nullptr, CAudioParamChangeContext{undo, nullptr, false});
  }

  // Both groups of both selectors hold elements, and every value the store
  // presets can set holds the marker 55, so an untouched value shows.
  void buildWithMarkers(const CInstanceOptions& options = {}) {
    build(options);
    setMarkers();
  }
  void setMarkers() {
    // A walk binds the declarations of the enumerated registries' parameters
    // (a start-up selection does so only when there is a store bank).
    CAudioPreset scratch;
    sat_->captureState(scratch, -1);
    band_->captureState(scratch, -1);
    // After start-up group 1 is empty; whole groups of the declared sizes.
    change("sat-mode", 0, 0, {0.0, 0.0, 0.0}, true);
    change("sat-mode", 1, 0, {0.0, 0.0, 0.0}, true);
    change("band-mode", 0, 0, {0.0}, true);
    change("band-mode", 1, 0, {0.0}, true);
    for (i32 g = 0; g < 2; ++g) {
      change("sat.drive", g, 0, {55.0, 55.0, 55.0}, true);
      change("sat.curve", g, 0, {55.0, 55.0, 55.0}, true);
      change("band.drive", g, 0, {55.0}, true);
    }
  }

  // A registry made after build(), enumerated (or not) with the given store.
  std::string initExtraRegistry(const std::string& name, const char* storeName, bool enumerated = true) {
    auto* registry = collectortest::addChild<CAudioParamRegistry>(root_, "audio:param-registry", name.c_str());
    extra_ = registry;
    const std::string hierarchy = "plugin." + name;
    return collectortest::initWith(registry, {{"id", "KLXX"},
                                              {"hierarchy", hierarchy.c_str()},
                                              {"is-enumerated", enumerated ? "true" : "false"},
                                              {"store-name", storeName},
                                              {"param-collector", "^param-collector"}});
  }

  i32 storePresetCount(const CAudioParamRegistry* registry) const {
    return registry->getStoreBank() == nullptr ? -1 : registry->getStoreBank()->getPresetCount();
  }

  CAudioParamRegistry* extra_ = nullptr;
};

CByteBuffer bytesOf(const std::vector<u8>& raw) {
  CByteBuffer bytes;
  bytes.allocate(static_cast<u32>(raw.size()));
  if (!raw.empty())
    std::memcpy(bytes.data(), raw.data(), raw.size());
  return bytes;
}

TEST_F(CRegistrySelectorTest, GroupModeAppliesThePresetOfTheFirstValueToTheWholeGroup) {
  // Band presets i set drive to 40 + i; three presets; declared drive 10.
  const struct {
    const char* what;
    i32 group;
    i32 first;
    std::vector<f64> elements;
    bool resize;
    Groups drive;
  } cases[] = {
      {"1.6 rounds to preset 2", 1, 0, {1.6}, false, {{55.0}, {42.0}}},
      {"0.4 rounds to preset 0", 0, 0, {0.4}, false, {{40.0}, {55.0}}},
      {"2.5 rounds away from zero", 0, 0, {2.5}, false, {{10.0}, {55.0}}},
      {"-0.4 rounds to preset 0", 1, 0, {-0.4}, false, {{55.0}, {40.0}}},
      {"-0.6 picks none: reset", 0, 0, {-0.6}, false, {{10.0}, {55.0}}},
      {"beyond the bank: reset", 0, 0, {3.0}, false, {{10.0}, {55.0}}},
      {"element 2 alone is ignored", 0, 2, {1.0}, false, {{55.0}, {55.0}}},
      {"element 1 alone is ignored", 1, 1, {0.0}, false, {{55.0}, {55.0}}},
      {"only the first value counts", 0, 0, {1.0, 2.0}, false, {{41.0}, {55.0}}},
      {"no values: reset", 0, 0, {}, true, {{10.0}, {55.0}}},
      // Group 1 is reset by emptying it; readers fall back to the defaults.
      {"reset of group 1", 1, 0, {7.0}, false, {{55.0}, {}}},
      {"NaN picks none", 0, 0, {kNaN}, false, {{10.0}, {55.0}}},
      {"infinity picks none", 0, 0, {kInf}, false, {{10.0}, {55.0}}},
      {"huge picks none", 0, 0, {1e300}, false, {{10.0}, {55.0}}},
      {"huge negative picks none", 0, 0, {-1e300}, false, {{10.0}, {55.0}}},
      {"above the i32 range picks none", 0, 0, {4294967296.0}, false, {{10.0}, {55.0}}},
  };
  buildWithMarkers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    change("band-mode", c.group, c.first, c.elements, c.resize);
    EXPECT_EQ(values("band.drive"), c.drive);
    // The selector keeps the value it was given.
    if (!c.elements.empty() && c.first == 0 && !std::isnan(c.elements[0])) {
      EXPECT_EQ(values("band-mode")[c.group][0], c.elements[0]);
    }
    setMarkers();
  }
}

TEST_F(CRegistrySelectorTest, ElementModeAppliesOnePresetPerChangedElement) {
  // Saturation presets i set drive 20 + i and curve 30 + i; six presets;
  // declared drive 10, curve 1.
  const struct {
    const char* what;
    i32 group;
    i32 first;
    std::vector<f64> elements;
    bool resize;
    Groups drive;
    Groups curve;
  } cases[] = {
      {"elements 1 and 2 to presets 0 and 5", 1, 1, {0.0, 5.0}, false,
       {{55, 55, 55}, {55, 20, 25}}, {{55, 55, 55}, {55, 30, 35}}},
      {"7 with six presets resets the element", 0, 2, {7.0}, false,
       {{55, 55, 10}, {55, 55, 55}}, {{55, 55, 1}, {55, 55, 55}}},
      {"6 is just beyond the bank", 0, 1, {6.0}, false,
       {{55, 10, 55}, {55, 55, 55}}, {{55, 1, 55}, {55, 55, 55}}},
      {"-0.4 selects preset 0, -0.6 resets, 5.4 selects preset 5", 0, 0, {-0.4, -0.6, 5.4}, false,
       {{20, 10, 25}, {55, 55, 55}}, {{30, 1, 35}, {55, 55, 55}}},
      {"halves round away from zero", 0, 0, {0.5, 1.5, 4.49}, false,
       {{21, 22, 24}, {55, 55, 55}}, {{31, 32, 34}, {55, 55, 55}}},
      {"NaN, infinity and huge values reset", 1, 0, {kNaN, kInf, -1e300}, false,
       {{55, 55, 55}, {10, 10, 10}}, {{55, 55, 55}, {1, 1, 1}}},
      // The resize flag goes with the last value only.
      {"one value with resize shrinks the group", 0, 0, {1.0}, true,
       {{21}, {55, 55, 55}}, {{31}, {55, 55, 55}}},
      {"resize after the second value", 0, 0, {1.0, 2.0}, true,
       {{21, 22}, {55, 55, 55}}, {{31, 32}, {55, 55, 55}}},
      {"resize with no values resets the whole group", 0, 0, {}, true,
       {{10, 10, 10}, {55, 55, 55}}, {{1, 1, 1}, {55, 55, 55}}},
  };
  buildWithMarkers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    change("sat-mode", c.group, c.first, c.elements, c.resize);
    EXPECT_EQ(values("sat.drive"), c.drive);
    EXPECT_EQ(values("sat.curve"), c.curve);
    // The band registry is not touched by the saturation selector.
    EXPECT_EQ(values("band.drive"), (Groups{{55.0}, {55.0}}));
    setMarkers();
  }
}

TEST_F(CRegistrySelectorTest, SelectionReachesTheAudioSide) {
  buildWithMarkers();
  collector_->processQueue();
  change("sat-mode", 0, 1, {3.0});
  change("band-mode", 1, 0, {2.0});
  collector_->processQueue();
  EXPECT_EQ(param("sat.drive")->getProcessValues().getGroupValues(0)[1], 23.0);
  EXPECT_EQ(param("sat.curve")->getProcessValues().getGroupValues(0)[1], 33.0);
  EXPECT_EQ(param("band.drive")->getProcessValues().getGroupValues(1)[0], 42.0);
}

TEST_F(CRegistrySelectorTest, UndoSelectsThePreviousPresetAgainInsteadOfRestoringValues) {
  buildWithMarkers();
  change("sat-mode", 0, 0, {1.0, 1.0, 1.0});
  EXPECT_EQ(values("sat.drive")[0], (std::vector<f64>{21, 21, 21}));
  // A tweak outside any undo record: undo must not bring it back.
  change("sat.drive", 0, 0, {66.0});

  auto* record = new CAudioParamUndoData(CString("Sat mode"), false, 0xFFFFFFFFu);
  change("sat-mode", 0, 0, {3.0, 4.0, 5.0}, false, record);
  EXPECT_EQ(values("sat.drive")[0], (std::vector<f64>{23, 24, 25}));
  // The record holds the selector alone; the store preset's values stay out.
  EXPECT_NE(record->findParamEntry(CString("plugin.modMain.sat-mode")), nullptr);
  EXPECT_EQ(record->findParamEntry(CString("plugin.modMain.sat.drive")), nullptr);
  EXPECT_EQ(record->findParamEntry(CString("plugin.modMain.sat.curve")), nullptr);
  EXPECT_EQ(record->getEntryCount(), 1u);
  undo_->addEntry(record);

  i32 position = 0;
  EXPECT_EQ(historyTitles(&position).back(), "Sat mode");
  undo_->setPosition(position - 1, true);
  EXPECT_EQ(values("sat-mode")[0], (std::vector<f64>{1, 1, 1}));
  EXPECT_EQ(values("sat.drive")[0], (std::vector<f64>{21, 21, 21}));
  EXPECT_EQ(values("sat.curve")[0], (std::vector<f64>{31, 31, 31}));
  undo_->setPosition(position, true);
  EXPECT_EQ(values("sat.drive")[0], (std::vector<f64>{23, 24, 25}));
  EXPECT_EQ(values("sat.curve")[0], (std::vector<f64>{33, 34, 35}));
}

TEST_F(CRegistrySelectorTest, PresetHoldingTheSelectorAppliesTheStorePresetsOfEveryGroup) {
  buildWithMarkers();
  CAudioPreset preset;
  fillPreset(preset, "TRMB:Modes",
             {{"sat-mode", "audio.modMain.sat-mode", {{1.0, 2.0, 3.0}, {4.0, 5.0, 0.0}}},
              {"band-mode", "audio.modMain.band-mode", {{2.0}, {1.0}}}});
  const CByteBuffer bytes = presetBytes(preset);
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  ASSERT_EQ(master_->activatePreset(reader, 0, -1), nullptr);
  EXPECT_EQ(values("sat.drive"), (Groups{{21, 22, 23}, {24, 25, 20}}));
  EXPECT_EQ(values("sat.curve"), (Groups{{31, 32, 33}, {34, 35, 30}}));
  EXPECT_EQ(values("band.drive"), (Groups{{42}, {41}}));

  // The activation's undo entry holds the selectors, not the store values:
  // undoing it selects the earlier presets again.
  const CAudioParamUndoHistory* history = undo_->getInstalledHistory();
  ASSERT_NE(history, nullptr);
  const CAudioParamUndoData* entry = history->getEntry(history->getCount() - 1);
  EXPECT_NE(entry->findParamEntry(CString("plugin.modMain.sat-mode")), nullptr);
  EXPECT_EQ(entry->findParamEntry(CString("plugin.modMain.sat.drive")), nullptr);
  EXPECT_EQ(entry->findParamEntry(CString("plugin.modMain.band.drive")), nullptr);
  i32 position = 0;
  historyTitles(&position);
  undo_->setPosition(position - 1, true);
  EXPECT_EQ(values("sat-mode"), (Groups{{0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(values("sat.drive"), (Groups{{20, 20, 20}, {20, 20, 20}}));
  EXPECT_EQ(values("band.drive"), (Groups{{40}, {40}}));
}

TEST_F(CRegistrySelectorTest, StoreBankComesFromTheNamedStore) {
  build();
  EXPECT_EQ(storePresetCount(sat_), 6);
  EXPECT_EQ(str(sat_->getStoreBank()->getPreset(5)->getName()), "KLXT:Sat5");
  EXPECT_EQ(storePresetCount(band_), 3);

  CAppData::getLocal().setData(CString("empty-list"), listBytes({}), nullptr, kAppDataTagPresetList);
  CAudioPresetBank first;
  first.setPresetCount(2);
  CAudioPresetBank second;
  second.setPresetCount(4);
  CAppData::getLocal().setData(CString("two-banks"), listBytes({&first, &second}), nullptr, kAppDataTagPresetList);
  const struct {
    const char* storeName;
    bool enumerated;
    i32 presets; // -1: no store bank
  } cases[] = {
      {"/band-presets", true, 3}, // the maker-wide store
      {"band-presets", true, -1}, // not in the product's store
      {"sat-presets", true, 6},
      {"/sat-presets", true, -1},
      {"", true, -1},
      {"no-such-item", true, -1},
      {"empty-list", true, -1},   // a bank count of 0
      {"two-banks", true, 2},     // the first bank only
      {"sat-presets", false, -1}, // only enumerated registries read a store
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storeName);
    EXPECT_EQ(initExtraRegistry("store" + std::to_string(n++), c.storeName, c.enumerated), "");
    EXPECT_EQ(storePresetCount(extra_), c.presets);
  }
}

TEST_F(CRegistrySelectorTest, DamagedStoreItemFailsInitNamingTheRegistry) {
  build();
  CAudioPresetBank bank;
  bank.setName(CString("Saturation"));
  bank.setPresetCount(3);
  for (int i = 0; i < 3; ++i)
    fillPreset(*bank.getPreset(i), "KLXT:S" + std::to_string(i), {{"drive", "audio.modMain.sat.drive", {{1.0}}}});
  const CByteBuffer good = listBytes({&bank});
  auto cut = [&good](u32 size) {
    CByteBuffer bytes = good;
    bytes.resize(size);
    return bytes;
  };
  const struct {
    const char* what;
    CByteBuffer bytes;
  } cases[] = {
      {"count cut short", bytesOf({1, 0})},
      {"count 1, nothing after it", bytesOf({1, 0, 0, 0})},
      {"bank cut in its name", cut(6)},
      {"bank cut in half", cut(good.size() / 2)},
      {"bank one byte short", cut(good.size() - 1)},
      {"bank count beyond the data", bytesOf({1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F})},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string item = "broken" + std::to_string(n);
    const std::string name = "broken-registry" + std::to_string(n++);
    CAppData::getLocal().setData(CString(item.c_str()), c.bytes, nullptr, kAppDataTagPresetList);
    const std::string lines = initExtraRegistry(name, item.c_str());
    EXPECT_NE(lines, "");
    EXPECT_NE(lines.find(name), std::string::npos) << lines;
    EXPECT_EQ(extra_->getStoreBank(), nullptr);
  }
}

TEST_F(CRegistrySelectorTest, WithoutStoreBankTheSelectorChangesNothing) {
  // The product's store holds a list of no bank.
  CAppData::getLocal().setData(CString("sat-presets"), listBytes({}), nullptr, kAppDataTagPresetList);
  CInstanceOptions options;
  options.satPresets = 0;
  buildWithMarkers(options);
  ASSERT_EQ(sat_->getStoreBank(), nullptr);
  change("sat-mode", 0, 0, {2.0, 9.0, -1.0});
  change("sat-mode", 1, 0, {}, true);
  EXPECT_EQ(values("sat.drive"), (Groups{{55, 55, 55}, {55, 55, 55}}));
  EXPECT_EQ(values("sat-mode")[0], (std::vector<f64>{2.0, 9.0, -1.0}));
}

TEST_F(CRegistrySelectorTest, EnumeratedRegistriesHoldTheirParametersAlone) {
  build();
  EXPECT_EQ(param("sat-mode")->getSelectorRegistry(), sat_);
  EXPECT_EQ(param("band-mode")->getSelectorRegistry(), band_);
  EXPECT_EQ(param("gain")->getSelectorRegistry(), nullptr);
  // Each parameter is held by its own registry, and not by the master
  // registry whose prefix it also begins with.
  const struct {
    const char* shortName;
    CAudioParamRegistry* owner;
    const char* nameInOwner;
  } cases[] = {{"sat.drive", sat_, "drive"},
               {"sat.curve", sat_, "curve"},
               {"band.drive", band_, "drive"},
               {"sat-mode", master_, "sat-mode"},
               {"band-mode", master_, "band-mode"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortName);
    EXPECT_EQ(c.owner->findParam(CString(c.nameInOwner)), param(c.shortName));
    if (c.owner != master_) {
      EXPECT_EQ(master_->findParam(CString(c.shortName)), nullptr);
    }
  }
  // A master preset neither captures nor applies the enumerated parameters.
  CAudioPreset captured;
  master_->captureState(captured, -1);
  EXPECT_EQ(captured.findData(CString("sat.drive")), nullptr);
  EXPECT_EQ(captured.findData(CString("band.drive")), nullptr);
  EXPECT_NE(captured.findData(CString("sat-mode")), nullptr);
}

TEST_F(CRegistrySelectorTest, PersistentParametersAreNeitherAppliedNorReset) {
  // A persistent declaration in the saturation area, and store presets that hold it.
  CObject* satDecls = shared_->findObject(CString("audio.modMain.sat"));
  ASSERT_NE(satDecls, nullptr);
  auto* keep = collectortest::addChild<CAudioParamDef>(satDecls, "audio:param", "keep");
  ASSERT_EQ(collectortest::initWith(keep, {{"element-size", "1"},
                                           {"is-persistent", "true"},
                                           {"converter", "shared::audio.paramcvt.real"},
                                           {"min-values", "0"},
                                           {"max-values", "100"},
                                           {"def-values", "3,3,3;3,3,3"}}),
            "");
  CAudioPresetBank bank;
  bank.setPresetCount(2);
  for (int i = 0; i < 2; ++i) {
    fillSatPreset(*bank.getPreset(i), i);
    bank.getPreset(i)->setData(CString("keep"), floatBlock("audio.modMain.sat.keep", {{90.0 + i}}));
  }
  CAppData::getLocal().setData(CString("sat-presets"), listBytes({&bank}), nullptr, kAppDataTagPresetList);
  CInstanceOptions options;
  options.satPresets = 0;
  buildWithMarkers(options);
  ASSERT_EQ(storePresetCount(sat_), 2);
  ASSERT_EQ(sat_->findParam(CString("keep")), param("sat.keep"));
  // The registry's first walk binds the new parameter's declaration.
  CAudioPreset scratch;
  sat_->captureState(scratch, -1);
  change("sat.keep", 0, 0, {7.0, 7.0, 7.0}, true);

  // Presets 1 and 0, then 2 (beyond the bank): a reset of element 2.
  change("sat-mode", 0, 0, {1.0, 0.0, 2.0});
  EXPECT_EQ(values("sat.drive")[0], (std::vector<f64>{21, 20, 10}));
  EXPECT_EQ(values("sat.keep")[0], (std::vector<f64>{7, 7, 7}));
  change("sat-mode", 0, 0, {}, true);
  EXPECT_EQ(values("sat.drive")[0], (std::vector<f64>{10, 10, 10}));
  EXPECT_EQ(values("sat.keep")[0], (std::vector<f64>{7, 7, 7}));
  ASSERT_EQ(sat_->resetParams(CAudioParamChangeContext{}, 0, 1, false), nullptr);
  ASSERT_EQ(sat_->resetParams(CAudioParamChangeContext{}, -1, -1, true), nullptr);
  EXPECT_EQ(values("sat.keep")[0], (std::vector<f64>{7, 7, 7}));
}

TEST_F(CRegistrySelectorTest, ResetParamsRestoresOneElementOrOneGroup) {
  buildWithMarkers();
  ASSERT_EQ(sat_->resetParams(CAudioParamChangeContext{}, 1, 2, false), nullptr);
  EXPECT_EQ(values("sat.drive"), (Groups{{55, 55, 55}, {55, 55, 10}}));
  EXPECT_EQ(values("sat.curve"), (Groups{{55, 55, 55}, {55, 55, 1}}));
  ASSERT_EQ(sat_->resetParams(CAudioParamChangeContext{}, 0, -1, false), nullptr);
  EXPECT_EQ(values("sat.drive"), (Groups{{10, 10, 10}, {55, 55, 10}}));
  // Into a caller's undo record: one step that undoes the reset.
  auto* record = new CAudioParamUndoData(CString("Reset"), false, 0xFFFFFFFFu);
  ASSERT_EQ(band_->resetParams(CAudioParamChangeContext{record, nullptr, false}, 0, -1, false), nullptr);
  EXPECT_EQ(values("band.drive"), (Groups{{10}, {55}}));
  undo_->addEntry(record);
  i32 position = 0;
  historyTitles(&position);
  undo_->setPosition(position - 1, true);
  EXPECT_EQ(values("band.drive"), (Groups{{55}, {55}}));
  // Every scope and batch is closed.
  EXPECT_EQ(collector_->getUpdateDepth(), 0);
  EXPECT_EQ(collector_->getUpdateBatchCount(), 0);
}

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CRegistrySelectorThreads = CRegistrySelectorTest;

TEST_F(CRegistrySelectorThreads, SelectionsAndPresetOperationsFromTwoThreadsFinish) {
  build();
  CAudioPreset preset;
  fillPreset(preset, "TRMB:Modes", {{"sat-mode", "audio.modMain.sat-mode", {{1.0, 2.0, 3.0}}}});
  const CByteBuffer bytes = presetBytes(preset);
  std::atomic<bool> failed{false};
  // One thread selects (as host automation would) while another activates
  // master presets holding the selector and captures the saturation area.
  std::thread selector([this] {
    for (int i = 0; i < 200; ++i) {
      CAudioParam* p = param("sat-mode");
      const std::vector<f64> value = {static_cast<f64>(i % 7)};
      CAudioParamChange c = collectortest::floatChange(0, i % 3, value);
      c.setLayout(p->getValues().getLayout());
      p->applyChange(c, nullptr, CAudioParamChangeContext{});
    }
  });
  std::thread presets([&] {
    for (int i = 0; i < 200; ++i) {
      CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
      CError* error = master_->activatePreset(reader, 0, -1);
      if (error != nullptr) {
        failed = true;
        destroyError(error);
      }
      CAudioPreset captured;
      sat_->captureState(captured, 0);
    }
  });
  selector.join();
  presets.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(collector_->getUpdateDepth(), 0);
  EXPECT_EQ(collector_->getUpdateBatchCount(), 0);
}

// Automation of a selector on the processing thread: the preset it selects is
// the main thread's work, so the change goes there whole and reaches the
// audio side together with the preset's values.
TEST_F(CRegistrySelectorThreads, ASelectionOnTheProcessingThreadIsMadeOnTheMainThread) {
  buildWithMarkers();
  collector_->processQueue();
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  CAudioParam* selector = param("sat-mode");
  const std::vector<f64> three = {3.0};
  CAudioParamChange selection = collectortest::floatChange(0, 1, three);
  selection.setLayout(selector->getValues().getLayout());
  test::CRealtimeCounts counts;
  std::thread([&] {
    CAudioParamRealtimeScope realtime;
    test::CRealtimeCounter::start();
    selector->applyChange(selection, nullptr, CAudioParamChangeContext{});
    collector_->processQueue();
    counts = test::CRealtimeCounter::stop();
  }).join();
  EXPECT_EQ(values("sat-mode")[0][1], 0.0);
  EXPECT_EQ(values("sat.drive")[0][1], 55.0);
  loop.runUntilIdle();
  CMainLoop::setMain(nullptr);
  EXPECT_EQ(values("sat-mode")[0][1], 3.0);
  EXPECT_EQ(values("sat.drive")[0][1], 23.0);
  collector_->processQueue();
  EXPECT_EQ(param("sat-mode")->getProcessValues().getGroupValues(0)[1], 3.0);
  EXPECT_EQ(param("sat.drive")->getProcessValues().getGroupValues(0)[1], 23.0);
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
  }
}

} // namespace
} // namespace kel::registrytest
