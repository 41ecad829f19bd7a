/*
 * Presents presets as numbered lists of names and turns a chosen position back into an activation
 * through the interface client. Shared and user banks come from a store and are reloaded on its
 * notifications, while session and factory names arrive through onRegistryUpdate. With
 * isShowBanks_ there is a root list of banks with one sublist each; without it, one flat list
 * joins the first shared and first user bank. getItems and onActivatePreset must agree on this
 * layout, because only positions travel between them.
 */
#include "UI/Presets/CDynListPresets.h"

#include "Core/CLog.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Presets/CPresetBankStore.h"
#include "UI/Presets/CPresetRegistryLink.h"

namespace kel {

namespace {

// Identifiers of the sublists under root list 0. getSubListId opens list item + 1, so root items
// 0, 1 and 2 lead to the session list, the factory list and the first shared bank.
constexpr i32 kSessionList = 1;
constexpr i32 kFactoryList = 2;
constexpr i32 kFirstSharedList = 3;

} // namespace

// Posts an event instead of loading here; the reload happens in onSharedBanksUpdate. Both the
// shared and the user listener take this path.
void CDynListPresetsListListener::update(const CUpdateRecord*) {
  if (CDynListPresets* owner = getOwner())
    owner->postBridgedEvent(CString(), CString("shared-banks-update"), nullptr);
}

CDynListPresets::~CDynListPresets() {
  sharedListener_.setNotifier(nullptr, 0);
  userListener_.setNotifier(nullptr, 0);
}

void CDynListPresets::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CDynListPresets::onActivatePreset>(info, "activate-preset");
  addMemberEvent<&CDynListPresets::onSharedBanksUpdate>(info, "shared-banks-update");
}

// Cuts everything up to the first colon, so "Bass:Warm" shows as "Warm"; a name without a colon
// stays whole. Activation goes by position, so the shortened text need not be unique.
CString CDynListPresets::displayName(const CString& presetName) {
  const i32 colon = presetName.find(CString(":"));
  return colon < 0 ? presetName : presetName.mid(colon + 1);
}

CAppData& CDynListPresets::store() const {
  return isGlobalData_ ? CAppData::getGlobal() : CAppData::getLocal();
}

CError* CDynListPresets::init() {
  KEL_TRY(CObject::init());
  client_ = nullptr;
  // The list still works from the store without a client, so a missing one is only logged.
  if (CError* error = findObjectByAttr(client_, CString("interface-client"), false)) {
    client_ = nullptr;
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  }
  // These flags are read once; initChilds already depends on them, as store() picks the global or
  // local data by isGlobalData_.
  isCheckRouting_ = getAttrBool("is-check-routing-compatibility");
  isGlobalData_ = getAttrBool("is-global-data");
  isMidSide_ = getAttrBool("is-mid-side");
  isSidechain_ = getAttrBool("is-sidechain");
  isShowBanks_ = getAttrBool("is-show-banks");
  return nullptr;
}

CError* CDynListPresets::initChilds() {
  KEL_TRY(CObject::initChilds());
  KEL_TRY(CPresetRegistryLink::listen(*this, client_, this, listenId_));
  storeName_ = getAttrString("store-name");
  // The owners are set before the notifiers, because update drops a notification that finds no
  // owner.
  sharedListener_.setOwner(this);
  userListener_.setOwner(this);
  if (!storeName_.isEmpty())
    sharedListener_.setNotifier(&store(), storeName_);
  if (!isShowBanks_) {
    userStoreName_ = getAttrString("store-name-user");
    if (!userStoreName_.isEmpty())
      userListener_.setNotifier(&store(), userStoreName_);
  }
  // Other processes do not notify: a list set up later reads their writes from the files.
  reloadBanks(true);
  return nullptr;
}

void CDynListPresets::onRelease() {
  sharedListener_.setNotifier(nullptr, 0);
  userListener_.setNotifier(nullptr, 0);
  CPresetRegistryLink::unlisten(client_, listenId_);
  CObject::onRelease();
}

CError* CDynListPresets::loadBanks(const CString& name, bool user, bool reload) {
  bool found = false;
  if (CError* error = CPresetBankStore::load(store(), name, reload, user ? userBanks_ : sharedBanks_, found))
    return KEL_TRACE_CTX(error, getFullName());
  // A store without such banks is no error, but the list is then not reported as updated.
  if (!found)
    return nullptr;
  if (CError* error = notifyListUpdated())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CDynListPresets::onSharedBanksUpdate() {
  reloadBanks(false);
  return nullptr;
}

void CDynListPresets::reloadBanks(bool fromFiles) {
  // Each load logs its own error, so a failed shared bank does not keep the user bank from
  // loading.
  if (CError* error = loadBanks(storeName_, false, fromFiles))
    logAndDestroyError(error);
  if (CError* error = loadBanks(userStoreName_, true, fromFiles))
    logAndDestroyError(error);
}

void CDynListPresets::onRegistryUpdate(bool isFactoryList, const CString& registryId, const CStringList& names,
                                       i32 currentProgram) {
  registryId_ = registryId;
  // currentProgram counts only with the session names; a factory update leaves the stored program
  // alone.
  if (isFactoryList) {
    factoryNames_ = names;
  } else {
    sessionNames_ = names;
    currentProgram_ = currentProgram;
  }
  if (CError* error = notifyListUpdated())
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
}

i32 CDynListPresets::getSelectedItem(i32 listId) {
  return isShowBanks_ && listId == kSessionList ? currentProgram_ : -1;
}

// List -1 stands for the level above the root and leads to list 0; a result of -1 means the item
// opens nothing.
i32 CDynListPresets::getSubListId(i32 listId, i32 item) {
  if (listId == -1)
    return 0;
  if (listId == 0 && isShowBanks_)
    return item + 1;
  return -1;
}

void CDynListPresets::addBankPresets(const CAudioPresetBank& bank, i32 listId, CStringList& out) {
  std::map<i32, CDynListItemInfo>& cache = cacheOf(listId);
  for (i32 i = 0; i < bank.getPresetCount(); ++i) {
    const CAudioPreset* preset = bank.getPreset(i);
    CString text = displayName(preset->getName());
    if (isCheckRouting_ && !CAudioPreset::isRoutingCompatible(preset->getData(), isMidSide_, isSidechain_)) {
      // The key is the position the preset is about to take in the whole list, not its index in
      // the bank, so it also holds for user presets after the separator. Incompatible presets are
      // marked rather than left out, which keeps later positions in step with onActivatePreset.
      cache[out.count()].isUnavailable = 1;
      CString marked("(n/a) ");
      marked.append(text);
      text = marked;
    }
    out.add(text);
  }
}

void CDynListPresets::getItems(i32 listId, CStringList& out) {
  std::map<i32, CDynListItemInfo>& cache = cacheOf(listId);
  if (!isShowBanks_) {
    // Without a shared bank there are no system presets to offer, and the
    // user presets then have nothing to be set apart from.
    if (listId != 0 || sharedBanks_.count() == 0)
      return;
    addBankPresets(*sharedBanks_.getBank(0), listId, out);
    // The separator appears only when user presets follow it; onActivatePreset counts it as one
    // position.
    if (!userStoreName_.isEmpty() && userBanks_.count() > 0 && userBanks_.getBank(0)->getPresetCount() > 0) {
      const i32 separator = out.count();
      out.add(kSeparatorItem);
      cache[separator].isUnavailable = 1;
      addBankPresets(*userBanks_.getBank(0), listId, out);
    }
    return;
  }
  if (listId == 0) {
    out.add("Session Bank");
    out.add("Factory ROM");
    for (i32 k = 0; k < sharedBanks_.count(); ++k)
      out.add(sharedBanks_.getBank(k)->getName());
    return;
  }
  if (listId == kSessionList || listId == kFactoryList) {
    if (listenId_ == CParamInterfaceClient::kNoId)
      return;
    const CStringList& names = listId == kSessionList ? sessionNames_ : factoryNames_;
    for (i32 i = 0; i < names.count(); ++i)
      out.add(displayName(names[i]));
    return;
  }
  if (listId >= kFirstSharedList && listId - kFirstSharedList < sharedBanks_.count()) {
    addBankPresets(*sharedBanks_.getBank(listId - kFirstSharedList), listId, out);
    return;
  }
  // Reached when the identifier lies past the last shared bank: with two banks, 3 and 4 are valid
  // and 5 gives this single unavailable row. Clearing the list first makes the message item 0,
  // matching the cache entry.
  if (listId >= kFirstSharedList) {
    out.clear();
    CString text("Invalid list identifier ");
    text.append(CString::fromInt(listId));
    out.add(text);
    cache[0].isUnavailable = 1;
  }
}

CError* CDynListPresets::onActivatePreset(CAttrMap* record) {
  if (listenId_ == CParamInterfaceClient::kNoId || client_ == nullptr)
    return nullptr;
  i32 list = -1;
  i32 index = 0;
  if (record != nullptr) {
    // One less than the list identifiers used by getItems: 0 is the session list, 1 the factory
    // list, and 2 the first shared bank. Without a "list-id" it stays -1, and the range check
    // below then activates nothing.
    if (isShowBanks_ && findAttrValue(*record, CString("list-id")) != nullptr)
      list = kel::getAttrInt(*record, CString("list-id")) - 1;
    index = kel::getAttrInt(*record, CString("index"));
  }
  if (isShowBanks_ && list == 0) {
    if (index >= 0)
      client_->setCurrentProgram(listenId_, static_cast<u32>(index));
    return nullptr;
  }
  if (isShowBanks_ && list == 1) {
    if (index >= 0)
      client_->activateFactoryPreset(listenId_, static_cast<u32>(index));
    return nullptr;
  }
  if (sharedBanks_.count() == 0 || index < 0)
    return nullptr;
  const CAudioPresetBank* bank = nullptr;
  i32 position = index;
  if (isShowBanks_) {
    if (list < 2 || list - 2 >= sharedBanks_.count())
      return nullptr;
    bank = sharedBanks_.getBank(list - 2);
  } else {
    bank = sharedBanks_.getBank(0);
    // With three shared presets, index 5 becomes 5 - 4 = 1, the second user preset. Index 3, the
    // separator itself, becomes -1 and is turned away by the check below.
    if (position >= bank->getPresetCount()) {
      // The separator takes one position between the two banks.
      position -= bank->getPresetCount() + 1;
      bank = userBanks_.count() > 0 ? userBanks_.getBank(0) : nullptr;
    }
  }
  if (bank == nullptr || position < 0 || position >= bank->getPresetCount())
    return nullptr;
  (void)client_->activatePreset(listenId_, *bank->getPreset(position), CParamInterfaceClient::kNoId);
  return nullptr;
}

} // namespace kel
