/*
 * Passes visualisation records from the one instance that owns a slot to readers elsewhere in the
 * process, through a ring kept per slot. claimSlot gives a free slot to an owner and replays the
 * listener counts already there; postData then writes numbered records, and collect copies them
 * out, checking around each copy that the writer has not reused the place. Discarding only raises
 * the number below which collect ignores records. Ownership and listener counts are under each
 * slot's mutex, names and the waiting list under the manager's; postData, pruneData and
 * discardData take neither.
 */
#include "Audio/Viz/CAudioVizSlotManager.h"

#include "Audio/Viz/CAudioVizCollector.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/COutputStream.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <algorithm>
#include <cstring>

namespace kel {

namespace {

// Word positions in the ring count up without wrapping and are reduced by this only on access, so
// a reader can tell from the distance whether a position has been reused.
constexpr u64 kRingWords = CAudioVizSlotManager::kRingBytes / 8;

// Rounds up to whole words: 8 bytes take 1 word, 9 take 2. Widening before the addition keeps
// sizes near the u32 limit from wrapping.
u64 wordsOf(u32 bytes) noexcept {
  return (static_cast<u64>(bytes) + 7) / 8;
}

} // namespace

// Gives the exact bytes writeString produces, so that collect can match a name by comparing it
// with the start of a record.
CByteBuffer storedString(const CString& text) {
  CWriteSeqBuffer utf8;
  destroyError(utf8.writeString(text));
  CByteBuffer bytes;
  bytes.resize(static_cast<u32>(utf8.getSize()));
  utf8.copyTo(bytes.data());
  return bytes;
}

namespace {

// Writes into a fixed block; past its end it only notes the overflow, so
// that writing never allocates an error.
class CFixedWriter : public COutputStream {
public:
  CFixedWriter(u8* block, u32 capacity) noexcept : block_(block), capacity_(capacity) {}
  CError* write(const void* bytes, u32 count) noexcept override {
    // size never exceeds capacity_, so the subtraction cannot wrap. After one overflow later
    // writes are refused too, even short ones that would fit, so the block never holds a record
    // with a gap.
    if (overflow || count > capacity_ - size) {
      overflow = true;
      return nullptr;
    }
    std::memcpy(block_ + size, bytes, count);
    size += count;
    return nullptr;
  }
  u32 size = 0;
  bool overflow = false;

private:
  u8* block_;
  u32 capacity_;
};

} // namespace

CAudioVizSlotManager::~CAudioVizSlotManager() {
  for (CSlot& slot : slots_) {
    delete slot.listeners;
    delete slot.droppedBelow;
    for (CSlotName* name : slot.names)
      delete name;
  }
}

CAudioVizSlotManager& CAudioVizSlotManager::shared() {
  static CAudioVizSlotManager manager; // made once, thread-safe; freed at unload
  return manager;
}

u32 CAudioVizSlotManager::takeInstanceNumber() {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  return ++instanceCounter_;
}

// Null means the index is out of range or the slot is already owned, even by the same instance.
CAudioVizSlotManager::CSlot* CAudioVizSlotManager::claimSlot(i32 index, u32 instance,
                                                             CAudioVizCollector* collector, i32 link) {
  if (index < 0 || index >= kSlotCount)
    return nullptr;
  CSlot& slot = slots_[index];
  const std::lock_guard<std::recursive_mutex> guard(slot.mutex);
  if (slot.owner != -1)
    return nullptr;
  if (slot.ring == nullptr)
    slot.ring = std::make_unique<CRing>();
  // What the previous owner posted is not this owner's data.
  discardData(slot);
  slot.owner = static_cast<i32>(instance);
  slot.ownerCollector = collector;
  slot.ownerLink = link;
  // Listeners may have registered before there was an owner, so their totals are handed over now.
  // releaseSlot sends the same totals negated: with 2 listeners at the claim and one leaving
  // later, the owner gets +2, -1 and -1, which cancel out.
  if (collector != nullptr && slot.listeners != nullptr)
    for (auto* n = slot.listeners->first(); n != nullptr; n = CTreeMap<CString, i32>::next(n))
      collector->queueLinkListen(n->key, n->value, link);
  return &slot;
}

void CAudioVizSlotManager::releaseSlot(i32 index, u32 instance) {
  if (index < 0 || index >= kSlotCount)
    return;
  CSlot& slot = slots_[index];
  {
    const std::lock_guard<std::recursive_mutex> guard(slot.mutex);
    // An instance that does not own the slot changes nothing here, and its name on the slot stays
    // as well.
    if (slot.owner != static_cast<i32>(instance))
      return;
    if (slot.ownerCollector != nullptr && slot.listeners != nullptr)
      for (auto* n = slot.listeners->first(); n != nullptr; n = CTreeMap<CString, i32>::next(n))
        slot.ownerCollector->queueLinkListen(n->key, -n->value, slot.ownerLink);
    slot.owner = -1;
    slot.ownerCollector = nullptr;
    slot.ownerLink = -1;
    if (slot.ring != nullptr)
      discardData(slot);
  }
  // The slot's mutex has been let go by now, so this function never holds both mutexes.
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (i32 i = 0; i < slot.names.count(); ++i)
    if (slot.names[i]->instance == instance) {
      delete slot.names[i];
      slot.names.removeAt(i);
      if (i == 0 || slot.names.count() == 0)
        namesVersion_.fetch_add(1);
      break;
    }
}

void CAudioVizSlotManager::offerReleasedSlots() {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // In the order they started waiting; each may stop waiting meanwhile, so a
  // copy is walked.
  CPtrArray<CAudioVizCollector> waiting;
  for (CAudioVizCollector* c : waiting_)
    waiting.add(c);
  for (CAudioVizCollector* c : waiting)
    c->rebindExportSlots();
}

void CAudioVizSlotManager::addWaiting(CAudioVizCollector* collector) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  // A collector is listed at most once and keeps its place in the queue, so removeWaiting can stop
  // at the first match.
  for (CAudioVizCollector* c : waiting_)
    if (c == collector)
      return;
  waiting_.add(collector);
}

void CAudioVizSlotManager::removeWaiting(CAudioVizCollector* collector) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  for (i32 i = 0; i < waiting_.count(); ++i)
    if (waiting_[i] == collector) {
      waiting_.removeAt(i);
      return;
    }
}

void CAudioVizSlotManager::postData(CSlot& slot, const CByteBuffer& name, const CAudioVizData& record,
                                    f64 time, u8* scratch) noexcept {
  CRing* ring = slot.ring.get();
  if (ring == nullptr)
    return;
  // [string name][u32 kind][u32 body size][body]: the group of a slot record
  // after its count.
  CFixedWriter out(scratch, kMaxItemBytes);
  (void)out.write(name.data(), name.size());
  (void)out.writeLE(record.kind);
  // The body size is known only after save, so a zero holds its place until then.
  const u32 sizeAt = out.size;
  (void)out.writeLE(u32{0});
  const u32 bodyAt = out.size;
  destroyError(record.save(out));
  if (out.overflow || out.size < bodyAt + CAudioVizData::kHeadSize)
    return;
  const u32 body = out.size - bodyAt;
  std::memcpy(scratch + sizeAt, &body, sizeof body);
  // Slot records carry the slot and show at once.
  const f64 shown = 0.0;
  const i32 source = static_cast<i32>(&slot - slots_);
  // Overwrites the time and source fields that save wrote into the body, leaving record itself
  // untouched.
  std::memcpy(scratch + bodyAt + 12, &shown, sizeof shown);
  std::memcpy(scratch + bodyAt + 20, &source, sizeof source);

  const u64 words = wordsOf(out.size);
  // A number is taken only once the record is complete and fits. One taken and never finished
  // would make collect stop at it until the ring came round again.
  const u64 n = ring->posted.fetch_add(1);
  const u64 start = ring->claimed.fetch_add(words);
  CRingItem& item = ring->items[n % kRingItems];
  // Odd while record n is being written, even once it is complete: record 5 gives 11, then 12. The
  // value also tells which record holds the place, since later ones there have higher values.
  item.seq.store(2 * n + 1, std::memory_order_relaxed);
  // Each word is a release: a reader that sees one sees the odd seq and
  // the bytes claimed before it.
  for (u64 w = 0; w < words; ++w) {
    // Starts at zero because the last word may be partly filled: 20 bytes make 3 words, the last
    // with 4 bytes of data and 4 of zero.
    u64 value = 0;
    const u64 at = w * 8;
    std::memcpy(&value, scratch + at, std::min<u64>(8, out.size - at));
    ring->words[(start + w) % kRingWords].store(value, std::memory_order_release);
  }
  item.time.store(time, std::memory_order_relaxed);
  item.start.store(start, std::memory_order_relaxed);
  item.size.store(out.size, std::memory_order_relaxed);
  item.seq.store(2 * n + 2, std::memory_order_release);
}

// Appends the records of one name, newest first, and returns the number to pass as first next
// time. With first 3, posted 8 and record 6 still being written, it looks at 5, 4 and 3 and
// returns 6. Records skipped for age or name are not looked at again by a caller that passes the
// result back.
u64 CAudioVizSlotManager::collect(CSlot& slot, const CString& text, u64 first, CByteBuffer& out) {
  CRing* ring = nullptr;
  u64 dropped = 0;
  {
    const std::lock_guard<std::recursive_mutex> guard(slot.mutex);
    ring = slot.ring.get();
    if (ring == nullptr)
      return first;
    if (slot.droppedBelow != nullptr)
      if (auto* node = slot.droppedBelow->find(text))
        dropped = node->value;
  }
  const CByteBuffer name = storedString(text);
  const u64 posted = ring->posted.load(std::memory_order_acquire);
  // The subtraction is made only when more than kRingItems were posted, as it would wrap below
  // zero otherwise.
  const u64 lowest = std::max(
      {first, posted > kRingItems ? posted - kRingItems : u64{0}, ring->discardedBelow.load(), dropped});
  // A record still being written ends what this reader takes now: it and
  // the newer ones come with the next request.
  u64 limit = posted;
  for (u64 n = lowest; n < posted; ++n)
    if (ring->items[n % kRingItems].seq.load(std::memory_order_acquire) < 2 * n + 2) {
      limit = n;
      break;
    }
  const f64 oldest = ring->ownerTime.load(std::memory_order_relaxed) - kKeepSeconds;
  CByteBuffer copy;
  for (u64 n = limit; n > lowest; --n) {
    const u64 number = n - 1;
    const CRingItem& item = ring->items[number % kRingItems];
    const u64 seq = item.seq.load(std::memory_order_acquire);
    if (seq != 2 * number + 2)
      break; // overwritten since, and so is everything older
    const f64 time = item.time.load(std::memory_order_relaxed);
    const u64 start = item.start.load(std::memory_order_relaxed);
    const u32 size = item.size.load(std::memory_order_relaxed);
    // These values may be torn by a concurrent write, so the size is bounded before it decides how
    // much to copy. The lower bound keeps the name comparison inside the copy.
    if (size > kMaxItemBytes || size < name.size())
      continue;
    copy.resize(static_cast<u32>(wordsOf(size) * 8));
    for (u64 w = 0; w < wordsOf(size); ++w) {
      const u64 value = ring->words[(start + w) % kRingWords].load(std::memory_order_acquire);
      std::memcpy(copy.data() + w * 8, &value, 8);
    }
    // The words can be reused before the item is. A record's first word, at start, is overwritten
    // by position start + kRingWords, which is taken once claimed exceeds that sum.
    if (item.seq.load(std::memory_order_acquire) != seq ||
        ring->claimed.load(std::memory_order_acquire) > start + kRingWords)
      break; // the owner wrote over it meanwhile
    if (time < oldest || std::memcmp(copy.data(), name.data(), name.size()) != 0)
      continue;
    const u32 at = out.size();
    out.resize(at + 4 + size);
    const u32 one = 1;
    std::memcpy(out.data() + at, &one, 4);
    std::memcpy(out.data() + at + 4, copy.data(), size);
  }
  return limit;
}

// Removes nothing: it stores the owner's clock, against which collect measures a record's age.
void CAudioVizSlotManager::pruneData(CSlot& slot, f64 now) noexcept {
  if (slot.ring != nullptr)
    slot.ring->ownerTime.store(now, std::memory_order_relaxed);
}

// Runs in constant time and leaves the ring's contents in place; numbering goes on, so later
// records lie at or above the new bound.
void CAudioVizSlotManager::discardData(CSlot& slot) noexcept {
  if (slot.ring != nullptr)
    slot.ring->discardedBelow.store(slot.ring->posted.load());
}

void CAudioVizSlotManager::changeListener(i32 index, const CString& name, i32 change) {
  if (index < 0 || index >= kSlotCount)
    return;
  CSlot& slot = slots_[index];
  const std::lock_guard<std::recursive_mutex> guard(slot.mutex);
  if (slot.listeners == nullptr)
    slot.listeners = new CTreeMap<CString, i32>;
  auto* node = slot.listeners->findOrInsert(name);
  node->value += change;
  // A name nobody listens to leaves the map, so claimSlot replays only names with a count. The
  // bound set below keeps a later listener from getting records posted before it came.
  if (node->value == 0) {
    slot.listeners->remove(name);
    // Nobody takes what the owner posted of the name until now.
    if (slot.ring != nullptr) {
      if (slot.droppedBelow == nullptr)
        slot.droppedBelow = new CTreeMap<CString, u64>;
      slot.droppedBelow->findOrInsert(name)->value = slot.ring->posted.load();
    }
  }
  if (slot.ownerCollector != nullptr)
    slot.ownerCollector->queueLinkListen(name, change, slot.ownerLink);
}

void CAudioVizSlotManager::addListener(i32 index, const CString& name) {
  changeListener(index, name, 1);
}

void CAudioVizSlotManager::removeListener(i32 index, const CString& name) {
  changeListener(index, name, -1);
}

// names is the full set this instance wants: slots missing from it lose the instance's name, the
// others are added or updated in place.
void CAudioVizSlotManager::setSlotNames(const CTreeMap<i32, CString>& names, u32 instance) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  bool changed = false;
  for (i32 s = 0; s < kSlotCount; ++s) {
    CPtrArray<CSlotName>& list = slots_[s].names;
    for (i32 i = 0; i < list.count(); ++i)
      if (list[i]->instance == instance && names.find(s) == nullptr) {
        delete list[i];
        list.removeAt(i);
        // Only the first name of a slot is ever written out, so the version moves only when that
        // one changes. If A and then B name a slot, adding B changes nothing visible, but removing
        // A brings B to the front and counts.
        changed = changed || i == 0 || list.count() == 0;
        break;
      }
  }
  for (auto* n = names.first(); n != nullptr; n = CTreeMap<i32, CString>::next(n)) {
    if (n->key < 0 || n->key >= kSlotCount)
      continue;
    CPtrArray<CSlotName>& list = slots_[n->key].names;
    i32 at = -1;
    for (i32 i = 0; i < list.count(); ++i)
      if (list[i]->instance == instance)
        at = i;
    if (at >= 0) {
      if (!(list[at]->text == n->value)) {
        list[at]->text = n->value;
        changed = changed || at == 0;
      }
    } else {
      auto* entry = new CSlotName;
      entry->instance = instance;
      entry->text = n->value;
      list.add(entry);
      changed = changed || list.count() == 1;
    }
  }
  if (changed)
    namesVersion_.fetch_add(1);
}

CError* CAudioVizSlotManager::writeSlotNames(COutputStream& out) {
  // Held over both passes, so that the count written first matches the entries that follow.
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  u32 count = 0;
  for (const CSlot& slot : slots_)
    if (slot.names.count() > 0)
      ++count;
  KEL_TRY(out.writeLE(count));
  for (i32 s = 0; s < kSlotCount; ++s)
    if (slots_[s].names.count() > 0) {
      KEL_TRY(out.writeLE(static_cast<u32>(s)));
      KEL_TRY(out.writeString(slots_[s].names[0]->text));
    }
  return nullptr;
}

} // namespace kel
