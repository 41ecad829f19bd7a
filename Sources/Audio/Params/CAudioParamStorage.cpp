/*
 * Keeps the values of one parameter as groups of elements, with one pool block of doubles per
 * group. For string and raw types an element holds no value but the id of an item in dataItems_,
 * so code that drops or replaces elements has to release their items first and give the new ones
 * items of their own. The layout in elementSize_ and dataType_ decides how a block is read and
 * must be set before changes or data sets are accepted. Values arrive through applyChange, load or
 * parseDefValues. Change records cross a stream through writeValues and readValues, while save and
 * load handle whole data sets in a different byte order of parts.
 */
#include "Audio/Params/CAudioParamStorage.h"

#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CMemPool.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kel {

namespace {

// The first field save writes; load refuses a data set with another number before it reads
// anything else.
constexpr u32 kStorageVersion = 1;
constexpr i64 kI32Max = std::numeric_limits<i32>::max();
// Bytes of one chunk when values are converted between memory and a stream.
constexpr u32 kChunkBytes = 4096;
// Values added at a time (at least) while reading a run whose size the
// stream cannot vouch for: storage grows only as values actually arrive.
constexpr u64 kUncheckedValues = 65536;

// The next step of a run of count units (elements of unitValues values each)
// of which done have been read: everything when the stream vouched for it,
// else about as much as was read already, at least kUncheckedValues values.
u32 nextStep(u32 count, u32 done, u64 unitValues, bool known) {
  // Without a vouched size the steps roughly double the run. For 1000000 single values the steps
  // are 65536, 65536, 131072, 262144 and 475712, the last one cut to what is left. A false count
  // thus costs memory only in proportion to the data that really arrived.
  if (known)
    return count - done;
  const u64 values = std::max<u64>(static_cast<u64>(done) * unitValues, kUncheckedValues);
  // Turns values into whole elements: with 3 values per element the first step is 65536 / 3 =
  // 21845 elements. The outer max keeps the step at one element or more, since a step of 0 would
  // make the reading loops run forever.
  const u64 units = std::max<u64>(values / std::max<u64>(unitValues, 1), 1);
  return static_cast<u32>(std::min<u64>(count - done, units));
}

// Bytes of count items of itemBytes each; false when the product does not fit 64 bits.
bool byteCount(u64 count, u64 itemBytes, u64& bytes) {
  // Dividing the limit tests the product without computing it, so the multiplication below cannot
  // wrap round to a small byte count.
  if (itemBytes != 0 && count > std::numeric_limits<u64>::max() / itemBytes)
    return false;
  bytes = count * itemBytes;
  return true;
}

// Converts through a stack buffer of 4096 bytes, so 512 values go out per write: 1000 values take
// one write of 512 and one of 488. With count 0 nothing is written and values may be null.
CError* writeDoubles(COutputStream& out, const f64* values, u64 count) {
  u8 chunk[kChunkBytes];
  while (count > 0) {
    const u64 step = std::min<u64>(count, kChunkBytes / sizeof(f64));
    for (u64 i = 0; i < step; ++i)
      streamdetail::toBytes<f64>(chunk + i * sizeof(f64), values[i], false);
    KEL_TRY(out.write(chunk, static_cast<u32>(step * sizeof(f64))));
    values += step;
    count -= step;
  }
  return nullptr;
}

// Counterpart of writeDoubles with the same chunk size. When a read fails, the values of earlier
// chunks are already in the target, so callers count elements only after success.
CError* readDoubles(CInputStream& in, f64* values, u64 count) {
  u8 chunk[kChunkBytes];
  while (count > 0) {
    const u64 step = std::min<u64>(count, kChunkBytes / sizeof(f64));
    KEL_TRY(in.read(chunk, static_cast<u32>(step * sizeof(f64))));
    for (u64 i = 0; i < step; ++i)
      values[i] = streamdetail::fromBytes<f64>(chunk + i * sizeof(f64), false);
    values += step;
    count -= step;
  }
  return nullptr;
}

// Same scheme for ids, 1024 to a chunk. readGroup hands in the front of a block of doubles as the
// target, and readValues a separate array.
CError* readU32s(CInputStream& in, u32* values, u64 count) {
  u8 chunk[kChunkBytes];
  while (count > 0) {
    const u64 step = std::min<u64>(count, kChunkBytes / sizeof(u32));
    KEL_TRY(in.read(chunk, static_cast<u32>(step * sizeof(u32))));
    for (u64 i = 0; i < step; ++i)
      values[i] = streamdetail::fromBytes<u32>(chunk + i * sizeof(u32), false);
    values += step;
    count -= step;
  }
  return nullptr;
}

// Whether a stored id names an item of items.
bool isKnownId(u32 id, const CAudioParamData& items) {
  // The limit is tested first, on the unsigned id, so contains is asked only about ids below
  // kIdLimit.
  return id < CAudioParamData::kIdLimit && items.contains(static_cast<i32>(id));
}

// An empty item of the storage's type, for an element that has no item to copy.
i32 addEmptyItem(CAudioParamData& table, i32 dataType) {
  return dataType == kAudioParamString ? table.addString(emptyString) : table.addEmptyRaw();
}

// Copies source's item of id into target; an element whose item is missing
// still gets an item of its own (empty), so every element keeps one.
i32 copyOrEmpty(CAudioParamData& target, f64 value, const CAudioParamData* source, i32 dataType) {
  // Id 0 stands for "no item" here: a null source gives it at once, and a 0 from copyItem is
  // treated the same way. Both cases end in a new empty item.
  const i32 id = source != nullptr ? target.copyItem(CAudioParamStorage::valueToId(value), *source) : 0;
  return id != 0 ? id : addEmptyItem(target, dataType);
}

CError* formatError(u32 elementSize, u32 dataType, i32 ownSize, i32 ownType) {
  return KEL_ERROR(
      "@kelstr_CAudioParamStorage_load_FormatError Unsupported storage format (esize=%1, dtype=%2; "
      "should be: esize=%3, dtype=%4).",
      CString::fromInt64(elementSize), CString::fromInt64(dataType), CString::fromInt(ownSize),
      CString::fromInt(ownType));
}

CError* countError(u32 count) {
  return KEL_ERROR("@kelstr_CAudioParamStorage_load_CountError Invalid count %1 in data set.",
                   CString::fromInt64(count));
}

CError* idError(u32 id) {
  return KEL_ERROR("@kelstr_CAudioParamStorage_load_IdError Unknown data item id %1 in data set.",
                   CString::fromInt64(id));
}

} // namespace

//==== construction and layout

CAudioParamStorage::~CAudioParamStorage() {
  freeGroups();
}

// Only float elements may have several values. String and raw elements are exactly one id wide,
// and the loops that index such a group with the bare element number depend on that.
bool CAudioParamStorage::isValidLayout(const CAudioParamLayout& layout) noexcept {
  if (layout.elementSize < 1)
    return false;
  if (layout.dataType == kAudioParamFloat)
    return true;
  return (layout.dataType == kAudioParamString || layout.dataType == kAudioParamRaw) &&
         layout.elementSize == 1;
}

// Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
// Anything that cannot be an id gives 0.
i32 CAudioParamStorage::valueToId(f64 value) noexcept {
  if (!std::isfinite(value))
    return 0;
  const f64 rounded = value >= 0.0 ? std::floor(value + 0.5) : -std::floor(0.5 - value);
  // The range is tested before the cast, because converting a double outside the i32 range is
  // undefined behaviour.
  if (rounded < static_cast<f64>(std::numeric_limits<i32>::min()) || rounded > static_cast<f64>(kI32Max))
    return 0;
  return static_cast<i32>(rounded);
}

// Frees the value blocks only. Items named by the ids in them stay in dataItems_, so a caller that
// keeps the table must remove them first, while the ids can still be read.
void CAudioParamStorage::freeGroups() {
  for (i32 g = groupCount_ - 1; g >= 0; --g) {
    if (groupValues_[g] != nullptr)
      memPoolFree(groupValues_[g]);
  }
  groupValues_ = CSmallArray<f64*>();
  elementCounts_ = CSmallArray<i32>();
  groupCount_ = 0;
}

// Drops groups, items and defaults together, since ids in the first and last mean nothing without
// the table. The layout and hasLayout_ stay.
void CAudioParamStorage::clear() {
  freeGroups();
  dataItems_.clear();
  defaults_ = CSmallArray<f64>();
}

// Clears first: existing blocks are spaced by the old element size, and their numbers may be ids
// under one data type and plain values under another.
void CAudioParamStorage::setLayout(const CAudioParamLayout& layout) {
  clear();
  elementSize_ = layout.elementSize;
  dataType_ = layout.dataType;
  singleGroup_ = layout.singleGroup ? 1 : 0;
  singleElement_ = layout.singleElement ? 1 : 0;
  hasLayout_ = 1;
}

//==== groups

i32 CAudioParamStorage::getElementCount(i32 group) const noexcept {
  return group >= 0 && group < groupCount_ ? elementCounts_[group] : 0;
}

const f64* CAudioParamStorage::getGroupValues(i32 group) const noexcept {
  return group >= 0 && group < groupCount_ ? groupValues_[group] : nullptr;
}

f64* CAudioParamStorage::getGroupValues(i32 group) noexcept {
  return group >= 0 && group < groupCount_ ? groupValues_[group] : nullptr;
}

// Negative counts are taken as 0. Groups added here start without a block and with no elements;
// reserveElements allocates the block when the first elements come.
i32 CAudioParamStorage::setGroupCount(i32 n) {
  if (n < 0)
    n = 0;
  if (n > groupCount_) {
    groupValues_.setCount(n);
    elementCounts_.setCount(n);
  } else if (n < groupCount_) {
    // Each dropped group gives up its items before its block, because the ids are read from that
    // block.
    for (i32 g = groupCount_ - 1; g >= n; --g) {
      if (isItemType())
        removeItems(g, 0, elementCounts_[g]);
      if (groupValues_[g] != nullptr)
        memPoolFree(groupValues_[g]);
      groupValues_[g] = nullptr;
    }
    groupValues_.setCount(n);
    elementCounts_.setCount(n);
  }
  groupCount_ = n;
  return groupCount_;
}

// Makes room only: the element count is left alone and new space is not initialised, so the caller
// fills it. The block may move, so pointers into the group must be fetched again afterwards.
void CAudioParamStorage::reserveElements(i32 g, i32 elements) {
  const std::size_t bytes =
      static_cast<std::size_t>(elements) * static_cast<std::size_t>(elementSize_) * sizeof(f64);
  if (bytes == 0)
    return;
  f64* block = groupValues_[g];
  if (block == nullptr) {
    groupValues_[g] = static_cast<f64*>(memPoolAlloc(bytes));
    return;
  }
  const std::size_t capacity = memPoolCapacity(block);
  // Blocks never shrink here; a group cut short keeps its capacity for later growth. When more is
  // needed, a block of 64 bytes asked for 72 becomes 96.
  if (capacity >= bytes)
    return;
  // Half again as much as before, so groups growing one element at a time
  // (default texts, appended elements) are not copied at every step.
  const std::size_t grown = std::max(bytes, capacity + capacity / 2);
  groupValues_[g] = static_cast<f64*>(memPoolRealloc(block, grown));
}

// Releases the items of elements from up to, but not including, to. The ids stay in the block and
// name nothing afterwards, so the caller has to overwrite these elements or drop them from the
// count.
void CAudioParamStorage::removeItems(i32 g, i32 from, i32 to) {
  const f64* values = groupValues_[g];
  if (values == nullptr)
    return;
  for (i32 e = from; e < to; ++e)
    dataItems_.remove(
        valueToId(values[static_cast<std::size_t>(e) * static_cast<std::size_t>(elementSize_)]));
}

// Exchanges blocks and counts but not dataItems_ or defaults_. With an item type the received ids
// still belong to the other table, and load gives them new items right after the swap.
void CAudioParamStorage::swapGroups(CAudioParamStorage& other) noexcept {
  CSmallArray<f64*> values(static_cast<CSmallArray<f64*>&&>(groupValues_));
  groupValues_ = static_cast<CSmallArray<f64*>&&>(other.groupValues_);
  other.groupValues_ = static_cast<CSmallArray<f64*>&&>(values);
  CSmallArray<i32> counts(static_cast<CSmallArray<i32>&&>(elementCounts_));
  elementCounts_ = static_cast<CSmallArray<i32>&&>(other.elementCounts_);
  other.elementCounts_ = static_cast<CSmallArray<i32>&&>(counts);
  std::swap(groupCount_, other.groupCount_);
}

//==== defaults

const f64* CAudioParamStorage::getDefaultElement(i32 k) const noexcept {
  // Guards the division below while no layout has been set.
  if (elementSize_ < 1)
    return nullptr;
  const i32 elements = defaults_.count() / elementSize_;
  if (elements == 0)
    return nullptr;
  // An element without a default of its own takes that of element 0. With 6 default values and an
  // element size of 2 there are 3 default elements, so k = 5 is served by element 0.
  const i32 index = k >= 0 && k < elements ? k : 0;
  return defaults_.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(elementSize_);
}

// The count is in values, not elements; null values or a negative count leave the defaults empty.
// For item types each default gets its own copy of the item in this storage's table, so the
// caller's table is not needed afterwards.
void CAudioParamStorage::setDefaults(const f64* values, i32 count, const CAudioParamData* items) {
  if (values == nullptr || count < 0)
    count = 0;
  defaults_.setCount(count);
  if (count == 0)
    return;
  if (!isItemType()) {
    std::memcpy(defaults_.data(), values, sizeof(f64) * static_cast<std::size_t>(count));
    return;
  }
  for (i32 i = 0; i < count; ++i)
    defaults_[i] = copyOrEmpty(dataItems_, values[i], items, dataType_);
}

// Takes the elements of group 0 as the defaults: 3 elements of 2 values give 6 default values.
// Without a group the defaults become empty.
void CAudioParamStorage::captureDefaults() {
  if (groupCount_ == 0) {
    defaults_.setCount(0);
    return;
  }
  const i64 count = static_cast<i64>(elementCounts_[0]) * elementSize_;
  defaults_.setCount(static_cast<i32>(count));
  if (count > 0)
    std::memcpy(defaults_.data(), groupValues_[0], sizeof(f64) * static_cast<std::size_t>(count));
}

//==== changes

void CAudioParamStorage::applyChange(const CAudioParamChange& change) {
  const CAudioParamLayout layout = change.getLayout();
  // A layout record replaces everything. Its values become the defaults and are then also written
  // to group 0 by the common path below. Other records must match the present layout exactly.
  const bool layoutRecord = change.group == CAudioParamChange::kLayoutGroup;
  if (!isValidLayout(layout))
    return;
  if (!layoutRecord && (!hasLayout() || layout != getLayout()))
    return;
  // Indexes that no caller passes on purpose: ignored rather than stored
  // past the arrays. A change is bounded as one read from data is, so a
  // wild first element or count never asks the pool for gigabytes.
  if (change.first < 0 || change.count < 0 || (!layoutRecord && (change.group < 0 || change.group > kMaxChangeGroup)))
    return;
  // Added in 64 bits, since first + count can pass the i32 range. The test below then bounds
  // end64, so the later narrowing works on a checked number.
  const i64 end64 = static_cast<i64>(change.first) + change.count;
  if (end64 * layout.elementSize > kMaxChangeValues)
    return;
  if (change.count > 0 && change.values == nullptr)
    return;

  i32 g = change.group;
  if (layoutRecord) {
    setLayout(layout);
    setDefaults(change.values, static_cast<i32>(static_cast<i64>(change.count) * elementSize_),
                change.dataItems);
    g = 0;
  }
  // Groups between the old last one and g come into being empty.
  if (g >= groupCount_)
    setGroupCount(g + 1);

  const std::size_t esize = static_cast<std::size_t>(elementSize_);
  const i32 first = change.first;
  const i32 end = static_cast<i32>(end64);

  // Elements the change skips take their defaults.
  i32 n = elementCounts_[g];
  // With 2 elements present and a change at first = 5, elements 2, 3 and 4 are filled here and the
  // count becomes 5. The change itself then extends the group from there.
  if (first > n) {
    reserveElements(g, first);
    f64* values = groupValues_[g];
    for (i32 k = n; k < first; ++k) {
      f64* element = values + static_cast<std::size_t>(k) * esize;
      const f64* fallback = getDefaultElement(k);
      if (!isItemType()) {
        if (fallback != nullptr)
          std::memcpy(element, fallback, sizeof(f64) * esize);
        else
          std::fill(element, element + esize, 0.0);
      } else {
        // The default's item is copied within the same table, so the filled element and the
        // default hold different ids and removing one leaves the other valid.
        element[0] = copyOrEmpty(dataItems_, fallback != nullptr ? fallback[0] : 0.0,
                                 fallback != nullptr ? &dataItems_ : nullptr, dataType_);
      }
    }
    elementCounts_[g] = first;
    n = first;
  }

  // Items of the elements being overwritten, and with resize of every
  // element after them, go before the new ones are copied in.
  if (isItemType())
    removeItems(g, first, change.resize ? n : std::min(end, n));

  // Growing is the same with and without resize; only resize may shorten the group. With 5
  // elements, first = 1 and count = 2, a plain change leaves 5 elements and a resizing one leaves
  // 3.
  if (n < end) {
    reserveElements(g, end);
    elementCounts_[g] = end;
  } else if (change.resize) {
    elementCounts_[g] = end;
  }

  // A change without values ends here, having at most filled the gap or cut the group to first.
  // The group may have no block at this point, so no pointer is formed from it.
  if (change.count == 0)
    return;
  f64* target = groupValues_[g] + static_cast<std::size_t>(first) * esize;
  if (!isItemType()) {
    std::memcpy(target, change.values, sizeof(f64) * static_cast<std::size_t>(change.count) * esize);
    return;
  }
  for (i32 i = 0; i < change.count; ++i)
    target[i] = copyOrEmpty(dataItems_, change.values[i], change.dataItems, dataType_);
}

namespace {

// The declared default of component c of element e in group g: the declared
// group's own element when it has one, else the default element serving e,
// else 0.
f64 declaredDefault(const CAudioParamStorage& defaults, i32 g, i32 e, i32 c) noexcept {
  if (c >= defaults.getElementSize())
    return 0.0;
  const std::size_t esize = static_cast<std::size_t>(defaults.getElementSize());
  // Defaults declared with a single group answer for each group index from their group 0.
  const i32 dg = defaults.isSingleGroup() ? 0 : g;
  const f64* values = defaults.getGroupValues(dg);
  if (values != nullptr && e < defaults.getElementCount(dg))
    return values[static_cast<std::size_t>(e) * esize + static_cast<std::size_t>(c)];
  const f64* element = defaults.getDefaultElement(e);
  return element != nullptr ? element[c] : 0.0;
}

} // namespace

// Works in two passes, and the order matters: a default put in place of a value that is not a
// number is then clamped like the rest.
void CAudioParamStorage::clampToRanges(const CAudioParamInfo& info) {
  const std::size_t esize = static_cast<std::size_t>(elementSize_);
  // A value that is not a number compares false with both ends of a range,
  // so it would pass the clamp and reach the host and the audio side.
  if (!isItemType())
    for (i32 g = 0; g < groupCount_; ++g) {
      f64* values = groupValues_[g];
      for (i32 e = 0; e < elementCounts_[g]; ++e)
        for (i32 c = 0; c < elementSize_; ++c) {
          f64& v = values[static_cast<std::size_t>(e) * esize + static_cast<std::size_t>(c)];
          if (std::isnan(v))
            v = declaredDefault(info.defaultValues(), g, e, c);
        }
    }
  // Only components that have both a minimum and a maximum are clamped. With 3 values per element
  // and 2 ranges, component 2 keeps its value.
  const i32 components = std::min({elementSize_, info.minValues().count(), info.maxValues().count()});
  for (i32 c = 0; c < components; ++c) {
    // The ends are sorted, so a range declared from 10 down to 0 clamps to 0..10. Unsorted, the
    // first test would lift each value below 10 to 10.
    const f64 lo = std::min(info.minValues()[c], info.maxValues()[c]);
    const f64 hi = std::max(info.minValues()[c], info.maxValues()[c]);
    for (i32 g = 0; g < groupCount_; ++g) {
      f64* values = groupValues_[g];
      for (i32 e = 0; e < elementCounts_[g]; ++e) {
        f64& v = values[static_cast<std::size_t>(e) * esize + static_cast<std::size_t>(c)];
        if (v < lo)
          v = lo;
        else if (v > hi)
          v = hi;
      }
    }
  }
}

//==== storage data set

CError* CAudioParamStorage::save(COutputStream& out, i32 group) const {
  // Group -1 selects all groups; any other index must exist. A single saved group is written as a
  // data set with a group count of 1, so load reads it back as group 0.
  if (group < -1 || group >= groupCount_)
    return KEL_ERROR(
        "@kelstr_CAudioParamStorage_save_GroupError Invalid group %1 specified (group count %2).",
        CString::fromInt(group), CString::fromInt(groupCount_));
  const i32 from = group < 0 ? 0 : group;
  const i32 to = group < 0 ? groupCount_ : group + 1;
  const std::size_t esize = static_cast<std::size_t>(elementSize_);

  // load reads these four fields in this order and compares size and type with its own layout. The
  // singleGroup and singleElement flags are not stored.
  KEL_TRY(out.writeLE<u32>(kStorageVersion));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(elementSize_)));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(dataType_)));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(to - from)));

  // Plain values follow as one element count and its values per group, with no item table in
  // between.
  if (!isItemType()) {
    for (i32 g = from; g < to; ++g) {
      const u32 n = static_cast<u32>(elementCounts_[g]);
      KEL_TRY(out.writeLE<u32>(n));
      if (n > 0)
        KEL_TRY(writeDoubles(out, groupValues_[g], static_cast<u64>(n) * esize));
    }
    return nullptr;
  }

  // The written items get ids 1, 2, 3 ... in element order; the counts and
  // ids follow the item data set, so they are gathered first.
  CAudioParamData written;
  // Copying the items fills the table and yields the ids in the same walk, but the table has to
  // come first in the stream. The ids therefore wait in this buffer.
  CWriteSeqBuffer ids;
  for (i32 g = from; g < to; ++g) {
    const i32 n = elementCounts_[g];
    KEL_TRY(ids.writeLE<u32>(static_cast<u32>(n)));
    for (i32 e = 0; e < n; ++e) {
      const i32 id =
          copyOrEmpty(written, groupValues_[g][static_cast<std::size_t>(e) * esize], &dataItems_, dataType_);
      KEL_TRY(ids.writeLE<u32>(static_cast<u32>(id)));
    }
  }
  KEL_TRY(written.save(out));
  KEL_TRY(ids.writeTo(out));
  return nullptr;
}

// Appends one group and reads count elements into it. It relies on elementSize_ and dataType_
// being set, and for item types on items being the table loaded from the same data set.
CError* CAudioParamStorage::readGroup(CInputStream& in, u32 count, const CAudioParamData* items) {
  const u64 valueBytes = isItemType() ? sizeof(u32) : sizeof(f64) * static_cast<u64>(elementSize_);
  u64 bytes = 0;
  // A group's values are counted in 32 bits.
  if (static_cast<u64>(count) * static_cast<u64>(elementSize_) > static_cast<u64>(kI32Max) ||
      !byteCount(count, valueBytes, bytes))
    return countError(count);
  bool known = false;
  // Fails early when the stream can tell that the data is too short; otherwise known says whether
  // the size was confirmed, and nextStep sizes the steps accordingly.
  KEL_TRY(in.checkRemaining(bytes, known));

  const i32 g = groupCount_;
  setGroupCount(g + 1);
  const std::size_t esize = static_cast<std::size_t>(elementSize_);
  u32 done = 0;
  while (done < count) {
    const u32 step = nextStep(count, done, esize, known);
    reserveElements(g, static_cast<i32>(done + step));
    // Taken anew in each step, as reserving more elements may have moved the block.
    f64* values = groupValues_[g] + static_cast<std::size_t>(done) * esize;
    if (!isItemType()) {
      KEL_TRY(readDoubles(in, values, static_cast<u64>(step) * esize));
    } else {
      // Ids are read into the front of the same block and widened from the
      // back, so no second buffer is needed.
      u32* ids = reinterpret_cast<u32*>(values);
      KEL_TRY(readU32s(in, ids, step));
      // Going backwards, each wide value lands only on ids already consumed: values[3] covers
      // bytes 24 to 31, where ids 6 and 7 lay. Forwards, writing values[0] would destroy id 1
      // before it was read.
      for (u32 i = step; i-- > 0;) {
        const u32 id = ids[i];
        if (items == nullptr || !isKnownId(id, *items))
          return idError(id);
        values[i] = static_cast<f64>(id);
      }
    }
    done += step;
    // Raised only once the step has been read in full, so the count never covers elements that did
    // not arrive.
    elementCounts_[g] = static_cast<i32>(done);
  }
  return nullptr;
}

CError* CAudioParamStorage::readGroups(CInputStream& in, u32 groups, const CAudioParamData* items) {
  for (u32 g = 0; g < groups; ++g) {
    u32 count = 0;
    KEL_TRY(in.readLE(count));
    KEL_TRY(readGroup(in, count, items));
  }
  return nullptr;
}

CError* CAudioParamStorage::load(CInputStream& in) {
  u32 version = 0;
  KEL_TRY(in.readLE(version));
  if (version != kStorageVersion)
    return KEL_ERROR("@kelstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.",
                     CString::fromInt64(version));
  u32 elementSize = 0;
  u32 dataType = 0;
  KEL_TRY(in.readLE(elementSize));
  KEL_TRY(in.readLE(dataType));
  // The storage must already have its layout; a data set cannot change it. Size and type have to
  // match exactly, as they decide how the following bytes are split.
  if (!hasLayout() || !isValidLayout(getLayout()) || elementSize != static_cast<u32>(elementSize_) ||
      dataType != static_cast<u32>(dataType_))
    return formatError(elementSize, dataType, elementSize_, dataType_);

  u32 groups = 0;
  KEL_TRY(in.readLE(groups));
  if (groups > static_cast<u32>(kI32Max))
    return countError(groups);
  // Every group stores at least its element count.
  bool known = false;
  KEL_TRY(in.checkRemaining(static_cast<u64>(groups) * sizeof(u32), known));

  // Everything is read into a temporary storage first: a data set refused
  // half way leaves this storage exactly as it was.
  CAudioParamStorage loaded;
  // Size and type are enough for the temporary storage, since readGroup uses nothing else of the
  // layout.
  loaded.elementSize_ = elementSize_;
  loaded.dataType_ = dataType_;
  CAudioParamData items;
  // save puts the item table before the groups, and readGroup needs it to check each id.
  if (isItemType())
    KEL_TRY(items.load(in));
  KEL_TRY(loaded.readGroups(in, groups, isItemType() ? &items : nullptr));

  // The first change to this storage, after the last step that can fail. The old ids are still in
  // the groups here, so their items must be released before the swap; the defaults keep theirs.
  if (isItemType()) {
    for (i32 g = 0; g < groupCount_; ++g)
      removeItems(g, 0, elementCounts_[g]);
  }
  // The old blocks move into loaded and are freed by its destructor.
  swapGroups(loaded);
  if (isItemType()) {
    // The loaded elements hold ids of the data set's items; each takes a copy
    // under a new id of this storage's table, group after group.
    for (i32 g = 0; g < groupCount_; ++g) {
      f64* values = groupValues_[g];
      for (i32 e = 0; e < elementCounts_[g]; ++e)
        values[e] = copyOrEmpty(dataItems_, values[e], &items, dataType_);
    }
  }
  return nullptr;
}

//==== serialised change records

CError* CAudioParamStorage::writeValues(const CAudioParamChange& change, COutputStream& out) {
  // Computed in 64 bits, because the product of two i32 values may not fit one.
  const i64 valueCount = static_cast<i64>(change.count) * change.elementSize;
  if (change.count < 0 || change.elementSize < 0 || (valueCount > 0 && change.values == nullptr))
    return KEL_ERROR(
        "@kelstr_CAudioParamStorage_writeValues_Invalid Invalid change record (count %1, esize %2).",
        CString::fromInt(change.count), CString::fromInt(change.elementSize));
  // Eight u32 fields in the order in which readValues reads them. Group numbers are cast, so a
  // negative one travels as its bit pattern and is cast back on reading.
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(change.group)));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(change.first)));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(change.count)));
  KEL_TRY(out.writeLE<u32>(change.resize ? 1u : 0u));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(change.elementSize)));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(change.dataType)));
  KEL_TRY(out.writeLE<u32>(change.singleGroup ? 1u : 0u));
  KEL_TRY(out.writeLE<u32>(change.singleElement ? 1u : 0u));

  if (change.dataType == kAudioParamFloat) {
    KEL_TRY(writeDoubles(out, change.values, static_cast<u64>(valueCount)));
    return nullptr;
  }
  CAudioParamData written;
  // Here the ids go out directly and the item table follows them, the reverse of save. readValues
  // depends on this order.
  for (i32 i = 0; i < change.count; ++i) {
    const i32 id = copyOrEmpty(written, change.values[i], change.dataItems, change.dataType);
    KEL_TRY(out.writeLE<u32>(static_cast<u32>(id)));
  }
  KEL_TRY(written.save(out));
  return nullptr;
}

// Rebuilds a change whose values and items live in buffer. The change holds pointers into it, so
// it is usable only as long as the buffer lives and is not filled again. After an error the change
// may be partly set.
CError* CAudioParamStorage::readValues(CAudioParamChangeBuffer& buffer, CInputStream& in,
                                       CAudioParamChange& change, const void* source) {
  u32 fields[8] = {};
  for (u32& field : fields)
    KEL_TRY(in.readLE(field));
  change.group = static_cast<i32>(fields[0]);
  change.first = static_cast<i32>(fields[1]);
  change.count = static_cast<i32>(fields[2]);
  change.resize = fields[3] != 0;
  change.elementSize = static_cast<i32>(fields[4]);
  change.dataType = static_cast<i32>(fields[5]);
  change.singleGroup = fields[6] != 0;
  change.singleElement = fields[7] != 0;
  change.source = source;
  // Null until the end, so a record refused half way does not point at old values in the buffer.
  change.values = nullptr;
  change.dataItems = &buffer.dataItems();
  buffer.values().setCount(0);

  // The record comes from another side of the program: indexes and sizes are
  // bounded before anything grows from them.
  if (!isValidLayout(change.getLayout()))
    return KEL_ERROR(
        "@kelstr_CAudioParamStorage_readValues_FormatError Invalid value layout (esize=%1, dtype=%2) in "
        "change record.",
        CString::fromInt64(fields[4]), CString::fromInt64(fields[5]));
  if (fields[0] > static_cast<u32>(kMaxChangeGroup) &&
      fields[0] != static_cast<u32>(CAudioParamChange::kLayoutGroup))
    return KEL_ERROR("@kelstr_CAudioParamStorage_readValues_GroupError Invalid group %1 in change record.",
                     CString::fromInt64(fields[0]));
  // Added in 64 bits, 4294967295 + 1 gives 4294967296 instead of wrapping to 0. The product fits
  // too: the sum is below 2^33 and a valid element size below 2^31.
  const u64 end = static_cast<u64>(fields[1]) + fields[2];
  if (end * static_cast<u64>(fields[4]) > static_cast<u64>(kMaxChangeValues))
    return KEL_ERROR(
        "@kelstr_CAudioParamStorage_readValues_RangeError Invalid element range %1 + %2 in change record.",
        CString::fromInt64(fields[1]), CString::fromInt64(fields[2]));

  const u32 count = fields[2];
  const u64 valueCount = static_cast<u64>(count) * fields[4];
  const bool items = change.dataType != kAudioParamFloat;
  bool known = false;
  KEL_TRY(in.checkRemaining(items ? static_cast<u64>(count) * sizeof(u32) : valueCount * sizeof(f64), known));

  CSmallArray<f64>& values = buffer.values();
  if (!items) {
    u64 done = 0;
    while (done < valueCount) {
      const u64 step = nextStep(static_cast<u32>(valueCount), static_cast<u32>(done), 1, known);
      // Growing the array may move it, so data() is asked for again in each step.
      values.setCount(static_cast<i32>(done + step));
      KEL_TRY(readDoubles(in, values.data() + done, step));
      done += step;
    }
  } else {
    CSmallArray<u32> ids;
    u32 done = 0;
    while (done < count) {
      const u32 step = nextStep(count, done, 1, known);
      ids.setCount(static_cast<i32>(done + step));
      KEL_TRY(readU32s(in, ids.data() + done, step));
      done += step;
    }
    // The table follows the ids in the stream, so the ids can be checked only once both have been
    // read.
    KEL_TRY(buffer.dataItems().load(in));
    values.setCount(static_cast<i32>(count));
    for (u32 i = 0; i < count; ++i) {
      if (!isKnownId(ids[static_cast<i32>(i)], buffer.dataItems()))
        return KEL_ERROR(
            "@kelstr_CAudioParamStorage_readValues_IdError Unknown data item id %1 in change record.",
            CString::fromInt64(ids[static_cast<i32>(i)]));
      values[static_cast<i32>(i)] = static_cast<f64>(ids[static_cast<i32>(i)]);
    }
  }
  // Set last, when the array no longer grows. A record without values gets null, which applyChange
  // accepts for a count of 0.
  change.values = valueCount > 0 ? values.data() : nullptr;
  return nullptr;
}

//==== default values text

CError* CAudioParamStorage::setParsedValue(const CAudioParamInfo& info, i32 g, i32 e, i32 c,
                                           const CString& token) {
  // Stores one token as component c of element e. The indexes may reach at most one past the
  // present end, since only one group or element is added per call; parseDefValues advances them
  // in that way.
  if (c >= elementSize_)
    return KEL_ERROR("@kelstr_CAudioParamStorage_setParsedValue_TooManyValues Too many values in element.");
  f64 value = 0.0;
  if (dataType_ == kAudioParamFloat) {
    CAudioParamConverter* converter = info.getConverter(c);
    if (converter == nullptr)
      return KEL_ERROR("@kelstr_CAudioParamStorage_setParsedValue_NoConverter No converter for value %1.",
                       CString::fromInt(c));
    bool ok = true;
    value = converter->textToReal(info, c, token, &ok);
    if (!ok)
      return KEL_ERROR("@kelstr_CAudioParamStorage_setParsedValue_BadValue Unreadable value '%1'.", token);
  } else if (dataType_ == kAudioParamString) {
    // The stored number is the id of the new item, not the text itself.
    value = dataItems_.addString(token);
  } else {
    // Raw items have no text form here: the token is not used, and the element just gets an empty
    // item.
    value = dataItems_.addEmptyRaw();
  }
  if (g == groupCount_)
    setGroupCount(g + 1);
  const std::size_t esize = static_cast<std::size_t>(elementSize_);
  if (e == elementCounts_[g]) {
    reserveElements(g, e + 1);
    f64* element = groupValues_[g] + static_cast<std::size_t>(e) * esize;
    // The block's new space is uninitialised, so components whose tokens have not been read yet
    // are set to 0.
    std::fill(element, element + esize, 0.0);
    elementCounts_[g] = e + 1;
  }
  groupValues_[g][static_cast<std::size_t>(e) * esize + static_cast<std::size_t>(c)] = value;
  return nullptr;
}

// Splits the text into groups at ';', elements at ',' and components at blanks. With 2 values per
// element, "0 1,2 3;4 5" gives group 0 the elements (0, 1) and (2, 3) and group 1 the element (4,
// 5). The defaults are then 0, 1, 2, 3, taken from group 0.
CError* CAudioParamStorage::parseDefValues(const CString& text, const CAudioParamInfo& info) {
  const CAudioParamLayout layout = info.getLayout();
  elementSize_ = layout.elementSize;
  dataType_ = layout.dataType;
  singleGroup_ = layout.singleGroup ? 1 : 0;
  singleElement_ = layout.singleElement ? 1 : 0;
  hasLayout_ = 1;

  i32 g = 0;
  i32 e = 0;
  i32 c = 0;
  i32 start = 0;
  const i32 length = text.length();
  for (i32 i = 0; i <= length; ++i) {
    const bool atEnd = i == length;
    // The end of the text acts as a closing ';', so the last token needs no separator. An empty
    // text still yields one empty token for element 0 of group 0.
    const u32 ch = atEnd ? static_cast<u32>(';') : text.charAt(i);
    // Blanks separate only when an element has several values. Otherwise they belong to the token,
    // so a default string may contain them.
    const bool blank = !atEnd && ch == ' ' && elementSize_ >= 2;
    if (!atEnd && ch != ';' && ch != ',' && !blank)
      continue;
    if (CError* error = setParsedValue(info, g, e, c, text.mid(start, i - start))) {
      // The inner error is destroyed here because a new, general one is returned in its place.
      destroyError(error);
      return KEL_ERROR("@kelstr_CAudioParamStorage_parseDefValues_Error Default values parsing error.");
    }
    // An element must be complete when it ends: with 2 values per element, "1 2,3" fails at
    // position 5, where only component 0 of element 1 has been read.
    if (!blank && c != elementSize_ - 1)
      return KEL_ERROR(
          "@kelstr_CAudioParamStorage_parseDefValues_NoElements Not enough default elements at pos %1.",
          CString::fromInt(i));
    if (atEnd)
      break;
    if (ch == ',') {
      ++e;
      c = 0;
    } else if (blank) {
      ++c;
    } else {
      ++g;
      e = 0;
      c = 0;
    }
    start = i + 1;
  }
  captureDefaults();
  return nullptr;
}

} // namespace kel
