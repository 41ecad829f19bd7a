#pragma once
// Test support for the parameter collector and the host-visible parameters:
// a shared tree of labelled linear test converters, declarations made by
// hand, an instance tree (audio environment + collector), a recording host
// bridge and a recording process listener.

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Support/CAudioParamTestSupport.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel::collectortest {

using paramtest::takeAllLines;

inline void registerCollectorCreators() {
  static const bool done = [] {
    paramtest::registerTestConverter();
    // A table registered before by another test is kept (first registration wins).
    destroyError(CApplication::registerCreatorTable(kAudioParamCollectorCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioExtParamCreatorTable));
    return true;
  }();
  (void)done;
}

// Sets the attributes (name, text) on object and runs its three stages;
// returns every line of the first error (empty on success).
inline std::string initWith(CObject* object, const std::vector<std::pair<const char*, const char*>>& attrs) {
  for (const auto& [name, value] : attrs) {
    CError* error = object->setAttrText(CString(name), CString(value));
    if (error != nullptr)
      return takeAllLines(error);
  }
  CError* error = object->init();
  if (error == nullptr)
    error = object->initAttrs();
  if (error == nullptr)
    error = object->initChilds();
  return takeAllLines(error);
}

template <class T> T* addChild(CObject* owner, const char* tag, const char* name) {
  CObject* child = nullptr;
  CError* error = owner->addChild(&child, CString(tag), CString(name), false);
  EXPECT_EQ(error, nullptr) << takeAllLines(error);
  T* typed = dynamic_cast<T*>(child);
  EXPECT_NE(typed, nullptr) << tag;
  return typed;
}

// The shared tree: "audio.db" (label "dB"), "audio.hz" (label "Hz") and
// "audio.cvt" (no label), all linear test converters.
class CSharedTree {
public:
  CSharedTree() {
    registerCollectorCreators();
    saved_ = CObject::getSharedTreeRoot();
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(root_);
    CObject* audio = addChild<CObject>(root_, "test-param:plain", "audio");
    for (const auto& [name, label] : {std::pair{"db", "dB"}, std::pair{"hz", "Hz"}, std::pair{"cvt", ""}}) {
      CObject* converter = addChild<CObject>(audio, "test-param:converter", name);
      std::vector<std::pair<const char*, const char*>> attrs;
      if (label[0] != 0)
        attrs.emplace_back("label", label);
      EXPECT_EQ(initWith(converter, attrs), "");
    }
  }
  ~CSharedTree() {
    CObject::setSharedTreeRoot(saved_);
    root_->releaseObject();
  }
  CSharedTree(const CSharedTree&) = delete;
  CSharedTree& operator=(const CSharedTree&) = delete;

private:
  CObject* root_ = nullptr;
  CObject* saved_ = nullptr;
};

// A declaration made by hand (element size 1).
struct CDecl {
  const char* fullName = "decl";
  const char* converter = "shared::audio.cvt";
  f64 min = 0.0;
  f64 max = 10.0;
  const char* defValues = "1";
  i32 dataType = kAudioParamFloat;
  bool singleGroup = false;
  bool singleElement = false;
};

inline std::unique_ptr<CAudioParamInfo> makeInfo(const CDecl& d) {
  auto info = std::make_unique<CAudioParamInfo>();
  info->setFullName(CString(d.fullName));
  info->setElementSize(1);
  info->setDataType(d.dataType);
  info->setSingleGroup(d.singleGroup);
  info->setSingleElement(d.singleElement);
  info->converterNames().add(d.converter);
  EXPECT_EQ(takeAllLines(info->parseConverterNames()), "");
  info->minValues().add(d.dataType == kAudioParamFloat ? d.min : 0.0);
  info->maxValues().add(d.dataType == kAudioParamFloat ? d.max : CAudioParamInfo::kItemRangeMax);
  EXPECT_EQ(takeAllLines(info->defaultValues().parseDefValues(CString(d.defValues), *info)), "");
  return info;
}

// One instance tree: root -> "audio-env", "param-collector" (env "^audio-env").
class CTestInstance {
public:
  CTestInstance() {
    registerCollectorCreators();
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    env_ = addChild<CAudioEnv>(root_, "audio:audio-env", "audio-env");
    collector_ = addChild<CAudioParamCollector>(root_, "audio:param-collector", "param-collector");
    EXPECT_EQ(initWith(collector_, {{"env", "^audio-env"}}), "");
  }
  ~CTestInstance() { root_->releaseObject(); }
  CTestInstance(const CTestInstance&) = delete;
  CTestInstance& operator=(const CTestInstance&) = delete;

  CObject* root() const { return root_; }
  CAudioEnv& env() const { return *env_; }
  CAudioParamCollector& collector() const { return *collector_; }

  void setProcessing(bool on) {
    CSpinLockGuard guard(env_->getLock());
    env_->setProcessing(on);
  }

  // A parameter bound to info, its declared groups already dispatched, so
  // the queue is empty and the process values hold the layout.
  CAudioParam* declare(const char* name, const CAudioParamInfo& info) {
    CAudioParam* param = collector_->getParam(CString(name));
    param->setInfo(&info, nullptr, CAudioParamChangeContext{});
    collector_->processQueue();
    return param;
  }

private:
  CObject* root_ = nullptr;
  CAudioEnv* env_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
};

// What a host bridge was told, and on which thread.
class CRecordingBridge : public CAudioExtParamHostBridge {
public:
  struct CCall {
    u32 hostIndex = 0;
    f64 value = 0.0;
    std::thread::id thread;
    bool operator==(const CCall& other) const { return hostIndex == other.hostIndex && value == other.value; }
  };

  void setHostValue(u32 hostIndex, f64 normalizedValue) override {
    calls.push_back({hostIndex, normalizedValue, std::this_thread::get_id()});
    if (onCall)
      onCall(hostIndex, normalizedValue);
  }

  std::vector<std::pair<u32, f64>> values() const {
    std::vector<std::pair<u32, f64>> out;
    for (const CCall& c : calls)
      out.emplace_back(c.hostIndex, c.value);
    return out;
  }

  std::vector<CCall> calls;
  // Runs after each recorded call (may post further notifications).
  std::function<void(u32, f64)> onCall;
};

// A float change of whole elements of element size 1. The change points into
// values, which must outlive it (name the vector when the change is kept).
inline CAudioParamChange floatChange(i32 group, i32 first, const std::vector<f64>& values,
                                     bool resize = false, const void* source = nullptr) {
  CAudioParamChange change;
  change.group = group;
  change.first = first;
  change.count = static_cast<i32>(values.size());
  change.resize = resize;
  change.source = source;
  change.elementSize = 1;
  change.values = values.empty() ? nullptr : values.data();
  return change;
}

// Applies a float change through the parameter's one road (own scope, no undo).
inline void applyFloat(CAudioParam* param, i32 group, i32 first, const std::vector<f64>& values,
                       bool resize = false, const void* source = nullptr,
                       CAudioParamUpdateLock* lock = nullptr) {
  CAudioParamChange change = floatChange(group, first, values, resize, source);
  change.setLayout(param->getValues().getLayout());
  param->applyChange(change, lock, CAudioParamChangeContext{});
}

} // namespace kel::collectortest
