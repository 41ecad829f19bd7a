#include "Audio/Params/CAudioParamCollector.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/System/CMainLoop.h"
#include "Core/Tree/CObjectLookup.h"

#include <algorithm>
#include <new>

namespace kel {

//==== queued changes

CAudioParamQueuedChange* CAudioParamQueuedChange::create(CAudioParam* param,
                                                         const CAudioParamChange& change) {
  return create(param, change, param != nullptr ? param->getChangeSerial() : 0);
}

CAudioParamQueuedChange* CAudioParamQueuedChange::create(CAudioParam* param, const CAudioParamChange& change,
                                                         u64 serial) {
  auto* record = new CAudioParamQueuedChange();
  record->param_ = param;
  record->serial_ = serial;
  record->change_ = change;
  const bool hasValues = change.values != nullptr && change.count > 0 && change.elementSize > 0;
  if (hasValues) {
    const i32 n = change.count * change.elementSize;
    record->values_.setCount(n);
    for (i32 i = 0; i < n; ++i)
      record->values_[i] = record->takeValue(change, change.values[i]);
  }
  record->rebind();
  if (!hasValues)
    record->change_.values = nullptr;
  return record;
}

f64 CAudioParamQueuedChange::takeValue(const CAudioParamChange& from, f64 v) {
  if (from.dataType == kAudioParamFloat)
    return v;
  if (from.dataItems == nullptr)
    return 0.0;
  return static_cast<f64>(dataItems_.copyItem(CAudioParamStorage::valueToId(v), *from.dataItems));
}

void CAudioParamQueuedChange::rebind() noexcept {
  change_.values = values_.count() > 0 ? values_.data() : nullptr;
  change_.dataItems = &dataItems_;
}

bool CAudioParamQueuedChange::mergeFrom(const CAudioParamChange& c) {
  if (c.group == CAudioParamChange::kLayoutGroup || isLayoutRecord() || c.group != change_.group)
    return false;
  if (c.getLayout() != change_.getLayout() || change_.elementSize <= 0)
    return false;
  if (c.first < 0 || c.count < 0 || (c.count > 0 && c.values == nullptr))
    return false;

  const i32 qf = change_.first;
  const i32 qc = change_.count;
  const i32 qe = qf + qc;
  const i32 cf = c.first;
  const i32 cc = c.count;
  const i32 ce = cf + cc;
  i32 nf = 0;
  i32 nc = 0;
  bool resize = change_.resize;
  if (cf <= qf) {
    if (c.resize) {
      nf = cf;
      nc = cc;
      resize = true;
    } else if (ce < qf) {
      return false; // a gap would be left between the two runs
    } else if (cc >= qc + qf - cf) {
      nf = cf;
      nc = cc;
    } else {
      nf = cf;
      nc = qc + qf - cf;
    }
  } else {
    if (cf > qe)
      return false;
    nf = qf;
    if (c.resize) {
      nc = cf - qf + cc;
      resize = true;
    } else {
      nc = std::max(qc, cf - qf + cc);
    }
  }

  // The new run element by element: c's values where c reaches, this
  // record's elsewhere. Items of this record's elements that c overwrites or
  // a resize drops go; c's items are cloned into this record's table.
  const i32 es = change_.elementSize;
  const bool items = change_.dataType != kAudioParamFloat;
  CSmallArray<f64> merged;
  merged.setCount(nc * es);
  for (i32 e = nf; e < nf + nc; ++e) {
    f64* out = merged.data() + static_cast<std::size_t>(e - nf) * static_cast<std::size_t>(es);
    if (e >= cf && e < ce) {
      for (i32 k = 0; k < es; ++k)
        out[k] = takeValue(c, c.values[static_cast<std::size_t>(e - cf) * static_cast<std::size_t>(es) + k]);
    } else {
      std::copy_n(values_.data() + static_cast<std::size_t>(e - qf) * static_cast<std::size_t>(es), es, out);
    }
  }
  if (items) {
    for (i32 e = qf; e < qe; ++e) {
      const bool kept = e >= nf && e < nf + nc && !(e >= cf && e < ce);
      if (!kept)
        dataItems_.remove(CAudioParamStorage::valueToId(values_[e - qf]));
    }
  }
  values_ = static_cast<CSmallArray<f64>&&>(merged);
  change_.first = nf;
  change_.count = nc;
  change_.resize = resize;
  rebind();
  return true;
}

i32 CAudioParamChangeList::count() const noexcept {
  i32 n = 0;
  for (const CAudioParamQueuedChange* r = first_; r != nullptr; r = r->next_)
    ++n;
  return n;
}

void CAudioParamChangeList::append(CAudioParamQueuedChange* record) noexcept {
  record->next_ = nullptr;
  if (last_ != nullptr)
    last_->next_ = record;
  else
    first_ = record;
  last_ = record;
}

void CAudioParamChangeList::insertAfter(CAudioParamQueuedChange* prev, CAudioParamQueuedChange* record) noexcept {
  if (prev == nullptr) {
    record->next_ = first_;
    first_ = record;
  } else {
    record->next_ = prev->next_;
    prev->next_ = record;
  }
  if (record->next_ == nullptr)
    last_ = record;
}

CAudioParamQueuedChange* CAudioParamChangeList::takeFirst() noexcept {
  CAudioParamQueuedChange* r = first_;
  if (r == nullptr)
    return nullptr;
  first_ = r->next_;
  if (first_ == nullptr)
    last_ = nullptr;
  r->next_ = nullptr;
  return r;
}

void CAudioParamChangeList::appendList(CAudioParamChangeList& other) noexcept {
  if (other.first_ == nullptr)
    return;
  if (last_ != nullptr)
    last_->next_ = other.first_;
  else
    first_ = other.first_;
  last_ = other.last_;
  other.first_ = nullptr;
  other.last_ = nullptr;
}

void CAudioParamChangeList::clear() noexcept {
  CAudioParamQueuedChange* r = first_;
  first_ = nullptr;
  last_ = nullptr;
  while (r != nullptr) {
    CAudioParamQueuedChange* next = r->next_;
    delete r;
    r = next;
  }
}

//==== the main-thread relay

// Posted deliveries carry this record rather than the collector: the collector
// may be released (on the main thread) before a post runs, and then clears
// collector so the late call does nothing. The last reference frees it.
struct CAudioParamCollector::CMainRelay : public CKelMemAllocator {
  std::atomic<CAudioParamCollector*> collector{nullptr};
  std::atomic<i32> references{1};
  // A post is on its way; under the collector's spin lock.
  bool posted = false;

  void release() noexcept {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }
};

//==== the collector

CAudioParamCollector::CAudioParamCollector() {
  relay_ = new CMainRelay();
  relay_->collector.store(this, std::memory_order_release);
}

CAudioParamCollector::~CAudioParamCollector() {
  for (i32 i = sharedParams_.count() - 1; i >= 0; --i)
    delete sharedParams_[i];
  sharedParams_.clear();
  remaps_.clear();

  relay_->collector.store(nullptr, std::memory_order_release);
  relay_->release();
  relay_ = nullptr;
  for (CPendingNotifications* chain : {handedFirst_, pendingFirst_}) {
    while (chain != nullptr) {
      CPendingNotifications* next = chain->next;
      delete chain;
      chain = next;
    }
  }
  handedFirst_ = nullptr;
  handedLast_ = nullptr;
  pendingFirst_ = nullptr;
  pendingLast_ = nullptr;

  freeListenerBlocks();
  registryList_.clear();
  registryMap_.clear();
  params_.clear();
  if (queue_ != nullptr) {
    delete queue_;
    queue_ = nullptr;
  }
  noteWaiting();
}

CError* CAudioParamCollector::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  CAudioEnv* env = nullptr;
  if (CError* error = findObjectByAttr(env, CString("env"), true))
    return KEL_TRACE_CTX(error, getFullName());
  env_ = env;
  {
    std::lock_guard registryGuard(mutex_);
    registriesBound_ = 0;
  }
  // The records the processing thread makes: a block of automation, its
  // filters' changes and what the listeners are to hear of them, waiting for
  // the main thread, never refill a pool class from the system.
  memPoolReserve(sizeof(CAudioParamQueuedChange), kReservedRecords);
  memPoolReserve(sizeof(CAudioParamChangeList), kReservedLists);
  memPoolReserve(sizeof(CPendingNotifications), kReservedLists);
  CSpinLockGuard guard(spinLock_);
  updateBatchCount_ = 0;
  updateDepth_ = 0;
  return nullptr;
}

//==== parameters

CAudioParam* CAudioParamCollector::getParam(const CString& name) {
  std::lock_guard guard(mutex_);
  auto* node = params_.findOrInsert(name);
  CAudioParam& param = node->value;
  if (param.getCollector() == nullptr) {
    param.bind(this, &node->key);
    if (registriesBound_ != 0)
      offerParam(node->key, &param);
  }
  return &param;
}

CAudioParam* CAudioParamCollector::findParam(const CString& name) {
  std::lock_guard guard(mutex_);
  return params_.lookup(name);
}

const CString& CAudioParamCollector::followRemaps(const CString& name) const {
  return CAudioParamRemapDef::followRemaps(name, [this](const CString& n) -> const CString* {
    const CRemapEntry* entry = remaps_.lookup(n);
    return entry != nullptr ? &entry->newName : nullptr;
  });
}

CAudioParam* CAudioParamCollector::getParamRemapped(const CString& name) {
  // A copy: getParam may not keep a reference into the remap table.
  return getParam(CString(followRemaps(name)));
}

i32 CAudioParamCollector::getParamCount() {
  std::lock_guard guard(mutex_);
  return params_.count();
}

//==== registries

void CAudioParamCollector::addRegistry(CAudioParamRegistry* registry) {
  if (registry == nullptr)
    return;
  std::lock_guard guard(mutex_);
  registryMap_.findOrInsert(-registry->getHierarchyPrefix().length())->value.add(registry);
  rebuildRegistryList();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistry* registry) {
  std::lock_guard guard(mutex_);
  for (auto* node = registryMap_.first(); node != nullptr; node = decltype(registryMap_)::next(node)) {
    CPtrArray<CAudioParamRegistry>& bucket = node->value;
    for (i32 i = 0; i < bucket.count(); ++i) {
      if (bucket[i] == registry) {
        bucket.removeAt(i);
        rebuildRegistryList();
        return;
      }
    }
  }
}

void CAudioParamCollector::rebuildRegistryList() {
  registryList_.clear();
  for (auto* node = registryMap_.first(); node != nullptr; node = decltype(registryMap_)::next(node)) {
    for (CAudioParamRegistry* registry : node->value)
      registryList_.add(registry);
  }
}

CAudioParamRegistry* CAudioParamCollector::findRegistry(const CString& fullName) {
  std::lock_guard guard(mutex_);
  for (CAudioParamRegistry* registry : registryList_) {
    const CString& name = registry->getFullName();
    if (name.length() == fullName.length() && name.startsWith(fullName))
      return registry;
  }
  return nullptr;
}

void CAudioParamCollector::offerParam(const CString& name, CAudioParam* param) {
  for (CAudioParamRegistry* registry : registryList_) {
    if (registry->isEnumerated() && registry->addParam(name, param))
      return;
  }
  for (CAudioParamRegistry* registry : registryList_) {
    if (!registry->isEnumerated())
      registry->addParam(name, param);
  }
}

void CAudioParamCollector::bindRegistries() {
  CPtrArray<CAudioParamRegistry> order;
  {
    std::lock_guard guard(mutex_);
    if (registriesBound_ != 0)
      return;
    registriesBound_ = 1;
    for (auto* node = params_.first(); node != nullptr; node = decltype(params_)::next(node))
      offerParam(node->key, &node->value);
    order = registryList_;
  }
  // Outside the collector mutex: a start-up takes its registry mutex and
  // then creates parameters (collector mutex) like any program change does;
  // holding the collector mutex here would invert that order.
  for (CAudioParamRegistry* registry : order)
    registry->activateStartupProgram();
}

bool CAudioParamCollector::areRegistriesBound() {
  std::lock_guard guard(mutex_);
  return registriesBound_ != 0;
}

i32 CAudioParamCollector::getRegistryCount() {
  std::lock_guard guard(mutex_);
  return registryList_.count();
}

CAudioParamRegistry* CAudioParamCollector::getRegistry(i32 index) {
  std::lock_guard guard(mutex_);
  return index >= 0 && index < registryList_.count() ? registryList_[index] : nullptr;
}

void CAudioParamCollector::addRemap(const CString& oldName, const CString& newName) {
  CRemapEntry& entry = remaps_.findOrInsert(oldName)->value;
  if (entry.count == 0)
    entry.newName = newName;
  ++entry.count;
}

void CAudioParamCollector::removeRemap(const CString& oldName) {
  CRemapEntry* entry = remaps_.lookup(oldName);
  if (entry == nullptr)
    return;
  if (--entry->count <= 0)
    remaps_.remove(oldName);
}

bool CAudioParamCollector::findRemap(const CString& name) const {
  const CRemapEntry* entry = remaps_.lookup(name);
  return entry != nullptr && !CString::equals(entry->newName, name);
}

//==== update scopes, batches and deliveries

void CAudioParamCollector::beginUpdate() noexcept {
  CSpinLockGuard guard(spinLock_);
  ++updateDepth_;
}

void CAudioParamCollector::beginUpdateBatch() noexcept {
  CSpinLockGuard guard(spinLock_);
  ++updateBatchCount_;
}

i32 CAudioParamCollector::getUpdateDepth() noexcept {
  CSpinLockGuard guard(spinLock_);
  return updateDepth_;
}

i32 CAudioParamCollector::getUpdateBatchCount() noexcept {
  CSpinLockGuard guard(spinLock_);
  return updateBatchCount_;
}

void CAudioParamCollector::postNotification(CAudioExtParamHostBridge* target, u32 hostIndex, f64 value) {
  postEntry(CPendingNotification{target, hostIndex, value, nullptr});
}

void CAudioParamCollector::postSharedWork(CSharedParam* shared) {
  postEntry(CPendingNotification{nullptr, 0, 0.0, shared});
}

void CAudioParamCollector::handOverSharedWork(CSharedParam* shared) {
  auto* record = new CPendingNotifications();
  record->entries[record->count++] = CPendingNotification{nullptr, 0, 0.0, shared};
  deliver(record, true);
}

void CAudioParamCollector::postEntry(const CPendingNotification& entry) {
  CPendingNotifications* fresh = nullptr;
  for (;;) {
    {
      CSpinLockGuard guard(spinLock_);
      if (pendingLast_ != nullptr && pendingLast_->count < CPendingNotifications::kEntries) {
        pendingLast_->entries[pendingLast_->count++] = entry;
        break;
      }
      if (fresh != nullptr) {
        fresh->entries[fresh->count++] = entry;
        if (pendingLast_ != nullptr)
          pendingLast_->next = fresh;
        else
          pendingFirst_ = fresh;
        pendingLast_ = fresh;
        fresh = nullptr;
        break;
      }
    }
    // A block is made outside the lock; one made in vain (another thread
    // chained one meanwhile) is freed after it.
    fresh = new CPendingNotifications();
  }
  delete fresh;
}

void CAudioParamCollector::flushNotifications(i32 batch) {
  CPendingNotifications* detached = nullptr;
  for (;;) {
    if (detached != nullptr) {
      deliver(detached);
      detached = nullptr;
    }
    CSpinLockGuard guard(spinLock_);
    const i32 depth = updateDepth_ + batch - 1;
    const i32 batches = updateBatchCount_ - batch;
    if (depth <= 0 && batches <= 0 && pendingFirst_ != nullptr) {
      // The scope (or batch) being ended stays open while its deliveries
      // run, so notifications they cause are delivered by the next pass of
      // this loop, in order, rather than by a nested flush.
      detached = pendingFirst_;
      pendingFirst_ = nullptr;
      pendingLast_ = nullptr;
      continue;
    }
    updateDepth_ = depth;
    updateBatchCount_ = batches;
    break;
  }
}

void CAudioParamCollector::deliver(CPendingNotifications* chain, bool handOver) {
  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr || (!handOver && loop->isMainThread())) {
    deliverHandedOver(); // values handed over earlier go first
    deliverChain(chain);
    return;
  }
  // The host's component handler is called on the main thread only. A
  // block whose entries fit into the last handed-over one is emptied into
  // it, so a flush per automation value does not keep a block per value
  // waiting for the main thread.
  CPendingNotifications* emptied = nullptr;
  bool post = false;
  {
    CSpinLockGuard guard(spinLock_);
    while (chain != nullptr) {
      CPendingNotifications* block = chain;
      chain = block->next;
      block->next = nullptr;
      if (handedLast_ != nullptr && handedLast_->count + block->count <= CPendingNotifications::kEntries) {
        for (u32 i = 0; i < block->count; ++i)
          handedLast_->entries[handedLast_->count++] = block->entries[i];
        block->next = emptied;
        emptied = block;
        continue;
      }
      if (handedLast_ != nullptr)
        handedLast_->next = block;
      else
        handedFirst_ = block;
      handedLast_ = block;
    }
    if (!relay_->posted) {
      relay_->posted = true;
      post = true;
    }
  }
  while (emptied != nullptr) {
    CPendingNotifications* next = emptied->next;
    delete emptied;
    emptied = next;
  }
  if (post)
    postRelay(loop);
}

void CAudioParamCollector::postRelay(CMainLoop* loop) {
  relay_->references.fetch_add(1, std::memory_order_relaxed);
  // A lock-free post: this may be the audio thread.
  if (!loop->tryPost(&CAudioParamCollector::relayProc, relay_)) {
    // The work stays handed over; the next flush on the main thread, or the
    // next successful post, delivers it (the loop reports the refusal).
    {
      CSpinLockGuard guard(spinLock_);
      relay_->posted = false;
    }
    relay_->release();
  }
}

void CAudioParamCollector::deliverHandedOver() {
  CPendingNotifications* first = nullptr;
  {
    CSpinLockGuard guard(spinLock_);
    first = handedFirst_;
    handedFirst_ = nullptr;
    handedLast_ = nullptr;
    relay_->posted = false;
  }
  deliverChain(first);
  runMainWork();
}

void CAudioParamCollector::deliverChain(CPendingNotifications* chain) {
  while (chain != nullptr) {
    for (u32 i = 0; i < chain->count; ++i) {
      const CPendingNotification& entry = chain->entries[i];
      if (entry.shared != nullptr)
        entry.shared->runWork();
      else if (entry.target != nullptr)
        entry.target->setHostValue(entry.hostIndex, entry.value);
    }
    CPendingNotifications* next = chain->next;
    delete chain;
    chain = next;
  }
}

void CAudioParamCollector::relayProc(void* context) {
  auto* relay = static_cast<CMainRelay*>(context);
  if (CAudioParamCollector* collector = relay->collector.load(std::memory_order_acquire))
    collector->deliverHandedOver();
  relay->release();
}

//==== the change queue
//
// Every section under the environment's spin lock is a few pointer moves:
// appending a record or a list, detaching or splicing a list. The work that
// walks lists (folding a change into the queue while processing is stopped,
// putting held changes back in the order they were made) runs outside it,
// on a detached list, under the merge mutex, which the processing thread
// never takes.

void CAudioParamCollector::queueChange(CAudioParam* param, const CAudioParamChange& change, bool immediate) {
  if (immediate) {
    dispatchChange(param, change);
    return;
  }
  CAudioParamChangeList one;
  one.add(param, change);
  mergeChanges(one);
}

void CAudioParamCollector::mergeChanges(CAudioParamChangeList& list) {
  if (list.isEmpty())
    return;
  // The processing thread only appends; the others fold into the queue
  // while processing is stopped.
  if (!appendToQueue(list, !CAudioParamRealtimeScope::isActive()))
    foldIntoQueue(list);
}

bool CAudioParamCollector::appendToQueue(CAudioParamChangeList& list, bool mayFold) {
  CAudioParamChangeList* fresh = nullptr; // made outside the lock when the queue has no list
  bool folds = false;
  for (bool done = false; !done;) {
    {
      CSpinLockGuard guard(queueLock());
      done = true;
      if (heldCount_ > 0) {
        held_.appendList(list);
      } else if (mayFold && !isProcessingLocked()) {
        folds = true;
      } else if (queue_ != nullptr || fresh != nullptr) {
        if (queue_ == nullptr)
          std::swap(queue_, fresh);
        queue_->appendList(list);
        noteWaiting();
      } else {
        done = false;
      }
    }
    if (!done)
      fresh = new CAudioParamChangeList();
  }
  delete fresh;
  return !folds;
}

void CAudioParamCollector::foldIntoQueue(CAudioParamChangeList& list) {
  std::lock_guard<std::mutex> merge(mergeMutex_);
  CAudioParamChangeList* queue = detachForFolding();
  foldList(*queue, list);
  reattachFolded(queue);
}

CAudioParamChangeList* CAudioParamCollector::detachForFolding() {
  CAudioParamChangeList* queue = nullptr;
  {
    CSpinLockGuard guard(queueLock());
    queue = queue_;
    queue_ = nullptr;
    folding_ = true;
    noteWaiting();
  }
  return queue != nullptr ? queue : new CAudioParamChangeList();
}

void CAudioParamCollector::reattachFolded(CAudioParamChangeList* queue) noexcept {
  CAudioParamChangeList* arrived = nullptr;
  {
    CSpinLockGuard guard(queueLock());
    // Whatever was appended meanwhile came after the detached records.
    arrived = queue_;
    if (arrived != nullptr)
      queue->appendList(*arrived);
    queue_ = queue;
    folding_ = false;
    noteWaiting();
  }
  delete arrived;
}

void CAudioParamCollector::foldList(CAudioParamChangeList& queue, CAudioParamChangeList& list) {
  if (list.isEmpty())
    return;
  if (queue.isEmpty()) {
    // An empty queue takes the list as it is.
    queue.appendList(list);
    return;
  }
  CAudioParamChangeList folded; // records merged into others, freed at the end
  if (list.getFirst() == list.getLast()) {
    // One change: its candidate is found by walking the queue once.
    CAudioParamQueuedChange* r = list.takeFirst();
    CAudioParamQueuedChange* candidate = mergeCandidate(queue, r->getChange(), r->getParam());
    if (candidate != nullptr && candidate->mergeFrom(r->getChange()))
      folded.append(r);
    else
      queue.append(r);
    return;
  }
  // Per parameter and group, the last change after the parameter's last
  // layout record: the only candidate a later change may merge into.
  CMergeIndex index;
  for (CAudioParamQueuedChange* r = queue.getFirst(); r != nullptr; r = r->getNext())
    indexRecord(index, r);
  while (CAudioParamQueuedChange* r = list.takeFirst()) {
    if (!r->isLayoutRecord()) {
      auto* groups = index.lookup(r->getParam());
      CAudioParamQueuedChange** candidate = groups != nullptr ? groups->lookup(r->getChange().group) : nullptr;
      if (candidate != nullptr && (*candidate)->mergeFrom(r->getChange())) {
        folded.append(r);
        continue;
      }
    }
    queue.append(r);
    indexRecord(index, r);
  }
}

CAudioParamQueuedChange* CAudioParamCollector::mergeCandidate(const CAudioParamChangeList& list,
                                                              const CAudioParamChange& c,
                                                              const CAudioParam* param) noexcept {
  if (c.group == CAudioParamChange::kLayoutGroup)
    return nullptr;
  CAudioParamQueuedChange* candidate = nullptr;
  for (CAudioParamQueuedChange* r = list.getFirst(); r != nullptr; r = r->getNext()) {
    if (r->getParam() != param)
      continue;
    if (r->isLayoutRecord())
      candidate = nullptr;
    else if (r->getChange().group == c.group)
      candidate = r;
  }
  return candidate;
}

void CAudioParamCollector::indexRecord(CMergeIndex& index, CAudioParamQueuedChange* r) {
  auto& groups = index.findOrInsert(r->getParam())->value;
  if (r->isLayoutRecord())
    groups.clear();
  else
    groups.findOrInsert(r->getChange().group)->value = r;
}

void CAudioParamCollector::holdChanges() noexcept {
  CSpinLockGuard guard(queueLock());
  ++heldCount_;
}

void CAudioParamCollector::releaseHeldChanges() {
  std::lock_guard<std::mutex> merge(mergeMutex_);
  CAudioParamChangeList held;
  {
    CSpinLockGuard guard(queueLock());
    if (heldCount_ > 1) {
      --heldCount_;
      return;
    }
    held.appendList(held_);
  }
  CAudioParamChangeList ordered;
  orderBySerial(held, ordered);

  CAudioParamChangeList* fresh = new CAudioParamChangeList(); // in case the queue has none
  CAudioParamChangeList* queue = nullptr;
  {
    CSpinLockGuard guard(queueLock());
    --heldCount_;
    // Changes held meanwhile were made after the ones put in order.
    ordered.appendList(held_);
    if (heldCount_ > 0) {
      // Held again already: they wait for that hold's end.
      held_.appendList(ordered);
    } else if (isProcessingLocked() || CAudioParamRealtimeScope::isActive()) {
      // In one step, so a change queued after the release lands behind them.
      if (queue_ == nullptr) {
        queue_ = fresh;
        fresh = nullptr;
      }
      queue_->appendList(ordered);
    } else {
      queue = queue_ != nullptr ? queue_ : fresh;
      if (queue == fresh)
        fresh = nullptr;
      queue_ = nullptr;
      folding_ = true;
    }
    noteWaiting();
  }
  delete fresh;
  if (queue == nullptr)
    return;
  foldList(*queue, ordered);
  reattachFolded(queue);
}

void CAudioParamCollector::orderBySerial(CAudioParamChangeList& from, CAudioParamChangeList& to) noexcept {
  // Changes that came straight from their parameters are in the order each
  // parameter made them; a record of an operation's list made before some
  // of them (its operation let go of the parameter before handing the list
  // over) goes in front of the first one made after it.
  while (CAudioParamQueuedChange* r = from.takeFirst()) {
    CAudioParamQueuedChange* prev = nullptr;
    CAudioParamQueuedChange* at = to.getFirst();
    while (at != nullptr && !(at->getParam() == r->getParam() && at->getSerial() > r->getSerial())) {
      prev = at;
      at = at->getNext();
    }
    if (at == nullptr)
      to.append(r);
    else
      to.insertAfter(prev, r);
  }
}

CAudioParamChangeList* CAudioParamCollector::takeQueue() noexcept {
  CSpinLockGuard guard(queueLock());
  return detachQueue();
}

CAudioParamChangeList* CAudioParamCollector::detachQueue() noexcept {
  // While another thread folds into it, the queue waits for a later sub-block.
  if (folding_)
    return nullptr;
  CAudioParamChangeList* list = queue_;
  queue_ = nullptr;
  noteWaiting();
  return list;
}

void CAudioParamCollector::freeQueue(CAudioParamChangeList* list) noexcept {
  delete list;
}

void CAudioParamCollector::processWaiting() noexcept {
  // Nothing deferred, as in almost every sub-block: the queue goes out in the
  // section that looked. Deferred changes are applied first and the queue is
  // taken after them, so the changes they queue are dispatched with it.
  CAudioParamChangeList* list = nullptr;
  bool deferred = false;
  {
    CSpinLockGuard guard(queueLock());
    deferred = !deferred_.isEmpty();
    if (!deferred)
      list = detachQueue();
  }
  if (deferred) {
    applyDeferredChanges();
    list = takeQueue();
  }
  if (list == nullptr)
    return;
  dispatchProcessChanges(*list);
  freeQueue(list);
}

//==== deferred changes and work for the main thread

void CAudioParamCollector::deferChange(CAudioParam* param, const CAudioParamChange& change) {
  // The serial is not read: another thread may be changing the parameter.
  CAudioParamQueuedChange* record = CAudioParamQueuedChange::create(param, change, 0);
  param->deferredCount_.fetch_add(1, std::memory_order_relaxed);
  CSpinLockGuard guard(queueLock());
  deferred_.append(record);
  noteWaiting();
}

void CAudioParamCollector::applyDeferredChanges() noexcept {
  CAudioParamChangeList list;
  {
    CSpinLockGuard guard(queueLock());
    if (deferred_.isEmpty())
      return;
    list.appendList(deferred_);
    noteWaiting();
  }
  const bool realtime = CAudioParamRealtimeScope::isActive();
  // Parameters whose scope is still held: their later changes wait too.
  constexpr i32 kMaxBlocked = 32;
  const CAudioParam* blocked[kMaxBlocked] = {};
  i32 blockedCount = 0;
  bool allBlocked = false;
  auto isBlocked = [&](const CAudioParam* param) {
    if (allBlocked)
      return true;
    for (i32 i = 0; i < blockedCount; ++i)
      if (blocked[i] == param)
        return true;
    return false;
  };
  CAudioParamChangeList kept;
  while (CAudioParamQueuedChange* r = list.takeFirst()) {
    CAudioParam* param = r->getParam();
    if (!isBlocked(param)) {
      CAudioParamUpdateLock lock;
      bool held = true;
      if (realtime)
        held = CAudioParam::tryLockUpdate(&lock, param, nullptr);
      else
        CAudioParam::lockUpdate(&lock, param, nullptr);
      if (held) {
        param->deferredCount_.fetch_sub(1, std::memory_order_relaxed);
        param->applyChange(r->getChange(), &lock, CAudioParamChangeContext{});
        CAudioParam::unlockUpdate(&lock);
        delete r;
        continue;
      }
      if (blockedCount < kMaxBlocked)
        blocked[blockedCount++] = param;
      else
        allBlocked = true;
    }
    kept.append(r);
  }
  if (kept.isEmpty())
    return;
  CSpinLockGuard guard(queueLock());
  kept.appendList(deferred_);
  deferred_.appendList(kept);
  noteWaiting();
}

bool CAudioParamCollector::handChangeToMainThread(CAudioParam* param, const CAudioParamChange& change) {
  // The serial is not read: another thread may be changing the parameter.
  return handToMainThread(param, change, 0, true);
}

bool CAudioParamCollector::handNotificationToMainThread(CAudioParam* param, const CAudioParamChange& change) {
  // Also when the processing thread is the main thread (an offline host
  // processes on the thread that loaded the plug-in): notifying takes the
  // notifier's mutex once per listener, and an editor's or a timer's thread
  // can hold it. The listeners hear the values at the loop's next turn.
  return handToMainThread(param, change, param->getChangeSerial(), false);
}

bool CAudioParamCollector::handToMainThread(CAudioParam* param, const CAudioParamChange& change, u64 serial,
                                            bool apply) {
  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr || (apply && loop->isMainThread()))
    return false;
  if (!apply && change.dataType == kAudioParamFloat) {
    // Listeners follow a state: a float change from the same source joins
    // the parameter's record still waiting, so a main thread that falls
    // behind keeps about one record per parameter instead of one per value.
    CSpinLockGuard guard(spinLock_);
    CAudioParamQueuedChange* waiting = param->heardPass_ == mainWorkPass_ ? param->heardPending_ : nullptr;
    if (waiting != nullptr && waiting->getChange().source == change.source && waiting->mergeFrom(change)) {
      waiting->setSerial(serial);
      return true;
    }
  }
  CAudioParamQueuedChange* record = CAudioParamQueuedChange::create(param, change, serial);
  record->setAppliedOnMainThread(apply);
  bool post = false;
  {
    CSpinLockGuard guard(spinLock_);
    mainWork_.append(record);
    if (!apply) {
      param->heardPending_ = record;
      param->heardPass_ = mainWorkPass_;
    }
    if (!relay_->posted) {
      relay_->posted = true;
      post = true;
    }
  }
  if (post)
    postRelay(loop);
  return true;
}

void CAudioParamCollector::runMainWork() {
  // A pass already running on this (the main) thread takes what arrives
  // meanwhile: a nested pass would put it before the records in hand.
  if (mainWorkRunning_.exchange(true, std::memory_order_acquire))
    return;
  // The host values the listeners post go out together once every record
  // is through.
  beginUpdateBatch();
  for (;;) {
    CAudioParamChangeList list;
    {
      CSpinLockGuard guard(spinLock_);
      list.appendList(mainWork_);
      // The parameters' waiting records are out of reach from now on.
      ++mainWorkPass_;
    }
    if (list.isEmpty())
      break;
    while (CAudioParamQueuedChange* r = list.takeFirst()) {
      CAudioParam* param = r->getParam();
      if (r->isAppliedOnMainThread()) {
        CAudioParamScope scope(param, nullptr);
        param->applyChange(r->getChange(), scope.get(), CAudioParamChangeContext{});
      } else {
        param->notifyHandedOver(r->getChange(), r->getSerial(), nullptr);
      }
      delete r;
    }
  }
  endUpdateBatch();
  mainWorkRunning_.store(false, std::memory_order_release);
}

void CAudioParamCollector::dispatchProcessChanges(const CAudioParamChangeList& list) noexcept {
  for (const CAudioParamQueuedChange* r = list.getFirst(); r != nullptr; r = r->getNext())
    dispatchChange(r->getParam(), r->getChange());
}

namespace {

bool listenerMatches(const CAudioParamProcessListener& node, const CAudioParamChange& change) noexcept {
  if (change.group == CAudioParamChange::kLayoutGroup)
    return true;
  const bool groupPasses =
      node.group == -1 || node.group == change.group || (change.singleGroup && change.group == 0);
  if (!groupPasses)
    return false;
  if (node.element == -1 || (change.singleElement && change.first == 0))
    return true;
  return node.element >= change.first && (change.resize || node.element < change.first + change.count);
}

} // namespace

void CAudioParamCollector::dispatchChange(CAudioParam* param, const CAudioParamChange& change) noexcept {
  param->getProcessValues().applyChange(change);
  const u32 bit = change.group == CAudioParamChange::kLayoutGroup
                      ? 0xFFFFFFFFu
                      : (1u << (static_cast<u32>(change.group) & 31u));
  for (CAudioParamProcessListener* node = param->getFirstProcessListener(); node != nullptr;
       node = node->next) {
    if (!listenerMatches(*node, change))
      continue;
    // A subscriber that has not yet read its flag keeps the groups flagged
    // before: replacing its mask would lose their changes.
    if (*node->changedFlag != 0)
      *node->groupMask |= bit;
    else
      *node->groupMask = bit;
    *node->changedFlag = 1;
  }
}

CSpinLock& CAudioParamCollector::queueLock() noexcept {
  return env_ != nullptr ? env_->getLock() : ownQueueLock_;
}

bool CAudioParamCollector::isProcessingLocked() const noexcept {
  return env_ != nullptr && env_->isProcessing();
}

//==== process-listener nodes

CAudioParamProcessListener* CAudioParamCollector::takeListenerNode() {
  if (freeNodes_ == nullptr)
    growListenerPool(nodeCount_ + kListenerBlockNodes);
  CAudioParamProcessListener* node = freeNodes_;
  freeNodes_ = node->next;
  *node = CAudioParamProcessListener{};
  return node;
}

void CAudioParamCollector::releaseListenerNode(CAudioParamProcessListener* node) noexcept {
  *node = CAudioParamProcessListener{};
  node->next = freeNodes_;
  freeNodes_ = node;
}

void CAudioParamCollector::growListenerPool(u32 count) {
  const i32 wanted =
      static_cast<i32>((static_cast<u64>(count) + kListenerBlockNodes - 1) / kListenerBlockNodes);
  while (blockCount_ < wanted) {
    auto* block = static_cast<CAudioParamProcessListener*>(
        memPoolAllocLarge(sizeof(CAudioParamProcessListener) * kListenerBlockNodes));
    // Pushed in index order, so the block's last node is handed out first.
    for (u32 i = 0; i < kListenerBlockNodes; ++i) {
      CAudioParamProcessListener* node = new (block + i) CAudioParamProcessListener{};
      node->next = freeNodes_;
      freeNodes_ = node;
    }
    blocks_.add(block);
    ++blockCount_;
    nodeCount_ += kListenerBlockNodes;
  }
  // Trailing blocks go only while every node of theirs is free: a node in
  // use belongs to a process that still reads through it.
  while (blockCount_ > wanted) {
    CAudioParamProcessListener* block = blocks_[blockCount_ - 1];
    const auto inBlock = [block](const CAudioParamProcessListener* node) {
      return node >= block && node < block + kListenerBlockNodes;
    };
    u32 freeInBlock = 0;
    for (const CAudioParamProcessListener* node = freeNodes_; node != nullptr; node = node->next)
      freeInBlock += inBlock(node) ? 1u : 0u;
    if (freeInBlock != kListenerBlockNodes)
      break;
    CAudioParamProcessListener** link = &freeNodes_;
    while (*link != nullptr) {
      if (inBlock(*link))
        *link = (*link)->next;
      else
        link = &(*link)->next;
    }
    memPoolFree(block);
    blocks_.removeAt(blockCount_ - 1);
    --blockCount_;
    nodeCount_ -= kListenerBlockNodes;
  }
}

void CAudioParamCollector::freeListenerBlocks() noexcept {
  for (i32 i = 0; i < blockCount_; ++i)
    memPoolFree(blocks_[i]);
  blocks_.clear();
  blockCount_ = 0;
  nodeCount_ = 0;
  freeNodes_ = nullptr;
}

//==== shared parameters

void CAudioParamCollector::addSharedParam(const CString& name, CAppData& store, const CString& entryName) {
  auto* shared = new CSharedParam();
  sharedParams_.add(shared);
  shared->bind(*this, name, store, entryName);
}

namespace {

// Element 0 of group 0 of the main storage; null when there is none.
const f64* firstValueOfGroup0(const CAudioParamStorage& values) noexcept {
  if (!values.hasLayout() || values.getGroupCount() < 1 || values.getElementCount(0) < 1)
    return nullptr;
  return values.getGroupValues(0);
}

} // namespace

CAudioParamCollector::CSharedParam::~CSharedParam() {
  dataListener_.setNotifier(nullptr, 0);
  setNotifier(nullptr, 0);
}

void CAudioParamCollector::CSharedParam::bind(CAudioParamCollector& collector, const CString& name,
                                              CAppData& store, const CString& entryName) {
  collector_ = &collector;
  store_ = &store;
  entryName_ = entryName;
  param_ = collector.getParam(name);
  {
    CAudioParamScope scope(param_, nullptr);
    const CAudioParamStorage& values = param_->getValues();
    const CAudioParamInfo* info = param_->getInfo();
    if (values.hasLayout() && values.getDefaultCount() > 0) {
      const f64 first = values.getDefaults()[0];
      if (values.getDataType() == kAudioParamString) {
        fallbackText_ = values.getDataItems().getString(CAudioParamStorage::valueToId(first));
      } else if (values.getDataType() == kAudioParamFloat && info != nullptr &&
                 info->getConverter(0) != nullptr) {
        fallbackText_ = info->getConverter(0)->realToText(*info, 0, values.getDataItems(),
                                                          CAudioParamConverter::kTextModeNormal, first);
      }
    }
  }
  // Outside the scope: attaching takes the notifiers' mutexes.
  setNotifier(&collector, CUpdateItem(static_cast<const void*>(param_)));
  loadFromStore();
  dataListener_.setOwner(this);
  dataListener_.setNotifier(store_, CUpdateItem(entryName_));
}

void CAudioParamCollector::CSharedParam::loadFromStore() {
  if (param_ == nullptr || store_ == nullptr)
    return;
  CAudioParamScope scope(param_, nullptr);
  const CAudioParamStorage& values = param_->getValues();
  if (!values.hasLayout())
    return;
  const CAudioParamChangeContext context;
  switch (values.getDataType()) {
  case kAudioParamFloat: {
    const CAudioParamInfo* info = param_->getInfo();
    const CAudioParamConverter* converter = info != nullptr ? info->getConverter(0) : nullptr;
    if (converter == nullptr)
      return;
    CString text;
    CAppData::readString(text, *store_, entryName_, fallbackText_);
    bool readable = false;
    const f64 value = converter->textToReal(*info, 0, text, &readable);
    if (readable)
      param_->setValue(0, this, scope.get(), value);
    return;
  }
  case kAudioParamString: {
    CString text;
    CAppData::readString(text, *store_, entryName_, fallbackText_);
    param_->setString(0, 0, text, this, scope.get(), context);
    return;
  }
  case kAudioParamRaw: {
    CByteBuffer bytes;
    store_->getData(entryName_, bytes, kAppDataTagData, false);
    if (bytes.size() > 0)
      param_->setRaw(0, 0, bytes, this, scope.get(), context);
    return;
  }
  default:
    return;
  }
}

void CAudioParamCollector::CSharedParam::writeToStore() {
  if (param_ == nullptr || store_ == nullptr)
    return;
  // Read under the scope, written after it: the store's listeners take other
  // parameters' scopes.
  i32 dataType = kAudioParamFloat;
  CString text;
  CByteBuffer bytes;
  {
    CAudioParamScope scope(param_, nullptr);
    const CAudioParamStorage& values = param_->getValues();
    const f64* first = firstValueOfGroup0(values);
    if (first == nullptr)
      return;
    dataType = values.getDataType();
    switch (dataType) {
    case kAudioParamFloat: {
      const CAudioParamInfo* info = param_->getInfo();
      const CAudioParamConverter* converter = info != nullptr ? info->getConverter(0) : nullptr;
      if (converter == nullptr)
        return;
      text = converter->realToText(*info, 0, values.getDataItems(), CAudioParamConverter::kTextModeNormal, *first);
      break;
    }
    case kAudioParamString:
      text = values.getDataItems().getString(CAudioParamStorage::valueToId(*first));
      break;
    case kAudioParamRaw:
      bytes = values.getDataItems().getRaw(CAudioParamStorage::valueToId(*first));
      break;
    default:
      return;
    }
  }
  if (dataType == kAudioParamRaw)
    store_->setData(entryName_, bytes, this, kAppDataTagData);
  else
    CAppData::writeString(*store_, entryName_, text, this);
}

void CAudioParamCollector::CSharedParam::requestWork(u32 bits) {
  if (collector_ == nullptr || work_.fetch_or(bits, std::memory_order_acq_rel) != 0)
    return; // already on its way
  if (bits == kWrite)
    collector_->postSharedWork(this);
  else
    collector_->handOverSharedWork(this);
}

void CAudioParamCollector::CSharedParam::runWork() {
  // Running keeps the word non-zero, so marks made meanwhile post nothing:
  // this run does them after its own work. A run nested in this one (the
  // scope the write reads under delivers what was posted meanwhile as it
  // ends) would store a newer value before this run stores the older one,
  // and a run beside it on another thread could do the same.
  u32 bits = work_.exchange(kRunning, std::memory_order_acq_rel) & ~kRunning;
  for (;;) {
    if ((bits & kWrite) != 0)
      writeToStore();
    else if ((bits & kLoad) != 0)
      loadFromStore();
    u32 expected = kRunning;
    if (work_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_acquire))
      return;
    if (CMainLoop::getMain() != nullptr) {
      // Marked meanwhile: done at the loop's next turn, so a stream of
      // changes never holds the main thread here.
      work_.fetch_and(~kRunning, std::memory_order_acq_rel);
      collector_->handOverSharedWork(this);
      return;
    }
    bits = work_.exchange(kRunning, std::memory_order_acq_rel) & ~kRunning;
  }
}

void CAudioParamCollector::CSharedParam::update(const CUpdateRecord* record) {
  const auto* notification = static_cast<const CAudioParamNotification*>(record);
  if (notification == nullptr || notification->source == this || param_ == nullptr || store_ == nullptr)
    return;
  requestWork(kWrite);
}

void CAudioParamCollector::CSharedParam::CDataListener::update(const CUpdateRecord* record) {
  CSharedParam* owner = getOwner();
  if (owner == nullptr || (record != nullptr && record->sender == owner))
    return;
  owner->requestWork(kLoad);
}

//==== creators

const CCreatorEntry kAudioParamCollectorCreatorTable[] = {
    {"audio:param-collector", &createObjectOf<CAudioParamCollector>, &CObject::registerClassInfo},
    {"audio:audio-env", &createObjectOf<CAudioEnv>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
