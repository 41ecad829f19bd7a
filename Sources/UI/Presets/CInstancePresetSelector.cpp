/*
 * Shows the current program's name in a readout view and turns step and rename events into
 * requests to the client. init resolves client_ and binds the readout; it has to run before
 * initChilds, which registers with that client and receives listenId_. From then on
 * onRegistryUpdate fills the cached names and index, and the event handlers work out their target
 * from that cache without changing it.
 */
#include "UI/Presets/CInstancePresetSelector.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Presets/CDynListPresets.h"
#include "UI/Presets/CPresetRegistryLink.h"

#include <string>

namespace kel {

CInstancePresetSelector::~CInstancePresetSelector() = default;

void CInstancePresetSelector::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addMemberEvent<&CInstancePresetSelector::onNextPreset>(info, "next-preset");
  addMemberEvent<&CInstancePresetSelector::onPrevPreset>(info, "prev-preset");
  addMemberEvent<&CInstancePresetSelector::onTextChanged>(info, "text-changed");
}

CError* CInstancePresetSelector::init() {
  KEL_TRY(CView::init());
  client_ = nullptr;
  // A failed lookup is logged and init goes on, so the view still comes up; the null client_ then
  // makes the step and rename handlers return early.
  if (CError* error = findObjectByAttr(client_, CString("interface-client"), false)) {
    client_ = nullptr;
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  }
  nameReadout_.bind(this, CString(), CString(), nullptr, CString("preset-name-readout"));
  nameReadout_.listen(CString("text-changed"), CString("text-changed"));
  return nullptr;
}

CError* CInstancePresetSelector::initChilds() {
  KEL_TRY(CView::initChilds());
  KEL_TRY(CPresetRegistryLink::listen(*this, client_, this, listenId_));
  return nullptr;
}

void CInstancePresetSelector::onRelease() {
  CPresetRegistryLink::unlisten(client_, listenId_);
  CView::onRelease();
}

void CInstancePresetSelector::onRegistryUpdate(bool isFactoryList, const CString& registryId,
                                               const CStringList& names, i32 currentProgram) {
  if (isFactoryList)
    return;
  registryId_ = registryId;
  programNames_ = names;
  currentProgram_ = currentProgram;
  if (CError* error = updateReadout())
    logAndDestroyError(error);
}

CError* CInstancePresetSelector::updateReadout() {
  CObject* readout = nameReadout_.resolve();
  if (readout == nullptr)
    return nullptr;
  // An index outside the names, such as the initial -1, leaves the text empty, so the readout is
  // cleared instead of keeping an old name.
  CString text;
  if (currentProgram_ >= 0 && currentProgram_ < programNames_.count())
    text = CDynListPresets::displayName(programNames_[currentProgram_]);
  if (CError* error = readout->setAttrText(CString("title"), text))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CInstancePresetSelector::onNextPreset() {
  const i32 n = programNames_.count();
  if (client_ == nullptr || listenId_ == CParamInterfaceClient::kNoId || n == 0)
    return nullptr;
  // With 5 names, 4 gives 5, which wraps to 0; the initial -1 gives 0, the first program.
  i32 next = currentProgram_ < -1 ? n - 1 : currentProgram_ + 1;
  if (next >= n)
    next = 0;
  client_->setCurrentProgram(listenId_, static_cast<u32>(next));
  return nullptr;
}

CError* CInstancePresetSelector::onPrevPreset() {
  const i32 n = programNames_.count();
  if (client_ == nullptr || listenId_ == CParamInterfaceClient::kNoId || n == 0)
    return nullptr;
  const i32 c = currentProgram_;
  // With 5 names, 3 gives 2, while 0 and -1 both give 4, the last program.
  const i32 prev = c < 1 ? n - 1 : c > n ? 0 : c - 1;
  client_->setCurrentProgram(listenId_, static_cast<u32>(prev));
  return nullptr;
}

CError* CInstancePresetSelector::onTextChanged() {
  CObject* readout = nameReadout_.resolve();
  // The test for a negative index matters because the cast below would turn -1 into a huge program
  // number.
  if (readout == nullptr || client_ == nullptr || listenId_ == CParamInterfaceClient::kNoId || currentProgram_ < 0)
    return nullptr;
  const CString text(readout->getAttrString("title"));
  client_->renamePreset(listenId_, static_cast<u32>(currentProgram_), text);
  return nullptr;
}

} // namespace kel
