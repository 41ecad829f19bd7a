// Preset lists: the bank and flat forms over the shared-bank items and the
// registry's announced names, and what choosing an item sends.

#include "CPresetsTestSupport.h"

#include "Core/Tree/CAttrValue.h"
#include "UI/Presets/CDynListPresets.h"


namespace kel::presetstest {
namespace {

// Drives preset lists through stored bank items and reads the effect back from the registry and
// the threshold parameter. A list picks up the items that exist when it is made; an item stored
// later reaches an existing list once the posted work has run.
class CDynListPresetsTest : public CPresetsTest {
protected:
  CDynListPresets* list(const char* name, const Attrs& attrs) {
    Attrs all = {{"interface-client", "^client"}};
    // The given attributes follow the interface client, which every list made here therefore has;
    // a list without one must be staged directly.
    all.insert(all.end(), attrs.begin(), attrs.end());
    auto* made = stage<CDynListPresets>(ui_, "ui:dynlist-presets", name, all);
    drain();
    return made;
  }
  CDynListPresets* bankList(const char* name = "banks") {
    return list(name, {{"is-show-banks", "true"}, {"param-registry", "param-registry"}, {"store-name", "shared-banks"}});
  }
  static std::vector<std::string> items(CDynListPresets* l, i32 listId) {
    CStringList out;
    l->getItems(listId, out);
    return names(out);
  }
  // Collects one flag per row returned by getItems. The tests expect true for rows that are no
  // preset, such as the separator or the invalid-id message.
  static std::vector<bool> flags(CDynListPresets* l, i32 listId) {
    CStringList out;
    l->getItems(listId, out);
    std::vector<bool> f;
    for (i32 i = 0; i < out.count(); ++i)
      f.push_back(l->getItemFlag(listId, i));
    return f;
  }
  // Chooses a row the way an event would, with the list id and row index passed as attributes. A
  // null result means no error, not that a preset was loaded.
  CError* activate(CDynListPresets* l, i32 listId, i32 index) {
    CAttrMap record;
    record.findOrInsert(CString("list-id"))->value.setInt(listId);
    record.findOrInsert(CString("index"))->value.setInt(index);
    return l->runEvent(CString("activate-preset"), &record);
  }
  std::vector<std::string> sessionNames() {
    CStringList n;
    i32 current = -1;
    registry_->getProgramNames(false, &n, &current);
    return names(n);
  }
};

TEST_F(CDynListPresetsTest, BankFormListsBanksPresetsAndInvalidIds) {
  storeBanks("shared-banks", {{"A", {{"TRMB:Alpha", -10.0}}},
                              {"B", {{"TRMB:Low:Deep", -20.0}, {"Plain", -30.0}}}});
  CDynListPresets* l = bankList();
  // List 0 holds the banks, and row r of it opens list r + 1: 1 is the session, 2 the factory
  // bank, and shared banks start at 3. So row 3, "B", opens list 4, and with two shared banks 5 is
  // the first invalid id. Preset rows open nothing and give -1.
  EXPECT_EQ(items(l, 0), (std::vector<std::string>{"Session Bank", "Factory ROM", "A", "B"}));
  EXPECT_EQ(l->getSubListId(-1, 0), 0);
  EXPECT_EQ(l->getSubListId(0, 3), 4);
  EXPECT_EQ(l->getSubListId(4, 0), -1);
  // The id goes, a second colon stays, a name without one shows whole.
  EXPECT_EQ(items(l, 4), (std::vector<std::string>{"Low:Deep", "Plain"}));
  EXPECT_EQ(items(l, 5), std::vector<std::string>{"Invalid list identifier 5"});
  EXPECT_EQ(flags(l, 5), std::vector<bool>{true});

  // The Session Bank shows the announced names without their id, the current program marked.
  std::vector<std::string> expected;
  for (const std::string& n : sessionNames())
    expected.push_back(n.substr(n.find(':') + 1));
  ASSERT_FALSE(expected.empty());
  // The expected names above were cut after the first colon. Without a colon, find gives npos, and
  // adding 1 wraps to 0, which keeps the whole name.
  EXPECT_EQ(items(l, 1), expected);
  EXPECT_EQ(l->getSelectedItem(1), registry_->getCurrentProgram());
  EXPECT_EQ(items(l, 2), (std::vector<std::string>{"Init", "Punch", "Glue", "Wide"}));
  EXPECT_EQ(l->getSelectedItem(2), -1);
}

TEST_F(CDynListPresetsTest, ActivationReachesTheRegistry) {
  storeBanks("shared-banks", {{"A", {{"TRMB:Alpha", -21.0}, {"TRMB:Beta", -22.0}}}});
  CDynListPresets* l = bankList();
  // Row 1 of the session list is activated next, so a second program has to exist.
  ASSERT_GE(registry_->getProgramCount(), 2);

  ASSERT_EQ(activate(l, 1, 1), nullptr);
  EXPECT_EQ(registry_->getCurrentProgram(), 1);
  ASSERT_EQ(activate(l, 2, 3), nullptr);
  // The list shows "Wide", but the registry keeps the full name with its id.
  EXPECT_EQ(registry_->getCurrentProgramName().toStdString(), "TRMB:Wide");
  // List 3 is bank A and row 1 is Beta, hence -22. Each preset has its own threshold, so the value
  // tells which one was loaded.
  ASSERT_EQ(activate(l, 3, 1), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-22.0});

  // Positions that name nothing change nothing.
  for (auto [listId, index] : std::vector<std::pair<i32, i32>>{{3, 2}, {3, -1}, {4, 0}, {0, 0}}) {
    // The pairs are a row just past the end, a negative row, a list past the only shared bank, and
    // a row of the bank list, which is no preset. Each is ignored without an error.
    ASSERT_EQ(activate(l, listId, index), nullptr);
    EXPECT_EQ(group("threshold", 0), std::vector<f64>{-22.0}) << listId << " " << index;
  }

  // Without a registry, or with one but no interface client, nothing is listened to or sent.
  CDynListPresets* idle = list("idle", {{"is-show-banks", "true"}, {"store-name", "shared-banks"}});
  auto* clientless = stage<CDynListPresets>(ui_, "ui:dynlist-presets", "clientless",
                                            {{"is-show-banks", "true"}, {"param-registry", "param-registry"},
                                             {"store-name", "shared-banks"}});
  drain();
  for (CDynListPresets* silent : {idle, clientless}) {
    EXPECT_EQ(silent->getListenId(), CParamInterfaceClient::kNoId);
    ASSERT_EQ(activate(silent, 3, 0), nullptr);
    // Row 0 of list 3 is Alpha, so a value of -21 here would mean that the preset had been sent
    // after all.
    EXPECT_EQ(group("threshold", 0), std::vector<f64>{-22.0});
    EXPECT_TRUE(items(silent, 1).empty());
    // The bank rows still appear, two fixed ones and "A"; only the session's own list is empty.
    EXPECT_EQ(items(silent, 0).size(), 3u);
  }
}

TEST_F(CDynListPresetsTest, FlatFormJoinsSystemAndUserPresets) {
  storeBanks("routing-presets-sys", {{"sys", {{"TRMB:One", -1.0}, {"TRMB:Two", -2.0}}}}, true);
  storeBanks("routing-presets", {{"user", {}}}, true);
  CDynListPresets* l = list("flat", {{"param-registry", "param-registry"},
                                     {"store-name", "routing-presets-sys"},
                                     {"store-name-user", "routing-presets"},
                                     {"is-global-data", "true"}});
  // An empty first user bank adds no separator.
  EXPECT_EQ(items(l, 0), (std::vector<std::string>{"One", "Two"}));
  // The flat form has only list 0; another id gives no rows, not the message of the bank form.
  EXPECT_TRUE(items(l, 1).empty());

  storeBanks("routing-presets", {{"user", {{"TRMB:Mine", -33.0}}}}, true);
  // The list already exists, so it sees the new user bank only after the posted work has run.
  loop_.runPosted();
  EXPECT_EQ(items(l, 0), (std::vector<std::string>{"One", "Two", CDynListPresets::kSeparatorItem, "Mine"}));
  EXPECT_EQ(flags(l, 0), (std::vector<bool>{false, false, true, false}));

  ASSERT_EQ(activate(l, 0, 2), nullptr); // the separator
  // Nothing has been activated before in this test, so -12 is the value the parameter started
  // with.
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-12.0});
  // User rows come after the system rows and the separator: row 3 less 2 and 1 is user preset 0,
  // "Mine", with -33.
  ASSERT_EQ(activate(l, 0, 3), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-33.0});
  ASSERT_EQ(activate(l, 0, 1), nullptr);
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-2.0});

  // Without a shared bank there are no system items, and no separator either.
  CDynListPresets* bare = list("bare", {{"store-name", "absent"}, {"store-name-user", "routing-presets"},
                                        {"is-global-data", "true"}});
  // Empty even though the user item holds "Mine" by now.
  EXPECT_TRUE(items(bare, 0).empty());
}

TEST_F(CDynListPresetsTest, DamagedOrMissingItemsKeepTheLastBanks) {
  storeBanks("shared-banks", {{"A", {}}, {"B", {}}});
  CDynListPresets* l = bankList();
  ASSERT_EQ(bankNames(l->getSharedBanks()), (std::vector<std::string>{"A", "B"}));

  // One good bank then a bank whose preset count runs past the end.
  decltest::CListBytes damaged;
  // Announces two banks: "A" with no presets, then "C" claiming 1000 with no data behind it. The
  // damaged item is dropped as a whole: "A" is in both versions, so it is "B" staying and "C" not
  // appearing that prove it.
  damaged.u32v(2).str("A").u32v(0).str("C").u32v(1000);
  storeRaw("shared-banks", damaged.bytes);
  loop_.runPosted();
  EXPECT_EQ(bankNames(l->getSharedBanks()), (std::vector<std::string>{"A", "B"}));
  // The damaged payload is kept aside before anything can overwrite it.
  CByteBuffer kept;
  CAppData::getLocal().getData(CPresetBankStore::damagedItemName(CString("shared-banks")), kept,
                               kAppDataTagPresetList, true);
  EXPECT_EQ(std::vector<u8>(kept.data(), kept.data() + kept.size()), damaged.bytes);

  // An item with no bytes at all also leaves the last banks in place.
  storeRaw("shared-banks", {});
  loop_.runPosted();
  EXPECT_EQ(bankNames(l->getSharedBanks()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(CDynListPresetsTest, BanksStoredElsewhereAppearInEveryList) {
  CDynListPresets* first = bankList("first");
  CDynListPresets* second = bankList("second");
  storeBanks("shared-banks", {{"Same", {{"TRMB:P", -5.0}}}});
  loop_.runPosted();
  for (CDynListPresets* l : {first, second}) {
    EXPECT_EQ(items(l, 0), (std::vector<std::string>{"Session Bank", "Factory ROM", "Same"}));
    // Id 3 is the first shared bank, after the two fixed ones.
    EXPECT_EQ(items(l, 3), std::vector<std::string>{"P"});
  }

  // Another process writes the item; a list opened afterwards reads its file.
  ASSERT_EQ(runSecondProcess("write", "shared-banks", "FromChild"), 0);
  // No posted work is run here, since a new list reads the item as it is made. "Same" is gone
  // because the other process replaced the whole item.
  CDynListPresets* later = bankList("later");
  EXPECT_EQ(items(later, 0), (std::vector<std::string>{"Session Bank", "Factory ROM", "FromChild"}));
}

} // namespace
} // namespace kel::presetstest
