// Listening and notifying through the listener registry of an instance tree.

#include "Support/CEventTestSupport.h"
#include "Core/System/CThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// The listeners of one event are reached in the order of their addresses.
std::vector<CEventProbe*> byAddress(std::vector<CEventProbe*> probes) {
  std::sort(probes.begin(), probes.end(), std::less<CEventProbe*>());
  return probes;
}

class CListenerTest : public CEventTreeTest {
protected:
  void SetUp() override {
    CEventTreeTest::SetUp();
    sender_ = probe(root_, "sender");
  }
  CEventProbe* sender_ = nullptr;
};

TEST_F(CListenerTest, ListenersAreCalledInAddressOrderAndShareTheRecord) {
  std::vector<CEventProbe*> probes;
  for (const char* name : {"a", "b", "c", "d", "e"})
    probes.push_back(probe(ui_, name));
  for (CEventProbe* p : probes)
    listen(p, sender_, "changed", "data");

  CAttrMap* record = newEventRecord();
  record->findOrInsert(CString("x"))->value.setInt(1);
  CError* error = sender_->notifyListeners(CString("changed"), record, CObject::kNotifyDirect);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);

  // Naive reference: each listener sees the framework's fields, the caller's
  // field and what every listener before it added.
  std::vector<std::string> expected;
  std::vector<std::string> seen;
  for (CEventProbe* p : byAddress(probes)) {
    std::vector<std::string> fields = {"event-name=changed", "sender=sender", "x=1"};
    for (const std::string& s : seen)
      fields.push_back("seen-by-" + s + "=true");
    std::sort(fields.begin(), fields.end());
    std::string line = p->name() + ":data:";
    for (std::size_t i = 0; i < fields.size(); ++i)
      line += (i > 0 ? "," : "") + fields[i];
    expected.push_back(line);
    seen.push_back(p->name());
  }
  EXPECT_THAT(logged(), ElementsAreArray(expected));
  EXPECT_EQ(getAttrString(*record, CString("sender")).toStdString(), "sender");
  destroyEventRecord(record);
}

TEST_F(CListenerTest, SubscriptionsFollowListenAndUnlistenInObjectAndRegistry) {
  CEventProbe* a = probe(ui_, "a");
  const CString name("sender");

  listen(a, sender_, "changed", "ping");
  listen(a, sender_, "changed", "data"); // a repeat keeps the first handler
  listen(a, sender_, "moved", "data");
  EXPECT_EQ(registry_->getListenerCount(name, CString("changed")), 1);
  EXPECT_EQ(registry_->getListenerCount(name, CString("moved")), 1);
  notify(sender_, "changed");
  notify(sender_, "moved");
  EXPECT_THAT(logged(), ElementsAre("a:ping", "a:data:event-name=moved,sender=sender"));

  a->unlistenObject(name, CString("changed"));
  ASSERT_NE(a->getListenings().find(name), nullptr);
  EXPECT_EQ(registry_->getListenerCount(name, CString("changed")), 0);
  a->unlistenObject(name, CString("moved"));
  // The last event of a sender takes the sender out on both sides.
  EXPECT_EQ(a->getListenings().find(name), nullptr);
  EXPECT_EQ(registry_->getSenderCount(), 0);
  a->unlistenObject(name, CString("moved")); // not subscribed: nothing

  CEventLog::get().clear();
  notify(sender_, "changed");
  notify(sender_, "moved");
  EXPECT_TRUE(logged().empty());
}

// A sender remembers where its listeners were found, or that there were
// none; every entry made or freed since must be seen by its next
// notification.
TEST_F(CListenerTest, ASendersNotificationsFollowEveryEntryMadeOrFreed) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* b = probe(ui_, "b");
  const CString name("sender");

  notify(sender_, "changed"); // no entry yet
  listen(a, sender_, "changed", "ping");
  notify(sender_, "changed");
  notify(sender_, "changed"); // the entry found before
  a->unlistenObject(name, CString("changed"));
  notify(sender_, "changed"); // its entry is gone
  listen(b, sender_, "changed", "ping"); // an entry made again
  notify(sender_, "changed");
  sender_->releaseObject();
  sender_ = probe(root_, "sender"); // a new object under the name
  notify(sender_, "changed");
  EXPECT_THAT(logged(), ElementsAre("a:ping", "a:ping", "b:ping", "b:ping"));
}

TEST_F(CListenerTest, AnUnknownHandlerIsLoggedAndSubscribesNothing) {
  CEventProbe* a = probe(ui_, "a");
  CRecordingConsole console;
  listen(a, sender_, "changed", "no-such-handler");
  EXPECT_THAT(console.lines,
              ElementsAre("Event handler 'no-such-handler' not found in listenObject(). // ui.a"));
  EXPECT_TRUE(a->getListenings().isEmpty());
  EXPECT_EQ(registry_->getSenderCount(), 0);
}

TEST_F(CListenerTest, WhoIsReached) {
  // Below the bridge owner: reached. Beside it (no bridge anywhere above): skipped.
  CEventProbe* inside = probe(ui_, "inside");
  CEventProbe* outside = probe(root_, "outside");
  listen(inside, sender_, "changed", "ping");
  listen(outside, sender_, "changed", "ping");
  EXPECT_EQ(registry_->getListenerCount(CString("sender"), CString("changed")), 2);
  notify(sender_, "changed");
  EXPECT_THAT(logged(), ElementsAre("inside:ping"));

  // The shared tree has no registry: its objects notify nobody and succeed.
  CEventProbe* sharedSender = probe(shared_, "sender");
  CEventLog::get().clear();
  notify(sharedSender, "changed");
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(sharedSender->getListenerRegistryId(), 0u);
  EXPECT_EQ(sharedSender->getListenerId(), CObject::kNoListenerId);
}

TEST_F(CListenerTest, SubscriptionsAreByNameAndOutliveTheSender) {
  CEventProbe* a = probe(ui_, "a");
  a->listenObject(CString("later"), CString("changed"), CString("ping")); // before it exists
  CEventProbe* later = probe(root_, "later");
  notify(later, "changed");
  later->releaseObject();
  later = probe(root_, "later"); // a new object of the same full name
  notify(later, "changed");
  EXPECT_THAT(logged(), ElementsAre("a:ping", "a:ping"));
}

TEST_F(CListenerTest, AReleasedListenerLeavesTheRegistry) {
  CEventProbe* a = probe(ui_, "a");
  CEventProbe* b = probe(ui_, "b");
  listen(a, sender_, "changed", "ping");
  listen(a, sender_, "moved", "ping");
  listen(b, sender_, "changed", "ping");
  a->releaseObject();
  EXPECT_EQ(registry_->getListenerCount(CString("sender"), CString("changed")), 1);
  EXPECT_EQ(registry_->getListenerCount(CString("sender"), CString("moved")), 0);
  notify(sender_, "changed");
  EXPECT_THAT(logged(), ElementsAre("b:ping"));
  // Releasing the bridge owner takes its whole subtree out.
  ui_->releaseObject();
  ui_ = nullptr;
  EXPECT_EQ(registry_->getSenderCount(), 0);
}

TEST_F(CListenerTest, AHandlerThatUnlistensALaterListenerPreventsItsPendingCall) {
  const std::vector<CEventProbe*> probes = byAddress({probe(ui_, "a"), probe(ui_, "b"), probe(ui_, "c")});
  for (CEventProbe* p : probes)
    listen(p, sender_, "changed", "hook");
  CEventProbe* first = probes[0];
  CEventProbe* second = probes[1];
  first->hook = [second](CEventProbe*, CAttrMap*) -> CError* {
    second->unlistenObject(CString("sender"), CString("changed"));
    return nullptr;
  };
  notify(sender_, "changed");
  EXPECT_THAT(logged(), ElementsAre(first->name() + ":hook", probes[2]->name() + ":hook"));
  EXPECT_EQ(registry_->getPendingCount(CString("sender")), 0);
}

TEST_F(CListenerTest, AHandlerThatUnlistensItselfIsNotCalledAgain) {
  CEventProbe* a = probe(ui_, "a");
  listen(a, sender_, "changed", "hook");
  a->hook = [](CEventProbe* self, CAttrMap*) -> CError* {
    self->unlistenObject(CString("sender"), CString("changed"));
    return nullptr;
  };
  notify(sender_, "changed");
  notify(sender_, "changed");
  EXPECT_THAT(logged(), ElementsAre("a:hook"));
  EXPECT_EQ(registry_->getSenderCount(), 0);
}

// A sender whose last listener leaves while the sender's name changes under
// the dispatch (an edit box that commits, stops being listened to and is
// taken out of the tree by its own event) leaves no entry behind: the entry
// would be freed a second time with the registry.
TEST_F(CListenerTest, TheLastListenerLeavingWhileTheSendersNameChangesLeavesNoEntry) {
  CEventProbe* a = probe(ui_, "a");
  listen(a, sender_, "changed", "hook");
  CEventProbe* sender = sender_;
  a->hook = [sender](CEventProbe* self, CAttrMap*) -> CError* {
    self->unlistenObject(CString("sender"), CString("changed"));
    KEL_TRY(sender->setAttrText(CString("full-name"), CString("gone")));
    return nullptr;
  };
  notify(sender_, "changed");
  EXPECT_THAT(logged(), ElementsAre("a:hook"));
  EXPECT_EQ(registry_->getSenderCount(), 0);
}

TEST_F(CListenerTest, ANestedNotificationRunsTheRemainingCallsInAppendOrder) {
  const std::vector<CEventProbe*> probes = byAddress({probe(ui_, "a"), probe(ui_, "b")});
  for (CEventProbe* p : probes)
    listen(p, sender_, "changed", "hook");
  CEventProbe* sender = sender_;
  int depth = 0;
  probes[0]->hook = [sender, &depth](CEventProbe*, CAttrMap*) -> CError* {
    if (depth++ > 0)
      return nullptr;
    // Appends calls for both listeners behind the outer dispatch's call for
    // the second one; this dispatch runs all three, oldest first.
    return sender->notifyListeners(CString("changed"), CObject::kNotifyDirect);
  };
  notify(sender_, "changed");
  const std::string a = probes[0]->name() + ":hook";
  const std::string b = probes[1]->name() + ":hook";
  EXPECT_THAT(logged(), ElementsAre(a, b, a, b)); // each pending call ran once
  EXPECT_EQ(registry_->getPendingCount(CString("sender")), 0);
}

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CListenerThreads = CListenerTest;

TEST_F(CListenerThreads, AHandlerErrorLeavesTheRestPendingForTheThreadsNextDispatch) {
  const std::vector<CEventProbe*> probes = byAddress({probe(ui_, "a"), probe(ui_, "b")});
  for (CEventProbe* p : probes)
    listen(p, sender_, "changed", "hook");
  bool failOnce = true;
  probes[0]->hook = [&failOnce](CEventProbe*, CAttrMap*) -> CError* {
    if (!failOnce)
      return nullptr;
    failOnce = false;
    return KEL_ERROR("@kelstr_Test_hook Refused.");
  };
  const std::string all = takeAllLines(sender_->notifyListeners(CString("changed"), CObject::kNotifyDirect));
  EXPECT_EQ(all.substr(0, all.find('\n')), "Refused.");
  EXPECT_NE(all.find("Sources/Core/Tree/CEventListenerRegistry( "), std::string::npos) << all;
  EXPECT_NE(all.find("// sender"), std::string::npos) << all;
  EXPECT_EQ(registry_->getPendingCount(CString("sender")), 1);

  // Another thread's dispatch does not take this thread's leftover call: the
  // listeners' bridge thread is this one, so it posts to the bridge instead.
  std::thread other([this] { notify(sender_, "changed"); });
  other.join();
  EXPECT_EQ(registry_->getPendingCount(CString("sender")), 1);

  // This thread's next dispatch runs the leftover first.
  CEventLog::get().clear();
  notify(sender_, "changed");
  const std::string a = probes[0]->name() + ":hook";
  const std::string b = probes[1]->name() + ":hook";
  EXPECT_THAT(logged(), ElementsAre(b, a, b));
  // The other thread's posts arrive with the loop.
  CEventLog::get().clear();
  loop_.runUntilIdle();
  EXPECT_THAT(logged(), ElementsAre(a, b));
}

// A handler runs with no lock of the registry held: it may wait for a lock
// that another thread holds while that thread notifies the same sender.
TEST_F(CListenerThreads, AHandlerMayWaitForALockHeldByAnotherNotifierOfTheSender) {
  CEventProbe* a = probe(ui_, "a");
  listen(a, sender_, "changed", "hook");
  std::mutex shared;
  std::mutex stepMutex;
  std::condition_variable stepChanged;
  int step = 0; // 1: the handler runs, 2: the other thread holds the lock
  auto reach = [&](int value) {
    const std::lock_guard<std::mutex> lock(stepMutex);
    step = std::max(step, value);
    stepChanged.notify_all();
  };
  auto await = [&](int value) {
    std::unique_lock<std::mutex> lock(stepMutex);
    stepChanged.wait(lock, [&] { return step >= value; });
  };
  bool gotLock = false;
  a->hook = [&](CEventProbe*, CAttrMap*) -> CError* {
    reach(1);
    await(2);
    // Bounded, so that a handler run under the entry's mutex fails the test
    // instead of hanging it.
    gotLock = testing_support::lockWithin(shared, std::chrono::seconds(5));
    if (gotLock)
      shared.unlock();
    return nullptr;
  };
  std::thread other([&] {
    await(1);
    const std::lock_guard<std::mutex> hold(shared);
    reach(2);
    // The listener's bridge is this test's thread: this only posts.
    notify(sender_, "changed");
  });
  notify(sender_, "changed");
  other.join();
  EXPECT_TRUE(gotLock) << "the other thread's notification waited for the running handler";
  loop_.runUntilIdle();
  EXPECT_THAT(logged(), ElementsAre("a:hook", "a:hook"));
}

// Once a removal on another thread returns, the listener is not being called:
// a handler of it that runs meanwhile is waited for.
TEST_F(CListenerThreads, ARemovalOnAnotherThreadWaitsForTheListenersRunningHandler) {
  CEventProbe* a = probe(ui_, "a");
  listen(a, sender_, "changed", "hook");
  std::atomic<bool> handlerEnded{false};
  std::atomic<bool> removalReturned{false};
  std::atomic<bool> endedBeforeRemoval{false};
  std::mutex enteredMutex;
  std::condition_variable enteredChanged;
  bool entered = false;
  a->hook = [&](CEventProbe*, CAttrMap*) -> CError* {
    {
      const std::lock_guard<std::mutex> lock(enteredMutex);
      entered = true;
      enteredChanged.notify_all();
    }
    // Long enough for the removal to reach the registry and return, were it
    // not to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(removalReturned.load());
    handlerEnded = true;
    return nullptr;
  };
  std::thread remover([&] {
    {
      std::unique_lock<std::mutex> lock(enteredMutex);
      enteredChanged.wait(lock, [&] { return entered; });
    }
    registry_->removeListener(a, CString("sender"), CString("changed"));
    endedBeforeRemoval = handlerEnded.load();
    removalReturned = true;
  });
  notify(sender_, "changed");
  remover.join();
  EXPECT_TRUE(endedBeforeRemoval.load()) << "the removal returned while the handler still ran";
  EXPECT_EQ(registry_->getListenerCount(CString("sender"), CString("changed")), 0);
  a->unlistenObject(CString("sender"), CString("changed")); // the object's own record
}

TEST_F(CListenerTest, RemovingTheLastUndoneListenerEmptiesThePendingCalls) {
  const std::vector<CEventProbe*> probes = byAddress({probe(ui_, "a"), probe(ui_, "b")});
  for (CEventProbe* p : probes)
    listen(p, sender_, "changed", "hook");
  probes[0]->hook = [](CEventProbe*, CAttrMap*) -> CError* { return KEL_ERROR("@kelstr_Test_hook Refused."); };
  destroyError(sender_->notifyListeners(CString("changed"), CObject::kNotifyDirect));
  ASSERT_EQ(registry_->getPendingCount(CString("sender")), 1);
  probes[1]->unlistenObject(CString("sender"), CString("changed"));
  EXPECT_EQ(registry_->getPendingCount(CString("sender")), 0);
  probes[0]->hook = nullptr;
  CEventLog::get().clear();
  notify(sender_, "changed");
  EXPECT_THAT(logged(), ElementsAre(probes[0]->name() + ":hook"));
}

TEST_F(CListenerTest, RegistryAndListenerIdentities) {
  // Ids in the order objects were placed: the root 0, "ui" 1, "sender" 2.
  EXPECT_EQ(root_->getListenerId(), 0u);
  EXPECT_EQ(ui_->getListenerId(), 1u);
  EXPECT_EQ(sender_->getListenerId(), 2u);
  EXPECT_EQ(sender_->getListenerRegistryId(), registry_->getId());

  CEventListenerRegistry* second = new CEventListenerRegistry();
  EXPECT_EQ(second->getId(), registry_->getId() + 1);
  CObject* secondRoot = CObject::create();
  secondRoot->makeTreeRoot(second);
  EXPECT_EQ(secondRoot->getListenerRegistryId(), second->getId());
  const u32 secondId = second->getId();
  const i32 registries = CEventListenerRegistry::getRegistryCount();
  secondRoot->releaseObject(); // frees its registry
  EXPECT_EQ(CEventListenerRegistry::getRegistryCount(), registries - 1);

  // Dispatch by id reaches a live registry; a registry that is gone is not found.
  CEventProbe* a = probe(ui_, "a");
  listen(a, sender_, "changed", "ping");
  CError* error = CEventListenerRegistry::dispatchById(registry_->getId(), CString("sender"), CString("changed"),
                                                      nullptr, CObject::kNotifyThroughBridge);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  error = CEventListenerRegistry::dispatchById(secondId, CString("sender"), CString("changed"), nullptr,
                                               CObject::kNotifyThroughBridge);
  ASSERT_EQ(error, nullptr) << takeAllLines(error);
  EXPECT_TRUE(logged().empty()); // through the bridge: not yet
  loop_.runUntilIdle();
  EXPECT_THAT(logged(), ElementsAre("a:ping"));
}

// Threads notify one sender while another thread adds and removes a listener
// of the same event; the fixed listeners must each get every notification
// exactly once, and the entries must end consistent.
TEST_F(CListenerThreads, ConcurrentDispatchesAndListenerChurn) {
  constexpr int kThreads = 4;
  constexpr int kDispatches = 150;
  constexpr int kChurns = 300;
  std::vector<CEventProbe*> fixed = {probe(ui_, "a"), probe(ui_, "b"), probe(ui_, "c")};
  CEventProbe* churn = probe(ui_, "churn");
  for (CEventProbe* p : fixed)
    listen(p, sender_, "changed", "ping");

  std::mutex mutex;
  std::condition_variable cv;
  int ready = 0;
  auto startTogether = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++ready;
    cv.notify_all();
    cv.wait(lock, [&] { return ready == kThreads + 1; });
  };
  const CString senderName("sender");
  const CString event("changed");
  const CString proc("ping");
  const CEventHandler ping = *churn->getClassEventHandlers()->lookup(proc);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      startTogether();
      for (int i = 0; i < kDispatches; ++i) {
        CError* error = registry_->dispatch(senderName, event, nullptr, CObject::kNotifyDirect);
        EXPECT_EQ(error, nullptr) << takeAllLines(error);
      }
    });
  }
  threads.emplace_back([&] {
    startTogether();
    for (int i = 0; i < kChurns; ++i) {
      registry_->addListener(churn, proc, senderName, event, ping);
      registry_->removeListener(churn, senderName, event);
    }
  });
  for (std::thread& thread : threads)
    thread.join();

  EXPECT_EQ(registry_->getListenerCount(senderName, event), 3);
  loop_.runUntilIdle();
  std::vector<std::string> lines = logged();
  for (CEventProbe* p : fixed) {
    SCOPED_TRACE(p->name());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), p->name() + ":ping"), kThreads * kDispatches);
  }
  for (CEventProbe* p : fixed)
    p->unlistenObject(senderName, event);
  EXPECT_EQ(registry_->getSenderCount(), 0);
}

} // namespace
} // namespace kel::test
