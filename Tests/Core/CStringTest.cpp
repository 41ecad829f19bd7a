/*
 * Exercises a string that stores its text as 8-bit or 32-bit codes, inline while short and in a
 * pool block beyond that. Helpers build wide strings from codes and read text back as codes or
 * UTF-8, so one table can cover both widths. The cases check the text together with its width,
 * capacity and storage, since an operation can yield the right characters and still pick the wrong
 * form. UTF-8 is read leniently, with replacements, and strictly, with an error, and is then
 * written out and read again.
 */
#include "Core/CString.h"

#include "Core/CByteBuffer.h"
#include "Core/CMemPool.h"
#include "Core/CStringList.h"
#include "Support/CErrorTestSupport.h"
#include "Support/CStringCodesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

using testing_strings::codesOf;

// Fails to compile unless the default constructor is usable in constant initialisation.
constinit CString gConstantInitialised;

// Builds a 32-bit string from codes. makeWide comes first because appendCode leaves a narrow
// string narrow for codes up to 0xFF, so {'a', 'b'} would otherwise give 8-bit text.
CString wideOf(const std::vector<u32>& codes) {
  CString s;
  s.makeWide(0);
  for (u32 c : codes)
    s.appendCode(c);
  return s;
}

// Returns the encoded bytes including the terminating zero that toUTF8 writes; callers that decode
// the result again pass size() - 1.
std::vector<u8> utf8Of(const CString& s) {
  CByteBuffer buffer;
  s.toUTF8(buffer);
  return std::vector<u8>(buffer.data(), buffer.data() + buffer.size());
}

TEST(CStringTest, DefaultAndEmptyStringAreEmptyInline8Bit) {
  // The shared empty string and one built in constant initialisation have to look the same, down
  // to a readable terminator.
  for (const CString* s : {&emptyString, static_cast<const CString*>(&gConstantInitialised)}) {
    EXPECT_EQ(s->length(), 0);
    EXPECT_FALSE(s->isWide());
    EXPECT_TRUE(s->isInline());
    EXPECT_EQ(s->chars8()[0], 0);
  }
}

TEST(CStringTest, InlineLimitsAndExactBlocks) {
  struct Case {
    i32 length;
    bool wide;
    bool isInline;
    u32 capacity;
  };
  // Capacity counts bytes with the terminator and is 0 for inline text. 26 narrow characters take
  // 27 bytes and stay inline, 27 take 28 and need a block. Five wide codes take 24 bytes, six take
  // 28, so the limit lies at the same byte count for both widths.
  const Case cases[] = {
      {0, false, true, 0},  {26, false, true, 0}, {27, false, false, 28}, {99, false, false, 100},
      {0, true, true, 0},   {5, true, true, 0},   {6, true, false, 28},   {10, true, false, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << (c.wide ? " wide" : " 8-bit"));
    const CString source = c.wide ? wideOf(std::vector<u32>(static_cast<std::size_t>(c.length), 0x141))
                                  : CString(std::string(static_cast<std::size_t>(c.length), 'x').c_str());
    // Construction from text and copying both size storage exactly.
    const CString copy(source);
    for (const CString* s : {&source, &copy}) {
      if (c.wide && s == &source)
        continue; // built by appending, so its block carries growth room
      EXPECT_EQ(s->isInline(), c.isInline);
      EXPECT_EQ(s->capacity(), c.capacity);
      EXPECT_EQ(s->isWide(), c.wide);
      EXPECT_EQ(s->length(), c.length);
      // Reading at the length itself is allowed and gives the terminator.
      EXPECT_EQ(s->charAt(c.length), 0u);
    }
    EXPECT_EQ(codesOf(copy), codesOf(source));
  }
}

TEST(CStringTest, GrowthAddsAQuarterPlusConstant) {
  CString s(std::string(99, 'a').c_str());
  ASSERT_EQ(s.capacity(), 100u);
  s.appendChar('b'); // needs 101 bytes: 101 + 100 / 4 + 8
  EXPECT_EQ(s.capacity(), 134u);
  EXPECT_EQ(s.length(), 100);
  EXPECT_EQ(s.charAt(99), 'b');
  EXPECT_EQ(s.charAt(0), 'a');

  CString wide(wideOf({1, 2, 3, 4, 5, 6})); // exact 28-byte block
  ASSERT_EQ(wide.capacity(), 28u);
  wide.appendCode(7); // needs 32 bytes: 32 + (7 rounded down to 4) + 32
  EXPECT_EQ(wide.capacity(), 68u);
  EXPECT_EQ(codesOf(wide), (std::vector<u32>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(CStringTest, SetLengthKeepsTextOnlyWhenAsked) {
  CString s("0123456789");
  // The text moves from inline storage to a block here, and the flag asks for the ten old
  // characters to be carried along. The returned pointer is the writable text, already terminated
  // at the new length.
  char* d = static_cast<char*>(s.setLength(40, true));
  EXPECT_EQ(std::memcmp(d, "0123456789", 10), 0);
  EXPECT_EQ(d[40], 0);
  const u32 capacity = s.capacity();
  s.setLength(3, false); // shrinking keeps the block and the characters in it
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_FALSE(s.isInline());
  // The flag was false, yet "012" is still there because the block did not change; text is lost
  // when storage is replaced without asking to keep it.
  EXPECT_EQ(s.toStdString(), "012");
}

TEST(CStringTest, MakeWideWidensInPlaceOrMovesToExactBlock) {
  CString small("abc");
  small.makeWide(small.length());
  EXPECT_TRUE(small.isWide());
  EXPECT_TRUE(small.isInline()); // 16 bytes fit
  EXPECT_EQ(codesOf(small), (std::vector<u32>{'a', 'b', 'c'}));

  CString six("abcdef");
  // Six codes and the terminator need 7 * 4 = 28 bytes, one step past the inline room, so widening
  // has to move the text.
  six.makeWide(six.length());
  EXPECT_FALSE(six.isInline());
  EXPECT_EQ(six.capacity(), 28u);
  EXPECT_EQ(codesOf(six), (std::vector<u32>{'a', 'b', 'c', 'd', 'e', 'f'}));

  // A byte of 0xE9 is negative where char is signed. Widening must give code 0xE9 and not a
  // sign-extended value. The block is exact: 41 * 4 = 164 bytes.
  CString pooled(std::string(40, '\xE9').c_str());
  pooled.makeWide(pooled.length());
  EXPECT_EQ(pooled.capacity(), 164u);
  EXPECT_EQ(codesOf(pooled), std::vector<u32>(40, 0xE9));
}

TEST(CStringTest, CompareOrdersByCodeWithPrefixFirst) {
  struct Case {
    CString a;
    CString b;
    int sign;
  };
  // The first differing code decides, whatever the widths or lengths: 0x100 sorts after "\xFF\xFF"
  // although that text is longer. Where one text is the start of the other, the shorter one sorts
  // first.
  const Case cases[] = {
      {"ab", "abc", -1},
      {"b", "ab", 1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "a", -1},
      {"\xE9", "a", 1}, // bytes compare unsigned
      {"\xE9", wideOf({0xE9}), 0},
      {wideOf({0xE9}), "\xE9", 0},
      {wideOf({'a', 'b'}), "abc", -1},
      {"abc", wideOf({'a', 'b'}), 1},
      {wideOf({0x100}), wideOf({0xFF}), 1},
      {wideOf({0x100}), "\xFF\xFF", 1},
      {wideOf({'a', 0x141}), wideOf({'a', 0x141}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.toStdString() << " vs " << c.b.toStdString());
    const int r = CString::compare(c.a, c.b);
    // compare promises a sign and no particular magnitude, so the result is reduced to -1, 0 or 1
    // before the check.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(c.a == c.b, c.sign == 0);
    EXPECT_EQ(c.a < c.b, c.sign < 0);
  }
}

TEST(CStringTest, EqualityAgreesWithCompareAcrossWidths) {
  // The set holds the same text in both widths and texts with a zero character inside. The loops
  // test that ==, compare and the swapped compare agree on each pair, without fixing what the
  // order of the zero cases is.
  const CString texts[] = {"", "a", "ab", "abc", "a\xE9", "b", wideOf({'a'}), wideOf({'a', 0xE9}), wideOf({'a', 0x100}),
                           CString("ab\0c", 4), CString("ab\0d", 4), CString("ab\0", 3)};
  for (const CString& a : texts) {
    for (const CString& b : texts) {
      SCOPED_TRACE(testing::Message() << a.toStdString() << " vs " << b.toStdString());
      EXPECT_EQ(a == b, CString::compare(a, b) == 0);
      EXPECT_EQ(CString::compare(a, b) < 0, CString::compare(b, a) > 0);
    }
  }
}

TEST(CStringTest, MidCutsAtTheEndAndEmptyIsEightBit) {
  struct Case {
    i32 start;
    i32 count;
    const char* expected;
  };
  // A count of -1 means up to the end, a count past the end is cut, and a start at or beyond the
  // end gives an empty string: mid(7) of "hello" is "".
  const Case cases[] = {{3, -1, "lo"}, {3, 10, "lo"}, {5, -1, ""}, {0, 0, ""}, {0, 5, "hello"}, {1, 3, "ell"}, {7, -1, ""}};
  const CString hello("hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mid(" << c.start << ", " << c.count << ")");
    EXPECT_EQ(hello.mid(c.start, c.count).toStdString(), c.expected);
  }
  const CString wide = wideOf({'a', 0x141, 'c'});
  EXPECT_TRUE(wide.mid(1, 1).isWide());
  EXPECT_EQ(codesOf(wide.mid(1, 1)), std::vector<u32>{0x141});
  // An empty result is 8-bit even when cut from wide text, which matches a default-constructed
  // string.
  EXPECT_FALSE(wide.mid(1, 0).isWide());
  EXPECT_FALSE(wide.mid(3).isWide());
}

TEST(CStringTest, SplitKeepsOrSkipsEmptyParts) {
  struct Case {
    const char* text;
    bool skipEmpty;
    std::vector<std::string> parts;
  };
  // Separators delimit parts, so ";" gives two empty parts and "a;" ends with one. Empty text is
  // the exception and gives no part at all, even when empty parts are kept.
  const Case cases[] = {
      {"a;;b", false, {"a", "", "b"}}, {"a;;b", true, {"a", "b"}}, {"a;", false, {"a", ""}},
      {";a", false, {"", "a"}},        {";", false, {"", ""}},     {";", true, {}},
      {"", false, {}},                 {"abc", false, {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" skipEmpty " << c.skipEmpty);
    CStringList list;
    // The last argument of split asks for the list to be cleared first; this entry would show up
    // in the parts if it were not.
    list.add("old");
    CString(c.text).split(list, ';', c.skipEmpty, true);
    std::vector<std::string> parts;
    for (i32 i = 0; i < list.count(); ++i)
      parts.push_back(list[i].toStdString());
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(CStringTest, SplitAppendsWithoutClearingAndMatchesWideSeparators) {
  CStringList list;
  list.add("old");
  CString("a b").split(list, ' ', false, false);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list[0].toStdString(), "old");

  // A separator above 255 never matches 8-bit text, even where its low byte does.
  CString("a\x41" "b").split(list, 0x141, false, true);
  // The text is "aAb" and 'A' is 0x41, the low byte of 0x141. A comparison cut to 8 bits would
  // have found a separator and left two parts.
  EXPECT_EQ(list.count(), 1);

  wideOf({'a', 0x141, 'b'}).split(list, 0x141, false, true);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list[0].toStdString(), "a");
  EXPECT_EQ(list[1].toStdString(), "b");
}

TEST(CStringTest, FindAcrossWidths) {
  struct Case {
    CString haystack;
    CString needle;
    i32 from;
    i32 expected;
  };
  // The result is an index from the start of the text, not from the search position: "l" from 3 is
  // found at 3. An empty needle is never found, and 8-bit and wide operands match by code.
  const Case cases[] = {
      {"hello", "lo", 0, 3},
      {"hello", "", 0, -1},
      {"hello", "lo", 5, -1},
      {"hello", "l", 3, 3},
      {"hello", "l", 4, -1},
      {"hello", "hello!", 0, -1},
      {wideOf({'h', 0x141, 'l', 'o'}), "lo", 0, 2},
      {wideOf({'h', 0xE9, 'l'}), "\xE9l", 0, 1},
      {"h\xE9l", wideOf({0xE9}), 0, 1},
      {CString("ab\0lo", 5), "lo", 0, -1}, // a zero character ends the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.haystack.toStdString() << " / " << c.needle.toStdString() << " from "
                                    << c.from);
    EXPECT_EQ(c.haystack.find(c.needle, c.from), c.expected);
  }
}

TEST(CStringTest, IntegerText) {
  struct Case {
    i64 value;
    i32 minDigits;
    i32 radix;
    const char* expected;
  };
  // The minimum width includes the minus sign: -5 with 3 gives "-05", and -255 in radix 16 with 5
  // gives "-00FF". INT32_MIN is listed because its magnitude does not fit an i32, so plain
  // negation would overflow.
  const Case cases32[] = {
      {-5, 3, 10, "-05"},     {0, 3, 10, "000"}, {255, 0, 16, "FF"},       {7, 0, 10, "7"},
      {0, 0, 10, "0"},        {-7, 0, 10, "-7"}, {INT32_MIN, 0, 10, "-2147483648"},
      {INT32_MAX, 0, 10, "2147483647"}, {-255, 5, 16, "-00FF"}, {5, 0, 2, "101"}, {35, 0, 36, "Z"},
      {-1, 1, 10, "-1"},
  };
  for (const Case& c : cases32) {
    SCOPED_TRACE(testing::Message() << c.value << " minDigits " << c.minDigits << " radix " << c.radix);
    EXPECT_EQ(CString::fromInt(static_cast<i32>(c.value), c.minDigits, c.radix).toStdString(), c.expected);
  }
  EXPECT_EQ(CString::fromInt64(INT64_MIN).toStdString(), "-9223372036854775808");
  EXPECT_EQ(CString::fromInt64(INT64_MAX).toStdString(), "9223372036854775807");
  EXPECT_EQ(CString::fromInt64(-1, 0, 16).toStdString(), "-1");

  const CString wide = CString::fromInt(1, 1000); // width limited to 129
  EXPECT_EQ(wide.length(), 129);
  // The block is exact: 129 characters and the terminator.
  EXPECT_EQ(wide.capacity(), 130u);
  // The limit covers the sign as well: one minus, 127 zeros and the digit make 129 characters.
  EXPECT_EQ(CString::fromInt(-1, 1000).toStdString(), "-" + std::string(127, '0') + "1");
  // The padding decides the storage: 26 characters and the terminator still fit inline, 27 do not.
  EXPECT_TRUE(CString::fromInt(1, 26).isInline());
  EXPECT_FALSE(CString::fromInt(1, 27).isInline());
}

// The standard decoder: each malformed sequence is one U+FFFD (its longest
// valid start), and the byte that broke it starts the next sequence.
TEST(CStringTest, Utf8Decoding) {
  constexpr u32 R = CString::kReplacementCode;
  struct Case {
    // Labels the trace, and the text "U+FFFD itself" is also compared below to exempt that case,
    // so renaming it there means renaming it here too.
    const char* what;
    std::vector<u8> bytes;
    std::vector<u32> codes;
  };
  // Take E0 80 AF: 80 may not follow E0, so E0 alone is one replacement, and 80 and AF are stray
  // continuations with one each, three in total. In F0 9F 98 41 the first three bytes are a valid
  // start, so they share one replacement and 'A' survives.
  const Case cases[] = {
      {"empty", {}, {}},
      {"ascii", {0x41, 0x7F}, {'A', 0x7F}},
      {"zero ends the text", {0x41, 0x00, 0x42}, {'A'}},
      {"two bytes, 8-bit", {0xC3, 0xA9}, {0xE9}},
      {"two bytes, smallest and largest", {0xC2, 0x80, 0xDF, 0xBF}, {0x80, 0x7FF}},
      {"three bytes", {0xE2, 0x82, 0xAC}, {0x20AC}},
      {"three bytes, edges", {0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}, {0x800, 0xFFFF}},
      {"around the surrogates", {0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}, {0xD7FF, 0xE000}},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
      {"smallest four-byte code", {0xF0, 0x90, 0x80, 0x80}, {0x10000}},
      {"largest code", {0xF4, 0x8F, 0xBF, 0xBF}, {0x10FFFF}},
      {"U+FFFD itself", {0xEF, 0xBF, 0xBD}, {R}},
      // ASCII after a bad lead survives: Latin-1 read as UTF-8.
      {"latin-1 'caf\xE9 au'", {'c', 'a', 'f', 0xE9, ' ', 'a', 'u'}, {'c', 'a', 'f', R, ' ', 'a', 'u'}},
      {"lead before ascii", {0xC3, 0x41}, {R, 'A'}},
      {"three-byte lead before ascii", {0xE2, 0x82, 0x41}, {R, 'A'}},
      {"four-byte lead before ascii", {0xF0, 0x9F, 0x98, 0x41}, {R, 'A'}},
      {"lead before lead", {0xC3, 0xC3, 0xA9}, {R, 0xE9}},
      {"stray continuation", {0x41, 0x80, 0x42}, {'A', R, 'B'}},
      {"continuations alone", {0x80, 0xBF, 0x80}, {R, R, R}},
      {"cut at the end, two", {0x41, 0xC3}, {'A', R}},
      {"cut at the end, three", {0xE2, 0x82}, {R}},
      {"cut at the end, four", {0xF0, 0x9F, 0x98}, {R}},
      {"C0 and C1 are never leads", {0xC0, 0x80, 0xC1, 0xBF}, {R, R, R, R}},
      {"overlong zero", {0xC0, 0x80, 0x41}, {R, R, 'A'}},
      {"overlong three-byte", {0xE0, 0x80, 0xAF}, {R, R, R}},
      {"overlong three-byte, largest", {0xE0, 0x9F, 0xBF}, {R, R, R}},
      {"overlong four-byte", {0xF0, 0x8F, 0xBF, 0xBF}, {R, R, R, R}},
      {"surrogate, high", {0xED, 0xA0, 0x80}, {R, R, R}},
      {"surrogate, low", {0xED, 0xBF, 0xBF}, {R, R, R}},
      {"surrogate pair", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, {R, R, R, R, R, R}},
      {"above 10FFFF", {0xF4, 0x90, 0x80, 0x80}, {R, R, R, R}},
      {"F5 to F7 leads", {0xF5, 0x80, 0xF7, 0xBF, 0xBF, 0xBF}, {R, R, R, R, R, R}},
      {"F8 to FF", {0xF8, 0xFC, 0xFE, 0xFF, 0x41}, {R, R, R, R, 'A'}},
      {"bad third byte", {0xE1, 0x80, 0x41}, {R, 'A'}},
      {"bad fourth byte", {0xF1, 0x80, 0x80, 0xC3, 0xA9}, {R, 0xE9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CString s(wideOf({0x3000, 0x3001})); // decoding replaces the text and the width
    s.assignUTF8Bytes(c.bytes.data(), static_cast<i32>(c.bytes.size()));
    EXPECT_EQ(codesOf(s), c.codes);
    // The result must be wide exactly when a code needs it. A replacement is U+FFFD, so a single
    // bad byte is enough to make the text wide.
    const bool wide = std::any_of(c.codes.begin(), c.codes.end(), [](u32 code) { return code > 0xFF; });
    EXPECT_EQ(s.isWide(), wide);
    EXPECT_EQ(s.charAt(s.length()), 0u);
    // Whatever came in, the text writes out as UTF-8 that reads back the same.
    const std::vector<u8> written = utf8Of(s);
    CString again;
    // The last byte written is the terminating zero, which is no part of the text, hence the - 1.
    again.assignUTF8Bytes(written.data(), static_cast<i32>(written.size()) - 1);
    EXPECT_EQ(codesOf(again), c.codes);

    // Starts with a text of its own to show that a failed strict read leaves the string untouched.
    CString strict("kept");
    CError* error = strict.assignUTF8BytesStrict(c.bytes.data(), static_cast<i32>(c.bytes.size()));
    // Strict reading takes exactly the sound texts: no replacement made and
    // no zero byte cutting the text short.
    const bool sound = (std::find(c.codes.begin(), c.codes.end(), R) == c.codes.end() ||
                        std::string(c.what) == "U+FFFD itself") &&
                       std::find(c.bytes.begin(), c.bytes.end(), 0) == c.bytes.end();
    // A genuine U+FFFD in the input is valid UTF-8, which is why that one case counts as sound
    // although its codes contain the replacement.
    EXPECT_EQ(error == nullptr, sound);
    EXPECT_EQ(codesOf(strict), sound ? c.codes : codesOf(CString("kept")));
    // The returned error belongs to the caller; for sound text the pointer is null.
    destroyError(error);
  }
}

TEST(CStringTest, Utf8StrictReadingNamesTheFirstBadByte) {
  const u8 bytes[] = {'a', 0xC3, 0xA9, 'b', 0xF0, 0x9F, 'c'};
  CString text("kept");
  CError* error = text.assignUTF8BytesStrict(bytes, static_cast<i32>(sizeof bytes));
  ASSERT_NE(error, nullptr);
  // The offset counts from zero and names the lead of the bad sequence: F0 is byte 4, although it
  // is 'c' at byte 6 that breaks it.
  EXPECT_EQ(testing_errors::takeMessage(error), "Text is not valid UTF-8 (byte 4).");
  EXPECT_EQ(text, CString("kept"));
}

// A reader that gets its bytes piece by piece learns from cut whether to wait
// for more or take the replacement.
TEST(CStringTest, Utf8DecodingTellsACutSequenceFromABadOne) {
  const u8 euro[] = {0xE2, 0x82, 0xAC};
  u32 code = 0;
  bool cut = false;
  // The return value is the number of bytes used up. E2 82 is a valid start that ran out of input,
  // so both bytes are taken and cut is set.
  EXPECT_EQ(CString::decodeUTF8(euro, 2, code, &cut), 2);
  EXPECT_TRUE(cut);
  EXPECT_EQ(code, CString::kReplacementCode);
  EXPECT_EQ(CString::decodeUTF8(euro, 3, code, &cut), 3);
  EXPECT_FALSE(cut);
  EXPECT_EQ(code, 0x20ACu);
  const u8 broken[] = {0xE2, 0x41};
  // Here 41 cannot continue E2, so more input would not help: one byte is used, cut is cleared,
  // and the next call would start at 'A'.
  EXPECT_EQ(CString::decodeUTF8(broken, 2, code, &cut), 1);
  EXPECT_FALSE(cut);
  EXPECT_EQ(code, CString::kReplacementCode);
}

TEST(CStringTest, Utf8Encoding) {
  struct Case {
    CString text;
    std::vector<u8> bytes; // without the terminating zero
  };
  // Surrogates and codes above 0x10FFFF have no UTF-8 form and are left out without a replacement,
  // so {'a', 0xDFFF, 'b'} writes "ab". A zero character ends the output.
  const Case cases[] = {
      {wideOf({0xD800}), {}},
      {"\xE9", {0xC3, 0xA9}},
      {"A", {0x41}},
      {"", {}},
      {wideOf({0x7FF, 0x800}), {0xDF, 0xBF, 0xE0, 0xA0, 0x80}},
      {wideOf({0xFFFF, 0x10000}), {0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80}},
      {wideOf({0x10FFFF, 0x110000, 'x'}), {0xF4, 0x8F, 0xBF, 0xBF, 'x'}},
      {wideOf({'a', 0xDFFF, 'b'}), {'a', 'b'}},
      {CString("a\0b", 3), {'a'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.text.length());
    std::vector<u8> expected = c.bytes;
    expected.push_back(0);
    EXPECT_EQ(utf8Of(c.text), expected);
    EXPECT_EQ(c.text.toStdString(), std::string(c.bytes.begin(), c.bytes.end()));
  }
}

TEST(CStringTest, Utf8RoundTripOfRandomText) {
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    std::vector<u32> codes;
    const int n = static_cast<int>(random() % 80);
    // Every third round stays below 0x100, so those texts are 8-bit, while the others range over
    // the code points up to 0x10FFFF.
    const u32 limit = round % 3 == 0 ? 0x100 : 0x110000;
    for (int i = 0; i < n; ++i) {
      // Adding 1 to a remainder of limit - 1 gives 1 up to limit - 1. Zero has to be avoided
      // because it would end the text when encoded, and surrogates are swapped for 'x' because the
      // encoder drops them.
      u32 c = 1 + random() % (limit - 1);
      if (c >= 0xD800 && c <= 0xDFFF)
        c = 'x';
      codes.push_back(c);
    }
    CString source;
    for (u32 c : codes)
      source.appendCode(c);
    const std::vector<u8> bytes = utf8Of(source);
    CString decoded;
    decoded.assignUTF8Bytes(bytes.data(), static_cast<i32>(bytes.size()) - 1);
    ASSERT_EQ(codesOf(decoded), codes) << "round " << round;
    ASSERT_EQ(decoded, source);
    ASSERT_EQ(CString::fromUTF8(source.toStdString()), source);
  }
}

TEST(CStringTest, NarrowCopyKeepsLowBytes) {
  // 0x141 is cut to 0x41, so narrowing can change the text, and different wide strings may give
  // the same copy.
  const CString narrow = CString::narrowCopy(wideOf({0x141, 0xE9, 'z'}));
  EXPECT_FALSE(narrow.isWide());
  EXPECT_EQ(codesOf(narrow), (std::vector<u32>{0x41, 0xE9, 'z'}));
  EXPECT_EQ(CString::narrowCopy("abc").toStdString(), "abc");
}

TEST(CStringTest, AppendingToItselfDoublesTheText) {
  // The lengths pick different storage paths: 3 characters double inline, 20 move from inline to a
  // block, and 30 outgrow an exactly sized block. The two wide texts cover the first and the last
  // of these in 32 bits.
  const CString sources[] = {"abc", CString(std::string(20, 'q').c_str()), CString(std::string(30, 'r').c_str()),
                             wideOf({0x141, 'a'}), wideOf({1, 2, 3, 4, 5, 6, 7, 8})};
  for (const CString& source : sources) {
    SCOPED_TRACE(source.toStdString());
    CString s(source);
    // Source and target are one object, so the length to copy must be taken before it changes and
    // the old text must outlive a move to new storage.
    s.append(s);
    std::vector<u32> expected = codesOf(source);
    const std::vector<u32> once = expected;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(codesOf(s), expected);
    EXPECT_EQ(s.isWide(), source.isWide());
  }
}

TEST(CStringTest, AppendWidensWhenEitherSideIs32Bit) {
  CString s("ab");
  s.append(wideOf({0x141}));
  EXPECT_TRUE(s.isWide());
  EXPECT_EQ(codesOf(s), (std::vector<u32>{'a', 'b', 0x141}));
  // Bytes above 0x7F appended to wide text have to arrive as 0xE9 and 0xFF, not sign-extended.
  s.append("\xE9");
  s.appendChar('\xFF');
  EXPECT_EQ(codesOf(s), (std::vector<u32>{'a', 'b', 0x141, 0xE9, 0xFF}));
  s.append(CString("cd"));
  EXPECT_EQ(codesOf(s), (std::vector<u32>{'a', 'b', 0x141, 0xE9, 0xFF, 'c', 'd'}));

  CString narrow("x");
  narrow.appendCode(0xE9); // fits 8 bits: stays narrow
  EXPECT_FALSE(narrow.isWide());
  narrow.appendCode(0x20AC);
  EXPECT_TRUE(narrow.isWide());
  EXPECT_EQ(codesOf(narrow), (std::vector<u32>{'x', 0xE9, 0x20AC}));
}

TEST(CStringTest, BuildingCharacterByCharacterMatchesReference) {
  CString s;
  std::string reference;
  for (int i = 0; i < 5000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    s.appendChar(c);
    reference.push_back(c);
  }
  EXPECT_EQ(s.toStdString(), reference);
  s.append(" tail");
  EXPECT_EQ(s.toStdString(), reference + " tail");
}

TEST(CStringTest, AssignTakesTheSourceWidth) {
  // At 43 characters the text is past the inline limit of 26, so the target owns a block that the
  // later assignments can reuse.
  CString target("a long enough 8-bit text to live in a block");
  target.assign(wideOf({0x141, 'x'}));
  EXPECT_TRUE(target.isWide());
  EXPECT_EQ(codesOf(target), (std::vector<u32>{0x141, 'x'}));
  const u32 capacity = target.capacity();
  target.assign(CString("plain"));
  EXPECT_FALSE(target.isWide());
  EXPECT_EQ(target.capacity(), capacity); // narrowed in place, block kept
  EXPECT_EQ(target.toStdString(), "plain");
  target = "other";
  EXPECT_EQ(target.toStdString(), "other");
  const CString& self = target; // a second name, so compilers do not flag the self-assignment
  target = self;
  EXPECT_EQ(target.toStdString(), "other");
}

TEST(CStringTest, SourcesInsideTheStringItselfSurviveGrowth) {
  CString s("abcdefghijklmnopqrstuvwxy"); // 25 characters, inline
  // The source is the tail "uvwxy" of the string itself. The result needs 31 bytes, so the text
  // leaves the inline storage while the source pointer still refers to it.
  s.append(reinterpret_cast<const char*>(s.chars8()) + 20);
  EXPECT_EQ(s.toStdString(), "abcdefghijklmnopqrstuvwxyuvwxy");
  // Source and target overlap by all but two characters, so a plain forward copy onto itself has
  // to cope with that, or the text must be set aside first.
  s = reinterpret_cast<const char*>(s.chars8()) + 2;
  EXPECT_EQ(s.toStdString(), "cdefghijklmnopqrstuvwxyuvwxy");
  CString encoded("\xC5\x81 and more text to force a block of its own");
  // 44 input bytes become 43 codes, because C5 81 encodes 0x141. That code makes the result wide,
  // so it needs 176 bytes, while the input is still being read from the string's own block.
  encoded.assignUTF8Bytes(encoded.chars8(), encoded.length());
  EXPECT_EQ(encoded.charAt(0), 0x141u);
  EXPECT_EQ(encoded.length(), 43);
}

TEST(CStringTest, MoveStealsBlocksAndCopiesInlineText) {
  CString pooled(std::string(40, 'p').c_str());
  const u8* block = pooled.chars8();
  CString moved(std::move(pooled));
  EXPECT_EQ(moved.chars8(), block);
  // After its block is taken the source is a valid empty string with inline storage again, not one
  // that still points at the block.
  EXPECT_TRUE(pooled.isEmpty()); // NOLINT: the moved-from state is specified here
  EXPECT_TRUE(pooled.isInline());

  CString assigned("x");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.chars8(), block);

  CString small("inline");
  // Inline text lies inside the source object, so there is nothing to steal: the characters are
  // copied and the source is emptied.
  CString fromSmall(std::move(small));
  EXPECT_TRUE(fromSmall.isInline());
  EXPECT_EQ(fromSmall.toStdString(), "inline");
  EXPECT_TRUE(small.isEmpty()); // NOLINT

  CString keepsBlock(std::string(40, 'k').c_str());
  const u8* ownBlock = keepsBlock.chars8();
  keepsBlock = std::move(fromSmall); // inline text lands in the existing block
  EXPECT_EQ(keepsBlock.chars8(), ownBlock);
  EXPECT_EQ(keepsBlock.toStdString(), "inline");
  EXPECT_TRUE(fromSmall.isEmpty()); // NOLINT

  CString wideInline = wideOf({0x141, 0x142});
  CString wideMoved(std::move(wideInline));
  EXPECT_TRUE(wideMoved.isWide());
  EXPECT_EQ(codesOf(wideMoved), (std::vector<u32>{0x141, 0x142}));
}

TEST(CStringTest, ConcatKeepsTheWidth) {
  EXPECT_EQ(CString::concat("abc", "def").toStdString(), "abcdef");
  // One wide operand makes the result wide, and the 8-bit byte 0xE9 keeps its code.
  const CString wide = CString::concat(wideOf({0x141}), "\xE9!");
  EXPECT_TRUE(wide.isWide());
  EXPECT_EQ(codesOf(wide), (std::vector<u32>{0x141, 0xE9, '!'}));
  EXPECT_EQ(CString::concat(CString(std::string(30, 'a').c_str()), "b").length(), 31);
}

TEST(CStringTest, TrimDropsBlanksTabsAndLineEnds) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Blank, tab, carriage return and line feed are trimmed at both ends; a vertical tab is not, and
  // blanks between characters stay.
  const Case cases[] = {{"  a b \t", "a b"}, {"\r\n x\n", "x"}, {" \t\r\n", ""}, {"", ""}, {"a", "a"}, {"\va\v", "\va\v"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CString(c.text).trim().toStdString(), c.expected);
  }
  EXPECT_TRUE(wideOf({' ', 0x141, ' '}).trim().isWide());
  // Trimming wide text down to nothing gives an 8-bit empty string, as mid does.
  EXPECT_FALSE(wideOf({' ', '\t'}).trim().isWide());
}

TEST(CStringTest, ToLowerKeepsWidthAndHighBytes) {
  // The bytes C9 and FF stay as they are; the letters that change here are ASCII ones, in both
  // widths.
  EXPECT_EQ(CString("AbC-Z\xC9\xFF").toLower().toStdString(), CString("abc-z\xC9\xFF").toStdString());
  const CString wide = wideOf({'A', 0x141, 'Q'}).toLower();
  EXPECT_TRUE(wide.isWide());
  EXPECT_EQ(codesOf(wide), (std::vector<u32>{'a', 0x141, 'q'}));
}

TEST(CStringTest, ParseInt) {
  struct Case {
    const char* text;
    bool ok;
    i32 value;
  };
  // A minus may precede the prefixes 0x, # and $, which select base 16. Values up to 32 bits are
  // accepted and wrap into i32: 4294967295 gives -1 and 2147483648 gives INT32_MIN. The whole text
  // must be a number, so blanks, a plus sign, a bare prefix or trailing letters give the fallback,
  // 99.
  const Case cases[] = {
      {"0", true, 0},        {"42", true, 42},           {"-42", true, -42},         {"0x1f", true, 31},
      {"0XFF", true, 255},   {"#10", true, 16},          {"$aB", true, 171},         {"-0x10", true, -16},
      {"007", true, 7},      {"4294967295", true, -1},   {"2147483648", true, INT32_MIN},
      {"", false, 99},       {"-", false, 99},           {"0x", false, 99},          {"#", false, 99},
      {"-$", false, 99},     {"12a", false, 99},         {" 1", false, 99},          {"1 ", false, 99},
      {"+1", false, 99},     {"0x1g", false, 99},        {"--1", false, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected result, so the check below fails if parseInt leaves
    // the flag unset.
    bool ok = !c.ok;
    EXPECT_EQ(CString(c.text).parseInt(99, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
  EXPECT_EQ(wideOf({'-', '1', '2'}).parseInt(0), -12);
  bool ok = true;
  // The low byte of 0x131 is 0x31, the digit '1'. Cutting codes to 8 bits would read 11 here
  // instead of failing with the fallback 5.
  EXPECT_EQ(wideOf({'1', 0x131}).parseInt(5, &ok), 5); // dotless i is no digit
  EXPECT_FALSE(ok);
}

} // namespace
} // namespace kel
