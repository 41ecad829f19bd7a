/*
 * Links a base and its clients inside one process. Commands are direct calls: a client's send runs
 * the message on the base and answers when that has finished. Updates go the other way through one
 * queue per client id, filled by the base's send and emptied by the client's receive on each timer
 * tick. The client table and the queues change under one lock, and a client has to be registered
 * before either direction works.
 */
#include "Other/Link/CParamInterfaceUni.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Other/Link/CAudioInterfaceBase.h"
#include "Other/Link/CAudioInterfaceClient.h"

#include "Core/CLog.h"
#include "Core/Tree/CObjectLookup.h"

namespace kel {

//==== CParamInterfaceBaseConnectorUni

CParamInterfaceBaseConnectorUni::~CParamInterfaceBaseConnectorUni() {
  // Released objects have already let their clients go; a connector never
  // released (a failed build) still must not leave them pointing here.
  for (auto* n = clients_.first(); n != nullptr; n = decltype(clients_)::next(n))
    n->value->forgetBaseConnector();
}

CError* CParamInterfaceBaseConnectorUni::registerClient(CParamInterfaceClientConnectorUni* client, u32& clientId) {
  {
    // The guard's scope closes before the error is built, so getFullName runs without the spin
    // lock held.
    const CSpinLockGuard guard(queueLock_);
    // The counter starts at -1 and only goes up: the first client gets 0, and the one after id 41
    // gets 42 even if earlier ones have left. At 32767 the call falls through to the error and
    // clientId keeps its old value.
    if (lastClientId_ < kMaxClientId) {
      ++lastClientId_;
      clients_.findOrInsert(lastClientId_)->value = client;
      clientId = static_cast<u32>(lastClientId_);
      return nullptr;
    }
  }
  return KEL_ERROR_CTX(getFullName(),
                       "@kelstr_CParamInterfaceBaseConnectorUni_registerClient_TooMany No more than %1 clients can "
                       "connect to one instance.",
                       CString::fromInt(kMaxClientId + 1));
}

void CParamInterfaceBaseConnectorUni::unregisterClient(i32 clientId) {
  // Table entry and queue go under one lock, so no send can come in between and queue a message
  // for an id that is being removed.
  const CSpinLockGuard guard(queueLock_);
  clients_.remove(clientId);
  dropQueueLocked(clientId);
}

i32 CParamInterfaceBaseConnectorUni::getClientCount() {
  const CSpinLockGuard guard(queueLock_);
  return clients_.count();
}

void CParamInterfaceBaseConnectorUni::send(i32 clientId, CByteBuffer& message) {
  const CSpinLockGuard guard(queueLock_);
  if (clientId != -1) {
    // An update for an id that has left is dropped here instead of starting a queue that no client
    // would drain.
    if (clients_.find(clientId) != nullptr)
      appendLocked(clientId, message);
    return;
  }
  // Every client but the last gets a copy; the last takes the message itself.
  for (auto* n = clients_.first(); n != nullptr; n = decltype(clients_)::next(n)) {
    // With clients 0, 2 and 5 registered, 0 and 2 get copies and 5 takes the original; with none,
    // the message is not queued at all.
    if (decltype(clients_)::next(n) == nullptr) {
      appendLocked(n->key, message);
    } else {
      CByteBuffer copy(message);
      appendLocked(n->key, copy);
    }
  }
}

void CParamInterfaceBaseConnectorUni::onRelease() {
  {
    const CSpinLockGuard guard(queueLock_);
    for (auto* n = clients_.first(); n != nullptr; n = decltype(clients_)::next(n)) {
      // This only stores null in the client's atomic pointer, so it takes no further lock. The
      // client's own detach later sees the null and skips unregisterClient.
      n->value->forgetBaseConnector();
      dropQueueLocked(n->key);
    }
    clients_.clear();
  }
  CParamInterfaceBaseConnector::onRelease();
}

//==== CParamInterfaceClientConnectorUni

namespace {

} // namespace

void CParamInterfaceClientConnectorUni::registerClassInfo(CObjectClassInfo* info) {
  CParamInterfaceClientConnector::registerClassInfo(info);
  info->addAttrHandler(CString("fps"), &callMemberAttr<&CParamInterfaceClientConnectorUni::attrFps>);
  addMemberEvent<&CParamInterfaceClientConnectorUni::onTimer>(info, "timer");
}

CError* CParamInterfaceClientConnectorUni::init() {
  if (CError* error = CParamInterfaceClientConnector::init())
    return KEL_TRACE_CTX(error, getFullName());
  CObject* start = getTreeRoot();
  if (auto* instanceRoot = static_cast<CObject*>(start->getAttrPointer("BaseConnectorRootPtr")))
    start = instanceRoot;
  CParamInterfaceBaseConnectorUni* base = nullptr;
  const CString path(getAttrString("base-connector"));
  if (CError* error = start->findObjectChecked(base, path))
    return KEL_TRACE_CTX(error, getFullName());
  u32 clientId = 0;
  if (CError* error = base->registerClient(this, clientId))
    return KEL_TRACE_CTX(error, getFullName());
  clientId_ = clientId;
  // Stored last and with release order: a thread that reads the pointer through getBaseConnector
  // also sees the clientId_ set above. If an earlier step fails, the pointer stays null and send
  // answers false.
  baseConnector_.store(base, std::memory_order_release);
  return nullptr;
}

void CParamInterfaceClientConnectorUni::detachFromOwner() {
  if (CParamInterfaceBaseConnectorUni* base = getBaseConnector()) {
    base->unregisterClient(static_cast<i32>(clientId_));
    forgetBaseConnector();
  }
  CParamInterfaceClientConnector::detachFromOwner();
}

bool CParamInterfaceClientConnectorUni::send(const CByteBuffer& message) {
  CParamInterfaceBaseConnectorUni* base = getBaseConnector();
  if (base == nullptr)
    return false;
  CParamInterfaceEvent event(message.data(), message.size());
  if (CError* error = base->processClientData(event)) {
    destroyError(error); // the caller learns of it through the answer only
    return false;
  }
  return true;
}

CError* CParamInterfaceClientConnectorUni::receive() {
  CByteBuffer message;
  for (;;) {
    // The pointer is read again for each message, because running one may lead to the base
    // connector being forgotten; the loop then ends instead of using the old pointer.
    CParamInterfaceBaseConnectorUni* base = getBaseConnector();
    if (base == nullptr || !base->takeMessage(static_cast<i32>(clientId_), message))
      return nullptr;
    postBaseData(message);
  }
}

CError* CParamInterfaceClientConnectorUni::attrFps(CAttrValue& value) {
  const f64 fps = value.getDouble();
  // Once the timer exists, a new "fps" only changes its rate; a second child is not made.
  if (timer_ != nullptr) {
    if (CError* error = timer_->setAttrDouble(CString("fps"), fps))
      return KEL_TRACE_CTX(error, getFullName());
    return nullptr;
  }
  CAttrMap creation;
  creation.findOrInsert(CString("fps"))->value.setDouble(fps);
  // The drain keeps no frames going by itself: what it delivers redraws
  // views, and the frames that wakes bring it back to the full rate.
  creation.findOrInsert(CString("is-resting"))->value.setBool(true);
  CObject* timer = nullptr;
  CError* error = createChild(timer, getAttrString("timer-tag"), CString("timer"), false, &creation, nullptr);
  // Done before the error is looked at, since a child handed back along with an error would
  // otherwise still point at the local map.
  if (timer != nullptr)
    timer->setCreationAttrs(nullptr); // they live on this stack only
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  // Set only after success, so a failed creation leaves it null and the next "fps" tries again.
  timer_ = timer;
  // Ties the child's "tick" to this object's "timer" event, which registerClassInfo routes to
  // onTimer.
  listenObject(timer->getFullName(), CString("tick"), CString("timer"));
  return nullptr;
}

CError* CParamInterfaceClientConnectorUni::onTimer() {
  if (CError* error = receive())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== creator table

const CCreatorEntry kParamInterfaceCreatorTable[] = {
    {"other:param-interface-base-connector-uni", &createObjectOf<CParamInterfaceBaseConnectorUni>,
     &CParamInterfaceBaseConnector::registerClassInfo},
    {"other:param-interface-client-connector-uni", &createObjectOf<CParamInterfaceClientConnectorUni>,
     &CParamInterfaceClientConnectorUni::registerClassInfo},
    {"audio:interface-base", &createObjectOf<CAudioInterfaceBase>, &CAudioInterfaceBase::registerClassInfo},
    {"audio:interface-client", &createObjectOf<CAudioInterfaceClient>, &CAudioInterfaceClient::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
