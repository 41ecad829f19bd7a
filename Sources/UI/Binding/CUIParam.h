#pragma once
// CUIParam (creator tag "ui:ui-param"): the user-interface side of one
// plug-in parameter, as its owner (a CUIParamUpdateHandler) sees it.
//
// The ui-param keeps the user interface's copy of the parameter's data blocks
// (by group and element) and passes its owner's changes on through its link
// to the plug-in parameter (CUIParamLink: the bridge "bridge" names carries
// it). A change is bracketed: beginChange opens the undo record, setData
// writes blocks, endChange sends them through the link and closes the record.
// Values that arrive from the parameter (receiveData) replace the copy and
// are handed to the owner's handleUIParam.
//
// The ui-param is active while it has a link; without one, changes stay in
// the copy and the owner treats the parameter as absent.
//
// Ownership: the ui-param owns its copy; the link is not owned.
// Threads: user-interface thread only.

#include "Core/CByteBuffer.h"
#include "Core/Tree/CObject.h"
#include "Core/CTreeMap.h"

namespace kel {

class CUIParam;
class CUIParamUpdateHandler;

// Where a ui-param's changes go: the plug-in parameter behind its bridge.
class CUIParamLink : public CCheckedObject {
public:
  // The changed blocks of one bracketed change, in the order they were set.
  virtual void sendChange(CUIParam& uiParam, i32 mode, i32 element, const CTreeMap<i64, CByteBuffer>& blocks) = 0;
};

class CUIParam : public CObject {
public:
  CUIParam() = default;
  ~CUIParam() override;

  //==== changes from the owner
  // Opens a change (mode and element as the undo record names them; element
  // -1: every element).
  void beginChange(i32 mode, i32 element);
  void setData(i32 group, i32 element, const CByteBuffer& bytes);
  // Sends what setData wrote since beginChange through the link and closes the change.
  void endChange();

  //==== values from the parameter
  // Replaces the copy of one block and tells the owner.
  [[nodiscard]] CError* receiveData(i32 group, i32 element, const CByteBuffer& bytes);
  // The copy of a block, or null when the parameter has none.
  const CByteBuffer* getData(i32 group, i32 element) const;

  //==== link
  // Connects (or with null disconnects) the parameter; the owner learns of
  // the change of activity.
  [[nodiscard]] CError* setLink(CUIParamLink* link);
  bool isActive() const noexcept { return link_ != nullptr; }
  CUIParamUpdateHandler* getHandler() const noexcept { return handler_; }
  // Changes sent since construction (for diagnostics and tests).
  i32 sentChangeCount() const noexcept { return sentChanges_; }

  //==== overrides
  // Takes the object "bridge" names as the link when it is one, then
  // registers with the owner when the owner is a CUIParamUpdateHandler.
  [[nodiscard]] CError* init() override;
  void onRelease() override;

private:
  static i64 key(i32 group, i32 element) noexcept {
    return (static_cast<i64>(group) << 32) | static_cast<u32>(element);
  }

  CUIParamUpdateHandler* handler_ = nullptr; // the owner, not owned
  CUIParamLink* link_ = nullptr;             // not owned
  CTreeMap<i64, CByteBuffer> data_;
  CTreeMap<i64, CByteBuffer> pending_;
  i32 changeMode_ = 0;
  i32 changeElement_ = -1;
  u8 changing_ = 0;
  i32 sentChanges_ = 0;
};

} // namespace kel
