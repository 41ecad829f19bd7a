// The drawn-record arrays: records stay where they are while the array grows,
// only new records start zeroed, the surplus goes on shrinking, and the
// pointer array grows by the rule n + n x 10 / 16 + 1.

#include "UI/Text/CTextDrawnRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

struct CRecord {
  i32 value = 0;
  f64 where = 0.0;
};

TEST(CTextDrawnRecordsTest, RecordsAreReusedAndOnlyNewOnesStartZeroed) {
  CTextDrawnRecords<CRecord> records;
  records.resize(3);
  for (i32 i = 0; i < 3; ++i)
    records[static_cast<std::size_t>(i)].value = i + 1;
  const CRecord* second = &records[1];
  records.resize(40);
  EXPECT_EQ(&records[1], second);
  EXPECT_EQ(records[2].value, 3);
  EXPECT_EQ(records[39].value, 0);
  // Shrinking keeps the first records; growing again gives zeroed ones past them.
  records.resize(2);
  records.resize(4);
  std::vector<i32> values;
  for (const CRecord& r : records)
    values.push_back(r.value);
  EXPECT_EQ(values, (std::vector<i32>{1, 2, 0, 0}));
  records.resize(-5);
  EXPECT_TRUE(records.empty());
}

TEST(CTextDrawnRecordsTest, ThePointerArrayGrowsByTenSixteenthsPlusOne) {
  struct Case {
    i32 wanted;
    i32 capacity;
  };
  // 0 -> 1 -> 2 -> 4 -> 7 -> 12 -> 20 -> 33
  const Case cases[] = {{1, 1}, {2, 2}, {3, 4}, {5, 7}, {13, 20}, {21, 33}, {8, 33}};
  CTextDrawnRecords<CRecord> records;
  for (const Case& c : cases) {
    records.resize(c.wanted);
    EXPECT_EQ(records.count(), c.wanted);
    EXPECT_EQ(records.capacity(), c.capacity) << c.wanted;
  }
}

} // namespace
} // namespace kel
