#pragma once
// CAudioExtParamList ("audio:ext-param-list"): the instance's host-visible
// parameters in a fixed order; the position of an entry is its host
// parameter index.
//
// Call sequence: the object tree adds the "audio:ext-param" children in
// document order (onChildAdded collects them; other children are ignored);
// after the instance is built the wrapper walks getExtParams() and gives each
// entry its bridge and position (bindHostBridge does that in one call).
//
// Ownership: the entries are children of this object, owned by the tree; the
// list only points at them. Threads: built and read on the main thread.

#include "Audio/Params/CAudioExtParam.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioExtParamList : public CObject {
public:
  CAudioExtParamList() = default;
  ~CAudioExtParamList() override = default;

  const CPtrArray<CAudioExtParam>& getExtParams() const noexcept { return extParams_; }
  i32 count() const noexcept { return extParams_.count(); }
  CAudioExtParam* getExtParam(i32 hostIndex) const noexcept {
    return hostIndex >= 0 && hostIndex < extParams_.count() ? extParams_[hostIndex] : nullptr;
  }
  // Every entry gets bridge and its position as host index.
  void bindHostBridge(CAudioExtParamHostBridge* bridge) noexcept;

  //==== overrides
  // Appends an exposed parameter; any other child is ignored. Succeeds.
  [[nodiscard]] CError* onChildAdded(CObject* child) override;
  // Drops an exposed parameter from the list (order kept), then CObject's.
  [[nodiscard]] CError* removeChild(CObject* child) override;

private:
  CPtrArray<CAudioExtParam> extParams_;
};

// The creator rows of "audio:ext-param" and "audio:ext-param-list", ended by
// the null row; registered at start-up with CApplication::registerCreatorTable.
extern const CCreatorEntry kAudioExtParamCreatorTable[];

} // namespace kel
