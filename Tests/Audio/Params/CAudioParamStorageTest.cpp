/*
 * Exercises CAudioParamStorage, which keeps groups of fixed-size elements as f64 values, a
 * separate run of default values and, for string and raw layouts, a table of items that the values
 * refer to by id. A storage first gets its layout through setLayout or a layout record; after
 * that, ordinary changes of the same layout are applied to its groups. Contents travel as bytes
 * through save and load, single changes through writeValues and readValues, and parseDefValues
 * fills a storage from text. Refusal tests compare the state before and after, because rejected
 * input must leave no trace.
 */
#include "Audio/Params/CAudioParamStorage.h"

#include "Support/CAudioParamTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kel {
namespace {

using paramtest::applyFloat;
using paramtest::applyStrings;
using paramtest::CBytes;
using paramtest::CHiddenSizeInput;
using paramtest::describe;
using paramtest::groupValues;
using paramtest::loadBytes;
using paramtest::saveBytes;
using paramtest::takeBytes;
using paramtest::takeMessage;

using Groups = std::vector<std::vector<f64>>;
using Texts = std::vector<std::vector<std::string>>;

// The fields are element size, data type, single-group flag and single-element flag. An ordinary
// change has to match the storage in all four to be applied.
const CAudioParamLayout kFloat1{1, kAudioParamFloat, false, false};
const CAudioParamLayout kString1{1, kAudioParamString, false, false};
const CAudioParamLayout kRaw1{1, kAudioParamRaw, false, false};

// An empty group becomes an empty inner vector, so comparing the result checks the number of
// groups as well as their values.
Groups allGroups(const CAudioParamStorage& s) {
  Groups groups;
  for (i32 g = 0; g < s.getGroupCount(); ++g)
    groups.push_back(groupValues(s, g));
  return groups;
}

std::vector<f64> defaults(const CAudioParamStorage& s) {
  // The default count is in values, not elements: two default elements of size 2 give a count of
  // 4. Without defaults the result is an empty vector.
  const f64* d = s.getDefaults();
  return d != nullptr ? std::vector<f64>(d, d + s.getDefaultCount()) : std::vector<f64>();
}

// A float storage of the layout with the defaults given as a layout record,
// then the groups given.
void setUp(CAudioParamStorage& s, const CAudioParamLayout& layout, const std::vector<f64>& defaultValues,
           const Groups& groups) {
  CAudioParamChange record;
  record.group = CAudioParamChange::kLayoutGroup;
  // A change counts elements, so four default values with element size 2 give a count of 2.
  record.count = static_cast<i32>(defaultValues.size()) / layout.elementSize;
  record.resize = true;
  record.setLayout(layout);
  // An empty vector's data() need not be null, so the no-values case is spelled out.
  record.values = defaultValues.empty() ? nullptr : defaultValues.data();
  s.applyChange(record);
  // The layout record has already stored the defaults as group 0. The first group given here
  // replaces them, because resize is true; if no groups are given, group 0 keeps holding the
  // defaults.
  for (std::size_t g = 0; g < groups.size(); ++g)
    applyFloat(s, static_cast<i32>(g), 0, groups[g], true, layout.elementSize);
}

//==== float changes

TEST(CAudioParamStorageTest, FloatChangesFillGapsAndResize) {
  struct Case {
    const char* name;
    std::vector<f64> defaults; // element size 1
    Groups before;
    i32 group;
    i32 first;
    std::vector<f64> values;
    bool resize;
    Groups after;
  };
  // With resize, the group ends at first + count: writing one element at 1 into {1, 2, 3} gives
  // length 2, so the 3 goes. A gap element k takes default element k if there is one: with
  // defaults {10, 11, 12, 13}, writing at 3 into {1} fills elements 1 and 2 with 11 and 12.
  // Writing to group 3 when only group 0 exists creates groups 1 and 2 empty.
  const Case cases[] = {
      {"overwrite inside", {0}, {{1, 2, 3}}, 0, 1, {9}, false, {{1, 9, 3}}},
      {"overwrite with resize drops the rest", {0}, {{1, 2, 3}}, 0, 1, {9}, true, {{1, 9}}},
      {"append at the end", {0}, {{1, 2}}, 0, 2, {7, 8}, false, {{1, 2, 7, 8}}},
      {"run past the end grows", {0}, {{1, 2}}, 0, 1, {7, 8, 9}, false, {{1, 7, 8, 9}}},
      {"resize with count 0 truncates", {0}, {{1, 2, 3}}, 0, 1, {}, true, {{1}}},
      {"count 0 without resize keeps", {0}, {{1, 2, 3}}, 0, 1, {}, false, {{1, 2, 3}}},
      // Elements 2, 3 and 4 are not below the two default elements: default element 0.
      {"gap from default element 0", {10, 11}, {{1, 2}}, 0, 5, {5}, false, {{1, 2, 10, 10, 10, 5}}},
      {"gap from default element k", {10, 11, 12, 13}, {{1}}, 0, 3, {5}, false, {{1, 11, 12, 5}}},
      {"new group beyond the last", {10}, {{1}}, 3, 0, {4}, false, {{1}, {}, {}, {4}}},
      // The layout record itself stores the defaults as group 0.
      {"gap in a new group", {10, 11}, {}, 2, 1, {4}, true, {{10, 11}, {}, {10, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamStorage s;
    setUp(s, kFloat1, c.defaults, c.before);
    applyFloat(s, c.group, c.first, c.values, c.resize);
    EXPECT_EQ(allGroups(s), c.after);
    // Group 0 and the defaults are separate copies, so an ordinary change to group 0 must not
    // reach the defaults.
    EXPECT_EQ(defaults(s), c.defaults);
  }
}

TEST(CAudioParamStorageTest, GapsWithWideElementsCopyWholeDefaultElements) {
  CAudioParamStorage s;
  const CAudioParamLayout layout{2, kAudioParamFloat, false, false};
  setUp(s, layout, {1, 2, 3, 4}, {{5, 6}});
  // Group 0 holds one element, so writing at element 3 leaves elements 1 and 2 as a gap. Element 1
  // takes default element 1, {3, 4}; element 2 is past the two defaults and takes default element
  // 0, {1, 2}.
  applyFloat(s, 0, 3, {7, 8}, false, 2);
  EXPECT_EQ(groupValues(s, 0), (std::vector<f64>{5, 6, 3, 4, 1, 2, 7, 8}));
}

TEST(CAudioParamStorageTest, GapWithoutDefaultsIsFilledWithZeros) {
  CAudioParamStorage s;
  // setLayout gives the storage a layout but no defaults, unlike a layout record with values.
  s.setLayout(kFloat1);
  applyFloat(s, 0, 2, {5}, false);
  EXPECT_EQ(groupValues(s, 0), (std::vector<f64>{0, 0, 5}));
}

TEST(CAudioParamStorageTest, ChangesOfAnotherLayoutAreIgnored) {
  struct Case {
    const char* name;
    CAudioParamLayout layout;
  };
  // Each layout differs from kFloat1 in exactly one field, so a comparison that skipped a field
  // would let its case through.
  const Case cases[] = {
      {"element size", {2, kAudioParamFloat, false, false}},
      {"data type", {1, kAudioParamString, false, false}},
      {"single group", {1, kAudioParamFloat, true, false}},
      {"single element", {1, kAudioParamFloat, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamStorage s;
    setUp(s, kFloat1, {0}, {{1, 2}});
    // Two values are supplied for a count of 1 so that the case with element size 2 has a complete
    // element to point at; the item table is there for the string case.
    const std::vector<f64> values{9, 9};
    CAudioParamData items;
    items.addString("x");
    CAudioParamChange change;
    // The storage starts with group 0 alone, so a change that got through would show up as a
    // second group.
    change.group = 1;
    change.count = 1;
    change.setLayout(c.layout);
    change.values = values.data();
    change.dataItems = &items;
    s.applyChange(change);
    EXPECT_EQ(allGroups(s), (Groups{{1, 2}}));
  }
}

TEST(CAudioParamStorageTest, StorageWithoutLayoutTakesOnlyALayoutRecord) {
  CAudioParamStorage s;
  const std::vector<f64> values{3, 4};
  CAudioParamChange change;
  change.count = 2;
  change.elementSize = 1;
  change.values = values.data();
  // This is an ordinary change, not a layout record, so the storage does not adopt its layout and
  // stays without groups.
  s.applyChange(change);
  EXPECT_FALSE(s.hasLayout());
  EXPECT_EQ(s.getGroupCount(), 0);

  // A layout record replaces another layout: groups, defaults and items go.
  CAudioParamStorage t;
  setUp(t, {2, kAudioParamFloat, true, false}, {1, 2}, {{1, 2}, {3, 4}});
  // Marking the same change as a layout record is enough to make it acceptable. Its values become
  // both the defaults and group 0, in the empty storage and equally in t, whose old groups of
  // two-value elements disappear.
  change.group = CAudioParamChange::kLayoutGroup;
  change.resize = true;
  for (CAudioParamStorage* storage : {&s, &t}) {
    storage->applyChange(change);
    EXPECT_TRUE(storage->hasLayout());
    EXPECT_EQ(storage->getLayout(), kFloat1);
    EXPECT_EQ(allGroups(*storage), (Groups{{3, 4}}));
    EXPECT_EQ(defaults(*storage), (std::vector<f64>{3, 4}));
  }
}

TEST(CAudioParamStorageTest, MalformedChangesAreIgnored) {
  const std::vector<f64> values{7, 7, 7};
  struct Case {
    const char* name;
    i32 group;
    i32 first;
    i32 count;
    const f64* values;
  };
  // The oversized count still points at three values, so it has to be refused before the values
  // are read. In the 32-bit case, first is 2147483647 and adding the count of 1 no longer fits an
  // i32, so the end of the run cannot be computed in that type.
  const Case cases[] = {
      {"negative group", -1, 0, 1, values.data()},
      {"negative first", 0, -2, 1, values.data()},
      {"negative count", 0, 0, -1, values.data()},
      {"no values", 0, 0, 2, nullptr},
      {"run beyond 32 bits", 0, std::numeric_limits<i32>::max(), 1, values.data()},
      {"first far beyond the elements", 0, 0x7FFFFFF0, 1, values.data()},
      {"run beyond the change bound", 0, 0, static_cast<i32>(CAudioParamStorage::kMaxChangeValues) + 1,
       values.data()},
      {"group beyond the change bound", CAudioParamStorage::kMaxChangeGroup + 1, 0, 1, values.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamStorage s;
    setUp(s, kFloat1, {0}, {{1, 2}});
    CAudioParamChange change;
    change.group = c.group;
    change.first = c.first;
    change.count = c.count;
    change.elementSize = 1;
    change.values = c.values;
    s.applyChange(change);
    EXPECT_EQ(allGroups(s), (Groups{{1, 2}}));
  }
}

TEST(CAudioParamStorageTest, FloatChangeWithinTheGroupKeepsItsBlock) {
  CAudioParamStorage s;
  setUp(s, kFloat1, {0}, {{1, 2, 3, 4}});
  // Four elements shrink to two and grow back to four. The address must be the same afterwards,
  // which shows that the group was not reallocated while its size stayed within what it had held
  // before.
  const f64* block = s.getGroupValues(0);
  applyFloat(s, 0, 0, {5, 6}, true); // shrinking keeps the block too
  applyFloat(s, 0, 0, {7, 8, 9, 10}, false);
  EXPECT_EQ(s.getGroupValues(0), block);
  EXPECT_EQ(groupValues(s, 0), (std::vector<f64>{7, 8, 9, 10}));
}

//==== string and raw changes

TEST(CAudioParamStorageTest, StringElementsOwnTheirItems) {
  CAudioParamStorage s;
  s.setLayout(kString1);
  applyStrings(s, 0, 0, {"a", "b", "c"}, true);
  // For string layouts the group values are item ids, so comparing them shows which elements kept
  // their item and which got another.
  const std::vector<f64> before = groupValues(s, 0);
  EXPECT_EQ(s.getDataItems().getItemCount(), 3);

  // Overwriting element 1 removes its old item and copies the new one in.
  applyStrings(s, 0, 1, {"B"}, false);
  const std::vector<f64> after = groupValues(s, 0);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[2], before[2]);
  // The replaced element's old id is gone from the table, which also shows that the new item did
  // not take over that id.
  EXPECT_FALSE(s.getDataItems().contains(static_cast<i32>(before[1])));
  EXPECT_EQ(describe(s), (Texts{{"a", "B", "c"}}));
  EXPECT_EQ(s.getDataItems().getItemCount(), 3);

  // Dropped elements take their items with them.
  applyStrings(s, 0, 1, {}, true);
  EXPECT_EQ(describe(s), (Texts{{"a"}}));
  EXPECT_EQ(s.getDataItems().getItemCount(), 1);

  // Dropped groups too.
  applyStrings(s, 2, 0, {"x", "y"}, true);
  // One item remains in group 0 and two arrive in group 2. Group 1 is created empty on the way and
  // adds none.
  EXPECT_EQ(s.getDataItems().getItemCount(), 3);
  s.setGroupCount(1);
  EXPECT_EQ(describe(s), (Texts{{"a"}}));
  EXPECT_EQ(s.getDataItems().getItemCount(), 1);
}

TEST(CAudioParamStorageTest, StringLayoutRecordAndGapsCopyDefaultItems) {
  CAudioParamData items;
  // Item ids are carried as f64 because a change has a single value array for every data type.
  // These ids belong to the local table, which is why the record also has to point at it through
  // dataItems.
  const std::vector<f64> ids{static_cast<f64>(items.addString("L")), static_cast<f64>(items.addString("R"))};
  CAudioParamChange record;
  record.group = CAudioParamChange::kLayoutGroup;
  record.count = 2;
  record.resize = true;
  record.setLayout(kString1);
  record.values = ids.data();
  record.dataItems = &items;
  CAudioParamStorage s;
  s.applyChange(record);
  EXPECT_EQ(describe(s), (Texts{{"L", "R"}}));
  ASSERT_EQ(s.getDefaultCount(), 2);
  EXPECT_EQ(s.getDataItems().getString(CAudioParamStorage::valueToId(s.getDefaults()[1])).toStdString(), "R");

  // Gap elements 0 and 1 take defaults 0 and 1, element 2 (not below two)
  // default 0; each holds a copy of its own.
  applyStrings(s, 1, 3, {"z"}, false);
  EXPECT_EQ(describe(s), (Texts{{"L", "R"}, {"L", "R", "L", "z"}}));
  const std::vector<f64> g1 = groupValues(s, 1);
  EXPECT_NE(g1[0], g1[2]);
  // Nothing shares an item: the defaults own two, group 0 owns two more as copies of them, and
  // group 1 owns four.
  EXPECT_EQ(s.getDataItems().getItemCount(), 2 + 2 + 4);
}

TEST(CAudioParamStorageTest, RawGapWithoutDefaultsGetsEmptyItems) {
  CAudioParamStorage s;
  s.setLayout(kRaw1);
  CAudioParamData items;
  CByteBuffer bytes;
  bytes.allocate(3);
  const f64 id = items.addRaw(bytes);
  CAudioParamChange change;
  change.first = 2;
  change.count = 1;
  change.setLayout(kRaw1);
  change.values = &id;
  change.dataItems = &items;
  s.applyChange(change);
  // A raw item is described by "#" and its size in bytes. Elements 0 and 1 are the gap and get
  // empty items of their own, which makes three items with the written one.
  EXPECT_EQ(describe(s), (Texts{{"#0", "#0", "#3"}}));
  EXPECT_EQ(s.getDataItems().getItemCount(), 3);
}

TEST(CAudioParamStorageTest, IdsRoundHalfAwayFromZero) {
  // A half moves away from zero in both directions, so 2.5 gives 3 and -2.5 gives -3. NaN and
  // values far outside the i32 range give 0 rather than the nearest limit, while 2147483647, the
  // largest i32, still converts exactly.
  const struct {
    f64 value;
    i32 id;
  } cases[] = {{2.5, 3},   {-2.5, -3},  {2.49, 2},
               {7.0, 7},   {-0.4, 0},   {std::nan(""), 0},
               {1e300, 0}, {-1e300, 0}, {2147483647.0, 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CAudioParamStorage::valueToId(c.value), c.id);
  }
}

//==== defaults and ranges

TEST(CAudioParamStorageTest, DefaultElementServesByIndexOrFirst) {
  CAudioParamStorage s;
  setUp(s, {2, kAudioParamFloat, false, false}, {1, 2, 3, 4}, {});
  // Elements are two values wide, so element 1 is {3, 4}. An index past the last default element,
  // or a negative one, falls back to element 0.
  EXPECT_EQ(s.getDefaultElement(0)[0], 1);
  EXPECT_EQ(s.getDefaultElement(1)[1], 4);
  EXPECT_EQ(s.getDefaultElement(2)[0], 1);
  EXPECT_EQ(s.getDefaultElement(-1)[0], 1);
  // clear drops the defaults but keeps the layout. With no element left to fall back on,
  // getDefaultElement returns null, so its result needs a check before it is read.
  s.clear();
  EXPECT_EQ(s.getDefaultElement(0), nullptr);
  EXPECT_TRUE(s.hasLayout());
}

TEST(CAudioParamStorageTest, CaptureDefaultsCopiesGroupZero) {
  CAudioParamStorage s;
  setUp(s, kFloat1, {9}, {{1, 2, 3}, {4}});
  // The whole of group 0 replaces the old default {9}, even though its length differs; group 1
  // plays no part.
  s.captureDefaults();
  EXPECT_EQ(defaults(s), (std::vector<f64>{1, 2, 3}));
  // Without a group 0 the capture empties the defaults instead of keeping the earlier ones.
  s.setGroupCount(0);
  s.captureDefaults();
  EXPECT_EQ(s.getDefaultCount(), 0);
}

TEST(CAudioParamStorageTest, ClampToRangesUsesTheLargerOfMinAndMax) {
  paramtest::CSharedConverters shared;
  CAudioParamInfo info;
  paramtest::makeFloatInfo(info, {1, -10}, {0, 10}); // component 0 reversed
  CAudioParamStorage s;
  // Component 0 has minimum 1 and maximum 0 and is treated as the range 0 to 1: -1 becomes 0, 0.5
  // stays and 2 becomes 1. Component 1 runs from -10 to 10, so -20 and 20 move to the limits and 3
  // stays.
  setUp(s, {2, kAudioParamFloat, false, false}, {0, 0}, {{-1, -20, 0.5, 20}, {2, 3}});
  s.clampToRanges(info);
  EXPECT_EQ(allGroups(s), (Groups{{0, -10, 0.5, 10}, {1, 3}}));
}

//==== storage data set

TEST(CAudioParamStorageTest, SaveWritesFloatDataSet) {
  CAudioParamStorage s;
  // The data set counts elements, so group 2 with its four values writes a count of 2, and the
  // empty group still writes its 0. Saved alone, group 2 forms a data set with a group count of 1,
  // and its original index is not recorded.
  setUp(s, {2, kAudioParamFloat, false, false}, {0, 0}, {{1, 2}, {}, {3, 4, 5, 6}});
  // clang-format off
  EXPECT_EQ(saveBytes(s), CBytes()
      .u32v(1).u32v(2).u32v(0).u32v(3) // version, element size, data type, groups
      .u32v(1).f64v(1).f64v(2)
      .u32v(0)
      .u32v(2).f64v(3).f64v(4).f64v(5).f64v(6)
      .bytes);
  // clang-format on
  EXPECT_EQ(saveBytes(s, 2),
            CBytes().u32v(1).u32v(2).u32v(0).u32v(1).u32v(2).f64v(3).f64v(4).f64v(5).f64v(6).bytes);
}

TEST(CAudioParamStorageTest, SaveRenumbersStringItems) {
  CAudioParamStorage s;
  s.setLayout(kString1);
  // Ids 7 and 12 in the storage's table.
  for (int i = 0; i < 6; ++i)
    s.getDataItems().addString("filler");
  // This table gives "0" to "10" the ids 1 to 11, so ids 3 and 11 below stand for the texts "2"
  // and "10".
  CAudioParamData items;
  std::vector<f64> ids;
  for (int i = 0; i < 11; ++i)
    items.addString(CString::fromInt(i));
  ids = {3, 11};
  CAudioParamChange change;
  change.count = 2;
  change.resize = true;
  change.setLayout(kString1);
  change.values = ids.data();
  change.dataItems = &items;
  // The six fillers hold ids 1 to 6, so the copies made here get ids 7 and 8.
  s.applyChange(change);
  for (int i = 0; i < 3; ++i)
    s.getDataItems().addString("filler");
  // Three more fillers have taken ids 9 to 11, so "ten" gets id 12 while the item with id 8 is
  // dropped. The group now has ids with a hole between them, and the data set must number its
  // items 1 and 2 and leave the fillers out.
  applyStrings(s, 0, 1, {"ten"}, false);
  ASSERT_EQ(groupValues(s, 0), (std::vector<f64>{7, 12}));

  // clang-format off
  EXPECT_EQ(saveBytes(s), CBytes()
      .u32v(1).u32v(1).u32v(1).u32v(1)                                   // version, layout, one group
      .u32v(2).u32v(1).u32v(1).str("2").u32v(2).u32v(1).str("ten")       // items 1 and 2
      .u32v(2).u32v(1).u32v(2)                                           // two elements
      .bytes);
  // clang-format on
}

TEST(CAudioParamStorageTest, SaveOfAMissingGroupFails) {
  CAudioParamStorage s;
  setUp(s, kFloat1, {0}, {{1}});
  // With one group, index 1 is just past the end. A group of -1 asks for all groups, so -2 is the
  // nearest negative number that has to fail.
  for (i32 group : {1, -2}) {
    CWriteSeqBuffer out;
    CError* error = s.save(out, group);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(takeMessage(error), "Invalid group " + std::to_string(group) + " specified (group count 1).");
  }
}

TEST(CAudioParamStorageTest, SaveLoadRoundTrips) {
  struct Case {
    const char* name;
    CAudioParamLayout layout;
    Texts strings; // string and raw: texts / sizes per element
    Groups floats;
    i32 group;
  };
  // A group of -1 saves all groups; another number saves that group alone. The cases include empty
  // groups, empty texts and a raw item of size 0, where a count or length of zero has to survive
  // the trip.
  const Case cases[] = {
      {"float, all groups",
       {3, kAudioParamFloat, true, false},
       {},
       {{1, 2, 3, -4, 5e300, 1e-300}, {}, {7, 8, 9}},
       -1},
      {"float, one group", {1, kAudioParamFloat, false, false}, {}, {{1}, {2, 3}}, 1},
      {"float, no group", {1, kAudioParamFloat, false, false}, {}, {}, -1},
      {"string", kString1, {{"a", "", "b c"}, {}, {"d"}}, {}, -1},
      {"string, one group", kString1, {{"a"}, {"x", "y"}}, {}, 1},
      {"raw", kRaw1, {{"0", "64", "65"}, {"5000"}}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamStorage s;
    s.setLayout(c.layout);
    for (std::size_t g = 0; g < c.floats.size(); ++g)
      applyFloat(s, static_cast<i32>(g), 0, c.floats[g], true, c.layout.elementSize);
    // Empty groups are applied too, with a count of 0 and resize set, so that they exist in the
    // storage and are saved.
    for (std::size_t g = 0; g < c.strings.size(); ++g) {
      if (c.layout.dataType == kAudioParamString) {
        applyStrings(s, static_cast<i32>(g), 0, c.strings[g], true);
        continue;
      }
      CAudioParamData items;
      std::vector<f64> ids;
      for (const std::string& size : c.strings[g]) {
        CByteBuffer bytes;
        bytes.allocate(static_cast<u32>(std::stoul(size)));
        // Bytes that vary with their position make lost or shifted contents visible. The cast
        // wraps at 256, so index 37, with 259, stores 3.
        for (u32 i = 0; i < bytes.size(); ++i)
          bytes.data()[i] = static_cast<u8>(i * 7);
        ids.push_back(items.addRaw(bytes));
      }
      CAudioParamChange change;
      change.group = static_cast<i32>(g);
      change.count = static_cast<i32>(ids.size());
      change.resize = true;
      change.setLayout(c.layout);
      change.values = ids.empty() ? nullptr : ids.data();
      change.dataItems = &items;
      s.applyChange(change);
    }
    const std::vector<u8> bytes = saveBytes(s, c.group);

    CAudioParamStorage loaded;
    loaded.setLayout(c.layout);
    // For the float layouts the target starts with six groups, the last one filled. A load that
    // only overwrote the groups it read would leave some of them behind.
    applyFloat(loaded, 5, 0, std::vector<f64>(static_cast<std::size_t>(c.layout.elementSize), 1.0), true,
               c.layout.elementSize);
    EXPECT_NO_KEL_ERROR(loadBytes(loaded, bytes));
    Texts expected = describe(s);
    // A group saved alone comes back as the only group, at index 0, whatever its index was in the
    // source.
    if (c.group >= 0)
      expected = Texts{expected[static_cast<std::size_t>(c.group)]};
    EXPECT_EQ(describe(loaded), expected);
    // Saving again must give the same bytes. For raw layouts this is also the check on contents,
    // as describe shows an item's size rather than its bytes.
    EXPECT_EQ(saveBytes(loaded), bytes);
    // Every item of the loaded storage belongs to one element.
    i32 elements = 0;
    for (i32 g = 0; g < loaded.getGroupCount(); ++g)
      elements += loaded.getElementCount(g);
    if (c.layout.dataType != kAudioParamFloat) {
      EXPECT_EQ(loaded.getDataItems().getItemCount(), elements);
    }
  }
}

TEST(CAudioParamStorageTest, LoadKeepsDefaultsAndTheirItems) {
  CAudioParamData items;
  const f64 id = items.addString("def");
  CAudioParamChange record;
  record.group = CAudioParamChange::kLayoutGroup;
  record.count = 1;
  record.resize = true;
  record.setLayout(kString1);
  record.values = &id;
  record.dataItems = &items;
  CAudioParamStorage s;
  s.applyChange(record);
  // Before the load the table holds four items: the default, its copy in group 0, and "x" and "y"
  // in group 3. Afterwards two are left, "new" and the default's "def", so load has to release the
  // items of the groups without touching those of the defaults.
  applyStrings(s, 3, 0, {"x", "y"}, true);

  CAudioParamStorage other;
  other.setLayout(kString1);
  applyStrings(other, 0, 0, {"new"}, true);
  EXPECT_NO_KEL_ERROR(loadBytes(s, saveBytes(other)));
  EXPECT_EQ(describe(s), (Texts{{"new"}}));
  ASSERT_EQ(s.getDefaultCount(), 1);
  EXPECT_EQ(s.getDataItems().getString(CAudioParamStorage::valueToId(s.getDefaults()[0])).toStdString(),
            "def");
  EXPECT_EQ(s.getDataItems().getItemCount(), 2);
}

TEST(CAudioParamStorageTest, RefusedDataSetsLeaveTheStorageAsItWas) {
  struct Case {
    const char* name;
    CAudioParamLayout layout;
    std::vector<u8> bytes;
    std::string message; // empty: only that it fails
  };
  const std::vector<u8> goodItems = CBytes().u32v(1).u32v(1).u32v(1).str("a").bytes;
  // A data set starts with version, element size, data type and group count. The string case of
  // version 2 ends right after the version, so the version has to be judged before anything else
  // is read. Counts with the top bit set are negative as i32 but are reported unsigned. In the
  // case of the cut second group the first one reads well, and still nothing of it may stay.
  const Case cases[] = {
      {"version 2", kFloat1, CBytes().u32v(2).u32v(1).u32v(0).u32v(0).bytes,
       "Unsupported data set version 2."},
      {"version 2 (string)", kString1, CBytes().u32v(2).bytes, "Unsupported data set version 2."},
      {"element size 2 into 1", kFloat1, CBytes().u32v(1).u32v(2).u32v(0).u32v(0).bytes,
       "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0)."},
      {"string into raw", kRaw1, CBytes().u32v(1).u32v(1).u32v(1).u32v(0).append({0, 0, 0, 0}).bytes,
       "Unsupported storage format (esize=1, dtype=1; should be: esize=1, dtype=2)."},
      {"group count beyond the bytes", kFloat1, CBytes().u32v(1).u32v(1).u32v(0).u32v(1000).u32v(0).bytes,
       ""},
      {"negative group count", kFloat1, CBytes().u32v(1).u32v(1).u32v(0).u32v(0x80000000).bytes,
       "Invalid count 2147483648 in data set."},
      {"element count beyond the bytes", kFloat1,
       CBytes().u32v(1).u32v(1).u32v(0).u32v(1).u32v(5).f64v(1).bytes, ""},
      {"negative element count", kFloat1, CBytes().u32v(1).u32v(1).u32v(0).u32v(1).u32v(0xFFFFFFFF).bytes,
       "Invalid count 4294967295 in data set."},
      {"second group cut short", kFloat1,
       CBytes().u32v(1).u32v(1).u32v(0).u32v(2).u32v(1).f64v(1).u32v(1).bytes, ""},
      {"id absent from the items", kString1,
       CBytes().u32v(1).u32v(1).u32v(1).u32v(1).append(goodItems).u32v(1).u32v(2).bytes,
       "Unknown data item id 2 in data set."},
      {"item of type 3", kString1,
       CBytes().u32v(1).u32v(1).u32v(1).u32v(1).u32v(1).u32v(1).u32v(3).str("a").u32v(1).u32v(1).bytes,
       "Unknown data type 3 encountered"},
      {"ids cut short", kString1,
       CBytes().u32v(1).u32v(1).u32v(1).u32v(1).append(goodItems).u32v(2).u32v(1).bytes, ""},
      {"empty", kString1, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamStorage s;
    s.setLayout(c.layout);
    // The old contents differ from those in the refused data sets, so a partial load would show.
    if (c.layout.dataType == kAudioParamString) {
      applyStrings(s, 0, 0, {"keep", "me"}, true);
      applyStrings(s, 1, 0, {"too"}, true);
    } else if (c.layout.dataType == kAudioParamFloat) {
      applyFloat(s, 0, 0, {1, 2}, true);
      applyFloat(s, 1, 0, {3}, true);
    } else {
      CAudioParamData items;
      const f64 id = items.addEmptyRaw();
      CAudioParamChange change;
      change.count = 1;
      change.setLayout(c.layout);
      change.values = &id;
      change.dataItems = &items;
      s.applyChange(change);
    }
    const std::vector<u8> before = saveBytes(s);
    const i32 itemsBefore = s.getDataItems().getItemCount();
    // The last id is compared as well, because items added and removed again by a refused load
    // could leave the count right and still have used up ids.
    const i32 lastIdBefore = s.getDataItems().getLastId();

    CError* error = loadBytes(s, c.bytes);
    ASSERT_NE(error, nullptr);
    const std::string message = takeMessage(error);
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(saveBytes(s), before);
    EXPECT_EQ(s.getDataItems().getItemCount(), itemsBefore);
    EXPECT_EQ(s.getDataItems().getLastId(), lastIdBefore);

    // A stream that cannot tell its size refuses the same data set, reading
    // in bounded steps.
    CHiddenSizeInput hidden(c.bytes);
    CError* hiddenError = s.load(hidden);
    // Here just the failure is checked, not its message. The error still has to be released, which
    // destroyError does.
    EXPECT_NE(hiddenError, nullptr);
    destroyError(hiddenError);
    EXPECT_EQ(saveBytes(s), before);
  }
}

TEST(CAudioParamStorageTest, LyingCountsOnAnUnsizedStreamAreReadInSteps) {
  // Counts that promise gigabytes, followed by a few real values.
  const std::vector<u8> bytes =
      CBytes().u32v(1).u32v(1).u32v(0).u32v(1).u32v(0x7FFFFFFF).f64v(1).f64v(2).bytes;
  CAudioParamStorage s;
  s.setLayout(kFloat1);
  CHiddenSizeInput in(bytes);
  CError* error = s.load(in);
  ASSERT_NE(error, nullptr);
  destroyError(error);
  // The count claims 2147483647 elements of 8 bytes. It cannot be checked against a stream size,
  // so the largest single read must stay bounded whatever the count says.
  EXPECT_LE(in.largestRead, 4096u);
  EXPECT_EQ(s.getGroupCount(), 0);

  // The same data set through an unsized stream loads when it is whole.
  std::vector<f64> values(100000);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<f64>(i);
  CAudioParamStorage big;
  big.setLayout(kFloat1);
  applyFloat(big, 0, 0, values, true);
  CHiddenSizeInput whole(saveBytes(big));
  EXPECT_NO_KEL_ERROR(s.load(whole));
  EXPECT_EQ(groupValues(s, 0), values);
}

TEST(CAudioParamStorageTest, LoadNeedsALayout) {
  CAudioParamStorage s;
  // The data set is well formed, but a storage without a layout has element size 0, which no
  // longer matches it.
  CError* error = loadBytes(s, CBytes().u32v(1).u32v(1).u32v(0).u32v(0).bytes);
  EXPECT_EQ(takeMessage(error),
            "Unsupported storage format (esize=1, dtype=0; should be: esize=0, dtype=0).");
}

//==== serialised change records

TEST(CAudioParamStorageTest, ChangeRecordsRoundTrip) {
  CAudioParamData items;
  const f64 a = items.addString("alpha");
  items.addString("unused");
  const f64 b = items.addString("");
  // The order is id 3, the empty text, then id 1 twice. The record must therefore cope with a
  // repeated id and with an item, "unused", that no element refers to.
  const std::vector<f64> ids{b, a, a};
  const std::vector<f64> floats{1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    CAudioParamChange change;
  };
  // A change merely points at its values and items, so floats, ids and items have to outlive the
  // cases built here.
  auto make = [](i32 group, i32 first, i32 count, bool resize, CAudioParamLayout layout, const f64* values,
                 const CAudioParamData* data) {
    CAudioParamChange c;
    c.group = group;
    c.first = first;
    c.count = count;
    c.resize = resize;
    c.setLayout(layout);
    c.values = values;
    c.dataItems = data;
    return c;
  };
  const Case cases[] = {
      {"float", make(2, 1, 3, true, {2, kAudioParamFloat, true, true}, floats.data(), nullptr)},
      {"layout record", make(CAudioParamChange::kLayoutGroup, 0, 6, true, kFloat1, floats.data(), nullptr)},
      {"no elements", make(0, 4, 0, true, kFloat1, nullptr, nullptr)},
      {"strings", make(1, 0, 3, false, kString1, ids.data(), &items)},
  };
  // Its address serves as a recognisable source; the number itself is not used.
  int marker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWriteSeqBuffer out;
    EXPECT_NO_KEL_ERROR(CAudioParamStorage::writeValues(c.change, out));
    const std::vector<u8> bytes = takeBytes(out);
    CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
    CAudioParamChangeBuffer buffer;
    buffer.values().add(99); // old contents are dropped
    CAudioParamChange read;
    EXPECT_NO_KEL_ERROR(CAudioParamStorage::readValues(buffer, in, read, &marker));
    // The reader must end exactly at the last byte, neither short of it nor beyond.
    EXPECT_EQ(in.position(), in.size());
    EXPECT_EQ(read.group, c.change.group);
    EXPECT_EQ(read.first, c.change.first);
    EXPECT_EQ(read.count, c.change.count);
    EXPECT_EQ(read.resize, c.change.resize);
    EXPECT_EQ(read.getLayout(), c.change.getLayout());
    EXPECT_EQ(read.source, &marker);
    // The change that was read points into the buffer, so the buffer has to live as long as the
    // change is in use.
    EXPECT_EQ(read.dataItems, &buffer.dataItems());
    // The count is in elements, so the float case with count 3 and element size 2 compares six
    // values.
    const std::size_t n = static_cast<std::size_t>(c.change.count * c.change.elementSize);
    if (n == 0) {
      EXPECT_EQ(read.values, nullptr);
      continue;
    }
    ASSERT_NE(read.values, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      if (c.change.dataType == kAudioParamFloat) {
        EXPECT_EQ(read.values[i], c.change.values[i]);
      } else {
        // Ids 1, 2, 3 in element order, each with its own copy.
        EXPECT_EQ(read.values[i], static_cast<f64>(i + 1));
        EXPECT_EQ(read.dataItems->getString(static_cast<i32>(read.values[i])),
                  items.getString(static_cast<i32>(c.change.values[i])));
      }
    }
  }
}

TEST(CAudioParamStorageTest, ReadValuesRefusesMalformedRecords) {
  // Builds the eight-word header that comes before the values. The arguments fill five of the
  // words and the others stay 0.
  auto header = [](u32 group, u32 first, u32 count, u32 esize, u32 dtype) {
    return CBytes().u32v(group).u32v(first).u32v(count).u32v(0).u32v(esize).u32v(dtype).u32v(0).u32v(0);
  };
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string message; // empty: only that it fails
  };
  // The three layout cases end with the header, so the layout has to be refused before values are
  // read. In a change record the ids come before the item table, the reverse of a storage data
  // set: the unknown id case gives the id 5 and then a table holding just item 1. The range case
  // adds 1 to 2147483647, which does not fit an i32.
  const Case cases[] = {
      {"element size 0", header(0, 0, 1, 0, 0).bytes,
       "Invalid value layout (esize=0, dtype=0) in change record."},
      {"data type 3", header(0, 0, 1, 1, 3).bytes,
       "Invalid value layout (esize=1, dtype=3) in change record."},
      {"string of element size 2", header(0, 0, 1, 2, 1).bytes,
       "Invalid value layout (esize=2, dtype=1) in change record."},
      {"group out of bounds", header(70000, 0, 1, 1, 0).f64v(1).bytes,
       "Invalid group 70000 in change record."},
      {"negative group", header(0xFFFFFFFF, 0, 1, 1, 0).f64v(1).bytes,
       "Invalid group 4294967295 in change record."},
      {"first far away", header(0, 0x7FFFFFFF, 1, 1, 0).f64v(1).bytes,
       "Invalid element range 2147483647 + 1 in change record."},
      {"values cut short", header(0, 0, 3, 1, 0).f64v(1).bytes, ""},
      {"unknown id", header(0, 0, 1, 1, 1).u32v(5).u32v(1).u32v(1).u32v(1).str("a").bytes,
       "Unknown data item id 5 in change record."},
      {"items cut short", header(0, 0, 1, 1, 1).u32v(1).u32v(1).bytes, ""},
      {"header cut short", CBytes().u32v(0).u32v(0).bytes, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMemoryReader in(c.bytes.data(), static_cast<i32>(c.bytes.size()));
    CAudioParamChangeBuffer buffer;
    CAudioParamChange change;
    CError* error = CAudioParamStorage::readValues(buffer, in, change, nullptr);
    ASSERT_NE(error, nullptr);
    const std::string message = takeMessage(error);
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    CHiddenSizeInput hidden(c.bytes);
    // Buffer and change are used again after a failed read, and the same record must fail once
    // more when the input cannot tell its size.
    CError* hiddenError = CAudioParamStorage::readValues(buffer, hidden, change, nullptr);
    EXPECT_NE(hiddenError, nullptr);
    destroyError(hiddenError);
  }
}

TEST(CAudioParamStorageTest, ReadChangeAppliesLikeTheOriginal) {
  CAudioParamStorage s;
  s.setLayout(kString1);
  applyStrings(s, 0, 0, {"a", "b"}, true);
  CAudioParamData items;
  const f64 id = items.addString("c");
  CAudioParamChange change;
  change.group = 0;
  // The group has two elements, so writing at 3 leaves element 2 as a gap that has to be filled
  // when the change is applied.
  change.first = 3;
  change.count = 1;
  change.setLayout(kString1);
  change.values = &id;
  change.dataItems = &items;
  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(CAudioParamStorage::writeValues(change, out));
  const std::vector<u8> bytes = takeBytes(out);
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioParamChangeBuffer buffer;
  CAudioParamChange read;
  EXPECT_NO_KEL_ERROR(CAudioParamStorage::readValues(buffer, in, read, nullptr));
  // Applied while the buffer is still alive, as the change refers to the buffer's items.
  s.applyChange(read);
  // No defaults: the gap element gets an empty text.
  EXPECT_EQ(describe(s), (Texts{{"a", "b", "", "c"}}));
}

//==== default values text

struct DefCase {
  // Semicolons separate groups, commas separate elements, and in float texts with an element size
  // above 1 blanks separate components. A string element keeps its blanks.
  const char* text;
  i32 elementSize;
  i32 dataType;
  Texts groups;        // on success
  std::string message; // on failure
};

TEST(CAudioParamStorageTest, ParseDefValues) {
  paramtest::CSharedConverters shared;
  const std::string parseError = "Default values parsing error.";
  // The position in a message is the index of the separator, or of the end of the text, where an
  // element was still incomplete: "1,2" with element size 2 stops at the comma, 1, and "1 2,3" at
  // the end, 5. An empty text is an error for floats but one empty element for string and raw. Raw
  // elements get empty items whatever the text says.
  const DefCase cases[] = {
      {"0", 1, kAudioParamFloat, {{"0.000000"}}, ""},
      {"0;0.5", 1, kAudioParamFloat, {{"0.000000"}, {"0.500000"}}, ""},
      {"400,4000", 1, kAudioParamFloat, {{"400.000000", "4000.000000"}}, ""},
      {"1 2,3 4", 2, kAudioParamFloat, {{"1.000000", "2.000000", "3.000000", "4.000000"}}, ""},
      {"1 2;3 4,5 6",
       2,
       kAudioParamFloat,
       {{"1.000000", "2.000000"}, {"3.000000", "4.000000", "5.000000", "6.000000"}},
       ""},
      {"1e6", 1, kAudioParamFloat, {{"10000.000000"}}, ""}, // limited to the range
      {"1 2,3", 2, kAudioParamFloat, {}, "Not enough default elements at pos 5."},
      {"1,2", 2, kAudioParamFloat, {}, "Not enough default elements at pos 1."},
      {"1 2;3", 2, kAudioParamFloat, {}, "Not enough default elements at pos 5."},
      {"1 2 3", 2, kAudioParamFloat, {}, parseError},
      {"1 2;", 2, kAudioParamFloat, {}, parseError}, // the empty last token is unreadable
      {"1  2", 3, kAudioParamFloat, {}, parseError}, // two blanks: an empty token
      {"x", 1, kAudioParamFloat, {}, parseError},
      {"1 2", 1, kAudioParamFloat, {}, parseError}, // blanks belong to the token
      {"", 1, kAudioParamFloat, {}, parseError},
      {"L,R,IN3", 1, kAudioParamString, {{"L", "R", "IN3"}}, ""},
      {"a b,c", 1, kAudioParamString, {{"a b", "c"}}, ""},
      {"x;;y", 1, kAudioParamString, {{"x"}, {""}, {"y"}}, ""},
      {"", 1, kAudioParamString, {{""}}, ""},
      {"", 1, kAudioParamRaw, {{"#0"}}, ""},
      {"anything,else", 1, kAudioParamRaw, {{"#0", "#0"}}, ""},
  };
  for (const DefCase& c : cases) {
    SCOPED_TRACE(std::string("[") + c.text + "] esize " + std::to_string(c.elementSize));
    CAudioParamInfo info;
    if (c.dataType == kAudioParamFloat) {
      paramtest::makeFloatInfo(info, std::vector<f64>(static_cast<std::size_t>(c.elementSize), -10000.0),
                               std::vector<f64>(static_cast<std::size_t>(c.elementSize), 10000.0));
    } else {
      info.setElementSize(c.elementSize);
      info.setDataType(c.dataType);
    }
    // The flag does not limit the parser, since texts with semicolons still produce several
    // groups. It also makes the layout comparison below cover a field that is not false.
    info.setSingleGroup(true);
    CAudioParamStorage& s = info.defaultValues();
    CError* error = s.parseDefValues(CString(c.text), info);
    // The layout is checked before success or failure is told apart, because a failed parse must
    // leave it set too.
    EXPECT_TRUE(s.hasLayout());
    EXPECT_EQ(s.getLayout(), info.getLayout());
    if (!c.message.empty()) {
      EXPECT_EQ(takeMessage(error), c.message);
      continue;
    }
    EXPECT_NO_KEL_ERROR(error);
    EXPECT_EQ(describe(s), c.groups);
    // After a successful parse the defaults equal group 0 alone; the later groups do not
    // contribute.
    EXPECT_EQ(defaults(s), groupValues(s, 0));
  }
}

TEST(CAudioParamStorageTest, ParseDefValuesKeepsWhatWasParsedOnFailure) {
  paramtest::CSharedConverters shared;
  CAudioParamInfo info;
  paramtest::makeFloatInfo(info, {-100, -100}, {100, 100});
  CAudioParamStorage& s = info.defaultValues();
  CError* error = s.parseDefValues("1 2;3 4,5", info);
  // The text is nine characters long and ends where the second component of the last element is
  // due, hence position 9.
  EXPECT_EQ(takeMessage(error), "Not enough default elements at pos 9.");
  EXPECT_EQ(s.getGroupCount(), 2);
  EXPECT_EQ(groupValues(s, 0), (std::vector<f64>{1, 2}));
  // The unfinished element stays in the group, with 0 for the component that was not read.
  EXPECT_EQ(groupValues(s, 1), (std::vector<f64>{3, 4, 5, 0}));
  // The defaults are still empty after the error although group 0 was complete, so callers cannot
  // rely on them when parsing fails.
  EXPECT_EQ(s.getDefaultCount(), 0);
}

} // namespace
} // namespace kel
