/*
 * Gives a VST3 host objects through which it shows, edits and automates the exposed parameters and
 * the registry's programs. The constructors fill the info the host reads and store the starting
 * value directly, so creating a parameter changes nothing in the instance. A later change is
 * stored first, and changed() then reads it back and passes it on. The parameter and wrapper
 * pointers are borrowed and must outlive these objects.
 */
#include "Audio/VST/CAudioWrapperVST3Parameter.h"

#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Wrapper/CAudioWrapper.h"

#include <algorithm>
#include <cmath>

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

void vst3Text(const CString& text, String128 out) {
  // Stopping at 127 leaves a unit for the terminator: a text of 200 characters gives n = 127, and
  // the zero lands in the last unit.
  const i32 n = std::min<i32>(text.length(), 127);
  for (i32 i = 0; i < n; ++i)
    out[i] = static_cast<TChar>(text.charAt(i) & 0xFFu);
  out[n] = 0;
}

CString frameworkText(const TChar* text) {
  CString result;
  if (text == nullptr)
    return result;
  // The bound is tested before the read, so text without a terminator ends after 128 units.
  for (i32 i = 0; i < 128 && text[i] != 0; ++i)
    result.appendCode(static_cast<u32>(static_cast<u16>(text[i])));
  return result;
}

//==== exposed parameter

CAudioWrapperVST3Parameter::CAudioWrapperVST3Parameter(CAudioExtParam* extParam, ParamID id) : extParam_(extParam) {
  const CString& name = extParam->getExtName();
  // The exact external name decides this; under another name the parameter is exposed as a
  // continuous one without the bypass flag.
  const bool isBypass = name == CString("Bypass");
  info.id = id;
  vst3Text(name, info.title);
  info.shortTitle[0] = 0;
  vst3Text(extParam->getLabel(), info.units);
  info.stepCount = isBypass ? 1 : 0;
  info.defaultNormalizedValue = extParam->getNormalized();
  info.unitId = kRootUnitId;
  info.flags = ParameterInfo::kCanAutomate | (isBypass ? ParameterInfo::kIsBypass : 0);
  valueNormalized = extParam->getNormalized();
}

bool CAudioWrapperVST3Parameter::setNormalized(ParamValue value) {
  // NaN from a host would pass the SDK's clamp; it selects nothing.
  if (!std::isfinite(value))
    return false;
  return Parameter::setNormalized(value);
}

void CAudioWrapperVST3Parameter::changed(int32 message) {
  extParam_->setNormalized(getNormalized());
  Parameter::changed(message);
}

void CAudioWrapperVST3Parameter::toString(ParamValue value, String128 string) const {
  vst3Text(CString::narrowCopy(extParam_->normalizedToText(value)), string);
}

bool CAudioWrapperVST3Parameter::fromString(const TChar* string, ParamValue& value) const {
  // A text that names no value is refused, so the host keeps what it had.
  bool readable = false;
  // The output is overwritten even when the text is refused, so callers must check the result
  // before using it.
  value = extParam_->textToNormalized(frameworkText(string), &readable);
  return readable;
}

//==== program parameter

CAudioWrapperVST3ProgramParameter::CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* registry,
                                                                     CAudioWrapper* wrapper)
    : registry_(registry), wrapper_(wrapper),
      programCount_(registry != nullptr ? static_cast<u32>(std::max(0, registry->getProgramCount())) : 0) {
  info.id = kId;
  vst3Text(CString("Program"), info.title);
  info.shortTitle[0] = 0;
  info.units[0] = 0;
  // One program (or none) leaves nothing to step through: step count 0 and
  // value 0 instead of dividing by zero.
  info.stepCount = programCount_ > 1 ? static_cast<int32>(programCount_ - 1) : 0;
  info.defaultNormalizedValue = 0.0;
  info.unitId = kRootUnitId;
  info.flags = ParameterInfo::kIsList | ParameterInfo::kIsProgramChange;
  // toNormalized divides by programCount_, which the initialiser list has already set.
  valueNormalized = registry != nullptr ? toNormalized(registry->getCurrentProgram()) : 0.0;
}

ParamValue CAudioWrapperVST3ProgramParameter::toPlain(ParamValue value) const {
  return programCount_ > 1 ? value * static_cast<f64>(programCount_ - 1) : 0.0;
}

ParamValue CAudioWrapperVST3ProgramParameter::toNormalized(ParamValue plain) const {
  // With 5 programs, index 2 gives 2 / 4 = 0.5. Index 9 gives 2.25, clamped to 1.0, so
  // getProgramName answers it with the last program's name.
  return programCount_ > 1 ? std::clamp(plain / static_cast<f64>(programCount_ - 1), 0.0, 1.0) : 0.0;
}

i32 CAudioWrapperVST3ProgramParameter::programOf(ParamValue value) const {
  // Rounding, not truncating, keeps an index intact when its quotient comes back slightly low.
  // With 5 programs, 0.63 gives 2.52 and selects 3.
  return static_cast<i32>(std::round(toPlain(value)));
}

void CAudioWrapperVST3ProgramParameter::changed(int32 message) {
  if (registry_ != nullptr && wrapper_ != nullptr)
    wrapper_->selectHostProgram(programOf(getNormalized()));
  Parameter::changed(message);
}

void CAudioWrapperVST3ProgramParameter::toString(ParamValue value, String128 string) const {
  CString name;
  const i32 index = programOf(value);
  // The value is not clamped here, and with no programs index 0 fails too; the name then stays
  // empty.
  if (registry_ != nullptr && index >= 0 && index < static_cast<i32>(programCount_))
    name = registry_->getProgramName(index);
  CString id, title;
  splitIdName(name, id, title);
  vst3Text(CString::narrowCopy(title), string);
}

bool CAudioWrapperVST3ProgramParameter::fromString(const TChar*, ParamValue&) const {
  return false;
}

} // namespace kel
