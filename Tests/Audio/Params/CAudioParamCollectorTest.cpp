#include "Audio/Params/CAudioParamCollector.h"

#include "Support/CAudioParamCollectorTestSupport.h"
#include "Core/System/CAppData.h"
#include "Core/IO/CFileReader.h"
#include "Core/System/CMainLoop.h"
#include "Platform/CPollMainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace kel {
namespace {

using namespace collectortest;

// A queued change as comparable text: "g<group> <first>+<count>[r] v,v,...".
std::string describe(const CAudioParamChange& c) {
  std::ostringstream out;
  out << 'g' << c.group << ' ' << c.first << '+' << c.count << (c.resize ? "r" : "");
  for (i32 i = 0; i < c.count * c.elementSize && c.values != nullptr; ++i) {
    out << (i == 0 ? " " : ",");
    if (c.dataType == kAudioParamFloat)
      out << c.values[i];
    else
      out << c.dataItems->getString(CAudioParamStorage::valueToId(c.values[i])).toStdString();
  }
  return out.str();
}

std::vector<std::string> describe(const CAudioParamChangeList* list) {
  std::vector<std::string> out;
  for (const CAudioParamQueuedChange* r = list != nullptr ? list->getFirst() : nullptr; r != nullptr;
       r = r->getNext())
    out.push_back(describe(r->getChange()));
  return out;
}

// The queue as text, left in place: taken and handed back whole (a collector
// without queue adopts a handed list unchanged).
std::vector<std::string> peekQueue(CAudioParamCollector& collector) {
  CAudioParamChangeList* list = collector.takeQueue();
  std::vector<std::string> out = describe(list);
  if (list != nullptr) {
    collector.mergeChanges(*list);
    CAudioParamCollector::freeQueue(list);
  }
  return out;
}

std::vector<f64> processValues(const CAudioParam* param, i32 group) {
  return paramtest::groupValues(param->getProcessValues(), group);
}

class CAudioParamCollectorTest : public testing::Test {
protected:
  CSharedTree shared_;
  CTestInstance instance_;
  CAudioParamCollector& collector_ = instance_.collector();
};

//==== parameters and the remap table

TEST_F(CAudioParamCollectorTest, ParametersAreCreatedOnceAndKeepTheirAddress) {
  CAudioParam* a = collector_.getParam(CString("band.gain"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getCollector(), &collector_);
  EXPECT_EQ(a->getName().toStdString(), "band.gain");
  EXPECT_EQ(collector_.findParam(CString("missing")), nullptr);
  for (i32 i = 0; i < 200; ++i)
    collector_.getParam(CString::fromInt(i));
  EXPECT_EQ(collector_.getParam(CString("band.gain")), a);
  EXPECT_EQ(collector_.findParam(CString("band.gain")), a);
  EXPECT_EQ(collector_.getParamCount(), 201);
}

TEST_F(CAudioParamCollectorTest, RemappedLookupFollowsTheChainAndCountsDeclarations) {
  collector_.addRemap(CString("a"), CString("b"));
  collector_.addRemap(CString("b"), CString("c"));
  collector_.addRemap(CString("self"), CString("self"));
  EXPECT_EQ(collector_.getParamRemapped(CString("a")), collector_.getParam(CString("c")));
  EXPECT_TRUE(collector_.findRemap(CString("a")));
  EXPECT_FALSE(collector_.findRemap(CString("c")));
  EXPECT_FALSE(collector_.findRemap(CString("self")));
  EXPECT_EQ(collector_.getParamRemapped(CString("self")), collector_.getParam(CString("self")));

  // Two processes declared a -> b: the pair stays until both are gone.
  collector_.addRemap(CString("a"), CString("b"));
  collector_.removeRemap(CString("a"));
  EXPECT_TRUE(collector_.findRemap(CString("a")));
  collector_.removeRemap(CString("a"));
  EXPECT_FALSE(collector_.findRemap(CString("a")));
  EXPECT_EQ(collector_.getParamRemapped(CString("a")), collector_.getParam(CString("a")));
}

TEST(CAudioParamCollectorInitTest, EnvironmentIsRequiredAndMustBeAnEnvironment) {
  registerCollectorCreators();
  CObject* root = CObject::create();
  root->makeTreeRoot(nullptr);
  addChild<CObject>(root, "test-param:plain", "plain");
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"none", nullptr, "Object name attribute 'env' cannot be empty at none."},
      {"missing", "^nowhere",
       "Name attribute 'env' refers to a non-existent object '^nowhere' ('nowhere') at missing."},
      {"wrong", "^plain",
       "Name attribute 'env' refers to object '^plain' ('plain') of incompatible type at wrong."},
  };
  for (const auto& [name, env, message] : cases) {
    SCOPED_TRACE(name);
    auto* collector = addChild<CAudioParamCollector>(root, "audio:param-collector", name);
    std::vector<std::pair<const char*, const char*>> attrs;
    if (env != nullptr)
      attrs.emplace_back("env", env);
    const std::string lines = initWith(collector, attrs);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), message) << lines;
    EXPECT_NE(lines.find(std::string(" // ") + name), std::string::npos) << lines;
  }
  root->releaseObject();
}

//==== queueing and merging

TEST_F(CAudioParamCollectorTest, QueueMergesChangesWhileProcessingIsStopped) {
  const auto info = makeInfo({.defValues = "0,0,0,0,0,0,0,0"});
  CAudioParam* p = instance_.declare("p", *info);
  ASSERT_TRUE(peekQueue(collector_).empty());

  applyFloat(p, 0, 2, {1});
  applyFloat(p, 0, 2, {2});
  applyFloat(p, 0, 2, {3});
  EXPECT_EQ(peekQueue(collector_), (std::vector<std::string>{"g0 2+1 3"}));
  applyFloat(p, 0, 3, {4, 5});
  EXPECT_EQ(peekQueue(collector_), (std::vector<std::string>{"g0 2+3 3,4,5"}));
  applyFloat(p, 0, 7, {6}); // leaves a gap after element 4: a record of its own
  EXPECT_EQ(peekQueue(collector_), (std::vector<std::string>{"g0 2+3 3,4,5", "g0 7+1 6"}));

  // Until the next sub-block the audio side sees nothing of it.
  EXPECT_EQ(processValues(p, 0), (std::vector<f64>{0, 0, 0, 0, 0, 0, 0, 0}));
  collector_.processQueue();
  EXPECT_EQ(processValues(p, 0), (std::vector<f64>{0, 0, 3, 4, 5, 0, 0, 6}));
  EXPECT_EQ(collector_.takeQueue(), nullptr);
}

TEST_F(CAudioParamCollectorTest, QueueKeepsChangesApartAndInOrderWhileProcessing) {
  const auto info = makeInfo({.defValues = "0,0,0,0,0,0,0,0"});
  CAudioParam* p = instance_.declare("p", *info);
  instance_.setProcessing(true);

  u8 flag = 0;
  u32 mask = 0;
  const CAudioParamStorage* values = nullptr;
  CAudioParamProcessListener* node = p->addProcessListener(&values, &flag, &mask, -1, 2);
  ASSERT_EQ(values, &p->getProcessValues());

  applyFloat(p, 0, 2, {1});
  applyFloat(p, 0, 2, {2});
  applyFloat(p, 0, 2, {3});
  applyFloat(p, 0, 3, {4, 5});
  applyFloat(p, 0, 7, {6});
  CAudioParamChangeList* list = collector_.takeQueue();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(describe(list),
            (std::vector<std::string>{"g0 2+1 1", "g0 2+1 2", "g0 2+1 3", "g0 3+2 4,5", "g0 7+1 6"}));

  // Applied in queue order, so the last value of element 2 wins.
  collector_.dispatchProcessChanges(*list);
  CAudioParamCollector::freeQueue(list);
  EXPECT_EQ(processValues(p, 0), (std::vector<f64>{0, 0, 3, 4, 5, 0, 0, 6}));
  EXPECT_EQ(flag, 1);
  p->removeProcessListener(node);
}

// One merge of a later change c into a queued change q, as the rules give it;
// merged "" means c is not merged.
struct CMergeCase {
  const char* name;
  i32 qFirst;
  std::vector<f64> q;
  bool qResize;
  i32 cFirst;
  std::vector<f64> c;
  bool cResize;
  const char* merged;
};

TEST(CAudioParamQueuedChangeTest, MergeFollowsTheRangeRules) {
  const std::vector<CMergeCase> cases = {
      {"same element", 2, {1}, false, 2, {2}, false, "g0 2+1 2"},
      {"resize from before takes c", 2, {1, 2}, false, 1, {9}, true, "g0 1+1r 9"},
      {"gap before q", 4, {1}, false, 1, {8, 9}, false, ""},
      {"ends where q starts", 4, {1}, false, 2, {8, 9}, false, "g0 2+3 8,9,1"},
      {"covers q to its end", 2, {1, 2}, true, 1, {7, 8, 9}, false, "g0 1+3r 7,8,9"},
      {"covers q's start", 2, {1, 2, 3}, false, 1, {8, 9}, false, "g0 1+4 8,9,2,3"},
      {"starts beyond q", 2, {1, 2}, false, 5, {9}, false, ""},
      {"starts at q's end", 2, {1, 2}, false, 4, {9}, false, "g0 2+3 1,2,9"},
      {"inside, resizing", 2, {1, 2, 3, 4}, false, 3, {9}, true, "g0 2+2r 1,9"},
      {"inside", 2, {1, 2, 3, 4}, false, 3, {9}, false, "g0 2+4 1,9,3,4"},
      {"past q's end", 2, {1, 2}, false, 3, {7, 8, 9}, false, "g0 2+4 1,7,8,9"},
  };
  for (const CMergeCase& m : cases) {
    SCOPED_TRACE(m.name);
    CAudioParamQueuedChange* q =
        CAudioParamQueuedChange::create(nullptr, floatChange(0, m.qFirst, m.q, m.qResize));
    const bool merged = q->mergeFrom(floatChange(0, m.cFirst, m.c, m.cResize));
    EXPECT_EQ(merged, m.merged[0] != 0);
    if (merged) {
      EXPECT_EQ(describe(q->getChange()), m.merged);
    }
    delete q;
  }
}

TEST(CAudioParamQueuedChangeTest, MergeRefusesOtherLayoutsGroupsAndLayoutRecords) {
  CAudioParamQueuedChange* q = CAudioParamQueuedChange::create(nullptr, floatChange(0, 2, {1}));
  CAudioParamChange flagged = floatChange(0, 2, {2});
  flagged.singleGroup = true;
  EXPECT_FALSE(q->mergeFrom(flagged));
  EXPECT_FALSE(q->mergeFrom(floatChange(1, 2, {2})));
  EXPECT_FALSE(q->mergeFrom(floatChange(CAudioParamChange::kLayoutGroup, 0, {2})));
  EXPECT_EQ(describe(q->getChange()), "g0 2+1 1");
  delete q;
}

// Whatever the two runs, a merge must leave a storage exactly as applying
// both changes in turn does; runs that cannot merge stay apart.
TEST(CAudioParamQueuedChangeTest, MergedChangeEqualsApplyingBothInTurn) {
  const CAudioParamLayout layout{1, kAudioParamFloat, false, false};
  i32 merges = 0;
  for (i32 qf = 0; qf <= 4; ++qf)
    for (i32 qc = 0; qc <= 3; ++qc)
      for (i32 qr = 0; qr <= 1; ++qr)
        for (i32 cf = 0; cf <= 5; ++cf)
          for (i32 cc = 0; cc <= 3; ++cc)
            for (i32 cr = 0; cr <= 1; ++cr) {
              std::vector<f64> qv;
              std::vector<f64> cv;
              for (i32 i = 0; i < qc; ++i)
                qv.push_back(10 + i);
              for (i32 i = 0; i < cc; ++i)
                cv.push_back(20 + i);
              const CAudioParamChange q = floatChange(0, qf, qv, qr != 0);
              const CAudioParamChange c = floatChange(0, cf, cv, cr != 0);
              CAudioParamQueuedChange* record = CAudioParamQueuedChange::create(nullptr, q);
              if (!record->mergeFrom(c)) {
                delete record;
                continue;
              }
              ++merges;
              CAudioParamStorage inTurn;
              CAudioParamStorage merged;
              for (CAudioParamStorage* s : {&inTurn, &merged}) {
                s->setLayout(layout);
                paramtest::applyFloat(*s, 0, 0, {0, 1, 2, 3, 4, 5}, true);
              }
              inTurn.applyChange(q);
              inTurn.applyChange(c);
              merged.applyChange(record->getChange());
              EXPECT_EQ(paramtest::groupValues(merged, 0), paramtest::groupValues(inTurn, 0))
                  << "q " << describe(q) << " c " << describe(c) << " merged "
                  << describe(record->getChange());
              delete record;
            }
  EXPECT_GT(merges, 100);
}

TEST(CAudioParamQueuedChangeTest, StringMergeReleasesOverwrittenItems) {
  CAudioParamData source;
  const std::vector<f64> q = {static_cast<f64>(source.addString(CString("a"))),
                              static_cast<f64>(source.addString(CString("b")))};
  const std::vector<f64> c = {static_cast<f64>(source.addString(CString("x"))),
                              static_cast<f64>(source.addString(CString("y")))};
  CAudioParamChange qc = floatChange(0, 0, q);
  qc.dataType = kAudioParamString;
  qc.dataItems = &source;
  CAudioParamQueuedChange* record = CAudioParamQueuedChange::create(nullptr, qc);
  // The copy keeps its own items: the source may go.
  EXPECT_NE(record->getChange().dataItems, &source);
  CAudioParamChange cc = floatChange(0, 1, c);
  cc.dataType = kAudioParamString;
  cc.dataItems = &source;
  ASSERT_TRUE(record->mergeFrom(cc));
  EXPECT_EQ(describe(record->getChange()), "g0 0+3 a,x,y");
  EXPECT_EQ(record->getChange().dataItems->getItemCount(), 3);
  delete record;
}

TEST_F(CAudioParamCollectorTest, LayoutRecordStopsLaterChangesMergingIntoEarlierOnes) {
  const auto info = makeInfo({.defValues = "0,0,0,0"});
  CAudioParam* p = instance_.declare("p", *info);
  CAudioParam* other = instance_.declare("other", *info);

  collector_.queueChange(p, floatChange(0, 2, {1}), false);
  collector_.queueChange(other, floatChange(0, 2, {5}), false);
  collector_.queueChange(p, floatChange(CAudioParamChange::kLayoutGroup, 0, {0, 0, 0}, true), false);
  collector_.queueChange(p, floatChange(0, 2, {2}), false);
  collector_.queueChange(p, floatChange(0, 2, {3}), false);
  collector_.queueChange(other, floatChange(0, 2, {6}), false);
  EXPECT_EQ(peekQueue(collector_),
            (std::vector<std::string>{"g0 2+1 1", "g0 2+1 6", "g9999 0+3r 0,0,0", "g0 2+1 3"}));
}

TEST_F(CAudioParamCollectorTest, MovedListsMergeWhileStoppedAndAppendWhileProcessing) {
  const auto info = makeInfo({.defValues = "0,0,0,0,0"});
  CAudioParam* p = instance_.declare("p", *info);

  const auto fillList = [p](CAudioParamChangeList& list) {
    list.add(p, floatChange(0, 2, {5}));
    list.add(p, floatChange(CAudioParamChange::kLayoutGroup, 0, {0, 0, 0, 0, 0}, true));
    list.add(p, floatChange(0, 2, {6}));
    list.add(p, floatChange(0, 3, {7}));
  };

  collector_.queueChange(p, floatChange(0, 2, {1}), false);
  CAudioParamChangeList list;
  fillList(list);
  collector_.mergeChanges(list);
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(peekQueue(collector_),
            (std::vector<std::string>{"g0 2+1 5", "g9999 0+5r 0,0,0,0,0", "g0 2+2 6,7"}));
  collector_.processQueue();

  instance_.setProcessing(true);
  collector_.queueChange(p, floatChange(0, 2, {1}), false);
  fillList(list);
  collector_.mergeChanges(list);
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(peekQueue(collector_), (std::vector<std::string>{"g0 2+1 1", "g0 2+1 5", "g9999 0+5r 0,0,0,0,0",
                                                             "g0 2+1 6", "g0 3+1 7"}));
}

//==== dispatch

// Listeners of a parameter with three groups of six elements.
class CAudioParamDispatchTest : public CAudioParamCollectorTest {
protected:
  struct CSubscriber {
    const char* name;
    i32 group;
    i32 element;
    u8 flag = 0;
    u32 mask = 0;
    CAudioParamProcessListener* node = nullptr;
  };

  void SetUp() override {
    info_ = makeInfo({.defValues = "0,0,0,0,0,0;0,0,0,0,0,0;0,0,0,0,0,0"});
    param_ = instance_.declare("p", *info_);
    instance_.setProcessing(true);
    for (CSubscriber& s : subscribers_)
      s.node = param_->addProcessListener(nullptr, &s.flag, &s.mask, s.group, s.element);
  }

  void TearDown() override {
    for (CSubscriber& s : subscribers_)
      param_->removeProcessListener(s.node);
  }

  // The processes read their flags: cleared, masks left as they are.
  void readFlags() {
    for (CSubscriber& s : subscribers_)
      s.flag = 0;
  }

  std::string flagged() const {
    std::string names;
    for (const CSubscriber& s : subscribers_)
      if (s.flag != 0)
        names += std::string(names.empty() ? "" : " ") + s.name;
    return names;
  }

  CSubscriber& subscriber(const char* name) {
    for (CSubscriber& s : subscribers_)
      if (std::string(s.name) == name)
        return s;
    ADD_FAILURE() << "no subscriber " << name;
    return subscribers_[0];
  }

  std::unique_ptr<CAudioParamInfo> info_;
  CAudioParam* param_ = nullptr;
  std::vector<CSubscriber> subscribers_ = {
      {"all", -1, -1}, {"g0", 0, -1}, {"g1", 1, -1}, {"g1e2", 1, 2}, {"g1e4", 1, 4}, {"g2e0", 2, 0},
  };
};

TEST_F(CAudioParamDispatchTest, InitialMasksNameTheListenedGroups) {
  EXPECT_EQ(subscriber("all").mask, 0b111u);
  EXPECT_EQ(subscriber("g1").mask, 0b010u);
  EXPECT_EQ(flagged(), "");
}

TEST_F(CAudioParamDispatchTest, EachSubBlockFlagsTheListenersTheChangeReaches) {
  struct CCase {
    const char* name;
    CAudioParamChange change;
    const char* flagged;
    u32 mask;
  };
  const std::vector<f64> two = {1, 2};
  const std::vector<f64> one = {1};
  CAudioParamChange singleElement = floatChange(2, 0, one);
  singleElement.singleElement = true;
  CAudioParamChange singleGroup = floatChange(0, 4, one);
  singleGroup.singleGroup = true;
  CAudioParamChange singleGroupOther = floatChange(1, 4, one);
  singleGroupOther.singleGroup = true;
  const std::vector<CCase> cases = {
      {"elements 2-3", floatChange(1, 2, two), "all g1 g1e2", 0b010},
      {"elements 2-3 resizing", floatChange(1, 2, two, true), "all g1 g1e2 g1e4", 0b010},
      {"element 5 resizing", floatChange(1, 5, one, true), "all g1", 0b010},
      {"group 0", floatChange(0, 0, one), "all g0", 0b001},
      {"single element from 0", singleElement, "all g2e0", 0b100},
      {"single group, group 0", singleGroup, "all g0 g1 g1e4", 0b001},
      {"single group, group 1", singleGroupOther, "all g1 g1e4", 0b010},
      {"layout record", floatChange(CAudioParamChange::kLayoutGroup, 0, one, true),
       "all g0 g1 g1e2 g1e4 g2e0", 0xFFFFFFFFu},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    readFlags();
    collector_.queueChange(param_, c.change, false);
    EXPECT_EQ(flagged(), "") << "nothing before the sub-block";
    collector_.processQueue();
    EXPECT_EQ(flagged(), c.flagged);
    EXPECT_EQ(subscriber("all").mask, c.mask);
  }
}

TEST_F(CAudioParamDispatchTest, MasksCollectEveryGroupChangedBeforeTheFlagIsRead) {
  applyFloat(param_, 1, 0, {1});
  applyFloat(param_, 2, 0, {2});
  collector_.processQueue();
  EXPECT_EQ(subscriber("all").flag, 1);
  EXPECT_EQ(subscriber("all").mask, 0b110u);

  // Not read yet: a change in the next sub-block adds its group.
  applyFloat(param_, 0, 0, {3});
  collector_.processQueue();
  EXPECT_EQ(subscriber("all").mask, 0b111u);

  // Read: the next change starts the mask afresh.
  readFlags();
  applyFloat(param_, 2, 0, {4});
  collector_.processQueue();
  EXPECT_EQ(subscriber("all").mask, 0b100u);
  EXPECT_EQ(processValues(param_, 2)[0], 4.0);
}

TEST_F(CAudioParamDispatchTest, ImmediateChangesReachTheAudioSideAtOnce) {
  instance_.setProcessing(false);
  param_->applyChange(floatChange(1, 2, {7}), nullptr, CAudioParamChangeContext{.immediate = true});
  EXPECT_EQ(processValues(param_, 1)[2], 7.0);
  EXPECT_EQ(flagged(), "all g1 g1e2");
  EXPECT_EQ(collector_.takeQueue(), nullptr);
}

TEST_F(CAudioParamCollectorTest, ListenerNodesComeFromBlocksAndReturnToTheFront) {
  const auto info = makeInfo({});
  CAudioParam* p = instance_.declare("p", *info);
  u8 flag = 0;
  u32 mask = 0;
  std::vector<CAudioParamProcessListener*> nodes;
  for (i32 i = 0; i < 257; ++i)
    nodes.push_back(p->addProcessListener(nullptr, &flag, &mask, -1, -1));
  EXPECT_EQ(collector_.getListenerNodeCount(), 512u);
  // A fresh block is handed out from its last node down.
  EXPECT_EQ(nodes[1], nodes[0] - 1);
  EXPECT_EQ(nodes[255], nodes[0] - 255);

  p->removeProcessListener(nodes[10]);
  CAudioParamProcessListener* again = p->addProcessListener(nullptr, &flag, &mask, -1, -1);
  EXPECT_EQ(again, nodes[10]);
  nodes[10] = again;

  // Blocks with nodes in use stay; the free trailing block goes.
  p->removeProcessListener(nodes[256]);
  nodes.pop_back();
  collector_.growListenerPool(0);
  EXPECT_EQ(collector_.getListenerNodeCount(), 256u);
  for (CAudioParamProcessListener* node : nodes)
    p->removeProcessListener(node);
  collector_.growListenerPool(0);
  EXPECT_EQ(collector_.getListenerNodeCount(), 0u);
  EXPECT_EQ(p->getFirstProcessListener(), nullptr);
}

//==== deferred host notifications

TEST_F(CAudioParamCollectorTest, OpenBatchHoldsHostNotificationsUntilItEnds) {
  const auto info = makeInfo({});
  CAudioParam* a = instance_.declare("a", *info);
  CAudioParam* b = instance_.declare("b", *info);
  CRecordingBridge bridge;

  collector_.beginUpdateBatch();
  {
    CAudioParamScope scope(a, nullptr);
    collector_.postNotification(&bridge, 1, 0.1);
    {
      CAudioParamScope nested(b, nullptr); // another parameter's outermost scope
      collector_.postNotification(&bridge, 2, 0.2);
    }
    EXPECT_TRUE(bridge.calls.empty());
  }
  EXPECT_TRUE(bridge.calls.empty()) << "closing a scope inside the batch delivers nothing";
  {
    CAudioParamScope scope(b, nullptr);
    collector_.postNotification(&bridge, 3, 0.3);
  }
  EXPECT_TRUE(bridge.calls.empty());
  collector_.endUpdateBatch();
  EXPECT_EQ(bridge.values(), (std::vector<std::pair<u32, f64>>{{1, 0.1}, {2, 0.2}, {3, 0.3}}));
  EXPECT_EQ(collector_.getUpdateDepth(), 0);
  EXPECT_EQ(collector_.getUpdateBatchCount(), 0);
}

TEST_F(CAudioParamCollectorTest, NotificationsPostedByDeliveriesFollowInTheSameFlush) {
  const auto info = makeInfo({});
  CAudioParam* a = instance_.declare("a", *info);
  CRecordingBridge bridge;
  i32 depthSeen = -1;
  bridge.onCall = [&](u32 index, f64) {
    if (index != 1)
      return;
    // A delivery that changes something: its own scope closes while the
    // flush is still under way, so it must not deliver on its own.
    CAudioParamScope scope(a, nullptr);
    collector_.postNotification(&bridge, 9, 0.9);
    depthSeen = collector_.getUpdateDepth();
  };
  {
    CAudioParamScope scope(a, nullptr);
    collector_.postNotification(&bridge, 1, 0.1);
    collector_.postNotification(&bridge, 2, 0.2);
  }
  EXPECT_EQ(bridge.values(), (std::vector<std::pair<u32, f64>>{{1, 0.1}, {2, 0.2}, {9, 0.9}}));
  EXPECT_EQ(depthSeen, 2) << "the ending scope counts as open while it delivers";
  EXPECT_EQ(collector_.getUpdateDepth(), 0);
}

class CAudioParamMainThreadTest : public CAudioParamCollectorTest {
protected:
  void SetUp() override {
    CMainLoop::setMain(&loop_);
  }
  void TearDown() override {
    loop_.runUntilIdle();
    CMainLoop::setMain(nullptr);
  }

  // Posts a notification inside an outermost scope on another thread (the
  // host's audio thread applying automation).
  void postFromAudioThread(CAudioParam* param, CAudioExtParamHostBridge* bridge, u32 index, f64 value) {
    std::thread audio([&] {
      CAudioParamScope scope(param, nullptr);
      collector_.postNotification(bridge, index, value);
    });
    audio.join();
  }

  CPollMainLoop loop_;
};

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CAudioParamMainThreadThreads = CAudioParamMainThreadTest;

TEST_F(CAudioParamMainThreadThreads, DeliveriesEndingOnTheAudioThreadRunOnTheMainThread) {
  const auto info = makeInfo({});
  CAudioParam* a = instance_.declare("a", *info);
  CRecordingBridge bridge;

  postFromAudioThread(a, &bridge, 3, 0.3);
  postFromAudioThread(a, &bridge, 4, 0.4);
  EXPECT_TRUE(bridge.calls.empty());
  loop_.runUntilIdle();
  EXPECT_EQ(bridge.values(), (std::vector<std::pair<u32, f64>>{{3, 0.3}, {4, 0.4}}));
  for (const auto& call : bridge.calls)
    EXPECT_EQ(call.thread, std::this_thread::get_id());

  // A main-thread flush delivers what the audio thread handed over first.
  bridge.calls.clear();
  postFromAudioThread(a, &bridge, 5, 0.5);
  {
    CAudioParamScope scope(a, nullptr);
    collector_.postNotification(&bridge, 6, 0.6);
  }
  EXPECT_EQ(bridge.values(), (std::vector<std::pair<u32, f64>>{{5, 0.5}, {6, 0.6}}));
  loop_.runUntilIdle();
  EXPECT_EQ(bridge.calls.size(), 2u) << "nothing is delivered twice";
}

TEST_F(CAudioParamMainThreadThreads, PostOutlivingTheCollectorDeliversNothing) {
  CRecordingBridge bridge;
  {
    CTestInstance doomed;
    const auto info = makeInfo({});
    CAudioParam* a = doomed.declare("a", *info);
    std::thread audio([&] {
      CAudioParamScope scope(a, nullptr);
      doomed.collector().postNotification(&bridge, 1, 0.5);
    });
    audio.join();
  }
  loop_.runUntilIdle();
  EXPECT_TRUE(bridge.calls.empty());
}

//==== the processing thread

// Runs work on a thread of its own marked as the processing thread.
template <class F> void onProcessingThread(F&& work) {
  std::thread([&] {
    CAudioParamRealtimeScope realtime;
    work();
  }).join();
}

// The values of group 0 each notification carried, and the threads it came on.
class CHeardValues : public CUpdateListener {
public:
  void update(const CUpdateRecord* record) override {
    const auto* notification = static_cast<const CAudioParamNotification*>(record);
    values.push_back(notification->change->values[0]);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<f64> values;
  std::vector<std::thread::id> threads;
};

using CAudioParamProcessingThreads = CAudioParamMainThreadTest;

// The default values of n elements, all zero.
std::string zeroDefaults(i32 n) {
  std::string zeros = "0";
  for (i32 i = 1; i < n; ++i)
    zeros += ",0";
  return zeros;
}

// A process listener of one element: where it reads the values, and the
// flag and mask a dispatch sets.
struct CWatch {
  const CAudioParamStorage* values = nullptr;
  u8 flag = 0;
  u32 mask = 0;
  CAudioParamProcessListener* node = nullptr;
};

TEST_F(CAudioParamProcessingThreads, AChangeFindingItsScopeHeldWaitsAndFollowsInOrder) {
  const auto info = makeInfo({.defValues = "1"});
  CAudioParam* held = instance_.declare("held", *info);
  CAudioParam* other = instance_.declare("other", *info);
  instance_.setProcessing(true);
  {
    CAudioParamScope scope(held, nullptr);
    onProcessingThread([&] {
      applyFloat(held, 0, 0, {2});
      applyFloat(other, 0, 0, {5});
      applyFloat(held, 0, 0, {3});
      // Still held: the sub-block goes on without them.
      collector_.processQueue();
    });
    EXPECT_EQ(held->getDeferredCount(), 2);
    EXPECT_EQ(paramtest::groupValues(held->getValues(), 0), std::vector<f64>{1});
    EXPECT_EQ(processValues(other, 0), std::vector<f64>{5});
  }
  onProcessingThread([&] {
    // Free again, but behind the deferred ones of its parameter.
    applyFloat(held, 0, 0, {4});
    EXPECT_EQ(held->getDeferredCount(), 3);
    collector_.applyDeferredChanges();
  });
  EXPECT_EQ(held->getDeferredCount(), 0);
  EXPECT_EQ(paramtest::groupValues(held->getValues(), 0), std::vector<f64>{4});
  EXPECT_EQ(peekQueue(collector_), (std::vector<std::string>{"g0 0+1 2", "g0 0+1 3", "g0 0+1 4"}));
}

// Every change reaches the audio side once, with its value, while another
// thread queues changes and, for a while, holds the scope the processing
// thread's own changes need (so they are deferred and applied at a later
// sub-block). One listener per element sees each dispatch.
TEST_F(CAudioParamProcessingThreads, EveryChangeIsDispatchedOnceWhileAnotherThreadQueues) {
  constexpr i32 kN = 200;
  const std::string zeros = zeroDefaults(kN);
  const auto info = makeInfo({.defValues = zeros.c_str()});
  CAudioParam* queued = instance_.declare("queued", *info); // changed by this thread
  CAudioParam* own = instance_.declare("own", *info);       // changed by the processing thread
  instance_.setProcessing(true);
  std::vector<CWatch> watches(2 * kN);
  for (i32 i = 0; i < 2 * kN; ++i) {
    CWatch& w = watches[static_cast<std::size_t>(i)];
    w.node = (i < kN ? queued : own)->addProcessListener(&w.values, &w.flag, &w.mask, -1, i % kN);
    w.flag = 0;
  }

  std::vector<i32> dispatched(2 * kN, 0);
  std::vector<i32> wrongValue;
  std::atomic<bool> queuedAll{false};
  std::optional<CAudioParamScope> holding(std::in_place, own, nullptr);
  std::thread processing([&] {
    CAudioParamRealtimeScope realtime;
    const auto subBlock = [&] {
      collector_.processQueue();
      for (i32 i = 0; i < 2 * kN; ++i) {
        CWatch& w = watches[static_cast<std::size_t>(i)];
        if (w.flag == 0)
          continue;
        w.flag = 0;
        ++dispatched[static_cast<std::size_t>(i)];
        if (w.values->getGroupValues(0)[i % kN] != static_cast<f64>(i % kN + 1))
          wrongValue.push_back(i);
      }
    };
    for (i32 i = 0; i < kN; ++i) {
      applyFloat(own, 0, i, {static_cast<f64>(i + 1)});
      subBlock();
    }
    while (!queuedAll.load())
      subBlock();
    subBlock();
    while (own->getDeferredCount() > 0)
      subBlock();
  });
  // The processing thread's first change finds the scope held and waits.
  while (own->getDeferredCount() == 0)
    std::this_thread::yield();
  holding.reset();
  for (i32 i = 0; i < kN; ++i)
    applyFloat(queued, 0, i, {static_cast<f64>(i + 1)});
  queuedAll.store(true);
  processing.join();

  EXPECT_EQ(dispatched, std::vector<i32>(2 * kN, 1));
  EXPECT_TRUE(wrongValue.empty()) << wrongValue.size() << " elements first seen with another value";
  std::vector<f64> expected;
  for (i32 i = 0; i < kN; ++i)
    expected.push_back(i + 1);
  EXPECT_EQ(processValues(queued, 0), expected);
  EXPECT_EQ(processValues(own, 0), expected);
  EXPECT_EQ(collector_.takeQueue(), nullptr);
  for (i32 i = 0; i < 2 * kN; ++i)
    (i < kN ? queued : own)->removeProcessListener(watches[static_cast<std::size_t>(i)].node);
}

// A sub-block looks at the word that says something waits before it takes
// the lock. Changes reach the queue both ways while the processing thread
// polls: appended (processing on) and folded into a detached queue that is
// put back (processing off, the queue out meanwhile). The sub-block that
// follows the last change sees every one of them, each once.
TEST_F(CAudioParamProcessingThreads, NoChangeHidesBehindTheWaitingWordWhileTheQueueIsAppendedOrFolded) {
  constexpr i32 kN = 300;
  const std::string zeros = zeroDefaults(kN);
  const auto info = makeInfo({.defValues = zeros.c_str()});
  CAudioParam* param = instance_.declare("p", *info);
  std::vector<CWatch> watches(kN);
  for (i32 i = 0; i < kN; ++i) {
    CWatch& w = watches[static_cast<std::size_t>(i)];
    w.node = param->addProcessListener(&w.values, &w.flag, &w.mask, -1, i);
    w.flag = 0;
  }
  std::vector<i32> dispatched(kN, 0);
  std::vector<i32> wrongValue;
  std::atomic<bool> queuedAll{false};
  std::thread processing([&] {
    CAudioParamRealtimeScope realtime;
    const auto subBlock = [&] {
      collector_.processQueue();
      for (i32 i = 0; i < kN; ++i) {
        CWatch& w = watches[static_cast<std::size_t>(i)];
        if (w.flag == 0)
          continue;
        w.flag = 0;
        ++dispatched[static_cast<std::size_t>(i)];
        if (w.values->getGroupValues(0)[i] != static_cast<f64>(i + 1))
          wrongValue.push_back(i);
      }
    };
    while (!queuedAll.load())
      subBlock();
    subBlock();
  });
  for (i32 i = 0; i < kN; ++i) {
    // Runs of appended and of folded changes, the last run folded.
    instance_.setProcessing((i / 7) % 2 != 0);
    applyFloat(param, 0, i, {static_cast<f64>(i + 1)});
  }
  queuedAll.store(true);
  processing.join();

  EXPECT_EQ(dispatched, std::vector<i32>(kN, 1));
  EXPECT_TRUE(wrongValue.empty()) << wrongValue.size() << " elements first seen with another value";
  EXPECT_EQ(collector_.takeQueue(), nullptr);
  for (const CWatch& w : watches)
    param->removeProcessListener(w.node);
}

TEST_F(CAudioParamProcessingThreads, ListenersHearTheProcessingThreadsChangesOnTheMainThread) {
  const auto info = makeInfo({.defValues = "1"});
  CAudioParam* a = instance_.declare("a", *info);
  CHeardValues heard;
  heard.setNotifier(&collector_, CUpdateItem(static_cast<const void*>(a)));
  onProcessingThread([&] {
    for (const f64 v : {2.0, 3.0, 4.0})
      applyFloat(a, 0, 0, {v});
  });
  EXPECT_TRUE(heard.values.empty());
  loop_.runUntilIdle();
  // In order, ending on the last (values the main thread fell behind on are
  // heard as the state they left), on the main thread.
  ASSERT_FALSE(heard.values.empty());
  EXPECT_TRUE(std::is_sorted(heard.values.begin(), heard.values.end()));
  EXPECT_EQ(heard.values.back(), 4.0);
  for (const std::thread::id& thread : heard.threads)
    EXPECT_EQ(thread, std::this_thread::get_id());

  // A change the main thread made meanwhile was heard at once; the older one
  // of the processing thread is not heard after it.
  heard.values.clear();
  onProcessingThread([&] { applyFloat(a, 0, 0, {7}); });
  applyFloat(a, 0, 0, {8});
  loop_.runUntilIdle();
  EXPECT_EQ(heard.values, std::vector<f64>{8});
  heard.setNotifier(nullptr, 0);
}

// An offline host processes on the main thread itself: its listeners still
// hear the changes at the loop's next turn, not inside the block, where the
// notifier's mutex could be held by another thread.
TEST_F(CAudioParamMainThreadTest, ListenersHearTheMainThreadsProcessingChangesAtTheLoopsNextTurn) {
  const auto info = makeInfo({.defValues = "1"});
  CAudioParam* a = instance_.declare("a", *info);
  CHeardValues heard;
  heard.setNotifier(&collector_, CUpdateItem(static_cast<const void*>(a)));
  {
    CAudioParamRealtimeScope realtime;
    for (const f64 v : {2.0, 3.0, 4.0})
      applyFloat(a, 0, 0, {v});
  }
  EXPECT_TRUE(heard.values.empty());
  EXPECT_EQ(paramtest::groupValues(a->getValues(), 0), std::vector<f64>{4});
  loop_.runUntilIdle();
  ASSERT_FALSE(heard.values.empty());
  EXPECT_TRUE(std::is_sorted(heard.values.begin(), heard.values.end()));
  EXPECT_EQ(heard.values.back(), 4.0);
  // Outside processing, the main thread's listeners hear at once.
  heard.values.clear();
  applyFloat(a, 0, 0, {5});
  EXPECT_EQ(heard.values, std::vector<f64>{5});
  heard.setNotifier(nullptr, 0);
}

//==== shared parameters

class CAudioParamSharedTest : public CAudioParamCollectorTest {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kel-collector-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    store_.setRootsForTesting(CString((folder_ + "/").c_str()), CString());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string storedText(CAppData& store) {
    CString text;
    CAppData::readString(text, store, CString("shared-gain"), CString("<none>"));
    return text.toStdString();
  }

  std::string folder_;
  CAppDataLocal store_{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
};

TEST_F(CAudioParamSharedTest, SharedParameterIsMirroredThroughTheSettingsFolder) {
  const auto info = makeInfo({.defValues = "1"});
  CTestInstance other;
  CAudioParam* mine = instance_.declare("gain", *info);
  CAudioParam* theirs = other.declare("gain", *info);
  collector_.addSharedParam(CString("gain"), store_, CString("shared-gain"));
  other.collector().addSharedParam(CString("gain"), store_, CString("shared-gain"));
  EXPECT_EQ(storedText(store_), "<none>") << "binding writes nothing";

  applyFloat(mine, 0, 0, {4}, true);
  EXPECT_EQ(storedText(store_), "4.000000");
  EXPECT_EQ(paramtest::groupValues(theirs->getValues(), 0), (std::vector<f64>{4}));

  // The entry lies in the settings folder: a fresh store reads it from disk,
  // and a new instance starts from it.
  CAppDataLocal reread{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
  reread.setRootsForTesting(CString((folder_ + "/").c_str()), CString());
  EXPECT_EQ(storedText(reread), "4.000000");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ + "/Quorvel/Audio Plug-Ins/Trembalorn/shared-gain"));
  CTestInstance later;
  CAudioParam* late = later.declare("gain", *info);
  later.collector().addSharedParam(CString("gain"), reread, CString("shared-gain"));
  EXPECT_EQ(paramtest::groupValues(late->getValues(), 0), (std::vector<f64>{4}));

  // Text that is no number leaves the values alone.
  CAppData::writeString(store_, CString("shared-gain"), CString("loud"), nullptr);
  EXPECT_EQ(paramtest::groupValues(mine->getValues(), 0), (std::vector<f64>{4}));
  EXPECT_EQ(paramtest::groupValues(theirs->getValues(), 0), (std::vector<f64>{4}));
  CAppData::writeString(store_, CString("shared-gain"), CString("2.5"), nullptr);
  EXPECT_EQ(paramtest::groupValues(mine->getValues(), 0), (std::vector<f64>{2.5}));
  EXPECT_EQ(paramtest::groupValues(theirs->getValues(), 0), (std::vector<f64>{2.5}));
}

TEST_F(CAudioParamSharedTest, SharedStringParameterFollowsTheOtherInstance) {
  const auto info = makeInfo({.defValues = "Default", .dataType = kAudioParamString});
  CTestInstance other;
  CAudioParam* mine = instance_.declare("label", *info);
  CAudioParam* theirs = other.declare("label", *info);
  collector_.addSharedParam(CString("label"), store_, CString("shared-label"));
  other.collector().addSharedParam(CString("label"), store_, CString("shared-label"));
  EXPECT_EQ(theirs->getString(0, 0).toStdString(), "Default");

  mine->setString(0, 0, CString("Drums"), nullptr, nullptr, CAudioParamChangeContext{});
  EXPECT_EQ(theirs->getString(0, 0).toStdString(), "Drums");
  CString stored;
  CAppData::readString(stored, store_, CString("shared-label"), CString());
  EXPECT_EQ(stored.toStdString(), "Drums");
}


using CAudioParamSharedThreads = CAudioParamSharedTest;

std::string realText(f64 value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%f", value);
  return text;
}

TEST_F(CAudioParamSharedThreads, TwoInstancesChangingOneEntryOnTwoThreadsFinishAndAgree) {
  const auto info = makeInfo({.defValues = "1"});
  struct Case {
    const char* name;
    bool mainLoop;
    int changes; // each thread; without a main loop every change writes the file
  };
  const Case cases[] = {{"main loop", true, 3000}, {"no main loop", false, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestInstance first;
    CTestInstance second;
    CAudioParam* a = first.declare("gain", *info);
    CAudioParam* b = second.declare("gain", *info);
    first.collector().addSharedParam(CString("gain"), store_, CString("shared-gain"));
    second.collector().addSharedParam(CString("gain"), store_, CString("shared-gain"));
    CPollMainLoop loop;
    if (c.mainLoop)
      CMainLoop::setMain(&loop);
    std::atomic<int> running{2};
    auto changer = [&](CAudioParam* param, f64 offset) {
      return std::thread([&, param, offset] {
        for (int i = 0; i < c.changes; ++i)
          param->setValue(0, nullptr, nullptr, offset + (i % 4));
        --running;
      });
    };
    std::thread one = changer(a, 0.0);
    std::thread two = changer(b, 5.0);
    while (running.load() > 0)
      loop.runOnce(1);
    one.join();
    two.join();
    // A loaded machine can leave the last write's round through the store
    // seconds behind (over five seen under the sanitizers beside a build):
    // turn the loop until the two agree, within a generous bound.
    const auto agree = [&] {
      return paramtest::groupValues(a->getValues(), 0) == paramtest::groupValues(b->getValues(), 0) &&
             storedText(store_) == realText(paramtest::groupValues(a->getValues(), 0)[0]);
    };
    for (int i = 0; i < 5 || (!agree() && i < 2000); ++i) {
      loop.runUntilIdle();
      if (i >= 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CMainLoop::setMain(nullptr);
    // The last write wins in both instances and in the store.
    const f64 value = paramtest::groupValues(a->getValues(), 0)[0];
    EXPECT_EQ(paramtest::groupValues(b->getValues(), 0), (std::vector<f64>{value}));
    EXPECT_EQ(storedText(store_), realText(value));
  }
}

// A write reads the value under the parameter's scope and stores it after
// that scope; a change that lands as the scope ends (another thread's, made
// here by the converter while it makes the text) is stored after the value
// read before it, never before it, whichever thread runs the work.
TEST_F(CAudioParamSharedThreads, AChangeLandingWhileTheValueIsWrittenIsStoredLast) {
  const auto info = makeInfo({.defValues = "1"});
  for (const bool mainLoop : {true, false}) {
    SCOPED_TRACE(mainLoop ? "main loop" : "no main loop");
    CTestInstance first;
    CTestInstance second;
    CAudioParam* a = first.declare("gain", *info);
    CAudioParam* b = second.declare("gain", *info);
    first.collector().addSharedParam(CString("gain"), store_, CString("shared-gain"));
    second.collector().addSharedParam(CString("gain"), store_, CString("shared-gain"));
    CPollMainLoop loop;
    if (mainLoop)
      CMainLoop::setMain(&loop);
    paramtest::CTestConverter::onNextText = [a] { a->setValue(0, nullptr, nullptr, 7.0); };
    // Changed on another thread: with a main loop, the write runs from the
    // loop, outside every scope of the collector.
    std::thread([a] { a->setValue(0, nullptr, nullptr, 4.0); }).join();
    loop.runUntilIdle();
    CMainLoop::setMain(nullptr);
    EXPECT_FALSE(paramtest::CTestConverter::onNextText) << "no text was made while the value was written";
    paramtest::CTestConverter::onNextText = nullptr;
    EXPECT_EQ(paramtest::groupValues(a->getValues(), 0), (std::vector<f64>{7}));
    EXPECT_EQ(storedText(store_), "7.000000");
    EXPECT_EQ(paramtest::groupValues(b->getValues(), 0), (std::vector<f64>{7}));
  }
}

// The item file as another process sees it: read afresh, "<unreadable>" when
// the file is there but does not decode.
std::string itemFileText(const std::string& path) {
  CFileReader file;
  if (CError* error = file.open(CString(path.c_str()), false)) {
    destroyError(error);
    return "<none>";
  }
  CByteBuffer payload;
  CString text;
  CError* error = CAppData::readItem(file, payload, kAppDataTagString);
  if (error == nullptr)
    error = CAppData::parseStringItem(payload, text);
  if (error != nullptr) {
    destroyError(error);
    return "<unreadable>";
  }
  return text.toStdString();
}

TEST_F(CAudioParamSharedThreads, AChangeOnTheAudioThreadReachesTheFileWhenTheMainLoopRuns) {
  const auto info = makeInfo({.defValues = "1"});
  CAudioParam* gain = instance_.declare("gain", *info);
  const std::string path = folder_ + "/Quorvel/Audio Plug-Ins/Trembalorn/shared-gain";
  const std::string stop = folder_ + "/stop";
  CAppData::writeString(store_, CString("shared-gain"), CString("1.000000"), nullptr);
  collector_.addSharedParam(CString("gain"), store_, CString("shared-gain"));

  // Another process reads the item over and over while this one rewrites it:
  // it must see a whole record every time.
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int reads = 0;
    bool whole = true;
    while (!std::filesystem::exists(stop)) {
      const std::string text = itemFileText(path);
      whole = whole && text != "<unreadable>" && text != "<none>";
      ++reads;
    }
    std::_Exit(!whole ? 1 : reads == 0 ? 2 : 0);
  }

  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  std::string written = "1.000000";
  for (int round = 2; round <= 60; ++round) {
    const f64 value = round % 10;
    std::thread audio([&] { gain->setValue(0, nullptr, nullptr, value); });
    audio.join();
    // Stored at once; the file waits for the main thread.
    EXPECT_EQ(paramtest::groupValues(gain->getValues(), 0), (std::vector<f64>{value}));
    EXPECT_EQ(itemFileText(path), written);
    loop.runUntilIdle();
    written = realText(value);
    EXPECT_EQ(itemFileText(path), written);
  }
  CMainLoop::setMain(nullptr);
  std::FILE* marker = std::fopen(stop.c_str(), "w");
  ASSERT_NE(marker, nullptr);
  std::fclose(marker);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a half-written item was read; 2: nothing was read";
}

} // namespace
} // namespace kel
