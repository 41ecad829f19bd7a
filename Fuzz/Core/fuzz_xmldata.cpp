// Arbitrary bytes as a compiled document, read both ways the loader reads one:
// in place (an embedded resource) and through a stream (a file). Both must
// agree: either both reject the bytes or both give the same record tree. A
// tree that reads is walked completely, and each template body is stored in a
// run-time template record (copied and in place) and checked again from
// there, as instances of the template read it later; reads that the check
// vouched for must not fail.

#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CXMLData.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace kel;

// Reads that cannot fail on a document that passed the check.
void must(CError* error) {
  if (error != nullptr) {
    destroyError(error);
    __builtin_trap();
  }
}

// Renders the tree; every string is read, so a dangling pointer shows.
void render(const CXMLDataRecord& record, std::string& out) {
  const CXMLDataRecord& body = record.isTemplate() ? *record.getTemplateBody() : record;
  out += record.isTemplate() ? "T(" + record.getBaseTag().toStdString() + ")" : std::string("O");
  for (i32 i = 0; i < body.getAttributeCount(); ++i)
    out += body.getAttributeName(i).toStdString() + "=" + body.getAttributeValue(i).toStdString() + ";";
  for (i32 i = 0; i < body.getChildCount(); ++i) {
    out += "[" + body.getChildTag(i).toStdString() + " " + body.getChildName(i).toStdString() + " ";
    render(body.getChild(i), out);
    out += "]";
  }
}

// Template bodies are found in the raw bytes by walking the document again
// with a cursor, the way the object loader meets them.
void storeTemplates(CXMLDataDocument* document, CXMLDataCursor& cursor, bool inPlace);

void storeObject(CXMLDataDocument* document, CXMLDataCursor& cursor, bool inPlace) {
  u16 count = 0;
  const CString* text = nullptr;
  must(cursor.readU16(count));
  for (u32 i = 0; i < 2 * u32{count}; ++i)
    must(document->readString(cursor, text));
  must(cursor.readU16(count));
  for (u32 i = 0; i < count; ++i) {
    must(document->readString(cursor, text));
    must(document->readString(cursor, text));
    storeTemplates(document, cursor, inPlace);
  }
}

void storeTemplates(CXMLDataDocument* document, CXMLDataCursor& cursor, bool inPlace) {
  u8 kind = 0;
  must(cursor.readU8(kind));
  if (kind == kXMLDataObjectRecord) {
    storeObject(document, cursor, inPlace);
    return;
  }
  const CString* baseTag = nullptr;
  i32 length = 0;
  const u8* body = nullptr;
  must(document->readString(cursor, baseTag));
  must(cursor.readI32(length));
  must(cursor.takeBytes(static_cast<u32>(length), body));
  auto* record = new CRuntimeTemplate();
  record->assign(document, *baseTag, body, static_cast<u32>(length), inPlace);
  must(document->checkBody(record->getBody(), record->getBodyLength(), 0));
  CXMLDataCursor inner = record->cursor();
  must(inner.skip(4));
  storeTemplates(document, inner, inPlace);
  if (!inner.atEnd())
    __builtin_trap();
  delete record;
}

// The rendered tree, or "" when the bytes are rejected.
std::string readAll(CPosInputStream& stream) {
  CXMLDataDocument* document = nullptr;
  CXMLDataBody body;
  if (CError* error = CXMLDataDocument::load(stream, document, body)) {
    destroyError(error);
    if (document != nullptr || body.size() != 0)
      __builtin_trap();
    return {};
  }
  CXMLDataRecord* tree = nullptr;
  must(document->checkBody(body.data(), body.size(), body.offset(), &tree));
  std::string rendered = "+";
  render(*tree, rendered);
  delete tree;

  CXMLDataCursor cursor = body.cursor();
  must(cursor.skip(4));
  storeTemplates(document, cursor, body.isInPlace());
  if (!cursor.atEnd())
    __builtin_trap();
  document->releaseReference();
  return rendered;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const i32 n = size > static_cast<std::size_t>(std::numeric_limits<i32>::max())
                    ? std::numeric_limits<i32>::max()
                    : static_cast<i32>(size);
  CMemoryReaderStatic resident(data, n);
  const std::string inPlace = readAll(resident);
  CMemoryReader stream(data, n);
  const std::string copied = readAll(stream);
  // An empty input has no bytes to offer in place, so both reads take the stream path.
  if (inPlace != copied)
    __builtin_trap();
  return 0;
}
