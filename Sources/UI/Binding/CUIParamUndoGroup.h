#pragma once
// CUIParamUndoGroup: one undo record shared by the ui-params that a gesture
// changes together (a controller moving several parameters). It keeps one
// record open on the audio side at all times; the bridges of the ui-params
// added to it write their changes into that record, and commit submits it
// under a title built from the parameters that really changed (or removes it
// when nothing did), then opens the next one.
//
// Title: the first parameter name of the first group (group display names in
// text order) + " change" when that group lists one name or the caller gave
// no title, else the caller's title; then " (group)" for every group, unless
// no parameter taking part has groups.
//
// Ownership: a plain member of its owner; the ui-params and the client are
// not owned. Threads: user-interface thread only.

#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

class CUIParam;
class CParamInterfaceClient;
class CAudioInterfaceClient;

class CUIParamUndoGroup {
public:
  static constexpr u32 kNoId = 0xFFFFFFFFu;

  CUIParamUndoGroup() = default;
  CUIParamUndoGroup(const CUIParamUndoGroup&) = delete;
  CUIParamUndoGroup& operator=(const CUIParamUndoGroup&) = delete;

  // Keeps the client and opens the first record.
  void attach(CParamInterfaceClient* client);
  void addParam(CUIParam* uiParam);
  void commit(const CString& title);
  // commit with an empty title; the next record carries the merge flag.
  void restart();
  // Drops the record (the values stay changed) and opens the next one.
  void cancel();
  // Lets every bridge go and empties the list; the record stays open.
  void detachAll();

  u32 getUndoId() const noexcept { return undoId_; }
  i32 getParamCount() const noexcept { return uiParams_.count(); }

private:
  void close(bool submit, const CString& title);
  void openNext(bool merge);
  void releaseParams();

  CSmallArray<CUIParam*, 8 * sizeof(CUIParam*)> uiParams_;
  CParamInterfaceClient* client_ = nullptr;
  CTreeMap<CString, CStringList> titles_;
  bool isAllSingleGroup_ = true;
  u32 undoId_ = kNoId;
};

} // namespace kel
