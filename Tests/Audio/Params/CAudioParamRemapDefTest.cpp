/*
 * Tests how remap declarations turn an attribute pair and "content" texts into an ordered list of
 * name pairs, and how a chain of such pairs is followed to its last name. Parsing is checked two
 * ways: on declarations looked up by path through the fixture, and on ones assembled step by step
 * by build(), which hands back the error text along with whatever entries were read. Both ways
 * compare through entriesOf(), which flattens a declaration into plain strings. The chain tests
 * need no declaration: they pass followRemaps() a lookup over a small table and watch the console
 * for the loop message.
 */
#include "Audio/Params/CAudioParamRemapDef.h"

#include "Support/CAudioParamDeclTestSupport.h"

#include "Core/CTreeMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using decltest::CDeclDocumentTest;
using decltest::CRecordingConsole;
using decltest::str;
using decltest::takeLines;

using CPairs = std::vector<std::pair<std::string, std::string>>;

// Copies the names into std::string, so the result stays usable after the declaration is released
// and compares by value, in entry order.
CPairs entriesOf(const CAudioParamRemapDef& def) {
  CPairs pairs;
  for (i32 i = 0; i < def.getEntryCount(); ++i)
    pairs.emplace_back(str(def.getEntry(i).oldName), str(def.getEntry(i).newName));
  return pairs;
}

class CAudioParamRemapDefTest : public CDeclDocumentTest {
protected:
  // A remap declaration made under "bad" as a document makes it: attributes
  // stored before the stages, "content" children (one per text) built before
  // initChilds. Returns every error line; pairs receives the entries.
  std::string build(const char* orig, const char* newName, const std::vector<const char*>& contents,
                    CPairs& pairs) {
    // Starts as null so that the checks further down can tell whether a child was handed out, even
    // when addChild reports an error.
    CObject* object = nullptr;
    CError* error = bad_->addChild(&object, CString("audio:param-remap"), CString("case"), false);
    auto* def = dynamic_cast<CAudioParamRemapDef*>(object);
    EXPECT_NE(def, nullptr);
    // A null orig or newName leaves that attribute unset, which lets a case rely on content texts
    // alone.
    if (error == nullptr && orig != nullptr)
      error = def->setAttrText(CString("orig"), CString(orig), false);
    if (error == nullptr && newName != nullptr)
      error = def->setAttrText(CString("new"), CString(newName), false);
    if (error == nullptr)
      error = def->init();
    if (error == nullptr)
      error = def->initAttrs();
    // The first error sticks: each later step is skipped once error is set, so the returned text
    // belongs to the earliest failure.
    for (const char* text : contents) {
      CObject* content = nullptr;
      if (error == nullptr)
        error = def->addChild(&content, CString("content"), CString(), false);
      if (error == nullptr)
        error = content->setAttrText(CString("value"), CString(text), false);
      if (error == nullptr)
        error = content->init();
      if (error == nullptr)
        error = content->initAttrs();
      if (error == nullptr)
        error = content->initChilds();
    }
    if (error == nullptr)
      error = def->initChilds();
    // Entries are read even after an error, which is how a test can see the pairs stored before a
    // malformed text. This must come before releaseObject, since def points to the same object.
    pairs = def != nullptr ? entriesOf(*def) : CPairs();
    if (object != nullptr)
      object->releaseObject();
    return takeLines(error);
  }
};

//==== entries

TEST_F(CAudioParamRemapDefTest, TheAttributePairComesFirstThenTheContentListsInOrder) {
  const CAudioParamRemapDef* def = find<CAudioParamRemapDef>("band.remap");
  ASSERT_NE(def, nullptr);
  // The "core:object" child between the two lists is not read.
  EXPECT_EQ(entriesOf(*def), (CPairs{{"release", "^meter.release"},
                                     {"eq.freq", "^eq-area.freq1"},
                                     {"eq.gain", "^eq-area.gain1"},
                                     {"a", "b"},
                                     {"c", "d"}}));
}

TEST_F(CAudioParamRemapDefTest, ContentListsAreSplitAtSemicolonsOrElseAtBlanks) {
  struct Case {
    std::vector<const char*> contents;
    CPairs pairs;
  };
  // With a semicolon present, blanks around names are dropped: "a.x = b; c.y = ^d;" gives two
  // pairs. Without one, blanks separate pairs, so "a=b c=d" also gives two. A doubled "=" counts
  // as one, an empty text adds nothing, and a repeated old name keeps both entries.
  const std::vector<Case> cases = {
      {{"x=y;"}, {{"x", "y"}}},
      {{"x = y ;"}, {{"x", "y"}}},
      {{" x=y"}, {{"x", "y"}}},
      {{"a.x = b; c.y = ^d;"}, {{"a.x", "b"}, {"c.y", "^d"}}},
      {{"a=b c=d"}, {{"a", "b"}, {"c", "d"}}},
      {{"\ta\t=\tb\r\n;"}, {{"a", "b"}}},
      {{"a==b"}, {{"a", "b"}}},
      {{"", "p=q"}, {{"p", "q"}}},
      {{"a=b", "a=c"}, {{"a", "b"}, {"a", "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents.back());
    CPairs pairs;
    EXPECT_EQ(build(nullptr, nullptr, c.contents, pairs), "");
    EXPECT_EQ(pairs, c.pairs);
  }

  // The attribute pair is taken as written, blanks included.
  CPairs pairs;
  // An empty content list is no error here, because the attribute pair already supplies one entry.
  EXPECT_EQ(build(" old ", "new ", {}, pairs), "");
  EXPECT_EQ(pairs, (CPairs{{" old ", "new "}}));
}

//==== malformed declarations

TEST_F(CAudioParamRemapDefTest, MalformedDeclarationsFailWithTheirMessage) {
  expectBadDeclarations(
      {
          {"remap-orig-only", "No remappings defined."},
          {"remap-empty-content", "No remappings defined."},
          {"remap-three-names", "Invalid remapping string 'a=b=c' defined."},
          {"remap-no-new", "Invalid remapping string 'a=; c=d' defined."},
          {"remap-no-old", "Invalid remapping string '=b' defined."},
          {"remap-blanks-without-semicolon", "Invalid remapping string 'a = b' defined."},
          // A side made only of blanks would name the empty parameter.
          {"remap-blank-side", "Invalid remapping string 'a= ;c=d' defined."},
      },
      "Sources/Audio/Params/CAudioParamRemapDef");

  // Pairs read before the malformed list stay.
  CPairs pairs;
  // The text splits into "a=b" and "c". The first part is stored, the second has no new name and
  // fails, and the message quotes the whole text rather than the failing part.
  const std::string lines = build("kept", "first", {"a=b;c"}, pairs);
  EXPECT_EQ(decltest::firstLine(lines), "Invalid remapping string 'a=b;c' defined.");
  EXPECT_EQ(pairs, (CPairs{{"kept", "first"}, {"a", "b"}}));
}

//==== following a table

TEST_F(CAudioParamRemapDefTest, FollowingATableEndsAtANameWithoutEntryOrAtASelfEntry) {
  CTreeMap<CString, CString> table;
  table.findOrInsert(CString("a"))->value = CString("b");
  table.findOrInsert(CString("b"))->value = CString("c");
  table.findOrInsert(CString("s"))->value = CString("s");
  // A null result means the name has no entry, which ends the chain. For "a" the lookups give "b",
  // then "c", then null, so "c" is the answer.
  const auto lookup = [&table](const CString& name) -> const CString* {
    const auto* node = table.find(name);
    return node != nullptr ? &node->value : nullptr;
  };
  CRecordingConsole console;
  EXPECT_EQ(str(CAudioParamRemapDef::followRemaps(CString("a"), lookup)), "c");
  EXPECT_EQ(str(CAudioParamRemapDef::followRemaps(CString("b"), lookup)), "c");
  EXPECT_EQ(str(CAudioParamRemapDef::followRemaps(CString("c"), lookup)), "c");
  EXPECT_EQ(str(CAudioParamRemapDef::followRemaps(CString("s"), lookup)), "s");
  // A self entry such as "s" to "s" is a normal end, not a loop, so nothing may be logged for it.
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(CAudioParamRemapDefTest, ALoopingChainIsCutWithALogLine) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* start;
    const char* result;
    bool logged;
  };
  // A chain of exactly the bound still ends; one step more counts as a loop.
  CPairs atBound;
  // With a bound of N, atBound holds N entries from n0 to nN, and beyond adds one from nN to nN+1.
  CPairs beyond;
  for (i32 i = 0; i < CAudioParamRemapDef::kMaxRemapSteps; ++i)
    atBound.emplace_back("n" + std::to_string(i), "n" + std::to_string(i + 1));
  beyond = atBound;
  beyond.emplace_back("n" + std::to_string(CAudioParamRemapDef::kMaxRemapSteps),
                      "n" + std::to_string(CAudioParamRemapDef::kMaxRemapSteps + 1));
  // Kept in a named string because the case stores only a const char*, which must stay valid until
  // the loop below is done.
  const std::string atBoundEnd = "n" + std::to_string(CAudioParamRemapDef::kMaxRemapSteps);
  // A cut chain yields the name it started from, not the name reached at the cut: "t" leads into
  // the a-b loop, yet the result is "t".
  const std::vector<Case> cases = {
      {"two names", {{"a", "b"}, {"b", "a"}}, "a", "a", true},
      {"three names", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, "b", "b", true},
      {"a tail into a loop", {{"t", "a"}, {"a", "b"}, {"b", "a"}}, "t", "t", true},
      {"chain as long as the bound", atBound, "n0", atBoundEnd.c_str(), false},
      {"chain one step longer", beyond, "n0", "n0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTreeMap<CString, CString> table;
    for (const auto& entry : c.entries)
      table.findOrInsert(CString(entry.first.c_str()))->value = CString(entry.second.c_str());
    i32 lookups = 0;
    const auto lookup = [&table, &lookups](const CString& name) -> const CString* {
      ++lookups;
      const auto* node = table.find(name);
      return node != nullptr ? &node->value : nullptr;
    };
    CRecordingConsole console;
    EXPECT_EQ(str(CAudioParamRemapDef::followRemaps(CString(c.start), lookup)), c.result);
    // A chain of exactly the bound needs one lookup per step plus a last one that finds no entry,
    // hence the added one. This also proves that a loop stops after a limited number of lookups.
    EXPECT_LE(lookups, CAudioParamRemapDef::kMaxRemapSteps + 1);
    if (c.logged) {
      // ASSERT rather than EXPECT, because the checks after it index the first line and would read
      // past an empty list.
      ASSERT_EQ(console.lines.size(), 1u);
      EXPECT_NE(console.lines[0].find("'" + std::string(c.start) + "'"), std::string::npos)
          << console.lines[0];
      EXPECT_NE(console.lines[0].find("does not end"), std::string::npos) << console.lines[0];
    } else {
      EXPECT_TRUE(console.lines.empty());
    }
  }
}

} // namespace
} // namespace kel
