// CAudioParam: update scopes, the change road, setters, declaration binding,
// filters, registries and process listeners. Defaults, save and load are in
// CAudioParamDefaults.cpp.

#include "Audio/Params/CAudioParam.h"

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamFilter.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/Tree/CObject.h"
#include "Platform/CSpinLock.h"

#include <cstring>
#include <utility>

namespace kel {

namespace {

// The same characters whatever the widths (CString::equals stops at a zero character).
bool sameText(const CString& a, const CString& b) {
  return a.length() == b.length() && a.startsWith(b);
}

} // namespace

CAudioParam::~CAudioParam() = default;

void CAudioParam::bind(CAudioParamCollector* collector, const CString* name) noexcept {
  collector_ = collector;
  name_ = name;
}

//==== update scopes

CAudioParamUpdateMutex* CAudioParam::domainMutex() noexcept {
  CAudioParamUpdateMutex* mutex = domainMutex_.load(std::memory_order_acquire);
  return mutex != nullptr ? mutex : &updateMutex_;
}

void CAudioParam::lockUpdate(CAudioParamUpdateLock* lock, CAudioParam* param, CAudioParamUpdateLock* outer) {
  lock->param = param;
  if (outer != nullptr) {
    lock->outer = outer->outer != nullptr ? outer->outer : outer;
    return;
  }
  lock->outer = nullptr;
  if (param == nullptr)
    return;
  // The depth goes up before the mutex is taken: a thread waiting here
  // already holds the collector's deliveries back.
  if (param->collector_ != nullptr)
    param->collector_->beginUpdate();
  // The domain may be joined to another while this thread waits: the mutex
  // it finally holds must be the one the parameter names.
  for (;;) {
    CAudioParamUpdateMutex* mutex = param->domainMutex();
    mutex->lock();
    if (param->domainMutex() == mutex) {
      lock->mutex = mutex;
      return;
    }
    mutex->unlock();
  }
}

bool CAudioParam::tryLockUpdate(CAudioParamUpdateLock* lock, CAudioParam* param, CAudioParamUpdateLock* outer) {
  lock->param = param;
  if (outer != nullptr) {
    lock->outer = outer->outer != nullptr ? outer->outer : outer;
    return true;
  }
  lock->outer = nullptr;
  lock->mutex = nullptr;
  if (param == nullptr)
    return true;
  if (param->collector_ != nullptr)
    param->collector_->beginUpdate();
  CAudioParamUpdateMutex* mutex = param->domainMutex();
  if (mutex->tryLock()) {
    if (param->domainMutex() == mutex) {
      lock->mutex = mutex;
      return true;
    }
    mutex->unlock();
  }
  lock->param = nullptr;
  if (param->collector_ != nullptr)
    param->collector_->flushNotifications(0);
  return false;
}

void CAudioParam::unlockUpdate(CAudioParamUpdateLock* lock) {
  if (lock->outer != nullptr || lock->param == nullptr)
    return;
  CAudioParam* param = lock->param;
  lock->param = nullptr;
  CAudioParamUpdateMutex* mutex = lock->mutex;
  lock->mutex = nullptr;
  mutex->unlock();
  // Deliveries happen outside the parameter's mutex.
  if (param->collector_ != nullptr)
    param->collector_->flushNotifications(0);
}

//==== the change road

void CAudioParam::applyChange(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                              const CAudioParamChangeContext& context) {
  if (lock == nullptr && collector_ != nullptr && CAudioParamRealtimeScope::isActive()) {
    // The processing thread: the selected preset is the main thread's work,
    // and a scope another thread holds is never waited for. A change behind
    // deferred ones of its parameter waits behind them.
    if (selectorRegistry_ != nullptr && collector_->handChangeToMainThread(this, change))
      return;
    CAudioParamUpdateLock own;
    if (getDeferredCount() > 0 || !tryLockUpdate(&own, this, nullptr)) {
      collector_->deferChange(this, change);
      return;
    }
    applyChange(change, &own, context);
    unlockUpdate(&own);
    return;
  }
  CAudioParamScope scope(this, lock);
  const bool layoutRecord = change.group == CAudioParamChange::kLayoutGroup;
  if (!layoutRecord && applyGapFilled(change, scope.get(), context))
    return;

  // A layout record rewrites group 0; its states are kept under group 0, so
  // an undo restores group 0 instead of applying an empty layout record that
  // would wipe the parameter's layout and defaults.
  CAudioParamUndoData* undo = context.undoData;
  const bool record =
      undo != nullptr && info_ != nullptr && (info_->isStorable() || info_->isPersistent() || info_->isUndoable());
  const i32 undoGroup = layoutRecord ? 0 : change.group;
  if (record)
    undo->recordBefore(getName(), undoGroup, values_, false);
  values_.applyChange(change);
  if (record)
    undo->recordAfter(getName(), undoGroup, values_, false);

  deliverChange(change, scope.get(), context, true);
}

bool CAudioParam::applyGapFilled(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                                 const CAudioParamChangeContext& context) {
  const i32 n = values_.getElementCount(change.group);
  if (change.first <= n || change.count < 0)
    return false;
  // The storage ignores a change of another layout, so there is nothing to
  // fill (and the main defaults would not fit its elements).
  if (!values_.hasLayout() || change.getLayout() != values_.getLayout())
    return false;
  const i32 esize = change.elementSize;
  const i64 fillers = static_cast<i64>(change.first) - n;
  const i64 total = fillers + change.count;
  if (total * esize > CAudioParamStorage::kMaxChangeValues)
    return false;
  if (change.count > 0 && change.values == nullptr)
    return false;

  CSmallArray<f64> values; // 8 doubles inline
  values.setCount(static_cast<i32>(total * esize));
  CAudioParamData items;
  const bool itemType = change.dataType != kAudioParamFloat;
  if (itemType && change.dataItems != nullptr)
    items.assign(*change.dataItems); // the change's ids stay valid
  const CAudioParamData& ownItems = values_.getDataItems();
  for (i32 k = 0; k < static_cast<i32>(fillers); ++k) {
    f64* element = values.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(esize);
    const f64* fallback = mainDefaultElement(n + k);
    if (!itemType) {
      if (fallback != nullptr)
        std::memcpy(element, fallback, sizeof(f64) * static_cast<std::size_t>(esize));
      // else the value-initialised zeros stay
    } else {
      const i32 id = fallback != nullptr ? CAudioParamStorage::valueToId(fallback[0]) : 0;
      element[0] = static_cast<f64>(items.copyItem(id, ownItems));
    }
  }
  if (change.count > 0)
    std::memcpy(values.data() + static_cast<std::size_t>(fillers) * static_cast<std::size_t>(esize), change.values,
                sizeof(f64) * static_cast<std::size_t>(change.count) * static_cast<std::size_t>(esize));

  CAudioParamChange combined = change;
  combined.first = n;
  combined.count = static_cast<i32>(total);
  combined.values = values.data();
  combined.dataItems = itemType ? &items : change.dataItems;
  applyChange(combined, lock, context);
  return true;
}

void CAudioParam::deliverChange(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                                const CAudioParamChangeContext& context, bool withSelector) {
  // Queue for the audio side.
  ++changeSerial_;
  if (context.changeList != nullptr)
    context.changeList->add(this, change);
  else if (collector_ != nullptr)
    collector_->queueChange(this, change, context.immediate);

  // The selector applies the preset that the new value picks.
  if (withSelector && selectorRegistry_ != nullptr)
    selectorRegistry_->onSelectorChange(change, context);

  // Listeners, synchronously under this scope; those of the processing
  // thread's changes on the main thread.
  if (collector_ != nullptr) {
    if (!CAudioParamRealtimeScope::isActive() || !collector_->handNotificationToMainThread(this, change))
      notifyListeners(change, lock, context, changeSerial_);
  }

  // Filters, in the order they were added.
  for (i32 i = 0; i < filters_.count(); ++i)
    filters_[i]->onSourceChange(lock, change, context);
}

void CAudioParam::notifyListeners(const CAudioParamChange& change, CAudioParamUpdateLock* lock,
                                  const CAudioParamChangeContext& context, u64 serial) {
  heardSerial_ = serial;
  CAudioParamNotification notification;
  const void* source = change.source != nullptr ? change.source : this;
  notification.sender = const_cast<void*>(source);
  notification.key = CUpdateItem(static_cast<const void*>(this)).value();
  notification.source = source;
  notification.param = this;
  notification.change = &change;
  notification.lock = lock;
  notification.context = &context;
  collector_->CUpdateNotifier::notifyListeners(&notification);
}

void CAudioParam::notifyHandedOver(const CAudioParamChange& change, u64 serial, CAudioParamUpdateLock* lock) {
  CAudioParamScope scope(this, lock);
  // A later change heard already (one made on another thread meanwhile)
  // must not be followed by this older one.
  if (serial < heardSerial_ || collector_ == nullptr)
    return;
  const CAudioParamChangeContext context;
  notifyListeners(change, scope.get(), context, serial);
}

//==== setters and getters

void CAudioParam::setValue(i32 group, const void* source, CAudioParamUpdateLock* lock, f64 value) {
  // One double is one element only for element size 1; a larger element
  // would be handed fewer values than it holds.
  if (!values_.hasLayout() || values_.getDataType() != kAudioParamFloat || values_.getElementSize() != 1)
    return;
  CAudioParamChange change;
  change.group = group;
  change.first = 0;
  change.count = 1;
  change.resize = true;
  change.source = source != nullptr ? source : this;
  change.setLayout(values_.getLayout());
  change.values = &value;
  change.dataItems = &values_.getDataItems();
  applyChange(change, lock, CAudioParamChangeContext{});
}

void CAudioParam::setString(i32 group, i32 element, const CString& text, const void* source,
                            CAudioParamUpdateLock* lock, const CAudioParamChangeContext& context) {
  if (info_ == nullptr || info_->getDataType() != kAudioParamString)
    return;
  CAudioParamData items;
  const f64 id = static_cast<f64>(items.addString(text));
  applyOneItem(group, element, items, id, source, lock, context);
}

void CAudioParam::setRaw(i32 group, i32 element, const CByteBuffer& bytes, const void* source,
                         CAudioParamUpdateLock* lock, const CAudioParamChangeContext& context) {
  if (info_ == nullptr || info_->getDataType() != kAudioParamRaw)
    return;
  CByteBuffer copy(bytes);
  CAudioParamData items;
  const f64 id = static_cast<f64>(items.addRaw(copy));
  applyOneItem(group, element, items, id, source, lock, context);
}

void CAudioParam::applyOneItem(i32 group, i32 element, const CAudioParamData& items, f64 id, const void* source,
                               CAudioParamUpdateLock* lock, const CAudioParamChangeContext& context) {
  CAudioParamChange change;
  change.group = group;
  change.first = element;
  change.count = 1;
  change.source = source != nullptr ? source : this;
  change.setLayout(info_->getLayout());
  change.values = &id;
  change.dataItems = &items;
  applyChange(change, lock, context);
}

CString CAudioParam::getString(i32 group, i32 element) const {
  if (info_ == nullptr || info_->getDataType() != kAudioParamString)
    return CString();
  f64 value = 0.0;
  if (values_.hasLayout() && values_.getDataType() == kAudioParamString) {
    const f64* groupValues = values_.getGroupValues(group);
    if (groupValues != nullptr && element >= 0 && element < values_.getElementCount(group)) {
      value = groupValues[element];
    } else if (const f64* fallback = values_.getDefaultElement(element)) {
      value = fallback[0];
    }
  }
  return values_.getDataItems().getString(CAudioParamStorage::valueToId(value));
}

//==== declaration

void CAudioParam::setInfo(const CAudioParamInfo* info, CAudioParamUpdateLock* lock,
                          const CAudioParamChangeContext& context) {
  CAudioParamScope scope(this, lock);
  if (info == nullptr) {
    info_ = nullptr;
    selectorRegistry_ = nullptr;
    return;
  }
  if (info_ != nullptr && sameText(info_->getFullName(), info->getFullName()) &&
      info_->getLayout() == info->getLayout())
    return;
  info_ = info;

  selectorRegistry_ = nullptr;
  const CString& registryName = info->getRegistryName();
  if (!registryName.isEmpty() && info->getElementSize() == 1 && info->getDataType() == kAudioParamFloat &&
      collector_ != nullptr)
    selectorRegistry_ = dynamic_cast<CAudioParamRegistry*>(collector_->findObject(registryName));

  const CAudioParamStorage& declared = info->defaultValues();
  const CAudioParamChangeContext inner{nullptr, context.changeList, context.immediate};
  for (i32 g = 0; g < declared.getGroupCount(); ++g) {
    CAudioParamChange change;
    change.group = g == 0 ? CAudioParamChange::kLayoutGroup : g;
    change.first = 0;
    change.count = declared.getElementCount(g);
    change.resize = true;
    change.source = this;
    change.setLayout(info->getLayout());
    change.values = declared.getGroupValues(g);
    change.dataItems = &declared.getDataItems();
    applyChange(change, scope.get(), inner);
    defaults_.applyChange(change);
  }
}

bool CAudioParam::resolveInfo(const CPtrArray<CAudioParamNameRemap>& rules, CAudioParamUpdateLock* lock,
                              const CAudioParamChangeContext& context) {
  if (info_ != nullptr)
    return true;
  const CAudioParamInfo* info = findRemappedInfo(rules, getName());
  if (info == nullptr)
    return false;
  setInfo(info, lock, context);
  return true;
}

const CAudioParamInfo* CAudioParam::findRemappedInfo(const CPtrArray<CAudioParamNameRemap>& rules,
                                                     const CString& name) {
  CObject* sharedRoot = CObject::getSharedTreeRoot();
  if (sharedRoot == nullptr)
    return nullptr;
  for (const CAudioParamNameRemap* rule : rules) {
    if (rule == nullptr || !name.startsWith(rule->fromPrefix))
      continue;
    CString path(rule->toPrefix);
    path.append(name.mid(rule->fromPrefix.length()));
    // A plain path starts at the root of the tree it is looked up in.
    if (auto* def = dynamic_cast<CAudioParamDef*>(sharedRoot->findObject(path)))
      return &def->getInfo();
  }
  return nullptr;
}

//==== filters

void CAudioParam::addFilter(CAudioParamFilter* filter, CAudioParamUpdateLock* lock) {
  CAudioParamScope scope(this, lock);
  filters_.add(filter);
  if (info_ == nullptr)
    return;
  // The new filter hears the current state as if it had been there all along.
  const CAudioParamChangeContext replay{nullptr, nullptr, true};
  const CAudioParamLayout layout = info_->getLayout();
  const i32 esize = layout.elementSize;
  CAudioParamChange change;
  change.group = CAudioParamChange::kLayoutGroup;
  change.first = 0;
  change.count = esize > 0 ? values_.getDefaultCount() / esize : 0;
  change.resize = true;
  change.source = this;
  change.setLayout(layout);
  change.values = values_.getDefaults();
  // The main defaults' ids are ids of the main storage's table.
  change.dataItems = &values_.getDataItems();
  filter->onSourceChange(scope.get(), change, replay);
  for (i32 g = 0; g < values_.getGroupCount(); ++g) {
    change.group = g;
    change.count = values_.getElementCount(g);
    change.values = change.count > 0 ? values_.getGroupValues(g) : nullptr;
    filter->onSourceChange(scope.get(), change, replay);
  }
}

namespace {
// Serialises the joins of update domains (the rings and the domain mutexes).
std::mutex& updateDomainJoinMutex() {
  static std::mutex mutex;
  return mutex;
}
} // namespace

void CAudioParam::joinUpdateDomain(CAudioParam* a, CAudioParam* b) {
  if (a == nullptr || b == nullptr || a == b)
    return;
  std::lock_guard<std::mutex> join(updateDomainJoinMutex());
  CAudioParamUpdateMutex* keep = a->domainMutex();
  CAudioParamUpdateMutex* leave = b->domainMutex();
  if (keep == leave)
    return;
  // Holding the leaving mutex, no other thread is inside a scope of b's
  // domain; threads that wait for it see the new mutex once they get it and
  // go on to wait for that one.
  std::lock_guard<CAudioParamUpdateMutex> hold(*leave);
  CAudioParam* p = b;
  do {
    p->domainMutex_.store(keep, std::memory_order_release);
    p = p->domainNext_;
  } while (p != b);
  std::swap(a->domainNext_, b->domainNext_);
}

void CAudioParam::removeFilter(CAudioParamFilter* filter) {
  for (i32 i = 0; i < filters_.count(); ++i) {
    if (filters_[i] == filter) {
      filters_.removeAt(i);
      return;
    }
  }
}

//==== registries

void CAudioParam::addRegistry(CAudioParamRegistry* registry) {
  std::lock_guard<std::recursive_mutex> guard(registryMutex_);
  for (CAudioParamRegistry* listed : registries_) {
    if (listed == registry)
      return;
  }
  registries_.add(registry);
}

void CAudioParam::removeRegistry(CAudioParamRegistry* registry) {
  std::lock_guard<std::recursive_mutex> guard(registryMutex_);
  for (i32 i = 0; i < registries_.count(); ++i) {
    if (registries_[i] == registry) {
      registries_.removeAt(i);
      return;
    }
  }
}

void CAudioParam::markPresetsModified([[maybe_unused]] CAudioParamUpdateLock* lock, i32 group,
                                      CAudioParamUndoData* undo) {
  std::lock_guard<std::recursive_mutex> guard(registryMutex_);
  const CString user(kUserPresetName);
  for (i32 i = 0; i < registries_.count(); ++i) {
    CAudioParamRegistry* registry = registries_[i];
    CAudioParam* nameParam = registry->getPresetNameParam();
    if (nameParam == nullptr || info_ == nullptr)
      continue;
    if (!info_->isStorable() && !(registry->isGlobalParamStorable() && info_->isGlobal()))
      continue;
    CAudioParamScope scope(nameParam, nullptr);
    const CAudioParamInfo* nameInfo = nameParam->info_;
    if (nameInfo == nullptr || nameInfo->getDataType() != kAudioParamString)
      continue;
    if (sameText(nameParam->getString(group, 0), user))
      continue;
    CAudioParamData items;
    const f64 id = static_cast<f64>(items.addString(user));
    CAudioParamChange change;
    change.group = group;
    change.first = 0;
    change.count = 1;
    change.source = this;
    change.setLayout(nameInfo->getLayout());
    change.values = &id;
    change.dataItems = &items;
    nameParam->applyChange(change, scope.get(), CAudioParamChangeContext{undo, nullptr, false});
  }
}

//==== process listeners

CAudioParamProcessListener* CAudioParam::addProcessListener(const CAudioParamStorage** storageOut, u8* changedFlag,
                                                            u32* groupMask, i32 group, i32 element) {
  if (storageOut != nullptr)
    *storageOut = &processValues_;
  if (collector_ == nullptr)
    return nullptr;
  CSpinLockGuard guard(collector_->getListenerPoolLock());
  CAudioParamProcessListener* node = collector_->takeListenerNode();
  node->param = this;
  node->changedFlag = changedFlag;
  node->groupMask = groupMask;
  node->group = group;
  node->element = element;
  node->prev = lastListener_;
  node->next = nullptr;
  node->subscriberNext = nullptr;
  if (lastListener_ != nullptr)
    lastListener_->next = node;
  else
    firstListener_ = node;
  lastListener_ = node;

  u32 mask = 0;
  if (processValues_.hasLayout()) {
    const i32 groups = processValues_.getGroupCount();
    if (group < 0)
      mask = groups >= 32 ? 0xFFFFFFFFu : (u32{1} << groups) - 1u;
    else if (group < groups)
      mask = u32{1} << (group & 31);
  }
  if (groupMask != nullptr)
    *groupMask = mask;
  return node;
}

void CAudioParam::removeProcessListener(CAudioParamProcessListener* node) {
  if (node == nullptr || collector_ == nullptr)
    return;
  CSpinLockGuard guard(collector_->getListenerPoolLock());
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    firstListener_ = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    lastListener_ = node->prev;
  node->prev = nullptr;
  node->next = nullptr;
  collector_->releaseListenerNode(node);
}

} // namespace kel
