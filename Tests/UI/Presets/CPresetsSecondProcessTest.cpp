// The second process of the preset tests (runSecondProcess): in an ordinary
// run it has nothing to do.

#include "CPresetsTestSupport.h"

namespace kel::presetstest {
namespace {

TEST(CPresetsSecondProcess, Work) {
  const char* mode = std::getenv("KEL_PRESETS_CHILD_MODE");
  const char* item = std::getenv("KEL_PRESETS_CHILD_ITEM");
  const char* banks = std::getenv("KEL_PRESETS_CHILD_BANKS");
  if (mode == nullptr || item == nullptr || banks == nullptr)
    return;
  if (std::string(mode) == "write") {
    CAudioPresetBankList list;
    list.addNew()->setName(CString(banks));
    ASSERT_EQ(CPresetBankStore::save(CAppData::getLocal(), CString(item), list, nullptr), nullptr);
    return;
  }
  CAudioPresetBankList list;
  bool found = false;
  ASSERT_EQ(CPresetBankStore::load(CAppData::getLocal(), CString(item), true, list, found), nullptr);
  std::string joined;
  for (i32 i = 0; i < list.count(); ++i)
    joined += (i > 0 ? "," : "") + list.getBank(i)->getName().toStdString();
  EXPECT_EQ(joined, banks);
}

} // namespace
} // namespace kel::presetstest
