/*
 * Loads compiled XML documents into an object tree and compares the result as text. SetUp
 * registers the embedded documents, load() builds them below a target, and dump() turns the tree
 * into one line per object for comparison with a literal. CTemporaryFile puts the same bytes on
 * disk, which takes the load through a file and makes template bodies be copied. The tests also
 * follow template instances, the order of stages and queued handlers, the console lines, and what
 * remains of the tree when a load fails. The last one hands single records straight to loadRecord.
 */
#include "Core/Tree/CObject.h"

#include "Core/IO/CFileWriter.h"
#include "Core/IO/CResourceMap.h"
#include "Core/Tree/CXMLData.h"

#include "Support/CObjectTestSupport.h"

#include "CXMLDataTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace kel {

// Built from Tests/Core/Resources/*.xml by the document compiler (Tests/CMakeLists.txt).
extern const CEmbeddedResource gTestCoreDocuments[];

namespace {

using test::CObjectTreeTest;
using test::CRecordingConsole;
using test::CRecordingNode;
using test::str;
using test::takeAllLines;
using test::takeMessage;
using testing_xmldata::escapedText;

// Returns a copy, so a test may cut or change the bytes without touching the embedded document. An
// unknown name is recorded as a failure and gives an empty vector; the test itself goes on.
std::vector<u8> resourceMapDocument(const char* name) {
  const u8* data = nullptr;
  u32 size = 0;
  if (!CResourceMap::find(CString(name), data, size)) {
    ADD_FAILURE() << "no embedded document " << name;
    return {};
  }
  return std::vector<u8>(data, data + size);
}

// A temporary file holding bytes; removed with the object.
class CTemporaryFile {
public:
  explicit CTemporaryFile(const std::vector<u8>& bytes) {
    // mkstemp writes the chosen name over the X characters, so the path has to be a writable array
    // and not a string literal.
    char path[] = "/tmp/kel_objxmldata_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // Only the name is needed from here on, as the contents are written through the path.
    close(fd);
    path_ = path;
    EXPECT_EQ(CFileWriter::replaceFileContents(path_.c_str(), bytes.data(), static_cast<u32>(bytes.size())), nullptr);
  }
  ~CTemporaryFile() { std::remove(path_.c_str()); }
  // A copy would hold the same path, and whichever object went first would delete the file under
  // the other.
  CTemporaryFile(const CTemporaryFile&) = delete;
  CTemporaryFile& operator=(const CTemporaryFile&) = delete;

  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// One line per object: "<tag> <name> {attributes in name order}", without the
// "full-name" every child has; children indented below.
void dump(CObject* object, int indent, std::string& out) {
  // Texts are escaped so that a line break inside a value cannot split the one line an object
  // gets. An object without tag and name, such as a root, still prints both separators, hence the
  // two blanks before its brace.
  out += std::string(static_cast<std::size_t>(indent) * 2, ' ') + escapedText(object->getTag()) + " " +
         escapedText(object->getName()) + " {";
  bool first = true;
  for (auto* n = object->getAttrMap().first(); n != nullptr; n = CAttrMap::next(n)) {
    if (str(n->key) == "full-name")
      continue;
    out += (first ? "" : " ") + escapedText(n->key) + "=" + escapedText(n->value.getText());
    first = false;
  }
  out += "}\n";
  for (i32 i = 0; i < object->getChildCount(); ++i)
    dump(object->getChild(i), indent + 1, out);
}

std::string dump(CObject* object) {
  std::string out;
  dump(object, 0, out);
  return out;
}

// The life states of every object below object, as "name=state" lines.
void collectStates(CObject* object, std::vector<std::string>& out) {
  for (i32 i = 0; i < object->getChildCount(); ++i) {
    CObject* child = object->getChild(i);
    out.push_back(str(child->getFullName()) + "=" + std::to_string(child->getLifeState()));
    collectStates(child, out);
  }
}

// The template holders show no children here: a load stores their bodies and builds nothing from
// them until an instance is made.
const char* const kLoadedTree = "  {mode=root title=Fixture}\n"
                                "  core:object alpha {caps=False text=line one\\nline two width=758}\n"
                                "    core:object item {value=1}\n"
                                "    core:object item#1 {value=2}\n"
                                "    core:object item#5 {value=5}\n"
                                "    my:tag deep {}\n"
                                "      core:object deeper {greek=Ωmega latin=café}\n"
                                "  template tpl {}\n"
                                "  template tpl#1 {}\n"
                                "  core:object user {uses=tpl}\n";

// The times differ from run to run, so only their form is checked. The optional tail matches the
// full name of a target that has one.
const std::regex kLoadLine(R"(loadXMLData "xmldata-[a-z]+\.xml" init time: \d+\.\d{4} s @ \d+\.\d{4} s( // .*)?)");

class CObjectXMLDataTest : public CObjectTreeTest {
protected:
  void SetUp() override {
    CObjectTreeTest::SetUp();
    // The map is reached through static calls and outlives a test. It is emptied before
    // registering, so that just these documents can be found, and again in TearDown.
    CResourceMap::release();
    CResourceMap::registerResources(gTestCoreDocuments);
  }
  void TearDown() override {
    CObjectTreeTest::TearDown();
    CResourceMap::release();
  }

  static void load(CObject* object, const std::string& name, bool runStages) {
    CError* error = object->loadXMLData(CString(name.c_str()), runStages);
    // The streamed part is evaluated only when the check fails, so takeAllLines is called here
    // only with an actual error.
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  static std::vector<std::string> loadLines(const CRecordingConsole& console) {
    std::vector<std::string> lines;
    for (const std::string& line : console.lines)
      if (line.rfind("loadXMLData", 0) == 0)
        lines.push_back(line);
    return lines;
  }
};

//==== building trees

TEST_F(CObjectXMLDataTest, LoadingBuildsTheDeclaredTreeInDocumentOrder) {
  CRecordingConsole console;
  load(root_, "xmldata-tree.xml", true);
  EXPECT_EQ(dump(root_), kLoadedTree);

  // Values "false" and "" are never set; "False" is, and numbers are typed.
  CObject* alpha = root_->findObject("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->findAttr("flag"), nullptr);
  EXPECT_EQ(alpha->findAttr("empty"), nullptr);
  EXPECT_EQ(alpha->findAttr("width")->kind(), CAttrValue::kKindInt);
  EXPECT_EQ(alpha->getAttrInt("width"), 758);

  // Every object came complete from the document, the target too.
  std::vector<std::string> states;
  // State 4 marks an object completed from a document, one above the 3 that the stages alone lead
  // to. The root is checked on its own below, because collectStates leaves out the object it
  // starts from.
  collectStates(root_, states);
  for (const std::string& state : states)
    EXPECT_EQ(state.substr(state.size() - 2), "=4") << state;
  EXPECT_EQ(root_->getLifeState(), 4u);

  // The holders are entered under their final names and keep their bodies
  // in the embedded bytes.
  CObject* first = root_->findObject("tpl");
  CObject* second = root_->findObject("tpl#1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(root_->hasRuntimeTemplate("tpl"));
  EXPECT_TRUE(root_->hasRuntimeTemplate("tpl#1"));
  ASSERT_NE(first->getTemplateRecord(), nullptr);
  // For an embedded document the record refers to the resource's own bytes; the same document
  // loaded from a file gives false here.
  EXPECT_TRUE(first->getTemplateRecord()->isBodyInPlace());
  EXPECT_EQ(str(first->getTemplateRecord()->getBaseTag()), "core:object");
  EXPECT_EQ(str(second->getTemplateRecord()->getBaseTag()), "my:base");
  EXPECT_EQ(first->getChildCount(), 0);

  const std::vector<std::string> expectedLog = {"Creating CObject 'deep' (tag 'my:tag') // alpha"};
  std::vector<std::string> creating;
  // The console also receives the load line, so the creation lines are picked out. There is just
  // one: "my:tag" has no creator, and template holders are made silently.
  for (const std::string& line : console.lines)
    if (line.rfind("Creating", 0) == 0)
      creating.push_back(line);
  EXPECT_EQ(creating, expectedLog);
  const std::vector<std::string> lines = loadLines(console);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], kLoadLine)) << lines[0];
  EXPECT_EQ(lines[0].find(" // "), std::string::npos) << "a tree root has no full name";
}

TEST_F(CObjectXMLDataTest, AFileBuildsTheSameTreeWithTemplateBodiesThatOutliveTheLoad) {
  const CTemporaryFile file(resourceMapDocument("xmldata-tree.xml"));
  load(root_, file.path(), true);
  EXPECT_EQ(dump(root_), kLoadedTree);
  CObject* holder = root_->findObject("tpl");
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->getTemplateRecord(), nullptr);
  EXPECT_FALSE(holder->getTemplateRecord()->isBodyInPlace());

  // The load's buffers are gone; the copied body still makes instances.
  CObject* instance = add(root_, "tpl", "made", true);
  ASSERT_NE(instance, nullptr);
  initialise(instance);
  // The instance bears the template's base tag, not the name "tpl" it was requested by. A template
  // nested in the body becomes a holder inside the instance and is not built out.
  EXPECT_EQ(dump(instance), "core:object made {a=1 b=2 c=3 label=default size=3}\n"
                            "  core:object part {value=a}\n"
                            "  template inner {}\n");
}

TEST_F(CObjectXMLDataTest, ATemplateInstantiatedTwiceGivesTwoIndependentObjects) {
  load(root_, "xmldata-tree.xml", true);
  CObject* holder = root_->findObject("tpl");
  CObject* x = add(root_, "tpl", "x", true);
  CObject* y = add(root_, "tpl", "y", true);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  initialise(x);
  initialise(y);

  const char* const expected = "core:object %s {a=1 b=2 c=3 label=default size=3}\n"
                               "  core:object part {value=a}\n"
                               "  template inner {}\n";
  char wanted[256];
  std::snprintf(wanted, sizeof(wanted), expected, "x");
  EXPECT_EQ(dump(x), wanted);
  // From here on wanted holds the text for y; the check after the release of x relies on it.
  std::snprintf(wanted, sizeof(wanted), expected, "y");
  EXPECT_EQ(dump(y), wanted);
  EXPECT_EQ(x->getTemplateObject(), holder);
  // The instance itself is completed by the stages and stops at 3, while the objects built from
  // its template's records, such as "inner", reach 4.
  EXPECT_EQ(x->getLifeState(), 3u);
  EXPECT_TRUE(x->hasRuntimeTemplate("inner"));
  EXPECT_EQ(x->findObject(".inner")->getLifeState(), 4u);

  // The instances share nothing: a change to one leaves the other as it was,
  // and releasing one leaves the other and the holder in place.
  CObject* xPart = x->findObject(".part");
  CObject* yPart = y->findObject(".part");
  ASSERT_NE(xPart, yPart);
  setText(xPart, "value", "changed");
  EXPECT_EQ(str(yPart->getAttrString("value")), "a");
  x->releaseObject();
  EXPECT_EQ(root_->findObject("x"), nullptr);
  EXPECT_EQ(dump(y), wanted);
  EXPECT_EQ(root_->findObject("tpl"), holder);
  EXPECT_EQ(holder->getChildCount(), 0);

  // A base tag that no creator knows makes a plain object, as any tag does.
  CRecordingConsole console;
  CObject* z = add(root_, "tpl#1", "z", true);
  initialise(z);
  EXPECT_EQ(dump(z), "my:base z {size=4}\n");
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Creating CObject 'z' (tag 'my:base')");
}

//==== initialisation stages

TEST_F(CObjectXMLDataTest, StagesRunOnlyWhenAskedAndQueuedHandlersRunNewestFirst) {
  // With the stages, the target's own queued handler runs in its initAttrs,
  // before its children are made; each child's run as it is built.
  CObject* target = add(root_, "test:recording", "target");
  load(target, "xmldata-handlers.xml", true);
  // Within "rec" the colour runs before the size because the queue is emptied newest first.
  // "inner" comes last, since an object's children are made only after its own handlers have run.
  const std::vector<std::string> withStages = {"target:size=9", "target.rec:color=red", "target.rec:size=2",
                                               "target.rec.inner:color=blue"};
  EXPECT_EQ(CRecordingNode::calls(), withStages);
  EXPECT_EQ(target->getLifeState(), 4u);

  // Without them (an object initialised already), the target's attributes are
  // stored and queued but not applied, and its life state stays.
  CObject* ready = add(root_, "test:recording", "ready");
  initialise(ready);
  // Clears what the load into "target" recorded, so that the next comparison sees only the second
  // load.
  CRecordingNode::calls().clear();
  load(ready, "xmldata-handlers.xml", false);
  const std::vector<std::string> withoutStages = {"ready.rec:color=red", "ready.rec:size=2",
                                                  "ready.rec.inner:color=blue"};
  EXPECT_EQ(CRecordingNode::calls(), withoutStages);
  EXPECT_EQ(ready->getLifeState(), 3u);
  // A stored value can be read before its handler has run; the handler call for size follows only
  // with applyQueuedAttrs below.
  EXPECT_EQ(ready->getAttrInt("size"), 9);
  EXPECT_EQ(ready->findObject(".rec")->getLifeState(), 4u);
  CRecordingNode::calls().clear();
  ASSERT_EQ(ready->applyQueuedAttrs(), nullptr);
  EXPECT_EQ(CRecordingNode::calls(), std::vector<std::string>{"ready:size=9"});

  // An instance gets the template's attributes in init, their handlers in
  // initAttrs, then the template's children.
  CRecordingNode::calls().clear();
  // The template is found through target, whose document declared it, and the instance becomes
  // target's child; its calls are therefore recorded under "target.x".
  CObject* instance = add(target, "rec-tpl", "x", true);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(str(instance->getTag()), "test:recording");
  initialise(instance);
  const std::vector<std::string> fromTemplate = {"target.x:color=green", "target.x:size=7", "target.x.part:size=1"};
  EXPECT_EQ(CRecordingNode::calls(), fromTemplate);
}

TEST_F(CObjectXMLDataTest, TheLoadLineNamesTheTargetByItsFullName) {
  CObject* ui = add(root_, "core:object", "ui");
  CRecordingConsole console;
  load(ui, "xmldata-handlers.xml", false);
  const std::vector<std::string> lines = loadLines(console);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], kLoadLine)) << lines[0];
  // The tail " // ui" is exactly six characters long.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), " // ui");
}

//==== failures

TEST_F(CObjectXMLDataTest, AFailingRecordReleasesItsObjectAndKeepsTheOnesBefore) {
  CRecordingConsole console;
  CError* error = root_->loadXMLData("xmldata-failing.xml", true);
  ASSERT_NE(error, nullptr);
  const std::string lines = takeAllLines(error);
  EXPECT_EQ(lines.rfind("Refused 'no'.\n", 0), 0u) << lines;
  EXPECT_NE(lines.find("Sources/Core/Tree/CObjectXMLData"), std::string::npos) << lines;
  // A failed load is not rolled back as a whole: the object whose record failed is gone, while
  // "before", finished earlier, stays.
  EXPECT_EQ(dump(root_), "  {}\n  core:object before {}\n");
  EXPECT_NE(root_->getLifeState(), 4u);
  // The load line is written only for a load that succeeds.
  EXPECT_TRUE(loadLines(console).empty());
}

TEST_F(CObjectXMLDataTest, AMissingOrDamagedDocumentBuildsNothing) {
  CRecordingConsole console;
  const std::string missing = takeMessage(root_->loadXMLData("no-such-document.xml", true));
  EXPECT_NE(missing.find("no-such-document.xml"), std::string::npos) << missing;

  std::vector<u8> bytes = resourceMapDocument("xmldata-tree.xml");
  // One missing byte at the end is enough. Nothing from the intact beginning of the document
  // appears in the tree, so the damage is found before the first object is made, unlike the
  // refused attribute in the test above, which is met while building.
  bytes.pop_back();
  const CTemporaryFile cut(bytes);
  const std::string damaged = takeMessage(root_->loadXMLData(CString(cut.path().c_str()), true));
  EXPECT_NE(damaged.find("more bytes needed"), std::string::npos) << damaged;

  EXPECT_EQ(dump(root_), "  {}\n");
  // The target's own stages have not started either, although the call asked for them.
  EXPECT_EQ(root_->getLifeState(), 0u);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(CObjectXMLDataTest, ARecordThatIsNotAnObjectOrTemplateIsRefused) {
  // Read straight from bytes that no check has seen: the loader's own reads
  // are bounded as well.
  CXMLDataDocument* document = CXMLDataDocument::create();
  // This pool holds a single string, so 0 is the one valid index and the case that asks for index
  // 1 must be refused.
  const std::vector<u8> pool = {1, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 0};
  u32 poolBytes = 0;
  ASSERT_EQ(document->takeStringPoolInPlace(pool.data(), static_cast<u32>(pool.size()), poolBytes), nullptr);
  struct Case {
    std::vector<u8> record;
    const char* message;
  };
  // Each record fails at a different check: an unknown kind, bytes that run out, an index beyond
  // the pool, a negative length, and a template body that does not hold an object record.
  const Case cases[] = {
      {{9}, "Unknown record kind 9 at offset 0."},
      {{0, 1, 0}, "2 more bytes needed, 0 left"},
      {{0, 0, 0, 1, 0, 0, 0, 1, 0}, "String index 1 at offset 7 is outside the string pool (1 strings)."},
      {{1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "Template body length -1 is negative."},
      {{1, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "is not an object record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gets a fresh cursor, so the offsets in the messages count from the start of its
    // own record.
    CXMLDataCursor cursor(c.record.data(), static_cast<u32>(c.record.size()));
    const std::string message = takeMessage(root_->loadRecord(cursor, document, true, false, false, false, false));
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // The last two cases are template records, so this shows that a refused one is not left attached
  // to the target.
  EXPECT_EQ(root_->getTemplateRecord(), nullptr);
  EXPECT_EQ(root_->getChildCount(), 0);
  // Gives back the reference that came with create(), once no cursor or record uses the document
  // any more.
  document->releaseReference();
}

} // namespace
} // namespace kel
