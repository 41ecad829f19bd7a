/*
 * Exercises the id-keyed table of text and raw items through its public interface and its saved
 * bytes. Tables are filled by adds, copies or a load, then checked through a compact description
 * that lists the items in ascending id order. Round trips pass a table through the save and load
 * helpers and compare both the items and the bytes of a second save. Malformed input is loaded
 * twice, from plain memory and from a stream that hides its size, and must give an error both
 * times.
 */
#include "Audio/Params/CAudioParamData.h"

#include "Support/CAudioParamTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using paramtest::CBytes;
using paramtest::CHiddenSizeInput;
using paramtest::takeBytes;
using paramtest::takeMessage;

std::vector<u8> saveTable(const CAudioParamData& table) {
  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(table.save(out));
  return takeBytes(out);
}

// The reader only borrows the bytes, so they must outlive the call. A null result means success;
// otherwise the caller has to consume or destroy the returned error.
CError* loadTable(CAudioParamData& table, const std::vector<u8>& bytes) {
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  return table.load(in);
}

// "id:s:text" or "id:r:<size>" per item, ascending.
std::vector<std::string> describe(const CAudioParamData& table) {
  std::vector<std::string> items;
  for (auto* node = table.getItems().first(); node != nullptr; node = CAudioParamData::ItemMap::next(node)) {
    const std::string id = std::to_string(node->key);
    if (node->value->getType() == kAudioParamString)
      items.push_back(id + ":s:" + table.getString(node->key).toStdString());
    else
      items.push_back(id + ":r:" + std::to_string(table.getRaw(node->key).size()));
  }
  return items;
}

// Byte i holds fill + i modulo 256, so a test can work out any byte from the size and the fill:
// block(70, 1) ends in 70.
CByteBuffer block(u32 size, u8 fill) {
  CByteBuffer b;
  b.allocate(size);
  for (u32 i = 0; i < size; ++i)
    b.data()[i] = static_cast<u8>(fill + i);
  return b;
}

TEST(CAudioParamDataTest, IdsGrowAndAreNeverReused) {
  CAudioParamData table;
  EXPECT_EQ(table.addString("a"), 1);
  EXPECT_EQ(table.addString("b"), 2);
  EXPECT_EQ(table.addString("c"), 3);
  table.remove(2);
  table.remove(42); // absent: ignored
  // Two items are left at this point, yet the new id is 4: ids follow the last one handed out, not
  // the item count or the gap at 2.
  EXPECT_EQ(table.addEmptyRaw(), 4);
  EXPECT_EQ(table.getLastId(), 4);
  EXPECT_EQ(describe(table), (std::vector<std::string>{"1:s:a", "3:s:c", "4:r:0"}));
}

TEST(CAudioParamDataTest, CopyItemClonesUnderTheTargetsNextId) {
  CAudioParamData source;
  source.addString("x");
  // addRaw empties the buffer it is given, so it needs a named one; the lambda keeps that spent
  // buffer out of the test's scope.
  const i32 raw = [&] {
    CByteBuffer b = block(70, 1);
    return source.addRaw(b);
  }();
  CAudioParamData target;
  target.addString("first");
  // Source ids 2 and 1 become 2 and 3 here, because the target already holds id 1 and numbers
  // copies in the order they arrive.
  EXPECT_EQ(target.copyItem(raw, source), 2);
  EXPECT_EQ(target.copyItem(1, source), 3);
  EXPECT_EQ(source.getLastId(), 2);
  // A clone, not a share: removing the source's item leaves the copy.
  source.remove(raw);
  ASSERT_EQ(target.getRaw(2).size(), 70u);
  EXPECT_EQ(target.getRaw(2).data()[69], 70);
  // An id the source does not hold adds nothing.
  EXPECT_EQ(target.copyItem(99, source), 0);
  // The failed copy must not use up an id either, so the last id stays at 3.
  EXPECT_EQ(target.getLastId(), 3);
  EXPECT_EQ(target.getItemCount(), 3);
}

TEST(CAudioParamDataTest, GettersOfTheWrongTypeGiveEmptyValues) {
  CAudioParamData table;
  const i32 text = table.addString("text");
  CByteBuffer b = block(3, 7);
  const i32 raw = table.addRaw(b);
  EXPECT_TRUE(table.getString(raw).isEmpty());
  EXPECT_EQ(table.getRaw(text).size(), 0u);
  EXPECT_TRUE(table.getString(1000).isEmpty());
  EXPECT_EQ(table.getRaw(1000).size(), 0u);
  EXPECT_EQ(table.getString(text).toStdString(), "text");
  EXPECT_EQ(table.getRaw(raw).size(), 3u);
}

TEST(CAudioParamDataTest, AddRawTakesTheBlockOver) {
  for (u32 size : {0u, 64u, 65u, 5000u}) {
    SCOPED_TRACE(size);
    CAudioParamData table;
    CByteBuffer b = block(size, 3);
    const i32 id = table.addRaw(b);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.isInline()); // no storage left behind
    ASSERT_EQ(table.getRaw(id).size(), size);
    EXPECT_EQ(table.getRaw(id).isInline(), size <= CByteBuffer::kInlineBytes);
    if (size > 0) {
      EXPECT_EQ(table.getRaw(id).data()[0], 3);
      // The fill wraps for the largest block: 3 + 4999 = 5002, which is 138 as a byte.
      EXPECT_EQ(table.getRaw(id).data()[size - 1], static_cast<u8>(3 + size - 1));
    }
  }
}

TEST(CAudioParamDataTest, AssignMakesADeepCopy) {
  CAudioParamData a;
  a.addString("one");
  a.addString("two");
  a.remove(1);
  CAudioParamData b;
  b.addString("old");
  b.assign(a);
  // The target's own item 1 is gone, and the last id comes over as 2 although only one item was
  // copied.
  EXPECT_EQ(b.getLastId(), 2);
  EXPECT_EQ(describe(b), (std::vector<std::string>{"2:s:two"}));
  a.remove(2);
  EXPECT_EQ(b.getString(2).toStdString(), "two");
}

TEST(CAudioParamDataTest, SaveWritesTheDataSetLayout) {
  CAudioParamData table;
  table.addString("ab");
  CByteBuffer b = block(2, 9);
  table.addRaw(b);
  table.addString("");
  table.remove(1);
  // The item count comes first, then for each item its id, its type (1 for text, 2 for raw) and
  // its content. The removed item 1 leaves no trace, so the count is 2 and the ids start at 2.
  const std::vector<u8> expected =
      CBytes().u32v(2).u32v(2).u32v(2).raw({9, 10}).u32v(3).u32v(1).str("").bytes;
  EXPECT_EQ(saveTable(table), expected);
}

TEST(CAudioParamDataTest, SaveLoadRoundTrips) {
  struct Case {
    const char* name;
    void (*fill)(CAudioParamData&);
  };
  const Case cases[] = {
      {"empty", [](CAudioParamData&) {}},
      {"texts",
       [](CAudioParamData& t) {
         t.addString("plain");
         t.addString("");
         t.addString(CString::fromUTF8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"));
       }},
      {"blocks at the inline edge",
       [](CAudioParamData& t) {
         for (u32 size : {0u, 1u, 64u, 65u, 4100u}) {
           // The cast keeps the low byte of the size, so the 4100-byte block starts at 4.
           CByteBuffer b = block(size, static_cast<u8>(size));
           t.addRaw(b);
         }
       }},
      {"gaps and a removed highest id",
       [](CAudioParamData& t) {
         for (int i = 0; i < 9; ++i)
           t.addString(CString::fromInt(i));
         t.remove(1);
         t.remove(4);
         // The nine texts got ids 1 to 9. Removing 9 leaves 8 as the highest saved id while the
         // table itself has already handed out 9.
         t.remove(9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamData table;
    c.fill(table);
    const std::vector<u8> bytes = saveTable(table);
    CAudioParamData loaded;
    // An item present beforehand shows that loading replaces the content instead of adding to it,
    // even when the saved table is empty.
    loaded.addString("replaced");
    EXPECT_NO_KEL_ERROR(loadTable(loaded, bytes));
    EXPECT_EQ(describe(loaded), describe(table));
    // The last id is the highest id saved, not the highest handed out before.
    const auto* last = table.getItems().first();
    // Stays 0 for the empty table, which is also the last id expected after loading one. Otherwise
    // the ascending walk leaves the highest key here.
    i32 highest = 0;
    for (; last != nullptr;
         last = CAudioParamData::ItemMap::next(const_cast<CAudioParamData::ItemMap::Node*>(last)))
      highest = last->key;
    EXPECT_EQ(loaded.getLastId(), highest);
    EXPECT_EQ(saveTable(loaded), bytes);
    for (auto* n = table.getItems().first(); n != nullptr; n = CAudioParamData::ItemMap::next(n)) {
      if (n->value->getType() == kAudioParamRaw) {
        const CByteBuffer& a = table.getRaw(n->key);
        const CByteBuffer& l = loaded.getRaw(n->key);
        ASSERT_EQ(a.size(), l.size());
        // Empty blocks skip memcmp, since their data pointer may be null and memcmp must not be
        // given null even for zero bytes.
        EXPECT_TRUE(a.size() == 0 || std::memcmp(a.data(), l.data(), a.size()) == 0);
      }
    }
  }
}

TEST(CAudioParamDataTest, LoadedIdsSetTheNextId) {
  CAudioParamData table;
  EXPECT_NO_KEL_ERROR(
      loadTable(table, CBytes().u32v(2).u32v(5).u32v(1).str("a").u32v(9).u32v(1).str("b").bytes));
  EXPECT_EQ(table.addString("c"), 10);
  // A data set with a count of 0 is valid: it clears the table and takes the last id from 9 or 10
  // back to 0.
  EXPECT_NO_KEL_ERROR(loadTable(table, CBytes().u32v(0).bytes));
  EXPECT_EQ(table.getLastId(), 0);
  EXPECT_EQ(table.getItemCount(), 0);
}

TEST(CAudioParamDataTest, LoadReadsEdgeCasesOfItems) {
  CAudioParamData table;
  // One blank reads back as the empty text; a repeated id replaces the item before it.
  // clang-format off
  EXPECT_NO_KEL_ERROR(loadTable(table, CBytes()
      .u32v(4)
      .u32v(1).u32v(1).str(" ")
      .u32v(2).u32v(1).str("  ")
      .u32v(3).u32v(1).str("old")
      .u32v(3).u32v(2).raw({1, 2, 3})
      .bytes));
  // clang-format on
  EXPECT_EQ(describe(table), (std::vector<std::string>{"1:s:", "2:s:  ", "3:r:3"}));
  // The highest id that the next add cannot overflow from.
  EXPECT_NO_KEL_ERROR(loadTable(table, CBytes().u32v(1).u32v(0x7FFFFFFE).u32v(1).str("top").bytes));
  // 0x7FFFFFFE is the largest id a load accepts, so this add lands exactly on the largest i32.
  EXPECT_EQ(table.addString("next"), 0x7FFFFFFF);
}

TEST(CAudioParamDataTest, LoadRefusesMalformedDataSets) {
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    std::string message; // empty: only that it fails
  };
  // Refused ids are reported as unsigned numbers, so the bits of -1 appear as 4294967295.
  const Case cases[] = {
      {"type 3", CBytes().u32v(1).u32v(1).u32v(3).str("x").bytes, "Unknown data type 3 encountered"},
      {"type 0", CBytes().u32v(1).u32v(1).u32v(0).str("").bytes, "Unknown data type 0 encountered"},
      {"id at the top of the range", CBytes().u32v(1).u32v(0x7FFFFFFF).u32v(1).str("x").bytes,
       "Invalid data item id 2147483647 encountered"},
      {"negative id", CBytes().u32v(1).u32v(0xFFFFFFFF).u32v(1).str("x").bytes,
       "Invalid data item id 4294967295 encountered"},
      {"count beyond the bytes", CBytes().u32v(0xFFFFFFFF).u32v(1).u32v(1).str("x").bytes, ""},
      {"empty input", {}, ""},
      {"cut in a text", CBytes().u32v(1).u32v(1).u32v(1).u32v(10).append({'a', 'b'}).bytes, ""},
      {"cut in a block", CBytes().u32v(1).u32v(1).u32v(2).u32v(100000).append({1, 2}).bytes, ""},
      {"text too long", CBytes().u32v(1).u32v(1).u32v(1).u32v(61441).bytes, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioParamData table;
    CError* error = loadTable(table, c.bytes);
    // Stops before takeMessage when a load wrongly succeeds, as there would be no error to take
    // the message from.
    ASSERT_NE(error, nullptr);
    const std::string message = takeMessage(error);
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    // The same through a stream that cannot tell its size.
    CHiddenSizeInput hidden(c.bytes);
    CAudioParamData again;
    CError* hiddenError = again.load(hidden);
    EXPECT_NE(hiddenError, nullptr);
    destroyError(hiddenError);
    // A claimed length must not set the size of a single read: the block that announces 100000
    // bytes but holds two may only be requested in pieces of up to 65536.
    EXPECT_LE(hidden.largestRead, 65536u);
  }
}

} // namespace
} // namespace kel
