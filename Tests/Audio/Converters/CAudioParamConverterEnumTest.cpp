/*
 * Checks the converter that maps named states to numbers, with names taken from its "state-names"
 * attribute or from the parameter record. The fixture builds four converters that differ in their
 * names and in the boolean flag, and the tests build more where they need other names. Text is
 * read along three paths: the bounded, the unbounded and the typed one, which differ in limiting
 * and in whether a name or an integer wins. Printing goes the other way, from a value to a long,
 * short or compact name, with a fallback for positions that have no name.
 */
#include "Audio/Converters/CAudioParamConverterEnum.h"

#include "CAudioParamConverterTestSupport.h"

#include <string>
#include <vector>

namespace kel {
namespace {

using test::CConverterTest;
using test::setRanges;
using test::str;

// enable_ and onOff_ have the same names, so a difference between them comes from the boolean
// flag. plain_ has its attributes present but empty, and so shows what happens without names.
class CEnumConverterTest : public CConverterTest {
protected:
  void SetUp() override {
    CConverterTest::SetUp();
    enable_ = make<CAudioParamConverterEnum>(
        "audio:cvt-enum", "enum-enable",
        {{"is-discrete", "true"}, {"is-boolean", "true"}, {"state-names", "Off;On"}});
    onOff_ = make<CAudioParamConverterEnum>("audio:cvt-enum", "on-off", {{"state-names", "Off;On"}});
    filters_ = make<CAudioParamConverterEnum>("audio:cvt-enum", "filters",
                                              {{"state-names", "Lo-pass 24|LP24;Hi-pass 24|HP24;Bandpass"}});
    plain_ = make<CAudioParamConverterEnum>(
        "audio:cvt-enum", "enum",
        {{"label", ""}, {"is-boolean", ""}, {"is-discrete", "true"}, {"state-names", ""}});
  }

  CAudioParamConverterEnum* enable_ = nullptr;
  CAudioParamConverterEnum* onOff_ = nullptr;
  CAudioParamConverterEnum* filters_ = nullptr;
  CAudioParamConverterEnum* plain_ = nullptr;
};

TEST_F(CEnumConverterTest, StateNamesAndShortNamesFromTheAttribute) {
  EXPECT_TRUE(enable_->isBoolean());
  EXPECT_FALSE(onOff_->isBoolean());
  EXPECT_FALSE(plain_->isBoolean());
  EXPECT_EQ(plain_->getStateNames().count(), 0);

  struct Case {
    const char* attribute;
    std::vector<std::string> names;
    std::vector<std::string> shortNames;
  };
  // Semicolons part the states and a bar parts a name from its short name. Without a bar the short
  // name is the first 7 characters, so "Highshelf" gives "Highshe"; a given one is cut to 7 as
  // well. Empty entries are skipped and take no position. "Long|" has a bar, so its short name is
  // empty and is not derived, and a third piece as in "A|B|C" is dropped.
  const Case cases[] = {
      {"Off;On", {"Off", "On"}, {"Off", "On"}},
      {"Lo-shelf|Lo-shlf;Highshelf", {"Lo-shelf", "Highshelf"}, {"Lo-shlf", "Highshe"}},
      {";;A;;B;", {"A", "B"}, {"A", "B"}},
      {"Lo-shelf|Lo-shelving", {"Lo-shelf"}, {"Lo-shel"}},
      {"Long|", {"Long"}, {""}},
      {"A|B|C;D", {"A", "D"}, {"B", "D"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    auto* converter = make<CAudioParamConverterEnum>("audio:cvt-enum", "e", {{"state-names", c.attribute}});
    // Must stop the test here, because the loops below use the pointer.
    ASSERT_NE(converter, nullptr);
    std::vector<std::string> names;
    for (const CString* name : converter->getStateNames())
      names.push_back(str(*name));
    std::vector<std::string> shortNames;
    for (const CString* name : converter->getStateShortNames())
      shortNames.push_back(str(*name));
    // Whole vectors are compared, so a missing, extra or reordered name fails too.
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(shortNames, c.shortNames);
    converter->releaseObject();
  }
}

TEST_F(CEnumConverterTest, ReadsIntegersAndStateNames) {
  CAudioParamInfo info;
  setRanges(info, {{0.0, 2.0}});
  struct Case {
    const CAudioParamConverterEnum* converter;
    const char* text;
    f64 bounded;
    f64 unbounded;
    bool ok;
  };
  // Names match whole and without regard to case, with surrounding whitespace ignored, so " ON "
  // reads and "Of" does not. The words "true" and "false" count only for the boolean converter;
  // onOff_ rejects "true". Integers may be hexadecimal and need not belong to a state: "7"
  // succeeds and is limited to 2 when bounded, but stays 7 when unbounded. Failure gives 0 on both
  // paths.
  const Case cases[] = {
      {enable_, "on", 1.0, 1.0, true},
      {enable_, " ON ", 1.0, 1.0, true},
      {enable_, "1", 1.0, 1.0, true},
      {enable_, "true", 1.0, 1.0, true},
      {enable_, "TRUE", 1.0, 1.0, true},
      {enable_, "false", 0.0, 0.0, true},
      {enable_, "Off", 0.0, 0.0, true},
      {enable_, "Of", 0.0, 0.0, false},
      {enable_, "", 0.0, 0.0, false},
      {enable_, "0x2", 2.0, 2.0, true},
      {enable_, "7", 2.0, 7.0, true},
      {enable_, "-3", 0.0, -3.0, true},
      {onOff_, "true", 0.0, 0.0, false},
      {onOff_, "\tOn\r\n", 1.0, 1.0, true},
      {filters_, "lp24", 0.0, 0.0, true},
      {filters_, "hi-pass 24", 1.0, 1.0, true},
      {filters_, "BANDPASS", 2.0, 2.0, true},
      // Short names compare with the text's first 7 characters.
      {filters_, "Bandpass filter", 2.0, 2.0, true},
      {filters_, "LP2", 0.0, 0.0, false},
      {plain_, "2", 2.0, 2.0, true},
      {plain_, "x", 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.converter->getFullName().toStdString() << " '" << c.text << "'");
    // Preset to the wrong answer, so the call has to write the flag on success as well as on
    // failure.
    bool ok = !c.ok;
    EXPECT_EQ(c.converter->textToReal(info, 0, CString(c.text), &ok), c.bounded);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_EQ(c.converter->textToRealUnbounded(info, 0, CString(c.text), &ok), c.unbounded);
    EXPECT_EQ(ok, c.ok);
  }
  CString wide("On");
  // The same text in wide characters must read alike. This call also shows that a null flag
  // pointer is accepted.
  wide.makeWide(wide.length());
  EXPECT_EQ(enable_->textToReal(info, 0, wide, nullptr), 1.0);
}

// Typed text looks for a state name first; stored values and declarations
// read integers first. The range starts at 1, so states count from there.
TEST_F(CEnumConverterTest, TypedTextNamesAStateBeforeItReadsAsAnInteger) {
  auto* slopes = make<CAudioParamConverterEnum>("audio:cvt-enum", "slopes", {{"state-names", "-6;-12;-24"}});
  auto* counts = make<CAudioParamConverterEnum>("audio:cvt-enum", "counts", {{"state-names", "1;2;3|Three"}});
  CAudioParamInfo info;
  setRanges(info, {{1.0, 5.0}});
  struct Case {
    const CAudioParamConverterEnum* converter;
    const char* text;
    f64 typed;
    f64 stored;
    bool ok;
  };
  // For "-12" the typed path finds the second name and returns 1 + 1 = 2, while the stored path
  // reads the integer -12 and limits it to the minimum 1. Names that look like numbers are
  // therefore the case where the two paths part. "-12 dB" is neither a name nor an integer and
  // fails on both.
  const Case cases[] = {
      {slopes, "-12", 2.0, 1.0, true},
      {slopes, "-24", 3.0, 1.0, true},
      {slopes, "2", 2.0, 2.0, true},  // names nothing: the integer
      {slopes, "5", 5.0, 5.0, true},
      {counts, "2", 2.0, 2.0, true},  // the second state either way
      {counts, "3", 3.0, 3.0, true},
      {counts, "1", 1.0, 1.0, true},
      {counts, "three", 3.0, 3.0, true},
      {counts, "4", 4.0, 4.0, true},
      {slopes, "-12 dB", 1.0, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.converter->getFullName().toStdString() << " '" << c.text << "'");
    bool ok = !c.ok;
    EXPECT_EQ(c.converter->typedTextToReal(info, 0, CString(c.text), &ok), c.typed);
    EXPECT_EQ(ok, c.ok);
    ok = !c.ok;
    EXPECT_EQ(c.converter->textToReal(info, 0, CString(c.text), &ok), c.stored);
    EXPECT_EQ(ok, c.ok);
  }
  // A stored "2" of "1;2;3" counted from 0 is the third state; typed, the second.
  setRanges(info, {{0.0, 2.0}});
  EXPECT_EQ(counts->textToReal(info, 0, CString("2"), nullptr), 2.0);
  EXPECT_EQ(counts->typedTextToReal(info, 0, CString("2"), nullptr), 1.0);
}

// With a range of 1 to 3 the first name stands for 1, so a position and its value differ by the
// minimum. The tests with ranges from 0 cannot show this.
TEST_F(CEnumConverterTest, StatesCountFromTheFirstStateOfTheRange) {
  auto* abc = make<CAudioParamConverterEnum>("audio:cvt-enum", "abc", {{"state-names", "A;B;C"}});
  CAudioParamInfo info;
  setRanges(info, {{1.0, 3.0}});
  bool ok = false;
  EXPECT_EQ(abc->textToReal(info, 0, CString("B"), &ok), 2.0);
  EXPECT_TRUE(ok);
  // The unbounded path gives the bare position, here 1, without adding the minimum; the bounded
  // call above gives 1 + 1 = 2 for the same text.
  EXPECT_EQ(abc->textToRealUnbounded(info, 0, CString("B"), &ok), 1.0);
  EXPECT_EQ(abc->textToReal(info, 0, CString("x"), &ok), 1.0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(abc->textToReal(info, 0, CString("9"), &ok), 3.0);
  EXPECT_TRUE(ok);

  struct Case {
    f64 value;
    i32 mode;
    const char* text;
  };
  // Values are rounded before the lookup: 2.4 becomes 2, less the minimum is position 1, "B".
  // Positions before the first or after the last name print "Reserve", or "Rsv" in mode 1. The
  // values of 1e300 in size fit no integer type, and converting them directly would be undefined
  // in C++, so they have to be caught first.
  const Case cases[] = {
      {1.0, 0, "A"},       {3.0, 0, "C"},       {2.4, 0, "B"},   {0.0, 0, "Reserve"}, {0.0, 1, "Rsv"},
      {4.0, 0, "Reserve"}, {4.0, 2, "Reserve"}, {4.0, 1, "Rsv"}, {-1e300, 1, "Rsv"},  {1e300, 0, "Reserve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
    EXPECT_EQ(str(abc->realToText(info, 0, noData_, c.mode, c.value)), c.text);
  }
}

TEST_F(CEnumConverterTest, PrintsLongShortAndCompactNames) {
  CAudioParamInfo info;
  setRanges(info, {{0.0, 2.0}});
  struct Case {
    const CAudioParamConverterEnum* converter;
    f64 value;
    i32 mode;
    const char* text;
  };
  // Modes 0 and 3 give the long name, mode 2 the short one and mode 1 the first three characters
  // of the short one: "LP24" becomes "LP2". Halves round away from zero, so -0.5 becomes -1 and
  // has no name, while -0.4 becomes 0. For enable_ the value 2 is within the range but past its
  // two names, hence "Reserve".
  const Case cases[] = {
      {filters_, 0.0, 0, "Lo-pass 24"},
      {filters_, 0.0, 3, "Lo-pass 24"},
      {filters_, 0.0, 2, "LP24"},
      {filters_, 0.0, 1, "LP2"},
      {filters_, 2.0, 2, "Bandpas"},
      {filters_, 2.0, 1, "Ban"},
      {filters_, 1.6, 0, "Bandpass"},
      {filters_, -0.5, 0, "Reserve"},
      {filters_, -0.4, 0, "Lo-pass 24"},
      {enable_, 1.0, 0, "On"},
      {enable_, 0.0, 1, "Off"},
      {enable_, 1.0, 2, "On"},
      {enable_, 2.0, 0, "Reserve"},
      // Without any names: the integer.
      {plain_, 3.0, 0, "3"},
      {plain_, -2.0, 1, "-2"},
      {plain_, 2.5, 2, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.converter->getFullName().toStdString() << " " << c.value << " mode "
                                    << c.mode);
    EXPECT_EQ(str(c.converter->realToText(info, 0, noData_, c.mode, c.value)), c.text);
  }
}

TEST_F(CEnumConverterTest, TheParametersNamesServeWhereTheConverterHasNone) {
  CAudioParamInfo info;
  setRanges(info, {{0.0, 2.0}});
  info.stateNames().add("Soft");
  info.stateNames().add("Hard");
  info.stateNames().add("Clip");
  info.stateShortNames().add("Sft");
  info.stateShortNames().add("Hrd");
  info.stateShortNames().add("Clp");

  struct In {
    const CAudioParamConverterEnum* converter;
    const char* text;
    f64 value;
    bool ok;
  };
  // A parameter name keeps its own position even where the converter names that position
  // differently: onOff_ reads "soft" as 0, the place it calls "Off" itself.
  const In in[] = {
      {plain_, "hard", 1.0, true},
      {plain_, "HRD", 1.0, true},
      {plain_, "Clip", 2.0, true},
      {plain_, "Off", 0.0, false},
      // The converter's names are looked at first; the parameter's still count.
      {onOff_, "on", 1.0, true},
      {onOff_, "clip", 2.0, true},
      {onOff_, "soft", 0.0, true},
  };
  for (const In& c : in) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_EQ(c.converter->textToReal(info, 0, CString(c.text), &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }

  struct Out {
    const CAudioParamConverterEnum* converter;
    f64 value;
    i32 mode;
    const char* text;
  };
  // Once the parameter brings names, plain_ no longer prints integers: 3 is past the last name and
  // gives "Reserve".
  const Out out[] = {
      {plain_, 1.0, 0, "Hard"},
      {plain_, 1.0, 2, "Hrd"},
      {plain_, 2.0, 1, "Clp"},
      {plain_, 3.0, 0, "Reserve"},
      // Positions the converter names come from the converter, the rest from the parameter.
      {onOff_, 1.0, 0, "On"},
      {onOff_, 2.0, 0, "Clip"},
      {onOff_, 2.0, 2, "Clp"},
  };
  for (const Out& c : out) {
    SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
    EXPECT_EQ(str(c.converter->realToText(info, 0, noData_, c.mode, c.value)), c.text);
  }

  // A record whose short names fall short falls back to the long name's first characters.
  info.stateShortNames().setCount(1);
  // Position 2 has no short name any more. Mode 2 leaves the four characters of "Clip" whole, and
  // mode 1 cuts them to "Cli", where the short name had given "Clp".
  EXPECT_EQ(str(plain_->realToText(info, 0, noData_, 2, 2.0)), "Clip");
  EXPECT_EQ(str(plain_->realToText(info, 0, noData_, 1, 2.0)), "Cli");
}

} // namespace
} // namespace kel
