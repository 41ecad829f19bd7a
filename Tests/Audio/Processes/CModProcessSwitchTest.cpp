// The process switch: its list declaration, the child it makes for the
// selected index, the all-pass bank's chain and the side inputs.

#include "Audio/Processes/CModProcessSwitch.h"

#include "Support/CXoverTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using graphtest::CTestCapture;
using graphtest::CTestProducer;
using xovertest::CXoverDocumentTest;

using CModProcessSwitchTest = CXoverDocumentTest;

TEST_F(CModProcessSwitchTest, ListsWithoutDelimiterOrWithBadOrDuplicateIndicesFail) {
  // The item number in a message skips empty items: in the second list x follows a double
  // semicolon and is still item #1. The last list has valid syntax and fails on the name it refers
  // to.
  const std::pair<const char*, const char*> cases[] = {
      {".one", "No index delimiter ':' found in item #0."},
      {"0:shared::audio.switch.one;;x:shared::audio.switch.one", "Invalid index value 'x' in item #1."},
      {"-2:shared::audio.switch.one", "Invalid index value '-2' in item #0."},
      {"0:shared::audio.switch.one;0:shared::audio.switch.two", "Duplicate index value '0' used in item #1."},
      {"1:.missing", "missing"},
  };
  CObject* audio = find<CObject>("audio");
  for (const auto& [list, message] : cases) {
    SCOPED_TRACE(list);
    auto* decl = collectortest::addChild<CModProcessSwitchDef>(audio, "audio:modProcessSwitch", "bad");
    // initWith returns the error text, which is empty on success; a list wrongly accepted
    // therefore fails the search for the message.
    const std::string error = collectortest::initWith(decl, {{"process-list", list}});
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  auto* decl = find<CModProcessSwitchDef>("audio.switch");
  // The entries are keyed by the index written in the list, here 0 and 3, not by position; at()
  // throws if one of them is missing.
  ASSERT_EQ(decl->getEntries().size(), 2u);
  EXPECT_EQ(decltest::str(decl->getEntries().at(0).childName), "mod");
  EXPECT_EQ(decltest::str(decl->getEntries().at(3).childName), "second");
  // Index 9 is not in the list, so the lookup falls back to the entry of the default index 3.
  EXPECT_EQ(decl->findEntry(9), decl->findEntry(3)) << "the default index";
}

TEST_F(CModProcessSwitchTest, TheIndexChoosesTheChildAndAnyChangeRebuildsIt) {
  auto* p = make<CModProcessSwitch>("audio.switch", "plugin.switch");
  // The signal is negative so that the second child, which gives the absolute value, can be told
  // from mod, which leaves the sign alone.
  CTestCapture* out = capture(p, 1, 44100.0, [](u32, u64 t) { return -static_cast<f64>(t); });
  t_.driver.runBlock(4);
  ASSERT_EQ(p->getChildCount(), 1);
  EXPECT_EQ(decltest::str(p->getChild(0)->getFullName()), "plugin.switch.mod");
  EXPECT_EQ(out->samples(0).back(), -3.0) << "the node passes its input on";

  struct Case {
    const char* param;
    f64 value;
    i32 index, count;
    const char* child;
    f64 last;
  };
  // The capture runs on by four samples per case, so the last time is 7, 11, 15 and 19. The values
  // are rounded, with -0.5 going away from zero to -1. Neither 8 nor -1 is listed: the current
  // index keeps the number, and the child is that of the default entry.
  for (const Case c : {Case{"plugin.switch.index", 3.0, 3, 1, "plugin.switch.second", 7.0},
                       Case{"plugin.switch.count", 2.0, 3, 2, "plugin.switch.second", 11.0},
                       Case{"plugin.switch.index", 8.0, 8, 2, "plugin.switch.second", 15.0},
                       Case{"plugin.switch.index", -0.5, -1, 2, "plugin.switch.second", 19.0}}) {
    SCOPED_TRACE(c.value);
    set(c.param, {c.value});
    t_.driver.runBlock(4);
    EXPECT_EQ(p->getCurrentIndex(), c.index);
    EXPECT_EQ(p->getCurrentCount(), c.count);
    // The count becomes 2 along the way, yet this kind of switch still has one child; the count
    // sets the number of copies for a bank only.
    ASSERT_EQ(p->getChildCount(), 1);
    EXPECT_EQ(decltest::str(p->getChild(0)->getFullName()), c.child);
    EXPECT_EQ(out->samples(0).back(), c.last);
  }
  // The same rounded values keep the child.
  const CAudioProcessBase* before = p->getChild(0);
  set("plugin.switch.index", {-1.4});
  t_.driver.runBlock(4);
  // -1.4 rounds to the current index -1, so this must be the same object, not merely one of the
  // same name.
  EXPECT_EQ(p->getChild(0), before);
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModProcessSwitchTest, AnAllpassBankChainsCountMinusOneMinusElementCopies) {
  struct Case {
    i32 element;
    f64 count;
    std::vector<i32> elements;
  };
  // The copies carry the elements from element + 1 up to count - 1: element 0 of 3 gives 1 and 2,
  // element 2 of 3 gives none. A count of 0 would make the number -1, which also means none.
  const Case cases[] = {{0, 3.0, {1, 2}}, {1, 3.0, {2}}, {2, 3.0, {}}, {0, 5.0, {1, 2, 3, 4}}, {0, 0.0, {}}};
  auto* source = t_.driver.add(new CTestProducer({{0, 0, 0}}, 44100.0, [](u32, u64) { return -2.0; }), "source");
  std::vector<CModProcessSwitch*> banks;
  std::vector<CTestCapture*> outs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A name per bank gives each its own count parameter, so the five cases can run side by side
    // in one block.
    const std::string name = "plugin.bank" + std::to_string(i);
    banks.push_back(make<CModProcessSwitch>("audio.bank", name.c_str(), cases[i].element));
    set((name + ".count").c_str(), {cases[i].count});
    source->addOutputLink(banks.back(), 0, 0);
  }
  for (CModProcessSwitch* bank : banks) {
    outs.push_back(t_.driver.add(new CTestCapture, "capture"));
    bank->addOutputLink(outs.back(), 0, 0);
  }
  t_.driver.runBlock(8);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::vector<i32> elements;
    for (i32 k = 0; k < banks[i]->getChildCount(); ++k)
      elements.push_back(banks[i]->getChild(k)->getElementIndex());
    // Compares the order too, as the children form a chain.
    EXPECT_EQ(elements, cases[i].elements);
    // Each copy takes the absolute value; without copies the input passes.
    EXPECT_EQ(outs[i]->samples(0).back(), cases[i].elements.empty() ? -2.0 : 2.0);
  }
  EXPECT_EQ(t_.driver.heldBuffers(), 0u);
}

TEST_F(CModProcessSwitchTest, SideInputsReachTheFirstChildAlsoAfterARebuild) {
  auto* p = make<CModProcessSwitch>("audio.switch", "plugin.switch");
  CTestCapture* out = capture(p, 1, 44100.0, graphtest::rampSignal);
  auto* side = t_.driver.add(new CTestProducer({{0, 0, 0}}), "side");
  // side was added last; this order puts it ahead of the switch that reads from it.
  t_.driver.setOrder({side, p, out});
  side->addOutputLink(p, 1, 0);
  t_.driver.runBlock(4);
  // The check stands before the change: the first pass looks at the child made at the start, the
  // second at the one rebuilt for index 3. The child made by the final change back to 0 is the one
  // used after the loop.
  for (const f64 index : {3.0, 0.0}) {
    const CAudioProcessPort* port = p->getChild(0)->findPort(1);
    ASSERT_NE(port, nullptr) << index;
    EXPECT_EQ(port->getSlotCount(), 1u) << index;
    set("plugin.switch.index", {index});
    t_.driver.runBlock(4);
  }
  side->removeOutputLink(p, 1, 0);
  t_.driver.runBlock(4);
  const CAudioProcessPort* port = p->getChild(0)->findPort(1);
  // Removing the link must reach the present child as well; it may drop the port or keep it
  // without slots.
  EXPECT_TRUE(port == nullptr || port->getSlotCount() == 0);
}

} // namespace
} // namespace kel
