/*
 * Checks how compiled binary XML documents are loaded, validated and held at run time. A document
 * is a string pool followed by a body of records that name strings by pool index; the tests take
 * its bytes from an embedded table or assemble them by hand with DocumentBytes. Most loading goes
 * through loadFrom into a Loaded, whose tree() asks the document for a record tree and prints it
 * for comparison with fixed text. The same bytes are read through different streams, because a
 * static memory reader lets the document borrow them while the other readers make it keep its own
 * copy. The last tests work on pools, cursors and run-time templates directly, with reference
 * counts managed by hand.
 */
#include "Core/Tree/CXMLData.h"

#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CResourceMap.h"
#include "Core/System/CSystem.h"

#include "Support/CStreamTestSupport.h"

#include "CXMLDataTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kel {

// Built from Tests/Core/Resources/*.xml by the document compiler (Tests/CMakeLists.txt).
extern const CEmbeddedResource gTestCoreDocuments[];
// The library's own embedded resources (Sources/CMakeLists.txt).
extern const CEmbeddedResource gKelEmbeddedResources[];

namespace {

using testing_streams::CHiddenSizeInput;
using testing_streams::takeMessage;
using testing_xmldata::escapedText;

//==== helpers

std::vector<u8> compiledTableDocument(const char* name, const CEmbeddedResource* table = gTestCoreDocuments) {
  // The table has no length of its own; a row with null data ends it.
  for (const CEmbeddedResource* row = table; row->data != nullptr; ++row) {
    if (std::string(row->name) != name)
      continue;
    // Each row starts with its document's size as a little-endian u32. The bytes 2C 01 00 00, for
    // example, give 0x2C + (0x01 << 8) = 300, and the document is the 300 bytes after that prefix.
    const u32 size = static_cast<u32>(row->data[0]) | static_cast<u32>(row->data[1]) << 8 |
                     static_cast<u32>(row->data[2]) << 16 | static_cast<u32>(row->data[3]) << 24;
    return std::vector<u8>(row->data + 4, row->data + 4 + size);
  }
  // ADD_FAILURE does not stop the test. The caller goes on with an empty vector, which the load
  // then refuses, so a wrong name shows up here first.
  ADD_FAILURE() << "no embedded document " << name;
  return {};
}

// One line per record: "<tag> <name> {attributes}", templates as
// "<tag> <name> base <base tag> {body attributes}", children indented below.
void dump(const CXMLDataRecord& record, const std::string& head, int indent, std::string& out) {
  // A template record has no attributes or children to list directly; they belong to the object
  // record in its body. Both kinds are therefore printed through body, while the base tag still
  // comes from record.
  const CXMLDataRecord& body = record.isTemplate() ? *record.getTemplateBody() : record;
  out += std::string(static_cast<std::size_t>(indent) * 2, ' ') + head;
  if (record.isTemplate())
    out += " base " + escapedText(record.getBaseTag());
  out += " {";
  for (i32 i = 0; i < body.getAttributeCount(); ++i)
    out += (i > 0 ? " " : "") + escapedText(body.getAttributeName(i)) + "=" + escapedText(body.getAttributeValue(i));
  out += "}\n";
  // A child's tag and name are stored with its parent, so the parent builds the head and passes it
  // down.
  for (i32 i = 0; i < body.getChildCount(); ++i)
    dump(body.getChild(i), escapedText(body.getChildTag(i)) + " " + escapedText(body.getChildName(i)), indent + 1, out);
}

// Expected dump() output for xmldata-tree.xml. Children with equal names, such as the two "item"
// records and the two "tpl" templates, must stay separate and in order, and values keep their
// spelling ("false" beside "False"). The doubled backslash matches the newline as escapedText
// writes it. A change to the fixture or to dump() has to be matched here.
const char* const kFixtureTree = "root {title=Fixture mode=root}\n"
                                 "  core:object alpha {width=758 flag=false empty= caps=False text=line one\\nline two}\n"
                                 "    core:object item {value=1}\n"
                                 "    core:object item {value=2}\n"
                                 "    core:object item#5 {value=5}\n"
                                 "    my:tag deep {}\n"
                                 "      core:object deeper {latin=café greek=Ωmega}\n"
                                 "  template tpl base core:object {size=3 label={?default} a=1 b=2 c=3}\n"
                                 "    core:object part {value=a}\n"
                                 "    template inner base core:object {kind=nested}\n"
                                 "  template tpl base my:base {size=4}\n"
                                 "  core:object user {uses=tpl}\n";

// A loaded document with its body; releases the document at the end.
struct Loaded {
  CXMLDataDocument* document = nullptr;
  CXMLDataBody body;
  CError* error = nullptr;

  Loaded() = default;
  // Copies are ruled out because each one would release the same document reference and destroy
  // the same error.
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded() {
    // A failed load leaves document null, so there is no reference to give back. The body member
    // is destroyed only after this destructor has run, thus after the release.
    if (document != nullptr)
      document->releaseReference();
    destroyError(error);
  }

  std::string tree() const {
    // checkBody hands over a newly built tree through root, which the caller must delete. That
    // happens before returning, so only the text outlives the call and no record is left holding
    // on to the document.
    CXMLDataRecord* root = nullptr;
    if (CError* e = document->checkBody(body.data(), body.size(), body.offset(), &root)) {
      ADD_FAILURE() << takeMessage(e);
      return {};
    }
    std::string out;
    dump(*root, "root", 0, out);
    delete root;
    return out;
  }
};

void loadFrom(CPosInputStream& stream, Loaded& loaded) {
  // The load fills document and body by reference and returns null on success. Whatever it returns
  // is kept in loaded, whose destructor cleans up even when an ASSERT leaves the test early.
  loaded.error = CXMLDataDocument::load(stream, loaded.document, loaded.body);
}

// Little-endian document bytes assembled by hand.
struct DocumentBytes {
  std::vector<u8> data;

  DocumentBytes& u8v(u32 v) {
    // The cast keeps the low 8 bits only, which lets the wider writers pass a shifted value
    // without masking it.
    data.push_back(static_cast<u8>(v));
    return *this;
  }
  DocumentBytes& u16v(u32 v) { return u8v(v).u8v(v >> 8); }
  // Low half first: 0x01020304 is written as 04 03 02 01.
  DocumentBytes& u32v(u32 v) { return u16v(v).u16v(v >> 16); }
  DocumentBytes& raw(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  DocumentBytes& append(const DocumentBytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
};

// A well-formed pool of the given strings.
DocumentBytes pool(const std::vector<std::string>& strings) {
  DocumentBytes table;
  DocumentBytes texts;
  // Offsets count from the start of the block, which opens with the offset table itself, so the
  // first string starts right after the table. For "", "t", "n", "v" the table takes 16 bytes and
  // the offsets are 16, 17, 19 and 21.
  const u32 tableBytes = 4 * static_cast<u32>(strings.size());
  for (const std::string& s : strings) {
    table.u32v(tableBytes + static_cast<u32>(texts.data.size()));
    texts.raw(s).u8v(0);
  }
  DocumentBytes out;
  // The header holds the string count and the block size, and that size covers table and texts but
  // not the 8 header bytes. The four strings above need 16 + 7 = 23 bytes of block, 31 bytes in
  // all.
  out.u32v(static_cast<u32>(strings.size())).u32v(tableBytes + static_cast<u32>(texts.data.size()));
  return out.append(table).append(texts);
}

// Pool "", "t", "n", "v" and a body (tag index first) holding record.
std::vector<u8> document(const DocumentBytes& record) {
  DocumentBytes doc = pool({"", "t", "n", "v"});
  // The body begins with a u32 tag index, here 0 for the empty string. With this pool it lies at
  // offset 31 and the record at offset 35.
  doc.u32v(0).append(record);
  return doc.data;
}

// A chain of object records, each with one child, levels deep below the root.
DocumentBytes nested(int levels) {
  DocumentBytes out;
  // Each level is 9 bytes: kind 0, no attributes, one child, then the child's tag index 1 ("t")
  // and name index 2 ("n"). The child record follows at once, which makes the next level nest
  // inside this one.
  for (int i = 0; i < levels; ++i)
    out.u8v(0).u16v(0).u16v(1).u16v(1).u16v(2);
  // The innermost record has neither attributes nor children and closes the chain, so there are
  // levels + 1 records in total.
  return out.u8v(0).u16v(0).u16v(0);
}

//==== the compiled fixture

TEST(CXMLDataTest, CompiledFixtureReadsInPlaceAsDeclared) {
  // The loaded document borrows these bytes, so the vector is declared before loaded and is
  // destroyed after it. The other in-place tests depend on the same order.
  const std::vector<u8> bytes = compiledTableDocument("xmldata-tree.xml");
  CMemoryReaderStatic reader(bytes.data(), static_cast<i32>(bytes.size()));
  Loaded loaded;
  loadFrom(reader, loaded);
  // The streamed message is evaluated only when the assertion fails. The exchange clears the
  // field, so the destructor does not get an error that was already handed to takeMessage.
  ASSERT_EQ(loaded.error, nullptr) << takeMessage(std::exchange(loaded.error, nullptr));
  EXPECT_TRUE(loaded.body.isInPlace());
  EXPECT_TRUE(loaded.document->isBlockBorrowed());
  // offset() is the body's position in the whole input, pool included, which is also what
  // checkBody needs to report positions.
  EXPECT_EQ(loaded.body.data(), bytes.data() + loaded.body.offset());
  EXPECT_EQ(loaded.tree(), kFixtureTree);
  // The records made by tree() are gone by now, so the only reference left is the one the load
  // gave to loaded.
  EXPECT_EQ(loaded.document->getReferenceCount(), 1);
}

TEST(CXMLDataTest, StreamAndFileReadTheSameTreeIntoBuffersOfTheirOwn) {
  const std::vector<u8> bytes = compiledTableDocument("xmldata-tree.xml");
  CMemoryReader memory(bytes.data(), static_cast<i32>(bytes.size()));
  Loaded fromStream;
  loadFrom(memory, fromStream);
  ASSERT_EQ(fromStream.error, nullptr) << takeMessage(std::exchange(fromStream.error, nullptr));
  EXPECT_FALSE(fromStream.body.isInPlace());
  EXPECT_FALSE(fromStream.document->isBlockBorrowed());
  EXPECT_EQ(fromStream.tree(), kFixtureTree);

  // mkstemp replaces the X characters in place, so the path must be a writable array.
  char path[] = "/tmp/kel_xmldata_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; the writer and the reader below open the file by path.
  close(fd);
  ASSERT_EQ(CFileWriter::replaceFileContents(path, bytes.data(), static_cast<u32>(bytes.size())), nullptr);
  CFileReader file;
  ASSERT_EQ(file.open(path, false), nullptr);
  Loaded fromFile;
  loadFrom(file, fromFile);
  // Removed ahead of the assertion on the load, which would return early and leave the file
  // behind. The tree can still be checked, since the body is not in place.
  std::remove(path);
  ASSERT_EQ(fromFile.error, nullptr) << takeMessage(std::exchange(fromFile.error, nullptr));
  EXPECT_FALSE(fromFile.body.isInPlace());
  EXPECT_EQ(fromFile.tree(), kFixtureTree);
}

// The compiler stores each string once, the empty one first, in the order in
// which records use them; the reference order is rebuilt here from the tree.
void collectInWriteOrder(const CXMLDataRecord& record, std::vector<std::string>& order) {
  // Adds a string only at its first use. The linear search is enough for a small fixture and keeps
  // the order, which a set would lose.
  auto use = [&order](const CString& s) {
    const std::string t = s.toStdString();
    if (std::find(order.begin(), order.end(), t) == order.end())
      order.push_back(t);
  };
  for (i32 i = 0; i < record.getAttributeCount(); ++i) {
    use(record.getAttributeName(i));
    use(record.getAttributeValue(i));
  }
  for (i32 i = 0; i < record.getChildCount(); ++i) {
    use(record.getChildTag(i));
    use(record.getChildName(i));
    const CXMLDataRecord& child = record.getChild(i);
    if (child.isTemplate()) {
      // The base tag counts as used before anything in the template's body, just as a child's tag
      // and name come before the child's own record.
      use(child.getBaseTag());
      collectInWriteOrder(*child.getTemplateBody(), order);
    } else {
      collectInWriteOrder(child, order);
    }
  }
}

TEST(CXMLDataTest, CompilerStoresEachStringOnceInOrderOfFirstUse) {
  const std::vector<u8> bytes = compiledTableDocument("xmldata-tree.xml");
  CMemoryReaderStatic reader(bytes.data(), static_cast<i32>(bytes.size()));
  Loaded loaded;
  loadFrom(reader, loaded);
  ASSERT_EQ(loaded.error, nullptr) << takeMessage(std::exchange(loaded.error, nullptr));
  CXMLDataRecord* root = nullptr;
  ASSERT_EQ(loaded.document->checkBody(loaded.body.data(), loaded.body.size(), loaded.body.offset(), &root), nullptr);
  // Seeded with the empty string, so the fixture's empty attribute value adds nothing later. The
  // list continues with title, Fixture, mode, root, core:object, alpha.
  std::vector<std::string> expected{""};
  collectInWriteOrder(*root, expected);
  delete root;

  std::vector<std::string> stored;
  for (u32 i = 0; i < loaded.document->getStringCount(); ++i)
    stored.push_back(loaded.document->getString(i).toStdString());
  // Comparing whole lists catches a duplicate, a missing or unused string and a wrong order at
  // once.
  EXPECT_EQ(stored, expected);
}

TEST(CXMLDataTest, StringsStayNarrowBelowCodePoint256AndWidenAboveIt) {
  const std::vector<u8> bytes = compiledTableDocument("xmldata-tree.xml");
  CMemoryReaderStatic reader(bytes.data(), static_cast<i32>(bytes.size()));
  Loaded loaded;
  loadFrom(reader, loaded);
  ASSERT_EQ(loaded.error, nullptr) << takeMessage(std::exchange(loaded.error, nullptr));
  const CString* latin = nullptr;
  const CString* greek = nullptr;
  for (u32 i = 0; i < loaded.document->getStringCount(); ++i) {
    // The addresses kept below outlive the loop, so this relies on getString returning a reference
    // to the pool's string; a temporary would end with the iteration.
    const CString& s = loaded.document->getString(i);
    // Lengths count characters, not UTF-8 bytes: "café" is 4 long though it takes 5 bytes encoded.
    // Its last character, 0xE9 = 233, is below 256, while the first one of "Ωmega", 0x3A9 = 937,
    // is above.
    if (s.length() == 4 && s.charAt(3) == 0xE9)
      latin = &s;
    if (s.length() == 5 && s.charAt(0) == 0x3A9)
      greek = &s;
  }
  ASSERT_NE(latin, nullptr);
  EXPECT_FALSE(latin->isWide());
  EXPECT_EQ(latin->charAt(0), u32{'c'});
  ASSERT_NE(greek, nullptr);
  EXPECT_TRUE(greek->isWide());
  EXPECT_EQ(greek->charAt(1), u32{'m'});
}

TEST(CXMLDataTest, TemplateBodiesKeepTheirLengths) {
  const std::vector<u8> bytes = compiledTableDocument("xmldata-tree.xml");
  CMemoryReaderStatic reader(bytes.data(), static_cast<i32>(bytes.size()));
  Loaded loaded;
  loadFrom(reader, loaded);
  ASSERT_EQ(loaded.error, nullptr) << takeMessage(std::exchange(loaded.error, nullptr));
  CXMLDataRecord* root = nullptr;
  ASSERT_EQ(loaded.document->checkBody(loaded.body.data(), loaded.body.size(), loaded.body.offset(), &root), nullptr);
  // Body = u32 base tag + kind + A + 4A + C + children; the large one needs
  // a block of its own when copied, the small one fits a copy's inline room.
  ASSERT_TRUE(root->getChild(1).isTemplate());
  // The sum is 66. The first 29 bytes are the base tag and the object record with its five
  // attributes. The child "part" adds 4 for tag and name and 9 for a record with one attribute.
  // The child "inner" adds 4, then kind, base tag index and body length (1 + 2 + 4), then its own
  // 13-byte body.
  EXPECT_EQ(root->getChild(1).getTemplateBodyLength(), 4u + 1 + 2 + 4 * 5 + 2 + (4 + 9) + (4 + 1 + 2 + 4 + 13));
  ASSERT_TRUE(root->getChild(2).isTemplate());
  // 13 bytes: one attribute and no children.
  EXPECT_EQ(root->getChild(2).getTemplateBodyLength(), 4u + 1 + 2 + 4 + 2);
  delete root;
}

TEST(CXMLDataTest, TheSharedDocumentIsEmbeddedWithTheProjectDeclaration) {
  const std::vector<u8> bytes = compiledTableDocument("SharedData.xml", gKelEmbeddedResources);
  CMemoryReaderStatic reader(bytes.data(), static_cast<i32>(bytes.size()));
  Loaded loaded;
  loadFrom(reader, loaded);
  ASSERT_EQ(loaded.error, nullptr) << takeMessage(std::exchange(loaded.error, nullptr));
  CXMLDataRecord* root = nullptr;
  ASSERT_EQ(loaded.document->checkBody(loaded.body.data(), loaded.body.size(), loaded.body.offset(), &root), nullptr);

  // The top level keeps its order; "project" carries what the plug-in factory reads.
  std::vector<std::string> topLevel;
  // Points into the tree, so it may be used only until root is deleted.
  const CXMLDataRecord* project = nullptr;
  for (i32 i = 0; i < root->getChildCount(); ++i) {
    topLevel.push_back(escapedText(root->getChildTag(i)) + " " + escapedText(root->getChildName(i)));
    if (root->getChildName(i).toStdString() == "project")
      project = &root->getChild(i);
  }
  // Thirteen "whatsnew" entries come first, then the five below, 18 in all. Adding, removing or
  // moving a top-level entry in SharedData.xml means changing this list.
  std::vector<std::string> expectedTopLevel(13, "core:object whatsnew");
  for (const char* entry : {"core:object font", "core:object is", "core:object project", "template plugin",
                            "core:object audio"})
    expectedTopLevel.push_back(entry);
  EXPECT_EQ(topLevel, expectedTopLevel);
  EXPECT_EQ(root->getAttributeCount(), 0);
  ASSERT_NE(project, nullptr);
  std::vector<std::string> names;
  CString uuid;
  for (i32 i = 0; i < project->getAttributeCount(); ++i) {
    names.push_back(escapedText(project->getAttributeName(i)));
    if (names.back() == "plugin-uuid")
      uuid = project->getAttributeValue(i);
  }
  // Only presence is checked here, so further attributes and any order are accepted.
  for (const char* wanted : {"app-name", "app-vendor", "app-vendor-url", "app-vendor-email", "app-version",
                             "plugin-uuid", "plugin-category-vst3"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  }
  u8 classId[16];
  // 36 characters are the hyphenated UUID form, 32 hex digits and 4 hyphens, which parse into the
  // 16 bytes of classId.
  EXPECT_EQ(uuid.length(), 36);
  EXPECT_TRUE(CSystem::parseUUID(uuid, classId));
  delete root;
}

//==== outside input

TEST(CXMLDataTest, MalformedDocumentsGiveAnErrorAndNoDocument) {
  // Header plus a full offset table for 65537 strings, one more than a u16 index can tell apart.
  // The remaining bytes stay zero.
  std::vector<u8> manyStrings(8 + 4 * 65537, 0);
  manyStrings[0] = 0x01; // N = 65537
  manyStrings[2] = 0x01;
  // The block size of 262148 matches the bytes present, so the count is what has to be refused,
  // not a block that runs past the data.
  const u32 manyBlock = 4 * 65537;
  for (int i = 0; i < 4; ++i)
    manyStrings[4 + static_cast<std::size_t>(i)] = static_cast<u8>(manyBlock >> (8 * i));

  // One malformed input and the error expected for it. A row with a null message must leave
  // sameFromStream false, because the stream half searches for message without testing it for
  // null.
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    const char* message; // a fragment of the message of the in-place read (null: any message)
    bool sameFromStream; // a stream read reports the same message
  };
  // Each row breaks one rule, with the sizes around it kept consistent so that the intended check
  // is reached. In "unterminated string" the 7-byte block is a 4-byte table plus "abc"; the zero
  // after it belongs to the body and must not count as the terminator. In "offset past the block"
  // offset 6 equals the block size, the first value out of range. In "template body with a byte
  // after its record" the length 10 is a 4-byte tag index, a 5-byte record and one byte too many.
  const Case cases[] = {
      {"empty", {}, nullptr, false},
      {"header cut", DocumentBytes().u32v(0).u16v(0).u8v(0).data, "too short for its string pool header", false},
      {"block beyond the data", DocumentBytes().u32v(0).u32v(100).u32v(0).data, "does not fit the 4 bytes", false},
      {"too many strings", manyStrings, "declares 65537 strings", true},
      {"offset table beyond the block", DocumentBytes().u32v(3).u32v(8).u32v(8).u32v(8).data,
       "offset table of 3 strings does not fit", true},
      {"offset into the table", DocumentBytes().u32v(1).u32v(6).u32v(0).raw("a").u8v(0).u32v(0).data,
       "String 0 starts at offset 0", true},
      {"offset past the block", DocumentBytes().u32v(1).u32v(6).u32v(6).raw("a").u8v(0).u32v(0).data,
       "String 0 starts at offset 6", true},
      {"unterminated string", DocumentBytes().u32v(1).u32v(7).u32v(4).raw("abc").u32v(0).data, "no terminating zero", true},
      {"strings overlap", DocumentBytes().u32v(3).u32v(17).u32v(12).u32v(12).u32v(12).raw("abcd").u8v(0).data,
       "strings of the pool overlap", true},
      {"body without tag index", DocumentBytes().append(pool({""})).u16v(0).data, "4 more bytes needed", true},
      {"body without record", DocumentBytes().append(pool({""})).u32v(0).data, "1 more bytes needed", true},
      {"unknown kind", document(DocumentBytes().u8v(7)), "Unknown record kind 7", true},
      {"attributes beyond the data", document(DocumentBytes().u8v(0).u16v(3).u16v(1).u16v(3)), "12 more bytes needed",
       true},
      {"attribute string outside the pool", document(DocumentBytes().u8v(0).u16v(1).u16v(1).u16v(4).u16v(0)),
       "String index 4 at offset", true},
      {"children beyond the data", document(DocumentBytes().u8v(0).u16v(0).u16v(0xFFFF)), "more bytes needed", true},
      {"child tag outside the pool",
       document(DocumentBytes().u8v(0).u16v(0).u16v(1).u16v(9).u16v(2).u8v(0).u16v(0).u16v(0)), "String index 9", true},
      {"negative template length",
       document(DocumentBytes().u8v(0).u16v(0).u16v(1).u16v(1).u16v(2).u8v(1).u16v(1).u32v(0xFFFFFFFF)),
       "Template body length -1", true},
      {"template longer than the data",
       document(DocumentBytes().u8v(0).u16v(0).u16v(1).u16v(1).u16v(2).u8v(1).u16v(1).u32v(50).u32v(1)),
       "Template body length 50", true},
      {"template body without tag index",
       document(DocumentBytes().u8v(0).u16v(0).u16v(1).u16v(1).u16v(2).u8v(1).u16v(1).u32v(2).u16v(0)),
       "4 more bytes needed", true},
      {"template body with a byte after its record",
       document(DocumentBytes().u8v(0).u16v(0).u16v(1).u16v(1).u16v(2).u8v(1).u16v(1).u32v(10).u32v(1).u8v(0).u16v(0).u16v(
           0).u8v(9)),
       "1 bytes follow the record of the template body", true},
      {"template body that is a template",
       document(DocumentBytes().u8v(0).u16v(0).u16v(1).u16v(1).u16v(2).u8v(1).u16v(1).u32v(20).u32v(1).u8v(1).u16v(1).u32v(
           9).u32v(1).u8v(0).u16v(0).u16v(0)),
       "holds a record of kind 1 rather than an object record", true},
      {"template record cut inside its body",
       document(DocumentBytes().u8v(0).u16v(0).u16v(1).u16v(1).u16v(2).u8v(1).u16v(1).u32v(7).u32v(1).u8v(0).u16v(0)),
       "2 more bytes needed", true},
      {"byte after the root record", document(DocumentBytes().u8v(0).u16v(0).u16v(0).u8v(0)),
       "1 bytes follow the root record", true},
      {"nesting too deep", document(nested(kXMLDataMaxDepth + 1)), "nested deeper than 256 levels", true},
  };
  // Every row is read twice, in place and through a copying stream, since the two ways in may
  // notice a damaged header at different points.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      CMemoryReaderStatic inPlace(c.bytes.data(), static_cast<i32>(c.bytes.size()));
      Loaded loaded;
      loadFrom(inPlace, loaded);
      // A failed load must leave the outputs empty, so that a caller has nothing to release but
      // the error.
      EXPECT_EQ(loaded.document, nullptr);
      EXPECT_EQ(loaded.body.size(), 0u);
      const std::string message = takeMessage(std::exchange(loaded.error, nullptr));
      EXPECT_FALSE(message.empty());
      if (c.message != nullptr) {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      }
    }
    {
      CMemoryReader stream(c.bytes.data(), static_cast<i32>(c.bytes.size()));
      Loaded loaded;
      loadFrom(stream, loaded);
      EXPECT_EQ(loaded.document, nullptr);
      const std::string message = takeMessage(std::exchange(loaded.error, nullptr));
      EXPECT_FALSE(message.empty());
      if (c.sameFromStream) {
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
      }
    }
  }
}

TEST(CXMLDataTest, NestingUpToTheLimitIsAccepted) {
  // The deepest record sits exactly kXMLDataMaxDepth levels below the root; the malformed table
  // holds the case one level deeper.
  const std::vector<u8> bytes = document(nested(kXMLDataMaxDepth));
  CMemoryReaderStatic reader(bytes.data(), static_cast<i32>(bytes.size()));
  Loaded loaded;
  loadFrom(reader, loaded);
  EXPECT_EQ(loaded.error, nullptr) << takeMessage(std::exchange(loaded.error, nullptr));
}

TEST(CXMLDataTest, EveryShortenedFixtureIsRejected) {
  const std::vector<u8> bytes = compiledTableDocument("xmldata-tree.xml");
  // Covers each proper prefix, from no bytes to all but the last. The cuts fall inside the pool as
  // well as inside the records, and none may pass as a shorter document.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    // A copy of exactly size bytes, so reading past it is caught by the sanitizers.
    const std::vector<u8> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    CMemoryReaderStatic inPlace(cut.data(), static_cast<i32>(cut.size()));
    Loaded loaded;
    loadFrom(inPlace, loaded);
    EXPECT_NE(loaded.error, nullptr);
    CMemoryReader stream(cut.data(), static_cast<i32>(cut.size()));
    Loaded streamed;
    loadFrom(stream, streamed);
    EXPECT_NE(streamed.error, nullptr);
  }
}

TEST(CXMLDataTest, PoolFromAStreamOfUnknownSizeIsReadInBoundedSteps) {
  CXMLDataDocument* document = CXMLDataDocument::create();
  // The input is a pool alone, with no body after it, as readStringPool reads nothing else.
  CHiddenSizeInput valid(pool({"", "alpha", "beta"}).data);
  ASSERT_EQ(document->readStringPool(valid), nullptr);
  ASSERT_EQ(document->getStringCount(), 3u);
  EXPECT_EQ(document->getString(1).toStdString(), "alpha");
  EXPECT_EQ(document->getString(2).toStdString(), "beta");
  EXPECT_FALSE(document->isBlockBorrowed());

  // A block size of 60 MB over a few bytes fails after at most one step, and
  // the pool read before stays as it was.
  CHiddenSizeInput lying(DocumentBytes().u32v(1).u32v(60u << 20).u32v(4).raw("x").u8v(0).data);
  const std::string message = takeMessage(document->readStringPool(lying));
  EXPECT_FALSE(message.empty());
  // Limits a single request to 64 KB, so the declared size alone cannot cause one huge read.
  EXPECT_LE(lying.largestRead, 65536u);
  // Here the block is complete and the fault is in its contents: offset 9 in a block of 6 bytes.
  // The earlier pool has to survive this later failure too.
  CHiddenSizeInput badOffset(DocumentBytes().u32v(1).u32v(6).u32v(9).raw("x").u8v(0).data);
  EXPECT_NE(takeMessage(document->readStringPool(badOffset)).find("String 0 starts at offset 9"), std::string::npos);
  ASSERT_EQ(document->getStringCount(), 3u);
  EXPECT_EQ(document->getString(2).toStdString(), "beta");
  document->releaseReference();
}

TEST(CXMLDataTest, ReadStringChecksTheIndexAgainstThePool) {
  CXMLDataDocument* document = CXMLDataDocument::create();
  const DocumentBytes bytes = pool({"", "x"});
  u32 poolBytes = 0;
  // The pool is borrowed from bytes, which must outlive the document. poolBytes receives the
  // length used, here 8 for the header, 8 for the table and 3 for the texts, 19 in all.
  ASSERT_EQ(document->takeStringPoolInPlace(bytes.data.data(), static_cast<u32>(bytes.data.size()), poolBytes),
            nullptr);
  EXPECT_EQ(poolBytes, bytes.data.size());
  const std::vector<u8> indices = DocumentBytes().u16v(1).u16v(2).u8v(0).data;
  // The cursor numbers its data from 100, so the indices lie at 100 and 102 and the single byte at
  // 104. The messages below must report these positions, not positions within the small buffer.
  CXMLDataCursor cursor(indices.data(), static_cast<u32>(indices.size()), 100);
  const CString* found = nullptr;
  ASSERT_EQ(document->readString(cursor, found), nullptr);
  EXPECT_EQ(found->toStdString(), "x");
  // Valid indices are 0 and 1. The cursor still moves past the rejected index, which is why the
  // next message names offset 104.
  EXPECT_EQ(takeMessage(document->readString(cursor, found)),
            "String index 2 at offset 102 is outside the string pool (2 strings).");
  EXPECT_EQ(takeMessage(document->readString(cursor, found)),
            "Document data ends at offset 104: 2 more bytes needed, 1 left.");
  // A read that lacks bytes consumes nothing, so the odd byte is still there.
  EXPECT_EQ(cursor.remaining(), 1u);
  document->releaseReference();
}

//==== run-time template records

TEST(CXMLDataTest, RuntimeTemplateHoldsItsDocumentAndCopiesOrBorrowsTheBody) {
  CXMLDataDocument* document = CXMLDataDocument::create();
  std::vector<u8> body(100);
  // As 7 is odd, the 100 values are all different modulo 256, so a shifted or partly copied body
  // cannot compare equal.
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<u8>(i * 7);

  // A body length and whether the template should borrow the body rather than copy it.
  struct Case {
    const char* what;
    u32 length;
    bool inPlace;
  };
  const Case cases[] = {{"copied inline", 64, false}, {"copied to a block", 100, false}, {"in place", 100, true},
                        {"empty", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* record = new CRuntimeTemplate();
    record->assign(document, "core:object", body.data(), c.length, c.inPlace);
    // One reference is held by the test and one by the template.
    EXPECT_EQ(document->getReferenceCount(), 2);
    EXPECT_EQ(record->getBaseTag().toStdString(), "core:object");
    EXPECT_EQ(record->isBodyInPlace(), c.inPlace);
    // Borrowing must give back the very same pointer, and copying a different one, also for the
    // empty body.
    EXPECT_EQ(record->getBody() == body.data(), c.inPlace);
    ASSERT_EQ(record->getBodyLength(), c.length);
    EXPECT_TRUE(std::equal(body.begin(), body.begin() + c.length, record->getBody()));

    // Assigning from its own body, tag and document keeps all three valid.
    record->assign(record->getDocument(), record->getBaseTag(), record->getBody(), record->getBodyLength(),
                   c.inPlace);
    // Still two: assigning the document already held must neither add a reference nor lose one.
    // For copied bodies the source was the record's own storage, so dropping that before the copy
    // would spoil the bytes compared below.
    EXPECT_EQ(document->getReferenceCount(), 2);
    EXPECT_EQ(record->getBaseTag().toStdString(), "core:object");
    EXPECT_TRUE(std::equal(body.begin(), body.begin() + c.length, record->getBody()));
    delete record;
    EXPECT_EQ(document->getReferenceCount(), 1);
  }

  // The template keeps the document alive after the load lets go of it.
  auto* record = new CRuntimeTemplate();
  // The body is copied here, so the document is the only thing shared with the template.
  record->assign(document, "t", body.data(), 8, false);
  document->releaseReference();
  // The count of one is the template's own reference. From here on document must not be released
  // again.
  EXPECT_EQ(record->getDocument()->getReferenceCount(), 1);
  delete record; // frees the document
}

} // namespace
} // namespace kel
