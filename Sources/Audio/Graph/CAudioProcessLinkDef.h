#pragma once
// CAudioProcessLinkDef ("audio:process-link"): a link of a container
// declaration from an output port of one child ("src") to an input port of
// another ("dst"). An end is a child's name, optionally "/" and a port
// number (decimal, or hexadecimal after "0x", "#" or "$"); "*" names the
// container itself (its input as a source, its output as a destination).
// The link counts only while its "state-id" is active in the container (-1:
// always) and none of its "bypass-state-id" states (a blank-separated list)
// holds.
//
// Call sequence: made by the document loader under a container declaration;
// init parses and checks the ends and ids; the container reads the fields
// at every rebuild of its graph and looks the names up only then.
//
// Ownership: a child of its container declaration in the shared tree.
// Threads: built on the loading thread, read-only afterwards.

#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioProcessLinkDef : public CObject {
public:
  static constexpr i32 kAlwaysActive = -1;

  CAudioProcessLinkDef() = default;
  ~CAudioProcessLinkDef() override = default;

  //==== fields (valid after a successful init)
  const CString& getSrcName() const noexcept { return srcName_; }
  i32 getSrcPort() const noexcept { return srcPort_; }
  const CString& getDstName() const noexcept { return dstName_; }
  i32 getDstPort() const noexcept { return dstPort_; }
  i32 getStateId() const noexcept { return stateId_; }
  const CSmallArray<i32, 8 * sizeof(i32)>& getBypassStateIds() const noexcept { return bypassStateIds_; }

  //==== overrides
  [[nodiscard]] CError* init() override;

private:
  CString srcName_;
  i32 srcPort_ = 0;
  CString dstName_;
  i32 dstPort_ = 0;
  i32 stateId_ = kAlwaysActive;
  CSmallArray<i32, 8 * sizeof(i32)> bypassStateIds_;
};

} // namespace kel
