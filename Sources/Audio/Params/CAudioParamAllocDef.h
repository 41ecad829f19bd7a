#pragma once
// CAudioParamAllocDef ("audio:param-alloc"): a declaration, held by a process
// declaration of the shared tree, that says which parameter feeds which
// parameter slot of the process's signal-processing module and how the slot
// listens: to the process's own group and element or to all of them, and
// whether a change reaches the module through the process's cross-fade.
//
// Call sequence: made by the document loader under a process declaration;
// init reads and checks the attributes ("param-name" required, "index" 0 or
// more, the flags "use-all-groups", "use-all-elements", "is-smooth-update");
// afterwards the processing graph reads the fields when it binds the
// process's parameters. Nothing else calls the object.
//
// Ownership: a child of its process declaration in the shared tree. The
// parameter name is the text held by the "param-name" attribute, not a copy;
// declarations do not change their attributes after init. Threads: built on
// the loading thread; read-only afterwards, so any thread may read it.

#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParamAllocDef : public CObject {
public:
  CAudioParamAllocDef() = default;

  //==== fields (valid after a successful init)
  // The parameter's name relative to the process; empty before init.
  const CString& getParamName() const noexcept { return paramName_ != nullptr ? *paramName_ : emptyString; }
  // The module's parameter slot this parameter feeds (0 or more).
  i32 getIndex() const noexcept { return index_; }
  // The slot listens to every group instead of the process's own group.
  bool usesAllGroups() const noexcept { return useAllGroups_ != 0; }
  // The slot listens to every element instead of the process's own element.
  bool usesAllElements() const noexcept { return useAllElements_ != 0; }
  // A change reaching the slot goes through the process's cross-fade.
  bool isSmoothUpdate() const noexcept { return smoothUpdate_ != 0; }

  //==== overrides
  ~CAudioParamAllocDef() override = default;
  // CObject::init, then the attributes; an empty name or a negative index
  // fails, with a trace line naming this declaration.
  [[nodiscard]] CError* init() override;

private:
  const CString* paramName_ = nullptr; // the "param-name" attribute's text
  i32 index_ = 0;
  u8 useAllGroups_ = 0;
  u8 useAllElements_ = 0;
  u8 smoothUpdate_ = 0;
};

} // namespace kel
