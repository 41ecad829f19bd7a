// The visualisation export links: slot values and names, binding at the
// block start, two instances wanting one slot, records travelling from the
// owner through a slot to the user interfaces of other instances, and the
// owner's audio thread counted and contended while they do.

#include "Audio/Params/CAudioParamUpdateMutex.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Audio/Viz/CAudioVizSlotManager.h"
#include "Support/CAudioVizTestSupport.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Platform/CPollMainLoop.h"
#include "Support/CRealtimeCounter.h"
#include "Support/CRealtimeExpect.h"
#include "Support/CWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace {

using collectortest::CDecl;
using viztest::countedMeter;
using viztest::CountedMeter;

const char* const kGroupNames = "plugin.modMain.io-params.group-names";
const char* const kInstanceName = "plugin.modMain.instance-name";
const char* const kTrackName = "plugin.modMain.host-track-name";
const char* const kMeter = "plugin.modMeterOut";
const char* const kSpectrum = "plugin.modSpectrum";

// The shared tree with the enable declaration, and the declarations of the
// parameters an exporting instance names its slots from.
struct CExportShared {
  CExportShared() {
    viztest::registerVizCreators();
    viztest::declareEnable(CObject::getSharedTreeRoot());
  }
  collectortest::CSharedTree tree;
  std::unique_ptr<CAudioParamInfo> number = collectortest::makeInfo(CDecl{"number", "shared::audio.cvt", -100.0, 100.0, "0"});
  std::unique_ptr<CAudioParamInfo> text =
      collectortest::makeInfo(CDecl{"text", "shared::audio.cvt", 0.0, 0.0, "", kAudioParamString});
};

// One instance whose collector exports through "export-slot" with the
// options "opt1" and "opt2".
class CExportInstance {
public:
  explicit CExportInstance(const CExportShared& shared) {
    for (const char* name : {"export-slot", "opt1", "opt2"})
      instance_.declare(name, *shared.number);
    for (const char* name : {kGroupNames, kInstanceName, kTrackName})
      instance_.declare(name, *shared.text);
    viz = collectortest::addChild<CAudioVizCollector>(instance_.root(), "audio:viz-collector", "viz-collector");
    EXPECT_EQ(collectortest::initWith(viz, {{"env", "^audio-env"},
                                            {"param-collector", "^param-collector"},
                                            {"export-slot-param", "export-slot"},
                                            {"export-opt-param1", "opt1"},
                                            {"export-opt-param2", "opt2"}}),
              "");
  }

  void set(const char* name, i32 group, f64 value) {
    instance_.collector().getParam(CString(name))->setValue(group, nullptr, nullptr, value);
  }
  void setText(const char* name, i32 element, const char* text) {
    instance_.collector().getParam(CString(name))->setString(0, element, CString(text), nullptr, nullptr,
                                                             CAudioParamChangeContext{});
  }
  void setTime(f64 seconds) {
    CSpinLockGuard guard(instance_.env().getLock());
    instance_.env().setAudioTimeSeconds(seconds);
  }
  // The collector's work at the first sub-block of a host block.
  void block() { viz->applyListenChanges(); }
  f64 enable(const char* name) {
    CAudioParam* p = instance_.collector().getParam(CString((std::string(name) + "-enable").c_str()));
    const f64* v = p->getValues().getGroupValues(0);
    return v != nullptr ? v[0] : 0.0;
  }
  // The instance tree goes (as when the host closes the instance).
  void release() {
    tree_.reset();
    viz = nullptr;
  }

  CAudioVizCollector* viz = nullptr;

private:
  std::unique_ptr<collectortest::CTestInstance> tree_ = std::make_unique<collectortest::CTestInstance>();
  collectortest::CTestInstance& instance_ = *tree_;
};

// Slot index -> displayed name, from the "export-slot-names" payload.
std::map<u32, std::string> slotNames(CAudioVizCollector& viz) {
  CWriteSeqBuffer out;
  EXPECT_EQ(viz.writeExportSlotNames(out), nullptr);
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  std::map<u32, std::string> names;
  u32 count = 0;
  EXPECT_EQ(in.readLE(count), nullptr);
  for (u32 i = 0; i < count; ++i) {
    u32 slot = 0;
    CString text;
    EXPECT_EQ(in.readLE(slot), nullptr);
    EXPECT_EQ(in.readString(text), nullptr);
    names[slot] = text.toStdString();
  }
  return names;
}

i32 ownerOf(i32 slot) {
  CAudioVizSlotManager& m = CAudioVizSlotManager::shared();
  const std::lock_guard<std::recursive_mutex> guard(m.getSlot(slot).mutex);
  return m.getSlot(slot).owner;
}

TEST(CAudioVizExportTest, SlotValuesBindAtTheBlockStartAndNameTheSlots) {
  CExportShared shared;
  CExportInstance a(shared);
  ASSERT_NE(a.viz->getSlotManager(), nullptr);
  a.setText(kTrackName, 0, "Kick`In");
  a.setText(kGroupNames, 1, "Low");
  a.setText(kGroupNames, 2, "High");
  a.set("opt1", 1, 2.4);
  a.set("opt2", 2, -1.5);
  // 0: none; 1: index 0; 1.5 rounds to 2: index 1; beyond 48: none.
  const std::pair<i32, f64> values[] = {{0, 0.0}, {1, 1.0}, {2, 1.5}, {3, 49.0}};
  for (const auto& [group, value] : values)
    a.set("export-slot", group, value);
  EXPECT_EQ(a.viz->getBoundSlot(1), -1); // not before the block starts
  a.block();
  for (const auto& [link, slot] : {std::pair{0, -1}, std::pair{1, 0}, std::pair{2, 1}, std::pair{3, -1}})
    EXPECT_EQ(a.viz->getBoundSlot(link), slot) << link;
  EXPECT_EQ(ownerOf(0), static_cast<i32>(a.viz->getInstanceNumber()));

  // An empty instance name takes the track name, its backquotes made
  // apostrophes; the instance name itself is used as it is.
  std::map<u32, std::string> names = slotNames(*a.viz);
  EXPECT_EQ(names[0], "1: Kick'In (Low)`opt1=2`opt2=0");
  EXPECT_EQ(names[1], "2: Kick'In (High)`opt1=0`opt2=-2");
  a.setText(kInstanceName, 0, "Bus`A");
  EXPECT_EQ(slotNames(*a.viz)[0], "1: Bus`A (Low)`opt1=2`opt2=0");

  // Unexporting a group frees its slot and its name at the next block.
  a.set("export-slot", 1, 0.0);
  EXPECT_EQ(slotNames(*a.viz).count(0), 0u);
  a.block();
  EXPECT_EQ(a.viz->getBoundSlot(1), -1);
  EXPECT_EQ(ownerOf(0), -1);
  a.release();
  EXPECT_EQ(ownerOf(1), -1);
  EXPECT_EQ(slotNames(*CExportInstance(shared).viz).size(), 0u);
}

TEST(CAudioVizExportTest, TwoInstancesContendForSlot7) {
  CExportShared shared;
  CExportInstance first(shared);
  CExportInstance second(shared);
  CExportInstance third(shared);
  first.setText(kInstanceName, 0, "One");
  second.setText(kInstanceName, 0, "Two");
  for (CExportInstance* i : {&first, &second, &third}) {
    i->set("export-slot", 0, 8.0);
    i->block();
  }
  // A waiting instance that goes takes its name along.
  third.release();
  EXPECT_EQ(first.viz->getBoundSlot(0), 7);
  EXPECT_EQ(second.viz->getBoundSlot(0), -1); // waiting
  {
    CAudioVizSlotManager& m = CAudioVizSlotManager::shared();
    const std::lock_guard<std::recursive_mutex> guard(m.getMutex());
    const auto& list = m.getSlot(7).names;
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list[0]->text.toStdString().rfind("8: One (", 0), 0u);
    EXPECT_EQ(list[0]->instance, first.viz->getInstanceNumber());
    EXPECT_EQ(list[1]->instance, second.viz->getInstanceNumber());
  }
  second.block();
  EXPECT_EQ(second.viz->getBoundSlot(0), -1); // nothing changed: still waiting

  // The owner goes: its name leaves slot 7 and the waiting instance binds
  // at its next block.
  first.release();
  EXPECT_EQ(slotNames(*second.viz)[7].rfind("8: Two (", 0), 0u);
  EXPECT_EQ(second.viz->getBoundSlot(0), -1);
  second.block();
  EXPECT_EQ(second.viz->getBoundSlot(0), 7);
  EXPECT_EQ(ownerOf(7), static_cast<i32>(second.viz->getInstanceNumber()));

  // An owner that moves to another slot frees the first for the next waiting
  // instance, whose listeners there it hears from then on.
  CExportInstance fourth(shared);
  fourth.set("export-slot", 2, 8.0);
  fourth.block();
  EXPECT_EQ(fourth.viz->getBoundSlot(2), -1);
  CExportInstance reader(shared);
  reader.viz->listenExportSlot(7, CString(kMeter));
  second.set("export-slot", 0, 9.0);
  second.block();
  fourth.block();
  EXPECT_EQ(second.viz->getBoundSlot(0), 8);
  EXPECT_EQ(fourth.viz->getBoundSlot(2), 7);
  EXPECT_EQ(fourth.viz->acquireVizEntry(CString(kMeter))->linkListeners[2], 1);
  EXPECT_EQ(second.viz->acquireVizEntry(CString(kMeter))->exportListeners.load(), 0);
  reader.viz->unlistenExportSlot(7, CString(kMeter));
  second.set("export-slot", 0, 0.0);
}

class CNamesCounter : public CUpdateListener {
public:
  void update(const CUpdateRecord*) override { ++count; }
  int count = 0;
};

TEST(CAudioVizExportTest, SlotRecordsReachEachListeningInstanceOnceNewestFirst) {
  CExportShared shared;
  CExportInstance owner(shared);
  CExportInstance l1(shared);
  CExportInstance l2(shared);
  const CString meter("plugin.modMeterOut");
  auto* entry = owner.viz->acquireVizEntry(meter);
  owner.set("export-slot", 1, 3.0); // group 1 -> slot index 2
  owner.block();
  ASSERT_EQ(owner.viz->getBoundSlot(1), 2);

  // Two instances listen through slot 2; the owner takes their counts at its
  // next block and switches its meter on.
  l1.viz->listenExportSlot(2, meter);
  l2.viz->listenExportSlot(2, meter);
  EXPECT_EQ(owner.enable("plugin.modMeterOut"), 0.0);
  owner.block();
  EXPECT_EQ(entry->exportListeners.load(), 2);
  EXPECT_EQ(entry->linkListeners[1], 2);
  EXPECT_EQ(owner.enable("plugin.modMeterOut"), 1.0);

  CNamesCounter names;
  names.setNotifier(l1.viz, 0);
  CountedMeter::alive = 0;
  owner.setTime(1.0);
  for (f64 level : {0.25, 0.5}) {
    CAudioVizData* r = countedMeter(level);
    r->group = 1;
    r->time = 0.9;
    owner.viz->postVizData(entry, r);
  }
  auto* other = countedMeter(0.75); // group 0 has no link: nobody wants it
  owner.viz->postVizData(entry, other);
  // The slot keeps the records' bytes, not the records.
  EXPECT_EQ(CountedMeter::alive, 0);
  // The owner's own user interface does not listen: nothing queued there.
  EXPECT_EQ(viztest::requestVizData(*owner.viz, 30.0).size, 12u);

  viztest::CPayload p = viztest::requestVizData(*l1.viz, 30.0);
  EXPECT_EQ(names.count, 1); // the first request always tells of the names
  ASSERT_EQ(p.groups.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(p.groups[i].name, "plugin.modMeterOut");
    ASSERT_EQ(p.groups[i].levels.size(), 1u);
    EXPECT_EQ(p.groups[i].sourceSlots[0], 2);
    EXPECT_EQ(p.groups[i].times[0], 0.0);
  }
  EXPECT_EQ(p.groups[0].levels[0], 0.5);
  EXPECT_EQ(p.groups[1].levels[0], 0.25);
  EXPECT_EQ(viztest::requestVizData(*l1.viz, 30.0).groups.size(), 0u);
  EXPECT_EQ(names.count, 1);

  // The second listener takes them too, once.
  EXPECT_EQ(viztest::requestVizData(*l2.viz, 30.0).groups.size(), 2u);
  EXPECT_EQ(viztest::requestVizData(*l2.viz, 30.0).groups.size(), 0u);
  EXPECT_EQ(viztest::requestVizData(*l1.viz, 30.0).groups.size(), 0u);

  // With a listener of its own the owner queues the record and exports a copy.
  owner.viz->listenEntry(entry);
  owner.block();
  CAudioVizData* r = countedMeter(0.125);
  r->group = 1;
  owner.viz->postVizData(entry, r);
  viztest::CPayload own = viztest::requestVizData(*owner.viz, 30.0);
  ASSERT_EQ(own.groups.size(), 1u);
  EXPECT_EQ(own.groups[0].sourceSlots[0], -1);
  EXPECT_EQ(CountedMeter::alive, 0);
  viztest::CPayload copy = viztest::requestVizData(*l1.viz, 30.0);
  ASSERT_EQ(copy.groups.size(), 1u);
  EXPECT_EQ(copy.groups[0].levels[0], 0.125);
  EXPECT_EQ(copy.groups[0].sourceSlots[0], 2);

  // Processing stops (the owner's audio thread may be the one stopping it):
  // nothing posted before reaches a listener, through the slot or its own.
  CAudioVizData* late = countedMeter(0.0625);
  late->group = 1;
  owner.viz->postVizData(entry, late);
  test::expectRealtimeSafe([&] { owner.viz->discardPendingData(); });
  EXPECT_EQ(CountedMeter::alive, 0);
  EXPECT_EQ(viztest::requestVizData(*l1.viz, 30.0).groups.size(), 0u);
  EXPECT_EQ(viztest::requestVizData(*owner.viz, 30.0).groups.size(), 0u);

  // The listeners leave: the slot's records of the name go with the last.
  l1.viz->unlistenExportSlot(2, meter);
  l2.viz->unlistenExportSlot(2, meter);
  owner.block();
  EXPECT_EQ(entry->exportListeners.load(), 0);
  l2.viz->listenExportSlot(2, meter);
  EXPECT_EQ(viztest::requestVizData(*l2.viz, 30.0).groups.size(), 0u); // the copy l2 never took
  l2.viz->unlistenExportSlot(2, meter);
  EXPECT_EQ(owner.enable("plugin.modMeterOut"), 1.0); // its own listener stays
  names.setNotifier(nullptr, 0);
}

//==== the owner's audio thread

// The records a meter and a spectrum module of group g make in one block:
// the meter's level numbers the block.
void postBlock(CExportInstance& owner, CAudioVizCollector::CVizEntry* meter,
               CAudioVizCollector::CVizEntry* spectrum, u32 group, i32 block,
               std::vector<CAudioVizData*>& made) {
  auto* m = static_cast<CAudioVizDataMeter*>(made.back());
  made.pop_back();
  m->group = group;
  m->level = block;
  owner.viz->postVizData(meter, m);
  CAudioVizData* s = made.back();
  made.pop_back();
  s->group = group;
  owner.viz->postVizData(spectrum, s);
}

// Records made ahead, as the modules make them from their own pools: the
// collector and the slots are what is counted.
std::vector<CAudioVizData*> makeRecords(int blocks) {
  std::vector<CAudioVizData*> made;
  for (int b = 0; b < blocks; ++b) {
    auto* s = new CAudioVizDataSpectrum;
    s->bins.setCount(4097);
    s->sampleRate = 44100.0;
    s->transformSize = 8192;
    made.push_back(s);
    made.push_back(new CAudioVizDataMeter);
  }
  return made;
}

// Meter levels of the slot records in a payload, per group, as received.
std::vector<f64> slotLevels(const viztest::CPayload& p, const char* name, i32 slot) {
  std::vector<f64> levels;
  for (const viztest::CGroup& g : p.groups)
    if (g.name == name && g.sourceSlots.size() == 1 && g.sourceSlots[0] == slot)
      levels.push_back(g.levels[0]);
  return levels;
}

// Two instances export a meter and a spectrum each through slots the other's
// user interface shows, and that user interface asks for them while the
// blocks run: from the first block on (which binds the links and switches
// the modules on), the audio thread allocates, locks and calls nothing, and
// each listener takes each record at most once, newest first per request.
TEST(CAudioVizExportThreads, TwoExportingInstancesTakeNothingFromTheSystemFromTheFirstBlockOn) {
  // The enable parameters' listeners hear the switches on the main thread.
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  CExportShared shared;
  CExportInstance a(shared);
  CExportInstance b(shared);
  a.set("export-slot", 0, 21.0); // slot 20
  a.set("export-slot", 1, 22.0); // slot 21
  b.set("export-slot", 0, 23.0); // slot 22
  struct COwner {
    CExportInstance* instance;
    CAudioVizCollector::CVizEntry* meter;
    CAudioVizCollector::CVizEntry* spectrum;
  };
  COwner owners[] = {
      {&a, a.viz->acquireVizEntry(CString(kMeter)), a.viz->acquireVizEntry(CString(kSpectrum))},
      {&b, b.viz->acquireVizEntry(CString(kMeter)), b.viz->acquireVizEntry(CString(kSpectrum))}};
  for (const char* name : {kMeter, kSpectrum}) {
    b.viz->listenExportSlot(20, CString(name));
    b.viz->listenExportSlot(21, CString(name));
    a.viz->listenExportSlot(22, CString(name));
  }
  // a's own user interface shows its meter too: queued and exported.
  a.viz->listenEntry(owners[0].meter);
  constexpr int kBlocks = 200;
  std::vector<CAudioVizData*> made = makeRecords(kBlocks * 3);
  std::atomic<bool> done{false};
  test::CRealtimeCounts counts;
  std::thread audio([&] {
    CAudioParamRealtimeScope realtime;
    test::CRealtimeCounter::start();
    for (int block = 0; block < kBlocks; ++block)
      for (COwner& o : owners) {
        o.instance->block();
        for (u32 group = 0; group < (o.instance == &a ? 2u : 1u); ++group)
          postBlock(*o.instance, o.meter, o.spectrum, group, block, made);
      }
    counts = test::CRealtimeCounter::stop();
    done = true;
  });
  // The user interfaces ask all along; each level arrives once, and a
  // request's levels are newer than the previous request's.
  std::map<std::pair<int, i32>, std::vector<f64>> seen;
  std::vector<f64> own;
  auto ask = [&] {
    const std::pair<CExportInstance*, std::vector<i32>> listeners[] = {{&b, {20, 21}}, {&a, {22}}};
    for (const auto& [listener, slots] : listeners) {
      const viztest::CPayload p = viztest::requestVizData(*listener->viz, 60.0);
      for (const viztest::CGroup& g : p.groups)
        if (listener == &a && g.name == kMeter && g.sourceSlots[0] == -1)
          own.insert(own.end(), g.levels.begin(), g.levels.end());
      for (const i32 slot : slots) {
        std::vector<f64> levels = slotLevels(p, kMeter, slot);
        EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend())) << slot;
        std::vector<f64>& all = seen[{listener == &a ? 0 : 1, slot}];
        if (!all.empty() && !levels.empty()) {
          EXPECT_GT(levels.back(), all.back()) << slot;
        }
        all.insert(all.end(), levels.rbegin(), levels.rend());
      }
    }
  };
  while (!done.load()) {
    ask();
    loop.runUntilIdle();
  }
  audio.join();
  ask();
  loop.runUntilIdle();
  if (test::CRealtimeCounter::isAvailable()) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.frees, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
  }
  for (const COwner& o : owners) {
    EXPECT_EQ(o.instance->enable(kMeter), 1.0);
    EXPECT_EQ(o.instance->enable(kSpectrum), 1.0);
  }
  // a's own meters came in posting order, none lost (fewer than the cap).
  ASSERT_EQ(own.size(), 2u * kBlocks);
  for (std::size_t i = 0; i < own.size(); ++i)
    EXPECT_EQ(own[i], static_cast<f64>(i / 2)) << i;
  // The last block's meters reached their listeners.
  for (const auto& key : {std::pair{0, 22}, std::pair{1, 20}, std::pair{1, 21}}) {
    ASSERT_FALSE(seen[key].empty()) << key.second;
    EXPECT_EQ(seen[key].back(), kBlocks - 1.0) << key.second;
  }
  for (const char* name : {kMeter, kSpectrum}) {
    b.viz->unlistenExportSlot(20, CString(name));
    b.viz->unlistenExportSlot(21, CString(name));
    a.viz->unlistenExportSlot(22, CString(name));
  }
  CMainLoop::setMain(nullptr);
}

// A request whose output is slow: its second write (the first after the
// time, made while the reader holds its locks) waits for the given hold.
class CSlowStream : public CWriteSeqBuffer {
public:
  explicit CSlowStream(const std::function<void()>& hold) : hold_(hold) {}
  CError* write(const void* bytes, u32 count) override {
    if (++writes_ == 2)
      hold_();
    return CWriteSeqBuffer::write(bytes, count);
  }

private:
  const std::function<void()>& hold_;
  int writes_ = 0;
};

viztest::CPayload slowRequest(CAudioVizCollector& viz, const std::function<void()>& hold) {
  CSlowStream out(hold);
  EXPECT_EQ(viz.writeVizData(out, 60.0), nullptr);
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  return viztest::readPayload(bytes.data(), static_cast<u32>(bytes.size()));
}

// The user-interface side holds each lock it takes on a slot while the
// owner's blocks, paced like a host's callback, go on past it: the slot
// manager's mutex, the slot's, and (through requests whose output is slow)
// the readers' own locks on the slot's and the owner's queued records. No
// block waits, and the user interfaces take every record, once, after the
// hold (the ring holds them all: fewer than its items and bytes).
TEST(CAudioVizExportThreads, BlocksNeverWaitForALockTheSlotsReadersHold) {
  CPollMainLoop loop;
  CMainLoop::setMain(&loop);
  CExportShared shared;
  CExportInstance owner(shared);
  CExportInstance listener(shared);
  owner.set("export-slot", 0, 31.0); // slot 30
  auto* meter = owner.viz->acquireVizEntry(CString(kMeter));
  listener.viz->listenExportSlot(30, CString(kMeter));
  owner.viz->listenEntry(meter);
  CAudioVizSlotManager& manager = CAudioVizSlotManager::shared();
  constexpr int kBlocks = 120;
  constexpr int kHoldFrom = 20;
  // Blocks each hold lets run before it lets go: a block waiting for the
  // holder would let none run.
  constexpr int kBlocksHeld = 3;
  std::atomic<int> blocksRun{0};
  std::atomic<bool> holding{false};
  std::vector<int> blocksWhileHeld;
  const std::function<void()> hold = [&] {
    holding = true;
    const int from = blocksRun.load();
    if (from + kBlocksHeld > kBlocks)
      return; // a stalled main thread came too late to count anything
    (void)test::waitUntil([&] { return blocksRun.load() >= from + kBlocksHeld; });
    blocksWhileHeld.push_back(blocksRun.load() - from);
  };
  enum class Held { managerMutex, slotMutex, slowRequests };
  for (const Held held : {Held::managerMutex, Held::slotMutex, Held::slowRequests}) {
    SCOPED_TRACE(static_cast<int>(held));
    blocksRun = 0;
    holding = false;
    blocksWhileHeld.clear();
    std::vector<CAudioVizData*> made;
    for (int i = 0; i < kBlocks; ++i)
      made.push_back(new CAudioVizDataMeter);
    test::CRealtimeCounts counts;
    std::thread audio([&] {
      CAudioParamRealtimeScope realtime;
      for (int b = 0; b < kBlocks; ++b) {
        // The first hold starts between two blocks, so the blocks after it
        // all meet the held lock.
        if (b == kHoldFrom && !test::waitUntil([&] { return holding.load(); }))
          ADD_FAILURE() << "the main thread never took the lock";
        test::CRealtimeCounter::start();
        owner.block();
        auto* m = static_cast<CAudioVizDataMeter*>(made[static_cast<size_t>(b)]);
        m->level = b;
        owner.viz->postVizData(meter, m);
        const test::CRealtimeCounts one = test::CRealtimeCounter::stop();
        counts.mutexLocks += one.mutexLocks;
        counts.allocations += one.allocations;
        counts.systemCalls += one.systemCalls;
        counts.firstCalls += one.firstCalls;
        blocksRun = b + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(1450));
      }
    });
    while (blocksRun.load() < kHoldFrom)
      std::this_thread::yield();
    std::vector<viztest::CPayload> ownPayloads;
    std::vector<viztest::CPayload> listenerPayloads;
    if (held == Held::slowRequests) {
      ownPayloads.push_back(slowRequest(*owner.viz, hold));
      listenerPayloads.push_back(slowRequest(*listener.viz, hold));
    } else {
      std::recursive_mutex& mutex =
          held == Held::managerMutex ? manager.getMutex() : manager.getSlot(30).mutex;
      const std::lock_guard<std::recursive_mutex> guard(mutex);
      hold();
    }
    audio.join();
    loop.runUntilIdle();
    ownPayloads.push_back(viztest::requestVizData(*owner.viz, 60.0));
    listenerPayloads.push_back(viztest::requestVizData(*listener.viz, 60.0));

    ASSERT_FALSE(blocksWhileHeld.empty());
    for (const int blocks : blocksWhileHeld)
      EXPECT_GE(blocks, kBlocksHeld) << "blocks ran while the lock was held";
    if (test::CRealtimeCounter::isAvailable()) {
      EXPECT_EQ(counts.mutexLocks, 0u) << counts.firstCalls;
      EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
      EXPECT_EQ(counts.systemCalls, 0u) << counts.firstCalls;
    }
    // Every block's meter, once: the owner's own in posting order, the
    // slot's newest first within each request.
    std::vector<f64> own;
    std::vector<f64> exported;
    for (const viztest::CPayload& p : ownPayloads)
      for (const viztest::CGroup& g : p.groups)
        if (g.name == kMeter && g.sourceSlots[0] == -1)
          own.insert(own.end(), g.levels.begin(), g.levels.end());
    for (const viztest::CPayload& p : listenerPayloads) {
      const std::vector<f64> levels = slotLevels(p, kMeter, 30);
      exported.insert(exported.end(), levels.rbegin(), levels.rend());
    }
    std::vector<f64> expected;
    for (int b = 0; b < kBlocks; ++b)
      expected.push_back(b);
    EXPECT_EQ(own, expected);
    EXPECT_EQ(exported, expected);
  }
  owner.viz->unlistenEntry(meter);
  listener.viz->unlistenExportSlot(30, CString(kMeter));
  CMainLoop::setMain(nullptr);
}

// An editor sets the export slot while another thread (a second editor, a
// host's state) sets the options. Each change's listener reads the other
// parameters to name the slot: the two changes must take the parameters'
// scopes in one order, or each holds its own while it waits for the other's.
// Run one after the other, the two orders are what ThreadSanitizer sees.
TEST(CAudioVizExportThreads, SlotAndOptionChangesTakeTheirScopesInOneOrder) {
  CExportShared shared;
  CExportInstance a(shared);
  a.setText(kInstanceName, 0, "Bus");
  std::thread other([&] {
    a.set("opt1", 0, 3.0);
    a.set("opt2", 0, -2.0);
  });
  other.join();
  a.set("export-slot", 0, 5.0);
  EXPECT_EQ(slotNames(*a.viz)[4], "5: Bus ()`opt1=3`opt2=-2");
  std::thread again([&] { a.set("opt1", 0, 7.0); });
  again.join();
  EXPECT_EQ(slotNames(*a.viz)[4], "5: Bus ()`opt1=7`opt2=-2");
  a.set("export-slot", 0, 0.0);
}

} // namespace
} // namespace kel
