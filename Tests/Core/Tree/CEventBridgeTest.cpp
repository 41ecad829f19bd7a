// Event bridges: posts from any thread delivered on the main loop's thread,
// copies, stale listeners, bridged release, and the end of a bridge.

#include "Support/CEventTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

using testing::ElementsAre;

class CEventBridgeTest : public CEventTreeTest {
protected:
  // Looks the bridge up from ui_ itself and expects ui_ as its owner, so a bridge found further up
  // would fail the test. The thread handle is needed only for the call.
  CUIEventBridge* bridge() {
    u64 thread = 0;
    CObjectEventBridge* found = nullptr;
    EXPECT_EQ(ui_->findEventBridge(thread, found), ui_);
    return static_cast<CUIEventBridge*>(found);
  }
};

TEST_F(CEventBridgeTest, TheBridgeOwnerIsFoundUpTheOwnerChain) {
  // Two levels below ui_, so the search has to pass an owner that has no bridge.
  CObject* deep = add(add(ui_, "core:object", "group"), "core:object", "deep");
  u64 thread = 0;
  CObjectEventBridge* found = nullptr;
  EXPECT_EQ(deep->findEventBridge(thread, found), ui_);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(thread, CPosixThread::currentHandle()); // made on this thread
  // Cleared because the pointer from the first search would otherwise still be there when the
  // failed search is checked.
  found = nullptr;
  EXPECT_EQ(root_->findEventBridge(thread, found), nullptr);
  EXPECT_EQ(found, nullptr);
}

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CEventBridgeThreads = CEventBridgeTest;

TEST_F(CEventBridgeThreads, APostFromAnotherThreadRunsOnTheMainThreadWhenTheLoopSteps) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* sender = probe(root_, "sender");
  // Subscribes a to the sender's "changed"; a notification then runs the "hook" event on a. The
  // sender sits outside ui_, so the bridge used is the listener's.
  listen(a, sender, "changed", "hook");
  u64 ranOn = 0;
  // Records the thread the handler runs on, which is compared with both threads below.
  a->hook = [&ranOn](CEventProbe*, CAttrMap*) -> CError* {
    ranOn = CPosixThread::currentHandle();
    return nullptr;
  };

  u64 posterThread = 0;
  std::thread poster([&] {
    posterThread = CPosixThread::currentHandle();
    notify(sender, "changed"); // not the bridge's thread: posted
  });
  // Joining first makes the plain variable posterThread safe to read here and guarantees that the
  // post has been made before the counts are checked.
  poster.join();
  EXPECT_TRUE(logged().empty());
  // The post has only queued a copy. It stays waiting until the loop runs on this thread.
  EXPECT_EQ(bridge()->getWaitingCount(), 1);

  loop_.runUntilIdle();
  EXPECT_THAT(logged(), ElementsAre("a:hook"));
  EXPECT_EQ(ranOn, CPosixThread::currentHandle());
  EXPECT_NE(ranOn, posterThread);
  EXPECT_EQ(bridge()->getWaitingCount(), 0);
}

TEST_F(CEventBridgeTest, ThroughTheBridgeFlagDefersEvenOnTheBridgesThreadAndFillsTheListenerFields) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* sender = probe(root_, "sender");
  listen(a, sender, "changed", "data");
  CAttrMap* record = newEventRecord();
  record->findOrInsert(CString("x"))->value.setInt(5);
  // This thread is the bridge's own; the flag is what makes the notification wait for the loop.
  CError* error = sender->notifyListeners(CString("changed"), record, CObject::kNotifyThroughBridge);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_TRUE(logged().empty());

  // The delivered record is the copy taken at the post, not the caller's record.
  record->findOrInsert(CString("x"))->value.setInt(6);
  // The caller still owns its record after notifying and may destroy it before the delivery, which
  // uses the copy.
  destroyEventRecord(record);
  loop_.runUntilIdle();
  // Besides x, the record carries the fields filled in on the way: the event, the sender and the
  // listener's full name, id and procedure. The value 5 is the one from before the change to 6.
  EXPECT_THAT(logged(), ElementsAre("a:data:event-name=changed,listener=ui.a,listener-id=" +
                                    std::to_string(a->getListenerId()) + ",listener-proc=data,sender=sender,x=5"));
}

TEST_F(CEventBridgeTest, PostsAreDeliveredInPostingOrder) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* b = probe(ui_, "b");
  CEventProbe* sender = probe(root_, "sender");
  listen(a, sender, "one", "ping");
  listen(b, sender, "two", "ping");
  // The order two, one, two differs from the order of subscribing, and it would show if deliveries
  // were grouped by listener: b has to run before and after a.
  notify(sender, "two", CObject::kNotifyThroughBridge);
  notify(sender, "one", CObject::kNotifyThroughBridge);
  notify(sender, "two", CObject::kNotifyThroughBridge);
  loop_.runUntilIdle();
  EXPECT_THAT(logged(), ElementsAre("b:ping", "a:ping", "b:ping"));
}

TEST_F(CEventBridgeTest, NothingIsDeliveredAfterTheBridgeOwnerIsReleased) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* sender = probe(root_, "sender");
  listen(a, sender, "changed", "ping");
  const i32 liveBefore = CUIEventBridge::getLiveBridgeCount();
  notify(sender, "changed", CObject::kNotifyThroughBridge);
  notify(sender, "changed", CObject::kNotifyThroughBridge);

  ui_->releaseObject(); // frees the two undelivered copies with the bridge
  // The object is gone, so the fixture's pointer must not be used again.
  ui_ = nullptr;
  EXPECT_EQ(CUIEventBridge::getLiveBridgeCount(), liveBefore - 1);
  // Each post also queued a call in the loop, and releasing the bridge does not take those calls
  // back. Both still run and have to cope with the missing bridge.
  EXPECT_EQ(loop_.runUntilIdle(), 2); // the posted calls run, and find nothing
  EXPECT_TRUE(logged().empty());

  // A new bridge does not take the old posts' numbers either.
  CObject* ui2 = add(root_, "ui:ui-event-bridge", "ui");
  CEventProbe* a2 = probe(ui2, "a");
  listen(a2, sender, "changed", "ping");
  notify(sender, "changed", CObject::kNotifyThroughBridge);
  loop_.runUntilIdle();
  // Exactly one ping: the single new post arrives, and neither of the two old ones reaches the new
  // listener under the same name.
  EXPECT_THAT(logged(), ElementsAre("a:ping"));
}

TEST_F(CEventBridgeTest, ADeliveryForAReleasedListenerWhoseNameWasTakenAgainIsDropped) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* sender = probe(root_, "sender");
  listen(a, sender, "changed", "ping");
  notify(sender, "changed", CObject::kNotifyThroughBridge);
  // Read before the release, since the object cannot be asked afterwards.
  const u32 oldId = a->getListenerId();
  a->releaseObject();
  CEventProbe* again = probe(ui_, "a"); // same full name, new listener id
  // The test depends on this difference. The full name "ui.a" matches again, so only the id in the
  // posted record can show that it was meant for the earlier object.
  ASSERT_NE(again->getListenerId(), oldId);
  loop_.runUntilIdle();
  EXPECT_TRUE(logged().empty());

  // A listener that is simply gone is dropped too.
  listen(again, sender, "changed", "ping");
  notify(sender, "changed", CObject::kNotifyThroughBridge);
  again->releaseObject();
  loop_.runUntilIdle();
  EXPECT_TRUE(logged().empty());
}

TEST_F(CEventBridgeTest, PostBridgedEventRunsTheEventOnThisObjectLater) {
  CEventProbe* a = probe(ui_, "a");
  CAttrMap* record = newEventRecord();
  // Posts directly to a, with no subscription involved; the first argument is just the name put
  // into the sender field.
  a->postBridgedEvent(CString("someone"), CString("data"), record);
  destroyEventRecord(record);
  a->postBridgedEvent(CString("someone"), CString("ping"), nullptr);
  EXPECT_TRUE(logged().empty());
  loop_.runUntilIdle();
  // There is no event-name field as there is after a notification, because no named notification
  // led here. The second post had no record, and its event takes no data.
  EXPECT_THAT(logged(), ElementsAre("a:data:listener=ui.a,listener-id=" + std::to_string(a->getListenerId()) +
                                        ",listener-proc=data,sender=someone",
                                    "a:ping"));

  // Without a bridge anywhere above, nothing is posted.
  CEventProbe* outside = probe(root_, "outside");
  outside->postBridgedEvent(CString("someone"), CString("ping"), nullptr);
  EXPECT_EQ(loop_.runUntilIdle(), 0);
}

TEST_F(CEventBridgeTest, AFailingDeliveredEventIsLoggedWithItsTrace) {
  CEventProbe* a = probe(ui_, "a");
  a->postBridgedEvent(CString("someone"), CString("fail"), nullptr);
  a->postBridgedEvent(CString("someone"), CString("no-such-event"), nullptr);
  // Made after posting and before the loop runs: the errors arise during delivery, when no caller
  // is left to return them to, so they go to the console.
  CRecordingConsole console;
  loop_.runUntilIdle();
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines.front(), "Probe 'ui.a' failed.");
  bool unknownLogged = false;
  bool bridgeTraced = false;
  for (const std::string& line : console.lines) {
    // The whole output is searched because trace lines of unknown number stand between the
    // messages. Finding this one also shows that the first failure did not stop the second
    // delivery.
    unknownLogged = unknownLogged || line == "Unknown event 'no-such-event'.";
    bridgeTraced = bridgeTraced || line.find("Sources/Core/Tree/CStdEventBridge( ") != std::string::npos;
  }
  EXPECT_TRUE(unknownLogged);
  EXPECT_TRUE(bridgeTraced);
  // The unknown event never reached a handler, so only "fail" left an entry.
  EXPECT_THAT(logged(), ElementsAre("a:fail"));
}

TEST_F(CEventBridgeTest, RequestReleaseBridgedReleasesOnlyAfterTheDelivery) {
  CObject* window = add(ui_, "core:object", "window");
  CEventProbe* popup = probe(window, "popup");
  // Asked from inside the popup's own handler: it lives on until the handler returned.
  popup->hook = [](CEventProbe* self, CAttrMap*) -> CError* {
    // Only posts the request. Releasing at once would destroy the object whose handler is still
    // running.
    self->requestReleaseBridged();
    CEventLog::get().add("still here");
    return nullptr;
  };
  CError* error = popup->runEvent(CString("hook"));
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  // The handler has returned, but the popup remains until the loop delivers the request.
  EXPECT_EQ(window->getChildCount(), 1);
  loop_.runUntilIdle();
  EXPECT_EQ(window->getChildCount(), 0);
  EXPECT_THAT(logged(), ElementsAre("popup:hook", "still here"));

  // An object with no bridge above it is not released.
  CObject* outside = add(root_, "core:object", "outside");
  CObject* child = add(outside, "core:object", "child");
  // This object has an owner, but no bridge is found above it, so the request posts nothing and
  // the child stays.
  child->requestReleaseBridged();
  EXPECT_EQ(loop_.runUntilIdle(), 0);
  EXPECT_EQ(outside->getChildCount(), 1);
  // A root has no owner to ask.
  root_->requestReleaseBridged();
  EXPECT_EQ(loop_.runUntilIdle(), 0);
}

TEST_F(CEventBridgeTest, WithoutAMainLoopAPostFailsAndTheCopyIsDropped) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* sender = probe(root_, "sender");
  listen(a, sender, "changed", "ping");
  // Takes away the loop that posts are handed to. It has to be set again further down, before the
  // loop is used.
  CMainLoop::setMain(nullptr);
  const std::string message = takeMessage(sender->notifyListeners(CString("changed"), CObject::kNotifyThroughBridge));
  EXPECT_EQ(message, "No main loop to deliver events to.");
  // The copy was taken before the loop was found missing, so the failure has to remove it again or
  // it would wait forever.
  EXPECT_EQ(bridge()->getWaitingCount(), 0);
  {
    CRecordingConsole console;
    // This call returns no error, so the console is the only place where the failure shows.
    a->postBridgedEvent(CString("x"), CString("ping"), nullptr); // logged and dropped
    ASSERT_FALSE(console.lines.empty());
    EXPECT_EQ(console.lines.front(), "No main loop to deliver events to.");
  }
  CMainLoop::setMain(&loop_);
  // With the loop back, zero calls run: failed posts are not kept for later.
  EXPECT_EQ(loop_.runUntilIdle(), 0);
  EXPECT_TRUE(logged().empty());
}

// Posters on several threads race each other; every post arrives once, each
// thread's posts in its own order.
TEST_F(CEventBridgeThreads, ConcurrentPostersEachDeliveredOnceInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 200;
  CEventProbe* a = probe(ui_, "a");
  // One list for each thread number. It needs no lock, because the hook runs only while this
  // thread steps the loop.
  std::vector<std::vector<int>> received(kThreads);
  a->hook = [&received](CEventProbe*, CAttrMap* record) -> CError* {
    received[static_cast<std::size_t>(getAttrInt(*record, CString("thread")))].push_back(
        getAttrInt(*record, CString("seq")));
    return nullptr;
  };
  // Looked up once before the threads start; all of them post to this same bridge.
  CObjectEventBridge* target = bridge();

  std::mutex mutex;
  std::condition_variable cv;
  int ready = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++ready;
        cv.notify_all();
        // A starting gate: the fourth thread to arrive makes ready equal to kThreads and releases
        // the others, so the posts overlap as much as possible. The mutex guards ready, and the
        // condition is tested again after each wake-up.
        cv.wait(lock, [&] { return ready == kThreads; });
      }
      CAttrMap* record = newEventRecord();
      // No notification fills the record here, so the name, id and procedure by which the delivery
      // finds and checks its listener are set by hand.
      record->findOrInsert(CString("listener"))->value.setFromText(CString("ui.a"));
      record->findOrInsert(CString("listener-id"))->value.setInt(static_cast<i32>(a->getListenerId()));
      record->findOrInsert(CString("listener-proc"))->value.setFromText(CString("hook"));
      record->findOrInsert(CString("thread"))->value.setInt(t);
      for (int s = 0; s < kPosts; ++s) {
        // Overwrites the number in the same record for each post. This works only because
        // postEvent() takes a copy; otherwise earlier posts would change too.
        record->findOrInsert(CString("seq"))->value.setInt(s);
        CError* error = target->postEvent(*record);
        EXPECT_EQ(error, nullptr) << takeAllLines(error);
      }
      destroyEventRecord(record);
    });
  }
  // All 800 posts have been made once the joins return, so a single run of the loop delivers them
  // all.
  for (std::thread& thread : threads)
    thread.join();
  loop_.runUntilIdle();
  std::vector<int> expected(kPosts);
  for (int s = 0; s < kPosts; ++s)
    expected[static_cast<std::size_t>(s)] = s;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    // Comparing with the full list 0 to 199 catches a lost, doubled or reordered post at once. The
    // order between different threads is left open.
    EXPECT_EQ(received[static_cast<std::size_t>(t)], expected);
  }
}

} // namespace
} // namespace kel::test
