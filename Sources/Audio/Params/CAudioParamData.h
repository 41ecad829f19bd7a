#pragma once
// CAudioParamData: the table of data items (texts and byte blocks) that the
// values of string and raw parameters refer to by id.
//
// A value of a string or raw parameter is a double holding the id of an item
// in a table; every value storage holds one table, and change records, undo
// records and queued changes carry one too. Items move between tables by
// cloning under a new id (copyItem), never by sharing.
//
// Ids: each add hands out the last id plus one, so ids start at 1 and are not
// reused while the table lives (the last id only grows, also when items are
// removed). load and assign set the last id as they say.
//
// Call sequence: addString / addRaw / addEmptyRaw / copyItem, read with
// getString / getRaw, remove, or replace everything with assign / load; save
// writes the table's data set:
//   [u32 item count] then per item in ascending id:
//   [u32 id][u32 type: 1 string, 2 raw][value: u32 byte count + bytes]
//
// Ownership: the table owns its items (pool blocks) and deletes them through
// their virtual destructors. Threads: no locking; the owner of the table
// serialises access.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

// Data types of parameter values (and the types of data items).
inline constexpr i32 kAudioParamFloat = 0;
inline constexpr i32 kAudioParamString = 1;
inline constexpr i32 kAudioParamRaw = 2;

// One item of a table: a text or a byte block.
class CAudioParamDataItem : public CKelMemAllocator {
public:
  CAudioParamDataItem() = default;
  ~CAudioParamDataItem() override = default;
  CAudioParamDataItem(const CAudioParamDataItem&) = delete;
  CAudioParamDataItem& operator=(const CAudioParamDataItem&) = delete;

  // A new item of the same class holding a copy of the value; the caller owns it.
  virtual CAudioParamDataItem* clone() const = 0;
  [[nodiscard]] virtual CError* write(COutputStream& out) const = 0;
  [[nodiscard]] virtual CError* read(CInputStream& in) = 0;
  // kAudioParamString or kAudioParamRaw.
  virtual i32 getType() const = 0;
};

class CAudioParamDataItemString : public CAudioParamDataItem {
public:
  CAudioParamDataItemString() = default;
  explicit CAudioParamDataItemString(const CString& text) : text_(text) {}

  const CString& getText() const noexcept { return text_; }

  CAudioParamDataItem* clone() const override;
  // [u32 byte count][UTF-8].
  [[nodiscard]] CError* write(COutputStream& out) const override;
  // A stored text of exactly one blank reads back as the empty text.
  [[nodiscard]] CError* read(CInputStream& in) override;
  i32 getType() const override { return kAudioParamString; }

private:
  CString text_;
};

class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
  CAudioParamDataItemRaw() = default;
  // Takes over the bytes of block (inline bytes are copied); block is left empty.
  explicit CAudioParamDataItemRaw(CByteBuffer&& block) noexcept : bytes_(static_cast<CByteBuffer&&>(block)) {}

  const CByteBuffer& getBytes() const noexcept { return bytes_; }

  CAudioParamDataItem* clone() const override;
  // [u32 byte count][bytes].
  [[nodiscard]] CError* write(COutputStream& out) const override;
  [[nodiscard]] CError* read(CInputStream& in) override;
  i32 getType() const override { return kAudioParamRaw; }

private:
  CByteBuffer bytes_;
};

class CAudioParamData {
public:
  using ItemMap = CTreeMap<i32, CAudioParamDataItem*>;

  // Ids at or above this value are refused by load: the next add would overflow.
  static constexpr u32 kIdLimit = 0x7FFFFFFFu;

  CAudioParamData() noexcept = default;
  ~CAudioParamData();
  CAudioParamData(const CAudioParamData&) = delete;
  CAudioParamData& operator=(const CAudioParamData&) = delete;

  //==== adding (each returns the new id: last id + 1)
  i32 addString(const CString& text);
  // Takes over block's bytes; block is left with size 0 and no storage.
  i32 addRaw(CByteBuffer& block);
  // An item with an empty block (what raw default values hold).
  i32 addEmptyRaw();
  // Clones source's item of that id under a new id of this table. An id the
  // source does not hold adds nothing and returns 0 (no item has id 0 unless
  // a loaded data set put one there).
  i32 copyItem(i32 id, const CAudioParamData& source);

  //==== reading
  // The item's text; emptyString when there is no item of that id or it is not a string.
  const CString& getString(i32 id) const;
  // The item's bytes; an empty block when there is no item of that id or it is not raw.
  const CByteBuffer& getRaw(i32 id) const;
  // The item of that id, or null.
  const CAudioParamDataItem* findItem(i32 id) const;
  bool contains(i32 id) const { return items_.find(id) != nullptr; }
  i32 getLastId() const noexcept { return lastId_; }
  i32 getItemCount() const noexcept { return items_.count(); }
  // In ascending id (first() / next()).
  const ItemMap& getItems() const noexcept { return items_; }

  //==== editing
  // Deletes the item of that id, if any.
  void remove(i32 id);
  // Deletes every item and sets the last id to 0.
  void clear();
  // A deep copy of other: its last id and a clone of every item under the same id.
  void assign(const CAudioParamData& other);

  //==== data set
  [[nodiscard]] CError* save(COutputStream& out) const;
  // Replaces the contents. On failure the items read so far stay (the last
  // one possibly half read).
  [[nodiscard]] CError* load(CInputStream& in);

private:
  // Puts item under id, deleting an item held there before.
  void put(i32 id, CAudioParamDataItem* item);

  i32 lastId_ = 0;
  ItemMap items_;
};

} // namespace kel
