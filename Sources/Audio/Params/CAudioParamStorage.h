#pragma once
// CAudioParamStorage: the values of one parameter, group by group, with its
// default values and, for string and raw data, the items its values refer to.
//
// Value model:
//   group g   element count n(g), values n(g) x elementSize doubles, element
//             after element, in one pool block per group (null while empty)
//   float     the doubles are real values (units of the converters)
//   string,   elementSize is 1 and each value is the id of an item in the
//   raw       storage's own table, rounded half away from zero; each element
//             owns its item: writing copies an item in under a new id,
//             overwriting or dropping an element removes its item
//   defaults  default element k serves element k where the defaults are that
//             long, else default element 0 serves it (gap filling)
//
// Call sequence: setLayout (or parseDefValues, or a layout record through
// applyChange) gives the storage its layout; afterwards applyChange accepts
// only changes of the same layout, except layout records. save / load move
// the groups through the storage data set:
//   [u32 version 1][u32 element size][u32 data type][u32 group count]
//   float:       per group [u32 n][n x elementSize f64]
//   string, raw: [item data set of the written items, ids 1, 2, 3 ...]
//                per group [u32 n][n x u32 id]
// writeValues / readValues move one change record:
//   [u32 group][u32 first][u32 count][u32 resize][u32 element size]
//   [u32 data type][u32 single group][u32 single element]
//   float: count x elementSize f64; string, raw: count x u32 id, item data set
//
// Outside input: every count read from a stream is checked against the bytes
// that remain (or the bytes are read in bounded steps where the stream cannot
// tell) before anything grows, and a refused data set leaves the storage as it
// was: load reads into a temporary storage and takes its groups over only
// when the whole data set was read.
//
// Ownership: the storage owns its group blocks, defaults and items; it is
// held by value inside its owner and is not copyable. Threads: no locking and
// no virtual functions; the owner serialises every access (a parameter's
// update scope, the audio side for the process-side copy). A float change
// within a group's present element count allocates nothing.

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParamInfo;

class CAudioParamStorage {
public:
  // Largest group index and element run a serialised change may carry; a
  // change from a message outside these bounds is refused rather than grown into.
  static constexpr i32 kMaxChangeGroup = 65535;
  static constexpr i64 kMaxChangeValues = i64{1} << 20;

  CAudioParamStorage() noexcept = default;
  ~CAudioParamStorage();
  CAudioParamStorage(const CAudioParamStorage&) = delete;
  CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;

  //==== layout
  // Drops every group, item and default, then takes layout; has layout afterwards.
  void setLayout(const CAudioParamLayout& layout);
  // Drops every group, item and default; layout and has-layout stay.
  void clear();
  bool hasLayout() const noexcept { return hasLayout_ != 0; }
  CAudioParamLayout getLayout() const noexcept {
    return {elementSize_, dataType_, singleGroup_ != 0, singleElement_ != 0};
  }
  i32 getElementSize() const noexcept { return elementSize_; }
  i32 getDataType() const noexcept { return dataType_; }
  bool isSingleGroup() const noexcept { return singleGroup_ != 0; }
  bool isSingleElement() const noexcept { return singleElement_ != 0; }

  //==== groups
  i32 getGroupCount() const noexcept { return groupCount_; }
  // 0 for a group that does not exist.
  i32 getElementCount(i32 group) const noexcept;
  // The group's values (element count x element size doubles); null for a
  // group that does not exist or holds no block.
  const f64* getGroupValues(i32 group) const noexcept;
  f64* getGroupValues(i32 group) noexcept;
  // Adds empty groups or drops groups from the last (their items removed);
  // returns the new group count. n below 0 counts as 0.
  i32 setGroupCount(i32 n);

  //==== defaults
  // Number of default doubles (element size x default elements).
  i32 getDefaultCount() const noexcept { return defaults_.count(); }
  const f64* getDefaults() const noexcept { return defaults_.count() > 0 ? defaults_.data() : nullptr; }
  // The default serving element k: default element k when the defaults hold
  // more than k elements, else default element 0; null without defaults.
  const f64* getDefaultElement(i32 k) const noexcept;
  // Replaces the defaults with count doubles. Float: a copy of values. String
  // and raw: each value's item is copied from items into this storage's table
  // and the new id stored.
  void setDefaults(const f64* values, i32 count, const CAudioParamData* items);
  // The defaults become a copy of group 0's values (ids shared with group 0);
  // empty without a group.
  void captureDefaults();

  //==== items
  const CAudioParamData& getDataItems() const noexcept { return dataItems_; }
  CAudioParamData& getDataItems() noexcept { return dataItems_; }

  //==== changes
  // Stores a change; one that does not fit the layout (or names negative
  // indexes) is ignored.
  void applyChange(const CAudioParamChange& change);
  // Replaces every value that is not a number with the info's declared
  // default for its place, then clamps every value of component c into the
  // closed range between the info's minimum and maximum of c, whichever is
  // the larger. Item types keep their ids.
  void clampToRanges(const CAudioParamInfo& info);

  //==== data sets
  // All groups (group -1) or the one group, written like a storage with that single group.
  [[nodiscard]] CError* save(COutputStream& out, i32 group) const;
  // Replaces the groups with those of a data set of the same element size and
  // data type; defaults and layout stay. On failure nothing changes.
  [[nodiscard]] CError* load(CInputStream& in);
  // Fills an empty storage from a "def-values" text: ';' separates groups,
  // ',' elements and, with element size 2 or more, a blank the values of an
  // element. Takes the info's layout; float tokens go through its converters.
  [[nodiscard]] CError* parseDefValues(const CString& text, const CAudioParamInfo& info);

  //==== serialised change records
  [[nodiscard]] static CError* writeValues(const CAudioParamChange& change, COutputStream& out);
  // Fills change from in; its values and items live in buffer (old contents
  // dropped). On failure change and buffer hold what was read so far.
  [[nodiscard]] static CError* readValues(CAudioParamChangeBuffer& buffer, CInputStream& in,
                                          CAudioParamChange& change, const void* source);

  //==== ids
  // A value as an item id: rounded half away from zero; 0 (no item) for
  // values that are not finite or lie outside the 32-bit range.
  static i32 valueToId(f64 value) noexcept;
  // Whether a layout can hold values: element size 1 or more, a known data
  // type, and element size 1 for string and raw data.
  static bool isValidLayout(const CAudioParamLayout& layout) noexcept;

private:
  bool isItemType() const noexcept { return dataType_ != kAudioParamFloat; }
  // Makes room for elements elements in group g, keeping its values.
  void reserveElements(i32 g, i32 elements);
  // Removes the items of elements [from, to) of group g.
  void removeItems(i32 g, i32 from, i32 to);
  void freeGroups();
  // Takes over other's groups (blocks, counts) and gives it this storage's.
  void swapGroups(CAudioParamStorage& other) noexcept;
  // Reads the groups of a data set into this (empty) storage; for string and
  // raw data the values are ids that items must hold.
  [[nodiscard]] CError* readGroups(CInputStream& in, u32 groups, const CAudioParamData* items);
  // Appends a group with count elements and reads their values (bounded steps
  // where the stream cannot vouch for the count).
  [[nodiscard]] CError* readGroup(CInputStream& in, u32 count, const CAudioParamData* items);
  // Component c of element e of group g for parseDefValues.
  [[nodiscard]] CError* setParsedValue(const CAudioParamInfo& info, i32 g, i32 e, i32 c,
                                       const CString& token);

  i32 elementSize_ = 0;
  i32 dataType_ = kAudioParamFloat;
  u8 singleGroup_ = 0;
  u8 singleElement_ = 0;
  CAudioParamData dataItems_;
  CSmallArray<f64*> groupValues_;
  CSmallArray<i32> elementCounts_;
  i32 groupCount_ = 0;
  u8 hasLayout_ = 0;
  CSmallArray<f64> defaults_;
};

} // namespace kel
