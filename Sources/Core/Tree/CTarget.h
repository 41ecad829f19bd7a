#pragma once
// CTarget<T*>: a typed reference from one object of a tree (its owner) to
// another object, named by a path.
//
// The path is the text of one of the owner's attributes (attribute name
// given), or a fixed default path (attribute name empty, or no owner). Every
// resolve/get finds the object at the path from the owner as it is at that
// moment and accepts it only when its class is T or derived from T (an
// interface T is reached by a cross cast). The object a lookup found is kept
// with the path text and CObject::getNamesGeneration: while neither changes,
// the path leads to the same object and is not walked again (displays
// resolve their references for every record and every frame). The object found last is remembered, with its
// creation serial (an address is reused once an object is released), only to
// notice a change of object: a change runs the change event on the listener
// and, when the owner follows the target's "view-area-update", asks the new
// target for its area updates. The reference also carries the owner's
// subscriptions to events of the target (event -> owner's handler), made at
// the target's full path and moved by every bind.
//
// Call sequence (the holder keeps the reference as a member):
//   constructor            every field empty, no owner
//   holder's init          bind(owner, defaultPath, changeEvent, listener, attrName);
//                          setRequired(true) where the target must exist;
//                          listen(event, handler) per event the holder reacts to
//                          (listen before bind only records the event)
//   each use               get() where the target must exist, resolve() where
//                          it may be missing; never keep the pointer across a
//                          callback, resolve again
//   any time               bind again to point elsewhere, or unbind
//   holder destroyed       the destructor unbinds
//
// Diagnostics: a missing target is null plus log lines, never an error
// object. resolve logs "Target object not found: ..." and "Owner: ..." when
// the reference is required; get always logs "NULL pointer usage detected!",
// "Owner: ..." (with an owner) and "ObjectName: ...". Errors of the events it
// runs are logged and dropped.
//
// Ownership: owner, listener and target are plain pointers; the reference
// never creates, keeps alive or releases them. The owner must outlive its
// binding (bind, listen, unbind and the destructor talk to it).
// Threads: no lock; used on the thread that works on the owner's tree, and
// its events run on that thread.

#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

#include <type_traits>

namespace kel {

// The part of CTarget<T*> that does not depend on T. Not used on its own.
class CTargetBase : public CKelMemAllocator {
public:
  CTargetBase() = default;
  CTargetBase(const CTargetBase&) = delete;
  CTargetBase& operator=(const CTargetBase&) = delete;
  // Unbinds (drops the owner's subscriptions); no change is announced.
  ~CTargetBase() override;

  //==== binding
  // Records one subscription of the owner's handler to an event of the
  // target, replacing the handler of an event recorded before, and makes it
  // at once when the reference has an owner and a non-empty path.
  void listen(const CString& eventName, const CString& handlerName);
  // Drops the subscriptions and empties the reference; the object stored is
  // not touched and no change is announced.
  void unbind();
  // A required reference logs every resolution that finds nothing. bind
  // clears it; holders set it right after bind.
  void setRequired(bool required) noexcept { required_ = required ? 1 : 0; }
  bool isRequired() const noexcept { return required_ != 0; }

  //==== path
  // The owner's attribute named by the attribute name as text (empty when the
  // owner has none; the default path is then not used), or a copy of the
  // default path when the attribute name is empty or there is no owner.
  CString getPath() const;

  //==== state
  CObject* getOwner() const noexcept { return owner_; }
  CObject* getListener() const noexcept { return listener_; }
  const CString& getAttrName() const noexcept { return attrName_; }
  const CString& getChangeEvent() const noexcept { return changeEvent_; }
  const CString& getDefaultPath() const noexcept { return defaultPath_; }
  // Where the owner's subscriptions were last made; empty while unbound.
  const CString& getFullPath() const noexcept { return fullPath_; }
  // The path as getPath gave it at the last bind.
  const CString& getBoundPath() const noexcept { return boundPath_; }
  // Event of the target -> the owner's handler, in ascending event order.
  const CTreeMap<CString, CString>& getEvents() const noexcept { return events_; }
  bool followsViewArea() const noexcept { return viewAreaUpdate_ != 0; }

protected:
  // Steps of bind before the change announcement: sets the binding and moves
  // every recorded subscription from the previous path to the new one.
  void bindWithoutNotify(CObject* owner, const CString& defaultPath, const CString& changeEvent,
                         CObject* listener, const CString& attrName);
  // The object at the path from the owner (null when nothing is there or the
  // path is empty). false without an owner: nothing was looked up, and a
  // required reference has logged its "not found" line.
  bool lookUp(CObject*& found) const;
  // Runs the change event on the listener; an error is logged and dropped.
  void runChangeEvent();
  // Asks object for its area updates; an error is logged and dropped.
  static void requestViewAreaUpdates(CObject* object);
  // After a resolution: the "not found" and "Owner" lines of a required
  // reference whose stored target is null.
  void reportIfMissing() const;
  // The lines of a use while null: "NULL pointer usage detected!", "Owner:"
  // with an owner, "ObjectName:".
  void reportNullUse() const;

  void* storedTarget() const noexcept { return target_; }
  u64 storedSerial() const noexcept { return targetSerial_; }
  void storeTarget(void* target, u64 serial) noexcept {
    target_ = target;
    targetSerial_ = serial;
  }

private:
  // getPath without the copy.
  const CString& pathText() const noexcept;

  CString attrName_;
  // The owner's attribute attrName_ once it exists (see pathText).
  mutable CAttrValue* pathAttr_ = nullptr;
  // The owner's attribute count when attrName_ was last looked for and not
  // found (-1: not looked for since the last bind).
  mutable i32 pathAttrMissingAt_ = -1;
  CString changeEvent_;
  CObject* listener_ = nullptr;
  u8 required_ = 0;
  CString fullPath_;
  // A T* converted to void*; only CTarget<T*> converts it back.
  void* target_ = nullptr;
  // The serial of the tree object behind target_ (0 with none).
  u64 targetSerial_ = 0;
  // The last lookup: its path text, the names generation it ran in (0: none
  // since the last bind) and the object it found.
  mutable CString lookedUpPath_;
  mutable u64 lookedUpGeneration_ = 0;
  mutable CObject* lookedUpObject_ = nullptr;
  CTreeMap<CString, CString> events_;
  u8 viewAreaUpdate_ = 0;
  CString defaultPath_;
  CString boundPath_;
  CObject* owner_ = nullptr;
};

template <class P> class CTarget;

template <class T>
class CTarget<T*> : public CTargetBase {
public:
  CTarget() = default;

  //==== binding
  // Sets the binding (listener null: the owner; owner must not be null),
  // clears the stored target and the required flag, moves the recorded
  // subscriptions to the new path, then announces the change: the change
  // event runs on every bind, whether or not anything was resolved.
  void bind(CObject* owner, const CString& defaultPath, const CString& changeEvent, CObject* listener,
            const CString& attrName) {
    bindWithoutNotify(owner, defaultPath, changeEvent, listener, attrName);
    notifyChange();
  }

  //==== resolution
  // Looks the path up now and tests the class. A result that differs from the
  // stored target (null included) is stored and announced. Returns what is
  // stored afterwards (a change handler may have rebound the reference).
  T* resolve() {
    CObject* found = nullptr;
    if (!lookUp(found))
      return nullptr;
    T* result = found != nullptr ? objectlookup::asClass<T>(found) : nullptr;
    // The serial tells a new object at a released one's address apart.
    const u64 serial = result != nullptr ? found->getSerial() : 0;
    if (result != getStoredTarget() || serial != storedSerial()) {
      storeTarget(static_cast<void*>(result), serial);
      notifyChange();
    }
    reportIfMissing();
    return getStoredTarget();
  }

  // resolve, plus the lines of a use while null when nothing was found.
  T* get() {
    if (T* result = resolve())
      return result;
    reportNullUse();
    return nullptr;
  }

  // Runs the change event, then, when the owner follows "view-area-update"
  // and a target is stored, sends "request-view-area-updates" to the tree
  // object behind it. Run by bind and resolve.
  void notifyChange() {
    runChangeEvent();
    // Read again: the change handler may have rebound or resolved the reference.
    T* target = getStoredTarget();
    if (!followsViewArea() || target == nullptr)
      return;
    if (CObject* object = treeObjectOf(target))
      requestViewAreaUpdates(object);
  }

  // The object stored by the last resolution, without a lookup.
  T* getStoredTarget() const noexcept { return static_cast<T*>(storedTarget()); }

private:
  static CObject* treeObjectOf(T* target) {
    if constexpr (std::is_base_of_v<CObject, T>)
      return target;
    else
      return dynamic_cast<CObject*>(target);
  }
};

} // namespace kel
