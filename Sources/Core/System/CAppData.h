#pragma once
// CAppData: the application-data stores. Small named items (preset lists,
// palettes, remembered folders, window positions, shared attribute values)
// that outlive the process and are shared beyond one plug-in instance.
//
// Three process-wide stores, one per sharing scope:
//   global  CAppDataGlobal  every product of the maker       Quorvel/
//   group   CAppDataGroup   the maker's plug-in group         Quorvel/Audio Plug-Ins/
//   local   CAppDataLocal   every instance of this product    Quorvel/Audio Plug-Ins/Trembalorn/
// The folders lie below the user's Preferences folder ($XDG_CONFIG_HOME, else
// ~/.config); when a folder "Quorvel Settings" lies beside the plug-in bundle,
// the same relative folders below it are used instead and the Preferences
// folder is read as a fall-back. The folders are worked out on first use.
//
// On disk an item is the file <folder><item name> holding one zlib record
// (CCompressedRecord.h) whose identifier is the item's four-character type
// tag. A write replaces the file atomically (a temporary file beside it,
// synced, then renamed over it), so a reader in this or another process sees
// the old item or the new one, never a half-written file. An item without a
// file is read from the embedded resource <resource prefix><item name>, if the
// library embeds one; nothing is ever looked for in the working folder.
//
// Call sequence: getData / setData / getUpdateKey, or the string forms
// readString / writeString. Nothing reports an error: a missing or damaged
// item reads as an empty buffer (see getData), a write that cannot reach the
// disk is dropped or kept in memory only (see setData).
//
// A store is an update notifier: a CAppDataListener attached for an item name
// (setNotifier(store, name)) is told of every successful write of that item in
// this process, with the writer's sender pointer and the item's key, on the
// writing thread after the store's mutex is released. Other processes are not
// told; they see the new item when they read it with reload.
//
// Threads: any thread; each store's recursive mutex is held for the whole of
// every operation, file access included. Ownership: the process-wide stores
// are made by createStores (library load, or first use) and destroyed by
// destroyStores (unload: local, group, global).

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"

#include <mutex>

namespace kel {

// A four-character type tag as stored: the characters in text order, so read
// as a little-endian u32 "adat" is 0x74616461.
constexpr u32 appDataTag(const char (&text)[5]) noexcept {
  return static_cast<u32>(static_cast<u8>(text[0])) | (static_cast<u32>(static_cast<u8>(text[1])) << 8) |
         (static_cast<u32>(static_cast<u8>(text[2])) << 16) | (static_cast<u32>(static_cast<u8>(text[3])) << 24);
}

inline constexpr u32 kAppDataTagString = appDataTag("dstr");  // one framework string in stream form
inline constexpr u32 kAppDataTagData = appDataTag("adat");    // a block in its user's own format
inline constexpr u32 kAppDataTagPresetList = appDataTag("alst");
inline constexpr u32 kAppDataTagPreset = appDataTag("aprs");

// The names the stores are built with.
inline constexpr const char* kAppDataMakerName = "Quorvel";
inline constexpr const char* kAppDataGroupName = "Audio Plug-Ins";
inline constexpr const char* kAppDataProductName = "Trembalorn";

// The largest item payload read back: an item file is outside input, and no
// item of the system comes near this.
inline constexpr u32 kAppDataMaxItemSize = 64u * 1024u * 1024u;

// One cached item.
struct CAppDataItem {
  u32 tag = 0;
  CByteBuffer data;
};

class CAppData : public CUpdateNotifier {
public:
  // relativeFolder ends in '/' (its part before the first '/' is the maker's
  // name); productFolder is "<product>/" for the local store, else empty.
  CAppData(const CString& relativeFolder, const CString& productFolder, const CString& resourcePrefix);
  ~CAppData() override;

  //==== items
  // Fills data with the item's payload, or empties it when the item cannot be
  // had. Without reload a cached item is answered from memory (empty when it
  // was cached with another tag); with reload the file is read again and, if
  // that fails, the cached payload is answered. Places tried in turn, moving
  // on only when a file cannot be opened: the primary folder, the second
  // folder, the product-side folder, the embedded default.
  void getData(const CString& name, CByteBuffer& data, u32 tag, bool reload);
  // The embedded default alone (empty when there is none or it does not
  // read): for a user whose stored item turned out unusable.
  void getDefaultData(const CString& name, CByteBuffer& data, u32 tag);
  // Stores the payload under name with tag: in memory, then in the primary
  // folder, then tells the item's listeners. When the folder cannot be had,
  // nothing happens at all; when the file cannot be written, the payload
  // stays in memory only and nobody is told.
  void setData(const CString& name, const CByteBuffer& data, void* sender, u32 tag);

  //==== keys
  // The item's update key: a name seen for the first time gets the last key
  // + 1 (the first is 1). Keys belong to this store in this process only.
  i64 getUpdateKey(const CString& name);
  // A named item as above; a numeric item is its own key.
  i64 getUpdateKey(const CUpdateItem& item) override;

  //==== string items ('dstr')
  // Stores value as one framework string in stream form.
  static void writeString(CAppData& store, const CString& name, const CString& value, void* sender);
  // The item's text; def when the store has no such item, the empty string
  // when its payload is no valid string.
  static void readString(CString& result, CAppData& store, const CString& name, const CString& def);

  //==== the item format (also for tools and fuzzing)
  // Reads one item record with identifier tag from in.
  [[nodiscard]] static CError* readItem(CInputStream& in, CByteBuffer& payload, u32 tag);
  // The text of a 'dstr' payload.
  [[nodiscard]] static CError* parseStringItem(const CByteBuffer& payload, CString& text);

  //==== folders
  // Works out the folders from the user's Preferences folder and the bundle
  // folder (either may be empty; both end in '/'). False when no primary
  // folder can be had.
  static bool resolveFolders(const CString& preferencesFolder, const CString& bundleFolder,
                             const CString& relativeFolder, const CString& productFolder, CString& primary,
                             CString& second, CString& productSide);
  // Tests: the roots to resolve from instead of the system's; call before
  // the store's first use.
  void setRootsForTesting(const CString& preferencesFolder, const CString& bundleFolder);
  // Empty until the folders were worked out.
  CString getPrimaryFolder();
  const CString& getRelativeFolder() const noexcept { return relativeFolder_; }
  const CString& getResourcePrefix() const noexcept { return resourcePrefix_; }

  //==== the process-wide stores
  // Load: makes the missing stores, in the order global, group, local.
  static void createStores();
  // Unload: destroys them in the order local, group, global.
  static void destroyStores();
  // The stores, made on first use when load has not made them.
  static CAppData& getGlobal();
  static CAppData& getGroup();
  static CAppData& getLocal();

private:
  // Under mutex_.
  void resolveOnce();
  bool prepareForWrite();
  i64 keyOf(const CString& name);
  bool readFromPlaces(const CString& name, CByteBuffer& payload, u32 tag);

  CString relativeFolder_;
  CString productFolder_;
  CString resourcePrefix_;
  CString primaryFolder_;
  CString secondFolder_;
  CString productSideFolder_;
  u8 resolved_ = 0;
  u8 creationTried_ = 0;
  u8 folderReady_ = 0;
  std::recursive_mutex mutex_;
  i64 lastKey_ = 0;
  CTreeMap<CString, i64> keys_;
  CTreeMap<i64, CAppDataItem> items_;

  u8 rootsOverridden_ = 0;
  CString preferencesOverride_;
  CString bundleOverride_;
};

class CAppDataGlobal : public CAppData {
public:
  explicit CAppDataGlobal(const CString& maker);
};

class CAppDataGroup : public CAppData {
public:
  CAppDataGroup(const CString& maker, const CString& group);
};

class CAppDataLocal : public CAppData {
public:
  CAppDataLocal(const CString& maker, const CString& group, const CString& product);
};

// An update listener on an application-data store, reporting to an owner of
// type T; attach it with setNotifier(&store, itemName).
template <class T>
class CAppDataListener : public COwnedUpdateListener<T> {
public:
  using COwnedUpdateListener<T>::COwnedUpdateListener;
};

} // namespace kel
