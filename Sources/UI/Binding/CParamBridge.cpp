/*
 * Connects one named parameter of the interface client to listeners in the object tree. The client
 * delivers a description (info_) and then value changes, which are applied to a local copy (copy_)
 * and announced as "param-change"; reads are answered from that copy, or from defaults where it
 * has no element. Value, text and data edits meet in setPlainValues(), which limits them, sends
 * them to the client and can apply them locally at once. Group copies and resets go to the client
 * directly. An edit that should be undoable is framed by createUndo() or attachUndo() before it
 * and submitUndo() after it, with pendingUndo_ tying the writes to the record.
 */
#include "UI/Binding/CParamBridge.h"

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Link/CParamInterface.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

void setIntIn(CAttrMap& record, const char* name, i32 value) {
  record.findOrInsert(CString(name))->value.setInt(value);
}

} // namespace

// The bridge owns the description. Unlike forgetInfo(), this announces nothing.
CParamBridge::~CParamBridge() {
  delete info_;
}

void CParamBridge::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  info->addAttrHandler(CString("param"), &callMemberAttr<&CParamBridge::attrParam>);
  addMemberEvent<&CParamBridge::onReset>(info, "reset");
}

CError* CParamBridge::init() {
  KEL_TRY(CObject::init());
  client_ = nullptr;
  if (CError* error = findObjectByAttr(client_, CString("interface-client"), false))
    return KEL_TRACE_CTX(error, getFullName());
  // From here on attrParam() acts. A "param" set earlier was ignored because the client was not
  // yet looked up, so the stored attribute is applied now, through a copy because attrParam()
  // takes a modifiable value.
  started_ = true;
  CAttrValue* param = findAttr(CString("param"));
  if (param != nullptr) {
    CAttrValue copy(*param);
    KEL_TRY(attrParam(copy));
  }
  return nullptr;
}

// The client was given this object as a listener, so listening must end before the base class
// releases it. An undo record still pending is removed, not submitted. Clearing both ids keeps a
// second call from handing them back again.
void CParamBridge::onRelease() {
  if (client_ != nullptr) {
    if (listenId_ != kNoId)
      client_->unlistenParam(listenId_);
    if (pendingUndo_ != kNoId)
      client_->removeUndoData(pendingUndo_);
  }
  listenId_ = kNoId;
  pendingUndo_ = kNoId;
  CObject::onRelease();
}

// Switching parameters ends the old listening and forgets the old description before the new name
// is tried. An empty name, or a pointer value, therefore leaves the bridge without a parameter,
// and so does a failed listenParam(), since listenId_ is set only on success.
CError* CParamBridge::attrParam(CAttrValue& value) {
  if (!started_)
    return nullptr;
  const CString name = value.kind() == CAttrValue::kKindPointer ? CString() : CString(value.getText());
  if (listenId_ != kNoId && client_ != nullptr)
    client_->unlistenParam(listenId_);
  listenId_ = kNoId;
  forgetInfo();
  if (name.isEmpty() || client_ == nullptr)
    return nullptr;
  u32 id = kNoId;
  if (CError* error = client_->listenParam(name, this, id))
    return KEL_TRACE_CTX(error, getFullName());
  listenId_ = id;
  return nullptr;
}

CError* CParamBridge::onReset(CAttrMap* record) {
  if (info_ == nullptr || record == nullptr)
    return nullptr;
  const i32 group = kel::getAttrInt(*record, CString("group"));
  const i32 element = kel::getAttrInt(*record, CString("element"));
  bool ok = false;
  const CString& undoText = kel::getAttrString(*record, CString("undo-id"));
  // The id arrives as text: "7" selects record 7, while "-3" or text that does not parse becomes
  // kNoId, which leaves the choice of record to resetValue().
  const i32 undo = undoText.parseInt(-1, &ok);
  resetValue(group, element, ok && undo >= 0 ? static_cast<u32>(undo) : kNoId,
             kel::getAttrBool(*record, CString("do-create-undo")),
             kel::getAttrBool(*record, CString("use-first-element")));
  return nullptr;
}

// The stream starts with a flag; zero means that there is no parameter, and nothing more is read.
CError* CParamBridge::onParamInfo(CInputStream& in) {
  u32 hasInfo = 0;
  KEL_TRY(in.readLE(hasInfo));
  if (hasInfo == 0) {
    forgetInfo();
    return nullptr;
  }
  if (CError* error = CAudioParamInfo::createAndLoad(&info_, in))
    return KEL_TRACE_CTX(error, getFullName());
  // The held values belong to the previous description and its layout, so they are dropped before
  // the new layout is set. Changes are accepted only in that layout.
  copy_.clear();
  copy_.setLayout(info_->getLayout());
  return nullptr;
}

// Called for changes from the client and, by setPlainValues(), for the bridge's own. A change
// without a description, or in another layout, is ignored because its numbers could not be matched
// to elements. The copy is updated before the announcement, so listeners read the new values.
void CParamBridge::onParamValues(const CAudioParamChange& change) {
  if (info_ == nullptr || !(change.getLayout() == info_->getLayout()))
    return;
  copy_.applyChange(change);
  CAttrMap record;
  setIntIn(record, "group", change.group);
  setIntIn(record, "element-offset", change.first);
  setIntIn(record, "element-count", change.count);
  setIntIn(record, "is-replacing", change.resize ? 1 : 0);
  logAndDestroyError(notifyListeners(CString("param-change"), &record, kNotifyDirect));
}

// Does nothing when there is no description, so each loss is announced once. info_ is already null
// when listeners are told, so their conversions through the bridge give 0.0.
void CParamBridge::forgetInfo() {
  if (info_ == nullptr)
    return;
  delete info_;
  info_ = nullptr;
  copy_.clear();
  // The ui-params learn that the parameter is gone from a whole-parameter
  // change, on which they recompute their activity.
  CAttrMap record;
  setIntIn(record, "group", kAllGroups);
  setIntIn(record, "element-offset", 0);
  setIntIn(record, "element-count", 0);
  setIntIn(record, "is-replacing", 1);
  logAndDestroyError(notifyListeners(CString("param-change"), &record, kNotifyDirect));
}

CString CParamBridge::getParamName() const {
  if (info_ == nullptr)
    return CString();
  return info_->getVisualName().isEmpty() ? info_->getFullName() : info_->getVisualName();
}

//==== conversions

f64 CParamBridge::normalizedToPlain(i32 c, f64 v) const {
  // c is the component within an element. Without a description or a converter this gives 0.0, as
  // the three conversions below do, so callers need no check of their own.
  const CAudioParamConverter* converter = info_ != nullptr ? info_->getConverter(c) : nullptr;
  return converter != nullptr ? converter->normalizedToReal(*info_, c, v) : 0.0;
}

f64 CParamBridge::normalizedToDisplay(i32 c, f64 v) const {
  const CAudioParamConverter* converter = info_ != nullptr ? info_->getConverter(c) : nullptr;
  return converter != nullptr ? converter->normalizedToDisplay(*info_, c, v) : 0.0;
}

f64 CParamBridge::displayToNormalized(i32 c, f64 v) const {
  const CAudioParamConverter* converter = info_ != nullptr ? info_->getConverter(c) : nullptr;
  return converter != nullptr ? converter->displayToNormalized(*info_, c, v) : 0.0;
}

f64 CParamBridge::plainToNormalized(i32 c, f64 v) const {
  const CAudioParamConverter* converter = info_ != nullptr ? info_->getConverter(c) : nullptr;
  return converter != nullptr ? converter->realToNormalized(*info_, c, v) : 0.0;
}

// Limits in plain units before converting, so the converter is not handed a value outside the
// parameter's range.
f64 CParamBridge::plainToNormalizedClamped(i32 c, f64 v) const {
  if (info_ == nullptr)
    return 0.0;
  return plainToNormalized(c, CAudioParamConverter::limitToRange(*info_, c, v));
}

void CParamBridge::valueToText(CString& out, i32 c, i32 precision, f64 v) const {
  plainValueToText(out, c, precision, normalizedToPlain(c, v));
}

void CParamBridge::plainValueToText(CString& out, i32 c, i32 precision, f64 v) const {
  const CAudioParamConverter* converter = info_ != nullptr ? info_->getConverter(c) : nullptr;
  // The copy's data items are passed along because the value of a string or raw parameter is an id
  // into them, not the content. A negative precision counts as 0.
  out = converter != nullptr ? converter->realToText(*info_, c, copy_.getDataItems(), std::max(precision, 0), v)
                             : CString();
}

// ok may be null. The typed number is limited to the range after parsing, so an entry beyond the
// range is not reported as an error here.
f64 CParamBridge::textToPlain(const CString& text, i32 c, bool* ok) const {
  const CAudioParamConverter* converter = info_ != nullptr ? info_->getConverter(c) : nullptr;
  if (converter == nullptr) {
    if (ok != nullptr)
      *ok = false;
    return 0.0;
  }
  return CAudioParamConverter::limitToRange(*info_, c, converter->typedTextToReal(*info_, c, text, ok));
}

f64 CParamBridge::getMinValue(i32 c) const {
  return info_ != nullptr ? CAudioParamConverter::rangeMin(*info_, c) : 0.0;
}

f64 CParamBridge::getMaxValue(i32 c) const {
  return info_ != nullptr ? CAudioParamConverter::rangeMax(*info_, c) : 0.0;
}

//==== reads

i32 CParamBridge::effectiveGroup(i32 group) const noexcept {
  // A parameter with a single group maps group 3 to 0, so callers may pass their own group number.
  // -1 is kept as it is, because a reset passes it on to the client.
  if (isSingleGroup() && group != -1)
    return 0;
  return group;
}

// Elements lie one after another, so with three components element 2 starts at index 6. An element
// the copy does not have is read from the defaults, the copy's own if it has some, else the
// description's. The pointer leads into that storage and must not be kept across a change.
const f64* CParamBridge::currentElement(i32 group, i32 element) const {
  const i32 size = getElementSize();
  if (size <= 0 || element < 0)
    return nullptr;
  if (group >= 0 && group < copy_.getGroupCount() && element < copy_.getElementCount(group)) {
    const f64* values = copy_.getGroupValues(group);
    if (values != nullptr)
      return values + static_cast<i64>(element) * size;
  }
  const CAudioParamStorage& defaults = copy_.getDefaultCount() > 0 ? copy_ : info_->defaultValues();
  return defaults.getDefaultElement(element);
}

// out must have room for getElementSize() numbers. They are normalized; a missing element gives
// zeros.
void CParamBridge::getValues(i32 group, i32 element, f64* out) const {
  const i32 size = getElementSize();
  const f64* values = currentElement(effectiveGroup(group), element);
  for (i32 c = 0; c < size; ++c)
    out[c] = values != nullptr ? plainToNormalized(c, values[c]) : 0.0;
}

// As getValues() but in plain units; the return value is the number of components written.
i32 CParamBridge::getPlainValues(i32 group, i32 element, f64* out) const {
  const i32 size = getElementSize();
  const f64* values = currentElement(effectiveGroup(group), element);
  for (i32 c = 0; c < size; ++c)
    out[c] = values != nullptr ? values[c] : 0.0;
  return size;
}

f64 CParamBridge::getDefaultPlainValue(i32 element, i32 c) const {
  if (info_ == nullptr || c < 0 || c >= getElementSize())
    return 0.0;
  const CAudioParamStorage& defaults = copy_.getDefaultCount() > 0 ? copy_ : info_->defaultValues();
  // A negative element reads the default of element 0.
  const f64* values = defaults.getDefaultElement(std::max(element, 0));
  return values != nullptr ? values[c] : 0.0;
}

f64 CParamBridge::getDefaultValue(i32 element, i32 c) const {
  // Without a parameter the default is the middle of the normalized range, not 0.
  if (info_ == nullptr)
    return 0.5;
  return plainToNormalized(c, getDefaultPlainValue(element, c));
}

// A group of -1 stays negative after mapping and so counts 0 elements, even for a single-group
// parameter.
i32 CParamBridge::getElementCount(i32 group) const {
  group = effectiveGroup(group);
  if (info_ == nullptr || group < 0 || group >= copy_.getGroupCount())
    return 0;
  return copy_.getElementCount(group);
}

void CParamBridge::getValueText(i32 group, i32 element, i32 c, i32 precision, CString& out) const {
  // Cleared first, so every early exit leaves an empty text and not the caller's old one.
  out = CString();
  if (info_ == nullptr || c < 0 || c >= getElementSize())
    return;
  const f64* values = currentElement(effectiveGroup(group), element);
  if (values != nullptr)
    plainValueToText(out, c, precision, values[c]);
}

const CByteBuffer* CParamBridge::getData(i32 group, i32 element, i32 c) const {
  if (info_ == nullptr || c < 0 || c >= getElementSize() || info_->getDataType() != kAudioParamRaw)
    return nullptr;
  const f64* values = currentElement(effectiveGroup(group), element);
  if (values == nullptr)
    return nullptr;
  // The value is only an id, and the bytes behind it may be held by the copy or, for a default, by
  // the description. The copy is used if it knows the id; otherwise the storage is chosen by
  // whether the element is present. The result points into that storage and is not the caller's to
  // free.
  const CAudioParamStorage& holder =
      (effectiveGroup(group) >= 0 && element < getElementCount(group)) ? copy_ : info_->defaultValues();
  const CAudioParamData& items = copy_.getDataItems().contains(CAudioParamStorage::valueToId(values[c]))
                                     ? copy_.getDataItems()
                                     : holder.getDataItems();
  return &items.getRaw(CAudioParamStorage::valueToId(values[c]));
}

//==== writes

void CParamBridge::setValue(i32 group, i32 element, const f64* normalized) {
  setValues(group, element, 1, normalized, false);
}

// The input always has four numbers per element, whatever the element size, while the plain run is
// packed. With two components, element 1 is read from indexes 4 and 5 and written to 2 and 3. A
// count of 0 does nothing, even when replacing.
void CParamBridge::setValues(i32 group, i32 offset, i32 count, const f64* normalized4, bool isReplacing) {
  if (info_ == nullptr || count <= 0)
    return;
  const i32 size = getElementSize();
  CSmallArray<f64, 16 * sizeof(f64)> plain;
  plain.setCount(count * size);
  for (i32 k = 0; k < count; ++k) {
    for (i32 c = 0; c < size; ++c) {
      f64 n = normalized4[k * 4 + c];
      // NaN stays NaN here and is refused by the core setter.
      n = n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
      plain[k * size + c] = normalizedToPlain(c, n);
    }
  }
  setPlainValues(group, offset, count, plain.data(), isReplacing, true);
}

void CParamBridge::setPlainValue(i32 group, i32 element, const f64* values) {
  setPlainValues(group, element, 1, values, false, true);
}

void CParamBridge::setPlainValues(i32 group, i32 offset, i32 count, const f64* values, bool isReplacing,
                                  bool notify) {
  // Writes need one definite group, so -1 is refused below, after the mapping.
  if (info_ == nullptr || client_ == nullptr || count <= 0 || offset < 0)
    return;
  group = effectiveGroup(group);
  if (group < 0)
    return;
  const i32 size = getElementSize();
  // The whole run is checked before anything is changed: one bad number discards the write and
  // leaves modified_ as it was.
  for (i32 k = 0; k < count * size; ++k) {
    if (!std::isfinite(values[k])) {
      logMessage("CParamBridge: a value that is not finite was not sent", true);
      return;
    }
  }
  modified_ = 1;
  const i32 present = getElementCount(group);
  // A change may not leave a hole. With 2 elements present, an offset of 5 and a count of 1, first
  // is 2 and total is 4: elements 2, 3 and 4 get defaults and 5 gets the given value.
  const i32 first = offset <= present ? offset : present;
  const i32 total = count + (offset - first);
  CSmallArray<f64, 16 * sizeof(f64)> run;
  run.setCount(total * size);
  // Elements between the present end and the offset are filled with their defaults.
  for (i32 e = first; e < offset; ++e)
    for (i32 c = 0; c < size; ++c)
      run[(e - first) * size + c] = getDefaultPlainValue(e, c);
  for (i32 k = 0; k < count * size; ++k) {
    const i32 c = k % size;
    // std::clamp needs its lower bound first, so the ends are sorted in case a range runs
    // downwards.
    const f64 lo = std::min(getMinValue(c), getMaxValue(c));
    const f64 hi = std::max(getMinValue(c), getMaxValue(c));
    run[(offset - first) * size + k] = std::clamp(values[k], lo, hi);
  }
  CAudioParamChange change;
  change.group = group;
  change.first = first;
  change.count = total;
  change.resize = isReplacing;
  change.source = this;
  change.setLayout(info_->getLayout());
  // The change only points at the local run and the copy's data items, so it is valid no longer
  // than this call.
  change.values = run.data();
  change.dataItems = &copy_.getDataItems();
  // pendingUndo_ is kNoId when no record is open.
  client_->changeParam(listenId_, change, pendingUndo_);
  // Applies the change to the copy and tells listeners at once; without notify the copy is not
  // touched here.
  if (notify)
    onParamValues(change);
  if (CParamInterfaceClientConnector* connector = client_->getConnector())
    logAndDestroyError(connector->receive());
}

void CParamBridge::setValueText(i32 group, i32 element, i32 c, const CString& text) {
  if (info_ == nullptr || c < 0 || c >= getElementSize())
    return;
  f64 current[4] = {0, 0, 0, 0};
  // A write covers the whole element, so the other components are read first and sent back
  // unchanged. The four slots are the most an element may have here.
  getPlainValues(group, element, current);
  if (info_->getDataType() == kAudioParamString) {
    // The text goes into the copy's data items and its id becomes the value; setPlainValues()
    // passes the same items along, so the id can be resolved.
    current[c] = static_cast<f64>(copy_.getDataItems().addString(text));
  } else if (info_->getDataType() == kAudioParamFloat) {
    bool ok = false;
    const f64 v = textToPlain(text, c, &ok);
    if (!ok)
      return;
    current[c] = v;
  } else {
    return;
  }
  setPlainValues(group, element, 1, current, false, true);
}

void CParamBridge::setData(i32 group, i32 element, i32 c, const CByteBuffer& bytes) {
  if (info_ == nullptr || c < 0 || c >= getElementSize() || info_->getDataType() != kAudioParamRaw)
    return;
  f64 current[4] = {0, 0, 0, 0};
  getPlainValues(group, element, current);
  CByteBuffer block(bytes);
  // As with strings, the component receives the id of the stored block, not the bytes.
  current[c] = static_cast<f64>(copy_.getDataItems().addRaw(block));
  setPlainValues(group, element, 1, current, false, true);
}

// Replaces the whole destination group, using the caller's undo record and not the pending one. A
// source group beyond those in the copy sends a replacing change with no elements. Single-group
// parameters have nothing to copy between.
void CParamBridge::copyGroupValues(i32 source, i32 destination, u32 undoId) {
  if (info_ == nullptr || client_ == nullptr || isSingleGroup() || source < 0 || destination < 0)
    return;
  const i32 count = source < copy_.getGroupCount() ? copy_.getElementCount(source) : 0;
  CAudioParamChange change;
  change.group = destination;
  change.first = 0;
  change.count = count;
  change.resize = true;
  change.source = this;
  change.setLayout(info_->getLayout());
  change.values = count > 0 ? copy_.getGroupValues(source) : nullptr;
  change.dataItems = &copy_.getDataItems();
  client_->changeParam(listenId_, change, undoId);
}

// A list that is not empty takes precedence over the single group, giving for example "A, B". The
// client must be present; createUndo() checks that first.
void CParamBridge::groupTitle(CString& out, i32 group, const CSmallArray<i32>* groups) const {
  std::string names;
  if (groups != nullptr && groups->count() > 0) {
    for (i32 i = 0; i < groups->count(); ++i) {
      if (i > 0)
        names += ", ";
      names += client_->getGroupName((*groups)[i]).toStdString();
    }
  } else {
    names = client_->getGroupName(group).toStdString();
  }
  out = CString(names.c_str());
}

void CParamBridge::resetValue(i32 group, i32 element, u32 undoId, bool createUndo, bool useFirstElement) {
  if (info_ == nullptr || client_ == nullptr)
    return;
  group = effectiveGroup(group);
  // The record is chosen in this order: the one the caller names, a new one submitted straight
  // after the reset, the pending one, or none. An open record is reused so that the reset joins
  // the edit in progress; its submission is left to submitUndo().
  if (undoId != kNoId) {
    client_->resetParam(listenId_, group, element, undoId, useFirstElement);
  } else if (createUndo && pendingUndo_ == kNoId) {
    // A parameter "Level" reset in group "A" is titled "Level reset (A)"; a reset of all groups
    // names none.
    std::string title = getParamName().toStdString() + " reset";
    if (group != -1 && !isSingleGroup())
      title += " (" + client_->getGroupName(group).toStdString() + ")";
    u32 id = kNoId;
    if (CError* error = client_->createUndoData(CString(title.c_str()), false, -1, id)) {
      logAndDestroyError(error);
      // If the record cannot be created, the reset is not made either.
      return;
    }
    client_->resetParam(listenId_, group, element, id, useFirstElement);
    client_->submitUndoData(id, CString());
  } else if (createUndo) {
    modified_ = 1;
    client_->resetParam(listenId_, group, element, pendingUndo_, useFirstElement);
  } else {
    client_->resetParam(listenId_, group, element, kNoId, useFirstElement);
  }
  if (CParamInterfaceClientConnector* connector = client_->getConnector())
    logAndDestroyError(connector->receive());
}

//==== undo records

void CParamBridge::createUndo(i32 group, u8 flag, i32 element, const CSmallArray<i32>* groups, bool skip) {
  if (info_ == nullptr || client_ == nullptr)
    return;
  // Skipping only clears the modified mark; a record that is already pending stays open.
  if (skip) {
    modified_ = 0;
    return;
  }
  if (pendingUndo_ != kNoId)
    client_->removeUndoData(pendingUndo_);
  // Cleared before the new record is requested, so if that fails, later writes carry kNoId and not
  // the id of a removed record.
  pendingUndo_ = kNoId;
  std::string title = getParamName().toStdString() + " change";
  if (!isSingleGroup()) {
    CString names;
    groupTitle(names, group, groups);
    title += " (" + names.toStdString() + ")";
  }
  u32 id = kNoId;
  if (CError* error = client_->createUndoData(CString(title.c_str()), flag != 0, element, id)) {
    logAndDestroyError(error);
    return;
  }
  pendingUndo_ = id;
  modified_ = 0;
}

// Once submitted, the id is dropped so that later writes do not go into a finished record.
void CParamBridge::submitUndo() {
  if (pendingUndo_ == kNoId || client_ == nullptr)
    return;
  client_->submitUndoData(pendingUndo_, CString());
  pendingUndo_ = kNoId;
}

void CParamBridge::attachUndo(u32 undoId) {
  // Attaching the record already held must change nothing, since the replacement below would
  // remove that very record.
  if (undoId == pendingUndo_)
    return;
  // kNoId only lets go of the record: it is neither removed nor submitted here. Any other id
  // replaces the pending record, which is then removed.
  if (undoId == kNoId) {
    pendingUndo_ = kNoId;
    return;
  }
  if (info_ == nullptr || client_ == nullptr)
    return;
  if (pendingUndo_ != kNoId)
    client_->removeUndoData(pendingUndo_);
  pendingUndo_ = undoId;
  modified_ = 0;
}

} // namespace kel
