#pragma once
// CSharedAttribute (tag "core:shared-attribute"): an object that mirrors one
// attribute of itself into one string item of an application-data store
// (CAppData.h), so that a setting outlives the process and is common to every
// instance in it (pointer precision, frame rate, scale, oversampling, ...).
//
// Declaration attributes, read by init:
//   "storage-type"  "local", "group" or "global" (exactly): the store
//   "attribute"     the attribute of this object that carries the value
//   "data-name"     the item name; empty: the object's own name
//   "def-value"     the text used while the store has no value
//
// Call sequence:
//   init                 reads the store's item (or the default) into the
//                        attribute and attaches the listener to the item
//   storeValue(text)     writes the item; the attribute does not change yet
//   (store notifies)     every shared attribute of the process attached to
//                        the item, this one included, posts "update" to
//                        itself through its event bridge
//   onUpdate             (on the bridge's thread) reads the item back and
//                        sets the attribute, immediate, so its handler and
//                        attribute listeners run as for any change
//   onRelease            detaches the listener: no later store reaches it
// A write the store drops or cannot complete notifies nobody, and the
// attribute keeps its value. An object without an event bridge above it
// never hears of later stores.
//
// Ownership: the object owns its listener; the store is process-wide.
// Threads: storeValue from any thread (the notification runs on that thread
// and only posts); everything else on the thread that works on the tree.

#include "Core/System/CAppData.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CString.h"
#include "Core/System/CUpdateNotifier.h"

namespace kel {

class CSharedAttribute;

// Told by the store after each successful write of the item; posts "update"
// to its owner.
class CSharedAttributeListener : public CAppDataListener<CSharedAttribute> {
public:
  using CAppDataListener<CSharedAttribute>::CAppDataListener;

  //==== overrides
  void update(const CUpdateRecord* record) override;
};

class CSharedAttribute : public CObject {
public:
  CSharedAttribute();
  ~CSharedAttribute() override;

  //==== creator registry
  // CObject's registration, then the event "update" (no data) -> onUpdate.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== storing
  // Writes value as the item, with this object as the sender. Always succeeds
  // (store failures stay inside the store); nothing happens before init has
  // attached the object.
  [[nodiscard]] CError* storeValue(const CString& value);

  //==== state (set by init)
  // The chosen store; null while unattached.
  CAppData* getStore() const noexcept { return store_; }
  const CString& getAttributeName() const noexcept { return attributeName_; }
  const CString& getDataName() const noexcept { return dataName_; }
  const CString& getDefaultValue() const noexcept { return defaultValue_; }
  // The store the listener is attached to; null while detached.
  CUpdateNotifier* getAttachedStore() { return listener_.getNotifier(); }

  //==== overrides
  // CObject::init, then the declaration attributes, then the listener, then
  // onUpdate. Fails with "Invalid storage type "<text>" specified." or "No
  // attached attribute name specified.", leaving the object unattached.
  [[nodiscard]] CError* init() override;
  // Detaches the listener, then CObject::onRelease.
  void onRelease() override;

  //==== events
  // Handler of "update": sets the attribute from the store's item (the item,
  // else its file, else its embedded default, else the default value).
  [[nodiscard]] virtual CError* onUpdate();

private:
  static CError* forwardUpdate(CObject* object);

  // Declared first so that it is destroyed after the strings, as the last
  // part before the CObject part.
  CSharedAttributeListener listener_;
  CAppData* store_ = nullptr;
  CString attributeName_;
  CString dataName_;
  CString defaultValue_;
};

// The creator row "core:shared-attribute", ended by the null row. Registered
// at start-up with the core's other tables (kCoreCreatorTables).
extern const CCreatorEntry kSharedAttributeCreatorTable[];

} // namespace kel
