#pragma once
// Compiled resource documents (the XMLData format) and the pieces that read
// them: the string pool of one document (CXMLDataDocument), a bounds-checked
// cursor over record bytes (CXMLDataCursor), the run-time template record that
// a template holder object keeps (CRuntimeTemplate), and a decoded form of a
// record tree (CXMLDataRecord) for tools, tests and diagnostics.
//
// Layout (all integers little-endian, unsigned unless said otherwise):
//
//   offset      size        field
//   0           4           N: number of strings
//   4           4           S: bytes of the string block (offset table + strings)
//   8           4 * N       offset of string i, counted from offset 8
//   8 + 4N      S - 4N      the strings, UTF-8, each ending with a zero byte
//   8 + S       4           tag index of the object the body describes (unused)
//   12 + S      rest        the root record
//
//   record kind 0 (object)           record kind 1 (run-time template)
//     u8  kind = 0                     u8  kind = 1
//     u16 A                            u16 base-tag index
//     A * (u16 name, u16 value)        i32 L: body length
//     u16 C                            L   body: u32 base-tag index (unused),
//     C * (u16 tag, u16 name, record)          then one object record
//
// A document read from a file is outside input. Nothing is built from it until
// the whole document has been checked: every count, offset, length and string
// index is compared with the bytes that hold it, nesting is bounded, a
// record must use exactly the bytes its container gives it, and a template's
// body must be an object record (its instances read that record onto
// themselves). A malformed document therefore gives an error before any object
// exists, and the readers never touch a byte outside the document.
//
// Call sequence (the object loader, CObject::loadXMLData):
//   CXMLDataDocument* document; CXMLDataBody body;
//   CXMLDataDocument::load(stream, document, body)  // pool read, body checked
//   CXMLDataCursor cursor = body.cursor();          // records read from here
//   ... records read with the cursor; strings with document->readString ...
//   document->releaseReference();
// A template holder keeps a CRuntimeTemplate that points into the body (in
// place) or copies it, and holds a reference on the document so that the
// body's string indices stay valid.
//
// Ownership: a document is reference counted and starts with one reference for
// the load; the last releaseReference frees it. Borrowed bytes (an embedded
// resource read in place) must outlive every reference. Records of the decoded
// tree own their children and point at strings of their document.
//
// Threads: a document and its cursors are used by one thread at a time (a tree
// is built by one thread); reading the same embedded bytes from several
// documents on different threads is fine.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/KelTypes.h"

namespace kel {

class CInputStream;
class CPosInputStream;
class CXMLDataBody;
class CXMLDataRecord;

//==== format constants

inline constexpr u8 kXMLDataObjectRecord = 0;
inline constexpr u8 kXMLDataTemplateRecord = 1;
// Records refer to strings by 16-bit index, so a pool never needs more.
inline constexpr u32 kXMLDataMaxStrings = 65536;
// Nesting of records (children and template bodies together). Declared trees
// are a few dozen levels deep; the bound keeps the recursive readers' stack
// use small whatever a file claims.
inline constexpr i32 kXMLDataMaxDepth = 256;
// Largest document accepted from a stream; the shipped ones are well below a
// megabyte.
inline constexpr u32 kXMLDataMaxDocumentBytes = 64u << 20;

//==== CXMLDataCursor

// Reads numbers from a range of record bytes, each read checked against the end
// of the range. Positions in messages are offsets in the document, counted from
// the origin given at construction. A cursor does not own its bytes.
class CXMLDataCursor {
public:
  CXMLDataCursor() noexcept = default;
  // bytes..bytes + size; originOffset is the document offset of bytes.
  CXMLDataCursor(const u8* bytes, u32 size, u32 originOffset = 0) noexcept;

  const u8* position() const noexcept { return position_; }
  u32 remaining() const noexcept { return static_cast<u32>(end_ - position_); }
  bool atEnd() const noexcept { return position_ == end_; }
  // Document offset of the next byte (for messages).
  u32 offset() const noexcept { return originOffset_ + static_cast<u32>(position_ - begin_); }

  [[nodiscard]] CError* readU8(u8& value);
  [[nodiscard]] CError* readU16(u16& value);
  [[nodiscard]] CError* readU32(u32& value);
  [[nodiscard]] CError* readI32(i32& value);
  // Moves count bytes on; fails, without moving, when fewer remain.
  [[nodiscard]] CError* skip(u64 count);
  // Fails, without moving, when fewer than count bytes remain (a check made
  // before anything is allocated for count items read from the data).
  [[nodiscard]] CError* require(u64 count) const;
  // The next count bytes in place; the cursor moves past them.
  [[nodiscard]] CError* takeBytes(u32 count, const u8*& bytes);

private:
  CError* endError(u64 wanted) const;
  // One little-endian integer of T's width, after the bounds check.
  template <class T> [[nodiscard]] CError* readLE(T& value);

  const u8* begin_ = nullptr;
  const u8* position_ = nullptr;
  const u8* end_ = nullptr;
  u32 originOffset_ = 0;
};

//==== CXMLDataDocument

// The string pool of one loaded document, shared by reference count between
// the load and the run-time templates read from it. Strings are decoded once
// (UTF-8; 8-bit text while every code point is below 256) and looked up by
// index with a check against the pool's size.
class CXMLDataDocument : public CKelMemAllocator {
public:
  // A new, empty document holding one reference.
  static CXMLDataDocument* create();

  // The pool and the checked body of a whole document from stream, which is at
  // the document's first byte. When the stream offers its bytes in place
  // (getMemoryPointer, an embedded resource) the string block and the body are
  // borrowed from them; otherwise both are read into buffers of their own.
  // On success document holds one reference for the caller; on failure it is
  // null and nothing is kept.
  [[nodiscard]] static CError* load(CPosInputStream& stream, CXMLDataDocument*& document,
                                    CXMLDataBody& body);

  //==== references
  void addReference() noexcept { ++references_; }
  // Frees the document when the last reference goes.
  void releaseReference() noexcept;
  i32 getReferenceCount() const noexcept { return references_; }

  //==== string pool
  // Both pool readers replace the pool only when the new one is whole; on
  // failure the document keeps what it held.
  // Takes the pool from bytes[0..size) without copying (borrowed: the bytes must
  // outlive the document) and sets poolBytes to 8 + S, the offset of the body.
  [[nodiscard]] CError* takeStringPoolInPlace(const u8* bytes, u32 size, u32& poolBytes);
  // Reads [N][S][block] from stream into a block of the document's own,
  // replacing an earlier pool.
  [[nodiscard]] CError* readStringPool(CInputStream& stream);

  u32 getStringCount() const noexcept { return stringCount_; }
  bool isBlockBorrowed() const noexcept { return blockBorrowed_ != 0; }
  // String index (below getStringCount; asserted in debug builds).
  const CString& getString(u32 index) const noexcept;
  // Reads a u16 index at the cursor and gives its string; an index outside the
  // pool is an error naming the offset.
  [[nodiscard]] CError* readString(CXMLDataCursor& cursor, const CString*& text) const;

  //==== records
  // Checks a document body (u32 tag index, then one record, then nothing)
  // against this pool; bodyOffset is the body's document offset, for messages.
  // With tree, the decoded root record is handed over on success (the caller
  // deletes it; it points at this document's strings).
  [[nodiscard]] CError* checkBody(const u8* body, u32 size, u32 bodyOffset, CXMLDataRecord** tree = nullptr) const;

  CXMLDataDocument(const CXMLDataDocument&) = delete;
  CXMLDataDocument& operator=(const CXMLDataDocument&) = delete;

protected:
  // Only releaseReference destroys a document.
  ~CXMLDataDocument() override = default;

private:
  CXMLDataDocument() = default;
  CError* loadParts(CPosInputStream& stream, u32 available, CXMLDataBody& body);
  // Decodes the count strings of a block of size bytes into strings.
  static CError* decodeStrings(const u8* block, u32 size, u32 count, CStringList& strings);
  // Checks one record at the cursor and moves past it; depth counts the
  // records around it. With out, the record's content is decoded into it.
  CError* checkRecord(CXMLDataCursor& cursor, i32 depth, CXMLDataRecord* out) const;
  CError* checkTemplateBody(CXMLDataCursor& cursor, i32 depth, CXMLDataRecord* out) const;

  i32 references_ = 1;
  u32 stringCount_ = 0;
  const u8* block_ = nullptr;
  u32 blockSize_ = 0;
  u8 blockBorrowed_ = 0;
  CByteBuffer ownedBlock_;
  CStringList strings_;
};

//==== CXMLDataBody

// The root body of a loaded document: in place in the embedded bytes, or in a
// buffer of its own when it was read from a stream. Not copyable (the copy's
// bytes may be inline).
class CXMLDataBody {
public:
  CXMLDataBody() = default;
  CXMLDataBody(const CXMLDataBody&) = delete;
  CXMLDataBody& operator=(const CXMLDataBody&) = delete;

  const u8* data() const noexcept { return inPlace_ ? data_ : copy_.data(); }
  u32 size() const noexcept { return size_; }
  // Document offset of the body's first byte.
  u32 offset() const noexcept { return offset_; }
  // Whether the body lies in bytes that outlive the load (templates then point
  // into it rather than copying).
  bool isInPlace() const noexcept { return inPlace_; }
  // A cursor over the whole body, its u32 tag index first.
  CXMLDataCursor cursor() const noexcept { return CXMLDataCursor(data(), size_, offset_); }

  void setInPlace(const u8* data, u32 size, u32 offset) noexcept;
  // Room for size bytes of a copy; the caller fills it.
  u8* allocateCopy(u32 size, u32 offset);
  void clear() noexcept;

private:
  const u8* data_ = nullptr;
  u32 size_ = 0;
  u32 offset_ = 0;
  bool inPlace_ = false;
  CByteBuffer copy_;
};

//==== CRuntimeTemplate

// The stored, unbuilt body of a run-time template: the record a template holder
// object owns. The body is read twice per instance (attributes, then children)
// with the document's string pool, on which the template holds a reference.
// Bodies of embedded documents stay in place; others are copied (64 bytes
// inline, larger ones in a pool block).
class CRuntimeTemplate : public CKelMemAllocator {
public:
  CRuntimeTemplate() = default;
  ~CRuntimeTemplate() override;
  CRuntimeTemplate(const CRuntimeTemplate&) = delete;
  CRuntimeTemplate& operator=(const CRuntimeTemplate&) = delete;

  // Drops what the record held, then takes a reference on document and points
  // at body[0..length) (inPlace) or copies it.
  void assign(CXMLDataDocument* document, const CString& baseTag, const u8* body, u32 length, bool inPlace);

  const CString& getBaseTag() const noexcept { return baseTag_; }
  CXMLDataDocument* getDocument() const noexcept { return document_; }
  const u8* getBody() const noexcept { return bodyInPlace_ != 0 ? body_ : bodyCopy_.data(); }
  u32 getBodyLength() const noexcept { return bodyLength_; }
  bool isBodyInPlace() const noexcept { return bodyInPlace_ != 0; }
  // A cursor over the body, its u32 base-tag index first.
  CXMLDataCursor cursor() const noexcept { return CXMLDataCursor(getBody(), bodyLength_); }

private:
  void drop() noexcept;

  u32 bodyLength_ = 0;
  CByteBuffer bodyCopy_;
  u8 bodyInPlace_ = 0;
  const u8* body_ = nullptr;
  CString baseTag_;
  CXMLDataDocument* document_ = nullptr;
};

//==== CXMLDataRecord

// One record decoded from a checked document: an object record's attributes and
// children in stored order, or a template's base tag and decoded body. Strings
// point into the document, which must outlive the record. A record owns its
// children and its template body.
class CXMLDataRecord : public CKelMemAllocator {
public:
  struct Attribute {
    const CString* name = nullptr;
    const CString* value = nullptr;
  };
  struct Child {
    const CString* tag = nullptr;
    const CString* name = nullptr;
    CXMLDataRecord* record = nullptr;
  };

  CXMLDataRecord() = default;
  ~CXMLDataRecord() override;
  CXMLDataRecord(const CXMLDataRecord&) = delete;
  CXMLDataRecord& operator=(const CXMLDataRecord&) = delete;

  bool isTemplate() const noexcept { return kind_ == kXMLDataTemplateRecord; }

  //==== object records
  i32 getAttributeCount() const noexcept { return attributes_.count(); }
  const CString& getAttributeName(i32 i) const noexcept { return *attributes_[i].name; }
  const CString& getAttributeValue(i32 i) const noexcept { return *attributes_[i].value; }
  i32 getChildCount() const noexcept { return children_.count(); }
  const CString& getChildTag(i32 i) const noexcept { return *children_[i].tag; }
  const CString& getChildName(i32 i) const noexcept { return *children_[i].name; }
  const CXMLDataRecord& getChild(i32 i) const noexcept { return *children_[i].record; }

  //==== template records
  // Empty for object records.
  const CString& getBaseTag() const noexcept { return baseTag_ != nullptr ? *baseTag_ : emptyString; }
  // The body's record; null for object records.
  const CXMLDataRecord* getTemplateBody() const noexcept { return templateBody_; }
  u32 getTemplateBodyLength() const noexcept { return templateBodyLength_; }

private:
  friend class CXMLDataDocument;

  u8 kind_ = kXMLDataObjectRecord;
  CSmallArray<Attribute> attributes_;
  CSmallArray<Child> children_;
  const CString* baseTag_ = nullptr;
  CXMLDataRecord* templateBody_ = nullptr;
  u32 templateBodyLength_ = 0;
};

} // namespace kel
