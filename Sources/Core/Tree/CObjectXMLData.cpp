// CObject: the document loader. Builds objects from compiled resource
// documents (Core/Tree/CXMLData.h) and instantiates run-time templates from the
// template records those documents leave with their holders.
//
// A document is checked completely by CXMLDataDocument::load before the first
// object is made, so a malformed file gives an error and an untouched tree;
// the reads here go through the same bounds-checked cursor all the same.
// Errors met while building (attribute handlers, stages, a read-only owner)
// leave the objects made before them in place; only the child whose own
// record failed is released.

#include "Core/Tree/CObject.h"

#include "Core/CLog.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/IO/CResourceReader.h"
#include "Core/Tree/CXMLData.h"
#include "Platform/CMonotonicClock.h"

#include <cstdio>

namespace kel {

namespace {

// A compiled document never sets an attribute whose value is empty or exactly
// "false": classes read a missing attribute as false, 0 or empty.
bool isSkippedValue(const CString& value) {
  if (value.isEmpty())
    return true;
  static const CString kFalse("false");
  return CString::equals(value, kFalse);
}

f64 secondsSince(u64 nanoseconds) {
  return static_cast<f64>(monotonicRawNanoseconds() - nanoseconds) * 1.0e-9;
}

} // namespace

//==== loading a document

CError* CObject::readStringPool(CXMLDataDocument& document, CInputStream& stream) {
  KEL_TRY(document.readStringPool(stream));
  return nullptr;
}

CError* CObject::loadXMLData(const CString& name, bool runStages) {
  const u64 started = monotonicRawNanoseconds();
  CXMLDataDocument* document = nullptr;
  CXMLDataBody body;
  CError* error = nullptr;
  {
    CResourceReader reader;
    error = reader.open(name);
    if (error == nullptr)
      error = CXMLDataDocument::load(reader, document, body);
    if (error == nullptr) {
      CXMLDataCursor cursor = body.cursor();
      error = loadRecord(cursor, document, body.isInPlace(), runStages, true, false, false);
    }
  } // the reader is closed here, before the line is logged

  if (error == nullptr) {
    char line[1024];
    std::snprintf(line, sizeof(line), "loadXMLData \"%s\" init time: %.4f s @ %.4f s",
                  reinterpret_cast<const char*>(CString::narrowCopy(name).chars8()), secondsSince(started),
                  getSecondsSinceLoad());
    logWithFullName(line);
  }
  // Template records made from the document hold references of their own.
  if (document != nullptr)
    document->releaseReference();
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CObject::loadRecord(CXMLDataCursor& cursor, CXMLDataDocument* document, bool inPlace, bool runStages,
                            bool skipHeader, bool skipAttrs, bool skipChildren) {
  if (skipHeader) {
    if (CError* error = cursor.skip(4))
      return KEL_TRACE_CTX(error, getFullName());
  }
  const u32 kindOffset = cursor.offset();
  u8 kind = 0;
  if (CError* error = cursor.readU8(kind))
    return KEL_TRACE_CTX(error, getFullName());

  if (kind == kXMLDataTemplateRecord) {
    const CString* baseTag = nullptr;
    i32 length = 0;
    const u8* body = nullptr;
    CError* error = document->readString(cursor, baseTag);
    if (error == nullptr)
      error = cursor.readI32(length);
    if (error == nullptr && length < 0)
      error = KEL_ERROR("@kelstr_CObject_loadRecord_TemplateLength Template body length %1 is negative.",
                        CString::fromInt(length));
    if (error == nullptr)
      error = cursor.takeBytes(static_cast<u32>(length), body);
    // Instances read the body's record onto themselves: a template there
    // would instantiate itself without end.
    if (error == nullptr && length > 4 && body[4] != kXMLDataObjectRecord)
      error = KEL_ERROR("@kelstr_CObject_loadRecord_TemplateBodyKind The body of template '%1' is not an object "
                        "record.",
                        getName());
    if (error != nullptr)
      return KEL_TRACE_CTX(error, getFullName());
    auto* record = new CRuntimeTemplate();
    record->assign(document, *baseTag, body, static_cast<u32>(length), inPlace);
    destroyTemplateRecord();
    templateRecord_ = record;
    // A holder is complete at once; its body is built only by its instances.
    if (CError* stageError = initAttrs())
      return KEL_TRACE_CTX(stageError, getFullName());
    if (CError* stageError = initChilds())
      return KEL_TRACE_CTX(stageError, getFullName());
    lifeState_ = 4;
    return nullptr;
  }
  if (kind != kXMLDataObjectRecord)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CObject_loadRecord_Kind Unknown record kind %1 at offset %2.",
                         CString::fromInt(kind), CString::fromInt64(kindOffset));

  u16 attributeCount = 0;
  if (CError* error = cursor.readU16(attributeCount))
    return KEL_TRACE_CTX(error, getFullName());
  if (skipAttrs) {
    if (CError* error = cursor.skip(4ull * attributeCount))
      return KEL_TRACE_CTX(error, getFullName());
  } else {
    for (u32 i = 0; i < attributeCount; ++i) {
      const CString* name = nullptr;
      const CString* value = nullptr;
      CError* error = document->readString(cursor, name);
      if (error == nullptr)
        error = document->readString(cursor, value);
      if (error == nullptr && !isSkippedValue(*value))
        error = setAttrText(*name, *value, false);
      if (error != nullptr)
        return KEL_TRACE_CTX(error, getFullName());
    }
  }

  if (runStages) {
    if (CError* error = init())
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = initAttrs())
      return KEL_TRACE_CTX(error, getFullName());
  }

  if (!skipChildren) {
    u16 childCount = 0;
    if (CError* error = cursor.readU16(childCount))
      return KEL_TRACE_CTX(error, getFullName());
    for (u32 i = 0; i < childCount; ++i) {
      const CString* tag = nullptr;
      const CString* name = nullptr;
      CError* error = document->readString(cursor, tag);
      if (error == nullptr)
        error = document->readString(cursor, name);
      if (error != nullptr)
        return KEL_TRACE_CTX(error, getFullName());
      CObject* child = nullptr;
      error = addChild(&child, *tag, *name, false);
      if (error == nullptr)
        error = child->loadRecord(cursor, document, inPlace, true, false, false, false);
      if (error != nullptr) {
        if (child != nullptr)
          child->releaseObject();
        return KEL_TRACE_CTX(error, getFullName());
      }
      if (child->templateRecord_ != nullptr)
        setRuntimeTemplate(child->getName(), child);
    }
  }

  if (runStages) {
    if (CError* error = initChilds())
      return KEL_TRACE_CTX(error, getFullName());
    lifeState_ = 4;
  }
  return nullptr;
}

//==== links from the node to the loader

const CString* CObject::templateBaseTag() const {
  return templateRecord_ != nullptr ? &templateRecord_->getBaseTag() : nullptr;
}

// An instance reads its holder's body twice: the attributes in init (their
// handlers queued), the children in initAttrs (each built completely).
CError* CObject::loadTemplateAttributes() {
  const CRuntimeTemplate* record = templateObject_ != nullptr ? templateObject_->templateRecord_ : nullptr;
  if (record == nullptr)
    return nullptr;
  CXMLDataCursor cursor = record->cursor();
  KEL_TRY(loadRecord(cursor, record->getDocument(), record->isBodyInPlace(), false, true, false, true));
  return nullptr;
}

CError* CObject::loadTemplateChildren() {
  const CRuntimeTemplate* record = templateObject_ != nullptr ? templateObject_->templateRecord_ : nullptr;
  if (record == nullptr)
    return nullptr;
  CXMLDataCursor cursor = record->cursor();
  KEL_TRY(loadRecord(cursor, record->getDocument(), record->isBodyInPlace(), false, true, true, false));
  return nullptr;
}

void CObject::destroyTemplateRecord() noexcept {
  delete templateRecord_;
  templateRecord_ = nullptr;
}

} // namespace kel
