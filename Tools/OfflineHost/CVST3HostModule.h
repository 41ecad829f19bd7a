#pragma once
// A VST3 bundle loaded into the host process: the library opened with dlopen,
// its entry function called and its plug-in factory taken.
//
// The bundle is a folder "<Name>.vst3" whose library is
// "Contents/x86_64-linux/<Name>.so"; a path to the library itself is
// accepted as well. The library is opened with RTLD_LOCAL, so its symbols
// stay its own. unload releases the factory, calls ModuleExit and closes the
// library; every plug-in object made from the factory must be gone by then.

#include "Core/CError.h"
#include "Core/CString.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace kel {

class CVST3HostModule {
public:
  CVST3HostModule() = default;
  ~CVST3HostModule();
  CVST3HostModule(const CVST3HostModule&) = delete;
  CVST3HostModule& operator=(const CVST3HostModule&) = delete;

  // The library inside a bundle folder; a path naming a file is returned as it is.
  static CString libraryPath(const CString& bundlePath);

  [[nodiscard]] CError* load(const CString& bundlePath);
  void unload();

  Steinberg::IPluginFactory* getFactory() const noexcept { return factory_; }
  // The first class of the category "Audio Module Class".
  [[nodiscard]] CError* findEffectClass(Steinberg::PClassInfo& info) const;

private:
  void* handle_ = nullptr;
  Steinberg::IPluginFactory* factory_ = nullptr;
  bool entered_ = false;
};

} // namespace kel
