/*
 * Drives an undo history with small parameter changes and checks its titles, its position and the
 * values left in the parameters. A change is applied with a record in its context, and addEntry
 * then appends that record, merges it into the newest applied entry or discards it. Position n
 * means that the first n kept entries are applied, so setPosition undoes or redoes entries to get
 * there. Whole histories can also be swapped or copied through slot pointers that the caller owns.
 * SetUp must register the creators before makeUndo asks for one by name.
 */
#include "Audio/Params/CAudioParamUndo.h"
#include "Support/CAudioParamCollectorTestSupport.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CStringList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kel {
namespace {

using collectortest::addChild;
using collectortest::CDecl;
using collectortest::CSharedTree;
using collectortest::CTestInstance;
using collectortest::floatChange;
using collectortest::initWith;
using collectortest::makeInfo;

// Counts the history announcements.
class CCountingUndo : public CAudioParamUndo {
public:
  void onHistoryChanged() override { ++changes; }
  int changes = 0;
};

// The name in the first row must match the one makeUndo passes to addChild.
const CCreatorEntry kUndoTestCreators[] = {
    {"test-undo:history", &createObjectOf<CCountingUndo>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

void registerUndoCreators() {
  static const bool done = [] {
    destroyError(CApplication::registerCreatorTable(kUndoTestCreators));
    return true;
  }();
  (void)done;
}

// An instance with a collector, two storable parameters and a history.
class CAudioParamUndoTest : public ::testing::Test {
protected:
  void SetUp() override {
    registerUndoCreators();
    infoA_ = storableInfo("a");
    infoB_ = storableInfo("b");
    a = instance_.declare("a", *infoA_);
    b = instance_.declare("b", *infoB_);
    // The limit of 32 is what the test with 33 submissions relies on.
    undo = makeUndo("32");
  }

  static std::unique_ptr<CAudioParamInfo> storableInfo(const char* name) {
    CDecl decl;
    decl.fullName = name;
    // Well above 42, the largest value the tests give to a or b.
    decl.max = 1000.0;
    auto info = makeInfo(decl);
    // Needed for the history to record the parameter: a change to one that is neither storable nor
    // persistent leaves the record empty.
    info->setStorable(true);
    return info;
  }

  // Adds a new history under the instance's root; a null countMax leaves the attribute out
  // altogether. The fixture's undo changes only where the result is assigned to it, so a test can
  // make further histories beside it.
  CCountingUndo* makeUndo(const char* countMax) {
    auto* history = addChild<CCountingUndo>(instance_.root(), "test-undo:history", "interface-base");
    std::vector<std::pair<const char*, const char*>> attrs;
    if (countMax != nullptr)
      attrs.emplace_back("undo-count-max", countMax);
    EXPECT_EQ(initWith(history, attrs), "");
    history->setCollector(&instance_.collector());
    return history;
  }

  // Sets elements of group 0 of param (resizing the group) inside record.
  static void change(CAudioParam* param, CAudioParamUndoData* record, const std::vector<f64>& values) {
    // The value is applied at once, and the record passed in the context notes the change. With a
    // null record the parameter changes without leaving an undo step, which the tests use to set a
    // known starting value.
    CAudioParamChange c = floatChange(0, 0, values, true);
    c.setLayout(param->getValues().getLayout());
    param->applyChange(c, nullptr, CAudioParamChangeContext{record, nullptr, false});
  }

  // Submits one record that sets param's group 0 to values.
  void submit(CAudioParam* param, const std::vector<f64>& values, const char* title, bool mergeable = false,
              u32 key = 0xFFFFFFFFu) {
    // addEntry takes over the record, so the callers never delete it, even when it is merged or
    // discarded.
    auto* record = new CAudioParamUndoData(CString(title), mergeable, key);
    change(param, record, values);
    undo->addEntry(record);
  }

  static std::vector<f64> valuesOf(const CAudioParam* param) {
    const CAudioParamStorage& s = param->getValues();
    const i32 n = s.getElementCount(0);
    const f64* v = s.getGroupValues(0);
    // A group without values gives a null pointer, which must not reach the range constructor
    // together with a count.
    return v == nullptr ? std::vector<f64>() : std::vector<f64>(v, v + n);
  }

  // Index 0 is the start title, so entry n of the history stands at index n and position equals
  // the index of the newest applied entry.
  std::vector<std::string> titles(i32& position) const {
    CStringList list;
    undo->getHistory(list, position);
    std::vector<std::string> out;
    for (i32 i = 0; i < list.count(); ++i)
      out.push_back(list[i].toStdString());
    return out;
  }

  CSharedTree shared_;
  CTestInstance instance_;
  std::unique_ptr<CAudioParamInfo> infoA_;
  std::unique_ptr<CAudioParamInfo> infoB_;
  CAudioParam* a = nullptr;
  CAudioParam* b = nullptr;
  CCountingUndo* undo = nullptr;
};

TEST_F(CAudioParamUndoTest, LimitComesFromUndoCountMaxWithAFloorOfFour) {
  struct CCase {
    const char* attr;
    i32 limit;
  };
  // Values below 4 and a missing attribute all end at 4; 5 and 32 pass through unchanged.
  const CCase cases[] = {{"0", 4}, {"4", 4}, {"-3", 4}, {"5", 5}, {"32", 32}, {nullptr, 4}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.attr != nullptr ? c.attr : "(missing)");
    EXPECT_EQ(makeUndo(c.attr)->getUndoCountMax(), c.limit);
  }
}

TEST_F(CAudioParamUndoTest, FreshHistoryHasOnlyTheStartTitle) {
  i32 position = -1;
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start"}));
  EXPECT_EQ(position, 0);
  // Position 1 lies past the end of an empty history, so the call does nothing and announces
  // nothing.
  undo->setPosition(1, true);
  EXPECT_EQ(undo->changes, 0);
}

TEST_F(CAudioParamUndoTest, SubmissionsBeyondTheLimitDropTheOldest) {
  for (int i = 1; i <= 33; ++i)
    submit(a, {static_cast<f64>(i)}, ("step " + std::to_string(i)).c_str());
  i32 position = 0;
  const std::vector<std::string> list = titles(position);
  // The start title plus the 32 kept entries; step 1 was dropped to make room for step 33.
  ASSERT_EQ(list.size(), 33u);
  EXPECT_EQ(list[1], "step 2");
  EXPECT_EQ(list[32], "step 33");
  EXPECT_EQ(position, 32);
  // One announcement per submission, including the last, which also drops an entry.
  EXPECT_EQ(undo->changes, 33);

  // Back to the start of what is kept: the value before step 2.
  undo->setPosition(0, true);
  // Undoing step 2 gives 1.0. The change made by step 1 stays in the value, since its entry is
  // gone.
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{1.0}));
}

TEST_F(CAudioParamUndoTest, SubmittingAfterUndoDropsTheRedoTail) {
  for (int i = 1; i <= 5; ++i)
    submit(a, {static_cast<f64>(i)}, ("s" + std::to_string(i)).c_str());
  // Leaves s4 and s5 as redo entries, which the next submission removes.
  undo->setPosition(3, true);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{3.0}));
  submit(b, {42.0}, "new");
  i32 position = 0;
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start", "s1", "s2", "s3", "new"}));
  EXPECT_EQ(position, 4);
  // Out-of-range targets are ignored.
  const int changes = undo->changes;
  // Four entries are kept, so valid positions run from 0 to 4.
  undo->setPosition(5, true);
  undo->setPosition(-1, true);
  EXPECT_EQ(undo->changes, changes);
}

TEST_F(CAudioParamUndoTest, SetPositionUndoesNewestFirstAndRedoesOldestFirst) {
  // Entry i moves a from i to i + 1; the order shows in the final value.
  change(a, nullptr, {0.0});
  for (int i = 0; i < 5; ++i)
    submit(a, {static_cast<f64>(i + 1)}, "step");
  // Entry 2 must be undone last, as it restores 2.0; undoing oldest first would end with entry 4
  // and leave 4.0.
  undo->setPosition(2, true);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{2.0})); // entries 4, 3, 2 undone in that order
  // Here entry 4 must come last to leave 5.0; the reverse order would end with entry 2 and leave
  // 3.0.
  undo->setPosition(5, false);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{5.0})); // entries 2, 3, 4 redone in that order
  i32 position = 0;
  titles(position);
  EXPECT_EQ(position, 5);
}

TEST_F(CAudioParamUndoTest, DragOfMergeableRecordsBecomesOneEntry) {
  change(a, nullptr, {10.0});
  submit(b, {1.0}, "other");
  // The three records share key 7 and touch the same parameter, so they merge: the entry keeps the
  // value before the first (10.0) and the value after the last (13.0).
  for (const f64 v : {11.0, 12.0, 13.0})
    submit(a, {v}, "drag", true, 7);
  i32 position = 0;
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start", "other", "drag"}));
  EXPECT_EQ(position, 2);
  undo->setPosition(1, true);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{10.0}));
  undo->setPosition(2, true);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{13.0}));

  // Another key, or one more parameter touched, makes a new entry.
  submit(a, {14.0}, "key 8", true, 8);
  // Built by hand because submit touches a single parameter. Its key equals that of the entry
  // before it, so only the extra change to b prevents a merge.
  auto* wider = new CAudioParamUndoData(CString("wider"), true, 8);
  change(a, wider, {15.0});
  change(b, wider, {2.0});
  undo->addEntry(wider);
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start", "other", "drag", "key 8", "wider"}));
}

TEST_F(CAudioParamUndoTest, MergeBelowThePositionKeepsTheRedoTail) {
  change(a, nullptr, {0.0});
  for (int i = 1; i <= 5; ++i)
    submit(a, {static_cast<f64>(i)}, ("m" + std::to_string(i)).c_str(), true, static_cast<u32>(i));
  // The newest applied entry is now m3 with key 3, and the next record has the same key.
  undo->setPosition(3, true);
  const int changes = undo->changes;
  submit(a, {30.0}, "merged", true, 3);
  i32 position = 0;
  // The merged entry keeps its own title, and m4 and m5 survive, unlike after a submission that
  // adds an entry.
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start", "m1", "m2", "m3", "m4", "m5"}));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(undo->changes, changes);
  undo->setPosition(2, true);
  // The undo value is still the one from before m3, while redoing gives the merged 30.0.
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{2.0}));
  undo->setPosition(3, true);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{30.0}));
}

TEST_F(CAudioParamUndoTest, UndoRestoresTheElementCountOfAGroup) {
  change(a, nullptr, {1.0, 2.0, 3.0});
  submit(a, {1.0, 2.0, 3.0, 4.0, 5.0}, "grow");
  EXPECT_EQ(a->getValues().getElementCount(0), 5);
  // Undo has to shrink the group from five elements to three, not just write the old values over
  // the first ones.
  undo->setPosition(0, true);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{1.0, 2.0, 3.0}));
  undo->setPosition(1, true);
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{1.0, 2.0, 3.0, 4.0, 5.0}));
}

TEST_F(CAudioParamUndoTest, EmptyRecordsAreDiscardedButUnchangedValuesAreKept) {
  CDecl decl;
  decl.fullName = "plain";
  auto plainInfo = makeInfo(decl); // neither storable nor persistent
  CAudioParam* plain = instance_.declare("plain", *plainInfo);
  submit(plain, {4.0}, "not recorded");
  i32 position = 0;
  EXPECT_EQ(titles(position).size(), 1u);
  EXPECT_EQ(undo->changes, 0);
  // Discarding the empty record does not even create a history object; the installed pointer stays
  // null.
  EXPECT_EQ(undo->getInstalledHistory(), nullptr);

  const std::vector<f64> same = valuesOf(a);
  submit(a, same, "same values");
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start", "same values"}));
  EXPECT_EQ(undo->changes, 1);
}

TEST_F(CAudioParamUndoTest, HistoriesMoveBetweenSlots) {
  submit(a, {5.0}, "first program");
  CAudioParamUndoHistory* firstSlot = nullptr;
  CAudioParamUndoHistory* secondSlot = nullptr;
  const int before = undo->changes;
  // The first slot receives the installed history and the second supplies the next one. Both are
  // null here, so the current history moves out and an empty one takes its place.
  undo->swapUndoHistory(firstSlot, secondSlot);
  EXPECT_EQ(undo->changes, before + 1);
  ASSERT_NE(firstSlot, nullptr);
  i32 position = 0;
  EXPECT_EQ(titles(position).size(), 1u);
  submit(a, {6.0}, "second program");
  undo->swapUndoHistory(secondSlot, firstSlot);
  // The history has gone back into undo and the slot was nulled, so the test must not delete it.
  EXPECT_EQ(firstSlot, nullptr);
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start", "first program"}));
  EXPECT_EQ(position, 1);
  undo->clearUndoHistory();
  EXPECT_EQ(titles(position).size(), 1u);
  // This slot holds the "second program" history, which belongs to the test since the last swap.
  delete secondSlot;
}

TEST_F(CAudioParamUndoTest, CopiedHistoryIsIndependentOfTheOriginal) {
  submit(a, {5.0}, "one");
  submit(b, {7.0}, "two");
  // Leaves "two" as a redo entry, so the copy must carry the position as well as the entries.
  undo->setPosition(1, false);
  CAudioParamUndoHistory* copy = nullptr;
  const int before = undo->changes;
  undo->copyUndoHistory(copy);
  EXPECT_EQ(undo->changes, before);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getCount(), 2);
  EXPECT_EQ(copy->position, 1);
  // The original goes on (its redo tail dropped); the copy still redoes "two".
  submit(a, {9.0}, "three");
  CAudioParamUndoHistory* saved = nullptr;
  undo->swapUndoHistory(saved, copy);
  EXPECT_EQ(copy, nullptr);
  ASSERT_NE(saved, nullptr);
  // "one" and "three": the submission dropped "two" from the original but not from the copy.
  EXPECT_EQ(saved->getCount(), 2);
  i32 position = 0;
  EXPECT_EQ(titles(position), (std::vector<std::string>{"Undo history start", "one", "two"}));
  undo->setPosition(2, false);
  EXPECT_EQ(valuesOf(b), (std::vector<f64>{7.0}));
  undo->setPosition(0, false);
  // 1.0 is what a held before "one"; no step of this test set it.
  EXPECT_EQ(valuesOf(a), (std::vector<f64>{1.0}));
  delete saved;
  // Nothing installed copies as nothing.
  undo->clearUndoHistory();
  // Starts non-null so that the check shows the slot being set to null, not merely left alone.
  CAudioParamUndoHistory* empty = new CAudioParamUndoHistory();
  undo->copyUndoHistory(empty);
  EXPECT_EQ(empty, nullptr);
}

} // namespace
} // namespace kel
