/*
 * Checks an ordered map built as a red-black tree, through both its key calls and its exposed
 * nodes. CTreeChecker walks the nodes and returns text for a broken rule or an empty string, so a
 * test compares the result with "". entriesOf flattens a map into key-ordered pairs, which the
 * tests compare with std::map or a literal list. The remaining tests cover key order, ownership of
 * payloads, and unlinking a node by hand, where the caller must free it and correct the count.
 */
#include "Core/CTreeMap.h"

#include "Core/CMemPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

// Walks the whole tree and reports the first broken red-black rule.
template <class Map>
class CTreeChecker {
public:
  using Node = typename Map::Node;

  explicit CTreeChecker(const Map& map) : map_(map) {}

  std::string check() {
    Node* root = map_.root();
    if (root == nullptr)
      return map_.count() == 0 ? "" : "empty tree with a count";
    // Colour 0 is black and 1 is red.
    if (root->colour != 0)
      return "red root";
    if (root->parent != nullptr)
      return "root with a parent";
    // Reset on each call, so one checker can follow a map through many changes.
    nodes_ = 0;
    if (blackHeight(root) < 0)
      return problem_;
    if (nodes_ != map_.count())
      return "count differs from the nodes";
    return "";
  }

  int height(Node* n) const { return n == nullptr ? 0 : 1 + std::max(height(n->left), height(n->right)); }

private:
  // Black height of the subtree, or -1 with problem_ set.
  int blackHeight(Node* n) {
    // A missing child counts as a black leaf, so a lone black node has black height 2.
    if (n == nullptr)
      return 1;
    ++nodes_;
    for (Node* child : {n->left, n->right}) {
      if (child == nullptr)
        continue;
      // Tested before the recursion, so a node hanging under two parents is reported instead of
      // being walked twice.
      if (child->parent != n)
        return fail("broken parent link");
      if (n->colour == 1 && child->colour == 1)
        return fail("red node with a red child");
    }
    if (n->left != nullptr && !(n->left->key < n->key))
      return fail("left child not smaller");
    if (n->right != nullptr && !(n->key < n->right->key))
      return fail("right child not larger");
    const int left = blackHeight(n->left);
    const int right = blackHeight(n->right);
    if (left < 0 || right < 0)
      return -1;
    if (left != right)
      return fail("unequal black heights");
    // Only a black node adds to the height: a black root with two red leaves gets 1 from both
    // sides and returns 2.
    return left + (n->colour == 0 ? 1 : 0);
  }

  int fail(const char* what) {
    problem_ = what;
    return -1;
  }

  // Held by reference: the map must outlive the checker, and later changes to it are seen.
  const Map& map_;
  std::string problem_;
  i32 nodes_ = 0;
};

template <class Map>
std::string checkTree(const Map& map) {
  return CTreeChecker<Map>(map).check();
}

template <class Map>
std::vector<std::pair<int, int>> entriesOf(const Map& map) {
  std::vector<std::pair<int, int>> entries;
  for (auto* n = map.first(); n != nullptr; n = Map::next(n))
    entries.emplace_back(n->key, n->value);
  return entries;
}

TEST(CTreeMapTest, FindOrInsertReturnsExistingOrNewNode) {
  CTreeMap<CString, int> map;
  bool inserted = false;
  auto* a = map.findOrInsert("alpha", &inserted);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(a->value, 0);
  EXPECT_EQ(map.count(), 1);
  a->value = 5;
  auto* again = map.findOrInsert("alpha", &inserted);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(again, a);
  EXPECT_EQ(map.count(), 1);
  EXPECT_EQ(*map.lookup("alpha"), 5);
  EXPECT_EQ(map.lookup("beta"), nullptr);
  EXPECT_EQ(map.find("beta"), nullptr);
}

TEST(CTreeMapTest, FindAboveGivesTheNextLargerKeyPresentOrNothing) {
  CTreeMap<i64, int> map;
  EXPECT_EQ(map.findAbove(0), nullptr);
  for (i64 key : {10, 20, 30, 40, 50, 60, 70})
    map.findOrInsert(key);
  struct Case {
    i64 key;
    i64 above; // -1: nothing above
  };
  // The search is strict, so 10 gives 20 rather than itself, and 15, which is absent, also gives
  // 20.
  const Case cases[] = {{-5, 10}, {10, 20}, {15, 20}, {40, 50}, {69, 70}, {70, -1}, {1000, -1}};
  for (const Case& c : cases) {
    auto* node = map.findAbove(c.key);
    if (c.above < 0)
      EXPECT_EQ(node, nullptr) << c.key;
    else
      EXPECT_TRUE(node != nullptr && node->key == c.above) << c.key;
  }
}

TEST(CTreeMapTest, StringKeysOrderByCharacterCode) {
  CTreeMap<CString, int> map;
  for (const char* key : {"b", "ab", "abc", "", "\xE9", "B"})
    map.findOrInsert(key);
  CString wide;
  wide.appendCode(0x20AC);
  map.findOrInsert(wide);
  CString wideE9;
  // Made wide while still empty, so the code 0xE9 is held in a different form from the 8-bit key
  // above.
  wideE9.makeWide(0);
  wideE9.appendCode(0xE9);
  bool inserted = true;
  map.findOrInsert(wideE9, &inserted); // same codes as the 8-bit key: same entry
  EXPECT_FALSE(inserted);

  std::vector<std::string> order;
  for (auto* n = map.first(); n != nullptr; n = decltype(map)::next(n))
    order.push_back(n->key.toStdString());
  // Upper case B (0x42) sorts before a (0x61), and a prefix before its longer key; the last two
  // are the UTF-8 forms of 0xE9 and 0x20AC.
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "ab", "abc", "b", "\xC3\xA9", "\xE2\x82\xAC"}));
}

TEST(CTreeMapTest, RandomInsertsAndRemovesKeepTheInvariants) {
  std::mt19937 random(20240601);
  CTreeMap<int, int> map;
  std::map<int, int> reference;
  CTreeChecker<CTreeMap<int, int>> checker(map);
  for (int step = 0; step < 10000; ++step) {
    // The remainder is taken while the number is unsigned, giving 0 to 1499, then shifted to -750
    // to 749; the small range makes repeated keys and successful removals common.
    const int key = static_cast<int>(random() % 1500) - 750;
    if (random() % 3 != 0) {
      map.findOrInsert(key)->value = step;
      reference[key] = step;
    } else {
      EXPECT_EQ(map.remove(key), reference.erase(key) == 1);
    }
    // A full walk is linear, so it runs on every 97th step and on the last 99.
    if (step % 97 == 0 || step > 9900) {
      ASSERT_EQ(checker.check(), "") << "step " << step;
      const std::vector<std::pair<int, int>> expected(reference.begin(), reference.end());
      ASSERT_EQ(entriesOf(map), expected);
    }
  }
  // Draining from the smallest key checks the tree after every removal, down to the empty one.
  while (!reference.empty()) {
    const int key = reference.begin()->first;
    reference.erase(reference.begin());
    ASSERT_TRUE(map.remove(key));
    ASSERT_EQ(checker.check(), "");
  }
  EXPECT_TRUE(map.isEmpty());
  EXPECT_EQ(map.root(), nullptr);
}

TEST(CTreeMapTest, AscendingInsertsStayBalanced) {
  CTreeMap<int, int> map;
  for (int key = 1; key <= 1000; ++key)
    map.findOrInsert(key);
  CTreeChecker<CTreeMap<int, int>> checker(map);
  EXPECT_EQ(checker.check(), "");
  // A red-black tree of n nodes is at most 2 * log2(n + 1) high, here about 19.9; an unbalanced
  // tree fed ascending keys would reach 1000.
  EXPECT_LE(checker.height(map.root()), 2.0 * std::log2(1001.0));
}

TEST(CTreeMapTest, RemoveNodeLeavesCountAndPayloadToTheCaller) {
  CTreeMap<int, int> map;
  for (int key : {50, 30, 70, 20, 40, 60, 80})
    map.findOrInsert(key)->value = key * 10;
  auto* node = map.find(30); // two children: its successor 40 takes its place
  // Only unlinks the node and returns its former parent, here 50; the count stays at 7 until
  // adjustCount.
  auto* parent = map.removeNode(node);
  EXPECT_EQ(parent, map.find(50));
  EXPECT_EQ(map.count(), 7);
  EXPECT_EQ(node->key, 30); // payload stays in its node
  EXPECT_EQ(node->value, 300);
  decltype(map)::freeNode(node);
  map.adjustCount(-1);
  EXPECT_EQ(map.find(30), nullptr);
  EXPECT_EQ(map.find(40)->value, 400);
  EXPECT_EQ(checkTree(map), "");

  auto* root = map.root();
  EXPECT_EQ(map.removeNode(root), nullptr);
  decltype(map)::freeNode(root);
  map.adjustCount(-1);
  EXPECT_EQ(checkTree(map), "");
  const std::vector<std::pair<int, int>> expected{{20, 200}, {40, 400}, {60, 600}, {70, 700}, {80, 800}};
  EXPECT_EQ(entriesOf(map), expected);
}

struct CountedValue {
  static inline int live = 0;
  CountedValue() { ++live; }
  // Copies count too, and with no move constructor declared a move would also land here.
  CountedValue(const CountedValue&) { ++live; }
  ~CountedValue() { --live; }
  CString text{"payload text long enough to take a pool block"};
};

TEST(CTreeMapTest, PayloadsAreDestroyedOnRemoveClearAndDestruction) {
  {
    CTreeMap<CString, CountedValue> map;
    for (int i = 0; i < 50; ++i)
      map.findOrInsert(CString::fromInt(i, 30)); // pooled keys
    EXPECT_EQ(CountedValue::live, 50);
    EXPECT_TRUE(map.remove(CString::fromInt(7, 30)));
    EXPECT_FALSE(map.remove(CString::fromInt(7, 30)));
    EXPECT_EQ(CountedValue::live, 49);
    map.clear();
    EXPECT_EQ(CountedValue::live, 0);
    EXPECT_EQ(map.count(), 0);
    for (int i = 0; i < 10; ++i)
      map.findOrInsert(CString::fromInt(i));
    // The nodes change owner, so 10 payloads stay live rather than 20.
    CTreeMap<CString, CountedValue> moved(std::move(map));
    EXPECT_EQ(moved.count(), 10);
    EXPECT_EQ(map.count(), 0); // NOLINT: moved-from maps are empty
    EXPECT_EQ(CountedValue::live, 10);
  }
  EXPECT_EQ(CountedValue::live, 0);
}

TEST(CTreeMapTest, NestedMapsStartEmpty) {
  CTreeMap<int, CTreeMap<int, int>> outer;
  auto* inner = &outer.findOrInsert(3)->value;
  EXPECT_TRUE(inner->isEmpty());
  inner->findOrInsert(1)->value = 9;
  EXPECT_EQ(*outer.lookup(3)->lookup(1), 9);
}

TEST(CTreeMapTest, KeyValueText) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // Entries are listed in key order. A later key replaces an earlier one (a ends as 4), text after
  // a second = is dropped (c gets 2), a missing = gives an empty value, and empty pieces are
  // skipped.
  const Case cases[] = {
      {"a=1;b;;c=2=3;a=4", {{"a", "4"}, {"b", ""}, {"c", "2"}}},
      {"=x", {{"", "x"}}},
      {nullptr, {}},
      {"", {}},
      {";;", {}},
      {"k=", {{"k", ""}}},
      {"_build-plat=gcc-linux64;_plugin-format=VST3", {{"_build-plat", "gcc-linux64"}, {"_plugin-format", "VST3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    for (int variant = 0; variant < 2; ++variant) {
      const CTreeMap<CString, CString> map = variant == 0 ? CTreeMap<CString, CString>(c.text) : keyValueMapFromText(c.text);
      std::vector<std::pair<std::string, std::string>> entries;
      for (auto* n = map.first(); n != nullptr; n = CTreeMap<CString, CString>::next(n))
        entries.emplace_back(n->key.toStdString(), n->value.toStdString());
      EXPECT_EQ(entries, c.entries);
      EXPECT_EQ(map.count(), static_cast<i32>(c.entries.size()));
    }
  }
}

} // namespace
} // namespace kel
