#pragma once
// CSelectorGroupMinimal (creator tag "ui:selector-group-minimal2"): the
// compact selector of the current channel group. It keeps three things in
// step: the group selector "group-selector" (which holds the selection), the
// control array "value-selector" (whose drop-down lists the active groups of
// "audio-group-list", items "<label>;<group from 1>") and its own "hint",
// the declared template with every "%s" replaced by the channels of the
// current group ("audio-channel-list" joined with ", ", "N/A" for none).
//
// The selector tells the control array with "popup-result" {"index",
// "object-value-string": ";<group>", "is-internal": 1}; the array echoes the
// chosen item back as "popup-result" with "is-internal" still set, and only a
// pick by the user (no "is-internal") changes the group selector. A group the
// list does not name shows item 0, whose group then becomes the one shown.
//
// A missing group selector leaves the shown group alone ("update" and the
// start do nothing) and a user pick reaches no one; a missing group list
// reads as an empty one. A missing "value-selector" is an error of every
// update.
//
// Ownership: nothing owned. Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

namespace kel {

class CParamGroupSelector;
class CValueList;

class CSelectorGroupMinimal : public CView {
public:
  CSelectorGroupMinimal() = default;
  ~CSelectorGroupMinimal() override;

  // CView's registration, then the events "update" and "update-hint".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* onPopupResult(CAttrMap* data) override;
  [[nodiscard]] virtual CError* onUpdate();
  [[nodiscard]] virtual CError* onUpdateHint();

  [[nodiscard]] CError* selectGroup(i32 group, bool fromUser);

  i32 getCurrentGroup() const noexcept { return currentGroup_; }
  i32 getCurrentItem() const noexcept { return currentItem_; }

private:
  CTarget<CValueList*> channelList_;
  CTarget<CValueList*> groupList_;
  CString hintTemplate_;
  i32 currentGroup_ = -1;
  i32 currentItem_ = 0;
  CTarget<CParamGroupSelector*> groupSelector_;
};

} // namespace kel
