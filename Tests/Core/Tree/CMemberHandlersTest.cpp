// The handler-table entries made from member functions: which slot an event
// entry fills, that the member gets the event's record, and that only the
// named forms put the object's full name in the trace line they add.

#include "Core/Tree/CMemberHandlers.h"

#include "Support/CObjectTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kel::test {
namespace {

// Each member logs its call before it looks at failing, so a refused call still shows in calls and
// a test can tell "ran and failed" from "never ran".
class CMemberProbe : public CObject {
public:
  static void registerClassInfo(CObjectClassInfo* info) { CObject::registerClassInfo(info); }

  CError* attrLevel(CAttrValue& value) {
    calls.push_back("level=" + str(value.getText()));
    return failing ? KEL_ERROR("@kelstr_CMemberProbe_attrLevel Level refused.") : nullptr;
  }
  CError* onPlain() {
    calls.push_back("plain");
    return failing ? KEL_ERROR("@kelstr_CMemberProbe_onPlain Plain refused.") : nullptr;
  }
  CError* onRecord(CAttrMap* record) {
    // A null record is logged as "none" instead of being read, which lets a test check that an
    // entry passes null through to the member.
    calls.push_back("record " +
                    (record != nullptr ? str(kel::getAttrString(*record, CString("what"))) : "none"));
    return failing ? KEL_ERROR("@kelstr_CMemberProbe_onRecord Record refused.") : nullptr;
  }

  std::vector<std::string> calls;
  bool failing = false;
};

class CMemberHandlersTest : public CObjectTreeTest {
protected:
  void SetUp() override {
    CObjectTreeTest::SetUp();
    // The function-local static runs the registration once per process, although SetUp runs for
    // each test. The table is static as well, so its entries outlive the lambda.
    static const bool registered = [] {
      static const CCreatorEntry table[] = {
          {"test:member-probe", &createObjectOf<CMemberProbe>, &CMemberProbe::registerClassInfo},
          {"", nullptr, nullptr},
      };
      CError* error = CApplication::registerCreatorTable(table);
      EXPECT_EQ(error, nullptr) << takeAllLines(error);
      return true;
    }();
    (void)registered;
    probe_ = static_cast<CMemberProbe*>(add(root_, "test:member-probe", "probe"));
    ASSERT_NE(probe_, nullptr);
    // The entries go into this fixture's own info_, not into the class info that registerClassInfo
    // gets. GoogleTest builds a new fixture for each test, so the table starts out empty each
    // time.
    addMemberEvent<&CMemberProbe::onPlain>(&info_, "plain");
    addMemberEvent<&CMemberProbe::onRecord>(&info_, "record");
    addNamedMemberEvent<&CMemberProbe::onPlain>(&info_, "named-plain");
    addNamedMemberEvent<&CMemberProbe::onRecord>(&info_, "named-record");
  }

public:
  const CEventHandler& entry(const char* name) {
    // The lookup inserts on a miss, so a misspelt name yields a fresh entry here and shows up only
    // in the checks on its slots.
    return info_.eventHandlers().findOrInsert(CString(name))->value;
  }

  // Runs an entry the way the event dispatch does: by its kind.
  CError* run(const char* name, CAttrMap* record) {
    const CEventHandler& e = entry(name);
    // Kind 1 selects the slot that takes the record. With another kind the record is dropped and
    // only the object is passed, so exactly the slot matching the kind has to be filled.
    return e.kind == 1 ? e.handlerWithData(probe_, record) : e.handler(probe_);
  }

protected:
  CObjectClassInfo info_;
  CMemberProbe* probe_ = nullptr;
};

// Checks the entries' slots first, then runs them: the unused slot must stay null, and the calls
// must reach the member with the record's "what" text or with null.
TEST_F(CMemberHandlersTest, EventEntryFillsTheSlotOfWhatItsMemberTakes) {
  for (const char* name : {"plain", "named-plain"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry(name).kind, 0);
    EXPECT_NE(entry(name).handler, nullptr);
    EXPECT_EQ(entry(name).handlerWithData, nullptr);
  }
  for (const char* name : {"record", "named-record"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry(name).kind, 1);
    EXPECT_EQ(entry(name).handler, nullptr);
    EXPECT_NE(entry(name).handlerWithData, nullptr);
  }
  CAttrMap record;
  record.findOrInsert(CString("what"))->value.setText(CString("band 2"));
  for (const char* name : {"plain", "record", "named-plain", "named-record"})
    EXPECT_EQ(run(name, &record), nullptr);
  EXPECT_EQ(run("record", nullptr), nullptr);
  EXPECT_EQ(probe_->calls,
            (std::vector<std::string>{"plain", "record band 2", "plain", "record band 2", "record none"}));
}

TEST_F(CMemberHandlersTest, OnlyTheNamedFormsNameTheObjectInTheirTraceLine) {
  probe_->failing = true;
  const std::string named = " // " + str(probe_->getFullName());
  // With an empty name the suffix would be just " // ", which would not show that the object is
  // named.
  ASSERT_FALSE(probe_->getFullName().isEmpty());
  CAttrValue value;
  value.setText(CString("7"));
  // Each case named "named ..." comes from a named form.
  const std::pair<std::string, CError*> errors[] = {
      {"attr", callMemberAttr<&CMemberProbe::attrLevel>(probe_, value)},
      {"named attr", callNamedMemberAttr<&CMemberProbe::attrLevel>(probe_, value)},
      {"event", run("plain", nullptr)},
      {"named event", run("named-plain", nullptr)},
      {"record", run("record", nullptr)},
      {"named record", run("named-record", nullptr)},
  };
  for (const auto& [what, error] : errors) {
    SCOPED_TRACE(what);
    ASSERT_NE(error, nullptr);
    // The member's own lines, then the one the entry adds.
    EXPECT_EQ(error->lines().count(), 3);
    // The text is copied out before the error is destroyed. With three lines this is index 2.
    const std::string added = str(error->lines()[error->lines().count() - 1]);
    destroyError(error);
    // The size is compared first because the subtraction is unsigned and would wrap for a line
    // shorter than the suffix.
    const bool endsNamed =
        added.size() >= named.size() && added.compare(added.size() - named.size(), named.size(), named) == 0;
    // rfind at position 0 is a prefix test: "named attr" gives 0, "attr" gives npos. The
    // comparison therefore fails both when a named form omits the name and when a plain form adds
    // it.
    EXPECT_EQ(endsNamed, what.rfind("named", 0) == 0) << added;
  }
}

} // namespace
} // namespace kel::test
