// CTarget<T*>: binding by attribute or fixed path, resolution on every use
// (following every change of the tree along the path) with a class test,
// the change announcement, the subscriptions it carries for its owner, and
// the diagnostic lines of a missing target.

#include "Core/CMemPool.h"
#include "Core/Tree/CTarget.h"

#include "Support/CEventTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kel::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

//==== classes of the test's own

// Events a target class handles: the area request of views.
class CTargetRange : public CObject {
public:
  // The creator table passes this function for the range, range-derived and list tags, so objects
  // of all three answer the area request. The tag test-target:other is registered with CObject's
  // function alone and so has no handler for it.
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    addEvent(info, "request-view-area-updates", &forwardRequest);
  }
  // Static and public because CTargetHolder registers its own events through it as well. A handler
  // is a plain function pointer, so it gets the object as a CObject pointer and must do any
  // downcast itself.
  static void addEvent(CObjectClassInfo* info, const char* name, CError* (*handler)(CObject*)) {
    CEventHandler entry;
    entry.handler = handler;
    entry.kind = 0;
    info->addEventHandler(CString(name), entry);
  }

private:
  // Works on the CObject alone and must not cast to CTargetRange: the list class is registered
  // with this handler too and does not derive from CTargetRange. Returning null reports success.
  static CError* forwardRequest(CObject* o) {
    CEventLog::get().add(str(o->getName()) + ":request-view-area-updates");
    return nullptr;
  }
};

// Lets the class test be checked with a subclass, which a CTargetRange reference has to accept
// just like the class itself.
class CTargetRangeDerived : public CTargetRange {};

// A class unrelated to CTargetRange, without events.
class CTargetOther : public CObject {};

// An interface that tree classes add to their bases.
class ITargetList {
public:
  virtual ~ITargetList() = default;
  virtual int itemCount() const = 0;
};

// CObject and ITargetList are unrelated bases, so getting from one to the other takes a
// dynamic_cast through the complete object. The class shares CTargetRange's registration but not
// its type, so a CTargetRange reference must refuse it.
class CTargetListObject : public CObject, public ITargetList {
public:
  // A fixed value that a test reads back through the interface pointer, to prove that the cross
  // cast gave a usable ITargetList and not just a non-null address.
  int itemCount() const override { return 3; }
};

// The object that holds references. Its events record "<name>:<event>";
// "range-changed" also runs the hook.
class CTargetHolder : public CObject {
public:
  // These event names are what the tests pass to bind as the change event and to listen as handler
  // names. A name missing here produces the unknown event or handler lines that some tests expect.
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    CTargetRange::addEvent(info, "area-update", &forwardArea);
    CTargetRange::addEvent(info, "range-changed", &forwardChanged);
    CTargetRange::addEvent(info, "range-update", &forwardUpdate);
  }

  // The three references differ only in the class they ask for, so binding them to one path shows
  // the class test on its own: a concrete class, the common base, and an interface that is not a
  // CObject.
  CTarget<CTargetRange*> range;
  CTarget<CObject*> any;
  CTarget<ITargetList*> list;
  // Left empty by most tests. A test sets it to run code in the middle of the change announcement,
  // for example to resolve the same reference again.
  std::function<void(CTargetHolder*)> onRangeChanged;

private:
  static void record(CObject* o, const char* event) { CEventLog::get().add(str(o->getName()) + ":" + event); }
  static CError* forwardArea(CObject* o) {
    record(o, "area-update");
    return nullptr;
  }
  // The downcast holds because this handler is registered only by
  // CTargetHolder::registerClassInfo, which the table pairs with the creator of CTargetHolder. The
  // event is recorded before the hook runs, so events caused by the hook come later in the log.
  static CError* forwardChanged(CObject* o) {
    record(o, "range-changed");
    auto* holder = static_cast<CTargetHolder*>(o);
    // Calling an empty std::function throws, so holders without a hook must skip the call.
    if (holder->onRangeChanged)
      holder->onRangeChanged(holder);
    return nullptr;
  }
  static CError* forwardUpdate(CObject* o) {
    record(o, "range-update");
    return nullptr;
  }
};

// Called from the SetUp of each test, but the tags may be registered only once per process run, so
// the work sits in the initialiser of a static local that runs on the first call.
void registerTargetTestCreators() {
  static const bool done = [] {
    // Static so that the rows stay in place after the lambda returns, whatever the application
    // keeps of them.
    static const CCreatorEntry table[] = {
        {"test-target:holder", &createObjectOf<CTargetHolder>, &CTargetHolder::registerClassInfo},
        {"test-target:range", &createObjectOf<CTargetRange>, &CTargetRange::registerClassInfo},
        {"test-target:range-derived", &createObjectOf<CTargetRangeDerived>, &CTargetRange::registerClassInfo},
        {"test-target:other", &createObjectOf<CTargetOther>, &CObject::registerClassInfo},
        {"test-target:list", &createObjectOf<CTargetListObject>, &CTargetRange::registerClassInfo},
        {"", nullptr, nullptr},
    };
    // A failure here is reported but not retried: the lambda still returns true, so later tests go
    // on and fail where they first create one of these tags.
    CError* error = CApplication::registerCreatorTable(table);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return true;
  }();
  (void)done;
}

// Everything lives below "ui", the bridge owner, so notifications reach the
// holders directly on the test thread.
class CTargetTest : public CEventTreeTest {
protected:
  // The holder comes last because its tag must be registered before add can create it.
  void SetUp() override {
    CEventTreeTest::SetUp();
    registerTargetTestCreators();
    holder_ = holder(ui_, "holder");
  }

  // The tag is fixed here, and the table ties it to CTargetHolder, which is what makes the
  // static_cast valid. Adding an object under another tag needs its own helper.
  static CTargetHolder* holder(CObject* owner, const char* name) {
    return static_cast<CTargetHolder*>(add(owner, "test-target:holder", name));
  }
  static CObject* range(CObject* owner, const char* name) { return add(owner, "test-target:range", name); }

  // Passes an empty default path, so the path can only come from the owner's attribute. With a
  // null listener the owner itself receives the change event.
  template <class T>
  static void bindByAttr(CTarget<T*>& ref, CObject* owner, const char* attrName, const char* changeEvent = "",
                         CObject* listener = nullptr) {
    // Three of the five arguments are strings, so a swap would still compile. The order is owner,
    // default path, change event, listener, attribute name.
    ref.bind(owner, emptyString, CString(changeEvent), listener, CString(attrName));
  }
  // The counterpart of bindByAttr: the attribute name is empty, which makes the reference use the
  // given path as it stands.
  template <class T>
  static void bindByPath(CTarget<T*>& ref, CObject* owner, const char* path, const char* changeEvent = "",
                         CObject* listener = nullptr) {
    ref.bind(owner, CString(path), CString(changeEvent), listener, emptyString);
  }
  // The subscriptions an object holds, as "sender full name/event".
  static std::vector<std::string> listenings(const CObject* object) {
    // The map has two levels, sender name and then event. The result follows the map's own order
    // and not the order of the listen calls: a test that listens to range-update and then to area
    // expects area first.
    std::vector<std::string> out;
    const auto& map = object->getListenings();
    for (auto* s = map.first(); s != nullptr; s = map.next(s)) {
      for (auto* e = s->value.first(); e != nullptr; e = s->value.next(e))
        out.push_back(str(s->key) + "/" + str(e->key));
    }
    return out;
  }
  // Reads what the reference itself remembers, as "event->handler", while listenings reads what
  // the owner is really subscribed to. The two differ before a bind, with an empty path, and when
  // the handler is unknown.
  static std::vector<std::string> recordedEvents(const CTargetBase& ref) {
    std::vector<std::string> out;
    for (auto* n = ref.getEvents().first(); n != nullptr; n = ref.getEvents().next(n))
      out.push_back(str(n->key) + "->" + str(n->value));
    return out;
  }
  // Drops what the set-up of a test has logged, so that the following expectations can compare the
  // complete log and not search in it.
  void clearLogs() {
    CEventLog::get().clear();
    console_.lines.clear();
  }

  CTargetHolder* holder_ = nullptr;
  CRecordingConsole console_;

};

//==== binding and resolution

TEST_F(CTargetTest, BindsByAttributeOrByDefaultPath) {
  CObject* panelRange = range(ui_, "range");
  CObject* ownRange = range(holder_, "own");
  // Sits directly below the root under the name "5", so that an integer attribute of value 5, read
  // as text, is a complete path to it.
  CObject* named5 = range(root_, "5");

  struct Case {
    const char* label;
    const char* attrText; // null: the attribute is not set
    bool attrAsInt;
    const char* attrName;
    const char* defaultPath;
    const char* expectedPath;
    CObject* expected;
  };
  const Case cases[] = {
      {"absolute attribute", "ui.range", false, "min-max", "", "ui.range", panelRange},
      {"relative attribute", ".own", false, "min-max", "", ".own", ownRange},
      {"attribute up one level", "^.range", false, "min-max", "", "^.range", panelRange},
      {"integer attribute used as text", "5", true, "min-max", "", "5", named5},
      {"default path", nullptr, false, "", "ui.range", "ui.range", panelRange},
      {"relative default path", nullptr, false, "", ".own", ".own", ownRange},
      // The owner lacks the attribute: the default path is not tried.
      {"missing attribute ignores default path", nullptr, false, "absent", "ui.range", "", nullptr},
      {"nothing at the path", "ui.nothing", false, "min-max", "", "ui.nothing", nullptr},
  };
  // All rows share one holder and the attribute stays set from row to row. The default path rows
  // are not disturbed by it because they pass an empty attribute name, and the missing attribute
  // row asks for a name that is never set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.attrText != nullptr) {
      // The integer branch writes the constant 5 and ignores attrText, which in that row only has
      // to be non-null to get here.
      CError* error = c.attrAsInt ? holder_->setAttrInt(CString("min-max"), 5)
                                  : holder_->setAttrText(CString("min-max"), CString(c.attrText));
      ASSERT_EQ(error, nullptr) << takeAllLines(error);
    }
    // The change event is left empty on purpose. A handler run by bind could resolve the
    // reference, and then the stored target would not be null right after the bind.
    holder_->range.bind(holder_, CString(c.defaultPath), emptyString, nullptr, CString(c.attrName));
    EXPECT_EQ(str(holder_->range.getPath()), c.expectedPath);
    EXPECT_EQ(holder_->range.getStoredTarget(), nullptr) << "bind drops the stored target";
    EXPECT_EQ(holder_->range.resolve(), c.expected);
    // The stored target must follow a failed resolution too: in the rows that find nothing both
    // values are null.
    EXPECT_EQ(holder_->range.getStoredTarget(), c.expected);
    EXPECT_EQ(holder_->range.get(), c.expected);
  }
}

// The path attribute missing at the first lookups is found once it is set,
// whatever other attributes came first.
TEST_F(CTargetTest, APathAttributeSetAfterTheBindIsFound) {
  // The range exists from the start, so the missing attribute is the only reason for the first
  // failures.
  CObject* panelRange = range(ui_, "range");
  bindByAttr(holder_->range, holder_, "min-max");
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  // The second failed lookup covers a reference that remembers the attribute as missing: that
  // memory must not outlive the moment the attribute is set.
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  // The unrelated attribute holds a path that would lead to the range. If the lookup took the
  // wrong attribute, the next resolve would return an object and the test would fail.
  ASSERT_EQ(holder_->setAttrText(CString("other"), CString("ui.range")), nullptr);
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("ui.range")), nullptr);
  EXPECT_EQ(holder_->range.resolve(), panelRange);
  EXPECT_EQ(str(holder_->range.getPath()), "ui.range");
}

// Covers the state before the first bind and after unbind, which must look alike. The range exists
// throughout, so a null result comes from the missing binding and not from the tree.
TEST_F(CTargetTest, UnboundReferenceFindsNothingAndUsesItsDefaultPath) {
  range(ui_, "range");
  EXPECT_EQ(holder_->range.getOwner(), nullptr);
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  EXPECT_EQ(str(holder_->range.getPath()), "");
  holder_->range.bind(holder_, CString("ui.range"), emptyString, nullptr, emptyString);
  EXPECT_NE(holder_->range.resolve(), nullptr);
  holder_->range.unbind();
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  EXPECT_EQ(holder_->range.getOwner(), nullptr);
  EXPECT_EQ(holder_->range.getListener(), nullptr);
  // The default path has to go as well, or the reference would still carry a path that belongs to
  // no owner.
  EXPECT_EQ(str(holder_->range.getDefaultPath()), "");
}

TEST_F(CTargetTest, ResolvesOnEveryUseAndAnnouncesEachChangeOnce) {
  CObject* first = range(ui_, "a");
  CObject* second = range(ui_, "b");
  ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("ui.a")), nullptr);
  clearLogs();

  // The announcement comes from bind itself, before anything is resolved. That is why the first
  // step below, which finds the object, is announced again.
  holder_->range.bind(holder_, emptyString, CString("range-changed"), nullptr, CString("min-max"));
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed")) << "every bind announces";

  struct Step {
    const char* label;
    std::function<void()> change;
    // A pointer to the variable and not its value, because some objects do not exist yet when the
    // table is built. The variable replacement is null at that time and is filled by its step just
    // before it is compared.
    CObject** expected;
    bool announced;
  };
  CObject* none = nullptr;
  CObject* replacement = nullptr;
  // The steps build on each other and must stay in this order. The lambdas return void, which
  // gtest's ASSERT macros require; a failing ASSERT leaves only the lambda, not the test.
  const Step steps[] = {
      {"first resolution", [] {}, &first, true},
      {"same object again", [] {}, &first, false},
      {"owner's attribute now names another object",
       [&] { ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("ui.b")), nullptr); }, &second, true},
      {"target released", [&] { second->releaseObject(); }, &none, true},
      {"still missing", [] {}, &none, false},
      {"another object made at the same path", [&] { replacement = range(ui_, "b"); }, &replacement, true},
      {"replacement found again", [] {}, &replacement, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    s.change();
    // Clearing after the change and before the resolution shows that the announcement comes from
    // resolve and not from the change in the tree.
    CEventLog::get().clear();
    EXPECT_EQ(holder_->range.resolve(), *s.expected);
    EXPECT_EQ(holder_->range.getStoredTarget(), *s.expected);
    if (s.announced) {
      EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed"));
    } else {
      EXPECT_THAT(CEventLog::get().lines(), IsEmpty());
    }
  }
  EXPECT_THAT(console_.lines, IsEmpty()) << "an optional reference logs nothing";
}

// Between two resolutions the tree may change anywhere along a path: an
// instance is added below or removed before the one "name" or "name#"
// picks, an object on the way goes with everything below it, the owner's
// attribute names another path. Each resolution finds what the path leads
// to at that moment.
TEST_F(CTargetTest, FollowsEveryChangeAlongThePath) {
  // Uses two references over the same part of the tree. One takes the highest instance of a name
  // and one the lowest, so adding or releasing one meter can move one of them and leave the other
  // where it was.
  CObject* panel = add(ui_, "test-target:other", "panel");
  CObject* first = range(panel, "meter");
  CObject* second = nullptr;
  CObject* again = nullptr;
  CObject* none = nullptr;
  // The highest instance by a fixed path, the lowest by the owner's attribute.
  bindByPath(holder_->range, holder_, "ui.panel.meter#");
  // Read from ui.holder, "^" goes up to ui, so this names ui.panel.meter by a relative path while
  // the other reference uses the absolute one.
  ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("^.panel.meter")), nullptr);
  bindByAttr(holder_->any, holder_, "min-max");

  struct Step {
    const char* label;
    std::function<void()> change;
    CObject** highest;
    CObject** lowest;
  };
  // With two meters the results split into second and first. Releasing the first brings both to
  // second, and releasing the panel takes second with it, so both become null. The pointers are
  // read after each change, so the last row compares with the new panel.
  const Step steps[] = {
      {"as built", [] {}, &first, &first},
      {"unchanged", [] {}, &first, &first},
      {"a second instance", [&] { second = range(panel, "meter"); }, &second, &first},
      {"the first instance released", [&] { first->releaseObject(); }, &second, &second},
      {"the panel released with its meter", [&] { panel->releaseObject(); }, &none, &none},
      {"a new panel and meter",
       [&] {
         // Assigns the outer variable through the capture by reference. The new meter needs it as
         // its owner, and the last row expects this object.
         panel = add(ui_, "test-target:other", "panel");
         again = range(panel, "meter");
       },
       &again, &again},
      {"the attribute names the panel",
       [&] { ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("^.panel")), nullptr); }, &again,
       &panel},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    s.change();
    EXPECT_EQ(holder_->range.resolve(), *s.highest);
    EXPECT_EQ(holder_->any.resolve(), *s.lowest);
  }
}

// The pool gives a released object's block to the next object of its size:
// a replacement made at the same path between two resolutions has the old
// address, and still counts as a change, for a class target and for an
// interface reached by a cross cast.
TEST_F(CTargetTest, ReplacementAtTheReleasedObjectsAddressIsAnnouncedOnce) {
  if (kMemPoolPassesThrough)
    GTEST_SKIP() << "the pool hands out system blocks in this build, so no address comes back";
  struct Case {
    const char* label;
    const char* tag;
    // The two references return unrelated pointer types, so the results are reduced to void
    // pointers that one loop can compare.
    std::function<void*()> resolve;
    std::function<void()> bind;
  };
  const Case cases[] = {
      {"class target", "test-target:range", [&] { return static_cast<void*>(holder_->range.resolve()); },
       [&] { bindByPath(holder_->range, holder_, "ui.target", "range-changed"); }},
      {"interface target", "test-target:list", [&] { return static_cast<void*>(holder_->list.resolve()); },
       [&] { bindByPath(holder_->list, holder_, "ui.target", "range-changed"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CObject* first = add(ui_, c.tag, "target");
    c.bind();
    // Kept apart from first because for the interface case the resolved pointer names the
    // ITargetList part, which need not have the address of the CObject part.
    const void* firstResolved = c.resolve();
    ASSERT_NE(firstResolved, nullptr);

    // The release and the creation must follow each other directly. Another object of the same
    // size made in between could take the freed block, and the replacement would land elsewhere.
    first->releaseObject();
    CObject* replacement = add(ui_, c.tag, "target");
    ASSERT_EQ(replacement, first) << "the pool should have reused the block";
    CEventLog::get().clear();
    // The pointer is the same before and after the replacement, so comparing addresses would miss
    // the change. The single announcement expected next shows that the reference tells the two
    // objects apart by something else.
    EXPECT_EQ(c.resolve(), firstResolved);
    EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed"));
    CEventLog::get().clear();
    EXPECT_EQ(c.resolve(), firstResolved);
    EXPECT_THAT(CEventLog::get().lines(), IsEmpty()) << "the same object again";
    // Frees the name for the next row. With this object still in place, ui.target would have two
    // instances and the reference could find the wrong one.
    replacement->releaseObject();
  }
}

TEST_F(CTargetTest, AcceptsOnlyObjectsOfItsClass) {
  range(ui_, "range");
  add(ui_, "test-target:range-derived", "derived");
  add(ui_, "test-target:other", "other");
  add(ui_, "test-target:list", "list");

  // The flags say which of the three references may accept the object at the path. The reference
  // to CObject accepts all four, which shows that a null from another reference comes from its
  // class test.
  struct Case {
    const char* path;
    bool range;
    bool any;
    bool list;
  };
  const Case cases[] = {
      {"ui.range", true, true, false},
      {"ui.derived", true, true, false},
      {"ui.other", false, true, false},
      {"ui.list", false, true, true}, // reached through the interface by a cross cast
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Looks the object up without a target reference, which gives an independent value to compare
    // with and proves that the path itself is good.
    CObject* expected = holder_->findObject(CString(c.path));
    ASSERT_NE(expected, nullptr);
    holder_->range.bind(holder_, CString(c.path), emptyString, nullptr, emptyString);
    holder_->any.bind(holder_, CString(c.path), emptyString, nullptr, emptyString);
    holder_->list.bind(holder_, CString(c.path), emptyString, nullptr, emptyString);
    EXPECT_EQ(holder_->range.resolve(), c.range ? expected : nullptr);
    EXPECT_EQ(holder_->any.resolve(), expected);
    ITargetList* list = holder_->list.resolve();
    // The expected pointer needs a dynamic_cast as well, since CObject and ITargetList have no
    // inheritance between them and a static_cast would not compile.
    EXPECT_EQ(list, c.list ? dynamic_cast<ITargetList*>(expected) : nullptr);
    if (list != nullptr) {
      EXPECT_EQ(list->itemCount(), 3);
    }
  }
}

//==== the change announcement

TEST_F(CTargetTest, ChangeEventRunsOnTheGivenListener) {
  // The listener is neither the owner nor the target, so a ping logged under its name can only
  // come from the listener argument.
  CEventProbe* listener = probe(ui_, "probe");
  range(ui_, "range");
  clearLogs();

  holder_->range.bind(holder_, CString("ui.range"), CString("ping"), listener, emptyString);
  EXPECT_EQ(holder_->range.getListener(), listener);
  EXPECT_NE(holder_->range.resolve(), nullptr);
  // One ping comes from bind and the second from the first resolution, which changes the stored
  // target from null to the range.
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("probe:ping", "probe:ping"));

  // No listener given: the owner is the listener.
  holder_->range.bind(holder_, CString("ui.range"), CString("range-changed"), nullptr, emptyString);
  EXPECT_EQ(holder_->range.getListener(), holder_);
}

TEST_F(CTargetTest, ChangeEventErrorIsLoggedAndTheNewTargetStays) {
  CObject* target = range(ui_, "range");
  clearLogs();

  // The holder has no handler of this name, so the announcement made by bind already fails. Only
  // the first console line is compared; others may follow it.
  holder_->range.bind(holder_, CString("ui.range"), CString("no-such-event"), nullptr, emptyString);
  ASSERT_FALSE(console_.lines.empty());
  EXPECT_EQ(console_.lines[0], "Unknown event 'no-such-event'.");
  console_.lines.clear();

  // Storing the target must not depend on the announcement. If the failed event undid the change,
  // each further resolve would find a change again and log the same error.
  EXPECT_EQ(holder_->range.resolve(), target);
  EXPECT_EQ(holder_->range.getStoredTarget(), target);
  ASSERT_FALSE(console_.lines.empty());
  EXPECT_EQ(console_.lines[0], "Unknown event 'no-such-event'.");
}

TEST_F(CTargetTest, ChangeHandlerThatResolvesAgainSeesTheNewTargetWithoutASecondEvent) {
  CObject* target = range(ui_, "range");
  std::vector<CObject*> seen;
  // The handler uses get on the very reference that is announcing. This ends only because the new
  // target is stored before the event runs: the inner call finds no difference and announces
  // nothing.
  holder_->onRangeChanged = [&](CTargetHolder* h) { seen.push_back(h->range.get()); };
  holder_->range.bind(holder_, CString("ui.range"), CString("range-changed"), nullptr, emptyString);
  // Inside bind's announcement the handler resolved already and stored the target.
  EXPECT_EQ(holder_->range.getStoredTarget(), target);
  // Drops the calls that bind's announcement caused, so that the lists below hold only the release
  // and the replacement.
  seen.clear();
  CEventLog::get().clear();

  target->releaseObject();
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  CObject* replacement = range(ui_, "range");
  EXPECT_EQ(holder_->range.resolve(), replacement);
  // One event for the change to null and one for the replacement. The handler's own get adds none,
  // although it resolves each time.
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed", "holder:range-changed"));
  // The first handler's get logs its null lines; the second sees the replacement.
  EXPECT_THAT(seen, ElementsAre(nullptr, replacement));
}

//==== diagnostic lines

TEST_F(CTargetTest, LogsMissingRequiredTargetsAndUsesWhileNull) {
  // The rows combine three conditions. A failed lookup of a required reference logs the not-found
  // line, get adds the lines about the null use, and the owner line appears only while the
  // reference is bound.
  range(ui_, "range");
  add(ui_, "test-target:other", "other");

  enum class Binding { None, ByAttr, ByPath };
  struct Case {
    const char* label;
    Binding binding;
    const char* bindText; // attribute name or default path
    bool required;
    bool useGet;
    std::vector<std::string> expected;
  };
  // The two spaces are intended: the path between them is empty because the attribute is missing.
  const std::string notFoundAttr = "Target object not found:  (attr: min-max)";
  const std::string owner = "Owner: ui.holder";
  const std::string nullUse = "NULL pointer usage detected!";
  const Case cases[] = {
      {"required, attribute missing, resolve", Binding::ByAttr, "min-max", true, false, {notFoundAttr, owner}},
      {"required, attribute missing, get",
       Binding::ByAttr,
       "min-max",
       true,
       true,
       {notFoundAttr, owner, nullUse, owner, "ObjectName: "}},
      {"required, nothing at default path, get",
       Binding::ByPath,
       "ui.nothing",
       true,
       true,
       {"Target object not found: ui.nothing (attr: )", owner, nullUse, owner, "ObjectName: ui.nothing"}},
      {"required, wrong class, resolve",
       Binding::ByPath,
       "ui.other",
       true,
       false,
       {"Target object not found: ui.other (attr: )", owner}},
      {"optional, resolve", Binding::ByPath, "ui.nothing", false, false, {}},
      {"optional, get", Binding::ByPath, "ui.nothing", false, true, {nullUse, owner, "ObjectName: ui.nothing"}},
      {"found, required, get", Binding::ByPath, "ui.range", true, true, {}},
      {"unbound, required, resolve", Binding::None, "", true, false, {"Target object not found:  (attr: )"}},
      {"unbound, required, get",
       Binding::None,
       "",
       true,
       true,
       {"Target object not found:  (attr: )", nullUse, "ObjectName: "}},
      {"unbound, optional, get", Binding::None, "", false, true, {nullUse, "ObjectName: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one reference, so the binding of the row before has to go first. Without this
    // the unbound rows would still have an owner and log its line.
    holder_->range.unbind();
    if (c.binding == Binding::ByAttr)
      bindByAttr(holder_->range, holder_, c.bindText);
    else if (c.binding == Binding::ByPath)
      bindByPath(holder_->range, holder_, c.bindText);
    // Must come after the bind, which clears the flag.
    holder_->range.setRequired(c.required);
    // Everything logged up to here belongs to the preparation; the expected lines are those of the
    // single get or resolve below.
    console_.lines.clear();
    if (c.useGet)
      (void)holder_->range.get();
    else
      (void)holder_->range.resolve();
    EXPECT_THAT(console_.lines, ElementsAreArray(c.expected));
  }
}

// The second bind repeats the first one exactly, so the flag is cleared even when nothing about
// the binding changes. Code that needs a required target has to set the flag again after each
// bind.
TEST_F(CTargetTest, RequiredFlagIsClearedByEveryBind) {
  bindByPath(holder_->range, holder_, "ui.nothing");
  holder_->range.setRequired(true);
  EXPECT_TRUE(holder_->range.isRequired());
  bindByPath(holder_->range, holder_, "ui.nothing");
  EXPECT_FALSE(holder_->range.isRequired());
  console_.lines.clear();
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  EXPECT_THAT(console_.lines, IsEmpty());
}

TEST_F(CTargetTest, LogLinesNarrowWideTextAndStopAt1023Bytes) {
  CString wideName("h");
  wideName.appendCode(0x142); // low byte 'B'
  CObject* wideOwner = nullptr;
  // Calls addChild directly because the fixture's helpers take narrow names, and this one holds a
  // character above 255.
  ASSERT_EQ(ui_->addChild(&wideOwner, CString("test-target:holder"), wideName, false), nullptr);
  auto* owner = static_cast<CTargetHolder*>(wideOwner);

  CString widePath("ui.x");
  widePath.appendCode(0x1E41); // low byte 'A'
  owner->range.bind(owner, widePath, emptyString, nullptr, emptyString);
  owner->range.setRequired(true);
  console_.lines.clear();
  EXPECT_EQ(owner->range.get(), nullptr);
  // Each wide character is reduced to its low byte: 0x142 becomes 0x42, 'B', in the owner's name,
  // and 0x1E41 becomes 0x41, 'A', in the path.
  EXPECT_THAT(console_.lines, ElementsAre("Target object not found: ui.xA (attr: )", "Owner: ui.hB",
                                          "NULL pointer usage detected!", "Owner: ui.hB", "ObjectName: ui.xA"));

  // The path has 3 + 1200 = 1203 characters. With 25 characters before it and 9 after it the
  // not-found line would be 1237 long, so the cut at 1023 falls inside the path and the attribute
  // part is lost.
  const std::string longPath = "ui." + std::string(1200, 'x');
  owner->range.bind(owner, CString(longPath.c_str()), emptyString, nullptr, emptyString);
  owner->range.setRequired(true);
  console_.lines.clear();
  EXPECT_EQ(owner->range.get(), nullptr);
  ASSERT_EQ(console_.lines.size(), 5u);
  const std::string notFound = "Target object not found: " + longPath + " (attr: )";
  const std::string objectName = "ObjectName: " + longPath;
  EXPECT_EQ(console_.lines[0], notFound.substr(0, 1023));
  EXPECT_EQ(console_.lines[4], objectName.substr(0, 1023));
}

//==== subscriptions

TEST_F(CTargetTest, ListenBeforeBindOnlyRecordsThenBindSubscribes) {
  CObject* target = range(ui_, "range");
  // No owner is known yet, so there is nobody to subscribe. The pair stays in the reference, and
  // bind subscribes it later.
  holder_->range.listen(CString("range-update"), CString("range-update"));
  EXPECT_THAT(recordedEvents(holder_->range), ElementsAre("range-update->range-update"));
  EXPECT_THAT(listenings(holder_), IsEmpty());

  ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("^.range")), nullptr);
  bindByAttr(holder_->range, holder_, "min-max");
  // The full path is the absolute name and the bound path is the text as the attribute gives it.
  // The subscription below is made under the full one, because senders are known by their full
  // names.
  EXPECT_EQ(str(holder_->range.getFullPath()), "ui.range");
  EXPECT_EQ(str(holder_->range.getBoundPath()), "^.range");
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.range/range-update"));

  CEventLog::get().clear();
  notify(target, "range-update");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-update"));
}

TEST_F(CTargetTest, ListenAfterBindSubscribesAtOnceEvenBeforeTheTargetExists) {
  bindByPath(holder_->range, holder_, "ui.later");
  holder_->range.listen(CString("range-update"), CString("range-update"));
  // A subscription is tied to the sender's name and not to an object, so it can be made while
  // nothing exists at ui.later and works as soon as an object of that name appears.
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.later/range-update"));
  EXPECT_EQ(holder_->range.getStoredTarget(), nullptr) << "listen does not resolve";

  CObject* later = range(ui_, "later");
  CEventLog::get().clear();
  notify(later, "range-update");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-update"));
}

TEST_F(CTargetTest, BindMovesEveryListenToTheNewTarget) {
  CObject* oldTarget = range(ui_, "a");
  CObject* newTarget = range(ui_, "b");
  ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("ui.a")), nullptr);
  // Binds with a change event so that the rebind below also shows that moving the subscriptions
  // causes no further announcement.
  bindByAttr(holder_->range, holder_, "min-max", "range-changed");
  holder_->range.listen(CString("range-update"), CString("range-update"));
  holder_->range.listen(CString("area"), CString("area-update"));
  EXPECT_EQ(holder_->range.resolve(), oldTarget);
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.a/area", "ui.a/range-update"));

  // A new path takes effect for resolution at once, for the listens only at the next bind.
  ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("ui.b")), nullptr);
  // Resolution reads the attribute again on each call, but the subscriptions keep the path taken
  // at bind. Until the next bind the reference returns b while the owner still hears a.
  EXPECT_EQ(holder_->range.resolve(), newTarget);
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.a/area", "ui.a/range-update"));

  CEventLog::get().clear();
  bindByAttr(holder_->range, holder_, "min-max", "range-changed");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed"));
  EXPECT_EQ(holder_->range.getStoredTarget(), nullptr);
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.b/area", "ui.b/range-update"));
  // Checks the registry's side too: an entry left there would still name the holder as a listener
  // of the old sender.
  EXPECT_EQ(registry_->getListenerCount(CString("ui.a"), CString("range-update")), 0);

  CEventLog::get().clear();
  notify(oldTarget, "range-update");
  notify(oldTarget, "area");
  notify(newTarget, "range-update");
  notify(newTarget, "area");
  // Four notifications are sent and two arrive. Those of the old target must leave no trace, and
  // area shows up as area-update because the log names the handler and not the event heard.
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-update", "holder:area-update"));
}

// Shows the difference between the pair the reference remembers and the subscription made from it.
// A second listen for the same event replaces the remembered handler but leaves the live
// subscription alone.
TEST_F(CTargetTest, RebindWithTheSamePathRenewsTheSubscriptionsAndTheHandler) {
  CObject* target = range(ui_, "range");
  bindByPath(holder_->range, holder_, "ui.range");
  holder_->range.listen(CString("range-update"), CString("range-update"));
  // The reference takes the new handler; the existing subscription keeps its
  // first handler until the next bind makes it again.
  holder_->range.listen(CString("range-update"), CString("area-update"));
  EXPECT_THAT(recordedEvents(holder_->range), ElementsAre("range-update->area-update"));

  CEventLog::get().clear();
  notify(target, "range-update");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-update"));

  // The path is unchanged, yet bind must not skip its work: only dropping the subscription and
  // making it again brings the new handler into use.
  bindByPath(holder_->range, holder_, "ui.range");
  CEventLog::get().clear();
  notify(target, "range-update");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:area-update"));
}

TEST_F(CTargetTest, EmptyPathSubscribesNothingUntilABindFindsAPath) {
  range(ui_, "range");
  // Listening comes first here, so the bind has an event to subscribe and the empty list below is
  // due to the empty path alone.
  holder_->range.listen(CString("range-update"), CString("range-update"));
  bindByAttr(holder_->range, holder_, "min-max");
  EXPECT_EQ(str(holder_->range.getFullPath()), "");
  EXPECT_EQ(str(holder_->range.getBoundPath()), "");
  EXPECT_THAT(listenings(holder_), IsEmpty());

  ASSERT_EQ(holder_->setAttrText(CString("min-max"), CString("ui.range")), nullptr);
  bindByAttr(holder_->range, holder_, "min-max");
  // No second listen is needed. The event recorded at the beginning survived the bind that found
  // no path.
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.range/range-update"));
}

TEST_F(CTargetTest, UnknownHandlerIsOfferedAgainAtEveryBind) {
  bindByPath(holder_->range, holder_, "ui.range");
  console_.lines.clear();
  // The handler is looked up on the owner when the subscription is made, so the error appears at
  // once and not when the event is sent. The pair is kept all the same, which is why the next bind
  // tries it again.
  holder_->range.listen(CString("range-update"), CString("no-handler"));
  const std::string line = "Event handler 'no-handler' not found in listenObject(). // ui.holder";
  EXPECT_THAT(console_.lines, ElementsAre(line));
  EXPECT_THAT(recordedEvents(holder_->range), ElementsAre("range-update->no-handler"));
  EXPECT_THAT(listenings(holder_), IsEmpty());

  console_.lines.clear();
  bindByPath(holder_->range, holder_, "ui.range");
  EXPECT_THAT(console_.lines, ElementsAre(line));
}

TEST_F(CTargetTest, UnbindDropsTheSubscriptionsAndForgetsTheEvents) {
  CObject* target = range(ui_, "range");
  bindByPath(holder_->range, holder_, "ui.range", "range-changed");
  holder_->range.listen(CString("range-update"), CString("range-update"));
  holder_->range.listen(CString("view-area-update"), CString("area-update"));
  // This and the calls around it give the reference an owner, a stored target, subscriptions and
  // both flags, so that each check after unbind has something that could have been left behind.
  holder_->range.setRequired(true);
  EXPECT_EQ(holder_->range.resolve(), target);
  CEventLog::get().clear();

  holder_->range.unbind();
  EXPECT_THAT(CEventLog::get().lines(), IsEmpty()) << "unbind announces nothing";
  EXPECT_THAT(listenings(holder_), IsEmpty());
  EXPECT_EQ(holder_->range.getOwner(), nullptr);
  EXPECT_EQ(holder_->range.getStoredTarget(), nullptr);
  EXPECT_FALSE(holder_->range.isRequired());
  EXPECT_FALSE(holder_->range.followsViewArea());
  EXPECT_EQ(str(holder_->range.getFullPath()), "");
  EXPECT_EQ(str(holder_->range.getChangeEvent()), "");
  EXPECT_THAT(recordedEvents(holder_->range), IsEmpty());

  // After unbind listen only records, and the next bind starts from that one event.
  holder_->range.listen(CString("area"), CString("area-update"));
  EXPECT_THAT(listenings(holder_), IsEmpty());
  bindByPath(holder_->range, holder_, "ui.range");
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.range/area"));

  // Unbinding a reference that was never bound changes nothing.
  holder_->any.unbind();
  EXPECT_EQ(holder_->any.getOwner(), nullptr);
}

TEST_F(CTargetTest, DestructorDropsTheOwnersSubscriptions) {
  // The owner is the holder's parent, as a holder that reads its path from
  // the object above it does; the holder is the listener.
  CTargetHolder* panel = holder(ui_, "panel");
  CTargetHolder* child = holder(panel, "child");
  range(ui_, "range");
  ASSERT_EQ(panel->setAttrText(CString("scrolled"), CString("ui.range")), nullptr);
  // Owner and listener differ, which separates their roles: the path attribute and the
  // subscriptions belong to the panel, while the change event runs on the child.
  child->range.bind(panel, emptyString, CString("range-changed"), child, CString("scrolled"));
  child->range.listen(CString("range-update"), CString("range-update"));
  EXPECT_THAT(listenings(panel), ElementsAre("ui.range/range-update"));
  EXPECT_THAT(listenings(child), IsEmpty());

  CEventLog::get().clear();
  EXPECT_NE(child->range.resolve(), nullptr);
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("child:range-changed"));

  // Releasing the child destroys its range member, and the panel lives on. If the member's
  // destructor left the subscription in place, the panel would go on hearing events for a
  // reference that no longer exists.
  child->releaseObject();
  EXPECT_THAT(listenings(panel), IsEmpty());
  EXPECT_EQ(registry_->getListenerCount(CString("ui.range"), CString("range-update")), 0);
}

TEST_F(CTargetTest, RebindToAnotherOwnerTakesTheSubscriptionsOffTheOldOwner) {
  CTargetHolder* other = holder(ui_, "other");
  CObject* target = range(ui_, "range");
  bindByPath(holder_->range, holder_, "ui.range");
  holder_->range.listen(CString("range-update"), CString("range-update"));
  EXPECT_THAT(listenings(holder_), ElementsAre("ui.range/range-update"));

  // The path stays the same and only the owner changes. The subscriptions have to be taken off the
  // old owner before the new one is stored, or nothing would remember where to remove them.
  bindByPath(holder_->range, other, "ui.range");
  EXPECT_THAT(listenings(holder_), IsEmpty());
  EXPECT_THAT(listenings(other), ElementsAre("ui.range/range-update"));
  CEventLog::get().clear();
  notify(target, "range-update");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("other:range-update"));
  // The owner must outlive the binding, and "other" is released before the holder.
  holder_->range.unbind();
}

//==== view-area updates

TEST_F(CTargetTest, FollowingViewAreaAsksEachNewTargetForItsArea) {
  // The event name view-area-update has an extra effect: besides subscribing, it makes the
  // reference send request-view-area-updates to each target it newly stores.
  CObject* target = range(ui_, "range");
  bindByPath(holder_->range, holder_, "ui.range", "range-changed");
  holder_->range.listen(CString("view-area-update"), CString("area-update"));
  EXPECT_TRUE(holder_->range.followsViewArea());

  CEventLog::get().clear();
  EXPECT_EQ(holder_->range.resolve(), target);
  // The order matters: the listener learns of the change first, and only then is the new target
  // asked for its area.
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed", "range:request-view-area-updates"));
  CEventLog::get().clear();
  EXPECT_EQ(holder_->range.resolve(), target);
  EXPECT_THAT(CEventLog::get().lines(), IsEmpty());

  // The subscription hears the view's area reports.
  notify(target, "view-area-update");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:area-update"));

  // bind never asks: nothing is stored there.
  CEventLog::get().clear();
  bindByPath(holder_->range, holder_, "ui.range", "range-changed");
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed"));

  // A target that disappears gets no request; its replacement does.
  EXPECT_EQ(holder_->range.resolve(), target);
  target->releaseObject();
  CEventLog::get().clear();
  EXPECT_EQ(holder_->range.resolve(), nullptr);
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed"));
  range(ui_, "range");
  CEventLog::get().clear();
  EXPECT_NE(holder_->range.resolve(), nullptr);
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("holder:range-changed", "range:request-view-area-updates"));
}

// The request belongs to the change of the stored target and not to listen. Code that wants the
// area of a target it has resolved already must listen before the first resolve or ask for itself.
TEST_F(CTargetTest, TargetStoredBeforeTheListenIsNotAskedUntilItChanges) {
  CObject* target = range(ui_, "range");
  bindByPath(holder_->range, holder_, "ui.range");
  EXPECT_EQ(holder_->range.resolve(), target);
  holder_->range.listen(CString("view-area-update"), CString("area-update"));
  CEventLog::get().clear();
  EXPECT_EQ(holder_->range.resolve(), target);
  EXPECT_THAT(CEventLog::get().lines(), IsEmpty());
}

TEST_F(CTargetTest, OnlyTheExactEventNameFollowsTheViewArea) {
  CString wide;
  for (char c : std::string("view-area-update"))
    wide.appendCode(static_cast<u8>(c));
  // Produces the same text in wide storage, to check that names are compared by their characters
  // and not by the bytes that hold them.
  wide.makeWide(wide.length());
  ASSERT_TRUE(wide.isWide());
  // The text equals the event name up to the zero. A comparison that stops at the first zero, as C
  // string functions do, would wrongly accept it.
  CString withZero("view-area-update");
  withZero.appendCode(0);
  withZero.appendChar('x');

  struct Case {
    const char* label;
    CString name;
    bool follows;
  };
  const Case cases[] = {
      {"exact", CString("view-area-update"), true},
      {"32-bit characters", wide, true},
      {"other case", CString("View-Area-Update"), false},
      {"prefix", CString("view-area"), false},
      {"zero character inside", withZero, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the event recorded by the row before, which keeps the count below at one and lets the
    // flag start from false.
    holder_->range.unbind();
    // The reference is unbound here, so the flag must be set by listen itself and not by a later
    // subscription.
    holder_->range.listen(c.name, CString("area-update"));
    EXPECT_EQ(holder_->range.followsViewArea(), c.follows);
    EXPECT_EQ(holder_->range.getEvents().count(), 1) << "the event is recorded either way";
  }
}

// ITargetList knows nothing of events, so the request can reach the object only through its
// CObject part. The log shows the tree name "list", which proves that the request arrived there.
TEST_F(CTargetTest, InterfaceTargetIsAskedThroughItsTreeObject) {
  CObject* listObject = add(ui_, "test-target:list", "list");
  bindByPath(holder_->list, holder_, "ui.list");
  holder_->list.listen(CString("view-area-update"), CString("area-update"));
  CEventLog::get().clear();
  ITargetList* list = holder_->list.get();
  EXPECT_EQ(list, dynamic_cast<ITargetList*>(listObject));
  EXPECT_THAT(CEventLog::get().lines(), ElementsAre("list:request-view-area-updates"));
}

TEST_F(CTargetTest, TargetWithoutAreaHandlerLogsTheErrorAndStaysStored) {
  // This class is registered without the area request, so asking it must fail. The failure may
  // cost a console line but not the target, which is still returned and stored.
  CObject* other = add(ui_, "test-target:other", "other");
  bindByPath(holder_->any, holder_, "ui.other");
  holder_->any.listen(CString("view-area-update"), CString("area-update"));
  console_.lines.clear();
  EXPECT_EQ(holder_->any.resolve(), other);
  EXPECT_EQ(holder_->any.getStoredTarget(), other);
  ASSERT_FALSE(console_.lines.empty());
  EXPECT_EQ(console_.lines[0], "Unknown event 'request-view-area-updates'.");
}

} // namespace
} // namespace kel::test
