/*
 * Exercises a value that has one own kind plus a set of validity bits saying which fields can be
 * read without converting. Storing replaces the kind and resets the bits; a getter for another
 * field converts from the own one, and a conversion that succeeds is cached by setting that
 * field's bit. Reading therefore changes flags(), so the order of the checks matters: exact flags
 * are compared either before a getter could add a bit or after the getters whose effect is being
 * tested. The closing map test reaches the same conversions through entries found by name.
 */
#include "Core/Tree/CAttrValue.h"

#include "Support/CObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kel {
namespace {

using test::str;

// Goes through the typing store, so the result need not be of text kind: "42" comes back as an int
// and "" as empty.
CAttrValue fromText(const char* text) {
  CAttrValue v;
  v.setFromText(CString(text));
  return v;
}

CAttrValue fromDouble(f64 d) {
  CAttrValue v;
  v.setDouble(d);
  return v;
}

TEST(CAttrValue, NewValueIsEmptyWithNoBits) {
  CAttrValue v;
  EXPECT_EQ(v.kind(), CAttrValue::kKindEmpty);
  EXPECT_EQ(v.flags(), 0);
  // The empty kind converts to every field.
  EXPECT_FALSE(v.getBool());
  EXPECT_EQ(v.getInt(), 0);
  EXPECT_EQ(v.getDouble(), 0.0);
  EXPECT_EQ(str(v.getText()), "");
  // The same value had no bits before the four getters ran. Each conversion from empty succeeds,
  // so its default is cached like a real result.
  EXPECT_EQ(v.flags(), CAttrValue::kValidBool | CAttrValue::kValidInt | CAttrValue::kValidDouble |
                           CAttrValue::kValidText);
}

// An integer is typed only in its plain decimal spelling. "042" and "+42" also denote 42, but as
// ints they would read back as "42", so they stay text and keep their exact characters.
TEST(CAttrValue, TextIsTypedOnlyInCanonicalForms) {
  struct Case {
    const char* text;
    u8 kind;
    i32 intValue;
  };
  const Case cases[] = {
      {"42", CAttrValue::kKindInt, 42},
      {"-7", CAttrValue::kKindInt, -7},
      {"0", CAttrValue::kKindInt, 0},
      {"2147483647", CAttrValue::kKindInt, 2147483647},
      {"-2147483648", CAttrValue::kKindInt, -2147483647 - 1},
      {"2147483648", CAttrValue::kKindText, 0}, // wraps when parsed, so not canonical
      {"042", CAttrValue::kKindText, 0},
      {"+42", CAttrValue::kKindText, 0},
      {"+7", CAttrValue::kKindText, 0},
      {"007", CAttrValue::kKindText, 0},
      {"-0", CAttrValue::kKindText, 0},
      {"0x1F", CAttrValue::kKindText, 0},
      {"0x10", CAttrValue::kKindText, 0},
      {"#10", CAttrValue::kKindText, 0},
      {"1.5", CAttrValue::kKindText, 0},
      {" 1", CAttrValue::kKindText, 0},
      {"True", CAttrValue::kKindText, 0},
      {"abc", CAttrValue::kKindText, 0},
      {"true", CAttrValue::kKindBool, 0},
      {"false", CAttrValue::kKindBool, 0},
      {"", CAttrValue::kKindEmpty, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAttrValue v = fromText(c.text);
    EXPECT_EQ(v.kind(), c.kind);
    if (c.kind == CAttrValue::kKindInt) {
      // Checked before getInt(). The text the value was made from is not kept as a cached field,
      // so the int bit stands alone.
      EXPECT_EQ(v.flags(), CAttrValue::kValidInt);
      EXPECT_EQ(v.getInt(), c.intValue);
    }
    if (c.kind == CAttrValue::kKindText) {
      EXPECT_EQ(v.flags(), CAttrValue::kValidText);
      EXPECT_EQ(str(v.getText()), c.text);
    }
  }
  EXPECT_TRUE(fromText("true").getBool());
  EXPECT_FALSE(fromText("false").getBool());
}

TEST(CAttrValue, WideTextIsTypedLikeNarrowText) {
  CString wide("-12");
  // Switches the string to wide storage with the same characters, so the typing has to read the
  // other character width.
  wide.makeWide(wide.length());
  CAttrValue v;
  v.setFromText(wide);
  EXPECT_EQ(v.kind(), CAttrValue::kKindInt);
  EXPECT_EQ(v.getInt(), -12);

  CString wideNumber("2,5");
  wideNumber.makeWide(wideNumber.length());
  // Stores into the value that just held -12, so the int kind must give way to text. The comma is
  // read as a decimal separator, which makes "2,5" convert to 2.5.
  v.setFromText(wideNumber);
  EXPECT_EQ(v.kind(), CAttrValue::kKindText);
  EXPECT_EQ(v.getDouble(), 2.5);
}

// A failed conversion returns zero and leaves the bit clear. The bit is what tells the 0 of "abc"
// from the 0 of a text that really says zero.
TEST(CAttrValue, TextConvertsToIntAndCachesOnlySuccess) {
  CAttrValue hex = fromText("0x1F");
  EXPECT_EQ(hex.getInt(), 31);
  EXPECT_TRUE(hex.hasValid(CAttrValue::kValidInt));
  EXPECT_EQ(str(hex.getText()), "0x1F"); // the own field stays the authority

  CAttrValue word = fromText("abc");
  EXPECT_EQ(word.getInt(), 0);
  EXPECT_FALSE(word.hasValid(CAttrValue::kValidInt));
  EXPECT_EQ(word.getDouble(), 0.0);
  EXPECT_FALSE(word.hasValid(CAttrValue::kValidDouble));

  CAttrValue half = fromText("1.5");
  EXPECT_EQ(half.getDouble(), 1.5);
  EXPECT_TRUE(half.hasValid(CAttrValue::kValidDouble));
  // The cached double is not used as a source: 1.5 as a double would round to 2, while the
  // conversion from the own text fails and gives 0.
  EXPECT_EQ(half.getInt(), 0); // "1.5" is no integer text
  EXPECT_EQ(fromText("1,25").getDouble(), 1.25);
  EXPECT_EQ(fromText("-2e3").getDouble(), -2000.0);
}

// Numeric text reads as true from a magnitude of 0.5 upwards, so "-0.5" is true and "-0.49" is
// false. "yes" is no known form and gives an uncached false, whereas "" has the empty kind, whose
// false is cached.
TEST(CAttrValue, BoolReadings) {
  struct Case {
    const char* text;
    bool expected;
    bool cached;
  };
  const Case cases[] = {
      {"0.4", false, true}, {"0.5", true, true},    {"-0.5", true, true},  {"-0.49", false, true},
      {"1", true, true},    {"0", false, true},     {"yes", false, false}, {"", false, true},
      {"true", true, true}, {"false", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAttrValue v = fromText(c.text);
    EXPECT_EQ(v.getBool(), c.expected);
    EXPECT_EQ(v.hasValid(CAttrValue::kValidBool), c.cached);
  }
}

// The fifth decimal decides the rounding: 12.34567 is 123456.7 ten-thousandths, rounds to 123457
// and prints as "12.3457". The sign is dropped when the rounded result is zero, as for -0.00004,
// but kept for -0.00005, which rounds to one ten-thousandth.
TEST(CAttrValue, DoubleToTextWritesFourDecimalsRoundedHalfAway) {
  struct Case {
    f64 value;
    const char* text;
  };
  const Case cases[] = {
      {0.25, "0.2500"},
      {-1.5, "-1.5000"},
      {12.34567, "12.3457"},
      {2.0, "2.0000"},
      {-0.00004, "0.0000"},
      {-0.00005, "-0.0001"},
      {0.00005, "0.0001"},
      {0.0, "0.0000"},
      {-0.0, "0.0000"},
      {123456.78914, "123456.7891"},
      {-2147483648.5, "-2147483648.5000"},
      // Ten-thousandths beyond 64 bits still give the value's digits.
      {1e15, "1000000000000000.0000"},
      {-3e16, "-30000000000000000.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CAttrValue v = fromDouble(c.value);
    EXPECT_EQ(str(v.getText()), c.text);
    EXPECT_TRUE(v.hasValid(CAttrValue::kValidText));
  }
  // Not-a-number and infinities have no such text.
  for (f64 bad : {std::numeric_limits<f64>::quiet_NaN(), std::numeric_limits<f64>::infinity(),
                  -std::numeric_limits<f64>::infinity()}) {
    CAttrValue v = fromDouble(bad);
    // Compares addresses: a failed conversion returns the shared empty string itself, not an empty
    // text stored in the value.
    EXPECT_EQ(&v.getText(), &emptyString);
    EXPECT_FALSE(v.hasValid(CAttrValue::kValidText));
  }
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The bool is true in just the rows
// where the rounded integer is not zero: 0.4 is false and 0.5 is true.
TEST(CAttrValue, DoubleToIntAndBool) {
  struct Case {
    f64 value;
    i32 asInt;
    bool asBool;
  };
  const Case cases[] = {
      {2.5, 3, true},
      {-2.5, -3, true},
      {2.4999, 2, true},
      {0.4, 0, false},
      {-0.4, 0, false},
      {0.5, 1, true},
      {-0.5, -1, true},
      {1e12, 2147483647, true}, // beyond the range: the nearest bound
      {-1e12, -2147483647 - 1, true},
      {2147483646.5, 2147483647, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CAttrValue v = fromDouble(c.value);
    EXPECT_EQ(v.getInt(), c.asInt);
    EXPECT_EQ(v.getBool(), c.asBool);
  }
  CAttrValue nan = fromDouble(std::numeric_limits<f64>::quiet_NaN());
  EXPECT_FALSE(nan.getBool());
  // For not-a-number the two conversions differ: false is cached as a valid bool, while the
  // integer 0 is only the fallback of a failure.
  EXPECT_TRUE(nan.hasValid(CAttrValue::kValidBool));
  EXPECT_EQ(nan.getInt(), 0);
  EXPECT_FALSE(nan.hasValid(CAttrValue::kValidInt));
}

TEST(CAttrValue, IntBoolPointerAndEmptyConversions) {
  CAttrValue i = fromText("-7");
  EXPECT_EQ(str(i.getText()), "-7");
  EXPECT_EQ(i.getDouble(), -7.0);
  EXPECT_TRUE(i.getBool());
  EXPECT_FALSE(fromText("0").getBool());

  CAttrValue t = fromText("true");
  EXPECT_EQ(t.getInt(), 1);
  EXPECT_EQ(str(t.getText()), "true");
  EXPECT_FALSE(t.getText().isWide());
  EXPECT_EQ(str(fromText("false").getText()), "false");
  EXPECT_EQ(fromText("false").getInt(), 0);
  // A bool has no double reading.
  EXPECT_EQ(t.getDouble(), 0.0);
  EXPECT_FALSE(t.hasValid(CAttrValue::kValidDouble));

  int target = 0;
  CAttrValue p;
  p.setPointer(&target);
  EXPECT_EQ(p.getPointer(), &target);
  EXPECT_EQ(&p.getText(), &emptyString);
  EXPECT_FALSE(p.getBool());
  EXPECT_EQ(p.getInt(), 0);
  EXPECT_EQ(p.getDouble(), 0.0);
  // Read after the four failed getters, which shows that none of them added a bit to the pointer's
  // own.
  EXPECT_EQ(p.flags(), CAttrValue::kValidPointer);
  EXPECT_EQ(fromText("text").getPointer(), nullptr);
}

TEST(CAttrValue, StoringReplacesKindAndCachedFields) {
  CAttrValue v = fromText("12");
  EXPECT_EQ(str(v.getText()), "12");
  EXPECT_EQ(v.flags(), CAttrValue::kValidInt | CAttrValue::kValidText);
  v.setDouble(0.25);
  EXPECT_EQ(v.kind(), CAttrValue::kKindDouble);
  EXPECT_EQ(v.flags(), CAttrValue::kValidDouble);
  EXPECT_EQ(str(v.getText()), "0.2500"); // not the stale "12"
  // Unlike setFromText(), this store keeps "5" as text; the number appears only through the later
  // conversion.
  v.setText(CString("5"));
  EXPECT_EQ(v.kind(), CAttrValue::kKindText); // no typing
  EXPECT_EQ(v.getInt(), 5);
  v.setEmpty();
  EXPECT_EQ(v.flags(), 0);
  EXPECT_EQ(str(v.getText()), "");
}

TEST(CAttrValue, CopyTakesTheContentWithItsCaches) {
  CAttrValue source = fromText("0x1F");
  EXPECT_EQ(source.getInt(), 31);
  CAttrValue copy(source);
  EXPECT_EQ(copy.kind(), CAttrValue::kKindText);
  // Compared before copy.getInt() runs, so the int bit can only have come from the source's cache.
  EXPECT_EQ(copy.flags(), CAttrValue::kValidText | CAttrValue::kValidInt);
  EXPECT_EQ(copy.getInt(), 31);
  EXPECT_EQ(str(copy.getText()), "0x1F");

  CAttrValue target = fromText("1");
  target = fromDouble(-1.5);
  EXPECT_EQ(target.kind(), CAttrValue::kKindDouble);
  EXPECT_EQ(target.flags(), CAttrValue::kValidDouble);
  // The target held int 1 before the assignment. The result -2 is -1.5 rounded away from zero, so
  // the old integer was not reused.
  EXPECT_EQ(target.getInt(), -2);
}

// The table is indexed by own kind, then by wanted field. A kind needs no converter to its own
// field, so the diagonal is null.
TEST(CAttrValue, ConverterTableLeavesTheOwnColumnEmpty) {
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    // Kinds 0...3 are bool, double, int and text, which are also the columns.
    EXPECT_EQ(CAttrValue::converters[kind][kind], nullptr);
  }
  // Kinds 4 and 5 have no column of their own, so all four of their entries must be set. Even a
  // conversion that cannot succeed needs a function here.
  for (int kind = 0; kind < 6; ++kind) {
    for (int field = 0; field < 4; ++field) {
      if (kind != field) {
        EXPECT_NE(CAttrValue::converters[kind][field], nullptr) << kind << " " << field;
      }
    }
  }
}

TEST(CAttrMap, GettersReadAndCacheThroughTheMap) {
  CAttrMap map;
  map.findOrInsert(CString("n"))->value.setFromText(CString("0x1F"));
  map.findOrInsert(CString("d"))->value.setDouble(0.25);
  EXPECT_EQ(getAttrInt(map, CString("n")), 31);
  // The getter converted inside the stored entry and not in a copy, so the new bit is visible to a
  // later lookup.
  EXPECT_TRUE(findAttrValue(map, CString("n"))->hasValid(CAttrValue::kValidInt));
  EXPECT_EQ(str(getAttrString(map, CString("d"))), "0.2500");
  EXPECT_EQ(&getAttrString(map, CString("absent")), &emptyString);
  EXPECT_FALSE(getAttrBool(map, CString("absent")));
  EXPECT_EQ(getAttrDouble(map, CString("absent")), 0.0);
  EXPECT_EQ(getAttrPointer(map, CString("n")), nullptr);
  EXPECT_EQ(map.count(), 2); // reading never inserts
}

} // namespace
} // namespace kel
