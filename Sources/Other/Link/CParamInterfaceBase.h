#pragma once
// CParamInterfaceBase: the audio-side end of the parameter link of one plug-in
// instance, and the instance's undo history (every registry names it in
// "param-undo"). It runs the commands of user-interface clients (changes and
// resets of parameters framed in undo records, moves in the undo history,
// registry operations) and keeps, for each client, listeners on parameters and
// registries whose every later change becomes an update message for that
// client. Used through the audio interface base, which derives from it.
//
// Messages (client -> base), each a handler without record reading its fields
// from the event reader:
//   "create-undo-data"        u32 id, string title, flag merge, i32 merge key
//   "remove-undo-data"        u32 id
//   "submit-undo-data"        u32 id, string title (empty: keep)
//   "request-undo-history"    u32 client id
//   "set-undo-history-pos"    u32 position
//   "listen-param"            string name, u32 listen id
//   "unlisten-param"          u32 listen id
//   "change-param"            u32 listen id, u32 undo id, value block
//   "reset-param"             u32 listen id, i32 group, i32 element, u32 undo id, flag
//   "listen-registry"         string name, u32 listen id
//   "unlisten-registry"       u32 listen id
//   "set-current-program"     u32 listen id, u32 index
//   "rename-preset"           u32 listen id, u32 index, string name
//   "activate-factory-preset" u32 listen id, u32 index
//   "activate-preset"         u32 listen id, u32 target, preset record
//   "request-preset"          u32 listen id, u32 tag, flag factory, i32 index, u32 selector
//   "request-bank"            u32 listen id, u32 tag, flag factory
//   "set-default-preset"      u32 listen id, preset record
//   "activate-default-preset", "exchange-shadow-preset", "update-shadow-preset"
//                             u32 listen id
// Updates (base -> client (listen id >> 16), or every client):
//   "update-undo-history"  u32 position, u32 title count, titles
//   "update-param-info"    u32 listen id, flag has info [info record],
//                          flag has values [value block]
//   "update-param"         u32 listen id, value block
//   "update-registry"      u32 listen id, u32 kind, string registry id,
//                          i32 current program, u32 name count, names
//   "registry-data"        u32 listen id, u32 tag, u32 kind (1 preset, 0 bank), record
//
// Every handler reads all its fields (and checks any record it passes on)
// before it acts: a message that ends early or holds a record that does not
// read is refused with the reader's error and changes nothing. A preset or
// bank that cannot be acquired is an error to the sender; no reply is sent.
//
// Edit gestures: while an undo record is open, the first change of each
// element calls beginParamEdit, and submitting or removing the record calls
// endParamEdit for every element it touched (in key order); both are empty
// here and forwarded to the host by the derived class.
//
// Threads and locks: commands run on the user-interface thread with the base
// connector's mutex and the base mutex held; handlers add the undo mutex (all
// maps) and the parameter's update scope. Parameter updates are sent from
// whichever thread ends the change's outermost scope, the audio thread
// included: their senders take no mutex of this class and the connector
// queues under a spin lock.
//
// Ownership: the listeners and open records are owned; the connector,
// collector, parameters and registries are not.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/CError.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"
#include "Other/Link/CParamInterface.h"

#include <atomic>
#include <mutex>

namespace kel {

class CAudioParamCollector;
class CAudioParamInfo;
class CAudioParamRegistry;
class CParamInterfaceBaseConnector;

class CParamInterfaceBase : public CAudioParamUndo {
public:
  // Hears every applied change of one parameter for one listen id.
  class CParamListener : public CUpdateListener {
  public:
    CParamListener(CParamInterfaceBase* owner, CAudioParam* param, i32 listenId) noexcept
        : owner_(owner), param_(param), listenId_(listenId) {}
    ~CParamListener() override { setNotifier(nullptr, 0); }
    CAudioParam* getParam() const noexcept { return param_; }
    void update(const CUpdateRecord* record) override;

  private:
    CParamInterfaceBase* owner_;
    CAudioParam* param_;
    i32 listenId_;
  };

  // Hears the program list and names of one registry for one listen id.
  class CRegistryListener : public CUpdateListener {
  public:
    CRegistryListener(CParamInterfaceBase* owner, CAudioParamRegistry* registry, i32 listenId) noexcept
        : owner_(owner), registry_(registry), listenId_(listenId) {}
    ~CRegistryListener() override { setNotifier(nullptr, 0); }
    CAudioParamRegistry* getRegistry() const noexcept { return registry_; }
    void update(const CUpdateRecord* record) override;

  private:
    CParamInterfaceBase* owner_;
    CAudioParamRegistry* registry_; // null when the name matched no registry
    i32 listenId_;
  };

  // Largest group index a command may name. Touched elements are keyed
  // (element << 8) | group, so a larger group would share keys with others.
  static constexpr i32 kMaxGroup = 255;

  CParamInterfaceBase() = default;
  ~CParamInterfaceBase() override;

  // CObject's registration, then the 21 command events in message order.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  // Undo history set-up, then the required "base-connector" and
  // "param-collector"; registers with the connector.
  [[nodiscard]] CError* init() override;
  // Detaches every listener, leaves the connector, then CObject::onRelease.
  void onRelease() override;
  // Every client receives the new history.
  void onHistoryChanged() override;

  //==== edit gestures (empty here)
  virtual void beginParamEdit(CAudioParam* param, i32 group, i32 element);
  virtual void endParamEdit(CAudioParam* param, i32 group, i32 element);

  //==== command handlers
  [[nodiscard]] virtual CError* onCreateUndoData();
  [[nodiscard]] virtual CError* onRemoveUndoData();
  [[nodiscard]] virtual CError* onSubmitUndoData();
  [[nodiscard]] virtual CError* onRequestUndoHistory();
  [[nodiscard]] virtual CError* onSetUndoHistoryPos();
  [[nodiscard]] virtual CError* onListenParam();
  [[nodiscard]] virtual CError* onUnlistenParam();
  [[nodiscard]] virtual CError* onChangeParam();
  [[nodiscard]] virtual CError* onResetParam();
  [[nodiscard]] virtual CError* onListenRegistry();
  [[nodiscard]] virtual CError* onUnlistenRegistry();
  [[nodiscard]] virtual CError* onSetCurrentProgram();
  [[nodiscard]] virtual CError* onRenamePreset();
  [[nodiscard]] virtual CError* onActivateFactoryPreset();
  [[nodiscard]] virtual CError* onActivatePreset();
  [[nodiscard]] virtual CError* onRequestPreset();
  [[nodiscard]] virtual CError* onRequestBank();
  [[nodiscard]] virtual CError* onSetDefaultPreset();
  [[nodiscard]] virtual CError* onActivateDefaultPreset();
  [[nodiscard]] virtual CError* onExchangeShadowPreset();
  [[nodiscard]] virtual CError* onUpdateShadowPreset();

  //==== senders
  // "update-undo-history" to clientId, or to every client with -1.
  void sendUpdateUndoHistory(i32 clientId);
  // "update-param-info"; info and block may be null (has-info / has-values 0).
  void sendUpdateParamInfo(i32 listenId, const CAudioParamInfo* info, const CAudioParamChange* block);
  void sendUpdateParam(i32 listenId, const CAudioParamChange& block);
  // "update-registry" of list kind (0 programs, 1 factory presets); nothing
  // for an unknown registry, or for kind 1 of a registry that is not a master.
  void sendUpdateRegistry(i32 listenId, u32 kind);
  // The same for a registry at hand (null: nothing).
  void sendRegistryUpdate(i32 listenId, CAudioParamRegistry* registry, u32 kind);

  // The registry of a registry listen; "No param registry object '%1' found."
  // or "Param registry object '%1' is NULL.".
  [[nodiscard]] CError* getRegistry(i32 listenId, CAudioParamRegistry*& registry);

  //==== the link
  std::recursive_mutex& getBaseMutex() noexcept { return baseMutex_; }
  // The message a command runs under; set by the connector around the run.
  void setEvent(CParamInterfaceEvent* event) noexcept { event_ = event; }
  // A connector released first: this base forgets it.
  void forgetConnector(CParamInterfaceBaseConnector* connector) noexcept;
  CParamInterfaceBaseConnector* getConnector() const noexcept { return connector_.load(std::memory_order_acquire); }

  //==== inspection (tests)
  i32 getParamListenCount();
  i32 getRegistryListenCount();
  i32 getOpenUndoDataCount();

protected:
  // The reader of the message being run.
  CMemoryReader& reader() noexcept { return event_->reader(); }
  // Hands a built message to the connector for client (listen id >> 16) or
  // a client id; dropped without a connector.
  void sendMessage(i32 clientId, CParamInterfaceMessageWriter& message);
  static i32 clientOf(i32 listenId) noexcept { return listenId >> 16; }
  // The next number of the update sequence (under the base mutex), from 1.
  u32 nextUpdateSequence() noexcept { return ++updateSequence_; }

private:
  // The open record of undoId, or null. Under the undo mutex.
  CAudioParamUndoData* findOpenRecord(i32 undoId);
  // endParamEdit for every element record touched, in ascending key order.
  void endEdits(CAudioParamUndoData& record);
  // Reads a value block and checks it can be read whole; the change points into buffer.
  [[nodiscard]] CError* readValueBlock(CAudioParamChangeBuffer& buffer, CAudioParamChange& change);
  // Checks that a preset record follows at the reader, without moving it.
  [[nodiscard]] CError* checkPresetFollows();
  // Reads the listen id of a registry command and looks its registry up.
  [[nodiscard]] CError* readRegistry(CAudioParamRegistry*& registry, i32& listenId);
  // A registry command of no further fields: the listen id, then operation on its registry.
  [[nodiscard]] CError* runOnRegistry(void (CAudioParamRegistry::*operation)());
  // Sends the listen's replies: information and defaults, then every group.
  void sendListenReplies(i32 listenId, CAudioParam* param);
  // "listen-param" and "listen-registry": reads the name and the listen id;
  // under the undo mutex, a new id gets a listener on lookUp(collector, name),
  // which attach(listener, target, listen id) then files and answers. A known
  // id, or no collector: nothing.
  template <class Listener, class LookUp, class Attach>
  [[nodiscard]] CError* listen(CTreeMap<i32, Listener*>& listeners, LookUp lookUp, Attach attach);
  // "unlisten-param" and "unlisten-registry": reads the listen id and drops
  // its listener (detached, then destroyed); an unknown id: nothing.
  template <class Listener>
  [[nodiscard]] CError* unlisten(CTreeMap<i32, Listener*>& listeners);
  void detachListeners();

  std::atomic<CParamInterfaceBaseConnector*> connector_{nullptr};
  CTreeMap<i32, CAudioParamUndoData*> openRecords_; // undo mutex; owned
  u32 updateSequence_ = 0;
  std::recursive_mutex baseMutex_;
  CParamInterfaceEvent* event_ = nullptr;
  CTreeMap<i32, CParamListener*> paramListeners_;       // undo mutex; owned
  CTreeMap<i32, CRegistryListener*> registryListeners_; // undo mutex; owned
};

} // namespace kel
