/*
 * Edits the shared banks and passes preset choices to the audio side. Store updates fill
 * sharedBanks_ and registry announcements fill the session and factory names; onPresetUpdate
 * rebuilds both lists and the buttons from these. Edits change sharedBanks_ and then save it. Data
 * held by the audio side arrives later: a request is filed in pendingRequests_ under an id, and
 * onPresetData or onBankData finishes the work when the answer brings that id back. File dialogs
 * also answer later, through the "perform-" events.
 */
#include "UI/Presets/CPresetManager.h"

#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CLog.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Presets/CDynListPresets.h"
#include "UI/Presets/CPresetBankStore.h"
#include "UI/Presets/CPresetRegistryLink.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Text/CTextLayout.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"
#include "UI/Windows/CFileDialog.h"

#include <algorithm>

namespace kel {

namespace {

enum BankButton { kBankAdd, kBankDelete, kBankLoad, kBankSave };
enum PresetButton { kPresetAdd, kPresetDelete, kPresetReplace, kPresetLoad, kPresetSave, kPresetActivate,
                    kPresetSetDefault };

bool dataBool(CAttrMap* data, const char* name) {
  return data != nullptr && kel::getAttrBool(*data, CString(name));
}

// Tells an absent attribute from a stored number: null data or a missing name gives def, which
// lets onPresetRename use -1 for an event that names no row.
i32 dataInt(CAttrMap* data, const char* name, i32 def) {
  if (data == nullptr || findAttrValue(*data, CString(name)) == nullptr)
    return def;
  return kel::getAttrInt(*data, CString(name));
}

// Bank list edits: the list owns its banks, so banks move by taking over contents.
CAudioPresetBank* insertBank(CAudioPresetBankList& banks, i32 at) {
  // The loop runs one step past the last bank so that at == count appends. With banks A and B and
  // at 1, step 0 moves A, step 1 adds the new bank and then moves B, and step 2 moves nothing. An
  // at outside 0...count would return null, which the callers do not test, so they clamp it first.
  // Bank pointers fetched before the call must be fetched again.
  CAudioPresetBankList rebuilt;
  CAudioPresetBank* inserted = nullptr;
  for (i32 i = 0; i <= banks.count(); ++i) {
    if (i == at)
      inserted = rebuilt.addNew();
    if (i < banks.count())
      rebuilt.addNew()->takeFrom(*banks.getBank(i));
  }
  banks.takeFrom(rebuilt);
  return inserted;
}

// The bank at position at is dropped by not being carried over. Bank pointers fetched earlier must
// not be used after this call.
void removeBank(CAudioPresetBankList& banks, i32 at) {
  CAudioPresetBankList rebuilt;
  for (i32 i = 0; i < banks.count(); ++i)
    if (i != at)
      rebuilt.addNew()->takeFrom(*banks.getBank(i));
  banks.takeFrom(rebuilt);
}

// A new empty preset at position at (0...count) of bank.
CAudioPreset* insertPreset(CAudioPresetBank& bank, i32 at) {
  // The bank grows first, then presets move up from the end. With A, B, C and at 1, slot 3 takes
  // C, slot 2 takes B and slot 1 is returned for the caller to fill. Moving from the front would
  // overwrite C with B before C had moved.
  const i32 count = bank.getPresetCount();
  bank.setPresetCount(count + 1);
  for (i32 i = count; i > at; --i)
    bank.getPreset(i)->takeFrom(*bank.getPreset(i - 1));
  return bank.getPreset(at);
}

// Presets after at move down one slot and the last slot is cut off: with A, B, C and at 1, slot 1
// takes C and the count becomes 2. The count shrinks whatever at is, so the caller must pass a
// valid index.
void removePreset(CAudioPresetBank& bank, i32 at) {
  const i32 count = bank.getPresetCount();
  for (i32 i = at; i + 1 < count; ++i)
    bank.getPreset(i)->takeFrom(*bank.getPreset(i + 1));
  bank.setPresetCount(count - 1);
}

// The colon is written even for an empty id. This keeps a colon inside the name intact: an empty
// id with "Lead:1" gives ":Lead:1", which displayName shows as "Lead:1".
CString joinName(const CString& id, const CString& name) {
  CString text = id;
  text.append(":");
  text.append(name);
  return text;
}

// The rows of a text view come from a separate value list, found from the view by the path in its
// "text-source" attribute. Null means no view, no path or an object of another type;
// onPresetUpdate then has nothing to fill and returns.
CValueList* valuesOf(CTextView* view) {
  if (view == nullptr)
    return nullptr;
  const CString path(view->getAttrString("text-source"));
  return path.isEmpty() ? nullptr : dynamic_cast<CValueList*>(view->findObject(path));
}

} // namespace

// Only posts an event, so the banks are read and the lists rebuilt in onSharedBanksUpdate and not
// within the store's notification.
void CPresetManagerListListener::update(const CUpdateRecord*) {
  if (CPresetManager* owner = getOwner())
    owner->postBridgedEvent(CString(), CString("shared-banks-update"), nullptr);
}

// onRelease detaches the listener too; this covers a manager that is destroyed without having been
// released, so the store is not left with a listener that no longer exists.
CPresetManager::~CPresetManager() {
  listListener_.setNotifier(nullptr, 0);
}

// The event names must match the strings that init and initChilds pass to listenObject, for
// example "perform-bank-load" and "preset-update". A name changed in one place only would leave
// the handler without its event.
void CPresetManager::registerClassInfo(CObjectClassInfo* info) {
  CWinDrag::registerClassInfo(info);
  addMemberEvent<&CPresetManager::onBankAdd>(info, "bank-add");
  addMemberEvent<&CPresetManager::onBankCanRename>(info, "bank-can-rename");
  addMemberEvent<&CPresetManager::onBankDelete>(info, "bank-delete");
  addMemberEvent<&CPresetManager::onBankLoad>(info, "bank-load");
  addMemberEvent<&CPresetManager::onBankRename>(info, "bank-rename");
  addMemberEvent<&CPresetManager::onBankSave>(info, "bank-save");
  addMemberEvent<&CPresetManager::onBankSort>(info, "bank-sort");
  addMemberEvent<&CPresetManager::onPerformBankLoad>(info, "perform-bank-load");
  addMemberEvent<&CPresetManager::onPerformBankSave>(info, "perform-bank-save");
  addMemberEvent<&CPresetManager::onPerformPresetLoad>(info, "perform-preset-load");
  addMemberEvent<&CPresetManager::onPerformPresetSave>(info, "perform-preset-save");
  addMemberEvent<&CPresetManager::onPresetActivate>(info, "preset-activate");
  addMemberEvent<&CPresetManager::onPresetAdd>(info, "preset-add");
  addMemberEvent<&CPresetManager::onPresetCanRename>(info, "preset-can-rename");
  addMemberEvent<&CPresetManager::onPresetDelete>(info, "preset-delete");
  addMemberEvent<&CPresetManager::onPresetLoad>(info, "preset-load");
  addMemberEvent<&CPresetManager::onPresetRename>(info, "preset-rename");
  addMemberEvent<&CPresetManager::onPresetReplace>(info, "preset-replace");
  addMemberEvent<&CPresetManager::onPresetSave>(info, "preset-save");
  addMemberEvent<&CPresetManager::onPresetSetDefault>(info, "preset-set-default");
  addMemberEvent<&CPresetManager::onPresetUpdate>(info, "preset-update");
  addMemberEvent<&CPresetManager::onSharedBanksUpdate>(info, "shared-banks-update");
}

// Depends on isGlobalData_, which init reads, so it must not be used earlier. Only the shared
// banks go through here: the remembered selection is kept in the local store and the default
// preset in the global one.
CAppData& CPresetManager::store() const {
  return isGlobalData_ ? CAppData::getGlobal() : CAppData::getLocal();
}

//==== set-up and release

CError* CPresetManager::init() {
  KEL_TRY(CWinDrag::init());
  isCheckRouting_ = getAttrBool("is-check-routing-compatibility");
  isMidSide_ = getAttrBool("is-mid-side");
  isSidechain_ = getAttrBool("is-sidechain");
  client_ = nullptr;
  // A missing client is logged but not fatal, since shared banks can be edited from the store
  // alone; isListening keeps requests from being sent later. An error from the group selector
  // lookup below, in contrast, ends init.
  if (CError* error = findObjectByAttr(client_, CString("interface-client"), false)) {
    client_ = nullptr;
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  }
  groupSelector_ = nullptr;
  if (CError* error = findObjectByAttr(groupSelector_, CString("group-selector"), false))
    return KEL_TRACE_CTX(error, getFullName());
  isGlobalData_ = getAttrBool("is-global-data");
  // The manager listens to itself: openFileDialog names an "on-" event as the dialog's result, and
  // these links turn it into the matching "perform-" handler.
  const CString self(getFullName());
  listenObject(self, CString("on-bank-load"), CString("perform-bank-load"));
  listenObject(self, CString("on-bank-save"), CString("perform-bank-save"));
  listenObject(self, CString("on-preset-load"), CString("perform-preset-load"));
  listenObject(self, CString("on-preset-save"), CString("perform-preset-save"));
  return nullptr;
}

CError* CPresetManager::initChilds() {
  KEL_TRY(CWinDrag::initChilds());
  CString path(".");
  path.append(getAttrString("bank-list-path"));
  bankList_ = dynamic_cast<CTextView*>(findObject(path));
  path = CString(".");
  path.append(getAttrString("preset-list-path"));
  presetList_ = dynamic_cast<CTextView*>(findObject(path));
  // The preset list is required, while the bank list is optional. Without a bank list the manager
  // works on shared bank 0 alone, which is why many methods test bankList_ before they trust a
  // bank row.
  if (presetList_ == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CPresetManager_initChilds_NoPresetList No preset list view found.");

  const CString presets(presetList_->getFullName());
  // Both lists lead to the same handler: a new bank row needs its presets listed, and a new preset
  // row needs the button states worked out again.
  listenObject(presets, CString("selected-paragraph-changed"), CString("preset-update"));
  if (bankList_ != nullptr) {
    const CString banks(bankList_->getFullName());
    listenObject(banks, CString("selected-paragraph-changed"), CString("preset-update"));
    listenObject(banks, CString("paragraph-text-changed"), CString("bank-rename"));
  }
  listenObject(presets, CString("paragraph-dbl-clicked"), CString("preset-activate"));
  listenObject(presets, CString("paragraph-text-changed"), CString("preset-rename"));

  // The position in these tables is also the index into the state arrays of updateButtons, so a
  // button added, removed or moved here needs the same change there.
  static const char* const bankNames[] = {"add", "delete", "load", "save"};
  static const char* const presetNames[] = {"add", "delete", "replace", "load", "save", "activate", "set-default"};
  CString bankRow(".");
  bankRow.append(getAttrString("bank-buttons-path"));
  bankRow.append(".");
  for (i32 i = 0; i < 4; ++i)
    bankButtons_[i] = dynamic_cast<CView*>(findObject(CString::concat(bankRow, bankNames[i])));
  CString presetRow(".");
  presetRow.append(getAttrString("preset-buttons-path"));
  presetRow.append(".");
  for (i32 i = 0; i < 7; ++i)
    presetButtons_[i] = dynamic_cast<CView*>(findObject(CString::concat(presetRow, presetNames[i])));

  KEL_TRY(CPresetRegistryLink::listen(*this, client_, this, listenId_));
  storeName_ = getAttrString("store-name");
  // The owner is set before the store is attached, because update drops a notification that finds
  // no owner.
  listListener_.setOwner(this);
  if (!storeName_.isEmpty())
    listListener_.setNotifier(&store(), storeName_);
  // A damaged item is only logged, so the window still opens, with no shared banks listed. The
  // first load asks the store to read the item again; onSharedBanksUpdate later does without that.
  if (CError* error = loadSharedBanks(true))
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  // loadSharedBanks refreshes the lists only when the item was found, so they are filled here in
  // any case. restoreSelection depends on it, as it checks the remembered bank row against the
  // number of rows.
  if (CError* error = onPresetUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  if (bankList_ != nullptr) {
    if (CError* error = restoreSelection())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

// The selection is stored before the base class handles the closing, while both lists still have
// their rows. onRelease stores it again for a manager that is released without this event.
CError* CPresetManager::onPreCloseWindow(CAttrMap* data) {
  if (bankList_ != nullptr && presetList_ != nullptr)
    saveSelection();
  KEL_TRY(CWinDrag::onPreCloseWindow(data));
  return nullptr;
}

void CPresetManager::onRelease() {
  if (bankList_ != nullptr && presetList_ != nullptr)
    saveSelection();
  // The store listener and the registry link are cut before the base class releases, so neither
  // can deliver to a manager that is already partly torn down.
  listListener_.setNotifier(nullptr, 0);
  CPresetRegistryLink::unlisten(client_, listenId_);
  CWinDrag::onRelease();
}

//==== selection

i32 CPresetManager::bankEntry() const {
  // Row 0 is the Session Bank, row 1 the Factory ROM and rows from 2 on are shared banks. Without
  // a bank list the result is also 0, so callers must test bankList_ before reading 0 as the
  // Session Bank.
  return bankList_ != nullptr ? bankList_->getTextWrapper()->selectedParagraph() : 0;
}

// Gives an index into sharedBanks_ or a negative code. Row 5 gives 3 and row 2 gives 0, while row
// 1 gives -1 for the Factory ROM, row 0 gives -2 for the Session Bank and no selected row gives
// -3. Without a bank list it is 0, the one bank on show.
i32 CPresetManager::bankSel() const {
  if (bankList_ == nullptr)
    return 0;
  const i32 entry = bankEntry();
  return entry < 0 ? -3 : entry - 2;
}

i32 CPresetManager::presetSel() const {
  // hasNoItems is asked first so that an empty list counts as having no selection, whatever row
  // its wrapper reports.
  if (presetList_ == nullptr || presetList_->hasNoItems())
    return -1;
  return presetList_->getTextWrapper()->selectedParagraph();
}

i32 CPresetManager::presetEntryCount() const {
  if (presetList_ == nullptr || presetList_->hasNoItems())
    return 0;
  return presetList_->getTextWrapper()->paragraphCount();
}

// Null stands for everything that cannot be edited here: the Session Bank, the Factory ROM, no
// selection, or a row beyond the banks now held. The edit handlers rely on that single test. The
// pointer must not be kept across insertBank or removeBank.
CAudioPresetBank* CPresetManager::selectedSharedBank() const {
  const i32 sel = bankSel();
  return sel >= 0 && sel < sharedBanks_.count() ? sharedBanks_.getBank(sel) : nullptr;
}

// A null list counts as success, so callers can pass bankList_ without testing whether there is
// one.
CError* CPresetManager::selectEntry(CTextView* list, i32 index) {
  if (list == nullptr)
    return nullptr;
  (void)list->getTextWrapper()->setSelectedParagraph(index);
  if (CError* error = list->updateLayout())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Puts back the old text of a row the user edited in place although its name cannot be changed. An
// index outside the rows is ignored.
CError* CPresetManager::restoreEntryText(CTextView* list, i32 index, const CString& text) {
  if (list == nullptr || index < 0 || index >= list->getTextWrapper()->paragraphCount())
    return nullptr;
  if (!list->getTextWrapper()->updateParagraphText(index, text))
    return nullptr;
  if (CError* error = list->updateLayout())
    return KEL_TRACE_CTX(error, getFullName());
  list->invalidate();
  return nullptr;
}

CString CPresetManager::selectedEntryText(CTextView* list) const {
  if (list == nullptr || list->hasNoItems())
    return CString();
  CTextWrapper* w = list->getTextWrapper();
  const i32 selected = w->selectedParagraph();
  if (selected < 0 || selected >= w->paragraphCount())
    return CString();
  return w->paragraph(selected)->text;
}

// No selector and a negative group both become kNoId; without the test, the cast would turn a
// negative group into a large number.
u32 CPresetManager::selectedGroup() {
  if (groupSelector_ == nullptr)
    return CParamInterfaceClient::kNoId;
  const i32 group = groupSelector_->getSelectedGroup();
  return group < 0 ? CParamInterfaceClient::kNoId : static_cast<u32>(group);
}

// Handlers ask this before they use client_, since it covers both a missing client and a registry
// that is not being listened to.
bool CPresetManager::isListening() const {
  return client_ != nullptr && listenId_ != CParamInterfaceClient::kNoId;
}

// The id goes out as the request's tag and comes back in onPresetData or onBankData, where it
// finds the entry. The reference points into the map, so callers fill in the action and its
// details before they call the client, and an answer always meets a complete entry.
CPresetRequest& CPresetManager::newRequest() {
  const i32 id = ++requestCounter_;
  CPresetRequest& request = pendingRequests_.findOrInsert(id)->value;
  request.requestId = id;
  return request;
}

// Stores list rows and not bank indexes: "3 4" means bank row 3, which is shared bank 1, and
// preset row 4. Both lists must exist, which the two callers check.
void CPresetManager::saveSelection() {
  const i32 bank = bankList_->getTextWrapper()->selectedParagraph();
  const i32 preset = presetList_->getTextWrapper()->selectedParagraph();
  CAppData::writeString(CAppData::getLocal(), CString(kSelectionItem), CPresetBankStore::formatSelection(bank, preset),
                        this);
}

CError* CPresetManager::restoreSelection() {
  CString text;
  CAppData::readString(text, CAppData::getLocal(), CString(kSelectionItem), CString());
  i32 bank = -1;
  i32 preset = -1;
  if (!CPresetBankStore::parseSelection(text, bank, preset))
    return nullptr;
  if (bank < 0 || bank >= bankList_->getTextWrapper()->paragraphCount() || preset < 0)
    return nullptr;
  KEL_TRY(selectEntry(bankList_, bank));
  // The preset list still shows the previous bank at this point, so the row waits here until
  // onPresetUpdate has filled the list. For "3 4", bank row 3 is selected first, then its presets
  // are listed, then row 4 is selected.
  pendingPresetSelection_ = preset;
  if (CError* error = onPresetUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== shared banks

CError* CPresetManager::loadSharedBanks(bool reload) {
  bool found = false;
  if (CError* error = CPresetBankStore::load(store(), storeName_, reload, sharedBanks_, found))
    return KEL_TRACE_CTX(error, getFullName());
  // A missing or empty item leaves sharedBanks_ and both lists as they are; it does not clear
  // them.
  if (!found)
    return nullptr;
  if (CError* error = onPresetUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CPresetManager::saveSharedBanks() {
  if (CError* error = CPresetBankStore::save(store(), storeName_, sharedBanks_, this))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CPresetManager::onSharedBanksUpdate() {
  if (CError* error = loadSharedBanks(false))
    logAndDestroyError(error);
  return nullptr;
}

// An index without a bank adds no names, so the preset list becomes empty. That happens without a
// bank list as long as no shared bank exists.
void CPresetManager::fillSharedBankNames(i32 bankIndex, CStringList& names) {
  if (bankIndex < 0 || bankIndex >= sharedBanks_.count())
    return;
  const CAudioPresetBank& bank = *sharedBanks_.getBank(bankIndex);
  for (i32 i = 0; i < bank.getPresetCount(); ++i) {
    const CAudioPreset& preset = *bank.getPreset(i);
    CString name = CDynListPresets::displayName(preset.getName());
    // Presets that do not fit the routing are marked and kept in the list. Leaving them out would
    // break the rule that a row number equals the preset's index in the bank, on which deleting,
    // renaming and activating depend.
    if (isCheckRouting_ && !CAudioPreset::isRoutingCompatible(preset.getData(), isMidSide_, isSidechain_)) {
      CString marked(CValueList::kNotAvailableMark);
      marked.append("(n/a) ");
      marked.append(name);
      name = marked;
    }
    names.add(name);
  }
}

CError* CPresetManager::onPresetUpdate() {
  CValueList* presetValues = valuesOf(presetList_);
  if (presetValues == nullptr)
    return nullptr;
  // The active mark is cleared before the rows change, so that the mark of the current program
  // cannot stay on a row of another bank. It is set again further down for the session names only.
  presetList_->getTextWrapper()->setActiveParagraph(-1);
  CStringList names;
  bool markCurrent = false;
  if (bankList_ == nullptr) {
    fillSharedBankNames(0, names);
  } else if (CValueList* bankValues = valuesOf(bankList_)) {
    CStringList banks;
    banks.add("Session Bank");
    banks.add("Factory ROM");
    for (i32 i = 0; i < sharedBanks_.count(); ++i)
      banks.add(sharedBanks_.getBank(i)->getName());
    if (CError* error = bankValues->setValues(banks))
      return KEL_TRACE_CTX(error, getFullName());
    if (CError* error = bankList_->postSelectedParagraphChanged(false))
      return KEL_TRACE_CTX(error, getFullName());
    // The row is read only after the bank names have been set, so it belongs to the list as it now
    // stands. With no row selected it is below 0 and the session names are shown, which agrees
    // with onPresetRename treating -3 like the Session Bank.
    const i32 entry = bankEntry();
    if (entry >= 2) {
      fillSharedBankNames(entry - 2, names);
    } else if (listenId_ != CParamInterfaceClient::kNoId) {
      const CStringList& source = entry == 1 ? factoryNames_ : sessionNames_;
      for (i32 i = 0; i < source.count(); ++i)
        names.add(CDynListPresets::displayName(source[i]));
      markCurrent = entry != 1;
    }
  }
  if (CError* error = presetValues->setValues(names))
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = presetList_->postSelectedParagraphChanged(false))
    return KEL_TRACE_CTX(error, getFullName());
  if (markCurrent)
    presetList_->getTextWrapper()->setActiveParagraph(currentProgram_);
  // The remembered row stays pending while the list is empty, because the registry may announce
  // its names later. It is used up by the first update that has entries, even when the row is past
  // the end, so that it does not override what the user selects afterwards.
  if (pendingPresetSelection_ >= 0 && presetEntryCount() > 0) {
    if (pendingPresetSelection_ < presetEntryCount())
      KEL_TRY(selectEntry(presetList_, pendingPresetSelection_));
    pendingPresetSelection_ = -1;
  }
  if (CError* error = updateButtons())
    return KEL_TRACE_CTX(error, getFullName());
  // The flag is cleared before editing starts, so that an error or a further update does not open
  // the editor a second time. Editing waits until this point because the rows have just been
  // replaced.
  if (editBankAfterUpdate_) {
    editBankAfterUpdate_ = false;
    if (bankList_ != nullptr) {
      if (CError* error = bankList_->editParagraph(-1, true))
        return KEL_TRACE_CTX(error, getFullName());
    }
  }
  if (editPresetAfterUpdate_) {
    editPresetAfterUpdate_ = false;
    if (CError* error = presetList_->editParagraph(-1, true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CPresetManager::updateButtons() {
  const i32 sel = bankEntry();
  const bool isShared = bankList_ == nullptr || sel > 1;
  const bool isFactory = bankList_ != nullptr && sel == 1;
  const bool hasPreset = presetSel() != -1 && presetEntryCount() > 0;
  // Loading is open for a shared bank even without presets, and closed for the Factory ROM. In the
  // Session Bank it needs the selected row to be the active one, because onPerformPresetLoad hands
  // over the preset without naming a program.
  bool presetLoadOff = !isShared && (isFactory || !hasPreset);
  if (bankList_ != nullptr && sel == 0 && !presetLoadOff)
    presetLoadOff = presetSel() != presetList_->getTextWrapper()->activeParagraph();
  // True means disabled. Each position belongs to the button of the same index in initChilds.
  const bool bankStates[4] = {false, !isShared, false, false};
  const bool presetStates[7] = {!isShared, !(isShared && hasPreset), !(isShared && hasPreset), presetLoadOff,
                                !hasPreset, !hasPreset, !hasPreset};
  // Missing buttons are skipped, and a failure is logged without leaving the loop, so one button
  // cannot keep the others from being updated.
  for (i32 i = 0; i < 4; ++i)
    if (bankButtons_[i] != nullptr)
      if (CError* error = bankButtons_[i]->setDisabled(bankStates[i]))
        logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  for (i32 i = 0; i < 7; ++i)
    if (presetButtons_[i] != nullptr)
      if (CError* error = presetButtons_[i]->setDisabled(presetStates[i]))
        logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  // Sorting needs at least two presets in a shared bank; for rows 0 and 1 onBankSort would do
  // nothing.
  const bool hidden = presetEntryCount() < 2 || (bankList_ != nullptr && sel < 2);
  if (CError* error = setAttrInt(CString("is-sort-button-hidden"), hidden ? 1 : 0))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== bank events

CError* CPresetManager::onBankAdd(CAttrMap* data) {
  if (bankList_ == nullptr)
    return nullptr;
  // Inserting puts the new bank before the selected one: with row 4 selected, at is 2. Rows 0 and
  // 1 are raised to 2 first, so at becomes 0 and the bank goes ahead of all shared banks. Without
  // "is-insert" it goes to the end.
  const i32 at = dataBool(data, "is-insert") ? std::min(std::max(bankEntry(), 2) - 2, sharedBanks_.count())
                                             : sharedBanks_.count();
  insertBank(sharedBanks_, at)->setName(CString(getAttrString("defbankname")));
  KEL_TRY(saveSharedBanks());
  KEL_TRY(onPresetUpdate());
  // The row for the new bank, at + 2, exists only after the refresh above. The edit flag is set
  // after that refresh too, so the name editor opens with the next update.
  KEL_TRY(selectEntry(bankList_, at + 2));
  editBankAfterUpdate_ = true;
  return nullptr;
}

CError* CPresetManager::onBankCanRename() {
  if (bankList_ == nullptr || selectedSharedBank() == nullptr)
    return nullptr;
  if (CError* error = bankList_->editParagraph(-1, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CPresetManager::onBankRename() {
  CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr) {
    // The list edits any row in place; the registry's banks keep their names.
    const i32 entry = bankEntry();
    // Only the two fixed rows are put back. Without a bank list, restoreEntryText gets a null list
    // and does nothing.
    if (entry == 0 || entry == 1)
      KEL_TRY(restoreEntryText(bankList_, entry, CString(entry == 0 ? "Session Bank" : "Factory ROM")));
    return nullptr;
  }
  // The new name is taken from the row, which already shows the edited text, so the lists need no
  // refresh here.
  bank->setName(selectedEntryText(bankList_));
  KEL_TRY(saveSharedBanks());
  return nullptr;
}

CError* CPresetManager::onBankDelete() {
  // A bank that is not null also proves that bankSel is a valid index, which removeBank relies on.
  if (selectedSharedBank() == nullptr)
    return nullptr;
  removeBank(sharedBanks_, bankSel());
  KEL_TRY(saveSharedBanks());
  return nullptr;
}

CError* CPresetManager::onBankSort() {
  CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr)
    return nullptr;
  CAudioPresetBank sorted;
  sortPresetsByName(*bank, sorted);
  bank->takeFrom(sorted);
  KEL_TRY(saveSharedBanks());
  return nullptr;
}

//==== preset list events

CError* CPresetManager::onPresetCanRename() {
  // Session and shared presets may be renamed, since onPresetRename has a target for both; the
  // Factory ROM is refused before an editor opens.
  if (bankList_ != nullptr && bankEntry() == 1)
    return nullptr;
  if (CError* error = presetList_->editParagraph(-1, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CPresetManager::onPresetRename(CAttrMap* data) {
  // The row comes from the event and not from the selection, so the edited preset is the one
  // renamed even if another row is selected by now.
  const i32 index = dataInt(data, "paragraph-index", -1);
  if (index < 0 || presetList_ == nullptr || index >= presetList_->getTextWrapper()->paragraphCount())
    return nullptr;
  const CString text(presetList_->getTextWrapper()->paragraph(index)->text);
  const i32 sel = bankSel();
  if (sel == -2 || sel == -3) {
    if (isListening())
      client_->renamePreset(listenId_, static_cast<u32>(index), text);
    return nullptr;
  }
  if (sel == -1) {
    // The list edits any row in place; the Factory ROM keeps its names.
    if (index < factoryNames_.count())
      KEL_TRY(restoreEntryText(presetList_, index, CDynListPresets::displayName(factoryNames_[index])));
    return nullptr;
  }
  CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr || index >= bank->getPresetCount())
    return nullptr;
  CString id;
  CString name;
  // The row shows only the display name, so the id part is taken from the stored name: "abc:Lead"
  // edited to "Bass" is stored as "abc:Bass".
  splitIdName(bank->getPreset(index)->getName(), id, name);
  bank->getPreset(index)->setName(joinName(id, text));
  KEL_TRY(saveSharedBanks());
  return nullptr;
}

CError* CPresetManager::onPresetDelete() {
  CAudioPresetBank* bank = selectedSharedBank();
  const i32 preset = presetSel();
  if (bank == nullptr || preset < 0 || preset >= bank->getPresetCount())
    return nullptr;
  removePreset(*bank, preset);
  KEL_TRY(saveSharedBanks());
  if (bankList_ != nullptr) {
    if (CError* error = bankList_->postSelectedParagraphChanged(true))
      return KEL_TRACE_CTX(error, getFullName());
  }
  KEL_TRY(onPresetUpdate());
  return nullptr;
}

void CPresetManager::onRegistryUpdate(bool isFactoryList, const CString& registryId, const CStringList& names,
                                      i32 currentProgram) {
  // The id is kept from either announcement, because captures and loaded files are checked against
  // it. The current program is taken only from the session list.
  registryId_ = registryId;
  if (isFactoryList) {
    factoryNames_ = names;
  } else {
    sessionNames_ = names;
    currentProgram_ = currentProgram;
  }
  if (CError* error = onPresetUpdate())
    logAndDestroyError(error);
}

//==== files

bool CPresetManager::acceptLoadedPreset(CAudioPreset& preset, const CString& ownId, const CString& compatId) {
  // Accepts a preset whose id is this registry's own, or the compatible one, which is rewritten.
  // With own id "new" and compatible id "old", "old:Pad" becomes "new:Pad", "new:Pad" passes
  // unchanged and "xyz:Pad" is refused. An empty compatId switches the rewriting off.
  CString id;
  CString name;
  splitIdName(preset.getName(), id, name);
  if (!compatId.isEmpty() && id == compatId) {
    preset.setName(joinName(ownId, name));
    return true;
  }
  return id == ownId;
}

// The user learns of a failure through the command, so the handler that called this ends without
// an error unless the command itself fails.
CError* CPresetManager::runErrorCommand(const char* command) {
  if (CError* error = runCommand(CString(command), nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CPresetManager::openFileDialog(FileDialog dialog) {
  const bool save = dialog == FileDialog::presetSave || dialog == FileDialog::bankSave;
  const bool bank = dialog == FileDialog::bankLoad || dialog == FileDialog::bankSave;
  CFileDialogOptions options;
  options.mode = save ? CFileDialogOptions::kSaveFile : CFileDialogOptions::kOpenFiles;
  const CString ext(bank ? "cbf" : "cpf");
  options.fileTypes.findOrInsert(ext)->value = CString(bank ? "Compressed bank files" : "Compressed preset files");
  options.defaultExtension = ext;
  options.folderKey = CString(bank ? "defpath-bank" : "defpath-preset");
  // The call returns before there is a file name; the choice comes back through this event, which
  // init links to a "perform-" handler.
  options.resultEvent = CString(bank ? (save ? "on-bank-save" : "on-bank-load")
                                     : (save ? "on-preset-save" : "on-preset-load"));
  if (save) {
    // Without a bank list the shared bank's own name stands in for the entry text.
    CString entry = bank ? selectedEntryText(bankList_) : selectedEntryText(presetList_);
    if (bank && bankList_ == nullptr && sharedBanks_.count() > 0)
      entry = sharedBanks_.getBank(0)->getName();
    CString proposed(getAttrString("filename-prefix"));
    proposed.append(entry);
    options.fileName = proposed;
  }
  if (CError* error = CFileDialog::openDialog(this, options))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CPresetManager::onBankLoad() { return openFileDialog(FileDialog::bankLoad); }
CError* CPresetManager::onBankSave() { return openFileDialog(FileDialog::bankSave); }
CError* CPresetManager::onPresetLoad() { return openFileDialog(FileDialog::presetLoad); }
CError* CPresetManager::onPresetSave() { return openFileDialog(FileDialog::presetSave); }

CError* CPresetManager::onPerformBankLoad(CAttrMap* data) {
  const CString fileName(dataText(data, "filename"));
  if (fileName.isEmpty())
    return nullptr;
  // p is the bank after which the loaded one goes. For the Session Bank, the Factory ROM or no
  // selection it is -1, so the bank is inserted at index 0. With shared bank 1 selected, it goes
  // to index 2, which is list row 4, or p + 3.
  const i32 p = std::min(std::max(bankSel(), -1), sharedBanks_.count() - 1);
  CString path(dataText(data, "path"));
  path.append(fileName);
  CAudioPresetBank loaded;
  if (CError* error = loaded.readCompressed(path)) {
    destroyError(error);
    return runErrorCommand("error-bank-load");
  }
  const CString compat(getAttrString("preset-id-compat"));
  // One preset with a foreign id refuses the whole bank. Nothing has to be undone, because any
  // names already rewritten are in the local copy.
  for (i32 i = 0; i < loaded.getPresetCount(); ++i)
    if (!acceptLoadedPreset(*loaded.getPreset(i), registryId_, compat))
      return runErrorCommand("error-bank-load");
  insertBank(sharedBanks_, p + 1)->takeFrom(loaded);
  KEL_TRY(saveSharedBanks());
  KEL_TRY(onPresetUpdate());
  KEL_TRY(selectEntry(bankList_, p + 3));
  return nullptr;
}

CError* CPresetManager::onPerformBankSave(CAttrMap* data) {
  const CString fileName(dataText(data, "filename"));
  if (fileName.isEmpty())
    return nullptr;
  CString path(dataText(data, "path"));
  path.append(fileName);
  const i32 sel = bankSel();
  // The audio side holds these two banks, so the path is kept in a request and onBankData writes
  // the file when the bank arrives. A shared bank is at hand and is written at once.
  if (sel == -2 || sel == -1) {
    if (!isListening())
      return nullptr;
    CPresetRequest& request = newRequest();
    request.action = CPresetRequest::Action::saveBankFile;
    request.filePath = path;
    client_->requestBank(listenId_, static_cast<u32>(request.requestId), sel == -1);
    return nullptr;
  }
  const CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr)
    return nullptr;
  if (CError* error = bank->writeCompressed(path)) {
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
    return runErrorCommand("error-bank-save");
  }
  return nullptr;
}

CError* CPresetManager::onPerformPresetLoad(CAttrMap* data) {
  const CString fileName(dataText(data, "filename"));
  if (fileName.isEmpty())
    return nullptr;
  CString path(dataText(data, "path"));
  path.append(fileName);
  CAudioPreset loaded;
  if (CError* error = loaded.readCompressed(path)) {
    destroyError(error);
    return runErrorCommand("error-preset-load");
  }
  // A preset of another registry reads as an unsupported file; "error-preset-type"
  // is kept for a preset the audio side refuses.
  if (!acceptLoadedPreset(loaded, registryId_, CString(getAttrString("preset-id-compat"))))
    return runErrorCommand("error-preset-load");
  // A loaded preset goes behind the selected one: q = 2 puts it at index 3. Without a selection q
  // is -1 and it goes to index 0.
  i32 q = presetSel();
  if (q < -1 || presetEntryCount() == 0)
    q = -1;
  const i32 sel = bankSel();
  // In the Session Bank the preset goes straight to the audio side and nothing is saved. For the
  // Factory ROM there is no shared bank below, so the handler ends without a change.
  if (sel == -2) {
    if (isListening() && !client_->activatePreset(listenId_, loaded, CParamInterfaceClient::kNoId))
      return runErrorCommand("error-preset-type");
    return nullptr;
  }
  CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr || q >= bank->getPresetCount())
    return nullptr;
  insertPreset(*bank, q + 1)->takeFrom(loaded);
  KEL_TRY(saveSharedBanks());
  KEL_TRY(onPresetUpdate());
  KEL_TRY(selectEntry(presetList_, q + 1));
  return nullptr;
}

CError* CPresetManager::onPerformPresetSave(CAttrMap* data) {
  const CString fileName(dataText(data, "filename"));
  const i32 preset = presetSel();
  if (fileName.isEmpty() || preset < 0)
    return nullptr;
  CString path(dataText(data, "path"));
  path.append(fileName);
  const i32 sel = bankSel();
  // Presets outside the shared banks must be fetched first. The path and the action wait in the
  // request, and onPresetData writes the file.
  if (sel < 0) {
    if (!isListening())
      return nullptr;
    CPresetRequest& request = newRequest();
    request.action = CPresetRequest::Action::savePresetFile;
    request.filePath = path;
    client_->requestPreset(listenId_, static_cast<u32>(request.requestId), sel == -1, preset,
                           CParamInterfaceClient::kNoId);
    return nullptr;
  }
  const CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr || preset >= bank->getPresetCount())
    return nullptr;
  if (CError* error = bank->getPreset(preset)->writeCompressed(path)) {
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
    return runErrorCommand("error-preset-save");
  }
  return nullptr;
}

//==== registry requests

CError* CPresetManager::onPresetActivate() {
  if (!isListening())
    return nullptr;
  const i32 entry = bankEntry();
  const i32 preset = presetSel();
  // Rows 0 and 1 count only when there is a bank list. Without one bankEntry is 0 as well, and a
  // preset of shared bank 0 would be mistaken for a session program. Factory and session presets
  // are named by index, while a shared preset is sent whole, with the selected group.
  if (bankList_ != nullptr && entry == 1) {
    if (preset >= 0)
      client_->activateFactoryPreset(listenId_, static_cast<u32>(preset));
    return nullptr;
  }
  if (bankList_ != nullptr && entry == 0) {
    if (preset >= 0)
      client_->setCurrentProgram(listenId_, static_cast<u32>(preset));
    return nullptr;
  }
  const CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr || preset < 0 || preset >= bank->getPresetCount())
    return nullptr;
  (void)client_->activatePreset(listenId_, *bank->getPreset(preset), selectedGroup());
  return nullptr;
}

CError* CPresetManager::onPresetAdd(CAttrMap* data) {
  requestCapture(dataBool(data, "is-insert") ? CPresetRequest::Action::insertPreset
                                             : CPresetRequest::Action::addPreset);
  return nullptr;
}

CError* CPresetManager::onPresetReplace() {
  requestCapture(CPresetRequest::Action::replacePreset);
  return nullptr;
}

void CPresetManager::requestCapture(CPresetRequest::Action placement) {
  // An empty registryId_ stops the capture, because storeArrivingPreset puts that id in front of
  // the stored name. Rows 0 and 1 are no targets for a captured preset.
  if (!isListening() || registryId_.isEmpty() || (bankList_ != nullptr && bankEntry() < 2))
    return;
  // Without a bank list bankSel gives 0, so the first capture needs a bank at that index;
  // otherwise the range test below would end it.
  if (bankList_ == nullptr && sharedBanks_.count() == 0)
    (void)sharedBanks_.addNew();
  const i32 sel = bankSel();
  if (sel < 0 || sel >= sharedBanks_.count())
    return;
  CPresetRequest& request = newRequest();
  request.action = placement;
  // The bank is fixed now, but the preset row is looked up only when the preset arrives. The -1
  // below names no stored preset, unlike the other requests, which pass a row.
  request.bankIndex = sel;
  client_->requestPreset(listenId_, static_cast<u32>(request.requestId), false, -1, selectedGroup());
}

CError* CPresetManager::onPresetSetDefault() {
  const i32 preset = presetSel();
  if (preset < 0)
    return nullptr;
  const i32 sel = bankSel();
  // The preset is with the audio side, so onPresetData stores it as the default once it arrives. A
  // preset of a shared bank is stored at once.
  if (sel < 0) {
    if (!isListening())
      return nullptr;
    CPresetRequest& request = newRequest();
    request.action = CPresetRequest::Action::setDefault;
    client_->requestPreset(listenId_, static_cast<u32>(request.requestId), sel == -1, preset,
                           CParamInterfaceClient::kNoId);
    return nullptr;
  }
  const CAudioPresetBank* bank = selectedSharedBank();
  if (bank == nullptr || preset >= bank->getPresetCount())
    return nullptr;
  if (CError* error = storeDefaultPreset(*bank->getPreset(preset)))
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  return nullptr;
}

CError* CPresetManager::storeDefaultPreset(const CAudioPreset& preset) {
  CWriteSeqBuffer out;
  // The preset is written to a buffer first, so a failure here leaves the earlier default in
  // place.
  KEL_TRY(preset.write(out));
  CByteBuffer bytes;
  out.getBytes(bytes);
  // Every product of the maker and every instance reads the default from the
  // maker-wide store, whichever store keeps this manager's banks.
  CAppData::getGlobal().setData(CString(kDefaultPresetItem), bytes, this, kAppDataTagPreset);
  return nullptr;
}

CError* CPresetManager::storeArrivingPreset(CPresetRequest& request, CAudioPreset& preset) {
  // The caller has already checked bankIndex against the banks now held.
  CAudioPresetBank& bank = *sharedBanks_.getBank(request.bankIndex);
  const i32 n = bank.getPresetCount();
  i32 q = presetSel();
  CAudioPreset* target = nullptr;
  using Action = CPresetRequest::Action;
  if (request.action == Action::insertPreset && q >= 0 && q < n) {
    target = insertPreset(bank, q);
  } else if (request.action == Action::replacePreset && q >= 0 && q < n) {
    target = bank.getPreset(q);
  } else {
    // Inserting or replacing without a valid row turns into adding, and the action is changed so
    // that the naming and editing below follow. In a bank of 3 presets the new one gets index 3,
    // and q = 3 selects it.
    request.action = Action::addPreset;
    target = insertPreset(bank, n);
    q = n;
  }
  CString id;
  CString part;
  CString name;
  // A replaced preset keeps its old name, which has to be read before copyFrom overwrites it.
  // Otherwise the arriving preset's name is used, or "defpresetname" if it has none. In both cases
  // the id part becomes registryId_.
  if (request.action == Action::replacePreset) {
    splitIdName(target->getName(), id, part);
  } else {
    splitIdName(preset.getName(), id, part);
    if (part.isEmpty())
      part = getAttrString("defpresetname");
  }
  name = joinName(registryId_, part);
  target->copyFrom(preset);
  target->setName(name);
  KEL_TRY(saveSharedBanks());
  KEL_TRY(onPresetUpdate());
  KEL_TRY(selectEntry(presetList_, q));
  // Set after the refresh above, so the name editor opens with the next update. A replaced preset
  // has kept its name and needs no editing.
  if (request.action != Action::replacePreset)
    editPresetAfterUpdate_ = true;
  return nullptr;
}

CError* CPresetManager::onPresetData(u32 tag, CAudioPreset& preset) {
  const i32 id = static_cast<i32>(tag);
  // A tag without an entry is ignored. Entries are removed once handled, so a second answer with
  // the same tag has no effect.
  CPresetRequest* request = pendingRequests_.lookup(id);
  if (request == nullptr)
    return nullptr;
  if (!request->storesInBank()) {
    if (request->action == CPresetRequest::Action::savePresetFile) {
      if (CError* error = preset.writeCompressed(request->filePath)) {
        logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
        // Removed only after the path has been used, because request points into the map.
        pendingRequests_.remove(id);
        return runErrorCommand("error-preset-save");
      }
    } else if (request->action == CPresetRequest::Action::setDefault) {
      if (CError* error = storeDefaultPreset(preset))
        logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
    }
    pendingRequests_.remove(id);
    return nullptr;
  }
  // Banks may have been removed between the request and its answer, so the index is checked again
  // before it is used.
  if (request->bankIndex < 0 || request->bankIndex >= sharedBanks_.count()) {
    pendingRequests_.remove(id);
    return nullptr;
  }
  // The copy outlives the map entry removed next, and storeArrivingPreset may change its action.
  CPresetRequest copy = *request;
  pendingRequests_.remove(id);
  if (CError* error = storeArrivingPreset(copy, preset))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CPresetManager::onBankData(u32 tag, CAudioPresetBank& bank) {
  const i32 id = static_cast<i32>(tag);
  CPresetRequest* request = pendingRequests_.lookup(id);
  if (request == nullptr)
    return nullptr;
  // Action and path are copied out before the entry is removed, since request is not usable
  // afterwards. An answer to another kind of request is dropped without writing a file.
  const bool save = request->action == CPresetRequest::Action::saveBankFile;
  const CString path(request->filePath);
  pendingRequests_.remove(id);
  if (save) {
    if (CError* error = bank.writeCompressed(path)) {
      logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
      return runErrorCommand("error-bank-save");
    }
  }
  return nullptr;
}

} // namespace kel
