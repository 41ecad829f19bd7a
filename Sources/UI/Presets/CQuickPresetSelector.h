#pragma once
// CQuickPresetSelector (creator tag "ui:quick-preset-selector"): a button
// whose title is the preset now in effect for one registry and whose popup
// (the selector is its own list source) offers presets to activate.
//
// Items of list 0: the presets of the first bank of the store item
// "store-name", then, when the first bank of "store-name-user" holds
// presets, the separator and those presets. Choosing an item ("popup-result"
// with the "selected-list"/"selected-index" the list hands back) activates
// that preset through "interface-client" for the registry "param-registry";
// the title then follows the registry's mode-name parameter, which the child
// ui-param ".ui-param-title" binds. With "forced-title" set, a mode name that
// matches the wildcard "forced-title-filter" shows the forced title instead.
// The extra mouse buttons and the wheel step through the joined list without
// the separator, wrapping at both ends.
//
// Both items are read whole or not at all (CPresetBankStore.h): a damaged
// item leaves the lists as they were. An item that holds no bank empties its
// list, so nothing is offered that cannot be activated.
//
// "load-preset"/"save-preset" ask for a preset file ("preset-file-ext",
// "preset-file-descr", folder remembered under "preset-file-defpath"); a
// loaded file is activated for all groups, a save asks the registry for its
// current state and writes it when the answer arrives (replacing the file
// atomically).
//
// Threads: user-interface thread; store listeners only post
// "shared-banks-update". Ownership: owns its banks, names and requests.

#include "Audio/Params/CAudioPreset.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/System/CAppData.h"
#include "Core/Tree/CTarget.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "UI/Controls/CButton.h"
#include "UI/Text/CDynList.h"

namespace kel {

class CAudioInterfaceClient;
class CQuickPresetSelector;

class CQuickPresetSelectorListListener : public CAppDataListener<CQuickPresetSelector> {
public:
  void update(const CUpdateRecord* record) override;
};

// A preset asked of the registry, to be written to filePath when it arrives.
struct CPresetFileRequest {
  i32 requestId = 0;
  CString filePath;
  bool isSaveFile = false;
};

class CQuickPresetSelector : public CButton, public CDynList, public CParamInterfaceRegistryListener {
public:
  static constexpr const char* kSeparatorItem = "[IMG=is.button#HR:Action]";

  CQuickPresetSelector() = default;
  ~CQuickPresetSelector() override;

  // The button's registration, then the two title attributes and five events.
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;
  [[nodiscard]] CError* onPopupResult(CAttrMap* data) override;
  [[nodiscard]] CError* handleUIParamById(const CUIParamUpdate& update) override;
  [[nodiscard]] CError* selectNextItem(i32 step, bool combineChanges) override;

  //==== CDynList (list 0 only)
  void getItems(i32 listId, CStringList& out) override;
  [[nodiscard]] CError* getItemResult(i32 listId, i32 item, CTreeMap<CString, CString>& out) override;

  //==== registry listener
  void onListening() override {}
  [[nodiscard]] CError* onPresetData(u32 tag, CAudioPreset& preset) override;

  //==== handlers
  [[nodiscard]] CError* attrForcedTitle(CAttrValue& value);
  [[nodiscard]] CError* attrForcedTitleFilter(CAttrValue& value);
  [[nodiscard]] CError* onLoadPreset();
  [[nodiscard]] CError* onSavePreset();
  [[nodiscard]] CError* onPerformLoadPreset(CAttrMap* data);
  [[nodiscard]] CError* onPerformSavePreset(CAttrMap* data);
  [[nodiscard]] CError* onSharedBanksUpdate();

  //==== state (tests)
  u32 getListenId() const noexcept { return registryListenId_; }
  i32 getPendingRequestCount() const noexcept { return pendingRequests_.count(); }
  i32 getCurrentItem() const noexcept { return currentItem_; }
  const CStringList& getPresetNames() const noexcept { return presetNames_; }
  const CStringList& getUserPresetNames() const noexcept { return userPresetNames_; }

private:
  CAppData& store() const;
  // The title parameter while the handler counts it, else null.
  CUIParam* titleParam() const;
  CString titleText() const;
  [[nodiscard]] CError* loadBanks(const CString& name, bool user, bool reread);
  [[nodiscard]] CError* rebuildNames(bool user);
  void reloadBanks(bool reread);
  [[nodiscard]] CError* updateTitle();
  [[nodiscard]] CError* openFileDialog(bool save);

  CTreeMap<i32, CPresetFileRequest> pendingRequests_;
  u32 registryListenId_ = CParamInterfaceClient::kNoId;
  CTarget<CAudioInterfaceClient*> interfaceClient_;
  CAudioInterfaceClient* listenClient_ = nullptr; // the client listened through; not owned
  bool isGlobalData_ = false;
  bool isInitDone_ = false;
  i32 requestCounter_ = 1;
  CStringList presetNames_;
  CStringList userPresetNames_;
  CAudioPresetBankList presetBanks_;
  CAudioPresetBankList userPresetBanks_;
  CQuickPresetSelectorListListener listListener_;
  CQuickPresetSelectorListListener userListListener_;
  CString storeName_;
  CString userStoreName_;
  i32 titleParamId_ = -1;
  i32 currentItem_ = -1;
};

} // namespace kel
