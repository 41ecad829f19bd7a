// CAudioParam: update scopes, the order of the change road, gap filling,
// setters, resets, defaults, the saved form and process-side listeners; and
// the undo record it fills (CAudioParamUndoData).

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamUndoData.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CAudioParamTestSupport.h"
#include "Core/Tree/CObjectLookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using paramtest::describe;
using paramtest::groupValues;
using Groups = std::vector<std::vector<f64>>;
using Texts = std::vector<std::vector<std::string>>;

// A change sent to this group number fills group 0 and also sets the defaults. Tests use it in
// place of plain 0 wherever the default count has to move.
constexpr i32 kLayoutGroup = CAudioParamChange::kLayoutGroup;
// One value per element, and neither the single-group nor the single-element restriction. A change
// made with this layout suits any parameter that declare() sets up from the same constant.
constexpr CAudioParamLayout kParamFloat1{1, kAudioParamFloat, false, false};
constexpr CAudioParamLayout kParamString1{1, kAudioParamString, false, false};

//==== declarations made by hand

// Lays out a declaration record: full name, layout, flags and the declared
// groups (group 0 through a layout record, so it also sets the defaults).
void declare(CAudioParamInfo& info, const char* fullName, const CAudioParamLayout& layout, const Groups& groups,
             bool storable = true) {
  info.setFullName(CString(fullName));
  info.setElementSize(layout.elementSize);
  info.setDataType(layout.dataType);
  info.setSingleGroup(layout.singleGroup);
  info.setSingleElement(layout.singleElement);
  info.setStorable(storable);
  // Global follows storable, so passing false gives a declaration that is neither. The undo tests
  // use that to get a parameter whose changes leave no record.
  info.setGlobal(storable);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    CAudioParamChange change;
    change.group = g == 0 ? kLayoutGroup : static_cast<i32>(g);
    // The count is in elements, not in values: the group {1, 2} with an element size of 2 gives a
    // count of 1.
    change.count = static_cast<i32>(groups[g].size()) / layout.elementSize;
    change.resize = true;
    change.setLayout(layout);
    // The change borrows the caller's vector, which outlives the applyChange call below. An empty
    // group is passed as a null pointer with a count of 0.
    change.values = groups[g].empty() ? nullptr : groups[g].data();
    info.defaultValues().applyChange(change);
  }
}

void declareStrings(CAudioParamInfo& info, const char* fullName, const Texts& groups) {
  info.setFullName(CString(fullName));
  info.setElementSize(1);
  info.setDataType(kAudioParamString);
  info.setStorable(true);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    CAudioParamData items;
    std::vector<f64> ids;
    // String values travel as numbers: each text is added to items, and the id that comes back is
    // what the group stores. The ids mean something only together with the items they came from.
    for (const std::string& text : groups[g])
      ids.push_back(items.addString(CString(text.c_str())));
    CAudioParamChange change;
    change.group = g == 0 ? kLayoutGroup : static_cast<i32>(g);
    change.count = static_cast<i32>(ids.size());
    change.resize = true;
    change.setLayout(kParamString1);
    change.values = ids.empty() ? nullptr : ids.data();
    // Without dataItems the receiver could not turn the ids back into texts. items ends with this
    // turn of the loop, so the change has to be applied before the next group starts.
    change.dataItems = &items;
    info.defaultValues().applyChange(change);
  }
}

// A change of float values in the one-float layout.
CAudioParamChange float1Change(i32 group, i32 first, const std::vector<f64>& values, bool resize = false,
                               const void* source = nullptr) {
  CAudioParamChange change;
  change.group = group;
  change.first = first;
  change.count = static_cast<i32>(values.size());
  change.resize = resize;
  change.source = source;
  change.setLayout(kParamFloat1);
  // The returned change points into the caller's vector and copies nothing. Keep that vector alive
  // until the change has been applied; a temporary is enough only when both appear in the same
  // full expression, as in the fixture's set().
  change.values = values.empty() ? nullptr : values.data();
  return change;
}

CByteBuffer toBuffer(const std::vector<u8>& bytes) {
  CByteBuffer out;
  out.allocate(static_cast<u32>(bytes.size()));
  // The data() of an empty vector may be null, and memcpy must not be given a null pointer even
  // for zero bytes. The damaged-form test passes an empty vector through here.
  if (!bytes.empty())
    std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

std::vector<u8> toVector(const CByteBuffer& bytes) {
  return std::vector<u8>(bytes.data(), bytes.data() + bytes.size());
}

//==== what listeners heard

struct CHeard {
  i32 group = 0;
  i32 first = 0;
  i32 count = 0;
  bool resize = false;
  std::vector<std::string> values; // numbers, or item texts for string data
  // Held for its identity alone. Tests that care about the source compare this pointer themselves.
  const void* source = nullptr;

  // The source is left out on purpose of the comparison: heard() and heardTexts() build their
  // expected records with a null source, and these must match changes from any source.
  bool operator==(const CHeard& o) const {
    return group == o.group && first == o.first && count == o.count && resize == o.resize && values == o.values;
  }
};

// Gives a value in the form the expectations use. For string data the value is an id that is
// looked up in the items of the change; otherwise it is printed with six decimals, so 9 becomes
// "9.000000".
std::string valueText(const CAudioParamChange& change, f64 v) {
  if (change.dataType == kAudioParamString && change.dataItems != nullptr)
    return change.dataItems->getString(CAudioParamStorage::valueToId(v)).toStdString();
  return std::to_string(v);
}

// Uses the same std::to_string form as valueText(), so expected and heard values can be compared
// as strings. Two numbers that agree in their first six decimals count as equal here.
std::vector<std::string> texts(const std::vector<f64>& values) {
  std::vector<std::string> out;
  for (f64 v : values)
    out.push_back(std::to_string(v));
  return out;
}

// GoogleTest finds this function through the namespace of CHeard and calls it to show both sides
// of a failed comparison. The source is not printed, just as it is not compared.
void PrintTo(const CHeard& h, std::ostream* os) {
  *os << "{g" << h.group << " first " << h.first << " count " << h.count << (h.resize ? " resize" : "") << " [";
  for (const std::string& v : h.values)
    *os << v << " ";
  *os << "]}";
}

// Listens to the collector under one parameter and records every change; an
// optional probe runs inside each notification.
class CCollectorListener : public CUpdateListener {
public:
  // The address of the parameter serves as the item, so one listener hears the changes of one
  // parameter although the collector is the notifier for all those in the test.
  CCollectorListener(CAudioParamCollector* collector, CAudioParam* param) {
    setNotifier(static_cast<CUpdateNotifier*>(collector), CUpdateItem(static_cast<const void*>(param)));
  }
  // Detaches from the collector while both still exist. Listeners are locals of the test bodies,
  // so they are gone before TearDown() drops the collector.
  ~CCollectorListener() override { setNotifier(nullptr, 0); }

  void update(const CUpdateRecord* record) override {
    // The cast is unchecked. It relies on records sent under a parameter's item being parameter
    // notifications.
    const auto* n = static_cast<const CAudioParamNotification*>(record);
    const CAudioParamChange& c = *n->change;
    CHeard h{c.group, c.first, c.count, c.resize, {}, n->source};
    // The change counts elements, while values holds elementSize numbers for each of them, so the
    // loop has to run over the product.
    const i32 values = c.count * c.elementSize;
    for (i32 i = 0; i < values && c.values != nullptr; ++i)
      h.values.push_back(valueText(c, c.values[i]));
    // The record is stored before the probe runs, so a probe that looks at heard finds the current
    // change at its end.
    heard.push_back(h);
    if (probe)
      probe(*n);
  }

  std::vector<CHeard> heard;
  std::function<void(const CAudioParamNotification&)> probe;
};

CHeard heard(i32 group, i32 first, i32 count, bool resize, const std::vector<f64>& values) {
  return CHeard{group, first, count, resize, texts(values), nullptr};
}

CHeard heardTexts(i32 group, i32 first, i32 count, bool resize, const std::vector<std::string>& values) {
  return CHeard{group, first, count, resize, values, nullptr};
}

// Records what the collector delivers to the host.
class CRecordingBridge : public CAudioExtParamHostBridge {
public:
  // Every delivery is appended, repeats included, so a test can check both the order and that
  // nothing arrives twice.
  void setHostValue(u32 hostIndex, f64 value) override { delivered.emplace_back(hostIndex, value); }
  std::vector<std::pair<u32, f64>> delivered;
};

//==== the instance: a tree with an environment and a collector

class CInstance {
public:
  CInstance() {
    // A static initialiser runs once per process. The tests build a new instance each time, but
    // the creator tables are registered with the application as a whole and must be there before
    // the first createChild() call below.
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kObjectCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioParamCollectorCreatorTable));
      return true;
    }();
    (void)registered;
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    CAudioEnv* env = nullptr;
    CError* error = root_->createChild(env, CString("audio:audio-env"), CString("env"), false, nullptr, nullptr);
    EXPECT_EQ(error, nullptr) << paramtest::takeAllLines(error);
    CAttrMap attrs;
    // The text equals the name given to the environment child just above, and that child is
    // created before the collector that refers to it.
    attrs.findOrInsert(CString("env"))->value.setText(CString("env"));
    error = root_->createChild(collector, CString("audio:param-collector"), CString("param-collector"), false,
                               &attrs, nullptr);
    EXPECT_EQ(error, nullptr) << paramtest::takeAllLines(error);
  }
  // Only the root is released. The environment and the collector hang below it in the tree, so the
  // collector pointer must not be used once this has run.
  ~CInstance() { root_->releaseObject(); }
  // A copy would hold the same root and release it a second time.
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;

  // Filled by createChild() and borrowed from the tree. It stays null if the creation fails, which
  // the fixture checks in SetUp().
  CAudioParamCollector* collector = nullptr;

private:
  CObject* root_ = nullptr;
};

// Group texts without the empty groups at the end (an undo or redo leaves
// groups it emptied in place).
Texts trimmed(Texts groups) {
  // Stops at the first group from the back that has elements, so empty groups in the middle stay:
  // {a}, {}, {b}, {} becomes {a}, {}, {b}.
  while (!groups.empty() && groups.back().empty())
    groups.pop_back();
  return groups;
}

class CAudioParamTest : public testing::Test {
protected:
  void SetUp() override {
    instance_ = std::make_unique<CInstance>();
    collector_ = instance_->collector;
    // A fatal failure in SetUp() keeps GoogleTest from running the test body, which would
    // otherwise use a null collector.
    ASSERT_NE(collector_, nullptr);
  }

  // Drops the tree while the members of the derived fixtures still exist. Left to the destructors,
  // their info_ would go first, because the members of a derived class are destroyed before those
  // of its base.
  void TearDown() override { instance_.reset(); }

  // Asking for a new name is enough to get a parameter. Until it is given a declaration it has no
  // info and no layout, which is what the tests call bare.
  CAudioParam* param(const char* name) { return collector_->getParam(CString(name)); }

  // A parameter bound to info; its layout record goes straight to the process values.
  CAudioParam* declared(const char* name, const CAudioParamInfo& info) {
    CAudioParam* p = param(name);
    // The context holds the undo record, the change list and the immediate flag, in that order.
    // The parameter keeps the pointer to info, so info must stay alive as long as the parameter is
    // used. Since the declaration is applied immediately, nothing of it is left in the collector's
    // queue.
    p->setInfo(&info, nullptr, CAudioParamChangeContext{nullptr, nullptr, true});
    return p;
  }

  void set(CAudioParam* p, i32 group, i32 first, const std::vector<f64>& values, bool resize = false,
           const CAudioParamChangeContext& context = {}) {
    // A braced list at the call lives until the call returns, which covers the time the change
    // borrows it. The null second argument means no enclosing scope, so applyChange() opens its
    // own.
    p->applyChange(float1Change(group, first, values, resize), nullptr, context);
  }

  // Counting empties the queue: the changes are taken and freed, so they do not reach the process
  // values any more. Some tests call this and ignore the result, just to start from an empty
  // queue. A null queue means that nothing was waiting.
  i32 queuedCount() {
    CAudioParamChangeList* queue = collector_->takeQueue();
    const i32 n = queue != nullptr ? queue->count() : 0;
    CAudioParamCollector::freeQueue(queue);
    return n;
  }

  std::unique_ptr<CInstance> instance_;
  CAudioParamCollector* collector_ = nullptr;
};

//==== update scopes

TEST_F(CAudioParamTest, NestedScopesBorrowTheOutermostAndCountOnce) {
  CAudioParam* p = param("p");
  CAudioParam* q = param("q");
  CAudioParamUpdateLock outer, middle, inner, other;
  CAudioParam::lockUpdate(&outer, p, nullptr);
  EXPECT_EQ(outer.outer, nullptr);
  EXPECT_EQ(collector_->getUpdateDepth(), 1);
  CAudioParam::lockUpdate(&middle, p, &outer);
  CAudioParam::lockUpdate(&inner, q, &middle);
  // Borrowed scopes point at the outermost one, whichever they were given.
  EXPECT_EQ(middle.outer, &outer);
  EXPECT_EQ(inner.outer, &outer);
  EXPECT_EQ(collector_->getUpdateDepth(), 1);
  // A null outer scope makes this an outermost scope of its own, even though the same thread
  // already holds one. The depth rises to 2, and the thread does not block on itself.
  CAudioParam::lockUpdate(&other, q, nullptr);
  EXPECT_EQ(collector_->getUpdateDepth(), 2);
  CAudioParam::unlockUpdate(&other);
  CAudioParam::unlockUpdate(&inner);
  CAudioParam::unlockUpdate(&middle);
  // Ending the two borrowed scopes left the depth alone; only the scopes opened with a null outer
  // one are counted.
  EXPECT_EQ(collector_->getUpdateDepth(), 1);
  CAudioParam::unlockUpdate(&outer);
  EXPECT_EQ(collector_->getUpdateDepth(), 0);
}

TEST_F(CAudioParamTest, HostNotificationsAreDeliveredOnceWhenTheOutermostScopeEnds) {
  CAudioParam* p = param("p");
  CRecordingBridge bridge;
  CAudioParamUpdateLock outer;
  CAudioParam::lockUpdate(&outer, p, nullptr);
  {
    CAudioParamScope nested(p, &outer);
    // Posting merely stores the notification. The bridge must stay untouched through the end of
    // both nested scopes, as they borrow the outer one.
    collector_->postNotification(&bridge, 3, 0.25);
    CAudioParamScope deeper(p, nested.get());
    collector_->postNotification(&bridge, 4, 0.5);
  }
  // A second outermost scope of another parameter opened and closed inside.
  {
    // Its end lowers the depth from 2 to 1, not to 0, so it must not trigger the delivery although
    // it is an outermost scope itself.
    CAudioParamScope separate(param("q"), nullptr);
  }
  EXPECT_TRUE(bridge.delivered.empty());
  CAudioParam::unlockUpdate(&outer);
  // The depth reaches 0 here, which delivers the pending values in the order they were posted.
  EXPECT_EQ(bridge.delivered, (std::vector<std::pair<u32, f64>>{{3, 0.25}, {4, 0.5}}));
  // Nothing is delivered twice.
  { CAudioParamScope again(p, nullptr); }
  EXPECT_EQ(bridge.delivered.size(), 2u);
}

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CAudioParamThreads = CAudioParamTest;

// The alias gives these tests a suite name of their own, so a test filter can pick them out for a
// threaded run.
TEST_F(CAudioParamThreads, AWaitingScopeAlreadyCountsAndEntersOnlyAfterTheHolderLeaves) {
  CAudioParam* p = param("p");
  CAudioParamUpdateLock held;
  CAudioParam::lockUpdate(&held, p, nullptr);
  // Written by the waiting thread and read by this one while both run, so it has to be atomic.
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    CAudioParamScope scope(p, nullptr);
    entered = true;
  });
  // The waiter raises the depth before it blocks on the mutex.
  for (int i = 0; i < 10000 && collector_->getUpdateDepth() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above gives up after roughly ten seconds, so a waiter that does not count makes this
  // check fail instead of hanging the test.
  EXPECT_EQ(collector_->getUpdateDepth(), 2);
  EXPECT_FALSE(entered.load());
  // The scope must be released before the join. The waiter is blocked on it, and joining first
  // would leave both threads waiting for each other.
  CAudioParam::unlockUpdate(&held);
  waiter.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(collector_->getUpdateDepth(), 0);
}

//==== the change road

TEST_F(CAudioParamTest, ApplyChangeStoresRecordsAndQueuesBeforeListenersHearIt) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2, 3}});
  CAudioParam* p = declared("p", info);
  CCollectorListener listener(collector_, p);
  CAudioParamUndoData undo(CString("Edit"), false, 1);
  CAudioParamChangeList list;

  std::vector<std::string> seen;
  listener.probe = [&](const CAudioParamNotification& n) {
    EXPECT_EQ(n.param, p);
    EXPECT_EQ(n.context->undoData, &undo);
    // The call below passes no scope, so the lock seen here is one that applyChange() opened
    // itself. A listener can use it as the outer scope for further changes.
    EXPECT_NE(n.lock, nullptr);
    // Stored, recorded and queued already.
    seen.push_back("stored " + std::to_string(p->getValues().getGroupValues(0)[1]));
    const CAudioParamUndoEntry* entry = undo.findParamEntry(CString("p"));
    const CAudioParamUndoGroupState* state = entry != nullptr ? entry->findGroupState(0) : nullptr;
    // A missing entry is noted as text instead of being followed through a null pointer, so the
    // comparison after the call reports it.
    seen.push_back(state != nullptr ? "after " + std::to_string(state->afterValues[1]) : "no undo");
    seen.push_back("queued " + std::to_string(list.count()));
  };
  const std::vector<f64> v{9};
  CAudioParamChange change = float1Change(0, 1, v);
  // The source is only passed along and filters nothing: the listener is named as the source and
  // still hears the change.
  change.source = &listener;
  p->applyChange(change, nullptr, CAudioParamChangeContext{&undo, &list, false});
  EXPECT_EQ(seen, (std::vector<std::string>{"stored 9.000000", "after 9.000000", "queued 1"}));
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].source, &listener);
  // The copy in the list is the change itself, not merged with anything.
  EXPECT_EQ(list.getFirst()->getParam(), p);
  EXPECT_EQ(list.getFirst()->getChange().first, 1);
  // A change list keeps the change away from the collector's queue.
  EXPECT_EQ(queuedCount(), 0);
}

TEST_F(CAudioParamTest, ImmediateChangesReachTheProcessValuesBeforeListeners) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2}});
  CAudioParam* p = declared("p", info);
  EXPECT_EQ(groupValues(p->getProcessValues(), 0), (std::vector<f64>{1, 2}));
  CCollectorListener listener(collector_, p);
  f64 processSeen = 0;
  // Reads the process value while the notification is still running. Seeing 7 here, not the
  // declared 1, shows that the immediate write comes before the listeners are called.
  listener.probe = [&](const CAudioParamNotification&) { processSeen = p->getProcessValues().getGroupValues(0)[0]; };
  set(p, 0, 0, {7}, false, CAudioParamChangeContext{nullptr, nullptr, true});
  EXPECT_EQ(processSeen, 7);
  // Without the immediate flag the process values wait for the next sub-block.
  set(p, 0, 0, {8});
  // The edit values already hold 8 at this point, while the process values keep the 7 from the
  // immediate change until the queue is run.
  EXPECT_EQ(p->getProcessValues().getGroupValues(0)[0], 7);
  collector_->processQueue();
  EXPECT_EQ(p->getProcessValues().getGroupValues(0)[0], 8);
}

TEST_F(CAudioParamTest, AChangeThatSkipsElementsBecomesOneChangeFromTheGroupEnd) {
  struct Case {
    const char* name;
    Groups declaredGroups;
    // The elements between the old end of the group and the first element of the change, here 3
    // and 4.
    std::vector<f64> expectedFill;
  };
  const Case cases[] = {
      {"defaults long enough", {{10, 11, 12, 13, 14, 15}}, {13, 14}},
      {"defaults shorter: first default", {{10, 11}}, {10, 10}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamInfo info;
    declare(info, "params.p", kParamFloat1, c.declaredGroups);
    // Each case binds a parameter of its own, because info ends with the turn of the loop and a
    // parameter refers to the declaration it was given.
    CAudioParam* p = declared(("p" + std::to_string(index++)).c_str(), info);
    set(p, 0, 0, {1, 2, 3}, true);
    CCollectorListener listener(collector_, p);
    CAudioParamUndoData undo(CString("Edit"), false, 1);
    CAudioParamChangeList list;
    set(p, 0, 5, {7, 8}, false, CAudioParamChangeContext{&undo, &list, false});

    // The group ends at 3 and the change starts at 5 with two values, so it is widened to start at
    // 3 with four. In the first case that gives {13, 14, 7, 8}. The second has no default at 3 or
    // 4, so both take the first one, 10.
    std::vector<f64> combined = c.expectedFill;
    combined.push_back(7);
    combined.push_back(8);
    EXPECT_EQ(listener.heard, (std::vector<CHeard>{heard(0, 3, 4, false, combined)}));
    EXPECT_EQ(list.count(), 1);
    std::vector<f64> all{1, 2, 3};
    all.insert(all.end(), combined.begin(), combined.end());
    EXPECT_EQ(groupValues(p->getValues(), 0), all);
    const CAudioParamUndoEntry* entry = undo.findParamEntry(p->getName());
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->getGroupStateCount(), 1);
    // The state holds the whole group, not just the changed range: three elements before, and 3 +
    // 4 = 7 after the widened change.
    EXPECT_EQ(entry->getGroupState(0)->beforeCount, 3);
    EXPECT_EQ(entry->getGroupState(0)->afterCount, 7);
  }
}

TEST_F(CAudioParamTest, StringGapsTakeTheDefaultTexts) {
  CAudioParamInfo info;
  declareStrings(info, "params.names", {{"L", "R", "C"}});
  CAudioParam* p = declared("names", info);
  CCollectorListener listener(collector_, p);
  // Group 1 does not exist yet, so its end is 0. The change to element 2 is widened to start at 0
  // and takes "L" and "R" from the defaults for the two elements in front.
  p->setString(1, 2, CString("Side"), nullptr, nullptr, {});
  EXPECT_EQ(listener.heard, (std::vector<CHeard>{heardTexts(1, 0, 3, false, {"L", "R", "Side"})}));
  // With a null source the setter names the parameter itself as the source.
  EXPECT_EQ(listener.heard[0].source, p);
  EXPECT_EQ(describe(p->getValues()), (Texts{{"L", "R", "C"}, {"L", "R", "Side"}}));
  // The queued copy owns its texts.
  CAudioParamChangeList* queue = collector_->takeQueue();
  ASSERT_NE(queue, nullptr);
  // The declaration was applied immediately, so the queue holds the change made by setString().
  const CAudioParamChange& queued = queue->getLast()->getChange();
  EXPECT_EQ(valueText(queued, queued.values[2]), "Side");
  CAudioParamCollector::freeQueue(queue);
}

TEST_F(CAudioParamTest, AChangeOfAnotherLayoutIsRefusedByTheStorageButStillReported) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2}});
  CAudioParam* p = declared("p", info);
  CCollectorListener listener(collector_, p);
  const std::vector<f64> v{5, 6};
  CAudioParamChange change = float1Change(0, 4, v);
  // The helper has filled in the one-float layout, and this turns its two values into one element
  // of two. The start at 4 lies beyond the group end at 2, so a change of the matching layout
  // would have been widened.
  change.elementSize = 2;
  change.count = 1;
  p->applyChange(change, nullptr, {});
  EXPECT_EQ(groupValues(p->getValues(), 0), (std::vector<f64>{1, 2}));
  // Not widened (its elements would not fit the defaults), but reported.
  ASSERT_EQ(listener.heard.size(), 1u);
  EXPECT_EQ(listener.heard[0].first, 4);
}

//==== setters and getters

TEST_F(CAudioParamTest, SetValueLeavesTheGroupWithExactlyOneElement) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2, 3}, {4}});
  CAudioParam* p = declared("p", info);
  CCollectorListener listener(collector_, p);
  // Only its address is used, as a source that differs from the parameter.
  int marker = 0;
  // The declaration has groups 0 and 1, so writing to group 3 makes the storage grow to four
  // groups and leaves group 2 empty.
  p->setValue(3, &marker, nullptr, 0.5);
  EXPECT_EQ(p->getValues().getGroupCount(), 4);
  EXPECT_EQ(p->getValues().getElementCount(2), 0);
  EXPECT_EQ(groupValues(p->getValues(), 3), (std::vector<f64>{0.5}));
  p->setValue(0, nullptr, nullptr, 9);
  // Group 0 had three elements. setValue() sends a resizing change, so the 2 and 3 behind the new
  // value go as well.
  EXPECT_EQ(groupValues(p->getValues(), 0), (std::vector<f64>{9}));
  ASSERT_EQ(listener.heard.size(), 2u);
  EXPECT_EQ(listener.heard[0].source, &marker);
  EXPECT_EQ(listener.heard[1].source, p);
  EXPECT_TRUE(listener.heard[1].resize);
}

TEST_F(CAudioParamTest, SettersIgnoreParametersOfAnotherKind) {
  CAudioParamInfo floats;
  declare(floats, "params.f", kParamFloat1, {{1}});
  CAudioParamInfo pairs;
  declare(pairs, "params.pair", CAudioParamLayout{2, kAudioParamFloat, false, false}, {{1, 2}});
  CAudioParamInfo names;
  declareStrings(names, "params.s", {{"a"}});
  CAudioParam* f = declared("f", floats);
  CAudioParam* pair = declared("pair", pairs);
  CAudioParam* s = declared("s", names);
  CAudioParam* bare = param("bare");
  CCollectorListener lf(collector_, f), lpair(collector_, pair), ls(collector_, s), lbare(collector_, bare);

  CByteBuffer bytes;
  bytes.allocate(3);
  f->setString(0, 0, CString("x"), nullptr, nullptr, {});
  f->setRaw(0, 0, bytes, nullptr, nullptr, {});
  pair->setValue(0, nullptr, nullptr, 1); // one double cannot fill an element of two
  s->setValue(0, nullptr, nullptr, 1);
  s->setRaw(0, 0, bytes, nullptr, nullptr, {});
  bare->setValue(0, nullptr, nullptr, 1);
  bare->setString(0, 0, CString("x"), nullptr, nullptr, {});
  // Silence is the check here: a refused setter must not send even an empty change. This is also
  // how the parameter without a declaration has to behave.
  EXPECT_TRUE(lf.heard.empty() && lpair.heard.empty() && ls.heard.empty() && lbare.heard.empty());
  EXPECT_EQ(f->getString(0, 0).length(), 0);
  EXPECT_EQ(bare->getString(0, 0).length(), 0);
}

TEST_F(CAudioParamTest, RawValuesAreCopiedIntoTheParameter) {
  CAudioParamInfo info;
  info.setFullName(CString("params.blob"));
  info.setElementSize(1);
  info.setDataType(kAudioParamRaw);
  CAudioParamData items;
  // The raw layout is built by hand, since declare() passes no items and declareStrings() adds
  // texts. As with strings, the group stores the id of an item, here an empty block.
  const f64 id = items.addEmptyRaw();
  CAudioParamChange layout;
  layout.group = kLayoutGroup;
  layout.count = 1;
  layout.resize = true;
  layout.setLayout(CAudioParamLayout{1, kAudioParamRaw, false, false});
  layout.values = &id;
  layout.dataItems = &items;
  info.defaultValues().applyChange(layout);
  CAudioParam* p = declared("blob", info);

  CByteBuffer bytes;
  bytes.allocate(100);
  // Each byte equals its index, so the first and last byte tell whether the whole block arrived: 0
  // at the front and 99 at the end.
  for (u32 i = 0; i < 100; ++i)
    bytes.data()[i] = static_cast<u8>(i);
  p->setRaw(0, 0, bytes, nullptr, nullptr, {});
  bytes.data()[0] = 99; // the caller's block stays the caller's
  const CAudioParamStorage& values = p->getValues();
  const CByteBuffer& stored = values.getDataItems().getRaw(CAudioParamStorage::valueToId(values.getGroupValues(0)[0]));
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored.data()[0], 0);
  EXPECT_EQ(stored.data()[99], 99);
}

TEST_F(CAudioParamTest, GetStringFallsBackToTheDefaults) {
  CAudioParamInfo info;
  declareStrings(info, "params.names", {{"L", "R"}});
  CAudioParam* p = declared("names", info);
  // Stored text and default now differ in element 0. That is how the case 0/5 shows where the
  // fallback reads from: it must give the declared "L", not the stored "Left".
  p->setString(0, 0, CString("Left"), nullptr, nullptr, {});
  struct Case {
    i32 group, element;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "Left"}, // stored
      {0, 1, "R"},    // stored (declared)
      {3, 1, "R"},    // missing group: default at that index
      {3, 0, "L"},    // missing group: first default
      {0, 5, "L"},    // beyond the defaults: first default
      {-1, 0, "L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.element));
    EXPECT_EQ(p->getString(c.group, c.element).toStdString(), c.text);
  }
}

//==== declarations

TEST_F(CAudioParamTest, SetInfoLaysOutBothStoragesAndIgnoresTheSameDeclarationAgain) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2}, {3}, {4, 5, 6}});
  CAudioParam* p = param("p");
  // An empty context is not immediate, so this time the records of the declaration wait in the
  // queue, where they are counted below.
  p->setInfo(&info, nullptr, {});
  EXPECT_EQ(p->getInfo(), &info);
  EXPECT_EQ(describe(p->getValues()), describe(info.defaultValues()));
  EXPECT_EQ(describe(p->getDefaults()), describe(info.defaultValues()));
  // The default count is the length of group 0 from the layout record, not that of the longest
  // group.
  EXPECT_EQ(p->getValues().getDefaultCount(), 2);
  EXPECT_EQ(p->getSelectorRegistry(), nullptr);
  // The layout record first, then each further group.
  EXPECT_EQ(queuedCount(), 3);

  set(p, 0, 0, {9});
  CCollectorListener listener(collector_, p);
  p->setInfo(&info, nullptr, {});
  // Another record of the same name and layout counts as the same declaration.
  CAudioParamInfo twin;
  // The values differ on purpose: {7} against the declared groups. Default values take no part in
  // deciding whether two declarations are the same.
  declare(twin, "params.p", kParamFloat1, {{7}});
  p->setInfo(&twin, nullptr, {});
  EXPECT_TRUE(listener.heard.empty());
  // The earlier edit to 9 survives both calls, so binding the same declaration again does not
  // reset a parameter.
  EXPECT_EQ(groupValues(p->getValues(), 0), (std::vector<f64>{9, 2}));

  CAudioParamInfo other;
  declare(other, "params.other", kParamFloat1, {{7}});
  p->setInfo(&other, nullptr, {});
  // The new declaration has one group where the old one had three. Its layout record replaces
  // everything, so neither the edit nor the old groups 1 and 2 may be left.
  EXPECT_EQ(describe(p->getValues()), describe(other.defaultValues()));
  EXPECT_EQ(describe(p->getDefaults()), describe(other.defaultValues()));
}

// Uses the fixture with declaration documents because resolveInfo() looks declarations up by name.
// The collector does not come with that fixture, so its creator table is registered here and the
// test makes its own CInstance.
class CAudioParamDeclTest : public decltest::CDeclDocumentTest {
protected:
  void SetUp() override {
    CDeclDocumentTest::SetUp();
    destroyError(CApplication::registerCreatorTable(kAudioParamCollectorCreatorTable));
  }
};

TEST_F(CAudioParamDeclTest, ResolveInfoBindsTheFirstRuleThatNamesADeclaration) {
  CInstance instance;
  CAudioParamCollector& collector = *instance.collector;
  CAudioParam* p = collector.getParam(CString("plugin.band.threshold"));
  CAudioParam* unknown = collector.getParam(CString("plugin.band.nothing"));
  CAudioParamNameRemap wrongPlace, other, right;
  wrongPlace.fromPrefix = CString("plugin.band.");
  wrongPlace.toPrefix = CString("audio.");
  other.fromPrefix = CString("elsewhere.");
  other.toPrefix = CString("params.");
  right.fromPrefix = CString("plugin.band.");
  right.toPrefix = CString("params.");
  CPtrArray<CAudioParamNameRemap> rules;
  // The array holds pointers, so the rules must outlive it. For "plugin.band.threshold" the first
  // rule gives "audio.threshold", which names no declaration, the second does not match the
  // prefix, and the third gives "params.threshold". A rule that matches but finds nothing must not
  // end the search.
  rules.add(&wrongPlace);
  rules.add(&other);
  rules.add(&right);

  const CAudioParamChangeContext immediate{nullptr, nullptr, true};
  EXPECT_TRUE(p->resolveInfo(rules, nullptr, immediate));
  auto* def = find<CAudioParamDef>("params.threshold");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(p->getInfo(), &def->getInfo());
  EXPECT_EQ(describe(p->getValues()), describe(def->getInfo().defaultValues()));
  // The third rule matches here too, but "params.nothing" is not declared. Failing leaves the
  // parameter without info.
  EXPECT_FALSE(unknown->resolveInfo(rules, nullptr, immediate));
  EXPECT_EQ(unknown->getInfo(), nullptr);
  // Bound already: true without looking.
  CPtrArray<CAudioParamNameRemap> none;
  EXPECT_TRUE(p->resolveInfo(none, nullptr, immediate));
  // An empty prefix matches every name.
  CAudioParam* plain = collector.getParam(CString("attack"));
  CAudioParamNameRemap all;
  // The source prefix stays empty, so the target prefix is simply put in front: "attack" becomes
  // "params.attack".
  all.toPrefix = CString("params.");
  CPtrArray<CAudioParamNameRemap> catchAll;
  catchAll.add(&all);
  EXPECT_TRUE(plain->resolveInfo(catchAll, nullptr, immediate));
  EXPECT_EQ(plain->getInfo(), &find<CAudioParamDef>("params.attack")->getInfo());
}

//==== reset and defaults

// A float parameter with declared groups {10..15} and {20, 21}; its defaults
// storage is then replaced by groups {30..35} and {40, 41} (a loaded default
// preset), so the two sources of defaults can be told apart.
class CAudioParamResetTest : public CAudioParamTest {
protected:
  void SetUp() override {
    CAudioParamTest::SetUp();
    declare(info_, "params.p", kParamFloat1, {{10, 11, 12, 13, 14, 15}, {20, 21}});
    p_ = declared("p", info_);
    CAudioParamStorage preset;
    preset.setLayout(kParamFloat1);
    paramtest::applyFloat(preset, 0, 0, {30, 31, 32, 33, 34, 35}, true);
    paramtest::applyFloat(preset, 1, 0, {40, 41}, true);
    CWriteSeqBuffer out;
    // Builds the saved form by hand, first the name of the declaration and then the storage with
    // all its groups (-1), which is the order load() expects.
    EXPECT_NO_KEL_ERROR(out.writeString(CString("params.p")));
    EXPECT_NO_KEL_ERROR(preset.save(out, -1));
    CByteBuffer bytes;
    out.getBytes(bytes);
    // The true sends the loaded groups to the defaults storage. The values and the main defaults
    // from the declaration stay at 10 and up, so a result in the thirties or forties can only come
    // from the preset.
    EXPECT_NO_KEL_ERROR(p_->load(bytes, nullptr, true, {}, -1, -1, false));
  }

  CAudioParamInfo info_;
  CAudioParam* p_ = nullptr;
};

TEST_F(CAudioParamResetTest, ResetOfOneElementFillsTheGapOneElementAtATime) {
  set(p_, 0, 0, {1, 2}, true);
  CCollectorListener listener(collector_, p_);
  // The group ends at 2. Elements 2, 3 and 4 are filled from the main defaults with 12, 13 and 14,
  // and only element 5, the one asked for, comes from the defaults storage with 35. Unlike
  // applyChange(), which joins the gap with the change, this sends one change per element.
  p_->reset(0, 5, nullptr, {}, false);
  EXPECT_EQ(listener.heard, (std::vector<CHeard>{heard(0, 2, 1, false, {12}), heard(0, 3, 1, false, {13}),
                                                 heard(0, 4, 1, false, {14}), heard(0, 5, 1, false, {35})}));
  EXPECT_EQ(groupValues(p_->getValues(), 0), (std::vector<f64>{1, 2, 12, 13, 14, 35}));

  listener.heard.clear();
  p_->reset(1, 1, nullptr, {}, false);  // from the defaults storage
  // The first default is that of group 0 in the defaults storage, so group 1 receives 30 and not
  // its own 40.
  p_->reset(1, 0, nullptr, {}, true);   // its first default
  // Group 1 has two elements in the defaults storage. Both the gap at 2 and element 3 itself
  // therefore fall back to the main defaults, 12 and 13.
  p_->reset(1, 3, nullptr, {}, false);  // beyond it: the main defaults
  EXPECT_EQ(listener.heard, (std::vector<CHeard>{heard(1, 1, 1, false, {41}), heard(1, 0, 1, false, {30}),
                                                 heard(1, 2, 1, false, {12}), heard(1, 3, 1, false, {13})}));
}

TEST_F(CAudioParamResetTest, ResetOfGroupsEmptiesWhatTheDefaultsLack) {
  set(p_, 3, 0, {1, 2});
  set(p_, 0, 0, {5}, true);
  ASSERT_EQ(p_->getValues().getGroupCount(), 4);
  CCollectorListener listener(collector_, p_);
  // Group -1 means whole groups, even though the element number is 0 here.
  p_->reset(-1, 0, nullptr, {}, false);
  // Groups 2 and 3 have no defaults, so they are emptied but not removed, and the group count
  // stays at 4.
  EXPECT_EQ(describe(p_->getValues()), (Texts{texts({30, 31, 32, 33, 34, 35}), texts({40, 41}), {}, {}}));
  EXPECT_EQ(listener.heard, (std::vector<CHeard>{heard(0, 0, 6, true, {30, 31, 32, 33, 34, 35}),
                                                 heard(1, 0, 2, true, {40, 41}), heard(2, 0, 0, true, {}),
                                                 heard(3, 0, 0, true, {})}));

  set(p_, 1, 0, {7}, true);
  listener.heard.clear();
  // For a single group it is element -1 that asks for the whole group; element 0 would reset just
  // one value.
  p_->reset(1, -1, nullptr, {}, false);
  EXPECT_EQ(listener.heard, (std::vector<CHeard>{heard(1, 0, 2, true, {40, 41})}));

  // A group beyond the values, and a parameter without declaration: nothing.
  listener.heard.clear();
  p_->reset(9, -1, nullptr, {}, false);
  p_->reset(9, 2, nullptr, {}, false);
  CAudioParam* bare = param("bare");
  CCollectorListener bareListener(collector_, bare);
  bare->reset(-1, -1, nullptr, {}, false);
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_TRUE(bareListener.heard.empty());
}

TEST_F(CAudioParamResetTest, LoadDefaultUsesTheMainDefaults) {
  set(p_, 2, 0, {1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    i32 group, element;
    // Matters for the single elements of ordinary groups. The whole groups and layout records
    // below report a resize although they pass false.
    bool resize;
    std::vector<CHeard> expected;
  };
  // The cases run in order on one parameter. The last one cuts the main defaults down to a single
  // element, so the cases that read all six have to come before it.
  const std::vector<Case> cases = {
      {"one element: the first default", 0, 3, false, {heard(0, 3, 1, false, {10})}},
      {"one element with resize", 2, 1, true, {heard(2, 1, 1, true, {10})}},
      {"group 0 whole", 0, -1, false, {heard(0, 0, 6, true, {10, 11, 12, 13, 14, 15})}},
      {"other group whole: emptied", 2, -1, false, {heard(2, 0, 0, true, {})}},
      {"layout whole: declared group 0", kLayoutGroup, -1, false,
       {heard(kLayoutGroup, 0, 6, true, {10, 11, 12, 13, 14, 15})}},
      {"layout element 0: the first declared element", kLayoutGroup, 0, false,
       {heard(kLayoutGroup, 0, 1, true, {10})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCollectorListener listener(collector_, p_);
    p_->loadDefault(c.group, c.element, c.resize, nullptr, {});
    EXPECT_EQ(listener.heard, c.expected);
  }
}

TEST_F(CAudioParamResetTest, LoadDefaultOfAllGroupsKeepsOneGroupOfDefaults) {
  set(p_, 2, 0, {1, 2});
  CCollectorListener listener(collector_, p_);
  // Unlike reset(), this empties group 1 although the declaration gives it {20, 21}: just group 0
  // gets values back.
  p_->loadDefault(-1, 0, false, nullptr, {});
  EXPECT_EQ(listener.heard, (std::vector<CHeard>{heard(0, 0, 6, true, {10, 11, 12, 13, 14, 15}),
                                                 heard(1, 0, 0, true, {}), heard(2, 0, 0, true, {})}));
}

TEST_F(CAudioParamResetTest, LoadDefaultAppendsOnlyTheNextDefaultElement) {
  CAudioParamInfo info;
  declare(info, "params.q", kParamFloat1, {{1, 2, 3, 4, 5}});
  CAudioParam* q = declared("q", info);
  q->loadDefault(kLayoutGroup, 0, false, nullptr, {}); // defaults: 1 element
  ASSERT_EQ(q->getValues().getDefaultCount(), 1);
  // A layout element is accepted when its index equals the current default count. The count is 1
  // here and 2 for the next call, so the declared values 2 and 3 are appended in turn.
  q->loadDefault(kLayoutGroup, 1, false, nullptr, {});
  q->loadDefault(kLayoutGroup, 2, false, nullptr, {});
  EXPECT_EQ(q->getValues().getDefaultCount(), 3);
  EXPECT_EQ(groupValues(q->getValues(), 0), (std::vector<f64>{1, 2, 3}));

  // Has to exist before the refused call, so that the message ends up in its lines.
  decltest::CRecordingConsole console;
  CCollectorListener listener(collector_, q);
  // Three defaults are present, so element 3 would be next. Accepting 4 would leave a hole in the
  // defaults, so the call changes nothing and logs the index it expected.
  q->loadDefault(kLayoutGroup, 4, false, nullptr, {});
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(q->getValues().getDefaultCount(), 3);
  std::string logged;
  for (const std::string& line : console.lines)
    logged += line;
  // The lines were joined first, so the message is found even if it arrives in pieces.
  EXPECT_NE(logged.find("Unexpected Element 4 (expected 3), param 'q'. // q"), std::string::npos) << logged;
}

//==== saved form

class CAudioParamSaveTest : public CAudioParamTest {
protected:
  void SetUp() override {
    CAudioParamTest::SetUp();
    declare(info_, "params.p", kParamFloat1, {{0}});
    // The limits of -10 and 10 leave the values saved in this setup alone; they matter for the
    // clamping test.
    info_.minValues().add(-10);
    info_.maxValues().add(10);
    source_ = declared("source", info_);
    set(source_, 0, 0, {1, 2, 3}, true);
    set(source_, 1, 0, {4});
    set(source_, 2, 0, {5, 6});
    source_->save(saved_, nullptr, -1);
  }

  CAudioParamInfo info_;
  CAudioParam* source_ = nullptr;
  CByteBuffer saved_;
};

TEST_F(CAudioParamSaveTest, WholeParameterRoundTripsAndReportsEachGroupOnce) {
  struct Case {
    const char* name;
    Groups before;
  };
  const std::vector<Case> cases = {
      {"fewer groups before", {{9}}},
      {"more groups before", {{9}, {9}, {9}, {9, 9}, {9}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParam* target = declared(("target" + std::to_string(index++)).c_str(), info_);
    for (std::size_t g = 0; g < c.before.size(); ++g)
      set(target, static_cast<i32>(g), 0, c.before[g], true);
    const Texts beforeText = describe(target->getValues());
    CCollectorListener listener(collector_, target);
    CAudioParamUndoData undo(CString("Load"), false, 1);
    CAudioParamChangeList list;
    EXPECT_NO_KEL_ERROR(target->load(saved_, nullptr, false, CAudioParamChangeContext{&undo, &list, false}, -1, 0,
                                     false));
    // Compared without trimming: a load leaves exactly the saved groups, so the case that starts
    // with five must end with three.
    EXPECT_EQ(describe(target->getValues()), describe(source_->getValues()));

    std::vector<CHeard> expected{heard(0, 0, 3, true, {1, 2, 3}), heard(1, 0, 1, true, {4}),
                                 heard(2, 0, 2, true, {5, 6})};
    // Groups beyond the three saved ones are reported too, as resizing changes to zero elements.
    // Otherwise a listener would keep showing their old values. With five groups before, that
    // makes five changes in all.
    for (std::size_t g = 3; g < c.before.size(); ++g)
      expected.push_back(heard(static_cast<i32>(g), 0, 0, true, {}));
    EXPECT_EQ(listener.heard, expected);
    EXPECT_EQ(list.count(), static_cast<i32>(expected.size()));

    // The record restores the groups as they were, and the loaded ones.
    collector_->processQueue();
    undo.applyUndo(collector_);
    // In the first case the target had one group and the load made it three. Undo empties groups 1
    // and 2 but leaves them in place, so the result has to be trimmed before it is compared.
    EXPECT_EQ(trimmed(describe(target->getValues())), beforeText);
    undo.applyRedo(collector_);
    EXPECT_EQ(trimmed(describe(target->getValues())), describe(source_->getValues()));
  }
}

TEST_F(CAudioParamSaveTest, OneGroupOrElementLoadsWhereItIsAsked) {
  CByteBuffer group2;
  source_->save(group2, nullptr, 2);
  CAudioParam* target = declared("target", info_);
  CCollectorListener listener(collector_, target);
  // The group asked for decides where the values go, not the group they were saved from: group 2
  // lands in group 3.
  EXPECT_NO_KEL_ERROR(target->load(group2, nullptr, false, {}, 3, -1, false));
  // With a group and an element given, only the first saved value is used, the 5. Element 4 then
  // goes through the usual widening and is reported as one change from 1 to 4.
  EXPECT_NO_KEL_ERROR(target->load(group2, nullptr, false, {}, 0, 4, false));
  EXPECT_EQ(groupValues(target->getValues(), 3), (std::vector<f64>{5, 6}));
  // Element 4 of a one-element group: the gap takes the first default.
  EXPECT_EQ(groupValues(target->getValues(), 0), (std::vector<f64>{0, 0, 0, 0, 5}));
  EXPECT_EQ(listener.heard, (std::vector<CHeard>{heard(3, 0, 2, true, {5, 6}), heard(0, 1, 4, false, {0, 0, 0, 5})}));
}

TEST_F(CAudioParamSaveTest, LoadedValuesAreClampedAndTheSavedNameDecidesNothing) {
  CAudioParamStorage wild;
  wild.setLayout(kParamFloat1);
  // Against the limits -10 and 10 this has one value below, one inside and one above the range.
  paramtest::applyFloat(wild, 0, 0, {-50, 3, 50}, true);
  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(out.writeString(CString("some.other.declaration")));
  EXPECT_NO_KEL_ERROR(wild.save(out, -1));
  CByteBuffer bytes;
  out.getBytes(bytes);

  CAudioParam* target = declared("target", info_);
  EXPECT_NO_KEL_ERROR(target->load(bytes, nullptr, false, {}, -1, 0, false));
  EXPECT_EQ(groupValues(target->getValues(), 0), (std::vector<f64>{-10, 3, 10}));

  // Into the defaults: clamped as well, and nothing changes or is reported.
  queuedCount();
  CCollectorListener listener(collector_, target);
  EXPECT_NO_KEL_ERROR(target->load(bytes, nullptr, true, {}, -1, 0, false));
  EXPECT_EQ(groupValues(target->getDefaults(), 0), (std::vector<f64>{-10, 3, 10}));
  EXPECT_EQ(groupValues(target->getValues(), 0), (std::vector<f64>{-10, 3, 10}));
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(queuedCount(), 0);

  // The saved form begins with the declaration's name.
  CByteBuffer again;
  target->save(again, nullptr, -1);
  CMemoryReader reader(again.data(), static_cast<i32>(again.size()));
  CString name;
  EXPECT_NO_KEL_ERROR(reader.readString(name));
  EXPECT_EQ(name.toStdString(), "params.p");
}

TEST_F(CAudioParamSaveTest, StringsRoundTrip) {
  CAudioParamInfo names;
  declareStrings(names, "params.names", {{"L", "R"}});
  CAudioParam* a = declared("a", names);
  a->setString(1, 1, CString("Back"), nullptr, nullptr, {});
  CByteBuffer bytes;
  a->save(bytes, nullptr, -1);
  CAudioParam* b = declared("b", names);
  EXPECT_NO_KEL_ERROR(b->load(bytes, nullptr, false, {}, -1, 0, false));
  EXPECT_EQ(describe(b->getValues()), (Texts{{"L", "R"}, {"L", "Back"}}));
  CByteBuffer group1;
  a->save(group1, nullptr, 1);
  // Element 0 of a given group asks for a single element, so of the saved "L" and "Back" only "L"
  // is taken.
  EXPECT_NO_KEL_ERROR(b->load(group1, nullptr, false, {}, 2, 0, false));
  EXPECT_EQ(describe(b->getValues()), (Texts{{"L", "R"}, {"L", "Back"}, {"L"}}));
}

TEST_F(CAudioParamSaveTest, ADamagedSavedFormChangesNothing) {
  const std::vector<u8> good = toVector(saved_);
  std::vector<std::vector<u8>> damaged;
  damaged.push_back(std::vector<u8>(good.begin(), good.end() - 4));   // last group cut short
  damaged.push_back(std::vector<u8>(good.begin(), good.begin() + 2)); // name cut short
  damaged.push_back({});
  std::vector<u8> badVersion = good;
  // Four bytes of name length and eight characters of "params.p" come first, which puts the
  // version at index 12.
  badVersion[4 + 8] = 7; // the data set's version, after the name "params.p"
  damaged.push_back(badVersion);
  std::vector<u8> hugeName = good;
  // Index 3 is the last byte of the four-byte length in front of the name, so the name now claims
  // far more bytes than the buffer holds.
  hugeName[3] = 0x7F;
  damaged.push_back(hugeName);

  CAudioParam* target = declared("target", info_);
  set(target, 0, 0, {7, 8}, true);
  set(target, 4, 0, {9});
  const Texts values = describe(target->getValues());
  const Texts defaults = describe(target->getDefaults());
  CCollectorListener listener(collector_, target);
  // Called to clear the queue of the changes made above, so that the count at the end speaks for
  // the loads alone.
  queuedCount();
  struct Mode {
    bool toDefaults;
    i32 group, element;
  };
  // Covers the ways load() can be asked: all groups, one whole group, one element, and into the
  // defaults.
  const Mode modes[] = {{false, -1, 0}, {false, 1, -1}, {false, 0, 2}, {true, -1, 0}};
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    for (const Mode& m : modes) {
      SCOPED_TRACE("case " + std::to_string(i) + " group " + std::to_string(m.group) +
                   (m.toDefaults ? " defaults" : ""));
      // New for every attempt, so anything recorded by a failed load shows up in that attempt.
      CAudioParamUndoData undo(CString("Load"), false, 1);
      CAudioParamChangeList list;
      CError* error = target->load(toBuffer(damaged[i]), nullptr, m.toDefaults,
                                   CAudioParamChangeContext{&undo, &list, false}, m.group, m.element, false);
      ASSERT_NE(error, nullptr);
      const std::string lines = paramtest::takeAllLines(error);
      EXPECT_NE(lines.find("Sources/Audio/Params/CAudioParamDefaults( "), std::string::npos) << lines;
      EXPECT_NE(lines.find(" // target"), std::string::npos) << lines;
      // The first damaged form is intact up to its last group. Applying groups while still reading
      // would show here as a changed group 0, so load() has to read everything before it touches a
      // value.
      EXPECT_EQ(describe(target->getValues()), values);
      EXPECT_EQ(describe(target->getDefaults()), defaults);
      EXPECT_TRUE(undo.isEmpty());
      EXPECT_EQ(undo.getEntryCount(), 0u);
      EXPECT_TRUE(list.isEmpty());
    }
  }
  EXPECT_TRUE(listener.heard.empty());
  EXPECT_EQ(queuedCount(), 0);
}

//==== process-side listeners

TEST_F(CAudioParamTest, ProcessListenersSeeEachQueuedChangeOnce) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2}, {3}});
  CAudioParam* p = param("p");
  u8 changed = 0;
  // Starts at a value that no group would give, so the 0 below shows that subscribing writes the
  // mask.
  u32 mask = 99;
  const CAudioParamStorage* values = nullptr;
  // Hands over the addresses of the three variables. The storage pointer and the mask are filled
  // in at once, the flag later when the queue is run. Group -1 and element -1 subscribe to
  // everything.
  CAudioParamProcessListener* node = p->addProcessListener(&values, &changed, &mask, -1, -1);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(values, &p->getProcessValues());
  EXPECT_EQ(mask, 0u); // no layout yet
  EXPECT_EQ(changed, 0);

  p->setInfo(&info, nullptr, {});
  EXPECT_FALSE(values->hasLayout()); // waits for the sub-block
  collector_->processQueue();
  // Two groups were queued, yet the flag is 1: it says that something changed, not how often. The
  // listener's owner clears it.
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(describe(*values), describe(info.defaultValues()));

  // A gap-filled change travels as one queued change.
  changed = 0;
  set(p, 1, 3, {8});
  EXPECT_EQ(changed, 0);
  collector_->processQueue();
  EXPECT_EQ(changed, 1);
  // Bit g of the mask stands for group g, and only group 1 changed: 1 << 1 is 2.
  EXPECT_EQ(mask, 2u);
  // Group 1 held {3} and the change starts at element 3. Element 1 takes the default 2, and
  // element 2 lies beyond the two defaults, so it takes the first one, 1.
  EXPECT_EQ(groupValues(*values, 1), (std::vector<f64>{3, 2, 1, 8}));
  changed = 0;
  collector_->processQueue();
  EXPECT_EQ(changed, 0);

  // Later subscribers start from the process values' groups.
  u8 changed2 = 0, changed3 = 0;
  u32 mask2 = 0, mask3 = 0, mask4 = 7;
  const CAudioParamStorage* unused = nullptr;
  CAudioParamProcessListener* all = p->addProcessListener(&unused, &changed2, &mask2, -1, -1);
  CAudioParamProcessListener* one = p->addProcessListener(&unused, &changed3, &mask3, 1, -1);
  // The flag may be null. Group 5 does not exist, so the mask is overwritten with 0.
  CAudioParamProcessListener* none = p->addProcessListener(&unused, nullptr, &mask4, 5, -1);
  // Groups 0 and 1 give 1 + 2 = 3; the listener that asked for group 1 alone gets 2.
  EXPECT_EQ(mask2, 3u);
  EXPECT_EQ(mask3, 2u);
  EXPECT_EQ(mask4, 0u);
  EXPECT_EQ(p->getFirstProcessListener(), node);
  EXPECT_EQ(node->next, all);
  EXPECT_EQ(all->next, one);
  EXPECT_EQ(one->next, none);

  // Removed listeners hear nothing more; the others keep their order.
  p->removeProcessListener(none);
  p->removeProcessListener(node);
  EXPECT_EQ(p->getFirstProcessListener(), all);
  EXPECT_EQ(all->prev, nullptr);
  EXPECT_EQ(one->next, nullptr);
  changed = 0;
  set(p, 0, 0, {5});
  collector_->processQueue();
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(changed2, 1);
  // The change was to group 0, so the listener for group 1 is passed over.
  EXPECT_EQ(changed3, 0);
  // The listeners hold addresses of local variables, so they have to be removed before this test
  // returns.
  p->removeProcessListener(all);
  p->removeProcessListener(one);
  EXPECT_EQ(p->getFirstProcessListener(), nullptr);
}

//==== the undo record

TEST_F(CAudioParamTest, UndoKeepsTheFirstBeforeAndTheLastAfterState) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2, 3}});
  CAudioParam* p = declared("p", info);
  CAudioParamUndoData undo(CString("Drag"), true, 5);
  const CAudioParamChangeContext context{&undo, nullptr, false};
  set(p, 0, 0, {4}, false, context);
  set(p, 0, 4, {6}, false, context);
  set(p, 0, 0, {7, 8}, true, context);
  // The three changes take the group from {1, 2, 3} to {4, 2, 3}, then to {4, 2, 3, 1, 6} with the
  // gap filled by the first default, and at last to {7, 8}. One state covers them all: its before
  // part is set by the first change, its after part replaced by each later one.
  const CAudioParamUndoEntry* entry = undo.findParamEntry(CString("p"));
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->getGroupStateCount(), 1);
  const CAudioParamUndoGroupState& state = *entry->getGroupState(0);
  EXPECT_EQ(state.beforeCount, 3);
  EXPECT_EQ(std::vector<f64>(state.beforeValues.begin(), state.beforeValues.end()), (std::vector<f64>{1, 2, 3}));
  EXPECT_EQ(state.afterCount, 2);
  EXPECT_EQ(std::vector<f64>(state.afterValues.begin(), state.afterValues.end()), (std::vector<f64>{7, 8}));

  // Undo restores three elements, redo two.
  undo.applyUndo(collector_);
  EXPECT_EQ(groupValues(p->getValues(), 0), (std::vector<f64>{1, 2, 3}));
  undo.applyRedo(collector_);
  EXPECT_EQ(groupValues(p->getValues(), 0), (std::vector<f64>{7, 8}));
}

TEST_F(CAudioParamTest, OnlyStorableOrPersistentParametersAreRecorded) {
  CAudioParamInfo derived;
  declare(derived, "params.d", kParamFloat1, {{1}}, false);
  CAudioParamInfo persistent;
  declare(persistent, "params.k", kParamFloat1, {{1}}, false);
  persistent.setPersistent(true);
  CAudioParam* d = declared("d", derived);
  CAudioParam* k = declared("k", persistent);
  CAudioParam* bare = param("bare");
  CAudioParamUndoData undo(CString("Edit"), false, 1);
  const CAudioParamChangeContext context{&undo, nullptr, false};
  set(d, 0, 0, {2}, false, context);
  set(bare, 0, 0, {2}, false, context);
  // Neither the parameter that is not storable nor the one without a declaration has left an
  // entry.
  EXPECT_TRUE(undo.isEmpty());
  set(k, 0, 0, {2}, false, context);
  EXPECT_FALSE(undo.isEmpty());
  EXPECT_EQ(undo.getEntryCount(), 1u);
}

TEST_F(CAudioParamTest, UndoOfALayoutRecordRestoresGroupZeroAndKeepsTheLayout) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1, 2, 3}});
  CAudioParam* p = declared("p", info);
  set(p, 0, 0, {5, 6, 7, 8}, true);
  CAudioParamUndoData undo(CString("Reset"), false, 1);
  p->loadDefault(kLayoutGroup, -1, false, nullptr, CAudioParamChangeContext{&undo, nullptr, false});
  EXPECT_EQ(groupValues(p->getValues(), 0), (std::vector<f64>{1, 2, 3}));
  // The layout change was recorded as a change of group 0, so undoing it writes the four elements
  // back there. The layout and the default count of 3 must stay, even though group 0 is now longer
  // than the defaults.
  undo.applyUndo(collector_);
  EXPECT_TRUE(p->getValues().hasLayout());
  EXPECT_EQ(p->getValues().getDefaultCount(), 3);
  EXPECT_EQ(groupValues(p->getValues(), 0), (std::vector<f64>{5, 6, 7, 8}));
}

TEST_F(CAudioParamTest, UndoStatesOwnCopiesOfTheirTexts) {
  CAudioParamInfo info;
  declareStrings(info, "params.names", {{"L", "R"}});
  CAudioParam* p = declared("names", info);
  CAudioParamUndoData undo(CString("Rename"), false, 1);
  p->setString(0, 1, CString("Right"), nullptr, nullptr, CAudioParamChangeContext{&undo, nullptr, false});
  p->setString(0, 1, CString("Other"), nullptr, nullptr, {}); // outside the record
  // Undo writes the recorded state whatever the current value is, so "Other" gives way to "R".
  // Redo then brings back "Right", the text the record saw, and not the one that was set outside
  // it.
  undo.applyUndo(collector_);
  EXPECT_EQ(describe(p->getValues()), (Texts{{"L", "R"}}));
  undo.applyRedo(collector_);
  EXPECT_EQ(describe(p->getValues()), (Texts{{"L", "Right"}}));
}

TEST_F(CAudioParamTest, RecordsMergeOnlyWhenTheyTouchedTheSameGroups) {
  CAudioParamInfo info;
  declare(info, "params.p", kParamFloat1, {{1}, {1}});
  CAudioParam* p = declared("p", info);
  CAudioParam* q = declared("q", info);
  auto edit = [&](CAudioParam* target, i32 group, f64 v) {
    // All records share title, flag and number, so the touched groups alone decide whether they
    // merge. The caller owns the returned record and deletes it at the end.
    auto* record = new CAudioParamUndoData(CString("Drag"), true, 7);
    set(target, group, 0, {v}, false, CAudioParamChangeContext{record, nullptr, false});
    return record;
  };
  CAudioParamUndoData* first = edit(p, 0, 2);
  CAudioParamUndoData* second = edit(p, 0, 3);
  CAudioParamUndoData* otherGroup = edit(p, 1, 4);
  CAudioParamUndoData* otherParam = edit(q, 0, 5);
  CAudioParamUndoData* both = edit(p, 0, 6);
  set(q, 0, 0, {6}, false, CAudioParamChangeContext{both, nullptr, false});

  EXPECT_TRUE(first->merge(*second));
  EXPECT_FALSE(first->merge(*otherGroup));
  EXPECT_FALSE(first->merge(*otherParam));
  // This record contains the same group of p but also q. Sharing a group is not enough; the
  // touched sets must be equal.
  EXPECT_FALSE(first->merge(*both));
  const CAudioParamUndoGroupState& state = *first->findParamEntry(CString("p"))->getGroupState(0);
  // The first edit went from 1 to 2 and the second from 2 to 3. The merged record keeps the
  // earlier before value and takes the later after value, so the step in between is gone.
  EXPECT_EQ(state.beforeValues[0], 1);
  EXPECT_EQ(state.afterValues[0], 3);
  EXPECT_EQ(first->title.toStdString(), "Drag");

  CPtrArray<CAudioParamUndoData::TouchedMap> maps;
  both->getTouchedElements(maps);
  ASSERT_EQ(maps.count(), 2);
  // The array receives pointers into the record's own entries, in the order the parameters were
  // first touched. They are valid only until the record is deleted below.
  EXPECT_EQ(maps[0], &both->findParamEntry(CString("p"))->touchedElements);
  EXPECT_EQ(maps[1], &both->findParamEntry(CString("q"))->touchedElements);
  for (CAudioParamUndoData* record : {first, second, otherGroup, otherParam, both})
    delete record;
}

} // namespace
} // namespace kel
