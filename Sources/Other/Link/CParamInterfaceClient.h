#pragma once
// CParamInterfaceClient: the user-interface end of the parameter link of one
// editor. Its operations each build one message and send it at once through
// the client connector, which runs it on the interface base before returning;
// the base's updates come back later through the connector's drain as named
// events, and the client hands each to the listener registered under the
// listen id it carries. Used through the audio interface client, which derives
// from it.
//
// Ids: (client id x 65536) + n + 1, with one counter n per kind (parameter
// listens, registry listens, undo records), so the first parameter listen of
// client 0 is 1 and that of client 1 is 65537. Each kind gives out at most
// kMaxIdsPerKind ids: one more would carry another client's number in its
// upper half (or be the "not listening" id 0xFFFFFFFF), so it is refused with
// an error and nothing is sent.
//
// Updates: "update-undo-history" replaces the title list and raises the local
// event "undo-history-changed"; "update-param-info", "update-param",
// "update-registry" and "registry-data" reach the listener of their listen id
// (unknown ids: ignored, success). Each update is read and checked whole before
// anything is handed on or replaced: a message that ends early or holds a
// record that does not read is refused with an error and changes nothing.
//
// Lifecycle: init finds "client-connector", attaches and asks for the undo
// history; release announces the end of every listen, then detaches.
// Threads: the user-interface thread only; updates run inside the connector's
// drain with the connector's mutex and the client mutex held.
// Ownership: the listeners belong to their callers and must stay until their
// listen ends or the client is released.

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioPreset.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"
#include "Other/Link/CParamInterface.h"

#include <mutex>

namespace kel {

class CParamInterfaceClientConnector;

class CParamInterfaceParamListener : public CCheckedObject {
public:
  // Reads the information part of "update-param-info" from in: a u32 has-info
  // flag and, when it is not 0, a parameter information record.
  [[nodiscard]] virtual CError* onParamInfo(CInputStream& in) = 0;
  // One change record (group, elements, set-count flag, values).
  virtual void onParamValues(const CAudioParamChange& change) = 0;
};

class CParamInterfaceRegistryListener : public CCheckedObject {
public:
  // Right after "listen-registry" left, with the id already in the caller's variable.
  virtual void onListening() = 0;
  virtual void onRegistryUpdate(bool isFactoryList, const CString& registryId, const CStringList& names,
                                i32 currentProgram);
  [[nodiscard]] virtual CError* onPresetData(u32 tag, CAudioPreset& preset);
  [[nodiscard]] virtual CError* onBankData(u32 tag, CAudioPresetBank& bank);
};

class CParamInterfaceClient : public CObject {
public:
  // The id of no listen and of no undo record.
  static constexpr u32 kNoId = 0xFFFFFFFFu;
  static constexpr u32 kMaxIdsPerKind = 65534;

  CParamInterfaceClient() = default;
  ~CParamInterfaceClient() override;

  // CObject's registration, then the five update events.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  // CObject::init, the required "client-connector", attach, "request-undo-history".
  [[nodiscard]] CError* init() override;
  // Ends every listen on the base (records kept), detaches, CObject::onRelease.
  void onRelease() override;

  //==== operations
  void requestUndoHistory();
  [[nodiscard]] CError* listenParam(const CString& name, CParamInterfaceParamListener* listener, u32& listenId);
  void unlistenParam(u32 listenId);
  void changeParam(u32 listenId, const CAudioParamChange& values, u32 undoId);
  void resetParam(u32 listenId, i32 group, i32 element, u32 undoId, bool flag);
  [[nodiscard]] CError* createUndoData(const CString& title, bool merge, i32 mergeKey, u32& undoId);
  void removeUndoData(u32 undoId);
  void submitUndoData(u32 undoId, const CString& title);
  void setUndoHistoryPos(u32 position);
  // Stores the id in listenId before the message leaves, then calls onListening.
  [[nodiscard]] CError* listenRegistry(const CString& name, CParamInterfaceRegistryListener* listener,
                                       u32& listenId);
  void unlistenRegistry(u32 listenId);
  void setCurrentProgram(u32 listenId, u32 index);
  void renamePreset(u32 listenId, u32 index, const CString& name);
  void activateFactoryPreset(u32 listenId, u32 index);
  // True when the base ran the message without error.
  bool activatePreset(u32 listenId, const CAudioPreset& preset, u32 target);
  void requestPreset(u32 listenId, u32 tag, bool fromFactory, i32 index, u32 selector);
  void requestBank(u32 listenId, u32 tag, bool fromFactory);
  void setDefaultPreset(u32 listenId, const CAudioPreset& preset);
  void activateDefaultPreset(u32 listenId);
  void exchangeShadowPreset(u32 listenId);
  void updateShadowPreset(u32 listenId);

  //==== update handlers
  [[nodiscard]] virtual CError* onUpdateUndoHistory();
  [[nodiscard]] virtual CError* onUpdateParamInfo();
  [[nodiscard]] virtual CError* onUpdateParam();
  [[nodiscard]] virtual CError* onUpdateRegistry();
  [[nodiscard]] virtual CError* onRegistryData();

  //==== state
  u32 getClientId() const noexcept { return clientId_; }
  const CStringList& getUndoTitles() const noexcept { return undoTitles_; }
  u32 getUndoPosition() const noexcept { return undoPosition_; }
  i32 getParamListenCount() const noexcept { return paramListens_.count(); }
  i32 getRegistryListenCount() const noexcept { return registryListens_.count(); }

  //==== the link
  std::recursive_mutex& getClientMutex() noexcept { return mutex_; }
  void setEvent(CParamInterfaceEvent* event) noexcept { event_ = event; }
  // A connector released first: this client forgets it.
  void forgetConnector(CParamInterfaceClientConnector* connector) noexcept;
  CParamInterfaceClientConnector* getConnector() const noexcept { return connector_; }

protected:
  CMemoryReader& reader() noexcept { return event_->reader(); }
  // Hands a built message to the connector; false without one or when the base refused it.
  bool sendMessage(CParamInterfaceMessageWriter& message);

private:
  template <class Listener> struct CListen {
    CString name;
    Listener* listener = nullptr;
  };
  template <class Listener> using CListens = CTreeMap<u32, CListen<Listener>>;
  // "listen-param" and "listen-registry": the next id of the kind (counter),
  // the record, then the message; an error once the kind has no ids left.
  template <class Listener>
  [[nodiscard]] CError* listen(u32& counter, CListens<Listener>& listens, const char* kind, const char* event,
                               const CString& name, Listener* listener, u32& listenId);
  // "unlisten-param" and "unlisten-registry": the message, then the record
  // goes; nothing for an unknown id.
  template <class Listener> void unlisten(CListens<Listener>& listens, const char* event, u32 listenId);
  // The next id of a kind; an error once the kind has given out kMaxIdsPerKind.
  [[nodiscard]] CError* takeId(u32& counter, const char* kind, u32& id);
  // Reads a value block and hands it to listener.
  [[nodiscard]] CError* readValuesFor(CParamInterfaceParamListener& listener);
  // A message of one u32 field.
  void sendId(const char* event, u32 listenId);

  u32 clientId_ = 0;
  CParamInterfaceClientConnector* connector_ = nullptr; // not owned
  CStringList undoTitles_;
  u32 undoPosition_ = 0;
  std::recursive_mutex mutex_;
  CParamInterfaceEvent* event_ = nullptr;
  u32 undoCounter_ = 0;
  u32 paramCounter_ = 0;
  CListens<CParamInterfaceParamListener> paramListens_;
  u32 registryCounter_ = 0;
  CListens<CParamInterfaceRegistryListener> registryListens_;
};

} // namespace kel
