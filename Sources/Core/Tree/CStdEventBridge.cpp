#include "Core/Tree/CStdEventBridge.h"

#include "Core/System/CMainLoop.h"
#include "Core/CMemPool.h"
#include "Core/System/CWorkerThreadPool.h"
#include "Platform/CPosixThread.h"
#include "Platform/CSpinLock.h"

#include <cstdint>
#include <new>

namespace kel {

struct CUIEventBridge::CFiledRecord {
  u64 number = 0;
  CAttrMap* record = nullptr; // owned
  CFiledRecord* next = nullptr;
};

namespace {

// Guards the live list, every bridge's filed copies and the counter. Constant
// initialised, so bridges may be made before any dynamic initialiser ran.
constinit CSpinLock bridgeLock;
constinit CUIEventBridge* firstLiveBridge = nullptr;
constinit u64 lastNumber = 0;

// Numbers travel through the main loop as the context pointer itself.
void* numberToContext(u64 number) noexcept {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(number));
}
u64 contextToNumber(void* context) noexcept {
  return static_cast<u64>(reinterpret_cast<std::uintptr_t>(context));
}

} // namespace

//==== CUIEventBridge

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* owner) : owner_(owner) {
  const CSpinLockGuard guard(bridgeLock);
  nextLive_ = firstLiveBridge;
  if (firstLiveBridge != nullptr)
    firstLiveBridge->prevLive_ = this;
  firstLiveBridge = this;
}

CUIEventBridge::~CUIEventBridge() {
  unregister();
  CWorkerThreadPool::destroyIdleThreads();
}

void CUIEventBridge::unregister() noexcept {
  CFiledRecord* filed = nullptr;
  {
    const CSpinLockGuard guard(bridgeLock);
    if (prevLive_ != nullptr)
      prevLive_->nextLive_ = nextLive_;
    else if (firstLiveBridge == this)
      firstLiveBridge = nextLive_;
    if (nextLive_ != nullptr)
      nextLive_->prevLive_ = prevLive_;
    nextLive_ = prevLive_ = nullptr;
    filed = firstFiled_;
    firstFiled_ = lastFiled_ = nullptr;
    waitingCount_ = 0;
  }
  // Their posted calls still come, find no bridge holding their numbers and do nothing.
  while (filed != nullptr) {
    CFiledRecord* next = filed->next;
    freeFiled(filed);
    filed = next;
  }
}

CError* CUIEventBridge::postEvent(const CAttrMap& record) {
  // Copied and allocated before the lock: a spin lock holder must not wait on the system.
  auto* filed = new (memPoolAlloc(sizeof(CFiledRecord))) CFiledRecord();
  filed->record = copyEventRecord(record);
  u64 number = 0;
  {
    const CSpinLockGuard guard(bridgeLock);
    bool live = false;
    for (CUIEventBridge* b = firstLiveBridge; b != nullptr && !live; b = b->nextLive_)
      live = b == this;
    if (live) {
      number = ++lastNumber;
      filed->number = number;
      if (lastFiled_ != nullptr)
        lastFiled_->next = filed;
      else
        firstFiled_ = filed;
      lastFiled_ = filed;
      ++waitingCount_;
    }
  }
  if (number == 0) {
    freeFiled(filed);
    return nullptr;
  }

  CMainLoop* loop = CMainLoop::getMain();
  CError* error = loop != nullptr
                      ? loop->post(&CUIEventBridge::deliverNumber, numberToContext(number))
                      : KEL_ERROR("@kelstr_CUIEventBridge_postEvent_NoMainLoop No main loop to deliver events to.");
  if (error == nullptr)
    return nullptr;
  // Never delivered: take the copy back.
  CFiledRecord* taken = nullptr;
  {
    const CSpinLockGuard guard(bridgeLock);
    taken = takeFiled(number);
  }
  freeFiled(taken);
  return KEL_TRACE(error);
}

CUIEventBridge::CFiledRecord* CUIEventBridge::takeFiled(u64 number) noexcept {
  CFiledRecord* previous = nullptr;
  for (CFiledRecord* f = firstFiled_; f != nullptr; previous = f, f = f->next) {
    if (f->number != number)
      continue;
    if (previous != nullptr)
      previous->next = f->next;
    else
      firstFiled_ = f->next;
    if (lastFiled_ == f)
      lastFiled_ = previous;
    f->next = nullptr;
    --waitingCount_;
    return f;
  }
  return nullptr;
}

void CUIEventBridge::deliverNumber(void* context) {
  const u64 number = contextToNumber(context);
  CFiledRecord* filed = nullptr;
  CObjectEventBridgeHandler* owner = nullptr;
  {
    // Calls arrive in posting order, so the copy is at the head of its list.
    const CSpinLockGuard guard(bridgeLock);
    for (CUIEventBridge* b = firstLiveBridge; b != nullptr && filed == nullptr; b = b->nextLive_) {
      filed = b->takeFiled(number);
      owner = b->owner_;
    }
  }
  if (filed == nullptr)
    return; // its bridge has ended
  // The owner may release itself, and with it this bridge, while it runs the
  // event; the copy is ours by now.
  if (CError* error = owner->deliverEvent(filed->record)) {
    error = KEL_TRACE(error);
    logAndDestroyError(error);
  }
  freeFiled(filed);
}

i32 CUIEventBridge::getWaitingCount() const {
  const CSpinLockGuard guard(bridgeLock);
  return waitingCount_;
}

i32 CUIEventBridge::getLiveBridgeCount() {
  const CSpinLockGuard guard(bridgeLock);
  i32 count = 0;
  for (CUIEventBridge* b = firstLiveBridge; b != nullptr; b = b->nextLive_)
    ++count;
  return count;
}

void CUIEventBridge::freeFiled(CFiledRecord* filed) noexcept {
  if (filed == nullptr)
    return;
  destroyEventRecord(filed->record);
  filed->~CFiledRecord();
  memPoolFree(filed);
}

//==== CStdEventBridge

CStdEventBridge::CStdEventBridge() {
  bridge_ = new CUIEventBridge(this);
  setOwnEventBridge(bridge_, CPosixThread::currentHandle());
}

CStdEventBridge::~CStdEventBridge() {
  // The fields stay as they are: a dispatch on another thread may still read
  // them until this object is gone, and they would say the same.
  delete bridge_;
}

void CStdEventBridge::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
}

void CStdEventBridge::onRelease() {
  // Not deleted yet, and still this object's bridge: other threads may hold it.
  bridge_->unregister();
  CObjectEventBridgeHandler::onRelease();
}

} // namespace kel
