#pragma once
// The plug-in factory a VST3 host asks for: vendor information and one class
// record, offered in their plain, extended and Unicode forms
// (IPluginFactory, IPluginFactory2, IPluginFactory3), and the create function
// that makes an instance of that class.
//
// One factory exists per process. GetPluginFactory builds it on the first
// successful call from the "project" declaration (CPluginFactory::acquire) and
// hands out a reference per call; the host releases its references and the
// last release destroys it, so a later call starts again.
//
// Threads: hosts call the entry function and the factory on their main thread.
// The reference count is atomic; the process-wide pointer is guarded by a
// mutex so two threads asking at once get the same factory.

#include "pluginterfaces/base/ipluginbase.h"

#include <atomic>

namespace kel {

class CPluginFactory final : public Steinberg::IPluginFactory3 {
public:
  using CreateFunction = Steinberg::FUnknown* (*)(void* context);

  // The record strings as the declaration gives them (8-bit text); the class
  // identifier already parsed.
  struct SDescription {
    const char* vendor = "";
    const char* url = "";
    const char* email = "";
    const char* name = "";
    const char* subCategories = "";
    const char* version = "";
    Steinberg::TUID classId = {};
    CreateFunction create = nullptr;
  };

  // The category and SDK version the class is published with.
  static constexpr const char* kCategory = "Audio Module Class";
  static constexpr const char* kSdkVersion = "VST 3.6.5";

  // The process-wide factory with one more reference, built from description
  // when none exists (description is read only then).
  static CPluginFactory* acquire(const SDescription& description);
  // The process-wide factory without a new reference, or null.
  static CPluginFactory* peek() noexcept;

  // FUnknown
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // IPluginFactory
  Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
  Steinberg::int32 PLUGIN_API countClasses() override;
  Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
  Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString interfaceId,
                                               void** obj) override;
  // IPluginFactory2
  Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
  // IPluginFactory3
  Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
  Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

  // The context the host handed over (not referenced beyond the factory's
  // life: the factory holds one reference), or null.
  Steinberg::FUnknown* getHostContext() const noexcept { return hostContext_; }

private:
  explicit CPluginFactory(const SDescription& description);
  ~CPluginFactory();

  Steinberg::PFactoryInfo factoryInfo_;
  Steinberg::PClassInfo2 classInfo_;
  CreateFunction create_ = nullptr;
  Steinberg::FUnknown* hostContext_ = nullptr;
  std::atomic<Steinberg::uint32> refCount_{1};
};

} // namespace kel
