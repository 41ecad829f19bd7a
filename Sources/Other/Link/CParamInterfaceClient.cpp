/*
 * Turns calls from user-interface code into messages for the audio-side base, and the base's
 * updates into calls on listeners. Attaching to the connector in init yields the client id, which
 * is built into every listen and undo id taken later, so a listen id alone tells the base whom to
 * answer. A listen is filed under its id before its message goes out; the handlers of listen
 * updates read that id first and drop the update when no listener is filed for it. The undo
 * history is instead kept here and announced to this object's own listeners. Release ends the
 * listens while the connector can still send.
 */
#include "Other/Link/CParamInterfaceClient.h"

#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CParamInterface.h"

namespace kel {

namespace {

// The counts of a message are outside input: a list is read whole into a
// fresh one before it replaces anything.
CError* readStrings(CInputStream& in, u32 count, CStringList& out) {
  // The count is compared with the bytes left before any string is added, so a huge count cannot
  // start a long allocation loop. The product is taken in 64 bits: 0x40000000 strings need 2^32
  // bytes, which would wrap to 0 in 32 bits.
  bool known = false;
  // Every string takes at least its 4-byte count.
  KEL_TRY(in.checkRemaining(static_cast<u64>(count) * sizeof(u32), known));
  for (u32 i = 0; i < count; ++i)
    KEL_TRY(in.readString(*out.addNew()));
  return nullptr;
}

// Checks that the rest of an "update-param-info" reads: the information part
// and the value block.
CError* checkParamInfo(CInputStream& in) {
  // Reads in the exact order of the message and throws the results away; only the errors matter.
  // Both flags count as set for any value but 0, as in onUpdateParamInfo, so check and real read
  // take the same branch for the values.
  u32 hasInfo = 0;
  KEL_TRY(in.readLE(hasInfo));
  if (hasInfo != 0) {
    CAudioParamInfo info;
    KEL_TRY(info.load(in));
  }
  u32 hasValues = 0;
  KEL_TRY(in.readLE(hasValues));
  if (hasValues != 0) {
    CAudioParamChangeBuffer buffer;
    CAudioParamChange change;
    KEL_TRY(CAudioParamStorage::readValues(buffer, in, change, nullptr));
  }
  return nullptr;
}

} // namespace

//==== listener defaults

void CParamInterfaceRegistryListener::onRegistryUpdate(bool, const CString&, const CStringList&, i32) {}

// Null means no error. onRegistryData returns the listener's result to its own caller, so a
// listener that overrides neither data call accepts presets and banks without effect.
CError* CParamInterfaceRegistryListener::onPresetData(u32, CAudioPreset&) {
  return nullptr;
}

CError* CParamInterfaceRegistryListener::onBankData(u32, CAudioPresetBank&) {
  return nullptr;
}

//==== set-up and release

CParamInterfaceClient::~CParamInterfaceClient() = default;

// The event names are the message names the base sends and must match them letter for letter. The
// handlers take no arguments: each reads its fields from the reader of the current event.
void CParamInterfaceClient::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CParamInterfaceClient::onUpdateUndoHistory>(info, "update-undo-history");
  addMemberEvent<&CParamInterfaceClient::onUpdateParamInfo>(info, "update-param-info");
  addMemberEvent<&CParamInterfaceClient::onUpdateParam>(info, "update-param");
  addMemberEvent<&CParamInterfaceClient::onUpdateRegistry>(info, "update-registry");
  addMemberEvent<&CParamInterfaceClient::onRegistryData>(info, "registry-data");
}

CError* CParamInterfaceClient::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  CParamInterfaceClientConnector* connector = nullptr;
  if (CError* error = findObjectByAttr(connector, CString("client-connector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  // The connector and the client id must both be set before the history request: the request
  // carries the client id as its only field, and sendMessage sends nothing without a connector.
  connector_ = connector;
  clientId_ = connector->attachClient(this);
  requestUndoHistory();
  return nullptr;
}

// The unlisten messages have to go out before detachClient, since they travel through the
// connector. The loops send only and leave the maps unchanged, so stepping to the next node stays
// valid.
void CParamInterfaceClient::onRelease() {
  for (auto* n = paramListens_.first(); n != nullptr; n = decltype(paramListens_)::next(n))
    sendId("unlisten-param", n->key);
  for (auto* n = registryListens_.first(); n != nullptr; n = decltype(registryListens_)::next(n))
    sendId("unlisten-registry", n->key);
  if (connector_ != nullptr)
    connector_->detachClient();
  connector_ = nullptr;
  CObject::onRelease();
}

// Clears the pointer only if it is the connector held now; a call from any other connector leaves
// the current link alone. Afterwards sendMessage returns false and onRelease skips the detach.
void CParamInterfaceClient::forgetConnector(CParamInterfaceClientConnector* connector) noexcept {
  if (connector_ == connector)
    connector_ = nullptr;
}

//==== sending

bool CParamInterfaceClient::sendMessage(CParamInterfaceMessageWriter& message) {
  // The message is finished into bytes first, and false comes back both when there is no connector
  // and when the connector refuses them.
  CByteBuffer bytes;
  message.finish(bytes);
  return connector_ != nullptr && connector_->send(bytes);
}

void CParamInterfaceClient::sendId(const char* event, u32 listenId) {
  CParamInterfaceMessageWriter message(event);
  message.writeU32(listenId);
  sendMessage(message);
}

// Gives out the next id of one kind, or kNoId with an error once the counter has reached its
// limit. Each kind has its own counter, so a parameter listen and an undo record may have the same
// number; they are looked up separately. The counter is not lowered when a listen ends, so a late
// update cannot reach a newer listen under a reused id.
CError* CParamInterfaceClient::takeId(u32& counter, const char* kind, u32& id) {
  if (counter >= kMaxIdsPerKind) {
    id = kNoId;
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CParamInterfaceClient_takeId_Exhausted No more %1 ids: client %2 has given out %3.",
                         CString(kind), CString::fromInt64(clientId_), CString::fromInt64(kMaxIdsPerKind));
  }
  // For client 2 with counter 0 this is 131072 + 1 = 131073, and 131073 >> 16 gives 2 back. The
  // lower part starts at 1 and has to fit in 16 bits, or the sum would fall into the next client's
  // range.
  id = (clientId_ << 16) + counter + 1;
  ++counter;
  return nullptr;
}

//==== operations

void CParamInterfaceClient::requestUndoHistory() {
  sendId("request-undo-history", clientId_);
}

// The id is taken first, so a failure files and sends nothing. The record is complete before the
// message is sent, so that a reply finds its listener however soon it arrives.
template <class Listener>
CError* CParamInterfaceClient::listen(u32& counter, CListens<Listener>& listens, const char* kind, const char* event,
                                      const CString& name, Listener* listener, u32& listenId) {
  KEL_TRY(takeId(counter, kind, listenId));
  auto& record = listens.findOrInsert(listenId)->value;
  record.name = name;
  record.listener = listener;
  CParamInterfaceMessageWriter message(event);
  message.writeString(name);
  message.writeU32(listenId);
  sendMessage(message);
  return nullptr;
}

// An id that is not filed sends nothing, which makes a second call harmless. Updates already under
// way for the removed id are dropped by the handlers' lookup.
template <class Listener>
void CParamInterfaceClient::unlisten(CListens<Listener>& listens, const char* event, u32 listenId) {
  if (listens.find(listenId) == nullptr)
    return;
  sendId(event, listenId);
  listens.remove(listenId);
}

CError* CParamInterfaceClient::listenParam(const CString& name, CParamInterfaceParamListener* listener,
                                           u32& listenId) {
  KEL_TRY(listen(paramCounter_, paramListens_, "parameter listen", "listen-param", name, listener, listenId));
  return nullptr;
}

void CParamInterfaceClient::unlistenParam(u32 listenId) {
  unlisten(paramListens_, "unlisten-param", listenId);
}

void CParamInterfaceClient::changeParam(u32 listenId, const CAudioParamChange& values, u32 undoId) {
  CParamInterfaceMessageWriter message("change-param");
  message.writeU32(listenId);
  message.writeU32(undoId);
  message.writeValues(values);
  sendMessage(message);
}

// The undo id comes after group and element here, while change-param has it directly after the
// listen id; the base reads the fields in this order.
void CParamInterfaceClient::resetParam(u32 listenId, i32 group, i32 element, u32 undoId, bool flag) {
  CParamInterfaceMessageWriter message("reset-param");
  message.writeU32(listenId);
  message.writeI32(group);
  message.writeI32(element);
  message.writeU32(undoId);
  message.writeFlag(flag);
  sendMessage(message);
}

// The id is chosen on this side, so the caller can use it in changeParam or resetParam at once
// without waiting for an answer. When no id is left, no message is sent.
CError* CParamInterfaceClient::createUndoData(const CString& title, bool merge, i32 mergeKey, u32& undoId) {
  KEL_TRY(takeId(undoCounter_, "undo record", undoId));
  CParamInterfaceMessageWriter message("create-undo-data");
  message.writeU32(undoId);
  message.writeString(title);
  message.writeFlag(merge);
  message.writeI32(mergeKey);
  sendMessage(message);
  return nullptr;
}

void CParamInterfaceClient::removeUndoData(u32 undoId) {
  sendId("remove-undo-data", undoId);
}

void CParamInterfaceClient::submitUndoData(u32 undoId, const CString& title) {
  CParamInterfaceMessageWriter message("submit-undo-data");
  message.writeU32(undoId);
  message.writeString(title);
  sendMessage(message);
}

void CParamInterfaceClient::setUndoHistoryPos(u32 position) {
  sendId("set-undo-history-pos", position);
}

CError* CParamInterfaceClient::listenRegistry(const CString& name, CParamInterfaceRegistryListener* listener,
                                              u32& listenId) {
  KEL_TRY(
      listen(registryCounter_, registryListens_, "registry listen", "listen-registry", name, listener, listenId));
  // Called only after the listen is filed and listenId is set, so the listener can already send
  // requests under that id. A null listener is allowed; its updates are dropped.
  if (listener != nullptr)
    listener->onListening();
  return nullptr;
}

void CParamInterfaceClient::unlistenRegistry(u32 listenId) {
  unlisten(registryListens_, "unlisten-registry", listenId);
}

void CParamInterfaceClient::setCurrentProgram(u32 listenId, u32 index) {
  CParamInterfaceMessageWriter message("set-current-program");
  message.writeU32(listenId);
  message.writeU32(index);
  sendMessage(message);
}

void CParamInterfaceClient::renamePreset(u32 listenId, u32 index, const CString& name) {
  CParamInterfaceMessageWriter message("rename-preset");
  message.writeU32(listenId);
  message.writeU32(index);
  message.writeString(name);
  sendMessage(message);
}

void CParamInterfaceClient::activateFactoryPreset(u32 listenId, u32 index) {
  CParamInterfaceMessageWriter message("activate-factory-preset");
  message.writeU32(listenId);
  message.writeU32(index);
  sendMessage(message);
}

// The fields go out as listen id, target, preset, which is not the parameter order. A failed write
// is logged and does not stop the send, so the result tells only whether the connector took the
// message, not whether the preset became active.
bool CParamInterfaceClient::activatePreset(u32 listenId, const CAudioPreset& preset, u32 target) {
  CParamInterfaceMessageWriter message("activate-preset");
  message.writeU32(listenId);
  message.writeU32(target);
  CParamInterfaceMessageWriter::logWriteError(preset.write(message.stream()));
  return sendMessage(message);
}

// The answer comes later as registry-data with the same tag, which lets the listener match it to
// this request. The base sends no reply when it cannot acquire the preset, so a caller must not
// depend on one.
void CParamInterfaceClient::requestPreset(u32 listenId, u32 tag, bool fromFactory, i32 index, u32 selector) {
  CParamInterfaceMessageWriter message("request-preset");
  message.writeU32(listenId);
  message.writeU32(tag);
  message.writeFlag(fromFactory);
  message.writeI32(index);
  message.writeU32(selector);
  sendMessage(message);
}

void CParamInterfaceClient::requestBank(u32 listenId, u32 tag, bool fromFactory) {
  CParamInterfaceMessageWriter message("request-bank");
  message.writeU32(listenId);
  message.writeU32(tag);
  message.writeFlag(fromFactory);
  sendMessage(message);
}

void CParamInterfaceClient::setDefaultPreset(u32 listenId, const CAudioPreset& preset) {
  CParamInterfaceMessageWriter message("set-default-preset");
  message.writeU32(listenId);
  CParamInterfaceMessageWriter::logWriteError(preset.write(message.stream()));
  sendMessage(message);
}

void CParamInterfaceClient::activateDefaultPreset(u32 listenId) {
  sendId("activate-default-preset", listenId);
}

void CParamInterfaceClient::exchangeShadowPreset(u32 listenId) {
  sendId("exchange-shadow-preset", listenId);
}

void CParamInterfaceClient::updateShadowPreset(u32 listenId) {
  sendId("update-shadow-preset", listenId);
}

//==== update handlers

CError* CParamInterfaceClient::onUpdateUndoHistory() {
  u32 position = 0;
  u32 count = 0;
  KEL_TRY(reader().readLE(position));
  KEL_TRY(reader().readLE(count));
  // The titles start with the history's start; the position names one of them.
  if (count < 1 || position >= count)
    return KEL_ERROR("@kelstr_CParamInterfaceClient_onUpdateUndoHistory_BadPosition Undo history position %1 "
                     "among %2 titles.",
                     CString::fromInt64(position), CString::fromInt64(count));
  // The titles are read into a local list and moved over only when all have been read, so a
  // message that ends early leaves the old history whole. Listeners are told last and see titles
  // and position that belong together.
  CStringList titles;
  KEL_TRY(readStrings(reader(), count, titles));
  undoTitles_ = static_cast<CStringList&&>(titles);
  undoPosition_ = position;
  KEL_TRY(notifyListeners(CString("undo-history-changed"), kNotifyDirect));
  return nullptr;
}

CError* CParamInterfaceClient::onUpdateParamInfo() {
  u32 listenId = 0;
  KEL_TRY(reader().readLE(listenId));
  const auto* record = paramListens_.lookup(listenId);
  if (record == nullptr || record->listener == nullptr)
    return nullptr;
  {
    // A second reader over the rest of the message checks everything without moving the event's
    // own reader. A broken value block is thus refused before the listener has taken in the
    // information part.
    CMemoryReader ahead(event_->rest(), event_->restSize());
    KEL_TRY(checkParamInfo(ahead));
  }
  // The listener reads the information part itself, flag included, and must leave the reader
  // exactly behind it, because the next four bytes are taken as the has-values flag.
  KEL_TRY(record->listener->onParamInfo(reader()));
  u32 hasValues = 0;
  KEL_TRY(reader().readLE(hasValues));
  if (hasValues != 0)
    KEL_TRY(readValuesFor(*record->listener));
  return nullptr;
}

CError* CParamInterfaceClient::onUpdateParam() {
  u32 listenId = 0;
  KEL_TRY(reader().readLE(listenId));
  const auto* record = paramListens_.lookup(listenId);
  if (record != nullptr && record->listener != nullptr)
    KEL_TRY(readValuesFor(*record->listener));
  return nullptr;
}

// The change refers to data in the local buffer, so the listener may use it only during
// onParamValues and must copy what it wants to keep.
CError* CParamInterfaceClient::readValuesFor(CParamInterfaceParamListener& listener) {
  CAudioParamChangeBuffer buffer;
  CAudioParamChange change;
  KEL_TRY(CAudioParamStorage::readValues(buffer, reader(), change, this));
  listener.onParamValues(change);
  return nullptr;
}

CError* CParamInterfaceClient::onUpdateRegistry() {
  u32 listenId = 0;
  KEL_TRY(reader().readLE(listenId));
  const auto* record = registryListens_.lookup(listenId);
  if (record == nullptr || record->listener == nullptr)
    return nullptr;
  u32 kind = 0;
  CString registryId;
  i32 current = 0;
  u32 count = 0;
  CStringList names;
  KEL_TRY(reader().readLE(kind));
  KEL_TRY(reader().readString(registryId));
  KEL_TRY(reader().readLE(current));
  KEL_TRY(reader().readLE(count));
  // -1 stands for no current program and is the only value accepted with an empty list. With 3
  // names, -1 to 2 pass and 3 is refused. The sign is tested before the cast, as a negative number
  // would turn into a huge unsigned one.
  if (current < -1 || (current >= 0 && static_cast<u32>(current) >= count))
    return KEL_ERROR("@kelstr_CParamInterfaceClient_onUpdateRegistry_BadCurrent Current program %1 among %2 "
                     "presets.",
                     CString::fromInt(current), CString::fromInt64(count));
  KEL_TRY(readStrings(reader(), count, names));
  record->listener->onRegistryUpdate(kind != 0, registryId, names, current);
  return nullptr;
}

CError* CParamInterfaceClient::onRegistryData() {
  u32 listenId = 0;
  u32 tag = 0;
  u32 kind = 0;
  KEL_TRY(reader().readLE(listenId));
  KEL_TRY(reader().readLE(tag));
  KEL_TRY(reader().readLE(kind));
  const auto* record = registryListens_.lookup(listenId);
  if (record == nullptr || record->listener == nullptr)
    return nullptr;
  // The kind is checked only once a listener is found, so a record for an ended listen is dropped
  // without an error whatever its kind.
  if (kind > 1)
    return KEL_ERROR("@kelstr_CParamInterfaceClient_onRegistryData_BadKind Unknown registry record kind %1.",
                     CString::fromInt64(kind));
  if (kind == 0) {
    // The record is read whole before the listener is called, and a read error goes back to the
    // caller instead. The object lives on this stack frame, so the listener must copy what it
    // keeps; the same holds for the preset below.
    CAudioPresetBank bank;
    KEL_TRY(bank.read(reader()));
    KEL_TRY(record->listener->onBankData(tag, bank));
    return nullptr;
  }
  CAudioPreset preset;
  KEL_TRY(preset.read(reader()));
  KEL_TRY(record->listener->onPresetData(tag, preset));
  return nullptr;
}

} // namespace kel
