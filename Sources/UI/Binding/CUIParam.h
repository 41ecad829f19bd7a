#pragma once
// CUIParam (creator tag "ui:ui-param"): the object through which its owner
// (a CUIParamUpdateHandler, its parent) reads, converts, edits and observes
// one value. The value comes from one of three sources:
//   bridge      "bridge" names a CParamBridge; element indices are shifted by
//               "element", the group is "group-selector" (a number, or the
//               path of a CParamGroupSelector whose selection it follows)
//   shared      "shared-attribute" names a CSharedAttribute holding the value
//               as text (its "shared-attribute-value" follows the store)
//   simple      "is-simple-attr": the value is the text of the ui-param's own
//               "shared-attribute-value", mapped between "simple-min-value"
//               and "simple-max-value" and 0..1
// Texts written in the last two modes carry four decimals.
//
// Edits are bracketed: beginChange ... setters ... endChange. The first setter
// of the outermost pair opens the undo record through the bridge, the
// outermost endChange submits it (unless cancelled).
//
// Notices to the handler: handleUIParam(this, offset, count), count 0 = every
// element; while postponing they collect and flushPendingUpdates delivers one
// per run of consecutive elements.
//
// A ui-param may instead be wired to a direct link (CUIParamLink, setLink):
// raw data blocks set through it are kept and sent whole at endChange. That
// is how the colour palette and its tool reach their parameter.
//
// Ownership: nothing owned but its own state; bridge, selector, shared
// attribute and handler are tree objects. Threads: user-interface thread only.

#include "Core/CByteBuffer.h"
#include "Core/CSmallArray.h"
#include "Core/CTreeMap.h"
#include "Core/Tree/CObject.h"

namespace kel {

class CUIParam;
class CUIParamUpdateHandler;
class CParamBridge;
class CParamGroupSelector;
class CSharedAttribute;

// A value vector: four components; those beyond the element size are 0.
struct CUIParamValue {
  f64 v[4] = {0.0, 0.0, 0.0, 0.0};
  CUIParamValue() = default;
  explicit CUIParamValue(f64 a, f64 b = 0.0, f64 c = 0.0, f64 d = 0.0) : v{a, b, c, d} {}
  f64& operator[](i32 i) { return v[i]; }
  f64 operator[](i32 i) const { return v[i]; }
};

// A direct link for raw data blocks (no bridge).
class CUIParamLink : public CCheckedObject {
public:
  // The changed blocks of one bracketed change, in the order they were set.
  virtual void sendChange(CUIParam& uiParam, i32 mode, i32 element, const CTreeMap<i64, CByteBuffer>& blocks) = 0;
};

class CUIParam : public CObject {
public:
  CUIParam() = default;
  ~CUIParam() override;

  // CObject's registration, then "bridge", "element", "shared-attribute-value",
  // "group-change" and "param-change".
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  //==== handlers
  [[nodiscard]] CError* attrBridge(CAttrValue& value);
  [[nodiscard]] CError* attrElement(CAttrValue& value);
  [[nodiscard]] CError* attrSharedAttributeValue(CAttrValue& value);
  [[nodiscard]] CError* onGroupChange(CAttrMap* record);
  [[nodiscard]] CError* onParamChange(CAttrMap* record);

  //==== queries (group -1: the current group)
  CUIParamValue getValue(i32 element, i32 group = -1);
  CUIParamValue getPlainValue(i32 element, i32 group = -1);
  void getValueText(i32 element, CString& out, i32 style = 0, i32 group = -1, i32 component = 0);
  f64 getDefaultValue(i32 element, i32 component = 0);
  f64 getDefaultPlainValue(i32 element, i32 component = 0);
  void getDefaultValueText(i32 element, CString& out, i32 component = 0, i32 style = 0);
  i32 getElementCount(i32 group = -1);
  i32 getComponentCount();
  f64 getMinValue(i32 component = 0);
  f64 getMaxValue(i32 component = 0);
  // Bridge mode: the raw data item of a component; direct link: the block
  // last set or received for that element of the current group. Null when none.
  const CByteBuffer* getData(i32 element, i32 component = 0);
  f64 plainToNormalizedClamped(i32 component, f64 value) const;
  // The converter's display value (dB for a gain, percent for a percent)
  // at a normalised value, and back, limited to the range: the pair that
  // round-trips. plainToNormalizedClamped takes the converter's real value
  // (an amplitude for a gain), not what normalizedToPlain gives.
  f64 normalizedToPlain(i32 component, f64 value) const;
  f64 displayToNormalized(i32 component, f64 value) const;
  bool checkActivity();

  //==== changes
  void beginChange(u8 mergeFlag, i32 element, const CSmallArray<i32>* groups, bool noUndo);
  // The form controls use: merge flag, element (-1 all), no groups, undo wanted.
  void beginChange(i32 mergeFlag, i32 element) { beginChange(static_cast<u8>(mergeFlag), element, nullptr, false); }
  void endChange(bool cancel = false);
  void setValue(i32 element, i32 group, const CUIParamValue& normalized);
  void setValues(i32 element, i32 count, const CUIParamValue* normalized, bool replacing, i32 group = -1);
  void setPlainValue(i32 element, i32 group, const CUIParamValue& plain);
  void setValueText(i32 element, const CString& text, i32 component = 0);
  void setData(i32 element, i32 component, const CByteBuffer& bytes);
  void resetValue(i32 element, bool withUndoRecord, bool resetFlag, i32 group = -1, i32 undoId = -1);
  void copyToGroup(i32 targetGroup);
  void copyFromGroup(i32 sourceGroup);
  void openPendingRecord();
  void postponeUpdates();
  [[nodiscard]] CError* flushPendingUpdates();

  //==== direct link
  [[nodiscard]] CError* setLink(CUIParamLink* link);
  // Replaces the copy of one block of the current group and tells the owner.
  [[nodiscard]] CError* receiveData(i32 group, i32 element, const CByteBuffer& bytes);
  i32 sentChangeCount() const noexcept { return sentChanges_; }

  //==== state
  bool isActive() const noexcept { return isActive_; }
  CUIParamUpdateHandler* getHandler() const noexcept { return handler_; }
  CParamBridge* getBridge() const noexcept { return bridge_; }
  // The selector named by "group-selector" (null for a fixed group number).
  CParamGroupSelector* getGroupSelector() const noexcept { return groupSelector_; }
  i32 getGroup() const noexcept { return group_; }
  i32 getElementOffset() const noexcept { return elementOffset_; }
  const CString& getValueTextOfSimple() const noexcept { return valueText_; }
  bool isPostponing() const noexcept { return isPostponing_; }
  bool isSimple() const noexcept { return isSimple_; }

private:
  static i64 key(i32 group, i32 element) noexcept {
    return (static_cast<i64>(group) << 32) | static_cast<u32>(element);
  }
  i32 groupOf(i32 group) const noexcept { return group < 0 ? group_ : group; }
  [[nodiscard]] CError* deliver(i32 offset, i32 count);
  [[nodiscard]] CError* lookUpBridge(CParamBridge*& out);
  void setSimpleValue(f64 v);
  [[nodiscard]] CError* setSimpleValueText(const CString& text);
  f64 simpleNumber() const;
  void clearRequest();
  void copyBetween(i32 from, i32 to);

  CParamBridge* bridge_ = nullptr;
  i32 elementOffset_ = 0;
  i32 group_ = 0;
  CParamGroupSelector* groupSelector_ = nullptr;
  CTreeMap<i32, u8> pendingUpdates_;
  bool isActive_ = false;
  bool isRecordOpen_ = false;
  bool isPostponing_ = false;
  bool isSimple_ = false;
  bool isUpdateOnAnyGroup_ = false;
  bool hasPendingRecord_ = false;
  u8 pendingMergeFlag_ = 0;
  bool pendingNoUndo_ = false;
  i32 pendingElement_ = -1;
  CSmallArray<i32, 16 * sizeof(i32)> pendingGroups_;
  CUIParamUpdateHandler* handler_ = nullptr;
  CSharedAttribute* sharedAttribute_ = nullptr;
  CString valueText_;
  f64 simpleMin_ = 0.0;
  f64 simpleMax_ = 1.0;
  i32 changeDepth_ = 0;
  bool started_ = false;

  // Direct link.
  CUIParamLink* link_ = nullptr;
  CTreeMap<i64, CByteBuffer> data_;
  CTreeMap<i64, CByteBuffer> linkPending_;
  i32 linkMode_ = 0;
  i32 linkElement_ = -1;
  i32 sentChanges_ = 0;
};

} // namespace kel
