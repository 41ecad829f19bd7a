#pragma once
// CParamBridge (creator tag "ui:param-bridge"): the user interface's copy of
// one audio parameter. "param" names the parameter (its full name), and
// "interface-client" the link end. The bridge listens to the parameter,
// keeps its information and values, converts between normalised, plain and
// text values with the parameter's converters, and sends every change as
// "change-param", every reset as "reset-param", with the undo record the
// change belongs to. Each change of its copy (its own or the audio side's)
// is announced as "param-change" with the ints "group", "element-offset",
// "element-count" and "is-replacing", which the ui-params follow.
//
// Until the audio side has described the parameter (hasInfo), every setter,
// reset and undo operation does nothing. When the description goes (the
// parameter is unlistened, or the audio side has none), "param-change" is
// announced for every group (9999, replacing), so that the ui-params see
// that they are no longer usable.
//
// Values that are not finite never leave the bridge: a write holding one is
// dropped whole, so the audio side and the copy keep the last good values.
//
// Ownership: owns the information and the copy; the client is not owned.
// Threads: user-interface thread only; the one-process connector runs the
// audio side's handling of a change before the setter returns.

#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CByteBuffer.h"
#include "Core/CSmallArray.h"
#include "Core/Tree/CObject.h"
#include "Other/Link/CAudioInterfaceClient.h"

namespace kel {

class CParamBridge : public CObject, public CParamInterfaceParamListener {
public:
  static constexpr u32 kNoId = CParamInterfaceClient::kNoId;
  // "group" of a change that concerns every group.
  static constexpr i32 kAllGroups = 9999;

  CParamBridge() = default;
  ~CParamBridge() override;

  // CObject's registration, then the attribute "param" and the event "reset".
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  [[nodiscard]] CError* init() override;
  // "unlisten-param" and "remove-undo-data" for a pending record, then CObject's.
  void onRelease() override;
  [[nodiscard]] CError* onParamInfo(CInputStream& in) override;
  void onParamValues(const CAudioParamChange& change) override;

  //==== handlers
  [[nodiscard]] CError* attrParam(CAttrValue& value);
  [[nodiscard]] CError* onReset(CAttrMap* record);

  //==== state
  bool hasInfo() const noexcept { return info_ != nullptr; }
  const CAudioParamInfo* getInfo() const noexcept { return info_; }
  const CAudioParamStorage& getCopy() const noexcept { return copy_; }
  u32 getListenId() const noexcept { return listenId_; }
  u32 getPendingUndoId() const noexcept { return pendingUndo_; }
  bool isModified() const noexcept { return modified_ != 0; }
  void setModified(bool on) noexcept { modified_ = on ? 1 : 0; }
  i32 getElementSize() const noexcept { return info_ != nullptr ? info_->getElementSize() : 0; }
  bool isSingleGroup() const noexcept { return info_ != nullptr && info_->isSingleGroup(); }
  CAudioInterfaceClient* getClient() const noexcept { return client_; }
  // The parameter's name as the user sees it (its visual name, else its full name).
  CString getParamName() const;

  //==== conversions (0 or empty without information)
  f64 normalizedToPlain(i32 c, f64 v) const;
  f64 normalizedToDisplay(i32 c, f64 v) const;
  // The inverse of normalizedToDisplay, the display value limited to the range first.
  f64 displayToNormalized(i32 c, f64 v) const;
  f64 plainToNormalized(i32 c, f64 v) const;
  f64 plainToNormalizedClamped(i32 c, f64 v) const;
  void valueToText(CString& out, i32 c, i32 precision, f64 v) const;
  void plainValueToText(CString& out, i32 c, i32 precision, f64 v) const;
  f64 textToPlain(const CString& text, i32 c, bool* ok = nullptr) const;
  f64 getMinValue(i32 c) const;
  f64 getMaxValue(i32 c) const;

  //==== reads
  // Normalised current value of each component into out (elementSize values).
  void getValues(i32 group, i32 element, f64* out) const;
  // Plain current values; returns the element size.
  i32 getPlainValues(i32 group, i32 element, f64* out) const;
  f64 getDefaultValue(i32 element, i32 c) const;
  f64 getDefaultPlainValue(i32 element, i32 c) const;
  i32 getElementCount(i32 group) const;
  void getValueText(i32 group, i32 element, i32 c, i32 precision, CString& out) const;
  // The raw data item the component refers to, or null.
  const CByteBuffer* getData(i32 group, i32 element, i32 c) const;

  //==== writes
  void setValue(i32 group, i32 element, const f64* normalized);
  // count vectors, four components apart.
  void setValues(i32 group, i32 offset, i32 count, const f64* normalized4, bool isReplacing);
  void setPlainValue(i32 group, i32 element, const f64* values);
  // The core setter: values holds count x elementSize plain values.
  void setPlainValues(i32 group, i32 offset, i32 count, const f64* values, bool isReplacing, bool notify);
  void setValueText(i32 group, i32 element, i32 c, const CString& text);
  void setData(i32 group, i32 element, i32 c, const CByteBuffer& bytes);
  void copyGroupValues(i32 source, i32 destination, u32 undoId);
  void resetValue(i32 group, i32 element, u32 undoId, bool createUndo, bool useFirstElement);

  //==== undo records
  // Opens the record the next changes join (skip: only clears the modified mark).
  void createUndo(i32 group, u8 flag, i32 element, const CSmallArray<i32>* groups, bool skip);
  void submitUndo();
  // Joins the record of that id (kNoId: forgets the pending one, nothing sent).
  void attachUndo(u32 undoId);

private:
  // A group the setters address: 0 for a single-group parameter; -1 stays.
  i32 effectiveGroup(i32 group) const noexcept;
  // Drops the information and the copy and, when there was information,
  // announces a whole-parameter "param-change".
  void forgetInfo();
  // The current (or default) plain values of one element.
  const f64* currentElement(i32 group, i32 element) const;
  void groupTitle(CString& out, i32 group, const CSmallArray<i32>* groups) const;

  u32 listenId_ = kNoId;
  u8 modified_ = 0;
  CAudioParamInfo* info_ = nullptr; // owned
  CAudioParamStorage copy_;
  u32 pendingUndo_ = kNoId;
  CAudioInterfaceClient* client_ = nullptr; // not owned
  bool started_ = false;
};

} // namespace kel
