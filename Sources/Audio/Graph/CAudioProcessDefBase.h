#pragma once
// CAudioProcessDefBase: the declaration of one process of the processing
// graph in the shared tree (a container or a module family's declaration).
// It reads the attributes every process shares, sorts the parameter-related
// children, and makes the runtime process of an instance (createProcess).
//
//   CAudioProcessDefBaseInit  the parameter-related children: allocations by
//                             index, remaps, shared storages, parameter
//                             filters and parameter declarations, directly
//                             or inside one level of "core:object" groups
//   CAudioProcessDefBase      the shared attributes, createProcess and the
//                             pure makeProcess of the declaration's own kind
//
// createProcess makes a stacked process (CAudioProcessStack) for an
// "is-stacked" declaration unless it is asked for a layer of one, else the
// declaration's own kind; it gives the new process its identity (name,
// context, group and element index, pool, input combination, compensation
// fill), registers
// what the declaration owns (remaps, global parameters, shared storages,
// parameter filters) unless it is a band or layer of a wrapper process, binds
// and initialises it, and puts it in the caller's slot.
//
// Ownership: declarations live in the shared tree and own only their lists;
// the process made belongs to the caller's slot. Threads: built on the
// loading thread and read-only afterwards; createProcess runs where the
// graph is built (instance set-up or the audio thread during a rebuild).

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <map>

namespace kel {

class CAudioParamAllocDef;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioParamSharedStorage;
struct CAudioInstanceContext;

class CAudioProcessDefBaseInit : public CObject {
public:
  // A child together with the name part the process's full name is followed by.
  template <class T> struct CNamedEntry : public CKelMemAllocator {
    const T* object = nullptr;
    CString suffix;
  };

  CAudioProcessDefBaseInit() = default;
  ~CAudioProcessDefBaseInit() override;

  // Allocations by index; a later one of the same index replaces the earlier.
  const std::map<i32, const CAudioParamAllocDef*>& getAllocations() const noexcept { return allocations_; }
  const CPtrArray<const CAudioParamRemapDef>& getRemaps() const noexcept { return remaps_; }
  const CPtrArray<CNamedEntry<CAudioParamSharedStorage>>& getSharedStorages() const noexcept { return storages_; }
  // Suffixes here are prefixes of the filter's names: empty or "." + group.
  const CPtrArray<CNamedEntry<CAudioParamFilterDef>>& getParamFilters() const noexcept { return filters_; }
  const CPtrArray<CNamedEntry<CAudioParamDef>>& getParams() const noexcept { return params_; }

  // CObject::initChilds, then the sorting of the children.
  [[nodiscard]] CError* initChilds() override;

private:
  void sortParamChild(const CObject* child, const CString& group);
  void clearLists() noexcept;

  std::map<i32, const CAudioParamAllocDef*> allocations_;
  CPtrArray<const CAudioParamRemapDef> remaps_;
  CPtrArray<CNamedEntry<CAudioParamSharedStorage>> storages_;
  CPtrArray<CNamedEntry<CAudioParamFilterDef>> filters_;
  CPtrArray<CNamedEntry<CAudioParamDef>> params_;
};

class CAudioProcessDefBase : public CAudioProcessDefBaseInit {
public:
  CAudioProcessDefBase() = default;
  ~CAudioProcessDefBase() override = default;

  //==== fields (valid after a successful init)
  const CString& getMultibandFreqParam() const noexcept { return text(multibandFreqParam_); }
  const CString& getMultibandCountParam() const noexcept { return text(multibandCountParam_); }
  const CString& getStackParam() const noexcept { return text(stackParam_); }
  bool isStacked() const noexcept { return stacked_ != 0; }
  bool isSmoothUpdate() const noexcept { return smoothUpdate_ != 0; }
  i32 getStackIndexShift() const noexcept { return stackIndexShift_; }
  bool isMultiband() const noexcept { return multiband_ != 0; }
  bool isTerminalWhole() const noexcept { return terminalWhole_ != 0; }
  bool isChannelStack() const noexcept { return channelStack_ != 0; }
  bool isPrototype() const noexcept { return prototype_ != 0; }
  bool isOutOfOrder() const noexcept { return outOfOrder_ != 0; }
  i32 getBypassStateId() const noexcept { return bypassStateId_; }
  bool isCompInput() const noexcept { return compInput_ != 0; }
  CAudioInputCombination getInputCombination() const noexcept { return inputCombination_; }

  // Makes the process of this declaration for an instance into *slot (a
  // process already there is deleted first). An error of a parameter filter
  // leaves the slot unchanged; an error of the process's init leaves the
  // process in the slot. The process keeps a copy of fullName.
  [[nodiscard]] CError* createProcess(CAudioProcessBase** slot, const CString& fullName,
                                      const CAudioInstanceContext* context, i32 group, i32 stackIndex,
                                      CAudioBufferPool* pool, bool stackChild, bool multibandChild) const;

  // A name relative to a process's full name, as
  // CAudioProcessBase::resolveParamName resolves it.
  static CString resolveName(const CString& name, const CString& base);

  //==== overrides
  // CObject::init, then the attributes; a negative "stack-index-shift" fails.
  [[nodiscard]] CError* init() override;
  // A new process of the declaration's own kind, not yet set up.
  [[nodiscard]] virtual CAudioProcessBase* makeProcess(const CString& fullName, const CAudioInstanceContext* context,
                                                       i32 group, i32 stackIndex, CAudioBufferPool* pool,
                                                       bool stackChild, bool multibandChild) const = 0;

private:
  static const CString& text(const CString* s) noexcept { return s != nullptr ? *s : emptyString; }
  [[nodiscard]] CError* registerOwned(CAudioProcessBase* process) const;

  const CString* multibandFreqParam_ = nullptr;
  const CString* multibandCountParam_ = nullptr;
  const CString* stackParam_ = nullptr;
  u8 stacked_ = 0;
  u8 smoothUpdate_ = 0;
  i32 stackIndexShift_ = 0;
  u8 multiband_ = 0;
  u8 terminalWhole_ = 0;
  u8 channelStack_ = 0;
  u8 prototype_ = 0;
  u8 outOfOrder_ = 0;
  i32 bypassStateId_ = 0;
  u8 compInput_ = 0;
  CAudioInputCombination inputCombination_ = CAudioInputCombination::kSum;
};

// Declarations whose process is a new P with nothing of its own to set up.
template <class P> class CAudioProcessDefOf : public CAudioProcessDefBase {
public:
  [[nodiscard]] CAudioProcessBase* makeProcess(const CString&, const CAudioInstanceContext*, i32, i32,
                                               CAudioBufferPool*, bool, bool) const override {
    return new P;
  }
};

} // namespace kel
