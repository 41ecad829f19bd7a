/*
 * Loads compiled resource documents, a string pool followed by one tree of records that refer to
 * strings by 16-bit index. CXMLDataDocument::load takes the pool first, because the body check
 * compares string indices with it, then places the body in a CXMLDataBody and walks it with a
 * CXMLDataCursor. In that walk checkRecord and checkTemplateBody call each other; given a null
 * record they only check, given a record they also build the decoded tree. Failures travel up as
 * CError pointers, null meaning success. CRuntimeTemplate keeps one body for later use, with a
 * reference that holds its document's strings alive.
 */
#include "Core/Tree/CXMLData.h"

#include "Core/IO/CInputStream.h"
#include "Core/IO/CPosStream.h"
#include "Core/IO/detail/CStreamReadDetail.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace kel {

namespace {

CString numberText(u64 value) {
  return CString::fromInt64(static_cast<i64>(value));
}

} // namespace

//==== CXMLDataCursor

CXMLDataCursor::CXMLDataCursor(const u8* bytes, u32 size, u32 originOffset) noexcept
    : begin_(bytes), position_(bytes), end_(bytes != nullptr ? bytes + size : bytes), originOffset_(originOffset) {}

// Runs before the cursor has moved, so offset() and remaining() describe the place where the
// failed read began.
CError* CXMLDataCursor::endError(u64 wanted) const {
  return KEL_ERROR("@kelstr_CXMLDataCursor_read_EOF Document data ends at offset %1: %2 more bytes needed, %3 left.",
                   numberText(offset()), numberText(wanted), numberText(remaining()));
}

// Compares the count with what is left rather than adding it to the position, which could run past
// the end of the range. The 64-bit parameter lets callers pass a product of count and item size
// without wrapping.
CError* CXMLDataCursor::require(u64 count) const {
  if (count > remaining())
    return endError(count);
  return nullptr;
}

// The bounds check comes before any byte is touched, so on failure both the cursor and value stay
// as they were.
template <class T>
CError* CXMLDataCursor::readLE(T& value) {
  if (remaining() < sizeof(T))
    return endError(sizeof(T));
  value = streamdetail::fromBytes<T>(position_, false);
  position_ += sizeof(T);
  return nullptr;
}

CError* CXMLDataCursor::readU8(u8& value) { return readLE(value); }
CError* CXMLDataCursor::readU16(u16& value) { return readLE(value); }
CError* CXMLDataCursor::readU32(u32& value) { return readLE(value); }
CError* CXMLDataCursor::readI32(i32& value) { return readLE(value); }

CError* CXMLDataCursor::skip(u64 count) {
  if (count > remaining())
    return endError(count);
  position_ += count;
  return nullptr;
}

// Hands out a pointer into the cursor's own range, so it is valid only as long as those bytes are.
// On failure bytes is left unset.
CError* CXMLDataCursor::takeBytes(u32 count, const u8*& bytes) {
  if (count > remaining())
    return endError(count);
  bytes = position_;
  position_ += count;
  return nullptr;
}

//==== CXMLDataDocument

CXMLDataDocument* CXMLDataDocument::create() {
  return new CXMLDataDocument();
}

// The document may be gone when this returns. A caller that still uses strings of the pool needs a
// reference of its own.
void CXMLDataDocument::releaseReference() noexcept {
  assert(references_ > 0);
  if (--references_ == 0)
    delete this;
}

// Both outputs are reset before anything can fail, so an early error return leaves a null document
// and an empty body.
CError* CXMLDataDocument::load(CPosInputStream& stream, CXMLDataDocument*& document, CXMLDataBody& body) {
  document = nullptr;
  body.clear();
  u64 position = 0;
  u64 size = 0;
  KEL_TRY(stream.getPosition(position));
  KEL_TRY(stream.getSize(size));
  // Only the bytes from the current position on count as the document. A position beyond the end
  // gives 0 instead of wrapping to a huge unsigned number.
  const u64 available = size > position ? size - position : 0;
  if (available > kXMLDataMaxDocumentBytes)
    return KEL_ERROR("@kelstr_CXMLDataDocument_load_TooLarge The document holds %1 bytes; at most %2 are accepted.",
                     numberText(available), numberText(kXMLDataMaxDocumentBytes));

  // Starts with one reference, which goes to the caller on success and is released below on
  // failure, freeing the document.
  CXMLDataDocument* loaded = create();
  if (CError* error = loaded->loadParts(stream, static_cast<u32>(available), body)) {
    loaded->releaseReference();
    // loadParts may have filled the body before its check failed, so it is emptied here as well.
    body.clear();
    return KEL_TRACE(error);
  }
  document = loaded;
  return nullptr;
}

// The pool has to be in place before checkBody runs, since each string index in the records is
// compared with stringCount_.
CError* CXMLDataDocument::loadParts(CPosInputStream& stream, u32 available, CXMLDataBody& body) {
  if (const u8* bytes = stream.getMemoryPointer()) {
    u32 poolBytes = 0;
    KEL_TRY(takeStringPoolInPlace(bytes, available, poolBytes));
    // The pool reader has already made sure that poolBytes is at most available, so the
    // subtraction can't wrap. With 100 bytes available and a 40-byte string block, poolBytes is 48
    // and the body is the 52 bytes from offset 48.
    body.setInPlace(bytes + poolBytes, available - poolBytes, poolBytes);
  } else {
    KEL_TRY(readStringPool(stream));
    // The rest of the stream is the body; position and size are asked again
    // rather than trusted from before the pool was read.
    u64 position = 0;
    u64 size = 0;
    KEL_TRY(stream.getPosition(position));
    KEL_TRY(stream.getSize(size));
    const u64 rest = size > position ? size - position : 0;
    // Checked before the cast to 32 bits and before the buffer is allocated.
    if (rest > kXMLDataMaxDocumentBytes)
      return KEL_ERROR("@kelstr_CXMLDataDocument_load_TooLarge The document holds %1 bytes; at most %2 are accepted.",
                       numberText(rest), numberText(kXMLDataMaxDocumentBytes));
    const u32 bodySize = static_cast<u32>(rest);
    // The pool header takes 8 bytes and blockSize_ was set by readStringPool just above, so the
    // sum is the body's document offset, the same value the in-place branch gets as poolBytes.
    u8* copy = body.allocateCopy(bodySize, 8 + blockSize_);
    // An empty body reads nothing here and is then refused by checkBody, which can't skip the
    // 4-byte tag index.
    if (bodySize > 0)
      KEL_TRY(stream.read(copy, bodySize));
  }
  KEL_TRY(checkBody(body.data(), body.size(), body.offset()));
  return nullptr;
}

CError* CXMLDataDocument::takeStringPoolInPlace(const u8* bytes, u32 size, u32& poolBytes) {
  if (bytes == nullptr || size < 8)
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_readStringPool_Short The document is too short for its string pool header (%1 bytes).",
        numberText(bytes == nullptr ? 0 : size));
  const u32 count = streamdetail::loadLE32(bytes);
  const u32 blockSize = streamdetail::loadLE32(bytes + 4);
  // Written as a subtraction because 8 + blockSize could wrap in 32 bits: a block size of
  // 4294967292 would give 4 and seem to fit. The size check above keeps size - 8 from wrapping.
  if (blockSize > size - 8)
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_readStringPool_BlockSize The string block of %1 bytes does not fit the %2 bytes "
        "that follow the pool header.",
        numberText(blockSize), numberText(size - 8));
  // Decoding goes into a local list, and the members change only after it has succeeded.
  CStringList strings;
  KEL_TRY(decodeStrings(bytes + 8, blockSize, count, strings));
  strings_ = std::move(strings);
  stringCount_ = count;
  ownedBlock_ = CByteBuffer();
  block_ = bytes + 8;
  blockSize_ = blockSize;
  blockBorrowed_ = 1;
  poolBytes = 8 + blockSize;
  return nullptr;
}

CError* CXMLDataDocument::readStringPool(CInputStream& stream) {
  u32 count = 0;
  u32 blockSize = 0;
  KEL_TRY(stream.readLE(count));
  KEL_TRY(stream.readLE(blockSize));
  // decodeStrings makes the same check, but here it refuses a bad count before the block is read
  // from the stream.
  if (count > kXMLDataMaxStrings)
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_readStringPool_TooManyStrings The string pool declares %1 strings; records can "
        "refer to at most %2.",
        numberText(count), numberText(kXMLDataMaxStrings));
  if (blockSize > kXMLDataMaxDocumentBytes)
    return KEL_ERROR("@kelstr_CXMLDataDocument_load_TooLarge The document holds %1 bytes; at most %2 are accepted.",
                     numberText(blockSize), numberText(kXMLDataMaxDocumentBytes));

  // The block size comes from the data: read in one piece only when the stream
  // vouches for the bytes, else in growing steps so a false size costs little.
  CByteBuffer block;
  KEL_TRY(detail::readStoredBytes(stream, block, blockSize));
  CStringList strings;
  KEL_TRY(decodeStrings(block.data(), blockSize, count, strings));
  strings_ = std::move(strings);
  stringCount_ = count;
  ownedBlock_ = std::move(block);
  // Taken from the member after the move, not from the local buffer: a small block may lie inside
  // the buffer object itself, and its address would then change with the move.
  block_ = ownedBlock_.data();
  blockSize_ = blockSize;
  blockBorrowed_ = 0;
  return nullptr;
}

// Shared by both pool readers. On failure strings may be partly filled, so callers pass a list
// they can throw away.
CError* CXMLDataDocument::decodeStrings(const u8* block, u32 size, u32 count, CStringList& strings) {
  if (count > kXMLDataMaxStrings)
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_readStringPool_TooManyStrings The string pool declares %1 strings; records can "
        "refer to at most %2.",
        numberText(count), numberText(kXMLDataMaxStrings));
  const u64 tableBytes = 4ull * count;
  // Passing this check also means that the budget below can't wrap and that the offset reads in
  // the loop stay inside the block.
  if (tableBytes > size)
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_readStringPool_OffsetTable The offset table of %1 strings does not fit the string "
        "block of %2 bytes.",
        numberText(count), numberText(size));

  // Strings are stored once each, so together they fit the block after the
  // table. Offsets from the data could make many strings share or overlap one
  // long text; the budget keeps decoding proportional to the block's size.
  const u64 budget = size - tableBytes;
  // Example: "a", "bc" and an empty string need a 12-byte table and 2 + 3 + 1 = 6 bytes of text,
  // so size is 18 and the budget 6. Offsets 12, 14 and 17 bring used to 2, 5 and 6, which passes.
  // If the third offset were 14 too, used would reach 8 and the pool would be refused.
  u64 used = 0;
  strings.setCount(static_cast<i32>(count));
  for (u32 i = 0; i < count; ++i) {
    const u32 offset = streamdetail::loadLE32(block + 4 * i);
    // The lower bound keeps a string from starting inside the offset table; the upper one leaves
    // memchr at least one byte to search.
    if (offset < tableBytes || offset >= size)
      return KEL_ERROR(
          "@kelstr_CXMLDataDocument_readStringPool_BadOffset String %1 starts at offset %2 of the string block, "
          "outside its strings (%3 to %4).",
          numberText(i), numberText(offset), numberText(tableBytes), numberText(size));
    const u8* start = block + offset;
    const void* zero = std::memchr(start, 0, size - offset);
    if (zero == nullptr)
      return KEL_ERROR(
          "@kelstr_CXMLDataDocument_readStringPool_Unterminated String %1 has no terminating zero byte inside the "
          "string block.",
          numberText(i));
    const u32 length = static_cast<u32>(static_cast<const u8*>(zero) - start);
    used += static_cast<u64>(length) + 1;
    if (used > budget)
      return KEL_ERROR(
          "@kelstr_CXMLDataDocument_readStringPool_Overlap The strings of the pool overlap: up to string %1 they "
          "take more than the %2 bytes the block holds for them.",
          numberText(i), numberText(budget));
    // Converted only after the budget check, so the text decoded in total never exceeds the block.
    strings[static_cast<i32>(i)].assignUTF8Bytes(start, static_cast<i32>(length));
  }
  return nullptr;
}

const CString& CXMLDataDocument::getString(u32 index) const noexcept {
  assert(index < stringCount_);
  return strings_[static_cast<i32>(index)];
}

CError* CXMLDataDocument::readString(CXMLDataCursor& cursor, const CString*& text) const {
  // Noted before the read moves the cursor, so the message names the index itself and not the byte
  // after it.
  const u32 at = cursor.offset();
  u16 index = 0;
  KEL_TRY(cursor.readU16(index));
  if (index >= stringCount_)
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_readString_BadIndex String index %1 at offset %2 is outside the string pool (%3 "
        "strings).",
        numberText(index), numberText(at), numberText(stringCount_));
  // Gives the address of the pool's own string, not a copy; it must not be used once the pool is
  // replaced or the document freed.
  text = &strings_[index];
  return nullptr;
}

// The smallest body that passes has 9 bytes: the 4-byte tag index, then an object record with its
// kind byte and two 16-bit counts of zero.
CError* CXMLDataDocument::checkBody(const u8* body, u32 size, u32 bodyOffset, CXMLDataRecord** tree) const {
  if (tree != nullptr)
    *tree = nullptr;
  CXMLDataCursor cursor(body, size, bodyOffset);
  // The tag index of the object the body describes is not used by any reader.
  KEL_TRY(cursor.skip(4));
  CXMLDataRecord* root = tree != nullptr ? new CXMLDataRecord() : nullptr;
  CError* error = checkRecord(cursor, 0, root);
  if (error == nullptr && !cursor.atEnd())
    error = KEL_ERROR("@kelstr_CXMLDataDocument_checkBody_Trailing %1 bytes follow the root record at offset %2.",
                      numberText(cursor.remaining()), numberText(cursor.offset()));
  if (error != nullptr) {
    // Also frees what was decoded before the error, because nested records are linked to their
    // parent before they are checked. Without a tree root is null and the delete does nothing.
    delete root;
    return KEL_TRACE(error);
  }
  if (tree != nullptr)
    *tree = root;
  return nullptr;
}

// Errors of nested records are passed up without a trace line per level: the
// message already names the offset, and a deep document would bury it.
CError* CXMLDataDocument::checkRecord(CXMLDataCursor& cursor, i32 depth, CXMLDataRecord* out) const {
  // The root has depth 0, and children and template bodies each add one, so a record with up to
  // 256 others around it is accepted.
  if (depth > kXMLDataMaxDepth)
    return KEL_ERROR("@kelstr_CXMLDataDocument_checkRecord_Depth Records are nested deeper than %1 levels at offset %2.",
                     numberText(kXMLDataMaxDepth), numberText(cursor.offset()));
  const u32 at = cursor.offset();
  u8 kind = 0;
  KEL_TRY(cursor.readU8(kind));
  if (kind == kXMLDataTemplateRecord) {
    if (out != nullptr)
      out->kind_ = kXMLDataTemplateRecord;
    return checkTemplateBody(cursor, depth, out);
  }
  if (kind != kXMLDataObjectRecord)
    return KEL_ERROR("@kelstr_CXMLDataDocument_checkRecord_Kind Unknown record kind %1 at offset %2.",
                     numberText(kind), numberText(at));

  u16 attributeCount = 0;
  KEL_TRY(cursor.readU16(attributeCount));
  // Each attribute is two 16-bit indices. Asking for all of them at once means a false count fails
  // before capacity is set aside for it.
  KEL_TRY(cursor.require(4ull * attributeCount));
  if (out != nullptr)
    out->attributes_.setCapacity(attributeCount);
  for (u32 i = 0; i < attributeCount; ++i) {
    CXMLDataRecord::Attribute attribute;
    KEL_TRY(readString(cursor, attribute.name));
    KEL_TRY(readString(cursor, attribute.value));
    if (out != nullptr)
      out->attributes_.add(attribute);
  }

  u16 childCount = 0;
  KEL_TRY(cursor.readU16(childCount));
  // Each child takes at least its two indices and a kind byte.
  KEL_TRY(cursor.require(5ull * childCount));
  if (out != nullptr)
    out->children_.setCapacity(childCount);
  for (u32 i = 0; i < childCount; ++i) {
    // Its record pointer starts as null and stays so in a check without a tree, which passes the
    // check-only mode down to the nested call.
    CXMLDataRecord::Child child;
    KEL_TRY(readString(cursor, child.tag));
    KEL_TRY(readString(cursor, child.name));
    if (out != nullptr) {
      child.record = new CXMLDataRecord();
      out->children_.add(child); // owned from here, also when the record fails
    }
    // The nested call moves the same cursor, so the next child is read from where this one ended.
    if (CError* error = checkRecord(cursor, depth + 1, child.record))
      return error;
  }
  return nullptr;
}

CError* CXMLDataDocument::checkTemplateBody(CXMLDataCursor& cursor, i32 depth, CXMLDataRecord* out) const {
  const CString* baseTag = nullptr;
  KEL_TRY(readString(cursor, baseTag));
  const u32 lengthAt = cursor.offset();
  i32 length = 0;
  KEL_TRY(cursor.readI32(length));
  // The sign is tested first, as the cast would turn a length of -1 into 4294967295.
  if (length < 0 || static_cast<u32>(length) > cursor.remaining())
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_checkRecord_TemplateLength Template body length %1 at offset %2 does not fit the "
        "%3 bytes left.",
        CString::fromInt(length), numberText(lengthAt), numberText(cursor.remaining()));
  const u32 bodyOffset = cursor.offset();
  const u8* body = nullptr;
  KEL_TRY(cursor.takeBytes(static_cast<u32>(length), body));

  // A cursor of its own confines the body's record to the length bytes declared for it, while the
  // outer cursor already stands behind them. Passing bodyOffset as origin keeps the offsets in
  // messages relative to the document.
  CXMLDataCursor inner(body, static_cast<u32>(length), bodyOffset);
  KEL_TRY(inner.skip(4)); // base-tag index again; not used
  // An instance reads the body's record onto itself; were that record a
  // template, reading it would make the instance a holder of the same body
  // and instantiate it again without end.
  if (inner.remaining() > 0 && *inner.position() != kXMLDataObjectRecord)
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_checkRecord_TemplateBodyKind The body of the template at offset %1 holds a record "
        "of kind %2 rather than an object record.",
        numberText(bodyOffset), numberText(*inner.position()));
  // A body that ends right after its index also gets this far; checkRecord then reports the
  // missing kind byte.
  CXMLDataRecord* bodyRecord = nullptr;
  if (out != nullptr) {
    bodyRecord = new CXMLDataRecord();
    out->baseTag_ = baseTag;
    // Linked before the body is checked, so that deleting the root frees it if the check fails.
    out->templateBody_ = bodyRecord;
    out->templateBodyLength_ = static_cast<u32>(length);
  }
  if (CError* error = checkRecord(inner, depth + 1, bodyRecord))
    return error;
  // The body must be used up exactly. For a length of 9, the index and an empty object record take
  // 4 + 5 bytes; a length of 10 would leave one byte and be refused.
  if (!inner.atEnd())
    return KEL_ERROR(
        "@kelstr_CXMLDataDocument_checkRecord_TemplateTrailing %1 bytes follow the record of the template body at "
        "offset %2.",
        numberText(inner.remaining()), numberText(inner.offset()));
  return nullptr;
}

//==== CXMLDataBody

void CXMLDataBody::setInPlace(const u8* data, u32 size, u32 offset) noexcept {
  copy_.clear();
  data_ = data;
  size_ = size;
  offset_ = offset;
  inPlace_ = true;
}

// The size counts as the body's size at once, so the caller has to fill the buffer before a cursor
// reads from it. data_ stays null because data() asks the buffer itself while inPlace_ is false.
u8* CXMLDataBody::allocateCopy(u32 size, u32 offset) {
  copy_.allocate(size);
  data_ = nullptr;
  size_ = size;
  offset_ = offset;
  inPlace_ = false;
  return copy_.data();
}

void CXMLDataBody::clear() noexcept {
  copy_.clear();
  data_ = nullptr;
  size_ = 0;
  offset_ = 0;
  inPlace_ = false;
}

//==== CRuntimeTemplate

CRuntimeTemplate::~CRuntimeTemplate() {
  drop();
}

// Leaves the record as if newly constructed, so it can be assigned again. Borrowed body bytes are
// only forgotten, not freed.
void CRuntimeTemplate::drop() noexcept {
  if (document_ != nullptr)
    document_->releaseReference();
  document_ = nullptr;
  body_ = nullptr;
  bodyLength_ = 0;
  bodyInPlace_ = 0;
  bodyCopy_ = CByteBuffer();
  baseTag_.clear();
}

void CRuntimeTemplate::assign(CXMLDataDocument* document, const CString& baseTag, const u8* body, u32 length,
                              bool inPlace) {
  // The new reference first: the document held so far may be the same one,
  // and its last reference must not go in between.
  // The tag and a copied body are taken before anything is dropped, as they
  // may come from this very record.
  if (document != nullptr)
    document->addReference();
  // A copy, because baseTag may refer to baseTag_, which drop() clears.
  const CString tag = baseTag;
  CByteBuffer copy;
  if (!inPlace) {
    copy.allocate(length);
    if (length > 0)
      std::memcpy(copy.data(), body, length);
  }
  drop();
  document_ = document;
  baseTag_ = tag;
  bodyLength_ = length;
  if (inPlace) {
    // Only the pointer is kept, so these bytes must outlive the record.
    body_ = body;
    bodyInPlace_ = 1;
  } else {
    // Moved in after drop(), which would otherwise have discarded it. body_ stays null here and
    // getBody() uses the copy.
    bodyCopy_ = std::move(copy);
    bodyInPlace_ = 0;
  }
}

//==== CXMLDataRecord

CXMLDataRecord::~CXMLDataRecord() {
  // Deletes the tree recursively; for trees from checkBody the depth is bounded by the nesting
  // limit. The strings are left alone, as they belong to the document.
  for (const Child& child : children_)
    delete child.record;
  delete templateBody_;
}

} // namespace kel
