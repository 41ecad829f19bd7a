/*
 * Carries out client commands on parameters, registries and the undo history, and sends the
 * resulting updates back as messages. Commands arrive as events, and their handlers read the
 * fields in a fixed order from the current event. A listen command creates a listener under an id
 * from the message; later commands use that id to name the parameter or registry, and clientOf
 * turns it into the receiver of updates. Undo records are opened by one command, filled by changes
 * carrying their id, and closed by submit or remove. The history mutex guards the listener and
 * record maps.
 */
#include "Other/Link/CParamInterfaceBase.h"

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioPreset.h"
#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"

#include <algorithm>

namespace kel {

namespace {

// Reads a u32 field as i32 (ids travel unsigned, the maps key them signed).
CError* readId(CInputStream& in, i32& value) {
  u32 raw = 0;
  KEL_TRY(in.readLE(raw));
  // A raw 4294967295 becomes -1, which is how a command names every group.
  value = static_cast<i32>(raw);
  return nullptr;
}

CError* readFlag(CInputStream& in, bool& value) {
  u32 raw = 0;
  KEL_TRY(in.readLE(raw));
  // Any non-zero value counts as true, although the message writer sends just 0 or 1.
  value = raw != 0;
  return nullptr;
}

// A group index a command names: -1 (every group) where allowed, else 0 to kMaxGroup.
CError* checkGroup(i32 group, bool allowAll) {
  // onChangeParam packs the group into the low 8 bits of a key, so kMaxGroup must not exceed 255,
  // and -1 must not get that far.
  if ((allowAll && group == -1) || (group >= 0 && group <= CParamInterfaceBase::kMaxGroup))
    return nullptr;
  return KEL_ERROR("@kelstr_CParamInterfaceBase_checkGroup_Invalid Invalid group %1 in a command.",
                   CString::fromInt(group));
}

// Detaches, removes and destroys the listener of listenId; nothing for an unknown id.
template <class Listener>
void dropListener(CTreeMap<i32, Listener*>& listeners, i32 listenId) {
  Listener** found = listeners.lookup(listenId);
  if (found == nullptr)
    return;
  // Copied out first, because found points into the map and is no longer valid after remove.
  // Detaching comes before the delete so that no notification reaches a dead listener.
  Listener* gone = *found;
  gone->setNotifier(nullptr, 0);
  listeners.remove(listenId);
  delete gone;
}

template <class Listener>
void deleteListeners(CTreeMap<i32, Listener*>& listeners) {
  // Deleting the values leaves the nodes in place, so stepping to the next one still works; clear
  // then drops the nodes. Listeners are not detached here, which onRelease does beforehand through
  // detachListeners.
  for (auto* n = listeners.first(); n != nullptr; n = CTreeMap<i32, Listener*>::next(n))
    delete n->value;
  listeners.clear();
}

template <class Listener>
void detachAll(CTreeMap<i32, Listener*>& listeners) {
  // The listeners stay in the map, silent, until the destructor deletes them.
  for (auto* n = listeners.first(); n != nullptr; n = CTreeMap<i32, Listener*>::next(n))
    n->value->setNotifier(nullptr, 0);
}

} // namespace

//==== listeners

void CParamInterfaceBase::CParamListener::update(const CUpdateRecord* record) {
  // The cast is unchecked, so this listener may be attached only to a notifier whose records are
  // CAudioParamNotification.
  const auto* notification = static_cast<const CAudioParamNotification*>(record);
  if (notification == nullptr || notification->change == nullptr)
    return;
  const CAudioParamChange& change = *notification->change;
  // A change of the layout group goes out together with the parameter information, in the same
  // form as the first reply to a listen. Other groups travel as plain value updates.
  if (change.group == CAudioParamChange::kLayoutGroup)
    owner_->sendUpdateParamInfo(listenId_, param_->getInfo(), &change);
  else
    owner_->sendUpdateParam(listenId_, change);
}

// Sends the list of kind 0; the one of kind 1 goes out from onListenRegistry.
void CParamInterfaceBase::CRegistryListener::update(const CUpdateRecord*) {
  // The registry at hand, not a look-up under the undo mutex: the registry
  // announces under its own mutex, which a listen's replies take inside the
  // undo mutex.
  owner_->sendRegistryUpdate(listenId_, registry_, 0);
}

//==== set-up and release

CParamInterfaceBase::~CParamInterfaceBase() {
  deleteListeners(registryListeners_);
  deleteListeners(paramListeners_);
  // Records never submitted go without end-edit notices: the host binding is gone by now.
  for (auto* n = openRecords_.first(); n != nullptr; n = decltype(openRecords_)::next(n))
    delete n->value;
  openRecords_.clear();
}

void CParamInterfaceBase::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  // These strings are the names a message begins with, so changing one here means changing it in
  // the senders as well. The order in which a handler reads its fields is just as binding for
  // them.
  addMemberEvent<&CParamInterfaceBase::onCreateUndoData>(info, "create-undo-data");
  addMemberEvent<&CParamInterfaceBase::onRemoveUndoData>(info, "remove-undo-data");
  addMemberEvent<&CParamInterfaceBase::onSubmitUndoData>(info, "submit-undo-data");
  addMemberEvent<&CParamInterfaceBase::onRequestUndoHistory>(info, "request-undo-history");
  addMemberEvent<&CParamInterfaceBase::onSetUndoHistoryPos>(info, "set-undo-history-pos");
  addMemberEvent<&CParamInterfaceBase::onListenParam>(info, "listen-param");
  addMemberEvent<&CParamInterfaceBase::onUnlistenParam>(info, "unlisten-param");
  addMemberEvent<&CParamInterfaceBase::onChangeParam>(info, "change-param");
  addMemberEvent<&CParamInterfaceBase::onResetParam>(info, "reset-param");
  addMemberEvent<&CParamInterfaceBase::onListenRegistry>(info, "listen-registry");
  addMemberEvent<&CParamInterfaceBase::onUnlistenRegistry>(info, "unlisten-registry");
  addMemberEvent<&CParamInterfaceBase::onSetCurrentProgram>(info, "set-current-program");
  addMemberEvent<&CParamInterfaceBase::onRenamePreset>(info, "rename-preset");
  addMemberEvent<&CParamInterfaceBase::onActivateFactoryPreset>(info, "activate-factory-preset");
  addMemberEvent<&CParamInterfaceBase::onActivatePreset>(info, "activate-preset");
  addMemberEvent<&CParamInterfaceBase::onRequestPreset>(info, "request-preset");
  addMemberEvent<&CParamInterfaceBase::onRequestBank>(info, "request-bank");
  addMemberEvent<&CParamInterfaceBase::onSetDefaultPreset>(info, "set-default-preset");
  addMemberEvent<&CParamInterfaceBase::onActivateDefaultPreset>(info, "activate-default-preset");
  addMemberEvent<&CParamInterfaceBase::onExchangeShadowPreset>(info, "exchange-shadow-preset");
  addMemberEvent<&CParamInterfaceBase::onUpdateShadowPreset>(info, "update-shadow-preset");
}

CError* CParamInterfaceBase::init() {
  if (CError* error = CAudioParamUndo::init())
    return KEL_TRACE_CTX(error, getFullName());
  CParamInterfaceBaseConnector* connector = nullptr;
  if (CError* error = findObjectByAttr(connector, CString("base-connector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  CAudioParamCollector* collector = nullptr;
  if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  setCollector(collector);
  connector_.store(connector, std::memory_order_release);
  // Comes last, because from here on the connector can run commands on this base. By now the
  // collector is set, without which listen ignores its command, and connector_ is stored, without
  // which replies are dropped.
  connector->setBaseObject(this);
  return nullptr;
}

void CParamInterfaceBase::detachListeners() {
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  detachAll(paramListeners_);
  detachAll(registryListeners_);
}

void CParamInterfaceBase::onRelease() {
  // Listeners are silenced before the connector is given up, so that parameter and registry
  // changes start no more updates during the release.
  detachListeners();
  // The exchange reads and clears the pointer in one step. If forgetConnector was there first,
  // null comes back and there is nobody to tell. setBaseObject then waits for a command still
  // running on another thread.
  if (CParamInterfaceBaseConnector* connector = connector_.exchange(nullptr, std::memory_order_acq_rel))
    connector->setBaseObject(nullptr);
  CObject::onRelease();
}

void CParamInterfaceBase::forgetConnector(CParamInterfaceBaseConnector* connector) noexcept {
  CParamInterfaceBaseConnector* expected = connector;
  // Clears the pointer only while it still names the calling connector; if another one has been
  // stored since, it stays. No lock is needed, so a connector can call this while holding its own
  // mutex.
  connector_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void CParamInterfaceBase::onHistoryChanged() {
  // Client id -1 addresses every client, as they all share one history.
  sendUpdateUndoHistory(-1);
}

// Does nothing here. It is called with group and element when an undo record first touches that
// element, and endParamEdit gets the same pair when the record is closed.
void CParamInterfaceBase::beginParamEdit(CAudioParam*, i32, i32) {}

void CParamInterfaceBase::endParamEdit(CAudioParam*, i32, i32) {}

//==== senders

void CParamInterfaceBase::sendMessage(i32 clientId, CParamInterfaceMessageWriter& message) {
  CByteBuffer bytes;
  message.finish(bytes);
  // Without a connector, before init or after the release, the finished message is simply dropped.
  if (CParamInterfaceBaseConnector* connector = getConnector())
    connector->send(clientId, bytes);
}

void CParamInterfaceBase::sendUpdateUndoHistory(i32 clientId) {
  CStringList titles;
  i32 position = 0;
  getHistory(titles, position); // takes the undo mutex
  CParamInterfaceMessageWriter message("update-undo-history");
  message.writeU32(static_cast<u32>(position));
  // The count goes ahead of the titles, because a string carries just its own length. With two
  // titles the fields are position, 2, title, title.
  message.writeU32(static_cast<u32>(titles.count()));
  for (const CString* title : titles)
    message.writeString(*title);
  sendMessage(clientId, message);
}

void CParamInterfaceBase::sendUpdateParamInfo(i32 listenId, const CAudioParamInfo* info,
                                              const CAudioParamChange* block) {
  CParamInterfaceMessageWriter message("update-param-info");
  message.writeU32(static_cast<u32>(listenId));
  // A flag stands before each optional part to tell the reader whether it follows. With neither
  // info nor block the message is the name, the listen id, 0 and 0.
  message.writeFlag(info != nullptr);
  if (info != nullptr)
    CParamInterfaceMessageWriter::logWriteError(info->save(message.stream()));
  message.writeFlag(block != nullptr);
  if (block != nullptr)
    message.writeValues(*block);
  sendMessage(clientOf(listenId), message);
}

void CParamInterfaceBase::sendUpdateParam(i32 listenId, const CAudioParamChange& block) {
  CParamInterfaceMessageWriter message("update-param");
  message.writeU32(static_cast<u32>(listenId));
  message.writeValues(block);
  sendMessage(clientOf(listenId), message);
}

void CParamInterfaceBase::sendUpdateRegistry(i32 listenId, u32 kind) {
  CAudioParamRegistry* registry = nullptr;
  if (CError* error = getRegistry(listenId, registry)) {
    // An id without a registry ends the call quietly. The error object belongs to this method,
    // which has no result to pass it on with, so it is destroyed here.
    destroyError(error);
    return;
  }
  sendRegistryUpdate(listenId, registry, kind);
}

void CParamInterfaceBase::sendRegistryUpdate(i32 listenId, CAudioParamRegistry* registry, u32 kind) {
  // Kinds other than 0 exist for a master registry alone; for any other registry no message goes
  // out at all.
  if (registry == nullptr || (kind != 0 && !registry->isMaster()))
    return;
  CStringList names;
  // Stays -1 if the registry sets no current program, and is sent as such. Names and index come
  // from one call, so that they fit together.
  i32 current = -1;
  registry->getProgramNames(kind != 0, &names, &current);
  CParamInterfaceMessageWriter message("update-registry");
  message.writeU32(static_cast<u32>(listenId));
  message.writeU32(kind);
  message.writeString(registry->getId());
  message.writeI32(current);
  message.writeU32(static_cast<u32>(names.count()));
  for (const CString* name : names)
    message.writeString(*name);
  sendMessage(clientOf(listenId), message);
}

CError* CParamInterfaceBase::getRegistry(i32 listenId, CAudioParamRegistry*& registry) {
  // Cleared first, so that a caller sees null after either error below.
  registry = nullptr;
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  CRegistryListener** listener = registryListeners_.lookup(listenId);
  if (listener == nullptr)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CParamInterfaceBase_getRegistry_NotFound No param registry object '%1' found.",
                         CString::fromInt64(static_cast<u32>(listenId)));
  // A separate case from an unknown id: listen keeps a listener even when its look-up found no
  // registry under the requested name.
  if ((*listener)->getRegistry() == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CParamInterfaceBase_getRegistry_Null Param registry object '%1' is NULL.",
                         CString::fromInt64(static_cast<u32>(listenId)));
  registry = (*listener)->getRegistry();
  return nullptr;
}

//==== reading helpers

CError* CParamInterfaceBase::readValueBlock(CAudioParamChangeBuffer& buffer, CAudioParamChange& change) {
  KEL_TRY(CAudioParamStorage::readValues(buffer, reader(), change, this));
  return nullptr;
}

CError* CParamInterfaceBase::checkPresetFollows() {
  // A reader of its own over the remaining bytes, so the event's reader does not move and the real
  // read can start at the same place.
  CMemoryReader ahead(event_->rest(), event_->restSize());
  CAudioPreset preset;
  KEL_TRY(preset.read(ahead));
  return nullptr;
}

CError* CParamInterfaceBase::readRegistry(CAudioParamRegistry*& registry, i32& listenId) {
  // Takes just the listen id, which must be the first field, and leaves the reader at the next one
  // for the caller. onRequestPreset and onRequestBank look the registry up themselves, after
  // reading all their fields.
  KEL_TRY(readId(reader(), listenId));
  KEL_TRY(getRegistry(listenId, registry));
  return nullptr;
}

CError* CParamInterfaceBase::runOnRegistry(void (CAudioParamRegistry::*operation)()) {
  CAudioParamRegistry* registry = nullptr;
  i32 listenId = 0;
  // Serves the commands whose single field is the listen id; the operation has no error to report.
  KEL_TRY(readRegistry(registry, listenId));
  (registry->*operation)();
  return nullptr;
}

CAudioParamUndoData* CParamInterfaceBase::findOpenRecord(i32 undoId) {
  // The history mutex must be held by the caller, and for as long as the record is used, since a
  // create, submit or remove command can take it out of the map.
  CAudioParamUndoData** record = openRecords_.lookup(undoId);
  return record != nullptr ? *record : nullptr;
}

void CParamInterfaceBase::endEdits(CAudioParamUndoData& record) {
  for (auto* e = record.getEntries().first(); e != nullptr; e = CAudioParamUndoData::EntryMap::next(e)) {
    const CAudioParamUndoData::TouchedMap& touched = e->value.touchedElements;
    // The key holds the group in its low 8 bits and the element above them. Key 770 gives group
    // 770 & 255 = 2 and element 770 >> 8 = 3, the pair that beginParamEdit was called with.
    for (auto* t = touched.first(); t != nullptr; t = CAudioParamUndoData::TouchedMap::next(t))
      endParamEdit(t->value, t->key & 255, t->key >> 8);
  }
}

//==== undo records and history

CError* CParamInterfaceBase::onCreateUndoData() {
  i32 id = 0;
  CString title;
  bool merge = false;
  i32 mergeKey = 0;
  // All fields are read before the map is touched, so a message that ends too early leaves no
  // half-made record and does not disturb one already open under this id.
  KEL_TRY(readId(reader(), id));
  KEL_TRY(reader().readString(title));
  KEL_TRY(readFlag(reader(), merge));
  KEL_TRY(reader().readLE(mergeKey));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  auto* node = openRecords_.findOrInsert(id);
  if (node->value != nullptr) {
    // A record replaced while open: the host hears the end of its gestures,
    // which would otherwise stay open for good.
    endEdits(*node->value);
    delete node->value;
  }
  node->value = new CAudioParamUndoData(title, merge, static_cast<u32>(mergeKey));
  return nullptr;
}

CError* CParamInterfaceBase::onRemoveUndoData() {
  i32 id = 0;
  KEL_TRY(readId(reader(), id));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  CAudioParamUndoData* record = findOpenRecord(id);
  // Removing an id that is not open is no error.
  if (record == nullptr)
    return nullptr;
  // The host gestures are closed while the record still lists the touched elements. Values already
  // applied are not rolled back here.
  endEdits(*record);
  openRecords_.remove(id);
  delete record;
  return nullptr;
}

CError* CParamInterfaceBase::onSubmitUndoData() {
  i32 id = 0;
  CString title;
  KEL_TRY(readId(reader(), id));
  KEL_TRY(reader().readString(title));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  CAudioParamUndoData* record = findOpenRecord(id);
  if (record == nullptr)
    return nullptr;
  endEdits(*record);
  // An empty title keeps the one given when the record was created.
  if (!title.isEmpty())
    record->title = title;
  // The map lets go of the record before the history gets it; otherwise the destructor or a later
  // remove command would delete an object that the history holds.
  openRecords_.remove(id);
  addEntry(record);
  return nullptr;
}

CError* CParamInterfaceBase::onRequestUndoHistory() {
  i32 clientId = 0;
  // The requester gives its client id directly, as this command has no listen id to derive it
  // from.
  KEL_TRY(readId(reader(), clientId));
  sendUpdateUndoHistory(clientId);
  return nullptr;
}

CError* CParamInterfaceBase::onSetUndoHistoryPos() {
  i32 position = 0;
  KEL_TRY(readId(reader(), position));
  setPosition(position, true);
  return nullptr;
}

//==== parameters

void CParamInterfaceBase::sendListenReplies(i32 listenId, CAudioParam* param) {
  const CAudioParamInfo* info = param->getInfo();
  // A parameter without information still gets an answer, a single message with both flags 0, so
  // the client is not left waiting.
  if (info == nullptr) {
    sendUpdateParamInfo(listenId, nullptr, nullptr);
    return;
  }
  const CAudioParamStorage& values = param->getValues();
  CAudioParamChange header;
  header.group = CAudioParamChange::kLayoutGroup;
  header.resize = true;
  header.setLayout(values.getLayout());
  header.source = this;
  // The count is in elements, not single values: 6 default values with an element size of 2 make
  // 3. The test keeps a size of 0 from being a divisor.
  header.count = header.elementSize > 0 ? values.getDefaultCount() / header.elementSize : 0;
  header.values = values.getDefaults();
  header.dataItems = &values.getDataItems();
  sendUpdateParamInfo(listenId, info, &header);

  for (i32 g = 0; g < values.getGroupCount(); ++g) {
    // Starts as a copy of the header, so layout and source carry over and just group, count and
    // values are replaced. A parameter with two groups thus causes three messages: header, group
    // 0, group 1.
    CAudioParamChange group = header;
    group.group = g;
    const i32 elements = values.hasLayout() ? values.getElementCount(g) : 0;
    // A missing layout or a negative count ends up as 0 elements with null values; the group is
    // sent even so.
    group.count = elements > 0 ? elements : 0;
    group.values = group.count > 0 ? values.getGroupValues(g) : nullptr;
    sendUpdateParam(listenId, group);
  }
}

template <class Listener, class LookUp, class Attach>
CError* CParamInterfaceBase::listen(CTreeMap<i32, Listener*>& listeners, LookUp lookUp, Attach attach) {
  CString name;
  i32 listenId = 0;
  KEL_TRY(reader().readString(name));
  KEL_TRY(readId(reader(), listenId));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  // An id already in use keeps its present listener, and no replies are sent again. To move an id
  // to another target, the client has to unlisten first.
  if (listeners.find(listenId) != nullptr || getCollector() == nullptr)
    return nullptr;
  auto* target = lookUp(*getCollector(), name);
  auto* listener = new Listener(this, target, listenId);
  // Stored before attach runs, because the registry replies look the listener up by its id through
  // getRegistry and would find nothing otherwise.
  listeners.findOrInsert(listenId)->value = listener;
  attach(*listener, target, listenId);
  return nullptr;
}

template <class Listener>
CError* CParamInterfaceBase::unlisten(CTreeMap<i32, Listener*>& listeners) {
  i32 listenId = 0;
  KEL_TRY(readId(reader(), listenId));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  // An unknown id is accepted without error, so unlistening twice does no harm.
  dropListener(listeners, listenId);
  return nullptr;
}

CError* CParamInterfaceBase::onListenParam() {
  KEL_TRY(listen(
      paramListeners_, [](CAudioParamCollector& collector, const CString& name) { return collector.getParam(name); },
      [this](CParamListener& listener, CAudioParam* param, i32 listenId) {
        // The scope keeps the replies consistent: no change slips in between.
        const CAudioParamScope scope(param, nullptr);
        listener.setNotifier(getCollector(), param);
        sendListenReplies(listenId, param);
      }));
  return nullptr;
}

CError* CParamInterfaceBase::onUnlistenParam() {
  KEL_TRY(unlisten(paramListeners_));
  return nullptr;
}

CError* CParamInterfaceBase::onChangeParam() {
  i32 listenId = 0;
  i32 undoId = 0;
  CAudioParamChangeBuffer buffer;
  CAudioParamChange change;
  KEL_TRY(readId(reader(), listenId));
  KEL_TRY(readId(reader(), undoId));
  KEL_TRY(readValueBlock(buffer, change));
  // The layout group is exempt from the range check because it is turned away further down,
  // without an error.
  if (change.group != CAudioParamChange::kLayoutGroup)
    KEL_TRY(checkGroup(change.group, false));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  CParamListener** listener = paramListeners_.lookup(listenId);
  // A change for an id that is not being listened to is dropped without an error.
  if (listener == nullptr)
    return nullptr;
  CAudioParam* param = (*listener)->getParam();
  CAudioParamScope scope(param, nullptr);
  // The block's layout is compared with the current one, so values written for a different layout
  // are dropped and not misread.
  const CAudioParamInfo* info = param->getInfo();
  // A header block would rewrite the layout; a client only ever changes values.
  if (info == nullptr || change.getLayout() != info->getLayout() || change.group == CAudioParamChange::kLayoutGroup)
    return nullptr;
  // With no open record under this id the change is still applied, but it is not recorded and the
  // host gets no begin or end notice from here.
  CAudioParamUndoData* record = findOpenRecord(undoId);
  if (record != nullptr) {
    CAudioParamUndoEntry& entry = record->getParamEntry(param->getName());
    for (i32 e = change.first; e < change.first + change.count; ++e) {
      bool inserted = false;
      // For group 1, first 2 and count 3, the loop makes the keys 513, 769 and 1025, for elements
      // 2, 3 and 4.
      auto* node = entry.touchedElements.findOrInsert((e << 8) | change.group, &inserted);
      // True just the first time an element is touched within this record. A long drag therefore
      // begins one host gesture per element, which endEdits closes once.
      if (inserted) {
        node->value = param;
        beginParamEdit(param, change.group, e);
      }
    }
  }
  param->markPresetsModified(scope.get(), change.group, record);
  param->applyChange(change, scope.get(), CAudioParamChangeContext{record, nullptr, false});
  return nullptr;
}

CError* CParamInterfaceBase::onResetParam() {
  i32 listenId = 0;
  i32 group = 0;
  i32 element = 0;
  i32 undoId = 0;
  bool flag = false;
  KEL_TRY(readId(reader(), listenId));
  KEL_TRY(reader().readLE(group));
  KEL_TRY(reader().readLE(element));
  KEL_TRY(readId(reader(), undoId));
  KEL_TRY(readFlag(reader(), flag));
  KEL_TRY(checkGroup(group, true));
  // -1 is let through along with real element indexes and handed to reset as it is.
  if (element < -1)
    return KEL_ERROR("@kelstr_CParamInterfaceBase_onResetParam_BadElement Invalid element %1 to reset.",
                     CString::fromInt(element));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  CParamListener** listener = paramListeners_.lookup(listenId);
  if (listener == nullptr)
    return nullptr;
  CAudioParam* param = (*listener)->getParam();
  CAudioParamScope scope(param, nullptr);
  if (param->getInfo() == nullptr)
    return nullptr;
  // A reset beyond a group's end fills every missing element first, one
  // change each: a client resets the elements it shows, never one further out
  // than the next.
  const CAudioParamStorage& values = param->getValues();
  // 0 for all groups (-1), for a parameter without layout and for a group past the last one; max
  // turns a negative count into 0.
  const i32 present = group >= 0 && values.hasLayout() && group < values.getGroupCount()
                          ? std::max(values.getElementCount(group), 0)
                          : 0;
  // One past the end is still allowed. With 3 elements present, 0 to 3 pass and 4 is refused; in a
  // group that does not exist yet, just 0 and -1 pass.
  if (group >= 0 && element > present)
    return KEL_ERROR("@kelstr_CParamInterfaceBase_onResetParam_BeyondEnd Element %1 of group %2 lies beyond the "
                     "group's %3 elements.",
                     CString::fromInt(element), CString::fromInt(group), CString::fromInt(present));
  param->reset(group, element, scope.get(), CAudioParamChangeContext{findOpenRecord(undoId), nullptr, false}, flag);
  return nullptr;
}

//==== registries

CError* CParamInterfaceBase::onListenRegistry() {
  KEL_TRY(listen(
      registryListeners_,
      [](CAudioParamCollector& collector, const CString& name) { return collector.findRegistry(name); },
      [this](CRegistryListener& listener, CAudioParamRegistry* registry, i32 listenId) {
        // The listener stays in the map unattached. The id counts as taken, and commands that use
        // it get the error for a null registry.
        if (registry == nullptr)
          return;
        // Attached before the first reply, so a change announced in between is not missed.
        listener.setNotifier(registry, 0);
        sendUpdateRegistry(listenId, 0);
        // Sends nothing unless the registry is the master, so other registries answer a listen
        // with one message.
        sendUpdateRegistry(listenId, 1);
      }));
  return nullptr;
}

CError* CParamInterfaceBase::onUnlistenRegistry() {
  KEL_TRY(unlisten(registryListeners_));
  return nullptr;
}

CError* CParamInterfaceBase::onSetCurrentProgram() {
  CAudioParamRegistry* registry = nullptr;
  i32 listenId = 0;
  i32 index = 0;
  KEL_TRY(readRegistry(registry, listenId));
  KEL_TRY(readId(reader(), index));
  registry->setCurrentProgram(index, this);
  return nullptr;
}

CError* CParamInterfaceBase::onRenamePreset() {
  CAudioParamRegistry* registry = nullptr;
  i32 listenId = 0;
  i32 index = 0;
  CString name;
  KEL_TRY(readRegistry(registry, listenId));
  KEL_TRY(readId(reader(), index));
  KEL_TRY(reader().readString(name));
  registry->renamePreset(index, name, this);
  return nullptr;
}

CError* CParamInterfaceBase::onActivateFactoryPreset() {
  CAudioParamRegistry* registry = nullptr;
  i32 listenId = 0;
  i32 index = 0;
  KEL_TRY(readRegistry(registry, listenId));
  KEL_TRY(readId(reader(), index));
  registry->activateFactoryPreset(index);
  return nullptr;
}

CError* CParamInterfaceBase::onActivatePreset() {
  CAudioParamRegistry* registry = nullptr;
  i32 listenId = 0;
  i32 target = 0;
  KEL_TRY(readRegistry(registry, listenId));
  // The fields come before the preset record, which activatePreset reads from the same reader. The
  // group is checked before the registry starts on the record.
  KEL_TRY(readId(reader(), target));
  KEL_TRY(checkGroup(target, true));
  KEL_TRY(registry->activatePreset(reader(), 0, target));
  return nullptr;
}

CError* CParamInterfaceBase::onRequestPreset() {
  i32 listenId = 0;
  u32 tag = 0;
  bool fromFactory = false;
  i32 index = 0;
  i32 selector = 0;
  KEL_TRY(readId(reader(), listenId));
  // Handed back unchanged in the reply, so the client can match the answer to its request.
  KEL_TRY(reader().readLE(tag));
  KEL_TRY(readFlag(reader(), fromFactory));
  KEL_TRY(reader().readLE(index));
  KEL_TRY(readId(reader(), selector));
  CAudioParamRegistry* registry = nullptr;
  KEL_TRY(getRegistry(listenId, registry));
  CParamInterfaceMessageWriter message("registry-data");
  message.writeU32(static_cast<u32>(listenId));
  message.writeU32(tag);
  // Tells the client that a single preset follows; onRequestBank puts 0 here for a whole bank.
  message.writeU32(1);
  // A preset that cannot be had is the requester's error, never a cut record.
  KEL_TRY(registry->acquirePreset(fromFactory, index, selector, message.stream()));
  sendMessage(clientOf(listenId), message);
  return nullptr;
}

CError* CParamInterfaceBase::onRequestBank() {
  i32 listenId = 0;
  u32 tag = 0;
  bool fromFactory = false;
  KEL_TRY(readId(reader(), listenId));
  KEL_TRY(reader().readLE(tag));
  KEL_TRY(readFlag(reader(), fromFactory));
  CAudioParamRegistry* registry = nullptr;
  KEL_TRY(getRegistry(listenId, registry));
  CParamInterfaceMessageWriter message("registry-data");
  message.writeU32(static_cast<u32>(listenId));
  message.writeU32(tag);
  message.writeU32(0);
  KEL_TRY(registry->acquireBank(fromFactory, message.stream()));
  // Reached only when the whole bank was written. An error from acquireBank returns earlier, and
  // the half-built message is discarded with its writer.
  sendMessage(clientOf(listenId), message);
  return nullptr;
}

CError* CParamInterfaceBase::onSetDefaultPreset() {
  CAudioParamRegistry* registry = nullptr;
  i32 listenId = 0;
  KEL_TRY(readRegistry(registry, listenId));
  // The registry drops a record it cannot read without a word; the sender hears of it.
  KEL_TRY(checkPresetFollows());
  // Reads the same bytes that checkPresetFollows has just parsed, as the event's reader still
  // stands at the start of the record.
  registry->setDefaultPreset(reader());
  return nullptr;
}

CError* CParamInterfaceBase::onActivateDefaultPreset() {
  KEL_TRY(runOnRegistry(&CAudioParamRegistry::activateDefaultPreset));
  return nullptr;
}

CError* CParamInterfaceBase::onExchangeShadowPreset() {
  KEL_TRY(runOnRegistry(&CAudioParamRegistry::exchangeShadowPreset));
  return nullptr;
}

CError* CParamInterfaceBase::onUpdateShadowPreset() {
  KEL_TRY(runOnRegistry(&CAudioParamRegistry::updateShadowPreset));
  return nullptr;
}

//==== inspection

i32 CParamInterfaceBase::getParamListenCount() {
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  return paramListeners_.count();
}

i32 CParamInterfaceBase::getRegistryListenCount() {
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  // Includes listeners whose registry was not found, since they keep their id as well.
  return registryListeners_.count();
}

i32 CParamInterfaceBase::getOpenUndoDataCount() {
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  // Counts records created but neither submitted nor removed; a submitted one has left this map
  // for the history.
  return openRecords_.count();
}

} // namespace kel
