/*
 * Carries parameter messages between an interface base and its clients. A writer builds the bytes,
 * an owning queue holds them, and runInterfaceMessage reads the leading name and fires that event
 * on the receiver. Client commands run inside processClientData before it returns. Updates from
 * the base wait in a queue per client until takeMessage; on the client side postBaseData stores
 * them and raises a notification that leads to onProcessBaseData. The recursive mutexes guard the
 * partner pointers while handlers run, and the spin locks are released before a handler starts.
 */
#include "Other/Link/CParamInterface.h"

#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Other/Link/CParamInterfaceBase.h"
#include "Other/Link/CParamInterfaceClient.h"

namespace kel {

//==== CParamInterfaceMessageWriter

CParamInterfaceMessageWriter::CParamInterfaceMessageWriter(const char* event) {
  // The name has to be the first field, because runInterfaceMessage reads a string before anything
  // else.
  writeString(CString(event));
}

void CParamInterfaceMessageWriter::logWriteError(CError* error) {
  if (error != nullptr)
    logAndDestroyError(KEL_TRACE(error));
}

void CParamInterfaceMessageWriter::writeU32(u32 value) {
  // Signed values and flags end up here too: -1 goes out as the bytes FF FF FF FF and casts back
  // to -1 on reading.
  logWriteError(buffer_.writeLE<u32>(value));
}

void CParamInterfaceMessageWriter::writeString(const CString& text) {
  logWriteError(buffer_.writeString(text));
}

void CParamInterfaceMessageWriter::writeValues(const CAudioParamChange& change) {
  logWriteError(CAudioParamStorage::writeValues(change, buffer_));
}

//==== running a message

CError* runInterfaceMessage(CObject& target, CParamInterfaceEvent& event) {
  CString name;
  // Reading the name leaves the reader at the first field, which is where the handler starts.
  KEL_TRY(event.reader().readString(name));
  const CTreeMap<CString, CEventHandler>* handlers = target.getClassEventHandlers();
  const CEventHandler* entry = handlers != nullptr ? handlers->lookup(name) : nullptr;
  // Tested before runEvent, so a refused message has not touched the target. A class without a
  // handler table is treated like an unknown name.
  if (entry == nullptr || entry->kind != 0)
    return KEL_ERROR_CTX(target.getFullName(), "@kelstr_CParamInterface_runMessage_UnknownEvent Unknown event '%1'.",
                         name);
  // Just the name is passed on. The caller must have given the event to the target with setEvent,
  // or the handler has no fields to read.
  KEL_TRY(target.runEvent(name));
  return nullptr;
}

//==== CParamInterfaceQueue

void CParamInterfaceQueue::append(CByteBuffer& message) {
  auto* entry = new CEntry();
  entry->bytes = static_cast<CByteBuffer&&>(message);
  messages_.add(entry);
}

bool CParamInterfaceQueue::takeFirst(CByteBuffer& out) {
  if (messages_.count() == 0)
    return false;
  CEntry* entry = messages_[0];
  // The entry leaves the array before it is deleted, so the queue holds no pointer to a dead
  // entry.
  messages_.removeAt(0);
  out = static_cast<CByteBuffer&&>(entry->bytes);
  delete entry;
  return true;
}

void CParamInterfaceQueue::clear() noexcept {
  for (CEntry* entry : messages_)
    delete entry;
  // Without the reset, the destructor's own clear would delete the same entries a second time.
  messages_.setCount(0);
}

//==== CParamInterfaceBaseConnector

CParamInterfaceBaseConnector::~CParamInterfaceBaseConnector() {
  // The map holds plain pointers, so the queues are deleted by hand. No lock is taken here: other
  // threads must be done with the connector by now.
  for (auto* n = pending_.first(); n != nullptr; n = decltype(pending_)::next(n))
    delete n->value;
  pending_.clear();
}

void CParamInterfaceBaseConnector::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
}

void CParamInterfaceBaseConnector::setBaseObject(CParamInterfaceBase* base) {
  // processClientData holds this mutex for a whole command. Once a call with null returns, no
  // other thread is still running a command on the old base.
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  base_ = base;
}

CParamInterfaceBase* CParamInterfaceBaseConnector::getBaseObject() {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  return base_;
}

CError* CParamInterfaceBaseConnector::processClientData(CParamInterfaceEvent& event) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (base_ == nullptr)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CParamInterfaceBaseConnector_processClientData_NoBase No base object defined.");
  CError* error = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> baseGuard(base_->getBaseMutex());
    base_->setEvent(&event);
    // The error is kept instead of returned at once, so that setEvent(nullptr) also runs after a
    // failure; the event belongs to the caller and may not outlive this call.
    error = runInterfaceMessage(*base_, event);
    base_->setEvent(nullptr);
  }
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

bool CParamInterfaceBaseConnector::takeMessage(i32 clientId, CByteBuffer& out) {
  const CSpinLockGuard guard(queueLock_);
  // A client without a queue and one with an empty queue look the same to the caller. The stored
  // pointer can be followed because appendLocked makes the queue along with its key.
  CParamInterfaceQueue** queue = pending_.lookup(clientId);
  return queue != nullptr && (*queue)->takeFirst(out);
}

i32 CParamInterfaceBaseConnector::getPendingCount(i32 clientId) {
  const CSpinLockGuard guard(queueLock_);
  CParamInterfaceQueue** queue = pending_.lookup(clientId);
  return queue != nullptr ? (*queue)->count() : 0;
}

void CParamInterfaceBaseConnector::appendLocked(i32 clientId, CByteBuffer& message) {
  auto* node = pending_.findOrInsert(clientId);
  if (node->value == nullptr)
    node->value = new CParamInterfaceQueue();
  node->value->append(message);
}

void CParamInterfaceBaseConnector::dropQueueLocked(i32 clientId) noexcept {
  auto* node = pending_.find(clientId);
  if (node == nullptr)
    return;
  // The queue goes first, since its pointer is read from the node that remove takes away.
  delete node->value;
  pending_.remove(clientId);
}

void CParamInterfaceBaseConnector::onRelease() {
  {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (base_ != nullptr)
      base_->forgetConnector(this);
    base_ = nullptr;
  }
  // Called outside the block, so mutex_ is free again while the base class releases.
  CObject::onRelease();
}

//==== CParamInterfaceClientConnector

namespace {

const CString& proxyEventName() {
  static const CString name("process-base-data-proxy");
  return name;
}

} // namespace

CParamInterfaceClientConnector::~CParamInterfaceClientConnector() { delete posted_; }

void CParamInterfaceClientConnector::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CParamInterfaceClientConnector::onProcessBaseData>(info, "process-base-data");
}

CError* CParamInterfaceClientConnector::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  // The connector listens to itself, and the last name has to match the one given in
  // registerClassInfo.
  listenObject(getFullName(), proxyEventName(), CString("process-base-data"));
  return nullptr;
}

u32 CParamInterfaceClientConnector::attachClient(CParamInterfaceClient* client) {
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  client_ = client;
  return clientId_;
}

void CParamInterfaceClientConnector::detachClient() {
  // Waits for a drain on another thread to finish, since onProcessBaseData holds mutex_ while it
  // runs messages.
  const std::lock_guard<std::recursive_mutex> guard(mutex_);
  client_ = nullptr;
}

CError* CParamInterfaceClientConnector::receive() {
  return nullptr;
}

void CParamInterfaceClientConnector::postBaseData(CByteBuffer& message) {
  {
    const CSpinLockGuard guard(postLock_);
    if (posted_ == nullptr)
      posted_ = new CParamInterfaceQueue();
    posted_->append(message);
  }
  // Raised after postLock_ is released, because onProcessBaseData takes that lock itself and may
  // run within this call.
  if (CError* error = notifyListeners(proxyEventName(), kNotifyDirect))
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
}

CError* CParamInterfaceClientConnector::onProcessBaseData() {
  CParamInterfaceQueue* taken = nullptr;
  {
    const CSpinLockGuard guard(postLock_);
    taken = posted_;
    posted_ = nullptr;
  }
  // One run takes the whole queue. If three messages are posted before the first run, that run
  // handles all three and the runs for the other two notifications end here.
  if (taken == nullptr)
    return nullptr;
  CError* error = nullptr;
  {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (client_ == nullptr) {
      error = KEL_ERROR_CTX(getFullName(),
                            "@kelstr_CParamInterfaceClientConnector_onProcessBaseData_NoClient No client object "
                            "defined.");
    } else {
      const std::lock_guard<std::recursive_mutex> clientGuard(client_->getClientMutex());
      CByteBuffer message;
      while (error == nullptr && taken->takeFirst(message)) {
        // The event points into message's bytes, so message must stay unchanged until the handler
        // is done; the next takeFirst comes after that.
        CParamInterfaceEvent event(message.data(), message.size());
        client_->setEvent(&event);
        error = runInterfaceMessage(*client_, event);
        client_->setEvent(nullptr);
      }
    }
  }
  delete taken; // messages after a failing one go unrun
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CParamInterfaceClientConnector::onRelease() {
  {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (client_ != nullptr)
      client_->forgetConnector(this);
    client_ = nullptr;
  }
  CObject::onRelease();
}

} // namespace kel
