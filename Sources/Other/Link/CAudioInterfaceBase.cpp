/*
 * Serves the user interfaces' commands on the audio side and sends them updates. Each handler
 * reads its arguments from the command's reader, then changes the listens, calls the data provider
 * or hands a client id to a sender that builds and sends one message. The provider sits in an
 * atomic pointer that may be null, in which case senders use fixed values and gestures are
 * dropped. Listens are kept by id so that each count taken at the visualisation collector can be
 * given back. init has to find the collector before listen or data commands arrive, because their
 * handlers use it without a null test.
 */
#include "Other/Link/CAudioInterfaceBase.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"

#include <cmath>
#include <string>

namespace kel {

namespace {

CError* readU32(CInputStream& in, u32& value) {
  KEL_TRY(in.readLE(value));
  return nullptr;
}

} // namespace

// Frees the listener that init created; onRelease has to detach it from the collector first.
CAudioInterfaceBase::~CAudioInterfaceBase() {
  delete exportSlotNameListener_;
}

// Binds each event name to the member function that handles it. The names are the wire protocol,
// so changing one here breaks clients that send the old name.
void CAudioInterfaceBase::registerClassInfo(CObjectClassInfo* info) {
  CParamInterfaceBase::registerClassInfo(info);
  addMemberEvent<&CAudioInterfaceBase::onListenViz>(info, "listen-viz");
  addMemberEvent<&CAudioInterfaceBase::onUnlistenViz>(info, "unlisten-viz");
  addMemberEvent<&CAudioInterfaceBase::onRequestVizData>(info, "request-viz-data");
  addMemberEvent<&CAudioInterfaceBase::onRequestExportSlotNames>(info, "request-export-slot-names");
  addMemberEvent<&CAudioInterfaceBase::onRequestInternalChannelCount>(info, "request-internal-channel-count");
  addMemberEvent<&CAudioInterfaceBase::onRequestGroupCount>(info, "request-group-count");
  addMemberEvent<&CAudioInterfaceBase::onRequestIOChannelCounts>(info, "request-io-channel-counts");
  addMemberEvent<&CAudioInterfaceBase::onRequestSampleRate>(info, "request-sample-rate");
  addMemberEvent<&CAudioInterfaceBase::onImportChannelLabels>(info, "import-channel-labels");
}

CError* CAudioInterfaceBase::init() {
  KEL_TRY(CParamInterfaceBase::init());
  if (CError* error = findObjectByAttr(vizCollector_, CString("viz-collector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  // Deleting first keeps a repeated init from leaking the earlier listener; on the first call the
  // pointer is null and the delete does nothing.
  delete exportSlotNameListener_;
  exportSlotNameListener_ = new CExportSlotNameListener(this);
  exportSlotNameListener_->setNotifier(vizCollector_, 0);
  return nullptr;
}

void CAudioInterfaceBase::onRelease() {
  // The listener is detached first, so a change of slot names no longer triggers a send while the
  // rest is torn down. It is null when init failed before creating it.
  if (exportSlotNameListener_ != nullptr)
    exportSlotNameListener_->setNotifier(nullptr, 0);
  {
    // The listens are returned before the base class releases, while the collector pointer is
    // still in use here. The lock keeps listen commands from changing the map during the walk.
    const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
    for (auto* n = vizListens_.first(); n != nullptr; n = decltype(vizListens_)::next(n))
      unlistenAtCollector(n->value);
  }
  CParamInterfaceBase::onRelease();
}

// Client id -1 addresses every client, since a change of slot names concerns them all.
void CAudioInterfaceBase::CExportSlotNameListener::update(const CUpdateRecord*) {
  if (CAudioInterfaceBase* owner = getOwner())
    owner->sendExportSlotNames(-1);
}

//==== edit gestures

void CAudioInterfaceBase::beginParamEdit(CAudioParam* param, i32 group, i32 element) {
  // The pointer is loaded once, so the null test and the call use the same provider even if
  // setDataProvider runs in between. The acquire pairs with the release store there, making the
  // provider's earlier initialisation visible.
  if (CAudioInterfaceDataProvider* provider = provider_.load(std::memory_order_acquire))
    provider->beginParamEdit(param, group, element);
}

void CAudioInterfaceBase::endParamEdit(CAudioParam* param, i32 group, i32 element) {
  if (CAudioInterfaceDataProvider* provider = provider_.load(std::memory_order_acquire))
    provider->endParamEdit(param, group, element);
}

void CAudioInterfaceBase::setDataProvider(CAudioInterfaceDataProvider* provider) {
  provider_.store(provider, std::memory_order_release);
}

//==== visualisation listens

void CAudioInterfaceBase::unlistenAtCollector(const CVizListen& listen) {
  // The collector is null if init never found it, and then there is no count to undo.
  if (vizCollector_ == nullptr)
    return;
  // Must mirror onListenViz: own data is counted on the entry, an export slot on the pair of slot
  // and name.
  if (listen.exportSlot == kOwnData)
    vizCollector_->unlistenEntry(listen.entry);
  else
    vizCollector_->unlistenExportSlot(listen.exportSlot, listen.name);
}

CError* CAudioInterfaceBase::onListenViz() {
  u32 slot = 0;
  CString name;
  u32 listenId = 0;
  KEL_TRY(readU32(reader(), slot));
  KEL_TRY(reader().readString(name));
  KEL_TRY(readU32(reader(), listenId));
  // kOwnData lies far above the slot range, so it is exempted before the range test. A bad slot
  // fails here, before a listen is recorded or counted.
  if (slot != kOwnData && slot >= static_cast<u32>(CAudioVizData::kSlotCount))
    return KEL_ERROR("@kelstr_CAudioInterfaceBase_onListenViz_BadSlot Invalid export slot %1.",
                     CString::fromInt64(slot));
  // Held across both the map insertion and the collector call, so the recorded listens and the
  // collector's counts change together.
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  bool inserted = false;
  auto* node = vizListens_.findOrInsert(static_cast<i32>(listenId), &inserted);
  // A listen id already in use leaves the existing listen as it is, even if the slot or name
  // differs, and takes no second count. To point id 7 at another slot, a client must first
  // unlisten 7.
  if (!inserted)
    return nullptr;
  CVizListen& listen = node->value;
  listen.exportSlot = slot;
  if (slot == kOwnData) {
    // The entry is kept in the listen, so undoing it later needs no lookup by name.
    listen.entry = vizCollector_->acquireVizEntry(name);
    vizCollector_->listenEntry(listen.entry);
  } else {
    listen.name = name;
    vizCollector_->listenExportSlot(slot, name);
  }
  return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz() {
  u32 listenId = 0;
  KEL_TRY(readU32(reader(), listenId));
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  auto* node = vizListens_.find(static_cast<i32>(listenId));
  // An unknown id is not an error: unlistening 7 twice gives back one count, and the second
  // command does nothing.
  if (node == nullptr)
    return nullptr;
  // Must come before the removal, which destroys the slot, name and entry needed to give the count
  // back.
  unlistenAtCollector(node->value);
  vizListens_.remove(static_cast<i32>(listenId));
  return nullptr;
}

i32 CAudioInterfaceBase::getVizListenCount() {
  const std::lock_guard<std::recursive_mutex> guard(getHistoryMutex());
  return vizListens_.count();
}

//==== requests

CError* CAudioInterfaceBase::onRequestVizData() {
  u32 clientId = 0;
  f64 rate = 0.0;
  KEL_TRY(readU32(reader(), clientId));
  // A NaN rate fails both comparisons of the range test below, so its negated form rejects NaN as
  // well as values such as 0.5 or 200.
  KEL_TRY(reader().readLE(rate));
  // The meters size their intervals from the rate on the audio thread.
  if (!(rate >= kMinDisplayRate && rate <= kMaxDisplayRate))
    return KEL_ERROR("@kelstr_CAudioInterfaceBase_onRequestVizData_BadRate Invalid display rate %1.",
                     CString(std::to_string(rate).c_str()));
  CParamInterfaceMessageWriter message("viz-data");
  // A write error is only logged; the message is still sent and the command succeeds.
  CParamInterfaceMessageWriter::logWriteError(vizCollector_->writeVizData(message.stream(), rate));
  sendMessage(static_cast<i32>(clientId), message);
  return nullptr;
}

// Generates handlers that differ only in their sender: each reads the asking client's id and
// replies to that client alone. A failed read returns before anything is sent.
#define KEL_REQUEST(handler, sender)                                                                       \
  CError* CAudioInterfaceBase::handler() {                                                                 \
    u32 clientId = 0;                                                                                      \
    KEL_TRY(readU32(reader(), clientId));                                                                  \
    sender(static_cast<i32>(clientId));                                                                    \
    return nullptr;                                                                                        \
  }
KEL_REQUEST(onRequestExportSlotNames, sendExportSlotNames)
KEL_REQUEST(onRequestInternalChannelCount, sendInternalChannelCount)
KEL_REQUEST(onRequestGroupCount, sendGroupCount)
KEL_REQUEST(onRequestIOChannelCounts, sendIOChannelCounts)
KEL_REQUEST(onRequestSampleRate, sendSampleRate)
#undef KEL_REQUEST

CError* CAudioInterfaceBase::onImportChannelLabels() {
  // Without a provider the command has no effect and still succeeds.
  if (CAudioInterfaceDataProvider* provider = provider_.load(std::memory_order_acquire))
    provider->importChannelLabels();
  return nullptr;
}

//==== senders

void CAudioInterfaceBase::sendEmpty(i32 clientId, const char* event) {
  CParamInterfaceMessageWriter message(event);
  sendMessage(clientId, message);
}

void CAudioInterfaceBase::sendStartViz(i32 clientId) {
  sendEmpty(clientId, "start-viz");
}

void CAudioInterfaceBase::sendStopViz(i32 clientId) {
  sendEmpty(clientId, "stop-viz");
}

void CAudioInterfaceBase::sendClearClient() {
  sendEmpty(-1, "clear-client");
}

void CAudioInterfaceBase::sendInternalChannelCount(i32 clientId) {
  CAudioInterfaceDataProvider* provider = provider_.load(std::memory_order_acquire);
  CParamInterfaceMessageWriter message("update-internal-channel-count");
  message.writeI32(provider != nullptr ? provider->getInternalChannelCount() : 1);
  sendMessage(clientId, message);
}

void CAudioInterfaceBase::sendGroupCount(i32 clientId) {
  CAudioInterfaceDataProvider* provider = provider_.load(std::memory_order_acquire);
  CParamInterfaceMessageWriter message("update-group-count");
  message.writeI32(provider != nullptr ? provider->getGroupCount() : 1);
  sendMessage(clientId, message);
}

void CAudioInterfaceBase::sendIOChannelCounts(i32 clientId) {
  // One load serves all three counts, so they come from the same provider. The client reads them
  // by position: input, output, side-chain.
  CAudioInterfaceDataProvider* provider = provider_.load(std::memory_order_acquire);
  CParamInterfaceMessageWriter message("update-io-channel-counts");
  message.writeI32(provider != nullptr ? provider->getInputChannelCount() : 1);
  message.writeI32(provider != nullptr ? provider->getOutputChannelCount() : 1);
  message.writeI32(provider != nullptr ? provider->getSidechainChannelCount() : 0);
  sendMessage(clientId, message);
}

void CAudioInterfaceBase::sendSampleRate(i32 clientId) {
  // The lock spans drawing the sequence number and sending, so two callers cannot send their
  // numbers in reverse order. The mutex is recursive, so onRequestSampleRate can get here with it
  // already held.
  const std::lock_guard<std::recursive_mutex> guard(getBaseMutex());
  CAudioInterfaceDataProvider* provider = provider_.load(std::memory_order_acquire);
  CParamInterfaceMessageWriter message("update-sample-rate");
  message.writeU32(nextUpdateSequence());
  CParamInterfaceMessageWriter::logWriteError(
      message.stream().writeLE(provider != nullptr ? provider->getSampleRate() : 44100.0));
  sendMessage(clientId, message);
}

void CAudioInterfaceBase::sendExportSlotNames(i32 clientId) {
  CParamInterfaceMessageWriter message("export-slot-names");
  // Without a collector a count of 0 is written, so the client receives a well-formed empty list.
  CParamInterfaceMessageWriter::logWriteError(vizCollector_ != nullptr
                                                  ? vizCollector_->writeExportSlotNames(message.stream())
                                                  : message.stream().writeLE(u32{0}));
  sendMessage(clientId, message);
}

} // namespace kel
