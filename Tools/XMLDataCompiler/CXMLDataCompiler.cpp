/*
 * Turns the text of an <xmldata> declaration into a binary document: a string pool, then a body of
 * nested records that name their strings by pool index. Compiling parses the text into a pugixml
 * tree and walks it recursively, interning strings while the records are written. The pool comes
 * first in the output but is complete only after that walk, so the body is built in memory
 * beforehand. Verifying loads the bytes with the library's reader and walks the same tree beside
 * the loaded records, so it must follow a successful compile on the same object, with the source
 * text still alive for error positions.
 */
#include "CXMLDataCompiler.h"

#include "Common/SourcePosition.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/CSmallArray.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/Tree/CXMLData.h"

#include <cstring>
#include <limits>
#include <vector>

namespace kel {

namespace {

constexpr const char* kRootElement = "xmldata";
constexpr const char* kTemplateTag = "template";
constexpr const char* kNameAttribute = "name";
constexpr const char* kBaseAttribute = "base";
// Attribute and child counts are stored as u16, so 65535 is the largest that survives the cast.
constexpr u32 kMaxRecordItems = 0xFFFF;

// What an element stands for decides which of its XML attributes are not
// attributes of the object.
enum class ElementRole {
  root,      // the document's root record
  child,     // an object: "name" names it
  templated, // a run-time template: "name" and "base"
};

bool isTemplateElement(const pugi::xml_node& element) {
  return std::strcmp(element.name(), kTemplateTag) == 0;
}

// Never answers root: callers settle that from their isRoot flag, so a nested element that happens
// to be called "xmldata" is an ordinary child.
ElementRole roleOf(const pugi::xml_node& element) {
  return isTemplateElement(element) ? ElementRole::templated : ElementRole::child;
}

// The root reserves nothing because checkElement has already refused a "name" there. A "base" on
// anything but a template is an ordinary attribute and is stored.
bool isReserved(ElementRole role, const char* attribute) {
  switch (role) {
  case ElementRole::root:
    return false;
  case ElementRole::child:
    return std::strcmp(attribute, kNameAttribute) == 0;
  case ElementRole::templated:
    return std::strcmp(attribute, kNameAttribute) == 0 || std::strcmp(attribute, kBaseAttribute) == 0;
  }
  return false;
}

// A run-time template at the document's top level named after the creator
// tag of its objects ("ui:textview" made as "ui:textview") holds the defaults
// every object of that tag starts from. Objects made at run time from it get
// them from the template; a declared object of the tag, and another template
// whose objects are of the tag ("ui:cs-point-num" made as "ui:textview"),
// carry them in their record, before their own attributes, leaving out those
// they declare themselves, so what they set wins, "false" and empty values
// included (the loader would skip those, which would let the default
// through). The template's children stay with the objects made from it.
pugi::xml_node defaultsTemplateOf(const pugi::xml_node& element, ElementRole role) {
  // A template takes the defaults of the objects it makes, not of its own element name:
  // name="ui:cs-point-num" base="ui:textview" looks for "ui:textview".
  const char* tag = role == ElementRole::templated ? element.attribute(kBaseAttribute).value() : element.name();
  pugi::xml_node root = element;
  // Climbs until the parent is the document node, which leaves the top element; starting from that
  // element the loop does not run.
  while (root.parent() && root.parent().type() != pugi::node_document)
    root = root.parent();
  // The whole top level is scanned, so a defaults template also applies to elements declared
  // before it. The first match wins if there are several. Leaving out the element itself keeps a
  // defaults template from inheriting from itself.
  for (const pugi::xml_node& node : root.children())
    if (node != element && node.type() == pugi::node_element && isTemplateElement(node) &&
        std::strcmp(node.attribute(kNameAttribute).value(), tag) == 0 &&
        std::strcmp(node.attribute(kBaseAttribute).value(), tag) == 0)
      return node;
  // A null node tests false, which the caller takes as "no defaults".
  return pugi::xml_node();
}

// The attributes an element's record holds, in the order it holds them.
std::vector<pugi::xml_attribute> recordAttributes(const pugi::xml_node& element, ElementRole role) {
  // Defaults come first, then the element's own attributes. With defaults a="1" b="2" and an
  // element declaring b="" c="3", the result is a="1", b="", c="3": the test is for the presence
  // of b, not for its value. Both the writer and the comparison in verify take their list from
  // here, so they agree on count and order.
  std::vector<pugi::xml_attribute> out;
  if (role != ElementRole::root) {
    if (const pugi::xml_node defaults = defaultsTemplateOf(element, role))
      for (const pugi::xml_attribute& attribute : defaults.attributes())
        if (!isReserved(ElementRole::templated, attribute.name()) && !element.attribute(attribute.name()))
          out.push_back(attribute);
  }
  for (const pugi::xml_attribute& attribute : element.attributes())
    if (!isReserved(role, attribute.name()))
      out.push_back(attribute);
  return out;
}

// The count is written ahead of the children, so it must select exactly the nodes that the loop in
// writeObjectRecord writes.
u32 countChildElements(const pugi::xml_node& element) {
  u32 count = 0;
  for (const pugi::xml_node& child : element.children())
    if (child.type() == pugi::node_element)
      ++count;
  return count;
}

CString numberText(u64 value) {
  return CString::fromInt64(static_cast<i64>(value));
}

} // namespace

//==== messages

CString CXMLDataCompiler::whereOffset(std::ptrdiff_t offset) const {
  u32 line = 1;
  u32 column = 1;
  // A negative offset, which pugixml returns when it has no position, becomes the start of the
  // text; one past the end becomes the end.
  const u32 end = offset < 0 ? 0 : (static_cast<u64>(offset) > textSize_ ? textSize_ : static_cast<u32>(offset));
  for (u32 i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else if ((text_[i] & 0xC0) != 0x80) { // columns count characters, not UTF-8 continuation bytes
      ++column;
    }
  }
  return sourcePosition(sourceName_, line, column);
}

CString CXMLDataCompiler::where(const pugi::xml_node& node) const {
  // For an element pugixml gives the offset of its name, so the position is one past the "<".
  return whereOffset(node.offset_debug());
}

//==== compiling

CError* CXMLDataCompiler::compile(const u8* text, u32 size, const CString& sourceName, COutputStream& out) {
  sourceName_ = sourceName;
  // The text is borrowed, not copied. Every later message reads it to find line and column, those
  // from verify included, so the caller must keep it until then.
  text_ = text;
  textSize_ = size;
  // Indices must restart at 0 for each document, and the two containers must be emptied together,
  // since an index is a position in strings_.
  indices_.clear();
  strings_.clear();

  // load_buffer parses a copy, so the caller's text stays unchanged for whereOffset. parse_default
  // drops comments and whitespace-only text, which is why indentation between elements does not
  // trip the text check in checkElement.
  const pugi::xml_parse_result parsed = source_.load_buffer(text, size, pugi::parse_default, pugi::encoding_auto);
  if (!parsed)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_compile_Parse %1%2.", whereOffset(parsed.offset),
                     CString(parsed.description()));

  // pugixml accepts several top-level elements and stray text beside them;
  // a declaration source has exactly one root.
  pugi::xml_node root;
  for (const pugi::xml_node& node : source_.children()) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
      return KEL_ERROR("@kelstr_CXMLDataCompiler_compile_Text %1text outside the <xmldata> element.", where(node));
    if (node.type() != pugi::node_element)
      continue;
    if (root)
      return KEL_ERROR("@kelstr_CXMLDataCompiler_compile_SecondRoot %1a second document element <%2>.", where(node),
                       CString::fromUTF8(node.name()));
    root = node;
  }
  if (!root)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_compile_NoRoot %1the source holds no <xmldata> element.",
                     whereOffset(0));
  if (std::strcmp(root.name(), kRootElement) != 0)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_compile_RootName %1the document element is <%2>; declarations begin "
                     "with <xmldata>.",
                     where(root), CString::fromUTF8(root.name()));

  // String 0 is the empty string: the tag index of the root body uses it first.
  u16 rootTag = 0;
  KEL_TRY(intern("", root, rootTag));
  // Writing the records is what fills the string table, so writeStringPool may run only after this
  // body is finished.
  CWriteSeqBuffer body;
  KEL_TRY(body.writeLE<u32>(rootTag));
  KEL_TRY(writeObjectRecord(root, true, 0, body));

  CWriteSeqBuffer pool;
  KEL_TRY(writeStringPool(pool));
  // Added in 64 bits so that two large buffers cannot wrap around the limit. Nothing has gone to
  // the output yet, so a refused document leaves it untouched.
  const u64 total = static_cast<u64>(pool.getSize()) + static_cast<u64>(body.getSize());
  if (total > kXMLDataMaxDocumentBytes)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_compile_TooLarge %1the compiled document would take %2 bytes; the "
                     "library reads at most %3.",
                     where(root), numberText(total), numberText(kXMLDataMaxDocumentBytes));
  KEL_TRY(pool.writeTo(out));
  KEL_TRY(body.writeTo(out));
  return nullptr;
}

// Gives equal strings one index, numbered in order of first use. An absent attribute reads as ""
// in pugixml and so gets index 0. The node serves only to place the error message.
CError* CXMLDataCompiler::intern(const char* utf8, const pugi::xml_node& node, u16& index) {
  const CString text = CString::fromUTF8(utf8);
  bool inserted = false;
  auto* entry = indices_.findOrInsert(text, &inserted);
  if (inserted) {
    if (static_cast<u32>(strings_.count()) >= kXMLDataMaxStrings) {
      // The entry was inserted before the limit was tested; taking it out again keeps the map and
      // the list in step.
      indices_.remove(text);
      return KEL_ERROR("@kelstr_CXMLDataCompiler_intern_TooManyStrings %1the document needs more than %2 different "
                       "strings.",
                       where(node), numberText(kXMLDataMaxStrings));
    }
    entry->value = static_cast<u32>(strings_.count());
    strings_.add(text);
  }
  // The cast keeps the value only while kXMLDataMaxStrings is at most 65536, making 65535 the last
  // index.
  index = static_cast<u16>(entry->value);
  return nullptr;
}

// Runs before an element's name or attributes are used, because pugixml accepts repeated
// attributes and its lookup by name returns just the first. Presence is what counts for "name" and
// "base": an empty value passes.
CError* CXMLDataCompiler::checkElement(const pugi::xml_node& element, bool isRoot) const {
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute())
    for (pugi::xml_attribute later = attribute.next_attribute(); later; later = later.next_attribute())
      if (std::strcmp(attribute.name(), later.name()) == 0)
        return KEL_ERROR("@kelstr_CXMLDataCompiler_checkElement_Duplicate %1attribute '%2' is given twice.",
                         where(element), CString::fromUTF8(attribute.name()));
  for (const pugi::xml_node& node : element.children())
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
      return KEL_ERROR("@kelstr_CXMLDataCompiler_checkElement_Text %1text inside <%2>; values go into attributes.",
                       where(node), CString::fromUTF8(element.name()));
  if (isRoot) {
    if (element.attribute(kNameAttribute))
      return KEL_ERROR("@kelstr_CXMLDataCompiler_checkElement_RootName %1the document's root record has no name.",
                       where(element));
    return nullptr;
  }
  if (!element.attribute(kNameAttribute))
    return KEL_ERROR("@kelstr_CXMLDataCompiler_checkElement_NoName %1<%2> needs a 'name' attribute.", where(element),
                     CString::fromUTF8(element.name()));
  if (isTemplateElement(element) && !element.attribute(kBaseAttribute))
    return KEL_ERROR("@kelstr_CXMLDataCompiler_checkElement_NoBase %1<template> needs a 'base' attribute naming "
                     "the creator tag of its objects.",
                     where(element));
  return nullptr;
}

// Depth counts records as the library's reader does: a child is one deeper
// than its owner, a template's body one deeper than the template.
CError* CXMLDataCompiler::writeObjectRecord(const pugi::xml_node& element, bool isRoot, i32 depth,
                                            COutputStream& out) {
  // The limit itself is still allowed, and the check also bounds the recursion. The root is at
  // depth 0, a template in it at 1, that template's body at 2 and a child in the body at 3.
  if (depth > kXMLDataMaxDepth)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_writeRecord_Depth %1records are nested deeper than %2 levels.",
                     where(element), numberText(kXMLDataMaxDepth));
  if (isRoot)
    KEL_TRY(checkElement(element, true)); // a child's element is checked by its owner before its name is used
  const ElementRole role = isRoot ? ElementRole::root : roleOf(element);

  const std::vector<pugi::xml_attribute> attributes = recordAttributes(element, role);
  const u32 attributeCount = static_cast<u32>(attributes.size());
  if (attributeCount > kMaxRecordItems)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_writeRecord_Attributes %1%2 attributes; a record holds at most %3.",
                     where(element), numberText(attributeCount), numberText(kMaxRecordItems));
  // An object record is a kind byte, a u16 attribute count, a u16 name and value index per
  // attribute, a u16 child count, then tag, name and record for each child. One attribute and no
  // children take 1 + 2 + 4 + 2 = 9 bytes.
  KEL_TRY(out.writeLE<u8>(kXMLDataObjectRecord));
  KEL_TRY(out.writeLE<u16>(static_cast<u16>(attributeCount)));
  for (const pugi::xml_attribute& attribute : attributes) {
    u16 name = 0;
    u16 value = 0;
    KEL_TRY(intern(attribute.name(), element, name));
    KEL_TRY(intern(attribute.value(), element, value));
    KEL_TRY(out.writeLE<u16>(name));
    KEL_TRY(out.writeLE<u16>(value));
  }

  const u32 childCount = countChildElements(element);
  // Tested before the cast, since 65536 children would otherwise be stored as 0.
  if (childCount > kMaxRecordItems)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_writeRecord_Children %1%2 child elements; a record holds at most %3.",
                     where(element), numberText(childCount), numberText(kMaxRecordItems));
  KEL_TRY(out.writeLE<u16>(static_cast<u16>(childCount)));
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element)
      continue;
    KEL_TRY(checkElement(child, false));
    u16 tag = 0;
    u16 name = 0;
    KEL_TRY(intern(child.name(), child, tag));
    KEL_TRY(intern(child.attribute(kNameAttribute).value(), child, name));
    // Tag and name belong to the owner's record and precede the child's own, for templates as well
    // as objects.
    KEL_TRY(out.writeLE<u16>(tag));
    KEL_TRY(out.writeLE<u16>(name));
    if (isTemplateElement(child))
      KEL_TRY(writeTemplateRecord(child, depth + 1, out));
    else
      KEL_TRY(writeObjectRecord(child, false, depth + 1, out));
  }
  return nullptr;
}

// Writes kind byte, u16 base tag, i32 body length and the body, which has the same form as the
// document's: a u32 tag, then an object record. Without attributes or children the body is 4 + 5 =
// 9 bytes and the whole record 7 + 9 = 16. Its strings go into the document's one pool.
CError* CXMLDataCompiler::writeTemplateRecord(const pugi::xml_node& element, i32 depth, COutputStream& out) {
  u16 baseTag = 0;
  KEL_TRY(intern(element.attribute(kBaseAttribute).value(), element, baseTag));
  // The body's length comes before it, so it is built apart first.
  CWriteSeqBuffer body;
  KEL_TRY(body.writeLE<u32>(baseTag));
  KEL_TRY(writeObjectRecord(element, false, depth + 1, body));
  const i32 length = body.getSize();
  KEL_TRY(out.writeLE<u8>(kXMLDataTemplateRecord));
  KEL_TRY(out.writeLE<u16>(baseTag));
  KEL_TRY(out.writeLE<i32>(length));
  KEL_TRY(body.writeTo(out));
  return nullptr;
}

// Writes the string count, the block size, one u32 offset per string, then the texts. Offsets
// count from the start of the offset table, and the block size leaves out the two leading fields.
// For "" and "ab" the table takes 8 bytes, the offsets are 8 and 9, and the block is 8 + 1 + 3 =
// 12 bytes.
CError* CXMLDataCompiler::writeStringPool(COutputStream& out) const {
  const u32 count = static_cast<u32>(strings_.count());
  CSmallArray<u32> offsets;
  offsets.setCapacity(count);
  CWriteSeqBuffer texts;
  const u64 tableBytes = 4ull * count;
  CByteBuffer utf8;
  for (const CString* text : strings_) {
    offsets.add(static_cast<u32>(tableBytes + static_cast<u64>(texts.getSize())));
    text->toUTF8(utf8); // the bytes and their terminating zero
    KEL_TRY(texts.write(utf8.data(), utf8.size()));
  }
  const u64 blockBytes = tableBytes + static_cast<u64>(texts.getSize());
  // Covers the pool block alone, before its size is narrowed to u32; compile checks the sum with
  // the body afterwards.
  if (blockBytes > kXMLDataMaxDocumentBytes)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_compile_TooLarge %1the compiled document would take %2 bytes; the "
                     "library reads at most %3.",
                     whereOffset(0), numberText(blockBytes), numberText(kXMLDataMaxDocumentBytes));
  KEL_TRY(out.writeLE<u32>(count));
  KEL_TRY(out.writeLE<u32>(static_cast<u32>(blockBytes)));
  for (const u32 offset : offsets)
    KEL_TRY(out.writeLE<u32>(offset));
  KEL_TRY(texts.writeTo(out));
  return nullptr;
}

//==== verifying

CError* CXMLDataCompiler::verify(const u8* document, u32 size) const {
  // The reader takes a signed 32-bit size, so a larger one would turn negative in the cast.
  if (size > static_cast<u32>(std::numeric_limits<i32>::max()))
    return KEL_ERROR("@kelstr_CXMLDataCompiler_verify_TooLarge The compiled document is too large to read back.");
  CMemoryReaderStatic reader(document, static_cast<i32>(size));
  CXMLDataDocument* loaded = nullptr;
  CXMLDataBody body;
  KEL_TRY(CXMLDataDocument::load(reader, loaded, body));
  CXMLDataRecord* tree = nullptr;
  // From here on errors are kept in a variable instead of returned at once, so that the tree is
  // deleted and the document reference released on every path. The tree is compared only when
  // checkBody succeeded.
  CError* error = loaded->checkBody(body.data(), body.size(), body.offset(), &tree);
  if (error == nullptr)
    error = compareRecord(source_.document_element(), true, *tree);
  delete tree;
  loaded->releaseReference();
  if (error != nullptr)
    return KEL_TRACE(error);
  return nullptr;
}

// Expected strings come from the XML tree and not from strings_, so a wrong index or offset shows
// up as a difference. The first mismatch stops the walk and is reported at this element; one found
// in a nested call returns at once with the inner element's position.
CError* CXMLDataCompiler::compareRecord(const pugi::xml_node& element, bool isRoot,
                                        const CXMLDataRecord& record) const {
  const char* mismatch = nullptr;
  const ElementRole role = isRoot ? ElementRole::root : roleOf(element);
  const std::vector<pugi::xml_attribute> attributes = recordAttributes(element, role);
  if (record.isTemplate()) {
    mismatch = "an object record reads back as a template";
  } else if (static_cast<u32>(record.getAttributeCount()) != attributes.size()) {
    // Counts are settled before any indexed access, so the loops below stay within the record's
    // attributes and children.
    mismatch = "attribute count";
  } else if (static_cast<u32>(record.getChildCount()) != countChildElements(element)) {
    mismatch = "child count";
  }
  i32 i = 0;
  for (const pugi::xml_attribute& attribute : attributes) {
    if (mismatch != nullptr)
      break;
    if (!(record.getAttributeName(i) == CString::fromUTF8(attribute.name())) ||
        !(record.getAttributeValue(i) == CString::fromUTF8(attribute.value())))
      mismatch = "attribute name or value";
    ++i;
  }
  // Counts child elements only, matching the stored children, while the loop also steps over other
  // nodes.
  i = 0;
  for (pugi::xml_node child = element.first_child(); child && mismatch == nullptr; child = child.next_sibling()) {
    if (child.type() != pugi::node_element)
      continue;
    const CXMLDataRecord& stored = record.getChild(i);
    if (!(record.getChildTag(i) == CString::fromUTF8(child.name())) ||
        !(record.getChildName(i) == CString::fromUTF8(child.attribute(kNameAttribute).value()))) {
      mismatch = "child tag or name";
    } else if (isTemplateElement(child)) {
      // The body is tested for null before it is compared, since the recursive call takes it by
      // reference.
      if (!stored.isTemplate() || stored.getTemplateBody() == nullptr ||
          !(stored.getBaseTag() == CString::fromUTF8(child.attribute(kBaseAttribute).value())))
        mismatch = "template record";
      else
        KEL_TRY(compareRecord(child, false, *stored.getTemplateBody()));
    } else {
      KEL_TRY(compareRecord(child, false, stored));
    }
    ++i;
  }
  if (mismatch != nullptr)
    return KEL_ERROR("@kelstr_CXMLDataCompiler_verify_Mismatch %1the compiled document does not read back as "
                     "written (%2).",
                     where(element), CString(mismatch));
  return nullptr;
}

} // namespace kel
