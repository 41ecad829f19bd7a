#include "Audio/Params/CAudioPreset.h"

#include "Audio/Params/CAudioParamStorage.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/NumberText.h"
#include "Core/IO/CResourceReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <cstdlib>
#include <limits>
#include <utility>

namespace kel {

namespace {

// The fewest bytes one stored item can take: a preset record is a name and an
// entry count, an entry a key and a block count, a bank a name and a preset
// count. A count that could not fit in what remains is refused before it
// sizes anything.
constexpr u64 kMinPresetBytes = 8;
constexpr u64 kMinEntryBytes = 8;
constexpr u64 kMinBankBytes = 8;

CError* checkCount(CInputStream& in, u32 count, u64 minBytes) {
  bool known = false;
  return in.checkRemaining(static_cast<u64>(count) * minBytes, known);
}

// Reads the unpacked bytes of one compressed record of id from a resource or file.
CError* readRecordBytes(const CString& name, u32 id, CByteBuffer& bytes) {
  CResourceReader reader;
  KEL_TRY(reader.open(name));
  KEL_TRY(readCompressedData(reader, bytes, id));
  return nullptr;
}

template <class T>
CError* writeRecordFile(const T& record, const CString& path, u32 id) {
  CWriteSeqBuffer buffer;
  KEL_TRY(record.write(buffer));
  CByteBuffer bytes;
  buffer.getBytes(bytes);
  CFileWriter file;
  KEL_TRY(file.openReplacing(path));
  KEL_TRY(writeCompressedData(file, bytes, id));
  KEL_TRY(file.commit());
  return nullptr;
}

// Bytes a record is read from must fit a CMemoryReader.
CError* checkRecordSize(const CByteBuffer& bytes) {
  if (bytes.size() > static_cast<u32>(std::numeric_limits<i32>::max()))
    return KEL_ERROR("@kelstr_CAudioPreset_readCompressed_Size Record of %1 bytes is too large.",
                     CString::fromInt64(static_cast<i64>(bytes.size())));
  return nullptr;
}

} // namespace

//==== CAudioPreset

void CAudioPreset::copyFrom(const CAudioPreset& other) {
  if (&other == this)
    return;
  name_ = other.name_;
  data_.clear();
  for (DataMap::Node* n = other.data_.first(); n != nullptr; n = DataMap::next(n))
    data_.findOrInsert(n->key)->value = n->value;
}

void CAudioPreset::takeFrom(CAudioPreset& other) noexcept {
  std::swap(name_, other.name_);
  other.name_ = CString();
  data_ = std::move(other.data_);
}

CError* CAudioPreset::write(COutputStream& out) const {
  KEL_TRY(out.writeString(name_));
  KEL_TRY(out.writeLE(static_cast<u32>(data_.count())));
  for (DataMap::Node* n = data_.first(); n != nullptr; n = DataMap::next(n)) {
    KEL_TRY(out.writeString(n->key));
    KEL_TRY(out.writeBlock(n->value));
  }
  return nullptr;
}

CError* CAudioPreset::read(CInputStream& in) {
  data_.clear();
  KEL_TRY(in.readString(name_));
  u32 count = 0;
  KEL_TRY(in.readLE(count));
  if (static_cast<i32>(count) <= 0)
    return nullptr;
  KEL_TRY(checkCount(in, count, kMinEntryBytes));
  CString key;
  CByteBuffer block;
  for (u32 i = 0; i < count; ++i) {
    KEL_TRY(in.readString(key));
    KEL_TRY(in.readBlock(block));
    // A key twice (also two keys that decode to the same text) would let one
    // parameter's data replace another's unseen.
    bool inserted = false;
    auto* node = data_.findOrInsert(key, &inserted);
    if (!inserted)
      return KEL_ERROR("@kelstr_CAudioPreset_read_RepeatedEntry Preset entry '%1' appears twice.", key);
    node->value = std::move(block);
    block = CByteBuffer();
  }
  return nullptr;
}

CError* CAudioPreset::readCompressed(const CString& name) {
  CByteBuffer bytes;
  KEL_TRY(readRecordBytes(name, kAudioPresetId, bytes));
  KEL_TRY(checkRecordSize(bytes));
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioPreset scratch;
  KEL_TRY(scratch.read(reader));
  takeFrom(scratch);
  return nullptr;
}

CError* CAudioPreset::writeCompressed(const CString& path) const {
  KEL_TRY(writeRecordFile(*this, path, kAudioPresetId));
  return nullptr;
}

//==== CAudioPresetBank

CAudioPresetBank::~CAudioPresetBank() { deletePresets(presets_.count(), 0); }

void CAudioPresetBank::setPresetCount(i32 n) {
  if (n < 0)
    n = 0;
  const i32 count = presets_.count();
  if (n > count) {
    for (i32 i = count; i < n; ++i)
      presets_.add(new CAudioPreset());
    return;
  }
  deletePresets(count, n);
  presets_.setCount(n);
}

void CAudioPresetBank::deletePresets(i32 count, i32 index) {
  for (i32 i = count - 1; i >= index; --i) {
    delete presets_[i];
    presets_[i] = nullptr;
  }
}

CAudioPreset* CAudioPresetBank::addPresetCopy(const CAudioPreset& preset) {
  CAudioPreset* copy = new CAudioPreset();
  copy->copyFrom(preset);
  presets_.add(copy);
  return copy;
}

void CAudioPresetBank::takeFrom(CAudioPresetBank& other) noexcept {
  if (&other == this)
    return;
  deletePresets(presets_.count(), 0);
  presets_.clear();
  name_ = std::move(other.name_);
  other.name_ = CString();
  presets_ = std::move(other.presets_);
  other.presets_.clear();
}

CError* CAudioPresetBank::write(COutputStream& out) const {
  KEL_TRY(out.writeString(name_));
  KEL_TRY(out.writeLE(static_cast<u32>(presets_.count())));
  for (CAudioPreset* preset : presets_)
    KEL_TRY(preset->write(out));
  return nullptr;
}

CError* CAudioPresetBank::read(CInputStream& in) {
  KEL_TRY(in.readString(name_));
  u32 count = 0;
  KEL_TRY(in.readLE(count));
  // The format has no check of its own: a count with the top bit set, or one
  // that cannot fit in the bytes left, is refused before the bank is resized.
  if (count > static_cast<u32>(std::numeric_limits<i32>::max()))
    return KEL_ERROR("@kelstr_CAudioPresetBank_read_Count Invalid preset count %1 in bank.",
                     CString::fromInt64(static_cast<i64>(count)));
  bool known = false;
  KEL_TRY(in.checkRemaining(static_cast<u64>(count) * kMinPresetBytes, known));
  // A stream that cannot tell what remains gets its presets one by one, so a
  // forged count fails at the end of the bytes instead of allocating first.
  const i32 n = static_cast<i32>(count);
  if (known)
    setPresetCount(n);
  for (i32 i = 0; i < n; ++i) {
    if (i >= presets_.count())
      presets_.add(new CAudioPreset());
    KEL_TRY(presets_[i]->read(in));
  }
  setPresetCount(n);
  return nullptr;
}

CError* CAudioPresetBank::readCompressed(const CString& name) {
  CByteBuffer bytes;
  KEL_TRY(readRecordBytes(name, kAudioPresetBankId, bytes));
  KEL_TRY(checkRecordSize(bytes));
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioPresetBank scratch;
  KEL_TRY(scratch.read(reader));
  takeFrom(scratch);
  return nullptr;
}

CError* CAudioPresetBank::writeCompressed(const CString& path) const {
  KEL_TRY(writeRecordFile(*this, path, kAudioPresetBankId));
  return nullptr;
}

//==== CAudioPresetBankList

CAudioPresetBank* CAudioPresetBankList::addNew() {
  CAudioPresetBank* bank = new CAudioPresetBank();
  banks_.add(bank);
  return bank;
}

void CAudioPresetBankList::clear() noexcept {
  for (i32 i = banks_.count() - 1; i >= 0; --i)
    delete banks_[i];
  banks_.clear();
}

void CAudioPresetBankList::takeFrom(CAudioPresetBankList& other) noexcept {
  if (&other == this)
    return;
  clear();
  banks_ = std::move(other.banks_);
  other.banks_.clear();
}

CError* CAudioPresetBankList::write(COutputStream& out) const {
  KEL_TRY(out.writeLE(static_cast<u32>(banks_.count())));
  for (CAudioPresetBank* bank : banks_)
    KEL_TRY(bank->write(out));
  return nullptr;
}

CError* CAudioPresetBankList::read(CInputStream& in) {
  u32 count = 0;
  KEL_TRY(in.readLE(count));
  if (count > static_cast<u32>(std::numeric_limits<i32>::max()))
    return KEL_ERROR("@kelstr_CAudioPresetBankList_read_Count Invalid bank count %1 in preset list.",
                     CString::fromInt64(static_cast<i64>(count)));
  KEL_TRY(checkCount(in, count, kMinBankBytes));
  CAudioPresetBankList scratch;
  for (u32 i = 0; i < count; ++i)
    KEL_TRY(scratch.addNew()->read(in));
  takeFrom(scratch);
  return nullptr;
}

//==== sorting

int comparePresetNames(const void* a, const void* b) {
  const CAudioPreset* pa = *static_cast<const CAudioPreset* const*>(a);
  const CAudioPreset* pb = *static_cast<const CAudioPreset* const*>(b);
  return CString::compare(pa->getName().toLower(), pb->getName().toLower());
}

void sortPresetsByName(const CAudioPresetBank& source, CAudioPresetBank& target) {
  if (&source == &target)
    return;
  const i32 count = source.getPresetCount();
  CSmallArray<const CAudioPreset*> sorted;
  sorted.setCapacity(static_cast<u32>(count));
  for (i32 i = 0; i < count; ++i)
    sorted.add(source.getPreset(i));
  if (count > 1)
    std::qsort(sorted.data(), static_cast<std::size_t>(count), sizeof(const CAudioPreset*), &comparePresetNames);
  target.setName(source.getName());
  target.setPresetCount(0);
  for (const CAudioPreset* preset : sorted)
    target.addPresetCopy(*preset);
}

//==== routing compatibility

namespace {

// Group 0 of a routing entry as rounded integers; false when the block
// cannot be decoded or group 0 holds nothing.
bool readRoutingValues(const CByteBuffer& block, CSmallArray<i64>& out) {
  CMemoryReader reader(block.data(), static_cast<i32>(block.size()));
  CString declaration;
  u32 version = 0;
  u32 elementSize = 0;
  u32 dataType = 0;
  CError* error = reader.readString(declaration);
  const i32 dataSetStart = reader.position();
  // The data set names its own layout; a storage loads only its own layout.
  if (error == nullptr)
    error = reader.readLE(version);
  if (error == nullptr)
    error = reader.readLE(elementSize);
  if (error == nullptr)
    error = reader.readLE(dataType);
  if (error != nullptr) {
    destroyError(error);
    return false;
  }
  if (dataType != kAudioParamFloat || elementSize < 1 || elementSize > 64)
    return false;
  CAudioParamStorage storage;
  storage.setLayout(CAudioParamLayout{static_cast<i32>(elementSize), kAudioParamFloat, false, false});
  CMemoryReader dataSet(block.data() + dataSetStart, static_cast<i32>(block.size()) - dataSetStart);
  if (CError* loadError = storage.load(dataSet)) {
    destroyError(loadError);
    return false;
  }
  if (storage.getGroupCount() < 1 || storage.getElementCount(0) < 1 || storage.getElementSize() < 1)
    return false;
  const f64* values = storage.getGroupValues(0);
  const i32 n = storage.getElementCount(0) * storage.getElementSize();
  out.clear();
  for (i32 i = 0; i < n; ++i) {
    // Halves away from zero; out-of-range values only need to stay non-zero
    // and unequal to their index.
    const f64 r = roundAwayFromZero(values[i]);
    out.add(r > 1e15 ? i64{1} << 50 : (r < -1e15 ? -(i64{1} << 50) : (r == r ? static_cast<i64>(r) : 1)));
  }
  return true;
}

// "in use" for an entry: any value non-zero (ms-pairs, sidechain-mute) or any
// element i not routed to i (sidechain). An absent or undecodable entry, or
// one without values in group 0, is not in use.
bool routingEntryUsed(const CAudioPreset::DataMap& data, const char* key, bool identity) {
  const CByteBuffer* block = data.lookup(CString(key));
  if (block == nullptr)
    return false;
  CSmallArray<i64> values;
  if (!readRoutingValues(*block, values))
    return false;
  for (i32 i = 0; i < values.count(); ++i) {
    if (values[i] != (identity ? i : 0))
      return true;
  }
  return false;
}

} // namespace

bool CAudioPreset::isRoutingCompatible(const DataMap& data, bool midSideAvailable, bool sideChainAvailable) {
  const bool midSideOk = midSideAvailable || !routingEntryUsed(data, "ms-pairs", false);
  const bool sideChainOk = sideChainAvailable || (!routingEntryUsed(data, "sidechain", true) &&
                                                  !routingEntryUsed(data, "sidechain-mute", false));
  return midSideOk && sideChainOk;
}

} // namespace kel
