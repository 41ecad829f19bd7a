/*
 * Exercises attribute storage on small object trees: the kind a stored value takes, the expansion
 * of references in braces, live bindings written with "{*", queued handlers and schemes. A store
 * expands its text, types the result, runs the object's handler for that attribute and passes the
 * value on to the objects bound to it, so a single setter call can reach several objects.
 * Recording nodes log their handler calls in a list shared by their instances, which tests clear
 * before the step they measure. Errors from handlers travel back through the setter that set them
 * off, while the value stays stored.
 */
#include "Core/Tree/CObject.h"

#include "Support/CObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

using Calls = std::vector<std::string>;

class CObjectAttrTest : public CObjectTreeTest {
protected:
  // Gives 255 for an absent attribute, so that a missing one fails the comparison with the
  // expected kind instead of being dereferenced.
  u8 kindOf(CObject* o, const char* name) {
    CAttrValue* v = o->findAttr(CString(name));
    return v != nullptr ? v->kind() : 255;
  }
};

// Stores one attribute per kind and reads each back through getters of other kinds.
TEST_F(CObjectAttrTest, SettersStoreTheirKindsAndGettersConvert) {
  CObject* o = add(root_, "core:object", "o");
  ASSERT_EQ(o->setAttrInt(CString("i"), -7), nullptr);
  ASSERT_EQ(o->setAttrDouble(CString("d"), 2.5), nullptr);
  int target = 0;
  ASSERT_EQ(o->setAttrPointer(CString("p"), &target), nullptr);
  setText(o, "t", "42");
  setText(o, "b", "true");
  setText(o, "s", "0x1F");

  EXPECT_EQ(str(o->getAttrString("i")), "-7");
  // Reading 2.5 as an integer gives 3, so the conversion does not truncate.
  EXPECT_EQ(o->getAttrInt("d"), 3);
  EXPECT_EQ(str(o->getAttrString("d")), "2.5000");
  EXPECT_EQ(o->getAttrPointer("p"), &target);
  // "t" holds the integer 42, and the pointer getter answers null rather than turning the number
  // into an address.
  EXPECT_EQ(o->getAttrPointer("t"), nullptr);
  EXPECT_EQ(kindOf(o, "t"), CAttrValue::kKindInt);
  EXPECT_TRUE(o->getAttrBool("b"));
  // The hexadecimal text converts on reading, 1 * 16 + 15 = 31, while the stored text keeps its
  // spelling as the next check shows.
  EXPECT_EQ(o->getAttrInt("s"), 31);
  EXPECT_EQ(str(o->getAttrString("s")), "0x1F");
  // Absent names give the defaults and create nothing.
  const i32 count = o->getAttrMap().count();
  EXPECT_EQ(o->getAttrInt("absent"), 0);
  // Compares addresses: an absent name returns a reference to the shared empty string, not a new
  // one.
  EXPECT_EQ(&o->getAttrString("absent"), &emptyString);
  EXPECT_EQ(o->getAttrMap().count(), count);

  // An empty name is ignored.
  EXPECT_EQ(o->setAttrText(CString(""), CString("x")), nullptr);
  EXPECT_EQ(o->getAttrMap().count(), count);
}

// The same text "5" stays text through setAttrValue but becomes an integer through setText. Only a
// replaced reference makes setAttrValue type its result.
TEST_F(CObjectAttrTest, SetAttrValueKeepsTextKindWithoutReferences) {
  CObject* o = add(root_, "core:object", "o");
  CAttrValue five;
  five.setText(CString("5"));
  ASSERT_EQ(o->setAttrValue(CString("v"), five), nullptr);
  EXPECT_EQ(kindOf(o, "v"), CAttrValue::kKindText);
  setText(o, "w", "5");
  EXPECT_EQ(kindOf(o, "w"), CAttrValue::kKindInt);

  // With a reference replaced, the result is typed.
  setText(o, "n", "6");
  CAttrValue ref;
  ref.setText(CString("{n}"));
  ASSERT_EQ(o->setAttrValue(CString("v"), ref), nullptr);
  EXPECT_EQ(kindOf(o, "v"), CAttrValue::kKindInt);
  EXPECT_EQ(o->getAttrInt("v"), 6);

  // Non-text values are copied with their cached fields.
  CAttrValue d;
  d.setDouble(0.5);
  // This read also fills the cached text of d. The copy is expected to carry that cache along,
  // which the hasValid check below relies on.
  EXPECT_EQ(str(d.getText()), "0.5000");
  ASSERT_EQ(o->setAttrValue(CString("v"), d), nullptr);
  EXPECT_EQ(kindOf(o, "v"), CAttrValue::kKindDouble);
  EXPECT_TRUE(o->findAttr(CString("v"))->hasValid(CAttrValue::kValidText));
}

// Builds root > window > panel > o with attributes at different heights, so the expected text
// shows which owner answered. A plain name climbs the owners, '@' limits the lookup to one object,
// and '?' starts the fallback.
TEST_F(CObjectAttrTest, ReferencesExpandAgainstTheObjectAndItsOwners) {
  CObject* window = add(root_, "core:object", "window");
  CObject* panel = add(window, "core:object", "panel");
  CObject* o = add(panel, "core:object", "o");
  setText(window, "t", "1");
  setText(window, "title", "Main");
  setText(panel, "full", "window");
  setText(root_, "top", "root-value");
  CObject* project = add(shared_, "core:object", "project");
  setText(project, "app-name", "Trembalorn");

  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // In "{/{full} title}" the inner reference finds "window" on panel, which leaves "{/window
  // title}" and then "Main". In "{@/window.panel title?no}" panel itself has no title and its
  // owner is not asked, so the fallback is used.
  const Case cases[] = {
      {"t", "x{}y", "x1y"},           // the attribute being set, from an owner
      {"a", "{title}", "Main"},       // nearest owner that has it
      {"a", "{top}", "root-value"},   // up to the tree root
      {"a", "{missing}rest", "rest"}, // no fallback: empty
      {"a", "{missing?none}", "none"},
      {"a", "{@title?only-me}", "only-me"}, // this object only
      {"a", "{/^ title?Untitled}", "Main"}, // path relative to this object
      {"a", "{/^^ t}", "1"},
      {"a", "{/window.panel full}", "window"},
      {"a", "{@/window.panel title?no}", "no"}, // only the object at the path
      {"a", "{/window.panel title}", "Main"},   // or its nearest owner
      {"a", "{/nowhere title?gone}", "gone"},   // no such object
      {"title", "{/window}", "Main"},           // the attribute being set, at path
      {"a", "Check {/shared::project app-name} update", "Check Trembalorn update"},
      {"a", "{/{full} title}", "Main"}, // innermost first
      {"a", "{a} {b", "{a} {b"},        // a '{' without '}' stops it all
      {"a", "{a}{", "{a}{"},
      {"a", "{", "{"},
      {"a", "}{title}{", "}{title}{"},
      {"font", "{?shared::font.base}", "shared::font.base"}, // a path text as fallback
  };
  // The rows run in order on one object, and what a row stores remains for the next ones. By the
  // row "{a} {b" the object does hold an "a", so the unchanged text shows that the unmatched brace
  // stopped the expansion, not a missing attribute.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    setText(o, c.name, c.text);
    EXPECT_EQ(str(o->getAttrString(c.name)), c.expected);
  }
}

// The kind is decided after the expansion: nothing left gives the empty kind, and a fallback of
// "7" gives an integer.
TEST_F(CObjectAttrTest, EmptyReferenceFallbacksAreTyped) {
  CObject* o = add(root_, "core:object", "o");
  setText(o, "e", "{?}");
  EXPECT_EQ(kindOf(o, "e"), CAttrValue::kKindEmpty);
  setText(o, "n", "{?7}");
  EXPECT_EQ(kindOf(o, "n"), CAttrValue::kKindInt);
  EXPECT_EQ(o->getAttrInt("n"), 7);
  // "{?1.0}" keeps what the object already holds.
  setText(o, "n", "{?1.0}");
  EXPECT_EQ(o->getAttrInt("n"), 7);
  // Nothing on the object or its owners holds "scale", so here the fallback is used, unlike for
  // "n" above.
  setText(o, "scale", "{?1.0}");
  EXPECT_EQ(o->getAttrDouble("scale"), 1.0);
  // Only the text that remains is typed.
  setText(o, "x", "{missing}");
  EXPECT_EQ(kindOf(o, "x"), CAttrValue::kKindEmpty);
}

TEST_F(CObjectAttrTest, ReferenceExpansionIsBounded) {
  // A name is stored as written, so an object named "{full-name}" brings its
  // own reference back with every replacement.
  CObject* o = add(root_, "core:object", "{full-name}");
  CRecordingConsole console;
  setText(o, "t", "{full-name}");
  EXPECT_EQ(str(o->getAttrString("t")), "{full-name}");
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Attribute 't': reference expansion stopped after 1024 passes // {full-name}");

  // A finite expansion needs one pass per reference: 2000 closing braces after
  // "{p" (where p is "{p") take 2000 passes; the bound leaves the rest.
  CObject* q = add(root_, "core:object", "q");
  // "{p" has no closing brace, so it is stored as written. Each later pass turns "{p}" into "{p"
  // and thereby uses up one closing brace.
  setText(root_, "p", "{p");
  console.lines.clear();
  setText(q, "t", ("{p" + std::string(2000, '}')).c_str());
  // The bound of 1024 passes removes 1024 of the 2000 braces and leaves 976.
  EXPECT_EQ(str(q->getAttrString("t")), "{p" + std::string(2000 - 1024, '}'));
  EXPECT_EQ(console.lines.size(), 1u);
}

// Binds two attributes of one child to the same source attribute. The second binding takes the
// place of the first, so "size" keeps the text from its own binding while "color" follows.
TEST_F(CObjectAttrTest, BindingFollowsTheSourceAttribute) {
  CObject* owner = add(root_, "core:object", "owner");
  CObject* child = add(owner, "test:recording", "child");
  ASSERT_EQ(owner->setAttrInt(CString("width"), 100), nullptr);
  setText(child, "size", "{*/^ width}px");
  EXPECT_EQ(str(child->getAttrString("size")), "100px");
  // The reference is the whole text here, so the result is the integer 100. With "px" behind it,
  // as for "size", it is text.
  setText(child, "color", "{*/^ width}");
  EXPECT_EQ(kindOf(child, "color"), CAttrValue::kKindInt);

  // Making the bindings has already run handlers of the child, so the log is emptied to leave only
  // the calls caused by the next store.
  CRecordingNode::calls().clear();
  ASSERT_EQ(owner->setAttrInt(CString("width"), 120), nullptr);
  // Only the later binding of "width" counts: it now targets "color".
  EXPECT_EQ(kindOf(child, "color"), CAttrValue::kKindInt);
  EXPECT_EQ(child->getAttrInt("color"), 120);
  EXPECT_EQ(str(child->getAttrString("size")), "100px");
  const Calls expected = {"owner.child:color=120"};
  EXPECT_EQ(CRecordingNode::calls(), expected); // the listener's handler runs at once
}

// The text around a binding counts only when the binding is made. Later updates copy the source
// value itself, so "100px" becomes the integer 120 without the "px".
TEST_F(CObjectAttrTest, BindingReplacesTheWholeAttribute) {
  CObject* owner = add(root_, "core:object", "owner");
  CObject* child = add(owner, "core:object", "child");
  ASSERT_EQ(owner->setAttrInt(CString("width"), 100), nullptr);
  setText(child, "w", "{*/^ width}px");
  EXPECT_EQ(str(child->getAttrString("w")), "100px");
  ASSERT_EQ(owner->setAttrInt(CString("width"), 120), nullptr);
  EXPECT_EQ(kindOf(child, "w"), CAttrValue::kKindInt);
  EXPECT_EQ(child->getAttrInt("w"), 120);

  // A binding to an attribute the source does not have yet still binds.
  setText(child, "h", "{*/^ height}");
  EXPECT_EQ(kindOf(child, "h"), CAttrValue::kKindEmpty);
  setText(owner, "height", "tall");
  EXPECT_EQ(str(child->getAttrString("h")), "tall");
}

// A binding without a leading slash looks for a child of that name, first under the object and
// then under each owner in turn. The second "model" has no value, so reading 3 shows that the
// first one was picked.
TEST_F(CObjectAttrTest, BindingByChildNameSearchesUpTheOwners) {
  CObject* panel = add(root_, "core:object", "panel");
  CObject* model = add(panel, "core:object", "model");
  add(panel, "core:object", "model"); // model#1: the lowest number wins
  CObject* view = add(panel, "core:object", "view");
  CObject* leaf = add(view, "core:object", "leaf");
  setText(model, "value", "3");
  // leaf has no children, view has none named model: panel's map is searched.
  setText(leaf, "v", "{*model value}");
  EXPECT_EQ(leaf->getAttrInt("v"), 3);
  ASSERT_EQ(model->setAttrInt(CString("value"), 4), nullptr);
  EXPECT_EQ(leaf->getAttrInt("v"), 4);
}

// A binding that cannot be made is not an error: the setter succeeds and the attribute ends up
// with the empty kind.
TEST_F(CObjectAttrTest, BindingsThatCannotBeMadeGiveEmptyText) {
  CObject* owner = add(root_, "core:object", "owner");
  CObject* child = add(owner, "core:object", "child");
  ASSERT_EQ(owner->setAttrInt(CString("width"), 5), nullptr);

  setText(child, "a", "{*/^}");       // fewer than two parts
  setText(child, "b", "{*/. width}"); // the object itself
  setText(child, "c", "{*/nowhere width}");
  setText(child, "d", "{*/^ scheme}"); // binds, but reads nothing
  EXPECT_EQ(kindOf(child, "a"), CAttrValue::kKindEmpty);
  EXPECT_EQ(kindOf(child, "b"), CAttrValue::kKindEmpty);
  EXPECT_EQ(kindOf(child, "c"), CAttrValue::kKindEmpty);
  EXPECT_EQ(kindOf(child, "d"), CAttrValue::kKindEmpty);

  CObject* frozen = add(owner, "core:object", "frozen");
  // The width has to be set before the object is made read-only, since setters are ignored
  // afterwards. The empty result below is then due to the read-only source, not to a missing
  // value.
  setText(frozen, "width", "9");
  frozen->setReadOnly(true);
  setText(child, "e", "{*frozen width}");
  EXPECT_EQ(kindOf(child, "e"), CAttrValue::kKindEmpty);

  ASSERT_EQ(owner->setAttrInt(CString("width"), 6), nullptr);
  EXPECT_EQ(kindOf(child, "a"), CAttrValue::kKindEmpty);
}

// A binding has to be taken apart from both ends, whether the released object was the one
// following or the one followed.
TEST_F(CObjectAttrTest, ReleasingEitherSideRemovesTheBinding) {
  CObject* owner = add(root_, "core:object", "owner");
  CObject* child = add(owner, "core:object", "child");
  CObject* other = add(root_, "core:object", "other");
  setText(child, "w", "{*/owner width}");
  setText(other, "w", "{*/owner width}");
  // This makes "other" both a follower of owner.width and a source for owner.x, so its release has
  // to clear links in both directions.
  setText(owner, "x", "{*/other w}");
  child->releaseObject();
  // The owner no longer calls the released child.
  ASSERT_EQ(owner->setAttrInt(CString("width"), 1), nullptr);
  EXPECT_EQ(other->getAttrInt("w"), 1);
  other->releaseObject();
  ASSERT_EQ(owner->setAttrInt(CString("width"), 2), nullptr);
  EXPECT_EQ(owner->getAttrInt("width"), 2);
}

// A store to a.y updates b.x, which updates a.y again, and so on until the depth bound ends the
// round. The setter still succeeds and logs a single line. Since the same 5 travels around, both
// sides agree wherever the chain is cut.
TEST_F(CObjectAttrTest, CyclicBindingsStopAtTheDepthBound) {
  CObject* a = add(root_, "core:object", "a");
  CObject* b = add(a, "core:object", "b");
  setText(b, "x", "{*/^ y}"); // b.x follows a.y
  setText(a, "y", "{*b x}");  // a.y follows b.x
  // Recording starts only after the cycle is closed, so the one line counted below comes from the
  // store that follows and not from making the bindings.
  CRecordingConsole console;
  ASSERT_EQ(a->setAttrInt(CString("y"), 5), nullptr);
  EXPECT_EQ(a->getAttrInt("y"), 5);
  EXPECT_EQ(b->getAttrInt("x"), 5);
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_NE(console.lines[0].find("listeners nested deeper than 64 levels"), std::string::npos)
      << console.lines[0];
}

// Stores made with false as the last argument only queue their handlers. "size" is queued before
// "color", so the newest-first walk reaches "color" first, and "size" runs once with its last
// value, 2. An attribute without a handler leaves no call.
TEST_F(CObjectAttrTest, QueuedHandlersRunNewestFirstOncePerAttribute) {
  CObject* o = add(root_, "test:recording", "o");
  setText(o, "size", "1", false);
  setText(o, "color", "red", false);
  setText(o, "size", "2", false); // keeps its place, applied with the last value
  setText(o, "unhandled", "x", false);
  EXPECT_TRUE(CRecordingNode::calls().empty());
  ASSERT_EQ(o->applyQueuedAttrs(), nullptr);
  const Calls expected = {"o:color=red", "o:size=2"};
  EXPECT_EQ(CRecordingNode::calls(), expected);
  ASSERT_EQ(o->applyQueuedAttrs(), nullptr);
  EXPECT_EQ(CRecordingNode::calls().size(), 2u); // the queue was taken

  // Immediate stores run the handler at once.
  setText(o, "color", "blue");
  EXPECT_EQ(CRecordingNode::calls().back(), "o:color=blue");
}

// A handler's refusal does not undo the store. The error's first line is the handler's message,
// and the lines after it add the source location and the object's name.
TEST_F(CObjectAttrTest, HandlerErrorsComeBackWithTheValueStored) {
  CObject* o = add(root_, "test:recording", "o");
  CError* error = o->setAttrText(CString("fail"), CString("now"));
  ASSERT_NE(error, nullptr);
  const std::string lines = takeAllLines(error);
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "Refused 'now'.");
  EXPECT_NE(lines.find("Sources/Core/Tree/CObjectAttributes( "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" // o"), std::string::npos) << lines;
  EXPECT_EQ(str(o->getAttrString("fail")), "now");

  // A queued walk stops at the failing attribute; the values not yet walked
  // are off the queue.
  CRecordingNode::calls().clear();
  setText(o, "size", "1", false);
  setText(o, "fail", "again", false);
  setText(o, "color", "red", false);
  // The queue holds size, fail, color and is walked from the newest: "color" runs, "fail" refuses
  // and "size" is never reached. The next applyQueuedAttrs adds no call, so the skipped "size"
  // handler is dropped, not retried.
  error = o->applyQueuedAttrs();
  EXPECT_EQ(takeMessage(error), "Refused 'again'.");
  const Calls expected = {"o:color=red", "o:fail=again"};
  EXPECT_EQ(CRecordingNode::calls(), expected);
  ASSERT_EQ(o->applyQueuedAttrs(), nullptr);
  EXPECT_EQ(CRecordingNode::calls().size(), 2u);
}

// An error in a follower's handler comes back through the setter of the source, although the
// source has stored its value by then.
TEST_F(CObjectAttrTest, ListenerErrorsStopTheWalk) {
  CObject* source = add(root_, "core:object", "source");
  CObject* failing = add(root_, "test:recording", "failing");
  // Binding runs the failing handler once already, with the empty text.
  EXPECT_EQ(takeMessage(failing->setAttrText(CString("fail"), CString("{*/source v}"))), "Refused ''.");
  CError* error = source->setAttrText(CString("v"), CString("bad"));
  const std::string lines = takeAllLines(error);
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "Refused 'bad'.");
  EXPECT_NE(lines.find(" // source"), std::string::npos) << lines;
  EXPECT_EQ(str(source->getAttrString("v")), "bad");
}

// Each setter reports success and changes nothing, so a caller cannot tell from the result that
// the store was ignored.
TEST_F(CObjectAttrTest, ReadOnlyObjectIgnoresSetters) {
  CObject* o = add(root_, "core:object", "o");
  setText(o, "t", "before");
  o->setReadOnly(true);
  EXPECT_EQ(o->setAttrText(CString("t"), CString("after")), nullptr);
  EXPECT_EQ(o->setAttrDouble(CString("t"), 1.0), nullptr);
  CAttrValue v;
  v.setInt(3);
  EXPECT_EQ(o->setAttrValue(CString("t"), v), nullptr);
  EXPECT_EQ(str(o->getAttrString("t")), "before");
}

// Attaching a scheme copies its present attributes through the object's own handlers and then
// keeps following it, including attributes it gains later such as "extra". The scheme's name is
// not copied.
TEST_F(CObjectAttrTest, SchemeCopiesAndFollowsEveryAttribute) {
  CObject* styles = add(root_, "core:object", "styles");
  CObject* dark = add(styles, "core:object", "dark");
  CObject* view = add(styles, "test:recording", "view");
  setText(dark, "color", "black");
  setText(dark, "size", "12");
  ASSERT_EQ(view->processSchemeAttribute(CString("dark"), true), nullptr);
  EXPECT_EQ(str(view->getAttrString("color")), "black");
  EXPECT_EQ(view->getAttrInt("size"), 12);
  EXPECT_EQ(str(view->getFullName()), "styles.view"); // its own name stays
  const Calls expected = {"styles.view:color=black", "styles.view:size=12"};
  EXPECT_EQ(CRecordingNode::calls(), expected);

  setText(dark, "color", "grey");
  setText(dark, "extra", "new");
  EXPECT_EQ(str(view->getAttrString("color")), "grey");
  EXPECT_EQ(str(view->getAttrString("extra")), "new");
}

TEST_F(CObjectAttrTest, SchemeWithNamesMapsOnlyThose) {
  CObject* dark = add(root_, "core:object", "dark");
  CObject* view = add(root_, "core:object", "view");
  setText(dark, "color", "black");
  setText(dark, "size", "12");
  setText(dark, "other", "o");
  // Names after the path limit the scheme to those attributes, and "size=height" stores the
  // scheme's size under height. The doubled space is skipped. "missing" creates nothing now but is
  // followed once the scheme gets it.
  ASSERT_EQ(view->processSchemeAttribute(CString("/dark  color size=height missing"), false), nullptr);
  EXPECT_EQ(str(view->getAttrString("color")), "black");
  EXPECT_EQ(view->getAttrInt("height"), 12);
  EXPECT_EQ(view->findAttr(CString("size")), nullptr);
  EXPECT_EQ(view->findAttr(CString("other")), nullptr);
  EXPECT_EQ(view->findAttr(CString("missing")), nullptr);

  setText(dark, "size", "14");
  setText(dark, "other", "p");
  setText(dark, "missing", "now");
  EXPECT_EQ(view->getAttrInt("height"), 14);
  EXPECT_EQ(view->findAttr(CString("other")), nullptr);
  EXPECT_EQ(str(view->getAttrString("missing")), "now");
}

// Only a read-only scheme and an object naming itself are errors. The second case is caught by the
// object the path leads to, here "/view" set on view.
TEST_F(CObjectAttrTest, SchemeErrors) {
  CObject* frozen = add(root_, "core:object", "frozen");
  CObject* view = add(root_, "core:object", "view");
  frozen->setReadOnly(true);
  EXPECT_EQ(takeMessage(view->processSchemeAttribute(CString("frozen"), true)),
            "Attaching to read-only scheme 'frozen' is an error.");
  EXPECT_EQ(takeMessage(view->processSchemeAttribute(CString("/view"), true)),
            "Circular scheme '/view' reference.");
  // No object or no text: nothing to attach, no error.
  EXPECT_EQ(view->processSchemeAttribute(CString("nowhere"), true), nullptr);
  EXPECT_EQ(view->processSchemeAttribute(CString("   "), true), nullptr);
}

// The copy stops at the refusing handler, possibly with the link to the scheme already made.
// Releasing the object must still remove such a link, or the scheme's next store would call into a
// released object.
TEST_F(CObjectAttrTest, FailedSchemeCopyLeavesNoDanglingLink) {
  CObject* scheme = add(root_, "core:object", "scheme-object");
  CObject* view = add(root_, "test:recording", "view");
  setText(scheme, "fail", "x");
  EXPECT_EQ(takeMessage(view->processSchemeAttribute(CString("scheme-object"), true)), "Refused 'x'.");
  view->releaseObject();
  // The scheme no longer calls the released object.
  setText(scheme, "fail", "y");
  EXPECT_EQ(str(scheme->getAttrString("fail")), "y");
}

// Two objects that are each other's scheme pass a change back and forth until the depth bound
// stops it, without an error for the caller.
TEST_F(CObjectAttrTest, CyclicSchemesStopAtTheDepthBound) {
  CObject* a = add(root_, "core:object", "a");
  CObject* b = add(root_, "core:object", "b");
  setText(a, "v", "1");
  ASSERT_EQ(a->processSchemeAttribute(CString("/b"), true), nullptr);
  // Recording starts before the second attachment because that one closes the cycle and may log
  // too. The test therefore asks only that something was logged, not how many lines.
  CRecordingConsole console;
  ASSERT_EQ(b->processSchemeAttribute(CString("/a"), true), nullptr);
  setText(a, "v", "2");
  EXPECT_EQ(b->getAttrInt("v"), 2);
  EXPECT_FALSE(console.lines.empty());
}

} // namespace
} // namespace kel::test
