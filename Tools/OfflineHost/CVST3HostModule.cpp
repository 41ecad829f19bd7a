/*
 * Turns a bundle path into a live plug-in factory and undoes that in reverse. load finds the
 * library, opens it, calls its entry function and asks for the factory; a step that fails after
 * the open goes through unload, so an error leaves nothing loaded. findEffectClass then searches
 * the factory, whose reference the module keeps until unload or its own destruction.
 */
#include "CVST3HostModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

namespace kel {

using namespace Steinberg;

namespace {

using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

} // namespace

CVST3HostModule::~CVST3HostModule() {
  unload();
}

// '/p/Foo.vst3/' gives '/p/Foo.vst3/Contents/x86_64-linux/Foo.so'. Trailing slashes go first, or
// the name after the last slash would be empty; the suffix is cut only at the very end of the
// name.
CString CVST3HostModule::libraryPath(const CString& bundlePath) {
  std::string path = bundlePath.toStdString();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    return bundlePath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(".vst3");
  if (dot != std::string::npos && dot + 5 == name.size())
    name.resize(dot);
  return CString::fromUTF8(path + "/Contents/x86_64-linux/" + name + ".so");
}

CError* CVST3HostModule::load(const CString& bundlePath) {
  unload();
  const CString library = libraryPath(bundlePath);
  struct stat info {};
  if (::stat(library.toStdString().c_str(), &info) != 0)
    return KEL_ERROR("@kelstr_CVST3HostModule_load_Missing There is no plug-in library at '%1'.", library);
  handle_ = ::dlopen(library.toStdString().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    return KEL_ERROR("@kelstr_CVST3HostModule_load_Open Cannot load the plug-in library '%1': %2", library,
                     CString(reason != nullptr ? reason : ""));
  }
  auto entry = reinterpret_cast<ModuleEntryProc>(::dlsym(handle_, "ModuleEntry"));
  auto getFactory = reinterpret_cast<GetFactoryProc>(::dlsym(handle_, "GetPluginFactory"));
  if (entry == nullptr || getFactory == nullptr) {
    unload();
    return KEL_ERROR("@kelstr_CVST3HostModule_load_Entry The library '%1' exports no VST3 entry functions.", library);
  }
  if (!entry(handle_)) {
    unload();
    return KEL_ERROR("@kelstr_CVST3HostModule_load_Enter The module entry of '%1' failed.", library);
  }
  // Set only once the entry succeeded, so unload calls ModuleExit solely for a module that was
  // entered.
  entered_ = true;
  factory_ = getFactory();
  if (factory_ == nullptr) {
    unload();
    return KEL_ERROR("@kelstr_CVST3HostModule_load_Factory The library '%1' gives no plug-in factory.", library);
  }
  return nullptr;
}

void CVST3HostModule::unload() {
  // The factory's code lives in the library, so it is released before ModuleExit and dlclose.
  if (factory_ != nullptr) {
    factory_->release();
    factory_ = nullptr;
  }
  if (handle_ != nullptr) {
    if (entered_) {
      if (auto exitProc = reinterpret_cast<ModuleExitProc>(::dlsym(handle_, "ModuleExit")))
        exitProc();
    }
    ::dlclose(handle_);
    handle_ = nullptr;
  }
  entered_ = false;
}

// On failure info may hold the data of the last class read, so use it only when null is returned.
CError* CVST3HostModule::findEffectClass(PClassInfo& info) const {
  if (factory_ == nullptr)
    return KEL_ERROR("@kelstr_CVST3HostModule_findEffectClass_None No plug-in library is loaded.");
  const int32 count = factory_->countClasses();
  for (int32 i = 0; i < count; ++i) {
    if (factory_->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
      return nullptr;
  }
  return KEL_ERROR("@kelstr_CVST3HostModule_findEffectClass_Missing The plug-in library offers no audio effect.");
}

} // namespace kel
