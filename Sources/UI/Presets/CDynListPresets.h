#pragma once
// CDynListPresets (creator tag "ui:dynlist-presets"): a dynamic list of
// presets that popups show and that activates the preset the user picks.
//
// Two forms, by "is-show-banks":
//   bank form  list 0: "Session Bank", "Factory ROM", one item per shared
//              bank; item k opens list k + 1 (list 1 the Session Bank's
//              presets, list 2 the Factory ROM's, 3 + k shared bank k).
//   flat form  list 0 only: the presets of the first shared bank, then, when
//              the user item holds presets, a separator and the presets of
//              the first user bank.
// The Session Bank and the Factory ROM are the names the registry announces
// ("param-registry" through "interface-client"); shared and user banks are
// the store items "store-name" and "store-name-user" (CPresetBankStore.h) of
// the local store, or of the global one with "is-global-data".
//
// "activate-preset" ("list-id", "index") sends the choice to the registry:
// the current program, a factory preset, or the shared preset itself.
//
// Items that name nothing are inert: choosing them does nothing. A registry
// named without a resolvable interface client is logged and not listened to;
// the list then works from the store alone.
//
// Threads: user-interface thread; store listeners only post
// "shared-banks-update". Ownership: owns its banks and names.

#include "Audio/Params/CAudioPreset.h"
#include "Core/CStringList.h"
#include "Core/System/CAppData.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "UI/Text/CDynList.h"

namespace kel {

class CAudioInterfaceClient;
class CDynListPresets;

class CDynListPresetsListListener : public CAppDataListener<CDynListPresets> {
public:
  void update(const CUpdateRecord* record) override;
};

class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener {
public:
  static constexpr const char* kSeparatorItem = "[IMG=is.button#HR:Action]";

  CDynListPresets() = default;
  ~CDynListPresets() override;

  // CObject's registration, then "activate-preset" (data) and "shared-banks-update".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  //==== registry listener
  void onListening() override {}
  void onRegistryUpdate(bool isFactoryList, const CString& registryId, const CStringList& names,
                        i32 currentProgram) override;

  //==== CDynList
  i32 getSelectedItem(i32 listId) override;
  i32 getSubListId(i32 listId, i32 item) override;
  void getItems(i32 listId, CStringList& out) override;

  //==== events
  [[nodiscard]] CError* onActivatePreset(CAttrMap* record);
  [[nodiscard]] CError* onSharedBanksUpdate();

  //==== state (tests)
  u32 getListenId() const noexcept { return listenId_; }
  const CAudioPresetBankList& getSharedBanks() const noexcept { return sharedBanks_; }
  const CAudioPresetBankList& getUserBanks() const noexcept { return userBanks_; }

  // The part of a preset name after its first ':' (the whole name without one).
  static CString displayName(const CString& presetName);

private:
  CAppData& store() const;
  [[nodiscard]] CError* loadBanks(const CString& name, bool user, bool reload);
  // Both items; errors are logged. fromFiles reads the files again instead of the cached copies.
  void reloadBanks(bool fromFiles);
  void addBankPresets(const CAudioPresetBank& bank, i32 listId, CStringList& out);

  u32 listenId_ = CParamInterfaceClient::kNoId;
  i32 currentProgram_ = -1;
  CStringList factoryNames_;
  CStringList sessionNames_;
  CAudioInterfaceClient* client_ = nullptr; // not owned
  bool isCheckRouting_ = false;
  bool isGlobalData_ = false;
  bool isMidSide_ = false;
  bool isSidechain_ = false;
  bool isShowBanks_ = false;
  CString registryId_;
  CAudioPresetBankList sharedBanks_;
  CAudioPresetBankList userBanks_;
  CDynListPresetsListListener sharedListener_;
  CDynListPresetsListListener userListener_;
  CString storeName_;
  CString userStoreName_;
};

} // namespace kel
