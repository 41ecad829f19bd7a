#include "Audio/Viz/CAudioVizCollector.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/IO/COutputStream.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <cmath>
#include <utility>

namespace kel {

namespace {

// A parameter's value of group g: its first element, else the default, else 0.
f64 groupValue(const CAudioParam* param, i32 g) {
  if (param == nullptr)
    return 0.0;
  const CAudioParamStorage& values = param->getValues();
  if (values.getElementCount(g) > 0 && values.getGroupValues(g) != nullptr)
    return values.getGroupValues(g)[0];
  const f64* def = values.getDefaultElement(0);
  return def != nullptr ? *def : 0.0;
}

i32 roundedValue(f64 v) {
  if (!std::isfinite(v) || std::fabs(v) > 1.0e9)
    return 0;
  return static_cast<i32>(std::lround(v));
}

// Slot number 1 to 48 -> index 0 to 47; anything else: no export.
i32 slotIndexOf(f64 v) {
  const i32 index = roundedValue(v) - 1;
  return index >= 0 && index < CAudioVizSlotManager::kSlotCount ? index : -1;
}

} // namespace

CAudioVizCollector::~CAudioVizCollector() {
  for (CNameParamListener*& listener : listeners_) {
    delete listener;
    listener = nullptr;
  }
  freeQueue(queue_);
}

void CAudioVizCollector::freeQueue(CQueue& queue) noexcept {
  for (auto* node = queue.first(); node != nullptr; node = CQueue::next(node))
    for (CAudioVizData* record : node->value)
      record->release();
  queue.clear();
}

CError* CAudioVizCollector::init() {
  KEL_TRY(CObject::init());
  CObject* shared = getSharedTreeRoot();
  if (shared == nullptr)
    return KEL_ERROR("Unable to find object '%1' ('%2') at %3.", "audio.param-enable-viz", "", getFullName());
  KEL_TRY(shared->findObjectChecked(enableDef_, CString("audio.param-enable-viz")));
  KEL_TRY(findObjectByAttr(env_, CString("env"), true));
  KEL_TRY(findObjectByAttr(paramCollector_, CString("param-collector"), true));
  for (std::atomic<i32>& wanted : wantedSlot_)
    wanted.store(-1);
  if (!getAttrString("export-slot-param").isEmpty())
    KEL_TRY(initExportLinks());
  return nullptr;
}

CError* CAudioVizCollector::initExportLinks() {
  slotManager_ = &CAudioVizSlotManager::shared();
  instanceNumber_ = slotManager_->takeInstanceNumber();
  seenNamesForRequests_ = -1;
  const CString names[kParamCount] = {getAttrString("export-slot-param"),
                                      CString("plugin.modMain.io-params.group-names"),
                                      CString("plugin.modMain.instance-name"),
                                      CString("plugin.modMain.host-track-name"),
                                      getAttrString("export-opt-param1"),
                                      getAttrString("export-opt-param2")};
  for (i32 i = 0; i < kParamCount; ++i) {
    // An option without a parameter counts as 0.
    if (names[i].isEmpty())
      continue;
    params_[i] = paramCollector_->getParam(names[i]);
    listeners_[i] = i == kExportSlotParam ? new CExportSlotParamListener(this) : new CNameParamListener(this);
    listeners_[i]->setNotifier(paramCollector_, params_[i]);
  }
  updateSlotNames();
  return nullptr;
}

void CAudioVizCollector::onRelease() {
  for (CNameParamListener* listener : listeners_)
    if (listener != nullptr)
      listener->setNotifier(nullptr, 0);
  if (slotManager_ != nullptr)
    for (i32 link = 0; link < kLinkCount; ++link)
      if (slotRecord_[link] != nullptr) {
        slotManager_->releaseSlot(exportSlot_[link], instanceNumber_);
        slotRecord_[link] = nullptr;
        --boundLinks_;
      }
  // A link that was still waiting for its slot leaves its name there too:
  // no one else would ever take it out.
  if (slotManager_ != nullptr)
    slotManager_->setSlotNames(CTreeMap<i32, CString>(), instanceNumber_);
  CObject::onRelease();
}

void CAudioVizCollector::CNameParamListener::update(const CUpdateRecord*) {
  if (CAudioVizCollector* owner = getOwner())
    owner->updateSlotNames();
}

void CAudioVizCollector::CExportSlotParamListener::update(const CUpdateRecord* record) {
  CAudioVizCollector* owner = getOwner();
  if (owner == nullptr)
    return;
  // The names first: they also note the wanted slots the block start binds.
  CNameParamListener::update(record);
  CSpinLockGuard guard(owner->env_->getLock());
  owner->exportParamChanged_ = true;
}

void CAudioVizCollector::updateSlotNames() {
  if (slotManager_ == nullptr)
    return;
  i32 slots[kLinkCount];
  i32 options[2][kLinkCount] = {};
  {
    CAudioParamScope scope(params_[kExportSlotParam], nullptr);
    for (i32 g = 0; g < kLinkCount; ++g)
      slots[g] = slotIndexOf(groupValue(params_[kExportSlotParam], g));
  }
  for (i32 k = 0; k < 2; ++k) {
    CAudioParam* option = params_[kOptParam1 + k];
    if (option == nullptr)
      continue;
    CAudioParamScope scope(option, nullptr);
    for (i32 g = 0; g < kLinkCount; ++g)
      options[k][g] = roundedValue(groupValue(option, g));
  }
  for (i32 g = 0; g < kLinkCount; ++g)
    wantedSlot_[g].store(slots[g]);

  CString instance = params_[kInstanceNameParam]->getString(0, 0);
  if (instance.isEmpty()) {
    // Backquotes separate the parts of a slot name.
    const CString track = params_[kTrackNameParam]->getString(0, 0);
    for (i32 i = 0; i < track.length(); ++i) {
      const u32 code = track.charAt(i);
      instance.appendCode(code == '`' ? u32{'\''} : code);
    }
  }
  CTreeMap<i32, CString> names;
  for (i32 g = 0; g < kLinkCount; ++g) {
    if (slots[g] < 0)
      continue;
    CString text = CString::fromInt64(slots[g] + 1);
    text.append(": ");
    text.append(instance);
    text.append(" (");
    text.append(params_[kGroupNamesParam]->getString(0, g));
    text.append(")`opt1=");
    text.append(CString::fromInt64(options[0][g]));
    text.append("`opt2=");
    text.append(CString::fromInt64(options[1][g]));
    names.findOrInsert(slots[g])->value = text;
  }
  slotManager_->setSlotNames(names, instanceNumber_);
}

f64 CAudioVizCollector::audioTime() noexcept {
  CSpinLockGuard guard(env_->getLock());
  return env_->getAudioTimeSeconds();
}

void CAudioVizCollector::rebindExportSlots() {
  rebindPending_ = false;
  for (i32 link = 0; link < kLinkCount; ++link) {
    const i32 wanted = wantedSlot_[link].load();
    if (wanted == exportSlot_[link] && (slotRecord_[link] != nullptr || wanted == -1))
      continue;
    if (CAudioVizSlotManager::CSlot* slot = slotRecord_[link]) {
      --boundLinks_;
      if (slot->listeners != nullptr)
        for (auto* n = slot->listeners->first(); n != nullptr; n = CTreeMap<CString, i32>::next(n))
          changeListenCount(acquireVizEntry(n->key), -n->value, link);
      slotManager_->releaseSlot(exportSlot_[link], instanceNumber_);
      slotRecord_[link] = nullptr;
    }
    exportSlot_[link] = wanted;
    if (wanted == -1)
      continue;
    CAudioVizSlotManager::CSlot* slot = slotManager_->claimSlot(wanted, instanceNumber_);
    if (slot == nullptr) {
      rebindPending_ = true;
      continue;
    }
    ++boundLinks_;
    slotRecord_[link] = slot;
    if (slot->listeners != nullptr)
      for (auto* n = slot->listeners->first(); n != nullptr; n = CTreeMap<CString, i32>::next(n))
        changeListenCount(acquireVizEntry(n->key), n->value, link);
  }
}

void CAudioVizCollector::importSlotListeners(i32 link) {
  CAudioVizSlotManager::CSlot& slot = *slotRecord_[link];
  CTreeMap<CString, i32>* taken = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> guard(slot.listenerMutex);
    taken = slot.pendingListeners;
    slot.pendingListeners = nullptr;
  }
  if (taken == nullptr)
    return;
  if (slot.listeners == nullptr)
    slot.listeners = new CTreeMap<CString, i32>;
  for (auto* n = taken->first(); n != nullptr; n = CTreeMap<CString, i32>::next(n)) {
    auto* count = slot.listeners->findOrInsert(n->key);
    count->value += n->value;
    if (count->value == 0)
      slot.listeners->remove(n->key);
    CVizEntry* entry = acquireVizEntry(n->key);
    changeListenCount(entry, n->value, link);
    if (entry->exportListeners.load() == 0)
      slotManager_->discardName(slot, n->key);
  }
  delete taken;
}

CAudioVizCollector::CVizEntry* CAudioVizCollector::acquireVizEntry(const CString& name) {
  CSpinLockGuard guard(entryLock_);
  auto* node = entries_.findOrInsert(name);
  if (node->value.collector == nullptr) {
    node->value.collector = this;
    node->value.name = &node->key;
  }
  return &node->value;
}

void CAudioVizCollector::listenEntry(CVizEntry* entry) {
  CSpinLockGuard guard(changesLock_);
  for (CListenChange& c : ownChanges_)
    if (c.entry == entry) {
      ++c.change;
      return;
    }
  ownChanges_.add(CListenChange{entry, 1});
}

void CAudioVizCollector::unlistenEntry(CVizEntry* entry) {
  CSpinLockGuard guard(changesLock_);
  for (CListenChange& c : ownChanges_)
    if (c.entry == entry) {
      --c.change;
      return;
    }
  ownChanges_.add(CListenChange{entry, -1});
}

void CAudioVizCollector::takeOwnListenChanges(CListenChanges& out) {
  out.clear();
  CSpinLockGuard guard(changesLock_);
  for (const CListenChange& c : ownChanges_)
    out.add(c);
  ownChanges_.clear();
}

void CAudioVizCollector::importExportSlots(const CListenChanges& changes, bool exportParamChanged) {
  if (slotManager_ != nullptr) {
    bool namesChanged = false;
    if (rebindPending_) {
      const std::lock_guard<std::recursive_mutex> guard(slotManager_->getMutex());
      const i64 version = slotManager_->getNamesVersion();
      namesChanged = version != seenNamesForBlocks_;
      seenNamesForBlocks_ = version;
    }
    if (exportParamChanged || namesChanged)
      rebindExportSlots();
    if (boundLinks_ > 0) {
      const f64 now = audioTime();
      for (i32 link = 0; link < kLinkCount; ++link)
        if (slotRecord_[link] != nullptr) {
          slotManager_->pruneData(*slotRecord_[link], now);
          importSlotListeners(link);
        }
    }
  }
  for (const CListenChange& c : changes)
    if (c.change != 0)
      changeListenCount(c.entry, c.change, -1);
}

void CAudioVizCollector::applyListenChanges() {
  CListenChanges changes;
  takeOwnListenChanges(changes);
  bool exportParamChanged = false;
  if (slotManager_ != nullptr) {
    CSpinLockGuard guard(env_->getLock());
    exportParamChanged = exportParamChanged_;
    exportParamChanged_ = false;
  }
  importExportSlots(changes, exportParamChanged);
}

void CAudioVizCollector::changeListenCount(CVizEntry* entry, i32 change, i32 link) {
  const i32 before = entry->listeners.load();
  i32 total = before + change;
  if (link >= 0 && link < kLinkCount) {
    entry->exportListeners.fetch_add(change);
    entry->linkListeners[link] += change;
  }
  if (total < 0)
    total = 0;
  entry->listeners.store(total);
  const bool on = change > 0 && before == 0;
  // An unbalanced leave (more leaving than were counted) still ends at 0 and
  // must switch the module off.
  const bool off = change < 0 && before > 0 && total == 0;
  if (!on && !off)
    return;
  if (off) {
    CPtrArray<CAudioVizData> dropped;
    detachPending(entry, dropped);
    for (CAudioVizData* record : dropped)
      record->release();
  }
  setEnable(entry, on);
}

void CAudioVizCollector::setEnable(CVizEntry* entry, bool on) {
  if (paramCollector_ == nullptr || entry->name == nullptr)
    return;
  CString name(*entry->name);
  name.append("-enable");
  CAudioParam* param = paramCollector_->getParam(name);
  if (param == nullptr)
    return;
  CAudioParamUpdateLock lock;
  CAudioParam::lockUpdate(&lock, param, nullptr);
  if (param->getInfo() == nullptr && enableDef_ != nullptr)
    param->setInfo(&enableDef_->getInfo(), &lock, CAudioParamChangeContext{});
  param->setValue(0, this, &lock, on ? 1.0 : 0.0);
  CAudioParam::unlockUpdate(&lock);
}

void CAudioVizCollector::listenExportSlot(u32 slot, const CString& name) {
  changeExportListen(slot, name, 1);
}

void CAudioVizCollector::unlistenExportSlot(u32 slot, const CString& name) {
  changeExportListen(slot, name, -1);
}

void CAudioVizCollector::changeExportListen(u32 slot, const CString& name, i32 change) {
  if (slotManager_ != nullptr) {
    if (change > 0)
      slotManager_->addListener(static_cast<i32>(slot), name);
    else
      slotManager_->removeListener(static_cast<i32>(slot), name);
  }
  CSpinLockGuard guard(exportListenLock_);
  CSlotChanges& changes = pendingExportListens_.findOrInsert(name)->value;
  for (CSlotChange& c : changes)
    if (c.slot == slot) {
      c.change += change;
      return;
    }
  changes.add(CSlotChange{slot, change});
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& out) {
  if (slotManager_ != nullptr)
    KEL_TRY(slotManager_->writeSlotNames(out));
  else
    KEL_TRY(out.writeLE(u32{0}));
  return nullptr;
}

CError* CAudioVizCollector::writeSlotRecord(COutputStream& out, const CString& name, const CAudioVizData& record,
                                            CWriteSeqBuffer& scratch) {
  KEL_TRY(out.writeLE(u32{1}));
  KEL_TRY(out.writeString(name));
  KEL_TRY(writeVizEnvelope(out, record, scratch));
  return nullptr;
}

void CAudioVizCollector::postVizData(CVizEntry* entry, CAudioVizData* record) noexcept {
  const bool own = entry->listeners.load() - entry->exportListeners.load() > 0;
  const u32 link = record->group;
  if (link < static_cast<u32>(kLinkCount) && entry->linkListeners[link] > 0 && slotRecord_[link] != nullptr) {
    CAudioVizData* exported = own ? cloneVizData(*record) : record;
    exported->sourceSlot = exportSlot_[link];
    exported->time = 0.0;
    slotManager_->postData(*slotRecord_[link], *entry->name, exported,
                           static_cast<u32>(entry->linkListeners[link]), audioTime());
    if (!own)
      return;
  } else if (!own) {
    record->release();
    return;
  }
  CAudioVizData* dropped = nullptr;
  {
    CSpinLockGuard guard(queueLock_);
    CPtrArray<CAudioVizData>& pending = queue_.findOrInsert(entry)->value;
    if (pending.count() >= kMaxQueued) {
      dropped = pending[0];
      pending.removeAt(0);
    }
    record->sourceSlot = -1;
    pending.add(record);
  }
  if (dropped != nullptr)
    dropped->release();
}

CError* CAudioVizCollector::writeVizData(COutputStream& out, f64 uiRate) {
  f64 time = 0.0;
  if (env_ != nullptr) {
    CSpinLockGuard guard(env_->getLock());
    time = env_->getUpdateTimeSeconds();
    env_->setRequestedDisplayRate(uiRate);
  }
  CQueue detached;
  {
    CSpinLockGuard guard(queueLock_);
    detached = std::move(queue_);
  }
  CError* error = out.writeLE(time);
  CWriteSeqBuffer scratch;
  for (auto* node = detached.first(); node != nullptr && error == nullptr; node = CQueue::next(node)) {
    if (node->value.count() == 0)
      continue;
    error = out.writeLE(static_cast<u32>(node->value.count()));
    if (error == nullptr)
      error = out.writeString(*node->key->name);
    for (i32 i = 0; i < node->value.count() && error == nullptr; ++i)
      error = writeVizEnvelope(out, *node->value[i], scratch);
  }
  bool namesChanged = false;
  if (error == nullptr && slotManager_ != nullptr) {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    {
      const std::lock_guard<std::recursive_mutex> names(slotManager_->getMutex());
      const i64 version = slotManager_->getNamesVersion();
      namesChanged = version != seenNamesForRequests_;
      seenNamesForRequests_ = version;
    }
    writeSlotRecords(out, scratch);
  }
  if (error == nullptr)
    error = out.writeLE(u32{0});
  freeQueue(detached);
  if (error != nullptr)
    return KEL_TRACE(error);
  if (namesChanged)
    CUpdateNotifier::notifyListeners(nullptr);
  return nullptr;
}

void CAudioVizCollector::mergeExportListens(const CTreeMap<CString, CSlotChanges>& taken) {
  for (auto* n = taken.first(); n != nullptr; n = CTreeMap<CString, CSlotChanges>::next(n)) {
    auto* node = accumulatedExportListens_.findOrInsert(n->key);
    CSlotChanges& pairs = node->value;
    for (const CSlotChange& c : n->value) {
      if (c.change == 0)
        continue;
      i32 at = -1;
      for (i32 i = 0; i < pairs.count(); ++i)
        if (pairs[i].slot == c.slot)
          at = i;
      if (at >= 0) {
        pairs[at].change += c.change;
        if (pairs[at].change <= 0)
          pairs.removeAt(at);
      } else if (c.change > 0) {
        pairs.add(c);
      }
    }
    if (pairs.count() == 0)
      accumulatedExportListens_.remove(n->key);
  }
}

void CAudioVizCollector::writeSlotRecords(COutputStream& out, CWriteSeqBuffer& scratch) {
  CTreeMap<CString, CSlotChanges> taken;
  {
    CSpinLockGuard guard(exportListenLock_);
    taken = std::move(pendingExportListens_);
  }
  mergeExportListens(taken);
  CPtrArray<CAudioVizData> records;
  for (auto* n = accumulatedExportListens_.first(); n != nullptr; n = CTreeMap<CString, CSlotChanges>::next(n)) {
    bool failed = false;
    for (const CSlotChange& pair : n->value) {
      if (pair.slot >= static_cast<u32>(CAudioVizSlotManager::kSlotCount))
        continue;
      CAudioVizSlotManager::CSlot& slot = slotManager_->getSlot(static_cast<i32>(pair.slot));
      slotManager_->collectUndelivered(slot, n->key, instanceNumber_, records);
      for (CAudioVizData* record : records) {
        if (failed)
          break;
        // A write error costs this name the rest of its slot records.
        if (CError* error = writeSlotRecord(out, n->key, *record, scratch)) {
          destroyError(error);
          failed = true;
        }
      }
      CAudioVizSlotManager::releaseCollected(slot, records);
    }
  }
}

void CAudioVizCollector::discardPendingData() {
  CQueue detached;
  {
    CSpinLockGuard guard(queueLock_);
    detached = std::move(queue_);
  }
  if (boundLinks_ > 0)
    for (CAudioVizSlotManager::CSlot* slot : slotRecord_)
      if (slot != nullptr) {
        CAudioVizSlotManager::CDataMap* data = nullptr;
        {
          const std::lock_guard<std::recursive_mutex> guard(slot->dataMutex);
          data = slot->data;
          slot->data = nullptr;
        }
        CAudioVizSlotManager::discardData(slot->dataMutex, data);
      }
  freeQueue(detached);
}

void CAudioVizCollector::detachPending(CVizEntry* entry, CPtrArray<CAudioVizData>& out) {
  CPtrArray<CAudioVizData> taken;
  {
    CSpinLockGuard guard(queueLock_);
    auto* node = queue_.find(entry);
    if (node == nullptr)
      return;
    taken = std::move(node->value);
    queue_.remove(entry);
  }
  for (CAudioVizData* record : taken)
    out.add(record);
}

} // namespace kel
