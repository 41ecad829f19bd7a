// The quick preset selector over a mode registry: its items (ready-made
// presets, separator, user presets), choosing and stepping through them, the
// title that follows the mode name, damaged store items, and preset files.

#include "CPresetsTestSupport.h"

#include "Core/Tree/CAttrValue.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Presets/CQuickPresetSelector.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CFileDialog.h"
#include "UI/Windows/CUIWindowCreatorTable.h"

#include "Support/CListTestSupport.h"

namespace kel::presetstest {
namespace {

// Answers every file dialog with one chosen file (empty: cancelled).
class CQuickPanel : public CFileDialogPanel {
public:
  CError* show(i32 number, const CFileDialogOptions& options) override {
    asked.push_back(options);
    CStringList chosen;
    if (!answer.empty())
      chosen.add(answer.c_str());
    CFileDialog::answer(number, chosen);
    return nullptr;
  }
  std::string answer;
  std::vector<CFileDialogOptions> asked;
};

class CQuickPresetSelectorTest : public CPresetsTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CPresetsTest::SetUp());
    testing_lists::registerTable(kUIViewCreatorTable);
    testing_lists::registerTable(kUIWindowCreatorTable);
    testing_lists::registerTable(kUIControlCreatorTable);
    // A mode registry as the document declares them: not the master, its
    // preset names written into its mode-name parameter. Its parameters come
    // after it, so that it is offered them.
    mode_ = stage<CAudioParamRegistry>(instance_, "audio:param-registry", "param-registry-quick",
                                       {{"id", "QUIK"},
                                        {"hierarchy", "plugin.modMain.quick"},
                                        {"preset-name-param", "plugin.modMain.quick.mode-name"},
                                        {"param-collector", "^param-collector"},
                                        {"def-name-remap", "plugin=audio"}});
    // Declared as the instance's modules declare theirs, defaults applied at once.
    CAudioParamNameRemap remap;
    remap.fromPrefix = CString("plugin.");
    remap.toPrefix = CString("audio.");
    CPtrArray<CAudioParamNameRemap> rules;
    rules.add(&remap);
    for (const char* name : {"quick.mode-name", "quick.level"})
      ASSERT_TRUE(param(name)->resolveInfo(rules, nullptr, CAudioParamChangeContext{nullptr, nullptr, true})) << name;
    collector_->bindRegistries();
    collector_->processQueue();
    stage<CObject>(ui_, "ui:window-shared-data", "window-shared-data", {});
    stage<CObject>(ui_, "ui:global-settings", "global-settings", {});
    stage<CObject>(ui_, "ui:value-list-manual", "colors", {});
    stage<CObject>(ui_, "ui:dynamic-palette", "palette", {{"color-list", "^colors"}});
    stage<CParamBridge>(ui_, "ui:param-bridge", "modename-bridge",
                        {{"interface-client", "^client"}, {"param", "plugin.modMain.quick.mode-name"}});
    root_ = stage<CView>(ui_, "ui:view", "root", {{"is-root-view", "true"}});
    previousPanel_ = CFileDialog::setPanel(&panel_);
    drain();
  }
  void TearDown() override {
    CFileDialog::setPanel(previousPanel_);
    CPresetsTest::TearDown();
  }

  // A preset of the mode registry: level at value, named "QUIK:<name>".
  void modePreset(CAudioPreset& preset, const std::string& name, f64 value) {
    collectortest::applyFloat(param("quick.level"), 0, 0, {value});
    mode_->captureState(preset, -1);
    preset.setName(CString(("QUIK:" + name).c_str()));
  }
  // Stores one bank of mode presets (name, level) as item.
  void storeMode(const char* item, const std::vector<PresetDesc>& presets) {
    CAudioPresetBankList list;
    CAudioPresetBank* bank = list.addNew();
    bank->setName(CString("Bank"));
    for (const PresetDesc& p : presets) {
      CAudioPreset preset;
      modePreset(preset, p.first, p.second);
      bank->addPresetCopy(preset);
    }
    collectortest::applyFloat(param("quick.level"), 0, 0, {0.0});
    ASSERT_EQ(CPresetBankStore::save(CAppData::getLocal(), CString(item), list, nullptr), nullptr);
  }
  void storeFive() {
    storeMode("quick-presets", {{"Bright", 1.0}, {"Dark", 2.0}, {"Warm", 3.0}});
    storeMode("quick-presets-user", {{"Mine", 4.0}, {"Yours", 5.0}});
  }

  CQuickPresetSelector* selector(const Attrs& extra = {}, bool withTitle = true) {
    Attrs attrs = {{"interface-client", "^^client"},
                   {"param-registry", "param-registry-quick"},
                   {"store-name", "quick-presets"},
                   {"store-name-user", "quick-presets-user"},
                   {"is-x-button-allowed", "true"},
                   {"forced-title-filter", "Off*"}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    auto* s = stage<CQuickPresetSelector>(root_, "ui:quick-preset-selector", "selector", attrs);
    if (withTitle)
      uiParam(s, "ui-param-title", {{"bridge", "^^^modename-bridge"}});
    drain();
    return s;
  }
  static std::vector<std::string> items(CQuickPresetSelector* s) {
    CStringList out;
    s->getItems(0, out);
    return names(out);
  }
  std::string level() { return std::to_string(static_cast<int>(group("quick.level", 0).at(0))); }
  std::string modeName() { return param("quick.mode-name")->getString(0, 0).toStdString(); }
  static std::string title(CQuickPresetSelector* s) { return s->getAttrString("title").toStdString(); }
  // Chooses item of the popup as the popup list does: with the item's result attributes.
  std::string choose(CQuickPresetSelector* s, i32 item) {
    CTreeMap<CString, CString> attrs;
    EXPECT_EQ(s->getItemResult(0, item, attrs), nullptr);
    CAttrMap data;
    for (auto* n = attrs.first(); n != nullptr; n = attrs.next(n))
      data.findOrInsert(n->key)->value.setFromText(n->value);
    data.findOrInsert(CString("index"))->value.setInt(item);
    const std::string message = takeLines(s->runEvent(CString("popup-result"), &data));
    drain();
    return message;
  }
  std::string step(CQuickPresetSelector* s, i32 button) {
    CAttrMap data;
    data.findOrInsert(CString("xbutton"))->value.setInt(button);
    const std::string message = takeLines(s->runEvent(CString("mouse-xbutton-release"), &data));
    drain();
    return message;
  }

  CAudioParamRegistry* mode_ = nullptr;
  CView* root_ = nullptr;
  CQuickPanel panel_;
  CFileDialogPanel* previousPanel_ = nullptr;
};

TEST_F(CQuickPresetSelectorTest, ItemsSeparatorAndChoosingActivateThePreset) {
  storeFive();
  CQuickPresetSelector* s = selector();
  ASSERT_NE(s->getListenId(), CParamInterfaceClient::kNoId);
  EXPECT_EQ(title(s), "Default");
  EXPECT_EQ(items(s), (std::vector<std::string>{"Bright", "Dark", "Warm", CQuickPresetSelector::kSeparatorItem,
                                                "Mine", "Yours"}));
  EXPECT_TRUE(s->getItemFlag(0, 3));
  EXPECT_FALSE(s->getItemFlag(0, 4));

  struct Choice {
    i32 item;
    const char* list;
    i32 index;
    const char* name; // the mode name afterwards
    const char* level;
  };
  const Choice choices[] = {
      {4, "preset-list-user", 0, "Mine", "4"},  // the fifth item: the first user preset
      {1, "preset-list", 1, "Dark", "2"},       //
      {3, "preset-list-user", -1, "Dark", "2"}, // the separator does nothing
      {5, "preset-list-user", 1, "Yours", "5"}, //
      {0, "preset-list", 0, "Bright", "1"},
  };
  for (const Choice& c : choices) {
    CTreeMap<CString, CString> attrs;
    ASSERT_EQ(s->getItemResult(0, c.item, attrs), nullptr);
    EXPECT_EQ(*attrs.lookup(CString("selected-list")), CString(c.list)) << c.item;
    EXPECT_EQ(attrs.lookup(CString("selected-index"))->parseInt(-9), c.index) << c.item;
    EXPECT_EQ(choose(s, c.item), "") << c.item;
    EXPECT_EQ(modeName(), c.name) << c.item;
    EXPECT_EQ(level(), c.level) << c.item;
    EXPECT_EQ(title(s), c.name) << c.item;
  }

  // Indexes that name no preset are ignored.
  for (const char* index : {"2", "-1", "x"}) {
    CAttrMap data;
    data.findOrInsert(CString("selected-list"))->value.setText(CString("preset-list-user"));
    data.findOrInsert(CString("selected-index"))->value.setText(CString(index));
    EXPECT_EQ(takeLines(s->runEvent(CString("popup-result"), &data)), "") << index;
    drain();
    EXPECT_EQ(modeName(), "Bright") << index;
  }
}

TEST_F(CQuickPresetSelectorTest, WithoutUserPresetsNoSeparatorAndEmptiedItemsOfferNothing) {
  storeMode("quick-presets", {{"Bright", 1.0}, {"Dark", 2.0}});
  CQuickPresetSelector* s = selector();
  EXPECT_EQ(items(s), (std::vector<std::string>{"Bright", "Dark"}));
  // The user adds a preset elsewhere: the list follows, with the separator.
  storeMode("quick-presets-user", {{"Mine", 4.0}});
  drain();
  EXPECT_EQ(items(s), (std::vector<std::string>{"Bright", "Dark", CQuickPresetSelector::kSeparatorItem, "Mine"}));
  // An item that holds no bank any more leaves nothing to choose from it.
  ASSERT_EQ(CPresetBankStore::save(CAppData::getLocal(), CString("quick-presets-user"), CAudioPresetBankList(), nullptr),
            nullptr);
  drain();
  EXPECT_EQ(items(s), (std::vector<std::string>{"Bright", "Dark"}));
  EXPECT_EQ(choose(s, 3), "");
  EXPECT_EQ(modeName(), "Default");
}

TEST_F(CQuickPresetSelectorTest, DamagedItemKeepsTheListsAndIsBackedUp) {
  storeFive();
  CQuickPresetSelector* s = selector();
  // A count of three banks with only the start of one behind it.
  storeRaw("quick-presets-user", {3, 0, 0, 0, 'a', 'b'});
  drain();
  EXPECT_EQ(s->getUserPresetNames().count(), 2);
  EXPECT_EQ(items(s).size(), 6u);
  CByteBuffer backup;
  CAppData::getLocal().getData(CPresetBankStore::damagedItemName(CString("quick-presets-user")), backup,
                               kAppDataTagPresetList, true);
  EXPECT_EQ(backup.size(), 6u);
  // The kept user presets still activate.
  EXPECT_EQ(choose(s, 4), "");
  EXPECT_EQ(modeName(), "Mine");
}

TEST_F(CQuickPresetSelectorTest, StepsWrapAroundTheJoinedList) {
  storeFive();
  CQuickPresetSelector* s = selector();
  struct Step {
    const char* from; // chosen first (null: the mode name matches no preset)
    i32 button;       // 1 forward, 2 backward
    const char* to;
  };
  const Step steps[] = {{"Yours", 1, "Bright"}, {"Bright", 2, "Yours"}, {"Warm", 1, "Mine"},
                        {"Mine", 2, "Warm"},    {nullptr, 1, "Dark"},   {nullptr, 2, "Yours"}};
  const std::vector<std::string> joined = {"Bright", "Dark", "Warm", "Mine", "Yours"};
  for (const Step& st : steps) {
    if (st.from != nullptr) {
      const i32 at = static_cast<i32>(std::find(joined.begin(), joined.end(), st.from) - joined.begin());
      ASSERT_EQ(choose(s, at < 3 ? at : at + 1), "");
    } else {
      ASSERT_NE(param("quick.mode-name"), nullptr);
      param("quick.mode-name")->setString(0, 0, CString("Elsewhere"), nullptr, nullptr, CAudioParamChangeContext{});
      collector_->processQueue();
      drain();
      ASSERT_EQ(title(s), "Elsewhere");
    }
    EXPECT_EQ(step(s, st.button), "") << (st.from ? st.from : "none") << " " << st.button;
    EXPECT_EQ(modeName(), st.to) << (st.from ? st.from : "none") << " " << st.button;
  }
}

TEST_F(CQuickPresetSelectorTest, ForcedTitleShowsForMatchingModeNames) {
  storeMode("quick-presets", {{"Off Road", 1.0}, {"Office", 2.0}, {"On", 3.0}});
  CQuickPresetSelector* s = selector({{"forced-title", "Gate"}});
  struct Case {
    const char* forced;
    i32 item;
    const char* shown;
  };
  const Case cases[] = {{"Gate", 0, "Gate"}, {"Gate", 1, "Gate"}, {"Gate", 2, "On"},
                        {"", 0, "Off Road"}, {"", 2, "On"}};
  for (const Case& c : cases) {
    ASSERT_EQ(s->setAttrText(CString("forced-title"), CString(c.forced)), nullptr);
    EXPECT_EQ(choose(s, c.item), "");
    EXPECT_EQ(title(s), c.shown) << c.forced << " " << c.item;
  }
}

TEST_F(CQuickPresetSelectorTest, WithoutTitleParameterChoosingFailsAndTheForcedTitleShows) {
  storeFive();
  CQuickPresetSelector* s = selector({{"forced-title", "Spectrum"}}, false);
  EXPECT_EQ(title(s), "Spectrum");
  EXPECT_FALSE(s->isDisabled());
  EXPECT_NE(choose(s, 0).find("No 'title' parameter."), std::string::npos);
  EXPECT_NE(step(s, 1).find("No 'title' parameter."), std::string::npos);
  EXPECT_EQ(modeName(), "Default");
}

TEST_F(CQuickPresetSelectorTest, PresetFilesSaveTheCurrentStateAndLoadIt) {
  storeFive();
  CQuickPresetSelector* s = selector({{"preset-file-ext", "ccf"},
                                      {"preset-file-descr", "Compressed colour file"},
                                      {"preset-file-defpath", "/defpath-colors"}});
  ASSERT_EQ(choose(s, 2), "");
  ASSERT_EQ(modeName(), "Warm");

  // Save: the dialog proposes the mode name; the file is written when the answer arrives.
  panel_.answer = folder_ + "/warm.ccf";
  ASSERT_EQ(s->runEvent(CString("save-preset")), nullptr);
  drain();
  drain();
  ASSERT_EQ(panel_.asked.size(), 1u);
  EXPECT_EQ(panel_.asked[0].mode, CFileDialogOptions::kSaveFile);
  EXPECT_EQ(panel_.asked[0].fileName, CString("Warm"));
  EXPECT_EQ(panel_.asked[0].folderKey, CString("/defpath-colors"));
  ASSERT_NE(panel_.asked[0].fileTypes.lookup(CString("ccf")), nullptr);
  EXPECT_EQ(*panel_.asked[0].fileTypes.lookup(CString("ccf")), CString("Compressed colour file"));
  EXPECT_EQ(s->getPendingRequestCount(), 0);
  CAudioPreset written;
  ASSERT_EQ(written.readCompressed(CString((folder_ + "/warm.ccf").c_str())), nullptr);
  EXPECT_EQ(written.getName(), CString("QUIK:Warm"));

  // Load: the file's state and name come back after another choice.
  ASSERT_EQ(choose(s, 0), "");
  ASSERT_EQ(level(), "1");
  ASSERT_EQ(s->runEvent(CString("load-preset")), nullptr);
  drain();
  drain();
  ASSERT_EQ(panel_.asked.size(), 2u);
  EXPECT_EQ(panel_.asked[1].mode, CFileDialogOptions::kOpenFiles);
  EXPECT_EQ(level(), "3");
  EXPECT_EQ(modeName(), "Warm");

  // A folder without its closing separator still names the folder; a
  // damaged file is an error and changes nothing.
  CAttrMap data;
  data.findOrInsert(CString("path"))->value.setText(CString(folder_.c_str()));
  data.findOrInsert(CString("filename"))->value.setText(CString("missing.ccf"));
  EXPECT_NE(takeLines(s->runEvent(CString("perform-load-preset"), &data)), "");
  EXPECT_EQ(level(), "3");

  // A save that cannot be written keeps its request and reports the error.
  data.findOrInsert(CString("path"))->value.setText(CString((folder_ + "/no-such-folder/").c_str()));
  data.findOrInsert(CString("filename"))->value.setText(CString("x.ccf"));
  ASSERT_EQ(s->runEvent(CString("perform-save-preset"), &data), nullptr);
  drain();
  EXPECT_EQ(s->getPendingRequestCount(), 1);
}

} // namespace
} // namespace kel::presetstest
