/*
 * Keeps the user's default preset loaded from the application-data store and passes it, with the
 * shadow-preset commands, to the parameter registry. init loads the preset first and then starts
 * listening, so that onListening finds it ready to send. Later store changes reach the listener,
 * are posted as an event and end in a reload and, if that succeeds, another send. The commands and
 * the send depend on listenId_ and client_, and do nothing while either is unset.
 */
#include "UI/Binding/CPluginControl.h"

#include "Core/CLog.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"

namespace kel {

void CPluginControlDefPresetListener::update(const CUpdateRecord*) {
  if (CPluginControl* owner = getOwner())
    owner->postBridgedEvent(CString(), CString("default-preset-update"), nullptr);
}

CPluginControl::~CPluginControl() {
  listener_.setNotifier(nullptr, 0);
  delete defaultPreset_;
}

void CPluginControl::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CPluginControl::onAb>(info, "on-ab");
  addMemberEvent<&CPluginControl::onCopy>(info, "on-copy");
  addMemberEvent<&CPluginControl::onReset>(info, "on-reset");
  addMemberEvent<&CPluginControl::onDefaultPresetUpdate>(info, "default-preset-update");
}

CError* CPluginControl::init() {
  KEL_TRY(CObject::init());
  client_ = nullptr;
  if (CError* error = findObjectByAttr(client_, CString("interface-client"), false))
    return KEL_TRACE_CTX(error, getFullName());
  // A repeated init starts from an empty preset; defaultValid_ stays false until a read succeeds,
  // which keeps the empty one from being sent.
  delete defaultPreset_;
  defaultPreset_ = new CAudioPreset();
  defaultValid_ = false;
  (void)loadDefaultPreset();
  const CString registry(getAttrString("param-registry"));
  if (!registry.isEmpty() && client_ != nullptr) {
    // The id is in place before the first notification asks for it.
    if (CError* error = client_->listenRegistry(registry, this, listenId_))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CPluginControl::initChilds() {
  KEL_TRY(CObject::initChilds());
  // The owner is set before the store can notify, since update drops a notification that finds no
  // owner.
  listener_.setOwner(this);
  const CString item(kDefaultPresetItem);
  listener_.setNotifier(&CAppData::getGlobal(), item);
  return nullptr;
}

void CPluginControl::onRelease() {
  // Store notifications stop first, then the registry listening; clearing the id makes later
  // commands and a second release skip the client.
  listener_.setNotifier(nullptr, 0);
  if (listenId_ != CParamInterfaceClient::kNoId && client_ != nullptr)
    client_->unlistenRegistry(listenId_);
  listenId_ = CParamInterfaceClient::kNoId;
  CObject::onRelease();
}

bool CPluginControl::loadDefaultPreset() {
  CByteBuffer bytes;
  CAppData::getGlobal().getData(CString(kDefaultPresetItem), bytes, kAppDataTagPreset, false);
  // Where earlier versions kept it, until the user sets another.
  if (bytes.size() == 0)
    CAppData::getLocal().getData(CString(kDefaultPresetItem), bytes, kAppDataTagPreset, false);
  if (bytes.size() == 0)
    return false;
  // Reading into a new object keeps the former preset and defaultValid_ intact when the data
  // cannot be read; only a successful read replaces them.
  auto* preset = new CAudioPreset();
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  if (CError* error = preset->read(reader)) {
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
    delete preset;
    return false;
  }
  delete defaultPreset_;
  defaultPreset_ = preset;
  defaultValid_ = true;
  return true;
}

// Covers a preset loaded before the registry was listened to, when sendDefaultPreset would have
// skipped it.
void CPluginControl::onListening() {
  sendDefaultPreset();
}

void CPluginControl::sendDefaultPreset() {
  if (listenId_ != CParamInterfaceClient::kNoId && defaultValid_ && client_ != nullptr)
    client_->setDefaultPreset(listenId_, *defaultPreset_);
}

CError* CPluginControl::onAb() {
  if (listenId_ != CParamInterfaceClient::kNoId && client_ != nullptr)
    client_->exchangeShadowPreset(listenId_);
  return nullptr;
}

CError* CPluginControl::onCopy() {
  if (listenId_ != CParamInterfaceClient::kNoId && client_ != nullptr)
    client_->updateShadowPreset(listenId_);
  return nullptr;
}

CError* CPluginControl::onReset() {
  if (listenId_ != CParamInterfaceClient::kNoId && client_ != nullptr)
    client_->activateDefaultPreset(listenId_);
  return nullptr;
}

CError* CPluginControl::onDefaultPresetUpdate() {
  // An absent or unreadable item changes nothing, so there is nothing to send.
  if (loadDefaultPreset())
    sendDefaultPreset();
  return nullptr;
}

} // namespace kel
