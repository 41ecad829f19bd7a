#pragma once
// CAudioParamCollector ("audio:param-collector"): the owner of every parameter
// of one plug-in instance, and the hub through which their changes travel.
//
// What it does:
//   - finds or creates parameters by name (getParam), following the remap
//     table from old to new names (getParamRemapped);
//   - is the update notifier under which every applied change of a parameter
//     is reported synchronously, keyed by the CAudioParam address;
//   - counts open update scopes and update batches, and delivers the
//     notifications posted for the host when the last one closes;
//   - keeps the queue of changes for the audio side and, at each sub-block,
//     applies them to the process values and flags the listening processes;
//   - pools the process-listener nodes;
//   - mirrors chosen parameters into application data (shared parameters).
//
// The road of a change:
//   main or audio thread        CAudioParam::applyChange (inside an update scope)
//     stores it, queueChange    a pooled copy enters the queue (merged with
//                               the last one of its parameter and group while
//                               processing is stopped)
//     notifyListeners           host-visible parameters post host values
//   last scope or batch closes  flushNotifications: the posted values reach
//                               their host bridges (on the main thread; see
//                               below)
//   next audio sub-block        takeQueue + dispatchProcessChanges + freeQueue
//                               (or processQueue, which does all three)
//
// Real time: dispatchProcessChanges works on a detached list without any lock
// and allocates nothing for float changes within a group's present elements;
// the detach is one short section under the environment's spin lock, and
// no section under that lock does more than move a few pointers. Host
// bridges (the host's component handler behind them) are called on the main
// thread only: a flush that ends on another thread while a main loop is
// installed (CMainLoop::getMain) hands its deliveries to the main thread with
// one lock-free post (CMainLoop::tryPost), and a later flush on the main
// thread first delivers what was handed over, so the host hears every value
// in posting order. Without a main loop (tools, tests) deliveries run on the
// flushing thread. The processing thread (CAudioParamRealtimeScope) only
// tries a parameter's update scope and defers its change here when another
// thread holds it (applyDeferredChanges retries at each sub-block), and,
// with a main loop, hands what the listeners are to hear (also when it is
// the main thread itself, as in an offline host), and the changes of
// parameters that select presets, to the main thread the same way. Its
// change therefore takes spin locks and pool blocks (queued copies,
// notification blocks: set-up reserves their classes with memPoolReserve),
// no mutex, and makes no system call.
//
// Group masks of the listening processes: the first matching change after a
// process cleared its changed flag replaces the slot's mask with its group
// bit; later ones OR their bits in, so two changes of different groups in one
// sub-block leave both bits set.
//
// Ownership: the collector owns its parameters (held in the map nodes, never
// moved), the queue and its records, the pending notifications, the listener
// node blocks and the shared parameters. Parameters must not outlive it;
// process-listener nodes must have been returned before it is destroyed.
//
// Threads: getParam and the remap table on the thread that builds the
// instance; queueChange, postNotification and the update counters from any
// thread; dispatchProcessChanges on the audio thread. Locks: the collector
// mutex (recursive: parameter map), the spin lock (depth, batch count,
// pending notifications, work for the main thread), the environment's spin
// lock (queue, held and deferred changes), the merge mutex (folding; taken
// before the environment's spin lock, never inside a spin lock), the
// listener pool spin lock (pool and the parameters' listener lists). Never
// more than one spin lock at a time.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Core/System/CAppData.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"
#include "Platform/CSpinLock.h"

#include <atomic>
#include <mutex>

namespace kel {

class CAudioEnv;
class CMainLoop;
class CAudioExtParamHostBridge;
class CAudioParamRegistry;

//==== queued changes

// A copy of one change waiting for the audio side. Its change record points
// at the copy's own values and data items, so the original may go away.
// A change of no elements keeps no values.
class CAudioParamQueuedChange : public CKelMemAllocator {
public:
  // A pooled copy of change for param; string and raw items are cloned into
  // the copy's own table under new ids. The serial is the parameter's (read
  // under its scope) or the one given.
  static CAudioParamQueuedChange* create(CAudioParam* param, const CAudioParamChange& change);
  static CAudioParamQueuedChange* create(CAudioParam* param, const CAudioParamChange& change, u64 serial);

  ~CAudioParamQueuedChange() override = default;
  CAudioParamQueuedChange(const CAudioParamQueuedChange&) = delete;
  CAudioParamQueuedChange& operator=(const CAudioParamQueuedChange&) = delete;

  CAudioParam* getParam() const noexcept { return param_; }
  // The parameter's change serial when the change was made (of the last
  // change merged into the record).
  u64 getSerial() const noexcept { return serial_; }
  void setSerial(u64 serial) noexcept { serial_ = serial; }
  const CAudioParamChange& getChange() const noexcept { return change_; }
  CAudioParamQueuedChange* getNext() const noexcept { return next_; }
  bool isLayoutRecord() const noexcept { return change_.group == CAudioParamChange::kLayoutGroup; }
  // Work handed to the main thread: the change is applied there (true) or
  // only heard by the listeners (false).
  bool isAppliedOnMainThread() const noexcept { return appliedOnMainThread_; }
  void setAppliedOnMainThread(bool apply) noexcept { appliedOnMainThread_ = apply; }

  // Folds a later change c of the same parameter and group into this record
  // when the result equals applying both in turn: same layout, element ranges
  // that touch or overlap. False (nothing changed) otherwise.
  bool mergeFrom(const CAudioParamChange& c);

private:
  friend class CAudioParamChangeList;

  CAudioParamQueuedChange() = default;
  // Value v of an element of change with items as a value of this record:
  // items are cloned into dataItems_.
  f64 takeValue(const CAudioParamChange& from, f64 v);
  // Points change_ at the own values and items.
  void rebind() noexcept;

  CAudioParam* param_ = nullptr;
  u64 serial_ = 0;
  CAudioParamChange change_;
  CSmallArray<f64> values_; // 8 doubles inline
  CAudioParamData dataItems_;
  CAudioParamQueuedChange* next_ = nullptr;
  bool appliedOnMainThread_ = false;
};

// A singly linked list of queued changes, oldest first. It owns its records.
// Moving a list hands the records over and leaves the source empty.
class CAudioParamChangeList : public CKelMemAllocator {
public:
  CAudioParamChangeList() noexcept = default;
  ~CAudioParamChangeList() override { clear(); }
  CAudioParamChangeList(const CAudioParamChangeList&) = delete;
  CAudioParamChangeList& operator=(const CAudioParamChangeList&) = delete;

  bool isEmpty() const noexcept { return first_ == nullptr; }
  CAudioParamQueuedChange* getFirst() const noexcept { return first_; }
  CAudioParamQueuedChange* getLast() const noexcept { return last_; }
  i32 count() const noexcept;

  // Appends a copy of change (never merged).
  void add(CAudioParam* param, const CAudioParamChange& change) {
    append(CAudioParamQueuedChange::create(param, change));
  }
  // Takes record over and appends it.
  void append(CAudioParamQueuedChange* record) noexcept;
  // Takes record over and links it after prev (at the front when prev is null).
  void insertAfter(CAudioParamQueuedChange* prev, CAudioParamQueuedChange* record) noexcept;
  // Unlinks and returns the first record (the caller owns it); null when empty.
  CAudioParamQueuedChange* takeFirst() noexcept;
  // Appends every record of other, in order; other is left empty.
  void appendList(CAudioParamChangeList& other) noexcept;
  // Frees every record.
  void clear() noexcept;

private:
  CAudioParamQueuedChange* first_ = nullptr;
  CAudioParamQueuedChange* last_ = nullptr;
};

//==== the collector

class CAudioParamCollector : public CObject, public CUpdateNotifier {
public:
  using CObject::operator new;
  using CObject::operator delete;

  // Listener nodes come in blocks of this many.
  static constexpr u32 kListenerBlockNodes = 256;
  // Free pool blocks init makes sure of for the processing thread's queued
  // records, and for its lists and notification blocks.
  static constexpr u64 kReservedRecords = 2048;
  static constexpr u64 kReservedLists = 64;

  class CSharedParam;

  // One notification for the host, delivered when the last scope or batch
  // closes; or, with shared set, the store work a shared parameter asked for.
  struct CPendingNotification {
    CAudioExtParamHostBridge* target = nullptr;
    u32 hostIndex = 0;
    f64 value = 0.0;
    CSharedParam* shared = nullptr;
  };
  // A block of notifications posted since the last delivery. Blocks are of
  // one fixed size (one pool class, which set-up can reserve) and chained
  // when one fills, so however long a batch holds deliveries back, posting
  // never grows a block into the system allocator.
  struct CPendingNotifications : public CKelMemAllocator {
    static constexpr u32 kEntries = 32;
    CPendingNotification entries[kEntries];
    u32 count = 0;
    CPendingNotifications* next = nullptr; // the next block, then the hand-over queue
  };

  CAudioParamCollector();
  ~CAudioParamCollector() override;

  //==== parameters
  // The parameter of that name, created (empty, without declaration) and
  // bound to this collector when new. Never null.
  CAudioParam* getParam(const CString& name);
  // The parameter of that name when it exists; never creates one.
  CAudioParam* findParam(const CString& name);
  // getParam of the name the remap table leads to from name.
  CAudioParam* getParamRemapped(const CString& name);
  i32 getParamCount();

  //==== registries
  // A registry joins (its initChilds) or leaves (its release). The list is
  // kept longest hierarchy prefix first, registries of one length in order
  // of joining, so the most specific registry is asked first.
  void addRegistry(CAudioParamRegistry* registry);
  void removeRegistry(CAudioParamRegistry* registry);
  // The first registry of the list whose full object name is fullName; or null.
  CAudioParamRegistry* findRegistry(const CString& fullName);
  // Once, after the instance tree is built: offers every parameter to the
  // registries (and every later one as it is created), then starts each
  // registry (activateStartupProgram) in list order.
  void bindRegistries();
  bool areRegistriesBound();
  i32 getRegistryCount();
  CAudioParamRegistry* getRegistry(i32 index);

  //==== remap table (thread that builds the processing graph)
  // Enters oldName -> newName, or counts one more declaration of the pair.
  void addRemap(const CString& oldName, const CString& newName);
  // One declaration fewer of oldName's pair; the pair goes with its last one.
  void removeRemap(const CString& oldName);
  // True when oldName has a pair whose new name differs from it.
  bool findRemap(const CString& name) const;
  // The name the table leads to from name (name itself without a pair).
  const CString& followRemaps(const CString& name) const;

  //==== shared parameters
  // Mirrors the parameter of that name into store under entryName: the
  // stored value is loaded now, every later change of the parameter is
  // written, and writes by others are loaded.
  void addSharedParam(const CString& name, CAppData& store, const CString& entryName);

  //==== update scopes and batches (any thread)
  // An outermost update scope begins (before its parameter's mutex is taken).
  void beginUpdate() noexcept;
  // An update batch begins (preset application, reset, undo step).
  void beginUpdateBatch() noexcept;
  // Ends one update scope (batch 0) or one update batch (batch 1); when it
  // was the last one open, delivers the pending notifications.
  void flushNotifications(i32 batch);
  void endUpdate() { flushNotifications(0); }
  void endUpdateBatch() { flushNotifications(1); }
  // Appends a notification for the host (any thread; pool memory only).
  void postNotification(CAudioExtParamHostBridge* target, u32 hostIndex, f64 value);
  // A shared parameter's store work, delivered like a host notification:
  // posted inside the change's scope (the write of a change), or handed to
  // the main thread at once (the load after a write by someone else, or
  // work marked while the main thread ran the last; without a main loop it
  // runs here). Pool memory only.
  void postSharedWork(CSharedParam* shared);
  void handOverSharedWork(CSharedParam* shared);
  i32 getUpdateDepth() noexcept;
  i32 getUpdateBatchCount() noexcept;

  //==== the change queue
  // Queues a copy of change for the audio side, or, with immediate, applies
  // it to the process values at once (only while not processing).
  void queueChange(CAudioParam* param, const CAudioParamChange& change, bool immediate);
  // Moves every change of list to the end of the queue (merging while
  // processing is stopped, except on the processing thread); list is left
  // empty. While changes are held, the list joins the held changes instead,
  // each record after every held record of its parameter made before it and
  // before every one made after it.
  void mergeChanges(CAudioParamChangeList& list);
  // Held by the threads that fold changes into the queue or put held
  // changes in order, for the length of that work; never taken by the
  // processing thread, nor while a spin lock is held.
  std::mutex& getMergeMutex() noexcept { return mergeMutex_; }
  // Holding changes: from holdChanges until the matching releaseHeldChanges
  // (they nest, across threads too), every change queued or merged waits
  // beside the queue in the order its parameter received it, and the last
  // release moves them all into the queue in one step. An operation that
  // collects its changes in a list of its own (preset activation) holds for
  // its whole length, so an automation change made meanwhile can neither
  // reach the audio side before the operation's older changes of the same
  // parameter nor be followed by them.
  void holdChanges() noexcept;
  void releaseHeldChanges();
  // Detaches the queue under the environment's lock (null when empty, or
  // while another thread folds a change into it). The caller owns the list:
  // dispatch it, then freeQueue it.
  CAudioParamChangeList* takeQueue() noexcept;
  // Applies every change of list to its parameter's process values and flags
  // the matching process listeners. Audio thread; no lock; list unchanged.
  void dispatchProcessChanges(const CAudioParamChangeList& list) noexcept;
  static void freeQueue(CAudioParamChangeList* list) noexcept;
  // applyDeferredChanges, takeQueue, dispatchProcessChanges, freeQueue: the
  // start of a sub-block. Almost every sub-block finds nothing queued and
  // nothing deferred: the word that says so is read without the lock (a
  // change that lands while it is read waits for the next sub-block, as it
  // would for the lock), and the sub-block makes no call. Otherwise one
  // section under the environment's lock looks and takes the queue.
  void processQueue() noexcept {
    if (waiting_.load(std::memory_order_acquire) != 0)
      processWaiting();
  }

  //==== the processing thread's changes (CAudioParamRealtimeScope)
  // A change the processing thread could not apply (its parameter's scope
  // was held by another thread) waits here; the parameter counts it.
  void deferChange(CAudioParam* param, const CAudioParamChange& change);
  // Applies the deferred changes in order, each under its parameter's scope:
  // the processing thread only tries the scopes, and a parameter whose scope
  // is still held keeps its changes, and all later ones, for a later call.
  void applyDeferredChanges() noexcept;
  // Hands a change (applied there) or what the listeners are to hear of an
  // applied change (under its scope) to the main thread, through one
  // lock-free post; a float change heard joins its parameter's record still
  // waiting when it can (the listeners hear the state it leaves). False,
  // with nothing done, without a main loop, and for a change on the main
  // thread itself (what the listeners hear is handed over there too).
  bool handChangeToMainThread(CAudioParam* param, const CAudioParamChange& change);
  bool handNotificationToMainThread(CAudioParam* param, const CAudioParamChange& change);
  // Applies one change to param's process values and flags its listeners.
  static void dispatchChange(CAudioParam* param, const CAudioParamChange& change) noexcept;
  CAudioEnv* getEnv() const noexcept { return env_; }

  //==== process-listener nodes (callers hold getListenerPoolLock())
  CSpinLock& getListenerPoolLock() noexcept { return listenerPoolLock_; }
  // A node from the free list (the pool grows by a block when it is empty).
  CAudioParamProcessListener* takeListenerNode();
  // Returns a node to the front of the free list.
  void releaseListenerNode(CAudioParamProcessListener* node) noexcept;
  // Resizes the pool to whole blocks for count nodes. Blocks are dropped
  // from the end only while every node of them is free.
  void growListenerPool(u32 count);
  u32 getListenerNodeCount() const noexcept { return nodeCount_; }

  //==== overrides
  // CObject::init, then the required "env" (a CAudioEnv); clears the counters
  // and reserves the pool blocks of the processing thread's records.
  [[nodiscard]] CError* init() override;

private:
  struct CRemapEntry {
    CString newName;
    i32 count = 0;
  };
  // Relays posted deliveries to the main thread; outlives the collector
  // while a post is on its way.
  struct CMainRelay;

  // Offers a parameter to the enumerated registries (the first taker keeps
  // it alone), else to every other registry. Under mutex_.
  void offerParam(const CString& name, CAudioParam* param);
  // Rebuilds registryList_ from registryMap_. Under mutex_.
  void rebuildRegistryList();

  // The record of list a later change c of param may merge into: the last
  // one of its parameter and group after the parameter's last layout record.
  static CAudioParamQueuedChange* mergeCandidate(const CAudioParamChangeList& list, const CAudioParamChange& c,
                                                 const CAudioParam* param) noexcept;
  // Appends list to the held changes or the queue; false (list untouched)
  // when mayFold and processing is stopped: the caller folds it in.
  bool appendToQueue(CAudioParamChangeList& list, bool mayFold);
  // Folds list into the queue (under the merge mutex, outside the spin lock).
  void foldIntoQueue(CAudioParamChangeList& list);
  // The queue taken out for folding (a new list when there was none); the
  // audio side takes nothing meanwhile. reattachFolded puts it back before
  // whatever was appended meanwhile.
  CAudioParamChangeList* detachForFolding();
  void reattachFolded(CAudioParamChangeList* queue) noexcept;
  // Moves every record of list to the end of queue, merging where it can.
  static void foldList(CAudioParamChangeList& queue, CAudioParamChangeList& list);
  // Moves every record of from into to by its parameter's serial.
  static void orderBySerial(CAudioParamChangeList& from, CAudioParamChangeList& to) noexcept;
  using CMergeIndex = CTreeMap<CAudioParam*, CTreeMap<i32, CAudioParamQueuedChange*>>;
  // Makes r the candidate of its parameter and group (a layout record clears
  // its parameter's candidates).
  static void indexRecord(CMergeIndex& index, CAudioParamQueuedChange* r);
  bool handToMainThread(CAudioParam* param, const CAudioParamChange& change, u64 serial, bool apply);
  // The work handed to the main thread, in order; main thread only.
  void runMainWork();
  // Posts the relay to loop (its posted flag already set); lock-free.
  void postRelay(CMainLoop* loop);
  // The environment's lock (or, before init found one, the collector's own).
  CSpinLock& queueLock() noexcept;
  // Under queueLock(): whether the host is processing.
  bool isProcessingLocked() const noexcept;
  // Appends one entry to the pending notifications.
  void postEntry(const CPendingNotification& entry);
  // Delivers or hands over a detached chain of blocks (the flushing thread);
  // with handOver, a main loop gets it even when this is the main thread.
  void deliver(CPendingNotifications* chain, bool handOver = false);
  // Delivers what was handed over to the main thread; main thread only.
  void deliverHandedOver();
  // Delivers and frees a chain of blocks.
  static void deliverChain(CPendingNotifications* chain);
  static void relayProc(void* context);
  void freeListenerBlocks() noexcept;
  // takeQueue's work; queueLock() held.
  CAudioParamChangeList* detachQueue() noexcept;
  // processQueue's work once the word says something waits.
  void processWaiting() noexcept;
  // Sets waiting_ from the queue and the deferred changes; queueLock() held,
  // after every change to either.
  void noteWaiting() noexcept {
    waiting_.store(queue_ != nullptr || !deferred_.isEmpty() ? 1 : 0, std::memory_order_release);
  }

  CAudioEnv* env_ = nullptr;
  CAudioParamChangeList* queue_ = nullptr;
  // Changes held back from the queue while heldCount_ > 0, in arrival
  // order (put in order at the release); under queueLock().
  CAudioParamChangeList held_;
  i32 heldCount_ = 0;
  // The queue is out for folding; under queueLock().
  bool folding_ = false;
  // The processing thread's deferred changes; under queueLock().
  CAudioParamChangeList deferred_;
  // Whether queue_ or deferred_ holds anything (an empty queue list counts):
  // written under queueLock(), read by processQueue without it.
  std::atomic<u8> waiting_{0};
  CSpinLock ownQueueLock_;
  std::mutex mergeMutex_;
  // Work handed to the main thread, oldest first, and the number of times
  // the main thread took it; under spinLock_.
  CAudioParamChangeList mainWork_;
  u64 mainWorkPass_ = 1;
  std::atomic<bool> mainWorkRunning_{false};
  std::recursive_mutex mutex_;
  CTreeMap<CString, CAudioParam> params_;
  CSpinLock listenerPoolLock_;
  u32 nodeCount_ = 0;
  i32 blockCount_ = 0;
  CPtrArray<CAudioParamProcessListener> blocks_;
  CAudioParamProcessListener* freeNodes_ = nullptr;
  // Posted since the last delivery, oldest block first; under spinLock_.
  CPendingNotifications* pendingFirst_ = nullptr;
  CPendingNotifications* pendingLast_ = nullptr;
  i32 updateBatchCount_ = 0;
  i32 updateDepth_ = 0;
  CSpinLock spinLock_;
  // Handed over to the main thread, oldest first; under spinLock_.
  CPendingNotifications* handedFirst_ = nullptr;
  CPendingNotifications* handedLast_ = nullptr;
  CMainRelay* relay_ = nullptr;
  CTreeMap<CString, CRemapEntry> remaps_;
  CPtrArray<CSharedParam> sharedParams_; // owned
  // Registries by the negated length of their hierarchy prefix (so that an
  // ascending walk meets the longest first), in order of joining; and the
  // flat list built from it. Under mutex_; the registries are not owned.
  CTreeMap<i32, CPtrArray<CAudioParamRegistry>> registryMap_;
  CPtrArray<CAudioParamRegistry> registryList_;
  u8 registriesBound_ = 0;
};

// CSharedParam: one parameter mirrored into an application-data entry. It
// listens to the collector under its parameter (writes the entry) and, through
// its data listener, to the store under the entry (loads the parameter).
// Float parameters are stored as the first converter's text of their value.
// Neither side reacts to its own writes. Owned by the collector.
//
// Neither listener does the work itself: a change may come from the audio
// thread, and a parameter's update scope must never be taken while the
// store's locks or another parameter's scope is held (two instances
// sharing an entry on two threads would wait for each other for ever). A
// change marks a write and a store notification marks a load; the first mark
// posts the work through the collector's deliveries (to the main thread when
// a main loop runs), and the work, run outside every scope, does what is
// marked: the write (the value read under the scope, the file written after
// it), or else the load. Marks made meanwhile coalesce into that one run; a
// write wins over a load, so the latest local edit is what the store keeps.
// One run at a time: marks made while the work runs are done after it (by
// the same run, or, with a main loop, posted again for its next turn), so no
// older value is ever stored after a newer one.
class CAudioParamCollector::CSharedParam : public CUpdateListener {
public:
  class CDataListener : public CAppDataListener<CSharedParam> {
  public:
    void update(const CUpdateRecord* record) override;
  };

  CSharedParam() = default;
  ~CSharedParam() override;

  // Binds to the parameter and store; loads the stored value.
  void bind(CAudioParamCollector& collector, const CString& name, CAppData& store, const CString& entryName);
  // Reads the entry into the parameter (inside an outermost update scope).
  void loadFromStore();
  // Writes group 0's first value into the entry (read under the scope,
  // written after it).
  void writeToStore();
  // Marks work (kWrite, kLoad) and, for the first mark, posts it; a mark
  // made while the work runs is left to that run.
  void requestWork(u32 bits);
  // Does what is marked; the collector's deliveries call it.
  void runWork();
  static constexpr u32 kWrite = 1;
  static constexpr u32 kLoad = 2;
  // Held in the marks while runWork runs.
  static constexpr u32 kRunning = 4;
  CAudioParam* getParam() const noexcept { return param_; }
  const CString& getFallbackText() const noexcept { return fallbackText_; }

  //==== overrides
  // A change of the parameter (not its own): marks a write.
  void update(const CUpdateRecord* record) override;

private:
  CDataListener dataListener_;
  CAudioParamCollector* collector_ = nullptr;
  std::atomic<u32> work_{0};
  CAudioParam* param_ = nullptr;
  CAppData* store_ = nullptr;
  CString entryName_;
  CString fallbackText_;
};

// The creator row of "audio:param-collector" and "audio:audio-env", ended by
// the null row; registered at start-up with CApplication::registerCreatorTable.
extern const CCreatorEntry kAudioParamCollectorCreatorTable[];

} // namespace kel
