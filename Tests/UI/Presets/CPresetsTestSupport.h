#pragma once
// Test support for the preset classes: the binding fixture (an instance and
// an editor joined by the same-process connectors, a private XDG config
// folder per test) plus helpers that build presets and banks and store them
// as the shared-bank items.

#include "Support/CUIBindingTestSupport.h"

#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "UI/Presets/CPresetBankStore.h"
#include "UI/Presets/CUIPresetsCreatorTable.h"

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kel::presetstest {

using namespace kel::bindingtest;

// This test program run again as a second process, which inherits the
// test's XDG_CONFIG_HOME and runs CPresetsSecondProcess.Work: with mode
// "write" it stores one empty bank named banks under item of the local
// store; with "expect" it exits 0 only when the item's banks are named
// banks (comma-separated). Returns the exit code, -1 when it did not run.
inline int runSecondProcess(const char* mode, const char* item, const char* banks) {
  setenv("KEL_PRESETS_CHILD_MODE", mode, 1);
  setenv("KEL_PRESETS_CHILD_ITEM", item, 1);
  setenv("KEL_PRESETS_CHILD_BANKS", banks, 1);
  char program[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=CPresetsSecondProcess.Work";
  char* argv[] = {program, filter, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
  unsetenv("KEL_PRESETS_CHILD_MODE");
  unsetenv("KEL_PRESETS_CHILD_ITEM");
  unsetenv("KEL_PRESETS_CHILD_BANKS");
  if (spawned != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

inline void registerPresetCreators() {
  static const bool done = [] {
    destroyError(CApplication::registerCreatorTable(kUIPresetsCreatorTable));
    return true;
  }();
  (void)done;
}

// A bank of presets; each preset holds the instance state captured when the
// threshold was at the given value, under the given full name.
using PresetDesc = std::pair<std::string, f64>;
struct BankDesc {
  std::string name;
  std::vector<PresetDesc> presets;
};

class CPresetsTest : public CBindingTest {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kel-presets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Four factory presets without values: four programs, and a Factory ROM to list.
    CAudioPresetBank factory;
    for (const char* name : {"TRMB:Init", "TRMB:Punch", "TRMB:Glue", "TRMB:Wide"}) {
      CAudioPreset preset;
      preset.setName(CString(name));
      factory.addPresetCopy(preset);
    }
    factoryBankFile_ = folder_ + "/factory.cbf";
    ASSERT_EQ(factory.writeCompressed(CString(factoryBankFile_.c_str())), nullptr);
    CBindingTest::SetUp();
    registerPresetCreators();
  }
  void TearDown() override {
    CBindingTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The instance's state with threshold at value, named name.
  void capture(CAudioPreset& preset, const std::string& name, f64 value) {
    const std::vector<f64> before = group("threshold", 0);
    collectortest::applyFloat(param("threshold"), 0, 0, {value});
    registry_->captureState(preset, -1);
    preset.setName(CString(name.c_str()));
    collectortest::applyFloat(param("threshold"), 0, 0, before);
  }
  void fill(CAudioPresetBankList& list, const std::vector<BankDesc>& banks) {
    for (const BankDesc& desc : banks) {
      CAudioPresetBank* bank = list.addNew();
      bank->setName(CString(desc.name.c_str()));
      for (const PresetDesc& p : desc.presets) {
        CAudioPreset preset;
        capture(preset, p.first, p.second);
        bank->addPresetCopy(preset);
      }
    }
  }
  // Stores banks as the item name of the local (or global) store.
  void storeBanks(const char* name, const std::vector<BankDesc>& banks, bool global = false) {
    CAudioPresetBankList list;
    fill(list, banks);
    CAppData& store = global ? CAppData::getGlobal() : CAppData::getLocal();
    ASSERT_EQ(CPresetBankStore::save(store, CString(name), list, nullptr), nullptr);
  }
  void storeRaw(const char* name, const std::vector<u8>& raw, bool global = false) {
    CByteBuffer bytes;
    bytes.resize(static_cast<u32>(raw.size()));
    std::copy(raw.begin(), raw.end(), bytes.data());
    CAppData& store = global ? CAppData::getGlobal() : CAppData::getLocal();
    store.setData(CString(name), bytes, nullptr, kAppDataTagPresetList);
  }
  static std::vector<std::string> names(const CStringList& list) {
    std::vector<std::string> out;
    for (const CString* s : list)
      out.push_back(s->toStdString());
    return out;
  }
  std::string folder_;

  static std::vector<std::string> bankNames(const CAudioPresetBankList& banks) {
    std::vector<std::string> out;
    for (i32 i = 0; i < banks.count(); ++i)
      out.push_back(banks.getBank(i)->getName().toStdString());
    return out;
  }
};

} // namespace kel::presetstest
