#pragma once
// The host parameters of the VST3 binding: one CAudioWrapperVST3Parameter per
// exposed parameter (its identifier is the exposed parameter's external
// index), and the program parameter CAudioWrapperVST3ProgramParameter
// (identifier 999) that selects the registry's programs.
//
// A host change reaches the instance through changed(): the exposed
// parameter's setNormalized, or the registry's setCurrentProgram. The SDK's
// setNormalized calls changed() only when the value differs, so a repeated
// value reaches the instance once. Changes made inside the instance are
// stored back with setValueSilently, which does not call changed().
//
// Text: the framework's strings reach the host as 8-bit text (each character
// keeps its low byte), and host text becomes one 32-bit character per UTF-16
// unit, as the binding's string conversions say (vst3Text / frameworkText).
//
// Threads: the host's controller calls on the main thread; setNormalized of
// automation in the audio block on the audio thread (the exposed parameter
// locks itself).

#include "Core/CString.h"
#include "Core/KelTypes.h"

#include "public.sdk/source/vst/vstparameters.h"

namespace kel {

class CAudioExtParam;
class CAudioParamRegistry;
class CAudioWrapper;

// 8-bit framework text into a host string of 128 units (cut to fit).
void vst3Text(const CString& text, Steinberg::Vst::String128 out);
// Host text (up to the first zero, at most 128 units) as a string of 32-bit
// characters.
CString frameworkText(const Steinberg::Vst::TChar* text);

class CAudioWrapperVST3Parameter final : public Steinberg::Vst::Parameter {
public:
  CAudioWrapperVST3Parameter(CAudioExtParam* extParam, Steinberg::Vst::ParamID id);

  bool setNormalized(Steinberg::Vst::ParamValue value) override;
  void changed(Steinberg::int32 message = kChanged) override;
  void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
  bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;

  // Stores the value without telling the exposed parameter.
  void setValueSilently(Steinberg::Vst::ParamValue value) noexcept { valueNormalized = value; }
  CAudioExtParam* getExtParam() const noexcept { return extParam_; }

private:
  CAudioExtParam* extParam_;
};

class CAudioWrapperVST3ProgramParameter final : public Steinberg::Vst::Parameter {
public:
  static constexpr Steinberg::Vst::ParamID kId = 999;

  CAudioWrapperVST3ProgramParameter(CAudioParamRegistry* registry, CAudioWrapper* wrapper);

  void changed(Steinberg::int32 message = kChanged) override;
  void toString(Steinberg::Vst::ParamValue valueNormalized, Steinberg::Vst::String128 string) const override;
  bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& valueNormalized) const override;
  Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue valueNormalized) const override;
  Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;

  void setValueSilently(Steinberg::Vst::ParamValue value) noexcept { valueNormalized = value; }
  u32 getProgramCount() const noexcept { return programCount_; }
  // The program a normalised value selects (toPlain rounded half away from zero).
  i32 programOf(Steinberg::Vst::ParamValue valueNormalized) const;

private:
  CAudioParamRegistry* registry_;
  CAudioWrapper* wrapper_;
  u32 programCount_;
};

} // namespace kel
