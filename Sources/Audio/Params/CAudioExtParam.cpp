#include "Audio/Params/CAudioExtParam.h"

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/Tree/CObjectLookup.h"

#include <algorithm>

namespace kel {

namespace {

// A host value brought into 0...1; NaN counts as 0 so it never reaches a converter.
f64 clampNormalized(f64 value) noexcept {
  if (!(value > 0.0))
    return 0.0;
  return value > 1.0 ? 1.0 : value;
}

// Default element k of a storage's default values, by the element size; the
// first default when the defaults are shorter; 0 without defaults.
f64 defaultOf(const CAudioParamStorage& values, i32 k) noexcept {
  const i32 count = values.getDefaultCount();
  if (count <= 0)
    return 0.0;
  const i32 size = values.getElementSize() > 0 ? values.getElementSize() : 1;
  if (k >= 0 && k < count / size)
    return values.getDefaults()[static_cast<std::size_t>(k) * static_cast<std::size_t>(size)];
  return values.getDefaults()[0];
}

} // namespace

CAudioExtParam::~CAudioExtParam() {
  setNotifier(nullptr, 0);
}

//==== initialisation and release

CError* CAudioExtParam::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  CAudioParamCollector* collector = nullptr;
  if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
    return KEL_TRACE_CTX(error, getFullName());
  collector_ = collector;

  extName_ = getAttrString("ext-name");
  if (extName_.length() == 0 || extName_.length() > kMaxExtNameLength)
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long", extName_);
  elementIndex_ = getAttrInt("element-index");
  group_ = getAttrInt("group");

  param_ = collector_->getParam(CString(getAttrString("param-name")));
  setNotifier(collector_, CUpdateItem(static_cast<const void*>(param_)));

  CAudioParamScope scope(param_, nullptr);
  refreshFromParam(scope.get());
  return nullptr;
}

void CAudioExtParam::onRelease() {
  setNotifier(nullptr, 0);
  CObject::onRelease();
}

//==== values

const CAudioParamConverter* CAudioExtParam::converter() const noexcept {
  const CAudioParamInfo* info = param_ != nullptr ? param_->getInfo() : nullptr;
  return info != nullptr ? info->getConverter(0) : nullptr;
}

f64 CAudioExtParam::currentValue() const noexcept {
  const CAudioParamStorage& values = param_->getValues();
  if (!values.hasLayout())
    return 0.0;
  const i32 size = values.getElementSize() > 0 ? values.getElementSize() : 1;
  if (group_ >= 0 && group_ < values.getGroupCount() && elementIndex_ >= 0 &&
      elementIndex_ < values.getElementCount(group_)) {
    const f64* group = values.getGroupValues(group_);
    if (group != nullptr)
      return group[static_cast<std::size_t>(elementIndex_) * static_cast<std::size_t>(size)];
  }
  return defaultOf(values, elementIndex_);
}

f64 CAudioExtParam::defaultValue() const noexcept {
  return defaultOf(param_->getValues(), elementIndex_);
}

//==== host operations

void CAudioExtParam::setNormalized(f64 value) {
  if (param_ == nullptr)
    return;
  const f64 v = clampNormalized(value);
  normalizedValue_.store(v, std::memory_order_relaxed);
  // The declaration is bound once, before the host sees the parameter.
  const CAudioParamConverter* cvt = converter();
  if (cvt == nullptr)
    return;
  const CAudioParamInfo& info = *param_->getInfo();
  f64 real = cvt->normalizedToReal(info, 0, v);

  // Built without the parameter's scope, which the processing thread may
  // find taken: when the exposed element lies beyond the group's present
  // elements, applyChange widens the change to start at the group's end, the
  // elements before the exposed one taking their declared defaults.
  CAudioParamChange change;
  change.group = group_;
  change.first = elementIndex_;
  change.count = 1;
  change.resize = false;
  change.source = this;
  change.setLayout(info.getLayout());
  change.values = &real;
  // A host edit is no user action: no undo record, and the host hears no echo.
  param_->applyChange(change, nullptr, CAudioParamChangeContext{});
}

f64 CAudioExtParam::getDefaultNormalized() {
  if (param_ == nullptr)
    return 0.5;
  CAudioParamScope scope(param_, nullptr);
  const CAudioParamConverter* cvt = converter();
  if (cvt == nullptr)
    return 0.5;
  return cvt->realToNormalized(*param_->getInfo(), 0, defaultValue());
}

CString CAudioExtParam::getLabel() {
  if (param_ == nullptr)
    return CString();
  CAudioParamScope scope(param_, nullptr);
  const CAudioParamConverter* cvt = converter();
  return cvt != nullptr ? CString(cvt->getLabel()) : CString();
}

CString CAudioExtParam::normalizedToText(f64 value) {
  if (param_ == nullptr)
    return CString();
  CAudioParamScope scope(param_, nullptr);
  const CAudioParamConverter* cvt = converter();
  if (cvt == nullptr)
    return CString();
  const CAudioParamInfo& info = *param_->getInfo();
  return cvt->realToText(info, 0, param_->getValues().getDataItems(), CAudioParamConverter::kTextModeShort,
                         cvt->normalizedToReal(info, 0, clampNormalized(value)));
}

CString CAudioExtParam::getText() {
  return normalizedToText(getNormalized());
}

f64 CAudioExtParam::textToNormalized(const CString& text, bool* readable) {
  if (readable != nullptr)
    *readable = false;
  if (param_ == nullptr)
    return 0.5;
  CAudioParamScope scope(param_, nullptr);
  const CAudioParamConverter* cvt = converter();
  if (cvt == nullptr)
    return 0.5;
  const CAudioParamInfo& info = *param_->getInfo();
  bool ok = false;
  f64 real = cvt->typedTextToReal(info, 0, text, &ok);
  if (readable != nullptr)
    *readable = ok;
  if (!ok)
    real = defaultValue();
  return cvt->realToNormalized(info, 0, real);
}

//==== changes made inside the instance

void CAudioExtParam::refreshFromParam(CAudioParamUpdateLock* /*lock*/) {
  publish(currentValue());
}

void CAudioExtParam::publish(f64 real) {
  const CAudioParamConverter* cvt = converter();
  if (cvt == nullptr)
    return;
  const f64 normalized = cvt->realToNormalized(*param_->getInfo(), 0, real);
  normalizedValue_.store(normalized, std::memory_order_relaxed);
  if (hostBridge_ != nullptr)
    collector_->postNotification(hostBridge_, hostIndex_, normalized);
}

void CAudioExtParam::update(const CUpdateRecord* record) {
  if (record != nullptr)
    onParamUpdate(*static_cast<const CAudioParamNotification*>(record));
}

void CAudioExtParam::onParamUpdate(const CAudioParamNotification& notification) {
  const CAudioParamChange* change = notification.change;
  if (change == nullptr || param_ == nullptr)
    return;
  if (change->group != CAudioParamChange::kLayoutGroup) {
    if (notification.source == this || change->group != group_)
      return;
    // A resizing change also concerns the elements it drops beyond its run.
    const bool reached =
        elementIndex_ >= change->first && (change->resize || elementIndex_ < change->first + change->count);
    if (!reached)
      return;
    // The value this change gave the element: a change made on the
    // processing thread is heard later, when the parameter may hold a newer
    // one, and the host is to hear every value in turn.
    const i32 size = change->elementSize > 0 ? change->elementSize : 1;
    if (change->dataType == kAudioParamFloat && change->values != nullptr &&
        elementIndex_ < change->first + change->count) {
      publish(change->values[static_cast<std::size_t>(elementIndex_ - change->first) * static_cast<std::size_t>(size)]);
      return;
    }
  }
  refreshFromParam(notification.lock);
}

} // namespace kel
