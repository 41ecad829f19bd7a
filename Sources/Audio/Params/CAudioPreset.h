#pragma once
// CAudioPreset, CAudioPresetBank and CAudioPresetBankList: the saved forms of
// parameter values. A preset is a name and an ordered map from a parameter's
// short name to the data block that the parameter wrote itself; a bank is a
// name and an ordered list of presets it owns; a bank list is the payload of
// a preset-list item of the application data ('alst').
//
// Byte records (little-endian; string = [u32 count][UTF-8], block = [u32
// count][bytes]):
//   preset  name string, u32 entry count, entries {key string, block}
//           in key order (CString::compare)
//   bank    name string, u32 preset count, preset records
//   list    u32 bank count, bank records
// Files and the host state hold one compressed record around a preset
// ('aprs', .cpf) or a bank ('abnk', .cbf).
//
// Call sequence: make a record empty, fill it with read / readCompressed (or
// through the registry's capture), write it. The records never look into the
// data blocks.
//
// Outside input: every count read is checked against the bytes that remain
// before anything is sized by it, so a short or forged record fails with an
// error instead of allocating. read keeps what it had read before a failure;
// readCompressed reads into a scratch record first and leaves this one
// untouched unless the whole record was good.
//
// Ownership: a bank owns its presets, a list its banks; all live in pool
// blocks. Threads: no locking; the owner (a registry under its mutex, the user
// interface on its thread) serialises use.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

// Compressed-record identifiers; the stored bytes spell "aprs", "abnk", "alst".
inline constexpr u32 kAudioPresetId = 0x73727061u;
inline constexpr u32 kAudioPresetBankId = 0x6B6E6261u;
inline constexpr u32 kAudioPresetListId = 0x74736C61u;

class CAudioPreset : public CKelMemAllocator {
public:
  using DataMap = CTreeMap<CString, CByteBuffer>;

  CAudioPreset() = default;
  ~CAudioPreset() override = default;
  CAudioPreset(const CAudioPreset&) = delete;
  CAudioPreset& operator=(const CAudioPreset&) = delete;

  const CString& getName() const noexcept { return name_; }
  void setName(const CString& name) { name_ = name; }
  DataMap& getData() noexcept { return data_; }
  const DataMap& getData() const noexcept { return data_; }
  // The block stored under key, or null.
  const CByteBuffer* findData(const CString& key) const { return data_.lookup(key); }
  // Stores a copy of block under key, replacing an earlier one.
  void setData(const CString& key, const CByteBuffer& block) { data_.findOrInsert(key)->value = block; }

  // Makes this preset a deep copy of other (name, keys and blocks).
  void copyFrom(const CAudioPreset& other);
  // Takes over other's name and map; other is left empty.
  void takeFrom(CAudioPreset& other) noexcept;

  [[nodiscard]] CError* write(COutputStream& out) const;
  // Empties the map, then reads one preset record. A repeated key keeps its
  // last block; an entry count with the top bit set reads as none.
  [[nodiscard]] CError* read(CInputStream& in);
  // Reads one 'aprs' compressed record from the embedded resource or file
  // called name; untouched on failure.
  [[nodiscard]] CError* readCompressed(const CString& name);
  // Writes this preset as one 'aprs' record, replacing the file at path
  // atomically.
  [[nodiscard]] CError* writeCompressed(const CString& path) const;

  // Whether a preset's routing entries ("ms-pairs", "sidechain",
  // "sidechain-mute", group 0 of each) can be honoured by an instance with
  // or without a mid/side and a side-chain input. An entry that cannot be
  // decoded, or whose group 0 is missing or empty, counts as not in use.
  static bool isRoutingCompatible(const DataMap& data, bool midSideAvailable, bool sideChainAvailable);

private:
  CString name_;
  DataMap data_;
};

class CAudioPresetBank : public CKelMemAllocator {
public:
  CAudioPresetBank() = default;
  ~CAudioPresetBank() override;
  CAudioPresetBank(const CAudioPresetBank&) = delete;
  CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;

  const CString& getName() const noexcept { return name_; }
  void setName(const CString& name) { name_ = name; }
  i32 getPresetCount() const noexcept { return presets_.count(); }
  CAudioPreset* getPreset(i32 i) const noexcept { return presets_[i]; }

  // Grows by appending empty presets, or shrinks by deleting from the end;
  // a negative n counts as 0.
  void setPresetCount(i32 n);
  // Deletes the presets from count - 1 down to index; the caller then sets
  // the count to index.
  void deletePresets(i32 count, i32 index);
  // Appends a deep copy of preset and returns it.
  CAudioPreset* addPresetCopy(const CAudioPreset& preset);
  // Takes over other's name and presets; other is left empty.
  void takeFrom(CAudioPresetBank& other) noexcept;

  [[nodiscard]] CError* write(COutputStream& out) const;
  // Reads one bank record: the bank keeps its first presets as objects and
  // is resized to the record's count once that count has been checked.
  [[nodiscard]] CError* read(CInputStream& in);
  // Reads one 'abnk' compressed record; untouched on failure.
  [[nodiscard]] CError* readCompressed(const CString& name);
  // Writes this bank as one 'abnk' record, replacing the file at path atomically.
  [[nodiscard]] CError* writeCompressed(const CString& path) const;

private:
  CString name_;
  CPtrArray<CAudioPreset> presets_; // owned
};

// An owned list of banks: the preset lists of the application data and the
// user interface's bank lists. Deletes its banks last to first.
class CAudioPresetBankList : public CKelMemAllocator {
public:
  CAudioPresetBankList() = default;
  ~CAudioPresetBankList() override { clear(); }
  CAudioPresetBankList(const CAudioPresetBankList&) = delete;
  CAudioPresetBankList& operator=(const CAudioPresetBankList&) = delete;

  i32 count() const noexcept { return banks_.count(); }
  CAudioPresetBank* getBank(i32 i) const noexcept { return banks_[i]; }
  // Appends a new empty bank and returns it.
  CAudioPresetBank* addNew();
  void clear() noexcept;
  void takeFrom(CAudioPresetBankList& other) noexcept;

  // [u32 bank count][bank records].
  [[nodiscard]] CError* write(COutputStream& out) const;
  // Reads a list; untouched on failure.
  [[nodiscard]] CError* read(CInputStream& in);

private:
  CPtrArray<CAudioPresetBank> banks_; // owned
};

// Orders presets by name, ignoring case (CString::toLower, then
// CString::compare); for std::qsort over CAudioPreset*.
int comparePresetNames(const void* a, const void* b);
// target receives source's name and deep copies of its presets sorted by
// comparePresetNames; target's own presets are deleted. target != source.
void sortPresetsByName(const CAudioPresetBank& source, CAudioPresetBank& target);

} // namespace kel
