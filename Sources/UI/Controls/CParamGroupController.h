#pragma once
// CParamGroupController (creator tag "ui:param-group-controller"): applies
// two whole-group operations to a fixed set of parameter bridges, each as
// one undo step of the interface client ("interface-client"), in the group
// the selector "group-selector" has chosen:
//   "copy-group-from"  every element of every bridge from the group named by
//                      the event's "text" (counted from 1; after the last ';'
//                      when it has one) into the selected group;
//   "reset-group"      every bridge back to its defaults.
// The undo titles name the groups (the client's group names) and the
// section ("title"): "Group 2 to 1 copy (Equalizer)", "Equalizer (1) reset".
//
// The bridge list is built once, from the children in declaration order: a
// child's "bridge" (a path from that child) adds one bridge; otherwise its
// "object" (a path from the controller) adds the whole list of another
// controller, which must have been built before.
//
// Ownership: the controller owns its bridge references, not the bridges.
// Threads: user-interface thread only.

#include "Core/Tree/CTarget.h"

namespace kel {

class CAudioInterfaceClient;
class CParamBridge;
class CParamGroupSelector;

class CParamGroupController : public CObject {
public:
  CParamGroupController() = default;
  ~CParamGroupController() override;

  // CObject's registration, then "copy-group-from", "group-change", "reset-group".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  // Always succeed, also when nothing was done.
  [[nodiscard]] virtual CError* onCopyGroupFrom(CAttrMap* data);
  [[nodiscard]] virtual CError* onGroupChange(CAttrMap* data);
  [[nodiscard]] virtual CError* onResetGroup();

  i32 getBridgeCount() const noexcept { return bridges_.count(); }
  CTarget<CParamBridge*>* getBridgeReference(i32 i) const noexcept { return bridges_[i]; }

private:
  void dropBridges();
  // The undo record's id for title, or kNoUndo.
  u32 openUndo(CAudioInterfaceClient* client, const CString& title);

  CPtrArray<CTarget<CParamBridge*>> bridges_;
  CTarget<CParamGroupSelector*> groupSelector_;
  CTarget<CAudioInterfaceClient*> client_;
};

} // namespace kel
