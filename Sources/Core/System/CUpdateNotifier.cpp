#include "Core/System/CUpdateNotifier.h"

#include <atomic>

namespace kel {

namespace {

constexpr u32 kShardCount = 64;

struct NotifierShard {
  std::recursive_mutex mutex;
  CTreeMap<u64, u32> live; // notifier address -> 0
};

struct NotifierTable {
  NotifierShard shards[kShardCount];
};

// Built on first use or by createUpdateNotifierTable, freed by
// destroyUpdateNotifierTable; the creation lock makes the first use safe from
// any thread.
constinit std::atomic<NotifierTable*> notifierTable{nullptr};
constinit std::mutex notifierTableCreation;

NotifierTable& table() {
  NotifierTable* t = notifierTable.load(std::memory_order_acquire);
  if (t != nullptr)
    return *t;
  std::lock_guard guard(notifierTableCreation);
  t = notifierTable.load(std::memory_order_relaxed);
  if (t == nullptr) {
    t = new NotifierTable();
    notifierTable.store(t, std::memory_order_release);
  }
  return *t;
}

u64 addressOf(const void* p) noexcept { return static_cast<u64>(reinterpret_cast<std::uintptr_t>(p)); }

NotifierShard& shardOf(const CUpdateNotifier* notifier) {
  return table().shards[updateNotifierShard(addressOf(notifier))];
}

// The full 128-bit product of two 64-bit numbers, from 32-bit halves.
void multiply128(u64 a, u64 b, u64& low, u64& high) noexcept {
  const u64 aLow = a & 0xFFFFFFFFu;
  const u64 aHigh = a >> 32;
  const u64 bLow = b & 0xFFFFFFFFu;
  const u64 bHigh = b >> 32;
  const u64 p0 = aLow * bLow;
  const u64 p1 = aLow * bHigh;
  const u64 p2 = aHigh * bLow;
  const u64 p3 = aHigh * bHigh;
  const u64 middle = (p0 >> 32) + (p1 & 0xFFFFFFFFu) + (p2 & 0xFFFFFFFFu);
  low = (p0 & 0xFFFFFFFFu) | (middle << 32);
  high = p3 + (p1 >> 32) + (p2 >> 32) + (middle >> 32);
}

} // namespace

u32 updateNotifierShard(u64 p) noexcept {
  u64 xLow = 0;
  u64 xHigh = 0;
  multiply128(p ^ 0x01D2EE0AE40A48DCull, 0x4EF2E8526FEA8BC8ull, xLow, xHigh);
  const u64 c = xHigh + 0x4EF2E8526FEA8BC9ull;
  u64 yLow = 0;
  u64 yHigh = 0;
  multiply128(xLow ^ c, c, yLow, yHigh);
  return static_cast<u32>((yLow ^ (c + yHigh)) & (kShardCount - 1));
}

void createUpdateNotifierTable() { table(); }

void destroyUpdateNotifierTable() {
  std::lock_guard guard(notifierTableCreation);
  delete notifierTable.exchange(nullptr, std::memory_order_acq_rel);
}

//==== CUpdateNotifier

CUpdateNotifier::CUpdateNotifier() {
  NotifierShard& shard = shardOf(this);
  std::lock_guard guard(shard.mutex);
  shard.live.findOrInsert(addressOf(this));
}

CUpdateNotifier::~CUpdateNotifier() {
  {
    NotifierShard& shard = shardOf(this);
    std::lock_guard guard(shard.mutex);
    shard.live.remove(addressOf(this));
  }
  // No listener reaches this notifier any more; the ones still filed are
  // told, with the notifier's mutex free again: a listener takes its own
  // mutex before it reaches for a notifier's, never the other way round.
  CTreeMap<i64, ListenerSet> filed;
  {
    std::lock_guard guard(mutex_);
    filed = static_cast<CTreeMap<i64, ListenerSet>&&>(listeners_);
  }
  for (auto* key = filed.first(); key != nullptr; key = filed.next(key)) {
    for (auto* entry = key->value.first(); entry != nullptr; entry = key->value.next(entry))
      reinterpret_cast<CUpdateListener*>(static_cast<std::uintptr_t>(entry->key))->clearNotifier(this);
  }
}

i64 CUpdateNotifier::getUpdateKey(const CUpdateItem& item) { return item.value(); }

void CUpdateNotifier::notifyListeners(const CUpdateRecord* record) {
  const i64 key = record != nullptr ? record->key : 0;
  // The walk resumes after the last address it called: the set may change,
  // or the key go and come back, while a listener runs. One lock per
  // listener ends the previous call and picks the next (a real-time caller
  // takes it n + 1 times, each briefly).
  CCallsInFlight::CCall call;
  bool calling = false;
  u64 last = 0;
  for (;;) {
    CUpdateListener* listener = nullptr;
    bool released = false;
    {
      std::lock_guard guard(mutex_);
      if (calling)
        released = running_.end(call);
      auto* node = listeners_.find(key);
      auto* entry = node == nullptr ? nullptr : calling ? node->value.findAbove(last) : node->value.first();
      if (entry != nullptr) {
        last = entry->key;
        listener = reinterpret_cast<CUpdateListener*>(static_cast<std::uintptr_t>(last));
        running_.begin(call, listener);
        calling = true;
      }
    }
    if (released)
      CCallsInFlight::wakeWaiters();
    if (listener == nullptr)
      return;
    listener->update(record);
  }
}

void CUpdateNotifier::addListener(CUpdateListener* listener, i64 key) {
  std::lock_guard guard(mutex_);
  listeners_.findOrInsert(key)->value.findOrInsert(addressOf(listener));
}

bool CUpdateNotifier::removeListener(CUpdateListener* listener, i64 key, CCallsInFlight::CWaiter& waiter) {
  std::lock_guard guard(mutex_);
  auto* node = listeners_.find(key);
  if (node == nullptr || !node->value.remove(addressOf(listener)))
    return false;
  if (node->value.isEmpty())
    eraseKey(node);
  return running_.addWaiter(waiter, listener);
}

i32 CUpdateNotifier::getListenerCount(i64 key) {
  std::lock_guard guard(mutex_);
  const ListenerSet* set = listeners_.lookup(key);
  return set != nullptr ? set->count() : 0;
}

void CUpdateNotifier::eraseKey(CTreeMap<i64, ListenerSet>::Node* node) {
  listeners_.removeNode(node);
  CTreeMap<i64, ListenerSet>::freeNode(node);
  listeners_.adjustCount(-1);
}

//==== CUpdateListener

CUpdateListener::~CUpdateListener() {
  std::unique_lock lock(mutex_);
  detach(lock);
}

void CUpdateListener::setNotifier(CUpdateNotifier* notifier, const CUpdateItem& item) {
  std::unique_lock lock(mutex_);
  detach(lock);
  notifier_ = notifier;
  if (notifier == nullptr)
    return;
  NotifierShard& shard = shardOf(notifier);
  std::lock_guard shardGuard(shard.mutex);
  if (shard.live.find(addressOf(notifier)) == nullptr)
    return;
  key_ = notifier->getUpdateKey(item);
  notifier->addListener(this, key_);
  filed_ = true;
}

void CUpdateListener::clearNotifier(CUpdateNotifier* dying) {
  std::lock_guard guard(mutex_);
  if (notifier_ != dying)
    return;
  notifier_ = nullptr;
  filed_ = false;
  released_.notify_all();
}

CUpdateNotifier* CUpdateListener::getNotifier() {
  std::lock_guard guard(mutex_);
  return notifier_;
}

i64 CUpdateListener::getKey() {
  std::lock_guard guard(mutex_);
  return key_;
}

void CUpdateListener::detach(std::unique_lock<std::recursive_mutex>& lock) {
  if (notifier_ == nullptr)
    return;
  if (filed_) {
    CCallsInFlight::CWaiter waiter;
    bool mustWait = false;
    {
      NotifierShard& shard = shardOf(notifier_);
      std::lock_guard shardGuard(shard.mutex);
      if (shard.live.find(addressOf(notifier_)) != nullptr) {
        mustWait = notifier_->removeListener(this, key_, waiter);
        filed_ = false;
      }
    }
    // An update running on another thread ends before this listener moves on
    // or goes; the notifier lives at least as long as its walk.
    if (mustWait)
      CCallsInFlight::wait(waiter);
    // Still filed with a notifier that left the table: it is being destroyed
    // and will clear this listener; until then it may touch it.
    released_.wait(lock, [this] { return !filed_; });
  }
  notifier_ = nullptr;
}

} // namespace kel
