#pragma once
// CAudioParamRegistry ("audio:param-registry"): the parameters of one area of
// an instance (those whose full names begin with the registry's hierarchy
// prefix) and the presets that move their values: it applies a preset to
// them, captures them into a preset, checks that a preset or bank belongs to
// it (the id before the first ':' of its name) and keeps the instance's banks.
//
// Kinds of registry (declaration attributes, read once by init):
//   master      "is-master": the read-only "Factory ROM" bank (from the
//               resource or file named by "file"), the "Session Bank" (the
//               programs the host sees; its size is fixed after init), the
//               current program with one undo history per program, the
//               default preset and the master reset
//   enumerated  "is-enumerated": a store bank read from application data
//               ("store-name"); a selector parameter (a declaration whose
//               "param-registry" names this registry) applies store preset
//               [value] to its group, or with "is-element-enum" to each
//               changed element (onSelectorChange)
//   plain       the preset lists of one area (routing, equaliser, gate ...)
// Every kind can hold an A/B shadow preset with its own undo history.
//
// Call sequence: init (attributes, banks), initChilds (name listener, joins
// the collector), the collector's bindRegistries offers the parameters
// (addParam: they wait in the pending list and enter the parameter map in
// one merge before the next walk) and calls activateStartupProgram. Then any
// of the operations below, from the host's main thread, the user
// interface's thread or (onSelectorChange) whichever thread changes a
// selector, the audio thread included. onRelease leaves the parameters, the
// collector's notifier and its registry list.
//
// Listeners of the registry (key 0) hear that the program list, the current
// program or a program name changed; the record's sender is whoever caused it.
//
// Lock order: registry mutex, parameter mutex, then the collector's update
// batch and the parameters' update scopes; the undo history's mutex inside
// the registry mutex; the collector's mutex (parameter creation) before the
// pending mutex. The master reset takes the registry mutex first as well, so
// a reset and a program change cannot wait for each other. The program names
// and the current program index are guarded by the names mutex as well
// (writers hold both): it is only ever held for a short section that waits
// for nothing else, so the name listener, which runs inside the preset-name
// parameter's update scope, takes it instead of the registry mutex, and
// hosts reading program names do not wait for a preset application.
//
// Ownership: the registry owns its banks, presets, undo-history slots, remap
// rules and pending list; parameters, the collector, the undo object and the
// routing provider are not owned and must outlive it (the collector and the
// undo object are objects of the same instance tree).

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioPreset.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"

#include <mutex>

namespace kel {

class CAudioParamCollector;
class CAudioParamRegistry;
class CAudioParamUndo;
class CAudioParamUndoData;
class CAudioParamUndoHistory;

// The routing interface of the plug-in wrapper: it runs its routing
// configuration and records its own parameter changes into the given undo
// record and change list. Set on the master registry, which calls it at the
// end of every activate-mode preset application and of the master reset.
class CAudioRoutingInfoProvider {
public:
  virtual ~CAudioRoutingInfoProvider() = default;
  virtual void updateRouting(CAudioParamUndoData* undo, CAudioParamChangeList* changes) = 0;
};

// A preset name split at its first ':' into the registry id and the visible
// name; without a colon the id is empty and the name the whole text.
void splitIdName(const CString& text, CString& id, CString& name);
// The full name of a registry's preset: id, ':' and the visible name.
CString joinIdName(const CString& id, const CString& name);

// Keeps the current program's name equal to the preset-name parameter: told
// of every change of that parameter by the collector.
class CAudioParamRegistryNameListener : public COwnedUpdateListener<CAudioParamRegistry> {
public:
  void update(const CUpdateRecord* record) override;
};

class CAudioParamRegistry : public CObject, public CUpdateNotifier {
public:
  using CObject::operator new;
  using CObject::operator delete;
  using DataMap = CAudioPreset::DataMap;

  CAudioParamRegistry();
  ~CAudioParamRegistry() override;

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  //==== membership (the collector)
  // Accepts param when fullName is longer than the hierarchy prefix and
  // begins with it; accepted parameters wait in the pending list.
  bool addParam(const CString& fullName, CAudioParam* param);
  // Moves the pending parameters into the parameter map (the first added of
  // one short name wins). Call with the parameter mutex held.
  void mergePendingParams();

  //==== applying and capturing (banks and activation)
  // Applies a preset's data map: defaults mode loads the values into the
  // parameters' defaults (no change); activate mode applies them as changes
  // into context's undo record and change list and resets every parameter
  // the map does not hold. group / element -1: all.
  [[nodiscard]] CError* applyPresetData(const DataMap& data, bool defaultsMode, bool includePersistent,
                                        const CAudioParamChangeContext& context, i32 group, i32 element,
                                        bool resize);
  // Fills preset with the registry's parameters (group -1: all groups).
  void captureState(CAudioPreset& preset, i32 group);
  // captureState into the current program, and every persistent parameter
  // into every other program of the Session Bank. Master only.
  void captureBankProgram(CAudioPreset& preset);
  // Applies preset (errors logged) and takes its name.
  void applyPreset(const CAudioPreset& preset, CAudioParamUndoData* undo, bool includePersistent, i32 group);
  // The naming core: the current program's name (master, storeInProgram) and
  // the preset-name parameter's visible name (setParam).
  void setPresetName(const CString& fullName, bool recordUndo, bool storeInProgram, bool setParam, void* sender,
                     CAudioParamUndoData* undo, i32 group);
  bool isPresetCompatible(const CAudioPreset& preset) const;

  // Message and host-state operations.
  [[nodiscard]] CError* activatePreset(CInputStream& in, u32 includePersistent, i32 group);
  void activateFactoryPreset(i32 index);
  [[nodiscard]] CError* activateBank(CInputStream& in, u32 includePersistent);
  [[nodiscard]] CError* acquirePreset(bool fromFactory, i32 index, i32 group, COutputStream& out);
  [[nodiscard]] CError* acquireBank(bool fromFactory, COutputStream& out);

  //==== programs (master)
  i32 getProgramCount();
  i32 getCurrentProgram();
  CString getCurrentProgramName();
  CString getProgramName(i32 index);
  void getProgramNames(bool fromFactory, CStringList* names, i32* current);
  void setCurrentProgram(i32 index, void* sender);
  void renamePreset(i32 index, const CString& visibleName, void* sender);
  // After the collector bound the parameters: program 0 becomes the state
  // and the defaults. Master only.
  void activateStartupProgram();
  // The preset becomes the parameters' defaults ("Set as Default").
  void setDefaultPreset(CInputStream& in);
  // "Master reset": storable parameters back to their declared defaults.
  void activateDefaultPreset();

  //==== A/B shadow preset (any registry)
  void updateShadowPreset();
  void exchangeShadowPreset();

  //==== enumerated registries
  // A selector parameter changed: applies the store preset its values pick.
  void onSelectorChange(const CAudioParamChange& change, const CAudioParamChangeContext& context);
  // Storable (and storable global) parameters back to their declared
  // defaults for group and element (-1: every element).
  [[nodiscard]] CError* resetParams(const CAudioParamChangeContext& context, i32 group, i32 element, bool resize);

  //==== state
  const CString& getHierarchyPrefix() const noexcept { return hierarchyPrefix_; }
  const CString& getId() const noexcept { return id_; }
  bool isMaster() const noexcept { return isMaster_; }
  bool isEnumerated() const noexcept { return isEnumerated_; }
  bool isElementEnum() const noexcept { return isElementEnum_; }
  bool isGlobalParamStorable() const noexcept { return isGlobalParamStorable_; }
  bool isDefaultPresetLoaded() const noexcept { return defaultPresetLoaded_; }
  CAudioParamCollector* getCollector() const noexcept { return collector_; }
  CAudioParamUndo* getUndo() const noexcept { return undo_; }
  CAudioParam* getPresetNameParam() const noexcept { return presetNameParam_; }
  CAudioParam* getGroupNamesParam() const noexcept { return groupNamesParam_; }
  const CAudioPresetBank* getFactoryBank() const noexcept { return factoryBank_; }
  // Read under getRegistryMutex(); its names under getNamesMutex().
  const CAudioPresetBank* getSessionBank() const noexcept { return sessionBank_; }
  const CAudioPresetBank* getStoreBank() const noexcept { return storeBank_; }
  std::recursive_mutex& getRegistryMutex() noexcept { return registryMutex_; }
  std::recursive_mutex& getNamesMutex() noexcept { return namesMutex_; }
  // The parameter of a short name in the parameter map (pending ones merged); or null.
  CAudioParam* findParam(const CString& shortName);
  void setRoutingProvider(CAudioRoutingInfoProvider* provider) noexcept { routingProvider_ = provider; }

private:
  friend class CAudioParamRegistryNameListener;

  struct CPendingParam {
    CAudioParam* param = nullptr;
    const CString* fullName = nullptr;
  };

  // One walk over the parameter map that changes values, on the stack: an
  // update batch on the collector, the parameter mutex with the pending
  // parameters merged, and a change list of its own when the caller's
  // context has neither a list nor the immediate flag, with the collector's
  // changes held meanwhile. Its end hands that list to the collector (after
  // an error as well) and releases the hold, merges the pending parameters
  // again and closes the mutex and the batch.
  class CChangeWalk {
  public:
    CChangeWalk(CAudioParamRegistry& registry, const CAudioParamChangeContext& context);
    ~CChangeWalk();
    CChangeWalk(const CChangeWalk&) = delete;
    CChangeWalk& operator=(const CChangeWalk&) = delete;
    const CAudioParamChangeContext& context() const noexcept { return context_; }

  private:
    CAudioParamRegistry& registry_;
    CAudioParamChangeContext context_;
    CAudioParamChangeList* ownList_ = nullptr;
  };

  // Which parameters an operation takes into account.
  enum class CFilter { capture, apply, reset, masterReset };
  bool passes(const CAudioParamInfo* info, CFilter filter, bool includePersistent) const noexcept;
  // The parameter's declaration, bound now through the remap rules when it has none.
  const CAudioParamInfo* declarationOf(CAudioParam* param, CAudioParamUpdateLock* lock,
                                       const CAudioParamChangeContext& context);
  // The parameter of short name for a preset entry: from the map, else
  // created through the collector when its full name leads to a declaration.
  CAudioParam* paramForEntry(const CString& shortName);
  [[nodiscard]] CError* readRemapRules();
  [[nodiscard]] CError* readStoreBank();
  void initMasterBanks();
  void notifyRegistryListeners(void* sender);
  // A new undo record of one whole operation (not mergeable); null when the
  // registry has no undo history.
  CAudioParamUndoData* newUndoRecord(const CString& title) const;
  // The undo title of a preset activation for group (-1: the whole preset).
  CString makeActivateTitle(i32 group);
  void onPresetNameChanged(const CAudioParamNotification& notification);
  // Applies store preset index (or resets, when index is not valid) to
  // group and element of the inner context.
  void applySelected(i32 index, const CAudioParamChangeContext& context, i32 group, i32 element, bool resize);
  void updateRoutingIfSet(CAudioParamUndoData* undo, CAudioParamChangeList* changes);

  CString hierarchyPrefix_;
  CPtrArray<CAudioParamNameRemap> remapRules_; // owned
  bool isEnumerated_ = false;
  bool isElementEnum_ = false;
  bool isMaster_ = false;
  bool isGlobalParamStorable_ = false;
  bool defaultPresetLoaded_ = false;
  CString id_;
  CAudioParamCollector* collector_ = nullptr;
  CString presetNaming_;
  CAudioParamUndo* undo_ = nullptr;
  CAudioPresetBank* factoryBank_ = nullptr; // owned
  std::recursive_mutex registryMutex_;
  CAudioPresetBank* sessionBank_ = nullptr; // owned
  CAudioPreset* shadowPreset_ = nullptr;    // owned
  CAudioParamUndoHistory* shadowHistory_ = nullptr; // owned
  i32 currentProgram_ = 0;
  CAudioParam* presetNameParam_ = nullptr;
  CAudioParam* groupNamesParam_ = nullptr;
  CAudioParamRegistryNameListener nameListener_;
  std::recursive_mutex paramMutex_;
  CTreeMap<CString, CAudioParam*> params_;
  CPtrArray<CAudioParamUndoHistory> programHistories_; // owned, one slot per program
  std::recursive_mutex pendingMutex_;
  CSmallArray<CPendingParam> pending_;
  CAudioPresetBank* storeBank_ = nullptr; // owned
  CAudioRoutingInfoProvider* routingProvider_ = nullptr;
  // Program names and currentProgram_; a leaf lock (see the class comment).
  std::recursive_mutex namesMutex_;
};

// The creator row of "audio:param-registry", ended by the null row.
extern const CCreatorEntry kAudioParamRegistryCreatorTable[];

} // namespace kel
