/*
 * Exercises looking up and creating tree objects through a typed output pointer, where the object
 * must exist and also be of the pointer's class. Each test gets a fresh tree from SetUp and asks
 * almost everything from knob, so error texts and trace lines carry "ui.knob". Returned errors are
 * turned into text by takeMessage or takeLines, and an empty message means success. Outputs are
 * often preloaded with a real object, to tell an output set to null from one left untouched. The
 * creator registry and the shared tree root outlive a test, so the first is filled once and the
 * second is saved and restored.
 */
#include "Core/Tree/CObjectLookup.h"

#include "Support/CErrorTestSupport.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

//==== classes of the test's own

class CLookupWidget : public CObject {};
class CLookupGadget : public CLookupWidget {}; // derived: passes the test for CLookupWidget

// Counts destructions so a test can prove that a rejected child was really destroyed and not
// merely detached. The counter is static because the object is gone when it is read. The fixture's
// own tree holds objects of this class too (ui and item#1), so the counter must be zeroed before a
// measurement.
class CLookupOther : public CObject {
public:
  ~CLookupOther() override { ++destroyed; }
  static inline int destroyed = 0;
};

// An interface that objects implement beside CObject.
class ILookupPartner {
public:
  virtual ~ILookupPartner() = default;
  virtual int partnerValue() const = 0;
};

// The two bases are unrelated, so getting from a CObject pointer to ILookupPartner takes a
// dynamic_cast across the object; a static_cast between them would not compile. The class is not a
// CLookupWidget, which also makes it a wrong-class case for the widget lookups.
class CLookupPartner : public CObject, public ILookupPartner {
public:
  int partnerValue() const override { return 42; }
};

// Records its stages; init fails when the attribute "fail-init" is true.
class CLookupStaged : public CObject {
public:
  CError* init() override {
    // Copied before CObject::init() runs, so the value shows what the object held on entry. The
    // attribute test expects "red" here and "blue" once creation has finished.
    colorBeforeInit = getAttrString("color").toStdString();
    // Recorded before anything can fail, so a failed init still leaves "init " behind. No trailing
    // space follows the last stage, which makes a complete run read "init initAttrs initChilds".
    stages += "init ";
    KEL_TRY(CObject::init());
    // Tested after the base init because the failure test hands over "fail-init" as a creation
    // attribute and expects it to be readable at this point.
    if (getAttrBool("fail-init"))
      return KEL_ERROR_CTX(getFullName(), "@kelstr_CLookupStaged_init_Failed Staged init failed.");
    return nullptr;
  }
  CError* initAttrs() override {
    stages += "initAttrs ";
    return CObject::initAttrs();
  }
  CError* initChilds() override {
    stages += "initChilds";
    return CObject::initChilds();
  }

  std::string stages;
  std::string colorBeforeInit;
};

// The row with null functions closes the table, so new classes go above it. The tag
// "test-lookup:no-such-tag" must stay out of the table, since two tests use it as an unregistered
// tag.
const CCreatorEntry kLookupTestCreators[] = {
    {"test-lookup:widget", &createObjectOf<CLookupWidget>, &CObject::registerClassInfo},
    {"test-lookup:gadget", &createObjectOf<CLookupGadget>, &CObject::registerClassInfo},
    {"test-lookup:other", &createObjectOf<CLookupOther>, &CObject::registerClassInfo},
    {"test-lookup:partner", &createObjectOf<CLookupPartner>, &CObject::registerClassInfo},
    {"test-lookup:staged", &createObjectOf<CLookupStaged>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

//==== helpers

using testing_errors::takeLines;
using testing_errors::takeMessage;

// The size check has to come first: the sizes are unsigned, so for a text of 2 characters and a
// tail of 3 the subtraction would wrap to a huge position and compare would throw.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A null object becomes "<null>", so a lookup that found nothing shows up as a readable mismatch
// instead of a crash.
std::string fullNameOf(const CObject* object) {
  return object != nullptr ? object->getFullName().toStdString() : "<null>";
}

// The tree of every test (classes in brackets):
//   (root)
//     ui [Other]
//       knob [Widget]           the object that asks
//         labels [CObject]
//       palette [Gadget]
//       partner [Partner]
//     7 [Widget]
//     item [Widget], item#1 [Other], item#2 [Gadget]
class CObjectLookupTest : public testing::Test {
protected:
  void SetUp() override {
    // Registered once per process (the registry outlives the tests).
    if (CCreatorRegistry::find(CString("test-lookup:widget")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kLookupTestCreators)), "");
    }
    // The shared root is one setting for the whole process, so the old value is kept for TearDown.
    // With none set, "shared::project" finds nothing and has an empty absolute path, as the error
    // table expects.
    savedSharedRoot_ = CObject::getSharedTreeRoot();
    CObject::setSharedTreeRoot(nullptr);

    // The order of the adds matters: the three children called "item" are numbered as they arrive,
    // so the widget is "item", the other is "item#1" and the gadget is "item#2". Tests rely on
    // which class has which number.
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    ui_ = add(root_, "test-lookup:other", "ui");
    knob_ = add(ui_, "test-lookup:widget", "knob");
    labels_ = add(knob_, "core:object", "labels");
    palette_ = add(ui_, "test-lookup:gadget", "palette");
    partner_ = add(ui_, "test-lookup:partner", "partner");
    seven_ = add(root_, "test-lookup:widget", "7");
    add(root_, "test-lookup:widget", "item");
    add(root_, "test-lookup:other", "item");
    add(root_, "test-lookup:gadget", "item");
    CLookupOther::destroyed = 0;
  }

  void TearDown() override {
    root_->releaseObject();
    CObject::setSharedTreeRoot(savedSharedRoot_);
  }

  // Uses EXPECT and not ASSERT because a googletest ASSERT may only stand in a function returning
  // void. After a failed add the test therefore goes on with whatever addChild left in child,
  // which starts as null.
  CObject* add(CObject* owner, const char* tag, const char* name) {
    CObject* child = nullptr;
    CError* error = owner->addChild(&child, CString(tag), CString(name), false);
    EXPECT_EQ(takeMessage(error), "");
    return child;
  }

  // The trace line that every error made here ends with: the helpers' source
  // and the asking object's full name.
  static bool isLookupTrace(const std::string& line) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text between the prefix and the tail is not compared.
    return line.rfind("Sources/Core/Tree/CObjectLookup( ", 0) == 0 && endsWith(line, ") // ui.knob");
  }

  CObject* savedSharedRoot_ = nullptr;
  // Plain pointers into one tree. TearDown releases root_ alone, and none of the others may be
  // released separately there.
  CObject* root_ = nullptr;
  CObject* ui_ = nullptr;
  CObject* knob_ = nullptr;
  CObject* labels_ = nullptr;
  CObject* palette_ = nullptr;
  CObject* partner_ = nullptr;
  CObject* seven_ = nullptr;
};

//==== findObjectChecked

TEST_F(CObjectLookupTest, CheckedLookupFindsObjectsOfTheClassOrADerivedOne) {
  struct Case {
    const char* path;
    const char* fullName;
  };
  // Paths are resolved from knob: "^.palette" climbs to ui and then descends, while "ui.palette"
  // starts at the root. A bare "item#" picks the highest instance, item#2, and plain "item" the
  // first. Here item#1 is absent because it is no widget.
  const Case cases[] = {
      {"ui.palette", "ui.palette"}, // a gadget passes the test for widgets
      {"/ui.palette", "ui.palette"},
      {"^.palette", "ui.palette"},
      {".", "ui.knob"},
      {"7", "7"},
      {"item", "item"},
      {"item#", "item#2"},
      {"item#2", "item#2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Declared inside the loop so that a result from an earlier path cannot satisfy a later one.
    CLookupWidget* out = nullptr;
    EXPECT_EQ(takeMessage(knob_->findObjectChecked(out, CString(c.path))), "");
    EXPECT_EQ(fullNameOf(out), c.fullName);
  }

  // With CObject as the wanted class the plain "labels" object is accepted, though the widget
  // lookup rejects it. "^^" climbs from knob over ui to the root.
  CObject* any = nullptr;
  EXPECT_EQ(takeMessage(knob_->findObjectChecked(any, CString(".labels"))), "");
  EXPECT_EQ(any, labels_);
  EXPECT_EQ(takeMessage(knob_->findObjectChecked(any, CString("^^"))), "");
  EXPECT_EQ(any, root_);
}

TEST_F(CObjectLookupTest, CheckedLookupErrorsNamePathAbsolutePathAndAsker) {
  struct Case {
    const char* path;
    const char* message;
    bool outNulled; // a cast error nulls the output; a find error leaves it
  };
  // The first six paths find nothing and the last four find an object of the wrong class. The
  // parentheses hold the absolute path, which is empty when none can be formed: "^^^" goes from
  // knob to ui to the root and then past it.
  const Case cases[] = {
      {"", "Unable to find object '' ('') at ui.knob.", false},
      {".missing", "Unable to find object '.missing' ('ui.knob.missing') at ui.knob.", false},
      {".labels.a.b", "Unable to find object '.labels.a.b' ('ui.knob.labels.a.b') at ui.knob.", false},
      {"ui.nothing", "Unable to find object 'ui.nothing' ('ui.nothing') at ui.knob.", false},
      {"shared::project", "Unable to find object 'shared::project' ('') at ui.knob.", false},
      {"^^^", "Unable to find object '^^^' ('') at ui.knob.", false},
      {"^", "Incompatible type of object '^' ('ui') at ui.knob.", true},
      {"item#1", "Incompatible type of object 'item#1' ('item#1') at ui.knob.", true},
      {".labels", "Incompatible type of object '.labels' ('ui.knob.labels') at ui.knob.", true},
      {"ui.partner", "Incompatible type of object 'ui.partner' ('ui.partner') at ui.knob.", true},
  };
  // A real widget, so the cast is valid, and one that no path in the table names. Finding it in
  // the output afterwards means that the lookup did not write there.
  CLookupWidget* const sentinel = static_cast<CLookupWidget*>(seven_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CLookupWidget* out = sentinel;
    const std::vector<std::string> lines = takeLines(knob_->findObjectChecked(out, CString(c.path)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.message);
    EXPECT_TRUE(isLookupTrace(lines[1])) << lines[1];
    EXPECT_EQ(out, c.outNulled ? nullptr : sentinel);
  }
}

TEST_F(CObjectLookupTest, InterfaceClassIsTestedByCrossCast) {
  ILookupPartner* out = nullptr;
  EXPECT_EQ(takeMessage(knob_->findObjectChecked(out, CString("ui.partner"))), "");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->partnerValue(), 42);
  // The interface pointer is cast back to CObject to compare identity, since the two types cannot
  // be compared directly.
  EXPECT_EQ(dynamic_cast<CObject*>(out), partner_);

  // The output still holds the partner from the first lookup, so the null below shows that the
  // failed class test cleared it.
  EXPECT_EQ(takeMessage(knob_->findObjectChecked(out, CString("ui.palette"))),
            "Incompatible type of object 'ui.palette' ('ui.palette') at ui.knob.");
  EXPECT_EQ(out, nullptr);
}

//==== findObjectByAttr

TEST_F(CObjectLookupTest, EmptyOrAbsentAttributeIsOptionalUnlessRequired) {
  // Only this object's own attribute counts, not an owner's.
  ASSERT_EQ(takeMessage(ui_->setAttrText(CString("target"), CString("ui.palette"))), "");
  CLookupWidget* const sentinel = static_cast<CLookupWidget*>(seven_);

  // An optional attribute that is absent gives success and a null output, so a caller must check
  // the pointer as well as the error. Had the owner's "target" counted, the palette would have
  // been found.
  CLookupWidget* out = sentinel;
  EXPECT_EQ(takeMessage(knob_->findObjectByAttr(out, CString("target"), false)), "");
  EXPECT_EQ(out, nullptr);

  out = sentinel;
  std::vector<std::string> lines = takeLines(knob_->findObjectByAttr(out, CString("target"), true));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Object name attribute 'target' cannot be empty at ui.knob.");
  EXPECT_TRUE(isLookupTrace(lines[1])) << lines[1];
  EXPECT_EQ(out, nullptr);

  // An attribute that is present but empty is treated like an absent one, with the same message.
  ASSERT_EQ(takeMessage(knob_->setAttrText(CString("param-collector"), CString(""))), "");
  out = sentinel;
  EXPECT_EQ(takeMessage(knob_->findObjectByAttr(out, CString("param-collector"), true)),
            "Object name attribute 'param-collector' cannot be empty at ui.knob.");
  EXPECT_EQ(out, nullptr);
}

TEST_F(CObjectLookupTest, AttributeValueIsThePathItsTextFormNames) {
  CLookupWidget* out = nullptr;
  ASSERT_EQ(takeMessage(knob_->setAttrText(CString("target"), CString("^.palette"))), "");
  EXPECT_EQ(takeMessage(knob_->findObjectByAttr(out, CString("target"), true)), "");
  EXPECT_EQ(out, palette_);

  // An integer attribute is looked up through its decimal digits.
  ASSERT_EQ(takeMessage(knob_->setAttrInt(CString("number"), 7)), "");
  out = nullptr;
  // The value 7 becomes the path "7", which starts at the root and so reaches the root's child of
  // that name.
  EXPECT_EQ(takeMessage(knob_->findObjectByAttr(out, CString("number"), true)), "");
  EXPECT_EQ(out, seven_);

  CObject* any = nullptr;
  ASSERT_EQ(takeMessage(knob_->setAttrText(CString("target"), CString(".labels"))), "");
  EXPECT_EQ(takeMessage(knob_->findObjectByAttr(any, CString("target"), false)), "");
  EXPECT_EQ(any, labels_);
}

TEST_F(CObjectLookupTest, AttributeLookupErrorsNameAttributeValueAbsolutePathAndAsker) {
  struct Case {
    const char* value;
    const char* message;
    bool outNulled;
  };
  const Case cases[] = {
      {".missing", "Name attribute 'target' refers to a non-existent object '.missing' ('ui.knob.missing') at ui.knob.",
       false},
      {"ui.palette.deeper",
       "Name attribute 'target' refers to a non-existent object 'ui.palette.deeper' ('ui.palette.deeper') at ui.knob.",
       false},
      {"^", "Name attribute 'target' refers to object '^' ('ui') of incompatible type at ui.knob.", true},
      {"item#1", "Name attribute 'target' refers to object 'item#1' ('item#1') of incompatible type at ui.knob.",
       true},
  };
  CLookupWidget* const sentinel = static_cast<CLookupWidget*>(seven_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(takeMessage(knob_->setAttrText(CString("target"), CString(c.value))), "");
    CLookupWidget* out = sentinel;
    // The attribute is passed as not required, yet errors are expected: that flag excuses only an
    // empty value, not one that names a missing or unsuitable object.
    const std::vector<std::string> lines = takeLines(knob_->findObjectByAttr(out, CString("target"), false));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.message);
    EXPECT_TRUE(isLookupTrace(lines[1])) << lines[1];
    EXPECT_EQ(out, c.outNulled ? nullptr : sentinel);
  }
}

//==== createChild

TEST_F(CObjectLookupTest, CreatedChildOfTheClassIsPlacedNamedAndInitialised) {
  CLookupWidget* out = nullptr;
  EXPECT_EQ(takeMessage(knob_->createChild(out, CString("test-lookup:gadget"), CString("made"), false, nullptr,
                                           nullptr)),
            "");
  ASSERT_NE(out, nullptr);
  EXPECT_NE(dynamic_cast<CLookupGadget*>(out), nullptr);
  EXPECT_EQ(fullNameOf(out), "ui.knob.made");
  EXPECT_EQ(out->getOwner(), knob_);
  EXPECT_EQ(out->getLifeState(), 3u);

  // T = CObject accepts whatever the tag makes, an unregistered tag included.
  CObject* any = nullptr;
  // "made" is already taken by the gadget above, so this child is numbered "made#1".
  EXPECT_EQ(takeMessage(knob_->createChild(any, CString("test-lookup:no-such-tag"), CString("made"), false,
                                           nullptr, nullptr)),
            "");
  EXPECT_EQ(fullNameOf(any), "ui.knob.made#1");

  ILookupPartner* partner = nullptr;
  EXPECT_EQ(takeMessage(knob_->createChild(partner, CString("test-lookup:partner"), CString("p"), false, nullptr,
                                           nullptr)),
            "");
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->partnerValue(), 42);
}

TEST_F(CObjectLookupTest, MissingTemplateCreatesNothing) {
  const i32 children = knob_->getChildCount();
  CObject* out = seven_;
  // The fourth argument, true, makes the tag name a run-time template. A missing template is an
  // error, whereas an unregistered tag passed with false still produces an object.
  const std::vector<std::string> lines = takeLines(
      knob_->createChild(out, CString("knob-labels"), CString("knob-labels"), true, nullptr, nullptr));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Run-time template 'knob-labels' does not exist.");
  EXPECT_TRUE(isLookupTrace(lines[1])) << lines[1];
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(knob_->getChildCount(), children);

  // With a template of that name in an owner the same call creates the child.
  ui_->setRuntimeTemplate(CString("knob-labels"), partner_);
  EXPECT_EQ(takeMessage(knob_->createChild(out, CString("knob-labels"), CString("knob-labels"), true, nullptr,
                                           nullptr)),
            "");
  EXPECT_EQ(fullNameOf(out), "ui.knob.knob-labels");
}

TEST_F(CObjectLookupTest, ChildOfAnotherClassIsReleasedAndNamedInTheError) {
  struct Case {
    const char* tag;
    const char* name;
    const char* message;
    // Only the first case creates a CLookupOther, so only there can the counter reach 1. For the
    // other cases the unchanged child count is the evidence of removal.
    int othersDestroyed;
  };
  const Case cases[] = {
      // "labels" is taken, so the child was "labels#1"; the message keeps the requested name.
      {"test-lookup:other", "labels",
       "Object of invalid class created (child tag 'test-lookup:other', child name 'labels').", 1},
      {"test-lookup:no-such-tag", "plain",
       "Object of invalid class created (child tag 'test-lookup:no-such-tag', child name 'plain').", 0},
      {"test-lookup:partner", "partner",
       "Object of invalid class created (child tag 'test-lookup:partner', child name 'partner').", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    CLookupOther::destroyed = 0;
    const i32 children = knob_->getChildCount();
    CLookupWidget* out = static_cast<CLookupWidget*>(seven_);
    const std::vector<std::string> lines =
        takeLines(knob_->createChild(out, CString(c.tag), CString(c.name), false, nullptr, nullptr));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.message);
    EXPECT_TRUE(isLookupTrace(lines[1])) << lines[1];
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(knob_->getChildCount(), children);
    EXPECT_EQ(CLookupOther::destroyed, c.othersDestroyed);
    // In the first case the new child had been numbered "labels#1" beside the existing "labels".
    // It must be gone again, while the original stays.
    EXPECT_EQ(knob_->findObject(CString(".labels#1")), nullptr);
  }
  // The released child's name is free again.
  CObject* any = nullptr;
  EXPECT_EQ(takeMessage(knob_->createChild(any, CString("core:object"), CString("plain"), false, nullptr, nullptr)),
            "");
  EXPECT_EQ(fullNameOf(any), "ui.knob.plain");
}

TEST_F(CObjectLookupTest, AttributesToApplyComeBeforeInitAndCreationAttributesAfterThem) {
  // "color" is in both maps with different values, which reveals the order in which they are
  // applied. "size" and "shape" are in one map each, which shows that applying one map does not
  // discard the attributes of the other.
  CAttrMap creation;
  creation.findOrInsert(CString("color"))->value.setFromText(CString("blue"));
  creation.findOrInsert(CString("size"))->value.setInt(3);
  CAttrMap apply;
  apply.findOrInsert(CString("color"))->value.setFromText(CString("red"));
  apply.findOrInsert(CString("shape"))->value.setFromText(CString("round"));

  CLookupStaged* out = nullptr;
  EXPECT_EQ(takeMessage(knob_->createChild(out, CString("test-lookup:staged"), CString("staged"), false, &creation,
                                           &apply)),
            "");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->stages, "init initAttrs initChilds");
  EXPECT_EQ(out->colorBeforeInit, "red");
  EXPECT_EQ(out->getAttrString("color").toStdString(), "blue");
  EXPECT_EQ(out->getAttrString("shape").toStdString(), "round");
  EXPECT_EQ(out->getAttrInt("size"), 3);
  // Compares addresses: the child refers to the caller's own map and not to a copy, so the map has
  // to stay alive for as long as the child may read it.
  EXPECT_EQ(out->getCreationAttrs(), &creation);
}

TEST_F(CObjectLookupTest, FailedStageLeavesTheChildAttachedAndInTheOutput) {
  CAttrMap creation;
  creation.findOrInsert(CString("fail-init"))->value.setBool(true);
  CLookupStaged* out = nullptr;
  const std::vector<std::string> lines = takeLines(
      knob_->createChild(out, CString("test-lookup:staged"), CString("staged"), false, &creation, nullptr));
  // The message comes first, then the trace line of the failing init, and createChild's own line
  // last. Lines in between are allowed, so the count is only a lower bound.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Staged init failed.");
  EXPECT_TRUE(endsWith(lines[1], " // ui.knob.staged")) << lines[1];
  EXPECT_TRUE(isLookupTrace(lines.back())) << lines.back();
  // Unlike a child of the wrong class, which is released and leaves a null output, this child
  // stays in the tree half initialised. The stages string shows that nothing after init ran.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->stages, "init ");
  EXPECT_EQ(knob_->findObject(CString(".staged")), out);
}

TEST_F(CObjectLookupTest, AddChildErrorIsPassedOnWithNothingInTheOutput) {
  knob_->setReadOnly(true);
  CLookupWidget* out = static_cast<CLookupWidget*>(seven_);
  const std::vector<std::string> lines = takeLines(
      knob_->createChild(out, CString("test-lookup:widget"), CString("made"), false, nullptr, nullptr));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Error adding child to read-only object.");
  EXPECT_TRUE(isLookupTrace(lines.back())) << lines.back();
  EXPECT_EQ(out, nullptr);
  // The one remaining child is "labels" from SetUp.
  EXPECT_EQ(knob_->getChildCount(), 1);
  knob_->setReadOnly(false);
}

} // namespace
} // namespace kel
