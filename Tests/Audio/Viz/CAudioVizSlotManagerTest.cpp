// The process-wide export slots: ownership, names and their version, items
// and pruning, listener counts.

#include "Audio/Viz/CAudioVizSlotManager.h"
#include "CAudioVizTestSupport.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <memory>

namespace kel {
namespace {

using viztest::countedMeter;
using viztest::CountedMeter;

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

TEST(CAudioVizSlotManagerTest, ItemsLiveThreeQuartersOfASecond) {
  CountedMeter::alive = 0;
  {
    auto m = std::make_unique<CAudioVizSlotManager>();
    CAudioVizSlotManager::CSlot* slot = m->claimSlot(2, m->takeInstanceNumber());
    ASSERT_NE(slot, nullptr);
    m->postData(*slot, CString("a"), countedMeter(1.0), 1, 10.0);
    m->postData(*slot, CString("a"), countedMeter(2.0), 1, 10.5);
    m->postData(*slot, CString("b"), countedMeter(3.0), 1, 10.0);
    m->pruneData(*slot, 10.75);
    EXPECT_EQ(CountedMeter::alive, 3);
    m->pruneData(*slot, 10.7500001);
    EXPECT_EQ(CountedMeter::alive, 1);
    EXPECT_EQ(slot->data->find(CString("a"))->value.head->time, 10.5);
  } // the rest goes with the manager
  EXPECT_EQ(CountedMeter::alive, 0);
}

TEST(CAudioVizSlotManagerTest, ListenerChangesThatCancelLeaveNoEntry) {
  CAudioVizSlotManager m;
  m.addListener(4, CString("n"));
  m.removeListener(4, CString("n"));
  m.removeListener(4, CString("o"));
  ASSERT_NE(m.getSlot(4).pendingListeners, nullptr);
  EXPECT_EQ(m.getSlot(4).pendingListeners->find(CString("n")), nullptr);
  EXPECT_EQ(m.getSlot(4).pendingListeners->find(CString("o"))->value, -1);
  m.addListener(99, CString("n")); // no such slot: nothing
}

} // namespace
} // namespace kel
