/*
 * Runs a button whose popup offers the presets of two stored lists, has the registry load the
 * chosen one and shows the current preset's name as its title. A store change posts an event that
 * reloads both lists. A popup choice and a step to the next item both end in onPopupResult, which
 * hands the preset to the registry; the title follows when its parameter reports a change. Saving
 * takes two steps: a request waits under an id until onPresetData gets the answer. init must run
 * before initChilds, which resolves the client bound there.
 */
#include "UI/Presets/CQuickPresetSelector.h"

#include "Core/CLog.h"
#include "Core/System/CSystem.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Presets/CDynListPresets.h"
#include "UI/Presets/CPresetBankStore.h"
#include "UI/Presets/CPresetRegistryLink.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Windows/CFileDialog.h"

#include <string>

namespace kel {

namespace {

constexpr const char* kPresetList = "preset-list";
constexpr const char* kUserPresetList = "preset-list-user";

// The dialog's folder and file name as one path; a folder given without its
// closing '/' still names the folder.
CString joinPath(const CString& folder, const CString& fileName) {
  // Joins "/a" and "b" to "/a/b"; "/a/" gives the same, and an empty folder leaves the file name
  // alone, with no leading slash.
  CString path(folder);
  if (!path.isEmpty() && path.charAt(path.length() - 1) != '/')
    path.append("/");
  path.append(fileName);
  return path;
}

// Wildcard match of the whole text; an empty pattern matches only an empty text.
bool matchesPattern(const CString& text, const CString& pattern) {
  const std::string narrow = pattern.toStdString();
  const auto* p = reinterpret_cast<const u8*>(narrow.c_str());
  return text.isWide() ? wildcardMatchWideNarrow(text, p, 0) : wildcardMatchNarrowNarrow(text, p, 0);
}

} // namespace

void CQuickPresetSelectorListListener::update(const CUpdateRecord*) {
  if (CQuickPresetSelector* owner = getOwner())
    owner->postBridgedEvent(CString(), CString("shared-banks-update"), nullptr);
}

CQuickPresetSelector::~CQuickPresetSelector() {
  listListener_.setNotifier(nullptr, 0);
  userListListener_.setNotifier(nullptr, 0);
}

void CQuickPresetSelector::registerClassInfo(CObjectClassInfo* info) {
  CButton::registerClassInfo(info);
  info->addAttrHandler(CString("forced-title"), &callMemberAttr<&CQuickPresetSelector::attrForcedTitle>);
  info->addAttrHandler(CString("forced-title-filter"), &callMemberAttr<&CQuickPresetSelector::attrForcedTitleFilter>);
  addMemberEvent<&CQuickPresetSelector::onLoadPreset>(info, "load-preset");
  addMemberEvent<&CQuickPresetSelector::onPerformLoadPreset>(info, "perform-load-preset");
  addMemberEvent<&CQuickPresetSelector::onPerformSavePreset>(info, "perform-save-preset");
  addMemberEvent<&CQuickPresetSelector::onSavePreset>(info, "save-preset");
  addMemberEvent<&CQuickPresetSelector::onSharedBanksUpdate>(info, "shared-banks-update");
}

CAppData& CQuickPresetSelector::store() const {
  return isGlobalData_ ? CAppData::getGlobal() : CAppData::getLocal();
}

CError* CQuickPresetSelector::init() {
  if (CError* error = CButton::init())
    return KEL_TRACE_CTX(error, getFullName());
  interfaceClient_.bind(this, CString(), CString(), nullptr, CString("interface-client"));
  // A missing title parameter leaves the button usable (it shows the forced
  // title); an inactive one still disables it.
  isAbsentAllowed = true;
  titleParamId_ = addUIParam(CString(".ui-param-title"), true);
  isGlobalData_ = getAttrBool("is-global-data");
  // The file dialog reports to on-load-preset or on-save-preset on this same object (see
  // openFileDialog); these links carry the result on to the perform events.
  const CString self(getFullName());
  listenObject(self, CString("on-load-preset"), CString("perform-load-preset"));
  listenObject(self, CString("on-save-preset"), CString("perform-save-preset"));
  // Set last: until then the forced-title handlers return without asking for a title parameter
  // that may not be registered yet.
  isInitDone_ = true;
  return nullptr;
}

CError* CQuickPresetSelector::initChilds() {
  if (CError* error = CButton::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  listenClient_ = interfaceClient_.resolve();
  KEL_TRY(CPresetRegistryLink::listen(*this, listenClient_, this, registryListenId_));
  storeName_ = getAttrString("store-name");
  userStoreName_ = getAttrString("store-name-user");
  // Each listener gets its owner before its notifier, since update does nothing without one.
  // Listening starts before the first load, so a change made in between still leads to a reload.
  listListener_.setOwner(this);
  userListListener_.setOwner(this);
  if (!storeName_.isEmpty())
    listListener_.setNotifier(&store(), storeName_);
  if (!userStoreName_.isEmpty())
    userListListener_.setNotifier(&store(), userStoreName_);
  // Other processes do not notify: read their writes from the files.
  reloadBanks(true);
  if (CError* error = updateTitle())
    logAndDestroyError(KEL_TRACE_CTX(error, getFullName()));
  return nullptr;
}

void CQuickPresetSelector::onRelease() {
  listListener_.setNotifier(nullptr, 0);
  userListListener_.setNotifier(nullptr, 0);
  // Needs the client, so it comes before the pointer is cleared. It also resets the id, after
  // which choosing and saving find no registry and return.
  CPresetRegistryLink::unlisten(listenClient_, registryListenId_);
  listenClient_ = nullptr;
  CButton::onRelease();
}

//==== banks and names

CError* CQuickPresetSelector::loadBanks(const CString& name, bool user, bool reread) {
  bool found = false;
  if (CError* error = CPresetBankStore::load(store(), name, reread, user ? userPresetBanks_ : presetBanks_, found))
    return KEL_TRACE_CTX(error, getFullName());
  if (!found)
    return nullptr;
  if (CError* error = rebuildNames(user))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Only the first bank is offered. Row i of the names is preset i of that bank, and onPopupResult
// relies on this when it looks a preset up by index; without banks the names end up empty.
CError* CQuickPresetSelector::rebuildNames(bool user) {
  const CAudioPresetBankList& banks = user ? userPresetBanks_ : presetBanks_;
  CStringList& names = user ? userPresetNames_ : presetNames_;
  names.clear();
  if (banks.count() > 0) {
    const CAudioPresetBank* bank = banks.getBank(0);
    for (i32 i = 0; i < bank->getPresetCount(); ++i)
      names.add(CDynListPresets::displayName(bank->getPreset(i)->getName()));
  }
  // The cache holds marks by row number, such as the separator's, so it is dropped before the
  // listeners hear of the new rows.
  clearItemCache();
  if (CError* error = notifyListeners(CString("dynamic-list-updated"), kNotifyDirect))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CQuickPresetSelector::reloadBanks(bool reread) {
  if (CError* error = loadBanks(storeName_, false, reread))
    logAndDestroyError(error);
  if (CError* error = loadBanks(userStoreName_, true, reread))
    logAndDestroyError(error);
}

CError* CQuickPresetSelector::onSharedBanksUpdate() {
  reloadBanks(false);
  return nullptr;
}

//==== the list

void CQuickPresetSelector::getItems(i32 listId, CStringList& out) {
  std::map<i32, CDynListItemInfo>& cache = cacheOf(listId);
  if (listId != 0)
    return;
  for (i32 i = 0; i < presetNames_.count(); ++i)
    out.add(presetNames_[i]);
  if (userPresetNames_.count() == 0)
    return;
  // The separator's row is the number of rows before it, so it is marked before it is added. With
  // 3 presets in the first list and 2 user presets, rows 0 to 2 are the first list, 3 is the
  // separator, 4 and 5 are the user's.
  cache[out.count()].isUnavailable = 1;
  out.add(kSeparatorItem);
  for (i32 i = 0; i < userPresetNames_.count(); ++i)
    out.add(userPresetNames_[i]);
}

CError* CQuickPresetSelector::getItemResult(i32 listId, i32 item, CTreeMap<CString, CString>& out) {
  out.clear();
  if (listId != 0 || item < 0)
    return nullptr;
  const i32 count = presetNames_.count();
  // With 3 presets in the first list, item 2 gives index 2 there and item 4 gives 4 - 3 - 1 = 0 in
  // the user list. The separator, item 3, gives -1, which onPopupResult refuses.
  const bool own = item < count;
  out.findOrInsert(CString("selected-list"))->value = CString(own ? kPresetList : kUserPresetList);
  // The separator stands between the two parts.
  out.findOrInsert(CString("selected-index"))->value = CString::fromInt(own ? item : item - count - 1);
  return nullptr;
}

//==== choosing

CUIParam* CQuickPresetSelector::titleParam() const {
  // Null means there is no usable title parameter: updateTitle then shows the forced title, while
  // choosing and stepping report an error.
  if (!isIdBased() || !isActive() || titleParamId_ < 0)
    return nullptr;
  return getUIParam(titleParamId_);
}

CString CQuickPresetSelector::titleText() const {
  CString text;
  if (CUIParam* param = titleParam())
    param->getValueText(0, text);
  return text;
}

CError* CQuickPresetSelector::onPopupResult(CAttrMap* data) {
  if (CError* error = CButton::onPopupResult(data))
    return KEL_TRACE_CTX(error, getFullName());
  CUIParam* param = titleParam();
  if (param == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CQuickPresetSelector_onPopupResult_NoParam No 'title' parameter.");
  const bool user = dataText(data, "selected-list") == CString(kUserPresetList);
  const CAudioPresetBankList& banks = user ? userPresetBanks_ : presetBanks_;
  if (registryListenId_ == CParamInterfaceClient::kNoId || listenClient_ == nullptr || banks.count() == 0)
    return nullptr;
  const CAudioPresetBank* bank = banks.getBank(0);
  // The banks may have been reloaded since the popup was filled, so the index is checked against
  // the bank as it is now.
  const i32 index = dataText(data, "selected-index").parseInt(-1);
  if (index < 0 || index >= bank->getPresetCount())
    return nullptr;
  // The preset goes to the title parameter's own group, unless that parameter is active and its
  // bridge has a single group; then no group is named.
  u32 group = static_cast<u32>(param->getGroup());
  if (param->getBridge() != nullptr && param->checkActivity() && param->getBridge()->isSingleGroup())
    group = CParamInterfaceClient::kNoId;
  // What the registry makes of it comes back through the mode-name parameter.
  (void)listenClient_->activatePreset(registryListenId_, *bank->getPreset(index), group);
  return nullptr;
}

// Steps through both lists as one, without the separator, and wraps at the ends: of 5 names, step
// 1 from item 4 gives 0 and step -1 from item 0 gives 4. A larger step past an end lands on that
// same wrapped item, not further in.
CError* CQuickPresetSelector::selectNextItem(i32 step, bool combineChanges) {
  CStringList joined;
  for (i32 i = 0; i < presetNames_.count(); ++i)
    joined.add(presetNames_[i]);
  for (i32 i = 0; i < userPresetNames_.count(); ++i)
    joined.add(userPresetNames_[i]);
  const i32 n = joined.count();
  if (titleParam() == nullptr)
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CQuickPresetSelector_selectNextItem_NoParam No 'title' parameter.");
  if (n == 0)
    return nullptr;
  const CString text = titleText();
  // The last position is kept while its name still matches the title. This matters when names
  // repeat: with A, B, A and position 2, a search would fall back to 0. Otherwise the first match
  // is taken, or item 0 when there is none.
  if (currentItem_ < 0 || currentItem_ >= n || joined[currentItem_] != text) {
    currentItem_ = 0;
    for (i32 i = 0; i < n; ++i) {
      if (joined[i] == text) {
        currentItem_ = i;
        break;
      }
    }
  }
  currentItem_ += step;
  if (currentItem_ < 0)
    currentItem_ = n - 1;
  if (currentItem_ >= n)
    currentItem_ = 0;
  const bool own = currentItem_ < presetNames_.count();
  CAttrMap result;
  result.findOrInsert(CString("index"))->value.setInt(currentItem_);
  result.findOrInsert(CString("combine-changes"))->value.setInt(combineChanges ? 1 : 0);
  result.findOrInsert(CString("selected-list"))->value.setText(CString(own ? kPresetList : kUserPresetList));
  // The joined names have no separator, so no extra 1 is taken off as in getItemResult: with 3
  // presets in the first list, item 4 is user preset 1.
  result.findOrInsert(CString("selected-index"))
      ->value.setInt(own ? currentItem_ : currentItem_ - presetNames_.count());
  if (CError* error = runEvent(CString("popup-result"), &result))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== title

CError* CQuickPresetSelector::updateTitle() {
  const CString& forced = getAttrString("forced-title");
  CString title;
  if (titleParam() == nullptr) {
    title = forced;
  } else {
    const CString text = titleText();
    // The forced title replaces the parameter's text only when it is set and the filter matches
    // the whole text. An empty filter thus replaces only an empty text.
    title = !forced.isEmpty() && matchesPattern(text, getAttrString("forced-title-filter")) ? forced : text;
  }
  if (CError* error = setAttrText(CString("title"), title))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CQuickPresetSelector::attrForcedTitle(CAttrValue&) {
  if (!isInitDone_)
    return nullptr;
  KEL_TRY(updateTitle());
  return nullptr;
}

CError* CQuickPresetSelector::attrForcedTitleFilter(CAttrValue&) {
  if (!isInitDone_)
    return nullptr;
  KEL_TRY(updateTitle());
  return nullptr;
}

CError* CQuickPresetSelector::handleUIParamById(const CUIParamUpdate& update) {
  if (CError* error = CButton::handleUIParamById(update))
    return KEL_TRACE_CTX(error, getFullName());
  // This closes the circle after activatePreset: the new name arrives as a parameter change and
  // only then reaches the title.
  if (update.registrationId == titleParamId_) {
    if (CError* error = updateTitle())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

//==== files

CError* CQuickPresetSelector::openFileDialog(bool save) {
  CFileDialogOptions options;
  options.mode = save ? CFileDialogOptions::kSaveFile : CFileDialogOptions::kOpenFiles;
  const CString ext(getAttrString("preset-file-ext"));
  if (!ext.isEmpty()) {
    options.fileTypes.findOrInsert(ext)->value = CString(getAttrString("preset-file-descr"));
    options.defaultExtension = ext;
  }
  options.resultEvent = CString(save ? "on-save-preset" : "on-load-preset");
  options.folderKey = CString(getAttrString("preset-file-defpath"));
  if (save && titleParam() != nullptr)
    options.fileName = titleText();
  if (CError* error = CFileDialog::openDialog(this, options))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CQuickPresetSelector::onLoadPreset() { return openFileDialog(false); }
CError* CQuickPresetSelector::onSavePreset() { return openFileDialog(true); }

CError* CQuickPresetSelector::onPerformLoadPreset(CAttrMap* data) {
  const CString fileName(dataText(data, "filename"));
  if (fileName.isEmpty())
    return nullptr;
  CAudioPreset loaded;
  // A file that cannot be read returns an error, while a preset the registry refuses is only
  // logged below; having no registry counts as refused.
  if (CError* error = loaded.readCompressed(joinPath(dataText(data, "path"), fileName)))
    return KEL_TRACE_CTX(error, getFullName());
  // The registry decides whether the preset is its own.
  const bool taken = listenClient_ != nullptr && registryListenId_ != CParamInterfaceClient::kNoId &&
                     listenClient_->activatePreset(registryListenId_, loaded, CParamInterfaceClient::kNoId);
  if (!taken) {
    std::string line("Error loading preset");
    const CString fullName(getFullName());
    if (!fullName.isEmpty())
      line = (line + " // " + fullName.toStdString()).substr(0, 1279);
    logMessage(line.c_str(), true);
  }
  return nullptr;
}

CError* CQuickPresetSelector::onPerformSavePreset(CAttrMap* data) {
  const CString fileName(dataText(data, "filename"));
  if (fileName.isEmpty())
    return nullptr;
  if (listenClient_ == nullptr || registryListenId_ == CParamInterfaceClient::kNoId)
    return nullptr;
  // The request is filed under its id before the registry is asked, so the answer finds it even if
  // it comes during the call.
  const i32 id = requestCounter_++;
  CPresetFileRequest& request = pendingRequests_.findOrInsert(id)->value;
  request.requestId = id;
  request.filePath = joinPath(dataText(data, "path"), fileName);
  request.isSaveFile = true;
  listenClient_->requestPreset(registryListenId_, static_cast<u32>(id), false, -1, CParamInterfaceClient::kNoId);
  return nullptr;
}

CError* CQuickPresetSelector::onPresetData(u32 tag, CAudioPreset& preset) {
  const i32 id = static_cast<i32>(tag);
  // An answer with an unknown id belongs to no request and is ignored. The pointer leads into the
  // map, so the entry is removed only after its path has been used.
  CPresetFileRequest* request = pendingRequests_.lookup(id);
  if (request == nullptr)
    return nullptr;
  if (!request->isSaveFile) {
    pendingRequests_.remove(id);
    return nullptr;
  }
  // Written whole or not at all; the request stays when it fails.
  if (CError* error = preset.writeCompressed(request->filePath))
    return KEL_TRACE_CTX(error, getFullName());
  pendingRequests_.remove(id);
  return nullptr;
}

} // namespace kel
