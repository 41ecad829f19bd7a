// The master registry's programs (list, switching with one undo history per
// program, renaming, the name listener), the start-up program, the default
// preset, the master reset and the A/B shadow preset.

#include "Support/CAudioParamRegistryTestSupport.h"

#include "Core/IO/CMemoryReader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kel::registrytest {
namespace {

// Counts the registry's notifications (key 0) and keeps their senders.
class CNotificationCounter : public CUpdateListener {
public:
  void update(const CUpdateRecord* record) override { senders.push_back(record != nullptr ? record->sender : nullptr); }
  std::vector<void*> senders;
};

std::vector<std::string> factoryNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    names.push_back("TRMB:P" + std::to_string(i));
  return names;
}

class CRegistryPrograms : public CRegistryTest {
protected:
  // The instance started from the stored default preset (instance name "Kept",
  // gain -6), which is also what the master reset returns to.
  void expectStoredDefaultTaken();

  std::vector<std::string> programNames(bool fromFactory, i32* current = nullptr) {
    CStringList names;
    i32 index = -7;
    master_->getProgramNames(fromFactory, &names, &index);
    if (current != nullptr)
      *current = index;
    return decltest::strings(names);
  }

  // The default values of a float parameter, group by group.
  Groups defaults(const std::string& shortName) {
    const CAudioParamStorage& storage = param(shortName)->getDefaults();
    Groups out(static_cast<size_t>(storage.getGroupCount()));
    for (i32 g = 0; g < storage.getGroupCount(); ++g)
      out[g].assign(storage.getGroupValues(g), storage.getGroupValues(g) + storage.getElementCount(g));
    return out;
  }

  // A user edit of the preset-name parameter (source: the parameter itself).
  void typeName(const char* text, i32 group = 0) {
    param("preset-name")->setString(group, 0, CString(text), nullptr, nullptr, CAudioParamChangeContext{});
  }

  void setDefaultFrom(const CByteBuffer& bytes) {
    CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
    master_->setDefaultPreset(reader);
  }

  void activateBank(const CAudioPresetBank& bank) {
    const CByteBuffer bytes = bankBytes(bank);
    CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
    ASSERT_EQ(master_->activateBank(reader, 0), nullptr);
  }

  // Runs a and b on two threads, each count times; false when they did not
  // finish. A lock-order fault leaves both threads waiting for each other for
  // ever: after a generous guard (no speed limit; the loops take well under a
  // second) they are left blocked and the instance they hold is abandoned, so
  // that the rest of the suite still runs.
  bool runTogether(int count, std::function<void(int)> a, std::function<void(int)> b) {
    auto finished = std::make_shared<std::atomic<int>>(0);
    std::thread first([=] {
      for (int i = 0; i < count; ++i)
        a(i);
      ++*finished;
    });
    std::thread second([=] {
      for (int i = 0; i < count; ++i)
        b(i);
      ++*finished;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished->load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (finished->load() < 2) {
      first.detach();
      second.detach();
      // Kept reachable: the blocked threads still point into it.
      static std::vector<CObject*>* abandoned = new std::vector<CObject*>();
      abandoned->push_back(root_);
      root_ = nullptr;
      return false;
    }
    first.join();
    second.join();
    return true;
  }
};

TEST_F(CRegistryPrograms, ProgramListFromSessionBankAndFactoryRom) {
  build({.factoryNames = {"TRMB:Default", "TRMB:Bright", "TRMB:Dark"}});
  master_->renamePreset(1, CString("Shiny"), nullptr);
  master_->setCurrentProgram(2, nullptr);

  EXPECT_EQ(master_->getProgramCount(), 3);
  i32 current = 0;
  EXPECT_EQ(programNames(false, &current), (std::vector<std::string>{"TRMB:Default", "TRMB:Shiny", "TRMB:Dark"}));
  EXPECT_EQ(current, 2);
  // The Factory ROM stays as read, and has no current program.
  EXPECT_EQ(programNames(true, &current), (std::vector<std::string>{"TRMB:Default", "TRMB:Bright", "TRMB:Dark"}));
  EXPECT_EQ(current, -1);
  EXPECT_EQ(str(master_->getCurrentProgramName()), "TRMB:Dark");
  EXPECT_EQ(str(master_->getProgramName(1)), "TRMB:Shiny");
  EXPECT_EQ(str(master_->getProgramName(-1)), "");
  EXPECT_EQ(str(master_->getProgramName(3)), "");

  // A list that held more names is cut to the program count.
  CStringList names;
  for (const char* text : {"a", "b", "c", "d", "e"})
    names.add(text);
  master_->getProgramNames(false, &names, nullptr);
  EXPECT_EQ(decltest::strings(names), (std::vector<std::string>{"TRMB:Default", "TRMB:Shiny", "TRMB:Dark"}));

  // Other registries have no programs.
  for (CAudioParamRegistry* other : {io_, sat_, band_}) {
    SCOPED_TRACE(str(other->getId()));
    CStringList list;
    list.add("stale");
    i32 index = 5;
    other->getProgramNames(false, &list, &index);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(index, -1);
    other->getProgramNames(true, &list, &index);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(other->getProgramCount(), 0);
    EXPECT_EQ(other->getCurrentProgram(), 0);
    EXPECT_EQ(str(other->getCurrentProgramName()), "");
    EXPECT_EQ(str(other->getProgramName(0)), "");
  }
}

TEST_F(CRegistryPrograms, WithoutFactoryBankTheListIsTheDefaultProgram) {
  build();
  i32 current = -7;
  EXPECT_EQ(programNames(false, &current), (std::vector<std::string>{"TRMB:Default"}));
  EXPECT_EQ(current, 0);
  EXPECT_TRUE(programNames(true).empty());
  EXPECT_EQ(master_->getProgramCount(), 1);
}

TEST_F(CRegistryPrograms, SwitchingKeepsEachProgramsEditsAndUndoHistory) {
  build({.factoryNames = factoryNames(6)});
  master_->setCurrentProgram(2, nullptr);
  EXPECT_EQ(values("gain"), (Groups{{2.0}}));
  EXPECT_EQ(presetName(), "P2");
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start"}));

  // Program 2: two edits, the second undone (a redo tail to keep as well).
  edit("gain", {7.0}, 0, "Edit 2a");
  edit("freq", {555.0}, 1, "Edit 2b");
  undo_->setPosition(1, true);
  EXPECT_EQ(values("freq"), (Groups{{102.0}, {1002.0}}));

  // Program 5 starts from its stored state with a history of its own.
  master_->setCurrentProgram(5, nullptr);
  EXPECT_EQ(values("gain"), (Groups{{5.0}}));
  EXPECT_EQ(presetName(), "P5");
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start"}));
  edit("gain", {-3.0}, 0, "Edit 5");

  // Back to 2: its edits and its history, position included.
  master_->setCurrentProgram(2, nullptr);
  EXPECT_EQ(values("gain"), (Groups{{7.0}}));
  EXPECT_EQ(values("freq"), (Groups{{102.0}, {1002.0}}));
  EXPECT_EQ(presetName(), "P2");
  i32 position = -1;
  EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "Edit 2a", "Edit 2b"}));
  EXPECT_EQ(position, 1);
  // The history works on the values it was made for.
  undo_->setPosition(0, true);
  EXPECT_EQ(values("gain"), (Groups{{2.0}}));
  undo_->setPosition(2, true);
  EXPECT_EQ(values("gain"), (Groups{{7.0}}));
  EXPECT_EQ(values("freq"), (Groups{{102.0}, {555.0}}));

  // Program 5 kept its own in between.
  master_->setCurrentProgram(5, nullptr);
  EXPECT_EQ(values("gain"), (Groups{{-3.0}}));
  EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "Edit 5"}));
  EXPECT_EQ(position, 1);
  // The programs' names did not move with the switches.
  EXPECT_EQ(str(master_->getProgramName(2)), "TRMB:P2");
  EXPECT_EQ(str(master_->getProgramName(5)), "TRMB:P5");
}

TEST_F(CRegistryPrograms, SwitchNotifiesWithTheCallersSender) {
  build({.factoryNames = factoryNames(3)});
  CNotificationCounter listener;
  listener.setNotifier(master_, 0);
  int token = 0;
  master_->setCurrentProgram(1, &token);
  ASSERT_FALSE(listener.senders.empty());
  EXPECT_EQ(listener.senders.back(), &token);
  EXPECT_EQ(master_->getCurrentProgram(), 1);
}

TEST_F(CRegistryPrograms, CurrentOrOutOfRangeIndexChangesNothing) {
  build({.factoryNames = factoryNames(3)});
  master_->setCurrentProgram(1, nullptr);
  edit("gain", {9.0}, 0, "Edit");
  typeName("Mine");
  CNotificationCounter listener;
  listener.setNotifier(master_, 0);
  CNotificationCounter ioListener;
  ioListener.setNotifier(io_, 0);
  const int announcements = undo_->announcements;
  io_->setCurrentProgram(2, nullptr);

  for (const i32 index : {1, -1, 3, 1000}) {
    SCOPED_TRACE(index);
    master_->setCurrentProgram(index, nullptr);
    EXPECT_EQ(master_->getCurrentProgram(), 1);
    EXPECT_EQ(values("gain"), (Groups{{9.0}}));
    EXPECT_EQ(presetName(), "Mine");
    EXPECT_EQ(programNames(false), (std::vector<std::string>{"TRMB:P0", "TRMB:Mine", "TRMB:P2"}));
    i32 position = -1;
    EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "Edit"}));
    EXPECT_EQ(position, 1);
  }
  EXPECT_TRUE(listener.senders.empty());
  EXPECT_TRUE(ioListener.senders.empty());
  // The history was never moved.
  EXPECT_EQ(undo_->announcements, announcements);
}

TEST_F(CRegistryPrograms, RenamingTheCurrentProgramIsAnUndoStepOthersAreNot) {
  build({.factoryNames = factoryNames(6)});
  master_->setCurrentProgram(1, nullptr);
  CNotificationCounter listener;
  listener.setNotifier(master_, 0);
  int token = 0;

  master_->renamePreset(4, CString("Renamed"), &token);
  EXPECT_EQ(str(master_->getProgramName(4)), "TRMB:Renamed");
  EXPECT_EQ(presetName(), "P1");
  EXPECT_EQ(historyTitles().size(), 1u);
  EXPECT_EQ(listener.senders, (std::vector<void*>{&token}));

  listener.senders.clear();
  master_->renamePreset(1, CString("Mine"), &token);
  EXPECT_EQ(str(master_->getProgramName(1)), "TRMB:Mine");
  EXPECT_EQ(presetName(), "Mine");
  i32 position = -1;
  EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "Program name change"}));
  EXPECT_EQ(position, 1);
  // The registry's own change of the parameter does not come back through
  // its name listener: one notification.
  EXPECT_EQ(listener.senders, (std::vector<void*>{&token}));

  // Undoing the rename brings the old name back to the parameter and, through
  // the name listener, to the program.
  undo_->setPosition(0, true);
  EXPECT_EQ(presetName(), "P1");
  EXPECT_EQ(str(master_->getProgramName(1)), "TRMB:P1");

  // Indexes outside the Session Bank: nothing.
  listener.senders.clear();
  master_->renamePreset(6, CString("Nowhere"), &token);
  master_->renamePreset(-1, CString("Nowhere"), &token);
  io_->renamePreset(1, CString("Nowhere"), &token);
  EXPECT_EQ(programNames(false),
            (std::vector<std::string>{"TRMB:P0", "TRMB:P1", "TRMB:P2", "TRMB:P3", "TRMB:Renamed", "TRMB:P5"}));
  EXPECT_TRUE(listener.senders.empty());
}

TEST_F(CRegistryPrograms, UserEditOfThePresetNameRenamesTheCurrentProgram) {
  build({.factoryNames = factoryNames(3)});
  master_->setCurrentProgram(2, nullptr);
  CNotificationCounter listener;
  listener.setNotifier(master_, 0);

  typeName("Typed");
  EXPECT_EQ(str(master_->getCurrentProgramName()), "TRMB:Typed");
  EXPECT_EQ(str(master_->getProgramName(0)), "TRMB:P0");
  EXPECT_EQ(listener.senders, (std::vector<void*>{master_}));
  // No undo step of the registry's own: the edit carried no record.
  EXPECT_EQ(historyTitles().size(), 1u);

  // Another group of the parameter does not name the program.
  listener.senders.clear();
  typeName("Elsewhere", 1);
  EXPECT_EQ(str(master_->getCurrentProgramName()), "TRMB:Typed");
  EXPECT_TRUE(listener.senders.empty());

  // The name follows the program: switching away and back keeps it.
  master_->setCurrentProgram(0, nullptr);
  EXPECT_EQ(presetName(), "P0");
  master_->setCurrentProgram(2, nullptr);
  EXPECT_EQ(presetName(), "Typed");
}

TEST_F(CRegistryPrograms, MasterResetRestoresStorableParametersOnly) {
  build({.factoryNames = factoryNames(3)});
  // Non-master registries have no master reset.
  io_->activateDefaultPreset();
  EXPECT_EQ(historyTitles().size(), 1u);

  master_->setCurrentProgram(1, nullptr);
  const struct {
    const char* name;
    i32 group;
    f64 value;
    Groups after;
  } cases[] = {
      {"gain", 0, 5.0, {{0.0}}},
      {"freq", 1, 2000.0, {{100.0}, {1000.0}}},
      {"io.sidechain-mute", 0, 1.0, {{0.0}}},
      {"persist", 0, 7.0, {{7.0}}},  // persistent: kept
      {"global", 0, 8.0, {{8.0}}},   // global only: kept
      {"volatile", 0, 9.0, {{9.0}}}, // not storable: kept
  };
  for (const auto& c : cases)
    set(c.name, c.value, c.group);
  typeName("Something");
  const Groups gainBefore = values("gain");
  const Groups freqBefore = values("freq");
  ASSERT_EQ(str(master_->getCurrentProgramName()), "TRMB:Something");
  const size_t entries = historyTitles().size();

  master_->activateDefaultPreset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(values(c.name), c.after);
  }
  EXPECT_EQ(presetName(), "Default");
  EXPECT_EQ(str(master_->getCurrentProgramName()), "TRMB:Default");
  EXPECT_EQ(master_->getCurrentProgram(), 1);
  EXPECT_EQ(str(master_->getProgramName(0)), "TRMB:P0");
  i32 position = -1;
  const std::vector<std::string> titles = historyTitles(&position);
  ASSERT_EQ(titles.size(), entries + 1);
  EXPECT_EQ(titles.back(), "Master reset");
  EXPECT_EQ(position, static_cast<i32>(entries));

  // One step undoes the whole reset, the name included.
  undo_->setPosition(position - 1, true);
  EXPECT_EQ(values("gain"), gainBefore);
  EXPECT_EQ(values("freq"), freqBefore);
  EXPECT_EQ(presetName(), "Something");
  EXPECT_EQ(str(master_->getCurrentProgramName()), "TRMB:Something");
}

TEST_F(CRegistryPrograms, StartupWithoutStoredDefaultResetsTheInstanceName) {
  build({.factoryNames = {"TRMB:F0", "TRMB:F1"}});
  EXPECT_FALSE(master_->isDefaultPresetLoaded());
  EXPECT_EQ(str(param("instance-name")->getString(0, 0)), "Instance");
  EXPECT_GE(param("instance-name")->getValues().getElementCount(0), 1);
  EXPECT_EQ(programNames(false), (std::vector<std::string>{"TRMB:F0", "TRMB:F1"}));
  // Program 0 came with its name.
  EXPECT_EQ(presetName(), "F0");
}

TEST_F(CRegistryPrograms, StartupWithStoredDefaultTakesItAsProgramZeroAndDefaults) {
  build({.factoryNames = {"TRMB:F0", "TRMB:F1"}, .storeDefaultPreset = true});
  expectStoredDefaultTaken();
}

// A default an earlier version kept in the product's own store still counts
// until the user sets another.
TEST_F(CRegistryPrograms, StartupTakesADefaultAnEarlierVersionStoredLocally) {
  build({.factoryNames = {"TRMB:F0", "TRMB:F1"}, .storeDefaultPreset = true, .defaultPresetInLocalStore = true});
  expectStoredDefaultTaken();
}

void CRegistryPrograms::expectStoredDefaultTaken() {
  EXPECT_TRUE(master_->isDefaultPresetLoaded());
  EXPECT_EQ(str(param("instance-name")->getString(0, 0)), "Kept");
  EXPECT_EQ(programNames(false), (std::vector<std::string>{"TRMB:Stored default", "TRMB:F1"}));
  EXPECT_EQ(programNames(true), (std::vector<std::string>{"TRMB:F0", "TRMB:F1"}));
  EXPECT_EQ(presetName(), "Stored default");
  EXPECT_EQ(values("gain"), (Groups{{-6.0}}));
  // What the stored preset lacks keeps one group holding its defaults.
  EXPECT_EQ(values("freq"), (Groups{{100.0}, {}}));
  // The stored preset is also what the master reset returns to.
  EXPECT_EQ(defaults("gain"), (Groups{{-6.0}}));
  set("gain", 5.0);
  master_->activateDefaultPreset();
  EXPECT_EQ(values("gain"), (Groups{{-6.0}}));
}

TEST_F(CRegistryPrograms, SetDefaultPresetChangesDefaultsNotValues) {
  build({.factoryNames = factoryNames(2)});
  master_->setCurrentProgram(1, nullptr);
  CNotificationCounter listener;
  listener.setNotifier(master_, 0);
  const size_t entries = historyTitles().size();

  CAudioPreset preset;
  fillPreset(preset, "TRMB:Chosen",
             {{"gain", "audio.modMain.gain", {{-12.0}}},
              {"freq", "audio.modMain.freq", {{200.0}, {2000.0}}},
              {"persist", "audio.modMain.persist", {{9.0}}}});
  setDefaultFrom(presetBytes(preset));

  EXPECT_EQ(values("gain"), (Groups{{1.0}}));
  EXPECT_EQ(values("freq"), (Groups{{101.0}, {1001.0}}));
  EXPECT_EQ(values("persist"), (Groups{{1.0}}));
  EXPECT_EQ(defaults("gain"), (Groups{{-12.0}}));
  EXPECT_EQ(defaults("freq"), (Groups{{200.0}, {2000.0}}));
  // Persistent parameters are no part of a default preset.
  EXPECT_EQ(defaults("persist"), (Groups{{1.0}}));
  EXPECT_EQ(master_->getCurrentProgram(), 1);
  EXPECT_EQ(programNames(false), (std::vector<std::string>{"TRMB:P0", "TRMB:P1"}));
  EXPECT_EQ(presetName(), "P1");
  EXPECT_EQ(historyTitles().size(), entries);
  EXPECT_TRUE(listener.senders.empty());

  // Bytes that are no preset change nothing.
  const char garbage[] = "not a preset at all";
  CByteBuffer bytes;
  bytes.resize(sizeof garbage);
  std::memcpy(bytes.data(), garbage, sizeof garbage);
  setDefaultFrom(bytes);
  setDefaultFrom(CByteBuffer());
  EXPECT_EQ(defaults("gain"), (Groups{{-12.0}}));

  // The master reset goes to the new defaults.
  master_->activateDefaultPreset();
  EXPECT_EQ(values("gain"), (Groups{{-12.0}}));
  EXPECT_EQ(values("freq"), (Groups{{200.0}, {2000.0}}));
  EXPECT_EQ(values("persist"), (Groups{{1.0}}));
}

TEST_F(CRegistryPrograms, ReplacedProgramsLoseTheirSavedHistory) {
  build({.factoryNames = factoryNames(3)});
  master_->setCurrentProgram(2, nullptr);
  edit("gain", {-2.0}, 0, "Edit 2");
  master_->setCurrentProgram(1, nullptr);
  edit("gain", {-1.0}, 0, "Edit 1");
  master_->setCurrentProgram(0, nullptr);
  edit("gain", {-5.0}, 0, "Edit 0");

  // A bank of two replaces programs 0 (current) and 1; program 2 stays.
  CAudioPresetBank bank;
  bank.setPresetCount(2);
  fillFactoryPreset(*bank.getPreset(0), "TRMB:New0", 10);
  fillFactoryPreset(*bank.getPreset(1), "TRMB:New1", 11);
  activateBank(bank);
  EXPECT_EQ(historyTitles().size(), 1u);

  master_->setCurrentProgram(1, nullptr);
  EXPECT_EQ(values("gain"), (Groups{{11.0}}));
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start"}));
  master_->setCurrentProgram(2, nullptr);
  EXPECT_EQ(values("gain"), (Groups{{-2.0}}));
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start", "Edit 2"}));
}

// The A/B comparison works alike in the master and in any other registry.
struct CShadowCase {
  const char* registry;
  const char* param;
};

class CRegistryProgramsShadow : public CRegistryPrograms, public testing::WithParamInterface<CShadowCase> {
protected:
  CAudioParamRegistry* registry() { return std::string(GetParam().registry) == "master" ? master_ : io_; }
  Groups value() { return values(GetParam().param); }
  void editTo(f64 v, const char* title) { edit(GetParam().param, {v}, 0, title); }
};

TEST_P(CRegistryProgramsShadow, ExchangeSwapsValuesAndUndoHistories) {
  build();
  editTo(3.0, "A1");

  // B starts as a copy of A: nothing changes.
  registry()->exchangeShadowPreset();
  EXPECT_EQ(value(), (Groups{{3.0}}));
  i32 position = -1;
  EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "A1"}));
  EXPECT_EQ(position, 1);
  EXPECT_EQ(str(master_->getCurrentProgramName()), "TRMB:Default");

  editTo(8.0, "B1");
  registry()->exchangeShadowPreset();
  EXPECT_EQ(value(), (Groups{{3.0}}));
  EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "A1"}));
  EXPECT_EQ(position, 1);

  // A's undo stays A's.
  undo_->setPosition(0, true);
  EXPECT_EQ(value(), (Groups{{0.0}}));
  registry()->exchangeShadowPreset();
  EXPECT_EQ(value(), (Groups{{8.0}}));
  EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "A1", "B1"}));
  EXPECT_EQ(position, 2);
  registry()->exchangeShadowPreset();
  EXPECT_EQ(value(), (Groups{{0.0}}));
  EXPECT_EQ(historyTitles(&position), (std::vector<std::string>{"Undo history start", "A1"}));
  EXPECT_EQ(position, 0);
  undo_->setPosition(1, true);
  EXPECT_EQ(value(), (Groups{{3.0}}));
}

TEST_P(CRegistryProgramsShadow, UpdateStoresTheCurrentStateAsB) {
  build();
  editTo(4.0, "U1");
  registry()->updateShadowPreset();
  editTo(6.0, "U2");
  registry()->exchangeShadowPreset();
  EXPECT_EQ(value(), (Groups{{4.0}}));
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start", "U1"}));
  registry()->exchangeShadowPreset();
  EXPECT_EQ(value(), (Groups{{6.0}}));
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start", "U1", "U2"}));

  // A later update replaces B.
  registry()->updateShadowPreset();
  editTo(2.0, "U3");
  registry()->exchangeShadowPreset();
  EXPECT_EQ(value(), (Groups{{6.0}}));
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start", "U1", "U2"}));
}

INSTANTIATE_TEST_SUITE_P(CRegistryPrograms, CRegistryProgramsShadow,
                         testing::Values(CShadowCase{"master", "gain"}, CShadowCase{"io", "io.sidechain-mute"}),
                         [](const testing::TestParamInfo<CShadowCase>& shadowCase) {
                           return std::string(shadowCase.param.registry);
                         });

using CRegistryProgramsThreads = CRegistryPrograms;

TEST_F(CRegistryProgramsThreads, MasterResetAndProgramChangesOnTwoThreadsBothFinish) {
  build({.factoryNames = factoryNames(4)});
  CAudioParamRegistry* master = master_;
  ASSERT_TRUE(runTogether(
      200, [master](int) { master->activateDefaultPreset(); },
      [master](int i) { master->setCurrentProgram(i % 4, nullptr); }))
      << "a master reset and a program change wait for each other";
  EXPECT_EQ(master_->getCurrentProgram(), 3);
}

// The name listener runs inside the preset-name parameter's update scope,
// while a program change holds the registry mutex and then takes that
// parameter's scope: the listener must not wait for the registry mutex.
TEST_F(CRegistryProgramsThreads, UserRenamesAndProgramChangesOnTwoThreadsBothFinish) {
  build({.factoryNames = factoryNames(4)});
  CAudioParamRegistry* master = master_;
  CAudioParam* name = param("preset-name");
  ASSERT_TRUE(runTogether(
      200,
      [name](int i) {
        name->setString(0, 0, CString(i % 2 == 0 ? "Even" : "Odd"), nullptr, nullptr, CAudioParamChangeContext{});
      },
      [master](int i) { master->setCurrentProgram(i % 4, nullptr); }))
      << "a user rename and a program change wait for each other";
  EXPECT_EQ(master_->getCurrentProgram(), 3);
}

} // namespace
} // namespace kel::registrytest
