#pragma once
// The parameter link's transport: the message writer, the reader a message
// runs under, the pending queues and the two generic connector classes.
//
// A message is one byte block: [string event name][fields of that event]
// (strings as [u32 byte count][UTF-8], integers and flags as 4 little-endian
// bytes, doubles as 8). The receiver reads the name and runs the event of that
// name on itself; the handler reads its fields from the same reader. Only
// events that take no record are messages: a name that is unknown, or that
// names an event of the object tree taking a record ("release-child-bridged"),
// is refused with an error, so bytes from the other side can never run a
// tree operation.
//
// CParamInterfaceBaseConnector (audio side, one per instance): runs client
// commands on the interface base at once, on the client's thread, under its
// connector mutex and the base's mutex (processClientData); keeps one pending
// queue per client for the base's updates, guarded by a spin lock so the audio
// thread only appends pointers (send, takeMessage).
//
// CParamInterfaceClientConnector (user-interface side, one per client): sends
// commands (send) and runs the base's updates on its client one at a time in
// queue order: receive fetches each queued message and posts it
// (postBaseData), which raises the connector's own "process-base-data-proxy"
// event; its subscription runs "process-base-data" (onProcessBaseData) on the
// thread of the connector's event bridge.
//
// Lifetimes: the base and the client attach to their connectors at init and
// detach at release; a connector that goes first makes its partner forget it,
// so nothing is ever delivered to or sent through a dead object.
//
// Threads: commands and the drain on the main (user-interface) thread; send
// of the base connector from any thread, the audio thread included (spin lock,
// pool memory only). Lock order of a command: connector mutex -> base mutex;
// of the drain: queue lock (per take) -> post lock -> client connector mutex
// -> client mutex. The spin locks are held only to move pointers.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/KelTypes.h"
#include "Platform/CSpinLock.h"

#include <atomic>
#include <mutex>

namespace kel {

struct CAudioParamChange;
class CParamInterfaceBase;
class CParamInterfaceClient;

// Builds one message. A field that cannot be written is logged and building
// goes on with the next one; the message is always complete in its layout.
class CParamInterfaceMessageWriter {
public:
  explicit CParamInterfaceMessageWriter(const char* event);
  CParamInterfaceMessageWriter(const CParamInterfaceMessageWriter&) = delete;
  CParamInterfaceMessageWriter& operator=(const CParamInterfaceMessageWriter&) = delete;

  void writeU32(u32 value);
  void writeI32(i32 value) { writeU32(static_cast<u32>(value)); }
  // A flag travels as a u32 holding 0 or 1.
  void writeFlag(bool value) { writeU32(value ? 1u : 0u); }
  void writeString(const CString& text);
  // A parameter value block (CAudioParamStorage::writeValues).
  void writeValues(const CAudioParamChange& change);
  // For records that write themselves (presets, banks, information records).
  COutputStream& stream() noexcept { return buffer_; }
  // Logs and destroys a write error; nothing without one.
  static void logWriteError(CError* error);
  // Moves the message into bytes; the writer is empty afterwards.
  void finish(CByteBuffer& bytes) { buffer_.getBytes(bytes); }

private:
  CWriteSeqBuffer buffer_;
};

// The message being run on a base or a client: its bytes and the reader the
// handler reads its fields from.
class CParamInterfaceEvent {
public:
  CParamInterfaceEvent(const u8* data, u32 size) noexcept
      : data_(data), size_(static_cast<i32>(size)), reader_(data, static_cast<i32>(size)) {}
  CParamInterfaceEvent(const CParamInterfaceEvent&) = delete;
  CParamInterfaceEvent& operator=(const CParamInterfaceEvent&) = delete;

  CMemoryReader& reader() noexcept { return reader_; }
  // Where the reader stands, and how many bytes follow: a handler checks a
  // record on a second reader over these before it acts on anything.
  const u8* rest() const noexcept { return data_ + reader_.position(); }
  i32 restSize() const noexcept { return size_ - reader_.position(); }

private:
  const u8* data_;
  i32 size_;
  CMemoryReader reader_;
};

// Reads the event name from event's reader and runs that event on target
// (the handler reads its fields from the same reader). Refuses names of
// events that take a record, and unknown names.
[[nodiscard]] CError* runInterfaceMessage(CObject& target, CParamInterfaceEvent& event);

// Messages waiting for one client, oldest first; owns them.
class CParamInterfaceQueue : public CKelMemAllocator {
public:
  CParamInterfaceQueue() = default;
  ~CParamInterfaceQueue() override { clear(); }
  CParamInterfaceQueue(const CParamInterfaceQueue&) = delete;
  CParamInterfaceQueue& operator=(const CParamInterfaceQueue&) = delete;

  i32 count() const noexcept { return messages_.count(); }
  // Takes message over (moved: a pool block changes hands, inline bytes are copied).
  void append(CByteBuffer& message);
  // Moves the oldest message into out; false when the queue is empty.
  bool takeFirst(CByteBuffer& out);
  void clear() noexcept;

private:
  struct CEntry : public CKelMemAllocator {
    CByteBuffer bytes;
  };
  CPtrArray<CEntry> messages_;
};

class CParamInterfaceBaseConnector : public CObject {
public:
  CParamInterfaceBaseConnector() = default;
  ~CParamInterfaceBaseConnector() override;

  // CObject's registration only.
  static void registerClassInfo(CObjectClassInfo* info);

  // Set by the interface base at its init, cleared at its release (null).
  void setBaseObject(CParamInterfaceBase* base);
  CParamInterfaceBase* getBaseObject();

  //==== virtual operations
  // Queues message for one client, or for every client with client id -1;
  // the message is moved into the last queue it goes to. No result: a message
  // for nobody is dropped.
  virtual void send(i32 clientId, CByteBuffer& message) = 0;
  // Runs one client command on the base; "No base object defined." without one.
  [[nodiscard]] virtual CError* processClientData(CParamInterfaceEvent& event);

  // Moves the oldest pending message of clientId into out; false when there is none.
  bool takeMessage(i32 clientId, CByteBuffer& out);
  // Messages pending for clientId (tests, diagnostics).
  i32 getPendingCount(i32 clientId);

  //==== overrides
  // The base forgets this connector, then CObject::onRelease.
  void onRelease() override;

protected:
  // Under queueLock_: appends message to clientId's queue (made when missing).
  void appendLocked(i32 clientId, CByteBuffer& message);
  // Under queueLock_: removes clientId's queue with its messages.
  void dropQueueLocked(i32 clientId) noexcept;

  CSpinLock queueLock_;
  CTreeMap<i32, CParamInterfaceQueue*> pending_; // queueLock_; queues owned
  std::recursive_mutex mutex_;
  CParamInterfaceBase* base_ = nullptr; // mutex_; not owned
};

class CParamInterfaceClientConnector : public CObject {
public:
  CParamInterfaceClientConnector() = default;
  ~CParamInterfaceClientConnector() override;

  // CObject's registration, then "process-base-data".
  static void registerClassInfo(CObjectClassInfo* info);

  // Stores the client and returns this connector's client id; detachClient forgets it.
  u32 attachClient(CParamInterfaceClient* client);
  void detachClient();
  u32 getClientId() const noexcept { return clientId_; }

  //==== virtual operations
  // Runs a command on the base at once; true when it ran without error.
  virtual bool send(const CByteBuffer& message) = 0;
  // Fetches and runs every message queued for this client; nothing here.
  [[nodiscard]] virtual CError* receive();
  // Runs the posted messages on the client, in order; stops at the first error.
  [[nodiscard]] virtual CError* onProcessBaseData();

  // Hands one base message over for running (moved) and raises
  // "process-base-data-proxy"; an error coming back is logged.
  void postBaseData(CByteBuffer& message);

  //==== overrides
  // CObject::init, then subscribes "process-base-data" to its own "process-base-data-proxy".
  [[nodiscard]] CError* init() override;
  // The client forgets this connector, then CObject::onRelease.
  void onRelease() override;

protected:
  u32 clientId_ = 0;
  std::recursive_mutex mutex_;
  CParamInterfaceClient* client_ = nullptr; // mutex_; not owned
  CSpinLock postLock_;
  CParamInterfaceQueue* posted_ = nullptr; // postLock_; owned
};

} // namespace kel
