#pragma once
// The connector pair for a base and clients in one process:
// CParamInterfaceBaseConnectorUni ("other:param-interface-base-connector-uni")
// and CParamInterfaceClientConnectorUni ("other:param-interface-client-connector-uni").
//
// Registration (client init): the client connector finds the base connector
// named by its "base-connector" attribute, from the object that the root
// attribute "BaseConnectorRootPtr" points at (the instance's root, set by the
// editor) or else from its own root, and registers: client ids are 0, 1, 2 ...
// for the life of the base connector and never reused. Ids stop at
// kMaxClientId: the upper 16 bits of every listen id name the client, read as
// a signed number by the base, so a larger id would reach other clients.
//
// Commands (send) run on the base at once. Updates queue per client; the
// client connector's timer (a child "timer" of the tag in "timer-tag", made
// when "fps" is first set, on the main loop) drains them on each "tick":
// every queued message runs on the client, one at a time, in queue order.
//
// Departures: a client connector that leaves its owner unregisters, and its
// pending messages go with it; a base connector that is released first makes
// its client connectors forget it (their send answers false, their drain finds
// nothing). Either way no message reaches a dead object.
//
// Threads: see CParamInterface.h. The client table shares the queue lock.

#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"
#include "Other/Link/CParamInterface.h"

#include <atomic>

namespace kel {

class CParamInterfaceClientConnectorUni;

class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector {
public:
  static constexpr i32 kMaxClientId = 0x7FFF;

  CParamInterfaceBaseConnectorUni() = default;
  ~CParamInterfaceBaseConnectorUni() override;

  // Enters client under the next client id; fails past kMaxClientId.
  [[nodiscard]] CError* registerClient(CParamInterfaceClientConnectorUni* client, u32& clientId);
  // Removes the client and destroys its pending messages.
  void unregisterClient(i32 clientId);
  i32 getClientCount();

  //==== overrides
  void send(i32 clientId, CByteBuffer& message) override;
  // Every registered client connector forgets this one, then the base part's release.
  void onRelease() override;

private:
  i32 lastClientId_ = -1;                                    // queueLock_
  CTreeMap<i32, CParamInterfaceClientConnectorUni*> clients_; // queueLock_; not owned
};

class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector {
public:
  CParamInterfaceClientConnectorUni() = default;

  // The client connector's registration, then the attribute "fps" and the event "timer".
  static void registerClassInfo(CObjectClassInfo* info);

  // The base connector while registered; null before and after.
  CParamInterfaceBaseConnectorUni* getBaseConnector() const noexcept {
    return baseConnector_.load(std::memory_order_acquire);
  }
  CObject* getTimer() const noexcept { return timer_; }
  // Called by a base connector being released: forgets it without touching it.
  void forgetBaseConnector() noexcept { baseConnector_.store(nullptr, std::memory_order_release); }

  //==== overrides
  // The generic init, then registration with the base connector.
  [[nodiscard]] CError* init() override;
  // Unregisters (dropping the pending messages), then CObject::detachFromOwner.
  void detachFromOwner() override;
  bool send(const CByteBuffer& message) override;
  [[nodiscard]] CError* receive() override;

  //==== handlers
  // "fps": sets the timer's rate, making the timer the first time.
  [[nodiscard]] virtual CError* attrFps(CAttrValue& value);
  // "timer" (each tick): receive.
  [[nodiscard]] virtual CError* onTimer();

private:
  std::atomic<CParamInterfaceBaseConnectorUni*> baseConnector_{nullptr};
  CObject* timer_ = nullptr; // a child; owned by the tree
};

// The creator rows of the two connector tags and of the audio interface base
// and client, ended by the null row.
extern const CCreatorEntry kParamInterfaceCreatorTable[];

} // namespace kel
