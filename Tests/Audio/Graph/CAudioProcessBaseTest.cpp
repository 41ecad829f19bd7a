// Ports, links and connections of the processing graph.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Support/CAudioGraphTestProcesses.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

using graphtest::CGraphBlockDriver;
using graphtest::CTestCapture;
using graphtest::CTestProducer;

// A container: not a leaf, so its output links go to its output children or
// pass its input port 0 through.
class CTestContainer : public CAudioProcessBase {
public:
  CTestContainer() { setLeaf(false); }
};

// Turns a link's channels back into the entries a producer is built from, so that what arrived can
// be compared with what was published.
std::vector<CAudioLayoutEntry> channelsOf(const CAudioProcessLink& link) {
  std::vector<CAudioLayoutEntry> out;
  for (u32 i = 0; i < link.getChannelCount(); ++i) {
    const CAudioChannelDesc& d = link.getChannel(i);
    // A code packs bus and channel as bus * 16 + channel: bus 1, channel 1 gives 17, and bus 0,
    // channel 2 gives 2. The layouts written out in the tests below use the same packing.
    out.push_back({static_cast<u32>(d.bus) * 16 + d.channel, d.group, d.latency});
  }
  return out;
}

// Compares entry by entry in order, so two layouts holding the same channels in a different order
// do not match. The size check comes first because the loop indexes b by a's length.
bool sameLayout(const std::vector<CAudioLayoutEntry>& a, const std::vector<CAudioLayoutEntry>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].code != b[i].code || a[i].group != b[i].group || a[i].latency != b[i].latency)
      return false;
  return true;
}

// The connection is made from the consumer's side with no producer behind it, so the link holds
// only its starting state: a rate of 1.0, no channels and the bus it was asked to select.
TEST(CAudioProcessBase, ANewConnectionWaitsForItsProducersFirstLayout) {
  CGraphBlockDriver driver;
  auto* consumer = driver.add(new CTestCapture, "c");
  CAudioProcessLink* link = consumer->addInputConnection(2, 1);
  EXPECT_EQ(link->getSampleRate(), 1.0);
  EXPECT_EQ(link->getChannelCount(), 0u);
  EXPECT_EQ(link->getBusSelector(), 1u);
  // Port numbers may have gaps. Port 2 exists while the count is 2, so the count is not the
  // highest port number plus one.
  EXPECT_EQ(consumer->getPortCount(), 2);
  EXPECT_EQ(consumer->findPort(2)->getConnections()[0], link);
}

TEST(CAudioProcessBase, LayoutsArePublishedToEveryLinkAndOnlyDifferencesCount) {
  const std::vector<CAudioLayoutEntry> base = {{0, 0, 0}, {1, 0, 0}, {17, 1, 5}};
  struct Case {
    const char* name;
    std::vector<CAudioLayoutEntry> next;
    f64 rate;
    bool change;
  };
  // Each case but the first differs from base in one respect. In "other bus", code 17 becomes 1,
  // which moves bus 1, channel 1 to bus 0, channel 1; its group 1 still tells it apart from the
  // entry {1, 0, 0}.
  const Case cases[] = {
      {"identical", base, 48000.0, false},
      {"reordered", {{1, 0, 0}, {0, 0, 0}, {17, 1, 5}}, 48000.0, true},
      {"other rate", base, 44100.0, true},
      {"other latency", {{0, 0, 0}, {1, 0, 1}, {17, 1, 5}}, 48000.0, true},
      {"other group", {{0, 0, 0}, {1, 2, 0}, {17, 1, 5}}, 48000.0, true},
      {"other bus", {{0, 0, 0}, {1, 0, 0}, {1, 1, 5}}, 48000.0, true},
      {"one more", {{0, 0, 0}, {1, 0, 0}, {17, 1, 5}, {2, 0, 0}}, 48000.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGraphBlockDriver driver;
    auto* producer = driver.add(new CTestProducer(base, 48000.0), "p");
    auto* first = driver.add(new CTestCapture, "c1");
    auto* second = driver.add(new CTestCapture, "c2");
    producer->addOutputLink(first, 0, 0);
    // This link selects bus 1, yet it is expected to list all of base, bus 0 included. A link
    // carries the producer's whole layout, and the selection takes effect later, at the port.
    producer->addOutputLink(second, 3, 1);
    for (CTestCapture* consumer : {first, second}) {
      const CAudioProcessLink* link = consumer->findPort(consumer == first ? 0 : 3)->getConnections()[0];
      EXPECT_TRUE(sameLayout(channelsOf(*link), base));
      EXPECT_EQ(link->getSampleRate(), 48000.0);
      EXPECT_EQ(link->findCode(17), &link->getChannel(2));
    }
    // Read once both links are in place, so that whatever linking did to the counters is not taken
    // for an effect of the layout change.
    const u32 before[] = {first->getChangeCounter(), second->getChangeCounter()};
    // No block runs between this call and the checks, so links and counters have to be up to date
    // as soon as it returns.
    producer->changeLayout(c.next, c.rate);
    EXPECT_EQ(first->getChangeCounter() != before[0], c.change);
    EXPECT_EQ(second->getChangeCounter() != before[1], c.change);
    EXPECT_TRUE(sameLayout(channelsOf(*first->getMainPort()->getConnections()[0]), c.next));
  }
}

TEST(CAudioProcessBase, RemovingALinkThatWasNeverAddedChangesNothing) {
  CGraphBlockDriver driver;
  auto* producer = driver.add(new CTestProducer({{0, 0, 0}}), "p");
  auto* consumer = driver.add(new CTestCapture, "c");
  producer->addOutputLink(consumer, 0, 0);
  const u32 counter = consumer->getChangeCounter();
  // A link is identified by consumer, port and bus together. This call differs from the real link
  // only in the bus and the next only in the port, so neither may remove it or raise the
  // consumer's counter.
  producer->removeOutputLink(consumer, 0, 1);
  producer->removeOutputLink(consumer, 1, 0);
  EXPECT_EQ(producer->getOutputLinkCount(), 1);
  EXPECT_EQ(consumer->getMainPort()->getConnections().count(), 1);
  EXPECT_EQ(consumer->getChangeCounter(), counter);
  producer->removeOutputLink(consumer, 0, 0);
  EXPECT_EQ(producer->getOutputLinkCount(), 0);
  EXPECT_EQ(consumer->getMainPort()->getConnections().count(), 0);
  EXPECT_GT(consumer->getChangeCounter(), counter);
}

// A container's port 0 carries two channels (fed by a producer on bus 1 of
// its own layout); its output link reaches the consumer as a pass-through.
TEST(CAudioProcessBase, AContainerPassesPortZeroOnOrHandsItsLinksToItsOutputChildren) {
  CGraphBlockDriver driver;
  // Selecting bus 1 keeps codes 16 and 17 and leaves out code 2, which is on bus 0. The port
  // renumbers the kept ones from its own bus 0, so the consumer sees codes 0 and 1, with group 3
  // still on the second.
  auto* producer = driver.add(new CTestProducer({{16, 0, 0}, {17, 3, 0}, {2, 0, 0}}), "p");
  auto* container = driver.add(new CTestContainer, "box");
  auto* child = driver.add(new CTestProducer({{5, 0, 0}}), "box.child");
  auto* consumer = driver.add(new CTestCapture, "c");
  driver.setOrder({producer, container, consumer});
  producer->addOutputLink(container, 0, 1);
  container->addOutputLink(consumer, 0, 7); // the bus plays no part in a pass-through
  driver.runBlock(8);
  const CAudioProcessLink* passed = consumer->getMainPort()->getConnections()[0];
  EXPECT_TRUE(sameLayout(channelsOf(*passed), {{0, 0, 0}, {1, 3, 0}}));
  EXPECT_EQ(passed->getSampleRate(), 44100.0);
  EXPECT_EQ(consumer->samples(1).size(), 8u);
  // The consumer knows this channel as code 1, but its samples are still those the producer made
  // for code 17.
  EXPECT_EQ(consumer->samples(1)[3], graphtest::rampSignal(17, 3));

  // The container's link moves to the child: the consumer must keep exactly one connection, now
  // with the child's layout, rather than gain a second beside the pass-through.
  container->addOutputChild(child);
  ASSERT_EQ(consumer->getMainPort()->getConnections().count(), 1);
  EXPECT_TRUE(sameLayout(channelsOf(*consumer->getMainPort()->getConnections()[0]), {{5, 0, 0}}));
  EXPECT_EQ(child->getOutputLinkCount(), 1);
  EXPECT_EQ(container->getMainPort()->getVersion(), 0u);

  container->removeOutputChild(child);
  EXPECT_EQ(child->getOutputLinkCount(), 0);
  ASSERT_EQ(consumer->getMainPort()->getConnections().count(), 1);
  EXPECT_TRUE(sameLayout(channelsOf(*consumer->getMainPort()->getConnections()[0]), {{0, 0, 0}, {1, 3, 0}}));
  container->removeOutputChild(child); // not a child any more: nothing happens
  EXPECT_EQ(container->getOutputLinkCount(), 1);
}

// A pass-through carries the block length even when the port it passes on
// holds no channel (its producer delivers only on a bus the port does not
// select): the consumer still runs blocks of the right length.
TEST(CAudioProcessBase, APassThroughCarriesTheBlockLengthWithOrWithoutChannels) {
  // The producer's only channel is code 16, on bus 1. Bus 0 therefore leaves the container's port
  // empty, and bus 1 gives it one channel.
  for (const u32 bus : {0u, 1u}) {
    SCOPED_TRACE(bus);
    CGraphBlockDriver driver;
    auto* producer = driver.add(new CTestProducer({{16, 0, 0}}), "p");
    auto* container = driver.add(new CTestContainer, "box");
    auto* consumer = driver.add(new CTestCapture, "c");
    driver.setOrder({producer, container, consumer});
    producer->addOutputLink(container, 0, bus);
    container->addOutputLink(consumer, 0, 0);
    // The length goes down and then up, so a length kept from an earlier block would show.
    for (const u32 n : {8u, 5u, 64u}) {
      driver.runBlock(n);
      EXPECT_EQ(consumer->getBlockLength(), n);
    }
    EXPECT_EQ(consumer->getMainPort()->getConnections()[0]->getChannelCount(), bus == 1 ? 1u : 0u);
    EXPECT_TRUE(container->areDerivedListsCurrent());
  }
}

TEST(CAudioProcessBase, APortOtherThanZeroLeftEmptyIsDroppedAtTheNextUpdate) {
  struct Case {
    u32 port;
    bool raised;
  };
  for (const Case c : {Case{0, false}, Case{2, true}}) {
    SCOPED_TRACE(c.port);
    CGraphBlockDriver driver;
    auto* container = driver.add(new CTestContainer, "box");
    auto* consumer = driver.add(new CTestCapture, "c");
    // The arguments are the container's own port, then the target and the target's port; here the
    // container's port is passed on to the consumer's port 0.
    container->connectInputPort(c.port, consumer, 0);
    container->getPort(c.port); // present either way
    const u32 counter = container->getChangeCounter();
    container->disconnectInputPort(c.port, consumer, 0);
    container->disconnectInputPort(c.port, consumer, 0); // gone: nothing happens
    // Port 0 stays even when empty, so losing its target leaves the counter alone. Port 2 has no
    // reason to remain, and its coming removal counts as a change.
    EXPECT_EQ(container->getChangeCounter() != counter, c.raised);
    EXPECT_EQ(consumer->getMainPort()->getConnections().count(), 0);
  }
}

TEST(CAudioProcessBase, FindPortSlotNamesTheSourceOfAChannelAndGroup) {
  CGraphBlockDriver driver;
  auto* producer = driver.add(new CTestProducer({{0, 1, 0}, {3, 2, 0}}), "p");
  auto* consumer = driver.add(new CTestCapture, "c");
  producer->addOutputLink(consumer, 4, 0);
  driver.runBlock(4);
  const CAudioProcessLink* link = consumer->findPort(4)->getConnections()[0];
  // The arguments are port, code and group. The slot found holds a pointer to the source itself,
  // here the link's second channel, code 3 in group 2.
  CAudioSignal** slot = consumer->findPortSlot(4, 3, 2);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, &link->getChannel(1));
  // Code and group must match on the same channel: group 1 does exist on this port, but under code
  // 0.
  EXPECT_EQ(consumer->findPortSlot(4, 3, 1), nullptr);
  EXPECT_EQ(consumer->findPortSlot(5, 0, 1), nullptr);
}

// Every change of ports, connections, targets and slots must make the lists
// a block walks again; a process whose lists fell behind would read a gone
// connection or skip a pass-through. Each step below changes the graph in
// another way and every process is checked after it and after a block.
TEST(CAudioProcessBase, EveryGraphChangeLeavesTheBlockListsCurrent) {
  CGraphBlockDriver driver;
  auto* first = driver.add(new CTestProducer({{0, 0, 0}, {1, 0, 0}}), "p1");
  auto* second = driver.add(new CTestProducer({{0, 0, 0}}), "p2");
  // Shares code 1 and group 0 with the first producer but has a latency of 32, so once both feed
  // the container, one channel has sources that arrive at different times.
  auto* late = driver.add(new CTestProducer({{1, 0, 32}}), "p3");
  auto* container = driver.add(new CTestContainer, "box");
  auto* child = driver.add(new CTestProducer({{5, 0, 0}}), "box.child");
  auto* consumer = driver.add(new CTestCapture, "c");
  auto* side = driver.add(new CTestCapture, "side");
  driver.setOrder({first, second, late, container, consumer, side});
  const std::vector<CAudioProcessBase*> all = {first, second, late, container, child, consumer, side};
  // The lists are checked before the block as well as after it, because a block that brought them
  // up to date itself would hide a change that had left them behind. The steps build on one
  // another, so moving one changes what the later ones test.
  auto check = [&](const char* step) {
    for (const CAudioProcessBase* p : all)
      EXPECT_TRUE(p->areDerivedListsCurrent()) << step << ": " << p->getFullName().toStdString();
    driver.runBlock(16);
    for (const CAudioProcessBase* p : all)
      EXPECT_TRUE(p->areDerivedListsCurrent()) << step << ", after a block: " << p->getFullName().toStdString();
  };
  check("nothing linked");
  first->addOutputLink(container, 0, 0);
  container->addOutputLink(consumer, 0, 0);
  check("a pass-through");
  // Both producers offer code 0 in group 0, which gives the container's channel 0 two sources.
  second->addOutputLink(container, 0, 0);
  check("a channel with two sources");
  late->addOutputLink(container, 0, 0);
  check("a channel that arrives later");
  container->connectInputPort(0, side, 3);
  check("a second pass-through target");
  first->changeLayout({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, 44100.0);
  check("a producer's layout grows");
  // Code 1 now comes from the late producer alone, while code 0 still has two sources.
  first->changeLayout({{0, 0, 0}}, 48000.0);
  check("a producer's layout shrinks and its rate changes");
  // By now the container has two targets, the consumer and port 3 of side, so the hand-over covers
  // more than one link.
  container->addOutputChild(child);
  check("an output child takes the links");
  container->removeOutputChild(child);
  check("the output child goes");
  late->removeOutputLink(container, 0, 0);
  check("the later channel goes");
  container->disconnectInputPort(0, side, 3);
  check("the second target goes");
  second->disconnect();
  check("a producer disconnects");
  container->disconnect();
  check("the container disconnects");
}

} // namespace
} // namespace kel
