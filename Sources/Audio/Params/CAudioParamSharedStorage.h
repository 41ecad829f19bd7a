#pragma once
// CAudioParamSharedStorage ("audio:param-shared-storage"): a declaration that
// mirrors a parameter of a process in an entry of an application-data store,
// so that the value outlives the instance and is shared with the other
// instances (oversampling options, meter times, the interface palette).
//
// It sits directly under a process declaration or inside one of the
// process's "core:object" groups. The process declaration collects it; when a
// process is made, the collector binds the parameter named by
// getParamFullName(process path, process declaration) to the store and entry
// named here.
//
// Attributes: "param" (the parameter's name, required), "data-name" (the
// entry's name, required) and "storage-type", compared exactly: "local" this
// product's store, "group" the store of the maker's plug-in group, "global"
// the store of all the maker's products.
//
// Call sequence: made by the document loader; init reads and checks the
// attributes; afterwards the fields are only read.
// Ownership: a child in the shared tree. The two names are the texts held by
// the attributes, not copies; the store is one of the process-wide stores,
// not owned. Threads: built on the loading thread; read-only afterwards.

#include "Core/System/CAppData.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"

namespace kel {

class CAudioParamSharedStorage : public CObject {
public:
  CAudioParamSharedStorage() = default;

  //==== fields (valid after a successful init)
  // The parameter's name relative to the process or to its "core:object" group.
  const CString& getParamName() const noexcept { return paramName_ != nullptr ? *paramName_ : emptyString; }
  // The name of the application-data entry.
  const CString& getDataName() const noexcept { return dataName_ != nullptr ? *dataName_ : emptyString; }
  // The chosen store; null before a successful init.
  CAppData* getStore() const noexcept { return store_; }

  //==== naming
  // The full name of the mirrored parameter for a process at processPath made
  // from processDecl: processPath "." name when this declaration is a child
  // of processDecl, processPath "." group "." name when it sits in a
  // "core:object" group of it.
  CString getParamFullName(const CString& processPath, const CObject* processDecl) const;

  //==== overrides
  ~CAudioParamSharedStorage() override = default;
  // CObject::init, then "param", "data-name" and "storage-type" in that
  // order; the first one that is wrong fails, with a trace line naming this
  // declaration (fields set before stay).
  [[nodiscard]] CError* init() override;

private:
  const CString* paramName_ = nullptr; // the "param" attribute's text
  const CString* dataName_ = nullptr;  // the "data-name" attribute's text
  CAppData* store_ = nullptr;
};

} // namespace kel
