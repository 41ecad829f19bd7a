#include "Platform/CLockFreeStack.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace kel {
namespace {

// A stack node as the pool sees it: the first 8 bytes belong to the stack, the
// rest to whoever holds the block.
struct alignas(16) Node {
  void* link = nullptr;
  std::atomic<int> holders{0};
};

TEST(CLockFreeStack, PopsInReverseOrderOfPush) {
  std::array<Node, 3> nodes;
  CLockFreeStack stack;
  EXPECT_TRUE(stack.isEmpty());
  EXPECT_EQ(stack.pop(), nullptr);
  for (Node& node : nodes)
    stack.push(&node);
  EXPECT_FALSE(stack.isEmpty());
  EXPECT_EQ(stack.pop(), &nodes[2]);
  EXPECT_EQ(stack.pop(), &nodes[1]);
  stack.push(&nodes[2]);
  EXPECT_EQ(stack.pop(), &nodes[2]);
  EXPECT_EQ(stack.pop(), &nodes[0]);
  EXPECT_EQ(stack.pop(), nullptr);
  EXPECT_TRUE(stack.isEmpty());
}

TEST(CLockFreeStack, PushChainPutsTheWholeChainOnTop) {
  std::array<Node, 4> nodes;
  CLockFreeStack stack;
  stack.push(&nodes[3]);
  CLockFreeStack::setNext(&nodes[0], &nodes[1]);
  CLockFreeStack::setNext(&nodes[1], &nodes[2]);
  stack.pushChain(&nodes[0], &nodes[2]);
  for (Node& expected : nodes)
    EXPECT_EQ(stack.pop(), &expected);
  EXPECT_EQ(stack.pop(), nullptr);
}

// Threads pop two nodes and push them back in the order popped: the pattern in
// which a stale pop sees its old top again with a different successor. With
// few nodes that happens constantly; an unprotected head then hands a node to
// two threads at once or loses nodes.
TEST(CLockFreeStackThreads, ContentionNeverSharesOrLosesANode) {
  constexpr int kNodes = 6;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300000;
  std::array<Node, kNodes> nodes;
  CLockFreeStack stack;
  for (Node& node : nodes)
    stack.push(&node);

  std::atomic<int> sharedNodes{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        Node* taken[2] = {static_cast<Node*>(stack.pop()), static_cast<Node*>(stack.pop())};
        for (Node* node : taken) {
          if (node != nullptr && node->holders.fetch_add(1) != 0)
            sharedNodes.fetch_add(1);
        }
        for (Node* node : taken) {
          if (node == nullptr)
            continue;
          node->holders.fetch_sub(1);
          stack.push(node);
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  EXPECT_EQ(sharedNodes.load(), 0);
  std::set<void*> remaining;
  while (void* node = stack.pop()) {
    ASSERT_TRUE(remaining.insert(node).second) << "node on the stack twice";
    ASSERT_LE(remaining.size(), std::size_t{kNodes});
  }
  EXPECT_EQ(remaining.size(), std::size_t{kNodes});
}

} // namespace
} // namespace kel
