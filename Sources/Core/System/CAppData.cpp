/*
 * Keeps named settings items as compressed records on disk, with an in-memory cache in front and
 * embedded resources as defaults behind. Each store derives its folders once, on the first read or
 * write, and keeps them. A read goes from the cache to the item files in up to three folders and
 * then to the resource; a write updates the cache, replaces the file in the primary folder and
 * then tells the listeners. Folders, keys and cached items share one mutex per store. Three
 * process-wide stores, differing in folder depth and resource prefix, are created on first
 * request.
 */
#include "Core/System/CAppData.h"

#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CResourceMap.h"
#include "Core/System/CSystem.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <atomic>

namespace kel {

namespace {

// The process-wide stores; made under the creation lock, read without it.
struct Stores {
  CAppDataGlobal* global = nullptr;
  CAppDataGroup* group = nullptr;
  CAppDataLocal* local = nullptr;
};

// Constant-initialized, so the getters work even when called from another file's static
// initializer.
constinit Stores stores;
constinit std::atomic<bool> storesMade{false};
constinit std::mutex storesCreation;

// A folder path with the name after it; the folder ends in '/'.
CString itemPath(const CString& folder, const CString& name) {
  // Plain joining, so it also builds resource names: "AppDataLocal_" and "Window" give
  // "AppDataLocal_Window".
  CString path(folder);
  path.append(name);
  return path;
}

// Opens the item file in folder; an empty folder is no place to look (the
// name alone would be taken from the working folder).
bool openItemFile(CFileReader& reader, const CString& folder, const CString& name) {
  if (folder.isEmpty())
    return false;
  // Any open error counts as "not here" and sends the caller to the next place; the error is owned
  // here and must be destroyed.
  if (CError* error = reader.open(itemPath(folder, name), false)) {
    destroyError(error);
    return false;
  }
  return true;
}

} // namespace

//==== construction

CAppData::CAppData(const CString& relativeFolder, const CString& productFolder, const CString& resourcePrefix)
    : relativeFolder_(relativeFolder), productFolder_(productFolder), resourcePrefix_(resourcePrefix) {}

CAppData::~CAppData() = default;

// The empty product folder means that no product folder beside the bundle is searched; the same
// holds for the group store.
CAppDataGlobal::CAppDataGlobal(const CString& maker)
    : CAppData(CString::concat(maker, "/"), CString(), CString("AppDataGlobal_")) {}

namespace {

CString groupFolder(const CString& maker, const CString& group) {
  CString folder = CString::concat(maker, "/");
  folder.append(group);
  folder.appendChar('/');
  return folder;
}

CString localFolder(const CString& maker, const CString& group, const CString& product) {
  CString folder = groupFolder(maker, group);
  folder.append(product);
  folder.appendChar('/');
  return folder;
}

} // namespace

CAppDataGroup::CAppDataGroup(const CString& maker, const CString& group)
    : CAppData(groupFolder(maker, group), CString(), CString("AppDataGroup_")) {}

// With maker M, group G and product P the relative folder is "M/G/P/" and the product folder "P/".
CAppDataLocal::CAppDataLocal(const CString& maker, const CString& group, const CString& product)
    : CAppData(localFolder(maker, group, product), CString::concat(product, "/"), CString("AppDataLocal_")) {}

//==== folders

bool CAppData::resolveFolders(const CString& preferencesFolder, const CString& bundleFolder,
                              const CString& relativeFolder, const CString& productFolder, CString& primary,
                              CString& second, CString& productSide) {
  // Works only on its arguments and fails only when no primary folder can be formed. The outputs
  // are cleared first because an empty path means "no such place" to openItemFile.
  primary = CString();
  second = CString();
  productSide = CString();
  if (!bundleFolder.isEmpty()) {
    if (!productFolder.isEmpty()) {
      productSide = itemPath(bundleFolder, productFolder);
      if (!CSystem::folderExists(productSide))
        productSide = CString();
    }
    // The first path element names the portable settings folder: "M/G/P/" in bundle folder "/B/"
    // looks for "/B/M Settings".
    const i32 slash = relativeFolder.find(CString("/"));
    const CString maker = slash >= 0 ? relativeFolder.mid(0, slash) : relativeFolder;
    primary = itemPath(bundleFolder, maker);
    primary.append(" Settings");
    if (CSystem::folderExists(primary)) {
      // mid(slash) keeps the slash itself, so the example ends as "/B/M Settings/G/P/". Only the
      // "M Settings" folder has to exist; the levels below are made by the first write.
      if (slash >= 0)
        primary.append(relativeFolder.mid(slash));
      else
        primary.appendChar('/');
    } else {
      primary = CString();
    }
  }
  // Without a settings folder beside the bundle the preferences folder becomes primary and second
  // stays empty, so the same place is not searched twice.
  if (primary.isEmpty()) {
    if (preferencesFolder.isEmpty())
      return false;
    primary = itemPath(preferencesFolder, relativeFolder);
    return true;
  }
  // Items are still read from the preferences when the portable folder lacks them, but writes go
  // to primary alone.
  if (!preferencesFolder.isEmpty())
    second = itemPath(preferencesFolder, relativeFolder);
  return true;
}

// Takes effect only before the first read or write, since resolveOnce does not look at the roots
// again.
void CAppData::setRootsForTesting(const CString& preferencesFolder, const CString& bundleFolder) {
  std::lock_guard guard(mutex_);
  rootsOverridden_ = 1;
  preferencesOverride_ = preferencesFolder;
  bundleOverride_ = bundleFolder;
}

// Does not resolve the folders itself, so the path is meaningful only after a getData or setData.
CString CAppData::getPrimaryFolder() {
  std::lock_guard guard(mutex_);
  return primaryFolder_;
}

// Call with mutex_ held.
void CAppData::resolveOnce() {
  if (resolved_ != 0)
    return;
  resolved_ = 1;
  const CString preferences = rootsOverridden_ ? preferencesOverride_ : CSystem::getUserPreferencesFolder();
  const CString bundle = rootsOverridden_ ? bundleOverride_ : CSystem::getBundleFolder();
  if (!resolveFolders(preferences, bundle, relativeFolder_, productFolder_, primaryFolder_, secondFolder_,
                      productSideFolder_)) {
    // Marks creation as tried and failed, so prepareForWrite refuses every write instead of
    // creating a folder from an empty path.
    creationTried_ = 1;
    folderReady_ = 0;
  }
}

bool CAppData::prepareForWrite() {
  // Must come first: it sets the path and may already settle the two flags tested below. A
  // creation that failed is not tried again.
  resolveOnce();
  // The folder can go while the host runs (a user clearing the settings):
  // it is made again, or that write and every later one would be lost.
  if (creationTried_ == 0 || (folderReady_ != 0 && !CSystem::folderExists(primaryFolder_))) {
    creationTried_ = 1;
    folderReady_ = CSystem::createFolders(primaryFolder_) ? 1 : 0;
  }
  return folderReady_ != 0;
}

//==== keys

i64 CAppData::keyOf(const CString& name) {
  // Call with mutex_ held. A name gets the next number when first seen and keeps it, so the key
  // serves both the cache and the update records.
  bool inserted = false;
  auto* node = keys_.findOrInsert(name, &inserted);
  if (inserted)
    node->value = ++lastKey_;
  return node->value;
}

i64 CAppData::getUpdateKey(const CString& name) {
  std::lock_guard guard(mutex_);
  return keyOf(name);
}

i64 CAppData::getUpdateKey(const CUpdateItem& item) {
  if (item.name() != nullptr)
    return getUpdateKey(*item.name());
  return item.value();
}

//==== items

CError* CAppData::readItem(CInputStream& in, CByteBuffer& payload, u32 tag) {
  KEL_TRY(readCompressedData(in, payload, tag, kAppDataMaxItemSize));
  return nullptr;
}

bool CAppData::readFromPlaces(const CString& name, CByteBuffer& payload, u32 tag) {
  CError* error = nullptr;
  CFileReader file;
  // The first file that opens decides: if its record cannot be read, the later places and the
  // default are not tried.
  if (openItemFile(file, primaryFolder_, name) || openItemFile(file, secondFolder_, name) ||
      openItemFile(file, productSideFolder_, name)) {
    error = readItem(file, payload, tag);
  } else {
    // Defaults come from the library's embedded resources only.
    const u8* bytes = nullptr;
    u32 size = 0;
    // The memory reader takes a signed 32-bit size, so a larger resource is treated as absent.
    if (!CResourceMap::find(itemPath(resourcePrefix_, name), bytes, size) || size > 0x7FFFFFFFu)
      return false;
    CMemoryReaderStatic reader(bytes, static_cast<i32>(size));
    error = readItem(reader, payload, tag);
  }
  if (error != nullptr) {
    destroyError(error);
    return false;
  }
  return true;
}

void CAppData::getData(const CString& name, CByteBuffer& data, u32 tag, bool reload) {
  std::lock_guard guard(mutex_);
  resolveOnce();
  const i64 key = keyOf(name);
  // A name that was not found is not cached, so the next call searches the places again.
  CAppDataItem* cached = items_.lookup(key);
  if (cached != nullptr && !reload) {
    // An item cached under another tag reads as empty; the files are not consulted.
    if (cached->tag != tag)
      data.clear();
    else
      data = cached->data;
    return;
  }

  CByteBuffer payload;
  if (readFromPlaces(name, payload, tag)) {
    CAppDataItem& item = items_.findOrInsert(key)->value;
    item.tag = tag;
    // Copied into the cache before the buffer is moved out to the caller.
    item.data = payload;
    data = std::move(payload);
    return;
  }
  // A failed reload leaves the cached item as it was and returns its bytes.
  if (reload && cached != nullptr)
    data = cached->data;
  else
    data.clear();
}

// Goes straight to the embedded resource, without the cache, the files or the lock.
void CAppData::getDefaultData(const CString& name, CByteBuffer& data, u32 tag) {
  data.clear();
  const u8* bytes = nullptr;
  u32 size = 0;
  if (!CResourceMap::find(itemPath(resourcePrefix_, name), bytes, size) || size > 0x7FFFFFFFu)
    return;
  CMemoryReaderStatic reader(bytes, static_cast<i32>(size));
  if (CError* error = readItem(reader, data, tag)) {
    destroyError(error);
    // Drops whatever a failed read may have left, so the caller sees either a full payload or an
    // empty buffer.
    data.clear();
  }
}

void CAppData::setData(const CString& name, const CByteBuffer& data, void* sender, u32 tag) {
  CUpdateRecord record;
  record.sender = sender;
  {
    // The scope ends the lock before notifyListeners, so a listener can read this store without
    // meeting a lock its own caller holds.
    std::lock_guard guard(mutex_);
    if (!prepareForWrite())
      return;
    record.key = keyOf(name);
    CAppDataItem& item = items_.findOrInsert(record.key)->value;
    // The cache takes the new value before the file is written and keeps it if the write fails;
    // listeners hear only of committed writes.
    item.tag = tag;
    item.data = data;

    // Written beside the item and renamed over it, so neither a failed write
    // nor another process writing the same item at the same moment leaves a
    // half-written record behind.
    CFileWriter writer;
    CError* error = writer.openReplacing(itemPath(primaryFolder_, name));
    if (error == nullptr)
      error = writeCompressedData(writer, data, tag);
    if (error == nullptr)
      error = writer.commit();
    if (error != nullptr) {
      destroyError(error);
      return;
    }
  }
  notifyListeners(&record);
}

//==== string items

void CAppData::writeString(CAppData& store, const CString& name, const CString& value, void* sender) {
  // The payload is the string in the buffer's own stored form, which parseStringItem reads back.
  CWriteSeqBuffer buffer;
  if (CError* error = buffer.writeString(value)) {
    destroyError(error);
    return;
  }
  CByteBuffer bytes;
  buffer.getBytes(bytes);
  store.setData(name, bytes, sender, kAppDataTagString);
}

CError* CAppData::parseStringItem(const CByteBuffer& payload, CString& text) {
  // A size beyond the reader's signed range is passed as 0, leaving it nothing to read.
  CMemoryReader reader(payload.data(), payload.size() > 0x7FFFFFFFu ? 0 : static_cast<i32>(payload.size()));
  KEL_TRY(reader.readString(text));
  return nullptr;
}

void CAppData::readString(CString& result, CAppData& store, const CString& name, const CString& def) {
  CByteBuffer payload;
  store.getData(name, payload, kAppDataTagString, false);
  // The default stands in only for an empty payload; a payload that does not parse gives an empty
  // string.
  if (payload.isEmpty()) {
    result = def;
    return;
  }
  CString text;
  if (CError* error = parseStringItem(payload, text)) {
    destroyError(error);
    result = CString();
    return;
  }
  result = std::move(text);
}

//==== the process-wide stores

void CAppData::createStores() {
  std::lock_guard guard(storesCreation);
  const CString maker(kAppDataMakerName);
  const CString group(kAppDataGroupName);
  // Two threads can both find storesMade false; the second to get the lock finds the pointers set
  // and creates nothing.
  if (stores.global == nullptr)
    stores.global = new CAppDataGlobal(maker);
  if (stores.group == nullptr)
    stores.group = new CAppDataGroup(maker, group);
  if (stores.local == nullptr)
    stores.local = new CAppDataLocal(maker, group, CString(kAppDataProductName));
  // Set last: the release store pairs with the getters' acquire load, so a thread that sees true
  // also sees the finished stores.
  storesMade.store(true, std::memory_order_release);
}

// References handed out by the getters die here, so no thread may still be using a store. With
// flag and pointers reset, a later getter creates new ones.
void CAppData::destroyStores() {
  std::lock_guard guard(storesCreation);
  storesMade.store(false, std::memory_order_release);
  delete stores.local;
  stores.local = nullptr;
  delete stores.group;
  stores.group = nullptr;
  delete stores.global;
  stores.global = nullptr;
}

CAppData& CAppData::getGlobal() {
  if (!storesMade.load(std::memory_order_acquire))
    createStores();
  return *stores.global;
}

CAppData& CAppData::getGroup() {
  if (!storesMade.load(std::memory_order_acquire))
    createStores();
  return *stores.group;
}

CAppData& CAppData::getLocal() {
  if (!storesMade.load(std::memory_order_acquire))
    createStores();
  return *stores.local;
}

} // namespace kel
