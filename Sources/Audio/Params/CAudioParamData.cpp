/*
 * Keeps parameter values that are not plain numbers, texts and byte blocks, as heap items in a map
 * that owns them, keyed by id. Additions, copies and loads all go through put, and the add methods
 * and copyItem number from the shared counter lastId_. Lookups fall back to an empty value, so
 * callers need no null check. Saving and loading walk the table and leave each payload to its
 * item.
 */
#include "Audio/Params/CAudioParamData.h"

#include <utility>

namespace kel {

namespace {

// The smallest stored item: id, type and the count of an empty value.
constexpr u64 kMinItemBytes = 12;

const CByteBuffer& emptyBlock() {
  static const CByteBuffer block;
  return block;
}

} // namespace

//==== items

CAudioParamDataItem* CAudioParamDataItemString::clone() const {
  return new CAudioParamDataItemString(text_);
}

CError* CAudioParamDataItemString::write(COutputStream& out) const {
  KEL_TRY(out.writeString(text_));
  return nullptr;
}

CError* CAudioParamDataItemString::read(CInputStream& in) {
  KEL_TRY(in.readString(text_));
  // A stored text of exactly one blank stands for the empty text.
  if (text_.length() == 1 && text_.charAt(0) == ' ')
    text_ = emptyString;
  return nullptr;
}

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const {
  auto* item = new CAudioParamDataItemRaw();
  item->bytes_ = bytes_;
  return item;
}

CError* CAudioParamDataItemRaw::write(COutputStream& out) const {
  KEL_TRY(out.writeBlock(bytes_));
  return nullptr;
}

CError* CAudioParamDataItemRaw::read(CInputStream& in) {
  KEL_TRY(in.readBlock(bytes_));
  return nullptr;
}

//==== table

CAudioParamData::~CAudioParamData() {
  clear();
}

// The table owns item from here on. Whatever id held before is deleted first, so item must not be
// the one already stored there.
void CAudioParamData::put(i32 id, CAudioParamDataItem* item) {
  ItemMap::Node* node = items_.findOrInsert(id);
  delete node->value;
  node->value = item;
}

i32 CAudioParamData::addString(const CString& text) {
  put(++lastId_, new CAudioParamDataItemString(text));
  return lastId_;
}

// block is passed on as an rvalue, so the caller must not count on its contents afterwards.
i32 CAudioParamData::addRaw(CByteBuffer& block) {
  put(++lastId_, new CAudioParamDataItemRaw(std::move(block)));
  return lastId_;
}

i32 CAudioParamData::addEmptyRaw() {
  put(++lastId_, new CAudioParamDataItemRaw());
  return lastId_;
}

// Returns the new id, or 0 with this table unchanged when source lacks id; additions count up from
// 1 after a clear.
i32 CAudioParamData::copyItem(i32 id, const CAudioParamData& source) {
  const CAudioParamDataItem* item = source.findItem(id);
  if (item == nullptr)
    return 0;
  put(++lastId_, item->clone());
  return lastId_;
}

const CAudioParamDataItem* CAudioParamData::findItem(i32 id) const {
  CAudioParamDataItem* const* item = items_.lookup(id);
  return item != nullptr ? *item : nullptr;
}

const CString& CAudioParamData::getString(i32 id) const {
  const CAudioParamDataItem* item = findItem(id);
  if (item == nullptr || item->getType() != kAudioParamString)
    return emptyString;
  return static_cast<const CAudioParamDataItemString*>(item)->getText();
}

const CByteBuffer& CAudioParamData::getRaw(i32 id) const {
  const CAudioParamDataItem* item = findItem(id);
  if (item == nullptr || item->getType() != kAudioParamRaw)
    return emptyBlock();
  return static_cast<const CAudioParamDataItemRaw*>(item)->getBytes();
}

// lastId_ stays as it is, so a freed id is not handed out again before a clear: after adding 1, 2,
// 3 and removing 3, the next is 4.
void CAudioParamData::remove(i32 id) {
  ItemMap::Node* node = items_.find(id);
  if (node == nullptr)
    return;
  delete node->value;
  node->value = nullptr;
  items_.remove(id);
}

void CAudioParamData::clear() {
  for (ItemMap::Node* node = items_.first(); node != nullptr; node = ItemMap::next(node)) {
    delete node->value;
    node->value = nullptr;
  }
  items_.clear();
  lastId_ = 0;
}

// Unlike copyItem this keeps the ids, so numbers that refer to items stay valid for the copy.
// Without the self test, clear would destroy the source.
void CAudioParamData::assign(const CAudioParamData& other) {
  if (this == &other)
    return;
  clear();
  lastId_ = other.lastId_;
  for (ItemMap::Node* node = other.items_.first(); node != nullptr; node = ItemMap::next(node))
    put(node->key, node->value->clone());
}

CError* CAudioParamData::save(COutputStream& out) const {
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(items_.count())));
  for (ItemMap::Node* node = items_.first(); node != nullptr; node = ItemMap::next(node)) {
    KEL_TRY(out.writeLE<u32>(static_cast<u32>(node->key)));
    KEL_TRY(out.writeLE<u32>(static_cast<u32>(node->value->getType())));
    KEL_TRY(node->value->write(out));
  }
  return nullptr;
}

// The old contents go first, and a failure midway leaves the items read so far in the table.
CError* CAudioParamData::load(CInputStream& in) {
  clear();
  u32 count = 0;
  KEL_TRY(in.readLE(count));
  bool known = false;
  KEL_TRY(in.checkRemaining(static_cast<u64>(count) * kMinItemBytes, known));
  for (u32 i = 0; i < count; ++i) {
    u32 id = 0;
    KEL_TRY(in.readLE(id));
    // Stored ids are outside input: one at the top of the range would make
    // the next add overflow.
    if (id >= kIdLimit)
      return KEL_ERROR("@kelstr_CAudioParamData_load_IdError Invalid data item id %1 encountered",
                       CString::fromInt64(id));
    // Stored ids may come in any order; after 5 and 2 the counter is 5, so the next addition gets
    // 6 and replaces nothing.
    if (static_cast<i32>(id) > lastId_)
      lastId_ = static_cast<i32>(id);
    u32 type = 0;
    KEL_TRY(in.readLE(type));
    CAudioParamDataItem* item = nullptr;
    if (type == static_cast<u32>(kAudioParamString))
      item = new CAudioParamDataItemString();
    else if (type == static_cast<u32>(kAudioParamRaw))
      item = new CAudioParamDataItemRaw();
    else
      return KEL_ERROR("@kelstr_CAudioParamData_load_TypeError Unknown data type %1 encountered",
                       CString::fromInt64(type));
    // Stored before it is read, so the table already owns the item if the read fails. A repeated
    // id keeps the later item.
    put(static_cast<i32>(id), item);
    KEL_TRY(item->read(in));
  }
  return nullptr;
}

} // namespace kel
