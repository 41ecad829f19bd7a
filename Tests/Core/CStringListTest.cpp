/*
 * Exercises a list of strings that owns one pool block per string and keeps an array of pointers
 * to them, inline at first and in a block of its own later. Additions, removals, copies, moves and
 * size changes are checked through the texts and through the addresses of the strings. The
 * addresses matter because growing or moving the list must relocate pointers and leave the strings
 * where they are.
 */
#include "Core/CStringList.h"

#include "Core/CMemPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

std::vector<std::string> textsOf(const CStringList& list) {
  std::vector<std::string> texts;
  for (i32 i = 0; i < list.count(); ++i)
    texts.push_back(list[i].toStdString());
  return texts;
}

// Builds a list of "0", "1" and so on by appending, so its capacity follows the growth sequence
// and can exceed n.
CStringList listOf(int n) {
  CStringList list;
  for (int i = 0; i < n; ++i)
    list.add(CString::fromInt(i));
  return list;
}

TEST(CStringListTest, EighthStringMovesPointersToA96ByteBlock) {
  CStringList list;
  std::vector<u32> capacities;
  for (int i = 0; i < 8; ++i) {
    list.add("s");
    // Records a capacity when it differs from the last one seen, so eight appends leave five
    // entries.
    if (capacities.empty() || capacities.back() != list.capacity())
      capacities.push_back(list.capacity());
    EXPECT_EQ(list.isInline(), i < 7);
  }
  EXPECT_EQ(capacities, (std::vector<u32>{1, 2, 4, 7, 12}));
  // begin() gives the address of the pointer storage, which is a pool block by now: 12 pointers of
  // 8 bytes are 96 bytes.
  EXPECT_EQ(memPoolCapacity(list.begin()), 96u);
  EXPECT_EQ(memPoolCapacity(&list[0]), 48u); // each string is its own pool block
}

TEST(CStringListTest, AddVariantsAppendOwnedCopies) {
  CStringList list;
  CString original("first");
  CString* a = list.add(original);
  // Changing the source afterwards shows that the list holds its own copy: list[0] must still read
  // "first" below.
  original = "changed";
  CString* b = list.add("second");
  CString* c = list.addNew();
  EXPECT_TRUE(c->isEmpty());
  EXPECT_FALSE(c->isWide());
  c->append("third");
  // The list goes from 3 to 23 strings, so the pointer storage is replaced several times while a,
  // b and the argument refer to strings in it.
  for (int i = 0; i < 20; ++i)
    list.add(list[0]); // an own string, while the pointer storage grows
  EXPECT_EQ(a, &list[0]); // strings never move
  EXPECT_EQ(b, &list[1]);
  EXPECT_EQ(list[0].toStdString(), "first");
  EXPECT_EQ(list[2].toStdString(), "third");
  EXPECT_EQ(list[22].toStdString(), "first");
}

TEST(CStringListTest, RemoveAtAndClear) {
  CStringList list;
  list.add("a");
  list.add("b");
  list.add("c");
  list.removeAt(0);
  EXPECT_EQ(textsOf(list), (std::vector<std::string>{"b", "c"}));
  list.removeAt(1);
  EXPECT_EQ(textsOf(list), (std::vector<std::string>{"b"}));

  CStringList many = listOf(30);
  const u32 capacity = many.capacity();
  many.clear();
  EXPECT_EQ(many.count(), 0);
  EXPECT_EQ(many.capacity(), capacity);
  many.add("again");
  EXPECT_EQ(textsOf(many), (std::vector<std::string>{"again"}));
}

TEST(CStringListTest, CopyCapacityIsTheSourceCount) {
  struct Case {
    int count;
    bool isInline;
  };
  // Eight pointers just fit inline. Appending jumps from 7 to 12, so the source of eight sits on a
  // block while its exactly sized copy is inline.
  for (const Case& c : {Case{3, true}, Case{8, true}, Case{9, false}, Case{0, false}}) {
    SCOPED_TRACE(c.count);
    const CStringList source = listOf(c.count);
    const CStringList copy(source);
    EXPECT_EQ(copy.capacity(), static_cast<u32>(c.count));
    // An empty list has no string whose address could be taken, so the storage checks are skipped
    // for it.
    if (c.count > 0) {
      EXPECT_EQ(copy.isInline(), c.isInline);
      EXPECT_NE(&copy[0], &source[0]);
    }
    EXPECT_EQ(textsOf(copy), textsOf(source));
  }
}

TEST(CStringListTest, AssignmentAndMove) {
  CStringList target = listOf(2);
  const CStringList source = listOf(12);
  target = source;
  EXPECT_EQ(textsOf(target), textsOf(source));
  const CStringList& self = target; // a second name, so compilers do not flag the self-assignment
  target = self;
  EXPECT_EQ(target.count(), 12);

  // The same string address after both moves shows that the pointer block changed hands and no
  // string was copied.
  const CString* first = &target[0];
  CStringList moved(std::move(target));
  EXPECT_EQ(&moved[0], first);
  CStringList assigned = listOf(3);
  assigned = std::move(moved);
  EXPECT_EQ(&assigned[0], first);
  EXPECT_EQ(textsOf(assigned), textsOf(source));
}

TEST(CStringListTest, SetCountGrowsWithEmptyStringsAndShrinks) {
  CStringList list;
  list.add("keep");
  list.setCount(10);
  EXPECT_EQ(list.count(), 10);
  // Growth to ten follows the append sequence and ends on 12, where setCapacity would give the
  // exact number.
  EXPECT_EQ(list.capacity(), 12u); // 1, 2, 4, 7, 12
  EXPECT_EQ(list[0].toStdString(), "keep");
  for (i32 i = 1; i < 10; ++i)
    EXPECT_TRUE(list[i].isEmpty());
  list.setCount(1);
  EXPECT_EQ(textsOf(list), (std::vector<std::string>{"keep"}));
  list.setCount(0);
  EXPECT_EQ(list.count(), 0);
}

TEST(CStringListTest, SetCapacityKeepsTheStringsThatFit) {
  CStringList list = listOf(10);
  list.setCapacity(20);
  EXPECT_EQ(list.count(), 10);
  // Three pointers would fit inline, but a list that has a block stays on one; the seven strings
  // past the new capacity are dropped.
  list.setCapacity(3);
  EXPECT_FALSE(list.isInline());
  EXPECT_EQ(textsOf(list), (std::vector<std::string>{"0", "1", "2"}));
}

} // namespace
} // namespace kel
