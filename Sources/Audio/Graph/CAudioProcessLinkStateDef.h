#pragma once
// CAudioProcessLinkStateDef: a link state of a container declaration. The
// value of its parameter (a full parameter name of the instance, not
// resolved against the container) selects which links of the container
// count: those whose state id equals it. No creator row makes it from a
// document yet; the container handles it all the same.
//
// Ownership: a child of its container declaration. Threads: built on the
// loading thread, read-only afterwards.

#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"

namespace kel {

class CAudioProcessLinkStateDef : public CObject {
public:
  CAudioProcessLinkStateDef() = default;
  ~CAudioProcessLinkStateDef() override = default;

  const CString& getParamName() const noexcept { return paramName_ != nullptr ? *paramName_ : emptyString; }

  // CObject::init, then "param", which must not be empty.
  [[nodiscard]] CError* init() override;

private:
  const CString* paramName_ = nullptr;
};

} // namespace kel
