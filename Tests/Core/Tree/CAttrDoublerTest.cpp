// CAttrDoubler: one value written into an attribute of several objects.

#include "Core/Tree/CAttrDoubler.h"

#include "Support/CEventTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

using testing::ElementsAre;

// Gives each test a clean call log and a helper that runs a doubler through its stages.
// CRecordingNode::calls() is static, so writes recorded by one test would otherwise show up in the
// next one's expectations.
class CAttrDoublerTest : public CEventTreeTest {
protected:
  void SetUp() override {
    CEventTreeTest::SetUp();
    CRecordingNode::calls().clear();
  }

  // A doubler under owner with its attributes set as a document sets them
  // (not immediate), then the three stages; returns the first stage error.
  static CAttrDoubler* makeDoubler(CObject* owner, const char* target, const char* attr, const char* value,
                                   CError** error) {
    // The static_cast is unchecked, so the type name passed to add() must stay the one that
    // creates a CAttrDoubler.
    auto* doubler = static_cast<CAttrDoubler*>(add(owner, "core:attr-doubler", "doubler"));
    setQueued(doubler, "target", target);
    setQueued(doubler, "attr", attr);
    setQueued(doubler, "value", value);
    *error = doubler->init();
    // A later stage runs only while no error is set, so the first error is neither overwritten nor
    // followed by queued writes.
    if (*error == nullptr)
      *error = doubler->initAttrs();
    if (*error == nullptr)
      *error = doubler->initChilds();
    // The doubler is returned even when a stage failed, so that a test can look at the targets
    // found up to then.
    return doubler;
  }
  // Null text leaves the attribute unset, which lets a case tell a missing attribute from a blank
  // one.
  static void setQueued(CObject* object, const char* name, const char* text) {
    if (text == nullptr)
      return;
    CError* error = object->setAttrText(CString(name), CString(text), false);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }
};

TEST_F(CAttrDoublerTest, WritesTheValueIntoEveryTargetInListOrder) {
  CObject* top = add(root_, "test:recording", "top");
  CObject* mid = add(top, "test:recording", "mid");
  // x is created before y but listed after it below, so the expected calls prove list order rather
  // than creation order.
  add(top, "test:recording", "x");
  add(top, "test:recording", "y");
  CError* error = nullptr;
  // "^^" is the owner's owner; "top.x" is listed twice and written twice.
  makeDoubler(mid, "^^  top.y top.x top.x", "size", "12", &error);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  // The queued value was written once, after init had found the targets.
  EXPECT_THAT(CRecordingNode::calls(), ElementsAre("top:size=12", "top.y:size=12", "top.x:size=12", "top.x:size=12"));
  EXPECT_EQ(top->getAttrInt("size"), 12);
}

TEST_F(CAttrDoublerTest, AValueStoredBeforeInitWritesNothing) {
  CObject* target = add(root_, "test:recording", "target");
  auto* doubler = static_cast<CAttrDoubler*>(add(root_, "core:attr-doubler", "doubler"));
  // The last argument true stores the value at once, while the doubler has no targets yet; it is
  // false in setQueued().
  CError* error = doubler->setAttrText(CString("value"), CString("early"), true);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_TRUE(CRecordingNode::calls().empty());
  setQueued(doubler, "target", "target");
  setQueued(doubler, "attr", "color");
  setQueued(doubler, "value", "late");
  // init() only finds the targets; the queued "late" is written by initAttrs(), which is why the
  // log is still empty in between.
  error = doubler->init();
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_TRUE(CRecordingNode::calls().empty());
  error = doubler->initAttrs();
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_THAT(CRecordingNode::calls(), ElementsAre("target:color=late"));
  EXPECT_EQ(target->getAttrString("color").toStdString(), "late");
}

TEST_F(CAttrDoublerTest, ABoundValueFollowsItsSourceAndTargetsTypeTheText) {
  CObject* outer = add(root_, "core:object", "outer");
  CObject* picture = add(outer, "core:object", "picture");
  CObject* other = add(root_, "core:object", "other");
  CError* error = nullptr;
  // The doubler's owner is picture, so "^^" leads to outer, while other is found by its name.
  makeDoubler(picture, "^^ other", "scroller-width", "{*/^ width}", &error);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);

  // All stages have run by now, so 120 can reach the two targets only through the binding.
  error = picture->setAttrInt(CString("width"), 120, true);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  for (CObject* target : {outer, other}) {
    SCOPED_TRACE(target->getFullName().toStdString());
    CAttrValue* v = target->findAttr(CString("scroller-width"));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind(), CAttrValue::kKindInt); // typed anew from the text '120'
    EXPECT_EQ(v->getInt(), 120);
  }
}

TEST_F(CAttrDoublerTest, TargetErrors) {
  struct Case {
    const char* target;
    const char* message;
    i32 found; // targets found before the error
  };
  const Case cases[] = {
      {nullptr, "No target objects specified.", 0},
      {"   ", "No target objects specified.", 0},
      {"a nowhere a", "Target object 'nowhere' not found.", 1},
  };
  add(root_, "test:recording", "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target != nullptr ? c.target : "(none)");
    CError* error = nullptr;
    CAttrDoubler* doubler = makeDoubler(root_, c.target, "size", "1", &error);
    const std::string all = takeAllLines(error);
    EXPECT_EQ(all.substr(0, all.find('\n')), c.message);
    EXPECT_NE(all.find("// doubler"), std::string::npos) << all;
    EXPECT_EQ(doubler->getTargets().count(), c.found);
    // Each case adds another object named doubler under the same root, so this one is released
    // before the next round.
    doubler->releaseObject();
  }
  // Even the a found in the third case gets no write, because init() failed and makeDoubler() then
  // skips initAttrs().
  EXPECT_TRUE(CRecordingNode::calls().empty());
}

// Unlike a missing target, which fails in init() before anything is written, a refusal comes in
// the middle of the writes, so the targets ahead of it keep their value.
TEST_F(CAttrDoublerTest, ATargetErrorStopsTheWritesAfterIt) {
  add(root_, "test:recording", "a");
  add(root_, "test:recording", "b");
  add(root_, "test:recording", "c");
  CError* error = nullptr;
  makeDoubler(root_, "a b c", "fail", "v", &error);
  const std::string all = takeAllLines(error);
  EXPECT_EQ(all.substr(0, all.find('\n')), "Refused 'v'.");
  EXPECT_NE(all.find("Sources/Core/Tree/CAttrDoubler( "), std::string::npos) << all;
  // The first target's handler failed (its value is stored); b and c are untouched.
  EXPECT_THAT(CRecordingNode::calls(), ElementsAre("a:fail=v"));
}

TEST_F(CAttrDoublerTest, WithoutAttrTheAttributeNameIsEmptyAndNothingIsStored) {
  CObject* a = add(root_, "test:recording", "a");
  CError* error = nullptr;
  // The null attr is never queued, yet all three stages must still succeed.
  CAttrDoubler* doubler = makeDoubler(root_, "a", nullptr, "v", &error);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_TRUE(doubler->getAttrName().isEmpty());
  // An empty name stores nothing (the setters' rule).
  EXPECT_EQ(a->getAttrMap().count(), 1); // only "full-name"
}

} // namespace
} // namespace kel::test
