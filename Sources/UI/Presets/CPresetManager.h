#pragma once
// CPresetManager (creator tag "ui:preset-manager"): the content of a preset
// manager window. A bank list ("bank-list-path", may be missing) shows
// "Session Bank", "Factory ROM" and the shared banks; the preset list
// ("preset-list-path", required) shows the presets of the selected bank. Two
// rows of buttons ("bank-buttons-path", "preset-buttons-path") are enabled
// as the selection allows.
//
// Where presets live:
//   Session Bank, Factory ROM  the registry "param-registry" on the audio
//                              side, through "interface-client"; the manager
//                              keeps only the names the registry announces
//   shared banks               the store item "store-name" (CPresetBankStore.h)
//                              of the local store, or the global one with
//                              "is-global-data"; every manager and preset
//                              list on that item reloads when it changes
//   the default preset         the item "default-preset" of the global
//                              store, whatever "is-global-data" says: the
//                              plug-in control and every new instance read it
//                              there
// Presets travel between the registry, the shared banks and files ('aprs'
// .cpf, 'abnk' .cbf, each replaced atomically when written). Presets of the
// registry come back later through the preset-data and bank-data answers,
// matched to the request that asked for them.
//
// A loaded preset must carry the registry's id before its first ':', or the
// id "preset-id-compat", which is then renamed to the registry's id; a bank
// is taken only when all of its presets are.
//
// Failures the user must see run the view commands "error-bank-load",
// "error-bank-save", "error-preset-load", "error-preset-save" and
// "error-preset-type"; the document turns them into message windows.
//
// The selection (bank entry, preset entry) is remembered in the local store
// as "preset-manager-selection" when the window closes and when the manager
// is released, and restored when a manager is set up again: a closed
// window's objects stay until the editor goes, and the next opening makes a
// new manager.
//
// Threads: user-interface thread; the store listener only posts
// "shared-banks-update". Ownership: owns its banks, names and requests; the
// views, buttons, client and group selector are not owned.

#include "Audio/Params/CAudioPreset.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/System/CAppData.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "UI/Controls/CWinDrag.h"

namespace kel {

class CAudioInterfaceClient;
class CParamGroupSelector;
class CPresetManager;
class CTextView;
class CView;

class CPresetManagerListListener : public CAppDataListener<CPresetManager> {
public:
  void update(const CUpdateRecord* record) override;
};

// What to do with a preset or bank the registry sends for a request.
struct CPresetRequest {
  i32 requestId = 0;
  bool savePresetFile = false;
  bool saveBankFile = false;
  bool addPreset = false;
  bool insertPreset = false;
  bool replacePreset = false;
  bool setDefault = false;
  CString filePath;
  i32 bankIndex = 0;
};

class CPresetManager : public CWinDrag, public CParamInterfaceRegistryListener {
public:
  static constexpr const char* kSelectionItem = "preset-manager-selection";
  static constexpr const char* kDefaultPresetItem = "default-preset";

  CPresetManager() = default;
  ~CPresetManager() override;

  // CWinDrag's registration, then the manager's 22 events.
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;
  // Keeps the selection before the window closes (see the class comment).
  [[nodiscard]] CError* onPreCloseWindow(CAttrMap* data) override;

  //==== registry listener
  void onListening() override {}
  void onRegistryUpdate(bool isFactoryList, const CString& registryId, const CStringList& names,
                        i32 currentProgram) override;
  [[nodiscard]] CError* onPresetData(u32 tag, CAudioPreset& preset) override;
  [[nodiscard]] CError* onBankData(u32 tag, CAudioPresetBank& bank) override;

  //==== events: banks and lists
  [[nodiscard]] CError* onBankAdd(CAttrMap* data);
  [[nodiscard]] CError* onBankCanRename();
  [[nodiscard]] CError* onBankDelete();
  [[nodiscard]] CError* onBankRename();
  [[nodiscard]] CError* onBankSort();
  [[nodiscard]] CError* onPresetCanRename();
  [[nodiscard]] CError* onPresetDelete();
  [[nodiscard]] CError* onPresetRename(CAttrMap* data);
  [[nodiscard]] CError* onPresetUpdate();
  [[nodiscard]] CError* onSharedBanksUpdate();
  //==== events: files and registry requests
  [[nodiscard]] CError* onBankLoad();
  [[nodiscard]] CError* onBankSave();
  [[nodiscard]] CError* onPresetLoad();
  [[nodiscard]] CError* onPresetSave();
  [[nodiscard]] CError* onPerformBankLoad(CAttrMap* data);
  [[nodiscard]] CError* onPerformBankSave(CAttrMap* data);
  [[nodiscard]] CError* onPerformPresetLoad(CAttrMap* data);
  [[nodiscard]] CError* onPerformPresetSave(CAttrMap* data);
  [[nodiscard]] CError* onPresetActivate();
  [[nodiscard]] CError* onPresetAdd(CAttrMap* data);
  [[nodiscard]] CError* onPresetReplace();
  [[nodiscard]] CError* onPresetSetDefault();

  //==== state (tests and the document)
  const CAudioPresetBankList& getSharedBanks() const noexcept { return sharedBanks_; }
  u32 getListenId() const noexcept { return listenId_; }
  CTextView* getBankList() const noexcept { return bankList_; }
  CTextView* getPresetList() const noexcept { return presetList_; }
  i32 getPendingRequestCount() const noexcept { return pendingRequests_.count(); }
  i32 getPendingPresetSelection() const noexcept { return pendingPresetSelection_; }
  const CString& getRegistryId() const noexcept { return registryId_; }

  // The compatibility rule: true when preset may be loaded; its name then
  // carries ownId (a preset of compatId is renamed).
  static bool acceptLoadedPreset(CAudioPreset& preset, const CString& ownId, const CString& compatId);

private:
  CAppData& store() const;
  // Shared banks from the store item; reload reads the file again.
  [[nodiscard]] CError* loadSharedBanks(bool reload);
  // All banks or none: a bank that fails to write stores nothing.
  [[nodiscard]] CError* saveSharedBanks();
  void saveSelection();
  [[nodiscard]] CError* restoreSelection();
  [[nodiscard]] CError* updateButtons();
  void fillSharedBankNames(i32 bankIndex, CStringList& names);

  // Selected entries: the bank list's (0 without a bank list), bankSel
  // (entry - 2: -2 Session Bank, -1 Factory ROM, -3 no entry), the preset list's.
  i32 bankEntry() const;
  i32 bankSel() const;
  i32 presetSel() const;
  i32 presetEntryCount() const;
  // The shared bank selected, or null.
  CAudioPresetBank* selectedSharedBank() const;
  [[nodiscard]] CError* selectEntry(CTextView* list, i32 index);
  CString selectedEntryText(CTextView* list) const;
  // Puts a row's name back after the user edited a row that cannot be renamed.
  [[nodiscard]] CError* restoreEntryText(CTextView* list, i32 index, const CString& text);
  u32 selectedGroup();
  bool isListening() const;
  // A pending request with the next id.
  CPresetRequest& newRequest();
  // Asks the registry for the current state, to be stored in the selected shared bank.
  void requestCapture(bool insert, bool replace);
  [[nodiscard]] CError* openFileDialog(bool save, bool bank);
  [[nodiscard]] CError* runErrorCommand(const char* command);
  // Writes bytes as one compressed record to path, replacing the file atomically.
  [[nodiscard]] CError* writeFileRecord(const CString& path, const CByteBuffer& bytes, u32 tag, const char* command);
  [[nodiscard]] CError* storeDefaultPreset(const CAudioPreset& preset);
  [[nodiscard]] CError* storeArrivingPreset(CPresetRequest& request, CAudioPreset& preset);

  CTreeMap<i32, CPresetRequest> pendingRequests_;
  CTextView* bankList_ = nullptr;
  CView* bankButtons_[4] = {};
  CView* presetButtons_[7] = {};
  u32 listenId_ = CParamInterfaceClient::kNoId;
  i32 currentProgram_ = -1;
  CStringList factoryNames_;
  CAudioInterfaceClient* client_ = nullptr; // not owned
  bool isCheckRouting_ = false;
  bool isGlobalData_ = false;
  bool isMidSide_ = false;
  bool isSidechain_ = false;
  i32 requestCounter_ = -1;
  bool editBankAfterUpdate_ = false;
  bool editPresetAfterUpdate_ = false;
  i32 pendingPresetSelection_ = -1;
  CParamGroupSelector* groupSelector_ = nullptr; // not owned
  CString registryId_;
  CTextView* presetList_ = nullptr;
  CAudioPresetBankList sharedBanks_;
  CPresetManagerListListener listListener_;
  CStringList sessionNames_;
  CString storeName_;
};

} // namespace kel
