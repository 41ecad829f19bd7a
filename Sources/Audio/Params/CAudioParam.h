#pragma once
// CAudioParam: the current value of one named parameter of a plug-in
// instance (a gain, a band frequency, a routing switch, the name of the active
// preset), with the records that travel with every change of it.
//
// A parameter lives in its instance's collector (CAudioParamCollector), which
// creates it on the first lookup of its name, binds it (bind) and keeps it for
// the life of the instance; its address never changes, and the collector, the
// audio side and the listeners all key on that address. It is bound to a
// declaration (CAudioParamInfo) that gives its layout, converters, ranges and
// declared defaults, and keeps three value storages: the current values, a
// copy of the declared defaults, and the process-side copy that only the
// audio side reads.
//
// Every change, whoever makes it, is one CAudioParamChange passed through
// applyChange inside an update scope (CAudioParamUpdateLock). applyChange runs,
// in this order:
//   1. gap filling   a change starting beyond the group's end is widened to
//                    start at the end, the gap taken from the defaults
//   2. store + undo  before-state, store into the main storage, after-state
//   3. queue         a copy for the audio side (the context's change list, or
//                    the collector's queue)
//   4. selector      the selector registry applies the preset the value picks
//   5. listeners     the collector's listeners under this parameter's address
//   6. filters       every parameter filter that watches this parameter
//
// Update scopes: lockUpdate(&lock, param, outer) / unlockUpdate(&lock). An
// outermost scope (outer null) raises the collector's update depth, then
// locks the parameter's recursive update mutex (CAudioParamUpdateMutex; one
// mutex for all parameters that filters connect: joinUpdateDomain); ending
// it unlocks the mutex and then lets the collector end one update, which
// delivers the deferred host notifications when no scope and no update batch
// remains open. tryLockUpdate opens one only when the mutex is free. A scope
// with an outer scope borrows it: it locks and unlocks nothing. Every
// operation below that takes a lock pointer accepts null and then opens and
// closes its own outermost scope.
//
// What this class calls on its collaborators (their classes implement these):
//   CAudioParamCollector (also a CUpdateNotifier):
//     beginUpdate()                      spin lock, update depth + 1
//     flushNotifications(0)              ends one update scope
//     queueChange(param, change, immediate)
//     notifyListeners(&notification)     CAudioParamNotification, key = param
//     getListenerPoolLock(), takeListenerNode(), releaseListenerNode(node)
//     deferChange(param, change)         the processing thread found the scope held
//     handChangeToMainThread(param, change), handNotificationToMainThread(param, change)
//   CAudioParamChangeList::add(param, change)
//                                        a queued copy at the end, never merged
//   CAudioParamFilter::onSourceChange(CAudioParamUpdateLock* lock,
//       const CAudioParamChange& change, const CAudioParamChangeContext& context)
//   CAudioParamRegistry::onSelectorChange(const CAudioParamChange& change,
//       const CAudioParamChangeContext& context)
//   CAudioParamRegistry::getPresetNameParam() -> CAudioParam* (may be null)
//   CAudioParamRegistry::isGlobalParamStorable() -> bool
//
// Saved form (save / load): [string declaration full name][storage data set].
//
// Ownership: the collector owns the parameter (held in a map node); the
// declaration belongs to the shared tree and must outlive the parameter;
// filters, registries and process-listener nodes are not owned (the nodes
// come from the collector's pool). Not copyable or movable.
//
// Threads: every change runs under the parameter's update scope, on the main
// thread (user interface, presets, undo) or the audio thread (host
// automation). The audio side's dispatch never takes the update mutex: it
// reads the process values and walks the process-listener list, which is
// edited (under the collector's listener-pool spin lock) only while the
// processing graph is built or torn down. getString takes no lock.
//
// The processing thread (CAudioParamRealtimeScope) never waits for the
// update mutex: applyChange without a scope only tries it, and a change that
// finds it held by another thread, or finds older deferred changes of its
// parameter still waiting, is deferred to the collector, which applies it in
// order at the start of a later sub-block. A parameter with a selector
// registry hands its changes from that thread to the main thread whole
// (the preset it selects is work for the main thread), and listeners hear
// that thread's changes on the main thread (CAudioParamCollector).

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Params/CAudioParamUpdateMutex.h"
#include "Core/CByteBuffer.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"

#include <atomic>
#include <mutex>

namespace kel {

class CAudioParam;
class CAudioParamChangeList;
class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamInfo;
class CAudioParamQueuedChange;
class CAudioParamRegistry;
class CAudioParamUndoData;

// An update scope, on the caller's stack. param is the parameter whose
// update mutex an outermost scope holds; outer is null for an outermost scope
// and otherwise the outermost scope it borrows (it then holds nothing).
struct CAudioParamUpdateLock {
  CAudioParam* param = nullptr;
  CAudioParamUpdateLock* outer = nullptr;
  // The update mutex an outermost scope locked (param's, or its update
  // domain's); the one it unlocks even when the domain changed meanwhile.
  CAudioParamUpdateMutex* mutex = nullptr;
};

// How one operation's changes are recorded and queued, on the caller's stack.
//   undoData    the open undo record that saves group states; null: no undo
//   changeList  collects the queued copies of one operation (handed to the
//               collector in one piece later); null: the collector's queue
//   immediate   queued changes reach the process values at once (only while
//               the instance is built and not processing)
struct CAudioParamChangeContext {
  CAudioParamUndoData* undoData = nullptr;
  CAudioParamChangeList* changeList = nullptr;
  bool immediate = false;
};

// What the collector's listeners receive for every applied change. The
// update record's sender is the change's source and its key the parameter's
// address, the key under which listeners register.
struct CAudioParamNotification : CUpdateRecord {
  const void* source = nullptr;
  CAudioParam* param = nullptr;
  const CAudioParamChange* change = nullptr;
  CAudioParamUpdateLock* lock = nullptr;
  const CAudioParamChangeContext* context = nullptr;
};

// One audio-side subscription to a parameter: a node of the parameter's
// doubly linked list, taken from the collector's node pool. The subscriber
// (a process of the graph) owns the changed flag and the group mask, and
// links its own nodes through subscriberNext. group / element -1: all.
struct CAudioParamProcessListener {
  CAudioParam* param = nullptr;
  u8* changedFlag = nullptr;
  u32* groupMask = nullptr;
  i32 group = -1;
  i32 element = -1;
  CAudioParamProcessListener* prev = nullptr;
  CAudioParamProcessListener* next = nullptr;
  CAudioParamProcessListener* subscriberNext = nullptr;
};

// One name-prefix rule of a registry's remap table: a parameter whose name
// starts with fromPrefix takes the declaration at toPrefix + the rest of its
// name in the shared tree (resolveInfo). An empty fromPrefix matches all.
struct CAudioParamNameRemap : public CKelMemAllocator {
  CString fromPrefix;
  CString toPrefix;
};

class CAudioParam : public CCheckedObject {
public:
  // The text a user change writes into the registries' preset names.
  static constexpr const char* kUserPresetName = "User";

  CAudioParam() = default;
  ~CAudioParam() override;
  CAudioParam(const CAudioParam&) = delete;
  CAudioParam& operator=(const CAudioParam&) = delete;

  //==== binding (the collector, once, right after creating it)
  // name must live as long as the parameter (the collector's map key).
  void bind(CAudioParamCollector* collector, const CString* name) noexcept;
  CAudioParamCollector* getCollector() const noexcept { return collector_; }
  // The empty string before bind.
  const CString& getName() const noexcept { return name_ != nullptr ? *name_ : emptyString; }
  // Null until setInfo binds one.
  const CAudioParamInfo* getInfo() const noexcept { return info_; }

  //==== storages (read under the update scope; the process values on the audio side)
  const CAudioParamStorage& getValues() const noexcept { return values_; }
  const CAudioParamStorage& getDefaults() const noexcept { return defaults_; }
  // Written by the collector's dispatch and immediate queueing only.
  CAudioParamStorage& getProcessValues() noexcept { return processValues_; }
  const CAudioParamStorage& getProcessValues() const noexcept { return processValues_; }

  // Counts the changes applied to the main storage (under the update scope);
  // each queued copy keeps the count of its change, so copies that reach
  // the collector by different roads can be put back in the order the
  // changes were made.
  u64 getChangeSerial() const noexcept { return changeSerial_; }

  //==== update scopes
  // Begins a scope on param: borrows outer when given, else raises the
  // collector's update depth and locks param's update mutex (may block).
  static void lockUpdate(CAudioParamUpdateLock* lock, CAudioParam* param, CAudioParamUpdateLock* outer);
  // Ends a scope: a borrowed one does nothing; an outermost one unlocks the
  // mutex, then ends one update on the collector (deferred deliveries).
  static void unlockUpdate(CAudioParamUpdateLock* lock);
  // lockUpdate that never waits: false (and lock holds nothing, so
  // unlockUpdate does nothing) when another thread holds the mutex.
  static bool tryLockUpdate(CAudioParamUpdateLock* lock, CAudioParam* param, CAudioParamUpdateLock* outer);

  //==== changes
  // The one road of every change (see the class comment for the steps). On
  // the processing thread without lock it may be deferred or handed to the
  // main thread (see Threads above).
  void applyChange(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                   const CAudioParamChangeContext& context);
  // Changes the collector holds back for this parameter (processing thread).
  i32 getDeferredCount() const noexcept { return deferredCount_.load(std::memory_order_relaxed); }
  // The listeners hear a change the processing thread applied (the
  // collector, on the main thread, under this parameter's scope): nothing
  // when they already heard a later change.
  void notifyHandedOver(const CAudioParamChange& change, u64 serial, CAudioParamUpdateLock* lock);
  // Element 0 of group of a float parameter becomes value and the group keeps
  // that one element; no undo, collector queue. Nothing without a layout, for
  // other data types, or (refused) for element sizes above 1.
  void setValue(i32 group, const void* source, CAudioParamUpdateLock* lock, f64 value);
  // One element of a string (raw) parameter; nothing without declaration or
  // for another data type. source null names this parameter.
  void setString(i32 group, i32 element, const CString& text, const void* source, CAudioParamUpdateLock* lock,
                 const CAudioParamChangeContext& context);
  void setRaw(i32 group, i32 element, const CByteBuffer& bytes, const void* source, CAudioParamUpdateLock* lock,
              const CAudioParamChangeContext& context);
  // The text of a string parameter's element: its value when present, else
  // the default at that element index, else the first default; empty for other
  // parameters. Takes no lock.
  CString getString(i32 group, i32 element) const;

  //==== defaults
  // Back to the defaults storage: group -1 every group (groups the defaults
  // lack are emptied), element -1 the whole group, else one element (missing
  // elements before it filled first). useFirstDefault takes (0, 0)'s default.
  void reset(i32 group, i32 element, CAudioParamUpdateLock* lock, const CAudioParamChangeContext& context,
             bool useFirstDefault);
  // The values used when a preset does not hold this parameter.
  void loadDefault(i32 group, i32 element, bool resize, CAudioParamUpdateLock* lock,
                   const CAudioParamChangeContext& context);

  //==== saved form
  // Writes [declaration full name][storage data set of group, -1 = all] into
  // bytes; write errors are logged and dropped.
  void save(CByteBuffer& bytes, CAudioParamUpdateLock* lock, i32 group);
  // Reads a saved form back: into the defaults (toDefaults, no change made),
  // the whole parameter (group -1) or one group / element. A damaged data set
  // changes nothing and returns the error with a trace line naming the
  // parameter.
  [[nodiscard]] CError* load(const CByteBuffer& bytes, CAudioParamUpdateLock* lock, bool toDefaults,
                             const CAudioParamChangeContext& context, i32 group, i32 element, bool resize);

  //==== declaration
  // Binds info and applies its declared groups to the main and defaults
  // storages (no undo); the same declaration again changes nothing.
  void setInfo(const CAudioParamInfo* info, CAudioParamUpdateLock* lock, const CAudioParamChangeContext& context);
  // True when a declaration is bound or one of rules (in order) finds one in
  // the shared tree and binds it.
  bool resolveInfo(const CPtrArray<CAudioParamNameRemap>& rules, CAudioParamUpdateLock* lock,
                   const CAudioParamChangeContext& context);
  // The declaration the first of rules finds for a parameter called name in
  // the shared tree; or null.
  static const CAudioParamInfo* findRemappedInfo(const CPtrArray<CAudioParamNameRemap>& rules, const CString& name);

  //==== filters (the caller holds the scopes of every parameter the filter uses)
  // Appends filter and replays this parameter's layout and groups into it.
  void addFilter(CAudioParamFilter* filter, CAudioParamUpdateLock* lock);
  // Removes the first entry of filter; the filter's destructor calls it
  // under this parameter's scope.
  void removeFilter(CAudioParamFilter* filter);
  const CPtrArray<CAudioParamFilter>& getFilters() const noexcept { return filters_; }
  // Makes a and b (and every parameter already sharing with either) share
  // one update mutex from now on. A filter joins all its parameters, so two
  // threads changing different parameters of one filter wait for each other
  // at their first scope instead of each holding one parameter's mutex while
  // waiting for the other's. Call it while holding no update scope on them
  // (the processing graph, while it builds a filter).
  static void joinUpdateDomain(CAudioParam* a, CAudioParam* b);

  //==== registries
  // The enumerated registry whose presets this parameter selects; or null.
  CAudioParamRegistry* getSelectorRegistry() const noexcept { return selectorRegistry_; }
  // Registry-list entries (under the registry-list mutex; no duplicates).
  void addRegistry(CAudioParamRegistry* registry);
  void removeRegistry(CAudioParamRegistry* registry);
  // Sets the preset name of every listed registry that this parameter's
  // change concerns to "User", recorded in undo.
  void markPresetsModified(CAudioParamUpdateLock* lock, i32 group, CAudioParamUndoData* undo);

  //==== process listeners (while the processing graph is built or torn down)
  // Appends a node for the subscriber's flag and mask; writes the initial
  // mask and the process values' address to storageOut.
  CAudioParamProcessListener* addProcessListener(const CAudioParamStorage** storageOut, u8* changedFlag,
                                                 u32* groupMask, i32 group, i32 element);
  void removeProcessListener(CAudioParamProcessListener* node);
  // The list the collector's dispatch walks (next links), in order of addition.
  CAudioParamProcessListener* getFirstProcessListener() const noexcept { return firstListener_; }

private:
  // A change of one element of the string or raw layout: the value id of the
  // one item in items.
  void applyOneItem(i32 group, i32 element, const CAudioParamData& items, f64 id, const void* source,
                    CAudioParamUpdateLock* lock, const CAudioParamChangeContext& context);
  // Steps 3 to 6 of applyChange; withSelector false skips the selector.
  void deliverChange(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                     const CAudioParamChangeContext& context, bool withSelector);
  // Gap filling: applies the widened change and returns true when change
  // starts beyond the group's present elements.
  bool applyGapFilled(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                      const CAudioParamChangeContext& context);
  // The main storage's default element k (first when shorter); null without.
  const f64* mainDefaultElement(i32 k) const noexcept { return values_.getDefaultElement(k); }
  void loadWholeParam(CAudioParamStorage& loaded, CAudioParamUpdateLock* lock,
                      const CAudioParamChangeContext& context);
  void applyLoadedGroup(CAudioParamStorage& loaded, CAudioParamUpdateLock* lock,
                        const CAudioParamChangeContext& context, i32 group, i32 element, bool resize);
  // "Unexpected Element ..." or "Unexpected LoadElement ..." with the name.
  void logUnexpectedElement(bool loadElement, i32 element, i32 expected) const;

  friend class CAudioParamCollector;

  // The mutex a scope of this parameter locks (its domain's).
  CAudioParamUpdateMutex* domainMutex() noexcept;
  // Listeners of the collector hear change, the one of serial (the sixth step).
  void notifyListeners(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                       const CAudioParamChangeContext& context, u64 serial);

  CAudioParamUpdateMutex updateMutex_;
  // The mutex scopes lock: null for updateMutex_, else the update mutex of
  // the first parameter of its update domain (joinUpdateDomain). Parameters
  // of one domain are linked in a ring through domainNext_.
  std::atomic<CAudioParamUpdateMutex*> domainMutex_{nullptr};
  CAudioParam* domainNext_ = this;
  CAudioParamCollector* collector_ = nullptr;
  u64 changeSerial_ = 0;
  // The serial of the latest change the listeners heard (under the scope).
  u64 heardSerial_ = 0;
  // Changes of this parameter the collector holds deferred; the
  // processing thread's counter (the collector changes it).
  std::atomic<i32> deferredCount_{0};
  // The latest record of what the listeners are to hear of this parameter
  // still waiting for the main thread, valid while the collector's pass
  // number is still heardPass_; under the collector's spin lock.
  CAudioParamQueuedChange* heardPending_ = nullptr;
  u64 heardPass_ = 0;
  const CAudioParamInfo* info_ = nullptr;
  const CString* name_ = nullptr;
  CAudioParamStorage values_;
  CAudioParamStorage defaults_;
  CPtrArray<CAudioParamFilter> filters_;
  CAudioParamProcessListener* firstListener_ = nullptr;
  CAudioParamProcessListener* lastListener_ = nullptr;
  CAudioParamStorage processValues_;
  CAudioParamRegistry* selectorRegistry_ = nullptr;
  std::recursive_mutex registryMutex_;
  CPtrArray<CAudioParamRegistry> registries_;
};

// An update scope that ends itself: begins on param (borrowing outer when
// given, see CAudioParam::lockUpdate) and ends when it goes out of scope.
class CAudioParamScope {
public:
  CAudioParamScope(CAudioParam* param, CAudioParamUpdateLock* outer) { CAudioParam::lockUpdate(&lock_, param, outer); }
  ~CAudioParamScope() { CAudioParam::unlockUpdate(&lock_); }
  CAudioParamScope(const CAudioParamScope&) = delete;
  CAudioParamScope& operator=(const CAudioParamScope&) = delete;

  CAudioParamUpdateLock* get() noexcept { return &lock_; }

private:
  CAudioParamUpdateLock lock_;
};

} // namespace kel
