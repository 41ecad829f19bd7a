/*
 * Connects a parameter-interface client to named audio updates. A static table pairs event names
 * with member handlers, and class registration installs them as event handlers. Updates for
 * channel counts, group count and sample rate are read from the message, stored in fields and then
 * announced to local listeners, while visualisation events go to an attached processor. In the
 * other direction, methods build messages that request values or start and stop visualisation
 * listens. Open listens are kept in a map so that release can cancel them.
 */
#include "Other/CAudioInterfaceClient.h"

#include "Core/CLog.h"

namespace kel {

namespace {

using Handler = CError* (CAudioInterfaceClient::*)();

// Turns a member handler into the plain function pointer that the event table stores; each handler
// gets its own instantiation. The cast is unchecked, so object must really be a
// CAudioInterfaceClient.
template <Handler Method>
CError* forward(CObject* object) {
  if (CError* error = (static_cast<CAudioInterfaceClient*>(object)->*Method)())
    return KEL_TRACE(error);
  return nullptr;
}

struct CUpdate {
  const char* name;
  CError* (*handler)(CObject*);
};

const CUpdate kUpdates[] = {
    {"start-viz", &forward<&CAudioInterfaceClient::onStartViz>},
    {"stop-viz", &forward<&CAudioInterfaceClient::onStopViz>},
    {"clear-client", &forward<&CAudioInterfaceClient::onClearClient>},
    {"update-internal-channel-count", &forward<&CAudioInterfaceClient::onUpdateInternalChannelCount>},
    {"update-group-count", &forward<&CAudioInterfaceClient::onUpdateGroupCount>},
    {"update-io-channel-counts", &forward<&CAudioInterfaceClient::onUpdateIOChannelCounts>},
    {"update-sample-rate", &forward<&CAudioInterfaceClient::onUpdateSampleRate>},
    {"viz-data", &forward<&CAudioInterfaceClient::onVizData>},
    {"export-slot-names", &forward<&CAudioInterfaceClient::onExportSlotNames>},
    {"import-channel-labels", &forward<&CAudioInterfaceClient::onImportChannelLabels>},
};

} // namespace

CAudioInterfaceClient::~CAudioInterfaceClient() = default;

// The base class registers first, then each table row is added under its event name. A new update
// needs only a handler and a row in kUpdates.
void CAudioInterfaceClient::registerClassInfo(CObjectClassInfo* info) {
  CParamInterfaceClient::registerClassInfo(info);
  for (const CUpdate& update : kUpdates) {
    CEventHandler entry;
    entry.handler = update.handler;
    entry.kind = 0;
    info->addEventHandler(CString(update.name), entry);
  }
}

// The defaults are stored before the requests go out, so an answer handled during a send is not
// overwritten by them. They stay in force until an update arrives.
CError* CAudioInterfaceClient::init() {
  KEL_TRY(CParamInterfaceClient::init());
  internalChannelCount = 2;
  groupCount = 2;
  inputChannelCount = 2;
  outputChannelCount = 2;
  sidechainChannelCount = 0;
  sampleRate = 44100.0;
  requestInternalChannelCount();
  requestGroupCount();
  requestIOChannelCounts();
  requestSampleRate();
  return nullptr;
}

// Cancels every listen still in the map, whose keys are the listen ids, before the base class
// releases its own part.
void CAudioInterfaceClient::onRelease() {
  for (auto* n = vizListens_.first(); n != nullptr; n = decltype(vizListens_)::next(n)) {
    CParamInterfaceMessageWriter message("unlisten-viz");
    message.writeU32(n->key);
    sendMessage(message);
  }
  CParamInterfaceClient::onRelease();
}

//==== handlers

CError* CAudioInterfaceClient::onStartViz() {
  if (vizProcessor_ != nullptr)
    vizProcessor_->onStartViz();
  return nullptr;
}

CError* CAudioInterfaceClient::onStopViz() {
  if (vizProcessor_ != nullptr)
    vizProcessor_->onStopViz();
  return nullptr;
}

CError* CAudioInterfaceClient::onClearClient() {
  if (vizProcessor_ != nullptr)
    vizProcessor_->onClearClient();
  return nullptr;
}

// Without a processor the payload stays unread and the event still counts as handled.
CError* CAudioInterfaceClient::onVizData() {
  if (vizProcessor_ != nullptr)
    KEL_TRY(vizProcessor_->onVizData(reader()));
  return nullptr;
}

CError* CAudioInterfaceClient::onExportSlotNames() {
  if (vizProcessor_ != nullptr)
    KEL_TRY(vizProcessor_->onExportSlotNames(reader()));
  return nullptr;
}

CError* CAudioInterfaceClient::notifyLocal(const char* event) {
  KEL_TRY(notifyListeners(CString(event), kNotifyDirect));
  return nullptr;
}

// Reads into a local first, so a failed read leaves the old count in place and notifies nobody.
CError* CAudioInterfaceClient::onUpdateInternalChannelCount() {
  u32 count = 0;
  KEL_TRY(reader().readLE(count));
  internalChannelCount = count;
  return notifyLocal("update-internal-channel-count");
}

CError* CAudioInterfaceClient::onUpdateGroupCount() {
  u32 count = 0;
  KEL_TRY(reader().readLE(count));
  groupCount = count;
  return notifyLocal("update-group-count");
}

// The payload order is input, output, sidechain. All three are read before any is stored, so a
// short message cannot leave a mixed set.
CError* CAudioInterfaceClient::onUpdateIOChannelCounts() {
  u32 counts[3] = {};
  for (u32& c : counts)
    KEL_TRY(reader().readLE(c));
  inputChannelCount = counts[0];
  outputChannelCount = counts[1];
  sidechainChannelCount = counts[2];
  return notifyLocal("update-io-channel-counts");
}

CError* CAudioInterfaceClient::onUpdateSampleRate() {
  u32 sequence = 0;
  f64 rate = 0.0;
  KEL_TRY(reader().readLE(sequence));
  KEL_TRY(reader().readLE(rate));
  // Drops an update older than the last accepted one, silently and without an error: after
  // sequence 5, a 4 is ignored, while another 5 is accepted and announced again.
  if (static_cast<i32>(sequence) < static_cast<i32>(sampleRateSequence_))
    return nullptr;
  sampleRateSequence_ = sequence;
  sampleRate = rate;
  return notifyLocal("update-sample-rate");
}

CError* CAudioInterfaceClient::onImportChannelLabels() {
  CParamInterfaceMessageWriter message("import-channel-labels");
  sendMessage(message);
  return nullptr;
}

//==== operations

u32 CAudioInterfaceClient::listenViz(u32 exportSlot, const CString& name) {
  // The client id is shifted above the low 16 bits to keep ids of different clients apart: client
  // 3 with the counter at 0 gives 196608 + 1 = 196609.
  const u32 id = (getClientId() << 16) + vizCounter_ + 1;
  ++vizCounter_;
  CVizListen& listen = vizListens_.findOrInsert(id)->value;
  listen.exportSlot = exportSlot;
  listen.name = name;
  CParamInterfaceMessageWriter message("listen-viz");
  message.writeU32(exportSlot);
  message.writeString(name);
  message.writeU32(id);
  sendMessage(message);
  return id;
}

// An id not in the map is ignored, so a second call for the same listen sends nothing.
void CAudioInterfaceClient::unlistenViz(u32 listenId) {
  if (vizListens_.find(listenId) == nullptr)
    return;
  CParamInterfaceMessageWriter message("unlisten-viz");
  message.writeU32(listenId);
  sendMessage(message);
  vizListens_.remove(listenId);
}

void CAudioInterfaceClient::requestVizData(f64 rate) {
  CParamInterfaceMessageWriter message("request-viz-data");
  message.writeU32(getClientId());
  // A failed write is passed to the logger, not returned, and the message is sent regardless.
  CParamInterfaceMessageWriter::logWriteError(message.stream().writeLE(rate));
  sendMessage(message);
}

void CAudioInterfaceClient::sendRequest(const char* event) {
  CParamInterfaceMessageWriter message(event);
  message.writeU32(getClientId());
  sendMessage(message);
}

void CAudioInterfaceClient::requestExportSlotNames() {
  sendRequest("request-export-slot-names");
}

void CAudioInterfaceClient::requestInternalChannelCount() {
  sendRequest("request-internal-channel-count");
}

void CAudioInterfaceClient::requestGroupCount() {
  sendRequest("request-group-count");
}

void CAudioInterfaceClient::requestIOChannelCounts() {
  sendRequest("request-io-channel-counts");
}

void CAudioInterfaceClient::requestSampleRate() {
  sendRequest("request-sample-rate");
}

// Groups are indexed from 0 but named from 1, so group 0 is "1".
CString CAudioInterfaceClient::getGroupName(i32 group) const {
  return CString::fromInt64(group + 1);
}

} // namespace kel
