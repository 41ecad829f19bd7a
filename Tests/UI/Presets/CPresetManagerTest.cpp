// The preset manager: its lists over the shared banks and the registry's
// names, the bank and preset edits, files, registry requests and the error
// commands the user sees. Two managers share one store.

#include "CPresetsTestSupport.h"

#include "Audio/Params/CAudioParamStorage.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/IO/CMemoryReader.h"
#include "UI/Presets/CDynListPresets.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CFileDialog.h"
#include "UI/Windows/CUIWindowCreatorTable.h"

#include "Support/CListTestSupport.h"
#include "Support/CTextTestSupport.h"

#include <filesystem>

namespace kel::presetstest {
namespace {

// Builds whole preset managers with their lists, button rows and error commands, sends them events
// and compares list entries, stored bytes and registry values. manager() makes one in stages;
// click() then selects a row, run() sends an event and takeErrors() tells which error commands
// ran. Some results arrive later: drain() brings the registry's answers and loop_.runPosted() the
// store's notices, so a test runs the one it needs before it looks. The two registry banks take
// rows 0 and 1 of the bank list, so shared bank i is row i + 2.
constexpr const char* kErrorCommands[] = {"error-bank-load", "error-bank-save", "error-preset-load",
                                          "error-preset-save", "error-preset-type"};

// Records the error commands a manager runs, by name.
class CErrorLog : public CObject {
public:
  // One log for the whole process, because the handlers are static and have no log object to write
  // to. It outlives a test, so SetUp clears it.
  static std::vector<std::string>& heard() {
    static std::vector<std::string> log;
    return log;
  }
  // The handler receives only the object, not the name of the event that ran it. The index is
  // therefore a template argument, which gives each command a function of its own.
  template <int N> static CError* record(CObject*) {
    heard().push_back(kErrorCommands[N]);
    return nullptr;
  }
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    // Each index needs its own call, as a template argument can't come from a loop variable. A
    // command added to kErrorCommands needs one more line here, or its event has no handler in the
    // log.
    add<0>(info);
    add<1>(info);
    add<2>(info);
    add<3>(info);
    add<4>(info);
  }
  template <int N> static void add(CObjectClassInfo* info) {
    CEventHandler entry;
    entry.kind = 0;
    entry.handler = &record<N>;
    info->addEventHandler(CString(kErrorCommands[N]), entry);
  }
};

// Answers every file dialog with the file a test chose (empty: cancelled).
class CScriptedPanel : public CFileDialogPanel {
public:
  // Answers inside the call, before show() returns, so no real dialog opens. The options are kept
  // first, which lets a test check what was asked even when the answer is a cancel.
  CError* show(i32 number, const CFileDialogOptions& options) override {
    asked.push_back(options);
    CStringList chosen;
    if (!answer.empty())
      chosen.add(answer.c_str());
    // The number ties the answer to the dialog that asked, and an empty list is passed on when
    // nothing was chosen.
    CFileDialog::answer(number, chosen);
    return nullptr;
  }
  std::string answer;
  std::vector<CFileDialogOptions> asked;
};

class CPresetManagerTest : public CPresetsTest {
protected:
  // The tables come before the staged objects, since a tag can be created only once its row is
  // registered. The palette names the color list through "^colors", so the list is made ahead of
  // it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CPresetsTest::SetUp());
    testing_lists::registerTable(kTextViewCreatorTable);
    testing_lists::registerTable(kUIViewCreatorTable);
    testing_lists::registerTable(kUIWindowCreatorTable);
    testing_lists::registerRows({{"test-presets:error-log", &createObjectOf<CErrorLog>, &CErrorLog::registerClassInfo}});
    resources_.declare(shared_, folder_);
    errors_ = addChild<CErrorLog>(ui_, "test-presets:error-log", "errors");
    staged(ui_, "ui:window-shared-data", "window-shared-data", {});
    staged(ui_, "ui:value-list-manual", "colors", {});
    staged(ui_, "ui:dynamic-palette", "palette", {{"color-list", "^colors"}});
    root_ = staged(ui_, "ui:view", "root", {{"is-root-view", "true"}});
    CErrorLog::heard().clear();
    // The former panel is remembered here because setPanel hands it back only at this moment.
    previousPanel_ = CFileDialog::setPanel(&panel_);
  }
  // The panel goes back before the base class tears down: panel_ is a member of this fixture, and
  // the static pointer would otherwise outlive it.
  void TearDown() override {
    CFileDialog::setPanel(previousPanel_);
    CPresetsTest::TearDown();
  }

  template <class T> static T* addChild(CObject* owner, const char* tag, const char* name) {
    return collectortest::addChild<T>(owner, tag, name);
  }
  // A child made with its attributes and through all its stages, as the loader makes one.
  static CObject* staged(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
    // The attributes are handed to createChild as one map, so they're there while the child goes
    // through its stages. With findOrInsert, a name given twice keeps the later text.
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CObject* child = nullptr;
    CError* error = owner->createChild<CObject>(child, CString(tag), CString(name), false, &map, nullptr);
    EXPECT_EQ(error, nullptr) << name << " " << decltest::takeLines(error);
    return child;
  }

  // A manager built in the loader's order: its attributes and init, then its
  // children, then its set-up. withBankList false leaves the bank list out.
  CPresetManager* manager(const char* name, bool withBankList = true, const Attrs& extra = {}) {
    auto* m = addChild<CPresetManager>(root_, "ui:preset-manager", name);
    // "bank-list-path" has to stay second: without a bank list the entry at index 1 is erased.
    // Extra attributes are appended, so they don't move it.
    Attrs attrs = {{"interface-client", "^^client"},     {"bank-list-path", "banks"},
                   {"preset-list-path", "presets"},     {"bank-buttons-path", "bank-buttons"},
                   {"preset-buttons-path", "preset-buttons"}, {"param-registry", "param-registry"},
                   {"store-name", "shared-banks"},     {"defbankname", "Bank"},
                   {"defpresetname", "Preset"}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    if (!withBankList)
      attrs.erase(attrs.begin() + 1);
    // Attributes and init come before the children are added, and a failure shows here as a text
    // that isn't empty.
    EXPECT_EQ(beginStages(m, attrs), "");
    staged(m, "ui:value-list-manual", "bank-values", {});
    staged(m, "ui:value-list-manual", "preset-values", {});
    if (withBankList)
      staged(m, "ui:textview", "banks", {{"font-name", "shared::font.synthetic"}, {"text-source", "^bank-values"}, {"is-paragraph-selectable", "true"}});
    staged(m, "ui:textview", "presets", {{"font-name", "shared::font.synthetic"}, {"text-source", "^preset-values"}, {"is-paragraph-selectable", "true"}});
    CObject* bankRow = staged(m, "ui:view", "bank-buttons", {});
    for (const char* b : {"add", "delete", "load", "save"})
      staged(bankRow, "ui:view", b, {});
    CObject* presetRow = staged(m, "ui:view", "preset-buttons", {});
    for (const char* b : {"add", "delete", "replace", "load", "save", "activate", "set-default"})
      staged(presetRow, "ui:view", b, {});
    // The commands are children of each manager but run their event in the one error log, so they
    // need its full name as their target.
    const std::string target = errors_->getFullName().toStdString();
    for (const char* command : kErrorCommands)
      staged(m, "ui:view-command", command, {{"on-event", command}, {"run-event", command},
                                             {"run-event-target", target.c_str()}});
    // Has to follow the children, because this step looks up the lists by the paths given above.
    // The drain after it delivers the first registry news, so a returned manager already shows its
    // programs.
    CError* error = m->initChilds();
    EXPECT_EQ(error, nullptr) << decltest::takeLines(error);
    drain();
    return m;
  }
  // Attributes, init and initAttrs: what comes before the children.
  static std::string beginStages(CObject* object, const Attrs& attrs) {
    for (const auto& [attr, text] : attrs)
      if (CError* error = object->setAttrText(CString(attr), CString(text)))
        return decltest::takeLines(error);
    CError* error = object->init();
    if (error == nullptr)
      error = object->initAttrs();
    return decltest::takeLines(error);
  }

  // Gives the source text of each row, markup included, so a marked preset reads as "[N/A](n/a)
  // c". A null list and a list without items both give an empty vector.
  static std::vector<std::string> entries(CTextView* list) {
    std::vector<std::string> out;
    if (list == nullptr || list->hasNoItems())
      return out;
    CTextWrapper* w = list->getTextWrapper();
    for (i32 i = 0; i < w->paragraphCount(); ++i)
      out.push_back(w->paragraph(i)->sourceText.toStdString());
    return out;
  }
  static i32 selected(CTextView* list) { return list->getTextWrapper()->selectedParagraph(); }
  // Selects an entry as a click does: the selection, then the list's notice.
  static void click(CTextView* list, i32 index) {
    (void)list->getTextWrapper()->setSelectedParagraph(index);
    // The wrapper's selection and the notice are separate steps. Tests that call
    // setSelectedParagraph() on the preset list directly leave the notice out, and the next event
    // still works on the row they set.
    ASSERT_EQ(list->notifyListeners(CString("selected-paragraph-changed"), CObject::kNotifyDirect), nullptr);
  }
  // Without data the event runs with no record at all, not with an empty one.
  static CError* run(CObject* m, const char* event, const Attrs& data = {}) {
    if (data.empty())
      return m->runEvent(CString(event));
    CAttrMap record;
    for (const auto& [k, v] : data)
      record.findOrInsert(CString(k))->value.setFromText(CString(v));
    return m->runEvent(CString(event), &record);
  }
  static std::vector<std::string> takeErrors() {
    std::vector<std::string> out;
    // The swap empties the log as it reads it, so each call gives only the errors since the last
    // one.
    out.swap(CErrorLog::heard());
    return out;
  }
  // A path that leads to no view gives false, the same as an enabled view.
  static bool disabled(CPresetManager* m, const char* path) {
    auto* v = dynamic_cast<CView*>(m->findObject(CString(path)));
    return v != nullptr && v->isDisabled();
  }

  testing_text::CTextResources resources_;
  CErrorLog* errors_ = nullptr;
  CObject* root_ = nullptr;
  CScriptedPanel panel_;
  // Not owned; held only so that TearDown can put it back.
  CFileDialogPanel* previousPanel_ = nullptr;
};

TEST_F(CPresetManagerTest, ListsFollowBanksAndRegistry) {
  // "A" has two presets and "B" none, which gives the clicks below one full and one empty shared
  // bank.
  storeBanks("shared-banks", {{"A", {{"TRMB:Alpha", -10.0}, {"TRMB:Beta", -11.0}}}, {"B", {}}});
  CPresetManager* m = manager("pm");
  ASSERT_NE(m->getListenId(), CParamInterfaceClient::kNoId);
  CTextView* banks = m->getBankList();
  CTextView* presets = m->getPresetList();
  EXPECT_EQ(entries(banks), (std::vector<std::string>{"Session Bank", "Factory ROM", "A", "B"}));
  // Nothing selected reads as the Session Bank: its announced names without the id.
  EXPECT_EQ(selected(banks), 0);
  // The Session Bank lists the registry's programs, one row for each, and the active row follows
  // the current program.
  EXPECT_EQ(entries(presets).size(), static_cast<std::size_t>(registry_->getProgramCount()));
  EXPECT_EQ(presets->getTextWrapper()->activeParagraph(), registry_->getCurrentProgram());
  EXPECT_EQ(m->getAttrInt("is-sort-button-hidden"), 1);

  // Row 2 is the first shared bank. Its presets are stored as "TRMB:Alpha" and "TRMB:Beta" but
  // listed without the id, and the sort button appears because this bank can be sorted.
  click(banks, 2);
  EXPECT_EQ(entries(presets), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(m->getAttrInt("is-sort-button-hidden"), 0);
  click(banks, 3);
  EXPECT_TRUE(entries(presets).empty());
  // An empty shared bank has nothing to delete but still takes new presets.
  EXPECT_TRUE(disabled(m, ".preset-buttons.delete"));
  EXPECT_FALSE(disabled(m, ".preset-buttons.add"));
  click(banks, 1);
  // The factory bank can't be changed, so both its own delete button and the add button for
  // presets are off.
  EXPECT_TRUE(disabled(m, ".bank-buttons.delete"));
  EXPECT_TRUE(disabled(m, ".preset-buttons.add"));
}

TEST_F(CPresetManagerTest, WithoutPresetListSetUpFails) {
  auto* m = addChild<CPresetManager>(root_, "ui:preset-manager", "broken");
  // The bank list is present and its path is right, so the missing preset list is the only thing
  // left to fail in initChilds().
  ASSERT_EQ(beginStages(m, {{"interface-client", "^^client"}, {"bank-list-path", "banks"},
                            {"preset-list-path", "absent"}}),
            "");
  staged(m, "ui:value-list-manual", "bank-values", {});
  staged(m, "ui:textview", "banks", {{"font-name", "shared::font.synthetic"}, {"text-source", "^bank-values"}, {"is-paragraph-selectable", "true"}});
  const std::string message = decltest::takeLines(m->initChilds());
  EXPECT_NE(message.find("No preset list view found."), std::string::npos) << message;
}

TEST_F(CPresetManagerTest, BankEditsReachEveryManagerAndSelectionComesBack) {
  CPresetManager* first = manager("first");
  CPresetManager* second = manager("second");
  // Inserting while the Session Bank is selected makes the first shared bank.
  ASSERT_EQ(run(first, "bank-add", {{"is-insert", "true"}}), nullptr);
  ASSERT_EQ(run(first, "bank-add"), nullptr);
  // Both edits are already made; this delivers the store's notice, on which the two managers
  // rebuild their lists.
  loop_.runPosted();
  // The first add made row 2 and selected it, and the second put its bank after that one, so the
  // selection is now row 3.
  EXPECT_EQ(selected(first->getBankList()), 3);
  // The rebuild that the store's notice causes opens the name editor on the new bank, in its own window only.
  EXPECT_TRUE(first->getBankList()->isEditBoxPending());
  EXPECT_FALSE(second->getBankList()->isEditBoxPending());
  for (CPresetManager* m : {first, second})
    EXPECT_EQ(entries(m->getBankList()), (std::vector<std::string>{"Session Bank", "Factory ROM", "Bank", "Bank"}));

  // Rename through the list's edited text, then delete the other bank.
  first->getBankList()->getTextWrapper()->setParagraphText(3, CString("Drums"));
  // No index is sent, so the selected row 3 is the one renamed. The text must be in the list
  // before the event, because the event takes the new name from there.
  ASSERT_EQ(run(first, "bank-rename"), nullptr);
  click(first->getBankList(), 2);
  ASSERT_EQ(run(first, "bank-delete"), nullptr);
  loop_.runPosted();
  // Read from the second manager, which got neither event: the rename and the delete reached it
  // through the store.
  EXPECT_EQ(entries(second->getBankList()), (std::vector<std::string>{"Session Bank", "Factory ROM", "Drums"}));
  ASSERT_EQ(bankNames(second->getSharedBanks()), std::vector<std::string>{"Drums"});

  // The selection is kept when the window goes and restored when one opens.
  storeBanks("shared-banks", {{"Drums", {{"TRMB:a", -1.0}, {"TRMB:b", -2.0}, {"TRMB:c", -3.0}}}});
  loop_.runPosted();
  // The stored list now has one bank with three presets, so row 2 is valid in both lists: "Drums"
  // among the banks and "c" among the presets.
  click(first->getBankList(), 2);
  (void)first->getPresetList()->getTextWrapper()->setSelectedParagraph(2);
  first->releaseObject();
  CPresetManager* reopened = manager("reopened");
  // A manager under another name finds the same selection, so it's kept in the shared store and
  // not by the manager's name.
  EXPECT_EQ(selected(reopened->getBankList()), 2);
  EXPECT_EQ(selected(reopened->getPresetList()), 2);

  // Texts that are no pair, or a negative preset entry, are ignored; a bank past the list too.
  for (const char* text : {"3", "2 -1", "9 0"}) {
    CAppData::writeString(CAppData::getLocal(), CString(CPresetManager::kSelectionItem), CString(text), nullptr);
    CPresetManager* m = manager("probe");
    EXPECT_EQ(selected(m->getBankList()), 0) << text;
    EXPECT_EQ(m->getPendingPresetSelection(), -1) << text;
    m->releaseObject();
  }
}

TEST_F(CPresetManagerTest, StoredBanksAppearInOtherListsAndProcesses) {
  storeBanks("shared-banks", {{"Ours", {{"TRMB:x", -4.0}}}});
  CPresetManager* m = manager("pm");
  auto* list = stage<CDynListPresets>(ui_, "ui:dynlist-presets", "popup",
                                      {{"interface-client", "^client"}, {"is-show-banks", "true"},
                                       {"store-name", "shared-banks"}});
  ASSERT_EQ(run(m, "bank-add"), nullptr);
  loop_.runPosted();
  CStringList items;
  // Index 0 asks for the bank names and n for the presets of the n-th bank. "Ours" is third in the
  // names, so its presets come from index 3 below.
  list->getItems(0, items);
  EXPECT_EQ(names(items), (std::vector<std::string>{"Session Bank", "Factory ROM", "Ours", "Bank"}));
  CStringList presets;
  list->getItems(3, presets);
  EXPECT_EQ(names(presets), std::vector<std::string>{"x"});
  // The edit has to be in the store itself, as another process can't see this one's memory. An
  // exit code of 0 means it found both names in this order.
  EXPECT_EQ(runSecondProcess("expect", "shared-banks", "Ours,Bank"), 0);

  // And back: what a second process stores, a manager set up afterwards shows.
  ASSERT_EQ(runSecondProcess("write", "shared-banks", "Theirs"), 0);
  CPresetManager* later = manager("later");
  EXPECT_EQ(entries(later->getBankList()), (std::vector<std::string>{"Session Bank", "Factory ROM", "Theirs"}));
}

TEST_F(CPresetManagerTest, DamagedStoreKeepsBanksAndFailedSaveStoresNothing) {
  storeBanks("shared-banks", {{"A", {}}, {"B", {}}});
  CPresetManager* m = manager("pm");
  decltest::CListBytes damaged;
  // The data announces three banks and ends after the count of 99 in the third, so reading fails
  // although the first two are complete.
  damaged.u32v(3).str("A").u32v(0).str("B").u32v(0).str("C").u32v(99);
  storeRaw("shared-banks", damaged.bytes);
  loop_.runPosted();
  // The manager keeps the list it had when the new one can't be read, and nothing of "C" gets in.
  EXPECT_EQ(bankNames(m->getSharedBanks()), (std::vector<std::string>{"A", "B"}));
  // An edit after the damage stores the whole kept list; the damaged bytes were put aside first.
  ASSERT_EQ(run(m, "bank-add"), nullptr);
  loop_.runPosted();
  CAudioPresetBankList stored;
  bool found = false;
  // Loads the list afresh from the store, to check what the edit wrote and not what the manager
  // holds.
  ASSERT_EQ(CPresetBankStore::load(CAppData::getLocal(), CString("shared-banks"), true, stored, found), nullptr);
  EXPECT_EQ(bankNames(stored), (std::vector<std::string>{"A", "B", "Bank"}));
  CByteBuffer kept;
  CAppData::getLocal().getData(CString("shared-banks-damaged"), kept, kAppDataTagPresetList, true);
  // The bytes put aside must equal the damaged ones exactly, not a repaired or shortened form.
  EXPECT_EQ(std::vector<u8>(kept.data(), kept.data() + kept.size()), damaged.bytes);
}

TEST_F(CPresetManagerTest, FilesRoundTripAndForeignFilesAreRefused) {
  storeBanks("shared-banks", {{"Mine", {{"TRMB:One", -7.0}}}});
  // Makes "OLD" an accepted id next to the registry's own "TRMB", which old.cpf below relies on.
  CPresetManager* m = manager("pm", true, {{"preset-id-compat", "OLD"}});
  click(m->getBankList(), 2);
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(0);
  const std::string dir = folder_ + "/";
  ASSERT_EQ(run(m, "perform-preset-save", {{"path", dir.c_str()}, {"filename", "one.cpf"}}), nullptr);
  ASSERT_EQ(run(m, "perform-bank-save", {{"path", dir.c_str()}, {"filename", "mine.cbf"}}), nullptr);

  // Files of another registry, and one of the accepted older id.
  auto write = [&](const char* file, const char* name, bool bank) {
    CAudioPreset p;
    capture(p, name, -9.0);
    if (bank) {
      CAudioPresetBank b;
      b.setName(CString("Other"));
      b.addPresetCopy(p);
      ASSERT_EQ(b.writeCompressed(CString((dir + file).c_str())), nullptr);
    } else {
      ASSERT_EQ(p.writeCompressed(CString((dir + file).c_str())), nullptr);
    }
  };
  write("foreign.cpf", "XXXX:F", false);
  write("foreign.cbf", "XXXX:F", true);
  write("old.cpf", "OLD:Kept", false);
  // A good preset record under a bank's file name: it must be refused for what it holds, whatever
  // its ending says.
  std::filesystem::copy_file(dir + "one.cpf", dir + "swapped.cbf");

  struct Case {
    const char* event;
    const char* file;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"perform-preset-load", "foreign.cpf", {"error-preset-load"}},
      {"perform-bank-load", "foreign.cbf", {"error-bank-load"}},
      {"perform-bank-load", "swapped.cbf", {"error-bank-load"}}, // an 'aprs' record is no bank
      {"perform-preset-load", "mine.cbf", {"error-preset-load"}}, // nor an 'abnk' record a preset
      {"perform-preset-load", "missing.cpf", {"error-preset-load"}},
      {"perform-preset-load", "", {}},                            // a cancelled dialog
  };
  for (const Case& c : cases) {
    // The event itself gives no error even when the file is refused. The user hears of it through
    // the error command, so that's where each case looks.
    ASSERT_EQ(run(m, c.event, {{"path", dir.c_str()}, {"filename", c.file}}), nullptr);
    EXPECT_EQ(takeErrors(), c.errors) << c.file;
  }
  loop_.runPosted();
  // None of the refused files left a bank behind.
  EXPECT_EQ(bankNames(m->getSharedBanks()), std::vector<std::string>{"Mine"});

  // Back in: the preset goes below the selected one, the bank after the selected bank.
  ASSERT_EQ(run(m, "perform-preset-load", {{"path", dir.c_str()}, {"filename", "old.cpf"}}), nullptr);
  ASSERT_EQ(run(m, "perform-bank-load", {{"path", dir.c_str()}, {"filename", "mine.cbf"}}), nullptr);
  loop_.runPosted();
  EXPECT_TRUE(takeErrors().empty());
  ASSERT_EQ(bankNames(m->getSharedBanks()), (std::vector<std::string>{"Mine", "Mine"}));
  const CAudioPresetBank& first = *m->getSharedBanks().getBank(0);
  ASSERT_EQ(first.getPresetCount(), 2);
  // The file said "OLD:Kept"; an accepted older id is replaced by the registry's own when the
  // preset is taken in.
  EXPECT_EQ(first.getPreset(1)->getName(), CString("TRMB:Kept"));
  // The loaded bank went in at index 1, after the selected one, and the selection moved to it: 1 +
  // 2 = row 3.
  EXPECT_EQ(selected(m->getBankList()), 3);
  EXPECT_EQ(m->getSharedBanks().getBank(1)->getPreset(0)->getName(), CString("TRMB:One"));

  // Into the Session Bank a file goes to the current program.
  click(m->getBankList(), 0);
  ASSERT_EQ(run(m, "perform-preset-load", {{"path", dir.c_str()}, {"filename", "one.cpf"}}), nullptr);
  // one.cpf holds the stored preset with -7.0, and the value now stands in group 0 of the
  // registry's threshold.
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-7.0});
  EXPECT_TRUE(takeErrors().empty());

  // What the audio side refuses shows as "error-preset-type": here a manager that
  // was told another id takes a file the registry does not own.
  write("stale.cpf", "STALE:Old", false);
  CStringList programs;
  i32 current = 0;
  registry_->getProgramNames(false, &programs, &current);
  // The manager now takes "STALE" for the registry's id, so its own check lets the file through
  // and the refusal comes from the registry, which still has "TRMB".
  m->onRegistryUpdate(false, CString("STALE"), programs, current);
  ASSERT_EQ(run(m, "perform-preset-load", {{"path", dir.c_str()}, {"filename", "stale.cpf"}}), nullptr);
  EXPECT_EQ(takeErrors(), std::vector<std::string>{"error-preset-type"});
  // The refused file held -9.0, so the unchanged -7.0 shows that none of it was applied.
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-7.0});
}

TEST_F(CPresetManagerTest, RegistryRequestsAddReplaceAndSave) {
  storeBanks("shared-banks", {{"Mine", {{"TRMB:Keep", -1.0}, {"TRMB:Other", -2.0}}}});
  CPresetManager* m = manager("pm");
  click(m->getBankList(), 2);
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(1);

  // Changes the live value first, so the preset to be captured differs from those already in the
  // bank.
  collectortest::applyFloat(param("threshold"), 0, 0, {-15.0});
  ASSERT_EQ(run(m, "preset-add", {{"is-insert", "true"}}), nullptr);
  // The registry answers the capture request here, and only then is the preset put in the bank;
  // runPosted() afterwards brings the store's notice that rebuilds the list.
  drain();
  loop_.runPosted();
  const CAudioPresetBank& bank = *m->getSharedBanks().getBank(0);
  ASSERT_EQ(bank.getPresetCount(), 3);
  // Inserted above the selected preset, named after the registry's current program.
  CString id;
  CString name;
  splitIdName(bank.getPreset(1)->getName(), id, name);
  EXPECT_EQ(id, CString("TRMB"));
  EXPECT_EQ(name, CString("Init")); // the current program's name
  EXPECT_EQ(bank.getPreset(2)->getName(), CString("TRMB:Other"));
  // Each request has to be taken off the list once answered, or the count would stay above 0.
  EXPECT_EQ(m->getPendingRequestCount(), 0);
  EXPECT_TRUE(m->getPresetList()->isEditBoxPending());

  collectortest::applyFloat(param("threshold"), 0, 0, {-16.0});
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(0);
  // Replacing takes the live value -16.0 but keeps the name "TRMB:Keep", so only the content of
  // row 0 changes.
  ASSERT_EQ(run(m, "preset-replace"), nullptr);
  drain();
  loop_.runPosted();
  EXPECT_EQ(m->getSharedBanks().getBank(0)->getPreset(0)->getName(), CString("TRMB:Keep"));
  // Moves the live value away from -16.0, so that activating the preset has to bring it back.
  collectortest::applyFloat(param("threshold"), 0, 0, {0.0});
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(0);
  ASSERT_EQ(run(m, "preset-activate"), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-16.0});

  // Without "is-insert" the captured preset goes to the end.
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(0);
  ASSERT_EQ(run(m, "preset-add"), nullptr);
  drain();
  loop_.runPosted();
  // Three presets plus the new one. Row 0 was selected, yet the preset is at index 3, so the
  // selection doesn't matter without "is-insert".
  ASSERT_EQ(m->getSharedBanks().getBank(0)->getPresetCount(), 4);
  EXPECT_EQ(m->getSharedBanks().getBank(0)->getPreset(0)->getName(), CString("TRMB:Keep"));
  // Named after the current program, which took the name of the preset activated above.
  EXPECT_EQ(m->getSharedBanks().getBank(0)->getPreset(3)->getName(), CString("TRMB:Keep"));

  // A Session Bank preset is saved once the registry's answer arrives.
  click(m->getBankList(), 0);
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(0);
  const std::string dir = folder_ + "/";
  ASSERT_EQ(run(m, "perform-preset-save", {{"path", dir.c_str()}, {"filename", "session.cpf"}}), nullptr);
  // The file is written when the answer arrives, not when the event runs, so reading it before
  // this drain would find nothing.
  drain();
  CAudioPreset saved;
  EXPECT_EQ(saved.readCompressed(CString((dir + "session.cpf").c_str())), nullptr);
  EXPECT_EQ(m->getPendingRequestCount(), 0);

  // A write that cannot reach its folder is reported.
  ASSERT_EQ(run(m, "perform-preset-save", {{"path", "/nonexistent-folder/"}, {"filename", "x.cpf"}}), nullptr);
  drain();
  EXPECT_EQ(takeErrors(), std::vector<std::string>{"error-preset-save"});
}

TEST_F(CPresetManagerTest, ProgramStepsAndRenameReachTheHostSide) {
  CPresetManager* m = manager("pm");
  ASSERT_GE(registry_->getProgramCount(), 2);
  click(m->getBankList(), 0);
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(1);
  // In the Session Bank, activating a row makes it the current program, so row 1 gives program 1.
  ASSERT_EQ(run(m, "preset-activate"), nullptr);
  EXPECT_EQ(registry_->getCurrentProgram(), 1);
  drain();
  m->getPresetList()->getTextWrapper()->setParagraphText(1, CString("Renamed"));
  // The index names the edited row, and the new name is read from the list, so the text is set
  // beforehand.
  ASSERT_EQ(run(m, "preset-rename", {{"paragraph-index", "1"}}), nullptr);
  drain();
  // The registry holds the name with the id in front, while the list shows it without.
  EXPECT_EQ(registry_->getCurrentProgramName(), CString("TRMB:Renamed"));
  EXPECT_EQ(entries(m->getPresetList())[1], "Renamed");
}

TEST_F(CPresetManagerTest, WithoutBankListTheFirstSharedBankIsWorkedOn) {
  storeBanks("shared-banks", {{"First", {{"TRMB:p", -3.0}, {"TRMB:q", -4.0}}}, {"Second", {{"TRMB:r", -5.0}}}});
  // With a bank list this pair would point at row 3, the bank "Second". Here it must have no
  // effect, since there are no bank rows to select.
  CAppData::writeString(CAppData::getLocal(), CString(CPresetManager::kSelectionItem), CString("3 1"), nullptr);
  CPresetManager* m = manager("flat", false);
  EXPECT_EQ(m->getBankList(), nullptr);
  EXPECT_EQ(entries(m->getPresetList()), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(m->getPendingPresetSelection(), -1); // no selection restored
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(1);
  ASSERT_EQ(run(m, "preset-activate"), nullptr);
  // Row 1 of the first bank is "q" with -4.0; "p" would have given -3.0 and the second bank -5.0.
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-4.0});
  EXPECT_FALSE(disabled(m, ".preset-buttons.delete"));
  // Bank events need the bank list.
  ASSERT_EQ(run(m, "bank-add"), nullptr);
  EXPECT_EQ(m->getSharedBanks().count(), 2);
}

// A preset whose side-chain routing swaps the first two inputs: it needs a side-chain.
void addSwappedSideChain(CAudioPreset& preset) {
  CAudioParamStorage storage;
  storage.setLayout(CAudioParamLayout{1, kAudioParamFloat, false, false});
  // Position i holds the input it takes, so straight routing would be 0, 1, 2, 3. Here 0 and 1 are
  // exchanged and the other two stay.
  const f64 values[] = {1, 0, 2, 3};
  CAudioParamChange change;
  change.group = 0;
  change.count = 4;
  change.resize = true;
  change.elementSize = 1;
  change.values = values;
  storage.applyChange(change);
  CWriteSeqBuffer out;
  // The name goes into the stream ahead of the values, and the order matters because the data is
  // read back in sequence.
  ASSERT_EQ(out.writeString(CString("sc")), nullptr);
  ASSERT_EQ(storage.save(out, -1), nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  preset.setData(CString("sidechain"), bytes);
}

TEST_F(CPresetManagerTest, PresetEditsMarksAndDefault) {
  CAudioPresetBankList list;
  fill(list, {{"Mix", {{"TRMB:b", -1.0}, {"TRMB:A", -2.0}, {"TRMB:c", -3.0}}}});
  // Only "c" gets the routing, so the other two presets stay unmarked and show the difference.
  addSwappedSideChain(*list.getBank(0)->getPreset(2));
  ASSERT_EQ(CPresetBankStore::save(CAppData::getLocal(), CString("shared-banks"), list, nullptr), nullptr);
  // The check is on and a side-chain is declared missing, which is what makes "c" incompatible
  // here.
  CPresetManager* m = manager("pm", true, {{"is-check-routing-compatibility", "true"}, {"is-mid-side", "true"},
                                           {"is-sidechain", "false"}});
  click(m->getBankList(), 2);
  EXPECT_EQ(entries(m->getPresetList()), (std::vector<std::string>{"b", "A", "[N/A](n/a) c"}));
  EXPECT_TRUE(m->getPresetList()->getTextWrapper()->paragraph(2)->isDisabled != 0);

  ASSERT_EQ(run(m, "bank-sort"), nullptr);
  loop_.runPosted();
  // Sorting moves "A" ahead of "b"; the mark stays with its preset and the preset stays in the
  // list.
  EXPECT_EQ(entries(m->getPresetList()), (std::vector<std::string>{"A", "b", "[N/A](n/a) c"}));

  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(1);
  // Row 1 is "b" after the sort, where it was "A" before, so the stored name also shows that the
  // sorted order is used.
  ASSERT_EQ(run(m, "preset-set-default"), nullptr);
  CByteBuffer stored;
  // In the maker-wide store, where the plug-in control reads it, though the
  // manager keeps its banks in the product's.
  CAppData::getGlobal().getData(CString("default-preset"), stored, kAppDataTagPreset, true);
  CByteBuffer local;
  CAppData::getLocal().getData(CString("default-preset"), local, kAppDataTagPreset, true);
  EXPECT_EQ(local.size(), 0u);
  CAudioPreset def;
  CMemoryReader reader(stored.data(), static_cast<i32>(stored.size()));
  ASSERT_EQ(def.read(reader), nullptr);
  EXPECT_EQ(def.getName(), CString("TRMB:b"));

  // Row 1 is still selected, so "b" is deleted here. The default stored above is a copy of its
  // own.
  ASSERT_EQ(run(m, "preset-delete"), nullptr);
  loop_.runPosted();
  EXPECT_EQ(entries(m->getPresetList()), (std::vector<std::string>{"A", "[N/A](n/a) c"}));
  CAudioPresetBankList after;
  bool found = false;
  ASSERT_EQ(CPresetBankStore::load(CAppData::getLocal(), CString("shared-banks"), true, after, found), nullptr);
  ASSERT_EQ(after.getBank(0)->getPresetCount(), 2);
  // The store has the plain name: the mark belongs to the list's text and is never saved with the
  // preset.
  EXPECT_EQ(after.getBank(0)->getPreset(1)->getName(), CString("TRMB:c"));

  // Factory presets can be neither renamed nor deleted: a name edited in the
  // list goes back, and so does an edited name of a registry bank.
  click(m->getBankList(), 1);
  (void)m->getPresetList()->getTextWrapper()->setSelectedParagraph(0);
  ASSERT_EQ(run(m, "preset-delete"), nullptr);
  EXPECT_EQ(entries(m->getPresetList()), (std::vector<std::string>{"Init", "Punch", "Glue", "Wide"}));
  m->getPresetList()->getTextWrapper()->setParagraphText(0, CString("Mine"));
  ASSERT_EQ(run(m, "preset-rename", {{"paragraph-index", "0"}}), nullptr);
  // The edit had already changed the row's text, so the refused rename has to write the old name
  // back as well as leave the bank alone.
  EXPECT_EQ(entries(m->getPresetList()), (std::vector<std::string>{"Init", "Punch", "Glue", "Wide"}));
  m->getBankList()->getTextWrapper()->setParagraphText(1, CString("Mine"));
  // Bank row 1 is still selected from the click above, so this rename is aimed at the factory
  // bank.
  ASSERT_EQ(run(m, "bank-rename"), nullptr);
  EXPECT_EQ(entries(m->getBankList())[1], "Factory ROM");
  EXPECT_TRUE(disabled(m, ".preset-buttons.delete"));
}

TEST_F(CPresetManagerTest, FileDialogsCarryTheirTypesAndAnswerBack) {
  storeBanks("shared-banks", {{"Keys", {{"TRMB:Soft", -6.0}}}});
  CPresetManager* m = manager("pm", true, {{"filename-prefix", "Trembalorn_"}});
  click(m->getBankList(), 2);
  const std::string dir = folder_ + "/";
  // The file has to exist before the dialog names it, because the load further down reads it for
  // real.
  ASSERT_EQ(m->getSharedBanks().getBank(0)->writeCompressed(CString((dir + "keys.cbf").c_str())), nullptr);

  // A cancelled dialog is enough here: the options are recorded before the answer, and no file is
  // written.
  panel_.answer = "";
  ASSERT_EQ(run(m, "bank-save"), nullptr);
  loop_.runPosted();
  ASSERT_EQ(panel_.asked.size(), 1u);
  // Refers to an element of panel_.asked, which the next dialog may move as the vector grows. Use
  // it only before another dialog is asked for.
  const CFileDialogOptions& save = panel_.asked[0];
  EXPECT_EQ(save.mode, CFileDialogOptions::kSaveFile);
  // The suggested name is the prefix followed by the bank's name, with no ending; the ending comes
  // from the file types.
  EXPECT_EQ(save.fileName, CString("Trembalorn_Keys"));
  EXPECT_EQ(save.folderKey, CString("defpath-bank"));
  ASSERT_NE(save.fileTypes.lookup(CString("cbf")), nullptr);
  EXPECT_EQ(*save.fileTypes.lookup(CString("cbf")), CString("Compressed bank files"));

  // A chosen bank file comes back as "on-bank-load" and lands after the selected bank.
  panel_.answer = dir + "keys.cbf";
  ASSERT_EQ(run(m, "bank-load"), nullptr);
  // The dialog, its answer and the store's notice can each post further work, so one round may not
  // be enough for the bank to land.
  for (int i = 0; i < 4; ++i)
    loop_.runPosted();
  ASSERT_EQ(panel_.asked.size(), 2u);
  // Loading asks for files in the plural, while saving above names a single one.
  EXPECT_EQ(panel_.asked[1].mode, CFileDialogOptions::kOpenFiles);
  EXPECT_EQ(bankNames(m->getSharedBanks()), (std::vector<std::string>{"Keys", "Keys"}));

  panel_.answer = "";
  ASSERT_EQ(run(m, "preset-load"), nullptr);
  loop_.runPosted();
  ASSERT_EQ(panel_.asked.size(), 3u);
  // Presets and banks remember their folders under separate keys, so choosing a folder for one
  // doesn't move the other.
  EXPECT_EQ(panel_.asked[2].folderKey, CString("defpath-preset"));
  ASSERT_NE(panel_.asked[2].fileTypes.lookup(CString("cpf")), nullptr);
  EXPECT_EQ(*panel_.asked[2].fileTypes.lookup(CString("cpf")), CString("Compressed preset files"));
}

} // namespace
} // namespace kel::presetstest
