#pragma once
// CAudioCCTable (tag "audio:cctable", no attributes): the map from the 128
// controller numbers of a controller message (0 ... 127) to parameters. One
// map lives in each plug-in instance, as the object "cctable" of the instance
// template; the wrapper finds it at "plugin.cctable" and keeps a reference.
//
// The map fills itself once, when its tree is built (initChilds), from the
// item "ccmap" of the product's own application-data store (CAppData::getLocal,
// type tag 'adat'), and never writes that item. Its listener is attached to
// the item so that the store knows of it, but does nothing on a write: a
// change of the item while the instance lives is not picked up.
//
// Stored form (little-endian):
//   [u32 count] then count times [u32 controller][u32 byte count][UTF-8 path]
// The path is an object path relative to the map. An absent item, or one
// stored with another type tag, reads as no assignment.
//
// Loading (load), which the item's bytes cannot make go wrong:
//   - every entry is emptied first;
//   - a read that runs past the end of the payload (count, controller or
//     path) ends the load with that error; the entries set so far stay;
//   - a path that finds no object, or an object that is not a parameter,
//     leaves its entry empty; a later assignment of a number replaces an
//     earlier one;
//   - a controller number above 127 has no entry: its assignment is skipped.
// Parameters live in the instance's parameter collector, not in the object
// tree, so a path (even one spelling a parameter's collector name, such as
// "plugin.modMain.bypass-enable") reaches no parameter through the tree.
//
// Call sequence: addChild("audio:cctable") -> init -> initAttrs -> initChilds
// (attaches the listener, loads, logs a load error and succeeds) ... onRelease
// (detaches) -> destruction.
//
// Ownership: the map's owner owns it; the entries point at parameters owned by
// the collector and are not owned. Threads: built, loaded and released on the
// thread that builds the instance tree (the host's main thread); the mutex is
// held for the whole of a load.

#include "Core/System/CAppData.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CString.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"

#include <mutex>

namespace kel {

class CAudioParam;

// The map's listener on the "ccmap" item. Attached for the life of the map;
// a write of the item is deliberately not acted upon.
class CAudioCCTableListener : public CAppDataListener<CObject> {
public:
  using CAppDataListener<CObject>::CAppDataListener;

  //==== overrides
  void update(const CUpdateRecord* record) override;
};

class CAudioCCTable : public CObject {
public:
  static constexpr i32 kControllerCount = 128;
  // The application-data item the map is read from, and its type tag.
  static constexpr const char* kItemName = "ccmap";
  static constexpr u32 kItemTag = kAppDataTagData; // 'adat', 0x74616461

  // Receives one assignment read from the stored form, in stored order.
  using CAssignFunction = void (*)(void* context, u32 controller, const CString& path);

  CAudioCCTable();
  ~CAudioCCTable() override;

  //==== loading
  // Empties every entry, then reads the local store's "ccmap" item and sets
  // the entries it assigns (see the header comment). The first read error is
  // returned with a trace line naming this map; the entries set before it stay.
  [[nodiscard]] CError* load();

  //==== entries
  // The parameter assigned to a controller number; null when none is, and for
  // a number outside 0 ... 127.
  CAudioParam* getParam(i32 controller) const noexcept;

  //==== the stored form (also for tools and fuzzing)
  // Reads the count and then each assignment from in, handing every complete
  // one to assign. The first read error (the stream's, or readString's for a
  // path of 61441 bytes or more) ends the reading and is returned traced.
  // Nothing is allocated by count: a count larger than the bytes can hold
  // fails at the first missing assignment.
  [[nodiscard]] static CError* readAssignments(CInputStream& in, CAssignFunction assign, void* context);

  //==== listener (tests and diagnostics)
  // The store the listener is attached to; null before initChilds and after onRelease.
  CUpdateNotifier* getAttachedStore() { return listener_.getNotifier(); }

  //==== overrides
  // CObject::initChilds (an error is returned traced), then attaches the
  // listener to the local store's "ccmap" item, then load; a load error is
  // logged and dropped, so the instance starts with the entries read so far.
  [[nodiscard]] CError* initChilds() override;
  // Detaches the listener, then CObject::onRelease.
  void onRelease() override;

private:
  static void assignFromStore(void* context, u32 controller, const CString& path);
  // Sets the entry of one stored assignment; numbers above 127 are skipped.
  void assign(u32 controller, const CString& path);

  // Declared first so that it is destroyed after the entries and the mutex,
  // as the last part before the CObject part.
  CAudioCCTableListener listener_;
  std::recursive_mutex mutex_;
  CAudioParam* paramByController_[kControllerCount] = {};
};

// The creator row "audio:cctable" (CAudioCCTable, registering only what
// CObject registers), ended by the null row. Registered at start-up with
// CApplication::registerCreatorTable, before instance trees are built.
extern const CCreatorEntry kAudioCCTableCreatorTable[];

} // namespace kel
