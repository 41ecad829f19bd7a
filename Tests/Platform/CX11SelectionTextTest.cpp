/*
 * Feeds hand-made property replies to CX11SelectionText and checks the step it returns for each
 * one and the text it holds at the end. Each table row goes through a helper that gives it a fresh
 * object, since the object remembers whether a transfer is under way or over, so the order of
 * replies matters. No X server is needed.
 */
#include "Platform/CX11SelectionText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using Step = CX11SelectionText::Step;

struct Reply {
  bool incr = false;
  bool utf8 = true;
  int format = 8;
  std::string items; // for format 8; other formats carry count items of nothing readable
  unsigned long count = ~0ul; // ~0: items.size()
};

struct Outcome {
  std::vector<Step> steps;
  std::string bytes;
  bool utf8 = false;
};

Outcome run(const std::vector<Reply>& replies) {
  CX11SelectionText text;
  Outcome out;
  for (const Reply& r : replies) {
    // Xlib hands out format 32 items as longs, so eight bytes are one item where long has 64 bits;
    // items.size() would say 8.
    const unsigned long count = r.count == ~0ul ? r.items.size() : r.count;
    const auto* items = count > 0 ? reinterpret_cast<const unsigned char*>(r.items.data()) : nullptr;
    // Goes on after done or failed, so that a row can also test a reply that comes too late.
    out.steps.push_back(text.take(r.incr, r.utf8, r.format, count, items));
  }
  out.bytes = text.bytes();
  out.utf8 = text.isUtf8();
  return out;
}

// The property replies of one transfer, as an owner may send them.
TEST(CX11SelectionText, RepliesOfOneTransfer) {
  struct Case {
    const char* what;
    std::vector<Reply> replies;
    std::vector<Step> steps;
    std::string bytes;
    bool utf8;
  };
  // The length is given because the string would otherwise end at the first zero byte, one byte
  // long.
  const std::string incrSize("\x10\x00\x00\x00\x00\x00\x00\x00", 8);
  const Case cases[] = {
      {"one reply", {{false, true, 8, "caf\xC3\xA9"}}, {Step::done}, "caf\xC3\xA9", true},
      {"one Latin-1 reply", {{false, false, 8, "caf\xE9"}}, {Step::done}, "caf\xE9", false},
      {"an empty reply", {{false, true, 8, ""}}, {Step::done}, "", true},
      {"an empty reply of another format", {{false, false, 32, ""}}, {Step::done}, "", false},
      {"items of another format", {{false, true, 32, "abcdefgh", 1}}, {Step::failed}, "", false},
      {"INCR in chunks",
       {{true, false, 32, incrSize, 1}, {false, true, 8, "abc"}, {false, true, 8, "def"}, {false, true, 8, ""}},
       {Step::more, Step::more, Step::more, Step::done},
       "abcdef",
       true},
      {"INCR without chunks", {{true, false, 32, incrSize, 1}, {false, true, 8, ""}}, {Step::more, Step::done}, "",
       false},
      {"INCR with a chunk of another format",
       {{true, false, 32, incrSize, 1}, {false, true, 8, "abc"}, {false, true, 16, "ab", 1}},
       {Step::more, Step::more, Step::failed},
       "",
       false},
      {"INCR inside INCR", {{true, false, 32, incrSize, 1}, {true, false, 32, incrSize, 1}}, {Step::more, Step::failed},
       "", false},
      {"a reply after the end", {{false, true, 8, "a"}, {false, true, 8, "b"}}, {Step::done, Step::failed}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = run(c.replies);
    EXPECT_EQ(out.steps, c.steps);
    // A failure drops what was taken before: the late reply's row held "a" after its first step
    // and ends empty.
    EXPECT_EQ(out.bytes, c.bytes);
    // Under INCR the flag comes from chunks with text: the INCR reply says false and "abc" true,
    // giving true; with only the empty end it stays false.
    EXPECT_EQ(out.utf8, c.utf8);
  }
}

// The cap is checked before a chunk is copied, so a chunk that would pass it
// fails the transfer without its items being read.
TEST(CX11SelectionText, AnOwnerThatKeepsSendingIsCutOffAtTheCap) {
  CX11SelectionText text;
  ASSERT_EQ(text.take(true, false, 32, 0, nullptr), Step::more);
  const std::string chunk(1000, 'x');
  const auto* items = reinterpret_cast<const unsigned char*>(chunk.data());
  ASSERT_EQ(text.take(false, true, 8, chunk.size(), items), Step::more);
  // One byte too many: 1000 held and kMaxBytes - 999 more make kMaxBytes + 1.
  EXPECT_EQ(text.take(false, true, 8, CX11SelectionText::kMaxBytes - chunk.size() + 1, items), Step::failed);
  EXPECT_TRUE(text.bytes().empty());

  // A fresh object, because the failed one would refuse a reply of any size.
  CX11SelectionText whole;
  EXPECT_EQ(whole.take(false, true, 8, CX11SelectionText::kMaxBytes + 1, items), Step::failed);
}

} // namespace
} // namespace kel
