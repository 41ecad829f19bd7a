/*
 * Drives the preset registries from end to end. Presets and banks are built in memory, turned into
 * bytes and given to a registry through a memory reader, and the effect is then checked on values,
 * defaults, undo titles, notifications and the audio side. The fixture's build() has to run before
 * its registries master_, io_, sat_ and band_ can be used. Process values follow the parameters'
 * own values only after collector_->processQueue(), so tests dispatch before they compare the two.
 * The last tests let automation run into an activation, first at one fixed moment through a
 * listener, then from free-running threads.
 */
#include "Support/CAudioParamRegistryTestSupport.h"
#include "CAudioPresetTestSupport.h"

#include "Core/CLog.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <thread>

namespace kel::registrytest {
namespace {

// Counts the registry's notifications (key 0) and keeps the last sender.
class CRegistryListener : public CUpdateListener {
public:
  // A null record is counted as well; the sender then becomes null instead of keeping the one from
  // an earlier notification.
  void update(const CUpdateRecord* record) override {
    ++count;
    sender = record != nullptr ? record->sender : nullptr;
  }
  int count = 0;
  void* sender = nullptr;
};

// Takes the same road as a preset file: the preset is written to bytes and parsed again by the
// registry. The result is null on success, otherwise an error that the caller has to take over.
// Group -1 addresses the whole registry; any other number sends the preset's data to that one
// group.
CError* activate(CAudioParamRegistry* registry, const CAudioPreset& preset, u32 includePersistent = 0,
                 i32 group = -1) {
  // The reader is given a bare pointer into this buffer, so the buffer has to live until the call
  // has returned.
  const CByteBuffer bytes = presetBytes(preset);
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  return registry->activatePreset(reader, includePersistent, group);
}

CError* activateBank(CAudioParamRegistry* registry, const CAudioPresetBank& bank) {
  const CByteBuffer bytes = bankBytes(bank);
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  return registry->activateBank(reader, 0);
}

// What acquirePreset wrote, read back.
std::unique_ptr<CAudioPreset> acquire(CAudioParamRegistry* registry, bool fromFactory, i32 index, i32 group,
                                      std::string* error = nullptr) {
  CWriteSeqBuffer out;
  CError* e = registry->acquirePreset(fromFactory, index, group, out);
  // An error ends here on both paths: its first line goes to the caller who asked for it,
  // otherwise it is destroyed. The null result then tells the test that the request was refused.
  if (e != nullptr) {
    if (error != nullptr)
      *error = decltest::firstLine(takeLines(e));
    else
      destroyError(e);
    return nullptr;
  }
  CByteBuffer bytes;
  out.getBytes(bytes);
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  auto preset = std::make_unique<CAudioPreset>();
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in a
  // function that returns one. After a failed read the preset is still returned, and the failure
  // is on record.
  EXPECT_EQ(preset->read(reader), nullptr);
  return preset;
}


// Text without a colon is all name and has an empty id. Later colons belong to the name, so
// "a:b:c" gives "a" and "b:c".
TEST(CAudioParamRegistryNames, SplitIdNameAtTheFirstColon) {
  const struct {
    const char* text;
    const char* id;
    const char* name;
  } cases[] = {{"TRMB:Mix Glue", "TRMB", "Mix Glue"}, {"a:b:c", "a", "b:c"}, {"no colon", "", "no colon"},
               {"", "", ""},                          {":x", "", "x"},     {"id:", "id", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start with old text, so a part that comes out empty proves that it was written
    // and not just left alone.
    CString id("stale");
    CString name("stale");
    splitIdName(CString(c.text), id, name);
    EXPECT_EQ(str(id), c.id);
    EXPECT_EQ(str(name), c.name);
    // Wide text splits alike.
    CString wide(c.text);
    // This code does not fit in one byte. It is added at the end and so lands in the name, which
    // is why the second round compares the id alone.
    wide.appendCode(0x20AC);
    splitIdName(wide, id, name);
    EXPECT_EQ(str(id), c.id);
  }
}

TEST_F(CRegistryTest, FactoryBankBecomesTheSessionBankAndStartsProgramZero) {
  // Factory preset i sets "gain" to i, so the gain checked in these tests also tells which program
  // was applied.
  build({.factoryNames = {"TRMB:Default", "TRMB:Bright", "TRMB:Dark"}});
  EXPECT_EQ(str(master_->getFactoryBank()->getName()), "Factory ROM");
  EXPECT_EQ(str(master_->getSessionBank()->getName()), "Session Bank");
  EXPECT_EQ(master_->getProgramCount(), 3);
  EXPECT_EQ(str(master_->getProgramName(2)), "TRMB:Dark");
  // Program 0 is the state and the defaults.
  EXPECT_EQ(values("gain"), (Groups{{0.0}}));
  EXPECT_EQ(values("freq"), (Groups{{100.0}, {1000.0}}));
  // The parameter holds the name without its id: "TRMB:Default" is split at the colon and
  // "Default" remains.
  EXPECT_EQ(presetName(), "Default");
  // Every registry heard of its parameters; the enumerated ones keep theirs alone.
  EXPECT_EQ(master_->findParam(CString("gain")), param("gain"));
  // Plain registries overlap: this parameter is a member of the master and of the routing
  // registry, each knowing it by the name that is left after its own prefix. An enumerated
  // registry takes its parameters out of the master's reach.
  EXPECT_EQ(master_->findParam(CString("io.sidechain")), param("io.sidechain"));
  EXPECT_EQ(io_->findParam(CString("sidechain")), param("io.sidechain"));
  EXPECT_EQ(master_->findParam(CString("sat.drive")), nullptr);
  EXPECT_EQ(sat_->findParam(CString("drive")), param("sat.drive"));
  // The remapping gave the parameters their declarations.
  ASSERT_NE(param("gain")->getInfo(), nullptr);
  // The parameter lives below "plugin.modMain" and its declaration below "audio.modMain";
  // replacing the first part of the name is what leads from one to the other.
  EXPECT_EQ(str(param("gain")->getInfo()->getFullName()), "audio.modMain.gain");
}

TEST_F(CRegistryTest, WithoutFactoryBankThereIsOneDefaultProgram) {
  build();
  EXPECT_EQ(master_->getProgramCount(), 1);
  EXPECT_EQ(str(master_->getProgramName(0)), "TRMB:Default");
  // The missing bank shows as an empty bank object, not as a null pointer, so its count can be
  // asked for directly.
  EXPECT_EQ(master_->getFactoryBank()->getPresetCount(), 0);
}

TEST_F(CRegistryTest, DamagedFactoryBankIsLoggedAndLeavesOneProgram) {
  const std::string path = folder_ + "/Broken.cbf";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a bank", f);
  std::fclose(f);
  build();
  // Created after build(), so that the lines it collects come from the second registry's start-up
  // and not from the fixture's.
  test::CRecordingConsole console;
  auto* registry = collectortest::addChild<CAudioParamRegistry>(root_, "audio:param-registry", "second-master");
  // Init reports no error although the file cannot be read as a bank. The damage shows in the log
  // alone, and the registry goes on with its single program.
  EXPECT_EQ(collectortest::initWith(registry, {{"id", "TRMB"},
                                               {"hierarchy", "other"},
                                               {"is-master", "true"},
                                               {"file", path.c_str()},
                                               {"param-collector", "^param-collector"}}),
            "");
  EXPECT_EQ(registry->getProgramCount(), 1);
  std::string logged;
  for (const std::string& line : console.lines)
    logged += line;
  EXPECT_NE(logged.find("second-master"), std::string::npos) << logged;
}

TEST_F(CRegistryTest, BanksAuthoredAsTextAreReadFromEmbeddedResources) {
  build();
  auto* master = collectortest::addChild<CAudioParamRegistry>(root_, "audio:param-registry", "text-master");
  ASSERT_EQ(collectortest::initWith(master, {{"id", "TRMB"},
                                             {"hierarchy", "plugin.modMain"},
                                             {"is-master", "true"},
                                             {"file", "registry-factory.cbf"},
                                             {"param-collector", "^param-collector"}}),
            "");
  i32 current = 0;
  CStringList names;
  master->getProgramNames(true, &names, &current);
  EXPECT_EQ(decltest::strings(names), (std::vector<std::string>{"TRMB:Init", "TRMB:Loud"}));
  const CAudioPreset* init = master->getFactoryBank()->getPreset(0);
  EXPECT_EQ(decodeFloatBlock(*init->findData(CString("freq"))), (Groups{{120.0}, {1200.0}}));

  // The local store has no such item on disk: the embedded default is read.
  auto* sat = collectortest::addChild<CAudioParamRegistry>(root_, "audio:param-registry", "text-sat");
  // The store name leads to a bank of two presets here, although this test puts no such item into
  // the application data.
  ASSERT_EQ(collectortest::initWith(sat, {{"id", "KLXT"},
                                          {"hierarchy", "plugin.modMain.sat"},
                                          {"is-enumerated", "true"},
                                          {"store-name", "registry-builtin-sat"},
                                          {"param-collector", "^param-collector"}}),
            "");
  ASSERT_NE(sat->getStoreBank(), nullptr);
  ASSERT_EQ(sat->getStoreBank()->getPresetCount(), 2);
  EXPECT_EQ(str(sat->getStoreBank()->getPreset(1)->getName()), "KLXT:Hard");
  EXPECT_EQ(decodeFloatBlock(*sat->getStoreBank()->getPreset(1)->findData(CString("drive"))), (Groups{{80.0}}));
}

// Entries are separated by spaces, and two spaces in a row make no empty entry. The left side may
// be empty, as in "=audio". In "a=b c" the first entry is good and the second, "c", has no equals
// sign, which refuses the string.
TEST_F(CRegistryTest, RemapEntriesNeedExactlyOneEqualsSign) {
  build();
  const struct {
    const char* remap;
    bool ok;
  } cases[] = {{"plugin=audio", true}, {"a=b  c=d", true}, {"=audio", true},
               {"plugin", false},      {"a=b=c", false},   {"a=b c", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remap);
    // All these registries are children of the same root, so each case gets a name of its own.
    const std::string name = "remap" + std::to_string(n++);
    auto* registry = collectortest::addChild<CAudioParamRegistry>(root_, "audio:param-registry", name.c_str());
    const std::string lines = collectortest::initWith(
        registry, {{"hierarchy", "x"}, {"def-name-remap", c.remap}, {"param-collector", "^param-collector"}});
    if (c.ok)
      EXPECT_EQ(lines, "");
    else
      EXPECT_EQ(decltest::firstLine(lines),
                std::string("Invalid remapping string '") + c.remap + "' defined.");
  }
}

TEST_F(CRegistryTest, ParametersJoinOnlyBelowTheirPrefix) {
  build();
  // Taken before the refused offers, to show that they leave the collector's list as it was.
  const i32 before = collector_->getParamCount();
  // The prefix itself (with its period) is no member.
  EXPECT_FALSE(master_->addParam(CString("plugin.modMain."), param("gain")));
  // The text begins with "plugin.modMain" too, but the next character is an "X" and not the
  // period. A plain comparison of leading characters would let it in.
  EXPECT_FALSE(master_->addParam(CString("plugin.modMainX.gain"), param("gain")));
  EXPECT_EQ(collector_->getParamCount(), before);
  // A parameter created after binding is offered at once.
  CAudioParam* late = param("late");
  EXPECT_EQ(master_->findParam(CString("late")), late);
  CAudioParam* satLate = param("sat.extra");
  EXPECT_EQ(sat_->findParam(CString("extra")), satLate);
  // Parameters that arrive late follow the same rule as those present at start-up: the enumerated
  // registry keeps them from the master.
  EXPECT_EQ(master_->findParam(CString("sat.extra")), nullptr);
}

TEST_F(CRegistryTest, CollectorListsRegistriesLongestPrefixFirst) {
  build();
  std::vector<std::string> names;
  for (i32 i = 0; i < collector_->getRegistryCount(); ++i)
    names.push_back(str(collector_->getRegistry(i)->getFullName()));
  // The prefixes run from "plugin.modMain.band" with 19 characters over 18 and 17 down to
  // "plugin.modMain" with 14. A name below the saturation prefix therefore meets that registry
  // before it meets the master, whose prefix it also begins with.
  EXPECT_EQ(names, (std::vector<std::string>{"param-registry-band", "param-registry-sat", "param-registry-io",
                                             "param-registry"}));
  EXPECT_EQ(collector_->findRegistry(CString("param-registry-io")), io_);
  // The lookup compares whole names; the beginning of a registry's name finds nothing.
  EXPECT_EQ(collector_->findRegistry(CString("param-registry-i")), nullptr);
  // Releasing a registry takes it out of the collector's list. The fixture's pointer is cleared
  // with it, as it would otherwise point at an object that is gone.
  io_->releaseObject();
  io_ = nullptr;
  EXPECT_EQ(collector_->getRegistryCount(), 3);
  EXPECT_EQ(collector_->findRegistry(CString("param-registry-io")), nullptr);
}

TEST_F(CRegistryTest, ActivatingAPresetAppliesItResetsTheRestAndIsOneUndoStep) {
  build({.factoryNames = {"TRMB:Default", "TRMB:Bright"}});
  set("freq", 555.0, 1);
  CRegistryListener listener;
  // Attached after build() and after the edit of "freq", so notifications caused by those are not
  // counted.
  listener.setNotifier(master_, 0);
  CAudioPreset preset;
  fillPreset(preset, "TRMB:Mine", {{"gain", "audio.modMain.gain", {{5.0}}}});
  ASSERT_EQ(activate(master_, preset), nullptr);
  EXPECT_EQ(values("gain"), (Groups{{5.0}}));
  // Not in the preset: the defaults, which fill group 0 and empty the others.
  EXPECT_EQ(values("freq"), (Groups{{100.0}, {}}));
  EXPECT_EQ(presetName(), "Mine");
  // The session's current program takes over the full name of the preset, id included, while the
  // name parameter holds the part after the colon.
  EXPECT_EQ(str(master_->getCurrentProgramName()), "TRMB:Mine");
  EXPECT_GE(listener.count, 1);
  EXPECT_EQ(historyTitles(), (std::vector<std::string>{"Undo history start", "Master preset activate"}));
  // The audio side receives the whole activation in one sub-block.
  collector_->processQueue();
  EXPECT_EQ(param("gain")->getProcessValues().getGroupValues(0)[0], 5.0);
  // The emptied group has to reach the audio side as a group without elements. Old values left
  // there would differ from what the main side reports.
  EXPECT_EQ(param("freq")->getProcessValues().getElementCount(1), 0);

  // Position 0 lies before the activation. One step back restores the gain, the group that the
  // reset had emptied with its 555, and the preset name.
  undo_->setPosition(0, true);
  EXPECT_EQ(values("gain"), (Groups{{0.0}}));
  EXPECT_EQ(values("freq"), (Groups{{100.0}, {555.0}}));
  EXPECT_EQ(presetName(), "Default");
}

TEST_F(CRegistryTest, ForeignPresetIsRefusedWithNothingChanged) {
  build();
  set("gain", 3.0);
  const struct {
    // The ids have to match in full. "TRM" is just the beginning of the master's "TRMB", and a
    // name without a colon has an empty id.
    const char* name;
  } cases[] = {{"KLIO:Routing"}, {"TRM:Short id"}, {"No colon"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioPreset preset;
    fillPreset(preset, c.name, {{"gain", "audio.modMain.gain", {{7.0}}}});
    EXPECT_EQ(decltest::firstLine(takeLines(activate(master_, preset))), "Incompatible preset.");
    EXPECT_EQ(values("gain"), (Groups{{3.0}}));
  }
  // The one title left is the start of the history: a refused preset adds no undo step.
  EXPECT_EQ(historyTitles().size(), 1u);
  // The routing registry takes its own presets.
  CAudioPreset routing;
  fillPreset(routing, "KLIO:Routing", {{"sidechain", "audio.modMain.io.sidechain", {{1.0, 0.0, 2.0, 3.0}}}});
  EXPECT_EQ(activate(io_, routing), nullptr);
  EXPECT_EQ(values("io.sidechain"), (Groups{{1.0, 0.0, 2.0, 3.0}}));
  EXPECT_EQ(historyTitles().back(), "Routing preset activate");
}

TEST_F(CRegistryTest, GroupActivationIsTitledWithTheGroupName) {
  build();
  set("freq", 1000.0, 1);
  // A preset of one group, as a group capture makes it.
  CAudioPreset preset;
  fillPreset(preset, "TRMB:Band", {{"freq", "audio.modMain.freq", {{3000.0}}}});
  // The preset's only group is written to group 1 of the registry: 3000 replaces the 1000 there,
  // while group 0 keeps its 100.
  ASSERT_EQ(activate(master_, preset, 0, 1), nullptr);
  EXPECT_EQ(historyTitles().back(), "Master preset activate (High)");
  EXPECT_EQ(values("freq"), (Groups{{100.0}, {3000.0}}));
  // Without a group-names parameter the number is used.
  CAudioPreset routing;
  fillPreset(routing, "KLIO:x", {{"sidechain-mute", "audio.modMain.io.sidechain-mute", {{1.0}}}});
  auto* plain = collectortest::addChild<CAudioParamRegistry>(root_, "audio:param-registry", "plain");
  ASSERT_EQ(collectortest::initWith(plain, {{"id", "KLIO"},
                                            {"hierarchy", "plugin.modMain.io"},
                                            {"preset-naming", "Plain preset"},
                                            {"def-name-remap", "plugin=audio"},
                                            {"param-undo", "^interface-base"},
                                            {"param-collector", "^param-collector"}}),
            "");
  CAudioParam* mute = param("io.sidechain-mute");
  // The parameter is offered under its full name. It begins with this registry's prefix,
  // "plugin.modMain.io", and what follows the period, "sidechain-mute", is the key used in the
  // preset.
  ASSERT_TRUE(plain->addParam(mute->getName(), mute));
  ASSERT_EQ(activate(plain, routing, 0, 1), nullptr);
  // Groups are counted from 0 in the code and from 1 in the title, so group 1 reads "(2)".
  EXPECT_EQ(historyTitles().back(), "Plain preset activate (2)");
}

TEST_F(CRegistryTest, PresetKeysCreateParametersOnlyWhenTheyLeadToADeclaration) {
  build();
  // Asked through the collector, because the param() helper would create the parameter and spoil
  // the precondition.
  ASSERT_EQ(collector_->findParam(CString("plugin.modMain.late")), nullptr);
  CAudioPreset preset;
  fillPreset(preset, "TRMB:Outside",
             {{"late", "audio.modMain.late", {{7.0}}},
              {"no-such-param", "audio.modMain.nothing", {{1.0}}},
              {"gain", "audio.modMain.gain", {{2.0}}}});
  // The entry without a declaration is passed over and is no error; the entries beside it are
  // applied as usual.
  ASSERT_EQ(activate(master_, preset), nullptr);
  EXPECT_EQ(collector_->findParam(CString("plugin.modMain.no-such-param")), nullptr);
  ASSERT_NE(collector_->findParam(CString("plugin.modMain.late")), nullptr);
  EXPECT_EQ(values("late"), (Groups{{7.0}}));
  EXPECT_EQ(values("gain"), (Groups{{2.0}}));
}

TEST_F(CRegistryTest, FiltersDecideWhatIsAppliedAndCaptured) {
  build();
  set("persist", 5.0);
  set("global", 6.0);
  set("volatile", 7.0);
  CAudioPreset captured;
  master_->captureState(captured, -1);
  // Storable and persistent; global only where the registry stores globals.
  for (const char* key : {"gain", "freq", "persist", "preset-name", "instance-name", "sat-mode", "io.sidechain"})
    EXPECT_NE(captured.findData(CString(key)), nullptr) << key;
  // The global and volatile parameters were set just before, so they exist and are left out by the
  // filters. "sat.drive" is missing for another reason: it belongs to an enumerated registry.
  for (const char* key : {"global", "volatile", "group-names", "sat.drive"})
    EXPECT_EQ(captured.findData(CString(key)), nullptr) << key;

  CAudioPreset preset;
  fillPreset(preset, "TRMB:All",
             {{"persist", "audio.modMain.persist", {{9.0}}},
              {"global", "audio.modMain.global", {{9.0}}},
              {"volatile", "audio.modMain.volatile", {{9.0}}}});
  // With a flag of 0 none of the three is taken from the preset, and none is reset either: each
  // keeps the value set above, not its default.
  ASSERT_EQ(activate(master_, preset, 0), nullptr);
  EXPECT_EQ(values("persist"), (Groups{{5.0}}));
  EXPECT_EQ(values("global"), (Groups{{6.0}}));
  EXPECT_EQ(values("volatile"), (Groups{{7.0}}));
  // The low byte of the flag includes persistent parameters.
  ASSERT_EQ(activate(master_, preset, 0x101), nullptr);
  // 0x101 has a low byte of 1, so "persist" goes from 5 to 9. The flag opens the way for
  // persistent parameters alone; "global" stays at 6.
  EXPECT_EQ(values("persist"), (Groups{{9.0}}));
  EXPECT_EQ(values("global"), (Groups{{6.0}}));
}

TEST_F(CRegistryTest, GroupCaptureTakesOnlyParametersWithThatGroup) {
  build();
  set("freq", 1000.0, 1);
  set("band-mode", 0.0, 1);
  // "gain" has values in group 0 alone and is left out below, while both parameters given a group
  // 1 above are captured.
  CAudioPreset captured;
  master_->captureState(captured, 1);
  // Only parameters whose group 1 holds an element.
  EXPECT_EQ(presettest::keysOf(captured), (std::vector<std::string>{"band-mode", "freq"}));
  ASSERT_NE(captured.findData(CString("freq")), nullptr);
  // The captured group is stored as the block's first and only group, whatever its number was.
  // That is the shape a group activation expects, so a preset captured from one group can be
  // applied to another.
  EXPECT_EQ(decodeFloatBlock(*captured.findData(CString("freq"))), (Groups{{1000.0}}));
  EXPECT_EQ(str(captured.getName()), "TRMB:Default");
  // Outside the master the name comes from the registry id and the preset-name parameter.
  CAudioPreset routing;
  io_->captureState(routing, -1);
  // The part after the colon is empty, as the routing registry has no preset name of its own to
  // add.
  EXPECT_EQ(str(routing.getName()), "KLIO:");
  EXPECT_EQ(presettest::keysOf(routing), (std::vector<std::string>{"ms-pairs", "sidechain", "sidechain-mute"}));
}

TEST_F(CRegistryTest, DefaultsModeChangesDefaultsNotValues) {
  build();
  set("gain", 3.0);
  // An uninstalled history counts as 0 entries, so the comparison at the end also holds if none
  // exists before or after.
  const i32 depth = undo_->getInstalledHistory() == nullptr ? 0 : undo_->getInstalledHistory()->getCount();
  CAudioPreset preset;
  fillPreset(preset, "TRMB:D", {{"gain", "audio.modMain.gain", {{-12.0}}}});
  // The first flag turns the call towards the defaults: the preset's -12 becomes the default of
  // "gain", while its current value of 3 stays.
  ASSERT_EQ(master_->applyPresetData(preset.getData(), true, false, CAudioParamChangeContext{}, -1, -1, false),
            nullptr);
  EXPECT_EQ(values("gain"), (Groups{{3.0}}));
  EXPECT_EQ(param("gain")->getDefaults().getGroupValues(0)[0], -12.0);
  // Parameters the preset does not hold keep their defaults.
  EXPECT_EQ(param("freq")->getDefaults().getGroupValues(1)[0], 1000.0);
  const i32 after = undo_->getInstalledHistory() == nullptr ? 0 : undo_->getInstalledHistory()->getCount();
  EXPECT_EQ(after, depth);
}

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CRegistryThreads = CRegistryTest;

TEST_F(CRegistryThreads, LoadErrorKeepsWhatWasAppliedAndReleasesEverything) {
  build();
  CAudioPreset preset;
  fillPreset(preset, "TRMB:Broken", {{"freq", "audio.modMain.freq", {{200.0}, {2000.0}}}});
  CByteBuffer damaged = floatBlock("audio.modMain.gain", {{1.0}});
  // Three bytes short, the block can no longer be read. The error comes up in the middle of the
  // walk, after "freq" and before "persist".
  damaged.resize(damaged.size() - 3);
  preset.setData(CString("gain"), damaged);
  preset.setData(CString("persist"), floatBlock("audio.modMain.persist", {{8.0}}));
  test::CRecordingConsole console;
  CError* error =
      master_->applyPresetData(preset.getData(), false, true, CAudioParamChangeContext{}, -1, -1, false);
  ASSERT_NE(error, nullptr);
  const std::string lines = takeLines(error);
  EXPECT_NE(lines.find("param-registry"), std::string::npos) << lines;
  // Entries before the damaged one ("freq" < "gain") stay applied, later ones are not.
  EXPECT_EQ(values("freq"), (Groups{{200.0}, {2000.0}}));
  EXPECT_EQ(values("persist"), (Groups{{1.0}}));
  // Scope, batch and mutex are closed, and the audio side hears of the change.
  EXPECT_EQ(collector_->getUpdateDepth(), 0);
  // An update scope or batch left open on the error path would show here as a count above 0.
  EXPECT_EQ(collector_->getUpdateBatchCount(), 0);
  // The question comes from another thread on purpose: a lock still held by this one might let its
  // owner in again, but would leave the other thread waiting and the join would not return.
  std::thread other([this] { EXPECT_EQ(master_->findParam(CString("gain")), param("gain")); });
  other.join();
  collector_->processQueue();
  EXPECT_EQ(param("freq")->getProcessValues().getGroupValues(1)[0], 2000.0);
}

TEST_F(CRegistryTest, RoutingProviderRunsInsideTheActivation) {
  build();
  struct CProvider : CAudioRoutingInfoProvider {
    void updateRouting(CAudioParamUndoData* undo, CAudioParamChangeList* changes) override {
      ++calls;
      sawUndo = undo != nullptr;
      sawList = changes != nullptr;
    }
    int calls = 0;
    bool sawUndo = false;
    bool sawList = false;
  } provider;
  master_->setRoutingProvider(&provider);
  CAudioPreset preset;
  // A preset without entries is enough: the routing update belongs to the activation and not to a
  // certain parameter in it.
  fillPreset(preset, "TRMB:R", {});
  ASSERT_EQ(activate(master_, preset), nullptr);
  // Called once for the whole activation, with the undo record and the change list in hand, so
  // that what the provider changes can join the same step.
  EXPECT_EQ(provider.calls, 1);
  EXPECT_TRUE(provider.sawUndo);
  EXPECT_TRUE(provider.sawList);
  // Defaults mode does not route.
  ASSERT_EQ(master_->applyPresetData(preset.getData(), true, false, CAudioParamChangeContext{}, -1, -1, false),
            nullptr);
  EXPECT_EQ(provider.calls, 1);
  // The provider is a local of this test, so the registry has to let go of it before it goes out
  // of scope.
  master_->setRoutingProvider(nullptr);
}

TEST_F(CRegistryTest, FactoryPresetActivationIsOneUndoStep) {
  build({.factoryNames = {"TRMB:Default", "TRMB:Bright", "TRMB:Dark"}});
  master_->activateFactoryPreset(2);
  EXPECT_EQ(values("gain"), (Groups{{2.0}}));
  EXPECT_EQ(presetName(), "Dark");
  EXPECT_EQ(historyTitles().back(), "ROM preset activate");
  // Index 3 is one past the last preset, -1 lies before the first, and the routing registry has no
  // factory preset to offer. None of the three calls adds a title: the start and the one
  // activation remain.
  master_->activateFactoryPreset(3);
  master_->activateFactoryPreset(-1);
  io_->activateFactoryPreset(0);
  EXPECT_EQ(historyTitles().size(), 2u);
}

TEST_F(CRegistryTest, BankActivationReplacesProgramsAndReappliesTheCurrentOne) {
  build({.factoryNames = {"TRMB:P0", "TRMB:P1", "TRMB:P2"}});
  CAudioPresetBank bank;
  // Two presets meet three programs: programs 0 and 1 are replaced, and program 2 keeps its
  // preset.
  bank.setPresetCount(2);
  fillFactoryPreset(*bank.getPreset(0), "TRMB:New0", 10);
  fillFactoryPreset(*bank.getPreset(1), "TRMB:New1", 11);

  // Current program 2 lies beyond the bank: the parameters stay, listeners hear.
  master_->setCurrentProgram(2, nullptr);
  CRegistryListener listener;
  // Attached after the program change, so the single notification counted below comes from the
  // bank. It is sent although no parameter value changed, because program names did.
  listener.setNotifier(master_, 0);
  ASSERT_EQ(activateBank(master_, bank), nullptr);
  EXPECT_EQ(str(master_->getProgramName(0)), "TRMB:New0");
  EXPECT_EQ(str(master_->getProgramName(2)), "TRMB:P2");
  EXPECT_EQ(values("gain"), (Groups{{2.0}}));
  EXPECT_EQ(listener.count, 1);
  EXPECT_EQ(listener.sender, master_);

  // Current program 1 is replaced: history cleared, program re-applied.
  master_->setCurrentProgram(1, nullptr);
  // Program 1 already holds a gain of 11 from the first activation. The edit to 4 makes the second
  // one visible: the value returns to 11, and the edit's undo step is gone with the history.
  edit("gain", {4.0}, 0, "Edit");
  ASSERT_EQ(activateBank(master_, bank), nullptr);
  EXPECT_EQ(values("gain"), (Groups{{11.0}}));
  EXPECT_EQ(presetName(), "New1");
  EXPECT_EQ(historyTitles().size(), 1u);

  // One incompatible preset among those that would be copied: nothing changes.
  fillFactoryPreset(*bank.getPreset(1), "KLIO:Foreign", 12);
  // Preset 0 is still compatible, yet the bank is refused as a whole. The check has to come before
  // the first copy, otherwise the session would be left half replaced.
  EXPECT_EQ(decltest::firstLine(takeLines(activateBank(master_, bank))), "Incompatible bank.");
  EXPECT_EQ(str(master_->getProgramName(1)), "TRMB:New1");
  EXPECT_NE(takeLines(activateBank(io_, bank)), "");
}

TEST_F(CRegistryTest, AcquiringPresetsAndBanks) {
  build({.factoryNames = {"TRMB:P0", "TRMB:P1"}});
  set("gain", 6.0);
  // The current program is refreshed from the parameters first.
  auto current = acquire(master_, false, -1, -1);
  ASSERT_NE(current, nullptr);
  // Index -1 asks for the current program. It carries the edited gain of 6, although nothing
  // stored it explicitly.
  EXPECT_EQ(str(current->getName()), "TRMB:P0");
  EXPECT_EQ(decodeFloatBlock(*current->findData(CString("gain"))), (Groups{{6.0}}));
  auto factory = acquire(master_, true, 1, -1);
  ASSERT_NE(factory, nullptr);
  // The factory bank is a separate copy: its preset 1 still has a gain of 1, whatever happens in
  // the session.
  EXPECT_EQ(decodeFloatBlock(*factory->findData(CString("gain"))), (Groups{{1.0}}));
  std::string error;
  // Two programs have the indices 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(acquire(master_, false, 2, -1, &error), nullptr);
  EXPECT_EQ(error, "Invalid preset index 2 specified.");
  EXPECT_EQ(acquire(master_, true, -3, -1, &error), nullptr);
  EXPECT_EQ(error, "Invalid preset index -3 specified.");

  CWriteSeqBuffer out;
  // The same buffer receives the good bank further down and is read from its start, so this
  // refused call must not have written anything to it.
  EXPECT_EQ(decltest::firstLine(takeLines(io_->acquireBank(false, out))),
            "Acquiring bank in a non-master registry is an error.");
  // A bank carries the persistent parameters into every program.
  set("persist", 4.0);
  ASSERT_EQ(master_->acquireBank(false, out), nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioPresetBank bank;
  ASSERT_EQ(bank.read(reader), nullptr);
  ASSERT_EQ(bank.getPresetCount(), 2);
  // Program 1 is not the current one and was never touched by the edit, yet it carries the 4. The
  // gain of 6, which is not persistent, is checked in the current program 0.
  EXPECT_EQ(decodeFloatBlock(*bank.getPreset(1)->findData(CString("persist"))), (Groups{{4.0}}));
  EXPECT_EQ(decodeFloatBlock(*bank.getPreset(0)->findData(CString("gain"))), (Groups{{6.0}}));
}

// A sidechain entry is neutral when its value equals its own position: 0, 1, 2, 3 needs nothing,
// 1, 0, 2, 3 needs the sidechain. Pair values count once they round away from 0, so 0.4 is unused
// while 0.5 and -0.5 are used. A mute counts if an entry is not 0.
TEST(CAudioPresetRouting, CompatibilityFollowsTheRoutingEntries) {
  const struct {
    Groups msPairs;
    Groups sidechain;
    Groups mute;
    // These two flags say what the target offers. The preset fails when it uses a feature whose
    // flag is false; the same data passes once the flag is true.
    bool midSide;
    bool sideChain;
    bool compatible;
  } cases[] = {
      {{}, {{0, 1, 2, 3}}, {}, false, false, true},
      {{}, {{1, 0, 2, 3}}, {}, false, false, false},
      {{}, {{1, 0, 2, 3}}, {}, false, true, true},
      {{{0.4, 0}}, {}, {}, false, false, true},
      {{{0.5, 0}}, {}, {}, false, false, false},
      {{{0.5, 0}}, {}, {}, true, false, true},
      {{{-0.5}}, {}, {}, false, false, false},
      {{}, {}, {{0, 1}}, false, false, false},
      {{}, {}, {{0, 0}}, false, false, true},
      {{{}}, {{}}, {{}}, false, false, true}, // group 0 empty: not used
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n++);
    CAudioPreset preset;
    // No groups at all means that the key is absent from the preset. That differs from the last
    // row, where the key exists and its group 0 has no elements.
    if (!c.msPairs.empty())
      preset.setData(CString("ms-pairs"), floatBlock("ms", c.msPairs));
    if (!c.sidechain.empty())
      preset.setData(CString("sidechain"), floatBlock("sc", c.sidechain));
    if (!c.mute.empty())
      preset.setData(CString("sidechain-mute"), floatBlock("m", c.mute));
    EXPECT_EQ(CAudioPreset::isRoutingCompatible(preset.getData(), c.midSide, c.sideChain), c.compatible);
  }
  // A block that does not decode tests as not used.
  CAudioPreset damaged;
  CByteBuffer junk;
  junk.allocate(3);
  damaged.setData(CString("sidechain"), junk);
  EXPECT_TRUE(CAudioPreset::isRoutingCompatible(damaged.getData(), false, false));
}


//==== preset activation against automation

// The process values of a parameter, group by group, as the audio side sees them.
Groups processValuesOf(CAudioParam* param) {
  // Call it after the queue was processed and while no other thread dispatches, since it reads the
  // storage without taking a lock itself.
  const CAudioParamStorage& storage = param->getProcessValues();
  Groups out(static_cast<size_t>(storage.getGroupCount()));
  for (i32 g = 0; g < storage.getGroupCount(); ++g) {
    const f64* v = storage.getGroupValues(g);
    // A group without elements gives an empty vector, so emptied groups take part in the
    // comparison too.
    out[g].assign(v, v + storage.getElementCount(g));
  }
  return out;
}

// Runs action once at the first change of the parameter it listens to: the
// moment the change walk holds that parameter's scope and has let go of the
// ones it loaded before. The action runs on the walk's thread (listeners run
// under the collector's notifier mutex, so another thread's change would wait
// for the walk), which is the same interleaving as automation arriving then.
class CChangeHook : public CUpdateListener {
public:
  explicit CChangeHook(std::function<void()> action) : action_(std::move(action)) {}
  // Detaches first, so that no notification can arrive once the action is being destroyed.
  ~CChangeHook() override { setNotifier(nullptr, 0); }
  void update(const CUpdateRecord*) override {
    // The mark is set before the action runs. A change made by the action may notify this listener
    // again, and that inner call then does nothing.
    if (!std::exchange(done_, true))
      action_();
  }

private:
  std::function<void()> action_;
  bool done_ = false;
};

TEST_F(CRegistryTest, AutomationBetweenTheWalkAndItsHandOverStaysTheLastWord) {
  build();
  CAudioParam* gain = param("gain");
  // The walk loads "gain" from the preset, then resets "freq", which the
  // preset lacks; while it holds "freq", an automation change of "gain" comes in.
  CChangeHook hook([gain] { gain->setValue(0, nullptr, nullptr, 7.0); });
  // The collector announces changes under the parameter's address, so the hook fires for "freq"
  // alone and not when the walk loads "gain".
  hook.setNotifier(collector_, CUpdateItem(static_cast<const void*>(param("freq"))));
  CAudioPreset preset;
  fillPreset(preset, "TRMB:Mine", {{"gain", "audio.modMain.gain", {{5.0}}}});
  ASSERT_EQ(activate(master_, preset), nullptr);
  hook.setNotifier(nullptr, 0);
  // The preset's 5 was written first and the automation's 7 after it, so 7 stands.
  EXPECT_EQ(values("gain"), (Groups{{7.0}}));
  collector_->processQueue();
  // The walk hands its changes to the audio side after the automation came in. If it sent the 5 it
  // had loaded earlier, the audio side would end on 5 while the main side shows 7.
  EXPECT_EQ(processValuesOf(gain), values("gain"));
  EXPECT_EQ(processValuesOf(param("freq")), values("freq"));
}

TEST_F(CRegistryTest, AMasterResetKeepsAutomationMadeMeanwhileLast) {
  build();
  set("gain", 3.0);
  set("freq", 300.0);
  // Empties the queue of the two edits, so the dispatch at the end deals with the reset and the
  // automation alone.
  collector_->processQueue();
  // The reset walks the parameters in name order: "freq" is let go before "gain".
  CAudioParam* freq = param("freq");
  CChangeHook hook([freq] { freq->setValue(0, nullptr, nullptr, 440.0); });
  hook.setNotifier(collector_, CUpdateItem(static_cast<const void*>(param("gain"))));
  master_->activateDefaultPreset();
  hook.setNotifier(nullptr, 0);
  // The reset had put "freq" back to its default of 100 before the hook ran, so 440 is the later
  // change and has to survive.
  EXPECT_EQ(values("freq")[0], (std::vector<f64>{440.0}));
  EXPECT_EQ(values("gain"), (Groups{{0.0}}));
  collector_->processQueue();
  EXPECT_EQ(processValuesOf(freq), values("freq"));
  EXPECT_EQ(processValuesOf(param("gain")), values("gain"));
}

using CRegistryThreads = CRegistryTest;

TEST_F(CRegistryThreads, PresetActivationAutomationAndDispatchAgreeOnEveryValue) {
  build();
  CAudioParam* gain = param("gain");
  CAudioParam* freq = param("freq");
  CAudioPreset presets[2];
  fillPreset(presets[0], "TRMB:A", {{"gain", "audio.modMain.gain", {{2.0}}}, {"freq", "audio.modMain.freq", {{200.0}, {2000.0}}}});
  // This preset lacks "freq", so every second activation resets it and empties its group 1, while
  // the other one fills both groups. The number of groups with values keeps changing under the
  // helpers.
  fillPreset(presets[1], "TRMB:B", {{"gain", "audio.modMain.gain", {{-6.53}}}});
  std::atomic<bool> stop{false};
  // Each helper does a bounded share of work per activation. Unbounded, they
  // take the registry's locks back the moment they let go, and on a machine
  // with fewer cores than busy threads the activations wait on them for minutes.
  std::atomic<int> activations{0};
  constexpr int kTurnsPerActivation = 40;
  // Turn n may run once n is below 40 times the finished activations plus one: turns 0 to 39 at
  // once, turn 40 after the first activation. The flag is tested inside the wait too, as a helper
  // waiting after the last activation would otherwise never wake up to be joined.
  auto mayGoOn = [&](int turn) {
    while (turn >= (activations.load() + 1) * kTurnsPerActivation) {
      if (stop.load())
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return !stop.load();
  };
  std::thread automation([&] {
    for (int i = 0; mayGoOn(i); ++i) {
      gain->setValue(0, nullptr, nullptr, f64(i % 50));
      freq->setValue(0, nullptr, nullptr, 100.0 + i % 70);
    }
  });
  std::thread dispatch([&] {
    for (int i = 0; mayGoOn(i); ++i)
      collector_->processQueue();
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(activate(master_, presets[i % 2]), nullptr);
    ++activations;
  }
  // Set before the joins, because it is what ends both loops.
  stop = true;
  automation.join();
  dispatch.join();
  // With both helpers gone, this last dispatch carries over whatever is still queued; before it
  // the two sides may rightly differ.
  collector_->processQueue();
  // Which writer comes last is left to chance, so no fixed number is expected. The test asks that
  // both sides hold the same one.
  EXPECT_EQ(processValuesOf(gain), values("gain"));
  EXPECT_EQ(processValuesOf(freq), values("freq"));
}

} // namespace
} // namespace kel::registrytest
