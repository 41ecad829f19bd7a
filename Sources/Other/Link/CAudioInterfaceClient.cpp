/*
 * Keeps the user interface's copy of an instance's channel counts, sample rate and group names,
 * and passes visualisation traffic between the link and the editor. Init sets defaults and sends
 * requests; the replies arrive later as events whose handlers read the message through reader(),
 * check it, store it and then raise a local event. Visualisation events go on to the processor
 * instead, and their payload is left for it to read. Group names take a separate path: a parameter
 * listener fills a declaration and a value storage, which getGroupName turns into text.
 */
#include "Other/Link/CAudioInterfaceClient.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Wrapper/CAudioInterfaceDataProvider.h"
#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"

#include <cmath>

namespace kel {

namespace {

// A count the audio side sent, within the limits every instance keeps.
CError* checkCount(const char* what, u32 count, u32 low, i32 high) {
  // The count stays unsigned, so a sender's -1 arrives as 4294967295 and fails the upper bound
  // instead of passing as a small number. The cast of high needs a limit that is not negative.
  if (count >= low && count <= static_cast<u32>(high))
    return nullptr;
  return KEL_ERROR("@kelstr_CAudioInterfaceClient_checkCount_OutOfRange The %1 %2 lies outside %3 to %4.",
                   CString(what), CString::fromInt64(count), CString::fromInt64(low), CString::fromInt(high));
}

} // namespace

// The declaration is owned here and freed; the visualisation processor is not owned and stays
// untouched.
CAudioInterfaceClient::~CAudioInterfaceClient() {
  delete groupNamesInfo_;
  groupNamesValues_.clear();
}

void CAudioInterfaceClient::registerClassInfo(CObjectClassInfo* info) {
  CParamInterfaceClient::registerClassInfo(info);
  addMemberEvent<&CAudioInterfaceClient::onStartViz>(info, "start-viz");
  addMemberEvent<&CAudioInterfaceClient::onStopViz>(info, "stop-viz");
  addMemberEvent<&CAudioInterfaceClient::onClearClient>(info, "clear-client");
  addMemberEvent<&CAudioInterfaceClient::onUpdateInternalChannelCount>(info, "update-internal-channel-count");
  addMemberEvent<&CAudioInterfaceClient::onUpdateGroupCount>(info, "update-group-count");
  addMemberEvent<&CAudioInterfaceClient::onUpdateIOChannelCounts>(info, "update-io-channel-counts");
  addMemberEvent<&CAudioInterfaceClient::onUpdateSampleRate>(info, "update-sample-rate");
  addMemberEvent<&CAudioInterfaceClient::onVizData>(info, "viz-data");
  addMemberEvent<&CAudioInterfaceClient::onExportSlotNames>(info, "export-slot-names");
  addMemberEvent<&CAudioInterfaceClient::onImportChannelLabels>(info, "import-channel-labels");
}

CError* CAudioInterfaceClient::init() {
  KEL_TRY(CParamInterfaceClient::init());
  // Set again here although the members have initialisers, so a repeated init also starts from
  // these values and not from those of an earlier link.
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
  const CString& groupNames = getAttrString("group-names-param");
  if (!groupNames.isEmpty()) {
    // The listener is built with a null owner and its callbacks use owner_ unchecked, so the owner
    // must be set before listenParam can lead to a call.
    groupNamesListener_.setOwner(this);
    KEL_TRY(listenParam(groupNames, &groupNamesListener_, groupNamesListenId_));
  }
  return nullptr;
}

CError* CAudioInterfaceClient::CGroupNamesParamListener::onParamInfo(CInputStream& in) {
  u32 hasInfo = 0;
  KEL_TRY(in.readLE(hasInfo));
  // A zero flag means there is no declaration. Info and values are dropped together, and
  // getGroupName goes back to plain numbers.
  if (hasInfo == 0) {
    delete owner_->groupNamesInfo_;
    owner_->groupNamesInfo_ = nullptr;
    owner_->groupNamesValues_.clear();
    return nullptr;
  }
  KEL_TRY(CAudioParamInfo::createAndLoad(&owner_->groupNamesInfo_, in));
  // The values take the declaration's layout, so that the changes that fit
  // it can be stored.
  CAudioParamStorage& values = owner_->groupNamesValues_;
  // A declaration sent again with an equal layout leaves the stored values alone; setLayout runs
  // just for the first or a different one.
  if (!values.hasLayout() || !(values.getLayout() == owner_->groupNamesInfo_->getLayout()))
    values.setLayout(owner_->groupNamesInfo_->getLayout());
  return nullptr;
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamValues(const CAudioParamChange& change) {
  const CAudioParamInfo* info = owner_->groupNamesInfo_;
  // A change is laid out by the declaration it was made for. One that comes before any
  // declaration, or with another layout, is ignored because the storage could not place its
  // elements.
  if (info == nullptr || !(change.getLayout() == info->getLayout()))
    return;
  owner_->groupNamesValues_.applyChange(change);
}

void CAudioInterfaceClient::onRelease() {
  // The loop only reads the map, so the iteration stays valid while messages go out. The base's
  // release comes last, after the link has been told of each subscription's end.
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

// Callers store the new value first, so a listener that reads the public fields during the event
// sees the updated state.
CError* CAudioInterfaceClient::notifyLocal(const char* event) {
  KEL_TRY(notifyListeners(CString(event), kNotifyDirect));
  return nullptr;
}

CError* CAudioInterfaceClient::onUpdateInternalChannelCount() {
  u32 count = 0;
  KEL_TRY(reader().readLE(count));
  // Checked before the store: a refused count leaves the old one in place and raises no event. The
  // lower limit is 1, unlike the input, output and side-chain counts, which may be 0.
  KEL_TRY(checkCount("internal channel count", count, 1, CAudioInterfaceDataProvider::kMaxChannelCount));
  internalChannelCount = count;
  return notifyLocal("update-internal-channel-count");
}

CError* CAudioInterfaceClient::onUpdateGroupCount() {
  u32 count = 0;
  KEL_TRY(reader().readLE(count));
  KEL_TRY(checkCount("group count", count, 1, CAudioInterfaceDataProvider::kMaxGroupCount));
  groupCount = count;
  return notifyLocal("update-group-count");
}

CError* CAudioInterfaceClient::onUpdateIOChannelCounts() {
  u32 counts[3] = {};
  for (u32& c : counts)
    KEL_TRY(reader().readLE(c));
  // All three are read and checked before the first is stored, so a bad third count cannot leave
  // new inputs beside an old side-chain.
  for (u32 c : counts)
    KEL_TRY(checkCount("channel count", c, 0, CAudioInterfaceDataProvider::kMaxChannelCount));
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
  // The views divide by it.
  if (!(std::isfinite(rate) && rate > 0.0))
    return KEL_ERROR("@kelstr_CAudioInterfaceClient_onUpdateSampleRate_Invalid Invalid sample rate %1.",
                     CString(std::to_string(rate).c_str()));
  // With 5 as the last accepted number, 4 is dropped without an error while 5 and 6 are taken. An
  // invalid rate has already returned above, so it never advances the stored number.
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
  // The client id fills the upper half, which keeps clients apart: client 3 gets 196609 (3 * 65536
  // + 1) first, then 196610. Unlistening does not lower the counter, so the next call does not
  // hand out an id just given up.
  const u32 id = (getClientId() << 16) + vizCounter_ + 1;
  ++vizCounter_;
  // The record is what unlistenViz and onRelease go by to end the subscription later.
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

void CAudioInterfaceClient::unlistenViz(u32 listenId) {
  // An unknown id, or one already ended, sends nothing, so a second call with the same id has no
  // effect.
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

CString CAudioInterfaceClient::getGroupName(i32 group) const {
  const CAudioParamInfo* info = groupNamesInfo_;
  // Groups count from 0 and the shown numbers from 1, so group 0 gives "1". Widening to 64 bits
  // first keeps the addition from overflowing at the largest i32.
  if (info == nullptr || group < 0)
    return CString::fromInt64(static_cast<i64>(group) + 1);
  const CAudioParamStorage& values = groupNamesValues_;
  const CAudioParamStorage& defaults = info->defaultValues();
  const i32 size = info->getLayout().elementSize;
  const f64* value = nullptr;
  const CAudioParamData* items = nullptr;
  // The sent values serve only when they reach this group: with 2 elements, group 2 falls through
  // to the defaults.
  if (values.hasLayout() && values.getElementCount(0) > group && values.getGroupValues(0) != nullptr) {
    // An element spans size numbers, so with a size of 2, group 3 starts at index 6. Value and
    // items are taken from the same storage because the converter receives both.
    value = values.getGroupValues(0) + static_cast<i64>(group) * size;
    items = &values.getDataItems();
  } else if (defaults.getDefaultElement(group) != nullptr) {
    // The group's default when there are enough, else the first.
    value = defaults.getDefaultElement(group);
    items = &defaults.getDataItems();
  }
  const CAudioParamConverter* converter = info->getConverter(0);
  // Items is set wherever value is, so this test also covers the dereference of items below.
  if (value == nullptr || converter == nullptr)
    return CString::fromInt64(static_cast<i64>(group) + 1);
  return converter->realToText(*info, 0, *items, CAudioParamConverter::kTextModeNormal, *value);
}

} // namespace kel
