// The process-wide export slots: ownership, names and their version, the
// ring of records with its ageing and overwrite rule, listener counts.

#include "Audio/Viz/CAudioVizSlotManager.h"
#include "Support/CAudioVizTestSupport.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using viztest::countedMeter;

CTreeMap<i32, CString> names(std::initializer_list<std::pair<i32, const char*>> list) {
  CTreeMap<i32, CString> map;
  for (const auto& [slot, text] : list)
    map.findOrInsert(slot)->value = CString(text);
  return map;
}

std::vector<u8> slotNames(CAudioVizSlotManager& m) {
  CWriteSeqBuffer out;
  EXPECT_EQ(m.writeSlotNames(out), nullptr);
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  return bytes;
}

TEST(CAudioVizSlotManagerTest, TwoInstancesContendForSlot7) {
  auto m = std::make_unique<CAudioVizSlotManager>();
  const u32 first = m->takeInstanceNumber();
  const u32 second = m->takeInstanceNumber();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(slotNames(*m).size(), 4u); // the count 0 alone

  m->setSlotNames(names({{7, "8: One (Main)`opt1=0`opt2=0"}}), first);
  EXPECT_EQ(m->getNamesVersion(), 1u);
  m->setSlotNames(names({{7, "8: Two (Main)`opt1=0`opt2=0"}}), second);
  EXPECT_EQ(m->getNamesVersion(), 1u); // the displayed name stays the first's
  ASSERT_NE(m->claimSlot(7, first), nullptr);
  EXPECT_EQ(m->claimSlot(7, second), nullptr);
  EXPECT_EQ(m->claimSlot(7, first), nullptr); // not even the owner twice

  std::vector<u8> bytes = slotNames(*m);
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  u32 count = 0;
  u32 slot = 0;
  CString text;
  ASSERT_EQ(in.readLE(count), nullptr);
  ASSERT_EQ(in.readLE(slot), nullptr);
  ASSERT_EQ(in.readString(text), nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(slot, 7u);
  EXPECT_EQ(text, CString("8: One (Main)`opt1=0`opt2=0"));

  // The owner goes: its name leaves, the version rises, the second claims.
  m->releaseSlot(7, second); // not the owner: nothing
  EXPECT_EQ(m->getNamesVersion(), 1u);
  m->releaseSlot(7, first);
  EXPECT_EQ(m->getNamesVersion(), 2u);
  EXPECT_EQ(m->getSlot(7).names.count(), 1);
  EXPECT_NE(m->claimSlot(7, second), nullptr);
  m->setSlotNames(names({}), second);
  EXPECT_EQ(m->getNamesVersion(), 3u);
}

// What a reader takes from a slot: per record its name and meter level
// (-1 for other kinds), newest first.
std::vector<std::pair<std::string, f64>> collected(CAudioVizSlotManager& m, CAudioVizSlotManager::CSlot& slot,
                                                   const char* name, u64& next) {
  CByteBuffer groups;
  next = m.collect(slot, CString(name), next, groups);
  CWriteSeqBuffer payload;
  EXPECT_EQ(payload.writeLE(0.0), nullptr);
  EXPECT_EQ(payload.write(groups.data(), groups.size()), nullptr);
  EXPECT_EQ(payload.writeLE(u32{0}), nullptr);
  std::vector<u8> bytes(static_cast<std::size_t>(payload.getSize()));
  payload.copyTo(bytes.data());
  std::vector<std::pair<std::string, f64>> out;
  for (const viztest::CGroup& g : viztest::readPayload(bytes.data(), static_cast<u32>(bytes.size())).groups) {
    EXPECT_EQ(g.levels.size(), 1u);
    out.emplace_back(g.name, g.levels[0]);
  }
  return out;
}

void post(CAudioVizSlotManager& m, CAudioVizSlotManager::CSlot& slot, const char* name, CAudioVizData* record,
          f64 time) {
  static std::vector<u8> scratch(CAudioVizSlotManager::kMaxItemBytes);
  m.postData(slot, storedString(CString(name)), *record, time, scratch.data());
  record->release();
}

using CTaken = std::vector<std::pair<std::string, f64>>;

TEST(CAudioVizSlotManagerTest, ItemsLiveThreeQuartersOfASecond) {
  auto m = std::make_unique<CAudioVizSlotManager>();
  CAudioVizSlotManager::CSlot* slot = m->claimSlot(2, m->takeInstanceNumber());
  ASSERT_NE(slot, nullptr);
  post(*m, *slot, "a", countedMeter(1.0), 10.0);
  post(*m, *slot, "a", countedMeter(2.0), 10.5);
  post(*m, *slot, "b", countedMeter(3.0), 10.0);
  const std::pair<f64, CTaken> cases[] = {{10.75, {{"a", 2.0}, {"a", 1.0}}}, {10.7500001, {{"a", 2.0}}}};
  for (const auto& [now, expected] : cases) {
    CAudioVizSlotManager::pruneData(*slot, now);
    u64 next = 0;
    EXPECT_EQ(collected(*m, *slot, "a", next), expected) << now;
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(collected(*m, *slot, "a", next), CTaken{}); // each record once
  }
}

// The ring keeps the newest records: a reader that comes late loses the
// overwritten ones, a record too large for the ring is not exported, and a
// discard (processing stops) or a new owner hides what came before.
TEST(CAudioVizSlotManagerTest, TheRingKeepsItsNewestRecords) {
  auto m = std::make_unique<CAudioVizSlotManager>();
  const u32 owner = m->takeInstanceNumber();
  CAudioVizSlotManager::CSlot* slot = m->claimSlot(5, owner);
  ASSERT_NE(slot, nullptr);
  constexpr u32 kPosted = CAudioVizSlotManager::kRingItems + 10;
  for (u32 i = 0; i < kPosted; ++i)
    post(*m, *slot, "a", countedMeter(i), 0.0);
  auto* huge = new CAudioVizDataSpectrum;
  huge->bins.setCount(static_cast<i32>(CAudioVizSlotManager::kMaxItemBytes / 8));
  post(*m, *slot, "a", huge, 0.0);
  u64 next = 0;
  CTaken taken = collected(*m, *slot, "a", next);
  ASSERT_EQ(taken.size(), CAudioVizSlotManager::kRingItems);
  EXPECT_EQ(taken.front().second, kPosted - 1);
  EXPECT_EQ(taken.back().second, kPosted - CAudioVizSlotManager::kRingItems);

  // Large records wrap around the ring's bytes and come back whole.
  std::vector<f64> bins(20000);
  for (std::size_t k = 0; k < bins.size(); ++k)
    bins[k] = static_cast<f64>(k);
  for (i32 round = 0; round < 60; ++round) {
    auto* spectrum = new CAudioVizDataSpectrum;
    spectrum->bins.setCount(static_cast<i32>(bins.size()));
    spectrum->sampleRate = 48000.0;
    spectrum->transformSize = 40000;
    for (std::size_t k = 0; k < bins.size(); ++k)
      spectrum->bins[static_cast<i32>(k)] = bins[k] + round;
    post(*m, *slot, "s", spectrum, 0.0);
  }
  CByteBuffer groups;
  u64 fromSpectra = 0;
  fromSpectra = m->collect(*slot, CString("s"), fromSpectra, groups);
  CMemoryReader in(groups.data(), static_cast<i32>(groups.size()));
  i32 round = 59;
  while (in.position() < static_cast<i32>(groups.size())) {
    u32 one = 0;
    CString name;
    CAudioVizData* record = nullptr;
    ASSERT_EQ(in.readLE(one), nullptr);
    ASSERT_EQ(in.readString(name), nullptr);
    ASSERT_EQ(CAudioVizData::read(in, record), nullptr);
    auto* spectrum = dynamic_cast<CAudioVizDataSpectrum*>(record);
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(spectrum->sourceSlot, 5);
    EXPECT_EQ(spectrum->bins[19999], 19999.0 + round);
    record->release();
    --round;
  }
  // 1 MiB holds six records of 160 kB, the newest.
  EXPECT_EQ(round, 59 - 6);

  post(*m, *slot, "a", countedMeter(-1.0), 0.0);
  CAudioVizSlotManager::discardData(*slot);
  EXPECT_EQ(collected(*m, *slot, "a", next), CTaken{});
  post(*m, *slot, "a", countedMeter(-2.0), 0.0);
  m->releaseSlot(5, owner);
  ASSERT_NE(m->claimSlot(5, m->takeInstanceNumber()), nullptr);
  EXPECT_EQ(collected(*m, *slot, "a", next), CTaken{});
}

TEST(CAudioVizSlotManagerTest, ListenerChangesThatCancelLeaveNoEntry) {
  CAudioVizSlotManager m;
  m.addListener(4, CString("n"));
  m.removeListener(4, CString("n"));
  m.removeListener(4, CString("o"));
  ASSERT_NE(m.getSlot(4).listeners, nullptr);
  EXPECT_EQ(m.getSlot(4).listeners->find(CString("n")), nullptr);
  EXPECT_EQ(m.getSlot(4).listeners->find(CString("o"))->value, -1);
  m.addListener(99, CString("n")); // no such slot: nothing
}

} // namespace
} // namespace kel
