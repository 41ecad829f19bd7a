/*
 * Publishes one plug-in class to a VST3 host and creates its instances. The constructor copies the
 * description's strings into SDK records, and the info calls answer from those records, so the
 * strings need not outlive the call that built the factory. The process-wide pointer is used under
 * one mutex, while the object itself lives by its reference count. createInstance checks the class
 * identifier, then leaves the choice of interface to the new instance.
 */
#include "Audio/VST/CPluginFactory.h"

#include "Audio/VST/VST3InterfaceId.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kel {

using namespace Steinberg;

namespace {

std::mutex factoryMutex;
CPluginFactory* factory = nullptr;

// Copies text into a fixed record field, cut to the field and always ended.
template <size_t N>
void copyField(char8 (&field)[N], const char* text) {
  // Zeroing first ends the text and clears the unused tail. At most N - 1 bytes follow: 70
  // characters for a 64-byte field keep 63 and the final zero.
  std::memset(field, 0, N);
  if (text != nullptr)
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

} // namespace

CPluginFactory* CPluginFactory::acquire(const SDescription& description) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  if (factory != nullptr) {
    // addRef must not lock the mutex: it is already held here and is not recursive.
    factory->addRef();
    return factory;
  }
  // The count starts at 1, which is the caller's reference.
  factory = new CPluginFactory(description);
  return factory;
}

// The mutex covers only the read of the pointer; the result stays valid only while someone holds a
// reference.
CPluginFactory* CPluginFactory::peek() noexcept {
  std::lock_guard<std::mutex> lock(factoryMutex);
  return factory;
}

CPluginFactory::CPluginFactory(const SDescription& description) : create_(description.create) {
  copyField(factoryInfo_.vendor, description.vendor);
  copyField(factoryInfo_.url, description.url);
  copyField(factoryInfo_.email, description.email);
  factoryInfo_.flags = PFactoryInfo::kUnicode;

  std::memcpy(classInfo_.cid, description.classId, sizeof(TUID));
  classInfo_.cardinality = PClassInfo::kManyInstances;
  copyField(classInfo_.category, kCategory);
  copyField(classInfo_.name, description.name);
  // The VST3 flag kDistributable stays off, so the class does not offer to run its component and
  // controller apart.
  classInfo_.classFlags = 0;
  copyField(classInfo_.subCategories, description.subCategories);
  copyField(classInfo_.vendor, "");
  copyField(classInfo_.version, description.version);
  copyField(classInfo_.sdkVersion, kSdkVersion);
}

CPluginFactory::~CPluginFactory() {
  if (hostContext_ != nullptr)
    hostContext_->release();
}

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID interfaceId, void** obj) {
  if (obj == nullptr)
    return kInvalidArgument;
  // The factory interfaces form a single inheritance chain, so one pointer answers for them all.
  if (sameInterfaceId(interfaceId, IPluginFactory3::iid) || sameInterfaceId(interfaceId, IPluginFactory2::iid) ||
      sameInterfaceId(interfaceId, IPluginFactory::iid) || sameInterfaceId(interfaceId, FUnknown::iid)) {
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef() {
  return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 PLUGIN_API CPluginFactory::release() {
  // The count and the process-wide pointer change together, so acquire never
  // hands out a factory that is being destroyed.
  std::unique_lock<std::mutex> lock(factoryMutex);
  const uint32 left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    if (factory == this)
      factory = nullptr;
    // Unlocked before the deletion because the destructor calls the host context's release,
    // foreign code that could come back to acquire and block on the mutex.
    lock.unlock();
    delete this;
  }
  return left;
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (info == nullptr)
    return kInvalidArgument;
  std::memcpy(info, &factoryInfo_, sizeof(PFactoryInfo));
  return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() {
  return 1;
}

tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  if (info == nullptr)
    return kInvalidArgument;
  if (index != 0)
    return kInvalidArgument;
  *info = PClassInfo();
  // The plain record has no room for the extended fields, so only the shared ones are copied.
  std::memcpy(info->cid, classInfo_.cid, sizeof(TUID));
  info->cardinality = classInfo_.cardinality;
  copyField(info->category, classInfo_.category);
  copyField(info->name, classInfo_.name);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (info == nullptr)
    return kInvalidArgument;
  if (index != 0)
    return kInvalidArgument;
  std::memcpy(info, &classInfo_, sizeof(PClassInfo2));
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (info == nullptr)
    return kInvalidArgument;
  if (index != 0)
    return kInvalidArgument;
  info->fromAscii(classInfo_);
  return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString interfaceId, void** obj) {
  if (obj == nullptr)
    return kInvalidArgument;
  *obj = nullptr;
  if (cid == nullptr || interfaceId == nullptr || create_ == nullptr)
    return kInvalidArgument;
  if (!sameInterfaceId(cid, classInfo_.cid))
    return kNoInterface;
  FUnknown* instance = create_(nullptr);
  if (instance == nullptr)
    return kOutOfMemory;
  const tresult result = instance->queryInterface(interfaceId, obj);
  // The create function's reference is dropped either way: on success the
  // caller holds the one queryInterface added.
  instance->release();
  if (result != kResultOk)
    *obj = nullptr;
  return result;
}

tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context) {
  // The new context is referenced before the old one is released, so passing the same context
  // again cannot destroy it in between. Null just drops the old one.
  if (context != nullptr)
    context->addRef();
  if (hostContext_ != nullptr)
    hostContext_->release();
  hostContext_ = context;
  return kResultOk;
}

} // namespace kel
