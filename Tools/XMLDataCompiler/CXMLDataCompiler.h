#pragma once
// CXMLDataCompiler: turns a declaration source (XML text) into a compiled
// resource document in the XMLData format (Sources/Core/Tree/CXMLData.h), the form
// in which the library embeds and reads its object trees.
//
// Source format:
//
//   <xmldata attr="value" ...>                  the document's root record
//     <core:object name="project" attr="v"/>    a child: element = creator tag,
//                                               "name" = its name, the other
//                                               attributes in written order
//     <template name="plugin" base="core:object" attr="v">
//       <core:object name="x"/>                 a run-time template: "base" is
//     </template>                               the creator tag of the objects
//   </xmldata>                                  made from it; its other
//                                               attributes and its elements
//                                               form the stored body
//
//   - Every element below the root needs "name" ("" is allowed); a template
//     also needs "base". Neither is ever an attribute of the object, so the
//     root element takes neither.
//   - Values are kept exactly, "false" and empty ones included (the loader
//     skips those); character references give line breaks ("&#10;").
//   - A top-level template named after its own base tag holds the defaults
//     of that tag: each element of the tag, and each other template of that
//     base tag, gets the template's attributes it does not give itself, in
//     front of its own.
//   - Comments, the XML declaration and white space between elements are
//     ignored; any other text, CDATA included, is an error, as is an attribute
//     given twice on one element.
//
// Output: the strings are stored once each, string 0 is the empty string, and
// indices follow the order in which the records use them (the document's
// tag index, then per record its attribute names and values, then per child
// its tag and name before its record; a template's base tag before its body).
// Limits of the format (65536 strings, 65535 attributes or children per
// record, nesting depth, document size) are errors naming the source position.
//
// Call sequence: compile(text, size, sourceName, out); then verify(out bytes)
// reads the result back with the library's own reader and compares it with
// the source, so a document the library would reject never leaves the tool.
// One compiler per document; it is not reused. Single-threaded.

#include "Core/CError.h"
#include "Core/IO/COutputStream.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

#include <pugixml.hpp>

namespace kel {

class CXMLDataRecord;

class CXMLDataCompiler {
public:
  CXMLDataCompiler() = default;
  CXMLDataCompiler(const CXMLDataCompiler&) = delete;
  CXMLDataCompiler& operator=(const CXMLDataCompiler&) = delete;

  // Parses text[0..size) (UTF-8 or with a byte-order mark) and writes the
  // compiled document to out. sourceName prefixes messages
  // ("Resources/SharedData.xml:12:5: ...").
  [[nodiscard]] CError* compile(const u8* text, u32 size, const CString& sourceName, COutputStream& out);
  // Reads a compiled document of the source given to compile back with the
  // library's reader and checks that it holds the same records.
  [[nodiscard]] CError* verify(const u8* document, u32 size) const;

private:
  [[nodiscard]] CError* intern(const char* utf8, const pugi::xml_node& node, u16& index);
  [[nodiscard]] CError* writeObjectRecord(const pugi::xml_node& element, bool isRoot, i32 depth, COutputStream& out);
  [[nodiscard]] CError* writeTemplateRecord(const pugi::xml_node& element, i32 depth, COutputStream& out);
  [[nodiscard]] CError* writeStringPool(COutputStream& out) const;
  [[nodiscard]] CError* checkElement(const pugi::xml_node& element, bool isRoot) const;
  [[nodiscard]] CError* compareRecord(const pugi::xml_node& element, bool isRoot, const CXMLDataRecord& record) const;
  // "file:line:column: " of a node, for messages.
  CString where(const pugi::xml_node& node) const;
  CString whereOffset(std::ptrdiff_t offset) const;

  pugi::xml_document source_;
  CString sourceName_;
  const u8* text_ = nullptr;
  u32 textSize_ = 0;
  CTreeMap<CString, u32> indices_;
  CStringList strings_;
};

} // namespace kel
