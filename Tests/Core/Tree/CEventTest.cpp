// Running named events through the class event tables.

#include "Support/CEventTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

using testing::ElementsAre;

class CEventRunTest : public CEventTreeTest {};

TEST_F(CEventRunTest, HandlersWithDataSeeTheRecordAndHandlersWithoutDataDoNot) {
  CEventProbe* a = probe(ui_, "a");
  CAttrMap* record = newEventRecord();
  record->findOrInsert(CString("x"))->value.setInt(7);

  CError* error = a->runEvent(CString("data"), record);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  // The handler's own field stays in the caller's record.
  EXPECT_TRUE(getAttrBool(*record, CString("seen-by-a")));

  error = a->runEvent(CString("ping"), record);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  // Without a record, an event with data gets a fresh empty one.
  error = a->runEvent(CString("data"));
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  error = a->runEvent(CString("ping"));
  ASSERT_EQ(error, nullptr) << takeAllLines(error);

  EXPECT_THAT(logged(), ElementsAre("a:data:x=7", "a:ping", "a:data:", "a:ping"));
  destroyEventRecord(record);
}

TEST_F(CEventRunTest, AnUnknownEventIsAnErrorNamingTheEventAndTheObject) {
  CEventProbe* a = probe(ui_, "a");
  const std::string all = takeAllLines(a->runEvent(CString("no-such-event")));
  EXPECT_EQ(all.substr(0, all.find('\n')), "Unknown event 'no-such-event'.");
  EXPECT_NE(all.find("// ui.a"), std::string::npos) << all;
  EXPECT_TRUE(logged().empty());

  // An object of the base class info has no table entry for a probe's event either.
  CObject* plain = add(ui_, "core:object", "plain");
  EXPECT_EQ(takeMessage(plain->runEvent(CString("ping"))), "Unknown event 'ping'.");
}

TEST_F(CEventRunTest, AHandlerErrorComesBackWithTraceLinesOfEachLayer) {
  CEventProbe* a = probe(ui_, "a");
  const std::string all = takeAllLines(a->runEvent(CString("fail")));
  EXPECT_EQ(all.substr(0, all.find('\n')), "Probe 'ui.a' failed.");
  // Raised in the probe, traced by its forwarding function and by runEvent.
  EXPECT_NE(all.find("CEventTestSupport"), std::string::npos) << all;
  EXPECT_NE(all.find("Sources/Core/Tree/CObjectEvents( "), std::string::npos) << all;
}

// A derived class changes an event's behaviour by overriding its method.
class CQuietProbe : public CEventProbe {
public:
  CError* onPing() override {
    CEventLog::get().add(name() + ":quiet-ping");
    return nullptr;
  }
};

TEST_F(CEventRunTest, AnOverriddenHandlerMethodRunsThroughTheBaseClassTable) {
  static const bool registered = [] {
    static const CCreatorEntry table[] = {
        {"test:quiet-probe", &createObjectOf<CQuietProbe>, &CEventProbe::registerClassInfo},
        {"", nullptr, nullptr},
    };
    CError* error = CApplication::registerCreatorTable(table);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return true;
  }();
  (void)registered;
  CObject* quiet = add(ui_, "test:quiet-probe", "q");
  CError* error = quiet->runEvent(CString("ping"));
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_THAT(logged(), ElementsAre("q:quiet-ping"));
}

TEST_F(CEventRunTest, ReleaseChildBridgedRunDirectlyReleasesTheNamedObject) {
  CObject* group = add(ui_, "core:object", "group");
  add(group, "core:object", "victim");
  CAttrMap* record = newEventRecord();
  record->findOrInsert(CString("sender"))->value.setFromText(CString("ui.group.victim"));
  CError* error = ui_->runEvent(CString("release-child-bridged"), record);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_EQ(group->getChildCount(), 0);
  // A name that finds nothing is no error.
  error = ui_->runEvent(CString("release-child-bridged"), record);
  EXPECT_EQ(error, nullptr) << takeAllLines(error);
  destroyEventRecord(record);
}

} // namespace
} // namespace kel::test
