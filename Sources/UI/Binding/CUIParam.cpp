/*
 * Connects an owner that is a CUIParamUpdateHandler to one source of values: a parameter bridge, a
 * shared attribute, its own attribute in simple mode, or a direct link. init finds the source and
 * registers with the handler; initChilds starts listening and delivers the first update. Later
 * changes arrive at the event and attribute handlers, which deliver them or, while isPostponing_
 * is set, collect them in pendingUpdates_ for flushPendingUpdates. Edits go the other way, through
 * setters between beginChange and endChange. checkActivity decides throughout whether the source
 * can be used and tells the handler when that changes.
 */
#include "UI/Binding/CUIParam.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/Tree/CSharedAttribute.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Support/FloatTolerance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kel {

namespace {

// A decimal number of the whole text (surrounding blanks allowed); false otherwise.
bool parseNumber(const CString& text, f64& out) {
  const std::string s = text.toStdString();
  if (s.empty())
    return false;
  // For any text but an empty one, out is overwritten even when the result is false, so a caller
  // must test the result before using the number.
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  while (end != nullptr && *end == ' ')
    ++end;
  return end != nullptr && *end == '\0' && end != s.c_str();
}

// The comparison is written negated so that a NaN range also counts as zero. Callers use this to
// guard a division by the range.
bool isZeroRange(f64 range) {
  return !(std::fabs(range) > std::fabs(range) * kEpsilon) || range == 0.0;
}

} // namespace

CUIParam::~CUIParam() = default;

// The two event names are the ones passed to listenObject in init, initChilds and attrBridge; they
// must stay the same in all these places or updates stop arriving.
void CUIParam::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("bridge"), &callMemberAttr<&CUIParam::attrBridge>);
  info->addAttrHandler(CString("element"), &callMemberAttr<&CUIParam::attrElement>);
  info->addAttrHandler(CString("shared-attribute-value"), &callMemberAttr<&CUIParam::attrSharedAttributeValue>);
  addMemberEvent<&CUIParam::onGroupChange>(info, "group-change");
  addMemberEvent<&CUIParam::onParamChange>(info, "param-change");
}

CError* CUIParam::lookUpBridge(CParamBridge*& out) {
  // Cleared first because callers pass bridge_ itself: a lookup that finds nothing thereby also
  // drops the previous bridge.
  out = nullptr;
  // A bridge the tree does not hold (yet) leaves the ui-param unbound: the
  // editor's document names bridges whose link is made later, and an owner
  // wired to a direct link works without one. An object of another class
  // is a fault of the document.
  const CString path(getAttrString("bridge"));
  if (path.isEmpty() || findObject(path) == nullptr)
    return nullptr;
  if (CError* error = findObjectByAttr(out, CString("bridge"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CUIParam::init() {
  KEL_TRY(CObject::init());
  isUpdateOnAnyGroup_ = getAttrBool("is-update-on-any-group");
  isSimple_ = getAttrBool("is-simple-attr");
  simpleMin_ = isSimple_ ? getAttrDouble("simple-min-value") : 0.0;
  simpleMax_ = isSimple_ ? getAttrDouble("simple-max-value") : 1.0;
  // The owner is the only receiver of updates, so one that does not implement the handler
  // interface is an error.
  handler_ = dynamic_cast<CUIParamUpdateHandler*>(getOwner());
  if (handler_ == nullptr)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");
  const CString sharedName(getAttrString("shared-attribute"));
  // A shared attribute takes precedence: when one is named, neither the bridge nor the group
  // selector is looked at.
  if (!sharedName.isEmpty()) {
    sharedAttribute_ = dynamic_cast<CSharedAttribute*>(findObject(sharedName));
    if (sharedAttribute_ == nullptr)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                           sharedName);
    isActive_ = true;
  } else {
    KEL_TRY(lookUpBridge(bridge_));
    elementOffset_ = getAttrInt("element");
    isActive_ = bridge_ != nullptr;
    const CString selector(getAttrString("group-selector"));
    bool isNumber = false;
    // A number in "group-selector" fixes the group for good. Other text names a selector object,
    // whose group is taken now and followed through its event; with no selector the group is 0.
    const i32 fixed = selector.parseInt(0, &isNumber);
    if (isNumber) {
      group_ = fixed;
    } else {
      if (CError* error = findObjectByAttr(groupSelector_, CString("group-selector"), false))
        return KEL_TRACE_CTX(error, getFullName());
      group_ = groupSelector_ != nullptr ? groupSelector_->getSelectedGroup() : 0;
      if (groupSelector_ != nullptr)
        listenObject(groupSelector_->getFullName(), CString("group-change"), CString("group-change"));
    }
  }
  // started_ is still false here, so this call only stores the text and delivers nothing. The copy
  // is needed because the handler takes a value it may change.
  const CAttrValue* own = findAttr(CString("shared-attribute-value"));
  if (own != nullptr) {
    CAttrValue copy(*own);
    KEL_TRY(attrSharedAttributeValue(copy));
  }
  // Registration comes before any notice of activity, so that the handler already knows the
  // ui-param the notice is about.
  KEL_TRY(handler_->registerUIParam(this));
  if (bridge_ != nullptr) {
    // Finding the bridge is not enough: it must have its info, and the element offset must not be
    // negative. With neither bridge nor shared attribute no notice is sent here; in simple mode
    // the first checkActivity reports the ui-param active.
    isActive_ = bridge_->hasInfo() && elementOffset_ >= 0;
    if (isActive_)
      KEL_TRY(handler_->notifyUIParamActivated(this));
    else
      KEL_TRY(handler_->notifyUIParamDeactivated(this));
  } else if (sharedAttribute_ != nullptr) {
    KEL_TRY(handler_->notifyUIParamActivated(this));
  }
  return nullptr;
}

CError* CUIParam::initChilds() {
  KEL_TRY(CObject::initChilds());
  // Until this is set, the attribute handlers only store what they are given. The 0, 0 delivered
  // below stands for a full update, not for an empty range.
  started_ = true;
  if (bridge_ != nullptr)
    listenObject(bridge_->getFullName(), CString("param-change"), CString("param-change"));
  KEL_TRY(deliver(0, 0));
  KEL_TRY(notifyListeners(CString("ui-param-ready"), kNotifyDirect));
  return nullptr;
}

void CUIParam::onRelease() {
  // The handler drops its reference before the base class goes on with the release. With handler_
  // null, a late event finds nobody to deliver to.
  if (handler_ != nullptr)
    handler_->forgetUIParam(this);
  handler_ = nullptr;
  CObject::onRelease();
}

CError* CUIParam::deliver(i32 offset, i32 count) {
  if (handler_ == nullptr)
    return nullptr;
  if (CError* error = handler_->handleUIParam(this, offset, count))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== handlers

CError* CUIParam::attrBridge(CAttrValue&) {
  // Before the start the attribute needs no handling, as init reads it itself, and a shared
  // attribute outranks a bridge.
  if (!started_ || handler_ == nullptr || sharedAttribute_ != nullptr)
    return nullptr;
  // The old bridge must be unlistened while bridge_ still points to it, because its full name is
  // needed.
  if (bridge_ != nullptr)
    unlistenObject(bridge_->getFullName(), CString("param-change"));
  KEL_TRY(lookUpBridge(bridge_));
  isActive_ = bridge_ != nullptr && bridge_->hasInfo() && elementOffset_ >= 0;
  // The notice goes out even if the activity is the same as before, since the bridge behind it may
  // be another one.
  if (isActive_)
    KEL_TRY(handler_->notifyUIParamActivated(this));
  else
    KEL_TRY(handler_->notifyUIParamDeactivated(this));
  KEL_TRY(deliver(0, 0));
  if (bridge_ != nullptr)
    listenObject(bridge_->getFullName(), CString("param-change"), CString("param-change"));
  return nullptr;
}

CError* CUIParam::attrElement(CAttrValue& value) {
  const i32 offset = value.getInt();
  if (offset == elementOffset_)
    return nullptr;
  // Stored even before the start. With a bridge, a negative offset makes the ui-param inactive at
  // the next checkActivity.
  elementOffset_ = offset;
  if (!started_)
    return nullptr;
  return deliver(0, 0);
}

CError* CUIParam::attrSharedAttributeValue(CAttrValue& value) {
  const CString text = value.getText();
  // "true" and "false" become "1" and "0" so that simpleNumber can read them as numbers; other
  // text is kept as it is.
  if (CString::equals(text, CString("true")))
    valueText_ = CString("1");
  else if (CString::equals(text, CString("false")))
    valueText_ = CString("0");
  else
    valueText_ = text;
  if (!started_ || handler_ == nullptr)
    return nullptr;
  if (isPostponing_) {
    // Key -1 marks a full update, which flushPendingUpdates puts above single elements.
    pendingUpdates_.findOrInsert(-1)->value = 1;
    return nullptr;
  }
  return deliver(0, 0);
}

// A missing record or an index that is not a number selects group -1. A repeated group ends here
// without an update.
CError* CUIParam::onGroupChange(CAttrMap* record) {
  bool ok = false;
  const i32 index = record != nullptr ? kel::getAttrString(*record, CString("index")).parseInt(-1, &ok) : -1;
  const i32 group = ok ? index : -1;
  if (group == group_)
    return nullptr;
  group_ = group;
  checkActivity();
  if (isPostponing_) {
    pendingUpdates_.findOrInsert(-1)->value = 1;
    return nullptr;
  }
  return deliver(0, 0);
}

CError* CUIParam::onParamChange(CAttrMap* record) {
  if (record == nullptr)
    return nullptr;
  const i32 group = kel::getAttrInt(*record, CString("group"));
  const bool replacing = kel::getAttrInt(*record, CString("is-replacing")) != 0;
  const i32 offset = kel::getAttrInt(*record, CString("element-offset"));
  const i32 count = replacing ? 0 : kel::getAttrInt(*record, CString("element-count"));
  const bool singleGroup = bridge_ != nullptr && bridge_->isSingleGroup();
  // A change in a foreign group is ignored, unless the ui-param follows any group or the bridge
  // has just one for all.
  if (group != CParamBridge::kAllGroups && group != group_ && !isUpdateOnAnyGroup_ && !singleGroup)
    return nullptr;
  checkActivity();
  if (isPostponing_) {
    if (count == 0)
      pendingUpdates_.findOrInsert(-1)->value = 1;
    // One key per element: offset 4 with count 3 records 4, 5 and 6. Repeated changes to an
    // element thus collapse into one entry.
    for (i32 e = offset; count > 0 && e < offset + count; ++e)
      pendingUpdates_.findOrInsert(e)->value = 1;
    return nullptr;
  }
  return deliver(replacing ? 0 : offset, count);
}

//==== queries

bool CUIParam::checkActivity() {
  // Getters and setters call this too, so a mere read can call back into the handler when the
  // state of the bridge has changed.
  bool active = false;
  if (sharedAttribute_ != nullptr || isSimple_)
    active = true;
  else if (bridge_ != nullptr)
    active = elementOffset_ >= 0 && bridge_->hasInfo();
  else
    active = link_ != nullptr;
  if (active != isActive_) {
    // Set before the notice, so that a handler that reads values from inside it finds no change
    // and does not start another notice.
    isActive_ = active;
    if (handler_ != nullptr)
      logAndDestroyError(active ? handler_->notifyUIParamActivated(this) : handler_->notifyUIParamDeactivated(this));
  }
  return isActive_;
}

f64 CUIParam::simpleNumber() const {
  f64 v = 0.0;
  return parseNumber(valueText_, v) ? v : 0.0;
}

CUIParamValue CUIParam::getValue(i32 element, i32 group) {
  CUIParamValue out;
  if (!checkActivity())
    return out;
  if (bridge_ != nullptr) {
    bridge_->getValues(groupOf(group), element + elementOffset_, out.v);
    return out;
  }
  const f64 v = simpleNumber();
  if (!isSimple_) {
    out[0] = v;
    return out;
  }
  // The value is scaled to 0..1: with a range of 20 to 120 the text "45" gives 25 / 100 = 0.25.
  // getPlainValue returns 45 for the same text.
  const f64 range = simpleMax_ - simpleMin_;
  if (isZeroRange(range))
    return out;
  out[0] = std::clamp((v - simpleMin_) / range, 0.0, 1.0);
  return out;
}

CUIParamValue CUIParam::getPlainValue(i32 element, i32 group) {
  CUIParamValue out;
  if (!checkActivity())
    return out;
  if (bridge_ != nullptr)
    bridge_->getPlainValues(groupOf(group), element + elementOffset_, out.v);
  else
    out[0] = simpleNumber();
  return out;
}

void CUIParam::getValueText(i32 element, CString& out, i32 style, i32 group, i32 component) {
  // Emptied first, so that an inactive ui-param yields empty text instead of the caller's old one.
  out = CString();
  if (!checkActivity())
    return;
  if (bridge_ != nullptr)
    bridge_->getValueText(groupOf(group), element + elementOffset_, std::max(component, 0), std::max(style, 0),
                          out); // a negative component asks for the first
  else
    out = valueText_;
}

// Defaults are asked of the bridge without checking activity. Simple and shared values have theirs
// in attributes, which resetValue reads.
f64 CUIParam::getDefaultValue(i32 element, i32 component) {
  return bridge_ != nullptr ? bridge_->getDefaultValue(element + elementOffset_, component) : 0.0;
}

f64 CUIParam::getDefaultPlainValue(i32 element, i32 component) {
  return bridge_ != nullptr ? bridge_->getDefaultPlainValue(element + elementOffset_, component) : 0.0;
}

void CUIParam::getDefaultValueText(i32 element, CString& out, i32 component, i32 style) {
  out = CString();
  if (bridge_ != nullptr)
    bridge_->plainValueToText(out, component, style, getDefaultPlainValue(element, component));
}

// A shared or simple value counts as one element. An inactive bridge, or a direct link alone,
// gives 0.
i32 CUIParam::getElementCount(i32 group) {
  if (sharedAttribute_ != nullptr || isSimple_)
    return 1;
  if (bridge_ == nullptr || !checkActivity())
    return 0;
  return bridge_->getElementCount(groupOf(group));
}

i32 CUIParam::getComponentCount() {
  if (sharedAttribute_ != nullptr || isSimple_)
    return 1;
  if (bridge_ == nullptr || !checkActivity())
    return 0;
  return bridge_->getElementSize();
}

// Simple mode reports 0 to 1 because getValue has already scaled the value; simpleMin_ and
// simpleMax_ do not show here.
f64 CUIParam::getMinValue(i32 component) {
  if (isSimple_)
    return 0.0;
  return bridge_ != nullptr && checkActivity() ? bridge_->getMinValue(component) : 0.0;
}

f64 CUIParam::getMaxValue(i32 component) {
  if (isSimple_)
    return 1.0;
  return bridge_ != nullptr && checkActivity() ? bridge_->getMaxValue(component) : 0.0;
}

const CByteBuffer* CUIParam::getData(i32 element, i32 component) {
  // Without a bridge the blocks kept by setData and receiveData are returned, found by group and
  // element; the component plays no part.
  if (bridge_ == nullptr)
    return data_.lookup(key(group_, element));
  if (!checkActivity())
    return nullptr;
  const i32 e = element + elementOffset_;
  // Elements past the end give null: with offset 2 and five elements, element 3 means 5 and is out
  // of range.
  if (e >= bridge_->getElementCount(group_))
    return nullptr;
  return bridge_->getData(group_, e, component);
}

f64 CUIParam::plainToNormalizedClamped(i32 component, f64 value) const {
  return bridge_ != nullptr ? bridge_->plainToNormalizedClamped(component, value) : 0.0;
}

f64 CUIParam::normalizedToPlain(i32 component, f64 value) const {
  return bridge_ != nullptr ? bridge_->normalizedToDisplay(component, value) : 0.0;
}

f64 CUIParam::displayToNormalized(i32 component, f64 value) const {
  return bridge_ != nullptr ? bridge_->displayToNormalized(component, value) : 0.0;
}

//==== changes

void CUIParam::clearRequest() {
  hasPendingRecord_ = false;
  pendingMergeFlag_ = 0;
  pendingElement_ = -1;
  pendingGroups_.setCount(0);
  pendingNoUndo_ = false;
}

void CUIParam::openPendingRecord() {
  // Creates the undo record at the first setter after beginChange, not in beginChange itself. The
  // request is then cleared even if the bridge was inactive, so later setters in the same change
  // do not create another.
  if (!hasPendingRecord_)
    return;
  if (bridge_ != nullptr && checkActivity()) {
    bridge_->createUndo(group_, pendingMergeFlag_, pendingElement_, &pendingGroups_, pendingNoUndo_);
    isRecordOpen_ = true;
  }
  clearRequest();
}

void CUIParam::beginChange(u8 mergeFlag, i32 element, const CSmallArray<i32>* groups, bool noUndo) {
  // Calls may nest. Only the outermost one sets the terms; inner ones just raise the depth, and
  // their arguments are ignored.
  if (changeDepth_ == 0) {
    hasPendingRecord_ = true;
    pendingMergeFlag_ = mergeFlag;
    pendingNoUndo_ = noUndo;
    pendingElement_ = element;
    // The groups are copied, since the caller's array is used only after this call has returned.
    pendingGroups_.setCount(0);
    if (groups != nullptr)
      for (i32 i = 0; i < groups->count(); ++i)
        pendingGroups_.add((*groups)[i]);
    linkMode_ = mergeFlag;
    linkElement_ = element;
    linkPending_.clear();
  }
  ++changeDepth_;
}

void CUIParam::endChange(bool cancel) {
  // An end without a begin is ignored, and only the end that brings the depth back to 0 has an
  // effect.
  if (changeDepth_ <= 0)
    return;
  --changeDepth_;
  if (changeDepth_ > 0)
    return;
  // The collected blocks go out in one call. A cancelled change sends none, but data_ keeps the
  // blocks.
  if (link_ != nullptr && !linkPending_.isEmpty() && !cancel) {
    link_->sendChange(*this, linkMode_, linkElement_, linkPending_);
    ++sentChanges_;
  }
  linkPending_.clear();
  if (!isRecordOpen_)
    return;
  if (!cancel && bridge_ != nullptr && checkActivity())
    bridge_->submitUndo();
  isRecordOpen_ = false;
  clearRequest();
}

void CUIParam::setValue(i32 element, i32 group, const CUIParamValue& normalized) {
  // The setters open the record before they write, so that createUndo runs while the bridge still
  // holds the old values.
  openPendingRecord();
  if (!checkActivity())
    return;
  if (bridge_ != nullptr)
    bridge_->setValue(groupOf(group), element + elementOffset_, normalized.v);
  else
    setSimpleValue(normalized[0]);
}

void CUIParam::setValues(i32 element, i32 count, const CUIParamValue* normalized, bool replacing, i32 group) {
  openPendingRecord();
  if (!checkActivity() || count < 1 || normalized == nullptr)
    return;
  if (bridge_ != nullptr) {
    // The bridge gets a bare f64 pointer and steps through it four at a time, so padding or
    // another member in CUIParamValue would shift the values.
    static_assert(sizeof(CUIParamValue) == 4 * sizeof(f64), "vectors are four components apart");
    bridge_->setValues(groupOf(group), element + elementOffset_, count, normalized[0].v, replacing);
  } else {
    setSimpleValue(normalized[0][0]);
  }
}

void CUIParam::setPlainValue(i32 element, i32 group, const CUIParamValue& plain) {
  openPendingRecord();
  if (!checkActivity())
    return;
  if (bridge_ != nullptr)
    bridge_->setPlainValue(groupOf(group), element + elementOffset_, plain.v);
  else
    setSimpleValue(plain[0]);
}

void CUIParam::setValueText(i32 element, const CString& text, i32 component) {
  openPendingRecord();
  if (!checkActivity())
    return;
  if (bridge_ != nullptr)
    bridge_->setValueText(group_, element + elementOffset_, component, text);
  else
    logAndDestroyError(setSimpleValueText(text));
}

void CUIParam::setData(i32 element, i32 component, const CByteBuffer& bytes) {
  openPendingRecord();
  if (bridge_ == nullptr) {
    // Direct link: the block is kept and goes out whole at endChange.
    data_.findOrInsert(key(group_, element))->value = bytes;
    // Only the latest block per group and element is kept for sending, so two writes within one
    // change go out as one. Outside a change the block is stored but not sent.
    if (changeDepth_ > 0)
      linkPending_.findOrInsert(key(group_, element))->value = bytes;
    return;
  }
  if (!checkActivity())
    return;
  bridge_->setData(group_, element + elementOffset_, component, bytes);
}

void CUIParam::setSimpleValue(f64 v) {
  // In simple mode v is a position from 0 to 1 in the range: 0.25 between 20 and 120 becomes 45
  // and is stored as "45.0000".
  if (isSimple_) {
    v = std::clamp(v, 0.0, 1.0);
    v = simpleMin_ + v * (simpleMax_ - simpleMin_);
  }
  // A NaN or infinite value is refused here, as it could not be turned into an integer below.
  if (!std::isfinite(v))
    return;
  const f64 scaled = v * 10000.0;
  char text[48];
  if (std::fabs(scaled) >= 9.0e18) {
    // Beyond 64-bit ten-thousandths: every digit there is whole already.
    std::snprintf(text, sizeof text, "%.4f", v);
    logAndDestroyError(setSimpleValueText(CString(text)));
    return;
  }
  // Rounds half away from zero to four decimals: -1.23456 gives n = -12346 and the text "-1.2346".
  const i64 n = static_cast<i64>(scaled >= 0.0 ? std::floor(scaled + 0.5) : -std::floor(0.5 - scaled));
  const i64 magnitude = n < 0 ? -n : n;
  // The sign is written on its own, because the whole part of -0.5 is 0 and would lose it. A value
  // that rounds to 0 gets no minus.
  std::snprintf(text, sizeof text, "%s%lld.%04lld", n < 0 ? "-" : "", static_cast<long long>(magnitude / 10000),
                static_cast<long long>(magnitude % 10000));
  logAndDestroyError(setSimpleValueText(CString(text)));
}

CError* CUIParam::setSimpleValueText(const CString& text) {
  if (sharedAttribute_ != nullptr) {
    KEL_TRY(sharedAttribute_->storeValue(text));
    return nullptr;
  }
  if (!isSimple_)
    return nullptr;
  KEL_TRY(setAttrText(CString("shared-attribute-value"), text));
  // Stored before the listeners are called, so that one reading back gets the new text.
  valueText_ = text;
  KEL_TRY(notifyListeners(CString("value-changed"), kNotifyDirect));
  return nullptr;
}

void CUIParam::resetValue(i32 element, bool withUndoRecord, bool resetFlag, i32 group, i32 undoId) {
  if (bridge_ != nullptr && checkActivity()) {
    // A negative undo id stands for none and is passed on as kNoId.
    bridge_->resetValue(groupOf(group), element + elementOffset_,
                        undoId < 0 ? CParamBridge::kNoId : static_cast<u32>(undoId), withUndoRecord, resetFlag);
    return;
  }
  f64 def = sharedAttribute_ != nullptr ? sharedAttribute_->getAttrDouble("def-value")
                                        : getAttrDouble("simple-def-value");
  if (isSimple_) {
    // setSimpleValue expects 0..1 in simple mode, so the default is scaled down first: 45 between
    // 20 and 120 goes in as 0.25 and is stored as 45 again.
    const f64 range = simpleMax_ - simpleMin_;
    def = isZeroRange(range) ? 0.0 : std::clamp((def - simpleMin_) / range, 0.0, 1.0);
  }
  if (sharedAttribute_ != nullptr || isSimple_)
    setSimpleValue(def);
}

void CUIParam::copyBetween(i32 from, i32 to) {
  if (from == to || bridge_ == nullptr || !checkActivity())
    return;
  // The record for the target group is opened before its values are overwritten. The copy takes
  // the group's elements from 0 on, without regard to elementOffset_.
  bridge_->createUndo(to, 0, -1, nullptr, false);
  const i32 count = bridge_->getElementCount(from);
  CSmallArray<CUIParamValue, 2 * sizeof(CUIParamValue)> values;
  values.setCount(count);
  for (i32 e = 0; e < count; ++e) {
    values[e] = CUIParamValue();
    bridge_->getValues(from, e, values[e].v);
  }
  // With no elements there is no values[0] to point to, so the write is skipped.
  if (count > 0)
    bridge_->setValues(to, 0, count, values[0].v, true);
  bridge_->submitUndo();
}

void CUIParam::copyToGroup(i32 targetGroup) {
  copyBetween(group_, targetGroup);
}

void CUIParam::copyFromGroup(i32 sourceGroup) {
  if (sourceGroup == group_)
    return;
  copyBetween(sourceGroup, group_);
}

void CUIParam::postponeUpdates() {
  // A second call must not clear what has been collected since the first.
  if (isPostponing_)
    return;
  isPostponing_ = true;
  pendingUpdates_.clear();
}

CError* CUIParam::flushPendingUpdates() {
  if (!isPostponing_)
    return nullptr;
  // Reset before delivering, so that changes set off by the handler are delivered at once and not
  // added to the map being walked.
  isPostponing_ = false;
  // A full update covers any single elements, so one delivery is enough.
  if (pendingUpdates_.lookup(-1) != nullptr) {
    KEL_TRY(deliver(0, 0));
    pendingUpdates_.clear();
    return nullptr;
  }
  auto* n = pendingUpdates_.first();
  while (n != nullptr) {
    const i32 first = n->key;
    i32 count = 1;
    auto* next = pendingUpdates_.next(n);
    // Neighbouring elements are joined into runs: keys 3, 4, 5 and 9 give deliver(3, 3) and
    // deliver(9, 1). This relies on the map returning its keys in ascending order.
    while (next != nullptr && next->key == first + count) {
      ++count;
      next = pendingUpdates_.next(next);
    }
    KEL_TRY(deliver(first, count));
    n = next;
  }
  pendingUpdates_.clear();
  return nullptr;
}

//==== direct link

CError* CUIParam::setLink(CUIParamLink* link) {
  link_ = link;
  // The link decides the activity only when there is no other source; otherwise it is just stored.
  if (bridge_ == nullptr && sharedAttribute_ == nullptr && !isSimple_) {
    const bool active = link_ != nullptr;
    if (active != isActive_) {
      isActive_ = active;
      if (handler_ != nullptr)
        KEL_TRY(active ? handler_->notifyUIParamActivated(this) : handler_->notifyUIParamDeactivated(this));
    }
  }
  return nullptr;
}

CError* CUIParam::receiveData(i32 group, i32 element, const CByteBuffer& bytes) {
  // The block is not added to linkPending_, so what came from the link is not sent back at
  // endChange.
  data_.findOrInsert(key(group, element))->value = bytes;
  return deliver(element, 1);
}

} // namespace kel
