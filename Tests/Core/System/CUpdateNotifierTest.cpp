#include "Core/System/CUpdateNotifier.h"

#include "CThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace {

using testing_support::CTestCounter;
using testing_support::CTestGate;

// Records every record it receives.
class CRecordingListener : public CUpdateListener {
public:
  ~CRecordingListener() override { setNotifier(nullptr, 0); }

  void update(const CUpdateRecord* record) override {
    std::lock_guard guard(mutex_);
    if (record == nullptr) {
      ++nullRecords_;
      return;
    }
    calls_.emplace_back(record->sender, record->key);
  }

  std::vector<std::pair<void*, i64>> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  int callCount() {
    std::lock_guard guard(mutex_);
    return static_cast<int>(calls_.size()) + nullRecords_;
  }
  int nullRecords() {
    std::lock_guard guard(mutex_);
    return nullRecords_;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<void*, i64>> calls_;
  int nullRecords_ = 0;
};

// Runs a function of the test on every update.
class CCallbackListener : public CUpdateListener {
public:
  explicit CCallbackListener(std::function<void(const CUpdateRecord*)> onUpdate) : onUpdate_(std::move(onUpdate)) {}
  ~CCallbackListener() override { setNotifier(nullptr, 0); }
  void update(const CUpdateRecord* record) override { onUpdate_(record); }

private:
  std::function<void(const CUpdateRecord*)> onUpdate_;
};

// Runs first and second on two threads released at the same moment, so the
// two actions race as closely as threads allow; returns when both are done.
template <class First, class Second>
void runTogether(First first, Second second) {
  CTestCounter ready;
  CTestGate go;
  std::thread a([&] {
    ready.add();
    go.wait();
    first();
  });
  std::thread b([&] {
    ready.add();
    go.wait();
    second();
  });
  ready.waitFor(2);
  go.open();
  a.join();
  b.join();
}

void announce(CUpdateNotifier& notifier, i64 key, void* sender = nullptr) {
  CUpdateRecord record;
  record.sender = sender;
  record.key = key;
  notifier.notifyListeners(&record);
}

TEST(CUpdateNotifierTest, ShardOfAnAddressHasItsWorkedValues) {
  struct Case {
    u64 address;
    u32 shard;
  };
  const Case cases[] = {{0x0, 57}, {0x10, 36}, {0x1000, 17}, {0x100000, 56}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(updateNotifierShard(c.address), c.shard);
  }
  for (u64 p = 0; p < 4096; p += 16)
    EXPECT_LT(updateNotifierShard(p), 64u);
}

TEST(CUpdateNotifierTest, AnnouncingAKeyCallsExactlyItsListenersWithSenderAndKey) {
  CUpdateNotifier notifier;
  CRecordingListener a;
  CRecordingListener b;
  CRecordingListener other;
  a.setNotifier(&notifier, 1);
  b.setNotifier(&notifier, 1);
  other.setNotifier(&notifier, 2);
  EXPECT_EQ(notifier.getListenerCount(1), 2);
  EXPECT_EQ(notifier.getListenerCount(2), 1);

  int sender = 0;
  announce(notifier, 1, &sender);
  for (CRecordingListener* listener : {&a, &b}) {
    ASSERT_EQ(listener->calls().size(), 1u);
    EXPECT_EQ(listener->calls()[0].first, &sender);
    EXPECT_EQ(listener->calls()[0].second, 1);
  }
  EXPECT_EQ(other.callCount(), 0);
  EXPECT_EQ(a.getNotifier(), &notifier);
  EXPECT_EQ(other.getKey(), 2);
}

TEST(CUpdateNotifierTest, DetachingTheLastListenerDropsTheKey) {
  CUpdateNotifier notifier;
  CRecordingListener listener;
  listener.setNotifier(&notifier, 5);
  listener.setNotifier(nullptr, 0);
  EXPECT_EQ(listener.getNotifier(), nullptr);
  EXPECT_EQ(notifier.getListenerCount(5), 0);
  announce(notifier, 5);
  EXPECT_EQ(listener.callCount(), 0);
  listener.setNotifier(nullptr, 0); // detached already: nothing happens
  EXPECT_EQ(listener.getKey(), 5);
}

TEST(CUpdateNotifierTest, ANullRecordAnnouncesKeyZero) {
  CUpdateNotifier notifier;
  CRecordingListener zero;
  CRecordingListener one;
  zero.setNotifier(&notifier, 0);
  one.setNotifier(&notifier, 1);
  notifier.notifyListeners(nullptr);
  EXPECT_EQ(zero.nullRecords(), 1);
  EXPECT_EQ(one.callCount(), 0);
}

TEST(CUpdateNotifierTest, TheBaseKeyOfAnItemIsItsValue) {
  CUpdateNotifier notifier;
  CRecordingListener byNumber;
  CRecordingListener byAddress;
  CRecordingListener byName;
  int subject = 0;
  const CString name("some-item");
  byNumber.setNotifier(&notifier, static_cast<i64>(-42));
  byAddress.setNotifier(&notifier, static_cast<const void*>(&subject));
  byName.setNotifier(&notifier, name);
  EXPECT_EQ(byNumber.getKey(), -42);
  EXPECT_EQ(byAddress.getKey(), static_cast<i64>(reinterpret_cast<std::intptr_t>(&subject)));
  EXPECT_EQ(byName.getKey(), 0);
  announce(notifier, static_cast<i64>(reinterpret_cast<std::intptr_t>(&subject)));
  EXPECT_EQ(byAddress.callCount(), 1);
  EXPECT_EQ(byNumber.callCount(), 0);
}

TEST(CUpdateNotifierTest, AListenerMovedToAnotherNotifierHearsOnlyTheSecond) {
  CUpdateNotifier first;
  CUpdateNotifier second;
  CRecordingListener listener;
  listener.setNotifier(&first, 3);
  listener.setNotifier(&second, 4);
  EXPECT_EQ(first.getListenerCount(3), 0);
  announce(first, 3);
  announce(first, 4);
  EXPECT_EQ(listener.callCount(), 0);
  announce(second, 4);
  EXPECT_EQ(listener.callCount(), 1);
}

TEST(CUpdateNotifierTest, EitherSideMayDieFirst) {
  CRecordingListener survivor;
  auto dying = std::make_unique<CRecordingListener>();
  {
    CUpdateNotifier notifier;
    survivor.setNotifier(&notifier, 8);
    dying->setNotifier(&notifier, 8);
    dying.reset(); // the listener dies first and leaves the set
    EXPECT_EQ(notifier.getListenerCount(8), 1);
    announce(notifier, 8);
    EXPECT_EQ(survivor.callCount(), 1);
  }
  // The notifier died with the survivor attached: it forgot the notifier, kept
  // its key, and detaching or dying later touches nothing.
  EXPECT_EQ(survivor.getNotifier(), nullptr);
  EXPECT_EQ(survivor.getKey(), 8);
  survivor.setNotifier(nullptr, 0);
}

TEST(CUpdateNotifierTest, ANotifierThatIsNotAliveIsStoredButNotAttachedTo) {
  alignas(CUpdateNotifier) unsigned char storage[sizeof(CUpdateNotifier)];
  CUpdateNotifier* dead = ::new (static_cast<void*>(storage)) CUpdateNotifier();
  dead->~CUpdateNotifier();

  CUpdateNotifier elsewhere;
  CRecordingListener listener;
  listener.setNotifier(&elsewhere, 9);
  listener.setNotifier(dead, 11);
  EXPECT_EQ(listener.getNotifier(), dead);
  EXPECT_EQ(listener.getKey(), 9); // not attached, so the key is the last one
  EXPECT_EQ(elsewhere.getListenerCount(9), 0);

  // A new notifier is born at the same address with listeners of its own,
  // none under the stale key: detaching the stale listener must leave it be.
  CUpdateNotifier* reborn = ::new (static_cast<void*>(storage)) CUpdateNotifier();
  CRecordingListener own;
  own.setNotifier(reborn, 0);
  listener.setNotifier(nullptr, 0);
  EXPECT_EQ(reborn->getListenerCount(0), 1);
  announce(*reborn, 0);
  EXPECT_EQ(own.callCount(), 1);
  EXPECT_EQ(listener.callCount(), 0);
  own.setNotifier(nullptr, 0);
  reborn->~CUpdateNotifier();
}

TEST(CUpdateNotifierTest, RemovingAnAbsentKeyOrListenerIsIgnored) {
  CUpdateNotifier notifier;
  CRecordingListener attached;
  CRecordingListener stranger;
  attached.setNotifier(&notifier, 1);
  CCallsInFlight::CWaiter waiter;
  EXPECT_FALSE(notifier.removeListener(&stranger, 77, waiter));
  EXPECT_FALSE(notifier.removeListener(&stranger, 1, waiter));
  EXPECT_EQ(notifier.getListenerCount(1), 1);
  announce(notifier, 1);
  EXPECT_EQ(attached.callCount(), 1);
  EXPECT_EQ(stranger.callCount(), 0);
}

struct COwner;

class COwnerListener : public COwnedUpdateListener<COwner> {
public:
  using COwnedUpdateListener<COwner>::COwnedUpdateListener;
  void update(const CUpdateRecord* record) override;
};

struct COwner {
  COwner() : listener(this) {}
  std::vector<i64> keys;
  COwnerListener listener;
};

void COwnerListener::update(const CUpdateRecord* record) { getOwner()->keys.push_back(record->key); }

TEST(CUpdateNotifierTest, OwnedListenersReportToTheirOwnerAndDetachThemselves) {
  CUpdateNotifier notifier;
  auto owner = std::make_unique<COwner>();
  EXPECT_EQ(owner->listener.getOwner(), owner.get());
  owner->listener.setNotifier(&notifier, 6);
  announce(notifier, 6);
  ASSERT_EQ(owner->keys.size(), 1u);
  EXPECT_EQ(owner->keys[0], 6);
  owner.reset();
  EXPECT_EQ(notifier.getListenerCount(6), 0);
  announce(notifier, 6);
}

// Updates run with the notifier's mutex free: one may move listeners of its
// own key, itself included, while the walk goes on.
TEST(CUpdateNotifierTest, AnUpdateMayDetachItselfAndAttachAnotherListenerUnderItsKey) {
  CUpdateNotifier notifier;
  CRecordingListener other;
  int selfCalls = 0;
  CCallbackListener* selfPointer = nullptr;
  CCallbackListener self([&](const CUpdateRecord*) {
    ++selfCalls;
    selfPointer->setNotifier(nullptr, 0);
    other.setNotifier(&notifier, 1);
  });
  selfPointer = &self;
  self.setNotifier(&notifier, 1);
  announce(notifier, 1);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(self.getNotifier(), nullptr);
  EXPECT_EQ(notifier.getListenerCount(1), 1);
  const int otherBefore = other.callCount(); // 0 or 1, by the two addresses
  announce(notifier, 1);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(other.callCount(), otherBefore + 1);
}

// An update may wait for a lock that another thread holds while it announces
// on the same notifier: no lock of the notifier is held around the update.
TEST(CUpdateNotifierThreads, AnUpdateMayWaitForALockHeldByAnotherAnnouncer) {
  CUpdateNotifier notifier;
  std::mutex shared;
  CTestGate inUpdate;
  CTestGate held;
  bool gotLock = false;
  CCallbackListener listener([&](const CUpdateRecord*) {
    inUpdate.open();
    held.wait();
    // Bounded, so that an update run under the notifier's mutex fails the
    // test instead of hanging it.
    gotLock = testing_support::lockWithin(shared, std::chrono::seconds(5));
    if (gotLock)
      shared.unlock();
  });
  listener.setNotifier(&notifier, 1);
  std::thread other([&] {
    inUpdate.wait();
    const std::lock_guard hold(shared);
    held.open();
    announce(notifier, 2);
  });
  announce(notifier, 1);
  other.join();
  EXPECT_TRUE(gotLock) << "the other thread's announcement waited for the running update";
}

// Once a detachment on another thread returns, the listener is not being
// called: an update of it that runs meanwhile is waited for.
TEST(CUpdateNotifierThreads, ADetachmentWaitsForTheListenersUpdateRunningOnAnotherThread) {
  CUpdateNotifier notifier;
  CTestGate entered;
  std::atomic<bool> updateEnded{false};
  std::atomic<bool> detached{false};
  CCallbackListener listener([&](const CUpdateRecord*) {
    entered.open();
    // Long enough for the detachment to return, were it not to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(detached.load());
    updateEnded = true;
  });
  listener.setNotifier(&notifier, 1);
  std::thread announcer([&] { announce(notifier, 1); });
  entered.wait();
  listener.setNotifier(nullptr, 0);
  detached = true;
  EXPECT_TRUE(updateEnded.load()) << "the detachment returned while the update still ran";
  announcer.join();
  EXPECT_EQ(notifier.getListenerCount(1), 0);
}

TEST(CUpdateNotifierThreads, AnnouncementsFromSeveralThreadsReachEveryListenerOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  CUpdateNotifier notifier;
  CRecordingListener listeners[3];
  for (CRecordingListener& listener : listeners)
    listener.setNotifier(&notifier, 1);

  CTestGate go;
  int senders[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      go.wait();
      for (int r = 0; r < kRounds; ++r)
        announce(notifier, 1, &senders[t]);
    });
  }
  go.open();
  for (std::thread& thread : threads)
    thread.join();

  for (CRecordingListener& listener : listeners) {
    const auto calls = listener.calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t) {
      const auto n = std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
        return call.first == &senders[t] && call.second == 1;
      });
      EXPECT_EQ(n, kRounds) << "sender " << t;
    }
  }
}

TEST(CUpdateNotifierThreads, AttachingDetachingAndAnnouncingRunConcurrently) {
  // Each thread moves its own listeners between keys and notifiers while
  // another announces; afterwards every key is empty again.
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  CUpdateNotifier notifiers[2];
  CTestGate go;
  std::atomic<bool> stop{false};
  std::thread announcer([&] {
    go.wait();
    while (!stop.load()) {
      for (CUpdateNotifier& notifier : notifiers) {
        for (i64 key = 0; key < 4; ++key)
          announce(notifier, key);
      }
    }
  });
  std::vector<std::thread> movers;
  for (int t = 0; t < kThreads; ++t) {
    movers.emplace_back([&, t] {
      CRecordingListener mine[4];
      go.wait();
      for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < 4; ++i)
          mine[i].setNotifier(&notifiers[(r + i + t) % 2], static_cast<i64>((r + i) % 4));
      }
      for (CRecordingListener& listener : mine)
        listener.setNotifier(nullptr, 0);
    });
  }
  go.open();
  for (std::thread& mover : movers)
    mover.join();
  stop = true;
  announcer.join();
  for (CUpdateNotifier& notifier : notifiers) {
    for (i64 key = 0; key < 4; ++key)
      EXPECT_EQ(notifier.getListenerCount(key), 0);
  }
}

TEST(CUpdateNotifierThreads, ANotifierAndItsListenersDieOnDifferentThreadsAtOnce) {
  // Whichever side gets to the shard first, nothing is touched after it died
  // (the address sanitizer build would see it).
  for (int round = 0; round < 200; ++round) {
    auto* notifier = new CUpdateNotifier();
    std::vector<CRecordingListener*> listeners;
    for (int i = 0; i < 8; ++i) {
      listeners.push_back(new CRecordingListener());
      listeners.back()->setNotifier(notifier, i % 3);
    }
    runTogether([&] { delete notifier; },
                [&] {
                  for (CRecordingListener* listener : listeners)
                    delete listener;
                });
  }
}

TEST(CUpdateNotifierThreads, AListenerMovedWhileItsNotifierDiesEndsUpFiledWithTheNewOne) {
  // The dying notifier must not clear a listener that has already moved on,
  // or the listener would later die without leaving its new notifier.
  CUpdateNotifier target;
  for (int round = 0; round < 300; ++round) {
    auto* dying = new CUpdateNotifier();
    CRecordingListener listeners[4];
    for (CRecordingListener& listener : listeners)
      listener.setNotifier(dying, 1);
    runTogether([&] { delete dying; },
                [&] {
                  for (CRecordingListener& listener : listeners)
                    listener.setNotifier(&target, 2);
                });
    for (CRecordingListener& listener : listeners)
      ASSERT_EQ(listener.getNotifier(), &target) << "round " << round;
    ASSERT_EQ(target.getListenerCount(2), 4);
    announce(target, 2);
    for (CRecordingListener& listener : listeners)
      ASSERT_EQ(listener.callCount(), 1);
  }
  EXPECT_EQ(target.getListenerCount(2), 0);
}

} // namespace
} // namespace kel
