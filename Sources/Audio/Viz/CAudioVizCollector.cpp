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
  // A collector destroyed without its release must not stay a slot's owner:
  // the slot's listeners would call into it.
  bool claimed = false;
  for (CAudioVizSlotManager::CSlot* slot : claimed_)
    claimed = claimed || slot != nullptr;
  if (claimed) {
    releaseLinks();
    slotManager_->offerReleasedSlots();
  }
  for (CNameParamListener*& listener : listeners_) {
    delete listener;
    listener = nullptr;
  }
  for (auto* node = entries_.first(); node != nullptr; node = CTreeMap<CString, CVizEntry>::next(node)) {
    CVizEntry& entry = node->value;
    for (i32 i = 0; i < entry.queuedCount; ++i)
      entry.queued[(entry.queuedHead + i) % kMaxQueued]->release();
    if (entry.queued != nullptr)
      memPoolFree(entry.queued);
    if (entry.spare != nullptr)
      memPoolFree(entry.spare);
  }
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
  // A change of the slot or of an option names the slots holding its own
  // scope and takes the scopes of the others: sharing one update mutex, two
  // threads changing two of them cannot each hold one and wait for another.
  CAudioParam::joinUpdateDomain(params_[kExportSlotParam], params_[kOptParam1]);
  CAudioParam::joinUpdateDomain(params_[kExportSlotParam], params_[kOptParam2]);
  exportScratch_ = std::make_unique<u8[]>(CAudioVizSlotManager::kMaxItemBytes);
  updateSlotNames();
  rebindExportSlots();
  return nullptr;
}

void CAudioVizCollector::onRelease() {
  for (CNameParamListener* listener : listeners_)
    if (listener != nullptr)
      listener->setNotifier(nullptr, 0);
  if (slotManager_ != nullptr) {
    releaseLinks();
    slotManager_->offerReleasedSlots();
  }
  CObject::onRelease();
}

void CAudioVizCollector::releaseLinks() {
  const std::lock_guard<std::recursive_mutex> manager(slotManager_->getMutex());
  const std::lock_guard<std::recursive_mutex> links(linkMutex_);
  slotManager_->removeWaiting(this);
  for (i32 link = 0; link < kLinkCount; ++link) {
    if (claimed_[link] != nullptr)
      slotManager_->releaseSlot(claimedIndex_[link], instanceNumber_);
    claimed_[link] = nullptr;
    claimedIndex_[link] = -1;
    // Processing has stopped before the tree is released.
    slotRecord_[link] = nullptr;
    exportSlot_[link] = -1;
  }
  boundLinks_ = 0;
  // A link that was still waiting for its slot leaves its name there too:
  // no one else would ever take it out.
  slotManager_->setSlotNames(CTreeMap<i32, CString>(), instanceNumber_);
}

void CAudioVizCollector::CNameParamListener::update(const CUpdateRecord*) {
  if (CAudioVizCollector* owner = getOwner())
    owner->updateSlotNames();
}

void CAudioVizCollector::CExportSlotParamListener::update(const CUpdateRecord* record) {
  CAudioVizCollector* owner = getOwner();
  if (owner == nullptr)
    return;
  // The names first: they also note the wanted slots.
  CNameParamListener::update(record);
  owner->rebindExportSlots();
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
  if (slotManager_ == nullptr)
    return;
  bool released = false;
  {
    const std::lock_guard<std::recursive_mutex> manager(slotManager_->getMutex());
    const std::lock_guard<std::recursive_mutex> links(linkMutex_);
    bool waiting = false;
    for (i32 link = 0; link < kLinkCount; ++link) {
      const i32 wanted = wantedSlot_[link].load();
      if (wanted == claimedIndex_[link] && (claimed_[link] != nullptr || wanted == -1))
        continue;
      if (claimed_[link] != nullptr) {
        slotManager_->releaseSlot(claimedIndex_[link], instanceNumber_);
        claimed_[link] = nullptr;
        released = true;
      }
      claimedIndex_[link] = wanted;
      if (wanted == -1)
        continue;
      claimed_[link] = slotManager_->claimSlot(wanted, instanceNumber_, this, link);
      // Another instance owns it: the link waits until a slot is released.
      waiting = waiting || claimed_[link] == nullptr;
    }
    if (waiting)
      slotManager_->addWaiting(this);
    else
      slotManager_->removeWaiting(this);
    CSpinLockGuard guard(env_->getLock());
    for (i32 link = 0; link < kLinkCount; ++link) {
      boundIndex_[link] = claimedIndex_[link];
      boundSlot_[link] = claimed_[link];
    }
    bindingChanged_.store(true, std::memory_order_relaxed);
  }
  if (released)
    slotManager_->offerReleasedSlots();
}

CAudioVizCollector::CVizEntry* CAudioVizCollector::acquireVizEntry(const CString& name) {
  CVizEntry* entry = nullptr;
  {
    CSpinLockGuard guard(entryLock_);
    auto* node = entries_.findOrInsert(name);
    entry = &node->value;
    if (entry->collector != nullptr)
      return entry;
    entry->name = &node->key;
  }
  // A new entry: what it needs later is made here, outside the lock, before
  // it is handed out, so that the block start only switches values.
  CByteBuffer stored = storedString(name);
  auto* queued = static_cast<CAudioVizData**>(memPoolAlloc(sizeof(CAudioVizData*) * kMaxQueued));
  auto* spare = static_cast<CAudioVizData**>(memPoolAlloc(sizeof(CAudioVizData*) * kMaxQueued));
  CAudioParam* enable = nullptr;
  if (paramCollector_ != nullptr) {
    CString enableName(name);
    enableName.append("-enable");
    enable = paramCollector_->getParam(enableName);
    if (enable != nullptr && enableDef_ != nullptr) {
      CAudioParamUpdateLock lock;
      CAudioParam::lockUpdate(&lock, enable, nullptr);
      if (enable->getInfo() == nullptr)
        enable->setInfo(&enableDef_->getInfo(), &lock, CAudioParamChangeContext{});
      CAudioParam::unlockUpdate(&lock);
    }
  }
  {
    CSpinLockGuard guard(entryLock_);
    if (entry->collector == nullptr) {
      entry->storedName = std::move(stored);
      entry->enable.store(enable);
      {
        CSpinLockGuard queue(queueLock_);
        entry->queued = queued;
        entry->spare = spare;
      }
      entry->collector = this;
      entry->older = newestEntry_.load(std::memory_order_relaxed);
      newestEntry_.store(entry, std::memory_order_release);
      return entry;
    }
  }
  // Another thread made the entry meanwhile.
  memPoolFree(queued);
  memPoolFree(spare);
  return entry;
}

void CAudioVizCollector::listenEntry(CVizEntry* entry) {
  CSpinLockGuard guard(changesLock_);
  for (CListenChange& c : ownChanges_)
    if (c.entry == entry && c.link == -1) {
      ++c.change;
      return;
    }
  ownChanges_.add(CListenChange{entry, 1, -1});
  changesQueued_.store(1, std::memory_order_relaxed);
}

void CAudioVizCollector::unlistenEntry(CVizEntry* entry) {
  CSpinLockGuard guard(changesLock_);
  for (CListenChange& c : ownChanges_)
    if (c.entry == entry && c.link == -1) {
      --c.change;
      return;
    }
  ownChanges_.add(CListenChange{entry, -1, -1});
  changesQueued_.store(1, std::memory_order_relaxed);
}

void CAudioVizCollector::queueLinkListen(const CString& name, i32 change, i32 link) {
  if (change == 0 || link < 0 || link >= kLinkCount)
    return;
  CVizEntry* entry = acquireVizEntry(name);
  // In order: a slot's changes of one link must not merge across a change
  // of owner, which the same list carries.
  CSpinLockGuard guard(changesLock_);
  ownChanges_.add(CListenChange{entry, change, link});
  changesQueued_.store(1, std::memory_order_relaxed);
}

void CAudioVizCollector::applyListenChangesWork() noexcept {
  // Most blocks find nothing queued and no new binding: the flags, written
  // under the locks, say so without taking them. A change queued while the
  // flag is read waits for the next block, as it would for the lock.
  if (changesQueued_.load(std::memory_order_relaxed) != 0) {
    CSpinLockGuard guard(changesLock_);
    changesQueued_.store(0, std::memory_order_relaxed);
    CListenChanges taken(std::move(ownChanges_));
    ownChanges_ = std::move(applying_);
    applying_ = std::move(taken);
  }
  if (slotManager_ != nullptr) {
    if (bindingChanged_.load(std::memory_order_relaxed)) {
      CSpinLockGuard guard(env_->getLock());
      if (bindingChanged_.load(std::memory_order_relaxed)) {
        bindingChanged_.store(false, std::memory_order_relaxed);
        boundLinks_ = 0;
        for (i32 link = 0; link < kLinkCount; ++link) {
          exportSlot_[link] = boundIndex_[link];
          slotRecord_[link] = boundSlot_[link];
          boundLinks_ += slotRecord_[link] != nullptr ? 1 : 0;
        }
      }
    }
    if (boundLinks_ > 0) {
      const f64 now = audioTime();
      for (CAudioVizSlotManager::CSlot* slot : slotRecord_)
        if (slot != nullptr)
          CAudioVizSlotManager::pruneData(*slot, now);
    }
  }
  for (const CListenChange& c : applying_)
    if (c.change != 0)
      changeListenCount(c.entry, c.change, c.link);
  applying_.clear();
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
  if (off)
    dropQueued(entry);
  setEnable(entry, on);
}

void CAudioVizCollector::setEnable(CVizEntry* entry, bool on) {
  CAudioParam* param = entry->enable.load();
  if (param == nullptr)
    return;
  // Without a scope of its own: on the processing thread the change only
  // tries the parameter's scope and waits in the collector when it is held.
  param->setValue(0, this, nullptr, on ? 1.0 : 0.0);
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
  changes.add(CSlotChange{slot, change, 0});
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
  if (link < static_cast<u32>(kLinkCount) && entry->linkListeners[link] > 0 && slotRecord_[link] != nullptr)
    slotManager_->postData(*slotRecord_[link], entry->storedName, *record, audioTime(), exportScratch_.get());
  if (!own) {
    record->release();
    return;
  }
  CAudioVizData* dropped = nullptr;
  record->sourceSlot = -1;
  {
    CSpinLockGuard guard(queueLock_);
    if (entry->queued == nullptr) {
      dropped = record;
    } else {
      if (entry->queuedCount == kMaxQueued) {
        dropped = entry->queued[entry->queuedHead];
        entry->queuedHead = (entry->queuedHead + 1) % kMaxQueued;
        --entry->queuedCount;
      }
      entry->queued[(entry->queuedHead + entry->queuedCount) % kMaxQueued] = record;
      ++entry->queuedCount;
    }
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
  CError* error = out.writeLE(time);
  CWriteSeqBuffer scratch;
  {
    const std::lock_guard<std::mutex> read(queueReadMutex_);
    CPtrArray<CVizEntry> entries;
    allEntries(entries);
    for (CVizEntry* entry : entries) {
      i32 head = 0;
      i32 count = 0;
      takeQueued(entry, head, count);
      if (count > 0 && error == nullptr) {
        error = out.writeLE(static_cast<u32>(count));
        if (error == nullptr)
          error = out.writeString(*entry->name);
        for (i32 i = 0; i < count && error == nullptr; ++i)
          error = writeVizEnvelope(out, *spareAt(entry, head, i), scratch);
      }
      // Taken records go, also after an error.
      for (i32 i = 0; i < count; ++i)
        spareAt(entry, head, i)->release();
    }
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
    writeSlotRecords(out);
  }
  if (error == nullptr)
    error = out.writeLE(u32{0});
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
        pairs.add(CSlotChange{c.slot, c.change, 0});
      }
    }
    if (pairs.count() == 0)
      accumulatedExportListens_.remove(n->key);
  }
}

void CAudioVizCollector::writeSlotRecords(COutputStream& out) {
  CTreeMap<CString, CSlotChanges> taken;
  {
    CSpinLockGuard guard(exportListenLock_);
    taken = std::move(pendingExportListens_);
  }
  mergeExportListens(taken);
  CByteBuffer groups;
  for (auto* n = accumulatedExportListens_.first(); n != nullptr; n = CTreeMap<CString, CSlotChanges>::next(n)) {
    for (CSlotChange& pair : n->value) {
      if (pair.slot >= static_cast<u32>(CAudioVizSlotManager::kSlotCount))
        continue;
      groups.clear();
      pair.next = slotManager_->collect(slotManager_->getSlot(static_cast<i32>(pair.slot)), n->key, pair.next,
                                        groups);
      // A write error costs this name the rest of its slot records.
      if (CError* error = out.write(groups.data(), groups.size())) {
        destroyError(error);
        break;
      }
    }
  }
}

void CAudioVizCollector::discardPendingData() noexcept {
  // Hosts stop processing on their audio thread too, so this must not wait
  // for a reader. The records are released where they are queued, as when
  // the last listener leaves: a reader in the middle of serialising holds
  // only what it took before, in the spare ring, which stays its own.
  for (CVizEntry* entry = newestEntry_.load(std::memory_order_acquire); entry != nullptr; entry = entry->older)
    dropQueued(entry);
  // The slots as the block loop last bound them hold what this instance
  // posted; the main side's claims are under a mutex it may hold.
  for (CAudioVizSlotManager::CSlot* slot : slotRecord_)
    if (slot != nullptr)
      CAudioVizSlotManager::discardData(*slot);
}

void CAudioVizCollector::detachPending(CVizEntry* entry, CPtrArray<CAudioVizData>& out) {
  const std::lock_guard<std::mutex> read(queueReadMutex_);
  i32 head = 0;
  i32 count = 0;
  takeQueued(entry, head, count);
  for (i32 i = 0; i < count; ++i)
    out.add(spareAt(entry, head, i));
}

void CAudioVizCollector::takeQueued(CVizEntry* entry, i32& head, i32& count) noexcept {
  CSpinLockGuard guard(queueLock_);
  std::swap(entry->queued, entry->spare);
  head = entry->queuedHead;
  count = entry->queuedCount;
  entry->queuedHead = 0;
  entry->queuedCount = 0;
}

void CAudioVizCollector::dropQueued(CVizEntry* entry) noexcept {
  // At most kMaxQueued releases into the pool under the lock; a reader
  // may have the spare, so the records cannot be moved out of the ring.
  CSpinLockGuard guard(queueLock_);
  for (i32 i = 0; i < entry->queuedCount; ++i)
    entry->queued[(entry->queuedHead + i) % kMaxQueued]->release();
  entry->queuedHead = 0;
  entry->queuedCount = 0;
}

void CAudioVizCollector::allEntries(CPtrArray<CVizEntry>& out) {
  CSpinLockGuard guard(entryLock_);
  for (auto* node = entries_.first(); node != nullptr; node = CTreeMap<CString, CVizEntry>::next(node))
    if (node->value.collector != nullptr)
      out.add(&node->value);
}

} // namespace kel
