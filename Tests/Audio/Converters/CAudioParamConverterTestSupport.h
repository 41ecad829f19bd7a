#pragma once
// Test support for the converters: a shared tree in which converters are made
// from their creator tags and attribute texts exactly as the shared document
// makes them, information records with a range per value position, and
// helpers to read errors and texts.

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Support/CAudioParamDeclTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace kel::test {

using decltest::str;

// Every line of an error, and destroys the error; empty for null.
inline std::string takeConverterErrorLines(CError* error) {
  CString text;
  if (!takeErrorText(error, text, true))
    return std::string();
  return text.toStdString();
}

// The converter tags, registered once per process. Other tests of this
// executable may have registered them already; the registry keeps the first
// registration, so a repeat is dropped.
inline void registerConverterCreators() {
  static const bool done = [] {
    destroyError(CApplication::registerCreatorTable(kObjectCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioConverterCreatorTable));
    return true;
  }();
  (void)done;
}

using CAttrList = std::initializer_list<std::pair<const char*, const char*>>;

// A record of one value position per range, every position of float data.
inline void setRanges(CAudioParamInfo& info, std::initializer_list<std::pair<f64, f64>> ranges) {
  info.minValues().setCount(0);
  info.maxValues().setCount(0);
  for (const auto& range : ranges) {
    info.minValues().add(range.first);
    info.maxValues().add(range.second);
  }
  info.setElementSize(static_cast<i32>(ranges.size()));
}

// A shared tree root of the test's own ("shared::" paths reach it).
class CConverterTest : public testing::Test {
protected:
  void SetUp() override {
    registerConverterCreators();
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
  }

  void TearDown() override {
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
  }

  // Makes a converter under the root as a document does: attributes stored
  // before the stages (their handlers queued), then init, initAttrs and
  // initChilds. The first error is returned; out receives the object.
  CError* tryMake(CObject*& out, const char* tag, const char* name, CAttrList attrs) {
    out = nullptr;
    KEL_TRY(shared_->addChild(&out, CString(tag), CString(name), false));
    for (const auto& attr : attrs)
      KEL_TRY(out->setAttrText(CString(attr.first), CString(attr.second), false));
    KEL_TRY(out->init());
    KEL_TRY(out->initAttrs());
    KEL_TRY(out->initChilds());
    return nullptr;
  }

  // The same, failing the test on an error or a class other than T.
  template <class T> T* make(const char* tag, const char* name, CAttrList attrs) {
    CObject* object = nullptr;
    CError* error = tryMake(object, tag, name, attrs);
    EXPECT_EQ(error, nullptr) << takeConverterErrorLines(error);
    T* converter = dynamic_cast<T*>(object);
    EXPECT_NE(converter, nullptr) << tag;
    return converter;
  }

  // The message and trace lines of a converter whose initialisation fails.
  std::string initError(const char* tag, CAttrList attrs) {
    CObject* object = nullptr;
    return takeConverterErrorLines(tryMake(object, tag, "failing", attrs));
  }

  CObject* shared_ = nullptr;
  CObject* savedShared_ = nullptr;
  CAudioParamData noData_;
};

} // namespace kel::test
